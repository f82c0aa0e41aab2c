/*
 * Finds the objects a collection can reach, using one first-in, first-out queue. GC_MarkObject
 * appends an object and sets its queued flag; DrainForStep or GC_DrainMarkQueue takes it off,
 * clears the flag and calls its Mark, which queues children behind it. BeginRootSnapshot copies
 * the remembered set's keys, and FeedRoots queues them in chunks whenever the queue runs dry, so
 * DrainForStep can stop midway and resume on its next call. An object whose markEpoch equals
 * g_GCEpoch counts as done, so a new marking needs a new epoch first.
 */
#include "script/gc_mark.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/memory_manager.h"
#include "script/gc_sweep.h"
#include "script/object_base.h"
#include "script/value.h"
#include "script/vm_roots.h"

namespace gc_internal {

// Entries from g_MarkNext up to g_MarkCount are waiting. Processed ones keep their place until the
// queue is emptied or fully drained, when both indices return to 0.
MarkEntry* g_MarkQueue = nullptr;
int g_MarkCount = 0;
int g_MarkNext = 0;
uint32_t* g_Bits = nullptr;
int g_BitWords = 0;
GCGeneration* g_ExtraRootTarget = nullptr;
uint32_t g_FoundAge = 0;
uint64_t g_ForgetCount = 0;
bool g_KeepingDisposed = false;

namespace {

constexpr int kTimeCheckInterval = 32;
// Between two looks at a step's ceiling, at most this many children are queued (and as many
// entries processed as the time-check interval).
constexpr int kCeilingCheckQueued = 1024;
int g_MarkCapacity = 0;

struct Marker {
    GCMarkerFn fn = nullptr;
    void* user = nullptr;
};
Marker g_Markers[GC_MARKER_COUNT];

int64_t Now() { return static_cast<int64_t>(Timer_GetMicroseconds()); }

// The copied remembered-set keys and the next one to feed.
constexpr int kRootFeedChunk = 256;
TWObjectBase** g_Roots = nullptr;
int g_RootCount = 0;
int g_RootNext = 0;
int g_RootCapacity = 0;
GCGeneration* g_RootGeneration = nullptr;
uint64_t g_RootForgetCount = 0;  // g_ForgetCount when the keys were copied

void ClearRootSnapshot() {
    g_RootCount = 0;
    g_RootNext = 0;
    g_RootGeneration = nullptr;
}

// Queues the next chunk of copied roots; returns the number of copied entries consumed (0 when
// none are left).
int FeedRoots() {
    // The result counts entries consumed, not queued: a chunk whose keys were all forgotten must
    // not look like the end of the roots. 600 keys go out as 256, 256 and 88.
    if (g_RootNext >= g_RootCount || !g_RootGeneration) return 0;
    const PointerSet* set = g_RootGeneration->remembered->map;
    const bool check = g_ForgetCount != g_RootForgetCount;
    const int k = g_RootGeneration->number;
    const int from = g_RootNext;
    const int end = std::min(g_RootCount, from + kRootFeedChunk);
    for (; g_RootNext < end; ++g_RootNext) {
        TWObjectBase* obj = g_Roots[g_RootNext];
        // A key forgotten since the copy may belong to a freed object, so it is looked up by
        // address before anything reads through it. With no forgets since then, the lookup is
        // spared.
        if (check && (!set || !set->Find(obj))) continue;
        // The set also holds older objects that reference younger ones; they say nothing about the
        // age of generation k.
        if (obj->generation == k) g_FoundAge = std::max(g_FoundAge, g_GCEpoch - obj->creationEpoch);
        GC_MarkObject(obj, true);
    }
    return end - from;
}

}  // namespace

void ClearMarkQueue() {
    // Entries before g_MarkNext lost their flag when taken. The waiting ones must lose it here, or
    // GC_MarkObject would go on refusing them as already queued.
    for (int i = g_MarkNext; i < g_MarkCount; ++i)
        if (g_MarkQueue[i].obj) g_MarkQueue[i].obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
    g_MarkCount = 0;
    g_MarkNext = 0;
    ClearRootSnapshot();
}

void BeginRootSnapshot(GCGeneration& gen) {
    ClearRootSnapshot();
    g_FoundAge = 0;
    const PointerSet* set = gen.remembered->map;
    if (!set || set->Count() == 0) return;
    if (!GrowKeeping(&g_Roots, &g_RootCapacity, set->Count(), 0)) {
        // No room for the copy: the roots are queued at once, as they were before it.
        for (int i = 0; i < set->Capacity(); ++i) {
            if (!set->IsLive(i)) continue;
            TWObjectBase* obj = set->Cell(i)->v;
            if (obj->generation == gen.number) g_FoundAge = std::max(g_FoundAge, g_GCEpoch - obj->creationEpoch);
            GC_MarkObject(obj, true);
        }
        return;
    }
    int n = 0;
    for (int i = 0; i < set->Capacity() && n < g_RootCapacity; ++i)
        if (set->IsLive(i)) g_Roots[n++] = set->Cell(i)->v;
    g_RootCount = n;
    g_RootGeneration = &gen;
    g_RootForgetCount = g_ForgetCount;
}

// Rounds up to whole words, so 33 slots take 2. The bitmap never shrinks, and only the added words
// are zeroed.
void ResizeBitmap(int slots) {
    const int words = (slots + 31) / 32;
    if (words > g_BitWords) {
        void* block = MemoryManager::ReAlloc(g_Bits, words * static_cast<int>(sizeof(uint32_t)), __FILE__, __LINE__);
        if (block) {
            g_Bits = static_cast<uint32_t*>(block);
            std::memset(g_Bits + g_BitWords, 0, static_cast<size_t>(words - g_BitWords) * sizeof(uint32_t));
            g_BitWords = words;
        }
    }
}

// Clears whole words, so neighbouring slots lose their bits too: lo 40 and hi 70 clear words 1 and
// 2, slots 32 to 95.
void ClearBitmapRange(int lo, int hi) {
    if (!g_Bits || lo >= hi) return;
    const int first = lo >> 5;
    const int last = std::min((hi - 1) >> 5, g_BitWords - 1);
    if (first > last) return;
    std::memset(g_Bits + first, 0, static_cast<size_t>(last - first + 1) * sizeof(uint32_t));
}

bool BitSet(int slot) { return slot < g_BitWords * 32 && (g_Bits[slot >> 5] & (1u << (slot & 31))) != 0; }

// Returns true once queue and copied roots are used up, false when time ran out with the rest left
// in place. The deadline counts only after `budget` entries, the ceiling only after
// g_GCSpreadMinSlots units of work; a ceiling of 0 switches that test off, and `force` ignores
// both.
bool DrainForStep(bool force, int budget, int64_t deadline, int64_t ceiling) {
    const int bitCount = g_BitWords * 32;
    int processed = 0;
    // Children an entry's marking queued since the ceiling was last looked at: one entry (an
    // array of a thousand objects) may touch as much memory as a thousand entries.
    int queuedSinceCheck = 0;
    // Entries and children together: the ceiling holds only after the step's least work.
    int64_t work = 0;
    for (;;) {
        if (g_MarkNext >= g_MarkCount) {
            const int fed = FeedRoots();
            if (fed == 0) break;
            work += fed;
            queuedSinceCheck += g_MarkCount - g_MarkNext;
            continue;
        }
        // Copied out, because Mark can queue children and the growing array may move.
        MarkEntry e = g_MarkQueue[g_MarkNext++];
        if (e.obj) {
            const int before = g_MarkCount;
            e.obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
            if (e.force) g_GCForceOnce = true;
            if (e.obj->Mark(g_Bits, bitCount)) ++g_MarkedCount;
            // Reset here so that the exemption from the generation limit cannot carry over to the
            // next entry.
            g_GCForceOnce = false;
            queuedSinceCheck += g_MarkCount - before;
            work += g_MarkCount - before;
        }
        ++processed;
        ++work;
        if (force) continue;
        const bool periodic = processed % kTimeCheckInterval == 0;
        // With a budget of 100, the first look at the deadline comes at entry 128, the first
        // multiple of 32 past it.
        const bool pastBudget = periodic && processed >= budget;
        const bool lookAtCeiling = ceiling > 0 && work >= g_GCSpreadMinSlots &&
                                   (periodic || queuedSinceCheck >= kCeilingCheckQueued);
        if (!pastBudget && !lookAtCeiling) continue;
        const int64_t now = Now();
        if (pastBudget && now > deadline) return false;
        if (lookAtCeiling) {
            queuedSinceCheck = 0;
            if (now > ceiling) return false;
        }
    }
    g_MarkCount = 0;
    g_MarkNext = 0;
    return true;
}

// The target is set only while the markers run; outside that span GC_AddExtraRoot does nothing.
void MarkExtraRoots(GCGeneration& gk) {
    gk.extraRootCount = 0;
    g_ExtraRootTarget = &gk;
    for (const Marker& m : g_Markers)
        if (m.fn) m.fn(m.user);
    VM_MarkRoots();
    g_ExtraRootTarget = nullptr;
    for (int i = 0; i < gk.extraRootCount; ++i) GC_MarkObject(gk.extraRoots[i], true);

}

}  // namespace gc_internal

using namespace gc_internal;

void GC_MarkObject(TWObjectBase* obj, bool force) {
    if (!obj) return;
    if ((obj->flags & OBJECT_FLAG_MARK_QUEUED) || obj->markEpoch == g_GCEpoch) return;
    if (!force && obj->generation > g_GCMarkGenerationLimit) return;
    // Room is made before the flag is set, so a flagged object always has an entry.
    if (!GrowKeeping(&g_MarkQueue, &g_MarkCapacity, g_MarkCount + 1, g_MarkCount)) return;
    obj->flags |= OBJECT_FLAG_MARK_QUEUED;
    g_MarkQueue[g_MarkCount++] = MarkEntry{obj, 0, static_cast<uint8_t>(force ? 1 : 0)};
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
    ClearMarkQueue();
    // A new epoch unmarks every object at once, without visiting any.
    ++g_GCEpoch;
}

// Unlike DrainForStep, this reads no clock, feeds no copied roots and leaves g_MarkedCount alone.
int GC_DrainMarkQueue(uint32_t* markBits, int bitCount) {
    int marked = 0;
    while (g_MarkNext < g_MarkCount) {
        MarkEntry e = g_MarkQueue[g_MarkNext++];
        if (!e.obj) continue;
        if (e.force) g_GCForceOnce = true;
        e.obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
        if (e.obj->Mark(markBits, bitCount)) ++marked;
        g_GCForceOnce = false;
    }
    g_MarkCount = 0;
    g_MarkNext = 0;
    return marked;
}

bool GC_IsMarked(const TWObjectBase* obj) { return obj && obj->markEpoch == g_GCEpoch; }

bool GC_MarkRearmsDispose(const TWObjectBase* obj) {
    const int by = static_cast<int>((obj->flags & OBJECT_FLAG_DISPOSED_BY) >> OBJECT_FLAG_DISPOSED_BY_SHIFT);
    // If a collection of generation 2 found the object unreachable, marking under limit 1 does not
    // rearm it; limit 2 or higher does.
    return !g_KeepingDisposed && g_GCMarkGenerationLimit >= by;
}

void GCObjectList::Free() {
    MemoryManager::Free(objects);
    objects = nullptr;
    count = capacity = 0;
}

void RValue_MarkObjectOnly(RValue* value, uint32_t* markBits, int bitCount) {
    const uint32_t kind = RValue_Kind(value);
    // Arrays are passed over here, though RValue_CollectObject takes them. MarkThisOnly is called
    // directly, bypassing the queue.
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj) value->pObj->MarkThisOnly(markBits, bitCount);
}

void RValue_CollectObject(RValue* value, GCObjectList* list) {
    const uint32_t kind = RValue_Kind(value);
    if ((kind != VALUE_OBJECT && kind != VALUE_ACCESSOR && kind != VALUE_ARRAY) || !value->pObj) return;
    if (GrowArray(&list->objects, &list->capacity, list->count + 1)) list->objects[list->count++] = value->pObj;
}

// A null marker uninstalls the source, since MarkExtraRoots skips empty entries.
void GC_SetMarker(GCMarkerSource source, GCMarkerFn marker, void* user) {
    if (source < 0 || source >= GC_MARKER_COUNT) return;
    g_Markers[source] = Marker{marker, user};
}

void GC_AddExtraRoot(TWObjectBase* obj) {
    GCGeneration* gen = g_ExtraRootTarget;
    if (!obj || !gen) return;
    // Duplicates may be listed: GC_MarkObject turns away an object already queued.
    if (GrowArray(&gen->extraRoots, &gen->extraRootCapacity, gen->extraRootCount + 1))
        gen->extraRoots[gen->extraRootCount++] = obj;
}

void GC_SetPhysicsDestroyHook(void (*destroy)(TWObjectBase* instance)) { g_PhysicsDestroy = destroy; }

