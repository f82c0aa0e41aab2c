// SDL input layer: scancode table, event translation, system key state, and the controller
// and joystick access behind InputSystem.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/input_system.h"
#include "platform/sdl_key_table.h"

namespace {

// One row per scancode that has a key. Shift, Ctrl and Alt carry their side codes; the
// generic code (16, 17, 18) is derived from them.
struct ScancodeRow {
    SDL_Scancode scancode;
    uint8_t virtualKey;
};

// The order matters where two scancodes share a key code: ScancodeForSentKey takes the first
// match, so 0x0D is sent as Return rather than keypad Enter, and 0xDC as Backslash rather than the
// non-US hash key.
constexpr ScancodeRow kScancodeTable[] = {
    {SDL_SCANCODE_A, 'A'}, {SDL_SCANCODE_B, 'B'}, {SDL_SCANCODE_C, 'C'}, {SDL_SCANCODE_D, 'D'},
    {SDL_SCANCODE_E, 'E'}, {SDL_SCANCODE_F, 'F'}, {SDL_SCANCODE_G, 'G'}, {SDL_SCANCODE_H, 'H'},
    {SDL_SCANCODE_I, 'I'}, {SDL_SCANCODE_J, 'J'}, {SDL_SCANCODE_K, 'K'}, {SDL_SCANCODE_L, 'L'},
    {SDL_SCANCODE_M, 'M'}, {SDL_SCANCODE_N, 'N'}, {SDL_SCANCODE_O, 'O'}, {SDL_SCANCODE_P, 'P'},
    {SDL_SCANCODE_Q, 'Q'}, {SDL_SCANCODE_R, 'R'}, {SDL_SCANCODE_S, 'S'}, {SDL_SCANCODE_T, 'T'},
    {SDL_SCANCODE_U, 'U'}, {SDL_SCANCODE_V, 'V'}, {SDL_SCANCODE_W, 'W'}, {SDL_SCANCODE_X, 'X'},
    {SDL_SCANCODE_Y, 'Y'}, {SDL_SCANCODE_Z, 'Z'},
    {SDL_SCANCODE_1, '1'}, {SDL_SCANCODE_2, '2'}, {SDL_SCANCODE_3, '3'}, {SDL_SCANCODE_4, '4'},
    {SDL_SCANCODE_5, '5'}, {SDL_SCANCODE_6, '6'}, {SDL_SCANCODE_7, '7'}, {SDL_SCANCODE_8, '8'},
    {SDL_SCANCODE_9, '9'}, {SDL_SCANCODE_0, '0'},
    {SDL_SCANCODE_RETURN, 0x0D}, {SDL_SCANCODE_ESCAPE, 0x1B}, {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09}, {SDL_SCANCODE_SPACE, 0x20},
    {SDL_SCANCODE_MINUS, 0xBD}, {SDL_SCANCODE_EQUALS, 0xBB}, {SDL_SCANCODE_LEFTBRACKET, 0xDB},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_BACKSLASH, 0xDC}, {SDL_SCANCODE_NONUSHASH, 0xDC},
    {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_COMMA, 0xBC}, {SDL_SCANCODE_PERIOD, 0xBE}, {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_F1, 0x70}, {SDL_SCANCODE_F2, 0x71}, {SDL_SCANCODE_F3, 0x72}, {SDL_SCANCODE_F4, 0x73},
    {SDL_SCANCODE_F5, 0x74}, {SDL_SCANCODE_F6, 0x75}, {SDL_SCANCODE_F7, 0x76}, {SDL_SCANCODE_F8, 0x77},
    {SDL_SCANCODE_F9, 0x78}, {SDL_SCANCODE_F10, 0x79}, {SDL_SCANCODE_F11, 0x7A}, {SDL_SCANCODE_F12, 0x7B},
    {SDL_SCANCODE_F13, 0x7C}, {SDL_SCANCODE_F14, 0x7D}, {SDL_SCANCODE_F15, 0x7E}, {SDL_SCANCODE_F16, 0x7F},
    {SDL_SCANCODE_F17, 0x80}, {SDL_SCANCODE_F18, 0x81}, {SDL_SCANCODE_F19, 0x82}, {SDL_SCANCODE_F20, 0x83},
    {SDL_SCANCODE_F21, 0x84}, {SDL_SCANCODE_F22, 0x85}, {SDL_SCANCODE_F23, 0x86}, {SDL_SCANCODE_F24, 0x87},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_SCROLLLOCK, 0x91}, {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_INSERT, 0x2D}, {SDL_SCANCODE_HOME, 0x24}, {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_DELETE, 0x2E}, {SDL_SCANCODE_END, 0x23}, {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_RIGHT, 0x27}, {SDL_SCANCODE_LEFT, 0x25}, {SDL_SCANCODE_DOWN, 0x28}, {SDL_SCANCODE_UP, 0x26},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_KP_DIVIDE, 0x6F}, {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_MINUS, 0x6D}, {SDL_SCANCODE_KP_PLUS, 0x6B}, {SDL_SCANCODE_KP_ENTER, 0x0D},
    {SDL_SCANCODE_KP_1, 0x61}, {SDL_SCANCODE_KP_2, 0x62}, {SDL_SCANCODE_KP_3, 0x63}, {SDL_SCANCODE_KP_4, 0x64},
    {SDL_SCANCODE_KP_5, 0x65}, {SDL_SCANCODE_KP_6, 0x66}, {SDL_SCANCODE_KP_7, 0x67}, {SDL_SCANCODE_KP_8, 0x68},
    {SDL_SCANCODE_KP_9, 0x69}, {SDL_SCANCODE_KP_0, 0x60}, {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2}, {SDL_SCANCODE_APPLICATION, 0x5D},
    {SDL_SCANCODE_LCTRL, 0xA2}, {SDL_SCANCODE_LSHIFT, 0xA0}, {SDL_SCANCODE_LALT, 0xA4}, {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RCTRL, 0xA3}, {SDL_SCANCODE_RSHIFT, 0xA1}, {SDL_SCANCODE_RALT, 0xA5}, {SDL_SCANCODE_RGUI, 0x5C},
    {SDL_SCANCODE_MUTE, 0xAD}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE}, {SDL_SCANCODE_VOLUMEUP, 0xAF},
    {SDL_SCANCODE_AUDIONEXT, 0xB0}, {SDL_SCANCODE_AUDIOPREV, 0xB1}, {SDL_SCANCODE_AUDIOSTOP, 0xB2},
    {SDL_SCANCODE_AUDIOPLAY, 0xB3},
};

// The table turned round for lookup by scancode and built at compile time. Scancodes without a row
// keep 0, which callers read as "no key".
struct ScancodeMap {
    uint8_t vk[SDL_NUM_SCANCODES] = {};
    constexpr ScancodeMap() {
        for (const ScancodeRow& row : kScancodeTable) vk[row.scancode] = row.virtualKey;
    }
};
constexpr ScancodeMap kScancodeMap;

constexpr int kVkShift = 16, kVkControl = 17, kVkAlt = 18, kVkF4 = 0x73;

// The system key state as seen through this window's events, by virtual key.
uint8_t g_SystemKeys[256];
// The window that keys sent by the game are addressed to; the platform filters out events
// of other windows (0: no window, nothing is sent).
uint32_t g_TargetWindow = 0;

// The physical key a sent virtual key is pressed on. The generic modifier codes press the
// left-hand key, as the keyboard would report them.
SDL_Scancode ScancodeForSentKey(int virtualKey) {
    if (virtualKey == kVkShift) virtualKey = 0xA0;
    if (virtualKey == kVkControl) virtualKey = 0xA2;
    if (virtualKey == kVkAlt) virtualKey = 0xA4;
    for (const ScancodeRow& row : kScancodeTable)
        if (row.virtualKey == virtualKey) return row.scancode;
    // Callers must test for this: SendKey gives up on it.
    return SDL_SCANCODE_UNKNOWN;
}

// Gives the side-less code of a left or right modifier. 0 means the key is not a sided modifier,
// which both SetSystemKey and the event translation use as a test.
int GenericOf(int vk) {
    switch (vk) {
        case 0xA0: case 0xA1: return kVkShift;
        case 0xA2: case 0xA3: return kVkControl;
        case 0xA4: case 0xA5: return kVkAlt;
        default: return 0;
    }
}

// Records one key and keeps the generic modifier in step with its two sides. vk indexes the array
// directly, so it must be 0 to 255.
void SetSystemKey(int vk, bool down) {
    g_SystemKeys[vk] = down ? 1 : 0;
    int generic = GenericOf(vk);
    if (generic != 0) {
        int left = generic == kVkShift ? 0xA0 : generic == kVkControl ? 0xA2 : 0xA4;
        // The right-hand code is the left-hand one plus 1. With both Shifts held and the left one
        // released, 0xA0 is 0 but 0xA1 still 1, so the generic code 16 stays down.
        g_SystemKeys[generic] = (g_SystemKeys[left] | g_SystemKeys[left + 1]) ? 1 : 0;
    }
}

// Packs SDL's modifier flags into bits: 1 for Shift, 2 for Alt, 4 for Ctrl, either side counting.
// Ctrl+Shift gives 5.
int ModifiersOf(uint16_t mod) {
    return ((mod & KMOD_SHIFT) ? 1 : 0) | ((mod & KMOD_ALT) ? 2 : 0) | ((mod & KMOD_CTRL) ? 4 : 0);
}

// The control characters a key types besides its key message.
int TypedControlCharacter(int vk) {
    // Backspace, Tab, Return and Escape do not arrive as SDL text input, so their character has to
    // be made from the key press.
    switch (vk) {
        case 0x08: case 0x09: case 0x0D: case 0x1B: return vk;
        default: return 0;
    }
}

int MouseButtonOf(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        case SDL_BUTTON_X1: return 4;
        // X2 and any button beyond it share number 5.
        default: return 5;
    }
}

// Decodes one UTF-8 sequence; the lead byte decides its length. Returns bytes used (0 at end).
int DecodeUtf8(const unsigned char* p, int32_t* codePoint) {
    if (*p == 0) return 0;
    // A stray continuation byte or a lead byte from 0xF8 up counts as length 1 and passes through
    // as its own value.
    int length = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 1;
    int32_t value = length == 1 ? *p : length == 2 ? (*p & 0x1F) : length == 3 ? (*p & 0x0F) : (*p & 0x07);
    // Each following byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. A
    // terminating zero is no continuation byte, so a cut sequence never reads past it.
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {  // cut sequence: take the lead byte alone
            *codePoint = *p;
            return 1;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    *codePoint = value;
    return length;
}

// Each sign has its own divisor because the range is uneven: -32768 gives exactly -1, 32767
// exactly 1 and 0 stays 0.
float AxisToUnit(int16_t value) { return value < 0 ? value / 32768.0f : value / 32767.0f; }

// The polled side of input. Key state comes from the globals that SdlInput_TranslateEvent fills,
// while devices are read from SDL directly. Standard pads sit in four user slots and the system
// joysticks in two more; handles from OpenJoystick belong to the caller. SDL's device index shifts
// when something is unplugged, so devices are recognised by their instance id.
class SdlInputSystem final : public InputSystem {
public:
    // Any code outside 0 to 255 reads as not pressed, so callers need not check the range.
    bool IsKeyDown(int virtualKey) override {
        return virtualKey >= 0 && virtualKey < 256 && g_SystemKeys[virtualKey] != 0;
    }

    // Without the video subsystem the position is 0, 0. Either pointer may be null.
    void GetScreenCursor(int32_t* x, int32_t* y) override {
        int sx = 0, sy = 0;
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_GetGlobalMouseState(&sx, &sy);
        if (x) *x = sx;
        if (y) *y = sy;
    }

    bool NumLockOn() override { return (SDL_GetModState() & KMOD_NUM) != 0; }

    // Queues a key event as if the keyboard had sent it. The key state does not change here, but
    // when the event passes through SdlInput_TranslateEvent.
    void SendKey(int virtualKey, bool down) override {
        if (!SDL_WasInit(SDL_INIT_EVENTS) || g_TargetWindow == 0) return;
        // A layout key carries the key code that reads back as this virtual key on any
        // layout, on the physical key that types it here when there is one.
        SDL_Keycode keycode = SdlKeys_LayoutKeycode(virtualKey);
        SDL_Scancode scancode = keycode ? SDL_GetScancodeFromKey(keycode) : SDL_SCANCODE_UNKNOWN;
        // Keys the layout does not place, such as the modifiers by their generic code, fall back
        // to the physical table.
        if (scancode == SDL_SCANCODE_UNKNOWN) scancode = ScancodeForSentKey(virtualKey);
        if (scancode == SDL_SCANCODE_UNKNOWN) return;
        // The event must carry a keycode as well, since the translation looks at it before the
        // scancode.
        if (!keycode) keycode = SDL_GetKeyFromScancode(scancode);
        // A pushed event does not touch SDL's modifier state, so Num Lock is switched by hand. It
        // is done on the press alone, so that press and release together switch it once, and
        // before the state is read for the event below.
        if (scancode == SDL_SCANCODE_NUMLOCKCLEAR && down)
            SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() ^ KMOD_NUM));
        // Zeroed, so the repeat count is 0 and the event reads as a first press.
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = g_TargetWindow;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = keycode;
        e.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
        SDL_PushEvent(&e);
    }

    void UpdateDevices() override {
        if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_JoystickUpdate();
    }

    bool ControllersAvailable() override { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0; }

    // Closes pads that were unplugged, then gives new ones the lowest free slots. A pad that stays
    // connected keeps its user number.
    void RescanControllers() override {
        if (!ControllersAvailable()) return;
        // This has to come first: it frees slots for the loop below, so a pad plugged in again can
        // get its old place back.
        for (SDL_GameController*& user : m_users) {
            if (user && !SDL_GameControllerGetAttached(user)) {
                SDL_GameControllerClose(user);
                user = nullptr;
            }
        }
        int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            if (!SDL_IsGameController(i)) continue;
            // i is just a position in the current device list; the instance id tells whether this
            // pad is open already.
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            // Without this test every rescan would open the same pad into another slot.
            if (UserOf(id) >= 0) continue;
            // With slots 0 and 2 taken, a new pad becomes user 1.
            int free = -1;
            for (int u = 0; u < 4 && free < 0; ++u)
                if (!m_users[u]) free = u;
            // Further pads are left out until a later rescan finds a free slot.
            if (free < 0) break;
            m_users[free] = SDL_GameControllerOpen(i);  // null when it went away meanwhile
        }
    }

    // Returns false for an empty slot, a user outside 0 to 3 or a pad that was unplugged since the
    // last rescan. out may be null to test for presence alone.
    bool GetControllerState(int user, ControllerState* out) override {
        SDL_GameController* pad = User(user);
        if (!pad || !SDL_GameControllerGetAttached(pad)) return false;
        // Bit positions in the button mask; no row uses 10 or 11. The A button, for instance, sets
        // 1 << 12 = 0x1000.
        static constexpr struct { SDL_GameControllerButton button; int bit; } kBits[] = {
            {SDL_CONTROLLER_BUTTON_DPAD_UP, 0}, {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 2}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 3},
            {SDL_CONTROLLER_BUTTON_START, 4}, {SDL_CONTROLLER_BUTTON_BACK, 5},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, 6}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 7},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 8}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 9},
            {SDL_CONTROLLER_BUTTON_A, 12}, {SDL_CONTROLLER_BUTTON_B, 13},
            {SDL_CONTROLLER_BUTTON_X, 14}, {SDL_CONTROLLER_BUTTON_Y, 15},
        };
        ControllerState state;
        for (const auto& b : kBits)
            if (SDL_GameControllerGetButton(pad, b.button)) state.buttons |= static_cast<uint16_t>(1u << b.bit);
        state.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        state.thumbLX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        // SDL's vertical axes grow downwards; flipping them makes up positive. The horizontal axes
        // need no change.
        state.thumbLY = Flip(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
        state.thumbRX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
        state.thumbRY = Flip(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
        if (out) *out = state;
        return true;
    }

    bool GetControllerSubtype(int user, int* subtype) override {
        if (!User(user)) return false;
        if (subtype) *subtype = 1;  // every SDL game controller has the standard pad layout
        return true;
    }

    void SetControllerVibration(int user, uint16_t left, uint16_t right) override {
        SDL_GameController* pad = User(user);
        if (!pad) return;
        // SDL rumble runs for a duration while the system's runs until changed: send on
        // change, and again before the longest duration SDL accepts runs out.
        Rumble& r = m_rumble[user];
        uint32_t now = SDL_GetTicks();
        // 30000 ms is under half the 0xFFFF ms asked for below, so a steady rumble is renewed long
        // before it stops. The unsigned subtraction stays right when the tick counter wraps.
        if (r.left == left && r.right == right && r.sent && now - r.at < 30000) return;
        // The first call is recorded even when it fails, so a pad without rumble is not asked
        // again at once for the same values. A later failure leaves the old record standing.
        if (SDL_GameControllerRumble(pad, left, right, 0xFFFF) == 0 || !r.sent) {
            r = {left, right, now, true};
        }
    }

    // Drops the system joysticks and all four pads. A handle is passed to SDL only while its
    // subsystem runs, because shutting the subsystem down has already released it; the pointers
    // are cleared either way, so a second call does nothing.
    void CloseControllers() override {
        for (SDL_Joystick*& held : m_system) {
            if (held && SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_JoystickClose(held);
            held = nullptr;
        }
        for (int u = 0; u < 4; ++u) {
            if (m_users[u] && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerClose(m_users[u]);
            m_users[u] = nullptr;
            // With the record gone, the next vibration call is sent even if its values are the
            // same.
            m_rumble[u] = Rumble{};
        }
    }

    bool JoysticksAvailable() override { return SDL_WasInit(SDL_INIT_JOYSTICK) != 0; }

    // A true result with an empty list means that no joystick was found; false means that the list
    // could not be read. The list is emptied in both cases.
    bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override {
        if (!out) return false;
        out->clear();
        if (!JoysticksAvailable()) return false;
        int count = SDL_NumJoysticks();
        if (count < 0) return false;
        for (int i = 0; i < count; ++i) {
            // Controllers with the standard layout are served as such, never twice.
            if (ControllersAvailable() && SDL_IsGameController(i)) continue;
            JoystickInfo info;
            // OpenJoystick takes this id, not the index, so it still finds the right device after
            // others come or go.
            info.instanceId = static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i));
            SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
            // An SDL GUID is 16 bytes long.
            std::memcpy(info.productGuid, guid.data, 16);
            const char* name = SDL_JoystickNameForIndex(i);
            info.instanceName = name ? name : "";
            info.productName = info.instanceName;
            out->push_back(std::move(info));
        }
        return true;
    }

    // Searches the current device list for the instance id and opens the match. The handle
    // returned goes to PollJoystick and AcquireJoystick and must be given back through
    // CloseJoystick; null means that the device is gone or would not open.
    void* OpenJoystick(uint64_t instanceId, JoystickCaps* caps) override {
        int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            if (static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) != instanceId) continue;
            SDL_Joystick* joystick = SDL_JoystickOpen(i);
            if (!joystick) return nullptr;
            int buttons = SDL_JoystickNumButtons(joystick), axes = SDL_JoystickNumAxes(joystick),
                hats = SDL_JoystickNumHats(joystick);
            // SDL reports a failed count as a negative number. The joystick is closed first, or
            // its handle would be lost.
            if (buttons < 0 || axes < 0 || hats < 0) {
                SDL_JoystickClose(joystick);
                return nullptr;
            }
            if (caps) {
                // The same limits apply in PollJoystick, so the counts reported here match the
                // entries it fills.
                caps->buttons = std::min(buttons, kJoystickMaxButtons);
                caps->axes = std::min(axes, kJoystickMaxAxes);
                caps->hats = std::min(hats, kJoystickMaxHats);
            }
            return joystick;
        }
        return nullptr;
    }

    // Fails for a null or unplugged device. With a null out it serves as a connection test and
    // reads nothing.
    DeviceResult PollJoystick(void* device, JoystickState* out) override {
        auto* joystick = static_cast<SDL_Joystick*>(device);
        if (!joystick || !SDL_JoystickGetAttached(joystick)) return DeviceResult::Failed;
        if (!out) return DeviceResult::Ok;
        *out = JoystickState{};
        // The limits keep the loops inside the arrays of JoystickState; a negative count from SDL
        // makes a loop run zero times.
        int buttons = std::min(SDL_JoystickNumButtons(joystick), kJoystickMaxButtons);
        int axes = std::min(SDL_JoystickNumAxes(joystick), kJoystickMaxAxes);
        int hats = std::min(SDL_JoystickNumHats(joystick), kJoystickMaxHats);
        for (int i = 0; i < buttons; ++i) out->buttons[i] = SDL_JoystickGetButton(joystick, i) ? 1 : 0;
        for (int i = 0; i < axes; ++i) out->axes[i] = AxisToUnit(SDL_JoystickGetAxis(joystick, i));
        // SDL's hat value is a mask of up 1, right 2, down 4 and left 8, so up and right together
        // give 3.
        for (int i = 0; i < hats; ++i) out->hats[i] = SDL_JoystickGetHat(joystick, i) & 0x0F;
        return DeviceResult::Ok;
    }

    // SDL has no step for acquiring a device, so this just tells whether it is still attached.
    DeviceResult AcquireJoystick(void* device) override {
        auto* joystick = static_cast<SDL_Joystick*>(device);
        return joystick && SDL_JoystickGetAttached(joystick) ? DeviceResult::Ok : DeviceResult::Failed;
    }

    // SDL counts the opens of a joystick, so this gives back one open and leaves the device usable
    // for any other holder, such as GetSystemJoystick.
    void CloseJoystick(void* device) override {
        if (device) SDL_JoystickClose(static_cast<SDL_Joystick*>(device));
    }

    // Reads a joystick by its place in SDL's list, opening it on first use and keeping it open.
    // Standard pads are not skipped here, unlike in EnumerateJoysticks.
    bool GetSystemJoystick(int index, SystemJoystickReading* out) override {
        if (!JoysticksAvailable() || index < 0 || index >= kSystemJoysticks || index >= SDL_NumJoysticks()) return false;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        SDL_Joystick*& held = m_system[index];
        // The list may have moved since the last call: when device 0 is unplugged, device 1 takes
        // index 0. The id then differs from the held one, so the old handle is closed and the new
        // device opened.
        if (held && (!SDL_JoystickGetAttached(held) || SDL_JoystickInstanceID(held) != id)) {
            SDL_JoystickClose(held);
            held = nullptr;
        }
        if (!held) held = SDL_JoystickOpen(index);
        if (!held) return false;
        // Refreshes the values here, so the reading does not depend on an earlier UpdateDevices.
        SDL_JoystickUpdate();
        SystemJoystickReading p;
        // The buttons go into a 32-bit mask, and a shift by 32 or more would be undefined.
        const int axes = SDL_JoystickNumAxes(held), buttons = std::min(SDL_JoystickNumButtons(held), 32);
        // An axis the device lacks keeps the default value of the reading.
        if (axes > 0) p.x = AxisToUnit(SDL_JoystickGetAxis(held, 0));
        if (axes > 1) p.y = AxisToUnit(SDL_JoystickGetAxis(held, 1));
        for (int b = 0; b < buttons; ++b)
            if (SDL_JoystickGetButton(held, b)) p.buttons |= 1u << b;
        if (out) *out = p;
        return true;
    }

private:
    static constexpr int kSystemJoysticks = 2;
    SDL_Joystick* m_system[kSystemJoysticks] = {};
    // The last vibration taken as sent to a pad, with its time in SDL ticks. Until sent is set,
    // the other fields mean nothing.
    struct Rumble {
        uint16_t left = 0, right = 0;
        uint32_t at = 0;
        bool sent = false;
    };

    // The one range check for user numbers. SetControllerVibration relies on it before indexing
    // m_rumble with the same number.
    SDL_GameController* User(int user) { return user >= 0 && user < 4 ? m_users[user] : nullptr; }

    // Finds the slot that holds a device by its instance id, or -1 when no slot has it open.
    int UserOf(SDL_JoystickID id) {
        for (int u = 0; u < 4; ++u) {
            if (!m_users[u]) continue;
            SDL_Joystick* joystick = SDL_GameControllerGetJoystick(m_users[u]);
            if (joystick && SDL_JoystickInstanceID(joystick) == id) return u;
        }
        return -1;
    }

    // Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor. 32767 gives 255,
    // 16384 gives 128, and 65 is the first value that gives 1. The product stays near 8.4 million,
    // well inside an int.
    static uint8_t TriggerByte(int16_t value) {
        if (value <= 0) return 0;
        return static_cast<uint8_t>((value * 255 + 16383) / 32767);
    }

    // -32768 has no positive counterpart in 16 bits, so it becomes 32767.
    static int16_t Flip(int16_t value) { return value == -32768 ? 32767 : static_cast<int16_t>(-value); }

    // Indexed by user number; null marks a free slot. Each pointer is owned here until
    // RescanControllers or CloseControllers closes it.
    SDL_GameController* m_users[4] = {};
    Rumble m_rumble[4];
};

// The class has no destructor of its own, so pads and system joysticks still open are released
// through CloseControllers, not at exit.
SdlInputSystem g_SdlInputSystem;

}  // namespace

InputSystem* SdlInput_System() { return &g_SdlInputSystem; }

// Returns 0 both for a scancode out of range and for one without a key, so callers need a single
// test.
int SdlInput_ScancodeToVirtualKey(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kScancodeMap.vk[scancode];
}

void SdlInput_SetTargetWindow(uint32_t windowId) { g_TargetWindow = windowId; }

// A release that goes to another window never comes through here, and its key would stay down;
// after this call every key reads as up until its next event.
void SdlInput_ResetKeyState() { std::memset(g_SystemKeys, 0, sizeof g_SystemKeys); }

// Turns one SDL event into up to max engine events and returns how many were written, 0 for events
// of no interest. Key events also update the system key state, even when out has no room for the
// result.
int SdlInput_TranslateEvent(const SDL_Event* event, PlatformInputEvent* out, int max) {
    if (!event || !out || max <= 0) return 0;
    int n = 0;
    // Events beyond max are dropped silently, so the caller's array must have room for a whole
    // text input.
    auto emit = [&](const PlatformInputEvent& e) {
        if (n < max) out[n++] = e;
    };
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = event->type == SDL_KEYDOWN;
            // The layout is asked first, by keycode; the physical table decides just for keys it
            // answers with 0. SendKey picks its codes in the same order.
            int vk = SdlKeys_LayoutVirtualKey(event->key.keysym.sym);
            if (vk == 0) vk = SdlInput_ScancodeToVirtualKey(event->key.keysym.scancode);
            if (vk == 0) break;
            // Recorded before the Alt+F4 test below, so F4 reads as down although no event is
            // emitted; its release is reported as usual.
            SetSystemKey(vk, down);
            PlatformInputEvent e;
            e.kind = down ? PlatformInputEvent::KeyDown : PlatformInputEvent::KeyUp;
            e.modifiers = ModifiersOf(event->key.keysym.mod);
            e.repeat = down && event->key.repeat != 0;
            // Alt+F4 belongs to the window manager, as the system key it is.
            if (down && vk == kVkF4 && (e.modifiers & 2)) break;
            int generic = GenericOf(vk);
            if (generic == kVkShift) {
                e.key = kVkShift;  // the sides of Shift come from the per-step poll
                emit(e);
            } else if (generic != 0) {
                // Ctrl and Alt are reported twice, the generic code first and then the side: right
                // Ctrl gives 17, then 0xA3.
                e.key = generic;
                emit(e);
                e.key = vk;
                emit(e);
            } else {
                e.key = vk;
                emit(e);
                // Return gives a KeyDown of 0x0D followed by a Char of 0x0D. Auto-repeated presses
                // give the character again; releases do not.
                if (down && TypedControlCharacter(vk) != 0) {
                    PlatformInputEvent c;
                    c.kind = PlatformInputEvent::Char;
                    c.character = TypedControlCharacter(vk);
                    emit(c);
                }
            }
            break;
        }
        case SDL_TEXTINPUT: {
            // SDL's text is UTF-8 in a fixed array. One Char event goes out per code point, up to
            // the terminating zero or the end of the array.
            const auto* p = reinterpret_cast<const unsigned char*>(event->text.text);
            const auto* end = p + sizeof event->text.text;
            int32_t codePoint = 0;
            while (p < end) {
                int used = DecodeUtf8(p, &codePoint);
                // used is 0 at the terminator. A sequence that would cross the end of the array is
                // dropped.
                if (used == 0 || p + used > end) break;
                p += used;
                PlatformInputEvent c;
                c.kind = PlatformInputEvent::Char;
                c.character = codePoint;
                emit(c);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            PlatformInputEvent e;
            e.kind = event->type == SDL_MOUSEBUTTONDOWN ? PlatformInputEvent::ButtonDown : PlatformInputEvent::ButtonUp;
            e.button = MouseButtonOf(event->button.button);
            e.x = event->button.x;
            e.y = event->button.y;
            emit(e);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int32_t dy = event->wheel.y;
            // With reversed scrolling SDL flips the sign; flipping it back makes the direction
            // follow the wheel itself.
            if (event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
            // A purely horizontal scroll ends here without an event.
            if (dy == 0) break;
            PlatformInputEvent e;
            // The size of the step is not passed on: dy = 3 gives one WheelUp, just as dy = 1
            // does.
            e.kind = dy > 0 ? PlatformInputEvent::WheelUp : PlatformInputEvent::WheelDown;
            // A wheel event carries no modifiers of its own, so the current state is read.
            e.modifiers = ModifiersOf(static_cast<uint16_t>(SDL_GetModState()));
            e.x = event->wheel.mouseX;
            e.y = event->wheel.mouseY;
            emit(e);
            break;
        }
        case SDL_MOUSEMOTION: {
            PlatformInputEvent e;
            e.kind = PlatformInputEvent::MouseMove;
            e.x = event->motion.x;
            e.y = event->motion.y;
            emit(e);
            break;
        }
        case SDL_WINDOWEVENT:
            // Gaining and losing the focus give the same event, with nothing in it to tell them
            // apart.
            if (event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                PlatformInputEvent e;
                e.kind = PlatformInputEvent::Activate;
                emit(e);
            }
            break;
        // A standard pad is announced by SDL both as a joystick and as a controller, so plugging
        // one in can give two DeviceChange events; handling one must be harmless when repeated.
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: {
            PlatformInputEvent e;
            e.kind = PlatformInputEvent::DeviceChange;
            emit(e);
            break;
        }
        default:
            break;
    }
    return n;
}
