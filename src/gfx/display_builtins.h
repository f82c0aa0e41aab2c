// The "display_*" rows of the graphics family: the display's size, refresh rate and
// orientation, the desktop mouse, the display reset with its antialiasing and vertical-sync
// request, the sleep margin and the timing method, and two rows kept for scripts of other
// systems that change nothing.
// Owns: nothing; hands its callbacks to the family's row table (Graphics_ProvideBuiltin).
// Invariant: the script's timing method 0 means sleep timing, which the frame clock keeps as
// its method 1 (its 0 waits for vertical blanks); the rows translate both ways.
// Main thread only.
#pragma once

// Fills the family's fourteen display rows; false when a row name is missing from the table.
bool Display_ProvideBuiltins();
