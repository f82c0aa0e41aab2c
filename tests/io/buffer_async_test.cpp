// Asynchronous buffer saves and loads: groups and their folders, the event maps and request
// ids, use counts given back, the refusals and their texts, the group options (a "temprloc"
// path widens writes only inside the save area) and the clamped save region.
#include "io/buffer_async.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/console_capture.h"
#include "data/ds_builtins.h"
#include "data/ds_pools.h"
#include "file_fixture.h"
#include "io/buffer.h"
#include "io/buffer_builtins.h"

namespace {

using namespace pwtest;

// One reported event: the code and the map id handed to the callback of Buffer_AsyncRunPending.
// The map is a ds_map that Field reads by key.
struct Posted {
    int code, map;
};
// The static list outlives a single test, so SetUp has to clear it; otherwise the size checks
// would count events of an earlier test.
std::vector<Posted>& Events() {
    static std::vector<Posted> events;
    return events;
}

class BufferAsyncTest : public FileFixture {
protected:
    // Call finds built-ins by name, so both the map functions (for Field) and the buffer functions
    // must be registered before a test body runs.
    void SetUp() override {
        FileFixture::SetUp();
        DS_RegisterFunctions();
        Buffer_RegisterFunctions();
        Events().clear();
    }
    // g_AllowedWritePaths is global and the "temprloc" test adds to it. Freeing it here keeps an
    // admitted folder from widening writes in the next test. The base fixture goes last, mirroring
    // SetUp.
    void TearDown() override {
        Buffer_FreeAll();
        DS_FreeAll();
        PathList_Free(&g_AllowedWritePaths);
        FileFixture::TearDown();
    }
    // Makes a grow buffer of exactly the text's length with alignment 1 and writes it byte by
    // byte, so "hello world" gives 11 bytes. The cast to unsigned char keeps bytes above 127 from
    // turning into negative numbers.
    int Buffer(const std::string& bytes) {
        const int b = std::stoi(Call("buffer_create", {N(static_cast<double>(bytes.size())), N(eBuffer_Grow), N(1)}));
        for (char c : bytes) Call("buffer_write", {N(b), N(eBuffer_U8), N(static_cast<unsigned char>(c))});
        return b;
    }
    // Processes the queued requests and appends each reported event, so Events() keeps the order
    // in which they were reported.
    void Run() {
        Buffer_AsyncRunPending([](int code, int map) { Events().push_back({code, map}); });
    }
    // Call answers with text, which is why numbers in the event map are compared as "1" or "0".
    std::string Field(const Posted& e, const char* key) { return Call("ds_map_find_value", {N(e.map), S(key)}); }
    std::string Saved(const std::string& name) {
        std::ifstream in(SaveDir() + name, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Returns the whole block by Size(), not only the bytes a load filled. A load at an offset
    // therefore leaves leading bytes that the caller must skip.
    std::string Contents(int b) {
        IBuffer* buffer = Buffer_Get(b);
        return buffer ? std::string(reinterpret_cast<char*>(buffer->Data()), buffer->Size()) : "<none>";
    }
};

TEST_F(BufferAsyncTest, ASaveWithoutAGroupGoesIntoTheDefaultFolderAndReportsItsId) {
    const int b = Buffer("hello world");
    // Offset 6 and size 5 pick "world" out of "hello world". Outside a group the call itself
    // returns the request id.
    const std::string id = Call("buffer_save_async", {N(b), S("one.txt"), N(6), N(5)});
    ASSERT_NE(id, "-1");
    EXPECT_EQ(Saved("default/one.txt"), "<none>");  // nothing happens before the request is processed
    Call("buffer_poke", {N(b), N(6), N(eBuffer_U8), N('W')});  // the region was copied at the call
    Run();
    // Had the bytes been read only while running, the poke at position 6 would have made this
    // "World".
    EXPECT_EQ(Saved("default/one.txt"), "world");
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].code, 72);
    // The id in the map is the one the call returned; that is how a script matches an event to its
    // request.
    EXPECT_EQ(Field(Events()[0], "id"), id);
    EXPECT_EQ(Field(Events()[0], "status"), "1");
    EXPECT_EQ(Field(Events()[0], "error"), "0");
}

TEST_F(BufferAsyncTest, AGroupOfSavesBecomesAFolderWrittenNewestFirst) {
    const int a = Buffer("first"), b = Buffer("second");
    Call("buffer_async_group_begin", {S("slot")});
    // Inside a group each call answers -1, because the single request id for all entries comes
    // from buffer_async_group_end.
    EXPECT_EQ(Call("buffer_save_async", {N(a), S("a.dat"), N(0), N(5)}), "-1");
    EXPECT_EQ(Call("buffer_save_async", {N(b), S("same.dat"), N(0), N(6)}), "-1");
    // Shares its name with the entry before it. Going newest first, "first" is written to same.dat
    // and then overwritten by "second", so the earlier call wins.
    EXPECT_EQ(Call("buffer_save_async", {N(a), S("same.dat"), N(0), N(5)}), "-1");
    const std::string id = Call("buffer_async_group_end", {});
    ASSERT_NE(id, "-1");
    Run();
    EXPECT_EQ(Saved("slot/a.dat"), "first");
    EXPECT_EQ(Saved("slot/same.dat"), "second");  // the later call's entry was written first
    // Three saves, one event: a group reports once as a whole.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Field(Events()[0], "id"), id);
    EXPECT_EQ(Field(Events()[0], "status"), "1");
}

TEST_F(BufferAsyncTest, LoadsFillTheirBuffersAndGiveTheirUsesBack) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any load looks for it.
    std::ofstream(SaveDir() + "saved.bin", std::ios::binary) << "from save";
    std::ofstream(GameDir() + "bundled.bin", std::ios::binary) << "from game";
    // Four bytes are too few on purpose: nine bytes loaded at offset 2 need a size of 11, so the
    // load has to grow the buffer.
    const int target = std::stoi(Call("buffer_create", {N(4), N(eBuffer_Grow), N(1)}));
    const int other = std::stoi(Call("buffer_create", {N(4), N(eBuffer_Fixed), N(1)}));
    Call("buffer_load_async", {N(target), S("saved.bin"), N(2), N(-1)});
    // The fixed buffer asks for 4 bytes of "from game" and ends up with "from".
    Call("buffer_load_async", {N(other), S("bundled.bin"), N(0), N(4)});
    std::string error;
    // A queued load holds a use on its target until it has run. Deleting the buffer in between
    // would leave the load without a destination, so it is refused.
    Call("buffer_delete", {N(target)}, &error);
    EXPECT_EQ(error, "Cannot delete buffer, it's in use by 1 others");
    Run();
    // Without a group, each load is a request of its own and posts its own event.
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Field(Events()[0], "status"), "1");
    EXPECT_EQ(Field(Events()[1], "status"), "1");
    EXPECT_EQ(Contents(target).substr(2), "from save");  // the grow buffer took the whole file
    EXPECT_EQ(Contents(other), "from");
    EXPECT_EQ(Buffer_Get(target)->UseCount(), 0);
    EXPECT_EQ(Buffer_Get(other)->UseCount(), 0);

    const int lone = std::stoi(Call("buffer_create", {N(4), N(eBuffer_Grow), N(1)}));
    // A load that finds no file still posts an event, with status 0, and still gives its use back;
    // the delete below would be refused otherwise.
    Call("buffer_load_async", {N(lone), S("missing.bin"), N(0), N(-1)});
    Run();
    ASSERT_EQ(Events().size(), 3u);
    EXPECT_EQ(Field(Events()[2], "status"), "0");
    // The string still holds the refusal from the first delete, so it is emptied to make the next
    // check speak for this delete alone.
    error.clear();
    Call("buffer_delete", {N(lone)}, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Buffer_Get(lone), nullptr);
}

TEST_F(BufferAsyncTest, AGroupLoadsFromItsFolderThenFromTheNameAlone) {
    std::filesystem::create_directories(SaveDir() + "slot");
    std::ofstream(SaveDir() + "slot/x.bin", std::ios::binary) << "in folder";
    // Exists only beside the folder "slot", so the lookup in the group's folder misses it and the
    // plain name must be tried.
    std::ofstream(SaveDir() + "y.bin", std::ios::binary) << "alone";
    // One-byte grow buffers: the exact comparisons below also show that they grew to 9 and 5
    // bytes.
    const int x = std::stoi(Call("buffer_create", {N(1), N(eBuffer_Grow), N(1)}));
    const int y = std::stoi(Call("buffer_create", {N(1), N(eBuffer_Grow), N(1)}));
    Call("buffer_async_group_begin", {S("slot")});
    Call("buffer_load_async", {N(x), S("x.bin"), N(0), N(-1)});
    Call("buffer_load_async", {N(y), S("y.bin"), N(0), N(-1)});
    Call("buffer_async_group_end", {});
    Run();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Field(Events()[0], "status"), "1");
    EXPECT_EQ(Contents(x), "in folder");
    EXPECT_EQ(Contents(y), "alone");
}

// Each case plays a short script of calls and compares the text left by the last one. The word "B"
// stands for the index of the valid buffer, while other index words are converted as they are.
TEST_F(BufferAsyncTest, RefusedCallsSayWhy) {
    const int b = Buffer("data");
    struct Case {
        std::vector<std::pair<const char*, std::vector<std::string>>> calls;  // the last one is refused
        const char* error;
    };
    const Case cases[] = {
        {{{"buffer_async_group_begin", {"g"}}, {"buffer_save_async", {"B", "s"}}, {"buffer_load_async", {"B", "l"}}},
         "mixing async save and loads in the same group"},
        {{{"buffer_async_group_begin", {"g"}}, {"buffer_load_async", {"B", "l"}}, {"buffer_save_async", {"B", "s"}}},
         "mixing async save and loads in the same group"},
        {{{"buffer_save_async", {"99", "s"}}}, "Illegal Buffer Index 99"},
        {{{"buffer_load_async", {"-1", "s"}}}, "Illegal Buffer Index -1"},
        {{{"buffer_async_group_begin", {"g"}}, {"buffer_async_group_begin", {"h"}}}, "only one buffer group at a time"},
        {{{"buffer_async_group_begin", {"a/b"}}}, "Group name should not contain whitespace or slash characters."},
        {{{"buffer_async_group_begin", {"a\\b"}}}, "Group name should not contain whitespace or slash characters."},
        {{{"buffer_async_group_begin", {"a b"}}}, "Group name should not contain whitespace or slash characters."},
        {{{"buffer_async_group_begin", {"a\tb"}}}, "Group name should not contain whitespace or slash characters."},
        {{{"buffer_async_group_end", {}}}, "no matching buffer_group_begin"},
        {{{"buffer_async_group_begin", {"g"}}, {"buffer_async_group_end", {}}}, "no content in group to save"},
    };
    for (const Case& c : cases) {
        std::string error;
        for (const auto& [name, words] : c.calls) {
            std::vector<RValue> args;
            for (size_t i = 0; i < words.size(); ++i) {
                // The first word is a buffer index for every call except buffer_async_group_begin,
                // where it is the group's name and must stay text.
                if (i == 0 && std::string(name) != "buffer_async_group_begin")
                    args.push_back(N(words[i] == "B" ? b : std::stoi(words[i])));
                else
                    args.push_back(S(words[i]));
            }
            // Only saves and loads have two words here. They get offset 0 and size 4, the full
            // length of "data", so the region is never the reason for a refusal.
            if (args.size() == 2) {
                args.push_back(N(0));
                args.push_back(N(4));
            }
            // Emptied before each call, so the text compared afterwards belongs to the last call
            // and not to a preparing one.
            error.clear();
            Call(name, std::move(args), &error);
        }
        EXPECT_EQ(error, c.error);
        Buffer_AsyncFreeAll();  // the next case starts with no group and nothing pending
        // In the second case a load was already queued and held a use on the buffer; dropping the
        // pending work must give it back.
        EXPECT_EQ(Buffer_Get(b)->UseCount(), 0) << c.error;
    }
    // Ending an empty group closed it.
    Call("buffer_async_group_begin", {S("g")});
    std::string error;
    Call("buffer_async_group_end", {}, &error);
    // The string is deliberately not cleared. Were the group "g" still open, this call would
    // replace the text with "only one buffer group at a time".
    Call("buffer_async_group_begin", {S("h")}, &error);
    EXPECT_EQ(error, "no content in group to save");
}

TEST_F(BufferAsyncTest, ALoadGroupMixingTheGameFolderAndTheSaveAreaDropsItsEntries) {
    std::ofstream(GameDir() + "bundled.bin") << "b";
    std::ofstream(SaveDir() + "saved.bin") << "s";
    const int b = Buffer("x");
    CaptureDebug debug;
    Call("buffer_async_group_begin", {S("g")});
    Call("buffer_load_async", {N(b), S("saved.bin"), N(0), N(1)});
    Call("buffer_load_async", {N(b), S("bundled.bin"), N(0), N(1)});
    // Uses are counted per queued load, not per buffer, so two loads into the same one hold two.
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 2);
    std::string error;
    // The mix is noticed only when the group ends, not when the second load is added. The call
    // raises, hence no result.
    EXPECT_EQ(Call("buffer_async_group_end", {}, &error), "<undefined>");
    EXPECT_EQ(error, "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_EQ(debug.Text(), "LOAD: checking file bundled.bin\nLOAD: numFiles 2, numBundleFiles 1\n");
    // The refused group must return both uses, or the buffer could never be deleted again.
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 0);
    EXPECT_EQ(Buffer_AsyncPendingCount(), 0);
    // The lists are empty again: a save may follow.
    EXPECT_NE(Call("buffer_save_async", {N(b), S("after"), N(0), N(1)}), "-1");
}

// Each case rewrites the same file and runs before the next, so an empty result means the old
// content was replaced by zero bytes and not that the save was skipped.
TEST_F(BufferAsyncTest, ASaveRegionPastTheBufferIsCutToIt) {
    const int b = Buffer("abcdef");
    struct Case {
        double offset, size;
        const char* saved;
    };
    // With six bytes, offset 4 leaves two of the 100 asked for. Offset -3 moves to 0 and keeps the
    // size of 2. Offset 10 lies past the end and size -1 is negative, so both save nothing; in a
    // load, by contrast, -1 takes the whole file.
    const Case cases[] = {{4, 100, "ef"}, {-3, 2, "ab"}, {10, 5, ""}, {2, -1, ""}, {0, 6, "abcdef"}};
    for (const Case& c : cases) {
        Call("buffer_save_async", {N(b), S("r.bin"), N(c.offset), N(c.size)});
        Run();
        EXPECT_EQ(Saved("default/r.bin"), c.saved) << c.offset << " " << c.size;
    }
}

// The options are answered with no group open. Names are case-sensitive: "subtitle" is known,
// "SubTitle" is not.
TEST_F(BufferAsyncTest, GroupOptionsAnswerByTheirTable) {
    struct Case {
        const char* option;
        bool text;
        const char* answer;
        bool unknown;
    };
    const Case cases[] = {
        {"subtitle", true, "1", false},      {"slottitle", true, "1", false},
        {"showdialog", false, "1", false},   {"savepadindex", false, "0", false},
        {"saveslotsize", false, "0", false}, {"vita_outofspace_msg", false, "0", false},
        {"accountindex", false, "0", false}, {"ps_create_backup", false, "0", false},
        {"SubTitle", true, "0", true},       {"nonsense", false, "0", true},
    };
    for (const Case& c : cases) {
        CaptureDebug debug;
        EXPECT_EQ(Call("buffer_async_group_option", {S(c.option), c.text ? S("t") : N(1)}), c.answer) << c.option;
        // An answer of "0" is shared by known and unknown options, so the debug line is what tells
        // them apart. Known options must print nothing.
        EXPECT_EQ(debug.Text(),
                  c.unknown ? "unknown option " + std::string(c.option) + " passed to F_BUFFER_Async_Group_Option\n" : "");
    }
}

// "temprloc" admits a folder for later writes only when it lies in the save area: a script
// cannot use it to write anywhere else on the machine.
TEST_F(BufferAsyncTest, ATemporaryLocationWidensWritesOnlyInsideTheSaveArea) {
    const std::string outside = (root / "outside").string();
    // The folder really exists, so its refusal comes from where it lies and not from its absence.
    std::filesystem::create_directories(outside);
    const std::string inside = SaveDir() + "temp";
    // The answer is "0" for a refused folder and for an admitted one alike; only the path list
    // shows which happened.
    EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S(outside)}), "0");
    EXPECT_FALSE(PathList_Match(g_AllowedWritePaths, (outside + "/x").c_str()));
    char path[1024];
    // A refused path gives 0 and an empty string, so no half-built path is left in the caller's
    // array.
    EXPECT_EQ(LoadSave_GetSavePath(path, sizeof path, (outside + "/x").c_str()), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S(inside)}), "0");
    EXPECT_TRUE(PathList_Match(g_AllowedWritePaths, (inside + "/x").c_str()));
    const int b = Buffer("tmp");
    // A full path under the admitted folder is used as it stands: the file lands in temp and not
    // below the default folder.
    Call("buffer_save_async", {N(b), S(inside + "/t.bin"), N(0), N(3)});
    Run();
    EXPECT_EQ(Saved("temp/t.bin"), "tmp");
}

}  // namespace
