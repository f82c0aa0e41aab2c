// What the back end draws on the offscreen GL driver, read back and compared exactly, on
// both clip paths. Geometry lies on pixel edges so no pixel is partly covered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/graphics_recorder.h"
#include "gfx/shaders.h"
#include "platform/platform.h"
#include "support/game_data_writer.h"
#include "support/shader_chunk_writer.h"

namespace {

// One pixel is 2 / 16 = 0.125 clip units, which a float holds exactly, so the corners computed
// below fall exactly on pixel edges.
constexpr int W = 16, H = 16;

// Sixteen bytes with no padding, matching the stride passed to GR_D3D_AllocVertices. Colours have
// red in the low byte and alpha in the high one, so 0xFF0000FF is opaque red.
struct ColourVertex {
    float x, y, z;
    uint32_t colour;
};
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

float ClipX(int px) { return 2.0f * static_cast<float>(px) / W - 1.0f; }
// Pixel rows count down from the top while clip y grows upwards, hence the reversed sign: row 4
// gives 1 - 2 * 4 / 16 = 0.5, while column 4 gives -0.5.
float ClipY(int py) { return 1.0f - 2.0f * static_cast<float>(py) / H; }

// The parameter picks the clip path, and true forces the one without clip control. Expected pixels
// do not depend on it, so both paths must draw the same picture.
class GpuPixelsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, W, H}, kWindowHidden));
        GR_D3D_SetForceNoClipControl(GetParam());
        ASSERT_TRUE(GR_D3D_InitDevice(W, H, 0));
        ASSERT_TRUE(GR_D3D_DeviceReady());
        GR_D3D_InitStateStore();
        // The states a 2-D frame draws with: no depth, no culling, no lighting, no blending.
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_SetRenderState(8, 0);
        GR_D3D_SetRenderState(21, 0);
        GR_D3D_SetRenderState(12, 0);
        // The scene stays open for the test body, so a test that ends it or replaces the device
        // must begin another; TearDown ends whichever is open.
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_SetViewport(0, 0, W, H);
    }
    void TearDown() override {
        GR_D3D_EndScene();
        GR_D3D_Shutdown();
        GR_D3D_SetForceNoClipControl(false);
        GR_D3D_InitStateStore();
        Platform_Install(nullptr);
    }

    void Rect(int x0, int y0, int x1, int y1, uint32_t colour, float z = 0.0f) {
        auto* v = static_cast<ColourVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, nullptr, 16, 4));
        // Strip order is bottom left, top left, bottom right, top right. The right and bottom
        // edges are exclusive, so Rect(4, 4, 12, 12) covers pixels 4 to 11 each way. The four
        // vertices must be filled in before the flush.
        v[0] = {ClipX(x0), ClipY(y1), z, colour};
        v[1] = {ClipX(x0), ClipY(y0), z, colour};
        v[2] = {ClipX(x1), ClipY(y1), z, colour};
        v[3] = {ClipX(x1), ClipY(y0), z, colour};
        GR_D3D_FlushVertices();
    }

    // The whole texture over (x0, y0)-(x1, y1) in white.
    void TexturedRect(GRTexture* t, int x0, int y0, int x1, int y1) {
        auto* v = static_cast<TexturedVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, t, 24, 4));
        v[0] = {0, 1, 0xFFFFFFFFu, ClipX(x0), ClipY(y1), 0};
        v[1] = {0, 0, 0xFFFFFFFFu, ClipX(x0), ClipY(y0), 0};
        v[2] = {1, 1, 0xFFFFFFFFu, ClipX(x1), ClipY(y1), 0};
        v[3] = {1, 0, 0xFFFFFFFFu, ClipX(x1), ClipY(y0), 0};
        GR_D3D_FlushVertices();
    }

    std::vector<uint32_t> Read() {
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out(block, block + W * H);
        // The block belongs to the caller, so it is copied and then released with tw_free.
        tw_free(block);
        return out;
    }
    uint32_t At(int x, int y) { return Read()[static_cast<size_t>(y * W + x)]; }
};

TEST_P(GpuPixelsTest, ClearsTheWholeTargetOrOnlyTheViewport) {
    // Clears over part of the target are the device's scissored clears, or quads when the
    // stencil test is on (one that always passes and keeps its values): the same pixels.
    for (int stencil : {0, 1}) {
        SCOPED_TRACE(stencil ? "quads" : "scissored clears");
        GR_D3D_SetRenderState(25, 0);
        GR_D3D_SetViewport(0, 0, W, H);
        // Depth starts at 0, so later the quad at 0.5 is hidden wherever depth was not cleared
        // again.
        GR_D3D_Clear(0xFF112233u, 0.0f, 0, kClearColour | kClearDepth);
        GR_D3D_SetRenderState(25, stencil);
        // The two viewports overlap without matching, so a clear that touches the wrong buffer or
        // area shows. Pixel (5, 3) is in the colour area only and is green, (3, 8) is in the depth
        // area only and takes the quad's colour, and (5, 5) is in both and takes it too.
        GR_D3D_SetViewport(4, 2, 8, 6);
        GR_D3D_Clear(0xFF00FF00u, 1.0f, 0, kClearColour);
        GR_D3D_SetViewport(2, 4, 8, 6);
        GR_D3D_Clear(0xFFFFFFFFu, 1.0f, 0, kClearDepth);  // depth only: colours stay
        GR_D3D_SetRenderState(25, 0);
        GR_D3D_SetViewport(0, 0, W, H);
        // A quad at depth 0.5 passes the depth test only where depth was cleared to 1.
        GR_D3D_SetRenderState(1, 1);
        GR_D3D_SetRenderState(9, 2);
        Rect(0, 0, W, H, 0xFFFF0000u, 0.5f);
        GR_D3D_SetRenderState(1, 0);
        std::vector<uint32_t> px = Read();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool coloured = x >= 4 && x < 12 && y >= 2 && y < 8;
                const bool deep = x >= 2 && x < 10 && y >= 4 && y < 10;
                ASSERT_EQ(px[static_cast<size_t>(y * W + x)],
                          deep ? 0xFFFF0000u : coloured ? 0xFF00FF00u : 0xFF112233u)
                    << x << "," << y;
            }
    }
}

TEST_P(GpuPixelsTest, TwoByTwoTextureNearestFillsQuadrants) {
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
    GRTexture* t = GR_D3D_CreateTextureFromPixels(texels, 2, 2, nullptr);
    GR_D3D_SetSamplerState(0, 0, 0);
    GR_D3D_SetSamplerState(0, 1, 0);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
    TexturedRect(t, 0, 0, 8, 8);
    std::vector<uint32_t> px = Read();
    // Each texel covers 4 x 4 pixels: pixel (5, 2) takes texel (2 / 4) * 2 + 5 / 4 = 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(px[static_cast<size_t>(y * W + x)], texels[(y / 4) * 2 + x / 4]) << x << "," << y;
    EXPECT_EQ(px[static_cast<size_t>(8 * W + 8)], 0xFF000000u);
    GR_D3D_FreeTexture(t);
}

TEST_P(GpuPixelsTest, BlendFactors) {
    // Every channel is 0x00 or 0xFF, so each factor is exactly 0 or 1 and there is no rounding. In
    // the third case alpha adds up to twice full and is clamped to 0xFF.
    struct Case {
        int src, dst;
        uint32_t source, dest, want;
    } cases[] = {
        {2, 1, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FF00u},   // one, zero
        {1, 2, 0xFF00FF00u, 0xFFFF0000u, 0xFFFF0000u},   // zero, one
        {2, 2, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFF00u},   // one, one
        {5, 6, 0x0000FF00u, 0xFFFF0000u, 0xFFFF0000u},   // source alpha 0 keeps the destination
        {5, 6, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FF00u},   // source alpha 1 replaces it
        {9, 1, 0xFF00FFFFu, 0xFFFFFF00u, 0xFF00FF00u},   // destination colour, zero (alpha: 7/1)
        {4, 2, 0xFF00FF00u, 0xFFFF0000u, 0xFFFF0000u},   // inverse source colour, one
        {7, 1, 0xFF0000FFu, 0x00FF0000u, 0x00000000u},   // destination alpha 0
    };
    for (const Case& c : cases) {
        GR_D3D_SetRenderState(12, 0);
        GR_D3D_Clear(c.dest, 1.0f, 0, kClearColour);
        GR_D3D_SetRenderState(12, 1);
        GR_D3D_SetRenderState(6, c.src);
        GR_D3D_SetRenderState(7, c.dst);
        GR_D3D_SetRenderState(34, c.src);
        GR_D3D_SetRenderState(35, c.dst);
        Rect(0, 0, W, H, c.source);
        EXPECT_EQ(At(5, 5), c.want) << c.src << "/" << c.dst;
    }
}

TEST_P(GpuPixelsTest, AlphaTestPassesOnlyAboveTheReference) {
    // The test is strict: an alpha equal to the reference of 128 is dropped and 129 is the first
    // that draws. Blending is off, so the alpha is stored as given rather than mixed.
    struct Case {
        uint32_t alpha;
        bool drawn;
    } cases[] = {{127, false}, {128, false}, {129, true}, {255, true}};
    GR_D3D_SetRenderState(5, 1);
    GR_D3D_SetRenderState(10, 128);
    for (const Case& c : cases) {
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        Rect(0, 0, W, H, (c.alpha << 24) | 0x0000FFu);
        EXPECT_EQ(At(3, 3), c.drawn ? ((c.alpha << 24) | 0x0000FFu) : 0xFF000000u) << c.alpha;
    }
}

TEST_P(GpuPixelsTest, DepthCompareFunctions) {
    struct Case {
        int func;
        bool drawn;  // a quad at 0.3 over one at 0.5
    } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}, {5, false}, {6, true}, {7, false}, {8, true}};
    for (const Case& c : cases) {
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour | kClearDepth);
        GR_D3D_SetRenderState(1, 1);
        // Function 8 lets the first quad through whatever is stored, so depth is 0.5 in each case
        // before the function under test compares 0.3 with it.
        GR_D3D_SetRenderState(9, 8);
        Rect(0, 0, W, H, 0xFF0000FFu, 0.5f);
        GR_D3D_SetRenderState(9, c.func);
        Rect(0, 0, W, H, 0xFF00FF00u, 0.3f);
        EXPECT_EQ(At(7, 7), c.drawn ? 0xFF00FF00u : 0xFF0000FFu) << c.func;
    }
}

TEST_P(GpuPixelsTest, StencilOperations) {
    // Starting from 0 tells clamping from wrapping for the decrements: 5 stops at 0 and 8 wraps to
    // 255. The increments 4 and 7 both give 1, since neither reaches the top.
    struct Case {
        int op;
        int want;  // stencil value after one pass over a cleared 0 with reference 5
    } cases[] = {{1, 0}, {2, 0}, {3, 5}, {4, 1}, {5, 0}, {6, 255}, {7, 1}, {8, 255}};
    for (const Case& c : cases) {
        GR_D3D_SetRenderState(25, 0);
        // The depth clear has to reset the stencil as well: operation 6 leaves 255, and operation
        // 7 could not count up to 1 unless it began at 0.
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour | kClearDepth);
        GR_D3D_SetRenderState(25, 1);
        GR_D3D_SetRenderState(29, 8);
        GR_D3D_SetRenderState(30, 5);
        GR_D3D_SetRenderState(28, c.op);
        GR_D3D_SetRenderState(24, 0);
        Rect(0, 0, W, H, 0xFFFFFFFFu);
        // Draw only where the stencil holds the expected value.
        GR_D3D_SetRenderState(24, 15);
        // The checking pass keeps the stored value and compares for equality, so the pixel turns
        // green only if the stencil holds exactly the wanted number.
        GR_D3D_SetRenderState(28, 1);
        GR_D3D_SetRenderState(29, 3);
        GR_D3D_SetRenderState(30, c.want);
        Rect(0, 0, W, H, 0xFF00FF00u);
        EXPECT_EQ(At(9, 9), 0xFF00FF00u) << c.op;
    }
    GR_D3D_SetRenderState(25, 0);
}

TEST_P(GpuPixelsTest, FrameAfterARebuiltDeviceReadsBackTheSame) {
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x8000FFFFu};
    GRTexture* t = GR_D3D_CreateTextureFromPixels(texels, 2, 2, nullptr);
    auto frame = [&] {
        GR_D3D_SetViewport(0, 0, W, H);
        GR_D3D_SetSamplerState(0, 0, 0);
        GR_D3D_SetSamplerState(0, 1, 0);
        GR_D3D_Clear(0xFF203040u, 1.0f, 0, kClearColour | kClearDepth);
        GR_D3D_SetRenderState(12, 1);
        GR_D3D_SetRenderState(6, 5);
        GR_D3D_SetRenderState(7, 6);
        TexturedRect(t, 2, 2, 14, 14);
        Rect(6, 6, 10, 10, 0xFF00FF00u);
        return Read();
    };
    const std::vector<uint32_t> before = frame();
    GR_D3D_EndScene();
    GR_D3D_Device()->ForceLost();
    // The present after the loss rebuilds the device. The scene must be closed before it and a new
    // one begun after it. The texture is not uploaded again here, so its content has to come from
    // a copy the back end kept.
    ASSERT_TRUE(GR_D3D_Present());
    ASSERT_TRUE(GR_D3D_DeviceReady());
    ASSERT_FALSE(GR_D3D_Device()->IsLost());
    ASSERT_EQ(GR_D3D_BeginScene(), 1);
    EXPECT_EQ(frame(), before);
    GR_D3D_FreeTexture(t);
}

int FloatBits(float f) {
    int v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Fog is computed per vertex from the view-space depth: identity matrices make it z.
TEST_P(GpuPixelsTest, FogMixesTowardsItsColourWithDepth) {
    // At 0.25 three quarters of the red stay, 255 * 0.75 = 191 or 0xBF, and a quarter of blue
    // comes in, 255 * 0.25 = 64 or 0x40 after rounding. The last case has the fog off and must
    // stay pure red despite its depth.
    struct Case {
        bool on;
        float z;
        uint32_t want;  // a red quad under blue fog from 0 to 1
    } cases[] = {
        {true, 0.0f, 0xFF0000FFu},  {true, 0.25f, 0xFF4000BFu}, {true, 0.75f, 0xFFBF0040u},
        {true, 1.0f, 0xFFFF0000u},  {false, 0.75f, 0xFF0000FFu},
    };
    GR_D3D_SetRenderState(15, 0xFF0000);
    GR_D3D_SetRenderState(17, FloatBits(0.0f));
    GR_D3D_SetRenderState(18, FloatBits(1.0f));
    for (const Case& c : cases) {
        GR_D3D_SetRenderState(13, c.on ? 1 : 0);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        Rect(0, 0, W, H, 0xFF0000FFu, c.z);
        EXPECT_EQ(At(6, 9), c.want) << c.on << " " << c.z;
    }
    GR_D3D_SetRenderState(13, 0);
}

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};

// Per-vertex lights on a white quad facing the viewer (normal towards -z).
TEST_P(GpuPixelsTest, DirectionalAndPointLightsWithTheRangeCutOff) {
    // The point light is 1 in front of the quad and its corners are sqrt(1 + 1 + 1) = 1.73 away,
    // inside a range of 2 but outside 1.5. The share is the cosine between normal and light
    // direction, 1 / 1.73, giving 255 / 1.73 = 147 or 0x93. The 0x10 of blue is the ambient
    // colour, present in every case.
    struct Case {
        const char* what;
        bool point;
        float x, y, z, range;
        uint32_t want;
    } cases[] = {
        {"directional, straight on", false, 0, 0, 1, 0, 0xFF00FF10u},
        {"directional, from behind", false, 0, 0, -1, 0, 0xFF000010u},
        {"directional, edge on", false, 1, 0, 0, 0, 0xFF000010u},
        // Every corner is sqrt(3) from the light: each gets 1/sqrt(3) of its colour.
        {"point light within range", true, 0, 0, -1, 2.0f, 0xFF009310u},
        {"point light out of range", true, 0, 0, -1, 1.5f, 0xFF000010u},
    };
    GR_D3D_SetRenderState(21, 1);
    GR_D3D_SetAmbientColour(0x000010);
    for (const Case& c : cases) {
        GR_D3D_EnableLight(0, false);
        if (c.point) GR_D3D_DefinePointLight(1, c.x, c.y, c.z, c.range, 0x00FF00);
        else GR_D3D_DefineDirectionalLight(1, c.x, c.y, c.z, 0x00FF00);
        GR_D3D_EnableLight(1, true);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        auto* v = static_cast<LitVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, nullptr, 36, 4));
        v[0] = {-1, -1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
        v[1] = {-1, 1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
        v[2] = {1, -1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
        v[3] = {1, 1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
        GR_D3D_FlushVertices();
        EXPECT_EQ(At(8, 8), c.want) << c.what;
    }
    GR_D3D_EnableLight(1, false);
    GR_D3D_SetAmbientColour(0);
    GR_D3D_SetRenderState(21, 0);
}

// What the GPU copy holds beyond a padded image's edge: the edge again.
TEST_P(GpuPixelsTest, PaddingRepeatsTheEdgeOnTheGpu) {
    std::vector<uint32_t> image(300 * 200);
    // x stays below 512, so y << 9 | x gives each pixel its own value and a wrong row or column
    // cannot pass unnoticed.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) image[static_cast<size_t>(y * 300 + x)] = 0xFF000000u | static_cast<uint32_t>(y << 9 | x);
    GRTextureInfo info;
    GRTexture* t = GR_D3D_CreateTextureFromPixels(image.data(), 300, 200, &info);
    EXPECT_EQ(info.width, 512);
    EXPECT_EQ(info.height, 256);
    // The 3 x 3 block starts one pixel before the last column and row of the image and reaches one
    // past them, so column 300 must repeat 299 and row 200 must repeat 199.
    uint32_t* block = GR_D3D_ReadPixels(t, 298, 198, 3, 3);
    ASSERT_NE(block, nullptr);
    const uint32_t want[9] = {image[198 * 300 + 298], image[198 * 300 + 299], image[198 * 300 + 299],
                              image[199 * 300 + 298], image[199 * 300 + 299], image[199 * 300 + 299],
                              image[199 * 300 + 298], image[199 * 300 + 299], image[199 * 300 + 299]};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(block[i], want[i]) << i;
    tw_free(block);
    GR_D3D_FreeTexture(t);
}

int MipModeOne(int) { return 1; }

// A 4 x 1 texture drawn 2 pixels and 1 pixel wide samples its generated levels.
TEST_P(GpuPixelsTest, MipLevelsAreAveragesOfThePreviousLevel) {
    // Level 1 averages neighbours, (10 + 30) / 2 = 20 and (50 + 90) / 2 = 70, and level 2 averages
    // those, (20 + 70) / 2 = 45.
    const uint32_t texels[4] = {0xFF00000Au, 0xFF00001Eu, 0xFF000032u, 0xFF00005Au};  // 10, 30, 50, 90
    GRTexture* t = GR_D3D_CreateTexture(4, 1, 0, kCreateMipmaps, kGpuFormatRGBA8);
    GR_D3D_UploadPixels(t, 4, 1, texels);
    GR_D3D_SetMipModeSource(MipModeOne, MipModeOne);
    GR_D3D_SetSamplerState(0, 0, 0);
    GR_D3D_SetSamplerState(0, 1, 0);
    GR_D3D_SetSamplerState(0, 4, 0);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
    // The drawn width selects the level: four texels squeezed into two pixels are a step of 2 and
    // read level 1, and into one pixel a step of 4 and read level 2.
    TexturedRect(t, 0, 0, 4, 1);  // level 0
    TexturedRect(t, 0, 2, 2, 3);  // level 1: 20, 70
    TexturedRect(t, 0, 4, 1, 5);  // level 2: 45
    GR_D3D_SetMipModeSource(nullptr, nullptr);
    ASSERT_NE(t->res, nullptr);
    EXPECT_EQ(t->res->levels, 3);
    std::vector<uint32_t> px = Read();
    auto red = [&](int x, int y) { return px[static_cast<size_t>(y * W + x)] & 0xFFu; };
    EXPECT_EQ(red(0, 0), 10u);
    EXPECT_EQ(red(3, 0), 90u);
    EXPECT_EQ(red(0, 2), 20u);
    EXPECT_EQ(red(1, 2), 70u);
    EXPECT_EQ(red(0, 4), 45u);
    GR_D3D_FreeTexture(t);
}

// A surface drawn into at a pushed level, then drawn with; binding it while it is the
// target is refused.
TEST_P(GpuPixelsTest, SurfacesAreTargetsThenTexturesButNotBothAtOnce) {
    struct Case {
        int samples;  // antialiasing of the surface: the copy drawn from is resolved first
    } cases[] = {{0}, {4}};
    CaptureConsole console;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &console;
    GR_D3D_SetSamplerState(0, 0, 0);
    GR_D3D_SetSamplerState(0, 1, 0);
    for (const Case& c : cases) {
        // The count itself is the bit tested in the mask, so a device without four samples skips
        // that case.
        if (c.samples && !(GR_D3D_Device()->Caps().msaaMask & static_cast<uint32_t>(c.samples))) continue;
        SCOPED_TRACE(c.samples);
        GR_D3D_SetTargetSamples(c.samples);
        GRTexture* surface = GR_D3D_CreateTexture(W, H, 0, kCreateRenderTarget | kCreateDepth, kGpuFormatRGBA8);
        ASSERT_TRUE(GR_D3D_PushTargetLevel());
        ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
        ASSERT_NE(surface->res, nullptr);
        EXPECT_EQ((surface->res->flags & kResMultisampled) != 0, c.samples > 0);
        GR_D3D_Clear(0xFF0000FFu, 1.0f, 0, kClearColour | kClearDepth);
        Rect(4, 4, 12, 12, 0xFF00FF00u);
        console.text.clear();
        // A refused bind returns 0, logs why and leaves the stage empty; otherwise the surface
        // would be read while it is being drawn into.
        EXPECT_EQ(GR_D3D_SetTexture(1, surface), 0);
        // Slot 0 also makes it the level's depth owner, which is checked first.
        EXPECT_EQ(console.text, "Trying to set texture that is also bound as depth buffer - bailing...\n");
        EXPECT_EQ(GR_D3D_GetStageTexture(1), nullptr);
        GR_D3D_PopTargetLevel();

        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        TexturedRect(surface, 0, 0, W, H);
        std::vector<uint32_t> px = Read();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool inner = x >= 4 && x < 12 && y >= 4 && y < 12;
                ASSERT_EQ(px[static_cast<size_t>(y * W + x)], inner ? 0xFF00FF00u : 0xFF0000FFu) << x << "," << y;
            }
        GR_D3D_SetTexture(0, nullptr);
        GR_D3D_FreeTexture(surface);
    }
    GR_D3D_SetTargetSamples(0);
    // The capture console is local to this test, so the global pointer must not be left on it.
    g_ErrorConsole = saved;
}

std::vector<std::string> g_boxes;
int CaptureBox(const char* text, const char*) {
    g_boxes.push_back(text);
    return 0;
}

// A source wider than any device is never made on the GPU; drawing with it draws white.
TEST_P(GpuPixelsTest, OversizedSourceDrawsWithTheWhiteTexture) {
    const uint32_t w = 20000, h = 100;
    // A raw image: 16 bytes of header (the tag, width, height and a zero), then four bytes a
    // pixel, 8,000,016 bytes in all. The 0x40 filling would darken the green if the image itself
    // were sampled.
    std::vector<uint8_t> raw(16 + static_cast<size_t>(w) * h * 4, 0x40);
    std::memcpy(raw.data(), "RAW ", 4);
    const uint32_t header[3] = {w, h, 0};
    std::memcpy(raw.data() + 4, header, 12);
    GRTexture* t = GR_D3D_CreateTextureFromImage(raw.data(), static_cast<int>(raw.size()), nullptr, 6, true);
    ASSERT_NE(t, nullptr);
    g_boxes.clear();
    Console_SetMessageBoxHook(CaptureBox);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
    auto* v = static_cast<TexturedVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, t, 24, 4));
    v[0] = {0, 1, 0xFF00FF00u, ClipX(0), ClipY(H), 0};
    v[1] = {0, 0, 0xFF00FF00u, ClipX(0), ClipY(0), 0};
    v[2] = {1, 1, 0xFF00FF00u, ClipX(W), ClipY(H), 0};
    v[3] = {1, 0, 0xFF00FF00u, ClipX(W), ClipY(0), 0};
    GR_D3D_FlushVertices();
    Console_SetMessageBoxHook(nullptr);
    EXPECT_EQ(t->res, nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "Attempting to create a texture of size 20000 x 100 in SetupD3DTexture, this is bigger than "
                          "the maximum allowable dimension (16384)\n");
    EXPECT_EQ(At(5, 5), 0xFF00FF00u);
    GR_D3D_FreeTexture(t);
}

// A translated game shader pair (texel x vertex colour x a tint of one) draws exactly what
// the built-in textured shader draws: a 4 x 4 texture under four vertex colours.
TEST_P(GpuPixelsTest, ATranslatedPairDrawsWhatTheBuiltInTexturedShaderDraws) {
    std::vector<uint32_t> texels(16);
    // Sixteen different opaque texels; the largest terms are 15 * 17 = 255, 255 and 15 * 7 + 40 =
    // 145, so no channel spills into the next.
    for (uint32_t i = 0; i < 16; ++i) texels[i] = 0xFF000000u | (i * 17) | (255 - i * 13) << 8 | (i * 7 + 40) << 16;
    GRTexture* t = GR_D3D_CreateTextureFromPixels(texels.data(), 4, 4, nullptr);
    GR_D3D_SetSamplerState(0, 0, 0);
    GR_D3D_SetSamplerState(0, 1, 0);
    auto draw = [&] {
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        auto* v = static_cast<TexturedVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, t, 24, 4));
        v[0] = {0, 1, 0xFF2080FFu, ClipX(2), ClipY(14), 0};
        v[1] = {0, 0, 0xFFFFFFFFu, ClipX(2), ClipY(2), 0};
        v[2] = {1, 1, 0xFF40FF10u, ClipX(14), ClipY(14), 0};
        v[3] = {1, 0, 0xFFC0C0C0u, ClipX(14), ClipY(2), 0};
        GR_D3D_FlushVertices();
        return Read();
    };
    const std::vector<uint32_t> builtIn = draw();
    pwtest::GameDataWriter w;
    pwtest::AddShaders(w, {pwtest::TintShaderDef("shd_tint")});
    pwtest::Bytes image = w.Build();
    ImageReader im(image.data(), image.size());
    uint32_t size = 0;
    // The chunk's length is stored four bytes after its start, behind the tag.
    im.U32(w.ChunkOffset("SHDR") + 4, &size);
    std::string error;
    ASSERT_TRUE(SHDR_Load(im, w.ChunkBodyOffset("SHDR"), size, &error)) << error;
    ASSERT_FALSE(Shader_Get(0)->errorText) << *Shader_Get(0)->errorText;
    Shader_Set(0);
    // Multiplying by one leaves the colour unchanged, so the pair computes the same product as the
    // built-in shader. The uniform is set once the shader is current.
    const double one[4] = {1, 1, 1, 1};
    ASSERT_TRUE(GR_D3D_SetUniformF(GR_D3D_GetShaderUniform(Shader_Get(0), "tint"), 4, one));
    const std::vector<uint32_t> translated = draw();
    Shader_Reset();
    Shader_FreeAll();
    GR_D3D_FreeTexture(t);
    // Counts pixels that are not background, so two empty pictures cannot pass as equal; the quad
    // from 2 to 14 gives 12 * 12 = 144.
    int drawn = 0;
    for (int i = 0; i < W * H; ++i) {
        drawn += builtIn[static_cast<size_t>(i)] != 0xFF000000u;
        for (int k = 0; k < 4; ++k) {
            const int a = static_cast<int>(builtIn[static_cast<size_t>(i)] >> (8 * k) & 0xFF);
            const int b = static_cast<int>(translated[static_cast<size_t>(i)] >> (8 * k) & 0xFF);
            // One step of difference per channel is allowed, as two shaders may round an
            // interpolated product differently.
            ASSERT_LE(std::abs(a - b), 1) << i % W << "," << i / W << " channel " << k;
        }
    }
    EXPECT_EQ(drawn, 12 * 12);
}

// A recording drawn whole and translated: a fan's quad, a line strip and points, each in its
// colour; drawn again after the device is re-created, from the vertices it kept.
TEST_P(GpuPixelsTest, ARecordingDrawsItsTrianglesLinesAndPointsTranslatedAndAfterADeviceRecreation) {
    struct LitVertex {
        float x, y, z, nx, ny, nz;
        uint32_t colour;
        float u, v;
    };
    auto at = [](float px, float py, uint32_t colour) {
        // Takes fractional pixels, so lines and points can be put on pixel centres: x = 1.5 gives
        // -1 + 3 / 16.
        return LitVertex{ClipX(0) + 2.0f * px / W, ClipY(0) - 2.0f * py / H, 0, 0, 0, -1, colour, 0, 0};
    };
    GraphicsRecorder r;
    const LitVertex quad[4] = {at(0, 0, 0xFF0000FFu), at(4, 0, 0xFF0000FFu), at(4, 4, 0xFF0000FFu),
                               at(0, 4, 0xFF0000FFu)};
    r.AddPrimitive(kPrimFan, 4, quad);
    const LitVertex strip[3] = {at(0, 6.5f, 0xFF00FF00u), at(3, 6.5f, 0xFF00FF00u), at(6, 6.5f, 0xFF00FF00u)};
    r.AddPrimitive(kPrimLineStrip, 3, strip);
    const LitVertex points[2] = {at(1.5f, 9.5f, 0xFFFF0000u), at(4.5f, 9.5f, 0xFFFF0000u)};
    r.AddPrimitive(kPrimPoints, 2, points);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "after a device re-creation" : "first draw");
        if (pass) {
            // The recorder is not filled again, so the second pass depends on the vertices it
            // holds. The new device needs its own scene and viewport.
            ASSERT_EQ(GR_D3D_RecreateDevice(), 1);
            ASSERT_EQ(GR_D3D_BeginScene(), 1);
            GR_D3D_SetViewport(0, 0, W, H);
        }
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
        // Two pixels right and one down, in clip units.
        GR_D3D_DrawRecording(&r, 4.0f / W, -2.0f / H, 0);
        std::vector<uint32_t> px = Read();
        auto p = [&](int x, int y) { return px[static_cast<size_t>(y * W + x)]; };
        // With the offset the quad from 0 to 4 lands on columns 2 to 5 and rows 1 to 4; the three
        // checks after it look just outside.
        for (int y = 1; y < 5; ++y)
            for (int x = 2; x < 6; ++x) ASSERT_EQ(p(x, y), 0xFF0000FFu) << x << "," << y;
        EXPECT_EQ(p(1, 1), 0xFF000000u);
        EXPECT_EQ(p(6, 1), 0xFF000000u);
        EXPECT_EQ(p(2, 0), 0xFF000000u);
        // The strip's y of 6.5 moves to 7.5, the centre of row 7. It spans 2 to 8, and only
        // columns 3 to 6 are checked, clear of its ends.
        for (int x = 3; x < 7; ++x) EXPECT_EQ(p(x, 7), 0xFF00FF00u) << x;
        EXPECT_EQ(p(4, 6), 0xFF000000u);
        EXPECT_EQ(p(4, 8), 0xFF000000u);
        // 1.5 + 2 = 3.5 and 9.5 + 1 = 10.5, the centre of pixel (3, 10).
        EXPECT_EQ(p(3, 10), 0xFFFF0000u);
        EXPECT_EQ(p(6, 10), 0xFFFF0000u);
        EXPECT_EQ(p(4, 10), 0xFF000000u);
        EXPECT_EQ(p(1, 10), 0xFF000000u);
    }
}

INSTANTIATE_TEST_SUITE_P(ClipPaths, GpuPixelsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "VertexFlip" : "ClipControl"; });

}  // namespace
