// Sweeping: the slot side table (each occupied slot's generation and whether releasing its
// object needs the object itself), the dispose pass, the sweep of a collected slot range onto
// the pending-free list, and the compaction with promotion that follows a collection of the
// older generations, both spread over collection steps with the mutator running between
// them (GC_NoteWeakReferenced of gc.h is defined here too).
// Invariants: the side-table entry of every occupied slot describes its object, or is
// kSlotUnknown and the sweep then reads the object; whatever registers an object, moves it to
// another slot or changes its generation rewrites that entry. An object the sweep releases
// has left the slot table and the remembered sets before it reaches the pending list. While a
// sweep is under way, every slot at or above its cursor either holds an object marked or made
// since the marking ended (bit set), or garbage that no script can name. While a compaction is
// under way, every slot below its cursor and at or above its lowest free slot that holds an
// object was filled by the mutator, and the objects at or above the cursor that it will
// promote count one generation older for the write barrier.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/gc_internal.h"

class TWObjectBase;

namespace gc_internal {

// ---- the slot side table (gc_sweep.cpp) ---------------------------------------------------
// What the sweep needs to know of each occupied slot, kept beside the table so that the sweep
// reads no dead object: bits 0-2 the generation, kSlotTouch when releasing the object needs
// the object itself on this thread (a pre-free with effects beyond the object, weak
// references to clear, or a method object freed at once). kSlotUnknown (slots never
// written, or the side table lost to a failed allocation) sends the sweep to the object.
// kSlotRemembered: the object went into a remembered set since it took this slot (it may have
// left it since); an object without it is in none, so releasing it probes no set. A slot the
// sweep empties reads as generation 7 (none a collection sweeps) until an object takes it.
constexpr uint8_t kSlotGenerationMask = 7;
constexpr uint8_t kSlotTouch = 8;
constexpr uint8_t kSlotRemembered = 0x10;
constexpr uint8_t kSlotUnknown = 0xFF;
extern uint8_t* g_SlotInfo;
extern int g_SlotInfoCapacity;
void SetSlotInfo(int slot, const TWObjectBase* obj);
// Whether obj may sit in a remembered set (true whenever its slot says nothing).
bool MayBeRemembered(const TWObjectBase* obj);

// ---- sweeping and compaction (gc_sweep.cpp) -------------------------------------------------
// Runs the dispose method of every unmarked object of the collected generations that has one
// and was not disposed yet, once marking is over. The methods run with the marking open
// again (g_Marking set, as between two marking steps: what they store into a marked or older
// holder is marked); then the objects they ran on are marked with what they hold, and the
// roots named again, so that the sweep which follows keeps all that and frees the rest.
// Returns the highest generation among the objects a method ran on, -1 when none ran.
int DisposePass(int lo, int hi, int k);

// The sweep of [lo, hi) for generations 0..k, in steps: every unmarked object leaves the table
// and goes to the pending-free list (or is freed at the end). Between the steps the mutator
// runs, and it cannot reach an unmarked object: marking is over, and the one road to such an
// object, a weak reference, is cut by BeginSweep, which releases at once every unmarked object
// whose release needs the object itself (weak references to clear, a pre-free with effects,
// method objects). The steps then release plain objects only, which nothing names. An object
// made inside the part not yet swept has its mark bit set as it registers (NoteNewObject), so
// the sweep keeps it.
void BeginSweep(int lo, int hi, int k);
// Sweeps on until done (true) or, unless `unlimited`, until it has covered g_GCSpreadMinSlots
// slots and the clock has passed `deadline`.
bool SweepStep(bool unlimited, int64_t deadline);
// Ends the sweep: the collected generations take their survivors' slot ranges when k < 2.
// Returns the number of objects freed.
int EndSweep();

// The compaction and promotion that follow the sweep of a collection of generations 0..k
// (k >= 2), in steps with a cursor walking the slots upwards: each object met moves down to
// the lowest free slot and, below generation k - 1, up one generation. Between the steps an
// object at or above the cursor that will be promoted already counts one generation older
// (EffectiveGeneration): the remembered sets were handed on to the next older generations
// before the first step, so the write barrier and forgetting must see it as it will be.
void BeginCompaction(int k);
bool CompactStep(bool unlimited, int64_t deadline);
int EffectiveGeneration(const TWObjectBase* obj);

// A newly registered object while a sweep is under way (allocation colour).
void NoteNewObject(const TWObjectBase* obj);

}  // namespace gc_internal
