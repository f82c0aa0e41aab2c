/*
 * Calls the input built-ins by name through the function registry and checks what a script would
 * get back. Each test registers a family, feeds input through window messages or the fixture's
 * fake platform, and lets Step turn it into the state that most checks read. Call looks up the
 * name, builds the argument values and runs the callback; Real and Text unwrap the result and free
 * it. The registry and the layer mode are global, so the fixture clears them between tests, and
 * the exact counts below depend on that.
 */
#include "app/input_builtins.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/gesture.h"
#include "input_test_support.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

using namespace input_test;

// One argument for a call: a real or a text.
struct Arg {
    Arg(double d) : isText(false), number(d) {}
    // Needed beside the double constructor: a plain 0 converts equally well to double and to const
    // char*, so calls such as {0} would not compile without it. Characters such as 'A' also take
    // this one.
    Arg(int i) : isText(false), number(i) {}
    Arg(const char* t) : isText(true), text(t) {}
    bool isText;
    double number = 0;
    std::string text;
};

class InputBuiltinsTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        Code_Function_Free();
    }
    void TearDown() override {
        Code_Function_Free();
        g_LayersMode = false;
        InputFixture::TearDown();
    }

    // Calls a registered built-in as the VM does: the result preset to undefined.
    RValue Call(const char* name, std::vector<Arg> args = {}) {
        int index = -1;
        EXPECT_TRUE(Code_Function_Find(name, &index)) << name;
        RValue result;
        RValue_SetUndefined(&result);
        // EXPECT_TRUE does not stop the helper, so a missing name has to return here, before the
        // index is used.
        if (index < 0) return result;
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &callback, &argc);
        EXPECT_EQ(argc, static_cast<int>(args.size())) << name;
        std::vector<RValue> values(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].isText)
                RValue_InitString(&values[i], args[i].text.c_str());
            else
                RValue_SetReal(&values[i], args[i].number);
        }
        {
            // The scope covers just the callback. The argument values are freed after it has
            // ended, while the result goes to the caller, who must free it.
            BuiltinCallScope scope(name, static_cast<int>(args.size()));
            callback(result, nullptr, nullptr, static_cast<int>(args.size()), values.data());
        }
        for (RValue& v : values) RValue_Free(&v);
        return result;
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_TRUE(RValue_Kind(&r) == VALUE_REAL || RValue_Kind(&r) == VALUE_BOOL) << name;
        // The two kinds keep their number in different fields: a boolean in v32, a real in val.
        double d = RValue_Kind(&r) == VALUE_BOOL ? r.v32 : r.val;
        RValue_Free(&r);
        return d;
    }
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING)) << name;
        const char* t = RValue_StringText(&r);
        // The text is copied before RValue_Free lets go of the value that holds it; a null pointer
        // reads as an empty text.
        std::string out = t ? t : "";
        RValue_Free(&r);
        return out;
    }
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const TWPWLException& e) {
            return e.message;
        }
        return "(no error)";
    }
    void CreateSlots() {
        DirectInput_CreatePadPool();
        DirectInput_Init();
    }
};

TEST_F(InputBuiltinsTest, GamepadFamilyRegistersItsNamesInOrder) {
    Gamepad_RegisterBuiltins();
    const char* names[] = {"gamepad_is_supported", "gamepad_hat_value", "gamepad_set_colour", "gamepad_get_option"};
    int previous = -1;
    for (const char* name : names) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    EXPECT_EQ(Code_Function_Count(), 29);
    // The database is loaded with the registration: the built-in table comes first.
    EXPECT_NE(Text("gamepad_get_hardware_mappings").find("Sony DualShock 4"), std::string::npos);
}

TEST_F(InputBuiltinsTest, GamepadQueriesThroughTheRegistry) {
    fake.controllers = true;
    fake.controllerPresent[0] = true;
    Gamepad_RegisterBuiltins();
    CreateSlots();
    // Bit 13 is the B button, which the checks below name both as 32770 and by the plain index 13.
    // The stick value comes out as -16384 / 32768 = -0.5.
    fake.controllerState[0].buttons = 1u << 13;  // B
    fake.controllerState[0].thumbLX = -16384;
    Step();
    EXPECT_EQ(Real("gamepad_is_supported"), 1);
    EXPECT_EQ(Real("gamepad_get_device_count"), 12);
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 1);
    EXPECT_EQ(Real("gamepad_is_connected", {1}), 0);
    EXPECT_EQ(Real("gamepad_is_connected", {99}), 0);
    EXPECT_EQ(Text("gamepad_get_description", {0}), "XInput STANDARD GAMEPAD");
    EXPECT_EQ(Text("gamepad_get_description", {99}), "");
    EXPECT_EQ(Real("gamepad_button_count", {0}), 16);
    EXPECT_EQ(Real("gamepad_axis_count", {0}), 4);
    EXPECT_EQ(Real("gamepad_button_check", {0, 32770}), 1);
    EXPECT_EQ(Real("gamepad_button_check_pressed", {0, 32770}), 1);
    EXPECT_EQ(Real("gamepad_button_check_released", {0, 32770}), 0);
    EXPECT_EQ(Real("gamepad_button_value", {0, 13}), 1);
    EXPECT_EQ(Real("gamepad_axis_value", {0, 32785}), -0.5);
    EXPECT_EQ(Real("gamepad_hat_value", {0, 0}), 0);
    // The stick stands at exactly -0.5, so a dead zone of 0.5 swallows it: the limit itself still
    // counts as inside.
    EXPECT_EQ(Real("gamepad_set_axis_deadzone", {0, 0.5}), 0);
    EXPECT_EQ(Real("gamepad_get_axis_deadzone", {0}), 0.5);
    EXPECT_EQ(Real("gamepad_axis_value", {0, 32785}), 0);
    // Strengths are held to at most 1, so 2 arrives as 65535, while 0.25 gives 16383.75, cut to
    // 16383. The fake's values are read after a Step.
    Real("gamepad_set_vibration", {0, 0.25, 2});
    Step();
    EXPECT_EQ(fake.vibration[0][0], static_cast<uint16_t>(0.25f * 65535.0f));
    EXPECT_EQ(fake.vibration[0][1], 65535);

    EXPECT_EQ(Text("gamepad_get_guid", {0}), "none");
    EXPECT_EQ(Text("gamepad_get_mapping", {0}), "no mapping");
    // There are 12 slots, 0 to 11, so 12 is the first index past the end.
    EXPECT_EQ(Text("gamepad_get_guid", {12}), "device index out of range");
    RValue r = Call("gamepad_test_mapping", {4, "abc,Pad,"});
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Text("gamepad_get_mapping", {4}), "abc,Pad,platform:linux,");
    // A text that is refused as a mapping also removes the one set before.
    Call("gamepad_test_mapping", {4, "x,y"});
    EXPECT_EQ(Text("gamepad_get_mapping", {4}), "no mapping");
}

TEST_F(InputBuiltinsTest, GamepadRangeErrorsAndOptions) {
    Gamepad_RegisterBuiltins();
    CreateSlots();
    EXPECT_EQ(ErrorOf([&] { Call("gamepad_set_button_threshold", {0, 1.5}); }),
              "Button threshold is outside the accepted range");
    // The refused value changed nothing: the threshold is still 0.5. The 1.0 accepted next shows
    // that the upper end belongs to the range.
    EXPECT_EQ(Real("gamepad_get_button_threshold", {0}), 0.5);
    Call("gamepad_set_button_threshold", {0, 1.0});
    EXPECT_EQ(Real("gamepad_get_button_threshold", {0}), 1.0);
    EXPECT_EQ(ErrorOf([&] { Call("gamepad_set_axis_deadzone", {0, -1}); }),
              "Axis dead zone is outside the accepted range");

    CaptureDebug log;
    // Without the controller layer the checked built-ins log once and answer 0.
    EXPECT_EQ(Real("gamepad_button_check", {4, 0}), 0);
    EXPECT_EQ(Real("gamepad_axis_value", {4, 0}), 0);
    EXPECT_EQ(log.Count("!!!!! "), 1);
    EXPECT_EQ(Real("gamepad_is_supported"), 0);
}

TEST_F(InputBuiltinsTest, GamepadOptionsAlwaysFail) {
    fake.controllers = true;
    Gamepad_RegisterBuiltins();
    CreateSlots();
    CaptureDebug log;
    // Options are refused even with the controller layer present: setting answers 0, getting gives
    // undefined, and each logs its own line.
    EXPECT_EQ(Real("gamepad_set_option", {0, "rumble", 1}), 0);
    RValue r = Call("gamepad_get_option", {0, "rumble"});
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(log.Text(), "Failed to set option 'rumble' for gamepad 0.\nCould not get option 'rumble' for gamepad 0.\n");
}

TEST_F(InputBuiltinsTest, InteractionFamilyFollowsLayerMode) {
    Interaction_RegisterBuiltins();
    EXPECT_EQ(Code_Function_Count(), 23);
    int index;
    EXPECT_FALSE(Code_Function_Find("gesture_drag_time", &index));
    // Without this the 23 names already registered would blur the second count, which is 23 + 4 +
    // 22 = 49 from an empty registry.
    Code_Function_Free();
    g_LayersMode = true;
    Interaction_RegisterBuiltins();
    EXPECT_EQ(Code_Function_Count(), 23 + 4 + 22);
    int virtualShow, clear, gesture;
    ASSERT_TRUE(Code_Function_Find("keyboard_virtual_show", &virtualShow));
    ASSERT_TRUE(Code_Function_Find("keyboard_clear", &clear));
    ASSERT_TRUE(Code_Function_Find("gesture_get_tap_count", &gesture));
    // The names that only layer mode adds do not all go at the end: keyboard_virtual_show comes
    // before keyboard_clear, the gesture names after it.
    EXPECT_LT(virtualShow, clear);
    EXPECT_LT(clear, gesture);
}

TEST_F(InputBuiltinsTest, KeyboardAndMouseBuiltins) {
    Interaction_RegisterBuiltins();
    // Code 0 asks for no key and 1 for any key, so with nothing held 0 answers 1. Once 'A' is
    // down, 0 answers 0 and 1 answers 1. Code 300 lies outside the key range and answers 0.
    EXPECT_EQ(Real("keyboard_check", {0}), 1);
    IO_OnKeyDown('A', 0, false);
    IO_OnMouseButtonDown(2, 0, 0);
    Step();
    EXPECT_EQ(Real("keyboard_check", {0}), 0);
    EXPECT_EQ(Real("keyboard_check", {1}), 1);
    EXPECT_EQ(Real("keyboard_check", {'A'}), 1);
    EXPECT_EQ(Real("keyboard_check", {300}), 0);
    EXPECT_EQ(Real("keyboard_check_pressed", {'A'}), 1);
    EXPECT_EQ(Real("keyboard_check_released", {'A'}), 0);
    // For the mouse, -1 asks for any button and 0 for none, so 0 answers 0 while button 2 is held.
    EXPECT_EQ(Real("mouse_check_button", {-1}), 1);
    EXPECT_EQ(Real("mouse_check_button", {0}), 0);
    EXPECT_EQ(Real("mouse_check_button", {6}), 0);
    EXPECT_EQ(Real("mouse_check_button_pressed", {2}), 1);
    EXPECT_EQ(Real("mouse_wheel_up"), 0);
    Call("mouse_clear", {-1});
    EXPECT_EQ(Real("mouse_check_button", {2}), 0);
    Step();
    EXPECT_EQ(Real("mouse_check_button", {2}), 0);  // only new messages set it again
    Call("keyboard_clear", {'A'});
    EXPECT_EQ(Real("keyboard_check", {'A'}), 0);
    Call("keyboard_set_map", {'A', 'B'});
    EXPECT_EQ(Real("keyboard_get_map", {'A'}), 'B');
    Call("keyboard_unset_map");
    EXPECT_EQ(Real("keyboard_get_map", {'A'}), 'A');
    IO_OnChar('z');
    Step();
    Call("io_clear");
    EXPECT_STREQ(IO_GetKeyboardString(), "");

    // The direct check sees the fake platform's key at once, with no Step between setting it and
    // reading it.
    fake.keys[0x41] = true;
    EXPECT_EQ(Real("keyboard_check_direct", {1}), 1);
    EXPECT_EQ(Real("keyboard_check_direct", {0x41}), 1);
    EXPECT_EQ(Real("keyboard_check_direct", {0x42}), 0);
    Call("keyboard_key_press", {0x20});
    Call("keyboard_key_release", {0x20});
    // Num Lock is a toggle, so a press and release of 0x90 is sent only when the state has to
    // change. The first call sends the pair; the second finds the lock on and sends nothing, which
    // leaves four entries in the list.
    Call("keyboard_set_numlock", {1});
    fake.numLock = true;
    Call("keyboard_set_numlock", {1});
    EXPECT_EQ(Real("keyboard_get_numlock"), 1);
    EXPECT_EQ(fake.sent, (std::vector<std::pair<int, bool>>{{0x20, true}, {0x20, false}, {0x90, true}, {0x90, false}}));

    CaptureDebug log;
    EXPECT_EQ(Real("load_info", {"file"}), 0);
    Call("show_info");
    EXPECT_EQ(log.Text(), "load_info(str) not supported\nshow_info(str) not supported\n");
}

TEST_F(InputBuiltinsTest, GestureSettingsInSecondsAndUnits) {
    g_LayersMode = true;
    Interaction_RegisterBuiltins();
    g_GestureSettings = GestureSettings{};
    EXPECT_DOUBLE_EQ(Real("gesture_get_drag_time"), 0.16);
    EXPECT_DOUBLE_EQ(Real("gesture_get_double_tap_time"), 0.1);
    EXPECT_EQ(Real("gesture_get_tap_count"), 1);
    // Times go in as seconds and are stored as whole microseconds: 0.5 becomes 500000, and 1.9
    // microseconds is cut to 1.
    Call("gesture_drag_time", {0.5});
    Call("gesture_rotate_time", {0.0000019});
    Call("gesture_flick_speed", {-3});  // no setter checks its range
    Call("gesture_tap_count", {0});
    EXPECT_EQ(g_GestureSettings.dragTime, 500000);
    EXPECT_EQ(g_GestureSettings.rotateTime, 1);
    EXPECT_EQ(Real("gesture_get_flick_speed"), -3);
    EXPECT_EQ(Real("gesture_get_tap_count"), 0);
    // The settings are global, so the odd values stored above, such as a flick speed of -3, must
    // not reach later tests.
    g_GestureSettings = GestureSettings{};
}

}  // namespace
