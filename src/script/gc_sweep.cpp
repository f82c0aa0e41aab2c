#include "script/gc_sweep.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "script/builtin_edge.h"
#include "script/gc_mark.h"
#include "script/gc_thread.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_objects.h"
#include "script/variables.h"

namespace gc_internal {

uint8_t* g_SlotInfo = nullptr;
int g_SlotInfoCapacity = 0;

namespace {

uint8_t SlotInfoFor(const TWObjectBase* obj) {
    const int kind = obj->objectKind;
    const bool plain = kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY ||
                       kind == OBJECT_KIND_ARRAY;
    const int generation = std::clamp(obj->generation, 0, GC_GENERATION_COUNT - 1);
    return static_cast<uint8_t>(generation | (plain && obj->weakRefCount == 0 && !obj->weakRefs ? 0 : kSlotTouch));
}

}  // namespace

void SetSlotInfo(int slot, const TWObjectBase* obj) {
    if (slot < 0) return;
    if (slot >= g_SlotInfoCapacity) {
        const int fresh = std::max(slot + 1, g_GCSlotTable.capacity);
        void* block = MemoryManager::Grow(g_SlotInfo, fresh, g_SlotInfoCapacity, __FILE__, __LINE__);
        if (!block) {
            // Dropped whole: a later, larger table must not inherit what this one missed.
            MemoryManager::Free(g_SlotInfo);
            g_SlotInfo = nullptr;
            g_SlotInfoCapacity = 0;
            return;
        }
        g_SlotInfo = static_cast<uint8_t*>(block);
        std::memset(g_SlotInfo + g_SlotInfoCapacity, kSlotUnknown, static_cast<size_t>(fresh - g_SlotInfoCapacity));
        g_SlotInfoCapacity = fresh;
    }
    g_SlotInfo[slot] = SlotInfoFor(obj);
}

namespace {

// The slot's info; a slot without one is read from its object, which is then released here.
uint8_t SlotInfo(int slot, const TWObjectBase* obj) {
    if (slot < g_SlotInfoCapacity && g_SlotInfo[slot] != kSlotUnknown) return g_SlotInfo[slot];
    return static_cast<uint8_t>(std::clamp(obj->generation, 0, GC_GENERATION_COUNT - 1) | kSlotTouch |
                                kSlotRemembered);
}

}  // namespace

bool MayBeRemembered(const TWObjectBase* obj) {
    const int slot = obj->gcSlot;
    if (slot < 0 || slot >= g_SlotInfoCapacity || g_SlotInfo[slot] == kSlotUnknown) return true;
    return (g_SlotInfo[slot] & kSlotRemembered) != 0;
}

namespace {

// What a slot the sweep emptied reads as: no generation a collection sweeps (so a young sweep
// passes whole words of such slots and old objects), nothing to touch, in no set. Registering
// an object there writes its own entry.
constexpr uint8_t kSlotEmptied = kSlotGenerationMask;

inline void NoteSlotEmptied(int slot) {
    if (slot < g_SlotInfoCapacity) g_SlotInfo[slot] = kSlotEmptied;
}

// Releases an unreachable object from the table; true when it goes to the pending list.
bool ReleaseSwept(GCSlotTable* table, TWObjectBase* obj, int slot, int k, uint8_t info) {
    if (obj->gcSlot != slot)
        g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->gcSlot, slot);
    if (info & kSlotRemembered)
        for (int g = 0; g <= k; ++g) g_Gen.records[g].Forget(obj);
    GCSlotTable_Release(table, slot);
    NoteSlotEmptied(slot);
    obj->gcSlot = -1;
    obj->PreFree();
    if (obj->objectKind == OBJECT_KIND_SCRIPTREF) {
        // Method objects are few and hold values the thread must not drop: freed here.
        delete obj;
        return false;
    }
    return true;
}

// Lowest and highest surviving slot per collected generation, found by the sweep.
struct SurvivorRanges {
    int lowest[GC_GENERATION_COUNT];
    int highest[GC_GENERATION_COUNT];
    SurvivorRanges() {
        std::fill(std::begin(lowest), std::end(lowest), 0x7FFFFFFF);
        std::fill(std::begin(highest), std::end(highest), -1);
    }
    void Extend(int g, int lo, int hi) {
        if (lo < lowest[g]) lowest[g] = lo;
        if (hi > highest[g]) highest[g] = hi;
    }
    // Generations 0..k take the survivors' bounds within the swept range [lo, hi); a bound
    // outside it (objects made while marking went on) stays. A sweep that stopped early
    // (`complete` false) changes nothing.
    void Apply(int k, int lo, int hi, bool complete) const {
        if (!complete) return;
        for (int g = 0; g <= k; ++g) {
            GCGeneration& r = g_Gen.records[g];
            // Objects outside the swept range lie in [r.lowest, lo) and (hi - 1, r.highest].
            const bool below = r.lowest < lo, above = r.highest >= hi;
            const int newLowest = below ? r.lowest : above ? std::min(lowest[g], hi) : lowest[g];
            const int newHighest = above ? r.highest : below ? std::max(highest[g], lo - 1) : highest[g];
            if (newLowest > newHighest) {
                r.lowest = 0x7FFFFFFF;
                r.highest = -1;
            } else {
                r.lowest = newLowest;
                r.highest = newHighest;
            }
        }
    }
};

}  // namespace

int DisposePass(int lo, int hi, int k) {
    if (!g_ScriptHooks.gameRunning || !g_ScriptHooks.gameRunning()) return -1;
    // No script ever named the member: nothing can have one.
    if (Code_Variable_Lookup(nullptr, "@@Dispose@@") < 0) return -1;
    GCSlotTable* table = &g_GCSlotTable;
    GCObjectList candidates;
    for (int s = lo; s < hi && s < table->capacity; ++s) {
        TWObjectBase* obj = table->objects[s];
        if (!obj || BitSet(s) || obj->generation > k || (obj->flags & OBJECT_FLAG_DISPOSED)) continue;
        if (!Struct_FindMember(obj, "@@Dispose@@")) continue;
        if (GrowArray(&candidates.objects, &candidates.capacity, candidates.count + 1))
            candidates.objects[candidates.count++] = obj;
    }
    if (candidates.count == 0) return -1;
    // A dispose method run before may have freed one.
    auto registered = [table](const TWObjectBase* obj) {
        return obj->gcSlot >= 0 && obj->gcSlot < table->capacity && table->objects[obj->gcSlot] == obj;
    };
    g_Marking = true;
    g_GCMarkGenerationLimit = k;
    const uint32_t disposedBy = static_cast<uint32_t>(k) << OBJECT_FLAG_DISPOSED_BY_SHIFT;
    int highest = -1;
    for (int i = 0; i < candidates.count; ++i) {
        TWObjectBase* obj = candidates.objects[i];
        if (!registered(obj)) {
            candidates.objects[i] = nullptr;
            continue;
        }
        RValue method;
        obj->GetDisposeMethod(&method);
        if (ScriptRef_IsCallable(&method)) {
            obj->flags = (obj->flags & ~OBJECT_FLAG_DISPOSED_BY) | OBJECT_FLAG_DISPOSED | disposedBy;
            highest = std::max(highest, obj->generation);
            RValue result;
            RValue_SetUndefined(&result);
            try {
                ScriptRunBarrier notTheBuiltinsOwn;  // a collection forced by a built-in is not its work
                ScriptRef_Call(&result, &method, obj, 0, nullptr);
            } catch (const TWPWLException& e) {
                // A failing dispose method must not take the collector down with it.
                g_ErrorConsole->Output("%s\n", e.what());
            }
            RValue_Free(&result);
        }
        RValue_Free(&method);
    }
    g_KeepingDisposed = true;
    for (int i = 0; i < candidates.count; ++i) {
        TWObjectBase* obj = candidates.objects[i];
        if (obj && registered(obj) && (obj->flags & OBJECT_FLAG_DISPOSED)) GC_MarkObject(obj, true);
    }
    MarkExtraRoots(g_Gen.records[k]);
    DrainForStep(true, 0, 0, 0);
    g_KeepingDisposed = false;
    g_GCMarkGenerationLimit = 5;
    g_Marking = false;
    candidates.Free();
    return highest;
}

namespace {

int64_t Now() { return static_cast<int64_t>(Timer_GetMicroseconds()); }

// The clock is read once every this many slots, and only after the step's least number.
constexpr int kClockInterval = 256;

// A step's budget: its least number of slots, then its time, the clock read now and then.
struct StepBudget {
    bool unlimited;
    int64_t deadline;
    int processed = 0;
    int nextCheck = 0;
    bool Spent() {
        if (unlimited || processed < g_GCSpreadMinSlots || processed < nextCheck) return false;
        nextCheck = processed + kClockInterval;
        return Now() >= deadline;
    }
};

// The sweep under way.
struct SweepState {
    int lo = 0, hi = 0, k = 0;
    int word = 0;    // next bitmap word to sweep: slots from max(lo, word * 32) on are unswept
    int freed = 0;
    int seen = 0;    // occupied slots met (and objects made in the unswept part)
    int target = 0;  // the live count when the sweep began, plus those objects
    bool complete = false;
    SurvivorRanges survivors;
};
SweepState g_SweepState;

// The compaction under way.
struct CompactState {
    int k = 0, hi = -1;
    int cursor = 0;  // next slot to visit
    int hole = 0;    // lowest slot the next object may move down to
    int lowest[GC_GENERATION_COUNT];
    int highest[GC_GENERATION_COUNT];
};
CompactState g_CompactState;

// Sweeps one bitmap word of the range.
void SweepWord(SweepState& st, GCSlotTable* table, int w) {
    const uint32_t bits = w < g_BitWords ? g_Bits[w] : 0u;
    const int first = std::max(st.lo, w << 5), last = std::min(st.hi, (w << 5) + 32);
    const int k = st.k;
    if (bits == 0xFFFFFFFFu) {
        st.seen += 32;
        // Not looked into: any collected generation may have survivors here.
        for (int g = 0; g <= k; ++g) st.survivors.Extend(g, first, last - 1);
        return;
    }
    // Room for the whole word up front: the plain objects below are appended directly.
    const bool room = ReservePending(last - first);
    for (int s = first; s < last; ++s) {
        TWObjectBase* obj = table->objects[s];
        if (!obj) continue;
        ++st.seen;
        const uint8_t info = SlotInfo(s, obj);
        const int g = info & kSlotGenerationMask;
        if (g > k) continue;
        if ((bits >> (s & 31)) & 1u) {
            st.survivors.Extend(g, s, s);
            continue;
        }
        ++st.freed;
        if (info & kSlotTouch) {
            if (ReleaseSwept(table, obj, s, k, info)) AppendPending(obj, -1);
            continue;
        }
        // A plain object: released without reading it (it may well be out of the cache);
        // the freeing pass checks and clears its recorded slot. No remembered set above
        // an object's own generation holds it.
        if (info & kSlotRemembered)
            for (int r = 0; r <= g; ++r) g_Gen.records[r].Forget(obj);
        GCSlotTable_Release(table, s);
        NoteSlotEmptied(s);
        if (room) {
            g_Free.pending[g_Free.pendingCount] = obj;
            g_Free.pendingSlots[g_Free.pendingCount] = s;
            ++g_Free.pendingCount;
        } else {
            AppendPending(obj, s);
        }
    }
}

// False when no slot of bitmap word w can hold an object whose release needs the object
// itself: none of its 32 side-table entries has kSlotTouch (kSlotUnknown has it too). Read
// eight entries at a time, so that the release pass over a range of old plain objects costs
// a few loads per word instead of a look at every slot.
bool WordMayNeedTouch(int w) {
    const int first = w << 5;
    if (first + 32 > g_SlotInfoCapacity) return true;
    constexpr uint64_t kTouchBytes = 0x0101010101010101ull * kSlotTouch;
    uint64_t any = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t eight;
        std::memcpy(&eight, g_SlotInfo + first + i * 8, sizeof eight);
        any |= eight;
    }
    return (any & kTouchBytes) != 0;
}

// True when no slot of bitmap word w can hold an object of generation k or younger: each of
// its 32 side-table entries names an older generation (kSlotUnknown names none: the sweep
// reads the object). Eight entries at a time, so that a young sweep passes a run of old
// objects reading a byte a slot instead of the table's pointer and the entry.
bool WordHoldsOnlyOlder(int w, int k) {
    const int first = w << 5;
    if (first + 32 > g_SlotInfoCapacity) return false;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    // (entry & 7) + (7 - k) reaches 8 exactly when the generation is above k; no byte carries.
    const uint64_t lift = kOnes * static_cast<uint64_t>(kSlotGenerationMask - k);
    for (int i = 0; i < 32; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, g_SlotInfo + first + i, sizeof eight);
        if ((((eight & (kOnes * kSlotGenerationMask)) + lift) & (kOnes * 8)) != kOnes * 8) return false;
        // Any byte 0xFF (kSlotUnknown): a zero byte in the complement.
        const uint64_t inverse = ~eight;
        if (((inverse - kOnes) & ~inverse & (kOnes * 0x80)) != 0) return false;
    }
    return true;
}

// Passing over such a word counts as this many slots of a step's work.
constexpr int kOlderWordWork = 2;

}  // namespace

void BeginSweep(int lo, int hi, int k) {
    GCSlotTable* table = &g_GCSlotTable;
    SweepState& st = g_SweepState;
    st = SweepState{};
    st.lo = lo;
    st.hi = hi;
    st.k = k;
    st.word = lo >> 5;
    // Every unmarked object whose release needs the object itself goes now, in slot order: a
    // weak reference must read it dead before any script runs again.
    for (int w = lo >> 5; lo < hi && w <= (hi - 1) >> 5; ++w) {
        const uint32_t bits = w < g_BitWords ? g_Bits[w] : 0u;
        if (bits == 0xFFFFFFFFu || !WordMayNeedTouch(w)) continue;
        const int first = std::max(lo, w << 5), last = std::min(hi, (w << 5) + 32);
        for (int s = first; s < last; ++s) {
            if ((bits >> (s & 31)) & 1u) continue;
            const uint8_t known = s < g_SlotInfoCapacity ? g_SlotInfo[s] : kSlotUnknown;
            if (known != kSlotUnknown && !(known & kSlotTouch)) continue;
            TWObjectBase* obj = table->objects[s];
            if (!obj) continue;
            const uint8_t info = SlotInfo(s, obj);
            if ((info & kSlotGenerationMask) > k) continue;
            ++st.freed;
            if (ReleaseSwept(table, obj, s, k, info)) AppendPending(obj, -1);
        }
    }
    // The survivors seen give the collected generations their new slot ranges, so a young
    // generation's range shrinks back to what is alive instead of spreading until the next
    // compaction. The walk stops once it has met as many objects as are live.
    st.target = table->liveCount;
}

bool SweepStep(bool unlimited, int64_t deadline) {
    SweepState& st = g_SweepState;
    GCSlotTable* table = &g_GCSlotTable;
    const int lastWord = (st.hi - 1) >> 5;
    StepBudget budget{unlimited, deadline};
    for (; st.lo < st.hi && st.word <= lastWord && st.seen < st.target; ++st.word) {
        if (budget.Spent()) return false;
        // Words of older objects only are passed without a look at the table (their objects
        // are not counted among those met: the walk may go on further than it would).
        if (WordHoldsOnlyOlder(st.word, st.k)) {
            budget.processed += kOlderWordWork;
            continue;
        }
        SweepWord(st, table, st.word);
        budget.processed += 32;
    }
    st.complete = st.lo >= st.hi || st.word > lastWord;
    return true;
}

int EndSweep() {
    SweepState& st = g_SweepState;
    // Compaction rebuilds the ranges of the generations it walks.
    if (st.k < 2) st.survivors.Apply(st.k, st.lo, st.hi, st.complete);
    const int freed = st.freed;
    st = SweepState{};
    return freed;
}

void NoteNewObject(const TWObjectBase* obj) {
    if (g_Spread != kSpreadSweeping) return;
    SweepState& st = g_SweepState;
    const int slot = obj->gcSlot;
    if (slot < st.lo || slot >= st.hi) return;
    // Inside the swept range it counts among the survivors either way.
    const int g = std::clamp(obj->generation, 0, GC_GENERATION_COUNT - 1);
    if (g <= st.k) st.survivors.Extend(g, slot, slot);
    if (slot < (st.word << 5)) return;
    // Allocation colour: the sweep has yet to pass it.
    if (slot < g_BitWords * 32) g_Bits[slot >> 5] |= 1u << (slot & 31);
    ++st.target;
}

void BeginCompaction(int k) {
    GCSlotTable* table = &g_GCSlotTable;
    CompactState& st = g_CompactState;
    int lo = 0x7FFFFFFF, hi = -1;
    for (int g = 0; g <= k; ++g) {
        lo = std::min(lo, g_Gen.records[g].lowest);
        hi = std::max(hi, g_Gen.records[g].highest);
        g_Gen.records[g].lowest = 0x7FFFFFFF;
        g_Gen.records[g].highest = -1;
    }
    if (hi >= table->capacity) hi = table->capacity - 1;
    st.k = k;
    st.hi = hi;
    st.cursor = hi < 0 ? 0 : lo;
    st.hole = st.cursor;
    // Slots are visited in ascending order, so a generation's lowest slot is the first one seen
    // and its highest the last.
    std::fill(std::begin(st.lowest), std::end(st.lowest), 0x7FFFFFFF);
    std::fill(std::begin(st.highest), std::end(st.highest), -1);
}

bool CompactStep(bool unlimited, int64_t deadline) {
    GCSlotTable* table = &g_GCSlotTable;
    CompactState& st = g_CompactState;
    const int k = st.k;
    TWObjectBase** objects = table->objects;
    // The side table gives each object's generation: an object that neither moves nor moves
    // up is not read at all (below the first hole of a big old generation, that is most).
    auto settle = [&](TWObjectBase* obj, int from, int to) {
        const bool known = from < g_SlotInfoCapacity && g_SlotInfo[from] != kSlotUnknown;
        const uint8_t info = SlotInfo(from, obj);
        int generation = info & kSlotGenerationMask;
        if (generation < k - 1) {
            ++generation;
            ++obj->generation;
        }
        if (to != from) {
            objects[to] = obj;
            objects[from] = nullptr;
            obj->gcSlot = to;
        }
        if (known) {
            g_SlotInfo[to] = static_cast<uint8_t>((info & ~kSlotGenerationMask) | generation);
        } else {
            // Nothing was known of it, so it may be remembered: its new slot must say so.
            SetSlotInfo(to, obj);
            if (to < g_SlotInfoCapacity) g_SlotInfo[to] |= kSlotRemembered;
        }
        st.highest[generation] = to;
        if (st.lowest[generation] == 0x7FFFFFFF) st.lowest[generation] = to;
    };
    // Up to the first hole nothing moves; after it every object moves down to the next free
    // slot of the packed run. Slots the mutator filled below the cursor are stepped over.
    StepBudget budget{unlimited, deadline};
    for (; st.cursor <= st.hi; ++st.cursor, ++budget.processed) {
        if (budget.Spent()) return false;
        TWObjectBase* obj = objects[st.cursor];
        if (!obj) continue;
        while (st.hole < st.cursor && objects[st.hole]) ++st.hole;
        settle(obj, st.cursor, st.hole);
        ++st.hole;
    }
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
        if (st.highest[g] < 0) continue;
        g_Gen.records[g].ExtendIndexRange(st.lowest[g]);
        g_Gen.records[g].ExtendIndexRange(st.highest[g]);
    }
    table->freeCount = 0;
    int hole = st.hole;
    while (hole < table->capacity && objects[hole]) ++hole;
    if (hole < table->scanHint) table->scanHint = hole;
    st = CompactState{};
    return true;
}

int EffectiveGeneration(const TWObjectBase* obj) {
    const int g = obj->generation;
    if (g_Spread != kSpreadCompacting) return g;
    const CompactState& st = g_CompactState;
    const int slot = obj->gcSlot;
    return g < st.k - 1 && slot >= st.cursor && slot <= st.hi ? g + 1 : g;
}

}  // namespace gc_internal

using namespace gc_internal;

// ---- registration helpers that write the side table --------------------------------------

void GC_NoteWeakReferenced(TWObjectBase* obj) {
    if (obj && obj->gcSlot >= 0 && obj->gcSlot < g_SlotInfoCapacity && g_SlotInfo[obj->gcSlot] != kSlotUnknown)
        g_SlotInfo[obj->gcSlot] |= kSlotTouch;
}

