/*
 * Keeps a frame clock in microseconds, forwards message pumping to an installed handler, and
 * tracks a scheduler period that caps the sleep margin. SetFPS stores a rate and restarts the
 * clock; Update then advances the stamp, and GetFPS answers from the target or the last delta.
 * Those two values are atomic because GetFPS may run on another thread; the other clock fields are
 * plain.
 */
#include "app/frame_timer.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/profiler_core.h"
#include "core/thread.h"

#include <atomic>

CFrameTimer g_FrameTimer;

namespace {

constexpr double kMicrosPerSecond = 1000000.0;
constexpr double kDefaultFPS = 30.0;
// The largest step that still converts to a signed 64-bit count.
constexpr double kMaxStepMicros = 9.2e18;

std::atomic<MessagePumpHandler> g_pumpHandler{nullptr};

struct SchedulerState {
    SchedulerCaps caps{1, 1000000};
    int period = 0;
    bool active = false;
    int savedMargin = kTimerDefaultSleepMargin;
};
SchedulerState g_scheduler;

}  // namespace

CFrameTimer::CFrameTimer(ClockFn now) : m_now(now) {}

uint64_t CFrameTimer::Now() const { return m_now ? m_now() : Timer_GetMicroseconds(); }

void CFrameTimer::Reset() {
    m_accumulated = 0;
    // A fixed-step clock counts from 0; a measured one starts at the present time, so the first
    // delta doesn't span the clock's whole past.
    m_lastStamp = GetTargetRate() > 0.0 ? Now() : 0;
    m_lastDelta.store(0, std::memory_order_relaxed);
    m_paused = 0;
}

double FrameTimer_BoundRate(double rate) {
    // The negated test also catches NaN, which compares false with everything.
    if (!(rate > 0.0)) return 0.0;
    return rate < kFrameTimerMaxRate ? rate : kFrameTimerMaxRate;
}

void CFrameTimer::SetFPS(double rate) {
    // Stored before Reset, which reads the rate to choose the starting stamp.
    m_targetRate.store(FrameTimer_BoundRate(rate), std::memory_order_relaxed);
    Reset();
}

void CFrameTimer::Update() {
    const double rate = GetTargetRate();
    uint64_t stamp;
    if (rate > 0.0) {
        // A rate so small that its step would not fit is held at the largest step.
        const double step = kMicrosPerSecond / rate;
        // The fraction is dropped: at 60 the step is 16666, so 60 updates add 999960.
        stamp = m_lastStamp + static_cast<uint64_t>(step < kMaxStepMicros ? static_cast<int64_t>(step)
                                                                           : static_cast<int64_t>(kMaxStepMicros));
    } else {
        stamp = Now();
    }
    // Unsigned difference: a clock that went back gives a negative delta, not an overflow.
    const auto delta = static_cast<int64_t>(stamp - m_lastStamp);
    m_lastDelta.store(delta, std::memory_order_relaxed);
    // Pausing stops only the total; the stamp still moves, so resuming adds no jump.
    if (m_paused == 0) m_accumulated += static_cast<uint64_t>(delta);
    m_lastStamp = stamp;
}

double CFrameTimer::GetFPS() const {
    const double rate = GetTargetRate();
    if (rate > 0.0) return rate;
    const int64_t delta = GetLastDelta();
    // A zero or negative delta falls through to the default; 20000 gives 50.
    if (delta >= 1) return kMicrosPerSecond / static_cast<double>(delta);
    return kDefaultFPS;
}

void SetMessagePumpHandler(MessagePumpHandler handler) { g_pumpHandler.store(handler); }

void ProcessMessages() {
    if (!Thread_IsMainThread()) return;
    // Loaded once, so the pointer tested is the one called.
    const MessagePumpHandler handler = g_pumpHandler.load();
    if (!handler) return;
    ProfileScope scope(ProfileSection::ProcessMessages);
    handler();
}

void Win32_SetSchedulerCaps(SchedulerCaps caps) {
    if (caps.minPeriod < 1) caps.minPeriod = 1;
    if (caps.maxPeriod < caps.minPeriod) caps.maxPeriod = caps.minPeriod;
    g_scheduler.caps = caps;
}

SchedulerCaps Win32_GetSchedulerCaps() { return g_scheduler.caps; }

void Win32_SetSchedulerResolution(int milliseconds) {
    // The old period ends first so that the margin saved below is the original, not a lowered one.
    // With margin 10, requests of 1 then 5 save 10 both times and leave 5.
    if (g_scheduler.active) {
        g_ErrorConsole->Output("Unsetting previous scheduler resolution of %d\n", g_scheduler.period);
        g_scheduler.active = false;
        Timer_SetSleepMargin(g_scheduler.savedMargin);
    }
    if (milliseconds < 1) return;
    int period = milliseconds;
    if (period < g_scheduler.caps.minPeriod) period = g_scheduler.caps.minPeriod;
    if (period > g_scheduler.caps.maxPeriod) period = g_scheduler.caps.maxPeriod;
    // Nothing to ask of the system here, so beginning a period cannot fail.
    g_scheduler.period = period;
    g_scheduler.active = true;
    g_ErrorConsole->Output("Setting scheduler resolution to %d\n", period);
    g_scheduler.savedMargin = Timer_GetSleepMargin();
    // The margin is only ever lowered here; one already at or below the period stays.
    if (g_scheduler.savedMargin > period) Timer_SetSleepMargin(period);
}

int Win32_GetSchedulerResolution() { return g_scheduler.active ? g_scheduler.period : -1; }
