// Frames and calls the instructions make: the stack block pool and stack space, script calls
// and the frames they push, built-in and method calls on the operand stack, returns and exits.
#include "script/vm_frames.h"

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
#include "script/builtin_edge.h"
#include "script/bytecode.h"
#include "script/extension_calls.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/instance.h"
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


// ---- the stack block pool ---------------------------------------------------------------
namespace {

struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* g_FreeBlocks = nullptr;

}  // namespace

uint8_t* VM_TakeStackBlock(int size, bool* fromPool) {
    if (size == VM_STACK_BLOCK_SIZE && g_FreeBlocks) {
        FreeBlock* b = g_FreeBlocks;
        g_FreeBlocks = b->next;
        *fromPool = true;
        return reinterpret_cast<uint8_t*>(b);
    }
    *fromPool = size == VM_STACK_BLOCK_SIZE;
    return static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
}

void VM_ReturnStackBlock(uint8_t* block, bool fromPool) {
    if (!block) return;
    if (fromPool) {
        FreeBlock* b = reinterpret_cast<FreeBlock*>(block);
        b->next = g_FreeBlocks;
        g_FreeBlocks = b;
    } else {
        MemoryManager::Free(block);
    }
}

void VM_FreeStackBlocks() {
    while (g_FreeBlocks) {
        FreeBlock* b = g_FreeBlocks;
        g_FreeBlocks = b->next;
        MemoryManager::Free(b);
    }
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
    VM_ReturnStackBlock(old, st->fromPool);
    st->fromPool = false;
    st->stack = block;
    st->stackSize = newSize;
    st->stackEnd = block + newSize;
    return sp + delta;
}

uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMExecState* st, TWObjectBase* locals) {
    return VM_CallScriptInline(script, argc, sp, st, locals);
}

uint8_t* VM_PopFrame(uint8_t* sp, VMExecState* st) { return VM_PopFrameInline(sp, st); }

// ---- calls --------------------------------------------------------------------------------------

namespace {

// A native call on the stack's arguments: `call`(result, args) runs under the container scope
// and sets its own call scope (a built-in's is set by the edge it passes); the arguments are
// released and the result takes their place. An exception leaves the arguments released and
// the state as it was before the call.
template <class Call>
inline uint8_t* CallNativeOnStack(int argc, uint8_t* sp, VMExecState* st, Call&& call) {
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
    const int64_t savedOwner = ArrayOwner;
    RValue* args = VM_Var(sp);
    {
        GCContainerScope container(nullptr);
        try {
            call(result, args);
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

}  // namespace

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
    // Built-ins read the arguments they declare without looking at the count: a shorter call
    // gets undefined for the rest, above its own arguments (the built-in still sees the
    // count it was called with), and all of them are released after it.
    int onStack = argc;
    if (__builtin_expect(argc < declared, 0)) {
        const int missing = declared - argc;
        sp = VM_EnsureStack(st, sp, missing * 16);
        if (st->aborted) {  // no room, and errors are being held: the run ends here
            VM_ReleaseArguments(VM_Var(sp), argc);
            return sp;
        }
        std::memmove(sp - missing * 16, sp, static_cast<size_t>(argc) * 16);
        sp -= missing * 16;
        for (int i = argc; i < declared; ++i) RValue_SetUndefined(VM_Var(sp + i * 16));
        onStack = declared;
    }
    return CallNativeOnStack(onStack, sp, st, [&](RValue& result, RValue* args) {
        ProfileScope profile(kProfileBuiltin, index);
        Builtin_Invoke(callback, entry->name.c_str(), result, reinterpret_cast<CInstance*>(st->self),
                       reinterpret_cast<CInstance*>(st->other), argc, args);
    });
}

uint8_t* VM_CallExtensionOnStack(int index, int argc, uint8_t* sp, VMExecState* st) {
    ExtensionCallFn call = Code_Function_ExtensionCall();
    if (!call || index < CODE_FUNCTION_EXTENSION_BASE) {
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "attempting to call invalid function with script index %d", index);
        return sp;
    }
    return CallNativeOnStack(argc, sp, st, [&](RValue& result, RValue* args) {
        BuiltinCallScope scope("extension function", argc);
        call(st->self, st->other, index - CODE_FUNCTION_EXTENSION_BASE, argc, args, &result);
    });
}

uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    return VM_CallBuiltinOnStack(VM_Read<int32_t>(operand), static_cast<int>(word & 0xFFFF), sp, st);
}

uint8_t* DoCallScriptDirect(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecState* st) {
    return VM_CallScript(Script_Get(VM_Read<int32_t>(operand) - CODE_FUNCTION_SCRIPT_BASE), static_cast<int>(word & 0xFFFF),
                         sp, st, nullptr);
}

namespace {

// Enters a script that runs as `self`. The frame it pushes is filled from the state, so it is
// made with `self` in place and then told the caller's self, which its return (or an unwind
// through it) gives back. Whether a frame was pushed is told by the depth, not by where the
// stack stands after the call: that is below the frame by the callee's local cells. A call that
// pushes no frame (a script with no code, a refused call) is over already.
uint8_t* CallScriptAs(CScript* script, TWObjectBase* self, int argc, uint8_t* sp, VMExecState* st) {
    TWObjectBase* const callerSelf = st->self;
    const int32_t depth = st->depth;
    st->self = self;
    try {
        sp = VM_CallScript(script, argc, sp, st, nullptr);
    } catch (...) {
        if (st->depth == depth) st->self = callerSelf;
        throw;
    }
    if (st->depth > depth) st->frame->savedSelf = callerSelf;
    else st->self = callerSelf;
    return sp;
}

// A method or function value called from "callv": self comes from the entry below it.
uint8_t* CallValue(uint32_t word, uint8_t* sp, VMExecState* st) {
    int argc = static_cast<int>(word & 0xFFFF);
    RValue callee;
    std::memcpy(&callee, sp, 16);
    RValue selfValue;
    std::memcpy(&selfValue, sp + 16, 16);
    sp += 32;
    // A number below the callee names the call's self as member access names its target: the
    // first instance it designates. Only a callee that runs as that self needs it to exist, so
    // a bound method still runs when the number names nothing.
    TWObjectBase* self = st->self;
    bool namesNothing = false;
    int32_t named = 0;
    const uint32_t selfKind = RValue_Kind(&selfValue);
    if (selfKind == VALUE_OBJECT || selfKind == VALUE_PTR) {
        self = static_cast<TWObjectBase*>(selfValue.ptr);
    } else if (selfKind == VALUE_REAL || selfKind == VALUE_INT32 || selfKind == VALUE_INT64 || selfKind == VALUE_BOOL) {
        named = TWGI32(&selfValue, 0);
        // -1 and -2 name the running self and other as they are, as a with-block takes them:
        // an instance that destroyed or deactivated itself earlier in its event still calls its
        // functions as itself, and so does code running as a struct or with no self at all (the
        // debugger's evaluations), which the instance lookup would not find.
        if (named == -1 || named == -2) {
            self = named == -1 ? st->self : st->other;
        } else {
            self = Instance_FirstOfTarget(named, st->self, st->other);
            namesNothing = self == nullptr;
        }
    }
    RValue_Free(&selfValue);
    auto refuseMissingSelf = [&] {
        RValue_Free(&callee);
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "Unable to get object for index %d\n", named);
        return sp;
    };
    const uint32_t kind = RValue_Kind(&callee);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int64_t index = RValue_ToInt64(&callee);
        if (index >= 0 && index < Code_Function_Count()) {
            if (namesNothing) return refuseMissingSelf();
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
            if (namesNothing) return refuseMissingSelf();
            return CallScriptAs(Script_Get(static_cast<int>(index - CODE_FUNCTION_SCRIPT_BASE)), self, argc, sp, st);
        }
        if (index >= CODE_FUNCTION_EXTENSION_BASE && index <= INT32_MAX && Code_Function_ExtensionCall()) {
            if (namesNothing) return refuseMissingSelf();
            TWObjectBase* savedSelf = st->self;
            st->self = self;
            try {
                sp = VM_CallExtensionOnStack(static_cast<int>(index), argc, sp, st);
            } catch (...) {
                st->self = savedSelf;
                throw;
            }
            st->self = savedSelf;
            return sp;
        }
        VM_ReleaseArguments(VM_Var(sp), argc);
        VM_Error(st, "attempting to call invalid function with script index %d", static_cast<int>(index));
        return sp;
    }
    if (kind == VALUE_OBJECT && callee.pObj && callee.pObj->objectKind == OBJECT_KIND_SCRIPTREF) {
        CScriptRef* method = static_cast<CScriptRef*>(callee.pObj);
        if (RValue_Kind(&method->boundSelf) == VALUE_OBJECT && method->boundSelf.pObj) self = method->boundSelf.pObj;
        else if (namesNothing && (method->nativeCallback || method->script)) return refuseMissingSelf();
        if (method->nativeCallback) {
            RValue result;
            RValue_SetUndefined(&result);
            RValue* args = VM_Var(sp);
            TWObjectBase* savedSelf = st->self;
            {
                GCContainerScope container(nullptr);
                try {
                    Builtin_Invoke(method->nativeCallback, method->name, result, reinterpret_cast<CInstance*>(self),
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
            return CallScriptAs(method->script, self, argc, sp, st);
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
    return VM_CallExtensionOnStack(index, argc, sp, st);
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
