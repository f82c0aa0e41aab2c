// The main-loop tick: frame pacing (sleep timing, or the present interval when the game's
// rate divides the display's refresh rate), frames per second, the frame lock, the frame
// step and the present, and acting on the pending room code after the frame.
// Owns: the frame clock (last frame start, the second being counted); it holds the buffer
// module's frame lock (a neighbour) for each frame.
// Invariant: the pending room code is acted on exactly once per frame, after the frame's
// present; the wait is never negative and never above one second.
// Main thread only.
#pragma once

#include <cstdint>

// One iteration; returns the frame rate the loop should aim for.
int64_t Mainloop_Tick();
// The frame clock restarts now (the game start).
void Tick_ResetClock();

// The pacing decision of one tick, apart from the clock: how long to sleep and which present
// interval to ask for. `presentPaces`: the present waits for the display's vertical sync (the
// renderer says so); without it every frame is paced by sleeping.
struct TickPacing {
    int64_t waitMicros;
    int swapInterval;
};
TickPacing Tick_ComputePacing(int rate, bool fixedRate, uint64_t elapsedMicros, bool vsync, bool presentPaces,
                              float refreshRate, int timingMethod, bool sleepFallback);
// The frame rate of the running room (a speed below 1 is raised to 1 in the room), 60
// without a room; the game speed in games that use layers.
int Tick_FrameRate(bool* fixedRate);
