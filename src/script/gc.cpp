#include "script/gc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <vector>

#include <pthread.h>
#include <sched.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/switches.h"
#include "core/thread.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/variables.h"
#include "script/vm_roots.h"

bool g_GCEnabled = true;
bool g_GCAutomatic = true;
bool g_GCCollectRequested = false;
bool g_GCUseThread = true;
bool g_GCUseThreadRequested = true;
int64_t g_GCTimeSlice = 100;
uint32_t g_GCEpoch = 1;
int g_GCMarkGenerationLimit = 5;
bool g_GCForceOnce = false;
GCObjectContainer* g_GCRootContainer = nullptr;
bool g_GCTearingDown = false;
static std::vector<TWObjectBase**> g_SharedHolders;

struct GCRememberedSet {
    CHashMap<TWObjectBase*, TWObjectBase*>* map = nullptr;
};

namespace {

// Tuning of the per-frame collection.
constexpr double kBudgetFactor = 3.0;
constexpr double kBudgetSmoothing = 0.02;
constexpr int kTimeCheckInterval = 32;
constexpr double kSurvivorGrowthLimit = 2.0;
constexpr int kMinimumMarked = 200;
constexpr int64_t kMinimumTime = 500;
constexpr double kFreeRatioLimit = 4.0;
constexpr double kRatioRelation = 0.5;
constexpr float kRatioGrowth = 1.1f;
constexpr double kTimeRatioLimit = 2.0;
constexpr int kRememberedCells = 16;
constexpr int64_t kMaxThreadSlice = 40000;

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

using PointerSet = CHashMap<TWObjectBase*, TWObjectBase*>;

TWObjectBase** g_Containers = nullptr;
int g_ContainerCount = 0;
int g_ContainerCapacity = 0;

int g_SweepLo = 0;
int g_SweepHi = 0;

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
uint8_t* g_SlotInfo = nullptr;
int g_SlotInfoCapacity = 0;

uint8_t SlotInfoFor(const TWObjectBase* obj) {
    const int kind = obj->objectKind;
    const bool plain = kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY ||
                       kind == OBJECT_KIND_ARRAY;
    const int generation = std::clamp(obj->generation, 0, GC_GENERATION_COUNT - 1);
    return static_cast<uint8_t>(generation | (plain && obj->weakRefCount == 0 && !obj->weakRefs ? 0 : kSlotTouch));
}

void SetSlotInfo(int slot, const TWObjectBase* obj) {
    if (slot < 0) return;
    if (slot >= g_SlotInfoCapacity) {
        const int fresh = std::max(slot + 1, g_GCSlotTable.capacity);
        void* block = MemoryManager::ReAlloc(g_SlotInfo, fresh, __FILE__, __LINE__);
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

// The slot's info; a slot without one is read from its object, which is then released here.
uint8_t SlotInfo(int slot, const TWObjectBase* obj) {
    if (slot < g_SlotInfoCapacity && g_SlotInfo[slot] != kSlotUnknown) return g_SlotInfo[slot];
    return static_cast<uint8_t>(std::clamp(obj->generation, 0, GC_GENERATION_COUNT - 1) | kSlotTouch |
                                kSlotRemembered);
}

// Whether obj may sit in a remembered set (true whenever its slot says nothing).
bool MayBeRemembered(const TWObjectBase* obj) {
    const int slot = obj->gcSlot;
    if (slot < 0 || slot >= g_SlotInfoCapacity || g_SlotInfo[slot] == kSlotUnknown) return true;
    return (g_SlotInfo[slot] & kSlotRemembered) != 0;
}

// Two different generations: the one the next collection covers (escalation moves it up to 3,
// a finished collection that does not escalate puts it back to 0), and the one new objects are
// made in (the oldest while a game is loading, the youngest otherwise). Objects made while an
// escalated collection runs are young like any others: made in the collection's generation,
// they would live until that generation is collected again, and any churn during a long
// marking of the old generations would come out of it old.
int g_CurrentGeneration = 0;
int g_CreationGeneration = 0;

GCRememberedSet g_Sets[GC_GENERATION_COUNT];

// The records exist before anything registers, each with its own remembered set.
struct Generations {
    GCGeneration records[GC_GENERATION_COUNT];
    Generations() {
        for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
            records[g].number = g;
            records[g].remembered = &g_Sets[g];
        }
    }
};
Generations g_Gen;

PointerSet* SetOf(const GCGeneration* gen) {
    GCRememberedSet* set = gen->remembered;
    if (!set->map) set->map = new (std::nothrow) PointerSet(kRememberedCells);
    return set->map;
}

struct MarkEntry {
    TWObjectBase* obj;  // null once the object was freed while queued
    uint8_t isValue;
    uint8_t force;
};
MarkEntry* g_MarkQueue = nullptr;
int g_MarkCount = 0;
int g_MarkCapacity = 0;
int g_MarkNext = 0;

// State of the collection in progress.
uint32_t* g_Bits = nullptr;
int g_BitWords = 0;
bool g_Marking = false;
int g_CollectedGen = 0;
int g_RangeLo = 0;  // collected slot range [lo, hi)
int g_RangeHi = 0;
int g_MarkedCount = 0;
uint32_t g_FoundAge = 0;  // age noted when the collection in progress started
int g_PrevLiveCount = -1;
double g_SmoothedBudget = 0.0;
int g_FrameCounter = 0;
bool g_FinishedThisFrame = false;
int g_LastCollected = -1;
GCGeneration* g_ExtraRootTarget = nullptr;

struct Marker {
    GCMarkerFn fn = nullptr;
    void* user = nullptr;
};
Marker g_Markers[GC_MARKER_COUNT];
void (*g_PhysicsDestroy)(TWObjectBase*) = nullptr;

// ---- what the collector thread shares with the main thread --------------------------------
// The main thread fills `pending` and `published`, then raises `requested` (release); the
// thread reads them after seeing the raise (acquire), frees into `defer` and the chains and
// raises `done` (release). The main thread touches pending, defer and the chains only when
// done == requested.
struct FreeState {
    TWObjectBase** pending = nullptr;
    int* pendingSlots = nullptr;  // the slot each was released from; -1: already checked
    int pendingCount = 0;
    int pendingCapacity = 0;
    int pendingSlotCapacity = 0;
    // Objects whose recorded slot was not the one they were found in, reported by the main
    // thread when it finishes the pass.
    static constexpr int kMaxMismatches = 16;
    int mismatchRecorded[kMaxMismatches] = {};
    int mismatchActual[kMaxMismatches] = {};
    int mismatchCount = 0;
    std::atomic<int> published{0};
    std::atomic<uint32_t> requested{0};
    std::atomic<uint32_t> done{0};
    std::atomic<int64_t> lastPassMicros{0};
    TWObjectBase* chainHead[OBJECT_KIND_COUNT] = {};
    TWObjectBase* chainTail[OBJECT_KIND_COUNT] = {};
    GCDeferList defer;
    std::mutex lock;
    std::condition_variable wake;      // the thread waits here between passes
    std::condition_variable passDone;  // the main thread waits here for a pass
    std::atomic<bool> stopping{false};
    std::atomic<double (*)()> fps{nullptr};
    std::unique_ptr<CThread> thread;
};
// Never destroyed: a forked child inherits the condition variables with the parent thread's
// waits recorded in them, and destroying those would block it at exit for good.
FreeState& g_Free = *new FreeState;

// The thread is stopped and joined at exit, before the rest of the program goes away.
struct ThreadStopper {
    ~ThreadStopper() { GC_StopThread(); }
} g_ThreadStopper;

bool InCollectedRange(const TWObjectBase* obj) { return obj->gcSlot >= g_RangeLo && obj->gcSlot < g_RangeHi; }

bool ThreadRunning() { return g_Free.thread && g_Free.thread->IsRunning(); }

bool PassesOutstanding() {
    return g_Free.done.load(std::memory_order_acquire) != g_Free.requested.load(std::memory_order_relaxed);
}

// Frees the published part of the pending list (either thread; the caller owns it now). The
// sweep left these objects untouched, out of the table: their recorded slot is cleared here.
void RunFreePass() {
    const int n = g_Free.published.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        TWObjectBase* obj = g_Free.pending[i];
        const int slot = g_Free.pendingSlots[i];
        if (slot >= 0 && obj->gcSlot != slot && g_Free.mismatchCount < FreeState::kMaxMismatches) {
            g_Free.mismatchRecorded[g_Free.mismatchCount] = obj->gcSlot;
            g_Free.mismatchActual[g_Free.mismatchCount] = slot;
            ++g_Free.mismatchCount;
        }
        obj->gcSlot = -1;
        GC_FreeObject(obj, true, &g_Free.defer);
    }
}

void WaitForPasses() {
    if (!PassesOutstanding()) return;
    if (!ThreadRunning()) {
        // The thread is gone with work published: the main thread does it.
        RunFreePass();
        g_Free.done.store(g_Free.requested.load(std::memory_order_relaxed), std::memory_order_release);
        return;
    }
    std::unique_lock<std::mutex> lk(g_Free.lock);
    // This thread blocks anyway: the collector thread need not finish its sleep first.
    g_Free.wake.notify_all();
    g_Free.passDone.wait(lk, [] { return !PassesOutstanding() || !ThreadRunning(); });
    lk.unlock();
    if (PassesOutstanding()) WaitForPasses();
}

int GC_ThreadProc(CThread* self) {
    FreeState& f = g_Free;
    // Batch scheduling keeps the thread's normal share of the processor but never lets its
    // wake-ups preempt a running thread (the game's main thread above all); refused, it runs
    // as an ordinary thread.
    sched_param batch{};
    batch.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    int64_t prevSleep = 0;
    uint64_t prevT0 = 0;
    bool first = true;
    bool measured = false;
    while (!self->IsStopRequested() && !f.stopping.load(std::memory_order_acquire)) {
        const uint64_t t0 = Timer_GetMicroseconds();
        const bool work = f.done.load(std::memory_order_relaxed) != f.requested.load(std::memory_order_acquire);
        bool hasDeadline = false;
        int64_t deadline = 0;
        if (!first) {
            double (*source)() = f.fps.load(std::memory_order_relaxed);
            // Bounded while still a real: a rate beyond an int's range never reaches the cast.
            double rate = source ? source() : 60.0;
            if (!(rate >= 1.0)) rate = 1.0;
            if (rate > 1000000.0) rate = 1000000.0;
            const int fps = static_cast<int>(rate);
            const int64_t period = 1000000 / fps;
            const int64_t since = static_cast<int64_t>(t0 - prevT0);
            int64_t slice = (!work || since >= period) ? period : since;
            if (slice > kMaxThreadSlice) slice = kMaxThreadSlice;
            deadline = static_cast<int64_t>(t0) + slice;
            hasDeadline = true;
        }
        if (work) {
            RunFreePass();
            f.done.fetch_add(1, std::memory_order_release);
            std::lock_guard<std::mutex> lk(f.lock);
            f.passDone.notify_all();
        }
        int64_t sleep = 0;
        if (hasDeadline) {
            const int64_t now = static_cast<int64_t>(Timer_GetMicroseconds());
            f.lastPassMicros.store(now - static_cast<int64_t>(t0), std::memory_order_relaxed);
            const int64_t remaining = deadline - now;
            const int64_t target = static_cast<int64_t>(remaining * 0.7);
            sleep = prevSleep > target ? target : prevSleep + static_cast<int64_t>((remaining - prevSleep) * 0.02);
            if (sleep < 0) sleep = 0;
            if (!measured) sleep = 0;
            measured = true;
        }
        if (sleep > 0) {
            // A published pass or a stop wakes the thread before its time.
            std::unique_lock<std::mutex> lk(f.lock);
            f.wake.wait_for(lk, std::chrono::microseconds(sleep), [&] {
                return f.stopping.load(std::memory_order_acquire) ||
                       f.done.load(std::memory_order_relaxed) != f.requested.load(std::memory_order_acquire);
            });
        }
        prevSleep = sleep;
        prevT0 = t0;
        first = false;
    }
    return 0;
}

void ClearMarkQueue() {
    for (int i = g_MarkNext; i < g_MarkCount; ++i)
        if (g_MarkQueue[i].obj) g_MarkQueue[i].obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
    g_MarkCount = 0;
    g_MarkNext = 0;
}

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

// Only the bits of the collected range are ever read back, so a new collection clears just
// the words covering it: a young collection does not pay for the whole table.
void ClearBitmapRange(int lo, int hi) {
    if (!g_Bits || lo >= hi) return;
    const int first = lo >> 5;
    const int last = std::min((hi - 1) >> 5, g_BitWords - 1);
    if (first > last) return;
    std::memset(g_Bits + first, 0, static_cast<size_t>(last - first + 1) * sizeof(uint32_t));
}

bool BitSet(int slot) { return slot < g_BitWords * 32 && (g_Bits[slot >> 5] & (1u << (slot & 31))) != 0; }

void ClearSet(GCGeneration& gen) {
    PointerSet* set = gen.remembered->map;
    if (!set || set->Count() == 0) return;
    const int capacity = set->Capacity();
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

// Drains the mark queue; false when the step's time ran out first.
bool DrainForStep(bool force, int budget, int64_t deadline) {
    const int bitCount = g_BitWords * 32;
    int processed = 0;
    while (g_MarkNext < g_MarkCount) {
        MarkEntry e = g_MarkQueue[g_MarkNext++];
        if (e.obj) {
            e.obj->flags &= ~OBJECT_FLAG_MARK_QUEUED;
            if (e.force) g_GCForceOnce = true;
            if (e.obj->Mark(g_Bits, bitCount)) ++g_MarkedCount;
            g_GCForceOnce = false;
        }
        ++processed;
        if (!force && processed >= budget && processed % kTimeCheckInterval == 0 && Now() > deadline) return false;
    }
    g_MarkCount = 0;
    g_MarkNext = 0;
    return true;
}

// Runs the dispose method of every unmarked object of the collected generations that has one
// and was not disposed yet; true when any ran.
bool DisposePass(int lo, int hi, int k) {
    if (!g_ScriptHooks.gameRunning || !g_ScriptHooks.gameRunning()) return false;
    // No script ever named the member: nothing can have one.
    if (Code_Variable_Lookup(nullptr, "@@Dispose@@") < 0) return false;
    GCSlotTable* table = &g_GCSlotTable;
    GCObjectList candidates;
    for (int s = lo; s < hi && s < table->capacity; ++s) {
        TWObjectBase* obj = table->objects[s];
        if (!obj || BitSet(s) || obj->generation > k || (obj->flags & OBJECT_FLAG_DISPOSED)) continue;
        if (!Struct_FindMember(obj, "@@Dispose@@")) continue;
        if (GrowArray(&candidates.objects, &candidates.capacity, candidates.count + 1))
            candidates.objects[candidates.count++] = obj;
    }
    bool ran = false;
    for (int i = 0; i < candidates.count; ++i) {
        TWObjectBase* obj = candidates.objects[i];
        // A dispose method run before may have freed this one.
        if (obj->gcSlot < 0 || obj->gcSlot >= table->capacity || table->objects[obj->gcSlot] != obj) continue;
        RValue method;
        obj->GetDisposeMethod(&method);
        if (ScriptRef_IsCallable(&method)) {
            obj->flags |= OBJECT_FLAG_DISPOSED;
            RValue result;
            RValue_SetUndefined(&result);
            try {
                ScriptRef_Call(&result, &method, obj, 0, nullptr);
            } catch (const TWPWLException& e) {
                // A failing dispose method must not take the collector down with it.
                g_ErrorConsole->Output("%s\n", e.what());
            }
            RValue_Free(&result);
            ran = true;
        }
        RValue_Free(&method);
    }
    candidates.Free();
    return ran;
}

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
    ++g_FrameCounter;
}

// Releases an unreachable object from the table; true when it goes to the pending list.
bool ReleaseSwept(GCSlotTable* table, TWObjectBase* obj, int slot, int k, uint8_t info) {
    if (obj->gcSlot != slot)
        g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->gcSlot, slot);
    if (info & kSlotRemembered)
        for (int g = 0; g <= k; ++g) g_Gen.records[g].Forget(obj);
    GCSlotTable_Release(table, slot);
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

// Room for `more` entries on the pending list; false when it cannot grow.
bool ReservePending(int more) {
    const int needed = g_Free.pendingCount + more;
    if (needed <= g_Free.pendingCapacity && needed <= g_Free.pendingSlotCapacity) return true;
    return GrowArray(&g_Free.pending, &g_Free.pendingCapacity, needed) &&
           GrowArray(&g_Free.pendingSlots, &g_Free.pendingSlotCapacity, needed);
}

void AppendPending(TWObjectBase* obj, int slot) {
    if (!ReservePending(1)) return;
    g_Free.pending[g_Free.pendingCount] = obj;
    g_Free.pendingSlots[g_Free.pendingCount] = slot;
    ++g_Free.pendingCount;
}

bool g_Finishing = false;  // FinishOnMainThread is running (what it releases may allocate)

void FinishOnMainThread() {
    WaitForPasses();
    g_Finishing = true;
    for (int i = 0; i < g_Free.mismatchCount; ++i)
        g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", g_Free.mismatchRecorded[i],
                               g_Free.mismatchActual[i]);
    g_Free.mismatchCount = 0;
    GCDeferList_Process(&g_Free.defer);
    for (int kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        if (!g_Free.chainHead[kind]) continue;
        Object_SpliceFreeList(kind, g_Free.chainHead[kind], g_Free.chainTail[kind]);
        g_Free.chainHead[kind] = g_Free.chainTail[kind] = nullptr;
    }
    g_Free.pendingCount = 0;
    g_Free.published.store(0, std::memory_order_relaxed);
    g_Finishing = false;
}

void Compact(int k) {
    GCSlotTable* table = &g_GCSlotTable;
    int lo = 0x7FFFFFFF, hi = -1;
    for (int g = 0; g <= k; ++g) {
        lo = std::min(lo, g_Gen.records[g].lowest);
        hi = std::max(hi, g_Gen.records[g].highest);
        g_Gen.records[g].lowest = 0x7FFFFFFF;
        g_Gen.records[g].highest = -1;
    }
    if (hi >= table->capacity) hi = table->capacity - 1;
    // Slots are visited in ascending order, so a generation's lowest slot is the first one seen
    // and its highest the last.
    int lowest[GC_GENERATION_COUNT], highest[GC_GENERATION_COUNT];
    std::fill(std::begin(lowest), std::end(lowest), 0x7FFFFFFF);
    std::fill(std::begin(highest), std::end(highest), -1);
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
        highest[generation] = to;
        if (lowest[generation] == 0x7FFFFFFF) lowest[generation] = to;
    };
    // Up to the first hole nothing moves; after it every object moves down to the next slot of
    // the packed run, so the run's end is the lowest free slot.
    int s = lo;
    for (; s <= hi && objects[s]; ++s) settle(objects[s], s, s);
    int hole = s;
    for (; s <= hi; ++s)
        if (TWObjectBase* obj = objects[s]) settle(obj, s, hole++);
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
        if (highest[g] < 0) continue;
        g_Gen.records[g].ExtendIndexRange(lowest[g]);
        g_Gen.records[g].ExtendIndexRange(highest[g]);
    }
    table->freeCount = 0;
    while (hole < table->capacity && objects[hole]) ++hole;
    if (hole < table->scanHint) table->scanHint = hole;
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
    const int top = std::min(std::max(obj->generation, 0), GC_GENERATION_COUNT - 1);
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
    for (int i = list->cellCount - 1; i >= 0; --i) {
        RValue* cell = list->cells[i].cell;
        switch (RValue_Kind(cell)) {
        case VALUE_ARRAY:
            if (cell->pArray) RefDynamicArrayOfRValue::Release(cell->pArray);
            break;
        case VALUE_STRING:
            RefString_Release(cell->pRefString);
            break;
        default:
            g_DebugConsole->Output("Invalid rval found in decref list\n");
            break;
        }
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNSET;
        if (list->cells[i].flag == 1) RValuePool_Free(cell, nullptr);
    }
    for (int i = list->objectCount - 1; i >= 0; --i) {
        if (!list->objects[i]) {
            g_DebugConsole->Output("NULL array found in free list\n");
            continue;
        }
        delete list->objects[i];
    }
    RValuePool_ReturnChain(&list->chain);
    MemoryManager::Free(list->cells);
    MemoryManager::Free(list->objects);
    *list = GCDeferList{};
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
    if (holder->generation > referenced->generation) {
        const int young = std::max(referenced->generation, 0);
        const int old = std::min(holder->generation, GC_GENERATION_COUNT);
        g_Gen.records[young].Remember(referenced);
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

void GC_NoteWeakReferenced(TWObjectBase* obj) {
    if (obj && obj->gcSlot >= 0 && obj->gcSlot < g_SlotInfoCapacity && g_SlotInfo[obj->gcSlot] != kSlotUnknown)
        g_SlotInfo[obj->gcSlot] |= kSlotTouch;
}

void GC_AdoptNewObject(TWObjectBase* obj) {
    obj->gcSlot = GC_RegisterObject(&g_GCSlotTable, obj);
    obj->generation = g_CreationGeneration;
    obj->creationEpoch = g_GCEpoch;
    SetSlotInfo(obj->gcSlot, obj);
    if (g_GCEnabled) GC_ExtendIndexRange(obj->generation, obj->gcSlot);
}

// ---- marking --------------------------------------------------------------------------------

void GC_MarkObject(TWObjectBase* obj, bool force) {
    if (!obj) return;
    if ((obj->flags & OBJECT_FLAG_MARK_QUEUED) || obj->markEpoch == g_GCEpoch) return;
    if (!force && obj->generation > g_GCMarkGenerationLimit) return;
    if (!GrowArray(&g_MarkQueue, &g_MarkCapacity, g_MarkCount + 1)) return;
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
    ++g_GCEpoch;
}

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

void GCObjectList::Free() {
    MemoryManager::Free(objects);
    objects = nullptr;
    count = capacity = 0;
}

void RValue_MarkObjectOnly(RValue* value, uint32_t* markBits, int bitCount) {
    const uint32_t kind = RValue_Kind(value);
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj) value->pObj->MarkThisOnly(markBits, bitCount);
}

void RValue_CollectObject(RValue* value, GCObjectList* list) {
    const uint32_t kind = RValue_Kind(value);
    if ((kind != VALUE_OBJECT && kind != VALUE_ACCESSOR && kind != VALUE_ARRAY) || !value->pObj) return;
    if (GrowArray(&list->objects, &list->capacity, list->count + 1)) list->objects[list->count++] = value->pObj;
}

void GC_SetMarker(GCMarkerSource source, GCMarkerFn marker, void* user) {
    if (source < 0 || source >= GC_MARKER_COUNT) return;
    g_Markers[source] = Marker{marker, user};
}

void GC_AddExtraRoot(TWObjectBase* obj) {
    GCGeneration* gen = g_ExtraRootTarget;
    if (!obj || !gen) return;
    if (GrowArray(&gen->extraRoots, &gen->extraRootCapacity, gen->extraRootCount + 1))
        gen->extraRoots[gen->extraRootCount++] = obj;
}

void GC_SetPhysicsDestroyHook(void (*destroy)(TWObjectBase* instance)) { g_PhysicsDestroy = destroy; }

// ---- collection -------------------------------------------------------------------------------

void GC_Collect(int k, int frame, bool force) {
    if (!g_GCEnabled) {
        g_FinishedThisFrame = true;
        return;
    }
    GCSlotTable* table = &g_GCSlotTable;
    if (table->capacity == 0) GCSlotTable_Init(table, 128);
    ResizeBitmap(table->capacity);

    int64_t start = Now();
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
        // The oldest of this generation's objects that older ones hold: its age in epochs.
        g_FoundAge = 0;
        if (PointerSet* set = g_Gen.records[k].remembered->map)
            for (int i = 0; i < set->Capacity(); ++i) {
                if (!set->IsLive(i)) continue;
                TWObjectBase* obj = set->Cell(i)->v;
                if (obj->generation == k) g_FoundAge = std::max(g_FoundAge, g_GCEpoch - obj->creationEpoch);
                GC_MarkObject(obj, true);
            }
    }
    const int64_t deadline = start + std::max<int64_t>(g_GCTimeSlice, 0);
    k = g_CollectedGen;
    GCGeneration& gk = g_Gen.records[k];

    // Roots held outside the object graph, named again at every step.
    gk.extraRootCount = 0;
    g_ExtraRootTarget = &gk;
    for (const Marker& m : g_Markers)
        if (m.fn) m.fn(m.user);
    VM_MarkRoots();
    g_ExtraRootTarget = nullptr;
    for (int i = 0; i < gk.extraRootCount; ++i) GC_MarkObject(gk.extraRoots[i], true);

    int budget = 0;
    if (g_PrevLiveCount >= 0) {
        const int growth = std::max(0, table->liveCount - g_PrevLiveCount);
        g_SmoothedBudget = growth * kBudgetFactor * kBudgetSmoothing + (1.0 - kBudgetSmoothing) * g_SmoothedBudget;
        budget = static_cast<int>(g_SmoothedBudget);
    }
    g_PrevLiveCount = table->liveCount;

    if (!DrainForStep(force, budget, deadline)) {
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
    threaded = g_GCUseThread && ThreadRunning();
    g_GCMarkGenerationLimit = 5;
    const int lo = g_RangeLo, hi = std::min(g_RangeHi, table->capacity);
    // Stores from here on need no queuing: marking is over.
    g_Marking = false;

    if (DisposePass(lo, hi, k)) {
        EmptyRange();
        gk.collectionTime += Now() - start;
        g_FinishedThisFrame = true;
        return;
    }

    // Sweep. The survivors seen give the collected generations their new slot ranges, so a
    // young generation's range shrinks back to what is alive instead of spreading until the
    // next compaction.
    int freed = 0;
    const int live = table->liveCount;
    int seen = 0;
    SurvivorRanges survivors;
    int w = lo >> 5;
    for (; lo < hi && w <= (hi - 1) >> 5 && seen < live; ++w) {
        const uint32_t bits = w < g_BitWords ? g_Bits[w] : 0u;
        const int first = std::max(lo, w << 5), last = std::min(hi, (w << 5) + 32);
        if (bits == 0xFFFFFFFFu) {
            seen += 32;
            // Not looked into: any collected generation may have survivors here.
            for (int g = 0; g <= k; ++g) survivors.Extend(g, first, last - 1);
            continue;
        }
        // Room for the whole word up front: the plain objects below are appended directly.
        const bool room = ReservePending(last - first);
        for (int s = first; s < last; ++s) {
            TWObjectBase* obj = table->objects[s];
            if (!obj) continue;
            ++seen;
            const uint8_t info = SlotInfo(s, obj);
            const int g = info & kSlotGenerationMask;
            if (g > k) continue;
            if ((bits >> (s & 31)) & 1u) {
                survivors.Extend(g, s, s);
                continue;
            }
            ++freed;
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
            if (room) {
                g_Free.pending[g_Free.pendingCount] = obj;
                g_Free.pendingSlots[g_Free.pendingCount] = s;
                ++g_Free.pendingCount;
            } else {
                AppendPending(obj, s);
            }
        }
    }
    gk.lastFreed = freed;
    // Compaction rebuilds the ranges of the generations it walks.
    if (k < 2) survivors.Apply(k, lo, hi, lo >= hi || w > (hi - 1) >> 5);

    if (g_Free.pendingCount == 0) {
        g_Free.lastPassMicros.store(0, std::memory_order_relaxed);
    } else if (threaded) {
        // No wake-up here: the thread's own pacing picks the pass up within the frame. Waking it
        // from inside the pause lets the woken thread take this one's processor, and on a busy
        // machine the main thread may then wait out other processes' slices as well.
        g_Free.published.store(g_Free.pendingCount, std::memory_order_relaxed);
        g_Free.requested.fetch_add(1, std::memory_order_release);
    } else {
        // Not published: a running thread must not see this list.
        g_Free.published.store(g_Free.pendingCount, std::memory_order_relaxed);
        RunFreePass();
        FinishOnMainThread();
    }

    // Remembered sets of the generations that will be promoted follow their objects.
    for (int g = k - 2; g >= 0; --g) {
        PointerSet* set = g_Gen.records[g].remembered->map;
        if (!set) continue;
        for (int i = 0; i < set->Capacity(); ++i)
            if (set->IsLive(i)) g_Gen.records[g + 1].Remember(set->Cell(i)->v);
        ClearSet(g_Gen.records[g]);
    }

    if (k >= 2) Compact(k);
    Statistics(k, frame, freed);
    gk.collectionTime += Now() - start;
    EmptyRange();
    g_LastCollected = k;
    g_FinishedThisFrame = true;
}

void GC_Step(int requested) {
    g_FinishedThisFrame = false;
    if (!g_GCEnabled) return;
    if (!g_GCAutomatic && !g_GCCollectRequested) return;
    const bool force = g_GCCollectRequested || requested >= 0;
    if (force && g_Marking) AbandonCollection();
    g_GCCollectRequested = false;
    if (!g_Marking) {
        if (requested >= 0 && requested < GC_GENERATION_COUNT) g_CurrentGeneration = requested;
        for (int g = 0; g < g_CurrentGeneration; ++g) ShrinkSet(g_Gen.records[g]);
    }
    GC_Collect(g_CurrentGeneration, g_FrameCounter, force);
    if (g_Marking) return;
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

bool GC_IsMarking() { return g_Marking; }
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

void GC_AddRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj) return;
    g_GCRootContainer->Add(obj);
}

void GC_RemoveRoot(TWObjectBase* obj) {
    if (!g_GCRootContainer || !obj) return;
    if (obj->objectKind == OBJECT_KIND_INSTANCE && g_PhysicsDestroy) g_PhysicsDestroy(obj);
    g_GCRootContainer->Remove(obj);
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

// ---- the collector thread ---------------------------------------------------------------------

// A forked child (a death test, a spawned helper) has no collector thread: it forgets the
// parent's, so that neither its waits nor its exit join a thread that does not exist there.
// Work the parent had published stays undone in the child.
static void ForgetThreadInChild() {
    (void)g_Free.thread.release();
    g_Free.done.store(g_Free.requested.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

bool GC_StartThread() {
    if (ThreadRunning()) return true;
    static const bool atFork = pthread_atfork(nullptr, nullptr, &ForgetThreadInChild) == 0;
    (void)atFork;
    if (g_Free.thread) g_Free.thread->WaitForExit();
    g_Free.thread = std::make_unique<CThread>();
    g_Free.stopping.store(false, std::memory_order_release);
    if (!g_Free.thread->Start(&GC_ThreadProc, nullptr, "GC Thread", kThreadPriorityNormal)) {
        g_ErrorConsole->Output("Unable to start the GC Thread (error %d): freeing on the main thread\n",
                               g_Free.thread->GetLastError());
        g_Free.thread.reset();
        return false;
    }
    return true;
}

void GC_StopThread() {
    if (!g_Free.thread) return;
    WaitForPasses();
    g_Free.stopping.store(true, std::memory_order_release);
    g_Free.thread->RequestStop();
    {
        std::lock_guard<std::mutex> lk(g_Free.lock);
        g_Free.wake.notify_all();
    }
    g_Free.thread->WaitForExit();
    g_Free.thread.reset();
}

bool GC_IsThreadRunning() { return ThreadRunning(); }

void GC_SetFrameRateSource(double (*fps)()) { g_Free.fps.store(fps, std::memory_order_relaxed); }

void GC_FreeObject(TWObjectBase* obj, bool keepMap, GCDeferList* deferList) {
    const int kind = obj->objectKind;
    const bool recycle = kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR ||
                         kind == OBJECT_KIND_SCRIPTREF || kind == OBJECT_KIND_PROPERTY;
    obj->FreeDeferred(keepMap, deferList);
    if (!recycle) return;
    // A recycled object starts its next life without a class or property hooks.
    obj->className = nullptr;
    obj->getOwnProperty = nullptr;
    obj->deleteProperty = nullptr;
    obj->defineOwnProperty = nullptr;
    obj->flags = OBJECT_FLAG_EXTENSIBLE;
    obj->prevFree = nullptr;
    obj->nextFree = g_Free.chainHead[kind];
    if (g_Free.chainHead[kind]) g_Free.chainHead[kind]->prevFree = obj;
    g_Free.chainHead[kind] = obj;
    if (!g_Free.chainTail[kind]) g_Free.chainTail[kind] = obj;
}

void GC_ProcessFreeLists() { FinishOnMainThread(); }

void GC_TakeBackFinishedPasses() {
    // Nothing published is also what a sweep filling the pending list looks like: leave it.
    if (g_Finishing || g_Free.published.load(std::memory_order_relaxed) == 0 || PassesOutstanding()) return;
    FinishOnMainThread();
}

uint32_t GC_GetPassesRequested() { return g_Free.requested.load(std::memory_order_acquire); }
uint32_t GC_GetPassesDone() { return g_Free.done.load(std::memory_order_acquire); }
int64_t GC_GetLastFreePassMicros() { return g_Free.lastPassMicros.load(std::memory_order_relaxed); }

// ---- shut-down -------------------------------------------------------------------------------

void GC_ReleaseGlobals() {
    if (!g_GCEnabled) return;
    FinishOnMainThread();
    if (GlobalObject) {
        for (int g = 0; g <= std::clamp(GlobalObject->generation, 0, 4); ++g) g_Gen.records[g].Forget(GlobalObject);
    }
    GlobalObject = nullptr;
    g_GCRootContainer = nullptr;
}

void GC_Term() {
    if (!g_GCEnabled) return;
    FinishOnMainThread();
    AbandonCollection();
    g_CurrentGeneration = 0;
    g_CreationGeneration = 0;
    g_FrameCounter = 0;
    g_LastCollected = -1;
    for (GCGeneration& gen : g_Gen.records) ResetRecord(gen);
}

void GC_FreeAllObjects() {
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
    g_PrevLiveCount = -1;
    g_SmoothedBudget = 0.0;
    g_GCCollectRequested = false;
}
