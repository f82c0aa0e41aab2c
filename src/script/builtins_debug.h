// The debug-message member of the miscellaneous family ("show_debug_message") and that
// family's registration, which the family's other members join as their subsystems land.
// Invariant: a message reaches the debug console whole and in order, in pieces of at most
// 1,023 bytes, with one line end after the last piece.
// Threads: main thread only.
#pragma once

// Registers the miscellaneous family (the "Misc.." step of the start-up).
void InitMiscFunctions();
