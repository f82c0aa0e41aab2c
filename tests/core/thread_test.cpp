/*
 * Runs real threads through CThread and CMutex and checks start, stop, exit code, name, priority,
 * failed starts and locking. Most thread tests share one pattern: StopFlagLoop records what it
 * sees of itself into a LoopState, then counts passes until a stop is requested. The test waits
 * for the first pass, requests the stop and joins before it reads the results. State handed to a
 * thread must outlive it, so it is declared before the CThread, whose destructor also stops and
 * joins.
 */
#include "core/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Only passes and finished are atomic, as they are read while the thread runs. The other fields
// are written before the first pass is counted, so they may be read once WaitForPasses has
// returned. slot and isMain start with the values the tests do not expect, so a thread that never
// filled them in is noticed.
struct LoopState {
    std::atomic<int> passes{0};
    std::atomic<bool> finished{false};
    char name[16] = {};
    void* slot = reinterpret_cast<void*>(0x1);
    bool isMain = true;
    int nice = 0;
};

// The shape every engine thread has: work, test the stop flag under the lock, nap.
int StopFlagLoop(CThread* thread) {
    auto* s = static_cast<LoopState*>(thread->GetUserValue());
    pthread_getname_np(pthread_self(), s->name, sizeof(s->name));
    s->slot = TLS_GetValue();
    s->isMain = Thread_IsMainThread();
    errno = 0;
    // Linux keeps a nice value per thread, so asking with the thread id gives this thread's own
    // priority and not that of the whole process.
    s->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    while (!thread->IsStopRequested()) {
        s->passes.fetch_add(1);
        Thread_Sleep(1);
    }
    s->finished = true;
    return 42;
}

// Call it before RequestStop: a loop that finds the flag already set makes no pass, and this would
// spin forever.
void WaitForPasses(const LoopState& s) {
    while (s.passes.load() == 0) std::this_thread::yield();
}

int CurrentNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(Thread, NamedThreadRunsUntilStopFlagAndReturnsExitCode) {
    Thread_SetMainThread();
    TLS_SetValue(reinterpret_cast<void*>(1));
    LoopState s;
    CThread t;
    EXPECT_FALSE(t.IsRunning());
    ASSERT_TRUE(t.Start(StopFlagLoop, &s, "A thread name longer than fifteen", kThreadPriorityNormal));
    EXPECT_TRUE(t.IsRunning());
    WaitForPasses(s);
    EXPECT_FALSE(s.finished.load());
    t.RequestStop();
    EXPECT_TRUE(t.IsStopRequested());
    t.WaitForExit();
    EXPECT_TRUE(s.finished.load());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.GetExitCode(), 42);
    // Linux allows 16 bytes for a thread name including the zero, so fifteen characters are left.
    EXPECT_STREQ(s.name, "A thread name l");
    // The started thread is not the main thread and holds null in the main-thread slot.
    EXPECT_EQ(s.slot, nullptr);
    EXPECT_FALSE(s.isMain);
    EXPECT_TRUE(Thread_IsMainThread());
    // The main thread's value survives, which shows that the slot is separate for each thread.
    EXPECT_EQ(TLS_GetValue(), reinterpret_cast<void*>(1));
    TLS_SetValue(nullptr);
}

TEST(Thread, PriorityClassesAndUnknownValue) {
    const int base = CurrentNice();
    struct Case {
        int priority;
        int expectedNice;
    } cases[] = {
        {kThreadPriorityBelowNormal, base < 19 ? base + 1 : 19},
        {kThreadPriorityNormal, base},
        {3, base},  // not a class: the thread keeps the starter's priority
        {-1, base},
    };
    for (const Case& c : cases) {
        LoopState s;
        CThread t;
        ASSERT_TRUE(t.Start(StopFlagLoop, &s, "prio", c.priority)) << c.priority;
        WaitForPasses(s);
        t.RequestStop();
        t.WaitForExit();
        EXPECT_EQ(s.nice, c.expectedNice) << c.priority;
    }
    // Time critical may be refused without privileges; the thread must start either way.
    LoopState s;
    // No stop is requested here. The destructor does it, and since t is declared after s it goes
    // first, while the state is still there.
    CThread t;
    EXPECT_TRUE(t.Start(StopFlagLoop, &s, "critical", kThreadPriorityTimeCritical));
    WaitForPasses(s);
}

int MustNotRun(CThread* thread) {
    static_cast<std::atomic<bool>*>(thread->GetUserValue())->store(true);
    return 0;
}

TEST(Thread, FailedStartRecordsErrorAndLeavesRunningFalse) {
    std::atomic<bool> ran{false};
    CThread t;
    // Makes the next start fail with this error code without having to exhaust real threads.
    Thread_FailNextStart(EAGAIN);
    EXPECT_FALSE(t.Start(MustNotRun, &ran, "fail", 1));
    EXPECT_EQ(t.GetLastError(), EAGAIN);
    EXPECT_FALSE(t.IsRunning());
    t.WaitForExit();  // nothing to wait for
    EXPECT_FALSE(ran.load());
    // The failure is one-shot: the same object starts normally afterwards.
    ASSERT_TRUE(t.Start(MustNotRun, &ran, "ok", 1));
    t.WaitForExit();
    EXPECT_TRUE(ran.load());
}

TEST(Thread, RefusesNullEntryAndSecondStartBeforeJoin) {
    CThread t;
    EXPECT_FALSE(t.Start(nullptr, nullptr, "null", 1));
    EXPECT_EQ(t.GetLastError(), EINVAL);
    EXPECT_FALSE(t.IsRunning());

    LoopState s;
    ASSERT_TRUE(t.Start(StopFlagLoop, &s, "first", 1));
    WaitForPasses(s);
    LoopState other;
    EXPECT_FALSE(t.Start(StopFlagLoop, &other, "second", 1));
    EXPECT_EQ(t.GetLastError(), EBUSY);
    // The refused start must not replace the running thread's user value, or the loop would be
    // working with another state.
    EXPECT_EQ(t.GetUserValue(), &s);
    EXPECT_TRUE(t.IsRunning());
    t.RequestStop();
    t.WaitForExit();
    EXPECT_EQ(other.passes.load(), 0);
}

TEST(Thread, DestroyingARunningThreadStopsAndJoinsIt) {
    LoopState s;
    {
        auto t = std::make_unique<CThread>();
        ASSERT_TRUE(t->Start(StopFlagLoop, &s, "scoped", 1));
        WaitForPasses(s);
    }
    // finished is set as the loop's last step, so seeing it right after the scope proves that the
    // destructor waited for the thread.
    EXPECT_TRUE(s.finished.load());
}

int WaitsForItself(CThread* thread) {
    thread->WaitForExit();  // must not deadlock or throw
    return 7;
}

TEST(Thread, WaitForExitFromTheThreadItselfReturns) {
    CThread t;
    ASSERT_TRUE(t.Start(WaitsForItself, nullptr, "self", 1));
    t.WaitForExit();
    EXPECT_EQ(t.GetExitCode(), 7);
}

struct Counter {
    CMutex mutex{"CounterMutex"};
    long value = 0;  // plain on purpose: only the mutex keeps the increments whole
};

int CountUnderNestedLock(CThread* thread) {
    auto* c = static_cast<Counter*>(thread->GetUserValue());
    for (int i = 0; i < 20000; ++i) {
        EXPECT_TRUE(c->mutex.Lock());
        c->mutex.Lock();  // re-entrant on the owning thread
        // Read and write are separate steps, so two threads inside at once would lose increments
        // and the total would fall short of 80,000.
        long v = c->value;
        c->value = v + 1;
        // This gives back only the inner lock; the mutex stays held until the next line.
        EXPECT_EQ(c->mutex.Unlock(), 0);
        c->mutex.Unlock();
    }
    return 0;
}

TEST(Mutex, RecursiveLockingStillExcludesOtherThreads) {
    Counter c;
    std::vector<std::unique_ptr<CThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(threads.back()->Start(CountUnderNestedLock, &c, "counter", 1));
    }
    for (auto& t : threads) t->WaitForExit();
    EXPECT_EQ(c.value, 4 * 20000);
}

TEST(Mutex, HeldTwiceIsReleasedOnlyByTheSecondUnlock) {
    CMutex m("Outer");
    std::atomic<bool> acquired{false};
    m.Lock();
    m.Lock();
    m.Unlock();
    std::thread other([&] {
        m.Lock();
        acquired = true;
        m.Unlock();
    });
    // Still held once: the other thread cannot have it yet.
    Thread_Sleep(5);
    // This cannot fail by bad timing: if the other thread has not started yet, the flag is false
    // as well.
    EXPECT_FALSE(acquired.load());
    m.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

}  // namespace
