// WebSocket servers: the upgrade in any cut with its refusals, messages in several frames, pings
// answered amid data, the close codes logged, the engine's handshake inside messages on framed
// servers, a 70,000-byte message with the 64-bit length, an oversized frame closed with 1009,
// messages past the post bound of an update each with its own bytes and type, and the login time
// judged after what arrived in time was read.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/console.h"
#include "core/console_capture.h"
#include "io/net_test_support.h"
#include "io/net_websocket.h"
#include "platform/socket_system.h"

namespace {

using namespace nettest;

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
std::string Upgrade(const std::string& upgrade = "websocket", const std::string& connection = "keep-alive, Upgrade")
{
    return "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: " + upgrade + "\r\nConnection: " + connection +
           "\r\nSec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}
const std::string kAnswer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A client frame: masked, with the given first byte.
std::string ClientFrame(int firstByte, const std::string& payload)
{
    std::vector<uint8_t> f;
    WebSocket_AppendFrame(f, firstByte & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), true);
    f[0] = static_cast<uint8_t>(firstByte);
    return std::string(f.begin(), f.end());
}

using WsServer = WsFixture;

TEST_F(WsServer, ARawServerUpgradesAssemblesMessagesAnswersPingsAndLogsTheClose)
{
    ConsoleCapture log(g_DebugConsole);
    const int s = MakeServer(true);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    const std::string request = Upgrade();
    peer.Send(request.substr(0, 20));
    Pump([] { return false; }, 30);
    peer.Send(request.substr(20));
    ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer);
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 1);
    const int client = static_cast<int>(events[0].Number("socket"));

    peer.Send(ClientFrame(0x01, "one ") + ClientFrame(0x89, "abcd") + ClientFrame(0x00, "two ") + ClientFrame(0x80, "three") +
              ClientFrame(0x82, "bin"));
    EXPECT_EQ(peer.Receive(6), std::string("\x8A\x04" "abcd", 6));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 2; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, "one two three");
    EXPECT_EQ(events[0].Number("message_type"), 2);
    EXPECT_EQ(events[0].Number("id"), client);
    EXPECT_EQ(events[1].payload, "bin");
    EXPECT_EQ(events[1].Number("message_type"), 1);

    // 70,000 bytes from the server: one binary frame with the 64-bit length.
    const std::string big(70000, 'z');
    EXPECT_EQ(g_SocketTable[client].socket->Send(big.data(), static_cast<long>(big.size())), 70000);
    const std::string frame = peer.Receive(10 + big.size());
    ASSERT_EQ(frame.size(), 10 + big.size());
    EXPECT_EQ(frame.substr(0, 10), std::string("\x82\x7F\0\0\0\0\0\x01\x11\x70", 10));
    EXPECT_EQ(frame.substr(10), big);

    peer.Send(ClientFrame(0x88, std::string("\x03\xE8", 2)));
    Pump([] { return false; }, 50);
    EXPECT_NE(log.Text().find("Connection closed, error code 1000.\n"), std::string::npos) << log.Text();
    peer.Close();
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_EQ(events[0].Number("socket"), client);
}

TEST_F(WsServer, BadUpgradeRequestsFreeTheClientWithoutAnEvent)
{
    const int s = MakeServer(true);
    struct Case {
        std::string request;
        const char* reason;
    };
    const Case cases[] = {
        {Upgrade("webSocket"), "'Upgrade' is not 'websocket'"},
        {Upgrade("websocket", "close"), "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"PUT / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
    };
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        peer.Send(c.request);
        EXPECT_TRUE(peer.SeesClose()) << c.reason;
        EXPECT_NE(log.Text().find(std::string("WS handshake failed (") + c.reason + ")."), std::string::npos) << log.Text();
        EXPECT_TRUE(TakeEvents().empty()) << c.reason;
    }
    ConsoleCapture log(g_DebugConsole);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    peer.Send("PUT\x01");
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_NE(log.Text().find("Request data: P U T 01\n"), std::string::npos) << log.Text();
}

TEST_F(WsServer, AFramedServerRunsTheHandshakeInsideMessagesAndClosesOversizedFrames)
{
    ConsoleCapture log(g_DebugConsole);
    const int s = MakeServer(false);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    peer.Send(Upgrade());
    ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer);
    EXPECT_EQ(peer.Receive(20), std::string("\x82\x12", 2) + std::string(kNetGreeting, 18));
    peer.Send(ClientFrame(0x82, Reply()));
    EXPECT_EQ(peer.Receive(14), std::string("\x82\x0C", 2) + Answer());
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const int client = static_cast<int>(events[0].Number("socket"));
    // An engine frame inside a text message.
    peer.Send(ClientFrame(0x81, Frame("hi")));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "hi");
    EXPECT_EQ(events[0].Number("message_type"), 2);
    // A frame announcing more than the limit: close 1009, the client goes with its event.
    peer.Send(std::string("\x82\xFF\0\0\0\0\x10\0\0\0", 10));
    EXPECT_EQ(peer.Receive(4), std::string("\x88\x02\x03\xF1", 4));
    ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_EQ(events[0].Number("socket"), client);
    EXPECT_NE(log.Text().find("WebSocket frame refused (a message larger than the limit)"), std::string::npos);
}

// A failed login frees the client inside the handling of one read: whatever else that read
// held (a ping, more messages) is not handled on the freed client. The fake counts every send
// or receive on a handle it did not hand out or has closed.
TEST_F(WsServer, NothingOfAReadIsHandledAfterTheLoginFailedWithinIt)
{
    struct Case {
        const char* what;
        std::string after;
    };
    const Case cases[] = {
        {"a ping", ClientFrame(0x89, "ping")},
        {"a further message", ClientFrame(0x82, Reply())},
        {"a ping and a message", ClientFrame(0x89, "p") + ClientFrame(0x82, Frame("late"))},
    };
    FakeSocketSystem fake;
    Sockets_Install(&fake);
    const int s = MakeServer(false);
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        peer.Send(Upgrade());
        ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer) << c.what;
        ASSERT_EQ(peer.Receive(20).size(), 20u) << c.what;
        peer.Send(ClientFrame(0x82, Words({1, 2, 16, 0})) + c.after);
        EXPECT_TRUE(peer.SeesClose()) << c.what;
        EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos) << c.what;
        EXPECT_EQ(fake.strayCalls, 0) << c.what;
        EXPECT_TRUE(TakeEvents().empty()) << c.what;
        EXPECT_EQ(g_SocketTable[s].server->clientCount, 0) << c.what;
    }
    Network_FreeAll();
    Sockets_Install(nullptr);
}

// 300 messages of alternating types in one write, past the bound of posts in one update: each
// comes as an event of its own, with its own bytes and its own type, in order. On a raw server
// every message is one event; on a framed one every message carries one engine frame.
TEST_F(WsServer, MessagesPastThePostBoundKeepTheirBytesAndTheirTypes)
{
    ConsoleCapture log(g_DebugConsole);
    for (const bool raw : {true, false}) {
        const int s = MakeServer(raw);
        Peer peer;
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        peer.Send(Upgrade());
        ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer);
        if (!raw) {
            ASSERT_EQ(peer.Receive(20).size(), 20u);
            peer.Send(ClientFrame(0x82, Reply()));
            ASSERT_EQ(peer.Receive(14).size(), 14u);
        }
        ASSERT_TRUE(Pump([] { return Async_ListCount() >= 1; }));
        TakeEvents();
        constexpr int kMessages = 300;
        static_assert(kMessages > kNetPostsPerUpdate);
        std::string burst;
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = "m" + std::to_string(i);
            burst += ClientFrame(i % 2 ? 0x82 : 0x81, raw ? text : Frame(text));
        }
        peer.Send(burst);
        const std::vector<Event> events = Wait(kMessages, 30000);  // generous: a sanitizer build on a busy machine is slow
        EXPECT_EQ(events.size(), static_cast<size_t>(kMessages)) << raw;
        for (size_t i = 0; i < std::min(events.size(), static_cast<size_t>(kMessages)); ++i) {
            EXPECT_EQ(events[i].payload, "m" + std::to_string(i)) << raw << " " << i;
            EXPECT_EQ(events[i].Number("message_type"), i % 2 ? 1 : 2) << raw << " " << i;
        }
        FreeSocket(s);
    }
}

uint64_t g_TestNow = 0;
uint64_t TestClock() { return g_TestNow; }

// Before the upgrade completes, and on a framed server before the greeting is answered, a client
// has the login time and no more; and a frame announced larger than the reply is refused then.
TEST_F(WsServer, AClientThatDoesNotLogInIsDroppedAndMaySendNothingLarge)
{
    g_TestNow = 1000000;
    Network_SetClock(TestClock);
    ConsoleCapture log(g_DebugConsole);
    const int s = MakeServer(false);
    Peer silent, upgraded, large;
    ASSERT_TRUE(silent.Connect(PortOf(s)));
    silent.Send(Upgrade().substr(0, 30));
    ASSERT_TRUE(upgraded.Connect(PortOf(s)));
    upgraded.Send(Upgrade());
    ASSERT_EQ(upgraded.Receive(kAnswer.size()), kAnswer);
    ASSERT_EQ(upgraded.Receive(20).size(), 20u);
    ASSERT_TRUE(large.Connect(PortOf(s)));
    large.Send(Upgrade());
    ASSERT_EQ(large.Receive(kAnswer.size()), kAnswer);
    ASSERT_EQ(large.Receive(20).size(), 20u);
    large.Send(std::string("\x82\xFF\0\0\0\0\0\x10\0\0", 10) + std::string(100, 'x'));  // 1 MiB announced
    EXPECT_TRUE(large.SeesClose());
    EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos);
    EXPECT_EQ(g_SocketTable[s].server->clientCount, 2);
    g_TestNow += kNetLoginTimeMicros + 1;
    EXPECT_TRUE(silent.SeesClose());
    EXPECT_TRUE(upgraded.SeesClose());
    EXPECT_EQ(g_SocketTable[s].server->clientCount, 0);
    EXPECT_TRUE(TakeEvents().empty());
    Network_SetClock(nullptr);
}

// An upgrade request that arrived within the login time is answered however late the update that
// reads it comes: a raw server's client is connected, and a framed server's is greeted then and
// has the login time from the greeting on to reply.
TEST_F(WsServer, AnUpgradeThatArrivedInTimeIsAnsweredWhenTheUpdateComesLate)
{
    g_TestNow = 1000000;
    Network_SetClock(TestClock);
    ConsoleCapture log(g_DebugConsole);
    for (const bool raw : {true, false}) {
        const int s = MakeServer(raw);
        Peer peer;
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        ASSERT_TRUE(Pump([&] { return g_SocketTable[s].server->clientCount == 1; })) << raw;
        peer.Send(Upgrade());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request waits at the server
        g_TestNow += kNetLoginTimeMicros + 1000000;
        ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer) << raw;
        if (!raw) {
            ASSERT_EQ(peer.Receive(20).size(), 20u);
            g_TestNow += kNetLoginTimeMicros;
            peer.Send(ClientFrame(0x82, Reply()));
            EXPECT_EQ(peer.Receive(14), std::string("\x82\x0C", 2) + Answer());
        }
        const std::vector<Event> events = Wait(1);
        ASSERT_EQ(events.size(), 1u) << raw;
        EXPECT_EQ(events[0].Number("type"), 1) << raw;
        EXPECT_EQ(g_SocketTable[s].server->clientCount, 1) << raw;
        FreeSocket(s);
    }
    EXPECT_EQ(log.Text().find("ERROR: login failed"), std::string::npos) << log.Text();
    Network_SetClock(nullptr);
}

}  // namespace
