#include "gfx/skeleton_collision.h"

#include <algorithm>
#include <cmath>

#include "assets/asset_draw.h"
#include "core/number_cast.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "world/collision_index.h"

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
    for (int j = y0; j <= y1; ++j)
        for (int i = x0; i <= x1; ++i) {
            const float u = (static_cast<float>(i) - cx) / rx, v = (static_cast<float>(j) - cy) / ry;
            if (!(u * u + v * v <= 1.0f)) continue;
            if (bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    return false;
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
    for (int j = y0; j <= y1; ++j)
        for (int i = x0; i <= x1; ++i) {
            const float dx = static_cast<float>(i) - x, dy = static_cast<float>(j) - y;
            const float fu = (dy * s + dx * c) / xscale + static_cast<float>(sprite->xOrigin);
            const float fv = (dy * c - dx * s) / yscale + static_cast<float>(sprite->yOrigin);
            if (!(fu > -1 && fv > -1 && fu < static_cast<float>(sprite->width) && fv < static_cast<float>(sprite->height)))
                continue;
            const int u = static_cast<int>(fu), v = static_cast<int>(fv);
            if (u < 0 || v < 0 || u >= sprite->width || v >= sprite->height) continue;
            if (mask && mask[static_cast<size_t>(v) * static_cast<size_t>(sprite->width) + static_cast<size_t>(u)] != 1)
                continue;
            if (bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    return false;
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
    g_SkeletonCollisionHooks.instance = [](CInstance* inst, CInstance* other) {
        CSkeletonInstance* mine = StateOf(inst);
        if (CSkeletonInstance* theirs = StateOf(other))
            return Skeleton_CollideSkeleton(mine, PoseOf(inst), theirs, PoseOf(other));
        CSprite* mask = Sprite_Get(other->maskIndex >= 0 ? other->maskIndex : other->spriteIndex);
        return Skeleton_CollideSprite(mine, PoseOf(inst), mask, other->bbox, Num_TruncI32(other->imageIndex),
                                      other->x, other->y, other->imageXScale, other->imageYScale, other->imageAngle);
    };
}
