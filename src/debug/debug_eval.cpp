#include "debug/debug_eval.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/console.h"
#include "debug/debug_packets.h"
#include "script/builtin_edge.h"
#include "script/bytecode.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/vm_debug_dump.h"
#include "script/vm_exceptions.h"
#include "script/vm_state.h"
#include "script/vm_verify.h"

namespace {

constexpr const char* kUnable = "Unable to evaluate";

uint32_t ReadWord(const std::vector<uint8_t>& code, size_t at) {
    uint32_t w;
    std::memcpy(&w, code.data() + at, 4);
    return w;
}
void WriteWord(std::vector<uint8_t>& code, size_t at, uint32_t w) { std::memcpy(code.data() + at, &w, 4); }

// A patch offset naming a whole word inside the code.
bool WordInside(const std::vector<uint8_t>& code, int64_t at) {
    return at >= 0 && at % 4 == 0 && at + 4 <= static_cast<int64_t>(code.size());
}

std::string BlockText(const uint8_t* bytes, uint32_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

bool Fail(const char* what) {
    g_DebugConsole->Output("Debugger code block refused: %s\n", what);
    return false;
}

CInstance* g_EvalInstance = nullptr;

}  // namespace

bool Debug_CheckCode(const uint8_t* code, size_t size, size_t stringCount, std::vector<VMCheckedTry>* tries) {
    const char* why = nullptr;
    if (stringCount > static_cast<size_t>(INT32_MAX)) return false;
    if (VM_VerifyBlock(code, size, static_cast<int>(stringCount), &why, tries)) return true;
    g_DebugConsole->Output("Debugger code block refused: %s\n", why ? why : "bytecode");
    return false;
}

bool Debug_DecodeCodeBlock(DebugRequest* request, bool watchForm, DebugCodeBlock* out) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!request->Block(&bytes, &size)) return Fail("name");
    if (!request->Block(&bytes, &size)) return Fail("code size");
    out->code.assign(bytes, bytes + size);
    out->strings.clear();
    out->tries.clear();
    auto& code = out->code;

    // Variable references: the low 27 bits of the word at offset + 4.
    uint32_t groups = request->U32();
    if (request->Short() || groups > request->Left() / 8) return Fail("variable reference count");
    for (uint32_t g = 0; g < groups; ++g) {
        if (!request->Block(&bytes, &size)) return Fail("variable name");
        const std::string name = BlockText(bytes, size);
        const uint32_t k = request->U32();
        if (request->Short() || k > request->Left() / 8) return Fail("variable reference pairs");
        for (uint32_t i = 0; i < k; ++i) {
            const int scope = request->S32();
            const int64_t at = int64_t{request->U32()} + 4;
            if (!WordInside(code, at)) return Fail("variable patch offset");
            const uint32_t id = static_cast<uint32_t>(Code_Variable_FindForDebugger(name.c_str(), scope));
            WriteWord(code, static_cast<size_t>(at), (ReadWord(code, static_cast<size_t>(at)) & ~0x07FFFFFFu) | (id & 0x07FFFFFFu));
        }
    }

    // Function references: the whole word at offset + 4 (a condition) or at offset (a watch).
    groups = request->U32();
    if (request->Short() || groups > request->Left() / 8) return Fail("function reference count");
    for (uint32_t g = 0; g < groups; ++g) {
        if (!request->Block(&bytes, &size)) return Fail("function name");
        const std::string name = BlockText(bytes, size);
        int index = -1;
        if (!Code_Function_Find(name.c_str(), &index)) index = -1;
        const uint32_t k = request->U32();
        if (request->Short() || k > request->Left() / 4) return Fail("function reference offsets");
        for (uint32_t i = 0; i < k; ++i) {
            const int64_t at = int64_t{request->U32()} + (watchForm ? 0 : 4);
            if (!WordInside(code, at)) return Fail("function patch offset");
            WriteWord(code, static_cast<size_t>(at), static_cast<uint32_t>(index));
        }
    }

    // The block's strings.
    const uint32_t s = request->U32();
    if (request->Short() || s > request->Left() / 4) return Fail("string count");
    out->strings.reserve(s);
    for (uint32_t i = 0; i < s; ++i) {
        if (!request->Block(&bytes, &size)) return Fail("string");
        out->strings.push_back(BlockText(bytes, size));
    }

    // String instructions: the word at offset - 4 becomes a debugger-string push.
    const uint32_t t = request->U32();
    if (request->Short() || t > request->Left() / 4) return Fail("string instruction count");
    for (uint32_t i = 0; i < t; ++i) {
        const int64_t at = int64_t{request->U32()} - 4;
        if (!WordInside(code, at)) return Fail("string instruction offset");
        WriteWord(code, static_cast<size_t>(at), DEBUG_STRING_PUSH_WORD);
    }
    return Debug_CheckCode(code.data(), code.size(), out->strings.size(), &out->tries);
}

void Debug_RunWatchCode(const DebugCodeBlock& block, RValue* result) {
    RValue_Free(result);
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNSET;
    if (!g_EvalInstance) g_EvalInstance = CInstance::Create(0, 0, -1, -1, false);
    VMExecState* current = g_pCurrentExec;
    TWObjectBase* self = current ? current->self : g_EvalInstance;
    TWObjectBase* other = current ? current->other : g_EvalInstance;
    TWObjectBase* locals = current ? current->locals : nullptr;

    std::vector<const char*> table;
    table.reserve(block.strings.size());
    for (const std::string& s : block.strings) table.push_back(s.c_str());
    std::vector<uint8_t> bytes = block.code;

    const bool savedSuppressed = g_CodeErrorsSuppressed, savedFatal = g_CodeErrorsFatal;
    const int savedStep = g_DebugLinkState.stepMode;
    const bool savedPause = g_DebugLinkState.pauseRequested;
    const bool savedDebugMode = g_VMDebugMode;
    const int64_t savedSteps = g_DebuggerStepsLeft;
    // A run inside another (a watch served while a condition runs) hands the outer one its
    // own strings back.
    const char* const* savedStrings = g_DebuggerStrings;
    const int savedStringCount = g_DebuggerStringCount;
    // The debug loop counts the run's instructions, those of what it calls included; an
    // evaluation inside another keeps to what the outer one has left.
    g_VMDebugMode = true;
    g_DebuggerStepsLeft = savedSteps >= 0 && savedSteps < DEBUG_EVAL_STEP_LIMIT ? savedSteps : DEBUG_EVAL_STEP_LIMIT;
    g_CodeErrorsSuppressed = true;
    g_CodeErrorsFatal = false;
    g_CodeErrorPending = false;
    g_DebugLinkState.stepMode = -1;
    g_DebugLinkState.pauseRequested = false;
    g_DebuggerStrings = table.data();
    g_DebuggerStringCount = static_cast<int>(table.size());
    // The run's throws and the ends of its catches and finallys are its own: the code it
    // paused (in a try, or in a finally with an exception waiting) finds its tries and its
    // waiting exception as it left them.
    VMExecState* const savedBarrier = g_pTryBarrier;
    JS_SetPendingAside();
    g_pTryBarrier = current;
    bool failed = false;
    {
        CCode unit(-1, false);
        unit.unlisted = 0;
        unit.name = "watch";
        unit.code = new VMBuffer();
        unit.code->data = bytes.data();
        unit.code->size = static_cast<int>(bytes.size());
        unit.code->checkedTries = &block.tries;
        try {
            // The debugger's own: a throw out of the watch ends at its check below.
            ScriptRunBarrier notTheBuiltinsOwn;
            VM_Execute(&unit, self, other, result, locals, 0, nullptr);
        } catch (...) {
            failed = true;
        }
        // The statics a run made (rooted when made) live as long as the unit: nothing names
        // them after it.
        if (unit.staticStruct) {
            GC_RemoveRoot(unit.staticStruct);
            unit.staticStruct = nullptr;
        }
    }
    g_pCurrentExec = current;
    g_pTryBarrier = savedBarrier;
    failed = failed || g_VMUnwinding;  // unwinding past the run: nothing inside it caught
    g_VMUnwinding = false;
    g_pUnwindTarget = nullptr;
    JS_RestorePendingAside();
    g_VMDebugMode = savedDebugMode;
    // What this run used comes off the outer evaluation's steps.
    g_DebuggerStepsLeft = savedSteps < 0 ? -1 : std::min(savedSteps, g_DebuggerStepsLeft);
    g_DebuggerStrings = savedStrings;
    g_DebuggerStringCount = savedStringCount;
    failed = failed || g_CodeErrorPending;
    g_CodeErrorPending = false;
    g_CodeErrorsSuppressed = savedSuppressed;
    g_CodeErrorsFatal = savedFatal;
    g_DebugLinkState.stepMode = savedStep;
    g_DebugLinkState.pauseRequested = savedPause;
    if (failed) {
        RValue_Free(result);
        RValue_SetString(result, kUnable);
    }
}

double Debug_EvaluateCondition(const uint8_t* bytes, int size, bool* failed) {
    *failed = false;
    DebugRequest request(bytes, size > 0 ? static_cast<size_t>(size) : 0, 0);
    DebugCodeBlock block;
    if (!Debug_DecodeCodeBlock(&request, false, &block)) {
        *failed = true;
        return 0;
    }
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    Debug_RunWatchCode(block, &result);
    double value = 0;
    if (RValue_Kind(&result) == VALUE_STRING && result.pRefString) {
        *failed = std::strcmp(RValue_StringText(&result), kUnable) == 0;
    } else {
        value = RValue_ToReal(&result);
    }
    RValue_Free(&result);
    return value;
}

void Debug_WriteWatchValues(IReplyBuffer* reply, DebugRequest* request) {
    const uint32_t wanted = request->U32();
    const size_t at = Reply_BeginCount(reply);
    uint32_t n = 0;
    // Each entry needs at least its id and the block's five counts.
    for (uint32_t i = 0; i < wanted && request->Left() >= 4; ++i) {
        const uint32_t id = request->U32();
        DebugCodeBlock block;
        RValue value;
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNSET;
        if (Debug_DecodeCodeBlock(request, true, &block)) Debug_RunWatchCode(block, &value);
        else RValue_SetString(&value, kUnable);
        Reply_WriteU32(reply, id);
        Debug_WriteRValue(reply, &value);
        RValue_Free(&value);
        ++n;
    }
    Reply_PatchU32(reply, at, n);
}

void Debug_InstallEvaluator() { g_pDebuggerEvaluate = Debug_EvaluateCondition; }
