// Review probe: a shut-down step that throws a script error is reported by the real report,
// with and without a handler set, and the shut-down then goes on. The process may go on too:
// a game change runs the next game's cycle in the same process, whose errors must still be
// shown and logged as the first game's were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/recording_services.h"
#include "app/startup.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "script/vm_exceptions.h"

namespace {

class Probe_ShutdownReport : public ::testing::Test, public ShellFixtureBase {};

TEST_F(Probe_ShutdownReport, Probe_ErrorsOfTheNextCycleAreStillReportedAfterAShutDownStepThrew)
{
    struct Case {
        const char* name;
        bool handler;
    };
    const Case cases[] = {{"no handler", false}, {"a handler set", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Throwing : RecordingServices {
            void Step(Svc step) override {
                RecordingServices::Step(step);
                if (step == Svc::HighScore_Save) throw TWPWLException("final boom");
            }
            // The engine's own report, not the recording twin's.
            void VM_ReportUncaughtException(const TWPWLException& e) override {
                journal.push_back(std::string("Reported ") + e.what());
                EngineServices::VM_ReportUncaughtException(e);
            }
        } throwing;
        const bool savedNoErrors = g_CommandLine.noErrors;
        g_CommandLine.noErrors = true;
        if (c.handler) RValue_SetReal(&g_UnhandledExceptionHandler, 5.0);
        Services_Install(&throwing);
        JournalConsole errors(&throwing.journal, "error: ");
        tagIConsole* savedError = g_ErrorConsole;
        g_ErrorConsole = &errors;
        Pipwright_Shutdown();
        const bool inErrorState = g_CodeInErrorState, suppressed = g_CodeErrorsSuppressed;
        // The next game's cycle: one of its errors.
        Code_ShowError("next game's error", false);
        const std::vector<std::string> shown = throwing.With("error: ERROR!!! :: next game's error");
        g_ErrorConsole = savedError;
        Services_Install(&services);
        g_CommandLine.noErrors = savedNoErrors;
        RValue_SetUndefined(&g_UnhandledExceptionHandler);
        g_CodeInErrorState = false;
        g_CodeErrorsSuppressed = false;
        EXPECT_EQ(throwing.With("Reported ").size(), 1u);
        EXPECT_FALSE(inErrorState);
        EXPECT_FALSE(suppressed);
        EXPECT_EQ(shown.size(), 1u);
    }
}

}  // namespace
