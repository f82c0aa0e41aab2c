// Conversions and comparisons of the object model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "js_fixture.h"
#include "script/runtime_error.h"

namespace {

using namespace js_test;

// ---- number text -------------------------------------------------------------------------------------

// Shortest digits by trial: the fewest significant digits printf needs for strtod to give the
// same double back; then laid out as the engine prints numbers.
std::string OracleText(double v) {
    // NaN and the infinities have to leave here: printf writes them without an exponent part, and
    // the search for 'e' below would then return null.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Negative zero compares equal to zero, so it also prints as "0" and its sign is dropped.
    if (v == 0) return "0";
    char buf[64];
    for (int p = 1; p <= 17; ++p) {
        // The precision counts digits after the point, so p - 1 gives p significant digits.
        // Working on the absolute value keeps the sign out of the digit handling; it is put back
        // when the output is laid out.
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(v));
        // Seventeen significant digits are enough for any finite double to survive the round trip,
        // so the buffer holds a matching text even if the loop runs to its end.
        if (std::strtod(buf, nullptr) == std::fabs(v)) break;
    }
    std::string digits;
    const char* e = std::strchr(buf, 'e');
    // Copies the mantissa without its point, so 12.5, printed as "1.25e+01", leaves the digits
    // "125".
    for (const char* c = buf; c < e; ++c)
        if (*c != '.') digits += *c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    // D is the place of the decimal point counted from the start of the digits. For 12.5 the
    // exponent is 1, so D is 2 and the point falls after "12". Zero or a negative D means the
    // number starts with "0." and -D zeros.
    const int D = std::atoi(e + 1) + 1;
    std::string out = v < 0 ? "-" : "";
    // The exponent form begins where the fixed form would need too many filler zeros. At the small
    // end 1e-6 has D = -5 and stays fixed, while 1e-7 has D = -6 and switches. The upper limit
    // moves with the digit count n, so longer mantissas stay fixed for larger values.
    if (D < -5 || D > n + 20) {
        out += digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        // The sign is written by hand and the magnitude follows it. For 1.5e-7, D is -6, so D - 1
        // is -7 and the suffix becomes "e-7", without the zero padding printf would add.
        out += (D - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(D - 1));
    } else if (D <= 0) {
        // 0.001 has the digit "1" and D = -2, which gives "0." followed by "00" and "1".
        out += "0." + std::string(static_cast<size_t>(-D), '0') + digits;
    } else if (D >= n) {
        // 1200 has the digits "12" and D = 4, so two zeros are appended and no point is written.
        out += digits + std::string(static_cast<size_t>(D - n), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(D)) + "." + digits.substr(static_cast<size_t>(D));
    }
    return out;
}

// The buffer is far longer than the longest text the layout can give, so these comparisons never
// see a cut result. Truncation has its own test below.
std::string Format(double v) {
    char buf[256];
    Number_FormatShortest(buf, v, 0, sizeof buf);
    return buf;
}

TEST(NumberText, FixedExamples) {
    // Several rows sit on either side of the upper layout switch. 1e21 has one digit and 22 places
    // before the point, one more than the 21 allowed, so it takes an exponent; 1.2e21 has two
    // digits, which allows 22 places, and is written out. 1.5e22 and 1.25e22 form the same kind of
    // pair at 23 places.
    const struct {
        double v;
        const char* text;
    } rows[] = {
        {0.1, "0.1"}, {100, "100"}, {1e21, "1e+21"}, {123456789012345680000.0, "123456789012345680000"},
        {1e-7, "1e-7"}, {-0.0, "0"}, {0.0, "0"}, {1.2e21, "1200000000000000000000"}, {1e-6, "0.000001"},
        {0.001, "0.001"}, {12.5, "12.5"}, {1200, "1200"}, {1.5e-7, "1.5e-7"}, {-2.5, "-2.5"},
        // Where the layout departs from ECMAScript (which writes 1.25e+22 and 1e+21 alike).
        {1.25e22, "12500000000000000000000"}, {1.5e22, "1.5e+22"}, {123e-20, "1.23e-18"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {HUGE_VAL, "Infinity"}, {-HUGE_VAL, "-Infinity"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& r : rows) EXPECT_EQ(Format(r.v), r.text) << r.v;
}

TEST(NumberText, AgreesWithIndependentShortestDigits) {
    // The fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double v;
        // Random bit patterns, rather than random numbers in a range, spread the values over the
        // whole exponent range, with subnormals and both signs included.
        std::memcpy(&v, &bits, sizeof v);
        if (std::isnan(v)) continue;
        // The value is shown in hexadecimal floating form on failure, which identifies the exact
        // double without relying on decimal formatting.
        ASSERT_EQ(Format(v), OracleText(v)) << std::hexfloat << v;
        ++checked;
    }
    // Values near the layout switches: every power of ten and small multiples of them.
    for (int e = -30; e <= 40; ++e) {
        // The multipliers vary the digit count from one to four, because the upper switch depends
        // on it as well as on the exponent.
        for (double m : {1.0, 1.5, 1.25, 9.999, 12.0, 123.0}) {
            const double v = m * std::pow(10.0, e);
            ASSERT_EQ(Format(v), OracleText(v)) << v;
            ASSERT_EQ(Format(-v), OracleText(-v)) << -v;
            ++checked;
        }
    }
    // Guards against the test passing without having compared much, for instance if the random
    // loop were to skip most of its values.
    EXPECT_GT(checked, 10000);
}

TEST(NumberText, InfOrNaNLooksAtTheExponentBits) {
    for (double d : {HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) EXPECT_TRUE(Number_IsInfOrNaN(&d));
    // The largest finite double and the smallest subnormal are the neighbours that matter: their
    // exponent bits are one below all ones, and all zero.
    for (double d : {0.0, 1.0, 1.7976931348623157e308, 5e-324}) EXPECT_FALSE(Number_IsInfOrNaN(&d));
}

TEST(NumberText, SmallBufferIsNeverOverrun) {
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    // The size passed is 4 although the array has 6 bytes, so the spare bytes can show a write
    // past the limit. Three characters and the terminator fit, which gives "123" and leaves buf[4]
    // at its fill value.
    Number_FormatShortest(buf, 123456789.0, 0, 4);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], 'x');
}

// ---- ToString, ToNumber, ToBoolean ------------------------------------------------------------------

class JSConvert : public JSTest {};

TEST_F(JSConvert, ToStringOfEveryKind) {
    EXPECT_EQ(Text(Real(0.1)), "0.1");
    EXPECT_EQ(Text(Int32(-42)), "-42");
    // This is 2^53 + 1, which a double cannot hold. A conversion that went through double would
    // print 9007199254740992 instead.
    EXPECT_EQ(Text(Int64(9007199254740993LL)), "9007199254740993");
    EXPECT_EQ(Text(Undefined()), "undefined");
    EXPECT_EQ(Text(Kind(VALUE_NULL)), "null");
    EXPECT_EQ(Text(Bool(1)), "true");
    EXPECT_EQ(Text(Bool(0)), "false");
    EXPECT_EQ(Text(Kind(VALUE_PTR)), "[[unknown]]");
    RValue s = Str("héllo");
    EXPECT_EQ(Text(s), "héllo");
    RValue_Free(&s);
}

struct NumberRow {
    const char* text;
    double expected;  // NaN for NaN
};

TEST_F(JSConvert, ToNumberOfTexts) {
    const double nan = std::nan("");
    // The literals are split after some escapes because a hexadecimal escape takes in every hex
    // digit that follows: written together, "\xA0" and "7" would be read as one escape.
    const NumberRow rows[] = {
        {" 12 ", 12},     {"12px", nan},     {"", 0},           {"   ", 0},         {"0x1F", 31},
        {"0X1f", 31},     {"0x", nan},       {"-Infinity", -HUGE_VAL}, {"+Infinity", HUGE_VAL}, {"Infinity", HUGE_VAL},
        {"Infinityx", nan}, {"1e3", 1000},   {".5", 0.5},       {"-2.5 ", -2.5},    {"abc", nan},
        {"\xC2\xA0" "7\xE2\x80\xA8", 7},     // no-break space before, line separator after
        {"\xE3\x80\x80" "8", 8},             // ideographic space (Zs)
        {"\xE0\xA4\x83" "9", 9},             // a spacing combining mark (Mc) counts as white space
        {"1 2", nan},
    };
    for (const auto& r : rows) {
        RValue s = Str(r.text);
        // Starting from undefined makes the kind check below prove that the conversion wrote a
        // result.
        RValue out = Undefined();
        EXPECT_EQ(JS_ToNumber(&out, &s, false), 0) << r.text;
        ASSERT_EQ(RValue_Kind(&out), VALUE_REAL) << r.text;
        // NaN is unequal to itself, so these rows need a test of their own instead of EXPECT_EQ.
        if (std::isnan(r.expected)) {
            EXPECT_TRUE(std::isnan(out.val)) << r.text;
        }
        else EXPECT_EQ(out.val, r.expected) << r.text;
        RValue_Free(&s);
    }
}

TEST_F(JSConvert, LargeHexTextsBecomeInt64) {
    // 0x80000000 is 2^31, one more than the largest int32. Smaller hex texts such as "0x1F" give a
    // real unless force64 is set, so callers must look at the kind before choosing the field to
    // read.
    RValue s = Str("0x80000000");
    RValue out = Undefined();
    JS_ToNumber(&out, &s, false);
    ASSERT_EQ(RValue_Kind(&out), VALUE_INT64);
    EXPECT_EQ(out.v64, 2147483648LL);
    RValue_Free(&s);
    s = Str("0x10");
    JS_ToNumber(&out, &s, true);  // force64: every hexadecimal value
    ASSERT_EQ(RValue_Kind(&out), VALUE_INT64);
    EXPECT_EQ(out.v64, 16);
    RValue_Free(&s);
}

TEST_F(JSConvert, ToNumberOfOtherKinds) {
    struct Row {
        RValue v;
        double expected;
    } rows[] = {{Undefined(), 0}, {Kind(VALUE_NULL), 0}, {Bool(1), 1}, {Int32(-3), -3}, {Int64(1LL << 40), 1099511627776.0},
                {Real(2.5), 2.5}};
    for (auto& r : rows) {
        RValue out = Undefined();
        EXPECT_EQ(JS_ToNumber(&out, &r.v, false), 0);
        ASSERT_EQ(RValue_Kind(&out), VALUE_REAL);
        EXPECT_EQ(out.val, r.expected);
    }
    // Kinds without a number leave the payload alone.
    RValue out = Real(9);
    RValue ptr = Kind(VALUE_PTR);
    // The status is still 0 here, so the return value alone does not tell a caller that no number
    // was produced.
    EXPECT_EQ(JS_ToNumber(&out, &ptr, false), 0);
    EXPECT_EQ(out.val, 9);
}

TEST_F(JSConvert, ToBooleanRows) {
    // The two strings show that only emptiness counts for text: "0" is true although it would
    // convert to the number 0.
    RValue empty = Str("");
    RValue text = Str("0");
    struct Row {
        RValue v;
        bool expected;
    } rows[] = {{Real(0), false}, {Real(std::nan("")), false}, {Real(-0.5), true}, {Int32(0), false}, {Int32(2), true},
                {Int64(0), false}, {Int64(-1), true}, {empty, false}, {text, true}, {Undefined(), false},
                {Kind(VALUE_NULL), false}, {Object(nullptr), true}, {Bool(0), false}, {Bool(1), true}};
    // An object with a null pointer is expected to be true as well, so the answer for objects
    // follows from the kind and not from the pointer.
    for (auto& r : rows) EXPECT_EQ(JS_ToBoolean(&r.v), r.expected) << RValue_Kind(&r.v);
    RValue ptr = Kind(VALUE_PTR);
    EXPECT_EQ(ErrorOf([&] { JS_ToBoolean(&ptr); }), "unhandled type (3) for JS_ToBoolean");
    RValue_Free(&empty);
    RValue_Free(&text);
}

TEST_F(JSConvert, ToInt32AndToUint32) {
    // Values are cut toward zero and then taken modulo 2^32. So -1.9 becomes -1, which as unsigned
    // is 4294967295, and -2147483649 wraps up to 2147483647. NaN and the infinities give 0.
    const struct {
        double in, i32, u32;
    } rows[] = {
        {0, 0, 0}, {-0.0, 0, 0}, {std::nan(""), 0, 0}, {HUGE_VAL, 0, 0}, {-HUGE_VAL, 0, 0}, {1.9, 1, 1},
        {-1.9, -1, 4294967295.0}, {4294967296.0 + 5, 5, 5}, {2147483648.0, -2147483648.0, 2147483648.0},
        {-2147483649.0, 2147483647.0, 2147483647.0}, {1e20, 1661992960, 1661992960},
    };
    for (const auto& r : rows) {
        RValue in = Real(r.in), out = Undefined();
        EXPECT_EQ(JS_ToInt32(&out, &in), 0);
        // Both conversions deliver their integer as a real in val, which is why the expected
        // columns are doubles.
        EXPECT_EQ(out.val, r.i32) << r.in;
        EXPECT_EQ(JS_ToUint32(&out, &in), 0);
        EXPECT_EQ(out.val, r.u32) << r.in;
    }
    // The value needs 36 bits, so it arrives as an int64. Its low 32 bits are 0xFFFFFFF1, which
    // read as signed is -15.
    RValue hex = Str("0xFFFFFFFF1"), out = Undefined();
    JS_ToInt32(&out, &hex);
    EXPECT_EQ(out.val, -15);  // the low 32 bits of an int64 text value
    RValue_Free(&hex);
}

// ---- ToPrimitive through methods ------------------------------------------------------------------------

void ReturnsSeven(RValue* r, TWObjectBase*, TWObjectBase*, int, RValue*) { RValue_SetReal(r, 7); }
void ReturnsText(RValue* r, TWObjectBase*, TWObjectBase*, int, RValue*) { RValue_InitString(r, "seven"); }
// Hands back the object it was called on, so the method runs normally but yields no primitive.
void ReturnsSelf(RValue* r, TWObjectBase* self, TWObjectBase*, int, RValue*) { *r = Object(self); }

// The two methods return different kinds, 7 and "seven", so the result itself shows which one was
// asked first.
TEST_F(JSConvert, ToPrimitiveOrderFollowsTheHint) {
    TWObjectBase* o = JS_NewPlainObject();
    RValue valueOf = Object(Fn<ReturnsSeven>());
    RValue toString = Object(Fn<ReturnsText>());
    JS_Put(o, &valueOf, "valueOf", false);
    JS_Put(o, &toString, "toString", false);
    RValue v = Object(o), out = Undefined();
    EXPECT_EQ(F_JS_ToPrimitive(&out, &v, JS_HINT_NUMBER), 0);
    EXPECT_EQ(out.val, 7);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &v, JS_HINT_STRING), 0);
    EXPECT_STREQ(RValue_StringText(&out), "seven");
    EXPECT_EQ(F_JS_ToPrimitive(&out, &v, 5), 0);  // default hint: number order
    EXPECT_EQ(out.val, 7);
    // Changing the class name is enough to flip the order for the default hint; the methods on the
    // object stay the same.
    o->className = "Date";
    EXPECT_EQ(F_JS_ToPrimitive(&out, &v, 5), 0);  // a Date prefers its text
    EXPECT_STREQ(RValue_StringText(&out), "seven");
    RValue_Free(&out);
    EXPECT_EQ(Text(v), "seven");
    RValue n = Undefined();
    // Conversion to a number still reaches valueOf although the object now counts as a Date, since
    // only the default hint is affected by that.
    EXPECT_EQ(JS_ToNumber(&n, &v, false), 0);
    EXPECT_EQ(n.val, 7);
}

// The object model's own objects have no prototype: nothing but what the test puts on them
// converts them.
TEST_F(JSConvert, ToPrimitiveFailsWithoutAPrimitiveResult) {
    TWObjectBase* o = JS_NewObject();
    RValue self = Object(Fn<ReturnsSelf>());
    // No toString is added, so once valueOf has returned an object there is nothing left to try
    // and the conversion reports 1.
    JS_Put(o, &self, "valueOf", false);
    RValue v = Object(o), out = Undefined();
    EXPECT_EQ(F_JS_ToPrimitive(&out, &v, JS_HINT_NUMBER), 1);
    // JS_ToString passes the failure on through its status, so callers have to check it before
    // using the output.
    EXPECT_EQ(JS_ToString(&out, &v), 1);
    RValue null = Object(nullptr);
    // A null object pointer is reported through the same status 1, whereas the array below raises
    // an error that names its kind.
    EXPECT_EQ(F_JS_ToPrimitive(&out, &null, JS_HINT_NUMBER), 1);
    RValue arr = Arr({});
    EXPECT_EQ(ErrorOf([&] { F_JS_ToPrimitive(&out, &arr, 0); }), "unhandled type for F_JS_ToPrimitive (2)");
    RValue_Free(&arr);
}

// ---- equality ------------------------------------------------------------------------------------------------

enum class Eq { Equal, Unequal };

TEST_F(JSConvert, AbstractAndStrictEquality) {
    TWObjectBase* a = JS_NewPlainObject();
    TWObjectBase* b = JS_NewPlainObject();
    RValue valueOf = Object(Fn<ReturnsSeven>());
    // Only b gets a valueOf, so b can equal 7 loosely. Comparing a with b goes by identity, and
    // the strict comparison of b with 7 does not convert it.
    JS_Put(b, &valueOf, "valueOf", false);
    const double nan = std::nan("");
    struct Row {
        RValue x, y;
        bool loose, strict;
    } rows[] = {
        {Str("1"), Real(1), true, false},
        {Bool(1), Real(1), true, true},  // bool joins the numeric class of ===
        {Kind(VALUE_NULL), Undefined(), true, false},
        {Kind(VALUE_NULL), Real(0), false, false},
        {Int32(5), Real(5), true, true},
        {Str("5"), Int32(5), true, false},
        {Int64(5), Int32(5), true, true},
        {Real(nan), Real(nan), false, false},
        {Real(0.0), Real(-0.0), true, true},
        {Str("abc"), Str("abc"), true, true},
        {Str("abc"), Str("abd"), false, false},
        {Object(a), Object(a), true, true},
        {Object(a), Object(b), false, false},
        {Object(b), Real(7), true, false},   // ToPrimitive of the object on the left
        {Str("7"), Object(b), true, false},  // and on the right
        {Undefined(), Undefined(), true, true},
        {Kind(VALUE_NULL), Kind(VALUE_NULL), true, true},
        {Str("0x10"), Real(16), true, false},
        {Bool(0), Str(""), true, false},
        {Undefined(), Real(0), false, false},
    };
    for (auto& r : rows) {
        RValue out = Undefined();
        EXPECT_EQ(JS_AbstractEquals(&out, &r.x, &r.y), 0);
        // The loose comparison returns a status and puts its answer in val as 1 or 0, while the
        // strict one returns the answer directly. Mixing up the two conventions would read a
        // successful "0" status as "not equal".
        EXPECT_EQ(out.val, r.loose ? 1.0 : 0.0) << Text(r.x) << " == " << Text(r.y);
        EXPECT_EQ(JS_StrictEquals(&r.x, &r.y), r.strict) << Text(r.x) << " === " << Text(r.y);
        RValue_Free(&r.x);
        RValue_Free(&r.y);
    }
}

TEST_F(JSConvert, AbstractEqualityReportsAnObjectWithoutPrimitive) {
    TWObjectBase* o = JS_NewObject();
    // Neither valueOf nor toString exists on this object. Swapping the operands between the next
    // two checks shows that the message names the side that failed.
    RValue x = Object(o), y = Real(1), out = Undefined();
    EXPECT_EQ(ErrorOf([&] { JS_AbstractEquals(&out, &x, &y); }), "Failed to convert left-hand-side of == to a primitive.");
    EXPECT_EQ(ErrorOf([&] { JS_AbstractEquals(&out, &y, &x); }), "Failed to convert right-hand-side of == to a primitive.");
    // While this guard is in scope the call comes back to the caller, which makes its failure
    // status visible.
    CodeErrorSuppressor quiet;
    EXPECT_EQ(JS_AbstractEquals(&out, &x, &y), 1);
}

// ---- relational ---------------------------------------------------------------------------------------------------

TEST_F(JSConvert, RelationalComparisonRows) {
    // Two strings are compared as text, other pairs as numbers: "10" < 9 is false because 10 is
    // not below 9. NaN on either side, including a text such as "x" that converts to NaN, gives
    // undefined rather than false.
    const double nan = std::nan("");
    struct Row {
        RValue x, y;
        int expected;  // 1 true, 0 false, -1 undefined
    } rows[] = {
        {Str("abc"), Str("abd"), 1}, {Str("ab"), Str("abc"), 1}, {Str(""), Str("a"), 1}, {Str("abc"), Str("ab"), 0},
        {Str("a"), Str("a"), 0}, {Str("\xC3\xA9"), Str("\xE2\x82\xAC"), 1},  // by code point, not by byte count
        {Real(1), Real(nan), -1}, {Real(nan), Real(1), -1}, {Real(1), Real(2), 1}, {Real(2), Real(1), 0},
        {Real(0.0), Real(-0.0), 0}, {Real(HUGE_VAL), Real(HUGE_VAL), 0}, {Real(-HUGE_VAL), Real(1), 1},
        {Real(1), Real(-HUGE_VAL), 0}, {Real(1), Real(HUGE_VAL), 1}, {Str("10"), Real(9), 0}, {Int32(3), Int64(4), 1},
        {Undefined(), Real(1), 1},  // undefined reads as 0 here
        {Str("x"), Real(1), -1},
    };
    for (auto& r : rows) {
        // The marker 99 is neither of the possible answers, so an output left unwritten would fail
        // the checks.
        RValue out = Real(99);
        EXPECT_EQ(JS_RelationalCompare(&out, &r.x, &r.y, true), 0);
        if (r.expected < 0) {
            EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED) << Text(r.x) << " < " << Text(r.y);
        } else {
            ASSERT_EQ(RValue_Kind(&out), VALUE_REAL);
            EXPECT_EQ(out.val, r.expected) << Text(r.x) << " < " << Text(r.y);
        }
        RValue_Free(&r.x);
        RValue_Free(&r.y);
    }
}

// Conversions are made left side first unless asked otherwise.
std::string* g_Order = nullptr;
// Passed as a template argument, this function cannot capture anything, so it records its call
// through the global pointer. That pointer must be set before any conversion runs.
void LogA(RValue* r, TWObjectBase*, TWObjectBase*, int, RValue*) {
    *g_Order += "a";
    RValue_SetReal(r, 1);
}
void LogB(RValue* r, TWObjectBase*, TWObjectBase*, int, RValue*) {
    *g_Order += "b";
    RValue_SetReal(r, 2);
}

TEST_F(JSConvert, RelationalComparisonOrderOfConversion) {
    std::string order;
    // The pointer refers to a local string, so it is cleared at the end of the test to avoid
    // leaving it dangling.
    g_Order = &order;
    TWObjectBase* a = JS_NewPlainObject();
    TWObjectBase* b = JS_NewPlainObject();
    RValue fa = Object(Fn<LogA>()), fb = Object(Fn<LogB>());
    JS_Put(a, &fa, "valueOf", false);
    JS_Put(b, &fb, "valueOf", false);
    RValue x = Object(a), y = Object(b), out = Undefined();
    JS_RelationalCompare(&out, &x, &y, true);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(out.val, 1);
    order.clear();
    // The flag changes which operand is converted first, not which is the left one; the log now
    // reads "ba".
    JS_RelationalCompare(&out, &x, &y, false);
    EXPECT_EQ(order, "ba");
    g_Order = nullptr;
}

TEST_F(JSConvert, WhiteSpaceCodePoints) {
    // 0x903 is the combining mark from the text rows above.
    for (uint32_t cp : {9u, 10u, 11u, 12u, 13u, 32u, 160u, 0x2028u, 0x2029u, 0x3000u, 0x903u, 0xFEFFu, 0xE000u})
        EXPECT_TRUE(JS_IsWhiteSpace(cp)) << cp;
    // 8 and 14 sit just outside the run from 9 to 13, and 159 just below the no-break space. 0x300
    // is a non-spacing mark, unlike 0x903, and 0x110000 lies one past the last Unicode code point.
    for (uint32_t cp : {0u, 8u, 14u, 65u, 133u, 159u, 0x300u, 0x4E00u, 0x110000u}) EXPECT_FALSE(JS_IsWhiteSpace(cp)) << cp;
}

// ---- struct text -----------------------------------------------------------------------------------------------

TEST_F(JSConvert, StructTextListsMembersAndStopsAtRecursion) {
    TWObjectBase* o = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddReal(o, "a", 1.5, 7);
    // The struct holds itself as a member, so listing it without a recursion check would not end.
    TWObjectBase::AddObject(o, "me", o, 7);
    RValue undef = Undefined();
    TWObjectBase::AddRValue(o, "u", &undef, 7);
    RValue toString = Object(FnR(F_Struct_DefaultToString));
    TWObjectBase::AddRValue(o, "toString", &toString, 0);
    // The members in map order: compare as a set of entries.
    std::string text = Display(Object(o));
    // Stops the test before size() - 2 could wrap around on a shorter text. Even an empty struct
    // gives four characters, "{ " and " }".
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 2), "{ ");
    EXPECT_EQ(text.substr(text.size() - 2), " }");
    EXPECT_NE(text.find("a : 1.5"), std::string::npos) << text;
    EXPECT_NE(text.find("me : \"Warning: recursive struct found\""), std::string::npos) << text;
    EXPECT_NE(text.find("u : undefined"), std::string::npos) << text;

    RValue empty = Undefined();
    TWObjectBase* bare = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Called directly, so this struct needs no toString member. With nothing between the opening
    // and closing parts their two spaces meet.
    Struct_DefaultToString(&empty, bare);
    EXPECT_STREQ(RValue_StringText(&empty), "{  }");
    RValue_Free(&empty);
}

TEST_F(JSConvert, SharedPrototypesGiveTheDefaultStructText) {
    // Static structs (the prototypes of constructed structs).
    TWObjectBase* statics = Object_CreateMethodPrototype();
    ASSERT_NE(statics, nullptr);
    EXPECT_STREQ(statics->className, "[[Method]]");
    EXPECT_EQ(statics->prototype, nullptr);
    EXPECT_TRUE(JS_IsCallable(statics->FindVarByName("toString")));
    TWObjectBase* made = JS_NewPlainObject();
    // The struct has no toString of its own, so the text below depends on the lookup going through
    // this prototype.
    made->prototype = statics;
    TWObjectBase::AddReal(made, "x", 3, 7);
    EXPECT_EQ(Text(Obj(made)), "{ x : 3 }");
    EXPECT_EQ(Display(Obj(made)), "{ x : 3 }");

    // The script face of a runtime error.
    RValue error = Undefined();
    const char* lines[] = {"main:1"};
    // The last argument is the number of entries in lines and has to match the array; the next
    // test passes null with a count of 0.
    TWPWLException_MakeStruct(&error, "boom", "long boom", "main", 1, lines, 1);
    ASSERT_EQ(RValue_Kind(&error), VALUE_OBJECT);
    TWObjectBase* proto = error.pObj->prototype;
    ASSERT_NE(proto, nullptr);
    EXPECT_STREQ(proto->className, "[[TWPWLException]]");
    EXPECT_EQ(proto->prototype, nullptr);
    EXPECT_EQ(proto->getOwnProperty, &JS_GetOwnProperty);
    const std::string text = Text(error);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(text.rfind("{ ", 0), 0u) << text;
    EXPECT_NE(text.find("message : "), std::string::npos) << text;
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    EXPECT_NE(text.find("line : 1"), std::string::npos) << text;
}

// Every game load builds the variable-name table anew, while the exception prototype lives
// on: its "toString" must follow the name to its new id and leave the old one free.
TEST_F(JSConvert, ExceptionPrototypeFollowsTheNameTableAcrossLoads) {
    FindAlloc("toString");  // the first name of the first table
    // The id is taken before the first exception struct is made, so it is the one the prototype's
    // toString is first stored under.
    const int oldId = Lookup("toString");
    RValue first = Undefined();
    TWPWLException_MakeStruct(&first, "one", "one", "main", 1, nullptr, 0);
    ASSERT_EQ(RValue_Kind(&first), VALUE_OBJECT);
    TWObjectBase* proto = first.pObj->prototype;
    ASSERT_NE(proto, nullptr);

    // Tear-down and reload: another name takes the old id, "toString" a later one.
    Code_Variable_Term();
    Code_Variable_Init(0, 0, 0);
    // Confirms that the setup really causes the clash: as the first name in the new table, "score"
    // gets the id "toString" had. Without that reuse the checks below would prove nothing.
    ASSERT_EQ(FindAlloc("score"), oldId);
    FindAlloc("lives");
    RValue second = Undefined();
    // Making a second struct after the reload is what gives the surviving prototype the chance to
    // move its method to the new id.
    TWPWLException_MakeStruct(&second, "two", "two", "main", 2, nullptr, 0);
    ASSERT_EQ(RValue_Kind(&second), VALUE_OBJECT);
    ASSERT_EQ(second.pObj->prototype, proto);  // still the one prototype
    const int newId = Lookup("toString");
    ASSERT_NE(newId, oldId);

    // "score" is nobody's member; "toString" is found under its new id, and it still works.
    RValue score = Get(second.pObj, "score");
    EXPECT_TRUE(RValue_Kind(&score) == VALUE_UNDEFINED || RValue_Kind(&score) == VALUE_UNSET) << RValue_Kind(&score);
    // FindVar takes an id, not a name, so it can look directly at the old slot. Either no entry or
    // an unset one counts as free.
    RValue* stale = proto->FindVar(oldId);
    EXPECT_TRUE(!stale || RValue_Kind(stale) == VALUE_UNSET);
    EXPECT_TRUE(JS_IsCallable(proto->FindVar(newId)));
    const std::string text = Text(second);
    EXPECT_NE(text.find("message : two"), std::string::npos) << text;
    EXPECT_EQ(text.find("score"), std::string::npos) << text;
}

}  // namespace
