// libFuzzer target: a debugger code block decoded from raw request bytes, and the verifier over
// the same bytes taken as code. The first byte picks the watch or the condition form and the
// block's string count. A block that decodes must pass the verifier it was decoded under, and
// the verifier must answer any bytes (the sanitizers and the time limit catch a read past them
// or a walk that does not end). Every block the verifier accepts then runs as a watch does, with
// a step bound of its own: a crash or a sanitizer report on an accepted block is a finding.
// Started alone, the target loads a game of one script whose registry holds the try
// intrinsics, the numeric built-ins and one built-in that reads each argument it declares
// without looking at the count, and ends through the engine's shut-down at exit; inside the
// debugger tests it runs in their game.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_eval.h"
#include "debug/debug_packets.h"
#include "debug_fuzz_game.h"
#include "script/builtins_maths.h"
#include "script/function_registry.h"
#include "script/vm_debug.h"
#include "script/vm_exceptions.h"
#include "script/vm_verify.h"

namespace {

template <void (*F)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*)>
void Intrinsic(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args) {
    F(&r, reinterpret_cast<TWObjectBase*>(s), reinterpret_cast<TWObjectBase*>(o), argc, args);
}

// Reads its four declared arguments as they lie, texts by their bytes.
void ReadArgs(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    size_t total = 0;
    for (int i = 0; i < 4; ++i)
        if (RValue_Kind(&args[i]) == VALUE_STRING) total += std::strlen(RValue_StringText(&args[i]));
    RValue_SetReal(&r, static_cast<double>(total));
}

void AddFunctions() {
    Code_Function_Add("@@try_hook@@", Intrinsic<F_TryHook>, 2, 0);
    Code_Function_Add("@@try_unhook@@", Intrinsic<F_TryUnhook>, 0, 0);
    Code_Function_Add("@@throw@@", Intrinsic<F_Throw>, 1, 0);
    Code_Function_Add("@@finish_catch@@", Intrinsic<F_FinishCatch>, 0, 0);
    Code_Function_Add("@@finish_finally@@", Intrinsic<F_FinishFinally>, 0, 0);
    Code_Function_Add("read_args", ReadArgs, 4, 0);
    MathNumeric_RegisterFunctions();
}

void Run(const DebugCodeBlock& block) {
    RValue result;
    RValue_SetUndefined(&result);
    WithDebugFuzzStepBound([&] { Debug_RunWatchCode(block, &result); });
    RValue_Free(&result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        if (Code_Function_Count() == 0) LoadDebugFuzzGame(AddFunctions);
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    const size_t rawSize = (size - 1) & ~size_t{3};
    const int rawStrings = data[0] >> 1;
    DebugCodeBlock raw;
    if (VM_VerifyBlock(data + 1, rawSize, rawStrings, nullptr, &raw.tries)) {
        raw.code.assign(data + 1, data + 1 + rawSize);
        raw.strings.assign(static_cast<size_t>(rawStrings), std::string("s"));
        Run(raw);
    }
    DebugRequest request(data + 1, size - 1, 0);
    DebugCodeBlock block;
    if (Debug_DecodeCodeBlock(&request, (data[0] & 1) != 0, &block)) {
        if (!Debug_CheckCode(block.code.data(), block.code.size(), block.strings.size())) std::abort();
        Run(block);
    }
    DebugFuzzGame_EndAtExit();
    return 0;
}
