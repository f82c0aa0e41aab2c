/*
 * Checks frame timing against a clock set by hand, then the message pump and the system scheduler
 * period. The timer tests write g_now and call SetFPS, Update and the getters in turn: with a rate
 * above 0 the step is computed from the rate, otherwise it is the difference between two clock
 * readings. The pump test counts handler calls to see which thread gets through to the handler.
 * The scheduler tests use a fixture that captures console text and puts process-wide settings
 * back. The fake time, the pump handler, the recorded main thread and the scheduler state outlive
 * a single test, so cleanup matters.
 */
#include "core/console_capture.h"
#include "app/frame_timer.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Microseconds, as the real clock gives. The value carries over from test to test, so a test sets
// it before a call that reads the clock.
uint64_t g_now = 0;
uint64_t FakeClock() { return g_now; }

// 1000000 / 60 = 16666.67 is cut to a step of 16666. SetFPS takes the clock once as the starting
// stamp; after that each Update adds one step, so four of them give 1000 + 4 * 16666.
TEST(FrameTimer, FixedRateStepsIgnoreRealTime) {
    CFrameTimer t(FakeClock);
    g_now = 1000;
    t.SetFPS(60.0);
    EXPECT_EQ(t.GetLastStamp(), 1000u);
    // Jumps forward and back on purpose: none of these readings may reach the delta or the stamp.
    const uint64_t clockReadings[] = {1000, 999999, 5, 16666};
    for (int i = 0; i < 4; ++i) {
        g_now = clockReadings[i];
        t.Update();
        EXPECT_EQ(t.GetLastDelta(), 16666);
        EXPECT_EQ(t.GetLastStamp(), 1000u + 16666u * static_cast<uint64_t>(i + 1));
    }
    EXPECT_EQ(t.GetAccumulated(), 4u * 16666u);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 60.0);
}

TEST(FrameTimer, MeasuredRate) {
    CFrameTimer t(FakeClock);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 30.0);  // no frame yet
    g_now = 777;
    t.SetFPS(0.0);
    EXPECT_EQ(t.GetLastStamp(), 0u);  // a measured clock starts from nothing
    g_now = 5000;
    // The stamp began at 0, so the whole reading of 5000 counts as the first frame: 1000000 / 5000
    // = 200 frames a second.
    t.Update();
    EXPECT_EQ(t.GetLastDelta(), 5000);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 200.0);
    // A zero delta cannot be divided into a rate, so GetFPS answers 30, the same as before the
    // first frame.
    t.Update();  // no time passed
    EXPECT_EQ(t.GetLastDelta(), 0);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 30.0);
    g_now = 25000;
    // 25000 - 5000 = 20000 microseconds, which is 50 frames a second.
    t.Update();
    EXPECT_DOUBLE_EQ(t.GetFPS(), 50.0);
    EXPECT_EQ(t.GetAccumulated(), 25000u);
}

// The delta is signed and is added as it is: 5000 - 4900 leaves 100 accumulated. A negative delta
// gives no rate, so GetFPS falls back to 30.
TEST(FrameTimer, ClockGoingBackGivesNegativeDelta) {
    CFrameTimer t(FakeClock);
    t.SetFPS(-1.0);
    g_now = 5000;
    t.Update();
    g_now = 100;
    t.Update();
    EXPECT_EQ(t.GetLastDelta(), -4900);
    EXPECT_EQ(t.GetAccumulated(), 100u);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 30.0);
}

// At 50 frames a second a step is 20000. Three updates move the stamp to 60000, but only the one
// before the pause is accumulated; the step after resuming makes it 40000, with nothing caught up.
TEST(FrameTimer, PauseStopsAccumulationOnlyAndResetClearsIt) {
    CFrameTimer t(FakeClock);
    g_now = 0;
    t.SetFPS(50.0);
    t.Update();
    t.SetPaused(true);
    t.Update();
    t.Update();
    EXPECT_EQ(t.GetAccumulated(), 20000u);
    EXPECT_EQ(t.GetLastStamp(), 60000u);
    t.SetPaused(false);
    t.Update();
    EXPECT_EQ(t.GetAccumulated(), 40000u);

    t.SetPaused(true);
    g_now = 123;
    // Reset ends the pause as well and takes the stamp from the clock again, even at a fixed rate.
    t.Reset();
    EXPECT_FALSE(t.IsPaused());
    EXPECT_EQ(t.GetAccumulated(), 0u);
    EXPECT_EQ(t.GetLastDelta(), 0);
    EXPECT_EQ(t.GetLastStamp(), 123u);
}

TEST(FrameTimer, ExtremeRates) {
    CFrameTimer t(FakeClock);
    g_now = 0;
    t.SetFPS(1e-300);  // a step beyond 64 bits is held at the largest one
    t.Update();
    EXPECT_GT(t.GetLastDelta(), int64_t{1} << 62);
    // Faster than the clock's microsecond: held at one frame a microsecond.
    for (double fast : {std::numeric_limits<double>::infinity(), 3e9, 1e300}) {
        t.SetFPS(fast);
        EXPECT_EQ(t.GetTargetRate(), kFrameTimerMaxRate) << fast;
        t.Update();
        EXPECT_EQ(t.GetLastDelta(), 1) << fast;
    }
    // Any comparison with NaN is false, so a test for above 0 sends it to the measured mode.
    t.SetFPS(std::nan(""));  // not above 0: measured
    EXPECT_EQ(t.GetTargetRate(), 0.0);
    g_now = 40000;
    // Changing to the measured mode put the stamp back to 0, hence a delta of the full 40000 and a
    // rate of 25.
    t.Update();
    EXPECT_EQ(t.GetLastDelta(), 40000);
    EXPECT_DOUBLE_EQ(t.GetFPS(), 25.0);
}

TEST(FrameTimer, BoundRate) {
    const struct {
        double in, out;
    } cases[] = {
        {60.0, 60.0},
        {0.5, 0.5},
        {kFrameTimerMaxRate, kFrameTimerMaxRate},
        {2.2e9, kFrameTimerMaxRate},
        {std::numeric_limits<double>::infinity(), kFrameTimerMaxRate},
        {0.0, 0.0},
        {-30.0, 0.0},
        {-std::numeric_limits<double>::infinity(), 0.0},
        {std::nan(""), 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameTimer_BoundRate(c.in), c.out) << c.in;
}

TEST(FrameTimer, DefaultClockIsTheEngineClock) {
    Timer_Init();
    CFrameTimer t;
    t.SetFPS(10.0);
    const uint64_t after = Timer_GetMicroseconds();
    EXPECT_LE(t.GetLastStamp(), after);
    // 30 is the answer before a first frame, so this line counts on g_FrameTimer not having been
    // stepped earlier in the process.
    EXPECT_DOUBLE_EQ(g_FrameTimer.GetFPS(), 30.0);
}

// Atomic because a pump from the second thread would reach the handler there while this thread
// reads the count.
std::atomic<int> g_pumped{0};
void CountingHandler() { g_pumped.fetch_add(1); }

int PumpFromThread(CThread*) {
    ProcessMessages();
    return 0;
}

TEST(MessagePump, OnlyTheMainThreadPumps) {
    SetMessagePumpHandler(CountingHandler);
    g_pumped = 0;
    ProcessMessages();  // no main thread recorded yet
    EXPECT_EQ(g_pumped.load(), 0);
    Thread_SetMainThread();
    ProcessMessages();
    EXPECT_EQ(g_pumped.load(), 1);
    CThread other;
    ASSERT_TRUE(other.Start(PumpFromThread, nullptr, "pump", 1));
    // The count is read only after the thread has ended; otherwise a late call could go unnoticed.
    other.WaitForExit();
    EXPECT_EQ(g_pumped.load(), 1);

    // The precise sleep keeps the window alive through the same entry point.
    Timer_SetMessagePump(ProcessMessages);
    Timer_Sleep(2000, true);
    // The number of pumps during the sleep depends on timing, so only at least one more call is
    // asked for.
    EXPECT_GE(g_pumped.load(), 2);
    Timer_SetMessagePump(nullptr);

    SetMessagePumpHandler(nullptr);
    const int before = g_pumped.load();
    ProcessMessages();  // no window: nothing to do
    EXPECT_EQ(g_pumped.load(), before);
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = g_ErrorConsole;
        g_ErrorConsole = &console;
    }
    void TearDown() override {
        // Ending the period comes first: it restores the saved margin, which the default below
        // then replaces, and it may log, which needs the capturing console still in place.
        Win32_SetSchedulerResolution(0);
        Win32_SetSchedulerCaps({1, 1000000});
        Timer_SetSleepMargin(kTimerDefaultSleepMargin);
        g_ErrorConsole = saved;
    }
    CaptureConsole console;
    tagIConsole* saved = nullptr;
};

// Requests are held to the device range 2 to 100, so 1 becomes 2 and 500 becomes 100. -1 means no
// period is set. A new period first ends the old one, and ending when none is set logs nothing, as
// the text shows.
TEST_F(SchedulerTest, PeriodIsClampedToTheDeviceAndEndedByZero) {
    Win32_SetSchedulerCaps({2, 100});
    EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
    Win32_SetSchedulerResolution(1);
    EXPECT_EQ(Win32_GetSchedulerResolution(), 2);
    Win32_SetSchedulerResolution(500);
    EXPECT_EQ(Win32_GetSchedulerResolution(), 100);
    Win32_SetSchedulerResolution(0);
    EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
    Win32_SetSchedulerResolution(-4);
    EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
    EXPECT_EQ(console.text,
              "Setting scheduler resolution to 2\n"
              "Unsetting previous scheduler resolution of 2\n"
              "Setting scheduler resolution to 100\n"
              "Unsetting previous scheduler resolution of 100\n");
}

// While a period is active the margin is the smaller of the two: 5 with period 1 becomes 1, 5 with
// period 8 stays 5. Ending the period brings the former margin back.
TEST_F(SchedulerTest, PeriodBoundsTheSleepMarginWhileActive) {
    struct Case {
        int margin;
        int request;
        int during;
    } cases[] = {
        {5, 1, 1},
        {5, 8, 5},  // a margin already below the period stays
        {10, 10, 10},
    };
    for (const Case& c : cases) {
        Timer_SetSleepMargin(c.margin);
        Win32_SetSchedulerResolution(c.request);
        EXPECT_EQ(Timer_GetSleepMargin(), c.during) << c.margin << "/" << c.request;
        Win32_SetSchedulerResolution(0);
        EXPECT_EQ(Timer_GetSleepMargin(), c.margin) << c.margin << "/" << c.request;
    }
    // Replacing one period with another restores before saving again.
    Timer_SetSleepMargin(5);
    Win32_SetSchedulerResolution(1);
    Win32_SetSchedulerResolution(3);
    // If the first period had not been undone, the margin would be the smaller of 1 and 3, and the
    // 5 would be lost.
    EXPECT_EQ(Timer_GetSleepMargin(), 3);
    Win32_SetSchedulerResolution(0);
    EXPECT_EQ(Timer_GetSleepMargin(), 5);
}

// The lower bound is raised to 1 and the upper bound is then raised to the lower one, so a request
// for 7 ends as 1.
TEST_F(SchedulerTest, BadDeviceRangeIsMadeUsable) {
    Win32_SetSchedulerCaps({0, -5});
    const SchedulerCaps caps = Win32_GetSchedulerCaps();
    EXPECT_EQ(caps.minPeriod, 1);
    EXPECT_EQ(caps.maxPeriod, 1);
    Win32_SetSchedulerResolution(7);
    EXPECT_EQ(Win32_GetSchedulerResolution(), 1);
}

}  // namespace
