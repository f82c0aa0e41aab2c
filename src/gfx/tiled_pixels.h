#pragma once

#include <cstdint>
#include <functional>

#include "gfx/tiled_samples.h"

// Near a plane's horizon a tiled draw's cells fall far below the rasterizer's snapping: a tile
// there may snap off the pixel centre it holds, or onto a neighbour's. Each pixel that sees cells
// smaller than itself is laid instead as a quad of its own, its corners taken back onto the plane
// and its one texel the one its centre falls on, so it shows exactly one layer, as a tile whose
// corners no grid moved would. The pixels so laid are whole rows (or columns) on the horizon's
// side of a line; the tiles keep to the other side of it.
struct TiledPixelSplit {
    TiledPlaneMap tiles;  // the pixels still laid as tiles (none when every line is laid by pixel)
    bool cut = false;  // the tiles keep where line[0] x + line[1] y + line[2] >= 0 on the plane
    double line[3] = {0, 0, 1};
};

// What a plane point (x, y) shows of the draw: its texel, false where no tile's image lies.
using TiledTexelAt = std::function<bool(double x, double y, float* u, float* v)>;
// One pixel's quad: its corners on the plane (top-left, top-right, bottom-right, bottom-left on
// the screen) and its texel. False when the quad cannot be laid (the draw then stops).
using TiledPixelQuad = std::function<bool(const float x[4], const float y[4], float u, float v)>;

// Lays the pixel quads (at most `most`, lines nearest the eye first) and says in `split` what is
// left to tiles. False when `quad` fails.
bool TiledDraw_LayPixelQuads(const TiledPlaneMap& map, const TiledGrid& grid, int64_t most, const TiledTexelAt& texel,
                             const TiledPixelQuad& quad, TiledPixelSplit* split);

// A tile's rectangle (left, top, right, bottom on the plane) kept to the split's side: the
// polygon's corners (at most 6) as fractions (s, t) of the rectangle across and down, and their
// count; 4 with the rectangle's own corners when it lies wholly on the kept side, 0 when none.
int TiledDraw_KeepTile(const TiledPixelSplit& split, const double rect[4], double s[6], double t[6]);
