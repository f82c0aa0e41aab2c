// Frame pacing against the display: the vsync-timed wait before a present, its fall-back
// to sleep-based timing, and the refresh-rate bookkeeping after each present.
// Owns: the wait record (last wait end, drift, the ring of the last 60 wait durations with
// its late count), the display the window was last on, the last wait's duration.
// Invariant: drift stays within one refresh period either way; once the fall-back flag
// (g_SleepFallback) is set, no wait is timed until the window changes display.
// Main thread only.
#pragma once

#include <cstdint>

class IGpuDevice;

bool GR_D3D_WaitForVBlank();
// The sync interval of this frame's present, timing the wait where the device can.
int GR_D3D_PresentInterval(bool vsync);
// After a present: the refresh rate from the window's display, and a new display clears
// the fall-back.
void GR_D3D_UpdateRefreshRate();
int64_t GR_D3D_LastVsyncWait();
// Back to process start (device creation).
void GR_D3D_ResetPacing();
// The clock and the sleep the wait uses (null: the engine's own); tests give a clock that
// only their sleeps advance.
void GR_D3D_SetPacingClock(uint64_t (*clock)(), void (*sleep)(int64_t micros));
