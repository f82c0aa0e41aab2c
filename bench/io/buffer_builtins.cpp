// The buffer built-ins as the virtual machine calls them (the argument readers, the buffer
// table's lookup, the buffer held while the value is read) against the same writes and reads
// made straight on the buffer object, in one run (time per 4,096 calls):
//   buffer_write of u8 and f64 numbers, buffer_read of them, buffer_poke of u8 numbers.
#include <benchmark/benchmark.h>

#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "support/builtin_calls.h"

namespace {

constexpr int kCalls = 4096;

using bench::Builtin;
using bench::CallBuiltin;
using bench::Real;

Builtin Find(const char* name) { return bench::FindBuiltin(name, Buffer_RegisterFunctions); }

// A fixed buffer of kCalls values of `type` in the table, and its index.
int MakeBuffer(int type) { return Buffer_Create(kCalls * Buffer_SizeOfType(type), eBuffer_Fixed, 1); }

void BM_BufferWriteBuiltin(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const Builtin write = Find("buffer_write");
    const int index = MakeBuffer(type);
    RValue args[3] = {Real(index), Real(type), Real(0)};
    RValue result = Real(0);
    for (auto _ : state) {
        Buffer_Get(index)->Seek(0, 0);
        for (int i = 0; i < kCalls; ++i) {
            args[2].val = i;
            CallBuiltin(write, result, 3, args);
        }
        benchmark::DoNotOptimize(result.val);
    }
    Buffer_Free(index);
}

void BM_Ref_BufferWriteDirect(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    Buffer_Standard b(kCalls * Buffer_SizeOfType(type), eBuffer_Fixed, 1);
    RValue value = Real(0);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int i = 0; i < kCalls; ++i) {
            value.val = i;
            benchmark::DoNotOptimize(b.Write(type, &value));
        }
    }
}

void BM_BufferReadBuiltin(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const Builtin read = Find("buffer_read");
    const int index = MakeBuffer(type);
    RValue args[2] = {Real(index), Real(type)};
    RValue result = Real(0);
    for (auto _ : state) {
        Buffer_Get(index)->Seek(0, 0);
        for (int i = 0; i < kCalls; ++i) CallBuiltin(read, result, 2, args);
        benchmark::DoNotOptimize(result.val);
    }
    Buffer_Free(index);
}

void BM_Ref_BufferReadDirect(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    Buffer_Standard b(kCalls * Buffer_SizeOfType(type), eBuffer_Fixed, 1);
    RValue out = Real(0);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(b.Read(type, &out));
    }
}

void BM_BufferPokeBuiltin(benchmark::State& state) {
    const Builtin poke = Find("buffer_poke");
    const int index = MakeBuffer(eBuffer_U8);
    RValue args[4] = {Real(index), Real(0), Real(eBuffer_U8), Real(7)};
    RValue result = Real(0);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            args[1].val = i;
            CallBuiltin(poke, result, 4, args);
        }
        benchmark::DoNotOptimize(result.val);
    }
    Buffer_Free(index);
}

void BM_Ref_BufferPokeDirect(benchmark::State& state) {
    Buffer_Standard b(kCalls, eBuffer_Fixed, 1);
    RValue value = Real(7);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) b.Poke(i, eBuffer_U8, &value);
        benchmark::DoNotOptimize(b.Data());
    }
}

}  // namespace

BENCHMARK(BM_BufferWriteBuiltin)->Arg(eBuffer_U8)->Arg(eBuffer_F64);
BENCHMARK(BM_Ref_BufferWriteDirect)->Arg(eBuffer_U8)->Arg(eBuffer_F64);
BENCHMARK(BM_BufferReadBuiltin)->Arg(eBuffer_U8)->Arg(eBuffer_F64);
BENCHMARK(BM_Ref_BufferReadDirect)->Arg(eBuffer_U8)->Arg(eBuffer_F64);
BENCHMARK(BM_BufferPokeBuiltin);
BENCHMARK(BM_Ref_BufferPokeDirect);
BENCHMARK_MAIN();
