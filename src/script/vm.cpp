#include "script/vm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

#include "core/switches.h"
#include "core/console.h"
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
#include "script/vm_unwind.h"

VMExecState* g_pCurrentExec = nullptr;
int g_ArgCount = 0;
RValue* g_Args = nullptr;
bool g_VMDebugMode = false;
double g_MathEpsilon = 0.00001;
uint32_t g_BranchCount = 0;
void (*g_pProcessMessages)() = nullptr;

namespace {

// ---- the stack block pool ---------------------------------------------------------------
struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* g_FreeBlocks = nullptr;

uint8_t* StackBlock_Take(int size, bool* fromPool) {
    if (size == VM_STACK_BLOCK_SIZE && g_FreeBlocks) {
        FreeBlock* b = g_FreeBlocks;
        g_FreeBlocks = b->next;
        *fromPool = true;
        return reinterpret_cast<uint8_t*>(b);
    }
    *fromPool = size == VM_STACK_BLOCK_SIZE;
    return static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
}

void StackBlock_Return(uint8_t* block, bool fromPool) {
    if (!block) return;
    if (fromPool) {
        FreeBlock* b = reinterpret_cast<FreeBlock*>(block);
        b->next = g_FreeBlocks;
        g_FreeBlocks = b;
    } else {
        MemoryManager::Free(block);
    }
}

void FreeLocalsOf(TWObjectBase* locals) {
    if (locals) Object_Free(locals, true);
}

void SwitchToCode(VMExecState* st, CCode* code) {
    VMBuffer* buf = code->code;
    st->code = code;
    st->buffer = buf;
}

// The local cells of a frame lie just below its record, one per local the code names.
RValue** CellsBelow(VMFrameRecord* frame, const VMBuffer* buf) {
    return reinterpret_cast<RValue**>(frame) - (buf ? buf->localCellCount : 0);
}

// ---- native stack guard ----------------------------------------------------------------------
// Script code that calls a built-in that runs script code again nests one VM_Execute (and
// one run loop) per level on the thread's own stack. Before that stack is gone the engine
// reports the overflow and exits, instead of crashing.
thread_local uintptr_t t_StackFloor = 0;

uintptr_t StackFloor() {
    if (t_StackFloor) return t_StackFloor;
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
        pthread_attr_destroy(&attr);
    }
    if (!base || size == 0) {
        // Unknown stack: assume the usual 8 MB below the current position.
        // Address arithmetic on the integer: no object spans the assumed stack.
        char here;
        size = 8u << 20;
        base = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&here) - size + 65536);
    }
    // Keep a quarter (at least 512 KB) for the report itself and for built-ins between
    // two entries.
    const size_t reserve = std::max<size_t>(size / 4, 512u << 10);
    t_StackFloor = reinterpret_cast<uintptr_t>(base) + std::min(reserve, size / 2);
    return t_StackFloor;
}

[[noreturn]] void NativeStackOverflow(const char* name) {
    if (!name) name = "<unknown>";
    std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
    std::fflush(stdout);
    g_DebugConsole->Output("Stack Overflow detected!!! exiting...\n");
    if (!g_CommandLine.headless) {
        Code_GetErrorDialogProvider()->ShowMessageBox("Stack overflow...", name);
    } else {
        try {
            Code_RuntimeError("Stack overflow detected - %s", name);
        } catch (const TWPWLException& e) {
            Code_ShowError(TWPWLException_Member(&e.value, "longMessage").c_str(), true);
        }
    }
    // The frames below are abandoned as they stand: nothing may unwind through them.
    std::fflush(nullptr);
    std::_Exit(1);
}

[[noreturn]] void FrameTrap() {
    std::fputs("VM frame record corrupted\n", stderr);
    std::abort();
}

}  // namespace

// ---- small services --------------------------------------------------------------------------
int64_t VM_TruncToI64(double d) {
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t VM_TruncToI32(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int VM_StackSize(int type) {
    switch (type & 15) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 15: return VM_ENTRY;
    case 5: return 16;
    default: return 0;
    }
}

uint8_t* VM_PopTyped(RValue* out, int type, uint8_t* entry) {
    switch (type & 15) {
    case 0: RValue_SetReal(out, VM_Read<double>(entry)); return entry + 8;
    case 1: RValue_SetReal(out, VM_Read<float>(entry)); return entry + VM_ENTRY;
    case 2: case 15: RValue_SetReal(out, VM_Read<int32_t>(entry)); return entry + VM_ENTRY;
    case 3: RValue_SetReal(out, static_cast<double>(VM_Read<int64_t>(entry))); return entry + 8;
    case 4:
        out->val = VM_Read<int32_t>(entry) != 0 ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
        return entry + VM_ENTRY;
    case 5: std::memcpy(out, entry, 16); return entry + 16;
    case 6: case 7:
        out->pRefString = VM_Read<RefString*>(entry);
        out->flags = 0;
        out->kind = VALUE_STRING;
        return entry + 8;
    case 9: RValue_SetUndefined(out); return entry;
    default: return entry;
    }
}

VMFrameRecord* VM_CheckFrame(VMFrameRecord* frame) {
    if (frame && frame->marker != VM_FRAME_MARKER) FrameTrap();
    return frame;
}

void VM_JumpTo(VMExecState* st, int32_t offset) {
    st->pc = offset;
    if (offset >= 0 && offset < st->buffer->size) st->nextIndex = st->buffer->offsetToIndex[offset / 4];
}

// ---- stack space -------------------------------------------------------------------------------
uint8_t* VM_EnsureStack(VMExecState* st, uint8_t* sp, int bytes) {
    if (sp - st->stack >= bytes + VM_STACK_GROW_MARGIN) return sp;
    const int64_t want = static_cast<int64_t>(st->stackSize) + VM_STACK_GROW_STEP +
                         ((bytes + VM_STACK_GROW_MARGIN + VM_STACK_GROW_STEP - 1) / VM_STACK_GROW_STEP) * VM_STACK_GROW_STEP;
    if (want > 0x7FFF0000) {
        VM_Error(st, "Stack overflow detected - %s", VMExec_Name(st) ? VMExec_Name(st) : "<unknown>");
        return sp;
    }
    const int newSize = static_cast<int>(want);
    uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(newSize, __FILE__, __LINE__, true));
    if (!block) {
        VM_Error(st, "Stack overflow detected - %s", VMExec_Name(st) ? VMExec_Name(st) : "<unknown>");
        return sp;
    }
    uint8_t* old = st->stack;
    const int oldSize = st->stackSize;
    std::memcpy(block + (newSize - oldSize), old, oldSize);
    const ptrdiff_t delta = (block + newSize) - (old + oldSize);
    auto inside = [&](const void* p) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return b >= old && b < old + oldSize;
    };
    if (inside(st->frame)) st->frame = reinterpret_cast<VMFrameRecord*>(reinterpret_cast<uint8_t*>(st->frame) + delta);
    if (inside(st->args)) st->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(st->args) + delta);
    if (inside(st->cells)) st->cells = reinterpret_cast<RValue**>(reinterpret_cast<uint8_t*>(st->cells) + delta);
    if (inside(g_Args)) g_Args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(g_Args) + delta);
    StackBlock_Return(old, st->fromPool);
    st->fromPool = false;
    st->stack = block;
    st->stackSize = newSize;
    return sp + delta;
}

// ---- frames -----------------------------------------------------------------------------------
namespace {

// Arguments left behind by a call that ends in an error; they read as undefined afterwards
// (the stack block may still be scanned). A call that fails owns its arguments: whoever
// catches the error resumes below them.
void ReleaseArguments(RValue* args, int argc) {
    for (int i = 0; i < argc; ++i) {
        RValue_Free(&args[i]);
        RValue_SetUndefined(&args[i]);
    }
}

// The bodies of a script call and of leaving a frame, inlined into the run loop's calls and
// returns.
// What a call saves of the caller; `end` is the stack block's end, which offsets are measured
// from. A plain call saves no prototype (the roots read that field in every frame).
__attribute__((always_inline)) inline void FillFrameRecord(VMFrameRecord* frame, const VMExecState* st, int32_t pc,
                                                           int32_t index, const uint8_t* end) {
    frame->marker = VM_FRAME_MARKER;
    frame->savedPC = pc;
    frame->savedIndex = index;
    frame->savedScratch = st->scratch;
    frame->savedArgCount = st->argCount;
    frame->prevFrameFromEnd = st->frame ? static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->frame)) : -1;
    frame->savedLocalsShared = st->localsShared;
    frame->argsFromEnd = st->args ? static_cast<int32_t>(end - reinterpret_cast<const uint8_t*>(st->args)) : -1;
    frame->savedSelf = st->self;
    frame->savedOther = st->other;
    frame->savedCode = st->code;
    frame->tryHead = nullptr;
    frame->savedLocals = st->locals;
    frame->savedPrototype = nullptr;
}

__attribute__((always_inline)) inline uint8_t* CallScriptImpl(CScript* script, int argc, uint8_t* sp, VMExecState* st,
                                                               TWObjectBase* locals) {
    if (!script) {
        ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "call to non-existent script\n");
        return sp;
    }
    CCode* code = script->code;
    if (!code || !code->code || code->code->size <= 0) {
        RValue* args = VM_Var(sp);
        for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
        sp += argc * 16;
        sp -= 16;
        RValue_SetUndefined(VM_Var(sp));
        return sp;
    }
    if (g_CommandLine.trace) g_ErrorConsole->Output("script call = %s\n", script->name ? script->name : "");
    VMBuffer* buf = code->code;
    if (__builtin_expect(!buf->handlers || buf->maxPush < 0, 0) && !VM_PrepareBuffer(buf)) {
        ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "call to non-existent script\n");
        return sp;
    }
    const int declared = code->args;
    const int missing = declared > argc ? declared - argc : 0;
    const int need = missing * 16 + static_cast<int>(sizeof(VMFrameRecord)) + buf->localCellCount * 8 + buf->maxPush;
    if (__builtin_expect(sp - st->stack < need + VM_STACK_GROW_MARGIN, 0)) {
        sp = VM_EnsureStack(st, sp, need);
        if (st->pc >= st->buffer->size && g_CodeErrorPending && g_CodeErrorsSuppressed) return sp;
    }
    if (missing > 0) {
        std::memmove(sp - missing * 16, sp, static_cast<size_t>(argc) * 16);
        sp -= missing * 16;
        for (int i = argc; i < declared; ++i) RValue_SetUndefined(VM_Var(sp) + i);
        argc = declared;
    }
    RValue* args = VM_Var(sp);
    VMFrameRecord* frame = reinterpret_cast<VMFrameRecord*>(sp) - 1;
    FillFrameRecord(frame, st, st->pc, st->nextIndex, st->stack + st->stackSize);

    SwitchToCode(st, code);
    st->scratch = 0;
    st->frame = frame;
    st->cells = reinterpret_cast<RValue**>(frame) - buf->localCellCount;
    for (int i = 0; i < buf->localCellCount; ++i) st->cells[i] = nullptr;
    st->args = args;
    st->argCount = argc;
    const int32_t flags = code->flags;
    if (__builtin_expect((flags & CODE_FLAG_CONSTRUCTOR) != 0, 0) && st->self) {
        frame->savedPrototype = st->self->prototype;
        st->self->prototype = CCode_GetStaticStruct(code);
    }
    st->pc = code->offset;
    // Most units start their buffer, whose first instruction is record 0.
    st->nextIndex = code->offset == 0                                ? 0
                    : (code->offset > 0 && code->offset < buf->size) ? buf->offsetToIndex[code->offset / 4]
                                                                     : 0;
    g_ArgCount = argc;
    g_Args = args;
    ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(st->self));
    if (flags & CODE_FLAG_NO_LOCALS) {
        st->locals = nullptr;
        st->localsShared = 1;
    } else if (locals) {
        st->locals = locals;
        st->localsShared = 1;
    } else {
        // Made on first use: most calls never touch a local.
        st->locals = nullptr;
        st->localsShared = 0;
    }
    ++st->depth;
    return reinterpret_cast<uint8_t*>(st->cells);
}

__attribute__((always_inline)) inline uint8_t* PopFrameImpl(uint8_t* sp, VMExecState* st) {
    VMFrameRecord* frame = VM_CheckFrame(st->frame);
    --st->depth;
    if (!frame->savedCode) return reinterpret_cast<uint8_t*>(frame + 1);
    if ((st->code->flags & CODE_FLAG_CONSTRUCTOR) && st->self) st->self->prototype = frame->savedPrototype;
    RValue* args = reinterpret_cast<RValue*>(frame + 1);
    const int argc = st->argCount;
    st->self = frame->savedSelf;
    st->other = frame->savedOther;
    st->code = frame->savedCode;
    st->buffer = st->code->code;
    st->scratch = frame->savedScratch;
    st->frame = VM_FrameFromEnd(st, frame->prevFrameFromEnd);
    if (!st->localsShared) FreeLocalsOf(st->locals);
    st->locals = frame->savedLocals;
    st->localsShared = frame->savedLocalsShared;
    // The caller's buffer ran until the call; it is normally still decoded.
    if (__builtin_expect(!st->buffer->handlers || st->buffer->maxPush < 0, 0)) VM_PrepareBuffer(st->buffer);
    if (st->frame) st->cells = reinterpret_cast<RValue**>(st->frame) - st->buffer->localCellCount;
    // The call saved the index that goes with its program counter: no map lookup here.
    st->pc = frame->savedPC;
    st->nextIndex = frame->savedIndex;
    for (VMTryRecord* t = frame->tryHead; t;) {
        VMTryRecord* prev = t->prev;
        MemoryManager::Free(t);
        t = prev;
    }
    frame->tryHead = nullptr;
    // The argument entries lie above the caller's stack from here on: nothing reads them.
    for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
    st->args = frame->argsFromEnd < 0 ? nullptr : reinterpret_cast<RValue*>(st->stack + st->stackSize - frame->argsFromEnd);
    st->argCount = frame->savedArgCount;
    g_Args = st->args;
    g_ArgCount = st->argCount;
    ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(st->self));
    return reinterpret_cast<uint8_t*>(args + argc);
}

}  // namespace

uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMExecState* st, TWObjectBase* locals) {
    return CallScriptImpl(script, argc, sp, st, locals);
}

uint8_t* VM_PopFrame(uint8_t* sp, VMExecState* st) { return PopFrameImpl(sp, st); }

// ---- calls --------------------------------------------------------------------------------------

uint8_t* VM_CallBuiltinOnStack(int index, int argc, uint8_t* sp, VMExecState* st) {
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    if (index >= 0 && index < Code_Function_Count()) Code_Function_GetInfo(index, &entry, &callback, &declared);
    if (!entry || !callback) {
        ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "attempting to call invalid function with script index %d", index);
        return sp;
    }
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
    const int64_t savedOwner = ArrayOwner;
    RValue* args = VM_Var(sp);
    {
        BuiltinCallScope scope(entry->name.c_str(), argc);
        GCContainerScope container(nullptr);
        try {
            callback(result, reinterpret_cast<CInstance*>(st->self), reinterpret_cast<CInstance*>(st->other), argc, args);
        } catch (...) {
            // The arguments are this call's own: whoever catches resumes below them.
            g_pCurrentExec = st;
            ArrayOwner = savedOwner;
            Code_ResetStringScratch();
            RValue_Free(&result);
            ReleaseArguments(args, argc);
            throw;
        }
    }
    g_pCurrentExec = st;
    Code_ResetStringScratch();
    if (g_VMUnwinding) {
        RValue_Free(&result);
        ReleaseArguments(args, argc);
        ArrayOwner = savedOwner;
        return sp;
    }
    for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
    sp += argc * 16 - 16;
    std::memcpy(sp, &result, 16);
    ArrayOwner = savedOwner;
    return sp;
}

uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    return VM_CallBuiltinOnStack(VM_Read<int32_t>(operand), static_cast<int>(word & 0xFFFF), sp, st);
}

uint8_t* DoCallScriptDirect(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    return VM_CallScript(Script_Get(VM_Read<int32_t>(operand) - CODE_FUNCTION_SCRIPT_BASE), static_cast<int>(word & 0xFFFF),
                         sp, st, nullptr);
}

namespace {

// A method or function value called from "callv": self comes from the entry below it.
uint8_t* CallValue(uint32_t word, uint8_t* sp, VMExecState* st) {
    int argc = static_cast<int>(word & 0xFFFF);
    RValue callee;
    std::memcpy(&callee, sp, 16);
    RValue selfValue;
    std::memcpy(&selfValue, sp + 16, 16);
    sp += 32;
    TWObjectBase* self = nullptr;
    const uint32_t selfKind = RValue_Kind(&selfValue);
    if (selfKind == VALUE_OBJECT || selfKind == VALUE_PTR) {
        self = static_cast<TWObjectBase*>(selfValue.ptr);
    } else if (selfKind == VALUE_REAL || selfKind == VALUE_INT32 || selfKind == VALUE_INT64 || selfKind == VALUE_BOOL) {
        self = st->self;  // instance ids name no object until instances exist
    } else {
        self = st->self;
    }
    RValue_Free(&selfValue);
    const uint32_t kind = RValue_Kind(&callee);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int64_t index = RValue_ToInt64(&callee);
        if (index >= 0 && index < Code_Function_Count()) {
            TWObjectBase* savedSelf = st->self;
            st->self = self;
            try {
                sp = VM_CallBuiltinOnStack(static_cast<int>(index), argc, sp, st);
            } catch (...) {
                st->self = savedSelf;
                throw;
            }
            st->self = savedSelf;
            return sp;
        }
        if (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE &&
            Script_Exists(static_cast<int>(index))) {
            TWObjectBase* savedSelf = st->self;
            st->self = self;
            uint8_t* nsp = VM_CallScript(Script_Get(static_cast<int>(index - CODE_FUNCTION_SCRIPT_BASE)), argc, sp, st, nullptr);
            if (st->frame && reinterpret_cast<uint8_t*>(st->frame) == nsp) st->frame->savedSelf = savedSelf;
            else st->self = savedSelf;
            return nsp;
        }
        ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "attempting to call invalid function with script index %d", static_cast<int>(index));
        return sp;
    }
    if (kind == VALUE_OBJECT && callee.pObj && callee.pObj->objectKind == OBJECT_KIND_SCRIPTREF) {
        CScriptRef* method = static_cast<CScriptRef*>(callee.pObj);
        if (RValue_Kind(&method->boundSelf) == VALUE_OBJECT && method->boundSelf.pObj) self = method->boundSelf.pObj;
        if (method->nativeCallback) {
            RValue result;
            RValue_SetUndefined(&result);
            RValue* args = VM_Var(sp);
            TWObjectBase* savedSelf = st->self;
            {
                BuiltinCallScope scope(method->name ? method->name : "method", argc);
                GCContainerScope container(nullptr);
                try {
                    method->nativeCallback(result, reinterpret_cast<CInstance*>(self),
                                           reinterpret_cast<CInstance*>(st->other), argc, args);
                } catch (...) {
                    g_pCurrentExec = st;
                    st->self = savedSelf;
                    RValue_Free(&result);
                    ReleaseArguments(args, argc);
                    throw;
                }
            }
            g_pCurrentExec = st;
            Code_ResetStringScratch();
            if (g_VMUnwinding) {
                RValue_Free(&result);
                ReleaseArguments(args, argc);
                return sp;
            }
            for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
            sp += argc * 16 - 16;
            std::memcpy(sp, &result, 16);
            return sp;
        }
        if (method->script) {
            TWObjectBase* savedSelf = st->self;
            st->self = self;
            uint8_t* nsp = VM_CallScript(method->script, argc, sp, st, nullptr);
            if (st->frame && reinterpret_cast<uint8_t*>(st->frame) == nsp) st->frame->savedSelf = savedSelf;
            else st->self = savedSelf;
            return nsp;
        }
        ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "Invalid callv target #1");
        return sp;
    }
    RValue_Free(&callee);
    ReleaseArguments(VM_Var(sp), argc);
    VM_Error(st, "Invalid callv target");
    return sp;
}

}  // namespace

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int type = VM_Type1(word);
    if (type == 5) return CallValue(word, sp, st);
    if (type != 2) {
        ReleaseArguments(VM_Var(sp), static_cast<int>(word & 0xFFFF));
        VM_Error(st, "DoCall :: Execution Engine type error");
        return sp;
    }
    int index = VM_Read<int32_t>(operand);
    int argc = static_cast<int>(word & 0xFFFF);
    if (index >= 0 && index < CODE_FUNCTION_SCRIPT_BASE) return VM_CallBuiltinOnStack(index, argc, sp, st);
    if (index == 499999) {
        if (argc < 1) {
            VM_Error(st, "attempting to call invalid function with script index %d", index);
            return sp;
        }
        int id = RValue_ToInt32(VM_Var(sp));
        RValue_Free(VM_Var(sp));
        sp += 16;
        --argc;
        if (id >= CODE_FUNCTION_SCRIPT_BASE) id -= CODE_FUNCTION_SCRIPT_BASE;
        return VM_CallScript(Script_Get(id), argc, sp, st, nullptr);
    }
    if (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE)
        return VM_CallScript(Script_Get(index - CODE_FUNCTION_SCRIPT_BASE), argc, sp, st, nullptr);
    // Native extension packages are not part of this engine build.
    ReleaseArguments(VM_Var(sp), argc);
    VM_Error(st, "attempting to call invalid function with script index %d", index);
    return sp;
}

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    RValue value;
    const int type = VM_Type1(word);
    if (type == 15) {
        RValue_SetUndefined(&value);
    } else {
        sp = VM_PopTyped(&value, type, sp);
    }
    if (st->depth <= 0) {
        st->pc = st->buffer->size;
        sp -= 16;
        std::memcpy(sp, &value, 16);
        return sp;
    }
    if (sp < reinterpret_cast<uint8_t*>(st->cells)) VM_ReleaseLeftovers(st, sp);
    sp = VM_PopFrame(sp, st) - 16;
    std::memcpy(sp, &value, 16);
    return sp;
}

uint8_t* DoExit(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    if (st->depth <= 0) {
        st->pc = st->buffer->size;
        return sp;
    }
    if (sp < reinterpret_cast<uint8_t*>(st->cells)) VM_ReleaseLeftovers(st, sp);
    sp = VM_PopFrame(sp, st) - 16;
    RValue_SetUndefined(VM_Var(sp));
    return sp;
}

// ---- the run loops ------------------------------------------------------------------------------
namespace {

// Fills a direct call's site for the script table as it now stands. The site keeps a callee
// only for the calls the run loop makes in line: a prepared unit that is no constructor and
// starts on an instruction; every other call (and a missing script) takes the general path.
__attribute__((noinline)) CCode* FillCallSite(VMCallSite* site, int32_t scriptIndex) {
    site->generation = g_ScriptTableGeneration;
    site->code = nullptr;
    CScript* script = Script_Get(scriptIndex);
    CCode* code = script ? script->code : nullptr;
    if (!code || !code->code || code->code->size <= 0 || (code->flags & CODE_FLAG_CONSTRUCTOR) != 0) return nullptr;
    VMBuffer* buf = code->code;
    if (!VM_PrepareBuffer(buf) || code->offset < 0 || code->offset >= buf->size) return nullptr;
    const int32_t entry = code->offset == 0 ? 0 : buf->offsetToIndex[code->offset / 4];
    if (entry < 0) return nullptr;
    site->need = static_cast<int32_t>(sizeof(VMFrameRecord)) + buf->localCellCount * 8 + buf->maxPush;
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
    const double e = g_MathEpsilon;
    int32_t b;
    switch ((word >> 8) & 0xF) {
    case 1: b = d < -e; break;
    case 2: b = d <= e; break;
    case 3: b = d >= -e && d <= e; break;
    case 4: b = !(d >= -e && d <= e); break;
    case 5: b = d >= -e; break;
    case 6: b = d > e; break;
    default: return false;
    }
    VM_Write<int32_t>(out, b);
    sp = out;
    return true;
}

// A struct's own field cell for a plain read or store of the fast paths: a cell in the
// object's map or dense slots holding a value that needs no property, array or instance
// rules. Null leaves the access to the general handler.
inline RValue* PlainStructField(const RValue* target, int id, bool forStore) {
    if (RValue_Kind(target) != VALUE_OBJECT || !target->pObj) return nullptr;
    TWObjectBase* obj = target->pObj;
    if (obj->objectKind != OBJECT_KIND_STRUCT) return nullptr;
    RValue* cell;
    if (forStore) {
        // A store looks in the map first and takes a dense slot only through the general path
        // (which also asks the prototype for a property).
        if (!obj->variables) return nullptr;
        cell = obj->FindVar(id);
    } else {
        cell = obj->OwnSlot(id);
    }
    if (!cell) return nullptr;
    const uint32_t k = RValue_Kind(cell);
    if (k == VALUE_UNSET || k == VALUE_ARRAY || k == VALUE_OBJECT) return nullptr;
    return cell;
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
    const double e = g_MathEpsilon;
    int32_t b;
    switch ((word >> 8) & 0xF) {
    case 1: b = d < -e; break;
    case 2: b = d <= e; break;
    case 3: b = d >= -e && d <= e; break;
    case 4: b = !(d >= -e && d <= e); break;
    case 5: b = d >= -e; break;
    default: b = d > e; break;
    }
    VM_Write<int32_t>(out, b);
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
    return RunSourceAs(op.handler >= VM_F_CMP_BRANCH ? op.unused[0] : op.handler, op, st);
}

// The int32 an int-constant record of a fused run pushes (the decoding keeps it in aux).
inline int32_t RunIntConst(const VMOp& op, const uint8_t*) { return op.aux; }

// The typed comparisons 1-6 on a finite difference, with the maths epsilon.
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
            &&f_cmp_branch, &&f_arith_int, &&f_arith_int_store, &&f_arith_vv_store, &&f_field_arith_int,
        };
        static_assert(sizeof slots / sizeof slots[0] == VM_H_COUNT, "one label per handler");
        for (int i = 0; i < 256; ++i) labels[i] = i < VM_H_COUNT ? slots[i] : &&op_none;
        ready = true;
    }
    if (!st) return nullptr;
    uint32_t word = 0;
    const uint8_t* operand = nullptr;
    int32_t pc = 0, executing, length;
    // The next instruction record (`ops` is the running buffer's first).
    const VMOp* ip;
    const uint8_t* bytes;
    const VMOp* ops;
    const int32_t* map;
    // Below this stack position a backward branch makes room first (the stack's start plus
    // what one pass of the running code may push, plus the margin).
    const uint8_t* spFloor;

#define VM_OPERAND_BYTES(w) (((w) & 0x40000000u) ? kVMOperandSize[((w) >> 16) & 15] : 0)

#define VM_LOAD()                                                                   \
    do {                                                                            \
        const VMBuffer* buf_ = st->buffer;                                          \
        ip = buf_->vmOps + st->nextIndex;                                           \
        executing = st->executing;                                                  \
        length = buf_->size;                                                        \
        bytes = buf_->data;                                                         \
        ops = buf_->vmOps;                                                          \
        map = buf_->offsetToIndex;                                                  \
        spFloor = st->stack + buf_->maxPush + VM_STACK_GROW_MARGIN;                 \
        if constexpr (Debug) {                                                      \
            pc = st->pc;                                                            \
        } else {                                                                    \
            if (__builtin_expect(st->pc >= length, 0)) goto end_of_code;            \
        }                                                                           \
    } while (0)
#define VM_SAVE()                                                                   \
    do {                                                                            \
        if constexpr (Debug) st->pc = pc;                                           \
        else st->pc = executing + 4 + VM_OPERAND_BYTES(word);                       \
        st->nextIndex = static_cast<int32_t>(ip - ops);                             \
        st->executing = executing;                                                  \
    } while (0)

#define VM_NEXT()                                                                            \
    do {                                                                                     \
        if constexpr (Debug) {                                                               \
            if (__builtin_expect(pc >= length, 0)) {                                         \
                VM_SAVE();                                                                   \
                goto end_of_code;                                                            \
            }                                                                                \
            executing = pc;                                                                  \
            word = VM_Read<uint32_t>(bytes + pc);                                            \
            operand = bytes + pc + 4;                                                        \
            pc += 4 + VM_OPERAND_BYTES(word);                                                \
            ++ip;                                                                            \
            if (__builtin_expect(VM_DebugCheckWanted(), 0)) {                                \
                VM_SAVE();                                                                   \
                if (VM_DebugCheck(st, executing)) word = VM_STEP_BREAK_WORD;                 \
            }                                                                                \
            goto* labels[(word >> 24) & 0x1F];                                               \
        } else {                                                                             \
            const VMOp* op_ = ip++;                                                          \
            word = op_->word;                                                                \
            executing = op_->offset;                                                         \
            operand = bytes + executing + 4;                                                 \
            goto* labels[op_->handler];                                                      \
        }                                                                                    \
    } while (0)

// Runs something out of line with the state up to date, then takes the state back.
#define VM_CALL(expr)                                                                  \
    VM_SAVE();                                                                         \
    sp = expr;                                                                         \
    if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;             \
    VM_LOAD();

#define VM_HANDLE(fn)                  \
    VM_CALL(fn(word, sp, operand, st)) \
    VM_NEXT();

// A taken branch: the target and its handler index (a target outside the code, or inside
// an instruction, ends it); a backward one checks the stack space.
#define VM_BRANCH()                                                                            \
    do {                                                                                       \
        const int32_t offset_ = VM_BranchOffset(word);                                         \
        const int32_t target_ = executing + offset_ * 4;                                       \
        if (__builtin_expect(target_ < 0 || target_ >= length || map[target_ / 4] < 0, 0)) {   \
            st->pc = length;                                                                   \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing;                                                         \
            goto end_of_code;                                                                  \
        }                                                                                      \
        ip = ops + map[target_ / 4];                                                           \
        if constexpr (Debug) pc = target_;                                                     \
        if (__builtin_expect(sp < spFloor, 0) && offset_ <= 0) {                              \
            st->pc = target_;                                                                  \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing;                                                         \
            sp = VM_EnsureStack(st, sp, st->buffer->maxPush);                                          \
            if (__builtin_expect(g_VMUnwinding || st->aborted, 0)) goto attention;             \
            VM_LOAD();                                                                         \
        }                                                                                      \
    } while (0)

// A taken branch whose target index the decoding resolved.
#define VM_BRANCH_RESOLVED()                                                                   \
    do {                                                                                       \
        ip = ops + ip[-1].aux;                                                                 \
        if (__builtin_expect(sp < spFloor, 0) && VM_BranchOffset(word) <= 0) {                 \
            st->pc = ip->offset;                                                               \
            st->nextIndex = static_cast<int32_t>(ip - ops);                                    \
            st->executing = executing;                                                         \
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
    if (RValue* cell = PlainStructField(VM_Var(sp), static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK), false)) {
        // The struct value owns nothing (objects are collected, not counted).
        PushCopy(VM_Var(sp), cell);
        VM_NEXT();
    }
    VM_HANDLE(DoPush)
h_push_i32:
    sp -= VM_ENTRY;
    VM_Write<int32_t>(sp, VM_Read<int32_t>(operand));
    VM_NEXT();
h_pop_field: {
    // A plain number stored into a field of the struct on top of it.
    RValue* value = VM_Var(sp + 16);
    if (IsPlainKind(RValue_Kind(value))) {
        if (RValue* cell = PlainStructField(VM_Var(sp), static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK), true)) {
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
            if (__builtin_expect(frame->marker == VM_FRAME_MARKER && caller && !frame->tryHead &&
                                     !(st->code->flags & CODE_FLAG_CONSTRUCTOR) &&
                                     sp + 16 == reinterpret_cast<uint8_t*>(st->cells),
                                 1)) {
                // The commonest return, in line: a variable back to the calling script of a frame
                // without try records. The frame goes and the value takes the place of the
                // arguments; the caller's code was running at the call, so it is prepared.
                RValue value;
                VM_MoveValue(&value, sp);
                VMBuffer* buf = caller->code;
                RValue* args = reinterpret_cast<RValue*>(frame + 1);
                const int argc = st->argCount;
                uint8_t* const end = st->stack + st->stackSize;
                TWObjectBase* self = frame->savedSelf;
                st->self = self;
                st->other = frame->savedOther;
                st->code = caller;
                st->buffer = buf;
                st->scratch = frame->savedScratch;
                const int32_t outerFromEnd = frame->prevFrameFromEnd;
                VMFrameRecord* outer = outerFromEnd < 0 ? nullptr : reinterpret_cast<VMFrameRecord*>(end - outerFromEnd);
                st->frame = outer;
                if (!st->localsShared) FreeLocalsOf(st->locals);
                st->locals = frame->savedLocals;
                st->localsShared = frame->savedLocalsShared;
                if (outer) st->cells = reinterpret_cast<RValue**>(outer) - buf->localCellCount;
                const int32_t savedIndex = frame->savedIndex;
                for (int i = 0; i < argc; ++i)
                    if (__builtin_expect(args[i].kind != VALUE_REAL, 0)) RValue_Free(&args[i]);
                RValue* callerArgs = frame->argsFromEnd < 0 ? nullptr : reinterpret_cast<RValue*>(end - frame->argsFromEnd);
                const int32_t callerArgc = frame->savedArgCount;
                st->args = callerArgs;
                st->argCount = callerArgc;
                g_Args = callerArgs;
                g_ArgCount = callerArgc;
                ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
                --st->depth;
                sp = reinterpret_cast<uint8_t*>(args + argc) - 16;
                VM_MoveValue(sp, &value);
                length = buf->size;
                bytes = buf->data;
                ops = buf->vmOps;
                ip = ops + savedIndex;
                map = buf->offsetToIndex;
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
        sp = PopFrameImpl(sp + 16, st) - 16;
        VM_MoveValue(sp, &value);
        VM_LOAD();
        VM_NEXT();
    }
    goto op_ret;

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
f_cmp_branch: {
    const VMOp* o = ip - 1;
    const RValue* x = RunFirstSource(o[0], st);
    if (x && x->kind == VALUE_REAL) {
        const double d = x->val - RunIntConst(o[1], bytes);
        if (d - d == 0.0) {
            const bool b = CompareKind((o[2].word >> 8) & 0xF, d);
            ip += 3;
            word = o[3].word;
            executing = o[3].offset;
            VM_COUNT_BRANCH();
            if (b == (o[3].handler == VM_H_BT)) VM_BRANCH_RESOLVED();
            VM_NEXT();
        }
    }
    goto* labels[o->unused[0]];
}
f_arith_int: {
    const VMOp* o = ip - 1;
    const RValue* x = RunFirstSource(o[0], st);
    if (x && x->kind == VALUE_REAL) {
        const double c = RunIntConst(o[1], bytes);
        sp -= 16;
        RValue* out = VM_Var(sp);
        out->val = o[2].handler == VM_H_ADD_IV ? x->val + c : x->val - c;
        out->flags = 0;
        out->kind = VALUE_REAL;
        ip += 2;
        VM_NEXT();
    }
    goto* labels[o->unused[0]];
}
f_arith_int_store: {
    const VMOp* o = ip - 1;
    const RValue* x = RunFirstSource(o[0], st);
    if (x && x->kind == VALUE_REAL) {
        RValue* cell = LocalCell(st, o[3].aux, true);
        if (cell && !(RValue_Kind(cell) == VALUE_OBJECT && RValue_IsProperty(cell))) {
            const double c = RunIntConst(o[1], bytes);
            const double v = o[2].handler == VM_H_ADD_IV ? x->val + c : x->val - c;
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
    const RValue* cell =
        PlainStructField(VM_Var(sp), static_cast<int>(VM_Read<uint32_t>(operand) & VM_VARREF_ID_MASK), false);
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
        VM_Write<int32_t>(sp, VM_Read<int32_t>(operand));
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
    VM_CALL(DoPopEnv(word, sp, operand, st))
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
        if (__builtin_expect(site->generation != g_ScriptTableGeneration, 0))
            code = FillCallSite(site, VM_Read<int32_t>(operand) - CODE_FUNCTION_SCRIPT_BASE);
        const int argc = static_cast<int>(word & 0xFFFF);
        if (__builtin_expect(code && argc >= site->args && !g_CommandLine.trace &&
                                 sp - st->stack >= site->need + VM_STACK_GROW_MARGIN, 1)) {
            VMBuffer* buf = code->code;
            uint8_t* const end = st->stack + st->stackSize;
            RValue* args = VM_Var(sp);
            VMFrameRecord* frame = reinterpret_cast<VMFrameRecord*>(sp) - 1;
            FillFrameRecord(frame, st, executing + 8, static_cast<int32_t>(ip - ops), end);  // a direct call has its 4-byte operand
            st->code = code;
            st->buffer = buf;
            st->scratch = 0;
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
            sp = reinterpret_cast<uint8_t*>(cells);
            length = buf->size;
            bytes = buf->data;
            ops = buf->vmOps;
            ip = ops + site->entry;
            map = buf->offsetToIndex;
            spFloor = st->stack + buf->maxPush + VM_STACK_GROW_MARGIN;
            VM_NEXT();
        }
    }
    VM_CALL(CallScriptImpl(Script_Get(VM_Read<int32_t>(operand) - CODE_FUNCTION_SCRIPT_BASE), static_cast<int>(word & 0xFFFF),
                           sp, st, nullptr))
    VM_NEXT();
op_none:
    // The end of the code, or an instruction cut short by it: nothing more runs here.
    st->pc = length;
    st->nextIndex = static_cast<int32_t>(ip - ops);
    st->executing = executing;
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
#undef VM_NEXT
#undef VM_HANDLE
#undef VM_CALL
#undef VM_LOAD
#undef VM_SAVE
#undef VM_BRANCH
#undef VM_BRANCH_RESOLVED
#undef VM_COUNT_BRANCH
#undef VM_OPERAND_BYTES
}

}  // namespace

// ---- running a state -----------------------------------------------------------------------------
namespace {

// Runs the state's loop, turning native errors into script throws while a try is open.
uint8_t* RunState(VMExecState* st, uint8_t* sp, bool debug) {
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

}  // namespace

TWObjectBase* CCode_GetStaticStruct(CCode* code) {
    if (!code) return nullptr;
    if (!code->staticStruct) code->staticStruct = Object_CreateMethodPrototype();
    return code->staticStruct;
}

void VM_Init() {
    VM_ClearBreakpoints();
    VM_ResetDebugPoll();
}

void VM_Term() {
    // The values the machine holds between calls point into the collected heap, which goes
    // before the next game: nothing may mark them after that.
    if (RValue_Kind(&g_UnhandledExceptionHandler) == VALUE_OBJECT && g_UnhandledExceptionHandler.pObj)
        GC_RemoveRoot(g_UnhandledExceptionHandler.pObj);
    for (RValue* held : {&g_UnhandledExceptionHandler, &g_JSPendingValue}) {
        RValue_Free(held);
        RValue_SetUndefined(held);
    }
    while (g_FreeBlocks) {
        FreeBlock* b = g_FreeBlocks;
        g_FreeBlocks = b->next;
        MemoryManager::Free(b);
    }
}

TWObjectBase* Code_CreateLocals(int slotCount) {
    TWObjectBase* obj = Object_Alloc(slotCount < 0 ? 0 : slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (obj) {
        obj->className = "Locals";
        obj->prototype = nullptr;
    }
    return obj;
}

void VM_Execute(CCode* code, TWObjectBase* self, TWObjectBase* other, RValue* result, TWObjectBase* locals, int argc,
                RValue* args) {
    if (!code || !code->code || code->code->size <= 0) return;
    {
        char probe;
        if (reinterpret_cast<uintptr_t>(&probe) < StackFloor()) NativeStackOverflow(code->name);
    }
    if (g_CommandLine.trace) g_ErrorConsole->Output("script = %s\n", code->name ? code->name : "");
    VMBuffer* buf = code->code;
    if (!VM_PrepareBuffer(buf)) {
        Code_RuntimeError("Out of memory running %s", code->name ? code->name : "<unknown>");
        return;
    }
    if (argc < 0) argc = 0;
    const int count = std::max(argc, code->args);
    // Arguments, the base frame, the deepest straight run of pushes and a margin must fit.
    const int64_t need = VM_STACK_TOP_FREE + static_cast<int64_t>(count) * 16 + sizeof(VMFrameRecord) +
                         static_cast<int64_t>(buf->localCellCount) * 8 + buf->maxPush + VM_STACK_GROW_MARGIN;
    if (need > 0x7FFF0000) {
        Code_RuntimeError("Stack overflow detected - %s", code->name ? code->name : "<unknown>");
        return;
    }
    int size = VM_STACK_BLOCK_SIZE;
    if (need > size) size = static_cast<int>(((need + VM_STACK_GROW_STEP - 1) / VM_STACK_GROW_STEP) * VM_STACK_GROW_STEP);
    VMExecState st;
    std::memset(&st, 0, sizeof st);
    st.stack = StackBlock_Take(size, &st.fromPool);
    if (!st.stack) {
        Code_RuntimeError("Out of memory running %s", code->name ? code->name : "<unknown>");
        return;
    }
    st.stackSize = size;
    RValue* myArgs = reinterpret_cast<RValue*>(st.stack + size - VM_STACK_TOP_FREE) - count;
    for (int i = 0; i < count; ++i) {
        if (i < argc && args)
            RValue_CopyConstruct(&myArgs[i], &args[i]);
        else
            RValue_SetUndefined(&myArgs[i]);
    }
    const int savedArgCount = g_ArgCount;
    RValue* savedArgs = g_Args;
    g_ArgCount = count;
    g_Args = myArgs;
    ArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));

    VMFrameRecord* frame = reinterpret_cast<VMFrameRecord*>(myArgs) - 1;
    std::memset(frame, 0, sizeof *frame);
    frame->marker = VM_FRAME_MARKER;
    frame->prevFrameFromEnd = -1;
    frame->savedArgCount = count;
    frame->argsFromEnd = static_cast<int32_t>(st.stack + size - reinterpret_cast<uint8_t*>(myArgs));

    st.self = self;
    st.other = other;
    SwitchToCode(&st, code);
    st.pc = code->offset;
    st.frame = frame;
    st.cells = CellsBelow(frame, buf);
    std::memset(st.cells, 0, static_cast<size_t>(buf->localCellCount) * sizeof(RValue*));
    st.args = myArgs;
    st.argCount = count;
    st.outer = g_pCurrentExec;
    if (st.outer) st.outer->inner = &st;
    g_pCurrentExec = &st;
    if (locals) {
        st.locals = locals;
        st.localsShared = 1;
    } else if (code->flags & CODE_FLAG_NO_LOCALS) {
        st.localsShared = 1;
    } else {
        st.locals = nullptr;  // made on first use
        st.localsShared = 0;
    }

    auto finish = [&](bool copyBack) {
        while (st.depth > 0) VM_PopFrame(reinterpret_cast<uint8_t*>(st.frame), &st);
        if (st.outer) st.outer->inner = nullptr;
        g_pCurrentExec = st.outer;
        RValue* finalArgs = reinterpret_cast<RValue*>(st.stack + st.stackSize - frame->argsFromEnd);
        for (int i = 0; i < count; ++i) {
            if (copyBack && i < argc && args) RValue_Copy(&args[i], &finalArgs[i]);
            RValue_Free(&finalArgs[i]);
        }
        g_ArgCount = savedArgCount;
        g_Args = savedArgs;
        Code_ResetStringScratch();
        if (!st.localsShared) FreeLocalsOf(st.locals);
        st.locals = nullptr;
        StackBlock_Return(st.stack, st.fromPool);
        st.stack = nullptr;
    };

    uint8_t* sp = reinterpret_cast<uint8_t*>(st.cells);
    try {
        sp = RunState(&st, sp, g_VMDebugMode);
    } catch (...) {
        // The error leaves every frame: what their stacks hold has no other owner.
        VM_ReleaseTemporaries(&st);
        finish(false);
        throw;
    }
    // A thrown value on its way to a try of an outer state leaves this one's frames too.
    if (g_VMUnwinding) VM_ReleaseTemporaries(&st);
    // The base frame may have moved with a grown block.
    frame = reinterpret_cast<VMFrameRecord*>(reinterpret_cast<uint8_t*>(st.stack + st.stackSize - frame->argsFromEnd) -
                                             sizeof(VMFrameRecord));
    if (!g_VMUnwinding && !st.aborted && sp < reinterpret_cast<uint8_t*>(CellsBelow(frame, buf))) {
        // A return with a value leaves it on top; what lies below it is released by the shape
        // of the code there (where that is certain).
        bool returned = false;
        if (st.executing >= 0 && st.executing + 4 <= st.buffer->size && st.code == code) {
            const uint32_t word = VM_UnpatchedWord(st.buffer->data + st.executing);
            returned = VM_HandlerSlot(word) == 28 && VM_Type1(word) != 15;
        }
        if (result) {
            RValue_Free(result);
            std::memcpy(result, sp, 16);
        } else if (returned) {
            RValue_Free(VM_Var(sp));
        }
        sp += 16;
        if (returned) VM_ReleaseLeftovers(&st, sp);
    }
    finish(!g_VMUnwinding);
}

bool Code_Execute(TWObjectBase* self, TWObjectBase* other, CCode* code, RValue* result, int flags) {
    if (!g_CommandLine.execution) return true;
    g_CodeErrorPending = false;
    if (!code) return true;
    if (code->code && code->code->size > 0) VM_Execute(code, self, other, result, nullptr, g_ArgCount, g_Args);
    return true;
}

bool VM_CallFunction(int index, TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* args) {
    if (index >= 0 && index < Code_Function_Count()) {
        const CodeFunctionEntry* e = nullptr;
        TRoutine callback = nullptr;
        int declared = 0;
        Code_Function_GetInfo(index, &e, &callback, &declared);
        RValue_Free(result);
        RValue_SetUndefined(result);
        if (!callback) return false;
        BuiltinCallScope scope(e->name.c_str(), argc);
        callback(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
        Code_ResetStringScratch();
        return true;
    }
    if (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE) {
        CScript* script = Script_Get(index - CODE_FUNCTION_SCRIPT_BASE);
        if (!script || !script->code) return false;
        RValue_Free(result);
        RValue_SetUndefined(result);
        VM_Execute(script->code, self, other, result, nullptr, argc, args);
        return true;
    }
    return false;
}

void Method_CallValue(TWObjectBase* self, TWObjectBase* other, RValue* result, int argc, RValue* callee,
                      RValue** args) {
    const uint32_t kind = RValue_Kind(callee);
    RValue* block = argc > 0 ? static_cast<RValue*>(MemoryManager::Alloc(argc * 16, __FILE__, __LINE__, true)) : nullptr;
    for (int i = 0; i < argc; ++i) {
        if (block) RValue_CopyConstruct(&block[i], args[i]);
    }
    auto release = [&] {
        for (int i = 0; i < argc && block; ++i) RValue_Free(&block[i]);
        MemoryManager::Free(block);
    };
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int64_t index = RValue_ToInt64(callee);
        const bool valid = (index >= 0 && index < Code_Function_Count()) ||
                           (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE &&
                            Script_Exists(static_cast<int>(index)));
        if (!valid) {
            release();
            Code_RuntimeError("attempting to call invalid function with script index %d", static_cast<int>(index));
            return;
        }
        try {
            VM_CallFunction(static_cast<int>(index), self, other, result, argc, block);
        } catch (...) {
            release();
            throw;
        }
        release();
        return;
    }
    if (kind != VALUE_OBJECT || !callee->pObj || callee->pObj->objectKind != OBJECT_KIND_SCRIPTREF) {
        release();
        Code_RuntimeError("argument is not a method, unable to call");
        return;
    }
    CScriptRef* method = static_cast<CScriptRef*>(callee->pObj);
    RValue_Free(result);
    RValue_SetUndefined(result);
    try {
        // A built-in behind a method is named in its argument readers' reports.
        std::optional<BuiltinCallScope> scope;
        if (method->nativeCallback && !method->script) scope.emplace(method->name ? method->name : "method", argc);
        JS_CallFunctionObject(self, other, result, method, argc, block);
        if (scope) Code_ResetStringScratch();
    } catch (...) {
        release();
        throw;
    }
    release();
}

// ---- call-stack texts ----------------------------------------------------------------------------
VMSourcePosition VM_SourcePositionOf(VMBuffer* debugInfo, const char* source, int offset) {
    VMSourcePosition where;
    const std::optional<VMDebugEntry> entry = VMDebugInfo_Find(debugInfo, offset);
    if (!entry || !source) return where;
    char* file = nullptr;
    where.line = Code_GetSourceLine(&*entry, source, &file);
    if (file) {
        where.file = file;
        delete[] file;
    }
    where.text = Code_GetSourceLineText(&*entry, source);
    return where;
}

int VM_LineOf(VMBuffer* debugInfo, const char* source, int offset) {
    const std::optional<VMDebugEntry> entry = VMDebugInfo_Find(debugInfo, offset);
    return entry && source ? Code_GetSourceLine(&*entry, source, nullptr) : -1;
}

namespace {

struct CallStackLine {
    const char* name;
    int line;  // -1: no debug information
};

template <typename Visit>
void WalkCallStack(Visit visit) {
    for (VMExecState* st = g_pCurrentExec; st; st = st->outer) {
        VMBuffer* info = VMExec_DebugInfo(st);
        visit(CallStackLine{VMExec_Name(st), info ? VM_LineOf(info, VMExec_Source(st), st->executing) : -1});
        int frames = st->depth;
        for (VMFrameRecord* f = VM_CheckFrame(st->frame); f && frames > 0;
             f = VM_CheckFrame(VM_FrameFromEnd(st, f->prevFrameFromEnd)), --frames) {
            if (!f->savedCode) break;
            VMBuffer* frameInfo = VMFrame_DebugInfo(f);
            visit(CallStackLine{VMFrame_Name(f), frameInfo ? VM_LineOf(frameInfo, VMFrame_Source(f), f->savedPC) : -1});
        }
    }
}

}  // namespace

char* VM_GetCallStackString() {
    std::string text;
    WalkCallStack([&](const CallStackLine& l) {
        text += l.name ? l.name : "<unknown>";
        text += ":";
        text += std::to_string(l.line);
        text += "\n";
    });
    if (text.empty()) text = "allocated_outside_vm:-1";
    char* out = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(text.size()) + 1, __FILE__, __LINE__, false));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void F_DebugGetCallstack(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    int maxDepth = argc > 0 ? TWGI32(args, 0) : 100;
    if (maxDepth < 0) maxDepth = 0;
    std::vector<std::string> lines;
    WalkCallStack([&](const CallStackLine& l) {
        std::string s = l.name ? l.name : "<unknown>";
        if (l.line >= 0) s += ":" + std::to_string(l.line);
        lines.push_back(std::move(s));
    });
    if (static_cast<int>(lines.size()) > maxDepth) lines.resize(maxDepth);
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, nullptr);
    if (!array || !array->Resize(static_cast<int32_t>(lines.size()) + 1)) return;
    for (size_t i = 0; i < lines.size(); ++i) RValue_SetString(&array->elements[i], lines[i].c_str());
    RValue_SetReal(&array->elements[lines.size()], 0.0);
}
