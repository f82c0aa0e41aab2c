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
// The aux of a with-block that takes its target from the entry below its -9 (vmshape::MarkHeldForms).
constexpr int32_t VM_AUX_HELD_TARGET = 1;
// The aux of a reference whose instance kind is popped, when the code tells what lies below
// that kind (vmshape::MarkHeldForms): the kind alone, the struct of a -9, or the container
// and key of a -10. VM_AUX_NONE leaves it to the kind popped. Negative: no cell or argument.
constexpr int32_t VM_AUX_REF_PLAIN = INT32_MIN + 1;
constexpr int32_t VM_AUX_REF_STRUCT = INT32_MIN + 2;
constexpr int32_t VM_AUX_REF_KEYED = INT32_MIN + 3;

// One decoded instruction of a buffer (VMBuffer::vmOps). `aux` is an operand resolved once:
// the frame cell of a local access, the argument number of an argument read, the value of
// an int constant (push.i, and push of an int32 operand), whether a with-block holds its
// target below (VM_AUX_HELD_TARGET), what a reference with a popped kind takes below it
// (VM_AUX_REF_*), or the
// instruction index of a branch target (VM_AUX_NONE for none). `handler` is the plain run loop's handler: the pre-decoded one, or
// a form specialised for the instruction's exact types and operand.
struct VMOp {
    uint32_t word;
    int32_t offset;
    int32_t aux;
    uint8_t handler;
    // [0]: the unfused handler of a run's first record; [1], [2]: a field access's cache
    // (VMBuffer::fieldCaches), low byte first, VM_NO_FIELD_CACHE for none.
    uint8_t unused[3];
};
constexpr uint16_t VM_NO_FIELD_CACHE = 0xFFFF;
inline uint16_t VM_FieldCacheIndex(const VMOp& op) { return static_cast<uint16_t>(op.unused[1] | (op.unused[2] << 8)); }
static_assert(sizeof(VMOp) == 16, "VMOp is 16 bytes");

// Specialised handlers of the plain run loop (after the pre-decoded ones).
enum : uint8_t {
    VM_H_PUSH_ARG = 36,   // push.v of an argument by number
    VM_H_PUSH_CELL,       // push.v of a local through its frame cell
    VM_H_PUSHL_CELL,      // pushl of a local through its frame cell
    VM_H_PUSH_FIELD,      // push.v of a field of the struct below
    VM_H_PUSH_I32,        // push.i with its operand
    VM_H_POP_FIELD,       // pop.v.v into a field of the struct on top (the value below)
    VM_H_ADD_VV, VM_H_ADD_IV, VM_H_ADD_II,
    VM_H_SUB_VV, VM_H_SUB_IV, VM_H_SUB_II,
    VM_H_MUL_VV, VM_H_MUL_IV,
    VM_H_SET_VV, VM_H_SET_IV, VM_H_SET_II,
    VM_H_RET_V,
    VM_H_B, VM_H_BT, VM_H_BF,  // branches whose target index is resolved (in aux)
    // Runs of instructions the compiler emits together, done at once when the values are
    // plain reals; the first record keeps its own handler in `unused[0]` and runs it (and so
    // the run, one by one) otherwise. A jump into the run finds the records unchanged.
    VM_F_ARITH_VV_STORE,   // push x; push y; add/sub/mul.v.v; pop into a local
    VM_F_FIELD_ARITH_INT,  // push a field of the struct below; push int; add/sub.i.v
    VM_F_LOCAL_FIELD_ARITH_INT,  // push x; push a field of x; push int; add/sub.i.v
    VM_F_LOCAL_POP_FIELD,        // push x; pop.v.v into a field of x (the value below)
    // push x; push int; set.i.v; bt/bf, by its source (an argument, a frame cell) and the
    // comparison (1-6, lt..gt) under which it branches (a bf's is the set's opposite); then the same run entered by a resolved `b` that jumps to it
    // (the jump is done as the plain `b` does it, and the run follows without a dispatch).
    VM_F_CMP_ARG_1, VM_F_CMP_ARG_2, VM_F_CMP_ARG_3, VM_F_CMP_ARG_4, VM_F_CMP_ARG_5, VM_F_CMP_ARG_6,
    VM_F_CMP_CELL_1, VM_F_CMP_CELL_2, VM_F_CMP_CELL_3, VM_F_CMP_CELL_4, VM_F_CMP_CELL_5, VM_F_CMP_CELL_6,
    VM_F_B_CMP_ARG_1, VM_F_B_CMP_ARG_2, VM_F_B_CMP_ARG_3, VM_F_B_CMP_ARG_4, VM_F_B_CMP_ARG_5, VM_F_B_CMP_ARG_6,
    VM_F_B_CMP_CELL_1, VM_F_B_CMP_CELL_2, VM_F_B_CMP_CELL_3, VM_F_B_CMP_CELL_4, VM_F_B_CMP_CELL_5, VM_F_B_CMP_CELL_6,
    // push x; push int; add.i.v, then sub.i.v, by source; then add/sub.i.v with a pop into a
    // local after it, by source.
    VM_F_ADD_INT_ARG, VM_F_ADD_INT_CELL, VM_F_SUB_INT_ARG, VM_F_SUB_INT_CELL,
    VM_F_ARITH_INT_STORE_ARG, VM_F_ARITH_INT_STORE_CELL,
    // push.v of an argument, or add.v.v, then ret.v: the return follows without a dispatch.
    VM_F_PUSH_ARG_RET, VM_F_ADD_VV_RET,
    // push x; push int; add.i.v, then sub.i.v, by source; then a direct script call (the
    // value is its last argument), entered without a dispatch.
    VM_F_ADD_INT_ARG_CALL, VM_F_ADD_INT_CELL_CALL, VM_F_SUB_INT_ARG_CALL, VM_F_SUB_INT_CELL_CALL,
    VM_H_COUNT
};
// The first fused handler: a record at or above it begins a run (or is a jump into one).
constexpr uint8_t VM_F_FIRST = VM_F_ARITH_VV_STORE;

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
// Frees the instance list of a with-record of `st` (null: nothing), taking it off the
// state's open lists.
void VM_FreeWithList(VMExecState* st, void* list);
// Frees every list still open on `st`: its run is over and its stack goes, so no record
// that names one is read again.
void VM_FreeOpenWithLists(VMExecState* st);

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
// Runs the state's loop (the debug loop when `debug`) from `sp`, turning native errors into
// script throws while a try is open; returns the final stack position (vm.cpp).
uint8_t* VM_RunState(VMExecState* st, uint8_t* sp, bool debug);
uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMExecState* st, TWObjectBase* locals);
uint8_t* VM_PopFrame(uint8_t* sp, VMExecState* st);
// Makes room for `bytes` more below sp (moving the block when needed); returns the new sp.
uint8_t* VM_EnsureStack(VMExecState* st, uint8_t* sp, int bytes);
// Calls a built-in with an argument array on the stack; result replaces the arguments.
uint8_t* VM_CallBuiltinOnStack(int index, int argc, uint8_t* sp, VMExecState* st);
// An extension function (index from CODE_FUNCTION_EXTENSION_BASE) called with the arguments on
// the stack through the installed extension call; without one the index is invalid.
uint8_t* VM_CallExtensionOnStack(int index, int argc, uint8_t* sp, VMExecState* st);

// The exception unwinding step of the run loops: the stack position to resume at in `st`.
uint8_t* VM_ResumeAfterUnwind(VMExecState* st);
// A native error caught by a run loop: true when `st` resumes (sp then set).
bool VM_CatchNative(VMExecState* st, const struct TWPWLException& e, uint8_t** sp);
