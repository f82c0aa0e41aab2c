// The cell of a tiled grid a pixel centre falls in, from the plane's map the tiled draws use:
// the tests of the cell and pixel roads judge every centre's cell by it; and whether a centre
// sees the plane at all before the far plane, where the tests of tilted planes judge a pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "gfx/tiled_samples.h"

// False past the horizon, where the point is no finite number or lies past 1e15 cells, outside
// an untiled axis's one tile, or outside a limited grid. (dx, dy) moves the point off the centre,
// as a rasterizer's snapping may move a tile's corner.
inline bool CentreCell(const TiledPlaneMap& m, const TiledGrid& g, int px, int py, std::pair<int64_t, int64_t>* cell,
                       double dx = 0, double dy = 0)
{
    const double u = 2.0 * (px + 0.5 + dx - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 + dy - m.vy) / m.vh;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = (u * m.adj[0][k] + v * m.adj[1][k] + m.adj[2][k]) / m.det;
    if (!(p[2] > 0)) return false;
    const double x = p[0] / p[2], y = p[1] / p[2];
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const double fi = std::floor((x - g.x0) / g.tw), fj = std::floor((y - g.y0) / g.th);
    if (!(std::fabs(fi) < 1e15 && std::fabs(fj) < 1e15)) return false;
    const int64_t i = static_cast<int64_t>(fi), j = static_cast<int64_t>(fj);
    if ((!g.tileH && i != 0) || (!g.tileV && j != 0)) return false;
    if (g.limited && (i < 0 || i >= g.cols || j < 0 || j >= g.rows)) return false;
    *cell = {i, j};
    return true;
}

// Whether a pixel centre sees the plane before the projection's far plane (true), or past it or
// within an eighth of a pixel of it, where the snapping of the clipped corners decides.
inline bool BeforeFarPlane(const TiledPlaneMap& m, int px, int py)
{
    const double u = 2.0 * (px + 0.5 - m.vx) / m.vw - 1, v = 1 - 2.0 * (py + 0.5 - m.vy) / m.vh;
    const double c = (u * m.adj[0][2] + v * m.adj[1][2] + m.adj[2][2]) / m.det;
    const double gx = m.adj[0][2] / m.det * 2 / m.vw, gy = m.adj[1][2] / m.det * 2 / m.vh;
    return c > 1 / 32000.0 + std::hypot(gx, gy) / 8;
}
