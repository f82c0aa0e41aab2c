// The link driven over loopback by a peer on its own thread while the main thread runs game
// code: conditions that stop only above one half, steps into, over and out of a call, a
// restart that lifts the traps (and makes game_end wait) until the next frame's rearm, and
// arrays, structs and data structures read (and a list edited) at a stop.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "debug_wire_peer.h"
#include "io/net_sockets.h"
#include "script/code_unit.h"
#include "script/function_registry.h"
#include "script/script_table.h"
#include "world/instance_commands.h"
#include "world/run_state.h"

namespace dbgtest {
namespace {

// A condition block as the debugger sends it inside command 9.
std::vector<uint8_t> ConditionBlock(const std::string& listing) {
    Frame f(0);
    AppendCodeBlock(f, "condition", listing, false);
    return std::vector<uint8_t>(f.Bytes().begin() + DEBUG_REQUEST_HEADER, f.Bytes().end());
}

class DebugWireTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        g_pDebugSend = savedSend_;  // the real socket
        Network_ClearTable();
        g_LayersMode = true;  // breakpoints carry their conditions
    }
    void TearDown() override {
        Debug_StopLink();
        Network_FreeAll();
        g_DebugPort = DEBUG_DEFAULT_PORT;
        g_FrameLimit = false;
        DS_FreeAll();
        LinkTest::TearDown();
    }
    // The peer on its own thread, the game on this one (see PlayOverTheWire); layer mode.
    void Play(const std::function<void(WireLink&)>& peer, const std::function<void()>& game) {
        EXPECT_TRUE(PlayOverTheWire(true, peer, game)) << "the peer attaches, quits, and its disconnect ends the server";
    }
    uint64_t CodeOf(int script) { return reinterpret_cast<uintptr_t>(Script_Get(script)->code->code->data); }
};

TEST_F(DebugWireTest, AConditionStopsOnlyWhenItsValueIsAboveOneHalf) {
    const std::vector<std::string> values = {"0", "0.5", "0.51", "2"};
    const std::string tail = "bp:\npush.v local.i\nret.v\n";
    for (const std::string& v : values) AddScript("s" + v, "push.d " + v + "\nconv.d.v\npop.v.v local.i\n" + tail);
    Load();
    const uint32_t bp = pwtest::Assemble("push.d 0\nconv.d.v\npop.v.v local.i\n" + tail, nullptr).LabelOffset("bp");
    const std::vector<uint8_t> condition = ConditionBlock("push.v local.i\nret.v\n");
    std::vector<uint64_t> stops;
    Play(
        [&](WireLink& link) {
            Frame set(DEBUG_CMD_BREAKPOINTS);
            set.U32(static_cast<uint32_t>(values.size()));
            for (size_t s = 0; s < values.size(); ++s) set.U64(CodeOf(static_cast<int>(s)) + bp).U32(1).Block(condition);
            link.Send(set);
            for (int i = 0; i < 2 && link.WaitForPause(); ++i) {
                stops.push_back(link.StoppedAt().first);
                link.Send(Frame(DEBUG_CMD_RESUME));
            }
        },
        [&] {
            for (size_t s = 0; s < values.size(); ++s) {
                DebuggerPoll();
                RValue r = Run(static_cast<int>(s));
                EXPECT_DOUBLE_EQ(r.val, std::stod(values[s]));
            }
        });
    EXPECT_EQ(stops, (std::vector<uint64_t>{CodeOf(2), CodeOf(3)}));
}

// main: a = 1 / inner() / return a      inner: b = 2 / return b
const char* kMain = "l1:\npush.d 1\nconv.d.v\npop.v.v local.a\nl2:\ncall.i inner 0\npopz.v\nl3:\npush.v local.a\nret.v\n";
const char* kInner = "m1:\npush.d 2\nconv.d.v\npop.v.v local.b\nm2:\npush.v local.b\nret.v\n";
const char* kMainSource = "a = 1\ninner()\nreturn a\n";
const char* kInnerSource = "b = 2\nreturn b\n";

TEST_F(DebugWireTest, StepsOverIntoAndOutOfACallStopWhereTheDebuggerExpects) {
    AddScript("main", kMain);
    AddScript("inner", kInner);
    Load();
    std::vector<int32_t> mainLines, innerLines;
    AttachLines(0, kMain, {"l1", "l2", "l3"}, kMainSource, &mainLines);
    AttachLines(1, kInner, {"m1", "m2"}, kInnerSource, &innerLines);
    const pwtest::AssembledCode main = pwtest::Assemble(kMain, nullptr), inner = pwtest::Assemble(kInner, nullptr);
    // "main:2" for a stop in main's second line.
    auto where = [&](std::pair<uint64_t, uint32_t> at) {
        if (at.first == CodeOf(0)) {
            const int line = at.second >= main.LabelOffset("l3") ? 3 : at.second >= main.LabelOffset("l2") ? 2 : 1;
            return "main:" + std::to_string(line);
        }
        if (at.first == CodeOf(1)) return std::string(at.second >= inner.LabelOffset("m2") ? "inner:2" : "inner:1");
        return std::string("elsewhere");
    };
    std::vector<std::string> stops;
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(CodeOf(0) + main.LabelOffset("l1")).U32(1).U32(0));
            // Over the assignment, into the call, out of it, then on to the end.
            for (int32_t mode : {1, 0, 2, -1}) {
                if (!link.WaitForPause()) break;
                stops.push_back(where(link.StoppedAt()));
                link.Send(mode >= 0 ? Frame(DEBUG_CMD_STEP).S32(mode) : Frame(DEBUG_CMD_RESUME));
            }
        },
        [&] {
            DebuggerPoll();
            RValue r = Run(0);
            EXPECT_EQ(r.val, 1);
        });
    EXPECT_EQ(stops, (std::vector<std::string>{"main:1", "main:2", "inner:1", "main:2"}));
}

TEST_F(DebugWireTest, ARestartLiftsTheTrapsAndHoldsGameEndUntilTheNextRearm) {
    const char* listing = "push.d 1\nconv.d.v\nbp:\npush.d 2\nconv.d.v\nadd.v.v\nret.v\n";
    AddScript("main", listing);
    Load();
    uint8_t* bp = Script_Get(0)->code->code->data + pwtest::Assemble(listing, nullptr).LabelOffset("bp");
    uint32_t original = 0;
    std::memcpy(&original, bp, 4);
    const int savedRoom = g_NewRoom;
    g_NewRoom = 0;
    bool restartedWhilePaused = false;
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(reinterpret_cast<uintptr_t>(bp)).U32(1).U32(0));
            restartedWhilePaused = link.WaitForPause();
            link.Send(Frame(DEBUG_CMD_RESTART));
            // Nothing is paused once the restart is served.
            link.Send(Frame(DEBUG_CMD_STATUS).U32(0).S32(0));
            const auto s = link.Reply();
            restartedWhilePaused = restartedWhilePaused && !s.empty() && Reader(s, DEBUG_REPLY_HEADER).U32() == 0;
        },
        [&] {
            DebuggerPoll();
            RValue r = Run(0);
            EXPECT_EQ(r.val, 3);
            // The rest of the restarted frame: no trap in the code, game_end waits.
            uint32_t word = 0;
            std::memcpy(&word, bp, 4);
            EXPECT_EQ(word, original);
            EXPECT_TRUE(g_DebuggerBreakpointsLifted);
            EXPECT_EQ(g_NewRoom, ROOM_CODE_RESTART_GAME);
            Command_GameEnd();
            EXPECT_EQ(g_NewRoom, ROOM_CODE_RESTART_GAME) << "game_end is ignored until the next frame";
            // The next frame's rearm puts the trap back.
            Debug_RearmBreakpoints();
            EXPECT_FALSE(g_DebuggerBreakpointsLifted);
            std::memcpy(&word, bp, 4);
            EXPECT_EQ(word, VM_BREAK_WORD);
        });
    EXPECT_TRUE(restartedWhilePaused);
    g_NewRoom = savedRoom;
}

// At a stop the debugger watches a local holding an array, then reads the array by the
// reference the watch gave it.
TEST_F(DebugWireTest, AnArrayWatchedAtAStopIsReadByItsReference) {
    const char* listing =
        "push.d 7\nconv.d.v\npush.d 3\nconv.d.v\ncall.i array_create 2\npop.v.v local.a\n"
        "bp:\npush.d 1\nconv.d.v\nret.v\n";
    AddScript("main", listing);
    Load();
    const uint32_t bp = pwtest::Assemble(listing, nullptr).LabelOffset("bp");
    uint32_t kind = 0, length = 0;
    uint64_t reference = 0;
    std::vector<double> elements;
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(CodeOf(0) + bp).U32(1).U32(0));
            if (!link.WaitForPause()) return;
            link.Send(WatchFrame(1, "push.v local.a\nret.v\n"));
            const auto v = link.Reply();
            Reader rv(v, DEBUG_REPLY_HEADER);
            if (rv.U32() != 1 || rv.U32() != 1) return;
            kind = rv.U32();
            reference = rv.U64();
            link.Send(Frame(DEBUG_CMD_ARRAYS).U32(1).U64(reference).S32(0));
            const auto a = link.Reply();
            Reader ra(a, DEBUG_REPLY_HEADER);
            if (ra.U32() != 1 || ra.U64() != reference) return;
            length = ra.U32();
            ra.U32();
            ra.U32();
            for (uint32_t i = 0; i < length && !ra.Failed(); ++i)
                elements.push_back(ra.U32() == static_cast<uint32_t>(VALUE_REAL) ? ra.F64() : -1);
            link.Send(Frame(DEBUG_CMD_RESUME));
        },
        [&] {
            DebuggerPoll();
            RValue r = Run(0);
            EXPECT_EQ(r.val, 1);
        });
    EXPECT_EQ(kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_NE(reference, 0u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(elements, (std::vector<double>{7, 7, 7}));
}

// At a stop the debugger watches a local holding a struct and reads the struct's variables by
// the reference; it dumps a list, changes one entry and dumps it again; the game sees the edit.
TEST_F(DebugWireTest, AStructIsReadAndAListEditedAtAStop) {
    const char* listing =
        "call.i new_struct 0\npop.v.v local.s\npush.d 5\nconv.d.v\npush.v local.s\npop.v.v stacktop.hp\n"
        "bp:\npush.d 1\nconv.d.v\nret.v\n";
    AddScript("main", listing);
    Load();
    auto* list = new CDS_List;
    RValue v;
    for (double d : {3.0, 4.0}) RValue_SetReal(&v, d), list->Add(&v);
    const int index = DsPool_Store(g_DsLists, list);
    const uint32_t bp = pwtest::Assemble(listing, nullptr).LabelOffset("bp");
    std::vector<std::string> names;
    std::vector<double> values, before, after;
    uint32_t edited = 0;
    // The list's values as the debugger reads them (-1 for another kind).
    auto dump = [&](WireLink& link) {
        std::vector<double> out;
        link.Send(Frame(DEBUG_CMD_DATA_STRUCTURES).U32(1).U32(DEBUG_DS_LIST).U32(index).S32(0));
        const auto reply = link.Reply();
        Reader r(reply, DEBUG_REPLY_HEADER);
        if (r.U32() != 1 || r.U32() != DEBUG_DS_LIST || r.S32() != index || r.U32() != 0) return out;
        r.U32();  // the list's size
        for (uint32_t n = r.U32(), i = 0; i < n && !r.Failed(); ++i)
            out.push_back(r.U32() == static_cast<uint32_t>(VALUE_REAL) ? r.F64() : -1);
        EXPECT_EQ(r.Left(), 0u);
        return out;
    };
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(CodeOf(0) + bp).U32(1).U32(0));
            if (!link.WaitForPause()) return;
            link.Send(WatchFrame(1, "push.v local.s\nret.v\n"));
            const auto w = link.Reply();
            Reader rw(w, DEBUG_REPLY_HEADER);
            if (rw.U32() != 1 || rw.U32() != 1 || rw.U32() != static_cast<uint32_t>(VALUE_OBJECT)) return;
            const uint64_t reference = rw.U64();
            link.Send(Frame(DEBUG_CMD_OBJECTS).U32(1).U64(reference));
            const auto o = link.Reply();
            Reader ro(o, DEBUG_REPLY_HEADER);
            if (ro.U32() != 1 || ro.U64() != reference || ro.U32() != 1) return;
            for (uint32_t n = ro.U32(), i = 0; i < n && !ro.Failed(); ++i) {
                names.push_back(ro.String());
                values.push_back(ro.U32() == static_cast<uint32_t>(VALUE_REAL) ? ro.F64() : -1);
            }
            before = dump(link);
            link.Send(Frame(DEBUG_CMD_DS_EDIT).U32(DEBUG_DS_LIST).S32(index).S32(1).S32(0).U32(0).F64(9));
            const auto e = link.Reply();
            edited = Reader(e, DEBUG_REPLY_HEADER).U32();
            after = dump(link);
            link.Send(Frame(DEBUG_CMD_RESUME));
        },
        [&] {
            DebuggerPoll();
            RValue r = Run(0);
            EXPECT_EQ(r.val, 1);
        });
    EXPECT_EQ(names, (std::vector<std::string>{"hp"}));
    EXPECT_EQ(values, (std::vector<double>{5}));
    EXPECT_EQ(before, (std::vector<double>{3, 4}));
    EXPECT_EQ(edited, 1u);
    EXPECT_EQ(after, (std::vector<double>{3, 9}));
    EXPECT_EQ(g_DsLists.Get(index)->GetElement(1)->val, 9);
}

// A built-in of these tests that sleeps its argument's milliseconds.
void WaitMs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(args[0].val)));
    RValue_SetUndefined(&result);
}

// The command of each reply the peer reads, in order, and the real or text a watch answered.
struct Answers {
    std::vector<uint32_t> commands;
    std::vector<std::string> values;
    void Read(WireLink& link) {
        const auto reply = link.Reply();
        if (reply.size() < DEBUG_REPLY_HEADER) return;
        commands.push_back(Reader(reply, 8).U32());
        if (commands.back() != DEBUG_CMD_WATCH) return;
        Reader r(reply, DEBUG_REPLY_HEADER);
        if (r.U32() != 1) return;
        r.U32();
        const uint32_t kind = r.U32();
        if (kind == static_cast<uint32_t>(VALUE_REAL)) values.push_back(std::to_string(static_cast<int>(r.F64())));
        else if (kind == static_cast<uint32_t>(VALUE_STRING)) values.push_back(r.String());
    }
};

// A watch that runs long: the VM polls the link in the middle of it (past 20,000 instructions
// and half a second after the last poll). The status request that arrives meanwhile is not
// served inside the watch: it is answered after the watch's reply.
TEST_F(DebugWireTest, ARequestThatArrivesDuringALongWatchIsAnsweredAfterIt) {
    Code_Function_Add("wait_ms", WaitMs, 1, 0);
    AddScript("main", "push.d 0\nconv.d.v\nret.v\n");
    Load();
    const std::string watch =
        "push.d 600\nconv.d.v\ncall.i wait_ms 1\npopz.v\n"
        "push.i 5000\ntop:\npush.i 1\nsub.i.i\ndup.i 0\npush.i 0\nset.i.i gt\nbt top\npopz.i\n"
        "push.d 42\nconv.d.v\nret.v\n";
    Answers answers;
    std::atomic<bool> finished{false};
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(0));
            link.Send(WatchFrame(1, watch));
            // Well inside the watch's wait: a read of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            link.Send(Frame(DEBUG_CMD_STATUS).U32(0).S32(0));
            answers.Read(link);
            answers.Read(link);
            finished = true;
        },
        [&] { PollLinkFor([&] { return finished.load(); }, 30000); });
    EXPECT_EQ(answers.commands, (std::vector<uint32_t>{DEBUG_CMD_WATCH, DEBUG_CMD_STATUS}));
    EXPECT_EQ(answers.values, (std::vector<std::string>{"42"}));
}

// Watches the verifier refuses, and one that would run for ever, answer the watch's error over
// the wire; the link serves the next watch as before.
TEST_F(DebugWireTest, HostileAndEndlessWatchesAnswerTheirErrorAndTheLinkGoesOn) {
    AddScript("main", "push.d 0\nconv.d.v\nret.v\n");
    Load();
    const std::vector<std::string> watches = {
        "popenv exit\npush.d 1\nconv.d.v\nret.v\n",
        "push.d 1\nconv.s.v\nret.v\n",
        ".word 0xFF000000\n.word 0\n.word 0\npush.d 1\nconv.d.v\nret.v\n",
        "spin:\nb spin\n",
        "push.d 3\nconv.d.v\nret.v\n",
    };
    Answers answers;
    std::atomic<bool> finished{false};
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(0));
            for (size_t i = 0; i < watches.size(); ++i) {
                link.Send(WatchFrame(static_cast<uint32_t>(i), watches[i]));
                answers.Read(link);
            }
            finished = true;
        },
        [&] { PollLinkFor([&] { return finished.load(); }, 60000); });
    EXPECT_EQ(answers.values, (std::vector<std::string>{"Unable to evaluate", "Unable to evaluate", "Unable to evaluate",
                                                        "Unable to evaluate", "3"}));
}

}  // namespace
}  // namespace dbgtest
