// Keyboard and mouse state: the live copy the window's events write, the step copy that
// scripts and events read, the pointer table, the on-screen virtual keys, the key map and
// the input section of saved games; IO_Update, the per-step refresh.
// Owns: everything above, process-wide and single-instance.
// Invariant: the step state changes only in IO_Update (poll, raw playback, recorder
// playback), in the clearing operations and in the setters, so it is stable for a whole
// frame step; a press or release that reaches the live state between two steps is seen by
// exactly one step. Keys are 0..255, devices 0..9 (0 the mouse), buttons 1..5; anything
// outside those ranges is ignored by writers and answered with 0 by readers.
// Threads: main thread only; the window's events are handled on the main thread too, so no
// lock guards the live state.
#pragma once

#include <cstdint>

class IValueStream;
struct PlatformInputEvent;

inline constexpr int kInputKeyCount = 256;
inline constexpr int kInputDeviceCount = 10;
inline constexpr int kInputButtonCount = 5;
inline constexpr int kInputTextCapacity = 1025;  // code points including the terminator
inline constexpr int kInputTextMaxLength = 1024; // code points the setter keeps
inline constexpr int kPointerCount = 128;
inline constexpr int kVirtualKeyCount = 128;
inline constexpr int32_t kSavedInputTag = 852;
inline constexpr uint32_t kPointerDown = 0x80000000u;

struct InputLiveState {
    int32_t lastChar;
    int32_t text[kInputTextCapacity];
    int32_t textLength;
    int32_t lastKey, currentKey, previousKey;
    uint8_t keyDown[kInputKeyCount], keyPressed[kInputKeyCount], keyReleased[kInputKeyCount];
    int32_t lastButton, button;
    uint8_t buttonDown[kInputButtonCount], buttonPressed[kInputButtonCount], buttonReleased[kInputButtonCount];
    uint8_t wheelUp, wheelDown;
    int32_t cursorX, cursorY;
};

struct InputStepState {
    int32_t lastChar;
    int32_t text[kInputTextCapacity];
    int32_t lastKey, currentKey;
    uint8_t anyKeyPressed, anyKeyReleased, anyKeyHeld;  // written only by recorder playback
    uint8_t keyDown[kInputKeyCount], keyReleased[kInputKeyCount], keyPressed[kInputKeyCount];
    // Per device; button flags are device-major: [device * 5 + button - 1].
    int32_t lastButton[kInputDeviceCount], button[kInputDeviceCount];
    uint8_t buttonDown[kInputDeviceCount * kInputButtonCount];
    uint8_t buttonReleased[kInputDeviceCount * kInputButtonCount];
    uint8_t buttonPressed[kInputDeviceCount * kInputButtonCount];
    uint8_t wheelUp[kInputDeviceCount], wheelDown[kInputDeviceCount];
    int32_t deviceX[kInputDeviceCount], deviceY[kInputDeviceCount];  // window coordinates
    int32_t screenX, screenY;      // cursor in screen coordinates
    int32_t mouseCopyX, mouseCopyY;  // second copy of device 0's window position
};

struct PointerEntry {
    uint32_t state;  // bit 31 while down
    int32_t x, y;
    int32_t word3, word4;
};

struct VirtualKey {
    uint16_t flags;  // bit 0 in use, bit 1 shown
    uint16_t index;  // own position; the script handle is index + 1
    int32_t left, top, right, bottom;  // GUI coordinates, right and bottom exclusive
    int32_t width, height;
    int32_t reserved[2];
    int32_t keyCode;      // 0: press mouseButton on device 0 instead
    int32_t mouseButton;  // 1..5
};

extern InputLiveState g_InputLive;
extern InputStepState g_InputStep;
extern PointerEntry g_PointerLive[kPointerCount];
extern PointerEntry g_PointerStep[kPointerCount];

// --- window events (live state) ---
void IO_OnKeyDown(int key, int modifiers, bool repeat);
void IO_OnKeyUp(int key, int modifiers);
void IO_OnChar(int character);
void IO_OnMouseButtonDown(int button, int x, int y);
void IO_OnMouseButtonUp(int button, int x, int y);
void IO_OnWheelUp(int modifiers, int x, int y, int* handled);
void IO_OnWheelDown(int modifiers, int x, int y, int* handled);
void IO_OnMouseMove(int x, int y);
// Dispatches one translated window event to the handlers above (activation clears the
// keyboard and the mouse; a device change rescans the gamepads).
void IO_HandlePlatformEvent(const PlatformInputEvent& event);

// --- main loop ---
void IO_ClearPointerTable();  // platform start: the live pointer table
void IO_CopyPointerTable();   // start of every main-loop pass: live -> step copy

// --- per step ---
void IO_Update();
void IO_PollKeyboardMouse();
void IO_UpdateVirtualKeys();

// --- queries and setters ---
int IO_KeyDown(int key);
int IO_KeyPressed(int key);
int IO_KeyReleased(int key);
bool IO_ButtonDown(int button, int device);
bool IO_ButtonPressed(int button, int device);
bool IO_ButtonReleased(int button, int device);
bool IO_WheelUp(int device);
bool IO_WheelDown(int device);
int IO_GetDeviceX(int device);  // window coordinates; 0 outside 0..9
int IO_GetDeviceY(int device);
int IO_GetCurrentKey();
void IO_SetCurrentKey(int key);
int IO_GetLastKey();
void IO_SetLastKey(int key);
int IO_GetLastChar();
void IO_SetLastChar(int character);
// UTF-8 of the step text; the buffer is reused by the next call.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* utf8);
int IO_GetMouseButton(int device);
void IO_SetMouseButton(int button, int device);
int IO_GetLastMouseButton(int device);
void IO_SetLastMouseButton(int button, int device);
int IO_GetKeyMap(int key);
void IO_SetKeyMap(int key, int target);
void IO_ResetKeyMap();

// What the keyboard and mouse built-ins answer. Key 0: no key has the flag; key 1: any key
// 0..255 has it; 2..255: that key's flag; anything else 0. Button -1: any of 1..5 has the
// flag; 0: none has it; 1..5: that button's flag; anything else false.
enum InputFlag { kInputDownFlag, kInputPressedFlag, kInputReleasedFlag };
int Interaction_KeyboardCheck(int key, InputFlag flag);
bool Interaction_MouseCheckButton(int button, int device);
bool Interaction_MouseCheckButtonPressed(int button, int device);
bool Interaction_MouseCheckButtonReleased(int button, int device);

// --- virtual keys ---
int IO_FindFreeVirtualKey();  // -1 when none is free or the table does not exist
VirtualKey* IO_GetVirtualKey(int index);  // null outside 0..127 or without the table
void IO_DeleteVirtualKey(int index);
void IO_ClearVirtualKeys();
void IO_DrawVirtualKeys();

// The window-to-GUI transform of the GUI layer; identity until the renderer installs one.
using WindowToGuiFn = void (*)(int windowX, int windowY, float* guiX, float* guiY);
void IO_SetWindowToGui(WindowToGuiFn fn);
void IO_WindowToGui(int windowX, int windowY, float* guiX, float* guiY);

// Overlay drawing of shown virtual keys: metrics gives GUI size (-1 unset), window size and
// the application surface's top-left; draw gets each rectangle's two triangles as six x, y
// pairs in window coordinates.
struct OverlayMetrics {
    int guiWidth = -1, guiHeight = -1;
    int windowWidth = 0, windowHeight = 0;
    int surfaceLeft = 0, surfaceTop = 0;
};
struct OverlayHooks {
    bool (*metrics)(OverlayMetrics* out) = nullptr;
    void (*begin)() = nullptr;
    void (*triangles)(const float* xy, int vertexCount) = nullptr;
    void (*end)() = nullptr;
};
void IO_SetOverlayHooks(const OverlayHooks& hooks);

// --- clearing ---
void IO_Clear();
void IO_ClearKeyboard();
void IO_ClearKey(int key);
void IO_ClearMouseDevice(int device);
void IO_ClearMouseButton(int button, int device);
void IO_ClearKeyboardString();

// --- life cycle and saved games ---
void IO_Init();
void IO_Quit();
// The saved-game section: marker 852, the entry count, then per entry two 16-bit words and
// ten 32-bit words, written as raw bytes at the stream's position.
bool IO_SaveState(IValueStream* stream);
// False, with the table unchanged, when the section does not begin with 852, holds a
// negative count or is shorter than its count says. Entries past the table's 128 are read
// over so the rest of the saved game is read from the right place.
bool IO_LoadState(IValueStream* stream);
// The two halves of the load: the section checked and read into staging, and the staging
// put in place (which cannot fail).
struct StagedInput {
    VirtualKey keys[kVirtualKeyCount];
};
bool IO_ReadState(IValueStream* stream, StagedInput* out);
void IO_ApplyState(const StagedInput& staged);
