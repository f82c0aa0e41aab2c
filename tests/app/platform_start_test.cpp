/*
 * Checks which save folder and game folder the start-up code works out, and when and where the
 * splash picture is shown. The folder tests set environment variables, the game path or the
 * recorded header, then ask for the folder and compare the text. Folder answers are cached between
 * calls, so the tests reset them after changing an input, and the fixture does so around each of
 * its tests. Reducing a name to a folder component and fitting the splash depend on their
 * arguments alone and are tested without the fixture.
 */
#include "app/platform_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/recording_services.h"
#include "app/splash.h"
#include "app/startup.h"
#include "core/text_utils.h"
#include "io/file_system_builtins.h"
#include "io/save_area.h"
#include "io/secure_map.h"
#include "script/global_variables.h"

namespace {

// The ShellFixtureBase constructor runs before SetUp and its destructor after TearDown, so the
// services and the platform are installed whenever the folder functions are called here.
class SaveAreaTest : public ::testing::Test, public ShellFixtureBase {
protected:
    void SetUp() override {
        SaveEnv("XDG_DATA_HOME", 0);
        SaveEnv("XDG_CONFIG_HOME", 1);
        SaveEnv("HOME", 2);
        Win32_ResetFolders();
    }
    void TearDown() override {
        // A variable that was unset is unset again rather than set to an empty text; m_had keeps
        // the two cases apart.
        for (int i = 0; i < 3; ++i) {
            if (m_had[i])
                setenv(m_names[i], m_values[i].c_str(), 1);
            else
                unsetenv(m_names[i]);
        }
        // The cached folders came from this test's variables and must not reach the next test.
        Win32_ResetFolders();
    }
    // Slot i must be 0 to 2, and SetUp has to fill all three, since TearDown walks every slot. The
    // value is copied because later setenv calls may invalidate the pointer.
    void SaveEnv(const char* name, int i) {
        m_names[i] = name;
        const char* v = std::getenv(name);
        m_had[i] = v != nullptr;
        m_values[i] = v ? v : "";
    }

private:
    const char* m_names[3] = {};
    bool m_had[3] = {};
    std::string m_values[3];
};

// The roaming flag picks the config folder in place of the data folder. A trailing slash is not
// doubled, so "/d" and "/d/" both give "/d/Game/". With neither XDG variable set, HOME leads to
// .local/share or .config, and with no HOME either the answer is empty.
TEST_F(SaveAreaTest, FollowsXdgFoldersAndTheRoamingFlag) {
    struct Case {
        const char* data;    // null: unset
        const char* config;  // null: unset
        const char* home;
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {"/d", "/c", "/h", 0, "/d/Game/"},
        {"/d/", "/c", "/h", 0, "/d/Game/"},
        {"/d", "/c", "/h", kInfoRoamingSaveArea, "/c/Game/"},
        {nullptr, nullptr, "/h", 0, "/h/.local/share/Game/"},
        {nullptr, nullptr, "/h/", kInfoRoamingSaveArea, "/h/.config/Game/"},
        // A relative value is not a valid XDG folder: the default is used.
        {"relative", nullptr, "/h", 0, "/h/.local/share/Game/"},
        {nullptr, nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
        set("XDG_DATA_HOME", c.data);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        services.header.gameName = "Game";
        services.header.infoFlags = c.flags;
        // The answer of the case before is still cached and would be returned again without this.
        Win32_ResetSaveDirectory();
        // Emptied so that the comparison below sees only what this one lookup logs.
        services.journal.clear();
        EXPECT_STREQ(Win32_GetSaveDirectory(), c.expected);
        if (*c.expected) {
            EXPECT_EQ(services.journal, std::vector<std::string>{std::string("log: SavePrePend = ") + c.expected + "\n"});
        }
    }
}

TEST_F(SaveAreaTest, EmptyGameNameHasNoSaveAreaAndTheCacheHolds) {
    setenv("XDG_DATA_HOME", "/d", 1);
    services.header.gameName = "";
    EXPECT_STREQ(Win32_GetSaveDirectory(), "");
    // No reset is needed here: the empty answer was not kept, so the next call works the folder
    // out from the new name.
    services.header.gameName = "One";
    EXPECT_STREQ(Win32_GetSaveDirectory(), "/d/One/");
    // Worked out once: a changed name needs a reset (the game change does it).
    services.header.gameName = "Two";
    EXPECT_STREQ(Win32_GetSaveDirectory(), "/d/One/");
    Win32_ResetSaveDirectory();
    EXPECT_STREQ(Win32_GetSaveDirectory(), "/d/Two/");
}

// Separators, control bytes, DEL and NUL each become one underscore, while UTF-8 bytes pass
// through. Dots are replaced only when they are the whole name, so "../../etc" becomes ".._.._etc"
// and ".hidden" stays. The tab case gives its length of 10 to take in the NUL that ends the
// literal.
TEST(SaveAreaName, ReducedToOneSafeComponent) {
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"Game", "Game"},
        {"", ""},
        {"..", "__"},
        {".", "_"},
        {"../../etc", ".._.._etc"},
        {"a/b\\c", "a_b_c"},
        {std::string("tab\there\x7f", 10), "tab_here__"},  // NUL included
        {"J\xC3\xA1t\xC3\xA9k", "J\xC3\xA1t\xC3\xA9k"},
        {".hidden", ".hidden"},
    };
    for (const Case& c : cases) EXPECT_EQ(SaveArea_SafeComponent(c.name), c.expected) << c.name;
    // Long names are cut to 255 bytes, never inside a character.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
    // The name is 200 characters of two bytes, 400 bytes in all. Byte 255 would be the first half
    // of the 128th character, so the cut falls after 127 characters, at 254.
    std::string cut = SaveArea_SafeComponent(longName);
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(SaveArea_SafeComponent(std::string(300, 'x')).size(), 255u);
}

// The folder is everything up to and including the last separator, of either kind. A bare file
// name gives "./".
TEST_F(SaveAreaTest, GameFolderFromTheGamePath) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/games/x/data.win", "/games/x/"},
        {"C:\\games\\data.win", "C:\\games\\"},
        {"/mixed\\dir/data.win", "/mixed\\dir/"},
        {"data.win", "./"},
    };
    for (const Case& c : cases) {
        CommandLine_SetGamePath(c.path);
        Win32_ResetFolders();
        EXPECT_STREQ(Win32_GetGameDirectory(), c.expected) << c.path;
    }
}

// A full name in the working folder (the game file's folder) is read from the game folder
// also when the process runs from somewhere else.
TEST_F(SaveAreaTest, NamesInTheWorkingFolderResolveWhereverTheProcessRuns) {
    namespace fs = std::filesystem;
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/pw_places_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern, before = fs::current_path();
    fs::create_directories(root / "game");
    fs::create_directories(root / "elsewhere");
    // level.txt is never created: the test compares the resolved name and reads no file.
    const std::string gamePath = (root / "game" / "data.win").string(), level = (root / "game" / "level.txt").string();
    CommandLine_SetGamePath(gamePath.c_str());
    Win32_ResetFolders();
    Variable_ResetProgramDirectory();
    Variable_InitProgramDirectory(gamePath.c_str());
    Startup_InstallFilePlaces();
    // The process moves only after the places are set, so an answer built from the current folder
    // would differ from the expected one.
    fs::current_path(root / "elsewhere");
    char out[1024];
    EXPECT_EQ(LoadSave_GetBundlePath(out, sizeof out, level.c_str()), 0);
    EXPECT_EQ(std::string(out), level);
    // The working folder belongs to the whole process, so it is put back before the tree is
    // deleted; the calls below clear the other process-wide settings.
    fs::current_path(before);
    LoadSave_SetPlaces(nullptr);
    Support_SetFileAccess(nullptr);
    File_SetParameterSource(nullptr);
    SecureMap_SetDeviceIdSource(nullptr);
    Variable_ResetProgramDirectory();
    CommandLine_SetGamePath(nullptr);
    fs::remove_all(root);
}

// The corners come from scaling the image until one side fills the window and halving the space
// left over. For 200x100 in 640x480 the scale is 3.2, the height 320, and (480 - 320) / 2 = 80 is
// left above, so y runs from 80 to 400.
TEST(Splash, FitKeepsTheAspectRatioCentred) {
    struct Case {
        int ww, wh, iw, ih;
        SplashRect r;
    } cases[] = {
        {640, 480, 200, 100, {0, 80, 640, 400}},    // wider image: spans the width
        {800, 400, 100, 100, {200, 0, 600, 400}},   // narrower image: spans the height
        {640, 480, 320, 240, {0, 0, 640, 480}},     // same aspect
        {640, 480, 0, 240, {0, 0, 640, 480}},       // no image size: whole window
    };
    for (const Case& c : cases) {
        SplashRect r = Splash_Fit(c.ww, c.wh, c.iw, c.ih);
        EXPECT_FLOAT_EQ(r.x0, c.r.x0);
        EXPECT_FLOAT_EQ(r.y0, c.r.y0);
        EXPECT_FLOAT_EQ(r.x1, c.r.x1);
        EXPECT_FLOAT_EQ(r.y1, c.r.y1);
    }
}

TEST_F(SaveAreaTest, SplashShownForTheFlagOrAFile) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("pw_splash_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    CommandLine_SetGamePath((dir / "game.win").c_str());
    Win32_ResetFolders();
    services.header.infoFlags = 0;
    EXPECT_FALSE(Win32_ShouldShowSplash());
    services.header.infoFlags = kInfoBuiltInSplash;
    EXPECT_TRUE(Win32_ShouldShowSplash());
    services.header.infoFlags = 0;
    // The file is left empty, as its presence next to the game file is enough.
    FILE* f = std::fopen((dir / "splash.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The flag is off again, so the file alone brings this answer.
    EXPECT_TRUE(Win32_ShouldShowSplash());
    std::filesystem::remove_all(dir);
}

}  // namespace
