// Input system layer: what the engine asks of the operating system about keyboards,
// pointers and game controllers, and the neutral input events the window feeds to the input
// state.
// Owns: the process-wide pointer to the installed input system (the null twin until the
// shell installs another).
// Invariant: Platform_GetInputSystem() never returns null.
// Threads: main thread only (SDL events and devices live on the thread that pumps events).
//
// Layer checklist. Supported:
//  - keyboard and mouse events as virtual-key codes (0..255), characters, buttons 1..5,
//    wheel and motion; activation changes; device-change notices;
//  - the system's own key state and the cursor position in screen coordinates;
//  - game controllers with the standard layout in four user slots (the XInput path):
//    16 buttons in the XInput bit order, triggers 0..255, sticks up-positive, rumble;
//  - other joysticks (the DirectInput path): enumeration, raw buttons, axes in -1..1 and
//    hats as bitmasks (1 up, 2 right, 4 down, 8 left), losing and re-acquiring a device.
//  - the position query of the first system joysticks (two axes, buttons as bits);
//  - Num Lock state, and key events sent to the game's own event queue.
// Not supported: key events sent to other programs, controller colours, touch screens
// (pointer devices other than the mouse).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One input event in the engine's terms. The SDL layer turns one SDL event into up to four
// of these (Ctrl and Alt give the generic and the side code; some keys also type a control
// character).
struct PlatformInputEvent {
    enum Kind : int32_t {
        KeyDown,       // key, modifiers, repeat
        KeyUp,         // key, modifiers
        Char,          // character (one code point)
        ButtonDown,    // button 1..5, x, y (client coordinates)
        ButtonUp,      // button, x, y
        WheelUp,       // modifiers, x, y
        WheelDown,     // modifiers, x, y
        MouseMove,     // x, y
        Activate,      // the window gained or lost the focus
        DeviceChange,  // a controller or joystick came or went
    };
    Kind kind = KeyDown;
    int32_t key = 0;
    int32_t modifiers = 0;  // bit 0 Shift, bit 1 Alt, bit 2 Ctrl
    bool repeat = false;
    int32_t character = 0;
    int32_t button = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// XInput-like state of a standard controller. Button bits: 0 d-pad up, 1 down, 2 left,
// 3 right, 4 start, 5 back, 6 left stick, 7 right stick, 8 left shoulder, 9 right shoulder,
// 10 guide, 12 A, 13 B, 14 X, 15 Y. Sticks are -32768..32767 with up positive.
struct ControllerState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

enum class DeviceResult { Ok, InputLost, OtherAppHasPriority, Failed };

struct JoystickInfo {
    uint64_t instanceId = 0;    // stays the same while the device stays attached
    uint8_t productGuid[16] = {};
    std::string instanceName;
    std::string productName;
};

inline constexpr int kJoystickMaxButtons = 128;
inline constexpr int kJoystickMaxAxes = 40;
inline constexpr int kJoystickMaxHats = 4;

// The plain position query of the first system joysticks (game controllers included): the
// first two axes in -1..1 (y grows downward) and buttons 1..32 as bits 0..31.
struct SystemJoystickReading {
    float x = 0, y = 0;
    uint32_t buttons = 0;
};

struct JoystickCaps {
    int buttons = 0, axes = 0, hats = 0;  // each at most the maximum above
};

struct JoystickState {
    uint8_t buttons[kJoystickMaxButtons] = {};
    float axes[kJoystickMaxAxes] = {};  // -1..1
    int32_t hats[kJoystickMaxHats] = {};  // bitmask, 0 centred
};

class InputSystem {
public:
    virtual ~InputSystem() = default;

    // Keyboard and pointer.
    virtual bool IsKeyDown(int virtualKey) = 0;
    virtual void GetScreenCursor(int32_t* x, int32_t* y) = 0;
    virtual bool NumLockOn() = 0;
    // A key event as if the user typed it; it reaches the game through the event queue.
    virtual void SendKey(int virtualKey, bool down) = 0;

    // Refreshes device state (called once per step before controllers are read).
    virtual void UpdateDevices() = 0;

    // Standard controllers, users 0..3.
    virtual bool ControllersAvailable() = 0;
    virtual void RescanControllers() = 0;
    virtual bool GetControllerState(int user, ControllerState* out) = 0;
    // 1 standard gamepad; other XInput subtypes where the system can tell.
    virtual bool GetControllerSubtype(int user, int* subtype) = 0;
    virtual void SetControllerVibration(int user, uint16_t left, uint16_t right) = 0;
    // Releases every controller opened for the users (shut-down).
    virtual void CloseControllers() = 0;

    // Other joysticks.
    virtual bool JoysticksAvailable() = 0;
    // False when the list cannot be had at all.
    virtual bool EnumerateJoysticks(std::vector<JoystickInfo>* out) = 0;
    // Opens and configures the device; null when that fails.
    virtual void* OpenJoystick(uint64_t instanceId, JoystickCaps* caps) = 0;
    virtual DeviceResult PollJoystick(void* device, JoystickState* out) = 0;
    virtual DeviceResult AcquireJoystick(void* device) = 0;
    virtual void CloseJoystick(void* device) = 0;

    // The index-th joystick of the system in attachment order, controllers with the standard
    // layout included; false when there is none or it cannot be read.
    virtual bool GetSystemJoystick(int index, SystemJoystickReading* out) {
        (void)index;
        (void)out;
        return false;
    }
};

InputSystem* Platform_GetInputSystem();
// Null restores the null twin.
void Platform_SetInputSystem(InputSystem* system);
// The null twin: no keys down, cursor at 0, no devices.
InputSystem* Platform_NullInputSystem();

// --- SDL layer (sdl_input.cpp) ---
union SDL_Event;

// The SDL input system. Needs SDL's joystick and game-controller subsystems for devices;
// without them it still answers the keyboard and cursor queries.
InputSystem* SdlInput_System();
// Windows-style virtual-key code of an SDL scancode; for Shift, Ctrl and Alt the side code
// (0xA0..0xA5). 0 for a scancode with no key. Key events first take the layout's key code
// (letters, digits, punctuation) and fall back to this.
int SdlInput_ScancodeToVirtualKey(int scancode);
// Translates one SDL event into at most max input events and returns how many; also keeps
// the system key state that IsKeyDown answers from.
int SdlInput_TranslateEvent(const SDL_Event* event, PlatformInputEvent* out, int max);
// The window keys sent by the game (SendKey) are addressed to; the platform layer sets it
// when it makes or destroys its window (0: none, nothing is sent).
void SdlInput_SetTargetWindow(uint32_t windowId);
// Forgets the system key state (tests, restart).
void SdlInput_ResetKeyState();
