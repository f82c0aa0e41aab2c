// Textures, their GPU copies and read-back on the recording null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"

namespace {

// Runs the texture code against a null device that keeps texture contents and records its calls,
// so results can be checked without a real driver. The fixture sets this pointer to its own
// control block before creating the device, because the factory can reach the block only through
// it. Tests create textures, bind, write or prefetch them, then compare the pixels read back, the
// recorded calls or the captured message boxes. Textures handed to Keep are freed in TearDown
// before the device is shut down.
NullGpuControl* g_control = nullptr;
std::vector<std::string> g_messages;


std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }
// Stands in for the message box: the text is kept for the test to inspect, and the caption is
// ignored.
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
    // Takes over the freeing of t, so a test must not free a kept texture itself. Null passes
    // through without being stored, which lets the caller assert on the result.
    GRTexture* Keep(GRTexture* t) {
        if (t) made.push_back(t);
        return t;
    }
    // The handle the null device last saw bound to stage 0.
    std::string LastStage0Binding() {
        // Searches from the newest call backwards and returns an empty string when stage 0 was
        // never bound.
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

// Ordinary textures round each side up to a power of two, 300 x 200 becoming 512 x 256, and own a
// pixel block. Render targets keep their exact size and have no block. If either side is zero or
// negative, a texture still comes back, but it is 0 x 0 and has no block.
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

    // Asking for 3 x 3 gives a 4 x 4 texture, so the 3 x 2 image now has to be padded downwards as
    // well. The comparison covers the first three rows.
    GRTexture* tall = Keep(GR_D3D_CreateTexture(3, 3, 0, 0, kGpuFormatRGBA8));
    ASSERT_TRUE(GR_D3D_UploadPixels(tall, 3, 2, image));
    const uint32_t want[12] = {1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6};
    EXPECT_EQ(std::memcmp(tall->pixels, want, sizeof want), 0);
}

// The returned block has the size that was asked for, with zeros where the rectangle lies outside
// the texture. Null comes back only when nothing overlaps: {-4, 0, 4, 4} covers columns -4 to -1
// and so misses the texture entirely.
TEST_F(GpuTexturesTest, ReadPixelsClipsToTheTexture) {
    std::vector<uint32_t> image(16 * 16);
    // Every source pixel is opaque, so none can be mistaken for the 0 that fills the clipped area.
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
                // For {-10, -10, 20, 20}, texel (0, 0) is expected at column 10, row 10 of the
                // block.
                uint32_t want = tx >= 0 && ty >= 0 && tx < 16 && ty < 16 ? image[static_cast<size_t>(ty * 16 + tx)] : 0;
                ASSERT_EQ(block[row * c.w + col], want) << c.x << "," << c.y << " at " << col << "," << row;
            }
        tw_free(block);
    }
}

// A source that cannot be used still yields a texture object. Binding it gives it no GPU copy,
// puts the white texture on the stage and leaves the stage's texture reported as null. Of these
// cases, only the oversized one raises a message box.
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
        // A 16-byte header precedes the pixels: the four-character tag, then width, height and
        // kind at offsets 4, 8 and 12. The first case declares 4 x 4 pixels, which need 64 bytes,
        // and supplies 63.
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

// Both sides are already powers of two, so no padding is added and the four pixels must come back
// exactly as they were stored after the header.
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
    // Not handed to Keep, because the test frees the surface itself and TearDown would free it a
    // second time.
    GRTexture* surface = GR_D3D_CreateTexture(8, 8, 0, kCreateRenderTarget, kGpuFormatRGBA8);
    ASSERT_TRUE(GR_D3D_PushTargetLevel());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    EXPECT_ANY_THROW(GR_D3D_FreeTexture(surface));
    // The newest texture heads the list, so finding the surface there shows that the failed free
    // did not unlink it.
    EXPECT_EQ(GR_D3D_FirstTexture(), surface);
    // Dropping the target level releases the surface as render target, after which the same free
    // succeeds.
    GR_D3D_PopTargetLevel();
    GR_D3D_FreeTexture(surface);
    EXPECT_NE(GR_D3D_FirstTexture(), surface);
}

TEST_F(GpuTexturesTest, DeviceCreationLogsWhichDriverAndFailureIsReported) {
    // The fixture's device has to go first, since each case creates its own.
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
        // Assigned in place, because g_control points at this object and the factory hands that
        // pointer to the next device.
        control = NullGpuControl{};
        control.caps.maxTextureSize = 8192;
        control.caps.software = c.software;
        g_messages.clear();
        console.text.clear();
        // The failing factory returns an empty pointer. The lambda captures nothing, so it
        // converts to the same function pointer type as NullDevice.
        GR_D3D_SetDeviceFactory(c.fail ? [](int, int) { return std::unique_ptr<IGpuDevice>(); } : NullDevice);
        // Initialisation returns true even when no device could be made, so GR_D3D_DeviceReady is
        // what tells the two outcomes apart.
        EXPECT_TRUE(GR_D3D_InitDevice(32, 32, 0));
        EXPECT_EQ(GR_D3D_DeviceReady(), !c.fail);
        if (c.fail) {
            ASSERT_EQ(g_messages.size(), 1u);
            // Compares the beginning only. The expected text stops at "at line", which keeps the
            // test independent of the line number that follows.
            EXPECT_EQ(g_messages[0].rfind(c.message, 0), 0u) << g_messages[0];
            EXPECT_NE(g_messages[0].find("in file gpu_device.cpp"), std::string::npos) << g_messages[0];
        } else {
            EXPECT_TRUE(g_messages.empty());
            EXPECT_EQ(GR_D3D_GetMaxTextureSize(), 8192);
            EXPECT_EQ(console.text, c.log);
        }
        GR_D3D_Shutdown();
    }
    // The capture console is a local, so the global must stop pointing at it before the test
    // returns.
    g_ErrorConsole = saved;
    GR_D3D_SetDeviceFactory(NullDevice);
    control = NullGpuControl{};
    // Gives TearDown a live device again, like the one SetUp left.
    ASSERT_TRUE(GR_D3D_InitDevice(64, 32, 0));
}


// A 16 x 16 texture whose pixels are their index + 1, opaque.
std::vector<uint32_t> Numbered() {
    std::vector<uint32_t> image(16 * 16);
    for (int i = 0; i < 256; ++i) image[static_cast<size_t>(i)] = 0xFF000000u | static_cast<uint32_t>(i + 1);
    return image;
}

struct Rect {
    int x, y, w, h;
};
// Partly outside on each side, inside, whole, and wholly outside.
constexpr Rect kRects[] = {{-3, -2, 6, 5}, {12, 13, 8, 8}, {4, 5, 3, 2}, {0, 0, 16, 16}, {-5, 3, 30, 2},
                           {16, 0, 4, 4},  {0, -4, 4, 4},  {2, 2, 0, 3}};

// The right and bottom edges are exclusive: {4, 5, 3, 2} covers columns 4 to 6 and rows 5 to 6,
// and a rectangle of zero width contains nothing.
bool Inside(const Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

TEST_F(GpuTexturesTest, WritePixelsReachesOnlyTheGpuCopyInsideTheTexture) {
    const std::vector<uint32_t> image = Numbered();
    for (const Rect& r : kRects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        GRTexture* t = Keep(GR_D3D_CreateTextureFromPixels(image.data(), 16, 16, nullptr));
        // At least one element is allocated, so the zero-width rectangle still has a real address
        // to pass.
        std::vector<uint32_t> block(static_cast<size_t>(std::max(r.w * r.h, 1)));
        // The 0xAA top byte sets written pixels apart from the 0xFF ones of the image.
        for (size_t i = 0; i < block.size(); ++i) block[i] = 0xAA000000u | static_cast<uint32_t>(i);
        GR_D3D_WritePixels(block.data(), t, r.x, r.y, r.w, r.h);
        uint32_t* back = GR_D3D_ReadPixels(t, 0, 0, 16, 16);
        ASSERT_NE(back, nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // The block is laid out for the whole rectangle, clipped part included. For {-3,
                // -2, 6, 5}, texel (0, 0) takes element 2 * 6 + 3 = 15.
                uint32_t want = Inside(r, x, y) ? block[static_cast<size_t>((y - r.y) * r.w + (x - r.x))]
                                                : image[static_cast<size_t>(y * 16 + x)];
                ASSERT_EQ(back[y * 16 + x], want) << "at " << x << "," << y;
            }
        tw_free(back);
        EXPECT_EQ(std::memcmp(t->pixels, image.data(), image.size() * 4), 0) << "the pixel block is not written";
    }
}

TEST_F(GpuTexturesTest, UpdateFromCopySendsTheClippedRectangleOfThePixelBlock) {
    const std::vector<uint32_t> image = Numbered();
    for (const Rect& r : kRects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        GRTexture* t = Keep(GR_D3D_CreateTextureFromPixels(image.data(), 16, 16, nullptr));
        // The GPU copy has to exist before the block is altered. It then holds the old pixels, so
        // the read-back shows exactly which texels the update sent.
        ASSERT_EQ(GR_D3D_PrefetchTexture(t), 1);
        // The glyph cache writes into the block, then sends the part it changed.
        for (int i = 0; i < 256; ++i) t->pixels[i] = 0xCC000000u | static_cast<uint32_t>(i);
        // A rectangle that misses the texture or has no area counts as success too, and simply
        // changes nothing.
        EXPECT_TRUE(GR_D3D_UpdateTextureFromCopy(t, r.x, r.y, r.w, r.h));
        uint32_t* back = GR_D3D_ReadPixels(t, 0, 0, 16, 16);
        ASSERT_NE(back, nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                size_t i = static_cast<size_t>(y * 16 + x);
                ASSERT_EQ(back[i], Inside(r, x, y) ? t->pixels[i] : image[i]) << "at " << x << "," << y;
            }
        tw_free(back);
    }
    // Nothing to send to: no pixel block is a failure, no GPU copy is not.
    GRTexture* target = Keep(GR_D3D_CreateTexture(8, 8, 0, kCreateRenderTarget, kGpuFormatRGBA8));
    EXPECT_FALSE(GR_D3D_UpdateTextureFromCopy(target, 0, 0, 4, 4));
    // This texture is never prefetched or bound, so it has a pixel block but no GPU copy. The
    // update succeeds without creating the copy or calling the device.
    GRTexture* cold = Keep(GR_D3D_CreateTextureFromPixels(image.data(), 16, 16, nullptr));
    control.calls.clear();
    EXPECT_TRUE(GR_D3D_UpdateTextureFromCopy(cold, 0, 0, 4, 4));
    EXPECT_EQ(cold->res, nullptr);
    EXPECT_TRUE(control.calls.empty());
}

TEST_F(GpuTexturesTest, ReadBackBufferReadsTheScreenTarget) {
    const std::vector<uint32_t> image = Numbered();
    GRTexture* screen = GR_D3D_ScreenTarget();
    ASSERT_NE(screen->res, nullptr);
    ASSERT_TRUE(GR_D3D_Device()->UploadTexture(screen->res->texture, 0, 0, 0, 16, 16, image.data(), 16 * 4));
    // What was batched before the read is drawn first.
    std::memset(GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, 3), 0, 3 * 16);
    const int drawsBefore = control.draws;
    const int w = 5, h = 4;
    // The read starts at x = -2, y = 3, so the first two columns lie outside and are 0. Column 2
    // of the first row is image element 48, which is 0xFF000031.
    uint32_t* block = GR_D3D_ReadBackBuffer(0, 0, -2, 3, &w, &h);
    EXPECT_EQ(control.draws, drawsBefore + 1);
    ASSERT_NE(block, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(block[y * w + x], x < 2 ? 0u : image[static_cast<size_t>((y + 3) * 16 + x - 2)]) << x << "," << y;
    tw_free(block);
    // The screen target is 64 wide, so a read starting at x = 64 overlaps nothing and returns
    // null.
    EXPECT_EQ(GR_D3D_ReadBackBuffer(0, 0, 64, 0, &w, &h), nullptr);
}

int g_currentMip = 2, g_appliedMip = 2;
// The mip readers are installed as plain functions, so each case hands its modes over through the
// two globals.
int CurrentMip(int) { return g_currentMip; }
int AppliedMip(int) { return g_appliedMip; }

// Prefetching follows the current mode and binding the applied one. Mode 0 gives one level and
// mode 1 the full chain, whatever the creation flag says; mode 2 follows the flag, and is also
// what counts when no readers are installed. The full chain of an 8 x 8 texture has 4 levels: 8,
// 4, 2 and 1.
TEST_F(GpuTexturesTest, MipModeOfPrefetchAndBindingComesFromSamplerState9) {
    struct Case {
        const char* what;
        bool source;          // the state cache installed its readers
        int current, applied;
        bool mipmapsAllowed;
        int wantPrefetchLevels, wantBoundLevels;
    } cases[] = {
        {"no readers: mode 2, mips allowed", false, 0, 0, true, 4, 4},
        {"no readers: mode 2, mips not allowed", false, 0, 0, false, 1, 1},
        {"mode 1 then 0", true, 1, 0, false, 4, 1},
        {"mode 0 then 1", true, 0, 1, true, 1, 4},
        {"mode 2 then -1 keeps the copy", true, 2, -1, true, 4, 4},
    };
    std::vector<uint32_t> image(8 * 8, 0xFF336699u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GR_D3D_SetMipModeSource(c.source ? CurrentMip : nullptr, c.source ? AppliedMip : nullptr);
        g_currentMip = c.current;
        g_appliedMip = c.applied;
        GRTexture* t = Keep(GR_D3D_CreateTexture(8, 8, 0, c.mipmapsAllowed ? unsigned{kCreateMipmaps} : 0u, kGpuFormatRGBA8));
        GR_D3D_UploadPixels(t, 8, 8, image.data());
        ASSERT_EQ(GR_D3D_PrefetchTexture(t), 1);
        EXPECT_EQ(t->res->levels, c.wantPrefetchLevels);
        ASSERT_EQ(GR_D3D_SetTexture(3, t), 1);
        ASSERT_NE(t->res, nullptr);
        // When the applied mode calls for another level count, binding replaces the prefetched
        // copy: "mode 1 then 0" goes from 4 levels to 1. With -1 the copy stays as it is.
        EXPECT_EQ(t->res->levels, c.wantBoundLevels);
        GR_D3D_SetTexture(3, nullptr);
    }
    // The readers are global, so they are removed to bring back the default mode for later tests.
    GR_D3D_SetMipModeSource(nullptr, nullptr);
    EXPECT_EQ(GR_D3D_PrefetchTexture(nullptr), 0);
}

TEST_F(GpuTexturesTest, DeviceRemovedAddsItsReasonAndSilencesLaterFailures) {
    CaptureConsole console;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &console;
    struct Case {
        uint32_t reason;
        bool messageBox;
    } cases[] = {{kGpuDeviceHung, true}, {kGpuDeviceReset, true}, {kGpuDeviceRemoved, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The null device reports this value when asked why it was lost, and it supplies the last
        // line of the message.
        control.removedReason = c.reason;
        g_messages.clear();
        console.text.clear();
        // Returns 1 for the failure that marks the device lost. The directory is stripped from the
        // path, so only gpu_device.cpp appears in the text.
        EXPECT_EQ(GR_D3D_CheckHResult(kGpuDeviceRemoved, "g_SwapChain->Present", "dir/gpu_device.cpp", 7), 1);
        char want[256];
        std::snprintf(want, sizeof want,
                      "Win32 function failed: HRESULT: 0x887a0005\n\nCall: g_SwapChain->Present at line 7 in file "
                      "gpu_device.cpp\nDevice lost - reason: 0x%x\n",
                      c.reason);
        // The console text ends in one more newline than the message box text. It is written for
        // every reason, also for the one that shows no box.
        EXPECT_EQ(console.text, std::string(want) + "\n");
        ASSERT_EQ(g_messages.size(), c.messageBox ? 1u : 0u);
        if (c.messageBox) {
            EXPECT_EQ(g_messages[0], want);
        }
        EXPECT_TRUE(GR_D3D_Device()->IsLost());
        // Later failures of the lost device say nothing; the next present rebuilds it.
        EXPECT_EQ(GR_D3D_CheckHResult(0x502, "GR_D3D_Device->CreateTexture2D", "f.cpp", 1), 0);
        EXPECT_EQ(g_messages.size(), c.messageBox ? 1u : 0u);
        // The present also prepares the next case, which needs a working device in order to lose
        // it again.
        ASSERT_TRUE(GR_D3D_Present());
        EXPECT_FALSE(GR_D3D_Device()->IsLost());
    }
    g_ErrorConsole = saved;
}

}  // namespace
