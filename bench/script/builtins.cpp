// Built-ins of the maths family against plain C++ references, in one run (time per call):
//   string_length and string_char_at over a 10,000-character UTF-8 text   vs a decoding loop
//   string_repeat joining 100,000 pieces                                   vs std::string appends
//   array_push of 100,000 reals and array_sort of them                     vs std::vector, std::sort
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/builtins_maths.h"
#include "script/gc.h"
#include "script/script_array.h"
#include "script/utf8.h"
#include "script/value.h"
#include "support/builtin_calls.h"

namespace {

using bench::Builtin;
using bench::CallBuiltin;
using bench::Real;

// Looks a built-in up by its script name, handing Math_RegisterFunctions to the support code as
// the family to register. Each benchmark that needs one calls this before its loop, so the lookup
// is never part of the measured time.
Builtin Find(const char* name) { return bench::FindBuiltin(name, Math_RegisterFunctions); }

// Builds a string value from a local that starts uninitialised, hence the clearing of v64 and
// flags before the string is set. The caller releases the value with RValue_Free once its loop is
// over.
RValue Text(const char* text) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
}

// 10,000 characters mixing one-, two-, three- and four-byte sequences.
std::string MixedText() {
    // The pieces are 1, 2, 3 and 4 bytes long and i % 4 takes them in turn, so 10,000 characters
    // come to 2,500 * (1 + 2 + 3 + 4) = 25,000 bytes.
    const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    for (int i = 0; i < 10000; ++i) text += pieces[i % 4];
    return text;
}

void BM_StringLength(benchmark::State& state) {
    Builtin b = Find("string_length");
    RValue args[1] = {Text(MixedText().c_str())};
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        CallBuiltin(b, result, 1, args);
        benchmark::DoNotOptimize(result.val);
    }
    // Only the argument is released: the result here is a number, read through val.
    RValue_Free(&args[0]);
}
BENCHMARK(BM_StringLength);

void BM_Ref_Utf8CountLoop(benchmark::State& state) {
    std::string text = MixedText();
    for (auto _ : state) {
        int n = 0;
        // Counts the bytes that do not have the continuation form 10xxxxxx. For E2 82 AC the first
        // byte masks to C0 and adds 1, the other two mask to 80 and add 0, so the sequence counts
        // as one character.
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_Ref_Utf8CountLoop);

// Every character of the text in turn: the positional walk makes the loop quadratic, as a
// script's loop over string_char_at is.
void BM_StringCharAtLoop(benchmark::State& state) {
    Builtin b = Find("string_char_at");
    RValue args[2] = {Text(MixedText().c_str()), Real(0)};
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int i = 1; i <= 10000; ++i) {
            // Positions start at 1. Only the number changes between calls, so the same argument
            // array and text serve the whole loop.
            args[1].val = i;
            CallBuiltin(b, result, 2, args);
        }
        benchmark::DoNotOptimize(result.pRefString);
    }
    // The result still holds the string of the last call, so it is released along with the text.
    RValue_Free(&result);
    RValue_Free(&args[0]);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StringCharAtLoop)->Unit(benchmark::kMillisecond);

void BM_Ref_CharAtLoop(benchmark::State& state) {
    std::string text = MixedText();
    for (auto _ : state) {
        for (int i = 1; i <= 10000; ++i) {
            // Walks from the start of the text every time, to match the built-in's positional
            // walk. For i = 3 it skips two characters (1 + 2 bytes), and the second skip gives a
            // length of 3 bytes.
            const char* p = UTF8_Skip(text.c_str(), i - 1);
            std::string one(p, static_cast<size_t>(UTF8_Skip(p, 1) - p));
            benchmark::DoNotOptimize(one.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Ref_CharAtLoop)->Unit(benchmark::kMillisecond);

void BM_StringRepeat100k(benchmark::State& state) {
    Builtin b = Find("string_repeat");
    RValue args[2] = {Text("piece"), Real(100000)};
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        CallBuiltin(b, result, 2, args);
        benchmark::DoNotOptimize(result.pRefString);
    }
    RValue_Free(&result);
    RValue_Free(&args[0]);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_StringRepeat100k);

void BM_Ref_StdStringAppend100k(benchmark::State& state) {
    for (auto _ : state) {
        // A new string each iteration, with no reserve, so the growth up to 500,000 bytes is part
        // of the time.
        std::string out;
        for (int i = 0; i < 100000; ++i) out += "piece";
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Ref_StdStringAppend100k);

std::vector<double> RandomReals() {
    // The fixed seed gives the same 100,000 values on every call, so the built-ins and their
    // references work on identical input.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(0, 1e6);
    std::vector<double> values(100000);
    for (double& v : values) v = d(rng);
    return values;
}

void BM_ArrayPush100k(benchmark::State& state) {
    Builtin create = Find("array_create");
    Builtin push = Find("array_push");
    std::vector<double> values = RandomReals();
    for (auto _ : state) {
        RValue array;
        RValue_SetUndefined(&array);
        CallBuiltin(create, array, 0, nullptr);
        RValue args[2] = {array, Real(0)};
        RValue none;
        RValue_SetUndefined(&none);
        for (double v : values) {
            args[1].val = v;
            CallBuiltin(push, none, 2, args);
        }
        benchmark::DoNotOptimize(array.pArray->length);
        // Releasing the array stays inside the timed loop, just as the reference's vector is
        // destroyed inside its own. It is released through array alone, not through args[0] as
        // well.
        RValue_Free(&array);
        GC_FreeAllObjects();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ArrayPush100k)->Unit(benchmark::kMillisecond);

void BM_Ref_VectorPush100k(benchmark::State& state) {
    std::vector<double> values = RandomReals();
    for (auto _ : state) {
        std::vector<double> out;
        for (double v : values) out.push_back(v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Ref_VectorPush100k)->Unit(benchmark::kMillisecond);

// Builds an unsorted array anew for each iteration, because sorting one that an earlier iteration
// had already ordered would measure a different case. Setup and release run with the timer paused,
// leaving the sort call as the measured work.
void BM_ArraySort100k(benchmark::State& state) {
    Builtin sort = Find("array_sort");
    std::vector<double> values = RandomReals();
    for (auto _ : state) {
        state.PauseTiming();
        RValue array;
        array.v64 = 0;
        array.flags = 0;
        array.kind = VALUE_ARRAY;
        array.pArray = RefDynamicArrayOfRValue::Create();
        // The loop below writes straight into elements, so the array must have its full length
        // first.
        array.pArray->Resize(static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&array.pArray->elements[i], values[i]);
        RValue args[2] = {array, Real(0)};
        // Turns the second argument from a real into a boolean, whose truth value is also kept in
        // val as a double.
        args[1].kind = VALUE_BOOL;
        args[1].val = 1.0;  // ascending
        RValue none;
        RValue_SetUndefined(&none);
        state.ResumeTiming();
        CallBuiltin(sort, none, 2, args);
        state.PauseTiming();
        RValue_Free(&array);
        GC_FreeAllObjects();
        // The timer has to be running again when the iteration ends, since the next one begins by
        // pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ArraySort100k)->Unit(benchmark::kMillisecond);

void BM_Ref_StdSort100k(benchmark::State& state) {
    std::vector<double> values = RandomReals();
    for (auto _ : state) {
        state.PauseTiming();
        // std::sort works in place, so each iteration sorts a fresh copy and values keeps its
        // random order.
        std::vector<double> copy = values;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Ref_StdSort100k)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs the benchmarks registered above. It stands outside the unnamed
// namespace because the program's entry point must be the global main.
BENCHMARK_MAIN();
