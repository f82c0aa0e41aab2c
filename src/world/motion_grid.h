// Motion-planning grids: a regular grid of cells laid over a room area, cells marked
// forbidden one by one, by rectangle or by instance shapes, and the shortest route between
// two points through free cells written into a path. Grids live in a table of their own;
// scripts hold their indices.
// Owns: the grid table, every grid's cells and the one search queue all grids share.
// Invariant: outside a running search every cell holds 0 (free) or a negative value
// (forbidden); the wave numbers a search writes into the cells are gone before it returns.
// The queue's capacity is 0 or a power of two of at least 4096 and it holds at most
// capacity - 1 cells.
// Main thread only: the search is not reentrant (one queue for every grid).
#pragma once

#include <cstdint>

class CInstance;
class CPath;

class CGrid {
public:
    // Every cell free. The caller has checked the sizes (Grid_SizeError); cells stays null
    // when they cannot be had.
    CGrid(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    // Column-major: column h, row v is entry h * vcells + v.
    int& Cell(int h, int v) { return cells[static_cast<int64_t>(h) * vcells + v]; }
    bool Inside(int64_t h, int64_t v) const { return h >= 0 && h < hcells && v >= 0 && v < vcells; }
    void ClearAll();
    // Sets every cell of the rectangle between the two room points (clipped) to value.
    void FillRectangle(int x1, int y1, int x2, int y2, int value);
    // Forbids the cells the instance covers: its whole box unless prec asks for a test per
    // cell (or its sprite's rotated-rectangle kind needs one anyway).
    void AddInstance(CInstance* inst, bool prec);
    // Breadth-first wave from the start cell; on success the path becomes straight and open
    // from the start point through the centres of the cells between to the goal point.
    // Failure leaves the path untouched.
    bool FindPath(CPath* path, int xstart, int ystart, int xgoal, int ygoal, bool allowdiag);

    int left, top;
    int cellWidth, cellHeight;
    int hcells, vcells;
    int* cells = nullptr;
    int cellCount;
};

// Null when the sizes are sound; else the reason a grid of them is refused (cell sizes of
// 0 or less, negative counts, more cells than a data-structure grid holds: DS_MAX_SLOTS).
const char* Grid_SizeError(int hcells, int vcells, int cellWidth, int cellHeight);
// The first empty entry of the table, else a new one; -1 when memory runs out.
int Grid_Add(CGrid* grid);
// Null for an index outside the table or an empty entry.
CGrid* Grid_Get(int index);
void Grid_Destroy(int index);
// Table size into slots; the number of entries holding a grid.
int Motion_CountGrids(int* slots);
// Every grid deleted, the table and the queue freed (shut-down and tests).
void Motion_FreeAllGrids();
// The shared queue's capacity (0 until the first search queues a cell).
int Grid_QueueCapacity();

// "mp_grid_draw" reaches the renderer through this: a filled rectangle with one colour
// (0xBBGGRR) at all four corners. The renderer installs it; null draws nothing.
using GridRectangleDrawer = void (*)(float x1, float y1, float x2, float y2, int32_t colour);
extern GridRectangleDrawer g_GridDrawRectangle;

struct RValue;
// The twelve "mp_grid_*" built-ins, in the family's order (see game_builtins.cpp).
void F_MpGridCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridGetCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddInstances(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridDraw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridToDsGrid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
