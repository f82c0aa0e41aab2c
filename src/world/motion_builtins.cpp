/*
 * Script routines that place and move the calling instance, look up neighbours in the room order,
 * sleep, and reach the scheduler resolution. A routine that changes the instance first passes self
 * through AsInstance, does nothing on null, and leaves the actual change to the instance's own
 * methods. Answers go back as reals through SetReal. The room's size comes from g_RunRoom, and
 * without a running room random placing and wrapping do nothing. The one piece of state kept here
 * is g_sleep, the function F_Sleep calls.
 */
#include "world/motion_builtins.h"

#include <cmath>

#include "assets/sprite.h"
#include "core/clock.h"
#include "core/number_cast.h"
#include "core/random.h"
#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/value.h"
#include "script/world_services.h"
#include "world/collision_queries.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/world_neighbours.h"

namespace {

SleepFunction g_sleep = Timer_Sleep;

// Gives null both for a null pointer and for an object of another kind, so callers need a single
// test before they touch instance fields.
CInstance* AsInstance(CInstance* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? obj : nullptr;
}

void SetReal(RValue& result, double v) { RValue_SetReal(&result, v); }

// The room-size range the instance's box may start in, so that the whole box stays inside.
int RoundToInt(float v) { return Num_TruncI32(std::nearbyint(v)); }

// hi - lo as 32-bit arithmetic wraps it: a box edge past every integer never overflows.
int32_t WrappedSpan(int32_t lo, int32_t hi)
{
    // Unsigned subtraction is defined for every pair of values, where signed overflow is not: 16
    // and 625 give 609, and INT32_MIN to INT32_MAX gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
}

}  // namespace

SleepFunction Motion_SetSleepFunction(SleepFunction fn)
{
    const SleepFunction previous = g_sleep;
    // Null puts Timer_Sleep back, so g_sleep can be called without a check.
    g_sleep = fn ? fn : Timer_Sleep;
    return previous;
}

// ---- moves and places -----------------------------------------------------------------------------
MOTION_BUILTIN(F_MoveRandom)
{
    (void)result, (void)other, (void)argc;
    CInstance* inst = AsInstance(self);
    const int hsnap = TWGI32(args, 0), vsnap = TWGI32(args, 1);
    if (!inst || !g_RunRoom) return;
    // A position no number names has no place to move from.
    if (!std::isfinite(inst->x) || !std::isfinite(inst->y)) return;
    // With neither a sprite nor a mask there is no box to keep inside, so the position itself
    // ranges over the whole room.
    int xmin = 0, xmax = g_RunRoom->width, ymin = 0, ymax = g_RunRoom->height;
    if (Sprite_Exists(inst->spriteIndex) || Sprite_Exists(inst->maskIndex)) {
        // The box is read just below, so a stale one has to be recomputed first or the range would
        // belong to an earlier position.
        if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
        // Turns the box's distance from the position into limits for the position. With x 100, a
        // box from 84 to 115 and a room 640 wide, xmin is 16 and xmax is 640 + 100 - 115 = 625; at
        // 625 the right edge lies at 640.
        xmin = RoundToInt(inst->x - inst->bbox[0]);
        xmax = RoundToInt(static_cast<float>(g_RunRoom->width) + inst->x - inst->bbox[2]);
        ymin = RoundToInt(inst->y - inst->bbox[1]);
        ymax = RoundToInt(static_cast<float>(g_RunRoom->height) + inst->y - inst->bbox[3]);
    }
    // After 100 places that are not free the routine gives up and the instance stays where it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A zero range draws 0: the one value it has.
        double nx = xmin + static_cast<double>(Random_Int(WrappedSpan(xmin, xmax)));
        double ny = ymin + static_cast<double>(Random_Int(WrappedSpan(ymin, ymax)));
        // Snapping rounds down to a multiple of the step: a draw of 45 with a step of 16 becomes
        // 32. A step of 0 or less leaves that axis unsnapped.
        if (hsnap > 0) nx = std::floor(nx / hsnap) * hsnap;
        if (vsnap > 0) ny = std::floor(ny / vsnap) * vsnap;
        // The place is tested with the same float values that are then set, so the tested spot and
        // the final one cannot differ by rounding.
        if (Command_PlaceFree(inst, static_cast<float>(nx), static_cast<float>(ny))) {
            inst->SetPosition(static_cast<float>(nx), static_cast<float>(ny));
            return;
        }
    }
}

// Compares the position with its nearest grid multiple and allows an error below 0.001. With x 33
// and a step of 16 the nearest multiple is 32, the difference is 1 and the answer is 0. A step of
// 0 or less skips its axis, and a self that is no instance counts as standing at 0, 0.
MOTION_BUILTIN(F_PlaceSnapped)
{
    (void)other, (void)argc;
    const double hsnap = TWGR(args, 0), vsnap = TWGR(args, 1);
    CInstance* inst = AsInstance(self);
    const double x = inst ? inst->x : 0.0, y = inst ? inst->y : 0.0;
    bool snapped = true;
    if (hsnap > 0 && std::fabs(x - std::nearbyint(x / hsnap) * hsnap) >= 0.001) snapped = false;
    if (vsnap > 0 && std::fabs(y - std::nearbyint(y / vsnap) * vsnap) >= 0.001) snapped = false;
    SetReal(result, snapped ? 1.0 : 0.0);
}

MOTION_BUILTIN(F_MoveWrap)
{
    (void)result, (void)other, (void)argc;
    const bool hor = TWGB(args, 0), vert = TWGB(args, 1);
    const float margin = TWGF(args, 2);
    CInstance* inst = AsInstance(self);
    if (!inst || !g_RunRoom) return;
    const float width = static_cast<float>(g_RunRoom->width), height = static_cast<float>(g_RunRoom->height);
    if (hor) {
        // The overshoot is kept: with width 640 and margin 16, x -20 becomes 652. The result stays
        // below width + margin (656), so the next test does not send it back.
        if (inst->x < -margin) inst->SetPosition(width + inst->x + 2 * margin, inst->y);
        if (inst->x > width + margin) inst->SetPosition(inst->x - width - 2 * margin, inst->y);
    }
    if (vert) {
        // Reads inst->x again, so a horizontal wrap made just above is kept.
        if (inst->y < -margin) inst->SetPosition(inst->x, height + inst->y + 2 * margin);
        if (inst->y > height + margin) inst->SetPosition(inst->x, inst->y - height - 2 * margin);
    }
}

// ---- motion and paths -------------------------------------------------------------------------------
MOTION_BUILTIN(F_MotionSet)
{
    (void)result, (void)other, (void)argc;
    const float dir = TWGF(args, 0), speed = TWGF(args, 1);
    if (CInstance* inst = AsInstance(self)) {
        inst->SetDirection(dir);
        inst->SetSpeed(speed);
    }
}

MOTION_BUILTIN(F_MotionAdd)
{
    (void)result, (void)other, (void)argc;
    const float dir = TWGF(args, 0), speed = TWGF(args, 1);
    if (CInstance* inst = AsInstance(self)) inst->AddMotion(dir, speed);
}

MOTION_BUILTIN(F_PathStart)
{
    (void)result, (void)other, (void)argc;
    const int path = TWGI32(args, 0);
    const float speed = TWGF(args, 1);
    const int endAction = TWGI32(args, 2);
    const bool absolute = TWGB(args, 3);
    // SetPath's flag has the opposite sense of the script's argument, hence the negation.
    if (CInstance* inst = AsInstance(self)) inst->SetPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

MOTION_BUILTIN(F_PathEnd)
{
    (void)result, (void)other, (void)argc, (void)args;
    // Ending a path uses the same call as starting one, with -1 for the path index and a speed of
    // 0.
    if (CInstance* inst = AsInstance(self)) inst->SetPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---- the room order ------------------------------------------------------------------------------------
MOTION_BUILTIN(F_RoomPrevious)
{
    (void)self, (void)other, (void)argc;
    const int room = TWGI32(args, 0);
    // The existence and end-of-order tests come first, so Room_Previous is asked only about an
    // existing room that is not the first; other input gives -1.
    SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

MOTION_BUILTIN(F_RoomNext)
{
    (void)self, (void)other, (void)argc;
    const int room = TWGI32(args, 0);
    SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

// ---- process services ----------------------------------------------------------------------------------
// Room transitions are not offered: defining one does nothing and none exists.
MOTION_BUILTIN(F_TransitionDefine)
{
    (void)self, (void)other, (void)argc, (void)args;
    SetReal(result, -1);
}

MOTION_BUILTIN(F_TransitionExists)
{
    (void)self, (void)other, (void)argc, (void)args;
    SetReal(result, -1);
}

// The argument is in milliseconds and g_sleep takes microseconds, so 16 is handed on as 16000. A
// negative count is passed on too, and a function installed in place of Timer_Sleep must expect
// it.
MOTION_BUILTIN(F_Sleep)
{
    (void)result, (void)self, (void)other, (void)argc;
    // In 64 bits: a 32-bit product wraps past 2,147,483 ms and a long sleep became a short one.
    g_sleep(static_cast<int64_t>(TWGI32(args, 0)) * 1000, false);
}

MOTION_BUILTIN(F_SchedulerResolutionSet)
{
    (void)result, (void)self, (void)other, (void)argc;
    const int ms = TWGI32(args, 0);
    // The neighbour's function pointer may be null, and then the request is dropped; the getter
    // answers -1 in the same case.
    if (g_WorldNeighbours.SetSchedulerResolution) g_WorldNeighbours.SetSchedulerResolution(ms);
}

MOTION_BUILTIN(F_SchedulerResolutionGet)
{
    (void)self, (void)other, (void)argc, (void)args;
    SetReal(result, g_WorldNeighbours.GetSchedulerResolution ? g_WorldNeighbours.GetSchedulerResolution() : -1);
}
