#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Tests here change the process-wide margin and pump; put them back after each.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { Timer_Init(); }
    void TearDown() override {
        Timer_SetSleepMargin(kTimerDefaultSleepMargin);
        Timer_SetMessagePump(nullptr);
    }
};

std::atomic<int> g_pumps{0};
void CountPump() { g_pumps.fetch_add(1); }

TEST_F(ClockTest, NeverGoesBackwards) {
    uint64_t last = Timer_GetMicroseconds();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = Timer_GetMicroseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}

// The coarse clock counts from the same base: never backwards, and never ahead of a precise
// read taken after it.
TEST_F(ClockTest, TheCoarseClockNeverRunsAheadOfThePreciseOne) {
    uint64_t last = Timer_GetCoarseMicroseconds();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t coarse = Timer_GetCoarseMicroseconds();
        const uint64_t precise = Timer_GetMicroseconds();
        ASSERT_GE(coarse, last);
        ASSERT_LE(coarse, precise);
        last = coarse;
    }
}

TEST_F(ClockTest, SleepPlans) {
    struct Case {
        int64_t micros;
        bool precise;
        int margin;
        int64_t wait;
        int64_t total;
    } cases[] = {
        {0, false, 10, 0, 0},
        {0, true, 10, 0, 0},
        {-1, true, 10, 0, 0},
        {-5000000, false, 10, 0, 0},
        {1, false, 10, 1, 1},
        {10000000, false, 10, 3000000, 3000000},      // capped at three seconds
        {10000000, true, 10, 2990000, 3000000},
        {5000, true, 10, 0, 5000},                    // inside the margin: spin only
        {25000, true, 10, 15000, 25000},              // 15 ms waited, the rest spun
        {25999, true, 10, 15000, 25999},              // whole milliseconds only
        {10999, true, 10, 0, 10999},
        {25000, true, 0, 25000, 25000},
        {25000, true, -3, 25000, 25000},              // a negative margin never oversleeps
        {25000, true, 2000000000, 0, 25000},          // a huge margin does not overflow
    };
    for (const Case& c : cases) {
        const TimerSleepPlan plan = Timer_PlanSleep(c.micros, c.precise, c.margin);
        EXPECT_EQ(plan.waitMicros, c.wait) << c.micros << " precise=" << c.precise << " margin=" << c.margin;
        EXPECT_EQ(plan.totalMicros, c.total) << c.micros << " precise=" << c.precise << " margin=" << c.margin;
    }
}

TEST_F(ClockTest, SleepNeverReturnsEarly) {
    Timer_SetMessagePump(CountPump);
    for (bool precise : {false, true}) {
        for (int64_t micros : {1, 999, 2500, 12000}) {
            const uint64_t before = Timer_GetMicroseconds();
            Timer_Sleep(micros, precise);
            Support_Sleep(micros, precise);
            const uint64_t after = Timer_GetMicroseconds();
            EXPECT_GE(after - before, static_cast<uint64_t>(2 * micros)) << micros << " precise=" << precise;
        }
    }
}

TEST_F(ClockTest, OnlyThePreciseSleepPumps) {
    Timer_SetMessagePump(CountPump);
    g_pumps = 0;
    Timer_Sleep(0, true);
    Timer_Sleep(-10, true);
    Timer_Sleep(2000, false);
    EXPECT_EQ(g_pumps.load(), 0);
    Timer_Sleep(2000, true);
    EXPECT_GE(g_pumps.load(), 1);
}

// The pump resets the clock once under the sleep: the sleep must end at once rather than spin
// for its full three seconds until the clock catches up again.
std::atomic<int> g_resets{0};
void ResetClockPump() {
    if (g_resets.fetch_add(1) == 0) Timer_Init();
}

TEST_F(ClockTest, ClockResetUnderAPreciseSleepEndsIt) {
    Timer_Sleep(2000, false);  // the sleep's start reading is now well above 0
    Timer_SetSleepMargin(1000000);  // no system wait: straight to the spin
    Timer_SetMessagePump(ResetClockPump);
    g_resets = 0;
    Timer_Sleep(kTimerMaxSleepMicros, true);
    EXPECT_EQ(g_resets.load(), 1);
}

TEST_F(ClockTest, SleepMarginDefaultsToTenAndIsStoredAsGiven) {
    EXPECT_EQ(Timer_GetSleepMargin(), kTimerDefaultSleepMargin);
    EXPECT_EQ(kTimerDefaultSleepMargin, 10);
    Timer_SetSleepMargin(3);
    EXPECT_EQ(Timer_GetSleepMargin(), 3);
}

}  // namespace
