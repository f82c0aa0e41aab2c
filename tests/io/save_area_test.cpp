// The save-area and game-folder resolvers: what a name resolves to, what is refused, and the
// whole-file operations on top.
#include "io/save_area.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory_manager.h"
#include "core/text_utils.h"

namespace {

namespace fs = std::filesystem;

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

// A file is written beside the old one and renamed over it only once whole: a write that
// cannot finish leaves the old file as it was.
TEST_F(SaveAreaTest, AnOldFileIsReplacedOnlyByAWholeNewOne) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "old", 3));
    // A folder where the new file would be written makes that write fail.
    fs::create_directories(root / "xdg/demo/slot.sav.part");
    EXPECT_FALSE(LoadSave_WriteSaveFile("slot.sav", "newer", 5));
    EXPECT_EQ(LoadSave_SaveFileSize("slot.sav"), 3);
    fs::remove(root / "xdg/demo/slot.sav.part");
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot.sav", "newer", 5));
    EXPECT_EQ(LoadSave_SaveFileSize("slot.sav"), 5);
    EXPECT_FALSE(fs::exists(root / "xdg/demo/slot.sav.part"));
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
