/*
 * Reads fixed-offset fields of the header chunk into g_Header in two passes, with Body checking
 * each offset against the chunk's size. Both passes fill a copy of g_Header and move it back after
 * the last check, so a refused header leaves the global as it was. Header_PreScan has to run
 * first: it sets g_LayersMode, which GEN8_Load tests before it looks for the game speed, and it
 * reads the names that GEN8_Load carries over in its copy. After the move each pass refreshes
 * g_GameInfo from g_Header.
 */
#include "app/game_header.h"
#include "app/frame_timer.h"
#include "script/global_variables.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/console.h"
#include "world/object_type.h"

GameHeaderInfo g_Header;

namespace {

// Reads inside the header body only.
struct Body {
    const ImageReader& image;
    uint32_t body, size;
    // The sum is made in 64 bits so that an offset near the top of 32 bits cannot wrap round and
    // pass. With size 0x48, four bytes at 0x44 fit and four at 0x45 do not.
    bool Has(uint32_t off, uint32_t n) const { return uint64_t(off) + n <= size; }
    bool U8(uint32_t off, uint8_t* v) const { return Has(off, 1) && image.U8(uint64_t(body) + off, v); }
    bool U32(uint32_t off, uint32_t* v) const { return Has(off, 4) && image.U32(uint64_t(body) + off, v); }
    bool I32(uint32_t off, int32_t* v) const { return Has(off, 4) && image.I32(uint64_t(body) + off, v); }
    bool U64(uint32_t off, uint64_t* v) const { return Has(off, 8) && image.U64(uint64_t(body) + off, v); }
    bool F32(uint32_t off, float* v) const { return Has(off, 4) && image.F32(uint64_t(body) + off, v); }
    bool Bytes(uint32_t off, uint8_t* out, uint32_t n) const
    {
        const uint8_t* p = Has(off, n) ? image.Ptr(uint64_t(body) + off, n) : nullptr;
        if (p) std::memcpy(out, p, n);
        return p != nullptr;
    }
    // A string reference; *present is false for 0.
    bool Text(uint32_t off, std::string* out, bool* present) const
    {
        uint32_t ref = 0;
        const char* t = nullptr;
        // The reference goes to the image as read, without adding body, because it counts from the
        // start of the file. A null reference succeeds and leaves *out alone.
        if (!U32(off, &ref) || !image.Text(ref, &t)) return false;
        *present = t != nullptr;
        if (t) *out = t;
        return true;
    }
};

bool Fail(std::string* error, const char* field)
{
    *error = std::string("header chunk too short or broken at its ") + field;
    return false;
}

bool ReadWindow(const Body& b, bool inAWindow, GameHeaderInfo& h)
{
    // Older versions have no window fields here; h keeps the values it came with and the header is
    // still accepted.
    if (h.version < 8) return true;
    if (!b.I32(0x3C, &h.windowWidth) || !b.I32(0x40, &h.windowHeight) || !b.U32(0x44, &h.infoFlags)) return false;
    if (inAWindow) h.infoFlags &= ~kInfoFlagFullScreen;
    return true;
}

// What the built-in variables read of the header.
void Header_PublishGameInfo()
{
    g_GameInfo.debugDisabled = (g_Header.debugDisabled & 1) != 0;
    g_GameInfo.gameId = g_Header.gameId;
    g_GameInfo.displayName = g_Header.displayName;
    g_GameInfo.projectName = g_Header.gameName;
}

} // namespace

// The order moves back by the size of the fields each version adds in front of it: version 10 adds
// four bytes at 0x64, giving 0x68; version 11 adds eight at 0x68, giving 0x70; version 12 eight
// more, giving 0x78; versions 13 and 14 four each, giving 0x7C and 0x80.
uint32_t Header_RoomOrderOffset(int version)
{
    if (version < 8) return 0x24;
    if (version < 10) return 0x64;
    switch (version) {
    case 10: return 0x68;
    case 11: return 0x70;
    case 12: return 0x78;
    case 13: return 0x7C;
    default: return 0x80;
    }
}

bool Header_PreScan(const ImageReader& image, uint32_t body, uint32_t size, bool inAWindow, std::string* error)
{
    Body b{image, body, size};
    GameHeaderInfo h = g_Header;
    h.body = body;
    uint8_t version = 0;
    bool present = false;
    if (!b.U8(0, &h.debugDisabled) || !b.U8(1, &version)) return Fail(error, "version");
    h.version = version;
    std::string config;
    if (!b.Text(0x08, &config, &present)) return Fail(error, "configuration name");
    h.configName = present ? config : "Default";
    if (!b.Text(0x28, &h.gameName, &present)) return Fail(error, "game name");
    // Text does not touch the string for a null reference, so a name left by an earlier load is
    // cleared here.
    if (!present) h.gameName.clear();
    if (!b.I32(0x14, &h.gameId)) return Fail(error, "game id");
    if (!b.I32(0x2C, &h.majorVersion)) return Fail(error, "major version");
    if (h.version >= 10) {
        std::string display;
        if (!b.Text(0x64, &display, &present)) return Fail(error, "display name");
        if (present) h.displayName = display;
    }
    if (h.version >= 11 && !b.U64(0x68, &h.word68)) return Fail(error, "word at 0x68");
    if (h.version >= 12) {
        uint64_t v = 0;
        if (!b.U64(0x70, &v)) return Fail(error, "gamepad value");
        h.gamepadValue = static_cast<int64_t>(v);
        if (h.version >= 13 && !b.I32(0x78, &h.word78)) return Fail(error, "word at 0x78");
        if (h.version >= 14 && !b.I32(0x7C, &h.debugPort)) return Fail(error, "debug port");
    } else {
        h.gamepadValue = -1;
    }
    if (!ReadWindow(b, inAWindow, h)) return Fail(error, "window fields");
    // Tests infoFlags, so it has to follow ReadWindow.
    h.steam = (h.infoFlags & kInfoFlagNoNativeLibraries) != 0;
    h.version15 = h.version >= 15;
    g_Header = std::move(h);
    Header_PublishGameInfo();
    g_RuntimeFormatLevel = 800;
    g_LayersMode = g_Header.majorVersion >= 2;
    return true;
}

bool GEN8_Load(const ImageReader& image, uint32_t body, uint32_t size, bool inAWindow, std::string* error)
{
    Body b{image, body, size};
    GameHeaderInfo h = g_Header;
    uint8_t version = 0;
    h.body = body;
    if (!b.U8(1, &version)) return Fail(error, "version");
    h.version = version;
    if (!b.I32(0x14, &h.gameId) || !b.Bytes(0x18, h.bytes18.data(), 16)) return Fail(error, "game id");
    if (!b.U32(0x0C, &h.lastInstanceId) || !b.U32(0x10, &h.lastTileId)) return Fail(error, "id counters");
    // Instance ids are ints: a last id past the top of one names no id and would count on from
    // a negative one, among the object indices.
    if (h.lastInstanceId > static_cast<uint32_t>(INT32_MAX)) {
        *error = "last instance id " + std::to_string(h.lastInstanceId) + " is past the largest id";
        return false;
    }
    if (!ReadWindow(b, inAWindow, h)) return Fail(error, "window fields");
    if (h.version >= 8 && (!b.U32(0x48, &h.word48) || !b.Bytes(0x4C, h.bytes4C.data(), 16)))
        return Fail(error, "words at 0x48");
    uint32_t at = Header_RoomOrderOffset(h.version), count = 0;
    // Reading the count first proves that at + 4 is within size, so the subtraction cannot go
    // below zero. With size 0x90 and at 0x80, 12 bytes remain and a count above 3 is refused
    // before anything is allocated.
    if (!b.U32(at, &count) || count > (size - at - 4) / 4) return Fail(error, "room order");
    h.roomOrder.resize(count);
    for (uint32_t i = 0; i < count; ++i) b.U32(at + 4 + 4 * i, &h.roomOrder[i]);
    h.hasGameSpeed = false;
    if (h.version >= 14 && g_LayersMode) {
        float speed = 0;
        // The speed lies 40 bytes past the last room entry, so its offset depends on the count:
        // with 3 rooms the entries end at 0x90 and the speed is at 0xB8.
        if (!b.F32(0xAC + 4 * count, &speed)) return Fail(error, "game speed");
        // Kept as the frame clock keeps it: a speed that is not a positive number is no
        // target, one beyond the clock's step is held at its fastest.
        h.gameSpeed = FrameTimer_BoundRate(speed);
        h.hasGameSpeed = true;
    }
    g_Header = std::move(h);
    Header_PublishGameInfo();
    return true;
}

void Header_Reset()
{
    g_Header = GameHeaderInfo();
    g_RuntimeFormatLevel = 0;
}
