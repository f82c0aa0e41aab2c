// Vector sprite drawing: the transformed vertices and their colours on the recording device
// (world transform, placed matrices, rotation, frame wrap, the colour arithmetic, fringes and
// their width at any scale, version 4 without fringes, the oversized mesh skipped with its
// line, states given back, solid fills through one texel of a page under a shader), and pixels
// on the offscreen GL driver (nested clip layers, gradient and bitmap fills, the sprite
// record's dispatch and its tiled form, turned and scaled shapes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/chunk_reader.h"
#include "gfx/bitmap32.h"
#include "gfx/graphics_builtins.h"
#include "gfx/shaders.h"
#include "gfx/sprite_create.h"
#include "gfx/texture_registry.h"
#include "gfx/vector_draw.h"
#include "graphics_core_fixture.h"
#include "support/dxbc_writer.h"
#include "support/game_data_writer.h"
#include "support/shader_chunk_writer.h"
#include "support/vector_data_writer.h"

namespace {

using namespace pwtest;

class LineConsole : public tagIConsole {
public:
    void Output(const char* format, ...) override
    {
        char buffer[1024];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        lines.push_back(buffer);
    }
    std::vector<std::string> lines;
};

// One frame placing each item once, in order, at depths 1, 2, ...
VectorDataDef OneFrame(std::vector<VectorItemDef> items, int version = 6)
{
    VectorDataDef d;
    d.version = version;
    d.versionWord = version != 4;
    d.items = std::move(items);
    d.bounds[1] = d.bounds[3] = 64 * 20;
    VectorFrameDef f;
    for (size_t i = 0; i < d.items.size(); ++i) {
        VectorPlacedDef p;
        p.item = static_cast<int32_t>(i);
        p.depth = static_cast<int32_t>(i + 1);
        f.objects.push_back(p);
    }
    d.frames = {f};
    return d;
}

void Load(CSprite* s, const VectorDataDef& d)
{
    const Bytes b = VectorData(d);
    ASSERT_TRUE(s->LoadSWF(b.data(), b.size(), 0, 0));
}

struct SavedSwitches {
    bool aa = g_SwfAntialias;
    float level = g_SwfAntialiasLevel;
    ~SavedSwitches()
    {
        g_SwfAntialias = aa;
        g_SwfAntialiasLevel = level;
    }
};

TEST(VectorColours, PlacedObjectsMultiplyAddAndClampEachByte)
{
    VectorPlaced o;
    EXPECT_EQ(VectorDraw_Transform(0x80402010u, o), 0x80402010u);
    const int32_t mul[4] = {128, 512, 256, 0}, add[4] = {1, -300, 200, 7};
    std::copy(mul, mul + 4, o.multiply);
    std::copy(add, add + 4, o.add);
    // Byte 0: 0x10 x 128 / 256 + 1 = 9; byte 1: 0x20 x 2 - 300 < 0; byte 2: 0x40 + 200 > 255;
    // byte 3: 0 + 7.
    EXPECT_EQ(VectorDraw_Transform(0x80402010u, o), 0x07FF0009u);
    // A solid fill first takes the draw colour: 255 x 255 / 256 = 254.
    EXPECT_EQ(VectorDraw_SolidColour(0xFF0000FFu, 0xFFFFFFFFu, VectorPlaced{}), 0xFE0000FEu);
    EXPECT_EQ(VectorDraw_SolidColour(0xFFFFFFFFu, 0x80FF8000u, VectorPlaced{}), 0x7FFE7F00u);
}

class VectorVerticesTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        // The batch's staging memory grows as draws need it, breaking a batch when it does:
        // grown once here, each drawing of a test is one batch.
        ASSERT_NE(GR_D3D_AllocVertices(kPrimTriangles, GR_D3D_WhiteTexture(), 16, 6000), nullptr);
        GR_D3D_FlushVertices();
        control.lastDrawBytes.clear();
        savedError = g_ErrorConsole;
        g_ErrorConsole = &error;
    }
    void TearDown() override
    {
        g_ErrorConsole = savedError;
        sprite.Clear();
        NullCoreTest::TearDown();
    }
    std::vector<CoreVertex> Drawn(int stride = 16)
    {
        GR_D3D_FlushVertices();
        std::vector<CoreVertex> v = LastVertices(stride);
        control.lastDrawBytes.clear();
        return v;
    }
    tagIConsole* savedError = nullptr;
    LineConsole error;
    CSprite sprite;
    SavedSwitches switches;
};

void ExpectAt(const CoreVertex& v, float x, float y, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-3) << what;
    EXPECT_NEAR(v.y, y, 1e-3) << what;
}

TEST_F(VectorVerticesTest, TheWorldTransformPlacesScalesAndTurnsTheShape)
{
    Load(&sprite, OneFrame({VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu)}));
    // Origin (2, 1), scale 2 at (100, 50).
    sprite.DrawSWF(0, 2, 1, 100, 50, 2, 2, 0, 0xFFFFFF, 1);
    std::vector<CoreVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    const float corners[4][2] = {{96, 48}, {116, 48}, {116, 58}, {96, 58}};
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; ++k) {
        ExpectAt(v[size_t(k)], corners[order[k]][0], corners[order[k]][1], "scaled");
        EXPECT_EQ(v[size_t(k)].colour, 0xFE0000FEu);
    }
    // Turned by 90 degrees about the origin: (10, 0) goes 10 up, (10, 5) to 5 right of that.
    sprite.DrawSWF(0, 0, 0, 100, 50, 1, 1, 90, 0xFFFFFF, 0.5f);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectAt(v[1], 100, 40, "turned (10, 0)");
    ExpectAt(v[2], 105, 40, "turned (10, 5)");
    EXPECT_EQ(v[0].colour >> 24, 0x7Eu);  // alpha 127 x 255 / 256
    // The placed matrix comes first: scaled by 2 and moved 40 twentieths (2 pixels) right.
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu)});
    d.frames[0].objects[0].matrix[0] = 2;
    d.frames[0].objects[0].matrix[2] = 40;
    Load(&sprite, d);
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectAt(v[0], 2, 0, "placed (0, 0)");
    ExpectAt(v[1], 22, 0, "placed (10, 0)");
}

TEST_F(VectorVerticesTest, FrameMinusOneOfTenDrawsTheLastFrame)
{
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 1, 1, 0xFFFFFFFFu)});
    d.frames.resize(10, d.frames[0]);
    for (int i = 0; i < 10; ++i) d.frames[size_t(i)].objects[0].matrix[2] = float(i) * 20;
    Load(&sprite, d);
    for (int frame : {-1, 9, 19, -11}) {
        sprite.DrawSWF(frame, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        const std::vector<CoreVertex> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        ExpectAt(v[0], 9, 0, "last frame");
    }
}

TEST_F(VectorVerticesTest, FringesStayAboutOnePixelWideAtAnyScale)
{
    g_SwfAntialias = true;
    Load(&sprite, OneFrame({VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu)}));
    struct Case {
        float scale, level;
    } cases[] = {{1, 1}, {2, 1}, {3, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        g_SwfAntialiasLevel = c.level;
        sprite.DrawSWF(0, 0, 0, 20, 20, c.scale, c.scale, 0, 0xFFFFFF, 1);
        const std::vector<CoreVertex> v = Drawn();
        // Two fill triangles, then two triangles per edge: (i, j, fringe i), (fringe i, j, fringe j).
        ASSERT_EQ(v.size(), 6u + 4u * 6u);
        ExpectAt(v[6], 20, 20, "edge start");
        ExpectAt(v[7], 20 + 10 * c.scale, 20, "edge end");
        ExpectAt(v[8], 20 - c.level, 20 - c.level, "fringe of the first corner");
        ExpectAt(v[11], 20 + 10 * c.scale + c.level, 20 - c.level, "fringe of the second corner");
        EXPECT_EQ(v[6].colour, 0xFE0000FEu);
        EXPECT_EQ(v[8].colour, 0x000000FEu);  // the outer colour has alpha 0
    }
    // Version 4 data has no fringe counts: no fringe even with anti-aliasing on.
    CSprite old;
    Load(&old, OneFrame({VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu)}, 4));
    old.DrawSWF(0, 0, 0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    // Off: no fringe.
    g_SwfAntialias = false;
    sprite.DrawSWF(0, 0, 0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(VectorVerticesTest, AMeshBeyondTheScratchArraysIsSkippedAndTheOthersDraw)
{
    VectorItemDef big = VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu);
    VectorMeshDef& m = big.subshapes[0].meshes[0];
    m.fillVertices.resize(70000, {0, 0});
    m.fillOffsets.clear();
    m.fillEdges.clear();
    VectorItemDef rect = VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu);
    VectorMeshDef manyOffsets = rect.subshapes[0].meshes[0];
    manyOffsets.fillOffsets.resize(70000, {0, 0});
    big.subshapes[0].meshes.push_back(manyOffsets);
    big.subshapes[0].meshes.push_back(rect.subshapes[0].meshes[0]);
    Load(&sprite, OneFrame({big}));
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    EXPECT_EQ(error.lines, (std::vector<std::string>{"SWF subshape has too many verts!!\n",
                                                     "SWF subshape has too many aa verts!!\n"}));
}

TEST_F(VectorVerticesTest, ADrawGivesBackTheStatesItChanged)
{
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 10, 10, 0xFF0000FFu), VectorRectangle(2, 0, 0, 5, 5, 0xFF00FF00u)});
    d.frames[0].objects[0].clipDepth = 5;
    VectorFillDef gradient;
    gradient.kind = 2;
    gradient.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    d.items[1].subshapes[0].fills[0] = gradient;
    Load(&sprite, d);
    g_GPUState.SetRenderState(25, 0);
    g_GPUState.SetRenderState(24, 7);
    g_GPUState.SetRenderState(4, 1);
    g_GPUState.SetRenderState(30, 3);
    g_GPUState.SetSamplerState(0, 2, 0);
    g_GPUState.SetSamplerState(0, 3, 0);
    const int before[6] = {0, 7, 1, 3, g_GPUState.GetRenderState(28), g_GPUState.GetRenderState(29)};
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_FlushVertices();
    const unsigned ids[6] = {25, 24, 4, 30, 28, 29};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(g_GPUState.GetRenderState(ids[k]), before[k]) << ids[k];
    EXPECT_EQ(g_GPUState.GetSamplerState(0, 2), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(0, 3), 0);
}

TEST_F(VectorVerticesTest, WithAShaderSolidFillsSampleOneTexelOfTheFirstPageEntry)
{
    // A shader made current (the tint pair), and a 16 x 8 page whose entry starts at (4, 2).
    GameDataWriter w;
    AddShaders(w, {TintShaderDef("shd_vector")});
    Bytes image = w.Build();  // the shader table reads from it until freed below
    ImageReader im(image.data(), image.size());
    uint32_t size = 0;
    im.U32(w.ChunkOffset("SHDR") + 4, &size);
    std::string why;
    ASSERT_TRUE(SHDR_Load(im, w.ChunkBodyOffset("SHDR"), size, &why)) << why;
    std::vector<uint32_t> texels(16 * 8, 0xFFFFFFFFu);
    const int texture = Texture_CreateFromPixels(16, 8, texels.data(), static_cast<int>(texels.size() * 4));
    ASSERT_GE(texture, 0);
    TPageEntry entry{4, 2, 8, 4, 0, 0, 8, 4, 8, 4, static_cast<int16_t>(texture)};
    Load(&sprite, OneFrame({VectorRectangle(1, 0, 0, 10, 5, 0xFF0000FFu)}));
    g_SwfAntialias = true;

    // Each case draws the fill and its fringe: 6 + 4 x 6 vertices.
    struct Case {
        const char* what;
        bool shader, pageEntry;
        int stride;
    };
    const Case cases[] = {
        {"no shader", false, true, 16},
        {"shader without page entries", true, false, 16},
        {"shader with a page entry", true, true, 24},
    };
    std::vector<CoreVertex> plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shader_Set(c.shader ? 0 : -1);
        sprite.pageEntries.clear();
        if (c.pageEntry) sprite.pageEntries.push_back(&entry);
        sprite.DrawSWF(0, 0, 0, 20, 10, 1, 1, 0, 0xFFFFFF, 1);
        GR_D3D_FlushVertices();
        const std::vector<uint8_t> bytes = control.lastDrawBytes;
        std::vector<CoreVertex> v = Drawn(c.stride);
        ASSERT_EQ(bytes.size(), size_t(30 * c.stride));
        if (plain.empty()) plain = v;
        // The same positions and colours whichever way it is drawn.
        ASSERT_EQ(v.size(), plain.size());
        for (size_t i = 0; i < v.size(); ++i) {
            ExpectAt(v[i], plain[i].x, plain[i].y, "position");
            EXPECT_EQ(v[i].colour, plain[i].colour) << i;
        }
        if (c.stride == 24) {
            // Every vertex samples the entry's first texel: (4 / 16, 2 / 8).
            for (size_t at = 0; at + 24 <= bytes.size(); at += 24) {
                float u = 0, t = 0;
                std::memcpy(&u, &bytes[at], 4);
                std::memcpy(&t, &bytes[at + 4], 4);
                EXPECT_FLOAT_EQ(u, 0.25f) << at / 24;
                EXPECT_FLOAT_EQ(t, 0.25f) << at / 24;
            }
        }
    }
    Shader_Set(-1);
    sprite.pageEntries.clear();
    Shader_FreeAll();
}

// ---- pixels ---------------------------------------------------------------------------------------

constexpr int W = 64, H = 64;
constexpr uint32_t kBlack = 0xFF000000u;

// Colour channels within `tol` (the screen's alpha is left out: shapes at full alpha draw with
// 254, as the colour arithmetic gives, and blend that over the screen).
bool Near(uint32_t got, uint32_t want, int tol)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(int((got >> (8 * k)) & 0xFF) - int((want >> (8 * k)) & 0xFF)) > tol) return false;
    return true;
}
int Lit(const std::vector<uint32_t>& px)
{
    int n = 0;
    for (uint32_t p : px) n += (p & 0xFFFFFFu) != 0;
    return n;
}

class VectorPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedState = g_GPUState;
        savedTextures = g_AssetTextureHooks;
        savedDraw = g_SpriteDrawHooks;
        StartOffscreenCore(W, H);
        g_AssetTextureHooks.createFromPixels = [](int w, int h, const uint32_t* px) {
            std::vector<uint32_t> rgba(px, px + size_t(w) * size_t(h));
            for (uint32_t& p : rgba) p = CBitmap32::SwapRedBlue(p);
            return Texture_CreateFromPixels(w, h, rgba.data(), static_cast<int>(rgba.size() * 4));
        };
        g_AssetTextureHooks.free = Texture_Free;
        VectorDraw_InstallHooks();
    }
    void TearDown() override
    {
        sprite.Clear();
        g_SpriteDrawHooks = savedDraw;
        g_SpriteFileHooks = SpriteFileHooks{};
        StopOffscreenCore(savedState);
        g_AssetTextureHooks = savedTextures;
    }
    GPUState savedState;
    AssetTextureHooks savedTextures;
    SpriteDrawHooks savedDraw;
    CSprite sprite;
    SavedSwitches switches;
};

VectorPlacedDef Placed(int item, int depth, int clipDepth = 0)
{
    VectorPlacedDef p;
    p.item = item;
    p.depth = depth;
    p.clipDepth = clipDepth;
    return p;
}

TEST_F(VectorPixelsTest, NestedClipLayersMaskWhatLiesBetweenThem)
{
    const uint32_t green = 0xFF00FF00u, blue = 0xFFFF0000u, red = 0xFF0000FFu;
    VectorDataDef d;
    d.items = {VectorRectangle(1, 0, 0, 40, 40, 0xFFFFFFFFu),   // outer clip
               VectorRectangle(2, 20, 20, 60, 60, 0xFFFFFFFFu),  // inner clip
               VectorRectangle(3, 0, 0, 64, 64, green),
               VectorRectangle(4, 0, 0, 15, 15, blue),
               VectorRectangle(5, 45, 0, 64, 15, blue),
               VectorRectangle(6, 50, 50, 64, 64, red)};
    VectorFrameDef f;
    f.objects = {Placed(0, 1, 10), Placed(1, 2, 5), Placed(2, 3), Placed(3, 7), Placed(4, 7), Placed(5, 12)};
    d.frames = {f};
    Load(&sprite, d);
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // Drawn twice: the stencil is back at 0 after the first.
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<uint32_t> px = ReadScreen(W, H);
    auto expected = [&](int x, int y) -> uint32_t {
        if (x >= 50 && y >= 50) return red;                          // after both clips: unmasked
        if (x < 15 && y < 15) return blue;                           // inside the outer clip only
        if (x >= 20 && x < 40 && y >= 20 && y < 40) return green;    // inside both
        return kBlack;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(Near(px[size_t(y * W + x)], expected(x, y), 3))
                << x << "," << y << ": " << std::hex << px[size_t(y * W + x)];
}

TEST_F(VectorPixelsTest, GradientAndBitmapFillsDrawThroughTheirTextures)
{
    VectorDataDef d;
    d.version = 6;
    // A 2 x 2 bitmap of direct pixels stored blue first: red, green / blue, white.
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.id = 9;
    bitmap.format = 9;
    bitmap.width = bitmap.height = 2;
    bitmap.image = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    d.items.push_back(bitmap);
    // Left: a linear gradient from red to blue across 0..32 (640 twentieths).
    VectorItemDef left = VectorRectangle(1, 0, 0, 32, 16, 0);
    VectorFillDef g;
    g.kind = 2;
    g.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    g.matrix[0] = 32768.0f / 640.0f;
    g.matrix[2] = -16384;
    left.subshapes[0].fills[0] = g;
    d.items.push_back(left);
    // Right: the bitmap over 32..64 x 32..64, one texel per 16 pixels (320 twentieths), clamped.
    VectorItemDef right = VectorRectangle(2, 32, 32, 64, 64, 0);
    VectorFillDef b;
    b.kind = 3;
    b.bitmapId = 9;
    b.fillType = 1;
    b.matrix[0] = b.matrix[4] = 1.0f / 320.0f;
    b.matrix[2] = b.matrix[5] = -2.0f;
    right.subshapes[0].fills[0] = b;
    d.items.push_back(right);
    VectorFrameDef f;
    f.objects = {Placed(1, 1), Placed(2, 2)};
    d.frames = {f};
    Load(&sprite, d);
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<uint32_t> px = ReadScreen(W, H);
    // The gradient runs red to blue from left to right; the draw colour scales it by 255/256.
    for (int x : {1, 8, 16, 24, 30}) {
        const int p = (2 * x + 1) * 256 / 64;  // position at the pixel centre
        const int e = std::min(255, p);
        const uint32_t want = 0xFF000000u | uint32_t(255 - e) | uint32_t(e) << 16;
        EXPECT_TRUE(Near(px[size_t(8 * W + x)], want, 8)) << x << ": " << std::hex << px[size_t(8 * W + x)];
    }
    // The bitmap's four texels at the centres of the four quadrants.
    EXPECT_TRUE(Near(px[size_t(40 * W + 40)], 0xFF0000FFu, 3)) << std::hex << px[size_t(40 * W + 40)];
    EXPECT_TRUE(Near(px[size_t(40 * W + 56)], 0xFF00FF00u, 3)) << std::hex << px[size_t(40 * W + 56)];
    EXPECT_TRUE(Near(px[size_t(56 * W + 40)], 0xFFFF0000u, 3)) << std::hex << px[size_t(56 * W + 40)];
    EXPECT_TRUE(Near(px[size_t(56 * W + 56)], 0xFFFFFFFFu, 3)) << std::hex << px[size_t(56 * W + 56)];
    EXPECT_EQ(px[size_t(20 * W + 40)], kBlack);
}

TEST_F(VectorPixelsTest, VersionEightFillsDrawFromTheSpritesPageEntriesOrSkipTheirSubshape)
{
    // A 16 x 16 page, magenta but for the 4 x 4 entry at (8, 0): red, green / blue, white.
    const uint32_t magenta = 0xFFFF00FFu;
    auto region = [](int x, int y) {
        const uint32_t c[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        return c[(y >= 2 ? 2 : 0) + (x >= 2 ? 1 : 0)];
    };
    std::vector<uint32_t> page(16 * 16, magenta);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) page[size_t(y * 16 + 8 + x)] = region(x, y);
    const int id = Texture_CreateFromPixels(16, 16, page.data(), static_cast<int>(page.size() * 4));
    ASSERT_GE(id, 0);
    TPageEntry entry{8, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(id)};

    VectorDataDef d;
    d.version = 8;
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.id = 9;
    bitmap.width = bitmap.height = 4;
    bitmap.pageEntry = 0;
    d.items.push_back(bitmap);
    // The bitmap over (0, 0)-(32, 32), one texel per 8 pixels.
    VectorItemDef filled = VectorRectangle(1, 0, 0, 32, 32, 0);
    VectorFillDef b;
    b.kind = 3;
    b.bitmapId = 9;
    b.fillType = 1;
    b.matrix[0] = b.matrix[4] = 4.0f / 640.0f;
    filled.subshapes[0].fills[0] = b;
    d.items.push_back(filled);
    // A subshape whose gradient names a missing page entry: its later solid mesh is skipped too;
    // the next subshape draws.
    VectorItemDef skipped = VectorRectangle(2, 0, 40, 10, 50, 0);
    VectorFillDef missing;
    missing.kind = 2;
    missing.pageEntry = 5;
    missing.stops = {{0, 0xFFFFFFFFu}};
    VectorFillDef solid;
    solid.colour = 0xFF0000FFu;
    skipped.subshapes[0].fills = {missing, solid};
    VectorMeshDef second = VectorRectangle(0, 12, 40, 22, 50, 0).subshapes[0].meshes[0];
    second.fillStyle = 1;
    skipped.subshapes[0].meshes.push_back(second);
    skipped.subshapes.push_back(VectorRectangle(0, 24, 40, 34, 50, 0xFF00FF00u).subshapes[0]);
    d.items.push_back(skipped);
    // A gradient drawn from the page entry stays inside the entry's texels.
    VectorItemDef graded = VectorRectangle(3, 40, 40, 60, 50, 0);
    VectorFillDef g;
    g.kind = 2;
    g.pageEntry = 0;
    g.matrix[0] = 32768.0f / 400.0f;
    g.matrix[2] = -16384 - 800 * 32768.0f / 400.0f;
    graded.subshapes[0].fills[0] = g;
    d.items.push_back(graded);
    VectorFrameDef f;
    f.objects = {Placed(1, 1), Placed(2, 2), Placed(3, 3)};
    d.frames = {f};
    Load(&sprite, d);
    sprite.pageEntries = {&entry};
    sprite.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<uint32_t> px = ReadScreen(W, H);
    for (int y = 0; y < 32; y += 4)
        for (int x = 0; x < 32; x += 4)
            ASSERT_TRUE(Near(px[size_t(y * W + x)], region(x / 8, y / 8), 3))
                << x << "," << y << ": " << std::hex << px[size_t(y * W + x)];
    EXPECT_EQ(px[size_t(45 * W + 5)], kBlack);
    EXPECT_EQ(px[size_t(45 * W + 17)], kBlack);
    EXPECT_TRUE(Near(px[size_t(45 * W + 29)], 0xFF00FF00u, 3));
    int lit = 0;
    for (int y = 40; y < 50; ++y)
        for (int x = 40; x < 60; ++x) {
            const uint32_t p = px[size_t(y * W + x)];
            lit += (p & 0xFFFFFFu) != 0;
            EXPECT_FALSE(Near(p, magenta, 40)) << x << "," << y;
        }
    EXPECT_EQ(lit, 200);
    sprite.pageEntries.clear();
}

TEST_F(VectorPixelsTest, TheSpriteRecordDispatchesPlainStretchedAndTiledDraws)
{
    const uint32_t red = 0xFF0000FFu;
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 8, 8, red)});
    d.bounds[1] = d.bounds[3] = 8 * 20;
    Load(&sprite, d);
    sprite.xOrigin = sprite.yOrigin = 4;
    EXPECT_EQ(sprite.width, 8);
    // About the origin: (10, 10)..(18, 18) at (14, 14).
    sprite.Draw(0, 14, 14, 1, 1, 0, 0xFFFFFF, 1);
    std::vector<uint32_t> px = ReadScreen(W, H);
    EXPECT_TRUE(Near(px[size_t(10 * W + 10)], red, 3));
    EXPECT_EQ(px[size_t(9 * W + 10)], kBlack);
    EXPECT_EQ(Lit(px), 64);
    // Stretched to 16 x 4 from its top-left corner.
    GR_Clear(kBlack);
    sprite.DrawStretched(0, 30, 2, 16, 4, 0xFFFFFF, 1);
    px = ReadScreen(W, H);
    EXPECT_EQ(Lit(px), 64);
    EXPECT_TRUE(Near(px[size_t(2 * W + 30)], red, 3));
    EXPECT_TRUE(Near(px[size_t(5 * W + 45)], red, 3));
    // Tiled across the whole screen at half size: every pixel covered.
    GR_Clear(kBlack);
    sprite.DrawTiled(0, 3, 3, 0.5f, 0.5f, true, true, 0, 0, W, H, 0xFFFFFF, 1);
    px = ReadScreen(W, H);
    EXPECT_EQ(Lit(px), W * H);
}

// Tiles a world matrix or a view and projection the game sets by hand bring into view are drawn,
// not those of the area the frame says.
TEST_F(VectorPixelsTest, TiledDrawsCoverWhatTheMatricesBringIntoView)
{
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 8, 8, 0xFF0000FFu)});
    d.bounds[1] = d.bounds[3] = 8 * 20;
    Load(&sprite, d);
    struct Case {
        const char* what;
        float translate[2];  // the world matrix's translation
        float look[2];       // a view and projection set by hand looking from here (NaN: none)
    } cases[] = {
            {"world moved by -1000,-1000", {-1000, -1000}, {NAN, 0}},
            {"a view matrix set by hand at 1000,1000", {0, 0}, {1000, 1000}},
    };
    for (const Case& c : cases) {
        GR_Clear(kBlack);
        GR_SetViewArea2D(0, 0, W, H, 0);
        if (!std::isnan(c.look[0])) GR_SetProjectionOrtho2D(c.look[0], c.look[1], W, H, 0);
        GR_WorldAddTranslation(c.translate[0], c.translate[1], 0);
        sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, W, H, 0xFFFFFF, 1);
        GR_WorldSetIdentity();
        EXPECT_EQ(Lit(ReadScreen(W, H)), W * H) << c.what;
    }
}

}  // namespace

TEST_F(VectorPixelsTest, TurnedAndScaledShapesCoverTheirTurnedRectangle)
{
    // A 20 x 10 red rectangle with its origin at (4, 2), drawn about (32, 32).
    Load(&sprite, OneFrame({VectorRectangle(1, 0, 0, 20, 10, 0xFF0000FFu)}));
    struct Case {
        float angle, xscale, yscale;
    };
    const Case cases[] = {{90, 1, 1}, {30, 1, 1}, {-135, 1.5f, 1}, {200, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        GR_Clear(kBlack);
        sprite.DrawSWF(0, 4, 2, 32, 32, c.xscale, c.yscale, c.angle, 0xFFFFFF, 1);
        const std::vector<uint32_t> px = ReadScreen(W, H);
        const float rad = c.angle * 3.14159265f / 180.0f, sn = std::sin(rad), cs = std::cos(rad);
        int inside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The pixel centre back in the shape's pixels (before origin, scale and turn).
                const float dx = float(x) + 0.5f - 32, dy = float(y) + 0.5f - 32;
                const float sx = (cs * dx - sn * dy) / c.xscale + 4, sy = (sn * dx + cs * dy) / c.yscale + 2;
                // Distance to the rectangle's edge in screen pixels, inside positive.
                const float margin = std::min({sx * c.xscale, (20 - sx) * c.xscale, sy * c.yscale, (10 - sy) * c.yscale});
                const uint32_t got = px[size_t(y * W + x)];
                if (margin > 1.5f) {
                    ++inside;
                    ASSERT_TRUE(Near(got, 0xFF0000FEu, 3)) << x << "," << y << ": " << std::hex << got;
                } else if (margin < -1.5f) {
                    ASSERT_TRUE(Near(got, kBlack, 0)) << x << "," << y << ": " << std::hex << got;
                }
            }
        EXPECT_GT(inside, 50);
    }
}

namespace {

// Tiled vector draws lay the tiles that cover what can show, and no more than the tiled draws'
// bound (65,536 an axis, 2^20 in all at this 640 x 480 port): the count of tiles drawn is the
// count of shapes drawn, one quad each.
TEST_F(VectorVerticesTest, TiledDrawsLayTheTilesThatCoverWhatCanShowWithinTheBound)
{
    VectorDataDef d = OneFrame({VectorRectangle(1, 0, 0, 8, 8, 0xFF0000FFu)});
    d.bounds[1] = d.bounds[3] = 8 * 20;
    Load(&sprite, d);
    struct Case {
        const char* what;
        float scale;       // the tiles' scale
        float world;       // the world matrix's scale
        bool tileH, tileV;
        int64_t tiles;
    } cases[] = {
        // The port a pixel wider each side, 642 x 482, from a tile's width before it: 83 x 63.
        {"8-pixel tiles over the port", 1, 1, true, true, 83 * 63},
        {"8-pixel tiles across only", 1, 1, true, false, 83},
        {"8-pixel tiles down only", 1, 1, false, true, 63},
        {"not tiled", 1, 1, false, false, 1},
        // A world scaled by 0.3 brings 2,140 x 1,606.7 into view.
        {"8-pixel tiles, the world scaled by 0.3", 1, 0.3f, true, true, 270 * 203},
        // Tiles narrower than a pixel still cover the whole area: 0.8-pixel tiles, 803 x 603
        // of them and one more each side.
        {"0.8-pixel tiles over the port", 0.1f, 1, true, true, 805 * 605},
        // 0.008-pixel tiles: 65,536 across at most, and 2^20 in all.
        {"tiles of a thousandth", 0.001f, 1, true, true, int64_t{65536} * 16},
        {"tiles of a ten-thousandth, down only", 0.0001f, 1, false, true, 65536},
    };
    for (const Case& c : cases) {
        GR_SetViewport(0, 0, 640, 480);
        GR_SetViewArea2D(0, 0, 640, 480, 0);
        GR_WorldSetScaling(c.world, c.world, 1);
        GR_D3D_FlushVertices();
        const int64_t before = control.drawnVertices;
        sprite.DrawSWFTiled(0, 0, 0, c.scale, c.scale, c.tileH, c.tileV, 0, 0, 0, 0, 0xFFFFFF, 1);
        GR_D3D_FlushVertices();
        GR_WorldSetIdentity();
        EXPECT_EQ((control.drawnVertices - before) / 6, c.tiles) << c.what;
        EXPECT_EQ((control.drawnVertices - before) % 6, 0) << c.what;
    }
}

}  // namespace
