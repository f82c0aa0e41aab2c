// The video built-ins: the 14 rows of the platform family (video_open ... video_draw) and the
// surface and buffer "video_draw" copies frames through.
// Owns: the draw target (a surface id, a script-visible buffer id and the size they were made
// for).
// Invariant: while the draw target's buffer exists it carries one use, so a script's
// buffer_delete refuses it; a draw target surface that a script freed, or that has another
// size, is made again before the next frame is written to it.
// Main thread only.
#pragma once

// Registers the 14 rows in their order.
void Video_RegisterFunctions();
// The number of rows Video_RegisterFunctions registers.
int Video_RowCount();
// Engine shut-down: forgets the draw target (the surface and buffer tables are emptied whole
// by their own shut-down) and shuts the player down.
void VideoBuiltins_Shutdown();
// The draw target's ids (-1 for none), for tests.
int VideoDraw_Surface();
int VideoDraw_Buffer();
