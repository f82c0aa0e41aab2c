// CRC-32, MD5 and SHA-1 over 1 MB against zlib's crc32 and OpenSSL's digests, in one run.
// Each pair reports bytes per second; the ratio of the pair's times is the figure to watch.
#include "core/digests.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

// Built on first use and then shared, so both sides of a pair digest the same 1048576 bytes. Each
// benchmark fetches it before its loop, which keeps the filling out of the timing.
const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(1 << 20);
        uint32_t x = 12345;
        for (auto& b : v) {
            // Arithmetic wraps modulo 2^32. The top byte is taken because the low bits of such a
            // generator repeat after short periods.
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        return v;
    }();
    return data;
}

void BM_CRC32_Engine(benchmark::State& state)
{
    const auto& data = Buffer();
    // The table has to be filled before CRC32_Buffer is called.
    CRC32_InitTable();
    // The engine's value is the bitwise complement of zlib's: where zlib gives 0x12345678, the
    // engine must give 0xEDCBA987. A mismatch marks the run as failed, and the timed loop is then
    // not entered.
    if (CRC32_Buffer(data.data(), data.size()) != ~uint32_t(crc32(0, data.data(), uInt(data.size()))))
        state.SkipWithError("CRC-32 differs from zlib");
    for (auto _ : state) benchmark::DoNotOptimize(CRC32_Buffer(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_CRC32_Zlib(benchmark::State& state)
{
    const auto& data = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// One-shot digest that returns true on success. The caller's buffer must have room for the chosen
// digest; EVP_MAX_MD_SIZE fits them all.
bool OpenSslDigest(const EVP_MD* md, const std::vector<uint8_t>& data, unsigned char* out)
{
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) == 1;
}

void BM_MD5_Engine(benchmark::State& state)
{
    const auto& data = Buffer();
    MD5Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), data.size());
    MD5_Final(&ctx);
    unsigned char reference[EVP_MAX_MD_SIZE];
    // An MD5 digest is 16 bytes long, so the rest of the larger reference buffer is left out of
    // the comparison.
    if (!OpenSslDigest(EVP_md5(), data, reference) || std::memcmp(reference, ctx.digest, 16) != 0)
        state.SkipWithError("MD5 differs from OpenSSL");
    for (auto _ : state) {
        // The context is reused, so each round must start from a fresh state after the previous
        // MD5_Final.
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), data.size());
        MD5_Final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_MD5_OpenSSL(benchmark::State& state)
{
    const auto& data = Buffer();
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        if (!OpenSslDigest(EVP_md5(), data, out)) state.SkipWithError("EVP_Digest failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_SHA1_Engine(benchmark::State& state)
{
    const auto& data = Buffer();
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, data.data(), data.size());
    unsigned char ours[20], reference[EVP_MAX_MD_SIZE];
    // The digest has to be finished before ctx.H is read below; a return value of 1 means success.
    if (SHA1_Result(&ctx) != 1) state.SkipWithError("SHA-1 context corrupted");
    // Unpacks the five 32-bit words with the high byte first, the order OpenSSL writes: 0x67452301
    // becomes 67 45 23 01. For k = 0 the shift is 24, for k = 3 it is 0.
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) ours[4 * i + k] = uint8_t(ctx.H[i] >> (24 - 8 * k));
    if (!OpenSslDigest(EVP_sha1(), data, reference) || std::memcmp(reference, ours, 20) != 0)
        state.SkipWithError("SHA-1 differs from OpenSSL");
    for (auto _ : state) {
        SHA1_Reset(&ctx);
        SHA1_Input(&ctx, data.data(), data.size());
        // Finishing the digest belongs to the timed work, as it does inside EVP_Digest on the
        // other side.
        benchmark::DoNotOptimize(SHA1_Result(&ctx));
        benchmark::DoNotOptimize(ctx.H);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_SHA1_OpenSSL(benchmark::State& state)
{
    // The digest buffer is reused, and each EVP_Digest call starts, feeds and finishes a digest of
    // its own, so no state carries over between iterations.
    const auto& data = Buffer();
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        if (!OpenSslDigest(EVP_sha1(), data, out)) state.SkipWithError("EVP_Digest failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

BENCHMARK(BM_CRC32_Engine);
BENCHMARK(BM_CRC32_Zlib);
BENCHMARK(BM_MD5_Engine);
BENCHMARK(BM_MD5_OpenSSL);
BENCHMARK(BM_SHA1_Engine);
BENCHMARK(BM_SHA1_OpenSSL);

BENCHMARK_MAIN();
