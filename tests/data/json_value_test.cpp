// JSON values: the writer's exact text, the member table's hashing, probing, growth and
// order, the value array, the print buffer and the typed getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data/json_value.h"
#include "json_test_support.h"

namespace {

// Builds JSON values with the JSON_New calls, hands them to objects and arrays, and compares what
// comes back through the writer, the getters and the structures' own fields. An add takes over the
// caller's reference, so a value that the test still needs gets an extra JSON_AddRef first. Text
// gives the written form used by most writer checks, while SlotOf and Order give two views of a
// member table: where a key sits and in which sequence members are linked. Capacities, slots,
// hashes and resize counts are exact expectations, so a change to a growth or hashing rule shows
// up here even if the JSON text stays the same.
std::string Text(JsonValue* v) { return JSON_ToString(v); }

// ---- writer -----------------------------------------------------------------------------------

struct DoubleCase {
    double value;
    const char* text;
};

class JsonDoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(JsonDoubleText, IsWrittenWithThirtyTwoDigitsAndAPoint) {
    Held v(JSON_NewDouble(GetParam().value));
    EXPECT_EQ(Text(v.v), GetParam().text);
}

// Whole numbers gain ".0" so that they still read as doubles. In the tie cases, 1 + 2^-32 ends in
// ...890625, where the dropped 5 follows an even 2 and rounds down, while 1 + 3 * 2^-32 ends in
// ...671875, where it follows an odd 7 and rounds up to 8. Infinities and NaN come out as quoted
// strings because JSON has no number for them.
INSTANTIATE_TEST_SUITE_P(
    Writer, JsonDoubleText,
    ::testing::Values(DoubleCase{0.5, "0.5"}, DoubleCase{3.0, "3.0"}, DoubleCase{-0.0, "-0.0"}, DoubleCase{100000.0, "100000.0"},
                      DoubleCase{0.1, "0.10000000000000000555111512312578"},
                      DoubleCase{1e300, "1.0000000000000000525047602552044e+300"},
                      DoubleCase{1099511627776.0, "1099511627776.0"},
                      // A 33rd digit of exactly five rounds to even, then the trailing zeros go.
                      DoubleCase{1.0 + 0x1p-32, "1.0000000002328306436538696289062"},
                      DoubleCase{1.0 + 0x3p-32, "1.0000000006984919309616088867188"},
                      DoubleCase{12.0 + 0x1p-31, "12.000000000465661287307739257812"},
                      DoubleCase{1e-5, "1.0000000000000000818030539140313e-05"},
                      DoubleCase{0x1.8p-72, "3.1763735522036262715062093775487e-22"},
                      DoubleCase{123456789012345678.0, "123456789012345680.0"},
                      DoubleCase{0.0001, "0.00010000000000000000479217360238593"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "\"infinity\""},
                      DoubleCase{-std::numeric_limits<double>::infinity(), "\"-infinity\""},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), "\"nan\""}));

// The writer's own conversion gives printf's "%.32g" text for every kind of double: random bit
// patterns over the whole range (subnormals included), integers, short decimals, the
// neighbours of powers of ten where rounding turns, every binary exponent from 2^-130 to
// 2^19 (both edges of the exact digit path), and ties: an integer of d digits plus an odd
// multiple of 2^-(33 - d), whose 33rd significant digit is its last, a five.
TEST(JsonWriter, DoubleTextIsPrintfsThirtyTwoDigitGeneralForm) {
    // The fixed seed repeats the engine's sequence on each run, so a reported mismatch can be
    // reproduced with the same build.
    std::mt19937_64 rng(20261213);
    auto next = [&](int i) {
        switch (i % 6) {
            case 0: {
                double d;
                const uint64_t bits = rng();
                std::memcpy(&d, &bits, sizeof d);
                return d;
            }
            // The shift by 0 to 63 bits spreads the integers over short and long lengths;
            // unshifted values would nearly all be close to the 64-bit limit.
            case 1: return static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1));
            case 2: return static_cast<double>(rng() % 2000000) / static_cast<double>(1 + rng() % 1000);
            case 3: {
                // The exponent is counted for the lowest mantissa bit, hence 1075 and not 1023.
                // The range 945 to 1094 gives that bit a weight of 2^-130 to 2^19 and avoids the
                // reserved exponents 0 and 2047, so each result is a normal finite number.
                const uint64_t biased = 1075 - 130 + rng() % 150;
                const uint64_t bits = (rng() & ((uint64_t{1} << 52) - 1)) | (biased << 52) | (rng() & (uint64_t{1} << 63));
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return d;
            }
            case 4: {
                // With k fraction bits the integer part gets 33 - k digits: k = 25 gives 8 digits
                // from low = 10^7, and k = 32 gives one digit from low = 1. The sum is exact in a
                // double, since even 8 digits (27 bits) plus 25 fraction bits stay within 53.
                const int k = 25 + static_cast<int>(rng() % 8);
                const auto low = static_cast<uint64_t>(std::pow(10.0, 32 - k));
                const uint64_t whole = low + rng() % (9 * low);
                // Setting the lowest bit keeps the fraction from reducing, so it has exactly k
                // decimals and the last is a five. An even numerator would end sooner and leave no
                // tie.
                const uint64_t odd = (rng() & ((uint64_t{1} << k) - 1)) | 1;
                return static_cast<double>(whole) + std::ldexp(static_cast<double>(odd), -k);
            }
            default: {
                const double p = std::pow(10.0, static_cast<int>(rng() % 600) - 300);
                // One step below or above the power of ten decides whether rounding carries into a
                // new leading digit, which also changes the decimal exponent.
                return rng() % 2 ? std::nextafter(p, 0.0) : std::nextafter(p, 1e308);
            }
        }
    };
    int mismatches = 0;
    for (int i = 0; i < 3000000; ++i) {
        const double d = next(i);
        // About one in 2048 random bit patterns is a NaN. Its printf spelling varies by platform,
        // so it is left to the fixed cases above.
        if (std::isnan(d)) continue;
        // The extra byte holds the terminator that strcmp relies on. The longest "%.32g" text is
        // 39 characters (sign, 32 digits, point and a five-character exponent), so 64 bytes hold
        // it.
        char mine[kJsonDoubleTextMax + 1], theirs[64];
        const int32_t n = JSON_FormatDouble(d, mine);
        std::snprintf(theirs, sizeof theirs, "%.32g", d);
        // The returned length is checked as well as the text, because a caller may append by
        // length without looking for the terminator.
        if (n != static_cast<int32_t>(std::strlen(theirs)) || std::strcmp(mine, theirs) != 0) {
            ADD_FAILURE() << theirs << " written as " << mine;
            // Ten failures are enough to show a pattern; a broken conversion could otherwise
            // report millions.
            if (++mismatches == 10) break;
        }
    }
}

TEST(JsonWriter, ScalarsAndStrings) {
    Held n(JSON_NewNull()), t(JSON_NewBoolean(7)), f(JSON_NewBoolean(0)), i(JSON_NewInt(-42));
    EXPECT_EQ(Text(n.v), "null");
    EXPECT_EQ(Text(t.v), "true");
    EXPECT_EQ(Text(f.v), "false");
    EXPECT_EQ(Text(i.v), "-42");
    EXPECT_EQ(Text(nullptr), "null");
    Held s(JSON_NewString("a\tb/c\"d\\e\b\n\r\x01\x1f\xc3\xa9"));
    EXPECT_EQ(Text(s.v), "\"a\\tb\\/c\\\"d\\\\e\\b\\n\\r\\u0001\\u001f\xc3\xa9\"");
    Held empty(JSON_NewString(nullptr));
    EXPECT_EQ(Text(empty.v), "\"\"");
}

TEST(JsonWriter, ObjectsAndArraysSpacing) {
    Held o(JSON_NewObject());
    EXPECT_EQ(Text(o.v), "{ }");
    JSON_ObjectAdd(o.v, "a", JSON_NewInt(1));
    EXPECT_EQ(Text(o.v), "{ \"a\": 1 }");
    JSON_ObjectAdd(o.v, "x", nullptr);
    EXPECT_EQ(Text(o.v), "{ \"a\": 1, \"x\": null }");

    Held a(JSON_NewArray());
    EXPECT_EQ(Text(a.v), "[ ]");
    JSON_ArrayAdd(a.v, JSON_NewInt(1));
    JSON_ArrayAdd(a.v, nullptr);
    JSON_ArrayAdd(a.v, JSON_NewString("s"));
    EXPECT_EQ(Text(a.v), "[ 1, null, \"s\" ]");

    Held nested(JSON_NewObject());
    // The references pass upwards, inner to list and list to nested, so only the outermost object
    // is held by the test.
    JsonValue* inner = JSON_NewObject();
    JSON_ObjectAdd(inner, "b\"/", JSON_NewBoolean(1));
    JsonValue* list = JSON_NewArray();
    JSON_ArrayAdd(list, JSON_NewInt(1));
    JSON_ArrayAdd(list, inner);
    JSON_ObjectAdd(nested.v, "a", list);
    EXPECT_EQ(Text(nested.v), "{ \"a\": [ 1, { \"b\\\"\\/\": true } ] }");
}

TEST(JsonWriter, TheKeyXWithAnAbsentValueIsWrittenNull) {
    Held o(JSON_NewObject());
    JSON_ObjectAdd(o.v, "x", nullptr);
    EXPECT_EQ(Text(o.v), "{ \"x\": null }");
    // JSON_ObjectGet returns null here even though the member exists, so only JSON_ObjectHas can
    // tell a null member from a missing one.
    EXPECT_TRUE(JSON_ObjectHas(o.v, "x"));
    EXPECT_EQ(JSON_ObjectGet(o.v, "x"), nullptr);
}

TEST(JsonWriter, PrintBufferIsReusedAndRebuilt) {
    Held a(JSON_NewArray());
    const char* first = JSON_ToString(a.v);
    JsonPrintBuffer* pb = a.v->printBuffer;
    ASSERT_NE(pb, nullptr);
    // The text is compared before the array is written again, since the next JSON_ToString
    // rebuilds the same print buffer.
    EXPECT_STREQ(first, "[ ]");
    JSON_ArrayAdd(a.v, JSON_NewInt(5));
    EXPECT_STREQ(JSON_ToString(a.v), "[ 5 ]");
    EXPECT_EQ(a.v->printBuffer, pb);
    // Other types give their JSON text through GetString; strings their own text.
    EXPECT_STREQ(JSON_GetString(a.v), "[ 5 ]");
    Held s(JSON_NewString("q\""));
    EXPECT_STREQ(JSON_GetString(s.v), "q\"");
    // A null value has no string here, whereas JSON_ToString writes it as the text null.
    EXPECT_EQ(JSON_GetString(nullptr), nullptr);
}

// ---- print buffer -------------------------------------------------------------------------------

TEST(JsonPrintBuffer, GrowsToTwiceOrWhatIsNeededPlusEight) {
    JsonPrintBuffer* pb = JsonPrint_New();
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->capacity, 32);
    const std::string forty(40, 'a');
    ASSERT_TRUE(JsonPrint_Append(pb, forty.data(), 40));
    EXPECT_EQ(pb->capacity, 64);  // max(64, 40 + 8)
    const std::string hundred(100, 'b');
    ASSERT_TRUE(JsonPrint_Append(pb, hundred.data(), 100));
    EXPECT_EQ(pb->capacity, 148);  // max(128, 140 + 8)
    EXPECT_EQ(pb->length, 140);
    EXPECT_EQ(std::strlen(pb->text), 140u);
    // A formatted text longer than the 128-byte local buffer arrives whole.
    const std::string big(300, 'c');
    ASSERT_TRUE(JsonPrint_Printf(pb, "<%s>", big.c_str()));
    // The start is taken from pb->text afresh because growing may have moved the buffer. The 302
    // new characters follow the 140 already there.
    EXPECT_EQ(std::string(pb->text + 140), "<" + big + ">");
    JsonPrint_Reset(pb);
    EXPECT_EQ(pb->length, 0);
    EXPECT_STREQ(pb->text, "");
    JsonPrint_Free(pb);
}

// ---- member table ------------------------------------------------------------------------------

TEST(JsonTable, HashOfSignedBytes) {
    EXPECT_EQ(JsonTable_HashText(""), 0u);
    EXPECT_EQ(JsonTable_HashText("a"), 0x9E370062u);
    EXPECT_EQ(JsonTable_HashText("ab"), 0x57EE31C5u);
    EXPECT_EQ(JsonTable_HashText("hello"), 0x7C5A5099u);
    // Both one-byte hashes are 0x9E370001 plus the byte: 97 gives 0x9E370062 and -23 gives
    // 0x9E36FFEA. Read as unsigned 233, the byte would give 0x9E3700EA, so the result must not
    // depend on the platform's char.
    EXPECT_EQ(JsonTable_HashText("\xe9"), 0x9E36FFEAu);  // the byte counts as -23
}

// Scans the raw slots without hashing, so it reports where a key really sits even if lookup is
// wrong. Empty and freed markers are ruled out before strcmp because they are not key texts.
// Returns -1 if the key is in no slot.
int SlotOf(JsonTable* t, const char* key) {
    for (int i = 0; i < t->size; ++i) {
        const void* k = t->table[i].key;
        if (!JsonTable_IsEmptyKey(k) && !JsonTable_IsFreedKey(k) && std::strcmp(static_cast<const char*>(k), key) == 0)
            return i;
    }
    return -1;
}

// Follows the links from head, so the result is the order in which members are written,
// independent of their slots.
std::vector<std::string> Order(JsonTable* t) {
    std::vector<std::string> keys;
    for (JsonTableEntry* e = t->head; e; e = e->next) keys.push_back(static_cast<const char*>(e->key));
    return keys;
}

TEST(JsonTable, LinearProbingSkipsDeletedSlotsAndReusesThem) {
    Held o(JSON_NewObject());
    JsonTable* t = JSON_GetObjectTable(o.v);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 16);
    // "ab", "ar" and "ba" all hash to slot 5 of 16.
    JSON_ObjectAdd(o.v, "ab", JSON_NewInt(1));
    JSON_ObjectAdd(o.v, "ar", JSON_NewInt(2));
    EXPECT_EQ(SlotOf(t, "ab"), 5);
    EXPECT_EQ(SlotOf(t, "ar"), 6);
    EXPECT_EQ(t->collisions, 1);
    ASSERT_EQ(JsonTable_Delete(t, "ab"), 0);
    // The slot is marked freed, not empty. A search for "ar" also starts at slot 5 and would stop
    // at an empty slot before reaching slot 6.
    EXPECT_TRUE(JsonTable_IsFreedKey(t->table[5].key));
    EXPECT_EQ(JSON_GetInt(JSON_ObjectGet(o.v, "ar")), 2);  // found past the deleted slot
    JSON_ObjectAdd(o.v, "ba", JSON_NewInt(3));
    EXPECT_EQ(SlotOf(t, "ba"), 5);
    // "ba" sits in the lower slot but was added later, so reusing a slot must not affect the
    // member order.
    EXPECT_EQ(Order(t), (std::vector<std::string>{"ar", "ba"}));
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(JsonTable_Delete(t, "zz"), -1);
}

TEST(JsonTable, ARepeatedKeyReplacesTheMemberAndMovesItToTheEnd) {
    Held o(JSON_NewObject());
    JsonValue* first = JSON_AddRef(JSON_NewInt(1));  // the test keeps one reference
    JSON_ObjectAdd(o.v, "a", first);
    JSON_ObjectAdd(o.v, "b", JSON_NewInt(2));
    // One reference is the test's and one the table's; the add took over the second without
    // raising the count.
    EXPECT_EQ(first->refCount, 2);
    JSON_ObjectAdd(o.v, "a", JSON_NewInt(3));
    EXPECT_EQ(first->refCount, 1);  // the table released its reference
    // This drops the last reference, so the count has to be read before it.
    JSON_Release(first);
    EXPECT_EQ(Order(JSON_GetObjectTable(o.v)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Text(o.v), "{ \"b\": 2, \"a\": 3 }");
}

TEST(JsonTable, DoublesOnceMoreThanTwoThirdsAreLiveKeepingTheOrder) {
    Held o(JSON_NewObject());
    JsonTable* t = JSON_GetObjectTable(o.v);
    std::vector<std::string> keys;
    for (int i = 0; i < 11; ++i) {
        keys.push_back("k" + std::to_string(i));
        // The vector may move its strings as it grows, so the checks below hold only if the table
        // does not depend on the pointer passed here.
        JSON_ObjectAdd(o.v, keys.back().c_str(), JSON_NewInt(i));
    }
    EXPECT_EQ(t->size, 16);  // 10 > 10.56 does not hold before the eleventh insert
    keys.push_back("k11");
    JSON_ObjectAdd(o.v, "k11", JSON_NewInt(11));  // 11 > 10.56: doubled first
    EXPECT_EQ(t->size, 32);
    EXPECT_EQ(t->resizes, 1);
    EXPECT_EQ(Order(t), keys);
    // Doubling changes the slot a hash maps to, so each earlier key is looked up again to show
    // that it was placed afresh.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(JSON_GetInt(JSON_ObjectGet(o.v, keys[i].c_str())), i);
    EXPECT_EQ(SlotOf(t, "k11") >= 0, true);
}

TEST(JsonTable, LookupEndsInATableWithoutEmptySlots) {
    // Size 4: "c", "d", "a", "b" hash to slots 0, 1, 2, 3.
    JsonTable* t = JsonTable_New(4, nullptr, &JsonTable_HashText, [](const void* a, const void* b) {
        return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 1 : 0;
    });
    ASSERT_NE(t, nullptr);
    // Only three keys are live at once: the growth limit for 4 slots is 2.64, so a fourth insert
    // on top of three would double the table. Deleting them first lets "b" take the last empty
    // slot at size 4.
    for (const char* k : {"c", "d", "a"}) ASSERT_EQ(JsonTable_Insert(t, k, nullptr), 0);
    for (const char* k : {"c", "d", "a"}) ASSERT_EQ(JsonTable_Delete(t, k), 0);
    ASSERT_EQ(JsonTable_Insert(t, "b", nullptr), 0);
    ASSERT_EQ(JsonTable_Delete(t, "b"), 0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(JsonTable_IsFreedKey(t->table[i].key));
    // No empty slot is left to end the probe, so the search has to stop by itself after going
    // round the table; otherwise this call would never return.
    EXPECT_EQ(JsonTable_LookupEntry(t, "zz"), nullptr);
    EXPECT_EQ(t->count, 0);
    JsonTable_Free(t);
}

// ---- array ------------------------------------------------------------------------------------

TEST(JsonArray, GrowsPastItsFirstCapacity) {
    Held a(JSON_NewArray());
    EXPECT_EQ(a.v->o.array->capacity, 32);
    // The 33rd element is the first that does not fit in 32 places, so this loop causes exactly
    // one doubling.
    for (int i = 0; i < 33; ++i) JSON_ArrayAdd(a.v, JSON_NewInt(i));
    EXPECT_EQ(a.v->o.array->capacity, 64);
    EXPECT_EQ(JSON_ArrayLength(a.v), 33);
    EXPECT_EQ(JSON_GetInt(JSON_ArrayGetItem(a.v, 32)), 32);
    // Index 33 is one past the last element; it and a negative index yield null instead of reading
    // outside the array.
    EXPECT_EQ(JSON_ArrayGetItem(a.v, 33), nullptr);
    EXPECT_EQ(JSON_ArrayGetItem(a.v, -1), nullptr);
    Held notArray(JSON_NewInt(1));
    EXPECT_EQ(JSON_ArrayLength(notArray.v), 0);
    JSON_ArrayAdd(notArray.v, JSON_NewInt(2));  // released, not leaked
}

TEST(JsonArray, ASharedElementLivesUntilItsLastHolderGoes) {
    JsonValue* shared = JSON_NewString("s");
    Held a(JSON_NewArray());
    Held b(JSON_NewArray());
    // The extra reference goes to the first array and the original one to the second, so each
    // array can release its own.
    JSON_ArrayAdd(a.v, JSON_AddRef(shared));
    JSON_ArrayAdd(b.v, shared);
    EXPECT_EQ(shared->refCount, 2);
    JSON_Release(a.v);
    // Clearing the pointer keeps the holder from referring to an array the test has already
    // released.
    a.v = nullptr;
    EXPECT_EQ(Text(b.v), "[ \"s\" ]");
}

// ---- getters ----------------------------------------------------------------------------------

struct GetterCase {
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters, digits or underscores.
    const char* name;
    // A function and not a ready value, so each test creates its own value while it runs.
    JsonValue* (*make)();
    bool boolean;
    double number;
    int32_t integer;
};

class JsonGetters : public ::testing::TestWithParam<GetterCase> {};

TEST_P(JsonGetters, ConvertEveryType) {
    Held v(GetParam().make());
    EXPECT_EQ(JSON_GetBoolean(v.v), GetParam().boolean);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
    if (std::isnan(GetParam().number)) {
        EXPECT_TRUE(std::isnan(JSON_GetDouble(v.v)));
    }
    else EXPECT_EQ(JSON_GetDouble(v.v), GetParam().number);
    EXPECT_EQ(JSON_GetInt(v.v), GetParam().integer);
}

// Doubles become integers by truncation, -2.75 to -2, and values too large stop at INT32_MAX. Text
// gives its leading number, so "12.5abc" is 12.5 and then 12, while "abc" is 0 yet still true as a
// boolean. NaN also counts as true but has the integer 0.
INSTANTIATE_TEST_SUITE_P(
    Types, JsonGetters,
    ::testing::Values(GetterCase{"None", [] { return static_cast<JsonValue*>(nullptr); }, false, 0, 0},
                      GetterCase{"Null", [] { return JSON_NewNull(); }, false, 0, 0},
                      GetterCase{"True", [] { return JSON_NewBoolean(1); }, true, 1, 1},
                      GetterCase{"Double", [] { return JSON_NewDouble(-2.75); }, true, -2.75, -2},
                      GetterCase{"HugeDouble", [] { return JSON_NewDouble(1e20); }, true, 1e20, INT32_MAX},
                      GetterCase{"NaN", [] { return JSON_NewDouble(std::nan("")); }, true, std::nan(""), 0},
                      GetterCase{"Int", [] { return JSON_NewInt(0); }, false, 0, 0},
                      GetterCase{"NumericText", [] { return JSON_NewString("12.5abc"); }, true, 12.5, 12},
                      GetterCase{"Text", [] { return JSON_NewString("abc"); }, true, 0, 0},
                      GetterCase{"HugeIntText", [] { return JSON_NewString("99999999999"); }, true, 99999999999.0, INT32_MAX},
                      GetterCase{"EmptyText", [] { return JSON_NewString(""); }, false, 0, 0},
                      GetterCase{"Object", [] { return JSON_NewObject(); }, false, 0, 0}),
    [](const ::testing::TestParamInfo<GetterCase>& info) { return std::string(info.param.name); });

}  // namespace
