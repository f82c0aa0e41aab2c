// The contact, outside, bounce, towards-point and snap moves of an instance: the engine
// side of the move_* built-ins. A place is free against solid instances (place_free) or
// against all (place_empty with every instance).
// Invariant: a move changes the instance only through its setters (position, speeds,
// direction), so the box and the collision index follow; every float the script passes that
// becomes a step count saturates, and NaN makes no step. A contact or outside move ends where
// its walk of unit steps ends; past its first 64 steps it tests only the steps where an
// instance could answer otherwise than the boxes and the masks' solid and empty rectangles
// say (move_shapes), so its time is bounded by what lies along the walk, not by the step
// count. Still tested step by step: stretches where no rectangle vouches (a skeleton without
// a mask, nine slices, a rotated-rectangle sprite inside another, a mask of more than 2^18
// pixels, an overlap narrower than the float spacing there asks).
// Main thread only, inside script execution.
#pragma once

class TWObjectBase;

// Each reports "current self is not an instance" when self is something else.
void Command_MoveContact(TWObjectBase* self, float direction, float maxDistance, bool againstAll);
void Command_MoveOutside(TWObjectBase* self, float direction, float maxDistance, bool againstAll);
void Command_MoveBounce(TWObjectBase* self, bool advanced, bool againstAll);
void Command_MoveTowardsPoint(TWObjectBase* self, float x, float y, float speed);
void Command_MoveSnap(TWObjectBase* self, float hsnap, float vsnap);

// Unit steps of a contact or outside move: 1000 for 0 or less, else the nearest integer
// (halves to even), saturated; NaN gives 0.
int Move_StepCount(float maxDistance);
