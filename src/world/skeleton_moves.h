// Vouching for the long moves' steps against skeletons that collide by their posed polygons,
// and for skeleton movers: where a test along the walk is sure to miss such a skeleton (the
// contact walk) or sure to meet it (the outside walk).
// Owns nothing; each function reads the instances, poses their skeletons where they stand (a
// skeleton whose object runs game code at its poses is never read here) and pushes runs of
// steps.
// Invariant: a step is vouched only where every place of it keeps the bound it is vouched by,
// as the pair test computes it in floats: a polygon posed again at each place strays by twelve
// spacings of floats there at most, and the even-odd test by its own slack; a step the bounds
// cannot settle is left to a test.
// Main thread.
#pragma once

#include <vector>

#include "world/move_walk.h"

class CInstance;

namespace move_walk {

// The steps of `run` where a test may find candidate c, a skeleton that collides by its
// polygons: those where self's box, with the margin, meets a polygon's box. Apart from every
// one no point of self's is inside a polygon and no edge of self's skeleton crosses one. A
// skeleton whose Animation Update event lets game code set its bones at each test vouches for
// nothing. Pushes them onto `out`.
void SkeletonUnvouched(CInstance* self, const Candidate& c, const Walk& w, float dx, float dy, const float box0[4],
                       float x0, float y0, const Sweep& sweep, Span run, std::vector<Span>* out);

// Whether solid rectangles may vouch for a pair's overlap, and which of a sprite's: not where
// game code may set bones at each test; a sprite met by a precise skeleton's polygons is read
// through its mask whether or not it is precise (`readsMask`). Two skeletons are vouched for
// by their polygons' points instead (see SkeletonsSure).
bool SkeletonPairSure(const CInstance* self, const CInstance* other, bool* readsMask);

// The precise test of a skeleton and a sprite reads the integer points of the span the
// skeleton's polygons share with the other's box, and takes none when a limit of that shared
// span is past an int's reach. Vouching assumes it takes them, so it holds only on the steps
// of `run` where both limits stay within that reach, with room for the pose's roundings: a
// polygon may pass the reach where the other's box stays within, and the other way round.
// Whichever side moves is shifted from where it stands now (after a few windows of the walk,
// the last place tested, not the walk's start). Two skeletons' test is vouched only while
// every polygon of both stays within the reach (self's are the mover's parts, offsets from the
// walk's start).
Span SkeletonTestInReach(const CInstance* self, const MoverParts& parts, const Candidate& c, const Walk& w, float dx,
                         float dy, Span run);

// Two skeletons' test also meets where an edge of one crosses an edge of the other with no
// point of either inside the other (two bars across each other). Where the test finds c (its
// tree entry and, after the roundings of both skeletons' boxes to whole units, its box) and an
// edge of self's is sure to cross one of c's over a stretch of steps, those steps are vouched.
void SkeletonsCross(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, const Sweep& at,
                    Span run, std::vector<Span>* spans);

// Two skeletons' test asks whether an edge of either crosses an edge of the other or has an end
// inside one of the other's polygons: where a point of self's polygons lies inside a rectangle
// inside c's (or a point of c's inside one of self's), by the float slack of the pose and the
// test and the room the box test needs, the test is sure to meet. Pushes those steps of `run`.
void SkeletonsSure(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, const Sweep& at,
                   Span run, std::vector<Span>* spans);

// A sprite's solid rectangles against a skeleton wall's polygon turned from the axes, convex or
// not (see SkeletonsInsidePolygon): where one of them, over every place of a stretch, lies
// inside the polygon by the test's slack and the rounding of its samples, and inside the wall's
// tree entry and box by what SureSpans asks of a pair of rectangles, the test takes one of its
// samples inside the polygon. Pushes those steps of `run`.
void InsideWallPolygon(const std::vector<MoveRect>& own, const Candidate& c, const Walk& w, const Sweep& at,
                       const TurnedSlack& turned, Span run, std::vector<Span>* spans);

}  // namespace move_walk
