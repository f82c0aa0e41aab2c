#include "script/vm_exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/bytecode.h"
#include "script/function_registry.h"
#include "script/js_convert.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/vm_debug.h"
#include "script/vm_internal.h"
#include "script/vm_unwind.h"

bool g_VMUnwinding = false;
VMExecState* g_pUnwindTarget = nullptr;
bool g_JSThrowPending = false;
RValue g_JSPendingValue = {{0}, 0, VALUE_UNDEFINED};
RValue g_UnhandledExceptionHandler = {{0}, 0, VALUE_UNDEFINED};
void (*g_pUncaughtValueHook)(const RValue* value) = nullptr;
VMExecState* g_pTryBarrier = nullptr;

namespace {

// Waiting exceptions set aside by debugger evaluations, innermost last.
struct PendingAside {
    bool pending;
    RValue value;
};
std::vector<PendingAside> g_PendingAside;
int32_t g_ResumeSpFromEnd = 0;
int32_t g_ResumeArgCount = 0;
int32_t g_ResumeArgsFromEnd = -1;

constexpr const char* kTryHook = "@@try_hook@@";

// The intrinsics that move control or arm a move (see VM_IsControlIntrinsic).
constexpr const char* kControlIntrinsics[] = {kTryHook, "@@try_unhook@@", "@@throw@@", "@@finish_catch@@",
                                              "@@finish_finally@@"};

const CodeFunctionEntry* EntryOf(int64_t index) {
    if (index < 0 || index >= Code_Function_Count()) return nullptr;
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int declared = 0;
    Code_Function_GetInfo(static_cast<int>(index), &entry, &callback, &declared);
    return entry;
}

// Whether the running instruction of `st` is a direct call of the try hook whose two
// arguments are `args`, on the operand stack where the call left them. A hook reached any
// other way (a function value, a method, a built-in that calls what it is given) would arm
// offsets no compiler chose, over a stack the handler does not stand on.
bool CalledDirectly(const VMExecState* st, const RValue* args) {
    const VMBuffer* buffer = st->buffer;
    if (!buffer || !buffer->data || st->executing < 0 || st->executing > buffer->size - 8) return false;
    const uint32_t word = VM_UnpatchedWord(buffer->data + st->executing);
    if (VM_HandlerSlot(word) != (static_cast<int>(VMOpcode::Call) & 0x1F) || VM_Type1(word) != static_cast<int>(VMType::Int) ||
        !VM_HasOperand(word))
        return false;
    const CodeFunctionEntry* entry = EntryOf(VM_Read<int32_t>(buffer->data + st->executing + 4));
    if (!entry || entry->name != kTryHook) return false;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(args);
    return at >= st->stack && at + 2 * sizeof(RValue) <= reinterpret_cast<const uint8_t*>(st->cells);
}

bool HasHandler(const VMTryRecord* t) { return t && (t->catchOffset != -1 || t->finallyOffset != -1); }

// The frame of `st` whose open try record decides, or null.
VMFrameRecord* HandlerFrameOf(VMExecState* st) {
    VMFrameRecord* f = VM_CheckFrame(st->frame);
    int remaining = st->depth;
    while (f) {
        if (f->tryHead) return HasHandler(f->tryHead) ? f : nullptr;
        if (remaining == 0) break;
        f = VM_CheckFrame(VM_FrameFromEnd(st, f->prevFrameFromEnd));
        --remaining;
    }
    return nullptr;
}

// One line for a thrown value nobody catches: its name, message and the call stack.
void LogUncaughtValue(const RValue* v) {
    std::string name = "value";
    std::string message;
    if (RValue_Kind(v) == VALUE_OBJECT && v->pObj) {
        name = v->pObj->className ? v->pObj->className : "struct";
        if (RValue* n = Struct_FindMember(v->pObj, "name"); n && RValue_Kind(n) == VALUE_STRING) name = RValue_StringText(n);
        if (RValue* m = Struct_FindMember(v->pObj, "message"); m && RValue_Kind(m) == VALUE_STRING)
            message = RValue_StringText(m);
    } else {
        char* pos = nullptr;
        char* buf = nullptr;
        int cap = 0;
        RValue copy;
        RValue_CopyConstruct(&copy, v);
        CodeErrorSuppressor quiet;
        RValue_ToStringBuffer(&pos, &buf, &cap, &copy);
        RValue_Free(&copy);
        if (buf) message.assign(buf, pos ? static_cast<size_t>(pos - buf) : 0);
        MemoryManager::Free(buf);
    }
    char* stack = VM_GetCallStackString();
    std::string oneLine = stack ? stack : "";
    MemoryManager::Free(stack);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    g_ErrorConsole->Output("Uncaught exception %s: %s at %s\n", name.c_str(), message.c_str(), oneLine.c_str());
}

// A thrown value nobody catches, reported by its text (and the call stack it carries). A
// value without a text form is still named on one line: an error nobody sees is a fault
// nobody finds.
void ReportUncaughtValue(const RValue* v) {
    RValue copy;
    RValue_CopyConstruct(&copy, v);
    RValue text;
    RValue_SetUndefined(&text);
    int status = JS_FAILED;
    {
        CodeErrorSuppressor quiet;
        status = JS_ToString(&text, &copy);
    }
    RValue_Free(&copy);
    if (status != JS_OK || RValue_Kind(&text) != VALUE_STRING) {
        RValue_Free(&text);
        LogUncaughtValue(v);
        return;
    }
    RValue* stack = RValue_Kind(v) == VALUE_OBJECT && v->pObj ? Struct_FindMember(v->pObj, "callstack") : nullptr;
    if (stack) {
        RValue stackText;
        RValue_SetUndefined(&stackText);
        {
            CodeErrorSuppressor quiet;
            if (JS_ToString(&stackText, stack) != JS_OK || RValue_Kind(&stackText) != VALUE_STRING) {
                RValue_Free(&stackText);
                RValue_SetString(&stackText, "");
            }
        }
        Code_ReportAndGoOn(std::string("Unable to find a handler for exception ") + RValue_StringText(&text) + "\n" +
                           RValue_StringText(&stackText) + "\n");
        RValue_Free(&stackText);
    } else {
        Code_ReportAndGoOn(std::string("Unable to find a handler for exception ") + RValue_StringText(&text) + "\n");
    }
    RValue_Free(&text);
}

}  // namespace

void JS_SetPendingAside() {
    g_PendingAside.push_back(PendingAside{g_JSThrowPending, g_JSPendingValue});
    RValue_SetUndefined(&g_JSPendingValue);
    g_JSThrowPending = false;
}

void JS_RestorePendingAside() {
    if (g_PendingAside.empty()) return;
    RValue_Free(&g_JSPendingValue);
    g_JSPendingValue = g_PendingAside.back().value;
    g_JSThrowPending = g_PendingAside.back().pending;
    g_PendingAside.pop_back();
}

void JS_MarkPendingAside(void (*mark)(RValue* value, void* context), void* context) {
    for (PendingAside& p : g_PendingAside) mark(&p.value, context);
}

bool VM_FindTryHandler() {
    for (VMExecState* st = g_pCurrentExec; st && st != g_pTryBarrier; st = st->outer)
        if (HandlerFrameOf(st)) return true;
    return false;
}

void JS_ThrowValue(const RValue* v) {
    RValue copy;
    RValue_CopyConstruct(&copy, v);
    RValue_Free(&g_JSPendingValue);
    g_JSPendingValue = copy;
    g_JSThrowPending = true;
    JS_ThrowPending();
}

void JS_ThrowPending() {
    VMExecState* target = nullptr;
    VMFrameRecord* frame = nullptr;
    for (VMExecState* st = g_pCurrentExec; st && st != g_pTryBarrier && !target; st = st->outer) {
        if ((frame = HandlerFrameOf(st)) != nullptr) target = st;
    }
    if (!target) {
        g_VMUnwinding = false;
        g_pUnwindTarget = nullptr;
        if (TWPWLException_IsStruct(&g_JSPendingValue)) {
            TWPWLException e(&g_JSPendingValue);
            g_JSThrowPending = false;
            throw e;
        }
        // Not a runtime error: it does not end the game, but it is not lost either.
        g_JSThrowPending = false;
        if (g_pUncaughtValueHook) g_pUncaughtValueHook(&g_JSPendingValue);
        ReportUncaughtValue(&g_JSPendingValue);
        return;
    }
    // Leave the target's frames above the one holding the record (inner states end their
    // own loops and free their frames on the way out), with what they and the catching frame
    // pushed after its try.
    VM_ReleaseTemporaries(target, frame, frame->tryHead->resumeFromEnd);
    while (target->frame != frame && target->depth > 0) VM_PopFrame(reinterpret_cast<uint8_t*>(target->frame), target);
    VMTryRecord* record = frame->tryHead;
    const int32_t offset = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
    VM_JumpTo(target, offset);
    target->self = record->self;
    target->other = record->other;
    g_ResumeSpFromEnd = record->resumeFromEnd;
    g_ResumeArgCount = record->argCount;
    g_ResumeArgsFromEnd = record->argsFromEnd;
    g_pUnwindTarget = target;
    g_VMUnwinding = true;
}

uint8_t* VM_ResumeAfterUnwind(VMExecState* st) {
    uint8_t* sp = st->stack + st->stackSize - g_ResumeSpFromEnd - 16;
    RValue_CopyConstruct(VM_Var(sp), &g_JSPendingValue);
    st->argCount = g_ResumeArgCount;
    st->args = g_ResumeArgsFromEnd < 0 ? nullptr : reinterpret_cast<RValue*>(st->stack + st->stackSize - g_ResumeArgsFromEnd);
    g_ArgCount = st->argCount;
    g_Args = st->args;
    g_VMUnwinding = false;
    g_pUnwindTarget = nullptr;
    g_pCurrentExec = st;
    return sp;
}

bool VM_CatchNative(VMExecState* st, const TWPWLException& e, uint8_t** sp) {
    g_pCurrentExec = st;
    if (!VM_FindTryHandler()) return false;
    JS_ThrowValue(&e.value);
    if (g_VMUnwinding && g_pUnwindTarget == st) {
        *sp = VM_ResumeAfterUnwind(st);
        return true;
    }
    return false;
}

// ---- intrinsics ------------------------------------------------------------------------------------
bool VM_IsControlIntrinsic(int functionIndex) {
    const CodeFunctionEntry* entry = EntryOf(functionIndex);
    if (!entry) return false;
    for (const char* name : kControlIntrinsics)
        if (entry->name == name) return true;
    return false;
}

void F_TryHook(RValue* result, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    VMExecState* st = g_pCurrentExec;
    if (!st) return;
    // The handler resumes just past the two offsets with the thrown value in their place: with
    // any other count that place is not where the code's stack stands.
    if (argc != 2) {
        Code_RuntimeError("@@try_hook@@ takes 2 arguments, not %d", argc);
        return;
    }
    if (!CalledDirectly(st, args)) {
        Code_RuntimeError("@@try_hook@@ arms a try only when the code it guards calls it");
        return;
    }
    const int32_t catchOffset = TWGI32(args, 0), finallyOffset = TWGI32(args, 1);
    // Each offset is none (-1) or a word of the running code: the unwinding jumps there.
    for (const int32_t offset : {catchOffset, finallyOffset}) {
        if (offset != -1 && (offset < 0 || offset % 4 != 0 || offset >= st->buffer->size)) {
            Code_RuntimeError("@@try_hook@@: handler offset %d outside the code", offset);
            return;
        }
    }
    // Checked code arms only the tries its check modelled: there the handlers start an
    // instruction and find the stack the check found.
    if (const std::vector<VMCheckedTry>* tries = st->buffer->checkedTries) {
        bool seen = false;
        for (const VMCheckedTry& t : *tries)
            seen = seen || (t.call == st->executing && t.catchOffset == catchOffset && t.finallyOffset == finallyOffset);
        if (!seen) {
            Code_RuntimeError("@@try_hook@@: handler offsets %d and %d are not the checked ones", catchOffset, finallyOffset);
            return;
        }
    }
    auto* record = static_cast<VMTryRecord*>(MemoryManager::Alloc(sizeof(VMTryRecord), __FILE__, __LINE__, true));
    if (!record) {
        Code_RuntimeError("Out of memory in try");
        return;
    }
    record->self = st->self;
    record->other = st->other;
    record->catchOffset = catchOffset;
    record->finallyOffset = finallyOffset;
    record->resumeFromEnd = VM_OffsetFromEnd(st, args + 2);
    record->argCount = st->argCount;
    record->argsFromEnd = st->args ? VM_OffsetFromEnd(st, st->args) : -1;
    record->prev = st->frame->tryHead;
    st->frame->tryHead = record;
}

void F_TryUnhook(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*) {
    VMExecState* st = g_pCurrentExec;
    if (!st || !st->frame->tryHead) return;
    VMTryRecord* record = st->frame->tryHead;
    st->frame->tryHead = record->prev;
    st->self = record->self;
    st->other = record->other;
    MemoryManager::Free(record);
}

void F_Throw(RValue*, TWObjectBase*, TWObjectBase*, int argc, RValue* args) {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    JS_ThrowValue(argc > 0 ? &args[0] : &undefined);
}

void F_FinishCatch(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*) { g_JSThrowPending = false; }

void F_FinishFinally(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*) {
    if (g_JSThrowPending) JS_ThrowPending();
}
