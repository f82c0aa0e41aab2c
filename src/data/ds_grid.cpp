// Grids: cell operations, regions, disks, copies between (and within) grids, row sorting and
// shuffling. Bounds are worked out in 64-bit or double arithmetic before anything becomes an
// index, so sizes, corners and radii from scripts can never reach outside the cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "data/ds_containers.h"
#include "data/ds_proxy.h"
#include "data/ds_sort.h"

// A width or height below 1 means an empty grid and passes. Otherwise the product is taken in 64
// bits, so two large ints cannot wrap below the limit: 8192 x 8192 is exactly DS_MAX_SLOTS and
// passes, 8193 x 8192 is refused.
bool CDS_Grid::SizeAllowed(int w, int h) {
    if (w < 1 || h < 1) return true;
    return int64_t{w} * int64_t{h} <= DS_MAX_SLOTS;
}

// Gets the new array before letting go of the old one, so a refusal leaves the grid as it was. The
// new cells are real 0.
bool CDS_Grid::ResizeReset(int w, int h) {
    if (!SizeAllowed(w, h)) return false;
    const int64_t cells = (w < 1 || h < 1) ? 0 : int64_t{w} * h;
    RValue* fresh = nullptr;
    if (cells > 0 && !DS_ResizeSlots(&fresh, 0, cells)) return false;
    // CellCount works from the old width and height, so the release has to come before they are
    // overwritten.
    DS_FreeSlots(&m_cells, static_cast<int>(CellCount()));
    m_cells = fresh;
    m_width = w;
    m_height = h;
    return true;
}

// Keeps the top-left part that both sizes share. Cells gained stay real 0, and cells outside the
// new size lose their reference when the old array is freed.
bool CDS_Grid::Resize(int w, int h) {
    if (!SizeAllowed(w, h)) return false;
    const int64_t cells = (w < 1 || h < 1) ? 0 : int64_t{w} * h;
    RValue* fresh = nullptr;
    if (cells > 0 && !DS_ResizeSlots(&fresh, 0, cells)) return false;
    const int keepW = std::min(w, m_width), keepH = std::min(h, m_height);
    // The two arrays have different row lengths: going from width 3 to width 5, cell (1, 2) moves
    // from slot 1 + 2 * 3 = 7 to slot 1 + 2 * 5 = 11. A size below 1 makes the loops empty, so the
    // null array is not touched.
    for (int y = 0; y < keepH; ++y)
        for (int x = 0; x < keepW; ++x) RValue_Copy(&fresh[x + int64_t{y} * w], Cell(x, y));
    DS_FreeSlots(&m_cells, static_cast<int>(CellCount()));
    m_cells = fresh;
    m_width = w;
    m_height = h;
    return true;
}

CDS_Grid::~CDS_Grid() {
    DS_DetachProxy(&proxy);
    // A size of 0 x 0 asks for no memory, so this cannot be refused and the cells are released.
    ResizeReset(0, 0);
}

void CDS_Grid::Clear(RValue* value) {
    DsStoreScope store(&proxy, DS_KIND_GRID, this, value);
    for (int x = 0; x < m_width; ++x)
        for (int y = 0; y < m_height; ++y) RValue_Copy(Cell(x, y), value);
}

bool CDS_Grid::Copy(CDS_Grid* source) {
    if (!source || source == this) return true;  // onto itself: nothing changes
    // The old contents are gone after this step, and every cell is real 0 before the source's
    // values are copied in.
    if (!ResizeReset(source->m_width, source->m_height)) return false;
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) RValue_Copy(&m_cells[i], &source->m_cells[i]);
    DS_NoteStored(&proxy, DS_KIND_GRID, this, m_cells, n, source->proxy != nullptr);
    return true;
}

// Applies one operation to one cell. The value may be the very cell being written, as when a grid
// region is added onto itself, so both operands are read before the cell is released. An unknown
// op leaves the cell alone.
void CDS_Grid::CellOp(int op, RValue* cell, RValue* value) {
    const uint32_t kc = cell->kind, kv = value->kind;
    switch (op) {
        case DS_CELL_SET:
            RValue_Copy(cell, value);
            return;
        case DS_CELL_ADD:
            if (kc == VALUE_STRING && kv == VALUE_STRING) {
                std::string joined = RValue_StringText(cell);
                joined += RValue_StringText(value);
                // Joined text is cut to 1023 bytes: 1000 bytes plus 100 keep the first 1023 of
                // 1100.
                if (joined.size() > 1023) joined.resize(1023);
                RValue_SetString(cell, joined.c_str());
                return;
            }
            if (RValue_Kind(cell) != VALUE_OBJECT && RValue_Kind(value) != VALUE_OBJECT && kc != VALUE_STRING &&
                kv != VALUE_STRING) {
                // A real is read directly; other kinds, and a real whose kind word carries a
                // nested mark, go through RValue_ToReal.
                const double a = kc == VALUE_REAL ? cell->val : RValue_ToReal(cell);
                const double b = kv == VALUE_REAL ? value->val : RValue_ToReal(value);
                RValue_Free(cell);
                RValue_SetReal(cell, a + b);
                return;
            }
            // Reached when either side is an object or just one is a string: nothing can be
            // summed, so the value replaces the cell. Adding 5 to "a" leaves 5.
            RValue_Copy(cell, value);
            return;
        case DS_CELL_MULTIPLY: {
            // Strings have no product, so the cell keeps what it had.
            if (kc == VALUE_STRING || kv == VALUE_STRING) return;
            const double a = kc == VALUE_REAL ? cell->val : RValue_ToReal(cell);
            const double b = kv == VALUE_REAL ? value->val : RValue_ToReal(value);
            RValue_Free(cell);
            RValue_SetReal(cell, a * b);
            return;
        }
        default:
            return;
    }
}

// The corners may come in either order: in a grid 10 wide, x1 = 12 and x2 = -3 give columns 0 to
// 9.
bool CDS_Grid::ClipRegion(int x1, int y1, int x2, int y2, int* ox0, int* oy0, int* ox1, int* oy1) const {
    *ox0 = std::max(0, std::min(x1, x2));
    *ox1 = std::min(m_width - 1, std::max(x1, x2));
    *oy0 = std::max(0, std::min(y1, y2));
    *oy1 = std::min(m_height - 1, std::max(y1, y2));
    // The outputs are written even when the result is false; in a grid 5 wide, columns 7 to 9
    // become 7 to 4, which is empty.
    return *ox0 <= *ox1 && *oy0 <= *oy1;
}

bool CDS_Grid::ClipDisk(double cx, double cy, double r, int* ox0, int* oy0, int* ox1, int* oy1) const {
    // Clamped as doubles: a NaN or a huge radius must not be converted to int unbounded.
    const double x0 = std::floor(cx - r), x1 = std::ceil(cx + r);
    // Rounding outwards makes the box cover the disk: centre 2.5 and radius 1 give 1 to 4, and
    // InDisk later drops 1 and 4.
    const double y0 = std::floor(cy - r), y1 = std::ceil(cy + r);
    // Written as negated comparisons because every comparison with NaN is false. A negative radius
    // that turns the range round ends here too.
    if (!(x0 <= x1) || !(y0 <= y1)) return false;  // NaN anywhere
    if (x1 < 0 || y1 < 0 || x0 > m_width - 1 || y0 > m_height - 1) return false;
    *ox0 = static_cast<int>(std::max(0.0, x0));
    *ox1 = static_cast<int>(std::min(static_cast<double>(m_width - 1), x1));
    *oy0 = static_cast<int>(std::max(0.0, y0));
    *oy1 = static_cast<int>(std::min(static_cast<double>(m_height - 1), y1));
    return *ox0 <= *ox1 && *oy0 <= *oy1;
}

void CDS_Grid::RegionOp(int op, int x1, int y1, int x2, int y2, RValue* value) {
    int x0, y0, xe, ye;
    if (!ClipRegion(x1, y1, x2, y2, &x0, &y0, &xe, &ye)) return;
    DsStoreScope store(&proxy, DS_KIND_GRID, this, value);
    for (int x = x0; x <= xe; ++x)
        for (int y = y0; y <= ye; ++y) CellOp(op, Cell(x, y), value);
}

// Visits the clipped bounding box and applies the operation only to cells whose centre distance,
// compared squared, is within the radius.
void CDS_Grid::DiskOp(int op, double cx, double cy, double r, RValue* value) {
    int x0, y0, xe, ye;
    if (!ClipDisk(cx, cy, r, &x0, &y0, &xe, &ye)) return;
    DsStoreScope store(&proxy, DS_KIND_GRID, this, value);
    for (int x = x0; x <= xe; ++x)
        for (int y = y0; y <= ye; ++y)
            if (InDisk(x, y, cx, cy, r)) CellOp(op, Cell(x, y), value);
}

// Applies source cells to this grid with the region's corner at (xpos, ypos). The source may be
// this same grid. The region is clipped to the source first, then to the destination.
void CDS_Grid::GridRegionOp(int op, CDS_Grid* s, int x1, int y1, int x2, int y2, int xpos, int ypos) {
    // 64-bit throughout: positions and corners come straight from scripts.
    int64_t sx0 = std::max<int64_t>(0, std::min(x1, x2));
    int64_t sx1 = std::min<int64_t>(s->m_width - 1, std::max(x1, x2));
    int64_t sy0 = std::max<int64_t>(0, std::min(y1, y2));
    int64_t sy1 = std::min<int64_t>(s->m_height - 1, std::max(y1, y2));
    const int64_t dx0 = std::max<int64_t>(0, xpos), dy0 = std::max<int64_t>(0, ypos);
    // A negative position cuts off the source's leading cells: with xpos = -2 and sx0 = 0, source
    // column 2 lands in column 0.
    if (xpos < 0) sx0 -= xpos;
    if (ypos < 0) sy0 -= ypos;
    // Trims what would pass the far edge: width 10, xpos 8 and source columns 0 to 4 give sx1 = 0
    // + 10 - 1 - 8 = 1, so two columns land in 8 and 9. A position past the edge leaves an empty
    // range.
    if (dx0 + (sx1 - sx0) > m_width - 1) sx1 = sx0 + m_width - 1 - dx0;
    if (dy0 + (sy1 - sy0) > m_height - 1) sy1 = sy0 + m_height - 1 - dy0;
    if (sx0 > sx1 || sy0 > sy1) return;
    // Within one grid the areas may overlap, so the walk starts at the end the copy moves towards.
    // Moving columns 0 to 3 onto 1 to 4 writes column 4 first; the other way, column 1 would be
    // overwritten before it was read.
    const bool xDown = sx0 < dx0, yDown = sy0 < dy0;
    if (s->proxy) DS_ProxyOf(&proxy, DS_KIND_GRID, this);
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        const int64_t dx = dx0 + sx - sx0;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t dy = dy0 + sy - sy0;
            if (sx < 0 || sx >= s->m_width || sy < 0 || sy >= s->m_height) continue;
            if (dx < 0 || dx >= m_width || dy < 0 || dy >= m_height) continue;
            RValue* from = s->Cell(static_cast<int>(sx), static_cast<int>(sy));
            DsStoreScope store(&proxy, DS_KIND_GRID, this, from);
            CellOp(op, Cell(static_cast<int>(dx), static_cast<int>(dy)), from);
        }
    }
}

// Orders row numbers rather than rows, so the comparisons read cells that stay in place until the
// order is known. The sign turns the order round.
void CDS_Grid::SortByColumn(int column, int sign) {
    // A negative column would read outside the row as surely as one past the width.
    if (column < 0 || column >= m_width || m_height <= 0) return;
    std::vector<int> rows(static_cast<size_t>(m_height));
    for (int y = 0; y < m_height; ++y) rows[y] = y;
    DS_QuickSort(rows.data(), m_height,
                 [&](int a, int b) { return DS_Compare(Cell(column, a), Cell(column, b)) * sign; });
    // Cells move whole (no reference changes) through a copy of the old array.
    std::vector<RValue> old(m_cells, m_cells + CellCount());
    // Row j receives old row rows[j]. The row numbers are a permutation, so every old row is
    // written once and the reference counts stay right.
    for (int j = 0; j < m_height; ++j)
        std::memcpy(&m_cells[int64_t{j} * m_width], &old[static_cast<size_t>(rows[j]) * m_width],
                    static_cast<size_t>(m_width) * sizeof(RValue));
}

void CDS_Grid::Shuffle() {
    if (m_width <= 0 || m_height <= 0) return;
    // Eight tries for each cell: a 3 x 2 grid makes 48.
    const int64_t swaps = 8 * CellCount();
    for (int64_t i = 0; i < swaps; ++i) {
        // Four numbers are drawn on every try, even when both picks are the same cell and nothing
        // is swapped, so the count of draws depends only on the grid's size.
        const int x1 = Random_Int(m_width), x2 = Random_Int(m_width);
        const int y1 = Random_Int(m_height), y2 = Random_Int(m_height);
        if (x1 != x2 || y1 != y2) std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}
