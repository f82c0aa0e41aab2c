// The process entry: the '@' file moves, the restart loop that runs one game per cycle, the
// process-wide run bytes, and "data.win" beside the executable.
// Owns: the restart flag, the game running byte and the quit-seen byte.
// Invariant: every cycle runs Pipwright_Init, the start-up, the main loop (unless headless),
// the end and the shut-down in that order; a cycle starts again only when the previous one
// asked for a restart, and with an argument vector built from names, never re-parsed text.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// g_GameRunning (1 while the game runs: set by Run_Start, cleared by the quit message and the
// game's end) belongs to the game world.
#include "world/run_state.h"
// Set whenever the quit message is taken from the queue.
extern volatile uint8_t g_QuitSeen;
// Set by the game change preparation; read at the end of a cycle.
extern uint8_t g_RestartRequested;

// The whole life of the process after the global objects exist; returns the exit code.
int Pipwright_Main(int argc, const char* const* argv);

// Moves every plain file of `folder` whose name holds '@' into the folders that name
// describes ("a@b@c.txt" becomes a/b/c.txt). Read-only, hidden (leading '.') and non-regular
// entries stay. A name with an empty, "." or ".." part, or that ends in '@', is left where it
// is, so no file can leave the folder. Returns the number of files moved.
int Entry_MoveAtFiles(const std::string& folder);

// "data.win" beside the running executable when it opens for reading, else "".
std::string Entry_GameBesideExecutable();
