// The debugger link over loopback: the server's ports, the handshake and its refusals, a
// second client, a peer from another network, requests served by the per-frame poll (whole
// and split frames), quit then disconnect, the thread that serves while a dialog blocks, and
// a peer that meets a breakpoint, reads a local by a watch and resumes.
#include "debug_wire_peer.h"

#include <atomic>
#include <thread>

#include "core/console_capture.h"
#include "core/profiler_core.h"
#include "debug/profiler.h"
#include "debug/debug_server.h"
#include "io/net_frames.h"
#include "io/net_sockets.h"
#include "io/net_test_support.h"
#include "platform/socket_system.h"
#include "script/runtime_error.h"
#include "world/run_state.h"

namespace dbgtest {
namespace {

using nettest::Peer;

std::string AsText(const Frame& f) { return std::string(f.Bytes().begin(), f.Bytes().end()); }

class DebugServerTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        g_pDebugSend = savedSend_;  // the real socket
        Network_ClearTable();
    }
    void TearDown() override {
        Debug_StopLink();
        Network_FreeAll();
        g_DebugPort = DEBUG_DEFAULT_PORT;
        Debug_SetPingTarget("", 0);
        g_FrameLimit = false;
        LinkTest::TearDown();
    }
    // Starts the link on a free port.
    int Start() {
        const int port = FreePort();
        EXPECT_TRUE(Debug_StartLink(port, true));
        return g_DebugPort;
    }
    // n bytes from the peer's socket, polling the link meanwhile.
    static std::string Receive(const Peer& p, size_t n, int ms = 2000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            DebuggerPoll();
            pollfd q{p.fd, POLLIN, 0};
            if (poll(&q, 1, 1) <= 0) continue;
            char buf[65536];
            const ssize_t got = recv(p.fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    static void PollFor(const std::function<bool()>& done, int ms = 2000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until) {
            DebuggerPoll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Connects and completes the handshake.
    void Attach(Peer& p, int port) {
        ASSERT_TRUE(p.Connect(port));
        ASSERT_EQ(Receive(p, kNetGreetingSize), std::string(kNetGreeting, kNetGreetingSize));
        p.Send(nettest::Reply());
        ASSERT_EQ(Receive(p, 12), nettest::Answer());
        PollFor([] { return DebuggerIsConnected(); });
        ASSERT_TRUE(DebuggerIsConnected());
    }
    // A whole reply: header, then its length.
    static std::vector<uint8_t> ReadReply(const Peer& p) {
        const std::string head = Receive(p, 12);
        if (head.size() < 12) return {};
        uint32_t length;
        std::memcpy(&length, head.data() + 4, 4);
        const std::string rest = Receive(p, length - 12);
        const std::string all = head + rest;
        return std::vector<uint8_t>(all.begin(), all.end());
    }
};

TEST_F(DebugServerTest, TakenPortsMoveTheServerOnAndFiveFailuresGiveUp) {
    const int base = FreePort();
    std::vector<std::unique_ptr<Peer>> holders;
    auto hold = [&](int port) {
        auto p = std::make_unique<Peer>();
        sockaddr_in a = Peer::Loopback(port);
        const int one = 1;
        setsockopt(p->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(p->fd, 1) != 0) return false;
        holders.push_back(std::move(p));
        return true;
    };
    if (!hold(base) || !hold(base + 1)) GTEST_SKIP() << "neighbouring ports busy";
    CaptureDebug log;
    ASSERT_TRUE(Debug_StartLink(base, true));
    EXPECT_EQ(g_DebugPort, base + 2);
    EXPECT_EQ(log.Count("Creating Debugger server port:"), 3);
    Debug_StopLink();
    for (int i = 2; i < 5; ++i)
        if (!hold(base + i)) GTEST_SKIP() << "neighbouring ports busy";
    log.Clear();
    EXPECT_FALSE(Debug_StartLink(base, true));
    EXPECT_EQ(g_DebugPort, base + 4);
    EXPECT_EQ(log.Count("[DbgServer]Failed\n"), 1);
}

TEST_F(DebugServerTest, WrongCheckWordsCloseTheConnection) {
    const int port = Start();
    Peer p;
    ASSERT_TRUE(p.Connect(port));
    ASSERT_EQ(Receive(p, kNetGreetingSize).size(), kNetGreetingSize);
    CaptureDebug log;
    p.Send(nettest::Words({0xBE11C0DE, 16, 0x12345678, 0x9ABCDEF0}));
    PollFor([&] { return log.Count("login failed") > 0; });
    EXPECT_EQ(log.Count("ERROR: login failed"), 1);
    EXPECT_FALSE(DebuggerIsConnected());
}

TEST_F(DebugServerTest, ASecondClientIsRefused) {
    const int port = Start();
    Peer first;
    Attach(first, port);
    Peer second;
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(Receive(second, 6), "PW:BYE");
    EXPECT_TRUE(DebuggerIsConnected());
}

// The link serves the loopback network only: a peer whose address the socket system reports
// as another network's is refused at accept, and a loopback peer is served afterwards.
TEST_F(DebugServerTest, APeerOutsideTheLoopbackNetworkIsRefused) {
    FakeSocketSystem fake;
    fake.peerAddress = 0x0A000005;  // 10.0.0.5
    Sockets_Install(&fake);
    struct Restore {
        ~Restore() { Sockets_Install(nullptr); }
    } restore;
    const int port = Start();
    CaptureDebug log;
    Peer foreign;
    ASSERT_TRUE(foreign.Connect(port));
    EXPECT_EQ(Receive(foreign, 6), "PW:BYE");
    EXPECT_EQ(log.Count("Client Refused: 10.0.0.5\n"), 1);
    EXPECT_FALSE(DebuggerIsConnected());
    fake.peerAddress = 0;
    Peer local;
    Attach(local, port);
}

TEST_F(DebugServerTest, StatusWholeOrSplitAndOtherBytesDropped) {
    const int port = Start();
    Peer p;
    Attach(p, port);
    const std::string status = AsText(Frame(DEBUG_CMD_STATUS).U32(31337).S32(0));
    p.Send(status);
    auto reply = ReadReply(p);
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(Reader(reply, 16).U32(), 31337u);
    // In two pieces: answered once, after the last byte.
    p.Send(status.substr(0, 10));
    EXPECT_EQ(Receive(p, 1, 100), "");
    p.Send(status.substr(10));
    reply = ReadReply(p);
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(Reader(reply, 16).U32(), 31337u);
    // An engine message on the debug connection is dropped with a line.
    CaptureDebug log;
    p.Send(nettest::Frame("hello"));
    PollFor([&] { return log.Count("dropped") > 0; });
    EXPECT_EQ(log.Count("no debugger frame dropped"), 1);
    EXPECT_TRUE(DebuggerIsConnected());
}

TEST_F(DebugServerTest, HostileFramesAreSurvived) {
    const int port = Start();
    Peer p;
    Attach(p, port);
    uint8_t junk[16] = {};
    const uint64_t bad = reinterpret_cast<uintptr_t>(junk);
    const Frame frames[] = {
        Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(bad).U32(1).U32(0),
        Frame(DEBUG_CMD_OBJECTS).U32(0xFFFFFFFF).U64(bad),
        Frame(DEBUG_CMD_ARRAYS).U32(2).U64(bad).S32(0),
        Frame(DEBUG_CMD_DATA_STRUCTURES).U32(0xFFFFFFFF),
        Frame(DEBUG_CMD_BUFFERS).S32(-7),
        Frame(DEBUG_CMD_WATCH).U32(1).U32(1).U32(0xFFFFFFF0),
        Frame(99),
    };
    for (const Frame& f : frames) p.Send(AsText(f));
    p.Send(AsText(Frame(DEBUG_CMD_PICKED)));
    // Every replying frame answers; the last is the picked instance.
    std::vector<uint8_t> last;
    for (int i = 0; i < 6; ++i) last = ReadReply(p);
    ASSERT_EQ(last.size(), 16u);
    EXPECT_EQ(Reader(last, 8).U32(), DEBUG_CMD_PICKED);
    EXPECT_EQ(VM_BreakpointCount(), 0);
    EXPECT_EQ(junk[0], 0);
    EXPECT_TRUE(DebuggerIsConnected());
}

TEST_F(DebugServerTest, QuitThenDisconnectKillsTheServer) {
    const int port = Start();
    Peer p;
    Attach(p, port);
    CaptureDebug log;
    p.Send(AsText(Frame(DEBUG_CMD_QUIT)));
    PollFor([] { return g_DebugControl.quitRequested; });
    EXPECT_EQ(log.Count("Got Debugger quit command\n"), 1);
    DebuggerPoll();
    EXPECT_TRUE(DebugServer_Exists());  // still connected
    p.Close();
    PollFor([] { return !DebugServer_Exists(); });
    EXPECT_FALSE(DebugServer_Exists());
    EXPECT_EQ(log.Count("Killing debug server\n"), 1);
    EXPECT_EQ(log.Count("Debugger disconnected\n"), 1);
    EXPECT_TRUE(g_FrameLimit);
}

TEST_F(DebugServerTest, TheThreadAnswersWhileTheMainThreadIsBlocked) {
    const int port = Start();
    Peer p;
    Attach(p, port);
    DebuggerStartThread();
    DebuggerStartThread();  // once only
    EXPECT_TRUE(DebuggerThreadRunning());
    // The main thread "sits in a dialog": it does not poll; the thread answers.
    p.Send(AsText(Frame(DEBUG_CMD_PICKED)));
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < 16 && std::chrono::steady_clock::now() < until) {
        pollfd q{p.fd, POLLIN, 0};
        if (poll(&q, 1, 10) <= 0) continue;
        char buf[64];
        const ssize_t n = recv(p.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    DebuggerStopThread();
    EXPECT_FALSE(DebuggerThreadRunning());
    ASSERT_EQ(got.size(), 16u);
}

// The pending error at the end of a paused call-stack reply without running code (flags 0:
// no globals, no instances, no ids).
std::string PendingErrorOf(const std::vector<uint8_t>& reply) {
    Reader r(reply, DEBUG_REPLY_HEADER);
    if (r.U32() != 1) return "<not paused>";
    r.U32();
    r.U64();
    if (r.U64() != 0xFFFFFFFFFFFFFFFFull) return "<code runs>";
    r.U32();
    r.String();
    r.Skip(6 * 4 + 4 + 4 + 4 + 4);  // data-structure counts, instances, link extra, texture and surface counts
    const std::string text = r.String();
    return r.Failed() || r.Left() != 0 ? "<malformed>" : text;
}

// An error form while a debugger is connected opens no dialog: the debugger reads the laid-out
// text once as the pending error while the game waits paused, and its resume answers Ignore.
// Without a debugger the form the shell installed is shown.
TEST_F(DebugServerTest, AnErrorWaitsForTheDebuggerInsteadOfADialog) {
    struct Recording : IErrorDialogProvider {
        std::vector<std::string> forms;
        int ShowErrorForm(const char* text, bool) override {
            forms.push_back(text);
            return 1;
        }
        void ShowMessageBox(const char*, const char*) override {}
    } shell;
    Code_SetErrorDialogProvider(&shell);
    struct Restore {
        ~Restore() { Code_SetErrorDialogProvider(nullptr); }
    } restore;
    std::vector<std::string> pending;
    bool abort = true;
    const bool played = PlayOverTheWire(
        true,
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(0));
            if (!link.WaitForPause()) return;
            for (int i = 0; i < 2; ++i) {
                link.Send(Frame(DEBUG_CMD_CALL_STACK).S32(0));
                pending.push_back(PendingErrorOf(link.Reply()));
            }
            link.Send(Frame(DEBUG_CMD_RESUME));
        },
        [&] { abort = Code_FormatErrorForm("bad\tthing\nhere", true); });
    EXPECT_TRUE(played);
    EXPECT_FALSE(abort) << "the debugger's resume is Ignore";
    const std::string laidOut = "\r\n___________________________________________\r\nbad       thing\r\nhere";
    EXPECT_EQ(pending, (std::vector<std::string>{laidOut, ""}));
    EXPECT_TRUE(shell.forms.empty());
    // The debugger has gone: the shell's form again.
    EXPECT_TRUE(Code_FormatErrorForm("later", true));
    EXPECT_EQ(shell.forms.size(), 1u);
    Debug_StopLink();
    EXPECT_EQ(Code_GetErrorDialogProvider(), &shell);
}

TEST_F(DebugServerTest, APingGoesOnlyToALoopbackAddress) {
    CaptureDebug log;
    Debug_SetPingTarget("192.0.2.1", 6510);
    Start();
    EXPECT_EQ(Debug_PingSocket(), -1);
    EXPECT_EQ(log.Count("is not a loopback address"), 1);
    Debug_StopLink();
    Peer listener(false);
    sockaddr_in a = Peer::Loopback(0);
    bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Debug_SetPingTarget("127.0.0.1", listener.LocalPort());
    Start();
    EXPECT_GE(Debug_PingSocket(), 0);
    log.Clear();
    for (int i = 0; i < 20; ++i) DebuggerPoll();
    EXPECT_EQ(log.Count("PingIP 127.0.0.1"), 1);  // at most one per half second
    char buf[64];
    pollfd q{listener.fd, POLLIN, 0};
    ASSERT_GT(poll(&q, 1, 1000), 0);
    const ssize_t n = recv(listener.fd, buf, sizeof buf, 0);
    ASSERT_EQ(n, 20);
    EXPECT_EQ(std::string(buf + 12, 8), "PWS:Ping");
}

// The poll inside a profiled frame (the VM's poll in a long run of code) is a section of its own.
TEST_F(DebugServerTest, APollInsideAProfiledFrameIsTheTickDebuggerSection) {
    Start();
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    ASSERT_TRUE(g_ProfilerCapturing);
    DebuggerPoll();
    DebuggerPoll();
    Profiler_EndFrame();
    const uint32_t id = (uint32_t{kProfileSection} << 28) | static_cast<uint32_t>(ProfileSection::TickDebugger);
    uint64_t calls = 0;
    for (const ProfilerNode& node : TheProfiler.nodes)
        if (node.id == id) calls = node.calls;
    Profiler_Free();
    EXPECT_EQ(calls, 2u);
    EXPECT_STREQ(Profiler_SectionName(static_cast<int>(ProfileSection::TickDebugger)), "TickDebugger");
}

// A peer on its own thread drives a stop: breakpoint, hit, a watch of the local, resume.
TEST_F(DebugServerTest, APeerMeetsABreakpointReadsALocalAndResumes) {
    const char* listing =
        "push.d 41\nconv.d.v\npop.v.v local.n\n"
        "bp:\npush.v local.n\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n";
    AddScript("main", listing);
    Load();
    uint8_t* bp = Script_Get(0)->code->code->data + pwtest::Assemble(listing, nullptr).LabelOffset("bp");
    bool sawPause = false;
    double watched = 0;
    RValue result;
    const bool played = PlayOverTheWire(
        true,
        [&](WireLink& link) {
            link.Send(Frame(DEBUG_CMD_BREAKPOINTS).U32(1).U64(reinterpret_cast<uintptr_t>(bp)).U32(1).U32(0));
            sawPause = link.WaitForPause();
            // The watch: push.v local.n as the debugger compiles it, its variable patched by name.
            link.Send(WatchFrame(5, "push.v local.n\nret.v\n"));
            const auto v = link.Reply();
            Reader rd(v, DEBUG_REPLY_HEADER);
            if (rd.U32() == 1 && rd.U32() == 5 && rd.U32() == static_cast<uint32_t>(VALUE_REAL)) watched = rd.F64();
            link.Send(Frame(DEBUG_CMD_RESUME));
        },
        [&] { result = Run(0); });
    EXPECT_TRUE(played);
    EXPECT_TRUE(sawPause);
    EXPECT_EQ(watched, 41);
    EXPECT_EQ(result.val, 42);
}

}  // namespace
}  // namespace dbgtest
