// Entering the virtual machine: start-up and shut-down, entering a code unit (its stack
// block, base frame and arguments, the native stack guard), calls from native code, and the
// call-stack texts. The frames and calls the instructions make are vm_frames'.
#include "script/vm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <vector>
#include "core/switches.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_edge.h"
#include "script/bytecode.h"
#include "script/function_registry.h"
#include "script/extension_calls.h"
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

// The handlers of the two instructions that leave code where they stand.
constexpr int kRetSlot = VM_HandlerSlot(static_cast<uint32_t>(VMOpcode::Ret) << 24);
constexpr int kExitSlot = VM_HandlerSlot(static_cast<uint32_t>(VMOpcode::Exit) << 24);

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
    VM_FreeStackBlocks();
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
    NestedRunScope nested;
    ScriptRunBarrier barrier;
    {
        char probe;
        if (reinterpret_cast<uintptr_t>(&probe) < StackFloor()) NativeStackOverflow(code->name);
    }
    if (g_CommandLine.trace) g_ErrorConsole->Output("script = %s\n", code->name ? code->name : "");
    ProfileCodeScope profile(code->index);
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
    st.stack = VM_TakeStackBlock(size, &st.fromPool);
    if (!st.stack) {
        Code_RuntimeError("Out of memory running %s", code->name ? code->name : "<unknown>");
        return;
    }
    st.stackSize = size;
    st.stackEnd = st.stack + size;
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
    // Kept apart from the frame: a block grown while the code runs moves the frame, and the
    // record at `frame` is then freed memory.
    const int32_t argsFromEnd = static_cast<int32_t>(st.stack + size - reinterpret_cast<uint8_t*>(myArgs));
    frame->argsFromEnd = argsFromEnd;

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
        // A unit that ends inside a try (a return, an exit, an error) leaves its records here.
        if (st.frame) VM_FreeTryRecords(st.frame);
        // What the release by the stack's shape could not reach (a block whose shape is not
        // certain, as over a target worked out at run time) goes with the stack.
        VM_FreeOpenWithLists(&st);
        if (st.outer) st.outer->inner = nullptr;
        g_pCurrentExec = st.outer;
        RValue* finalArgs = reinterpret_cast<RValue*>(st.stack + st.stackSize - argsFromEnd);
        for (int i = 0; i < count; ++i) {
            if (copyBack && i < argc && args) RValue_Copy(&args[i], &finalArgs[i]);
            RValue_Free(&finalArgs[i]);
        }
        g_ArgCount = savedArgCount;
        g_Args = savedArgs;
        Code_ResetStringScratch();
        if (!st.localsShared) VM_FreeLocals(st.locals);
        st.locals = nullptr;
        VM_ReturnStackBlock(st.stack, st.fromPool);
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
    frame = reinterpret_cast<VMFrameRecord*>(reinterpret_cast<uint8_t*>(st.stack + st.stackSize - argsFromEnd) -
                                             sizeof(VMFrameRecord));
    if (!g_VMUnwinding && !st.aborted && sp < reinterpret_cast<uint8_t*>(VM_CellsBelow(frame, buf))) {
        // The instruction that left the code says what lies on top: a return leaves its value
        // there, an exit nothing; the end of the code leaves whatever its last instruction did.
        int leftBy = -1;
        if (st.executing >= 0 && st.executing + 4 <= st.buffer->size && st.code == code)
            leftBy = VM_HandlerSlot(VM_UnpatchedWord(st.buffer->data + st.executing));
        const bool returned = leftBy == kRetSlot, exited = leftBy == kExitSlot;
        if (!exited) {
            if (result) {
                RValue_Free(result);
                std::memcpy(result, sp, 16);
            } else if (returned) {
                RValue_Free(VM_Var(sp));
            }
            sp += 16;
        }
        // Left from inside a with-block (or with anything else still pushed), the code leaves
        // its records here: the base frame goes as any frame does, releasing them by the shape
        // of the code, or every run of the event would keep the block's list of instances.
        if (returned || exited) VM_ReleaseLeftovers(&st, sp);
    }
    finish(!g_VMUnwinding);
    // Thrown on its way to a try outside this run, from code a built-in ran: the built-in
    // stops here, its work not done, as an uncaught error would stop it.
    if (g_VMUnwinding && barrier.Armed()) throw BuiltinStopped{};
}

bool Code_Execute(TWObjectBase* self, TWObjectBase* other, CCode* code, RValue* result, int flags) {
    if (!g_CommandLine.execution) return true;
    // An event or a room's code run by a built-in (instance_create's Create, event_perform)
    // comes after the built-in's work, which a throw from it must not cut short.
    ScriptRunBarrier notTheBuiltinsOwn;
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
        ProfileScope profile(kProfileBuiltin, index);
        // As on the operand stack: a shorter call hands the built-in undefined for the
        // arguments it declares and was not given; the caller's own stay the caller's.
        struct Padded {
            std::vector<RValue> block;
            RValue* caller = nullptr;
            int count = 0;
            ~Padded() {
                if (block.empty()) return;
                if (count > 0) std::memcpy(caller, block.data(), static_cast<size_t>(count) * sizeof(RValue));
                for (size_t i = static_cast<size_t>(count); i < block.size(); ++i) RValue_Free(&block[i]);
            }
        } padded;
        if (__builtin_expect(argc < declared, 0) && (args || argc <= 0)) {
            padded.block.resize(static_cast<size_t>(declared));
            for (RValue& v : padded.block) RValue_SetUndefined(&v);
            padded.count = std::max(argc, 0);
            padded.caller = args;
            if (padded.count > 0) std::memcpy(padded.block.data(), args, static_cast<size_t>(padded.count) * sizeof(RValue));
            args = padded.block.data();
        }
        Builtin_Invoke(callback, e->name.c_str(), *result, reinterpret_cast<CInstance*>(self),
                       reinterpret_cast<CInstance*>(other), argc, args);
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
    if (index >= CODE_FUNCTION_EXTENSION_BASE) {
        ExtensionCallFn call = Code_Function_ExtensionCall();
        if (!call) return false;
        RValue_Free(result);
        RValue_SetUndefined(result);
        BuiltinCallScope scope("extension function", argc);
        const bool called = call(self, other, index - CODE_FUNCTION_EXTENSION_BASE, argc, args, result);
        Code_ResetStringScratch();
        return called;
    }
    return false;
}

bool VM_IsCallableIndex(int64_t index) {
    return (index >= 0 && index < Code_Function_Count()) ||
           (index >= CODE_FUNCTION_SCRIPT_BASE && index < CODE_FUNCTION_EXTENSION_BASE && Script_Exists(static_cast<int>(index))) ||
           (index >= CODE_FUNCTION_EXTENSION_BASE && index <= INT32_MAX && Code_Function_ExtensionCall() != nullptr);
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
        if (!VM_IsCallableIndex(index)) {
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
        // A built-in behind a method reads its texts as any built-in call does: they go with it.
        const bool builtin = method->nativeCallback && !method->script;
        JS_CallFunctionObject(self, other, result, method, argc, block);
        if (builtin) Code_ResetStringScratch();
    } catch (...) {
        release();
        throw;
    }
    release();
}

// ---- call-stack texts ----------------------------------------------------------------------------
void F_DebugGetCallstack(RValue* result, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    int maxDepth = argc > 0 ? TWGI32(args, 0) : 100;
    if (maxDepth < 0) maxDepth = 0;
    std::vector<std::string> lines;
    VM_WalkCallStack([&](const VMCallStackLine& l) {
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
