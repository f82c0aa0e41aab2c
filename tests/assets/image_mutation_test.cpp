/*
 * Damages valid images in a repeatable way and runs them through DecodeImageInput. Seeds builds
 * one list covering PNG, JPEG, GIF and both texture forms, and the test makes 400 altered copies
 * of each seed. Four kinds of damage take turns, and the outcomes are counted as decoded or
 * refused.
 */
#include "assets/image_decode_input.h"
#include "assets/image_fixtures.h"
#include "core/console.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<Bytes> Seeds() {
    const std::string suite = pwtest::CorpusPath("png/");
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 24 * 16; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
    std::vector<uint32_t> pixels;
    // Groups of equal pixels give runs, and every seventh pixel changes alpha as well as colour,
    // so the encoder has to leave its short forms.
    for (int i = 0; i < 20 * 9; ++i) pixels.push_back(i % 7 == 0 ? Rgba(i, i * 5, 3, 200) : Rgba(i / 4, 9, 9, 255));
    const Bytes fioq = EncodeFioq(20, 9, pixels);
    // The packed header is written by hand: the tag, then 20 and 9 as 16-bit sizes, low byte
    // first.
    Bytes packed = {'2', 'z', 'o', 'q', 20, 0, 9, 0};
    const Bytes z = Bzip2(fioq);
    packed.insert(packed.end(), z.begin(), z.end());
    GifImage gif;
    gif.screenWidth = 12;
    gif.screenHeight = 10;
    gif.left = 2;
    gif.width = 8;
    gif.height = 8;
    gif.interlace = true;
    gif.globalMap = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    gif.gceBytes = 4;
    gif.transparentIndex = 2;
    for (int i = 0; i < 64; ++i) gif.raster.push_back(static_cast<uint8_t>(i % 4));
    return {
        ReadFileBytes(suite + "primary/basn2c08.png"),
        ReadFileBytes(suite + "primary/basi3p02.png"),
        ReadFileBytes(suite + "primary/tbrn2c08.png"),
        MakeJpeg(24, 16, rgb, {}),
        MakeJpeg(24, 16, rgb, {3, true, true}),
        MakeGif(gif),
        fioq,
        packed,
    };
}

// Every seed decodes; then seeded single-byte changes, byte runs and truncations of each must be
// decoded or refused without reading or writing outside any buffer (the sanitizer build checks).
TEST(ImageMutation, DecodersSurviveDamagedInputs) {
    DummyConsole quiet;
    tagIConsole* saved = g_DebugConsole;
    g_DebugConsole = &quiet;
    // A fixed seed makes mt19937 yield the same sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261213);
    int decoded = 0, refused = 0;
    for (const Bytes& seed : Seeds()) {
        ASSERT_TRUE(DecodeImageInput(seed.data(), seed.size()));
        for (int round = 0; round < 400; ++round) {
            Bytes data = seed;
            switch (round % 4) {
            case 0:
                // The XOR value is 1 to 255, never 0, so the chosen byte does change.
                data[rng() % data.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
                break;
            case 1: {
                const size_t at = rng() % data.size();
                // The bound is drawn again on each pass. At least one byte is replaced and at most
                // eight, fewer at the end of the data.
                for (size_t i = at; i < data.size() && i < at + 1 + rng() % 8; ++i)
                    data[i] = static_cast<unsigned char>(rng());
                break;
            }
            case 2:
                // The new length is below the old one and may be 0.
                data.resize(rng() % data.size());
                break;
            default:
                // Extreme byte values push lengths and sizes towards their limits.
                for (int i = 0; i < 3; ++i) data[rng() % data.size()] = static_cast<unsigned char>(rng() % 2 ? 0xFF : 0);
            }
            // Keep the first bytes so the same decoder is reached.
            for (size_t i = 0; i < 4 && i < data.size(); ++i) data[i] = seed[i];
            (DecodeImageInput(data.data(), data.size()) ? decoded : refused)++;
        }
    }
    g_DebugConsole = saved;
    // Both outcomes must occur; otherwise the damage was too harsh or too mild to exercise both
    // paths.
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace
