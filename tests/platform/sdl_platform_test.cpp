/*
 * Checks how SDL's keys, windows and events are turned into the engine's own terms, and how the
 * platform in use is swapped. The key table is tested by itself, without a window. The SDL backend
 * runs on the offscreen driver: a test creates the one window, pushes raw SDL events at its id and
 * compares what PollEvent returns, in order. The last test needs no video driver, because it
 * installs an SDL platform without initialising it.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sdl_key_table.h"

namespace {

TEST(SdlKeyTable, MapsScancodesToVirtualKeys) {
    // Keys that share a code are told apart by `extended`: both Enter keys give 13, but only the
    // keypad's is extended. The two Shift keys differ in neither. F1 to F24 run without a gap, 112
    // + 23 = 135. A key without a code gives 0, and so do -1 and SDL_NUM_SCANCODES, the first
    // values outside SDL's range on either side.
    struct Case {
        int scancode;
        int code;
        bool extended;
    } cases[] = {
        {SDL_SCANCODE_A, 'A', false},         {SDL_SCANCODE_Z, 'Z', false},
        {SDL_SCANCODE_1, '1', false},         {SDL_SCANCODE_0, '0', false},
        {SDL_SCANCODE_F1, 112, false},        {SDL_SCANCODE_F12, 123, false},
        {SDL_SCANCODE_F13, 124, false},       {SDL_SCANCODE_F24, 135, false},
        {SDL_SCANCODE_KP_0, 96, false},       {SDL_SCANCODE_KP_9, 105, false},
        {SDL_SCANCODE_KP_ENTER, 13, true},    {SDL_SCANCODE_RETURN, 13, false},
        {SDL_SCANCODE_LCTRL, 17, false},      {SDL_SCANCODE_RCTRL, 17, true},
        {SDL_SCANCODE_LALT, 18, false},       {SDL_SCANCODE_RALT, 18, true},
        {SDL_SCANCODE_LSHIFT, 16, false},     {SDL_SCANCODE_RSHIFT, 16, false},
        {SDL_SCANCODE_LEFT, 37, true},        {SDL_SCANCODE_DELETE, 46, true},
        {SDL_SCANCODE_SEMICOLON, 186, false}, {SDL_SCANCODE_GRAVE, 192, false},
        {SDL_SCANCODE_ESCAPE, 27, false},     {SDL_SCANCODE_SPACE, 32, false},
        {SDL_SCANCODE_UNKNOWN, 0, false},     {SDL_SCANCODE_MUTE, 0, false},
        {-1, 0, false},                       {SDL_NUM_SCANCODES, 0, false},
    };
    for (const Case& c : cases) {
        VirtualKey vk = SdlKeys_ToVirtualKey(c.scancode, SDLK_UNKNOWN);  // a key the layout gives no code
        EXPECT_EQ(vk.code, c.code) << c.scancode;
        EXPECT_EQ(vk.extended, c.extended) << c.scancode;
    }
}

// The SDL backend on the offscreen video driver (set by the test environment).
class SdlPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform = Platform_CreateSDL();
        // A skip here leaves out the test body but not TearDown, so Shutdown also has to cope with
        // an Init that failed.
        if (!platform->Init()) GTEST_SKIP() << "no SDL video driver";
    }
    void TearDown() override {
        if (platform) platform->Shutdown();
    }

    SDL_Window* Window() {
        // The platform interface does not hand out its SDL window, so it is found by trying the
        // ids from 1 upwards. With no window the result is null.
        for (uint32_t id = 1; id < 1000; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
        return nullptr;
    }

    // Empties the queue and returns the events in order. It also serves to throw away what
    // creating a window has queued.
    std::vector<PlatformEvent> Drain() {
        std::vector<PlatformEvent> out;
        PlatformEvent e;
        while (platform->PollEvent(&e)) out.push_back(e);
        return out;
    }

    std::unique_ptr<IPlatform> platform;
};

TEST_F(SdlPlatformTest, WindowLifecycle) {
    int w = 0, h = 0;
    // The whole display, not the part the desktop leaves to windows: the window's frame is
    // allowed for once, by the window's placement.
    PlatformRect display;
    SDL_Rect whole;
    EXPECT_TRUE(platform->GetDisplayBounds(&display));
    ASSERT_EQ(SDL_GetDisplayBounds(0, &whole), 0);
    EXPECT_EQ(display.x, whole.x);
    EXPECT_EQ(display.y, whole.y);
    EXPECT_EQ(display.width, whole.w);
    EXPECT_EQ(display.height, whole.h);
    ASSERT_TRUE(platform->CreateWindow({10, 20, 320, 240}, kWindowResizable));
    EXPECT_TRUE(platform->HasWindow());
    EXPECT_FALSE(platform->CreateWindow({0, 0, 10, 10}, 0));  // one window only
    EXPECT_TRUE(platform->GetClientSize(&w, &h));
    // The size asked for is that of the client area, so a window frame must not be taken off it.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    platform->SetTitle("T\xC3\xADtulo");
    ASSERT_NE(Window(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(Window()), "T\xC3\xADtulo");
    // Nothing is compared here; every cursor number below the count just has to be accepted.
    for (int i = 0; i < kPlatformCursorCount; ++i) platform->SetCursor(i);
    platform->DestroyWindow();
    EXPECT_FALSE(platform->HasWindow());
    // Without a window the size query fails, where a stale 320 by 240 would mislead the caller.
    EXPECT_FALSE(platform->GetClientSize(&w, &h));
}

TEST_F(SdlPlatformTest, EventsArriveInEngineTerms) {
    ASSERT_TRUE(platform->CreateWindow({0, 0, 320, 240}, 0));
    // The events from creating the window would otherwise come first and upset the count and
    // positions checked below.
    Drain();
    const uint32_t id = SDL_GetWindowID(Window());
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.keysym.scancode = SDL_SCANCODE_RCTRL;
    e.key.keysym.mod = KMOD_RCTRL | KMOD_LSHIFT;
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    // Only the window id differs from the event before, so the id alone must cause it to be
    // dropped.
    e.key.windowID = id + 100;  // another window's key is not ours
    SDL_PushEvent(&e);
    // SDL_Event is a union, so it is cleared between kinds; bytes left from the key event would be
    // read as fields of the next one.
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    // Five bytes but two characters: C3 A9 is U+00E9 and E2 82 AC is U+20AC, so two events are
    // expected.
    std::strcpy(e.text.text, "\xC3\xA9\xE2\x82\xAC");
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 7;
    e.button.y = 9;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_JOYDEVICEADDED;
    SDL_PushEvent(&e);
    platform->PostQuit();

    // Each input occurrence comes twice: its window-level view, then what the input state
    // gets (Ctrl as its generic and its side code; text as one event per code point).
    std::vector<PlatformEvent> got = Drain();
    // Three for the key, two for the text, two for the button and one each for close, device and
    // quit make ten. The foreign key adds none. The assertion is fatal because the lines below
    // index up to 9.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0].kind, PlatformEventKind::Input);
    EXPECT_EQ(got[0].input.kind, PlatformInputEvent::KeyDown);
    EXPECT_EQ(got[0].input.key, 17);
    EXPECT_TRUE(got[0].input.repeat);
    EXPECT_EQ(got[0].input.modifiers, 5);
    EXPECT_EQ(got[1].input.key, 0xA3);
    EXPECT_EQ(got[2].kind, PlatformEventKind::KeyDown);
    EXPECT_EQ(got[2].key, 17);
    EXPECT_TRUE(got[2].extended);
    EXPECT_TRUE(got[2].repeat);
    EXPECT_EQ(got[2].modifiers, uint32_t{kModControl | kModShift});
    EXPECT_EQ(got[3].kind, PlatformEventKind::Input);
    EXPECT_EQ(got[3].input.kind, PlatformInputEvent::Char);
    EXPECT_EQ(got[3].input.character, 0xE9);
    EXPECT_EQ(got[4].input.character, 0x20AC);
    EXPECT_EQ(got[5].kind, PlatformEventKind::Input);
    EXPECT_EQ(got[5].input.kind, PlatformInputEvent::ButtonDown);
    // SDL numbers the right button 3; both views must carry the engine's 2.
    EXPECT_EQ(got[5].input.button, 2);
    EXPECT_EQ(got[6].kind, PlatformEventKind::MouseButtonDown);
    EXPECT_EQ(got[6].button, 2);
    EXPECT_EQ(got[6].x, 7);
    EXPECT_EQ(got[6].y, 9);
    EXPECT_EQ(got[7].kind, PlatformEventKind::Close);
    EXPECT_EQ(got[8].kind, PlatformEventKind::DeviceChanged);
    EXPECT_EQ(got[9].kind, PlatformEventKind::Quit);
}

TEST_F(SdlPlatformTest, MessageBoxWithoutADisplayAnswersClosed) {
    const char* buttons[] = {"OK"};
    // The offscreen driver has no message boxes: the answer is "closed", never a hang.
    if (std::string(SDL_GetCurrentVideoDriver()) != "offscreen") GTEST_SKIP() << "a real display would show it";
    EXPECT_EQ(platform->MessageBox(MessageBoxKind::Error, "c", "t", buttons, 1, 0), -1);
    // A box without buttons gets the same answer, so callers must be ready for -1 as well as a
    // button's index.
    EXPECT_EQ(platform->MessageBox(MessageBoxKind::Error, "c", "t", buttons, 0, 0), -1);
}

TEST(NullPlatform, InstalledByDefaultAndRecords) {
    Platform_Install(nullptr);
    ASSERT_NE(NullPlatform_State(), nullptr);
    EXPECT_STREQ(Platform_Get()->Name(), "null");
    // The null platform shows nothing and returns the answer set here, which lets code that asks
    // the user run unattended.
    NullPlatform_SetMessageBoxAnswer(1);
    const char* buttons[] = {"Yes", "No"};
    EXPECT_EQ(Platform_Get()->MessageBox(MessageBoxKind::Information, "c", "t", buttons, 2, 0), 1);
    EXPECT_EQ(NullPlatform_State()->messageBoxes, 1);
    Platform_Install(Platform_CreateSDL());
    // The state exists only while the null platform is the one installed, so a caller has to
    // expect null here.
    EXPECT_EQ(NullPlatform_State(), nullptr);
    // Puts the default back, since later tests share the installed platform.
    Platform_Install(nullptr);
}

}  // namespace
