#include "world/instance_moves.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "assets/sprite.h"
#include "assets/sprite_fold.h"
#include "script/instance.h"
#include "script/instance_bbox.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/collision_index.h"
#include "world/collision_queries.h"
#include "world/float_walk.h"
#include "world/move_shapes.h"
#include "world/move_walk.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/skeleton_moves.h"

using namespace move_walk;

namespace {

CInstance* Mover(TWObjectBase* self)
{
    if (self && self->objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(self);
    Code_RuntimeError("current self is not an instance");
    return nullptr;
}

bool Free(CInstance* inst, float x, float y, bool againstAll)
{
    return againstAll ? Command_PlaceEmpty(inst, x, y, -3) : Command_PlaceFree(inst, x, y);
}

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// The nearest multiple of snap (halves to even), or v when snap is not positive.
float Snap(float v, float snap) { return snap > 0 ? std::nearbyint(v / snap) * snap : v; }

// First free angle turning from a0 by 10 degrees a step (35 steps, `sign` the way);
// a0 + sign * 350 when none is. Every blocked test notes a hit.
float FirstFreeAngle(CInstance* inst, float x0, float y0, float a0, int sign, bool againstAll, bool* hit)
{
    for (int k = 1; k <= 35; ++k) {
        const float a = a0 + static_cast<float>(sign * 10 * k);
        const float r = Radians(a);
        if (Free(inst, x0 + std::cos(r) * inst->speed, y0 - std::sin(r) * inst->speed, againstAll)) return a;
        *hit = true;
    }
    return a0 + static_cast<float>(sign * 350);
}

// Steps a contact or outside move tests one by one before it asks the collision tree what
// its walk can meet.
constexpr int64_t kPlainSteps = 64;
// The walk asks the tree about a window of steps at a time, four times longer each time it
// passes one whole: a walk that soon meets something pays only for what lies near, and a walk
// of 2^31 steps asks a dozen times.
constexpr int64_t kFirstWindow = 128;
constexpr int64_t kLastWindow = int64_t{1} << 40;

bool Same(float a, float b) { return a == b || (a != a && b != b); }

// A float no greater (no less) than v.
float Down(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
}
float Up(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
}

// The sweep of self's box over the steps [lo, hi] of the walk (see Sweep).
Sweep SweepOf(const Walk& w, const float box0[4], float x0, float y0, int64_t lo, int64_t hi)
{
    Sweep s;
    const float v0[2] = {x0, y0};
    const float from[2] = {w.X(lo), w.Y(lo)}, to[2] = {w.X(hi), w.Y(hi)};
    for (int k = 0; k < 2; ++k) {
        const double a = static_cast<double>(from[k]) - v0[k], b = static_cast<double>(to[k]) - v0[k];
        s.shiftMin[k] = std::min(a, b);
        s.shiftMax[k] = std::max(a, b);
        // Every position of the sweep and every edge of its boxes lies within this.
        s.reach[k] = std::max({std::fabs(static_cast<double>(from[k])), std::fabs(static_cast<double>(to[k])),
                               std::fabs(static_cast<double>(v0[k]))}) +
                     std::max(std::fabs(static_cast<double>(box0[k]) - v0[k]),
                              std::fabs(static_cast<double>(box0[k + 2]) - v0[k]));
    }
    return s;
}

struct Gathering {
    CInstance* self;
    bool againstAll;
    std::vector<Candidate>* out;
};

bool Gather(CInstance* inst, const CollisionTree::Rect& r, void* context)
{
    auto& g = *static_cast<Gathering*>(context);
    if (inst->objectKind != OBJECT_KIND_INSTANCE || (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)))
        return true;
    if (inst->id == g.self->id || (!g.againstAll && !(inst->instFlags & INSTANCE_SOLID))) return true;
    Candidate c{inst, {r.min[0], r.min[1], r.max[0], r.max[1]}, {}, inst->instFlags & INSTANCE_BBOX_DIRTY};
    std::copy(inst->bbox, inst->bbox + 4, c.box);
    g.out->push_back(c);
    return true;
}

// Every instance a test along the steps [lo, hi] could find: the tree entries the swept box
// meets, widened by the margin. A test places self, brings the tree up to date and searches it
// with self's box, so an instance whose entry lies apart from the swept box is never tested.
void Candidates(CInstance* self, bool againstAll, const Sweep& s, const float box0[4], std::vector<Candidate>* out)
{
    out->clear();
    Collision_UpdateMovedInstances();
    if (!g_CollisionTree) return;
    float min[2], max[2];
    for (int k = 0; k < 2; ++k) {
        const double m = Margin(s.reach[k]);
        min[k] = Down(std::min(box0[k], box0[k + 2]) + s.shiftMin[k] - m);
        max[k] = Up(std::max(box0[k], box0[k + 2]) + s.shiftMax[k] + m);
    }
    Gathering g{self, againstAll, out};
    g_CollisionTree->SearchRects(min, max, Gather, &g);
}

bool CandidatesChanged(const std::vector<Candidate>& cs)
{
    for (const Candidate& c : cs)
        if ((c.inst->instFlags & INSTANCE_BBOX_DIRTY) != c.dirty || !std::equal(c.box, c.box + 4, c.inst->bbox))
            return true;
    return false;
}

// Sorted, overlapping and touching runs joined.
void Merge(std::vector<Span>* spans)
{
    std::sort(spans->begin(), spans->end(), [](Span a, Span b) { return a.first < b.first; });
    std::vector<Span> merged;
    for (Span s : *spans) {
        if (s.first > s.last) continue;
        if (!merged.empty() && s.first <= merged.back().last + 1) merged.back().last = std::max(merged.back().last, s.last);
        else merged.push_back(s);
    }
    spans->swap(merged);
}

// Whether a test along the walk may run game code (see PosedByGame), which may make, move or
// change instances the candidates do not show: after any tested step the walk goes back to
// the tree before it takes a step untested.
bool GameMayRun(const std::vector<Candidate>& cs)
{
    for (const Candidate& c : cs)
        if (PosedByGame(c.inst)) return true;
    return false;
}

// Whether a posed skeleton whose pose runs game code waits on the moved list: the next search
// (each test's, and the walk's own look at the tree) poses it and runs that code. The unit walk
// searches once a step, so while one waits the walk may neither skip a step nor search on its
// own: it leaves the steps to unit tests until the list is clear of such skeletons.
bool GameCodeWaits()
{
    for (InstanceListNode* node = g_MovedList.next; node != &g_MovedList; node = node->next) {
        const CInstance* inst = Collision_MovedInstance(node);
        if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && PosedByGame(inst)) return true;
    }
    return false;
}

// The steps of [first, last] where self's box (box0 at x0, y0, widened by the margin) meets
// candidate c's tree entry: the tree may hand c to a test there.
Span EntryMet(const Candidate& c, const Walk& w, float dx, float dy, const float box0[4], float x0, float y0,
              const Sweep& sweep, int64_t first, int64_t last)
{
    Span run{first, last};
    for (int k = 0; k < 2 && run.first <= run.last; ++k) {
        const double m = Margin(std::max(sweep.reach[k], std::max(std::fabs(static_cast<double>(c.rect[k])),
                                                                  std::fabs(static_cast<double>(c.rect[k + 2])))));
        const double v0 = k == 0 ? x0 : y0;
        const double lo = std::min(box0[k], box0[k + 2]), hi = std::max(box0[k], box0[k + 2]);
        run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last,
                                         c.rect[k] - m - hi + v0, c.rect[k + 2] + m - lo + v0));
    }
    return run;
}

// `spans` (sorted, apart) less every step of `holes`.
void Carve(std::vector<Span>* spans, std::vector<Span> holes)
{
    Merge(&holes);
    std::vector<Span> out;
    for (Span s : *spans) {
        for (const Span& h : holes) {
            if (h.last < s.first || h.first > s.last) continue;
            if (h.first > s.first) out.push_back({s.first, h.first - 1});
            s.first = h.last + 1;
            if (s.first > s.last) break;
        }
        if (s.first <= s.last) out.push_back(s);
    }
    spans->swap(out);
}

// The steps of `run` where a test may find candidate c: those where self's box, with the
// margin, lies inside none of c's empty rectangles (there every sample of the test reads
// empty on c's side, so the test is sure to miss). Pushes them onto `out`.
void Unvouched(MoveShapes& shapes, const Candidate& c, const Walk& w, float dx, float dy, const float box0[4], float x0,
               float y0, const Sweep& sweep, Span run, std::vector<Span>* out)
{
    std::vector<MoveRect> empty;
    const double pos[2] = {std::fabs(static_cast<double>(c.inst->x)), std::fabs(static_cast<double>(c.inst->y))};
    if ((c.inst->instFlags & INSTANCE_BBOX_DIRTY) || !shapes.Empty(c.inst, &empty)) {
        out->push_back(run);
        return;
    }
    std::vector<Span> misses;
    for (const MoveRect& e : empty) {
        Span miss = run;
        for (int k = 0; k < 2 && miss.first <= miss.last; ++k) {
            const double at = k == 0 ? c.inst->x : c.inst->y;
            const double m = Margin(std::max({sweep.reach[k], pos[k], std::fabs(static_cast<double>(c.rect[k])),
                                               std::fabs(static_cast<double>(c.rect[k + 2]))}));
            const double v0 = k == 0 ? x0 : y0;
            const double lo = std::min(box0[k], box0[k + 2]) - v0, hi = std::max(box0[k], box0[k + 2]) - v0;
            // Self's box at the coordinate v, widened by the margin, inside the rectangle.
            miss = Intersect(miss, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, miss.first, miss.last,
                                               (k == 0 ? e.l : e.t) + at + m - lo, (k == 0 ? e.r : e.b) + at - m - hi));
        }
        if (miss.first <= miss.last) misses.push_back(miss);
    }
    Merge(&misses);
    int64_t from = run.first;
    for (const Span& m : misses) {
        if (m.first > from) out->push_back({from, m.first - 1});
        from = std::max(from, m.last + 1);
    }
    if (from <= run.last) out->push_back({from, run.last});
}

// Stretches of a walk a turned-rectangle pair is split into at most, per candidate and window:
// a walk that grazes the rectangle past this tests the rest step by step.
constexpr int kMaxTurnedStretches = 1 << 12;

// An instance's turned rectangle as the pair test takes it; false when a corner is no number.
bool TurnedCorners(CInstance* inst, double out[8])
{
    float f[8];
    inst->GetRotatedBox(f);
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(f[i])) return false;
        out[i] = f[i];
    }
    return true;
}

// The steps of `run` where self's turned rectangle may meet candidate c's (either sprite
// collides as one, so the pair test first asks whether the two are apart on an edge normal of
// either). The rectangles are convex, so along the walk the steps where an axis keeps them apart
// gather at the ends; the walk is cut in halves until each stretch is kept apart on one axis for
// every shift it holds, or is a single step. The test computes self's corners at each place and
// both normals in floats: self's corners stray a few spacings from a shift of where they stand
// now, a normal turns by the error of its edge over the edge's length (so the projections of two
// points D apart stray by that times D), and the projections round; an axis vouches only for a
// gap wider than all of it. Pushes the rest onto `out`.
void TurnedUnvouched(CInstance* self, const Candidate& c, const Walk& w, float x0, float y0, Span run,
                     std::vector<Span>* out)
{
    double a[8], b[8];
    if ((c.inst->instFlags & INSTANCE_BBOX_DIRTY) || (c.inst->skeleton && c.inst->maskIndex < 0) ||
        !TurnedCorners(self, a) || !TurnedCorners(c.inst, b)) {
        out->push_back(run);
        return;
    }
    // A rectangle's first two edges give its normals, as the test takes them.
    struct Axis {
        double nx, ny, len;
    } axes[4];
    const double* boxes[2] = {a, b};
    for (int k = 0; k < 4; ++k) {
        const double* q = boxes[k / 2];
        const int e = k % 2;
        const double ex = q[2 * e + 2] - q[2 * e], ey = q[2 * e + 3] - q[2 * e + 1];
        const double len = std::hypot(ex, ey);
        axes[k] = len > 0 ? Axis{-ey / len, ex / len, len} : Axis{0, 0, 0};
    }
    const auto extent = [](const double* q, double nx, double ny, double* lo, double* hi) {
        *lo = INFINITY;
        *hi = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            const double p = q[2 * i] * nx + q[2 * i + 1] * ny;
            *lo = std::min(*lo, p);
            *hi = std::max(*hi, p);
        }
    };
    // Whether every shift of self over the steps [p, q] keeps the two apart.
    const auto apart = [&](int64_t p, int64_t q) {
        const double sx[2] = {static_cast<double>(w.X(p)) - x0, static_cast<double>(w.X(q)) - x0};
        const double sy[2] = {static_cast<double>(w.Y(p)) - y0, static_cast<double>(w.Y(q)) - y0};
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 2; ++k) {
                const double va = a[2 * i + k], vb = b[2 * i + k];
                const double* sh = k == 0 ? sx : sy;
                lo[k] = std::min({lo[k], vb, va + std::min(sh[0], sh[1])});
                hi[k] = std::max({hi[k], vb, va + std::max(sh[0], sh[1])});
            }
        const double reach = std::max({std::fabs(lo[0]), std::fabs(hi[0]), std::fabs(lo[1]), std::fabs(hi[1]),
                                       std::fabs(static_cast<double>(c.inst->x)), std::fabs(static_cast<double>(c.inst->y)),
                                       std::fabs(static_cast<double>(w.X(p))), std::fabs(static_cast<double>(w.X(q))),
                                       std::fabs(static_cast<double>(w.Y(p))), std::fabs(static_cast<double>(w.Y(q)))});
        if (!std::isfinite(reach)) return false;
        const double spacing = FloatSpacing(reach);
        const double span = std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
        for (const Axis& n : axes) {
            // A short edge's normal is no more than noise at this reach (and a degenerate one
            // the test skips).
            if (!(n.len >= 64.0 * spacing)) continue;
            const double turn = 16.0 * spacing / n.len + 1e-6;
            const double slack = turn * span + 16.0 * spacing + 0.01;
            double alo, ahi, blo, bhi;
            extent(a, n.nx, n.ny, &alo, &ahi);
            extent(b, n.nx, n.ny, &blo, &bhi);
            double smin = INFINITY, smax = -INFINITY;
            for (const double u : sx)
                for (const double v : sy) {
                    smin = std::min(smin, u * n.nx + v * n.ny);
                    smax = std::max(smax, u * n.nx + v * n.ny);
                }
            if (blo - (ahi + smax) > slack || (alo + smin) - bhi > slack) return true;
        }
        return false;
    };
    std::vector<Span> stretches = {run};
    int examined = 0;
    while (!stretches.empty()) {
        const Span stretch = stretches.back();
        stretches.pop_back();
        if (examined++ >= kMaxTurnedStretches) {
            out->push_back(stretch);
            continue;
        }
        if (apart(stretch.first, stretch.last)) continue;
        if (stretch.first == stretch.last) {
            out->push_back(stretch);
            continue;
        }
        const int64_t mid = stretch.first + (stretch.last - stretch.first) / 2;
        stretches.push_back({mid + 1, stretch.last});
        stretches.push_back({stretch.first, mid});
    }
}

// Checks of stretches a turned candidate's frame may take per call: a walk that grazes its edge
// closer than this settles tests the rest step by step.
constexpr int64_t kMaxFrameChecks = int64_t{1} << 24;
// Steps in a row that no bound vouches after which a turned candidate's frame stops looking
// further along this window.
constexpr int64_t kMaxFrameRun = int64_t{1} << 12;

// Whether the pair test of self and c reads c's side by its frame, sample by sample: either
// sprite is precise and the sprites' own test is installed. A side that is not precise reads
// solid throughout its window then, which its frame map's empty rectangles leave out.
bool ReadsFrames(const CInstance* self, const CInstance* c)
{
    if (self->skeleton || c->skeleton) return false;
    const CSprite* mine = Sprite_Get(self->maskIndex >= 0 ? self->maskIndex : self->spriteIndex);
    const CSprite* theirs = Sprite_Get(c->maskIndex >= 0 ? c->maskIndex : c->spriteIndex);
    return mine && theirs && (mine->precise || theirs->precise);
}

// Whether a walk's coordinate from a to b stays in one binade of floats: each step there adds
// the same rounded step (all but the first on a tie of ties to even), so every place between
// lies within a spacing of the straight line through the ends. `spacing` is that spacing, or
// nought when the coordinate stands.
bool OneSpacing(float a, float b, double* spacing)
{
    if (a == b) {
        *spacing = 0;
        return std::isfinite(a);
    }
    if (!std::isfinite(a) || !std::isfinite(b) || std::signbit(a) != std::signbit(b)) return false;
    const auto binade = [](float v) { return v == 0 ? -126 : std::max(std::ilogb(v), -126); };
    if (binade(a) != binade(b)) return false;
    *spacing = std::ldexp(1.0, binade(a) - 23);
    return true;
}

// Whether every sample self's box may give on the steps from the place (px, py) to (qx, qy)
// maps into c's frame inside one rectangle c reads empty there, bounded over the strip the box
// sweeps rather than the rectangle about its ends: along a turned edge a walk parallel to it
// keeps its distance for any number of steps, while that rectangle's far corners reach into it
// after a few. Where both coordinates keep one spacing (OneSpacing), the places lie within it
// of the straight line between the ends, so the boxes lie in the hull of the two end boxes
// widened by it (and by the box's own rounding and a sample's reach past it). The test's map
// rounds the sample's difference from c's position and its products by c's cosine and sine,
// which stray from the exact linear form by a few spacings of their own size (a bound, taken
// at the hull's corners, where the linear form has its extremes); the rest of the map, the
// sum's rounding, the division by the scale and the origin's addition, is monotone and is
// computed here exactly as the test computes it, at the bound's ends.
bool SlantedClear(const FrameMap& fm, const double box[4], float x0, float y0, float px, float py, float qx, float qy,
                  bool inclusive, bool keptInBox, bool snapped, bool part = false)
{
    double gx, gy;
    if (!OneSpacing(px, qx, &gx) || !OneSpacing(py, qy, &gy)) return false;
    const double sx[2] = {static_cast<double>(px) - x0, static_cast<double>(qx) - x0};
    const double sy[2] = {static_cast<double>(py) - y0, static_cast<double>(qy) - y0};
    const double reach = std::max({std::fabs(box[0] + sx[0]), std::fabs(box[0] + sx[1]), std::fabs(box[2] + sx[0]),
                                   std::fabs(box[2] + sx[1]), std::fabs(box[1] + sy[0]), std::fabs(box[1] + sy[1]),
                                   std::fabs(box[3] + sy[0]), std::fabs(box[3] + sy[1])});
    if (!std::isfinite(reach)) return false;
    const double spacing = FloatSpacing(reach);
    // A box within a spacing and a half of its shift (a pixel more under the inclusive rules,
    // whose boxes lie on the pixel grid), its samples up to half a pixel past it (a whole one
    // under the inclusive rules, which truncate), each rounded to a float by up to a spacing.
    // Samples self's own window refuses are read by no test: kept in its box, they pass it by
    // no more than its map's rounding, a few 2^-24 of the box's offsets from self.
    const double offsets = std::max({std::fabs(box[0] - x0), std::fabs(box[2] - x0), std::fabs(box[1] - y0),
                                     std::fabs(box[3] - y0)});
    // Snapped (see FrameUnvouched), `box` is self's unsnapped box less half a pixel, which holds
    // every sample there; elsewhere each of its edges is a float sum of the position and one
    // constant, and of that and another (four roundings between two places, a spacing of the
    // largest of the position and the offsets each), and a sample rounds to a float.
    // A part of self's mask (see MoveShapes::Cover) holds its samples' exact offsets from each
    // place: only the sample's difference from the place rounds (and a flipped side's place a
    // pixel back under the inclusive rules, by half a spacing of its own).
    const double m = part       ? spacing + 0x1p-18 * (offsets + 1.0)
                     : snapped  ? 4.5 * FloatSpacing(reach + 2.0 * offsets + 2.0)
                     : keptInBox ? 2.5 * spacing + 0x1p-18 * (offsets + 1.0)
                                 : 2.5 * spacing + (inclusive ? 2.0 : 0.5);
    const double mx = m + gx, my = m + gy;
    const double fx = fm.x, fy = fm.y, c = fm.c, s = fm.s;
    double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY, rx = 0, ry = 0;
    for (int end = 0; end < 2; ++end)
        for (const double X : {box[0] + sx[end] - mx, box[2] + sx[end] + mx})
            for (const double Y : {box[1] + sy[end] - my, box[3] + sy[end] + my}) {
                const double ax = X - fx, ay = Y - fy;
                const double u = ax * c + ay * s, v = ay * c - ax * s;
                ulo = std::min(ulo, u);
                uhi = std::max(uhi, u);
                vlo = std::min(vlo, v);
                vhi = std::max(vhi, v);
                rx = std::max(rx, std::fabs(ax));
                ry = std::max(ry, std::fabs(ay));
            }
    // Each of the difference, the product and the sum rounds by at most 2^-24 of its size
    // (twice that allowed), and these doubles by far less.
    const double err = 0x1p-22 * (std::fabs(c) + std::fabs(s)) * std::max(rx, ry) + 0x1p-40 * (rx + ry) + 0x1p-126;
    const float sums[2][2] = {{static_cast<float>(ulo - err), static_cast<float>(uhi + err)},
                              {static_cast<float>(vlo - err), static_cast<float>(vhi + err)}};
    float lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
        if (!std::isfinite(sums[k][0]) || !std::isfinite(sums[k][1])) return false;
        const float scale = k == 0 ? fm.xs : fm.ys, origin = k == 0 ? fm.xo : fm.yo;
        const float a = sums[k][0] / scale + origin, b = sums[k][1] / scale + origin;
        if (a != a || b != b) return false;
        lo[k] = std::min(a, b);
        hi[k] = std::max(a, b);
    }
    for (const MoveRect& z : fm.empty)
        if (lo[0] >= z.l && hi[0] < z.r && lo[1] >= z.t && hi[1] < z.b) return true;
    return false;
}

// Whether no sample of the grid [X0, X1] x [Y0, Y1] (its corners in `X`, `Y`, as doubles the
// test rounds its samples from) can pass c's side where its tiny scale collapses an axis over
// them: a sample passes that axis only where its turned sum is nought, at the origin's
// coordinate there, so every sample the test may read maps into the origin's row (column) at a
// coordinate of the other axis within [ulo, uhi] ([vlo, vhi]), the range the corners bound. A
// wall drawn as a line narrower than a sample is straddled by any box across it, whose
// corners' coordinates on the collapsed axis then span every row; but it meets nothing where
// that row is empty in the frame or solid only out of the stretch's reach.
bool FoldedClear(const FrameMap& fm, const double X[2], const double Y[2], float ulo, float uhi, float vlo, float vhi)
{
    const double columns = X[1] - X[0] + 1, rows = Y[1] - Y[0] + 1;
    if (!(columns >= 1 && columns <= 0x1p62 && rows >= 1 && rows <= 0x1p62)) return false;
    const TurnedFold k = SpriteMask_TurnedFold(X[0], static_cast<int64_t>(columns), Y[0], static_cast<int64_t>(rows),
                                               fm.x, fm.y, fm.c, fm.s, fm.xs, fm.ys, fm.xo, fm.yo, fm.wl, fm.wt,
                                               fm.wr, fm.wb);
    if (!k.u && !k.v) return false;
    // An infinite coordinate lies past the finite window as any beyond a float's range does,
    // where the window's endless rectangles take it.
    const auto inRange = [](float f) { return std::clamp(static_cast<double>(f), -1e39, 1e39); };
    double lo[2] = {inRange(ulo), inRange(vlo)}, hi[2] = {inRange(uhi), inRange(vhi)};
    const bool fold[2] = {k.u, k.v};
    const double at[2] = {k.uAt, k.vAt};
    for (int a = 0; a < 2; ++a) {
        if (!fold[a]) continue;
        // Beyond the corners' range no sample's sum is nought.
        if (!(lo[a] <= at[a] && at[a] <= hi[a])) return true;
        lo[a] = hi[a] = at[a];
    }
    // The other axis's range must lie in the rectangles that hold the origin's coordinate,
    // taken together: along that row they are intervals.
    const int free = fold[0] ? 1 : 0, held = 1 - free;
    std::vector<std::pair<double, double>> spans;
    for (const MoveRect& z : fm.empty) {
        const double zlo[2] = {z.l, z.t}, zhi[2] = {z.r, z.b};
        if (!(at[held] >= zlo[held] && at[held] < zhi[held])) continue;
        if (fold[free]) {
            if (at[free] >= zlo[free] && at[free] < zhi[free]) return true;
            continue;
        }
        spans.push_back({zlo[free], zhi[free]});
    }
    if (fold[free]) return false;
    std::sort(spans.begin(), spans.end());
    double from = lo[free];
    for (const auto& [l, r] : spans) {
        if (l > from) break;
        if (r > from) from = r;
        if (from > hi[free]) return true;
    }
    return false;
}

// The steps of `run` where a test may find candidate c, turned, by its own frame: those where
// some sample self's box may give the test maps into c's frame outside every rectangle c reads
// empty there. Along a turned edge the room rectangles inside it vouch only for stretches as
// short as the walk is near it, and a bound on the float map's error may exceed a gap of a
// pixel far out; but the map is monotone, so the samples' four corners bound it exactly, as the
// test computes it. Stretches of the walk are doubled while each is vouched for and halved where
// one is not, down to single steps; self's box at a step stays within a spacing and a half of
// its shift (and a pixel more under the inclusive rules, whose boxes lie on the pixel grid).
// Pushes the rest onto `out`.
void FrameUnvouched(MoveShapes& shapes, CInstance* self, const Candidate& c, const Walk& w, const float box0[4],
                    float x0, float y0, Span run, std::vector<Span>* out, int64_t* horizon)
{
    FrameMap fm;
    if ((c.inst->instFlags & INSTANCE_BBOX_DIRTY) || !ReadsFrames(self, c.inst) || !shapes.FrameEmpty(c.inst, &fm)) {
        out->push_back(run);
        return;
    }
    // Under the inclusive rules a box lies on the pixel grid: a shift may move it a pixel more.
    const bool inclusive = g_CollisionInclusiveBoxes;
    const double grid = inclusive ? 1.0 : 0.0;
    const double bl = std::min(box0[0], box0[2]), br = std::max(box0[0], box0[2]);
    const double bt = std::min(box0[1], box0[3]), bb = std::max(box0[1], box0[3]);
    const double box[4] = {bl, bt, br, bb};
    // The exclusive rules read a sample only inside both windows; an unturned side's window
    // lies in its box, but not a sprite's with nine slices, even turned off: its box is the
    // sliced one, whose flipped far edge is truncated short of the window.
    const CSprite* own = Sprite_Get(self->maskIndex >= 0 ? self->maskIndex : self->spriteIndex);
    const bool keptInBox = !inclusive && own && own->nineSlice == nullptr && self->imageAngle >= -0.00001f &&
                           self->imageAngle <= 0.00001f && std::isfinite(self->imageXScale) &&
                           std::isfinite(self->imageYScale);
    const double keptSlop = 0x1p-18 * (std::max({std::fabs(bl - x0), std::fabs(br - x0), std::fabs(bt - y0),
                                                 std::fabs(bb - y0)}) +
                                       1.0);
    // The inclusive rules snap a sprite's box to whole pixels, turned or not, unless it is
    // sliced, and read the whole pixels of the two boxes' overlap truncated: its edges are whole,
    // so every pixel read lies in self's box (a truncated edge of the other's box never passes a
    // whole one). Self's box at a place is computed here as its test computes it; each edge only
    // grows with the position, so over a stretch the box ranges between the boxes at its ends.
    // Unsnapped, the box's edges less half a pixel bound the snapped box's pixels (a pixel's
    // edge rounds to the nearest whole, the far one less a pixel).
    const bool snapped = inclusive && own && own->nineSlice == nullptr && !self->skeleton &&
                         std::isfinite(self->imageAngle) && std::isfinite(self->imageXScale) &&
                         std::isfinite(self->imageYScale);
    double loose[4] = {bl, bt, br, bb};
    bool slanted = snapped && self->imageAngle == 0.0f;
    if (slanted) {
        float u[4];
        Instance_BoxAt(self, own, x0, y0, false, u);
        for (int k = 0; k < 4; ++k) {
            loose[k] = static_cast<double>(u[k]) - 0.5;
            slanted = slanted && std::isfinite(u[k]);
        }
        if (loose[0] > loose[2]) std::swap(loose[0], loose[2]);
        if (loose[1] > loose[3]) std::swap(loose[1], loose[3]);
    }
    // Where self's side reads its mask, only its solid pixels can meet c: a box in a wall while
    // its mask stays clear is vouched by those (Cover's rectangles, offsets from self).
    std::vector<MoveRect> parts;
    if (!shapes.Cover(self, &parts)) parts.clear();
    // Whether the steps from the place (px, py) to (qx, qy) are vouched for: every sample self's
    // box may give there, or those of `part` (room offsets from self) among them.
    const auto vouched = [&](float px, float py, float qx, float qy, const MoveRect* part) {
        const double sx[2] = {static_cast<double>(px) - x0, static_cast<double>(qx) - x0};
        const double sy[2] = {static_cast<double>(py) - y0, static_cast<double>(qy) - y0};
        const double l = bl + std::min(sx[0], sx[1]), r = br + std::max(sx[0], sx[1]);
        const double t = bt + std::min(sy[0], sy[1]), b = bb + std::max(sy[0], sy[1]);
        const double reach = std::max({std::fabs(l), std::fabs(r), std::fabs(t), std::fabs(b)});
        if (!std::isfinite(reach)) return false;
        const double e = 1.5 * FloatSpacing(reach) + grid;
        // The first and last sample on each axis, or a float beyond it: the exclusive rules take
        // pixel centres from the pixel under the box's near edge up to its far edge, the
        // inclusive rules whole pixels truncated from both.
        // (Kept in doubles too: the samples between are those the tests round from them.)
        double Xd[2], Yd[2];
        if (inclusive) {
            Xd[0] = std::trunc(l - e);
            Xd[1] = std::trunc(r + e);
            Yd[0] = std::trunc(t - e);
            Yd[1] = std::trunc(b + e);
        } else {
            Xd[0] = std::floor(l - e) + 0.5;
            Xd[1] = std::ceil(r + e) - 0.5;
            Yd[0] = std::floor(t - e) + 0.5;
            Yd[1] = std::ceil(b + e) - 0.5;
        }
        if (snapped) {
            float a[4], b[4];
            Instance_BoxAt(self, own, px, py, true, a);
            Instance_BoxAt(self, own, qx, qy, true, b);
            Xd[0] = std::min(a[0], b[0]);
            Yd[0] = std::min(a[1], b[1]);
            Xd[1] = std::max(a[2], b[2]);
            Yd[1] = std::max(a[3], b[3]);
            if (!(std::isfinite(Xd[0]) && std::isfinite(Xd[1]) && std::isfinite(Yd[0]) && std::isfinite(Yd[1])))
                return false;
            if (Xd[0] > Xd[1] || Yd[0] > Yd[1]) return true;
        } else if (keptInBox && reach < 0x1p22) {
            // There the pixel centres are floats as they are, and an unturned side's window
            // refuses those past its box by more than its map's rounding: the centre of the
            // pixel under a far edge is read only where the box reaches it.
            const double k = e + keptSlop;
            Xd[0] = std::ceil(l - k - 0.5) + 0.5;
            Xd[1] = std::floor(r + k - 0.5) + 0.5;
            Yd[0] = std::ceil(t - k - 0.5) + 0.5;
            Yd[1] = std::floor(b + k - 0.5) + 0.5;
            if (Xd[0] > Xd[1] || Yd[0] > Yd[1]) return true;
        }
        float X[2] = {static_cast<float>(Xd[0]), static_cast<float>(Xd[1])};
        float Y[2] = {static_cast<float>(Yd[0]), static_cast<float>(Yd[1])};
        if (part) {
            // The part's samples: its offsets from each place, with the rounding of a sample's
            // difference from the place, among the box's. Floats about them hold them as the
            // test rounds them (no longer on the samples' grid).
            const double s = FloatSpacing(reach);
            const double pl = std::max(Xd[0], std::min(px, qx) + part->l - s);
            const double pr = std::min(Xd[1], std::max(px, qx) + part->r + s);
            const double pt = std::max(Yd[0], std::min(py, qy) + part->t - s);
            const double pb = std::min(Yd[1], std::max(py, qy) + part->b + s);
            if (pl > pr || pt > pb) return true;
            X[0] = Down(pl);
            X[1] = Up(pr);
            Y[0] = Down(pt);
            Y[1] = Up(pb);
        }
        // Each coordinate of the float map is monotone in X and, apart, in Y, so over every
        // sample between them it ranges between its values at these four corners, exactly as
        // the test computes them.
        float ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
        for (int k = 0; k < 4; ++k) {
            float u, v;
            fm.Map(X[k & 1], Y[k >> 1], &u, &v);
            if (u != u || v != v) return false;
            ulo = std::min(ulo, u);
            uhi = std::max(uhi, u);
            vlo = std::min(vlo, v);
            vhi = std::max(vhi, v);
        }
        for (const MoveRect& z : fm.empty)
            if ((ulo >= z.l && uhi < z.r && vlo >= z.t && vhi < z.b)) return true;
        return !part && FoldedClear(fm, Xd, Yd, ulo, uhi, vlo, vhi);
    };
    // The same by the part's rectangles, each by its samples' grid or its slanted strip.
    const auto partsVouched = [&](float px, float py, float qx, float qy) {
        if (parts.empty()) return false;
        for (const MoveRect& part : parts) {
            const double strip[4] = {x0 + part.l, y0 + part.t, x0 + part.r, y0 + part.b};
            if (!vouched(px, py, qx, qy, &part) &&
                !SlantedClear(fm, strip, x0, y0, px, py, qx, qy, inclusive, keptInBox, false, true))
                return false;
        }
        return true;
    };
    // The place k steps on from (x, y): a few steps as the walk adds them, more in runs.
    const auto ahead = [&](float x, float y, int64_t k, float* ox, float* oy) {
        if (k <= 16) {
            for (int64_t i = 0; i < k; ++i) {
                x = x + w.dx;
                y = y + w.dy;
            }
            *ox = x;
            *oy = y;
            return;
        }
        *ox = FloatWalk_After(x, w.dx, k);
        *oy = FloatWalk_After(y, w.dy, k);
    };
    int64_t j = run.first, len = 1, checks = 0, unvouched = 0;
    float jx = w.X(j), jy = w.Y(j);
    while (j <= run.last) {
        // A long run of steps no bound vouches is most often the wall itself, met at its
        // first step; the walk tests them before this looks further.
        if (unvouched >= kMaxFrameRun) {
            *horizon = std::min(*horizon, j - 1);
            return;
        }
        if (checks++ >= kMaxFrameChecks) {
            out->push_back({j, run.last});
            return;
        }
        const int64_t q = j + std::min(len, run.last - j + 1) - 1;
        float qx, qy;
        ahead(jx, jy, q - j, &qx, &qy);
        if (vouched(jx, jy, qx, qy, nullptr) ||
            SlantedClear(fm, slanted ? loose : box, x0, y0, jx, jy, qx, qy, inclusive, keptInBox, slanted) ||
            partsVouched(jx, jy, qx, qy)) {
            j = q + 1;
            jx = qx + w.dx;
            jy = qy + w.dy;
            len = std::min(len * 2, int64_t{1} << 40);
            unvouched = 0;
        } else if (len > 1) {
            len /= 2;
        } else {
            if (!out->empty() && out->back().last == j - 1) out->back().last = j;
            else out->push_back({j, j});
            ++unvouched;
            ++j;
            jx = jx + w.dx;
            jy = jy + w.dy;
        }
    }
}

// Drops the steps of `spans` past `last`.
void ClipSpans(int64_t last, std::vector<Span>* spans)
{
    size_t n = 0;
    for (Span s : *spans) {
        s.last = std::min(s.last, last);
        if (s.first <= s.last) (*spans)[n++] = s;
    }
    spans->resize(n);
}

// The contact walk's steps after the plain ones, from (*x, *y) with *left steps to go (self
// stands apart, where each test puts it back): the steps where self's box can meet no
// candidate's entry are taken untested, the others tested one by one; a candidate whose box a
// test changes sends the walk back to the tree. A test whose game code may have run sends it back with self's box taken
// afresh: that code may have changed self's sprite, mask, scale, angle or sprite box, or made
// it a skeleton it poses, and then the walk leaves the rest to the caller, in unit steps. So it
// does, for a step or more, while game code waits on the moved list (see GameCodeWaits), at
// entry and after every test. Leaves the end of the walk in (*x, *y) and *left 0, or the place
// reached and the steps left.
void ContactRest(CInstance* inst, float* x, float* y, int64_t* left, float dx, float dy, bool againstAll)
{
    // Where self stands while the tests place it (game code may have moved it before).
    float x0 = inst->x, y0 = inst->y;
    const Walk w{*x, *y, dx, dy};
    // Once neither coordinate moves the walk stands: a later step tests the same place.
    const int64_t moving = std::max(FloatWalk_Moving(w.x, dx, *left), FloatWalk_Moving(w.y, dy, *left));
    float box0[4];
    CurrentBox(inst, box0);
    std::vector<Candidate> cs;
    std::vector<Span> spans, near, framed;
    MoveShapes shapes;
    int64_t at = 0;  // steps taken; the place after them is free
    int64_t window = kFirstWindow;
    while (at < moving) {
        if (GameCodeWaits()) {
            *x = w.X(at);
            *y = w.Y(at);
            *left -= at;
            return;
        }
        int64_t until = at + std::min(window, moving - at);
        const Sweep sweep = SweepOf(w, box0, x0, y0, at + 1, until);
        Candidates(inst, againstAll, sweep, box0, &cs);
        // Taken now: a test's game code may destroy a candidate or change its sprite.
        const bool gameMayRun = GameMayRun(cs);
        spans.clear();
        int64_t horizon = until;  // the last step every candidate has been looked at for
        for (const Candidate& c : cs) {
            Span run = EntryMet(c, w, dx, dy, box0, x0, y0, sweep, at + 1, std::min(until, horizon));
            if (run.first > run.last) continue;
            // Against another skeleton a skeleton's test reads the other's polygons too.
            if (PairOf(inst, c.inst) == PairKind::Skeletons || MoveShapes::SkeletonShape(c.inst)) {
                SkeletonUnvouched(inst, c, w, dx, dy, box0, x0, y0, sweep, run, &spans);
                continue;
            }
            near.clear();
            if (MoveShapes::TurnedBoxes(inst, c.inst)) TurnedUnvouched(inst, c, w, x0, y0, run, &near);
            else near.push_back(run);
            framed.clear();
            for (const Span& n : near) FrameUnvouched(shapes, inst, c, w, box0, x0, y0, n, &framed, &horizon);
            for (const Span& n : framed) Unvouched(shapes, c, w, dx, dy, box0, x0, y0, sweep, n, &spans);
        }
        if (horizon < until) ClipSpans(horizon, &spans);
        const bool cut = horizon < until;
        until = horizon;
        // Every step the tree may hand a candidate whose test runs game code is tested, as the
        // unit walk tests it (the checks above may vouch for a masked one by its mask alone).
        if (gameMayRun)
            for (const Candidate& c : cs)
                if (PosedByGame(c.inst)) spans.push_back(EntryMet(c, w, dx, dy, box0, x0, y0, sweep, at + 1, until));
        Merge(&spans);
        bool again = false;
        for (const Span& s : spans) {
            float px = w.X(s.first - 1), py = w.Y(s.first - 1);
            for (int64_t j = s.first; j <= s.last; ++j) {
                const float nx = px + dx, ny = py + dy;
                if (!Free(inst, nx, ny, againstAll)) {
                    *x = px;
                    *y = py;
                    *left = 0;
                    return;
                }
                px = nx;
                py = ny;
                if (GameCodeWaits()) {
                    *x = px;
                    *y = py;
                    *left -= j;
                    return;
                }
            }
            at = s.last;
            if (gameMayRun || CandidatesChanged(cs)) {
                again = true;
                break;
            }
        }
        if (again && gameMayRun) {
            if (!BoxPredictable(inst)) {
                *x = w.X(at);
                *y = w.Y(at);
                *left -= at;
                return;
            }
            // Each test puts self back where it stood, or where the code put it.
            x0 = inst->x;
            y0 = inst->y;
            CurrentBox(inst, box0);
            shapes = MoveShapes();  // the code may have changed a sprite's masks or box
        }
        // A test's game code may have changed self's sprite, mask, scale or angle: its cover
        // is taken afresh.
        if (gameMayRun) shapes.ForgetCover();
        if (!again) {
            at = until;
            if (!cut) window = std::min(window * 4, kLastWindow);
        }
    }
    *x = w.X(moving);
    *y = w.Y(moving);
    *left = 0;
}

// The magnitudes an instance's turned corners are summed from, on each room axis, less the
// position: |c|A + |s|B on x and |c|B + |s|A on y, with A and B the largest local coordinates
// of its box, taken back from the corners through the test's own turn (with room for the
// corners' roundings). False when a corner is no number.
bool TurnedTerms(const CInstance* inst, double terms[2])
{
    float q[8];
    const_cast<CInstance*>(inst)->GetRotatedBox(q);
    const float a = Radians(inst->imageAngle);
    const double c = static_cast<float>(std::cos(static_cast<double>(a)));
    const double s = static_cast<float>(std::sin(static_cast<double>(a)));
    const double cx = static_cast<double>(inst->x) - 0.5, cy = static_cast<double>(inst->y) - 0.5;
    double big = 0, far = 0;
    double local[2] = {0, 0};
    for (int i = 0; i < 4; ++i) {
        const double dx = static_cast<double>(q[2 * i]) - cx, dy = static_cast<double>(q[2 * i + 1]) - cy;
        if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(c) || !std::isfinite(s)) return false;
        local[0] = std::max(local[0], std::fabs(c * dx - s * dy));
        local[1] = std::max(local[1], std::fabs(s * dx + c * dy));
        far = std::max(far, std::fabs(dx) + std::fabs(dy));
    }
    big = 1e-5 * (far + std::fabs(cx) + std::fabs(cy)) + 1.0;
    const double A = local[0] + big, B = local[1] + big;
    terms[0] = std::fabs(c) * A + std::fabs(s) * B;
    terms[1] = std::fabs(c) * B + std::fabs(s) * A;
    return std::isfinite(terms[0]) && std::isfinite(terms[1]);
}

TurnedSlack TurnedBoxSlack(const CInstance* self, const Candidate& c, const Sweep& at)
{
    if (!MoveShapes::TurnedBoxes(self, c.inst)) return {{0.0, 0.0}, {0.0, 0.0}};
    if (self->imageAngle == 0.0f && c.inst->imageAngle == 0.0f) return {{0.0, 0.0}, {0.0, 0.0}};
    double mine[2], theirs[2];
    if (!TurnedTerms(self, mine) || !TurnedTerms(c.inst, theirs)) return {{HUGE_VAL, HUGE_VAL}, {HUGE_VAL, HUGE_VAL}};
    // Five parts of a corner's terms and two of its magnitude (no more than its terms), with
    // one to spare for the rectangles' own roundings in doubles.
    constexpr double kParts = 8.0 * 0x1p-24;
    TurnedSlack t;
    for (int k = 0; k < 2; ++k) {
        const double wallAt = std::fabs(static_cast<double>(k == 0 ? c.inst->x : c.inst->y)) + 0.5 + theirs[k];
        // The sweep's reach bounds self's position at every step.
        const double ownAt = at.reach[k] + 0.5 + mine[k];
        t.wall[k] = kParts * wallAt + 1e-6;
        t.own[k] = kParts * ownAt + 0.01;
    }
    return t;
}

// Whether the test of self and c reads each axis on its own: both unturned, by the sprites' own
// test (under either rules), no skeleton asked first, and a turned-rectangle pair only at
// exactly no turn, where each corner is the position and the box's edge summed and each normal
// an exact axis, so that the rectangles' test too compares rows with rows. A sample's row then
// decides alone whether both sides accept it on that axis and which rows of their masks it
// reads, whatever its column (and the same for a column).
bool AxesApart(const CInstance* self, const CInstance* c)
{
    const auto unturned = [](const CInstance* i) { return i->imageAngle >= -0.00001f && i->imageAngle <= 0.00001f; };
    if (MoveShapes::TurnedBoxes(self, c) && !(self->imageAngle == 0.0f && c->imageAngle == 0.0f)) return false;
    return g_SpriteMaskTests.collideSprite == sprite_mask_tests::Pair && !self->skeleton && !c->skeleton &&
           unturned(self) && unturned(c);
}

// On an axis the walk never moves along (k, at the coordinate v0 throughout), self's box, its
// turned rectangle's corners there and the samples the test takes are the same at every step:
// the box test and the rectangles' on that axis are known once, as the test computes them, and
// so are the rows: the exclusive rules take them from the boxes' overlap a pixel apart from its
// first pixel centre, the inclusive rules whole pixels from the overlap's first truncated to its
// last. Whether one of them lies inside self's rectangle [lo, hi] (room coordinates) and the
// candidate's [near, far] is then known exactly, however narrow the overlap, less the rounding of
// a row's difference from each position. Where neither side is precise the test ends before
// the samples: the boxes' and the tree's overlaps on this axis are all it asks here.
bool StillAxisMeets(const CInstance* self, const float box0[4], const Candidate& c, int k, double lo, double hi,
                    double near, double far)
{
    const bool inclusive = g_CollisionInclusiveBoxes;
    const float tolerance = inclusive ? 1.0f : -0.00001f;
    if (c.box[k] >= box0[k + 2] + tolerance || box0[k] >= c.box[k + 2] + tolerance) return false;
    if (!(c.box[k] < box0[k + 2] + tolerance && box0[k] < c.box[k + 2] + tolerance)) return false;
    if (MoveShapes::TurnedBoxes(self, c.inst)) {
        // Unturned, the normal across this axis projects each corner as its coordinate here.
        float qa[8], qb[8];
        const_cast<CInstance*>(self)->GetRotatedBox(qa);
        c.inst->GetRotatedBox(qb);
        float alo = INFINITY, ahi = -INFINITY, blo = INFINITY, bhi = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            alo = std::min(alo, qa[2 * i + k]);
            ahi = std::max(ahi, qa[2 * i + k]);
            blo = std::min(blo, qb[2 * i + k]);
            bhi = std::max(bhi, qb[2 * i + k]);
        }
        if (!(ahi > blo && alo < bhi)) return false;
    }
    const CSprite* mine = Sprite_Get(self->maskIndex >= 0 ? self->maskIndex : self->spriteIndex);
    const CSprite* theirs = Sprite_Get(c.inst->maskIndex >= 0 ? c.inst->maskIndex : c.inst->spriteIndex);
    if (!mine || !theirs) return false;
    // The tree's search meets entries edge on.
    if (!mine->precise && !theirs->precise) return box0[k] <= c.rect[k + 2] && c.rect[k] <= box0[k + 2];
    const double from = std::max(static_cast<double>(box0[k]), static_cast<double>(c.box[k]));
    const double to = std::min(static_cast<double>(box0[k + 2]), static_cast<double>(c.box[k + 2]));
    if (!(std::isfinite(from) && std::isfinite(to))) return false;
    const double position = k == 0 ? c.inst->x : c.inst->y;
    const double reach = std::max({std::fabs(from), std::fabs(to), std::fabs(position), std::fabs(lo), std::fabs(hi)});
    const double e = FloatSpacing(reach) + 1e-9;
    const double a = std::max(lo, near) + e, b = std::min(hi, far) - e;
    if (!(a <= b)) return false;
    // The rows the test takes: the first, a row apart, how many.
    const double first = inclusive ? std::trunc(from) : std::floor(from) + 0.5;
    const double count = inclusive ? std::trunc(to) - first + 1 : std::ceil(std::ceil(to) - first);
    if (!(count > 0)) return false;
    const double r0 = std::ceil(a - first);
    for (double r = r0 - 1; r <= r0 + 2; ++r) {
        if (r < 0 || r >= count) continue;
        const double sample = static_cast<float>(first + r);
        if (sample >= a && sample <= b) return true;
    }
    return false;
}

// Whether a skeleton wall's test takes self's samples on axis k exactly over the steps `at`
// sweeps: self unturned and unsliced under the exclusive rules, its scale on the axis a power of
// two no finer than the floats there, its box's edges and origin whole pixels, and every
// position, box edge and sample of the stretch within one binade of floats no coarser than a
// unit. A sample is then a whole unit every float there holds; its difference from the position
// is exact (two floats of one binade), as are the quotient by the scale, the sum with the
// origin and the box's edges. So a sample lies in self's rectangle exactly where the rectangle
// says, and samples lie a unit apart: the overlap a sure step asks is a unit, not SureOverlap's
// allowance for the roundings, which a mask a few pixels wide never holds where floats are a
// unit apart.
bool ExactSamples(const CInstance* self, const float box0[4], const Sweep& at, double v0, int k)
{
    if (self->skeleton || self->imageAngle != 0.0f || g_CollisionInclusiveBoxes) return false;
    const CSprite* s = Sprite_Get(self->maskIndex >= 0 ? self->maskIndex : self->spriteIndex);
    if (!s || s->nineSlice != nullptr) return false;
    const double scale = std::fabs(static_cast<double>(k == 0 ? self->imageXScale : self->imageYScale));
    int power = 0;
    if (!std::isfinite(scale) || std::frexp(scale, &power) != 0.5) return false;
    const double origin = k == 0 ? s->xOrigin : s->yOrigin;
    const double edges[2] = {k == 0 ? s->bboxLeft : s->bboxTop, k == 0 ? s->bboxRight : s->bboxBottom};
    for (const double e : edges)
        if (!(std::floor(e) == e && std::fabs(e) < 0x1p20)) return false;
    // Every value of the stretch, with a unit to spare for the samples the scan's truncated
    // range adds.
    double lo = std::min({static_cast<double>(box0[k]), static_cast<double>(box0[k + 2]), v0}) + at.shiftMin[k] - 2;
    double hi = std::max({static_cast<double>(box0[k]), static_cast<double>(box0[k + 2]), v0}) + at.shiftMax[k] + 2;
    if (!(std::isfinite(lo) && std::isfinite(hi))) return false;
    if (hi < 0) {
        const double l = -hi;
        hi = -lo;
        lo = l;
    }
    if (!(lo >= 1)) return false;
    const int binade = std::ilogb(lo);
    if (std::ilogb(hi) != binade || binade > 23) return false;
    const double grid = std::ldexp(1.0, binade - 23);
    // The box's edges: whole pixels times the scale, multiples of the grid.
    if (scale < grid) return false;
    // The frame coordinate: a multiple of grid / scale, fewer than 2^24 of them.
    return (hi - lo) / scale + std::fabs(origin) < 0x1p24 * (grid / scale);
}

// The steps of `stretch` where one of self's solid rectangles surely overlaps one of a
// candidate's, for the spacing of floats along the stretch (`at`), or two skeletons' polygons
// are sure to meet.
void SureSpans(MoveShapes& shapes, const CInstance* self, const std::vector<Candidate>& cs, const MoverParts& parts,
               const Walk& w, float dx, float dy, const float box0[4], const Sweep& at, Span stretch,
               std::vector<Span>* spans)
{
    std::vector<MoveRect> theirs;
    // The axes the stretch never moves along.
    const bool still[2] = {w.X(stretch.first) == w.x && w.X(stretch.last) == w.x,
                           w.Y(stretch.first) == w.y && w.Y(stretch.last) == w.y};
    for (const Candidate& c : cs) {
        if (c.inst->instFlags & INSTANCE_BBOX_DIRTY) continue;
        // Its polygons are not read (a read poses it and runs its events): it vouches for
        // nothing, and the steps it may be tested at are all tested.
        if (PosedByGame(c.inst)) continue;
        const Span reach = SkeletonTestInReach(self, parts, c, w, dx, dy, stretch);
        if (reach.first > reach.last) continue;
        if (PairOf(self, c.inst) == PairKind::Skeletons) {
            if (BoxPredictable(self) && BoxPredictable(c.inst) && HasFrames(self) && HasFrames(c.inst)) {
                SkeletonsSure(parts, c, w, dx, dy, at, reach, spans);
                SkeletonsCross(parts, c, w, dx, dy, at, reach, spans);
            }
            continue;
        }
        bool readsMask = false;
        if (!SkeletonPairSure(self, c.inst, &readsMask)) continue;
        const bool selfSkeleton = MoveShapes::SkeletonShape(self);
        const std::vector<MoveRect>* own = &parts.own;
        if (readsMask && !selfSkeleton) {
            if (!parts.ownMaskUsable) continue;
            own = &parts.ownMask;
        }
        if (!shapes.Solid(c.inst, &theirs, readsMask && !MoveShapes::SkeletonShape(c.inst))) continue;
        // A skeleton mover is found by the box its sprite gives, which its rectangles may pass;
        // any other's rectangles lie inside the box it is found by (an overlap narrower than a
        // pixel on an axis the walk never moves along is found as surely as it is tested).
        double treeNeed[2] = {SureOverlap(at.reach[0]), SureOverlap(at.reach[1])};
        const Span found = self->skeleton ? FoundInTree(parts, c, w, dx, dy, treeNeed, reach) : reach;
        if (found.first > found.last) continue;
        // The candidate's rectangles are kept inside by its corners' share of the turned
        // rectangles' slack (see TurnedBoxSlack), the same for every pair of rectangles.
        const TurnedSlack turned = TurnedBoxSlack(self, c, at);
        if (!selfSkeleton && MoveShapes::SkeletonShape(c.inst))
            InsideWallPolygon(*own, c, w, at, turned, found, spans);
        // A skeleton wall reads room samples (its rectangles are room rectangles): whether self
        // maps them exactly on each axis.
        bool exact[2] = {false, false};
        if (!selfSkeleton && MoveShapes::SkeletonShape(c.inst))
            for (int k = 0; k < 2; ++k) exact[k] = ExactSamples(self, box0, at, k == 0 ? w.x : w.y, k);
        for (const MoveRect& t : theirs)
            for (const MoveRect& o : *own) {
                Span run = found;
                for (int k = 0; k < 2 && run.first <= run.last; ++k) {
                    const double v = k == 0 ? c.inst->x : c.inst->y;
                    // Within the candidate's rectangle, the tree's entry (so the test finds
                    // it) and the box the test reads.
                    const double near = std::max({(k == 0 ? t.l : t.t) + v + turned.wall[k], static_cast<double>(c.rect[k]),
                                                  static_cast<double>(c.box[k])});
                    const double far = std::min({(k == 0 ? t.r : t.b) + v - turned.wall[k], static_cast<double>(c.rect[k + 2]),
                                                 static_cast<double>(c.box[k + 2])});
                    // A skeleton mover is posed afresh at each place: its polygons stray
                    // from a shift of where they stand by the pose's roundings there (half a
                    // spacing a bone level and the vertex's own), and the polygon test's
                    // crossing by a few more.
                    const double posed = selfSkeleton ? 12.0 * FloatSpacing(at.reach[k]) : 0.0;
                    const double need = (exact[k] ? 1.02 : SureOverlap(at.reach[k])) + turned.own[k] + posed;
                    const double lo = k == 0 ? o.l : o.t, hi = k == 0 ? o.r : o.b;
                    if (still[k] && AxesApart(self, c.inst)) {
                        const double v0 = k == 0 ? w.x : w.y;
                        if (!StillAxisMeets(self, box0, c, k, lo + v0, hi + v0, near, far)) {
                            run = {1, 0};
                            break;
                        }
                        continue;
                    }
                    // The overlap of self's rectangle shifted to the coordinate u with
                    // [near, far] is min(hi + u, far) - max(lo + u, near); it holds `need`
                    // on one run of u.
                    if (!(far - near >= need && hi - lo >= need)) {
                        run = {1, 0};
                        break;
                    }
                    run = Intersect(run, StepsWithin(k == 0 ? w.x : w.y, k == 0 ? dx : dy, run.first, run.last,
                                                     near + need - hi, far - need - lo));
                }
                if (run.first <= run.last) spans->push_back(run);
            }
    }
}

// How the outside walk's rest ended: the walk is over; self's own shape cannot be relied on
// (the caller walks on in unit steps); a test's game code may have changed self (its sprite,
// mask, scale, angle or sprite box, or made it a skeleton it poses), so the rest is asked again
// from where self stands with the steps left; or game code waits on the moved list (see
// GameCodeWaits), so the caller takes a unit step before it asks again.
enum class OutsideEnd { Over, UnitSteps, Again, Waits };

// The outside walk's steps after the plain ones, `left` to go from where self stands (a place
// found not free). Where one of self's solid rectangles surely overlaps one of a candidate's
// by a few pixels on both axes, the test is sure to find it, so those steps are taken
// untested; every other step is tested as the loop of unit steps tests it. Unless the walk is
// over, self stands at a place found not free, *taken steps on.
OutsideEnd OutsideRest(CInstance* inst, int64_t left, float dx, float dy, bool againstAll, int64_t* taken)
{
    *taken = 0;
    // A destroyed self meets nothing (a test finds every place free): the unit walk's next
    // test ends it, where the walk would skip the steps self's shape surely overlaps.
    if (inst->instFlags & INSTANCE_DESTROYED) return OutsideEnd::UnitSteps;
    if (!BoxPredictable(inst)) return OutsideEnd::UnitSteps;
    if (GameCodeWaits()) return OutsideEnd::Waits;
    float box0[4];
    CurrentBox(inst, box0);
    // The box the pair tests read for self (a skeleton's polygons', a masked one's mask box
    // against sprites) and the one the tree is searched with: the box its sprite or mask gives
    // at the place (a skeleton's polygons' box is taken once the tree has found a candidate).
    // The walk's sweep keeps to both.
    float tested[4], searched[4];
    std::copy(box0, box0 + 4, tested);
    std::copy(box0, box0 + 4, searched);
    if (inst->skeleton) {
        inst->ComputeBoundingBox(true);
        std::copy(inst->bbox, inst->bbox + 4, searched);
        if (!MoveShapes::SkeletonShape(inst)) std::copy(searched, searched + 4, tested);
        CurrentBox(inst, box0);
        for (int k = 0; k < 2; ++k) {
            box0[k] = std::min({box0[k], box0[k + 2], searched[k], searched[k + 2]});
            box0[k + 2] = std::max({box0[k], box0[k + 2], searched[k], searched[k + 2]});
        }
    }
    const float x0 = inst->x, y0 = inst->y;
    const Walk w{x0, y0, dx, dy};
    // The walk ends where a place is free, after `left` steps, or where it stands still.
    const int64_t end = std::max(FloatWalk_Moving(x0, dx, left), FloatWalk_Moving(y0, dy, left));
    MoveShapes shapes;
    MoverParts parts;
    // Self's rectangles, kept inside the box its test reads.
    const auto kept = [&](std::vector<MoveRect>* rs) {
        std::vector<MoveRect> in;
        for (MoveRect r : *rs) {
            r.l = std::max(r.l, static_cast<double>(std::min(tested[0], tested[2])) - x0);
            r.r = std::min(r.r, static_cast<double>(std::max(tested[0], tested[2])) - x0);
            r.t = std::max(r.t, static_cast<double>(std::min(tested[1], tested[3])) - y0);
            r.b = std::min(r.b, static_cast<double>(std::max(tested[1], tested[3])) - y0);
            if (r.l < r.r && r.t < r.b) in.push_back(r);
        }
        rs->swap(in);
    };
    if (shapes.Solid(inst, &parts.own)) kept(&parts.own);
    else parts.own.clear();
    if (!MoveShapes::SkeletonShape(inst) && shapes.Solid(inst, &parts.ownMask, true)) {
        kept(&parts.ownMask);
        parts.ownMaskUsable = true;
    }
    if (inst->skeleton && MoveShapes::SkeletonParts(inst, &parts.inside, &parts.corners, &parts.posed) &&
        MoveShapes::SkeletonBoxes(inst, &parts.boxes)) {
        parts.polygons = true;
        for (auto* rs : {&parts.inside, &parts.corners, &parts.boxes})
            for (MoveRect& r : *rs) r = {r.l - x0, r.t - y0, r.r - x0, r.b - y0};
    }
    for (int k = 0; k < 2; ++k) {
        const double v = k == 0 ? x0 : y0;
        parts.tree[k] = std::min(searched[k], searched[k + 2]) - v;
        parts.tree[k + 2] = std::max(searched[k], searched[k + 2]) - v;
    }
    if (parts.own.empty() && parts.ownMask.empty() && parts.inside.empty() && parts.corners.empty())
        return OutsideEnd::UnitSteps;
    std::vector<Candidate> cs;
    std::vector<Span> spans;
    // The place where self stands was found not free just before: the walk tests from the
    // next (a test again there would pose a skeleton whose events run game code once more).
    int64_t j = 1;
    int64_t window = kFirstWindow;
    while (j < end) {
        // No game code waits here: the walk returned at entry, or after the test that left it.
        const int64_t until = j + std::min(window, end - j);
        const Sweep sweep = SweepOf(w, box0, x0, y0, j, until);
        Candidates(inst, againstAll, sweep, box0, &cs);
        // Taken now: a test's game code may destroy a candidate or change its sprite.
        const bool gameMayRun = GameMayRun(cs);
        spans.clear();
        // The overlap asked for grows with the float spacing, so it is asked stretch by stretch
        // where the spacing along the stretch stays that of its start.
        std::vector<Span> stretches = {{j, until}};
        while (!stretches.empty()) {
            const Span stretch = stretches.back();
            stretches.pop_back();
            const Sweep at = SweepOf(w, box0, x0, y0, stretch.first, stretch.last);
            if (stretch.first < stretch.last) {
                const Sweep start = SweepOf(w, box0, x0, y0, stretch.first, stretch.first);
                if (FloatSpacing(at.reach[0]) > FloatSpacing(start.reach[0]) ||
                    FloatSpacing(at.reach[1]) > FloatSpacing(start.reach[1])) {
                    const int64_t mid = stretch.first + (stretch.last - stretch.first) / 2;
                    stretches.push_back({stretch.first, mid});
                    stretches.push_back({mid + 1, stretch.last});
                    continue;
                }
            }
            SureSpans(shapes, inst, cs, parts, w, dx, dy, box0, at, stretch, &spans);
        }
        Merge(&spans);
        // A step the tree may hand a candidate whose test runs game code is tested, sure or
        // not: the unit walk's test there may pose it (whether it does depends on what the
        // search meets first).
        if (gameMayRun) {
            std::vector<Span> posed;
            for (const Candidate& c : cs)
                if (PosedByGame(c.inst)) posed.push_back(EntryMet(c, w, dx, dy, box0, x0, y0, sweep, j, until));
            Carve(&spans, posed);
        }
        size_t next = 0;
        bool again = false;
        while (j < until && !again) {
            while (next < spans.size() && spans[next].last < j) ++next;
            if (next < spans.size() && spans[next].first <= j) {
                j = std::min(spans[next].last + 1, until);
                continue;
            }
            inst->SetPosition(w.X(j), w.Y(j));
            if (Free(inst, inst->x, inst->y, againstAll)) return OutsideEnd::Over;
            *taken = j;
            ++j;
            if (gameMayRun) return OutsideEnd::Again;
            if (GameCodeWaits()) return OutsideEnd::Waits;
            again = CandidatesChanged(cs);
        }
        if (!again) window = std::min(window * 4, kLastWindow);
    }
    inst->SetPosition(w.X(end), w.Y(end));
    return OutsideEnd::Over;
}

}  // namespace

int Move_StepCount(float maxDistance)
{
    if (maxDistance <= 0) return 1000;
    const float n = std::nearbyint(maxDistance);
    if (!(n == n)) return 0;
    if (n >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int>(n);
}

void Command_MoveContact(TWObjectBase* self, float direction, float maxDistance, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    const int steps = Move_StepCount(maxDistance);
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    if (!Free(inst, inst->x, inst->y, againstAll)) return;
    // The walk is the one of unit steps, but a distance may be 2^31 steps. A short walk (the
    // common one) tests each step; a longer one then asks the tree what the rest can meet.
    // Self stays where it stood until the walk ends; the tests only place it for a moment.
    const float x0 = inst->x, y0 = inst->y;
    float x = x0, y = y0;
    int64_t left = steps;
    bool ended = false;
    while (left > 0 && steps - left < kPlainSteps) {
        const float nx = x + dx, ny = y + dy;
        if (!Free(inst, nx, ny, againstAll)) {
            ended = true;
            break;
        }
        const bool stuck = Same(nx, x) && Same(ny, y);
        x = nx;
        y = ny;
        --left;
        if (stuck) {
            ended = true;
            break;
        }
    }
    // The rest leaves steps to unit tests while game code waits (a step or more) and once self
    // became a skeleton it poses (to the end).
    while (!ended && left > 0) {
        if (BoxPredictable(inst) && std::isfinite(dx) && std::isfinite(dy) && !GameCodeWaits()) {
            ContactRest(inst, &x, &y, &left, dx, dy, againstAll);
            if (left == 0) break;
        }
        const float nx = x + dx, ny = y + dy;
        if (!Free(inst, nx, ny, againstAll)) break;
        const bool stuck = Same(nx, x) && Same(ny, y);
        x = nx;
        y = ny;
        --left;
        if (stuck) break;
    }
    if (left < steps) inst->SetPosition(x, y);
}

void Command_MoveOutside(TWObjectBase* self, float direction, float maxDistance, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    const int steps = Move_StepCount(maxDistance);
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    // A step that leaves the float position where it was leaves the test's answer too.
    // The rest is asked about until it answers that self's shape cannot be vouched for (that
    // stays so); while game code waits it is asked again after a unit step.
    bool vouchable = true;
    for (int64_t moved = 0; moved < steps && !Free(inst, inst->x, inst->y, againstAll); ++moved) {
        if (moved >= kPlainSteps && vouchable && std::isfinite(dx) && std::isfinite(dy)) {
            OutsideEnd end;
            int64_t taken = 0;
            do {
                end = OutsideRest(inst, steps - moved, dx, dy, againstAll, &taken);
                moved += taken;
            } while (end == OutsideEnd::Again);
            if (end == OutsideEnd::Over) return;
            if (end == OutsideEnd::UnitSteps) vouchable = false;
        }
        const float nx = inst->x + dx, ny = inst->y + dy;
        const bool stuck = Same(nx, inst->x) && Same(ny, inst->y);
        inst->SetPosition(nx, ny);
        if (stuck) break;
    }
}

void Command_MoveBounce(TWObjectBase* self, bool advanced, bool againstAll)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    bool hit = false;
    if (!Free(inst, inst->x, inst->y, againstAll)) {
        inst->SetPosition(inst->xPrevious, inst->yPrevious);
        hit = true;
    }
    const float x0 = inst->x, y0 = inst->y;
    if (!advanced) {
        const bool hFree = Free(inst, x0 + inst->hspeed, y0, againstAll);
        const bool vFree = Free(inst, x0, y0 + inst->vspeed, againstAll);
        const bool dFree = Free(inst, x0 + inst->hspeed, y0 + inst->vspeed, againstAll);
        if (!hFree) {
            inst->SetHSpeed(-inst->hspeed);
            if (!vFree) inst->SetVSpeed(-inst->vspeed);
        } else if (!vFree) {
            inst->SetVSpeed(-inst->vspeed);
        } else if (!dFree) {
            inst->SetHSpeed(-inst->hspeed);
            inst->SetVSpeed(-inst->vspeed);
        }
        return;
    }
    const float a0 = 10.0f * std::nearbyint(inst->direction / 10.0f);
    const float a1 = FirstFreeAngle(inst, x0, y0, a0, -1, againstAll, &hit);
    const float a2 = FirstFreeAngle(inst, x0, y0, a0, 1, againstAll, &hit);
    if (hit) inst->SetDirection(a1 + a2 + 180.0f - a0);
}

void Command_MoveTowardsPoint(TWObjectBase* self, float x, float y, float speed)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    inst->SetHSpeed(x - inst->x);
    inst->SetVSpeed(y - inst->y);
    inst->SetSpeed(speed);
}

void Command_MoveSnap(TWObjectBase* self, float hsnap, float vsnap)
{
    CInstance* inst = Mover(self);
    if (!inst) return;
    inst->SetPosition(Snap(inst->x, hsnap), Snap(inst->y, vsnap));
}
