/*
 * Runs the maths and random built-ins by name and compares their results, error texts and result
 * kinds with fixed expectations. Pure functions go through one table of reals, while the epsilon,
 * domain errors, signed zeros, kinds and random ranges have tests of their own. The epsilon, the
 * random state and the function table are shared by the whole program, so a test that changes one
 * depends on the order of its own calls. The last test empties the function table and fills it
 * again.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "builtin_fixture.h"
#include "core/random.h"

using namespace script_test;

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class MathBuiltinsTest : public BuiltinTest {};

// One call with real arguments only; results whose kind matters are tested separately.
struct RealCase {
    const char* name;
    std::vector<double> args;
    double expected;
};

TEST_F(MathBuiltinsTest, NumericResultsTable) {
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and what no integer can
    // hold gives 0. The median of an even count is the upper middle value: 3 for 1, 2, 3, 4. The y
    // axis points down, so the direction to (0, -10) is 90. A half turn is -180 whichever angle
    // comes first.
    const RealCase cases[] = {
        {"abs", {-2.5}, 2.5},
        {"round", {2.5}, 2},
        {"round", {3.5}, 4},
        {"round", {-2.5}, -2},
        {"round", {2.6}, 3},
        {"round", {kNaN}, 0},
        {"round", {kInf}, 0},
        {"round", {1e300}, 0},
        {"floor", {-1.5}, -2},
        {"ceil", {-1.5}, -1},
        {"frac", {-1.5}, -0.5},
        {"frac", {2.25}, 0.25},
        {"sign", {-3}, -1},
        {"sign", {0}, 0},
        {"sign", {kNaN}, -1},
        {"sign", {7}, 1},
        {"sqrt", {9}, 3},
        {"sqr", {-3}, 9},
        {"exp", {0}, 1},
        {"ln", {std::exp(2.0)}, 2},
        {"log10", {1000}, 3},
        {"log2", {8}, 3},
        {"logn", {2, 8}, 3},
        {"power", {2, 10}, 1024},
        {"sin", {kPi}, 0},
        {"cos", {0}, 1},
        {"cos", {kPi / 2}, 0},
        {"tan", {0}, 0},
        {"arcsin", {1}, static_cast<double>(static_cast<float>(kPi / 2))},
        {"arccos", {1.000001}, 0},
        {"arccos", {-1}, kPi},
        {"arctan", {1}, kPi / 4},
        {"arctan2", {1, 0}, kPi / 2},
        {"dsin", {90}, 1},
        {"dsin", {180}, 0},
        {"dcos", {90}, 0},
        {"dtan", {45}, 1},
        {"darcsin", {1}, 90},
        {"darccos", {-1}, 180},
        {"darctan", {1}, 45},
        {"darctan2", {1, 0}, 90},
        {"degtorad", {180}, kPi},
        {"radtodeg", {kPi}, 180},
        {"clamp", {5, 0, 3}, 3},
        {"clamp", {-1, 0, 3}, 0},
        {"clamp", {1, 3, 0}, 0},  // low above high gives high
        {"lerp", {10, 20, 0.25}, 12.5},
        {"mean", {1, 2, 3, 4}, 2.5},
        {"mean", {}, 0},
        {"median", {1, 2, 3, 4}, 3},
        {"median", {5, 1, 3}, 3},
        {"median", {}, 0},
        {"min", {}, 0},
        {"max", {}, 0},
        {"choose", {}, 0},
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
        {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {0, 0, 0, 10}, 270},
        {"point_direction", {0, 0, -10, 0}, 180},
        {"point_direction", {0, 0, 10, -10}, 45},
        {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {10, 0}, 10},
        {"lengthdir_x", {10, 180}, -10},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {180, 0}, -180},
        {"angle_difference", {0, 180}, -180},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {2, 0, 3, 0}, 1},
        {"dot_product_normalized", {1, 0, 0, 1}, 0},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, -5}, -1},
        {"dot_product_3d_normalized", {1, 0, 0, 0, 1, 0}, 0},
    };
    for (const RealCase& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        double got = CallReal(c.name, args);
        // The margin leaves room for functions that work in single precision. A case without
        // arguments prints 0, since there is no first element to read.
        EXPECT_NEAR(got, c.expected, 1e-6) << c.name << " of " << (c.args.empty() ? 0.0 : c.args[0]);
    }
}

TEST_F(MathBuiltinsTest, SnappingFollowsTheEpsilon) {
    // Under the starting epsilon the tiny cosine, about -4.4e-8, is snapped to an exact 0.
    EXPECT_EQ(CallReal("cos", {Real(kPi / 2)}), 0.0);
    // Zero is accepted but reads back as 1e-11, the smallest epsilon in use.
    Call("math_set_epsilon", {Real(0)});
    EXPECT_EQ(CallReal("math_get_epsilon", {}), 1e-11);
    // The single-precision cosine of the single-precision argument, no longer snapped.
    const double expected = static_cast<float>(std::cos(static_cast<double>(static_cast<float>(kPi / 2))));
    EXPECT_EQ(CallReal("cos", {Real(kPi / 2)}), expected);
    // Makes sure the expected value is itself not zero, or the comparison above would prove
    // nothing.
    EXPECT_LT(expected, -4e-8);
}

TEST_F(MathBuiltinsTest, EpsilonIgnoresValuesOutsideZeroToOne) {
    // The upper end is excluded, so 1.0 is refused like the rest. A refused value leaves the
    // epsilon at its starting 0.00001.
    for (double bad : {1.0, -0.1, 2.0, kNaN}) {
        Call("math_set_epsilon", {Real(bad)});
        EXPECT_EQ(CallReal("math_get_epsilon", {}), 0.00001) << bad;
    }
    Call("math_set_epsilon", {Real(0.5)});
    EXPECT_EQ(CallReal("math_get_epsilon", {}), 0.5);
}

TEST_F(MathBuiltinsTest, DomainErrorsReportAndGiveZero) {
    const struct {
        const char* name;
        double arg;
        const char* text;
    } cases[] = {
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
        {"sqrt", kNaN, "Cannot apply sqrt to NaN"},
        {"arcsin", 2, "Error in function arcsin()."},
        {"arccos", 1.1, "Error in function arccos()."},
        {"darcsin", -1.1, "Error in function arcsin()."},
        {"darccos", kNaN, "Error in function arccos()."},
    };
    // Each case runs twice: first to catch the error text, then with errors suppressed to see the
    // result that follows. The degree forms report under the names of the radian ones, so darcsin
    // names arcsin().
    for (const auto& c : cases) {
        EXPECT_EQ(CallError(c.name, {Real(c.arg)}), c.text) << c.name;
        // Lasts until the end of this pass, so the next case's CallError sees its error again.
        CodeErrorSuppressor quiet;
        EXPECT_EQ(CallReal(c.name, {Real(c.arg)}), 0.0) << c.name;
    }
}

TEST_F(MathBuiltinsTest, SignsOfZeroAreKept) {
    // Negative zero equals 0.0 in a comparison, so the sign bit has to be checked separately.
    double east = CallReal("point_direction", {Real(0), Real(0), Real(10), Real(0)});
    EXPECT_EQ(east, 0.0);
    EXPECT_TRUE(std::signbit(east));
    double x = CallReal("lengthdir_x", {Real(10), Real(90)});
    EXPECT_EQ(x, 0.0);
    EXPECT_TRUE(std::signbit(x));
}

TEST_F(MathBuiltinsTest, AngleDifferenceIsRegisteredWithTwoAndChecksTheActualCount) {
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("angle_difference", &index));
    // The registered count does not stop a shorter call: the function itself finds the gap and
    // names it, counting arguments from 1.
    EXPECT_EQ(Code_Function_GetArgCount(index), 2);
    // One argument: the second is outside the call and reads as undefined, a type error.
    EXPECT_EQ(CallError("angle_difference", {Real(10)}),
              "angle_difference argument 2 incorrect type (undefined) expecting a Number (TWGF)");
}

TEST_F(MathBuiltinsTest, MinAndMaxCopyTheWinnerWithItsKind) {
    // The text "7" is compared by its number and beats 5, and the result is still a text.
    RValue r = Call("max", {Real(3), S("7"), Real(5)});
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "7");
    r = Call("min", {Int32(1), Real(1), Real(4)});  // ties keep the earlier argument
    EXPECT_EQ(RValue_Kind(&r), VALUE_INT32);
    r = Call("min", {Real(4), Int64(-2), Real(1)});
    ASSERT_EQ(RValue_Kind(&r), VALUE_INT64);
    EXPECT_EQ(r.v64, -2);
}

TEST_F(MathBuiltinsTest, MedianWithNaNStaysInBounds) {
    double m = CallReal("median", {Real(kNaN), Real(1), Real(kNaN), Real(2), Real(3)});
    // NaN has no place in an ordering, so where it ends up depends on the sorting steps; NaN, 2
    // and 3 are all accepted as the middle.
    EXPECT_TRUE(std::isnan(m) || m == 2.0 || m == 3.0);
}

TEST_F(MathBuiltinsTest, SeedAndRangesOfRandomFunctions) {
    EXPECT_EQ(CallReal("random_set_seed", {Real(42)}), 0.0);
    EXPECT_EQ(CallReal("random_get_seed", {}), 42.0);
    // Must be the first draw after seeding, because each draw moves the generator on.
    double first = CallReal("random", {Real(10)});
    Call("random_set_seed", {Real(42)});
    EXPECT_EQ(CallReal("random", {Real(10)}), first);  // same seed, same draw

    // The sets show two things at once: no value outside the range was drawn, and every value
    // inside it can be, both ends included.
    std::set<double> irandom5, irandomNeg, irandomRange, irandomMinus1;
    for (int i = 0; i < 400; ++i) {
        double r = CallReal("random", {Real(10)});
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 10.0);
        // Bounds given in the wrong order are swapped: 5 and 2 draw from 2 up to but not including
        // 5.
        double rr = CallReal("random_range", {Real(5), Real(2)});
        EXPECT_GE(rr, 2.0);
        EXPECT_LT(rr, 5.0);
        irandom5.insert(CallReal("irandom", {Real(5)}));
        irandomNeg.insert(CallReal("irandom", {Real(-3)}));
        irandomMinus1.insert(CallReal("irandom", {Real(-1)}));
        irandomRange.insert(CallReal("irandom_range", {Real(3), Real(-2)}));
        EXPECT_EQ(CallReal("irandom", {Real(0)}), 0.0);
    }
    EXPECT_EQ(irandom5, (std::set<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(irandomNeg, (std::set<double>{-3, -2, -1, 0}));
    EXPECT_EQ(irandomMinus1, (std::set<double>{-1, 0}));
    EXPECT_EQ(irandomRange, (std::set<double>{-2, -1, 0, 1, 2, 3}));
}

TEST_F(MathBuiltinsTest, IntegerRandomsAtTheEndsOfTheRange) {
    // At these limits adding 1 to the bound, negating it or taking the difference of the two would
    // overflow 64 bits.
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < 50; ++i) {
        EXPECT_GE(CallReal("irandom", {Int64(kMax)}), 0.0);
        EXPECT_LE(CallReal("irandom", {Int64(kMin)}), 0.0);
        // Any 64-bit result is in range here, so the call only has to finish.
        Call("irandom_range", {Int64(kMin), Int64(kMax)});
        EXPECT_LE(Random_Int64(kMin), 0);
        // Random_Int64 leaves its bound out, unlike irandom: -5 gives -4 to 0, and 7 gives 0 to 6.
        int64_t v = Random_Int64(-5);
        EXPECT_GT(v, -5);
        EXPECT_LE(v, 0);
        int64_t w = Random_Int64(7);
        EXPECT_GE(w, 0);
        EXPECT_LT(w, 7);
    }
    // A bound of 0 leaves nothing to choose from and gives 0 instead of dividing by it.
    EXPECT_EQ(Random_Int64(0), 0);
}

TEST_F(MathBuiltinsTest, ChooseReturnsOneOfItsArguments) {
    RValue s = S("x");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        RValue r = Call("choose", {Real(1), s, Int32(3)});
        // The three arguments have different kinds, so the kind alone tells which was chosen and
        // shows that it survives the call.
        if (RValue_Kind(&r) == VALUE_STRING)
            seen.insert(RValue_StringText(&r));
        else if (RValue_Kind(&r) == VALUE_INT32)
            seen.insert("int32");
        else
            seen.insert("real");
    }
    EXPECT_EQ(seen, (std::set<std::string>{"x", "int32", "real"}));
}

TEST_F(MathBuiltinsTest, RandomizeSeedsWithItsResult) {
    double seed = CallReal("randomize", {});
    EXPECT_EQ(CallReal("random_get_seed", {}), seed);
    // The returned number must be the seed actually stored, so that passing it to random_set_seed
    // can repeat a run.
    EXPECT_EQ(static_cast<double>(g_RandomState.seed), seed);
}

TEST_F(MathBuiltinsTest, FamilyRegistersInItsFixedOrder) {
    // Indices start at 0 again only in an empty table, and the expected positions below count from
    // there.
    Code_Function_Free();
    Math_RegisterFunctions();
    // The last index is therefore 136. The one call also registers the string and array functions,
    // from 59 and 86 on.
    ASSERT_EQ(Code_Function_Count(), 137);
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int argc = 0;
    // A count of -1 marks functions that take a varying number of arguments, such as min. The
    // positions matter because a script can pass a function by its index, as array_sort allows.
    const struct {
        int index;
        const char* name;
        int argc;
    } expected[] = {{0, "abs", 1},          {32, "min", -1},          {50, "angle_difference", 2},
                    {58, "math_get_epsilon", 0}, {59, "string_length", 1}, {85, "ord", 1},
                    {86, "array_create", -1}, {107, "@@array_set_owner@@", 1}, {108, "is_real", 1},
                    {130, "method", 2},       {135, "weak_ref_any_alive", -1}, {136, "twAsm", 1}};
    for (const auto& e : expected) {
        Code_Function_GetInfo(e.index, &entry, &callback, &argc);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, e.name) << e.index;
        EXPECT_EQ(argc, e.argc) << e.name;
    }
    // The table was emptied above, so it has to be filled again before another test looks up a
    // function by name.
    InitMiscFunctions();
}

}  // namespace
