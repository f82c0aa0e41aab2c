// The dispatch of the virtual machine: the plain and debug run loops over a buffer's decoded
// instructions (computed goto), the instruction bodies they do in line (typed arithmetic and
// comparisons, local, argument and struct field access, fused runs, direct calls and
// returns), the stack services the instructions share, and running a state's loop. Frames
// and calls are in vm_frames.h and vm_calls.cpp.
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

#include "core/profiler_core.h"
#include "core/switches.h"
#include "core/console.h"
#include "core/number_cast.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/bytecode.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/script_table.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/variables.h"
#include "script/vm_debug.h"
#include "script/vm_exceptions.h"
#include "script/vm_internal.h"
#include "script/vm_frames.h"
#include "script/vm_unwind.h"

bool g_VMDebugMode = false;
double g_MathEpsilon = 0.00001;
uint32_t g_BranchCount = 0;
void (*g_pProcessMessages)() = nullptr;

// ---- small services --------------------------------------------------------------------------
// Not a number is 0 here, not the lowest integer of Num_TruncI32, and numbers past the integer
// saturate: integer and bitwise operations have always answered so, and games keep the results.
int64_t VM_TruncToI64(double d) {
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t VM_TruncToI32(double d) { return d == d ? Num_ClampI32(d) : 0; }

// ---- the run loops ------------------------------------------------------------------------------
namespace {

// Fills a direct call's site for the script table as it now stands. The site keeps a callee
// only for the calls the run loop makes in line: a prepared unit that is no constructor,
// starts on an instruction and declares no more arguments than the site passes (`argc`, the
// same at every run of the site's instruction); every other call (and a missing script) takes
// the general path. A site without a callee needs more stack than any block has, so the run
// loop's one stack test sends it there.
__attribute__((noinline)) CCode* FillCallSite(VMCallSite* site, int32_t scriptIndex, int argc) {
    site->generation = g_ScriptTableGeneration;
    site->code = nullptr;
    site->need = INT32_MAX;
    CScript* script = Script_Get(scriptIndex);
    CCode* code = script ? script->code : nullptr;
    // Traced calls take the general path, which reports each one. The switch is read at
    // start-up, before any code runs; the table changes with every game's scripts.
    if (!code || !code->code || code->code->size <= 0 || (code->flags & CODE_FLAG_CONSTRUCTOR) != 0 || argc < code->args ||
        g_CommandLine.trace)
        return nullptr;
    VMBuffer* buf = code->code;
    if (!VM_PrepareBuffer(buf) || code->offset < 0 || code->offset >= buf->size) return nullptr;
    const int32_t entry = code->offset == 0 ? 0 : buf->offsetToIndex[code->offset / 4];
    if (entry < 0) return nullptr;
    // The margin is taken in: maxPush is at most 2^30.
    site->need = static_cast<int32_t>(sizeof(VMFrameRecord)) + buf->localCellCount * 8 + buf->maxPush + VM_STACK_GROW_MARGIN;
    site->entry = entry;
    site->args = code->args;
    site->localsShared = (code->flags & CODE_FLAG_NO_LOCALS) ? 1 : 0;
    site->code = code;
    return code;
}



// The cell of frame local `k` (a VMOp's aux), found once per frame; null when the local
// does not exist yet (and `create` is false) or `k` names none.
inline RValue* LocalCell(VMExecState* st, int32_t k, bool create) {
    if (k < 0) return nullptr;
    RValue* cell = st->cells[k];
    if (__builtin_expect(cell != nullptr, 1)) return cell;
    const int id = st->buffer->localCellIds[k];
    if (create) {
        TWObjectBase* locals = VM_Locals(st);
        cell = locals ? locals->GetOrAddSlot(id) : nullptr;
    } else {
        cell = st->locals ? VM_FindSlot(st->locals, id) : nullptr;
    }
    st->cells[k] = cell;
    return cell;
}

// Releases what `count` values own (out of line: the run loop's registers stay as they are).
__attribute__((noinline)) void ReleaseValues(RValue* values, int count) {
    for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
}

// The typed comparisons 1-6 (any other kind reads as 6) on a finite difference, with the
// maths epsilon.
inline bool CompareKind(int kind, double d) {
    const double e = g_MathEpsilon;
    switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return !(d >= -e && d <= e);
    case 5: return d >= -e;
    default: return d > e;
    }
}

// The commonest variable forms of the arithmetic: a real variable with a real variable or
// an int32, computed in place. False leaves everything to the general handler.
template <char Op>
inline bool VarRealArith(uint32_t word, uint8_t*& sp) {
    const uint32_t pair = word & 0x00FF0F00u;
    double l, r;
    uint8_t* out;
    if (pair == 0x00550000u) {
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) return false;
        r = VM_Read<double>(sp);
        l = VM_Read<double>(sp + 16);
        out = sp + 16;
    } else if (pair == 0x00520000u) {
        if (VM_Read<uint32_t>(sp + VM_ENTRY + 12) != VALUE_REAL) return false;
        r = VM_Read<int32_t>(sp);
        l = VM_Read<double>(sp + VM_ENTRY);
        out = sp + VM_ENTRY;
    } else {
        return false;
    }
    const double v = Op == '+' ? l + r : Op == '-' ? l - r : l * r;
    VM_Write<double>(out, v);
    VM_Write<uint32_t>(out + 8, 0);
    VM_Write<uint32_t>(out + 12, VALUE_REAL);
    sp = out;
    return true;
}

// Typed comparison of a real variable with a real variable or an int32, when the
// difference is a number (NaN and infinities go to the general handler).
inline bool VarRealCompare(uint32_t word, uint8_t*& sp) {
    const uint32_t pair = word & 0x00FF0000u;
    double l, r;
    uint8_t* out;
    if (pair == 0x00550000u) {
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) return false;
        r = VM_Read<double>(sp);
        l = VM_Read<double>(sp + 16);
        out = sp + 32 - VM_ENTRY;
    } else if (pair == 0x00520000u) {
        if (VM_Read<uint32_t>(sp + VM_ENTRY + 12) != VALUE_REAL) return false;
        r = VM_Read<int32_t>(sp);
        l = VM_Read<double>(sp + VM_ENTRY);
        out = sp + 16;
    } else {
        return false;
    }
    const double d = l - r;
    if (!(d - d == 0.0)) return false;
    const int kind = (word >> 8) & 0xF;
    if (kind < 1 || kind > 6) return false;
    VM_Write<int32_t>(out, CompareKind(kind, d));
    sp = out;
    return true;
}

// A struct's own field cell for a plain read or store of the fast paths: a cell in the
// object's map or dense slots holding a value that needs no property, array or instance
// rules. Null leaves the access to the general handler. `cache` (may be null) is the
// instruction's: a cell of a struct without dense slots is kept there with its map's version
// and taken from there while the map keeps it.
inline RValue* PlainStructField(const RValue* target, int id, bool forStore, VMFieldCache* cache) {
    if (RValue_Kind(target) != VALUE_OBJECT || !target->pObj) return nullptr;
    TWObjectBase* obj = target->pObj;
    if (obj->objectKind != OBJECT_KIND_STRUCT) return nullptr;
    VariableMap* vars = obj->variables;
    RValue* cell;
    if (cache && vars && !obj->slots && vars->version == cache->version) {
        cell = cache->cell;
    } else {
        if (forStore) {
            // A store looks in the map first and takes a dense slot only through the general
            // path (which also asks the prototype for a property).
            if (!vars) return nullptr;
            cell = obj->FindVar(id);
        } else {
            cell = obj->OwnSlot(id);
        }
        if (!cell) return nullptr;
        if (cache && vars && !obj->slots) {
            cache->version = vars->version;
            cache->cell = cell;
        }
    }
    const uint32_t k = RValue_Kind(cell);
    if (k == VALUE_UNSET || k == VALUE_ARRAY || k == VALUE_OBJECT) return nullptr;
    return cell;
}

// The field cache of a field access record (null for none).
inline VMFieldCache* FieldCacheOf(const VMExecState* st, const VMOp& op) {
    const uint16_t i = VM_FieldCacheIndex(op);
    return i == VM_NO_FIELD_CACHE ? nullptr : st->buffer->fieldCaches + i;
}

// The variable id a field access record names.
inline int FieldIdOf(const VMOp& op, const uint8_t* bytes) {
    return static_cast<int>(VM_Read<uint32_t>(bytes + op.offset + 4) & VM_VARREF_ID_MASK);
}

// Numbers and undefined: values whose copy is the 16 bytes themselves.
inline bool IsPlainKind(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_UNDEFINED;
}

// A value pushed as a copy: numbers and the like are their 16 bytes; an object reference is
// its 16 bytes too, with the write barrier a copy owes the current holder (none, mostly).
inline void PushCopy(RValue* dst, const RValue* src) {
    if (__builtin_expect(!RValue_IsRefKind(src->kind), 1)) {
        VM_MoveValue(dst, src);
    } else if (RValue_Kind(src) == VALUE_OBJECT) {
        VM_MoveValue(dst, src);
        if (TWObjectBase* obj = src->pObj)
            if (TWObjectBase* holder = GC_GetCurrentContainer()) GC_WriteBarrier(holder, obj);
    } else {
        RValue_CopyConstruct(dst, src);
    }
}

// add, sub and mul of two real variables (Vars) or of a real variable and an int32 on top,
// in place; false (nothing changed) for any other kinds.
template <bool Vars>
inline bool RealPair(uint8_t*& sp, char op) {
    double l, r;
    uint8_t* out;
    if constexpr (Vars) {
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) return false;
        r = VM_Read<double>(sp);
        l = VM_Read<double>(sp + 16);
        out = sp + 16;
    } else {
        if (VM_Read<uint32_t>(sp + VM_ENTRY + 12) != VALUE_REAL) return false;
        r = VM_Read<int32_t>(sp);
        l = VM_Read<double>(sp + VM_ENTRY);
        out = sp + VM_ENTRY;
    }
    VM_Write<double>(out, op == '+' ? l + r : op == '-' ? l - r : l * r);
    VM_Write<uint32_t>(out + 8, 0);
    sp = out;
    return true;
}

// The typed comparisons (kinds 1-6) of a real variable with a real variable (Vars) or an
// int32 on top, when the difference is a number; false leaves them to the general handler.
template <bool Vars>
inline bool RealCompare(uint32_t word, uint8_t*& sp) {
    double l, r;
    uint8_t* out;
    if constexpr (Vars) {
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) return false;
        r = VM_Read<double>(sp);
        l = VM_Read<double>(sp + 16);
        out = sp + 32 - VM_ENTRY;
    } else {
        if (VM_Read<uint32_t>(sp + VM_ENTRY + 12) != VALUE_REAL) return false;
        r = VM_Read<int32_t>(sp);
        l = VM_Read<double>(sp + VM_ENTRY);
        out = sp + VM_ENTRY + 16 - VM_ENTRY;
    }
    const double d = l - r;
    if (!(d - d == 0.0)) return false;
    VM_Write<int32_t>(out, CompareKind((word >> 8) & 0xF, d));
    sp = out;
    return true;
}

// The value a source record of a fused run pushes (null: not there as it stands).
// `handler` is the record's own (unfused) handler.
inline const RValue* RunSourceAs(uint8_t handler, const VMOp& op, VMExecState* st) {
    if (handler == VM_H_PUSH_ARG) return op.aux < st->argCount ? &st->args[op.aux] : nullptr;
    // A source record always names a frame cell (aux >= 0).
    if (RValue* cell = st->cells[op.aux]) return cell;
    return LocalCell(st, op.aux, false);
}
// The first record of a run keeps its own handler aside; a later one may itself begin a run.
inline const RValue* RunFirstSource(const VMOp& op, VMExecState* st) { return RunSourceAs(op.unused[0], op, st); }
inline const RValue* RunSource(const VMOp& op, VMExecState* st) {
    return RunSourceAs(op.handler >= VM_F_FIRST ? op.unused[0] : op.handler, op, st);
}

// The value a source record of a fused run of a known source kind pushes: an argument (Arg)
// or a frame cell (null: not there as it stands).
template <bool Arg>
inline const RValue* RunSourceOf(const VMOp& op, VMExecState* st) {
    if constexpr (Arg) {
        if (op.aux >= st->argCount) return nullptr;
        // A call with arguments has them in an array: the entry is never null.
        const RValue* arg = &st->args[op.aux];
        if (!arg) __builtin_unreachable();
        return arg;
    } else {
        if (RValue* cell = st->cells[op.aux]) return cell;
        return LocalCell(st, op.aux, false);
    }
}

// The int32 an int-constant record of a fused run pushes (the decoding keeps it in aux).
inline int32_t RunIntConst(const VMOp& op, const uint8_t*) { return op.aux; }


// Returns the final stack position. With st null, publishes the plain loop's labels.
// The handler index and the executing offset live in registers (the debug loop, which reads
// the code bytes, keeps the program counter there too); they are written back to the state
// before anything out of line runs (which may read them for errors and call stacks, or
// jump) and read again after it. The plain loop walks the buffer's decoded instructions,
// whose spare last record ends the code, and derives the program counter when it saves.
template <bool Debug>
__attribute__((noinline)) uint8_t* RunLoop(VMExecState* st, uint8_t* sp) {
    static void* labels[256];
    static bool ready = false;
    if (!ready) {
        void* const slots[] = {
            &&op_push, &&op_pushl, &&op_pushg, &&op_pushb, &&op_pushi, &&op_pop, &&op_dup, &&op_conv,
            &&op_mul, &&op_div, &&op_rem, &&op_mod, &&op_add, &&op_sub, &&op_and, &&op_or,
            &&op_xor, &&op_neg, &&op_not, &&op_shl, &&op_shr, &&op_set, &&op_b, &&op_bt,
            &&op_bf, &&op_call, &&op_pushenv, &&op_popenv, &&op_ret, &&op_exit, &&op_popz, &&op_popz,
            &&op_poplocal, &&op_convintvar, &&op_callscript, &&op_callbuiltin,
            &&h_push_arg, &&h_push_cell, &&h_pushl_cell, &&h_push_field, &&h_push_i32, &&h_pop_field,
            &&h_add_vv, &&h_add_iv, &&h_add_ii, &&h_sub_vv, &&h_sub_iv, &&h_sub_ii, &&h_mul_vv, &&h_mul_iv,
            &&h_set_vv, &&h_set_iv, &&h_set_ii, &&h_ret_v, &&h_b, &&h_bt, &&h_bf,
            &&f_arith_vv_store, &&f_field_arith_int, &&f_local_field_arith_int, &&f_local_pop_field,
            &&f_cmp_arg_1, &&f_cmp_arg_2, &&f_cmp_arg_3, &&f_cmp_arg_4, &&f_cmp_arg_5, &&f_cmp_arg_6,
            &&f_cmp_cell_1, &&f_cmp_cell_2, &&f_cmp_cell_3, &&f_cmp_cell_4, &&f_cmp_cell_5, &&f_cmp_cell_6,
            &&f_b_cmp_arg_1, &&f_b_cmp_arg_2, &&f_b_cmp_arg_3, &&f_b_cmp_arg_4, &&f_b_cmp_arg_5, &&f_b_cmp_arg_6,
            &&f_b_cmp_cell_1, &&f_b_cmp_cell_2, &&f_b_cmp_cell_3, &&f_b_cmp_cell_4, &&f_b_cmp_cell_5, &&f_b_cmp_cell_6,
            &&f_add_int_arg, &&f_add_int_cell, &&f_sub_int_arg, &&f_sub_int_cell,
            &&f_arith_int_store_arg, &&f_arith_int_store_cell,
            &&f_push_arg_ret, &&f_add_vv_ret,
            &&f_add_int_arg_call, &&f_add_int_cell_call, &&f_sub_int_arg_call, &&f_sub_int_cell_call,
        };
        static_assert(sizeof slots / sizeof slots[0] == VM_H_COUNT, "one label per handler");
        for (int i = 0; i < 256; ++i) labels[i] = i < VM_H_COUNT ? slots[i] : &&op_none;
        ready = true;
    }
    if (!st) return nullptr;
    // The label table in a register of its own: the plain loop's dispatch does not rebuild
    // its address at every instruction.
    void* const* table = labels;
    asm("" : "+r"(table));
    // The running instruction's word: a register of the debug loop; the plain loop reads it
    // from the running record where a handler needs it (most dispatches never do).
    uint32_t debugWord = 0;
#define word (Debug ? debugWord : ip[-1].word)
    const uint8_t* operand = nullptr;
    int32_t pc = 0, executing = 0;
    [[maybe_unused]] int32_t length = 0;
    // The next instruction record (`ops` is the running buffer's first).
    const VMOp* ip;
    const uint8_t* bytes;
    const VMOp* ops;
    [[maybe_unused]] const int32_t* map = nullptr;
    // Below this stack position a backward branch makes room first (the stack's start plus
    // what one pass of the running code may push, plus the margin).
    const uint8_t* spFloor;

#define VM_OPERAND_BYTES(w) (((w) & 0x40000000u) ? kVMOperandSize[((w) >> 16) & 15] : 0)
// The offset of the running instruction and its operand bytes: the debug loop keeps them in
// registers; the plain loop reads them from the running record (the one before `ip`) where a
// handler needs them, so a step that does not pays nothing for them.
#define VM_EXECUTING() (Debug ? executing : ip[-1].offset)
#define VM_OPERAND() (Debug ? operand : bytes + ip[-1].offset + 4)
// The running buffer's size and offset-to-record map: registers in the debug loop, which
// reads them at every step; the plain loop reads them from the buffer on its rare paths.
#define VM_LENGTH() (Debug ? length : st->buffer->size)
#define VM_MAP() (Debug ? map : st->buffer->offsetToIndex)

#define VM_LOAD()                                                                   \
    do {                                                                            \
        const VMBuffer* buf_ = st->buffer;                                          \
        ip = buf_->vmOps + st->nextIndex;                                           \
        if constexpr (Debug) executing = st->executing;                             \
        if constexpr (Debug) length = buf_->size;                                   \
        bytes = buf_->data;                                                         \
        ops = buf_->vmOps;                                                          \
        if constexpr (Debug) map = buf_->offsetToIndex;                             \
        spFloor = st->stack + buf_->maxPush + VM_STACK_GROW_MARGIN;                 \
        if constexpr (Debug) {                                                      \
            pc = st->pc;                                                            \
        } else {                                                                    \
            if (__builtin_expect(st->pc >= buf_->size, 0)) goto end_of_code;        \
        }                                                                           \
    } while (0)
#define VM_SAVE()                                                                   \
    do {                                                                            \
        if constexpr (Debug) st->pc = pc;                                           \
        else st->pc = VM_EXECUTING() + 4 + VM_OPERAND_BYTES(word);                  \
        st->nextIndex = static_cast<int32_t>(ip - ops);                             \
        st->executing = VM_EXECUTING();                                             \
    } while (0)

#define VM_NEXT()                                                                            \
    do {                                                                                     \
        if constexpr (Debug) {                                                               \
            if (__builtin_expect(pc >= length, 0)) {                                         \
                VM_SAVE();                                                                   \
                goto end_of_code;                                                            \
            }                                                                                \
            executing = pc;                                                                  \
            debugWord = VM_Read<uint32_t>(bytes + pc);                                       \
            operand = bytes + pc + 4;                                                        \
            pc += 4 + VM_OPERAND_BYTES(word);                                                \
            ++ip;                                                                            \
            if (__builtin_expect(VM_DebugCheckWanted(), 0)) {                                \
                VM_SAVE();                                                                   \
                if (VM_DebugCheck(st, executing)) debugWord = VM_STEP_BREAK_WORD;            \
            }                                                                                \
            goto* labels[(word >> 24) & 0x1F];                                               \
        } else {                                                                             \
            const VMOp* op_ = ip++;                                                          \
            goto* table[op_->handler];                                                      \
        }                                                                                    \
    } while (0)

// Runs something out of line with the state up to date, then takes the state back.
#define VM_CALL(expr)                                                                  \
    VM_SAVE();                                                                         \
    sp = expr;                                                                         \
    if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;             \
    VM_LOAD();

#define VM_HANDLE(fn)                  \
    VM_CALL(fn(word, sp, VM_OPERAND(), st)) \
    VM_NEXT();

// A taken branch: the target and its handler index (a target outside the code, or inside
// an instruction, ends it); a backward one checks the stack space.
#define VM_BRANCH()                                                                            \
    do {                                                                                       \
        const int32_t offset_ = VM_BranchOffset(word);                                         \
        const int32_t executing_ = VM_EXECUTING();                                             \
        const int32_t target_ = executing_ + offset_ * 4;                                      \
        if (__builtin_expect(target_ < 0 || target_ >= VM_LENGTH() || VM_MAP()[target_ / 4] < 0, 0)) { \
            st->pc = VM_LENGTH();                                                              \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing_;                                                        \
            goto end_of_code;                                                                  \
        }                                                                                      \
        ip = ops + VM_MAP()[target_ / 4];                                                      \
        if constexpr (Debug) pc = target_;                                                     \
        if (__builtin_expect(sp < spFloor, 0) && offset_ <= 0) {                              \
            st->pc = target_;                                                                  \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing_;                                                        \
            sp = VM_EnsureStack(st, sp, st->buffer->maxPush);                                          \
            if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;             \
            VM_LOAD();                                                                         \
        }                                                                                      \
    } while (0)

// A taken branch whose target index the decoding resolved.
#define VM_BRANCH_RESOLVED()                                                                   \
    do {                                                                                       \
        const int32_t executing_ = VM_EXECUTING();                                             \
        ip = ops + ip[-1].aux;                                                                 \
        if (__builtin_expect(sp < spFloor, 0) && VM_BranchOffset(word) <= 0) {                 \
            st->pc = ip->offset;                                                               \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing_;                                                        \
            sp = VM_EnsureStack(st, sp, st->buffer->maxPush);                                          \
            if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;             \
            VM_LOAD();                                                                         \
        }                                                                                      \
    } while (0)

#define VM_COUNT_BRANCH()                                                                      \
    do {                                                                                       \
        if (__builtin_expect((++g_BranchCount & 0xFFF) == 0, 0) && g_pProcessMessages) {       \
            VM_SAVE();                                                                         \
            g_pProcessMessages();                                                              \
            VM_LOAD();                                                                         \
        }                                                                                      \
    } while (0)

    if (st->pc >= 0 && st->pc < st->buffer->size) st->nextIndex = st->buffer->offsetToIndex[st->pc / 4];
    VM_LOAD();
    VM_NEXT();

// ---- specialised forms (plain loop only); each falls back to its general label ----------
h_push_arg: {
    // An argument of the running call (undefined beyond the count).
    const int32_t a = ip[-1].aux;
    sp -= 16;
    if (a < st->argCount) PushCopy(VM_Var(sp), &st->args[a]);
    else RValue_SetUndefined(VM_Var(sp));
    VM_NEXT();
}
h_push_cell:
    if (RValue* cell = LocalCell(st, ip[-1].aux, false)) {
        if (RValue_Kind(cell) != VALUE_UNSET) {
            sp -= 16;
            PushCopy(VM_Var(sp), cell);
            VM_NEXT();
        }
    }
    VM_HANDLE(DoPush)
h_pushl_cell:
    if (RValue* cell = LocalCell(st, ip[-1].aux, false)) {
        if (RValue_Kind(cell) != VALUE_UNSET) {
            sp -= 16;
            PushCopy(VM_Var(sp), cell);
            VM_NEXT();
        }
    }
    VM_HANDLE(DoPushLocal)
h_push_field:
    // A field of the struct below: the struct value is replaced by the field's.
    if (RValue* cell = PlainStructField(VM_Var(sp), FieldIdOf(ip[-1], bytes), false, FieldCacheOf(st, ip[-1]))) {
        // The struct value owns nothing (objects are collected, not counted).
        PushCopy(VM_Var(sp), cell);
        VM_NEXT();
    }
    VM_HANDLE(DoPush)
h_push_i32:
    sp -= VM_ENTRY;
    VM_Write<int32_t>(sp, VM_Read<int32_t>(VM_OPERAND()));
    VM_NEXT();
h_pop_field: {
    // A plain number stored into a field of the struct on top of it.
    RValue* value = VM_Var(sp + 16);
    if (IsPlainKind(RValue_Kind(value))) {
        if (RValue* cell = PlainStructField(VM_Var(sp), FieldIdOf(ip[-1], bytes), true, FieldCacheOf(st, ip[-1]))) {
            RValue_Free(cell);
            VM_MoveValue(cell, value);
            sp += 32;
            VM_NEXT();
        }
    }
    VM_HANDLE(DoPop)
}
h_add_vv:
    if (RealPair<true>(sp, '+')) VM_NEXT();
    goto op_add;
h_add_iv:
    if (RealPair<false>(sp, '+')) VM_NEXT();
    goto op_add;
h_sub_vv:
    if (RealPair<true>(sp, '-')) VM_NEXT();
    goto op_sub;
h_sub_iv:
    if (RealPair<false>(sp, '-')) VM_NEXT();
    goto op_sub;
h_mul_vv:
    if (RealPair<true>(sp, '*')) VM_NEXT();
    goto op_mul;
h_mul_iv:
    if (RealPair<false>(sp, '*')) VM_NEXT();
    goto op_mul;
h_add_ii:
    VM_Write<int32_t>(sp + VM_ENTRY, static_cast<int32_t>(static_cast<uint32_t>(VM_Read<int32_t>(sp + VM_ENTRY)) +
                                                          static_cast<uint32_t>(VM_Read<int32_t>(sp))));
    sp += VM_ENTRY;
    VM_NEXT();
h_sub_ii:
    VM_Write<int32_t>(sp + VM_ENTRY, static_cast<int32_t>(static_cast<uint32_t>(VM_Read<int32_t>(sp + VM_ENTRY)) -
                                                          static_cast<uint32_t>(VM_Read<int32_t>(sp))));
    sp += VM_ENTRY;
    VM_NEXT();
h_set_vv:
    if (RealCompare<true>(word, sp)) VM_NEXT();
    goto op_set;
h_set_iv:
    if (RealCompare<false>(word, sp)) VM_NEXT();
    goto op_set;
h_set_ii: {
    const int32_t r = VM_Read<int32_t>(sp), l = VM_Read<int32_t>(sp + VM_ENTRY);
    int32_t b;
    switch ((word >> 8) & 0xF) {
    case 1: b = l < r; break;
    case 2: b = l <= r; break;
    case 3: b = l == r; break;
    case 4: b = l != r; break;
    case 5: b = l >= r; break;
    default: b = l > r; break;
    }
    sp += VM_ENTRY;
    VM_Write<int32_t>(sp, b);
    VM_NEXT();
}
h_ret_v:
    if (st->depth > 0) {
        if constexpr (!Debug) {
            VMFrameRecord* frame = st->frame;
            CCode* caller = frame->savedCode;
            // A frame with a caller was pushed by running code, which always has a frame and
            // arguments: its links are both recorded (not -1).
            // A direct call's frame (saved PC -1) never runs a constructor: no flags to read.
            if (__builtin_expect(frame->marker == VM_FRAME_MARKER && caller && !frame->tryHead &&
                                     (frame->savedPC == -1 || !(st->code->flags & CODE_FLAG_CONSTRUCTOR)) &&
                                     sp + 16 == reinterpret_cast<uint8_t*>(st->cells),
                                 1)) {
                // The commonest return, in line: a variable back to the calling script of a frame
                // without try records. The frame goes and the value takes the place of the
                // arguments; the caller's code was running at the call, so it is prepared. The
                // value stays where it is (below the frame, which nothing here writes) until
                // the end.
                VMBuffer* buf = caller->code;
                RValue* args = reinterpret_cast<RValue*>(frame + 1);
                const int argc = st->argCount;
                uint8_t* const end = st->stackEnd;
                TWObjectBase* self = frame->savedSelf;
                st->self = self;
                st->other = frame->savedOther;
                st->code = caller;
                st->buffer = buf;
                // A frame with a caller always has one below it (the base frame at least).
                VMFrameRecord* outer = reinterpret_cast<VMFrameRecord*>(end - frame->prevFrameFromEnd);
                st->frame = outer;
                // Most calls never make their locals: the object is looked at first.
                if (st->locals && !st->localsShared) VM_FreeLocals(st->locals);
                st->locals = frame->savedLocals;
                st->localsShared = frame->savedLocalsShared;
                st->cells = reinterpret_cast<RValue**>(outer) - buf->localCellCount;
                const int32_t savedIndex = frame->savedIndex;
                // Mostly numbers: one look at every kind, and a release only when one is not.
                uint32_t kinds = 0;
                if (argc == 1) kinds = args[0].kind ^ VALUE_REAL;
                else for (int i = 0; i < argc; ++i) kinds |= args[i].kind ^ VALUE_REAL;
                if (__builtin_expect(kinds != 0, 0)) ReleaseValues(args, argc);
                // Running code always has an argument array (the base frame's at least), so a
                // frame a call pushed always records one.
                RValue* callerArgs = reinterpret_cast<RValue*>(end - frame->argsFromEnd);
                const int32_t callerArgc = frame->savedArgCount;
                st->args = callerArgs;
                st->argCount = callerArgc;
                g_Args = callerArgs;
                g_ArgCount = callerArgc;
                ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
                if (__builtin_expect(g_ProfilerCapturing, 0)) Profiler_EndScope();
                --st->depth;
                uint8_t* const result = reinterpret_cast<uint8_t*>(args + argc) - 16;
                VM_MoveValue(result, sp);
                sp = result;
                bytes = buf->data;
                ops = buf->vmOps;
                ip = ops + savedIndex;
                spFloor = st->stack + buf->maxPush + VM_STACK_GROW_MARGIN;
                VM_NEXT();
            }
        }
        // A variable returned to a calling script: the frame goes, the value takes the place
        // of the arguments.
        RValue value;
        VM_MoveValue(&value, sp);
        VM_SAVE();
        if (sp + 16 < reinterpret_cast<uint8_t*>(st->cells)) VM_ReleaseLeftovers(st, sp + 16);
        sp = VM_PopFrameInline(sp + 16, st) - 16;
        VM_MoveValue(sp, &value);
        VM_LOAD();
        VM_NEXT();
    }
    goto op_ret;

// The push or the addition as its own handler does it, then the return's record at once.
f_push_arg_ret: {
    const int32_t a = ip[-1].aux;
    sp -= 16;
    if (a < st->argCount) PushCopy(VM_Var(sp), &st->args[a]);
    else RValue_SetUndefined(VM_Var(sp));
    ++ip;
    goto h_ret_v;
}
f_add_vv_ret:
    if (RealPair<true>(sp, '+')) {
        ++ip;
        goto h_ret_v;
    }
    goto op_add;

h_b:
    VM_COUNT_BRANCH();
    VM_BRANCH_RESOLVED();
    VM_NEXT();
h_bt:
    VM_COUNT_BRANCH();
    sp += VM_ENTRY;
    if (VM_Read<int32_t>(sp - VM_ENTRY) != 0) VM_BRANCH_RESOLVED();
    VM_NEXT();
h_bf:
    VM_COUNT_BRANCH();
    sp += VM_ENTRY;
    if (VM_Read<int32_t>(sp - VM_ENTRY) == 0) VM_BRANCH_RESOLVED();
    VM_NEXT();

// ---- fused runs (plain loop only) ---------------------------------------------------------
// push x; push int; set.i.v; bt/bf with a source kind (arg: true) and a comparison kind
// known here; then the resolved `b` that jumps to such a run: the jump as h_b does it, and
// the run at once.
#define VM_FUSED_CMP(name, Arg, Kind)                                                       \
    f_cmp_##name: {                                                                          \
        const VMOp* o = ip - 1;                                                              \
        const RValue* x = RunSourceOf<Arg>(o[0], st);                                        \
        if (x && x->kind == VALUE_REAL) {                                                    \
            const double d = x->val - RunIntConst(o[1], bytes);                              \
            if (__builtin_expect(std::fabs(d) <= std::numeric_limits<double>::max(), 1)) {   \
                const bool b = CompareKind(Kind, d);                                         \
                ip += 3;                                                                     \
                VM_COUNT_BRANCH();                                                           \
                if (b) VM_BRANCH_RESOLVED();                                                 \
                VM_NEXT();                                                                   \
            }                                                                                \
        }                                                                                    \
        goto* labels[o->unused[0]];                                                          \
    }                                                                                        \
    f_b_cmp_##name:                                                                          \
        VM_COUNT_BRANCH();                                                                   \
        VM_BRANCH_RESOLVED();                                                                \
        ++ip;                                                                                \
        goto f_cmp_##name;
    VM_FUSED_CMP(arg_1, true, 1)
    VM_FUSED_CMP(arg_2, true, 2)
    VM_FUSED_CMP(arg_3, true, 3)
    VM_FUSED_CMP(arg_4, true, 4)
    VM_FUSED_CMP(arg_5, true, 5)
    VM_FUSED_CMP(arg_6, true, 6)
    VM_FUSED_CMP(cell_1, false, 1)
    VM_FUSED_CMP(cell_2, false, 2)
    VM_FUSED_CMP(cell_3, false, 3)
    VM_FUSED_CMP(cell_4, false, 4)
    VM_FUSED_CMP(cell_5, false, 5)
    VM_FUSED_CMP(cell_6, false, 6)
#undef VM_FUSED_CMP

// push x; push int; add.i.v (Sub: sub.i.v) by source kind; with Call, the direct script
// call after it follows without a dispatch.
#define VM_FUSED_ARITH_INT(label, Arg, Sub, Call)                                           \
    label: {                                                                                 \
        const VMOp* o = ip - 1;                                                              \
        const RValue* x = RunSourceOf<Arg>(o[0], st);                                        \
        if (x && x->kind == VALUE_REAL) {                                                    \
            const double c = RunIntConst(o[1], bytes);                                       \
            sp -= 16;                                                                        \
            RValue* out = VM_Var(sp);                                                        \
            out->val = Sub ? x->val - c : x->val + c;                                        \
            out->flags = 0;                                                                  \
            out->kind = VALUE_REAL;                                                          \
            if constexpr (Call) {                                                            \
                ip += 3;                                                                     \
                goto op_callscript;                                                          \
            }                                                                                \
            ip += 2;                                                                         \
            VM_NEXT();                                                                       \
        }                                                                                    \
        goto* labels[o->unused[0]];                                                          \
    }
    VM_FUSED_ARITH_INT(f_add_int_arg, true, false, false)
    VM_FUSED_ARITH_INT(f_add_int_cell, false, false, false)
    VM_FUSED_ARITH_INT(f_sub_int_arg, true, true, false)
    VM_FUSED_ARITH_INT(f_sub_int_cell, false, true, false)
    VM_FUSED_ARITH_INT(f_add_int_arg_call, true, false, true)
    VM_FUSED_ARITH_INT(f_add_int_cell_call, false, false, true)
    VM_FUSED_ARITH_INT(f_sub_int_arg_call, true, true, true)
    VM_FUSED_ARITH_INT(f_sub_int_cell_call, false, true, true)
#undef VM_FUSED_ARITH_INT

// push x; push int; add/sub.i.v; pop into a local, by source kind.
#define VM_FUSED_ARITH_INT_STORE(name, Arg)                                                 \
    f_arith_int_store_##name: {                                                              \
        const VMOp* o = ip - 1;                                                              \
        const RValue* x = RunSourceOf<Arg>(o[0], st);                                        \
        if (x && x->kind == VALUE_REAL) {                                                    \
            RValue* cell = LocalCell(st, o[3].aux, true);                                    \
            if (cell && !(RValue_Kind(cell) == VALUE_OBJECT && RValue_IsProperty(cell))) {   \
                const double c = RunIntConst(o[1], bytes);                                   \
                const double v = o[2].handler == VM_H_ADD_IV ? x->val + c : x->val - c;      \
                if (__builtin_expect(cell->kind != VALUE_REAL, 0)) RValue_Free(cell);        \
                cell->val = v;                                                               \
                cell->flags = 0;                                                             \
                cell->kind = VALUE_REAL;                                                     \
                ip += 3;                                                                     \
                VM_NEXT();                                                                   \
            }                                                                                \
        }                                                                                    \
        goto* labels[o->unused[0]];                                                          \
    }
    VM_FUSED_ARITH_INT_STORE(arg, true)
    VM_FUSED_ARITH_INT_STORE(cell, false)
#undef VM_FUSED_ARITH_INT_STORE

f_arith_vv_store: {
    const VMOp* o = ip - 1;
    const RValue* x = RunFirstSource(o[0], st);
    const RValue* y = x && x->kind == VALUE_REAL ? RunSource(o[1], st) : nullptr;
    if (y && y->kind == VALUE_REAL) {
        RValue* cell = LocalCell(st, o[3].aux, true);
        if (cell && !(RValue_Kind(cell) == VALUE_OBJECT && RValue_IsProperty(cell))) {
            const uint8_t h = o[2].handler;
            const double v = h == VM_H_ADD_VV ? x->val + y->val : h == VM_H_SUB_VV ? x->val - y->val : x->val * y->val;
            if (__builtin_expect(cell->kind != VALUE_REAL, 0)) RValue_Free(cell);
            cell->val = v;
            cell->flags = 0;
            cell->kind = VALUE_REAL;
            ip += 3;
            VM_NEXT();
        }
    }
    goto* labels[o->unused[0]];
}

f_field_arith_int: {
    const VMOp* o = ip - 1;
    const RValue* cell = PlainStructField(VM_Var(sp), FieldIdOf(o[0], bytes), false, FieldCacheOf(st, o[0]));
    if (cell && cell->kind == VALUE_REAL) {
        // The struct value (which owns nothing) is replaced by the result.
        const double c = RunIntConst(o[1], bytes);
        RValue* out = VM_Var(sp);
        out->val = o[2].handler == VM_H_ADD_IV ? cell->val + c : cell->val - c;
        out->flags = 0;
        out->kind = VALUE_REAL;
        ip += 2;
        VM_NEXT();
    }
    goto* labels[o->unused[0]];
}

f_local_field_arith_int: {
    // A field of the struct a local or argument holds, read without pushing the struct.
    const VMOp* o = ip - 1;
    if (const RValue* x = RunFirstSource(o[0], st)) {
        const RValue* cell = PlainStructField(x, FieldIdOf(o[1], bytes), false, FieldCacheOf(st, o[1]));
        if (cell && cell->kind == VALUE_REAL) {
            const double c = RunIntConst(o[2], bytes);
            sp -= 16;
            RValue* out = VM_Var(sp);
            out->val = o[3].handler == VM_H_ADD_IV ? cell->val + c : cell->val - c;
            out->flags = 0;
            out->kind = VALUE_REAL;
            ip += 3;
            VM_NEXT();
        }
    }
    goto* labels[o->unused[0]];
}
f_local_pop_field: {
    // A plain number on top stored into a field of the struct a local or argument holds.
    const VMOp* o = ip - 1;
    RValue* value = VM_Var(sp);
    if (IsPlainKind(RValue_Kind(value))) {
        if (const RValue* x = RunFirstSource(o[0], st)) {
            if (RValue* cell = PlainStructField(x, FieldIdOf(o[1], bytes), true, FieldCacheOf(st, o[1]))) {
                RValue_Free(cell);
                VM_MoveValue(cell, value);
                sp += 16;
                ip += 1;
                VM_NEXT();
            }
        }
    }
    goto* labels[o->unused[0]];
}

// ---- the general labels (both loops) ----------------------------------------------------
op_push:
    switch ((word >> 16) & 0xF) {
    case 5: {
        const int32_t a = ip[-1].aux;
        if (a != VM_AUX_NONE) {
            if (static_cast<int16_t>(word) == -15) {
                if (a >= 0) {
                    sp -= 16;
                    if (a < st->argCount) PushCopy(VM_Var(sp), &st->args[a]);
                    else RValue_SetUndefined(VM_Var(sp));
                    VM_NEXT();
                }
            } else if (RValue* cell = LocalCell(st, a, false)) {
                if (RValue_Kind(cell) != VALUE_UNSET) {
                    sp -= 16;
                    PushCopy(VM_Var(sp), cell);
                    VM_NEXT();
                }
            }
        }
        break;
    }
    case 2:
        if (!(word & 0x40000000u)) break;
        sp -= VM_ENTRY;
        VM_Write<int32_t>(sp, VM_Read<int32_t>(VM_OPERAND()));
        VM_NEXT();
    default:
        break;
    }
    VM_HANDLE(DoPush)
op_pushl:
    if (RValue* cell = LocalCell(st, ip[-1].aux, false)) {
        if (RValue_Kind(cell) != VALUE_UNSET) {
            sp -= 16;
            PushCopy(VM_Var(sp), cell);
            VM_NEXT();
        }
    }
    VM_HANDLE(DoPushLocal)
op_pushg: VM_HANDLE(DoPushGlobal)
op_pushb: VM_HANDLE(DoPushBuiltin)
op_pushi:
    sp -= VM_ENTRY;
    VM_Write<int32_t>(sp, static_cast<int16_t>(word & 0xFFFF));
    VM_NEXT();
op_pop: VM_HANDLE(DoPop)
op_dup: VM_HANDLE(DoDup)
op_conv: VM_HANDLE(DoConv)
op_mul:
    if (VarRealArith<'*'>(word, sp)) VM_NEXT();
    VM_HANDLE(DoMul)
op_div: VM_HANDLE(DoDiv)
op_rem: VM_HANDLE(DoRem)
op_mod: VM_HANDLE(DoMod)
op_add:
    if ((word & 0x00FF0F00u) == 0x00220000u) {  // int32 + int32
        VM_Write<int32_t>(sp + VM_ENTRY, static_cast<int32_t>(static_cast<uint32_t>(VM_Read<int32_t>(sp + VM_ENTRY)) +
                                                              static_cast<uint32_t>(VM_Read<int32_t>(sp))));
        sp += VM_ENTRY;
        VM_NEXT();
    }
    if ((word & 0x00FF0F00u) == 0x00000000u) {  // double + double
        VM_Write<double>(sp + 8, VM_Read<double>(sp + 8) + VM_Read<double>(sp));
        sp += 8;
        VM_NEXT();
    }
    if (VarRealArith<'+'>(word, sp)) VM_NEXT();
    VM_HANDLE(DoAdd)
op_sub:
    if ((word & 0x00FF0F00u) == 0x00220000u) {
        VM_Write<int32_t>(sp + VM_ENTRY, static_cast<int32_t>(static_cast<uint32_t>(VM_Read<int32_t>(sp + VM_ENTRY)) -
                                                              static_cast<uint32_t>(VM_Read<int32_t>(sp))));
        sp += VM_ENTRY;
        VM_NEXT();
    }
    if ((word & 0x00FF0F00u) == 0x00000000u) {
        VM_Write<double>(sp + 8, VM_Read<double>(sp + 8) - VM_Read<double>(sp));
        sp += 8;
        VM_NEXT();
    }
    if (VarRealArith<'-'>(word, sp)) VM_NEXT();
    VM_HANDLE(DoSub)
op_and: VM_HANDLE(DoAnd)
op_or: VM_HANDLE(DoOr)
op_xor: VM_HANDLE(DoXor)
op_neg: VM_HANDLE(DoNeg)
op_not: VM_HANDLE(DoNot)
op_shl: VM_HANDLE(DoShl)
op_shr: VM_HANDLE(DoShr)
op_set:
    if ((word & 0x00FF0000u) == 0x00220000u) {  // exact int32 comparisons
        const int32_t r = VM_Read<int32_t>(sp), l = VM_Read<int32_t>(sp + VM_ENTRY);
        int32_t b;
        switch ((word >> 8) & 0xF) {
        case 1: b = l < r; break;
        case 2: b = l <= r; break;
        case 3: b = l == r; break;
        case 4: b = l != r; break;
        case 5: b = l >= r; break;
        case 6: b = l > r; break;
        default: goto set_general;
        }
        sp += VM_ENTRY;
        VM_Write<int32_t>(sp, b);
        VM_NEXT();
    }
    if (VarRealCompare(word, sp)) VM_NEXT();
set_general:
    VM_HANDLE(DoSet)
op_b:
    VM_COUNT_BRANCH();
    VM_BRANCH();
    VM_NEXT();
op_bt:
    VM_COUNT_BRANCH();
    sp += VM_ENTRY;
    if (VM_Read<int32_t>(sp - VM_ENTRY) != 0) VM_BRANCH();
    VM_NEXT();
op_bf:
    VM_COUNT_BRANCH();
    sp += VM_ENTRY;
    if (VM_Read<int32_t>(sp - VM_ENTRY) == 0) VM_BRANCH();
    VM_NEXT();
op_call: VM_HANDLE(DoCall)
op_pushenv: VM_HANDLE(DoPushEnv)
op_popenv:
    VM_CALL(DoPopEnv(word, sp, VM_OPERAND(), st))
    if (st->pc <= st->executing) {
        // Back to the top of the block: the state is current, nothing to save.
        sp = VM_EnsureStack(st, sp, st->buffer->maxPush);
        if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;
        VM_LOAD();
    }
    VM_NEXT();
op_ret: VM_HANDLE(DoRet)
op_exit: VM_HANDLE(DoExit)
op_popz: VM_HANDLE(DoPopNull)
op_poplocal:
    if (RValue* cell = LocalCell(st, ip[-1].aux, true)) {
        // A plain store of a variable into a local: the value moves into the cell.
        const uint32_t k = RValue_Kind(cell);
        if (!(k == VALUE_OBJECT && RValue_IsProperty(cell))) {
            RValue* value = VM_Var(sp);
            if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) RefDynamicArrayOfRValue::StampOwner(value->pArray);
            RValue_Free(cell);
            VM_MoveValue(cell, value);
            sp += 16;
            VM_NEXT();
        }
    }
    VM_HANDLE(DoPopLocal)
op_convintvar:
    {
        const int32_t v = VM_Read<int32_t>(sp);
        sp -= 16 - VM_ENTRY;
        RValue_SetReal(VM_Var(sp), v);
    }
    VM_NEXT();
op_callbuiltin: VM_HANDLE(DoCallBuiltin)
op_callscript:
    if constexpr (!Debug) {
        // A direct call through its site; the general path below does every other case.
        VMCallSite* site = st->buffer->callSites + ip[-1].aux;
        CCode* code = site->code;
        const int argc = static_cast<int>(word & 0xFFFF);
        if (__builtin_expect(site->generation != g_ScriptTableGeneration, 0))
            code = FillCallSite(site, VM_Read<int32_t>(VM_OPERAND()) - CODE_FUNCTION_SCRIPT_BASE, argc);
        // A site without a callee (or filled while tracing) fails the stack test: its need
        // is beyond any block.
        if (__builtin_expect(sp - st->stack >= site->need, 1)) {
            VMBuffer* buf = code->code;
            uint8_t* const end = st->stackEnd;
            RValue* args = VM_Var(sp);
            VMFrameRecord* frame = reinterpret_cast<VMFrameRecord*>(sp) - 1;
            VM_FillNestedFrameRecord(frame, st, static_cast<int32_t>(ip - ops), end);
            st->code = code;
            st->buffer = buf;
            st->frame = frame;
            RValue** cells = reinterpret_cast<RValue**>(frame) - buf->localCellCount;
            for (int i = 0; i < buf->localCellCount; ++i) cells[i] = nullptr;
            st->cells = cells;
            st->args = args;
            st->argCount = argc;
            g_ArgCount = argc;
            g_Args = args;
            ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(st->self));
            st->locals = nullptr;  // made on first use
            st->localsShared = site->localsShared;
            ++st->depth;
            if (__builtin_expect(g_ProfilerCapturing, 0)) Profiler_BeginScope(kProfileCode, code->index);
            sp = reinterpret_cast<uint8_t*>(cells);
            bytes = buf->data;
            ops = buf->vmOps;
            ip = ops + site->entry;
            spFloor = st->stack + buf->maxPush + VM_STACK_GROW_MARGIN;
            VM_NEXT();
        }
    }
    VM_CALL(VM_CallScriptInline(Script_Get(VM_Read<int32_t>(VM_OPERAND()) - CODE_FUNCTION_SCRIPT_BASE), static_cast<int>(word & 0xFFFF),
                           sp, st, nullptr))
    VM_NEXT();
op_none:
    // The end of the code, or an instruction cut short by it: nothing more runs here.
    st->pc = VM_LENGTH();
    st->nextIndex = static_cast<int32_t>(ip - ops);
    st->executing = VM_EXECUTING();
    goto end_of_code;

attention:
    if (st->aborted) return sp;
    if (g_VMUnwinding) {
        if (g_pUnwindTarget != st) return sp;
        sp = VM_ResumeAfterUnwind(st);
    }
    VM_LOAD();
    VM_NEXT();

end_of_code:
    // The state is current here.
    if (st->depth > 0) {
        if (st->executing >= st->buffer->size && sp < reinterpret_cast<uint8_t*>(st->cells)) VM_ReleaseLeftovers(st, sp);
        sp = VM_PopFrame(sp, st) - 16;
        RValue_SetReal(VM_Var(sp), 0.0);
        VM_LOAD();
        VM_NEXT();
    }
    return sp;
#undef word
#undef VM_NEXT
#undef VM_HANDLE
#undef VM_CALL
#undef VM_LOAD
#undef VM_SAVE
#undef VM_BRANCH
#undef VM_BRANCH_RESOLVED
#undef VM_COUNT_BRANCH
#undef VM_OPERAND_BYTES
#undef VM_EXECUTING
#undef VM_OPERAND
#undef VM_LENGTH
#undef VM_MAP
}

}  // namespace

// ---- running a state -----------------------------------------------------------------------------
uint8_t* VM_RunState(VMExecState* st, uint8_t* sp, bool debug) {
    for (;;) {
        try {
            sp = debug ? RunLoop<true>(st, sp) : RunLoop<false>(st, sp);
            if (st->aborted) {
                // Reports are suppressed: leave every frame this state pushed, soundly.
                VM_ReleaseTemporaries(st);
                while (st->depth > 0) sp = VM_PopFrame(sp, st);
                sp = reinterpret_cast<uint8_t*>(st->cells);
            }
            return sp;
        } catch (const TWPWLException& e) {
            uint8_t* resumeSp = nullptr;
            if (VM_CatchNative(st, e, &resumeSp)) {
                sp = resumeSp;
                continue;
            }
            if (g_VMUnwinding) return reinterpret_cast<uint8_t*>(st->cells);
            throw;
        }
    }
}
