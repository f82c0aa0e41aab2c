// The window's cut at the horizon on the cell road: grids with ends seen under a horizon at
// each edge, through a corner, rolled and mirrored, of one cell, of huge and tiny cells, far
// from the origin, on larger and offset windows. Every pixel centre's cell must be laid, no
// cell twice, within the bound; a hang guard catches a fall back to reading every centre of a
// huge port.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "gfx/tiled_samples.h"
#include "plane_centres.h"

namespace {

// A hang guard, not a timing: every row answers in milliseconds; the pixel road over a huge
// port takes tens of seconds to minutes.
constexpr double kHangGuardMs = 10000;

struct HorizonMap {
    const char* what;
    int size;              // the viewport, square
    int sx, sy, sw, sh;    // the window within it
    double angle, mirror;  // the plane's turn, and -1 to mirror its x
    double scale;          // plane units a pixel at c = 1
    double ox, oy;         // the plane point at the viewport's corner
    double hx, hy;         // the direction W falls along, across the screen
    double tilt;           // c = 1 - tilt (hx (px - S/2) + hy (py - S/2)) / S
    double x0, y0, tw, th;
    int64_t cols, rows;
    bool tileH = true, tileV = true;
};

// Coefficients of a function alpha px + beta py + gamma of the pixel on (u, v, 1).
void Put(TiledPlaneMap& m, int k, int S, double alpha, double beta, double gamma)
{
    m.adj[0][k] = alpha * S / 2;
    m.adj[1][k] = -beta * S / 2;
    m.adj[2][k] = alpha * S / 2 + beta * S / 2 + gamma;
}

TiledPlaneMap Build(const HorizonMap& p)
{
    TiledPlaneMap m;
    m.vw = m.vh = p.size;
    m.sx = p.sx, m.sy = p.sy, m.sw = p.sw, m.sh = p.sh;
    const double a = p.angle * M_PI / 180, cs = std::cos(a), sn = std::sin(a), S = p.size;
    const double n = std::hypot(p.hx, p.hy);
    const double tx = p.tilt * p.hx / n / S, ty = p.tilt * p.hy / n / S;
    // c = 1 - tx (px - S/2) - ty (py - S/2); a = c ox + s mirror (cs px + sn py), b likewise, so
    // the plane point is (a / c, b / c).
    const double c0 = 1 + tx * S / 2 + ty * S / 2;
    Put(m, 2, p.size, -tx, -ty, c0);
    Put(m, 0, p.size, p.scale * p.mirror * cs - tx * p.ox, p.scale * p.mirror * sn - ty * p.ox, c0 * p.ox);
    Put(m, 1, p.size, -p.scale * sn - tx * p.oy, p.scale * cs - ty * p.oy, c0 * p.oy);
    return m;
}

// With `snaps`, the cells under the four points 1/16 pixel off each centre on both axes must be
// laid too (where the centre itself sees no plane as well).
std::string Judge(const HorizonMap& p, bool snaps = false)
{
    const TiledPlaneMap m = Build(p);
    TiledGrid grid{p.x0, p.y0, p.tw, p.th, p.tileH, p.tileV};
    grid.limited = p.cols > 0;
    if (grid.limited) grid.cols = p.cols, grid.rows = p.rows;
    const int64_t bound = std::max<int64_t>(int64_t(p.sw + 8) * (p.sh + 8), int64_t{1} << 20);
    std::map<std::pair<int64_t, int64_t>, int> laid;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = TiledDraw_LayCellsAtPixels(m, grid, bound, [&](int64_t i, int64_t j) {
        ++laid[{i, j}];
        return laid.size() <= size_t(bound) + 1;
    });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int twice = 0, missed = 0, seen = 0, snapMissed = 0;
    std::set<std::pair<int64_t, int64_t>> shown;
    std::pair<int64_t, int64_t> firstMissed{-1, -1};
    int missX = -1, missY = -1;
    for (int py = p.sy; py < p.sy + p.sh; ++py)
        for (int px = p.sx; px < p.sx + p.sw; ++px) {
            std::pair<int64_t, int64_t> cell;
            for (const double dx : {-1.0 / 16, 1.0 / 16})
                for (const double dy : {-1.0 / 16, 1.0 / 16})
                    if (snaps && CentreCell(m, grid, px, py, &cell, dx, dy) && !laid.count(cell)) ++snapMissed;
            if (!CentreCell(m, grid, px, py, &cell)) continue;
            ++seen;
            shown.insert(cell);
            if (!laid.count(cell)) {
                if (!missed) firstMissed = cell, missX = px, missY = py;
                ++missed;
            }
        }
    for (const auto& [cell, k] : laid)
        if (k > 1) ++twice;
    std::ostringstream o;
    if (!ok || twice || missed || snapMissed || static_cast<int64_t>(laid.size()) > bound || ms > kHangGuardMs) {
        o << p.what << ": ok " << ok << ", laid " << laid.size() << " (" << shown.size() << " shown), twice "
          << twice << ", missed " << missed << " of " << seen << " centres";
        if (snaps) o << ", " << snapMissed << " snapped corners' cells missed";
        if (missed)
            o << " (first cell " << firstMissed.first << "," << firstMissed.second << " at pixel " << missX << ","
              << missY << ")";
        o << ", " << ms << " ms";
    }
    return o.str();
}

// Rows: the plane turned, mirrored, its horizon at each edge, through a corner and slanted;
// grids of one cell, few cells, huge and tiny cells, far from the origin; offset windows.
TEST(TiledHorizonCut, EveryCentresCellOfAGridWithEndsIsLaidOnce)
{
    const HorizonMap rows[] = {
        // what, S, window, angle, mirror, scale, ox, oy, hx, hy, tilt, x0, y0, tw, th, cols, rows
        {"4x3 of 3, horizon below (guard)", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 0, 0, 3, 3, 4, 3},
        {"horizon above", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, -1, 3, 0, 0, 3, 3, 10, 10},
        {"horizon right", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 3, 3, 10, 10},
        {"horizon left", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, -1, 0, 3, 0, 0, 3, 3, 10, 10},
        {"horizon through the far corner", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 1, 1.4142135623730951, 0, 0, 2, 2, 20, 20},
        {"horizon through the near corner", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, -1, -1, 1.4142135623730951, 0, 0, 2, 2, 20, 20},
        {"horizon slanted mid-port", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0.3, 1, 2.0, 0, 0, 2, 2, 20, 20},
        {"rolled 20", 32, 0, 0, 32, 32, 20, 1, 1, 0, 0, 0.36, 1, 3.6, 0, 0, 2, 2, 12, 12},
        {"rolled -35, mirrored", 32, 0, 0, 32, 32, -35, -1, 1, 30, 0, -0.6, 1, 3.6, 0, 0, 2, 2, 12, 12},
        {"turned 180", 32, 0, 0, 32, 32, 180, 1, 1, 30, 30, 0, 1, 3.4, 0, 0, 2, 2, 15, 15},
        {"turned 90, mirrored", 32, 0, 0, 32, 32, 90, -1, 1, 0, 30, 1, 0.2, 3.4, 0, 0, 2, 2, 15, 15},
        {"one cell", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 2, 2, 20, 20, 1, 1},
        {"one cell, tiny", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 5, 5, 0.01, 0.01, 1, 1},
        {"one cell, untiled axes", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 3, 4, 10, 10, 1, 1, false, false},
        {"untiled across, limited down", 32, 0, 0, 32, 32, 10, 1, 1, 0, 0, 0, 1, 3, 3, 0, 10, 2, 1, 9, false, true},
        {"cells of 1e17 px", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 0, 0, 1e17, 1e17, 3, 3},
        {"cells of 1e17 px, horizon through a corner", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 1, 1.4142135623730951, 0, 0, 1e17, 1e17, 3, 3},
        {"huge cells", 32, 0, 0, 32, 32, 0, 1, 1e9, 0, 0, 0, 1, 3, 0, 0, 3e9, 3e9, 8, 8},
        {"tiny cells", 32, 0, 0, 32, 32, 0, 1, 1e-9, 0, 0, 0, 1, 3, 0, 0, 3e-9, 3e-9, 8, 8},
        {"cells far from the origin", 32, 0, 0, 32, 32, 0, 1, 1, 1e6, 1e6, 0, 1, 3, 1e6 + 4, 1e6 + 4, 3, 3, 6, 6},
        {"grid far past the horizon", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 1e7, 1e7, 3, 3, 6, 6},
        {"horizon just inside the bottom", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 1.0001, 0, 0, 1, 1, 40, 40},
        {"horizon just past the bottom", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 0.9999, 0, 0, 1, 1, 40, 40},
        {"horizon near the top (grid in a sliver)", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 25, 0, 0, 0.05, 0.05, 100, 100},
        {"near-edge-on plane", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 1e6, 0, 0, 1e-7, 1e-7, 50, 50},
        {"offset window", 64, 13, 7, 40, 33, 15, 1, 1, 0, 0, 0.2, 1, 3.2, 0, 0, 2, 2, 25, 25},
        {"window of one pixel on the cut", 32, 16, 20, 1, 1, 0, 1, 1, 0, 0, 0, 1, 3, 0, 0, 3, 3, 4, 3},
        {"wide grid, thin cells across", 32, 0, 0, 32, 32, 30, 1, 1, 0, 0, 0, 1, 3.4, -50, -50, 0.2, 7, 500, 15},
        {"many cells, more than pixels", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 0, 0, 0.4, 0.4, 300, 300},
        {"cells of 1e30", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 1000, 1000, 1e30, 1e30, 5, 4},
        {"cells of 1e30, horizon through a corner", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 1, 1.4142135623730951, 1000, 1000, 1e30, 1e30, 5, 4},
        {"cells of 1e30, horizon on a row of centres", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 32 / 8.5, 0, 0, 1e30, 1e30, 5, 4},
        {"cells of 1e30, rolled 20", 32, 0, 0, 32, 32, 20, 1, 1, 0, 0, 0.36, 1, 3.6, -1e30, -1e30, 1e30, 1e30, 3, 3},
        // An end on one axis only (no cell count: the open axis tiles without end).
        {"strip down along a horizon at the right", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 0, 3, 3, 0, 3, 3, 0, 0, false, true},
        {"strip across along a horizon below", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 0, 5, 2, 4, 0, 0, true, false},
        {"strip down toward a horizon below", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 0, 1, 3, 10, 0, 4, 2, 0, 0, false, true},
        {"strip down, horizon slanted", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 0.3, 2.5, 6, 0, 3, 1, 0, 0, false, true},
        {"strip rolled 25, mirrored", 32, 0, 0, 32, 32, 25, -1, 1, 0, 0, 1, 0.1, 3, -8, 0, 5, 0.7, 0, 0, false, true},
        {"strip across, horizon above, thin", 32, 0, 0, 32, 32, 0, 1, 0.5, 0, 0, 0, -1, 3, 0, 8, 0.3, 0.2, 0, 0, true, false},
        {"strip missing the window", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 0, 3, -1e6, 0, 3, 3, 0, 0, false, true},
        {"strip of huge cells", 32, 0, 0, 32, 32, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 1e12, 1e12, 0, 0, false, true},
        {"strip, offset window", 64, 13, 7, 40, 33, 15, 1, 1, 0, 0, 1, 0.2, 3.2, 30, 0, 2, 2, 0, 0, false, true},
    };
    for (const HorizonMap& r : rows) EXPECT_EQ(Judge(r), "") << r.what;
}

// Random planes under a horizon anywhere in or near a small window, grids with ends of random
// extents, sizes and places: every centre's cell laid, none twice.
TEST(TiledHorizonCut, RandomPlanesUnderAHorizonLayEveryCentresCellOnce)
{
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> unit(0, 1);
    int failures = 0;
    std::string first;
    for (int k = 0; k < 3000; ++k) {
        const double e = std::pow(10.0, -3 + 6 * unit(rng));  // the cell's size
        const double dir = unit(rng) * 2 * M_PI;
        HorizonMap r{"random", 24, 0, 0, 24, 24, 360 * unit(rng), unit(rng) < 0.5 ? -1.0 : 1.0, 1, 0, 0,
                   std::cos(dir), std::sin(dir), 0.5 + 4 * unit(rng), 0, 0, 0, 0, 1, 1};
        r.sx = int(unit(rng) * 4), r.sy = int(unit(rng) * 4);
        r.sw = 24 - r.sx - int(unit(rng) * 4), r.sh = 24 - r.sy - int(unit(rng) * 4);
        r.tw = e * (0.3 + 3 * unit(rng)), r.th = e * (0.3 + 3 * unit(rng));
        r.cols = 1 + int64_t(unit(rng) * 30), r.rows = 1 + int64_t(unit(rng) * 30);
        r.x0 = (unit(rng) - 0.5) * 24 - r.cols * r.tw / 2, r.y0 = (unit(rng) - 0.5) * 24 - r.rows * r.th / 2;
        r.tileH = unit(rng) < 0.9, r.tileV = unit(rng) < 0.9;
        const std::string got = Judge(r);
        if (!got.empty()) {
            ++failures;
            if (first.empty()) {
                std::ostringstream o;
                o << "row " << k << " angle " << r.angle << " mirror " << r.mirror << " dir " << dir << " tilt "
                  << r.tilt << " grid " << r.x0 << "," << r.y0 << " " << r.tw << "x" << r.th << " " << r.cols << "x"
                  << r.rows << " tiled " << r.tileH << r.tileV << ": " << got;
                first = o.str();
            }
        }
    }
    EXPECT_EQ(failures, 0) << first;
}

// Grids without end (so the pixel road) whose horizon crosses the window with cells far larger
// than a pixel: a pixel whose centre lies just past the horizon while a corner 1/16 pixel off it
// lies in front sees that corner's cell once a tile's corners snap. The road read no cell of such
// a pixel (1 to 7 of those cells missed a plane, the rows' first laying 1 to 5 cells in all).
TEST(TiledHorizonCut, CellsOnlyASnappedCornerReachesPastTheHorizonAreLaidOnThePixelRoad)
{
    const HorizonMap rows[] = {
        // what, S, window, angle, mirror, scale, ox, oy, hx, hy, tilt, x0, y0, tw, th, cols, rows
        {"turned 16, mirrored", 24, 0, 0, 24, 21, 0x1.ff883c62a5e7fp+3, -1, 1, 0, 0, 0x1.72acc3df637cbp-1,
         0x1.6130fdc3eda27p-1, 0x1.19d9ea5b336fcp+2, -0x1.ffccf17873e34p+11, -0x1.5d5e6839dfc81p+11,
         0x1.c5ba1e9bdcc7ap+9, 0x1.fe2b5843fc86ep+8, 0, 0},
        {"turned 246, horizon above", 24, 3, 3, 18, 21, 0x1.eba2ce517f35ap+7, 1, 1, 0, 0, 0x1.8bfdd40d894b5p-3,
         -0x1.f65684253c7f6p-1, 0x1.c1f358e901e28p+1, -0x1.ebbe2daa9ed7ap+14, -0x1.aa65e407ca373p+12,
         0x1.2e84a247e3efbp+11, 0x1.e746baf5233c9p+10, 0, 0},
        {"turned 343, mirrored", 24, 1, 0, 21, 23, 0x1.571e8612373e8p+8, -1, 1, 0, 0, 0x1.6bd4bfb63ffe5p-1,
         -0x1.683cc4a73757dp-1, 0x1.6ee28a6007dfcp+1, -0x1.4d31c16f93635p+11, -0x1.f9c33a0483709p+12,
         0x1.287a1475dc0bfp+9, 0x1.2b56eb2179e06p+9, 0, 0},
        {"turned 256, horizon left", 24, 0, 0, 22, 23, 0x1.ffc076be6670ep+7, 1, 1, 0, 0, -0x1.ffe3574c9b7cfp-1,
         -0x1.5699751fef4ap-6, 0x1.ecb6c935eea44p+1, -0x1.01e6f3ee22a58p+12, -0x1.2cd883387aa56p+12,
         0x1.27199592c40eep+10, 0x1.57e259814acc4p+8, 0, 0},
        {"turned 224, mirrored, offset window", 24, 0, 3, 22, 19, 0x1.c00d6f646db5bp+7, -1, 1, 0, 0,
         -0x1.2f398483fabf2p-2, -0x1.e9099b16a7f9cp-1, 0x1.12754f2fb2e84p+1, -0x1.dce67a9e9ada3p+9,
         -0x1.3f92bb5bdb53cp+12, 0x1.db20a2b880d47p+8, 0x1.1c97c7d9cc2f4p+10, 0, 0},
        {"turned 19, horizon above", 24, 1, 1, 23, 21, 0x1.3314162ddd77cp+4, 1, 1, 0, 0, -0x1.c1e179a1b1ea9p-2,
         -0x1.cbf0ec9ae5e2ep-1, 0x1.a6d208a4d6867p+1, -0x1.5689c944fa2cep+11, -0x1.40dcd55d40c53p+11,
         0x1.8825af05cb8dep+8, 0x1.d331feeab58b2p+8, 0, 0},
        {"turned 121, tilt 1.6", 24, 1, 0, 22, 22, 0x1.e5ae47d1e3d08p+6, 1, 1, 0, 0,
         -0x1.b2d05379fee2cp-1, -0x1.0e55beea51b32p-1, 0x1.9c28e73c112fap+0, -0x1.63665479b66a9p+10,
         -0x1.667886cc9b2fbp+10, 0x1.0332fcc8b3d21p+7, 0x1.ce5693821310bp+6, 0, 0},
        {"turned 218, cells of 1171 x 1510", 24, 2, 2, 19, 19, 0x1.b4023195e0edap+7, 1, 1, 0, 0,
         -0x1.d440590402d25p-1, -0x1.9e2c194e91206p-2, 0x1.08a5d33f3e3dp+1, -0x1.92a2e4813f606p+13,
         -0x1.76df8f36744ebp+9, 0x1.24f7df96ffe82p+10, 0x1.79b2955d965e9p+10, 0, 0},
        {"turned 255, horizon above, steep", 24, 3, 2, 19, 21, 0x1.fe5ca9ccee8a1p+7, 1, 1, 0, 0,
         -0x1.dbb112baa8cefp-2, -0x1.c566e8057a97dp-1, 0x1.1f96d0db8a178p+2, -0x1.a562ccaccf877p+13,
         -0x1.1bb00691d306ep+12, 0x1.c18a0791fc636p+10, 0x1.5d1438f1f7137p+9, 0, 0},
    };
    for (const HorizonMap& r : rows) EXPECT_EQ(Judge(r, true), "") << r.what;
}

// Huge ports, the horizon at each edge and through a corner: the cells in view are few, and the
// answer must come well inside a second.
TEST(TiledHorizonCut, HugePortsWithTheHorizonAtEachEdgeAnswerSoon)
{
    struct Row {
        const char* what;
        double hx, hy, tilt, cell;
    } rows[] = {{"below", 0, 1, 3, 3000},         {"above", 0, -1, 3, 3000},
                {"right", 1, 0, 3, 3000},         {"left", -1, 0, 3, 3000},
                {"corner", 1, 1, 1.4142135623730951, 3000}, {"slanted", 0.3, 1, 3.8, 3000},
                {"below, cells of 1e12", 0, 1, 3, 1e12}, {"below, cells of 1e17", 0, 1, 3, 1e17},
                {"corner, cells of 1e17", 1, 1, 1.4142135623730951, 1e17},
                {"below, cells of 1e30", 0, 1, 3, 1e30}, {"corner, cells of 1e30", 1, 1, 1.4142135623730951, 1e30},
                {"right, cells of 1e30", 1, 0, 3, 1e30}};
    for (const Row& r : rows) {
        TiledPlaneMap m = Build({r.what, 30000, 0, 0, 30000, 30000, 0, 1, 1, 0, 0, r.hx, r.hy, r.tilt, 0, 0, 1, 1, 1,
                                 1});
        // A limited grid of 5 x 4 cells.
        TiledGrid g{1000, 1000, r.cell, r.cell, true, true, true, 5, 4};
        int64_t laid = 0;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(TiledDraw_LayCellsAtPixels(m, g, int64_t{1} << 20, [&](int64_t, int64_t) { return ++laid < 100; }))
            << r.what;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, kHangGuardMs) << r.what << ": laid " << laid;
        EXPECT_LE(laid, 20) << r.what;
    }
}

// A strip with an end on one axis only (not tiled across, tiled down without end) whose open axis
// runs along the horizon: the cells in view are a few dozen, as for the grids with ends. The
// window's corners past the horizon sent it to the pixel road, which read every centre of the
// 8192 x 8192 port in front of the eye (19 s); the window is cut to the strip's band first.
TEST(TiledHorizonCut, AStripAlongTheHorizonOnAn8192PortLaysItsFewCellsSoon)
{
    TiledPlaneMap m = Build({"strip", 8192, 0, 0, 8192, 8192, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 1, 1, 1, 1});
    TiledGrid g{1000, 0, 1500, 1500, false, true};
    int64_t laid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(TiledDraw_LayCellsAtPixels(m, g, int64_t{1} << 26, [&](int64_t, int64_t) { return ++laid < 100000; }));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, kHangGuardMs) << "laid " << laid;
    EXPECT_LE(laid, 64) << ms << " ms";
}

}  // namespace
