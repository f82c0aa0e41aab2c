#include "world/skeleton_moves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "world/move_shapes.h"

namespace move_walk {

namespace {

// Checks a vouching by edges or convex polygons may take per candidate and stretch: past
// them the rest of the stretch is left to the other shapes and the tests.
constexpr int64_t kMaxShapeChecks = int64_t{1} << 14;

// The steps of `run` a check vouches for, stretch by stretch: a stretch is doubled while
// `vouched(p, q)` holds for its steps p..q and halved where it does not, down to a step. A
// shape that holds the mover over a long stretch costs a few checks a doubling, and only a
// stretch where it stops holding is cut to single steps. Pushes the vouched runs onto `out`.
template <class Check>
void VouchedRuns(Span run, const Check& vouched, std::vector<Span>* out)
{
    int64_t j = run.first, len = 1, checks = 0;
    while (j <= run.last && checks++ < kMaxShapeChecks) {
        const int64_t q = j + std::min(len, run.last - j + 1) - 1;
        if (vouched(j, q)) {
            if (!out->empty() && out->back().last == j - 1) out->back().last = q;
            else out->push_back({j, q});
            j = q + 1;
            len = std::min(len * 2, int64_t{1} << 40);
        } else if (len > 1) {
            len /= 2;
        } else {
            ++j;
        }
    }
}

// Whether the pair test of self and a skeleton instance `skel` (colliding by its polygons)
// reads the polygons: else it stops at the boxes. It does when either side's sprite is precise
// and the skeleton's own test is installed.
bool ReadsPolygons(const CInstance* skel, const CInstance* other)
{
    const CSprite* mine = Sprite_Get(skel->spriteIndex);
    const CSprite* theirs = Sprite_Get(other->maskIndex >= 0 ? other->maskIndex : other->spriteIndex);
    return g_SkeletonCollisionHooks.instance && ((mine && mine->precise) || (theirs && theirs->precise));
}

// The steps of `meets` where self's box, with the margin, may reach into a skeleton's polygon
// (SkeletonUnvouched's polygon box): a stretch whose swept box lies wholly beyond one of a
// convex polygon's edges by the margin and the even-odd test's slack, or outside any other
// polygon with no edge of it that near (the notch of an L, which its box holds), is sure to miss
// it (no point of either is inside the other and no edges cross). Pushes the rest onto `out`.
void ApartFromPolygon(const std::vector<float>& polygon, const Walk& w, const float box0[4], float x0, float y0,
                      Span meets, std::vector<Span>* out)
{
    MoveConvex convex;
    const bool isConvex = MoveShapes::Convex(polygon, &convex);
    const double slack = isConvex ? convex.slack : MoveShapes::Slack(polygon);
    std::vector<Span> apart;
    VouchedRuns(
        meets,
        [&](int64_t p, int64_t q) {
            const double sx[2] = {static_cast<double>(w.X(p)) - x0, static_cast<double>(w.X(q)) - x0};
            const double sy[2] = {static_cast<double>(w.Y(p)) - y0, static_cast<double>(w.Y(q)) - y0};
            double l = std::min(box0[0], box0[2]) + std::min(sx[0], sx[1]);
            double r = std::max(box0[0], box0[2]) + std::max(sx[0], sx[1]);
            double t = std::min(box0[1], box0[3]) + std::min(sy[0], sy[1]);
            double b = std::max(box0[1], box0[3]) + std::max(sy[0], sy[1]);
            const double m = Margin(std::max({std::fabs(l), std::fabs(r), std::fabs(t), std::fabs(b)}));
            if (!std::isfinite(m)) return false;
            if (!isConvex) return MoveShapes::SideOf(polygon, {l, t, r, b}, m + slack) == 0;
            l -= m, r += m, t -= m, b += m;
            for (size_t i = 0; i < convex.nx.size(); ++i) {
                const double most = convex.nx[i] * (convex.nx[i] > 0 ? r : l) + convex.ny[i] * (convex.ny[i] > 0 ? b : t);
                if (most <= convex.c[i] - slack) return true;
            }
            return false;
        },
        &apart);
    int64_t from = meets.first;
    for (const Span& a : apart) {
        if (a.first > from) out->push_back({from, a.first - 1});
        from = std::max(from, a.last + 1);
    }
    if (from <= meets.last) out->push_back({from, meets.last});
}

// A closed range of values, for bounds on the test's float sums and products.
struct Range {
    double lo, hi;
};

Range Times(Range a, Range b)
{
    const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return {std::min({p[0], p[1], p[2], p[3]}), std::max({p[0], p[1], p[2], p[3]})};
}

double Magnitude(Range a) { return std::max(std::fabs(a.lo), std::fabs(a.hi)); }

// The orientation (q - o) x (p - o) the test computes in floats, for q - o exactly `edge`
// (its ends both given) and p - o within `dx` and `dy`: the exact value's range widened by the
// float error of the test's two differences, two products and last difference (a part in
// 2^24 of each, a fifth of it spare).
Range Orientation(Range ex, Range ey, Range dx, Range dy)
{
    const Range a = Times(ex, dy), b = Times(ey, dx);
    const double error = 5.0 * 0x1p-24 * (Magnitude(ex) * Magnitude(dy) + Magnitude(ey) * Magnitude(dx));
    return {a.lo - b.hi - error, a.hi - b.lo + error};
}

bool Opposite(Range a, Range b) { return (a.lo > 0 && b.hi < 0) || (a.hi < 0 && b.lo > 0); }

// The orientations the test's crossing of self's edge from `a` to `b` (posed where it stands,
// shifted by `s` and off by the pose's `e` a coordinate) with c's edge from `c` to `d` takes, as
// ranges widened by their float error: `out` [0] and [1] are a's and b's about c's edge (from its
// end before), [2] and [3] c's and d's about self's edge (from its first end). The ranges only
// narrow as the shifts do (each bound is monotone in them, rounding included).
void CrossingOrientations(const float* a, const float* b, const float* c, const float* d, const Shifts& s,
                          const double e[2], Range out[4])
{
    const auto moved = [&](const float* p, int k) { return Range{p[k] + s.lo[k] - e[k], p[k] + s.hi[k] + e[k]}; };
    const Range cdx{static_cast<double>(d[0]) - c[0], static_cast<double>(d[0]) - c[0]};
    const Range cdy{static_cast<double>(d[1]) - c[1], static_cast<double>(d[1]) - c[1]};
    const auto from = [](Range v, double o) { return Range{v.lo - o, v.hi - o}; };
    out[0] = Orientation(cdx, cdy, from(moved(a, 0), c[0]), from(moved(a, 1), c[1]));
    out[1] = Orientation(cdx, cdy, from(moved(b, 0), c[0]), from(moved(b, 1), c[1]));
    // Self's own edge: both ends shift alike, each off by the pose on its own.
    const Range abx{static_cast<double>(b[0]) - a[0] - 2 * e[0], static_cast<double>(b[0]) - a[0] + 2 * e[0]};
    const Range aby{static_cast<double>(b[1]) - a[1] - 2 * e[1], static_cast<double>(b[1]) - a[1] + 2 * e[1]};
    const auto to = [&](const float* p, int k) {
        const Range m = moved(a, k);
        return Range{p[k] - m.hi, p[k] - m.lo};
    };
    out[2] = Orientation(abx, aby, to(c, 0), to(c, 1));
    out[3] = Orientation(abx, aby, to(d, 0), to(d, 1));
}

// Whether the test's crossing of self's edge from `a` to `b` with c's edge from `c` to `d` is
// sure over the shifts `s` (see CrossingOrientations): each edge's ends lie apart on either side
// of the other's line by more than the float error of the orientations the test takes. Both are
// then nonzero with opposite signs, and the edges cross.
bool SureCrossing(const float* a, const float* b, const float* c, const float* d, const Shifts& s, const double e[2])
{
    Range o[4];
    CrossingOrientations(a, b, c, d, s, e, o);
    return Opposite(o[0], o[1]) && Opposite(o[2], o[3]);
}

// Whether the crossing may be sure over some stretch of the shifts `s`: not where both ends of
// either edge lie surely on one side of the other's line at every shift of `s`, as the ranges
// of every stretch within lie inside these (a skeleton deep inside the wall crosses none of its
// edges, and no check along it need ask).
bool MayCrossSurely(const float* a, const float* b, const float* c, const float* d, const Shifts& s, const double e[2])
{
    Range o[4];
    CrossingOrientations(a, b, c, d, s, e, o);
    const auto oneSide = [](Range p, Range q) { return (p.lo > 0 && q.lo > 0) || (p.hi < 0 && q.hi < 0); };
    return !oneSide(o[0], o[1]) && !oneSide(o[2], o[3]);
}

// Whether the box [l, r] x [t, b] lies `margin` inside every edge of the convex polygon.
bool InsideConvexBy(const MoveConvex& poly, double l, double t, double r, double b, double margin)
{
    for (size_t i = 0; i < poly.nx.size(); ++i) {
        const double least = poly.nx[i] * (poly.nx[i] > 0 ? l : r) + poly.ny[i] * (poly.ny[i] > 0 ? t : b);
        if (!(least >= poly.c[i] + margin)) return false;
    }
    return true;
}

// A skeleton's posed polygons as a box or a point is asked to lie inside them: the convex ones
// as their half-planes, every other one (concave, crossing) as its edges (see MoveShapes::SideOf).
struct WallPolygons {
    std::vector<MoveConvex> convex;
    std::vector<const std::vector<float>*> other;
    std::vector<double> otherSlack;
    bool Empty() const { return convex.empty() && other.empty(); }
    // Whether [l, r] x [t, b] lies inside one of them by its slack and `extra` more.
    bool Holds(double l, double t, double r, double b, double extra) const
    {
        for (const MoveConvex& poly : convex)
            if (InsideConvexBy(poly, l, t, r, b, poly.slack + extra)) return true;
        for (size_t i = 0; i < other.size(); ++i)
            if (MoveShapes::SideOf(*other[i], {l, t, r, b}, otherSlack[i] + extra) == 1) return true;
        return false;
    }
};

// The polygons of three points or more (the others are never inside, never crossed).
WallPolygons PolygonsOf(const std::vector<std::vector<float>>& polygons)
{
    WallPolygons out;
    MoveConvex cv;
    for (const std::vector<float>& v : polygons) {
        if (v.size() < 6) continue;
        if (MoveShapes::Convex(v, &cv)) {
            out.convex.push_back(cv);
        } else {
            out.other.push_back(&v);
            out.otherSlack.push_back(MoveShapes::Slack(v));
        }
    }
    return out;
}

// A rectangle inside a polygon turned from the axes covers only part of it (half of a square
// turned by 45 degrees; less of an L, whose inner corner costs the rectangles of every cell it
// touches), so the rectangles vouch for little of a walk out along its diagonal. The polygon
// itself vouches instead: two skeletons' test meets where a point of one is inside the other,
// and a point of self's, at every place of a stretch, is inside a polygon of c's where the box
// its shifts sweep is, by the pose's error and the test's slack. Pushes those steps of `run`
// (where the test finds c, see SkeletonsSure); `theirs` are c's posed polygons.
void SkeletonsInsidePolygon(const MoverParts& parts, const std::vector<std::vector<float>>& theirs, const Walk& w,
                            const Sweep& at, Span run, std::vector<Span>* spans)
{
    const WallPolygons polygons = PolygonsOf(theirs);
    if (polygons.Empty()) return;
    const double e = 12.0 * FloatSpacing(std::max(at.reach[0], at.reach[1]));
    VouchedRuns(
        run,
        [&](int64_t p, int64_t q) {
            const Shifts s = ShiftsOver(w, p, q);
            for (const MoveRect& pt : parts.corners) {
                // parts.corners are offsets from where the walk starts.
                const double x = pt.l + w.x, y = pt.t + w.y;
                if (polygons.Holds(x + s.lo[0] - e, y + s.lo[1] - e, x + s.hi[0] + e, y + s.hi[1] + e, 0.01)) return true;
            }
            return false;
        },
        spans);
}

}  // namespace

void SkeletonUnvouched(CInstance* self, const Candidate& c, const Walk& w, float dx, float dy, const float box0[4],
                       float x0, float y0, const Sweep& sweep, Span run, std::vector<Span>* out)
{
    std::vector<MoveRect> boxes;
    // The pair test is the one of the skeleton without a mask (a masked c is met by self's
    // test, which reads c's mask sprite, not its skeleton's).
    const bool theirs = MoveShapes::SkeletonShape(c.inst);
    if ((c.inst->instFlags & INSTANCE_BBOX_DIRTY) || !BoxPredictable(c.inst) ||
        !ReadsPolygons(theirs ? c.inst : self, theirs ? self : c.inst) || !MoveShapes::SkeletonBoxes(c.inst, &boxes)) {
        out->push_back(run);
        return;
    }
    // The polygons the boxes are of (those of three points or more, in order): one turned from
    // the axes, or concave, leaves much of its box empty.
    std::vector<MoveRect> inside, corners;
    std::vector<std::vector<float>> posed, boxed;
    if (MoveShapes::SkeletonParts(c.inst, &inside, &corners, &posed))
        for (std::vector<float>& v : posed)
            if (v.size() >= 6) boxed.push_back(std::move(v));
    if (boxed.size() != boxes.size()) boxed.clear();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const MoveRect& b = boxes[i];
        Span meets = run;
        for (int k = 0; k < 2 && meets.first <= meets.last; ++k) {
            const double m = Margin(std::max({sweep.reach[k], std::fabs(k == 0 ? b.l : b.t), std::fabs(k == 0 ? b.r : b.b)}));
            const double v0 = k == 0 ? x0 : y0;
            const double lo = std::min(box0[k], box0[k + 2]) - v0, hi = std::max(box0[k], box0[k + 2]) - v0;
            meets = Intersect(meets, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, meets.first, meets.last,
                                                 (k == 0 ? b.l : b.t) - m - hi, (k == 0 ? b.r : b.b) + m - lo));
        }
        if (meets.first > meets.last) continue;
        if (boxed.empty()) out->push_back(meets);
        else ApartFromPolygon(boxed[i], w, box0, x0, y0, meets, out);
    }
}

bool SkeletonPairSure(const CInstance* self, const CInstance* other, bool* readsMask)
{
    *readsMask = false;
    const PairKind kind = PairOf(self, other);
    if (kind == PairKind::Sprites) return true;
    if (!BoxPredictable(self) || !BoxPredictable(other) || !HasFrames(self) || !HasFrames(other)) return false;
    if (kind == PairKind::Skeletons) return false;
    const bool a = MoveShapes::SkeletonShape(self);
    *readsMask = ReadsPolygons(a ? self : other, a ? other : self);
    return true;
}

Span SkeletonTestInReach(const CInstance* self, const MoverParts& parts, const Candidate& c, const Walk& w, float dx,
                         float dy, Span run)
{
    const PairKind kind = PairOf(self, c.inst);
    if (kind == PairKind::Sprites) return run;
    // The largest float below 2^31, less the roundings' room at that size.
    constexpr double kReach = 2147483520.0 - 64.0 * 256.0 - 1.0;
    if (kind == PairKind::Skeletons) {
        // A wall's polygons stand still.
        std::vector<MoveRect> boxes;
        if (!MoveShapes::SkeletonBoxes(c.inst, &boxes)) return {1, 0};
        for (const MoveRect& b : boxes)
            for (const double v : {b.l, b.t, b.r, b.b})
                if (!(std::fabs(v) < kReach)) return {1, 0};
        if (!parts.polygons) return {1, 0};
        for (const MoveRect& b : parts.boxes) {
            for (int k = 0; k < 2 && run.first <= run.last; ++k) {
                // Self's polygons move with it: at the coordinate u they span lo..hi shifted by u.
                const double lo = k == 0 ? b.l : b.t, hi = k == 0 ? b.r : b.b;
                run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last,
                                                 -kReach - lo, kReach - hi));
            }
        }
        return run;
    }
    const bool mine = MoveShapes::SkeletonShape(self), theirs = MoveShapes::SkeletonShape(c.inst);
    if (!mine && !theirs) return run;
    std::vector<MoveRect> boxes;
    if (!MoveShapes::SkeletonBoxes(mine ? self : c.inst, &boxes) || boxes.empty()) return {1, 0};
    // The polygons' span, as the test takes it: over all of them.
    MoveRect skel = boxes.front();
    for (const MoveRect& b : boxes)
        skel = {std::min(skel.l, b.l), std::min(skel.t, b.t), std::max(skel.r, b.r), std::max(skel.b, b.b)};
    float own[4];
    if (!mine) CurrentBox(const_cast<CInstance*>(self), own);
    for (int k = 0; k < 2 && run.first <= run.last; ++k) {
        const double pLo = k == 0 ? skel.l : skel.t, pHi = k == 0 ? skel.r : skel.b;
        const double oLo = std::min(mine ? c.box[k] : own[k], mine ? c.box[k + 2] : own[k + 2]);
        const double oHi = std::max(mine ? c.box[k] : own[k], mine ? c.box[k + 2] : own[k + 2]);
        // The side standing still and the one moving with self, taken where self stands.
        const double fixedLo = mine ? oLo : pLo, fixedHi = mine ? oHi : pHi;
        const double movedLo = mine ? pLo : oLo, movedHi = mine ? pHi : oHi;
        const double at = k == 0 ? self->x : self->y;
        // The shared span starts at the larger low limit and ends at the smaller high one:
        // within reach where either low limit is and either high limit is.
        const double low = fixedLo >= -kReach ? -HUGE_VAL : at - kReach - movedLo;
        const double high = fixedHi <= kReach ? HUGE_VAL : at + kReach - movedHi;
        if (!(low <= high)) return {1, 0};
        run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last, low, high));
    }
    return run;
}

void SkeletonsCross(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, const Sweep& at,
                    Span run, std::vector<Span>* spans)
{
    std::vector<MoveRect> inside, corners;
    std::vector<std::vector<float>> theirs;
    if (parts.posed.empty() || !MoveShapes::SkeletonParts(c.inst, &inside, &corners, &theirs)) return;
    double e[2], tree[2];
    // On an axis the walk never moves along every place computes self's box and pose there from
    // the same coordinate, as where it stands: exactly the same.
    const bool still[2] = {w.X(run.first) == w.x && w.X(run.last) == w.x, w.Y(run.first) == w.y && w.Y(run.last) == w.y};
    for (int k = 0; k < 2; ++k) {
        const double spacing = FloatSpacing(at.reach[k]);
        // The pose of self at each place (see SureSpans in instance_moves); a box predicted by shifting.
        e[k] = still[k] ? 0.0 : 12.0 * spacing;
        tree[k] = still[k] ? 0.0 : 2.0 * spacing + 0.01;
    }
    run = FoundInTree(parts, c, w, dx, dy, tree, run);
    // Self's polygons' span where it stands, posed again at each place (off by `e`) and rounded
    // to whole units by half a unit up and a unit and a half down at most: the box test holds
    // where that still lies within c's box by the test's tolerance.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (const std::vector<float>& v : parts.posed)
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], static_cast<double>(v[i + k]) - (k == 0 ? w.x : w.y));
                hi[k] = std::max(hi[k], static_cast<double>(v[i + k]) - (k == 0 ? w.x : w.y));
            }
    for (int k = 0; k < 2 && run.first <= run.last; ++k) {
        const double room = 2.0 + e[k] + 0.01;
        const double cl = std::min(c.box[k], c.box[k + 2]), ch = std::max(c.box[k], c.box[k + 2]);
        if (still[k]) {
            // Self's box there as its test takes it, against c's both ways round.
            const double v0 = k == 0 ? w.x : w.y;
            const double ol = std::trunc(static_cast<float>(lo[k] + v0) + 0.5f);
            const double oh = std::trunc(static_cast<float>(hi[k] + v0) + 0.5f);
            if (!(ol < ch - 0.001 && cl < oh - 0.001)) run = {1, 0};
            continue;
        }
        run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last, cl + room - hi[k],
                                         ch - room - lo[k]));
    }
    if (run.first > run.last) return;
    // The pairs of edges whose spans over the whole run meet and whose crossing may be sure
    // somewhere along it: no other pair can vouch there.
    struct Pair {
        const float *a, *b, *c, *d;
    };
    std::vector<Pair> pairs;
    const Shifts all = ShiftsOver(w, run.first, run.last);
    constexpr size_t kMaxPairs = 4096;
    for (const std::vector<float>& m : parts.posed) {
        const size_t n = m.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const float* a = &m[2 * i];
            const float* b = &m[2 * ((i + 1) % n)];
            for (const std::vector<float>& t : theirs) {
                const size_t tn = t.size() / 2;
                if (tn < 3) continue;
                for (size_t q = 0, p = tn - 1; q < tn; p = q++) {
                    const float* cp = &t[2 * p];
                    const float* dp = &t[2 * q];
                    bool apart = false;
                    for (int k = 0; k < 2; ++k) {
                        const double ml = std::min(a[k], b[k]) + all.lo[k] - e[k], mh = std::max(a[k], b[k]) + all.hi[k] + e[k];
                        if (mh < std::min(cp[k], dp[k]) || ml > std::max(cp[k], dp[k])) apart = true;
                    }
                    if (!apart && pairs.size() < kMaxPairs && MayCrossSurely(a, b, cp, dp, all, e))
                        pairs.push_back({a, b, cp, dp});
                }
            }
        }
    }
    if (pairs.empty()) return;
    size_t last = 0;  // the pair that vouched last, tried first
    VouchedRuns(
        run,
        [&](int64_t p, int64_t q) {
            const Shifts s = ShiftsOver(w, p, q);
            if (SureCrossing(pairs[last].a, pairs[last].b, pairs[last].c, pairs[last].d, s, e)) return true;
            for (size_t i = 0; i < pairs.size(); ++i)
                if (SureCrossing(pairs[i].a, pairs[i].b, pairs[i].c, pairs[i].d, s, e)) {
                    last = i;
                    return true;
                }
            return false;
        },
        spans);
}

void SkeletonsSure(const MoverParts& parts, const Candidate& c, const Walk& w, float dx, float dy, const Sweep& at,
                   Span run, std::vector<Span>* spans)
{
    std::vector<MoveRect> inside, corners;
    std::vector<std::vector<float>> posed;
    if (!parts.polygons || !MoveShapes::SkeletonParts(c.inst, &inside, &corners, &posed)) return;
    double need[2];
    for (int k = 0; k < 2; ++k) {
        double reach = at.reach[k];
        for (const MoveRect& b : inside) reach = std::max({reach, std::fabs(k == 0 ? b.l : b.t), std::fabs(k == 0 ? b.r : b.b)});
        const double spacing = FloatSpacing(reach);
        // The pose of self at each place (twelve spacings, see SureSpans), the even-odd test's
        // slack at this reach (four) and the boxes' rounding to whole units, which the box
        // test before the polygons' must find overlapping (two and a spacing a side).
        need[k] = SureOverlap(reach) + 2.0 + 18.0 * spacing + 0.01;
    }
    run = FoundInTree(parts, c, w, dx, dy, need, run);
    if (run.first > run.last) return;
    // Self's point p (an offset) inside c's rectangle r: p + u within r less `need`.
    const auto push = [&](const MoveRect& p, const MoveRect& r, bool selfsPoint) {
        Span sure = run;
        for (int k = 0; k < 2 && sure.first <= sure.last; ++k) {
            const double pv = k == 0 ? p.l : p.t, lo = k == 0 ? r.l : r.t, hi = k == 0 ? r.r : r.b;
            const double from = selfsPoint ? lo + need[k] - pv : pv - hi + need[k];
            const double to = selfsPoint ? hi - need[k] - pv : pv - lo - need[k];
            sure = Intersect(sure, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, sure.first, sure.last, from, to));
        }
        if (sure.first <= sure.last) spans->push_back(sure);
    };
    for (const MoveRect& p : parts.corners)
        for (const MoveRect& r : inside) push(p, r, true);
    for (const MoveRect& p : corners)
        for (const MoveRect& r : parts.inside) push(p, r, false);
    SkeletonsInsidePolygon(parts, posed, w, at, run, spans);
}

void InsideWallPolygon(const std::vector<MoveRect>& own, const Candidate& c, const Walk& w, const Sweep& at,
                       const TurnedSlack& turned, Span run, std::vector<Span>* spans)
{
    std::vector<MoveRect> inside, corners;
    std::vector<std::vector<float>> posed;
    if (own.empty() || !MoveShapes::SkeletonParts(c.inst, &inside, &corners, &posed)) return;
    const WallPolygons polygons = PolygonsOf(posed);
    if (polygons.Empty()) return;
    double need[2], near[2], far[2];
    for (int k = 0; k < 2; ++k) {
        need[k] = SureOverlap(at.reach[k]) + turned.own[k];
        near[k] = std::max(static_cast<double>(c.rect[k]), static_cast<double>(c.box[k]));
        far[k] = std::min(static_cast<double>(c.rect[k + 2]), static_cast<double>(c.box[k + 2]));
    }
    const double sample = 2.0 * FloatSpacing(std::max(at.reach[0], at.reach[1])) + 0.01 + std::max(turned.wall[0], turned.wall[1]);
    VouchedRuns(
        run,
        [&](int64_t p, int64_t q) {
            const Shifts s = ShiftsOver(w, p, q);
            for (const MoveRect& o : own) {
                bool wide = true;
                for (int k = 0; k < 2 && wide; ++k) {
                    const double lo = (k == 0 ? o.l : o.t) + (k == 0 ? w.x : w.y);
                    const double hi = (k == 0 ? o.r : o.b) + (k == 0 ? w.x : w.y);
                    // The overlap with [near, far] is least at one end of the shifts.
                    for (const double u : {s.lo[k], s.hi[k]})
                        wide = wide && std::min(hi + u, far[k]) - std::max(lo + u, near[k]) >= need[k];
                }
                if (!wide) continue;
                const double l = o.l + w.x + s.lo[0], r = o.r + w.x + s.hi[0];
                const double t = o.t + w.y + s.lo[1], b = o.b + w.y + s.hi[1];
                if (polygons.Holds(l, t, r, b, sample)) return true;
            }
            return false;
        },
        spans);
}

}  // namespace move_walk
