#include "world/move_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "script/world_services.h"

namespace {

// The cells a mask is decomposed on: past this many pixels a cell is a square block of them
// (see Blocks), so the decomposition, run once per move and sprite, stays bounded.
constexpr int64_t kMaxCells = int64_t{1} << 18;
// The rectangles kept of a mask, the largest first: enough for a mask with a few holes.
constexpr size_t kMaxRects = 48;
// Joins of two rectangles considered at most in one pass.
constexpr size_t kMaxJoins = 512;

bool NoAngle(float a) { return a >= -0.00001f && a <= 0.00001f; }
bool NearOne(float s) { return s >= 1.0f - 0.00001f && s <= 1.0f + 0.00001f; }

// Sorted largest first, duplicates dropped, the first kMaxRects kept.
void LargestFirst(std::vector<MoveRect>* rs)
{
    std::vector<MoveRect>& out = *rs;
    const auto area = [](const MoveRect& r) { return (r.r - r.l) * (r.b - r.t); };
    std::sort(out.begin(), out.end(), [&](const MoveRect& a, const MoveRect& b) {
        if (area(a) != area(b)) return area(a) > area(b);
        return std::make_pair(std::make_pair(a.l, a.t), std::make_pair(a.r, a.b)) <
               std::make_pair(std::make_pair(b.l, b.t), std::make_pair(b.r, b.b));
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const MoveRect& a, const MoveRect& b) {
                              return a.l == b.l && a.t == b.t && a.r == b.r && a.b == b.b;
                          }),
              out.end());
    if (out.size() > kMaxRects) out.resize(kMaxRects);
}

// The set cells of a w x h grid as rectangles: each run of a row grown up and down while the
// rows hold it whole, and each run of a column grown left and right; the largest kept.
std::vector<MoveRect> Rectangles(const std::vector<uint8_t>& g, int w, int h)
{
    const auto at = [&](int u, int v) { return g[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)] != 0; };
    // Prefix counts of each row and each column, so a run is checked whole at once.
    std::vector<int> rows(static_cast<size_t>(h) * static_cast<size_t>(w + 1), 0);
    std::vector<int> cols(static_cast<size_t>(w) * static_cast<size_t>(h + 1), 0);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            rows[static_cast<size_t>(v) * (w + 1) + u + 1] = rows[static_cast<size_t>(v) * (w + 1) + u] + at(u, v);
            cols[static_cast<size_t>(u) * (h + 1) + v + 1] = cols[static_cast<size_t>(u) * (h + 1) + v] + at(u, v);
        }
    const auto rowWhole = [&](int v, int a, int b) {
        return rows[static_cast<size_t>(v) * (w + 1) + b] - rows[static_cast<size_t>(v) * (w + 1) + a] == b - a;
    };
    const auto colWhole = [&](int u, int a, int b) {
        return cols[static_cast<size_t>(u) * (h + 1) + b] - cols[static_cast<size_t>(u) * (h + 1) + a] == b - a;
    };
    std::vector<MoveRect> out;
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w;) {
            if (!at(u, v)) {
                ++u;
                continue;
            }
            int e = u;
            while (e < w && at(e, v)) ++e;
            int top = v, bottom = v + 1;
            while (top > 0 && rowWhole(top - 1, u, e)) --top;
            while (bottom < h && rowWhole(bottom, u, e)) ++bottom;
            out.push_back({static_cast<double>(u), static_cast<double>(top), static_cast<double>(e), static_cast<double>(bottom)});
            u = e;
        }
    for (int u = 0; u < w; ++u)
        for (int v = 0; v < h;) {
            if (!at(u, v)) {
                ++v;
                continue;
            }
            int e = v;
            while (e < h && at(u, e)) ++e;
            int left = u, right = u + 1;
            while (left > 0 && colWhole(left - 1, v, e)) --left;
            while (right < w && colWhole(right, v, e)) ++right;
            out.push_back({static_cast<double>(left), static_cast<double>(v), static_cast<double>(right), static_cast<double>(e)});
            v = e;
        }
    LargestFirst(&out);
    return out;
}

// Two rectangles that meet or overlap along one axis hold, across both on that axis, the
// stretch they share on the other: such joins added (twice over, so three in a row join too).
// A box that straddles two strips of a band then still lies inside one rectangle.
std::vector<MoveRect> WithJoins(std::vector<MoveRect> rs)
{
    const auto holds = [](const MoveRect& a, const MoveRect& b) {
        return a.l <= b.l && a.t <= b.t && a.r >= b.r && a.b >= b.b;
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<MoveRect> added;
        const auto consider = [&](const MoveRect& m) {
            if (!(m.l < m.r && m.t < m.b) || added.size() >= kMaxJoins) return;
            for (const MoveRect& r : rs)
                if (holds(r, m)) return;
            for (const MoveRect& r : added)
                if (holds(r, m)) return;
            added.push_back(m);
        };
        for (size_t i = 0; i < rs.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const MoveRect& a = rs[i];
                const MoveRect& b = rs[j];
                if (std::max(a.t, b.t) <= std::min(a.b, b.b))
                    consider({std::max(a.l, b.l), std::min(a.t, b.t), std::min(a.r, b.r), std::max(a.b, b.b)});
                if (std::max(a.l, b.l) <= std::min(a.r, b.r))
                    consider({std::min(a.l, b.l), std::max(a.t, b.t), std::max(a.r, b.r), std::min(a.b, b.b)});
            }
        if (added.empty()) break;
        rs.insert(rs.end(), added.begin(), added.end());
        LargestFirst(&rs);
    }
    return rs;
}

// The w x h grid as blocks of k x k cells, a block set only where every one of its cells is:
// a rectangle of set blocks holds only set cells. Blocks past the grid's right or bottom edge
// are read over the cells they hold.
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& g, int w, int h, int k, int* bw, int* bh)
{
    *bw = (w + k - 1) / k;
    *bh = (h + k - 1) / k;
    std::vector<uint8_t> out(static_cast<size_t>(*bw) * static_cast<size_t>(*bh), 1);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
            if (!g[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)])
                out[static_cast<size_t>(v / k) * static_cast<size_t>(*bw) + static_cast<size_t>(u / k)] = 0;
    return out;
}

// The smallest block side that keeps a w x h grid within kMaxCells blocks.
int BlockSide(int w, int h)
{
    int k = 1;
    const auto cells = [&](int side) {
        return static_cast<int64_t>((w + side - 1) / side) * static_cast<int64_t>((h + side - 1) / side);
    };
    while (cells(k) > kMaxCells) k *= 2;
    // Halve the last doubling back where a smaller side already fits.
    for (int step = k / 4; step >= 1; step /= 2)
        if (cells(k - step) <= kMaxCells) k -= step;
    return k;
}

}  // namespace

namespace {

// Everything a mask's rectangles are derived from besides the pixels (which the sprite's mask
// stamp stands for): a change to any of them, or new masks, derives them again.
struct DerivedKey {
    uint64_t stamp;
    int32_t width, height, frames;
    size_t masks;
    float box[4];
    bool precise, inclusive, rotated;
    const void* nineSlice;
    const void* test;

    static DerivedKey Of(const CSprite* s)
    {
        return {s->maskStamp, s->width, s->height, s->frameCount, s->masks.size(),
                {s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}, s->precise, g_CollisionInclusiveBoxes,
                s->rotatedRect, s->nineSlice, reinterpret_cast<const void*>(g_SpriteMaskTests.collideSprite)};
    }
    bool operator==(const DerivedKey& o) const
    {
        return stamp == o.stamp && width == o.width && height == o.height && frames == o.frames &&
               masks == o.masks && std::equal(box, box + 4, o.box) && precise == o.precise &&
               inclusive == o.inclusive && rotated == o.rotated && nineSlice == o.nineSlice && test == o.test;
    }
};

// The rectangles a sprite keeps for the moves, its solid and its empty side, each with the key
// it was derived at. A mask of a million pixels costs its decomposition once, not every move.
// Slots: the solid side, the empty side, and the solid side as a test that reads the mask of a
// sprite that is not precise takes it.
struct KeptRects {
    const CSprite* owner;
    bool known[3] = {false, false, false};
    DerivedKey key[3];
    bool usable[3] = {false, false, false};
    std::vector<MoveRect> rects[3];
};

}  // namespace

const MoveShapes::Pixels& MoveShapes::PixelsOf(CSprite* s, bool solid, bool readsMask)
{
    // A side that reads its mask anyway has one set of rectangles.
    readsMask = readsMask && solid && !(s->precise || g_CollisionInclusiveBoxes);
    for (const Pixels& p : cache_)
        if (p.sprite == s && p.solid == solid && p.readsMask == readsMask) return p;
    cache_.push_back({s, solid, readsMask, false, {}});
    Pixels& p = cache_.back();
    const bool pairTest = g_SpriteMaskTests.collideSprite == sprite_mask_tests::Pair;
    if (s->frameCount <= 0 || s->width <= 0 || s->height <= 0) return p;
    if (!pairTest && !(solid && g_SpriteMaskTests.collideSprite == nullptr)) return p;
    // Nine slices stretch the box but not what the pair test reads: it maps a sample into the
    // frame by the plain scale, inside both boxes, which the walk clips the rectangles to. A
    // turned rectangle, though, is the sliced box turned: Convert clips to that box as well.
    s->UnpackMasks(0);
    const DerivedKey key = DerivedKey::Of(s);
    auto kept = std::static_pointer_cast<KeptRects>(s->derivedFromMasks);
    if (kept && kept->owner != s) kept.reset();  // a copied sprite shares none of it
    const int side = !solid ? 1 : readsMask ? 2 : 0;
    if (kept && kept->known[side] && kept->key[side] == key) {
        p.usable = kept->usable[side];
        p.rects = kept->rects[side];
        return p;
    }
    try {
        Decompose(s, solid, readsMask, &p);
        if (!kept) {
            kept = std::make_shared<KeptRects>();
            kept->owner = s;
            s->derivedFromMasks = kept;
        }
        kept->known[side] = true;
        kept->key[side] = key;
        kept->usable[side] = p.usable;
        kept->rects[side] = p.rects;
    } catch (const std::bad_alloc&) {
        // A mask too large to copy once more walks in unit steps (and is asked again next time).
        p.rects.clear();
        p.usable = false;
    }
    return p;
}

void MoveShapes::Decompose(CSprite* s, bool solid, bool readsMaskAnyway, Pixels* out)
{
    Pixels& p = *out;
    const bool pairTest = g_SpriteMaskTests.collideSprite == sprite_mask_tests::Pair;
    const int w = s->width, h = s->height;
    const int count = s->masksReady ? static_cast<int>(s->masks.size()) : 0;
    // Under the inclusive rules a side reads its mask even when the sprite is not precise.
    const bool readsMask = s->precise || g_CollisionInclusiveBoxes || readsMaskAnyway;
    std::vector<uint8_t> grid(static_cast<size_t>(w) * static_cast<size_t>(h), solid ? 1 : 0);
    if (solid) {
        // The window a sample must fall in: the mask box (clipped to the frame, which every
        // rule reads as its edge), and every frame's mask solid there. The exclusive test
        // takes the box's edges as they stand, so a box set with its left past its right
        // accepts no sample; the inclusive test reads the frame, clipped by the instance box.
        const bool asGiven = !g_CollisionInclusiveBoxes;
        const double bl = s->bboxLeft, br = s->bboxRight, bt = s->bboxTop, bb = s->bboxBottom;
        const double l = std::max(0.0, asGiven ? bl : std::min(bl, br));
        const double r = std::min(static_cast<double>(w), (asGiven ? br : std::max(bl, br)) + 1.0);
        const double t = std::max(0.0, asGiven ? bt : std::min(bt, bb));
        const double b = std::min(static_cast<double>(h), (asGiven ? bb : std::max(bt, bb)) + 1.0);
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u)
                if (!(u >= l && u + 1 <= r && v >= t && v + 1 <= b)) grid[static_cast<size_t>(v) * w + u] = 0;
        if (readsMask)
            for (int f = 0; f < count; ++f) {
                const uint8_t* m = s->Mask(f);
                if (!m) continue;  // such a frame reads solid wherever its window holds
                for (size_t i = 0; i < grid.size(); ++i)
                    if (m[i] != 1) grid[i] = 0;
            }
    } else {
        // A side reads empty only where every frame's mask is empty: a sprite that is not
        // precise, or a frame without a mask, reads solid throughout.
        if (!s->precise || count == 0 || !pairTest) return;
        for (int f = 0; f < count; ++f) {
            const uint8_t* m = s->Mask(f);
            if (!m) return;
            for (size_t i = 0; i < grid.size(); ++i)
                if (m[i] == 1) grid[i] = 1;
        }
        for (uint8_t& c : grid) c = c ? 0 : 1;
    }
    const int k = BlockSide(w, h);
    if (k == 1) {
        p.rects = Rectangles(grid, w, h);
    } else {
        int bw = 0, bh = 0;
        const std::vector<uint8_t> blocks = Blocks(grid, w, h, k, &bw, &bh);
        grid.clear();
        grid.shrink_to_fit();
        p.rects = Rectangles(blocks, bw, bh);
        for (MoveRect& r : p.rects) {
            r.l *= k;
            r.t *= k;
            r.r = std::min(r.r * k, static_cast<double>(w));
            r.b = std::min(r.b * k, static_cast<double>(h));
        }
    }
    p.rects = WithJoins(std::move(p.rects));
    if (!solid) {
        // Outside the frame every rule reads empty: a rectangle at its edge reaches on past it.
        const double reach = 1.0 + w + h;
        for (MoveRect& r : p.rects) {
            if (r.l == 0) r.l -= reach;
            if (r.t == 0) r.t -= reach;
            if (r.r == w) r.r += reach;
            if (r.b == h) r.b += reach;
        }
    }
    p.usable = true;
}

// `clip`, when given, is a box in the instance's own frame (scaled, not yet turned) that every
// rectangle is cut to before it is turned.
static bool Convert(const CInstance* inst, const std::vector<MoveRect>& pixels, const float* clip,
                    std::vector<MoveRect>* out)
{
    out->clear();
    const CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    const double xs = inst->imageXScale, ys = inst->imageYScale;
    if (!s || !std::isfinite(xs) || !std::isfinite(ys) || xs == 0 || ys == 0 || !std::isfinite(inst->imageAngle))
        return false;
    // The rotation exactly as the pair test takes it, in floats.
    double c = 1, sn = 0;
    if (!NoAngle(inst->imageAngle)) {
        const float r = -inst->imageAngle * 3.1415927f / 180.0f;
        c = std::cos(r);
        sn = std::sin(r);
    }
    const double ac = std::fabs(c), as = std::fabs(sn);
    const double ox = s->xOrigin, oy = s->yOrigin;
    for (const MoveRect& px : pixels) {
        double l = (px.l - ox) * xs, r = (px.r - ox) * xs, t = (px.t - oy) * ys, b = (px.b - oy) * ys;
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        if (clip) {
            l = std::max(l, static_cast<double>(clip[0]));
            t = std::max(t, static_cast<double>(clip[1]));
            r = std::min(r, static_cast<double>(clip[2]));
            b = std::min(b, static_cast<double>(clip[3]));
            if (!(l < r && t < b)) continue;
        }
        const double ax = std::max(std::fabs(l), std::fabs(r)), ay = std::max(std::fabs(t), std::fabs(b));
        const double dx = ax * ac + ay * as, dy = ax * as + ay * ac;
        // The test maps a room sample into the sprite in floats: the sample and the position
        // each rounded at the reach, then a product, a sum, a quotient and the origin's sum,
        // each off by a part in 2^24 of what it holds.
        // The rounding of a sample and a position moves the sample along a room axis: the
        // walk's own margin (it asks for overlaps wide enough there). What is left is the
        // mapping itself: a product, a sum, a quotient and the origin's sum, each off by a
        // part in 2^24 of what it holds.
        const double ex = 0x1p-21 * (dx * ac + dy * as + ax + std::fabs(ox * xs) + std::fabs(xs));
        const double ey = 0x1p-21 * (dx * as + dy * ac + ay + std::fabs(oy * ys) + std::fabs(ys));
        l += ex;
        r -= ex;
        t += ey;
        b -= ey;
        if (!(l < r && t < b)) continue;
        // The room rectangle inside the turned one: half sides p and q with
        // p|c| + q|s| <= a and p|s| + q|c| <= b.
        const double cx = (l + r) / 2, cy = (t + b) / 2, a = (r - l) / 2, hb = (b - t) / 2;
        const double rx = cx * c - cy * sn, ry = cx * sn + cy * c;
        double p = a, q = hb;
        if (as != 0) {
            const double det = ac * ac - as * as;
            p = std::fabs(det) > 1e-9 ? (a * ac - hb * as) / det : -1;
            q = std::fabs(det) > 1e-9 ? (hb * ac - a * as) / det : -1;
            // A side far longer than the other (a bar a hair off a quarter turn) fills the turned
            // one to the last rounding of the check: a hair less keeps it inside.
            p *= 1 - 1e-12;
            q *= 1 - 1e-12;
            if (!(p > 0 && q > 0 && p * ac + q * as <= a && p * as + q * ac <= hb)) {
                p = q = std::min(a, hb) / (ac + as);
                p = q = p * (1 - 1e-12);
            }
        }
        MoveRect room{rx - p, ry - q, rx + p, ry + q};
        if (g_CollisionInclusiveBoxes) {
            // Whole-pixel samples read a side from its rounded position, or a pixel aside
            // when it is flipped; the boxes on the pixel grid clip the samples themselves.
            room.l += 1.0;
            room.t += 1.0;
            room.r -= 1.0;
            room.b -= 1.0;
        }
        if (room.l < room.r && room.t < room.b) out->push_back(room);
    }
    return !out->empty();
}

namespace {

// The float error of the even-odd test's crossing (a difference, a product and a quotient
// rounded at the largest magnitude of a polygon's points, and the sum), with room to spare: a
// point that far inside every edge, or outside the polygon's box, reads so to the test of the
// points as posed.
double PolygonSlack(const std::vector<float>& v)
{
    double reach = 1;
    for (const float f : v) reach = std::max(reach, std::fabs(static_cast<double>(f)));
    return 4.0 * std::ldexp(1.0, std::ilogb(reach) - 23) + 0.01;
}

bool AllFinite(const std::vector<float>& v)
{
    for (const float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// The points of a polygon that is convex and winds once, repeated points dropped, and the
// way it turns (1 or -1); false for any other.
bool OnceWoundConvex(const std::vector<float>& all, std::vector<float>* points, int* turns)
{
    if (all.size() < 6 || !AllFinite(all)) return false;
    // A repeated point is no edge: counted, its turn would hide the corner's (a polygon wound
    // twice could then pass for one wound once).
    std::vector<float> v;
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        const size_t m = v.size();
        if (m >= 2 && v[m - 2] == all[i] && v[m - 1] == all[i + 1]) continue;
        v.push_back(all[i]);
        v.push_back(all[i + 1]);
    }
    while (v.size() >= 4 && v[0] == v[v.size() - 2] && v[1] == v[v.size() - 1]) v.resize(v.size() - 2);
    const size_t n = v.size() / 2;
    if (n < 3) return false;
    const auto x = [&](size_t i) { return static_cast<double>(v[2 * (i % n)]); };
    const auto y = [&](size_t i) { return static_cast<double>(v[2 * (i % n) + 1]); };
    int sign = 0;
    double turning = 0;
    for (size_t i = 0; i < n; ++i) {
        const double ax = x(i + 1) - x(i), ay = y(i + 1) - y(i), bx = x(i + 2) - x(i + 1), by = y(i + 2) - y(i + 1);
        const double cross = ax * by - ay * bx, dot = ax * bx + ay * by;
        // A corner that turns straight back turns either way.
        if (cross == 0 && dot < 0) return false;
        if (cross != 0) {
            const int s = cross > 0 ? 1 : -1;
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
        turning += std::atan2(cross, dot);
    }
    if (sign == 0 || std::fabs(std::fabs(turning) - 2 * 3.14159265358979) > 0.5) return false;
    points->swap(v);
    *turns = sign;
    return true;
}

// A rectangle inside a convex polygon that winds once (the even-odd test takes its inside as
// the half-planes' meet): its box shrunk about the mean of its points until every corner lies
// `slack` inside every edge. False for a concave or crossing polygon, or none so deep.
bool InsideConvex(const std::vector<float>& all, double slack, MoveRect* out)
{
    std::vector<float> v;
    int sign = 0;
    if (!OnceWoundConvex(all, &v, &sign)) return false;
    const size_t n = v.size() / 2;
    const auto x = [&](size_t i) { return static_cast<double>(v[2 * (i % n)]); };
    const auto y = [&](size_t i) { return static_cast<double>(v[2 * (i % n) + 1]); };
    double cx = 0, cy = 0, l = x(0), r = x(0), t = y(0), b = y(0);
    for (size_t i = 0; i < n; ++i) {
        cx += x(i) / static_cast<double>(n);
        cy += y(i) / static_cast<double>(n);
        l = std::min(l, x(i)), r = std::max(r, x(i)), t = std::min(t, y(i)), b = std::max(b, y(i));
    }
    const auto inside = [&](double px, double py) {
        for (size_t i = 0; i < n; ++i) {
            const double ex = x(i + 1) - x(i), ey = y(i + 1) - y(i);
            const double len = std::hypot(ex, ey);
            if (len == 0) continue;
            if (sign * (ex * (py - y(i)) - ey * (px - x(i))) < slack * len) return false;
        }
        return true;
    };
    const auto fits = [&](double k) {
        const double ql = cx + k * (l - cx), qr = cx + k * (r - cx), qt = cy + k * (t - cy), qb = cy + k * (b - cy);
        return inside(ql, qt) && inside(qr, qt) && inside(qr, qb) && inside(ql, qb);
    };
    double lo = 0, hi = 1;
    if (fits(1)) lo = 1;
    for (int i = 0; i < 40 && lo < hi; ++i) {
        const double mid = (lo + hi) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid;
    }
    if (!(lo > 0) || !fits(lo)) return false;
    *out = {cx + lo * (l - cx), cy + lo * (t - cy), cx + lo * (r - cx), cy + lo * (b - cy)};
    return out->l < out->r && out->t < out->b;
}

// Polygons of more points than this give no rectangle unless convex (the grid below grows with
// the square of their points).
constexpr size_t kMaxGridPoints = 32;

// Whether segment (ax, ay)-(bx, by) meets the closed rectangle r.
bool SegmentMeets(double ax, double ay, double bx, double by, const MoveRect& r)
{
    double lo = 0, hi = 1;
    const double d[2] = {bx - ax, by - ay}, p[2] = {ax, ay}, mins[2] = {r.l, r.t}, maxs[2] = {r.r, r.b};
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

// The even-odd count at a point, worked in doubles: where no edge comes within the test's
// float error the two agree.
bool EvenOdd(const std::vector<float>& v, double px, double py)
{
    const size_t n = v.size() / 2;
    bool in = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
        if (((yi < py && yj >= py) || (yj < py && yi >= py)) && (xi + (py - yi) / (yj - yi) * (xj - xi) < px))
            in = !in;
    }
    return in;
}

// Whether no edge of the polygon meets the rectangle (closed).
bool Clear(const std::vector<float>& v, const MoveRect& r)
{
    const size_t n = v.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        if (SegmentMeets(v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1], r)) return false;
    return true;
}

// Rectangles inside any polygon (concave or crossing ones too), for the even-odd test: on the
// grid of its points' coordinates, each gap halved, the cells whose inside no edge crosses and
// whose centre is inside are read as rectangles as a mask's pixels are; each is then shrunk by
// twice `slack` and kept only if no edge comes within `slack` of it (the test answers alike at
// all its points, as at its centre), so an edge along a cell's side or grazing a corner costs
// that much of the rectangle and no more.
void InsidePolygon(const std::vector<float>& v, double slack, std::vector<MoveRect>* out)
{
    const size_t n = v.size() / 2;
    if (n < 3 || n > kMaxGridPoints) return;
    std::vector<double> xs, ys;
    for (size_t i = 0; i < n; ++i) {
        xs.push_back(v[2 * i]);
        ys.push_back(v[2 * i + 1]);
    }
    const auto lines = [](std::vector<double>* c) {
        std::sort(c->begin(), c->end());
        c->erase(std::unique(c->begin(), c->end()), c->end());
        const size_t m = c->size();
        for (size_t i = 0; i + 1 < m; ++i) c->push_back(((*c)[i] + (*c)[i + 1]) / 2);
        std::sort(c->begin(), c->end());
        c->erase(std::unique(c->begin(), c->end()), c->end());
    };
    lines(&xs);
    lines(&ys);
    if (xs.size() < 2 || ys.size() < 2) return;
    const int w = static_cast<int>(xs.size()) - 1, h = static_cast<int>(ys.size()) - 1;
    const auto inside = [&](double px, double py) { return EvenOdd(v, px, py); };
    const auto clear = [&](const MoveRect& r) { return Clear(v, r); };
    std::vector<uint8_t> grid(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int b = 0; b < h; ++b)
        for (int a = 0; a < w; ++a) {
            // The cell's inside, a hair in from its sides.
            const double ex = (xs[a + 1] - xs[a]) * 1e-6, ey = (ys[b + 1] - ys[b]) * 1e-6;
            const MoveRect in{xs[a] + ex, ys[b] + ey, xs[a + 1] - ex, ys[b + 1] - ey};
            if (clear(in) && inside((xs[a] + xs[a + 1]) / 2, (ys[b] + ys[b + 1]) / 2))
                grid[static_cast<size_t>(b) * static_cast<size_t>(w) + static_cast<size_t>(a)] = 1;
        }
    for (const MoveRect& c : Rectangles(grid, w, h)) {
        const MoveRect r{xs[static_cast<size_t>(c.l)] + 2 * slack, ys[static_cast<size_t>(c.t)] + 2 * slack,
                         xs[static_cast<size_t>(c.r)] - 2 * slack, ys[static_cast<size_t>(c.b)] - 2 * slack};
        if (!(r.l < r.r && r.t < r.b)) continue;
        if (!clear({r.l - slack, r.t - slack, r.r + slack, r.b + slack})) continue;
        if (!inside((r.l + r.r) / 2, (r.t + r.b) / 2)) continue;
        out->push_back(r);
    }
}

}  // namespace

bool MoveShapes::SkeletonShape(const CInstance* inst)
{
    return inst->skeleton && inst->maskIndex < 0;
}

bool MoveShapes::SkeletonBoxes(const CInstance* inst, std::vector<MoveRect>* out)
{
    out->clear();
    std::vector<std::vector<float>> polygons;
    // Posing changes the skeleton's state alone, never the instance.
    if (!g_SkeletonCollisionHooks.polygons || !g_SkeletonCollisionHooks.polygons(const_cast<CInstance*>(inst), &polygons))
        return false;
    for (const std::vector<float>& v : polygons) {
        if (v.size() < 6) continue;  // never inside, never crossed
        if (!AllFinite(v)) return false;
        const double slack = PolygonSlack(v);
        MoveRect box{v[0], v[1], v[0], v[1]};
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            box.l = std::min(box.l, static_cast<double>(v[i]));
            box.r = std::max(box.r, static_cast<double>(v[i]));
            box.t = std::min(box.t, static_cast<double>(v[i + 1]));
            box.b = std::max(box.b, static_cast<double>(v[i + 1]));
        }
        out->push_back({box.l - slack, box.t - slack, box.r + slack, box.b + slack});
    }
    return true;
}

bool MoveShapes::SkeletonParts(const CInstance* inst, std::vector<MoveRect>* inside, std::vector<MoveRect>* corners,
                               std::vector<std::vector<float>>* posed)
{
    inside->clear();
    corners->clear();
    if (posed) posed->clear();
    std::vector<std::vector<float>> polygons;
    if (!g_SkeletonCollisionHooks.polygons || !g_SkeletonCollisionHooks.polygons(const_cast<CInstance*>(inst), &polygons))
        return false;
    for (const std::vector<float>& v : polygons) {
        if (!AllFinite(v)) return false;
        for (size_t i = 0; i + 1 < v.size(); i += 2) corners->push_back({v[i], v[i + 1], v[i], v[i + 1]});
        const double slack = PolygonSlack(v);
        MoveRect r;
        if (InsideConvex(v, slack, &r)) inside->push_back(r);
        else InsidePolygon(v, slack, inside);
    }
    if (posed) posed->swap(polygons);
    return true;
}

double MoveShapes::Slack(const std::vector<float>& v)
{
    return PolygonSlack(v);
}

int MoveShapes::SideOf(const std::vector<float>& v, const MoveRect& r, double margin)
{
    if (v.size() < 6 || !AllFinite(v) || !(margin >= PolygonSlack(v))) return -1;
    const MoveRect grown{r.l - margin, r.t - margin, r.r + margin, r.b + margin};
    if (!std::isfinite(grown.l + grown.r + grown.t + grown.b) || !(grown.l <= grown.r && grown.t <= grown.b)) return -1;
    if (!Clear(v, grown)) return -1;
    return EvenOdd(v, (r.l + r.r) / 2, (r.t + r.b) / 2) ? 1 : 0;
}

bool MoveShapes::Convex(const std::vector<float>& all, MoveConvex* out)
{
    std::vector<float> v;
    int sign = 0;
    if (!OnceWoundConvex(all, &v, &sign)) return false;
    const size_t n = v.size() / 2;
    out->nx.clear();
    out->ny.clear();
    out->c.clear();
    for (size_t i = 0; i < n; ++i) {
        const double xi = v[2 * i], yi = v[2 * i + 1];
        const double ex = v[2 * ((i + 1) % n)] - xi, ey = v[2 * ((i + 1) % n) + 1] - yi;
        const double len = std::hypot(ex, ey);
        if (!(len > 0)) continue;
        // Inside lies where sign * (ex (y - yi) - ey (x - xi)) >= 0.
        out->nx.push_back(-sign * ey / len);
        out->ny.push_back(sign * ex / len);
        out->c.push_back(sign * (ex * yi - ey * xi) / len);
    }
    out->slack = PolygonSlack(all);
    return out->nx.size() >= 3;
}

bool MoveShapes::Solid(const CInstance* inst, std::vector<MoveRect>* out, bool readsMask)
{
    out->clear();
    if (SkeletonShape(inst)) {
        std::vector<MoveRect> corners;
        if (!SkeletonParts(inst, out, &corners)) return false;
        for (MoveRect& r : *out) r = {r.l - inst->x, r.t - inst->y, r.r - inst->x, r.b - inst->y};
        return !out->empty();
    }
    CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    if (!s) return false;
    const Pixels& p = PixelsOf(s, true, readsMask);
    if (!p.usable) return false;
    if (s->nineSlice != nullptr && s->rotatedRect) {
        // The turned rectangle of a sliced sprite is its sliced box, which the pair test asks
        // before the masks: a rectangle vouches only inside both. The box is the one the
        // instance turns (its far edges exclusive, a pixel further under the inclusive rules).
        if (!std::isfinite(inst->imageXScale) || !std::isfinite(inst->imageYScale)) return false;
        float box[4];
        s->GetScaledBBox(box, inst->imageXScale, inst->imageYScale);
        const float e = g_CollisionInclusiveBoxes ? 1.0f : 0.0f;
        box[2] += e;
        box[3] += e;
        for (const float v : box)
            if (!std::isfinite(v)) return false;
        return Convert(inst, p.rects, box, out);
    }
    return Convert(inst, p.rects, nullptr, out);
}

bool MoveShapes::Empty(const CInstance* inst, std::vector<MoveRect>* out)
{
    out->clear();
    if (SkeletonShape(inst)) return false;
    CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    if (!s) return false;
    const Pixels& p = PixelsOf(s, false);
    return p.usable && Convert(inst, p.rects, nullptr, out);
}

bool MoveShapes::Cover(const CInstance* inst, std::vector<MoveRect>* out)
{
    if (coverOf_ != inst) {
        coverOf_ = inst;
        coverKept_ = ComputeCover(inst, &cover_);
    }
    *out = cover_;
    return coverKept_;
}

void MoveShapes::ForgetCover()
{
    coverOf_ = nullptr;
    cover_.clear();
}

bool MoveShapes::ComputeCover(const CInstance* inst, std::vector<MoveRect>* out)
{
    out->clear();
    if (inst->skeleton || g_SpriteMaskTests.collideSprite != sprite_mask_tests::Pair) return false;
    CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    const float xs = inst->imageXScale, ys = inst->imageYScale, angle = inst->imageAngle;
    if (!s || s->nineSlice != nullptr || !(s->precise || g_CollisionInclusiveBoxes) || !std::isfinite(xs) ||
        !std::isfinite(ys) || !std::isfinite(angle) || !std::isfinite(inst->x) || !std::isfinite(inst->y) || xs == 0 ||
        ys == 0 || s->frameCount <= 0 || s->width <= 0 || s->height <= 0 || BlockSide(s->width, s->height) != 1)
        return false;
    s->UnpackMasks(0);
    const int w = s->width, h = s->height;
    const int count = s->masksReady ? static_cast<int>(s->masks.size()) : 0;
    if (count == 0) return false;
    // Every pixel some frame holds solid (a frame without a mask holds them all).
    std::vector<uint8_t> grid(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int f = 0; f < count; ++f) {
        const uint8_t* m = s->Mask(f);
        for (size_t i = 0; i < grid.size(); ++i)
            if (!m || m[i] == 1) grid[i] = 1;
    }
    constexpr size_t kMaxCover = 32;
    const std::vector<MoveRect> rects = Rectangles(grid, w, h);
    if (rects.empty() || rects.size() > kMaxCover) return false;
    // The rectangles are the largest kept: each solid pixel must lie in one.
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            if (!grid[static_cast<size_t>(v) * w + u]) continue;
            bool held = false;
            for (const MoveRect& r : rects) held = held || (u >= r.l && u < r.r && v >= r.t && v < r.b);
            if (!held) return false;
        }
    // A sample reads pixel u where the coordinate its side computes, d / xs + xo, lies in
    // [u, u + 1), d its difference from the side's position (turned: the sum of both differences
    // by the cosine and sine). Unturned, the inclusive rules truncate the coordinate first,
    // toward nought, so pixel 0 takes (-1, 1); their flipped side stands a pixel back (x - 1,
    // rounded); and where every scale of the pair is near one and neither side turned, they read
    // X less the rounded position instead, half a room pixel off at most. The products, sums and
    // quotient round by 2^-24 of the magnitudes they hold (2^-20 allowed).
    const bool inclusive = g_CollisionInclusiveBoxes;
    const bool turned = !NoAngle(angle);
    const bool truncates = inclusive && !turned;
    const bool unitMay = truncates && NearOne(xs) && NearOne(ys);
    // The flipped side's position, x - 1, rounds by half a spacing of x, as the sample's
    // difference from it does: both the walk's to allow (a spacing at the reach).
    const double backX = inclusive && xs < 0 ? 1.0 : 0.0;
    const double backY = inclusive && ys < 0 ? 1.0 : 0.0;
    const double ox = s->xOrigin, oy = s->yOrigin;
    const double ax = std::fabs(static_cast<double>(xs)), ay = std::fabs(static_cast<double>(ys));
    const double unitX = unitMay ? 0.5 + std::fabs(xs - 1.0) * (w + std::fabs(ox) + 2.0) : 0.0;
    const double unitY = unitMay ? 0.5 + std::fabs(ys - 1.0) * (h + std::fabs(oy) + 2.0) : 0.0;
    // The test's own turn, in floats.
    const float rad = -angle * 3.1415927f / 180.0f;
    const double c = std::cos(rad), sn = std::sin(rad), norm = c * c + sn * sn;
    for (const MoveRect& r : rects) {
        const double ul = truncates && r.l == 0 ? -1.0 : r.l, vt = truncates && r.t == 0 ? -1.0 : r.t;
        // The differences along the side's own axes that read the rectangle's pixels.
        double pl = (ul - ox) * xs, pr = (r.r - ox) * xs, ql = (vt - oy) * ys, qr = (r.b - oy) * ys;
        if (pl > pr) std::swap(pl, pr);
        if (ql > qr) std::swap(ql, qr);
        const double eu = 0x1p-20 * ax * (w + std::fabs(ox) + 2.0), ev = 0x1p-20 * ay * (h + std::fabs(oy) + 2.0);
        double l, t, rr, b;
        if (!turned) {
            l = pl - eu - 0x1p-20 * std::fabs(pl);
            rr = pr + eu + 0x1p-20 * std::fabs(pr);
            t = ql - ev - 0x1p-20 * std::fabs(ql);
            b = qr + ev + 0x1p-20 * std::fabs(qr);
        } else {
            // Each axis's sum of two products rounds by a few 2^-24 of the differences, which
            // reach no further than the rectangle's turned corners.
            const double reach = std::max(std::fabs(pl), std::fabs(pr)) + std::max(std::fabs(ql), std::fabs(qr));
            const double ep = eu + 0x1p-20 * reach, eq = ev + 0x1p-20 * reach;
            pl -= ep, pr += ep, ql -= eq, qr += eq;
            // Back through the test's turn (its cosine and sine as floats, their squares'
            // sum not quite one): the room offsets range between the corners' values.
            l = t = INFINITY;
            rr = b = -INFINITY;
            for (const double p : {pl, pr})
                for (const double q : {ql, qr}) {
                    const double dx = (p * c - q * sn) / norm, dy = (p * sn + q * c) / norm;
                    l = std::min(l, dx), rr = std::max(rr, dx), t = std::min(t, dy), b = std::max(b, dy);
                }
            const double e = 0x1p-40 * (reach + 1.0);
            l -= e, rr += e, t -= e, b += e;
        }
        const MoveRect room{l - backX - unitX, t - backY - unitY, rr + unitX, b + unitY};
        if (!std::isfinite(room.l) || !std::isfinite(room.t) || !std::isfinite(room.r) || !std::isfinite(room.b)) {
            out->clear();
            return false;
        }
        out->push_back(room);
    }
    return true;
}

bool MoveShapes::FrameEmpty(const CInstance* inst, FrameMap* out)
{
    out->empty.clear();
    if (inst->skeleton || g_SpriteMaskTests.collideSprite != sprite_mask_tests::Pair) return false;
    CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
    const float xs = inst->imageXScale, ys = inst->imageYScale, a = inst->imageAngle;
    if (!s || s->frameCount <= 0 || NoAngle(a) || !std::isfinite(a) || !std::isfinite(xs) || !std::isfinite(ys) ||
        xs == 0 || ys == 0 || !std::isfinite(inst->x) || !std::isfinite(inst->y))
        return false;
    // The test's own float angle and position (the inclusive rules move a flipped side a pixel).
    const float r = -a * 3.1415927f / 180.0f;
    const bool inclusive = g_CollisionInclusiveBoxes;
    out->x = inclusive && xs < 0 ? inst->x - 1.0f : inst->x;
    out->y = inclusive && ys < 0 ? inst->y - 1.0f : inst->y;
    out->c = std::cos(r);
    out->s = std::sin(r);
    out->xs = xs;
    out->ys = ys;
    out->xo = static_cast<float>(s->xOrigin);
    out->yo = static_cast<float>(s->yOrigin);
    // The window a sample must fall in on this side: the exclusive rules take the mask box (a
    // precise one clipped to the frame), the inclusive rules the frame.
    float wl = 0, wt = 0, wr = static_cast<float>(s->width), wb = static_cast<float>(s->height);
    if (!inclusive) {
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
    if (!(std::isfinite(wl) && std::isfinite(wt) && std::isfinite(wr) && std::isfinite(wb))) return false;
    out->wl = wl;
    out->wt = wt;
    out->wr = wr;
    out->wb = wb;
    constexpr double kEndless = 1e300;
    out->empty = {{-kEndless, -kEndless, wl, kEndless},
                  {wr, -kEndless, kEndless, kEndless},
                  {-kEndless, -kEndless, kEndless, wt},
                  {-kEndless, wb, kEndless, kEndless}};
    // Inside the window a precise side reads its masks (under the inclusive rules a side
    // without precision reads them too, but its rectangles are not kept).
    if (s->precise) {
        const Pixels& p = PixelsOf(s, false);
        if (p.usable) out->empty.insert(out->empty.end(), p.rects.begin(), p.rects.end());
    }
    return true;
}

bool MoveShapes::TurnedBoxes(const CInstance* a, const CInstance* b)
{
    for (const CInstance* inst : {a, b}) {
        const CSprite* s = Sprite_Get(inst->maskIndex >= 0 ? inst->maskIndex : inst->spriteIndex);
        if (s && s->rotatedRect) return true;
    }
    return false;
}
