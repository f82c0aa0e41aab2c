/*
 * Checks the Support_ file, folder and environment functions against a real file system and the
 * process's own environment. The fixture gives a test a fresh folder in root; a test prepares
 * entries there with std::filesystem, calls the function, and mostly looks at the outcome through
 * std::filesystem again, so the functions are not judged by each other alone. Paths go in with
 * forward slashes, backslashes or both. The environment tests need no folder; they change
 * variables through EnvGuard, which restores them when it goes out of scope.
 */
#include "core/file_system.h"

#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test works in a folder of its own, removed afterwards.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pw_fs_XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs the string's writable buffer,
        // and root can be set only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Put back write rights a test may have taken away, then clear everything.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // The rights are added before increment steps into the folder, so one left without
            // them can still be walked and emptied.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root, ec);
    }
    std::string Path(const std::string& rel) const { return (root / rel).string(); }
    void WriteFile(const std::string& rel, const char* text = "x") {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the check below.
        std::ofstream(root / rel) << text;
        ASSERT_TRUE(fs::is_regular_file(root / rel));
    }
    static std::string Backslashed(std::string p) {
        for (char& c : p) {
            if (c == '/') c = '\\';
        }
        return p;
    }

    fs::path root;
};

TEST_F(FileSystemTest, ExistenceTests) {
    fs::create_directory(root / "dir");
    WriteFile("file.txt");
    // Each path is put to both functions, so a row also pins that a folder is no file and a file
    // no folder. Null is checked separately because std::string cannot be built from it.
    struct Case {
        std::string path;
        bool file;
        bool dir;
    } cases[] = {
        {Path("file.txt"), true, false},
        {Path("dir"), false, true},
        {Path("dir/"), false, true},
        {Backslashed(Path("dir")), false, true},
        {Backslashed(Path("file.txt")), true, false},
        {Path("missing"), false, false},
        {Path("missing/deeper"), false, false},
        {"/dev/null", false, false},  // a device is not a file
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Support_FileExists(c.path.c_str()), c.file) << c.path;
        EXPECT_EQ(Support_DirectoryExists(c.path.c_str()), c.dir) << c.path;
    }
    EXPECT_FALSE(Support_FileExists(nullptr));
    EXPECT_FALSE(Support_DirectoryExists(nullptr));
}

TEST_F(FileSystemTest, CreateDirectoryPathMakesEveryLevel) {
    std::string p = Backslashed(Path("a/b/c")) + "\\";
    EXPECT_TRUE(Support_CreateDirectoryPath(p.data()));
    // p keeps its old length after the call, with a terminator where the last backslash stood.
    // Going through c_str() cuts the text there; comparing p itself would fail on the extra
    // character.
    EXPECT_EQ(std::string(p.c_str()), Backslashed(Path("a/b/c")));  // trailing separator removed in place
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    // Already there: still true.
    EXPECT_TRUE(Support_CreateDirectoryPath(p.data()));
    // Both separators, a doubled one and a trailing one in a single path: the empty names between
    // them must not become levels or errors.
    std::string mixed = Path("a") + "\\x/y//z/";
    EXPECT_TRUE(Support_CreateDirectoryPath(mixed.data()));
    EXPECT_TRUE(fs::is_directory(root / "a" / "x" / "y" / "z"));
}

TEST_F(FileSystemTest, CreateDirectoryPathFailures) {
    WriteFile("file");
    std::string underFile = Path("file/sub");
    EXPECT_FALSE(Support_CreateDirectoryPath(underFile.data()));
    std::string sameAsFile = Path("file");
    EXPECT_FALSE(Support_CreateDirectoryPath(sameAsFile.data()));
    std::string empty;
    EXPECT_FALSE(Support_CreateDirectoryPath(empty.data()));
    EXPECT_FALSE(Support_CreateDirectoryPath(nullptr));
    // A drive name means nothing here: the folder under it cannot be made and says so.
    std::string drive = "Q:\\pw_no_such_drive\\x";
    EXPECT_FALSE(Support_CreateDirectoryPath(drive.data()));
    // The name is looked up in the working folder, where taking Q: for an ordinary folder name
    // would have left a folder behind.
    EXPECT_FALSE(fs::exists("Q:"));
}

TEST_F(FileSystemTest, RelativePathsAndTheWorkingFolder) {
    const fs::path before = fs::current_path();
    ASSERT_EQ(chdir(root.c_str()), 0);
    char* cwd = Support_GetCurrentDirectory();
    ASSERT_NE(cwd, nullptr);
    // Compared with the system's answer and not with root: the working folder comes back with
    // links resolved, while the temporary path may lead through one.
    EXPECT_EQ(fs::path(cwd), fs::current_path());
    MemoryManager::Free(cwd);

    // Single names and short names are real folders, not drives.
    for (std::string name : {"single", "ab", "q", "nested\\in\\it"}) {
        // The call may edit its buffer, so it gets a copy and name stays as written for the check
        // and the message.
        std::string p = name;
        EXPECT_TRUE(Support_CreateDirectoryPath(p.data())) << name;
        EXPECT_TRUE(Support_DirectoryExists(name.c_str())) << name;
    }
    EXPECT_TRUE(fs::is_directory(root / "nested" / "in" / "it"));
    // The working folder belongs to the whole process and TearDown removes root, so later tests
    // would otherwise start in a deleted folder.
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(FileSystemTest, DeleteDirectoryRemovesTreeWithReadOnlyEntries) {
    fs::create_directories(root / "tree" / "sub" / "deep");
    WriteFile("tree/top.txt");
    WriteFile("tree/sub/deep/ro.txt");
    fs::permissions(root / "tree/sub/deep/ro.txt", fs::perms::owner_read);
    WriteFile("tree/sub/inside.txt");
    // Rights are taken only after inside.txt is written, as a folder without write right accepts
    // no new entry. An ordinary user needs the same right to remove entries, so the delete has to
    // restore it on sub before inside.txt and deep can go.
    fs::permissions(root / "tree/sub", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(Support_DeleteDirectory(Backslashed(Path("tree")).c_str()));
    EXPECT_FALSE(fs::exists(root / "tree"));
}

TEST_F(FileSystemTest, DeleteDirectoryDoesNotFollowLinks) {
    fs::create_directories(root / "outside");
    WriteFile("outside/keep.txt");
    fs::create_directories(root / "victim");
    fs::create_directory_symlink(root / "outside", root / "victim" / "link");
    fs::create_symlink(root / "outside" / "keep.txt", root / "victim" / "filelink");
    // The links must go as entries of their own. Following the folder link would empty outside,
    // which keep.txt would show.
    EXPECT_TRUE(Support_DeleteDirectory(Path("victim/").c_str()));
    EXPECT_FALSE(fs::exists(root / "victim"));
    EXPECT_TRUE(fs::is_regular_file(root / "outside" / "keep.txt"));

    // A link to a folder named as the folder to delete is refused.
    fs::create_directory_symlink(root / "outside", root / "alias");
    EXPECT_FALSE(Support_DeleteDirectory(Path("alias").c_str()));
    EXPECT_TRUE(fs::is_regular_file(root / "outside" / "keep.txt"));
}

TEST_F(FileSystemTest, DeleteDirectoryFailures) {
    WriteFile("plain");
    EXPECT_FALSE(Support_DeleteDirectory(Path("plain").c_str()));
    EXPECT_TRUE(fs::exists(root / "plain"));
    EXPECT_FALSE(Support_DeleteDirectory(Path("missing").c_str()));
    EXPECT_FALSE(Support_DeleteDirectory(nullptr));
    EXPECT_FALSE(Support_DeleteDirectory(""));
}

TEST_F(FileSystemTest, RenameFile) {
    WriteFile("from.txt", "hello");
    EXPECT_EQ(Support_RenameFile(Backslashed(Path("from.txt")).c_str(), Path("to.txt").c_str()), 0);
    EXPECT_FALSE(fs::exists(root / "from.txt"));
    std::ifstream in(root / "to.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "hello");
    EXPECT_NE(Support_RenameFile(Path("from.txt").c_str(), Path("again.txt").c_str()), 0);
    EXPECT_NE(Support_RenameFile(nullptr, Path("x").c_str()), 0);
    EXPECT_NE(Support_RenameFile(Path("to.txt").c_str(), nullptr), 0);
    EXPECT_NE(Support_RenameFile(Path("to.txt").c_str(), Path("nofolder/x.txt").c_str()), 0);
    // The failed calls with a null target and with a target in a missing folder must leave the
    // source in place.
    EXPECT_TRUE(fs::exists(root / "to.txt"));
}

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
public:
    void Set(const char* name, const char* value) {
        // Only the first Set for a name saves the old value. TemporaryFolderOrder sets TEMP six
        // times; saving again on the second would record "/t/temp" as the value to restore.
        if (!saved.count(name)) {
            const char* old = std::getenv(name);
            // An empty optional means the variable was not set, which differs from set to empty
            // text. The text is copied because a later setenv may invalidate what getenv returned.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

TEST(FileSystemEnvironment, GetEnvironmentVariable) {
    EnvGuard env;
    env.Set("PW_TEST_VARIABLE", "some value");
    char* v = Support_GetEnvironmentVariable("PW_TEST_VARIABLE");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "some value");
    MemoryManager::Free(v);
    env.Set("PW_TEST_VARIABLE", nullptr);
    EXPECT_EQ(Support_GetEnvironmentVariable("PW_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(Support_GetEnvironmentVariable(nullptr), nullptr);
    EXPECT_EQ(Support_GetEnvironmentVariable(""), nullptr);
}

TEST(FileSystemEnvironment, TemporaryFolderOrder) {
    struct Case {
        const char* temp;
        const char* tmp;
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {"/t/temp", "/t/tmp", "/t/tmpdir", "/t/temp"},
        {nullptr, "/t/tmp", "/t/tmpdir", "/t/tmp"},
        {nullptr, nullptr, "/t/tmpdir", "/t/tmpdir"},
        {nullptr, nullptr, nullptr, "/tmp"},
        {"", "", "/t/tmpdir", "/t/tmpdir"},  // empty counts as unset
        {"C:\\Users\\me\\Temp", nullptr, nullptr, "C:/Users/me/Temp"},
    };
    // std::filesystem::temp_directory_path may read these same variables, so leaving them changed
    // could send the fixture's SetUp to a folder that does not exist.
    EnvGuard env;
    for (const Case& c : cases) {
        env.Set("TEMP", c.temp);
        env.Set("TMP", c.tmp);
        env.Set("TMPDIR", c.tmpdir);
        // Called again for each row, it has to read the variables anew: a result kept from the
        // first row would fail the second.
        const char* kept = Support_InitTempDirectory();
        ASSERT_NE(kept, nullptr);
        EXPECT_STREQ(kept, c.expected);
        char* copy = Support_GetTempDirectory();
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.expected);
        EXPECT_NE(copy, kept);
        MemoryManager::Free(copy);
    }
    Support_FileShutdown();
}

}  // namespace
