// The frame clock, the message pump entry point and the scheduler resolution.
// Owns: g_FrameTimer (the game speed record), the window layer's pump handler and the timer
// period bookkeeping (device range, active period, the sleep margin saved when it was set).
// Invariant: with a target rate above 0 the frame clock advances by a fixed step of
// 1,000,000 / rate microseconds per Update, whatever the real time; a period is active only
// between a successful set and the next set, and ending it restores the saved sleep margin.
// Threads: the main thread. ProcessMessages returns at once on any other thread; the
// collector thread may read the frame clock's rate (GetFPS) while the main thread runs it.
//
// Linux has no system timer period to raise: sleeps are as precise as the kernel makes them.
// The period here is bookkeeping only (what scheduler_resolution_get reports and how far the
// sleep margin is lowered); nothing is asked of the system.
#pragma once

#include <atomic>
#include <cstdint>

class CFrameTimer {
public:
    using ClockFn = uint64_t (*)();

    // `now` is the clock read when the rate is measured; the engine's microsecond clock unless
    // a test drives its own.
    explicit CFrameTimer(ClockFn now = nullptr);

    void Reset();
    // Sets the target rate, bounded by FrameTimer_BoundRate.
    void SetFPS(double rate);
    // Once per frame from the main-loop tick.
    void Update();
    // The target rate when set, else the rate measured over the last frame, else 30.
    double GetFPS() const;

    uint64_t GetAccumulated() const { return m_accumulated; }
    uint64_t GetLastStamp() const { return m_lastStamp; }
    int64_t GetLastDelta() const { return m_lastDelta.load(std::memory_order_relaxed); }
    double GetTargetRate() const { return m_targetRate.load(std::memory_order_relaxed); }
    bool IsPaused() const { return m_paused != 0; }
    void SetPaused(bool paused) { m_paused = paused ? 1 : 0; }

private:
    uint64_t Now() const;

    uint64_t m_accumulated = 0;
    uint64_t m_lastStamp = 0;
    int32_t m_paused = 0;
    std::atomic<double> m_targetRate{0.0};
    std::atomic<int64_t> m_lastDelta{0};
    ClockFn m_now;
};

extern CFrameTimer g_FrameTimer;

// The fastest target rate the frame clock keeps: one frame a microsecond, its unit.
constexpr double kFrameTimerMaxRate = 1000000.0;
// A game speed as the frame clock keeps it, from a game file or a script: a rate that is not
// a number or not above 0 is 0 (no target, the measured rate); a faster rate than the clock
// can step is held at kFrameTimerMaxRate.
double FrameTimer_BoundRate(double rate);

// Empties the window's message queue on the main thread through the handler the window layer
// installs (none until there is a window). The precise sleep reaches it once the start-up
// hands it to Timer_SetMessagePump.
using MessagePumpHandler = void (*)();
void SetMessagePumpHandler(MessagePumpHandler handler);
void ProcessMessages();

// The timer period range of the device, read at each start-up. Linux has no such device;
// the default range is 1 to 1,000,000 ms.
struct SchedulerCaps {
    int minPeriod;
    int maxPeriod;
};
void Win32_SetSchedulerCaps(SchedulerCaps caps);
SchedulerCaps Win32_GetSchedulerCaps();
// Ends the active period, then (for a request of 1 or more) makes the request, clamped to the
// device range, the active period and lowers the sleep margin to it.
void Win32_SetSchedulerResolution(int milliseconds);
// The active period, or -1 when none.
int Win32_GetSchedulerResolution();
