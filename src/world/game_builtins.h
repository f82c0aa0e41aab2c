// The game family of built-ins: collisions, distances, instances, moves, places and
// positions, rooms, the game's life cycle and the geometry tests, registered as one table in
// the family's order. The routines are thin: they read their arguments and run one command.
// Invariant: the table is the one list of the family; each name is registered once, with the
// family's argument count (-1 any), in the table's order.
// Main thread only.
#pragma once

#include "script/function_registry.h"

// Registers the game family's built-ins, in the family's order.
void Game_RegisterFunctions();

// The saved-game rows ("game_load", "game_save", "game_save_buffer", "game_load_buffer"),
// built above the world and handed in before registration; rows not handed in are left out.
struct GameSavedGameRows {
    TRoutine load, save, saveBuffer, loadBuffer;
};
void Game_ProvideSavedGameRows(const GameSavedGameRows& rows);
