// The "Tarnwick.." family: the built-ins about the engine's platform (application surface
// switches, virtual keys, per-device mouse queries, the GUI layer size, DPI, language, region,
// network and pause state, the information map, URLs, digests and Base64, analytics, cloud
// saves and input recording), then the rows other modules add (the video player's), the stubs
// of other platforms' features, five constant answers, the layer functions and the compiler
// intrinsics, in that order.
// Owns: the family's row table and the hook through which the video rows join it.
// Invariant: an alias ("Tarnwick_...") is registered right after the name it stands for; no
// name is registered twice.
// Main thread only (registration at start-up, calls from the virtual machine).
#pragma once

#include <string>

// Registers the whole family (the stubs and intrinsics included).
void InitTarnwickFunctions();
// Rows registered right after the family's own rows (the video player installs its 14).
using PlatformRowsHook = void (*)();
void PlatformBuiltins_SetVideoRows(PlatformRowsHook hook);
// The number of rows with behaviour of their own (names and aliases).
int PlatformBuiltins_RowCount();

// The URL a bare file name stands for: "file://" and the percent-encoded absolute path of the
// file in the save area, else in the bundle; false when neither has it.
bool PlatformBuiltins_FileURL(const char* name, std::string* url);
