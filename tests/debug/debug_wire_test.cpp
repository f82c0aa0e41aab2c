// The link driven over loopback by a peer on its own thread while the main thread runs game
// code: conditions that stop only above one half, steps into, over and out of a call, and a
// restart that lifts the traps (and makes game_end wait) until the next frame's rearm.
#include <atomic>
#include <functional>
#include <thread>

#include "debug/debug_server.h"
#include "debug_wire_peer.h"
#include "io/net_sockets.h"
#include "script/code_unit.h"
#include "script/script_table.h"
#include "world/instance_commands.h"
#include "world/run_state.h"

namespace dbgtest {
namespace {

int FreePort() {
    nettest::Peer p;
    sockaddr_in a = nettest::Peer::Loopback(0);
    bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return p.LocalPort();
}

// A condition block as the debugger sends it inside command 9: name, bytecode, the variable
// references (scope 0), no functions or strings.
std::vector<uint8_t> ConditionBlock(const std::string& listing) {
    const pwtest::AssembledCode code = pwtest::Assemble(listing, nullptr);
    Frame f(0);
    f.Block(TextBlock("condition")).Block(code.bytes);
    f.U32(static_cast<uint32_t>(code.variables.size()));
    for (const auto& v : code.variables) f.Block(TextBlock(v.name)).U32(1).U32(0).U32(v.offset);
    f.U32(0).U32(0).U32(0);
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
        LinkTest::TearDown();
    }
    static void PollFor(const std::function<bool()>& done, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until) {
            DebuggerPoll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Starts the link, runs `peer` on its own thread and, once the debugger has sent its
    // breakpoints, `game` on this one (a poll before it, as a frame does); then waits for the
    // peer and for the server's end after the peer's quit.
    void Play(const std::function<void(WireLink&)>& peer, const std::function<void()>& game) {
        ASSERT_TRUE(Debug_StartLink(FreePort(), true));
        const int port = g_DebugPort;
        std::atomic<bool> done{false};
        std::thread thread([&] {
            WireLink link;
            if (link.Attach(port)) {
                attached = true;
                peer(link);
                link.Send(Frame(DEBUG_CMD_QUIT));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
        PollFor([] { return g_DebugWait.startReceived; });
        game();
        PollFor([&] { return done.load(); });
        thread.join();
        PollFor([] { return !DebugServer_Exists(); });
        EXPECT_TRUE(attached);
        EXPECT_FALSE(DebugServer_Exists()) << "quit, then the disconnect ends the server";
    }
    uint64_t CodeOf(int script) { return reinterpret_cast<uintptr_t>(Script_Get(script)->code->code->data); }
    std::atomic<bool> attached{false};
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
    const pwtest::AssembledCode watch = pwtest::Assemble("push.v local.a\nret.v\n", nullptr);
    uint32_t kind = 0, length = 0;
    uint64_t reference = 0;
    std::vector<double> elements;
    Play(
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(CodeOf(0) + bp).U32(1).U32(0));
            if (!link.WaitForPause()) return;
            Frame w(DEBUG_CMD_WATCH);
            w.U32(1).U32(1).Block(TextBlock("a")).Block(watch.bytes);
            w.U32(1).Block(TextBlock("a")).U32(1).U32(0).U32(watch.variables.at(0).offset);
            w.U32(0).U32(0).U32(0);
            link.Send(w);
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

}  // namespace
}  // namespace dbgtest
