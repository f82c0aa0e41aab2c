// The main of every test program. Around each test it puts back the process-wide switches
// that change how the engine behaves everywhere (layers mode, the main thread's record, the
// command-line switches, and those a suite adds through test_switches.h) to what they were
// before the test, so that a
// test never depends on what ran before it in the same process: loading a game turns layers
// mode on, for one, and the fixtures that load games free the game but not the mode.
#include <gtest/gtest.h>

#include <vector>

#include "core/console.h"
#include "core/switches.h"
#include "core/thread.h"
#include "test_switches.h"

namespace {

// The command line's value switches. Its text fields belong to the memory manager and a test
// that sets one frees it itself, so they are left alone.
#define PW_VALUE_SWITCHES(X)                                                                                      \
    X(debugOption) X(extensionCallsOff) X(record) X(playback) X(execution) X(audioOff) X(inAWindow)               \
    X(debugOverlayFlags) X(trace) X(vmTrace) X(noErrors) X(crashHandlers) X(fullDump) X(steam) X(networkDebug)    \
    X(headless) X(garbageCollectorOff) X(sleepMarginSet) X(sleepMargin) X(vertexBufferMethodSet) X(manualVSync)    \
    X(noDirectInput) X(profileDumpSeconds)

struct Snapshot {
    bool layersMode = false;
    bool mainThread = false;  // whether this thread is recorded as the main one
    CommandLineSwitches commandLine;
    std::vector<long long> extra;

    static Snapshot Take() {
        Snapshot s;
        s.layersMode = g_LayersMode;
        s.mainThread = Thread_IsMainThread();
        s.commandLine = g_CommandLine;
        for (const pwtest::WatchedSwitch& w : pwtest::WatchedSwitches()) s.extra.push_back(w.read());
        return s;
    }
};

void Restore(const Snapshot& before) {
    g_LayersMode = before.layersMode;
    if (Thread_IsMainThread() != before.mainThread) {
        if (before.mainThread)
            Thread_SetMainThread();
        else
            Thread_ForgetMainThread();
    }
#define PW_VALUE(f) g_CommandLine.f = before.commandLine.f;
    PW_VALUE_SWITCHES(PW_VALUE)
#undef PW_VALUE
    const std::vector<pwtest::WatchedSwitch>& watched = pwtest::WatchedSwitches();
    for (size_t i = 0; i < watched.size() && i < before.extra.size(); ++i)
        if (watched[i].read() != before.extra[i]) watched[i].write(before.extra[i]);
}

class SwitchGuard : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { before_ = Snapshot::Take(); }
    void OnTestEnd(const testing::TestInfo&) override { Restore(before_); }

private:
    Snapshot before_;
};

} // namespace

int main(int argc, char** argv) {
    // A program runs a whole suite, so earlier tests may have left threads and script values
    // behind: a death test's child starts afresh from the program instead of a fork of all that,
    // and what it holds when it dies is its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SwitchGuard);  // the list owns it
    return RUN_ALL_TESTS();
}
