// The engine's microsecond clock and its timed sleeps.
// Owns: the clock base taken by Timer_Init, the sleep margin and the hook the precise sleep
// calls to keep the window responsive while it spins.
// Invariant: Timer_GetMicroseconds never decreases between two Timer_Init calls (it reads
// CLOCK_MONOTONIC); a sleep never returns before the time asked for (capped at three seconds)
// has passed, unless the clock is reset under it.
// Threads: any. The margin and the hook are atomics; the hook decides itself whether the
// calling thread may pump (only the main thread does).
#pragma once

#include <cstdint>

// Sleeps are capped here: a longer request is a caller's mistake, not a wish to hang.
constexpr int64_t kTimerMaxSleepMicros = 3000000;
constexpr int kTimerDefaultSleepMargin = 10;

// Takes the clock's base (returned, in microseconds of the monotonic clock). Called once at
// start-up; before it the clock counts from the system's own origin.
uint64_t Timer_Init();
// Microseconds since Timer_Init.
uint64_t Timer_GetMicroseconds();
// Microseconds since Timer_Init as of the kernel's last tick (CLOCK_MONOTONIC_COARSE): steps
// of a few milliseconds, at a fraction of a precise read's cost. Never decreases either, but
// may stand up to one tick behind Timer_GetMicroseconds.
uint64_t Timer_GetCoarseMicroseconds();
// The base Timer_Init took, in microseconds of the monotonic clock (0 before it ran).
uint64_t Timer_GetBaseMicroseconds();

// Sleeps for `micros`. Not precise: the whole time is one system wait. Precise: the system
// waits for the time less the sleep margin (in whole milliseconds) and the rest is spent
// spinning on the clock, calling the message pump hook on each pass.
void Timer_Sleep(int64_t micros, bool precise);
// The form the main loop, the collector thread and the vertical-blank wait call.
void Support_Sleep(int64_t micros, bool precise);

// What Timer_Sleep will do for a request: the length of its system wait and the full time
// it lasts, both in microseconds (0 and 0 for a request of 0 or less). A negative margin
// counts as 0, so the system wait never passes the end of the sleep.
struct TimerSleepPlan {
    int64_t waitMicros;
    int64_t totalMicros;
};
TimerSleepPlan Timer_PlanSleep(int64_t micros, bool precise, int marginMs);

// The sleep margin in milliseconds (default 10), set by the command line, "options.ini",
// the game's options and the scheduler resolution.
int Timer_GetSleepMargin();
void Timer_SetSleepMargin(int milliseconds);

// The message pump the precise sleep calls while it spins; null (the default) pumps nothing.
using Timer_PumpFn = void (*)();
void Timer_SetMessagePump(Timer_PumpFn pump);

// Frames drawn so far: advanced once at the end of each drawn frame. Glyph-cache slots are
// stamped with it and the debug overlay shows it. Main thread only.
extern int64_t g_DebugFrameCounter;
