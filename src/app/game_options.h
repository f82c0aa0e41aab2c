// Game options: the options chunk ("OPTN", both layouts, named constants) and the start-up
// settings of "options.ini" (debugger, tracing, orientation, pre-graphics library, vertex
// buffers, vsync method, sleep margin).
// Owns: the option globals and the copies of the named constants.
// Invariant: OPTN_Load either reads a whole chunk or changes no option; the world settings'
// flag word and pixel-grid choice, the arrays' copy-on-write switch and the errors-fatal
// switch always mirror g_GameOptions.flags.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

class CIniFile;

// Option flag bits (new layout).
enum GameOptionFlag : uint32_t {
    kOptFullScreen = 1u << 0,
    kOptNewAudio = 1u << 2,
    kOptShowCursor = 1u << 4,
    kOptAltEnter = 1u << 9,
    kOptFreeze = 1u << 15,
    kOptAbortOnError = 1u << 21,
    kOptBit23 = 1u << 23,
    kOptAltCollision = 1u << 27,  // pixel-grid boxes and collisions for instances
    kOptNoPathChecks = 1u << 28,
    kOptCopyOnWrite = 1u << 29,
};

// The one table of option flag defaults: the value each flag has at program start, and
// whether every load of the game data puts it back before the options chunk is read. Flags
// that are not put back keep their value from program start or from an earlier load until a
// chunk sets them. Bits missing from the table are never read from a chunk and stay off.
struct OptionFlagDefault {
    uint32_t flag;
    bool on;
    bool resetAtLoad;
};
inline constexpr OptionFlagDefault kOptionFlagDefaults[] = {
    {1u << 0, false, true},   {1u << 1, false, true},   {kOptNewAudio, false, false},
    {1u << 3, false, true},   {kOptShowCursor, true, true}, {1u << 5, false, true},
    {1u << 6, false, true},   {1u << 8, false, true},   {kOptAltEnter, true, true},
    {1u << 10, true, true},   {1u << 11, true, true},   {1u << 12, true, true},
    {1u << 13, true, true},   {1u << 14, true, true},   {kOptFreeze, false, true},
    {1u << 16, true, true},   {1u << 17, false, true},  {1u << 18, true, true},
    {1u << 20, false, true},  {kOptAbortOnError, false, true}, {1u << 22, false, true},
    {kOptBit23, false, false}, {1u << 24, false, false}, {1u << 25, false, false},
    {kOptAltCollision, false, false}, {kOptNoPathChecks, false, false}, {kOptCopyOnWrite, true, false},
};
constexpr uint32_t OptionFlags_Collect(bool onOnly, bool resetOnly)
{
    uint32_t bits = 0;
    for (const OptionFlagDefault& d : kOptionFlagDefaults)
        if ((!onOnly || d.on) && (!resetOnly || d.resetAtLoad)) bits |= d.flag;
    return bits;
}
inline constexpr uint32_t kDefaultGameOptionFlags = OptionFlags_Collect(true, false);
inline constexpr uint32_t kOptionFlagsResetAtLoad = OptionFlags_Collect(false, true);
inline constexpr uint32_t kOptionFlagsRead = OptionFlags_Collect(false, false);

struct GameOptionsState {
    uint32_t flags = kDefaultGameOptionFlags;
    int32_t valueA = 100;
    int32_t windowColour = 0xFFFFFF;  // the chunk's value as read; 0xFFFFFF until a chunk sets it
    int32_t valueB = 0;
    int32_t valueC = 0;
    const char* optionText = nullptr;  // inside the game data image
    int32_t optionSwitch = 255;
    std::vector<std::string> constantNames, constantValues;
    // Not put back at load: each keeps the last chunk's value until another chunk sets it.
    int versionMajor = 0, versionMinor = 0;
    bool drawColourSet = false;
    uint32_t drawColour = 0;
    bool sleepMarginSet = false;  // "@@SleepMargin" or "options.ini"
    int sleepMargin = 0;
};

// The one table of the numeric option defaults that every load puts back.
struct OptionValueDefault {
    int32_t GameOptionsState::*field;
    int32_t value;
};
inline constexpr OptionValueDefault kOptionValueDefaults[] = {
    {&GameOptionsState::valueA, 100},    {&GameOptionsState::windowColour, 0xFFFFFF},
    {&GameOptionsState::valueB, 0},      {&GameOptionsState::valueC, 0},
    {&GameOptionsState::optionSwitch, 255},
};
extern GameOptionsState g_GameOptions;

// Settings of "options.ini".
struct IniOptionsState {
    int orientation[4] = {1, 1, 1, 1};  // landscape, portrait, landscape flipped, portrait flipped
    bool newDebugger = false;  // "NewDebugger", or set by "debugIP"; "Debug" and "Trace" set g_CommandLine
    std::string debugHost;
    int debugPort = 0;
    int vertexBufferMethod = -1;
    bool alternateSyncSet = false;
    int alternateSyncMethod = 0;
};
extern IniOptionsState g_IniOptions;

// Puts back every option the tables above reset at load (the loader calls it before the
// first chunk of every load). The error-dialog switch is the command line's and is not
// touched.
void Option_SetDefaults();
// Whether an option flag is on.
inline bool Option_IsSet(uint32_t flag) { return (g_GameOptions.flags & flag) != 0; }
// Drops what points into a game data image that is being freed.
void GameOptions_ForgetImage();
// Reads OPTN over the options as Option_SetDefaults left them; a new layout with another
// number is refused (false, nothing changed).
bool OPTN_Load(const ImageReader& image, uint32_t body, uint32_t size, int headerVersion, bool inAWindow,
               std::string* error);

// The "options.ini" path for a game file path (empty without a separator).
std::string Options_IniPathFor(const std::string& gamePath);
// Reads the keys of an options document; pre-graphics libraries are looked up in the game
// folder the native extensions were installed with.
void Caddow_ReadOptionsIni(const CIniFile& ini);
