// A shut-down step that throws a script error is reported by the real report,
// with and without a handler set, and the shut-down then goes on. The process may go on too:
// a game change runs the next game's cycle in the same process, whose errors must still be
// shown and logged as the first game's were.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "app/recording_services.h"
#include "app/startup.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "script/vm_exceptions.h"
#include "world/instance_commands.h"
#include "world/run_state.h"

namespace {

class ShutdownReport : public ::testing::Test, public ShellFixtureBase {};

TEST_F(ShutdownReport, ErrorsOfTheNextCycleAreStillReportedAfterAShutDownStepThrew)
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
        static int endsRequested;
        endsRequested = 0;
        void (*savedEnd)() = g_CodeErrorNames.requestGameEnd;
        g_CodeErrorNames.requestGameEnd = [] { ++endsRequested; };
        const bool savedNoErrors = g_CommandLine.noErrors;
        g_CommandLine.noErrors = true;
        if (c.handler) RValue_SetReal(&g_UnhandledExceptionHandler, 5.0);
        Services_Install(&throwing);
        JournalConsole errors(&throwing.journal, "error: ");
        tagIConsole* savedError = g_ErrorConsole;
        g_ErrorConsole = &errors;
        Pipwright_Shutdown();
        const bool inErrorState = g_CodeInErrorState, suppressed = g_CodeErrorsSuppressed;
        const int ended = endsRequested;
        g_CodeErrorNames.requestGameEnd = savedEnd;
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
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(shown.size(), 1u);
    }
}

// The report's handler ends or restarts the game (game code calling game_end or game_restart):
// once the cycle is released, as before a game change, the next game finds no room or end
// request pending and the status the game had.
TEST_F(ShutdownReport, AHandlerThatEndsTheGameLeavesNoRequestForTheNextGame)
{
    struct Case {
        const char* name;
        void (*handler)();
    };
    const Case cases[] = {{"game_end", [] { Command_GameEnd(); }}, {"game_restart", [] { Command_GameRestart(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Throwing : RecordingServices {
            void (*handler)() = nullptr;
            void Step(Svc step) override {
                RecordingServices::Step(step);
                if (step == Svc::HighScore_Save) throw TWPWLException("final boom");
            }
            void VM_ReportUncaughtException(const TWPWLException&) override {
                journal.push_back("Reporting");
                handler();
            }
        } throwing;
        throwing.handler = c.handler;
        const int statusBefore = g_RunGlobals.exitCode;
        Services_Install(&throwing);
        JournalConsole errors(&throwing.journal, "error: ");
        tagIConsole* savedError = g_ErrorConsole;
        g_ErrorConsole = &errors;
        Pipwright_Shutdown();
        Run_ResetGlobals();
        const int pending = g_NewRoom;
        g_ErrorConsole = savedError;
        Services_Install(&services);
        g_NewRoom = ROOM_CODE_NONE;
        EXPECT_EQ(throwing.With("Reporting").size(), 1u);
        EXPECT_EQ(pending, ROOM_CODE_NONE);
        EXPECT_EQ(g_RunGlobals.exitCode, statusBefore);
    }
}

// The report itself fails (the handler's call runs out of memory, or throws anything): both are
// logged and every step after the throwing one still runs.
TEST_F(ShutdownReport, AReportThatFailsLeavesTheRestOfTheShutDown)
{
    struct Case {
        const char* name;
        int reportThrows;  // 0: a library error, 1: a script error, 2: anything
    };
    const Case cases[] = {{"a library error", 0}, {"a script error", 1}, {"anything", 2}};
    ASSERT_TRUE(Window_Create(320, 200));
    services.journal.clear();
    Pipwright_Shutdown();
    const std::vector<std::string> clean = services.journal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Throwing : RecordingServices {
            int reportThrows = 0;
            void Step(Svc step) override {
                RecordingServices::Step(step);
                if (step == Svc::Audio_Shutdown) throw TWPWLException("final boom");
            }
            void VM_ReportUncaughtException(const TWPWLException&) override {
                journal.push_back("Reporting");
                if (reportThrows == 0) throw std::bad_alloc();
                if (reportThrows == 1) throw TWPWLException("report boom");
                throw 7;
            }
        } throwing;
        throwing.reportThrows = c.reportThrows;
        Services_Install(&throwing);
        JournalConsole errors(&throwing.journal, "error: ");
        tagIConsole* savedError = g_ErrorConsole;
        g_ErrorConsole = &errors;
        ASSERT_TRUE(Window_Create(320, 200));
        throwing.journal.clear();
        EXPECT_NO_THROW(Pipwright_Shutdown());
        g_ErrorConsole = savedError;
        Services_Install(&services);
        std::vector<std::string> steps;
        for (const std::string& e : throwing.journal)
            if (e.rfind("error: ", 0) != 0 && e != "Reporting") steps.push_back(e);
        EXPECT_EQ(steps, clean);
        EXPECT_EQ(throwing.With("error: "),
                  (std::vector<std::string>{"error: Shut-down step Audio_Shutdown: reporting its error failed too\n",
                                            "error: Shut-down step Audio_Shutdown failed: final boom\n"}));
    }
}

}  // namespace
