// Global and application built-in variables (arguments of the running script, constants,
// the running room's index and instances, score, lives and health, directories, input,
// captions, clock and date, event and error state) with the engine globals they own, and the
// rows of the room's own variables, whose accessors the game world hands in; the game's
// declared global variables and their saved-game section.
// Invariant: slot i of the saved-globals section always stands for the i-th declared global
// of the loaded game data file, whose id is fixed for that file; a section that does not
// read back whole changes nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/builtin_variables.h"
#include "script/value.h"

class IValueStream;

// What the loader tells the built-in variables about the game (header fields, paths).
struct GameInfo {
    bool debugDisabled = false;  // bit 0 of the header's first word
    int32_t gameId = 0;
    std::string displayName = "Made with Pipwright: Studio";
    std::string projectName;
    std::string saveDirectory;
    std::string programDirectory;  // the executable's folder, without the separator
};
extern GameInfo g_GameInfo;

// Engine globals owned by the built-in variables (set at each game start).
struct GameGlobals {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    uint8_t showScore = 1, showLives = 0, showHealth = 0;
    bool scoreShownByGame = false;
    int32_t cursorSprite = -1;
    int32_t transitionKind = 0;
    RValue captionScore{};
    RValue captionLives{};
    RValue captionHealth{};
    int64_t fontTexturePageSize = 1024;
};
extern GameGlobals g_GameGlobals;
// Start values of the globals above (captions: health "Health: ", the others none).
void Run_InitCaptions();

// Ends with the platform's six (os_variables.h).
void Variable_RegisterGlobalBuiltIns();
// The accessors of a row whose owner sits above the script engine (the room's); false when
// the table has no row of that name. Takes effect at the next registration.
bool Variable_ProvideGlobalBuiltIn(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// The conversions the rows share: a real from any value, rounded to the nearest int32 (ties
// to even, saturating, NaN 0), a flag (non-zero once rounded); a real or a text put in `out`.
double Variable_AsReal(RValue* v);
int32_t Variable_RoundedInt(RValue* v);
bool Variable_FlagValue(RValue* v);
bool Variable_PutReal(RValue* out, double d);
bool Variable_PutString(RValue* out, const char* text);
// The input state the variables keep until the input subsystem installs its readers, back
// to the initial state.
void Variable_ResetInputState();

// Once per process, after the game data file's path is known; later calls do nothing.
void Variable_InitProgramDirectory(const char* gameFilePath);
const std::string& Variable_WorkingDirectory();
// Back to the state before Variable_InitProgramDirectory (tests, restart of the process).
void Variable_ResetProgramDirectory();

// The game's declared global variables, in the order of the game data file.
void Variable_SetDeclaredGlobals(const std::vector<int>& ids);
const std::vector<int>& Variable_DeclaredGlobals();

// The saved-game section of globals: count, count values, flag count, flags.
bool Variable_SaveGlobals(IValueStream* buffer);
// False (and nothing changed) when the section is from another game or does not read back
// whole; a different count reports "Save game format has changed".
bool Variable_LoadGlobals(IValueStream* buffer);
// The two halves of the load: the section read whole into staging (false, nothing changed,
// for one that stops short or holds counts its bytes cannot back; a different count raises
// "Save game format has changed" first), and the staging applied, which cannot fail.
struct StagedGlobals {
    StagedGlobals() = default;
    ~StagedGlobals();
    StagedGlobals(const StagedGlobals&) = delete;
    StagedGlobals& operator=(const StagedGlobals&) = delete;
    std::vector<RValue> values;
    std::vector<uint8_t> flags;
};
bool Variable_ReadGlobals(IValueStream* buffer, StagedGlobals* out);
void Variable_ApplyGlobals(StagedGlobals* staged);
