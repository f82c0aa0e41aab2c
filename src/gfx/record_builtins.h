// The object, path, room and script rows of the resource family: thin built-ins over the
// game world's object types, rooms and time lines and the script engine's paths, scripts and
// built-in registry, including calling a script or a built-in by its index.
// Owns: nothing (every record belongs to its table).
// Invariant: a built-in called by index runs inside its own call scope (its name and the
// count it was passed), as a call from script code would.
// Main thread only.
#pragma once

#include "script/builtin_support.h"

// The rows this module builds (name, callback, count), for the family's table.
const BuiltinEntry* RecordBuiltins_Rows(int* count);
