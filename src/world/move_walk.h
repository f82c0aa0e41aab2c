// The long contact and outside moves' walk, as the moves (instance_moves) and the vouching by
// skeletons' polygons (skeleton_moves) share it: the walk of unit steps from where self stands,
// runs of its steps, the box self sweeps over them, the other instances the collision tree may
// hand a test there, and what a mover brings to the outside walk's sure steps.
// Owns nothing; the functions read instances and sprites and change none (a skeleton's box is
// brought up to date as its own tests bring it).
// Invariant: Walk::X(j) and Walk::Y(j) are the position after j unit steps of the loop, bit for
// bit; a step is taken untested only where a bound these parts give holds for every place of it,
// as the pair test computes it in floats.
// Main thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "world/float_walk.h"
#include "world/move_shapes.h"

class CInstance;

namespace move_walk {

// The rest of a walk: the position after j unit steps from (x, y), exactly as the loop of
// unit steps would reach it.
struct Walk {
    float x, y, dx, dy;
    float X(int64_t j) const { return FloatWalk_After(x, dx, j); }
    float Y(int64_t j) const { return FloatWalk_After(y, dy, j); }
};

// A run of steps, first to last inclusive; empty when first > last.
struct Span {
    int64_t first, last;
};

// The steps j of [lo, hi] whose coordinate, walked from v0 by d, lies in [low, high]: one run,
// as the walk only ever moves one way.
Span StepsWithin(float v0, float d, int64_t lo, int64_t hi, double low, double high);

inline Span Intersect(Span a, Span b) { return {std::max(a.first, b.first), std::min(a.last, b.last)}; }

// Room left around a predicted box for the rounding of positions and boxes, and for the
// inclusive-box tolerance; far from the origin the floats are coarse, so it grows with the
// coordinates (1e-6 is about eight units in the last place of a float).
constexpr double kBoxMargin = 4.0;
constexpr double kMarginPerUnit = 1e-6;

// The room a box predicted from a shifted box needs on one axis, for coordinates up to `reach`.
inline double Margin(double reach) { return kBoxMargin + kMarginPerUnit * reach; }

// The spacing of floats around `reach`.
inline double FloatSpacing(double reach)
{
    if (!(reach >= 1)) return 0x1p-23;
    return std::ldexp(1.0, std::ilogb(reach) - 23);
}

// The overlap on one axis, for coordinates up to `reach`, that holds a sample both sides of a
// sprite test accept. A box predicted by shifting is off by at most one and a half spacings of
// floats there (its edges are rounded once or twice), and a sample mapped into a sprite by
// half a spacing, so a sample two spacings inside both predicted boxes is accepted by both;
// samples lie at most a pixel or a spacing apart, so a stretch that wide holds one.
double SureOverlap(double reach);

// Self's box `box0` (taken at x0, y0) shifted along the steps [lo, hi] of the walk: on each
// axis the lowest and highest shift and a bound on the magnitude of every coordinate met.
struct Sweep {
    double shiftMin[2], shiftMax[2], reach[2];
};

// Another instance the swept box meets: the rectangle the tree holds for it, and its box and
// dirty mark when it was found, so that a test that changes its box (a skeleton's box is taken
// when it is tested) shows.
struct Candidate {
    CInstance* inst;
    float rect[4];
    float box[4];
    uint32_t dirty;
};

// Self's box where it stands, brought up to date: a skeleton's is taken from its pose there,
// as each of its tests takes it.
void CurrentBox(CInstance* inst, float box[4]);

// Whether a test that poses the instance runs game code: its object's Animation Update event,
// raised at every pose (its bones may be set there, so its polygons are known only at the
// test), or its Animation Event, raised by the first pose at a new frame. Such code may change
// anything, so the walk owes the game each pose the unit walk makes, no more, at the same
// step: it reads none of the instance's polygons and tests each step the tree could find it.
bool PosedByGame(const CInstance* inst);

// Whether the walk may predict self's box by shifting it. A skeleton collides by its posed
// polygons (a skeleton with a mask does against another skeleton), whose box each test takes
// again: they move with the position alone unless game code poses them, and then the walk
// stays the unit walk.
inline bool BoxPredictable(const CInstance* inst) { return !PosedByGame(inst); }

// How the pair test of two instances reads them: both as sprites (masks and boxes), a
// skeleton's polygons against the other's sprite, or two skeletons' polygons (a skeleton
// without a mask meets any other skeleton by both polygons, a mask or not).
enum class PairKind { Sprites, SkeletonSprite, Skeletons };

// Whether the sprite the instance collides by has a frame: a skeleton's test meets nothing
// whose sprite has none.
bool HasFrames(const CInstance* inst);

PairKind PairOf(const CInstance* a, const CInstance* b);

// What the turned rectangles' test of self and c asks beyond SureOverlap, on each room axis. It
// projects the corners of both, each computed in floats, on the edges' normals, and only needs
// the projections apart by more than nothing. Both rectangles sit half a pixel up and left of
// their masks, so that shift cancels. Unturned (both angles exactly 0), a corner is the position
// and the box's edge summed, exact axes project it as it is, and a corner far from the overlap
// is off by less than its distance to it: a spacing and a half near self's sweep on each side,
// which SureOverlap's own allowance for predicted boxes holds already. Turned, a corner's x is
// the position less a half, a cosine's product and a sine's summed (its y the same), each
// rounded, with the turn itself a float off the one the rectangles are cut by: it strays by five
// parts in 2^24 of the magnitudes it is summed from on that axis, and a projection on any normal
// by two parts of the corner's magnitude on each axis, weighed by the normal's part there. The
// error of a side is then a box (ex, ey) whatever the normal: a region inside self's rectangle
// wider than self's box on each axis, and as far inside the candidate's as the candidate's box,
// overlaps both sides' computed projections on every normal, however it strays. A huge bar at a
// quarter turn is huge along one axis only: across it the corners are summed from small numbers.
struct TurnedSlack {
    double own[2], wall[2];
};

// What a mover brings to the outside walk's sure steps, as offsets from where the walk starts.
struct MoverParts {
    std::vector<MoveRect> own;      // solid rectangles as the pair test reads its side
    std::vector<MoveRect> ownMask;  // the same read through the mask (met by a skeleton's polygons)
    bool ownMaskUsable = false;
    // With a skeleton: its polygons' boxes, rectangles inside them and their points.
    std::vector<MoveRect> boxes, inside, corners;
    bool polygons = false;
    // Its polygons as posed where it stands (room coordinates), as two skeletons' test reads
    // their edges.
    std::vector<std::vector<float>> posed;
    double tree[4];  // the box the collision tree is searched with
};

// The steps of `run` where the box the tree is searched with overlaps candidate c's entry by
// `need` on both axes: a test finds c there.
Span FoundInTree(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, double need[2], Span run);

// Self's shift from where the walk starts over the steps [p, q], on each axis between its
// shifts at the two ends (the walk only ever moves one way).
struct Shifts {
    double lo[2], hi[2];
};

Shifts ShiftsOver(const Walk& w, int64_t p, int64_t q);

}  // namespace move_walk
