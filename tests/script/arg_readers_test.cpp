/*
 * Checks the functions that turn a script call's arguments into C++ values, then indexed array
 * access and the property values that can sit in an array. Two tables feed one dispatcher: the
 * first pairs accepted values with their results, the second pairs refused values with the error
 * text and the fallback returned while errors are suppressed. The tests steer the engine through
 * globals, such as the current function's name and argument count, the suppression flag and the
 * array index error, so the order in which a test sets, reads and clears them matters. Property
 * callbacks record what they receive in a shared log.
 */
#include <climits>
#include <cmath>
#include <functional>
#include <set>

#include "script_fixture.h"

using namespace script_test;

namespace {

class ReaderTest : public ScriptTest {};

// The order must match kReaderNames, which is indexed by these values; a reader added to one list
// and not at the same place in the other mislabels the failure traces.
enum Reader { B, F, I32, I64, Ptr, PtrOrInt, R, S, U32 };
const char* const kReaderNames[] = {"TWGB", "TWGF", "TWGI32", "TWGI64", "TWGPtr", "TWGPtrOrInt", "TWGR", "TWGS", "TWGU32"};

// Every reader's result as a double (texts compared separately).
double Read(Reader r, RValue* args, int index) {
    switch (r) {
    case B: return TWGB(args, index) ? 1 : 0;
    case F: return TWGF(args, index);
    case I32: return TWGI32(args, index);
    // The cast is exact up to 2^53, so an expected value beyond that could match a neighbouring
    // integer.
    case I64: return static_cast<double>(TWGI64(args, index));
    case Ptr: return static_cast<double>(reinterpret_cast<uintptr_t>(TWGPtr(args, index)));
    case PtrOrInt: return TWGPtrOrInt(args, index);
    case R: return TWGR(args, index);
    // Only the length goes into the table result. The refused TWGS rows expect 0 here, which needs
    // a non-null empty text back, since strlen can't take a null pointer.
    case S: return static_cast<double>(std::strlen(TWGS(args, index)));
    case U32: return TWGU32(args, index);
    }
    return 0;
}

struct Accept {
    Reader reader;
    // A factory rather than a value, so the loop makes each value just before use and frees it
    // once.
    std::function<RValue()> make;
    double expected;
};

TEST_F(ReaderTest, AcceptRows) {
    int dummy = 0;
    // Goes through the same casts as the Ptr case in Read, so both sides round alike even if an
    // address doesn't fit a double exactly.
    const double addr = static_cast<double>(reinterpret_cast<uintptr_t>(&dummy));
    // The readers treat out-of-range numbers differently. TWGI32 wraps: 4294967301 is 2^32 + 5 and
    // gives 5, and 3000000000 gives 3000000000 - 2^32 = -1294967296. TWGPtrOrInt gives -2147483648
    // for that same 3000000000. TWGU32 gives 4294967295 for 2^32 and above, and for NaN, while
    // -3e9 stops at -2^31, which reads as 2147483648 unsigned. For TWGB a real must exceed 0.5,
    // yet a bool of 0.25 is already true and an Int32 of -1 is false.
    std::vector<Accept> rows = {
        {B, [] { return Real(0.6); }, 1}, {B, [] { return Real(0.5); }, 0}, {B, [] { return Real(NAN); }, 0},
        {B, [] { return Bool(0.25); }, 1}, {B, [] { return Bool(0.0); }, 0}, {B, [] { return Int32(1); }, 1},
        {B, [] { return Int32(-1); }, 0}, {B, [] { return Int64(2); }, 1}, {B, [&] { return Kind(VALUE_PTR, &dummy); }, 1},
        {B, [] { return Kind(VALUE_PTR); }, 0}, {B, [&] { return Kind(VALUE_OBJECT, &dummy); }, 1},
        {B, [] { return Undefined(); }, 0},
        {F, [] { return Real(0.1); }, static_cast<float>(0.1)}, {F, [] { return Bool(1); }, 1},
        {F, [] { return Int32(-3); }, -3}, {F, [] { return Int64(1LL << 40); }, 1099511627776.0},
        {F, [] { return Str("-5"); }, -5}, {F, [] { return Str("2.5"); }, 2.5},
        {I32, [] { return Real(2.9); }, 2}, {I32, [] { return Real(-2.9); }, -2},
        {I32, [] { return Real(4294967301.0); }, 5}, {I32, [] { return Real(3000000000.0); }, -1294967296.0},
        {I32, [] { return Bool(1); }, 1}, {I32, [] { return Int64(0x100000007LL); }, 7},
        {I32, [] { return Str("12"); }, 12}, {I32, [] { return Str("0x10"); }, 16}, {I32, [] { return Str("1x"); }, 0},
        {I64, [] { return Real(-2.9); }, -2}, {I64, [] { return Int32(-1); }, -1},
        {I64, [] { return Str("0x100000000"); }, 4294967296.0}, {I64, [] { return Str("7"); }, 7},
        {Ptr, [&] { return Kind(VALUE_PTR, &dummy); }, addr},
        {PtrOrInt, [] { return Real(3000000000.0); }, -2147483648.0}, {PtrOrInt, [] { return Real(-7.5); }, -7},
        {PtrOrInt, [] { return Int32(9); }, 9}, {PtrOrInt, [] { return Int64(0x100000009LL); }, 9},
        {PtrOrInt, [&] { return Kind(VALUE_PTR, &dummy); }, 0},
        {R, [] { return Real(1.25); }, 1.25}, {R, [] { return Bool(1); }, 1}, {R, [] { return Int32(4); }, 4},
        {R, [] { return Int64(5); }, 5}, {R, [] { return Str("3.5"); }, 3.5},
        {U32, [] { return Real(-1.0); }, 4294967295.0}, {U32, [] { return Real(4294967296.0); }, 4294967295.0},
        {U32, [] { return Real(1e20); }, 4294967295.0}, {U32, [] { return Real(NAN); }, 4294967295.0},
        {U32, [] { return Real(-0.5); }, 0}, {U32, [] { return Real(-3e9); }, 2147483648.0},
        {U32, [] { return Real(3000000000.5); }, 3000000000.0}, {U32, [] { return Int32(-2); }, 4294967294.0},
        {U32, [] { return Str("8"); }, 8},
    };
    for (const Accept& row : rows) {
        RValue v = row.make();
        SCOPED_TRACE(std::string(kReaderNames[row.reader]) + " of " + Display(v));
        double got = 0;
        // Rows that expect 0 would pass the value check even if the reader raised, because got
        // starts at 0; the empty error text is what proves the value was accepted.
        EXPECT_EQ(ErrorOf([&] { got = Read(row.reader, &v, 0); }), "");
        EXPECT_EQ(got, row.expected);
        RValue_Free(&v);
    }
}

struct Reject {
    Reader reader;
    std::function<RValue()> make;
    const char* text;
    // What Read returns for the refused value when errors are suppressed: -1 for TWGPtrOrInt, 0
    // for the others, where the 0 of TWGS is the length of an empty text.
    double suppressedValue;
};

TEST_F(ReaderTest, RejectRowsWithTheirTextsAndErrorValues) {
    // The error texts start with this name, so it has to be set before the first row is read.
    CurrentFunctionName = "draw_thing";
    // A leading minus in a string is refused by TWGI32, TWGI64, TWGR and TWGU32, although TWGF
    // accepts "-5" in the table above. The texts of TWGI64, TWGPtr and TWGPtrOrInt end without the
    // reader's name in brackets.
    std::vector<Reject> rows = {
        {B, [] { return Str("1"); }, "draw_thing argument 1 incorrect type (string) expecting a Boolean (TWGB)", 0},
        {B, [] { return Unset(); }, "draw_thing argument 1 incorrect type (unknown) expecting a Boolean (TWGB)", 0},
        {F, [] { return Str("abc"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGF)", 0},
        {F, [] { return Str(" 5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGF)", 0},
        {F, [] { return Str("-"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGF)", 0},
        {F, [] { return Undefined(); }, "draw_thing argument 1 incorrect type (undefined) expecting a Number (TWGF)", 0},
        {I32, [] { return Str("-5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGI32)", 0},
        {I32, [] { return Str("abc"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGI32)", 0},
        {I32, [] { return Str(" 5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGI32)", 0},
        {I32, [] { return Kind(VALUE_ARRAY); }, "draw_thing argument 1 incorrect type (array) expecting a Number (TWGI32)", 0},
        {I32, [] { return Kind(VALUE_PTR); }, "draw_thing argument 1 incorrect type (ptr) expecting a Number (TWGI32)", 0},
        {I64, [] { return Kind(VALUE_NULL); }, "draw_thing argument 1 incorrect type (null) expecting a Number", 0},
        {I64, [] { return Str("-5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number", 0},
        {Ptr, [] { return Real(1); }, "draw_thing argument 1 incorrect type (number) expecting a Pointer", 0},
        {PtrOrInt, [] { return Bool(1); }, "draw_thing argument 1 incorrect type (bool) expecting a Number or Pointer", -1},
        {PtrOrInt, [] { return Str("1"); }, "draw_thing argument 1 incorrect type (string) expecting a Number or Pointer", -1},
        {R, [] { return Str("-5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGR)", 0},
        {R, [] { return Str("abc"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGR)", 0},
        {R, [] { return Kind(VALUE_VEC3); }, "draw_thing argument 1 incorrect type (vec3) expecting a Number (TWGR)", 0},
        {S, [] { return Undefined(); }, "draw_thing argument 1 incorrect type (undefined) expecting a String (TWGS)", 0},
        {S, [] { return Kind(VALUE_ARRAY); }, "draw_thing argument 1 incorrect type (array) expecting a String (TWGS)", 0},
        {U32, [] { return Str("-5"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGU32)", 0},
        {U32, [] { return Str("abc"); }, "draw_thing argument 1 incorrect type (string) expecting a Number (TWGU32)", 0},
        {U32, [] { return Kind(VALUE_ACCESSOR); }, "draw_thing argument 1 incorrect type (accessor) expecting a Number (TWGU32)", 0},
    };
    for (const Reject& row : rows) {
        RValue v = row.make();
        SCOPED_TRACE(std::string(kReaderNames[row.reader]) + ": " + row.text);
        g_CodeErrorsSuppressed = false;
        EXPECT_EQ(ErrorOf([&] { Read(row.reader, &v, 0); }), row.text);
        // The same value is read a second time, now for its fallback, so a refused read must leave
        // its argument usable.
        g_CodeErrorsSuppressed = true;
        EXPECT_EQ(Read(row.reader, &v, 0), row.suppressedValue);
        // Errors must be back on when the loop ends, because the check after it expects a raised
        // text.
        g_CodeErrorsSuppressed = false;
        RValue_Free(&v);
    }
    // The text counts arguments from 1, so index 2 is reported as argument 3. Only the string is
    // freed, as the reals own nothing.
    RValue args[3] = {Real(1), Real(2), Str("x")};
    EXPECT_EQ(ErrorOf([&] { TWGR(args, 2); }), "draw_thing argument 3 incorrect type (string) expecting a Number (TWGR)");
    RValue_Free(&args[2]);
}

TEST_F(ReaderTest, TextsOfNumbersAreTheirDisplayTexts) {
    RValue args[6] = {Real(7), Real(0.5), Bool(1), Int32(-4), Int64(1LL << 40), Str("as is")};
    EXPECT_STREQ(TWGS(args, 0), "7");
    // A fraction is padded to two decimals, while the whole number 7 above prints with none.
    EXPECT_STREQ(TWGS(args, 1), "0.50");
    EXPECT_STREQ(TWGS(args, 2), "1");
    EXPECT_STREQ(TWGS(args, 3), "-4");
    EXPECT_STREQ(TWGS(args, 4), "1099511627776");
    // Both sides are char pointers, so EXPECT_EQ compares addresses, where EXPECT_STREQ would
    // compare contents and miss a copy.
    EXPECT_EQ(TWGS(args, 5), args[5].pRefString->text);  // a string is handed out without copying
    // A string value with no string behind it must still read as an empty text rather than a null
    // pointer.
    RValue nullString = Kind(VALUE_STRING);
    EXPECT_STREQ(TWGS(&nullString, 0), "");
    RValue_Free(&args[5]);
}

TEST_F(ReaderTest, EarlierTextsStayValidWhileTheScratchGrows) {
    // Many long number texts in one call: the scratch grows several times, and every text
    // handed out before must keep its place and contents.
    std::vector<RValue> args;
    // Doubles near 1e15 are 0.125 apart, so the added 0.25 is kept exactly and each text is
    // different. A text takes 19 characters and a terminator, about 6000 bytes for all 300.
    for (int i = 0; i < 300; ++i) args.push_back(Real(1e15 + i + 0.25));
    std::vector<const char*> texts;
    std::vector<std::string> copies;
    for (int i = 0; i < 300; ++i) {
        texts.push_back(TWGS(args.data(), i));
        // Copied at once, before later calls can touch the scratch; comparing the pointers only
        // with each other afterwards would not show overwritten contents.
        copies.emplace_back(texts.back());
    }
    // As many distinct addresses as texts means no place was handed out twice.
    std::set<const char*> distinct(texts.begin(), texts.end());
    EXPECT_EQ(distinct.size(), texts.size());
    for (int i = 0; i < 300; ++i) EXPECT_EQ(std::string(texts[i]), copies[i]) << i;
    EXPECT_EQ(copies[3], "1000000000000003.25");
    // A reset makes room again.
    char* start = Code_ResetStringScratch();
    // The first text after the reset lands at the very start of the scratch, so pointers taken
    // before a reset must not be read after it.
    EXPECT_EQ(TWGS(args.data(), 0), start);
}

TEST_F(ReaderTest, ReadersStopAtTheArgumentCountOfTheCall) {
    RValue args[3] = {Real(1), Real(42), Real(43)};
    // Announces one argument although the array holds three: indexes 1 and 2 must read as
    // undefined, not as the 42 and 43 stored there.
    BuiltinCallScope call("two_args", 1);
    EXPECT_EQ(TWGI32(args, 0), 1);
    EXPECT_EQ(ErrorOf([&] { TWGI32(args, 1); }),
              "two_args argument 2 incorrect type (undefined) expecting a Number (TWGI32)");
    EXPECT_EQ(ErrorOf([&] { TWGS(args, 2); }), "two_args argument 3 incorrect type (undefined) expecting a String (TWGS)");
    EXPECT_FALSE(TWGB(args, 1));  // undefined is a Boolean's false
    // With errors suppressed, a read beyond the count gives the reader's fallback, not the stored
    // value.
    g_CodeErrorsSuppressed = true;
    EXPECT_EQ(TWGR(args, 1), 0.0);
    EXPECT_EQ(TWGPtrOrInt(args, 2), -1);
    g_CodeErrorsSuppressed = false;
    // The extension interface carries its own arrays.
    EXPECT_EQ(g_ExtensionArgReaders.TWGI32(args, 1), 42);
    EXPECT_EQ(g_ExtensionArgReaders.TWGR(args, 2), 43.0);
    {
        // A nested call brings its own count, so index 2 becomes readable. The enclosing braces
        // end this scope before the checks below, which need the outer name and count to be
        // restored.
        BuiltinCallScope inner("three_args", 3);
        EXPECT_EQ(TWGI32(args, 2), 43);
    }
    EXPECT_STREQ(CurrentFunctionName, "two_args");
    EXPECT_EQ(CurrentFunctionArgCount, 1);
}

TEST_F(ReaderTest, StructsGoThroughToNumber) {
    TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue v = Object(s);
    // The two answers differ so that each result shows which form its reader asked for. TWGI64
    // must pass force64 and get 2^40; the others get -3.75, which TWGI32 cuts to -3 and TWGU32
    // returns as 4294967293.
    g_ScriptHooks.toNumber = [](RValue* out, RValue*, bool force64) {
        if (force64) {
            *out = Int64(1LL << 40);
        } else {
            *out = Real(-3.75);
        }
        return 0;
    };
    EXPECT_EQ(TWGR(&v, 0), -3.75);
    EXPECT_EQ(TWGI32(&v, 0), -3);
    EXPECT_EQ(TWGI64(&v, 0), 1LL << 40);
    EXPECT_EQ(TWGU32(&v, 0), static_cast<uint32_t>(-3));
}

// ---- indexed access ---------------------------------------------------------------------------

TEST_F(ReaderTest, ReadPastTheEndGivesZeroAndTheIndexError) {
    RValue a = Arr({Real(10), Real(20)});
    // Starts as a string to show that a failed read replaces the old content with a real 0 instead
    // of leaving it.
    RValue out = Str("old");
    EXPECT_FALSE(RValue_GetIndexed(&out, &a, nullptr, 5, false, false));
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 0.0);
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(ArrayIndexError.index, 5);
    EXPECT_EQ(ArrayIndexError.length, 2);
    // Cleared so that the length checked next can only come from the read at -1.
    ArrayIndexError_Clear();
    EXPECT_FALSE(RValue_GetIndexed(&out, &a, nullptr, -1, false, false));
    EXPECT_EQ(ArrayIndexError.length, 2);
    // An array value with no array behind it counts as length 0, so even index 0 is past its end.
    RValue nullArray = Kind(VALUE_ARRAY);
    EXPECT_FALSE(RValue_GetIndexed(&out, &nullArray, nullptr, 0, false, false));
    EXPECT_EQ(ArrayIndexError.length, 0);
    EXPECT_TRUE(RValue_GetIndexed(&out, &a, nullptr, 1, false, false));
    EXPECT_EQ(out.val, 20.0);
}

TEST_F(ReaderTest, IndexingANonArray) {
    RValue n = Real(4);
    RValue out = Undefined();
    EXPECT_EQ(ErrorOf([&] { RValue_GetIndexed(&out, &n, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    // ARRAY_INDEX_NO_INDEX asks for the value as a whole, which works on a non-array too. With
    // errors suppressed, a real index gives the same result: the number itself.
    EXPECT_TRUE(RValue_GetIndexed(&out, &n, nullptr, ARRAY_INDEX_NO_INDEX, false, false));
    EXPECT_EQ(out.val, 4.0);
    g_CodeErrorsSuppressed = true;
    EXPECT_TRUE(RValue_GetIndexed(&out, &n, nullptr, 0, false, false));
    EXPECT_EQ(out.val, 4.0);
}

TEST_F(ReaderTest, WholeValueReadStampsTheArray) {
    // Reading an array as a whole writes this id into the array's owner field, so it must be set
    // before the read.
    ArrayOwner = 5;
    RValue a = Arr({Real(1)});
    RValue out = Undefined();
    EXPECT_TRUE(RValue_GetIndexed(&out, &a, nullptr, ARRAY_INDEX_NO_INDEX, false, false));
    EXPECT_EQ(out.pArray, a.pArray);
    EXPECT_EQ(a.pArray->owner, 5);
    // The read shares the array rather than copying it: one reference for a and one for out, which
    // the free below gives back.
    EXPECT_EQ(a.pArray->refCount, 2);
    RValue_Free(&out);
}

TEST_F(ReaderTest, GetArrayEntry) {
    RValue a = Arr({Real(1), Real(2)});
    // The result points into the array itself, so writing through it would change the element.
    // Out-of-range indexes and non-arrays give null without raising; an unset value raises.
    EXPECT_EQ(RValue_GetArrayEntry(&a, 1), &a.pArray->elements[1]);
    EXPECT_EQ(RValue_GetArrayEntry(&a, 2), nullptr);
    EXPECT_EQ(RValue_GetArrayEntry(&a, -1), nullptr);
    RValue n = Real(1);
    EXPECT_EQ(RValue_GetArrayEntry(&n, 0), nullptr);
    RValue u = Unset();
    EXPECT_EQ(ErrorOf([&] { RValue_GetArrayEntry(&u, 0); }), "ARRAY argument is unset");
}

// ---- property values ------------------------------------------------------------------------------

struct PropertyLog {
    TWObjectBase* self = nullptr;
    int argc = 0;
    int64_t index = 0;
    double stored = 0;
    int gets = 0;
    int sets = 0;
};
// Global because the callbacks are plain functions and can't carry a log of their own. A test
// assigns a fresh PropertyLog before relying on its counts.
PropertyLog g_Log;

void Getter(TWObjectBase* self, TWObjectBase*, RValue* result, int argc, RValue** args) {
    ++g_Log.gets;
    g_Log.self = self;
    g_Log.argc = argc;
    // The index is the getter's only argument and is read from the 64-bit integer field; the
    // setter gets the value first and the index second.
    g_Log.index = args[0]->v64;
    *result = Real(123);
}

void Setter(TWObjectBase* self, TWObjectBase*, RValue*, int argc, RValue** args) {
    ++g_Log.sets;
    g_Log.self = self;
    g_Log.argc = argc;
    g_Log.stored = args[0]->val;
    g_Log.index = args[1]->v64;
}

TEST_F(ReaderTest, PropertyElementsCallTheirGetterAndSetter) {
    g_Log = PropertyLog{};
    TWObjectBase* store = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue a = Arr({Real(0), Real(0)});
    // Binds store as self, so the reads and writes below can pass a null self and the callbacks
    // still receive store.
    Property_SetRValue(&a.pArray->elements[1], store, &Getter, &Setter);
    EXPECT_EQ(a.pArray->elements[1].pObj->className, std::string("Property"));

    RValue out = Undefined();
    EXPECT_TRUE(RValue_GetIndexed(&out, &a, nullptr, 1, false, false));
    EXPECT_EQ(out.val, 123.0);
    EXPECT_EQ(g_Log.self, store);
    EXPECT_EQ(g_Log.argc, 1);
    EXPECT_EQ(g_Log.index, 1);

    RValue v = Real(55);
    RValue_SetIndexed(&a, &v, nullptr, 1);
    EXPECT_EQ(g_Log.sets, 1);
    EXPECT_EQ(g_Log.argc, 2);
    EXPECT_EQ(g_Log.stored, 55.0);
    EXPECT_EQ(g_Log.index, 1);
    EXPECT_TRUE(RValue_IsProperty(&a.pArray->elements[1]));  // the element itself is unchanged

    // A property value as the whole target takes the store through its setter too.
    RValue& prop = a.pArray->elements[1];
    RValue_SetIndexed(&prop, &v, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(g_Log.sets, 2);
    // With no element involved, the setter receives the no-index marker itself as its index.
    EXPECT_EQ(g_Log.index, static_cast<int64_t>(ARRAY_INDEX_NO_INDEX));
    RValue got = Undefined();
    RValue_GetProperty(&got, &prop, nullptr, 0);
    EXPECT_EQ(got.val, 123.0);
    // Displaying the array also goes through the getter, so element 1 shows as 123 and not as the
    // 55 given to the setter.
    EXPECT_EQ(Display(a), "[ 0,123 ]");
}

TEST_F(ReaderTest, PropertyErrors) {
    RValue unbound = Undefined();
    // Bound to no self and given no setter: one value serves the null-self error, the read with a
    // self passed by the caller, and the missing-setter error.
    Property_SetRValue(&unbound, nullptr, &Getter, nullptr);
    RValue out = Undefined();
    EXPECT_EQ(ErrorOf([&] { RValue_GetProperty(&out, &unbound, nullptr, 0); }),
              "Dynamically bound property called with NULL self");
    TWObjectBase* self = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_Log = PropertyLog{};
    // The same property now works because the call supplies the self that the binding lacks.
    RValue_GetProperty(&out, &unbound, self, 3);
    EXPECT_EQ(g_Log.self, self);
    RValue v = Real(1);
    EXPECT_EQ(ErrorOf([&] { RValue_SetProperty(&unbound, &v, self, 0); }), "Unable to set property");
    RValue noGetter = Undefined();
    // A self is bound here, so the error can only come from the missing getter and not from the
    // null-self check.
    Property_SetRValue(&noGetter, self, nullptr, &Setter);
    EXPECT_EQ(ErrorOf([&] { RValue_GetProperty(&out, &noGetter, nullptr, 0); }), "Unable to get property");
}

}  // namespace
