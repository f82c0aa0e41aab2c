// End to end: the sample game that scripts/run plays, run by the engine binary on the
// offscreen driver. It prints its tour and ends by itself with status 0; the frame it saves
// in its first room holds each part of the picture it draws (the background colour, the
// tilemap's grass and soil, the rock and the walker sprites, the rectangle, circle and
// triangle, the title in the default font) in the amount of pixels that part covers, and not
// the flag at the room's left edge, which the scrolled view has left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/sample_games.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::sample;

class SampleGameTest : public EngineGameTest {
protected:
    SampleGameTest() : EngineGameTest("/tmp/pw_sample_game_XXXXXX") {}
};

int OpaqueCount(bool (*opaque)(int, int))
{
    int n = 0;
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) n += opaque(x, y) ? 1 : 0;
    return n;
}

bool Near(const uint8_t* p, Rgb c)
{
    return std::abs(p[0] - c.r) <= 8 && std::abs(p[1] - c.g) <= 8 && std::abs(p[2] - c.b) <= 8;
}

TEST_F(SampleGameTest, ItDrawsEachPartOfItsPictureThroughTheScrolledViewAndEndsByItself)
{
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, BuildSampleGame(), {"guide: saved", "walker", "painter", "guide: game_end"});
    ASSERT_EQ(run.status, 0) << run.all;
    const std::string painter = "painter: shapes drawn, the view scrolls", walker = "walker: following path_loop";
    // Each game: the walker starts its path once and the painter's room starts three times.
    const std::vector<std::string> expected = {walker,  painter, "guide: saved the frame as sample.png",
                                               painter, painter, walker,
                                               painter, painter, painter,
                                               "guide: game_end"};
    EXPECT_EQ(run.lines, expected) << run.all;

    const std::vector<uint8_t> frame = ReadSavedFrame(dir / "xdg" / "SampleGame" / "sample.png", kWindowWidth, kWindowHeight);
    ASSERT_FALSE(frame.empty());
    // Each part in its colour inside the screen rectangle where it lies (its room rectangle
    // moved by the view's scroll, widened by a pixel or two).
    const int scroll = kScrollPerStep * kFrameStep;
    struct Part {
        const char* name;
        Rgb colour;
        double expected, tolerance;
        int left, top, right, bottom;  // in room coordinates, inclusive
        int counted = 0;
    };
    const double rectangle = (kRectRight - kRectLeft + 1) * (kRectBottom - kRectTop + 1);
    const double triangle = (kTriangleX[1] - kTriangleX[0]) * (kTriangleY[0] - kTriangleY[2]) / 2.0;
    const double circle = M_PI * kCircleRadius * kCircleRadius;
    // The walker, kScrollPerStep pixels a step along the path's top edge from its left end.
    const int walkerX = kPathLeft + kScrollPerStep * kFrameStep;
    std::vector<Part> parts = {
        {"grass", kGrass, 1.0 * kWindowWidth * kTile, 2, 0, kGrassTop, kRoomWidth, kGrassTop + kTile - 1},
        {"soil", kSoil, 1.0 * kWindowWidth * (kWindowHeight - kGrassTop - kTile), 2, 0, kGrassTop + kTile, kRoomWidth,
         kWindowHeight - 1},
        {"rock", kRock, 1.0 * OpaqueCount(RockOpaque), 2, kRockX - 8, kRockY - 8, kRockX + 7, kRockY + 7},
        {"walker", kWalker, 1.0 * OpaqueCount(WalkerOpaque), 2, walkerX - 10, kPathTop - 8, walkerX + 9, kPathTop + 7},
        {"rectangle", kRectangle, rectangle, 2.0 * (kRectRight - kRectLeft + kRectBottom - kRectTop), kRectLeft,
         kRectTop, kRectRight + 1, kRectBottom + 1},
        {"circle", kCircle, circle, 0.08 * circle, kCircleX - kCircleRadius - 1, kCircleY - kCircleRadius - 1,
         kCircleX + kCircleRadius + 1, kCircleY + kCircleRadius + 1},
        {"triangle", kTriangle, triangle, 0.08 * triangle, kTriangleX[0] - 1, kTriangleY[2] - 1, kTriangleX[1] + 1,
         kTriangleY[0] + 1},
        {"flag", kFlag, 0, 0, 0, 0, kRoomWidth, kWindowHeight},
    };
    int text = 0, background = 0, other = 0;
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x) {
            const uint8_t* p = &frame[static_cast<size_t>(y * kWindowWidth + x) * 4];
            const int roomX = x + scroll;
            bool known = false;
            for (Part& part : parts)
                if (Near(p, part.colour) && roomX >= part.left && roomX <= part.right && y >= part.top &&
                    y <= part.bottom) {
                    ++part.counted;
                    known = true;
                }
            // The title, in the GUI layer: white only in the band at the top left.
            if (Near(p, kText)) {
                ++text;
                EXPECT_TRUE(y >= 4 && y <= 32 && x >= 4 && x <= 250) << "white at " << x << "," << y;
                known = true;
            }
            if (Near(p, kBackground)) {
                ++background;
                known = true;
            }
            other += known ? 0 : 1;
        }
    double covered = 0;
    for (const Part& part : parts) {
        EXPECT_NEAR(part.counted, part.expected, part.tolerance) << part.name;
        covered += part.expected;
    }
    // The title: enough white pixels for its 21 characters.
    EXPECT_GT(text, 120);
    // The rest is background, but for the blended edges of the text and the circle.
    EXPECT_LT(other, 1000);
    EXPECT_NEAR(background, kWindowWidth * kWindowHeight - covered - text - other, 0.08 * circle + 200);
}

}  // namespace
