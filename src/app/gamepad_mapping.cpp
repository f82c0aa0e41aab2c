/*
 * Turns controller mapping text into GamepadMapping objects and keeps them in one linked list that
 * is searched by device GUID. Each row passes from GamepadMapping_ParseText to
 * GamepadMapping_Parse, which splits it into fields and stores each readable control through
 * ParseControlValue, and then into the list. New entries go to the front and the search starts
 * there, so a later source overrides an earlier one with the same GUID and platform. The
 * inDatabase flag decides ownership: the list frees its own entries, and whoever holds any other
 * mapping must delete it.
 */
#include "app/gamepad_mapping.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "app/input_files.h"
#include "core/console.h"

// A name's position here is also its slot in GamepadMapping::controls, for both parsing and
// writing. Reordering the names would change which control each parsed field fills.
const char* const kGamepadControlNames[kGamepadControlCount] = {
    "a",         "b",       "x",        "y",           "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide", "start",   "leftstick",   "rightstick",   "dpup",          "dpdown",
    "dpleft",    "dpright", "leftx",    "lefty",       "rightx",       "righty",        "back",
};

namespace {

// Head of the list, linked through next. Lookups return pointers to these entries, not copies.
GamepadMapping* g_Database = nullptr;

// Windows DirectInput rows: product GUIDs of vendor and product id, eight zero bytes and
// "PIDVID". They never match a device on this system, whose GUIDs have the Linux form.
const char kBuiltinTable[] =
    "# Windows - DINPUT\n"
    "8f0e1200000000000000504944564944,Acme,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,"
    "dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,"
    "leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "4c056802000000000000504944564944,PS3 Controller,a:b14,b:b13,back:b0,dpdown:b6,dpleft:b7,dpright:b5,dpup:b4,"
    "guide:b16,leftshoulder:b10,leftstick:b1,lefttrigger:b8,leftx:a0,lefty:a1,rightshoulder:b11,rightstick:b2,"
    "righttrigger:b9,rightx:a2,righty:a3,start:b3,x:b15,y:b12,platform:Windows,\n"
    "4c05c405000000000000504944564944,Sony DualShock 4,a:b1,b:b2,y:b3,x:b0,start:b9,guide:b12,back:b13,"
    "leftstick:b10,rightstick:b11,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpleft:h0.8,dpdown:h0.4,"
    "dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a5,lefttrigger:a3,righttrigger:a4,platform:Windows,\n";

// Returns the slot of a field name that need not end in a zero byte, or -1 if unknown. The length
// test comes first because a bare prefix compare would let the key "b" match "back".
int ControlIndex(const char* key, size_t length) {
    for (int i = 0; i < kGamepadControlCount; ++i) {
        if (std::strlen(kGamepadControlNames[i]) == length && strncasecmp(kGamepadControlNames[i], key, length) == 0)
            return i;
    }
    return -1;
}

bool EqualsNoCase(const char* text, size_t length, const char* word) {
    return std::strlen(word) == length && strncasecmp(text, word, length) == 0;
}

// An unknown or empty platform value counts as Windows, so GamepadMapping_Find returns such a row
// only where Windows is the running platform.
int32_t PlatformOf(const char* value, size_t length) {
    if (EqualsNoCase(value, length, "windows")) return kPlatformWindows;
    if (EqualsNoCase(value, length, "mac os x")) return kPlatformMacOSX;
    if (EqualsNoCase(value, length, "linux")) return kPlatformLinux;
    if (EqualsNoCase(value, length, "android")) return kPlatformAndroid;
    return kPlatformWindows;
}

const char* PlatformName(int32_t platform) {
    switch (platform) {
        case kPlatformMacOSX: return "Mac OS X";
        case kPlatformAndroid: return "android";
        case kPlatformLinux: return "linux";
        default: return "Windows";
    }
}

// Leading decimal digits of [p, end) as a number (0 when there are none); *digits counts them.
int32_t Decimal(const char* p, const char* end, int* digits) {
    int64_t value = 0;
    int n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Accumulation stops once the value reaches the 32-bit limit, so a long run of digits
        // cannot overflow the 64-bit sum. The digits are still consumed and counted, and
        // "99999999999" returns 2147483647.
        if (value < 0x7FFFFFFF) value = value * 10 + (*p - '0');
        ++p;
        ++n;
    }
    if (digits) *digits = n;
    return static_cast<int32_t>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
}

// Reads an optional sign, a kind letter and a number. For "-a1~" the sign sets bit 2 and the tilde
// bit 4, which gives axis 1 with modifiers 6. A value that starts with no known kind is logged and
// leaves the control as it was.
void ParseControlValue(GamepadControl* control, const char* value, size_t length) {
    const char* p = value;
    const char* end = value + length;
    int32_t modifiers = 0;
    if (p < end && *p == '+') {
        modifiers |= 1;
        ++p;
    } else if (p < end && *p == '-') {
        modifiers |= 2;
        ++p;
    }
    char letter = p < end ? *p : '\0';
    int digits = 0;
    switch (letter) {
        case 'a': {
            int32_t index = Decimal(p + 1, end, &digits);
            // The tilde is looked for right after a single digit, so the digit count must be 1 for
            // p[2] to be the character that follows the number.
            if (digits == 1 && p + 2 < end && p[2] == '~') modifiers |= 4;
            *control = GamepadControl{kControlAxis, index, -1, modifiers};
            return;
        }
        case 'b':
            *control = GamepadControl{kControlButton, Decimal(p + 1, end, nullptr), -1, modifiers};
            return;
        case 'h':
            // A hat number is exactly one digit, and the mask follows a dot: "h0.8" gives hat 0
            // with mask 8, while "h0" gives mask 0.
            if (p + 1 < end && p[1] >= '0' && p[1] <= '9') {
                int32_t hat = p[1] - '0';
                int32_t mask = (p + 2 < end && p[2] == '.') ? Decimal(p + 3, end, nullptr) : 0;
                *control = GamepadControl{kControlHat, hat, mask, modifiers};
                return;
            }
            break;
        default:
            break;
    }
    std::string text(value, length);
    g_DebugConsole->Output("Unable to parse gamepad mapping value - %s\n", text.c_str());
}

}  // namespace

// Returns a new mapping that the caller owns until it is added to the database, or null when the
// text lacks the two commas that close the GUID and the name. For "g,Pad,a:b0,leftx:a1," it stores
// button 0 for "a" and axis 1 for "leftx", then stops at the end after the last comma.
GamepadMapping* GamepadMapping_Parse(const char* text) {
    if (!text) return nullptr;
    const char* firstComma = std::strchr(text, ',');
    if (!firstComma) return nullptr;
    const char* secondComma = std::strchr(firstComma + 1, ',');
    if (!secondComma) return nullptr;

    auto* mapping = new GamepadMapping;
    mapping->guid.assign(text, static_cast<size_t>(firstComma - text));
    mapping->name.assign(firstComma + 1, static_cast<size_t>(secondComma - firstComma - 1));

    const char* field = secondComma + 1;
    while (*field) {
        const char* fieldEnd = std::strchr(field, ',');
        if (!fieldEnd) fieldEnd = field + std::strlen(field);
        const char* colon = static_cast<const char*>(std::memchr(field, ':', static_cast<size_t>(fieldEnd - field)));
        if (!colon) break;  // a field without ':' ends the mapping
        size_t keyLength = static_cast<size_t>(colon - field);
        const char* value = colon + 1;
        size_t valueLength = static_cast<size_t>(fieldEnd - value);
        if (EqualsNoCase(field, keyLength, "platform")) {
            mapping->platform = PlatformOf(value, valueLength);
        } else if (valueLength > 0) {
            int control = ControlIndex(field, keyLength);
            // Unknown field names are skipped without a log line, and when a control appears twice
            // the later readable value wins.
            if (control >= 0) ParseControlValue(&mapping->controls[control], value, valueLength);
        }
        if (*fieldEnd == '\0') break;
        field = fieldEnd + 1;
    }
    return mapping;
}

// Returns how many rows were added. A bad row is logged and skipped, so the rows after it still
// load.
int GamepadMapping_ParseText(const char* text, size_t length) {
    if (!text) return 0;
    std::string copy(text, length);
    int added = 0;
    size_t pos = 0;
    while (pos < copy.size()) {
        size_t end = copy.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = copy.size();
        std::string line = copy.substr(pos, end - pos);
        // Skips the whole run of line breaks, so "\r\n" and blank lines yield no empty rows.
        // Reaching the end of the text ends the loop.
        pos = copy.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = copy.size();
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
        GamepadMapping* mapping = GamepadMapping_Parse(line.c_str());
        if (!mapping) {
            g_DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
            continue;
        }
        GamepadMapping_AddToDatabase(mapping);
        ++added;
    }
    return added;
}

// Returns 0 both when the file cannot be read and when it holds no usable row.
int GamepadMapping_LoadFile(const char* name) {
    std::vector<uint8_t> bytes;
    if (!InputFiles_ReadSaveFirst(name, &bytes)) return 0;
    return GamepadMapping_ParseText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes two lowercase hex digits per byte, high half first, so byte 0x4c becomes "4c" and 16
// bytes give 32 characters.
std::string GamepadMapping_GuidText(const uint8_t guid[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[guid[i] >> 4];
        text[2 * i + 1] = kHex[guid[i] & 15];
    }
    return text;
}

GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]) {
    if (!guid) return nullptr;
    std::string text = GamepadMapping_GuidText(guid);
    for (GamepadMapping* m = g_Database; m; m = m->next) {
        // The comparison ignores case because GUIDs from mapping text are stored as written, while
        // the device's text is lowercase.
        if (m->platform == kRunningPlatform && strcasecmp(m->guid.c_str(), text.c_str()) == 0) return m;
    }
    return nullptr;
}

// Writes the platform right after the name and the controls in name table order, whatever order
// the source text used. Unset controls are left out, and null gives an empty string.
std::string Gamepad_MappingToString(const GamepadMapping* mapping) {
    if (!mapping) return {};
    std::string out = mapping->guid + "," + mapping->name + ",platform:" + PlatformName(mapping->platform) + ",";
    for (int i = 0; i < kGamepadControlCount; ++i) {
        const GamepadControl& c = mapping->controls[i];
        if (c.kind == kControlNone) continue;
        out += kGamepadControlNames[i];
        out += ':';
        switch (c.kind) {
            case kControlAxis: out += "a" + std::to_string(c.index); break;
            case kControlButton: out += "b" + std::to_string(c.index); break;
            default: out += "h" + std::to_string(c.index) + "." + std::to_string(c.hatMask); break;
        }
        out += ',';
    }
    return out;
}

void GamepadMapping_AddToDatabase(GamepadMapping* mapping) {
    // An entry already in the list must not be linked again: relinking the head would make it
    // point to itself, and searches could loop forever.
    if (!mapping || mapping->inDatabase) return;
    mapping->inDatabase = true;
    mapping->next = g_Database;
    g_Database = mapping;
}

GamepadMapping* GamepadMapping_First() { return g_Database; }

// Pads may point straight at list entries, so they must drop those pointers before this runs. The
// next pointer is read before the delete because it lives in the entry being freed.
void GamepadMapping_FreeDatabase() {
    while (g_Database) {
        GamepadMapping* next = g_Database->next;
        delete g_Database;
        g_Database = next;
    }
}

// Lets a pad let go of its mapping without knowing where it came from: null and database entries
// are left alone.
void GamepadMapping_DeleteIfOwned(GamepadMapping* mapping) {
    if (mapping && !mapping->inDatabase) delete mapping;
}

// The load order sets priority: the environment variable's mapping ends up in front of the file's
// rows, and those in front of the built-in ones.
void GamepadMapping_LoadDatabase() {
    GamepadMapping_ParseText(kBuiltinTable, sizeof kBuiltinTable - 1);
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG")) {
        if (GamepadMapping* mapping = GamepadMapping_Parse(env))
            GamepadMapping_AddToDatabase(mapping);
        else
            g_DebugConsole->Output("Unable to parse mapping string - %s\n", env);
    }
}

const char* GamepadMapping_BuiltinTable() { return kBuiltinTable; }
