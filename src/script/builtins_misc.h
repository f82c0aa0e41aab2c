// The miscellaneous family of built-ins: its one table of 91 rows (events, native
// extensions, window handles, debug messages and events, the call stack, GIF recording,
// alarms, variables by name, the collector, the clipboard, dates, game speed, extension
// options) and its registration; the rows built in the script engine (debug messages, the
// overlay switch, the call stack, asynchronous event posting, alarms, the collector and,
// through builtins_date, the dates).
// Invariant: the table is the family's one list, in registration order. A row whose routine
// a higher library owns is empty here and filled through Misc_ProvideBuiltin before
// registration; a row still empty then is not registered. Rows carry their condition: the
// external_* rows only without the store-build flag ("-steam"), the GIF and collector rows
// only in layer mode; both flags are read when the family registers.
// A debug message reaches the debug console whole and in order, in pieces of at most
// 1,023 bytes, with one line end after the last piece.
// Threads: main thread only.
#pragma once

#include "script/function_registry.h"

inline constexpr int kMiscBuiltinRows = 91;

// Registers the miscellaneous family (the "Misc.." step of the start-up).
void InitMiscFunctions();

// Fills an empty row by name; false when the name is not the family's or its row has a
// routine of its own. Call before InitMiscFunctions.
bool Misc_ProvideBuiltin(const char* name, TRoutine callback);
// Forgets every provided routine (tests).
void Misc_ClearProvidedBuiltins();
// Row i (0-based): name, registered argument count (-1 any), routine (null while empty),
// and whether it is registered under the given flags.
const char* Misc_RowName(int row);
int Misc_RowArgc(int row);
TRoutine Misc_RowCallback(int row);
bool Misc_RowApplies(int row, bool storeBuild, bool layerMode);

// The poster of asynchronous events (map, code); not installed: scripts post nothing.
using MiscPostAsyncFn = void (*)(int map, int code);
void Misc_SetPostAsync(MiscPostAsyncFn post);

// The debugger's message list: show_debug_message and debug_event hand their text to it in
// layer mode; the shell's hook decides by the game header's debug byte. Not installed: the
// texts only reach the console.
using MiscDebugLogFn = void (*)(const char* text);
void Misc_SetDebugLog(MiscDebugLogFn log);
// Hands text to the installed message list in layer mode (debug_event's step 4).
void Misc_DebugLog(const char* text);
