/*
 * Repeats the library's single-precision sums for hulls, areas, masses and a frame's motion, so
 * that a bad value shows up here and the caller can hold back. The tests build on one another:
 * finite coordinates, then a shape's area and mass, then the body's total. They keep no state and
 * report nothing themselves; one switch decides whether Physics_AssertHandler turns a failed check
 * into a runtime error or stays quiet.
 */
#include "physics/physics_checks.h"

#include <cmath>
#include <cstdio>

#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_settings.h>

#include "script/runtime_error.h"

namespace {
bool g_assertReporting = false;
}  // namespace

void Physics_InstallAssertHandler() { g_assertReporting = true; }
void Physics_RemoveAssertHandler() { g_assertReporting = false; }
bool Physics_AssertHandlerInstalled() { return g_assertReporting; }

void Physics_AssertHandler(bool ok, const wchar_t* expression) {
    if (ok || !g_assertReporting) return;
    // The context text is always empty here.
    char text[1024];
    std::snprintf(text, sizeof text, "%ls %s", expression ? expression : L"", "");
    // The text goes in as an argument and not as the format, so a percent sign in the checked
    // expression prints as it stands.
    Code_RuntimeError("%s", text);
}

bool Physics_Finite(float v) { return std::isfinite(v); }
bool Physics_Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

bool Physics_PolygonHullValid(const b2Vec2* points, int count) {
    if (!points || count < 3 || count > b2_maxPolygonVertices) return false;
    // Welding as the library does.
    b2Vec2 ps[b2_maxPolygonVertices];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const b2Vec2 v = points[i];
        if (!Physics_Finite(v)) return false;
        bool unique = true;
        for (int j = 0; j < n; ++j) {
            if (b2DistanceSquared(v, ps[j]) < ((0.5f * b2_linearSlop) * (0.5f * b2_linearSlop))) {
                unique = false;
                break;
            }
        }
        if (unique) ps[n++] = v;
    }
    if (n < 3) return false;
    // Gift wrapping as the library does.
    int i0 = 0;
    float x0 = ps[0].x;
    for (int i = 1; i < n; ++i) {
        const float x = ps[i].x;
        // The rightmost point, the lower one on a tie, is certain to be a corner of the hull, so
        // the walk can start and end there.
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = x;
        }
    }
    int hull[b2_maxPolygonVertices];
    int m = 0;
    int ih = i0;
    for (;;) {
        // Stops a walk that rounding keeps from returning to i0 before it writes past the end of
        // hull.
        if (m >= b2_maxPolygonVertices) return false;
        hull[m] = ih;
        int ie = 0;
        for (int j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            // A negative cross product puts j to the right of the line to the candidate, so j
            // takes over and the walk runs counter-clockwise. When the two are in line the farther
            // one wins: (0,0), (1,0), (2,0) keeps only its ends, m = 2, and is refused below.
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return false;
    b2Vec2 vs[b2_maxPolygonVertices];
    for (int i = 0; i < m; ++i) vs[i] = ps[hull[i]];
    // The area of the library's centroid computation, with its reference point.
    float area = 0.0f;
    const b2Vec2 s = vs[0];
    for (int i = 0; i < m; ++i) {
        const b2Vec2 e1 = vs[i] - s;
        const b2Vec2 e2 = (i + 1 < m ? vs[i + 1] : vs[0]) - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    // A margin over the library's test: its own sum may differ in the last bits.
    return std::isfinite(area) && area > 4.0f * b2_epsilon;
}

bool Physics_ChainValid(const b2Vec2* points, int count, bool loop) {
    if (!points || count < (loop ? 3 : 2)) return false;
    for (int i = 0; i < count; ++i)
        if (!Physics_Finite(points[i])) return false;
    const float slop2 = 1.1f * b2_linearSlop * b2_linearSlop;
    for (int i = 1; i < count; ++i) {
        const float d = b2DistanceSquared(points[i - 1], points[i]);
        // The negated comparison also refuses NaN. Finite points can still overflow: a distance of
        // 1e20 squares to infinity in float.
        if (!(d > slop2) || !std::isfinite(d)) return false;
    }
    if (loop) {
        const float d = b2DistanceSquared(points[count - 1], points[0]);
        if (!(d > slop2) || !std::isfinite(d)) return false;
    }
    return true;
}

bool Physics_ShapeMassData(const b2Shape* shape, float density, b2MassData* out) {
    if (!shape || !out || !Physics_Finite(density)) return false;
    if (shape->GetType() == b2Shape::e_polygon) {
        const auto* p = static_cast<const b2PolygonShape*>(shape);
        if (p->m_count < 3 || p->m_count > b2_maxPolygonVertices) return false;
        float area = 0.0f;
        const b2Vec2 s = p->m_vertices[0];
        for (int i = 0; i < p->m_count; ++i) {
            const b2Vec2 e1 = p->m_vertices[i] - s;
            const b2Vec2 e2 = (i + 1 < p->m_count ? p->m_vertices[i + 1] : p->m_vertices[0]) - s;
            area += 0.5f * b2Cross(e1, e2);
        }
        // A margin over the library's test, for a compiler that rounds the sum differently.
        if (!(std::isfinite(area) && area > 4.0f * b2_epsilon)) return false;
    }
    // From here on out is written even when the answer is false, so its contents count only after
    // true.
    shape->ComputeMass(out, density);
    return Physics_Finite(out->mass) && Physics_Finite(out->center) && Physics_Finite(out->I);
}

bool Physics_BodyMassValid(const PhysicsMassPart* parts, int count, bool fixedRotation, float gravity) {
    float mass = 0.0f, inertia = 0.0f;
    b2Vec2 centre(0.0f, 0.0f);
    for (int i = 0; i < count; ++i) {
        if (parts[i].density == 0.0f) continue;
        b2MassData md;
        if (!Physics_ShapeMassData(parts[i].shape, parts[i].density, &md)) return false;
        mass += md.mass;
        centre += md.mass * md.center;
        inertia += md.I;
    }
    if (mass > 0.0f) centre *= 1.0f / mass;
    if (!Physics_Finite(mass) || !Physics_Finite(centre) || !Physics_Finite(inertia)) return false;
    if (!std::isfinite(4.0f * mass * std::fabs(gravity))) return false;
    // With no inertia or a fixed rotation there is no shift to subtract, so the cancellation test
    // below does not apply.
    if (!(inertia > 0.0f) || fixedRotation) return true;
    // A 1 by 1 box of mass 1 has an inertia of about 0.17 about its own centre. Placed 1000 from
    // the body origin, its shift is 1e6 and the limit about 1.9, so it is refused; at 10 the limit
    // is about 0.0002 and it passes.
    const float shift = mass * b2Dot(centre, centre);
    const float centred = inertia - shift;
    // The shift and the summed inertia each carry a few roundings of their size; what is left
    // after the subtraction must stand clear of them.
    return std::isfinite(shift) && centred > 16.0f * b2_epsilon * inertia;
}

bool Physics_MotionFinite(const PhysicsMotion& m) {
    if (!Physics_Finite(m.force) || !std::isfinite(m.torque) || !Physics_Finite(m.weight)) return false;
    const b2Vec2 a = m.invMass * (m.weight + m.force);
    const float alpha = m.invI * m.torque;
    // Here a and alpha are the change over one second, doubled for the margin. A velocity or spin
    // that is not finite needs no test of its own, since it carries through the sum.
    return Physics_Finite(a) && std::isfinite(alpha) && Physics_Finite(m.velocity + 2.0f * a) &&
           std::isfinite(m.spin + 2.0f * alpha);
}
