// The axes of a turned side that a tiny scale collapses, for tests above the sprite masks that
// map integer room points into a sprite's frame the way its own turned tests do. Such a point's
// frame coordinates are
//   u = fl(fl(fl(dx * c) + fl(dy * sn)) / xs) + xo,  v = fl(fl(fl(dy * c) - fl(dx * sn)) / ys) + yo,
// dx = float(l + i) - x over the columns i in 0 .. columns-1, dy = float(t + j) - y over the rows;
// every product is rounded on its own (the libraries that use this are built without fused
// multiply-adds). Where the scale is so small against the products' spacing that every sum that
// is not nought lands far outside the window [wl, wr) (or [wt, wb)), the axis passes only where
// the sum is exactly nought, at the origin xo (yo) itself.
#pragma once

#include <cstdint>

struct CollapsedAxes {
    bool u = false, v = false;
};

CollapsedAxes Sprite_CollapsedAxes(int64_t l, int64_t columns, float x, int64_t t, int64_t rows, float y, float c,
                                   float sn, float xs, float ys, float xo, float yo, float wl, float wt, float wr,
                                   float wb);
