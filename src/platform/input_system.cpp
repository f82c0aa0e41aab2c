// The installed input system and its null twin.
#include "platform/input_system.h"

namespace {

// Every call has a fixed neutral answer and there is no state, so callers can use the installed
// system without a null check. GetSystemJoystick is not overridden here because the base class
// already answers false.
class NullInputSystem final : public InputSystem {
public:
    bool IsKeyDown(int) override { return false; }
    void GetScreenCursor(int32_t* x, int32_t* y) override {
        if (x) *x = 0;
        if (y) *y = 0;
    }
    bool NumLockOn() override { return false; }
    void SendKey(int, bool) override {}
    void UpdateDevices() override {}
    bool ControllersAvailable() override { return false; }
    void RescanControllers() override {}
    bool GetControllerState(int, ControllerState*) override { return false; }
    bool GetControllerSubtype(int, int*) override { return false; }
    void SetControllerVibration(int, uint16_t, uint16_t) override {}
    void CloseControllers() override {}
    bool JoysticksAvailable() override { return false; }
    // An empty list counts as success, since false would mean that the list cannot be had.
    // Clearing drops entries left from an earlier call.
    bool EnumerateJoysticks(std::vector<JoystickInfo>* out) override {
        if (out) out->clear();
        return true;
    }
    void* OpenJoystick(uint64_t, JoystickCaps*) override { return nullptr; }
    DeviceResult PollJoystick(void*, JoystickState*) override { return DeviceResult::Failed; }
    DeviceResult AcquireJoystick(void*) override { return DeviceResult::Failed; }
    void CloseJoystick(void*) override {}
};

NullInputSystem g_NullInputSystem;
InputSystem* g_InputSystem = &g_NullInputSystem;

}  // namespace

InputSystem* Platform_GetInputSystem() { return g_InputSystem; }

// The pointer is borrowed: nothing here deletes it, so an installed system must stay alive until
// another replaces it.
void Platform_SetInputSystem(InputSystem* system) { g_InputSystem = system ? system : &g_NullInputSystem; }

InputSystem* Platform_NullInputSystem() { return &g_NullInputSystem; }
