#include "world/float_walk.h"

#include <cfloat>
#include <cmath>

namespace {

// Within one binade of |x| the floats are the integers of a fixed unit u, so a step adds
// round(d / u) units, ties going to the even integer. Once a step has been taken inside the
// binade the sum is even on a tie, so every later step adds the same number of units; the
// run lasts while the exact sum stays inside the binade. Walks `k` steps at most from x,
// counting the steps that change it in *moved; a step that changes nothing ends the walk.
float Walk(float x, float d, int64_t k, int64_t* moved)
{
    int64_t done = 0;
    while (done < k) {
        const float next = x + d;
        if (next == x || (next != next && x != x)) break;
        x = next;
        ++done;
        if (done == k || !std::isfinite(x) || !std::isfinite(d) || x == 0.0f) continue;
        const double a = std::fabs(static_cast<double>(x));
        const double sd = x > 0 ? static_cast<double>(d) : -static_cast<double>(d);
        double lo, hi, u;
        if (a < static_cast<double>(FLT_MIN)) {
            lo = 0.0;
            hi = static_cast<double>(FLT_MIN);
            u = std::ldexp(1.0, -149);
        } else {
            int e = 0;
            std::frexp(a, &e);  // a in [2^(e-1), 2^e)
            lo = std::ldexp(1.0, e - 1);
            hi = std::ldexp(1.0, e);
            u = std::ldexp(1.0, e - 24);
        }
        const double units = a / u, loUnits = lo / u, hiUnits = hi / u, q = sd / u;
        const double below = std::floor(q);
        const double fraction = q - below;
        double r;
        if (fraction < 0.5) {
            r = below;
        } else if (fraction > 0.5) {
            r = below + 1.0;
        } else {
            // A tie: the sum lands on the even integer; from an odd start the first step
            // differs from the rest, so the run waits for the next loop.
            if (std::fmod(units, 2.0) != 0.0) continue;
            r = std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
        }
        if (r == 0.0) continue;
        // Steps whose exact sum units + i * r + q stays in [loUnits, hiUnits].
        const double room = r > 0 ? (hiUnits - q - units) / r : (units + q - loUnits) / -r;
        if (!(room >= 0)) continue;
        const double left = static_cast<double>(k - done);
        const double run = std::fmin(std::floor(room) + 1.0, left);
        const double landed = units + run * r;
        const float magnitude = static_cast<float>(landed * u);
        x = landed == 0.0 ? 0.0f : (x > 0 ? magnitude : -magnitude);
        done += static_cast<int64_t>(run);
    }
    if (moved) *moved = done;
    return x;
}

}  // namespace

float FloatWalk_After(float x, float d, int64_t k) { return Walk(x, d, k, nullptr); }

int64_t FloatWalk_Moving(float x, float d, int64_t limit)
{
    int64_t moved = 0;
    Walk(x, d, limit, &moved);
    return moved;
}
