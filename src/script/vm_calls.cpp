// Frames and calls of the virtual machine: script calls and the frames they push, built-in
// and method calls on the operand stack, returns and exits, entering a code unit (its stack
// block, base frame and arguments), calls from native code, and the call-stack texts.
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
#include "script/vm_frames.h"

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

}  // namespace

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

uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMExecState* st, TWObjectBase* locals) {
    return VM_CallScriptInline(script, argc, sp, st, locals);
}

uint8_t* VM_PopFrame(uint8_t* sp, VMExecState* st) { return VM_PopFrameInline(sp, st); }

// ---- calls --------------------------------------------------------------------------------------

uint8_t* VM_CallBuiltinOnStack(int index, int argc, uint8_t* sp, VMExecState* st) {
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    if (index >= 0 && index < Code_Function_Count()) Code_Function_GetInfo(index, &entry, &callback, &declared);
    if (!entry || !callback) {
        VM_ReleaseArguments(VM_Var(sp), argc);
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
            VM_ReleaseArguments(args, argc);
            throw;
        }
    }
    g_pCurrentExec = st;
    Code_ResetStringScratch();
    if (g_VMUnwinding) {
        RValue_Free(&result);
        VM_ReleaseArguments(args, argc);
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
        VM_ReleaseArguments(VM_Var(sp), argc);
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
                    VM_ReleaseArguments(args, argc);
                    throw;
                }
            }
            g_pCurrentExec = st;
            Code_ResetStringScratch();
            if (g_VMUnwinding) {
                RValue_Free(&result);
                VM_ReleaseArguments(args, argc);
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
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "Invalid callv target #1");
        return sp;
    }
    RValue_Free(&callee);
    VM_ReleaseArguments(VM_Var(sp), argc);
    VM_Error(st, "Invalid callv target");
    return sp;
}

}  // namespace

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    const int type = VM_Type1(word);
    if (type == 5) return CallValue(word, sp, st);
    if (type != 2) {
        VM_ReleaseArguments(VM_Var(sp), static_cast<int>(word & 0xFFFF));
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
    VM_ReleaseArguments(VM_Var(sp), argc);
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
    VM_SwitchToCode(&st, code);
    st.pc = code->offset;
    st.frame = frame;
    st.cells = VM_CellsBelow(frame, buf);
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
        if (!st.localsShared) VM_FreeLocals(st.locals);
        st.locals = nullptr;
        StackBlock_Return(st.stack, st.fromPool);
        st.stack = nullptr;
    };

    uint8_t* sp = reinterpret_cast<uint8_t*>(st.cells);
    try {
        sp = VM_RunState(&st, sp, g_VMDebugMode);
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
    if (!g_VMUnwinding && !st.aborted && sp < reinterpret_cast<uint8_t*>(VM_CellsBelow(frame, buf))) {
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
