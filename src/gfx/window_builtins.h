// The script built-ins of the game window ("window_*"): caption, colour, cursor, full screen,
// position, size and limits, centring, the displays' visible parts, and the mouse in window
// and view coordinates. Each forwards to one operation of the window layer (game_window.h,
// window_mouse.h); several names only keep scripts written for other systems running and
// do nothing or answer 0.
// Owns: the callbacks of the window rows (their order and counts are the graphics family's
// row table).
// Main thread only.
#pragma once

// Hands every window row's callback to the graphics family (before it registers); false when
// the family refused one (a name its table lacks).
bool Window_ProvideBuiltins();
