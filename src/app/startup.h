// One cycle of the engine's life: process-wide initialisation, the logged start-up that loads
// and starts the game, the main loop, the end of the game, the fixed shut-down order and the
// preparation of the next cycle after a game change.
// Owns: the debug server handle, the release-mode byte and the main loop itself.
// Invariant: every subsystem step runs through Services() in the order written here; a
// script exception escaping a routine ends that routine and is reported, never propagated.
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

bool Pipwright_Init();
// Installs the save area, the game folder, the working folder and the sandbox switch as the
// places file names resolve against, and the device identifier of secured files.
void Startup_InstallFilePlaces();
void Pipwright_StartUp();
bool PrepareGame();
// Runs frames while the game running byte is 1 (skipped entirely with "-headless").
void Pipwright_MainLoop();
void Pipwright_EndGame();
void Pipwright_Shutdown();
// With a pending game change or an "-exit" game: builds the next cycle's arguments (program
// name first), prints the game change line, and sets the restart flag. Returns whether a
// restart was asked for.
bool Pipwright_PrepareGameChange(const std::string& programName, std::vector<std::string>* nextArguments);

// The debug server outlives the cycles of the restart loop; it is freed when the process ends.
void Pipwright_FreeDebugServer();

// Release mode: `checked` false gives the grid-access and vertex-writing built-ins their fast
// callbacks, true (the start) the ones that validate their arguments.
void Pipwright_SetReleaseMode(bool checked);
bool Pipwright_CheckedAccess();

// The banner's version numbers.
constexpr int kVersionMajor = 1, kVersionMinor = 0, kVersionBuild = 999, kVersionRevision = 32908;
