/*
 * Checks how script errors reach the user: the error dialog is installed as the provider, an error
 * is raised, and the null platform records the message box that would have appeared. Answers are
 * queued before the error, since the box is answered during the call. Error state, command-line
 * flags and provider are globals, so the fixture resets them around each test.
 */
#include "app/error_dialog.h"

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/recording_services.h"
#include "script/runtime_error.h"

namespace {

class ErrorDialogTest : public ::testing::Test, public ShellFixtureBase {
protected:
    void SetUp() override {
        g_CodeInErrorState = false;
        g_CommandLine.noErrors = false;
        g_CommandLine.headless = false;
    }
    void TearDown() override {
        Code_SetErrorDialogProvider(nullptr);
        g_CodeInErrorState = false;
        g_CodeErrorNames = CodeErrorNames{};
        g_CommandLine.noErrors = false;
        g_CommandLine.headless = false;
    }
    NullPlatformState& platform() { return *NullPlatform_State(); }
};

TEST_F(ErrorDialogTest, UncaughtErrorShowsTheLaidOutFormThroughThePlatform) {
    ErrorDialog_Install(false);
    NullPlatform_QueueMessageBoxAnswer(0);  // Abort
    Code_ShowError("first line\nsecond", true);
    EXPECT_EQ(platform().messageBoxes, 1);
    // Line feeds become CR LF in the form, while the console text below keeps the plain ones.
    EXPECT_EQ(std::string(platform().lastMessageText),
              "\r\n___________________________________________\r\nfirst line\r\nsecond");
    EXPECT_EQ(platform().lastMessageButtons, 3);  // a fatal error offers no Ignore
    EXPECT_EQ(services.With("error: "), std::vector<std::string>{"error: ERROR!!! :: first line\nsecond\n"});
}

TEST_F(ErrorDialogTest, IgnoreKeepsTheGameAbortEndsIt) {
    ErrorDialog_Install(false);
    NullPlatform_QueueMessageBoxAnswer(1);  // Ignore
    Code_ShowError("recoverable", false);
    // After Ignore the error state is clear again; Abort, below, leaves it set.
    EXPECT_FALSE(g_CodeInErrorState);
    NullPlatform_QueueMessageBoxAnswer(0);  // Abort
    Code_ShowError("again", false);
    EXPECT_TRUE(g_CodeInErrorState);
    EXPECT_EQ(platform().messageBoxes, 2);
}

TEST_F(ErrorDialogTest, NoErrorsHidesTheFormOnlyAndHeadlessShowsNothing) {
    ErrorDialog_Install(false);
    g_CommandLine.noErrors = true;
    Code_ShowError("hidden", true);
    EXPECT_EQ(platform().messageBoxes, 0);
    EXPECT_EQ(services.With("error: ").size(), 1u);  // still reported on the console
    // Cleared by hand so that the headless half does not start in the first error's state.
    g_CodeInErrorState = false;
    g_CommandLine.noErrors = false;
    ErrorDialog_Install(true);
    Code_GetErrorDialogProvider()->ShowMessageBox("Error", "not shown");
    Code_ShowError("headless", true);
    // Still zero after both a direct message box and a fatal error.
    EXPECT_EQ(platform().messageBoxes, 0);
    ErrorDialog_Install(false);
    Code_GetErrorDialogProvider()->ShowMessageBox("Error", "shown");
    EXPECT_EQ(platform().messageBoxes, 1);
    EXPECT_STREQ(platform().lastMessageText, "shown");
}

}  // namespace
