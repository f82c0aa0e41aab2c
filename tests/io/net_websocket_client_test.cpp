// The WebSocket client of script sockets: against our own servers in process (raw and framed,
// synchronous and asynchronous, messages both ways, one send in flight, the close on free),
// against a hand-driven peer (the request, masks, a bad accept key, a refusal, pings, a
// fragmented message, the close handshake, a masked server frame), against an independent
// echo peer over TLS with a certificate made at test time, and URLs that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "core/console.h"
#include "core/console_capture.h"
#include "platform/socket_system.h"
#include "io/http_peer.h"
#include "io/net_test_support.h"
#include "io/net_websocket.h"
#include "io/net_websocket_client.h"
#include "io/ws_hand_peer.h"

namespace {

using namespace nettest;

// Adds only a URL builder to the shared WebSocket fixture. The port travels inside the URL, so
// most tests hand ConnectWrap a port argument of 0, which leaves the URL's own port in force.
class WsClient : public WsFixture {
protected:
    static std::string Url(int port, const std::string& path = "/") { return "ws://127.0.0.1:" + std::to_string(port) + path; }
};

// Follows one raw connection from connect to free and reads both ends through the events. The
// event types seen across these tests are 1 for an accepted connection, 2 for its end, 3 for data
// and 4 for the outcome of an asynchronous connect.
TEST_F(WsClient, ARawClientTalksToOurServerBothWaysAndClosesWith1000WhenFreed)
{
    ConsoleCapture log(g_DebugConsole);
    const int server = MakeServer(true);
    twSocket* s = MakeSocket(eSocketType_ws);
    ASSERT_EQ(s->ConnectWrap(Url(PortOf(server), "/chat").c_str(), 0, false), 0) << log.Text();
    EXPECT_NE(log.Text().find("Waiting for synchronous connection to 127.0.0.1 to complete..."), std::string::npos);
    EXPECT_NE(log.Text().find("WebSocket connection established"), std::string::npos);
    // A synchronous connect reports through its return value, so the only event here is the
    // server's type 1. Its "socket" field is the index of the accepted end, which later data
    // events on the server side carry as "id".
    std::vector<Event> events = Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 1);
    const int accepted = static_cast<int>(events[0].Number("socket"));

    // Two messages in one go keep their order and their own types.
    EXPECT_EQ(SendText(s, "hello"), 5);
    // Send makes a binary message (message_type 1) while SendText makes a text one (2), so the
    // pair also shows that the two kinds are not merged or relabelled on the way.
    EXPECT_EQ(s->Send("\x01\x02\x03", 3), 3);
    events = Wait(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, "hello");
    EXPECT_EQ(events[0].Number("message_type"), 2);
    EXPECT_EQ(events[0].Number("id"), accepted);
    EXPECT_EQ(events[1].payload, "\x01\x02\x03");
    EXPECT_EQ(events[1].Number("message_type"), 1);

    // 70,000 bytes from the server reach the client as one data event.
    const std::string big(70000, 'q');
    // 70,000 is past 65,535, the largest length a WebSocket frame can state in 16 bits, so this
    // also exercises the 64-bit length form. The return value counts payload bytes only, not the
    // frame header.
    ASSERT_EQ(g_SocketTable[accepted].socket->Send(big.data(), static_cast<long>(big.size())), 70000);
    events = Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 3);
    EXPECT_EQ(events[0].Number("id"), s->index);
    EXPECT_EQ(events[0].Number("message_type"), 1);
    EXPECT_EQ(events[0].payload, big);

    // Freeing the client has to send a close frame before the connection goes: the 1000 in the
    // server's log line can only come from that status.
    FreeSocket(s->index);
    events = Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_NE(log.Text().find("Connection closed, error code 1000.\n"), std::string::npos) << log.Text();
}

// Runs the same framed exchange twice against one server, first with a blocking connect and then
// with an asynchronous one. Each round frees its client and drains the events, so the second
// starts from an empty list.
TEST_F(WsClient, AFramedClientRunsTheHandshakeInsideMessagesSynchronouslyAndAsynchronously)
{
    const int server = MakeServer(false);
    for (const bool async : {false, true}) {
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(eSocketType_ws);
        // ConnectWrap takes the mode from this global, not from an argument, so it is set just
        // before the call and put back right after it.
        g_network_async_connect = async;
        ASSERT_EQ(s->ConnectWrap(Url(PortOf(server)).c_str(), 0, true), 0) << log.Text();
        g_network_async_connect = false;
        // The asynchronous round has one event more: the client's own type 4 next to the server's
        // type 1. The loop below sorts them by type because their order is not part of the
        // contract.
        std::vector<Event> events = Wait(async ? 2 : 1);
        ASSERT_EQ(events.size(), async ? 2u : 1u) << log.Text();
        int accepted = -1;
        for (const Event& e : events) {
            if (e.Number("type") == 1) accepted = static_cast<int>(e.Number("socket"));
            if (e.Number("type") == 4) {
                EXPECT_EQ(e.Number("succeeded"), 1);
                EXPECT_EQ(e.Number("id"), s->index);
                EXPECT_EQ(e.Text("ip"), "");
                EXPECT_EQ(e.Number("port"), 0);
            }
        }
        ASSERT_GE(accepted, 0);
        EXPECT_NE(log.Text().find("Handshake completed."), std::string::npos) << log.Text();

        // Engine frames ride inside binary messages both ways; the header is taken off.
        EXPECT_EQ(s->SendFramed("up", 2), 14);
        ASSERT_GE(g_SocketTable[accepted].socket->SendFramed("down", 4), 0);
        events = Wait(2);
        ASSERT_EQ(events.size(), 2u);
        // The two directions are independent, so either message may be reported first. Keying by
        // the receiving socket's id keeps the check free of that order.
        std::map<int, std::string> byId;
        for (const Event& e : events) {
            EXPECT_EQ(e.Number("message_type"), 1);
            byId[static_cast<int>(e.Number("id"))] = e.payload;
        }
        EXPECT_EQ(byId[accepted], "up");
        EXPECT_EQ(byId[s->index], "down");
        FreeSocket(s->index);
        // Takes the server's disconnect event for the freed client. Left in place, it would be
        // counted among the next round's events.
        Wait(1);
    }
}

TEST_F(WsClient, UrlsThatCannotBeUsedFailTheConnect)
{
    struct Case {
        int kind;
        const char* url;
        const char* line;
    };
    // The first five rows fail in the parser: wrong scheme, no host, a port above 65535, an empty
    // port and a port with trailing text. The sixth parses but names a host under .invalid, a
    // domain reserved never to resolve. The last shows that the upgrade to wss is logged even
    // though the connect then fails.
    const Case cases[] = {
        {eSocketType_ws, "http://127.0.0.1/", "Unable to parse WebSocket URL 'http://127.0.0.1/'\n"},
        {eSocketType_ws, "ws://", "Unable to parse WebSocket URL 'ws://'\n"},
        {eSocketType_ws, "ws://127.0.0.1:99999/", "Unable to parse WebSocket URL 'ws://127.0.0.1:99999/'\n"},
        {eSocketType_ws, "ws://127.0.0.1:/", "Unable to parse WebSocket URL 'ws://127.0.0.1:/'\n"},
        {eSocketType_ws, "ws://127.0.0.1:80x", "Unable to parse WebSocket URL 'ws://127.0.0.1:80x'\n"},
        {eSocketType_ws, "ws://nothing.invalid/", "WebSocket connection failed\n"},
        // A secure socket upgrades a plain URL; nothing listens on port 1.
        {eSocketType_wss, "ws://127.0.0.1:1/", "Socket type is eSocketType_wss, but URL (ws://127.0.0.1:1/) is insecure - upgrading to wss://\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(c.kind);
        EXPECT_EQ(s->ConnectWrap(c.url, 0, false), -1) << c.url;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.url << "\n" << log.Text();
        // A failed connect must leave no client object behind, whether it failed in the parser or
        // later.
        EXPECT_EQ(s->wsClient, nullptr) << c.url;
        FreeSocket(s->index);
    }
    // A port argument replaces the URL's.
    ConsoleCapture log(g_DebugConsole);
    const int server = MakeServer(true);
    twSocket* s = MakeSocket(eSocketType_ws);
    // The URL names port 1, where nothing listens, so the connect can succeed only if the argument
    // took over.
    EXPECT_EQ(s->ConnectWrap("ws://127.0.0.1:1/", PortOf(server), false), 0);
    EXPECT_EQ(s->wsUrl.port, PortOf(server));
}

TEST_F(WsClient, TheUpgradeAnswerIsCheckedAndABadAcceptKeyOrStatusIsRefused)
{
    struct Case {
        const char* name;
        bool goodKey;
        const char* status;
        const char* reason;
    };
    // Each row spoils one thing and keeps the rest of the answer valid, so the logged reason shows
    // which check refused it.
    const Case cases[] = {
        {"wrong accept", false, "101 Switching Protocols", "Sec-WebSocket-Accept does not match the key"},
        {"not 101", true, "200 OK", "the answer is not 101 Switching Protocols"},
    };
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        HandPeer peer;
        twSocket* s = MakeSocket(eSocketType_ws);
        // The test plays the server on this same thread, so the connect has to return before the
        // request is answered. A synchronous one would wait for an answer that the lines below
        // have yet to send.
        g_network_async_connect = true;
        ASSERT_EQ(s->ConnectWrap(Url(peer.Port(), "/a/b?c=1").c_str(), 0, false), 0);
        g_network_async_connect = false;
        const std::string head = peer.AcceptAndReadHead();
        EXPECT_EQ(head.rfind("GET /a/b?c=1 HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << head;
        const std::string key = HandPeer::KeyOf(head);
        ASSERT_EQ(key.size(), 24u) << head;  // 16 random bytes in Base64
        // The accept value of a longer key is still well formed, so only a real comparison with
        // the key that was sent can reject it.
        const std::string accept = c.goodKey ? WebSocket_AcceptValue(key) : WebSocket_AcceptValue(key + "x");
        peer.conn.Send(std::string("HTTP/1.1 ") + c.status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        // ConnectWrap has already returned 0, so the refusal can reach the game only as a type 4
        // event with "succeeded" at 0.
        const std::vector<Event> events = Wait(1);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].Number("type"), 4);
        EXPECT_EQ(events[0].Number("succeeded"), 0) << c.name;
        EXPECT_NE(log.Text().find("WebSocket connection failed\n"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
        EXPECT_EQ(s->wsClient, nullptr);
        FreeSocket(s->index);
    }
}

TEST_F(WsClient, AnUnansweredUpgradeTimesOutSynchronouslyAndAsynchronously)
{
    // Short enough to keep both rounds quick. The TCP connect itself succeeds through the
    // listener's backlog, so what runs out of time is the wait for the upgrade answer.
    g_network_connect_timeout = 150;
    for (const bool async : {false, true}) {
        ConsoleCapture log(g_DebugConsole);
        HandPeer peer;  // takes the connection into its backlog and never answers
        twSocket* s = MakeSocket(eSocketType_ws);
        g_network_async_connect = async;
        // The same timeout shows in two ways: the synchronous call returns -1 itself, while the
        // asynchronous one returns 0 and reports the failure later as an event.
        EXPECT_EQ(s->ConnectWrap(Url(peer.Port()).c_str(), 0, false), async ? 0 : -1);
        g_network_async_connect = false;
        if (async) {
            const std::vector<Event> events = Wait(1);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].Number("type"), 4);
            EXPECT_EQ(events[0].Number("succeeded"), 0);
            EXPECT_NE(log.Text().find("WebSocket connection timed out (start="), std::string::npos) << log.Text();
        }
        EXPECT_EQ(s->wsClient, nullptr);
        FreeSocket(s->index);
    }
}

TEST_F(WsClient, FramesFromAHandDrivenPeerPingsFragmentsMasksAndTheCloseHandshake)
{
    ConsoleCapture log(g_DebugConsole);
    HandPeer peer;
    twSocket* s = MakeSocket(eSocketType_ws);
    const std::string key = ConnectToHandPeer(peer, s, Url(peer.Port()));
    // Frames sent right behind the answer are read too: a ping and a message in three frames.
    peer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)) + HandPeer::ServerFrame(0x01, "one ") +
                   HandPeer::ServerFrame(0x89, "abcd") + HandPeer::ServerFrame(0x00, "two ") +
                   HandPeer::ServerFrame(0x80, "three"));
    // In the first byte of a frame the top bit marks the final fragment and the low four bits are
    // the opcode: 0x01 opens a text message, 0x00 continues it and 0x80 ends it. The ping, 0x89,
    // sits between fragments and must not break the message. Two events are due: the connect
    // result and the joined text.
    std::vector<Event> events = Wait(2);
    ASSERT_EQ(events.size(), 2u) << log.Text();
    EXPECT_EQ(events[0].Number("type"), 4);
    EXPECT_EQ(events[0].Number("succeeded"), 1);
    EXPECT_EQ(events[1].payload, "one two three");
    EXPECT_EQ(events[1].Number("message_type"), 2);
    HandPeer::Frame pong = peer.ReadFrame();
    // 0x8A is a final pong frame. It must return the ping's payload unchanged, and the client
    // sends it without the script seeing any event.
    EXPECT_EQ(pong.first, 0x8A);
    EXPECT_TRUE(pong.masked);
    EXPECT_EQ(pong.payload, "abcd");

    // Every client frame is masked, each with a key of its own.
    EXPECT_EQ(SendText(s, "first"), 5);
    EXPECT_EQ(SendText(s, "second"), 6);
    // The predicate is never true, so this simply runs the network for 20 ms to let both queued
    // messages go out.
    Pump([] { return false; }, 20);
    const HandPeer::Frame a = peer.ReadFrame(), b = peer.ReadFrame();
    EXPECT_EQ(a.first, 0x81);
    EXPECT_EQ(a.payload, "first");
    EXPECT_EQ(b.payload, "second");
    EXPECT_TRUE(a.masked && b.masked);
    EXPECT_NE(a.key, b.key);

    // The peer closes with 1000: the client answers with the same status, and later sends fail.
    peer.conn.Send(HandPeer::ServerFrame(0x88, std::string("\x03\xE8", 2)));
    // The two payload bytes are the status in network order: 0x03E8 is 1000. The client object
    // outlives the close, which is why it can still be asked here and why the late send below
    // fails with a log line.
    Pump([&] { return s->wsClient->IsClosed(); });
    const HandPeer::Frame close = peer.ReadFrame();
    EXPECT_EQ(close.first, 0x88);
    EXPECT_TRUE(close.masked);
    EXPECT_EQ(close.payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(peer.conn.SeesClose());
    EXPECT_NE(log.Text().find("Socket(" + std::to_string(s->index) + ") - Lost connection to 127.0.0.1\n"), std::string::npos)
        << log.Text();
    EXPECT_EQ(SendText(s, "late"), -1);
    EXPECT_NE(log.Text().find("Attempted to send packet on closed WebSocket\n"), std::string::npos);
}

// A server that keeps sending while the update reads: one update hands out no more than one
// poll of the client read (64 reads of 64 KiB), and every message still comes, in order.
TEST_F(WsClient, OneUpdateTakesWhatOnePollReadFromAServerThatKeepsSending)
{
    ConsoleCapture log(g_DebugConsole);
    HandPeer peer;
    const std::string key = ConnectToHandPeer(peer, MakeSocket(eSocketType_ws), Url(peer.Port()));
    peer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)));
    ASSERT_EQ(Wait(1).size(), 1u);
    // 512 messages of 64 KiB make 32 MiB, eight times the 4 MiB that one poll may read, so the
    // data cannot be handed out in a single update.
    constexpr int kMessages = 512;
    constexpr size_t kSize = 64 * 1024;
    // The writer needs its own thread: its send blocks once the system's buffers are full, and
    // only the updates on the main thread empty them.
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i) {
            const std::string f = HandPeer::ServerFrame(0x82, std::string(kSize, static_cast<char>('a' + i % 26)));
            if (send(peer.conn.fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the system's buffers fill
    int taken = 0, most = 0, updates = 0;
    // The cap of 2000 updates ends the loop if messages stop coming, so a loss shows up as a wrong
    // count below.
    for (; updates < 2000 && taken < kMessages; ++updates) {
        Network_Update();
        const std::vector<Event> events = TakeEvents();
        for (const Event& e : events) {
            EXPECT_EQ(e.payload.size(), kSize);
            // The letter follows the message number modulo 26, so a lost, repeated or swapped
            // neighbour shows at once. Message 27, for example, must start with 'b'.
            EXPECT_EQ(e.payload[0], static_cast<char>('a' + taken % 26)) << taken;
            ++taken;
        }
        most = std::max(most, static_cast<int>(events.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    EXPECT_EQ(taken, kMessages);
    EXPECT_LE(most, 65);  // 4 MiB of reads: 64 whole messages and the one they end inside
    EXPECT_GT(updates, 1);
}

TEST_F(WsClient, AMaskedOrOversizedServerFrameClosesTheConnectionWithItsStatus)
{
    struct Case {
        std::string frame;
        std::string status;
    };
    std::string masked;
    {
        std::vector<uint8_t> f;
        // Builds a valid binary frame with the mask a client would use. Coming from a server, that
        // mask alone breaks the protocol.
        WebSocket_AppendFrame(f, 2, reinterpret_cast<const uint8_t*>("x"), 1, true);
        masked.assign(f.begin(), f.end());
    }
    // The second frame is a bare header: 0x7F has no mask bit and announces an eight-byte length,
    // here 0x10000000, or 268,435,456. No payload follows, so the client has to refuse on the
    // announced length. The explicit size of 10 keeps the zero bytes, which would otherwise end
    // the string early.
    const Case cases[] = {
        {masked, std::string("\x03\xEA", 2)},                                       // 1002
        {std::string("\x82\x7F\x00\x00\x00\x00\x10\x00\x00\x00", 10), std::string("\x03\xF1", 2)},  // 256 MiB: 1009
    };
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        HandPeer peer;
        twSocket* s = MakeSocket(eSocketType_ws);
        g_network_async_connect = true;
        ASSERT_EQ(s->ConnectWrap(Url(peer.Port()).c_str(), 0, false), 0);
        g_network_async_connect = false;
        const std::string key = HandPeer::KeyOf(peer.AcceptAndReadHead());
        peer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)) + c.frame);
        Pump([&] { return s->wsClient && s->wsClient->IsClosed(); });
        const HandPeer::Frame close = peer.ReadFrame();
        EXPECT_EQ(close.first, 0x88);
        EXPECT_EQ(close.payload, c.status);
        EXPECT_NE(log.Text().find("WebSocket frame refused"), std::string::npos) << log.Text();
        // Discards the connect result, which this test does not check, so that it does not reach
        // the next row.
        TakeEvents();
        FreeSocket(s->index);
    }
}

// The echo peer over TLS, with certificates made here.
class WsClientTls : public WsClient {
protected:
    void SetUp() override
    {
        WsClient::SetUp();
        std::filesystem::create_directories(root / "good");
        std::filesystem::create_directories(root / "other");
    }
    // Must stay declared before root, which is a reference into it: members are initialised in
    // declaration order.
    httptest::CertificateFolder certs{"pw_wss_"};
    const std::filesystem::path& root = certs.Root();
};

TEST_F(WsClientTls, AWssConnectVerifiesTheCertificateAndItsNameThenEchoes)
{
    ASSERT_TRUE(httptest::MakeSelfSigned((root / "good").string())) << "openssl could not make a certificate";
    ASSERT_TRUE(httptest::MakeSelfSigned((root / "other").string(), "DNS:other.invalid"));
    const std::string good = (root / "good").string(), other = (root / "other").string();
    httptest::HttpPeer peer(good + "/cert.pem", good + "/key.pem", "ws_peer.py");
    httptest::HttpPeer otherPeer(other + "/cert.pem", other + "/key.pem", "ws_peer.py");
    ASSERT_GT(peer.Port(), 0);
    ASSERT_GT(otherPeer.Port(), 0);
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/echo";
    {
        // Untrusted: the system's store does not hold the certificate.
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(eSocketType_wss);
        EXPECT_EQ(s->ConnectWrap(url.c_str(), 0, false), -1);
        EXPECT_NE(log.Text().find("certificate refused"), std::string::npos) << log.Text();
        FreeSocket(s->index);
    }
    {
        // Trusted, but it names another host.
        setenv("SSL_CERT_FILE", (other + "/cert.pem").c_str(), 1);
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(eSocketType_wss);
        // SSL_CERT_FILE now points at this peer's own certificate, so trust is settled and the
        // name check is the only thing left to refuse it.
        EXPECT_EQ(s->ConnectWrap(("wss://127.0.0.1:" + std::to_string(otherPeer.Port()) + "/").c_str(), 0, false), -1);
        EXPECT_NE(log.Text().find("mismatch"), std::string::npos) << log.Text();
        FreeSocket(s->index);
    }
    // OpenSSL takes its default trust file from this variable. Changing it between connects works
    // only as long as the client loads the trust store anew for each connection.
    setenv("SSL_CERT_FILE", (good + "/cert.pem").c_str(), 1);
    ConsoleCapture log(g_DebugConsole);
    twSocket* s = MakeSocket(eSocketType_wss);
    ASSERT_EQ(s->ConnectWrap(url.c_str(), 0, false), 0) << log.Text();
    // A text message, an engine frame in a binary one, 70,000 bytes, then a ping the peer asks for.
    EXPECT_EQ(SendText(s, "hello over tls"), 14);
    // 6 payload bytes plus the 12-byte engine header. The peer echoes all 18, and the event
    // further down carries only the 6, although the connect was raw.
    EXPECT_EQ(s->SendFramed("framed", 6), 18);
    const std::string big(70000, 'b');
    EXPECT_EQ(s->Send(big.data(), static_cast<long>(big.size())), 70000);
    EXPECT_EQ(SendText(s, "ping-me"), 7);
    std::vector<Event> events = Wait(4);
    ASSERT_EQ(events.size(), 4u) << log.Text();
    EXPECT_EQ(events[0].payload, "hello over tls");
    EXPECT_EQ(events[0].Number("message_type"), 2);
    EXPECT_EQ(events[1].payload, "framed");
    EXPECT_EQ(events[1].Number("message_type"), 1);
    EXPECT_EQ(events[2].payload, big);
    EXPECT_EQ(events[3].payload, "pong:abcd");
    // The peer starts the close: the client sees it and stops.
    EXPECT_EQ(SendText(s, "close-me"), 8);
    EXPECT_TRUE(Pump([&] { return s->wsClient->IsClosed(); }));
    EXPECT_NE(log.Text().find("Lost connection to localhost"), std::string::npos) << log.Text();
}

// A server that takes a few KB at a time: the client's queue hands its bytes out from an offset
// and moves them about once, not once per write, and the frame arrives whole.
TEST_F(WsClient, ASlowServerTakesALargeMessageWholeWithItsBytesMovedAboutOnce)
{
    FakeSocketSystem fake;
    // Each send call takes at most 4096 bytes, so the 4 MiB message needs over a thousand partial
    // writes, and the queue has to keep its place between them.
    fake.sendCut = 4096;
    Sockets_Install(&fake);
    HandPeer peer;
    twSocket* s = MakeSocket(eSocketType_ws);
    const std::string key = ConnectToHandPeer(peer, s, Url(peer.Port()));
    peer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)));
    ASSERT_EQ(Wait(1).size(), 1u);
    std::string message(4 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide 4096, so a block that is skipped,
    // repeated or shifted by one write cannot look right.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 13 % 251);
    ASSERT_EQ(s->Send(message.data(), static_cast<long>(message.size())), static_cast<long>(message.size()));
    // The 14 extra bytes are the client's frame header: 2 fixed bytes, 8 of length and 4 of mask
    // key.
    const std::string got = peer.conn.Receive(message.size() + 14, 20000);
    ASSERT_EQ(got.size(), message.size() + 14);
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x82);
    EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x80 | 127);
    std::string payload = got.substr(14);
    // The mask key sits at bytes 10 to 13 of the frame. Payload byte i was XORed with key byte i %
    // 4, and the same step undoes it.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ got[10 + i % 4]);
    EXPECT_TRUE(payload == message);
    // The queue counters are read from the concrete class. The cast is unchecked, so it relies on
    // this being the client type that ConnectWrap created.
    auto* client = static_cast<PosixWebSocketClient*>(s->wsClient.get());
    EXPECT_EQ(client->Queued(), 0u);
    // Shifting the remainder after each write would move about 2 MiB on average some 1024 times,
    // near 2 GiB in all. The bound here is about 8 MiB.
    EXPECT_LE(client->QueueMoved(), 2 * got.size());
    // Connections go first, because they still use the installed socket system, and that is a
    // local object of this test.
    Network_FreeAll();
    Sockets_Install(nullptr);
}

// Our client and our server each send the other 16 MB at once: neither waits on the other
// (the server stops reading while its own bytes wait; the client must not as well).
TEST_F(WsClient, ALargeMessageEachWayBetweenOurClientAndOurServerArrivesBothWays)
{
    const int server = MakeServer(true);
    twSocket* s = MakeSocket(eSocketType_ws);
    ASSERT_EQ(s->ConnectWrap(Url(PortOf(server), "/chat").c_str(), 0, false), 0);
    std::vector<Event> events = Wait(1);
    ASSERT_EQ(events.size(), 1u);
    const int accepted = static_cast<int>(events[0].Number("socket"));
    const std::string up(16 << 20, 'u'), down(16 << 20, 'd');
    // Both 16 MiB sends return their full size before any update runs here, so each end starts
    // with a large backlog of its own to send while the other's data arrives.
    ASSERT_EQ(s->Send(up.data(), static_cast<long>(up.size())), static_cast<long>(up.size()));
    twSocket* toClient = g_SocketTable[accepted].socket;
    ASSERT_EQ(toClient->Send(down.data(), static_cast<long>(down.size())), static_cast<long>(down.size()));
    events = Wait(2, 10000);
    ASSERT_EQ(events.size(), 2u);
    // Data reported on the accepted socket came from the client, and the rest from the server.
    // Comparing inside EXPECT_TRUE keeps a failure from printing 16 MiB strings.
    for (const Event& e : events) EXPECT_TRUE(e.payload == (e.Number("id") == accepted ? up : down));
}

}  // namespace
