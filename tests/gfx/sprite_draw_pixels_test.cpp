// Sprites drawn through the graphics core on the offscreen GL driver and read back: at unit
// scale every pixel exactly; scaled, mirrored and rotated draws against an oracle that maps
// each pixel centre back into the frame; tiled and part draws; culling against the view and
// its absence on a surface target; the failure line of a frame whose texture is gone; frames
// read back from their page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/background.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "platform/platform.h"
#include "support/texture_chunk_writer.h"

namespace {

constexpr int W = 64, H = 64;
constexpr uint32_t kBlack = 0xFF000000u;

// A texel whose colour says where it is (4 x 4 frame).
uint32_t Texel(int x, int y) { return 0xFF000000u | uint32_t(x * 40 + 10) | (uint32_t(y * 40 + 10) << 8); }

class SpriteDrawPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        std::vector<uint32_t> texels;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) texels.push_back(Texel(x, y));
        page = pwtest::RawPageImage(4, 4, texels);
        id = Texture_CreateFromChunkData(page.data(), static_cast<int>(page.size()), 0, 0);
        ASSERT_GE(id, 0);
        entry = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(id)};
        sprite.name = "spr_pixels";
        sprite.width = sprite.height = 4;
        sprite.xOrigin = 1;
        sprite.yOrigin = 2;
        sprite.frameCount = 1;
        sprite.pageEntries.push_back(&entry);
        sprite.ComputeBoundingRadius();
    }
    void TearDown() override
    {
        sprite.pageEntries.clear();
        sprite.name = nullptr;
        StopOffscreenCore(savedState);
    }
    std::vector<uint32_t> Read() { return ReadScreen(W, H); }

    GPUState savedState;
    pwtest::Bytes page;
    int id = -1;
    TPageEntry entry{};
    CSprite sprite;
};

// What the pixel at (px, py) shows for the frame drawn at (x, y) with the sprite's origin:
// the pixel centre taken back into frame space (rotation undone, then scale). `known` is
// false when the centre lies within a hair of a texel or quad edge, where rounding decides.
uint32_t Oracle(int px, int py, float x, float y, float xscale, float yscale, float degrees, int xo, int yo,
                bool* known)
{
    const double a = degrees * 3.1415927 / 180, c = std::cos(a), s = std::sin(a);
    const double sx = px + 0.5 - x, sy = py + 0.5 - y;
    const double dx = c * sx - s * sy, dy = s * sx + c * sy;
    const double u = dx / xscale + xo, v = dy / yscale + yo;
    const double eps = 0.02;
    *known = std::fabs(u - std::round(u)) > eps && std::fabs(v - std::round(v)) > eps;
    if (u < 0 || u >= 4 || v < 0 || v >= 4) return kBlack;
    return Texel(static_cast<int>(u), static_cast<int>(v));
}

TEST_F(SpriteDrawPixelsTest, AtUnitScaleEveryPixelIsItsTexel)
{
    sprite.Draw(0, 10, 20, 1, 1, 0, 0xFFFFFF, 1);   // frame at 9..12, 18..21
    sprite.DrawSimple(0, 30, 40);                      // frame at 29..32, 38..41
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t want = kBlack;
            if (x >= 9 && x < 13 && y >= 18 && y < 22) want = Texel(x - 9, y - 18);
            if (x >= 29 && x < 33 && y >= 38 && y < 42) want = Texel(x - 29, y - 38);
            ASSERT_EQ(px[size_t(y) * W + x], want) << x << "," << y;
        }
}

TEST_F(SpriteDrawPixelsTest, ScaledMirroredAndRotatedDrawsMatchTheOracle)
{
    struct Case {
        float x, y, xscale, yscale, degrees;
    } cases[] = {
        {20.1f, 20.3f, 2.5f, 1.5f, 0}, {40.2f, 30.1f, -3.5f, 2.25f, 0}, {30.3f, 30.2f, 3, -3, 0},
        {32.1f, 32.2f, 4, 4, 30},      {30.3f, 28.1f, -2.5f, 3.5f, 135}, {20.2f, 40.4f, 5, 2, 90},
    };
    for (const Case& c : cases) {
        GR_Clear(kBlack);
        sprite.Draw(0, c.x, c.y, c.xscale, c.yscale, c.degrees, 0xFFFFFF, 1);
        std::vector<uint32_t> px = Read();
        int compared = 0, lit = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool known = false;
                const uint32_t want = Oracle(x, y, c.x, c.y, c.xscale, c.yscale, c.degrees, 1, 2, &known);
                if (!known) continue;
                ++compared;
                if (want != kBlack) ++lit;
                ASSERT_EQ(px[size_t(y) * W + x], want)
                    << x << "," << y << " scale " << c.xscale << "," << c.yscale << " angle " << c.degrees;
            }
        EXPECT_GT(compared, W * H * 3 / 4);
        EXPECT_GT(lit, 20);
    }
}

TEST_F(SpriteDrawPixelsTest, TiledAndPartDraws)
{
    // Tiled from (2, 3): page tiles ignore the origin, so they start at x = 2 + 4i, y = 3 + 4j.
    sprite.DrawTiled(0, 2, 3, 1, 1, true, true, 0, 0, W, H, 0xFFFFFF, 1);
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(px[size_t(y) * W + x], Texel(((x - 2) % 4 + 4) % 4, ((y - 3) % 4 + 4) % 4)) << x << "," << y;
    // Texels 1..2 x 1..3 at (20, 30), twice as wide.
    GR_Clear(kBlack);
    sprite.DrawPart(0, 1, 1, 2, 3, 20, 30, 2, 1, 0xFFFFFF, 1);
    px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t want = kBlack;
            if (x >= 20 && x < 24 && y >= 30 && y < 33) want = Texel(1 + (x - 20) / 2, 1 + (y - 30));
            ASSERT_EQ(px[size_t(y) * W + x], want) << x << "," << y;
        }
}

TEST_F(SpriteDrawPixelsTest, BackgroundsDrawTheirImage)
{
    CBackground b;
    b.pageEntry = &entry;
    b.width = b.height = 4;
    Background_DrawPart(&b, 0, 0, 4, 4, 5, 6, 1, 1, 0xFFFFFF, 1);
    Background_DrawGeneral(&b, 0, 0, 4, 4, 20, 20, 1, 1, 0, -1, -1, -1, -1, 1);
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t want = kBlack;
            if (x >= 5 && x < 9 && y >= 6 && y < 10) want = Texel(x - 5, y - 6);
            if (x >= 20 && x < 24 && y >= 20 && y < 24) want = Texel(x - 20, y - 20);
            ASSERT_EQ(px[size_t(y) * W + x], want) << x << "," << y;
        }
    b.pageEntry = nullptr;
}

TEST_F(SpriteDrawPixelsTest, CullingFollowsTheViewButNotASurfaceTarget)
{
    // Radius 4 (origin 1, 2 of a 4 x 4 frame): at x = W + 5 the circle touches the culling
    // area, the view a pixel wider each side (as tiled draws cut to).
    struct Case {
        float x;
        bool drawn;
    } cases[] = {{W + 5.0f, true}, {W + 5.5f, false}, {-5, true}, {-5.5f, false}};
    float rect[4];
    ASSERT_TRUE(g_SpriteDrawHooks.cullRect(rect));
    EXPECT_NEAR(rect[0], -1, 1e-3);
    EXPECT_NEAR(rect[2], W + 1, 1e-3);
    EXPECT_EQ(sprite.boundingRadius, 4);
    // A frame whose texture is gone logs a line exactly when the draw got past culling.
    entry.texture = 999;
    CaptureLog log;
    for (const Case& c : cases) {
        log.Clear();
        sprite.Draw(0, c.x, 20, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(!log.Text().empty(), c.drawn) << c.x;
    }
    const int s = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_FALSE(g_SpriteDrawHooks.cullRect(rect));
    log.Clear();
    sprite.Draw(0, 500, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_FALSE(log.Text().empty());
    ASSERT_TRUE(Surface_ResetTarget());
    log.Clear();
    sprite.Draw(0, 500, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(log.Text().empty());
    entry.texture = static_cast<int16_t>(id);
    Surface_FreeAll();
}

TEST_F(SpriteDrawPixelsTest, AFrameWhoseTextureIsGoneLogsItsLine)
{
    CaptureLog log;
    entry.texture = 999;
    sprite.Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    sprite.DrawSimple(0, 10, 10);
    sprite.DrawPart(0, 0, 0, 2, 2, 10, 10, 1, 1, 0xFFFFFF, 1);
    EXPECT_EQ(log.Text(),
              "Error attempting to draw sprite spr_pixels\n"
              "Error attempting to draw sprite (7) spr_pixels\n"
              "Error attempting to draw sprite (12) spr_pixels\n");
    entry.texture = static_cast<int16_t>(id);
    std::vector<uint32_t> px = Read();
    for (uint32_t p : px) ASSERT_EQ(p, kBlack);
}

TEST_F(SpriteDrawPixelsTest, FramesReadBackFromThePageAsDrawn)
{
    // The frame's pixels come back as the records keep them (red in bits 16-23).
    ASSERT_TRUE(sprite.ReadFramesFromPages());
    ASSERT_EQ(sprite.frameBitmaps.size(), 1u);
    ASSERT_EQ(sprite.frameBitmaps[0].size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t t = Texel(x, y);
            const uint32_t argb = (t & 0xFF00FF00u) | ((t & 0xFFu) << 16) | ((t >> 16) & 0xFFu);
            EXPECT_EQ(sprite.frameBitmaps[0][size_t(y) * 4 + x], argb) << x << "," << y;
        }
    sprite.ComputeBoundingBox();
    EXPECT_EQ(sprite.bboxRight, 3);
    EXPECT_EQ(sprite.bboxBottom, 3);
}


// Tiled draws over a full-HD view read back whole: the tiles that can show are laid before any
// bound applies, so 1-pixel page tiles over the whole view and a whole texture tiled over a
// 20,000-pixel room, seen at its far end, leave no pixel of the view uncovered.
TEST(TiledDrawPixelsTest, EveryTileThatCanShowIsDrawn)
{
    constexpr int kW = 1920, kH = 1080;
    constexpr uint32_t kTile = 0xFF20C040u;
    const GPUState saved = g_GPUState;
    StartOffscreenCore(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    CSprite& sprite = dot.sprite;
    const std::vector<uint32_t> texels(16 * 16, kTile);
    const int wholeTexture = Texture_CreateFromPixels(16, 16, texels.data(), static_cast<int>(texels.size() * 4));
    ASSERT_GE(wholeTexture, 0);
    struct Case {
        const char* what;
        float view[2];  // the view's top-left corner; it is the screen's size
        bool page;      // the 1-pixel page entry, else the 16-pixel whole texture
        float room;     // the area the whole texture is tiled over, from (0, 0)
    } cases[] = {
        {"1-pixel page tiles over a full-HD view", {0, 0}, true, 0},
        {"1-pixel page tiles, the view far into the room", {12000, 17000}, true, 0},
        {"16-pixel tiles over a 20,000-pixel room, its far end", {18080, 18920}, false, 20000},
        {"16-pixel tiles over a 20,000-pixel room, its middle", {9000, 9000}, false, 20000},
    };
    for (const Case& c : cases) {
        GR_Clear(kBlack);
        GR_SetViewArea2D(c.view[0], c.view[1], kW, kH, 0);
        if (c.page)
            sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 20000, 20000, 0xFFFFFF, 1);
        else
            ASSERT_TRUE(Texture_DrawTiled(wholeTexture, 0, 0, 0, 0, 1, 1, true, true, 0, 0, c.room, c.room, 0xFFFFFF,
                                          1))
                << c.what;
        const std::vector<uint32_t> px = ReadScreen(kW, kH);
        int64_t uncovered = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (px[size_t(y) * kW + x] != kTile && uncovered++ == 0) firstX = x, firstY = y;
        EXPECT_EQ(uncovered, 0) << c.what << ": first at " << firstX << "," << firstY;
    }
    StopOffscreenCore(saved);
}

struct TiledRow {
    const char* what;
    bool page;          // the 1-pixel page entry (a sprite), else the 16-pixel whole texture (a surface)
    float translate[2]; // the world matrix's translation
    float scale;        // and its scale, applied first
    int target;         // a surface target of this size, else the screen
    float ortho[2];     // a view and projection the game sets by hand, looking from here (NaN: none)
};

// A world matrix the game sets moves what a tiled draw lays; the tiles that show on the screen or
// on a target are those of the area the matrix brings into view, not of the area the frame says.
void DrawTiledRows(const std::vector<TiledRow>& cases)
{
    constexpr int kW = 64, kH = 64;
    constexpr uint32_t kTile = 0xFF20C040u;
    const GPUState saved = g_GPUState;
    StartOffscreenCore(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    CSprite& sprite = dot.sprite;
    const std::vector<uint32_t> texels(16 * 16, kTile);
    const int wholeTexture = Texture_CreateFromPixels(16, 16, texels.data(), static_cast<int>(texels.size() * 4));
    ASSERT_GE(wholeTexture, 0);
    for (const TiledRow& c : cases) {
        GR_Clear(kBlack);
        int surface = -1, w = kW, h = kH;
        if (c.target > 0) {
            surface = Surface_Create(c.target, c.target, -1);
            ASSERT_GE(surface, 0);
            ASSERT_TRUE(Surface_SetTarget(0, surface));
            GR_Clear(kBlack);
            w = h = c.target;
        } else {
            GR_SetViewArea2D(0, 0, kW, kH, 0);
            if (!std::isnan(c.ortho[0])) GR_SetProjectionOrtho2D(c.ortho[0], c.ortho[1], kW, kH, 0);
        }
        GR_WorldSetScaling(c.scale, c.scale, 1);
        GR_WorldAddTranslation(c.translate[0], c.translate[1], 0);
        if (c.page)
            sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 1);
        else
            ASSERT_TRUE(Texture_DrawTiled(wholeTexture, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 1))
                << c.what;
        GR_WorldSetIdentity();
        std::vector<uint32_t> px;
        if (surface >= 0) {
            GR_D3D_FlushVertices();
            ASSERT_TRUE(Surface_ResetTarget());
            TBitmap* back = Surface_GetPixels(surface, 0, 0, w, h);
            ASSERT_NE(back, nullptr);
            for (int y = 0; y < h; ++y) {
                uint8_t* row = nullptr;
                back->Lock(y, &row, nullptr);
                for (int x = 0; x < w; ++x) px.push_back(row[x * 4] | row[x * 4 + 1] << 8 | row[x * 4 + 2] << 16 | uint32_t(row[x * 4 + 3]) << 24);
                back->Unlock();
            }
            delete back;
            Surface_Free(surface, true);
        } else {
            px = ReadScreen(kW, kH);
        }
        int64_t uncovered = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[size_t(y) * w + x] != kTile && uncovered++ == 0) firstX = x, firstY = y;
        EXPECT_EQ(uncovered, 0) << c.what << ": first at " << firstX << "," << firstY << " of " << w << "x" << h;
    }
    StopOffscreenCore(saved);
}

TEST(TiledDrawPixelsTest, TilesAWorldMatrixOrATargetBringsIntoViewAreDrawn)
{
    DrawTiledRows({
            {"surface tiles, world moved by -1000,-1000", false, {-1000, -1000}, 1, 0, {NAN, 0}},
            {"surface tiles, world scaled by 1/4", false, {0, 0}, 0.25f, 0, {NAN, 0}},
            {"surface tiles, identity, onto a 300x300 target", false, {0, 0}, 1, 300, {NAN, 0}},
            {"surface tiles, identity, onto a 20x20 target", false, {0, 0}, 1, 20, {NAN, 0}},
            {"sprite tiles, world moved by -1000,-1000", true, {-1000, -1000}, 1, 0, {NAN, 0}},
            {"sprite tiles, identity, onto a 300x300 target", true, {0, 0}, 1, 300, {NAN, 0}},
    });
}

// A view and projection the game sets by hand (not through a view or camera) leave the frame's
// visible area where it was; the tiles laid are those the matrices bring into view.
TEST(TiledDrawPixelsTest, TilesAViewMatrixSetByHandBringsIntoViewAreDrawn)
{
    DrawTiledRows({
            {"surface tiles, a view matrix set by hand at 1000,1000", false, {0, 0}, 1, 0, {1000, 1000}},
            {"sprite tiles, a view matrix set by hand at 1000,1000", true, {0, 0}, 1, 0, {1000, 1000}},
    });
}

}  // namespace

// Nine-slice sprites whose edges and centre repeat 1-pixel slices: the tiles of each region
// are cut to what can show before the draw's bound, so a draw filling a full-HD view, one
// seen far along a region wider than any bound per axis, and a turned one leave no pixel of
// the view uncovered, and a plain one shows its tiles where they lie.
TEST(TiledDrawPixelsTest, EveryNineSliceTileThatCanShowIsDrawn)
{
    constexpr int kW = 1920, kH = 1080;
    constexpr uint32_t kTile = 0xFF20C040u;
    NineSliceScreen screen(kW, kH);
    ASSERT_NE(g_SpriteDrawHooks.drawNineSlice, nullptr);
    OneColourSprite panel("spr_panel", kTile, true);
    ASSERT_TRUE(panel.Made());
    struct Case {
        const char* what;
        float x, y, w, h, angle;
        int coverLeft, coverTop, coverRight, coverBottom;  // the view's pixels it must cover
    } cases[] = {
        {"just past a full-HD view", -1, -1, 1923, 1083, 0, 0, 0, kW, kH},
        {"past a full-HD view on each side", -300, -200, 2500, 1500, 0, 0, 0, kW, kH},
        {"seen 200,000 pixels along", -200000, 0, 210000, 10, 0, 0, 0, kW, 10},
        {"turned a quarter", -1, 1081, 1083, 1923, 90, 0, 0, kW, kH},
        // A 2,300-pixel square turned 45 degrees about its top-left corner, centred on the view:
        // the view taken back into the square's own axes is a box of 2,123 x 2,123 tiles, more
        // than one per port pixel.
        {"turned 45 degrees", 960 - 2300 / 1.41421356f, 540, 2300, 2300, 45, 0, 0, kW, kH},
        {"turned 30 degrees", 960 - 1300 * (0.8660254f + 0.5f), 540 - 1300 * (0.8660254f - 0.5f), 2600, 2600, 30, 0,
         0, kW, kH},
        {"a small panel", 100, 50, 300, 200, 0, 100, 50, 400, 250},
    };
    for (const Case& c : cases) {
        GR_Clear(kBlack);
        g_SpriteDrawHooks.drawNineSlice(&panel.sprite, c.x, c.y, c.w, c.h, c.angle, 0xFFFFFF, 1, 0, true);
        const std::vector<uint32_t> px = ReadScreen(kW, kH);
        int64_t uncovered = 0, outside = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= c.coverLeft && x < c.coverRight && y >= c.coverTop && y < c.coverBottom;
                const bool drawn = px[size_t(y) * kW + x] == kTile;
                if (inside && !drawn && uncovered++ == 0) firstX = x, firstY = y;
                if (!inside && drawn) ++outside;
            }
        EXPECT_EQ(uncovered, 0) << c.what << ": first at " << firstX << "," << firstY;
        EXPECT_EQ(outside, 0) << c.what;
    }
}
