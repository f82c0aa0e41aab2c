#include "app/main_window.h"

#include <gtest/gtest.h>

#include "app/gamepad.h"
#include "app/input_state.h"
#include "app/recording_services.h"
#include "gfx/game_window.h"
#include "platform/os_services.h"
#include "input_test_support.h"
#include "world/run_state.h"

namespace {

class MainWindowTest : public ::testing::Test, public ShellFixtureBase {
protected:
    void SetUp() override { IO_Init(); }
    void TearDown() override {
        IO_Quit();
        // A test that installs an input system of its own leaves none behind, even when it
        // stops at a failed assertion.
        Platform_SetInputSystem(nullptr);
    }

    NullPlatformState& platform() { return *NullPlatform_State(); }

    static PlatformEvent Input(PlatformInputEvent::Kind kind, int key = 0) {
        PlatformEvent e;
        e.kind = PlatformEventKind::Input;
        e.input.kind = kind;
        e.input.key = key;
        return e;
    }

    void Push(PlatformEvent e) { NullPlatform_PushEvent(e); }

    PlatformEvent Key(PlatformEventKind kind, int key, bool extended = false, uint32_t mods = 0) {
        PlatformEvent e;
        e.kind = kind;
        e.key = key;
        e.extended = extended;
        e.modifiers = mods;
        return e;
    }
};

// Screen 1920 x 1080 with a 4-pixel frame and a 23-pixel caption: 1,049 pixels of height are
// available to a framed window.
TEST_F(MainWindowTest, PlacementFitsTheScreen) {
    struct Case {
        int width, height;
        uint32_t flags;
        int clientWidth, clientHeight;
        uint32_t platformFlags;
    } cases[] = {
        {640, 480, 0, 640, 480, 0},
        {640, 480, kInfoResizable, 640, 480, kWindowResizable},
        {640, 480, kInfoBorderless | kInfoResizable, 640, 480, kWindowBorderless},
        // Too large: only the offending dimension shrinks without the aspect flag...
        {4000, 3000, 0, 1920, 1049, 0},
        {1000, 3000, 0, 1000, 1049, 0},
        // ...and both keep their ratio with it (3000*1920/4000 = 1440, then 1920*1049/1440).
        {4000, 3000, kInfoKeepAspect, 1398, 1049, 0},
        // Borderless windows may use the whole height.
        {4000, 3000, kInfoKeepAspect | kInfoBorderless, 1440, 1080, kWindowBorderless},
        {800, 600, kInfoFullscreen | kInfoResizable, 800, 600, kWindowBorderless | kWindowFullscreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " + std::to_string(c.flags));
        WindowPlacement p = Window_ComputePlacement(c.width, c.height, c.flags, {0, 0, 1920, 1080}, Platform_Get());
        EXPECT_EQ(p.clientWidth, c.clientWidth);
        EXPECT_EQ(p.clientHeight, c.clientHeight);
        EXPECT_EQ(p.flags, c.platformFlags);
        // The outer rectangle is centred and the client lies inside it.
        EXPECT_LE(std::abs(p.outer.x * 2 + p.outer.width - 1920), 1);
        EXPECT_LE(std::abs(p.outer.y * 2 + p.outer.height - 1080), 1);
        EXPECT_EQ(p.client.width, c.clientWidth);
        EXPECT_GE(p.client.x, p.outer.x);
        EXPECT_GE(p.client.y, p.outer.y);
    }
}

// The first window on the whole display (wherever it lies on the desktop), less the frame
// once, centred on that display.
TEST_F(MainWindowTest, TheFirstWindowIsCentredOnTheWholeDisplay) {
    struct Case {
        PlatformRect display;
        int width, height;
        PlatformRect client;
    } cases[] = {
        // The outer window is 648 x 511 (4-pixel frame, 23-pixel caption).
        {{0, 0, 1920, 1080}, 640, 480, {640, 311, 640, 480}},
        {{1920, 0, 1280, 1024}, 640, 480, {2240, 283, 640, 480}},
        {{-1280, 200, 1280, 1024}, 640, 480, {-960, 483, 640, 480}},
        // Too tall: the display's height less the frame and caption (1024 - 31).
        {{1920, 0, 1280, 1024}, 800, 3000, {2160, 27, 800, 993}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display.x) + "," + std::to_string(c.display.y));
        platform().display = c.display;
        ASSERT_TRUE(Window_Create(c.width, c.height));
        EXPECT_EQ(platform().client.x, c.client.x);
        EXPECT_EQ(platform().client.y, c.client.y);
        EXPECT_EQ(platform().client.width, c.client.width);
        EXPECT_EQ(platform().client.height, c.client.height);
        Window_Destroy();
    }
}

TEST_F(MainWindowTest, FullScreenRemembersTheWindowedSize) {
    WindowPlacement p = Window_ComputePlacement(800, 600, kInfoFullscreen, {0, 0, 1920, 1080}, Platform_Get());
    EXPECT_TRUE(p.fullscreen);
    EXPECT_EQ(p.windowedWidth, 800);
    EXPECT_EQ(p.windowedHeight, 600);
}

TEST_F(MainWindowTest, CreateLogsSetsCaptionAndCursor) {
    services.header.displayName = "Shown Name";
    services.header.infoFlags = kInfoShowCursor;
    ASSERT_TRUE(Window_Create(640, 480));
    // The gamepad slots are set up last: the four standard ones and the joystick pool.
    EXPECT_EQ(services.journal,
              (std::vector<std::string>{"log: AdjustWindowRectEx\n", "log: RegisterClassEx\n", "log: CreateWindowEx\n",
                                        "debug: Attempting to set gamepadcount to 12\n"}));
    EXPECT_STREQ(platform().title, "Shown Name");
    EXPECT_STREQ(Window_GetCaption(), "Shown Name");
    EXPECT_EQ(Gamepad_Count(), 12);
    EXPECT_TRUE(platform().hasWindow);
    EXPECT_EQ(platform().client.width, 640);
    EXPECT_EQ(Window_State().currentCursor, 0);
    EXPECT_TRUE(platform().cursorShown);
    Window_Destroy();
    EXPECT_FALSE(platform().hasWindow);
}

TEST_F(MainWindowTest, CursorHiddenWithoutTheFlagOrTheOption) {
    for (auto [flags, option] : {std::pair{0u, true}, std::pair{uint32_t{kInfoShowCursor}, false}}) {
        services.header.infoFlags = flags;
        services.showCursorOption = option;
        ASSERT_TRUE(Window_Create(320, 200));
        EXPECT_EQ(Window_State().currentCursor, -1);
        EXPECT_FALSE(platform().cursorShown);
        Window_Destroy();
    }
}

TEST_F(MainWindowTest, CreateFailureIsLogged) {
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    // The null platform holds one window; a second cannot be made.
    EXPECT_FALSE(Platform_Get()->CreateWindow({0, 0, 10, 10}, 0));
    Window_ResetState();
    EXPECT_FALSE(Window_Create(320, 200));
    EXPECT_EQ(services.With("debug: "), std::vector<std::string>{"debug: Failed to create mainwindow\n"});
}

TEST_F(MainWindowTest, OnlyInputEventsReachTheInputState) {
    ASSERT_TRUE(Window_Create(320, 200));
    // The window-level view of a key is for shortcuts only.
    IO_Update();  // the first step after start-up takes the step state back into the live one
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 65));
    EXPECT_EQ(g_InputLive.keyDown[65], 0);
    Window_HandleEvent(Input(PlatformInputEvent::KeyDown, 65));
    PlatformEvent c = Input(PlatformInputEvent::Char);
    c.input.character = 0x20AC;
    Window_HandleEvent(c);
    Window_HandleEvent(Input(PlatformInputEvent::WheelUp));
    EXPECT_EQ(g_InputLive.keyDown[65], 1);
    EXPECT_EQ(g_InputLive.lastChar, 0x20AC);
    EXPECT_EQ(g_InputLive.wheelUp, 1);
    IO_Update();
    EXPECT_EQ(IO_KeyPressed(65), 1);
    EXPECT_TRUE(IO_WheelUp(0));
}

TEST_F(MainWindowTest, AltF4ClosesAndAltEnterFollowsTheOption) {
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    ReadOptionsChunk(kOptShowCursor);
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 13, false, kModAlt));
    EXPECT_FALSE(Window_GetFullscreen()) << "option off: nothing";
    ReadOptionsChunk(kOptShowCursor | kOptAltEnter);
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 13, false, kModAlt));
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_EQ(g_DisplayCountdown, kDisplayResetFrames) << "the switch waits for the display reset";
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 13, false, kModAlt));
    EXPECT_FALSE(Window_GetFullscreen()) << "Alt+Enter switches back";
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 115, false, kModAlt));
    EXPECT_EQ(services.With("debug: "), std::vector<std::string>{"debug: ###game_end###254\n"});
    // F4 alone closes nothing.
    Window_HandleEvent(Key(PlatformEventKind::KeyDown, 115));
    EXPECT_EQ(services.With("debug: ").size(), 1u);
}

TEST_F(MainWindowTest, CloseEndsTheMainLoopThroughThePump) {
    ASSERT_TRUE(Window_Create(320, 200));
    g_GameRunning = 1;
    PlatformEvent close;
    close.kind = PlatformEventKind::Close;
    Push(close);
    PlatformEvent later = Input(PlatformInputEvent::KeyDown, 66);
    ProcessMessages();  // takes the close, which posts the quit behind the queue
    EXPECT_EQ(g_GameRunning, 0);
    EXPECT_EQ(g_QuitSeen, 1);
    // A quit stops the emptying: what follows it stays queued.
    g_GameRunning = 1;
    g_QuitSeen = 0;
    Window_PostQuit();
    Push(later);
    ProcessMessages();
    EXPECT_EQ(g_GameRunning, 0);
    EXPECT_EQ(g_InputLive.keyDown[66], 0);
    ProcessMessages();
    EXPECT_EQ(g_InputLive.keyDown[66], 1);
}

TEST_F(MainWindowTest, PumpDoesNothingOffTheMainThread) {
    g_GameRunning = 1;
    Window_PostQuit();
    std::thread other([] { ProcessMessages(); });
    other.join();
    EXPECT_EQ(g_GameRunning, 1);
    ProcessMessages();
    EXPECT_EQ(g_GameRunning, 0);
}

TEST_F(MainWindowTest, MouseCaptureFollowsButtons) {
    ASSERT_TRUE(Window_Create(320, 200));
    PlatformEvent e;
    e.kind = PlatformEventKind::MouseButtonDown;
    e.button = 1;
    e.x = 5;
    e.y = 6;
    Window_HandleEvent(e);
    e.button = 2;
    Window_HandleEvent(e);
    EXPECT_TRUE(platform().captured);
    EXPECT_EQ(Window_State().captureCount, 2);
    e.kind = PlatformEventKind::MouseButtonUp;
    Window_HandleEvent(e);
    EXPECT_TRUE(platform().captured);
    Window_HandleEvent(e);
    EXPECT_FALSE(platform().captured);
    // A release without a press (over the title bar, say) never drives the count below 0.
    Window_HandleEvent(e);
    EXPECT_EQ(Window_State().captureCount, 0);
    EXPECT_FALSE(platform().captured);
    // The input state hears of buttons through the input events only.
    EXPECT_EQ(g_InputLive.buttonDown[0], 0);
}

TEST_F(MainWindowTest, MouseMoveIsRemembered) {
    ASSERT_TRUE(Window_Create(320, 200));
    PlatformEvent e;
    e.kind = PlatformEventKind::MouseMove;
    e.x = -3;
    e.y = 7;
    Window_HandleEvent(e);
    EXPECT_EQ(Window_State().lastMouseX, -3);
    EXPECT_EQ(Window_State().lastMouseY, 7);
}

TEST_F(MainWindowTest, ResizeRequestsOneDisplayReset) {
    ASSERT_TRUE(Window_Create(320, 200));
    PlatformEvent e;
    e.kind = PlatformEventKind::Resized;
    e.x = 500;
    e.y = 400;
    Window_HandleEvent(e);
    EXPECT_TRUE(g_DisplayReset.pending);
    EXPECT_EQ(g_DisplayReset.width, 500);
    EXPECT_EQ(g_DisplayReset.height, 400);
    EXPECT_EQ(g_DisplayCountdown, kDisplayResetFrames);
    // While one counts down, another size does not replace it.
    e.x = 600;
    Window_HandleEvent(e);
    EXPECT_EQ(g_DisplayReset.width, 500);
    g_DisplayReset = DisplayResetRequest{};
    g_DisplayCountdown = 0;
    e.x = 0;
    Window_HandleEvent(e);
    EXPECT_EQ(g_DisplayReset.width, -1);
    EXPECT_EQ(g_DisplayReset.height, -1);
    // Not while the renderer builds its swap chain.
    g_DisplayReset = DisplayResetRequest{};
    g_DisplayCountdown = 0;
    g_DisplayReset.swapChainCreating = true;
    Window_HandleEvent(e);
    EXPECT_FALSE(g_DisplayReset.pending);
}

TEST_F(MainWindowTest, FocusClearsInputAndPausesOnLoss) {
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    IO_OnKeyDown(65, 0, false);
    IO_OnMouseButtonDown(1, 0, 0);
    PlatformEvent e;
    e.kind = PlatformEventKind::FocusLost;
    Window_HandleEvent(e);
    EXPECT_FALSE(Window_State().hasFocus);
    EXPECT_TRUE(Window_OtherWindowActive());
    EXPECT_EQ(g_InputLive.keyDown[65], 0);
    EXPECT_EQ(g_InputLive.buttonDown[0], 0);
    IO_OnKeyDown(66, 0, false);
    e.kind = PlatformEventKind::FocusGained;
    Window_HandleEvent(e);
    EXPECT_TRUE(Window_State().hasFocus);
    EXPECT_FALSE(Window_OtherWindowActive());
    EXPECT_EQ(g_InputLive.keyDown[66], 0);
    // The loss requested the pause event: the next frame's update makes it active for that frame.
    OS_UpdatePauseEvent();
    EXPECT_TRUE(OS_IsPaused());
    OS_UpdatePauseEvent();
    EXPECT_FALSE(OS_IsPaused());
}

TEST_F(MainWindowTest, StandardPadsAreReadOnlyWhileTheWindowHasTheFocus) {
    input_test::FakeInputSystem fake;
    fake.controllers = true;
    fake.controllerPresent[0] = true;
    Platform_SetInputSystem(&fake);
    Gamepad_LoadXInput();
    ASSERT_TRUE(Window_Create(320, 200));  // sets the slots up and finds the pad
    Gamepad* pad = Gamepad_Get(0);
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(pad->connected);
    fake.controllerState[0].buttons = 1u << 12;
    PlatformEvent e;
    e.kind = PlatformEventKind::FocusLost;
    Window_HandleEvent(e);
    IO_Update();
    EXPECT_FALSE(pad->ButtonCheck(12));
    e.kind = PlatformEventKind::FocusGained;
    Window_HandleEvent(e);
    IO_Update();
    EXPECT_TRUE(pad->ButtonCheck(12));
    IO_Quit();
    Async_FreeAll();
    Platform_SetInputSystem(nullptr);
}

TEST_F(MainWindowTest, FullScreenLossMinimisesAndGainResetsTheDisplay) {
    services.header.infoFlags = kInfoFullscreen;
    ASSERT_TRUE(Window_Create(320, 200));
    Window_SetFullscreen(true);  // as the renderer's start asks for it
    g_DisplayCountdown = 0;
    PlatformEvent e;
    e.kind = PlatformEventKind::FocusLost;
    Window_HandleEvent(e);
    EXPECT_TRUE(platform().minimized);
    platform().fullscreen = false;  // the system took full screen away meanwhile
    e.kind = PlatformEventKind::FocusGained;
    Window_HandleEvent(e);
    EXPECT_FALSE(platform().minimized);
    EXPECT_EQ(services.With("log: Trying").size(), 1u);
    EXPECT_EQ(g_DisplayCountdown, kDisplayResetFrames);
}

TEST_F(MainWindowTest, SizeLimitsAreClientLimits) {
    ASSERT_TRUE(Window_Create(320, 200));
    Window_SetSizeLimits(0, -5, 800, 0);
    EXPECT_EQ(platform().minWidth, 0);
    EXPECT_EQ(platform().minHeight, 0);
    EXPECT_EQ(platform().maxWidth, 800);
    EXPECT_EQ(platform().maxHeight, 0);
}

TEST_F(MainWindowTest, CursorTableSelection) {
    services.header.infoFlags = kInfoShowCursor;
    ASSERT_TRUE(Window_Create(320, 200));
    Window_ShowCursorKind(10);
    EXPECT_EQ(platform().cursor, 10);
    EXPECT_TRUE(platform().cursorShown);
    Window_ShowCursorKind(16);  // out of the table: ignored
    EXPECT_EQ(platform().cursor, 10);
    services.showCursorOption = false;
    Window_ShowCursorKind(3);
    EXPECT_FALSE(platform().cursorShown);
}

}  // namespace
