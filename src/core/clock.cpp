/*
 * Counts microseconds on the monotonic clock from a base held in an atomic, and builds the sleeps
 * on that count. A sleep request is first split by Timer_PlanSleep into a system wait and a total;
 * SystemWait covers the first and, for a precise sleep, a spin on Timer_GetMicroseconds covers
 * what is left. Timer_Init moves the base, so readings taken before and after it cannot be
 * compared.
 */
#include "core/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

std::atomic<uint64_t> g_baseNanos{0};
std::atomic<int> g_SleepMargin{kTimerDefaultSleepMargin};
std::atomic<Timer_PumpFn> g_pump{nullptr};

constexpr int64_t kNanosPerSecond = 1000000000;

uint64_t MonotonicNanos() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
        return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
    }
    // CLOCK_MONOTONIC is always there on Linux; keep a steady source should it ever fail.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Waits on an absolute deadline so that signals interrupting the wait do not shorten it.
void SystemWait(int64_t micros) {
    if (micros <= 0) return;
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return;
    // The sum can pass one second, so the excess is carried into tv_sec: 900,000,000 ns plus a
    // wait of 1,250,000 us gives 1,150,000,000 here, hence 2 more seconds and 150,000,000 ns.
    int64_t nanos = deadline.tv_nsec + (micros % 1000000) * 1000;
    deadline.tv_sec += static_cast<time_t>(micros / 1000000 + nanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    int rc;
    do {
        rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    } while (rc == EINTR);
    // Any other failure returns early; the precise sleep then spins out the rest.
}

}  // namespace

int64_t g_DebugFrameCounter = 0;

uint64_t Timer_Init() {
    const uint64_t base = MonotonicNanos();
    g_baseNanos.store(base);
    return base / 1000;
}

uint64_t Timer_GetMicroseconds() {
    const uint64_t now = MonotonicNanos();
    const uint64_t base = g_baseNanos.load(std::memory_order_relaxed);
    // A Timer_Init on another thread may store a base later than now; the unsigned difference
    // would then wrap to a huge time.
    return now >= base ? (now - base) / 1000 : 0;
}

uint64_t Timer_GetCoarseMicroseconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return Timer_GetMicroseconds();
    const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
    const uint64_t base = g_baseNanos.load(std::memory_order_relaxed);
    // The coarse clock lags, so just after Timer_Init it can still stand before the base; that
    // reads as 0.
    return now >= base ? (now - base) / 1000 : 0;
}

uint64_t Timer_GetBaseMicroseconds() { return g_baseNanos.load(std::memory_order_relaxed) / 1000; }

TimerSleepPlan Timer_PlanSleep(int64_t micros, bool precise, int marginMs) {
    if (micros <= 0) return {0, 0};
    if (micros > kTimerMaxSleepMicros) micros = kTimerMaxSleepMicros;
    if (!precise) return {micros, micros};
    const int64_t margin = marginMs > 0 ? marginMs : 0;
    // Rounds down to whole milliseconds: 16,667 us with a margin of 10 leaves 6,667, so the wait
    // is 6,000 us and about 10,667 us are spun.
    int64_t coarseMs = (micros - margin * 1000) / 1000;
    if (coarseMs < 0) coarseMs = 0;
    return {coarseMs * 1000, micros};
}

void Timer_Sleep(int64_t micros, bool precise) {
    const TimerSleepPlan plan = Timer_PlanSleep(micros, precise, Timer_GetSleepMargin());
    if (plan.totalMicros <= 0) return;
    if (!precise) {
        SystemWait(plan.waitMicros);
        return;
    }
    // Read before the system wait, so a late wake-up shortens the spin instead of lengthening the
    // sleep.
    const uint64_t start = Timer_GetMicroseconds();
    const uint64_t end = start + static_cast<uint64_t>(plan.totalMicros);
    SystemWait(plan.waitMicros);
    const Timer_PumpFn pump = g_pump.load();
    uint64_t now;
    do {
        if (pump) pump();
        now = Timer_GetMicroseconds();
    } while (start <= now && now < end);  // a clock reset under us ends the wait
}

void Support_Sleep(int64_t micros, bool precise) { Timer_Sleep(micros, precise); }

int Timer_GetSleepMargin() { return g_SleepMargin.load(std::memory_order_relaxed); }

void Timer_SetSleepMargin(int milliseconds) { g_SleepMargin.store(milliseconds, std::memory_order_relaxed); }

void Timer_SetMessagePump(Timer_PumpFn pump) { g_pump.store(pump); }
