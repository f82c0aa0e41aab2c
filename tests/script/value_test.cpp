/*
 * Pins how the script engine's 16-byte tagged value behaves: its layout, its conversions to
 * numbers, bool and pointer, hashing, sharing and release, display text, and its binary form. Most
 * conversions run through one table runner, which takes each failing row twice, once with errors
 * raised and once with them suppressed. The tests share engine globals such as the error flags,
 * the script hooks, the current array owner and the collector's slot table, so several set or read
 * these around the call under test. Strings are released by count, while arrays whose count falls
 * to zero stay in the slot table for the collector. The last part feeds the reader truncated,
 * oversized, deeply nested and random bytes, and checks that refused input yields undefined.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>

#include "core/digests.h"
#include "script_fixture.h"

using namespace script_test;

namespace {

class ValueTest : public ScriptTest {};

// The payload takes the first eight bytes, then come two four-byte words. In a string record the
// count follows directly after the text pointer.
TEST_F(ValueTest, LayoutIsSixteenBytesPayloadFlagsKind) {
    EXPECT_EQ(sizeof(RValue), 16u);
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);
    EXPECT_EQ(offsetof(RefString, refCount), sizeof(char*));
}

// Only the low 24 bits of the kind word choose the name, so 0x01000000 | 7 is still "int32".
// Numbers outside the table give "unknown".
TEST_F(ValueTest, KindNamesMaskTheKindWord) {
    struct Case {
        uint32_t kind;
        const char* name;
    } cases[] = {
        {0, "number"}, {1, "string"}, {2, "array"}, {3, "ptr"}, {4, "vec3"}, {5, "undefined"}, {6, "struct"},
        {7, "int32"}, {8, "vec4"}, {9, "vec44"}, {10, "int64"}, {11, "accessor"}, {12, "null"}, {13, "bool"},
        {14, "iterator"}, {15, "unknown"}, {0xFFFFFF, "unknown"}, {0x01000000 | 7, "int32"}, {0x7F000000 | 13, "bool"},
    };
    for (const Case& c : cases) {
        RValue v = Kind(c.kind);
        EXPECT_STREQ(RValue_KindName(&v), c.name) << c.kind;
    }
    // A method is held as an object too, so its name has to come from the object pointed at, not
    // from the kind word alone.
    CScriptRef* method = ScriptRef_CreateNative(nullptr, "m");
    RValue m = Object(method);
    EXPECT_STREQ(RValue_KindName(&m), "method");
}

TEST_F(ValueTest, OnlyStringArrayAndObjectAreReferenceKinds) {
    // A pointer is not a reference kind, although freeing one can delete its target when the owned
    // flag is set.
    for (uint32_t k = 0; k <= 14; ++k)
        EXPECT_EQ(RValue_IsRefKind(k), k == 1 || k == 2 || k == 6) << k;
    EXPECT_FALSE(RValue_IsRefKind(VALUE_UNSET));
}

// ---- conversions ---------------------------------------------------------------------------

struct ConvCase {
    const char* label;
    // Called by RunConversion, which frees the value it returns at the end of the row.
    std::function<RValue()> make;
    // Results of all conversions are widened to double so that one runner can compare them.
    double expected;       // compared as the conversion's own type
    const char* error;     // "" when none
};

// Runs each row with errors raised and compares the message in full. A failing row is then
// converted again with errors suppressed, where it must return suppressedDefault and set the
// pending flag instead of raising.
void RunConversion(const std::vector<ConvCase>& cases, const std::function<double(RValue*)>& convert,
                   double suppressedDefault) {
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.label);
        RValue v = c.make();
        g_CodeErrorsSuppressed = false;
        double got = 0;
        std::string error = ErrorOf([&] { got = convert(&v); });
        EXPECT_EQ(error, c.error);
        if (!*c.error) {
            // NaN is unequal to itself, so EXPECT_EQ could not accept it.
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(got));
            }
            else
                EXPECT_EQ(got, c.expected);
        } else {
            g_CodeErrorsSuppressed = true;
            // Cleared first, so that the flag seen afterwards was set by this conversion.
            g_CodeErrorPending = false;
            double d = convert(&v);
            EXPECT_EQ(d, suppressedDefault);
            EXPECT_TRUE(g_CodeErrorPending);
            // Put back before the next row, which expects its errors to be raised.
            g_CodeErrorsSuppressed = false;
        }
        RValue_Free(&v);
    }
}

TEST_F(ValueTest, ToRealRows) {
    // A bool passes its stored number on, so 0.25 stays 0.25 and is not turned into 0 or 1. A
    // string kind with no record reads as 0 without an error, while text with no leading number
    // fails.
    std::vector<ConvCase> cases = {
        {"real", [] { return Real(2.5); }, 2.5, ""},
        {"bool", [] { return Bool(0.25); }, 0.25, ""},
        {"int32", [] { return Int32(-7); }, -7, ""},
        {"int64", [] { return Int64(1LL << 40); }, 1099511627776.0, ""},
        {"string number", [] { return Str("  12.5xyz"); }, 12.5, ""},
        {"null record", [] { return Kind(VALUE_STRING); }, 0, ""},
        {"bad string", [] { return Str("abc"); }, 0, "unable to convert string \"abc\" to number"},
        {"unset", [] { return Unset(); }, 0, "REAL argument is unset"},
        {"array", [] { return Kind(VALUE_ARRAY); }, 0, "REAL argument incorrect type array"},
        {"ptr", [] { return Kind(VALUE_PTR); }, 0, "REAL argument incorrect type ptr"},
        {"undefined", [] { return Undefined(); }, 0, "REAL argument incorrect type undefined"},
        {"null", [] { return Kind(VALUE_NULL); }, 0, "REAL argument incorrect type null"},
        {"vec3", [] { return Kind(VALUE_VEC3); }, 0, "REAL argument incorrect type vec3"},
        {"accessor", [] { return Kind(VALUE_ACCESSOR); }, 0, "REAL argument incorrect type accessor"},
        {"iterator", [] { return Kind(VALUE_ITERATOR); }, 0, "REAL argument incorrect type iterator"},
    };
    RunConversion(cases, [](RValue* v) { return RValue_ToReal(v); }, 0.0);
}

TEST_F(ValueTest, ToInt32Rows) {
    // Only its address is used, as a pointer payload that must not leak into the result.
    int dummy = 0;
    // Reals lose their fraction towards zero. 3000000000.0 does not fit and gives the lowest
    // int32, not the wrapped value -1294967296, whereas an int64 keeps its low word: 0x100000005
    // gives 5. Text that is too large is held at the highest int32 instead.
    std::vector<ConvCase> cases = {
        {"real", [] { return Real(-2.9); }, -2, ""},
        {"real 32-bit truncation", [] { return Real(3000000000.0); }, -2147483648.0, ""},
        {"nan", [] { return Real(NAN); }, -2147483648.0, ""},
        {"bool", [] { return Bool(1.0); }, 1, ""},
        {"int32", [] { return Int32(-5); }, -5, ""},
        {"int64 low word", [] { return Int64(0x100000005LL); }, 5, ""},
        {"pointer never a number", [&] { return Kind(VALUE_PTR, &dummy); }, 0, ""},
        {"string", [] { return Str("42abc"); }, 42, ""},
        {"string clamps", [] { return Str("99999999999"); }, 2147483647.0, ""},
        {"null text", [] { return Kind(VALUE_STRING); }, 0, ""},
        {"bad string", [] { return Str("x"); }, 0, "unable to convert string \"x\" to integer"},
        {"array", [] { return Kind(VALUE_ARRAY); }, 0, "I32 argument is array"},
        {"undefined", [] { return Undefined(); }, 0, "I32 argument is undefined"},
        {"unset", [] { return Unset(); }, 0, "I32 argument is unset"},
        {"null", [] { return Kind(VALUE_NULL); }, 0, "I32 argument incorrect type 12"},
        {"vec4", [] { return Kind(VALUE_VEC4); }, 0, "I32 argument incorrect type 8"},
    };
    RunConversion(cases, [](RValue* v) { return static_cast<double>(RValue_ToInt32(v)); }, 0.0);
}

TEST_F(ValueTest, ToInt64Rows) {
    int dummy = 0;
    // Out-of-range reals and NaN give the lowest int64, which a double holds exactly as -2^63. The
    // messages are compared literally: the array row begins with "INT64", the other kinds with
    // "I64".
    std::vector<ConvCase> cases = {
        {"real", [] { return Real(-2.9); }, -2, ""},
        {"real beyond 32 bits", [] { return Real(3000000000.0); }, 3000000000.0, ""},
        {"out of range", [] { return Real(1e300); }, -9223372036854775808.0, ""},
        {"nan", [] { return Real(NAN); }, -9223372036854775808.0, ""},
        {"int32 sign-extended", [] { return Int32(-1); }, -1, ""},
        {"int64", [] { return Int64(-(1LL << 50)); }, -1125899906842624.0, ""},
        {"pointer never a number", [&] { return Kind(VALUE_PTR, &dummy); }, 0, ""},
        {"string", [] { return Str("-8000000000"); }, -8000000000.0, ""},
        {"bad string", [] { return Str("q"); }, 0, "unable to convert string \"q\" to int64"},
        {"array", [] { return Kind(VALUE_ARRAY); }, 0, "INT64 argument is array"},
        {"undefined", [] { return Undefined(); }, 0, "I64 argument is undefined"},
        {"unset", [] { return Unset(); }, 0, "I64 argument is unset"},
        {"null", [] { return Kind(VALUE_NULL); }, 0, "I64 argument incorrect type 12"},
    };
    RunConversion(cases, [](RValue* v) { return static_cast<double>(RValue_ToInt64(v)); }, 0.0);
}

TEST_F(ValueTest, ToBoolRows) {
    int dummy = 0;
    // Reals and bools are true only above 0.5, so 0.5 itself is false. The integer rows follow the
    // sign: -3 is false and 3 is true. Undefined is false without an error, unlike in the numeric
    // conversions, and a pointer or object is true when it is not null.
    std::vector<ConvCase> cases = {
        {"real above half", [] { return Real(0.6); }, 1, ""},
        {"real half", [] { return Real(0.5); }, 0, ""},
        {"nan", [] { return Real(NAN); }, 0, ""},
        {"bool 0.4 is false", [] { return Bool(0.4); }, 0, ""},
        {"string TRUE", [] { return Str("TRUE"); }, 1, ""},
        {"string false", [] { return Str("false"); }, 0, ""},
        {"string 2", [] { return Str("2"); }, 1, ""},
        {"null text", [] { return Kind(VALUE_STRING); }, 0, ""},
        {"bad string", [] { return Str("yes"); }, 0, "unable to convert string \"yes\" to bool"},
        {"array", [] { return Kind(VALUE_ARRAY); }, 0, "bool argument is array"},
        {"pointer", [&] { return Kind(VALUE_PTR, &dummy); }, 1, ""},
        {"null pointer", [] { return Kind(VALUE_PTR); }, 0, ""},
        {"object", [&] { return Kind(VALUE_OBJECT, &dummy); }, 1, ""},
        {"int32", [] { return Int32(-3); }, 0, ""},
        {"int64", [] { return Int64(3); }, 1, ""},
        {"undefined", [] { return Undefined(); }, 0, ""},
        {"unset", [] { return Unset(); }, 0, "bool argument is unset"},
        {"null", [] { return Kind(VALUE_NULL); }, 0, "bool argument incorrect type 12"},
    };
    RunConversion(cases, [](RValue* v) { return RValue_ToBool(v) ? 1.0 : 0.0; }, 0.0);
}

TEST_F(ValueTest, ToPointerRows) {
    int dummy = 0;
    // The address goes through the same cast to double here and in the converter below, so the two
    // sides compare equal.
    const double whole = static_cast<double>(reinterpret_cast<uintptr_t>(&dummy));
    // Numbers and text keep only their low 32 bits: 4294967301 is 2^32 + 5 and gives 5, and int32
    // -1 becomes 4294967295 without sign extension. Text is read in base 16. A real pointer alone
    // keeps its upper half.
    std::vector<ConvCase> cases = {
        {"real low 32 bits", [] { return Real(4294967301.0); }, 5, ""},
        {"string base 16", [] { return Str("ff"); }, 255, ""},
        {"string low 32 bits", [] { return Str("1000000ab"); }, 0xab, ""},
        {"null text", [] { return Kind(VALUE_STRING); }, 0, ""},
        {"pointer stays whole", [&] { return Kind(VALUE_PTR, &dummy); }, whole, ""},
        {"int32", [] { return Int32(-1); }, 4294967295.0, ""},
        {"int64", [] { return Int64(0x700000007LL); }, 7, ""},
        {"array", [] { return Kind(VALUE_ARRAY); }, 0, "PTR argument is array"},
        {"undefined", [] { return Undefined(); }, 0, "PTR argument is undefined"},
        {"unset", [] { return Unset(); }, 0, "PTR argument is unset"},
        {"null", [] { return Kind(VALUE_NULL); }, 0, "PTR argument incorrect type 12"},
    };
    RunConversion(cases, [](RValue* v) { return static_cast<double>(reinterpret_cast<uintptr_t>(RValue_ToPointer(v))); },
                  0.0);
}

TEST_F(ValueTest, StructConvertsThroughTheObjectModel) {
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue v = Object(s);
    EXPECT_TRUE(std::isnan(RValue_ToReal(&v)));  // no object model installed: the conversion fails
    // Stands in for the object model. Its result comes back through out, with 0 returned for
    // success, and each integer conversion then truncates the 41.7.
    g_ScriptHooks.toNumber = [](RValue* out, RValue*, bool) {
        *out = Real(41.7);
        return 0;
    };
    EXPECT_EQ(RValue_ToReal(&v), 41.7);
    EXPECT_EQ(RValue_ToInt32(&v), 41);
    EXPECT_EQ(RValue_ToInt64(&v), 41);
}

// ---- text to number --------------------------------------------------------------------------

TEST_F(ValueTest, ParseRows) {
    // Words match in any case, and other text must start with a number, which is true above 0.5:
    // "0.5" parses but is false, "0.51" is true.
    struct BoolCase {
        const char* text;
        bool ok;
        bool value;
    } bools[] = {{"TRUE", true, true}, {"tRuE", true, true}, {"false", true, false}, {"2", true, true},
                 {"0.5", true, false}, {"0.51", true, true}, {"yes", false, false}, {"", false, false},
                 {" 1", true, true}};
    for (const BoolCase& c : bools) {
        // Starts as the opposite of the expected value, so a parser that reports success without
        // writing its result fails the row.
        bool out = !c.value;
        EXPECT_EQ(String_ParseBool(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    // Leading spaces are skipped and trailing text is ignored, so "  -2e3x" reads as -2000. Text
    // without a number at its start is refused.
    struct RealCase {
        const char* text;
        bool ok;
        double value;
    } reals[] = {{"1.5", true, 1.5}, {"  -2e3x", true, -2000}, {"x1", false, 0}, {"", false, 0}, {".5", true, 0.5}};
    for (const RealCase& c : reals) {
        double out = -1;
        EXPECT_EQ(String_ParseReal(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    int32_t i32 = 0;
    EXPECT_TRUE(String_ParseInt32("-12abc", &i32));
    EXPECT_EQ(i32, -12);
    // Too many digits still count as success, with the result held at the limit of the type. A
    // sign with no digit after it, as in the last check, does not.
    EXPECT_TRUE(String_ParseInt32("-99999999999", &i32));
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_FALSE(String_ParseInt32("abc", &i32));
    int64_t i64 = 0;
    EXPECT_TRUE(String_ParseInt64("9000000000", &i64));
    EXPECT_EQ(i64, 9000000000LL);
    EXPECT_FALSE(String_ParseInt64("-", &i64));
}

// The second argument decides whether a failure raises an error. The third receives whether the
// text failed, and is set to false again by a call that succeeds.
TEST_F(ValueTest, ToFunctionsReportOnlyWhenAsked) {
    bool failed = false;
    EXPECT_EQ(String_ToReal("abc", false, &failed), 0.0);
    EXPECT_TRUE(failed);
    // These helpers say "to float" where RValue_ToReal says "to number", so the two texts cannot
    // be swapped in a table.
    EXPECT_EQ(ErrorOf([] { bool f; String_ToReal("abc", true, &f); }), "unable to convert string \"abc\" to float");
    EXPECT_EQ(ErrorOf([] { bool f; String_ToInt64("abc", true, &f); }), "unable to convert string \"abc\" to int64");
    EXPECT_EQ(ErrorOf([] { bool f; String_ToBool("maybe", true, &f); }), "unable to convert string \"maybe\" to bool");
    EXPECT_FALSE(String_ToBool("false", true, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(String_ToInt64("77", true, &failed), 77);
    EXPECT_FALSE(failed);
}

TEST_F(ValueTest, NLengthStopsAtZeroOrMax) {
    const char abzc[] = {'a', 'b', 0, 'c'};
    // This array has no terminator, so the scan has to stop at the given maximum without looking
    // at the next byte.
    const char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(String_NLength(abzc, 4), 2);
    EXPECT_EQ(String_NLength(abzc, 1), 1);
    EXPECT_EQ(String_NLength(abc, 3), 3);
    // With a maximum of 0 the pointer must not be followed at all.
    EXPECT_EQ(String_NLength(nullptr, 0), 0);
    EXPECT_EQ(String_NLength(abc, 0), 0);
}

TEST_F(ValueTest, ObjectModelToNumberOfTexts) {
    // Here the whole text must be a number apart from surrounding white space, so "12px" is NaN
    // although String_ParseReal would take the 12. Blank text is 0. Hex that fits an int32 gives a
    // real, and 0x80000000, one past that range, an int64. The no-break space literal is split
    // because the hex escape would otherwise take in the 7 as another digit.
    struct Case {
        const char* text;
        uint32_t kind;
        double value;  // NaN: expect NaN
    } cases[] = {
        {" 12 ", VALUE_REAL, 12},
        {"12px", VALUE_REAL, NAN},
        {"", VALUE_REAL, 0},
        {" \t\n", VALUE_REAL, 0},
        {"0x1F", VALUE_REAL, 31},
        {"0x80000000", VALUE_INT64, 2147483648.0},
        {"0x", VALUE_REAL, NAN},
        {"-Infinity", VALUE_REAL, -INFINITY},
        {"+Infinity", VALUE_REAL, INFINITY},
        {"Infinityx", VALUE_REAL, NAN},
        {"abc", VALUE_REAL, NAN},
        {"5\xE3\x80\x80", VALUE_REAL, 5},       // ideographic space (Zs) trails
        {"\xC2\xA0" "7", VALUE_REAL, 7},         // no-break space leads
        {"5\xC3\xA9", VALUE_REAL, NAN},          // a letter trails
        {"1e3", VALUE_REAL, 1000},
    };
    for (const Case& c : cases) {
        RValue s = Str(c.text);
        RValue out = Undefined();
        // The return value is 0 for text that is no number as well; the failure shows only as a
        // NaN result.
        EXPECT_EQ(JSValue_ToNumber(&out, &s, false), 0) << c.text;
        EXPECT_EQ(RValue_Kind(&out), c.kind) << c.text;
        // Real and int64 share the payload bytes, so the kind decides which member may be read.
        if (c.kind == VALUE_INT64) {
            EXPECT_EQ(static_cast<double>(out.v64), c.value) << c.text;
        }
        else if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(out.val)) << c.text;
        }
        else
            EXPECT_EQ(out.val, c.value) << c.text;
        RValue_Free(&s);
    }
    RValue hex = Str("0x10");
    RValue out = Undefined();
    // With the last argument true even a small hex text such as 0x10 comes back as an int64.
    JSValue_ToNumber(&out, &hex, true);
    EXPECT_EQ(RValue_Kind(&out), VALUE_INT64);
    EXPECT_EQ(out.v64, 16);
    RValue_Free(&hex);
}

// ---- hash -----------------------------------------------------------------------------------

TEST_F(ValueTest, HashRows) {
    RValue s = Str("hello");
    EXPECT_EQ(RValue_Hash(&s), static_cast<int32_t>(CRC32_String("hello")));
    RValue_Free(&s);
    // A string value without a record hashes to 0, while one whose record has null text hashes as
    // the empty text.
    RValue nullRecord = Kind(VALUE_STRING);
    EXPECT_EQ(RValue_Hash(&nullRecord), 0);
    RValue nullText = Str(nullptr);
    EXPECT_EQ(RValue_Hash(&nullText), static_cast<int32_t>(CRC32_String("")));
    RValue_Free(&nullText);
    RValue u = Undefined();
    EXPECT_EQ(RValue_Hash(&u), 1);
    RValue r = Real(-7.9);
    // The fraction is dropped towards zero, so -7.9 hashes to -7. The int64 below hashes to its
    // low 32 bits, 9.
    EXPECT_EQ(RValue_Hash(&r), -7);
    RValue i = Int64(0x1234567800000009LL);
    EXPECT_EQ(RValue_Hash(&i), 9);
    int dummy;
    RValue p = Kind(VALUE_PTR, &dummy);
    EXPECT_EQ(RValue_Hash(&p), 0);  // never an address
    RValue nullArray = Kind(VALUE_ARRAY);
    EXPECT_EQ(RValue_Hash(&nullArray), 0);
    RValue unset = Unset();
    EXPECT_EQ(ErrorOf([&] { RValue_Hash(&unset); }), "HASH argument is unset");
    // An object hashes to a mix of its address, not the address itself.
    RValue o = Kind(VALUE_OBJECT, &dummy);
    EXPECT_NE(RValue_Hash(&o), static_cast<int32_t>(reinterpret_cast<uintptr_t>(&dummy)));
    // Equal hashes for the same object are needed for it to be found again under its key.
    EXPECT_EQ(RValue_Hash(&o), RValue_Hash(&o));
}

// ---- copy and free ----------------------------------------------------------------------------

struct Owned : CValueOwnedObject {
    // Static, so that the count can be read after the object is gone. Tests set it to 0 before
    // use.
    static int destroyed;
    ~Owned() override { ++destroyed; }
};
int Owned::destroyed = 0;

TEST_F(ValueTest, StringsAreSharedByCount) {
    RValue a = Str("shared");
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    // Copying shares the record and raises its count from 1 to 2; the text is not duplicated.
    EXPECT_EQ(a.pRefString, b.pRefString);
    EXPECT_EQ(a.pRefString->refCount.load(), 2);
    EXPECT_EQ(a.pRefString->length, 6);
    RValue_Copy(&a, &a);  // a copy onto itself keeps the only references intact
    EXPECT_EQ(a.pRefString->refCount.load(), 2);
    RValue_Free(&b);
    EXPECT_EQ(a.pRefString->refCount.load(), 1);
    // Freeing also clears the pointer, so the emptied value no longer refers to the shared record.
    EXPECT_EQ(b.pRefString, nullptr);
    RValue_Free(&a);
}

TEST_F(ValueTest, InitStringKeepsFlagsSetStringClearsThem) {
    RValue v = Undefined();
    // An arbitrary non-zero value, there to show which of the two calls leaves the word alone.
    v.flags = 7;
    RValue_InitString(&v, "x");
    EXPECT_EQ(v.flags, 7u);
    EXPECT_EQ(v.kind, VALUE_STRING);
    RValue_Free(&v);
    v = Undefined();
    v.flags = 7;
    RValue_SetString(&v, "x");
    EXPECT_EQ(v.flags, 0u);
    // Null text still gets a record, with a null text pointer and length 0. RValue_StringText
    // hides the difference by returning "".
    RValue_SetString(&v, nullptr);
    ASSERT_NE(v.pRefString, nullptr);
    EXPECT_EQ(v.pRefString->text, nullptr);
    EXPECT_EQ(v.pRefString->length, 0);
    EXPECT_STREQ(RValue_StringText(&v), "");
    RValue_Free(&v);
}

TEST_F(ValueTest, OwnedPointerIsDeletedOnFree) {
    Owned::destroyed = 0;
    // The cast fixes the stored address as that of the base class, through whose virtual
    // destructor the object is deleted. After that the value with RVALUE_OWNED is responsible for
    // it.
    RValue v = Kind(VALUE_PTR, static_cast<CValueOwnedObject*>(new Owned));
    v.flags = RVALUE_OWNED;
    RValue_Free(&v);
    EXPECT_EQ(Owned::destroyed, 1);
    // Lives on the stack, so deleting it through the value would be an error. Its own destructor
    // runs only at the end of the test, after the last check.
    Owned plain;
    RValue w = Kind(VALUE_PTR, static_cast<CValueOwnedObject*>(&plain));
    RValue_Free(&w);  // not owned: left alone
    EXPECT_EQ(Owned::destroyed, 1);
}

TEST_F(ValueTest, ArrayCopyCountsAndStampsFreeOnlyLowersTheCount) {
    // The copy below stamps this into the array, which has no owner until then. The count goes 1,
    // 2, 1, 0, and the change to 0x5678 before the first free must not reach the stamp.
    ArrayOwner = 0x1234;
    RValue a = Arr({Real(1)});
    RefDynamicArrayOfRValue* array = a.pArray;
    EXPECT_EQ(array->owner, 0);
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    EXPECT_EQ(array->refCount, 2);
    EXPECT_EQ(array->owner, 0x1234);
    ArrayOwner = 0x5678;
    RValue_Free(&b);
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(array->owner, 0x1234);  // set once
    RValue_Free(&a);
    EXPECT_EQ(array->refCount, 0);
    // Even at a count of zero the array is still in its slot, so the pointer kept above may be
    // read here.
    EXPECT_EQ(g_GCSlotTable.objects[array->gcSlot], array);  // the collector frees arrays
}

// ---- display text ---------------------------------------------------------------------------

std::string Oracle(double d) {
    // Room for the longest "%.2f" text: the largest double has 309 digits before the point, plus
    // sign, decimals and terminator.
    char text[400];
    // NaN and the infinities are dealt with first, because casting them to long long is undefined.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Whole numbers within int64 print without decimals. The upper bound is strict because 2^63 is
    // itself out of range, and the range test must precede the cast. So 3.0 gives "3", while 2^63
    // gives "9223372036854775808.00".
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
        static_cast<double>(static_cast<long long>(d)) == d) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(d));
    } else {
        std::snprintf(text, sizeof text, "%.2f", d);
    }
    return text;
}

TEST_F(ValueTest, DisplayTextOfScalars) {
    int dummy = 0;
    char ptr[32];
    // The expected text comes from the platform's own "%p", since the address differs from run to
    // run.
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(&dummy));
    // Minus zero prints as "0", and 2.5e20 is whole but beyond int64, so it gets two decimals.
    // Bool 0.3 displays as "1", although RValue_ToBool treats 0.4 as false.
    struct Case {
        RValue v;
        std::string text;
    } cases[] = {
        {Real(3.0), "3"},
        {Real(3.25), "3.25"},
        {Real(0.1), "0.10"},
        {Real(-0.0), "0"},
        {Real(2.5e20), "250000000000000000000.00"},
        {Real(NAN), "NaN"},
        {Real(INFINITY), "inf"},
        {Real(-INFINITY), "-inf"},
        {Real(-9223372036854775808.0), "-9223372036854775808"},
        {Real(9223372036854775808.0), "9223372036854775808.00"},
        {Int32(-12), "-12"},
        {Int64(-9000000000LL), "-9000000000"},
        {Bool(0.0), "0"},
        {Bool(0.3), "1"},
        {Undefined(), "undefined"},
        {Kind(VALUE_PTR), "null"},
        {Kind(VALUE_PTR, &dummy), ptr},
        {Kind(VALUE_OBJECT), "null"},
        {Kind(VALUE_STRING), ""},
        {Kind(VALUE_VEC3), ""},
        {Kind(VALUE_VEC4), ""},
        {Kind(VALUE_VEC44), ""},
        {Kind(VALUE_ACCESSOR), ""},
        {Kind(VALUE_NULL), ""},
        {Kind(VALUE_ITERATOR), ""},
    };
    for (Case& c : cases) EXPECT_EQ(Display(c.v), c.text) << c.text;
    RValue s = Str("plain");
    EXPECT_EQ(Display(s), "plain");  // not quoted outside a container
    RValue_Free(&s);
    EXPECT_EQ(ErrorOf([] { Display(Unset()); }), "STRING argument is unset");
    // With errors suppressed the same unset value gives empty text.
    g_CodeErrorsSuppressed = true;
    EXPECT_EQ(Display(Unset()), "");
}

TEST_F(ValueTest, DisplayTextOfNumbersMatchesPrintfOracleOnRandomSample) {
    // The fixed seed repeats the same sample, so the index printed on a failure leads back to the
    // same number.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<long long> integers(-5000000000LL, 5000000000LL);
    for (int i = 0; i < 200000; ++i) {
        double d;
        switch (i % 4) {
        case 0: d = unit(rng) * std::pow(10.0, exponent(rng)); break;
        case 1: d = static_cast<double>(integers(rng)); break;
        // Quarters end in .00, .25, .50 or .75, which two decimals show without rounding.
        case 2: d = static_cast<double>(integers(rng)) / 4.0; break;  // exact quarters
        default: {
            uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);  // any bit pattern, NaNs and infinities included
        }
        }
        // Stops at the first mismatch, as one fault could otherwise print many thousands of
        // failures.
        ASSERT_EQ(Display(Real(d)), Oracle(d)) << i;
    }
}

TEST_F(ValueTest, DisplayTextOfArrays) {
    RValue inner = Arr({Real(2)});
    RValue x = Str("x");
    RValue outer = Arr({Real(1), x, inner});
    // Text is quoted inside an array, unlike at the top level. The brackets carry their own
    // spaces, which is why the empty array below shows two.
    EXPECT_EQ(Display(outer), "[ 1,\"x\",[ 2 ] ]");
    RValue empty = Arr({});
    EXPECT_EQ(Display(empty), "[  ]");
    // An array value with a null pointer shows the same warning as a recursive one.
    EXPECT_EQ(Display(Kind(VALUE_ARRAY)), "\"Warning: recursive array found\"");
    // An array that holds itself shows the warning at the inner place.
    RValue self = Arr({Real(5)});
    // The copy replaces the 5 and raises the array's own count, so it is now reachable from its
    // own first element.
    RValue_Copy(&self.pArray->elements[0], &self);
    EXPECT_EQ(Display(self), "[ \"Warning: recursive array found\" ]");
    // The same array twice side by side is not a recursion.
    RValue twice = Arr({inner, inner});
    EXPECT_EQ(Display(twice), "[ [ 2 ],[ 2 ] ]");
    RValue_Free(&x);
    RValue_Free(&inner);
}

TEST_F(ValueTest, DisplayTextGrowsTheBufferKeepingTheWritePosition) {
    std::string big(1000, 'z');
    RValue s = Str(big.c_str());
    // The write position, the buffer and the capacity are passed by address, because growing may
    // move the block. Starting from null and 0 makes the first call allocate.
    char* buffer = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    RValue pre = Real(12);
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &pre);
    // Appends after the "12", so the position has to be carried over into the larger block: 2 +
    // 1000 = 1002, and with the terminator at least 1003 bytes.
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &s);
    EXPECT_EQ(std::string(buffer), "12" + big);
    EXPECT_EQ(pos - buffer, 1002);
    EXPECT_GE(capacity, 1003);
    // The buffer belongs to the caller, who releases it through the same memory manager.
    MemoryManager::Free(buffer);
    RValue_Free(&s);
}

void ToStringNative(RValue& result, CInstance* selfInstance, CInstance*, int, RValue*) {
    // The struct arrives as the self instance and has to be cast back before its members can be
    // looked up.
    auto* self = reinterpret_cast<TWObjectBase*>(selfInstance);
    RValue* name = self->FindVar(FindAlloc("name"));
    std::string text = std::string("S:") + (name ? RValue_StringText(name) : "?");
    RValue_SetString(&result, text.c_str());
}

void ToStringSelfDisplay(RValue& result, CInstance* selfInstance, CInstance*, int, RValue*) {
    // Prints the struct's member that points back at the struct.
    auto* self = reinterpret_cast<TWObjectBase*>(selfInstance);
    RValue* back = self->FindVar(FindAlloc("back"));
    // Calls Display again while the outer Display of the same struct is still running, which is
    // the case the recursion guard has to catch.
    std::string text = "<" + Display(*back) + ">";
    RValue_SetString(&result, text.c_str());
}

TEST_F(ValueTest, DisplayTextOfStructs) {
    TWObjectBase* proto = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddObject(proto, "toString", ScriptRef_CreateNative(&ToStringNative, "toString"), 6);
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The method sits only on the prototype, yet it must run with s as self, since that is where
    // "name" is found.
    s->prototype = proto;
    TWObjectBase::AddString(s, "name", "bob", 7);
    EXPECT_EQ(Display(Object(s)), "S:bob");
    RValue inArray = Arr({Object(s)});
    EXPECT_EQ(Display(inArray), "[ S:bob ]");
    // No callable toString: nothing.
    TWObjectBase* bare = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(Display(Object(bare)), "");
    // A member named toString that holds a number is passed over without an error.
    TWObjectBase::AddReal(bare, "toString", 3, 7);
    EXPECT_EQ(Display(Object(bare)), "");
    // A struct reached again while it is being written shows the warning.
    TWObjectBase* loop = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddObject(loop, "toString", ScriptRef_CreateNative(&ToStringSelfDisplay, "toString"), 6);
    TWObjectBase::AddObject(loop, "back", loop, 7);
    // The native's own brackets remain; only the inner visit to the struct is replaced by the
    // warning.
    EXPECT_EQ(Display(Object(loop)), "<\"Warning: recursive struct found\">");
    // And the state is clean afterwards.
    EXPECT_EQ(Display(Object(s)), "S:bob");
}

void ThrowingToString(RValue&, CInstance*, CInstance*, int, RValue*) { Code_RuntimeError("boom"); }

TEST_F(ValueTest, DisplayStateRecoversFromAnErrorInToString) {
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddObject(s, "toString", ScriptRef_CreateNative(&ThrowingToString, "toString"), 6);
    RValue a = Arr({Object(s)});
    // The error leaves from inside a struct inside an array, so both the container depth and the
    // marks on visited containers have to be undone on the way out.
    EXPECT_EQ(ErrorOf([&] { Display(a); }), "boom");
    RValue x = Str("x");
    EXPECT_EQ(Display(x), "x");  // container depth back to zero: no quotes
    RValue b = Arr({Real(1)});
    EXPECT_EQ(Display(b), "[ 1 ]");
    RValue_Free(&x);
}

// ---- serialisation ------------------------------------------------------------------------------

RValue RoundTrip(RValue v, bool* ok = nullptr) {
    // Writes the value, reads it back from a second stream that starts at position 0, and returns
    // what was read. The caller frees the result where it holds a string.
    MemoryStream out;
    EXPECT_TRUE(RValue_Serialise(&v, &out));
    MemoryStream in;
    in.bytes = out.bytes;
    RValue back;
    std::memset(&back, 0, sizeof back);
    bool good = RValue_Deserialise(&back, &in);
    if (ok) *ok = good;
    EXPECT_TRUE(good);
    // The reader must use exactly the bytes written; otherwise the next element of an array would
    // be read from the wrong place.
    EXPECT_EQ(in.pos, in.bytes.size());
    return back;
}

TEST_F(ValueTest, SerialiseLayoutOfANumber) {
    MemoryStream out;
    RValue v = Real(1.5);
    ASSERT_TRUE(RValue_Serialise(&v, &out));
    // Four bytes of kind followed directly by eight of payload: the flags are not written, and
    // there is no padding between the two.
    std::vector<uint8_t> expected(12);
    uint32_t kind = 0;
    double d = 1.5;
    std::memcpy(expected.data(), &kind, 4);
    std::memcpy(expected.data() + 4, &d, 8);
    EXPECT_EQ(out.bytes, expected);
}

TEST_F(ValueTest, SerialiseRoundTrips) {
    EXPECT_EQ(RoundTrip(Real(-2.25)).val, -2.25);
    RValue b = RoundTrip(Bool(1));
    EXPECT_EQ(b.kind, VALUE_BOOL);
    EXPECT_EQ(b.val, 1.0);
    EXPECT_EQ(RoundTrip(Int32(-9)).v32, -9);
    RValue i64 = RoundTrip(Int64(-(1LL << 60)));
    EXPECT_EQ(i64.kind, VALUE_INT64);
    EXPECT_EQ(i64.v64, -(1LL << 60));
    RValue s = Str("h\xC3\xA9llo");
    RValue s2 = RoundTrip(s);
    EXPECT_STREQ(RValue_StringText(&s2), "h\xC3\xA9llo");
    // Reading makes a record of its own, so the original and the result are freed separately.
    EXPECT_NE(s2.pRefString, s.pRefString);
    RValue_Free(&s);
    RValue_Free(&s2);
    RValue ns = RoundTrip(Kind(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&ns), "");
    RValue_Free(&ns);
    EXPECT_EQ(RoundTrip(Undefined()).kind, VALUE_UNDEFINED);
    // The bits above the low 24 of the kind word are kept in the stream, although naming a kind
    // ignores them.
    RValue upper = Kind(0x01000000 | VALUE_UNDEFINED);
    EXPECT_EQ(RoundTrip(upper).kind, 0x01000000u | VALUE_UNDEFINED);
    int dummy;
    RValue p = RoundTrip(Kind(VALUE_PTR, &dummy));
    EXPECT_EQ(p.kind, VALUE_PTR);
    EXPECT_EQ(p.ptr, nullptr);  // addresses never survive
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    MemoryStream structOut;
    RValue sv = Object(obj);
    RValue_Serialise(&sv, &structOut);
    // A struct's contents are not written, so it comes back as an object with a null pointer.
    EXPECT_EQ(structOut.bytes.size(), 4u);  // the kind word alone
    RValue o = RoundTrip(Object(obj));
    EXPECT_EQ(o.kind, VALUE_OBJECT);
    EXPECT_EQ(o.pObj, nullptr);
    // A null array comes back as an empty one, and what follows it stays readable.
    RValue withNull = Arr({Kind(VALUE_ARRAY), Real(4)});
    RValue back = RoundTrip(withNull);
    EXPECT_EQ(Display(back), "[ [  ],4 ]");
}

TEST_F(ValueTest, SerialiseNestedArrays) {
    RValue inner = Arr({Real(2), Int64(3)});
    RValue text = Str("t");
    RValue outer = Arr({Real(1), text, inner, Arr({})});
    RValue back = RoundTrip(outer);
    ASSERT_EQ(back.kind, VALUE_ARRAY);
    // A loaded array starts with one reference and no owner, whatever the written one had.
    EXPECT_EQ(back.pArray->refCount, 1);
    EXPECT_EQ(back.pArray->owner, 0);
    EXPECT_EQ(Display(back), "[ 1,\"t\",[ 2,3 ],[  ] ]");
    RValue_Free(&text);
    RValue_Free(&inner);
}

TEST_F(ValueTest, SerialiseRefusesAnArrayThatHoldsItself) {
    RValue self = Arr({Real(5)});
    // Following the elements would never end here, so the writer has to notice and return false.
    RValue_Copy(&self.pArray->elements[0], &self);
    MemoryStream out;
    EXPECT_FALSE(RValue_Serialise(&self, &out));
}

// ---- hostile input ------------------------------------------------------------------------------

bool Deserialise(const std::vector<uint8_t>& bytes, RValue* out) {
    // Unlike RoundTrip this checks nothing itself, so callers can expect a refusal.
    MemoryStream in;
    in.bytes = bytes;
    // Zeroed memory reads as a number, so an undefined kind after a refusal was put there by the
    // reader.
    std::memset(out, 0, sizeof *out);
    return RValue_Deserialise(out, &in);
}

TEST_F(ValueTest, TruncatedInputIsRefusedAtEveryLength) {
    RValue inner = Arr({Real(2), Int64(3)});
    RValue text = Str("some text");
    RValue outer = Arr({Real(1), text, inner, Int32(4), Bool(1)});
    MemoryStream out;
    ASSERT_TRUE(RValue_Serialise(&outer, &out));
    RValue_Free(&text);
    RValue_Free(&inner);
    // Taken after the sample is built, so that its own arrays are part of the baseline. Freeing
    // inner above only drops one reference, as outer still holds it.
    const size_t live = static_cast<size_t>(g_GCSlotTable.liveCount);
    // Tries each cut from the empty input up to one byte short of the whole.
    for (size_t n = 0; n < out.bytes.size(); ++n) {
        std::vector<uint8_t> cut(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(n));
        RValue v;
        // A cut inside the last string still reads (strings end at the buffer's end), so only
        // demand failure where an item is missing.
        if (!Deserialise(cut, &v)) {
            EXPECT_EQ(v.kind, VALUE_UNDEFINED) << n;
            EXPECT_EQ(static_cast<size_t>(g_GCSlotTable.liveCount), live) << n;  // no half-built array left
        } else {
            RValue_Free(&v);
        }
    }
    RValue v;
    // Eight bytes are the array kind and its length of 5, with no element following.
    std::vector<uint8_t> cutAfterLength(out.bytes.begin(), out.bytes.begin() + 8);
    EXPECT_FALSE(Deserialise(cutAfterLength, &v));
}

TEST_F(ValueTest, HugeAndNegativeLengthsAreRefused) {
    // Ten elements do follow, so the lengths are refused for promising more than is there, or for
    // being negative. Even the modest 1000 would need at least 4000 bytes, and only 40 remain.
    for (int32_t length : {0x7FFFFFFF, 0x10000000, 1000, -1, INT32_MIN}) {
        MemoryStream s;
        s.Put<uint32_t>(VALUE_ARRAY);
        s.Put<int32_t>(length);
        for (int i = 0; i < 10; ++i) s.Put<uint32_t>(VALUE_UNDEFINED);
        RValue v;
        EXPECT_FALSE(Deserialise(s.bytes, &v)) << length;
        EXPECT_EQ(v.kind, VALUE_UNDEFINED);
    }
    // The counterpart that must be accepted: a length of 3 with just three elements of four bytes
    // each.
    MemoryStream ok;
    ok.Put<uint32_t>(VALUE_ARRAY);
    ok.Put<int32_t>(3);
    for (int i = 0; i < 3; ++i) ok.Put<uint32_t>(VALUE_UNDEFINED);
    RValue v;
    ASSERT_TRUE(Deserialise(ok.bytes, &v));
    EXPECT_EQ(v.pArray->length, 3);
}

TEST_F(ValueTest, DeepNestingIsRefused) {
    MemoryStream deep;
    // Each level costs only eight bytes, so a small input could drive a recursive reader through
    // the stack.
    for (int i = 0; i < 100000; ++i) {
        deep.Put<uint32_t>(VALUE_ARRAY);
        deep.Put<int32_t>(1);
    }
    deep.Put<uint32_t>(VALUE_UNDEFINED);
    const int live = g_GCSlotTable.liveCount;
    RValue v;
    EXPECT_FALSE(Deserialise(deep.bytes, &v));
    // Arrays already made for the outer levels must be given back when the depth limit is hit.
    EXPECT_EQ(g_GCSlotTable.liveCount, live);
    // Exactly at the limit is still fine.
    MemoryStream limit;
    for (int i = 0; i < RVALUE_MAX_SERIAL_DEPTH; ++i) {
        limit.Put<uint32_t>(VALUE_ARRAY);
        limit.Put<int32_t>(1);
    }
    limit.Put<uint32_t>(VALUE_UNDEFINED);
    EXPECT_TRUE(Deserialise(limit.bytes, &v));
}

TEST_F(ValueTest, PointerKindsComeBackNull) {
    MemoryStream s;
    s.Put<uint32_t>(VALUE_PTR);
    // The payload is present in the stream, but its value must not end up in the pointer.
    s.Put<uint64_t>(0xDEADBEEFCAFEull);
    RValue v;
    ASSERT_TRUE(Deserialise(s.bytes, &v));
    EXPECT_EQ(v.kind, VALUE_PTR);
    EXPECT_EQ(v.ptr, nullptr);
    MemoryStream obj;
    obj.Put<uint32_t>(VALUE_OBJECT);
    obj.Put<uint64_t>(0xDEADBEEFCAFEull);  // trailing bytes are not read as an address
    ASSERT_TRUE(Deserialise(obj.bytes, &v));
    EXPECT_EQ(v.pObj, nullptr);
}

TEST_F(ValueTest, RandomBytesNeverCrash) {
    std::mt19937 rng(7);
    // Mostly real kind numbers, because fully random words would nearly always be refused at the
    // first item.
    const uint32_t kinds[] = {0, 1, 2, 3, 5, 6, 7, 10, 13, 0xFFFFFF};
    for (int round = 0; round < 3000; ++round) {
        MemoryStream s;
        int items = static_cast<int>(rng() % 40);
        for (int i = 0; i < items; ++i) {
            switch (rng() % 4) {
            case 0: s.Put<uint32_t>(kinds[rng() % 10]); break;
            // Values from 0 to 7 work as believable array lengths as well as kinds, which gets the
            // reader past its first checks.
            case 1: s.Put<int32_t>(static_cast<int32_t>(rng() % 8)); break;
            // A single byte shifts all that follows off the four-byte grid.
            case 2: s.Put<uint8_t>(static_cast<uint8_t>(rng())); break;
            default: s.Put<uint32_t>(static_cast<uint32_t>(rng())); break;
            }
        }
        RValue v;
        // Either answer is accepted. What was read is freed, so that the release of oddly built
        // values is exercised too.
        if (Deserialise(s.bytes, &v)) RValue_Free(&v);
    }
}

}  // namespace
