#include "gfx/skeleton_collision.h"

#include <algorithm>
#include <cmath>

#include "assets/asset_draw.h"
#include "assets/sprite_fold.h"
#include "core/number_cast.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "world/collision_index.h"

double g_SkeletonScanPoints = 4096;

namespace {

constexpr float kPi = 3.14159265358979323846f;

bool Posed(CSkeletonInstance* in, const SkPoseArgs& p, CInstance* owner)
{
    if (!in || !in->skeleton) return false;
    if (owner) return Skeleton_PoseOwned(in, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, p.fps, owner);
    Skeleton_Pose(in, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, p.fps);
    return true;
}

// The integer range [lo, hi] of max(a0, b0)..min(a1, b1), limits truncated; false when the
// limits are not finite or do not fit in int (no candidates then).
bool IntRange(float a0, float a1, float b0, float b1, int* lo, int* hi)
{
    const float from = std::max(a0, b0), to = std::min(a1, b1);
    constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
    if (!std::isfinite(from) || !std::isfinite(to) || std::fabs(from) > kLimit || std::fabs(to) > kLimit) return false;
    *lo = static_cast<int>(from);
    *hi = static_cast<int>(to);
    return *lo <= *hi;
}

bool EdgesHit(const SkBounds& edges, const SkBounds& against)
{
    for (const SkBounds::Polygon& poly : edges.polygons) {
        const size_t n = poly.points.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            if (against.IntersectsSegment(poly.points[2 * i], poly.points[2 * i + 1], poly.points[2 * j],
                                          poly.points[2 * j + 1]))
                return true;
        }
    }
    return false;
}


// ---- tests over many points -------------------------------------------------------------------
//
// The ellipse and sprite tests ask whether some integer room point (i, j), taken as the
// floats float(i) and float(j), passes both the shape's test and the polygons'. Past
// g_SkeletonScanPoints points they search cells of the box instead of scanning it: a cell
// that the polygons or the shape surely refuse at every point is dropped whole, one whose
// every point surely passes both answers at once, and any other is halved until it is small
// enough to scan. "Surely" allows for each per-point test's float error, so the answer is
// the scan's, and a huge skeleton costs the length of the edges the search must follow, not
// its area.

constexpr double kEps = 1.1920928955078125e-07;  // FLT_EPSILON
constexpr int64_t kLeafPoints = 64;

enum class Sure { None, All, Unknown };

// Integer room points x0..x1 by y0..y1 and the floats they are tested at.
struct PointCell {
    int64_t x0, y0, x1, y1;
    double l() const { return static_cast<float>(x0); }
    double r() const { return static_cast<float>(x1); }
    double t() const { return static_cast<float>(y0); }
    double b() const { return static_cast<float>(y1); }
    double Points() const { return (static_cast<double>(x1 - x0) + 1) * (static_cast<double>(y1 - y0) + 1); }
};

// Whether segment (ax, ay)-(bx, by) meets the rectangle l..r by t..b (closed).
bool SegmentMeetsBox(double ax, double ay, double bx, double by, double l, double t, double r, double b)
{
    double lo = 0, hi = 1;
    const double d[2] = {bx - ax, by - ay};
    const double p[2] = {ax, ay}, mins[2] = {l, t}, maxs[2] = {r, b};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (p[k] < mins[k] || p[k] > maxs[k]) return false;
            continue;
        }
        double t0 = (mins[k] - p[k]) / d[k], t1 = (maxs[k] - p[k]) / d[k];
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        if (lo > hi) return false;
    }
    return true;
}

// Whether a polygon edge with a coordinate that is not finite can make the even-odd answer
// differ between the cell's points. Worked from the float crossing x_i + (y - y_i) /
// (y_j - y_i) * (x_j - x_i): a not-a-number anywhere, or an infinite y_i or x_i, gives no
// crossing at any row; an infinite y_j with finite x's gives the crossing x_i over the rows
// of its span; an infinite x_j gives a crossing at that infinity over the rows past y_i. The
// polygon is not closed then, so rows where the span begins or ends count as well.
bool OpenEdgeVaries(double xi, double yi, double xj, double yj, const PointCell& c, double m)
{
    if (std::isnan(xi) || std::isnan(yi) || std::isnan(xj) || std::isnan(yj) || std::isinf(yi) || std::isinf(xi))
        return false;
    const double t = c.t(), b = c.b();
    const bool endInRows = (yi >= t && yi <= b) || (yj >= t && yj <= b);
    if (std::isinf(yj)) {
        if (std::isinf(xj)) return false;
        return endInRows || (xi >= c.l() - m && xi <= c.r() + m);
    }
    if (std::isinf(xj)) return endInRows;
    return endInRows || !(std::max(xi, xj) < c.l() - m || std::min(xi, xj) > c.r() + m);
}

// Whether the polygons surely take none or all of the cell's points.
Sure PolygonsOver(const SkBounds& bounds, const PointCell& c)
{
    bool unknown = false;
    const double cellMag = std::max({std::fabs(c.l()), std::fabs(c.r()), std::fabs(c.t()), std::fabs(c.b())});
    for (size_t k = 0; k < bounds.polygons.size(); ++k) {
        const std::vector<float>& v = bounds.polygons[k].points;
        const size_t n = v.size() / 2;
        if (v.size() < 6) continue;
        bool finite = true;
        for (float f : v) finite = finite && std::isfinite(f);
        bool varies = false;
        for (size_t i = 0, j = n - 1; i < n && !varies; j = i++) {
            const double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
            const double m = 16 * kEps * (std::fabs(xi) + std::fabs(xj) + cellMag) + 1e-30;
            if (!finite) {
                varies = OpenEdgeVaries(xi, yi, xj, yj, c, m) || OpenEdgeVaries(xj, yj, xi, yi, c, m);
                continue;
            }
            // A closed polygon's answer changes only across an edge, so an edge that keeps
            // further than its crossing's float error from the cell cannot split it.
            varies = SegmentMeetsBox(xi, yi, xj, yj, c.l() - m, c.t() - m, c.r() + m, c.b() + m);
        }
        if (varies) {
            unknown = true;
            continue;
        }
        if (bounds.PolygonContainsPoint(k, static_cast<float>(c.x0), static_cast<float>(c.y0))) return Sure::All;
    }
    return unknown ? Sure::Unknown : Sure::None;
}

// Whether any point of the cell passes both tests: shape(cell) says how the shape takes the
// cell, point(i, j) is the scan's own test of one point.
template <class ShapeFn, class PointFn>
bool SearchCells(const SkBounds& bounds, const PointCell& c, const ShapeFn& shape, const PointFn& point)
{
    if (c.Points() <= kLeafPoints) {
        for (int64_t j = c.y0; j <= c.y1; ++j)
            for (int64_t i = c.x0; i <= c.x1; ++i)
                if (point(static_cast<int>(i), static_cast<int>(j))) return true;
        return false;
    }
    const Sure polygons = PolygonsOver(bounds, c);
    if (polygons == Sure::None) return false;
    const Sure inShape = shape(c);
    if (inShape == Sure::None) return false;
    if (polygons == Sure::All && inShape == Sure::All) return true;
    // The halves are searched low first, so a cell whose low side runs along an edge where
    // every point's float rounds outside would be followed down that whole edge before its
    // inside is tried: its middle point, tested as the scan tests it, answers such a cell at
    // once (and costs one point a cell where nothing passes).
    if (point(static_cast<int>(c.x0 + (c.x1 - c.x0) / 2), static_cast<int>(c.y0 + (c.y1 - c.y0) / 2))) return true;
    PointCell a = c, b = c;
    if (c.x1 - c.x0 >= c.y1 - c.y0) {
        a.x1 = c.x0 + (c.x1 - c.x0) / 2;
        b.x0 = a.x1 + 1;
    } else {
        a.y1 = c.y0 + (c.y1 - c.y0) / 2;
        b.y0 = a.y1 + 1;
    }
    return SearchCells(bounds, a, shape, point) || SearchCells(bounds, b, shape, point);
}

// Runs the scan itself over few points, else the search.
template <class ShapeFn, class PointFn>
bool AnyPoint(const SkBounds& bounds, int x0, int x1, int y0, int y1, const ShapeFn& shape, const PointFn& point)
{
    const double points = (static_cast<double>(x1) - x0 + 1) * (static_cast<double>(y1) - y0 + 1);
    if (points <= g_SkeletonScanPoints) {
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i)
                if (point(i, j)) return true;
        return false;
    }
    return SearchCells(bounds, PointCell{x0, y0, x1, y1}, shape, point);
}

// A collapsed axis's reach lo..hi narrowed to its origin, the one coordinate it can pass; false
// when the reach misses it, so that no point passes.
bool Narrowed(bool collapsed, double origin, double* lo, double* hi)
{
    if (!collapsed) return true;
    if (!(*lo <= origin && origin <= *hi)) return false;
    *lo = *hi = origin;
    return true;
}

// The square of a range's values: their least and their most.
void Squares(double a, double b, double* least, double* most)
{
    const double lo = std::min(a, b), hi = std::max(a, b);
    *most = std::max(lo * lo, hi * hi);
    *least = lo <= 0 && hi >= 0 ? 0 : std::min(lo * lo, hi * hi);
}
}  // namespace

bool Skeleton_GetBoundingBox(CSkeletonInstance* in, const SkPoseArgs& pose, CInstance* owner, int rect[4])
{
    if (!Posed(in, pose, owner) || in->bounds.polygons.empty()) return false;
    const float v[4] = {in->bounds.minX, in->bounds.minY, in->bounds.maxX, in->bounds.maxY};
    for (int i = 0; i < 4; ++i) {
        const float t = v[i] + 0.5f;
        if (!std::isfinite(t) || std::fabs(t) > 2147483520.0f) return false;
        rect[i] = static_cast<int>(t);
    }
    return true;
}

bool Skeleton_CollidePoint(CSkeletonInstance* in, const SkPoseArgs& pose, float px, float py)
{
    return Posed(in, pose, nullptr) && in->bounds.ContainsPoint(px, py);
}

bool Skeleton_CollideLine(CSkeletonInstance* in, const SkPoseArgs& pose, float x1, float y1, float x2, float y2)
{
    return Posed(in, pose, nullptr) && in->bounds.IntersectsSegment(x1, y1, x2, y2);
}

bool Skeleton_CollideRectangle(CSkeletonInstance* in, const SkPoseArgs& pose, float x1, float y1, float x2, float y2)
{
    if (!Posed(in, pose, nullptr)) return false;
    const SkBounds& b = in->bounds;
    return b.IntersectsSegment(x1, y1, x2, y2) || b.IntersectsSegment(x1, y1, x2, y1) ||
           b.IntersectsSegment(x2, y1, x2, y2) || b.IntersectsSegment(x2, y2, x1, y2) ||
           b.IntersectsSegment(x1, y2, x1, y1);
}

bool Skeleton_CollideEllipse(CSkeletonInstance* in, const SkPoseArgs& pose, float l, float t, float r, float b)
{
    if (!Posed(in, pose, nullptr) || in->bounds.polygons.empty()) return false;
    const SkBounds& bounds = in->bounds;
    int x0, x1, y0, y1;
    if (!IntRange(bounds.minX, bounds.maxX, l, r, &x0, &x1) || !IntRange(bounds.minY, bounds.maxY, t, b, &y0, &y1))
        return false;
    const float cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    // Without a finite centre and a finite, non-zero radius every point's u or v is infinite
    // or not a number, and no point is inside.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry) || rx == 0 || ry == 0)
        return false;
    auto point = [&](int i, int j) {
        const float u = (static_cast<float>(i) - cx) / rx, v = (static_cast<float>(j) - cy) / ry;
        return u * u + v * v <= 1.0f && bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j));
    };
    auto shape = [&](const PointCell& c) {
        double u0, u1, v0, v1;
        Squares((c.l() - cx) / rx, (c.r() - cx) / rx, &u0, &u1);
        Squares((c.t() - cy) / ry, (c.b() - cy) / ry, &v0, &v1);
        // Each point's u * u + v * v is within a few float steps of its exact value.
        if (u0 + v0 >= 1 + 32 * kEps) return Sure::None;
        if (u1 + v1 <= 1 - 32 * kEps) return Sure::All;
        return Sure::Unknown;
    };
    return AnyPoint(bounds, x0, x1, y0, y1, shape, point);
}

bool Skeleton_CollideSprite(CSkeletonInstance* in, const SkPoseArgs& pose, CSprite* sprite, const float box[4],
                            int frame, float x, float y, float xscale, float yscale, float angle)
{
    if (!Posed(in, pose, nullptr) || !sprite || sprite->frameCount <= 0 || in->bounds.polygons.empty()) return false;
    if (xscale == 0 || yscale == 0) return false;
    sprite->UnpackMasks(frame);
    const uint8_t* mask = sprite->masksReady ? sprite->Mask(frame) : nullptr;
    const SkBounds& bounds = in->bounds;
    int x0, x1, y0, y1;
    if (!IntRange(bounds.minX, bounds.maxX, box[0], box[2], &x0, &x1) ||
        !IntRange(bounds.minY, bounds.maxY, box[1], box[3], &y0, &y1))
        return false;
    const float a = -angle * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
    // A position or turn that is not finite, or a scale that is not a number, makes every
    // point's frame coordinate infinite or not a number on one axis at least (cos and sin of
    // a float are never both zero), so no point is in the frame.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(c) || !std::isfinite(s) || std::isnan(xscale) ||
        std::isnan(yscale))
        return false;
    const float xo = static_cast<float>(sprite->xOrigin), yo = static_cast<float>(sprite->yOrigin);
    const int w = sprite->width, h = sprite->height;
    // A scale tiny against the turned sums collapses its axis: a point passes there only where
    // its sum is exactly nought, at the origin's row (column). The corners' reach cannot tell
    // those few points from the strip about them, so a cell reaching the origin reads that row
    // alone, and the strip is settled by it rather than followed point by point.
    const TurnedFold fold = SpriteMask_TurnedFold(x0, static_cast<int64_t>(x1) - x0 + 1, y0,
                                                  static_cast<int64_t>(y1) - y0 + 1, x, y, c, s, xscale, yscale, xo,
                                                  yo, -1, -1, static_cast<float>(w), static_cast<float>(h));
    auto point = [&](int i, int j) {
        const float dx = static_cast<float>(i) - x, dy = static_cast<float>(j) - y;
        const float fu = (dy * s + dx * c) / xscale + xo;
        const float fv = (dy * c - dx * s) / yscale + yo;
        if (!(fu > -1 && fv > -1 && fu < static_cast<float>(w) && fv < static_cast<float>(h))) return false;
        const int u = static_cast<int>(fu), v = static_cast<int>(fv);
        if (u < 0 || v < 0 || u >= w || v >= h) return false;
        if (mask && mask[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)] != 1) return false;
        return bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j));
    };
    auto shape = [&](const PointCell& cell) {
        // The frame coordinates of the cell's corners bound its points' (the mapping is
        // affine), widened by the float error of each point's own mapping.
        const double dxs[2] = {cell.l() - x, cell.r() - x}, dys[2] = {cell.t() - y, cell.b() - y};
        double u0 = HUGE_VAL, u1 = -HUGE_VAL, v0 = HUGE_VAL, v1 = -HUGE_VAL;
        for (double dx : dxs)
            for (double dy : dys) {
                const double u = (dy * s + dx * c) / xscale + xo, v = (dy * c - dx * s) / yscale + yo;
                u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
            }
        const double reach = std::max(std::fabs(dxs[0]), std::fabs(dxs[1])) + std::max(std::fabs(dys[0]), std::fabs(dys[1]));
        const double mu = 16 * kEps * (reach / std::fabs(xscale) + std::fabs(xo) + std::max(std::fabs(u0), std::fabs(u1))) + 1e-30;
        const double mv = 16 * kEps * (reach / std::fabs(yscale) + std::fabs(yo) + std::max(std::fabs(v0), std::fabs(v1))) + 1e-30;
        u0 -= mu, u1 += mu, v0 -= mv, v1 += mv;
        if (!Narrowed(fold.u, xo, &u0, &u1) || !Narrowed(fold.v, yo, &v0, &v1)) return Sure::None;
        if (!(u1 > -1 && v1 > -1 && u0 < w && v0 < h)) return Sure::None;
        // Narrowed, the cell's other points may miss the origin's row: never all of them pass.
        const bool inFrame = !fold.u && !fold.v && u0 > -1 && v0 > -1 && u1 < w && v1 < h;
        if (!mask) return inFrame ? Sure::All : Sure::Unknown;
        // The pixels any point can read: a coordinate in (-1, 1) reads pixel 0.
        auto pixel = [](double f, int size) { return static_cast<int>(std::clamp(std::floor(f), 0.0, size - 1.0)); };
        const int pu0 = pixel(u0, w), pu1 = pixel(u1, w), pv0 = pixel(v0, h), pv1 = pixel(v1, h);
        bool solid = false, empty = false;
        for (int v = pv0; v <= pv1 && !(solid && empty); ++v)
            for (int u = pu0; u <= pu1 && !(solid && empty); ++u) {
                if (mask[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)] == 1) solid = true;
                else empty = true;
            }
        if (!solid) return Sure::None;
        return !empty && inFrame ? Sure::All : Sure::Unknown;
    };
    return AnyPoint(bounds, x0, x1, y0, y1, shape, point);
}

bool Skeleton_CollideSkeleton(CSkeletonInstance* in, const SkPoseArgs& pose, CSkeletonInstance* other,
                              const SkPoseArgs& otherPose)
{
    if (!Posed(in, pose, nullptr) || !Posed(other, otherPose, nullptr)) return false;
    // Both sides' edges: the test is symmetric, so two instances always agree.
    return EdgesHit(other->bounds, in->bounds) || EdgesHit(in->bounds, other->bounds);
}

// ---- the instance code's hooks -------------------------------------------------------------------

namespace {

CSkeletonInstance* StateOf(CInstance* inst)
{
    return inst ? static_cast<CSkeletonInstance*>(inst->skeleton) : nullptr;
}

SkPoseArgs PoseOf(const CInstance* inst)
{
    SkPoseArgs p;
    p.frame = inst->imageIndex;
    p.x = inst->x;
    p.y = inst->y;
    p.xscale = inst->imageXScale;
    p.yscale = inst->imageYScale;
    p.angle = inst->imageAngle;
    p.fps = Skeleton_FramesPerSecond(Sprite_Get(inst->spriteIndex));
    return p;
}

bool InstanceBox(CInstance* inst, float box[4])
{
    CSkeletonInstance* in = StateOf(inst);
    if (!in) return false;
    // The instance is the current one while it is posed, so its pose events run.
    CInstance* saved = g_CurrentDrawInstance;
    g_CurrentDrawInstance = inst;
    int rect[4];
    const bool ok = Skeleton_GetBoundingBox(in, PoseOf(inst), inst, rect);
    g_CurrentDrawInstance = saved;
    if (!ok) return false;
    for (int i = 0; i < 4; ++i) box[i] = static_cast<float>(rect[i]);
    return true;
}

}  // namespace

void Skeleton_InstallCollisionHooks()
{
    g_CollisionSkeletonBox = InstanceBox;
    g_SkeletonCollisionHooks.box = InstanceBox;
    g_SkeletonCollisionHooks.point = [](CInstance* inst, float px, float py) {
        return Skeleton_CollidePoint(StateOf(inst), PoseOf(inst), px, py);
    };
    g_SkeletonCollisionHooks.rectangle = [](CInstance* inst, float x1, float y1, float x2, float y2) {
        return Skeleton_CollideRectangle(StateOf(inst), PoseOf(inst), x1, y1, x2, y2);
    };
    g_SkeletonCollisionHooks.line = [](CInstance* inst, float x1, float y1, float x2, float y2) {
        return Skeleton_CollideLine(StateOf(inst), PoseOf(inst), x1, y1, x2, y2);
    };
    g_SkeletonCollisionHooks.ellipse = [](CInstance* inst, float x1, float y1, float x2, float y2) {
        return Skeleton_CollideEllipse(StateOf(inst), PoseOf(inst), std::min(x1, x2), std::min(y1, y2),
                                       std::max(x1, x2), std::max(y1, y2));
    };
    g_SkeletonCollisionHooks.polygons = [](CInstance* inst, std::vector<std::vector<float>>* out) {
        out->clear();
        CSkeletonInstance* in = StateOf(inst);
        // Posed as its tests pose it (owned, so the events of the frames it plays on run):
        // a pose without the owner would play the animation on and drop its events, and the
        // owner's next pose would find nothing left to raise.
        if (!in) return false;
        CInstance* saved = g_CurrentDrawInstance;
        g_CurrentDrawInstance = inst;
        const bool posed = Posed(in, PoseOf(inst), inst);
        g_CurrentDrawInstance = saved;
        // Posed without polygons it gives none, and its tests take nothing.
        if (!posed) return false;
        for (const SkBounds::Polygon& p : in->bounds.polygons) out->push_back(p.points);
        return true;
    };
    g_SkeletonCollisionHooks.instance = [](CInstance* inst, CInstance* other) {
        CSkeletonInstance* mine = StateOf(inst);
        if (CSkeletonInstance* theirs = StateOf(other))
            return Skeleton_CollideSkeleton(mine, PoseOf(inst), theirs, PoseOf(other));
        CSprite* mask = Sprite_Get(other->maskIndex >= 0 ? other->maskIndex : other->spriteIndex);
        return Skeleton_CollideSprite(mine, PoseOf(inst), mask, other->bbox, Num_TruncI32(other->imageIndex),
                                      other->x, other->y, other->imageXScale, other->imageYScale, other->imageAngle);
    };
}
