/*
 * Keeps one table of gamepad slots fed from two sources: the first kXInputSlots slots hold pads
 * read as controllers, and the slots after them show pads from a fixed pool that joystick devices
 * borrow. DirectInput_Init opens the devices and then calls Gamepad_Init, which fills the table.
 * Gamepad_Poll then runs once per step and hands new values to Gamepad::SetState, which first
 * moves the current values to the previous ones; the pressed and released tests compare these two
 * sets. A pad that appears or disappears posts an asynchronous system event carrying its slot
 * number.
 */
#include "app/gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/command_line.h"
#include "app/gamepad_mapping.h"
#include "core/console.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "platform/input_system.h"

namespace {

// An entry can be null, because Gamepad_SetCount grows the table with empty slots; code that walks
// it tests the pointer.
std::vector<Gamepad*> g_Slots;
bool g_XInputLoaded = false;
bool g_XInputMissingLogged = false;
// All bits start on, so the controller path is enabled until Gamepad_SetHeaderFlags installs a
// word with kHeaderXInputBit off.
uint32_t g_HeaderFlags = 0xFFFFFFFFu;
// Stops the reading of controllers only; joysticks are polled whether or not the window is active.
bool g_WindowActive = true;

constexpr int kXInputButtons = 16;
constexpr int kXInputAxes = 4;
constexpr uint32_t kHeaderXInputBit = 4;

// Pad index of each button code 32769 + n on the two paths.
constexpr int kXInputButtonOfCode[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};

const char* XInputDescription(int subtype) {
    switch (subtype) {
        case 1: return "XInput STANDARD GAMEPAD";
        case 2: return "XInput WHEEL";
        case 3: return "XInput ARCADE STICK";
        case 4: return "XInput FLIGHT STICK";
        case 5: return "XInput DANCE PAD";
        case 6: case 7: case 11: return "XInput GUITAR";
        case 8: return "XInput DRUM KIT";
        case 19: return "XInput ARCADE PAD";
        default: return "XInput device";
    }
}

bool XInputActive() { return g_XInputLoaded && (g_HeaderFlags & kHeaderXInputBit) != 0; }

bool DirectInputOff() { return g_CommandLine.noDirectInput; }

// --- DirectInput path state ---

struct DirectInputDevice {
    // Identifies the device across rescans: DirectInput_Rescan matches on it to recognise one it
    // already has open.
    uint64_t instanceId = 0;
    uint8_t productGuid[16] = {};
    void* handle = nullptr;
    JoystickCaps caps;
    JoystickState last;
    std::string instanceName, productName;
    // Borrowed from the pool. Null when the pool had none left or before AttachPad ran; such a
    // device is still polled, but its state reaches no slot.
    Gamepad* pad = nullptr;
};

// This list owns the pads; g_FreePads holds second pointers to those no device is using, so only
// this one is deleted from.
std::vector<Gamepad*> g_PoolPads;      // creation order
std::vector<Gamepad*> g_FreePads;      // stack; the back is the top
std::vector<DirectInputDevice*> g_Devices;  // enumeration order: the first found takes slot 4

Gamepad* TakePoolPad() {
    if (g_FreePads.empty()) return nullptr;
    Gamepad* pad = g_FreePads.back();
    g_FreePads.pop_back();
    return pad;
}

void ReturnPoolPad(Gamepad* pad) {
    // The search keeps a pad from being on the stack twice, which would later give one pad to two
    // devices.
    if (pad && std::find(g_FreePads.begin(), g_FreePads.end(), pad) == g_FreePads.end()) g_FreePads.push_back(pad);
}

void AttachPad(DirectInputDevice* device) {
    // Makes the call repeatable: a device that already has a pad keeps it when
    // DirectInput_AssignPads runs again.
    if (device->pad) return;
    device->pad = TakePoolPad();
    if (!device->pad) return;
    // Has to come before the description, because SetGuid looks up the mapping whose name the
    // description prefers.
    device->pad->SetGuid(device->productGuid);
    device->pad->SetDescription(device->pad->mapping ? device->pad->mapping->name.c_str() : device->productName.c_str());
}

// Leaves device->pad alone: the caller has either returned it to the pool already or is about to
// delete the whole pool.
void CloseDevice(DirectInputDevice* device) {
    Platform_GetInputSystem()->CloseJoystick(device->handle);
    delete device;
}

uint32_t ResultCode(DeviceResult r) {
    switch (r) {
        case DeviceResult::Ok: return 0;
        case DeviceResult::InputLost: return 0x8007001Eu;
        case DeviceResult::OtherAppHasPriority: return 0x80070005u;
        default: return 0x80004005u;
    }
}

float ControlAsButton(const GamepadControl& c, const float* B, int nb, const float* A, int na, const int32_t* H,
                      int nh, std::vector<bool>& usedButtons) {
    switch (c.kind) {
        // Moves an axis from the range -1 to 1 into 0 to 1: at rest it gives 0.5, and -0.5 gives
        // 0.25. A control the device lacks gives 0, so the role still fills its place in the
        // order.
        case kControlAxis: return c.index >= 0 && c.index < na ? (A[c.index] + 1.0f) * 0.5f : 0.0f;
        case kControlButton:
            if (c.index < 0 || c.index >= nb) return 0.0f;
            usedButtons[c.index] = true;
            return B[c.index];
        case kControlHat: return c.index >= 0 && c.index < nh && (H[c.index] & c.hatMask) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

float ControlAsAxis(const GamepadControl& c, const float* B, int nb, const float* A, int na, const int32_t* H,
                    int nh, std::vector<bool>& usedAxes) {
    switch (c.kind) {
        case kControlAxis:
            if (c.index < 0 || c.index >= na) return 0.0f;
            usedAxes[c.index] = true;
            return A[c.index];
        // A button or hat standing in for an axis gives 0 or a positive value, so it can drive
        // only one direction.
        case kControlButton: return c.index >= 0 && c.index < nb ? B[c.index] : 0.0f;
        case kControlHat: return c.index >= 0 && c.index < nh && (H[c.index] & c.hatMask) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

// Lays raw values out in the standard order: 17 buttons (16 roles, then back), 4 axes, then
// the raw buttons and axes no role used. Modifiers of the mapping are not applied.
void ApplyMapping(Gamepad* pad, const float* B, int nb, const float* A, int na, const int32_t* H, int nh) {
    // Needs a mapping; PollDevice calls this only when the pad has one.
    const GamepadMapping& m = *pad->mapping;
    std::vector<bool> usedButtons(static_cast<size_t>(nb), false), usedAxes(static_cast<size_t>(na), false);
    std::vector<float> buttons, axes;
    for (int i = 0; i < 16; ++i) buttons.push_back(ControlAsButton(m.controls[i], B, nb, A, na, H, nh, usedButtons));
    buttons.push_back(ControlAsButton(m.controls[kControlBack], B, nb, A, na, H, nh, usedButtons));
    for (int i = 0; i < 4; ++i)
        axes.push_back(ControlAsAxis(m.controls[kControlFirstAxis + i], B, nb, A, na, H, nh, usedAxes));
    // Left-over buttons start at index 17. If the roles use 10 buttons of a 12-button device, the
    // other two become 17 and 18 and the pad reports 19 buttons.
    for (int i = 0; i < nb; ++i)
        if (!usedButtons[i]) buttons.push_back(B[i]);
    for (int i = 0; i < na; ++i)
        if (!usedAxes[i]) axes.push_back(A[i]);
    // The counts go first because SetState copies that many values. They are cut to the pad's
    // room, so extras beyond it are dropped. Hats are not passed on, since the mapping has already
    // folded them into buttons and axes.
    pad->SetCounts(static_cast<int>(buttons.size()), static_cast<int>(axes.size()), pad->hatCount);
    pad->SetState(buttons.data(), axes.data());
}

void PollDevice(DirectInputDevice* device) {
    InputSystem* system = Platform_GetInputSystem();
    JoystickState state;
    DeviceResult r = system->PollJoystick(device->handle, &state);
    if (r != DeviceResult::Ok) {
        // A lost device is acquired again, but never without end: one that stays lost is
        // dropped for this step like any other failure.
        int attempts = 0;
        // Calls AcquireJoystick at most kDirectInputReacquireAttempts times, and goes round again
        // only while the answer is InputLost.
        do {
            r = system->AcquireJoystick(device->handle);
        } while (r == DeviceResult::InputLost && ++attempts < kDirectInputReacquireAttempts);
        // While another application holds the device, the pad keeps its last values and stays
        // connected.
        if (r == DeviceResult::OtherAppHasPriority) return;
        if (r == DeviceResult::Ok) r = system->PollJoystick(device->handle, &state);
        if (r == DeviceResult::OtherAppHasPriority) return;
        if (r != DeviceResult::Ok) {
            // The record stays in g_Devices after a failure, so a later poll that succeeds
            // connects the pad again at the end of this function. The lost event is posted once,
            // as SetConnected ignores repeats.
            device->last = JoystickState{};
            if (device->pad) device->pad->SetConnected(false);
            g_DebugConsole->Output("Lost device -> %s - %08x\n", device->instanceName.c_str(), ResultCode(r));
            return;
        }
    }
    device->last = state;
    Gamepad* pad = device->pad;
    if (!pad) return;
    const int nb = device->caps.buttons, na = device->caps.axes, nh = device->caps.hats;
    float B[kJoystickMaxButtons];
    float A[kJoystickMaxAxes];
    int32_t H[kJoystickMaxHats];
    for (int i = 0; i < nb; ++i) B[i] = state.buttons[i] ? 1.0f : 0.0f;
    for (int i = 0; i < na; ++i) A[i] = state.axes[i];
    for (int i = 0; i < nh; ++i) H[i] = state.hats[i];
    if (pad->mapping) {
        ApplyMapping(pad, B, nb, A, na, H, nh);
    } else {
        pad->SetCounts(nb, na, nh);
        pad->SetState(B, A, H);
    }
    // Called after the values are stored, so a newly connected pad already has its state when the
    // event is posted.
    pad->SetConnected(true);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Gamepad

Gamepad::Gamepad(int b, int a, int h)
    : buttonCount(b), axisCount(a), hatCount(h), buttonRoom(b), axisRoom(a), hatRoom(std::max(h, kJoystickMaxHats)) {
    // The vectors are sized once for the largest counts allowed, so SetCounts can change the
    // visible counts without moving or resizing them.
    buttons.assign(static_cast<size_t>(buttonRoom), 0.0f);
    previousButtons = buttons;
    axes.assign(static_cast<size_t>(axisRoom), 0.0f);
    previousAxes = axes;
    hats.assign(static_cast<size_t>(hatRoom), 0);
    previousHats = hats;
}

// The mapping may come from the database lookup or from parsed text, so the helper decides whether
// it is to be deleted.
Gamepad::~Gamepad() { GamepadMapping_DeleteIfOwned(mapping); }

float Gamepad::RawButton(int index, bool previous) const {
    if (index < 0 || index >= buttonCount) return 0.0f;
    return previous ? previousButtons[index] : buttons[index];
}

float Gamepad::HalfAxis(int index, bool previous) const {
    // The index carries flags beside the axis number; they are stripped to find the axis and then
    // tested for the direction. With a dead zone of 0.2 and an axis at -0.5, the negative half
    // gives 0.5 and the positive half 0. Values past the dead zone are not rescaled, unlike in
    // AxisValue.
    int axis = index & ~(kButtonFromAxis | kHalfAxisNegative | 0x4000);
    if (axis < 0 || axis >= axisCount) return 0.0f;
    float v = previous ? previousAxes[axis] : axes[axis];
    if (index & kHalfAxisNegative) return v < -axisDeadZone ? std::fabs(v) : 0.0f;
    return v > axisDeadZone ? v : 0.0f;
}

float Gamepad::ButtonValue(int index) const {
    if (index < 0) return 0.0f;
    if (index & kButtonFromAxis) return HalfAxis(index, false);
    return RawButton(index, false);
}

bool Gamepad::ButtonCheck(int index) const {
    if (index < 0) return false;
    // A button the pad lacks must be refused here: its value reads as 0, which would count as held
    // when the threshold is 0.
    if (!(index & kButtonFromAxis) && index >= buttonCount) return false;
    return ButtonValue(index) >= buttonThreshold;
}

bool Gamepad::ButtonPressed(int index) const {
    if (index < 0) return false;
    bool half = (index & kButtonFromAxis) != 0;
    if (!half && index >= buttonCount) return false;
    float now = half ? HalfAxis(index, false) : RawButton(index, false);
    float before = half ? HalfAxis(index, true) : RawButton(index, true);
    // True when the threshold was crossed upwards between the last two SetState calls: with a
    // threshold of 0.5, going from 0.2 to 0.7. The answer stays the same until the next state
    // arrives.
    return now >= buttonThreshold && before < buttonThreshold;
}

bool Gamepad::ButtonReleased(int index) const {
    if (index < 0) return false;
    bool half = (index & kButtonFromAxis) != 0;
    if (!half && index >= buttonCount) return false;
    float now = half ? HalfAxis(index, false) : RawButton(index, false);
    float before = half ? HalfAxis(index, true) : RawButton(index, true);
    return now < buttonThreshold && before >= buttonThreshold;
}

float Gamepad::AxisValue(int index) const {
    if (index < 0) return 0.0f;
    // An axis role can be served by a button, which is returned as it is, without dead zone or
    // sign.
    if (index & kButtonFromAxis) return RawButton(index & ~kButtonFromAxis, false);
    float sign = (index & kAxisNegate) ? -1.0f : 1.0f;
    index &= ~kAxisNegate;
    if (index >= axisCount) return 0.0f;
    float v = axes[index];
    float dz = axisDeadZone;
    float direction = v >= 0.0f ? 1.0f : -1.0f;
    if (dz <= 0.0f) return sign * v;
    if (std::fabs(v) < dz) return 0.0f;
    // A full dead zone would divide by zero below; only a fully deflected axis gets this far, and
    // it gives plus or minus 1.
    if (dz >= 1.0f) return sign * direction;
    // Stretches what lies past the dead zone back to the full range, so the value rises from 0
    // without a jump. With a dead zone of 0.2, 0.6 gives 0.4 / 0.8 = 0.5, and -0.6 gives -0.5.
    return sign * (std::fabs(v) - dz) / (1.0f - dz) * direction;
}

int Gamepad::HatValue(int index) const {
    if (index < 0 || index >= hatCount) return 0;
    return hats[index];
}

void Gamepad::SetVibration(float left, float right) {
    vibrationLeft = std::clamp(left, 0.0f, 1.0f);
    vibrationRight = std::clamp(right, 0.0f, 1.0f);
    // Clamping lets a NaN through, and Gamepad_Poll converts these values to integers, which is
    // undefined for NaN.
    if (std::isnan(left)) vibrationLeft = 0.0f;
    if (std::isnan(right)) vibrationRight = 0.0f;
}

void Gamepad::SetConnected(bool c) {
    // Only a change posts an event. The slot comes from a search of the table, so the pad must
    // already be in it; otherwise the event says -1.
    if (c != connected) {
        connected = c;
        const DsMapPair pairs[] = {{"event_type", 0, c ? "gamepad discovered" : "gamepad lost"},
                                   {"pad_index", static_cast<double>(Gamepad_SlotOf(this)), nullptr}};
        Async_PostEvent(DsMap_CreateFromPairs(pairs, 2), kAsyncEventSystem);
    }
    // Current and previous values are cleared together, so a button held at the moment of loss
    // does not show up as released.
    if (!c) {
        std::fill(buttons.begin(), buttons.end(), 0.0f);
        std::fill(previousButtons.begin(), previousButtons.end(), 0.0f);
        std::fill(axes.begin(), axes.end(), 0.0f);
        std::fill(previousAxes.begin(), previousAxes.end(), 0.0f);
        std::fill(hats.begin(), hats.end(), 0);
        std::fill(previousHats.begin(), previousHats.end(), 0);
    }
}

void Gamepad::SetDescription(const char* text) {
    description = text ? text : "";
    if (description.size() > 511) description.resize(511);
}

void Gamepad::SetGuid(const uint8_t g[16]) {
    guid = GamepadMapping_GuidText(g);
    SetMapping(GamepadMapping_Find(g));
}

void Gamepad::SetMapping(GamepadMapping* m) {
    // Setting the mapping the pad already has must not delete it first.
    if (mapping != m) GamepadMapping_DeleteIfOwned(mapping);
    mapping = m;
}

void Gamepad::SetState(const float* b, const float* a, const int32_t* h) {
    // The old values are saved before any are overwritten. An array passed as null keeps its
    // values, so previous and current become equal and no press or release is seen there.
    previousButtons = buttons;
    previousAxes = axes;
    previousHats = hats;
    if (b) std::copy(b, b + buttonCount, buttons.begin());
    if (a) std::copy(a, a + axisCount, axes.begin());
    if (h) std::copy(h, h + hatCount, hats.begin());
}

void Gamepad::SetCounts(int b, int a, int h) {
    // Keeping the counts within the room is what keeps the copies in SetState inside the vectors.
    buttonCount = std::clamp(b, 0, buttonRoom);
    axisCount = std::clamp(a, 0, axisRoom);
    hatCount = std::clamp(h, 0, hatRoom);
}

// ---------------------------------------------------------------------------------------
// Slots

void Gamepad_SetCount(int count) {
    g_DebugConsole->Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    g_Slots.resize(static_cast<size_t>(count), nullptr);
}

int Gamepad_Count() { return static_cast<int>(g_Slots.size()); }

Gamepad* Gamepad_Get(int slot) {
    if (slot < 0 || slot >= Gamepad_Count()) return nullptr;
    return g_Slots[slot];
}

int Gamepad_SlotOf(const Gamepad* pad) {
    for (int i = 0; i < Gamepad_Count(); ++i)
        if (g_Slots[i] == pad) return i;
    return -1;
}

void Gamepad_LoadXInput() { g_XInputLoaded = Platform_GetInputSystem()->ControllersAvailable(); }

bool Gamepad_XInputLoaded() { return g_XInputLoaded; }

bool Gamepad_CheckXInput() {
    if (g_XInputLoaded) return true;
    if (!g_XInputMissingLogged) {
        g_XInputMissingLogged = true;
        g_DebugConsole->Output("!!!!! %s not found. Gamepad support disabled\n", "SDL game controller support");
    }
    return false;
}

void Gamepad_SetHeaderFlags(uint32_t flags) { g_HeaderFlags = flags; }
uint32_t Gamepad_HeaderFlags() { return g_HeaderFlags; }

void Gamepad_SetWindowActive(bool active) { g_WindowActive = active; }

void Gamepad_RescanXInput() {
    if (!XInputActive()) return;
    InputSystem* system = Platform_GetInputSystem();
    system->RescanControllers();
    // The only place where a controller becomes connected: Gamepad_Poll skips slots that are not,
    // so a controller plugged in later stays unseen until this runs.
    for (int user = 0; user < kXInputSlots && user < Gamepad_Count(); ++user) {
        Gamepad* pad = g_Slots[user];
        if (!pad) continue;
        ControllerState state;
        if (!system->GetControllerState(user, &state)) {
            if (pad->connected) pad->SetDescription("");
            pad->SetConnected(false);
            continue;
        }
        // The description is set on the change to connected only; a controller that was already
        // there keeps its text.
        if (!pad->connected) {
            pad->SetConnected(true);
            int subtype = 0;
            if (system->GetControllerSubtype(user, &subtype)) pad->SetDescription(XInputDescription(subtype));
        }
    }
}

void Gamepad_Init(int extraSlots) {
    Gamepad_SetCount(kXInputSlots + extraSlots);
    for (int i = 0; i < kXInputSlots; ++i) {
        // A repeated call replaces the controller pads. The slots after them are left to the pool,
        // which keeps its pads across calls.
        delete g_Slots[i];
        g_Slots[i] = new Gamepad(kXInputButtons, kXInputAxes);
    }
    // Must follow the sizing of the table, as it writes only to slots that exist.
    if (!DirectInputOff()) DirectInput_AssignPads(kXInputSlots, std::min(extraSlots, kDirectInputSlots));
    // Runs last because connecting a pad looks up its slot for the event.
    Gamepad_RescanXInput();
}

void Gamepad_Poll() {
    InputSystem* system = Platform_GetInputSystem();
    system->UpdateDevices();
    if (!DirectInputOff()) DirectInput_Poll();
    if (!XInputActive() || !g_WindowActive) return;
    for (int user = 0; user < kXInputSlots && user < Gamepad_Count(); ++user) {
        Gamepad* pad = g_Slots[user];
        if (!pad || !pad->connected) continue;
        ControllerState state;
        if (!system->GetControllerState(user, &state)) {
            pad->SetDescription("");
            pad->SetConnected(false);
            continue;
        }
        float b[kXInputButtons];
        for (int i = 0; i < kXInputButtons; ++i) b[i] = (state.buttons >> i) & 1 ? 1.0f : 0.0f;
        // Entries 10 and 11 are overwritten with the analogue triggers, so they hold fractions
        // where the other buttons hold 0 or 1: a trigger at 128 gives 0.5.
        b[10] = state.leftTrigger / 256.0f;
        b[11] = state.rightTrigger / 256.0f;
        // Dividing by 32768 maps the lowest stick value to exactly -1 and the highest, 32767, to
        // just under 1.
        const float a[kXInputAxes] = {state.thumbLX / 32768.0f, state.thumbLY / 32768.0f, state.thumbRX / 32768.0f,
                                      state.thumbRY / 32768.0f};
        pad->SetState(b, a);
        // Sent again on each poll, so a value set by SetVibration takes effect at the next one. It
        // was clamped to 0 to 1, so the product fits 16 bits.
        system->SetControllerVibration(user, static_cast<uint16_t>(pad->vibrationLeft * 65535.0f),
                                       static_cast<uint16_t>(pad->vibrationRight * 65535.0f));
    }
}

// Announces pads that are connected now, whether or not their state changed; SetConnected posts
// only on a change.
void Gamepad_PostDiscoveredEvents() {
    for (int slot = 0; slot < Gamepad_Count(); ++slot) {
        Gamepad* pad = g_Slots[slot];
        if (!pad || !pad->connected) continue;
        const DsMapPair pairs[] = {{"event_type", 0, "gamepad discovered"},
                                   {"pad_index", static_cast<double>(slot), nullptr}};
        Async_PostEvent(DsMap_CreateFromPairs(pairs, 2), kAsyncEventSystem);
    }
}

void Gamepad_FreeAll() {
    // Slots 0..3 own their pads; the pool pads of the later slots belong to the pool.
    for (int i = 0; i < Gamepad_Count() && i < kXInputSlots; ++i) delete g_Slots[i];
    // The table is emptied before the pool is freed, so no slot is left pointing at a deleted pad.
    g_Slots.clear();
    g_DebugConsole->Output("Attempting to set gamepadcount to %d\n", 0);
    // The pool exists from window creation even when joysticks are switched off.
    DirectInput_Free();
    Platform_GetInputSystem()->CloseControllers();
}

int Gamepad_MapButtonConstant(int slot, int code) {
    // Codes below the constants are plain button indices and pass unchanged. Code 32769 becomes
    // index 12 on a controller slot and 0 on a joystick slot. An unknown constant gives 0 on the
    // former and comes back as it was on the latter.
    if (code < kConstantBase) return code;
    int n = code - (kConstantBase + 1);
    if (slot >= 0 && slot < kXInputSlots) return n >= 0 && n < 16 ? kXInputButtonOfCode[n] : 0;
    return n >= 0 && n < 16 ? n : code;
}

int Gamepad_MapAxisConstant(int slot, int code) {
    if (code < kConstantBase) return code;
    if (slot >= 0 && slot < kXInputSlots) {
        switch (code) {
            case 32785: return 0;
            case 32786: return kAxisNegate | 1;
            // Controller slots turn the second and fourth axes round through the negate flag,
            // which AxisValue strips and applies as a sign; joystick slots get the bare index,
            // here 1.
            case 32787: return 2;
            case 32788: return kAxisNegate | 3;
            default: return 0;
        }
    }
    return code >= 32785 && code <= 32788 ? code - 32785 : code;
}

// ---------------------------------------------------------------------------------------
// Built-in operations

std::string Gamepad_GuidText(int slot) {
    Gamepad* pad = Gamepad_Get(slot);
    if (!pad) return "device index out of range";
    // Only AttachPad gives a pad its identifier, so controller slots answer "none".
    return pad->guid.empty() ? "none" : pad->guid;
}

std::string Gamepad_MappingText(int slot) {
    Gamepad* pad = Gamepad_Get(slot);
    if (!pad) return "device index out of range";
    return pad->mapping ? Gamepad_MappingToString(pad->mapping) : "no mapping";
}

void Gamepad_TestMapping(int slot, const char* text) {
    Gamepad* pad = Gamepad_Get(slot);
    if (!pad) return;
    // The old mapping goes first and is gone even if the text cannot be parsed, in which case the
    // pad is left reporting raw values.
    pad->SetMapping(nullptr);
    pad->SetMapping(GamepadMapping_Parse(text));
}

void Gamepad_RemoveMapping(int slot) {
    if (Gamepad* pad = Gamepad_Get(slot)) pad->SetMapping(nullptr);
}

std::string Gamepad_HardwareMappingsText() {
    std::string out;
    for (GamepadMapping* m = GamepadMapping_First(); m; m = m->next) out += Gamepad_MappingToString(m) + "\n";
    return out;
}

bool Gamepad_AddHardwareMapping(const char* text) {
    GamepadMapping* mapping = GamepadMapping_Parse(text);
    if (!mapping) {
        g_DebugConsole->Output("Unable to parse mapping string - %s\n", text ? text : "");
        return false;
    }
    // Pads already attached keep their mapping; the database is searched when a device gets its
    // pad.
    GamepadMapping_AddToDatabase(mapping);
    return true;
}

const char* Gamepad_SetButtonThreshold(int slot, float value) {
    Gamepad* pad = Gamepad_Get(slot);
    if (!pad) return nullptr;
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
    // Null means success, and is also the answer for an empty slot.
    if (!(value >= 0.0f && value <= 1.0f)) return "Button threshold is outside the accepted range";
    pad->buttonThreshold = value;
    return nullptr;
}

const char* Gamepad_SetAxisDeadZone(int slot, float value) {
    Gamepad* pad = Gamepad_Get(slot);
    if (!pad) return nullptr;
    if (!(value >= 0.0f && value <= 1.0f)) return "Axis dead zone is outside the accepted range";
    pad->axisDeadZone = value;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// DirectInput path

void DirectInput_CreatePadPool() {
    // Makes the call harmless when the pool exists; a second set would cut the pads in use off
    // from the slots.
    if (!g_PoolPads.empty()) return;
    for (int i = 0; i < kDirectInputSlots; ++i) g_PoolPads.push_back(new Gamepad(kJoystickMaxButtons, kJoystickMaxAxes));
    // Reversed because pads are taken from the back: the first device gets g_PoolPads[0], which is
    // also the pad shown in the first joystick slot.
    g_FreePads.assign(g_PoolPads.rbegin(), g_PoolPads.rend());
}

int DirectInput_Init() {
    if (DirectInputOff()) {
        Gamepad_Init(0);
        return -1;
    }
    InputSystem* system = Platform_GetInputSystem();
    if (!system->JoysticksAvailable()) {
        Gamepad_Init(kDirectInputSlots);
        return -1;
    }
    std::vector<JoystickInfo> found;
    if (!system->EnumerateJoysticks(&found)) return -1;
    for (const JoystickInfo& info : found) {
        auto* device = new DirectInputDevice;
        device->instanceId = info.instanceId;
        std::memcpy(device->productGuid, info.productGuid, 16);
        device->instanceName = info.instanceName;
        device->productName = info.productName;
        device->handle = system->OpenJoystick(info.instanceId, &device->caps);
        // A device that cannot be opened is passed over and gets no slot; the others move up.
        if (!device->handle) {
            delete device;
            continue;
        }
        g_Devices.push_back(device);
    }
    // Must come after the devices are listed, since it hands pads to those in g_Devices.
    Gamepad_Init(kDirectInputSlots);
    return static_cast<int>(g_Devices.size());
}

void DirectInput_AssignPads(int firstSlot, int n) {
    DirectInput_CreatePadPool();
    int assigned = 0;
    for (DirectInputDevice* device : g_Devices) {
        if (assigned >= n) break;
        AttachPad(device);
        ++assigned;
    }
    for (int i = 0; i < n && i < kDirectInputSlots; ++i) {
        int slot = firstSlot + i;
        // Slots get their pool pads whether or not a device uses them. A joystick plugged in later
        // takes a free pad that already sits in a slot, so the table need not change.
        if (slot < Gamepad_Count()) g_Slots[slot] = g_PoolPads[i];
    }
}

void DirectInput_Poll() {
    for (DirectInputDevice* device : g_Devices) PollDevice(device);
}

void DirectInput_Rescan() {
    InputSystem* system = Platform_GetInputSystem();
    std::vector<JoystickInfo> found;
    // A failed enumeration changes nothing, so it does not count as every joystick being
    // unplugged.
    if (!system->EnumerateJoysticks(&found)) return;
    std::vector<DirectInputDevice*> kept;
    for (const JoystickInfo& info : found) {
        auto known = std::find_if(g_Devices.begin(), g_Devices.end(),
                                  [&](DirectInputDevice* d) { return d && d->instanceId == info.instanceId; });
        if (known != g_Devices.end()) {
            // A known device keeps its record, pad and state; no second record is made.
            kept.push_back(*known);
            *known = nullptr;
            // The entry was cleared to mark it as found, so the removal loop passes over it and
            // later searches must test for null.
            continue;
        }
        auto* device = new DirectInputDevice;
        device->instanceId = info.instanceId;
        std::memcpy(device->productGuid, info.productGuid, 16);
        device->instanceName = info.instanceName;
        device->productName = info.productName;
        device->handle = system->OpenJoystick(info.instanceId, &device->caps);
        if (!device->handle) {
            delete device;
            continue;
        }
        // The pad is not announced here; the first successful poll connects it and posts the
        // event.
        AttachPad(device);
        kept.push_back(device);
    }
    for (DirectInputDevice* gone : g_Devices) {
        if (!gone) continue;
        if (gone->pad) {
            // Disconnected before going back to the pool, so the next device to take the pad
            // starts from cleared values and posts its own discovery.
            gone->pad->SetConnected(false);
            gone->pad->SetDescription("");
            ReturnPoolPad(gone->pad);
        }
        CloseDevice(gone);
    }
    g_Devices = std::move(kept);
}

void DirectInput_Free() {
    // Devices go before the pads they point at. Slots still showing pool pads must have been
    // cleared by now, as Gamepad_FreeAll does.
    for (DirectInputDevice* device : g_Devices) CloseDevice(device);
    g_Devices.clear();
    for (Gamepad* pad : g_PoolPads) delete pad;
    g_PoolPads.clear();
    g_FreePads.clear();
}

// Counts opened devices, including any that found no free pad.
int DirectInput_DeviceCount() { return static_cast<int>(g_Devices.size()); }
