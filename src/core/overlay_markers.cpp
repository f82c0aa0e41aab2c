/*
 * Records nested time spans in one flat array per frame, with a stack of record indices that ties
 * each end to the innermost open begin.
 */
#include "core/overlay_markers.h"

#include "core/clock.h"

OverlayTiming g_OverlayTiming;

namespace {
uint64_t (*g_clock)() = nullptr;
}

void DebugOverlay_SetClock(uint64_t (*clock)()) { g_clock = clock; }
uint64_t DebugOverlay_Now() { return g_clock ? g_clock() : Timer_GetMicroseconds(); }

void DebugOverlay_BeginFrameTiming()
{
    OverlayTiming& t = g_OverlayTiming;
    t.depth = 0;
    // Set before the root marker opens: DebugOverlay_BeginMarker starts a frame when none is open,
    // so the two would otherwise recurse without end.
    t.frameOpen = true;
    t.frameStart = DebugOverlay_Now();
    t.count = 0;
    for (int& c : t.counters) c = 0;
    DebugOverlay_BeginMarker(kOverlayRootColour, "Total");
}

void DebugOverlay_BeginMarker(uint32_t colour, const char* name)
{
    OverlayTiming& t = g_OverlayTiming;
    if (!t.frameOpen) DebugOverlay_BeginFrameTiming();
    if (t.count >= kOverlayMaxMarkers) return;
    OverlayMarker& m = t.records[t.count];
    m.start = DebugOverlay_Now();
    // Until its end comes, a marker reads as zero length.
    m.end = m.start;
    m.colour = colour;
    m.name = name;
    t.stack[t.depth++] = t.count++;
}

void DebugOverlay_EndMarker()
{
    OverlayTiming& t = g_OverlayTiming;
    if (t.depth <= 0) return;
    t.records[t.stack[--t.depth]].end = DebugOverlay_Now();
}
