// Which axes of a turned side a tiny scale collapses over a grid of samples: told against every
// sample's own coordinate, which on a collapsed axis lies past the window unless its sum is
// nought, where it is the origin's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "assets/sprite_fold.h"

namespace {

struct FoldCase {
    const char* label;
    double x0, y0;  // the first sample's coordinates, the others a pixel apart
    int64_t columns, rows;
    float x, y, angle, xs, ys;
    bool u, v;  // the axes that collapse
};

// A 16 x 16 window with its origin at its top left pixel.
constexpr float kXo = 0, kYo = 0, kWl = 0, kWt = 0, kWr = 16, kWb = 16;

const FoldCase kCases[] = {
    {"long and tiny: v", -20.5, -20.5, 41, 41, 0, 0, 30, 1e8f, 1e-40f, false, true},
    {"tiny and long: u", -20.5, -20.5, 41, 41, 0, 0, 30, 1e-40f, 1e8f, true, false},
    {"both tiny", -20.5, -20.5, 41, 41, 0, 0, 30, 1e-40f, 1e-40f, true, true},
    {"mirrored tiny axis", -20.5, -20.5, 41, 41, 0, 0, 210, -1e8f, -1e-40f, false, true},
    {"whole pixels through the position", -20, -20, 41, 41, 0, 0, 30, 1e8f, 1e-40f, false, true},
    {"far out, coarse floats", 1e9, 5e8, 40, 40, 0, 0, 30, 1e8f, 1e-30f, false, true},
    {"a small scale that does not collapse", -20.5, -20.5, 41, 41, 0, 0, 30, 1e8f, 1e-3f, false, false},
    {"unturned sums of one product", -20.5, -20.5, 41, 41, 0.25f, 0, 90, 1e8f, 1e-40f, false, true},
    {"no samples", -20.5, -20.5, 0, 41, 0, 0, 30, 1e8f, 1e-40f, false, false},
    {"a position of no finite number", -20.5, -20.5, 41, 41, INFINITY, 0, 30, 1e8f, 1e-40f, false, false},
};

TEST(SpriteFold, CollapsedAxesPassOnlyAtTheOriginOverEverySample)
{
    for (const FoldCase& t : kCases) {
        SCOPED_TRACE(t.label);
        const float r = -t.angle * 3.1415927f / 180.0f, c = std::cos(r), sn = std::sin(r);
        const TurnedFold k = SpriteMask_TurnedFold(t.x0, t.columns, t.y0, t.rows, t.x, t.y, c, sn, t.xs, t.ys, kXo, kYo,
                                                   kWl, kWt, kWr, kWb);
        EXPECT_EQ(k.u, t.u);
        EXPECT_EQ(k.v, t.v);
        int64_t nought = 0;
        for (int64_t i = 0; i < t.columns; ++i)
            for (int64_t j = 0; j < t.rows; ++j) {
                const float dx = static_cast<float>(t.x0 + static_cast<double>(i)) - t.x;
                const float dy = static_cast<float>(t.y0 + static_cast<double>(j)) - t.y;
                const float su = dx * c + dy * sn, sv = dy * c - dx * sn;
                const float u = su / t.xs + kXo, v = sv / t.ys + kYo;
                if (k.u) {
                    if (su == 0) EXPECT_EQ(u, k.uAt) << i << " " << j;
                    else EXPECT_FALSE(u >= kWl && u < kWr) << i << " " << j << " reads u " << u;
                }
                if (k.v) {
                    if (sv == 0) EXPECT_EQ(v, k.vAt) << i << " " << j;
                    else EXPECT_FALSE(v >= kWt && v < kWb) << i << " " << j << " reads v " << v;
                }
                nought += (k.u && su == 0) || (k.v && sv == 0);
            }
        // The whole-pixel grid holds the position itself, whose sums are nought.
        if (t.x0 == -20 && t.v) {
            EXPECT_GT(nought, 0);
        }
    }
}

}  // namespace
