// The precondition checks made before every call into the physics library, and the report of
// a failed one. The system's library keeps its own assertions, which end the process: no
// value the library would assert on may ever reach it, so every caller checks first and
// refuses the call when a check fails.
// Owns: the "assertion handler installed" switch (debug mode).
// Invariant: a failed check is reported (debug mode) or silent; the library is not called.
// Main thread only.
#pragma once

#include <box2d/b2_math.h>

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
