/*
 * Exercises the pad slots at three levels: against a fake input system, against virtual SDL
 * joysticks, and through the calls that take a slot number and return texts or error strings. Most
 * device tests follow one path: put a device in place, make the slots, let Step poll, then read
 * the pad and take the queued notices. Slots 0 to 3 serve standard controllers and slots 4 to 11
 * serve joysticks, so the same button constant gives different indices on the two ranges. Slots
 * and notices outlive single calls, which is why tests drain or free them between stages.
 */
#include "app/gamepad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "input_test_support.h"

namespace {

using namespace input_test;

// Codes for the two Gamepad_Map functions, whose answer depends on the slot: 32769 becomes button
// 12 on slot 0 and button 0 on slot 4.
constexpr int kFace1 = 32769, kLeftTrigger = 32775, kSelect = 32777, kDpadUp = 32781;
constexpr int kLeftH = 32785, kLeftV = 32786, kRightV = 32788;

class GamepadTest : public InputFixture {
protected:
    // Window creation: the pool, then the joystick set-up that makes the slots.
    int CreateSlots() {
        Gamepad_LoadXInput();
        DirectInput_CreatePadPool();
        // Gives the number of joysticks found (2 when two are attached, 0 when none), or -1 when
        // the joystick layer is switched off, absent or cannot list its devices. A -1 does not
        // tell how many slots exist: that can be 4, 12 or 0.
        return DirectInput_Init();
    }
};

TEST_F(GamepadTest, SlotCountFollowsTheJoystickSwitch) {
    g_CommandLine.noDirectInput = true;
    EXPECT_EQ(CreateSlots(), -1);
    // Without the joystick part, the four standard controller slots still exist.
    EXPECT_EQ(Gamepad_Count(), 4);
    Gamepad_FreeAll();
    EXPECT_EQ(Gamepad_Count(), 0);
    g_CommandLine.noDirectInput = false;
    EXPECT_EQ(CreateSlots(), 0);
    EXPECT_EQ(Gamepad_Count(), 12);
    Gamepad_FreeAll();
    fake.joysticks = false;  // no joystick layer: the slots exist and stay disconnected
    EXPECT_EQ(CreateSlots(), -1);
    EXPECT_EQ(Gamepad_Count(), 12);
    Gamepad_FreeAll();
    // The joystick layer must be back, or set-up would end before it tried to list devices.
    fake.joysticks = true;
    fake.enumerateFails = true;  // the list cannot be had: no slots at all
    EXPECT_EQ(CreateSlots(), -1);
    EXPECT_EQ(Gamepad_Count(), 0);
}

TEST_F(GamepadTest, DeadZoneAndAxisIndexBits) {
    Gamepad pad(16, 4);
    // The pad is built without any slots, so the test marks it connected itself; a disconnected
    // pad reads as zero.
    pad.connected = true;
    const float axes[4] = {0.6f, 0.1f, -0.6f, 1.0f};
    pad.SetState(nullptr, axes);
    pad.axisDeadZone = 0.2f;
    // What lies beyond the dead zone is stretched back to the full range: (0.6 - 0.2) / (1 - 0.2)
    // = 0.5. Axis 1 at 0.1 lies inside the zone and gives 0, and axis 2 keeps its sign.
    EXPECT_NEAR(pad.AxisValue(0), 0.5f, 1e-6);
    EXPECT_EQ(pad.AxisValue(1), 0.0f);
    EXPECT_NEAR(pad.AxisValue(2), -0.5f, 1e-6);
    // The flag bit travels inside the index: it selects axis 2 and flips -0.5 to 0.5.
    EXPECT_NEAR(pad.AxisValue(kAxisNegate | 2), 0.5f, 1e-6);
    // With four axes the valid indices are 0 to 3; anything outside reads 0 instead of failing.
    EXPECT_EQ(pad.AxisValue(4), 0.0f);
    EXPECT_EQ(pad.AxisValue(-1), 0.0f);
    pad.axisDeadZone = 1.0f;
    // A dead zone of 1 leaves no range to stretch over, so the usual formula would be 0 / 0. Full
    // deflection must still come out as 1.
    EXPECT_EQ(pad.AxisValue(3), 1.0f);
    EXPECT_EQ(pad.AxisValue(2), 0.0f);  // |v| below the dead zone
    pad.axisDeadZone = 0.0f;
    EXPECT_NEAR(pad.AxisValue(2), -0.6f, 1e-6);
    // Half-axes read as buttons.
    pad.axisDeadZone = 0.2f;
    // The dead zone of 0.2 is not applied here: the raw 0.6 comes back, not the 0.5 that AxisValue
    // gives.
    EXPECT_NEAR(pad.ButtonValue(kButtonFromAxis | 0), 0.6f, 1e-6);
    // Axis 0 is at +0.6, so its negative half is at rest; axis 2 at -0.6 reads as a positive 0.6
    // on that half.
    EXPECT_EQ(pad.ButtonValue(kButtonFromAxis | kHalfAxisNegative | 0), 0.0f);
    EXPECT_NEAR(pad.ButtonValue(kButtonFromAxis | kHalfAxisNegative | 2), 0.6f, 1e-6);
    EXPECT_TRUE(pad.ButtonCheck(kButtonFromAxis | 0));
    // One SetState has run, so the comparison is with the pad's initial state, in which the axis
    // was at rest.
    EXPECT_TRUE(pad.ButtonPressed(kButtonFromAxis | 0));
}

TEST_F(GamepadTest, ThresholdEdgesAndCounts) {
    Gamepad pad(16, 4);
    pad.connected = true;
    float b[16] = {};
    b[3] = 0.7f;
    // SetState makes the former values the previous ones, and the edge tests compare the two.
    // Button 3 runs through 0.7, 0.7 and 0.2: pressed on the first call, merely held on the
    // second, released on the third.
    pad.SetState(b, nullptr);
    EXPECT_TRUE(pad.ButtonCheck(3));
    EXPECT_TRUE(pad.ButtonPressed(3));
    EXPECT_FALSE(pad.ButtonReleased(3));
    pad.SetState(b, nullptr);
    EXPECT_FALSE(pad.ButtonPressed(3));
    b[3] = 0.2f;
    pad.SetState(b, nullptr);
    EXPECT_TRUE(pad.ButtonReleased(3));
    // The analogue value stays readable below the threshold; just the yes-or-no checks depend on
    // it.
    EXPECT_FLOAT_EQ(pad.ButtonValue(3), 0.2f);
    EXPECT_FALSE(pad.ButtonCheck(16));
    EXPECT_FALSE(pad.ButtonCheck(-1));
    EXPECT_EQ(pad.ButtonCount(), 16);
    pad.SetConnected(false);
    // Disconnecting hides the sixteen buttons and the last value of 0.2 from callers.
    EXPECT_EQ(pad.ButtonCount(), 0);
    EXPECT_EQ(pad.ButtonValue(3), 0.0f);
    // Strengths are clamped to 0..1 and stored even though the pad is disconnected.
    pad.SetVibration(-1.0f, 3.0f);
    EXPECT_EQ(pad.vibrationLeft, 0.0f);
    EXPECT_EQ(pad.vibrationRight, 1.0f);
    // Empties the async queue, so that nothing queued by the disconnect is left for a later test.
    Async_FreeAll();
}

TEST_F(GamepadTest, ConstantTranslation) {
    struct Case {
        int slot, code, button, axis;
    };
    // Small codes such as 5 pass through as plain indices. On slot 0, a code that does not fit the
    // question gives 0, while slot 4 hands it back unchanged. The vertical sticks carry the negate
    // bit on slot 0 alone, because standard controllers report up as positive and joysticks report
    // it as negative.
    const Case cases[] = {
        {0, 5, 5, 5},                    {0, kFace1, 12, 0},          {0, kLeftTrigger, 10, 0},
        {0, kSelect, 5, 0},              {0, kDpadUp, 0, 0},          {0, kLeftH, 0, 0},
        {0, kLeftV, 0, kAxisNegate | 1}, {0, kRightV, 0, kAxisNegate | 3}, {0, 40000, 0, 0},
        {4, kFace1, 0, kFace1},          {4, kSelect, 8, kSelect},    {4, kDpadUp, 12, kDpadUp},
        {4, kLeftH, kLeftH, 0},          {4, kRightV, kRightV, 3},    {4, 40000, 40000, 40000},
    };
    for (const Case& c : cases) {
        // The slot and code are printed because a failure inside the loop would not show which row
        // caused it.
        EXPECT_EQ(Gamepad_MapButtonConstant(c.slot, c.code), c.button) << c.slot << " " << c.code;
        EXPECT_EQ(Gamepad_MapAxisConstant(c.slot, c.code), c.axis) << c.slot << " " << c.code;
    }
}

TEST_F(GamepadTest, StandardControllerPath) {
    fake.controllers = true;
    fake.controllerPresent[1] = true;
    // The controller is present before the slots are made, so it is discovered here and its notice
    // is waiting before any Step. Controller 1 lands in slot 1.
    CreateSlots();
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, kAsyncEventSystem);
    EXPECT_EQ(notices[0].type, "gamepad discovered");
    EXPECT_EQ(notices[0].padIndex, 1);
    Gamepad* pad = Gamepad_Get(1);
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->description, "XInput STANDARD GAMEPAD");
    EXPECT_FALSE(Gamepad_Get(0)->connected);

    ControllerState& s = fake.controllerState[1];
    s.buttons = (1u << 12) | (1u << 0);  // A and d-pad up
    s.leftTrigger = 128;
    s.thumbLY = 16384;  // pushed up
    s.thumbRX = -32768;
    // This stores the strengths on the pad; they reach the device with the next Step.
    pad->SetVibration(0.5f, 1.0f);
    Step();
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButtonConstant(1, kFace1)));
    EXPECT_TRUE(pad->ButtonPressed(Gamepad_MapButtonConstant(1, kDpadUp)));
    // Triggers are divided by 256, so 128 gives 0.5.
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapButtonConstant(1, kLeftTrigger)), 0.5f);
    // The raw axis is 16384 / 32768 = 0.5 with up positive. Going through the constant adds the
    // negate bit and gives -0.5.
    EXPECT_FLOAT_EQ(pad->AxisValue(1), 0.5f);
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxisConstant(1, kLeftV)), -0.5f);
    EXPECT_FLOAT_EQ(pad->AxisValue(2), -1.0f);
    // Motor strength is scaled to 16 bits and cut off, not rounded: 0.5 * 65535 = 32767.5 becomes
    // 32767.
    EXPECT_EQ(fake.vibration[1][0], 32767);
    EXPECT_EQ(fake.vibration[1][1], 65535);

    // An inactive window keeps the last values.
    Gamepad_SetWindowActive(false);
    s.buttons = 0;
    Step();
    EXPECT_TRUE(pad->ButtonCheck(12));
    Gamepad_SetWindowActive(true);
    Step();
    // The first Step after reactivation sees button 12 go from the kept value to 0, so the release
    // is reported now and not lost.
    EXPECT_FALSE(pad->ButtonCheck(12));
    EXPECT_TRUE(pad->ButtonReleased(12));

    fake.controllerPresent[1] = false;
    // The loss is noticed by polling alone, with no device-change event.
    Step();
    notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "gamepad lost");
    EXPECT_EQ(notices[0].padIndex, 1);
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(pad->AxisValue(1), 0.0f);
    EXPECT_EQ(pad->description, "");

    // A new controller is found only by a rescan.
    fake.controllerPresent[1] = true;
    Step();
    EXPECT_FALSE(pad->connected);
    PlatformInputEvent change;
    change.kind = PlatformInputEvent::DeviceChange;
    // The rescan runs inside the event handler, so the pad is connected again before another Step.
    IO_HandlePlatformEvent(change);
    EXPECT_TRUE(pad->connected);
    Gamepad_PostDiscoveredEvents();
    notices = TakeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].type, "gamepad discovered");
}

TEST_F(GamepadTest, HeaderBitOffKeepsStandardControllersAway) {
    fake.controllers = true;
    fake.controllerPresent[0] = true;
    // With this bit cleared before set-up, neither discovery nor polling may take the controller
    // that is present.
    Gamepad_SetHeaderFlags(~4u);
    CreateSlots();
    Step();
    EXPECT_FALSE(Gamepad_Get(0)->connected);
    // Sets all bits again so that the cleared one does not carry over to later tests.
    Gamepad_SetHeaderFlags(0xFFFFFFFFu);
}

// Given to the fake device as bytes and to the mapping rows as text, which is how a row finds its
// device.
const uint8_t kStickGuid[16] = {0x03, 0, 0, 0, 0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0, 0x10, 0, 0, 0};

TEST_F(GamepadTest, JoysticksTakePoolPadsInOrder) {
    fake.AddDevice(101, 6, 3, 1, nullptr, "First");
    fake.AddDevice(102, 2, 2, 0, nullptr, "Second");
    EXPECT_EQ(CreateSlots(), 2);
    Step();
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 2u);
    // Joystick pads are handed out from slot 4 upward in listing order; the device ids 101 and 102
    // play no part.
    EXPECT_EQ(notices[0].padIndex, 4);
    EXPECT_EQ(notices[1].padIndex, 5);
    EXPECT_EQ(Gamepad_Get(4)->description, "First");
    EXPECT_EQ(Gamepad_Get(5)->description, "Second");
    EXPECT_EQ(Gamepad_Get(4)->guid, std::string(32, '0'));
}

TEST_F(GamepadTest, RawJoystickValues) {
    FakeInputSystem::Device& d = fake.AddDevice(7, 4, 3, 1);
    CreateSlots();
    d = *fake.Find(7);
    fake.Find(7)->state.buttons[2] = 1;
    fake.Find(7)->state.axes[0] = -1.0f;
    fake.Find(7)->state.axes[2] = 0.25f;
    fake.Find(7)->state.hats[0] = 3;  // up-right
    Step();
    Gamepad* pad = Gamepad_Get(4);
    ASSERT_TRUE(pad->connected);
    // With no mapping for the device, counts and indices are those of the hardware.
    EXPECT_EQ(pad->ButtonCount(), 4);
    EXPECT_EQ(pad->AxisCount(), 3);
    EXPECT_EQ(pad->HatCount(), 1);
    EXPECT_TRUE(pad->ButtonCheck(2));
    EXPECT_FLOAT_EQ(pad->AxisValue(0), -1.0f);
    EXPECT_FLOAT_EQ(pad->AxisValue(2), 0.25f);
    EXPECT_EQ(pad->HatValue(0), 3);
    // There is one hat, so index 1 is out of range and reads as centred.
    EXPECT_EQ(pad->HatValue(1), 0);
}

TEST_F(GamepadTest, MappedJoystickLayout) {
    const std::string guid = GamepadMapping_GuidText(kStickGuid);
    // 12 raw buttons all used, d-pad on the hat, triggers on axes 2 and 5.
    const std::string row = guid +
                            ",Mapped,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,"
                            "righttrigger:a5,guide:b6,start:b7,leftstick:b8,rightstick:b9,dpup:h0.1,dpdown:h0.4,"
                            "dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,back:b10,"
                            "platform:linux,\n";
    // The row has to be in the mapping list before the device is set up, so that the pad has its
    // layout by the first Step.
    GamepadMapping_ParseText(row.data(), row.size());
    FakeInputSystem::Device& d = fake.AddDevice(9, 14, 6, 1, kStickGuid, "Raw name");
    d.state.buttons[0] = 1;   // a
    d.state.buttons[10] = 1;  // back
    d.state.buttons[13] = 1;  // unused: follows the roles
    d.state.axes[1] = -0.5f;  // lefty
    d.state.axes[2] = 0.0f;   // left trigger half-way
    d.state.hats[0] = 1;      // d-pad up
    CreateSlots();
    Step();
    Gamepad* pad = Gamepad_Get(4);
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->description, "Mapped");
    // 17 + 14 raw - 11 used; b11 is used by no role.
    EXPECT_EQ(pad->ButtonCount(), 17 + 14 - 11);
    // Four stick roles come first, and the four raw axes behind them are taken off the six. The
    // trigger axes 2 and 5 are not subtracted, so 4 + 6 - 4 = 6.
    EXPECT_EQ(pad->AxisCount(), 4 + 6 - 4);
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButtonConstant(4, kFace1)));
    EXPECT_TRUE(pad->ButtonCheck(16));  // back
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButtonConstant(4, kDpadUp)));
    // A trigger on an axis is moved from -1..1 to 0..1, so a centred axis gives (0 + 1) / 2 = 0.5.
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapButtonConstant(4, kLeftTrigger)), 0.5f);
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxisConstant(4, kLeftV)), -0.5f);
    EXPECT_TRUE(pad->ButtonCheck(17 + 2));  // raw b13, after the unused raw b11 and b12
    EXPECT_FALSE(pad->ButtonCheck(17));

    // Detaching the mapping gives the raw layout from the next step on.
    pad->SetMapping(nullptr);
    Step();
    // The extra Step matters: the layout is rebuilt during polling, after which index 13 is raw
    // button 13 again.
    EXPECT_EQ(pad->ButtonCount(), 14);
    EXPECT_TRUE(pad->ButtonCheck(13));
}

TEST_F(GamepadTest, AllButtonsUsedGives17) {
    const std::string guid = GamepadMapping_GuidText(kStickGuid);
    std::string row = guid + ",Twelve,";
    const char* roles[] = {"a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
                           "start", "leftstick", "rightstick", "back"};
    // Produces a:b0,b:b1 and so on up to back:b11, so no raw button is left over and 17 + 12 - 12
    // = 17.
    for (int i = 0; i < 12; ++i) row += std::string(roles[i]) + ":b" + std::to_string(i) + ",";
    row += "platform:linux,";
    GamepadMapping_ParseText(row.data(), row.size());
    fake.AddDevice(3, 12, 0, 0, kStickGuid);
    CreateSlots();
    Step();
    EXPECT_EQ(Gamepad_Get(4)->ButtonCount(), 17);
}

TEST_F(GamepadTest, LostDeviceIsReacquiredBoundedly) {
    FakeInputSystem::Device& d = fake.AddDevice(5, 2, 2, 0, nullptr, "Flaky");
    CreateSlots();
    Step();
    ASSERT_TRUE(Gamepad_Get(4)->connected);
    // Drops the discovery notice so that the single notice counted later is the loss.
    TakeNotices();
    CaptureDebug log;
    fake.Find(5)->poll = DeviceResult::InputLost;
    fake.Find(5)->acquire = DeviceResult::InputLost;
    // Set-up has acquired the device already; the count must cover the next Step alone.
    fake.acquires = 0;
    Step();
    // Acquiring keeps failing, so the step has to give up after a fixed number of tries instead of
    // looping.
    EXPECT_EQ(fake.acquires, kDirectInputReacquireAttempts);
    EXPECT_FALSE(Gamepad_Get(4)->connected);
    // The log line carries the device name and the result code in hexadecimal.
    EXPECT_NE(log.Text().find("Lost device -> Flaky - 8007001e"), std::string::npos);
    EXPECT_EQ(TakeNotices().size(), 1u);

    // Held by another application: skipped without a change.
    fake.Find(5)->poll = DeviceResult::Ok;
    fake.Find(5)->acquire = DeviceResult::Ok;
    Step();
    // A device that stays listed comes back through polling, with no rescan.
    EXPECT_TRUE(Gamepad_Get(4)->connected);
    fake.Find(5)->poll = DeviceResult::OtherAppHasPriority;
    fake.Find(5)->acquire = DeviceResult::OtherAppHasPriority;
    Step();
    EXPECT_TRUE(Gamepad_Get(4)->connected);
    (void)d;
}

TEST_F(GamepadTest, RescanKeepsKnownDevicesAndReturnsPadsOfGoneOnes) {
    fake.AddDevice(1, 2, 2, 0, nullptr, "One");
    fake.AddDevice(2, 2, 2, 0, nullptr, "Two");
    CreateSlots();
    Step();
    TakeNotices();
    for (int i = 0; i < 3; ++i) DirectInput_Rescan();
    // Rescans match devices against the existing records; opening a known one again would give it
    // a second pad.
    EXPECT_EQ(fake.opens, 2);  // no second record for a known device
    EXPECT_EQ(fake.closes, 0);
    EXPECT_EQ(DirectInput_DeviceCount(), 2);

    fake.devices.erase(fake.devices.begin());  // "One" unplugged
    DirectInput_Rescan();
    EXPECT_EQ(fake.closes, 1);
    // The loss is reported by the rescan itself, before any Step.
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "gamepad lost");
    EXPECT_EQ(notices[0].padIndex, 4);
    EXPECT_EQ(Gamepad_Get(4)->description, "");

    fake.AddDevice(3, 2, 2, 0, nullptr, "Three");  // takes the returned pad
    DirectInput_Rescan();
    Step();
    EXPECT_TRUE(Gamepad_Get(4)->connected);
    EXPECT_EQ(Gamepad_Get(4)->description, "Three");
    // The remaining device keeps its pad although it is now first in the list, so a game's pad
    // number stays valid when another device leaves.
    EXPECT_EQ(Gamepad_Get(5)->description, "Two");
}

// --- SDL virtual devices through the SDL layer ---

int DeviceIndexOf(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}

// SDL calls back through a plain function pointer, so the last strengths are kept in statics and
// not in the fixture.
struct RumbleLog {
    static inline Uint16 low = 0, high = 0;
    static int Rumble(void*, Uint16 l, Uint16 h) {
        low = l;
        high = h;
        return 0;
    }
};

class SdlGamepadTest : public GamepadTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        GamepadTest::SetUp();
        // Installed after the base set-up, so that the SDL system is the one in place when the
        // slots are made.
        Platform_SetInputSystem(SdlInput_System());
    }
    void TearDown() override {
        for (SDL_Joystick* j : opened) SDL_JoystickClose(j);
        GamepadTest::TearDown();
        // Devices go last, after the handles are closed and the base tear-down has run. Every
        // detach can move the remaining indices, so each id is looked up afresh.
        for (int id : attached) SDL_JoystickDetachVirtual(DeviceIndexOf(id));
    }
    // Attaches a virtual device and opens it for the test to drive.
    SDL_Joystick* Attach(SDL_JoystickType type, int axes, int buttons, int hats, Uint16 product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER ? "Virtual pad" : "Virtual stick";
        desc.Rumble = RumbleLog::Rumble;
        int index = SDL_JoystickAttachVirtualEx(&desc);
        // Nothing has been recorded yet, so tear-down has nothing to undo; the tests check for
        // null.
        if (index < 0) return nullptr;
        SDL_Joystick* j = SDL_JoystickOpen(index);
        attached.push_back(SDL_JoystickInstanceID(j));
        opened.push_back(j);
        return j;
    }
    // As a member it is built before SetUp and destroyed after TearDown, so SDL is running
    // throughout both.
    SdlSession sdl;
    std::vector<SDL_Joystick*> opened;
    std::vector<int> attached;
};

// The plain position query of the first two system joysticks reads controllers too: axes
// -1..1 with y growing downward, buttons as bits.
TEST_F(SdlGamepadTest, TheFirstTwoSystemJoysticksAnswerThePositionQuery) {
    SDL_Joystick* pad = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, 0x0001);
    SDL_Joystick* stick = Attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 8, 0, 0x0002);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    SDL_JoystickSetVirtualAxis(pad, 0, -32768);
    SDL_JoystickSetVirtualAxis(pad, 1, 32767);
    SDL_JoystickSetVirtualButton(pad, 0, 1);
    SDL_JoystickSetVirtualButton(pad, 2, 1);
    SDL_JoystickSetVirtualAxis(stick, 0, 32767);
    SDL_JoystickSetVirtualButton(stick, 7, 1);
    // Values set on a virtual joystick become visible to readers with this update.
    SDL_JoystickUpdate();
    InputSystem* system = SdlInput_System();
    SystemJoystickReading r;
    ASSERT_TRUE(system->GetSystemJoystick(0, &r));
    EXPECT_FLOAT_EQ(r.x, -1.0f);
    // The query maps 32767 to exactly 1, unlike the standard controller path, where it gives 32767
    // / 32768.
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    // Button n sets bit n: buttons 0 and 2 give binary 101, and button 7 of the stick gives 0x80.
    EXPECT_EQ(r.buttons, 0b101u);
    ASSERT_TRUE(system->GetSystemJoystick(1, &r));
    EXPECT_FLOAT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.buttons, 0x80u);
    EXPECT_FALSE(system->GetSystemJoystick(2, &r));
    system->CloseControllers();
}

TEST_F(SdlGamepadTest, VirtualControllerFillsTheFirstSlot) {
    SDL_Joystick* j = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, 0x0001);
    ASSERT_NE(j, nullptr) << SDL_GetError();
    CreateSlots();
    ASSERT_TRUE(Gamepad_XInputLoaded());
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "gamepad discovered");
    EXPECT_EQ(notices[0].padIndex, 0);
    Gamepad* pad = Gamepad_Get(0);
    EXPECT_EQ(pad->description, "XInput STANDARD GAMEPAD");
    EXPECT_EQ(pad->guid, "");  // the standard path carries no GUID
    EXPECT_FALSE(Gamepad_Get(4)->connected);  // never served twice

    // The virtual pad's automatic layout: a:b0, start:b6, leftx:a0, lefty:a1, lefttrigger:a4.
    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualButton(j, 6, 1);
    SDL_JoystickSetVirtualAxis(j, 1, -32768);  // SDL's up
    SDL_JoystickSetVirtualAxis(j, 0, 16384);
    SDL_JoystickSetVirtualAxis(j, 4, 32767);
    pad->SetVibration(1.0f, 0.25f);
    Step();
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButtonConstant(0, kFace1)));
    EXPECT_TRUE(pad->ButtonPressed(4));  // start
    EXPECT_FALSE(pad->ButtonCheck(13));
    // Turning SDL's -32768 round would give 32768, one more than a signed 16-bit value holds, so
    // full up ends at 32767.
    EXPECT_FLOAT_EQ(pad->AxisValue(1), 32767 / 32768.0f);  // raw: up is positive
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxisConstant(0, kLeftV)), -32767 / 32768.0f);
    EXPECT_NEAR(pad->AxisValue(Gamepad_MapAxisConstant(0, kLeftH)), 0.5f, 1e-4);
    // The trigger is reduced to a byte first: 32767 becomes 255, and 255 / 256 stays just below 1.
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapButtonConstant(0, kLeftTrigger)), 255 / 256.0f);
    EXPECT_EQ(RumbleLog::low, 65535);
    // 0.25 * 65535 = 16383.75, cut off to 16383.
    EXPECT_EQ(RumbleLog::high, 16383);

    SDL_JoystickSetVirtualButton(j, 0, 0);
    Step();
    EXPECT_TRUE(pad->ButtonReleased(12));
}

TEST_F(SdlGamepadTest, VirtualJoystickComesAndGoesOnTheJoystickPath) {
    // The slots are made with no device attached, so the stick has to be found by a later rescan.
    CreateSlots();
    TakeNotices();
    SDL_Joystick* j = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 5, 1, 0x0002);
    ASSERT_NE(j, nullptr) << SDL_GetError();
    PumpSdlEvents();  // the device-change notice rescans
    SDL_JoystickSetVirtualButton(j, 4, 1);
    SDL_JoystickSetVirtualAxis(j, 2, -32768);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_LEFTDOWN);
    Step();
    std::vector<AsyncNotice> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "gamepad discovered");
    EXPECT_EQ(notices[0].padIndex, 4);
    Gamepad* pad = Gamepad_Get(4);
    EXPECT_EQ(pad->description, "Virtual stick");
    EXPECT_EQ(pad->guid.size(), 32u);
    EXPECT_EQ(pad->ButtonCount(), 5);
    EXPECT_EQ(pad->AxisCount(), 3);
    EXPECT_EQ(pad->HatCount(), 1);
    EXPECT_TRUE(pad->ButtonPressed(4));
    EXPECT_FLOAT_EQ(pad->AxisValue(2), -1.0f);
    // Down is 4 and left is 8, so the diagonal reads as 12.
    EXPECT_EQ(pad->HatValue(0), 4 | 8);

    // Unplugged: the device-change notice rescans and the pad is lost.
    SDL_JoystickClose(j);
    // Both lists are emptied by hand because the device is closed and detached here; tear-down
    // would otherwise do it a second time.
    opened.clear();
    SDL_JoystickDetachVirtual(DeviceIndexOf(attached.back()));
    attached.clear();
    PumpSdlEvents();
    notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "gamepad lost");
    EXPECT_EQ(notices[0].padIndex, 4);
    EXPECT_FALSE(pad->connected);
}

TEST_F(SdlGamepadTest, MappedVirtualJoystick) {
    CreateSlots();
    SDL_Joystick* j = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0, 0x0003);
    ASSERT_NE(j, nullptr);
    // 32 hexadecimal digits and the terminating zero.
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
    // The GUID is known only once the device exists, so the row is written after attaching but
    // before the pump, whose rescan brings the device in.
    const std::string row = std::string(guid) + ",Virtual mapped,a:b3,b:b2,leftx:a1,lefty:a0,platform:linux,";
    GamepadMapping_ParseText(row.data(), row.size());
    PumpSdlEvents();
    SDL_JoystickSetVirtualButton(j, 3, 1);
    SDL_JoystickSetVirtualAxis(j, 0, 32767);
    Step();
    Gamepad* pad = Gamepad_Get(4);
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->description, "Virtual mapped");
    // Two of the four raw buttons are claimed: 17 + 4 - 2 = 19. Both raw axes are claimed too,
    // leaving 4 + 2 - 2 = 4.
    EXPECT_EQ(pad->ButtonCount(), 17 + 4 - 2);
    EXPECT_EQ(pad->AxisCount(), 4);
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButtonConstant(4, kFace1)));
    // The row swaps the axes, so raw axis 0 arrives as the vertical one.
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxisConstant(4, kLeftV)), 1.0f);
}

}  // namespace

namespace {

using namespace input_test;

class GamepadBuiltinTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        // No controller layer is loaded and no device attached; the tests need nothing but the
        // twelve empty slots.
        DirectInput_CreatePadPool();
        DirectInput_Init();
    }
};

TEST_F(GamepadBuiltinTest, GuidAndMappingTexts) {
    EXPECT_EQ(Gamepad_GuidText(0), "none");
    EXPECT_EQ(Gamepad_MappingText(0), "no mapping");
    // Twelve is the first index past the last slot. A bad index gets its own text, distinct from
    // that of an empty slot.
    EXPECT_EQ(Gamepad_GuidText(12), "device index out of range");
    EXPECT_EQ(Gamepad_MappingText(-1), "device index out of range");
}

TEST_F(GamepadBuiltinTest, TestAndRemoveMapping) {
    // A string that cannot be parsed leaves the pad without a mapping.
    Gamepad_TestMapping(4, "x,y");
    EXPECT_EQ(Gamepad_MappingText(4), "no mapping");
    Gamepad_TestMapping(4, "abc,Pad,");
    // A missing platform is filled in, and the text is rebuilt with the platform straight after
    // the name, ahead of the bindings.
    EXPECT_EQ(Gamepad_MappingText(4), "abc,Pad,platform:linux,");
    Gamepad_TestMapping(4, "def,Other,a:b2,");  // replaces (and deletes) the pad's own
    EXPECT_EQ(Gamepad_MappingText(4), "def,Other,platform:linux,a:b2,");
    Gamepad_RemoveMapping(4);
    EXPECT_EQ(Gamepad_MappingText(4), "no mapping");

    // A database mapping is detached, never deleted.
    ASSERT_TRUE(Gamepad_AddHardwareMapping("0300ffff,Shared,b:b1,platform:linux,"));
    // The pad borrows an entry owned by the shared list, so removing it from the pad must leave
    // the list's text intact.
    Gamepad_Get(5)->SetMapping(GamepadMapping_First());
    Gamepad_RemoveMapping(5);
    EXPECT_EQ(Gamepad_HardwareMappingsText(), "0300ffff,Shared,platform:linux,b:b1,\n");
    Gamepad_TestMapping(40, "abc,Pad,");  // out of range: nothing
}

TEST_F(GamepadBuiltinTest, HardwareMappingsInListOrder) {
    EXPECT_EQ(Gamepad_HardwareMappingsText(), "");
    CaptureDebug log;
    EXPECT_TRUE(Gamepad_AddHardwareMapping("a,First,"));
    EXPECT_TRUE(Gamepad_AddHardwareMapping("b,Second,platform:Windows,"));
    EXPECT_FALSE(Gamepad_AddHardwareMapping("broken"));
    EXPECT_EQ(log.Text(), "Unable to parse mapping string - broken\n");
    // New entries go to the front, a platform that was given is kept, and the rejected string
    // leaves no trace in the list.
    EXPECT_EQ(Gamepad_HardwareMappingsText(), "b,Second,platform:Windows,\na,First,platform:linux,\n");
}

TEST_F(GamepadBuiltinTest, ThresholdAndDeadZoneRanges) {
    EXPECT_STREQ(Gamepad_SetButtonThreshold(0, 1.5f), "Button threshold is outside the accepted range");
    // A rejected value leaves the old one in place; 1.0 itself is still accepted.
    EXPECT_EQ(Gamepad_Get(0)->buttonThreshold, 0.5f);
    EXPECT_EQ(Gamepad_SetButtonThreshold(0, 1.0f), nullptr);
    EXPECT_EQ(Gamepad_Get(0)->buttonThreshold, 1.0f);
    EXPECT_STREQ(Gamepad_SetAxisDeadZone(4, -0.1f), "Axis dead zone is outside the accepted range");
    // NaN fails every ordered comparison, so a plain check for below 0 or above 1 would let it
    // through.
    EXPECT_STREQ(Gamepad_SetAxisDeadZone(4, std::nanf("")), "Axis dead zone is outside the accepted range");
    EXPECT_EQ(Gamepad_SetAxisDeadZone(4, 0.25f), nullptr);
    EXPECT_EQ(Gamepad_Get(4)->axisDeadZone, 0.25f);
    // 7.0 is out of range too, so this shows that a missing slot takes precedence over the range
    // check.
    EXPECT_EQ(Gamepad_SetButtonThreshold(99, 7.0f), nullptr);  // no slot: nothing, no error
}

}  // namespace
