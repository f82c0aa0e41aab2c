// The GL device on the offscreen driver (EGL, llvmpipe): what it draws is read back and
// compared pixel for pixel, on both clip paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gpu.h"
#include "platform/platform.h"

namespace {

class GlGpuTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 32, 32}, kWindowHidden));
        device = Platform_Get()->CreateGpuDevice(32, 32, GetParam());
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        device.reset();
        Platform_Install(nullptr);
    }

    // A program drawing 2-D positions (clip space) in their vertex colour.
    GpuHandle ColourProgram() {
        GpuProgramBlocks blocks;
        std::string error;
        GpuHandle p = device->CreateProgram(
            "layout(location = 0) in vec2 pos;\nlayout(location = 1) in vec4 col;\nout vec4 v_col;\n"
            "void pw_main() { gl_Position = vec4(pos, 0.5, 1.0); v_col = col; }\n",
            "in vec4 v_col;\nout vec4 o_col;\nvoid main() { o_col = v_col; }\n", blocks, &error);
        EXPECT_NE(p, 0u) << error;
        return p;
    }

    std::unique_ptr<IGpuDevice> device;
};

uint32_t Pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &rgba[(static_cast<size_t>(y) * width + x) * 4], 4);
    return v;
}

TEST_P(GlGpuTest, CapsDescribeTheSoftwareRasteriser) {
    const GpuCaps& caps = device->Caps();
    EXPECT_TRUE(caps.software) << caps.renderer;
    EXPECT_EQ(caps.maxTextureSize, 16384);
    EXPECT_NE(caps.msaaMask & 4u, 0u);
    EXPECT_EQ(caps.clipControl, !GetParam());
}

TEST_P(GlGpuTest, ClearThenReadBackGivesTheColourInMemoryOrder) {
    const float colour[4] = {1.0f, 0.0f, 128.0f / 255.0f, 1.0f};
    device->SetTargets(nullptr, 0);
    device->Clear(true, colour, false, 1.0f, 0);
    std::vector<uint8_t> px(32 * 32 * 4);
    ASSERT_TRUE(device->ReadBackBuffer(0, 0, 32, 32, px.data()));
    EXPECT_EQ(Pixel(px, 32, 0, 0), 0xFF8000FFu);
    EXPECT_EQ(Pixel(px, 32, 31, 31), 0xFF8000FFu);
    EXPECT_EQ(device->TakeError(), 0u);
}

TEST_P(GlGpuTest, UploadedRowsReadBackTopRowFirst) {
    GpuTextureDesc desc;
    desc.width = 2;
    desc.height = 2;
    GpuHandle t = device->CreateTexture(desc);
    ASSERT_NE(t, 0u);
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
    ASSERT_TRUE(device->UploadTexture(t, 0, 0, 0, 2, 2, pixels, 8));
    uint32_t back[4] = {};
    ASSERT_TRUE(device->ReadTexture(t, 0, 0, 2, 2, back));
    EXPECT_EQ(std::memcmp(back, pixels, sizeof pixels), 0);
    uint32_t corner = 0;
    ASSERT_TRUE(device->ReadTexture(t, 1, 1, 1, 1, &corner));
    EXPECT_EQ(corner, 0x80FFFFFFu);
    device->DestroyTexture(t);
}

// The top half of clip space lands in the first rows of memory, and a clockwise triangle
// (in the picture, y down) is a front face, on both clip paths; a multisampled target reads
// back the same pixels through its resolve (geometry on pixel edges, so every sample agrees).
void DrawTopHalf(IGpuDevice* device, GpuHandle program, int samples) {
    GpuTextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.renderTarget = true;
    desc.samples = samples;
    GpuHandle target = device->CreateTexture(desc);
    ASSERT_NE(target, 0u);
    GpuHandle colour[4] = {target, 0, 0, 0};
    device->SetTargets(colour, 0);
    device->SetViewport(0, 0, 8, 8);
    const float black[4] = {0, 0, 0, 1};
    device->Clear(true, black, false, 1, 0);
    struct V {
        float x, y;
        uint32_t c;
    };
    // Top half, clockwise as seen on screen: top-left, top-right, middle-right, and the same
    // for the other half; back faces culled.
    const uint32_t red = 0xFF0000FFu;
    V verts[6] = {{-1, 1, red}, {1, 1, red}, {1, 0, red}, {-1, 1, red}, {1, 0, red}, {-1, 0, red}};
    GpuHandle vb = device->CreateVertexBuffer(sizeof verts, false);
    ASSERT_TRUE(device->UpdateVertexBuffer(vb, verts, sizeof verts));
    GpuVertexLayout layout;
    layout.stride = sizeof(V);
    layout.count = 2;
    layout.attribs[0] = {0, 2, GpuAttribKind::Float, 0};
    layout.attribs[1] = {1, 4, GpuAttribKind::UNorm8, 8};
    GpuBlendDesc blend;
    device->SetBlend(blend);
    GpuRasterDesc raster;
    raster.cull = 2;
    device->SetRaster(raster);
    device->Draw(4, program, layout, vb, 0, 6);
    std::vector<uint8_t> px(8 * 8 * 4);
    ASSERT_TRUE(device->ReadTexture(target, 0, 0, 8, 8, px.data()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel(px, 8, x, y), y < 4 ? red : 0xFF000000u) << x << "," << y;
    EXPECT_EQ(device->TakeError(), 0u);
    device->DestroyVertexBuffer(vb);
    device->DestroyTexture(target);
}

TEST_P(GlGpuTest, ClipSpaceTopIsMemoryRowZeroAndClockwiseIsFront) {
    GpuHandle program = ColourProgram();
    for (int samples : {0, 4}) {
        SCOPED_TRACE(samples);
        DrawTopHalf(device.get(), program, samples);
    }
    device->DestroyProgram(program);
}

// Switching back and forth between targets (with and without a depth owner, two colour
// targets at once) draws each clear into the textures bound at that moment; a destroyed
// target leaves the others as they were, and a target made after it starts clean.
TEST_P(GlGpuTest, EachTargetSetKeepsItsPixelsAcrossSwitchesAndDestroys) {
    GpuTextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.renderTarget = true;
    desc.depth = true;
    GpuHandle a = device->CreateTexture(desc), b = device->CreateTexture(desc);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    auto clear = [&](GpuHandle c0, GpuHandle c1, GpuHandle depth, const float rgba[4]) {
        GpuHandle colour[4] = {c0, c1, 0, 0};
        device->SetTargets(colour, depth);
        device->SetViewport(0, 0, 4, 4);
        device->Clear(true, rgba, depth != 0, 1.0f, 0);
    };
    auto at = [&](GpuHandle t) {
        uint32_t v = 0;
        EXPECT_TRUE(device->ReadTexture(t, 2, 2, 1, 1, &v));
        return v;
    };
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
    struct Step {
        GpuHandle c0, c1, depth;
        const float* rgba;
        uint32_t a, b;  // what a and b then hold (b 0: not cleared yet)
    };
    const Step steps[] = {
        {a, 0, a, red, 0xFF0000FFu, 0u},           {b, 0, b, green, 0xFF0000FFu, 0xFF00FF00u},
        {a, 0, 0, blue, 0xFFFF0000u, 0xFF00FF00u}, {b, 0, b, red, 0xFFFF0000u, 0xFF0000FFu},
        {a, 0, a, green, 0xFF00FF00u, 0xFF0000FFu}, {a, b, 0, grey, 0xFF808080u, 0xFF808080u},
        {b, 0, 0, blue, 0xFF808080u, 0xFFFF0000u},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        clear(s.c0, s.c1, s.depth, s.rgba);
        EXPECT_EQ(at(a), s.a);
        if (s.b) {
            EXPECT_EQ(at(b), s.b);
        }
    }
    device->SetTargets(nullptr, 0);
    device->DestroyTexture(b);
    GpuHandle c = device->CreateTexture(desc);
    ASSERT_NE(c, 0u);
    clear(c, 0, c, red);
    EXPECT_EQ(at(c), 0xFF0000FFu);
    EXPECT_EQ(at(a), 0xFF808080u);
    // Destroying the bound target leaves the back buffer bound.
    device->DestroyTexture(c);
    const float white[4] = {1, 1, 1, 1};
    device->Clear(true, white, false, 1.0f, 0);
    uint32_t back = 0;
    ASSERT_TRUE(device->ReadBackBuffer(0, 0, 1, 1, &back));
    EXPECT_EQ(back, 0xFFFFFFFFu);
    EXPECT_EQ(at(a), 0xFF808080u);
    EXPECT_EQ(device->TakeError(), 0u);
    device->DestroyTexture(a);
}

INSTANTIATE_TEST_SUITE_P(ClipPaths, GlGpuTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "VertexFlip" : "ClipControl"; });

}  // namespace
