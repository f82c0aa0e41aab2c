// The save-area and game-folder resolvers: what a name resolves to, what is refused, and the
// whole-file operations on top.
#include "io/save_area.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "support/engine_run.h"

namespace {

namespace fs = std::filesystem;
using pwtest::ReadWholeFile;

std::string g_save, g_game, g_work;
bool g_sandboxOff = false;

class SaveAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_save_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "game");
        fs::create_directories(root / "xdg" / "demo");
        fs::create_directories(root / "outside");
        g_save = (root / "xdg" / "demo").string() + "/";
        g_game = (root / "game").string() + "/";
        g_work = "";
        g_sandboxOff = false;
        static const SaveAreaPlaces places = {[] { return g_save.c_str(); }, [] { return g_game.c_str(); },
                                              [] { return g_work.c_str(); }, [] { return g_sandboxOff; }};
        LoadSave_SetPlaces(&places);
        previous = fs::current_path();
        fs::current_path(root / "game");
    }
    void TearDown() override {
        fs::current_path(previous);
        LoadSave_SetPlaces(nullptr);
        PathList_Free(&g_AllowedReadPaths);
        PathList_Free(&g_AllowedWritePaths);
        fs::remove_all(root);
    }
    std::string Save(const std::string& name) {
        char out[1024];
        EXPECT_EQ(LoadSave_GetSavePath(out, sizeof out, name.c_str()), 0) << name;
        return out;
    }
    std::string Bundle(const std::string& name) {
        char out[1024];
        EXPECT_EQ(LoadSave_GetBundlePath(out, sizeof out, name.c_str()), 0) << name;
        return out;
    }
    std::string R(const std::string& rel) { return (root / rel).string(); }

    fs::path root, previous;
};

TEST_F(SaveAreaTest, NamesResolveIntoTheTwoPlacesOrAreRefused) {
    struct Case {
        std::string name;
        std::string save;    // expected, relative to root; "" refused
        std::string bundle;  // the same for reading
    };
    const Case cases[] = {
        {"saves/game.dat", "xdg/demo/saves/game.dat", "game/saves/game.dat"},
        {"saves\\game.dat", "xdg/demo/saves/game.dat", "game/saves/game.dat"},
        {"a/../b.txt", "xdg/demo/b.txt", "game/b.txt"},
        {"../escape.txt", "", ""},
        {"..\\..\\escape.txt", "", ""},
        {"sub/../../outside/x", "", ""},
        {"/etc/passwd", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Save(c.name), c.save.empty() ? "" : R(c.save)) << c.name;
        EXPECT_EQ(Bundle(c.name), c.bundle.empty() ? "" : R(c.bundle)) << c.name;
    }
    // A full name inside the save area stays itself; a sibling folder sharing its prefix is
    // not inside it.
    EXPECT_EQ(Save(R("xdg/demo/k/v.ini")), R("xdg/demo/k/v.ini"));
    fs::create_directories(root / "xdg" / "demo2");
    EXPECT_EQ(Save(R("xdg/demo2/v.ini")), "");
    EXPECT_EQ(Bundle(R("gameover/x")), "");
    // A save area inside the current folder: its own full paths are not moved again.
    fs::current_path(root);
    EXPECT_EQ(Save(R("xdg/demo/k/v.ini")), R("xdg/demo/k/v.ini"));
    EXPECT_EQ(Save("notes.txt"), R("xdg/demo/notes.txt"));
}

TEST_F(SaveAreaTest, RefusedWriteNamesPrintTheErrorText) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Save("/etc/passwd"), "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error! not allowing file operation with filename '/etc/passwd'.\n"), std::string::npos) << out;
}

TEST_F(SaveAreaTest, ALinkInsideThePlacesLeadingOutIsRefused) {
    fs::create_directory_symlink(root / "outside", root / "xdg" / "demo" / "out");
    fs::create_directory_symlink(root / "outside", root / "game" / "out");
    fs::create_symlink(root / "nowhere", root / "game" / "dangling");
    EXPECT_EQ(Save(R("xdg/demo/out/x.txt")), "");
    EXPECT_EQ(Save("out/x.txt"), "");
    EXPECT_EQ(Bundle("out/x.txt"), "");
    EXPECT_EQ(Bundle("dangling"), "");
    EXPECT_FALSE(LoadSave_WriteSaveFile("out/x.txt", "x", 1));
    EXPECT_FALSE(fs::exists(root / "outside" / "x.txt"));
    // A link that stays inside is fine.
    fs::create_directories(root / "xdg" / "demo" / "real");
    fs::create_directory_symlink(root / "xdg" / "demo" / "real", root / "xdg" / "demo" / "alias");
    EXPECT_EQ(Save(R("xdg/demo/alias/y")), R("xdg/demo/alias/y"));
}

TEST_F(SaveAreaTest, AllowListsAndTheSandboxFlagAdmitOtherPaths) {
    const std::string data = R("outside/data"), file = R("outside/one.txt");
    PathList_Add(&g_AllowedWritePaths, data.c_str(), 1);
    PathList_Add(&g_AllowedReadPaths, file.c_str(), 0);
    EXPECT_EQ(Save(data + "/x.txt"), data + "/x.txt");
    EXPECT_EQ(Save(data), data);
    EXPECT_EQ(Save(data + "base/x.txt"), "");  // a prefix node stops at a separator
    EXPECT_EQ(Bundle(file), file);
    EXPECT_EQ(Bundle(R("outside/ONE.txt")), "");  // exact nodes are case-sensitive: two spellings, two files
    EXPECT_TRUE(PathList_MatchPrefix(g_AllowedWritePaths, (data + "/q").c_str()));
    EXPECT_FALSE(PathList_MatchPrefix(g_AllowedReadPaths, file.c_str()));
    g_sandboxOff = true;
    EXPECT_EQ(Save("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(Bundle("/etc/passwd"), "/etc/passwd");
}

TEST_F(SaveAreaTest, PathsThatDoNotFitAreRefusedWhole) {
    char small[16] = "junk";
    EXPECT_EQ(LoadSave_GetSavePath(small, sizeof small, "a.txt"), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(LoadSave_GetBundlePath(small, sizeof small, "a.txt"), -1);
    EXPECT_STREQ(small, "");
    char out[64];
    EXPECT_EQ(LoadSave_GetSavePath(out, sizeof out, ""), -1);
    EXPECT_EQ(LoadSave_GetSavePath(out, sizeof out, nullptr), -1);
    EXPECT_EQ(LoadSave_GetBundlePath(out, sizeof out, nullptr), -1);
}

// The names in a folder, sorted (side files left behind would show here).
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file is written beside the old one and renamed over it only once whole: a write that
// cannot finish leaves the old file as it was, says so, and leaves nothing beside it.
TEST_F(SaveAreaTest, AnOldFileIsReplacedOnlyByAWholeNewOne) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "old", 3));
    // The file-size limit stops the new bytes part-way through.
    struct rlimit previousLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previousLimit;
    // (The limit holds for the captured output's file too, which stays far below it.)
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string longer(10000, 'n');
    testing::internal::CaptureStdout();
    const bool written = LoadSave_WriteSaveFile("slot.sav", longer.data(), static_cast<int>(longer.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(out.find("Error! could not write file '" + R("xdg/demo/slot.sav") + "': "), std::string::npos) << out;
    EXPECT_EQ(LoadSave_SaveFileSize("slot.sav"), 3);
    EXPECT_EQ(Entries(root / "xdg/demo"), std::vector<std::string>{"slot.sav"});
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "newer", 5));
    EXPECT_EQ(LoadSave_SaveFileSize("slot.sav"), 5);
    EXPECT_EQ(Entries(root / "xdg/demo"), std::vector<std::string>{"slot.sav"});
    // A target that cannot be replaced (a folder) is a failure with its line, never silent.
    fs::create_directories(root / "xdg/demo/taken/inside");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_WriteSaveFile("taken", "x", 1));
    const std::string folderOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(folderOut.find("Error! could not write file '" + R("xdg/demo/taken") + "': "), std::string::npos)
        << folderOut;
    EXPECT_TRUE(fs::is_directory(root / "xdg/demo/taken/inside"));
    EXPECT_EQ(Entries(root / "xdg/demo"), (std::vector<std::string>{"slot.sav", "taken"}));
}

// Whatever lies where a side file could be looked for (a link leading out of the save area,
// a game file of that name, a folder of that name) is neither followed, nor overwritten, nor
// in the way of the write.
TEST_F(SaveAreaTest, TheSideFileOfAWriteHarmsNothingAndNothingStopsIt) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> plant;
    };
    std::ofstream(root / "outside" / "target") << "outside";
    const Case cases[] = {
        {"a link", [&](const fs::path& p) { fs::create_symlink(root / "outside" / "target", p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(root / "outside" / "none", p); }},
        {"a sibling file", [](const fs::path& p) { std::ofstream(p) << "a file of its own"; }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "in"); }},
    };
    for (const Case& c : cases) {
        const fs::path folder = root / "xdg/demo";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(LoadSave_WriteSaveFile("x.sav", "old", 3)) << c.what;
        c.plant(folder / "x.sav.part");
        const std::vector<std::string> before = Entries(folder);
        EXPECT_TRUE(LoadSave_WriteSaveFile("x.sav", "new bytes", 9)) << c.what;
        EXPECT_EQ(ReadWholeFile(folder / "x.sav"), "new bytes") << c.what;
        EXPECT_EQ(Entries(folder), before) << c.what;
        EXPECT_EQ(ReadWholeFile(root / "outside" / "target"), "outside") << c.what;
        EXPECT_FALSE(fs::exists(root / "outside" / "none")) << c.what;
        if (c.what == "a sibling file") {
            EXPECT_EQ(ReadWholeFile(folder / "x.sav.part"), "a file of its own");
        }
        if (c.what == "a folder") {
            EXPECT_TRUE(fs::is_directory(folder / "x.sav.part" / "in"));
        }
    }
    // The game's own "X.part" is a file like any other: writing X leaves it alone, and
    // writing it leaves X alone.
    ASSERT_TRUE(LoadSave_WriteSaveFile("y", "why", 3));
    ASSERT_TRUE(LoadSave_WriteSaveFile("y.part", "part", 4));
    ASSERT_TRUE(LoadSave_WriteSaveFile("y", "why not", 7));
    EXPECT_EQ(ReadWholeFile(root / "xdg/demo/y"), "why not");
    EXPECT_EQ(ReadWholeFile(root / "xdg/demo/y.part"), "part");
}

// Started from the game's folder, from the folder above it or from an unrelated folder: a
// game-folder file is saved under its name in the game folder, names that stand for the
// current folder are the save area's root, and the shipped and saved copies pair up.
TEST_F(SaveAreaTest, NamesResolveTheSameWhereverTheEngineWasStarted) {
    g_work = g_game;
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "game" / "sub");
    std::ofstream(root / "game" / "data.bin") << "shipped";
    for (const char* start : {"game", "", "elsewhere"}) {
        fs::current_path(root / start);
        for (const char* name : {".", "sub/..", "./", "a/b/../..", ".\\"})
            EXPECT_EQ(Save(name), R("xdg/demo")) << start << " " << name;
        EXPECT_EQ(Save(R("game/data.bin")), R("xdg/demo/data.bin")) << start;
        EXPECT_EQ(Save(R("game/sub/d.bin")), R("xdg/demo/sub/d.bin")) << start;
        EXPECT_EQ(Bundle("data.bin"), R("game/data.bin")) << start;
        EXPECT_EQ(Save("data.bin"), R("xdg/demo/data.bin")) << start;
    }
}

TEST_F(SaveAreaTest, WholeFilesGoThroughTheResolvers) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.bin", "ab\0c", 4));
    EXPECT_TRUE(fs::exists(root / "xdg/demo/deep/er/f.bin"));
    EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/f.bin"));
    EXPECT_FALSE(LoadSave_BundleFileExists("deep/er/f.bin"));
    EXPECT_EQ(LoadSave_SaveFileSize("deep/er/f.bin"), 4);
    int length = -1;
    char* data = LoadSave_ReadSaveFile("deep/er/f.bin", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 5), std::string("ab\0c\0", 5));
    EXPECT_EQ(length, 4);
    MemoryManager::Free(data);
    std::ofstream(root / "game" / "ship.txt") << "shipped";
    EXPECT_EQ(LoadSave_BundleFileSize("ship.txt"), 7);
    // The core's CSV and INI readers see the same confinement once the access is installed.
    LoadSave_InstallSupportAccess();
    data = Support_ReadFile("ship.txt", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data), "shipped");
    MemoryManager::Free(data);
    EXPECT_EQ(Support_ReadFile("../outside/none", &length), nullptr);
    Support_SetFileAccess(nullptr);
    EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/er/f.bin"));
    EXPECT_FALSE(LoadSave_SaveFileExists("deep/er/f.bin"));
    EXPECT_EQ(LoadSave_SaveFileSize("deep/er/f.bin"), -1);
}

}  // namespace
