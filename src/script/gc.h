// Entry points of the garbage collector that object, array and value code calls: the write
// barrier, the container stack, object registration, generations and slot ranges, the mark
// queue, and the root set. This is the collector's least form: objects are registered and
// marked on request, but nothing is ever swept, so every object stays alive until it is
// freed explicitly.
// Invariant: an object is on the mark queue at most once (its OBJECT_FLAG_MARK_QUEUED bit
// says so); the container stack's top is the holder of every value copied into an object.
// Threads: main thread only.
#pragma once

#include <cstdint>

class TWObjectBase;
class GCObjectContainer;
struct GCSlotTable;
struct RValue;

constexpr int GC_GENERATION_COUNT = 5;

// Control values.
extern bool g_GCEnabled;               // collector on (off disables barrier, stack and ranges)
extern uint32_t g_GCEpoch;             // 1 at start; an object marked in this epoch has markEpoch == it
extern int g_GCMarkGenerationLimit;    // objects of a higher generation are not marked unless forced
extern bool g_GCForceOnce;             // the next Mark call ignores the generation limit
extern GCObjectContainer* g_GCRootContainer;  // made by the game data loader
// Set while GC_FreeAllObjects deletes everything: objects go in table order, so a value may
// still name an array already gone and counts must not be touched.
extern bool g_GCTearingDown;

// A chain of variable cells linked through their first word.
struct RValueCellChain {
    RValue* head;
    RValue* tail;
};

// Objects freed by the collector thread hand their strings, arrays and cells here, to be
// released later on the main thread.
struct GCDeferCell {
    RValue* cell;
    uint8_t flag;  // 1: the cell belongs to a variable map and returns to the pool afterwards
};
struct GCDeferList {
    GCDeferCell* cells = nullptr;
    int cellCount = 0;
    int cellCapacity = 0;
    TWObjectBase** objects = nullptr;
    int objectCount = 0;
    int objectCapacity = 0;
    RValueCellChain chain = {nullptr, nullptr};  // variable cells freed with their values
};
void GCDeferList_AddCell(GCDeferList* list, RValue* cell, uint8_t flag);
void GCDeferList_AddObject(GCDeferList* list, TWObjectBase* obj);
// Releases everything the list holds on the main thread and empties it.
void GCDeferList_Process(GCDeferList* list);

// Must follow every store of an object reference into an object.
void GC_WriteBarrier(TWObjectBase* holder, TWObjectBase* referenced);
TWObjectBase* GC_GetCurrentContainer();
void GC_PushContainer(TWObjectBase* holder);
void GC_PopContainers(int n);
int GC_ContainerDepth();

// Holds `holder` as the current container for its lifetime, and on the way out (an error
// report included) brings the stack back to the depth it found.
class GCContainerScope {
public:
    explicit GCContainerScope(TWObjectBase* holder) : m_depth(GC_ContainerDepth()) { GC_PushContainer(holder); }
    ~GCContainerScope() { GC_PopContainers(GC_ContainerDepth() - m_depth); }
    GCContainerScope(const GCContainerScope&) = delete;
    GCContainerScope& operator=(const GCContainerScope&) = delete;

private:
    int m_depth;
};

// Registration in the slot table; the window [lo, hi) the sweep is working on is skipped.
int GC_RegisterObject(GCSlotTable* table, TWObjectBase* obj);
void GC_SetSweepWindow(int lo, int hi);

int GC_GetCurrentGeneration();
void GC_SetCurrentGeneration(int generation);
// Lowest and highest slot holding an object of a generation (0x7FFFFFFF / -1 when none).
void GC_ExtendIndexRange(int generation, int slot);
void GC_GetIndexRange(int generation, int* lowest, int* highest);
// Registration, generation and slot range of a newly made collected object.
void GC_AdoptNewObject(TWObjectBase* obj);

// Marking.
void GC_MarkObject(TWObjectBase* obj, bool force);
// Starts a new mark epoch and empties the queue.
void GC_BeginMarking();
// Marks everything queued, with its children; returns the number of objects marked.
int GC_DrainMarkQueue(uint32_t* markBits, int bitCount);
// True when obj was marked in the current epoch.
bool GC_IsMarked(const TWObjectBase* obj);

// Root set.
void GC_AddRoot(TWObjectBase* obj);
void GC_RemoveRoot(TWObjectBase* obj);

// Shut-down: deletes every registered object and every recycled one, and empties the
// container stack and the mark queue.
void GC_FreeAllObjects();
