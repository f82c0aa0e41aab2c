/*
 * Runs the array built-ins by name and checks their results, their exact error texts and the array
 * left behind. Inputs are built with Nums or A, passed through Call, CallReal or CallError, and
 * read back with Reals or through pArray. Copying an array RValue shares the array, so a test sees
 * a call's effect through the variable it passed. The native comparators talk to their tests
 * through file-level state (SeenPairs, g_ThrowAfter, g_Victim), which has to be set up before the
 * sort runs. ArrayOwner outlives a test too, so the test that changes it puts it back to 0.
 */
#include <random>
#include <vector>

#include "builtin_fixture.h"
#include "script/builtins_array.h"
#include "script/value_compare.h"

using namespace script_test;

namespace {

// Adds helpers that turn arrays into plain vectors and back, so that whole arrays can be compared
// in one expectation.
class ArrayBuiltinsTest : public BuiltinTest {
protected:
    // The elements of an array value as reals (NaN for other kinds).
    static std::vector<double> Reals(const RValue& v) {
        // A value that is not an array gives the same empty vector as an array of length 0, so
        // tests for empty results check the kind or pArray->length instead.
        std::vector<double> out;
        if (RValue_Kind(&v) != VALUE_ARRAY || !v.pArray) return out;
        for (int i = 0; i < v.pArray->length; ++i) {
            const RValue& e = v.pArray->elements[i];
            // NaN is unequal even to itself, so an element of another kind makes the vector
            // comparison fail whatever was expected there.
            out.push_back(RValue_Kind(&e) == VALUE_REAL ? e.val : std::nan(""));
        }
        return out;
    }
    RValue Nums(std::vector<double> values) {
        std::vector<RValue> items;
        for (double d : values) items.push_back(Real(d));
        return A(items);
    }
};

TEST_F(ArrayBuiltinsTest, CreateLengthAndHeight) {
    EXPECT_EQ(Reals(Call("array_create", {Real(3)})), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(Reals(Call("array_create", {Real(2), Real(7)})), (std::vector<double>{7, 7}));
    RValue empty = Call("array_create", {Real(0), Real(5)});
    // The kind is asserted first because the next line reads through pArray.
    ASSERT_EQ(RValue_Kind(&empty), VALUE_ARRAY);
    EXPECT_EQ(empty.pArray->length, 0);
    EXPECT_EQ(Call("array_create", {}).pArray->length, 0);
    // The fill value may be a text; the second slot is read to show that it reaches beyond the
    // first.
    RValue texts = Call("array_create", {Real(2), S("x")});
    EXPECT_STREQ(RValue_StringText(&texts.pArray->elements[1]), "x");

    RValue a = Nums({1, 2, 3});
    EXPECT_EQ(CallReal("array_length", {a}), 3);
    EXPECT_EQ(CallReal("array_length_1d", {a}), 3);
    // On a value that is not an array the length is undefined, while the height below is 0.
    EXPECT_EQ(KindOf(Call("array_length", {Real(4)})), VALUE_UNDEFINED);
    EXPECT_EQ(CallReal("array_height_2d", {Real(4)}), 0);
    // The rows differ in length on purpose: array_length_2d must measure the row asked for. Row 1
    // gives 4, row 2 is a plain number and gives 0, and rows 3 and -1 lie outside the grid and
    // give 0 without an error.
    RValue grid = A({Nums({1, 2}), Nums({1, 2, 3, 4}), Real(9)});
    EXPECT_EQ(CallReal("array_height_2d", {grid}), 3);
    EXPECT_EQ(CallReal("array_length_2d", {grid, Real(1)}), 4);
    EXPECT_EQ(CallReal("array_length_2d", {grid, Real(2)}), 0);
    EXPECT_EQ(CallReal("array_length_2d", {grid, Real(3)}), 0);
    EXPECT_EQ(CallReal("array_length_2d", {grid, Real(-1)}), 0);
}

TEST_F(ArrayBuiltinsTest, GetSetAndTheirErrors) {
    RValue a = Nums({10, 20});
    EXPECT_EQ(CallReal("array_get", {a, Real(1)}), 20);
    EXPECT_EQ(CallError("array_get", {a, Real(5)}), "array_get :: Index [5] out of range [2]");
    // A failed read must not leave the shared index error set once it has been reported, or a
    // later access could pick it up.
    EXPECT_FALSE(ArrayIndexError.set);
    // The text ends with one number in decimal and in eight hex digits; it is 0 for a real here
    // and 3 for the pointer in the reference test.
    EXPECT_EQ(CallError("array_get", {Real(3), Real(0)}), "array_get :: argument 0 is not an array 0(00000000)");

    RValue shared = a;  // a second variable holding the same array
    // Index 3 is beyond the length of 2, so the array grows to 4 and the skipped slot 2 becomes 0.
    Call("array_set", {a, Real(3), Real(40)});
    EXPECT_EQ(Reals(shared), (std::vector<double>{10, 20, 0, 40}));  // no copy, grown
    EXPECT_EQ(CallError("array_set", {a, Real(-1), Real(1)}), "array_set :: variable Index [-1] out of range [4]");
    EXPECT_EQ(CallError("array_set", {a, Real(1)}), "array_set :: takes 3 arguments");
    EXPECT_EQ(CallError("array_set", {Real(1), Real(1), Real(1)}), "array_set :: argument 0 is not an array");

    // The pre form returns the value just stored, the post form the value it replaced: slot 0 goes
    // from 10 to 11 to 12, and both calls give 11.
    EXPECT_EQ(CallReal("array_set_pre", {a, Real(0), Real(11)}), 11);
    EXPECT_EQ(CallReal("array_set_post", {a, Real(0), Real(12)}), 11);
    EXPECT_EQ(Reals(a)[0], 12);
    // The post form has to read the old value first, so an index past the end is an error here,
    // where array_set would grow the array.
    EXPECT_EQ(CallError("array_set_post", {a, Real(9), Real(1)}), "array_set_post :: variable Index [9] out of range [4]");
    EXPECT_EQ(a.pArray->length, 4);  // the store was skipped
    EXPECT_EQ(CallError("array_set_pre", {a}), "array_set_pre :: takes 3 arguments");
}

TEST_F(ArrayBuiltinsTest, ReferencesAreFollowedOnlyIntoTheLastWrittenArray) {
    RValue grid = A({Nums({1, 2})});
    RValue ref;
    RValue_SetUndefined(&ref);
    // Makes ref a pointer to slot 0 of grid, which is the row {1, 2}; reading index 1 through it
    // must give 2.
    ASSERT_TRUE(RValue_GetIndexed(&ref, &grid, nullptr, 0, true, false));
    ASSERT_EQ(RValue_Kind(&ref), VALUE_PTR);
    EXPECT_EQ(CallReal("array_get", {ref, Real(1)}), 2);
    // A pointer that does not lead into that array is not an array, whatever it holds.
    RValue stray = Kind(VALUE_PTR, reinterpret_cast<void*>(uintptr_t{0x1234}));
    // The address is made up, so the call has to reject it without reading through it.
    EXPECT_EQ(CallError("array_get", {stray, Real(0)}), "array_get :: argument 0 is not an array 3(00000003)");
}

TEST_F(ArrayBuiltinsTest, TwoDimensionalAccess) {
    RValue grid = A({});
    // Writing [2][1] into an empty array grows both levels: the outer one to 3 slots, and slot 2
    // becomes a new row {0, 5}.
    Call("array_set_2D", {grid, Real(2), Real(1), Real(5)});
    ASSERT_EQ(grid.pArray->length, 3);
    EXPECT_EQ(RValue_Kind(&grid.pArray->elements[0]), VALUE_REAL);  // the gap holds zeros
    EXPECT_EQ(Reals(grid.pArray->elements[2]), (std::vector<double>{0, 5}));
    EXPECT_EQ(CallReal("array_get_2D", {grid, Real(2), Real(1)}), 5);
    EXPECT_EQ(CallReal("array_set_2D_pre", {grid, Real(2), Real(0), Real(8)}), 8);
    EXPECT_EQ(CallReal("array_set_2D_post", {grid, Real(2), Real(0), Real(9)}), 8);
    EXPECT_EQ(CallReal("array_get_2D", {grid, Real(2), Real(0)}), 9);

    // Row 0 is one of the zeros from the gap, not a row. The error texts mix 2D and 2d in the
    // function name, and the comparison is exact, so the case matters.
    EXPECT_EQ(CallError("array_get_2D", {grid, Real(0), Real(0)}), "array_get_2D :: first referenced entry is not an array");
    EXPECT_EQ(CallError("array_get_2D", {grid, Real(7), Real(0)}), "array_get_2d :: variable Index [7] out of range [3]");
    EXPECT_EQ(CallError("array_get_2D", {grid, Real(2), Real(5)}), "array_get_2d :: variable Index [5] out of range [2]");
    EXPECT_EQ(CallError("array_get_2D", {grid, Real(2)}), "array_get_2D :: takes 3 arguments");
    EXPECT_EQ(CallError("array_get_2D", {Real(0), Real(2), Real(1)}), "array_get_2D :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_set_2D", {grid, Real(1), Real(1)}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(CallError("array_set_2D", {Real(0), Real(1), Real(1), Real(1)}), "array_set_2d :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_set_2D", {grid, Real(-1), Real(1), Real(1)}),
              "array_set_2d :: variable Index [-1] out of range [3]");
    // Row 1 still holds a zero and has no elements, so the range reported for the second index is
    // 0.
    EXPECT_EQ(CallError("array_set_2D_pre", {grid, Real(1), Real(-2), Real(1)}),
              "array_set_2d_pre :: variable Index [-2] out of range [0]");
    EXPECT_EQ(CallError("array_set_2D_post", {grid}), "array_set_2d_post :: takes 4 arguments");
    // A row written through array_set_2D is the row's own array: the owner is restored.
    EXPECT_EQ(ArrayOwner, 0);
}

TEST_F(ArrayBuiltinsTest, PushPopInsertDeleteResize) {
    RValue a = Nums({1, 2});
    // Several values can be pushed in one call and keep their order.
    Call("array_push", {a, Real(3), Real(4)});
    EXPECT_EQ(Reals(a), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(CallReal("array_pop", {a}), 4);
    EXPECT_EQ(Reals(a), (std::vector<double>{1, 2, 3}));
    RValue empty = A({});
    // Popping an empty array is no error and gives undefined.
    EXPECT_EQ(KindOf(Call("array_pop", {empty})), VALUE_UNDEFINED);
    EXPECT_EQ(CallError("array_pop", {Real(1)}), "array_pop :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_push", {Real(1), Real(1)}), "array_push :: argument 0 is not an array");

    RValue b = Nums({1, 2});
    // An index past the end pads first: {1, 2} gets zeros up to index 5, then the 9, for a length
    // of 6.
    Call("array_insert", {b, Real(5), Real(9)});
    EXPECT_EQ(Reals(b), (std::vector<double>{1, 2, 0, 0, 0, 9}));
    // Both values go in at index 1 in the order given, and the old tail moves up by two.
    Call("array_insert", {b, Real(1), Real(7), Real(8)});
    EXPECT_EQ(Reals(b), (std::vector<double>{1, 7, 8, 2, 0, 0, 0, 9}));
    EXPECT_EQ(CallError("array_insert", {b, Real(-1), Real(1)}), "array_insert :: base index cannot be negative");
    EXPECT_EQ(CallError("array_insert", {Real(0), Real(0), Real(1)}), "array_insert :: argument 0 is not an array");

    RValue c = Nums({1, 2, 3, 4});
    // An index equal to the length is accepted and removes nothing; only one beyond it is out of
    // bounds, as index 3 of a length of 2 is further down.
    Call("array_delete", {c, Real(4), Real(1)});
    EXPECT_EQ(Reals(c), (std::vector<double>{1, 2, 3, 4}));
    // The count is cut to what is left: from index 2 of 4 elements just two go, not ten.
    Call("array_delete", {c, Real(2), Real(10)});
    EXPECT_EQ(Reals(c), (std::vector<double>{1, 2}));
    RValue d = A({S("a"), S("b"), S("c")});
    // Texts check that the elements moved down stay readable after the first one has been removed.
    Call("array_delete", {d, Real(0), Real(1)});
    ASSERT_EQ(d.pArray->length, 2);
    EXPECT_STREQ(RValue_StringText(&d.pArray->elements[0]), "b");
    EXPECT_EQ(CallError("array_delete", {c, Real(-1), Real(1)}), "array_delete :: base index cannot be negative");
    EXPECT_EQ(CallError("array_delete", {c, Real(0), Real(-1)}), "array_delete :: count delete cannot be negative");
    EXPECT_EQ(CallError("array_delete", {Real(1), Real(0), Real(1)}), "array_delete :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_delete", {c, Real(3), Real(1)}), "array_delete :: index is not within the array bounds");

    Call("array_resize", {c, Real(4)});
    EXPECT_EQ(Reals(c), (std::vector<double>{1, 2, 0, 0}));
    // A negative size counts as 0.
    Call("array_resize", {c, Real(-3)});
    EXPECT_EQ(c.pArray->length, 0);
    EXPECT_EQ(CallError("array_resize", {Real(1), Real(2)}), "array_resize :: argument 0 is not an array");
    // Only part of the text is checked, so the rest of the message may change freely.
    std::string huge = CallError("array_resize", {c, Real(2147483647)});
    EXPECT_NE(huge.find("Memory allocation failed"), std::string::npos) << huge;

    // With the flag set, calls that would not change the length fail as well: a delete of 0
    // elements and a sort.
    c.pArray->arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(CallError("array_resize", {c, Real(2)}), "Unable to resize an immutable array");
    EXPECT_EQ(CallError("array_insert", {c, Real(0), Real(2)}), "Unable to resize an immutable array");
    EXPECT_EQ(CallError("array_delete", {c, Real(0), Real(0)}), "Unable to resize an immutable array");
    EXPECT_EQ(CallError("array_sort", {c, Real(1)}), "Unable to resize an immutable array");
}

TEST_F(ArrayBuiltinsTest, CopyBetweenAndWithinArrays) {
    RValue dest = Nums({0, 0});
    RValue src = Nums({1, 2, 3});
    // Five elements are asked for but only 2 and 3 follow source index 1, so two are copied and
    // dest grows from 2 to 3.
    Call("array_copy", {dest, Real(1), src, Real(1), Real(5)});
    EXPECT_EQ(Reals(dest), (std::vector<double>{0, 2, 3}));
    RValue same = Nums({1, 2, 3, 4, 5});
    // Source and target overlap. Copying upwards in place would read slot 2 after it was
    // overwritten and give {1, 2, 1, 2, 1}.
    Call("array_copy", {same, Real(2), same, Real(0), Real(3)});
    EXPECT_EQ(Reals(same), (std::vector<double>{1, 2, 1, 2, 3}));
    RValue down = Nums({1, 2, 3, 4, 5});
    // The opposite overlap: copying downwards in place would give {5, 4, 5, 4, 5}, so neither
    // fixed direction passes both cases.
    Call("array_copy", {down, Real(0), down, Real(2), Real(3)});
    EXPECT_EQ(Reals(down), (std::vector<double>{3, 4, 5, 4, 5}));
    RValue negative = Nums({0, 0, 0});
    // Source positions -1, 0 and 1 are asked for. The one before the start supplies no element,
    // yet it still takes up target slot 0, so 1 and 2 land in slots 1 and 2.
    Call("array_copy", {negative, Real(0), src, Real(-1), Real(3)});
    EXPECT_EQ(Reals(negative), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(CallError("array_copy", {dest, Real(0), src, Real(0)}), "array_copy :: takes 5 arguments");
    EXPECT_EQ(CallError("array_copy", {Real(0), Real(0), src, Real(0), Real(1)}), "array_copy :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_copy", {dest, Real(0), Real(0), Real(0), Real(1)}), "array_copy :: argument 2 is not an array");
}

TEST_F(ArrayBuiltinsTest, Equality) {
    // Each use also checks that the result is a bool and not a plain number.
    auto equals = [&](RValue x, RValue y) {
        RValue r = Call("array_equals", {x, y});
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
        return r.val != 0.0;
    };
    EXPECT_TRUE(equals(A({Real(1), Nums({2, 3})}), A({Real(1), Nums({2, 3})})));
    EXPECT_FALSE(equals(A({Real(1), Nums({2, 3})}), A({Real(1), Nums({2, 4})})));
    // The two numbers differ by a millionth, more than single precision would hide, so a tolerance
    // must be at work.
    EXPECT_TRUE(equals(Nums({1}), Nums({1.000001})));
    EXPECT_FALSE(equals(Nums({1}), Nums({1, 2})));
    EXPECT_TRUE(equals(A({S("5")}), Nums({5})));
    EXPECT_FALSE(equals(A({S("a")}), A({S("b")})));
    // Arrays that hold themselves end.
    RValue self1 = Nums({1});
    RValue self2 = Nums({1});
    // Pushing stores a reference to the same array, so self1 becomes {1, self1} and a comparison
    // that simply descends would never return.
    Call("array_push", {self1, self1});
    Call("array_push", {self2, self2});
    EXPECT_TRUE(equals(self1, self2));
    EXPECT_EQ(CallError("array_equals", {self1}), "array_equals :: takes 2 arguments");
    EXPECT_EQ(CallError("array_equals", {Real(1), Real(2)}), "array_equals :: argument 0 is not an array");
    EXPECT_EQ(CallError("array_equals", {self1, Real(2)}), "array_equals :: argument 1 is not an array");
}

TEST_F(ArrayBuiltinsTest, CompareValuesTable) {
    // Small enough that 1 and 1.0000001 still differ, large enough to absorb the rounding error of
    // 0.1 + 0.2.
    const double eps = 1e-8;
    struct Case {
        RValue a, b;
        int expected;
    };
    // Besides -1, 0 and 1 there is -2, given when undefined stands on the left of a number. The
    // order is not symmetric: a number and a text that is no number give 1 both ways round. A
    // numeric text is compared without the tolerance, so "5.0000000001" against 5 gives 1 although
    // they differ by less than eps.
    const Case cases[] = {
        {Real(0.1 + 0.2), Real(0.3), 0},
        {Real(1), Real(1.0000001), -1},
        {Real(16777217), Int32(16777216), 0},  // single precision
        {Real(5), S("5"), 0},
        {S("5.0000000001"), Real(5), 1},
        {S("abc"), Real(1), 1},
        {Real(1), S("abc"), 1},
        {S("a"), S("b"), -1},
        {S("b"), S("a"), 1},
        {Int32(3), Int64(5), -1},
        {Bool(1), Int32(1), 0},
        {Undefined(), Real(1), -2},
        {Undefined(), Undefined(), 0},
        {S("x"), Undefined(), 1},
        {Real(1), Kind(VALUE_PTR), -1},
        {Kind(VALUE_PTR), Real(1), 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Case c = cases[i];
        EXPECT_EQ(DS_CompareValues(&c.a, &c.b, eps, false), c.expected) << i;
    }
    RValue unset = Unset();
    RValue one = Real(1);
    // An unset operand raises an error instead of giving one of the result codes.
    EXPECT_EQ(ErrorOf([&] { DS_CompareValues(&unset, &one, eps, false); }), "Cannot compare unset variables");
}

TEST_F(ArrayBuiltinsTest, SortOrders) {
    RValue a = Nums({3, 1, 2});
    // A bool chooses the direction, true for ascending; a real may instead be the index of a
    // built-in, as BuiltinIndexAsComparator shows.
    Call("array_sort", {a, Bool(1)});
    EXPECT_EQ(Reals(a), (std::vector<double>{1, 2, 3}));
    Call("array_sort", {a, Bool(0)});
    EXPECT_EQ(Reals(a), (std::vector<double>{3, 2, 1}));
    RValue texts = A({S("b"), S("c"), S("a")});
    Call("array_sort", {texts, Bool(1)});
    EXPECT_STREQ(RValue_StringText(&texts.pArray->elements[0]), "a");
    EXPECT_STREQ(RValue_StringText(&texts.pArray->elements[2]), "c");
    EXPECT_EQ(CallError("array_sort", {Real(1), Bool(1)}), "array_sort :: argument 0 is not an array");
}

// Native function objects as comparators; script functions take the same call path
// (Method_CallValue).
std::vector<std::pair<double, double>>& SeenPairs() {
    // The list lives until the program ends, so a test has to clear it before its sort.
    static std::vector<std::pair<double, double>> pairs;
    return pairs;
}
// A positive answer places the second argument first: 1 and 3 give 2, so 3 goes before 1. With a
// wrong argument count the answer is 0, and the expected order would not come out.
void Descending(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SeenPairs().push_back({args[0].val, args[1].val});
    RValue_SetReal(&result, argc == 2 ? args[1].val - args[0].val : 0);
}
std::mt19937& Rng() {
    // The fixed seed gives the same sequence of answers in every run, so a failure can be
    // repeated.
    static std::mt19937 rng(7);
    return rng;
}
void RandomAnswer(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The remainder is unsigned, so it becomes an int before 1 is taken off; otherwise 0 - 1 would
    // wrap to a huge number instead of giving -1.
    RValue_SetReal(&result, static_cast<double>(static_cast<int>(Rng()() % 3) - 1));
}
// Counts down across calls: set to 3, the first two comparisons answer and the third raises the
// error.
int g_ThrowAfter = 0;
void Throwing(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (--g_ThrowAfter <= 0) Code_RuntimeError("comparator failed");
    RValue_SetReal(&result, args[0].val - args[1].val);
}
// Points at a test's local array while its sort runs and is cleared afterwards, so that it does
// not dangle.
RValue* g_Victim = nullptr;
void Resizing(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    g_Victim->pArray->Resize(g_Victim->pArray->length > 1 ? 1 : 40);  // frees and moves the block
    // The arguments are read after the resize, so they must not lie in the block that was just
    // replaced.
    RValue_SetReal(&result, args[0].val - args[1].val);
}

TEST_F(ArrayBuiltinsTest, SortWithMethodComparators) {
    RValue fn = Keep(Object(ScriptRef_CreateNative(Descending, "desc")));
    RValue a = Nums({1, 3, 2, 5, 4});
    SeenPairs().clear();
    Call("array_sort", {a, fn});
    EXPECT_EQ(Reals(a), (std::vector<double>{5, 4, 3, 2, 1}));
    EXPECT_FALSE(SeenPairs().empty());
    // The five inputs are distinct, so a pair of equal values would mean an element compared with
    // itself.
    for (auto& p : SeenPairs()) EXPECT_NE(p.first, p.second);  // pairs of elements, not indices
}

TEST_F(ArrayBuiltinsTest, SortWithARandomComparatorKeepsEveryElement) {
    RValue fn = Keep(Object(ScriptRef_CreateNative(RandomAnswer, "random")));
    // The generator carries on between rounds, so the same input meets different contradictory
    // answers.
    for (int round = 0; round < 20; ++round) {
        std::vector<double> values;
        for (int i = 0; i < 50; ++i) values.push_back(i);
        RValue a = Nums(values);
        Call("array_sort", {a, fn});
        std::vector<double> got = Reals(a);
        // The order after such a sort means nothing, so the result is sorted again and compared
        // with the ascending input.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, values);  // a permutation: nothing lost, duplicated or read out of bounds
    }
}

TEST_F(ArrayBuiltinsTest, AThrowingComparatorLeavesTheArrayAsItWas) {
    RValue fn = Keep(Object(ScriptRef_CreateNative(Throwing, "throws")));
    RValue a = A({Real(9), Real(3), S("c"), Real(1), Real(2)});
    g_ThrowAfter = 3;
    EXPECT_EQ(CallError("array_sort", {a, fn}), "comparator failed");
    ASSERT_EQ(a.pArray->length, 5);
    EXPECT_STREQ(RValue_StringText(&a.pArray->elements[2]), "c");
    // Reals would turn the text into NaN, so it is checked on its own, released and replaced by 7
    // before the whole array is compared.
    RValue_Free(&a.pArray->elements[2]);
    RValue_SetReal(&a.pArray->elements[2], 7);
    EXPECT_EQ(Reals(a), (std::vector<double>{9, 3, 7, 1, 2}));
}

TEST_F(ArrayBuiltinsTest, AComparatorThatResizesTheArrayCannotCorruptIt) {
    RValue fn = Keep(Object(ScriptRef_CreateNative(Resizing, "resize")));
    RValue a = Nums({5, 1, 4, 2, 3});
    g_Victim = &a;
    Call("array_sort", {a, fn});
    g_Victim = nullptr;
    // The comparator leaves a length of 1 or 40, so the sort must work on elements held elsewhere
    // and put all five back at the end.
    EXPECT_EQ(Reals(a), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(ArrayBuiltinsTest, BuiltinIndexAsComparator) {
    int index = -1;
    // The index is looked up by name because it depends on the order of registration.
    ASSERT_TRUE(Code_Function_Find("angle_difference", &index));  // (a, b) -> signed difference
    RValue a = Nums({30, 10, 20});
    Call("array_sort", {a, Real(index)});
    EXPECT_EQ(Reals(a), (std::vector<double>{10, 20, 30}));
}

TEST_F(ArrayBuiltinsTest, SetOwner) {
    Call("@@array_set_owner@@", {Int64(77)});
    EXPECT_EQ(ArrayOwner, 77);
    RValue made = Call("array_create", {Real(1)});
    // A new array takes its owner from the current ArrayOwner.
    EXPECT_EQ(made.pArray->owner, 77);
    // Other tests expect 0, among them TwoDimensionalAccess.
    ArrayOwner = 0;
}

}  // namespace
