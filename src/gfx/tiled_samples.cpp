// The cells a tiled draw's pixels can show. Owns nothing: each call keeps the cells it lays (no
// more than the bound) with a bit a cell hashed, those a pass adds, a row's list and what each
// row of pixels offers (the allocations of the tiled draws, taken only near a plane's horizon). Invariant: a cell is laid at most once a call, no more
// cells than the bound, and every pixel centre's cell while the bound holds the target's pixels.
#include "gfx/tiled_samples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// How far a rasterizer may move a corner, in pixels: a grid of four bits below the pixel is the
// coarsest one allowed, and its float error comes on top. The cell that covers a pixel centre is
// one within this of it (the software rasterizer the tests run on needs more than 1/128).
constexpr double kSnap = 1.0 / 16;
// The most cells one pixel's neighbourhood adds: near the horizon it is long along one axis (a
// pixel there spans thousands of rows), and past this the cells kept are those nearest its
// centre's, the longer side cut first.
constexpr int64_t kMostAPixel = 2048;
constexpr double kFarIndex = 4.0e18;

struct Cell {
    int64_t i, j;
    bool operator<(const Cell& o) const { return i != o.i ? i < o.i : j < o.j; }
    bool operator==(const Cell& o) const { return i == o.i && j == o.j; }
};

// The plane's point seen at a target position (px, py) and its clip W; false behind the eye or
// past the horizon.
bool Back(const TiledPlaneMap& m, double px, double py, double* x, double* y, double* w)
{
    const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py - m.vy) / m.vh;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = (u * m.adj[0][k] + v * m.adj[1][k] + m.adj[2][k]) / m.det;
    if (!(p[2] > 0)) return false;
    *x = p[0] / p[2];
    *y = p[1] / p[2];
    *w = 1 / p[2];
    return std::isfinite(*x) && std::isfinite(*y) && std::isfinite(*w);
}

int64_t Index(double at, double start, double size)
{
    return static_cast<int64_t>(std::clamp(std::floor((at - start) / size), -kFarIndex, kFarIndex));
}

// The snapping grids a rasterizer may put a tile's corners on, in pixels, the likeliest first:
// eight bits below the pixel (most hardware, and the software rasterizers), the coarsest allowed,
// then the rest outwards from eight bits.
constexpr double kGrids[] = {1.0 / 256, 1.0 / 16,   1.0 / 128, 1.0 / 512, 1.0 / 64,
                             1.0 / 1024, 1.0 / 32, 1.0 / 2048, 1.0 / 8};
// A pixel whose snapping reaches more cells than this sees cells far below the grids: the cells
// that cover its centre once snapped are those across a corner of a grid's rounding square about
// it, wherever in its span they lie, and they are sought there before the bands about the centre.
constexpr int64_t kFarSpan = 64;
// How far from a corner's cell the cell whose snapped tile holds a centre is sought (the rounding
// lines cross the cells aslant, so it may lie a few cells off).
constexpr int64_t kHoldingReach = 3;

// What one pixel reaches: the cell under its centre, the span its snapping reaches (`whole`) and
// that span cut to kMostAPixel cells about the centre's (`span`); `far` when the span holds more
// than kFarSpan cells.
struct Reach {
    Cell centre;
    int64_t span[4], whole[4];
    bool cornersOnly, far;
};

// The cell under one pixel centre and the spans of those within the rasterizer's snapping of it;
// false when the pixel sees no cell. A centre behind the eye (or past the horizon) may still have
// a snapped corner in front, whose cells a tile's edge can carry over the centre: the span is then
// the corners' alone, the centre's cell stands for one of theirs, and `cornersOnly` says so.
bool PixelCells(const TiledPlaneMap& m, const TiledGrid& g, double cx, double cy, Reach* r)
{
    double x, y, w;
    const bool seen = Back(m, cx, cy, &x, &y, &w);
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    if (seen) lo[0] = hi[0] = x, lo[1] = hi[1] = y;
    for (const double dx : {-kSnap, kSnap})
        for (const double dy : {-kSnap, kSnap}) {
            double ex, ey, ew;
            if (!Back(m, cx + dx, cy + dy, &ex, &ey, &ew)) continue;
            if (!seen && !(lo[0] <= hi[0])) x = ex, y = ey;
            lo[0] = std::min(lo[0], ex), hi[0] = std::max(hi[0], ex);
            lo[1] = std::min(lo[1], ey), hi[1] = std::max(hi[1], ey);
        }
    if (!(lo[0] <= hi[0])) return false;
    r->cornersOnly = !seen;
    int64_t ci = Index(x, g.x0, g.tw), cj = Index(y, g.y0, g.th);
    int64_t i0 = Index(lo[0], g.x0, g.tw), i1 = Index(hi[0], g.x0, g.tw);
    int64_t j0 = Index(lo[1], g.y0, g.th), j1 = Index(hi[1], g.y0, g.th);
    // The cells a grid holds (one along an untiled axis): a centre just past the grid's edge
    // still sees its last cell where the snapping reaches it, and that cell stands in for the
    // centre's.
    const auto far = static_cast<int64_t>(kFarIndex);
    const int64_t lastI = g.tileH ? (g.limited ? g.cols - 1 : far) : 0;
    const int64_t lastJ = g.tileV ? (g.limited ? g.rows - 1 : far) : 0;
    const int64_t firstI = g.tileH && !g.limited ? -far : 0;
    const int64_t firstJ = g.tileV && !g.limited ? -far : 0;
    i0 = std::max(i0, firstI), i1 = std::min(i1, lastI);
    j0 = std::max(j0, firstJ), j1 = std::min(j1, lastJ);
    if (i0 > i1 || j0 > j1) return false;
    ci = std::clamp(ci, i0, i1), cj = std::clamp(cj, j0, j1);
    r->centre = {ci, cj};
    r->whole[0] = i0, r->whole[1] = i1, r->whole[2] = j0, r->whole[3] = j1;
    // Each side first to the most alone, so the product stays far inside an int64.
    r->far = std::min(i1 - i0 + 1, kMostAPixel) * std::min(j1 - j0 + 1, kMostAPixel) > kFarSpan;
    // Cut each side to what the other leaves within the pixel's most, about the centre (each
    // first to the most alone, so the product stays far inside an int64).
    i0 = std::max(i0, ci - kMostAPixel), i1 = std::min(i1, ci + kMostAPixel);
    j0 = std::max(j0, cj - kMostAPixel), j1 = std::min(j1, cj + kMostAPixel);
    while ((i1 - i0 + 1) * (j1 - j0 + 1) > kMostAPixel) {
        const int64_t wi = (i1 - i0) / 4, wj = (j1 - j0) / 4;
        if (i1 - i0 >= j1 - j0)
            i0 = std::max(i0, ci - wi), i1 = std::min(i1, ci + wi);
        else
            j0 = std::max(j0, cj - wj), j1 = std::min(j1, cj + wj);
    }
    r->span[0] = i0, r->span[1] = i1, r->span[2] = j0, r->span[3] = j1;
    return true;
}

bool Within(const int64_t span[4], int64_t i, int64_t j)
{
    return i >= span[0] && i <= span[1] && j >= span[2] && j <= span[3];
}

// The cells under the corners of the rounding square of `grid` about a pixel centre (those whose
// tiles, snapped, can take the centre when the cells lie far below the grid), each within the
// pixel's span.
void CornerCells(const TiledPlaneMap& m, const TiledGrid& g, double cx, double cy, double grid, const Reach& r,
                 Cell out[4], int* n)
{
    *n = 0;
    for (const double dx : {-grid / 2, grid / 2})
        for (const double dy : {-grid / 2, grid / 2}) {
            double x, y, w;
            if (!Back(m, cx + dx, cy + dy, &x, &y, &w)) continue;
            const Cell c{std::clamp(Index(x, g.x0, g.tw), r.whole[0], r.whole[1]),
                         std::clamp(Index(y, g.y0, g.th), r.whole[2], r.whole[3])};
            if (std::find(out, out + *n, c) == out + *n) out[(*n)++] = c;
        }
}

// The plane's map taken forward: (x, y, 1) q is the clip point (u W, v W, W) of the plane point
// (x, y). `ok` is false when the map has no finite inverse.
struct Forward {
    double q[3][3];
    bool ok;
};

Forward ForwardOf(const TiledPlaneMap& m)
{
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) a[r][k] = m.adj[r][k] / m.det;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Forward f{};
    f.ok = det != 0 && std::isfinite(det);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, k1 = (r + 1) % 3, k2 = (r + 2) % 3;
            f.q[r][k] = (a[r1][k1] * a[r2][k2] - a[r1][k2] * a[r2][k1]) / det;
            f.ok = f.ok && std::isfinite(f.q[r][k]);
        }
    return f;
}

// How cell c's tile, its corners taken to the target and snapped to `grid` pixels, covers the point
// (cx, cy): kByRule, kOnEdge, kTouches, kNear and kTouchesNear are bits. Far below the grid the
// snapped tile is a sliver whose edges run through the grid's points, and a pixel centre is one of
// them: a point on an edge goes to the tile on its right, or, on a level edge, to the one on the
// side of the lower rows (the rule the rasterizer the tests run on keeps for targets read back row
// 0 first), taken as the point moved right by a hair, and then up (kByRule). A point on an edge
// (kOnEdge), or one an edge passes within a grid step of (kNear: the points a step off it across
// and down are not all inside), is the rasterizer's to give: it takes the corners in single floats,
// and a corner may land a grid step from where these land. Every tile that touches the point
// (kTouches), or one of those a step off it (kTouchesNear), may then take it.
constexpr int kByRule = 1, kOnEdge = 2, kTouches = 4, kNear = 8, kTouchesNear = 16;
enum class Asked { Centre, Near, TouchesNear };
int SnappedCover(const TiledPlaneMap& m, const Forward& f, const TiledGrid& g, Cell c, double grid, double cx,
                 double cy, Asked asked = Asked::Centre, int* nearEdges = nullptr);

// Cell c's corners, in order around it from (x0 + i tw, y0 + j th), taken to the target and
// snapped to `grid` pixels; false when one lies behind the eye.
bool SnappedCorners(const TiledPlaneMap& m, const Forward& f, const TiledGrid& g, Cell c, double grid, double sx[4],
                    double sy[4])
{
    const double x0 = g.x0 + static_cast<double>(c.i) * g.tw, y0 = g.y0 + static_cast<double>(c.j) * g.th;
    const double xs[4] = {x0, x0 + g.tw, x0 + g.tw, x0}, ys[4] = {y0, y0, y0 + g.th, y0 + g.th};
    for (int k = 0; k < 4; ++k) {
        double p[3];
        for (int e = 0; e < 3; ++e) p[e] = xs[k] * f.q[0][e] + ys[k] * f.q[1][e] + f.q[2][e];
        if (!(p[2] > 0)) return false;
        sx[k] = std::round((m.vx + (p[0] / p[2] + 1) * m.vw / 2) / grid) * grid;
        sy[k] = std::round((m.vy + (1 - p[1] / p[2]) * m.vh / 2) / grid) * grid;
    }
    return true;
}

// Whether the rule gives (cx, cy) to cell c's snapped tile (SnappedCover's kByRule alone): the
// holder's search asks it of many cells a pixel.
bool SnappedHolds(const TiledPlaneMap& m, const Forward& f, const TiledGrid& g, Cell c, double grid, double cx,
                  double cy)
{
    double sx[4], sy[4];
    if (!SnappedCorners(m, f, g, c, grid, sx, sy)) return false;
    double area = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        area += sx[k] * sy[n] - sx[n] * sy[k];
        double side = (sx[n] - sx[k]) * (cy - sy[k]) - (sy[n] - sy[k]) * (cx - sx[k]);
        if (side == 0) side = sy[n] != sy[k] ? sy[k] - sy[n] : sx[k] - sx[n];
        lo = std::min(lo, side), hi = std::max(hi, side);
    }
    return area != 0 && std::isfinite(area) && (lo > 0 || hi < 0);
}

int SnappedCover(const TiledPlaneMap& m, const Forward& f, const TiledGrid& g, Cell c, double grid, double cx,
                 double cy, Asked asked, int* nearEdges)
{
    double sx[4], sy[4];
    if (!SnappedCorners(m, f, g, c, grid, sx, sy)) return 0;
    double area = 0;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        area += sx[k] * sy[n] - sx[n] * sy[k];
    }
    if (!(area != 0) || !std::isfinite(area)) return 0;
    // The sides of (px, py) as they are (lo, hi) and with the rule's hair (ruleLo, ruleHi).
    const auto sides = [&](double px, double py, double out[4]) {
        double lo = HUGE_VAL, hi = -HUGE_VAL, ruleLo = HUGE_VAL, ruleHi = -HUGE_VAL;
        for (int k = 0; k < 4; ++k) {
            const int n = (k + 1) % 4;
            double side = (sx[n] - sx[k]) * (py - sy[k]) - (sy[n] - sy[k]) * (px - sx[k]);
            lo = std::min(lo, side), hi = std::max(hi, side);
            if (side == 0) side = sy[n] != sy[k] ? sy[k] - sy[n] : sx[k] - sx[n];
            ruleLo = std::min(ruleLo, side), ruleHi = std::max(ruleHi, side);
        }
        out[0] = lo, out[1] = hi, out[2] = ruleLo, out[3] = ruleHi;
    };
    double at[4];
    sides(cx, cy, at);
    const bool touches = at[0] >= 0 || at[1] <= 0, inside = at[0] > 0 || at[1] < 0;
    int cover = ((at[2] > 0 || at[3] < 0) ? kByRule : 0) | (touches && !inside ? kOnEdge : 0) | (touches ? kTouches : 0);
    if (asked == Asked::Near) {
        // Only an edge whose line passes within a grid step of the point can leave a point a step
        // off it outside: a cheap test first, as this is read for every pixel.
        // `nearEdges` has bit k for the edge from corner k whose line passes that near, or which
        // the point lies on or outside of (the cell across it is the one that may take the point).
        bool near = !inside;
        int edges = 0;
        const double turn = area > 0 ? 1 : -1;
        for (int k = 0; k < 4; ++k) {
            const int n = (k + 1) % 4;
            const double ex = sx[n] - sx[k], ey = sy[n] - sy[k];
            const double side = ex * (cy - sy[k]) - ey * (cx - sx[k]);
            if (side * side <= grid * grid * (ex * ex + ey * ey) || side * turn < 0) edges |= 1 << k;
        }
        near = near || edges != 0;
        if (nearEdges) *nearEdges = edges;
        if (near && inside) {
            near = false;
            for (const auto& d :
                 {std::pair{grid, 0.0}, std::pair{-grid, 0.0}, std::pair{0.0, grid}, std::pair{0.0, -grid}}) {
                double off[4];
                sides(cx + d.first, cy + d.second, off);
                near = near || !(off[0] > 0 || off[1] < 0);
            }
        }
        return cover | (near ? kNear : 0);
    }
    if (asked == Asked::TouchesNear)
        for (const auto& d : {std::pair{grid, 0.0}, std::pair{-grid, 0.0}, std::pair{0.0, grid}, std::pair{0.0, -grid}}) {
            double off[4];
            sides(cx + d.first, cy + d.second, off);
            if (off[0] >= 0 || off[1] <= 0) cover |= kTouchesNear;
        }
    return cover;
}

void SortOnce(std::vector<Cell>& cells)
{
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
}

// The first place at or after `from` in a sorted list of n where `before(place)` is false,
// sought in steps that double: the cells sought in turn are sorted too, and each lies close
// after the one before it, where a binary search of the whole list misses the cache at each of
// its last steps.
template <class Before>
size_t Seek(size_t from, size_t n, Before before)
{
    size_t lo = from, hi = from;
    for (size_t step = 1; hi < n && before(hi); step *= 2) lo = hi + 1, hi += step;
    hi = std::min(hi, n);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The cells laid (sorted, each once), sought for those a pass offers. Most of what the passes
// offer is not laid yet, so a bit a cell (hashed, eight bits or more a cell laid) says first
// whether a cell may be laid: a clear bit settles it without a search. The table grows with what
// is laid, not with the bound, so a small draw under a high bound keeps a small table; every
// laid cell always has its bit set.
class LaidCells {
public:
    explicit LaidCells(const std::vector<Cell>& laid) : laid_(laid) { Resize(kLeastBits); }

    // `cells` were just added to the laid ones.
    void Add(const std::vector<Cell>& cells)
    {
        int bits = 64 - shift_;
        while (bits < kMostBits && (int64_t{1} << bits) / 8 < static_cast<int64_t>(laid_.size())) ++bits;
        if (bits != 64 - shift_) {
            Resize(bits);
            for (const Cell& c : laid_) Mark(c);
            return;
        }
        for (const Cell& c : cells) Mark(c);
    }

    // Sorts `cells`, makes them distinct and drops those laid.
    void DropFrom(std::vector<Cell>& cells)
    {
        SortOnce(cells);
        const size_t n = laid_.size();
        size_t at = 0, kept = 0;
        for (const Cell& c : cells) {
            const uint64_t h = Hash(c);
            if ((seen_[h >> 6] >> (h & 63) & 1) != 0) {
                at = Seek(at, n, [&](size_t k) { return laid_[k] < c; });
                if (at < n && laid_[at] == c) continue;
            }
            cells[kept++] = c;
        }
        cells.resize(kept);
    }

private:
    static constexpr int kLeastBits = 16, kMostBits = 27;

    void Resize(int bits)
    {
        shift_ = 64 - bits;
        seen_.assign(size_t{1} << (bits - 6), 0);
    }

    void Mark(const Cell& c)
    {
        const uint64_t h = Hash(c);
        seen_[h >> 6] |= uint64_t{1} << (h & 63);
    }

    uint64_t Hash(const Cell& c) const
    {
        uint64_t h = static_cast<uint64_t>(c.i) * 0x9E3779B97F4A7C15u + static_cast<uint64_t>(c.j);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
        return (h ^ (h >> 31)) >> shift_;
    }

    const std::vector<Cell>& laid_;
    std::vector<uint64_t> seen_;
    int shift_ = 0;
};

// What a row of pixels offers the passes after its first whole read: whether any pixel is far,
// and, for the far pixels and the others apart, the widest reach of a span from its centre's cell
// (in cells, -1 when the row has none of them) and whether a centre sees no plane. A pass a row
// can offer nothing skips reading it: on a large target most rows have no far pixel, and the
// near pixels' spans stop short of the wider bands.
struct RowOffer {
    bool known = false, anyFar = false;
    int64_t reach[2] = {-1, -1};
    bool cornersOnly[2] = {false, false};

    void Note(const Reach& r)
    {
        const Cell c = r.centre;
        const int64_t most = std::max({c.i - r.span[0], r.span[1] - c.i, c.j - r.span[2], r.span[3] - c.j});
        anyFar = anyFar || r.far;
        reach[r.far] = std::max(reach[r.far], most);
        cornersOnly[r.far] = cornersOnly[r.far] || r.cornersOnly;
    }
};

// The least W a row of pixels sees of the plane at its centres, or with `snap` at the corners
// snapped about them (+inf when it sees only past the horizon): the map's c is affine across the
// screen, so W = 1 / c is least at one of the row's ends.
double Nearest(const TiledPlaneMap& m, int py, double snap)
{
    double best = 0;
    for (const double px : {m.sx + 0.5 - snap, m.sx + m.sw - 0.5 + snap})
        for (const double dy : {-snap, snap}) {
            const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 + dy - m.vy) / m.vh;
            best = std::max(best, (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det);
        }
    return best > 0 && std::isfinite(best) ? 1 / best : HUGE_VAL;
}

// The order a row's pixels are read in: the bits of the place reversed, so a row read in part
// (its share of the bound filled) has its pixels spread across it, not bunched at one end.
std::vector<int> SpreadOrder(int width)
{
    int bits = 0;
    while ((int64_t{1} << bits) < width) ++bits;
    std::vector<int> order;
    order.reserve(static_cast<size_t>(width));
    for (int64_t k = 0; k < (int64_t{1} << bits); ++k) {
        int64_t at = 0;
        for (int b = 0; b < bits; ++b) at |= ((k >> b) & 1) << (bits - 1 - b);
        if (at < width) order.push_back(static_cast<int>(at));
    }
    return order;
}

bool LayRows(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most,
             const std::function<bool(int64_t, int64_t)>& lay)
{
    const auto rows = static_cast<size_t>(map.sh);
    std::vector<double> nearest(rows);
    // Rows whose centres all lie past the horizon come last; those with a snapped corner in
    // front are read in the later passes alone.
    std::vector<char> inFront(rows);
    for (size_t r = 0; r < rows; ++r) {
        nearest[r] = Nearest(map, map.sy + static_cast<int>(r), 0);
        inFront[r] = std::isfinite(nearest[r]) || std::isfinite(Nearest(map, map.sy + static_cast<int>(r), kSnap));
    }
    std::vector<size_t> order(rows);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nearest[a] < nearest[b]; });
    // First the cell under each pixel centre: one a pixel, so a bound of the target's pixels
    // always holds them however small the cells; rows nearest the eye first, each whole, should
    // a bound be smaller. The whole set is kept (not a row or two) because a thin cell can hold a
    // centre in rows far apart and must still be laid once.
    std::vector<Cell> laid, row;  // laid: every cell laid, sorted once each pass ends
    std::vector<RowOffer> offer(rows);
    LaidCells laidCells(laid);
    Reach reach{};
    for (const size_t r : order) {
        if (!std::isfinite(nearest[r])) break;
        row.clear();
        const double cy = map.sy + static_cast<int>(r) + 0.5;
        RowOffer seen;
        for (int px = map.sx; px < map.sx + map.sw; ++px) {
            if (!PixelCells(map, grid, px + 0.5, cy, &reach)) continue;
            seen.Note(reach);
            if (!reach.cornersOnly) row.push_back(reach.centre);
        }
        seen.known = true;
        offer[r] = seen;
        SortOnce(row);
        // A cell shown in rows before counts once: only where the rows' lists alone pass the
        // bound are they made distinct (never under a bound of the target's pixels).
        if (static_cast<int64_t>(laid.size() + row.size()) > most) {
            SortOnce(laid);
            laidCells.DropFrom(row);
            if (static_cast<int64_t>(laid.size() + row.size()) > most) break;
        }
        laid.insert(laid.end(), row.begin(), row.end());
        laidCells.Add(row);
    }
    SortOnce(laid);
    // Then, while the bound leaves room, the passes below, each over the rows nearest the eye
    // first. A pass gives each row an even share of the room it leaves (what a row does not take
    // passes to the rows after it), so far rows are never left to the near ones; a row's pixels
    // are read spread across it and the reading stops once its share is found, and what a row
    // finds past its share is cut evenly across its cells. The lists never hold much more than
    // the bound.
    int64_t left = most - static_cast<int64_t>(laid.size());
    std::vector<Cell> band;
    const std::vector<int> spread = SpreadOrder(map.sw);
    const auto fresh = [&](std::vector<Cell>& cells) { laidCells.DropFrom(cells); };
    // One pass: `cells(px, cy, reach, list)` adds a pixel's cells to the list, and a row whose
    // `offers(rowOffer)` is false adds none. True when any pixel offered a cell. `farRows` is
    // cleared for each row read whole that held no far pixel.
    // Cells chosen apart from any pass (see layTies), laid with the next pass's own.
    std::vector<Cell> carried;
    const auto pass = [&](std::vector<char>& wanted, bool markFar, auto&& offers, auto&& cells) {
        if (left <= 0) return false;
        band.clear();
        band.insert(band.end(), carried.begin(), carried.end());
        std::vector<Cell>().swap(carried);
        size_t rowsLeft = 0;
        for (const size_t r : order) rowsLeft += wanted[r] ? 1 : 0;
        bool offered = false;
        for (const size_t r : order) {
            if (!wanted[r]) continue;
            const int64_t room = left - static_cast<int64_t>(band.size());
            if (room <= 0) break;
            const auto count = static_cast<int64_t>(rowsLeft--);
            const int64_t share = (room + count - 1) / count;
            // Skipped, the row still holds its share back from the rows after it, as read.
            if (offer[r].known && !offers(offer[r])) {
                if (markFar && !offer[r].anyFar) wanted[r] = 0;
                continue;
            }
            row.clear();
            const double cy = map.sy + static_cast<int>(r) + 0.5;
            bool whole = true;
            RowOffer seen;
            for (const int k : spread) {
                const double cx = map.sx + k + 0.5;
                if (!PixelCells(map, grid, cx, cy, &reach)) continue;
                seen.Note(reach);
                const size_t before = row.size();
                cells(cx, cy, reach, row);
                offered = offered || row.size() > before;
                if (static_cast<int64_t>(row.size()) > 2 * share + kMostAPixel) {
                    fresh(row);
                    if (static_cast<int64_t>(row.size()) >= share) {
                        whole = false;
                        break;
                    }
                }
            }
            if (whole) {
                seen.known = true;
                offer[r] = seen;
            }
            if (markFar && whole && !seen.anyFar) wanted[r] = 0;
            fresh(row);
            if (static_cast<int64_t>(row.size()) > share) {
                const auto n = static_cast<int64_t>(row.size());
                for (int64_t k = 0; k < share; ++k)
                    row[static_cast<size_t>(k)] = row[static_cast<size_t>(k * n / share)];
                row.resize(static_cast<size_t>(share));
            }
            band.insert(band.end(), row.begin(), row.end());
        }
        // A cell found in two rows counts once; a share rounded up may pass the room by a few.
        SortOnce(band);
        if (static_cast<int64_t>(band.size()) > left) band.resize(static_cast<size_t>(left));
        const auto mid = static_cast<std::ptrdiff_t>(laid.size());
        laid.insert(laid.end(), band.begin(), band.end());
        laidCells.Add(band);
        std::inplace_merge(laid.begin(), laid.begin() + mid, laid.end());
        left -= static_cast<int64_t>(band.size());
        return offered;
    };
    // What a far pixel (its cells far below the snapping grids) can show, for one grid: the
    // cells across the corners of the grid's rounding square about its centre, or with `beside`
    // those and the cells about them besides, which both rounding lines can still cut, crossing
    // the cells aslant.
    std::vector<char> farRows = inFront;
    bool firstFar = true;
    const auto anyFar = [](const RowOffer& o) { return o.anyFar; };
    const auto corners = [&](double g, int64_t beside) {
        pass(farRows, firstFar, anyFar, [&](double cx, double cy, const Reach& r, std::vector<Cell>& list) {
            if (!r.far) return;
            Cell at[4];
            int n = 0;
            CornerCells(map, grid, cx, cy, g, r, at, &n);
            for (int k = 0; k < n; ++k)
                for (int64_t i = at[k].i - beside; i <= at[k].i + beside; ++i)
                    for (int64_t j = at[k].j - beside; j <= at[k].j + beside; ++j)
                        if (Within(r.whole, i, j)) list.push_back({i, j});
        });
        firstFar = false;
    };
    // The cells a snapped corner can reach about each centre's cell, of the pixels far or not, in
    // bands, the nearest band of every pixel before a farther one (a cell far below the
    // rasterizer's grid snaps to one of its centre's near neighbours).
    const auto bands = [&](bool far) {
        for (int64_t inner = 0, outer = 1; left > 0 && inner < kMostAPixel; inner = outer, outer *= 2) {
            const auto offers = [&](const RowOffer& o) {
                return o.reach[far] > inner || (inner == 0 && o.cornersOnly[far]);
            };
            const bool reached = pass(inFront, false, offers, [&](double, double, const Reach& r, std::vector<Cell>& list) {
                if (r.far != far) return;
                // A pixel whose centre sees no plane laid no cell before: its first band holds
                // the cell standing for its centre's too.
                const int64_t within = r.cornersOnly && inner == 0 ? -1 : inner;
                const Cell c = r.centre;
                const int64_t i0 = std::max(r.span[0], c.i - outer), i1 = std::min(r.span[1], c.i + outer);
                const int64_t j0 = std::max(r.span[2], c.j - outer), j1 = std::min(r.span[3], c.j + outer);
                for (int64_t i = i0; i <= i1; ++i)
                    for (int64_t j = j0; j <= j1; ++j)
                        if (std::max(std::abs(i - c.i), std::abs(j - c.j)) > within) list.push_back({i, j});
            });
            if (!reached) break;
        }
    };
    // The bound rarely holds all of it on a large target: first the cell that covers each
    // pixel under the likeliest grid, then what that grid can show of the far pixels, then the
    // other pixels' bands (the cells they can show are few), then the
    // other grids in turn, and last the far pixels' bands.
    const Forward forward = ForwardOf(map);
    // A pixel whose centre lies on an edge of its cell's snapped tile, or within a grid step of
    // one, where the cells are not far below the grid, is the rasterizer's to give to the cell
    // beside it (see SnappedCover): the neighbours that touch the centre or a point a step off
    // it are kept aside, a row at a time and no more than the bound leaves. Those of centres on
    // an edge (the likelier) go with the far pixels' corner cells, the rest after them: under a
    // short bound the corner cells show more. Each row keeps its own small lists, made distinct
    // and the laid dropped once the row is read: one list of them all grew by doubling to
    // megabytes, and the blocks it gave back while the laid list neared its largest left the
    // call holding more memory at its peak than the ties themselves take.
    struct RowTies {
        std::vector<Cell> cells;
        bool any = false;  // found any, laid or not: the row still takes its share
    };
    std::vector<RowTies> tiesOf[2] = {std::vector<RowTies>(rows), std::vector<RowTies>(rows)};
    size_t tiesFound[2] = {0, 0};
    const auto tieRoom = static_cast<size_t>(std::max<int64_t>(left, 0));
    constexpr size_t kNoRow = std::numeric_limits<size_t>::max();
    size_t tieRow = kNoRow;
    const auto compactTies = [&](size_t r) {
        for (auto& of : tiesOf) {
            fresh(of[r].cells);
            of[r].cells.shrink_to_fit();
        }
    };
    if (forward.ok) {
        // The far pixels' corner cells and those about them outnumber the cells the bound holds
        // on a wide target, and a row's share cut evenly leaves pixels none. First, then, for each
        // pixel whose centre's cell does not cover it once snapped to the likeliest grid, the one
        // cell near a corner that does: at most one a pixel besides the centres', which a bound
        // of twice the pixels holds.
        const auto everyRow = [](const RowOffer&) { return true; };
        pass(farRows, firstFar, everyRow, [&](double cx, double cy, const Reach& r, std::vector<Cell>& list) {
            // A pixel whose snapping reaches one cell has no other to offer: every candidate
            // below is kept to that cell, its centre's, already laid.
            if (r.whole[0] == r.whole[1] && r.whole[2] == r.whole[3]) return;
            int edges = 0;
            const auto tie = [&](Cell h, int cover) {
                if (!(cover & (kOnEdge | kNear)) || r.far) return;
                const int rank = cover & kOnEdge ? 0 : 1;
                const auto row = static_cast<size_t>(cy - 0.5 - map.sy);
                if (row != tieRow) {
                    if (tieRow != kNoRow) compactTies(tieRow);
                    tieRow = row;
                }
                auto& of = tiesOf[rank][row];
                // The cells across the near edges (edge k from corner k: j - 1, i + 1, j + 1, i - 1)
                // and across the corner two of them meet at.
                static constexpr int kAcross[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
                for (int k = 0; k < 4; ++k) {
                    if (!(edges >> k & 1)) continue;
                    const int n = (k + 1) % 4;
                    for (int d = 0; d < 2; ++d) {
                        if (d == 1 && !(edges >> n & 1)) break;
                        const Cell c{h.i + kAcross[k][0] + (d ? kAcross[n][0] : 0),
                                     h.j + kAcross[k][1] + (d ? kAcross[n][1] : 0)};
                        if (Within(r.whole, c.i, c.j) && tiesFound[rank] < tieRoom &&
                            (SnappedCover(map, forward, grid, c, kGrids[0], cx, cy, Asked::TouchesNear) &
                             (rank == 0 ? kTouches : kTouches | kTouchesNear))) {
                            of.cells.push_back(c);
                            ++tiesFound[rank];
                            of.any = true;
                        }
                    }
                }
            };
            const int cover = SnappedCover(map, forward, grid, r.centre, kGrids[0], cx, cy,
                                           r.far ? Asked::Centre : Asked::Near, &edges);
            tie(r.centre, cover);
            if (cover & kByRule) return;
            Cell at[4];
            int n = 0;
            CornerCells(map, grid, cx, cy, kGrids[0], r, at, &n);
            const auto holds = [&](Cell c) {
                if (!Within(r.whole, c.i, c.j) || !SnappedHolds(map, forward, grid, c, kGrids[0], cx, cy)) return false;
                list.push_back(c);
                return true;
            };
            for (int64_t beside = 0; beside <= kHoldingReach; ++beside)
                for (int k = 0; k < n; ++k)
                    for (int64_t i = at[k].i - beside; i <= at[k].i + beside; ++i)
                        for (int64_t j = at[k].j - beside; j <= at[k].j + beside; ++j)
                            if (std::max(std::abs(i - at[k].i), std::abs(j - at[k].j)) == beside && holds({i, j}))
                                return;
        });
        firstFar = false;
        if (tieRow != kNoRow) compactTies(tieRow);
    }
    // Each row's ties, its share of the room at most, cut evenly as the passes cut; they go with
    // the next pass's cells (a pass of their own would merge the whole laid list once more).
    const auto layTies = [&](int rank) {
        if (left > 0 && tiesFound[rank] > 0) {
            carried.clear();
            size_t rowsLeft = 0;
            for (const auto& t : tiesOf[rank]) rowsLeft += t.any ? 1 : 0;
            for (const size_t r : order) {
                const auto& of = tiesOf[rank][r];
                if (!of.any) continue;
                const int64_t room = left - static_cast<int64_t>(carried.size());
                if (room <= 0) break;
                const auto count = static_cast<int64_t>(rowsLeft--);
                const int64_t share = (room + count - 1) / count;
                row.assign(of.cells.begin(), of.cells.end());
                fresh(row);
                const auto got = static_cast<int64_t>(row.size());
                for (int64_t k = 0; k < std::min(got, share); ++k)
                    carried.push_back(row[static_cast<size_t>(got > share ? k * got / share : k)]);
            }
            SortOnce(carried);
            if (static_cast<int64_t>(carried.size()) > left) carried.resize(static_cast<size_t>(left));
        }
        std::vector<RowTies>().swap(tiesOf[rank]);
    };
    layTies(0);
    corners(kGrids[0], 0);
    layTies(1);
    corners(kGrids[0], 1);
    bands(false);
    for (size_t k = 1; k < std::size(kGrids); ++k) {
        corners(kGrids[k], 0);
        corners(kGrids[k], 1);
    }
    bands(true);
    for (const Cell& c : laid)
        if (!lay(c.i, c.j)) return false;
    return true;
}

// The x extent {low, high} of the convex polygon `port` (n corners in turn, x then y) within the
// band y0..y1; false when the band misses it or a corner is not a number.
bool PolygonSpan(const double* port, int n, double y0, double y1, double span[2])
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int k = 0; k < n; ++k) {
        const double ax = port[2 * k], ay = port[2 * k + 1];
        const double bx = port[(2 * k + 2) % (2 * n)], by = port[(2 * k + 3) % (2 * n)];
        double t0 = 0, t1 = 1;
        if (ay == by) {
            if (!(ay >= y0 && ay <= y1)) continue;
        } else {
            t0 = (y0 - ay) / (by - ay);
            t1 = (y1 - ay) / (by - ay);
            if (t0 > t1) std::swap(t0, t1);
            t0 = std::fmax(t0, 0.0);
            t1 = std::fmin(t1, 1.0);
            if (!(t0 <= t1)) continue;
        }
        for (const double t : {t0, t1}) {
            const double x = ax + (bx - ax) * t;
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
        }
    }
    span[0] = lo;
    span[1] = hi;
    return lo <= hi;
}

// The least W-reciprocal c a bounded grid needs of a point for it to fall near its cells: the
// map's inverse gives 1 = a n0 + b n1 + c n2 for every point (a, b, c) it takes back, so where
// c <= the answer, max(|a|, |b|) >= 1 / (2 (|n0| + |n1|)) and the plane point (a / c, b / c) lies
// more than twice `reach` from the origin in x or y. 0 when the map has no finite inverse.
double HorizonClip(const TiledPlaneMap& m, double reach)
{
    double A[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) A[r][k] = m.adj[r][k] / m.det;
    // The map is (a, b, c) = (u, v, 1) A, so (u, v, 1) = (a, b, c) A^-1: column 2 of A's inverse
    // is the cofactors of A's row 2 over A's determinant.
    const double c0 = A[0][1] * A[1][2] - A[0][2] * A[1][1];
    const double c1 = A[0][2] * A[1][0] - A[0][0] * A[1][2];
    const double c2 = A[0][0] * A[1][1] - A[0][1] * A[1][0];
    const double d = A[2][0] * c0 + A[2][1] * c1 + A[2][2] * c2;
    if (!(d != 0) || !std::isfinite(d)) return 0;
    const double n0 = std::fabs(c0 / d), n1 = std::fabs(c1 / d), n2 = std::fabs(c2 / d);
    if (!std::isfinite(n0) || !std::isfinite(n1) || !std::isfinite(n2)) return 0;
    // With c <= 1 / (2 n2) the rest of the 1 is at least 1/2; with c <= 1 / ((n0 + n1) (4 reach + 4))
    // the point's coordinate past the larger of a and b is at least 2 reach + 2.
    const double eps = 1 / (2 * n2 + (n0 + n1) * (4 * reach + 4));
    return std::isfinite(eps) && eps > 0 ? eps : 0;
}

// True when no pixel centre of the shown window, nor a point within an eighth of a pixel of one,
// takes a W-reciprocal c within lo..hi (c is affine across the screen); false when that is not
// settled within 2^20 lines of pixels.
bool NoCentreBetween(const TiledPlaneMap& m, double lo, double hi)
{
    const double ca = 2.0 / m.vw * m.adj[0][2] / m.det, cb = -2.0 / m.vh * m.adj[1][2] / m.det;
    const double c0 = ((-2.0 * m.vx / m.vw - 1) * m.adj[0][2] + (1 + 2.0 * m.vy / m.vh) * m.adj[1][2] + m.adj[2][2]) /
                      m.det;  // c at the pixel point (0, 0)
    // Walk the lines across c's steeper axis: on each, c's band is one short run of that axis.
    const bool rows = std::fabs(ca) >= std::fabs(cb);
    const double along = rows ? ca : cb, across = rows ? cb : ca;
    if (!(along != 0) || !std::isfinite(along) || !std::isfinite(across) || !std::isfinite(c0)) return false;
    const int first = rows ? m.sy : m.sx, count = rows ? m.sh : m.sw;
    const int start = rows ? m.sx : m.sy, width = rows ? m.sw : m.sh;
    if (count > (1 << 20)) return false;
    const double ratio = std::fabs(across / along);
    for (int line = first; line < first + count; ++line) {
        const double at = line + 0.5, rest = across * at + c0;
        double t0 = (lo - rest) / along, t1 = (hi - rest) / along;
        if (t0 > t1) std::swap(t0, t1);
        // An eighth of a pixel on both axes, and the roundings of the terms besides.
        const double pad = 0.125 * (1 + ratio) + 1e-9 * (std::fabs(rest) + std::fabs(lo) + std::fabs(hi)) / std::fabs(along);
        t0 -= pad, t1 += pad;
        if (!std::isfinite(t0) || !std::isfinite(t1)) return false;
        const double k0 = std::fmax(std::ceil(t0 - 0.5), start), k1 = std::fmin(std::floor(t1 - 0.5), start + width - 1.0);
        if (k0 <= k1) return false;
    }
    return true;
}

// Where the cells that meet the target's shown pixels are fewer than those pixels (cells larger
// than a pixel) and the bound holds them, they are laid from the cells: the shown window's
// corners taken back onto the plane bound a convex figure (every corner in front of the eye),
// and each column of cells lays those its band of the figure meets. That holds every pixel centre
// and every snapped corner about one, so it lays all the pixel road would and a few cells past
// the figure's edges besides, at a cost of the cells, not the pixels. A grid with an end on both
// axes (a region over its own extent) takes the window cut first where its points come so near
// the horizon that they lie far past every cell: the part left is convex and wholly in front of
// the eye, and the part cut shows none of the grid's cells. False, with nothing laid, when the
// road does not hold (a corner past the horizon in a grid without ends, more cells than the
// pixels or the bound); `failed` is set when `lay` failed.
bool LayCellsInView(const TiledPlaneMap& m, const TiledGrid& grid, int64_t most,
                    const std::function<bool(int64_t, int64_t)>& lay, bool* failed)
{
    // The figure and the grid are taken across the diagonal, so its "rows" below are columns and
    // the cells are laid column by column, down each: the order the pixel road lays them in.
    // Tiles wider than their cells overlap, and translucent ones show the order of blending.
    TiledGrid g = grid;
    std::swap(g.x0, g.y0), std::swap(g.tw, g.th), std::swap(g.tileH, g.tileV), std::swap(g.cols, g.rows);
    const bool endsX = grid.limited || !grid.tileH, endsY = grid.limited || !grid.tileV;
    double floor = 0;  // the least c kept of the window (0: every corner must be in front)
    if (endsX && endsY) {
        const double x1 = grid.x0 + (grid.tileH ? static_cast<double>(grid.cols) : 1.0) * grid.tw;
        const double y1 = grid.y0 + (grid.tileV ? static_cast<double>(grid.rows) : 1.0) * grid.th;
        const double reach = std::max({std::fabs(grid.x0), std::fabs(x1), std::fabs(grid.y0), std::fabs(y1)});
        if (std::isfinite(reach)) floor = HorizonClip(m, reach);
    }
    const double corners[4][2] = {{double(m.sx), double(m.sy)},
                                  {double(m.sx) + m.sw, double(m.sy)},
                                  {double(m.sx) + m.sw, double(m.sy) + m.sh},
                                  {double(m.sx), double(m.sy) + m.sh}};
    // The window kept where c >= floor (c is affine across the screen), corners in turn.
    const auto cAt = [&](double px, double py) {
        const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py - m.vy) / m.vh;
        return (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det;
    };
    double kept[8][2];
    int n = 0;
    if (endsX != endsY) {
        // An end on one axis only: the window is cut to the band of pixels within a pixel of that
        // axis's extent (a - lo c >= 0 >= a - hi c, affine across the screen, each widened by its
        // change over a pixel's step on both axes). A band along the horizon stays wholly in
        // front of the eye; one reaching the horizon leaves a corner there and the road fails.
        const int k = endsX ? 0 : 1;
        const double lo = endsX ? grid.x0 : grid.y0;
        const double hi = lo + (endsX ? (grid.tileH ? static_cast<double>(grid.cols) : 1.0) * grid.tw
                                      : (grid.tileV ? static_cast<double>(grid.rows) : 1.0) * grid.th);
        double poly[8][2], next[8][2];
        int np = 4;
        for (int c = 0; c < 4; ++c) poly[c][0] = corners[c][0], poly[c][1] = corners[c][1];
        for (const double side : {1.0, -1.0}) {
            const double at = side > 0 ? lo : hi;
            const auto f = [&](double px, double py) {
                const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py - m.vy) / m.vh;
                const double a = u * m.adj[0][k] + v * m.adj[1][k] + m.adj[2][k];
                const double c = u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2];
                return side * (a - at * c) / m.det;
            };
            const double slack = (std::fabs(2.0 / m.vw * (m.adj[0][k] - at * m.adj[0][2])) +
                                  std::fabs(2.0 / m.vh * (m.adj[1][k] - at * m.adj[1][2]))) /
                                 std::fabs(m.det);
            int nn = 0;
            for (int c = 0; c < np; ++c) {
                const double* a = poly[c];
                const double* b = poly[(c + 1) % np];
                const double fa = f(a[0], a[1]) + slack, fb = f(b[0], b[1]) + slack;
                if (!std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(slack)) return false;
                if (fa >= 0) next[nn][0] = a[0], next[nn][1] = a[1], ++nn;
                if ((fa >= 0) != (fb >= 0)) {
                    const double t = fa / (fa - fb);
                    next[nn][0] = a[0] + t * (b[0] - a[0]), next[nn][1] = a[1] + t * (b[1] - a[1]);
                    ++nn;
                }
            }
            np = nn;
            for (int c = 0; c < np; ++c) poly[c][0] = next[c][0], poly[c][1] = next[c][1];
            if (np < 3) return true;  // no pixel comes within a pixel of the band
        }
        for (int c = 0; c < np; ++c) kept[c][0] = poly[c][0], kept[c][1] = poly[c][1];
        n = np;
    } else if (floor > 0) {
        // A cut far below c's rounding across the window (cells of 1e30 take c near 1e-31) puts
        // its corners on either side of the horizon at random. The cut is raised to 2^-30 of the
        // corners' largest c where no pixel centre, nor a point an eighth of a pixel about one,
        // lies between the two levels: those pixels would show cells the raised cut leaves.
        double cut = floor, cmax = 0;
        for (const auto& k : corners) cmax = std::fmax(cmax, std::fabs(cAt(k[0], k[1])));
        const double raised = 0x1p-30 * cmax;
        if (raised > floor && NoCentreBetween(m, floor, raised)) cut = raised;
        for (int k = 0; k < 4; ++k) {
            const double* a = corners[k];
            const double* b = corners[(k + 1) % 4];
            const double ca = cAt(a[0], a[1]) - cut, cb = cAt(b[0], b[1]) - cut;
            if (!std::isfinite(ca) || !std::isfinite(cb)) return false;
            if (ca >= 0) kept[n][0] = a[0], kept[n][1] = a[1], ++n;
            if ((ca >= 0) != (cb >= 0)) {
                const double f = ca / (ca - cb);
                kept[n][0] = a[0] + f * (b[0] - a[0]), kept[n][1] = a[1] + f * (b[1] - a[1]);
                ++n;
            }
        }
        // None of the window comes near the grid's cells: the pixels see none of them.
        if (n < 3) return true;
    } else {
        for (int k = 0; k < 4; ++k) kept[k][0] = corners[k][0], kept[k][1] = corners[k][1];
        n = 4;
    }
    double q[8][2], ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (int k = 0; k < n; ++k) {
        double w;
        if (!Back(m, kept[k][0], kept[k][1], &q[k][1], &q[k][0], &w)) return false;
        ylo = std::min(ylo, q[k][1]);
        yhi = std::max(yhi, q[k][1]);
    }
    const int64_t cap = std::min(most, int64_t{m.sw} * m.sh);
    // A cell that only touches the figure's far edge holds no centre: the figure's far ends are
    // taken as open.
    const auto before = [](double at, double start, double size) {
        return static_cast<int64_t>(std::clamp(std::ceil((at - start) / size) - 1, -kFarIndex, kFarIndex));
    };
    int64_t j0 = g.tileV ? Index(ylo, g.y0, g.th) : 0, j1 = g.tileV ? before(yhi, g.y0, g.th) : 0;
    if (g.limited) j0 = std::max<int64_t>(j0, 0), j1 = std::min(j1, g.rows - 1);
    if (j1 - j0 >= cap) return false;
    // Counted first, so a road that does not hold lays nothing.
    const auto rowSpan = [&](int64_t j, int64_t* i0, int64_t* i1) {
        const double b0 = g.y0 + static_cast<double>(j) * g.th, b1 = b0 + g.th;
        double span[2];
        if (!PolygonSpan(&q[0][0], n, b0, b1, span)) return false;
        *i0 = g.tileH ? Index(span[0], g.x0, g.tw) : 0;
        *i1 = g.tileH ? std::max(*i0, before(span[1], g.x0, g.tw)) : 0;
        if (!g.tileH && !(span[0] < g.x0 + g.tw && span[1] >= g.x0)) return false;
        if (g.limited) *i0 = std::max<int64_t>(*i0, 0), *i1 = std::min(*i1, g.cols - 1);
        return *i0 <= *i1;
    };
    int64_t count = 0;
    for (int64_t j = j0; j <= j1; ++j) {
        int64_t i0, i1;
        if (rowSpan(j, &i0, &i1) && (count += i1 - i0 + 1) > cap) return false;
    }
    for (int64_t j = j0; j <= j1; ++j) {
        int64_t i0, i1;
        if (!rowSpan(j, &i0, &i1)) continue;
        for (int64_t i = i0; i <= i1; ++i)
            if (!lay(j, i)) {
                *failed = true;
                return true;
            }
    }
    return true;
}

}  // namespace

bool TiledDraw_LayCellsAtPixels(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most,
                                const std::function<bool(int64_t, int64_t)>& lay)
{
    // A grid at no number or of no size has no cell a pixel falls in.
    if (map.vw <= 0 || map.vh <= 0 || map.sw <= 0 || map.sh <= 0 || !(grid.tw > 0) || !(grid.th > 0) ||
        !std::isfinite(grid.tw) || !std::isfinite(grid.th) || !std::isfinite(grid.x0) || !std::isfinite(grid.y0))
        return true;
    try {
        bool failed = false;
        if (LayCellsInView(map, grid, most, lay, &failed)) return !failed;
        return LayRows(map, grid, most, lay);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The x extent {low, high} of the convex quadrilateral `port` (four corners in turn, x then
// y) within the band y0..y1; false when the band misses it or a corner is not a number.
bool TiledDraw_QuadSpan(const double* port, double y0, double y1, double span[2])
{
    return PolygonSpan(port, 4, y0, y1, span);
}
