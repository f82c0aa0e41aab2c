// Shared inside the virtual machine's sources: the handler signature, the stack entry
// helpers and the out-of-line instruction handlers of each family.
// Invariant: a handler receives the stack position after the loop has advanced the program
// counter past its word and operand, and returns the new stack position.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "script/bytecode.h"
#include "script/vm.h"

using VMHandlerFn = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st);

template <typename T>
inline T VM_Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void VM_Write(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
inline RValue* VM_Var(uint8_t* p) { return reinterpret_cast<RValue*>(p); }

// Saturating truncation toward zero (NaN gives 0), so no double reaches an integer
// conversion it does not fit.
int64_t VM_TruncToI64(double d);
int32_t VM_TruncToI32(double d);

// Argument number a variable id names: -1 the whole argument array, -2 none.
int VM_ArgumentNumber(int id);
// An object's own cell for an id (dense slot or map), without creating it.
RValue* VM_FindSlot(TWObjectBase* obj, int id);
// The locals object of the running code, made on first use.
TWObjectBase* VM_Locals(VMExecState* st);
constexpr int32_t VM_AUX_NONE = INT32_MIN;

// Arithmetic, comparison and conversion (vm_instructions_arith.cpp).
uint8_t* DoConv(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoConvIntToVar(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoMul(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoDiv(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoRem(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoMod(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoAdd(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoSub(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoAnd(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoOr(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoXor(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoNeg(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoNot(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoShl(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoShr(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoSet(uint32_t, uint8_t*, const uint8_t*, VMExecState*);

// Variables and stack (vm_instructions_vars.cpp).
uint8_t* DoPush(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPushLocal(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPushGlobal(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPushBuiltin(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPushI(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPop(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPopLocal(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoDup(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPopNull(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoBreak(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPushEnv(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoPopEnv(uint32_t, uint8_t*, const uint8_t*, VMExecState*);

// Calls and control (vm.cpp).
uint8_t* DoCall(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoCallBuiltin(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoCallScriptDirect(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoRet(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoExit(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoBranch(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoBranchTrue(uint32_t, uint8_t*, const uint8_t*, VMExecState*);
uint8_t* DoBranchFalse(uint32_t, uint8_t*, const uint8_t*, VMExecState*);

// Frames.
uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMExecState* st, TWObjectBase* locals);
uint8_t* VM_PopFrame(uint8_t* sp, VMExecState* st);
// Jumps to a code offset: program counter and next handler index.
void VM_JumpTo(VMExecState* st, int32_t offset);
// Makes room for `bytes` more below sp (moving the block when needed); returns the new sp.
uint8_t* VM_EnsureStack(VMExecState* st, uint8_t* sp, int bytes);
// Calls a built-in with an argument array on the stack; result replaces the arguments.
uint8_t* VM_CallBuiltinOnStack(int index, int argc, uint8_t* sp, VMExecState* st);

// The exception unwinding step of the run loops: the stack position to resume at in `st`.
uint8_t* VM_ResumeAfterUnwind(VMExecState* st);
// A native error caught by a run loop: true when `st` resumes (sp then set).
bool VM_CatchNative(VMExecState* st, const struct TWPWLException& e, uint8_t** sp);
