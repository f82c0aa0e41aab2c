#include "debug/debug_ds.h"

#include <algorithm>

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

}  // namespace

void Debug_WriteDSList(IReplyBuffer* reply, int index, int first) {
    CDS_List* list = g_DsLists.Get(index);
    if (!list) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int count = DumpCount(list->Size(), first, &start);
    WriteHead(reply, list->Size(), count);
    for (int i = 0; i < count; ++i) Debug_WriteRValue(reply, list->GetElement(start + i));
}

void Debug_WriteDSMap(IReplyBuffer* reply, int index, int first) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int count = DumpCount(map->Size(), first, &start);
    WriteHead(reply, map->Size(), count);
    DsMapNode* node = map->First();
    for (int i = 0; i < start && node; ++i) node = map->After(node);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int i = 0; i < count; ++i) {
        if (!node) {
            // Keep the count true: the missing pairs go out as undefined.
            g_DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->Size(), start, count);
            for (; i < count; ++i) {
                Debug_WriteRValue(reply, &undefined);
                Debug_WriteRValue(reply, &undefined);
            }
            return;
        }
        Debug_WriteRValue(reply, &node->key);
        Debug_WriteRValue(reply, &node->value);
        node = map->After(node);
    }
}

void Debug_WriteDSStack(IReplyBuffer* reply, int index, int first) {
    CDS_Stack* stack = g_DsStacks.Get(index);
    if (!stack) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int n = stack->Size();
    const int count = DumpCount(n, first, &start);
    WriteHead(reply, n, count);
    for (int i = 0; i < count; ++i) Debug_WriteRValue(reply, &stack->Items()[n - 1 - (start + i)]);
}

void Debug_WriteDSQueue(IReplyBuffer* reply, int index, int first) {
    CDS_Queue* queue = g_DsQueues.Get(index);
    if (!queue) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int count = DumpCount(queue->Size(), first, &start);
    WriteHead(reply, queue->Size(), count);
    for (int i = 0; i < count; ++i) Debug_WriteRValue(reply, &queue->Items()[queue->HeadIndex() + start + i]);
}

void Debug_WriteDSPriority(IReplyBuffer* reply, int index, int first) {
    CDS_Priority* queue = g_DsPriorities.Get(index);
    if (!queue) {
        Reply_WriteU32(reply, kNone);
        return;
    }
    int start = 0;
    const int count = DumpCount(queue->Size(), first, &start);
    WriteHead(reply, queue->Size(), count);
    for (int i = 0; i < count; ++i) {
        Debug_WriteRValue(reply, &queue->Values()[start + i]);
        Reply_WriteF64(reply, RValue_ToReal(&queue->Priorities()[start + i]));
    }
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
    CDS_List* list = g_DsLists.Get(index);
    if (!list || position < 0 || position >= list->Size()) return false;
    Store(&list->proxy, DS_KIND_LIST, list, list->GetElement(position), value);
    return true;
}

bool Debug_SetDSMapEntry(int index, int position, RValue* value) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map || position < 0 || position >= map->Size()) return false;
    DsMapNode* node = map->First();
    for (int i = 0; i < position && node; ++i) node = map->After(node);
    if (!node) return false;
    Store(&map->proxy, DS_KIND_MAP, map, &node->value, value);
    return true;
}

bool Debug_SetDSStackEntry(int index, int position, RValue* value) {
    CDS_Stack* stack = g_DsStacks.Get(index);
    if (!stack || position < 0 || position >= stack->Size()) return false;
    Store(&stack->proxy, DS_KIND_STACK, stack, &stack->Items()[stack->Size() - 1 - position], value);
    return true;
}

bool Debug_SetDSQueueEntry(int index, int position, RValue* value) {
    CDS_Queue* queue = g_DsQueues.Get(index);
    if (!queue || position < 0 || position >= queue->Size()) return false;
    Store(&queue->proxy, DS_KIND_QUEUE, queue, &queue->Items()[queue->HeadIndex() + position], value);
    return true;
}

bool Debug_SetDSPriorityEntry(int index, int position, RValue* value) {
    CDS_Priority* queue = g_DsPriorities.Get(index);
    if (!queue || position < 0 || position >= queue->Size()) return false;
    Store(&queue->proxy, DS_KIND_PRIORITY, queue, &queue->Values()[position], value);
    return true;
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
