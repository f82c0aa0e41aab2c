// SDL events through the translation layer into the input state, step by step.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "app/input_builtins.h"
#include "input_test_support.h"
#include "platform/platform.h"
#include "script/function_registry.h"

namespace {

using namespace input_test;

// Fixture for driving the input state with raw SDL events. Each test goes through the same order:
// push events onto SDL's queue, let PumpSdlEvents hand them over, call Step so they count for one
// game step, then ask the IO_ functions. Several events pushed before one pump land in the same
// step.
class SdlEventsTest : public InputFixture {
protected:
    void SetUp() override {
        // A failed assertion returns from SetUp and GoogleTest then skips the test body, so no
        // test runs against an SDL that did not start.
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        InputFixture::SetUp();
        Platform_SetInputSystem(SdlInput_System());
    }
    // A member, so SDL is up before SetUp runs and stays up until after TearDown.
    SdlSession sdl;
};

// Letters and digits map to their own ASCII codes, so A gives 65. Left and right modifiers get
// separate codes, 160 to 165, not the generic 16 to 18. A key without a code gives 0.
TEST(SdlScancodeTable, KeysMapToVirtualKeys) {
    struct Case {
        SDL_Scancode scancode;
        int vk;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 'A'},        {SDL_SCANCODE_Z, 'Z'},        {SDL_SCANCODE_0, '0'},
        {SDL_SCANCODE_9, '9'},        {SDL_SCANCODE_RETURN, 13},    {SDL_SCANCODE_ESCAPE, 27},
        {SDL_SCANCODE_SPACE, 32},     {SDL_SCANCODE_LEFT, 37},      {SDL_SCANCODE_UP, 38},
        {SDL_SCANCODE_RIGHT, 39},     {SDL_SCANCODE_DOWN, 40},      {SDL_SCANCODE_F1, 112},
        {SDL_SCANCODE_F12, 123},      {SDL_SCANCODE_KP_0, 96},      {SDL_SCANCODE_KP_9, 105},
        {SDL_SCANCODE_LSHIFT, 160},   {SDL_SCANCODE_RSHIFT, 161},   {SDL_SCANCODE_LCTRL, 162},
        {SDL_SCANCODE_RCTRL, 163},    {SDL_SCANCODE_LALT, 164},     {SDL_SCANCODE_RALT, 165},
        {SDL_SCANCODE_DELETE, 46},    {SDL_SCANCODE_BACKSPACE, 8},  {SDL_SCANCODE_TAB, 9},
        {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SdlInput_ScancodeToVirtualKey(c.scancode), c.vk) << c.scancode;
    // Numbers outside SDL's scancode range on either side must answer 0 like an unknown key.
    EXPECT_EQ(SdlInput_ScancodeToVirtualKey(-1), 0);
    EXPECT_EQ(SdlInput_ScancodeToVirtualKey(100000), 0);
}

TEST_F(SdlEventsTest, LetterKeyPerStep) {
    PushKey(SDL_SCANCODE_A, true);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('A'), 1);
    EXPECT_EQ(IO_KeyPressed('A'), 1);
    // The repeat arrives while A is still held: down stays 1, but pressed must drop to 0 because
    // it marks only the change from up to down.
    PushKey(SDL_SCANCODE_A, true, true);  // auto-repeat
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('A'), 1);
    EXPECT_EQ(IO_KeyPressed('A'), 0);
    PushKey(SDL_SCANCODE_A, false);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('A'), 0);
    EXPECT_EQ(IO_KeyReleased('A'), 1);
}

TEST_F(SdlEventsTest, RightCtrlSetsGenericAndSideCodes) {
    PushKey(SDL_SCANCODE_RCTRL, true, false, KMOD_RCTRL);
    PumpSdlEvents();
    Step();
    // One physical key sets two codes: 17 for either Ctrl and 0xA3 (163) for the right one. The
    // left code 0xA2 must stay up, and the release has to clear both that were set.
    EXPECT_EQ(IO_KeyDown(17), 1);
    EXPECT_EQ(IO_KeyDown(0xA3), 1);
    EXPECT_EQ(IO_KeyDown(0xA2), 0);
    PushKey(SDL_SCANCODE_RCTRL, false);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyReleased(17), 1);
    EXPECT_EQ(IO_KeyReleased(0xA3), 1);
}

TEST_F(SdlEventsTest, LeftShiftHeldIsDownEveryStepAndPressedOnce) {
    PushKey(SDL_SCANCODE_LSHIFT, true, false, KMOD_LSHIFT);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(16), 1);
    EXPECT_EQ(IO_KeyDown(160), 1);
    EXPECT_EQ(IO_KeyPressed(160), 1);
    EXPECT_EQ(IO_KeyDown(161), 0);
    // No events are pushed in these steps, so the held state must carry over by itself while
    // pressed lasts just the one step.
    for (int i = 0; i < 3; ++i) {
        Step();
        EXPECT_EQ(IO_KeyDown(160), 1);
        EXPECT_EQ(IO_KeyPressed(160), 0);
    }
    PushKey(SDL_SCANCODE_LSHIFT, false);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(160), 0);
    EXPECT_EQ(IO_KeyReleased(160), 1);
}

TEST_F(SdlEventsTest, AltF4IsLeftToTheWindowManager) {
    PushKey(SDL_SCANCODE_LALT, true, false, KMOD_LALT);
    // F4 with Alt held is dropped before it reaches the game, so 0x73 (115, F4) stays up while Alt
    // itself still counts as down.
    PushKey(SDL_SCANCODE_F4, true, false, KMOD_LALT);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(18), 1);
    EXPECT_EQ(IO_KeyDown(0xA4), 1);
    EXPECT_EQ(IO_KeyDown(0x73), 0);
    // With Alt released first, the same F4 key gets through, which shows that the drop depends on
    // the modifier and not on the key.
    PushKey(SDL_SCANCODE_LALT, false);
    PushKey(SDL_SCANCODE_F4, true);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(0x73), 1);
}

TEST_F(SdlEventsTest, TextInputAndBackspaceBuildTheKeyboardString) {
    // The two bytes C3 A9 are one UTF-8 character. Typing gives five characters, and the backspace
    // takes off only the final o, leaving four.
    PushText("h\xC3\xA9");
    PushText("llo");
    PushKey(SDL_SCANCODE_BACKSPACE, true);
    PushKey(SDL_SCANCODE_BACKSPACE, false);
    PumpSdlEvents();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9ll");
    EXPECT_EQ(IO_GetLastChar(), 8);
    // Backspace went down and up again before this step, yet the press must still be seen.
    EXPECT_EQ(IO_KeyPressed(8), 1);
}

TEST_F(SdlEventsTest, MouseButtonsWheelAndMotion) {
    struct Case {
        Uint8 sdlButton;
        int button;
    };
    // SDL numbers the middle button 2 and the right one 3, while the game has them the other way
    // round, so passing the number through unchanged would fail here.
    const Case cases[] = {{SDL_BUTTON_LEFT, 1}, {SDL_BUTTON_RIGHT, 2}, {SDL_BUTTON_MIDDLE, 3}, {SDL_BUTTON_X1, 4},
                          {SDL_BUTTON_X2, 5}};
    for (const Case& c : cases) {
        PushMouseMotion(30, 40);
        PushMouseButton(c.sdlButton, true, 30, 40);
        PumpSdlEvents();
        Step();
        EXPECT_TRUE(IO_ButtonDown(c.button, 0)) << c.button;
        EXPECT_TRUE(IO_ButtonPressed(c.button, 0)) << c.button;
        EXPECT_EQ(IO_GetDeviceX(0), 30);
        EXPECT_EQ(IO_GetDeviceY(0), 40);
        PushMouseButton(c.sdlButton, false, 30, 40);
        PumpSdlEvents();
        Step();
        EXPECT_FALSE(IO_ButtonDown(c.button, 0)) << c.button;
        EXPECT_TRUE(IO_ButtonReleased(c.button, 0)) << c.button;
    }
    PushWheel(2);
    PumpSdlEvents();
    Step();
    EXPECT_TRUE(IO_WheelUp(0));
    PushWheel(-1);
    PumpSdlEvents();
    Step();
    // The upward turn belongs to the earlier step only; a negative amount now reads as wheel down.
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_TRUE(IO_WheelDown(0));
}

TEST_F(SdlEventsTest, FocusChangeClearsHeldKeys) {
    PushKey(SDL_SCANCODE_B, true);
    PumpSdlEvents();
    Step();
    // Without this check the final one could pass merely because B was never down.
    ASSERT_EQ(IO_KeyDown('B'), 1);
    // No key-up for B is pushed: losing focus alone has to release it, since the real release may
    // go to another window.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('B'), 0);
}

// Key events as the game gets them: SDL events for the platform's window, through the
// platform layer's window filter and translation, into the input state.
class SdlPlatformKeysTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        Platform_Install(Platform_CreateSDL());
        // A machine without a video driver skips the test instead of failing it. GoogleTest still
        // calls TearDown after a skip.
        if (!Platform_Get()->Init()) GTEST_SKIP() << "no SDL video driver";
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 320, 240}, 0));
        Platform_SetInputSystem(SdlInput_System());
        SdlInput_ResetKeyState();
        Code_Function_Free();
        Interaction_RegisterBuiltins();
        // Discards events left from creating the window, so that a later Drain returns only what
        // its test caused.
        Drain();
    }
    void TearDown() override {
        Code_Function_Free();
        SdlInput_ResetKeyState();
        InputFixture::TearDown();
        // The platform has to stay installed until here, because Shutdown is reached through
        // Platform_Get.
        Platform_Get()->Shutdown();
        Platform_Install(nullptr);
    }
    // Hands every pending event to the input state; returns the window-level key codes.
    std::vector<int> Drain() {
        std::vector<int> keys;
        PlatformEvent e;
        while (Platform_Get()->PollEvent(&e)) {
            if (e.kind == PlatformEventKind::Input) IO_HandlePlatformEvent(e.input);
            // Presses and releases go into one list without distinction, so a caller that wants to
            // tell them apart drains after each push.
            if (e.kind == PlatformEventKind::KeyDown || e.kind == PlatformEventKind::KeyUp) keys.push_back(e.key);
        }
        return keys;
    }
    static void Call(const char* name, int key) {
        RValue r = CallBuiltin(name, {key});
        RValue_Free(&r);
    }
    static void PushLayoutKey(SDL_Scancode scancode, SDL_Keycode keycode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        // The platform's window filter goes by window id, so the event needs the id of a real
        // window. SDL's ids start at 1, and the first one that exists is taken.
        for (uint32_t id = 1; id < 1000; ++id)
            if (SDL_GetWindowFromID(id)) {
                e.key.windowID = id;
                break;
            }
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = keycode;
        SDL_PushEvent(&e);
    }
};

TEST_F(SdlPlatformKeysTest, KeysSentByTheGameReachItsKeyboardState) {
    // A generic modifier sent by the game comes back as the generic code plus the left side: 16
    // reads as 16 and 0xA0. Sending the right-hand 0xA3 gives 17 and 0xA3.
    struct Case {
        int sent;
        std::vector<int> down;  // the keys the game then reads as held
    } cases[] = {
        {'Z', {'Z'}},
        {'5', {'5'}},
        {0xBB, {0xBB}},
        {0x70, {0x70}},
        {0x61, {0x61}},
        {16, {16, 0xA0}},
        {17, {17, 0xA2}},
        {18, {18, 0xA4}},
        {0xA3, {17, 0xA3}},
        {0x90, {0x90}},  // what keyboard_set_numlock sends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // The builtin's key comes back as a platform event, so it takes a Drain and a Step before
        // the game can read it.
        Call("keyboard_key_press", c.sent);
        Drain();
        Step();
        for (int key : c.down) {
            EXPECT_EQ(IO_KeyDown(key), 1) << key;
            EXPECT_EQ(IO_KeyPressed(key), 1) << key;
        }
        Call("keyboard_key_release", c.sent);
        Drain();
        Step();
        for (int key : c.down) {
            EXPECT_EQ(IO_KeyDown(key), 0) << key;
            EXPECT_EQ(IO_KeyReleased(key), 1) << key;
        }
    }
}

// Letters, digits and punctuation are the keys the layout puts on the physical key; keys the
// layout types other characters with, and keys without such codes, go by position.
TEST_F(SdlPlatformKeysTest, KeyCodesFollowTheKeyboardLayout) {
    // On QWERTZ the key at position Y types z, so it counts as 'Z'. On AZERTY the key at position
    // 1 types an ampersand, which has no key code here, so its position decides and gives '1'.
    struct Case {
        const char* layout;
        SDL_Scancode scancode;
        SDL_Keycode keycode;  // what that layout gives the physical key
        int key;
    } cases[] = {
        {"QWERTZ", SDL_SCANCODE_Y, SDLK_z, 'Z'},
        {"QWERTZ", SDL_SCANCODE_Z, SDLK_y, 'Y'},
        {"QWERTZ", SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, 0xBB},
        {"QWERTZ", SDL_SCANCODE_SLASH, SDLK_MINUS, 0xBD},
        {"QWERTZ", SDL_SCANCODE_MINUS, 0xDF, 0xBD},  // sharp s: by position
        {"AZERTY", SDL_SCANCODE_Q, SDLK_a, 'A'},
        {"AZERTY", SDL_SCANCODE_SEMICOLON, SDLK_m, 'M'},
        {"AZERTY", SDL_SCANCODE_M, SDLK_COMMA, 0xBC},
        {"AZERTY", SDL_SCANCODE_1, SDLK_AMPERSAND, '1'},
        {"AZERTY", SDL_SCANCODE_KP_1, SDLK_KP_1, 0x61},
        {"AZERTY", SDL_SCANCODE_F5, SDLK_F5, 0x74},
        {"Dvorak", SDL_SCANCODE_S, SDLK_o, 'O'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.key));
        PushLayoutKey(c.scancode, c.keycode, true);
        EXPECT_EQ(Drain(), std::vector<int>{c.key});  // the window's view
        Step();
        EXPECT_EQ(IO_KeyDown(c.key), 1);
        // The release carries the same scancode and keycode as the press; both must translate to
        // the same code, or the key would stay held.
        PushLayoutKey(c.scancode, c.keycode, false);
        Drain();
        Step();
        EXPECT_EQ(IO_KeyDown(c.key), 0);
        EXPECT_EQ(IO_KeyReleased(c.key), 1);
    }
}

}  // namespace
