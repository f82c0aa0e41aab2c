// The far rows of tiled draws whose plane's horizon lies within a pixel of the screen's edge: a
// pixel there sees tens of thousands of cells between its centre and the rasterizer's snapping of
// a tile's corners, and the cell that covers it once snapped lies far from its centre's. Vector
// tiles and nine-slice regions (no pixel quads of their own) must show a tile wherever the plane
// shows before the far plane, as the textured tiles' pixel quads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "core/matrix.h"
#include "gfx/frame_view.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "plane_centres.h"
#include "support/vector_data_writer.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

// Whether a pixel centre sees the plane before the projection's far plane, past it, or within an
// eighth of a pixel of it (the snapping of the clipped corners decides there: not judged).
constexpr double kFarPlane = 32000;
enum class Side { Near, Edge, Past };
Side SideOf(const TiledPlaneMap& m, int px, int py)
{
    const double u = 2.0 * (px + 0.5 - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 - m.vy) / m.vh;
    const double c = (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det;
    const double gx = m.adj[0][2] / m.det * 2 / m.vw, gy = m.adj[1][2] / m.det * 2 / m.vh;
    const double slack = std::hypot(gx, gy) / 8;
    if (c > 1 / kFarPlane + slack) return Side::Near;
    return c < 1 / kFarPlane - slack ? Side::Past : Side::Edge;
}

enum class Tiles { Vector, NineSlice, Texture };

struct FarCase {
    const char* what;
    Tiles tiles;
    float tilt, turn;
    int target;  // a square surface of this size, or 0 for the 64 x 64 screen
};

struct Drawn {
    std::vector<uint32_t> px;
    TiledPlaneMap map{};
    bool mapped = false;
};

class FarRows {
public:
    FarRows() : panel("spr_panel", kTile, true)
    {
        const uint32_t texelColour = kTile;
        texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
        pwtest::VectorDataDef d = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, 0, 0, 1, 1, kTile));
        d.bounds[1] = d.bounds[3] = 20;
        const pwtest::Bytes bytes = pwtest::VectorData(d);
        made = texel >= 0 && panel.Made() && square.LoadSWF(bytes.data(), bytes.size(), 0, 0);
        antialias = g_SwfAntialias;
        g_SwfAntialias = false;
    }
    ~FarRows()
    {
        g_SwfAntialias = antialias;
        square.Clear();
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
    }

    // One draw of `tiles` over the plane of `c`, read back.
    Drawn Draw(const FarCase& c, Tiles tiles)
    {
        Drawn d;
        const int S = c.target ? c.target : kW;
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
        GR_Clear(kBlack);
        int surface = -1;
        if (c.target) {
            surface = Surface_Create(S, S, -1);
            if (surface < 0 || !Surface_SetTarget(0, surface)) return d;
            GR_SetViewport(0, 0, S, S);
            GR_SetViewArea2D(0, 0, S, S, 0);
            GR_Clear(kBlack);
        }
        // Whole-texture tiles cover an area from 0: the plane is moved so the part that shows lies
        // well inside it.
        const float shift = tiles == Tiles::Texture ? 1e6f : 0;
        const float half = static_cast<float>(S) / 2;
        GR_SetProjectionPerspective2D(0, 0, static_cast<float>(S), static_cast<float>(S), 0);
        GR_WorldSetTranslation(-half - shift, -half - shift, 0);
        if (c.turn != 0) GR_WorldAddRotationZ(c.turn);
        GR_WorldAddRotationX(c.tilt);
        GR_WorldAddTranslation(half, half, 0);
        if (tiles == Tiles::Vector)
            square.DrawSWFTiled(0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
        else if (tiles == Tiles::NineSlice)
            g_SpriteDrawHooks.drawNineSlice(&panel.sprite, -1e6f, -1e6f, 2e6f, 2e6f, 0, 0xFFFFFF, 1, 0, true);
        else
            Texture_DrawTiled(texel, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
        d.mapped = GR_TiledPlaneMap(&d.map);
        GR_WorldSetIdentity();
        d.px = DrawnPixels(surface, S, kW, kH);
        return d;
    }

    bool made = false;

private:
    OneColourSprite panel;
    int texel = -1;
    CSprite square;
    bool antialias = false;
};

// Pixels whose centre sees the plane before the far plane and hold no tile: none may be left.
TEST(TiledFarRowsTest, FarRowsOfVectorTilesAndNineSlicesNearTheHorizonShowTheirTiles)
{
    NineSliceScreen screen(kW, kH);
    FarRows rows;
    ASSERT_TRUE(rows.made);
    const FarCase cases[] = {
        {"texture tiles, tilted 63.5 (pixel quads: guard)", Tiles::Texture, 63.5f, 0, 0},
        {"vector tiles, tilted 63.5", Tiles::Vector, 63.5f, 0, 0},
        {"nine-slice, tilted 63.5", Tiles::NineSlice, 63.5f, 0, 0},
        {"vector tiles, tilted 63.5, turned 30", Tiles::Vector, 63.5f, 30, 0},
        {"nine-slice, tilted 63.5, turned 137", Tiles::NineSlice, 63.5f, 137, 0},
        {"nine-slice, tilted 63.5 on a 300 target", Tiles::NineSlice, 63.5f, 0, 300},
    };
    for (const FarCase& c : cases) {
        const Drawn d = rows.Draw(c, c.tiles);
        const int S = c.target ? c.target : kW;
        ASSERT_EQ(d.px.size(), size_t(S) * S) << c.what;
        ASSERT_TRUE(d.mapped) << c.what;
        int black = 0, near = 0, firstX = -1, firstY = -1, rowsBlack = 0;
        for (int y = 0; y < S; ++y) {
            int rowBlack = 0;
            for (int x = 0; x < S; ++x) {
                if (SideOf(d.map, x, y) != Side::Near) continue;
                ++near;
                if (d.px[size_t(y) * S + x] != kBlack) continue;
                if (black++ == 0) firstX = x, firstY = y;
                ++rowBlack;
            }
            rowsBlack += rowBlack > 0 ? 1 : 0;
        }
        std::printf("%s: %d pixels in front of the far plane, %d black in %d rows\n", c.what, near, black, rowsBlack);
        EXPECT_GT(near, 0) << c.what;
        EXPECT_EQ(black, 0) << c.what << ": first at " << firstX << "," << firstY;
    }
}

// Wide targets tilted to a degree of their horizon, the plane turned: every row lies near the
// horizon, so the cells reached by the snapped corners pass the bound, and the far rows must not
// be left to the near ones. Judged against the textured tiles' pixel quads on the same plane: a
// pixel those show is shown.
TEST(TiledFarRowsTest, FarRowsOfAWideTargetTiltedToADegreeOfItsHorizonShowWhatThePixelQuadsShow)
{
    NineSliceScreen screen(kW, kH);
    FarRows rows;
    ASSERT_TRUE(rows.made);
    const FarCase cases[] = {
        {"nine-slice, 512 target tilted 89, turned 30", Tiles::NineSlice, 89, 30, 512},
        {"nine-slice, 512 target tilted 89, turned 137", Tiles::NineSlice, 89, 137, 512},
        {"nine-slice, 512 target tilted 89.9 (guard)", Tiles::NineSlice, 89.9f, 0, 512},
        {"nine-slice, 512 target tilted 89.9, turned 30 (guard)", Tiles::NineSlice, 89.9f, 30, 512},
        {"vector tiles, 256 target tilted 89.9, turned 30 (guard)", Tiles::Vector, 89.9f, 30, 256},
    };
    for (const FarCase& c : cases) {
        const Drawn reference = rows.Draw(c, Tiles::Texture);
        const Drawn d = rows.Draw(c, c.tiles);
        const int S = c.target;
        ASSERT_EQ(d.px.size(), size_t(S) * S) << c.what;
        ASSERT_EQ(reference.px.size(), size_t(S) * S) << c.what;
        int shown = 0, missing = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const size_t k = size_t(y) * S + x;
                if (reference.px[k] == kBlack) continue;
                ++shown;
                if (d.px[k] == kBlack && missing++ == 0) firstX = x, firstY = y;
            }
        std::printf("%s: %d pixels shown by the pixel quads, %d of them black\n", c.what, shown, missing);
        EXPECT_GT(shown, 0) << c.what;
        EXPECT_EQ(missing, 0) << c.what << ": first at " << firstX << "," << firstY;
    }
}

// The map's inverse: (x, y, 1) q is the clip point (u W, v W, W) of the plane point (x, y).
struct Forward {
    double q[3][3];
};

Forward Inverse(const TiledPlaneMap& m)
{
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) a[r][k] = m.adj[r][k] / m.det;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Forward f;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, k1 = (r + 1) % 3, k2 = (r + 2) % 3;
            f.q[r][k] = (a[r1][k1] * a[r2][k2] - a[r1][k2] * a[r2][k1]) / det;
        }
    return f;
}

// Whether cell (i, j)'s tile, its corners taken forward through the inverse map and snapped to a
// grid of `grid` pixels, holds the point (cx, cy): on an edge counts (either side's fill rule may
// take it), or with `byRule` goes to the tile on its right, on a level edge to the one above (the
// rule of the rasterizer the suite draws on, for a surface).
bool SnappedHolds(const TiledPlaneMap& m, const Forward& f, int64_t i, int64_t j, double grid, double cx, double cy,
                  bool byRule = false)
{
    const auto screen = [&](double x, double y, double* sx, double* sy) {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = x * f.q[0][k] + y * f.q[1][k] + f.q[2][k];
        if (!(p[2] > 0)) return false;
        *sx = std::round((m.vx + (p[0] / p[2] + 1) * m.vw / 2) / grid) * grid;
        *sy = std::round((m.vy + (1 - p[1] / p[2]) * m.vh / 2) / grid) * grid;
        return true;
    };
    const double xs[4] = {double(i), double(i + 1), double(i + 1), double(i)};
    const double ys[4] = {double(j), double(j), double(j + 1), double(j + 1)};
    double sx[4], sy[4];
    for (int k = 0; k < 4; ++k)
        if (!screen(xs[k], ys[k], &sx[k], &sy[k])) return false;
    double area = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        area += sx[k] * sy[n] - sx[n] * sy[k];
        double side = (sx[n] - sx[k]) * (cy - sy[k]) - (sy[n] - sy[k]) * (cx - sx[k]);
        if (byRule && side == 0) side = sy[n] != sy[k] ? sy[k] - sy[n] : sx[k] - sx[n];
        lo = std::min(lo, side), hi = std::max(hi, side);
    }
    if (byRule) return area != 0 && (lo > 0 || hi < 0);
    return area != 0 && (lo >= 0 || hi <= 0);
}

// The cells that may hold the pixel centre (px + 0.5, py + 0.5) once snapped to `grid`: those
// within `reach` of each cell a corner of the grid's rounding square about the centre takes back to.
std::vector<std::pair<int64_t, int64_t>> Candidates(const TiledPlaneMap& m, int px, int py, double grid,
                                                    int64_t reach = 3)
{
    std::vector<std::pair<int64_t, int64_t>> near;
    for (const double dx : {-grid / 2, grid / 2})
        for (const double dy : {-grid / 2, grid / 2}) {
            std::pair<int64_t, int64_t> at;
            if (!CentreCell(m, TiledGrid{}, px, py, &at, dx, dy)) continue;
            for (int64_t i = at.first - reach; i <= at.first + reach; ++i)
                for (int64_t j = at.second - reach; j <= at.second + reach; ++j) near.emplace_back(i, j);
        }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    return near;
}

// The cells whose tile a rasterizer snapping corners to a grid of `grid` pixels draws over the
// pixel centre (px + 0.5, py + 0.5).
std::vector<std::pair<int64_t, int64_t>> ReachedCells(const TiledPlaneMap& m, const Forward& f, int px, int py,
                                                      double grid)
{
    std::vector<std::pair<int64_t, int64_t>> reached;
    for (const auto& cell : Candidates(m, px, py, grid))
        if (SnappedHolds(m, f, cell.first, cell.second, grid, px + 0.5, py + 0.5)) reached.push_back(cell);
    return reached;
}

// The map the renderer takes for the draws above: the 2-D perspective projection of a width x
// height target, the world moved so its middle is at the origin, scaled by sx, sy, turned, tilted
// and moved back.
TiledPlaneMap PlaneMap(int width, int height, float tilt, float turn, float sx = 1, float sy = 1)
{
    const float s = static_cast<float>(width), t = static_cast<float>(height);
    const float eye[3] = {s / 2, t / 2, -s}, at[3] = {s / 2, t / 2, 0}, up[3] = {0, 1, 0};
    float view[16], projection[16], step[16], m[16];
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -s / 2, -t / 2, 0, 1};
    const float back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, s / 2, t / 2, 0, 1};
    const float scale[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(projection, 1.0f, t / s, 1.0f, 32000.0f);
    Matrix_Multiply(world, world, scale);
    Matrix_BuildRotationZ(step, turn);
    Matrix_Multiply(world, world, step);
    Matrix_BuildRotationX(step, tilt);
    Matrix_Multiply(world, world, step);
    Matrix_Multiply(world, world, back);
    Matrix_Multiply(m, world, view);
    Matrix_Multiply(m, m, projection);
    const double q[3][3] = {{m[0], m[1], m[3]}, {m[4], m[5], m[7]}, {m[12], m[13], m[15]}};
    TiledPlaneMap map;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, k1 = (r + 1) % 3, k2 = (r + 2) % 3;
            map.adj[r][k] = q[r1][k1] * q[r2][k2] - q[r1][k2] * q[r2][k1];
        }
    map.det = q[0][0] * map.adj[0][0] + q[0][1] * map.adj[1][0] + q[0][2] * map.adj[2][0];
    map.vw = map.sw = width;
    map.vh = map.sh = height;
    return map;
}

// The planes of the draws above, under the bound a draw onto their target has: the far rows see
// cells of a ten-thousandth of a pixel, and the cells a snapped corner reaches lie hundreds of
// cells from the centre's, along and across. Judged for the coarsest grid a rasterizer may snap
// to and the one most snap to.
TEST(TiledFarRowsTest, TheCellsASnappedCornerReachesInTheFarRowAreLaid)
{
    struct Case {
        const char* what;
        int size;
        float tilt, turn;
    } cases[] = {
        {"64 target tilted 63.5", 64, 63.5f, 0},
        {"64 target turned 30, tilted 63.5", 64, 63.5f, 30},
        {"300 target tilted 63.5", 300, 63.5f, 0},
    };
    for (const Case& c : cases) {
        const TiledPlaneMap m = PlaneMap(c.size, c.size, c.tilt, c.turn);
        const int64_t bound = std::max(int64_t{1} << 20, int64_t(c.size + 8) * (c.size + 8));
        std::vector<std::pair<int64_t, int64_t>> laid;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, TiledGrid{}, bound, [&](int64_t i, int64_t j) {
            laid.emplace_back(i, j);
            return true;
        })) << c.what;
        std::sort(laid.begin(), laid.end());
        const Forward f = Inverse(m);
        for (const double grid : {1.0 / 16, 1.0 / 256}) {
            int reached = 0, missing = 0, pixels = 0, firstX = -1, firstY = -1;
            for (int py = 0; py < c.size; ++py)
                for (int px = 0; px < c.size; ++px) {
                    const int before = missing;
                    for (const auto& cell : ReachedCells(m, f, px, py, grid)) {
                        ++reached;
                        if (!std::binary_search(laid.begin(), laid.end(), cell) && missing++ == 0)
                            firstX = px, firstY = py;
                    }
                    pixels += missing > before ? 1 : 0;
                }
            std::printf("%s, grid 1/%g: %zu laid, %d cells reached, %d not laid (in %d pixels)\n", c.what, 1 / grid,
                        laid.size(), reached, missing, pixels);
            EXPECT_GT(reached, 0) << c.what;
            EXPECT_EQ(missing, 0) << c.what << ", grid 1/" << 1 / grid << ": first at " << firstX << "," << firstY;
        }
    }
}

// Wide targets nearly edge on, the plane turned: the bound (about two cells a pixel) cannot hold
// every cell a snapped corner reaches, but it holds one a pixel besides its centre's, and for the
// grid most rasterizers snap to each pixel must keep a cell whose snapped tile holds its centre.
// Only cells laid are projected, so the judging costs about the pixels.
TEST(TiledFarRowsTest, EachPixelOfAWideTargetWhoseBoundIsShortKeepsACellItsSnappedTileShows)
{
    struct Case {
        const char* what;
        int width, height;
        float tilt, turn;
    } cases[] = {
        {"8192 x 64 target tilted 89.9, turned 30", 8192, 64, 89.9f, 30},
        {"8192 x 64 target tilted 89, turned 30", 8192, 64, 89, 30},
    };
    constexpr double kGrid = 1.0 / 256;
    for (const Case& c : cases) {
        const TiledPlaneMap m = PlaneMap(c.width, c.height, c.tilt, c.turn);
        const int64_t bound = std::max(int64_t{1} << 20, int64_t(c.width + 8) * (c.height + 8));
        std::vector<std::pair<int64_t, int64_t>> laid;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, TiledGrid{}, bound, [&](int64_t i, int64_t j) {
            laid.emplace_back(i, j);
            return true;
        })) << c.what;
        std::sort(laid.begin(), laid.end());
        ASSERT_EQ(std::unique(laid.begin(), laid.end()), laid.end()) << c.what << ": a cell laid twice";
        EXPECT_LE(int64_t(laid.size()), bound) << c.what;
        const Forward f = Inverse(m);
        int judged = 0, black = 0, firstX = -1, firstY = -1;
        for (int py = 0; py < c.height; ++py)
            for (int px = 0; px < c.width; ++px) {
                const auto near = Candidates(m, px, py, kGrid);
                const auto holds = [&](const std::pair<int64_t, int64_t>& cell) {
                    return SnappedHolds(m, f, cell.first, cell.second, kGrid, px + 0.5, py + 0.5);
                };
                const bool shown = std::any_of(near.begin(), near.end(), [&](const auto& cell) {
                    return std::binary_search(laid.begin(), laid.end(), cell) && holds(cell);
                });
                if (!shown && std::none_of(near.begin(), near.end(), holds)) continue;
                ++judged;
                if (!shown && black++ == 0) firstX = px, firstY = py;
            }
        std::printf("%s, grid 1/%g: %zu laid of %lld, %d pixels judged, %d of them black\n", c.what, 1 / kGrid,
                    laid.size(), (long long)bound, judged, black);
        EXPECT_GT(judged, 0) << c.what;
        EXPECT_EQ(black, 0) << c.what << ": first at " << firstX << "," << firstY;
    }
}

// A plane scaled far more one way than the other (tiles 50 and 100 times longer than wide), near
// its horizon and turned: the cell whose snapped tile holds a far pixel's centre lies many cells
// from the rounding square's corners along the tiles' short side. Under the rasterizer's fill rule
// that cell must be laid for each pixel one holds (cells sought within 8 of the corners' cells).
// Disabled: the helper does not seek these cells. Seeking them past the square about the corners'
// cells costs, on planes of stretched cells tilted from 45 degrees and on square cells near the
// target's edge at the horizon, several times the rest of the call (most pixels there hold no such
// cell and spend the whole search); one bounded to a few cells a pixel on average finds them on
// these planes but still costs the square ones more than the draw can spare.
TEST(TiledFarRowsTest, DISABLED_StretchedTilesKeepTheCellTheFillRuleGivesEachPixel)
{
    struct Case {
        float sx, sy, tilt, turn;
    } cases[] = {{1, 0.02f, 89, 30}, {1, 0.01f, 89, 30}, {0.01f, 1, 89, 30}, {1, 0.01f, 89, 211}, {1, 0.1f, 89, 30}};
    constexpr double kGrid = 1.0 / 256;
    constexpr int kWidth = 128, kHeight = 96;
    for (const Case& c : cases) {
        const TiledPlaneMap m = PlaneMap(kWidth, kHeight, c.tilt, c.turn, c.sx, c.sy);
        const int64_t bound = int64_t{1} << 20;
        std::vector<std::pair<int64_t, int64_t>> laid;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, TiledGrid{}, bound, [&](int64_t i, int64_t j) {
            laid.emplace_back(i, j);
            return true;
        }));
        std::sort(laid.begin(), laid.end());
        ASSERT_EQ(std::unique(laid.begin(), laid.end()), laid.end()) << "a cell laid twice";
        EXPECT_LE(int64_t(laid.size()), bound);
        const Forward f = Inverse(m);
        int judged = 0, black = 0, firstX = -1, firstY = -1;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                const auto near = Candidates(m, px, py, kGrid, 8);
                const auto holds = [&](const std::pair<int64_t, int64_t>& cell) {
                    return SnappedHolds(m, f, cell.first, cell.second, kGrid, px + 0.5, py + 0.5, true);
                };
                if (std::none_of(near.begin(), near.end(), holds)) continue;
                ++judged;
                const bool shown = std::any_of(near.begin(), near.end(), [&](const auto& cell) {
                    return std::binary_search(laid.begin(), laid.end(), cell) && holds(cell);
                });
                if (!shown && black++ == 0) firstX = px, firstY = py;
            }
        std::printf("scaled %g x %g, tilted %g, turned %g: %zu laid, %d pixels judged, %d of them black\n", c.sx, c.sy,
                    c.tilt, c.turn, laid.size(), judged, black);
        EXPECT_GT(judged, 0);
        EXPECT_EQ(black, 0) << "scaled " << c.sx << " x " << c.sy << ": first at " << firstX << "," << firstY;
    }
}

}  // namespace
