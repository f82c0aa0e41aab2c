// The header chunk ("GEN8"; "GEN7" and "GENL" alike): format version, names, window, flags,
// counters, room order and game speed, read by the pre-scan and again by the main pass.
// Owns: the header globals and the room order.
// Invariant: every field is read only when the body holds it; a header too short for the
// fields its version promises is refused, and the globals keep their defaults.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

struct GameHeaderInfo {
    uint32_t body = 0;  // file offset of the header body (the header pointer)
    int version = 0;
    uint8_t debugDisabled = 0;
    std::string configName = "Default";
    std::string gameName;
    std::string displayName = "Made with Pipwright: Studio";
    int32_t gameId = 0;
    std::array<uint8_t, 16> bytes18{};
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    int32_t majorVersion = 0;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    uint32_t infoFlags = 0;
    uint32_t word48 = 0;
    std::array<uint8_t, 16> bytes4C{};
    uint64_t word68 = 0;
    int64_t gamepadValue = -1;
    int32_t word78 = 0;
    int32_t debugPort = 6502;
    bool steam = false;  // info flag 0x1000: native-library script functions not registered
    bool version15 = false;
    bool hasGameSpeed = false;
    double gameSpeed = 0.0;
    std::vector<uint32_t> roomOrder;
};

inline constexpr uint32_t kInfoFlagFullScreen = 0x1;
inline constexpr uint32_t kInfoFlagNoNativeLibraries = 0x1000;

extern GameHeaderInfo g_Header;

// Body offset of the room order for a format version.
uint32_t Header_RoomOrderOffset(int version);

// The pre-scan's part: what start-up needs before the window exists. `inAWindow` clears
// the full-screen flag. Does not register the built-in functions (the caller does).
bool Header_PreScan(const ImageReader& image, uint32_t body, uint32_t size, bool inAWindow, std::string* error);
// The main pass's part (GEN8_Load).
bool GEN8_Load(const ImageReader& image, uint32_t body, uint32_t size, bool inAWindow, std::string* error);
// Back to the state at process start.
void Header_Reset();
