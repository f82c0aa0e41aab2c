// Game options: the options chunk ("OPTN", both layouts, named constants) and the start-up
// settings of "options.ini" (debugger, tracing, orientation, pre-graphics library, vertex
// buffers, vsync method, sleep margin).
// Owns: the option globals and the copies of the named constants.
// Invariant: OPTN_Load either reads a whole chunk or leaves every option at its default; the
// world settings' flag word and pixel-grid choice always mirror g_GameOptions.flags.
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
inline constexpr uint32_t kDefaultGameOptionFlags =
    kOptShowCursor | kOptAltEnter | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 16) |
    (1u << 18) | kOptCopyOnWrite;

struct GameOptionsState {
    uint32_t flags = kDefaultGameOptionFlags;
    int32_t valueA = 100;
    uint32_t windowColour = 0xFF000000u;
    int32_t valueB = 0;
    int32_t valueC = 0;
    const char* optionText = nullptr;  // inside the game data image
    uint32_t optionSwitch = 255;
    std::vector<std::string> constantNames, constantValues;
    int versionMajor = 0, versionMinor = 0;
    bool drawColourSet = false;
    uint32_t drawColour = 0;
    bool sleepMarginSet = false;  // "@@SleepMargin" or "options.ini"
    int sleepMargin = 0;
};
extern GameOptionsState g_GameOptions;

// Settings of "options.ini".
struct IniOptionsState {
    int orientation[4] = {1, 1, 1, 1};  // landscape, portrait, landscape flipped, portrait flipped
    bool debugOption = false;
    bool trace = false;
    bool newDebugger = false;
    std::string debugHost;
    int debugPort = 0;
    int vertexBufferMethod = -1;
    bool alternateSyncSet = false;
    int alternateSyncMethod = 0;
    std::vector<std::string> preGraphicsLoaded;  // libraries loaded and called
};
extern IniOptionsState g_IniOptions;

void GameOptions_Reset();
// Reads OPTN; false (every option at its default) for a new layout with another number.
bool OPTN_Load(const ImageReader& image, uint32_t body, uint32_t size, int headerVersion, bool inAWindow,
               std::string* error);

// The "options.ini" path for a game file path (empty without a separator).
std::string Options_IniPathFor(const std::string& gamePath);
// Reads the keys of an options document; `gameFolder` resolves pre-graphics library names.
void Caddow_ReadOptionsIni(const CIniFile& ini, const std::string& gameFolder);
