#include "script/gc_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include <pthread.h>
#include <sched.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/value.h"
#include "script/variables.h"

namespace gc_internal {

// Never destroyed: a forked child inherits the condition variables with the parent thread's
// waits recorded in them, and destroying those would block it at exit for good.
FreeState& g_Free = *new FreeState;
bool g_Finishing = false;

bool ThreadRunning() { return g_Free.thread && g_Free.thread->IsRunning(); }

bool PassesOutstanding() {
    return g_Free.done.load(std::memory_order_acquire) != g_Free.requested.load(std::memory_order_relaxed);
}

namespace {

constexpr int64_t kMaxThreadSlice = 40000;

// The thread is stopped and joined at exit, before the rest of the program goes away.
struct ThreadStopper {
    ~ThreadStopper() { GC_StopThread(); }
} g_ThreadStopper;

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

}  // namespace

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

namespace {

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

}  // namespace

bool ReservePending(int more) {
    const int needed = g_Free.pendingCount + more;
    if (needed <= g_Free.pendingCapacity && needed <= g_Free.pendingSlotCapacity) return true;
    return GrowKeeping(&g_Free.pending, &g_Free.pendingCapacity, needed, g_Free.pendingCount) &&
           GrowKeeping(&g_Free.pendingSlots, &g_Free.pendingSlotCapacity, needed, g_Free.pendingCount);
}

void AppendPending(TWObjectBase* obj, int slot) {
    if (!ReservePending(1)) return;
    g_Free.pending[g_Free.pendingCount] = obj;
    g_Free.pendingSlots[g_Free.pendingCount] = slot;
    ++g_Free.pendingCount;
}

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
    // What a sweep still under way appended after the published part stays for its pass.
    const int published = g_Free.published.load(std::memory_order_relaxed);
    const int rest = g_Free.pendingCount - published;
    if (rest > 0 && published > 0) {
        std::memmove(g_Free.pending, g_Free.pending + published, static_cast<size_t>(rest) * sizeof(TWObjectBase*));
        std::memmove(g_Free.pendingSlots, g_Free.pendingSlots + published, static_cast<size_t>(rest) * sizeof(int));
    }
    g_Free.pendingCount = rest > 0 ? rest : 0;
    g_Free.published.store(0, std::memory_order_relaxed);
    g_Finishing = false;
}

void PublishPending(bool threaded) {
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

}

}  // namespace gc_internal

using namespace gc_internal;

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

