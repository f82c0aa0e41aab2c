// The file-to-sprite pipeline over damaged inputs, deterministically: PNG, JPEG and GIF seeds
// with fuzzed frame counts and flags, single-byte changes and truncations; each is made into a
// sprite that keeps its record's promises or refused (the sanitizer build checks the memory).
#include <gtest/gtest.h>

#include <random>

#include "assets/image_fixtures.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "gfx/sprite_image_fuzz_input.h"

namespace {

struct Seed {
    Bytes file;
    int width;  // of the decoded image
};

std::vector<Seed> Seeds()
{
    std::vector<uint8_t> rgb, rgba;
    for (int i = 0; i < 24 * 16; ++i) {
        rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
        rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i * 5), 9, uint8_t(i % 7 ? 255 : 0)});
    }
    GifImage gif;
    gif.screenWidth = 12;
    gif.screenHeight = 10;
    gif.width = 8;
    gif.height = 8;
    gif.globalMap = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int i = 0; i < 64; ++i) gif.raster.push_back(static_cast<uint8_t>(i % 4));
    return {{MakePng(24, 16, 6, rgba), 24}, {MakePng(24, 16, 2, rgb), 24}, {MakeJpeg(24, 16, rgb, {}), 24},
            {MakeGif(gif), 12}};
}

TEST(SpriteImageMutation, DamagedFilesAndOddCountsMakeSoundSpritesOrNone)
{
    CaptureDebug quiet;
    CaptureLog quietLog;
    std::mt19937 rng(20261214);
    int made = 0, refused = 0;
    for (const auto& [image, width] : Seeds()) {
        // Whole files with every count from -3 to 30 and every flag combination: a count above
        // the image's width is refused (a frame is at least one column).
        for (int count = -3; count <= 30; ++count) {
            Bytes input = {static_cast<uint8_t>(count), static_cast<uint8_t>(count * 5)};
            input.insert(input.end(), image.begin(), image.end());
            ASSERT_EQ(SpriteImage_RunFuzzInput(input.data(), input.size()), count > width ? 0 : 1) << count;
        }
        for (int round = 0; round < 300; ++round) {
            Bytes input = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
            input.insert(input.end(), image.begin(), image.end());
            if (round % 3 == 0) input.resize(2 + rng() % image.size());
            else input[2 + rng() % image.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            const int r = SpriteImage_RunFuzzInput(input.data(), input.size());
            made += r == 1;
            refused += r == 0;
        }
    }
    // Both outcomes are reached: the test sees the pipeline's success and refusal paths.
    EXPECT_GT(made, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
