// Sweeping: the slot side table (each occupied slot's generation and whether releasing its
// object needs the object itself), the dispose pass, the sweep of a collected slot range onto
// the pending-free list, and the compaction with promotion that follows a collection of the
// older generations (GC_NoteWeakReferenced of gc.h is defined here too).
// Invariants: the side-table entry of every occupied slot describes its object, or is
// kSlotUnknown and the sweep then reads the object; whatever registers an object, moves it to
// another slot or changes its generation rewrites that entry. An object the sweep releases
// has left the slot table and the remembered sets before it reaches the pending list.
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
// left it since); an object without it is in none, so releasing it probes no set.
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
// and was not disposed yet; true when any ran.
bool DisposePass(int lo, int hi, int k);
// Sweeps [lo, hi) for generations 0..k: every unmarked object leaves the table and goes to the
// pending-free list (or is freed here). Gives the collected generations their survivors' slot
// ranges when k < 2. Returns the number of objects freed.
int Sweep(int lo, int hi, int k);
// Packs the slots of generations 0..k down and promotes their objects (k >= 2).
void Compact(int k);


}  // namespace gc_internal
