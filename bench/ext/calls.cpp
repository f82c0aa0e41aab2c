// Native extension calls against their references, in one run (time per call):
//   DLL_Call of (double, double) -> double          vs a prepared ffi_call of the same function
//   DLL_Call of (text) -> text, the result copied   vs a prepared ffi_call and a copy of the text
//   a script loop calling an extension function     vs the same loop calling a built-in of the
//     same shape (both fold their two arguments)    (BM_*Loop/N: N calls per run)
// The functions come from the test library the extension tests load.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <string>

#include "app/game_data.h"
#include "ext/extension_install.h"
#include "ext/extension_packages.h"
#include "ext/native_calls.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/script_table.h"
#include "script/value.h"
#include "script/vm.h"
#include "support/extension_chunk_writer.h"
#include "support/game_data_writer.h"

namespace {

// Times native calls at two levels: single calls through DLL_Call beside a prepared ffi_call, and
// whole script loops run by the VM. Both levels share one Library, created on first use, which
// installs the extension callbacks before anything is defined or loaded. The loop benchmarks also
// share one Game, which builds a small game image in memory, loads it and leaves its scripts ready
// to run by index. Fold recomputes the expected answer on this side, so a benchmark whose final or
// per-run result differs is reported as an error.
double Fold(double acc, double x) { return acc * 3.0 + x; }

// Opens the test library directly for the ffi side and tells the extension code which folder to
// use. The handle is never closed, so entry points taken from it with dlsym stay valid for the
// whole run.
struct Library {
    std::string folder = PW_EXT_LIB_DIR "/";
    void* handle = nullptr;
    Library() {
        handle = dlopen(PW_EXT_TESTLIB, RTLD_NOW | RTLD_LOCAL);
        // The callbacks capture nothing, so the folder text has to live in a static; the pointer
        // they return stays valid after the constructor ends.
        static std::string held;
        held = folder;
        Extension_Install({[] { return held.c_str(); }, [] { return ""; }});
    }
    // Gives all arguments the same type, text or real, and returns the index that DLL_Call takes.
    // A negative index means the function was not found. The flags array limits argc to 17.
    int Define(const char* symbol, int argc, bool text, bool resultText) {
        bool flags[17] = {};
        for (int i = 0; i < argc; ++i) flags[i] = text;
        return DLL_Define("libpwexttest.so", symbol, 0, argc, flags, resultText);
    }
};

Library& Lib() {
    static Library lib;
    return lib;
}

void BM_DllCall_RealReal(benchmark::State& state) {
    const int index = Lib().Define("form_111", 2, false, false);
    if (index < 0) {
        state.SkipWithError("the test library's function was not found");
        return;
    }
    RValue args[2];
    RValue_SetReal(&args[0], 2.0);
    RValue_SetReal(&args[1], 3.0);
    RValue result;
    RValue_SetUndefined(&result);
    double last = 0.0;
    for (auto _ : state) {
        DLL_Call(nullptr, nullptr, index, 2, args, &result);
        last = result.val;
        // (DoNotOptimize on a double does not keep its value with this compiler and library.)
        benchmark::ClobberMemory();
    }
    // Fold(0.5, 2) is 3.5 and Fold(3.5, 3) is 13.5; both are exact in a double, so comparing with
    // != is sound.
    if (last != Fold(Fold(0.5, 2.0), 3.0)) state.SkipWithError("wrong result");
}

void BM_FfiCall_RealReal(benchmark::State& state) {
    void* entry = dlsym(Lib().handle, "form_111");
    ffi_type* types[2] = {&ffi_type_double, &ffi_type_double};
    ffi_cif cif;
    // Prepared once outside the loop, so only the call itself is timed.
    ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_double, types);
    double a = 2.0, b = 3.0, out = 0.0;
    void* values[2] = {&a, &b};
    for (auto _ : state) {
        ffi_call(&cif, FFI_FN(entry), &out, values);
        benchmark::ClobberMemory();
    }
    if (out != Fold(Fold(0.5, 2.0), 3.0)) state.SkipWithError("wrong result");
}

void BM_DllCall_Text(benchmark::State& state) {
    const int index = Lib().Define("form_22", 1, true, true);
    RValue arg;
    RValue_InitString(&arg, "some text of moderate length");
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        DLL_Call(nullptr, nullptr, index, 1, &arg, &result);
        benchmark::DoNotOptimize(result.pRefString);
    }
    if (std::strstr(RValue_StringText(&result), "|some text") == nullptr) state.SkipWithError("wrong result");
    RValue_Free(&result);
    RValue_Free(&arg);
}

void BM_FfiCall_Text(benchmark::State& state) {
    void* entry = dlsym(Lib().handle, "form_22");
    ffi_type* types[1] = {&ffi_type_pointer};
    ffi_cif cif;
    ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 1, &ffi_type_pointer, types);
    const char* text = "some text of moderate length";
    const char* out = nullptr;
    // ffi_call takes the address of each argument, and the argument here is itself a pointer,
    // hence the address of text rather than text.
    void* values[1] = {&text};
    std::string copy;
    for (auto _ : state) {
        ffi_call(&cif, FFI_FN(entry), &out, values);
        // The string is declared outside the loop so that its storage can be reused from one copy
        // to the next.
        copy.assign(out);
        benchmark::DoNotOptimize(copy.data());
    }
    if (copy.find("|some text") == std::string::npos) state.SkipWithError("wrong result");
}

// The built-in twin of form_111.
void BuiltinFold(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Releases whatever the result slot held before it is overwritten.
    RValue_Free(&result);
    RValue_SetReal(&result, argc == 2 ? Fold(Fold(0.5, RValue_ToReal(&args[0])), RValue_ToReal(&args[1])) : 0.0);
}

// var s = 0, i = 0; while (i < N) { s = s + fn(i, 2); i = i + 1; } return s;
std::string LoopListing(const char* fn, long n) {
    // The constant 2 is pushed before i because the last value pushed becomes the first argument:
    // the call is fn(i, 2), as the expected sum in Loop assumes. The result stays on the stack
    // until local.s is added to it.
    return "push.i.e 0\npop.v.i local.s\npush.i.e 0\npop.v.i local.i\n"
           "loop:\npush.l.v local.i\npush.i " + std::to_string(n) + "\nset.i.v lt\nbf done\n"
           "push.i.e 2\nconv.i.v\npush.l.v local.i\ncall.i " + std::string(fn) + " 2\n"
           "push.l.v local.s\nadd.v.v\npop.v.v local.s\n"
           "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb loop\n"
           "done:\npush.l.v local.s\nret.v\n";
}

// Loop takes position 0 as the first script of a pair and treats any other count as the second, so
// benchmark arguments must come from this array.
const long kSizes[2] = {100000, 100};

struct Game {
    pwtest::Bytes file;
    TWObjectBase* self = nullptr;
    bool loaded = false;
    // The callbacks and the built-in are registered before the image is loaded and its scripts
    // prepared. Any failing step leaves loaded false, which Loop reports instead of running.
    Game() {
        Lib();
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        Code_Function_Add("builtin_fold", BuiltinFold, 2, 0);
        GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        pwtest::GameDataWriter w;
        pwtest::ExtFunctionDef f;
        f.name = "ext_fold";
        f.id = 0;
        // Scripts call the function as ext_fold, while the library exports it as form_111, the
        // same entry the direct benchmarks use.
        f.externalName = "form_111";
        f.argCount = 2;
        f.argTypes = {2, 2};
        pwtest::ExtFileDef file;
        file.fileName = "libpwexttest.so";
        file.functions = {f};
        pwtest::ExtPackageDef p;
        p.name = "Bench";
        p.files = {file};
        pwtest::WriteExtensionChunk(w, {p});
        // Scripts 0, 1: the extension loop at each size; 2, 3: the built-in loop.
        for (const char* fn : {"ext_fold", "builtin_fold"})
            for (long n : kSizes)
                w.AddScript((std::string(fn) + std::to_string(n)).c_str(),
                            w.AddCode("pwl_Script_" + std::string(fn) + std::to_string(n), LoopListing(fn, n)));
        // Kept in a member because the loader is handed a pointer to these bytes, not a container
        // of its own.
        this->file = w.Build();
        Caddow_SetGameImage(this->file.data(), this->file.size());
        if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
        std::string error;
        loaded = Extension_Prepare() && Script_Prepare(&error);
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

void Loop(benchmark::State& state, int base) {
    Game& g = TheGame();
    if (!g.loaded) {
        state.SkipWithError("the benchmark game did not load");
        return;
    }
    const long n = state.range(0);
    // With base 2 and n = 100 this gives script 3, the short built-in loop.
    const int script = base + (n == kSizes[0] ? 0 : 1);
    double expected = 0;
    // Each term is 3i + 6.5, so n = 100 sums to 15500. Every partial sum is a multiple of 0.5
    // small enough to be exact, which allows the strict comparison below.
    for (long i = 0; i < n; ++i) expected += Fold(Fold(0.5, static_cast<double>(i)), 2.0);
    for (auto _ : state) {
        RValue r;
        RValue_SetUndefined(&r);
        VM_Execute(Script_Get(script)->code, g.self, g.self, &r, nullptr, 0, nullptr);
        const double got = RValue_ToReal(&r);
        // The number is read out first, since r must not be used once freed.
        RValue_Free(&r);
        if (got != expected) state.SkipWithError("wrong result");
    }
    // Counts calls rather than script runs, so rates for the two sizes can be compared directly.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ExtensionLoop(benchmark::State& s) { Loop(s, 0); }
void BM_BuiltinLoop(benchmark::State& s) { Loop(s, 2); }

}  // namespace

BENCHMARK(BM_DllCall_RealReal);
BENCHMARK(BM_FfiCall_RealReal);
BENCHMARK(BM_DllCall_Text);
BENCHMARK(BM_FfiCall_Text);
BENCHMARK(BM_ExtensionLoop)->Arg(kSizes[1])->Arg(kSizes[0]);
BENCHMARK(BM_BuiltinLoop)->Arg(kSizes[1])->Arg(kSizes[0]);

BENCHMARK_MAIN();
