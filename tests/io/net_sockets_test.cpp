// Sockets and servers on loopback: the handshake from both sides, framed and raw data, split
// and hostile streams, refusals and full servers, disconnect events, datagram servers, the
// debugger hooks, connects that fail, and the socket layer's failures through its fake twin.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "core/console_capture.h"
#include "io/net_debug_hooks.h"
#include "io/net_frames.h"
#include "io/net_rudp.h"
#include "io/net_test_support.h"
#include "io/net_websocket_server.h"
#include "platform/socket_system.h"

namespace {

using namespace nettest;

class NetSockets : public ::testing::Test {
protected:
    void SetUp() override {
        Network_ClearTable();
        Network_InitWinsock();
        g_network_async_connect = false;
        g_network_connect_timeout = 50000;
    }
    void TearDown() override {
        Network_FreeAll();
        TakeEvents();
        Async_FreeAll();
        Buffer_FreeAll();
        DS_FreeAll();
        Sockets_Install(nullptr);
        Network_SetClock(nullptr);
        g_NetDebuggerHooks = NetDebuggerHooks{};
    }
    // A server in a table entry; its index (or -1).
    int MakeServer(int kind, bool raw, int most, bool debugLink = false) {
        const int index = Network_AllocSocketIndex();
        auto* server = new twServer(raw);
        g_SocketTable[index].server = server;
        if (server->Init(kind, 0, most, debugLink) != 0) {
            FreeSocket(index);
            return -1;
        }
        server->SetIndex(index);
        return index;
    }
    // Installed by the tests that use it; it outlives the sockets freed in TearDown.
    FakeSocketSystem fake;
    static twServer* Server(int index) { return g_SocketTable[index].server; }
    static int PortOf(int index) { return Server(index)->listening->port; }
    // A script socket connected (synchronously, framed) to the server at `server`; the server's
    // client for it, with the connection event taken.
    static twSocket* ConnectEngineClient(int server, twSocket** accepted) {
        const int c = Network_AllocSocketIndex();
        auto* socket = new twSocket(0);
        g_SocketTable[c].socket = socket;
        socket->index = c;
        socket->GiveStaging(64 * 1024);
        *accepted = nullptr;
        if (socket->ConnectWrap("127.0.0.1", PortOf(server), true) != 0 || !Pump([] { return Async_ListCount() >= 1; }))
            return socket;
        const std::vector<Event> events = TakeEvents();
        *accepted = g_SocketTable[static_cast<int>(events[0].Number("socket"))].socket;
        return socket;
    }
    // A peer through the whole handshake; the connection event is taken.
    void Greet(Peer& peer, int port) {
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_EQ(peer.Receive(18), std::string(kNetGreeting, 18));
        peer.Send(Reply());
        ASSERT_EQ(peer.Receive(12), Answer());
    }
};

TEST_F(NetSockets, AFramedServerGreetsDeliversFramesInOrderAndReportsTheDepartedClient) {
    CaptureDebug log;
    const int s = MakeServer(0, false, 10);
    ASSERT_GE(s, 0);
    Peer peer;
    Greet(peer, PortOf(s));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const int client = static_cast<int>(events[0].Number("socket"));
    EXPECT_EQ(events[0].Number("type"), 1);
    EXPECT_EQ(events[0].Number("id"), s);
    EXPECT_EQ(events[0].Number("port"), PortOf(s));
    EXPECT_EQ(events[0].Number("other_port"), peer.LocalPort());
    EXPECT_EQ(events[0].Text("ip"), "127.0.0.1");
    EXPECT_TRUE(g_SocketTable[client].acceptedByServer);

    // Two frames in one write are two events in order; a frame sent a byte at a time is one.
    peer.Send(Frame("first") + Frame("second!"));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; }));
    const std::string split = Frame("split over many reads");
    for (char c : split) {
        peer.Send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Network_Update();
    }
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 3; }));
    peer.Send("hello");  // not a frame and no frame's start: one message of its bytes
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 4; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 4u);
    const char* payloads[] = {"first", "second!", "split over many reads", "hello"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].Number("type"), 3);
        EXPECT_EQ(events[i].Number("id"), client);
        EXPECT_EQ(events[i].payload, payloads[i]);
        EXPECT_EQ(events[i].Number("size"), static_cast<double>(std::strlen(payloads[i])));
        EXPECT_EQ(events[i].Number("port"), PortOf(s));
        EXPECT_EQ(events[i].Text("ip"), "127.0.0.1");
    }

    // The disconnect event still names the departed client's address and ports.
    const int peerPort = peer.LocalPort();
    peer.Close();
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_EQ(events[0].Number("socket"), client);
    EXPECT_EQ(events[0].Text("ip"), "127.0.0.1");
    EXPECT_EQ(events[0].Number("port"), PortOf(s));
    EXPECT_EQ(events[0].Number("other_port"), peerPort);
    EXPECT_FALSE(g_SocketTable[client].used);
    EXPECT_EQ(Server(s)->clientCount, 0);
    EXPECT_NE(log.Text().find("Client(" + std::to_string(client) + ") Disconnected: 127.0.0.1\n"), std::string::npos);
}

TEST_F(NetSockets, ARawServerPostsTheConnectionAtOnceAndTakesShortRunsWhole) {
    const int s = MakeServer(0, true, 4);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    peer.Send(std::string("\xDE\xC0\xAD", 3));  // a frame header's start is not waited for on raw connections
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; }));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Number("type"), 1);
    EXPECT_EQ(events[1].payload, std::string("\xDE\xC0\xAD", 3));
}

TEST_F(NetSockets, HostileStreamsCloseOnlyTheirConnection) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* logLine;
    } cases[] = {
        {"payload over the limit", Words({kNetFrameMagic, 12, uint32_t(kNetMaxFrame)}), "larger than the limit"},
        {"payload of 4 GiB", Words({kNetFrameMagic, 12, 0xFFFFFFFFu}), "larger than the limit"},
        {"debugger size below 16", Words({kNetDebugMagic, 44, 12}), "smaller than its header"},
        {"debugger size 0", Words({kNetDebugMagic, 44, 0}), "smaller than its header"},
    };
    const int s = MakeServer(0, false, 10);
    Peer bystander;
    Greet(bystander, PortOf(s));
    for (const Case& c : cases) {
        CaptureDebug log;
        Peer peer;
        Greet(peer, PortOf(s));
        TakeEvents();
        peer.Send(c.bytes);
        EXPECT_TRUE(peer.SeesClose()) << c.what;
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].Number("type"), 2) << c.what;
        EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << c.what << log.Text();
    }
    // The bystander still talks.
    bystander.Send(Frame("still here"));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "still here");
}

TEST_F(NetSockets, AWrongReplyIsRefusedAndAFullServerSaysBye) {
    CaptureDebug log;
    const int s = MakeServer(0, false, 1);
    {
        Peer bad;
        ASSERT_TRUE(bad.Connect(PortOf(s)));
        ASSERT_EQ(bad.Receive(18).size(), 18u);
        bad.Send(Words({1, 2, 16, 0}));
        EXPECT_TRUE(bad.SeesClose());
        EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos);
        EXPECT_EQ(Server(s)->clientCount, 0);
    }
    Peer first;
    Greet(first, PortOf(s));
    {
        Peer second;
        ASSERT_TRUE(second.Connect(PortOf(s)));
        EXPECT_EQ(second.Receive(6), "PW:BYE");
        EXPECT_TRUE(second.SeesClose());
        EXPECT_NE(log.Text().find("Client Refused: 127.0.0.1\n"), std::string::npos);
        EXPECT_EQ(Server(s)->clientCount, 1);
    }
    first.Close();
    ASSERT_TRUE(Pump([&] { return Server(s)->clientCount == 0; }));
    Peer third;
    Greet(third, PortOf(s));
    EXPECT_EQ(Server(s)->clientCount, 1);
    // The client that never finished the handshake posted no disconnect event.
    int disconnects = 0;
    for (const Event& e : TakeEvents()) disconnects += e.Number("type") == 2;
    EXPECT_EQ(disconnects, 1);
}

int EntriesInUse() {
    int used = 0;
    for (const NetTableEntry& e : g_SocketTable) used += e.used;
    return used;
}

// Peers that connect and reset at once make every greeting fail: each such client is closed
// and freed at once, and the server goes on accepting.
TEST_F(NetSockets, ClientsWhoseGreetingFailsLeaveNothingBehind) {
    const int s = MakeServer(0, false, 100);
    for (int i = 0; i < 40; ++i) {
        Peer peer;
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        peer.Close();
        Network_Update();  // accepts it: the greeting meets the reset
    }
    Pump([] { return false; }, 50);
    EXPECT_EQ(EntriesInUse(), 1);
    EXPECT_EQ(Server(s)->clientCount, 0);
    EXPECT_TRUE(TakeEvents().empty());
    Peer after;
    Greet(after, PortOf(s));
    EXPECT_EQ(Server(s)->clientCount, 1);
    FreeSocket(s);
    EXPECT_EQ(EntriesInUse(), 0);
}

// The same through the fake's failing send, for framed and debugger servers: the client's
// handle is closed too, and a server's destruction frees every client it accepted.
TEST_F(NetSockets, AServerFreesEveryClientItAcceptedWhateverBecameOfIt) {
    Sockets_Install(&fake);
    for (const bool debugLink : {false, true}) {
        const int s = MakeServer(0, false, 4, debugLink);
        {
            Peer failing;
            ASSERT_TRUE(failing.Connect(PortOf(s)));
            fake.failSend = true;
            ASSERT_TRUE(Pump([&] { return !fake.failSend; })) << debugLink;
            EXPECT_TRUE(failing.SeesClose()) << debugLink;
        }
        EXPECT_EQ(fake.OpenHandles(), 1) << debugLink;  // the listening socket alone
        EXPECT_EQ(EntriesInUse(), 1) << debugLink;
        Peer greeted;
        Greet(greeted, PortOf(s));
        FreeSocket(s);
        // A client whose last bytes the peer has not acknowledged yet closes once it has.
        Pump([] { return Network_ClosingCount() == 0; });
        EXPECT_EQ(fake.OpenHandles(), 0) << debugLink;
        EXPECT_EQ(EntriesInUse(), 0) << debugLink;
        EXPECT_EQ(fake.strayCalls, 0) << debugLink;
    }
}

TEST_F(NetSockets, TheServerAtItsLimitOf1014RefusesThe1015thClient) {
    const int s = MakeServer(0, true, kNetMaxClients);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kNetMaxClients; ++i) {
        peers.push_back(std::make_unique<Peer>());
        ASSERT_TRUE(peers.back()->Connect(PortOf(s))) << i;
        Network_Update();
    }
    ASSERT_TRUE(Pump([&] { return Server(s)->clientCount == kNetMaxClients; }, 10000)) << Server(s)->clientCount;
    Peer extra;
    ASSERT_TRUE(extra.Connect(PortOf(s)));
    EXPECT_EQ(extra.Receive(6), "PW:BYE");
    EXPECT_EQ(Server(s)->clientCount, kNetMaxClients);
    FreeSocket(s);  // frees every client with it
    int used = 0;
    for (const NetTableEntry& e : g_SocketTable) used += e.used;
    EXPECT_EQ(used, 0);
}

// The per-frame update walks the table only as far as its last entry in use: entries high in
// the table, a client accepted past that end during a pass, and entries below it once the
// ones before were freed are all served.
TEST_F(NetSockets, TheUpdateServesEntriesWhereverTheyLieInTheTable) {
    std::vector<int> fillers;
    for (int i = 0; i < 10; ++i) fillers.push_back(Network_AllocSocketIndex());
    const int s = MakeServer(0, true, 4);
    ASSERT_EQ(s, 10);
    Peer first;
    ASSERT_TRUE(first.Connect(PortOf(s)));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("id"), s);
    EXPECT_EQ(events[0].Number("socket"), 11);  // past the end the pass began with
    for (int f : fillers) FreeSocket(f);
    first.Send("high");
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("id"), 11);
    EXPECT_EQ(events[0].payload, "high");
    Peer second;
    ASSERT_TRUE(second.Connect(PortOf(s)));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("socket"), 0);  // the lowest free entry
    second.Send("low");
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("id"), 0);
    EXPECT_EQ(events[0].payload, "low");
    // With the server and its clients gone, a new server takes the first entry and is served.
    FreeSocket(s);
    const int again = MakeServer(0, true, 4);
    EXPECT_EQ(again, 0);
    Peer third;
    ASSERT_TRUE(third.Connect(PortOf(again)));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("id"), again);
    EXPECT_EQ(events[0].Number("socket"), 1);
}

TEST_F(NetSockets, AnEngineClientConnectsSendsAndTheEngineServerDelivers) {
    const int s = MakeServer(0, false, 10);
    const int c = Network_AllocSocketIndex();
    auto* socket = new twSocket(0);
    g_SocketTable[c].socket = socket;
    socket->index = c;
    socket->GiveStaging(64 * 1024);
    ASSERT_EQ(socket->ConnectWrap("localhost", PortOf(s), true), 0);
    EXPECT_EQ(socket->ip, "127.0.0.1");
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(socket->SendFramed(bytes, 10), 22);
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; }));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Number("type"), 1);
    EXPECT_EQ(events[1].payload, std::string(reinterpret_cast<const char*>(bytes), 10));
    // The server answers through the accepted client; the engine client gets it framed.
    twSocket* accepted = g_SocketTable[static_cast<int>(events[0].Number("socket"))].socket;
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->SendFramed("back", 4), 16);
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("id"), c);
    EXPECT_EQ(events[0].payload, "back");
    EXPECT_EQ(events[0].Number("port"), PortOf(s));
}

TEST_F(NetSockets, AsynchronousConnectsEndInOneConnectResult) {
    const int s = MakeServer(0, false, 10);
    // A port where nothing listens: a bound but not listening socket holds it.
    Peer holder;
    const sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(holder.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    struct Case {
        int port;
        bool framed;
        double succeeded;
    } cases[] = {{PortOf(s), true, 1}, {PortOf(s), false, 1}, {holder.LocalPort(), false, 0}};
    for (const Case& c : cases) {
        const int index = Network_AllocSocketIndex();
        auto* socket = new twSocket(0);
        g_SocketTable[index].socket = socket;
        socket->index = index;
        socket->GiveStaging(64 * 1024);
        g_network_async_connect = true;
        const int r = socket->ConnectWrap("127.0.0.1", c.port, c.framed);
        g_network_async_connect = false;
        if (r != 0) {  // refused at once: counts as a failed connect
            EXPECT_EQ(c.succeeded, 0);
            FreeSocket(index);
            continue;
        }
        std::vector<Event> results;
        ASSERT_TRUE(Pump([&] {
            for (const Event& e : TakeEvents())
                if (e.Number("type") == 4) results.push_back(e);
            return !results.empty();
        }));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Number("succeeded"), c.succeeded);
        EXPECT_EQ(results[0].Number("socket"), index);
        EXPECT_EQ(results[0].Number("id"), index);
        EXPECT_EQ(results[0].Text("ip"), "127.0.0.1");
        EXPECT_EQ(results[0].Number("port"), c.port);
        FreeSocket(index);
        Pump([] { return false; }, 20);
        TakeEvents();
    }
}

TEST_F(NetSockets, ADatagramServerNamesItselfAndTheSenderAndDropsEmptyDatagrams) {
    const int s = MakeServer(1, false, 10);
    ASSERT_GE(s, 0);
    Peer peer(false);
    peer.SendTo(PortOf(s), "");
    peer.SendTo(PortOf(s), Frame("framed"));
    peer.SendTo(PortOf(s), "plain");
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; }));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, "framed");
    EXPECT_EQ(events[1].payload, "plain");
    for (const Event& e : events) {
        EXPECT_EQ(e.Number("id"), s);
        EXPECT_EQ(e.Text("ip"), "127.0.0.1");
        EXPECT_EQ(e.Number("port"), peer.LocalPort());
    }
}

TEST_F(NetSockets, AScriptDatagramSocketTakesFramesWithinTheirBytes) {
    const int index = Network_AllocSocketIndex();
    auto* socket = new twSocket(1);
    g_SocketTable[index].socket = socket;
    socket->index = index;
    socket->GiveStaging(64 * 1024);
    ASSERT_EQ(socket->MakeSystemSocket(), 0);
    ASSERT_EQ(socket->Bind(0), 0);
    const int port = Sockets()->LocalPort(socket->handle);
    Peer peer(false);
    peer.SendTo(port, "");
    std::string lying = Frame("abc");
    Net_WriteU32(reinterpret_cast<uint8_t*>(lying.data()) + 8, 1000);  // announces more than it holds
    peer.SendTo(port, lying);
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "abc");
    EXPECT_EQ(events[0].Number("size"), 3);
    // And it sends framed datagrams to a name, or reports the name it cannot resolve.
    EXPECT_EQ(socket->SendTo("127.0.0.1", peer.LocalPort(), "xy", 2, true), 14);
    EXPECT_EQ(socket->SendTo("nowhere.invalid", 9, "xy", 2, false), -1);
}

TEST_F(NetSockets, BroadcastsLeaveFromASecondSocket) {
    twSocket socket(1);
    ASSERT_EQ(socket.MakeSystemSocket(), 0);
    ASSERT_EQ(socket.Bind(0), 0);
    Peer listener(false);
    const int on = 1;
    setsockopt(listener.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const int r = socket.SendBroadcast(listener.LocalPort(), "ping", 4);
    if (r == -2) GTEST_SKIP() << "this machine has no route for broadcasts to 255.255.255.255";
    EXPECT_EQ(r, 0);
    EXPECT_GE(socket.broadcastHandle, 0);
    EXPECT_NE(socket.broadcastHandle, socket.handle);
    pollfd p{listener.fd, POLLIN, 0};
    if (poll(&p, 1, 500) == 1) {
        char text[8] = {};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ASSERT_EQ(recvfrom(listener.fd, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
        EXPECT_STREQ(text, "ping");
        // It came from the second socket, not from the socket's own port.
        EXPECT_NE(ntohs(from.sin_port), Sockets()->LocalPort(socket.handle));
    }
}

// The debugger's five calls go through the hook table; debugger clients post no events.
struct DebuggerFake {
    static inline std::vector<std::string> calls;
    static inline std::string frame;
    static void Install() {
        calls.clear();
        g_NetDebuggerHooks.ProcessDebugPacket = [](twSocket*, IBuffer* b, size_t size) {
            calls.push_back("packet " + std::to_string(size));
            frame.assign(reinterpret_cast<const char*>(b->Data()), size);
        };
        g_NetDebuggerHooks.ClearBreakpoints = [] { calls.push_back("clear"); };
        g_NetDebuggerHooks.SetPaused = [](bool p) { calls.push_back(p ? "paused" : "running"); };
        g_NetDebuggerHooks.SetConnected = [](bool c) { calls.push_back(c ? "connected" : "disconnected"); };
        g_NetDebuggerHooks.DestroyIPSocket = [] { calls.push_back("ping socket"); };
    }
};

TEST_F(NetSockets, ADebuggerServerHandsFramesToTheHooksAndClosesOnTinySizes) {
    DebuggerFake::Install();
    const int s = MakeServer(0, false, 1, true);
    Peer peer;
    Greet(peer, PortOf(s));
    ASSERT_TRUE(Pump([] { return DebuggerFake::calls.size() >= 2; }));
    const std::string frame = Words({kNetDebugMagic, 44, 20, 0xAABBCCDDu, 0x11223344u});
    peer.Send(frame.substr(0, 7));  // a split debugger header waits
    Pump([] { return false; }, 20);
    peer.Send(frame.substr(7));
    ASSERT_TRUE(Pump([] { return DebuggerFake::calls.size() >= 3; }));
    EXPECT_EQ(DebuggerFake::frame, frame);
    peer.Send(Words({kNetDebugMagic, 44, 8}));
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_EQ(DebuggerFake::calls, (std::vector<std::string>{"ping socket", "connected", "packet 20", "clear",
                                                             "running", "disconnected"}));
    EXPECT_EQ(Async_ListCount(), 0);
    // A null table does nothing.
    g_NetDebuggerHooks = NetDebuggerHooks{};
    Peer again;
    Greet(again, PortOf(s));
    again.Send(frame);
    Pump([] { return false; }, 20);
    again.Close();
    Pump([] { return false; }, 20);
    EXPECT_EQ(Async_ListCount(), 0);
}

uint64_t g_TestNow = 0;
uint64_t TestClock() { return g_TestNow; }

// Before it answers the greeting a client may send only the 16-byte reply: anything else fails
// the login at once, however much it announces, and the bytes after a good reply are its first
// messages. On framed and debugger servers alike.
TEST_F(NetSockets, AClientThatHasNotAnsweredMaySendOnlyTheReply) {
    const std::string reply = Reply();
    struct Case {
        const char* what;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"a 64 MiB frame announced", Words({kNetFrameMagic, 12, uint32_t(kNetMaxFrame - 12)}) + std::string(4000, 'x'), true},
        {"a frame's first bytes", Words({kNetFrameMagic, 12}), true},
        {"the reply's words, one wrong", Words({kNetCheckWord1, kNetCheckWord2, 17}), true},
        {"the reply and a frame in one write", reply + Frame("first"), false},
    };
    for (const bool debugLink : {false, true}) {
        DebuggerFake::Install();
        const int s = MakeServer(0, false, 4, debugLink);
        for (const Case& c : cases) {
            CaptureDebug log;
            Peer peer;
            ASSERT_TRUE(peer.Connect(PortOf(s)));
            ASSERT_EQ(peer.Receive(18).size(), 18u);
            peer.Send(c.bytes);
            if (c.refused) {
                EXPECT_TRUE(peer.SeesClose()) << c.what << debugLink;
                EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos) << c.what << debugLink;
                EXPECT_EQ(Server(s)->clientCount, 0) << c.what << debugLink;
                continue;
            }
            EXPECT_EQ(peer.Receive(12), Answer()) << c.what;
            if (!debugLink) {
                ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; })) << c.what;
                const std::vector<Event> events = TakeEvents();
                ASSERT_EQ(events.size(), 2u);
                EXPECT_EQ(events[1].payload, "first");
            }
            peer.Close();
            ASSERT_TRUE(Pump([&] { return Server(s)->clientCount == 0; })) << c.what;
            TakeEvents();
        }
        FreeSocket(s);
    }
}

// A client that does not answer the greeting within the login time is dropped; one that does is
// not, however long it then stays quiet.
TEST_F(NetSockets, AClientSilentPastTheLoginTimeIsDropped) {
    g_TestNow = 1000000;
    Network_SetClock(TestClock);
    CaptureDebug log;
    const int s = MakeServer(0, false, 4);
    Peer silent, answered;
    ASSERT_TRUE(silent.Connect(PortOf(s)));
    ASSERT_EQ(silent.Receive(18).size(), 18u);
    Greet(answered, PortOf(s));
    EXPECT_EQ(Server(s)->clientCount, 2);
    g_TestNow += kNetLoginTimeMicros;  // exactly the limit: kept
    Pump([] { return false; }, 20);
    EXPECT_EQ(Server(s)->clientCount, 2);
    g_TestNow += 1;
    EXPECT_TRUE(silent.SeesClose());
    EXPECT_EQ(Server(s)->clientCount, 1);
    EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos);
    g_TestNow += 100 * kNetLoginTimeMicros;
    Pump([] { return false; }, 20);
    EXPECT_EQ(Server(s)->clientCount, 1);
    Network_SetClock(nullptr);
}

// A reply that arrived within the login time logs the client in, however late the update that
// reads it comes: what waits is read before the time is judged.
TEST_F(NetSockets, AReplyThatArrivedInTimeLogsInWhenTheUpdateComesLate) {
    g_TestNow = 1000000;
    Network_SetClock(TestClock);
    CaptureDebug log;
    const int s = MakeServer(0, false, 4);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    ASSERT_EQ(peer.Receive(18).size(), 18u);
    peer.Send(Reply());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reply waits at the server
    g_TestNow += kNetLoginTimeMicros + 1000000;
    EXPECT_EQ(peer.Receive(12), Answer());
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 1);
    EXPECT_EQ(Server(s)->clientCount, 1);
    EXPECT_EQ(log.Text().find("ERROR: login failed"), std::string::npos);
}

TEST_F(NetSockets, ReceivesCutToOneByteStillDeliverWholeFrames) {
    fake.readCut = 1;
    Sockets_Install(&fake);
    CaptureDebug log;
    const int s = MakeServer(0, false, 4);
    Peer peer;
    Greet(peer, PortOf(s));
    TakeEvents();
    peer.Send(Frame("one") + Frame("") + Frame("three"));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 3; })) << log.Text();
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, "one");
    EXPECT_EQ(events[1].payload, "");
    EXPECT_EQ(events[2].payload, "three");
    EXPECT_GT(fake.receives, 20) << log.Text();
}

// Bytes whose value follows their position, so a piece out of place shows.
std::string Pattern(size_t size, int seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return out;
}

// Large frames skip the cutter and are read into their own blocks: however their bytes arrive,
// each is still one event of its whole payload, in order with the messages around it.
TEST_F(NetSockets, LargeFramesArriveWholeHoweverTheirBytesAreCut) {
    const std::string big = Frame(Pattern(50000, 1)), other = Frame(Pattern(30000, 2)), raw = Pattern(40000, 3);
    struct Case {
        const char* what;
        std::vector<std::string> writes;  // each a write of its own, the engine reading between them
        std::vector<std::string> payloads;
        size_t readCut;
    } cases[] = {
        {"one write", {big}, {big.substr(12)}, 0},
        {"a small frame behind it in the same read", {big + Frame("tail")}, {big.substr(12), "tail"}, 0},
        // The second frame's rest never comes: its block goes with the connection.
        {"a large frame and most of another in one read", {other + big.substr(0, 30000)}, {other.substr(12)}, 0},
        {"header and a large part, then the rest", {big.substr(0, 20012), big.substr(20012)}, {big.substr(12)}, 0},
        {"header and a small part, then the rest", {big.substr(0, 5012), big.substr(5012)}, {big.substr(12)}, 0},
        {"a split header, then the rest", {big.substr(0, 5), big.substr(5)}, {big.substr(12)}, 0},
        {"a small frame in front of it", {Frame("head") + big}, {"head", big.substr(12)}, 0},
        {"no frame at all: the read taken whole", {raw}, {raw}, 0},
        {"receives cut to 1,000 bytes", {big + Frame("tail")}, {big.substr(12), "tail"}, 1000},
    };
    const int s = MakeServer(0, false, 10);
    for (const Case& c : cases) {
        fake.readCut = c.readCut;
        Sockets_Install(c.readCut ? &fake : nullptr);
        Peer peer;
        Greet(peer, PortOf(s));
        TakeEvents();
        for (const std::string& bytes : c.writes) {
            peer.Send(bytes);
            Pump([] { return false; }, 20);
        }
        const size_t expected = c.payloads.size();
        ASSERT_TRUE(Pump([&] { return Async_ListCount() >= static_cast<int>(expected); })) << c.what;
        Pump([] { return false; }, 20);  // nothing more may come
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), expected) << c.what;
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_TRUE(events[i].payload == c.payloads[i]) << c.what << ": message " << i;
            EXPECT_EQ(events[i].Number("size"), static_cast<double>(c.payloads[i].size())) << c.what;
            EXPECT_EQ(events[i].Number("type"), 3) << c.what;
        }
    }
    Sockets_Install(nullptr);
}

// The same reading serves a script socket: the engine server sends large frames back to an
// engine client, and the one that waits for its rest at the end of the pass is not lost.
TEST_F(NetSockets, AnEngineClientReceivesLargeFramesWhole) {
    const int s = MakeServer(0, false, 10);
    twSocket* accepted = nullptr;
    const int c = ConnectEngineClient(s, &accepted)->index;
    ASSERT_NE(accepted, nullptr);
    std::vector<Event> events;
    const std::string one = Pattern(50000, 4), two = Pattern(20000, 5);
    EXPECT_EQ(accepted->SendFramed(one.data(), static_cast<long>(one.size())), 50012);
    EXPECT_EQ(accepted->SendFramed(two.data(), static_cast<long>(two.size())), 20012);
    EXPECT_EQ(accepted->SendFramed("x", 1), 13);
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 3; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].payload == one);
    EXPECT_TRUE(events[1].payload == two);
    EXPECT_EQ(events[2].payload, "x");
    for (const Event& e : events) EXPECT_EQ(e.Number("id"), c);
}

// A server's client is non-blocking: what the system does not take of a large frame waits in
// the socket's queue, the script is told the whole size, and the next frame goes after it.
TEST_F(NetSockets, ALargeFrameToAServersClientArrivesWholeAndTheNextAfterIt) {
    const int s = MakeServer(0, false, 4);
    Peer peer;
    Greet(peer, PortOf(s));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    twSocket* client = g_SocketTable[static_cast<int>(events[0].Number("socket"))].socket;
    ASSERT_NE(client, nullptr);
    const std::string big = Pattern(8 << 20, 9);
    EXPECT_EQ(client->SendFramed(big.data(), static_cast<long>(big.size())), static_cast<long>(big.size() + 12));
    EXPECT_EQ(client->SendFramed("next", 4), 16);
    const std::string expected = Frame(big) + Frame("next");
    const std::string got = peer.Receive(expected.size(), 20000);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(client->QueuedBytes(), 0u);
}

// A peer that reads nothing: once the queue would pass its bound the send fails and the next
// update drops the client with its disconnect event.
TEST_F(NetSockets, APeerThatTakesNothingFailsItsConnectionAtTheQueuesBound) {
    CaptureDebug log;
    const int s = MakeServer(0, false, 4);
    Peer peer;
    Greet(peer, PortOf(s));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const int index = static_cast<int>(events[0].Number("socket"));
    twSocket* client = g_SocketTable[index].socket;
    const std::string large(60 << 20, 'q');
    long result = 0;
    int sends = 0;
    for (; sends < 4 && result >= 0; ++sends) result = client->SendFramed(large.data(), static_cast<long>(large.size()));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(sends, 3);
    Network_Update();
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_EQ(events[0].Number("socket"), index);
    EXPECT_FALSE(g_SocketTable[index].used);
    EXPECT_NE(log.Text().find("send queue is full"), std::string::npos);
}

// A frame whose 12-byte payload names its sender and its place.
std::string Numbered(uint32_t sender, uint32_t n) { return Frame(Words({sender, n, ~n})); }

// A burst that waits whole before the update is posted at most the bound at a time, in order,
// on an engine server's client and on a script socket alike.
TEST_F(NetSockets, OneConnectionPostsAtMostItsBoundInAnUpdate) {
    const int s = MakeServer(0, false, 4);
    Peer peer;
    Greet(peer, PortOf(s));
    const int fromPeer = static_cast<int>(TakeEvents().at(0).Number("socket"));
    twSocket* accepted = nullptr;
    const int c = ConnectEngineClient(s, &accepted)->index;
    ASSERT_NE(accepted, nullptr);
    constexpr uint32_t kBurst = 1000;
    std::string burst;
    for (uint32_t n = 0; n < kBurst; ++n) burst += Numbered(0, n);
    peer.Send(burst);
    std::string back;
    for (uint32_t n = 0; n < kBurst; ++n) back += Numbered(1, n);
    ASSERT_EQ(accepted->Send(back.data(), static_cast<long>(back.size())), static_cast<long>(back.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of it waits
    std::map<int, uint32_t> next;  // by socket: the next number due
    int updates = 0;
    for (; updates < 100 && (next[c] < kBurst || next[fromPeer] < kBurst); ++updates) {
        Network_Update();
        std::map<int, int> posted;
        for (const Event& e : TakeEvents()) {
            const int id = static_cast<int>(e.Number("id"));
            ++posted[id];
            ASSERT_EQ(e.payload.size(), 12u);
            EXPECT_EQ(Net_ReadU32(reinterpret_cast<const uint8_t*>(e.payload.data()) + 4), next[id]) << id;
            ++next[id];
        }
        for (const auto& [id, count] : posted) EXPECT_LE(count, kNetPostsPerUpdate) << id;
    }
    EXPECT_EQ(next[c], kBurst);
    EXPECT_EQ(next[fromPeer], kBurst);
    EXPECT_GE(updates, static_cast<int>(kBurst) / kNetPostsPerUpdate);
}

// A flood: fifty clients each send 2,000 frames as fast as they can. Every update posts at most
// the bound for each client, the consumer counts every message, and once the clients have
// closed and the server is destroyed nothing is left: no entry, handle, buffer or record.
TEST_F(NetSockets, AFloodOfFiftyClientsLosesNothingAndLeavesNothing) {
    Sockets_Install(&fake);
    constexpr int kClients = 50;
    constexpr uint32_t kFrames = 2000;
    const int s = MakeServer(0, false, kClients);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kClients; ++i) {
        peers.push_back(std::make_unique<Peer>());
        Greet(*peers.back(), PortOf(s));
    }
    ASSERT_EQ(Server(s)->clientCount, kClients);
    std::map<int, uint32_t> next;  // by client entry
    for (const Event& e : TakeEvents()) next[static_cast<int>(e.Number("socket"))] = 0;
    ASSERT_EQ(next.size(), static_cast<size_t>(kClients));
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i)
        senders.emplace_back([&peers, i] {
            for (uint32_t n = 0; n < kFrames; ++n) {
                const std::string f = Numbered(static_cast<uint32_t>(i), n);
                if (send(peers[static_cast<size_t>(i)]->fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
                    return;
            }
        });
    size_t taken = 0;
    int overBound = 0, outOfOrder = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < size_t{kClients} * kFrames && std::chrono::steady_clock::now() < until) {
        Network_Update();
        std::map<int, int> posted;
        TakeEventsQuickly([&](int, int id, const std::string& payload) {
            ++posted[id];
            ++taken;
            if (payload.size() != 12 || Net_ReadU32(reinterpret_cast<const uint8_t*>(payload.data()) + 4) != next[id]++)
                ++outOfOrder;
        });
        for (const auto& [id, count] : posted) overBound += count > kNetPostsPerUpdate;
    }
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(taken, size_t{kClients} * kFrames);

    EXPECT_EQ(overBound, 0);
    EXPECT_EQ(outOfOrder, 0);
    for (auto& peer : peers) peer->Close();
    int disconnects = 0;
    Pump([&] {
        TakeEventsQuickly([&](int type, int, const std::string&) { disconnects += type == 2; });
        return disconnects == kClients;
    }, 5000);
    EXPECT_EQ(disconnects, kClients);
    EXPECT_EQ(EntriesInUse(), 1);
    FreeSocket(s);
    EXPECT_EQ(EntriesInUse(), 0);
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(Async_ListCount(), 0);
    EXPECT_EQ(Buffer_CountInUse(nullptr), 0);
    EXPECT_EQ(RUDP_PendingCount(), 0);
    EXPECT_EQ(fake.strayCalls, 0);
}

TEST_F(NetSockets, SocketLayerFailuresAreReportedByResultAndLog) {
    Sockets_Install(&fake);
    struct Case {
        const char* what;
        bool FakeSocketSystem::*flag;
        std::vector<const char*> lines;
    } cases[] = {
        {"no socket", &FakeSocketSystem::failOpen, {"Error: Can't create socket\n", "Error: Can't open main server socket\n"}},
        {"no listen", &FakeSocketSystem::failListen, {"Error: Can't listen to socket\n", "cannot listen on selected port"}},
    };
    for (const Case& c : cases) {
        CaptureDebug log;
        fake.*(c.flag) = true;
        EXPECT_EQ(MakeServer(0, false, 4), -1) << c.what;
        for (const char* line : c.lines) EXPECT_NE(log.Text().find(line), std::string::npos) << c.what << ": " << line;
    }
    // A port held by another socket: both bind lines, the retry, and the failure.
    CaptureDebug log;
    Peer holder;
    const sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(holder.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(holder.fd, 1), 0);
    twSocket socket(0);
    ASSERT_EQ(socket.CreateOSSocket(), 0);
    EXPECT_NE(socket.Bind(holder.LocalPort()), 0);
    EXPECT_NE(log.Text().find("Error (0x    2740): Can't bind port\n"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Setting SO_REUSEADDR and retrying..."), std::string::npos);
    EXPECT_NE(log.Text().find("Can't bind port even with SO_REUSEADDR\n"), std::string::npos);
    // A failing send reports -1.
    fake.failSend = true;
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_EQ(socket.Send("x", -1), -1);
}

// Every errno that binds, connects, sends and receives give has its engine number.
TEST(SocketErrors, EveryErrnoOfTheSocketCallsHasItsNumber) {
    const std::pair<int, int> cases[] = {
        {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},          {EPERM, 10013},
        {EFAULT, 10014},       {EINVAL, 10022},       {EMFILE, 10024},          {ENFILE, 10024},
        {EAGAIN, 10035},       {EINPROGRESS, 10035},  {EALREADY, 10037},        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
        {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},
        {ENOBUFS, 10055},      {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
        {EPIPE, 10058},        {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
        {ELOOP, 10062},        {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    };
    for (const auto& [error, number] : cases) EXPECT_EQ(Socket_ErrorFromErrno(error), number) << std::strerror(error);
}

TEST_F(NetSockets, TheTableFreesOnlyValidEntriesAndResolvesNames) {
    CaptureDebug log;
    FreeSocket(1024);
    FreeSocket(-1);
    EXPECT_EQ(log.Text(), "FreeSocket: Specified socket 1024 invalid\nFreeSocket: Specified socket -1 invalid\n");
    EXPECT_EQ(Network_ResolveToText("localhost"), "127.0.0.1");
    EXPECT_EQ(Network_ResolveToText("LocalHost"), "127.0.0.1");
    EXPECT_EQ(Network_ResolveToText("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(Network_ResolveToText("host.invalid"), "");
    EXPECT_EQ(Network_ResolveToText(""), "");
    const uint8_t bytes[18] = {'P', 'W', ':', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 'a', 'b', 'c', 'd', 255};
    EXPECT_EQ(Network_HexDump(bytes, 18),
              "00000000 ::  50 57 3a 00 01 02 03 04 05 06 07 08 09 61 62 63\t P W . . . . . . . . . . . a b c\n"
              "00000010 ::  64 ff\t d .\n");
}

}  // namespace

namespace {

const std::string kWsUpgrade = "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const std::string kWsAnswer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A client's binary frame of a short payload, masked with zeros (the payload stays as it is).
std::string WsClientFrame(const std::string& payload) {
    return std::string("\x82") + static_cast<char>(0x80 | payload.size()) + std::string(4, '\0') + payload;
}

}  // namespace

// Messages read whole but held past a connection's bound are posted, in order, before the
// connection goes, whatever ends it: a send failing while a WebSocket client's reads pause for
// its queue, or a frame past the limit read together with them.
TEST_F(NetSockets, MessagesReadWholeArePostedBeforeTheConnectionGoes) {
    enum class End { SendFails, FrameTooLarge };
    enum class Kind { WebSocketServersClient, FramedServersClient, ScriptSocket };
    const struct Case {
        const char* what;
        Kind kind;
        End end;
    } cases[] = {{"a kind-6 server's client whose send fails while its reads pause", Kind::WebSocketServersClient, End::SendFails},
                 {"a kind-6 server's client sent a frame past the limit", Kind::WebSocketServersClient, End::FrameTooLarge},
                 {"a framed server's client sent a frame past the limit", Kind::FramedServersClient, End::FrameTooLarge},
                 {"a script socket sent a frame past the limit", Kind::ScriptSocket, End::FrameTooLarge},
                 {"a script socket whose send fails", Kind::ScriptSocket, End::SendFails}};
    constexpr uint32_t kCount = kNetPostsPerUpdate + 44;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int s = MakeServer(c.kind == Kind::WebSocketServersClient ? 6 : 0, c.kind == Kind::WebSocketServersClient, 4);
        Peer peer;
        twSocket* receiver = nullptr;
        twSocket* sender = nullptr;  // the engine's side of a script socket's peer
        if (c.kind == Kind::WebSocketServersClient) {
            ASSERT_TRUE(peer.Connect(PortOf(s)));
            peer.Send(kWsUpgrade);
            ASSERT_EQ(peer.Receive(kWsAnswer.size()), kWsAnswer);
        } else if (c.kind == Kind::FramedServersClient) {
            Greet(peer, PortOf(s));
        }
        if (c.kind == Kind::ScriptSocket) {
            receiver = ConnectEngineClient(s, &sender);
            ASSERT_NE(sender, nullptr);
        } else {
            ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
            receiver = g_SocketTable[static_cast<int>(TakeEvents().at(0).Number("socket"))].socket;
        }
        ASSERT_NE(receiver, nullptr);
        const int id = receiver->index;
        std::string burst;
        for (uint32_t n = 0; n < kCount; ++n) {
            const std::string message = Words({7, n, ~n});
            burst += c.kind == Kind::WebSocketServersClient ? WsClientFrame(message) : Frame(message);
        }
        if (c.end == End::FrameTooLarge)
            burst += c.kind == Kind::WebSocketServersClient ? std::string("\x82\xFF\0\0\0\x01\0\0\0\0", 10) + std::string(4, '\0')
                                                            : Words({kNetFrameMagic, 12, 0x7FFFFFF0u});
        if (sender) {
            ASSERT_EQ(sender->Send(burst.data(), static_cast<long>(burst.size())), static_cast<long>(burst.size()));
        } else {
            peer.Send(burst);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of it waits for one read
        std::vector<Event> events;
        if (c.end == End::SendFails) {
            Network_Update();
            events = TakeEvents();
            ASSERT_EQ(events.size(), static_cast<size_t>(kNetPostsPerUpdate)) << "the rest is held";
            // Bytes the peer does not take, then the peer gone: the next flush fails.
            const std::string big(8 << 20, 'q');
            ASSERT_EQ(receiver->Send(big.data(), static_cast<long>(big.size())), static_cast<long>(big.size()));
            ASSERT_GT(receiver->QueuedBytes(), size_t{kNetWsReadPauseQueue});
            // The peer goes with a reset (the script socket's peer is the engine's own client).
            const linger reset{1, 0};
            ASSERT_EQ(setsockopt(sender ? sender->handle : peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
            if (sender)
                Server(s)->ReleaseClient(sender);
            else
                peer.Close();
        }
        const bool gone = Pump([&] {
            for (Event& e : TakeEvents()) events.push_back(e);
            return sender ? receiver->handle < 0 : !g_SocketTable[id].used;
        }, 5000);
        EXPECT_TRUE(gone) << "the connection stayed";
        uint32_t next = 0;
        bool endedLast = false;
        for (const Event& e : events) {
            if (e.Number("type") != 3) {
                endedLast = e.Number("type") == 2;
                continue;
            }
            EXPECT_FALSE(endedLast) << "a message after the disconnect";
            ASSERT_EQ(e.payload, Words({7, next, ~next}));
            ++next;
        }
        EXPECT_EQ(next, kCount) << "messages read whole were lost";
        if (!sender) {
            EXPECT_TRUE(endedLast) << "no disconnect event came last";
        }
        Network_FreeAll();
        TakeEvents();
    }
}
