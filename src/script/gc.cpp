#include "script/gc.h"

#include <cstring>

#include "core/memory_manager.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/script_objects.h"

bool g_GCEnabled = true;
uint32_t g_GCEpoch = 1;
int g_GCMarkGenerationLimit = 5;
bool g_GCForceOnce = false;
GCObjectContainer* g_GCRootContainer = nullptr;
bool g_GCTearingDown = false;

namespace {

// Doubling arrays of plain records (capacity starts at 1).
template <typename T>
bool GrowArray(T** items, int* capacity, int needed) {
    if (needed <= *capacity) return true;
    int fresh = *capacity == 0 ? 1 : *capacity;
    while (fresh < needed) fresh *= 2;
    void* block = MemoryManager::ReAlloc(*items, fresh * static_cast<int>(sizeof(T)), __FILE__, __LINE__);
    if (!block) return false;
    *items = static_cast<T*>(block);
    *capacity = fresh;
    return true;
}

TWObjectBase** g_Containers = nullptr;
int g_ContainerCount = 0;
int g_ContainerCapacity = 0;

int g_SweepLo = 0;
int g_SweepHi = 0;

int g_CurrentGeneration = 0;
struct Range {
    int lowest = 0x7FFFFFFF;
    int highest = -1;
};
Range g_Ranges[GC_GENERATION_COUNT];

struct MarkEntry {
    TWObjectBase* obj;
    bool force;
};
MarkEntry* g_MarkQueue = nullptr;
int g_MarkCount = 0;
int g_MarkCapacity = 0;
int g_MarkNext = 0;

}  // namespace

// ---- defer list ------------------------------------------------------------------------------

void GCDeferList_AddCell(GCDeferList* list, RValue* cell, uint8_t flag) {
    if (!GrowArray(&list->cells, &list->cellCapacity, list->cellCount + 1)) return;
    list->cells[list->cellCount++] = GCDeferCell{cell, flag};
}

void GCDeferList_AddObject(GCDeferList* list, TWObjectBase* obj) {
    if (!GrowArray(&list->objects, &list->objectCapacity, list->objectCount + 1)) return;
    list->objects[list->objectCount++] = obj;
}

void GCDeferList_Process(GCDeferList* list) {
    for (int i = 0; i < list->cellCount; ++i) {
        RValue* cell = list->cells[i].cell;
        RValue_Free(cell);
        RValue_SetUndefined(cell);
        if (list->cells[i].flag & 1) RValuePool_Free(cell, nullptr);
    }
    RValuePool_ReturnChain(&list->chain);
    for (int i = 0; i < list->objectCount; ++i) delete list->objects[i];
    MemoryManager::Free(list->cells);
    MemoryManager::Free(list->objects);
    *list = GCDeferList{};
}

// ---- write barrier and container stack -----------------------------------------------------

void GC_WriteBarrier(TWObjectBase* holder, TWObjectBase* referenced) {
    // Nothing is collected yet, so no store has to be remembered: every object stays alive
    // until it is freed explicitly. The collector records old-to-young stores here.
    (void)holder;
    (void)referenced;
}

TWObjectBase* GC_GetCurrentContainer() { return g_ContainerCount > 0 ? g_Containers[g_ContainerCount - 1] : nullptr; }

void GC_PushContainer(TWObjectBase* holder) {
    if (!g_GCEnabled) return;
    if (!GrowArray(&g_Containers, &g_ContainerCapacity, g_ContainerCount + 1)) return;
    g_Containers[g_ContainerCount++] = holder;
}

void GC_PopContainers(int n) {
    g_ContainerCount -= n;
    if (g_ContainerCount < 0) g_ContainerCount = 0;
}

int GC_ContainerDepth() { return g_ContainerCount; }

// ---- registration ------------------------------------------------------------------------------

void GC_SetSweepWindow(int lo, int hi) {
    g_SweepLo = lo;
    g_SweepHi = hi;
}

int GC_RegisterObject(GCSlotTable* table, TWObjectBase* obj) {
    if (table->capacity == 0) GCSlotTable_Init(table, 128);
    const int lo = g_SweepLo, hi = g_SweepHi;
    const int excluded = hi - lo > 0 ? hi - lo : 0;
    auto inWindow = [&](int i) { return i >= lo && i < hi; };

    if (table->liveCount >= table->capacity - excluded) {
        const int old = table->capacity;
        const int fresh = (old + excluded) * 3 / 2;
        void* objects = MemoryManager::ReAlloc(table->objects, fresh * static_cast<int>(sizeof(TWObjectBase*)),
                                               __FILE__, __LINE__);
        if (!objects) return -1;
        table->objects = static_cast<TWObjectBase**>(objects);
        void* free = MemoryManager::ReAlloc(table->freeIndices, fresh * static_cast<int>(sizeof(int)), __FILE__, __LINE__);
        if (!free) return -1;
        table->freeIndices = static_cast<int*>(free);
        table->capacity = fresh;
        for (int i = fresh - 1; i >= old; --i) table->freeIndices[table->freeCount++] = i;
    }

    int found = -1;
    while (table->freeCount > 0) {
        int i = table->freeIndices[--table->freeCount];
        if (!inWindow(i) && table->objects[i] == nullptr) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        const int end = lo < table->capacity ? lo : table->capacity;
        for (int i = table->scanHint; i < end; ++i)
            if (!table->objects[i]) {
                found = i;
                break;
            }
    }
    if (found < 0) {
        const int start = table->scanHint > hi ? table->scanHint : hi;
        int budget = table->capacity - start - excluded + hi;
        for (int i = start; budget > 0; --budget) {
            if (i >= table->capacity) i = 0;
            if (!inWindow(i) && !table->objects[i]) {
                found = i;
                break;
            }
            ++i;
        }
    }
    if (found < 0) {
        const int end = table->capacity < table->scanHint ? table->capacity : table->scanHint;
        for (int i = hi; i < end; ++i)
            if (!table->objects[i]) {
                found = i;
                break;
            }
    }
    if (found < 0) return -1;
    table->objects[found] = obj;
    table->liveCount += 1;
    table->scanHint = found;
    return found;
}

int GC_GetCurrentGeneration() { return g_CurrentGeneration; }

void GC_SetCurrentGeneration(int generation) {
    if (generation >= 0 && generation < GC_GENERATION_COUNT) g_CurrentGeneration = generation;
}

void GC_ExtendIndexRange(int generation, int slot) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT || slot < 0) return;
    Range& r = g_Ranges[generation];
    if (slot < r.lowest) r.lowest = slot;
    if (slot > r.highest) r.highest = slot;
}

void GC_GetIndexRange(int generation, int* lowest, int* highest) {
    const Range& r = g_Ranges[generation];
    *lowest = r.lowest;
    *highest = r.highest;
}

void GC_AdoptNewObject(TWObjectBase* obj) {
    obj->gcSlot = GC_RegisterObject(&g_GCSlotTable, obj);
    obj->generation = g_CurrentGeneration;
    if (g_GCEnabled) GC_ExtendIndexRange(obj->generation, obj->gcSlot);
}

// ---- marking --------------------------------------------------------------------------------

void GC_MarkObject(TWObjectBase* obj, bool force) {
    if (!obj) return;
    if ((obj->flags & OBJECT_FLAG_MARK_QUEUED) || obj->markEpoch == g_GCEpoch) return;
    if (!force && obj->generation > g_GCMarkGenerationLimit) return;
    if (!GrowArray(&g_MarkQueue, &g_MarkCapacity, g_MarkCount + 1)) return;
    obj->flags |= OBJECT_FLAG_MARK_QUEUED;
    g_MarkQueue[g_MarkCount++] = MarkEntry{obj, force};
}

void GC_MarkRValue(RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (v->pObj) GC_MarkObject(v->pObj, false);
        break;
    default:
        break;
    }
}

void GC_BeginMarking() {
    for (int i = g_MarkNext; i < g_MarkCount; ++i) g_MarkQueue[i].obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
    g_MarkCount = 0;
    g_MarkNext = 0;
    ++g_GCEpoch;
}

int GC_DrainMarkQueue(uint32_t* markBits, int bitCount) {
    int marked = 0;
    while (g_MarkNext < g_MarkCount) {
        MarkEntry e = g_MarkQueue[g_MarkNext++];
        if (e.force) g_GCForceOnce = true;
        e.obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
        if (e.obj->Mark(markBits, bitCount)) ++marked;
    }
    g_MarkCount = 0;
    g_MarkNext = 0;
    return marked;
}

bool GC_IsMarked(const TWObjectBase* obj) { return obj && obj->markEpoch == g_GCEpoch; }

// ---- roots -----------------------------------------------------------------------------------

void GC_AddRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj) return;
    g_GCRootContainer->Add(obj);
}

void GC_RemoveRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj) return;
    g_GCRootContainer->Remove(obj);
}

// ---- shut-down -------------------------------------------------------------------------------

void GC_FreeAllObjects() {
    GCSlotTable* table = &g_GCSlotTable;
    g_GCTearingDown = true;
    for (int i = 0; i < table->capacity; ++i)
        if (table->objects[i]) table->objects[i]->PreFree();
    for (int i = 0; i < table->capacity; ++i) {
        TWObjectBase* obj = table->objects[i];
        if (!obj) continue;
        GCSlotTable_Release(table, i);
        obj->gcSlot = -1;
        delete obj;
    }
    g_GCRootContainer = nullptr;
    g_GCTearingDown = false;
    Object_ReleaseFreeLists();
    g_ContainerCount = 0;
    g_MarkCount = 0;
    g_MarkNext = 0;
    for (Range& r : g_Ranges) r = Range{};
}
