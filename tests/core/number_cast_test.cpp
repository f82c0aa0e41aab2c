// The checked conversions of game numbers to integers: each answer pinned, the ends and the
// numbers no integer holds included.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/number_cast.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();

TEST(NumberCast, TruncationAndClampingAnswerEachNumber)
{
    // INT32_MIN doubles as the out-of-range answer of the truncation, whichever side the number
    // falls on, while the clamp goes to the nearer end: 1e30 gives INT32_MIN and INT32_MAX. NaN
    // has no nearer end and gives INT32_MIN in both.
    struct Case {
        double d;
        int32_t trunc, clamp;
    } cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {2147483647.0, INT32_MAX, INT32_MAX},
        {2147483647.9, INT32_MAX, INT32_MAX},
        {2147483648.0, INT32_MIN, INT32_MAX},
        {-2147483648.0, INT32_MIN, INT32_MIN},
        {-2147483648.9, INT32_MIN, INT32_MIN},
        {-2147483649.0, INT32_MIN, INT32_MIN},
        {2147483520.0, 2147483520, 2147483520},
        {1e30, INT32_MIN, INT32_MAX},
        {-1e30, INT32_MIN, INT32_MIN},
        {kInf, INT32_MIN, INT32_MAX},
        {-kInf, INT32_MIN, INT32_MIN},
        {kNaN, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Num_TruncI32(c.d), c.trunc) << c.d;
        EXPECT_EQ(Num_ClampI32(c.d), c.clamp) << c.d;
        // A truncation of INT32_MIN is ambiguous, so it counts as fitting just for the two inputs
        // that really truncate there; 2147483648.0 also truncates to INT32_MIN but must not fit.
        EXPECT_EQ(Num_FitsI32(c.d), c.trunc != INT32_MIN || c.d == -2147483648.0 || c.d == -2147483648.9) << c.d;
    }
}

}  // namespace
