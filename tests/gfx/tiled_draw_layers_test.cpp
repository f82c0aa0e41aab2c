// The tiled draws laid from the pixels: cells smaller than a pixel, turned and tilted planes
// with thin cells, translucent tiles laid once, and the frames at the edge where a draw changes
// from its area's tiles to the pixels' cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/surfaces.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "plane_centres.h"

namespace {

constexpr int kSize = 16;

// A kSize viewport whose pixel (px, py) sees the plane at s R(angle) (px, py), R a turn; with
// `tilt` the plane's W grows down the screen (c = 1 - tilt (py / kSize)).
TiledPlaneMap TurnedMap(double angleDegrees, double s, double tilt)
{
    TiledPlaneMap m;
    m.vw = m.vh = m.sw = m.sh = kSize;
    const double h = kSize / 2.0, a = angleDegrees * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
    // px = h u + h, py = h - h v.
    m.adj[0][0] = s * cs * h, m.adj[0][1] = s * sn * h;
    m.adj[1][0] = s * sn * h, m.adj[1][1] = -s * cs * h;
    m.adj[2][0] = s * h * (cs - sn), m.adj[2][1] = s * h * (sn + cs);
    // c = 1 - tilt py / kSize = 1 - tilt (h - h v) / kSize; x, y are then (a / c, b / c).
    m.adj[1][2] = tilt * h / kSize;
    m.adj[2][2] = 1 - tilt * h / kSize;
    return m;
}

struct CellCase {
    const char* what;
    double angle, scale, tilt, tw, th, x0;
    int64_t most;
    int64_t cols = 0, rows = 0;  // a grid over its own cells only; 0: without end
};

// Every pixel centre's cell is laid and no cell twice, whatever the cell's size and the plane's
// turn, within the bound a draw onto this target has (its pixels and a border of four a side).
TEST(TiledSamplesTest, EveryPixelCentresCellIsLaidOnceUnderTheTargetsBound)
{
    const int64_t bound = int64_t(kSize + 8) * (kSize + 8);
    const CellCase cases[] = {
        {"one cell a pixel, plain (guard)", 0, 1, 0, 1, 1, 0, bound},
        {"half-pixel cells, centres on cell edges", 0, 1, 0, 0.5, 0.5, 0, bound},
        {"half-pixel cells, centres mid-cell", 0, 1, 0, 0.5, 0.5, 0.25, bound},
        {"0.3-pixel cells", 0, 1, 0, 0.3, 0.3, 0, bound},
        {"cells of a ten-thousandth of a pixel", 0, 1, 0, 1e-4, 1e-4, 0, bound},
        {"half-pixel cells, turned 37", 37, 1, 0, 0.5, 0.5, 0, 1 << 20},
        {"0.3-pixel cells, turned 30", 30, 1, 0, 0.3, 0.3, 0, 1 << 20},
        {"0.7-pixel cells, turned 45, tilted", 45, 1, 1.5, 0.7, 0.7, 0, 1 << 20},
        {"thin cells 0.1 x 5, turned 37", 37, 1, 0, 0.1, 5, 0, 1 << 20},
        {"thin cells 0.1 x 5, turned 37, tilted", 37, 1, 1.5, 0.1, 5, 0, 1 << 20},
        {"thin cells 0.07 x 9, turned 80, tilted", 80, 1, 1.8, 0.07, 9, 0.01, 1 << 20},
        {"thin cells 3 x 0.11, turned 12, tilted", 12, 1, 1.2, 3, 0.11, 0, 1 << 20},
        {"thin cells 0.2 x 4, mirrored, turned 200", 200, -1, 0.9, 0.2, 4, 0, 1 << 20},
        // Grids with ends under a horizon in view: the window is cut near the horizon, where
        // every point lies far past the grid's cells, and the cells are laid from what is left.
        {"4 x 3 cells of 3, horizon in view", 0, 1, 1.5, 3, 3, 0, 1 << 20, 4, 3},
        {"5 x 2 cells of 2 x 7, turned 37, horizon in view", 37, 1, 1.8, 2, 7, -3, 1 << 20, 5, 2},
        {"3 x 3 cells of 6, mirrored, turned 200, horizon in view", 200, -1, 1.5, 6, 6, 1, 1 << 20, 3, 3},
        {"2 x 9 cells of 4 x 1.5, turned 80, horizon in view", 80, 1, 1.2, 4, 1.5, 0.5, 1 << 20, 2, 9},
        {"40 x 40 cells of half a pixel, horizon in view (more cells than pixels)", 0, 1, 1.5, 0.5, 0.5, 0, bound, 40,
         40},
    };
    for (const CellCase& c : cases) {
        const TiledPlaneMap map = TurnedMap(c.angle, c.scale, c.tilt);
        TiledGrid grid{c.x0, 0, c.tw, c.th, true, true};
        if (c.cols > 0) grid.limited = true, grid.cols = c.cols, grid.rows = c.rows;
        std::map<std::pair<int64_t, int64_t>, int> laid;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(map, grid, c.most, [&](int64_t i, int64_t j) {
            ++laid[{i, j}];
            return true;
        })) << c.what;
        int twice = 0, twiceShown = 0, missed = 0, seen = 0;
        std::set<std::pair<int64_t, int64_t>> shown;
        for (int py = 0; py < kSize; ++py)
            for (int px = 0; px < kSize; ++px) {
                std::pair<int64_t, int64_t> cell;
                if (!CentreCell(map, grid, px, py, &cell)) continue;
                if (grid.limited && (cell.first < 0 || cell.first >= grid.cols || cell.second < 0 ||
                                     cell.second >= grid.rows))
                    continue;
                ++seen;
                shown.insert(cell);
                if (!laid.count(cell)) ++missed;
            }
        for (const auto& [cell, n] : laid)
            if (n > 1) ++twice, twiceShown += shown.count(cell) ? 1 : 0;
        EXPECT_EQ(twice, 0) << c.what << ": cells laid more than once (" << twiceShown
                            << " of them holding a pixel centre)";
        EXPECT_EQ(missed, 0) << c.what << ": pixel centres whose cell was not laid, of " << seen << " (laid "
                             << laid.size() << ", bound " << c.most << ")";
    }
}

constexpr int kW = 64, kH = 64;

constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

// Tilted63Below and Tilted63Side tilt the other way and about the upright axis: the horizon
// lies at the bottom and at a side.
enum class Plane { Plain, Tilted30, Tilted62, Tilted63, Turned30Tilted62, Tilted63Below, Tilted63Side };

struct FrameCase {
    const char* what;
    Plane plane;
    bool texture;
    float scale, alpha, x;
    int target = 0;  // a square surface of this size, or the 64 x 64 screen
    float yscale = 0;  // 0: as `scale`
    float turn = 0;  // the plane turned about z, degrees (tilted planes only)
    bool portHalfOff = false;  // the port twice the target's height, its top half above it
    bool areaOnly = false;  // the draw's own area's tiles only, never the pixels' cells
    bool stretched = false;  // one quad over the plane instead of tiles: what the plane shows
    float roll = 0;  // the tilted plane turned about the screen's centre after its tilt, degrees
};

// The far plane the 2-D perspective projection sets, and whether a pixel centre sees the plane
// before it or its horizon (within an eighth of a pixel of either, the rasterizer's snapping of
// the clipped corners decides: left unjudged).
constexpr double kFarPlane = 32000;
enum class FarSide { Near, Edge, Past };
FarSide Far(const TiledPlaneMap& m, int px, int py)
{
    const double u = 2.0 * (px + 0.5 - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 - m.vy) / m.vh;
    const double c = (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det;
    const double gx = m.adj[0][2] / m.det * 2 / m.vw, gy = m.adj[1][2] / m.det * 2 / m.vh;
    const double slack = std::hypot(gx, gy) / 8;
    if (c > 1 / kFarPlane + slack) return FarSide::Near;
    return c < 1 / kFarPlane - slack ? FarSide::Past : FarSide::Edge;
}

// Each draw covers the whole screen before the far plane: every pixel there shows the one colour
// a single layer of the tile gives over black, and none past it.
void ExpectOneLayerOfTheTile()
{
    NineSliceScreen screen(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    const uint32_t texelColour = kTile;
    const int texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
    ASSERT_GE(texel, 0);
    const FrameCase cases[] = {
        {"sprite tiles, plain (guard)", Plane::Plain, false, 1, 1, 0},
        {"sprite tiles of half a pixel", Plane::Plain, false, 0.5f, 1, 0},
        {"sprite tiles of 0.95 of a pixel (just past the bound)", Plane::Plain, false, 0.95f, 1, 0},
        {"sprite tiles of 0.97 of a pixel (just within the bound)", Plane::Plain, false, 0.97f, 1, 0},
        {"sprite tiles of 0.3 of a pixel", Plane::Plain, false, 0.3f, 1, 0},
        {"translucent sprite tiles, plain", Plane::Plain, false, 1, 0.5f, 0},
        {"translucent sprite tiles, half a pixel", Plane::Plain, false, 0.5f, 0.5f, 0.25f},
        {"translucent sprite tiles, plane tilted 62", Plane::Tilted62, false, 1, 0.5f, 0},
        {"translucent sprite tiles, plane tilted 63.43", Plane::Tilted63, false, 1, 0.5f, 0},
        {"translucent sprite tiles, plane turned 30 and tilted 62", Plane::Turned30Tilted62, false, 1, 0.5f, 0},
        {"translucent sprite tiles 3 wide, plane turned 30 and tilted 62", Plane::Turned30Tilted62, false, 3, 0.5f,
         0},
        {"translucent texture tiles, plane tilted 62", Plane::Tilted62, true, 1, 0.5f, 0},
        {"translucent texture tiles, plane turned 30 and tilted 62", Plane::Turned30Tilted62, true, 1, 0.5f, 0},
        {"translucent texture tiles, plain", Plane::Plain, true, 1, 0.5f, 0},
        {"sprite tiles of 1/256 of a pixel", Plane::Plain, false, 1.0f / 256, 1, 0},
        {"sprite tiles of half a pixel on a 1024 target, from 0", Plane::Plain, false, 0.5f, 1, 0, 1024},
        {"sprite tiles of half a pixel on a 1024 target, from 0.25", Plane::Plain, false, 0.5f, 1, 0.25f, 1024},
        // Either side of the switch from the area's tiles to the pixels' cells (66 / s + 3 = 1024).
        {"translucent sprite tiles of 0.0645, just past the bound", Plane::Plain, false, 0.0645f, 0.5f, 0},
        {"translucent sprite tiles of 0.0650, just within the bound", Plane::Plain, false, 0.0650f, 0.5f, 0},
        {"translucent sprite tiles, plane tilted 62 on a 300 target with its port half above",
         Plane::Tilted62, false, 1, 0.5f, 0, 300, 0, 0, true},
        {"translucent texture tiles, plane tilted 63.43 on a 300 target with its port half above",
         Plane::Tilted63, true, 1, 0.5f, 0, 300, 0, 0, true},
        {"sprite tiles, plane tilted 63.43 on a 300 target", Plane::Tilted63, false, 1, 1, 0, 300},
        // The same tiles where the area bounds the draw and its own tiles are laid (guard).
        {"translucent thin sprite tiles 0.1 x 5, plane turned 37 and tilted 30 (guard)", Plane::Tilted30, false,
         0.1f, 0.5f, 0, 0, 5, 37},
        {"translucent thin sprite tiles 0.2 x 4, plane turned 37 and tilted 30 (guard)", Plane::Tilted30, false,
         0.2f, 0.5f, 0, 0, 4, 37},
        {"translucent thin sprite tiles 0.1 x 5, plane turned 37 and tilted 63.43", Plane::Tilted63, false, 0.1f,
         0.5f, 0, 0, 5, 37},
        {"translucent thin sprite tiles 0.2 x 4, plane turned 37 and tilted 62", Plane::Tilted62, false, 0.2f, 0.5f,
         0, 0, 4, 37},
        // Near the horizon on every side of the screen, and slanted across it.
        {"translucent texture tiles, plane tilted 63.43 the other way on a 300 target", Plane::Tilted63Below, true,
         1, 0.5f, 0, 300},
        {"translucent sprite tiles, plane tilted 63.43 about the upright axis on a 300 target",
         Plane::Tilted63Side, false, 1, 0.5f, 0, 300},
        {"translucent sprite tiles 0.7 x 3, plane tilted 63.43 on a 300 target with its port half above, rolled 20",
         Plane::Tilted63, false, 0.7f, 0.5f, 0, 300, 3, 0, true, false, false, 20},
        {"translucent texture tiles, plane tilted 63.43 on a 300 target with its port half above, rolled -35",
         Plane::Tilted63, true, 1, 0.5f, 0, 300, 0, 0, true, false, false, -35},
        {"translucent sprite tiles, plane tilted 63.43 on the 64 screen", Plane::Tilted63, false, 1, 0.5f, 0.3f},
    };
    for (const FrameCase& c : cases) {
        const int W = c.target ? c.target : kW, H = c.target ? c.target : kH;
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
        // One layer of the tile over black, for the colour each pixel should hold.
        GR_Clear(kBlack);
        dot.sprite.DrawStretched(0, 0, 0, kW, kH, 0xFFFFFF, c.alpha);
        const uint32_t once = ReadScreen(kW, kH)[size_t(kH / 2) * kW + kW / 2];
        int surface = -1;
        if (c.target) {
            surface = Surface_Create(W, H, -1);
            ASSERT_GE(surface, 0);
            ASSERT_TRUE(Surface_SetTarget(0, surface));
            GR_SetViewport(0, 0, W, H);
            GR_SetViewArea2D(0, 0, W, H, 0);
        }
        if (c.portHalfOff) {
            GR_SetViewport(0, -H / 2, W, 2 * H);
            GR_SetViewArea2D(0, 0, W, 2 * H, 0);
        }
        GR_Clear(kBlack);
        TexturePageHooks hooks;
        hooks.drawDepth = [] { return 0.0f; };
        hooks.drawAlpha = GR_GetAlpha;
        hooks.visibleArea = GR_VisibleWorldArea;
        if (!c.areaOnly) hooks.planeMap = GR_TiledPlaneMap;
        TexturePage_SetHooks(hooks);
        const float shift = c.texture ? 1e6f : 0;
        if (c.plane != Plane::Plain) {
            const float pw = static_cast<float>(W), ph = static_cast<float>(c.portHalfOff ? 2 * H : H);
            GR_SetProjectionPerspective2D(0, 0, pw, ph, 0);
            GR_WorldSetTranslation(-pw / 2 - shift, -ph / 2 - shift, 0);
            if (c.plane == Plane::Turned30Tilted62) GR_WorldAddRotationZ(30);
            if (c.turn != 0) GR_WorldAddRotationZ(c.turn);
            if (c.plane == Plane::Tilted63Side)
                GR_WorldAddRotationY(63.43f);
            else
                GR_WorldAddRotationX(c.plane == Plane::Tilted63      ? 63.43f
                                     : c.plane == Plane::Tilted63Below ? -63.43f
                                     : c.plane == Plane::Tilted30      ? 30
                                                                       : 62);
            if (c.roll != 0) GR_WorldAddRotationZ(c.roll);
            GR_WorldAddTranslation(pw / 2, ph / 2, 0);
        }
        if (c.stretched)
            dot.sprite.DrawStretched(0, -5e5f, -5e5f, 1e6f, 1e6f, 0xFFFFFF, c.alpha);
        else if (c.texture)
            Texture_DrawTiled(texel, 0, 0, 0, 0, c.scale, c.scale, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, c.alpha);
        else
            dot.sprite.DrawTiled(0, c.x, c.x, c.scale, c.yscale > 0 ? c.yscale : c.scale, true, true, 0, 0, 2000,
                                 2000, 0xFFFFFF, c.alpha);
        // Where the plane lies past the projection's far plane (or its horizon) nothing shows.
        TiledPlaneMap seen;
        const bool mapped = GR_TiledPlaneMap(&seen);
        GR_WorldSetIdentity();
        const std::vector<uint32_t> px = DrawnPixels(surface, W, kW, kH);
        ASSERT_EQ(px.size(), size_t(W) * H) << c.what;
        int uncovered = 0, other = 0, fx = -1, fy = -1, ox = -1, oy = -1, past = 0, shown = 0;
        uint32_t otherColour = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t p = px[size_t(y) * W + x];
                const FarSide side = mapped ? Far(seen, x, y) : FarSide::Near;
                if (side == FarSide::Edge) continue;
                if (side == FarSide::Past) {
                    ++past;
                    if (p != kBlack) ++shown;
                    continue;
                }
                if (p == kBlack) {
                    if (uncovered++ == 0) fx = x, fy = y;
                } else if (p != once && other++ == 0) {
                    ox = x, oy = y, otherColour = p;
                }
            }
        EXPECT_EQ(uncovered, 0) << c.what << ": first at " << fx << "," << fy;
        EXPECT_EQ(shown, 0) << c.what << ": pixels past the far plane or the horizon drawn, of " << past;
        EXPECT_EQ(other, 0) << c.what << ": first at " << ox << "," << oy << " is " << std::hex << otherColour
                            << " where one layer is " << once;
    }
}

TEST(TiledDrawPixelsLayersTest, EveryPixelShowsOneLayerOfTheTile) { ExpectOneLayerOfTheTile(); }

// Matrices at no number or past any float: the draw ends, whatever it lays.
TEST(TiledDrawPixelsLayersTest, TiledDrawsUnderMatricesOfNoNumberEnd)
{
    NineSliceScreen screen(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    const uint32_t texelColour = kTile;
    const int texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
    ASSERT_GE(texel, 0);
    const float odd[] = {NAN, INFINITY, -INFINITY, 1e38f, 1e-38f};
    int drawn = 0;
    for (const float f : odd)
        for (int form = 0; form < 3; ++form) {
            GR_Clear(kBlack);
            GR_SetProjectionPerspective2D(0, 0, kW, kH, 0);
            if (form == 0) GR_WorldSetScaling(f, 1, 1);
            if (form == 1) GR_WorldSetTranslation(0, 0, f);
            if (form == 2) GR_WorldSetRotationX(f);
            dot.sprite.DrawTiled(0, 0, 0, 0.01f, 0.01f, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 0.5f);
            Texture_DrawTiled(texel, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 0.5f);
            GR_WorldSetIdentity();
            ReadScreen(kW, kH);
            ++drawn;
        }
    GR_SetViewport(0, 0, kW, kH);
    GR_SetViewArea2D(0, 0, kW, kH, 0);
    EXPECT_EQ(drawn, 15);
}

}  // namespace
