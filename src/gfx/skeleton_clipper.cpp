/*
 * Cuts textured triangles down to the part inside a clipping polygon. Starting a clip turns the
 * polygon into counter-clockwise triangles in pieces_, and ClipTriangles then cuts each incoming
 * triangle against each piece, edge by edge, and fans the remainder into the output arrays. Every
 * inside test rests on the sign of Cross, so the winding fixed during triangulation is what makes
 * the later cuts keep the right side. The clip lasts until ClipEnd, reached directly or through
 * ClipEndSlot.
 */
#include "gfx/skeleton_clipper.h"

#include <cmath>

#include "gfx/skeleton_pose.h"

namespace {

// Twice the signed area of triangle a, b, p: positive when p lies left of a to b with y up, zero
// when it is on the line. For (0,0), (4,0), (1,1) it gives 4.
inline float Cross(float ax, float ay, float bx, float by, float px, float py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Whether p lies inside or on the counter-clockwise triangle abc.
bool InTriangle(const float* a, const float* b, const float* c, const float* p)
{
    return Cross(a[0], a[1], b[0], b[1], p[0], p[1]) >= 0 && Cross(b[0], b[1], c[0], c[1], p[0], p[1]) >= 0 &&
           Cross(c[0], c[1], a[0], a[1], p[0], p[1]) >= 0;
}

}  // namespace

float Sk_PolygonArea2(const float* points, int pointCount)
{
    double sum = 0;
    for (int i = 0; i < pointCount; ++i) {
        const int j = (i + 1) % pointCount;
        sum += static_cast<double>(points[2 * i]) * points[2 * j + 1] -
               static_cast<double>(points[2 * j]) * points[2 * i + 1];
    }
    return static_cast<float>(sum);
}

bool Sk_Triangulate(const float* points, int pointCount, std::vector<float>* out, std::vector<int>* ring)
{
    out->clear();
    if (pointCount < 3) return false;
    // Walk the points counter-clockwise whatever their stored winding.
    const bool reverse = Sk_PolygonArea2(points, pointCount) < 0;
    ring->clear();
    for (int i = 0; i < pointCount; ++i) ring->push_back(reverse ? pointCount - 1 - i : i);
    // The pointers lead into points, not into ring, so erasing a ring entry does not invalidate
    // them.
    auto pt = [&](int k) { return points + 2 * (*ring)[static_cast<size_t>(k)]; };
    // Each round removes exactly one corner or returns, so the loop ends after at most pointCount
    // - 3 rounds.
    while (ring->size() > 3) {
        const int n = static_cast<int>(ring->size());
        int ear = -1, flat = -1;
        for (int i = 0; i < n && ear < 0; ++i) {
            const float* a = pt((i + n - 1) % n);
            const float* b = pt(i);
            const float* c = pt((i + 1) % n);
            const float turn = Cross(a[0], a[1], b[0], b[1], c[0], c[1]);
            if (turn == 0) {
                // A corner in line with its neighbours has no area; it is remembered and dropped
                // without a triangle only if the round finds no ear.
                if (flat < 0) flat = i;
                continue;
            }
            if (turn < 0) continue;  // a reflex corner
            bool empty = true;
            for (int k = 0; k < n && empty; ++k) {
                if (k == i || k == (i + n - 1) % n || k == (i + 1) % n) continue;
                const float* p = pt(k);
                // InTriangle counts the border as inside, so a repeated point equal to a corner
                // would otherwise block a valid ear.
                if ((p[0] == a[0] && p[1] == a[1]) || (p[0] == b[0] && p[1] == b[1]) || (p[0] == c[0] && p[1] == c[1]))
                    continue;
                if (InTriangle(a, b, c, p)) empty = false;
            }
            if (empty) ear = i;
        }
        // Triangles already cut stay in out on failure, which is why ClipStartPolygon clears
        // pieces_ itself.
        if (ear < 0 && flat < 0) return false;
        if (ear >= 0) {
            const float* a = pt((ear + n - 1) % n);
            const float* b = pt(ear);
            const float* c = pt((ear + 1) % n);
            out->insert(out->end(), {a[0], a[1], b[0], b[1], c[0], c[1]});
        }
        ring->erase(ring->begin() + (ear >= 0 ? ear : flat));
    }
    const float* a = pt(0);
    const float* b = pt(1);
    const float* c = pt(2);
    // Three collinear leftovers add nothing yet still count as success, so a polygon with no area
    // can return true with out empty.
    if (Cross(a[0], a[1], b[0], b[1], c[0], c[1]) > 0) out->insert(out->end(), {a[0], a[1], b[0], b[1], c[0], c[1]});
    return true;
}

void SkClipper::ClipStart(const SkSkeleton& skeleton, const SkSlot& slot, const SkAttachment& clip)
{
    if (clipping_) return;
    SkAttachment_WorldVertices(skeleton, slot, clip, &polygon_);
    ClipStartPolygon(polygon_.data(), static_cast<int>(polygon_.size() / 2), clip.endSlot);
}

void SkClipper::ClipStartPolygon(const float* points, int pointCount, int endSlot)
{
    if (clipping_) return;
    for (int i = 0; i < 2 * pointCount; ++i)
        if (!std::isfinite(points[i])) pointCount = 0;
    // A polygon that cannot be triangulated clips everything away, as an empty one does.
    if (!Sk_Triangulate(points, pointCount, &pieces_, &ring_)) pieces_.clear();
    // Set even when pieces_ is empty, so ClipTriangles then outputs nothing until the clip ends.
    clipping_ = true;
    endSlot_ = endSlot;
}

void SkClipper::ClipEndSlot(int slotIndex)
{
    if (clipping_ && endSlot_ == slotIndex) ClipEnd();
}

void SkClipper::ClipEnd()
{
    clipping_ = false;
    endSlot_ = -1;
    pieces_.clear();
}

void SkClipper::ClipTriangles(const float* points, const float* uvs, const uint16_t* indices, int indexCount)
{
    outPoints.clear();
    outUvs.clear();
    for (int t = 0; t + 2 < indexCount; t += 3) {
        const float* p0 = points + 2 * indices[t];
        const float* p1 = points + 2 * indices[t + 1];
        const float* p2 = points + 2 * indices[t + 2];
        const float* u0 = uvs + 2 * indices[t];
        const float* u1 = uvs + 2 * indices[t + 1];
        const float* u2 = uvs + 2 * indices[t + 2];
        const float det = Cross(p0[0], p0[1], p1[0], p1[1], p2[0], p2[1]);
        // det divides the weights below, so zero, infinite and not-a-number areas are skipped. A
        // negative det is fine: the signs cancel.
        if (!(det != 0) || !std::isfinite(det)) continue;
        for (size_t piece = 0; piece + 6 <= pieces_.size(); piece += 6) {
            const float* clip = pieces_.data() + piece;
            work_.assign({p0[0], p0[1], p1[0], p1[1], p2[0], p2[1]});
            for (int e = 0; e < 3 && work_.size() >= 6; ++e) {
                const float ax = clip[2 * e], ay = clip[2 * e + 1];
                const float bx = clip[(2 * e + 2) % 6], by = clip[(2 * e + 3) % 6];
                next_.clear();
                const size_t n = work_.size() / 2;
                for (size_t i = 0; i < n; ++i) {
                    const float cx = work_[2 * i], cy = work_[2 * i + 1];
                    const float dx = work_[(2 * i + 2) % (2 * n)], dy = work_[(2 * i + 3) % (2 * n)];
                    const float sc = Cross(ax, ay, bx, by, cx, cy), sd = Cross(ax, ay, bx, by, dx, dy);
                    // Points on the edge itself count as inside.
                    if (sc >= 0) next_.insert(next_.end(), {cx, cy});
                    if ((sc >= 0) != (sd >= 0)) {
                        // The signs differ here, so the divisor is not zero and s falls in 0..1:
                        // sc = 3 and sd = -1 give 0.75 of the way from c to d.
                        const float s = sc / (sc - sd);
                        next_.insert(next_.end(), {cx + (dx - cx) * s, cy + (dy - cy) * s});
                    }
                }
                work_.swap(next_);
            }
            const size_t n = work_.size() / 2;
            if (n < 3) continue;
            // A fan over the clipped polygon; texture coordinates by barycentric weights.
            for (size_t i = 1; i + 1 < n; ++i) {
                for (size_t k : {size_t{0}, i, i + 1}) {
                    const float x = work_[2 * k], y = work_[2 * k + 1];
                    // Each weight is the area opposite its corner over the whole. With (0,0),
                    // (4,0), (0,4), det is 16 and point (1,1) gets w1 = w2 = 4 / 16 = 0.25 and w0
                    // = 0.5.
                    const float w1 = Cross(p2[0], p2[1], p0[0], p0[1], x, y) / det;
                    const float w2 = Cross(p0[0], p0[1], p1[0], p1[1], x, y) / det;
                    const float w0 = 1 - w1 - w2;
                    outPoints.insert(outPoints.end(), {x, y});
                    outUvs.insert(outUvs.end(), {u0[0] * w0 + u1[0] * w1 + u2[0] * w2, u0[1] * w0 + u1[1] * w1 + u2[1] * w2});
                }
            }
        }
    }
}
