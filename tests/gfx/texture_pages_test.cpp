// Page-entry and whole-texture quads as the recording null device receives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <vector>

#include "gfx/colour.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"

namespace {

NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class TexturePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_InitDevice(64, 64, 0));
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_SetViewport(0, 0, 64, 64);
        std::vector<uint32_t> p(32 * 32, 0xFFFFFFFFu);
        id = Texture_CreateFromPixels(32, 32, p.data(), static_cast<int>(p.size() * 4));
        ASSERT_GE(id, 0);
        tpe = {4, 8, 16, 8, 5, 2, 16, 8, 24, 12, static_cast<int16_t>(id)};
    }
    void TearDown() override
    {
        GR_D3D_EndScene();
        TexturePage_SetHooks({});
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
    }
    std::vector<V> Drawn()
    {
        GR_D3D_FlushVertices();
        std::vector<V> out(control.lastDrawBytes.size() / sizeof(V));
        if (!out.empty()) std::memcpy(out.data(), control.lastDrawBytes.data(), out.size() * sizeof(V));
        control.lastDrawBytes.clear();
        return out;
    }

    NullGpuControl control;
    int id = -1;
    TPageEntry tpe{};
};

TEST_F(TexturePagesTest, PageQuadCornersTexelsAndColours)
{
    struct Case {
        const char* what;
        float xorig, yorig, x, y, xs, ys, angle;
        float want[6][2];
    } cases[] = {
        {"placed", 0, 0, 10, 20, 1, 1, 0, {{15, 22}, {31, 22}, {31, 30}, {31, 30}, {15, 30}, {15, 22}}},
        {"origin and scale", 5, 2, 10, 20, 2, 0.5f, 0, {{10, 20}, {42, 20}, {42, 24}, {42, 24}, {10, 24}, {10, 20}}},
        // A quarter turn counter-clockwise: (px, py) goes to (py, -px) about the anchor.
        {"turned", 5, 2, 10, 20, 1, 1, float(M_PI / 2), {{10, 20}, {10, 4}, {18, 4}, {18, 4}, {18, 20}, {10, 20}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(TPE_Draw(&tpe, c.xorig, c.yorig, c.x, c.y, c.xs, c.ys, c.angle, 0x0000FF, 0.5f)) << c.what;
        std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u) << c.what;
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(v[i].x, c.want[i][0], 1e-4) << c.what << " " << i;
            EXPECT_NEAR(v[i].y, c.want[i][1], 1e-4) << c.what << " " << i;
            EXPECT_EQ(v[i].colour, 0x7F0000FFu) << c.what;
        }
        EXPECT_FLOAT_EQ(v[0].u, 4 / 32.0f);
        EXPECT_FLOAT_EQ(v[0].v, 8 / 32.0f);
        EXPECT_FLOAT_EQ(v[2].u, 20 / 32.0f);
        EXPECT_FLOAT_EQ(v[2].v, 16 / 32.0f);
    }
}

TEST_F(TexturePagesTest, AnglesBelowAThousandthOfARadianDrawUnturned)
{
    // The corners of the "placed" case above, relative to the anchor (10, 20).
    const float rel[6][2] = {{5, 2}, {21, 2}, {21, 10}, {21, 10}, {5, 10}, {5, 2}};
    struct Case {
        float angle;
        bool turned;
    } cases[] = {{0.0009f, false}, {-0.0009f, false}, {0.001f, true}, {-0.001f, true}, {0.01f, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(TPE_Draw(&tpe, 0, 0, 10, 20, 1, 1, c.angle, 0xFFFFFF, 1.0f)) << c.angle;
        std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u) << c.angle;
        const double a = c.turned ? c.angle : 0.0;
        for (int i = 0; i < 6; ++i) {
            // Counter-clockwise about the anchor: (px, py) goes to (px cos a + py sin a, -px sin a + py cos a).
            const double x = 10 + rel[i][0] * std::cos(a) + rel[i][1] * std::sin(a);
            const double y = 20 - rel[i][0] * std::sin(a) + rel[i][1] * std::cos(a);
            EXPECT_NEAR(v[i].x, x, 1e-4) << c.angle << " corner " << i;
            EXPECT_NEAR(v[i].y, y, 1e-4) << c.angle << " corner " << i;
        }
    }
}

TEST_F(TexturePagesTest, AZeroCropIsDrawnOnePixelWideAndKept)
{
    tpe.crop_width = 0;
    ASSERT_TRUE(TPE_Draw(&tpe, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1.0f);
    EXPECT_EQ(tpe.crop_width, 1);
}

TEST_F(TexturePagesTest, PartsAreClippedToTheTrimmedRectangle)
{
    // left 0 on an entry trimmed 5 from the left: 5 pixels right, 5 narrower.
    ASSERT_TRUE(TPE_DrawPart(&tpe, 0, 2, 10, 4, 100, 100, 1, 1, 0, 0xFFFFFF, 1));
    std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 105);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 5);
    // Entirely inside the trimmed-away border: nothing, but true.
    EXPECT_TRUE(TPE_DrawPart(&tpe, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty());
    TPageEntry none = tpe;
    none.texture = 99;
    EXPECT_FALSE(TPE_DrawPart(&none, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
}

TEST_F(TexturePagesTest, TiledEntriesCoverTheVisibleAreaAndOneTileEachSide)
{
    ASSERT_TRUE(TPE_DrawTiled(&tpe, 5, 2, 10, 20, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::vector<V> one = Drawn();
    ASSERT_EQ(one.size(), 6u);
    EXPECT_FLOAT_EQ(one[0].x, 10);  // the origin applied
    // 24 x 12 tiles over a 64 x 64 view: (64 + 23) / 24 + 2 = 5 columns, (64 + 11) / 12 + 2 = 8 rows.
    ASSERT_TRUE(TPE_DrawTiled(&tpe, 5, 2, 10, 20, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::vector<V> tiles = Drawn();
    ASSERT_EQ(tiles.size(), 5u * 8u * 6u);
    // First tile: X0 = fmod(10, 24) - 24 = -14, Y0 = fmod(20, 12) - 12 = -4, plus the trim.
    EXPECT_FLOAT_EQ(tiles[1].x, -14 + 5);
    EXPECT_FLOAT_EQ(tiles[1].y, -4 + 2);
    const V& last = tiles.back();
    EXPECT_FLOAT_EQ(last.x, -14 + 5 + 4 * 24);
    EXPECT_FALSE(TPE_DrawTiled(&tpe, 0, 0, 0, 0, 0.00001f, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
}

TEST_F(TexturePagesTest, TiledPiecesFitTheBatchLimitInWholeQuads)
{
    tpe.original_width = 1;
    tpe.original_height = 1;
    // 64 + 2 columns x 64 + 2 rows of quads: far more than one batch holds.
    ASSERT_TRUE(TPE_DrawTiled(&tpe, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    GR_D3D_FlushVertices();
    EXPECT_EQ(control.drawnVertices, 66 * 66 * 6);
}

TEST_F(TexturePagesTest, WholeTextureTilesStartLeftOfTheArea)
{
    std::vector<uint32_t> p(16 * 16, 0xFFFFFFFFu);
    const int small = Texture_CreateFromPixels(16, 16, p.data(), static_cast<int>(p.size() * 4));
    // An area 5 wide holds only the first column.
    ASSERT_TRUE(Texture_DrawTiled(small, 0, 0, 37, 0, 1, 1, true, false, 0, 0, 5, 16, 0xFFFFFF, 1));
    std::vector<V> v = Drawn();
    ASSERT_FALSE(v.empty());
    EXPECT_FLOAT_EQ(v[0].x, -11);
    EXPECT_FALSE(Texture_DrawTiled(small, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 16, 16, 0xFFFFFF, 1));
}

// Tiled draws over an area or with a scale past an int's range or at no number at all: the
// tiles an axis are bounded, and so are all of them together; an area with no edge of its own
// or a tile of no size draws nothing (and says so for the tile), never a count nobody computed.
float g_area[4];
bool HostileArea(float* area)
{
    std::copy(g_area, g_area + 4, area);
    return true;
}

TEST_F(TexturePagesTest, TiledDrawsOverAreasPastAnIntsRangeKeepToTheirBound)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float area[4];  // left, top, right, bottom for page entries; left, top, width, height for textures
        float x, y, xscale, yscale;
        bool tileH, tileV;
        bool result;
        int64_t quads;
    };
    const Case pages[] = {
        {"64 x 64", {0, 0, 64, 64}, 10, 20, 1, 1, true, true, true, 5 * 8},
        {"an area at no number", {kNaN, 0, kNaN, 64}, 10, 20, 1, 1, true, true, true, 0},
        {"an infinite area", {-kInf, -kInf, kInf, kInf}, 10, 20, 1, 1, true, true, true, 0},
        {"an area past an int, across", {-1e30f, 0, 1e30f, 64}, 10, 20, 1, 1, true, false, true, 65536},
        {"an area past an int, down", {0, -1e30f, 64, 1e30f}, 10, 20, 1, 1, false, true, true, 65536},
        {"an area past an int each way", {-1e30f, -1e30f, 1e30f, 1e30f}, 10, 20, 1, 1, true, true, true, 1 << 20},
        {"an area wider than an int", {-3e9f, 0, 3e9f, 64}, 10, 20, 1, 1, true, false, true, 65536},
        {"an infinite scale", {0, 0, 64, 64}, 10, 20, kInf, 1, true, true, false, 0},
        {"a scale past a float", {0, 0, 64, 64}, 10, 20, 1, 1e38f, true, true, false, 0},
    };
    TexturePageHooks hooks;
    hooks.visibleArea = HostileArea;
    TexturePage_SetHooks(hooks);
    for (const Case& c : pages) {
        std::copy(c.area, c.area + 4, g_area);
        GR_D3D_FlushVertices();
        const int64_t before = control.drawnVertices;
        EXPECT_EQ(TPE_DrawTiled(&tpe, 0, 0, c.x, c.y, c.xscale, c.yscale, c.tileH, c.tileV, 0, 0, 0, 0, 0xFFFFFF, 1),
                  c.result)
            << c.what;
        GR_D3D_FlushVertices();
        EXPECT_EQ(control.drawnVertices - before, 6 * c.quads) << c.what;
    }
    TexturePage_SetHooks({});
    // A whole texture (32 x 32) over the area it is given.
    const Case textures[] = {
        {"64 x 64", {0, 0, 64, 64}, 10, 20, 1, 1, true, true, true, 3 * 3},
        {"an area at no number", {kNaN, 0, 64, kNaN}, 10, 20, 1, 1, true, true, true, 0},
        {"a position past an int", {0, 0, 64, 64}, 3e9f, -3e9f, 1, 1, true, true, true, 2 * 2},
        {"a position past an int, not tiled", {0, 0, 64, 64}, 3e9f, 20, 1, 1, false, true, true, 0},
        {"a scale past an int", {0, 0, 64, 64}, 10, 20, 1e8f, 1, true, true, true, 2 * 3},
        {"an infinite scale", {0, 0, 64, 64}, 10, 20, kInf, 1, true, true, false, 0},
        {"a scale at no number", {0, 0, 64, 64}, 10, 20, 1, kNaN, true, true, false, 0},
        {"an infinite area", {0, 0, kInf, kInf}, 10, 20, 1, 1, true, true, true, 0},
        // Cut to the 64 x 64 viewport before anything is counted.
        {"an area past an int, across", {-1e30f, 0, 2e30f, 64}, 10, 20, 1, 1, true, false, true, 3},
        {"an area past an int, down", {0, -1e30f, 64, 2e30f}, 10, 20, 1, 1, false, true, true, 3},
        {"an area past an int each way", {-1e30f, -1e30f, 2e30f, 2e30f}, 10, 20, 1, 1, true, true, true, 3 * 3},
        {"an area ending past an int", {2147483000.0f, 0, 1e4f, 64}, 0, 20, 1, 1, true, false, true, 0},
    };
    for (const Case& c : textures) {
        GR_D3D_FlushVertices();
        const int64_t before = control.drawnVertices;
        EXPECT_EQ(Texture_DrawTiled(id, 0, 0, c.x, c.y, c.xscale, c.yscale, c.tileH, c.tileV, c.area[0], c.area[1],
                                    c.area[2], c.area[3], 0xFFFFFF, 1),
                  c.result)
            << c.what;
        GR_D3D_FlushVertices();
        // The whole-texture draw gives a fan of four corners a tile, drawn as two triangles.
        EXPECT_EQ(control.drawnVertices - before, 6 * c.quads) << c.what;
    }
    // A whole texture seen through a visible area past an int's range or at no number: what is
    // left once the area is cut to it still keeps to the bounds.
    struct Seen {
        const char* what;
        float visible[4];  // left, top, right, bottom
        Case drawn;
    };
    const Seen seen[] = {
        {"seen past an int, across", {-1e30f, 0, 1e30f, 64},
         {"", {-1e30f, 0, 2e30f, 64}, 10, 20, 1, 1, true, false, true, 65536}},
        {"seen past an int, down", {0, -1e30f, 64, 1e30f},
         {"", {0, -1e30f, 64, 2e30f}, 10, 20, 1, 1, false, true, true, 65536}},
        {"seen past an int each way", {-1e30f, -1e30f, 1e30f, 1e30f},
         {"", {-1e30f, -1e30f, 2e30f, 2e30f}, 10, 20, 1, 1, true, true, true, 1 << 20}},
        {"seen without end", {-kInf, -kInf, kInf, kInf},
         {"", {-1e30f, -1e30f, 2e30f, 2e30f}, 10, 20, 1, 1, true, true, true, 1 << 20}},
        {"seen at no number", {kNaN, kNaN, kNaN, kNaN}, {"", {0, 0, 64, 64}, 10, 20, 1, 1, true, true, true, 3 * 3}},
        {"seen past an int, an area of its own", {-1e30f, -1e30f, 1e30f, 1e30f},
         {"", {0, 0, 64, 64}, 10, 20, 1, 1, true, true, true, 3 * 3}},
    };
    hooks.visibleArea = HostileArea;
    TexturePage_SetHooks(hooks);
    for (const Seen& r : seen) {
        const Case& c = r.drawn;
        std::copy(r.visible, r.visible + 4, g_area);
        GR_D3D_FlushVertices();
        const int64_t before = control.drawnVertices;
        EXPECT_EQ(Texture_DrawTiled(id, 0, 0, c.x, c.y, c.xscale, c.yscale, c.tileH, c.tileV, c.area[0], c.area[1],
                                    c.area[2], c.area[3], 0xFFFFFF, 1),
                  c.result)
            << r.what;
        GR_D3D_FlushVertices();
        EXPECT_EQ(control.drawnVertices - before, 6 * c.quads) << r.what;
    }
    TexturePage_SetHooks({});
}

TEST_F(TexturePagesTest, WholeTextureAlphaIsTruncatedAndClamped)
{
    struct Case {
        float alpha;
        uint32_t word;
    } cases[] = {{1.5f, 0xFF123456u}, {-0.2f, 0x00123456u}, {0.5f, 0x7F123456u}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0x123456, c.alpha));
        std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[3].colour, c.word) << c.alpha;
    }
    EXPECT_FALSE(Texture_Draw(-1, 0, 0, 0, 0, 1, 1, 0, 0, 1));
}

TEST_F(TexturePagesTest, CornerIdsMarkRedAndBlueLowBits)
{
    TexturePageHooks hooks;
    hooks.drawDepth = [] { return 7.0f; };
    TexturePage_SetHooks(hooks);
    g_CornerIdEnabled = true;
    ASSERT_TRUE(TPE_Draw(&tpe, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    g_CornerIdEnabled = false;
    std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);
    EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);
    EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v[0].z, 7.0f);
}

}  // namespace
