// The command line: its tokeniser, the parameter list the script functions read, and the
// process-wide switches that the options set.
// Owns: the token just read, the parameter list (every token of the last parse, option or
// argument, in order), the text options, the game file path and the switch values in
// g_CommandLine.
// Invariant: every text held here (tokens, parameters, text options, game path) is either
// null or a terminated copy owned by the memory manager; a new value frees the old one.
// Tokens are whole: a token is never cut at a length limit nor at a non-ASCII byte.
// The consoles own their output switches ("-output", "-debugoutput", "-outputdebugstring");
// the parse hands those straight to them.
// Threads: main thread only. The parse runs once per cycle of the restart loop, before any
// subsystem starts; everything else only reads the switches afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/switches.h"


// Reads one token of text starting at position and returns the position of the byte that
// ended it. Separators are the bytes 1 to 32 outside double quotes; a quote toggles the
// quoted state and is dropped. Bytes of 0x80 and above belong to tokens (UTF-8 stays whole).
// A token read is appended to the parameter list. When only separators are left the token
// is empty, nothing is appended and the terminator's position is returned (a null text
// returns position unchanged).
size_t Pipwright_NextToken(size_t position, const char* text);

// Parses a whole command line given as one text (the first token, when it is the
// executable's path, matches no option). Used for the restart command line.
void Pipwright_ParseCommandLine(const char* text);

// Parses an argument vector: each element is one token taken verbatim (the shell has already
// removed quotes), never joined with its neighbours and split again.
void Pipwright_ParseArguments(int argc, const char* const* argv);

// The token that Pipwright_NextToken read last ("" before any).
const char* CommandLine_Token();

// The parameter list of the last parse, for "parameter_count" and "parameter_string".
int CommandLine_ParameterCount();
const char* CommandLine_Parameter(int index);  // null when index is out of range

// The game data file path: the entry point sets it ("data.win" beside the executable) before
// parsing, "-game" replaces it, and "-debug" counts only while it is unset. Null or "" means
// unset. SetGamePath keeps a copy (null clears).
const char* CommandLine_GamePath();
bool CommandLine_SetGamePath(const char* path);

// Frees every text held here and puts the switches back to their initial values.
void CommandLine_Free();
