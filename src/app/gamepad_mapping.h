// Gamepad mapping strings and the mapping database: which raw button, axis or hat of a
// joystick plays each of the 21 roles of the standard pad layout.
// Owns: the database, a singly linked list of mappings, newest first (lookups take the first
// match, so later additions win); the built-in table text.
// Invariant: a mapping with inDatabase set is on the list and is freed only with the list;
// a mapping without it belongs to the one pad it is attached to.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum GamepadControlKind : int32_t { kControlNone = 0, kControlAxis = 1, kControlButton = 2, kControlHat = 3 };

inline constexpr int kGamepadControlCount = 21;
inline constexpr int kControlBack = 20;
inline constexpr int kControlFirstAxis = 16;  // leftx, lefty, rightx, righty

// Control names in index order.
extern const char* const kGamepadControlNames[kGamepadControlCount];

// Platform codes of mapping strings. This engine runs as Linux.
enum GamepadPlatform : int32_t {
    kPlatformWindows = 0,
    kPlatformMacOSX = 1,
    kPlatformAndroid = 4,
    kPlatformLinux = 6,
};
inline constexpr int32_t kRunningPlatform = kPlatformLinux;

struct GamepadControl {
    int32_t kind = kControlNone;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t modifiers = 0;  // bit 0 '+', bit 1 '-', bit 2 '~'
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = kRunningPlatform;
    bool inDatabase = false;
    GamepadControl controls[kGamepadControlCount];
};

// One mapping string; null when it has fewer than two commas. Values that do not parse are
// logged and leave their control unmapped.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Every line that does not begin with '#', each added to the front of the database. Returns
// the number added.
int GamepadMapping_ParseText(const char* text, size_t length);
// The named file from the save area, else from the game's folder. Returns the number added.
int GamepadMapping_LoadFile(const char* name);
// The first database mapping of the running platform for these GUID bytes.
GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]);
// The writer: GUID, name, platform, then each mapped control in index order, every field
// followed by ','. Modifiers are not written.
std::string Gamepad_MappingToString(const GamepadMapping* mapping);

// Database.
void GamepadMapping_AddToDatabase(GamepadMapping* mapping);  // front; sets inDatabase
GamepadMapping* GamepadMapping_First();
void GamepadMapping_FreeDatabase();
// Deletes a mapping that is not in the database; database mappings are left alone.
void GamepadMapping_DeleteIfOwned(GamepadMapping* mapping);
// Registration-time load: the built-in table, "gamecontrollerdb.txt", then the
// SDL_GAMECONTROLLERCONFIG environment variable as one mapping.
void GamepadMapping_LoadDatabase();

// 32 lower-case hex digits of 16 GUID bytes.
std::string GamepadMapping_GuidText(const uint8_t guid[16]);

// The built-in table text.
const char* GamepadMapping_BuiltinTable();
