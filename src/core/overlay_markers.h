// The debug overlay's timing markers and per-frame counters: what every library calls to
// bracket its stages (DebugOverlay_BeginMarker / EndMarker) and what the renderer counts
// (texture binds, vertex batches). The overlay's drawing is the debug subsystem's
// (debug/debug_overlay.h); it reads these records.
// Invariant: at most kOverlayMaxMarkers records per frame, record 0 the frame's root
// "Total"; the depth counts the open records on the stack and never goes below 0; an end
// with nothing open does nothing.
// Main thread only.
#pragma once

#include <cstdint>

inline constexpr int kOverlayMaxMarkers = 1024;
inline constexpr int kOverlayFrameCounters = 13;
inline constexpr uint32_t kOverlayRootColour = 0xFF000080u;

// The markers the engine opens (0xAABBGGRR colours).
inline constexpr uint32_t kMarkerText = 0x00FFFF00u;
inline constexpr uint32_t kMarkerGarbageCollector = 0xFFFF0000u;
inline constexpr uint32_t kMarkerIO = 0xFF00FF00u;
inline constexpr uint32_t kMarkerUpdate = 0xFF0000FFu;
inline constexpr uint32_t kMarkerDraw = 0xFF00FFFFu;
inline constexpr uint32_t kMarkerScroll = 0xFF008080u;
inline constexpr uint32_t kMarkerTimingWait = 0xFF804040u;

struct OverlayMarker {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t colour = 0;
    const char* name = nullptr;  // a text that outlives the frame (callers pass literals)
};

struct OverlayTiming {
    OverlayMarker records[kOverlayMaxMarkers];
    int count = 0;
    int stack[kOverlayMaxMarkers];  // indices of the open records, innermost last
    int depth = 0;
    bool frameOpen = false;
    uint64_t frameStart = 0;
    int counters[kOverlayFrameCounters] = {};
};

extern OverlayTiming g_OverlayTiming;

// Counter slots the renderer increments.
enum : int { kOverlayCounterBinds = 0, kOverlayCounterBatches = 1 };

// The clock the markers read (Timer_GetMicroseconds unless a test installs one; null puts it
// back).
void DebugOverlay_SetClock(uint64_t (*clock)());
uint64_t DebugOverlay_Now();

// Depth 0, frame open, start now, no records, counters cleared, then the root "Total".
void DebugOverlay_BeginFrameTiming();
void DebugOverlay_BeginMarker(uint32_t colour, const char* name);
void DebugOverlay_EndMarker();
inline void DebugOverlay_Count(int counter)
{
    if (counter >= 0 && counter < kOverlayFrameCounters) ++g_OverlayTiming.counters[counter];
}

// Opens a marker until Close or the end of its lifetime.
class OverlayMarkerScope {
public:
    OverlayMarkerScope(uint32_t colour, const char* name) { DebugOverlay_BeginMarker(colour, name); }
    ~OverlayMarkerScope() { Close(); }
    void Close()
    {
        if (open_) DebugOverlay_EndMarker();
        open_ = false;
    }
    OverlayMarkerScope(const OverlayMarkerScope&) = delete;
    OverlayMarkerScope& operator=(const OverlayMarkerScope&) = delete;

private:
    bool open_ = true;
};
