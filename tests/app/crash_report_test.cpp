#include "app/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Forked, not re-run: the child writes into the folder this process named.
        GTEST_FLAG_SET(death_test_style, "fast");
        dir = fs::temp_directory_path() / ("pw_crash_" + std::to_string(getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override {
        CrashReport_Uninstall();
        fs::remove_all(dir);
    }

    std::vector<fs::path> Reports() {
        std::vector<fs::path> out;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
        return out;
    }

    fs::path dir;
};

// A real fault: a write into a page that allows no access.
void WriteToProtectedPage(void** where) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *where = page;
    *static_cast<volatile int*>(page) = 1;
}

TEST_F(CrashReportTest, FaultingChildLeavesAReadableReport) {
    // The folder does not exist yet and is given with a closing separator.
    const std::string folder = dir.string() + "/";
    EXPECT_EXIT(
        {
            CrashReport_Install(folder.c_str(), false);
            CrashReport_NoteScript("pwl_Script_explode", 42);
            void* page = nullptr;
            WriteToProtectedPage(&page);
        },
        ::testing::ExitedWithCode(1), "");
    std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].extension(), ".dmp");
    // A version-4 UUID names the file.
    std::string stem = reports[0].stem().string();
    ASSERT_EQ(stem.size(), 36u);
    EXPECT_EQ(stem[8], '-');
    EXPECT_EQ(stem[14], '4');
    const std::string text = ReadFile(reports[0]);
    EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("address: 0x"), std::string::npos);
    EXPECT_NE(text.find("script: pwl_Script_explode\nline: 42\n"), std::string::npos);
    EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
    // The backtrace has frames (one per line) after its heading.
    EXPECT_GT(text.size(), text.find("backtrace:\n") + 20);
    EXPECT_EQ(text.find("memory map:"), std::string::npos);
}

TEST_F(CrashReportTest, FullReportAddsTheMemoryMapAndAbortIsCaught) {
    EXPECT_EXIT(
        {
            CrashReport_Install(dir.string().c_str(), true);
            std::abort();
        },
        ::testing::ExitedWithCode(1), "");
    std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ReadFile(reports[0]);
    EXPECT_NE(text.find("(SIGABRT)"), std::string::npos);
    EXPECT_NE(text.find("script: <none>"), std::string::npos);
    EXPECT_NE(text.find("memory map:\n"), std::string::npos);
}

TEST_F(CrashReportTest, PathIsTheFolderOneSeparatorAndTheUuid) {
    CrashReport_Install((dir.string() + "/").c_str(), false);
    std::string withSlash = CrashReport_Path();
    CrashReport_Install(dir.string().c_str(), false);
    EXPECT_EQ(std::string(CrashReport_Path()), withSlash);
    EXPECT_EQ(withSlash.rfind(dir.string() + "/", 0), 0u);
    EXPECT_EQ(withSlash.size(), dir.string().size() + 1 + 36 + 4);
    // Backslashes of a Windows-style folder become separators.
    CrashReport_Install("C:\\dumps\\", false);
    EXPECT_EQ(std::string(CrashReport_Path()).rfind("C:/dumps/", 0), 0u);
    // Without a folder the save area is used once known.
    CrashReport_Install(nullptr, false);
    CrashReport_SetDefaultFolder("/save/area/");
    EXPECT_EQ(std::string(CrashReport_Path()).rfind("/save/area/", 0), 0u);
}

}  // namespace
