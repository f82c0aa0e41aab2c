/*
 * Checks path splitting, power-of-two rounding, wide text narrowing, legacy newline conversion and
 * the CSV loader. Texts returned by the library pass through Take, which copies and frees them.
 * The CSV tests replace the grid system with two plain functions that record into g_Grids, so a
 * loaded file can be compared cell by cell. The fixture installs that target and a private folder
 * before a test, and removes both afterwards together with any file access hooks. The last test
 * also swaps file access for in-memory maps to show which source is searched first.
 */
#include "core/text_utils.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/console_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Takes ownership of a returned text.
std::string Take(char* text) {
    EXPECT_NE(text, nullptr);
    // The check above does not stop the test, so a null is turned into a text that matches none of
    // the expected values instead of being read.
    std::string s = text ? text : "<null>";
    MemoryManager::Free(text);
    return s;
}

// Holds only the cells the loader has set, keyed by column and then row. A cell left alone is
// missing from the map, which keeps it distinct from one set to an empty text.
struct FakeGrid {
    int width, height;
    std::map<std::pair<int, int>, std::string> cells;
};
// A grid's position here is its handle, so the first grid of a test is 0. SetUp must clear the
// list or those numbers would drift from test to test.
std::vector<FakeGrid> g_Grids;
bool g_RefuseGrids = false;

// Returns the new handle, or -1 while g_RefuseGrids is set, which is how the tests play a grid
// system that cannot deliver.
int CreateGrid(int width, int height) {
    if (g_RefuseGrids) return -1;
    g_Grids.push_back({width, height, {}});
    return static_cast<int>(g_Grids.size()) - 1;
}

void SetCell(int grid, int column, int row, const char* text) {
    // A handle that was never given out throws here; the checks below catch a loader that writes
    // outside the size it asked for.
    FakeGrid& g = g_Grids.at(static_cast<size_t>(grid));
    EXPECT_GE(column, 0);
    EXPECT_LT(column, g.width);
    EXPECT_GE(row, 0);
    EXPECT_LT(row, g.height);
    g.cells[{column, row}] = text;
}

const CsvGridTarget kFakeGrids = {CreateGrid, SetCell};

class Csv : public ::testing::Test {
protected:
    void SetUp() override {
        g_Grids.clear();
        g_RefuseGrids = false;
        Support_SetCsvGridTarget(&kFakeGrids);
        // Process id and test name together keep test processes that run at the same time out of
        // each other's files.
        m_dir = fs::temp_directory_path() /
                ("pw_csv_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was cut short may have left a folder with the same name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // The hooks are reset because a test may have installed a pointer to a local object, which is
    // gone by now.
    void TearDown() override {
        Support_SetCsvGridTarget(nullptr);
        Support_SetFileAccess(nullptr);
        fs::remove_all(m_dir);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const fs::path p = m_dir / name;
        // Binary mode keeps \r\n exactly as given. The stream is a temporary, so it is flushed and
        // closed at the end of this statement, before the loader opens the path.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    fs::path m_dir;
};

}  // namespace

// The cut is at the last separator of either kind, and keep decides whether that separator stays.
// With "/c" this leaves "" or "/". A path without a separator, an empty one and null all give an
// empty text, not a null pointer.
TEST(TextPaths, ExtractFilePath) {
    struct Case {
        const char* path;
        bool keep;
        const char* expected;
    } cases[] = {
        {"a\\b\\c.txt", false, "a\\b"}, {"a\\b\\c.txt", true, "a\\b\\"}, {"a/b/c", false, "a/b"},
        {"a/b\\c", false, "a/b"},       {"a\\b/c", true, "a\\b/"},        {"c.txt", false, ""},
        {"c.txt", true, ""},            {"/c", false, ""},                {"/c", true, "/"},
        {"", true, ""},                 {nullptr, true, ""},              {"d\xC3\xA9/f", false, "d\xC3\xA9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Take(Support_ExtractFilePath(c.path, c.keep)), c.expected) << (c.path ? c.path : "null") << c.keep;
}

// The extension runs from the last dot of the whole path and includes it, so a dot in a folder
// name counts: "dir.v2\\file" gives ".v2\\file". A drive is one character and a colon at the
// start, which is why "ab:c" has none.
TEST(TextPaths, ExtractFileNameExtAndDrive) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* drive;
    } cases[] = {
        {"a\\b\\c.txt", "c.txt", ".txt", ""},
        {"dir.v2\\file", "file", ".v2\\file", ""},
        {"C:\\games\\x.tar.gz", "x.tar.gz", ".gz", "C:"},
        {"c:", "c:", "", "c:"},
        {"\\\\server\\share\\f", "f", "", ""},
        {"ab:c", "ab:c", "", ""},
        {"noext", "noext", "", ""},
        {".hidden", ".hidden", ".hidden", ""},
        {"a/", "", "", ""},
        {"", "", "", ""},
        {"\xC3\xA9t\xC3\xA9.png", "\xC3\xA9t\xC3\xA9.png", ".png", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(Support_ExtractFileName(c.path)), c.name) << c.path;
        EXPECT_EQ(Take(Support_ExtractFileExt(c.path)), c.ext) << c.path;
        EXPECT_EQ(Take(Support_ExtractFileDrive(c.path)), c.drive) << c.path;
    }
    EXPECT_EQ(Take(Support_ExtractFileName(nullptr)), "");
    EXPECT_EQ(Take(Support_ExtractFileExt(nullptr)), "");
    EXPECT_EQ(Take(Support_ExtractFileDrive(nullptr)), "");
}

// Zero stays zero and powers of two stay as they are. Above 0x80000000 the next power would be
// 2^32, which does not fit in 32 bits, and the result is 0.
TEST(TextNumbers, NextPowerOfTwo) {
    struct Case {
        uint32_t n, expected;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 4},
                 {5, 8},
                 {8, 8},
                 {1000, 1024},
                 {0x40000001u, 0x80000000u},
                 {0x80000000u, 0x80000000u},
                 {0x80000001u, 0},
                 {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) EXPECT_EQ(Support_NextPowerOfTwo(c.n), c.expected) << c.n;
    // Holds on little-endian hosts only, so the tests expect to run on one.
    EXPECT_FALSE(Support_IsBigEndian());
}

// Each unit keeps only its low byte: 0x0141 becomes 0x41, the letter A, and 0x00E9 becomes the
// single byte E9, so the result is not UTF-8.
TEST(TextWide, LowBytesUpToTheFirstZero) {
    const char16_t mixed[] = {u'H', u'i', 0x00E9, 0x0141, 0};
    EXPECT_EQ(Take(Common_WideToAscii(mixed)), "Hi\xE9\x41");
    const char16_t stop[] = {u'a', u'b', 0, u'c', 0};
    EXPECT_EQ(Take(Common_WideToAscii(stop)), "ab");
    const char16_t empty[] = {0};
    EXPECT_EQ(Take(Common_WideToAscii(empty)), "");
    EXPECT_EQ(Take(Common_WideToAscii(nullptr)), "");
}

// Without layers mode a # becomes a newline and \# becomes a plain #, while a backslash before
// anything else stays. In "\\\\#" the first backslash is kept and the second is used up by the #.
// The count is in characters, not bytes, and is taken after conversion: "a#b\\#c" has 6 characters
// and ends with 5. In layers mode the text is left alone and all 6 count.
TEST(TextLegacyNewlines, Table) {
    struct Case {
        const char* text;
        const char* withoutLayers;
        int count;
        int layersCount;
    } cases[] = {
        {"a#b\\#c", "a\nb#c", 5, 6},
        {"#", "\n", 1, 1},
        {"\\#", "#", 1, 2},
        {"\\\\#", "\\#", 2, 3},
        {"\\##", "#\n", 2, 3},
        {"#\\#", "\n#", 2, 3},
        {"\\", "\\", 1, 1},
        {"", "", 0, 0},
        {"\xC3\xA9#\xE2\x82\xAC", "\xC3\xA9\n\xE2\x82\xAC", 3, 3},
        {"a\xE2", "a\xE2", 2, 2},  // a sequence cut short by the end is not read past it
        {"\xF0\x9F\x98\x80\\#", "\xF0\x9F\x98\x80#", 2, 3},
    };
    const bool saved = g_LayersMode;
    for (const Case& c : cases) {
        // Conversion works in place, so each mode gets its own writable copy.
        std::string buf = c.text;
        g_LayersMode = false;
        EXPECT_EQ(Support_ConvertLegacyNewlines(buf.data()), c.count) << c.text;
        EXPECT_STREQ(buf.c_str(), c.withoutLayers) << c.text;
        std::string untouched = c.text;
        g_LayersMode = true;
        EXPECT_EQ(Support_ConvertLegacyNewlines(untouched.data()), c.layersCount) << c.text;
        EXPECT_EQ(untouched, c.text);
    }
    g_LayersMode = saved;
    EXPECT_EQ(Support_ConvertLegacyNewlines(nullptr), 0);
}

TEST_F(Csv, RowsColumnsAndQuotes) {
    // The first row sets the width to 2, so the 4 in the second row is dropped. The blank line
    // makes no row, which puts "5" in row 2, and the cell beside it is never set.
    const int grid = Support_LoadCSV(File("t.csv", "x,y\n1,\"2,3\",4\n\n5").c_str());
    ASSERT_EQ(grid, 0);
    const FakeGrid& g = g_Grids[0];
    EXPECT_EQ(g.width, 2);
    EXPECT_EQ(g.height, 3);
    const std::map<std::pair<int, int>, std::string> expected = {
        {{0, 0}, "x"}, {{1, 0}, "y"}, {{0, 1}, "1"}, {{1, 1}, "2,3"}, {{0, 2}, "5"}};
    EXPECT_EQ(g.cells, expected);
}

// Covers quoting and line ends. A doubled quote inside quotes stands for one quote, \r and \n both
// end a row, and blank rows count neither at the start nor in between.
TEST_F(Csv, CellTable) {
    struct Case {
        const char* text;
        int width, height;
        std::vector<std::string> firstRow;  // cells set in row 0, by column
    } cases[] = {
        {"\"a\"\"b\"", 1, 1, {"a\"b"}},
        {"\"\",b", 2, 1, {"", "b"}},
        {"\"a,b\",c\nx", 2, 2, {"a,b", "c"}},  // a quoted comma does not count as a column
        {"a,b\r\n\r\nc,d\r\n", 2, 2, {"a", "b"}},
        {"a\"b\"c", 1, 1, {"ab\"c"}},           // a lone quote is held back until the next one
        {"\"open,ended", 1, 1, {"open,ended"}},
        {",,", 3, 1, {"", "", ""}},
        {"\"x\"y\",z", 2, 1, {"xy", "z"}},       // closes only before a comma or the row's end
        {"\r\n\n\ra\n", 1, 1, {"a"}},
    };
    for (const Case& c : cases) {
        g_Grids.clear();
        const int grid = Support_LoadCSV(File("c.csv", c.text).c_str());
        ASSERT_EQ(grid, 0) << c.text;
        const FakeGrid& g = g_Grids[0];
        EXPECT_EQ(g.width, c.width) << c.text;
        EXPECT_EQ(g.height, c.height) << c.text;
        for (size_t col = 0; col < c.firstRow.size(); ++col) {
            // Looks the cell up with find, because operator[] would create a missing cell as an
            // empty text and hide that it was never set.
            const auto it = g.cells.find({static_cast<int>(col), 0});
            ASSERT_NE(it, g.cells.end()) << c.text << " column " << col;
            EXPECT_EQ(it->second, c.firstRow[col]) << c.text << " column " << col;
        }
    }
}

TEST_F(Csv, Refusals) {
    EXPECT_EQ(Support_LoadCSV((m_dir / "missing.csv").c_str()), -1);
    EXPECT_EQ(Support_LoadCSV(nullptr), -1);
    EXPECT_EQ(Support_LoadCSV(File("empty.csv", "").c_str()), -1);
    EXPECT_EQ(Support_LoadCSV(File("blank.csv", "\r\n\n\r").c_str()), -1);
    EXPECT_EQ(Support_LoadCSV(m_dir.c_str()), -1);  // a folder is not a file
    EXPECT_TRUE(g_Grids.empty());

    // The file itself is good, so the two failures that follow can only come from the grid side:
    // first a refused grid, then no target at all.
    const std::string ok = File("ok.csv", "a,b\n");
    g_RefuseGrids = true;
    EXPECT_EQ(Support_LoadCSV(ok.c_str()), -1);
    g_RefuseGrids = false;
    Support_SetCsvGridTarget(nullptr);
    EXPECT_EQ(Support_LoadCSV(ok.c_str()), -1);
    EXPECT_TRUE(g_Grids.empty());
}

TEST_F(Csv, GridTooLargeIsRefused) {
    // 50,001 columns by 50,001 rows would need more cells than an int can count.
    std::string text(50000, ',');
    text += "\n";
    // With the comma row this makes 50,001 rows, and 50,001 * 50,001 = 2,500,100,001 is above the
    // int limit of 2,147,483,647. The file itself stays near 150 KB.
    for (int i = 0; i < 50000; ++i) text += "x\n";
    CaptureErrors log;
    EXPECT_EQ(Support_LoadCSV(File("big.csv", text).c_str()), -1);
    // The refusal has to come before a grid is requested, not after.
    EXPECT_TRUE(g_Grids.empty());
    EXPECT_NE(log.Text().find("too large"), std::string::npos);
}

namespace {
// Contents by file name. They are globals because the file access hooks are plain function
// pointers and cannot carry state.
std::map<std::string, std::string> g_SaveArea, g_Bundle;
// Returns a fresh MemoryManager buffer that the caller owns, or null for an unknown name, in which
// case outSize is not written. The buffer is one byte longer than the reported size.
char* FakeRead(std::map<std::string, std::string>& where, const char* name, int* outSize) {
    auto it = where.find(name);
    if (it == where.end()) return nullptr;
    auto* p = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(it->second.size()) + 1, __FILE__, __LINE__, true));
    std::memcpy(p, it->second.data(), it->second.size());
    *outSize = static_cast<int>(it->second.size());
    return p;
}
char* ReadSave(const char* name, int* outSize) { return FakeRead(g_SaveArea, name, outSize); }
char* ReadBundle(const char* name, int* outSize) { return FakeRead(g_Bundle, name, outSize); }
bool WriteSave(const char* name, const void* data, int size) {
    g_SaveArea[name] = std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    return true;
}
}  // namespace

TEST_F(Csv, SaveAreaComesBeforeTheGameFolder) {
    // The two versions of both.csv differ in content, so the cell that arrives tells which source
    // was read.
    g_SaveArea = {{"both.csv", "save"}};
    g_Bundle = {{"both.csv", "bundle,x"}, {"game.csv", "game"}};
    const SupportFileAccess fake = {ReadSave, ReadBundle, WriteSave};
    Support_SetFileAccess(&fake);
    ASSERT_EQ(Support_LoadCSV("both.csv"), 0);
    EXPECT_EQ(g_Grids[0].cells[std::make_pair(0, 0)], "save");
    // Handle 1, since the grid of the first load is still in the list.
    ASSERT_EQ(Support_LoadCSV("game.csv"), 1);
    EXPECT_EQ(g_Grids[1].cells[std::make_pair(0, 0)], "game");
    EXPECT_EQ(Support_LoadCSV("neither.csv"), -1);
    EXPECT_TRUE(Support_WriteSaveFile("w.txt", "abc", 3));
    EXPECT_EQ(g_SaveArea["w.txt"], "abc");
}
