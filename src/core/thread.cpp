#include "core/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

std::atomic<int> g_failNextStart{0};
std::atomic<std::thread::id> g_mainThread{std::thread::id()};
thread_local void* t_slot = nullptr;

// Linux threads carry their own nice value, so a priority class is a nice offset from the
// starter's. Lower nice is more processor time.
constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;

int CurrentNice() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread on Linux
    return errno != 0 ? 0 : nice;
}

// The nice value a priority class asks for, relative to the starter's; false for a value
// that is not a priority class.
bool NiceFor(int priority, int base, int* nice) {
    switch (priority) {
    case kThreadPriorityBelowNormal: *nice = base < kNiceMax ? base + 1 : kNiceMax; return true;
    case kThreadPriorityNormal: *nice = base; return true;
    case kThreadPriorityTimeCritical: *nice = kNiceMin; return true;
    default: return false;
    }
}

void ApplyPriority(int basePriority, int priority) {
    int nice = 0;
    if (!NiceFor(priority, basePriority, &nice)) return;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Refused without privileges when raising; the thread then keeps the inherited nice.
    (void)setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace

CMutex::CMutex(const char*) {}

bool CMutex::Lock() {
    m_section.lock();
    return true;
}

bool CMutex::TryLock() { return m_section.try_lock(); }

int CMutex::Unlock() {
    m_section.unlock();
    return 0;
}

CThread::CThread() = default;

CThread::~CThread() {
    if (m_handle.joinable()) {
        RequestStop();
        WaitForExit();
    }
}

bool CThread::Start(EntryFn entry, void* user, const char* name, int priority) {
    if (m_handle.joinable()) {
        // Assigning over a thread that was never joined would end the process.
        m_lastError = EBUSY;
        return false;
    }
    if (!entry) {
        m_lastError = EINVAL;
        return false;
    }
    m_user = user;
    m_entry = entry;
    m_priority = priority;
    m_exitCode = 0;
    std::memset(m_name, 0, sizeof(m_name));
    if (name) std::strncpy(m_name, name, sizeof(m_name) - 1);
    m_running.store(true, std::memory_order_release);

    int forced = g_failNextStart.exchange(0);
    if (forced != 0) {
        m_lastError = forced;
        m_running.store(false, std::memory_order_release);
        return false;
    }
    m_selfId.store(std::thread::id(), std::memory_order_release);
    try {
        m_handle = std::thread(&CThread::EntryPoint, this, CurrentNice());
    } catch (const std::system_error& e) {
        m_lastError = e.code().value();
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void CThread::EntryPoint(CThread* thread, int basePriority) {
    thread->m_selfId.store(std::this_thread::get_id(), std::memory_order_release);
    TLS_SetValue(nullptr);
    if (thread->m_name[0] != '\0') (void)pthread_setname_np(pthread_self(), thread->m_name);
    ApplyPriority(basePriority, thread->m_priority);
    thread->m_exitCode = thread->m_entry(thread);
    thread->m_running.store(false, std::memory_order_release);
}

void CThread::WaitForExit() {
    // The thread itself never touches m_handle, which its starter may still be assigning.
    if (m_selfId.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    if (!m_handle.joinable()) return;
    try {
        m_handle.join();
    } catch (const std::system_error&) {
        // Only a self-join or a detached handle fails here; both are excluded above.
    }
    // A later thread of the system may be given the same id.
    m_selfId.store(std::thread::id(), std::memory_order_release);
}

void CThread::RequestStop() {
    m_mutex.Lock();
    m_stopRequested = true;
    m_mutex.Unlock();
}

bool CThread::IsStopRequested() {
    m_mutex.Lock();
    bool stop = m_stopRequested;
    m_mutex.Unlock();
    return stop;
}

void Thread_FailNextStart(int error) { g_failNextStart.store(error); }

void Thread_Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Thread_SetMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool Thread_IsMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

void Thread_ForgetMainThread() { g_mainThread.store(std::thread::id()); }

void TLS_SetValue(void* value) { t_slot = value; }

void* TLS_GetValue() { return t_slot; }
