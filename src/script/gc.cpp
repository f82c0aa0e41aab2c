#include "script/gc.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/switches.h"
#include "script/gc_internal.h"
#include "script/gc_mark.h"
#include "script/gc_sweep.h"
#include "script/gc_thread.h"
#include "script/object_base.h"
#include "script/script_objects.h"
#include "script/variables.h"

bool g_GCEnabled = true;
bool g_GCAutomatic = true;
bool g_GCCollectRequested = false;
bool g_GCUseThread = true;
bool g_GCUseThreadRequested = true;
int64_t g_GCTimeSlice = 100;
int g_GCSpreadMinSlots = 4096;
int64_t g_GCSpreadMicros = 1000;
uint32_t g_GCEpoch = 1;
int g_GCMarkGenerationLimit = 5;
bool g_GCForceOnce = false;
GCObjectContainer* g_GCRootContainer = nullptr;
bool g_GCTearingDown = false;
static std::vector<TWObjectBase**> g_SharedHolders;

namespace gc_internal {

int g_CurrentGeneration = 0;
int g_CreationGeneration = 0;
bool g_Marking = false;
int g_CollectedGen = 0;
int g_RangeLo = 0;
int g_RangeHi = 0;
int g_MarkedCount = 0;
SpreadPhase g_Spread = kSpreadNone;
void (*g_PhysicsDestroy)(TWObjectBase*) = nullptr;

namespace {
GCRememberedSet g_Sets[GC_GENERATION_COUNT];
}  // namespace

// The records exist before anything registers, each with its own remembered set.
Generations::Generations() {
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
        records[g].number = g;
        records[g].remembered = &g_Sets[g];
    }
}
Generations g_Gen;

}  // namespace gc_internal

using namespace gc_internal;

namespace {

// Tuning of the per-frame collection.
constexpr double kBudgetFactor = 3.0;
constexpr double kBudgetSmoothing = 0.02;
constexpr double kSurvivorGrowthLimit = 2.0;
constexpr int kMinimumMarked = 200;
constexpr int64_t kMinimumTime = 500;
constexpr double kFreeRatioLimit = 4.0;
constexpr double kRatioRelation = 0.5;
constexpr float kRatioGrowth = 1.1f;
constexpr double kTimeRatioLimit = 2.0;
constexpr int kRememberedCells = 16;

TWObjectBase** g_Containers = nullptr;
int g_ContainerCount = 0;
int g_ContainerCapacity = 0;

int g_SweepLo = 0;
int g_SweepHi = 0;

PointerSet* SetOf(const GCGeneration* gen) {
    GCRememberedSet* set = gen->remembered;
    if (!set->map) set->map = new (std::nothrow) PointerSet(kRememberedCells);
    return set->map;
}

// State of the collection in progress beyond what the other collector modules share.
int g_PrevLiveCount = -1;
double g_SmoothedBudget = 0.0;
int g_FrameCounter = 0;
bool g_FinishedThisFrame = false;
int g_LastCollected = -1;
int g_SweptFreed = 0;  // objects the sweep of the collection in progress freed
// The highest generation an object a dispose pass ran on has once its collection is over (-1:
// none since the last choice): the next collection covers it, so that what stays unreachable
// goes then.
int g_DisposedGeneration = -1;

bool InCollectedRange(const TWObjectBase* obj) { return obj->gcSlot >= g_RangeLo && obj->gcSlot < g_RangeHi; }

void EmptyRange() {
    g_RangeLo = 0;
    g_RangeHi = 0;
}

void AbandonCollection() {
    ClearMarkQueue();
    g_Marking = false;
    g_GCMarkGenerationLimit = 5;
    EmptyRange();
}

// Empties a set, keeping room for as many entries as it held: not its whole capacity, which
// (after a hand-on swapped in an older generation's set, emptied or not) may be many times
// that, and which every collection of the generation would walk to copy its roots.
void ClearSet(GCGeneration& gen) {
    PointerSet* set = gen.remembered->map;
    if (!set || (set->Count() == 0 && set->Capacity() <= kRememberedCells)) return;
    int capacity = kRememberedCells;
    while (capacity < set->Count() * 2 && capacity < set->Capacity()) capacity <<= 1;
    delete set;
    gen.remembered->map = new (std::nothrow) PointerSet(capacity);
}

// Rebuilds a mostly empty set smaller: below capacity/16 in use, at the next power of two at
// or above max(16, count x 5/3).
void ShrinkSet(GCGeneration& gen) {
    PointerSet* set = gen.remembered->map;
    if (!set || set->Capacity() <= 16 || set->Count() >= set->Capacity() / 16) return;
    int want = static_cast<int>(set->Count() * 1.6666666);
    if (want < 16) want = 16;
    int capacity = 16;
    while (capacity < want) capacity <<= 1;
    if (capacity > set->Capacity()) return;
    auto* fresh = new (std::nothrow) PointerSet(capacity);
    if (!fresh) return;
    for (int i = 0; i < set->Capacity(); ++i)
        if (set->IsLive(i)) fresh->Insert(set->Cell(i)->k, set->Cell(i)->v);
    delete set;
    gen.remembered->map = fresh;
}

// Generation g's remembered set joins generation g + 1's and is emptied. The larger of the two
// keeps its cells and takes the other's entries: the union is the same either way, and a young
// set of tens of thousands of survivors is not inserted one by one into an empty one inside a
// frame's step. Its objects already carry their slots' remembered bit.
void HandOnRememberedSet(int g) {
    PointerSet*& from = g_Gen.records[g].remembered->map;
    PointerSet*& to = g_Gen.records[g + 1].remembered->map;
    if (!from || from->Count() == 0) return;
    if (!to || to->Count() < from->Count()) std::swap(from, to);
    if (!from) return;
    for (int i = 0; i < from->Capacity(); ++i)
        if (from->IsLive(i)) g_Gen.records[g + 1].Remember(from->Cell(i)->v);
    ClearSet(g_Gen.records[g]);
}

void ResetRecord(GCGeneration& gen) {
    delete gen.remembered->map;
    gen.remembered->map = nullptr;
    gen.extraRootCount = 0;
    gen.lowest = 0x7FFFFFFF;
    gen.highest = -1;
    gen.lastFrame = -1;
    gen.refMarked = gen.refFreed = gen.lastMarked = gen.lastFreed = 0;
    gen.freeRatio = 4096.0f;
    gen.prevAge = gen.age = 0;
    gen.refGeneration = 0;
    gen.collectionTime = 0;
}

int64_t Now() { return static_cast<int64_t>(Timer_GetMicroseconds()); }

void ChooseNextGeneration() {
    const int c = g_LastCollected;
    bool escalate = false;
    if (c >= 0) {
        GCGeneration& g = g_Gen.records[c];
        if (g.refMarked != 0 && (g.lastMarked > kMinimumMarked || g.collectionTime > kMinimumTime)) {
            const double divisor = static_cast<double>(g.refMarked) - g.refFreed;
            const double growth = divisor < 1.0 ? 0.0 : (static_cast<double>(g.lastMarked) - g.lastFreed) / divisor;
            if (growth > kSurvivorGrowthLimit) escalate = true;
            if (!escalate && c < 3 && g.lastMarked > 0) {
                if (g.freeRatio == 0.0f) {
                    escalate = true;
                } else {
                    const double ratio = static_cast<double>(g.lastFreed) / g.lastMarked;
                    g.freeRatio *= kRatioGrowth;
                    if (g.freeRatio > 0.0f && ratio < kFreeRatioLimit && ratio / g.freeRatio < kRatioRelation)
                        escalate = true;
                }
            }
            if (!escalate && (c == 1 || c == 2) && g_Gen.records[c - 1].collectionTime > 0) {
                const double t = static_cast<double>(g.collectionTime) / g_Gen.records[c - 1].collectionTime;
                if (t > kTimeRatioLimit) escalate = true;
            }
        }
    }
    if (escalate) {
        g_CurrentGeneration = c + 1;
        if (g_CurrentGeneration > 3) {
            g_CurrentGeneration = 3;
            g_Gen.records[3].refMarked = g_Gen.records[3].lastMarked;
        }
    } else {
        g_CurrentGeneration = 0;
    }
    if (g_DisposedGeneration >= 0) {
        g_CurrentGeneration = std::max(g_CurrentGeneration, std::min(g_DisposedGeneration, 3));
        g_DisposedGeneration = -1;
    }
    ++g_FrameCounter;
}

void Statistics(int k, int frame, int freed) {
    GCGeneration& g = g_Gen.records[k];
    if (g.lastFrame == -1) {
        g.refMarked = g_MarkedCount;
        g.refFreed = freed;
        g.refGeneration = k;
    } else if (g.lastFrame != frame - 1) {
        g.refGeneration = k;
        for (int j = k + 1; j < GC_GENERATION_COUNT; ++j) {
            if (g_Gen.records[j].lastFrame <= g.lastFrame) continue;
            g.refMarked = g_MarkedCount;
            g.refFreed = freed;
            g.freeRatio = g_MarkedCount == 0 ? 4096.0f : static_cast<float>(freed) / g_MarkedCount;
            g.prevAge = g.age;
            g.refGeneration = j;
        }
    }
    g.age = g_FoundAge;
    g.lastFrame = frame;
    g.lastMarked = g_MarkedCount;
    g.lastFreed = freed;
}

}  // namespace

// ---- generation records -----------------------------------------------------------------------

void GCGeneration::Remember(TWObjectBase* obj) {
    if (!obj) return;
    const int slot = obj->gcSlot;
    if (slot >= 0 && slot < g_SlotInfoCapacity && g_SlotInfo[slot] != kSlotUnknown) g_SlotInfo[slot] |= kSlotRemembered;
    if (PointerSet* set = SetOf(this)) set->Insert(obj, obj);
}

void GCGeneration::Forget(TWObjectBase* obj) {
    if (!obj || !remembered->map || remembered->map->Count() == 0) return;
    ++g_ForgetCount;
    remembered->map->Remove(obj);
}

bool GCGeneration::IsRemembered(const TWObjectBase* obj) const {
    return obj && remembered->map && remembered->map->Find(const_cast<TWObjectBase*>(obj)) != nullptr;
}

int GCGeneration::RememberedCount() const { return remembered->map ? remembered->map->Count() : 0; }

void GCGeneration::ExtendIndexRange(int slot) {
    if (slot < 0) return;
    if (slot < lowest) lowest = slot;
    if (slot > highest) highest = slot;
}

GCGeneration* GC_GetGeneration(int generation) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return nullptr;
    return &g_Gen.records[generation];
}

void GC_ForgetObject(TWObjectBase* obj) {
    if (!obj) return;
    const int top = std::min(std::max(EffectiveGeneration(obj), 0), GC_GENERATION_COUNT - 1);
    if (MayBeRemembered(obj))
        for (int g = 0; g <= top; ++g) g_Gen.records[g].Forget(obj);
    if (obj->flags & OBJECT_FLAG_MARK_QUEUED) {
        for (int i = g_MarkNext; i < g_MarkCount; ++i)
            if (g_MarkQueue[i].obj == obj) g_MarkQueue[i].obj = nullptr;
        obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
    }
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
        GCGeneration& gen = g_Gen.records[g];
        for (int i = 0; i < gen.extraRootCount; ++i)
            if (gen.extraRoots[i] == obj) gen.extraRoots[i] = nullptr;
    }
}

// ---- write barrier and container stack -----------------------------------------------------

void GC_WriteBarrier(TWObjectBase* holder, TWObjectBase* referenced) {
    if (!g_GCEnabled || !holder || !referenced) return;
    bool queued = false;
    const bool candidate = g_Marking && InCollectedRange(referenced) && referenced->markEpoch != g_GCEpoch &&
                           referenced->generation <= g_CollectedGen;
    if (candidate && (holder->markEpoch == g_GCEpoch || !InCollectedRange(holder))) {
        GC_MarkObject(referenced, false);
        queued = true;
    }
    int holderGen = holder->generation, referencedGen = referenced->generation;
    if (g_Spread == kSpreadCompacting) {
        holderGen = EffectiveGeneration(holder);
        referencedGen = EffectiveGeneration(referenced);
    }
    if (holderGen > referencedGen) {
        const int young = std::max(referencedGen, 0);
        const int old = std::min(holderGen, GC_GENERATION_COUNT);
        g_Gen.records[young].Remember(referenced);
        // An older object holds it now: the entry outlives any root.
        referenced->flags &= ~OBJECT_FLAG_ROOT_REMEMBERED;
        if (candidate && !queued) GC_MarkObject(referenced, false);
        for (int g = young + 1; g < old; ++g) g_Gen.records[g].Remember(holder);
    }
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
        // Grown in place where the system allows (a large table is remapped, not copied), and
        // only the new slots are cleared: the table outgrows itself in the middle of a frame.
        void* objects = MemoryManager::Grow(table->objects, fresh * static_cast<int>(sizeof(TWObjectBase*)),
                                            old * static_cast<int>(sizeof(TWObjectBase*)), __FILE__, __LINE__);
        if (!objects) return -1;
        table->objects = static_cast<TWObjectBase**>(objects);
        std::memset(table->objects + old, 0, static_cast<size_t>(fresh - old) * sizeof(TWObjectBase*));
        void* free = MemoryManager::Grow(table->freeIndices, fresh * static_cast<int>(sizeof(int)),
                                         table->freeCount * static_cast<int>(sizeof(int)), __FILE__, __LINE__);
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
    SetSlotInfo(found, obj);
    return found;
}

int GC_GetCurrentGeneration() { return g_CreationGeneration; }

void GC_SetCurrentGeneration(int generation) {
    if (generation >= 0 && generation < GC_GENERATION_COUNT) g_CreationGeneration = generation;
}

int GC_GetCollectionGeneration() { return g_CurrentGeneration; }

void GC_ExtendIndexRange(int generation, int slot) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return;
    g_Gen.records[generation].ExtendIndexRange(slot);
}

void GC_GetIndexRange(int generation, int* lowest, int* highest) {
    const GCGeneration& r = g_Gen.records[generation];
    *lowest = r.lowest;
    *highest = r.highest;
}

void GC_AdoptNewObject(TWObjectBase* obj) {
    obj->gcSlot = GC_RegisterObject(&g_GCSlotTable, obj);
    obj->generation = g_CreationGeneration;
    obj->creationEpoch = g_GCEpoch;
    SetSlotInfo(obj->gcSlot, obj);
    if (g_GCEnabled) GC_ExtendIndexRange(obj->generation, obj->gcSlot);
    if (g_Spread == kSpreadSweeping) NoteNewObject(obj);
}

// ---- collection -------------------------------------------------------------------------------

namespace {

// The time a spread step may run. A young collection's steps stop short of the budget: they
// come round every few frames, so their longest is the pause a game feels most, and it must
// stay clearly inside the budget whatever the clock's granularity adds.
int64_t StepMicros(int k) {
    const int64_t micros = std::max<int64_t>(g_GCSpreadMicros, 1);
    return k == 0 ? std::max<int64_t>(micros * 3 / 5, 1) : micros;
}

// Sweeps and compacts on from where the collection in progress stands, within the step's
// time unless forced; the collection is finished when both are done.
void ContinueSpread(int64_t start, int frame, bool force) {
    // The marking budget follows the growth between two steps, not over the steps spent here.
    g_PrevLiveCount = g_GCSlotTable.liveCount;
    const int k = g_CollectedGen;
    GCGeneration& gk = g_Gen.records[k];
    const bool unlimited = force || g_GCSpreadMinSlots == std::numeric_limits<int>::max();
    const int64_t deadline = start + StepMicros(k);
    if (g_Spread == kSpreadSweeping) {
        if (!SweepStep(unlimited, deadline)) {
            gk.collectionTime += Now() - start;
            return;
        }
        g_SweptFreed = EndSweep();
        gk.lastFreed = g_SweptFreed;
        g_Spread = kSpreadNone;
        PublishPending(g_GCUseThread && ThreadRunning());
        // Remembered sets of the generations that will be promoted follow their objects.
        for (int g = k - 2; g >= 0; --g) HandOnRememberedSet(g);
        if (k >= 2) {
            BeginCompaction(k);
            g_Spread = kSpreadCompacting;
        }
    }
    if (g_Spread == kSpreadCompacting) {
        if (!CompactStep(unlimited, deadline)) {
            gk.collectionTime += Now() - start;
            return;
        }
        g_Spread = kSpreadNone;
    }
    Statistics(k, frame, g_SweptFreed);
    gk.collectionTime += Now() - start;
    EmptyRange();
    g_LastCollected = k;
    g_FinishedThisFrame = true;
}

// Finishes a sweep or compaction still under way (a forced step, shut-down, tear-down).
void CompleteSpread() {
    if (g_Spread != kSpreadNone) ContinueSpread(Now(), g_FrameCounter, true);
}

}  // namespace

void GC_Collect(int k, int frame, bool force) {
    if (!g_GCEnabled) {
        g_FinishedThisFrame = true;
        return;
    }
    GCSlotTable* table = &g_GCSlotTable;
    if (table->capacity == 0) GCSlotTable_Init(table, 128);
    ResizeBitmap(table->capacity);

    int64_t start = Now();
    if (g_Spread != kSpreadNone) {
        ContinueSpread(start, frame, force);
        return;
    }
    if (!g_Marking) {
        if (k < 0 || k >= GC_GENERATION_COUNT) return;
        ++g_GCEpoch;
        g_CollectedGen = k;
        g_Gen.records[k].collectionTime = 0;
        int lo = 0x7FFFFFFF, hi = -1;
        for (int g = 0; g <= k; ++g) {
            lo = std::min(lo, g_Gen.records[g].lowest);
            hi = std::max(hi, g_Gen.records[g].highest);
        }
        if (hi < 0) {
            lo = 0;
            hi = -1;
        }
        g_RangeLo = lo;
        g_RangeHi = hi + 1;
        ClearBitmapRange(g_RangeLo, g_RangeHi);
        ClearMarkQueue();
        g_Marking = true;
        g_MarkedCount = 0;
        g_GCMarkGenerationLimit = k;
        // The objects older ones hold, and the older ones holding younger: queued over the
        // steps as the drain runs dry. The oldest of this generation's among them gives the
        // collection's age in epochs (g_FoundAge).
        BeginRootSnapshot(g_Gen.records[k]);
    }
    const int64_t deadline = start + std::max<int64_t>(g_GCTimeSlice, 0);
    k = g_CollectedGen;
    GCGeneration& gk = g_Gen.records[k];

    // Roots held outside the object graph, named again at every step.
    MarkExtraRoots(gk);

    int budget = 0;
    if (g_PrevLiveCount >= 0) {
        const int growth = std::max(0, table->liveCount - g_PrevLiveCount);
        g_SmoothedBudget = growth * kBudgetFactor * kBudgetSmoothing + (1.0 - kBudgetSmoothing) * g_SmoothedBudget;
        budget = static_cast<int>(g_SmoothedBudget);
    }
    g_PrevLiveCount = table->liveCount;

    // With the end of a collection spread over steps, its marking is held to the same bound.
    const bool spread = g_GCSpreadMinSlots != std::numeric_limits<int>::max();
    const int64_t ceiling = spread ? start + StepMicros(k) : 0;
    if (!DrainForStep(force, budget, deadline, ceiling)) {
        gk.collectionTime += Now() - start;
        return;
    }

    bool threaded = g_GCUseThread && ThreadRunning();
    if (threaded && !force && PassesOutstanding()) {
        gk.collectionTime += Now() - start;
        return;
    }
    FinishOnMainThread();

    g_GCUseThread = g_GCUseThreadRequested;
    g_GCMarkGenerationLimit = 5;
    const int lo = g_RangeLo, hi = std::min(g_RangeHi, table->capacity);
    // Stores from here on need no queuing: marking is over.
    g_Marking = false;

    // The collection goes on to free the rest of its garbage whether or not dispose methods ran:
    // the pass keeps what they ran on, and whatever they made reachable, marked.
    const int disposed = DisposePass(lo, hi, k);
    if (disposed >= 0) {
        // A compaction promotes the generations below k - 1.
        const int after = k >= 2 && disposed < k - 1 ? disposed + 1 : disposed;
        g_DisposedGeneration = std::max(g_DisposedGeneration, after);
    }

    BeginSweep(lo, hi, k);
    g_Spread = kSpreadSweeping;
    ContinueSpread(start, frame, force);
}

void GC_Step(int requested) {
    g_FinishedThisFrame = false;
    if (!g_GCEnabled) return;
    if (!g_GCAutomatic && !g_GCCollectRequested) return;
    const bool force = g_GCCollectRequested || requested >= 0;
    // Marking is abandoned; a collection that has begun to free finishes first.
    if (force) CompleteSpread();
    if (force && g_Marking) AbandonCollection();
    g_GCCollectRequested = false;
    if (!g_Marking) {
        if (requested >= 0 && requested < GC_GENERATION_COUNT) g_CurrentGeneration = requested;
        for (int g = 0; g < g_CurrentGeneration; ++g) ShrinkSet(g_Gen.records[g]);
    }
    GC_Collect(g_CurrentGeneration, g_FrameCounter, force);
    if (g_Marking || g_Spread != kSpreadNone) return;
    ChooseNextGeneration();
}

void GC_RequestCollection() {
    g_GCCollectRequested = true;
    g_CurrentGeneration = 3;
}

void GC_SetTimeSlice(int64_t micros) { g_GCTimeSlice = micros < 0 ? 0 : micros; }

void GC_CollectAll() {
    if (!g_GCEnabled || g_CommandLine.garbageCollectorOff) return;
    const bool automatic = g_GCAutomatic;
    g_GCAutomatic = true;
    GC_Step(4);
    FinishOnMainThread();
    g_GCAutomatic = automatic;
}

bool GC_IsMarking() { return g_Marking || g_Spread != kSpreadNone; }
bool GC_IsSweeping() { return g_Spread != kSpreadNone; }
int GC_GetFrameCounter() { return g_FrameCounter; }
int GC_GetMarkedCount() { return g_MarkedCount; }
int GC_GetLastCollectedGeneration() { return g_LastCollected; }
bool GC_CollectionFinishedThisFrame() { return g_FinishedThisFrame; }

// ---- roots and globals ---------------------------------------------------------------------

void GC_RegisterSharedHolder(TWObjectBase** holder) {
    if (!holder) return;
    for (TWObjectBase** h : g_SharedHolders)
        if (h == holder) return;
    g_SharedHolders.push_back(holder);
}

namespace {

// The record of the generation whose remembered set holds obj's own entry: during a compaction
// an object it will promote has its entry in the next set already.
GCGeneration& OwnRecord(const TWObjectBase* obj) {
    return g_Gen.records[std::clamp(EffectiveGeneration(obj), 0, GC_GENERATION_COUNT - 1)];
}

}  // namespace

void GC_AddRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj || g_GCRootContainer->Contains(obj)) return;
    const bool remembered = OwnRecord(obj).IsRemembered(obj);
    g_GCRootContainer->Add(obj);
    if (!remembered && OwnRecord(obj).IsRemembered(obj)) obj->flags |= OBJECT_FLAG_ROOT_REMEMBERED;
}

void GC_RemoveRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj) return;
    if (obj->objectKind == OBJECT_KIND_INSTANCE && g_PhysicsDestroy) g_PhysicsDestroy(obj);
    g_GCRootContainer->Remove(obj);
    // Left behind, the entry would keep marking the object as a root of every collection of its
    // generation: a young garbage object kept until promotion, its dispose run again and again.
    if (obj->flags & OBJECT_FLAG_ROOT_REMEMBERED) {
        obj->flags &= ~OBJECT_FLAG_ROOT_REMEMBERED;
        OwnRecord(obj).Forget(obj);
    }
}

void GC_BeginLoading() {
    g_GCAutomatic = !g_CommandLine.garbageCollectorOff;
    GC_SetCurrentGeneration(4);
}

void GC_CreateGlobals(int slotCount) {
    if (!GlobalObject) {
        GlobalObject = Object_Alloc(slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
        if (!GlobalObject) return;
    }
    if (!g_GCRootContainer) {
        g_GCRootContainer = new (std::nothrow) GCObjectContainer(0, VALUE_UNSET);
        if (g_GCRootContainer) TWObjectBase::AddObject(GlobalObject, "ObjectContainer", g_GCRootContainer, 0);
    }
    if (g_GCEnabled) g_Gen.records[std::clamp(GlobalObject->generation, 0, 4)].Remember(GlobalObject);
}

void GC_EndLoading() { GC_SetCurrentGeneration(0); }

// ---- shut-down -------------------------------------------------------------------------------

void GC_ReleaseGlobals() {
    if (!g_GCEnabled) return;
    CompleteSpread();
    FinishOnMainThread();
    if (GlobalObject) {
        for (int g = 0; g <= std::clamp(GlobalObject->generation, 0, 4); ++g) g_Gen.records[g].Forget(GlobalObject);
    }
    GlobalObject = nullptr;
    g_GCRootContainer = nullptr;
}

void GC_Term() {
    if (!g_GCEnabled) return;
    CompleteSpread();
    FinishOnMainThread();
    AbandonCollection();
    g_CurrentGeneration = 0;
    g_CreationGeneration = 0;
    g_FrameCounter = 0;
    g_LastCollected = -1;
    g_DisposedGeneration = -1;
    for (GCGeneration& gen : g_Gen.records) ResetRecord(gen);
}

void GC_FreeAllObjects() {
    CompleteSpread();
    FinishOnMainThread();
    AbandonCollection();
    for (GCGeneration& gen : g_Gen.records) ResetRecord(gen);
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
    GlobalObject = nullptr;
    for (TWObjectBase** holder : g_SharedHolders) *holder = nullptr;
    g_GCTearingDown = false;
    Object_ReleaseFreeLists();
    g_ContainerCount = 0;
    g_CurrentGeneration = 0;
    g_FrameCounter = 0;
    g_LastCollected = -1;
    g_DisposedGeneration = -1;
    g_PrevLiveCount = -1;
    g_SmoothedBudget = 0.0;
    g_GCCollectRequested = false;
}
