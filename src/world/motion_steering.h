// Local steering toward a goal point without a grid: linear (straight at the goal, stopping
// at the first obstacle) and potential-field (turning further and further to either side
// when blocked, with a limited turn per step and a look-ahead), each as one step of the
// calling instance or as a whole walk recorded into a path.
// Owns: the four potential-field settings (kept for the whole run).
// Invariant: the path walks leave the instance with the position and direction it had, and
// refuse (false, the path untouched) a start or goal that is not a finite number.
// Obstacles are whatever the collision queries answer for the target: an object index, an
// instance id, or -3 with checkall choosing any instance (true) or solid ones (false).
// Main thread only.
#pragma once

class CInstance;
class CPath;
struct RValue;

struct PotentialSettings {
    float maxrot = 30;   // greatest turn per step, degrees
    float rotstep = 10;  // between tried directions, degrees
    float ahead = 3;     // steps looked ahead
    bool onspot = true;  // turn by maxrot when no direction moves
};
extern PotentialSettings g_PotentialSettings;

bool Motion_IsFree(CInstance* inst, float x, float y, int obj, bool checkall);
// Degrees, 0 to the right, 90 up (y grows downwards).
float Motion_PointDirection(float x1, float y1, float x2, float y2);
bool Motion_LinearStep(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall);
bool Motion_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, int obj,
                       bool checkall);
bool Motion_TryDirection(float dir, CInstance* self, float stepsize, int obj, bool checkall);
bool Motion_PotentialStep(CInstance* self, float xgoal, float ygoal, float stepsize, int obj, bool checkall);
bool Motion_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, float factor,
                          int obj, bool checkall);

// The nine "mp_linear_*" and "mp_potential_*" built-ins.
void F_MpLinearStep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialSettings(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialStep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
