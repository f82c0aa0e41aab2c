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

// The cells of one row of pixels, sorted and each once, and the least W its pixels see (+inf
// when every pixel of the row sees past the plane's horizon).
void RowCells(const TiledPlaneMap& m, const TiledGrid& g, int py, std::vector<Cell>& out, double* nearest)
{
    out.clear();
    *nearest = HUGE_VAL;
    const double cy = py + 0.5;
    for (int px = m.sx; px < m.sx + m.sw; ++px) {
        const double cx = px + 0.5;
        double x, y, w;
        if (!Back(m, cx, cy, &x, &y, &w)) continue;
        *nearest = std::min(*nearest, w);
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
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool LayRows(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most,
             const std::function<bool(int64_t, int64_t)>& lay)
{
    const auto rows = static_cast<size_t>(map.sh);
    std::vector<int64_t> cells(rows);
    std::vector<double> nearest(rows);
    std::vector<Cell> row;
    // First the cost of each row and how near it is; a cell a convex tile shares with the row
    // above is laid once, with that row.
    for (size_t r = 0; r < rows; ++r) {
        RowCells(map, grid, map.sy + static_cast<int>(r), row, &nearest[r]);
        cells[r] = static_cast<int64_t>(row.size());
    }
    std::vector<size_t> order(rows);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nearest[a] < nearest[b]; });
    std::vector<char> taken(rows, 0);
    int64_t total = 0;
    for (const size_t r : order) {
        if (cells[r] == 0 || !std::isfinite(nearest[r])) continue;
        if (cells[r] > most - total) break;
        total += cells[r];
        taken[r] = 1;
    }
    std::vector<Cell> above;
    double unused;
    for (size_t r = 0; r < rows; ++r) {
        if (!taken[r]) {
            above.clear();
            continue;
        }
        RowCells(map, grid, map.sy + static_cast<int>(r), row, &unused);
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
