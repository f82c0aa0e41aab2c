// The resource family of built-ins: registration in the family's order, and the font rows
// (the font table and sprite and FreeType fonts of src/assets/font). Rows of the other
// resource kinds join the table as their modules land.
// Owns: the family's row table.
// Invariant: rows are registered in table order, each once, with the table's argument count.
// Main thread only.
#pragma once

#include "script/builtin_support.h"

// The family's rows in registration order.
const BuiltinEntry* Resource_BuiltinTable(int* count);
void Resource_RegisterFunctions();
