// Page-entry quads drawn on the offscreen GL driver and read back exactly. Every edge lies
// on a pixel edge and sampling is nearest, so each pixel shows exactly one texel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"
#include "support/texture_chunk_writer.h"

namespace {

constexpr int W = 32, H = 32;

// A texel whose colour says where it is.
uint32_t Texel(int x, int y) { return 0xFF000000u | uint32_t(x * 40 + 10) | (uint32_t(y * 40 + 10) << 8); }

class TexturePagesPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, W, H}, kWindowHidden));
        ASSERT_TRUE(GR_D3D_InitDevice(W, H, 0));
        GR_D3D_InitStateStore();
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_SetRenderState(8, 0);
        GR_D3D_SetRenderState(21, 0);
        GR_D3D_SetRenderState(12, 0);
        GR_D3D_SetSamplerState(0, 0, 0);
        GR_D3D_SetSamplerState(0, 1, 0);
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_SetViewport(0, 0, W, H);
        // Room pixels to clip space, top row first.
        const float ortho[16] = {2.0f / W, 0, 0, 0, 0, -2.0f / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        GR_D3D_SetMatrix(kMatrixProjection, ortho);
        std::vector<uint32_t> texels;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) texels.push_back(Texel(x, y));
        page = pwtest::RawPageImage(4, 4, texels);
        id = Texture_CreateFromChunkData(page.data(), static_cast<int>(page.size()), 0, 0);
        ASSERT_GE(id, 0);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour);
    }
    void TearDown() override
    {
        GR_D3D_EndScene();
        // The matrices outlive the device: later tests draw in clip space.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        GR_D3D_SetMatrix(kMatrixProjection, identity);
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_D3D_InitStateStore();
        Platform_Install(nullptr);
    }
    std::vector<uint32_t> Read()
    {
        GR_D3D_FlushVertices();
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out(block, block + W * H);
        tw_free(block);
        return out;
    }

    pwtest::Bytes page;
    int id = -1;
};

TEST_F(TexturePagesPixelsTest, ARotatedEntryShowsItsTexelsTurned)
{
    // The top 4 x 2 texels, drawn twice their size and turned a quarter counter-clockwise about
    // (8, 12): (px, py) lands on (8 + py, 12 - px), so the quad covers x 8..12, y 4..12.
    TPageEntry tpe = {0, 0, 4, 2, 0, 0, 4, 2, 4, 2, static_cast<int16_t>(id)};
    ASSERT_TRUE(TPE_Draw(&tpe, 0, 0, 8, 12, 2, 2, float(M_PI / 2), 0xFFFFFF, 1));
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t want = 0xFF000000u;
            if (x >= 8 && x < 12 && y >= 4 && y < 12) want = Texel((11 - y) / 2, (x - 8) / 2);
            ASSERT_EQ(px[size_t(y) * W + x], want) << x << "," << y;
        }
}

TEST_F(TexturePagesPixelsTest, ATiledEntryRepeatsOverTheView)
{
    // A 2 x 2 image (texels 1..2, 1..2) with a one-pixel trim on a 3 x 3 original, every 3 pixels.
    TPageEntry tpe = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, static_cast<int16_t>(id)};
    ASSERT_TRUE(TPE_DrawTiled(&tpe, 0, 0, 4, 5, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Tiles start at x = 4 + 3i, y = 5 + 3j (and continue left and up); the image sits
            // one pixel in.
            const int cx = ((x - 4) % 3 + 3) % 3, cy = ((y - 5) % 3 + 3) % 3;
            const uint32_t want = cx >= 1 && cy >= 1 ? Texel(cx, cy) : 0xFF000000u;
            ASSERT_EQ(px[size_t(y) * W + x], want) << x << "," << y;
        }
}

}  // namespace
