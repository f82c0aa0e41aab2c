// The built-in variables of the running room: the room order's ends, the room's size,
// caption, speed and persistence, its eight background slots and its eight views. Their rows
// stand in the script engine's table of globals (which fixes their ids); the accessors are the
// room's, handed in by RoomVariables_Provide.
// Main thread only.
#pragma once

// Hands the accessors to the script engine's table; before its global built-ins are
// registered (the room records do it as they are linked in).
void RoomVariables_Provide();
