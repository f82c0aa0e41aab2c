#include "world/instance_moves.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/collision_queries.h"
#include "world/room.h"

namespace {

CInstance* Mover(TWObjectBase* self)
{
    if (self && self->objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(self);
    Code_RuntimeError("current self is not an instance");
    return nullptr;
}

bool Free(CInstance* inst, float x, float y, bool againstAll)
{
    return againstAll ? Command_PlaceEmpty(inst, x, y, -3) : Command_PlaceFree(inst, x, y);
}

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// The nearest multiple of snap (halves to even), or v when snap is not positive.
float Snap(float v, float snap) { return snap > 0 ? std::nearbyint(v / snap) * snap : v; }

// First free angle turning from a0 by 10 degrees a step (35 steps, `sign` the way);
// a0 + sign * 350 when none is. Every blocked test notes a hit.
float FirstFreeAngle(CInstance* inst, float x0, float y0, float a0, int sign, bool againstAll, bool* hit)
{
    for (int k = 1; k <= 35; ++k) {
        const float a = a0 + static_cast<float>(sign * 10 * k);
        const float r = Radians(a);
        if (Free(inst, x0 + std::cos(r) * inst->speed, y0 - std::sin(r) * inst->speed, againstAll)) return a;
        *hit = true;
    }
    return a0 + static_cast<float>(sign * 350);
}

// A unit step from a float position moves a coordinate by at most 2: |cos| and |sin| are at
// most 1, and where the spacing of floats passes 2 a step no longer moves it at all.
constexpr float kMostPerStep = 2.0f;
// Room left around the boxes for their rounding and the inclusive-box tolerance.
constexpr float kBoxMargin = 4.0f;
// Steps a contact move tests one by one before it looks for steps it can take untested.
constexpr int64_t kPlainSteps = 64;

bool Same(float a, float b) { return a == b || (a != a && b != b); }

// The box every other live instance of the room lies in; false when the walk cannot rely on
// boxes (a skeleton without a mask collides by its own shapes) or nothing else is there.
bool OthersBox(CInstance* self, float box[4], bool* anyone)
{
    *anyone = false;
    if (self->skeleton && self->maskIndex < 0) return false;
    if (!g_RunRoom) return true;
    box[0] = box[1] = INFINITY;
    box[2] = box[3] = -INFINITY;
    for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) {
        if (inst == self || (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) continue;
        if (inst->skeleton && inst->maskIndex < 0) return false;
        if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
        const float* b = inst->bbox;
        if (!(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]))) return false;
        box[0] = std::min(box[0], b[0]);
        box[1] = std::min(box[1], b[1]);
        box[2] = std::max(box[2], b[2]);
        box[3] = std::max(box[3], b[3]);
        *anyone = true;
    }
    return true;
}

// Unit steps of (dx, dy) that cannot bring `mine` (left, top, right, bottom) into `others`:
// on an axis that separates them, none when the walk moves away or along, else the gap
// over kMostPerStep. 0 when they are close or something is not a number. Far from the
// origin the boxes' floats are coarse, so the margin grows with their size.
int64_t StepsClear(const float mine[4], const float others[4], float dx, float dy)
{
    constexpr int64_t kEndless = INT64_MAX / 2;
    const auto along = [](float near, float far, bool closes) -> int64_t {
        const double gap = static_cast<double>(far) - near;
        const double margin = kBoxMargin + (std::fabs(static_cast<double>(near)) + std::fabs(far)) * 1e-6;
        if (!(gap > margin)) return 0;
        if (!closes) return kEndless;
        const double steps = std::floor((gap - margin) / kMostPerStep);
        return steps >= static_cast<double>(kEndless) ? kEndless : static_cast<int64_t>(steps);
    };
    if (dx != dx || dy != dy) return 0;
    return std::max({along(mine[2], others[0], dx > 0), along(others[2], mine[0], dx < 0),
                     along(mine[3], others[1], dy > 0), along(others[3], mine[1], dy < 0)});
}

}  // namespace

int Move_StepCount(float maxDistance)
{
    if (maxDistance <= 0) return 1000;
    const float n = std::nearbyint(maxDistance);
    if (!(n == n)) return 0;
    if (n >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int>(n);
}

void Command_MoveContact(TWObjectBase* self, float direction, float maxDistance, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    const int steps = Move_StepCount(maxDistance);
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    if (!Free(inst, inst->x, inst->y, againstAll)) return;
    // The walk is the one of unit steps, but a distance may be 2^31 steps: steps that no
    // instance can be met on are taken without a test, and once a step no longer moves the
    // float position, none after it would.
    // The box of the others costs a pass over the room, so a short walk (the common one)
    // goes without it.
    // Self stays where it stood until the walk ends; the tests only place it for a moment.
    float others[4], box0[4] = {};
    bool anyone = false, boxes = false, looked = false;
    const float x0 = inst->x, y0 = inst->y;
    float x = x0, y = y0;
    int64_t left = steps;
    while (left > 0) {
        if (!looked && steps - left >= kPlainSteps) {
            looked = true;
            boxes = OthersBox(inst, others, &anyone);
            if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
            std::copy(inst->bbox, inst->bbox + 4, box0);
        }
        int64_t clear = 0;
        if (boxes) {
            const float sx = x - x0, sy = y - y0;
            const float mine[4] = {box0[0] + sx, box0[1] + sy, box0[2] + sx, box0[3] + sy};
            clear = anyone ? std::min(StepsClear(mine, others, dx, dy), left) : left;
        }
        bool stuck = false;
        for (; clear > 0 && !stuck; --clear, --left) {
            const float nx = x + dx, ny = y + dy;
            stuck = Same(nx, x) && Same(ny, y);
            x = nx;
            y = ny;
        }
        if (stuck || left == 0) break;
        const float nx = x + dx, ny = y + dy;
        if (!Free(inst, nx, ny, againstAll)) break;
        stuck = Same(nx, x) && Same(ny, y);
        x = nx;
        y = ny;
        --left;
        if (stuck) break;
    }
    if (left < steps) inst->SetPosition(x, y);
}

void Command_MoveOutside(TWObjectBase* self, float direction, float maxDistance, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    const int steps = Move_StepCount(maxDistance);
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    // A step that leaves the float position where it was leaves the test's answer too.
    for (int moved = 0; moved < steps && !Free(inst, inst->x, inst->y, againstAll); ++moved) {
        const float nx = inst->x + dx, ny = inst->y + dy;
        const bool stuck = Same(nx, inst->x) && Same(ny, inst->y);
        inst->SetPosition(nx, ny);
        if (stuck) break;
    }
}

void Command_MoveBounce(TWObjectBase* self, bool advanced, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    bool hit = false;
    if (!Free(inst, inst->x, inst->y, againstAll)) {
        inst->SetPosition(inst->xPrevious, inst->yPrevious);
        hit = true;
    }
    const float x0 = inst->x, y0 = inst->y;
    if (!advanced) {
        const bool hFree = Free(inst, x0 + inst->hspeed, y0, againstAll);
        const bool vFree = Free(inst, x0, y0 + inst->vspeed, againstAll);
        const bool dFree = Free(inst, x0 + inst->hspeed, y0 + inst->vspeed, againstAll);
        if (!hFree) {
            inst->SetHSpeed(-inst->hspeed);
            if (!vFree) inst->SetVSpeed(-inst->vspeed);
        } else if (!vFree) {
            inst->SetVSpeed(-inst->vspeed);
        } else if (!dFree) {
            inst->SetHSpeed(-inst->hspeed);
            inst->SetVSpeed(-inst->vspeed);
        }
        return;
    }
    const float a0 = 10.0f * std::nearbyint(inst->direction / 10.0f);
    const float a1 = FirstFreeAngle(inst, x0, y0, a0, -1, againstAll, &hit);
    const float a2 = FirstFreeAngle(inst, x0, y0, a0, 1, againstAll, &hit);
    if (hit) inst->SetDirection(a1 + a2 + 180.0f - a0);
}

void Command_MoveTowardsPoint(TWObjectBase* self, float x, float y, float speed)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    inst->SetHSpeed(x - inst->x);
    inst->SetVSpeed(y - inst->y);
    inst->SetSpeed(speed);
}

void Command_MoveSnap(TWObjectBase* self, float hsnap, float vsnap)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    inst->SetPosition(Snap(inst->x, hsnap), Snap(inst->y, vsnap));
}
