// The float walk's runs against the loop of unit steps they stand for: fixed rows at the
// edges of binades, ties, signed zeros, subnormals, infinities and NaN, and rows drawn from
// a fixed seed; each row compares the position after k steps and the count of moving steps.
#include "world/float_walk.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The loop the walk stands for: k steps, stopping at the first that changes nothing.
float Loop(float x, float d, int64_t k, int64_t* moved)
{
    int64_t done = 0;
    for (; done < k; ++done) {
        const float next = x + d;
        if (next == x || (next != next && x != x)) break;
        x = next;
    }
    *moved = done;
    return x;
}

bool SameBits(float a, float b)
{
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub || (a != a && b != b);
}

struct WalkCase {
    float x, d;
    int64_t k;
};

void Check(const WalkCase& c)
{
    int64_t moved = 0;
    const float expected = Loop(c.x, c.d, c.k, &moved);
    const float got = FloatWalk_After(c.x, c.d, c.k);
    EXPECT_TRUE(SameBits(got, expected)) << "x " << c.x << " d " << c.d << " k " << c.k << ": " << got << " vs "
                                         << expected;
    EXPECT_EQ(FloatWalk_Moving(c.x, c.d, c.k), moved) << "x " << c.x << " d " << c.d << " k " << c.k;
}

TEST(FloatWalk, RunsLandWhereTheUnitLoopLands)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float sub = std::numeric_limits<float>::denorm_min();
    const WalkCase cases[] = {
        {20, 1, 100},
        {20, 1, 40000000},
        {20, -1, 40000000},
        {16777215, 1, 10},
        {16777213, 1, 10},
        {8388607.5f, 1, 10},
        {8388609, 0.5f, 10},       // a tie from an odd start
        {8388608, 0.5f, 10},       // a tie from an even start
        {8388609, 1.5f, 3000000},  // ties that alternate
        {8388608, -1.5f, 3000000},
        {16777216, 1, 5},
        {16777217.0f, 3, 1000},
        {-16777216, 1, 100},
        {1, -1, 3},               // through zero: +0
        {-1, 1, 3},
        {-0.0f, 1, 3},
        {0.0f, -0.0f, 3},
        {0.0f, sub, 20000000},    // through the subnormals into the normals
        {FLT_MIN, -sub, 20000000},
        {-FLT_MIN, sub * 3, 9000000},
        {0.1f, 1e-9f, 400000000},
        {0.0f, -4.371139e-8f, 100000000},
        {20, -4.371139e-8f, 1000},
        {50, 0.70710677f, 30000000},
        {50, -0.70710677f, 30000000},
        {1e30f, 1e22f, 100000000},
        {FLT_MAX, FLT_MAX, 5},
        {-FLT_MAX, -1e31f, 5},
        {FLT_MAX / 2, 1e31f, 1000000000},
        {inf, 1, 5},
        {-inf, inf, 5},
        {inf, -inf, 5},
        {nan, 1, 5},
        {3, nan, 5},
        {3, inf, 5},
        {3, 0, 5},
        {3, 1, 0},
        {3, 1, -4},
        {30000000, 1, 2147483648LL},
        {-30000000, -1, 2147483648LL},
        {2147483648.0f, 200, 2147483648LL},
    };
    for (const WalkCase& c : cases) Check(c);
}

TEST(FloatWalk, RunsFromAFixedSeedLandWhereTheUnitLoopLands)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831855f);
    std::uniform_int_distribution<int> exponent(-30, 26);
    std::uniform_real_distribution<float> mantissa(-2.0f, 2.0f);
    std::uniform_int_distribution<int64_t> steps(0, 3000000);
    for (int i = 0; i < 300; ++i) {
        const float x = std::ldexp(mantissa(rng), exponent(rng));
        const float d = i % 3 == 0 ? std::cos(angle(rng)) : std::ldexp(mantissa(rng), exponent(rng) / 2);
        Check({x, d, steps(rng)});
    }
}

// Steps of a whole number of units and a half (ties), from odd and even starts,
// walks that cross zero or a binade edge either way, steps of one unit of the last place.
TEST(FloatWalk, TiesAndCrossingsLandWhereTheUnitLoopLands)
{
    std::mt19937 rng(81);
    std::uniform_int_distribution<int> exponent(-140, 30);
    std::uniform_int_distribution<int64_t> units(-(int64_t{1} << 24), int64_t{1} << 24);
    std::uniform_int_distribution<int> halves(-9, 9);
    std::uniform_int_distribution<int64_t> steps(0, 200000);
    std::uniform_int_distribution<int> shift(-3, 3);
    int rows = 0;
    for (int i = 0; i < 4000; ++i) {
        const int e = exponent(rng);
        const float x = static_cast<float>(std::ldexp(static_cast<double>(units(rng)), e));
        // A step of h/2 units of the spacing at a binade near x.
        const double u = std::ldexp(1.0, e + shift(rng));
        const float d = static_cast<float>(halves(rng) * 0.5 * u);
        if (!std::isfinite(x) || !std::isfinite(d)) continue;
        Check({x, d, steps(rng)});
        Check({-x, d, steps(rng)});
        Check({x, std::nextafter(d, INFINITY), steps(rng)});
        ++rows;
    }
    EXPECT_GT(rows, 3000);
}

}  // namespace
