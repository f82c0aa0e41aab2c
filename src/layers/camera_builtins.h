// The camera and view built-ins: making, destroying and selecting cameras, their matrices,
// scripts and view rectangles, and the thin forms of the running room's view variables.
// Owns: the registration table (its order fixes the built-ins' indices).
// Main thread only.
#pragma once

struct BuiltinEntry;

// The table in registration order; *count receives its length.
const BuiltinEntry* Camera_BuiltinTable(int* count);
void Camera_RegisterFunctions();
