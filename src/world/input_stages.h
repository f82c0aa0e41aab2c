// The input stages of the frame step: keyboard, joystick and mouse events (with mouse enter
// and leave) raised from the step's input state, which the world reads through a view the
// shell installs (the world does not call the shell).
// Owns: the installed view, the mouse position of the step, the joystick presence mask and
// whether joystick events are wanted.
// Invariant: every pass takes its own stamp, so instances created by an event of a pass wait
// for the next pass; the view is read only during the stages.
// Main thread only.
#pragma once

#include <cstdint>

struct WorldJoystickPosition {
    int32_t x = 32767, y = 32767;  // 0..65535, y growing downward
    uint32_t buttons = 0;          // bit k - 1: button k
};

struct WorldInputView {
    // The step's key arrays (256 entries each) and the three any-key flags that recorded
    // playback sets; null entries read as nothing held.
    const uint8_t* keyDown = nullptr;
    const uint8_t* keyPressed = nullptr;
    const uint8_t* keyReleased = nullptr;
    const uint8_t* anyKeyDown = nullptr;
    const uint8_t* anyKeyPressed = nullptr;
    const uint8_t* anyKeyReleased = nullptr;
    // Mouse devices 0..9, buttons 1..5.
    bool (*buttonDown)(int button, int device) = nullptr;
    bool (*buttonPressed)(int button, int device) = nullptr;
    bool (*buttonReleased)(int button, int device) = nullptr;
    bool (*wheelUp)(int device) = nullptr;
    bool (*wheelDown)(int device) = nullptr;
    // The device's position in room coordinates.
    int (*roomMouseX)(int device) = nullptr;
    int (*roomMouseY)(int device) = nullptr;
    // Whether the window counts as visible (not installed: visible).
    bool (*windowVisible)() = nullptr;
    // The per-step gesture pass.
    void (*gestureUpdate)() = nullptr;
    // Joystick 0 or 1 (the first two of the system); false when absent or unreadable.
    bool (*joystickPosition)(int index, WorldJoystickPosition* out) = nullptr;
};

void World_SetInputView(const WorldInputView& view);
const WorldInputView& World_InputView();

void HandleKeyboard();
void HandleJoystick();
void HandleMouse();
void HandleMouseEnterLeave();
// Probes joysticks 1 and 2 when joystick events are wanted; returns the presence mask.
int Joystick_DetectDevices();
// Back to the start of a run: presence to be detected, "wanted" not yet computed.
void InputStages_Reset();
int InputStages_JoystickPresence();
// The room-coordinate mouse position HandleMouse took.
void InputStages_MousePosition(int* x, int* y);
