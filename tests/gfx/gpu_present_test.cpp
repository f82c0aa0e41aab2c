// The frame's way to the window on the offscreen GL driver: what is in the screen target is
// what the back buffer holds after the present, pixel for pixel, on both clip paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"

namespace {

// Brings up a hidden 24 x 16 window and a device of the same size, then follows one picture
// through a whole frame. The picture is uploaded into the screen target, read back from there,
// presented, and read again from the back buffer. Checking both ends tells a bad upload from a bad
// present. The test parameter is true to force the path without clip control, and SetUp confirms
// through the device's caps which path is in use.
class GpuPresentTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 24, 16}, kWindowHidden));
        // Must come before GR_D3D_InitDevice, because the caps checked below belong to the
        // finished device.
        GR_D3D_SetForceNoClipControl(GetParam());
        ASSERT_TRUE(GR_D3D_InitDevice(24, 16, 0));
        ASSERT_TRUE(GR_D3D_DeviceReady());
        ASSERT_EQ(GR_D3D_Device()->Caps().clipControl, !GetParam());
    }
    void TearDown() override {
        GR_D3D_Shutdown();
        GR_D3D_SetForceNoClipControl(false);
        Platform_Install(nullptr);
    }
};

TEST_P(GpuPresentTest, BackBufferHoldsTheScreenTargetAfterPresent) {
    constexpr int W = 24, H = 16;
    std::vector<uint32_t> picture(W * H);
    // The low byte is x * 10 (at most 230) and the next is y * 15 (at most 225), so neither spills
    // over and no two pixels match: (1, 2) is 0xFF401E0A. A flipped or shifted picture therefore
    // fails.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            picture[static_cast<size_t>(y * W + x)] = 0xFF000000u | static_cast<uint32_t>(x * 10) |
                                                      static_cast<uint32_t>(y * 15) << 8 | 0x400000u;
    ASSERT_EQ(GR_D3D_BeginScene(), 1);
    GRTexture* screen = GR_D3D_ScreenTarget();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->res, nullptr);
    ASSERT_TRUE(GR_D3D_Device()->UploadTexture(screen->res->texture, 0, 0, 0, W, H, picture.data(), W * 4));
    uint32_t* read = GR_D3D_ReadPixels(screen, 0, 0, W, H);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(read, picture.data(), picture.size() * 4), 0);
    tw_free(read);

    GR_D3D_EndScene();
    ASSERT_TRUE(GR_D3D_Present());
    std::vector<uint32_t> back(W * H);
    ASSERT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, W, H, back.data()));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(back[static_cast<size_t>(y * W + x)], picture[static_cast<size_t>(y * W + x)]) << x << "," << y;
    EXPECT_EQ(GR_D3D_Device()->TakeError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ClipPaths, GpuPresentTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "VertexFlip" : "ClipControl"; });

}  // namespace
