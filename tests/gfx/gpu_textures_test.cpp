// Textures, their GPU copies and read-back on the recording null device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"

namespace {

NullGpuControl* g_control = nullptr;
std::vector<std::string> g_messages;


std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }
int CaptureMessage(const char* text, const char*) {
    g_messages.push_back(text);
    return 0;
}

class GpuTexturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_control = &control;
        g_messages.clear();
        Console_SetMessageBoxHook(CaptureMessage);
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_InitDevice(64, 32, 0));
        ASSERT_TRUE(GR_D3D_DeviceReady());
    }
    void TearDown() override {
        for (GRTexture* t : made) GR_D3D_FreeTexture(t);
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        Console_SetMessageBoxHook(nullptr);
    }
    GRTexture* Keep(GRTexture* t) {
        if (t) made.push_back(t);
        return t;
    }
    // The handle the null device last saw bound to stage 0.
    std::string LastStage0Binding() {
        for (auto it = control.calls.rbegin(); it != control.calls.rend(); ++it)
            if (it->rfind("SetTexture 0 ", 0) == 0) return *it;
        return "";
    }
    std::string WhiteBinding() {
        return "SetTexture 0 " + std::to_string(GR_D3D_WhiteTexture()->res->texture);
    }

    NullGpuControl control;
    std::vector<GRTexture*> made;
};

TEST_F(GpuTexturesTest, CreatedSizesAndBlocks) {
    struct Case {
        int w, h;
        unsigned flags;
        int wantW, wantH;
        bool block;
    } cases[] = {
        {300, 200, 0, 512, 256, true},
        {16, 16, 0, 16, 16, true},
        {300, 200, kCreateRenderTarget, 300, 200, false},
        {0, 5, 0, 0, 0, false},
        {-3, 4, 0, 0, 0, false},
        {4, -1, kCreateRenderTarget, 0, 0, false},
    };
    for (const Case& c : cases) {
        GRTexture* t = Keep(GR_D3D_CreateTexture(c.w, c.h, 0, c.flags, kGpuFormatRGBA8));
        ASSERT_NE(t, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(t->width, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(t->height, c.wantH) << c.w << "x" << c.h;
        EXPECT_EQ(t->pixels != nullptr, c.block) << c.w << "x" << c.h;
    }
}

TEST_F(GpuTexturesTest, UploadPadsWithTheEdgePixels) {
    // A 3 x 2 image in a 4 x 4 texture: column 3 repeats each row's last pixel, row 2 the
    // last row, and (3, 2) the last pixel.
    const uint32_t image[6] = {1, 2, 3, 4, 5, 6};
    GRTextureInfo info;
    GRTexture* t = Keep(GR_D3D_CreateTextureFromPixels(image, 3, 2, &info));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 2);
    // Height 2 is already a power of two, so only the column is padded here.
    const uint32_t want2[8] = {1, 2, 3, 3, 4, 5, 6, 6};
    EXPECT_EQ(std::memcmp(t->pixels, want2, sizeof want2), 0);

    GRTexture* tall = Keep(GR_D3D_CreateTexture(3, 3, 0, 0, kGpuFormatRGBA8));
    ASSERT_TRUE(GR_D3D_UploadPixels(tall, 3, 2, image));
    const uint32_t want[12] = {1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6};
    EXPECT_EQ(std::memcmp(tall->pixels, want, sizeof want), 0);
}

TEST_F(GpuTexturesTest, ReadPixelsClipsToTheTexture) {
    std::vector<uint32_t> image(16 * 16);
    for (int i = 0; i < 256; ++i) image[static_cast<size_t>(i)] = 0xFF000000u | static_cast<uint32_t>(i + 1);
    GRTexture* t = Keep(GR_D3D_CreateTextureFromPixels(image.data(), 16, 16, nullptr));
    struct Case {
        int x, y, w, h;
        bool null;
    } cases[] = {
        {-10, -10, 20, 20, false}, {10, 12, 10, 10, false}, {0, 0, 16, 16, false}, {-5, 3, 30, 2, false},
        {16, 0, 4, 4, true},       {-4, 0, 4, 4, true},     {0, 0, 0, 5, true},    {3, 20, 2, 2, true},
    };
    for (const Case& c : cases) {
        uint32_t* block = GR_D3D_ReadPixels(t, c.x, c.y, c.w, c.h);
        EXPECT_EQ(block == nullptr, c.null) << c.x << "," << c.y;
        if (!block) continue;
        for (int row = 0; row < c.h; ++row)
            for (int col = 0; col < c.w; ++col) {
                int tx = c.x + col, ty = c.y + row;
                uint32_t want = tx >= 0 && ty >= 0 && tx < 16 && ty < 16 ? image[static_cast<size_t>(ty * 16 + tx)] : 0;
                ASSERT_EQ(block[row * c.w + col], want) << c.x << "," << c.y << " at " << col << "," << row;
            }
        tw_free(block);
    }
}

TEST_F(GpuTexturesTest, UnusableSourcesBindTheWhiteTexture) {
    struct Case {
        const char* what;
        uint32_t w, h;
        size_t dataBytes;
        bool messageBox;
    } cases[] = {
        {"header larger than the data", 4, 4, 16 * 4 - 1, false},
        {"zero-sized header", 0, 0, 0, false},
        {"zero width", 0, 8, 64, false},
        {"wider than any device", 20000, 100, 20000 * 100 * 4, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw(16 + c.dataBytes, 0x7F);
        std::memcpy(raw.data(), "RAW ", 4);
        std::memcpy(raw.data() + 4, &c.w, 4);
        std::memcpy(raw.data() + 8, &c.h, 4);
        uint32_t kind = 0;
        std::memcpy(raw.data() + 12, &kind, 4);
        g_messages.clear();
        GRTexture* t = Keep(GR_D3D_CreateTextureFromImage(raw.data(), static_cast<int>(raw.size()), nullptr, 6, true));
        ASSERT_NE(t, nullptr) << c.what;
        GR_D3D_SetTexture(0, t);
        EXPECT_EQ(t->res, nullptr) << c.what;
        EXPECT_EQ(LastStage0Binding(), WhiteBinding()) << c.what;
        EXPECT_EQ(GR_D3D_GetStageTexture(0), nullptr) << c.what;
        ASSERT_EQ(g_messages.size(), c.messageBox ? 1u : 0u) << c.what;
        if (c.messageBox) {
            EXPECT_EQ(g_messages[0], "Attempting to create a texture of size 20000 x 100 in SetupD3DTexture, this is "
                                     "bigger than the maximum allowable dimension (16384)\n");
        }
    }
}

TEST_F(GpuTexturesTest, RawSourceThatFitsIsUploadedWhole) {
    uint8_t raw[16 + 2 * 2 * 4];
    std::memcpy(raw, "RAW ", 4);
    const uint32_t header[3] = {2, 2, 0};
    std::memcpy(raw + 4, header, 12);
    const uint32_t px[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    std::memcpy(raw + 16, px, sizeof px);
    GRTexture* t = Keep(GR_D3D_CreateTextureFromImage(raw, sizeof raw, nullptr, 6, true));
    ASSERT_NE(t, nullptr);
    uint32_t* back = GR_D3D_ReadPixels(t, 0, 0, 2, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, px, sizeof px), 0);
    tw_free(back);
}

TEST_F(GpuTexturesTest, FreeingTheBoundTargetIsARuntimeErrorAndFreesNothing) {
    GRTexture* surface = GR_D3D_CreateTexture(8, 8, 0, kCreateRenderTarget, kGpuFormatRGBA8);
    ASSERT_TRUE(GR_D3D_PushTargetLevel());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    EXPECT_ANY_THROW(GR_D3D_FreeTexture(surface));
    EXPECT_EQ(GR_D3D_FirstTexture(), surface);
    GR_D3D_PopTargetLevel();
    GR_D3D_FreeTexture(surface);
    EXPECT_NE(GR_D3D_FirstTexture(), surface);
}

TEST_F(GpuTexturesTest, DeviceCreationLogsWhichDriverAndFailureIsReported) {
    GR_D3D_Shutdown();
    struct Case {
        bool software;
        bool fail;
        const char* message;
        const char* log;
    } cases[] = {
        {true, false, nullptr, "DirectX11: Using warp device\n"},
        {false, false, nullptr, "DirectX11: Using hardware device\n"},
        {false, true, "Win32 function failed: HRESULT: 0x80004005\n\nCall:  at line", nullptr},
    };
    CaptureConsole console;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &console;
    for (const Case& c : cases) {
        control = NullGpuControl{};
        control.caps.maxTextureSize = 8192;
        control.caps.software = c.software;
        g_messages.clear();
        console.text.clear();
        GR_D3D_SetDeviceFactory(c.fail ? [](int, int) { return std::unique_ptr<IGpuDevice>(); } : NullDevice);
        EXPECT_TRUE(GR_D3D_InitDevice(32, 32, 0));
        EXPECT_EQ(GR_D3D_DeviceReady(), !c.fail);
        if (c.fail) {
            ASSERT_EQ(g_messages.size(), 1u);
            EXPECT_EQ(g_messages[0].rfind(c.message, 0), 0u) << g_messages[0];
            EXPECT_NE(g_messages[0].find("in file gpu_device.cpp"), std::string::npos) << g_messages[0];
        } else {
            EXPECT_TRUE(g_messages.empty());
            EXPECT_EQ(GR_D3D_GetMaxTextureSize(), 8192);
            EXPECT_EQ(console.text, c.log);
        }
        GR_D3D_Shutdown();
    }
    g_ErrorConsole = saved;
    GR_D3D_SetDeviceFactory(NullDevice);
    control = NullGpuControl{};
    ASSERT_TRUE(GR_D3D_InitDevice(64, 32, 0));
}

}  // namespace
