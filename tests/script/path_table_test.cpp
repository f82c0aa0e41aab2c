// The path table: indices that never move, names, assignment and duplication, and the PATH
// chunk reader with its bounds.
#include <gtest/gtest.h>

#include <string>

#include "core/chunk_reader.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "support/game_data_writer.h"

using namespace pwtest;

namespace {

// Each test gets a newly initialised table, so the first path added has index 0 and the tests can
// use fixed indices.
class PathTableTest : public ::testing::Test {
protected:
    void SetUp() override { Path_Init(); }
    void TearDown() override { Path_Shutdown(); }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. It returns an
// empty string when nothing is thrown, and lets exceptions of other types through.
std::string ErrorOf(void (*fn)())
{
    try {
        fn();
    } catch (const TWPWLException& e) {
        return e.message;
    }
    return "";
}

TEST_F(PathTableTest, IndicesNamesAndEmptyEntries)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Path_Add(), i);
    // The x of 5 marks the contents of path 0. Wherever it turns up later, that entry was copied
    // from here.
    Path_Data(0)->AddPoint(5, 6, 100);
    // The steps run in order on one table, and each depends on those before it. Deleting leaves an
    // empty entry behind, so count stays at 4 while live falls to 3, and the next add gives index
    // 4 instead of reusing 1.
    struct Step {
        const char* what;
        int (*act)();  // its result
        int result;
        int count, live;
    } steps[] = {
        {"add on three", [] { return Path_Add(); }, 3, 4, 4},
        {"delete 1", [] { return int(Path_Delete(1)); }, 1, 4, 3},
        {"delete 1 again", [] { return int(Path_Delete(1)); }, 0, 4, 3},
        {"the next add appends", [] { return Path_Add(); }, 4, 5, 4},
        {"duplicate of a deleted path", [] { return Path_Duplicate(1); }, -1, 5, 4},
        {"duplicate of 0", [] { return Path_Duplicate(0); }, 5, 6, 5},
        {"assign onto a deleted entry", [] { return int(Path_Assign(1, 0)); }, 1, 6, 6},
        {"assign from a deleted entry", [] { Path_Delete(4); return int(Path_Assign(2, 4)); }, 0, 6, 5},
        {"assign outside the table", [] { return int(Path_Assign(6, 0)) + int(Path_Assign(-1, 0)); }, 0, 6, 5},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.act(), s.result) << s.what;
        EXPECT_EQ(Path_Count(), s.count) << s.what;
        EXPECT_EQ(Path_CountLive(), s.live) << s.what;
    }
    // The state after all steps. Path 2 still has its name and no copied point, because assigning
    // from the deleted path 4 failed. Paths 2 and 3 have no points, yet GetPoint(0) must return
    // one there, with x 0.
    struct Entry {
        int index;
        bool exists;
        const char* name;
        float firstX;  // of the first control point
    } entries[] = {
        {0, true, "__newpath0", 5}, {1, true, "", 5},  // recreated by Path_Assign: no name
        {2, true, "__newpath2", 0}, {3, true, "__newpath3", 0}, {4, false, "<undefined>", 0},
        {5, true, "__newpath5", 5}, {6, false, "<undefined>", 0}, {-1, false, "<undefined>", 0},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(Path_Exists(e.index), e.exists) << e.index;
        EXPECT_STREQ(Path_Name(e.index), e.name) << e.index;
        EXPECT_EQ(Path_Data(e.index) != nullptr, e.exists) << e.index;
        if (e.exists) {
            EXPECT_EQ(Path_Data(e.index)->GetPoint(0)->x, e.firstX) << e.index;
        }
    }
    // A name has to match in full and in case. Deleted entries are not found by their old names,
    // and path 1 lost its name when Path_Assign recreated it.
    struct Lookup {
        const char* name;
        int index;
    } lookups[] = {
        {"__newpath3", 3}, {"__NEWPATH3", -1}, {"__newpath4", -1},  // deleted
        {"__newpath1", -1}, {"", -1},                                // the unnamed entry is passed over
        {"__newpath", -1},
    };
    for (const Lookup& l : lookups) EXPECT_EQ(Path_Find(l.name), l.index) << l.name;
}

TEST_F(PathTableTest, AssigningAPathToItselfIsAnError)
{
    Path_Add();
    Path_Add();
    Path_Data(1)->AddPoint(1, 2, 100);
    EXPECT_EQ(ErrorOf([] { Path_Assign(1, 1); }), "ERROR: Can not assign a path to itself!");
    {
        // While this object lives, the same call returns false instead of throwing. The inner
        // braces end its life before the assignments further down.
        CodeErrorSuppressor quiet;
        EXPECT_FALSE(Path_Assign(1, 1));
    }
    // The pending flag is global and would otherwise carry over into the calls that follow.
    g_CodeErrorPending = false;
    EXPECT_EQ(Path_Data(1)->GetNumber(), 1);
    EXPECT_TRUE(Path_Assign(0, 1));
    EXPECT_EQ(Path_Data(0)->GetNumber(), 1);
    EXPECT_STREQ(Path_Name(0), "__newpath0");  // an existing target keeps its name
}

// ---- the PATH chunk ------------------------------------------------------------------------------
struct Built {
    Bytes file;
    uint32_t chunk = 0;  // header offset
    // The header takes 8 bytes, four for the chunk's name and four for its size.
    uint32_t body() const { return chunk + 8; }
    // The size is stored with its lowest byte first: the bytes 44, 1, 0, 0 give 44 + 256 = 300. It
    // does not include the header.
    uint32_t size() const { return uint32_t(file[chunk + 4]) | uint32_t(file[chunk + 5]) << 8 | uint32_t(file[chunk + 6]) << 16 | uint32_t(file[chunk + 7]) << 24; }
    uint32_t U32At(uint32_t at) const { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24; }
};

// Builds a file whose PATH chunk has four entries: a smooth closed loop, an empty slot, a path
// with odd values, and one without points. The empty slot still takes index 1, so the later two
// are 2 and 3.
Built BuildPaths()
{
    GameDataWriter w;
    PathDef loop;
    loop.name = "pth_loop";
    loop.kind = 1;
    loop.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}, {0, 64, 200}};
    w.AddPath(loop);
    w.AddEmptyPathSlot();
    PathDef wild;  // a damaged precision, far-apart points
    wild.name = "pth_wild";
    wild.kind = 7;
    wild.closed = 5;
    wild.precision = 40;
    wild.points = {{0, 0, 100}, {1e6f, 0, 100}, {1e6f, 1e6f, 100}};
    w.AddPath(wild);
    PathDef bare;
    bare.name = "Pth_Bare";
    bare.closed = 0;
    w.AddPath(bare);
    w.AddCode("pwl_Script_after", "exit.i\n");  // a chunk after PATH, so reads past it stay in the file
    Built b;
    b.file = w.Build();
    b.chunk = w.ChunkOffset("PATH");
    return b;
}

bool Load(Built& b, std::string* error)
{
    ImageReader image(b.file.data(), b.file.size());
    // The reader gets the whole file, since the chunk's entries hold file offsets. The body and
    // size passed along are the limits that records must stay within.
    return Path_Load(image, b.body(), b.size(), error);
}

TEST_F(PathTableTest, ChunkRecordsBecomePaths)
{
    Built b = BuildPaths();
    std::string error;
    ASSERT_TRUE(Load(b, &error)) << error;
    EXPECT_EQ(Path_Count(), 4);
    EXPECT_EQ(Path_CountLive(), 3);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_EQ(Path_Find("pth_loop"), 0);
    EXPECT_EQ(Path_Find("Pth_Bare"), 3);
    EXPECT_EQ(Path_Find("pth_bare"), -1);

    const CPath* loop = Path_Data(0);
    EXPECT_EQ(loop->GetKind(), 1);
    // BuildPaths sets neither closed nor precision for this path, so both checks see the defaults
    // of PathDef after a trip through the file.
    EXPECT_TRUE(loop->IsClosed());
    EXPECT_EQ(loop->GetPrecision(), 4);
    EXPECT_EQ(loop->GetNumber(), 4);
    EXPECT_EQ(loop->GetPoint(3)->speed, 200);
    EXPECT_GT(loop->GetComputedCount(), 8);  // recomputed at once: a smooth loop
    EXPECT_GT(loop->GetLength(), 150);

    // Kind and precision as stored; the subdivision stops at 8 levels all the same.
    const CPath* wild = Path_Data(2);
    EXPECT_EQ(wild->GetKind(), 7);
    EXPECT_EQ(wild->GetPrecision(), 40);
    // The stored value is 5, and anything but zero counts as closed.
    EXPECT_TRUE(wild->IsClosed());
    EXPECT_EQ(wild->GetComputedCount(), 4);  // kind 7 computes as straight: three points and the close
    Path_Data(2)->SetKind(1);
    // Changing the kind recomputes at once. Halving a segment through 8 levels gives 1 + 2 + 4 +
    // ... + 128 = 255 points. The closed path has three segments, and one closing point follows,
    // so the total is 766.
    EXPECT_EQ(wild->GetComputedCount(), 3 * 255 + 1);

    const CPath* bare = Path_Data(3);
    EXPECT_EQ(bare->GetNumber(), 0);
    EXPECT_FALSE(bare->IsClosed());
    EXPECT_EQ(Path_Add(), 4);  // the table was sized to exactly the stored count
}

TEST_F(PathTableTest, DamagedChunksAreRefusedWhole)
{
    Built good = BuildPaths();
    // The body starts with the entry count, followed by one record offset for each entry. Entry 0
    // is therefore at +4 and entry 2 at +12, with the empty slot between them.
    const uint32_t loopRecord = good.U32At(good.body() + 4);
    const uint32_t wildRecord = good.U32At(good.body() + 12);
    // One point more than the rest of the chunk holds: the next chunk's bytes, not the path's.
    const uint32_t pastChunk = (good.body() + good.size() - (wildRecord + 20)) / 12 + 1;
    struct Case {
        const char* what;
        uint32_t at;  // file offset of the word to patch
        uint32_t value;
        const char* error;
    } cases[] = {
        {"count past the chunk", good.body(), 0x40000000u, "PATH count does not fit its chunk"},
        {"record before the chunk", good.body() + 4, 8, "PATH entry 0: record lies before its chunk"},
        {"record past the file", good.body() + 4, 0xFFFFFFF0u, "PATH entry 0: record leaves its chunk"},
        {"record header across the chunk end", good.body() + 4, good.body() + good.size() - 8, "PATH entry 0: "},
        {"name outside the file", loopRecord, 0xFFFFFF00u, "PATH entry 0: name leaves the file"},
        {"points past the chunk", wildRecord + 16, pastChunk, "PATH entry 2: path points leave their chunk"},
        {"huge point count", wildRecord + 16, 0xFFFFFFFFu, "PATH entry 2: path points leave their chunk"},
    };
    // What a refused chunk must leave: the table that was there.
    for (const Case& c : cases) {
        // Each case starts with a table of one known path. A load that replaced it before failing
        // would show up in the count or the name below.
        Path_FreeAll();
        Path_Add();
        // The patch goes into a copy, so damage from one case does not reach the next.
        Built b = good;
        ASSERT_LT(c.at + 4, b.file.size()) << c.what;
        PatchU32(b.file, c.at, c.value);
        std::string error;
        EXPECT_FALSE(Load(b, &error)) << c.what;
        // Only the beginning of the message is compared. The row whose text ends after the entry
        // number accepts any reason given for that entry.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(Path_Count(), 1) << c.what;
        EXPECT_STREQ(Path_Name(0), "__newpath0") << c.what;
    }
}

}  // namespace
