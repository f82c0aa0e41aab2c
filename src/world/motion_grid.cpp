/*
 * Keeps a table of cell grids for scripts, marks cells free or forbidden, and finds routes through
 * the free ones. The built-ins at the end read their arguments, turn an index into a grid with
 * Grid_Get and call its methods. FindPath floods the grid breadth-first using g_queue, writing
 * wave numbers into the same cells that hold the marks, then walks the numbers back from the goal
 * and clears them. Cell contents therefore have three meanings by sign: negative is forbidden, 0
 * is free, and positive exists during a search.
 */
#include "world/motion_grid.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "assets/sprite.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "world/event_lists.h"
#include "script/path_table.h"
#include "world/motion_path_out.h"

GridRectangleDrawer g_GridDrawRectangle = nullptr;

namespace {

// Tests look at the sign, not at this exact value, so a forbidden mark must stay negative to be
// told from free cells and wave numbers.
constexpr int kForbidden = -1;
// Must be a power of two: the ring wraps its positions with & (capacity - 1), and doubling keeps
// that property.
constexpr int kFirstQueueCapacity = 4096;

// The position in this table is the index scripts hold. A destroyed grid leaves a null entry, so
// the indices of the others do not shift.
std::vector<CGrid*> g_grids;

// One ring of cell indices for every search. Full when advancing the tail would reach the
// head, so it holds capacity - 1 cells; a push into a full ring doubles it in order.
struct SearchQueue {
    int* items = nullptr;
    int64_t capacity = 0;
    // head is the next cell to pop and tail the next free entry; count tells how many are queued
    // without working out the wrap.
    int64_t head = 0, tail = 0, count = 0;

    // Keeps the memory, so later searches reuse a ring that has already grown.
    void Reset() { head = tail = count = 0; }
    // Copies the cells out in queue order, because their wrapped positions would be wrong under
    // the new mask. A full ring of 4096 with head 10 and tail 9 holds 4095 cells; afterwards they
    // fill entries 0 to 4094 of 8192, with head 0 and tail 4095. If memory runs out the old ring
    // is left as it was.
    bool Grow()
    {
        const int64_t fresh = capacity == 0 ? kFirstQueueCapacity : capacity * 2;
        int* bigger = new (std::nothrow) int[static_cast<size_t>(fresh)];
        if (!bigger) return false;
        for (int64_t i = 0; i < count; ++i) bigger[i] = items[(head + i) & (capacity - 1)];
        delete[] items;
        items = bigger;
        capacity = fresh;
        head = 0;
        tail = count;
        return true;
    }
    bool Push(int cell)
    {
        // One entry stays unused, since a ring filled completely would have tail equal to head,
        // just like an empty one. The capacity test comes first because a mask of 0 - 1 means
        // nothing without a ring.
        if (capacity == 0 || ((tail + 1) & (capacity - 1)) == head) {
            if (!Grow()) return false;
        }
        items[tail] = cell;
        tail = (tail + 1) & (capacity - 1);
        ++count;
        return true;
    }
    // Has no test for an empty ring; the caller checks count first.
    int Pop()
    {
        const int cell = items[head];
        head = (head + 1) & (capacity - 1);
        --count;
        return cell;
    }
    void Free()
    {
        // Setting the fields back to their defaults afterwards stops a second delete and lets a
        // later Push start again from capacity 0.
        delete[] items;
        *this = SearchQueue{};
    }
} g_queue;

// A float room coordinate's column (or row) counted from origin, truncated toward zero and
// held inside [-1, cells] so that clipping works on whatever the box holds.
int64_t CellOf(float coordinate, int origin, int cellSize, int cells)
{
    const float q = (coordinate - static_cast<float>(origin)) / static_cast<float>(cellSize);
    // The limits are applied before the cast because converting a float that int64_t cannot hold
    // is undefined. With origin 0 and cells of 32, coordinate 100 gives 3.125 and so cell 3.
    if (!(q > -1.0f)) return -1;  // also NaN
    if (q >= static_cast<float>(cells)) return cells;
    return static_cast<int64_t>(q);
}

}  // namespace

CGrid::CGrid(int l, int t, int h, int v, int cw, int ch)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), hcells(h), vcells(v), cellCount(h * v)
{
    // The trailing () zeroes the array, which makes every cell free. cellCount is a plain int
    // product, so the sizes must have passed Grid_SizeError. A grid with no cells also has null
    // here, so null means failure only when cellCount is above 0.
    if (cellCount > 0) cells = new (std::nothrow) int[static_cast<size_t>(cellCount)]();
}

CGrid::~CGrid() { delete[] cells; }

void CGrid::ClearAll()
{
    // A grid without cells has a null array, which memset must not be given even for a length of
    // 0.
    if (cellCount > 0) std::memset(cells, 0, sizeof(int) * static_cast<size_t>(cellCount));
}

// The corners may come in any order, since min and max sort them. With left 0 and cells 32 wide, x
// from 40 to 100 covers columns 1 to 3, cut to 1 to 2 in a grid of three columns. Grid_SizeError
// has ruled out a cell size of 0, which the divisions rely on.
void CGrid::FillRectangle(int x1, int y1, int x2, int y2, int value)
{
    if (hcells <= 0 || vcells <= 0) return;
    // 64 bits: a coordinate far from the grid's origin must not wrap into it.
    int64_t h0 = (int64_t{std::min(x1, x2)} - left) / cellWidth, h1 = (int64_t{std::max(x1, x2)} - left) / cellWidth;
    int64_t v0 = (int64_t{std::min(y1, y2)} - top) / cellHeight, v1 = (int64_t{std::max(y1, y2)} - top) / cellHeight;
    h0 = std::max<int64_t>(h0, 0);
    v0 = std::max<int64_t>(v0, 0);
    // A rectangle wholly past the right or bottom edge ends up with its first index above its
    // last, so the loops do not run.
    h1 = std::min<int64_t>(h1, hcells - 1);
    v1 = std::min<int64_t>(v1, vcells - 1);
    for (int64_t h = h0; h <= h1; ++h)
        for (int64_t v = v0; v <= v1; ++v) Cell(static_cast<int>(h), static_cast<int>(v)) = value;
}

void CGrid::AddInstance(CInstance* inst, bool prec)
{
    // bbox is read directly below and holds the old shape while this flag is set.
    if (inst->instFlags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    const int64_t h0 = std::max<int64_t>(CellOf(inst->bbox[0], left, cellWidth, hcells), 0);
    const int64_t h1 = std::min<int64_t>(CellOf(inst->bbox[2], left, cellWidth, hcells), hcells - 1);
    const int64_t v0 = std::max<int64_t>(CellOf(inst->bbox[1], top, cellHeight, vcells), 0);
    const int64_t v1 = std::min<int64_t>(CellOf(inst->bbox[3], top, cellHeight, vcells), vcells - 1);
    // A sprite of the rotated-rectangle kind covers less than its box, so an instance shaped
    // by it alone is tested per cell even when the script asked for the box.
    bool wholeBox = !prec;
    // An instance with a mask of its own keeps the quick whole-box fill. So does one whose sprite
    // does not exist.
    if (wholeBox && inst->maskIndex == -1) {
        const CSprite* sprite = Sprite_Get(inst->spriteIndex);
        wholeBox = !sprite || !sprite->rotatedRect;
    }
    for (int64_t h = h0; h <= h1; ++h) {
        for (int64_t v = v0; v <= v1; ++v) {
            int& cell = Cell(static_cast<int>(h), static_cast<int>(v));
            if (wholeBox) {
                cell = kForbidden;
                continue;
            }
            // Already forbidden, so the collision test could change nothing.
            if (cell < 0) continue;
            // The tested rectangle ends on the cell's last unit, not on the next cell's first:
            // with left 0 and width 32, column 2 is tested from 64 to 95.
            const int64_t x1 = left + h * cellWidth, y1 = top + v * cellHeight;
            if (inst->CollideRectangle(static_cast<float>(x1), static_cast<float>(y1),
                                       static_cast<float>(x1 + cellWidth - 1), static_cast<float>(y1 + cellHeight - 1),
                                       true))
                cell = kForbidden;
        }
    }
}

// Runs in three stages: number the cells outwards from the start until the goal leaves the queue,
// follow falling numbers back from the goal while adding points, then wipe the numbers. A diagonal
// step counts the same as a straight one, so the route is shortest in steps, not in distance.
bool CGrid::FindPath(CPath* path, int xstart, int ystart, int xgoal, int ygoal, bool allowdiag)
{
    // The right and bottom edges lie outside. A grid with no columns or rows contains no point, so
    // the search ends here before its null array is touched.
    const auto inside = [this](int x, int y) {
        return x >= left && int64_t{x} < left + int64_t{hcells} * cellWidth && y >= top &&
               int64_t{y} < top + int64_t{vcells} * cellHeight;
    };
    if (!path || !inside(xstart, ystart) || !inside(xgoal, ygoal)) return false;
    // The point is inside, so the offset is not negative and the division rounds down to the
    // proper cell.
    const int hs = static_cast<int>((int64_t{xstart} - left) / cellWidth);
    const int vs = static_cast<int>((int64_t{ystart} - top) / cellHeight);
    const int hg = static_cast<int>((int64_t{xgoal} - left) / cellWidth);
    const int vg = static_cast<int>((int64_t{ygoal} - top) / cellHeight);
    // Nothing has been written into the cells yet, so this return needs no clean-up.
    if (Cell(hs, vs) < 0 || Cell(hg, vg) < 0) return false;

    const int start = hs * vcells + vs, goal = hg * vcells + vg;
    const int lastRow = vcells - 1, lastColumn = hcells - 1;
    g_queue.Reset();
    // The start gets 1 because 0 would still read as free and the wave would enter it again.
    cells[start] = 1;
    // Despite its name, found says that queueing still works: it turns false when a push runs out
    // of memory, which ends the search as a failure. The result is in reached.
    bool found = g_queue.Push(start);
    bool reached = false;
    while (found && g_queue.count > 0) {
        // Cells leave in the order they were numbered, so no shorter route can turn up once the
        // goal is popped.
        const int i = g_queue.Pop();
        if (i == goal) {
            reached = true;
            break;
        }
        // Undoes the column-major index: with 10 rows, cell 37 is column 3, row 7.
        const int h = i / vcells, v = i - h * vcells, w = cells[i] + 1;
        // Taken before anything is set, so a diagonal needs both cells beside its corner
        // free and not yet reached.
        const bool l = h > 0 && cells[i - vcells] == 0;
        const bool r = h < lastColumn && cells[i + vcells] == 0;
        // The row test matters because at row 0 the entry before this one is the last row of the
        // previous column, not a neighbour.
        const bool u = v > 0 && cells[i - 1] == 0;
        const bool d = v < lastRow && cells[i + 1] == 0;
        const auto visit = [&](int n) {
            // Numbered when queued rather than when popped, so a cell enters the queue at most
            // once per search.
            cells[n] = w;
            if (!g_queue.Push(n)) found = false;
        };
        if (l) visit(i - vcells);
        if (r) visit(i + vcells);
        if (u) visit(i - 1);
        if (d) visit(i + 1);
        if (allowdiag) {
            // l and d together prove that the diagonal cell lies inside the grid, so it needs no
            // bounds test of its own.
            if (l && d && cells[i - vcells + 1] == 0) visit(i - vcells + 1);
            if (l && u && cells[i - vcells - 1] == 0) visit(i - vcells - 1);
            if (r && d && cells[i + vcells + 1] == 0) visit(i + vcells + 1);
            if (r && u && cells[i + vcells - 1] == 0) visit(i + vcells - 1);
        }
    }

    if (reached) {
        // The path is first changed here, after success is certain, which is why a failed search
        // leaves it alone.
        motion_path_out::Restart(path);
        motion_path_out::Add(path, static_cast<float>(xgoal), static_cast<float>(ygoal));
        int h = hg, v = vg;
        // If start and goal share a cell the loop is skipped and the path has just the two given
        // points.
        while (h != hs || v != vs) {
            // A goal numbered 5 is followed back through 4, 3 and 2 to the start's 1, which gives
            // three centres between the end points.
            const int want = Cell(h, v) - 1;
            const auto holds = [&](int dh, int dv) { return Inside(h + dh, v + dv) && Cell(h + dh, v + dv) == want; };
            // A corner is only passed between two cells that are not forbidden: a wave
            // number beside a forbidden cell can belong to another route of equal length.
            const auto corner = [&](int dh, int dv) {
                return holds(dh, dv) && Cell(h + dh, v) >= 0 && Cell(h, v + dv) >= 0;
            };
            // Straight steps come first, so they win over a diagonal with the same number, and the
            // first four entries serve alone when diagonals are off. Reordering the table changes
            // which of several equally short routes is chosen.
            static constexpr int kSteps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            int k = 0;
            // A step is always found, so k stays inside the table: a numbered cell other than the
            // start was reached from a neighbour holding one less, and a diagonal one past two
            // cells that were free.
            for (; k < (allowdiag ? 8 : 4); ++k)
                if (k < 4 ? holds(kSteps[k][0], kSteps[k][1]) : corner(kSteps[k][0], kSteps[k][1])) break;
            h += kSteps[k][0];
            v += kSteps[k][1];
            // Leaves before the start cell's centre is added, because the exact start point is
            // added after the loop.
            if (h == hs && v == vs) break;
            // With left 0 and width 32, column 3 has its centre at 96 + 16 = 112; an odd width
            // rounds the half down.
            const int64_t cx = left + int64_t{h} * cellWidth + cellWidth / 2;
            const int64_t cy = top + int64_t{v} * cellHeight + cellHeight / 2;
            motion_path_out::Add(path, static_cast<float>(cx), static_cast<float>(cy));
        }
        motion_path_out::Add(path, static_cast<float>(xstart), static_cast<float>(ystart));
        // The points were collected from goal to start, and the path has to run the other way.
        motion_path_out::Reverse(path);
    }
    // Runs after a failed search too. Numbers left behind would be neither free nor forbidden and
    // would block later searches; the negative marks are kept.
    for (int i = 0; i < cellCount; ++i)
        if (cells[i] > 0) cells[i] = 0;
    return reached;
}

// Counts of 0 are accepted and make a grid without cells. Negative counts are refused before the
// product is formed, since two of them would multiply to a positive number.
const char* Grid_SizeError(int hcells, int vcells, int cellWidth, int cellHeight)
{
    if (cellWidth <= 0 || cellHeight <= 0) return "the cell width and height must be above 0";
    if (hcells < 0 || vcells < 0) return "the cell counts must not be negative";
    // The bound of the data structures' grids: mp_grid_to_ds_grid copies one into the other,
    // and a count an int merely holds would be gigabytes of cells zeroed at once.
    if (int64_t{hcells} * vcells > DS_MAX_SLOTS) return "too many cells";
    return nullptr;
}

// Empty entries are reused, so the index of a destroyed grid may later name a new one. When -1 is
// returned the table has not taken the grid and the caller still has to delete it.
int Grid_Add(CGrid* grid)
{
    for (size_t i = 0; i < g_grids.size(); ++i) {
        if (!g_grids[i]) {
            g_grids[i] = grid;
            return static_cast<int>(i);
        }
    }
    try {
        g_grids.push_back(grid);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(g_grids.size()) - 1;
}

CGrid* Grid_Get(int index)
{
    return index >= 0 && static_cast<size_t>(index) < g_grids.size() ? g_grids[static_cast<size_t>(index)] : nullptr;
}

void Grid_Destroy(int index)
{
    if (CGrid* grid = Grid_Get(index)) {
        delete grid;
        // The entry is cleared, not erased, so that Grid_Get returns null for it and the other
        // indices stay put.
        g_grids[static_cast<size_t>(index)] = nullptr;
    }
}

int Motion_CountGrids(int* slots)
{
    if (slots) *slots = static_cast<int>(g_grids.size());
    int used = 0;
    for (const CGrid* grid : g_grids) used += grid != nullptr;
    return used;
}

// Indices held from before mean nothing after this, as the table starts again at 0. Deleting the
// null entries does no harm.
void Motion_FreeAllGrids()
{
    for (CGrid* grid : g_grids) delete grid;
    g_grids = {};
    g_queue.Free();
}

int Grid_QueueCapacity() { return static_cast<int>(g_queue.capacity); }

// ---- built-ins ------------------------------------------------------------------------------------
namespace {

void SetReal(RValue& result, double v) { RValue_SetReal(&result, v); }

}  // namespace

void F_MpGridCreate(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int left = TWGI32(args, 0), top = TWGI32(args, 1);
    // Read in 64 bits so that a size too big for an int can be refused below instead of passing as
    // its narrowed value.
    const int64_t sizes[4] = {TWGSize(args, 2), TWGSize(args, 3), TWGSize(args, 4), TWGSize(args, 5)};
    const int hcells = Size_AsInt(sizes[0]), vcells = Size_AsInt(sizes[1]);
    const int cellWidth = Size_AsInt(sizes[2]), cellHeight = Size_AsInt(sizes[3]);
    // Set before the checks, so each error return leaves -1 as the answer.
    SetReal(result, -1);
    if (sizes[0] > INT32_MAX || sizes[1] > INT32_MAX) {
        Code_RuntimeError("mp_grid_create: %s", "too many cells");
        return;
    }
    if (sizes[2] > INT32_MAX || sizes[3] > INT32_MAX) {
        Code_RuntimeError("mp_grid_create: %s", "the cells are too large");
        return;
    }
    if (const char* why = Grid_SizeError(hcells, vcells, cellWidth, cellHeight)) {
        Code_RuntimeError("mp_grid_create: %s", why);
        return;
    }
    auto* grid = new (std::nothrow) CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    // Null cells with a count above 0 mean the array could not be had; with a count of 0 they are
    // normal.
    const int index = grid && (grid->cells || grid->cellCount == 0) ? Grid_Add(grid) : -1;
    if (index < 0) {
        // Not in the table at this point, so it is deleted directly; a null grid is fine here.
        delete grid;
        Code_RuntimeError("mp_grid_create: out of memory");
        return;
    }
    SetReal(result, index);
}

void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) { Grid_Destroy(TWGI32(args, 0)); }

void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (CGrid* grid = Grid_Get(TWGI32(args, 0))) grid->ClearAll();
}

namespace {

// Every grid built-in reads all its arguments before it looks the grid up: a reader may run
// the game's code, which can destroy the grid.
void SetCell(RValue* args, int value)
{
    const int index = TWGI32(args, 0), h = TWGI32(args, 1), v = TWGI32(args, 2);
    CGrid* grid = Grid_Get(index);
    // Cell does no bounds check, so Inside has to come first; a cell outside the grid is ignored.
    if (grid && grid->Inside(h, v)) grid->Cell(h, v) = value;
}

void SetRectangle(RValue* args, int value)
{
    const int index = TWGI32(args, 0);
    const int left = TWGI32(args, 1), top = TWGI32(args, 2), right = TWGI32(args, 3), bottom = TWGI32(args, 4);
    if (CGrid* grid = Grid_Get(index)) grid->FillRectangle(left, top, right, bottom, value);
}

}  // namespace

void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int, RValue* args) { SetCell(args, 0); }
void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int, RValue* args) { SetCell(args, kForbidden); }
void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int, RValue* args) { SetRectangle(args, 0); }
void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int, RValue* args) { SetRectangle(args, kForbidden); }

void F_MpGridGetCell(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int index = TWGI32(args, 0), h = TWGI32(args, 1), v = TWGI32(args, 2);
    CGrid* grid = Grid_Get(index);
    // A missing grid or a cell outside it reads as -1, the same as a forbidden cell.
    SetReal(result, grid && grid->Inside(h, v) ? grid->Cell(h, v) : kForbidden);
}

void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int, RValue* args)
{
    const int index = TWGI32(args, 0), target = TWGI32(args, 1);
    const bool prec = TWGB(args, 2);
    CGrid* grid = Grid_Get(index);
    if (!grid) return;
    InstanceIterator it;
    it.Init(target, self, other);
    // The iterator resolves the target using self and other. Destroyed and deactivated instances
    // are passed over and leave no mark.
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current())
        if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) grid->AddInstance(inst, prec);
}

void F_MpGridPath(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int index = TWGI32(args, 0), pathIndex = TWGI32(args, 1);
    const int xs = TWGI32(args, 2), ys = TWGI32(args, 3), xg = TWGI32(args, 4), yg = TWGI32(args, 5);
    const bool diag = TWGB(args, 6);
    CGrid* grid = Grid_Get(index);
    if (!grid) {
        SetReal(result, 0);
        return;
    }
    // Looked up after all arguments are read, for the same reason as the grid. A missing path
    // raises an error, whereas a missing grid just answers 0.
    CPath* path = Path_Data(pathIndex);
    if (!path) {
        Code_RuntimeError("Trying to assign to a non-existing path.");
        return;
    }
    SetReal(result, grid->FindPath(path, xs, ys, xg, yg, diag) ? 1 : 0);
}

void F_MpGridDraw(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CGrid* grid = Grid_Get(TWGI32(args, 0));
    if (!grid || !g_GridDrawRectangle) return;
    for (int h = 0; h < grid->hcells; ++h) {
        for (int v = 0; v < grid->vcells; ++v) {
            const int64_t x = grid->left + int64_t{h} * grid->cellWidth, y = grid->top + int64_t{v} * grid->cellHeight;
            // In the drawer's 0xBBGGRR order 255 is pure red for a forbidden cell, and 32768, or
            // 0x008000, is a mid green for a free one.
            g_GridDrawRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + grid->cellWidth),
                                static_cast<float>(y + grid->cellHeight), grid->Cell(h, v) < 0 ? 255 : 32768);
        }
    }
}

void F_MpGridToDsGrid(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int index = TWGI32(args, 0), targetIndex = TWGI32(args, 1);
    CGrid* grid = Grid_Get(index);
    CDS_Grid* target = g_DsGrids.Get(targetIndex);
    if (!grid || !target) {
        Code_RuntimeError("Invalid source or destination grid");
        return;
    }
    // The loops below use one pair of indices for both grids, so the sizes must match exactly.
    if (target->Width() != grid->hcells || target->Height() != grid->vcells) {
        Code_RuntimeError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    // Only reals are written, and a real holds nothing the collector must see, so no
    // container bracket is needed.
    for (int h = 0; h < grid->hcells; ++h) {
        for (int v = 0; v < grid->vcells; ++v) {
            RValue* cell = target->Cell(h, v);
            // The old value may own something, such as a string, and must be released before it is
            // overwritten. Free cells arrive as 0 and forbidden ones as -1.
            RValue_Free(cell);
            RValue_SetReal(cell, grid->Cell(h, v));
        }
    }
}
