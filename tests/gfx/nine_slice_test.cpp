// Nine-slice sprites: the geometry of the nine regions by vertices (stretch, repeat, mirror,
// once, hide, small sizes, mirrored axes, trimmed frames, slices that do not fit the frame),
// the cache's rebuild rules, attaching with the collector on and off, and pixels drawn
// through the graphics core on the offscreen GL driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/nine_slice.h"
#include "gfx/texture_pages.h"
#include "graphics_core_fixture.h"
#include "script/gc.h"
#include "support/texture_chunk_writer.h"

namespace {

// One quad of the output: its destination box and its texture box as drawn at the top-left
// and bottom-right corners.
struct Quad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
};

// The quads of a vertex list, six vertices each (the first of a quad is its top-left corner,
// the third or second its bottom-right, depending on winding).
std::vector<Quad> Quads(const std::vector<NineSliceVertex>& v)
{
    std::vector<Quad> out;
    for (size_t i = 0; i + 6 <= v.size(); i += 6) {
        const NineSliceVertex& a = v[i];
        // The vertex with the other position on both axes is the far corner.
        NineSliceVertex b = a;
        for (size_t k = i; k < i + 6; ++k)
            if (v[k].x != a.x && v[k].y != a.y) b = v[k];
        if (b.x == a.x && b.y == a.y)  // degenerate: any vertex differing
            for (size_t k = i; k < i + 6; ++k)
                if (v[k].x != a.x || v[k].y != a.y) b = v[k];
        out.push_back({a.x, a.y, b.x, b.y, a.u, a.v, b.u, b.v});
    }
    return out;
}

SpriteNineSlice Slices(int l, int t, int r, int b, std::initializer_list<int> modes = {0, 0, 0, 0, 0})
{
    SpriteNineSlice s;
    s.left = l;
    s.top = t;
    s.right = r;
    s.bottom = b;
    s.enabled = true;
    int i = 0;
    for (int m : modes) s.tileModes[i++] = m;
    return s;
}

// A 32 x 32 frame drawn from a whole texture of its size.
NineSliceFrame Frame32()
{
    NineSliceFrame f;
    f.width = f.height = 32;
    f.trimW = f.trimH = 32;
    return f;
}

std::vector<NineSliceVertex> Build(const SpriteNineSlice& s, const NineSliceFrame& f, float w, float h, bool direct)
{
    std::vector<NineSliceVertex> v;
    NineSlice_Geometry(s, f, w, h, direct, &v);
    return v;
}

TEST(NineSliceGeometry, StretchedCornersKeepTheirSizeAndTheMiddleScales)
{
    // 32 x 32 with slices of 8 drawn at 64 x 64: corners 8 x 8, edges and centre 3 times as long.
    const auto v = Build(Slices(8, 8, 8, 8), Frame32(), 64, 64, true);
    ASSERT_EQ(v.size(), 54u);
    const std::vector<Quad> q = Quads(v);
    const float cols[4] = {0, 8, 56, 64}, us[4] = {0, 8 / 32.f, 24 / 32.f, 1};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const Quad& k = q[size_t(row * 3 + col)];
            EXPECT_FLOAT_EQ(k.x0, cols[col]) << row << "," << col;
            EXPECT_FLOAT_EQ(k.x1, cols[col + 1]);
            EXPECT_FLOAT_EQ(k.y0, cols[row]);
            EXPECT_FLOAT_EQ(k.y1, cols[row + 1]);
            EXPECT_FLOAT_EQ(k.u0, us[col]);
            EXPECT_FLOAT_EQ(k.u1, us[col + 1]);
            EXPECT_FLOAT_EQ(k.v0, us[row]);
            EXPECT_FLOAT_EQ(k.v1, us[row + 1]);
        }
}

TEST(NineSliceGeometry, NarrowDrawsShowThePartsOfTheSlicesThatFit)
{
    struct Case {
        float w;
        float right0, right1, rightU1;  // the right column's destination and far source edge
        float centreWidth;
    } cases[] = {
        // 12 wide: the left column shows 8, the right column the first 4 pixels of its slice.
        {12, 8, 12, 28 / 32.f, 0},
        // 5 wide: only 5 pixels of the left slice, nothing else.
        {5, 5, 5, 24 / 32.f, 0},
        // Exactly the two slices: no centre.
        {16, 8, 16, 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Quad> q = Quads(Build(Slices(8, 8, 8, 8), Frame32(), c.w, 32, true));
        ASSERT_EQ(q.size(), 9u);
        const Quad& left = q[3];
        const Quad& centre = q[4];
        const Quad& right = q[5];
        EXPECT_FLOAT_EQ(left.x1, std::min(c.w, 8.f)) << c.w;
        EXPECT_FLOAT_EQ(left.u1, std::min(c.w, 8.f) / 32) << c.w;
        EXPECT_FLOAT_EQ(centre.x1 - centre.x0, c.centreWidth) << c.w;
        EXPECT_FLOAT_EQ(right.x0, c.right0) << c.w;
        EXPECT_FLOAT_EQ(right.x1, c.right1) << c.w;
        if (c.right1 > c.right0) {
            EXPECT_FLOAT_EQ(right.u0, 24 / 32.f) << c.w;
            EXPECT_FLOAT_EQ(right.u1, c.rightU1) << c.w;
        }
    }
}

TEST(NineSliceGeometry, TileModesRepeatMirrorShowOnceOrHide)
{
    // A 32-wide frame with slices of 8 has a 16-pixel centre column; the top edge takes the mode.
    struct Case {
        const char* what;
        int mode;
        float w;
        std::vector<Quad> top;  // the top edge's tiles (y 0..8, v 0..0.25)
    } cases[] = {
        {"repeat over 20", 1, 36, {{8, 0, 24, 8, 0.25f, 0, 0.75f, 0.25f}, {24, 0, 28, 8, 0.25f, 0, 0.375f, 0.25f}}},
        {"mirror over 32", 2, 48, {{8, 0, 24, 8, 0.25f, 0, 0.75f, 0.25f}, {24, 0, 40, 8, 0.75f, 0, 0.25f, 0.25f}}},
        {"mirror cut", 2, 36, {{8, 0, 24, 8, 0.25f, 0, 0.75f, 0.25f}, {24, 0, 28, 8, 0.75f, 0, 0.625f, 0.25f}}},
        {"once over 40", 3, 56, {{8, 0, 24, 8, 0.25f, 0, 0.75f, 0.25f}}},
        {"once cut", 3, 26, {{8, 0, 18, 8, 0.25f, 0, 18 / 32.f, 0.25f}}},
        {"hidden", 4, 56, {}},
    };
    for (const Case& c : cases) {
        const std::vector<Quad> q = Quads(Build(Slices(8, 8, 8, 8, {0, c.mode, 0, 0, 0}), Frame32(), c.w, 32, false));
        // Row by row, left to right: the top-left corner, then the top edge's tiles.
        ASSERT_EQ(q.size(), 8 + c.top.size()) << c.what;
        for (size_t i = 0; i < c.top.size(); ++i) {
            const Quad& got = q[1 + i];
            const Quad& want = c.top[i];
            EXPECT_FLOAT_EQ(got.x0, want.x0) << c.what << " tile " << i;
            EXPECT_FLOAT_EQ(got.x1, want.x1) << c.what << " tile " << i;
            EXPECT_FLOAT_EQ(got.y0, want.y0) << c.what;
            EXPECT_FLOAT_EQ(got.y1, want.y1) << c.what;
            EXPECT_FLOAT_EQ(got.u0, want.u0) << c.what << " tile " << i;
            EXPECT_FLOAT_EQ(got.u1, want.u1) << c.what << " tile " << i;
            EXPECT_FLOAT_EQ(got.v1, want.v1) << c.what;
        }
        // The top-right corner follows the edge at w - 8.
        EXPECT_FLOAT_EQ(q[1 + c.top.size()].x0, c.w - 8) << c.what;
    }
}

TEST(NineSliceGeometry, MirroredAxesFlipPositionsAndWinding)
{
    const auto plain = Build(Slices(8, 8, 8, 8), Frame32(), 64, 40, true);
    const auto flipped = Build(Slices(8, 8, 8, 8), Frame32(), -64, 40, true);
    const auto both = Build(Slices(8, 8, 8, 8), Frame32(), -64, -40, true);
    ASSERT_EQ(flipped.size(), 54u);
    auto area = [](const NineSliceVertex& a, const NineSliceVertex& b, const NineSliceVertex& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    for (size_t i = 0; i < plain.size(); i += 3) {
        const float a0 = area(plain[i], plain[i + 1], plain[i + 2]);
        const float a1 = area(flipped[i], flipped[i + 1], flipped[i + 2]);
        const float a2 = area(both[i], both[i + 1], both[i + 2]);
        // Every triangle keeps its facing: the sign of its area never changes.
        if (a0 != 0) {
            EXPECT_GT(a0 * a1, 0) << i;
            EXPECT_GT(a0 * a2, 0) << i;
        }
    }
    // The set of positions is the plain one mirrored about the draw position.
    for (const NineSliceVertex& f : flipped) {
        EXPECT_LE(f.x, 0);
        EXPECT_GE(f.x, -64);
    }
    for (const NineSliceVertex& b : both) EXPECT_LE(b.y, 0);
}

TEST(NineSliceGeometry, SlicesThatDoNotFitTheFrameAreClampedAndNoVertexIsNaN)
{
    struct Case {
        int l, t, r, b;
        float w, h;
        float rightStart;  // where the right column starts
    } cases[] = {
        {16, 16, 16, 16, 64, 64, 48},     // l + r = W: an empty centre, the far column at w - r
        {20, 8, 20, 8, 64, 64, 52},       // r clamped to 12
        {40, 40, 40, 40, 64, 64, 64},     // l clamped to 32, nothing left for r
        {-5, -5, -5, -5, 64, 64, 64},     // negative slices are 0
        {2147483647, 0, 2147483647, 0, 64, 64, 64},
        {16, 16, 16, 16, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool direct : {true, false}) {
            const auto v = Build(Slices(c.l, c.t, c.r, c.b, {0, 0, 0, 0, direct ? 0 : 1}), Frame32(), c.w, c.h, direct);
            for (const NineSliceVertex& x : v) {
                ASSERT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.u) && std::isfinite(x.v))
                    << c.l << "," << c.r << " direct " << direct;
                EXPECT_GE(x.u, 0);
                EXPECT_LE(x.u, 1);
            }
            if (!direct) continue;
            ASSERT_EQ(v.size(), 54u);
            const std::vector<Quad> q = Quads(v);
            EXPECT_FLOAT_EQ(q[5].x0, c.rightStart) << c.l << "," << c.r;
            // The empty centre draws nothing.
            EXPECT_FLOAT_EQ((q[4].x1 - q[4].x0) * (q[4].y1 - q[4].y0) * (int64_t{c.l} + c.r >= 32 ? 1.f : 0.f), 0);
        }
    }
    // Non-finite sizes draw nothing at all.
    EXPECT_TRUE(Build(Slices(8, 8, 8, 8), Frame32(), NAN, 10, true).empty());
    EXPECT_TRUE(Build(Slices(8, 8, 8, 8), Frame32(), INFINITY, 10, false).empty());
}

TEST(NineSliceGeometry, TrimmedFramesUseOnlyTheStoredPixels)
{
    // Pixels stored for x 4..28, y 0..32 of a 32 x 32 frame, at u 0.5..0.875 of the page.
    NineSliceFrame f = Frame32();
    f.trimX = 4;
    f.trimW = 24;
    f.u0 = 0.5f;
    f.u1 = 0.875f;
    const std::vector<Quad> q = Quads(Build(Slices(8, 8, 8, 8), f, 64, 32, true));
    const Quad &left = q[3], &centre = q[4], &right = q[5];
    // The left corner starts where its pixels start; the right one ends 4 before the end.
    EXPECT_FLOAT_EQ(left.x0, 4);
    EXPECT_FLOAT_EQ(left.u0, 0.5f);
    EXPECT_FLOAT_EQ(left.u1, 0.5f + 4 / 24.f * 0.375f);
    EXPECT_FLOAT_EQ(centre.x0, 8);
    EXPECT_FLOAT_EQ(centre.x1, 56);
    EXPECT_FLOAT_EQ(right.x0, 56);
    EXPECT_FLOAT_EQ(right.x1, 60);
    EXPECT_FLOAT_EQ(right.u1, 0.875f);
    // The cached path leaves regions with no stored pixels out and cuts tiles at the trim.
    NineSliceFrame narrow = Frame32();
    narrow.trimX = 10;
    narrow.trimW = 12;  // pixels 10..22: only the centre column
    const std::vector<Quad> tiles = Quads(Build(Slices(8, 0, 8, 0, {0, 0, 0, 0, 1}), narrow, 48, 32, false));
    ASSERT_EQ(tiles.size(), 2u);  // the centre's two tiles, nothing of the corners
    EXPECT_FLOAT_EQ(tiles[0].x0, 10);
    EXPECT_FLOAT_EQ(tiles[0].x1, 22);
    EXPECT_FLOAT_EQ(tiles[1].x0, 26);
    EXPECT_FLOAT_EQ(tiles[1].x1, 38);
}

// ---- the object, the collector and pixels ---------------------------------------------------------

constexpr int W = 64, H = 64;
constexpr uint32_t kBlack = 0xFF000000u;

// A 12 x 12 frame: a 4-pixel border of colours that name the region, the centre white.
uint32_t RegionTexel(int x, int y)
{
    const int col = x < 4 ? 0 : x < 8 ? 1 : 2, row = y < 4 ? 0 : y < 8 ? 1 : 2;
    if (col == 1 && row == 1) return 0xFFFFFFFFu;
    return 0xFF000000u | uint32_t(40 + 80 * col) | (uint32_t(40 + 80 * row) << 8);
}

class NineSlicePixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        NineSlice_InstallHooks();
        std::vector<uint32_t> texels;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) texels.push_back(RegionTexel(x, y));
        page = pwtest::RawPageImage(12, 12, texels);
        id = Texture_CreateFromChunkData(page.data(), static_cast<int>(page.size()), 0, 0);
        ASSERT_GE(id, 0);
        entry = {0, 0, 12, 12, 0, 0, 12, 12, 12, 12, static_cast<int16_t>(id)};
        sprite.name = "spr_nine";
        sprite.width = sprite.height = 12;
        sprite.xOrigin = 6;
        sprite.yOrigin = 6;
        sprite.frameCount = 1;
        sprite.pageEntries.push_back(&entry);
        sprite.ComputeBoundingRadius();
        obj = NineSlice_Create();
        ASSERT_NE(obj, nullptr);
        obj->left = obj->top = obj->right = obj->bottom = 4;
        obj->enabled = true;
        sprite.SetNineSlice(obj);
    }
    void TearDown() override
    {
        sprite.SetNineSlice(nullptr);
        sprite.pageEntries.clear();
        sprite.name = nullptr;
        StopOffscreenCore(savedState);
    }
    std::vector<uint32_t> Read() { return ReadScreen(W, H); }

    // What a draw of the frame w x h with its top-left corner at (x0, y0) shows at (px, py).
    static uint32_t Expected(int px, int py, int x0, int y0, int w, int h)
    {
        const int dx = px - x0, dy = py - y0;
        if (dx < 0 || dy < 0 || dx >= w || dy >= h) return kBlack;
        const int sx = dx < 4 ? dx : dx >= w - 4 ? dx - (w - 4) + 8 : 4 + (dx - 4) * 4 / (w - 8);
        const int sy = dy < 4 ? dy : dy >= h - 4 ? dy - (h - 4) + 8 : 4 + (dy - 4) * 4 / (h - 8);
        return RegionTexel(sx, sy);
    }
    void ExpectFrame(int x0, int y0, int w, int h, const char* what)
    {
        const std::vector<uint32_t> px = Read();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(px[size_t(y) * W + x], Expected(x, y, x0, y0, w, h)) << what << " at " << x << "," << y;
    }

    GPUState savedState;
    pwtest::Bytes page;
    int id = -1;
    TPageEntry entry{};
    CSprite sprite;
    CNineSliceData* obj = nullptr;
};

TEST_F(NineSlicePixelsTest, ScaledDrawKeepsCornersAndStretchedDrawIgnoresTheOrigin)
{
    // Scale 3: 36 x 36 about the origin scaled with the draw (6 x 3 = 18).
    sprite.Draw(0, 30, 30, 3, 3, 0, 0xFFFFFF, 1);
    ExpectFrame(12, 12, 36, 36, "scaled");
    EXPECT_TRUE(obj->vertices.empty());  // the all-stretch draw keeps no cache
    GR_Clear(kBlack);
    sprite.DrawStretched(0, 5, 7, 44, 20, 0xFFFFFF, 1);
    ExpectFrame(5, 7, 44, 20, "stretched");
}

TEST_F(NineSlicePixelsTest, RepeatedCentreAndMirroredDrawThroughTheCache)
{
    obj->tileModes[4] = 1;  // centre repeats: 4-pixel white tiles, same as stretched white
    obj->tileModes[1] = 2;  // top edge mirrors
    obj->stale = true;
    sprite.DrawStretched(0, 8, 8, 24, 12, 0xFFFFFF, 1);
    const std::vector<uint32_t> px = Read();
    // Top edge: 16 pixels of the 4-pixel edge source, the odd tiles flipped (its texels are one
    // colour, so each tile shows that colour); the corners at 8..11 and 28..31.
    for (int x = 8; x < 32; ++x) {
        const int sx = x < 12 ? x - 8 : x >= 28 ? x - 28 + 8 : 4 + (x - 12) % 4;
        EXPECT_EQ(px[size_t(9) * W + x], RegionTexel(sx, 1)) << x;
    }
    EXPECT_EQ(px[size_t(14) * W + 20], 0xFFFFFFFFu);
    const size_t built = obj->vertices.size();
    EXPECT_GT(built, 54u);
    // Changing "enabled" keeps the cache; a new size or a changed slice rebuilds it.
    obj->enabled = false;
    obj->enabled = true;
    EXPECT_FALSE(obj->stale);
    sprite.DrawStretched(0, 8, 8, 24, 12, 0xFFFFFF, 1);
    EXPECT_EQ(obj->vertices.size(), built);
    obj->left = 2;
    obj->stale = true;
    sprite.DrawStretched(0, 8, 8, 24, 12, 0xFFFFFF, 1);
    EXPECT_FALSE(obj->stale);
    EXPECT_EQ(obj->cachedWidth, 24);
}

TEST_F(NineSlicePixelsTest, NegativeScaleMirrorsAboutTheDrawPosition)
{
    sprite.Draw(0, 32, 32, -2, 2, 0, 0xFFFFFF, 1);
    const std::vector<uint32_t> px = Read();
    // 24 x 24 about (32, 32) with the origin (12, 12): x from 44 down to 20, mirrored.
    for (int y = 20; y < 44; ++y)
        for (int x = 20; x < 44; ++x)
            ASSERT_EQ(px[size_t(y) * W + x], Expected(43 - x + 20, y, 20, 20, 24, 24)) << x << "," << y;
}

TEST(NineSliceCollector, AttachingWithTheCollectorOnAndOff)
{
    NineSlice_InstallHooks();
    const bool saved = g_GCEnabled;
    {
        // On: a proxy roots the attached object; detaching drops it.
        g_GCEnabled = true;
        CSprite s;
        CNineSliceData* a = NineSlice_Create();
        s.SetNineSlice(a);
        EXPECT_EQ(s.nineSlice, a);
        ASSERT_NE(s.nineSliceProxy, nullptr);
        auto* proxy = static_cast<Sprite_GCProxy*>(s.nineSliceProxy);
        EXPECT_EQ(proxy->sprite, &s);
        s.SetNineSlice(nullptr);
        EXPECT_EQ(s.nineSliceProxy, nullptr);
        EXPECT_EQ(proxy->sprite, nullptr);
        delete a;  // nothing holds them any more
        delete proxy;
    }
    {
        // Off: replacing deletes the old object, which leaves the collector's table.
        g_GCEnabled = false;
        CSprite s;
        CNineSliceData* a = NineSlice_Create();
        ASSERT_GE(a->gcSlot, 0);
        s.SetNineSlice(a);
        EXPECT_EQ(s.nineSliceProxy, nullptr);
        CNineSliceData* b = NineSlice_Create();
        const int live = g_GCSlotTable.liveCount;
        s.SetNineSlice(b);
        EXPECT_EQ(g_GCSlotTable.liveCount, live - 1);
        EXPECT_EQ(s.nineSlice, b);
        // Copies get an object of their own with the same settings.
        s.nineSlice->left = 5;
        s.nineSlice->tileModes[2] = 3;
        CSprite copy;
        s.kind = SPRITE_BITMAP;
        copy.CopyFrom(s);
        ASSERT_NE(NineSlice_Object(copy.nineSlice), nullptr);
        EXPECT_NE(copy.nineSlice, s.nineSlice);
        EXPECT_EQ(copy.nineSlice->left, 5);
        EXPECT_EQ(copy.nineSlice->tileModes[2], 3);
    }
    g_GCEnabled = saved;
}

}  // namespace

namespace {

// A turned draw of 1-pixel tiles far larger than the port lays, row by row, only the tiles
// that meet the port: at least one a port pixel (they cover it) and fewer than the shared
// bound, so none is dropped and the cache stays near the port's size. Counted, not built.
TEST(NineSliceGeometry, ATurnedDrawLaysAboutOneTileAPortPixel)
{
    const struct Case {
        const char* label;
        int w, h;
        float angle;
    } cases[] = {{"full HD at 45", 1920, 1080, 45},       {"4K at 45", 3840, 2160, 45},
                 {"4K at 30", 3840, 2160, 30},            {"4K at 1", 3840, 2160, 1},
                 {"4K at 135", 3840, 2160, 135},          {"the largest surface at 45", 16384, 16384, 45},
                 {"a thin surface at 45", 16384, 16, 45}, {"a thin surface at 2", 16384, 16, 2},
                 {"a tall thin surface at 60", 16, 16384, 60}};
    const SpriteNineSlice s = Slices(1, 1, 1, 1, {1, 1, 1, 1, 1});
    NineSliceFrame f;
    f.width = f.height = f.trimW = f.trimH = 3;
    int vx, vy, vw, vh;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    const int backW = GR_D3D_GetBackBufferWidth(), backH = GR_D3D_GetBackBufferHeight();
    for (const Case& c : cases) {
        // The port fills a screen of its size: the bound counts the pixels the target holds.
        GR_D3D_SetBackBufferSize(c.w, c.h);
        GR_D3D_SetViewport(0, 0, c.w, c.h);
        // Centred on the port and large enough to cover it at any turn.
        const float size = 48000;
        double window[12];
        ASSERT_TRUE(NineSlice_ViewWindow(c.w / 2.0f, c.h / 2.0f, size, size, size / 2, size / 2, c.angle, window)) << c.label;
        const int64_t laid = NineSlice_Geometry(s, f, size, size, false, nullptr, window, window + 4);
        const int64_t pixels = int64_t{c.w} * c.h;
        EXPECT_GE(laid, pixels) << c.label;
        EXPECT_LT(laid, TiledDraw_MostTiles()) << c.label << ": " << laid << " tiles for " << pixels << " port pixels";
    }
    GR_D3D_SetBackBufferSize(backW, backH);
    GR_D3D_SetViewport(vx, vy, vw, vh);
}

}  // namespace

