// Damaged high-score files: seeded mutations of well-formed files (bytes flipped, length and
// size words set to edge values, cut short or run on) go through the reader, which must
// leave the table keeping its promises (see high_scores_fuzz_input.h) and read nothing
// outside the input (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "world/high_scores_fuzz_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A file with the names given, values falling from 1000, the size word filled in.
Bytes SeedFile(const std::vector<std::string>& names)
{
    Bytes b = {'H', 'I', 'S', 'C'};
    PutU32(b, 0);
    int32_t value = 1000;
    for (const std::string& name : names) {
        PutU32(b, static_cast<uint32_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        while (b.size() % 4) b.push_back(0xF0);
        PutU32(b, static_cast<uint32_t>(value));
        value -= 7;
    }
    const auto size = static_cast<uint32_t>(b.size());
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

TEST(HighScoresMutationTest, DamagedFilesLeaveTheTableSound)
{
    const std::vector<Bytes> seeds = {
        SeedFile({"ann", "bo", "", "cyd", "dee", "e", "fin", "gus", "hal", "ivy"}),
        SeedFile({std::string(256, 'x'), "a", "b", "c", "d", "e", "f", "g", "h", "i"}),
        SeedFile({"one", "two", "three"}),
        SeedFile({}),
    };
    const uint32_t edges[] = {0, 1, 3, 4, 255, 256, 257, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu};
    std::mt19937 rng(4137);
    CaptureErrors quiet;
    int cases = 0;
    for (const Bytes& seed : seeds) {
        ASSERT_TRUE(HighScores_RunFuzzInput(seed.data(), seed.size()));
        for (int round = 0; round < 600; ++round, ++cases) {
            Bytes b = seed;
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits && !b.empty(); ++e) {
                switch (rng() % 5) {
                    case 0: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                    case 1: {
                        // An edge value into a word: the size word or a length word most often.
                        const size_t at = (rng() % (b.size() / 4 + 1)) * 4;
                        const uint32_t v = edges[rng() % (sizeof edges / sizeof edges[0])];
                        if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
                        break;
                    }
                    case 2: b.resize(rng() % (b.size() + 1)); break;
                    case 3: b.insert(b.end(), 1 + rng() % 12, static_cast<uint8_t>(rng())); break;
                    default: {
                        // The size word made to cover whatever the file now holds.
                        const auto size = static_cast<uint32_t>(b.size());
                        if (b.size() >= 8) std::memcpy(b.data() + 4, &size, 4);
                        break;
                    }
                }
            }
            // A copy of exactly the input's bytes, so a read past them is a sanitizer report.
            auto exact = std::make_unique<uint8_t[]>(b.size() + 1);
            if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
            ASSERT_TRUE(HighScores_RunFuzzInput(exact.get(), b.size())) << "case " << cases;
        }
    }
    HighScore_Init();
    EXPECT_EQ(cases, 2400);
}

}  // namespace
