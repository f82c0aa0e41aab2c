/*
 * Moves an instance toward a goal point, and answers the script built-ins that ask for one such
 * step or for a whole walk as a path. The built-ins unpack their arguments, check that the caller
 * is an instance and hand over to the Motion_ functions, where Motion_IsFree decides whether a
 * spot can be taken. A path walk moves the instance itself, records the positions it reaches and
 * relies on Remembered to put it back. The potential-field moves share g_PotentialSettings, so a
 * change there affects whichever instance steps next.
 */
#include "world/motion_steering.h"

#include <cmath>

#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "world/collision_queries.h"
#include "script/path_table.h"
#include "world/motion_path_out.h"

PotentialSettings g_PotentialSettings;

namespace {

constexpr float kPi = 3.14159265358979f;
// Steps in a row without a change of the path's length before a potential walk gives up.
constexpr int kMostStalls = 100;

float Distance(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// Exact comparison is enough because the last move assigns the goal's own coordinates, not a
// computed sum.
bool AtGoal(const CInstance* self, float xgoal, float ygoal) { return self->x == xgoal && self->y == ygoal; }

// A walk from or to a position that is not a finite number never arrives, and its steps never
// stop changing the position (NaN equals nothing), so the path walks refuse it at once.
bool Reachable(const CInstance* self, float xgoal, float ygoal)
{
    return std::isfinite(self->x) && std::isfinite(self->y) && std::isfinite(xgoal) && std::isfinite(ygoal);
}

// One linear step toward the goal; true when the goal lay within it (moved or not).
bool LinearMove(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall)
{
    const float x = self->x, y = self->y;
    const float d = Distance(x, y, xgoal, ygoal);
    float tx = xgoal, ty = ygoal;
    // With a positive stepsize a zero distance counts as reached, so the divisions below never see
    // d = 0. From (0, 0) to (30, 40) with stepsize 10, d is 50 and the target is (6, 8).
    const bool reached = stepsize >= d;
    if (!reached) {
        tx = x + (xgoal - x) * stepsize / d;
        ty = y + (ygoal - y) * stepsize / d;
    }
    // A blocked step changes neither position nor direction; Motion_LinearPath detects the
    // obstacle by that.
    if (Motion_IsFree(self, tx, ty, obj, checkall)) {
        self->SetDirection(Motion_PointDirection(x, y, tx, ty));
        self->SetPosition(tx, ty);
    }
    return reached;
}

// Steps 3 and 4 of a potential step: the first direction that moves, else a turn on the spot.
void PotentialTurnAndMove(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall)
{
    const PotentialSettings& s = g_PotentialSettings;
    const float d = Motion_PointDirection(self->x, self->y, xgoal, ygoal);
    // Fans out from the goal's direction: with rotstep 10 it tries d, d-10, d+10, d-20 and so on
    // up to d+170. The loop ends only because rotstep is positive, which F_MpPotentialSettings
    // ensures.
    for (float k = 0; k < 180; k += s.rotstep) {
        if (Motion_TryDirection(d - k, self, stepsize, obj, checkall)) return;
        if (Motion_TryDirection(d + k, self, stepsize, obj, checkall)) return;
    }
    // Turning on the spot brings other directions within maxrot of the facing, so the next step
    // may find a way that this one had to refuse.
    if (s.onspot) self->SetDirection(self->direction + s.maxrot);
}

// Puts the instance back where a path walk found it.
class Remembered {
public:
    explicit Remembered(CInstance* self) : m_self(self), m_x(self->x), m_y(self->y), m_direction(self->direction) {}
    // Runs on each way out of a walk, the early false returns included.
    ~Remembered()
    {
        m_self->SetPosition(m_x, m_y);
        m_self->SetDirection(m_direction);
    }
    Remembered(const Remembered&) = delete;
    Remembered& operator=(const Remembered&) = delete;

private:
    CInstance* m_self;
    float m_x, m_y, m_direction;
};

float Normalised(float a)
{
    // fmod keeps the sign, so -30 stays -30 and becomes 330 below. A tiny negative angle plus 360
    // can round to 360 itself, which the last line folds to 0 to keep the result under 360.
    a = std::fmod(a, 360.0f);
    if (a < 0) a += 360.0f;
    return a >= 360.0f ? 0.0f : a;
}

}  // namespace

bool Motion_IsFree(CInstance* inst, float x, float y, int obj, bool checkall)
{
    // checkall is not read for a specific target. The object built-ins pass it as true, which
    // matters only if the script gives -3 as the object.
    if (obj != -3) return !Command_PlaceMeeting(inst, x, y, obj);
    return checkall ? Command_PlaceEmpty(inst, x, y, -3) : Command_PlaceFree(inst, x, y);
}

float Motion_PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    // Straight up and down are answered exactly, and two equal points give 0.
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float g = std::atan2(dy, dx) * 180.0f / kPi;
    // y grows downwards, so atan2 is negative for a goal above: (1, -1) gives -45 and so 45, while
    // (1, 1) gives 45 and so 315.
    return g <= 0 ? -g : 360.0f - g;
}

bool Motion_LinearStep(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall)
{
    if (AtGoal(self, xgoal, ygoal)) return true;
    return LinearMove(self, xgoal, ygoal, stepsize, obj, checkall);
}

bool Motion_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, int obj,
                       bool checkall)
{
    // Written as !(stepsize > 0) so that NaN is refused along with zero and negative steps.
    if (!path || !(stepsize > 0) || !Reachable(self, xgoal, ygoal)) return false;
    Remembered back(self);
    motion_path_out::Restart(path);
    motion_path_out::Add(path, self->x, self->y);
    for (;;) {
        if (AtGoal(self, xgoal, ygoal)) break;
        const float x = self->x, y = self->y;
        if (LinearMove(self, xgoal, ygoal, stepsize, obj, checkall)) break;
        // Blocked, or a step too small to change the float coordinates: repeating it would loop
        // forever. The path keeps the points walked so far.
        if (self->x == x && self->y == y) return false;
        motion_path_out::Add(path, self->x, self->y);
    }
    // The step that reaches the goal leaves the loop before its own Add, so the goal is added
    // here, even if that last step was blocked. A walk that starts at the goal gets the same point
    // twice.
    motion_path_out::Add(path, xgoal, ygoal);
    return true;
}

bool Motion_TryDirection(float dir, CInstance* self, float stepsize, int obj, bool checkall)
{
    const float a = Normalised(dir), b = Normalised(self->direction);
    float turn = std::fabs(b - a);
    // Takes the shorter way round: facing 350 and trying 10 differ by 340, which is a turn of 20.
    if (turn > 180) turn = 360 - turn;
    if (turn > g_PotentialSettings.maxrot) return false;
    const float theta = a * kPi / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    const float ahead = stepsize * g_PotentialSettings.ahead;
    // Probes a single spot further on, 12 away for stepsize 4 and ahead 3, then the landing spot
    // below. Nothing between the two is tested.
    if (!Motion_IsFree(self, self->x + c * ahead, self->y - s * ahead, obj, checkall)) return false;
    const float x = self->x + c * stepsize, y = self->y - s * stepsize;
    if (!Motion_IsFree(self, x, y, obj, checkall)) return false;
    self->SetDirection(dir);
    self->SetPosition(x, y);
    return true;
}

bool Motion_PotentialStep(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall)
{
    if (AtGoal(self, xgoal, ygoal)) return true;
    // The last stretch ignores maxrot and the look-ahead. It counts as arrived even when the goal
    // is occupied and the instance stays where it is.
    if (Distance(self->x, self->y, xgoal, ygoal) <= stepsize) {
        if (Motion_IsFree(self, xgoal, ygoal, obj, checkall)) {
            self->SetDirection(Motion_PointDirection(self->x, self->y, xgoal, ygoal));
            self->SetPosition(xgoal, ygoal);
        }
        return true;
    }
    PotentialTurnAndMove(self, xgoal, ygoal, stepsize, obj, checkall);
    return false;
}

bool Motion_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, float factor,
                          int obj, bool checkall)
{
    // No route is shorter than the straight line, so a factor below 1 could not be met; the
    // negated test refuses NaN too.
    if (!path || !(factor >= 1) || !(stepsize > 0) || !Reachable(self, xgoal, ygoal)) return false;
    // A goal 200 away with factor 3 allows a walk of 600.
    const float limit = Distance(self->x, self->y, xgoal, ygoal) * factor;
    Remembered back(self);
    motion_path_out::Restart(path);
    motion_path_out::Add(path, self->x, self->y);
    // Starting from 0 makes a first step that leaves the length at 0 count as a stall already.
    float previous = 0;
    int stalls = 0;
    for (;;) {
        if (AtGoal(self, xgoal, ygoal)) break;
        if (Distance(self->x, self->y, xgoal, ygoal) <= stepsize) {
            // The direction is not set here, since Remembered would undo it on return.
            if (Motion_IsFree(self, xgoal, ygoal, obj, checkall)) self->SetPosition(xgoal, ygoal);
            break;
        }
        PotentialTurnAndMove(self, xgoal, ygoal, stepsize, obj, checkall);
        // Added even after a turn on the spot, so a stuck walk repeats its point and its length
        // stands still.
        motion_path_out::Add(path, self->x, self->y);
        const float length = path->GetLength();
        // The closing stretch to the goal, at most one stepsize, is added after this check and is
        // not held against the limit.
        if (length > limit) return false;
        stalls = length != previous ? 0 : stalls + 1;
        // Some stalls must be allowed, as turning on the spot can open a way out; the 101st in a
        // row ends the walk.
        if (stalls > kMostStalls) return false;
        previous = length;
    }
    motion_path_out::Add(path, xgoal, ygoal);
    return true;
}

// ---- built-ins ------------------------------------------------------------------------------------
namespace {

CInstance* AsInstance(CInstance* obj)
{
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? obj : nullptr;
}

void SetBool(RValue& result, bool v) { RValue_SetReal(&result, v ? 1.0 : 0.0); }

// The path a path built-in writes into; null (reported) when the index names none.
CPath* PathToAssign(int index)
{
    CPath* path = Path_Data(index);
    // Callers still have to test for null, as this returns after reporting.
    if (!path) Code_RuntimeError("Trying to assign to a non-existing path.");
    return path;
}

using StepFn = bool (*)(CInstance*, float, float, float, int, bool);

// (x, y, stepsize, checkall) with target -3, or (x, y, stepsize, obj) with checkall true.
template <StepFn Step, bool ByObject>
void StepBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    const float x = TWGF(args, 0), y = TWGF(args, 1), stepsize = TWGF(args, 2);
    const int obj = ByObject ? TWGI32(args, 3) : -3;
    const bool checkall = ByObject ? true : TWGB(args, 3);
    // For a caller that is not an instance the result is left unwritten.
    if (CInstance* inst = AsInstance(self)) SetBool(result, Step(inst, x, y, stepsize, obj, checkall));
}

}  // namespace

void F_MpLinearStep(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    StepBuiltin<Motion_LinearStep, false>(r, s, o, n, a);
}
void F_MpLinearStepObject(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    StepBuiltin<Motion_LinearStep, true>(r, s, o, n, a);
}
void F_MpPotentialStep(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    StepBuiltin<Motion_PotentialStep, false>(r, s, o, n, a);
}
void F_MpPotentialStepObject(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    StepBuiltin<Motion_PotentialStep, true>(r, s, o, n, a);
}

namespace {

// (path, xgoal, ygoal, stepsize, checkall | obj)
template <bool ByObject>
void LinearPathBuiltin(RValue& result, CInstance* self, RValue* args)
{
    const int pathIndex = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2), stepsize = TWGF(args, 3);
    const int obj = ByObject ? TWGI32(args, 4) : -3;
    const bool checkall = ByObject ? true : TWGB(args, 4);
    // Looked up before the caller is checked, so a bad index is reported even when there is no
    // instance to move.
    CPath* path = PathToAssign(pathIndex);
    CInstance* inst = AsInstance(self);
    if (path && inst) SetBool(result, Motion_LinearPath(inst, path, x, y, stepsize, obj, checkall));
}

// (path, xgoal, ygoal, stepsize, factor, checkall | obj)
template <bool ByObject>
void PotentialPathBuiltin(RValue& result, CInstance* self, RValue* args)
{
    const int pathIndex = TWGI32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2), stepsize = TWGF(args, 3), factor = TWGF(args, 4);
    const int obj = ByObject ? TWGI32(args, 5) : -3;
    const bool checkall = ByObject ? true : TWGB(args, 5);
    CPath* path = PathToAssign(pathIndex);
    CInstance* inst = AsInstance(self);
    if (path && inst) SetBool(result, Motion_PotentialPath(inst, path, x, y, stepsize, factor, obj, checkall));
}

}  // namespace

void F_MpLinearPath(RValue& r, CInstance* s, CInstance*, int, RValue* a) { LinearPathBuiltin<false>(r, s, a); }
void F_MpLinearPathObject(RValue& r, CInstance* s, CInstance*, int, RValue* a) { LinearPathBuiltin<true>(r, s, a); }
void F_MpPotentialPath(RValue& r, CInstance* s, CInstance*, int, RValue* a) { PotentialPathBuiltin<false>(r, s, a); }
void F_MpPotentialPathObject(RValue& r, CInstance* s, CInstance*, int, RValue* a)
{
    PotentialPathBuiltin<true>(r, s, a);
}

void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    PotentialSettings& s = g_PotentialSettings;
    s.maxrot = std::fmax(TWGF(args, 0), 1.0f);
    // A rotstep of 0 would keep PotentialTurnAndMove looping forever. fmax also turns a NaN
    // argument into 1.
    s.rotstep = std::fmax(TWGF(args, 1), 1.0f);
    // At 1 the look-ahead falls on the landing spot itself, never short of it.
    s.ahead = std::fmax(TWGF(args, 2), 1.0f);
    s.onspot = TWGB(args, 3);
}
