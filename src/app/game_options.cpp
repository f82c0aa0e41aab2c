/*
 * Builds the game's options from three sources: built-in defaults, the options chunk and the
 * options document. Option_SetDefaults runs before OPTN_Load, which parses into a copy of
 * g_GameOptions and stores it after the last check; both then push the flag word out to the
 * switches other subsystems test. Caddow_ReadOptionsIni writes straight into g_IniOptions,
 * g_GameOptions and g_CommandLine, and for the vertex buffer, sync and sleep margin keys it gives
 * way to a choice already made on the command line.
 */
#include "app/game_options.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/command_line.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/ini_file.h"
#include "core/switches.h"
#include "ext/native_calls.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/world_services.h"

GameOptionsState g_GameOptions;
IniOptionsState g_IniOptions;

namespace {

// Old layout: word offset of each flag bit.
struct OldWord {
    int bit;
    uint32_t word;
};
// The old layout spends a whole word on each flag, and a non-zero word turns the bit on: a 1 at
// offset 0x34 sets bit 8. Bits 7 and 19 have no row and so come out off.
constexpr OldWord kOldWords[] = {
    {0, 0x00},  {1, 0x04},  {2, 0x08},  {3, 0x0C},  {4, 0x10},  {5, 0x18},  {6, 0x1C},  {8, 0x34},
    {9, 0x3C},  {10, 0x40}, {11, 0x44}, {12, 0x48}, {13, 0x4C}, {14, 0x50}, {15, 0x58}, {16, 0x5C},
    {17, 0x6C}, {18, 0x74}, {20, 0x7C}, {21, 0x80}, {22, 0x84}, {23, 0x88},
};

bool ReadConstants(const ImageReader& image, uint64_t at, uint64_t end, uint32_t count, GameOptionsState& o,
                   std::string* error)
{
    // Testing at against end first keeps the subtraction from wrapping, and dividing the room
    // avoids overflow in count * 8. Each constant takes 8 bytes, a name reference and a value
    // reference, so 20 bytes left hold at most 2.
    if (at > end || count > (end - at) / 8) return *error = "OPTN constants do not fit the chunk", false;
    for (uint32_t i = 0; i < count; ++i, at += 8) {
        uint32_t nref = 0, vref = 0;
        const char *name = nullptr, *value = nullptr;
        image.U32(at, &nref);
        image.U32(at + 4, &vref);
        if (!image.Text(nref, &name) || !image.Text(vref, &value))
            return *error = "OPTN constant outside the file", false;
        name = name ? name : "";
        value = value ? value : "";
        // The two "@@" names are settings and stay out of the constant lists; VersionMajor and
        // VersionMinor below are both listed and parsed.
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            o.sleepMargin = std::atoi(value);
            o.sleepMarginSet = true;
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            // Base 0 lets the text choose its own notation: "255" and "0xFF" give the same colour.
            o.drawColour = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
            o.drawColourSet = true;
        } else {
            o.constantNames.emplace_back(name);
            o.constantValues.emplace_back(value);
            if (std::strcmp(name, "VersionMajor") == 0) o.versionMajor = std::atoi(value);
            if (std::strcmp(name, "VersionMinor") == 0) o.versionMinor = std::atoi(value);
        }
    }
    return true;
}

// The two words must match exactly, case included; other text counts by its leading number, so "2"
// gives 1 and "0" gives 0.
int IniBool(const char* text)
{
    if (std::strcmp(text, "True") == 0) return 1;
    if (std::strcmp(text, "False") == 0) return 0;
    return std::atoi(text) != 0;
}

// The switches other subsystems test on their hot paths live with them; they follow the
// flag word here so that a game's chunk reaches them however it was read.
void PublishToWorld()
{
    // These are assigned, not linked, so code that changes g_GameOptions.flags has to call this
    // afterwards.
    g_WorldSettings.optionFlags = g_GameOptions.flags;
    g_CollisionInclusiveBoxes = (g_GameOptions.flags & kOptAltCollision) != 0;
    g_ArrayCopyOnWrite = (g_GameOptions.flags & kOptCopyOnWrite) != 0;
    g_CodeErrorsFatal = (g_GameOptions.flags & kOptAbortOnError) != 0;
}

} // namespace

void Option_SetDefaults()
{
    GameOptionsState& o = g_GameOptions;
    // The first half keeps the bits that survive a load, the second puts the defaults into the
    // rest. A kOptNewAudio set by an earlier chunk stays on, while kOptAltEnter comes back on even
    // if that chunk cleared it.
    o.flags = (o.flags & ~kOptionFlagsResetAtLoad) | (kDefaultGameOptionFlags & kOptionFlagsResetAtLoad);
    for (const OptionValueDefault& d : kOptionValueDefaults) o.*d.field = d.value;
    o.optionText = nullptr;
    o.constantNames.clear();
    o.constantValues.clear();
    PublishToWorld();
}

// Only the option text points into the image; the constants are strings of their own and stay
// usable.
void GameOptions_ForgetImage() { g_GameOptions.optionText = nullptr; }

bool OPTN_Load(const ImageReader& image, uint32_t body, uint32_t size, int headerVersion, bool inAWindow,
               std::string* error)
{
    // Work on a copy so that a chunk that fails half-way changes nothing.
    GameOptionsState o = g_GameOptions;
    o.constantNames.clear();
    o.constantValues.clear();
    const uint64_t end = uint64_t(body) + size;
    // Offsets are checked against the chunk's own size, so a short chunk cannot pick up words of
    // the one behind it.
    auto word = [&](uint32_t off, uint32_t* v) { return off + 4 <= size && image.U32(uint64_t(body) + off, v); };
    // Both layouts hold the same values at their own offsets; the constants follow them.
    struct Offsets {
        uint32_t valueA, colour, valueB, valueC, text, optionSwitch, count, constants;
    };
    auto readValues = [&](const Offsets& at) {
        uint32_t va = 0, colour = 0, vb = 0, vc = 0, text = 0, sw = 0, count = 0;
        if (!word(at.valueA, &va) || !word(at.colour, &colour) || !word(at.valueB, &vb) || !word(at.valueC, &vc) ||
            !word(at.text, &text) || !word(at.optionSwitch, &sw) || !word(at.count, &count))
            return *error = "OPTN chunk too short", false;
        o.valueA = static_cast<int32_t>(va);
        o.windowColour = static_cast<int32_t>(colour);
        o.valueB = static_cast<int32_t>(vb);
        o.valueC = static_cast<int32_t>(vc);
        if (!image.Text(text, &o.optionText)) return *error = "OPTN option text outside the file", false;
        // Any non-zero word becomes 1, which leaves the default 255 to mean that no chunk has set
        // the switch.
        o.optionSwitch = sw != 0 ? 1 : 0;
        return ReadConstants(image, uint64_t(body) + at.constants, end, count, o, error);
    };
    uint32_t first = 0;
    if (!word(0, &first)) return *error = "OPTN chunk too short", false;
    // The top bit of the first word tells the layouts apart. In the old one this word is flag 0
    // itself, so 1 means old layout with bit 0 on, while 0x80000000 means new layout with its
    // number in the next word.
    if (static_cast<int32_t>(first) < 0) {
        uint32_t layout = 0;
        if (!word(4, &layout)) return *error = "OPTN chunk too short", false;
        if (layout != 2) return false;
        uint32_t flags = 0;
        if (!word(8, &flags)) return *error = "OPTN chunk too short", false;
        // Bits that are not read keep their values.
        o.flags = (o.flags & ~kOptionFlagsRead) | (flags & kOptionFlagsRead);
        if (!readValues(Offsets{16, 20, 36, 40, 52, 56, 60, 64})) return false;
    } else {
        // The old layout has no words for bits 24 and 25 (off) and none for bits 27-29,
        // which keep their values; bit 23 is read only from format version 5 on.
        uint32_t flags = o.flags & (kOptAltCollision | kOptNoPathChecks | kOptCopyOnWrite);
        if (headerVersion < 5) flags |= o.flags & kOptBit23;
        for (const OldWord& w : kOldWords) {
            uint32_t v = 0;
            if (w.bit == 23 && headerVersion < 5) continue;
            if (!word(w.word, &v)) return *error = "OPTN chunk too short", false;
            if (v) flags |= 1u << w.bit;
        }
        o.flags = flags;
        if (!readValues(Offsets{0x14, 0x20, 0x38, 0x54, 0x68, 0x70, 0x8C, 0x90})) return false;
    }
    // Done after either layout and before the store, so the published flag word has full screen
    // off as well.
    if (inAWindow) o.flags &= ~kOptFullScreen;
    g_GameOptions = std::move(o);
    PublishToWorld();
    return true;
}

std::string Options_IniPathFor(const std::string& gamePath)
{
    // A backslash is looked for only when there is no forward slash. "games/demo/data.bin" gives
    // "games/demo/options.ini"; a bare "data.bin" gives an empty path.
    size_t sep = gamePath.rfind('/');
    if (sep == std::string::npos) sep = gamePath.rfind('\\');
    if (sep == std::string::npos) return {};
    return gamePath.substr(0, sep) + "/options.ini";
}

void Caddow_ReadOptionsIni(const CIniFile& ini)
{
    // Pre-graphics pass: the library hook of every section, then the "Windows" keys.
    for (IniSection* s = ini.Sections(); s; s = s->next) {
        const char* file = ini.ReadString(s->name, "PreGraphicsInitFile", nullptr);
        if (file) DLL_LoadAndCall(file, "PreGraphicsInitialisation", ini.ReadString(s->name, "PreGraphicsInitArg", ""));
    }
    if (!g_CommandLine.vertexBufferMethodSet) {
        int v = ini.ReadInt("Windows", "VertexBufferMethod", -1);
        // A value outside 0 to 2, or a missing key, leaves the earlier setting in place.
        if (v >= 0 && v <= 2) g_IniOptions.vertexBufferMethod = v;
    }
    if (!g_CommandLine.manualVSync && ini.FindKey("Windows", "AlternateSyncMethod")) {
        g_IniOptions.alternateSyncSet = true;
        g_IniOptions.alternateSyncMethod = ini.ReadInt("Windows", "AlternateSyncMethod", 0);
    }
    if (!g_CommandLine.sleepMarginSet && ini.FindKey("Windows", "SleepMargin")) {
        int v = ini.ReadInt("Windows", "SleepMargin", 0);
        // Zero and negative margins become 0 but still count as set, and the clock is told at
        // once.
        g_GameOptions.sleepMargin = v < 1 ? 0 : v;
        g_GameOptions.sleepMarginSet = true;
        Timer_SetSleepMargin(g_GameOptions.sleepMargin);
    }
    static const char* const kOrient[4] = {"OrientLandscape", "OrientPortrait", "OrientLandscapeFlipped",
                                           "OrientPortraitFlipped"};
    // The null default separates a missing key from an empty one; an orientation without a key
    // keeps its value, 1 at start.
    for (int i = 0; i < 4; ++i)
        if (const char* v = ini.ReadString("DEFAULT", kOrient[i], nullptr)) g_IniOptions.orientation[i] = IniBool(v);
    // "Debug" and "Trace" are the command line's own switches, set from the file.
    if (ini.FindKey("DEFAULT", "Debug")) {
        g_CommandLine.debugOption = ini.ReadInt("DEFAULT", "Debug", 0) != 0;
        if (g_CommandLine.debugOption) g_CommandLine.debugOverlayFlags = 2;
    }
    if (ini.FindKey("DEFAULT", "Trace")) g_CommandLine.trace = ini.ReadInt("DEFAULT", "Trace", 0) != 0;
    if (ini.FindKey("DEFAULT", "NewDebugger")) g_IniOptions.newDebugger = ini.ReadInt("DEFAULT", "NewDebugger", 0) != 0;
    if (const char* ip = ini.ReadString("DEFAULT", "debugIP", nullptr)) {
        std::string text = ip;
        // The last colon splits host from port: "devbox:6510" gives "devbox" and 6510. Without a
        // colon the port keeps its value.
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            g_IniOptions.debugHost = text;
        } else {
            g_IniOptions.debugHost = text.substr(0, colon);
            g_IniOptions.debugPort = std::atoi(text.c_str() + colon + 1);
        }
        // Comes after the "NewDebugger" key, so a debugIP entry turns the debugger on even where
        // that key says 0.
        g_IniOptions.newDebugger = true;
        g_LogConsole->Output("debugIP=%s Port=%d\n", g_IniOptions.debugHost.c_str(), g_IniOptions.debugPort);
    }
}
