// Script vertex buffers filled as the virtual machine fills them: "vertex_position_3d",
// "vertex_argb" and "vertex_texcoord" called through the built-in table for 4,096 vertices of
// a 24-byte format, between "vertex_begin" and "vertex_end", in the validating and the fast
// sets; against the same 24-byte vertices appended to a plain byte vector. Time per fill.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace {

constexpr int kVertices = 4096;

struct Builtin {
    const char* name = nullptr;
    TRoutine routine = nullptr;
};

// A name that is not registered comes back with a null routine. Call uses the routine without
// testing it, so only names known to be registered may be passed on.
Builtin Find(const char* name) {
    int index = -1;
    Builtin b;
    b.name = name;
    if (!Code_Function_Find(name, &index)) return b;
    const CodeFunctionEntry* entry = nullptr;
    int declared = 0;
    Code_Function_GetInfo(index, &entry, &b.routine, &declared);
    return b;
}

// The result starts as undefined, so a routine that sets nothing, or returns something other than
// a real, gives -1. The scope object has to outlive the routine call, hence a named local.
inline double Call(const Builtin& b, int argc, RValue* args) {
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinCallScope scope(b.name, argc);
    b.routine(result, nullptr, nullptr, argc, args);
    return RValue_Kind(&result) == VALUE_REAL ? result.val : -1;
}

struct Writers {
    Builtin begin, end, position, argb, texcoord;
    int format = -1;
    // Doubles as the "already made" mark: Setup builds a set only while this is negative.
    int vb = -1;
};

// The format and the buffer, made once; `fast` picks the set the writers come from.
Writers& Setup(bool fast) {
    // Registration happens once for both sets, but each set keeps its own routines, format and
    // buffer.
    static Writers sets[2];
    static bool made = false;
    if (!made) {
        VertexFormat_RegisterFunctions();
        Vertex_RegisterFunctions();
        made = true;
    }
    Writers& w = sets[fast ? 1 : 0];
    if (w.vb >= 0) return w;
    // Must come before the lookups: Find copies routine pointers, so a set keeps those current at
    // this moment, whichever set is selected later.
    Vertex_SelectFunctionSet(!fast);
    w.begin = Find("vertex_begin");
    w.end = Find("vertex_end");
    w.position = Find("vertex_position_3d");
    w.argb = Find("vertex_argb");
    w.texcoord = Find("vertex_texcoord");
    Call(Find("vertex_format_begin"), 0, nullptr);
    Call(Find("vertex_format_add_position_3d"), 0, nullptr);
    Call(Find("vertex_format_add_colour"), 0, nullptr);
    Call(Find("vertex_format_add_texcoord"), 0, nullptr);
    w.format = static_cast<int>(Call(Find("vertex_format_end"), 0, nullptr));
    w.vb = static_cast<int>(Call(Find("vertex_create_buffer"), 0, nullptr));
    return w;
}

// Setup runs before the timed loop, so lookups cost nothing here. One iteration makes 2 + 3 *
// 4,096 = 12,290 built-in calls.
void Fill(benchmark::State& state, bool fast) {
    Writers& w = Setup(fast);
    RValue args[4];
    // Marks all four slots as reals once, so the loop need only store `val`.
    for (RValue& a : args) RValue_SetReal(&a, 0);
    for (auto _ : state) {
        // Slot 0 holds the buffer for the whole fill; the other slots are reused from call to
        // call.
        args[0].val = w.vb;
        args[1].val = w.format;
        Call(w.begin, 2, args);
        for (int i = 0; i < kVertices; ++i) {
            args[1].val = i;
            args[2].val = i + 1;
            args[3].val = 0.5;
            Call(w.position, 4, args);
            // An unsigned literal, so the double holds 4278190335 exactly.
            args[1].val = 0xFF0000FF;
            Call(w.argb, 2, args);
            args[1].val = 0.25;
            args[2].val = 0.75;
            Call(w.texcoord, 3, args);
        }
        Call(w.end, 1, args);
    }
}

void BM_VertexFillValidating(benchmark::State& state) { Fill(state, false); }
void BM_VertexFillFast(benchmark::State& state) { Fill(state, true); }

void BM_Ref_ByteVectorFill(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        // Keeps the capacity, so once the vector has grown to 98,304 bytes later fills do not
        // allocate.
        bytes.clear();
        for (int i = 0; i < kVertices; ++i) {
            const float p[3] = {float(i), float(i + 1), 0.5f}, t[2] = {0.25f, 0.75f};
            const uint32_t c = 0xFF0000FFu;
            uint8_t v[24];
            // Position at 0, colour at 12, texture coordinate at 16: 24 bytes without padding.
            std::memcpy(v, p, 12);
            std::memcpy(v + 12, &c, 4);
            std::memcpy(v + 16, t, 8);
            bytes.insert(bytes.end(), v, v + 24);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}

}  // namespace

BENCHMARK(BM_VertexFillValidating);
BENCHMARK(BM_VertexFillFast);
BENCHMARK(BM_Ref_ByteVectorFill);
BENCHMARK_MAIN();
