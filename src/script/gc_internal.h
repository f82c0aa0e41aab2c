// The state the collector's modules share (gc.cpp drives collections and owns it; gc_mark,
// gc_sweep and gc_thread work on it): the generation records with their remembered sets, the
// generations of the next collection and of new objects, and the collection in progress.
// Nothing outside the collector's modules includes it.
// gc.h is the collector's whole interface, defined in four modules: gc.cpp (control values,
// generation records, registration, write barrier and container stack, the per-frame step
// that drives a collection, roots and shut-down), gc_mark.cpp (marking), gc_sweep.cpp (the
// slot side table, dispose pass, sweep and compaction) and gc_thread.cpp (the collector
// thread, the pending-free and defer lists).
// Invariants: those of gc.h, and: while g_Marking is set, [g_RangeLo, g_RangeHi) is the slot
// range of the collection in progress, of generations 0..g_CollectedGen, and the mark bitmap
// covers it.
// Main thread only.
#pragma once

#include <cstdint>
#include <limits>

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "script/gc.h"

struct GCRememberedSet {
    CHashMap<TWObjectBase*, TWObjectBase*>* map = nullptr;
};

namespace gc_internal {

using PointerSet = CHashMap<TWObjectBase*, TWObjectBase*>;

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

// Doubles an array keeping only its first `keep` entries: the part past them is never read
// before it is written, so a mark queue or pending list of a million entries grows without
// clearing (or, for a mapped block, copying) megabytes inside a collection step.
template <typename T>
bool GrowKeeping(T** items, int* capacity, int needed, int keep) {
    if (needed <= *capacity) return true;
    int64_t fresh = *capacity == 0 ? 1 : *capacity;
    while (fresh < needed) fresh *= 2;
    const int64_t bytes = fresh * static_cast<int64_t>(sizeof(T));
    if (bytes > std::numeric_limits<int>::max()) return false;
    void* block = MemoryManager::Grow(*items, static_cast<int>(bytes), keep * static_cast<int>(sizeof(T)), __FILE__,
                                      __LINE__);
    if (!block) return false;
    *items = static_cast<T*>(block);
    *capacity = static_cast<int>(fresh);
    return true;
}

// ---- generation records (gc.cpp) ------------------------------------------------------------
struct Generations {
    GCGeneration records[GC_GENERATION_COUNT];
    Generations();
};
extern Generations g_Gen;
// Two different generations: the one the next collection covers (escalation moves it up to 3,
// a finished collection that does not escalate puts it back to 0), and the one new objects
// are made in (the oldest while a game is loading, the youngest otherwise).
extern int g_CurrentGeneration;
extern int g_CreationGeneration;

// ---- the collection in progress (gc.cpp) ------------------------------------------------------
extern bool g_Marking;
extern int g_CollectedGen;
extern int g_RangeLo;  // collected slot range [lo, hi)
extern int g_RangeHi;
extern int g_MarkedCount;
extern void (*g_PhysicsDestroy)(TWObjectBase*);

// After its marking, a collection sweeps and (from generation 2 up) compacts; both may take
// several steps. While g_Spread is not kSpreadNone the collection is still in progress: no
// other starts, and the mutator runs between the steps (see gc_sweep.h for what keeps that
// sound).
enum SpreadPhase : int { kSpreadNone = 0, kSpreadSweeping, kSpreadCompacting };
extern SpreadPhase g_Spread;


}  // namespace gc_internal
