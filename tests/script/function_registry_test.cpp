/*
 * Exercises a global table of named routines: adding, growing, finding by name, replacing and
 * asking for argument counts. An entry's index is the order in which it was added, and callers
 * rely on it staying the same when the table grows. The fixture empties the table before and after
 * a test, so indices start at 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/function_registry.h"

namespace {

void A(RValue&, CInstance*, CInstance*, int, RValue*) {}
void B(RValue&, CInstance*, CInstance*, int, RValue*) {}

class FunctionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Code_Function_Free(); }
    void TearDown() override { Code_Function_Free(); }
};

TEST_F(FunctionRegistryTest, GrowsBy500AndKeepsIndices)
{
    // The 501st entry no longer fits the first 500 slots, so f499 and f500 lie on either side of
    // the growth.
    for (int i = 0; i < 501; ++i) Code_Function_Add(("f" + std::to_string(i)).c_str(), A, i % 3, 0);
    EXPECT_EQ(Code_Function_Capacity(), 1000);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("f499", &index));
    EXPECT_EQ(index, 499);
    ASSERT_TRUE(Code_Function_Find("f500", &index));
    EXPECT_EQ(index, 500);
}

// A registry that keeps growing (a load registers every family again) must not move its
// entries every 500 additions: that copied and zero-filled the whole table each time.
TEST_F(FunctionRegistryTest, ALargeRegistryMovesItsEntriesRarely)
{
    const CodeFunctionEntry* first = nullptr;
    int moves = 0;
    for (int i = 0; i < 64000; ++i) {
        Code_Function_Add("f", A, 0, 0);
        const CodeFunctionEntry* now = nullptr;
        Code_Function_GetInfo(0, &now, nullptr, nullptr);
        // The first addition counts as a move because first starts as null. Growing by 500 slots
        // at a time would take 128 steps to reach 64000, far above the limit of 20.
        if (now != first) ++moves;
        first = now;
    }
    EXPECT_EQ(Code_Function_Capacity(), 64000);
    EXPECT_LE(moves, 20);
}

TEST_F(FunctionRegistryTest, FindReplaceAndArgCounts)
{
    Code_Function_Add("dup", A, 2, 0);
    Code_Function_Add("dup", A, 5, 1);
    Code_Function_Add("any", A, -1, 0);
    // A long name is stored whole and found exactly.
    std::string longName(80, 'x');
    Code_Function_Add(longName.c_str(), A, 0, 0);
    // Starts at 0 so that the -1 below proves a failed search writes the index.
    int index = 0;
    EXPECT_FALSE(Code_Function_Find("", &index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(Code_Function_Find(nullptr, &index));
    ASSERT_TRUE(Code_Function_Find("dup", &index));
    // Both entries named dup are kept, and a search yields the earlier one.
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(Code_Function_Find(longName.c_str(), &index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(Code_Function_Find(std::string(63, 'x').c_str(), &index));

    // Replacing goes by name and changes the first match, so entry 1 keeps A.
    Code_Function_Replace("dup", B);
    TRoutine cb = nullptr;
    Code_Function_GetInfo(1, nullptr, &cb, nullptr);
    EXPECT_EQ(cb, A);
    Code_Function_GetInfo(0, nullptr, &cb, nullptr);
    EXPECT_EQ(cb, B);

    // -1 comes back for 100000 and for entry 2, which was registered with -1; -100 marks an index
    // that has no entry.
    EXPECT_EQ(Code_Function_GetArgCount(100000), -1);
    EXPECT_EQ(Code_Function_GetArgCount(-1), -100);
    EXPECT_EQ(Code_Function_GetArgCount(Code_Function_Count()), -100);
    EXPECT_EQ(Code_Function_GetArgCount(2), -1);
    EXPECT_EQ(Code_Function_GetArgCount(500000), -100);
}

} // namespace
