#include "app/world_input.h"

#include "app/gesture.h"
#include "app/input_state.h"
#include "platform/input_system.h"
#include "world/input_stages.h"

namespace {

int AxisTo16(float unit) {
    if (unit < -1) unit = -1;
    if (unit > 1) unit = 1;
    return static_cast<int>((unit + 1.0f) * 32767.5f);
}

bool JoystickPosition(int index, WorldJoystickPosition* out) {
    SystemJoystickReading p;
    if (!Platform_GetInputSystem()->GetSystemJoystick(index, &p)) return false;
    out->x = AxisTo16(p.x);
    out->y = AxisTo16(p.y);
    out->buttons = p.buttons & 0xFF;
    return true;
}

}  // namespace

void WorldInput_Install() {
    WorldInputView view;
    view.keyDown = g_InputStep.keyDown;
    view.keyPressed = g_InputStep.keyPressed;
    view.keyReleased = g_InputStep.keyReleased;
    view.anyKeyDown = &g_InputStep.anyKeyHeld;
    view.anyKeyPressed = &g_InputStep.anyKeyPressed;
    view.anyKeyReleased = &g_InputStep.anyKeyReleased;
    view.buttonDown = IO_ButtonDown;
    view.buttonPressed = IO_ButtonPressed;
    view.buttonReleased = IO_ButtonReleased;
    view.wheelUp = IO_WheelUp;
    view.wheelDown = IO_WheelDown;
    view.roomMouseX = IO_GetDeviceX;
    view.roomMouseY = IO_GetDeviceY;
    view.gestureUpdate = Gesture_Update;
    view.joystickPosition = JoystickPosition;
    World_SetInputView(view);
}
