// Locks and threads of the engine.
// Owns: CMutex (a named, re-entrant lock), CThread (a named thread with an entry function,
// a user value, a priority class and a stop flag), the millisecond sleep, the main-thread
// identity and the main-thread slot.
// Invariant: a CThread's stop flag is only read or written under its "TermMutex"; a started
// CThread is joined before it is started again or destroyed, so no thread outlives its object.
// Threads: CMutex and CThread may be used from any thread. A mutex that must exist before
// static construction can order it is a function-local static (built once, thread-safely,
// by the language); never test-and-allocate one by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class CMutex {
public:
    // The name documents the lock at its definition; it is not kept.
    explicit CMutex(const char* name);
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Re-entrant: the owning thread may lock again and must unlock as often.
    bool Lock();
    // Takes the lock only when no other thread holds it.
    bool TryLock();
    int Unlock();

private:
    std::recursive_mutex m_section;
};

// Priority classes accepted by CThread::Start; any other value keeps the inherited priority.
enum : int {
    kThreadPriorityBelowNormal = 0,
    kThreadPriorityNormal = 1,
    kThreadPriorityTimeCritical = 2,
};

class CThread {
public:
    using EntryFn = int (*)(CThread* thread);

    CThread();
    // Asks a running thread to stop and waits for it: its entry function must watch the flag.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts entry(this) on a new thread named `name` (cut to the system's 15 characters).
    // Priority changes the system refuses (raising needs privileges on Linux) leave the
    // inherited priority. False, with the error code in GetLastError, when the thread cannot
    // be made, when entry is null, or when an earlier start has not been joined yet.
    bool Start(EntryFn entry, void* user, const char* name, int priority);
    // Blocks until the thread's entry function has returned. Does nothing when nothing runs
    // or when called from the thread itself.
    void WaitForExit();

    void RequestStop();
    bool IsStopRequested();
    // True from Start until the entry function returns.
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    void* GetUserValue() const { return m_user; }
    int GetLastError() const { return m_lastError; }
    // The entry function's result; meaningful after WaitForExit.
    int GetExitCode() const { return m_exitCode; }
    CMutex& GetMutex() { return m_mutex; }

private:
    static void EntryPoint(CThread* thread, int basePriority);

    std::thread m_handle;
    // The running thread's id, stored by the thread itself before its entry function runs:
    // Start assigns m_handle only once the thread may already be running, so the thread
    // cannot read m_handle to know itself.
    std::atomic<std::thread::id> m_selfId{};
    int m_lastError = 0;
    bool m_stopRequested = false;
    std::atomic<bool> m_running{false};
    void* m_user = nullptr;
    EntryFn m_entry = nullptr;
    CMutex m_mutex{"TermMutex"};
    int m_priority = -1;
    int m_exitCode = 0;
    char m_name[16] = {};
};

// Makes the next CThread::Start fail with `error` as if the system had refused the thread
// (0 switches it off). Lets tests reach the failure path, which real systems rarely take.
void Thread_FailNextStart(int error);

// Sleeps for the given milliseconds; zero or negative returns at once.
void Thread_Sleep(int milliseconds);

// The main thread's identity, recorded once at entry; message pumping happens only there.
void Thread_SetMainThread();
bool Thread_IsMainThread();
// No thread is the main one, as before entry (tests put back what a test recorded).
void Thread_ForgetMainThread();

// The main-thread slot: a per-thread value that the start-up sets to 1 on the main thread;
// threads started through CThread hold null in it.
void TLS_SetValue(void* value);
void* TLS_GetValue();
