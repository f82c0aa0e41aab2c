// The game family of built-ins: collisions, distances, instances, moves, places and
// positions, motion planning and steering, rooms, the game's life cycle, process services
// and the geometry tests, registered as one table in the family's order. The routines are
// thin: they read their arguments and run one command.
// Invariant: the table is the one list of the family; each name is registered once, with the
// family's argument count (-1 any), in the table's order. A row whose routine another
// subsystem owns (the saved games) is empty in the table and filled through
// Game_ProvideBuiltin before registration; a row still empty then is not registered.
// Main thread only.
#pragma once

#include "script/function_registry.h"

inline constexpr int kGameBuiltinRows = 99;

// Fills an empty row of the table by name; false when the name is not the family's or its
// row has a routine of its own. Call before Game_RegisterFunctions.
bool Game_ProvideBuiltin(const char* name, TRoutine callback);
// Forgets every provided routine (tests).
void Game_ClearProvidedBuiltins();
// Row i of the table (0-based): its name, argument count and routine (null while empty).
const char* Game_RowName(int row);
int Game_RowArgc(int row);
TRoutine Game_RowCallback(int row);

// Registers the game family's built-ins, in the family's order.
void Game_RegisterFunctions();
