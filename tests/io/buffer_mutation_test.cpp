// Deterministic mutation runs of the buffer fuzz program: seeded random programs and
// mutations of a seed program run on every kind without a crash or a sanitizer report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "io/buffer_fuzz_driver.h"

namespace {

TEST(BufferMutation, RandomProgramsRunOnEveryKind) {
    std::mt19937 rng(20261213);
    int ran = 0;
    testing::internal::CaptureStdout();  // inflate failures are logged
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> input(rng() % 600);
        for (uint8_t& byte : input) byte = static_cast<uint8_t>(rng());
        if (!input.empty()) input[0] = static_cast<uint8_t>(round % 5);  // every kind in turn
        ran += pwtest::RunBufferProgram(input.data(), input.size());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_GT(ran, 5000);
}

TEST(BufferMutation, MutatedZlibStreamsAreRefusedOrInflated) {
    std::vector<uint8_t> plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * i);
    uLongf packedSize = compressBound(plain.size());
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, plain.data(), plain.size()), Z_OK);
    packed.resize(packedSize);
    std::mt19937 rng(7);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> input = packed;
        for (int k = 0; k < 3; ++k) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        Buffer_Standard b(0, eBuffer_Grow, 1);
        b.WriteData(input.data(), 1, static_cast<int>(input.size()));
        int n = 0;
        uint8_t* out = b.Decompress(&n);
        if (out) {
            EXPECT_GT(n, 0);
        }
        std::free(out);
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
