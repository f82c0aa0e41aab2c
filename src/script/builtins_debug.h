// The debug-message member of the miscellaneous family ("show_debug_message"), the posting
// of asynchronous events by scripts ("event_perform_async", through the request list the
// shell installs) and that
// family's registration, which the family's other members join as their subsystems land.
// Invariant: a message reaches the debug console whole and in order, in pieces of at most
// 1,023 bytes, with one line end after the last piece.
// Threads: main thread only.
#pragma once

// Registers the miscellaneous family (the "Misc.." step of the start-up).
void InitMiscFunctions();

// The poster of asynchronous events (map, code); not installed: scripts post nothing.
using MiscPostAsyncFn = void (*)(int map, int code);
void Misc_SetPostAsync(MiscPostAsyncFn post);
