// The data-structure built-ins: their table (the family's fixed order and argument counts),
// the registration of the "DS.." family and the empty "Action.." family, and the switch of
// ds_grid_get/ds_grid_set between their checked and release-mode forms.
// Invariant: a handle is checked before anything else changes; an invalid one raises
// "Data structure with index does not exist." (except the destroys the family exempts).
// Threads: main thread; map built-ins hold the data-structure lock for their whole run.
#pragma once

#include "script/builtin_support.h"

const BuiltinEntry* DS_BuiltinTable(int* count);
void DS_RegisterFunctions();
void Action_RegisterFunctions();
// Binds the checked (true) or release-mode forms of ds_grid_set and ds_grid_get. Both forms
// test the handle and the bounds; release mode only drops the out-of-bounds message.
void DS_RebindGridAccess(bool checked);
