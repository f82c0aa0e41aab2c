// Lists, stacks, queues and priority queues: growth steps, positions at and past the ends,
// searches with the precision, marks, queue compaction and priority ties.
#include "ds_test_support.h"

namespace {

using namespace ds_test;

// Calls the built-ins by name on structures each test makes for itself. Call gives the error text,
// while Num and Text give the result, whose kind can still be read from the shared result_ until
// the next call. What the built-ins do not report, a list's capacity and a queue's head position,
// is read from the global pools by index. Most checks build on the contents left by the lines
// before them, so their order matters.
class DsListTest : public DsTest {};

TEST_F(DsListTest, CapacityGrowsBySixteenThenByAnEighth) {
    const int l = NewList();
    std::vector<int> seen;
    // The step is 16 until an eighth of the capacity is more: 128 / 8 is still 16, then 144 + 18 =
    // 162 and 162 + 20 = 182. The 182 adds just fill the last size, so no further step appears.
    for (int i = 0; i < 182; ++i) {
        Num("ds_list_add", {Real(l), Real(i)});
        const int cap = g_DsLists.Get(l)->Capacity();
        if (seen.empty() || seen.back() != cap) seen.push_back(cap);
    }
    EXPECT_EQ(seen, (std::vector<int>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182}));
}

TEST_F(DsListTest, PositionsAtAndPastTheEnds) {
    const int l = NewList();
    EXPECT_EQ(Call("ds_list_set", {Real(l), Real(5), Str("x")}), "");
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 6);
    EXPECT_EQ(Num("ds_list_find_value", {Real(l), Real(4)}), 0);  // never used: real 0
    Call("ds_list_clear", {Real(l)});
    // The same kind of gap as above, but the clear has left the old slots undefined, so position 1
    // no longer reads as real 0.
    Call("ds_list_set", {Real(l), Real(3), Str("y")});
    EXPECT_EQ(Text("ds_list_find_value", {Real(l), Real(1)}), "undefined");  // after a clear
    struct Case {
        const char* name;
        std::vector<RValue> args;
        double size;
    };
    const int n = NewList();
    Num("ds_list_add", {Real(n), Real(1), Real(2)});
    // The cases run in order on the one list: 1, 2 becomes 1, 2, 3, stays so through the three
    // calls that do nothing, and ends as 2, 3. Each size holds only after the cases before it.
    Case cases[] = {
        {"ds_list_insert", {Real(n), Real(2), Real(3)}, 3},   // at the size: appends
        {"ds_list_insert", {Real(n), Real(4), Real(9)}, 3},   // size + 1: nothing
        {"ds_list_delete", {Real(n), Real(-1)}, 3},
        {"ds_list_replace", {Real(n), Real(3), Real(9)}, 3},  // at the size: nothing
        {"ds_list_delete", {Real(n), Real(0)}, 2},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Call(c.name, std::move(c.args)), "") << c.name;
        EXPECT_EQ(Num("ds_list_size", {Real(n)}), c.size) << c.name;
    }
    EXPECT_EQ(Num("ds_list_find_value", {Real(n), Real(1)}), 3);
    EXPECT_EQ(Text("ds_list_find_value", {Real(n), Real(2)}), "undefined");
}

TEST_F(DsListTest, NegativeAndHugePositionsOfSet) {
    const int l = NewList();
    {
        // ds_list_set only reports a negative position on the debug console and raises no error,
        // unlike the pre and post forms below. The expected text also needs this to be the pool's
        // first list, index 0.
        ConsoleCapture debug(g_DebugConsole);
        EXPECT_EQ(Call("ds_list_set", {Real(l), Real(-2), Real(1)}), "");
        EXPECT_EQ(debug.Text(), "LIST 0 index is negative (-2)\n");
    }
    EXPECT_EQ(Call("ds_list_set_pre", {Real(l), Real(-1), Real(1)}), "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(Call("ds_list_set_post", {Real(l), Real(-1), Real(1)}), "DS_LIST index is negative (-1)\n");
    // Far past the end: refused as an error, the list unchanged (the position + 17 slots
    // would overflow 32 bits).
    EXPECT_EQ(Call("ds_list_set", {Real(l), Real(2147483647.0), Real(1)}), "DS_LIST index 2147483647 is too large\n");
    // None of the refused calls, negative or huge, may have grown the list.
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 0);
    EXPECT_EQ(Num("ds_list_set_post", {Real(l), Real(2), Real(7)}), 0);  // what the slot held
    // The pre form returns the value just stored, the post form the one it replaced.
    EXPECT_EQ(Num("ds_list_set_pre", {Real(l), Real(2), Real(8)}), 8);
    EXPECT_EQ(Num("ds_list_set_post", {Real(l), Real(2), Real(9)}), 8);
}

TEST_F(DsListTest, SearchesMarksAndErrors) {
    const int l = NewList();
    Num("ds_list_add", {Real(l), Real(0.3), Real(7), Str("a")});
    EXPECT_EQ(Num("ds_list_find_index", {Real(l), Real(0.30000001)}), 0);
    EXPECT_EQ(Num("ds_list_find_index", {Real(l), Str("a")}), 2);
    EXPECT_EQ(Num("ds_list_find_index", {Real(l), Real(8)}), -1);
    EXPECT_EQ(Num("ds_list_mark_as_map", {Real(l), Real(10)}), -1);
    // Marking returns the element's own value, 7, or -1 when the position is past the end, as in
    // the line above.
    EXPECT_EQ(Num("ds_list_mark_as_list", {Real(l), Real(1)}), 7);
    EXPECT_EQ(result_.kind, VALUE_REAL);
    EXPECT_EQ(Num("ds_list_is_list", {Real(l), Real(1)}), 1);
    EXPECT_EQ(Num("ds_list_is_map", {Real(l), Real(1)}), 0);
    // Past the end the answer is undefined, not 0, so a script can tell a missing element from an
    // unmarked one.
    EXPECT_EQ(Text("ds_list_is_map", {Real(l), Real(5)}), "undefined");
    EXPECT_EQ(Num("ds_list_find_value", {Real(l), Real(1)}), 7);
    EXPECT_EQ(result_.kind, VALUE_REAL);  // the mark is not handed back
    // With no values to add, the call gives the same error as for a missing list, although list l
    // exists.
    EXPECT_EQ(Call("ds_list_add", {Real(l)}), "Data structure with index does not exist.");
    EXPECT_EQ(Call("ds_list_size", {Real(3)}), "Data structure with index does not exist.");
}

TEST_F(DsListTest, SortHandlesMixedKindsAndStaysInBounds) {
    const int l = NewList();
    Num("ds_list_add", {Real(l), Real(3), Str("a"), Real(1), Real(2)});
    EXPECT_EQ(Call("ds_list_sort", {Real(l), Real(1)}), "");
    std::vector<double> numbers;
    for (int i = 0; i < 4; ++i) {
        Call("ds_list_find_value", {Real(l), Real(i)});
        // Only the order of the numbers among themselves is checked; where the text lands is left
        // open.
        if (RValue_Kind(&result_) == VALUE_REAL) numbers.push_back(result_.val);
    }
    EXPECT_EQ(numbers, (std::vector<double>{1, 2, 3}));
    // Many equal and unordered values: the partition never leaves the list.
    const int big = NewList();
    // Every third value is a text and the rest take only seven different numbers, which gives the
    // partition long runs of equal values and pairs of mixed kinds.
    for (int i = 0; i < 5000; ++i) Num("ds_list_add", {Real(big), i % 3 ? Real(i % 7) : Str("x")});
    EXPECT_EQ(Call("ds_list_sort", {Real(big), Real(0)}), "");
    EXPECT_EQ(Num("ds_list_size", {Real(big)}), 5000);
    // Copy onto itself changes nothing.
    EXPECT_EQ(Call("ds_list_copy", {Real(l), Real(l)}), "");
    EXPECT_EQ(Num("ds_list_size", {Real(l)}), 4);
}

TEST_F(DsListTest, StackQueueAndPriorityEdges) {
    const int s = static_cast<int>(Num("ds_stack_create", {}));
    // Values are pushed from left to right, so the last argument ends on top.
    Call("ds_stack_push", {Real(s), Real(1), Real(2), Real(3)});
    EXPECT_EQ(Num("ds_stack_pop", {Real(s)}), 3);
    EXPECT_EQ(Num("ds_stack_top", {Real(s)}), 2);
    EXPECT_EQ(Num("ds_stack_size", {Real(s)}), 2);
    EXPECT_EQ(Call("ds_stack_push", {Real(s)}), "Data structure with index does not exist.");
    EXPECT_EQ(Call("ds_stack_copy", {Real(s), Real(s)}), "");
    EXPECT_EQ(Num("ds_stack_size", {Real(s)}), 2);

    const int q = static_cast<int>(Num("ds_queue_create", {}));
    // A queue takes a call without values quietly, where the list and the stack raise an error.
    EXPECT_EQ(Call("ds_queue_enqueue", {Real(q)}), "");
    for (int i = 1; i <= 40; ++i) Call("ds_queue_enqueue", {Real(q), Real(i)});
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(Num("ds_queue_dequeue", {Real(q)}), i);
    EXPECT_EQ(g_DsQueues.Get(q)->HeadIndex(), 20);  // not compacted: 20 is not above 40 / 2
    // This dequeue moves the head to 21, above 40 / 2, so the 19 values left move to the front and
    // the head returns to 0. Their order is kept: 22 is first and 40 last.
    EXPECT_EQ(Num("ds_queue_dequeue", {Real(q)}), 21);
    EXPECT_EQ(g_DsQueues.Get(q)->HeadIndex(), 0);  // compacted
    EXPECT_EQ(Num("ds_queue_size", {Real(q)}), 19);
    EXPECT_EQ(Num("ds_queue_head", {Real(q)}), 22);
    EXPECT_EQ(Num("ds_queue_tail", {Real(q)}), 40);

    const int p = static_cast<int>(Num("ds_priority_create", {}));
    Call("ds_priority_add", {Real(p), Str("a"), Real(5)});
    Call("ds_priority_add", {Real(p), Str("b"), Real(5)});
    Call("ds_priority_add", {Real(p), Str("c"), Real(1)});
    // At equal priorities the value added first is the maximum, so a comes before b.
    EXPECT_EQ(Text("ds_priority_find_max", {Real(p)}), "a");
    EXPECT_EQ(Text("ds_priority_delete_min", {Real(p)}), "c");
    EXPECT_EQ(Text("ds_priority_delete_max", {Real(p)}), "a");
    EXPECT_EQ(Text("ds_priority_find_min", {Real(p)}), "b");
    // Changing the priority of an absent value adds nothing: once b is deleted below, the queue is
    // empty and gives undefined.
    Call("ds_priority_change_priority", {Real(p), Str("zz"), Real(0)});
    EXPECT_EQ(Num("ds_priority_find_priority", {Real(p), Str("b")}), 5);
    Call("ds_priority_delete_value", {Real(p), Str("b")});
    EXPECT_EQ(Text("ds_priority_delete_max", {Real(p)}), "undefined");
    // An undefined priority among numbers: -2 both ways, so the later becomes the minimum.
    Call("ds_priority_add", {Real(p), Str("n"), Real(1)});
    Call("ds_priority_add", {Real(p), Str("u"), Undefined()});
    EXPECT_EQ(Text("ds_priority_find_min", {Real(p)}), "u");
}

}  // namespace
