/*
 * Supplies the script variables that belong to the game as a whole rather than to one instance:
 * arguments, score and lives, input, clock, event and error state. Getters and setters sit in one
 * ordered table, which registration walks to hand name, getter and setter to the variable system;
 * other modules may fill in rows beforehand. The accessors read shared state such as
 * g_GameGlobals, g_EventContext and g_RunRoom, and go through hook tables where another subsystem
 * may own the value. The last part saves and loads the declared globals, reading a section into
 * staging before any live variable changes.
 */
#include "script/global_variables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/clock.h"
#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/builtin_variables.h"
#include "script/builtins_date.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/os_variables.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/world_services.h"

GameInfo g_GameInfo;
// Run_InitCaptions resets this as a whole. The three caption cells in it can hold string
// references, so it must not be overwritten without releasing them first.
GameGlobals g_GameGlobals;

namespace {

std::string g_WorkingDirectory;
// Kept apart from the string because an empty directory is also a valid outcome: a program path
// without a separator leaves g_WorkingDirectory empty, yet later calls must still count it as set.
bool g_WorkingDirectorySet = false;
// Slot ids on GlobalObject, in the order their values appear in the saved section. The section
// stores no ids, so saving and loading must see the same order.
std::vector<int> g_DeclaredGlobals;

// The input state the input subsystem will own; until it installs its readers the
// variables read and write this, which starts as the initial state.
struct FallbackInput {
    int mouseButton = 0, lastMouseButton = 0, currentKey = 0, lastKey = 0;
    uint32_t lastChar = 0;
    std::string keyboardString;
} g_Input;

// A real is read straight from the cell; other kinds go through the general conversion.
double AsReal(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
double Rounded(RValue* v) { return std::nearbyint(AsReal(v)); }
// Rounds to nearest and then clamps, because casting an out-of-range double to int is undefined in
// C++. With the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
// 1e12 gives INT32_MAX, -1e12 gives INT32_MIN and NaN gives 0.
int32_t RoundedInt(RValue* v) {
    const double d = Rounded(v);
    // Written as a negated range test so that NaN, which fails both comparisons, also lands in
    // this branch.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::isnan(d) ? 0 : (d < 0 ? INT32_MIN : INT32_MAX);
    return static_cast<int32_t>(d);
}
// True when the value rounds to something other than zero, so -1 and 0.6 are true while 0.5 ties
// to 0 and is false. error_occurred uses a different test, a plain comparison with 0.5.
bool FlagValue(RValue* v) { return std::nearbyint(static_cast<float>(AsReal(v))) != 0.0f; }
// Returns true so that a getter can store its result and report success in one statement.
bool Put(RValue* out, double d) {
    RValue_SetReal(out, d);
    return true;
}
// Releases what the cell held before building the new string, so text must not point into the
// string that out itself holds. A null text becomes an empty string.
bool PutString(RValue* out, const char* text) {
    RValue_Free(out);
    out->v64 = 0;
    out->flags = 0;
    RValue_InitString(out, text ? text : "");
    return true;
}
// A directory as the variables give it: ending in a separator.
bool PutDirectory(RValue* out, std::string path) {
    // Either separator is accepted at the end, but the one added is a backslash: "C:\game" becomes
    // "C:\game\", "/home/game/" stays as it is, and an empty path becomes a lone backslash. The
    // path is taken by value, so the stored directory is not altered.
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '\\';
    return PutString(out, path.c_str());
}

// These two macros fix the accessor signature that the table's function pointers require; the body
// can rely on the names self, index, and out or value.
#define GET(name) bool name(TWObjectBase* self, int index, RValue* out)
#define SET(name) bool name(TWObjectBase* self, int index, RValue* value)
#define UNUSED (void)self, (void)index

// ---- arguments of the running script ------------------------------------------------------
// The argument array has as many cells as the script got; a write past them has nowhere to
// go and is dropped (a read past them gives undefined, so no script could see it).
GET(GetArgument) {
    (void)self;
    // Reading argument[n] past the supplied count is a script error and returns false, unlike
    // argument0 to argument15, which give undefined for a missing argument.
    if (index < 0 || index >= g_ArgCount || !g_Args) {
        Code_RuntimeError("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Copy(out, &g_Args[index]);
    return true;
}
SET(SetArgument) {
    (void)self;
    // An index outside 0 to 15 is folded onto cell 0 instead of raising an error, so argument[20]
    // writes the first argument. An index within that range but beyond the supplied count is
    // dropped by the next test: with three arguments, argument[5] = x does nothing.
    const int n = index >= 0 && index <= 15 ? index : 0;
    if (n >= g_ArgCount || !g_Args) return true;
    // The argument cells are not slots of a script object, so no container is named for the write;
    // Variable_ApplyGlobals, which does write into an object, names GlobalObject instead.
    GCContainerScope container(nullptr);
    RValue_Copy(&g_Args[n], value);
    return true;
}
// Shared body of the argument0 to argument15 getters. Here n picks the argument and index is the
// array index written after the name, so argument2[5] arrives as n = 2, index = 5.
bool GetArgumentN(int n, TWObjectBase* self, int index, RValue* out) {
    if (n >= g_ArgCount || !g_Args) {
        RValue_SetUndefined(out);
        return true;
    }
    return RValue_GetIndexed(out, &g_Args[n], self, index, false, false);
}
// Counterpart of GetArgumentN: the write goes through RValue_SetIndexed so that the index applies
// inside argument n rather than choosing the argument.
bool SetArgumentN(int n, TWObjectBase* self, int index, RValue* value) {
    if (n >= g_ArgCount || !g_Args) return true;
    GCContainerScope container(nullptr);
    RValue_SetIndexed(&g_Args[n], value, self, index);
    return true;
}
// Generates one getter and setter pair per argument number, since the accessor signature has no
// room for n.
#define ARG(n)                                                                   \
    GET(GetArgument##n) { return GetArgumentN(n, self, index, out); }           \
    SET(SetArgument##n) { return SetArgumentN(n, self, index, value); }
ARG(0) ARG(1) ARG(2) ARG(3) ARG(4) ARG(5) ARG(6) ARG(7)
ARG(8) ARG(9) ARG(10) ARG(11) ARG(12) ARG(13) ARG(14) ARG(15)
#undef ARG
GET(GetArgumentCount) { UNUSED; return Put(out, g_ArgCount); }
GET(GetArgumentRelative) { UNUSED; return Put(out, g_EventContext.argumentRelative ? 1 : 0); }

// ---- constants -----------------------------------------------------------------------------------
GET(GetDebugMode) { UNUSED; return Put(out, g_GameInfo.debugDisabled ? 0 : 1); }
// The pointer with all 64 bits set, built directly in the cell so that it keeps the pointer kind
// rather than becoming a real.
GET(GetPointerInvalid) {
    UNUSED;
    out->v64 = -1;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
GET(GetPointerNull) {
    UNUSED;
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
GET(GetUndefined) { UNUSED; RValue_SetUndefined(out); return true; }
GET(GetNaN) {
    UNUSED;
    // A quiet NaN spelled out bit by bit, sign bit included, so scripts get the same pattern on
    // each platform; the library's quiet NaN may carry another sign. The memcpy moves the bits
    // without breaking the aliasing rules.
    const uint64_t bits = 0xFFF8000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return Put(out, d);
}
GET(GetInfinity) { UNUSED; return Put(out, std::numeric_limits<double>::infinity()); }

// ---- game and room ---------------------------------------------------------------------------------
GET(GetRoom) { UNUSED; return Put(out, g_RunRoomIndex); }
// Assigning room only passes the request to the world's hook; g_RunRoomIndex is not written here.
// Without a hook the assignment has no effect.
SET(SetRoom) {
    UNUSED;
    if (g_WorldHooks.roomGoto) g_WorldHooks.roomGoto(RoundedInt(value));
    return true;
}
GET(GetTransitionKind) { UNUSED; return Put(out, g_GameGlobals.transitionKind); }
SET(SetTransitionKind) {
    UNUSED;
    g_GameGlobals.transitionKind = RoundedInt(value);
    g_DebugConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    g_GameGlobals.transitionKind = 0;
    return true;
}
GET(GetTransitionSteps) { UNUSED; return Put(out, 0); }
// Accepted and discarded, so scripts that assign it still run; the getter gives 0 regardless.
SET(SetTransitionSteps) { UNUSED; (void)value; return true; }
GET(GetScore) { UNUSED; return Put(out, g_GameGlobals.score); }
SET(SetScore) { UNUSED; g_GameGlobals.score = RoundedInt(value); return true; }
GET(GetLives) { UNUSED; return Put(out, g_GameGlobals.lives); }
SET(SetLives) {
    UNUSED;
    // The old value is kept so that the event fires on the crossing only: 3 to 0 fires it, while 0
    // to -1 does not. The new value is stored first, so handlers that read lives see it. Rounding
    // comes before the test, so 0.4 counts as 0.
    const int32_t old = g_GameGlobals.lives;
    g_GameGlobals.lives = RoundedInt(value);
    if (old > 0 && g_GameGlobals.lives < 1 && g_WorldHooks.performEventAll) g_WorldHooks.performEventAll(7, 6);
    return true;
}
GET(GetHealth) { UNUSED; return Put(out, g_GameGlobals.health); }
SET(SetHealth) {
    UNUSED;
    const double old = g_GameGlobals.health;
    // Unlike lives, health keeps its fraction: going from 100 to 0.4 fires nothing, and a further
    // drop from 0.4 to 0 or below does.
    g_GameGlobals.health = AsReal(value);
    if (old > 0 && g_GameGlobals.health <= 0 && g_WorldHooks.performEventAll) g_WorldHooks.performEventAll(7, 9);
    return true;
}
GET(GetGameId) { UNUSED; return Put(out, g_GameInfo.gameId); }
GET(GetGameDisplayName) { UNUSED; return PutString(out, g_GameInfo.displayName.c_str()); }
GET(GetGameProjectName) { UNUSED; return PutString(out, g_GameInfo.projectName.c_str()); }
GET(GetGameSaveId) { UNUSED; return PutDirectory(out, g_GameInfo.saveDirectory); }
GET(GetWorkingDirectory) { UNUSED; return PutDirectory(out, g_WorkingDirectory); }
GET(GetTempDirectory) {
    UNUSED;
    char* temp = Support_GetTempDirectory();
    std::string path = temp ? temp : "";
    // The buffer belongs to this caller, so it is copied into the string and released before the
    // result is built.
    MemoryManager::Free(temp);
    return PutDirectory(out, path);
}
GET(GetProgramDirectory) { UNUSED; return PutDirectory(out, g_GameInfo.programDirectory); }
GET(GetInstanceCount) { UNUSED; return Put(out, g_RunRoom ? Room_ActiveCount(g_RunRoom) : -1); }
GET(GetInstanceId) {
    (void)self;
    // The index is checked against the active count before the list is walked; a missing room or a
    // bad index gives -4 instead of an error.
    if (!g_RunRoom || index < 0 || index >= Room_ActiveCount(g_RunRoom)) return Put(out, -4);
    CInstance* inst = Room_FirstActive(g_RunRoom);
    // The active instances form a linked list, so index 2 means following two links from the head.
    // Reading every index in a script loop therefore costs quadratic time. The null test covers a
    // list shorter than the reported count.
    for (int i = 0; i < index && inst; ++i) inst = inst->roomNext;
    return Put(out, inst ? inst->id : -4);
}

GET(GetViewCurrent) { UNUSED; return Put(out, g_RunRoom ? g_WorldSettings.viewCurrent : -1); }

// ---- input -------------------------------------------------------------------------------------------
GET(GetMouseX) { UNUSED; return Put(out, g_InputHooks.mouseX ? g_InputHooks.mouseX() : 0); }
GET(GetMouseY) { UNUSED; return Put(out, g_InputHooks.mouseY ? g_InputHooks.mouseY() : 0); }
// Builds the accessors for one integer input variable. Each direction tests its own hook, so a
// variable's get and set hooks belong together: with only the setter installed, writes would go to
// the hook while reads still came from g_Input.
#define INPUT_INT(Get, Set, getHook, setHook, field)                                                   \
    GET(Get) { UNUSED; return Put(out, g_InputHooks.getHook ? g_InputHooks.getHook() : g_Input.field); } \
    SET(Set) {                                                                                         \
        UNUSED;                                                                                        \
        const int v = RoundedInt(value);                                                               \
        if (g_InputHooks.setHook) g_InputHooks.setHook(v);                                             \
        else g_Input.field = v;                                                                        \
        return true;                                                                                   \
    }
INPUT_INT(GetMouseButton, SetMouseButton, getMouseButton, setMouseButton, mouseButton)
INPUT_INT(GetMouseLastButton, SetMouseLastButton, getLastMouseButton, setLastMouseButton, lastMouseButton)
INPUT_INT(GetKeyboardKey, SetKeyboardKey, getCurrentKey, setCurrentKey, currentKey)
INPUT_INT(GetKeyboardLastKey, SetKeyboardLastKey, getLastKey, setLastKey, lastKey)
#undef INPUT_INT
GET(GetKeyboardLastChar) {
    UNUSED;
    // The last character is held as a code point and turned into UTF-8 by hand below.
    uint32_t c = g_InputHooks.getLastChar ? g_InputHooks.getLastChar() : g_Input.lastChar;
    // Four bytes is the longest sequence; the fifth stays zero and terminates the text.
    char buf[5] = {};
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        // For example 0xE9 gives 0xC3 0xA9: the upper bits (3) go into the lead byte and the low
        // six (0x29) into the continuation byte.
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example 0x20AC gives 0xE2 0x82 0xAC, taking four, six and six bits from the top
        // down.
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        buf[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return PutString(out, buf);
}
SET(SetKeyboardLastChar) {
    UNUSED;
    if (RValue_Kind(value) != VALUE_STRING) return true;
    // The cast to uint8_t matters where char is signed: a byte of 0xE9 must become 233, not widen
    // to 0xFFFFFFE9.
    const uint32_t c = static_cast<uint8_t>(RValue_StringText(value)[0]);
    if (g_InputHooks.setLastChar) g_InputHooks.setLastChar(c);
    else g_Input.lastChar = c;
    return true;
}
GET(GetKeyboardString) {
    UNUSED;
    return PutString(out, g_InputHooks.getKeyboardString ? g_InputHooks.getKeyboardString()
                                                         : g_Input.keyboardString.c_str());
}
SET(SetKeyboardString) {
    UNUSED;
    // A value that is not a string clears the keyboard string, whereas keyboard_lastchar ignores
    // such a value.
    const char* text = RValue_Kind(value) == VALUE_STRING ? RValue_StringText(value) : "";
    if (g_InputHooks.setKeyboardString) g_InputHooks.setKeyboardString(text);
    else g_Input.keyboardString = text;
    return true;
}

// ---- display of score, lives, health; clock; events; errors -------------------------------------
GET(GetCursorSprite) { UNUSED; return Put(out, g_GameGlobals.cursorSprite); }
SET(SetCursorSprite) { UNUSED; g_GameGlobals.cursorSprite = RoundedInt(value); return true; }
GET(GetShowScore) { UNUSED; return Put(out, g_GameGlobals.showScore ? 1 : 0); }
SET(SetShowScore) {
    UNUSED;
    g_GameGlobals.showScore = FlagValue(value) ? 1 : 0;
    // Raised by any assignment, including one that hides the score, so it records that show_score
    // was set and not what it was set to.
    g_GameGlobals.scoreShownByGame = true;
    return true;
}
GET(GetShowLives) { UNUSED; return Put(out, g_GameGlobals.showLives ? 1 : 0); }
SET(SetShowLives) { UNUSED; g_GameGlobals.showLives = FlagValue(value) ? 1 : 0; return true; }
GET(GetShowHealth) { UNUSED; return Put(out, g_GameGlobals.showHealth ? 1 : 0); }
SET(SetShowHealth) { UNUSED; g_GameGlobals.showHealth = FlagValue(value) ? 1 : 0; return true; }
// Captions keep a string value by reference; a value of any other kind has no text to show
// and is ignored.
bool GetCaption(RValue* caption, RValue* out) {
    // A caption that holds no string, as score and lives do after Run_InitCaptions, reads as an
    // empty string rather than undefined.
    if (RValue_Kind(caption) == VALUE_STRING) {
        RValue_Copy(out, caption);
        return true;
    }
    return PutString(out, "");
}
bool SetCaption(RValue* caption, RValue* value) {
    if (RValue_Kind(value) == VALUE_STRING) RValue_Copy(caption, value);
    return true;
}
GET(GetCaptionScore) { UNUSED; return GetCaption(&g_GameGlobals.captionScore, out); }
SET(SetCaptionScore) { UNUSED; return SetCaption(&g_GameGlobals.captionScore, value); }
GET(GetCaptionLives) { UNUSED; return GetCaption(&g_GameGlobals.captionLives, out); }
SET(SetCaptionLives) { UNUSED; return SetCaption(&g_GameGlobals.captionLives, value); }
GET(GetCaptionHealth) { UNUSED; return GetCaption(&g_GameGlobals.captionHealth, out); }
SET(SetCaptionHealth) { UNUSED; return SetCaption(&g_GameGlobals.captionHealth, value); }
GET(GetFps) { UNUSED; return Put(out, g_EventContext.fps); }
GET(GetFpsReal) { UNUSED; return Put(out, g_EventContext.fpsReal); }
// The division is done on integers, so the result is whole milliseconds rounded down: 1999
// microseconds read as 1.
GET(GetCurrentTime) { UNUSED; return Put(out, static_cast<double>(Timer_GetMicroseconds() / 1000)); }
// Picks one calendar field by its position in the array, so which must be 0 to 6 and the getters
// below depend on that order. Each read takes the time afresh, so a script that reads hour and
// then minute can straddle a change of hour.
bool NowField(int which, RValue* out) {
    const std::tm tm = Date_CurrentTm();
    // std::tm counts years from 1900 and months from 0, hence the two corrections; the weekday is
    // passed on as it is, with 0 for Sunday.
    const int fields[7] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return Put(out, fields[which]);
}
GET(GetCurrentYear) { UNUSED; return NowField(0, out); }
GET(GetCurrentMonth) { UNUSED; return NowField(1, out); }
GET(GetCurrentDay) { UNUSED; return NowField(2, out); }
GET(GetCurrentWeekday) { UNUSED; return NowField(3, out); }
GET(GetCurrentHour) { UNUSED; return NowField(4, out); }
GET(GetCurrentMinute) { UNUSED; return NowField(5, out); }
GET(GetCurrentSecond) { UNUSED; return NowField(6, out); }
GET(GetEventType) { UNUSED; return Put(out, g_EventContext.eventType); }
GET(GetEventNumber) { UNUSED; return Put(out, g_EventContext.eventNumber); }
GET(GetEventObject) { UNUSED; return Put(out, g_EventContext.eventObject); }
GET(GetEventAction) { UNUSED; return Put(out, g_EventContext.eventAction); }
GET(GetErrorOccurred) { UNUSED; return Put(out, g_CodeErrorOccurred ? 1 : 0); }
// Only values of at least 0.5 set the flag, so a negative number clears it, while FlagValue would
// take -1 as true.
SET(SetErrorOccurred) { UNUSED; g_CodeErrorOccurred = AsReal(value) >= 0.5; return true; }
GET(GetErrorLast) { UNUSED; return PutString(out, g_CodeLastErrorText.c_str()); }
SET(SetErrorLast) {
    UNUSED;
    if (RValue_Kind(value) == VALUE_STRING) g_CodeLastErrorText = RValue_StringText(value);
    return true;
}
GET(GetApplicationSurface) { UNUSED; return Put(out, g_WorldSettings.applicationSurface); }
GET(GetFontTexturePageSize) {
    UNUSED;
    // Stored as a 64-bit integer, unlike most numeric variables here, which are reals.
    out->v64 = g_GameGlobals.fontTexturePageSize;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}
SET(SetFontTexturePageSize) { UNUSED; g_GameGlobals.fontTexturePageSize = TWGI32(value, 0); return true; }

#undef GET
#undef SET
#undef UNUSED

// One row of the table. A null setter goes with variables that scripts are only meant to read; a
// row with both accessors null has to be filled in before registration to be of use.
struct Entry {
    const char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

// Registration order after the per-instance group; the order fixes the ids. Rows without
// accessors are the room's (world/room_variables), handed in by Variable_ProvideGlobalBuiltIn.
Entry g_GlobalVariables[] = {
    {"argument_relative", GetArgumentRelative, nullptr},
    {"argument", GetArgument, SetArgument},
    {"argument0", GetArgument0, SetArgument0},
    {"argument1", GetArgument1, SetArgument1},
    {"argument2", GetArgument2, SetArgument2},
    {"argument3", GetArgument3, SetArgument3},
    {"argument4", GetArgument4, SetArgument4},
    {"argument5", GetArgument5, SetArgument5},
    {"argument6", GetArgument6, SetArgument6},
    {"argument7", GetArgument7, SetArgument7},
    {"argument8", GetArgument8, SetArgument8},
    {"argument9", GetArgument9, SetArgument9},
    {"argument10", GetArgument10, SetArgument10},
    {"argument11", GetArgument11, SetArgument11},
    {"argument12", GetArgument12, SetArgument12},
    {"argument13", GetArgument13, SetArgument13},
    {"argument14", GetArgument14, SetArgument14},
    {"argument15", GetArgument15, SetArgument15},
    {"argument_count", GetArgumentCount, nullptr},
    {"debug_mode", GetDebugMode, nullptr},
    {"pointer_invalid", GetPointerInvalid, nullptr},
    {"pointer_null", GetPointerNull, nullptr},
    {"undefined", GetUndefined, nullptr},
    {"NaN", GetNaN, nullptr},
    {"infinity", GetInfinity, nullptr},
    {"room", GetRoom, SetRoom},
    {"room_first", nullptr, nullptr},
    {"room_last", nullptr, nullptr},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetTransitionSteps, SetTransitionSteps},
    {"score", GetScore, SetScore},
    {"lives", GetLives, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetGameId, nullptr},
    {"game_display_name", GetGameDisplayName, nullptr},
    {"game_project_name", GetGameProjectName, nullptr},
    {"game_save_id", GetGameSaveId, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectory, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GetInstanceId, nullptr},
    {"room_width", nullptr, nullptr},
    {"room_height", nullptr, nullptr},
    {"room_caption", nullptr, nullptr},
    {"room_speed", nullptr, nullptr},
    {"room_persistent", nullptr, nullptr},
    {"background_color", nullptr, nullptr},
    {"background_showcolor", nullptr, nullptr},
    {"background_colour", nullptr, nullptr},
    {"background_showcolour", nullptr, nullptr},
    {"background_visible", nullptr, nullptr},
    {"background_foreground", nullptr, nullptr},
    {"background_index", nullptr, nullptr},
    {"background_x", nullptr, nullptr},
    {"background_y", nullptr, nullptr},
    {"background_width", nullptr, nullptr},
    {"background_height", nullptr, nullptr},
    {"background_htiled", nullptr, nullptr},
    {"background_vtiled", nullptr, nullptr},
    {"background_xscale", nullptr, nullptr},
    {"background_yscale", nullptr, nullptr},
    {"background_hspeed", nullptr, nullptr},
    {"background_vspeed", nullptr, nullptr},
    {"background_blend", nullptr, nullptr},
    {"background_alpha", nullptr, nullptr},
    {"view_enabled", nullptr, nullptr},
    {"view_current", GetViewCurrent, nullptr},
    {"view_visible", nullptr, nullptr},
    {"view_xview", nullptr, nullptr},
    {"view_yview", nullptr, nullptr},
    {"view_wview", nullptr, nullptr},
    {"view_hview", nullptr, nullptr},
    {"view_xport", nullptr, nullptr},
    {"view_yport", nullptr, nullptr},
    {"view_wport", nullptr, nullptr},
    {"view_hport", nullptr, nullptr},
    {"view_angle", nullptr, nullptr},
    {"view_hborder", nullptr, nullptr},
    {"view_vborder", nullptr, nullptr},
    {"view_hspeed", nullptr, nullptr},
    {"view_vspeed", nullptr, nullptr},
    {"view_object", nullptr, nullptr},
    {"view_surface_id", nullptr, nullptr},
    {"view_camera", nullptr, nullptr},
    {"mouse_x", GetMouseX, nullptr},
    {"mouse_y", GetMouseY, nullptr},
    {"mouse_button", GetMouseButton, SetMouseButton},
    {"mouse_lastbutton", GetMouseLastButton, SetMouseLastButton},
    {"keyboard_key", GetKeyboardKey, SetKeyboardKey},
    {"keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetCursorSprite, SetCursorSprite},
    {"show_score", GetShowScore, SetShowScore},
    {"show_lives", GetShowLives, SetShowLives},
    {"show_health", GetShowHealth, SetShowHealth},
    {"caption_score", GetCaptionScore, SetCaptionScore},
    {"caption_lives", GetCaptionLives, SetCaptionLives},
    {"caption_health", GetCaptionHealth, SetCaptionHealth},
    {"fps", GetFps, nullptr},
    {"fps_real", GetFpsReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetCurrentYear, nullptr},
    {"current_month", GetCurrentMonth, nullptr},
    {"current_day", GetCurrentDay, nullptr},
    {"current_weekday", GetCurrentWeekday, nullptr},
    {"current_hour", GetCurrentHour, nullptr},
    {"current_minute", GetCurrentMinute, nullptr},
    {"current_second", GetCurrentSecond, nullptr},
    {"event_type", GetEventType, nullptr},
    {"event_number", GetEventNumber, nullptr},
    {"event_object", GetEventObject, nullptr},
    {"event_action", GetEventAction, nullptr},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    {"application_surface", GetApplicationSurface, nullptr},
    {"font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize},
};

// Reads one 32-bit word of the section; false past the end.
bool ReadWord(IValueStream* buffer, int32_t* out) {
    RValue v;
    // The cell gets a defined kind before the read, because it is released even when the read
    // fails.
    RValue_SetUndefined(&v);
    if (buffer->Read(BUFFER_S32, &v) != 0) {
        RValue_Free(&v);
        return false;
    }
    *out = RValue_ToInt32(&v);
    RValue_Free(&v);
    return true;
}

bool WriteWord(IValueStream* buffer, int32_t word) {
    RValue v;
    // A double holds any 32-bit integer exactly, so the word survives the trip through a real. A
    // real owns nothing, so there is no release afterwards.
    RValue_SetReal(&v, word);
    return buffer->Write(BUFFER_S32, &v) == 0;
}

}  // namespace

void Run_InitCaptions() {
    // The captions are released first: the assignment below overwrites the whole structure, and
    // string references still in it would be lost.
    RValue_Free(&g_GameGlobals.captionScore);
    RValue_Free(&g_GameGlobals.captionLives);
    RValue_Free(&g_GameGlobals.captionHealth);
    g_GameGlobals = GameGlobals{};
    // The score and lives captions start out undefined, while the health caption starts with text.
    // Everything else, score, lives and the show flags included, returns to its GameGlobals
    // default.
    RValue_SetUndefined(&g_GameGlobals.captionScore);
    RValue_SetUndefined(&g_GameGlobals.captionLives);
    g_GameGlobals.captionHealth.v64 = 0;
    RValue_InitString(&g_GameGlobals.captionHealth, "Health: ");
}

// Replaces the accessors of an existing row in place, so the variable keeps its position and thus
// its id. Call it before Variable_RegisterGlobalBuiltIns, which passes on the accessors as they
// stand at that moment. False means the table has no such name; no row is added.
bool Variable_ProvideGlobalBuiltIn(const char* name, BuiltinGetter getter, BuiltinSetter setter) {
    for (Entry& e : g_GlobalVariables) {
        if (std::strcmp(e.name, name) != 0) continue;
        e.getter = getter;
        e.setter = setter;
        return true;
    }
    return false;
}

double Variable_AsReal(RValue* v) { return AsReal(v); }
int32_t Variable_RoundedInt(RValue* v) { return RoundedInt(v); }
bool Variable_FlagValue(RValue* v) { return FlagValue(v); }
bool Variable_PutReal(RValue* out, double d) { return Put(out, d); }
bool Variable_PutString(RValue* out, const char* text) { return PutString(out, text); }

// Clears only the fallback state; installed input hooks stay in place and keep answering.
void Variable_ResetInputState() { g_Input = FallbackInput{}; }

void Variable_RegisterGlobalBuiltIns() {
    // The order of these steps is fixed: the per-instance group is closed first, then the globals
    // follow in table order, then the OS variables. Moving a step shifts the ids of what comes
    // after it.
    Variable_EndInstanceBuiltIns();
    for (const Entry& e : g_GlobalVariables) Variable_AddBuiltIn(e.name, e.getter, e.setter, 0);
    Variable_RegisterOSBuiltIns();
}

// Derives the directory that working_directory reports from the program's path; program_directory
// comes from g_GameInfo instead. The first call wins, even with a null path, until
// Variable_ResetProgramDirectory clears the flag.
void Variable_InitProgramDirectory(const char* path) {
    if (g_WorkingDirectorySet) return;
    g_WorkingDirectorySet = true;
    std::string p = path ? path : "";
    size_t cut = p.find_last_of('/');
    // A backslash is looked for only when the path has no forward slash. The separator is kept:
    // "/opt/game/run" gives "/opt/game/", and "run" gives an empty string, which also skips the
    // log lines.
    if (cut == std::string::npos) cut = p.find_last_of('\\');
    g_WorkingDirectory = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    if (g_WorkingDirectory.empty()) return;
    const std::string rule(73, '#');
    g_DebugConsole->Output("%s\n", rule.c_str());
    g_DebugConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_WorkingDirectory.c_str());
    g_DebugConsole->Output("%s\n", rule.c_str());
}

const std::string& Variable_WorkingDirectory() { return g_WorkingDirectory; }

void Variable_ResetProgramDirectory() {
    g_WorkingDirectory.clear();
    g_WorkingDirectorySet = false;
}

void Variable_SetDeclaredGlobals(const std::vector<int>& ids) { g_DeclaredGlobals = ids; }
const std::vector<int>& Variable_DeclaredGlobals() { return g_DeclaredGlobals; }

// ---- the saved-game section -----------------------------------------------------------------------
bool Variable_SaveGlobals(IValueStream* buffer) {
    // Section layout: the number of globals, their values, the number of flags, then one word per
    // flag. With two globals and three flags that is 2, two values, 3, three words. On failure the
    // words already written stay in the buffer.
    const int count = static_cast<int>(g_DeclaredGlobals.size());
    if (!WriteWord(buffer, count)) return false;
    for (int id : g_DeclaredGlobals) {
        // Stands in for a global whose slot cannot be had, so that the number of values still
        // matches the count written above.
        RValue unset;
        unset.v64 = 0;
        unset.flags = 0;
        unset.kind = VALUE_UNSET;
        // The lookup adds a slot that does not exist yet, so saving can create slots on
        // GlobalObject.
        RValue* slot = GlobalObject ? GlobalObject->GetOrAddSlot(id) : nullptr;
        if (!RValue_Serialise(slot ? slot : &unset, buffer)) return false;
    }
    const int flagCount = Variable_GlobalVarFlagCount();
    if (!WriteWord(buffer, flagCount)) return false;
    const uint8_t* flags = Variable_GlobalVarFlagData();
    for (int i = 0; i < flagCount; ++i)
        if (!WriteWord(buffer, flags[i] ? 1 : 0)) return false;
    return true;
}

StagedGlobals::~StagedGlobals() {
    // Releases whatever is still staged, which lets Variable_LoadGlobals return early after a
    // failed read without leaking values.
    for (RValue& v : values) RValue_Free(&v);
}

bool Variable_ReadGlobals(IValueStream* buffer, StagedGlobals* out) {
    // Staging may be reused, so values left from an earlier read are released before the lists are
    // emptied.
    for (RValue& v : out->values) RValue_Free(&v);
    out->values.clear();
    out->flags.clear();
    const int count = static_cast<int>(g_DeclaredGlobals.size());
    int32_t savedCount = 0;
    if (!ReadWord(buffer, &savedCount)) return false;
    // Values are matched to globals purely by position, so a different count means the section
    // cannot be mapped and is refused as a whole.
    if (savedCount != count) {
        Code_RuntimeError("Save game format has changed");
        return false;
    }
    // Every value takes at least its kind word.
    if (count > buffer->BytesLeft() / 4) return false;
    // Reached only once the count has been checked against the bytes left: three globals with 10
    // bytes remaining fail, since 10 / 4 is 2. An impossible count therefore costs no allocation.
    out->values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_UNDEFINED;
        if (!RValue_Deserialise(&v, buffer)) {
            for (RValue& staged : out->values) RValue_Free(&staged);
            out->values.clear();
            return false;
        }
        // The local is not released afterwards: the element in the vector now carries its
        // reference, and either applying or destroying the staging gives it up.
        out->values.push_back(v);
    }
    int32_t flagCount = 0;
    // This count comes from the stream and has no live count to be compared with, so a negative or
    // oversized number must be refused before it reaches resize. Values staged by then stay in out
    // for its destructor.
    if (!ReadWord(buffer, &flagCount) || flagCount < 0 || flagCount > buffer->BytesLeft() / 4) return false;
    out->flags.resize(static_cast<size_t>(flagCount));
    for (int32_t i = 0; i < flagCount; ++i) {
        int32_t word = 0;
        if (!ReadWord(buffer, &word)) return false;
        // Normalised to 0 or 1; a negative word counts as 0.
        out->flags[static_cast<size_t>(i)] = word > 0 ? 1 : 0;
    }
    return true;
}

// Makes the staged state live and uses up its values. Without a GlobalObject the flags are still
// replaced and the values are simply released.
void Variable_ApplyGlobals(StagedGlobals* staged) {
    // The flag table was sized by the read; a block that cannot be had leaves the old one.
    Variable_ReplaceGlobalVarFlags(staged->flags.data(), static_cast<int>(staged->flags.size()));
    if (GlobalObject) {
        // Tells the collector which object the copied values are being stored in, for as long as
        // the loop runs.
        GCContainerScope container(GlobalObject);
        // The list of declared globals may have changed since the read, so only positions present
        // in both are copied.
        const size_t n = std::min(staged->values.size(), g_DeclaredGlobals.size());
        for (size_t i = 0; i < n; ++i)
            if (RValue* slot = GlobalObject->GetOrAddSlot(g_DeclaredGlobals[i])) RValue_Copy(slot, &staged->values[i]);
    }
    // The slots hold copies of their own, so the staged ones are released here. Clearing the list
    // afterwards keeps the destructor from releasing them a second time.
    for (RValue& v : staged->values) RValue_Free(&v);
    staged->values.clear();
}

bool Variable_LoadGlobals(IValueStream* buffer) {
    // Everything is read into staging first, so a section that stops short or holds a
    // count it cannot back changes no variable and no flag.
    StagedGlobals staged;
    // A failed load leaves the variables alone but does not rewind the stream, so a caller that
    // wants to try again must reposition it.
    if (!Variable_ReadGlobals(buffer, &staged)) return false;
    Variable_ApplyGlobals(&staged);
    return true;
}
