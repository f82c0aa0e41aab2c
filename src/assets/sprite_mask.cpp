// Collision masks of sprites and the precise tests: unpacking the stored bit rows, masks
// built from frame pixels and from a chosen shape, the instance box a sprite gives, and the
// sprite-against-sprite, rectangle, point, ellipse and line tests. Every test samples with
// float32 arithmetic so that results do not depend on the compiler's choice of precision.
// A test over many samples (a mask scaled up, a shape over a huge mask) takes its samples a
// run at a time: along an axis, the mask pixels a sample reads change only where the float
// mapping crosses a pixel edge, and that mapping is monotone, so a run of samples that read
// the same pixels is an interval found by galloping, and one sample stands for all of it.
// A turned mask mixes both axes into each local coordinate, so its test goes a block of
// samples at a time instead (see "turned tests a block of samples at a time" below).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "assets/nought_sums.h"
#include "assets/sprite.h"
#include "assets/sprite_fold.h"
#include "core/number_cast.h"
#include "core/profiler_core.h"

bool g_CollisionInclusiveBoxes = false;
double g_PreciseScanPerPixel = 4;

namespace {

using nought_sums::Block;
using nought_sums::kNoughtLooks;
using nought_sums::NoughtSide;
using nought_sums::NoughtsMayLie;

// ---- runs of samples that read the same mask pixels ---------------------------------------------

// The class of a local coordinate along a mask axis of `size` pixels: each pixel its own, all
// before the mask one, all past it one, no number one. Monotone in the coordinate.
int32_t Cell(float u, int size)
{
    if (!(u == u)) return INT32_MIN;
    if (u < 0) return -1;
    if (u >= static_cast<float>(size)) return size;
    return static_cast<int32_t>(u);
}

int32_t Cell(int64_t u, int size) { return u < 0 ? -1 : u >= size ? size : static_cast<int32_t>(u); }

// Calls visit(first, last) for each maximal run of 0 .. n-1 over which key(i) stays the same,
// until visit answers true. Every component of the key must be monotone in i, so each run is
// an interval: its end is found by doubling steps and then halving, a run costing the
// logarithm of its length.
template <class KeyFn, class Visit>
bool ForEachRun(int64_t n, const KeyFn& key, const Visit& visit)
{
    for (int64_t first = 0; first < n;) {
        const auto k = key(first);
        int64_t same = first, differs = n;
        for (int64_t step = 1; differs - same > 1 && same < n - 1; step = step < INT64_MAX / 4 ? step * 2 : step) {
            const int64_t probe = step < n - 1 - same ? same + step : n - 1;
            if (key(probe) == k) {
                same = probe;
            } else {
                differs = probe;
                break;
            }
        }
        while (differs - same > 1) {
            const int64_t mid = same + (differs - same) / 2;
            if (key(mid) == k) same = mid;
            else differs = mid;
        }
        if (visit(first, same)) return true;
        first = same + 1;
    }
    return false;
}

// Whether hit(i, j) holds somewhere on a grid whose answer depends on the column only through
// colKey(i) and on the row only through rowKey(j): one sample per pair of runs.
template <class ColKey, class RowKey, class Hit>
bool AnyOnGrid(int64_t columns, int64_t rows, const ColKey& colKey, const RowKey& rowKey, const Hit& hit)
{
    return ForEachRun(rows, rowKey, [&](int64_t j, int64_t) {
        return ForEachRun(columns, colKey, [&](int64_t i, int64_t) { return hit(i, j); });
    });
}

// Whether a test is cheaper sample by sample: at scale 1 and below every run is a sample
// or two, and finding runs would only cost.
bool FewSamples(int64_t columns, int64_t rows, const CSprite* a, const CSprite* b = nullptr)
{
    auto pixels = [](const CSprite* s) { return s ? static_cast<double>(s->width) * static_cast<double>(s->height) : 0.0; };
    return static_cast<double>(columns) * static_cast<double>(rows) <= g_PreciseScanPerPixel * (pixels(a) + pixels(b) + 16);
}

// Whether hit(i, j) holds somewhere on the grid, sample by sample, a row at a time: the answer
// every faster road must give.
template <class Hit>
bool AnyBySamples(int64_t columns, int64_t rows, const Hit& hit)
{
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < columns; ++i)
            if (hit(i, j)) return true;
    return false;
}

// Whole samples from..to inclusive, in int64 so that an edge at the int range neither wraps
// nor stops the count.
int64_t Inclusive(int64_t from, int64_t to)
{
    if (to < from) return 0;
    const uint64_t span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    return span >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(span) + 1;
}

constexpr float kPi = 3.1415927f;
float Radians(float degrees) { return -degrees * kPi / 180.0f; }
bool NearOne(float s) { return s >= 1.0f - 0.00001f && s <= 1.0f + 0.00001f; }
bool NoAngle(float a) { return a >= -0.00001f && a <= 0.00001f; }

// Solid at integer pixel (u, v) of the frame's mask; pixels outside the frame are empty.
bool MaskPixel(const CSprite* s, const uint8_t* mask, int u, int v)
{
    if (u < 0 || v < 0 || u >= s->width || v >= s->height) return false;
    return mask[static_cast<size_t>(v) * static_cast<size_t>(s->width) + static_cast<size_t>(u)] == 1;
}

// The local pixel of room point (px, py) for the rectangle, point, ellipse and line tests:
// positions are pixel centres, so the instance position moves by half a pixel. A local pixel
// no integer holds (a tiny scale, a far point) is checked before it converts and lies outside
// every frame.
void ToLocalF(const CSprite* s, float px, float py, int x, int y, float xs, float ys, float c, float sn, float* u,
              float* v)
{
    const float dx = px - (static_cast<float>(x) - 0.5f), dy = py - (static_cast<float>(y) - 0.5f);
    const float rx = dx * c + dy * sn, ry = dy * c - dx * sn;
    *u = rx / xs + static_cast<float>(s->xOrigin);
    *v = ry / ys + static_cast<float>(s->yOrigin);
}
void ToLocal(const CSprite* s, float px, float py, int x, int y, float xs, float ys, float c, float sn, int* u, int* v)
{
    float fu, fv;
    ToLocalF(s, px, py, x, y, xs, ys, c, sn, &fu, &fv);
    *u = Num_TruncI32(std::floor(fu));
    *v = Num_TruncI32(std::floor(fv));
}

// The start shared by the shape tests: masks unpacked, then 1 (solid: no masks, so the
// boxes decide), 0 (no frames) or -1 with the frame's mask to test.
int ShapeTestStart(CSprite* s, int frame, const uint8_t** mask)
{
    s->UnpackMasks(frame);
    if (!s->masksReady) return 1;
    if (s->frameCount <= 0) return 0;
    *mask = s->Mask(frame);
    return *mask ? -1 : 1;
}

// The instance box and a shape's bounding rectangle overlap in these integer edges.
void Overlap(const float box[4], int x1, int y1, int x2, int y2, int* l, int* t, int* r, int* b)
{
    *l = Num_TruncI32(std::max(box[0], static_cast<float>(std::min(x1, x2))));
    *r = Num_TruncI32(std::min(box[2], static_cast<float>(std::max(x1, x2))));
    *t = Num_TruncI32(std::max(box[1], static_cast<float>(std::min(y1, y2))));
    *b = Num_TruncI32(std::min(box[3], static_cast<float>(std::max(y1, y2))));
}

// Samples at from, from + 1, ... below `end`; none when either is not a number.
int64_t SampleCount(double from, double end)
{
    const double n = std::ceil(end - from);
    if (!(n > 0)) return 0;
    return n >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(n);
}

// A float as an int64, saturated at the ends of its range; NaN gives 0.
int64_t Saturated(double v)
{
    if (!(v == v)) return 0;
    if (v <= -9.2e18) return INT64_MIN;
    if (v >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// r / s as the float test divides; at a block's corner (`corner`) an infinity over an infinity,
// which the test reads as no number (its sample misses), is taken as the infinity of their
// signs, as a finite scale would give. The quotient stays monotone in r and equals the test's
// wherever the test's is a number, so the corners still bound every sample that can pass.
float Quotient(float r, float s, bool corner)
{
    if (corner && std::isinf(r) && std::isinf(s)) return (r > 0) == (s > 0) ? HUGE_VALF : -HUGE_VALF;
    return r / s;
}

// One side of the inclusive sprite test.
struct AltSide {
    const CSprite* s;
    const uint8_t* mask;
    float x, y, xs, ys;
    bool rotated;
    float c, sn;
    // The local coordinates the test compares, before they index the mask (`corner`: see
    // Quotient).
    void Local(int64_t X, int64_t Y, bool unit, float* pu, float* pv, bool corner = false) const
    {
        float u, v;
        if (unit) {
            // Whole pixels relative to the rounded position, in doubles: a position or a
            // pixel past the int range must not wrap.
            u = static_cast<float>(static_cast<double>(s->xOrigin) - std::nearbyint(static_cast<double>(x)) +
                                   static_cast<double>(X));
            v = static_cast<float>(static_cast<double>(s->yOrigin) - std::nearbyint(static_cast<double>(y)) +
                                   static_cast<double>(Y));
        } else if (!rotated) {
            u = std::trunc((static_cast<float>(X) - x) / xs + static_cast<float>(s->xOrigin));
            v = std::trunc((static_cast<float>(Y) - y) / ys + static_cast<float>(s->yOrigin));
        } else {
            const float dx = static_cast<float>(X) - x, dy = static_cast<float>(Y) - y;
            u = Quotient(dx * c + dy * sn, xs, corner) + static_cast<float>(s->xOrigin);
            v = Quotient(dy * c - dx * sn, ys, corner) + static_cast<float>(s->yOrigin);
        }
        *pu = u;
        *pv = v;
    }
    bool Solid(int64_t X, int64_t Y, bool unit) const
    {
        float u, v;
        Local(X, Y, unit, &u, &v);
        if (!(u >= 0 && u < static_cast<float>(s->width) && v >= 0 && v < static_cast<float>(s->height))) return false;
        return !mask || MaskPixel(s, mask, Num_TruncI32(u), Num_TruncI32(v));
    }
};

// One side of the exclusive sprite test: its acceptance window and mapping.
struct ExclSide {
    const CSprite* s;
    const uint8_t* mask;
    float x, y, xs, ys;
    bool rotated;
    float c, sn;
    float wl, wt, wr, wb;
    void Window()
    {
        wl = s->bboxLeft;
        wt = s->bboxTop;
        wr = s->bboxRight + 1.0f;
        wb = s->bboxBottom + 1.0f;
        if (s->precise) {
            wl = std::max(wl, 0.0f);
            wt = std::max(wt, 0.0f);
            wr = std::min(wr, static_cast<float>(s->width));
            wb = std::min(wb, static_cast<float>(s->height));
        }
    }
    void Map(float X, float Y, float* u, float* v, bool corner = false) const
    {
        if (rotated) {
            *u = Quotient((X - x) * c + (Y - y) * sn, xs, corner) + static_cast<float>(s->xOrigin);
            *v = Quotient((Y - y) * c - (X - x) * sn, ys, corner) + static_cast<float>(s->yOrigin);
        } else {
            *u = (X - x) / xs + static_cast<float>(s->xOrigin);
            *v = (Y - y) / ys + static_cast<float>(s->yOrigin);
        }
    }
    // What a sample's u (or v) decides: the window's two edges and the pixel.
    // Whether the coordinate the test reads on either axis is no number at every sample of the
    // block whose corners are (X0, Y0), (X1, Y1), so that none passes whatever the window. The
    // difference from a finite position overflows on one side only, so each term of a sum (a
    // difference times a cosine or sine that is not nought) is monotone as an extended number
    // along the block, and its ends sit at the corners. If every corner's coordinate is no
    // number, each corner's sum is no number (an infinity less the same) or, over an infinite
    // scale, an infinity; unless both infinities occur, one term is that infinity all over the
    // block, and every sample's sum is it or no number: no number once divided. With both
    // infinities a finite sum may lie between them (a grid spans too few samples near the float
    // range's end for a block to reach both, but the rule does not lean on that).
    bool NoNumberAt(float X0, float Y0, float X1, float Y1) const
    {
        if (rotated && (c == 0 || sn == 0)) return false;
        const float Xs[2] = {X0, X1}, Ys[2] = {Y0, Y1};
        for (int axis = 0; axis < 2; ++axis) {
            bool all = true, below = false, above = false;
            for (int k = 0; k < 4 && all; ++k) {
                const float dx = Xs[k & 1] - x, dy = Ys[k >> 1] - y;
                const float sum = !rotated ? (axis == 0 ? dx : dy) : axis == 0 ? dx * c + dy * sn : dy * c - dx * sn;
                const float q = sum / (axis == 0 ? xs : ys);
                all = !(q == q);
                below = below || sum == -HUGE_VALF;
                above = above || sum == HUGE_VALF;
            }
            if (all && !(below && above)) return true;
        }
        return false;
    }
    std::array<int32_t, 3> KeyU(float u) const { return {u >= wl, u >= wr, Cell(u, s->width)}; }
    std::array<int32_t, 3> KeyV(float v) const { return {v >= wt, v >= wb, Cell(v, s->height)}; }
    bool InU(float u) const { return u >= wl && u < wr; }
    bool InV(float v) const { return v >= wt && v < wb; }
    bool MaskAt(float u, float v) const
    {
        if (!s->precise || !mask) return true;
        return MaskPixel(s, mask, Num_TruncI32(u), Num_TruncI32(v));
    }
};


// ---- turned tests a block of samples at a time --------------------------------------------------
// A turned test read row by row costs the rows of its overlap, which a huge scale makes
// millions. But each local coordinate the float test computes is monotone in the sample's
// column and, apart, in its row: a float subtraction, a product by a constant, one sum, a
// division and an addition, each monotone in every argument. So over a block of samples it
// ranges exactly between its values at the block's four corners, as the float test gives
// them, with no margin to allow. A block where some side reads only empty pixels (or nothing
// inside its window) holds no hit and is dropped; one where every side reads only solid
// pixels holds nothing but hits; any other is halved, down to single samples read by the test
// itself. No memory is taken, and time follows the blocks that straddle, on every side at
// once, an edge between solid and empty: where the sides' edges lie g samples apart, blocks
// about g wide settle them, while edges of two sides that run within a sample of each other
// without meeting are followed sample by sample along their length. Two sides that map alike
// read the same pixel at every sample, so their pair is read as one mask of the pixels solid in
// both, and their shared edges cost nothing.
// A corner of no number would bound nothing, so none is let in: a side whose map gives no
// finite coordinate anywhere (`MapsNothing`) meets nothing and is answered before the blocks;
// the blocks cover only the samples where every difference is finite (`FiniteDifferences`); and
// the one quotient left that can be no number, an overflowed sum over an infinite scale, is
// taken at the corners as an infinity (`Quotient`). Only a window open below keeps corners of no
// number (see CollideSprite); a block whose every sample reads no number there is dropped
// (`ExclSide::NoNumberAt`), and one whose corners only are no number is halved.

// What the samples of a block give one side: none passes, some may, every one does.
enum class Share { None, Some, All };

// Ranges of a side's two local coordinates over a block, from its four corners.
struct Reach {
    float ulo, uhi, vlo, vhi;
};

template <class Map>
Reach ReachAtCorners(const Map& map)
{
    float u[4], v[4];
    for (int k = 0; k < 4; ++k) map(k & 1, k >> 1, &u[k], &v[k]);
    Reach r{u[0], u[0], v[0], v[0]};
    for (int k = 0; k < 4; ++k) {
        r.ulo = std::min(r.ulo, u[k]), r.uhi = std::max(r.uhi, u[k]);
        r.vlo = std::min(r.vlo, v[k]), r.vhi = std::max(r.vhi, v[k]);
    }
    // Left only to a window open below (see CollideSprite): a corner of no number bounds
    // nothing, so the block may hold anything and is halved.
    for (int k = 0; k < 4; ++k)
        if (!(u[k] == u[k] && v[k] == v[k])) r = Reach{-HUGE_VALF, HUGE_VALF, -HUGE_VALF, HUGE_VALF};
    return r;
}

// The pixel of a local coordinate known not to be below 0, saturated past the int range.
int64_t PixelOf(float u) { return u >= 2.0e9f ? int64_t{2000000000} : static_cast<int64_t>(u); }

// Pixels read past this many a block are not looked at: the block is halved instead, so one
// look is bounded and a large mask is read about once a level.
constexpr int64_t kScanPixels = 1024;

// The pixels [p0, p1] x [q0, q1] of `mask` (and of `also`, of sprite `so`, when given): whether
// none, some or every one is solid in both. A pixel outside a mask is empty for it.
Share MaskShare(const CSprite* s, const uint8_t* mask, const CSprite* so, const uint8_t* also, int64_t p0, int64_t p1,
                int64_t q0, int64_t q1)
{
    p0 = std::max<int64_t>(p0, 0), q0 = std::max<int64_t>(q0, 0);
    p1 = std::min<int64_t>(p1, s->width - 1), q1 = std::min<int64_t>(q1, s->height - 1);
    if (also) p1 = std::min<int64_t>(p1, so->width - 1), q1 = std::min<int64_t>(q1, so->height - 1);
    if (p0 > p1 || q0 > q1) return Share::None;
    if ((p1 - p0 + 1) * (q1 - q0 + 1) > kScanPixels) return Share::Some;
    bool solid = false, empty = false;
    for (int64_t q = q0; q <= q1; ++q)
        for (int64_t p = p0; p <= p1; ++p) {
            const size_t at = static_cast<size_t>(q) * static_cast<size_t>(s->width) + static_cast<size_t>(p);
            const bool on = (!mask || mask[at] == 1) &&
                            (!also || also[static_cast<size_t>(q) * static_cast<size_t>(so->width) + static_cast<size_t>(p)] == 1);
            solid = solid || on;
            empty = empty || !on;
            if (solid && empty) return Share::Some;
        }
    return solid ? Share::All : Share::None;
}

// The axes of a side that a tiny scale against its turned sums collapses (see `Collapses`): a
// sample passes there only where the sum is nought, at the one coordinate `uAt` (`vAt`).
struct Collapse {
    bool u = false, v = false;
    float uAt = 0, vAt = 0;
    // A block's reach narrowed to that coordinate on each collapsed axis; false when it is out
    // of reach, so that no sample of the block passes. `narrowed` tells that samples in the
    // reach may miss the coordinate.
    bool Narrow(Reach* r, bool* narrowed) const
    {
        *narrowed = false;
        if (u) {
            if (!(r->ulo <= uAt && uAt <= r->uhi)) return false;
            *narrowed = *narrowed || r->ulo != r->uhi;
            r->ulo = r->uhi = uAt;
        }
        if (v) {
            if (!(r->vlo <= vAt && vAt <= r->vhi)) return false;
            *narrowed = *narrowed || r->vlo != r->vhi;
            r->vlo = r->vhi = vAt;
        }
        return true;
    }
};

// How a block is split: along the columns where the block's width times `column` is at least
// its height times `row`. Evenly by default (the longer side), but where a collapsed axis's sum
// changes faster across the rows than across the columns its strip runs flat, and blocks as
// flat as the strip follow it a row (not a sample) at a time.
struct SplitBias {
    double column = 1, row = 1;
};

// The bias of a side whose turned sums change by the cosine and sine per sample: the sum of a
// collapsed v changes by the sine along a row and the cosine down a column, u's the other way.
SplitBias StripBias(const Collapse& k, float c, float sn)
{
    if (k.v) return {std::fabs(static_cast<double>(sn)), std::fabs(static_cast<double>(c))};
    if (k.u) return {std::fabs(static_cast<double>(c)), std::fabs(static_cast<double>(sn))};
    return {};
}

// One side of a block test: a sample passes where its local coordinates fall in the window
// [wl, wr) x [wt, wb) and, with a mask, read a solid pixel there (the window lies inside the
// mask then, so a coordinate's pixel is its truncation).
struct BlockSide {
    const CSprite* s;
    const uint8_t* mask;
    float wl, wt, wr, wb;
    Collapse fold{};
    Share Of(const Reach& reach) const
    {
        Reach r = reach;
        bool narrowed = false;
        if (!fold.Narrow(&r, &narrowed)) return Share::None;
        const Share p = OfReach(r);
        return narrowed && p == Share::All ? Share::Some : p;
    }
    Share OfReach(const Reach& r) const
    {
        if (r.uhi < wl || r.ulo >= wr || r.vhi < wt || r.vlo >= wb) return Share::None;
        const bool inside = r.ulo >= wl && r.uhi < wr && r.vlo >= wt && r.vhi < wb;
        if (!mask) return inside ? Share::All : Share::Some;
        const Share m = MaskShare(s, mask, nullptr, nullptr, PixelOf(std::max(r.ulo, wl)), PixelOf(r.uhi),
                                PixelOf(std::max(r.vlo, wt)), PixelOf(r.vhi));
        if (m == Share::None) return Share::None;
        return m == Share::All && inside ? Share::All : Share::Some;
    }
    // For two sides that map alike (same local coordinates everywhere; each mask read with its
    // own size): None when no pixel in reach is solid in both within both windows.
    bool MeetsNone(const BlockSide& o, const Reach& reach) const
    {
        Reach r = reach;
        bool narrowed = false;
        if (!fold.Narrow(&r, &narrowed)) return true;
        const float l = std::max(wl, o.wl), t = std::max(wt, o.wt), rr = std::min(wr, o.wr), b = std::min(wb, o.wb);
        if (r.uhi < l || r.ulo >= rr || r.vhi < t || r.vlo >= b) return true;
        if (!mask || !o.mask) return false;
        return MaskShare(s, mask, o.s, o.mask, PixelOf(std::max(r.ulo, l)), PixelOf(r.uhi), PixelOf(std::max(r.vlo, t)),
                        PixelOf(r.vhi)) == Share::None;
    }
};

// Whether a block not of one sample is split along its columns (else its rows).
bool Across(int64_t i0, int64_t j0, int64_t i1, int64_t j1, const SplitBias& bias)
{
    if (i1 == i0 || j1 == j0) return j1 == j0;
    if (bias.column == 1 && bias.row == 1) return i1 - i0 >= j1 - j0;
    return static_cast<double>(i1 - i0) * bias.column >= static_cast<double>(j1 - j0) * bias.row;
}


bool KeepBlock(Block*) { return true; }

// Whether hit(i, j) holds for a sample of [i0, i1] x [j0, j1], where share(i0, j0, i1, j1)
// tells of a block what none or every sample in it gives, and trim(&block) first cuts off rows
// and columns at the block's ends that hold no sample that can pass (false: none is left). A
// hit is always the float test's own answer; a block is dropped only where no sample in it can
// pass.
template <class ShareFn, class Hit, class Trim = bool (*)(Block*)>
bool AnyByBlocks(int64_t i0, int64_t j0, int64_t i1, int64_t j1, const ShareFn& share, const Hit& hit,
                 const SplitBias& bias = {}, const Trim& trim = KeepBlock)
{
    // Each split halves a side of fewer than 2^63 samples, and the walk keeps one half waiting a
    // split deep: 126 at most.
    std::array<Block, 128> stack;
    size_t n = 0;
    if (i1 < i0 || j1 < j0) return false;
    stack[n++] = {i0, j0, i1, j1};
    while (n > 0) {
        Block b = stack[--n];
        if (!trim(&b)) continue;
        const bool one = b.i0 == b.i1 && b.j0 == b.j1;
        const Share p = one ? Share::All : share(b.i0, b.j0, b.i1, b.j1);
        if (p == Share::None) continue;
        if (p == Share::All && hit(b.i0, b.j0)) return true;
        if (one) continue;
        if (Across(b.i0, b.j0, b.i1, b.j1, bias)) {
            const int64_t mid = b.i0 + (b.i1 - b.i0) / 2;
            stack[n++] = {mid + 1, b.j0, b.i1, b.j1};
            stack[n++] = {b.i0, b.j0, mid, b.j1};
        } else {
            const int64_t mid = b.j0 + (b.j1 - b.j0) / 2;
            stack[n++] = {b.i0, mid + 1, b.i1, b.j1};
            stack[n++] = {b.i0, b.j0, b.i1, mid};
        }
    }
    return false;
}

// A pair of sides over the grid: both must pass.
// `void_(i0, j0, i1, j1)` holds for a block where a side is known to miss every sample.
template <class MapA, class MapB, class Hit, class Void, class Trim>
bool AnyPairByBlocks(int64_t i0, int64_t j0, int64_t i1, int64_t j1, const BlockSide& a, const MapA& mapA,
                     const BlockSide& b, const MapB& mapB, bool alike, const Hit& hit, const Void& void_,
                     const SplitBias& bias, const Trim& trim)
{
    auto share = [&](int64_t i0, int64_t j0, int64_t i1, int64_t j1) {
        if (void_(i0, j0, i1, j1)) return Share::None;
        const int64_t is[2] = {i0, i1}, js[2] = {j0, j1};
        const Reach ra = ReachAtCorners([&](int ci, int cj, float* u, float* v) { mapA(is[ci], js[cj], u, v); });
        const Share pa = a.Of(ra);
        if (pa == Share::None) return pa;
        if (alike && a.MeetsNone(b, ra)) return Share::None;
        const Reach rb = alike ? ra : ReachAtCorners([&](int ci, int cj, float* u, float* v) { mapB(is[ci], js[cj], u, v); });
        const Share pb = b.Of(rb);
        if (pb == Share::None) return pb;
        return pa == Share::All && pb == Share::All ? Share::All : Share::Some;
    };
    return AnyByBlocks(i0, j0, i1, j1, share, hit, bias, trim);
}

// The first of 0..n-1 where `past` holds, or n: `past` is false, then true, along them.
template <class Past>
int64_t FirstPast(int64_t n, const Past& past)
{
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (past(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// The first and last of 0 .. n-1 where the difference at(k) - x is finite: at(k) is monotone
// in k, so they bound an interval, and a sample past it, where the difference overflows,
// reads a turned map's coordinate of infinity or no number, outside every window: a miss.
template <class At>
std::pair<int64_t, int64_t> FiniteDifferences(int64_t n, const At& at, float x)
{
    const int64_t from = FirstPast(n, [&](int64_t k) { return at(k) - x > -HUGE_VALF; });
    const int64_t to = FirstPast(n, [&](int64_t k) { return at(k) - x == HUGE_VALF; }) - 1;
    return {from, to};
}

// Whether a side of a turned test gives no finite local coordinate at any sample, so that no
// sample passes it: a scale of nought (a difference over it is an infinity, nought over it no
// number) or of no number, a cosine or sine of no number (a turn that is none or past a float's
// reach), or a position at an infinity or of no number (every difference from it is one, and
// so is each coordinate it enters). Every test reads both coordinates of a turned sample and
// misses where either is not finite.
bool MapsNothing(float x, float y, float c, float sn, float xs, float ys)
{
    return !(xs == xs && ys == ys && xs != 0 && ys != 0 && std::isfinite(c) && std::isfinite(sn) && std::isfinite(x) &&
             std::isfinite(y));
}

// ---- axes a tiny scale collapses ---------------------------------------------------------------------
// A turned coordinate is sum / scale + origin, the sum that of two products, each of a
// difference (the sample's coordinate less the side's position) and a cosine or sine. Where
// the scale is tiny against the products' spacing (1e-40 under sums of whole pixels), every sum
// that is not nought divides to a coordinate far outside the window, and one that is nought
// gives the origin: the axis passes only on the strip where the sum is exactly nought, a line
// narrower than a sample. Blocks straddling it cannot be settled by their corners, so they were
// halved to single samples along its whole length; knowing the one coordinate that can pass,
// a block reads only that row (column) of the mask, and a side whose mask is empty there is
// dropped whole at once.

// The smallest power of two that every float at least as large as |f| is a whole multiple of.
float Quantum(float f)
{
    int e = 0;
    std::frexp(f, &e);
    return std::ldexp(1.0f, std::max(e - 24, -149));
}

// The quantum of the smallest finite product fl(d(k) * m) other than nought, k in 0 .. n-1, d
// monotone in k; infinity when there is none. The products are monotone too, so the smallest
// positive and the largest negative one sit where they change sign.
template <class D>
float SmallestQuantum(int64_t n, const D& d, float m)
{
    if (n <= 0 || m == 0 || !std::isfinite(m)) return HUGE_VALF;
    auto at = [&](int64_t k) { return d(k) * m; };
    const bool rising = !(at(n - 1) < at(0));
    auto past = [&](int64_t k, bool positive) {
        const float p = at(k);
        return rising ? (positive ? p > 0 : p >= 0) : (positive ? !(p > 0) : !(p >= 0));
    };
    // Rising: the first positive and the one before the first not negative; falling, the
    // last positive and the first negative.
    const int64_t pos = FirstPast(n, [&](int64_t k) { return past(k, true); });
    const int64_t neg = FirstPast(n, [&](int64_t k) { return past(k, false); });
    const int64_t candidates[2] = {rising ? pos : pos - 1, rising ? neg - 1 : neg};
    float least = HUGE_VALF;
    for (const int64_t k : candidates) {
        if (k < 0 || k >= n) continue;
        const float p = std::fabs(at(k));
        if (p > 0 && p < HUGE_VALF) least = std::min(least, p);
    }
    return least < HUGE_VALF ? Quantum(least) : HUGE_VALF;
}

// Whether the coordinate fl(fl(fl(dp(k) * mp) +- fl(dq(l) * mq)) / scale) + origin, over k in
// 0 .. np-1 and l in 0 .. nq-1 (dp, dq monotone), lies in [lo, hi) only where the sum is
// nought. Both products are whole multiples of the smaller of their quanta, so a sum that is
// not nought is at least that quantum; over the scale, and the rounding being monotone, its
// coordinate then lies past every edge of the window.
template <class DP, class DQ>
bool Collapses(int64_t np, const DP& dp, float mp, int64_t nq, const DQ& dq, float mq, float scale, float origin,
               float lo, float hi)
{
    if (!(std::isfinite(lo) && std::isfinite(hi) && std::isfinite(scale) && scale != 0 && std::isfinite(origin)))
        return false;
    const float step = std::min(SmallestQuantum(np, dp, mp), SmallestQuantum(nq, dq, mq));
    const float least = step / std::fabs(scale);
    const double room =
        4.0 * (std::fabs(static_cast<double>(origin)) +
               std::max(std::fabs(static_cast<double>(lo)), std::fabs(static_cast<double>(hi))) + 1.0);
    return static_cast<double>(least) >= room;
}

// The axes a side collapses, its local coordinates being
//   u = fl(fl(dx * c) + fl(dy * sn)) / xs + xo,  v = fl(fl(dy * c) - fl(dx * sn)) / ys + yo,
// with dx over the columns and dy over the rows (or both over the samples of a line), and its
// window [wl, wr) x [wt, wb). A sum of nought gives the origin exactly.
template <class DX, class DY>
Collapse Folds(int64_t columns, const DX& dx, int64_t rows, const DY& dy, float c, float sn, float xs, float ys,
               float xo, float yo, float wl, float wt, float wr, float wb)
{
    Collapse k;
    k.u = Collapses(columns, dx, c, rows, dy, sn, xs, xo, wl, wr);
    k.v = Collapses(rows, dy, c, columns, dx, sn, ys, yo, wt, wb);
    k.uAt = xo;
    k.vAt = yo;
    return k;
}

// The collapsed axes of a shape test's side over the room pixels from (l, t), its instance at
// (x, y): the shapes map the pixel less the position's half-pixel corner.
Collapse GridFolds(const CSprite* s, int64_t l, int64_t t, int64_t columns, int64_t rows, int x, int y, float xs,
                   float ys, float c, float sn)
{
    const float cx = static_cast<float>(x) - 0.5f, cy = static_cast<float>(y) - 0.5f;
    return Folds(
        columns, [&](int64_t i) { return static_cast<float>(l + i) - cx; }, rows,
        [&](int64_t j) { return static_cast<float>(t + j) - cy; }, c, sn, xs, ys, static_cast<float>(s->xOrigin),
        static_cast<float>(s->yOrigin), 0, 0, static_cast<float>(s->width), static_cast<float>(s->height));
}

// ---- samples whose collapsed sum is nought ------------------------------------------------------------
// The walk over a grid's two sorted product lists is nought_sums' (NoughtsMayLie); a line's
// samples are read here, within the same budget of looks.

// The same along a line's samples [k0, k1], where both differences follow the one sample:
// the two products are each monotone, so their ranges (the ends) must meet, and where one
// rises and the other falls their order changes once, found by halving; else up to the budget
// of samples are read one by one.
template <class DX, class DY>
bool NoughtMayLieAlong(const Collapse& k, int64_t k0, int64_t k1, const DX& dx, const DY& dy, float c, float sn)
{
    auto along = [&](const auto& p, const auto& q) {
        const float p0 = p(k0), p1 = p(k1), q0 = q(k0), q1 = q(k1);
        if (!(std::isfinite(p0) && std::isfinite(p1) && std::isfinite(q0) && std::isfinite(q1))) return true;
        if (std::max(p0, p1) < std::min(q0, q1) || std::min(p0, p1) > std::max(q0, q1)) return false;
        if ((p0 <= p1 && q1 <= q0) || (p1 <= p0 && q0 <= q1)) {
            // p - q is monotone as an order: the first sample where p passes q, then a look.
            const bool rising = p0 <= p1 && q1 <= q0;
            const int64_t at = k0 + FirstPast(k1 - k0 + 1, [&](int64_t t) {
                                   return rising ? !(p(k0 + t) < q(k0 + t)) : !(p(k0 + t) > q(k0 + t));
                               });
            return at <= k1 && p(at) == q(at);
        }
        if (k1 - k0 >= kNoughtLooks) return true;
        for (int64_t t = k0; t <= k1; ++t)
            if (p(t) == q(t)) return true;
        return false;
    };
    if (k.u && !along([&](int64_t t) { return dx(t) * c; }, [&](int64_t t) { return -(dy(t) * sn); })) return false;
    if (k.v && !along([&](int64_t t) { return dy(t) * c; }, [&](int64_t t) { return dx(t) * sn; })) return false;
    return true;
}


}  // namespace

// ---- masks ------------------------------------------------------------------------------------------

namespace {
// A stamp no sprite's masks have had before.
uint64_t NextMaskStamp()
{
    static uint64_t last = 0;
    return ++last;
}
}  // namespace

void CSprite::FreeMasks()
{
    masks.clear();
    masksReady = false;
    maskSolidity_ = MaskSolidity{};
    maskStamp = NextMaskStamp();
    derivedFromMasks.reset();
}

bool CSprite::MaskAllSolid()
{
    UnpackMasks(0);
    const float box[4] = {bboxLeft, bboxTop, bboxRight, bboxBottom};
    MaskSolidity& m = maskSolidity_;
    if (m.solid >= 0 && m.masks == static_cast<const void*>(masks.data()) && m.count == masks.size() &&
        m.width == width && m.height == height && std::equal(box, box + 4, m.box))
        return m.solid != 0;
    m.masks = masks.data();
    m.count = masks.size();
    m.width = width;
    m.height = height;
    std::copy(box, box + 4, m.box);
    m.solid = 1;
    if (!masksReady || width <= 0 || height <= 0) return true;
    // The pixels a sample inside the box can read: the columns and rows of the box, clipped to
    // the frame (outside it the test reads nothing solid).
    const double w = width, h = height;
    const double l = std::floor(std::fmax(0.0, std::fmin(bboxLeft, bboxRight)));
    const double r = std::ceil(std::fmin(w, std::fmax(bboxLeft, bboxRight) + 1.0));
    const double t = std::floor(std::fmax(0.0, std::fmin(bboxTop, bboxBottom)));
    const double b = std::ceil(std::fmin(h, std::fmax(bboxTop, bboxBottom) + 1.0));
    if (!(l < r && t < b) || l >= w || t >= h) {
        m.solid = 0;
        return false;
    }
    const size_t x0 = static_cast<size_t>(l), x1 = static_cast<size_t>(r);
    const size_t y0 = static_cast<size_t>(t), y1 = static_cast<size_t>(b);
    for (size_t f = 0; f < masks.size() && m.solid; ++f) {
        const uint8_t* mask = Mask(static_cast<int>(f));
        if (!mask) continue;
        for (size_t y = y0; y < y1 && m.solid; ++y)
            for (size_t x = x0; x < x1; ++x)
                if (mask[y * static_cast<size_t>(width) + x] != 1) {
                    m.solid = 0;
                    break;
                }
    }
    return m.solid != 0;
}

const uint8_t* CSprite::Mask(int frame) const
{
    if (!masksReady || masks.empty()) return nullptr;
    const int n = static_cast<int>(masks.size());
    const std::vector<uint8_t>& m = masks[static_cast<size_t>(((frame % n) + n) % n)];
    return m.size() >= static_cast<size_t>(width) * static_cast<size_t>(height) ? m.data() : nullptr;
}

bool CSprite::UnpackMasks(int)
{
    if (masksReady || packedMaskCount <= 0 || !packedMasks || width < 0 || height < 0) return masksReady;
    masksPerFrame = packedMaskCount == frameCount;
    const size_t stride = (static_cast<size_t>(width) + 7) / 8;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    masks.assign(static_cast<size_t>(packedMaskCount), std::vector<uint8_t>(w * h, 0));
    for (size_t m = 0; m < masks.size(); ++m) {
        const uint8_t* rows = packedMasks + m * stride * h;
        for (size_t r = 0; r < h; ++r)
            for (size_t c = 0; c < w; ++c)
                masks[m][r * w + c] = (rows[r * stride + c / 8] >> (7 - c % 8)) & 1;
    }
    masksReady = true;
    maskStamp = NextMaskStamp();
    derivedFromMasks.reset();
    return true;
}

void CSprite::BuildMasks()
{
    FreeMasks();
    if (!precise || !transparent || frameCount <= 0 || kind != SPRITE_BITMAP || HasFilePageEntries()) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (const std::vector<uint32_t>& px : frameBitmaps) {
        std::vector<uint8_t> m(n, 0);
        for (size_t i = 0; i < n && i < px.size(); ++i) m[i] = px[i] > 0xFFFFFFu;
        masks.push_back(std::move(m));
    }
    masksReady = !masks.empty();
}

void CSprite::FillMask(const std::vector<uint8_t>* unionMask, std::vector<uint8_t>* out,
                       const std::vector<uint32_t>& pixels, int shape, uint32_t tolerance) const
{
    const int w = width, h = height;
    out->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const int left = std::max(0, static_cast<int>(bboxLeft)), top = std::max(0, static_cast<int>(bboxTop));
    const int right = std::min(w - 1, static_cast<int>(bboxRight)), bottom = std::min(h - 1, static_cast<int>(bboxBottom));
    const float cx = (bboxLeft + bboxRight) / 2, cy = (bboxTop + bboxBottom) / 2;
    const float rx = cx - bboxLeft + 0.5f, ry = cy - bboxTop + 0.5f;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            bool solid = false;
            const float nx = (static_cast<float>(x) - cx) / rx, ny = (static_cast<float>(y) - cy) / ry;
            switch (shape) {
                case MASK_PRECISE: solid = i < pixels.size() && (pixels[i] & 0xFF000000u) > tolerance; break;
                case MASK_RECTANGLE: solid = true; break;
                case MASK_ELLIPSE: solid = rx > 0 && ry > 0 && nx * nx + ny * ny < 1.0f; break;
                case MASK_DIAMOND: solid = rx > 0 && ry > 0 && std::fabs(nx) + std::fabs(ny) < 1.0f; break;
                default: break;
            }
            (*out)[i] = solid;
        }
    if (unionMask)
        for (size_t i = 0; i < out->size() && i < unionMask->size(); ++i)
            if ((*unionMask)[i]) (*out)[i] = 1;
}

void CSprite::BuildCollisionMask(bool separate, int mode, const float box[4], int shape, uint32_t tolerance)
{
    if (kind != SPRITE_BITMAP || HasFilePageEntries()) return;
    FreeMasks();
    bboxMode = mode;
    const float wMax = static_cast<float>(width - 1), hMax = static_cast<float>(height - 1);
    if (mode == 1) {
        bboxLeft = bboxTop = 0;
        bboxRight = wMax;
        bboxBottom = hMax;
    } else if (mode == 2) {
        bboxLeft = std::clamp(box[0], 0.0f, std::max(wMax, 0.0f));
        bboxTop = std::clamp(box[1], 0.0f, std::max(hMax, 0.0f));
        bboxRight = std::clamp(box[2], 0.0f, std::max(wMax, 0.0f));
        bboxBottom = std::clamp(box[3], 0.0f, std::max(hMax, 0.0f));
    } else {
        int left = width, top = height, right = -1, bottom = -1;
        for (size_t f = 0; f < frameBitmaps.size(); ++f) {
            const std::vector<uint32_t>& px = frameBitmaps[f];
            int fl = width, ft = height, fr = -1, fb = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                    if (i >= px.size()) continue;
                    if ((px[i] & 0xFF000000u) > tolerance) {
                        left = std::min(left, x), top = std::min(top, y);
                        right = std::max(right, x), bottom = std::max(bottom, y);
                    }
                    if ((px[i] >> 24) > 0) {
                        fl = std::min(fl, x), ft = std::min(ft, y);
                        fr = std::max(fr, x), fb = std::max(fb, y);
                    }
                }
            // A sprite's own page entries are trimmed to the frame's visible pixels.
            if (ownsPageEntries && f < ownEntries_.size()) {
                TPageEntry* e = ownEntries_[f];
                if (fr < 0) {
                    e->x_offset = e->y_offset = 0;
                    e->crop_width = e->crop_height = 1;
                } else {
                    e->x = static_cast<int16_t>(e->x + fl);
                    e->y = static_cast<int16_t>(e->y + ft);
                    e->x_offset = static_cast<int16_t>(fl);
                    e->y_offset = static_cast<int16_t>(ft);
                    e->w = e->crop_width = static_cast<int16_t>(fr - fl + 1);
                    e->h = e->crop_height = static_cast<int16_t>(fb - ft + 1);
                }
            }
        }
        if (right < 0) left = top = right = bottom = 0;
        bboxLeft = static_cast<float>(left);
        bboxTop = static_cast<float>(top);
        bboxRight = static_cast<float>(right);
        bboxBottom = static_cast<float>(bottom);
    }
    // Without separate masks every frame gets the union of all frames' shapes, so a test of
    // any frame sees the same outline.
    masks.assign(frameBitmaps.size(), {});
    std::vector<uint8_t> all;
    for (size_t f = 0; f < frameBitmaps.size(); ++f) {
        FillMask(separate || f == 0 ? nullptr : &all, &masks[f], frameBitmaps[f], shape, tolerance);
        if (!separate) all = masks[f];
    }
    if (!separate)
        for (std::vector<uint8_t>& m : masks) m = all;
    masksPerFrame = true;
    masksReady = !masks.empty();
}

void CSprite::GetScaledBBox(float out[4], float xscale, float yscale) const
{
    const float e = g_CollisionInclusiveBoxes ? 1.0f : 0.0f;
    float left = bboxLeft, top = bboxTop, right = bboxRight + 1.0f, bottom = bboxBottom + 1.0f;
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    if (!NineSliceEnabled()) {
        left = (left - static_cast<float>(xOrigin)) * ax;
        right = (right - static_cast<float>(xOrigin)) * ax;
        top = (top - static_cast<float>(yOrigin)) * ay;
        bottom = (bottom - static_cast<float>(yOrigin)) * ay;
    } else {
        const bool whole = left == 0 && top == 0 && std::trunc(right) == std::trunc(static_cast<float>(width) - 1 + e) &&
                           std::trunc(bottom) == std::trunc(static_cast<float>(height) - 1 + e);
        if (whole) {
            right *= ax;
            bottom *= ay;
        } else {
            auto map = [](float edge, float size, float scaled, float s1, float s2) {
                float first = s1, centre = std::max(0.0f, scaled - s1 - s2);
                if (s1 > scaled) first = scaled, centre = 0;
                float r;
                if (edge <= s1) r = edge;
                else if (edge >= size - s2) r = edge - (size - s2) + first + centre;
                else r = (edge - s1) / (size - s1 - s2) * centre + first;
                return std::min(r, scaled);
            };
            const float W = static_cast<float>(width) * ax, H = static_cast<float>(height) * ay;
            const float sl = static_cast<float>(nineSlice->left), sr = static_cast<float>(nineSlice->right);
            const float st = static_cast<float>(nineSlice->top), sb = static_cast<float>(nineSlice->bottom);
            left = map(left, static_cast<float>(width), W, sl, sr);
            right = map(right, static_cast<float>(width), W, sl, sr);
            top = map(top, static_cast<float>(height), H, st, sb);
            bottom = map(bottom, static_cast<float>(height), H, st, sb);
        }
        left -= static_cast<float>(xOrigin) * ax;
        right -= static_cast<float>(xOrigin) * ax;
        top -= static_cast<float>(yOrigin) * ay;
        bottom -= static_cast<float>(yOrigin) * ay;
    }
    if (xscale < 0) left = -left, right = -right;
    if (yscale < 0) top = -top, bottom = -bottom;
    if (left > right) {
        const float l = left;
        left = right;
        right = std::trunc(l);
    }
    if (top > bottom) {
        const float t = top;
        top = bottom;
        bottom = std::trunc(t);
    }
    out[0] = left;
    out[1] = top;
    out[2] = right - e;
    out[3] = bottom - e;
}

// ---- sprite against sprite ----------------------------------------------------------------------------

bool CSprite::CollideSpriteAlt(int frame, const float box[4], float x, float y, float xscale, float yscale,
                               float angle, CSprite* other, int otherFrame, const float otherBox[4], float ox, float oy,
                               float oxscale, float oyscale, float oangle)
{
    ProfileScope profile(ProfileSection::PreciseCollision);
    if (!other || frameCount <= 0 || other->frameCount <= 0) return false;
    if (xscale == 0 || yscale == 0 || oxscale == 0 || oyscale == 0) return false;
    UnpackMasks(frame);
    other->UnpackMasks(otherFrame);
    const bool unit = NearOne(xscale) && NearOne(yscale) && NearOne(oxscale) && NearOne(oyscale) && NoAngle(angle) &&
                      NoAngle(oangle);
    auto side = [unit](const CSprite* s, int f, float px, float py, float xs, float ys, float a) {
        AltSide d{s, s->Mask(f), px, py, xs, ys, !NoAngle(a), 1.0f, 0.0f};
        if (!unit) {
            if (xs < 0) d.x -= 1.0f;
            if (ys < 0) d.y -= 1.0f;
        }
        const float r = Radians(a);
        d.c = std::cos(r);
        d.sn = std::sin(r);
        return d;
    };
    const AltSide a = side(this, frame, x, y, xscale, yscale, angle);
    const AltSide b = side(other, otherFrame, ox, oy, oxscale, oyscale, oangle);
    // Whole pixels of the overlap, truncated as an int conversion would, but in int64 so
    // that a box past the int range neither overflows the conversion nor the counter.
    const int64_t L = Saturated(std::max(box[0], otherBox[0])), R = Saturated(std::min(box[2], otherBox[2]));
    const int64_t T = Saturated(std::max(box[1], otherBox[1])), B = Saturated(std::min(box[3], otherBox[3]));
    const int64_t columns = Inclusive(L, std::min(R, INT64_MAX - 1)), rows = Inclusive(T, std::min(B, INT64_MAX - 1));
    auto hit = [&](int64_t i, int64_t j) { return a.Solid(L + i, T + j, unit) && b.Solid(L + i, T + j, unit); };
    if (FewSamples(columns, rows, this, other)) return AnyBySamples(columns, rows, hit);
    // Either side reads the pixels of its cells; unturned, u follows the column alone and v the row.
    auto cells = [&](const AltSide& d, int64_t i, int64_t j) {
        float u, v;
        d.Local(L + i, T + j, unit, &u, &v);
        return std::array<int32_t, 2>{Cell(u, d.s->width), Cell(v, d.s->height)};
    };
    if (!a.rotated && !b.rotated) {
        auto colKey = [&](int64_t i) {
            return std::array<int32_t, 2>{cells(a, i, 0)[0], cells(b, i, 0)[0]};
        };
        auto rowKey = [&](int64_t j) {
            return std::array<int32_t, 2>{cells(a, 0, j)[1], cells(b, 0, j)[1]};
        };
        return AnyOnGrid(columns, rows, colKey, rowKey, hit);
    }
    // Turned (so neither side is read in whole pixels): each side's coordinates are both read.
    auto nothing = [](const AltSide& d) { return MapsNothing(d.x, d.y, d.c, d.sn, d.xs, d.ys); };
    if (nothing(a) || nothing(b)) return false;
    auto window = [&](const AltSide& d) {
        BlockSide w{d.s, d.mask, 0, 0, static_cast<float>(d.s->width), static_cast<float>(d.s->height)};
        if (d.rotated)
            w.fold = Folds(
                columns, [&](int64_t i) { return static_cast<float>(L + i) - d.x; }, rows,
                [&](int64_t j) { return static_cast<float>(T + j) - d.y; }, d.c, d.sn, d.xs, d.ys,
                static_cast<float>(d.s->xOrigin), static_cast<float>(d.s->yOrigin), 0, 0, static_cast<float>(d.s->width),
                static_cast<float>(d.s->height));
        return w;
    };
    const bool alike = a.x == b.x && a.y == b.y && a.xs == b.xs && a.ys == b.ys && a.rotated == b.rotated &&
                       a.c == b.c && a.sn == b.sn && a.s->xOrigin == b.s->xOrigin && a.s->yOrigin == b.s->yOrigin;
    // Where either side's difference overflows, that side's coordinate is not finite (turned or
    // not, over any scale but nought): a miss.
    auto at = [](int64_t P) { return static_cast<float>(P); };
    const auto [ia, ja] = FiniteDifferences(columns, [&](int64_t i) { return at(L + i); }, a.x);
    const auto [ib, jb] = FiniteDifferences(columns, [&](int64_t i) { return at(L + i); }, b.x);
    const auto [ka, la] = FiniteDifferences(rows, [&](int64_t j) { return at(T + j); }, a.y);
    const auto [kb, lb] = FiniteDifferences(rows, [&](int64_t j) { return at(T + j); }, b.y);
    const BlockSide wa = window(a), wb = window(b);
    const std::array<NoughtSide, 2> noughts{{{wa.fold.u, wa.fold.v, a.c, a.sn}, {wb.fold.u, wb.fold.v, b.c, b.sn}}};
    auto dx = [&](int d, int64_t i) { return at(L + i) - (d ? b.x : a.x); };
    auto dy = [&](int d, int64_t j) { return at(T + j) - (d ? b.y : a.y); };
    return AnyPairByBlocks(
        std::max(ia, ib), std::max(ka, kb), std::min(ja, jb), std::min(la, lb), wa,
        [&](int64_t i, int64_t j, float* u, float* v) { a.Local(L + i, T + j, unit, u, v, true); }, wb,
        [&](int64_t i, int64_t j, float* u, float* v) { b.Local(L + i, T + j, unit, u, v, true); }, alike, hit,
        [](int64_t, int64_t, int64_t, int64_t) { return false; },
        wa.fold.u || wa.fold.v ? StripBias(wa.fold, a.c, a.sn) : StripBias(wb.fold, b.c, b.sn),
        [&](Block* block) { return NoughtsMayLie(noughts, block, dx, dy); });
}

bool CSprite::CollideSprite(int frame, const float box[4], float x, float y, float xscale, float yscale, float angle,
                            CSprite* other, int otherFrame, const float otherBox[4], float ox, float oy, float oxscale,
                            float oyscale, float oangle)
{
    ProfileScope profile(ProfileSection::PreciseCollision);
    if (!other || xscale == 0 || yscale == 0 || oxscale == 0 || oyscale == 0) return false;
    // Without frames there is nothing to take a frame modulo.
    if (frameCount <= 0 || other->frameCount <= 0) return false;
    UnpackMasks(frame);
    other->UnpackMasks(otherFrame);
    auto side = [](const CSprite* s, int f, float px, float py, float xs, float ys, float a) {
        const float r = Radians(a);
        ExclSide d{s, s->Mask(f), px, py, xs, ys, !NoAngle(a), std::cos(r), std::sin(r), 0, 0, 0, 0};
        d.Window();
        return d;
    };
    const ExclSide a = side(this, frame, x, y, xscale, yscale, angle);
    const ExclSide b = side(other, otherFrame, ox, oy, oxscale, oyscale, oangle);
    const float L = std::max(box[0], otherBox[0]), R = std::min(box[2], otherBox[2]);
    const float T = std::max(box[1], otherBox[1]), B = std::min(box[3], otherBox[3]);
    const bool rotated = a.rotated || b.rotated;
    // Samples at the pixel centres of the overlap, counted in whole numbers: past 2^24 a float
    // that adds 1 no longer moves, so a float counter would never reach the end.
    const double x0 = std::floor(static_cast<double>(L)) + 0.5, y0 = std::floor(static_cast<double>(T)) + 0.5;
    const int64_t columns = SampleCount(x0, std::ceil(static_cast<double>(R)));
    const int64_t rows = SampleCount(y0, std::ceil(static_cast<double>(B)));
    auto X = [&](int64_t i) { return static_cast<float>(x0 + static_cast<double>(i)); };
    auto Y = [&](int64_t j) { return static_cast<float>(y0 + static_cast<double>(j)); };
    auto hit = [&](int64_t i, int64_t j) {
        float ua, va, ub, vb;
        a.Map(X(i), Y(j), &ua, &va);
        b.Map(X(i), Y(j), &ub, &vb);
        if (!a.InU(ua) || !b.InU(ub)) return false;
        if (rotated) {
            if (!a.InV(va) || !b.InV(vb)) return false;
        } else {
            // A sprite without a mask accepts every row its columns accept.
            if (a.s->precise && !a.InV(va)) return false;
            if (b.s->precise && !b.InV(vb)) return false;
        }
        return a.MaskAt(ua, va) && b.MaskAt(ub, vb);
    };
    if (FewSamples(columns, rows, this, other)) return AnyBySamples(columns, rows, hit);
    auto join = [](const std::array<int32_t, 3>& p, const std::array<int32_t, 3>& q) {
        return std::array<int32_t, 6>{p[0], p[1], p[2], q[0], q[1], q[2]};
    };
    if (!rotated) {
        // Unturned, u follows the column alone and v the row alone (the row passed is any).
        auto colKey = [&](int64_t i) {
            float ua, va, ub, vb;
            a.Map(X(i), Y(0), &ua, &va);
            b.Map(X(i), Y(0), &ub, &vb);
            return join(a.KeyU(ua), b.KeyU(ub));
        };
        auto rowKey = [&](int64_t j) {
            float ua, va, ub, vb;
            a.Map(X(0), Y(j), &ua, &va);
            b.Map(X(0), Y(j), &ub, &vb);
            return join(a.KeyV(va), b.KeyV(vb));
        };
        return AnyOnGrid(columns, rows, colKey, rowKey, hit);
    }
    // An infinite coordinate passes a window whose low edge is minus infinity (a box set so on
    // a sprite without a mask): for such a side only coordinates of no number miss for sure.
    auto lowOpen = [](const ExclSide& d) { return d.wl == -HUGE_VALF || d.wt == -HUGE_VALF; };
    auto nothing = [&](const ExclSide& d) {
        // A window edge of no number takes in no coordinate, and a turned test reads both.
        if (!(d.wl == d.wl && d.wt == d.wt && d.wr == d.wr && d.wb == d.wb)) return true;
        if (!lowOpen(d)) return MapsNothing(d.x, d.y, d.c, d.sn, d.xs, d.ys);
        if (!(d.xs == d.xs && d.ys == d.ys && std::isfinite(d.c) && std::isfinite(d.sn))) return true;
        if (std::isfinite(d.x) && std::isfinite(d.y)) return false;
        // Placed at an infinity or no number, the side's difference on that axis is one value at
        // every sample, and so is each coordinate it enters: one sample tells whether any is a number.
        float u, v;
        d.Map(X(0), Y(0), &u, &v);
        return !(u == u && v == v);
    };
    if (nothing(a) || nothing(b)) return false;
    auto window = [&](const ExclSide& d) {
        BlockSide w{d.s, d.s->precise ? d.mask : nullptr, d.wl, d.wt, d.wr, d.wb};
        if (d.rotated)
            w.fold = Folds(
                columns, [&](int64_t i) { return X(i) - d.x; }, rows, [&](int64_t j) { return Y(j) - d.y; }, d.c, d.sn,
                d.xs, d.ys, static_cast<float>(d.s->xOrigin), static_cast<float>(d.s->yOrigin), d.wl, d.wt, d.wr, d.wb);
        return w;
    };
    const bool alike = a.x == b.x && a.y == b.y && a.xs == b.xs && a.ys == b.ys && a.rotated == b.rotated &&
                       a.c == b.c && a.sn == b.sn && a.s->xOrigin == b.s->xOrigin && a.s->yOrigin == b.s->yOrigin;
    // Where a side's difference overflows, its coordinate is not finite (turned or not, over
    // any scale but nought): a miss, unless its window is open below.
    int64_t i0 = 0, j0 = 0, i1 = columns - 1, j1 = rows - 1;
    for (const ExclSide* d : {&a, &b}) {
        if (lowOpen(*d)) continue;
        const auto [from, to] = FiniteDifferences(columns, X, d->x);
        const auto [top, bottom] = FiniteDifferences(rows, Y, d->y);
        i0 = std::max(i0, from), i1 = std::min(i1, to), j0 = std::max(j0, top), j1 = std::min(j1, bottom);
    }
    const BlockSide wa = window(a), wb = window(b);
    const std::array<NoughtSide, 2> noughts{{{wa.fold.u, wa.fold.v, a.c, a.sn}, {wb.fold.u, wb.fold.v, b.c, b.sn}}};
    auto dx = [&](int d, int64_t i) { return X(i) - (d ? b.x : a.x); };
    auto dy = [&](int d, int64_t j) { return Y(j) - (d ? b.y : a.y); };
    return AnyPairByBlocks(
        i0, j0, i1, j1, wa, [&](int64_t i, int64_t j, float* u, float* v) { a.Map(X(i), Y(j), u, v, true); }, wb,
        [&](int64_t i, int64_t j, float* u, float* v) { b.Map(X(i), Y(j), u, v, true); }, alike, hit,
        [&](int64_t i0, int64_t j0, int64_t i1, int64_t j1) {
            return a.NoNumberAt(X(i0), Y(j0), X(i1), Y(j1)) || b.NoNumberAt(X(i0), Y(j0), X(i1), Y(j1));
        },
        wa.fold.u || wa.fold.v ? StripBias(wa.fold, a.c, a.sn) : StripBias(wb.fold, b.c, b.sn),
        [&](Block* block) { return NoughtsMayLie(noughts, block, dx, dy); });
}

// ---- shape tests ----------------------------------------------------------------------------------------

bool CSprite::CollideRectangle(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle,
                               int x1, int y1, int x2, int y2)
{
    const uint8_t* mask = nullptr;
    if (int early = ShapeTestStart(this, frame, &mask); early >= 0) return early != 0;
    int l, t, r, b;
    Overlap(box, x1, y1, x2, y2, &l, &t, &r, &b);
    const bool unit = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const float a = Radians(angle), c = std::cos(a), sn = std::sin(a);
    // The whole local pixel as a float, before it converts: its cell is monotone in the sample
    // where the converted pixel is not (a coordinate past the int range converts as no number).
    auto local = [&](int64_t i, int64_t j, float* u, float* v) {
        const int64_t I = l + i, J = t + j;
        if (unit) {
            *u = std::trunc(static_cast<float>(I) - (static_cast<float>(x) - 0.5f) + static_cast<float>(xOrigin));
            *v = std::trunc(static_cast<float>(J) - (static_cast<float>(y) - 0.5f) + static_cast<float>(yOrigin));
        } else {
            ToLocalF(this, static_cast<float>(I), static_cast<float>(J), x, y, xscale, yscale, c, sn, u, v);
            *u = std::floor(*u), *v = std::floor(*v);
        }
    };
    auto hit = [&](int64_t i, int64_t j) {
        float u, v;
        local(i, j, &u, &v);
        return MaskPixel(this, mask, Num_TruncI32(u), Num_TruncI32(v));
    };
    const int64_t columns = Inclusive(l, r), rows = Inclusive(t, b);
    if (FewSamples(columns, rows, this)) return AnyBySamples(columns, rows, hit);
    auto key = [&](int64_t i, int64_t j) {
        float u, v;
        local(i, j, &u, &v);
        return std::array<int32_t, 2>{Cell(u, width), Cell(v, height)};
    };
    // Without a turn (no sine), u follows the column alone and v the row alone.
    if (unit || sn == 0.0f)
        return AnyOnGrid(
            columns, rows, [&](int64_t i) { return key(i, 0)[0]; }, [&](int64_t j) { return key(0, j)[1]; }, hit);
    if (MapsNothing(static_cast<float>(x), static_cast<float>(y), c, sn, xscale, yscale)) return false;
    BlockSide side{this, mask, 0, 0, static_cast<float>(width), static_cast<float>(height)};
    side.fold = GridFolds(this, l, t, columns, rows, x, y, xscale, yscale, c, sn);
    const float cx = static_cast<float>(x) - 0.5f, cy = static_cast<float>(y) - 0.5f;
    auto dx = [&](int, int64_t i) { return static_cast<float>(l + i) - cx; };
    auto dy = [&](int, int64_t j) { return static_cast<float>(t + j) - cy; };
    const std::array<NoughtSide, 1> noughts{{{side.fold.u, side.fold.v, c, sn}}};
    return AnyByBlocks(
        0, 0, columns - 1, rows - 1,
        [&](int64_t i0, int64_t j0, int64_t i1, int64_t j1) {
            const int64_t is[2] = {l + i0, l + i1}, js[2] = {t + j0, t + j1};
            return side.Of(ReachAtCorners([&](int ci, int cj, float* u, float* v) {
                ToLocalF(this, static_cast<float>(is[ci]), static_cast<float>(js[cj]), x, y, xscale, yscale, c, sn, u, v);
            }));
        },
        hit, StripBias(side.fold, c, sn), [&](Block* b) { return NoughtsMayLie(noughts, b, dx, dy); });
}

bool CSprite::CollidePoint(int frame, const float*, int x, int y, float xscale, float yscale, float angle, int px,
                           int py)
{
    const uint8_t* mask = nullptr;
    if (int early = ShapeTestStart(this, frame, &mask); early >= 0) return early != 0;
    float c = 1.0f, sn = 0.0f;
    if (std::fabs(angle) >= 0.0001f) {
        const float a = Radians(angle);
        c = std::cos(a);
        sn = std::sin(a);
    }
    int u, v;
    ToLocal(this, static_cast<float>(px), static_cast<float>(py), x, y, xscale, yscale, c, sn, &u, &v);
    return MaskPixel(this, mask, u, v);
}

bool CSprite::CollideEllipse(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle,
                             int x1, int y1, int x2, int y2)
{
    const uint8_t* mask = nullptr;
    if (int early = ShapeTestStart(this, frame, &mask); early >= 0) return early != 0;
    const float cx = (static_cast<float>(x1) + static_cast<float>(x2)) / 2;
    const float cy = (static_cast<float>(y1) + static_cast<float>(y2)) / 2;
    // The width in int64: an ellipse as wide as the int range must not wrap to a narrow one.
    const float rx = std::fabs(static_cast<float>(static_cast<int64_t>(x2) - x1)) / 2;
    const float ry = std::fabs(static_cast<float>(static_cast<int64_t>(y2) - y1)) / 2;
    int l, t, r, b;
    Overlap(box, x1, y1, x2, y2, &l, &t, &r, &b);
    const bool unit = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const float a = Radians(angle), c = std::cos(a), sn = std::sin(a);
    auto local = [&](int64_t I, int64_t J, int* u, int* v) {
        if (unit) {
            *u = static_cast<int>(std::clamp<int64_t>(xOrigin + I - x, INT32_MIN, INT32_MAX));
            *v = static_cast<int>(std::clamp<int64_t>(yOrigin + J - y, INT32_MIN, INT32_MAX));
        } else {
            ToLocal(this, static_cast<float>(I), static_cast<float>(J), x, y, xscale, yscale, c, sn, u, v);
        }
    };
    auto hit = [&](int64_t i, int64_t j) {
        const int64_t I = l + i, J = t + j;
        const float ex = (static_cast<float>(I) - cx) / rx, ey = (static_cast<float>(J) - cy) / ry;
        if (!(ey * ey + ex * ex <= 1.0f)) return false;
        int u, v;
        local(I, J, &u, &v);
        return MaskPixel(this, mask, u, v);
    };
    const int64_t columns = Inclusive(l, r), rows = Inclusive(t, b);
    if (FewSamples(columns, rows, this)) return AnyBySamples(columns, rows, hit);
    // Runs also split at the centre: on either side of it the ellipse's test is monotone along
    // a row or a column, so if any sample of a run is inside, one of the run's two ends is.
    // The cells come from the local pixel before it converts, which keeps them monotone (see
    // CollideRectangle).
    auto key = [&](int64_t i, int64_t j) {
        const int64_t I = l + i, J = t + j;
        std::array<int32_t, 4> k{0, 0, static_cast<float>(I) - cx >= 0, static_cast<float>(J) - cy >= 0};
        if (unit) {
            int u, v;
            local(I, J, &u, &v);
            k[0] = Cell(int64_t{u}, width), k[1] = Cell(int64_t{v}, height);
        } else {
            float u, v;
            ToLocalF(this, static_cast<float>(I), static_cast<float>(J), x, y, xscale, yscale, c, sn, &u, &v);
            k[0] = Cell(std::floor(u), width), k[1] = Cell(std::floor(v), height);
        }
        return k;
    };
    auto ends = [&](int64_t j) {
        return [&, j](int64_t first, int64_t last) { return hit(first, j) || hit(last, j); };
    };
    if (unit || sn == 0.0f) {
        // A run of rows reads one mask row and keeps to one side of the centre: the row of its
        // two ends nearer the centre takes in every column the others take in.
        return ForEachRun(
            rows, [&](int64_t j) { return std::array<int32_t, 2>{key(0, j)[1], key(0, j)[3]}; },
            [&](int64_t top, int64_t bottom) {
                for (const int64_t j : {top, bottom})
                    if (ForEachRun(
                            columns, [&](int64_t i) { return std::array<int32_t, 2>{key(i, j)[0], key(i, j)[2]}; },
                            ends(j)))
                        return true;
                return false;
            });
    }
    if (MapsNothing(static_cast<float>(x), static_cast<float>(y), c, sn, xscale, yscale)) return false;
    // A sample at the centre of a radius of 0 divides 0 by 0, any other one by 0: none is inside.
    if (!(rx > 0 && ry > 0)) return false;
    BlockSide side{this, mask, 0, 0, static_cast<float>(width), static_cast<float>(height)};
    side.fold = GridFolds(this, l, t, columns, rows, x, y, xscale, yscale, c, sn);
    const float fx = static_cast<float>(x) - 0.5f, fy = static_cast<float>(y) - 0.5f;
    auto dx = [&](int, int64_t i) { return static_cast<float>(l + i) - fx; };
    auto dy = [&](int, int64_t j) { return static_cast<float>(t + j) - fy; };
    const std::array<NoughtSide, 1> noughts{{{side.fold.u, side.fold.v, c, sn}}};
    auto share = [&](int64_t i0, int64_t j0, int64_t i1, int64_t j1) {
        const int64_t is[2] = {l + i0, l + i1}, js[2] = {t + j0, t + j1};
        const Share p = side.Of(ReachAtCorners([&](int ci, int cj, float* u, float* v) {
            ToLocalF(this, static_cast<float>(is[ci]), static_cast<float>(js[cj]), x, y, xscale, yscale, c, sn, u, v);
        }));
        if (p == Share::None) return p;
        // On one side of the centre on both axes, each square grows away from it.
        float lo = HUGE_VALF, hi = -HUGE_VALF;
        for (const int64_t I : is)
            for (const int64_t J : js) {
                const float ex = (static_cast<float>(I) - cx) / rx, ey = (static_cast<float>(J) - cy) / ry;
                const float e = ey * ey + ex * ex;
                lo = std::min(lo, e), hi = std::max(hi, e);
            }
        if (!(lo <= 1.0f)) return Share::None;
        return p == Share::All && hi <= 1.0f ? Share::All : Share::Some;
    };
    // The first column (row) at or past the centre, where the side of it changes.
    const int64_t ic = FirstPast(columns, [&](int64_t i) { return static_cast<float>(l + i) - cx >= 0; });
    const int64_t jc = FirstPast(rows, [&](int64_t j) { return static_cast<float>(t + j) - cy >= 0; });
    for (const auto& [i0, i1] : {std::pair<int64_t, int64_t>{0, ic - 1}, {ic, columns - 1}})
        for (const auto& [j0, j1] : {std::pair<int64_t, int64_t>{0, jc - 1}, {jc, rows - 1}})
            if (AnyByBlocks(i0, j0, i1, j1, share, hit, StripBias(side.fold, c, sn),
                            [&](Block* b) { return NoughtsMayLie(noughts, b, dx, dy); }))
                return true;
    return false;
}

bool CSprite::CollideLine(int frame, const float box[4], int x, int y, float xscale, float yscale, float angle, int x1,
                          int y1, int x2, int y2)
{
    const uint8_t* mask = nullptr;
    if (int early = ShapeTestStart(this, frame, &mask); early >= 0) return early != 0;
    if (x1 == x2 || y1 == y2)
        return CollideRectangle(frame, box, x, y, xscale, yscale, angle, std::min(x1, x2), std::min(y1, y2),
                                std::max(x1, x2), std::max(y1, y2));
    const float a = Radians(angle), c = std::cos(a), sn = std::sin(a);
    const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
    const float fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
    auto hit = [&](float px, float py) {
        int u, v;
        ToLocal(this, px, py, x, y, xscale, yscale, c, sn, &u, &v);
        return MaskPixel(this, mask, u, v);
    };
    // One sample per row of a steep line, per column of a flat one, at the line's point there.
    const bool steep = std::abs(static_cast<int64_t>(x2) - x1) < std::abs(static_cast<int64_t>(y2) - y1);
    const int from = steep ? Num_TruncI32(std::max(box[1], static_cast<float>(std::min(y1, y2))))
                           : Num_TruncI32(std::max(box[0], static_cast<float>(std::min(x1, x2))));
    const int to = steep ? Num_TruncI32(std::min(box[3], static_cast<float>(std::max(y1, y2))))
                         : Num_TruncI32(std::min(box[2], static_cast<float>(std::max(x1, x2))));
    auto point = [&](int64_t k, float* px, float* py) {
        const float at = static_cast<float>(from + k);
        if (steep) {
            *px = fx1 + (at - fy1) * (fx2 - fx1) / (fy2 - fy1);
            *py = at;
        } else {
            *px = at;
            *py = fy1 + (at - fx1) * (fy2 - fy1) / (fx2 - fx1);
        }
    };
    const int64_t samples = Inclusive(from, to);
    if (FewSamples(samples, 1, this)) {
        for (int64_t k = 0; k < samples; ++k) {
            float px, py;
            point(k, &px, &py);
            if (hit(px, py)) return true;
        }
        return false;
    }
    if (sn != 0.0f) {
        if (MapsNothing(static_cast<float>(x), static_cast<float>(y), c, sn, xscale, yscale)) return false;
        // The points run monotone on both axes, so a run of samples lies in the box of its ends.
        BlockSide side{this, mask, 0, 0, static_cast<float>(width), static_cast<float>(height)};
        const float cx = static_cast<float>(x) - 0.5f, cy = static_cast<float>(y) - 0.5f;
        auto along = [&](int64_t k, bool vertical) {
            float px, py;
            point(k, &px, &py);
            return vertical ? py - cy : px - cx;
        };
        side.fold = Folds(
            samples, [&](int64_t k) { return along(k, false); }, samples, [&](int64_t k) { return along(k, true); }, c,
            sn, xscale, yscale, static_cast<float>(xOrigin), static_cast<float>(yOrigin), 0, 0,
            static_cast<float>(width), static_cast<float>(height));
        return AnyByBlocks(
            0, 0, samples - 1, 0,
            [&](int64_t k0, int64_t, int64_t k1, int64_t) {
                if (!NoughtMayLieAlong(
                        side.fold, k0, k1, [&](int64_t k) { return along(k, false); },
                        [&](int64_t k) { return along(k, true); }, c, sn))
                    return Share::None;
                float px[2], py[2];
                point(k0, &px[0], &py[0]);
                point(k1, &px[1], &py[1]);
                return side.Of(ReachAtCorners([&](int ci, int cj, float* u, float* v) {
                    ToLocalF(this, px[ci], py[cj], x, y, xscale, yscale, c, sn, u, v);
                }));
            },
            [&](int64_t k, int64_t) {
                float px, py;
                point(k, &px, &py);
                return hit(px, py);
            });
    }
    // Unturned, u follows the point's x and v its y, each monotone along the line (taken before
    // they convert, see CollideRectangle).
    return ForEachRun(
        samples,
        [&](int64_t k) {
            float px, py, u, v;
            point(k, &px, &py);
            ToLocalF(this, px, py, x, y, xscale, yscale, c, sn, &u, &v);
            return std::array<int32_t, 2>{Cell(std::floor(u), width), Cell(std::floor(v), height)};
        },
        [&](int64_t k, int64_t) {
            float px, py;
            point(k, &px, &py);
            return hit(px, py);
        });
}

TurnedFold SpriteMask_TurnedFold(double x0, int64_t columns, double y0, int64_t rows, float x, float y, float c,
                                 float sn, float xs, float ys, float xo, float yo, float wl, float wt, float wr,
                                 float wb)
{
    TurnedFold out;
    if (columns <= 0 || rows <= 0 || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x) ||
        !std::isfinite(y) || !std::isfinite(c) || !std::isfinite(sn))
        return out;
    const Collapse k = Folds(
        columns, [&](int64_t i) { return static_cast<float>(x0 + static_cast<double>(i)) - x; }, rows,
        [&](int64_t j) { return static_cast<float>(y0 + static_cast<double>(j)) - y; }, c, sn, xs, ys, xo, yo, wl, wt,
        wr, wb);
    out.u = k.u;
    out.v = k.v;
    out.uAt = k.uAt;
    out.vAt = k.vAt;
    return out;
}
