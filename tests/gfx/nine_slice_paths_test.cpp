// A nine-slice of a patterned frame drawn by each of its roads (kept, sent out in
// pieces, laid from the pixels), judged pixel by pixel against the picture the geometry gives at
// each pixel centre (a snapping of a sixteenth of a pixel either way allowed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "gfx/frame_view.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "support/texture_chunk_writer.h"
#include "support/vector_data_writer.h"

namespace {

constexpr int kSize = 10;  // the frame: 10 x 10, slices of 1, so the centre repeats every 8
constexpr uint32_t kBlack = 0xFF000000u;

uint32_t Texel(int x, int y) { return 0xFF000000u | uint32_t(20 * x + 10) | uint32_t(20 * y + 10) << 8 | 0x800000u; }

std::vector<uint32_t> PatternTexels()
{
    std::vector<uint32_t> px;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) px.push_back(Texel(x, y));
    return px;
}

// The pattern's sprite; each row sets its nine slices.
class PatternSprite : public PageSprite {
public:
    PatternSprite() : PageSprite("spr_pattern", kSize, PatternTexels(), 0, kSize, false) {}
};

// One axis of the draw as the geometry lays it: the texel a point g (0 <= g < |w|) shows, -1 none.
int AxisTexel(double g, double w, const int modes[3])
{
    const double src[4] = {0, 1, kSize - 1, kSize};
    const double dst[4] = {0, 1, w - 1, w};
    if (!(g >= 0 && g < w)) return -1;
    int i = g < dst[1] ? 0 : g < dst[2] ? 1 : 2;
    const double sa = src[i], sb = src[i + 1], da = dst[i], db = dst[i + 1], len = sb - sa;
    double s;
    switch (modes[i]) {
        case 0: s = sa + (g - da) * len / (db - da); break;
        case 3:
            if (g - da >= len) return -1;
            s = sa + (g - da);
            break;
        case 4: return -1;
        default: {
            const double k = std::floor((g - da) / len), o = g - da - k * len;
            s = modes[i] == 2 && std::fmod(k, 2.0) != 0 ? sb - o : sa + o;
        }
    }
    return std::clamp(static_cast<int>(std::floor(s)), static_cast<int>(sa), static_cast<int>(sb) - 1);
}

struct PathRow {
    const char* what;
    int modes[5];     // left, top, right, bottom, centre
    bool object;      // the script object (a cache) or plain settings (the scratch list)
    bool tilted;      // the plane tilted 63.43 about x under a perspective
    double zoom;      // world units a pixel (2-D views)
    float vx, vy;     // the view's corner (2-D views)
    float x, y, w, h;
};

constexpr int kS = 256;

// Draws the row on a kS target; answers the pixels that show no colour the geometry allows.
int64_t Wrong(const PathRow& c, CNineSliceData* obj, SpriteNineSlice* plain, PatternSprite& spr, std::string* first,
              int draws = 1)
{
    SpriteNineSlice& ns = c.object ? *static_cast<SpriteNineSlice*>(obj) : *plain;
    bool changed = false;
    for (int k = 0; k < 5; ++k) {
        changed = changed || ns.tileModes[k] != c.modes[k];
        ns.tileModes[k] = c.modes[k];
    }
    ns.left = ns.top = ns.right = ns.bottom = 1;
    ns.enabled = true;
    if (c.object && changed) obj->stale = true;
    spr.sprite.nineSlice = &ns;
    const int surface = Surface_Create(kS, kS, -1);
    if (surface < 0 || !Surface_SetTarget(0, surface)) return -1;
    GR_SetViewport(0, 0, kS, kS);
    if (c.tilted) {
        GR_SetViewArea2D(0, 0, kS, kS, 0);
        GR_SetProjectionPerspective2D(0, 0, kS, kS, 0);
        GR_WorldSetTranslation(-kS / 2, -kS / 2, 0);
        GR_WorldAddRotationX(63.43f);
        GR_WorldAddTranslation(kS / 2, kS / 2, 0);
    } else {
        GR_SetViewArea2D(c.vx, c.vy, static_cast<float>(c.zoom * kS), static_cast<float>(c.zoom * kS), 0);
    }
    TiledPlaneMap map;
    const bool mapped = GR_TiledPlaneMap(&map);
    for (int d = 0; d < draws; ++d) {
        GR_Clear(kBlack);
        g_SpriteDrawHooks.drawNineSlice(&spr.sprite, c.x, c.y, c.w, c.h, 0, 0xFFFFFF, 1, 0, true);
    }
    GR_WorldSetIdentity();
    const std::vector<uint32_t> px = SurfacePixels(surface, kS);
    Surface_Free(surface, true);
    GR_SetViewport(0, 0, 64, 64);
    GR_SetViewArea2D(0, 0, 64, 64, 0);
    spr.sprite.nineSlice = nullptr;
    if (!mapped || px.size() != size_t(kS) * kS) return -1;
    const double sx = c.w < 0 ? -1 : 1, sy = c.h < 0 ? -1 : 1;
    int64_t wrong = 0;
    for (int py = 0; py < kS; ++py)
        for (int pxi = 0; pxi < kS; ++pxi) {
            std::set<uint32_t> allowed;
            for (const double dx : {-1.0 / 16, 0.0, 1.0 / 16})
                for (const double dy : {-1.0 / 16, 0.0, 1.0 / 16}) {
                    const double cx = pxi + 0.5 + dx, cy = py + 0.5 + dy;
                    const double u = 2.0 * (cx - map.vx) / map.vw - 1, v = 1 - 2.0 * (cy - map.vy) / map.vh;
                    double p[3];
                    for (int k = 0; k < 3; ++k) p[k] = (u * map.adj[0][k] + v * map.adj[1][k] + map.adj[2][k]) / map.det;
                    if (!(p[2] > 0)) {
                        allowed.insert(kBlack);
                        continue;
                    }
                    const double gx = sx * (p[0] / p[2] - c.x), gy = sy * (p[1] / p[2] - c.y);
                    const double W = std::fabs(double(c.w)), H = std::fabs(double(c.h));
                    // Corners stretch; the left and right columns take their modes down, the top
                    // and bottom rows theirs across, the centre its own both ways.
                    const int col = gx < 1 ? 0 : gx < W - 1 ? 1 : 2, row = gy < 1 ? 0 : gy < H - 1 ? 1 : 2;
                    int mode = 0;
                    if (row == 1 && col == 1) mode = c.modes[4];
                    else if (row == 1) mode = c.modes[col == 0 ? 0 : 2];
                    else if (col == 1) mode = c.modes[row == 0 ? 1 : 3];
                    const int mx[3] = {mode, mode, mode}, my[3] = {mode, mode, mode};
                    const int ex = AxisTexel(gx, W, mx), ey = AxisTexel(gy, H, my);
                    allowed.insert(ex < 0 || ey < 0 ? kBlack : Texel(ex, ey));
                }
            const uint32_t got = px[size_t(py) * kS + pxi];
            // Near the horizon a region of the frame may be far below the snapping between the
            // samples: there a pixel the draw covers must show some texel of the frame.
            if (c.tilted && !allowed.count(kBlack) && got != kBlack) continue;
            // Where the box reaches past the draw or its horizon, any texel or none.
            if (c.tilted && allowed.count(kBlack) && allowed.size() > 1) continue;
            if (!allowed.count(got) && wrong++ == 0 && first) {
                const double u = 2.0 * (pxi + 0.5 - map.vx) / map.vw - 1, v = 1 - 2.0 * (py + 0.5 - map.vy) / map.vh;
                double p[3];
                for (int k = 0; k < 3; ++k) p[k] = (u * map.adj[0][k] + v * map.adj[1][k] + map.adj[2][k]) / map.det;
                char buf[200];
                std::snprintf(buf, sizeof buf, "first at %d,%d: %08x, allowed %zu (one %08x), centre's plane point %g,%g c %g",
                              pxi, py, got, allowed.size(), *allowed.rbegin(), p[0] / p[2], p[1] / p[2], p[2]);
                *first = buf;
            }
        }
    return wrong;
}

// What the path tests draw with: a screen, the pattern sprite, the script's nine-slice object
// (freed at the end) and plain settings.
struct PathStage {
    NineSliceScreen screen{64, 64};
    PatternSprite spr;
    CNineSliceData* obj = NineSlice_Create();
    SpriteNineSlice plain;
    PathStage() = default;
    PathStage(const PathStage&) = delete;
    PathStage& operator=(const PathStage&) = delete;
    ~PathStage()
    {
        if (obj) obj->Free(false);
    }
};

// Each road a tiled nine-slice takes shows what its geometry gives at every pixel.
TEST(NineSlicePaths, EachRoadShowsTheGeometrysPicture)
{
    PathStage stage;
    ASSERT_TRUE(stage.spr.Made());
    ASSERT_NE(stage.obj, nullptr);
    PatternSprite& spr = stage.spr;
    CNineSliceData* obj = stage.obj;
    SpriteNineSlice& plain = stage.plain;
    const PathRow rows[] = {
        // 1:1, a few hundred tiles: kept.
        {"kept, repeat, 1:1", {1, 1, 1, 1, 1}, true, false, 1, 0, 0, 20, 20, 200, 200},
        {"kept, mirror, 1:1", {2, 2, 2, 2, 2}, true, false, 1, 0, 0, 20, 20, 200, 200},
        {"kept, once/stretch mix, 1:1", {3, 0, 2, 1, 3}, true, false, 1, 0, 0, 20, 20, 200, 200},
        {"plain, mirror, 1:1", {2, 2, 2, 2, 2}, false, false, 1, 0, 0, 20, 20, 200, 200},
        // 9 units a pixel: about 83,000 tiles in view: sent out in pieces.
        {"pieces, repeat, 9:1", {1, 1, 1, 1, 1}, true, false, 9, -7, -7, 0.3f, 0.3f, 3000, 3000},
        {"pieces, mirror, 9:1", {2, 2, 2, 2, 2}, true, false, 9, -7, -7, 0.3f, 0.3f, 3000, 3000},
        {"pieces, mirrored draw, 9:1", {2, 1, 2, 1, 2}, true, false, 9, -7, -7, 3000.3f, 3000.3f, -3000, -3000},
        {"pieces plain, mirror, 9:1", {2, 2, 2, 2, 2}, false, false, 9, -7, -7, 0.3f, 0.3f, 3000, 3000},
        // 41 units a pixel: 1.7 million tiles in view: laid from the pixels.
        {"pixels, repeat, 41:1", {1, 1, 1, 1, 1}, true, false, 41, -30, -30, 0.3f, 0.3f, 11000, 11000},
        {"pixels, mirror, 41:1", {2, 2, 2, 2, 2}, true, false, 41, -30, -30, 0.3f, 0.3f, 11000, 11000},
        {"pixels, stretch edges, mirror centre, 41:1", {0, 0, 0, 0, 2}, true, false, 41, -30, -30, 0.3f, 0.3f, 11000,
         11000},
        {"pixels, mirrored draw, 41:1", {2, 1, 2, 1, 2}, true, false, 41, -30, -30, 11000.3f, 11000.3f, -11000, -11000},
        {"pixels plain, mirror, 41:1", {2, 2, 2, 2, 2}, false, false, 41, -30, -30, 0.3f, 0.3f, 11000, 11000},
        // Near a plane's horizon with the inner edges of the regions in view.
        {"horizon, repeat, inner edges in view", {1, 1, 1, 1, 1}, true, true, 1, 0, 0, 100.3f, -20000, 20000, 20150},
        {"horizon, mirror, inner edges in view", {2, 2, 2, 2, 2}, true, true, 1, 0, 0, 100.3f, -20000, 20000, 20150},
        {"horizon, stretch edges, mirror centre", {0, 0, 0, 0, 2}, true, true, 1, 0, 0, 100.3f, -20000, 20000, 20150},
        {"horizon, mirrored draw", {2, 1, 2, 1, 2}, true, true, 1, 0, 0, 20100.3f, 150, -20000, -20150},
    };
    for (const PathRow& c : rows) {
        std::string first;
        EXPECT_EQ(Wrong(c, obj, &plain, spr, &first), 0) << c.what << ": " << first;
    }
}

// The object's cache across the line of what it may keep, both ways, and back: each draw
// shows what a fresh one would.
TEST(NineSlicePaths, TheCacheAcrossTheLineOfWhatItKeeps)
{
    PathStage stage;
    ASSERT_TRUE(stage.spr.Made());
    ASSERT_NE(stage.obj, nullptr);
    PatternSprite& spr = stage.spr;
    CNineSliceData* obj = stage.obj;
    SpriteNineSlice& plain = stage.plain;
    const PathRow kept = {"kept", {2, 2, 2, 2, 2}, true, false, 9, -7, -7, 0.3f, 0.3f, 1500, 1500};
    const PathRow pieces = {"pieces", {2, 2, 2, 2, 2}, true, false, 9, -7, -7, 0.3f, 0.3f, 3000, 3000};
    const PathRow pixels = {"pixels", {2, 2, 2, 2, 2}, true, false, 41, -30, -30, 0.3f, 0.3f, 11000, 11000};
    const PathRow order[] = {kept, pieces, kept, pixels, kept, pieces, pieces, kept, kept, pixels, pieces};
    int n = 0;
    for (const PathRow& c : order) {
        std::string first;
        // Two draws each: the second uses what the first kept.
        EXPECT_EQ(Wrong(c, obj, &plain, spr, &first, 2), 0) << "draw " << n << " " << c.what << ": " << first;
        EXPECT_LE(obj->vertices.capacity(), size_t{6} * 65536) << "draw " << n;
        ++n;
    }
}

}  // namespace

namespace {

// Vector tiles whose shape lies outside its own cell: each cell's area shows a neighbour's
// shape. Every pixel of a plane the tiles cover holds the square's colour, on a tilted plane
// (the area bounds the draw) and near its horizon (laid from the pixels), whichever side the
// shape reaches to, one or two cells, from a tile origin either side of the area's edge.
TEST(VectorTilesOffTheirCells, ShapesPastTheirCellCoverThePlane)
{
    constexpr int kSide = 64;
    NineSliceScreen screen(kSide, kSide);
    struct Shape {
        const char* what;
        float x0, y0, x1, y1;  // the square, pixels
        float bounds[4];  // left, right, top, bottom, pixels: the cell is 4 x 4 in every row
    };
    const Shape shapes[] = {
        {"left of its cell", -4, 0, 0, 4, {-4, 4, 0, 4}},
        {"two cells left", -8, 0, -4, 4, {-8, 4, 0, 4}},
        {"four cells left", -16, 0, -12, 4, {-16, 4, 0, 4}},
        {"above its cell", 0, -4, 4, 0, {0, 4, -4, 4}},
        {"right, 0.9 past", 0.9f, 0, 4.9f, 4, {0, 4.9f, 0, 4}},
        {"below, 0.9 past", 0, 0.9f, 4, 4.9f, {0, 4, 0, 4.9f}},
        {"left and above", -4, -4, 0, 0, {-4, 4, -4, 4}},
    };
    const float tilts[] = {30, 62, 63.43f};
    const float origins[] = {0.5f, -3.5f};
    const bool antialias = g_SwfAntialias;
    g_SwfAntialias = false;
    for (const Shape& sh : shapes) {
        CSprite square;
        pwtest::VectorDataDef data = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, sh.x0, sh.y0, sh.x1, sh.y1, 0xFF40C020u));
        for (int k = 0; k < 4; ++k) data.bounds[k] = sh.bounds[k] * 20;
        const pwtest::Bytes bytes = pwtest::VectorData(data);
        ASSERT_TRUE(square.LoadSWF(bytes.data(), bytes.size(), 0, 0)) << sh.what;
        ASSERT_EQ(square.width, 4) << sh.what;
        ASSERT_EQ(square.height, 4) << sh.what;
        for (const float tilt : tilts)
            for (const float origin : origins) {
                const int surface = Surface_Create(kSide, kSide, -1);
                ASSERT_GE(surface, 0);
                ASSERT_TRUE(Surface_SetTarget(0, surface));
                GR_Clear(kBlack);
                GR_SetViewport(0, 0, kSide, kSide);
                GR_SetViewArea2D(0, 0, kSide, kSide, 0);
                GR_SetProjectionPerspective2D(0, 0, kSide, kSide, 0);
                GR_WorldSetTranslation(-kSide / 2, -kSide / 2, 0);
                GR_WorldAddRotationX(tilt);
                GR_WorldAddTranslation(kSide / 2, kSide / 2, 0);
                square.DrawSWFTiled(0, origin, origin, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
                GR_WorldSetIdentity();
                const std::vector<uint32_t> px = SurfacePixels(surface, kSide);
                Surface_Free(surface, true);
                ASSERT_EQ(px.size(), size_t(kSide) * kSide);
                int64_t blank = 0, fx = -1, fy = -1;
                for (int y = 0; y < kSide; ++y)
                    for (int x = 0; x < kSide; ++x)
                        if (px[size_t(y) * kSide + x] == kBlack && blank++ == 0) fx = x, fy = y;
                EXPECT_EQ(blank, 0) << sh.what << ", tilted " << tilt << ", from " << origin << ": first at " << fx
                                    << "," << fy;
            }
        square.Clear();
    }
    g_SwfAntialias = antialias;
    GR_SetViewport(0, 0, kSide, kSide);
    GR_SetViewArea2D(0, 0, kSide, kSide, 0);
}

}  // namespace
