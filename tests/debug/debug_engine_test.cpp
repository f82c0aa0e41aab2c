// End to end: the engine binary runs a written layer-mode game that waits for a debugger; a
// peer on loopback connects, reads the game data whole, sets a breakpoint in the object's
// create event, meets the hit, reads the local by a watch, resumes and quits.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "debug/debug_gamedata.h"
#include "debug/debug_packets.h"
#include "debug_wire_peer.h"
#include "support/engine_game_fixture.h"

namespace dbgtest {
namespace {

using namespace pwtest::listing;

class DebugEngineTest : public pwtest::EngineGameTest {
protected:
    DebugEngineTest() : EngineGameTest("/tmp/pw_debug_XXXXXX") {}
};

// What the peer learnt and saw.
struct PeerLog {
    bool connected = false, gameDataWhole = false, paused = false;
    uint32_t platform = 0, objects = 0, scripts = 0, rooms = 0;
    std::vector<std::string> codeNames, objectNames, events;  // events: "type/subtype name"
    uint64_t createAddress = 0, stepAddress = 0;
    double watched = 0;
    std::string error;
};

// The game-data reply read section by section to its end.
bool ParseGameData(const std::vector<uint8_t>& reply, PeerLog* log) {
    Reader r(reply, DEBUG_REPLY_HEADER);
    if (r.U32() != DEBUG_TAG_VER || r.U32() != 16) return false;
    log->platform = r.U32();
    if (r.U32() != DEBUG_TAG_CODE) return false;
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
        r.U32();
        log->codeNames.push_back(r.String());
    }
    if (r.U32() != DEBUG_TAG_OBJ) return false;
    log->objects = r.U32();
    for (uint32_t i = 0; i < log->objects; ++i) {
        for (int w = 0; w < 6; ++w) r.U32();
        log->objectNames.push_back(r.String());
        for (int type = 0; type < 15; ++type) {
            for (uint32_t k = r.U32(), e = 0; e < k; ++e) {
                const uint32_t subtype = r.U32();
                r.U32();
                const uint64_t address = r.U64();
                log->events.push_back(std::to_string(type) + "/" + std::to_string(subtype) + " " + r.String());
                if (type == 0 && subtype == 0 && !log->createAddress) log->createAddress = address;
                if (type == 3 && subtype == 0 && !log->stepAddress) log->stepAddress = address;
            }
        }
    }
    if (r.U32() != DEBUG_TAG_SCRT) return false;
    log->scripts = r.U32();
    for (uint32_t i = 0; i < log->scripts; ++i) {
        if (r.U32() != 0xFFFFFFFFu) r.U64(), r.U64();
        r.String();
    }
    if (r.U32() != DEBUG_TAG_FUNC) return false;
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.String();
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.S32(), r.String();
    if (r.U32() != DEBUG_TAG_CCOD) return false;
    log->rooms = r.U32();
    for (uint32_t i = 0; i < log->rooms; ++i) {
        r.String();
        if (r.U32() != 0xFFFFFFFFu) r.U64();
        for (uint32_t k = r.U32(), e = 0; e < k; ++e) r.U32(), r.U64(), r.String(), r.U32();
    }
    if (r.U32() != DEBUG_TAG_TMLN) return false;
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
        r.String();
        for (uint32_t m = r.U32(), e = 0; e < m; ++e) r.U32(), r.U32(), r.U64();
    }
    return !r.Failed() && r.Left() == 0;
}

void RunPeer(int port, uint32_t breakOffset, PeerLog* log) {
    WireLink link;
    if (!link.Attach(port)) return void(log->error = "no debugger connection");
    log->connected = true;
    link.Send(Frame(DEBUG_CMD_GAME_DATA));
    log->gameDataWhole = ParseGameData(link.Reply(), log);
    if (!log->createAddress) return void(log->error = "no create event");
    // The breakpoint, without a condition (layer mode sends the condition size).
    link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(log->createAddress + breakOffset).U32(1).U32(0));
    log->paused = link.WaitForPause();
    link.Send(WatchFrame(1, "push.v local.n\nret.v\n"));
    const auto v = link.Reply();
    Reader rd(v, DEBUG_REPLY_HEADER);
    if (rd.U32() == 1 && rd.U32() == 1 && rd.U32() == static_cast<uint32_t>(VALUE_REAL)) log->watched = rd.F64();
    link.Send(Frame(DEBUG_CMD_RESUME));
    link.Send(Frame(DEBUG_CMD_QUIT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(DebugEngineTest, APeerStopsTheGameAtABreakpointReadsALocalAndLetsItFinish) {
    pwtest::GameDataWriter w;
    w.header().lastInstanceId = 100100;
    w.header().debugDisabled = 0;
    const int port = FreePort();
    w.header().debugPort = port;
    const std::string head = "push.d 41\nconv.d.v\npop.v.v local.n\n";
    const std::string body = head + "push.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\n" +
                             SayWith("n ", PushVar("local.n")) + Set("self.t", 0);
    // A second of frames after the create event, so that the link hears the quit.
    const std::string step = Increment("self.t") + IfEquals("self.t", 60, Call("game_end"));
    pwtest::ObjectDef o;
    o.name = "obj_debugged";
    o.events = {{0, 0, pwtest::Code(w, "pwl_Object_obj_debugged_Create_0", body)},
                {3, 0, pwtest::Code(w, "pwl_Object_obj_debugged_Step_0", step)}};
    w.AddObject(o);
    pwtest::RoomDef room;
    room.speed = 60;
    room.instances.push_back(pwtest::At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const uint32_t breakOffset = static_cast<uint32_t>(pwtest::Assemble(head, nullptr).bytes.size());
    PeerLog log;
    std::thread peer(RunPeer, port, breakOffset, &log);
    const pwtest::EngineOutcome out = Play(w.Build(), {"n ", "Debugger", "Killing", "Waiting", "Got"});
    peer.join();
    EXPECT_EQ(log.error, "");
    EXPECT_TRUE(log.connected);
    EXPECT_TRUE(log.gameDataWhole);
    EXPECT_EQ(log.platform, 6u);
    // The written game: its one object with its two events, both code units, no scripts, one room.
    EXPECT_NE(std::find(log.objectNames.begin(), log.objectNames.end(), "obj_debugged"), log.objectNames.end());
    EXPECT_EQ(log.objects, log.objectNames.size());
    for (const char* code : {"pwl_Object_obj_debugged_Create_0", "pwl_Object_obj_debugged_Step_0"})
        EXPECT_NE(std::find(log.codeNames.begin(), log.codeNames.end(), code), log.codeNames.end()) << code;
    EXPECT_EQ(log.events, (std::vector<std::string>{"0/0 pwl_Object_obj_debugged_Create_0",
                                                    "3/0 pwl_Object_obj_debugged_Step_0"}));
    EXPECT_EQ(log.scripts, 0u);
    EXPECT_EQ(log.rooms, 1u);
    EXPECT_TRUE(log.paused);
    EXPECT_EQ(log.watched, 41);
    EXPECT_EQ(out.status, 0) << out.all;
    const std::vector<std::string> expected = {"Waiting for debugger to connect...", "Debugger connected",
                                               "Got Debugger quit command", "Debugger disconnected", "Killing debug server",
                                               "n 42"};
    for (const std::string& line : expected)
        EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), line), out.lines.end()) << line << "\n" << out.all;
}

// The peer's side of the restart story: the step event's game_end call stops at a breakpoint;
// the restart arrives while the game waits there, so that call runs in the same frame and is
// ignored; the game starts again from its first room and meets the breakpoint once more (the
// traps are back from the next frame on); the breakpoint is dropped and the game let go.
struct RestartLog {
    bool connected = false, firstStop = false, resumedAfterRestart = false, secondStop = false;
    std::string error;
};

void RunRestartPeer(int port, uint32_t breakOffset, RestartLog* log) {
    WireLink link;
    if (!link.Attach(port)) return void(log->error = "no debugger connection");
    log->connected = true;
    link.Send(Frame(DEBUG_CMD_GAME_DATA));
    PeerLog data;
    if (!ParseGameData(link.Reply(), &data)) return void(log->error = "game data not whole");
    if (!data.stepAddress) return void(log->error = "no step event");
    const uint64_t at = data.stepAddress + breakOffset;
    link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(at).U32(1).U32(0));
    log->firstStop = link.WaitForPause();
    // The status is asked in the restart's own write: asked apart, a loaded machine may run the
    // game's first frames again up to the breakpoint before it reads the question.
    link.SendTogether(Frame(DEBUG_CMD_RESTART), Frame(DEBUG_CMD_STATUS).U32(7).S32(0));
    const auto s = link.Reply();
    log->resumedAfterRestart = !s.empty() && Reader(s, DEBUG_REPLY_HEADER).U32() == 0;
    log->secondStop = link.WaitForPause();
    link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(at).U32(0).U32(0));
    link.Send(Frame(DEBUG_CMD_QUIT));
    link.Send(Frame(DEBUG_CMD_RESUME));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(DebugEngineTest, ARestartFromTheDebuggerRunsTheGameAgainFromItsFirstRoomIgnoringThatFramesGameEnd) {
    pwtest::GameDataWriter w;
    w.header().lastInstanceId = 100100;
    w.header().debugDisabled = 0;
    const int port = FreePort();
    w.header().debugPort = port;
    // if (++t == 3) { show "calling game_end"; game_end(); } with the breakpoint on the call.
    const std::string test = Increment("self.t") + PushVar("self.t") + PushInt(3) + "set.v.v eq\nbf done\n" +
                             Say("calling game_end");
    const std::string step = test + Call("game_end") + "done:\n";
    pwtest::ObjectDef first;
    first.name = "obj_first";
    first.events = {{0, 0, pwtest::Code(w, "pwl_Object_obj_first_Create_0", Say("created") + Set("self.t", 0))},
                    {3, 0, pwtest::Code(w, "pwl_Object_obj_first_Step_0", step)}};
    w.AddObject(first);
    // A second room that the game never reaches: a restart that went anywhere but the first
    // room would show "second room".
    pwtest::ObjectDef other;
    other.name = "obj_second";
    other.events = {{0, 0, pwtest::Code(w, "pwl_Object_obj_second_Create_0", Say("second room"))}};
    w.AddObject(other);
    pwtest::RoomDef room;
    room.speed = 60;
    room.instances.push_back(pwtest::At(0, 100001, 0, 0));
    w.AddRoom(room);
    pwtest::RoomDef second;
    second.instances.push_back(pwtest::At(1, 100002, 0, 0));
    w.AddRoom(second);
    w.header().roomOrder = {0, 1};
    const uint32_t breakOffset = static_cast<uint32_t>(pwtest::Assemble(test + "done:\n", &w.strings()).bytes.size());
    RestartLog log;
    std::thread peer(RunRestartPeer, port, breakOffset, &log);
    const pwtest::EngineOutcome out = Play(w.Build(), {"created", "calling", "second", "Got"});
    peer.join();
    EXPECT_EQ(log.error, "");
    EXPECT_TRUE(log.connected);
    EXPECT_TRUE(log.firstStop);
    EXPECT_TRUE(log.resumedAfterRestart) << "the restart lets a stopped game go";
    EXPECT_TRUE(log.secondStop) << "the game ran again and met the re-armed breakpoint";
    EXPECT_EQ(out.status, 0) << out.all;
    const std::vector<std::string> expected = {"created", "calling game_end", "created", "calling game_end",
                                               "Got Debugger quit command"};
    EXPECT_EQ(out.lines, expected) << out.all;
}

// The messages a status reply carries: "level text" each.
std::vector<std::string> StatusMessages(const std::vector<uint8_t>& reply) {
    Reader r(reply, DEBUG_REPLY_HEADER);
    r.U32();
    r.U32();
    for (uint32_t n = r.U32(), i = 0; i < n && !r.Failed(); ++i) r.F32();
    r.S32();
    r.U32();
    r.U64();
    std::vector<std::string> out;
    for (uint32_t n = r.U16(), i = 0; i < n && !r.Failed(); ++i) {
        const uint16_t level = r.U16();
        out.push_back(std::to_string(level) + " " + r.String());
    }
    return out;
}

// A layer-based game that lets the debugger in posts to its message list what scripts show
// and what the built-ins post: draw_texture_flush's "Flushed all textures" at level 4.
TEST_F(DebugEngineTest, TextureFlushPostsToTheDebuggersMessageList) {
    pwtest::GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().lastInstanceId = 100100;
    w.header().debugDisabled = 0;
    const int port = FreePort();
    w.header().debugPort = port;
    const std::string step = Increment("self.t") +
                             IfEquals("self.t", 2, Say("before") + Call("draw_texture_flush") + Say("after")) +
                             IfEquals("self.t", 600, Call("game_end"));
    pwtest::ObjectDef o;
    o.name = "obj_flush";
    o.events = {{0, 0, pwtest::Code(w, "pwl_Object_obj_flush_Create_0", Set("self.t", 0))},
                {3, 0, pwtest::Code(w, "pwl_Object_obj_flush_Step_0", step)}};
    w.AddObject(o);
    pwtest::RoomDef room;
    room.speed = 60;
    room.instances.push_back(pwtest::At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    std::vector<std::string> messages;
    std::string error;
    std::thread peer([&] {
        WireLink link;
        if (!link.Attach(port)) return void(error = "no debugger connection");
        link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(0));  // no breakpoints: the game starts
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
            link.Send(Frame(DEBUG_CMD_STATUS).U32(i).S32(0));
            const auto reply = link.Reply();
            if (reply.empty()) return void(error = "the link closed");
            for (const std::string& m : StatusMessages(reply)) messages.push_back(m);
            if (!messages.empty() && messages.back() == "1 after") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        link.Send(Frame(DEBUG_CMD_QUIT));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    const pwtest::EngineOutcome out = Play(w.Build(), {"before", "after", "Got"});
    peer.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(messages, (std::vector<std::string>{"1 before", "4 Flushed all textures", "1 after"})) << out.all;
    EXPECT_EQ(out.status, 0) << out.all;
    EXPECT_EQ(out.lines, (std::vector<std::string>{"before", "after", "Got Debugger quit command"})) << out.all;
}

// The processor time (user + system) a process has used so far, in clock ticks; -1 unknown.
long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    // Fields 3.. follow the name: utime is the 14th field, stime the 15th.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stol(field);
        if (n == 15) stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// A game waiting for a debugger that never comes: the player's SIGTERM ends it promptly, the
// wait sleeps between its polls, and none of the game's code runs.
TEST_F(DebugEngineTest, AGameWaitingForADebuggerSleepsAndEndsOnSigterm) {
    pwtest::GameDataWriter w;
    w.header().lastInstanceId = 100100;
    w.header().debugDisabled = 0;
    w.header().debugPort = FreePort();
    pwtest::ObjectDef o;
    o.name = "obj_never";
    o.events = {{0, 0, pwtest::Code(w, "pwl_Object_obj_never_Create_0", Say("created"))}};
    w.AddObject(o);
    pwtest::RoomDef room;
    room.instances.push_back(pwtest::At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};

    bool waiting = false;
    long ticksWhileWaiting = -1;
    std::chrono::steady_clock::time_point signalled;
    // Ends a run the signal did not end, so that a fault fails the test rather than hanging it.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::thread watchdog;
    const auto whileRunning = [&](int pid) {
        const std::filesystem::path out = dir / "out.log";
        for (int i = 0; i < 2000 && !waiting; ++i) {
            waiting = pwtest::ReadWholeFile(out).find("Waiting for debugger to connect...") != std::string::npos;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waiting) {
            const long before = CpuTicks(pid);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long after = CpuTicks(pid);
            if (before >= 0 && after >= 0) ticksWhileWaiting = after - before;
        }
        signalled = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        watchdog = std::thread([&, pid] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(15), [&] { return ended; })) kill(pid, SIGKILL);
        });
    };
    const pwtest::EngineOutcome out =
        pwtest::RunEngineWatched(PW_ENGINE_BINARY, dir, w.Build(), {"created", "Quit", "Waiting"}, {}, whileRunning);
    const auto took = std::chrono::steady_clock::now() - signalled;
    {
        std::lock_guard<std::mutex> lock(m);
        ended = true;
    }
    cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
    ASSERT_TRUE(waiting) << out.all;
    EXPECT_EQ(out.status, 0) << out.all;
    EXPECT_LT(took, std::chrono::seconds(5));
    // A second of waiting costs a small part of a core (a spinning wait costs all of it).
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    ASSERT_GE(ticksWhileWaiting, 0);
    EXPECT_LT(ticksWhileWaiting, ticksPerSecond / 2) << ticksWhileWaiting << " ticks of " << ticksPerSecond;
    const std::vector<std::string> expected = {"Waiting for debugger to connect...", "Quit while waiting for debugger"};
    EXPECT_EQ(out.lines, expected) << out.all;
}

}  // namespace
}  // namespace dbgtest
