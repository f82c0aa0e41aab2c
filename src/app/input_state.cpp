/*
 * Gathers keyboard, mouse, wheel and virtual-key input and turns it into one stable snapshot per
 * game step. Window events write the live state as they arrive. Once per step IO_Update clears the
 * old edges, merges the live state into the step state, adds gamepads and virtual keys, and then
 * records or replays. The queries read the step state, so their answers hold still between
 * updates, while several setters and the clearing functions write both states so that the next
 * poll does not bring the old value back. IO_Init has to run before key events count, because it
 * fills the key map and opens the virtual-key table.
 */
#include "app/input_state.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/gamepad.h"
#include "app/input_recording.h"
#include "platform/input_system.h"
#include "script/value.h"
#include "world/input_stages.h"

// Collects window events between polls. Its press, release and wheel flags stay latched until
// IO_PollKeyboardMouse takes them; the down flags are levels and stay.
InputLiveState g_InputLive;
InputStepState g_InputStep;
PointerEntry g_PointerLive[kPointerCount];
// Filled from the live table by IO_CopyPointerTable. IO_UpdateVirtualKeys zeroes the state of the
// pointers it has used, so a touch needs a new copy for the next step.
PointerEntry g_PointerStep[kPointerCount];

namespace {

// Maps a window key code to the code the game sees. It is all zero until IO_ResetKeyMap makes it
// the identity. Targets are stored unchecked, so the key handlers test the mapped value too.
int32_t g_KeyMap[kInputKeyCount];
VirtualKey g_VirtualKeys[kVirtualKeyCount];
// The table itself is a static array; this flag only opens it to lookup, hit testing and drawing
// between IO_Init and IO_Quit.
bool g_VirtualKeysAllocated = false;
// 128 bits, one per virtual key: a 32-bit mask would leave keys 32..127 dead.
uint64_t g_PreviousHits[2] = {0, 0};
// Set by IO_Init and used up by the first IO_PollKeyboardMouse, which then carries values set in
// the step state over to the live state.
bool g_CopyStepToLiveOnce = false;
// Backs the pointer returned by IO_GetKeyboardString, so it must outlive the call.
std::string g_KeyboardStringBuffer;
WindowToGuiFn g_WindowToGui = nullptr;
OverlayHooks g_OverlayHooks;

constexpr int kVkShift = 16;
// Windows virtual-key codes of left and right Shift; kVkShift is the code shared by both sides.
constexpr int kShiftSides[2] = {160, 161};

bool ValidKey(int key) { return key >= 0 && key < kInputKeyCount; }
bool ValidButton(int button) { return button >= 1 && button <= kInputButtonCount; }
bool ValidDevice(int device) { return device >= 0 && device < kInputDeviceCount; }
// Buttons count from 1 and are stored device by device: button 1 of device 0 is slot 0, and button
// 1 of device 1 is slot kInputButtonCount. Check both arguments first, as nothing is checked here.
int ButtonSlot(int button, int device) { return device * kInputButtonCount + button - 1; }

void ClearStepKeyArrays() {
    std::memset(g_InputStep.keyDown, 0, sizeof g_InputStep.keyDown);
    std::memset(g_InputStep.keyPressed, 0, sizeof g_InputStep.keyPressed);
    std::memset(g_InputStep.keyReleased, 0, sizeof g_InputStep.keyReleased);
}

void ClearLiveKeyArrays() {
    std::memset(g_InputLive.keyDown, 0, sizeof g_InputLive.keyDown);
    std::memset(g_InputLive.keyPressed, 0, sizeof g_InputLive.keyPressed);
    std::memset(g_InputLive.keyReleased, 0, sizeof g_InputLive.keyReleased);
}

// Clears buttons and wheel but leaves the device position alone.
void ClearStepDevice(int device) {
    g_InputStep.lastButton[device] = 0;
    g_InputStep.button[device] = 0;
    for (int b = 1; b <= kInputButtonCount; ++b) {
        g_InputStep.buttonDown[ButtonSlot(b, device)] = 0;
        g_InputStep.buttonReleased[ButtonSlot(b, device)] = 0;
        g_InputStep.buttonPressed[ButtonSlot(b, device)] = 0;
    }
    g_InputStep.wheelUp[device] = 0;
    g_InputStep.wheelDown[device] = 0;
}

void ClearLiveMouse() {
    g_InputLive.lastButton = 0;
    g_InputLive.button = 0;
    std::memset(g_InputLive.buttonDown, 0, sizeof g_InputLive.buttonDown);
    std::memset(g_InputLive.buttonPressed, 0, sizeof g_InputLive.buttonPressed);
    std::memset(g_InputLive.buttonReleased, 0, sizeof g_InputLive.buttonReleased);
    g_InputLive.wheelUp = 0;
    g_InputLive.wheelDown = 0;
}

// With setState false only the position moves, so a poll can follow the cursor without ending a
// press that is under way.
void WritePointer0(int x, int y, bool setState, uint32_t state) {
    g_PointerLive[0].x = x;
    g_PointerLive[0].y = y;
    g_PointerLive[0].word4 = 0;
    if (setState) g_PointerLive[0].state = state;
}

// Encodes one code point, with values outside Unicode replaced by U+FFFD. For example 0xE9 takes
// the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void AppendUtf8(std::string& out, int32_t cp) {
    if (cp < 0 || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The lead byte decides the length; a sequence cut by the terminator ends the text there.
int DecodeUtf8(const unsigned char* p, int32_t* cp) {
    // A byte that is no valid lead, such as a stray 0x80, counts as a one-byte sequence with its
    // own value, so the caller still moves forward.
    int length = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 1;
    int32_t value = length == 1 ? *p : length == 2 ? (*p & 0x1F) : length == 3 ? (*p & 0x0F) : (*p & 0x07);
    for (int i = 1; i < length; ++i) {
        // Testing each byte before using it keeps the read inside the string; the result 0 tells
        // the caller to stop.
        if (p[i] == 0) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *cp = value;
    return length;
}

void ResetVirtualKeyTable() {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        g_VirtualKeys[i] = VirtualKey{};
        g_VirtualKeys[i].index = static_cast<uint16_t>(i);
    }
    // Forgetting the old hits keeps a touch from before the reset from showing up as a change on
    // the new table.
    g_PreviousHits[0] = g_PreviousHits[1] = 0;
}

int32_t GetInt32(const uint8_t* p) {
    // Little-endian. The bytes are widened to unsigned before shifting so that a high top byte is
    // not shifted into a sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int16_t GetInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Flags, index and ten 32-bit words make 44 bytes per key. IO_SaveState and IO_ReadState both rely
// on this size.
constexpr int kSavedVirtualKeyBytes = 2 + 2 + 10 * 4;

}  // namespace

// ---------------------------------------------------------------------------------------
// Window events

void IO_OnKeyDown(int key, int modifiers, bool repeat) {
    if (!ValidKey(key)) return;
    int k = g_KeyMap[key];
    // The map can hold any target, so this check guards the array accesses below. A key mapped to
    // an invalid code such as -1 is simply ignored.
    if (!ValidKey(k)) return;
    // Remembered so that IO_OnKeyUp can fall back to the key that was held before this one.
    g_InputLive.previousKey = g_InputLive.currentKey;
    g_InputLive.lastKey = k;
    g_InputLive.currentKey = k;
    // A press edge needs a key that was up and an event that is not an auto-repeat. After
    // IO_ClearKeyboard, a key still held therefore comes back as down through its repeats, without
    // a new press.
    if (g_InputLive.keyDown[k] != 1 && !repeat) g_InputLive.keyPressed[k] = 1;
    g_InputLive.keyDown[k] = 1;
}

void IO_OnKeyUp(int key, int modifiers) {
    if (!ValidKey(key)) return;
    int k = g_KeyMap[key];
    if (!ValidKey(k)) return;
    // Releasing the newest key returns to the one before it if that is still down. Hold 65, press
    // 66, release 66: the current key is 65 again. If 65 goes up first, the current key stays 66.
    // When both remembered keys are the same, as after a repeat, the result is 0.
    if (k == g_InputLive.currentKey) {
        int previous = g_InputLive.previousKey;
        if (ValidKey(previous) && g_InputLive.keyDown[previous] == 1)
            g_InputLive.currentKey = previous == k ? 0 : previous;
        else
            g_InputLive.currentKey = 0;
    }
    g_InputLive.keyDown[k] = 0;
    // A press not yet polled is left set, so a quick tap between two polls reaches the step as
    // both pressed and released.
    g_InputLive.keyReleased[k] = 1;
}

void IO_OnChar(int c) {
    g_InputLive.lastChar = c;
    // A full text starts again with the newest character: readers only need a terminated
    // text of at most 1,024 code points.
    if (g_InputLive.textLength >= kInputTextCapacity - 2) {
        g_InputLive.textLength = 0;
        std::memset(g_InputLive.text, 0, sizeof g_InputLive.text);
    }
    // Backspace removes the last code point instead of being stored; lastChar has already recorded
    // it.
    if (c == 8 && g_InputLive.text[0] != 0) {
        if (g_InputLive.textLength > 0) {
            --g_InputLive.textLength;
            g_InputLive.text[g_InputLive.textLength] = 0;
        }
        return;
    }
    // Control characters below 32 set lastChar but stay out of the text. The terminator is written
    // after the new end in either case.
    if (c >= 32) g_InputLive.text[g_InputLive.textLength++] = c;
    g_InputLive.text[g_InputLive.textLength] = 0;
}

void IO_OnMouseButtonDown(int b, int x, int y) {
    if (!ValidButton(b)) return;
    g_InputLive.lastButton = b;
    g_InputLive.button = b;
    if (g_InputLive.buttonDown[b - 1] == 0) g_InputLive.buttonPressed[b - 1] = 1;
    g_InputLive.buttonDown[b - 1] = 1;
    // Only button 1 drives pointer 0. This state word travels through IO_CopyPointerTable to
    // IO_UpdateVirtualKeys, which tests it against kPointerDown.
    if (b == 1) WritePointer0(x, y, true, 0x80000003u);
}

void IO_OnMouseButtonUp(int b, int x, int y) {
    if (!ValidButton(b)) return;
    g_InputLive.button = 0;
    g_InputLive.buttonDown[b - 1] = 0;
    // Unlike a key release, this withdraws a press that has not been polled, so a click that
    // starts and ends between two polls arrives as a release alone.
    g_InputLive.buttonPressed[b - 1] = 0;
    g_InputLive.buttonReleased[b - 1] = 1;
    if (b == 1) WritePointer0(x, y, true, 0);
}

void IO_OnWheelUp(int, int, int, int* handled) {
    // A flag, not a count: several notches between two polls read as one.
    g_InputLive.wheelUp = 1;
    if (handled) *handled = 1;
}

void IO_OnWheelDown(int, int, int, int* handled) {
    g_InputLive.wheelDown = 1;
    if (handled) *handled = 1;
}

void IO_OnMouseMove(int x, int y) {
    // Keeps the low 16 bits as a signed value, so 65535 becomes -1.
    g_InputLive.cursorX = static_cast<int16_t>(x);
    g_InputLive.cursorY = static_cast<int16_t>(y);
}

void IO_HandlePlatformEvent(const PlatformInputEvent& e) {
    int handled = 0;
    switch (e.kind) {
        case PlatformInputEvent::KeyDown: IO_OnKeyDown(e.key, e.modifiers, e.repeat); break;
        case PlatformInputEvent::KeyUp: IO_OnKeyUp(e.key, e.modifiers); break;
        case PlatformInputEvent::Char: IO_OnChar(e.character); break;
        case PlatformInputEvent::ButtonDown: IO_OnMouseButtonDown(e.button, e.x, e.y); break;
        case PlatformInputEvent::ButtonUp: IO_OnMouseButtonUp(e.button, e.x, e.y); break;
        case PlatformInputEvent::WheelUp: IO_OnWheelUp(e.modifiers, e.x, e.y, &handled); break;
        case PlatformInputEvent::WheelDown: IO_OnWheelDown(e.modifiers, e.x, e.y, &handled); break;
        case PlatformInputEvent::MouseMove: IO_OnMouseMove(e.x, e.y); break;
        // A key or button let go while another window had the focus may send no release here, so
        // held state is dropped rather than left stuck.
        case PlatformInputEvent::Activate:
            IO_ClearKeyboard();
            IO_ClearMouseDevice(0);
            break;
        case PlatformInputEvent::DeviceChange:
            Gamepad_RescanXInput();
            if (!g_CommandLine.noDirectInput) {
                DirectInput_Rescan();
                Joystick_DetectDevices();
            }
            break;
    }
}

// ---------------------------------------------------------------------------------------
// Main loop

void IO_ClearPointerTable() { std::memset(g_PointerLive, 0, sizeof g_PointerLive); }

// Has to run before IO_Update for virtual keys to see the current pointers.
void IO_CopyPointerTable() { std::memcpy(g_PointerStep, g_PointerLive, sizeof g_PointerStep); }

// ---------------------------------------------------------------------------------------
// Per step

// The first poll of a run hands the step state (what the game set before it) back to the
// live state. What the window has already delivered to the live state by then (a key the
// game sent itself in a create event, a click while the first room was made) is newer and is
// kept: a value is taken from the step state only where the live state has none.
namespace {

void HandStepStateToLive(InputLiveState& live, const InputStepState& step) {
    auto keepLive = [](int32_t& to, int32_t from) {
        if (to == 0) to = from;
    };
    // The first code point decides for the whole text. If the window has already delivered text,
    // both it and its last character are kept.
    if (live.text[0] == 0) {
        live.lastChar = step.lastChar;
        std::memcpy(live.text, step.text, sizeof live.text);
    }
    keepLive(live.lastKey, step.lastKey);
    keepLive(live.currentKey, step.currentKey);
    keepLive(live.lastButton, step.lastButton[0]);
    keepLive(live.button, step.button[0]);
    for (int b = 1; b <= kInputButtonCount; ++b) {
        // The three flags move as a group: one live flag is enough to keep all three, so a new
        // release is never mixed with an old down.
        if (live.buttonDown[b - 1] | live.buttonReleased[b - 1] | live.buttonPressed[b - 1]) continue;
        live.buttonDown[b - 1] = step.buttonDown[ButtonSlot(b, 0)];
        live.buttonReleased[b - 1] = step.buttonReleased[ButtonSlot(b, 0)];
        live.buttonPressed[b - 1] = step.buttonPressed[ButtonSlot(b, 0)];
    }
    live.wheelUp |= step.wheelUp[0];
    live.wheelDown |= step.wheelDown[0];
    for (int k = 0; k < kInputKeyCount; ++k) {
        if (live.keyDown[k] | live.keyReleased[k] | live.keyPressed[k]) continue;
        live.keyDown[k] = step.keyDown[k];
        live.keyReleased[k] = step.keyReleased[k];
        live.keyPressed[k] = step.keyPressed[k];
    }
}

}  // namespace

void IO_PollKeyboardMouse() {
    InputLiveState& live = g_InputLive;
    InputStepState& step = g_InputStep;
    if (g_CopyStepToLiveOnce) {
        g_CopyStepToLiveOnce = false;
        HandStepStateToLive(live, step);
    }

    InputSystem* system = Platform_GetInputSystem();
    system->GetScreenCursor(&step.screenX, &step.screenY);
    step.deviceX[0] = live.cursorX;
    step.deviceY[0] = live.cursorY;
    step.mouseCopyX = live.cursorX;
    step.mouseCopyY = live.cursorY;
    // Moves pointer 0 with the cursor and leaves its pressed state to the button handlers.
    WritePointer0(live.cursorX, live.cursorY, false, 0);

    // The two Shift sides are read from the system, and count as held only while the shared Shift
    // key is down in the live state. p is still the previous step's value, because step.keyDown is
    // copied further down; moving this loop below that copy would lose the edges. On a new press d
    // is true and p false, so pressed is 1; one step later both are true and it is 0.
    for (int s : kShiftSides) {
        bool d = system->IsKeyDown(s);
        bool p = step.keyDown[s] != 0;
        bool held = d && live.keyDown[kVkShift] != 0;
        if (held) {
            live.keyDown[s] = 1;
            live.keyReleased[s] = 0;
            live.keyPressed[s] = d != p ? 1 : 0;
        } else {
            live.keyDown[s] = 0;
            live.keyPressed[s] = 0;
            live.keyReleased[s] = d != p ? 1 : 0;
        }
    }

    step.lastChar = live.lastChar;
    std::memcpy(step.text, live.text, sizeof step.text);
    step.lastKey = live.lastKey;
    step.currentKey = live.currentKey;
    std::memcpy(step.keyDown, live.keyDown, sizeof step.keyDown);
    // Edges are merged rather than copied, so a live zero does not wipe an edge already in the
    // step. IO_Update clears the step's edges beforehand.
    for (int k = 0; k < kInputKeyCount; ++k) {
        if (live.keyPressed[k]) step.keyPressed[k] = 1;
        if (live.keyReleased[k]) step.keyReleased[k] = 1;
    }

    step.lastButton[0] = live.lastButton;
    step.button[0] = live.button;
    for (int b = 1; b <= kInputButtonCount; ++b) {
        step.buttonDown[ButtonSlot(b, 0)] = live.buttonDown[b - 1];
        if (live.buttonPressed[b - 1]) step.buttonPressed[ButtonSlot(b, 0)] = 1;
        if (live.buttonReleased[b - 1]) step.buttonReleased[ButtonSlot(b, 0)] = 1;
    }
    step.wheelUp[0] = live.wheelUp;
    step.wheelDown[0] = live.wheelDown;

    // The live edges have now been delivered; left set, they would report the same press again on
    // every step. Down flags stay, as only a release or a clear ends them.
    std::memset(live.keyPressed, 0, sizeof live.keyPressed);
    std::memset(live.keyReleased, 0, sizeof live.keyReleased);
    std::memset(live.buttonPressed, 0, sizeof live.buttonPressed);
    std::memset(live.buttonReleased, 0, sizeof live.buttonReleased);
    live.wheelUp = 0;
    live.wheelDown = 0;
}

void IO_UpdateVirtualKeys() {
    if (!g_VirtualKeysAllocated) return;
    // One bit per key, split into two words: key 70 is bit 6 of word 1. The bits are gathered over
    // all pressed pointers first, so two touches on one key count as one.
    uint64_t hits[2] = {0, 0};
    for (PointerEntry& pointer : g_PointerStep) {
        if (!(pointer.state & kPointerDown)) continue;
        float gx = 0, gy = 0;
        IO_WindowToGui(pointer.x, pointer.y, &gx, &gy);
        // The conversion drops the fraction toward zero, so 49.9 is tested as 49.
        int x = static_cast<int>(gx), y = static_cast<int>(gy);
        for (int i = 0; i < kVirtualKeyCount; ++i) {
            const VirtualKey& key = g_VirtualKeys[i];
            if (!(key.flags & 1)) continue;
            // Left and top belong to the key, right and bottom do not. With neighbours spanning 0
            // to 50 and 50 to 100, x = 50 hits only the second.
            if (key.left <= x && x < key.right && key.top <= y && y < key.bottom)
                hits[i >> 6] |= uint64_t{1} << (i & 63);
        }
        pointer.state = 0;
    }
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        const VirtualKey& key = g_VirtualKeys[i];
        if (!(key.flags & 1)) continue;
        bool now = (hits[i >> 6] >> (i & 63)) & 1;
        // Differs from the previous step exactly when a touch began or ended on this key.
        bool changed = ((hits[i >> 6] ^ g_PreviousHits[i >> 6]) >> (i & 63)) & 1;
        uint8_t *pressed = nullptr, *down = nullptr, *released = nullptr;
        // A nonzero key code wins over the mouse button, which always acts on device 0.
        if (key.keyCode != 0) {
            if (!ValidKey(key.keyCode)) continue;
            pressed = &g_InputStep.keyPressed[key.keyCode];
            down = &g_InputStep.keyDown[key.keyCode];
            released = &g_InputStep.keyReleased[key.keyCode];
        } else {
            if (!ValidButton(key.mouseButton)) continue;
            int slot = ButtonSlot(key.mouseButton, 0);
            pressed = &g_InputStep.buttonPressed[slot];
            down = &g_InputStep.buttonDown[slot];
            released = &g_InputStep.buttonReleased[slot];
        }
        // The first step of a touch sets only the pressed flag, and later steps set down. Down
        // must be set again each step because the poll has just copied the live levels over it.
        if (now && changed) *pressed = 1;
        else if (now) *down = 1;
        else if (changed) *released = 1;
    }
    g_PreviousHits[0] = hits[0];
    g_PreviousHits[1] = hits[1];
}

// Runs one step of input. Only the edges and wheel flags are cleared here; the down levels are
// replaced by the poll or by a playback frame.
void IO_Update() {
    std::memset(g_InputStep.keyPressed, 0, sizeof g_InputStep.keyPressed);
    std::memset(g_InputStep.keyReleased, 0, sizeof g_InputStep.keyReleased);
    std::memset(g_InputStep.wheelUp, 0, sizeof g_InputStep.wheelUp);
    std::memset(g_InputStep.wheelDown, 0, sizeof g_InputStep.wheelDown);
    std::memset(g_InputStep.buttonPressed, 0, sizeof g_InputStep.buttonPressed);
    std::memset(g_InputStep.buttonReleased, 0, sizeof g_InputStep.buttonReleased);

    // Raw playback takes the place of the devices altogether. If no whole frame can be read,
    // nothing is polled instead.
    if (InputRaw_IsPlayback()) {
        InputRaw_ReadFrame();
    } else {
        IO_PollKeyboardMouse();
        Gamepad_Poll();
        // Must follow the poll, which overwrites the down flags and would erase what virtual keys
        // set. The recorder comes after both, so it works on the finished state.
        IO_UpdateVirtualKeys();
        if (g_InputRecorder.IsRecording())
            g_InputRecorder.RecordFrame();
        else if (g_InputRecorder.IsPlaying())
            g_InputRecorder.PlayFrame();
    }
    // Last, so the frame written holds the step state as the game will see it.
    if (InputRaw_IsRecording()) InputRaw_WriteFrame();
}

// ---------------------------------------------------------------------------------------
// Queries and setters

int IO_KeyDown(int key) { return ValidKey(key) ? g_InputStep.keyDown[key] : 0; }
int IO_KeyPressed(int key) { return ValidKey(key) ? g_InputStep.keyPressed[key] : 0; }
int IO_KeyReleased(int key) { return ValidKey(key) ? g_InputStep.keyReleased[key] : 0; }

bool IO_ButtonDown(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && g_InputStep.buttonDown[ButtonSlot(button, device)];
}
bool IO_ButtonPressed(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && g_InputStep.buttonPressed[ButtonSlot(button, device)];
}
bool IO_ButtonReleased(int button, int device) {
    return ValidButton(button) && ValidDevice(device) && g_InputStep.buttonReleased[ButtonSlot(button, device)];
}
bool IO_WheelUp(int device) { return ValidDevice(device) && g_InputStep.wheelUp[device]; }
bool IO_WheelDown(int device) { return ValidDevice(device) && g_InputStep.wheelDown[device]; }
int IO_GetDeviceX(int device) { return ValidDevice(device) ? g_InputStep.deviceX[device] : 0; }
int IO_GetDeviceY(int device) { return ValidDevice(device) ? g_InputStep.deviceY[device] : 0; }

int IO_GetCurrentKey() { return g_InputStep.currentKey; }
void IO_SetCurrentKey(int key) {
    // Changes the step state only, so the next poll replaces it with the live current key.
    if (key <= 255) g_InputStep.currentKey = key;
}

int IO_GetLastKey() { return g_InputStep.lastKey; }
void IO_SetLastKey(int key) {
    g_InputStep.lastKey = key;
    g_InputLive.lastKey = key;
    // Also drops the live current key, so after the next poll IO_GetCurrentKey gives 0 unless
    // another key has gone down.
    g_InputLive.currentKey = 0;
}

int IO_GetLastChar() { return g_InputStep.lastChar; }
void IO_SetLastChar(int character) {
    // Keeps the low byte and extends its sign: 65 stays 65, but 200 is stored as -56.
    int32_t value = static_cast<int8_t>(character & 0xFF);
    g_InputStep.lastChar = value;
    g_InputLive.lastChar = value;
}

const char* IO_GetKeyboardString() {
    // The buffer is shared and rebuilt on each call, so a returned pointer is good only until the
    // next one.
    g_KeyboardStringBuffer.clear();
    for (int i = 0; i < kInputTextCapacity && g_InputStep.text[i] != 0; ++i)
        AppendUtf8(g_KeyboardStringBuffer, g_InputStep.text[i]);
    return g_KeyboardStringBuffer.c_str();
}

void IO_SetKeyboardString(const char* utf8) {
    int length = 0;
    if (utf8) {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8);
        // Stops at the length limit or at a sequence cut short. A null or empty string skips the
        // loop and leaves an empty text.
        while (*p && length < kInputTextMaxLength) {
            int32_t cp = 0;
            int used = DecodeUtf8(p, &cp);
            if (used == 0) break;
            p += used;
            g_InputStep.text[length++] = cp;
        }
    }
    g_InputStep.text[length] = 0;
    // The live text gets the same content and length, so further typing continues at the end of
    // the new text and the next poll does not undo it.
    g_InputLive.textLength = length;
    std::memcpy(g_InputLive.text, g_InputStep.text, sizeof g_InputLive.text);
}

int IO_GetMouseButton(int device) { return ValidDevice(device) ? g_InputStep.button[device] : 0; }
void IO_SetMouseButton(int button, int device) {
    if (ValidButton(button) && ValidDevice(device)) g_InputStep.button[device] = button;
}
int IO_GetLastMouseButton(int device) { return ValidDevice(device) ? g_InputStep.lastButton[device] : 0; }
void IO_SetLastMouseButton(int button, int device) {
    if (ValidButton(button) && ValidDevice(device)) g_InputStep.lastButton[device] = button;
}

int IO_GetKeyMap(int key) { return ValidKey(key) ? g_KeyMap[key] : key; }
void IO_SetKeyMap(int key, int target) {
    // The target is not checked here; IO_OnKeyDown and IO_OnKeyUp ignore keys whose target is out
    // of range.
    if (ValidKey(key)) g_KeyMap[key] = target;
}
void IO_ResetKeyMap() {
    for (int k = 0; k < kInputKeyCount; ++k) g_KeyMap[k] = k;
}

namespace {

const uint8_t* KeyFlags(InputFlag flag) {
    switch (flag) {
        case kInputPressedFlag: return g_InputStep.keyPressed;
        case kInputReleasedFlag: return g_InputStep.keyReleased;
        default: return g_InputStep.keyDown;
    }
}

bool MouseCheck(int button, int device, bool (*query)(int, int)) {
    // Button 0 asks for no button and -1 for any button. An invalid device answers false to each
    // query, so button 0 is true there.
    if (button == 0 || button == -1) {
        bool any = false;
        for (int b = 1; b <= kInputButtonCount; ++b) any |= query(b, device);
        return button == -1 ? any : !any;
    }
    return query(button, device);
}

}  // namespace

int Interaction_KeyboardCheck(int key, InputFlag flag) {
    const uint8_t* flags = KeyFlags(flag);
    // Key 0 asks for no key and key 1 for any key, so these two codes cannot be queried on their
    // own.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < kInputKeyCount; ++k) any |= flags[k] != 0;
        // With nothing set, any is false: key 0 compares false == false and gives 1, key 1 gives
        // 0. With a key set, the results swap.
        return (key == 1) == any ? 1 : 0;
    }
    return ValidKey(key) ? flags[key] : 0;
}

bool Interaction_MouseCheckButton(int button, int device) { return MouseCheck(button, device, IO_ButtonDown); }
bool Interaction_MouseCheckButtonPressed(int button, int device) {
    return MouseCheck(button, device, IO_ButtonPressed);
}
bool Interaction_MouseCheckButtonReleased(int button, int device) {
    return MouseCheck(button, device, IO_ButtonReleased);
}

// ---------------------------------------------------------------------------------------
// Virtual keys

int IO_FindFreeVirtualKey() {
    if (!g_VirtualKeysAllocated) return -1;
    // Zero flags mark a free slot. Deleting only zeroes the flags, so a free slot may still hold
    // its old rectangle and codes.
    for (int i = 0; i < kVirtualKeyCount; ++i)
        if (g_VirtualKeys[i].flags == 0) return i;
    return -1;
}

VirtualKey* IO_GetVirtualKey(int index) {
    if (!g_VirtualKeysAllocated || index < 0 || index >= kVirtualKeyCount) return nullptr;
    // Points into the table itself, so writes take effect at once, and the slot may be reused
    // after it is deleted.
    return &g_VirtualKeys[index];
}

void IO_DeleteVirtualKey(int index) {
    if (VirtualKey* key = IO_GetVirtualKey(index)) key->flags = 0;
}

void IO_ClearVirtualKeys() {
    if (!g_VirtualKeysAllocated) return;
    for (VirtualKey& key : g_VirtualKeys) key.flags = 0;
}

void IO_SetWindowToGui(WindowToGuiFn fn) { g_WindowToGui = fn; }

void IO_WindowToGui(int windowX, int windowY, float* guiX, float* guiY) {
    if (g_WindowToGui) {
        g_WindowToGui(windowX, windowY, guiX, guiY);
        return;
    }
    // Without a converter, window coordinates are used as GUI coordinates, and either output may
    // be null.
    if (guiX) *guiX = static_cast<float>(windowX);
    if (guiY) *guiY = static_cast<float>(windowY);
}

void IO_SetOverlayHooks(const OverlayHooks& hooks) { g_OverlayHooks = hooks; }

void IO_DrawVirtualKeys() {
    if (!g_VirtualKeysAllocated || !g_OverlayHooks.triangles) return;
    bool any = false;
    // Bit 1 of the flags makes a key visible and bit 0 makes it react, independently of each
    // other. This first pass avoids calling the begin and end hooks when there is nothing to draw.
    for (const VirtualKey& key : g_VirtualKeys) any |= (key.flags & 2) != 0;
    if (!any) return;
    OverlayMetrics m;
    if (g_OverlayHooks.metrics && !g_OverlayHooks.metrics(&m)) return;
    // A GUI size of -1 means the window's own size. The test below keeps a zero size out of the
    // divisions in mapX and mapY.
    float guiW = static_cast<float>(m.guiWidth == -1 ? m.windowWidth : m.guiWidth);
    float guiH = static_cast<float>(m.guiHeight == -1 ? m.windowHeight : m.guiHeight);
    if (guiW <= 0 || guiH <= 0) return;
    // Scales GUI units into the window area left after equal margins on both sides. With a GUI 640
    // wide, a window 1280 wide and a margin of 160, x = 320 gives 0.5 * 960 + 160 = 640, the
    // middle of the window.
    auto mapX = [&](float x) { return x / guiW * (m.windowWidth - 2.0f * m.surfaceLeft) + m.surfaceLeft; };
    auto mapY = [&](float y) { return y / guiH * (m.windowHeight - 2.0f * m.surfaceTop) + m.surfaceTop; };
    if (g_OverlayHooks.begin) g_OverlayHooks.begin();
    for (const VirtualKey& key : g_VirtualKeys) {
        if (!(key.flags & 2)) continue;
        float x0 = mapX(static_cast<float>(key.left)), y0 = mapY(static_cast<float>(key.top));
        float x1 = mapX(static_cast<float>(key.right)), y1 = mapY(static_cast<float>(key.bottom));
        // Two triangles that share the diagonal from top left to bottom right, as six x, y pairs.
        const float xy[12] = {x0, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y0};
        g_OverlayHooks.triangles(xy, 6);
    }
    if (g_OverlayHooks.end) g_OverlayHooks.end();
}

// ---------------------------------------------------------------------------------------
// Clearing

void IO_ClearKeyboard() {
    g_InputStep.lastKey = 0;
    g_InputStep.currentKey = 0;
    g_InputStep.lastChar = 0;
    g_InputStep.anyKeyPressed = g_InputStep.anyKeyReleased = g_InputStep.anyKeyHeld = 0;
    // The live state is cleared along with the step state; otherwise the next poll would copy the
    // old keys back.
    g_InputLive.lastKey = 0;
    g_InputLive.currentKey = 0;
    g_InputLive.lastChar = 0;
    ClearStepKeyArrays();
    ClearLiveKeyArrays();
}

void IO_ClearKeyboardString() {
    std::memset(g_InputStep.text, 0, sizeof g_InputStep.text);
    g_InputLive.textLength = 0;
    std::memcpy(g_InputLive.text, g_InputStep.text, sizeof g_InputLive.text);
}

void IO_Clear() {
    IO_ClearKeyboardString();
    IO_ClearKeyboard();
    ClearStepDevice(0);
    ClearLiveMouse();
}

void IO_ClearKey(int key) {
    if (!ValidKey(key)) return;
    g_InputStep.keyDown[key] = g_InputStep.keyPressed[key] = g_InputStep.keyReleased[key] = 0;
    g_InputLive.keyDown[key] = g_InputLive.keyPressed[key] = g_InputLive.keyReleased[key] = 0;
}

void IO_ClearMouseDevice(int device) {
    if (!ValidDevice(device)) return;
    ClearStepDevice(device);
    // The live state holds a single mouse, which is device 0; the other devices have only step
    // values here.
    if (device == 0) ClearLiveMouse();
}

void IO_ClearMouseButton(int button, int device) {
    if (!ValidButton(button) || !ValidDevice(device)) return;
    int slot = ButtonSlot(button, device);
    g_InputStep.buttonDown[slot] = g_InputStep.buttonReleased[slot] = g_InputStep.buttonPressed[slot] = 0;
    if (device == 0)
        g_InputLive.buttonDown[button - 1] = g_InputLive.buttonReleased[button - 1] =
            g_InputLive.buttonPressed[button - 1] = 0;
}

// ---------------------------------------------------------------------------------------
// Life cycle and saved games

void IO_Init() {
    std::memset(g_PointerStep, 0, sizeof g_PointerStep);
    IO_Clear();
    IO_ResetKeyMap();
    // Set after the clearing, so whatever the game puts into the step state before the first poll
    // is what gets handed over.
    g_CopyStepToLiveOnce = true;
    InputRaw_Open();
    ResetVirtualKeyTable();
    g_VirtualKeysAllocated = true;
}

void IO_Quit() {
    Gamepad_FreeAll();
    InputRaw_Close();
    g_VirtualKeysAllocated = false;
    ResetVirtualKeyTable();
}

bool IO_SaveState(IValueStream* stream) {
    if (!stream) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + static_cast<size_t>(kVirtualKeyCount) * kSavedVirtualKeyBytes);
    // Writes the low bytes first, one at a time, so the saved layout does not depend on struct
    // padding or byte order. A full table of 128 keys takes 8 + 128 * 44 = 5,640 bytes.
    auto put = [&bytes](uint32_t v, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(kSavedInputTag), 4);
    put(static_cast<uint32_t>(kVirtualKeyCount), 4);
    for (const VirtualKey& key : g_VirtualKeys) {
        put(key.flags, 2);
        put(key.index, 2);
        // This order is the saved format and must match the pointer list in IO_ReadState.
        const int32_t words[10] = {key.left,        key.top,         key.right,   key.bottom,
                                   key.width,       key.height,      key.reserved[0],
                                   key.reserved[1], key.keyCode,     key.mouseButton};
        for (int32_t w : words) put(static_cast<uint32_t>(w), 4);
    }
    return stream->WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool IO_ReadState(IValueStream* stream, StagedInput* out) {
    if (!stream) return false;
    int64_t left = 0;
    const uint8_t* p = stream->PeekBytes(&left);
    if (!p || left < 8 || GetInt32(p) != kSavedInputTag) return false;
    const int32_t count = GetInt32(p + 4);
    // Dividing avoids a 32-bit product that a huge count would overflow. With 100 bytes left, (100
    // - 8) / 44 is 2, so a count of 2 passes and 3 is refused.
    if (count < 0 || (left - 8) / kSavedVirtualKeyBytes < count) return false;
    p += 8;
    // Starts from empty slots, so a section with fewer keys than the table leaves the rest free.
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        out->keys[i] = VirtualKey{};
        out->keys[i].index = static_cast<uint16_t>(i);
    }
    const int kept = count < kVirtualKeyCount ? count : kVirtualKeyCount;
    for (int i = 0; i < kept; ++i, p += kSavedVirtualKeyBytes) {
        VirtualKey& key = out->keys[i];
        key.flags = static_cast<uint16_t>(GetInt16(p));
        key.index = static_cast<uint16_t>(GetInt16(p + 2));
        int32_t* words[10] = {&key.left,        &key.top,         &key.right,   &key.bottom,
                              &key.width,       &key.height,      &key.reserved[0],
                              &key.reserved[1], &key.keyCode,     &key.mouseButton};
        for (int w = 0; w < 10; ++w) *words[w] = GetInt32(p + 4 + 4 * w);
    }
    // Skips by the saved count, not the kept one, so the stream ends up behind the section even
    // when extra keys were ignored. Nothing is skipped before the section is accepted.
    return stream->SkipBytes(8 + static_cast<int64_t>(count) * kSavedVirtualKeyBytes);
}

// Replaces the whole table in one copy and cannot fail, so the checking belongs in IO_ReadState
// beforehand.
void IO_ApplyState(const StagedInput& staged) { std::memcpy(g_VirtualKeys, staged.keys, sizeof g_VirtualKeys); }

bool IO_LoadState(IValueStream* stream) {
    // Staged, so that a refused section leaves the table as it was.
    StagedInput staged;
    if (!IO_ReadState(stream, &staged)) return false;
    IO_ApplyState(staged);
    return true;
}
