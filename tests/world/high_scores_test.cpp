/*
 * Checks the ten-place score table through its functions, its file and its script built-ins. Each
 * test gets its own save folder from the fixture, which hooks that folder and the file writer into
 * the table and unhooks them afterwards. File tests build bytes by hand, or save, reset with
 * HighScore_Init and load again, so that what is read can only have come from the file. The table,
 * its changed flag, the function registry and the global objects are shared by the whole process,
 * which is why set-up and tear-down put them back in a fixed order. The last test runs the
 * start-up and shut-down steps against a folder of its own.
 */
#include "world/high_scores.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/builtin_families.h"
#include "app/game_header.h"
#include "app/input_builtins.h"
#include "app/platform_start.h"
#include "app/services.h"
#include "support/builtin_call.h"
#include "support/engine_run.h"
#include "core/console_capture.h"
#include "core/global_objects.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The running test's save folder, ending in a slash. It is a global because the save area hook is
// a plain function that takes no arguments and can't carry a fixture with it.
std::string g_folder;
const char* TestFolder() { return g_folder.c_str(); }

// Appends the low byte first: 300 becomes 2C 01 00 00.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry as the file holds it: length, name, 0xF0 padding, value.
void PutEntry(Bytes& b, const std::string& name, int32_t value) {
    PutU32(b, static_cast<uint32_t>(name.size()));
    // The padding below is measured on the whole buffer. That equals padding the name, because the
    // header is 8 bytes and each entry ends on a multiple of 4: a 5-byte name gets 3 bytes, an
    // 8-byte name none.
    b.insert(b.end(), name.begin(), name.end());
    while (b.size() % 4) b.push_back(0xF0);
    PutU32(b, static_cast<uint32_t>(value));
}

// A whole file: header with its size, then the entries given (a file may hold fewer).
Bytes MakeFile(const std::vector<std::pair<std::string, int32_t>>& entries) {
    Bytes b = {'H', 'I', 'S', 'C'};
    // Holds the place of the size word, which is known only once the entries are in.
    PutU32(b, 0);
    for (const auto& [name, value] : entries) PutEntry(b, name, value);
    const auto size = static_cast<uint32_t>(b.size());
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

// Ten names already in rank order, values falling by 10: prefix1 has 1000, prefix10 has 910.
std::vector<std::pair<std::string, int32_t>> TenEntries(const std::string& prefix) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int i = 0; i < kHighScoreCount; ++i) out.emplace_back(prefix + std::to_string(i + 1), 1000 - 10 * i);
    return out;
}

// Gives each test an empty default table, a cleared changed flag, an empty registry and a folder
// that doesn't exist yet. The static helpers turn the table into text, so one comparison covers
// all ten places.
class HighScoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // The process id and a running number keep parallel runs and successive tests apart. The
        // save folder sits one level inside the unique one, so tests can put other files beside it
        // and still have them removed.
        g_folder = (fs::temp_directory_path() /
                    ("pw_hiscore_" + std::to_string(getpid()) + "_" + std::to_string(++serial)) / "save")
                       .string() +
                   "/";
        // Registering and constructing come before HighScore_Init, because the default name is a
        // global object; without it the places would be filled with empty names.
        HighScore_RegisterGlobals();
        GlobalObjects_ConstructAll();
        HighScore_SetSaveArea(TestFolder);
        HighScore_SetFileWriter(LoadSave_ReplaceFile);
        HighScore_Init();
        HighScore_Load();  // no file yet: only clears the changed flag
        Code_Function_Free();
    }
    void TearDown() override {
        Code_Function_Free();
        // Unhooked before the save below, so a change still pending from the test only has its
        // flag cleared and writes nothing.
        HighScore_SetSaveArea(nullptr);
        HighScore_SetFileWriter(nullptr);
        HighScore_Save();  // clears the changed flag without a folder
        GlobalObjects_DestroyAll();
        HighScore_Init();
        // The path ends in a slash, so the first parent_path only drops that slash and the second
        // climbs from the save folder to the unique one, which goes with all it holds.
        fs::remove_all(fs::path(g_folder).parent_path().parent_path());
    }

    static fs::path FilePath() { return fs::path(g_folder) / kHighScoreFileName; }
    // Makes the folder itself, since the fixture only names it, and replaces the bytes of an
    // earlier file.
    static void WriteFile(const Bytes& bytes) {
        fs::create_directories(g_folder);
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that can't be opened gives an empty result, not an error.
    static Bytes ReadFile() {
        std::ifstream in(FilePath(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Keeps a place without a name, shown as (none), apart from a place whose name is an empty
    // text.
    static std::string Name(int place) {
        const char* n = HighScore_GetName(place);
        return n ? n : "(none)";
    }
    // The whole table as one text, "name=value" per place.
    static std::string Table() {
        std::string out;
        for (int place = 1; place <= kHighScoreCount; ++place)
            out += Name(place) + "=" + std::to_string(HighScore_GetValue(place)) + (place < kHighScoreCount ? " " : "");
        return out;
    }
    static std::string DefaultTable() {
        std::string out;
        for (int place = 1; place <= kHighScoreCount; ++place) out += std::string("<nobody>=0") + (place < 10 ? " " : "");
        return out;
    }
};

// ---- the table --------------------------------------------------------------------------

TEST_F(HighScoreTest, StartsWithTenNobodiesAtZero) {
    // DefaultTable spells the name out, so the comparisons in these tests mean nothing if the
    // constant differs from the global object.
    ASSERT_STREQ(HighScore_DefaultName(), kDefaultPlayerName);
    EXPECT_EQ(Table(), DefaultTable());
    EXPECT_FALSE(HighScore_Changed());
    // Nothing is below 0: a score of 0 does not enter.
    HighScore_Add("zero", 0);
    EXPECT_EQ(Table(), DefaultTable());
    EXPECT_FALSE(HighScore_Changed());
}

// The name is looked up when the table is filled, so destroying the object shows at the next Init
// and constructing it again shows at the next Clear.
TEST_F(HighScoreTest, DefaultNameIsAGlobalObjectAndAnEmptyTextWithoutIt) {
    GlobalObjects_DestroyAll();
    EXPECT_EQ(HighScore_DefaultName(), nullptr);
    HighScore_Init();
    EXPECT_EQ(Name(1), "");
    EXPECT_EQ(Name(10), "");
    HighScore_RegisterGlobals();
    GlobalObjects_ConstructAll();
    HighScore_Clear();
    EXPECT_EQ(Name(1), "<nobody>");
}

// An add goes in after every entry that is at least as large. So second lands behind first at 10,
// and 20 slots in between 30 and the pair.
TEST_F(HighScoreTest, AddKeepsRankOrderAndEqualValuesInArrivalOrder) {
    HighScore_Add("first", 10);
    HighScore_Add("second", 10);
    EXPECT_EQ(Name(1), "first");
    EXPECT_EQ(Name(2), "second");
    HighScore_Add("top", 30);
    HighScore_Add("middle", 20);
    HighScore_Add("low", 5);
    EXPECT_EQ(Table(), "top=30 middle=20 first=10 second=10 low=5 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 "
                       "<nobody>=0");
    EXPECT_TRUE(HighScore_Changed());
    // Negative scores are below every default entry and never enter a full default tail.
    HighScore_Add("negative", -1);
    EXPECT_EQ(Name(6), "<nobody>");
}

TEST_F(HighScoreTest, FullTableDropsTheTenthAndRefusesWhatIsNotBetter) {
    // Fills the table from p1 with 99 down to p10 with 90, leaving no default entry.
    for (int i = 1; i <= kHighScoreCount; ++i) HighScore_Add(("p" + std::to_string(i)).c_str(), 100 - i);
    EXPECT_EQ(Name(10), "p10");
    HighScore_Add("new", 95);  // between p4 (96) and p5 (95): after the equal one
    EXPECT_EQ(Name(5), "p5");
    EXPECT_EQ(Name(6), "new");
    EXPECT_EQ(Name(10), "p9");
    // p10 with 90 fell off the end when new came in, so p9 with 91 is now the last and sets the
    // value to beat.
    EXPECT_EQ(HighScore_GetValue(10), 91);
    HighScore_Add("equal to the last", 91);  // no entry is smaller
    HighScore_Add("below", 10);
    EXPECT_EQ(Name(10), "p9");
}

TEST_F(HighScoreTest, PlacesOutsideOneToTenGiveNoNameAndZero) {
    HighScore_Add("someone", 7);
    // The two extremes matter too: INT32_MIN - 1 doesn't fit an int, so a place has to be checked
    // before it is turned into an index.
    for (int place : {0, -1, 11, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(HighScore_GetName(place), nullptr) << place;
        EXPECT_EQ(HighScore_GetValue(place), 0) << place;
    }
    EXPECT_EQ(HighScore_GetValue(1), 7);
}

// Clear empties the places but leaves the flag as it found it, here still raised by the add.
TEST_F(HighScoreTest, ClearKeepsTheChangedFlag) {
    HighScore_Add("gone", 50);
    HighScore_Clear();
    EXPECT_EQ(Table(), DefaultTable());
    EXPECT_TRUE(HighScore_Changed());
}

// ---- the file ---------------------------------------------------------------------------

TEST_F(HighScoreTest, SaveWritesTheLayoutWithPadding) {
    HighScore_Add("five5", 300);      // 5 bytes: 3 bytes of padding
    HighScore_Add("eight888", 200);   // 8 bytes: none
    HighScore_Add(nullptr, 100);      // no name: length 0, value 0
    HighScore_Save();
    EXPECT_FALSE(HighScore_Changed());
    Bytes expected = {'H', 'I', 'S', 'C'};
    PutU32(expected, 0);
    // This entry is written out byte by byte instead of through PutEntry, so the padding is
    // checked against literal values and not against the helper's own rule.
    PutU32(expected, 5);
    for (char c : std::string("five5")) expected.push_back(static_cast<uint8_t>(c));
    expected.insert(expected.end(), {0xF0, 0xF0, 0xF0});
    PutU32(expected, 300);
    PutEntry(expected, "eight888", 200);
    PutU32(expected, 0);
    PutU32(expected, 0);
    // Seven default entries follow the three added ones. Each takes 4 + 8 + 4 = 16 bytes, so the
    // whole file is 8 + 16 + 16 + 8 + 112 = 160 bytes.
    for (int i = 3; i < kHighScoreCount; ++i) PutEntry(expected, "<nobody>", 0);
    const auto size = static_cast<uint32_t>(expected.size());
    std::memcpy(expected.data() + 4, &size, 4);
    EXPECT_EQ(ReadFile(), expected);
}

TEST_F(HighScoreTest, SaveAndLoadRoundTrip) {
    const std::string longest(kHighScoreMaxNameBytes, 'x');
    HighScore_Add(longest.c_str(), 1000);
    HighScore_Add("\xC3\xA9lodie", 900);
    // An empty name is not the same as a null one: it is also stored with length 0, but its value
    // of 800 is kept.
    HighScore_Add("", 800);
    HighScore_Add("abc", -5);  // does not enter: every default is larger
    HighScore_Add("neg", INT32_MAX);
    const std::string saved = Table();
    HighScore_Save();
    HighScore_Init();
    // Makes sure the reset really emptied the table; otherwise the comparison after the load would
    // prove nothing.
    ASSERT_NE(Table(), saved);
    HighScore_Load();
    // The empty name is stored as "no name".
    std::string expected = saved;
    // The leading space finds the entry with nothing before its equals sign, and 5 is the length
    // of that text.
    expected.replace(expected.find(" =800"), 5, " (none)=800");
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(Name(2), longest);
    EXPECT_FALSE(HighScore_Changed());
}

TEST_F(HighScoreTest, SaveOnlyWhenChangedAndCreatesTheFolders) {
    HighScore_Save();
    EXPECT_FALSE(fs::exists(FilePath()));
    // Clear doesn't raise the changed flag, so the save that follows has nothing to do.
    HighScore_Clear();  // clearing alone is not written
    HighScore_Save();
    EXPECT_FALSE(fs::exists(FilePath()));
    HighScore_Add("kept", 5);
    HighScore_Save();
    ASSERT_TRUE(fs::exists(FilePath()));
    // A clear after the save does not reach the file; the next start finds the old table.
    HighScore_Clear();
    HighScore_Save();
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(Name(1), "kept");
    // A clear after an add is written.
    HighScore_Add("again", 6);
    HighScore_Clear();
    HighScore_Save();
    HighScore_Init();
    // Puts something in the table that the load must replace. Without it the table would already
    // match the defaults and the test would pass with no file read.
    HighScore_Add("temporary", 1);
    HighScore_Load();
    EXPECT_EQ(Table(), DefaultTable());
}

// The table replaces its file whole: a link planted under its name is replaced, never written
// through, so a file outside the save area keeps its bytes.
TEST_F(HighScoreTest, SaveReplacesALinkInsteadOfWritingThroughIt) {
    fs::create_directories(g_folder);
    // Lies beside the save folder but inside the test's unique one, so tear-down removes it.
    const fs::path outside = fs::path(g_folder).parent_path().parent_path() / "outside.dat";
    { std::ofstream(outside, std::ios::binary) << "keep"; }
    fs::create_symlink(outside, FilePath());
    HighScore_Add("linked", 5);
    HighScore_Save();
    EXPECT_EQ(pwtest::ReadWholeFile(outside), "keep");
    // The link's target being intact is half the check; the name must also have become a plain
    // file, which the load below then reads.
    EXPECT_FALSE(fs::is_symlink(FilePath()));
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(Name(1), "linked");
}

TEST_F(HighScoreTest, SaveThatCannotCreateTheFileLosesTheChangesQuietly) {
    // The file can't take the place of a folder with the same name, so the writer fails.
    fs::create_directories(FilePath());  // a folder where the file should go
    HighScore_Add("lost", 5);
    CaptureErrors errors;
    HighScore_Save();
    // The flag is cleared although nothing was written, so a later save won't try again until
    // something changes.
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(errors.Text(), "");
    EXPECT_TRUE(fs::is_directory(FilePath()));
}

TEST_F(HighScoreTest, NameLongerThanTheReaderTakesIsCutAtACharacterBoundary) {
    // 255 bytes then a two-byte character straddling the limit, then more.
    std::string name(kHighScoreMaxNameBytes - 1, 'a');
    // The two-byte character would fill bytes 256 and 257. Cutting at 256 would split it, so the
    // whole character goes and 255 bytes remain.
    name += "\xC3\xA9tail";
    HighScore_Add(name.c_str(), 500);
    HighScore_Add("second", 400);
    HighScore_Save();
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(Name(1), std::string(kHighScoreMaxNameBytes - 1, 'a'));
    // The entry after the cut one must still be found, which shows that the length written matches
    // the shortened name.
    EXPECT_EQ(Name(2), "second");
    EXPECT_EQ(HighScore_GetValue(2), 400);
}

TEST_F(HighScoreTest, NoSaveAreaMeansNoFile) {
    // Two ways of having no save area: no hook at all, and a hook that answers with an empty text.
    // Both must act the same.
    for (HighScoreSaveAreaFn area : {static_cast<HighScoreSaveAreaFn>(nullptr),
                                     static_cast<HighScoreSaveAreaFn>([]() -> const char* { return ""; })}) {
        HighScore_SetSaveArea(area);
        HighScore_Add("nowhere", 5);
        HighScore_Save();
        EXPECT_FALSE(HighScore_Changed());
        HighScore_Load();
        EXPECT_EQ(Name(1), "nowhere");
        // Empties the table so the next round finds its own entry at place 1, not the one left by
        // this round.
        HighScore_Clear();
    }
    EXPECT_FALSE(fs::exists(FilePath()));
    // An empty folder joined to the file name would give a relative path, so the working directory
    // is checked as well.
    EXPECT_FALSE(fs::exists(kHighScoreFileName));
}

TEST_F(HighScoreTest, LongNameStopsTheReadingAtThatEntry) {
    // Entry 3 claims 257 bytes: entries 1 and 2 load, entry 3 loses its name but keeps its
    // value, and 4 to 10 keep what they held.
    HighScore_Add("before", 7);
    HighScore_Add("before", 6);
    HighScore_Add("third", 5);
    HighScore_Add("fourth", 4);
    Bytes b = {'H', 'I', 'S', 'C'};
    PutU32(b, 0);
    PutEntry(b, "one", 100);
    PutEntry(b, "two", 90);
    PutU32(b, kHighScoreMaxNameBytes + 1);  // nothing after it is read
    const auto size = static_cast<uint32_t>(b.size());
    // The size word fits the bytes exactly, 8 + 12 + 12 + 4 = 36, so it is the length of 257 that
    // ends the reading and not a wrong size.
    std::memcpy(b.data() + 4, &size, 4);
    WriteFile(b);
    CaptureErrors errors;
    HighScore_Load();
    EXPECT_EQ(Table(), "one=100 two=90 (none)=5 fourth=4 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 "
                       "<nobody>=0");
    // Entries read before the stop count as loaded: the flag is cleared and nothing is logged,
    // unlike the damaged files in the table further down.
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(errors.Text(), "");
}

// Files that are not read: the table stays as it was (here the defaults), the changed flag is
// cleared, and only a file that claims to be ours yet is damaged is logged.
struct BadFile {
    const char* what;
    // Builds the bytes when the test reaches the row.
    std::function<Bytes()> make;
    bool logged;
};

// keep must not exceed the size, or resize would add zero bytes instead of cutting.
Bytes Truncate(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

// Overwrites four bytes in place, so at + 4 must lie within the buffer. The rows below use offset
// 0 for the magic, 4 for the size and 8 for the first name's length.
Bytes WithU32(Bytes b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
}

// With prefix n each entry takes 12 bytes, so the full file has 128. Cutting 2 leaves 126 against
// a stored 128. A stored size of 108 ends inside the ninth entry, which spans bytes 104 to 115.
const BadFile kBadFiles[] = {
    {"empty", [] { return Bytes{}; }, false},
    {"three bytes", [] { return Bytes{'H', 'I', 'S'}; }, false},
    {"header cut in its size", [] { return Bytes{'H', 'I', 'S', 'C', 8, 0}; }, false},
    {"foreign magic", [] { return WithU32(MakeFile(TenEntries("n")), 0, 0x43534948u + 1); }, false},
    {"lower-case magic", [] { Bytes b = MakeFile(TenEntries("n")); b[0] = 'h'; return b; }, false},
    {"stored size one past the end", [] { Bytes b = MakeFile(TenEntries("n")); return WithU32(b, 4, static_cast<uint32_t>(b.size() + 1)); }, true},
    {"stored size 0xFFFFFFFF", [] { return WithU32(MakeFile(TenEntries("n")), 4, 0xFFFFFFFFu); }, true},
    {"truncated in the last value", [] { Bytes b = MakeFile(TenEntries("n")); return Truncate(b, b.size() - 2); }, true},
    {"header only", [] { return MakeFile({}); }, true},
    {"stored size below the header", [] { return WithU32(MakeFile(TenEntries("n")), 4, 4); }, true},
    {"stored size 0 (never finished)", [] { return WithU32(MakeFile(TenEntries("n")), 4, 0); }, true},
    {"nine entries", [] { auto e = TenEntries("n"); e.pop_back(); return MakeFile(e); }, true},
    {"first length runs past the end", [] { return WithU32(MakeFile(TenEntries("n")), 8, 200); }, true},
    {"length 256 with few bytes left", [] { auto e = TenEntries("n"); e.resize(9); e.emplace_back("", 0); Bytes b = MakeFile(e); b = WithU32(b, b.size() - 8, 256); return b; }, true},
    {"stored size cuts the ninth entry", [] { Bytes b = MakeFile(TenEntries("n")); return WithU32(b, 4, static_cast<uint32_t>(b.size() - 20)); }, true},
    {"one entry", [] { return MakeFile({{"abcde", 1}}); }, true},
};

TEST_F(HighScoreTest, DamagedOrForeignFilesLeaveTheTableAlone) {
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        HighScore_Init();
        WriteFile(bad.make());
        // Adding and then clearing leaves the default table with the flag raised, so the checks
        // below can see both that the table is untouched and that the load lowered the flag.
        HighScore_Add("pending", 1);
        HighScore_Clear();
        ASSERT_TRUE(HighScore_Changed());
        CaptureErrors errors;
        HighScore_Load();
        EXPECT_EQ(Table(), DefaultTable());
        EXPECT_FALSE(HighScore_Changed());
        // Fails in both directions: a damaged file that passes silently, and a foreign or empty
        // one that is reported.
        EXPECT_EQ(!errors.Text().empty(), bad.logged) << errors.Text();
        if (bad.logged) {
            EXPECT_NE(errors.Text().find(kHighScoreFileName), std::string::npos);
        }
    }
}

TEST_F(HighScoreTest, MissingFileIsIgnoredSilently) {
    HighScore_Add("here", 3);
    CaptureErrors errors;
    HighScore_Load();
    EXPECT_EQ(Name(1), "here");
    // The entry stays in the table, but the load has cleared its flag, so a save right after this
    // would not write it.
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(errors.Text(), "");
}

TEST_F(HighScoreTest, BytesAfterTheStoredSizeAndOddPaddingAreAccepted) {
    Bytes b = MakeFile(TenEntries("p"));
    // No other byte of this file is 0xF0: the low bytes of the values run from E8 down to 8E, and
    // the names are a letter and digits.
    for (uint8_t& byte : b)
        if (byte == 0xF0) byte = 0;  // the reader does not look at the padding
    // The stored size isn't updated, so it still says 128 in a file that now has 133 bytes.
    b.insert(b.end(), {1, 2, 3, 4, 5});
    WriteFile(b);
    HighScore_Load();
    EXPECT_EQ(Name(1), "p1");
    EXPECT_EQ(HighScore_GetValue(10), 910);
}

// ---- the built-ins ----------------------------------------------------------------------

RValue Call(const char* name, std::vector<RValue> args) {
    // A string result belongs to the caller, who releases it with RValue_Free as the tests below
    // do.
    RValue result;
    RValue_SetUndefined(&result);
    int declared = 0;
    EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args, &declared)) << name;
    // Each call passes exactly as many arguments as the built-in was registered with, so a wrong
    // count in the registration fails here too.
    EXPECT_EQ(declared, static_cast<int>(args.size())) << name;
    return result;
}

RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

RValue Text(const char* t) {
    RValue v;
    RValue_InitString(&v, t);
    v.flags = 0;
    return v;
}

TEST_F(HighScoreTest, BuiltinsAreRegisteredInTheInteractionOrder) {
    Interaction_RegisterBuiltins();
    const std::pair<const char*, int> rows[] = {
        {"load_info", 1},       {"highscore_clear", 0}, {"highscore_add", 2},     {"highscore_value", 1},
        {"highscore_name", 1},  {"draw_highscore", 4},  {"get_integer", 2},
    };
    int previous = -1;
    for (const auto& [name, argc] : rows) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        // The seven must follow each other without a gap, but the first may sit at any index; -1
        // means none has been seen yet.
        if (previous >= 0) {
            EXPECT_EQ(index, previous + 1) << name;
        }
        EXPECT_EQ(Code_Function_GetArgCount(index), argc) << name;
        previous = index;
    }
}

TEST_F(HighScoreTest, BuiltinsWorkTheTable) {
    Interaction_RegisterBuiltins();
    RValue r = Call("highscore_add", {Text("Ann"), Real(42.7)});
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_UNDEFINED));
    // 50 ranks above Ann's score, which moves her to place 2.
    Call("highscore_add", {Text("Bob"), Real(50)});
    EXPECT_EQ(HighScore_GetValue(2), 42);  // the value is taken as an integer

    r = Call("highscore_name", {Real(1)});
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&r), "Bob");
    RValue_Free(&r);
    r = Call("highscore_value", {Real(2)});
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(r.val, 42);
    // Outside the table: a string without text and 0.
    r = Call("highscore_name", {Real(11)});
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&r), "");
    RValue_Free(&r);
    r = Call("highscore_value", {Real(0)});
    EXPECT_EQ(r.val, 0);

    r = Call("draw_highscore", {Real(10), Real(10), Real(200), Real(110)});
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_UNDEFINED));

    Call("highscore_clear", {});
    EXPECT_EQ(Table(), DefaultTable());
    EXPECT_TRUE(HighScore_Changed());
}

TEST_F(HighScoreTest, BuiltinArgumentErrorsNameTheBuiltin) {
    Interaction_RegisterBuiltins();
    std::string message;
    try {
        Call("highscore_add", {Text("Ann"), Text("many")});
    } catch (const TWPWLException& e) {
        message = e.message;
    }
    // True only if the message starts with the name. Had nothing been thrown, the message would be
    // empty and this would fail.
    EXPECT_EQ(message.rfind("highscore_add", 0), 0u) << message;
    // The bad second argument must stop the call before anything enters the table, although the
    // name before it was fine.
    EXPECT_EQ(Table(), DefaultTable());
}

// ---- the start-up and shut-down steps ---------------------------------------------------

TEST_F(HighScoreTest, StartUpLoadsWithTheFamiliesAndShutDownSaves) {
    const fs::path root = fs::path(g_folder).parent_path().parent_path() / "xdg";
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the text getenv pointed to. Afterwards savedXdg is used
    // only to tell whether the variable was set.
    const std::string oldXdg = savedXdg ? savedXdg : "";
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    const std::string oldName = g_Header.gameName;
    g_Header.gameName = "Score Game";
    // Comes after the variable and the game name are changed, since the folder filled below is the
    // one those two lead to.
    Win32_ResetSaveDirectory();
    fs::create_directories(root / "Score Game");
    {
        std::ofstream out(root / "Score Game" / kHighScoreFileName, std::ios::binary);
        Bytes b = MakeFile(TenEntries("saved"));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    EngineServices services;
    services.Step(Svc::HighScore_Init);
    EXPECT_EQ(Table(), DefaultTable());
    InitPWLFunctions();
    // The fixture's own folder holds no file, so this name can only have come from the game's
    // folder, loaded while the families were registered.
    EXPECT_EQ(Name(1), "saved1");
    RValue r = Call("highscore_name", {Real(10)});
    EXPECT_STREQ(RValue_StringText(&r), "saved10");
    RValue_Free(&r);
    Call("highscore_add", {Text("winner"), Real(5000)});
    services.Step(Svc::HighScore_Save);

    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(Name(1), "winner");
    // The winner's 5000 moved every saved entry down one place and pushed saved10 out of the
    // table, and the file must show that.
    EXPECT_EQ(Name(10), "saved9");

    g_Header.gameName = oldName;
    Win32_ResetSaveDirectory();
    // A variable that wasn't set before is removed again, which is not the same as leaving it
    // empty.
    if (savedXdg)
        setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
