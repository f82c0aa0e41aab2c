// Freeing: the collector thread ("GC Thread"), the pending-free list it frees, the defer list
// and recycled-object chains it fills, and the main thread's side of each pass (publishing,
// waiting, finishing what the thread deferred). The thread and defer-list entries of gc.h are
// defined here.
// Invariants: objects on the pending list are out of the slot table, the remembered sets and
// the mark queue: nothing but the freeing pass touches them. The main thread fills `pending`
// and `published`, then raises `requested` (release); the thread reads them after seeing the
// raise (acquire), frees into `defer` and the chains and raises `done` (release); the main
// thread touches pending, defer and the chains only when done == requested.
// Threads: the collector thread runs GC_ThreadProc and the freeing pass; everything else here
// is main-thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/thread.h"
#include "script/gc_internal.h"
#include "script/object_base.h"

namespace gc_internal {

// ---- freeing (gc_thread.cpp) ----------------------------------------------------------------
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
extern FreeState& g_Free;
bool ThreadRunning();
bool PassesOutstanding();
// Room for `more` entries on the pending list; false when it cannot grow.
bool ReservePending(int more);
void AppendPending(TWObjectBase* obj, int slot);
// Hands the pending list to the collector thread (`threaded`) or frees it here at once.
void PublishPending(bool threaded);
// Waits for the thread's outstanding passes, then finishes on this thread what they deferred
// and empties the pending list.
void FinishOnMainThread();
// Waits for outstanding passes without finishing them.
void WaitForPasses();
extern bool g_Finishing;  // FinishOnMainThread is running (what it releases may allocate)


}  // namespace gc_internal
