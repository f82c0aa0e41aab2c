/*
 * Narrows a walk of repeated float steps to the runs of step numbers where a mover can matter to a
 * candidate, and picks how a pair is tested. Runs are inclusive Spans, empty when first exceeds
 * last, and FoundInTree cuts one axis after the other through StepsWithin. The remaining helpers
 * supply boxes, shifts and margins for such a walk.
 */
#include "world/move_walk.h"

#include <algorithm>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "world/object_type.h"

namespace move_walk {

namespace {

constexpr int kOtherAnimationUpdate = 58;  // the skeleton's pose event (bones set by game code)
constexpr int kOtherAnimationEvent = 59;   // an event key the pose played past

}  // namespace

// Relies on the position moving one way only as j grows, which lets two binary searches find both
// ends.
Span StepsWithin(float v0, float d, int64_t lo, int64_t hi, double low, double high)
{
    if (lo > hi) return {1, 0};
    const auto at = [&](int64_t j) { return static_cast<double>(FloatWalk_After(v0, d, j)); };
    if (!(d > 0) && !(d < 0)) {
        // Without movement one position answers for the whole run; a d that is no number also
        // lands here.
        const double v = at(lo);
        return v >= low && v <= high ? Span{lo, hi} : Span{1, 0};
    }
    // The first step of [lo, hi + 1) where `reached` holds; it holds from there on.
    const auto first = [&](auto reached) {
        // Ending at hi + 1 lets the search report that no step qualifies.
        int64_t a = lo, b = hi + 1;
        while (a < b) {
            const int64_t mid = a + (b - a) / 2;
            if (reached(at(mid))) b = mid;
            else a = mid + 1;
        }
        return a;
    };
    // With v0 = 0, d = 1, steps 0 to 10 and bounds 3 to 6, the searches give 3 and 7, so the run
    // is {3, 6}. If no step fits, the first passes the last.
    if (d > 0) return {first([&](double v) { return v >= low; }), first([&](double v) { return v > high; }) - 1};
    return {first([&](double v) { return v <= high; }), first([&](double v) { return v < low; }) - 1};
}

void CurrentBox(CInstance* inst, float box[4])
{
    if (inst->skeleton) Instance_TakeSkeletonBox(inst);
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    // Copied out before the recomputation below overwrites inst->bbox.
    std::copy(inst->bbox, inst->bbox + 4, box);
    if (inst->skeleton && inst->maskIndex >= 0) {
        // A skeleton with a mask meets sprites by its mask's box (each test places it afresh)
        // and skeletons by its polygons': the walk keeps to both.
        inst->ComputeBoundingBox(true);
        for (int k = 0; k < 2; ++k) {
            const float lo = std::min({box[k], box[k + 2], inst->bbox[k], inst->bbox[k + 2]});
            const float hi = std::max({box[k], box[k + 2], inst->bbox[k], inst->bbox[k + 2]});
            box[k] = lo;
            box[k + 2] = hi;
        }
    }
}

bool PosedByGame(const CInstance* inst)
{
    return inst->skeleton && inst->object &&
           (inst->object->HasEvent(EVENT_OTHER, kOtherAnimationUpdate) ||
            inst->object->HasEvent(EVENT_OTHER, kOtherAnimationEvent));
}

bool HasFrames(const CInstance* inst)
{
    const CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    return s && s->frameCount > 0;
}

PairKind PairOf(const CInstance* a, const CInstance* b)
{
    // Two skeletons that both have masks pair as sprites; one with a mask counts as a skeleton
    // only against one without.
    const bool sa = MoveShapes::SkeletonShape(a), sb = MoveShapes::SkeletonShape(b);
    if (!sa && !sb) return PairKind::Sprites;
    if ((sa && b->skeleton) || (sb && a->skeleton)) return PairKind::Skeletons;
    return PairKind::SkeletonSprite;
}

double SureOverlap(double reach)
{
    const double spacing = FloatSpacing(reach);
    const double inset = 2.0 * spacing + 0.01;
    // At a spacing of 0.0625 the inset is 0.135 and the result 1.28.
    return 2.0 * inset + std::max(1.0, spacing) + 0.01;
}

Span FoundInTree(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, double need[2], Span run)
{
    // The box must overlap the candidate by need on both axes: offsets -8 to 8, a rectangle from
    // 100 to 116 and a need of 2 allow positions 94 to 122.
    for (int k = 0; k < 2 && run.first <= run.last; ++k) {
        const double lo = parts.tree[k], hi = parts.tree[k + 2];
        run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last,
                                         static_cast<double>(c.rect[k]) + need[k] - hi,
                                         static_cast<double>(c.rect[k + 2]) - need[k] - lo));
    }
    return run;
}

Shifts ShiftsOver(const Walk& w, int64_t p, int64_t q)
{
    Shifts s;
    // The two end steps bound all between them, since each coordinate moves one way; min and max
    // cover leftward and upward walks.
    const double a[2] = {static_cast<double>(w.X(p)) - w.x, static_cast<double>(w.Y(p)) - w.y};
    const double b[2] = {static_cast<double>(w.X(q)) - w.x, static_cast<double>(w.Y(q)) - w.y};
    for (int k = 0; k < 2; ++k) {
        s.lo[k] = std::min(a[k], b[k]);
        s.hi[k] = std::max(a[k], b[k]);
    }
    return s;
}

}  // namespace move_walk
