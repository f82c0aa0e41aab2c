// The game window as the graphics core keeps it, on the null platform: caption and window
// modes, size requests and the display-reset countdown, position, centring, limits, full
// screen, the displays' visible parts, and moving the mouse only while the window is active.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console_capture.h"
#include "gfx/game_window.h"
#include "gfx/graphics_builtins.h"
#include "gfx/window_builtins.h"
#include "gfx/window_mouse.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "support/builtin_call.h"
#include "gfx/gpu_display.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

// Gives each test a fresh null platform with a 640 x 480 client area at 100,50 on a 1920 x 1080
// display; many of the numbers expected below are worked out from these.
class GameWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform_Install(Platform_CreateNull(1920, 1080));
        Platform_Get()->Init();
        ASSERT_TRUE(Platform_Get()->CreateWindow({100, 50, 640, 480}, 0));
        GR_D3D_ResetDisplay();
        Window_ResetWindowState();
        g_DisplayCountdown = 0;
    }
    void TearDown() override {
        // The hooks set by a test are dropped first, so nothing in the rest of the teardown can
        // call its lambdas; the platform goes last.
        g_WindowShellHooks = WindowShellHooks{};
        Window_ResetWindowState();
        GR_D3D_ResetDisplay();
        g_DisplayCountdown = 0;
        Platform_Install(nullptr);
    }
    NullPlatformState& platform() { return *NullPlatform_State(); }
};

TEST_F(GameWindowTest, CaptionFollowsTheWindowModeUnlessForced) {
    // Static so that a lambda without captures can reach it; cleared because it keeps its entries
    // between runs in one process.
    static std::vector<std::string> told;
    told.clear();
    g_WindowShellHooks.captionChanged = [](const char* utf8) { told.emplace_back(utf8); };
    // Modes 2 and 3 take a caption, 1 and 4 refuse it unless forced. A refused row expects the
    // text of the row before: "One" in mode 1 leaves "Two". A null text becomes an empty caption,
    // and the hook is still told.
    struct Case {
        int mode;
        const char* text;
        bool force;
        const char* kept;
    } cases[] = {
        {3, "Three", false, "Three"}, {2, "Two", false, "Two"},     {1, "One", false, "Two"},
        {4, "Four", false, "Two"},    {1, "Forced", true, "Forced"}, {3, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        Window_SetWindowMode(c.mode);
        Window_SetCaption(c.text, c.force);
        EXPECT_STREQ(Window_GetCaption(), c.kept) << c.mode;
        EXPECT_STREQ(platform().title, c.kept) << c.mode;
    }
    EXPECT_EQ(told, (std::vector<std::string>{"Three", "Two", "Forced", ""})) << "refused captions tell nobody";
}

TEST_F(GameWindowTest, SizeRequestsWaitForTheDisplayReset) {
    // A size other than the client's 640 x 480 sets the countdown to kWindowResetFrames, unless it
    // stands at 1 or is already longer: from 0 or 4 it is raised, from 1 or 15 it is kept. The
    // pending size is stored even when no wait starts; -1 means that none is stored.
    struct Case {
        int w, h;
        int countdownBefore;
        bool fullscreen;
        int countdownAfter;
        int pendingW, pendingH;
    } cases[] = {
        {800, 600, 0, false, kWindowResetFrames, 800, 600},
        {640, 480, 0, false, 0, 640, 480},                    // the client's own size: nothing more
        {800, 600, 1, false, 1, 800, 600},                    // a reset asked for the next frame stays
        {800, 600, 15, false, 15, 800, 600},                  // a longer wait is left alone
        {800, 600, 4, false, kWindowResetFrames, 800, 600},
        {800, 600, 0, true, 0, 800, 600},                     // full screen: only remembered
        {0, 600, 0, false, 0, -1, -1},                        // refused
        {800, -1, 0, false, 0, -1, -1},
    };
    for (const Case& c : cases) {
        // Puts the pending size back to -1 for each row; otherwise the refused rows would read the
        // 800 x 600 of an earlier one.
        GR_D3D_ResetDisplay();
        if (c.fullscreen) GR_D3D_SetFullscreen(true);
        g_DisplayCountdown = c.countdownBefore;
        Window_SetSize(c.w, c.h);
        int pw, ph;
        GR_D3D_GetPendingWindowSize(&pw, &ph);
        EXPECT_EQ(g_DisplayCountdown, c.countdownAfter) << c.w << "x" << c.h << " from " << c.countdownBefore;
        EXPECT_EQ(pw, c.pendingW) << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.pendingH) << c.w << "x" << c.h;
    }
}

TEST_F(GameWindowTest, PositionClientSizeAndCentring) {
    EXPECT_EQ(Window_GetX(), 100);
    EXPECT_EQ(Window_GetY(), 50);
    EXPECT_EQ(Window_GetClientWidth(), 640);
    EXPECT_EQ(Window_GetClientHeight(), 480);
    Window_SetPosition(300, 200);
    EXPECT_EQ(Window_GetX(), 300);
    EXPECT_EQ(Window_GetY(), 200);
    EXPECT_EQ(platform().client.width, 640) << "the size is kept";
    // The outer window (a 4-pixel frame and a 23-pixel caption) is centred on the display.
    Window_Center();
    // The outer width is 640 + 2 * 4 = 648, so its left edge is at 636 and the client's, past the
    // frame, at 640.
    EXPECT_EQ(platform().client.x, (1920 - 648) / 2 + 4);
    // The outer height is 480 + 23 + 2 * 4 = 511; half of the remaining 569 is cut to 284, and 27
    // for frame and caption give 311.
    EXPECT_EQ(platform().client.y, (1080 - 511) / 2 + 27);
    EXPECT_EQ(platform().client.width, 640);
    // Nothing moves in full screen.
    Window_SetFullscreen(true);
    Window_SetPosition(10, 10);
    Window_Center();
    EXPECT_EQ(Window_GetX(), (1920 - 648) / 2 + 4);
    Window_SetFullscreen(false);
    Window_SetRectangle(20, 30, 800, 600);
    EXPECT_EQ(Window_GetX(), 20);
    EXPECT_EQ(Window_GetY(), 30);
    int pw, ph;
    GR_D3D_GetPendingWindowSize(&pw, &ph);
    EXPECT_EQ(pw, 800);
    EXPECT_EQ(ph, 600);
}

TEST_F(GameWindowTest, WithoutAWindowTheClientSizeIsAFailureSaidOnce) {
    Platform_Get()->DestroyWindow();
    // Capturing starts before the first query, since only the first failure prints the message.
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_EQ(Window_GetClientWidth(), 0);
    EXPECT_EQ(Window_GetClientHeight(), 0);
    EXPECT_EQ(Window_GetX(), 0);
    EXPECT_EQ(errors.Text(), "GetClientRect failed (0)\n");
    Window_SetSize(800, 600);
    EXPECT_EQ(g_DisplayCountdown, 0) << "no client size to compare with: no reset";
}

TEST_F(GameWindowTest, SizeLimitsAreStoredAndHandedToTheShell) {
    static int seen[4];
    g_WindowShellHooks.sizeLimitsChanged = [](int minW, int minH, int maxW, int maxH) {
        seen[0] = minW, seen[1] = minH, seen[2] = maxW, seen[3] = maxH;
    };
    int a, b, c, d;
    Window_GetSizeLimits(&a, &b, &c, &d);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -1);
    Window_SetMinWidth(200);
    Window_SetMaxWidth(1000);
    Window_SetMinHeight(150);
    Window_SetMaxHeight(700);
    // The getter's order is min width, max width, min height, max height, while the hook gets both
    // minimums first and then both maximums: 1000 is b here but seen[2] below.
    Window_GetSizeLimits(&a, &b, &c, &d);
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 1000);
    EXPECT_EQ(c, 150);
    EXPECT_EQ(d, 700);
    // The hook overwrites all four values on each call, so these come from the last setter and
    // show that it handed over the whole set, not only the limit it changed.
    EXPECT_EQ(seen[0], 200);
    EXPECT_EQ(seen[1], 150);
    EXPECT_EQ(seen[2], 1000);
    EXPECT_EQ(seen[3], 700);
}

TEST_F(GameWindowTest, FullScreenSwitchesOnlyOnAChange) {
    // The rows run in sequence from a windowed start, each building on the state the last one
    // left. Only the second and fourth change the mode and restart the countdown; the repeated
    // request in the third leaves its 2 alone.
    struct Case {
        bool on;
        int countdownBefore, countdownAfter;
    } cases[] = {{false, 3, 3}, {true, 3, kWindowResetFrames}, {true, 2, 2}, {false, 0, kWindowResetFrames}};
    for (const Case& c : cases) {
        g_DisplayCountdown = c.countdownBefore;
        Window_SetFullscreen(c.on);
        EXPECT_EQ(Window_GetFullscreen(), c.on);
        EXPECT_EQ(g_DisplayCountdown, c.countdownAfter) << c.on << " from " << c.countdownBefore;
    }
}

TEST_F(GameWindowTest, VisibleRectsPerDisplay) {
    platform().displayCount = 2;
    // Given as position and size, so the right edge expected below is 1920 + 1280 = 3200.
    platform().moreDisplays[0] = {1920, 0, 1280, 1024};
    // Each display adds eight numbers: the edges of the part of the rectangle it shows, or four
    // zeros when there is none, then the display's own edges. The third rectangle spans both: 1800
    // to 1920 on the first and 1920 to 2000 on the second, cut at the bottom to 1080 and 1024.
    struct Case {
        double x1, y1, x2, y2;
        std::vector<double> want;
    } cases[] = {
        {-500, -500, -100, -100, {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
        {100, 100, 200, 200, {100, 100, 200, 200, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
        {1800, 1000, 2000, 1100,
         {1800, 1000, 1920, 1080, 0, 0, 1920, 1080, 1920, 1000, 2000, 1024, 1920, 0, 3200, 1024}},
    };
    for (const Case& c : cases) {
        std::vector<double> out;
        EXPECT_EQ(Window_GetVisibleRects(c.x1, c.y1, c.x2, c.y2, &out), 2);
        EXPECT_EQ(out, c.want) << c.x1 << "," << c.y1;
    }
    platform().displayCount = 0;
    // With no display the vector is neither cleared nor filled, so a caller has to go by the
    // returned count.
    std::vector<double> untouched{7};
    EXPECT_EQ(Window_GetVisibleRects(0, 0, 1, 1, &untouched), 0);
    EXPECT_EQ(untouched, std::vector<double>{7});
}

TEST_F(GameWindowTest, TheMouseMovesOnlyWhileTheWindowIsActive) {
    static bool active = false;
    g_WindowShellHooks.isActive = [] { return active; };
    platform().mouseX = platform().mouseY = 5;
    EXPECT_FALSE(Window_SetMousePosition(10, 20));
    EXPECT_EQ(platform().mouseX, 5);
    active = true;
    EXPECT_TRUE(Window_SetMousePosition(10, 20));
    EXPECT_TRUE(platform().mouseInWindow);
    // The position is given relative to the client area, whose corner is at 100,50: 10,20 becomes
    // 110,70 on the desktop.
    EXPECT_EQ(platform().mouseX, 110);
    EXPECT_EQ(platform().mouseY, 70);
    // Reading goes through the hooks for device 0, not the platform, whose mouse was just put at
    // 110,70. Asking for another device would give -1.
    g_WindowShellHooks.deviceX = [](int device) { return device == 0 ? 33 : -1; };
    g_WindowShellHooks.deviceY = [](int device) { return device == 0 ? 44 : -1; };
    EXPECT_EQ(Window_GetMouseX(), 33);
    EXPECT_EQ(Window_GetMouseY(), 44);
}

// The window layer fills every window row of the graphics family, which registers them in its
// order; the names that only keep other systems' scripts running answer their constants.
TEST_F(GameWindowTest, TheWindowRowsOfTheGraphicsFamilyAreFilled) {
    // Cleared first, so a callback found in a row below was put there by Window_ProvideBuiltins.
    Graphics_ClearProvidedBuiltins();
    ASSERT_TRUE(Window_ProvideBuiltins());
    int count = 0;
    const GraphicsBuiltinRow* rows = Graphics_BuiltinTable(&count);
    int window = 0, colourRow = -1, colorRow = -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = rows[i].name;
        if (name.rfind("window_", 0) != 0) continue;
        ++window;
        EXPECT_NE(Graphics_RowCallback(i), nullptr) << name;
        if (name == "window_set_colour") colourRow = i;
        if (name == "window_set_color") colorRow = i;
    }
    EXPECT_EQ(window, 43);
    ASSERT_GE(colourRow, 0);
    EXPECT_EQ(Graphics_RowCallback(colourRow), Graphics_RowCallback(colorRow)) << "colour and color share one callback";
    Code_Function_Free();
    Graphics_RegisterFunctions();
    struct Call {
        const char* name;
        double result;  // -999: undefined
    } calls[] = {{"window_get_visible", 1}, {"window_get_showborder", 0}, {"window_get_sizeable", 0},
                 {"window_set_visible", -999}, {"window_get_fullscreen", 0}, {"window_get_x", 100}};
    for (const Call& c : calls) {
        RValue result;
        RValue_SetUndefined(&result);
        std::vector<RValue> args(1);
        RValue_SetReal(&args[0], 0);
        ASSERT_TRUE(pwtest::CallBuiltinTakingArgs(c.name, result, args)) << c.name;
        // An undefined result is mapped to -999 before any conversion, so it cannot pass for a
        // real 0.
        EXPECT_EQ(RValue_Kind(&result) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&result), c.result) << c.name;
        RValue_Free(&result);
    }
    Code_Function_Free();
    Graphics_ClearProvidedBuiltins();
}

}  // namespace
