// Motion of instances: the coupling of (direction, speed) with (hspeed, vspeed), friction and
// gravity per step, and following a path.
#include <cmath>

#include "script/instance.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/world_services.h"

namespace {

// Held in single precision, so converted angles are slightly off: Cos(90) gives about -4.4e-8
// instead of 0.
constexpr float kPi = 3.1415927f;

// Degrees to radians in single precision; the trigonometry itself runs in double.
float Radians(float degrees) { return degrees * kPi / 180.0f; }
float Cos(float degrees) { return static_cast<float>(std::cos(static_cast<double>(Radians(degrees)))); }
float Sin(float degrees) { return static_cast<float>(std::sin(static_cast<double>(Radians(degrees)))); }

}  // namespace

// Derives direction and speed from hspeed and vspeed. y grows downwards while angles run
// counter-clockwise, so the sign of atan2 is turned: (3, -3) gives -45, stored as 45, and (3, 3)
// gives 45, stored as 315.
void CInstance::ComputeSpeedDirection() {
    // Vertical motion gets exact angles without trigonometry; an instance at rest gets direction
    // 0.
    if (hspeed == 0.0f) {
        direction = vspeed > 0 ? 270.0f : vspeed < 0 ? 90.0f : 0.0f;
    } else {
        const float a = static_cast<float>(std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) *
                                           180.0 / static_cast<double>(kPi));
        direction = a <= 0 ? -a : 360.0f - a;
    }
    // A tiny positive angle makes 360 - a round to 360 itself; fmod brings it back to 0.
    direction = std::fmod(Motion_Snap(direction), 360.0f);
    speed = Motion_Snap(static_cast<float>(
        std::sqrt(static_cast<double>(hspeed) * hspeed + static_cast<double>(vspeed) * vspeed)));
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

// The inverse of ComputeSpeedDirection(). It leaves direction and speed as they are, so a negative
// speed stays negative and moves against the direction.
void CInstance::ComputeHVSpeed() {
    hspeed = Motion_Snap(Cos(direction) * speed);
    vspeed = Motion_Snap(-Sin(direction) * speed);
    instFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkInstanceMoved(this);
}

// fmod keeps the sign of its argument, hence the added turn: -450 leaves -90, stored as 270.
void CInstance::SetDirection(float d) {
    float r = std::fmod(d, 360.0f);
    if (r < 0) r += 360.0f;
    direction = r;
    ComputeHVSpeed();
}

// An unchanged value returns early and so leaves the box flag and the collision mark alone.
void CInstance::SetSpeed(float s) {
    if (s == speed) return;
    speed = s;
    ComputeHVSpeed();
}

void CInstance::SetHSpeed(float h) {
    if (h == hspeed) return;
    hspeed = h;
    ComputeSpeedDirection();
}

void CInstance::SetVSpeed(float v) {
    if (v == vspeed) return;
    vspeed = v;
    ComputeSpeedDirection();
}

// Adds a vector to the current motion, then brings speed and direction back in line with the sum.
void CInstance::AddMotion(float dir, float amount) {
    hspeed += Cos(dir) * amount;
    vspeed -= Sin(dir) * amount;
    ComputeSpeedDirection();
}

// Friction comes first, on speed; gravity then adds to the components that friction has just
// rewritten.
void CInstance::ApplyFrictionGravity() {
    if (friction != 0.0f) {
        const float t = speed > 0 ? speed - friction : speed + friction;
        // Friction may stop the motion but not reverse it: speed 0.5 with friction 0.75 gives
        // -0.25, so speed becomes 0. An instance at rest enters neither branch.
        if ((speed > 0 && t < 0) || (speed < 0 && t > 0)) {
            speed = 0;
            ComputeHVSpeed();
        } else if (speed != 0.0f) {
            if (t != speed) speed = t;
            ComputeHVSpeed();
        }
    }
    if (gravity != 0.0f) {
        hspeed += Cos(gravityDirection) * gravity;
        vspeed -= Sin(gravityDirection) * gravity;
        ComputeSpeedDirection();
    }
}

void CInstance::SetPath(int pathIndex, float pathSpeed, float scale, float orientation, bool relative,
                        int endAction) {
    PathTimelineState* p = PathState();
    if (!p) return;
    p->pathIndex = pathIndex;
    if (pathIndex < 0) return;
    CPath* path = Path_Data(pathIndex);
    // UpdatePath() divides by the length, so a path without one is refused; the negated test
    // catches NaN too.
    if (!path || !(path->GetLength() > 0)) {
        p->pathIndex = -1;
        return;
    }
    p->pathSpeed = pathSpeed;
    // A negative speed runs the path backwards, from its end.
    p->pathPosition = pathSpeed >= 0 ? 0.0f : 1.0f;
    p->pathPositionPrevious = p->pathPosition;
    p->pathScale = scale;
    if (scale < 0) {
        p->pathIndex = -1;
        return;
    }
    p->pathOrientation = orientation;
    p->pathEndAction = endAction;
    // Relative: the path's first point is laid on the instance. Otherwise the instance jumps to
    // the end it starts from, while the origin stays at the first point, from which UpdatePath()
    // measures offsets.
    if (relative) {
        p->pathStartX = x;
        p->pathStartY = y;
    } else {
        const float t = p->pathSpeed < 0 ? 1.0f : 0.0f;
        SetPosition(path->GetX(t), path->GetY(t));
        p->pathStartX = path->GetX(0);
        p->pathStartY = path->GetY(0);
    }
}

// Advances one step along the path and places the instance there; true reports that a moving
// instance met an end.
bool CInstance::UpdatePath() {
    PathTimelineState* p = pathTimeline;
    if (!p) return false;
    CPath* path = Path_Data(p->pathIndex);
    if (!path) return false;
    const float length = path->GetLength();
    // A zero scale would divide the advance by zero and carry NaN into the position.
    if (!(length > 0) || p->pathScale == 0.0f) return false;
    const float o = Radians(p->pathOrientation);
    const float co = static_cast<float>(std::cos(static_cast<double>(o)));
    const float so = static_cast<float>(std::sin(static_cast<double>(o)));
    float px0, py0, k;
    // k is the speed factor, 100 being full speed: k 100, scale 1, speed 4 and length 200 advance
    // 4 / 200 = 0.02.
    path->GetPosition(p->pathPosition, &px0, &py0, &k);
    // Advance by the point's speed factor; the raw value decides which end was passed.
    const float raw = p->pathPosition + (k / (p->pathScale * 100.0f)) * p->pathSpeed / length;
    float pos = raw;
    p->pathPosition = std::fmin(std::fmax(raw, 0.0f), 1.0f);
    bool result = false;
    // Written negated so that NaN enters as well; it matches neither end and takes the clamped
    // position, 0.
    if (!(pos > 0.0f && pos < 1.0f)) {
        result = p->pathSpeed != 0.0f;
        const bool atStart = pos < 0.0f || (pos == 0.0f && p->pathSpeed < 0);
        const bool atEnd = pos > 1.0f || (pos == 1.0f && p->pathSpeed > 0);
        if (!atStart && !atEnd) {
            pos = p->pathPosition;
        } else {
            switch (p->pathEndAction) {
            case 0:
                pos = atStart ? 0.0f : 1.0f;
                p->pathIndex = -1;
                break;
            // The overshoot carries into the next lap: 1.05 becomes 0.05.
            case 1: pos += atStart ? 1.0f : -1.0f; break;
            // Moves the origin by the path's rotated and scaled start-to-end vector, so the next
            // lap begins where this one ended.
            case 2: {
                const float dx = path->GetX(1) - path->GetX(0);
                const float dy = path->GetY(1) - path->GetY(0);
                const float ex = (co * dx + so * dy) * p->pathScale;
                const float ey = (co * dy - so * dx) * p->pathScale;
                if (atStart) {
                    pos += 1.0f;
                    p->pathStartX -= ex;
                    p->pathStartY -= ey;
                } else {
                    p->pathStartX += ex;
                    p->pathStartY += ey;
                    pos -= 1.0f;
                }
                break;
            }
            // Reflects the overshoot and turns round: 1.05 becomes 0.95 with a negative speed.
            case 3:
                if (atStart) {
                    pos = -pos;
                    p->pathSpeed = std::fabs(p->pathSpeed);
                } else {
                    pos = 2.0f - pos;
                    p->pathSpeed = -std::fabs(p->pathSpeed);
                }
                break;
            default:
                pos = 1.0f;
                p->pathIndex = -1;
                break;
            }
        }
        p->pathPosition = pos;
    }
    const float px = path->GetX(p->pathPosition) - path->GetX(0);
    const float py = path->GetY(p->pathPosition) - path->GetY(0);
    const float tx = (co * px + so * py) * p->pathScale + p->pathStartX;
    const float ty = (co * py - so * px) * p->pathScale + p->pathStartY;
    // The displacement is passed off as velocity so that direction follows the travel.
    if (hspeed != tx - x) {
        hspeed = tx - x;
        ComputeSpeedDirection();
    }
    if (vspeed != ty - y) {
        vspeed = ty - y;
        ComputeSpeedDirection();
    }
    // SetPosition() makes the move, so the borrowed velocity is cleared; direction survives, as
    // ComputeHVSpeed() does not write it.
    if (speed != 0.0f) {
        speed = 0;
        ComputeHVSpeed();
    }
    SetPosition(tx, ty);
    return result;
}
