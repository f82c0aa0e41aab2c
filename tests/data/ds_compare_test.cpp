// The containers' comparison: the precision ds_set_precision sets, and the pairs of kinds the
// searches and sorts meet.
#include <cmath>
#include <limits>

#include "ds_test_support.h"
#include "script/value_compare.h"

namespace {

using namespace ds_test;

class DsCompareTest : public DsTest {};

TEST_F(DsCompareTest, PairsOfKindsUnderThePrecision) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    RValue arr = Arr({Real(1)});
    RValue arr2 = Arr({Real(1)});
    RValue noText = Kind(VALUE_STRING);  // a string value without text
    struct Case {
        RValue a, b;
        double precision;
        int expected;
    };
    const Case cases[] = {
        {Real(1), Real(1.00000001), 1e-8, 0},
        {Real(1), Real(1.0000001), 1e-8, -1},
        {Str("B"), Str("a"), 1e-8, -1},  // byte order
        {Str("abc"), Str("abd"), 1e-8, -1},
        {Str(""), noText, 1e-8, 0},
        {noText, Str("a"), 1e-8, 1},
        {Str("a"), noText, 1e-8, 1},
        {Real(inf), Real(inf), 1e-8, 0},
        {Real(nan), Real(1), 1e-8, 1},
        {Real(nan), Real(1), 0, 0},
        {arr, arr, 1e-8, 0},
        {arr, arr2, 1e-8, 1},
        {Real(1), Real(1.4), 0.5, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Case c = cases[i];
        g_DsPrecision = c.precision;
        EXPECT_EQ(DS_Compare(&c.a, &c.b), c.expected) << i;
    }
    // The strings made above; the arrays belong to the collector.
    for (const Case& c : cases)
        for (RValue v : {c.a, c.b})
            if (RValue_Kind(&v) == VALUE_STRING) RValue_Free(&v);
}

}  // namespace
