// The resource family of built-ins: its one row table (names, registered argument counts and
// the conditions a row is registered under, in registration order), the registration, and
// the font rows (the font table and sprite and FreeType fonts of src/assets/font). The other
// rows come from the modules that build them: sprites (sprite_resource_builtins), objects,
// paths, rooms and scripts (record_builtins), assets, tags, textures and time lines
// (asset_builtins); sequences, animation curves and effects hand theirs in through
// Resource_ProvideBuiltin.
// Owns: the row table and the handed-in callbacks.
// Invariant: a row's callback is the building module's own or one handed in before the family
// is registered; a row with neither is not registered. Names are unique in the table.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/builtin_support.h"

// When a row is registered: always, only in a game that uses layers, or only at runtime
// format level 800 and above.
enum ResourceRowCondition : uint8_t { kResourceAlways = 0, kResourceLayers = 1, kResourceLevel800 = 2 };

struct ResourceBuiltinRow {
    const char* name;
    int argc;             // registered count at level 800 and above (-1: any)
    int argcBefore800;    // registered count below level 800
    ResourceRowCondition when;
};

constexpr int kResourceBuiltinRows = 206;

// The rows in registration order; *count receives their number.
const ResourceBuiltinRow* Resource_BuiltinTable(int* count);

// Fills a row that this library does not build (the sequence, animation-curve and effect
// rows); called before the family is registered. False for a name the table lacks or a row
// built here (nothing changes then). A null callback empties the row again.
bool Resource_ProvideBuiltin(const char* name, TRoutine callback);
void Resource_ClearProvidedBuiltins();
// The callback the row registers with (own or handed in); null when empty.
TRoutine Resource_RowCallback(int row);

// Registers every non-empty row whose condition holds now (g_LayersMode and
// g_RuntimeFormatLevel are read here), with the count of the level, in table order.
void Resource_RegisterFunctions();

// The font rows as a module list (name, callback, count).
const BuiltinEntry* FontBuiltins_Rows(int* count);
