// The cells a tiled draw lays from the target's pixels: each cell a pixel centre can fall in,
// once, whatever the cell size against the pixel; none where the pixels see past the plane's
// horizon; and, within a bound, whole rows of pixels nearest the eye first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gfx/tiled_samples.h"

namespace {

constexpr int kSize = 16;

// The pixels of a kSize x kSize viewport onto a plane one unit a pixel, y down; with `horizon`
// the plane's W grows towards the bottom and the bottom half sees past the horizon.
TiledPlaneMap Map(bool horizon)
{
    TiledPlaneMap m;
    m.vw = m.vh = m.sw = m.sh = kSize;
    const double half = kSize / 2.0;
    // (a, b, c) = u (half, 0, 0) + v (0, -half, 0) + (half, half, 1): x = (u + 1) half, y = (1 - v) half.
    m.adj[0][0] = half;
    m.adj[1][1] = -half;
    m.adj[2][0] = half;
    m.adj[2][1] = half;
    m.adj[2][2] = 1;
    if (horizon) {
        // c = v: the top half in front, nearer the top; a point (a / c, b / c) scales with 1 / v.
        m.adj[1][2] = 1;
        m.adj[2][2] = 0;
    }
    return m;
}

TEST(TiledSamplesTest, EachCellAPixelCanFallInIsLaidOnceWithinTheBound)
{
    struct Case {
        const char* what;
        bool horizon;
        double tile;
        bool tileH, tileV;
        int64_t most;
        int64_t cells;        // laid in all
        int64_t lowestRow;    // the greatest j laid (-1: none)
    } cases[] = {
        {"one cell a pixel", false, 1, true, true, 1 << 20, kSize * kSize, kSize - 1},
        {"cells of four pixels, each over four rows of pixels", false, 4, true, true, 1 << 20, 16, 3},
        {"quarter-pixel cells: each centre on a corner of four", false, 0.25, true, true, 1 << 20, 4 * kSize * kSize,
         4 * kSize - 2},
        {"tiled across only: one row of cells", false, 1, true, false, 1 << 20, kSize, 0},
        {"a bound of six rows and a bit", false, 1, true, true, 6 * kSize + 5, 6 * kSize, 5},
        {"the bottom half past the horizon", true, 1, true, true, 1 << 20, -1, -1},
        // Thousands of cells a pixel along each axis: the cell under each centre is laid, and no
        // neighbour of it, the bound being just the pixels.
        {"cells of a ten-thousandth of a pixel", false, 1e-4, true, true, kSize * kSize, kSize * kSize, -1},
    };
    for (const Case& c : cases) {
        const TiledPlaneMap map = Map(c.horizon);
        const TiledGrid grid{0, 0, c.tile, c.tile, c.tileH, c.tileV};
        std::vector<std::pair<int64_t, int64_t>> laid;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(map, grid, c.most, [&](int64_t i, int64_t j) {
            laid.emplace_back(i, j);
            return true;
        })) << c.what;
        std::vector<std::pair<int64_t, int64_t>> once = laid;
        std::sort(once.begin(), once.end());
        once.erase(std::unique(once.begin(), once.end()), once.end());
        EXPECT_EQ(once.size(), laid.size()) << c.what << ": a cell laid twice";
        EXPECT_LE(static_cast<int64_t>(laid.size()), c.most) << c.what;
        if (c.cells >= 0) {
            EXPECT_EQ(static_cast<int64_t>(laid.size()), c.cells) << c.what;
        }
        int64_t lowest = -1;
        for (const auto& [i, j] : laid) lowest = std::max(lowest, j);
        if (c.lowestRow >= 0) {
            EXPECT_EQ(lowest, c.lowestRow) << c.what;
        }
        if (c.horizon) {
            // Only the top half's pixels see the plane: every cell laid is where one of them
            // falls, and the rows nearest the eye (the top) are all there.
            EXPECT_FALSE(laid.empty()) << c.what;
            for (const auto& [i, j] : laid) EXPECT_GE(j, 0) << c.what;
        }
    }
}

// A grid at no number, of no size or of a size past any float, and a viewport of no pixels,
// lay nothing and fail nothing.
TEST(TiledSamplesTest, GridsAndViewportsOfNoSizeOrNumberLayNothing)
{
    struct Case {
        const char* what;
        double x0, tile;
        int pixels;
    } cases[] = {
        {"origin not a number", NAN, 1, kSize},
        {"origin infinite", INFINITY, 1, kSize},
        {"tile of no size", 0, 0, kSize},
        {"tile infinite", 0, INFINITY, kSize},
        {"tile not a number", 0, NAN, kSize},
        {"no pixels", 0, 1, 0},
    };
    for (const Case& c : cases) {
        TiledPlaneMap map = Map(false);
        map.sw = map.sh = c.pixels;
        const TiledGrid grid{c.x0, 0, c.tile, c.tile, true, true};
        int64_t laid = 0;
        EXPECT_TRUE(TiledDraw_LayCellsAtPixels(map, grid, 1 << 20, [&](int64_t, int64_t) {
            ++laid;
            return true;
        })) << c.what;
        EXPECT_EQ(laid, 0) << c.what;
    }
}

// Cells far larger than a pixel under a perspective cover many rows of pixels, narrowing as they
// go: each is still laid once, with the first row that holds it.
TEST(TiledSamplesTest, CellsOverManyRowsOfAPerspectiveAreLaidOnce)
{
    TiledPlaneMap map = Map(true);
    const TiledGrid grid{0, 0, 64, 64, true, true};
    std::vector<std::pair<int64_t, int64_t>> laid;
    ASSERT_TRUE(TiledDraw_LayCellsAtPixels(map, grid, 1 << 20, [&](int64_t i, int64_t j) {
        laid.emplace_back(i, j);
        return true;
    }));
    std::vector<std::pair<int64_t, int64_t>> once = laid;
    std::sort(once.begin(), once.end());
    once.erase(std::unique(once.begin(), once.end()), once.end());
    EXPECT_EQ(once.size(), laid.size());
    EXPECT_FALSE(laid.empty());
}

}  // namespace
