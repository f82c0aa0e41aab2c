/*
 * Classifies points and rectangles against simple shapes with stateless float arithmetic. The
 * triangle test for rectangles counts corners through the point test first, and only when none is
 * inside compares the ranges that Project yields on five axes.
 */
#include "core/geometry.h"

#include <algorithm>

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Interval {
    float lo, hi;
};

Interval Project(const float* pts, int count, float ax, float ay)
{
    // Starting from the first point, not from zero, keeps the range tight; count must be at least
    // 1.
    Interval r{pts[0] * ax + pts[1] * ay, pts[0] * ax + pts[1] * ay};
    for (int i = 1; i < count; ++i) {
        const float d = pts[2 * i] * ax + pts[2 * i + 1] * ay;
        r.lo = std::min(r.lo, d);
        r.hi = std::max(r.hi, d);
    }
    return r;
}

}  // namespace

bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float e1x = x2 - x1, e1y = y2 - y1, e2x = x3 - x1, e2y = y3 - y1;
    const float wx = px - x1, wy = py - y1;
    const float d11 = e1x * e1x + e1y * e1y, d12 = e1x * e2x + e1y * e2y, d22 = e2x * e2x + e2y * e2y;
    const float d1w = e1x * wx + e1y * wy, d2w = e2x * wx + e2y * wy;
    const float det = d11 * d22 - d12 * d12;
    // A triangle of zero area holds nothing; its weights would be NaN or infinite.
    if (det == 0.0f) return false;
    const float inv = 1.0f / det;
    // s is the weight of e2, t that of e1. For (0,0), (4,0), (0,4) and the point (1,2), det is
    // 256, s = 128/256 = 0.5 and t = 64/256 = 0.25; the sum 0.75 is below 1, so the point is
    // inside.
    const float s = (d11 * d2w - d1w * d12) * inv;
    const float t = (d22 * d1w - d2w * d12) * inv;
    return s >= 0.0f && t >= 0.0f && s + t < 1.0f;
}

int Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r)
{
    const float r2 = r * r;
    // Offset from the centre to the rectangle's nearest point, zero when the centre is inside. A
    // distance of exactly r is not apart.
    const float nx = Clamp(cx, sx1, sx2) - cx, ny = Clamp(cy, sy1, sy2) - cy;
    if (nx * nx + ny * ny > r2) return 0;
    const float xs[2] = {sx1 - cx, sx2 - cx}, ys[2] = {sy1 - cy, sy2 - cy};
    for (float dx : xs)
        for (float dy : ys)
            if (dx * dx + dy * dy > r2) return 2;
    return 1;
}

int Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                  float dy2)
{
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    if (dx1 <= sx1 && sx2 <= dx2 && dy1 <= sy1 && sy2 <= dy2) return 1;
    if (sx1 <= dx2 && sx2 >= dx1 && sy1 <= dy2 && sy2 >= dy1) return 2;
    return 0;
}

int Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                 float x3, float y3)
{
    const float corners[8] = {sx1, sy1, sx2, sy1, sx2, sy2, sx1, sy2};
    int inside = 0;
    for (int i = 0; i < 4; ++i)
        inside += Geometry_PointInTriangle(corners[2 * i], corners[2 * i + 1], x1, y1, x2, y2, x3, y3);
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    const float tri[6] = {x1, y1, x2, y2, x3, y3};
    // The rectangle's two side directions, then the normals of the triangle's edges. They need no
    // unit length, as both projections scale alike.
    const float axes[10] = {0, 1, 1, 0, -(y2 - y1), x2 - x1, -(y3 - y2), x3 - x2, -(y1 - y3), x1 - x3};
    for (int a = 0; a < 5; ++a) {
        const Interval rect = Project(corners, 4, axes[2 * a], axes[2 * a + 1]);
        const Interval t = Project(tri, 3, axes[2 * a], axes[2 * a + 1]);
        // Touching along an axis counts as apart here.
        if (rect.hi <= t.lo || rect.lo >= t.hi) return 0;
    }
    // Overlap without a corner inside: the triangle may lie within the rectangle, or a tip may
    // cross one side.
    return 2;
}
