/*
 * GoogleTest cases for a script machine's variable table, source line lookup, debug entries and
 * conversion of doubles to integers. The variable tests run on process-wide state, so their
 * fixture installs a small built-in lookup, picks the format and resets the table before each
 * test, then undoes this afterwards. The remaining tests use no fixture and build their inputs
 * locally. Ids returned by one call are fed to the name and argument lookups, so the order of
 * calls within a variable test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "script/code_unit.h"
#include "script/game_code.h"
#include "script/variables.h"
#include "script/vm_internal.h"

namespace {

// The only built-in is "x" with id 7; -1 reports a name that is not built in.
int FindBuiltin(const char* name) { return std::strcmp(name, "x") == 0 ? 7 : -1; }
const char* BuiltinName(int id) { return id == 7 ? "x" : nullptr; }

class VariablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Code_Variable_SetBuiltinLookup(FindBuiltin, BuiltinName);
        GameCode_SetVersion15(true);
        Code_Variable_Init(0, 10, 0);
    }
    // Runs even when an ASSERT ends the test body early, so later tests do not inherit the lookup
    // or the format flag.
    void TearDown() override
    {
        Code_Variable_SetBuiltinLookup(nullptr, nullptr);
        GameCode_SetVersion15(false);
        Code_Variable_Init(0, 0, 0);
    }
};

TEST_F(VariablesTest, LoadTimeIdsAndRunTimeNames)
{
    // The built-in takes no slot: after "x" gives 7, v0 still receives the first id, 100000.
    EXPECT_EQ(Code_Variable_FindAllocInstance("x", -1, 0), 7);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Code_Variable_FindAllocInstance(("v" + std::to_string(i)).c_str(), -1, 0), 100000 + i);
    EXPECT_EQ(Code_Variable_FindAllocInstance("v3", -1, 0), 100003);
    // v0 to v9 hold 100000 to 100009, so a name first seen here gets 100010.
    EXPECT_EQ(Code_Variable_FindAlloc(nullptr, "fresh"), 100010);
    EXPECT_STREQ(Code_Variable_GetName(nullptr, 0, 100010), "fresh");
    EXPECT_STREQ(Code_Variable_GetName(nullptr, 0, 7), "x");
    EXPECT_STREQ(Code_Variable_GetName(nullptr, 0, 100050), "<unknown variable>");
    // A plain lookup of an unknown name answers -1 instead of allocating an id.
    EXPECT_EQ(Code_Variable_LookupId("nothing"), -1);
    EXPECT_EQ(Code_Variable_FindForDebugger("v1", 3), -1);
    EXPECT_EQ(Code_Variable_FindForDebugger("v1", 1), 100001);
}

TEST_F(VariablesTest, OlderFormatGlobalNames)
{
    GameCode_SetVersion15(false);
    EXPECT_EQ(Code_Variable_FindGlobal("x"), 7);
    EXPECT_EQ(Code_Variable_FindGlobal("a"), 100000);
    EXPECT_EQ(Code_Variable_FindGlobal("b"), 100001);
    EXPECT_EQ(Code_Variable_FindGlobal("a"), 100000);
    EXPECT_STREQ(Code_Variable_GetName(nullptr, 0, 100001), "b");
}

TEST_F(VariablesTest, ArgumentNumberFollowsTheNameAfterTheTableStartsAnew)
{
    // The older table keeps short names inside its own storage, so the new name of the id
    // lies at the very address of the old one: only the new generation tells them apart.
    GameCode_SetVersion15(false);
    const int id = Code_Variable_FindAllocGlobalName("argument1");
    EXPECT_EQ(VM_ArgumentNumber(id), 1);
    const char* before = Code_Variable_GetName(nullptr, 0, id);
    Code_Variable_Init(0, 10, 0);
    ASSERT_EQ(Code_Variable_FindAllocGlobalName("argument0"), id);
    // EXPECT_EQ on char pointers compares addresses, not text, and so proves the storage was
    // reused. An answer remembered by id and address alone would still be 1 on the next line.
    EXPECT_EQ(Code_Variable_GetName(nullptr, 0, id), before);
    EXPECT_EQ(VM_ArgumentNumber(id), 0);
    Code_Variable_Init(0, 10, 0);
    ASSERT_EQ(Code_Variable_FindAllocGlobalName("total"), id);
    // -2 is the answer for a name that is not an argument.
    EXPECT_EQ(VM_ArgumentNumber(id), -2);
}

TEST(SourceLines, LineDirectiveRenumbersLaterLines)
{
    const char* text = "one\n#line other.txt 10\nthree\n";
    struct Case {
        int position;
        int line;
        const char* file;
    } cases[] = {{0, 1, nullptr}, {2, 1, nullptr}, {3, 10, "other.txt"}, {10, 10, "other.txt"}, {23, 11, "other.txt"}};
    for (const Case& c : cases) {
        VMDebugEntry e{0, c.position};
        char* file = nullptr;
        EXPECT_EQ(Code_GetSourceLine(&e, text, &file), c.line) << c.position;
        if (c.file) {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.file);
        } else {
            EXPECT_EQ(file, nullptr);
        }
        // The caller owns the returned file name and frees it with delete[], which does nothing
        // for the null cases.
        delete[] file;
    }
    // Position 24 is the "h" of "three"; the whole line comes back without its newline.
    VMDebugEntry e{0, 24};
    EXPECT_STREQ(Code_GetSourceLineText(&e, text), "three");
    EXPECT_EQ(Code_GetSourceLine(nullptr, text, nullptr), -1);
    EXPECT_STREQ(Code_GetSourceLineText(nullptr, text), "<unknown source line>");
}

TEST(DebugInfo, FindsTheLastEntryNotAbove)
{
    // Pairs of code offset and source position, sorted by offset: 29 lies between 12 and 30, so it
    // finds the entry for 12 and position 20.
    int32_t pairs[] = {4, 10, 12, 20, 30, 40};
    VMBuffer b;
    b.data = reinterpret_cast<uint8_t*>(pairs);
    b.size = sizeof pairs;
    EXPECT_FALSE(VMDebugInfo_Find(&b, 3).has_value());
    EXPECT_EQ(VMDebugInfo_Find(&b, 4)->sourcePosition, 10);
    EXPECT_EQ(VMDebugInfo_Find(&b, 29)->sourcePosition, 20);
    EXPECT_EQ(VMDebugInfo_Find(&b, 1000)->sourcePosition, 40);
    EXPECT_FALSE(VMDebugInfo_Find(nullptr, 4).has_value());
    // The buffer only borrowed the local array, so it is detached before b is destroyed.
    b.data = nullptr;
}

} // namespace

// The script machine's integer operands: not a number is 0 and a number past the integer
// saturates, answers that integer and bitwise operations give back to games.
TEST(VMIntegerOperands, NumbersTruncateSaturateAndNotANumberIsZero)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    // The literal 9223372036854775807.0 rounds to 2^63 as a double, one past INT64_MAX, so that
    // row tests saturation and not an exact conversion.
    struct Case {
        double d;
        int32_t i32;
        int64_t i64;
    } cases[] = {
        {0.0, 0, 0},
        {7.9, 7, 7},
        {-7.9, -7, -7},
        {2147483647.5, INT32_MAX, 2147483647},
        {2147483648.0, INT32_MAX, 2147483648},
        {-2147483648.5, INT32_MIN, -2147483648},
        {-2147483649.0, INT32_MIN, -2147483649},
        {9.2e18, INT32_MAX, 9200000000000000000},
        {9223372036854775807.0, INT32_MAX, INT64_MAX},
        {-9223372036854775808.0, INT32_MIN, INT64_MIN},
        {1e300, INT32_MAX, INT64_MAX},
        {-1e300, INT32_MIN, INT64_MIN},
        {kInf, INT32_MAX, INT64_MAX},
        {-kInf, INT32_MIN, INT64_MIN},
        {kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VM_TruncToI32(c.d), c.i32) << c.d;
        EXPECT_EQ(VM_TruncToI64(c.d), c.i64) << c.d;
    }
}

// The operands answer as they did before they were built on the shared clamp: the earlier rule
// is the oracle, over the boundaries, their neighbours one step either way and a sweep of
// magnitudes of both signs.
TEST(VMIntegerOperands, AnswersAsTheEarlierRuleAtEveryBoundaryAndAcrossMagnitudes)
{
    // Only NaN differs from itself. The range tests must come before the cast, since casting an
    // out-of-range double to int32_t is undefined behaviour.
    const auto earlier = [](double d) -> int32_t {
        if (!(d == d)) return 0;
        if (d >= 2147483647.0) return INT32_MAX;
        if (d <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(d);
    };
    std::vector<double> values = {-0.5, 0.5, -0.0, 0.0, 2147483647.0, 2147483647.5, 2147483646.5, 2147483646.9999,
                                  -2147483648.0, -2147483648.5, -2147483647.5, -2147483647.9999, 4.9e-324,
                                  -4.9e-324, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double b : {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 0.0, 1.0, -1.0}) {
        // The neighbours are adjacent doubles, not integers: the one just below 2147483647.0 must
        // truncate to 2147483646.
        values.push_back(std::nextafter(b, -1e300));
        values.push_back(std::nextafter(b, 1e300));
    }
    for (double m = 1e-6; m < 1e300; m *= 3.7) {
        values.push_back(m);
        values.push_back(-m);
    }
    for (double d : values) EXPECT_EQ(VM_TruncToI32(d), earlier(d)) << d;
}
