// The "display_*" rows of the graphics family on the null device (its targets support 2, 4 and
// 8 samples) and the null platform (a 1920 x 1080 display): the display reset's antialiasing
// level and vertical sync, the timing method as scripts number it, the sleep margin read back
// unsigned, the desktop mouse moved only while the window is active, and the constant rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "gfx/display_builtins.h"
#include "gfx/game_window.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_display.h"
#include "gfx/graphics_builtins.h"
#include "graphics_core_fixture.h"
#include "platform/platform.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "world/run_state.h"

namespace {

using script_test::Real;

// Registers the display rows under their script names, so tests call them as a script would, and
// puts back the process-wide settings those calls change.
class DisplayRowsTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        // The values stand in the field order of Saved: timing, countdown, margin, vsync, refresh.
        // A new field needs its value at the same place here and a line in TearDown.
        saved = {g_TimingMethod, g_DisplayCountdown, Timer_GetSleepMargin(), GR_D3D_GetVsync(), g_RefreshRate};
        savedHooks = g_WindowShellHooks;
        Graphics_ClearProvidedBuiltins();
        ASSERT_TRUE(Display_ProvideBuiltins());
        Code_Function_Free();
        Graphics_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        g_TimingMethod = saved.timing;
        g_DisplayCountdown = saved.countdown;
        Timer_SetSleepMargin(saved.margin);
        GR_D3D_SetVsync(saved.vsync);
        g_RefreshRate = saved.refresh;
        GR_D3D_ResetDisplay();
        g_WindowShellHooks = savedHooks;
        NullCoreTest::TearDown();
    }
    // Runs a registered function by name and returns the raw number in its result, copied out
    // before the result is freed. A failed call is an EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    double Call(const char* name, std::vector<double> args = {})
    {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        RValue result = script_test::Undefined();
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(values.size()), values.data())) << name;
        const double v = result.val;
        RValue_Free(&result);
        return v;
    }
    struct Saved {
        int timing, countdown, margin;
        bool vsync;
        float refresh;
    } saved{};
    WindowShellHooks savedHooks;
};

TEST_F(DisplayRowsTest, ResetKeepsALevelOnlyWhenItSharesABitWithTheSupportedCounts)
{
    // The supported counts 2, 4 and 8 give the bits 14. 1 and 16 share none of them and become 0;
    // 3 shares the 2 and stays 3, not cut down to 2; 0x104 comes back as 4, without its 0x100 bit.
    struct Case {
        double aa;
        bool vsync;
        int level;
    } cases[] = {{1, true, 0}, {3, true, 3}, {8, false, 8}, {16, true, 0}, {0x104, false, 4}, {0, true, 0}};
    for (const Case& c : cases) {
        // Zeroed for each row, so the 1 read below comes from this row's reset.
        g_DisplayCountdown = 0;
        Call("display_reset", {c.aa, c.vsync ? 1.0 : 0.0});
        EXPECT_EQ(GR_D3D_GetAntialias(), c.level) << c.aa;
        EXPECT_EQ(GR_D3D_GetVsync(), c.vsync) << c.aa;
        EXPECT_EQ(g_DisplayCountdown, 1) << c.aa;
    }
    // With the count it is registered with (1), only the level changes.
    Call("display_reset", {2});
    EXPECT_EQ(GR_D3D_GetAntialias(), 2);
    // The loop's last row left the sync on; the call with one argument must not turn it off.
    EXPECT_TRUE(GR_D3D_GetVsync());
}

TEST_F(DisplayRowsTest, TimingMethodSleepMarginAndConstants)
{
    g_TimingMethod = 0;
    EXPECT_EQ(Call("display_get_timing_method"), 1);
    // Scripts number the two methods the other way round from the clock: setting 0 gives clock 1.
    // 2 and -1 expect the same pair as the row before them, so the order of the rows matters.
    struct Step {
        double set;
        int clock;   // the frame clock's method afterwards
        double get;  // what scripts read
    } steps[] = {{0, 1, 0}, {2, 1, 0}, {1, 0, 1}, {-1, 0, 1}, {0, 1, 0}};
    for (const Step& s : steps) {
        Call("display_set_timing_method", {s.set});
        EXPECT_EQ(g_TimingMethod, s.clock) << s.set;
        EXPECT_EQ(Call("display_get_timing_method"), s.get) << s.set;
    }
    Call("display_set_sleep_margin", {7});
    EXPECT_EQ(Timer_GetSleepMargin(), 7);
    EXPECT_EQ(Call("display_get_sleep_margin"), 7);
    Call("display_set_sleep_margin", {-1});
    // -1 read as an unsigned 32-bit number is 2^32 - 1.
    EXPECT_EQ(Call("display_get_sleep_margin"), 4294967295.0);
    EXPECT_EQ(Call("display_get_width"), 1920);
    EXPECT_EQ(Call("display_get_height"), 1080);
    for (const char* zero : {"display_get_orientation", "display_set_windows_alternate_sync", "display_set_ui_visibility"})
        EXPECT_EQ(Call(zero, {1}), 0) << zero;
    g_RefreshRate = 75.0f;
    EXPECT_EQ(Call("display_get_frequency"), 75);
}

TEST_F(DisplayRowsTest, TheDesktopMouseMovesOnlyWhileTheWindowIsActive)
{
    static bool active = false;
    g_WindowShellHooks.isActive = [] { return active; };
    NullPlatform_State()->mouseX = 5;
    NullPlatform_State()->mouseY = 6;
    Call("display_mouse_set", {300, 200});
    EXPECT_EQ(Call("display_mouse_get_x"), 5);
    EXPECT_EQ(Call("display_mouse_get_y"), 6);
    active = true;
    Call("display_mouse_set", {300, 200});
    EXPECT_EQ(Call("display_mouse_get_x"), 300);
    EXPECT_EQ(Call("display_mouse_get_y"), 200);
    // The static outlives the test, so a repeated run in the same process must find it false
    // again.
    active = false;
}

}  // namespace
