// The game family of built-ins: collisions, distances, instances, moves, places and
// positions, rooms, the game's life cycle and the geometry tests, registered as one table in
// the family's order. The routines are thin: they read their arguments and run one command.
// Invariant: the table is the one list of the family; each name is registered once, with the
// family's argument count (-1 any), in the table's order.
// Main thread only.
#pragma once

// Registers the game family's built-ins, in the family's order.
void Game_RegisterFunctions();
