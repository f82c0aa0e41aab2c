// The bytecode virtual machine: execution states, frame and try records, the operand stack,
// entering a code unit, script and built-in calls, returns, the run loops, the break group,
// and the process-wide values of the running code.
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

class TWObjectBase;
struct VMTryRecord;
struct VMOp;

// Code unit flags the VM reads.
constexpr int32_t CODE_FLAG_NO_LOCALS = 4;
constexpr int32_t CODE_FLAG_CONSTRUCTOR = static_cast<int32_t>(0x80000000u);

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
constexpr int VM_STACK_BLOCK_SIZE = 32768;
constexpr int VM_STACK_TOP_FREE = 16;
constexpr int VM_STACK_GROW_MARGIN = 1024;
constexpr int VM_STACK_GROW_STEP = 16384;

// Below the arguments of every script call, and below the arguments of a code unit (the
// base frame, whose saved code is null). The caller's buffer, debug information, source and
// name are those of its saved code (VMFrame_Buffer and its siblings), so a call saves one
// pointer for them; the prototype is saved by a call of a constructor, whose return alone
// restores it, and is null in every other frame (the collector's roots read it).
struct VMFrameRecord {
    uint32_t marker;
    int32_t savedPC;
    int32_t savedArgCount;
    int32_t prevFrameFromEnd;  // -1: none
    int32_t savedLocalsShared;
    int32_t argsFromEnd;       // the caller's argument array
    int32_t savedIndex;        // the caller's next instruction index (that of savedPC)
    TWObjectBase* savedSelf;
    TWObjectBase* savedOther;
    CCode* savedCode;
    VMTryRecord* tryHead;
    TWObjectBase* savedLocals;
    TWObjectBase* savedPrototype;
};

inline VMBuffer* VMFrame_Buffer(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->code : nullptr; }
inline VMBuffer* VMFrame_DebugInfo(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->debugInfo : nullptr; }
inline const char* VMFrame_Source(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->lineSource : nullptr; }
inline const char* VMFrame_Name(const VMFrameRecord* f) { return f->savedCode ? f->savedCode->name : nullptr; }

struct VMTryRecord {
    VMTryRecord* prev;
    TWObjectBase* self;
    TWObjectBase* other;
    int32_t resumeFromEnd;  // stack position at the try point
    int32_t catchOffset;    // -1: none
    int32_t finallyOffset;  // -1: none
    int32_t argCount;
    int32_t argsFromEnd;
};

struct VMExecState {
    VMExecState* inner;
    VMExecState* outer;
    uint8_t* stack;
    int32_t localsShared;
    TWObjectBase* locals;
    TWObjectBase* self;
    TWObjectBase* other;
    CCode* code;
    RValue* args;
    int32_t argCount;
    VMFrameRecord* frame;
    // The running code's buffer (that of `code`): its bytes, size, decoding and stack need
    // are read through it, so a call or a return switches code by one pointer.
    VMBuffer* buffer;
    int32_t stackSize;
    int32_t pc;
    int32_t nextIndex;
    int32_t depth;
    int32_t executing;
    RValue** cells;        // the running frame's local cells, just below its frame record
    bool fromPool;
    bool aborted;  // a VM error with reports suppressed ended the unit
};

// The running code's name, debug information and source text (those of its code unit).
inline const char* VMExec_Name(const VMExecState* st) { return st->code ? st->code->name : nullptr; }
inline VMBuffer* VMExec_DebugInfo(const VMExecState* st) { return st->code ? st->code->debugInfo : nullptr; }
inline const char* VMExec_Source(const VMExecState* st) { return st->code ? st->code->lineSource : nullptr; }

// ---- process-wide values ---------------------------------------------------------------
extern VMExecState* g_pCurrentExec;
extern int g_ArgCount;
extern RValue* g_Args;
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
// Runs one built-in or script function by index with a plain argument array (tests, engine).
bool VM_CallFunction(int index, TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* args);

// Entry size of a data type on the operand stack.
int VM_StackSize(int type);
// One typed entry to a value; returns the address after the entry.
uint8_t* VM_PopTyped(RValue* out, int type, uint8_t* entry);

// ---- pre-decoding -------------------------------------------------------------------------
// Upper bound of the bytes one execution of the instruction can push.
int VM_MaxPushOf(uint32_t word);
// Pre-decodes a buffer and measures its pushes; false when it has no code.
bool VM_PrepareBuffer(VMBuffer* buf);
// The unit's static struct, made on first use.
TWObjectBase* CCode_GetStaticStruct(CCode* code);

// ---- call-stack texts (debugger support) --------------------------------------------------
// Innermost first: "name:line" per running state and frame ("name" alone without debug
// information); newly allocated, one entry per line; "allocated_outside_vm:-1" when nothing
// runs. Freed with MemoryManager::Free.
char* VM_GetCallStackString();
// Where a code offset stands in its source text, numbered as the text's "#line" directives
// say. `line` is -1 when the debug information does not place the offset; `file` is the
// directive's name ("" before any directive); `text` is the source line itself.
struct VMSourcePosition {
    int line = -1;
    std::string file;
    std::string text = "<unknown source line>";
};
VMSourcePosition VM_SourcePositionOf(VMBuffer* debugInfo, const char* source, int offset);
// The line alone of VM_SourcePositionOf.
int VM_LineOf(VMBuffer* debugInfo, const char* source, int offset);
// Walks a frame record, trapping on a wrong marker.
VMFrameRecord* VM_CheckFrame(VMFrameRecord* frame);
inline VMFrameRecord* VM_FrameFromEnd(VMExecState* st, int32_t fromEnd) {
    return fromEnd < 0 ? nullptr : reinterpret_cast<VMFrameRecord*>(st->stack + st->stackSize - fromEnd);
}
inline int32_t VM_OffsetFromEnd(VMExecState* st, const void* p) {
    return static_cast<int32_t>(st->stack + st->stackSize - static_cast<const uint8_t*>(p));
}

// ---- VM errors -------------------------------------------------------------------------------
// Raises a catchable runtime error for an instruction, or, with reports suppressed, ends the
// running unit (pc := length, depth := 0) and returns.
void VM_Error(VMExecState* st, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
