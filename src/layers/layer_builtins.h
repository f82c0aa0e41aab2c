// The layer built-ins: layers, backgrounds, sprites, tilemaps and tiles, tile data words, the
// tile-set queries, and their registration in one fixed order.
// Owns: nothing (the records are the layer subsystem's).
// Main thread only.
#pragma once

#include <vector>

#include "script/builtin_support.h"

// Every name in registration order with its callback (null for a sequence-element row not
// yet provided: such a row is not registered) and argument count.
std::vector<BuiltinEntry> Layer_BuiltinTable();
// The tilemap part, from "layer_tilemap_get_id" to "tile_get_rotate".
std::vector<BuiltinEntry> Tilemap_BuiltinTable();
void Layer_RegisterFunctions();
// Fills a sequence-element row (the sequence player's) before registration; false for a name
// that is not one of them.
bool Layer_ProvideBuiltin(const char* name, TRoutine callback);
