// The boundary and view events of the frame step: Outside Room (once per excursion, through
// the instance flag 0x2000), Intersect Boundary, Outside View v and Boundary View v for the
// visible views of a room whose views are enabled, rotated views and camera views included.
// Owns: the flag 0x2000 of instances; the view geometry of one call.
// Invariant: each group of passes takes one stamp; the view geometry is computed once per
// call, and each group walks only the object types that have its event.
// Main thread only.
#pragma once

#include <cstdint>

struct CRoom;

inline constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;

// One view's area in room coordinates: its corners C0..C3, integer bounds and the rotation
// marker (0: axis-aligned, the bounds are exact).
struct ViewArea {
    float corners[8] = {};
    int left = 0, top = 0, right = 0, bottom = 0;
    float marker = 0;
};

// The area of view v of room (layers mode takes the view's camera through the world's
// neighbours; without one the area is empty with marker 0).
ViewArea View_ComputeArea(const CRoom* room, int v);

void HandleOther();
