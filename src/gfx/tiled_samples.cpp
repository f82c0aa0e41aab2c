// The cells a tiled draw's pixels can show. Owns nothing: each call keeps two rows of cells and a
// count a row of pixels (the one allocation of the tiled draws, taken only near a plane's
// horizon). Invariant: a cell is laid at most once a call, and no more cells than the bound.
#include "gfx/tiled_samples.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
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

// The cells of one row of pixels, sorted and each once; false (and the row left out) when they
// are more than `limit`, found without ever holding much more than that.
bool RowCells(const TiledPlaneMap& m, const TiledGrid& g, int py, int64_t limit, std::vector<Cell>& out)
{
    out.clear();
    const auto compact = [&] {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return static_cast<int64_t>(out.size()) <= limit;
    };
    const double cy = py + 0.5;
    for (int px = m.sx; px < m.sx + m.sw; ++px) {
        const double cx = px + 0.5;
        double x, y, w;
        if (!Back(m, cx, cy, &x, &y, &w)) continue;
        double lo[2] = {x, y}, hi[2] = {x, y};
        for (const double dx : {-kSnap, kSnap})
            for (const double dy : {-kSnap, kSnap}) {
                double ex, ey, ew;
                if (!Back(m, cx + dx, cy + dy, &ex, &ey, &ew)) continue;
                lo[0] = std::min(lo[0], ex), hi[0] = std::max(hi[0], ex);
                lo[1] = std::min(lo[1], ey), hi[1] = std::max(hi[1], ey);
            }
        const int64_t ci = Index(x, g.x0, g.tw), cj = Index(y, g.y0, g.th);
        int64_t i0 = Index(lo[0], g.x0, g.tw), i1 = Index(hi[0], g.x0, g.tw);
        int64_t j0 = Index(lo[1], g.y0, g.th), j1 = Index(hi[1], g.y0, g.th);
        if (!g.tileH) i0 = std::max<int64_t>(i0, 0), i1 = std::min<int64_t>(i1, 0);
        if (!g.tileV) j0 = std::max<int64_t>(j0, 0), j1 = std::min<int64_t>(j1, 0);
        if (i0 > i1 || j0 > j1) continue;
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
        for (int64_t i = i0; i <= i1; ++i)
            for (int64_t j = j0; j <= j1; ++j) out.push_back({i, j});
        // Neighbours share most of their cells: folded once they pass twice the limit.
        if (static_cast<int64_t>(out.size()) > 2 * limit + kMostAPixel && !compact()) return false;
    }
    return compact();
}

// The least W a row of pixels sees of the plane (+inf when it sees only past the horizon): the
// map's c is affine along the row, so W = 1 / c is least at one of its ends.
double Nearest(const TiledPlaneMap& m, int py)
{
    double best = 0;
    for (const double px : {m.sx + 0.5, m.sx + m.sw - 0.5}) {
        const double u = 2.0 * (px - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 - m.vy) / m.vh;
        best = std::max(best, (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det);
    }
    return best > 0 && std::isfinite(best) ? 1 / best : HUGE_VAL;
}

bool LayRows(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most,
             const std::function<bool(int64_t, int64_t)>& lay)
{
    const auto rows = static_cast<size_t>(map.sh);
    std::vector<double> nearest(rows);
    for (size_t r = 0; r < rows; ++r) nearest[r] = Nearest(map, map.sy + static_cast<int>(r));
    std::vector<size_t> order(rows);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nearest[a] < nearest[b]; });
    // Rows nearest the eye first, each taken whole while the cells stay within `most`: the work
    // is bounded by the bound, however small the cells.
    std::vector<char> taken(rows, 0);
    std::vector<Cell> row;
    int64_t total = 0;
    for (const size_t r : order) {
        if (!std::isfinite(nearest[r])) break;
        if (!RowCells(map, grid, map.sy + static_cast<int>(r), most - total, row)) break;
        total += static_cast<int64_t>(row.size());
        taken[r] = 1;
    }
    // A cell a convex tile shares with the row above is laid once, with that row.
    std::vector<Cell> above;
    for (size_t r = 0; r < rows; ++r) {
        if (!taken[r]) {
            above.clear();
            continue;
        }
        RowCells(map, grid, map.sy + static_cast<int>(r), most, row);
        for (const Cell& c : row)
            if (!std::binary_search(above.begin(), above.end(), c) && !lay(c.i, c.j)) return false;
        above.swap(row);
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
        return LayRows(map, grid, most, lay);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
