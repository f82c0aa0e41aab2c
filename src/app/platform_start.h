// Process-wide platform start and stop, and the folders the engine works in: the executable
// path, the game folder and the save area; the game file chooser and the quit request.
// Owns: the cached executable path, game folder and save-area path.
// Invariant: the save-area path is either empty (no game name, or no home folder) or an
// absolute folder ending in '/' whose last component is the game name made safe: never
// empty, ".", "..", nor holding a separator or a control character.
// Threads: main thread only.
#pragma once

#include <string>

// Starts the platform layer (falling back to the null twin when no display can be used),
// clears the input's pointer table and turns the memory manager's pools on.
void Win32_Init();
void Win32_Shutdown();

const char* Win32_GetExePath();
// The game file path up to and including its last '/' (else its last '\'); "./" when it has
// neither. Cached until Win32_ResetFolders.
const char* Win32_GetGameDirectory();
// The save area: $XDG_DATA_HOME (default ~/.local/share), or $XDG_CONFIG_HOME (default
// ~/.config) with header info flag 0x2000, then the game name and '/'. "" without a game
// name. Logged once when worked out; the folder is not created here.
const char* Win32_GetSaveDirectory();
// Forgets the cached save-area path (a game change works it out again).
void Win32_ResetSaveDirectory();
// Forgets every cached folder (tests; the game folder follows a new game path).
void Win32_ResetFolders();

// The game name reduced to one safe path component ("" stays "").
std::string SaveArea_SafeComponent(const std::string& gameName);

// Asks for a game data file; a new memory-manager copy of the UTF-8 path, or null when
// cancelled or when no chooser can be shown.
char* Caddow_ChooseGameFile();
// Posts the quit message to the main window.
void Win32_PostQuit();
