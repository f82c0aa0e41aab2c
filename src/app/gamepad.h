// Gamepad slots: the fixed list of pads scripts read by index. Standard controllers fill
// slots 0..3 (the XInput path: 16 buttons, 4 axes, sticks up-positive, triggers as buttons
// 10 and 11); other joysticks take the pool pads of slots 4..11 (the DirectInput path: raw
// buttons, axes and hats, laid out through the mapping database when it knows the device).
// Owns: the slot list and its pads, the joystick pad pool and device list, the connection
// events they post.
// Invariant: slots 4..11 (when joysticks are on) always hold the 8 pool pads in creation
// order; a pool pad drives at most one device at a time; a pad's counts never exceed the
// room its value arrays were made with; a pad that is not connected reads all zero.
// Threads: main thread only (polls run in IO_Update, rescans in the window's event pump).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;

class Gamepad {
public:
    Gamepad(int buttons, int axes, int hats = 0);
    ~Gamepad();
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    bool ButtonCheck(int index) const;
    bool ButtonPressed(int index) const;
    bool ButtonReleased(int index) const;
    float ButtonValue(int index) const;
    float AxisValue(int index) const;
    int HatValue(int index) const;
    int ButtonCount() const { return connected ? buttonCount : 0; }
    int AxisCount() const { return connected ? axisCount : 0; }
    int HatCount() const { return connected ? hatCount : 0; }

    void SetVibration(float left, float right);
    // Posts "gamepad discovered" / "gamepad lost" on a change; a disconnected pad is zeroed.
    void SetConnected(bool connected);
    void SetDescription(const char* text);  // at most 511 bytes kept
    // GUID text from the bytes, then the database mapping for them (a pad-owned mapping is
    // deleted first).
    void SetGuid(const uint8_t guid[16]);
    // Replaces the mapping, deleting a pad-owned one.
    void SetMapping(GamepadMapping* mapping);
    // Current -> previous, then the given arrays (counts of the pad) -> current.
    void SetState(const float* buttonValues, const float* axisValues, const int32_t* hatValues = nullptr);
    // Sets the counts, each bounded by the room the pad was made with.
    void SetCounts(int buttons, int axes, int hats);

    bool connected = false;
    int buttonCount = 0, axisCount = 0, hatCount = 0;
    int buttonRoom = 0, axisRoom = 0, hatRoom = 0;
    std::vector<float> buttons, previousButtons;
    std::vector<float> axes, previousAxes;
    std::vector<int32_t> hats, previousHats;
    GamepadMapping* mapping = nullptr;
    std::string guid;  // empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float vibrationLeft = 0.0f, vibrationRight = 0.0f;
    std::string description;

private:
    float HalfAxis(int index, bool previous) const;
    float RawButton(int index, bool previous) const;
};

inline constexpr int kXInputSlots = 4;
inline constexpr int kDirectInputSlots = 8;
inline constexpr int kAxisNegate = 0x8000;
inline constexpr int kButtonFromAxis = 0x1000;
inline constexpr int kHalfAxisNegative = 0x2000;
inline constexpr int kConstantBase = 32768;

// Slots.
void Gamepad_SetCount(int count);
int Gamepad_Count();
Gamepad* Gamepad_Get(int slot);  // null outside the list
int Gamepad_SlotOf(const Gamepad* pad);  // -1 when in no slot

// The controller layer's availability ("XInput loaded"): read while the built-ins register.
void Gamepad_LoadXInput();
bool Gamepad_XInputLoaded();
// Logs the missing-library line once per run; true when controllers are available.
bool Gamepad_CheckXInput();
// Bits of the header's gamepad value (bit 2: standard controllers on); all set by default.
void Gamepad_SetHeaderFlags(uint32_t flags);
uint32_t Gamepad_HeaderFlags();
// Whether the game window is the active one; standard controllers are polled only then.
void Gamepad_SetWindowActive(bool active);

void Gamepad_Init(int extraSlots);
void Gamepad_RescanXInput();
void Gamepad_Poll();
void Gamepad_PostDiscoveredEvents();
void Gamepad_FreeAll();

int Gamepad_MapButtonConstant(int slot, int code);
int Gamepad_MapAxisConstant(int slot, int code);

// What the gamepad built-ins do beyond reading a pad. A slot outside the list does nothing.
std::string Gamepad_GuidText(int slot);      // "none" without a GUID
std::string Gamepad_MappingText(int slot);   // "no mapping" without one
void Gamepad_TestMapping(int slot, const char* text);  // a text that does not parse leaves none
void Gamepad_RemoveMapping(int slot);
// Every database mapping in list order, each followed by "\n".
std::string Gamepad_HardwareMappingsText();
// Parses one mapping and puts it at the front of the database; false (logged) when it
// does not parse.
bool Gamepad_AddHardwareMapping(const char* text);
// Null when accepted; else the runtime error text, and nothing changes.
const char* Gamepad_SetButtonThreshold(int slot, float value);
const char* Gamepad_SetAxisDeadZone(int slot, float value);

// DirectInput path over the platform's joysticks.
void DirectInput_CreatePadPool();
int DirectInput_Init();  // devices kept, or -1 when joysticks are off or unavailable
void DirectInput_AssignPads(int firstSlot, int n);
void DirectInput_Poll();
void DirectInput_Rescan();
void DirectInput_Free();
int DirectInput_DeviceCount();
// Re-acquiring a lost device stops after this many attempts in one step.
inline constexpr int kDirectInputReacquireAttempts = 8;
