// The inspection replies: status with its messages, output text and frame rates; buffers by
// page; instances; objects and arrays by reference (only live ones are followed); the
// data-structure dumps and edits.
#include "debug_fixture.h"

#include <cmath>
#include <thread>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/buffer.h"
#include "script/script_array.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_object.h"
#include "sequences/sequence_properties.h"
#include "world/run_state.h"

namespace dbgtest {
namespace {

// Sends debugger request frames through the link fixture and reads each reply field by field, with
// the closing check that no byte is left over proving the layout as well as the values. Requests
// that name nothing usable (a dead reference, a missing index, an unknown kind) must still be
// answered in a fixed short form, so the reader stays in step. Status replies also consume what
// they send, so the order of calls in those tests matters. The structure tests share one builder
// that stores into the global pools, and the fixture empties those pools after each test, before
// the link itself is taken down.
class DebugInspect : public LinkTest {
protected:
    // Tests leave their structures in the pools and count on this cleanup: the missing-structure
    // test needs list 7 to be absent, and the edit test needs list 99 to be absent.
    void TearDown() override {
        for (int b : buffers_) Buffer_Free(b);
        DS_FreeAll();
        LinkTest::TearDown();
    }
    // The status payload's fields in a game without layers (after paused and echo).
    struct Status {
        uint32_t paused, echo;
        int32_t average;
        std::string output;
    };
    // Each call is a full request that empties the frame samples and the output text, so a second
    // call shows only what was added since the first. It fits only while g_LayersMode is off,
    // because layer mode sends a list of samples and the messages as well.
    Status PlainStatus() {
        // The 5 is an arbitrary echo. The flag word 0 is not neutral: it also switches
        // g_FrameLimit on, as the frame synchronisation test shows.
        const auto reply = Reply(Frame(DEBUG_CMD_STATUS).U32(5).S32(0), DEBUG_CMD_STATUS);
        Reader r(reply, DEBUG_REPLY_HEADER);
        Status s{};
        s.paused = r.U32();
        s.echo = r.U32();
        s.average = r.S32();
        r.U32();
        r.U64();
        s.output = r.String();
        EXPECT_EQ(r.Left(), 0u);
        return s;
    }
    // Listed here rather than freed in the test body, so that a failed assertion that returns
    // early still gives them back.
    std::vector<int> buffers_;
};

TEST_F(DebugInspect, StatusAveragesTheFramesSampledAndSendsZeroForNone) {
    EXPECT_EQ(PlainStatus().average, 0);  // 0 / 0
    Debug_AddFrameSample(30);
    Debug_AddFrameSample(61);
    // (30 + 61) / 2 is 45.5, sent as the integer 45. The next call gives 0 because this reply used
    // up both samples.
    EXPECT_EQ(PlainStatus().average, 45);
    EXPECT_EQ(PlainStatus().average, 0);
}

TEST_F(DebugInspect, StatusInLayerModeSendsSamplesAndMessagesAndClearsThem) {
    g_LayersMode = true;
    // Two samples more than the reply can carry. The first 128 are kept, so values 0 to 127 come
    // back and 128 and 129 are lost.
    for (int i = 0; i < 130; ++i) Debug_AddFrameSample(static_cast<float>(i));
    // One message more than fits: the last is dropped and the overflow flag is raised. "m0" is
    // still first in the reply, so the oldest are the ones kept.
    for (int i = 0; i < DEBUG_MESSAGE_MAX + 1; ++i) Debug_Log(2, "m%d", i);
    EXPECT_TRUE(Debug_MessageOverflow());
    Debug_AppendOutput("hello\n");
    const auto reply = Reply(Frame(DEBUG_CMD_STATUS).U32(9).S32(0), DEBUG_CMD_STATUS);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 9u);
    ASSERT_EQ(r.U32(), 128u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(r.F32(), static_cast<float>(i));
    r.S32();  // fps
    r.U32();
    r.U64();
    // The message count is 16 bits wide, and each message is a 16-bit type followed by its text. A
    // wrong width here would shift the output text read after the loop.
    ASSERT_EQ(r.U16(), DEBUG_MESSAGE_MAX);
    EXPECT_EQ(r.U16(), 2);
    EXPECT_EQ(r.String(), "m0");
    for (int i = 1; i < DEBUG_MESSAGE_MAX; ++i) {
        r.U16();
        r.String();
    }
    EXPECT_EQ(r.String(), "hello\n");
    EXPECT_EQ(r.Left(), 0u);
    // Sending the status resets the overflow flag along with the message list, so the next
    // overflow can be told apart from this one.
    EXPECT_FALSE(Debug_MessageOverflow());
    EXPECT_EQ(Debug_MessageCount(), 0);
}

TEST_F(DebugInspect, OutputTextTooLongIsDroppedWholeAndOtherThreadsMayAppend) {
    Debug_AppendOutput("kept");
    // Text that does not fit is refused as a whole, not cut, and what was stored before it stays.
    Debug_AppendOutput(std::string(40000, 'x').c_str());
    std::thread t([] {
        for (int i = 0; i < 1000; ++i) Debug_AppendOutput("t");
    });
    for (int i = 0; i < 1000; ++i) Debug_AppendOutput("m");
    // The join must come before the status request, or appends still running could land after the
    // text was taken.
    t.join();
    const std::string out = PlainStatus().output;
    // 4 for "kept" plus 1000 "t" and 1000 "m" gives 2004. The two letters may interleave in any
    // order, so only the length and the start are checked; a lost append would show as a shorter
    // text.
    EXPECT_EQ(out.size(), 2004u);
    EXPECT_EQ(out.substr(0, 4), "kept");
    EXPECT_EQ(PlainStatus().output, "");
}

TEST_F(DebugInspect, StatusFlagsSetTheFrameSynchronisation) {
    // Starts from true so that the first request has something to change. The word states the
    // whole setting: 2 turns the limit off, and 0 turns it back on rather than leaving it alone.
    g_FrameLimit = true;
    Send(Frame(DEBUG_CMD_STATUS).U32(0).S32(2));
    EXPECT_FALSE(g_FrameLimit);
    Send(Frame(DEBUG_CMD_STATUS).U32(0).S32(0));
    EXPECT_TRUE(g_FrameLimit);
}

// A page past the end is answered with the last page that holds data. For 3000 bytes that is page
// 2: offset 2 x 1024 = 2048, with 3000 - 2048 = 952 bytes. An empty buffer answers offset 0 and
// count 0 whatever the page.
TEST_F(DebugInspect, BuffersArePagedByTheKilobyte) {
    const int b3000 = Buffer_Create(3000, eBuffer_Fixed, 1);
    const int b0 = Buffer_Create(0, eBuffer_Grow, 1);
    buffers_ = {b3000, b0};
    // Marks the first byte of page 2, which the last check of this test looks for at the start of
    // the page data.
    Buffer_Get(b3000)->Data()[2048] = 0xAB;
    struct Case {
        int index;
        uint32_t page;
        uint32_t offset, count;
    };
    const Case cases[] = {
        {b3000, 0, 0, 1024},
        {b3000, 2, 2048, 952},
        {b3000, 10, 2048, 952},
        {b3000, 0xFFFFFFFFu, 2048, 952},  // page x 1024 in 64 bits
        {b3000, 4194304u, 2048, 952},     // 2^32 / 1024: wraps to 0 in 32 bits
        {b0, 0, 0, 0},
        {b0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const auto reply = Reply(Frame(DEBUG_CMD_BUFFERS).S32(1).S32(c.index).U32(c.page), DEBUG_CMD_BUFFERS);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.S32(), c.index);
        r.U32();  // size
        EXPECT_EQ(r.U32(), c.index == b3000 ? static_cast<uint32_t>(eBuffer_Fixed) : static_cast<uint32_t>(eBuffer_Grow));
        EXPECT_EQ(r.U32(), 1u);
        r.U32();
        EXPECT_EQ(r.U32(), c.offset);
        EXPECT_EQ(r.U32(), c.count);
        // The page's bytes end the reply, so what is left must match the announced count exactly.
        EXPECT_EQ(r.Left(), c.count);
    }
    const auto reply = Reply(Frame(DEBUG_CMD_BUFFERS).S32(1).S32(b3000).U32(2), DEBUG_CMD_BUFFERS);
    // The data starts after the buffer count (4), the index (4) and six words (24): size, type,
    // alignment, one word not checked here, offset and page count.
    EXPECT_EQ(reply[DEBUG_REPLY_HEADER + 4 + 4 + 24], 0xAB);
}

TEST_F(DebugInspect, TheRequestsOwnBufferAndMissingOnesAnswerNone) {
    // The request is the newest table entry while it is answered: the next free index.
    const int probe = Buffer_Create(1, eBuffer_Fixed, 1);
    Buffer_Free(probe);
    // The freed probe index is the one the request's buffer takes, so asking for it would show the
    // request to itself. It must look just as absent as a negative or a far too large index.
    for (int index : {probe, -1, 100000}) {
        SCOPED_TRACE(index);
        const auto reply = Reply(Frame(DEBUG_CMD_BUFFERS).S32(1).S32(index).U32(0), DEBUG_CMD_BUFFERS);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.S32(), index);
        // All ones stands where the size would be, and nothing follows it for this index.
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.Left(), 0u);
    }
}

// Each id is echoed and followed by a zero word, so one unknown instance does not upset the
// reading of the next. The negative id comes back as the same 32 bits.
TEST_F(DebugInspect, InstancesWithoutAnInstanceAnswerZero) {
    const auto reply = Reply(Frame(DEBUG_CMD_INSTANCES).U32(2).S32(-5).S32(123456), DEBUG_CMD_INSTANCES);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(-5));
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 123456u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebugInspect, ObjectsAndArraysAreFollowedOnlyWhenLive) {
    TWObjectBase* live = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RefDynamicArrayOfRValue* array = RefDynamicArrayOfRValue::Create();
    ASSERT_TRUE(array->Resize(3));
    // Holds the array through both requests; the Release at the end of the test gives this
    // reference back.
    RefDynamicArrayOfRValue::AddRef(array);
    uint8_t junk[64] = {};
    // The second reference points at readable memory that is no object, so being readable is not
    // enough to be followed. The last one must be rejected without being read at all.
    const uint64_t refs[] = {reinterpret_cast<uintptr_t>(live), reinterpret_cast<uintptr_t>(junk), 0,
                             0xDEADBEEF00000000ull};
    {
        Frame f(DEBUG_CMD_OBJECTS);
        f.U32(4);
        for (uint64_t ref : refs) f.U64(ref);
        const auto reply = Reply(f, DEBUG_CMD_OBJECTS);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 4u);
        EXPECT_EQ(r.U64(), refs[0]);
        // 1 marks a live object, whose variable count comes next. The other three references get
        // only their echo and a 0.
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 0u);  // no variables
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(r.U64(), refs[i]);
            EXPECT_EQ(r.U32(), 0u);
        }
        EXPECT_EQ(r.Left(), 0u);
    }
    {
        // A live object that is no array, junk and the array itself.
        const uint64_t arrays[] = {refs[0], refs[1], reinterpret_cast<uintptr_t>(array)};
        Frame f(DEBUG_CMD_ARRAYS);
        f.U32(3);
        for (uint64_t ref : arrays) f.U64(ref).S32(0);
        const auto reply = Reply(f, DEBUG_CMD_ARRAYS);
        Reader r(reply, DEBUG_REPLY_HEADER);
        EXPECT_EQ(r.U32(), 3u);
        // Being live is not enough here: the struct is refused just like the junk, with three zero
        // words after the echoed reference.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r.U64(), arrays[i]);
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.U32(), 0u);
        }
        EXPECT_EQ(r.U64(), arrays[2]);
        // Resize(3) made three entries, so the header words read 3, 0 and 3. Each entry is then a
        // kind word and an eight-byte real 0.
        EXPECT_EQ(r.U32(), 3u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(r.F64(), 0.0);
        }
        EXPECT_EQ(r.Left(), 0u);
    }
    RefDynamicArrayOfRValue::Release(array);
}

// ---- data structures ----------------------------------------------------------------------------
struct DsCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    uint32_t kind;
    int size;      // entries (a grid: width, with height 2)
    // The first position wanted. A negative value asks for the whole structure, which is sent only
    // if it is small enough: up to 50 entries for a list, or 200 columns for a grid.
    int32_t first;
    uint32_t total, dumped;  // a grid: width and the column count
};

class DebugDataStructures : public DebugInspect, public ::testing::WithParamInterface<DsCase> {};

// Fills a structure with the reals 0 to size - 1 and returns its pool index, or -1 for a kind it
// does not know. A grid gets only its size, with no values written. The pool keeps the structure,
// so callers do not delete it.
int MakeStructure(uint32_t kind, int size) {
    RValue v;
    switch (kind) {
        case DEBUG_DS_LIST: {
            auto* list = new CDS_List;
            for (int i = 0; i < size; ++i) RValue_SetReal(&v, i), list->Add(&v);
            return DsPool_Store(g_DsLists, list);
        }
        case DEBUG_DS_STACK: {
            auto* stack = new CDS_Stack;
            for (int i = 0; i < size; ++i) RValue_SetReal(&v, i), stack->Push(&v);
            return DsPool_Store(g_DsStacks, stack);
        }
        case DEBUG_DS_QUEUE: {
            auto* queue = new CDS_Queue;
            for (int i = 0; i < size; ++i) RValue_SetReal(&v, i), queue->Enqueue(&v);
            return DsPool_Store(g_DsQueues, queue);
        }
        case DEBUG_DS_PRIORITY: {
            auto* queue = new CDS_Priority;
            for (int i = 0; i < size; ++i) {
                RValue p;
                RValue_SetReal(&v, i);
                // Priorities differ from the values (value 3 has priority 30), so the two cannot
                // be mistaken for each other.
                RValue_SetReal(&p, i * 10);
                queue->Add(&v, &p);
            }
            return DsPool_Store(g_DsPriorities, queue);
        }
        case DEBUG_DS_MAP: {
            // Maps and grids are made inside their pools and hand back an index, so they skip the
            // DsPool_Store step of the other kinds.
            const int map = DsMap_CreateFromPairs(nullptr, 0);
            for (int i = 0; i < size; ++i) DsMap_AddReal(map, ("k" + std::to_string(i)).c_str(), i);
            return map;
        }
        case DEBUG_DS_GRID: return DsGrid_AllocIndex(size, 2);
    }
    return -1;
}

TEST_P(DebugDataStructures, DumpsCountWhatFollows) {
    const DsCase& c = GetParam();
    const int index = MakeStructure(c.kind, c.size);
    ASSERT_GE(index, 0);
    const auto reply = Reply(Frame(DEBUG_CMD_DATA_STRUCTURES).U32(1).U32(c.kind).U32(index).S32(c.first),
                             DEBUG_CMD_DATA_STRUCTURES);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), c.kind);
    EXPECT_EQ(r.S32(), index);
    // A negative start is echoed as 0, even when the structure is too large and nothing is dumped.
    EXPECT_EQ(r.S32(), std::max(c.first, 0));
    EXPECT_EQ(r.U32(), c.total);
    // Only a grid has this extra word, its height, after the width.
    if (c.kind == DEBUG_DS_GRID) {
        EXPECT_EQ(r.U32(), 2u);
    }
    const uint32_t dumped = r.U32();
    EXPECT_EQ(dumped, c.dumped);
    // Every value is a real: count them to the end.
    const uint32_t values = c.kind == DEBUG_DS_MAP ? dumped * 2 : c.kind == DEBUG_DS_GRID ? dumped * 2 : dumped;
    for (uint32_t i = 0; i < values; ++i) {
        const uint32_t kind = r.U32();
        if (kind == VALUE_STRING) r.String();
        else r.F64();
        // The priority is a bare double with no kind word in front, unlike the value before it.
        if (c.kind == DEBUG_DS_PRIORITY) r.F64();
    }
    // A count larger than the data makes the reader fail, and a smaller one leaves bytes over, so
    // the two checks together pin the count.
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
}

// Worked sizes: 10 entries from 4 leave 6; 120 from 10 leave 110, cut to 50. With a start of -1,
// 50 entries go out whole but 51 send none. For a grid a start of 0 or more picks a single column,
// so column 4 of 5 gives 1 and column 5 gives 0. Starts at or past the end still report the true
// total.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugDataStructures,
    ::testing::Values(DsCase{"list_all", DEBUG_DS_LIST, 10, 0, 10, 10}, DsCase{"list_from", DEBUG_DS_LIST, 10, 4, 10, 6},
                      DsCase{"list_past_end", DEBUG_DS_LIST, 10, 15, 10, 0},
                      DsCase{"list_capped", DEBUG_DS_LIST, 120, 10, 120, 50},
                      DsCase{"list_negative_small", DEBUG_DS_LIST, 50, -1, 50, 50},
                      DsCase{"list_negative_large", DEBUG_DS_LIST, 51, -1, 51, 0},
                      DsCase{"stack_past_end", DEBUG_DS_STACK, 3, 3, 3, 0}, DsCase{"stack", DEBUG_DS_STACK, 3, 1, 3, 2},
                      DsCase{"queue_past_end", DEBUG_DS_QUEUE, 3, 0x7FFFFFFF, 3, 0},
                      DsCase{"queue", DEBUG_DS_QUEUE, 3, 0, 3, 3},
                      DsCase{"priority", DEBUG_DS_PRIORITY, 4, 2, 4, 2},
                      DsCase{"priority_past_end", DEBUG_DS_PRIORITY, 4, 9, 4, 0},
                      DsCase{"map", DEBUG_DS_MAP, 5, 1, 5, 4}, DsCase{"map_past_end", DEBUG_DS_MAP, 5, 6, 5, 0},
                      DsCase{"grid_all", DEBUG_DS_GRID, 200, -3, 200, 200},
                      DsCase{"grid_too_big", DEBUG_DS_GRID, 201, -1, 201, 0},
                      DsCase{"grid_column", DEBUG_DS_GRID, 5, 4, 5, 1},
                      DsCase{"grid_column_outside", DEBUG_DS_GRID, 5, 5, 5, 0}),
    [](const ::testing::TestParamInfo<DsCase>& info) { return std::string(info.param.name); });

// A priority the view cannot read as a plain number is sent as NaN: turning it into one could
// run game code (a struct's conversion, the error report for bad text) in the middle of the walk,
// perhaps on the debugger's thread, and that code could destroy the very queue being walked.
int g_ConversionsRun = 0;
// Set to the queue under test just before the request and put back to -1 right after it.
int g_QueueToDestroy = -1;
// Does the worst a conversion could do: it takes the queue out of its pool and deletes it during
// the walk. If it ever runs, the counter, the pool lookup and the 5 it returns in place of NaN
// each give it away.
int ConvertByDestroyingTheQueue(RValue* out, RValue*, bool) {
    ++g_ConversionsRun;
    if (CDS_Priority* queue = g_DsPriorities.Get(g_QueueToDestroy)) {
        g_DsPriorities.Release(g_QueueToDestroy);
        delete queue;
    }
    RValue_SetReal(out, 5);
    return 0;
}

TEST_F(DebugInspect, PrioritiesThatAreNotPlainNumbersAreSentWithoutConvertingThem) {
    TWObjectBase* structure = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue priorities[5];
    RValue_SetReal(&priorities[0], 2.5);
    priorities[1].kind = VALUE_INT64;
    priorities[1].v64 = 9;
    priorities[2].kind = VALUE_OBJECT;
    priorities[2].pObj = structure;
    RValue_SetString(&priorities[3], "not a number");
    RValue_SetString(&priorities[4], "12");
    // Indexed by the value stored with each priority. Plain numbers and the text "12" come through
    // as numbers; the struct and the unreadable text become NaN.
    const double expected[] = {2.5, 9, NAN, NAN, 12};
    auto* queue = new CDS_Priority;
    for (int i = 0; i < 5; ++i) {
        RValue v;
        RValue_SetReal(&v, i);
        queue->Add(&v, &priorities[i]);
    }
    const int index = DsPool_Store(g_DsPriorities, queue);
    ASSERT_GE(index, 0);
    // The queue keeps its own order: read back which priority sits where.
    std::vector<double> sent(5);
    // The hooks are restored before the first check after the request, since a failing assertion
    // leaves the test at once and would hand this hook to later tests.
    const ScriptHooks saved = g_ScriptHooks;
    g_ScriptHooks.toNumber = ConvertByDestroyingTheQueue;
    g_ConversionsRun = 0;
    g_QueueToDestroy = index;
    const auto reply = Reply(Frame(DEBUG_CMD_DATA_STRUCTURES).U32(1).U32(DEBUG_DS_PRIORITY).U32(index).S32(0),
                             DEBUG_CMD_DATA_STRUCTURES);
    g_ScriptHooks = saved;
    g_QueueToDestroy = -1;
    EXPECT_EQ(g_ConversionsRun, 0);
    // Converting "not a number" the ordinary way would raise a code error, so a clear flag shows
    // that the text was judged without it.
    EXPECT_FALSE(g_CodeErrorPending);
    ASSERT_EQ(g_DsPriorities.Get(index), queue);
    Reader r(reply, DEBUG_REPLY_HEADER);
    // Skips the echoed structure count, kind, index and start. The next two words are the total
    // and the number dumped.
    r.U32(), r.U32(), r.U32(), r.U32();
    EXPECT_EQ(r.U32(), 5u);
    ASSERT_EQ(r.U32(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_REAL));
        const int value = static_cast<int>(r.F64());
        // The value is used as an index into expected, so it has to be in range before the lookup.
        ASSERT_TRUE(value >= 0 && value < 5);
        const double priority = r.F64();
        // NaN compares unequal even to itself, so these entries need isnan instead of EXPECT_EQ.
        if (std::isnan(expected[value])) EXPECT_TRUE(std::isnan(priority)) << value << ": " << priority;
        else EXPECT_EQ(priority, expected[value]) << value;
    }
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
    for (RValue& p : priorities) RValue_Free(&p);
}

// The engine's own classes keep their properties on a shared prototype, unbound: a getter takes
// the object it is read through as one of its class. The objects reply names any live object, a
// prototype too (a game reaches it through static_get), so it sends a property as it is, never
// running its getter: run on the prototype, the sequence rows read (and one wrote) past it.
TEST_F(DebugInspect, ObjectsSendTheirPropertiesWithoutRunningGetters) {
    // Created only to reach the prototype that holds the class's properties; the request names
    // that prototype, not the sequence.
    CSequence* sequence = g_SequenceManager.NewSequence();
    ASSERT_NE(sequence, nullptr);
    TWObjectBase* prototype = sequence->prototype;
    ASSERT_NE(prototype, nullptr);
    const uint64_t ref = reinterpret_cast<uintptr_t>(prototype);
    Frame f(DEBUG_CMD_OBJECTS);
    f.U32(1).U64(ref);
    const auto reply = Reply(f, DEBUG_CMD_OBJECTS);
    // The reply is already a copy of the data, so the sequence can go before the checks, where a
    // failure would leave it behind.
    g_SequenceManager.FreeSequence(sequence);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U64(), ref);
    ASSERT_EQ(r.U32(), 1u);
    // Every row of the class is there as a property object; a getter run sends its value instead.
    int rows = 0;
    Sequence_Properties(&rows);
    ASSERT_GT(rows, 0);
    const uint32_t n = r.U32();
    int properties = 0;
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) {
        r.String();
        // The top four bits are masked off, so that only the kind is compared with the VALUE_
        // constants.
        const uint32_t kind = r.U32() & 0x0FFFFFFFu;
        // Each kind has its own payload size, and one wrong read would shift every variable after
        // it. An object sends its address and then its object kind, which is what identifies a
        // property. Kinds in the default branch are read as having no payload.
        switch (kind) {
        case VALUE_REAL: case VALUE_BOOL: r.F64(); break;
        case VALUE_STRING: r.String(); break;
        case VALUE_ARRAY: case VALUE_PTR: case VALUE_INT64: r.U64(); break;
        case VALUE_OBJECT: r.U64(); properties += r.S32() == OBJECT_KIND_PROPERTY ? 1 : 0; break;
        case VALUE_INT32: r.S32(); break;
        default: break;
        }
    }
    // The variables may include more than properties, so the property objects are counted rather
    // than compared with n. A getter that ran would leave this count short.
    EXPECT_EQ(properties, rows);
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebugInspect, AMissingStructureAndAnUnknownKind) {
    const auto reply = Reply(Frame(DEBUG_CMD_DATA_STRUCTURES).U32(2).U32(0).U32(7).S32(0).U32(9).U32(0).S32(0),
                             DEBUG_CMD_DATA_STRUCTURES);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.U32(), 0u);
    // For a missing structure this stands in place of the total and ends its entry. The unknown
    // kind after it has no such word, only its three echoed fields.
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 9u);  // unknown kind: the echo only
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
}

// The two positions depend on the kind: a list, stack or map uses only the first, and a grid takes
// column then row. The reply is a single word, 1 if the entry was changed and 0 if the kind, index
// or position was refused. With three entries position 3 is already outside.
TEST_F(DebugInspect, EditsChangeOneEntryWithinBounds) {
    const int list = MakeStructure(DEBUG_DS_LIST, 3);
    const int grid = MakeStructure(DEBUG_DS_GRID, 3);
    const int stack = MakeStructure(DEBUG_DS_STACK, 3);
    const int map = MakeStructure(DEBUG_DS_MAP, 2);
    struct Case {
        uint32_t kind;
        int index, a, b;
        bool text;
        uint32_t expected;
    };
    const Case cases[] = {
        {DEBUG_DS_LIST, list, 1, 0, false, 1}, {DEBUG_DS_LIST, list, 3, 0, false, 0},
        {DEBUG_DS_LIST, list, -1, 0, false, 0}, {DEBUG_DS_LIST, 99, 0, 0, false, 0},
        {DEBUG_DS_GRID, grid, 2, 1, true, 1},  {DEBUG_DS_GRID, grid, 3, 0, false, 0},
        {DEBUG_DS_STACK, stack, 0, 0, false, 1}, {DEBUG_DS_MAP, map, 1, 0, true, 1},
        {DEBUG_DS_MAP, map, 2, 0, false, 0},    {8, list, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        Frame f(DEBUG_CMD_DS_EDIT);
        f.U32(c.kind).S32(c.index).S32(c.a).S32(c.b).U32(c.text ? 1 : 0);
        // The flag word decides how the new value is read: 1 means a text block follows, 0 an
        // eight-byte real.
        if (c.text) f.Block(TextBlock("seven"));
        else f.F64(7);
        const auto reply = Reply(f, DEBUG_CMD_DS_EDIT);
        EXPECT_EQ(Reader(reply, DEBUG_REPLY_HEADER).U32(), c.expected) << c.kind << " " << c.a;
    }
    // Checked after the whole table has run, so the refused edits on the same list have had their
    // chance to do damage.
    EXPECT_EQ(g_DsLists.Get(list)->GetElement(1)->val, 7);
    EXPECT_STREQ(RValue_StringText(g_DsGrids.Get(grid)->Cell(2, 1)), "seven");
    EXPECT_EQ(g_DsStacks.Get(stack)->Top()->val, 7);  // position 0 is the top
}

}  // namespace
}  // namespace dbgtest
