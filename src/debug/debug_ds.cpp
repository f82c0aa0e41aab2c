#include "debug/debug_ds.h"

#include <algorithm>
#include <limits>

#include "core/console.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "data/ds_proxy.h"
#include "script/value.h"
#include "script/vm_debug_dump.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The number of entries dumped from `first` of n, and where the dump starts.
int DumpCount(int n, int first, int* start) {
    if (first < 0) {
        *start = 0;
        return n <= DEBUG_DS_MAX_ENTRIES ? n : 0;
    }
    *start = first;
    // A first position past the end dumps nothing (64 bits: n - first cannot wrap).
    const int64_t left = int64_t{n} - first;
    return static_cast<int>(std::clamp<int64_t>(left, 0, DEBUG_DS_MAX_ENTRIES));
}

void WriteHead(IReplyBuffer* reply, int n, int count) {
    Reply_WriteU32(reply, static_cast<uint32_t>(n));
    Reply_WriteU32(reply, static_cast<uint32_t>(count));
}

// Stores value into cell under the container's proxy (the write barrier's holder).
void Store(DS_GCProxy** proxy, int kind, void* owner, RValue* cell, RValue* value) {
    DsStoreScope store(proxy, kind, owner, value);
    RValue_Copy(cell, value);
}

// A priority as the view sends it, read without running anything: a struct's conversion or the
// error report for text that is no number would run game code in the middle of the walk (on the
// debugger's thread while a dialog holds the main loop), and that code may destroy the queue.
// What cannot be read that way goes out as NaN.
double PlainPriority(const RValue* priority) {
    switch (RValue_Kind(priority)) {
        case VALUE_REAL:
        case VALUE_BOOL: return priority->val;
        case VALUE_INT32: return priority->v32;
        case VALUE_INT64: return static_cast<double>(priority->v64);
        case VALUE_STRING: {
            double number = 0.0;
            const char* text = RValue_StringText(priority);
            if (!text || !*text || String_ParseReal(text, &number)) return number;  // empty reads as 0
            return std::numeric_limits<double>::quiet_NaN();
        }
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

namespace {

// The dump every positional structure shares: u32 none for a missing index, else the total
// and dumped counts, then `write`(structure, position) for each dumped position in order.
template <class Pool, class WriteEntry>
void WritePositional(IReplyBuffer* reply, Pool& pool, int index, int first, WriteEntry write) {
    auto* structure = pool.Get(index);
    if (!structure) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int n = structure->Size();
    const int count = DumpCount(n, first, &start);
    WriteHead(reply, n, count);
    for (int i = 0; i < count; ++i) write(*structure, start + i);
}

// The editor every positional structure shares: the entry at `position`, bounds-checked,
// takes the value under the structure's proxy.
template <class Pool, class CellAt>
bool SetPositional(Pool& pool, int kind, int index, int position, RValue* value, CellAt cellAt) {
    auto* structure = pool.Get(index);
    if (!structure || position < 0 || position >= structure->Size()) return false;
    RValue* cell = cellAt(*structure, position);
    if (!cell) return false;
    Store(&structure->proxy, kind, structure, cell, value);
    return true;
}

// A map's entry at `position` in the map's order (null past its end).
DsMapNode* MapNodeAt(CDS_Map& map, int position) {
    DsMapNode* node = map.First();
    for (int i = 0; i < position && node; ++i) node = map.After(node);
    return node;
}

}  // namespace

void Debug_WriteDSList(IReplyBuffer* reply, int index, int first) {
    WritePositional(reply, g_DsLists, index, first,
                    [&](CDS_List& list, int at) { Debug_WriteRValue(reply, list.GetElement(at)); });
}

void Debug_WriteDSMap(IReplyBuffer* reply, int index, int first) {
    DsLockGuard lock;
    DsMapNode* node = nullptr;
    bool started = false, reported = false;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    WritePositional(reply, g_DsMaps, index, first, [&](CDS_Map& map, int at) {
        if (!started) node = MapNodeAt(map, at);
        started = true;
        if (!node) {
            // Keep the count true: the missing pairs go out as undefined.
            if (!reported) {
                int start = 0;
                const int count = DumpCount(map.Size(), first, &start);
                g_DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map.Size(), start, count);
            }
            reported = true;
            Debug_WriteRValue(reply, &undefined);
            Debug_WriteRValue(reply, &undefined);
            return;
        }
        Debug_WriteRValue(reply, &node->key);
        Debug_WriteRValue(reply, &node->value);
        node = map.After(node);
    });
}

void Debug_WriteDSStack(IReplyBuffer* reply, int index, int first) {
    WritePositional(reply, g_DsStacks, index, first, [&](CDS_Stack& stack, int at) {
        Debug_WriteRValue(reply, &stack.Items()[stack.Size() - 1 - at]);  // from the top
    });
}

void Debug_WriteDSQueue(IReplyBuffer* reply, int index, int first) {
    WritePositional(reply, g_DsQueues, index, first, [&](CDS_Queue& queue, int at) {
        Debug_WriteRValue(reply, &queue.Items()[queue.HeadIndex() + at]);  // from the head
    });
}

void Debug_WriteDSPriority(IReplyBuffer* reply, int index, int first) {
    WritePositional(reply, g_DsPriorities, index, first, [&](CDS_Priority& queue, int at) {
        Debug_WriteRValue(reply, &queue.Values()[at]);
        Reply_WriteF64(reply, PlainPriority(&queue.Priorities()[at]));
    });
}

void Debug_WriteDSGrid(IReplyBuffer* reply, int index, int firstColumn) {
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (!grid) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    const int w = std::max(grid->Width(), 0), h = std::max(grid->Height(), 0);
    int columns = 1, column = firstColumn;
    if (firstColumn < 0) {
        columns = int64_t{w} * h <= DEBUG_DS_MAX_GRID_CELLS ? w : 0;
        column = 0;
    } else if (firstColumn >= w) {
        columns = 0;  // a column outside the grid has no cells to send
    }
    Reply_WriteU32(reply, static_cast<uint32_t>(w));
    Reply_WriteU32(reply, static_cast<uint32_t>(h));
    Reply_WriteU32(reply, static_cast<uint32_t>(columns));
    for (int c = 0; c < columns; ++c)
        for (int y = 0; y < h; ++y) Debug_WriteRValue(reply, grid->Cell(column + c, y));
}

bool Debug_WriteDS(IReplyBuffer* reply, uint32_t kind, int index, int first) {
    switch (kind) {
        case DEBUG_DS_LIST: Debug_WriteDSList(reply, index, first); return true;
        case DEBUG_DS_MAP: Debug_WriteDSMap(reply, index, first); return true;
        case DEBUG_DS_STACK: Debug_WriteDSStack(reply, index, first); return true;
        case DEBUG_DS_QUEUE: Debug_WriteDSQueue(reply, index, first); return true;
        case DEBUG_DS_PRIORITY: Debug_WriteDSPriority(reply, index, first); return true;
        case DEBUG_DS_GRID: Debug_WriteDSGrid(reply, index, first); return true;
        default: return false;
    }
}

bool Debug_SetDSListEntry(int index, int position, RValue* value) {
    DsLockGuard lock;
    // The value written over leaves the list: a structure its mark nested is no longer nested here.
    return SetPositional(g_DsLists, DS_KIND_LIST, index, position, value, [](CDS_List& list, int at) {
        RValue* cell = list.GetElement(at);
        if (cell) DS_UnnoteNested(*cell, &list);
        return cell;
    });
}

bool Debug_SetDSMapEntry(int index, int position, RValue* value) {
    DsLockGuard lock;
    return SetPositional(g_DsMaps, DS_KIND_MAP, index, position, value, [](CDS_Map& map, int at) -> RValue* {
        DsMapNode* node = MapNodeAt(map, at);
        if (!node) return static_cast<RValue*>(nullptr);
        DS_UnnoteNested(node->value, &map);  // as for a list's element
        return &node->value;
    });
}

bool Debug_SetDSStackEntry(int index, int position, RValue* value) {
    return SetPositional(g_DsStacks, DS_KIND_STACK, index, position, value,
                         [](CDS_Stack& stack, int at) { return &stack.Items()[stack.Size() - 1 - at]; });
}

bool Debug_SetDSQueueEntry(int index, int position, RValue* value) {
    return SetPositional(g_DsQueues, DS_KIND_QUEUE, index, position, value,
                         [](CDS_Queue& queue, int at) { return &queue.Items()[queue.HeadIndex() + at]; });
}

bool Debug_SetDSPriorityEntry(int index, int position, RValue* value) {
    return SetPositional(g_DsPriorities, DS_KIND_PRIORITY, index, position, value,
                         [](CDS_Priority& queue, int at) { return &queue.Values()[at]; });
}

bool Debug_SetDSGridCell(int index, int column, int row, RValue* value) {
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (!grid || !grid->InBounds(column, row)) return false;
    Store(&grid->proxy, DS_KIND_GRID, grid, grid->Cell(column, row), value);
    return true;
}

bool Debug_SetDS(uint32_t kind, int index, int a, int b, RValue* value) {
    switch (kind) {
        case DEBUG_DS_LIST: return Debug_SetDSListEntry(index, a, value);
        case DEBUG_DS_MAP: return Debug_SetDSMapEntry(index, a, value);
        case DEBUG_DS_STACK: return Debug_SetDSStackEntry(index, a, value);
        case DEBUG_DS_QUEUE: return Debug_SetDSQueueEntry(index, a, value);
        case DEBUG_DS_PRIORITY: return Debug_SetDSPriorityEntry(index, a, value);
        case DEBUG_DS_GRID: return Debug_SetDSGridCell(index, a, b, value);
        default: return false;
    }
}

void Debug_DSCounts(uint32_t counts[6]) {
    int pool = 0;
    DS_CountLists(&pool);
    counts[0] = static_cast<uint32_t>(pool);
    DS_CountStacks(&pool);
    counts[1] = static_cast<uint32_t>(pool);
    DS_CountMaps(&pool);
    counts[2] = static_cast<uint32_t>(pool);
    DS_CountQueues(&pool);
    counts[3] = static_cast<uint32_t>(pool);
    DS_CountPriorities(&pool);
    counts[4] = static_cast<uint32_t>(pool);
    DS_CountGrids(&pool);
    counts[5] = static_cast<uint32_t>(pool);
}
