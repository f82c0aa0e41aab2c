// The high-score table: the ten best scores of the game, each a name and a value, kept from
// one run to the next in "hiscore.dat" in the save area, and its script built-ins.
// Owns: the table (owned name copies), the default player name ("<nobody>", a process-wide
// RefString built with the global objects) and the save-area hooks the file is found and
// written through.
// Invariant: the table always holds exactly ten entries sorted by value from best to worst
// (equal values in the order they were added); no access, whatever the place or the file's
// contents, reaches outside those ten entries or outside the bytes read from the file.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;

inline constexpr int kHighScoreCount = 10;
// Longest name the reader accepts; the writer never stores a longer one.
inline constexpr uint32_t kHighScoreMaxNameBytes = 256;
inline constexpr const char* kHighScoreFileName = "hiscore.dat";
inline constexpr const char* kDefaultPlayerName = "<nobody>";

// Registers the default player name with the global objects (built before the engine
// starts, released at process exit).
void HighScore_RegisterGlobals();
// The default player name; null while the global object is not built.
const char* HighScore_DefaultName();

// The folder of the save area, ending in '/' ("" or null: the game has none, and the table
// is then neither read nor written). The shell installs it; null removes it.
using HighScoreSaveAreaFn = const char* (*)();
void HighScore_SetSaveArea(HighScoreSaveAreaFn folder);
// How the file is written: the save area's replacement of a whole file at a full path, which
// never writes through a link and leaves the old file whole when the write fails. The shell
// installs it; without one the table is not written.
using HighScoreReplaceFn = bool (*)(const char* path, const void* data, int length);
void HighScore_SetFileWriter(HighScoreReplaceFn replace);

// Every entry gets a copy of the default name ("" when there is none) and the value 0. The
// changed flag is left as it is: clearing alone is not written back at shut-down.
void HighScore_Init();
void HighScore_Clear();
// Reads the table from the save area. A missing or foreign file, or one shorter than its
// header, is ignored silently; a file whose entries run past its end is refused whole and
// logged. The changed flag is cleared in every case.
void HighScore_Load();
// The reading of HighScore_Load over bytes already in memory (source names them in the log);
// the changed flag is left alone.
void HighScore_LoadFromMemory(const uint8_t* data, size_t size, const char* source);
// Writes the table to the save area when it changed since the last load or save; clears the
// changed flag even when the file cannot be written.
void HighScore_Save();
// Inserts the entry after every entry whose value is at least `value`; the tenth drops out.
// When no entry is smaller nothing changes. A null name gives an entry without a name.
void HighScore_Add(const char* name, int value);
// Place 1 is the best. Outside 1..10: null and 0.
const char* HighScore_GetName(int place);
int HighScore_GetValue(int place);
bool HighScore_Changed();

// The script built-ins: "highscore_clear", "highscore_add" (name, value), "highscore_value"
// (place), "highscore_name" (place) and "draw_highscore" (x1, y1, x2, y2). There is no
// text drawing yet: "draw_highscore" reads its four integers and draws nothing.
void HighScore_BuiltinClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void HighScore_BuiltinAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void HighScore_BuiltinValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void HighScore_BuiltinName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void HighScore_BuiltinDraw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
