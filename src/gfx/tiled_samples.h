#pragma once

#include <cstdint>
#include <functional>

// The target's pixels taken back onto the plane a tiled draw lies in: the viewport, the part of
// it the target holds, and the 3 x 3 map from a clip position (u, v, 1) to the plane's
// homogeneous point (a, b, c), the point being (a / c, b / c) and in front of the eye when c > 0.
struct TiledPlaneMap {
    double adj[3][3] = {};
    double det = 1;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    int sx = 0, sy = 0, sw = 0, sh = 0;
};

// The cells a tiled draw lays its tiles in: cell (i, j) spans x0 + i tw to x0 + (i + 1) tw across
// and y0 + j th to y0 + (j + 1) th down; an axis not tiled has cell 0 only. With `limited`, only
// cells 0 to cols - 1 across and 0 to rows - 1 down exist (a region tiled over its own extent):
// pixels past them see no cell and lay nothing.
struct TiledGrid {
    double x0 = 0, y0 = 0, tw = 1, th = 1;
    bool tileH = true, tileV = true;
    bool limited = false;
    int64_t cols = 1, rows = 1;
};

// The x extent {low, high} of the convex quadrilateral `port` (four corners in turn, x then
// y) within the band y0..y1; false when the band misses it or a corner is not a number.
bool TiledDraw_QuadSpan(const double* port, double y0, double y1, double span[2]);

// Lays the cells that can cover a pixel of the target: first the cell under each pixel centre
// (one a pixel: a bound of the target's pixels holds them all, rows nearest the eye first should
// it be smaller), then, while the bound leaves room, those a rasterizer's snapping of the corners
// can reach: for a pixel whose cells lie far below the snapping grids, the cells across the
// corners of each grid's rounding square about its centre, however far from the centre's; about
// the centre's cell, in widening bands. Each row of pixels has its share of what the bound leaves,
// and each cell is laid once a call. Where the plane's tiles are far smaller than a pixel (near its
// horizon) or its points lie behind the eye, an area of the plane holds far more cells than
// pixels, and only these can show. False when `lay` fails.
bool TiledDraw_LayCellsAtPixels(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most,
                                const std::function<bool(int64_t, int64_t)>& lay);
