/*
 * Gives scripts a set of engine-level functions: frame rate, extension options, debug commands,
 * the clipboard and native handles. MiscBuiltins_Provide hands the handlers over by name together
 * with the rows of other subsystems and the two debugger hooks, and MiscBuiltins_Register then has
 * the family registered, so providing must come first. Handlers read their script arguments
 * through typed readers and answer through a result value. The state kept here is the counter
 * table, which subsystems fill through MiscBuiltins_SetCounter and the debug_event resource report
 * reads.
 */
#include "app/misc_builtins.h"

#include <cstring>

#include "app/frame_timer.h"
#include "app/game_data.h"
#include "app/game_header.h"
#include "app/services.h"
#include "assets/font.h"
#include "assets/sprite.h"
#include "ext/extension_install.h"
#include "core/console.h"
#include "core/ini_file.h"
#include "core/memory_manager.h"
#include "core/switches.h"
#include "data/ds_pools.h"
#include "gfx/gif_writer.h"
#include "gfx/gpu_builtins.h"
#include "gfx/surfaces.h"
#include "io/buffer.h"
#include "platform/platform.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_misc.h"
#include "script/gc.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/event_builtins.h"
#include "world/motion_grid.h"
#include "world/room_list.h"
#include "world/time_line.h"
#include "world/variable_builtins.h"

namespace {

// Static storage starts this table as null pointers, so a kind that has not been installed yet can
// be reported without any set-up.
int (*g_counters[static_cast<int>(ResourceCounter::kCount)])() = {};

// Reads the table at call time, so a counter installed late still shows up in the next report; an
// empty slot answers 0 instead of being called.
int Counted(ResourceCounter kind) {
    int (*count)() = g_counters[static_cast<int>(kind)];
    return count ? count() : 0;
}

// ---- game speed --------------------------------------------------------------------------------------
void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Both arguments are read before the value is judged. Type 0 takes frames per second and type
    // 1 microseconds per frame; another type with a positive value leaves the rate as it was.
    const double value = TWGR(args, 0);
    const int type = TWGI32(args, 1);
    if (value < 0) {
        Code_RuntimeError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the unit is looked at, which keeps it out of the division below. For
    // type 1, a value of 20000 microseconds becomes 1000000 / 20000 = 50 frames per second.
    if (value == 0) g_FrameTimer.SetFPS(0);
    else if (type == 0) g_FrameTimer.SetFPS(value);
    else if (type == 1) g_FrameTimer.SetFPS(1000000.0 / value);
}

// The inverse of the setter: type 0 answers frames per second, and here any other type answers
// microseconds per frame. A rate of 50 gives 1000000 / 50 = 20000.
void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // A target rate of 0 or less answers 0 in either unit and returns before the division.
    if (g_FrameTimer.GetTargetRate() <= 0) {
        Builtin_SetReal(result, 0.0);
        return;
    }
    const double fps = g_FrameTimer.GetFPS();
    Builtin_SetReal(result, TWGI32(args, 0) == 0 ? fps : 1000000.0 / fps);
}

// ---- extension options ---------------------------------------------------------------------------
void F_ExtensionGetString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The empty text is stored first, so each error return below leaves the script with a string.
    Builtin_SetString(result, "");
    if (argc != 2) {
        Code_RuntimeError("extension_get_string() - should be passed two parameters");
        return;
    }
    const char* extension = TWGS(args, 0);
    const char* option = TWGS(args, 1);
    // A null options file and a file without the extension's section end in the same error, and
    // the null test has to come first because FindSection is called on the pointer.
    const CIniFile* ini = Caddow_OptionsIni();
    if (!ini || !ini->FindSection(extension)) {
        Code_RuntimeError("extension_get_string() - Extension not found, extension name not listed with options");
        return;
    }
    const char* value = ini->ReadString(extension, option, "<none>");
    if (!value) {
        Code_RuntimeError("extension_get_string() - Option name not found, option name not listed with options");
        return;
    }
    Builtin_SetString(result, value);
}

// ---- debug_event -----------------------------------------------------------------------------------------
void AddPair(TWObjectBase* out, const char* line, int count, const char* countKey, int maxIndex, const char* maxKey) {
    // The console line shows the count only; the object receives the count and the highest index,
    // each under its own key, so a script can read both.
    g_ErrorConsole->Output(line, count);
    TWObjectBase::AddInt(out, countKey, count, 7);
    TWObjectBase::AddInt(out, maxKey, maxIndex, 7);
}

// Fills the object with count and index pairs for the pooled kinds and prints the remaining kinds
// to the console only.
void ResourceReport(TWObjectBase* out) {
    g_ErrorConsole->Output("Resource Counts\n");
    int pool = 0;
    // The count call also writes `pool`, so it stands in a statement of its own: inside AddPair's
    // argument list the order of evaluation would not be fixed, and the index could be read before
    // it was written.
    int n = DS_CountLists(&pool);
    AddPair(out, "DS Lists: %d\n", n, "listCount", pool, "listMaxIndex");
    n = DS_CountMaps(&pool);
    AddPair(out, "DS Maps: %d\n", n, "mapCount", pool, "mapMaxIndex");
    n = DS_CountQueues(&pool);
    AddPair(out, "DS Queues: %d\n", n, "queueCount", pool, "queueMaxIndex");
    n = DS_CountGrids(&pool);
    AddPair(out, "DS Grids: %d\n", n, "gridCount", pool, "gridMaxIndex");
    n = DS_CountPriorities(&pool);
    AddPair(out, "DS Priority: %d\n", n, "priorityCount", pool, "priorityMaxIndex");
    n = DS_CountStacks(&pool);
    AddPair(out, "DS Stacks: %d\n", n, "stackCount", pool, "stackMaxIndex");
    n = Motion_CountGrids(&pool);
    AddPair(out, "MP Grids: %d\n", n, "mpGridCount", pool, "mpGridMaxIndex");
    // With no running room the instance line is left out, since there is no room to count in.
    if (g_RunRoom) g_ErrorConsole->Output("Instances: %d\n", Room_ActiveCount(g_RunRoom));
    g_ErrorConsole->Output("Sprites: %d\n", Sprite_Count());
    g_ErrorConsole->Output("Surfaces: %d\n", Surface_Count());
    g_ErrorConsole->Output("Paths: %d\n", Path_CountLive());
    n = Buffer_CountInUse(&pool);
    AddPair(out, "Buffers: %d\n", n, "bufferCount", pool, "bufferMaxIndex");
    g_ErrorConsole->Output("Fonts: %d\n", Font_Count());
    g_ErrorConsole->Output("Rooms: %d\n", Room_Count());
    g_ErrorConsole->Output("Timelines: %d\n", TimeLine_CountLive());
    // These four kinds go through the counter table because their subsystems install their counts
    // from outside.
    g_ErrorConsole->Output("Audio Emitters: %d\n", Counted(ResourceCounter::kAudioEmitters));
    g_ErrorConsole->Output("Particle Systems: %d\n", Counted(ResourceCounter::kParticleSystems));
    g_ErrorConsole->Output("Particle Types: %d\n", Counted(ResourceCounter::kParticleTypes));
    g_ErrorConsole->Output("Particle Emitters: %d\n", Counted(ResourceCounter::kParticleEmitters));
}

// A keyword matches when the text begins with its first `compared` characters.
bool Matches(const char* text, const char* keyword, size_t compared) { return std::strncmp(text, keyword, compared) == 0; }

// Logs the text, returns a new object to the script and runs at most one command, chosen by a
// case-sensitive prefix. Commands that report figures fill that object; the switches leave it
// empty.
void F_DebugEvent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = TWGS(args, 0);
    // The text is passed as an argument to "%s", so percent signs in a script's text are printed
    // and not taken as format directives.
    MemoryManager::WriteEvent("%s", text);
    TWObjectBase* out = JS_NewPlainObject();
    // Without an object neither a command nor the debugger post below is carried out, and the
    // result is not written.
    if (!out) return;
    Builtin_SetObject(result, out);
    // Six characters are compared, so any text beginning with "DumpMe" selects the dump. The other
    // keywords are compared over more characters.
    if (Matches(text, "DumpMemory", 6)) {
        // The lambda captures nothing, so it can serve as a plain function pointer; the object
        // travels through the user argument and is cast back inside.
        MemoryManager::DumpMemory(
            [](void* user, const char* name, int64_t value) {
                TWObjectBase::AddInt64(static_cast<TWObjectBase*>(user), name, value, 7);
            },
            out);
    } else if (Matches(text, "VMTraceOn", 9)) {
        g_CommandLine.vmTrace = true;
    } else if (Matches(text, "VMTraceOff", 10)) {
        g_CommandLine.vmTrace = false;
    } else if (Matches(text, "VMBadRefsIgnore", 15)) {
        g_CodeIgnoreBadRefs = true;
    } else if (Matches(text, "VMBadRefsCrash", 14)) {
        g_CodeIgnoreBadRefs = false;
    } else if (Matches(text, "MultithreadGCOn", 15)) {
        g_GCUseThreadRequested = true;
    } else if (Matches(text, "MultithreadGCOff", 15)) {
        // Fifteen characters are enough here: "MultithreadGCOf" already differs from
        // "MultithreadGCOn" in its last letter, so the two switches cannot be confused.
        g_GCUseThreadRequested = false;
    } else if (Matches(text, "OutputDebugOn", 13)) {
        Console_SetOutputDebugString(true);
    } else if (Matches(text, "OutputDebugOff", 14)) {
        Console_SetOutputDebugString(false);
    } else if (Matches(text, "BreakOnError", 12)) {
        g_CodeBreakOnError = true;
    } else if (Matches(text, "ResourceCounts", 14)) {
        ResourceReport(out);
    }
    // Reached for unrecognised texts too, so debug_event also serves as a plain message call.
    Misc_DebugLog(text);
}

// ---- clipboard and the native handles --------------------------------------------------------------
// The handles reach scripts only as pointer values, never as numbers.
void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    IPlatform* platform = Platform_Get();
    Builtin_SetReal(result, platform && platform->HasClipboardText() ? 1.0 : 0.0);
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    std::string text;
    IPlatform* platform = Platform_Get();
    // A failed read clears the text, so a partly filled string is not handed to the script.
    if (!platform || !platform->GetClipboardText(&text)) text.clear();
    Builtin_SetString(result, text.c_str());
}

// Empties the clipboard, then stores a non-empty text; a missing text changes nothing.
void F_ClipboardSetText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Builtin_SetReal(result, 0.0);
    // The kind is tested instead of converting the value: a number passed here leaves the
    // clipboard alone and is not turned into text.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return;
    IPlatform* platform = Platform_Get();
    if (platform) platform->SetClipboardText(RValue_StringText(&args[0]));
}

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) {
    IPlatform* platform = Platform_Get();
    Builtin_SetPointer(result, platform ? platform->NativeWindow() : nullptr);
}

void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) {
    IPlatform* platform = Platform_Get();
    Builtin_SetPointer(result, platform ? platform->NativeGLContext() : nullptr);
}

// A post to the debugger's message list, made only while the game header lets the debugger in.
void PostToDebugger(int level, const char* text) {
    // The header is consulted at each post, so the hooks can be installed whatever its setting is.
    if (g_Header.debugDisabled == 0) Services()->Debug_Log(level, text);
}

}  // namespace

// The range test also refuses kCount, which is the table's size and not a kind. Passing null
// empties a slot again.
void MiscBuiltins_SetCounter(ResourceCounter kind, int (*count)()) {
    const int i = static_cast<int>(kind);
    if (i >= 0 && i < static_cast<int>(ResourceCounter::kCount)) g_counters[i] = count;
}

void MiscBuiltins_Provide() {
    // The other subsystems' rows are gathered first, and then the rows of the handlers above; this
    // function only provides them and leaves registration to its caller.
    EventBuiltins_Provide();
    VariableBuiltins_Provide();
    GifWriter_ProvideBuiltins();
    ExtBuiltins_Provide();
    Misc_ProvideBuiltin("game_set_speed", F_GameSetSpeed);
    Misc_ProvideBuiltin("game_get_speed", F_GameGetSpeed);
    Misc_ProvideBuiltin("extension_get_string", F_ExtensionGetString);
    Misc_ProvideBuiltin("debug_event", F_DebugEvent);
    Misc_ProvideBuiltin("clipboard_has_text", F_ClipboardHasText);
    Misc_ProvideBuiltin("clipboard_get_text", F_ClipboardGetText);
    Misc_ProvideBuiltin("clipboard_set_text", F_ClipboardSetText);
    Misc_ProvideBuiltin("window_handle", F_WindowHandle);
    Misc_ProvideBuiltin("window_device", F_WindowDevice);
    // The debugger's message list takes the texts only while the game header allows it:
    // the scripts' messages at level 1, draw_texture_flush's line at its own level.
    Misc_SetDebugLog([](const char* text) { PostToDebugger(1, text); });
    // This hook receives the text before the level, while PostToDebugger takes the level first, so
    // the lambda swaps them.
    GPU_SetTextureFlushPostHook([](const char* text, int level) { PostToDebugger(level, text); });
}

void MiscBuiltins_Register() {
    // The rows must be in place before InitMiscFunctions registers the family.
    MiscBuiltins_Provide();
    InitMiscFunctions();
}
