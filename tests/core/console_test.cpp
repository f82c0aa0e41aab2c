/*
 * Drives the three process-wide consoles and the message box through their public functions,
 * comparing captured standard output, standard error and file contents with exact text. The
 * outputs, the layers flag, the box hook and the caption are global state, so the fixture and the
 * message box test put them back before finishing. A test sets the outputs first, then starts
 * capturing, writes, and reads the capture once.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("pw_console_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier aborted run would break the check that no file was
        // written.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Detach the consoles first, so no later test writes to paths in the directory being
        // deleted.
        Console_ResetOutputs();
        g_LayersMode = false;
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(ConsoleTest, WithoutOptionsOnlyStandardOutput) {
    ::testing::internal::CaptureStdout();
    // Without files set, the log console's line is dropped while the error console's still
    // appears.
    g_ErrorConsole->Output("hello %d\n", 42);
    g_LogConsole->Output("start-up line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello 42\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(ConsoleTest, FilesFollowTheDebugFileFlag) {
    auto f = dir_ / "f.log", g = dir_ / "g.log";
    Console_SetDebugOutputFile(f.string());
    Console_SetOutputFile(g.string());
    ::testing::internal::CaptureStdout();
    g_ErrorConsole->Output("error\n");
    g_DebugConsole->Output("debug\n");
    g_LogConsole->Output("startup\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error\ndebug\nstartup\n");
    // Log lines share the debug output file with errors, and debug lines go to the other file.
    // With both set, the log line also reaches standard output.
    EXPECT_EQ(ReadFile(f), "error\nstartup\n");
    EXPECT_EQ(ReadFile(g), "debug\n");
}

TEST_F(ConsoleTest, LongLinesAreCutEverywhereButPlainStandardOutput) {
    auto g = dir_ / "g.log";
    Console_SetOutputFile(g.string());
    std::string big(5000, 'x');
    ::testing::internal::CaptureStdout();
    g_DebugConsole->Output("%s", big.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout().size(), 5000u);
    EXPECT_EQ(ReadFile(g).size(), 4095u);

    // Layers mode brings the 4095-character cut to standard output as well.
    g_LayersMode = true;
    ::testing::internal::CaptureStdout();
    g_DebugConsole->Output("%s", big.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout().size(), 4095u);
}

TEST_F(ConsoleTest, LayersModeFoldsLinePairs) {
    g_LayersMode = true;
    ::testing::internal::CaptureStdout();
    // Both "\r\n" and "\n\r" fold to one newline, while the lone "\r" between c and d stays.
    g_DebugConsole->Output("a\r\nb\n\rc\rd\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\nb\nc\rd\n");
}

TEST_F(ConsoleTest, NullFormatDoesNothing) {
    ::testing::internal::CaptureStdout();
    g_ErrorConsole->Output(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConsoleTest, SkeletonErrorsAreCountedWithTheLastOne) {
    // The count is kept for the process, so the empty report and the exact 2 need that no skeleton
    // error came earlier.
    EXPECT_EQ(Console_SkeletonErrorReport(), "");
    ::testing::internal::CaptureStdout();
    Console_SkeletonError("first");
    Console_SkeletonError("second");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Spine Error:first\nSpine Error:second\n");
    EXPECT_EQ(Console_SkeletonErrorCount(), 2);
    EXPECT_EQ(Console_SkeletonErrorReport(),
              "Spine Errors Detected: 2 errors found - last error:\nsecond\n see console output for further errors");
}

}  // namespace

namespace {

// Lets one hook function give a different answer for each row.
int g_boxAnswer = 0;
int BoxAnswering(const char*, const char*) { return g_boxAnswer; }

}  // namespace

TEST(MessageBoxTest, AMessageTheBoxCouldNotShowGoesToStandardError) {
    struct Case {
        ShowMessageFn hook;
        int answer;
        const char* standardError;
    } cases[] = {
        {BoxAnswering, 0, ""},
        {BoxAnswering, -1, "Caption: no box\n"},  // no display: the box answers -1
        {nullptr, 0, "Caption: no box\n"},
    };
    Console_SetMessageCaption("Caption");
    for (const Case& c : cases) {
        Console_SetMessageBoxHook(c.hook);
        g_boxAnswer = c.answer;
        ::testing::internal::CaptureStderr();
        Common_ShowMessage("no box");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standardError) << c.answer;
    }
    Console_SetMessageBoxHook(nullptr);
    Console_SetMessageCaption("");
}
