// Test helpers shared by the input suites: a scripted input system, a debug-console
// capture, SDL set-up for the event queue and virtual joysticks, and a fixture that starts
// every test from a freshly initialised input state.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "support/builtin_call.h"
#include "app/command_line.h"
#include "app/gamepad.h"
#include "app/gamepad_mapping.h"
#include "async_take.h"
#include "map_reader.h"
#include "app/input_recording.h"
#include "app/input_state.h"
#include "core/console.h"
#include "platform/input_system.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace input_test {

using ::CaptureConsole;
using ::CaptureDebug;

// An input system whose answers a test sets.
class FakeInputSystem : public InputSystem {
public:
    struct Device {
        JoystickInfo info;
        JoystickCaps caps;
        JoystickState state;
        DeviceResult poll = DeviceResult::Ok;
        DeviceResult acquire = DeviceResult::Ok;
    };

    bool keys[256] = {};
    int32_t screenX = 0, screenY = 0;
    bool controllers = false;
    bool controllerPresent[4] = {};
    ControllerState controllerState[4];
    uint16_t vibration[4][2] = {};
    bool joysticks = true;
    bool enumerateFails = false;
    std::vector<Device> devices;
    int opens = 0, closes = 0, acquires = 0;

    bool IsKeyDown(int vk) override { return vk >= 0 && vk < 256 && keys[vk]; }
    void GetScreenCursor(int32_t* x, int32_t* y) override {
        *x = screenX;
        *y = screenY;
    }
    bool numLock = false;
    std::vector<std::pair<int, bool>> sent;
    bool NumLockOn() override { return numLock; }
    void SendKey(int vk, bool down) override { sent.emplace_back(vk, down); }
    void UpdateDevices() override {}
    bool ControllersAvailable() override { return controllers; }
    void RescanControllers() override {}
    bool GetControllerState(int user, ControllerState* out) override {
        if (user < 0 || user >= 4 || !controllerPresent[user]) return false;
        *out = controllerState[user];
        return true;
    }
    bool GetControllerSubtype(int user, int* subtype) override {
        *subtype = 1;
        return user >= 0 && user < 4 && controllerPresent[user];
    }
    void SetControllerVibration(int user, uint16_t l, uint16_t r) override {
        vibration[user][0] = l;
        vibration[user][1] = r;
    }
    void CloseControllers() override {}
    bool JoysticksAvailable() override { return joysticks; }
    bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override {
        out->clear();
        if (enumerateFails) return false;
        for (const Device& d : devices) out->push_back(d.info);
        return true;
    }
    void* OpenJoystick(uint64_t id, JoystickCaps* caps) override {
        Device* d = Find(id);
        if (!d) return nullptr;
        ++opens;
        *caps = d->caps;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    }
    DeviceResult PollJoystick(void* handle, JoystickState* out) override {
        Device* d = Find(reinterpret_cast<uintptr_t>(handle));
        if (!d) return DeviceResult::Failed;
        if (d->poll == DeviceResult::Ok) *out = d->state;
        return d->poll;
    }
    DeviceResult AcquireJoystick(void* handle) override {
        ++acquires;
        Device* d = Find(reinterpret_cast<uintptr_t>(handle));
        return d ? d->acquire : DeviceResult::Failed;
    }
    void CloseJoystick(void*) override { ++closes; }

    Device& AddDevice(uint64_t id, int buttons, int axes, int hats, const uint8_t guid[16] = nullptr,
                      const char* name = "Test Stick") {
        Device d;
        d.info.instanceId = id;
        if (guid) std::memcpy(d.info.productGuid, guid, 16);
        d.info.instanceName = d.info.productName = name;
        d.caps = {buttons, axes, hats};
        devices.push_back(d);
        return devices.back();
    }
    Device* Find(uint64_t id) {
        for (Device& d : devices)
            if (d.info.instanceId == id) return &d;
        return nullptr;
    }
};

// Starts every test with initialised input over the given system and no pending events.
class InputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform_SetInputSystem(&fake);
        Async_FreeAll();
        IO_ClearPointerTable();
        IO_Init();
        // Devices 1..9 keep what a playback left in them; start every test without.
        for (int d = 0; d < kInputDeviceCount; ++d) {
            IO_ClearMouseDevice(d);
            g_InputStep.deviceX[d] = g_InputStep.deviceY[d] = 0;
        }
        // The first poll of a run hands the step state back to the live state; a step
        // here keeps that from swallowing what a test feeds before its first step.
        Step();
    }
    void TearDown() override {
        IO_Quit();
        g_InputRecorder.Reset();
        GamepadMapping_FreeDatabase();
        Async_FreeAll();
        Platform_SetInputSystem(nullptr);
        CommandLine_Free();
    }
    // One main-loop pass: pointer table copy, then the frame step's input update.
    static void Step() {
        IO_CopyPointerTable();
        IO_Update();
    }
    FakeInputSystem fake;
};

// SDL with the event queue, joysticks and game controllers, for suites that drive SDL.
class SdlSession {
public:
    SdlSession() {
        ok = SDL_Init(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
        SdlInput_ResetKeyState();
    }
    ~SdlSession() {
        if (ok) SDL_Quit();
    }
    bool ok = false;
};

// Drains SDL's queue through the translation layer into the input state.
inline int PumpSdlEvents() {
    SDL_Event event;
    int handled = 0;
    while (SDL_PollEvent(&event)) {
        PlatformInputEvent out[4];
        int n = SdlInput_TranslateEvent(&event, out, 4);
        for (int i = 0; i < n; ++i) IO_HandlePlatformEvent(out[i]);
        handled += n;
    }
    return handled;
}

inline void PushKey(SDL_Scancode scancode, bool down, bool repeat = false, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

inline void PushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

inline void PushMouseButton(Uint8 button, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

inline void PushMouseMotion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

inline void PushWheel(int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}

// Takes every queued asynchronous event as (event_type or type text, pad_index).
struct AsyncNotice {
    int code;
    std::string type;
    double padIndex;
};
inline std::vector<AsyncNotice> TakeNotices() {
    std::vector<AsyncNotice> out;
    for (const AsyncEvent& e : Async_TakeFinished()) {
        AsyncNotice n{e.subtype, {}, -99};
        MapValue v;
        if (DsMap_Find(e.mapIndex, "event_type", &v) || DsMap_Find(e.mapIndex, "type", &v)) n.type = v.text;
        if (DsMap_Find(e.mapIndex, "pad_index", &v)) n.padIndex = v.number;
        DS_DestroyMap(e.mapIndex);
        out.push_back(n);
    }
    return out;
}

// One argument of a built-in call: a real, a text, a bool or undefined.
struct Arg {
    enum Kind { Real, Text, Bool, Undefined };
    Arg(double d) : kind(Real), number(d) {}
    Arg(int i) : kind(Real), number(i) {}
    Arg(const char* t) : kind(Text), text(t) {}
    static Arg Boolean(bool b) {
        Arg a(b ? 1 : 0);
        a.kind = Bool;
        return a;
    }
    static Arg None() {
        Arg a(0);
        a.kind = Undefined;
        return a;
    }
    Kind kind;
    double number = 0;
    std::string text;
};

// Calls a registered built-in as the VM does: the result preset to undefined, the call's
// name and argument count set for the argument readers.
inline RValue CallBuiltin(const char* name, std::vector<Arg> args = {}) {
    RValue result;
    RValue_SetUndefined(&result);
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        switch (args[i].kind) {
            case Arg::Text: RValue_InitString(&values[i], args[i].text.c_str()); break;
            case Arg::Real: RValue_SetReal(&values[i], args[i].number); break;
            case Arg::Bool:
                values[i].val = args[i].number != 0 ? 1.0 : 0.0;
                values[i].flags = 0;
                values[i].kind = VALUE_BOOL;
                break;
            case Arg::Undefined: RValue_SetUndefined(&values[i]); break;
        }
    }
    int declared = 0;
    EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, values, &declared)) << name;
    EXPECT_EQ(declared, static_cast<int>(args.size())) << name;
    return result;
}

}  // namespace input_test
