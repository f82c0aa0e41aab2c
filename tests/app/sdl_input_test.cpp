// SDL events through the translation layer into the input state, step by step.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "input_test_support.h"

namespace {

using namespace input_test;

class SdlEventsTest : public InputFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        InputFixture::SetUp();
        Platform_SetInputSystem(SdlInput_System());
    }
    SdlSession sdl;
};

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
    EXPECT_EQ(SdlInput_ScancodeToVirtualKey(-1), 0);
    EXPECT_EQ(SdlInput_ScancodeToVirtualKey(100000), 0);
}

TEST_F(SdlEventsTest, LetterKeyPerStep) {
    PushKey(SDL_SCANCODE_A, true);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('A'), 1);
    EXPECT_EQ(IO_KeyPressed('A'), 1);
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
    PushKey(SDL_SCANCODE_F4, true, false, KMOD_LALT);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(18), 1);
    EXPECT_EQ(IO_KeyDown(0xA4), 1);
    EXPECT_EQ(IO_KeyDown(0x73), 0);
    PushKey(SDL_SCANCODE_LALT, false);
    PushKey(SDL_SCANCODE_F4, true);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown(0x73), 1);
}

TEST_F(SdlEventsTest, TextInputAndBackspaceBuildTheKeyboardString) {
    PushText("h\xC3\xA9");
    PushText("llo");
    PushKey(SDL_SCANCODE_BACKSPACE, true);
    PushKey(SDL_SCANCODE_BACKSPACE, false);
    PumpSdlEvents();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9ll");
    EXPECT_EQ(IO_GetLastChar(), 8);
    EXPECT_EQ(IO_KeyPressed(8), 1);
}

TEST_F(SdlEventsTest, MouseButtonsWheelAndMotion) {
    struct Case {
        Uint8 sdlButton;
        int button;
    };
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
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_TRUE(IO_WheelDown(0));
}

TEST_F(SdlEventsTest, FocusChangeClearsHeldKeys) {
    PushKey(SDL_SCANCODE_B, true);
    PumpSdlEvents();
    Step();
    ASSERT_EQ(IO_KeyDown('B'), 1);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    PumpSdlEvents();
    Step();
    EXPECT_EQ(IO_KeyDown('B'), 0);
}

}  // namespace
