// Marking: the mark queue, the mark bitmap of the collection in progress, the markers that
// name roots held outside the object graph, and the drain that marks queued objects with
// their children a step's time at a time (GC_MarkObject and the other marking entries of
// gc.h are defined here too).
// Invariants: an object is on the queue at most once: at an index >= g_MarkNext it has
// OBJECT_FLAG_MARK_QUEUED set, or the entry is null (the object was freed while queued); an
// object marked in the current epoch is never queued again; only the bitmap words of the
// collected range are read back, and they are cleared when a collection starts.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/gc_internal.h"

class TWObjectBase;

namespace gc_internal {

// ---- marking (gc_mark.cpp) ----------------------------------------------------------------
struct MarkEntry {
    TWObjectBase* obj;  // null once the object was freed while queued
    uint8_t isValue;
    uint8_t force;
};
extern MarkEntry* g_MarkQueue;
extern int g_MarkCount;
extern int g_MarkNext;
extern uint32_t* g_Bits;
extern int g_BitWords;
extern GCGeneration* g_ExtraRootTarget;
void ClearMarkQueue();
void ResizeBitmap(int slots);
// Only the bits of the collected range are ever read back, so a new collection clears just
// the words covering it: a young collection does not pay for the whole table.
void ClearBitmapRange(int lo, int hi);
bool BitSet(int slot);
// Drains the mark queue; false when the step's time ran out first (after at least `budget`
// objects, checked every few objects), or, with a positive `ceiling` (a clock reading), once the
// clock has passed it whatever the budget, once the step has processed and queued at least
// g_GCSpreadMinSlots entries together: the budget follows allocation, and one older
// collection's first steps could otherwise mark most of the heap in a single frame.
bool DrainForStep(bool force, int budget, int64_t deadline, int64_t ceiling);
// Has every installed marker and the VM name their roots as extra roots of `gen`, then queues
// them with force.
void MarkExtraRoots(GCGeneration& gen);
// Set while a dispose pass marks the objects its methods ran on: no dispose flag is cleared.
extern bool g_KeepingDisposed;

// The remembered-set roots of the collection in progress. When it starts, the keys of the
// collected generation's set are copied (a copy: the set moves its cells as the mutator
// remembers and forgets); the drain queues them with force a few at a time whenever the queue
// runs dry, and the marking is not over before the last one, so no single step queues tens of
// thousands of them. A root freed since the copy (every removal from a set counts in
// g_ForgetCount) is skipped unread: once a removal has happened, an entry is queued only
// while the set still holds it. A live object leaves a set only when no older object holds it
// (a root let go of, GC_RemoveRoot), so skipping it loses nothing. The copy is dropped with
// the mark queue (ClearMarkQueue).
extern uint32_t g_FoundAge;  // the oldest fed root of the collected generation, in epochs
extern uint64_t g_ForgetCount;
void BeginRootSnapshot(GCGeneration& gen);


}  // namespace gc_internal
