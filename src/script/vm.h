// The bytecode virtual machine: the operand stack, entering a code unit, script and built-in
// calls, returns, the run loops, the break group, and the process-wide values of the running
// code. The execution states and frame records it runs over are vm_state.h's.
// Invariant: every link into a stack block that can outlive one instruction (frame links,
// the arguments of a frame, try records) is an offset counted down from the block's end, so
// a block that grows and moves keeps them valid; the operand stack never runs below its
// block: the space one pass over a code unit can push is checked at entry, at every call
// and at every backward jump.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "script/code_unit.h"
#include "script/script_table.h"
#include "script/value.h"
#include "script/vm_state.h"

class TWObjectBase;
struct VMTryRecord;
struct VMOp;

// ---- process-wide values ---------------------------------------------------------------
extern bool g_VMDebugMode;               // the debugger is attached: run the debug loop
extern double g_MathEpsilon;
extern uint32_t g_BranchCount;
// Called every 4096th branch instruction to keep the window responsive (null: nothing).
extern void (*g_pProcessMessages)();

// Unwinding (exceptions).
extern bool g_VMUnwinding;
extern VMExecState* g_pUnwindTarget;

// ---- entry points -------------------------------------------------------------------------
void VM_Init();
void VM_Term();
// Runs `code` to its end; `result` may be null, `locals` null makes one.
void VM_Execute(CCode* code, TWObjectBase* self, TWObjectBase* other, RValue* result, TWObjectBase* locals,
                int argc, RValue* args);
// Code unit entry used by events and scripts: kind 3 copies the constant; code runs.
bool Code_Execute(TWObjectBase* self, TWObjectBase* other, CCode* code, RValue* result, int flags);
TWObjectBase* Code_CreateLocals(int slotCount);
// Calls a method value or function index with an array of argument pointers.
void Method_CallValue(TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* callee,
                      RValue** args);
// True when a function index names something a call reaches: a built-in, a script that
// exists, or an extension function while an extension call is installed.
bool VM_IsCallableIndex(int64_t index);
// Runs one built-in or script function by index with a plain argument array (tests, engine).
bool VM_CallFunction(int index, TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* args);


// ---- pre-decoding -------------------------------------------------------------------------
// Upper bound of the bytes one execution of the instruction can push.
int VM_MaxPushOf(uint32_t word);
// Pre-decodes a buffer and measures its pushes; false when it has no code.
bool VM_PrepareBuffer(VMBuffer* buf);
// The unit's static struct, made on first use.
TWObjectBase* CCode_GetStaticStruct(CCode* code);

