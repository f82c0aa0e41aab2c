// The debug loop's per-instruction check: polling the debugger link every 20000
// instructions once the poll interval has passed, single stepping (into, over, out) by
// source line and call depth, and pause requests.
#include <string>
#include <vector>

#include "core/clock.h"
#include "script/vm_debug.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// main: a = 1 / inner() / return a      inner: b = 2 / return b
const char* kMain = "l1:\npush.d 1\nconv.d.v\npop.v.v local.a\nl2:\ncall.i inner 0\npopz.v\nl3:\npush.v local.a\nret.v\n";
// Labels mark where each source line's code begins; LoadBoth turns them into the line table.
const char* kInner = "m1:\npush.d 2\nconv.d.v\npop.v.v local.b\nm2:\npush.v local.b\nret.v\n";
const char* kMainSource = "a = 1\ninner()\nreturn a\n";
const char* kInnerSource = "b = 2\nreturn b\n";

// Plays the debugger: each stop adds "script:line" to stops_ and takes the next entry of actions_
// as the step to begin. Once actions_ is empty no step is asked for and the script runs on.
class VMStepping : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        g_VMDebugMode = true;
        g_DebugLinkState = VMDebugLinkState{};
        stops_.clear();
        actions_.clear();
        g_pDebuggerStopped = [] {
            VMExecState* st = g_pCurrentExec;
            const int line = VM_LineOf(VMExec_DebugInfo(st), VMExec_Source(st), st->executing);
            // Anything that is not main's source is reported as inner.
            stops_ += std::string(VMExec_Source(st) == kMainSource ? "main" : "inner") + ":" + std::to_string(line) + " ";
            // The next step, as the debugger would ask for it while the game waits here.
            if (!actions_.empty()) {
                const int mode = actions_.front();
                actions_.erase(actions_.begin());
                // Called from inside the stop, so the step is measured from the line and call
                // depth where the script is waiting. The tests use 0 for into, 1 for over and 2
                // for out.
                VM_BeginStep(mode);
            }
        };
    }
    void TearDown() override {
        g_VMDebugMode = false;
        g_pDebuggerStopped = nullptr;
        g_pDebuggerPoll = nullptr;
        g_DebugLinkState = VMDebugLinkState{};
        VMTest::TearDown();
    }
    // Passing false leaves inner without lines or source, while main keeps both.
    void LoadBoth(bool innerHasSource = true) {
        AddScript("main", kMain);
        AddScript("inner", kInner);
        Load();
        AttachLines(0, kMain, {"l1", "l2", "l3"}, kMainSource, &mainLines_);
        if (innerHasSource) AttachLines(1, kInner, {"m1", "m2"}, kInnerSource, &innerLines_);
    }
    // Members rather than locals of LoadBoth, so they outlive the call that hands out their
    // addresses.
    std::vector<int32_t> mainLines_, innerLines_;
    static std::string stops_;
    static std::vector<int> actions_;
};
std::string VMStepping::stops_;
std::vector<int> VMStepping::actions_;

TEST_F(VMStepping, PauseThenStepOverRunsTheCallInOneStep) {
    LoadBoth();
    actions_ = {1, 1};  // no step asked for at the last stop
    g_DebugLinkState.pauseRequested = true;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(stops_, "main:1 main:2 main:3 ");
    EXPECT_FALSE(g_DebugLinkState.pauseRequested);
    // The third stop found no action left, so no step is pending; the pause request was used up by
    // the first stop.
    EXPECT_EQ(g_DebugLinkState.stepMode, -1);
}

TEST_F(VMStepping, StepIntoEntersTheCallAndComesBack) {
    LoadBoth();
    actions_ = {0, 0, 0, 0, 0, 0};
    g_DebugLinkState.pauseRequested = true;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(stops_, "main:1 main:2 inner:1 inner:2 main:2 main:3 ");
}

TEST_F(VMStepping, StepOutStopsBackInTheCaller) {
    LoadBoth();
    actions_ = {0, 0, 2};
    g_DebugLinkState.pauseRequested = true;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(stops_, "main:1 main:2 inner:1 main:2 ");
}

TEST_F(VMStepping, CodeWithoutSourceNeverStopsAStep) {
    LoadBoth(false);
    actions_ = {0, 0, 0};
    g_DebugLinkState.pauseRequested = true;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(stops_, "main:1 main:2 main:3 ");
}

TEST_F(VMStepping, ThePlainLoopNeitherStepsNorPauses) {
    LoadBoth();
    g_VMDebugMode = false;
    g_DebugLinkState.pauseRequested = true;
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(stops_, "");
    // The plain loop does not consume the request, so it is still set here.
    g_DebugLinkState.pauseRequested = false;
}

// About 60,000 instructions in the debug loop.
const char* kCount =
    "push.d 0\nconv.d.v\npop.v.v local.n\n"
    "loop:\npush.v local.n\npush.d 5000\nconv.d.v\nset.v.v lt\nbf done\n"
    "push.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\nb loop\n"
    "done:\npush.v local.n\nret.v\n";

class VMDebugPoll : public VMStepping {
protected:
    void SetUp() override {
        // The base SetUp clears the link state, so a test sets connected and lastPollTime after
        // it.
        VMStepping::SetUp();
        polls_ = 0;
        g_pDebuggerPoll = [] {
            ++polls_;
            // The link notes its poll; a time ahead of the clock keeps the next one away.
            g_DebugLinkState.lastPollTime = Timer_GetMicroseconds() + 3600ull * 1000000ull;
        };
    }
    // The caller sets up the link state first. One pass of the loop is 11 instructions, so 5000
    // passes make about 55,000 and cross the 20,000 mark twice.
    int RunCount() {
        AddScript("main", kCount);
        Load();
        RValue r = Run(0);
        EXPECT_EQ(r.val, 5000);
        return polls_;
    }
    static int polls_;
};
int VMDebugPoll::polls_ = 0;

TEST_F(VMDebugPoll, PollsOnceTheIntervalHasPassed) {
    g_DebugLinkState.connected = true;
    g_DebugLinkState.lastPollTime = 0;
    // The check at 20,000 instructions polls, and the hook moves lastPollTime an hour ahead, so
    // the check at 40,000 does not.
    EXPECT_EQ(RunCount(), 1);
}

TEST_F(VMDebugPoll, NoPollWithinTheInterval) {
    g_DebugLinkState.connected = true;
    g_DebugLinkState.lastPollTime = Timer_GetMicroseconds() + 3600ull * 1000000ull;
    EXPECT_EQ(RunCount(), 0);
}

TEST_F(VMDebugPoll, NoPollWithoutALink) {
    // The interval has long passed, so the missing connection is the only thing that prevents a
    // poll.
    g_DebugLinkState.lastPollTime = 0;
    EXPECT_EQ(RunCount(), 0);
}

TEST_F(VMDebugPoll, NoPollBeforeTwentyThousandInstructions) {
    g_DebugLinkState.connected = true;
    g_DebugLinkState.lastPollTime = 0;
    // Connected and overdue, but three instructions never reach the first check.
    AddScript("main", "push.d 3\nconv.d.v\nret.v\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 3);
    EXPECT_EQ(polls_, 0);
}

TEST_F(VMDebugPoll, PlainLoopNeverPolls) {
    g_VMDebugMode = false;
    g_DebugLinkState.connected = true;
    g_DebugLinkState.lastPollTime = 0;
    EXPECT_EQ(RunCount(), 0);
}

}  // namespace
}  // namespace vmtest
