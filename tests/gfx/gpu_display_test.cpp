// The display-mode switch, the pending window size and a refused full screen, on the null
// platform and the null device.
#include <gtest/gtest.h>

#include <string>

#include "core/console.h"
#include "core/console_capture.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_display.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

// Kept at file level because the device factory is a plain function that is passed only a width
// and a height. SetUp aims it at the fixture's own control before any device is made.
NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }
int g_screenWidth = 0, g_screenHeight = 0;
void ScreenSize(int w, int h) {
    g_screenWidth = w;
    g_screenHeight = h;
}

// Frame of the null platform's framed windows: 4 pixels each side, 23 of caption.
constexpr int kFrame = 4, kCaption = 23;

class GpuDisplayTest : public ::testing::Test {
protected:
    // No device is made here: each test calls GR_D3D_InitDevice itself, after it has set any
    // refusal of full screen that it needs.
    void SetUp() override {
        Platform_Install(Platform_CreateNull(1920, 1080));
        Platform_Get()->Init();
        Platform_Get()->CreateWindow({100, 100, 320, 240}, 0);
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        GR_D3D_SetScreenSizeHook(ScreenSize);
        saved = g_ErrorConsole;
        g_ErrorConsole = &console;
        g_screenWidth = g_screenHeight = 0;
    }
    void TearDown() override {
        // The device goes first, while its control, the console and the platform are still there.
        // The console pointer must go back as well, because the capture console dies with the
        // fixture.
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        GR_D3D_SetScreenSizeHook(nullptr);
        g_ErrorConsole = saved;
        g_SleepFallback = false;
        Platform_Install(nullptr);
    }
    bool Logged(const char* line) const { return console.text.find(line) != std::string::npos; }

    NullGpuControl control;
    CaptureConsole console;
    tagIConsole* saved = nullptr;
};

TEST_F(GpuDisplayTest, SwitchAppliesTheRequestedModeAndSize) {
    struct Case {
        const char* what;
        bool startFull;       // device made in full screen
        bool refuse;          // the display refuses full screen
        int request;          // -1 leave the mode, 0 windowed, 1 full screen
        int pendingW, pendingH;
        int wantBackW, wantBackH;
        bool wantPlatformFull, wantActive;
        // Goes with the windowed size below: in the table the remembered size takes a new value
        // only in the cases that place the window, and is 640 x 480 in the others.
        bool wantPlaced;      // the window was centred on the display
        int wantWindowedW, wantWindowedH;
        const char* wantLine;  // a line the switch logs ("" none but the resize)
    } cases[] = {
        {"windowed, new size", false, false, -1, 400, 300, 400, 300, false, false, true, 400, 300, "Resizing window..."},
        {"windowed, same size", false, false, -1, -1, -1, 320, 240, false, false, false, 640, 480, ""},
        // Same window size: the window is not placed again.
        {"into full screen", false, false, 1, -1, -1, 1920, 1080, true, true, false, 640, 480, ""},
        {"full screen refused", false, true, 1, -1, -1, 1920, 1080, false, false, false, 640, 480, kOccludedText},
        {"back from full screen", true, false, 0, -1, -1, 320, 240, false, false, true, 320, 240, "Resizing window..."},
        {"back from full screen, new size", true, false, 0, 500, 400, 500, 400, false, false, true, 500, 400,
         "Resizing window..."},
        {"full screen keeps the asked size for later", true, false, -1, 500, 400, 1920, 1080, true, true, true, 500,
         400, "Resizing fullscreen window..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, because mode and windowed size outlive a switch. The first
        // case leaves a windowed size of 400 x 300 and the second expects 640 x 480 again.
        GR_D3D_Shutdown();
        NullPlatformState* p = NullPlatform_State();
        p->client = {100, 100, 320, 240};
        p->fullscreen = false;
        p->refuseFullscreen = c.refuse;
        p->placements = 0;
        // Assigned in place, so g_control still points at the same object.
        control = NullGpuControl{};
        ASSERT_TRUE(GR_D3D_InitDevice(320, 240, c.startFull ? unsigned{kInitFullscreen} : 0u));
        ASSERT_EQ(GR_D3D_GetFullscreenActive(), c.startFull);
        if (c.request >= 0) GR_D3D_SetFullscreen(c.request == 1);
        if (c.pendingW > 0) GR_D3D_SetPendingWindowSize(c.pendingW, c.pendingH);
        // Set on purpose, so that the check after the switch proves that switching clears it.
        g_SleepFallback = true;
        console.text.clear();
        g_screenWidth = g_screenHeight = 0;

        ASSERT_TRUE(GR_D3D_ApplyDisplayMode());

        EXPECT_FALSE(g_SleepFallback);
        EXPECT_EQ(GR_D3D_GetBackBufferWidth(), c.wantBackW);
        EXPECT_EQ(GR_D3D_GetBackBufferHeight(), c.wantBackH);
        int w, h;
        GR_D3D_Device()->BackBufferSize(&w, &h);
        EXPECT_EQ(w, c.wantBackW);
        EXPECT_EQ(h, c.wantBackH);
        EXPECT_EQ(GR_D3D_ScreenTarget()->width, c.wantBackW);
        EXPECT_EQ(GR_D3D_ScreenTarget()->height, c.wantBackH);
        EXPECT_EQ(g_screenWidth, c.wantBackW);
        EXPECT_EQ(g_screenHeight, c.wantBackH);
        EXPECT_EQ(p->fullscreen, c.wantPlatformFull);
        EXPECT_EQ(GR_D3D_GetFullscreenActive(), c.wantActive);
        EXPECT_EQ(p->placements, c.wantPlaced ? 1 : 0);
        // For 400 x 300 the corner is x = (1920 - 400) / 2 + 4 = 764 and y = (1080 - 300) / 2 + 4
        // + 23 = 417. In full screen the back buffer has the display's size, not the window's, so
        // this sum does not apply.
        if (c.wantPlaced && !c.wantPlatformFull) {
            // The client rectangle's centred corner is where the frame starts.
            EXPECT_EQ(p->client.x, (1920 - c.wantBackW) / 2 + kFrame);
            EXPECT_EQ(p->client.y, (1080 - c.wantBackH) / 2 + kFrame + kCaption);
            EXPECT_EQ(p->client.width, c.wantBackW);
            EXPECT_EQ(p->client.height, c.wantBackH);
        }
        GR_D3D_GetWindowedSize(&w, &h);
        EXPECT_EQ(w, c.wantWindowedW);
        EXPECT_EQ(h, c.wantWindowedH);
        GR_D3D_GetPendingWindowSize(&w, &h);
        // A switch uses up the pending size, in full screen too; -1 means none.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(Logged("Resizing swap chain...\n"));
        EXPECT_TRUE(Logged(c.wantLine));
        const std::string line = c.wantLine;
        // Checks both ways: the line must appear in the cases that name it and be missing from the
        // others. Neither text contains the other, so the substring search cannot mix them up.
        EXPECT_EQ(Logged("Resizing window..."), line == "Resizing window...");
        EXPECT_EQ(Logged("Resizing fullscreen window..."), line == "Resizing fullscreen window...");
    }
}

// A refusal does not fail device creation. The request stays on while the active flag stays off,
// and the back buffer already has the display's width.
TEST_F(GpuDisplayTest, FullScreenRefusedAtStartIsLoggedAndTriedAgainAtTheNextSwitch) {
    NullPlatform_State()->refuseFullscreen = true;
    ASSERT_TRUE(GR_D3D_InitDevice(320, 240, kInitFullscreen));
    EXPECT_TRUE(Logged(kOccludedText));
    EXPECT_TRUE(GR_D3D_GetFullscreenRequested());
    EXPECT_FALSE(GR_D3D_GetFullscreenActive());
    EXPECT_EQ(GR_D3D_GetBackBufferWidth(), 1920);

    NullPlatform_State()->refuseFullscreen = false;
    console.text.clear();
    // No new request is made here: the one kept from InitDevice is enough for the switch to try
    // again.
    GR_D3D_ApplyDisplayMode();
    EXPECT_FALSE(Logged(kOccludedText));
    EXPECT_TRUE(GR_D3D_GetFullscreenActive());
    EXPECT_TRUE(NullPlatform_State()->fullscreen);
}

TEST_F(GpuDisplayTest, PendingSizeResizesTheWindowWhereItIsAndStaysPending) {
    ASSERT_TRUE(GR_D3D_InitDevice(320, 240, 0));
    NullPlatformState* p = NullPlatform_State();
    GR_D3D_ApplyPendingWindowSize();
    EXPECT_EQ(p->placements, 0) << "nothing pending";

    GR_D3D_SetPendingWindowSize(500, 400);
    GR_D3D_ApplyPendingWindowSize();
    EXPECT_EQ(p->placements, 1);
    // The corner stays at 100, 100, where the mode switch would centre the window.
    EXPECT_EQ(p->client.x, 100);
    EXPECT_EQ(p->client.y, 100);
    EXPECT_EQ(p->client.width, 500);
    EXPECT_EQ(p->client.height, 400);
    EXPECT_EQ(g_screenWidth, 500);
    EXPECT_EQ(g_screenHeight, 400);
    int w, h;
    GR_D3D_GetPendingWindowSize(&w, &h);
    EXPECT_EQ(w, 500);
    // The back buffer waits for the switch.
    EXPECT_EQ(GR_D3D_GetBackBufferWidth(), 320);

    // Only the request is set, with no switch applied, and that already stops the pending size of
    // 500 x 400 from placing the window.
    GR_D3D_SetFullscreen(true);
    GR_D3D_ApplyPendingWindowSize();
    EXPECT_EQ(p->placements, 1) << "full screen places nothing";
}

}  // namespace
