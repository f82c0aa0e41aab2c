/*
 * Tests instances against the room's edges and the areas of its visible views, and performs an
 * event for those that lie outside or cross. HandleOther drives it: two room passes come first,
 * then, if views are enabled, it computes the areas and runs the outside and boundary passes over
 * them. An instance with a shape is judged by its refreshed box, one without by its position,
 * except in the boundary view test, which it fails.
 */
#include "world/boundary_events.h"

#include <algorithm>
#include <cmath>

#include "core/number_cast.h"
#include "core/profiler_core.h"
#include "core/console.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_pass.h"
#include "world/room.h"
#include "world/world_neighbours.h"

namespace {

enum : int { kL = 0, kT = 1, kR = 2, kB = 3 };

// True when the instance has a shape; its box is brought up to date first.
bool Shape(CInstance* inst)
{
    if (!Sprite_Exists(inst->spriteIndex) && !Sprite_Exists(inst->maskIndex)) return false;
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    return true;
}

// Side value of point (px, py) against edge i of the area: negative on the view's side.
float Side(const ViewArea& a, int i, float px, float py)
{
    // The mask wraps the last edge round to corner 0. For an edge from (0, 50) to (100, 50) and
    // the point (50, 25) the result is (25 - 50) * 100 - 50 * 0 = -2500, so the point is on the
    // view's side.
    const int j = (i + 1) & 3;
    const float cx = a.corners[2 * i], cy = a.corners[2 * i + 1];
    const float ex = a.corners[2 * j] - cx, ey = a.corners[2 * j + 1] - cy;
    return (py - cy) * ex - (px - cx) * ey;
}

void BoxCorners(const CInstance* inst, float out[8])
{
    const float* b = inst->bbox;
    const float c[8] = {b[kL], b[kT], b[kR], b[kT], b[kR], b[kB], b[kL], b[kB]};
    std::copy(c, c + 8, out);
}

bool ClearOfBounds(const CInstance* inst, const ViewArea& a)
{
    const float* b = inst->bbox;
    return b[kR] < a.left || b[kL] > a.right || b[kB] < a.top || b[kT] > a.bottom;
}

// Some edge has no corner on the view's side: the box lies wholly beyond it.
bool BeyondSomeEdge(const float corners[8], const ViewArea& a)
{
    for (int i = 0; i < 4; ++i) {
        bool anyInside = false;
        for (int k = 0; k < 4 && !anyInside; ++k) anyInside = Side(a, i, corners[2 * k], corners[2 * k + 1]) < 0;
        if (!anyInside) return true;
    }
    return false;
}

bool OutsideView(CInstance* inst, const ViewArea& a)
{
    if (Shape(inst)) {
        if (ClearOfBounds(inst, a)) return true;
        // With marker 0 the bounds settle the matter. A turned view can miss a box that lies
        // within its bounds, near one of their corners, so the box is then tested against the four
        // edges as well.
        if (a.marker == 0) return false;
        float corners[8];
        BoxCorners(inst, corners);
        return BeyondSomeEdge(corners, a);
    }
    const float x = inst->x, y = inst->y;
    if (x < a.left || x > a.right || y < a.top || y > a.bottom) return true;
    if (a.marker == 0) return false;
    for (int i = 0; i < 4; ++i)
        if (Side(a, i, x, y) >= 0) return true;
    return false;
}

bool OnViewBoundary(CInstance* inst, const ViewArea& a)
{
    if (!Shape(inst) || ClearOfBounds(inst, a)) return false;
    const float* b = inst->bbox;
    // Boundary means reaching the view without lying strictly inside it. With bounds 0 to 100
    // across, a box from 90 to 100 counts, while one from 90 to 99 counts only through its top or
    // bottom.
    if (a.marker == 0) return !(b[kR] < a.right && b[kL] > a.left && b[kB] < a.bottom && b[kT] > a.top);
    float corners[8];
    BoxCorners(inst, corners);
    if (BeyondSomeEdge(corners, a)) return false;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            if (Side(a, i, corners[2 * k], corners[2 * k + 1]) > 0) return true;
    return false;
}

void BoundsOfCorners(ViewArea* a)
{
    float minX = a->corners[0], maxX = minX, minY = a->corners[1], maxY = minY;
    for (int k = 1; k < 4; ++k) {
        minX = std::min(minX, a->corners[2 * k]);
        maxX = std::max(maxX, a->corners[2 * k]);
        minY = std::min(minY, a->corners[2 * k + 1]);
        maxY = std::max(maxY, a->corners[2 * k + 1]);
    }
    // A camera that sees almost nothing inverts to corners past an int's reach: the edges stay at
    // the end of the range on their own side rather than wrapping to the other.
    a->left = Num_ClampI32(minX);
    a->top = Num_ClampI32(minY);
    a->right = Num_ClampI32(maxX);
    a->bottom = Num_ClampI32(maxY);
}

}  // namespace

ViewArea View_ComputeArea(const CRoom* room, int v)
{
    ViewArea a;
    const CRoomView& view = room->views[v];
    if (g_LayersMode) {
        float m[16];
        if (!g_WorldNeighbours.Camera_GetInvViewProj || !g_WorldNeighbours.Camera_GetInvViewProj(view.camera, m))
            return a;
        static const float kClip[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
        for (int i = 0; i < 4; ++i) {
            const float X = kClip[2 * i], Y = kClip[2 * i + 1];
            // Multiplies the clip point (X, Y, 0, 1) by the inverse matrix. There is no division
            // by w, so the matrix is taken to have no perspective.
            a.corners[2 * i] = m[12] + X * m[0] + Y * m[4];
            a.corners[2 * i + 1] = m[13] + X * m[1] + Y * m[5];
        }
        BoundsOfCorners(&a);
        a.marker = -1;
        return a;
    }
    if (view.angle <= 0.0001f) {
        // Ties to even, as the current rounding mode does.
        a.left = Num_TruncI32(std::nearbyint(view.xview));
        a.top = Num_TruncI32(std::nearbyint(view.yview));
        // The far side is the rounded sum, not left plus a rounded width: xview 0.4 and wview
        // 100.3 give 0 and 101.
        a.right = Num_TruncI32(std::nearbyint(view.xview + view.wview));
        a.bottom = Num_TruncI32(std::nearbyint(view.yview + view.hview));
        const float l = static_cast<float>(a.left), t = static_cast<float>(a.top);
        const float r = static_cast<float>(a.right), b = static_cast<float>(a.bottom);
        const float c[8] = {l, t, r, t, r, b, l, b};
        std::copy(c, c + 8, a.corners);
        return a;
    }
    // The factor turns degrees into radians, and the corners turn about the view's centre. A 200
    // by 100 view at (0, 0) with angle 90 gets (50, -50), (50, 150), (150, 150) and (150, -50), so
    // its bounds are 100 wide and 200 high.
    const float ang = -view.angle * 0.017453292f;
    const float c = std::cos(ang), s = std::sin(ang);
    const float hw = view.wview / 2, hh = view.hview / 2;
    const float cx = view.xview + hw, cy = view.yview + hh;
    const float pts[8] = {cx - hw * c + hh * s, cy + hw * s + hh * c, cx + hw * c + hh * s, cy - hw * s + hh * c,
                          cx + hw * c - hh * s, cy - hw * s - hh * c, cx - hw * c - hh * s, cy + hw * s - hh * c};
    std::copy(pts, pts + 8, a.corners);
    BoundsOfCorners(&a);
    a.marker = view.angle;
    return a;
}

void HandleOther()
{
    ProfileScope profile(ProfileSection::HandleOther);
    CRoom* room = g_RunRoom;
    if (!room) return;
    const float width = static_cast<float>(room->width), height = static_cast<float>(room->height);

    EventList_ForEach(EVENT_OTHER, OTHER_OUTSIDE_ROOM, Step_BeginPass(), [width, height](CInstance* inst) {
        bool outside;
        if (Shape(inst)) {
            const float* b = inst->bbox;
            outside = b[kR] < 0 || b[kL] > width || b[kB] < 0 || b[kT] > height;
        } else {
            outside = inst->x < 0 || inst->x > width || inst->y < 0 || inst->y > height;
        }
        if (!outside) {
            inst->instFlags &= ~INSTANCE_OUTSIDE_ROOM;
            return;
        }
        if (inst->instFlags & INSTANCE_OUTSIDE_ROOM) return;
        // The flag stays up while passes find the instance outside and goes down when one finds it
        // back, which arms the event again. A box that only touches the room's edge counts as
        // back.
        inst->instFlags |= INSTANCE_OUTSIDE_ROOM;
        PerformEventSafe(inst, inst, EVENT_OTHER, OTHER_OUTSIDE_ROOM);
    });

    // No flag guards this event, so it repeats in each call while the instance crosses. A box
    // wholly outside passes too, since it also has a side past an edge.
    EventList_ForEach(EVENT_OTHER, 1, Step_BeginPass(), [width, height](CInstance* inst) {
        bool crossing;
        if (Shape(inst)) {
            const float* b = inst->bbox;
            crossing = b[kL] < 0 || b[kR] > width || b[kT] < 0 || b[kB] > height;
        } else {
            crossing = inst->x < 0 || inst->x > width || inst->y < 0 || inst->y > height;
        }
        if (crossing) PerformEventSafe(inst, inst, EVENT_OTHER, 1);
    });

    if (!room->viewsEnabled) return;
    // The areas are taken after the room events and before the first view event, so a view moved
    // by a view event is tested at its old place until the next call.
    ViewArea areas[8];
    bool shown[8] = {};
    for (int v = 0; v < 8; ++v) {
        shown[v] = room->views[v].visible != 0;
        if (shown[v]) areas[v] = View_ComputeArea(room, v);
    }
    const uint64_t outsidePass = Step_BeginPass();
    for (int v = 0; v < 8; ++v) {
        if (!shown[v]) continue;
        const ViewArea& a = areas[v];
        EventList_ForEach(EVENT_OTHER, 40 + v, outsidePass, [&a, v](CInstance* inst) {
            if (OutsideView(inst, a)) PerformEventSafe(inst, inst, EVENT_OTHER, 40 + v);
        });
    }
    const uint64_t boundaryPass = Step_BeginPass();
    for (int v = 0; v < 8; ++v) {
        if (!shown[v]) continue;
        const ViewArea& a = areas[v];
        EventList_ForEach(EVENT_OTHER, 50 + v, boundaryPass, [&a, v](CInstance* inst) {
            if (OnViewBoundary(inst, a)) PerformEventSafe(inst, inst, EVENT_OTHER, 50 + v);
        });
    }
}
