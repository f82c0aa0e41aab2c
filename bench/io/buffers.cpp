// Buffers against the plain operations they stand for, each pair in one run: copies and
// fills against memcpy/memset, typed writes and reads against stores into a plain array,
// digests against OpenSSL and zlib, compression against direct zlib calls.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "io/buffer.h"

namespace {

// Fills n bytes from a linear congruential generator with a fixed seed, so every run gets the same
// data and a shorter request yields a prefix of a longer one. The byte is taken from the top of
// the 32-bit state because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

constexpr int kMB = 1 << 20;

void BM_Copy_Buffer(benchmark::State& state) {
    Buffer_Standard src(kMB, eBuffer_Fixed, 1), dst(kMB, eBuffer_Fixed, 1);
    for (auto _ : state) {
        src.CopyTo(0, kMB, &dst, 0);
        benchmark::DoNotOptimize(dst.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_CopyMemoryIn_Buffer(benchmark::State& state) {
    const auto data = Bytes(kMB);
    Buffer_Standard dst(kMB, eBuffer_Fixed, 1);
    for (auto _ : state) {
        Buffer_CopyMemoryIn(&dst, data.data(), kMB, 0, kMB, 0, false, false, false);
        benchmark::DoNotOptimize(dst.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_Copy_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> src(kMB), dst(kMB);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kMB);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_Fill_Buffer(benchmark::State& state) {
    Buffer_Standard b(kMB, eBuffer_Fixed, 1);
    RValue v;
    RValue_SetReal(&v, 7);
    for (auto _ : state) {
        // The value 7 and the one-megabyte length match the memset reference, so both sides store
        // the same bytes.
        b.Fill(0, kMB, eBuffer_U8, &v, -1, true);
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_Fill_Memset(benchmark::State& state) {
    std::vector<uint8_t> d(kMB);
    for (auto _ : state) {
        std::memset(d.data(), 7, kMB);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

// Typed writes then reads of 4,096 values; kind and width from the arguments.
void BM_Typed_Buffer(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0)), kind = static_cast<int>(state.range(1));
    const int width = Buffer_SizeOfType(type), n = 4096;
    // A growing buffer starts at zero bytes and has to enlarge itself during the first writes,
    // while a fixed one is given its full size up front, for example 4096 * 8 = 32768 bytes for
    // f64. The buffer outlives the timed loop, so it is constructed once per run, not once per
    // iteration.
    Buffer_Standard b(kind == eBuffer_Grow ? 0 : n * width, kind, width);
    RValue v, out;
    RValue_SetReal(&v, 5);
    RValue_SetReal(&out, 0);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int i = 0; i < n; ++i) b.Write(type, &v);
        // The reads work from the current position, so it must return to the start or they would
        // begin where the writes ended.
        b.Seek(0, 0);
        for (int i = 0; i < n; ++i) b.Read(type, &out);
        benchmark::DoNotOptimize(out);
    }
    // Each value counts twice, once written and once read: 8192 items per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * n * 2);
}

template <typename T>
void BM_Typed_Array(benchmark::State& state) {
    const int n = 4096;
    std::vector<T> a(n);
    // Being volatile, the value is loaded and converted to T for every store, so the compiler
    // cannot reduce the loop to a constant fill.
    volatile double value = 5;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) a[i] = static_cast<T>(value);
        benchmark::ClobberMemory();
        for (int i = 0; i < n; ++i) sum += static_cast<double>(a[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n * 2);
}

// Returns one of two shared buffers, both filled on the first call from the same sequence, so the
// small one holds the large one's first megabyte. Any size other than kMB selects the large
// buffer, so a caller must not ask for more than 64 * kMB bytes.
Buffer_Standard& Digested(int size) {
    static Buffer_Standard small(kMB, eBuffer_Fixed, 1), large(64 * kMB, eBuffer_Fixed, 1);
    Buffer_Standard& b = size == kMB ? small : large;
    static bool filled = false;
    if (!filled) {
        auto d = Bytes(64 * kMB);
        std::memcpy(large.Data(), d.data(), d.size());
        std::memcpy(small.Data(), d.data(), kMB);
        filled = true;
    }
    return b;
}

// Kind picks the digest: 0 is MD5, 1 is SHA-1 and 2 is CRC-32. It is a template argument, so the
// choice is a compile-time constant and adds no branching to the loop.
template <int Kind>
void BM_Digest_Buffer(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Buffer_Standard& b = Digested(size);
    RValue out;
    RValue_SetUndefined(&out);
    for (auto _ : state) {
        if (Kind == 0) b.MD5(&out, 0, size);
        if (Kind == 1) b.SHA1(&out, 0, size);
        if (Kind == 2) b.CRC32(&out, 0, size);
        // The result is released and reset to undefined before the next digest writes to it, so
        // results do not pile up; this cost is part of the measured time.
        RValue_Free(&out);
        RValue_SetUndefined(&out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

template <int Kind>
void BM_Digest_Reference(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Buffer_Standard& b = Digested(size);
    // Large enough for the 20 bytes of SHA-1 and the 16 of MD5.
    unsigned char md[64];
    for (auto _ : state) {
        if (Kind == 0) EVP_Digest(b.Data(), size, md, nullptr, EVP_md5(), nullptr);
        if (Kind == 1) EVP_Digest(b.Data(), size, md, nullptr, EVP_sha1(), nullptr);
        // The checksum comes back as a return value and never reaches md, so it needs its own
        // guard against being optimized away.
        if (Kind == 2) benchmark::DoNotOptimize(crc32(0, b.Data(), static_cast<uInt>(size)));
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Compressible input: text-like bytes.
Buffer_Standard& Packable() {
    static Buffer_Standard b(kMB, eBuffer_Fixed, 1);
    static bool filled = false;
    if (!filled) {
        // The phrase is 20 characters long, so i % 20 never reaches the terminator. Each 4096-byte
        // block shifts the letters by 0, 1 or 2: at i = 4096 the index is 16 and the shift 1, so
        // 'f' is stored as 'g'.
        for (int i = 0; i < kMB; ++i) b.Data()[i] = static_cast<uint8_t>("the quick brown fox "[i % 20] + (i / 4096) % 3);
        // The bytes were stored directly through Data(), so the used size is set by hand.
        b.SetUsedSize(kMB);
        filled = true;
    }
    return b;
}

void BM_Compress_Buffer(benchmark::State& state) {
    Buffer_Standard& b = Packable();
    for (auto _ : state) {
        int n = 0;
        // The compressed block belongs to the caller and is released with free in every pass,
        // inside the measured time.
        std::free(b.Compress(0, kMB, &n));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_Compress_Zlib(benchmark::State& state) {
    Buffer_Standard& b = Packable();
    for (auto _ : state) {
        // compress reads n as the output capacity and overwrites it with the compressed length, so
        // it is set anew each pass. compressBound gives the worst case, so the output always fits.
        uLongf n = compressBound(kMB);
        std::vector<uint8_t> out(n);
        compress(out.data(), &n, b.Data(), kMB);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

std::vector<uint8_t>& Packed() {
    static std::vector<uint8_t> packed = [] {
        uLongf n = compressBound(kMB);
        std::vector<uint8_t> out(n);
        compress(out.data(), &n, Packable().Data(), kMB);
        // Trims the worst-case allocation to the real stream length, since both decompression
        // benchmarks take packed.size() as their input length.
        out.resize(n);
        return out;
    }();
    return packed;
}

void BM_Decompress_Buffer(benchmark::State& state) {
    auto& packed = Packed();
    Buffer_Standard b(static_cast<int>(packed.size()), eBuffer_Fixed, 1);
    std::memcpy(b.Data(), packed.data(), packed.size());
    b.SetUsedSize(static_cast<int>(packed.size()));
    for (auto _ : state) {
        int n = 0;
        std::free(b.Decompress(&n));
    }
    // Throughput counts the megabyte of unpacked output, not the smaller packed input, as the zlib
    // reference does.
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

void BM_Decompress_Zlib(benchmark::State& state) {
    auto& packed = Packed();
    for (auto _ : state) {
        // zlib's best case: the output size known in advance.
        std::vector<uint8_t> out(kMB);
        // uncompress replaces the capacity with the length it produced, so it is reset before
        // every call.
        uLongf got = kMB;
        uncompress(out.data(), &got, packed.data(), packed.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMB);
}

}  // namespace

BENCHMARK(BM_Copy_Buffer);
BENCHMARK(BM_CopyMemoryIn_Buffer);
BENCHMARK(BM_Copy_Memcpy);
BENCHMARK(BM_Fill_Buffer);
BENCHMARK(BM_Fill_Memset);
// Runs all six pairings of three value types with two buffer kinds; the arrays below cover the
// same three widths.
BENCHMARK(BM_Typed_Buffer)->ArgsProduct({{eBuffer_U8, eBuffer_U32, eBuffer_F64}, {eBuffer_Fixed, eBuffer_Grow}});
BENCHMARK(BM_Typed_Array<uint8_t>);
BENCHMARK(BM_Typed_Array<uint32_t>);
BENCHMARK(BM_Typed_Array<double>);
BENCHMARK(BM_Digest_Buffer<0>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Digest_Reference<0>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Digest_Buffer<1>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Digest_Reference<1>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Digest_Buffer<2>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Digest_Reference<2>)->Arg(kMB)->Arg(64 * kMB);
BENCHMARK(BM_Compress_Buffer);
BENCHMARK(BM_Compress_Zlib);
BENCHMARK(BM_Decompress_Buffer);
BENCHMARK(BM_Decompress_Zlib);
BENCHMARK_MAIN();
