/*
 * Turns script calls about gamepads, keyboard, mouse and gestures into calls on the engine's input
 * layers. A built-in reads its arguments by index with the TWG readers, asks the gamepad, input
 * state, platform or gesture code, and puts the answer into result through SetReal, SetBool or
 * SetText. Built-ins that only act leave result as they found it. Static row tables tie the script
 * names to the functions, and the register functions at the end add these tables in a fixed order,
 * some of them only in layer mode.
 */
#include "app/input_builtins.h"

#include <string>

#include "app/frame_timer.h"
#include "app/gamepad.h"
#include "app/gamepad_mapping.h"
#include "app/gesture.h"
#include "app/input_state.h"
#include "core/console.h"
#include "platform/input_system.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

// Every built-in gets the same signature, so it can stand in a BuiltinRow. The bodies index args
// without looking at argc, so the count in the function's row has to cover the highest index it
// reads.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// One script name with its function and argument count. For example gamepad_set_vibration has
// count 3 because its body reads args[0] to args[2].
struct BuiltinRow {
    const char* name;
    TRoutine callback;
    int argc;
};

// Adds the rows from first to last, so the order inside a table is the order of registration.
void RegisterRows(const BuiltinRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) Code_Function_Add(rows[i].name, rows[i].callback, rows[i].argc, 1);
}

// Frees what result held before overwriting it. The 64-bit field is zeroed before the 32-bit one
// is written; if the two share storage, the reverse order would wipe the value just set.
void SetBool(RValue& result, bool value) {
    RValue_Free(&result);
    result.v64 = 0;
    result.v32 = value ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Frees the old value first, so it may be called on a result that was already set, as the
// threshold and dead zone setters rely on when they preset 0.
void SetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// The text is handed over as a C string, so it ends at the first zero byte.
void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// --- gamepads ---

// The pad named by argument 0; null (and result 0) outside the slots.
Gamepad* PadArg(RValue& result, RValue* args, int* slot = nullptr) {
    // The index is stored in *slot before the lookup, so a caller's uninitialised int is set on
    // both paths. When null comes back the result is already 0 and the caller has nothing left to
    // do.
    int index = TWGI32(args, 0);
    if (slot) *slot = index;
    Gamepad* pad = Gamepad_Get(index);
    if (!pad) SetReal(result, 0);
    return pad;
}

// The built-ins that read the controller layer check for it first.
bool NeedsXInput(RValue& result) {
    // False means that the result is already 0 and the caller must return at once. It comes before
    // the arguments are read, so without the layer gamepad_button_check answers 0 whatever it was
    // given.
    if (Gamepad_CheckXInput()) return true;
    SetReal(result, 0);
    return false;
}

BUILTIN(F_GamepadIsSupported) { SetReal(result, Gamepad_XInputLoaded() ? 1 : 0); }
BUILTIN(F_GamepadGetDeviceCount) { SetReal(result, Gamepad_Count()); }
BUILTIN(F_GamepadIsConnected) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->connected ? 1 : 0);
}
// Looks the pad up itself instead of using PadArg, because a slot outside the range has to give an
// empty string here and not the number 0.
BUILTIN(F_GamepadGetDescription) {
    Gamepad* pad = Gamepad_Get(TWGI32(args, 0));
    SetText(result, pad ? pad->description : std::string());
}
BUILTIN(F_GamepadGetButtonThreshold) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->buttonThreshold);
}
// The result is set to 0 before the setter runs, so it holds a number even if the runtime error
// does not return here. The setter reports a failure as a text and success as null; passing that
// text through "%s" keeps a percent sign in it from being read as a format.
BUILTIN(F_GamepadSetButtonThreshold) {
    int slot = TWGI32(args, 0);
    SetReal(result, 0);
    if (const char* error = Gamepad_SetButtonThreshold(slot, TWGF(args, 1))) Code_RuntimeError("%s", error);
}
BUILTIN(F_GamepadGetAxisDeadzone) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->axisDeadZone);
}
BUILTIN(F_GamepadSetAxisDeadzone) {
    int slot = TWGI32(args, 0);
    SetReal(result, 0);
    if (const char* error = Gamepad_SetAxisDeadZone(slot, TWGF(args, 1))) Code_RuntimeError("%s", error);
}
BUILTIN(F_GamepadButtonCount) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->ButtonCount());
}
// The script's button constant is first translated for this slot, since the pad's methods take the
// mapped button. The pressed, released and value built-ins follow the same path: layer check, pad
// lookup, mapping, question to the pad.
BUILTIN(F_GamepadButtonCheck) {
    if (!NeedsXInput(result)) return;
    int slot;
    if (Gamepad* pad = PadArg(result, args, &slot))
        SetReal(result, pad->ButtonCheck(Gamepad_MapButtonConstant(slot, TWGI32(args, 1))) ? 1 : 0);
}
BUILTIN(F_GamepadButtonCheckPressed) {
    if (!NeedsXInput(result)) return;
    int slot;
    if (Gamepad* pad = PadArg(result, args, &slot))
        SetReal(result, pad->ButtonPressed(Gamepad_MapButtonConstant(slot, TWGI32(args, 1))) ? 1 : 0);
}
BUILTIN(F_GamepadButtonCheckReleased) {
    if (!NeedsXInput(result)) return;
    int slot;
    if (Gamepad* pad = PadArg(result, args, &slot))
        SetReal(result, pad->ButtonReleased(Gamepad_MapButtonConstant(slot, TWGI32(args, 1))) ? 1 : 0);
}
// Unlike the three checks, this passes on the pad's value as it is and does not reduce it to 0 or
// 1.
BUILTIN(F_GamepadButtonValue) {
    if (!NeedsXInput(result)) return;
    int slot;
    if (Gamepad* pad = PadArg(result, args, &slot))
        SetReal(result, pad->ButtonValue(Gamepad_MapButtonConstant(slot, TWGI32(args, 1))));
}
BUILTIN(F_GamepadAxisCount) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->AxisCount());
}
BUILTIN(F_GamepadAxisValue) {
    if (!NeedsXInput(result)) return;
    int slot;
    if (Gamepad* pad = PadArg(result, args, &slot))
        SetReal(result, pad->AxisValue(Gamepad_MapAxisConstant(slot, TWGI32(args, 1))));
}
BUILTIN(F_GamepadHatCount) {
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->HatCount());
}
// The hat index goes to the pad unmapped, unlike buttons and axes, so the slot number is not
// needed here.
BUILTIN(F_GamepadHatValue) {
    if (!NeedsXInput(result)) return;
    if (Gamepad* pad = PadArg(result, args)) SetReal(result, pad->HatValue(TWGI32(args, 1)));
}
// These two never set a result: it stays the call's preset undefined.
BUILTIN(F_GamepadRemoveMapping) { Gamepad_RemoveMapping(TWGI32(args, 0)); }
// The slot is read in a statement of its own because C++ does not fix the order in which the
// arguments of one call are evaluated. This way argument 0 is read before argument 1 with any
// compiler.
BUILTIN(F_GamepadTestMapping) {
    int slot = TWGI32(args, 0);
    Gamepad_TestMapping(slot, TWGS(args, 1));
}
// No pad is looked up here or in the GUID built-in: the number goes on as given, and one outside
// the slots is left to the called function.
BUILTIN(F_GamepadGetMapping) { SetText(result, Gamepad_MappingText(TWGI32(args, 0))); }
BUILTIN(F_GamepadGetGuid) { SetText(result, Gamepad_GuidText(TWGI32(args, 0))); }
// The result is 0 on every path, whether the layer is absent, the slot is out of range or the
// vibration was set, so a script cannot tell these cases apart by it.
BUILTIN(F_GamepadSetVibration) {
    if (!NeedsXInput(result)) return;
    if (Gamepad* pad = PadArg(result, args)) {
        pad->SetVibration(TWGF(args, 1), TWGF(args, 2));
        SetReal(result, 0);
    }
}
BUILTIN(F_GamepadAddHardwareMappingFromString) { Gamepad_AddHardwareMapping(TWGS(args, 0)); }
BUILTIN(F_GamepadAddHardwareMappingFromFile) { SetReal(result, GamepadMapping_LoadFile(TWGS(args, 0))); }
BUILTIN(F_GamepadGetHardwareMappings) { SetText(result, Gamepad_HardwareMappingsText()); }
// PadArg is called only for its effect on the result: a slot outside the range gives 0, while for
// a valid slot the result is not set.
BUILTIN(F_GamepadSetColour) {
    if (!NeedsXInput(result)) return;
    PadArg(result, args);
}
// Pads of this system carry no options: both always fail.
BUILTIN(F_GamepadSetOption) {
    if (!NeedsXInput(result)) return;
    int slot = TWGI32(args, 0);
    // A name that is not a string becomes null and is printed as an empty text, since a null
    // pointer must not reach "%s". For slot 0 and the number 5 as name the message is: Failed to
    // set option '' for gamepad 0.
    const char* name = RValue_Kind(&args[1]) == VALUE_STRING ? RValue_StringText(&args[1]) : nullptr;
    g_DebugConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
    SetBool(result, false);
}
BUILTIN(F_GamepadGetOption) {
    if (!NeedsXInput(result)) return;
    int slot = TWGI32(args, 0);
    const char* name = RValue_Kind(&args[1]) == VALUE_STRING ? RValue_StringText(&args[1]) : nullptr;
    g_DebugConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
    // The answer is undefined and not 0 or false, so a script can tell a missing option from an
    // option with such a value.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}

// Both spellings of the colour name share one function. A count changed here has to be matched by
// the indices the function reads.
const BuiltinRow kGamepadRows[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

// --- keyboard and mouse ---

BUILTIN(F_ShowInfo) {
    // Only the display is unsupported: the input is still cleared, so scripts see the same input
    // state after the call as if something had been shown.
    g_DebugConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}
BUILTIN(F_LoadInfo) {
    g_DebugConsole->Output("load_info(str) not supported\n");
    SetReal(result, 0);
}
BUILTIN(F_KeyboardGetNumlock) { SetReal(result, Platform_GetInputSystem()->NumLockOn() ? 1 : 0); }
// The lock can only be toggled, by a press and release of key 0x90, so the keys are sent just when
// the wanted state differs from the present one. If the lock is on and true is asked for, nothing
// is sent; sending the pair would turn it off.
BUILTIN(F_KeyboardSetNumlock) {
    InputSystem* system = Platform_GetInputSystem();
    if (TWGB(args, 0) != system->NumLockOn()) {
        system->SendKey(0x90, true);
        system->SendKey(0x90, false);
    }
}
// Sends the press alone. The script has to follow with keyboard_key_release, which sends the
// matching other half.
BUILTIN(F_KeyboardKeyPress) { Platform_GetInputSystem()->SendKey(TWGI32(args, 0), true); }
BUILTIN(F_KeyboardKeyRelease) { Platform_GetInputSystem()->SendKey(TWGI32(args, 0), false); }
BUILTIN(F_KeyboardSetMap) { IO_SetKeyMap(TWGI32(args, 0), TWGI32(args, 1)); }
BUILTIN(F_KeyboardGetMap) { SetReal(result, IO_GetKeyMap(TWGI32(args, 0))); }
BUILTIN(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }
// The three keyboard checks differ only in the flag they ask for. Their result is the returned
// value itself, whereas the mouse checks are turned into 1 or 0.
BUILTIN(F_KeyboardCheck) { SetReal(result, Interaction_KeyboardCheck(TWGI32(args, 0), kInputDownFlag)); }
BUILTIN(F_KeyboardCheckPressed) { SetReal(result, Interaction_KeyboardCheck(TWGI32(args, 0), kInputPressedFlag)); }
BUILTIN(F_KeyboardCheckReleased) {
    SetReal(result, Interaction_KeyboardCheck(TWGI32(args, 0), kInputReleasedFlag));
}
// Asks the platform for the key at this moment instead of going through Interaction_KeyboardCheck.
// Key 1 means any key: codes 8 to 254 are tried and the first one down ends the loop. With only
// key 65 held the scan stops after 65 and gives 1; codes 1 to 7 do not count as any key.
BUILTIN(F_KeyboardCheckDirect) {
    InputSystem* system = Platform_GetInputSystem();
    int key = TWGI32(args, 0);
    bool down = false;
    if (key == 1) {
        for (int k = 8; k <= 254 && !down; ++k) down = system->IsKeyDown(k);
    } else {
        down = system->IsKeyDown(key);
    }
    SetReal(result, down ? 1 : 0);
}
// The mouse checks and mouse_clear all pass the same fixed 0 as second argument. They have to keep
// agreeing, or a clear would leave standing the state that the checks read.
BUILTIN(F_MouseCheckButton) { SetReal(result, Interaction_MouseCheckButton(TWGI32(args, 0), 0) ? 1 : 0); }
BUILTIN(F_MouseCheckButtonPressed) {
    SetReal(result, Interaction_MouseCheckButtonPressed(TWGI32(args, 0), 0) ? 1 : 0);
}
BUILTIN(F_MouseCheckButtonReleased) {
    SetReal(result, Interaction_MouseCheckButtonReleased(TWGI32(args, 0), 0) ? 1 : 0);
}
BUILTIN(F_MouseWheelUp) { SetReal(result, IO_WheelUp(0) ? 1 : 0); }
BUILTIN(F_MouseWheelDown) { SetReal(result, IO_WheelDown(0) ? 1 : 0); }
// No effect on this system.
BUILTIN(F_NoEffect) {}
// The three clearing built-ins run ProcessMessages before they clear. Input still waiting there
// would otherwise arrive after the clear and bring the key back.
BUILTIN(F_KeyboardClear) {
    int key = TWGI32(args, 0);
    ProcessMessages();
    IO_ClearKey(key);
}
// Buttons are numbered from 1 here, so -1 for all buttons runs from 1 up to and including
// kInputButtonCount. Any other number is passed on as it is.
BUILTIN(F_MouseClear) {
    int button = TWGI32(args, 0);
    ProcessMessages();
    if (button == -1) {
        for (int b = 1; b <= kInputButtonCount; ++b) IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}
BUILTIN(F_IoClear) {
    ProcessMessages();
    IO_Clear();
}

// --- gestures ---

#define GESTURE_TIME(setName, getName, field)                                                       \
    BUILTIN(setName) { Gesture_SetTimeSeconds(&g_GestureSettings.field, TWGR(args, 0)); }            \
    BUILTIN(getName) { SetReal(result, Gesture_GetTimeSeconds(g_GestureSettings.field)); }
// Makes a setter and a getter for one float field. The script's double is narrowed on the way in,
// so 0.1 reads back as about 0.1000000015. As with the time pairs, the setter leaves the result
// alone.
#define GESTURE_VALUE(setName, getName, field)                                                       \
    BUILTIN(setName) { g_GestureSettings.field = static_cast<float>(TWGR(args, 0)); }                \
    BUILTIN(getName) { SetReal(result, g_GestureSettings.field); }

// Time pairs convert between the script's seconds and the stored microseconds:
// gesture_drag_time(0.25) stores 250000, and gesture_get_drag_time then gives 0.25. The field in a
// line must have the type its macro expects, int64_t for GESTURE_TIME and float for GESTURE_VALUE.
GESTURE_TIME(F_GestureDragTime, F_GestureGetDragTime, dragTime)
GESTURE_VALUE(F_GestureDragDistance, F_GestureGetDragDistance, dragDistance)
GESTURE_VALUE(F_GestureFlickSpeed, F_GestureGetFlickSpeed, flickSpeed)
GESTURE_TIME(F_GestureDoubleTapTime, F_GestureGetDoubleTapTime, doubleTapTime)
GESTURE_VALUE(F_GestureDoubleTapDistance, F_GestureGetDoubleTapDistance, doubleTapDistance)
GESTURE_VALUE(F_GesturePinchDistance, F_GestureGetPinchDistance, pinchDistance)
GESTURE_VALUE(F_GesturePinchAngleTowards, F_GestureGetPinchAngleTowards, pinchAngleTowards)
GESTURE_VALUE(F_GesturePinchAngleAway, F_GestureGetPinchAngleAway, pinchAngleAway)
GESTURE_TIME(F_GestureRotateTime, F_GestureGetRotateTime, rotateTime)
GESTURE_VALUE(F_GestureRotateAngle, F_GestureGetRotateAngle, rotateAngle)
BUILTIN(F_GestureTapCount) { g_GestureSettings.tapCountMode = TWGB(args, 0); }
BUILTIN(F_GestureGetTapCount) { SetReal(result, g_GestureSettings.tapCountMode ? 1 : 0); }

// Every setter with one argument has a getter without arguments under the same name with "get_"
// put in. A new setting needs both rows as well as its pair of functions above.
const BuiltinRow kGestureRows[] = {
    {"gesture_drag_time", F_GestureDragTime, 1},
    {"gesture_drag_distance", F_GestureDragDistance, 1},
    {"gesture_flick_speed", F_GestureFlickSpeed, 1},
    {"gesture_double_tap_time", F_GestureDoubleTapTime, 1},
    {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1},
    {"gesture_pinch_distance", F_GesturePinchDistance, 1},
    {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1},
    {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1},
    {"gesture_rotate_time", F_GestureRotateTime, 1},
    {"gesture_rotate_angle", F_GestureRotateAngle, 1},
    {"gesture_tap_count", F_GestureTapCount, 1},
    {"gesture_get_drag_time", F_GestureGetDragTime, 0},
    {"gesture_get_drag_distance", F_GestureGetDragDistance, 0},
    {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0},
    {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0},
    {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0},
    {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0},
    {"gesture_get_rotate_time", F_GestureGetRotateTime, 0},
    {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0},
};

// The family's rows in registration order. The message, question, input and file dialogs
// and the high-score table come with the dialog provider and the game world; their names
// are registered there.
const BuiltinRow kInteractionRows[] = {
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
};

// These names do nothing but still exist in layer mode, so scripts that use them can run. Since
// F_NoEffect sets no result, status and height also leave it at its preset value.
const BuiltinRow kVirtualKeyboardRows[] = {
    {"keyboard_virtual_show", F_NoEffect, 4},
    {"keyboard_virtual_hide", F_NoEffect, 0},
    {"keyboard_virtual_status", F_NoEffect, 0},
    {"keyboard_virtual_height", F_NoEffect, 0},
};

// Kept apart from kInteractionRows because the on-screen keyboard rows are registered between the
// two in layer mode. Joining the tables would change the registration order.
const BuiltinRow kClearingRows[] = {
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_NoEffect, 0},
    {"browser_input_capture", F_NoEffect, 1},
};

}  // namespace

// Does more than register names: it also reads the mapping database and loads the controller
// layer, so it belongs after InputFiles_SetFolders, before which both folders are the working
// folder.
void Gamepad_RegisterBuiltins() {
    RegisterRows(kGamepadRows, std::size(kGamepadRows));
    GamepadMapping_LoadDatabase();
    Gamepad_LoadXInput();
}

void Gesture_RegisterBuiltins() { RegisterRows(kGestureRows, std::size(kGestureRows)); }

// g_LayersMode is read only at this moment, so it must be settled before the call; a later change
// adds or removes no names. In layer mode the gesture names are registered from here, and a
// separate call of Gesture_RegisterBuiltins would add them a second time.
void Interaction_RegisterBuiltins() {
    RegisterRows(kInteractionRows, std::size(kInteractionRows));
    if (g_LayersMode) RegisterRows(kVirtualKeyboardRows, std::size(kVirtualKeyboardRows));
    RegisterRows(kClearingRows, std::size(kClearingRows));
    if (g_LayersMode) Gesture_RegisterBuiltins();
}
