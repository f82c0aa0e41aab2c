// Motion-planning grids: the route search against an independent breadth-first search on
// seeded random grids, the tie orders on hand-made grids, cell marking by rectangles and
// instances, the table's reuse of entries, the refused sizes, and the built-ins' texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "data/ds_pools.h"
#include "script/runtime_error.h"
#include "script/path.h"
#include "script/path_table.h"
#include "support/builtin_call.h"
#include "world/game_builtins.h"
#include "world/motion_grid.h"

namespace {

// Checks CGrid::FindPath and the cell marking directly, then the mp_grid built-ins that reach
// grids by their number. A cell of 0 is free and a negative one is forbidden; a search must
// restore those values when it ends, because the same grid is searched again and read back. The
// direct tests build a CGrid, mark cells, search into a CPath and turn the path's points back into
// cells to judge the route. The grid table and the search queue are shared by the whole process,
// so the fixtures empty them after each test, and the expected grid numbers count from 0 on that
// account.
struct Cell {
    int h, v;
    bool operator==(const Cell& o) const { return h == o.h && v == o.v; }
};

// 4-neighbour distance in cells from start to goal over free cells; -1 when unreachable.
int ReferenceDistance(CGrid& g, Cell s, Cell t)
{
    // Indexed column by column as h * vcells + v; -1 means not reached yet, so the distances also
    // serve as the visited marks.
    std::vector<int> dist(static_cast<size_t>(g.cellCount), -1);
    std::deque<Cell> q;
    dist[static_cast<size_t>(s.h * g.vcells + s.v)] = 0;
    q.push_back(s);
    while (!q.empty()) {
        const Cell c = q.front();
        q.pop_front();
        // The goal is tested as it leaves the queue, so a start equal to the goal answers 0.
        if (c == t) return dist[static_cast<size_t>(c.h * g.vcells + c.v)];
        const Cell next[4] = {{c.h - 1, c.v}, {c.h + 1, c.v}, {c.h, c.v - 1}, {c.h, c.v + 1}};
        for (const Cell& n : next) {
            // Inside has to come first: Cell may only be read for a position within the grid.
            if (!g.Inside(n.h, n.v) || g.Cell(n.h, n.v) < 0) continue;
            int& d = dist[static_cast<size_t>(n.h * g.vcells + n.v)];
            // Breadth-first order makes the first distance written the shortest, so a cell is
            // never entered twice.
            if (d >= 0) continue;
            d = dist[static_cast<size_t>(c.h * g.vcells + c.v)] + 1;
            q.push_back(n);
        }
    }
    return -1;
}

// The division truncates toward zero, so this holds only for points inside the grid, where the
// difference is not negative. With left -100 and cells 16 wide, x = -69 gives 31 / 16, column 1.
Cell CellOfPoint(const CGrid& g, float x, float y)
{
    return {static_cast<int>((static_cast<int>(x) - g.left) / g.cellWidth),
            static_cast<int>((static_cast<int>(y) - g.top) / g.cellHeight)};
}

// Gives one cell for each point with none merged, so cells[i] belongs to point i; the checks on
// centres and step counts rely on that.
std::vector<Cell> CellsOf(const CGrid& g, const CPath& p)
{
    std::vector<Cell> cells;
    for (int i = 0; i < p.GetNumber(); ++i) cells.push_back(CellOfPoint(g, p.GetPoint(i)->x, p.GetPoint(i)->y));
    return cells;
}

class MotionGridTest : public ::testing::Test {
protected:
    // Empties the grid table even when a test stopped at a failed ASSERT, so the next one starts
    // numbering at 0.
    void TearDown() override { Motion_FreeAllGrids(); }
};

// Each round searches one random grid twice, without and with diagonals, and compares the outcome
// with ReferenceDistance.
TEST_F(MotionGridTest, RoutesExistExactlyWhenABreadthFirstSearchFindsOne)
{
    // The fixed seed and plain remainders, instead of library distributions, give the same grids
    // on every run and platform. The braced initialisers below also draw their numbers in a fixed
    // order, left to right.
    std::mt19937 rng(20261213);
    int found = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        const int hcells = 1 + static_cast<int>(rng() % 64), vcells = 1 + static_cast<int>(rng() % 64);
        const int cw = 1 + static_cast<int>(rng() % 16), ch = 1 + static_cast<int>(rng() % 16);
        const int left = static_cast<int>(rng() % 200) - 100, top = static_cast<int>(rng() % 200) - 100;
        CGrid g(left, top, hcells, vcells, cw, ch);
        // Between 0 and 44 percent of the cells are forbidden, so both open and blocked grids
        // occur.
        const unsigned density = rng() % 45;
        for (int i = 0; i < g.cellCount; ++i) g.cells[i] = rng() % 100 < density ? -1 : 0;
        const Cell s{static_cast<int>(rng() % hcells), static_cast<int>(rng() % vcells)};
        const Cell t{static_cast<int>(rng() % hcells), static_cast<int>(rng() % vcells)};
        // Start and goal are freed after the random fill, so a refusal can only come from walls
        // between them.
        g.Cell(s.h, s.v) = 0;
        g.Cell(t.h, t.v) = 0;
        // The end points fall anywhere within their cells, not just at the centre, so the checks
        // below can tell exact end points from snapped ones.
        const int xs = left + s.h * cw + static_cast<int>(rng() % cw), ys = top + s.v * ch + static_cast<int>(rng() % ch);
        const int xg = left + t.h * cw + static_cast<int>(rng() % cw), yg = top + t.v * ch + static_cast<int>(rng() % ch);
        // One reference serves both modes: a diagonal needs both of its flanking cells free, so
        // two straight steps can always replace it and the reachable cells are the same.
        const int reference = ReferenceDistance(g, s, t);
        for (const bool diag : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " diag " << diag);
            CPath path;
            // A point that was there before: a failed search must keep it, and a successful one
            // must replace it.
            path.AddPoint(-7, -7, 1);
            const std::vector<int> marked(g.cells, g.cells + g.cellCount);
            const bool ok = g.FindPath(&path, xs, ys, xg, yg, diag);
            ASSERT_EQ(ok, reference >= 0);
            EXPECT_EQ(std::vector<int>(g.cells, g.cells + g.cellCount), marked) << "wave numbers left behind";
            if (!ok) {
                ++refused;
                ASSERT_EQ(path.GetNumber(), 1) << "a failed search touched the path";
                continue;
            }
            ++found;
            const int n = path.GetNumber();
            ASSERT_GE(n, 2);
            EXPECT_EQ(path.GetPoint(0)->x, xs);
            EXPECT_EQ(path.GetPoint(0)->y, ys);
            EXPECT_EQ(path.GetPoint(n - 1)->x, xg);
            EXPECT_EQ(path.GetPoint(n - 1)->y, yg);
            EXPECT_EQ(path.GetKind(), 0);
            EXPECT_FALSE(path.IsClosed());
            std::vector<Cell> cells = CellsOf(g, path);
            // Both points share a cell here, which the check below that every step changes cell
            // would reject.
            if (s == t) {
                EXPECT_EQ(n, 2);
                continue;
            }
            const int steps = static_cast<int>(cells.size()) - 1;
            // A diagonal can stand for two straight steps, so the route may be shorter than the
            // reference but never longer.
            if (diag) {
                EXPECT_LE(steps, reference);
            }
            else EXPECT_EQ(steps, reference);
            for (size_t i = 0; i < cells.size(); ++i) {
                const Cell c = cells[i];
                ASSERT_TRUE(g.Inside(c.h, c.v));
                EXPECT_EQ(g.Cell(c.h, c.v), 0) << "through a forbidden cell";
                if (i == 0) continue;
                const int dh = c.h - cells[i - 1].h, dv = c.v - cells[i - 1].v;
                ASSERT_LE(std::abs(dh), 1);
                ASSERT_LE(std::abs(dv), 1);
                ASSERT_NE(std::abs(dh) + std::abs(dv), 0);
                // For a step from (1, 1) to (2, 2), dh and dv are both 1, and the flanks tested
                // are (2, 1) and (1, 2).
                if (dh != 0 && dv != 0) {
                    ASSERT_TRUE(diag);
                    EXPECT_EQ(g.Cell(cells[i - 1].h + dh, cells[i - 1].v), 0) << "corner cut at step " << i;
                    EXPECT_EQ(g.Cell(cells[i - 1].h, cells[i - 1].v + dv), 0) << "corner cut at step " << i;
                }
            }
            // Centres between the exact end points.
            for (int i = 1; i + 1 < n; ++i) {
                // The half is an integer division: a cell 5 wide has its centre 2 units from its
                // left edge.
                EXPECT_EQ(path.GetPoint(i)->x, left + cells[i].h * cw + cw / 2);
                EXPECT_EQ(path.GetPoint(i)->y, top + cells[i].v * ch + ch / 2);
                EXPECT_EQ(path.GetPoint(i)->speed, 100);
            }
        }
    }
    // These floors keep the test from passing on grids of one kind only; the two counts add up to
    // 600 searches.
    EXPECT_GT(found, 100);
    EXPECT_GT(refused, 20);
}

// Hand-made grids pin which of several equally short routes is taken.
TEST_F(MotionGridTest, TiesFollowTheQueueAndBackTraceOrders)
{
    // All routes run on a grid of 3 x 3 cells, 10 units each, between cell centres. In "left
    // blocked" the trace from (2, 2) goes up to (2, 1), then left twice to (0, 1), then up to the
    // start.
    struct Case {
        const char* name;
        std::vector<Cell> forbidden;
        Cell start, goal;
        bool diag;
        std::vector<Cell> route;  // the cells of the points, first to last
    } cases[] = {
        // The back trace prefers left, then up: the route runs down first, then right.
        {"open, straight", {}, {0, 0}, {2, 2}, false, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}},
        // Flags are taken before the orthogonal neighbours are set: the corner is one step.
        {"open, corner from the centre", {}, {1, 1}, {0, 0}, true, {{1, 1}, {0, 0}}},
        {"open, diagonal", {}, {0, 0}, {2, 2}, true, {{0, 0}, {1, 1}, {2, 2}}},
        // Blocked left neighbour of the goal: the trace goes up.
        {"left blocked", {{1, 2}}, {0, 0}, {2, 2}, false, {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 2}}},
        // One forbidden flank forbids the diagonal.
        {"flank", {{1, 0}}, {0, 0}, {1, 1}, true, {{0, 0}, {0, 1}, {1, 1}}},
        {"same cell", {}, {1, 1}, {1, 1}, true, {{1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGrid g(0, 0, 3, 3, 10, 10);
        for (const Cell& f : c.forbidden) g.Cell(f.h, f.v) = -1;
        CPath path;
        ASSERT_TRUE(g.FindPath(&path, c.start.h * 10 + 5, c.start.v * 10 + 5, c.goal.h * 10 + 5, c.goal.v * 10 + 5,
                               c.diag));
        const std::vector<Cell> cells = CellsOf(g, path);
        // Must stop the test on a mismatch, since the loop indexes the expected route by the found
        // one's length.
        ASSERT_EQ(cells.size(), c.route.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i].h, c.route[i].h) << i;
            EXPECT_EQ(cells[i].v, c.route[i].v) << i;
        }
    }
}

// Each refusal must leave both the path and the grid as they were.
TEST_F(MotionGridTest, SearchesThatCannotStartLeaveThePathAlone)
{
    // Covers x 10 to 41 and y 20 to 51, so 42 and 52 are the first units outside. A start at x = 9
    // gives (9 - 10) / 8, which truncates to 0, so it must be refused before the division can pass
    // it off as column 0.
    CGrid g(10, 20, 4, 4, 8, 8);
    g.Cell(3, 3) = -1;
    // The goal (0, 3) walled in by (0, 2) and (1, 3).
    g.Cell(0, 2) = -1;
    // The only other way in is the diagonal from (1, 2), and its flanks are these same two cells.
    g.Cell(1, 3) = -1;
    struct Case {
        const char* name;
        int xs, ys, xg, yg;
    } cases[] = {
        {"start left of the grid", 9, 25, 20, 25},
        {"goal past the right edge", 12, 25, 42, 25},
        {"goal below", 12, 25, 12, 52},
        {"start cell forbidden", 10 + 3 * 8, 20 + 3 * 8, 12, 22},
        {"goal enclosed", 12, 22, 12, 20 + 3 * 8 + 1},
    };
    for (const Case& c : cases) {
        CPath path;
        path.AddPoint(1, 2, 3);
        EXPECT_FALSE(g.FindPath(&path, c.xs, c.ys, c.xg, c.yg, true)) << c.name;
        ASSERT_EQ(path.GetNumber(), 1) << c.name;
        EXPECT_EQ(path.GetPoint(0)->speed, 3) << c.name;
        // A value above 0 would be a wave number left by the search.
        for (int i = 0; i < g.cellCount; ++i) ASSERT_LE(g.cells[i], 0) << c.name;
    }
    // Both points lie in the free cell (0, 0), so the null path is the only reason to refuse.
    EXPECT_FALSE(g.FindPath(nullptr, 12, 22, 14, 22, false));
}

TEST_F(MotionGridTest, TheSharedQueueDoublesFrom4096AndKeepsItsOrder)
{
    // Expects no queue at the start; when other tests have searched earlier in the same process,
    // this depends on Motion_FreeAllGrids in TearDown having released it.
    EXPECT_EQ(Grid_QueueCapacity(), 0);
    CGrid small(0, 0, 4, 4, 1, 1);
    CPath path;
    ASSERT_TRUE(small.FindPath(&path, 0, 0, 3, 3, false));
    EXPECT_EQ(Grid_QueueCapacity(), 4096);
    // From the middle of an open grid with diagonals the wave's front is the square ring of
    // 8 r cells at distance r: past 4095 cells at r = 512, so the ring doubles mid-search.
    CGrid open(0, 0, 1041, 1041, 1, 1);
    // The start is the exact middle, 520 cells from each edge. The widest ring holds 8 * 520 =
    // 4160 cells, which needs one doubling and no second.
    ASSERT_TRUE(open.FindPath(&path, 520, 520, 0, 0, true));
    EXPECT_EQ(Grid_QueueCapacity(), 8192);
    // Shortest still: 520 diagonal steps, so 519 centres between the two end points.
    EXPECT_EQ(path.GetNumber(), 521);
}

TEST_F(MotionGridTest, RectanglesTruncateTowardZeroAndClip)
{
    // The grid covers 40 x 30 units and both corners of a rectangle count as inside it. At -10 the
    // division gives column -1, so nothing is marked; 35 and 25 give column 3 and row 2, the last
    // cell.
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        std::vector<Cell> marked;
    } cases[] = {
        // Right edge 5 units left of the grid: (-5 - 0) / 10 truncates to 0, so column 0 is marked.
        {"left of the grid by less than a cell", -30, 0, -5, 0, {{0, 0}}},
        {"left of the grid by a cell", -30, 0, -10, 0, {}},
        {"corners swapped", 25, 15, 5, 5, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {"clipped below and right", 35, 25, 1000, 1000, {{3, 2}}},
        {"far away in 64 bits", 2147483000, 0, 2147483647, 0, {}},
    };
    for (const Case& c : cases) {
        CGrid g(0, 0, 4, 3, 10, 10);
        g.FillRectangle(c.x1, c.y1, c.x2, c.y2, -1);
        std::vector<Cell> marked;
        for (int h = 0; h < 4; ++h)
            for (int v = 0; v < 3; ++v)
                if (g.Cell(h, v) < 0) marked.push_back({h, v});
        std::vector<Cell> want = c.marked;
        // The scan above collects cells by column and then row, so the expected list is put in the
        // same order before comparing.
        std::sort(want.begin(), want.end(), [](Cell a, Cell b) { return a.h != b.h ? a.h < b.h : a.v < b.v; });
        EXPECT_EQ(marked.size(), want.size()) << c.name;
        // Bounded by the shorter list, because a size mismatch above does not stop the test.
        for (size_t i = 0; i < std::min(marked.size(), want.size()); ++i)
            EXPECT_TRUE(marked[i] == want[i]) << c.name << " cell " << i;
    }
}

TEST_F(MotionGridTest, TheTableReusesTheFirstEmptyEntry)
{
    EXPECT_EQ(Grid_Add(new CGrid(0, 0, 1, 1, 1, 1)), 0);
    EXPECT_EQ(Grid_Add(new CGrid(0, 0, 1, 1, 1, 1)), 1);
    Grid_Destroy(0);
    int slots = 0;
    // The destroyed grid leaves a gap: one grid remains in two entries, and grid 1 keeps its
    // number.
    EXPECT_EQ(Motion_CountGrids(&slots), 1);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(Grid_Add(new CGrid(0, 0, 1, 1, 1, 1)), 0);
    EXPECT_EQ(Motion_CountGrids(&slots), 2);
    Motion_FreeAllGrids();
    EXPECT_EQ(Motion_CountGrids(&slots), 0);
    EXPECT_EQ(slots, 0);
}

// ---- the built-ins ----

class MotionGridBuiltinsTest : public MotionGridTest {
protected:
    void SetUp() override
    {
        // Emptied before registering, so every test begins with the same functions whatever ran
        // before it.
        Code_Function_Free();
        Game_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        Path_FreeAll();
        DS_FreeAll();
        // An override replaces the base version, so it has to be called here or the grids would
        // outlive the test.
        MotionGridTest::TearDown();
    }
    // The result (NaN when left undefined) and the error text (empty when none).
    double Call(const char* name, std::vector<double> values, std::string* error = nullptr)
    {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        std::string text;
        try {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data()));
        } catch (const std::exception& e) {
            text = e.what();
        }
        // Overwritten on every call, with an empty text on success, so one string can serve
        // several calls. Without a string to fill, an error fails the test.
        if (error) *error = text;
        else EXPECT_EQ(text, "") << name;
        // Read after an error too: mp_grid_create answers -1 as well as raising its error, while
        // mp_grid_path leaves the result undefined.
        const double value = result.kind == VALUE_REAL ? result.val : std::nan("");
        RValue_Free(&result);
        return value;
    }
};

TEST_F(MotionGridBuiltinsTest, CreationRefusesSizesThatCannotMakeAGrid)
{
    // 65536 * 65536 is 2 to the power 32, which would wrap to 0 in 32 bits and look like an empty
    // grid. A grid of 0 x 0 cells is allowed.
    struct Case {
        int hcells, vcells, cw, ch;
        const char* error;  // null: made
    } cases[] = {
        {4, 4, 0, 8, "mp_grid_create: the cell width and height must be above 0"},
        {4, 4, 8, -1, "mp_grid_create: the cell width and height must be above 0"},
        {-1, 4, 8, 8, "mp_grid_create: the cell counts must not be negative"},
        {65536, 65536, 1, 1, "mp_grid_create: too many cells"},
        {0, 0, 8, 8, nullptr},
        {3, 2, 8, 8, nullptr},
    };
    int made = 0;
    for (const Case& c : cases) {
        std::string error;
        const double id = Call("mp_grid_create", {0, 0, double(c.hcells), double(c.vcells), double(c.cw), double(c.ch)},
                               &error);
        if (c.error) {
            EXPECT_EQ(id, -1);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            // Only successes advance the count, so a refused creation must not use up a table
            // entry.
            EXPECT_EQ(id, made++);
        }
    }
}

TEST_F(MotionGridBuiltinsTest, CellsAnswerForbiddenOutsideAndAfterEverySearch)
{
    const double g = Call("mp_grid_create", {100, 50, 5, 4, 10, 10});
    ASSERT_EQ(g, 0);
    const int path = Path_Add();
    Call("mp_grid_add_cell", {g, 2, 1});
    Call("mp_grid_add_cell", {g, 9, 9});  // outside: nothing
    // Marks columns 0 and 1 in rows 2 and 3; clearing (0, 2) next leaves three of these four cells
    // forbidden.
    Call("mp_grid_add_rectangle", {g, 100, 70, 119, 89});
    Call("mp_grid_clear_cell", {g, 0, 2});
    struct Case {
        int h, v;
        double value;
    } cells[] = {{2, 1, -1}, {0, 2, 0}, {1, 2, -1}, {1, 3, -1}, {0, 3, -1}, {4, 3, 0}, {-1, 0, -1}, {5, 0, -1}, {0, 4, -1}};
    // Runs before the cells are read, from (0, 0) to (4, 3), so a leftover wave number would show,
    // for example in the goal cell, which must still answer 0.
    EXPECT_EQ(Call("mp_grid_path", {g, double(path), 105, 55, 145, 85, 1}), 1);
    for (const Case& c : cells) EXPECT_EQ(Call("mp_grid_get_cell", {g, double(c.h), double(c.v)}), c.value) << c.h << "," << c.v;
    EXPECT_EQ(Call("mp_grid_get_cell", {7, 0, 0}), -1);  // no such grid
    Call("mp_grid_clear_all", {g});
    EXPECT_EQ(Call("mp_grid_get_cell", {g, 2, 1}), 0);
    Call("mp_grid_destroy", {g});
    EXPECT_EQ(Call("mp_grid_get_cell", {g, 0, 0}), -1);
}

TEST_F(MotionGridBuiltinsTest, MissingPathsAndGridsSayWhatIsWrong)
{
    const double g = Call("mp_grid_create", {0, 0, 3, 2, 10, 10});
    std::string error;
    EXPECT_TRUE(std::isnan(Call("mp_grid_path", {g, 5, 1, 1, 2, 2, 0}, &error)));
    EXPECT_NE(error.find("Trying to assign to a non-existing path."), std::string::npos) << error;

    // Both have six cells, so the refusal has to come from comparing width and height and not the
    // totals.
    const int matching = DsGrid_AllocIndex(3, 2), other = DsGrid_AllocIndex(2, 3);
    Call("mp_grid_to_ds_grid", {g, 99}, &error);
    EXPECT_NE(error.find("Invalid source or destination grid"), std::string::npos) << error;
    // A marker that shows the refused copy wrote nothing.
    RValue_SetReal(g_DsGrids.Get(other)->Cell(0, 0), 7);
    Call("mp_grid_to_ds_grid", {g, double(other)}, &error);
    EXPECT_NE(error.find("Error, grid sizes do not match (mp_grid_to_ds_grid) "), std::string::npos) << error;
    EXPECT_EQ(g_DsGrids.Get(other)->Cell(0, 0)->val, 7);

    Call("mp_grid_add_cell", {g, 2, 1});
    Call("mp_grid_to_ds_grid", {g, double(matching)});
    CDS_Grid* ds = g_DsGrids.Get(matching);
    for (int h = 0; h < 3; ++h)
        for (int v = 0; v < 2; ++v) EXPECT_EQ(ds->Cell(h, v)->val, h == 2 && v == 1 ? -1 : 0) << h << "," << v;
}

TEST_F(MotionGridBuiltinsTest, DrawingGivesEveryCellItsColour)
{
    struct Rect {
        float x1, y1, x2, y2;
        int32_t colour;
    };
    // Static, so that the drawing function can reach it without a capture; cleared because it
    // outlives a single run of the test.
    static std::vector<Rect> drawn;
    drawn.clear();
    g_GridDrawRectangle = [](float x1, float y1, float x2, float y2, int32_t c) { drawn.push_back({x1, y1, x2, y2, c}); };
    const double g = Call("mp_grid_create", {5, 7, 2, 2, 4, 3});
    Call("mp_grid_add_cell", {g, 1, 0});
    Call("mp_grid_draw", {g});
    // Unset before the checks, so a failed ASSERT cannot leave the function installed for later
    // tests.
    g_GridDrawRectangle = nullptr;
    ASSERT_EQ(drawn.size(), 4u);
    // Cells come column by column, and each rectangle ends where its neighbour begins: (0, 0) runs
    // from 5 to 5 + 4 across and 7 to 7 + 3 down. The forbidden cell (1, 0) is third and has the
    // different colour.
    const Rect want[] = {{5, 7, 9, 10, 32768}, {5, 10, 9, 13, 32768}, {9, 7, 13, 10, 255}, {9, 10, 13, 13, 32768}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(drawn[i].x1, want[i].x1) << i;
        EXPECT_EQ(drawn[i].y1, want[i].y1) << i;
        EXPECT_EQ(drawn[i].x2, want[i].x2) << i;
        EXPECT_EQ(drawn[i].y2, want[i].y2) << i;
        EXPECT_EQ(drawn[i].colour, want[i].colour) << i;
    }
}

}  // namespace
