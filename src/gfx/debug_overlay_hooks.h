// The debug overlay's back-end table: what the renderer calls of the overlay, which the debug
// subsystem installs (start after the device, begin of scene, draw at the end of scene,
// shut-down). The overlay's texture-bind and vertex-batch counters are pw_core's
// (core/overlay_markers.h); the back end increments them.
// Invariant: an entry not installed is not called; the begin of scene falls back to the
// core's frame timing so the markers never outlive their frame.
// Main thread only.
#pragma once

struct DebugOverlayBackEnd {
    void (*init)() = nullptr;
    void (*beginFrameTiming)() = nullptr;
    void (*draw)() = nullptr;
    void (*quit)() = nullptr;
};

void GR_SetDebugOverlayBackEnd(const DebugOverlayBackEnd& table);
const DebugOverlayBackEnd& GR_DebugOverlayBackEnd();
