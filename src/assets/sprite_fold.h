// The axes of a turned side that a tiny scale collapses over a grid of samples, for callers
// outside the precise tests (the long moves) that bound what a turned wall can read.
// Main thread (pure arithmetic).
#pragma once

#include <cstdint>

// On a collapsed axis every sum of the two rounded products that is not nought divides to a
// coordinate past the side's window, and one that is nought gives the origin's coordinate
// exactly (`uAt`, `vAt`): a sample passes that axis only there.
struct TurnedFold {
    bool u = false, v = false;
    float uAt = 0, vAt = 0;
};

// The collapsed axes of the map u = fl(fl(dx * c) + fl(dy * sn)) / xs + xo,
// v = fl(fl(dy * c) - fl(dx * sn)) / ys + yo over the samples dx = fl(fl(x0 + i) - x),
// i < columns, and dy = fl(fl(y0 + j) - y), j < rows (x0 + i and y0 + j taken in doubles and
// rounded to floats, as the pair tests take them), against the window [wl, wr) x [wt, wb).
// No axis collapses over an empty grid or one of no finite number.
TurnedFold SpriteMask_TurnedFold(double x0, int64_t columns, double y0, int64_t rows, float x, float y, float c,
                                 float sn, float xs, float ys, float xo, float yo, float wl, float wt, float wr,
                                 float wb);
