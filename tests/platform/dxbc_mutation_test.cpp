// Damaged shader bytecode through the pre-check and the translator program, as the engine
// translates: seeded changes of the code and signature chunks, re-sealed with a correct
// checksum so they reach past the container check, each pair translating whole or being
// refused by a stage. The translator library dies on some of them: only that pair fails.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/dxbc_translate.h"
#include "platform/translator_process.h"
#include "support/dxbc_writer.h"

namespace {

using pwtest::Bytes;

void Reseal(Bytes& b) {
    uint32_t sum[4];
    if (b.size() >= 20 && Dxbc_Checksum(b.data(), b.size(), sum)) std::memcpy(b.data() + 4, sum, 16);
}

// One seeded change of `blob`: a byte, a whole word (often a small number, as tokens are),
// a run of bytes, a cut, or a byte left with the old checksum.
void Mutate(Bytes& blob, std::mt19937& rng, int kind) {
    const size_t words = blob.size() / 4;
    // The chunks start after the header and the table; most changes go there.
    const size_t from = 32;
    auto at = [&] { return from + rng() % (blob.size() - from); };
    switch (kind) {
        case 0: blob[at()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: {
            const size_t w = 8 + rng() % (words - 8);
            const uint32_t v = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 300);
            std::memcpy(blob.data() + 4 * w, &v, 4);
            break;
        }
        case 2: {
            const size_t start = at();
            for (size_t i = start; i < blob.size() && i < start + 1 + rng() % 12; ++i) blob[i] = static_cast<uint8_t>(rng());
            break;
        }
        case 3: blob.resize(from + rng() % (blob.size() - from)); break;
        default: blob[rng() % blob.size()] ^= 0x10; return;  // the checksum no longer agrees
    }
    Reseal(blob);
}

TEST(DxbcMutation, DamagedPairsTranslateWholeOrAreRefusedByAStage) {
    TranslatorProcess_Use(PW_TRANSLATOR_BINARY);
    std::mt19937 rng(20261214);
    int translated = 0, refused[2] = {0, 0}, deaths = 0;
    for (int major : {4, 5}) {
        const Bytes vs = pwtest::Dxbc_TintVertexShader(major), ps = pwtest::Dxbc_TintPixelShader(major);
        for (int round = 0; round < 1500; ++round) {
            Bytes v = vs, p = ps;
            const int kind = round % 5;
            Mutate(round % 2 ? p : v, rng, kind);
            if (round % 7 == 0) Mutate(round % 2 ? v : p, rng, (kind + 1) % 4);
            DxbcProgram out;
            int stage = -1;
            std::string why;
            if (Dxbc_TranslatePair(v.data(), v.size(), p.data(), p.size(), &out, &stage, &why)) {
                ++translated;
                EXPECT_FALSE(out.vertexSource.empty());
                EXPECT_FALSE(out.pixelSource.empty());
            } else {
                ASSERT_TRUE(stage == 0 || stage == 1) << round;
                EXPECT_FALSE(why.empty()) << round;
                ++refused[stage];
                deaths += why == "the translator program died";
            }
        }
    }
    TranslatorProcess_Stop();
    TranslatorProcess_Use("");
    // With the translator library of the time one pair dies (an assertion on a temp register
    // the pre-check let through); the run goes on.
    RecordProperty("deaths", deaths);
    EXPECT_GT(translated, 0);
    EXPECT_GT(refused[0], 0);
    EXPECT_GT(refused[1], 0);
}

}  // namespace
