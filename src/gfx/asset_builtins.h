// The asset, tag, texture and time-line rows of the resource family: assets found by name
// (over src/script/asset_lookup), the asset-tag built-ins over the tag manager, texture and
// texture-group residency and listings, the texture debug level, and the time-line built-ins.
// Owns: nothing (records belong to their tables; the debug level to the texture registry).
// Invariant: the tag built-ins change nothing when the asset cannot be resolved or the tag
// list cannot be read.
// Main thread only.
#pragma once

#include <vector>

#include "script/builtin_support.h"

// The rows this module builds (name, callback, count), for the family's table.
const BuiltinEntry* AssetBuiltins_Rows(int* count);

// The tag texts of argument `arg` (a string, or an array whose string elements count, others
// skipped); false, after a line on the error console naming `builtin` and arg + 1, for an
// array without storage or a value of another kind.
bool Resource_ReadTagList(RValue* args, int argc, int arg, const char* builtin, std::vector<const char*>* out);
