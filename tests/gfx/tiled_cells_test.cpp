// The cells a tiled draw lays from the target's pixels: the bound never passed, no cell twice,
// and every pixel centre's cell laid while the bound holds the pixels, under port offsets,
// flipped and mirrored maps, perspectives with a horizon, cells of every size, maps that flatten
// the plane, and bounds of nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "assets/hang_guard.h"
#include "gfx/tiled_samples.h"

namespace {

struct Port {
    int vx, vy, vw, vh, sx, sy, sw, sh;
};

// (a, b, c) = u row0 + v row1 + row2, over det.
struct Plane {
    const char* what;
    double adj[3][3];
    double det;
};

// The cell under a pixel centre, taken back as the draw's own map takes it; false where the
// centre sees no point of the plane.
bool CentreCell(const TiledPlaneMap& m, const TiledGrid& g, double px, double py, int64_t* i, int64_t* j)
{
    const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py - m.vy) / m.vh;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = (u * m.adj[0][k] + v * m.adj[1][k] + m.adj[2][k]) / m.det;
    if (!(p[2] > 0)) return false;
    const double x = p[0] / p[2], y = p[1] / p[2];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(1 / p[2])) return false;
    const double fi = std::floor((x - g.x0) / g.tw), fj = std::floor((y - g.y0) / g.th);
    if (std::fabs(fi) > 1e15 || std::fabs(fj) > 1e15) return false;  // clamped far out: not judged
    *i = static_cast<int64_t>(fi), *j = static_cast<int64_t>(fj);
    if ((!g.tileH && *i != 0) || (!g.tileV && *j != 0)) return false;
    return true;
}

TEST(TiledCells, BoundOnceAndEveryCentreUnderPortsFlipsAndFlatMaps)
{
    const Port ports[] = {
        {0, 0, 24, 20, 0, 0, 24, 20},
        {-7, 13, 40, 30, 3, 15, 20, 12},     // the target holds part of a port set off its corner
        {100, -50, 17, 9, 100, -50, 17, 9},  // odd sizes, far offsets
        {0, 0, 1, 1, 0, 0, 1, 1},            // one pixel
        {0, 0, 64, 1, 0, 0, 64, 1},          // one row
    };
    const Plane planes[] = {
        {"flat, y down", {{8, 0, 0}, {0, -8, 0}, {8, 8, 1}}, 1},
        {"mirrored across", {{-8, 0, 0}, {0, -8, 0}, {8, 8, 1}}, 1},
        {"flipped down (y up)", {{8, 0, 0}, {0, 8, 0}, {8, 8, 1}}, 1},
        {"turned a quarter", {{0, 8, 0}, {8, 0, 0}, {8, 8, 1}}, 1},
        {"negative det", {{8, 0, 0}, {0, -8, 0}, {8, 8, 1}}, -1},
        {"perspective, horizon mid-port", {{8, 0, 0}, {0, -8, 1}, {8, 8, 0}}, 1},
        {"perspective, horizon at the bottom edge", {{8, 0, 0}, {0, -8, 1}, {8, 8, 1}}, 1},
        {"perspective across, mirrored", {{-8, 0, 1}, {0, -8, 0}, {8, 8, 0.05}}, 1},
        {"tilted and turned", {{5, 3, 0.3}, {-2, 6, 0.7}, {1, 1, 1}}, 1},
        {"singular: rank one", {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, 1},
        {"singular: det 0", {{8, 0, 0}, {0, -8, 0}, {8, 8, 1}}, 0},
        {"all zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1},
        {"c 0 everywhere", {{8, 0, 0}, {0, -8, 0}, {8, 8, 0}}, 1},
        {"huge entries", {{1e300, 0, 0}, {0, -1e300, 0}, {1e300, 1e300, 1}}, 1},
        {"tiny c", {{8, 0, 0}, {0, -8, 0}, {8, 8, 1e-300}}, 1},
    };
    struct Grid {
        double x0, y0, tw, th;
        bool tileH, tileV;
    } grids[] = {
        {0, 0, 1, 1, true, true},     {0.5, -0.25, 0.3, 0.7, true, true}, {-3, 2, 7, 5, true, true},
        {0, 0, 1e-4, 1e-4, true, true}, {0, 0, 1e-4, 3, true, true},     {1e15, -1e15, 2, 2, true, true},
        {0, 0, 1, 1, true, false},    {0, 0, 1, 1, false, true},           {0, 0, 2, 2, false, false},
        {0, 0, 0, 1, true, true},     {0, 0, 1, -1, true, true},           {0, 0, 1e300, 1e-300, true, true},
    };
    const double bounds[] = {4, 1, 0.5, 0.1, 0, -1};  // times the port's pixels (-1: a bound of -5)
    int rounds = 0, faults = 0;
    for (const Port& pt : ports)
        for (const Plane& pl : planes)
            for (const Grid& gr : grids)
                for (const double bf : bounds) {
                    TiledPlaneMap m;
                    std::copy(&pl.adj[0][0], &pl.adj[0][0] + 9, &m.adj[0][0]);
                    m.det = pl.det;
                    m.vx = pt.vx, m.vy = pt.vy, m.vw = pt.vw, m.vh = pt.vh;
                    m.sx = pt.sx, m.sy = pt.sy, m.sw = pt.sw, m.sh = pt.sh;
                    const TiledGrid g{gr.x0, gr.y0, gr.tw, gr.th, gr.tileH, gr.tileV};
                    const int64_t pixels = int64_t{pt.sw} * pt.sh;
                    const int64_t most = bf < 0 ? -5 : static_cast<int64_t>(bf * static_cast<double>(pixels));
                    std::vector<std::pair<int64_t, int64_t>> laid;
                    const bool ok = TiledDraw_LayCellsAtPixels(m, g, most, [&](int64_t i, int64_t j) {
                        laid.emplace_back(i, j);
                        return true;
                    });
                    ++rounds;
                    auto fault = [&](const char* what, int64_t detail) {
                        if (++faults <= 16)
                            ADD_FAILURE() << what << " " << detail << ": port " << pt.vx << "," << pt.vy << " " << pt.vw
                                          << "x" << pt.vh << " shown " << pt.sx << "," << pt.sy << " " << pt.sw << "x"
                                          << pt.sh << ", " << pl.what << ", grid " << gr.x0 << "," << gr.y0 << " "
                                          << gr.tw << "x" << gr.th << " " << gr.tileH << gr.tileV << ", most " << most
                                          << ", laid " << laid.size();
                    };
                    if (!ok) fault("failed", 0);
                    if (static_cast<int64_t>(laid.size()) > std::max<int64_t>(most, 0)) fault("past the bound", most);
                    auto once = laid;
                    std::sort(once.begin(), once.end());
                    once.erase(std::unique(once.begin(), once.end()), once.end());
                    if (once.size() != laid.size()) fault("laid twice", static_cast<int64_t>(laid.size() - once.size()));
                    if (!(gr.tw > 0) || !(gr.th > 0)) {
                        if (!laid.empty()) fault("cells of no size laid", 0);
                        continue;
                    }
                    // Every centre's cell while the bound holds every pixel.
                    if (most < pixels) continue;
                    int64_t missing = 0;
                    for (int py = pt.sy; py < pt.sy + pt.sh; ++py)
                        for (int px = pt.sx; px < pt.sx + pt.sw; ++px) {
                            int64_t i, j;
                            if (!CentreCell(m, g, px + 0.5, py + 0.5, &i, &j)) continue;
                            if (!std::binary_search(once.begin(), once.end(), std::make_pair(i, j))) ++missing;
                        }
                    if (missing) fault("centres not laid", missing);
                }
    std::printf("rounds %d, faults %d\n", rounds, faults);
    EXPECT_EQ(faults, 0);
}

// A bound smaller than the pixels but larger than the cells they show: cells four pixels wide
// over a 16 x 16 port are 16 in all, shown in four rows of pixels each; a bound of 20 holds them
// all, so none may be left out for being counted once a row.
TEST(TiledCells, ABoundThatHoldsEveryCellLaysEveryCentresCell)
{
    TiledPlaneMap m;
    m.vw = m.vh = m.sw = m.sh = 16;
    m.adj[0][0] = 8, m.adj[1][1] = -8, m.adj[2][0] = 8, m.adj[2][1] = 8, m.adj[2][2] = 1;
    const TiledGrid g{0, 0, 4, 4, true, true};
    std::vector<std::pair<int64_t, int64_t>> laid;
    ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, g, 20, [&](int64_t i, int64_t j) {
        laid.emplace_back(i, j);
        return true;
    }));
    std::sort(laid.begin(), laid.end());
    int64_t missing = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::binary_search(laid.begin(), laid.end(), std::make_pair<int64_t, int64_t>(i, j))) ++missing;
    std::printf("laid %zu, centre cells missing %lld\n", laid.size(), static_cast<long long>(missing));
    EXPECT_EQ(missing, 0);
}

// A map that shows 30000 x 30000 pixels (no target the engine makes is that large: a port past
// its target shows only the pixels the target holds) of cells far larger than a pixel: finding
// them costs the cells in view, not the 9e8 pixel centres. Mirrored, flipped, turned, tilted
// and negative maps, cells set off below zero, limited and untiled grids: each lays every cell a
// centre falls in, once, within the bound.
TEST(TiledCells, AHugePortOfHugeCellsAnswersUnderAHangGuard)
{
    HangGuard guard("a 30000 x 30000 port", 60);
    struct Case {
        const char* what;
        double adj[3][3];
        double det;
        TiledGrid grid;
        int64_t cellsAcross, cellsDown;  // the centres' cells: i and j from 0 up
    } cases[] = {
        {"one cell a million wide", {{15000, 0, 0}, {0, -15000, 0}, {15000, 15000, 1}}, 1, {0, 0, 1e6, 1e6, true, true}, 1, 1},
        {"mirrored across", {{-15000, 0, 0}, {0, -15000, 0}, {15000, 15000, 1}}, 1, {0, 0, 1e6, 1e6, true, true}, 1, 1},
        {"flipped down, negative det", {{-15000, 0, 0}, {0, -15000, 0}, {-15000, -15000, -1}}, -1, {0, 0, 1e6, 1e6, true, true}, 1, 1},
        {"cells of 3000", {{15000, 0, 0}, {0, -15000, 0}, {15000, 15000, 1}}, 1, {0, 0, 3000, 3000, true, true}, 10, 10},
        {"cells of 3000 from -30000, turned a quarter", {{0, 15000, 0}, {15000, 0, 0}, {-15000, -15000, 1}}, 1,
         {-30000, -30000, 3000, 3000, true, true}, 10, 10},
        {"tilted, far from its horizon", {{15000, 0, 0}, {0, -15000, 0.2}, {15000, 15000, 1}}, 1, {0, 0, 1e6, 1e6, true, true}, 1, 1},
        {"limited to 4 x 3 cells", {{15000, 0, 0}, {0, -15000, 0}, {15000, 15000, 1}}, 1,
         {0, 0, 3000, 3000, true, true, true, 4, 3}, 4, 3},
        {"not tiled down", {{15000, 0, 0}, {0, -15000, 0}, {15000, 15000, 1}}, 1, {0, 0, 3000, 50000, true, false}, 10, 1},
    };
    for (const Case& c : cases) {
        TiledPlaneMap m;
        std::copy(&c.adj[0][0], &c.adj[0][0] + 9, &m.adj[0][0]);
        m.det = c.det;
        m.vw = m.vh = m.sw = m.sh = 30000;
        std::vector<std::pair<int64_t, int64_t>> laid;
        const int64_t most = int64_t{1} << 20;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, c.grid, most, [&](int64_t i, int64_t j) {
            laid.emplace_back(i, j);
            return true;
        })) << c.what;
        std::sort(laid.begin(), laid.end());
        const size_t all = laid.size();
        laid.erase(std::unique(laid.begin(), laid.end()), laid.end());
        EXPECT_EQ(laid.size(), all) << c.what << ": a cell laid twice";
        EXPECT_LE(static_cast<int64_t>(all), most) << c.what;
        int64_t missing = 0;
        for (int64_t i = 0; i < c.cellsAcross; ++i)
            for (int64_t j = 0; j < c.cellsDown; ++j)
                if (!std::binary_search(laid.begin(), laid.end(), std::make_pair(i, j))) ++missing;
        std::printf("%s: laid %zu, centre cells missing %lld\n", c.what, all, static_cast<long long>(missing));
        EXPECT_EQ(missing, 0) << c.what;
        // Past the centres' cells by a row or a column of cells at most, where the window's edge
        // meets a cell's.
        EXPECT_LE(static_cast<int64_t>(all), (c.cellsAcross + 1) * (c.cellsDown + 1)) << c.what;
    }
}

}  // namespace
