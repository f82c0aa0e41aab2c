#include "world/instance_moves.h"

#include <climits>
#include <cmath>

#include "script/instance.h"
#include "script/runtime_error.h"
#include "world/collision_queries.h"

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
    for (int i = 1; i <= steps; ++i) {
        const float nx = inst->x + dx, ny = inst->y + dy;
        if (!Free(inst, nx, ny, againstAll)) return;
        inst->SetPosition(nx, ny);
    }
}

void Command_MoveOutside(TWObjectBase* self, float direction, float maxDistance, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    const int steps = Move_StepCount(maxDistance);
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    for (int moved = 0; moved < steps && !Free(inst, inst->x, inst->y, againstAll); ++moved)
        inst->SetPosition(inst->x + dx, inst->y + dy);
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
