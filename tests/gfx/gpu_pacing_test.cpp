// Frame pacing on the null device with scripted vertical-blank waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/console.h"
#include "core/console_capture.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_pacing.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

NullGpuControl* g_control = nullptr;
// A clock that only the wait's own sleeps move, so every frame is on time.
uint64_t g_fakeNow = 1000000;
uint64_t FakeClock() { return g_fakeNow; }
void FakeSleep(int64_t micros) { g_fakeNow += static_cast<uint64_t>(micros); }
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }


// Both texts are compared whole, line end included, so a line logged twice or an extra line fails
// the test.
constexpr const char* kNoVsync =
    "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n";
constexpr const char* kLate = "Vsync wait times out of bounds - reverting to sleep based timing\n";

class GpuPacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform_Install(Platform_CreateNull());
        Platform_Get()->Init();
        Platform_Get()->CreateWindow({0, 0, 32, 32}, 0);
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        saved = g_ErrorConsole;
        g_ErrorConsole = &console;
        g_SleepFallback = false;
        g_TimingMethod = 0;
        g_TargetFPS = 60;
        GR_D3D_SetPacingClock(FakeClock, FakeSleep);
        g_RefreshRate = 60.0f;
        ASSERT_TRUE(GR_D3D_InitDevice(32, 32, kInitVsync));
        GR_D3D_UpdateRefreshRate();
    }
    void TearDown() override {
        GR_D3D_SetPacingClock(nullptr, nullptr);
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        g_ErrorConsole = saved;
        g_SleepFallback = false;
        // The swap interval, target and refresh rate are globals that outlive the fixture, so they
        // go back to fixed values for the next test.
        g_SwapInterval = 0;
        g_TargetFPS = 60;
        g_RefreshRate = 60.0f;
        Platform_Install(nullptr);
    }
    int WaitCalls() {
        return static_cast<int>(std::count(control.calls.begin(), control.calls.end(), "WaitForVBlank"));
    }

    NullGpuControl control;
    CaptureConsole console;
    tagIConsole* saved = nullptr;
};

TEST_F(GpuPacingTest, PresentIntervalAndFallBack) {
    struct Case {
        const char* what;
        int vsyncCount;
        // Used one per wait. With an empty script the first wait already fails, which is why the
        // third case makes one call in three presents.
        std::vector<int64_t> waits;  // scripted device answers (-1: cannot wait)
        int presents;
        // Stays 1 after a fall back: the change to sleeping does not alter the interval given to
        // the device.
        int wantInterval;
        // Once fallen back, presents stop asking the device: twelve presents against ten late
        // answers of 20000 make ten calls, not twelve. At 60 Hz a period is about 16667
        // microseconds, so 20000 is late and 1000 is not.
        int wantWaitCalls;
        bool wantFallback;
        const char* wantLog;
    } cases[] = {
        {"no vsync count: no wait, interval 0", 0, {}, 3, 0, 0, false, ""},
        {"device waits within the period", 1, {1000, 1000, 1000}, 3, 1, 3, false, ""},
        {"device cannot wait: falls back once", 1, {}, 3, 1, 1, true, kNoVsync},
        {"ten late waits fall back", 1, std::vector<int64_t>(10, 20000), 12, 1, 10, true, kLate},
        {"nine late waits do not", 1, std::vector<int64_t>(9, 20000), 9, 1, 9, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GR_D3D_Shutdown();
        control = NullGpuControl{};
        control.vblankWaits = c.waits;
        console.text.clear();
        g_SleepFallback = false;
        ASSERT_TRUE(GR_D3D_InitDevice(32, 32, kInitVsync));
        GR_D3D_UpdateRefreshRate();
        // Cleared again because making the device and reading the rate may log, and the text below
        // must match exactly.
        console.text.clear();
        g_SwapInterval = c.vsyncCount;
        for (int i = 0; i < c.presents; ++i) {
            GR_D3D_BeginScene();
            GR_D3D_EndScene();
            GR_D3D_Present();
        }
        EXPECT_EQ(control.lastInterval, c.wantInterval);
        EXPECT_EQ(WaitCalls(), c.wantWaitCalls);
        EXPECT_EQ(g_SleepFallback, c.wantFallback);
        EXPECT_EQ(console.text, c.wantLog);
    }
}

TEST_F(GpuPacingTest, MovingToAnotherDisplayClearsTheFallBack) {
    g_SwapInterval = 1;
    GR_D3D_BeginScene();
    GR_D3D_EndScene();
    // The script is empty, so this first wait fails and sets the fall back.
    GR_D3D_Present();
    ASSERT_TRUE(g_SleepFallback);
    // Same display: stays.
    GR_D3D_Present();
    EXPECT_TRUE(g_SleepFallback);
    NullPlatform_State()->displayIndex = 1;
    // The device still cannot wait, yet the flag must end clear: the move to another display is
    // noticed in this present, with no second failed wait setting it again.
    GR_D3D_Present();
    EXPECT_FALSE(g_SleepFallback);
}

TEST_F(GpuPacingTest, RefreshRateComesFromTheDisplayAndZeroKeepsThePrevious) {
    // A display rate of 60 leaves 59.94 alone, since the display reports whole numbers and 59.94
    // is the finer value; 75 and 144 are too far from 60 and replace it.
    struct Case {
        int displayRate;
        float before, want;
    } cases[] = {{75, 60.0f, 75.0f}, {0, 75.0f, 75.0f}, {60, 59.94f, 59.94f}, {144, 60.0f, 144.0f}};
    for (const Case& c : cases) {
        g_RefreshRate = c.before;
        NullPlatform_State()->refreshRate = c.displayRate;
        GR_D3D_UpdateRefreshRate();
        EXPECT_FLOAT_EQ(g_RefreshRate, c.want) << c.displayRate;
    }
}

}  // namespace
