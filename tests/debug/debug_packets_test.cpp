// The debugger link's dispatch: unknown commands, the batch, the picked instance, steps,
// breakpoints (addresses checked against the code's instruction starts, conditions kept by
// the first entry, the table's limit), restart with its lifted traps, and hostile frames.
#include "debug_fixture.h"
#include "debug/debug_gamedata.h"

#include "io/buffer.h"
#include "script/bytecode.h"
#include "script/code_unit.h"

namespace dbgtest {
namespace {

const char* kLoop =
    "push.d 0\nconv.d.v\npop.v.v local.n\n"
    "loop:\npush.v local.n\npush.d 5\nconv.d.v\nset.v.v lt\nbf done\n"
    "bp:\npush.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\nb loop\n"
    "done:\npush.v local.n\nret.v\n";

class DebugPackets : public LinkTest {
protected:
    void LoadLoop() {
        AddScript("main", kLoop);
        Load();
    }
    uint8_t* Code() { return Script_Get(0)->code->code->data; }
    uint8_t* At(const char* label) { return Code() + pwtest::Assemble(kLoop, nullptr).LabelOffset(label); }
    uint32_t Word(const uint8_t* p) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
    static uint64_t Bits(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    // A breakpoint request: (address, enabled) pairs; a layer-mode game sends a condition
    // block with each (empty: none).
    static Frame Breakpoints(std::vector<std::pair<uint64_t, uint32_t>> entries, std::vector<uint8_t> condition = {}) {
        Frame f(DEBUG_CMD_BREAKPOINTS);
        f.U32(static_cast<uint32_t>(entries.size()));
        for (auto& [address, enabled] : entries) {
            f.U64(address).U32(enabled);
            if (g_LayersMode) f.Block(condition);
        }
        return f;
    }
};

TEST_F(DebugPackets, UnknownCommandsAreLoggedAndAnswerNothing) {
    for (uint32_t command : {0u, 5u, 22u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Send(Frame(command).U32(1)).empty());
    }
    // A frame too short for its command word answers nothing either.
    Sent().clear();
    ReplyMemoryBuffer reply;
    const uint8_t shortFrame[8] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0};
    ProcessDebugPacket(nullptr, &reply, shortFrame, sizeof shortFrame);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DebugPackets, ABatchOfStatusAndPickedIsOneReply) {
    g_DebugControl.pickedInstance = 100007;
    const auto reply = Reply(Frame(DEBUG_CMD_BATCH).S32(2).U32(1).U32(77).S32(0).U32(15), DEBUG_CMD_BATCH);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);   // running
    EXPECT_EQ(r.U32(), 77u);  // the echo
    EXPECT_EQ(r.S32(), 0);    // average frame rate: nothing sampled
    r.U32();                  // memory figure
    r.U64();
    EXPECT_EQ(r.String(), "");  // output text
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.S32(), 100007);
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebugPackets, ABatchCountBeyondTheFrameAnswersTheEntriesPresent) {
    const auto reply = Reply(Frame(DEBUG_CMD_BATCH).S32(0x7FFFFFFF).U32(15).U32(15), DEBUG_CMD_BATCH);
    Reader r(reply, DEBUG_REPLY_HEADER);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Left(), 0u);
}

// Command 21: an 8-byte header without a command word, then the side file's bytes as loaded,
// or u32 0 when none was.
TEST_F(DebugPackets, TheSideFileIsSentRawAfterAnEightByteHeader) {
    static const std::vector<uint8_t> kSide = {'T', 'W', 'D', 'B', 1, 2, 3, 4, 5};
    const DebugGameDataCalls saved = g_DebugGameDataCalls;
    struct Case {
        bool loaded;
        std::vector<uint8_t> payload;
    } const cases[] = {{true, kSide}, {false, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        g_DebugGameDataCalls.sideFile = c.loaded ? +[](const uint8_t** bytes, size_t* size) {
            *bytes = kSide.data();
            *size = kSide.size();
            return true;
        } : nullptr;
        const auto sent = Send(Frame(DEBUG_CMD_SIDE_FILE));
        ASSERT_EQ(sent.size(), 1u);
        Reader r(sent[0]);
        EXPECT_EQ(r.U32(), DEBUG_MAGIC);
        EXPECT_EQ(r.U32(), 8 + c.payload.size());
        EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 8, sent[0].end()), c.payload);
    }
    g_DebugGameDataCalls = saved;
}

TEST_F(DebugPackets, PickedInstanceIsASixteenByteReply) {
    const auto reply = Reply(Frame(DEBUG_CMD_PICKED), DEBUG_CMD_PICKED);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(Reader(reply, 12).S32(), -1);
}

TEST_F(DebugPackets, AStepWithoutRunningCodeSetsOnlyTheModeAndResumes) {
    g_DebugControl.paused = true;
    EXPECT_TRUE(Send(Frame(DEBUG_CMD_STEP).S32(1)).empty());
    EXPECT_EQ(g_DebugLinkState.stepMode, 1);
    EXPECT_EQ(g_DebugLinkState.stepLine, -1);
    EXPECT_EQ(g_DebugLinkState.stepSource, nullptr);
    EXPECT_EQ(g_DebugLinkState.stepDepth, 0);
    EXPECT_FALSE(g_DebugControl.paused);
}

TEST_F(DebugPackets, BreakpointsAreSetOnlyOnInstructionStartsOfTheCode) {
    LoadLoop();
    uint8_t outside[8] = {};
    struct Case {
        const char* name;
        uint64_t address;
        int expected;
    };
    const Case cases[] = {
        {"instruction start", Bits(At("bp")), 1},
        {"inside an instruction", Bits(At("bp") + 4), 0},  // push.v's operand word
        {"unaligned", Bits(At("bp") + 1), 0},
        {"outside any code", Bits(outside), 0},
        {"past the code's end", Bits(Code() + Script_Get(0)->code->code->size), 0},
        {"null", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Debug_ClearBreakpoints();
        EXPECT_TRUE(Send(Breakpoints({{c.address, 1}})).empty());
        EXPECT_EQ(VM_BreakpointCount(), c.expected);
        EXPECT_TRUE(g_DebugWait.startReceived);
    }
    EXPECT_EQ(outside[0], 0);  // never written
}

TEST_F(DebugPackets, ADisabledEntryFreesItsBreakpointAndAnUnknownOneChangesNothing) {
    LoadLoop();
    Send(Breakpoints({{Bits(At("bp")), 1}, {Bits(At("done")), 1}}));
    EXPECT_EQ(VM_BreakpointCount(), 2);
    Send(Breakpoints({{Bits(At("loop")), 0}}));
    EXPECT_EQ(VM_BreakpointCount(), 2);
    Send(Breakpoints({{Bits(At("done")), 0}}));
    EXPECT_EQ(VM_BreakpointCount(), 1);
}

TEST_F(DebugPackets, TheFirstConditionOfAnAddressStays) {
    LoadLoop();
    ASSERT_TRUE(g_LayersMode);  // the writer's games have layers
    static std::vector<std::vector<uint8_t>> seen;
    seen.clear();
    g_pDebuggerEvaluate = [](const uint8_t* code, int size, bool* failed) {
        seen.emplace_back(code, code + size);
        *failed = false;
        return 1.0;
    };
    g_DebuggerConditions = true;
    Send(Breakpoints({{Bits(At("bp")), 1}}, {1, 2, 3}));
    Send(Breakpoints({{Bits(At("bp")), 1}}, {9, 9}));
    EXPECT_EQ(VM_BreakpointCount(), 1);
    g_VMDebugMode = true;
    VM_ApplyBreakpoints();
    RValue r = Run(0);
    g_VMDebugMode = false;
    g_DebuggerConditions = false;
    EXPECT_EQ(r.val, 5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DebugPackets, TheTableHoldsTwoHundredAndFiftyFiveBreakpoints) {
    // A long run of one-word instructions gives enough instruction starts.
    std::string listing;
    for (int i = 0; i < 300; ++i) listing += "push.i 1\npopz.i\n";
    listing += "push.d 0\nconv.d.v\nret.v\n";
    AddScript("main", listing);
    Load();
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    for (int i = 0; i < 256; ++i) entries.push_back({Bits(Code() + i * 12), 1});
    Send(Breakpoints(entries));
    EXPECT_EQ(VM_BreakpointCount(), 255);
}

TEST_F(DebugPackets, RestartLiftsTheTrapsUntilTheNextRearm) {
    LoadLoop();
    const uint32_t original = Word(At("bp"));
    Send(Breakpoints({{Bits(At("bp")), 1}}));
    VM_ApplyBreakpoints();
    EXPECT_EQ(Word(At("bp")), VM_BREAK_WORD);
    g_DebugControl.paused = true;
    Send(Frame(DEBUG_CMD_RESTART));
    EXPECT_TRUE(g_DebuggerBreakpointsLifted);
    EXPECT_FALSE(g_DebugControl.paused);
    EXPECT_EQ(Word(At("bp")), original);
    VM_ApplyBreakpoints();  // the poll keeps them off while lifted
    EXPECT_EQ(Word(At("bp")), original);
    // Without a server the rearm does nothing.
    Debug_RearmBreakpoints();
    EXPECT_TRUE(g_DebuggerBreakpointsLifted);
}

TEST_F(DebugPackets, QuitIsNotedAndAnswersNothing) {
    EXPECT_TRUE(Send(Frame(DEBUG_CMD_QUIT)).empty());
    EXPECT_TRUE(g_DebugControl.quitRequested);
}

TEST_F(DebugPackets, ClearingRestoresTheCodeUnderArmedTraps) {
    LoadLoop();
    const uint32_t original = Word(At("bp"));
    Send(Breakpoints({{Bits(At("bp")), 1}}));
    VM_ApplyBreakpoints();
    Debug_ClearBreakpoints();
    EXPECT_EQ(Word(At("bp")), original);
    EXPECT_EQ(VM_BreakpointCount(), 0);
}

// Counts far beyond the frame: each reply counts only the entries the frame holds.
// A trap word that game code carries itself (no breakpoint replaced it) covers no instruction:
// it stops like any trap and the code goes on after it and its own operand, in both run loops
// and whatever the trap word's type. It used to run itself again until the native stack
// overflowed.
TEST_F(DebugPackets, ATrapWordInTheGamesOwnCodeGoesOnAfterIt) {
    // 0xFF000000 carries an eight-byte operand (type 1 is a real), 0xFFFF0000 none.
    AddScript("real", ".word 0xFF000000\n.word 0\n.word 0\npush.d 5\nconv.d.v\nret.v\n");
    AddScript("bare", ".word 0xFFFF0000\npush.d 6\nconv.d.v\nret.v\n");
    AddScript("step", ".word 0xFF0F0000\npush.d 7\nconv.d.v\nret.v\n");
    Load();
    int stops = 0;
    static int* counter;
    counter = &stops;
    g_pDebuggerStopped = [] { ++*counter; };
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug loop" : "plain loop");
        g_VMDebugMode = debug;
        EXPECT_EQ(Run(0).val, 5);
        EXPECT_EQ(Run(1).val, 6);
        EXPECT_EQ(Run(2).val, 7);
    }
    g_VMDebugMode = false;
    g_pDebuggerStopped = nullptr;
    EXPECT_EQ(stops, 6);
}

TEST_F(DebugPackets, HugeCountsAreCutToTheEntriesPresent) {
    struct Case {
        uint32_t command;
        Frame frame;
        uint32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({DEBUG_CMD_INSTANCES, Frame(DEBUG_CMD_INSTANCES).U32(0xFFFFFFFF).S32(-5).S32(-6), 2});
    cases.push_back({DEBUG_CMD_OBJECTS, Frame(DEBUG_CMD_OBJECTS).U32(0xFFFFFFFF).U64(0), 1});
    cases.push_back({DEBUG_CMD_ARRAYS, Frame(DEBUG_CMD_ARRAYS).U32(0xFFFFFFFF).U64(0).S32(0), 1});
    cases.push_back({DEBUG_CMD_DATA_STRUCTURES, Frame(DEBUG_CMD_DATA_STRUCTURES).U32(0xFFFFFFFF).U32(0).U32(3).U32(0), 1});
    cases.push_back({DEBUG_CMD_BUFFERS, Frame(DEBUG_CMD_BUFFERS).S32(0x7FFFFFFF).S32(-1).U32(0), 1});
    cases.push_back({DEBUG_CMD_PIXELS, Frame(DEBUG_CMD_PIXELS).S32(0x7FFFFFFF).U32(1).U32(1), 1});
    cases.push_back({DEBUG_CMD_WATCH, Frame(DEBUG_CMD_WATCH).U32(0xFFFFFFFF), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto reply = Reply(c.frame, c.command);
        EXPECT_EQ(Reader(reply, DEBUG_REPLY_HEADER).U32(), c.expected);
    }
}

TEST_F(DebugPackets, ShortFramesAnswerWithoutReadingPastTheirEnd) {
    // Every replying command with its arguments missing.
    for (uint32_t command : {1u, 7u, 8u, 10u, 11u, 12u, 13u, 16u, 17u, 18u, 19u}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Send(Frame(command)).size(), 1u);
    }
    // Breakpoints and steps with nothing after the header.
    EXPECT_TRUE(Send(Frame(DEBUG_CMD_BREAKPOINTS)).empty());
    EXPECT_TRUE(Send(Frame(DEBUG_CMD_STEP)).empty());
    g_DebugLinkState.stepMode = -1;
}

// The function-name section lists each script by the name the game stores for it (with the
// script prefix), as the script section does.
TEST_F(DebugPackets, FunctionNamesListScriptsByTheirStoredNames) {
    AddScript("pwl_Script_main", kLoop);
    AddScript("pwl_Script_helper", "push.d 0\nconv.d.v\nret.v\n");
    Load();
    ReplyMemoryBuffer reply;
    Debug_WriteFunctionNames(&reply);
    const std::vector<uint8_t> bytes(reply.Data(), reply.Data() + reply.Size());
    Reader r(bytes);
    ASSERT_EQ(r.U32(), DEBUG_TAG_FUNC);
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.String();
    std::vector<std::string> listed;
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
        const int32_t number = r.S32();  // read before the name that follows it
        listed.push_back(std::to_string(number) + " " + r.String());
    }
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(listed, (std::vector<std::string>{"100000 pwl_Script_main", "100001 pwl_Script_helper"}));
}

}  // namespace
}  // namespace dbgtest
