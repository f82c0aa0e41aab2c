// Grids: cells, regions, disks, copies within a grid, statistics, searches, sorting, release
// mode, and sizes, corners and radii that cannot be had.
#include <cmath>
#include <limits>

#include "ds_test_support.h"
#include "script/function_registry.h"

namespace {

using namespace ds_test;

// Adds a short way to make a grid and to view all of its cells as one line of text, on top of the
// shared container fixture.
class DsGridTest : public DsTest {
protected:
    int Grid(int w, int h) { return static_cast<int>(Num("ds_grid_create", {Real(w), Real(h)})); }
    // The cells row by row as display texts joined with spaces.
    std::string Cells(int g) {
        // The column changes fastest, so in a grid of 3 x 2 the cell (2,1) is the last of six.
        // Strings are taken as they are, and other kinds go through Display.
        std::string out;
        CDS_Grid* grid = g_DsGrids.Get(g);
        for (int y = 0; y < grid->Height(); ++y)
            for (int x = 0; x < grid->Width(); ++x) {
                if (!out.empty()) out += ' ';
                RValue* c = grid->Cell(x, y);
                out += RValue_Kind(c) == VALUE_STRING ? RValue_StringText(c) : Display(*c);
            }
        return out;
    }
};

TEST_F(DsGridTest, CellsAndBounds) {
    const int g = Grid(3, 2);
    Call("ds_grid_set", {Real(g), Real(2), Real(1), Str("x")});
    EXPECT_EQ(Cells(g), "0 0 0 0 0 x");
    ConsoleCapture debug(g_DebugConsole);
    EXPECT_EQ(Text("ds_grid_get", {Real(g), Real(3), Real(0)}), "undefined");
    EXPECT_EQ(debug.Text(), "Grid 0, index out of bounds writing [3,0] - size is [3,2]\n");
    debug.Clear();
    // Release mode keeps the handle and bounds tests and drops only the message.
    DS_RebindGridAccess(false);
    TRoutine get = DsRoutine("ds_grid_get");
    (void)get;
    // Column -7 and row 100 both lie outside the 3 x 2 grid.
    RValue args[3] = {Real(g), Real(-7), Real(100)};
    RValue r = Undefined();
    BuiltinCallScope scope("ds_grid_get", 3);
    // The registry holds the unchecked form; call it through the rebinding's own table.
    DS_RegisterFunctions();
    DS_RebindGridAccess(false);
    int index = -1;
    // The name leads to an index and the index to the routine pointer, which is then called
    // directly with its own argument count.
    ASSERT_TRUE(Code_Function_Find("ds_grid_get", &index));
    const CodeFunctionEntry* entry = nullptr;
    TRoutine unchecked = nullptr;
    int argc = 0;
    Code_Function_GetInfo(index, &entry, &unchecked, &argc);
    unchecked(r, nullptr, nullptr, 3, args);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    ASSERT_TRUE(Code_Function_Find("ds_grid_set", &index));
    Code_Function_GetInfo(index, &entry, &unchecked, &argc);
    // Both positions fit in an int but lie far outside the grid. The write must be dropped
    // silently, as the empty debug text and the unchanged cells show further down.
    RValue setArgs[4] = {Real(g), Real(1e9), Real(-1e9), Real(5)};
    unchecked(r, nullptr, nullptr, 4, setArgs);
    // No grid has handle 40, and that remains an error in release mode, unlike a position out of
    // bounds.
    RValue badHandle[4] = {Real(40), Real(0), Real(0), Real(5)};
    EXPECT_EQ(ErrorOf([&] { unchecked(r, nullptr, nullptr, 4, badHandle); }), "Data structure with index does not exist.");
    EXPECT_EQ(debug.Text(), "");
    EXPECT_EQ(Cells(g), "0 0 0 0 0 x");
    Code_Function_Free();
}

// Adding joins two strings and sums two numbers; when the kinds differ, the new value replaces the
// cell. Multiplying by a number leaves a string cell as it was.
TEST_F(DsGridTest, AddAndMultiplyByKind) {
    struct Case {
        RValue cell;
        RValue value;
        bool multiply;
        const char* expected;
    };
    Case cases[] = {
        {Str("a"), Str("b"), false, "ab"},
        {Str("a"), Real(5), false, "5"},
        {Real(2), Str("b"), false, "b"},
        {Real(2), Real(3), false, "5"},
        {Str("a"), Real(3), true, "a"},
        {Real(2), Real(3), true, "6"},
    };
    for (Case& c : cases) {
        const int g = Grid(1, 1);
        Call("ds_grid_set", {Real(g), Real(0), Real(0), c.cell});
        Call(c.multiply ? "ds_grid_multiply" : "ds_grid_add", {Real(g), Real(0), Real(0), c.value});
        EXPECT_EQ(Cells(g), c.expected);
        Call("ds_grid_destroy", {Real(g)});
    }
}

TEST_F(DsGridTest, RegionsDisksAndCopies) {
    const int g = Grid(3, 3);
    // The corners are given in reverse and lie outside. Put in order and clipped to 0..2, they
    // cover all nine cells.
    Call("ds_grid_set_region", {Real(g), Real(5), Real(5), Real(-3), Real(-3), Real(1)});
    EXPECT_EQ(Cells(g), "1 1 1 1 1 1 1 1 1");
    Call("ds_grid_clear", {Real(g), Real(0)});
    // A cell belongs to the disk when its distance from the centre is at most the radius: the side
    // neighbours at 1 are in, the corners at about 1.41 are out.
    Call("ds_grid_set_disk", {Real(g), Real(1), Real(1), Real(1), Real(7)});
    EXPECT_EQ(Cells(g), "0 7 0 7 7 7 0 7 0");
    // NaN and huge radii never reach the cells unbounded.
    Call("ds_grid_set_disk", {Real(g), Real(NAN), Real(1), Real(1), Real(9)});
    Call("ds_grid_add_disk", {Real(g), Real(1), Real(1), Real(1e300), Real(1)});
    // The huge radius covers the whole grid and adds 1 to each cell, while the NaN disk has set
    // nothing, so 0 and 7 become 1 and 8.
    EXPECT_EQ(Cells(g), "1 8 1 8 8 8 1 8 1");
    const int row = Grid(3, 1);
    Call("ds_grid_set", {Real(row), Real(0), Real(0), Str("a")});
    Call("ds_grid_set", {Real(row), Real(1), Real(0), Str("b")});
    Call("ds_grid_set", {Real(row), Real(2), Real(0), Str("c")});
    // Source and target overlap: cells 0 and 1 move one to the right. Copying from left to right
    // would overwrite "b" before it was read and give "a a a".
    Call("ds_grid_set_grid_region", {Real(row), Real(row), Real(0), Real(0), Real(1), Real(0), Real(1), Real(0)});
    EXPECT_EQ(Cells(row), "a a b");
    const int src = Grid(10, 10), dst = Grid(10, 10);
    Call("ds_grid_set_region", {Real(src), Real(0), Real(0), Real(9), Real(9), Real(1)});
    // Copies a block one column wide and two rows high to the last column. Only two cells become
    // 1, hence the sum of 2.
    Call("ds_grid_set_grid_region", {Real(dst), Real(src), Real(0), Real(0), Real(0), Real(1), Real(9), Real(0)});
    EXPECT_EQ(Num("ds_grid_get_sum", {Real(dst), Real(0), Real(0), Real(9), Real(9)}), 2);
    // Positions at the 32-bit limits clip instead of wrapping.
    Call("ds_grid_set_grid_region",
         {Real(dst), Real(src), Real(-2147483647.0), Real(0), Real(2147483647.0), Real(9), Real(-2147483647.0), Real(0)});
    Call("ds_grid_set_grid_region",
         {Real(dst), Real(src), Real(0), Real(0), Real(9), Real(9), Real(2147483647.0), Real(2147483647.0)});
    // Copying a grid onto itself must neither report an error nor lose its cells' size.
    EXPECT_EQ(Call("ds_grid_copy", {Real(dst), Real(dst)}), "");
    EXPECT_EQ(Num("ds_grid_width", {Real(dst)}), 10);
}

TEST_F(DsGridTest, StatisticsSearchesAndSort) {
    const int g = Grid(3, 1);
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Real(1)});
    Call("ds_grid_set", {Real(g), Real(1), Real(0), Real(2)});
    Call("ds_grid_set", {Real(g), Real(2), Real(0), Str("x")});
    // The string counts neither in the sum nor in the divisor: (1 + 2) / 2 = 1.5.
    EXPECT_EQ(Num("ds_grid_get_mean", {Real(g), Real(0), Real(0), Real(2), Real(0)}), 1.5);
    // A region sum over the same cells reports an error because of the string, whereas the disk
    // sum below passes over it and gives 3.
    EXPECT_NE(Call("ds_grid_get_sum", {Real(g), Real(0), Real(0), Real(2), Real(0)}), "");
    EXPECT_EQ(Num("ds_grid_get_disk_sum", {Real(g), Real(1), Real(0), Real(1)}), 3);
    Call("ds_grid_set", {Real(g), Real(2), Real(0), Real(3)});
    Call("ds_grid_set", {Real(g), Real(1), Real(0), Str("a")});
    {
        ConsoleCapture debug(g_DebugConsole);
        Call("ds_grid_get_max", {Real(g), Real(0), Real(0), Real(2), Real(0)});
        // One warning for the whole call, although the region 1, "a", 3 changes kind twice.
        EXPECT_EQ(debug.Count("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"), 1);
    }
    const int s = Grid(2, 3);
    // Column 1 now holds 9, 5, 9 and column 0 still holds zeros. The value 9 occurs twice, and the
    // searches below report the upper one at (1,0).
    for (int y = 0; y < 3; ++y) Call("ds_grid_set", {Real(s), Real(1), Real(y), Real(y == 1 ? 5 : 9)});
    EXPECT_EQ(Num("ds_grid_value_x", {Real(s), Real(0), Real(0), Real(1), Real(2), Real(9)}), 1);
    EXPECT_EQ(Num("ds_grid_value_y", {Real(s), Real(0), Real(0), Real(1), Real(2), Real(9)}), 0);
    EXPECT_EQ(Num("ds_grid_value_exists", {Real(s), Real(0), Real(0), Real(1), Real(2), Real(4)}), 0);
    // A radius of 0 leaves just the centre cell, which holds the 5.
    EXPECT_EQ(Num("ds_grid_value_disk_x", {Real(s), Real(1), Real(1), Real(0), Real(5)}), 1);
    Call("ds_grid_set", {Real(s), Real(0), Real(1), Str("mid")});
    Call("ds_grid_sort", {Real(s), Real(1), Real(1)});
    // Sorting by column 1 moves whole rows, so "mid" travels up with its 5.
    EXPECT_EQ(Cells(s), "mid 5 0 9 0 9");
    const std::string before = Cells(s);
    Call("ds_grid_sort", {Real(s), Real(2), Real(1)});   // column = width: nothing
    Call("ds_grid_sort", {Real(s), Real(-1), Real(1)});  // negative column: nothing
    EXPECT_EQ(Cells(s), before);
}

TEST_F(DsGridTest, SizesThatCannotBeHadAreErrors) {
    // 70000 * 70000 is 4,900,000,000 cells, more than an int can count.
    EXPECT_EQ(Call("ds_grid_create", {Real(70000), Real(70000)}), "ds_grid_create: a grid of 70000 x 70000 cells is too large");
    const int g = Grid(2, 2);
    EXPECT_EQ(Call("ds_grid_resize", {Real(g), Real(2147483647.0), Real(2)}),
              "ds_grid_resize: a grid of 2147483647 x 2 cells is too large");
    // A refused resize leaves the old grid as it was.
    EXPECT_EQ(Num("ds_grid_width", {Real(g)}), 2);
    Call("ds_grid_resize", {Real(g), Real(3), Real(1)});
    EXPECT_EQ(Num("ds_grid_height", {Real(g)}), 1);
    // The refused create above used up no handle, so this second grid gets 1, which the next line
    // uses.
    EXPECT_EQ(Num("ds_grid_create", {Real(0), Real(5)}), 1);  // no cells, sizes kept
    EXPECT_EQ(Num("ds_grid_height", {Real(1)}), 5);
}

}  // namespace
