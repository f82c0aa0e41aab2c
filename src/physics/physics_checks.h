// The precondition checks made before every call into the physics library, and the report of
// a failed one. The system's library keeps its own assertions, which end the process: no
// value the library would assert on may ever reach it, so every caller checks first and
// refuses the call when a check fails.
// Owns: the "assertion handler installed" switch (debug mode).
// Invariant: a failed check is reported (debug mode) or silent; the library is not called.
// Main thread only.
#pragma once

#include <box2d/b2_math.h>
#include <box2d/b2_shape.h>

// Debug mode: failed checks raise the runtime error "%ls %s" with the expression text.
void Physics_InstallAssertHandler();
void Physics_RemoveAssertHandler();  // tests
bool Physics_AssertHandlerInstalled();
// Reports a failed check when the handler is installed; ok answers itself.
void Physics_AssertHandler(bool ok, const wchar_t* expression);

// Evaluates a check and reports it when it fails; the result is the check.
#define PHYSICS_CHECK(cond) Physics_Check((cond), L## #cond)
inline bool Physics_Check(bool ok, const wchar_t* expression) {
    if (!ok) Physics_AssertHandler(false, expression);
    return ok;
}

bool Physics_Finite(float v);
bool Physics_Finite(const b2Vec2& v);
// Polygon points (3 to 8) whose hull, after the library's welding, has three or more points
// and an area above the library's epsilon: exactly what the library's polygon setter asserts.
bool Physics_PolygonHullValid(const b2Vec2* points, int count);
// Chain points: at least 3 for a loop, 2 for an open chain, neighbours (and, for a loop, the
// last and the first) further apart than the library's linear slop.
bool Physics_ChainValid(const b2Vec2* points, int count, bool loop);

// The mass data the library computes for a shape at a density, computed by the library once
// this has made sure it can: false when its polygon computation would assert (the area summed
// in the stored vertex order from the first vertex, as the library sums it, not above its
// epsilon) or the data is not finite.
bool Physics_ShapeMassData(const b2Shape* shape, float density, b2MassData* out);
// One fixture's share in a body's mass: its shape and density (a density of 0 is left out, as
// the library leaves it out).
struct PhysicsMassPart {
    const b2Shape* shape;
    float density;
};
// Whether the library's recomputation of a dynamic body's mass from these fixtures, in its
// fixture-list order, gives finite data and, unless the rotation is fixed, an inertia about the
// centre of mass above 0 by more than the rounding of the parallel-axis shift (which cancels in
// float for a shape far from the body origin, and which the library asserts on).
// The weight of that mass under the world's gravity (its largest component) must be finite too.
bool Physics_BodyMassValid(const PhysicsMassPart* parts, int count, bool fixedRotation, float gravity);

// A dynamic body's motion as the library integrates it over a frame (at most a second of
// sub-steps): its velocities, the force and torque it has gathered (the library adds them up
// until the frame's forces are cleared), its weight and inverse mass and inertia.
struct PhysicsMotion {
    b2Vec2 velocity;
    float spin;
    float invMass;
    float invI;
    b2Vec2 weight;
    b2Vec2 force;
    float torque;
};
// Whether that integration stays finite, with a margin: an infinite velocity becomes NaN in the
// library's clamp of a step's travel, and NaN positions break its collision queries.
bool Physics_MotionFinite(const PhysicsMotion& m);
