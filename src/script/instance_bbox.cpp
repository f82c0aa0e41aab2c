// Bounding boxes of instances and the collision tests: box first, then the rotated rectangle
// of sprites that ask for it, then the pixel mask (installed by the sprite subsystem).
#include <algorithm>
#include <cmath>

#include "core/number_cast.h"
#include "core/profiler_core.h"
#include "script/instance.h"
#include "script/instance_bbox.h"
#include "script/skeleton_collision_hooks.h"
#include "script/world_services.h"

namespace {

// Index order of every four-float box here, the same as CInstance::bbox. LocalBox fills its output
// in this order too, but its far values may be smaller than its near ones.
enum { L = 0, T = 1, R = 2, B = 3 };

// Added to a box's far edge before comparing. Inclusive boxes store the last covered pixel, so 1
// turns it into an exclusive edge: 107 becomes 108. Otherwise the edge is already exclusive and is
// pulled in by a hair. Float spacing swallows that hair at coordinates above 256, where the >= of
// the tests still keeps touching edges apart.
float Tolerance() { return g_CollisionInclusiveBoxes ? 1.0f : -0.00001f; }
float Nearest(float v) { return std::nearbyint(v); }
float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

CSprite* MaskSprite(const CInstance* inst) {
    // A mask index of 0 or more overrides the drawn sprite; a negative one falls back to it.
    // Callers must handle a null result.
    return Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
}

// The mask box relative to the origin, scaled: X0, Y0, X1, Y1. A nine-slice sprite maps its
// box through the slices, with exclusive far edges.
void LocalBox(const CInstance* inst, const CSprite* s, float out[4]) {
    if (s->nineSlice != nullptr) {
        float r[4];
        s->GetScaledBBox(r, inst->imageXScale, inst->imageYScale);
        // The slice box ends on its last pixel in inclusive mode, so 1 is added to give the same
        // exclusive far edges as the plain case below.
        const float e = g_CollisionInclusiveBoxes ? 1.0f : 0.0f;
        out[0] = r[0];
        out[1] = r[1];
        out[2] = r[2] + e;
        out[3] = r[3] + e;
        return;
    }
    const float ox = static_cast<float>(s->xOrigin), oy = static_cast<float>(s->yOrigin);
    // The origin is subtracted before scaling, so scaling pivots on it. The + 1 makes the far edge
    // exclusive: columns 0..15 with origin 8 and scale 2 give -16 and 16. A scale of -1 gives 8
    // and -8, so callers must not assume that out[0] is less than out[2].
    out[0] = inst->imageXScale * (std::min(s->bboxLeft, s->bboxRight) - ox);
    out[2] = inst->imageXScale * (std::max(s->bboxLeft, s->bboxRight) - ox + 1.0f);
    out[1] = inst->imageYScale * (std::min(s->bboxTop, s->bboxBottom) - oy);
    out[3] = inst->imageYScale * (std::max(s->bboxTop, s->bboxBottom) - oy + 1.0f);
}

void EnsureBox(CInstance* inst) {
    // Boxes are computed lazily: setters only mark them dirty, and the first test that needs the
    // box pays for it and updates the collision tree.
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
}

// ---- separating axes ----------------------------------------------------------------------------
struct Interval {
    float lo, hi;
};

Interval Project(const float* pts, int count, float ax, float ay) {
    // Starts from the first point, so count must be at least 1. The points are x, y pairs.
    Interval r{pts[0] * ax + pts[1] * ay, pts[0] * ax + pts[1] * ay};
    for (int i = 1; i < count; ++i) {
        const float d = pts[2 * i] * ax + pts[2 * i + 1] * ay;
        r.lo = std::min(r.lo, d);
        r.hi = std::max(r.hi, d);
    }
    return r;
}

// Touching counts as apart: [0, 4] and [4, 8] do not overlap. A single value strictly inside the
// other interval, such as 2 in [0, 4], is not apart, which lets points and lines be tested as flat
// intervals.
bool Apart(Interval a, Interval b) { return a.hi <= b.lo || a.lo >= b.hi; }

// Unit normal of the edge from (x0, y0) to (x1, y1); false for a degenerate edge.
bool EdgeNormal(float x0, float y0, float x1, float y1, float* ax, float* ay) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Guards the division by the length below.
    if (len <= 0) return false;
    *ax = -dy / len;
    *ay = dx / len;
    return true;
}

// True when no axis among the first two edge normals of `box` separates the shapes.
bool OverlapOnBoxAxes(const float box[8], const float* pts, int count) {
    // Opposite edges are parallel, so the first two edges supply every distinct axis of the box.
    for (int e = 0; e < 2; ++e) {
        float ax, ay;
        // An edge without length has no direction and is skipped, leaving the decision to the
        // remaining axes.
        if (!EdgeNormal(box[2 * e], box[2 * e + 1], box[2 * e + 2], box[2 * e + 3], &ax, &ay)) continue;
        if (Apart(Project(box, 4, ax, ay), Project(pts, count, ax, ay))) return false;
    }
    return true;
}

}  // namespace

// Separating axis test: two rectangles are disjoint exactly when one of their edge normals
// separates them, so both shapes must supply their axes.
bool OBB_Overlap(const float a[8], const float b[8]) {
    return OverlapOnBoxAxes(a, b, 4) && OverlapOnBoxAxes(b, a, 4);
}

bool OBB_OverlapLine(const float box[8], float x1, float y1, float x2, float y2) {
    const float line[4] = {x1, y1, x2, y2};
    if (!OverlapOnBoxAxes(box, line, 2)) return false;
    float ax, ay;
    // The line's own normal catches a diagonal that passes a corner while still overlapping the
    // box on both box axes. A line of no length has no normal, and the box axes alone decide.
    if (EdgeNormal(x1, y1, x2, y2, &ax, &ay) && Apart(Project(box, 4, ax, ay), Project(line, 2, ax, ay)))
        return false;
    return true;
}

bool OBB_ContainsPoint(const float box[8], float px, float py) {
    const float pt[2] = {px, py};
    for (int e = 0; e < 2; ++e) {
        float ax, ay;
        // Unlike the overlap tests, a box with a degenerate edge contains nothing.
        if (!EdgeNormal(box[2 * e], box[2 * e + 1], box[2 * e + 2], box[2 * e + 3], &ax, &ay)) return false;
        const Interval b = Project(box, 4, ax, ay);
        const float d = Project(pt, 1, ax, ay).lo;
        // Strict on both sides, so a point on an edge is outside. The negated form also rejects a
        // projection that is not a number.
        if (!(d > b.lo && d < b.hi)) return false;
    }
    return true;
}

bool OBB_OverlapEllipse(const float box[8], float cx, float cy, float rx, float ry) {
    if (rx == 0.0f) return false;
    // Stretching x by this factor turns the ellipse into a circle of radius |ry|. With rx 20 and
    // ry 10 the factor is 0.5, so a corner at x = 40 moves to 20 and the circle has radius 10.
    const float k = std::fabs(ry / rx);
    float scaled[8];
    for (int i = 0; i < 4; ++i) {
        scaled[2 * i] = box[2 * i] * k;
        scaled[2 * i + 1] = box[2 * i + 1];
    }
    const float ccx = cx * k;
    const float r = std::fabs(ry);
    // The stretch may skew the rectangle into a parallelogram, but opposite edges stay parallel,
    // so two normals still cover all four edges. They must be taken from the stretched corners.
    for (int e = 0; e < 2; ++e) {
        float ax, ay;
        if (!EdgeNormal(scaled[2 * e], scaled[2 * e + 1], scaled[2 * e + 2], scaled[2 * e + 3], &ax, &ay)) continue;
        const float d = ccx * ax + cy * ay;
        if (Apart(Project(scaled, 4, ax, ay), Interval{d - r, d + r})) return false;
    }
    return true;
}

// The box an instance colliding by sprite `s` takes standing at (x, y), snapped to the pixel grid
// where `grid` says. Each edge is a chain of float sums and roundings of that one coordinate, so
// it never decreases as the coordinate grows.
void Instance_BoxAt(const CInstance* inst, const CSprite* s, float x, float y, bool grid, float out[4]) {
    // An unrotated nine-slice box is used as the sprite returns it, without grid snapping. A
    // rotated one goes through LocalBox in the last branch.
    if (inst->imageAngle == 0.0f && s->nineSlice != nullptr) {
        float r[4];
        s->GetScaledBBox(r, inst->imageXScale, inst->imageYScale);
        out[L] = x + r[0];
        out[T] = y + r[1];
        out[R] = x + r[2];
        out[B] = y + r[3];
    } else if (inst->imageAngle == 0.0f) {
        float left = (s->bboxLeft - static_cast<float>(s->xOrigin)) * inst->imageXScale + x;
        // The + 1 counts the last column in. With columns 0..15, origin 8, scale 1 and x = 100,
        // left is 92 and right is 108; the grid later stores 107.
        float right = left + inst->imageXScale * (s->bboxRight - s->bboxLeft + 1.0f);
        if (grid) {
            left = Nearest(left);
            right = Nearest(right);
        }
        // A negative scale mirrors the box: in the example above, scale -1 gives left 108 and
        // right 92.
        if (left > right) std::swap(left, right);
        float top = (s->bboxTop - static_cast<float>(s->yOrigin)) * inst->imageYScale + y;
        float bottom = top + inst->imageYScale * (s->bboxBottom - s->bboxTop + 1.0f);
        if (grid) {
            top = Nearest(top);
            bottom = Nearest(bottom);
        }
        if (top > bottom) std::swap(top, bottom);
        if (grid) {
            // Must follow the swaps, so that the pixel comes off the larger edge. Taken off before
            // them, the mirrored example would become 91..108 instead of 92..107.
            right -= 1.0f;
            bottom -= 1.0f;
        }
        out[L] = left;
        out[T] = top;
        out[R] = right;
        out[B] = bottom;
    } else {
        float lb[4];
        LocalBox(inst, s, lb);
        const float a = Radians(inst->imageAngle);
        const float c = static_cast<float>(std::cos(static_cast<double>(a)));
        const float sn = static_cast<float>(std::sin(static_cast<double>(a)));
        const float cx0 = c * lb[0], cx1 = c * lb[2], sy0 = sn * lb[1], sy1 = sn * lb[3];
        const float cy0 = c * lb[1], cy1 = c * lb[3], sx0 = sn * lb[0], sx1 = sn * lb[2];
        // Local x and y vary independently over the rectangle, so the extreme of the sum is the
        // sum of the extremes and no corner need be built. At 90 degrees a local box 0, 0, 16, 8
        // spans x to x + 8 and y - 16 to y.
        float left = x + std::min(cx0, cx1) + std::min(sy0, sy1);
        float right = x + std::max(cx0, cx1) + std::max(sy0, sy1);
        float top = y + std::min(cy0, cy1) - std::max(sx0, sx1);
        float bottom = y + std::max(cy0, cy1) - std::min(sx0, sx1);
        if (grid) {
            left = Nearest(left);
            top = Nearest(top);
            // The minima and maxima above have already ordered the edges, even for negative
            // scales, so no swap is needed before the pixel comes off.
            right = Nearest(right) - 1.0f;
            bottom = Nearest(bottom) - 1.0f;
        }
        out[L] = left;
        out[T] = top;
        out[R] = right;
        out[B] = bottom;
    }
}

void CInstance::ComputeBoundingBox(bool updateTree) {
    ProfileScope profile(ProfileSection::Compute_BoundingBox);
    // Saved before the box is overwritten, because the tree update is given the previous box.
    const float old[4] = {bbox[0], bbox[1], bbox[2], bbox[3]};
    CSprite* s = MaskSprite(this);
    // Without a sprite the box shrinks to the instance's position. The tests below still reject
    // such an instance, since UsableMask returns null for it.
    if (!s) {
        instFlags &= ~INSTANCE_PRECISE;
        bbox[L] = bbox[R] = x;
        bbox[T] = bbox[B] = y;
        instFlags &= ~INSTANCE_BBOX_DIRTY;
        return;
    }
    Instance_BoxAt(this, s, x, y, g_CollisionInclusiveBoxes, bbox);
    // The shape tests read this flag instead of the sprite, so it is only current once the box has
    // been brought up to date.
    if (s->precise) instFlags |= INSTANCE_PRECISE;
    else instFlags &= ~INSTANCE_PRECISE;
    instFlags &= ~INSTANCE_BBOX_DIRTY;
    // Comes last, so the box and both flags are final when the tree is told.
    if (updateTree) Collision_UpdateInstanceBox(this, old);
}

void CInstance::GetRotatedBox(float corners[8]) {
    CSprite* s = MaskSprite(this);
    // Without a sprite all four corners fall on one point.
    float lb[4] = {0, 0, 0, 0};
    if (s) LocalBox(this, s, lb);
    const float a = Radians(imageAngle);
    const float c = static_cast<float>(std::cos(static_cast<double>(a)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(a)));
    // The half-pixel shift puts whole coordinates strictly inside. A local span of 0..16 becomes
    // -0.5..15.5, so pixels 0 to 15 pass the strict OBB_ContainsPoint and 16 fails.
    const float cx = x - 0.5f, cy = y - 0.5f;
    // The corners go round the rectangle, so neighbours share an edge; the OBB tests rely on this
    // when they take their axes from corners 0-1 and 1-2.
    const float local[8] = {lb[0], lb[1], lb[2], lb[1], lb[2], lb[3], lb[0], lb[3]};
    for (int i = 0; i < 4; ++i) {
        const float X = local[2 * i], Y = local[2 * i + 1];
        // Y grows downward, so a positive angle turns counter-clockwise on screen: at 90 degrees
        // the local point (16, 0) goes to (0, -16), straight up.
        corners[2 * i] = cx + c * X + sn * Y;
        corners[2 * i + 1] = cy + c * Y - sn * X;
    }
}

// ---- area tests ------------------------------------------------------------------------------------
namespace {

// Steps shared after the box reject: destroyed, mask sprite with frames. Null when the test
// fails there.
CSprite* UsableMask(CInstance* inst) {
    if (inst->instFlags & INSTANCE_DESTROYED) return nullptr;
    // The frame count is checked here so that no mask test is asked about a sprite without images.
    CSprite* s = MaskSprite(inst);
    if (!s || s->frameCount <= 0) return nullptr;
    return s;
}

// An image index or a position past every integer is checked before it converts; the mask
// tests then find nothing there.
int Frame(const CInstance* inst) { return Num_TruncI32(inst->imageIndex); }
// Rounds before truncating, so 3.7 becomes pixel 4, not 3.
int Px(float v) { return Num_TruncI32(Nearest(v)); }

// A point or shape with a coordinate that is not a number lies nowhere. Every comparison with
// it is false, so the box tests below would otherwise take it in and hand it to the masks.
bool NotANumber(float a, float b) { return a != a || b != b; }
bool NotANumber(float a, float b, float c, float d) { return NotANumber(a, b) || NotANumber(c, d); }

}  // namespace

bool CInstance::CollidePoint(float px, float py, bool precise) {
    // The skeleton step precedes EnsureBox in every test, so that the box read afterwards reflects
    // whatever it changed.
    Instance_TakeSkeletonBox(this);
    EnsureBox(this);
    if (NotANumber(px, py)) return false;
    const float e = Tolerance();
    // Near edges are included and far ones excluded. An inclusive box 92..107 takes px = 107.9 and
    // rejects 108.
    if (px >= bbox[R] + e || bbox[L] > px || py >= bbox[B] + e || bbox[T] > py) return false;
    CSprite* s = UsableMask(this);
    if (!s) return false;
    if (s->rotatedRect) {
        float box[8];
        GetRotatedBox(box);
        if (!OBB_ContainsPoint(box, px, py)) return false;
    }
    // From here on the box and rectangle have already accepted the point; only a precise request
    // on a precise sprite can still refuse it.
    if (!precise || !s->precise) return true;
    if (skeleton && g_SkeletonCollisionHooks.point) return g_SkeletonCollisionHooks.point(this, px, py);
    // With no mask test installed, the box result stands as a hit.
    if (!g_SpriteMaskTests.collidePoint) return true;
    return g_SpriteMaskTests.collidePoint(s, Frame(this), bbox, Px(x), Px(y), imageXScale, imageYScale, imageAngle,
                                          Px(px), Px(py));
}

bool CInstance::CollideRectangle(float x1, float y1, float x2, float y2, bool precise) {
    if (NotANumber(x1, y1, x2, y2)) return false;
    Instance_TakeSkeletonBox(this);
    EnsureBox(this);
    const float e = Tolerance();
    // The caller may give the corners in any order.
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    if (bbox[R] + e <= minX || bbox[L] > maxX || bbox[B] + e <= minY || bbox[T] > maxY) return false;
    CSprite* s = UsableMask(this);
    if (!s) return false;
    if (s->rotatedRect) {
        float box[8];
        GetRotatedBox(box);
        // The corners may be unsorted, but they still go round the rectangle, which is all
        // OBB_Overlap needs.
        const float rect[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
        if (!OBB_Overlap(box, rect)) return false;
    }
    // Relies on EnsureBox above having refreshed the flag from the current mask sprite.
    if (!precise || !(instFlags & INSTANCE_PRECISE)) return true;
    if (skeleton && g_SkeletonCollisionHooks.rectangle) return g_SkeletonCollisionHooks.rectangle(this, x1, y1, x2, y2);
    if (!g_SpriteMaskTests.collideRectangle) return true;
    return g_SpriteMaskTests.collideRectangle(s, Frame(this), bbox, Px(x), Px(y), imageXScale, imageYScale,
                                              imageAngle, Px(x1), Px(y1), Px(x2), Px(y2));
}

bool CInstance::CollideLine(float x1, float y1, float x2, float y2, bool precise) {
    if (NotANumber(x1, y1, x2, y2)) return false;
    Instance_TakeSkeletonBox(this);
    EnsureBox(this);
    const float e = Tolerance();
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    if (bbox[R] + e <= minX || bbox[L] > maxX || bbox[B] + e <= minY || bbox[T] > maxY) return false;
    CSprite* s = UsableMask(this);
    if (!s) return false;
    // Ordering the ends left to right leaves one clipping case per side. Both coordinates are
    // swapped, so the slope is kept.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Cuts the line at the left edge. From (0, 0) to (200, 100) with left 92, y1 becomes 100 * 92
    // / 200 = 46. The x2 != x1 check keeps vertical lines from dividing by zero.
    if (x1 < bbox[L] && x2 != x1) {
        y1 += (y2 - y1) * (bbox[L] - x1) / (x2 - x1);
        x1 = bbox[L];
    }
    // Works on the already shortened line: with the far edge at 108, y2 becomes 100 - 54 * 92 /
    // 108 = 54. The ends are compared again because x1 may have moved.
    if (x2 > bbox[R] + e && x2 != x1) {
        y2 -= (y2 - y1) * (x2 - (bbox[R] + e)) / (x2 - x1);
        x2 = bbox[R] + e;
    }
    // After clipping, both ends lie within the box's columns, so a line with both ends above or
    // both below misses it. This catches diagonals that the first reject let through.
    if ((y1 < bbox[T] && y2 < bbox[T]) || (y1 >= bbox[B] + e && y2 >= bbox[B] + e)) return false;
    if (s->rotatedRect) {
        float box[8];
        GetRotatedBox(box);
        if (!OBB_OverlapLine(box, x1, y1, x2, y2)) return false;
    }
    if (!precise || !(instFlags & INSTANCE_PRECISE)) return true;
    if (skeleton && g_SkeletonCollisionHooks.line) return g_SkeletonCollisionHooks.line(this, x1, y1, x2, y2);
    if (!g_SpriteMaskTests.collideLine) return true;
    // The mask test receives the clipped ends, so it walks only the stretch that can meet the box.
    return g_SpriteMaskTests.collideLine(s, Frame(this), bbox, Px(x), Px(y), imageXScale, imageYScale, imageAngle,
                                         Px(x1), Px(y1), Px(x2), Px(y2));
}

bool CInstance::CollideEllipse(float x1, float y1, float x2, float y2, bool precise) {
    if (NotANumber(x1, y1, x2, y2)) return false;
    // An ellipse that is flat once rounded is treated as a rectangle. This also keeps the
    // half-axes below from being zero, since they are divided by.
    if (Nearest(x1) == Nearest(x2) || Nearest(y1) == Nearest(y2)) return CollideRectangle(x1, y1, x2, y2, precise);
    Instance_TakeSkeletonBox(this);
    EnsureBox(this);
    const float e = Tolerance();
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    if (bbox[R] + e <= minX || bbox[L] > maxX || bbox[B] + e <= minY || bbox[T] > maxY) return false;
    CSprite* s = UsableMask(this);
    if (!s) return false;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const bool centreInX = cx >= bbox[L] && cx <= bbox[R];
    const bool centreInY = cy >= bbox[T] && cy <= bbox[B];
    // If the centre is level with the box on either axis, the earlier reject is enough. Otherwise
    // the box point nearest the ellipse is a corner, and at least one corner must lie inside it.
    if (!centreInX && !centreInY) {
        const float ex1 = Nearest(x1), ex2 = Nearest(x2), ey1 = Nearest(y1), ey2 = Nearest(y2);
        const float ex = (ex1 + ex2) / 2, ey = (ey1 + ey2) / 2;
        const float ax = std::fabs(ex2 - ex1) / 2, ay = std::fabs(ey2 - ey1) / 2;
        const float xs[2] = {std::trunc(bbox[L]), std::trunc(bbox[R])};
        const float ys[2] = {std::trunc(bbox[T]), std::trunc(bbox[B])};
        bool inside = false;
        for (float px : xs)
            for (float py : ys) {
                // Scales the corner to a unit circle. For an ellipse from (0, 0) to (20, 10),
                // corner (17, 8) gives 0.49 + 0.36 = 0.85, inside; (18, 9) gives 1.28, outside.
                const float u = (px - ex) / ax, v = (py - ey) / ay;
                if (u * u + v * v <= 1.0f) inside = true;
            }
        if (!inside) return false;
    }
    if (s->rotatedRect) {
        float box[8];
        GetRotatedBox(box);
        if (!OBB_OverlapEllipse(box, cx, cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2)) return false;
    }
    if (!precise || !(instFlags & INSTANCE_PRECISE)) return true;
    if (skeleton && g_SkeletonCollisionHooks.ellipse) return g_SkeletonCollisionHooks.ellipse(this, x1, y1, x2, y2);
    if (!g_SpriteMaskTests.collideEllipse) return true;
    return g_SpriteMaskTests.collideEllipse(s, Frame(this), bbox, Px(x), Px(y), imageXScale, imageYScale,
                                            imageAngle, Px(x1), Px(y1), Px(x2), Px(y2));
}

namespace {

// A skeleton instance against another instance: both boxes from their skeletons, the box
// reject, then the skeleton's own test.
bool CollideSkeletonInstance(CInstance* self, CInstance* other, bool precise) {
    Instance_TakeSkeletonBox(self);
    Instance_TakeSkeletonBox(other);
    EnsureBox(self);
    EnsureBox(other);
    const float e = Tolerance();
    const float* a = self->bbox;
    const float* b = other->bbox;
    if (b[L] >= a[R] + e || a[L] >= b[R] + 1.0f || b[T] >= a[B] + e || a[T] >= b[B] + 1.0f) return false;
    CSprite* so = MaskSprite(other);
    if (!so || so->frameCount <= 0) return false;
    // Collision_Instance passes as self only an instance without a mask override, so its drawn
    // sprite is also its mask sprite.
    CSprite* mine = Sprite_Get(self->spriteIndex);
    // One precise sprite of the two is enough to go on to the skeleton's own test.
    if (!precise || (!(mine && mine->precise) && !so->precise)) return true;
    if (!g_SkeletonCollisionHooks.instance) return true;
    return g_SkeletonCollisionHooks.instance(self, other);
}

}  // namespace

bool Collision_Instance(CInstance* self, CInstance* other, bool refresh) {
    ProfileScope profile(ProfileSection::Collision_Instance);
    if (!self || !other || self == other) return false;
    if ((self->instFlags | other->instFlags) & INSTANCE_DESTROYED) return false;
    // A skeleton counts only while no mask index overrides it. In the second call the arguments
    // are exchanged, so that the skeleton's owner is always self.
    if (self->skeleton && self->maskIndex < 0) return CollideSkeletonInstance(self, other, true);
    if (other->skeleton && other->maskIndex < 0) return CollideSkeletonInstance(other, self, true);
    // A caller passing false must have brought both boxes up to date itself. The skeleton path
    // above refreshes them regardless.
    if (refresh) {
        EnsureBox(self);
        EnsureBox(other);
    }
    const float e = Tolerance();
    const float* a = self->bbox;
    const float* b = other->bbox;
    if (b[L] >= a[R] + e || a[L] >= b[R] + e || b[T] >= a[B] + e || a[T] >= b[B] + e) return false;
    CSprite* sa = MaskSprite(self);
    CSprite* sb = MaskSprite(other);
    if (!sa || !sb || sa->frameCount <= 0 || sb->frameCount <= 0) return false;
    // One rotated rectangle is enough to compare both as such; GetRotatedBox also serves an
    // instance at angle 0.
    if (sa->rotatedRect || sb->rotatedRect) {
        float ra[8], rb[8];
        self->GetRotatedBox(ra);
        other->GetRotatedBox(rb);
        if (!OBB_Overlap(ra, rb)) return false;
    }
    if (!sa->precise && !sb->precise) return true;
    if (!g_SpriteMaskTests.collideSprite) return true;
    // Positions go in unrounded here, unlike in the shape tests, and the box mode goes along
    // because the far edges of a and b mean different things in each mode.
    return g_SpriteMaskTests.collideSprite(sa, Frame(self), a, self->x, self->y, self->imageXScale,
                                           self->imageYScale, self->imageAngle, sb, Frame(other), b, other->x,
                                           other->y, other->imageXScale, other->imageYScale, other->imageAngle,
                                           g_CollisionInclusiveBoxes);
}
