// The WebSocket client and server against an independent implementation: node peers on the
// `ws` package (tests/io/peers, installed by `npm ci`). The client talks to a node echo server
// over ws and over wss with a certificate made at test time (untrusted until SSL_CERT_FILE
// names it); a node client talks to a raw kind-6 server: a text message in three frames, a
// ping, 70,000 bytes each way and the close with 1000. A machine without node or the peers'
// node_modules fails these tests, saying what to install.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/console.h"
#include "core/console_capture.h"
#include "io/http_peer.h"
#include "io/net_test_support.h"
#include "io/net_websocket.h"
#include "io/net_websocket_client.h"
#include "io/node_peer.h"

namespace {

using namespace nettest;

class WsNode : public WsFixture {
protected:
    // The node peers get longer than our own servers to answer.
    static std::vector<Event> Wait(size_t n, int ms = 5000) { return WsFixture::Wait(n, ms); }
    // 70,000 bytes, byte i being i % 251 (the node client's own pattern).
    static std::string Pattern()
    {
        std::string out(70000, '\0');
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 251);
        return out;
    }
    httptest::CertificateFolder certs{"pw_wsnode_"};
    const std::filesystem::path& root = certs.Root();
};

TEST_F(WsNode, TheClientEchoesThroughTheNodeServerOverWsAndWss)
{
    ASSERT_EQ(nodetest::Missing(), "");
    ASSERT_TRUE(httptest::MakeSelfSigned(root.string())) << "openssl could not make a certificate";
    const std::string cert = (root / "cert.pem").string(), key = (root / "key.pem").string();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        nodetest::NodePeer peer("ws_echo.js", tls ? std::vector<std::string>{cert, key} : std::vector<std::string>{});
        const int port = peer.Port();
        ASSERT_GT(port, 0) << "the node echo server printed no port";
        const std::string url = std::string(tls ? "wss" : "ws") + "://localhost:" + std::to_string(port) + "/echo";
        const int kind = tls ? eSocketType_wss : eSocketType_ws;
        if (tls) {
            // Untrusted: the system's store does not hold the certificate made here.
            ConsoleCapture log(g_DebugConsole);
            twSocket* s = MakeSocket(kind);
            EXPECT_EQ(s->ConnectWrap(url.c_str(), 0, false), -1);
            EXPECT_NE(log.Text().find("certificate refused"), std::string::npos) << log.Text();
            FreeSocket(s->index);
            TakeEvents();
            setenv("SSL_CERT_FILE", cert.c_str(), 1);
        }
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(kind);
        ASSERT_EQ(s->ConnectWrap(url.c_str(), 0, false), 0) << log.Text();
        EXPECT_NE(log.Text().find("WebSocket connection established"), std::string::npos) << log.Text();
        TakeEvents();

        // Text, an engine frame inside a binary message, 70,000 bytes (the 64-bit length both
        // ways), then a ping the server is asked for: the pong comes back as text.
        const std::string big = Pattern();
        EXPECT_EQ(SendText(s, "hello node"), 10);
        EXPECT_EQ(s->SendFramed("framed", 6), 18);
        EXPECT_EQ(s->Send(big.data(), static_cast<long>(big.size())), 70000);
        EXPECT_EQ(SendText(s, "ping-me"), 7);
        std::vector<Event> events = Wait(4);
        ASSERT_EQ(events.size(), 4u) << log.Text();
        for (const Event& e : events) {
            EXPECT_EQ(e.Number("type"), 3);
            EXPECT_EQ(e.Number("id"), s->index);
        }
        EXPECT_EQ(events[0].payload, "hello node");
        EXPECT_EQ(events[0].Number("message_type"), 2);
        EXPECT_EQ(events[1].payload, "framed");
        EXPECT_EQ(events[1].Number("message_type"), 1);
        EXPECT_EQ(events[2].payload, big);
        EXPECT_EQ(events[2].Number("message_type"), 1);
        EXPECT_EQ(events[3].payload, "pong:abcd");
        EXPECT_EQ(events[3].Number("message_type"), 2);

        // The server starts the close with 1000: the client sees it and stops.
        EXPECT_EQ(SendText(s, "close-me"), 8);
        EXPECT_TRUE(Pump([&] { return s->wsClient && s->wsClient->IsClosed(); }, 5000)) << log.Text();
        EXPECT_NE(log.Text().find("Lost connection to localhost"), std::string::npos) << log.Text();
        FreeSocket(s->index);
        TakeEvents();
    }
}

TEST_F(WsNode, TheServerTakesTheNodeClientsFramesPingBigMessageAndClose)
{
    ASSERT_EQ(nodetest::Missing(), "");
    ConsoleCapture log(g_DebugConsole);
    const int server = MakeServer(true);
    nodetest::NodePeer client("ws_client.js", {"ws://127.0.0.1:" + std::to_string(PortOf(server)) + "/chat"});
    std::vector<Event> events;
    const auto pump = [&] {
        Network_Update();
        for (Event& e : TakeEvents()) events.push_back(e);
    };
    const auto waitFor = [&](size_t n) {
        return Pump([&] {
            for (Event& e : TakeEvents()) events.push_back(e);
            return events.size() >= n;
        }, 5000);
    };

    EXPECT_EQ(client.ReadLine(pump), "open") << log.Text();
    // The three frames make one text message; the ping is answered amid them; the binary
    // message arrives whole.
    EXPECT_EQ(client.ReadLine(pump), "pong abcd") << log.Text();
    ASSERT_TRUE(waitFor(3)) << log.Text();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Number("type"), 1);
    EXPECT_EQ(events[0].Number("id"), server);
    EXPECT_EQ(events[0].Text("ip"), "127.0.0.1");
    const int accepted = static_cast<int>(events[0].Number("socket"));
    EXPECT_EQ(events[1].Number("type"), 3);
    EXPECT_EQ(events[1].Number("id"), accepted);
    EXPECT_EQ(events[1].Number("message_type"), 2);
    EXPECT_EQ(events[1].payload, "one two three");
    EXPECT_EQ(events[2].Number("message_type"), 1);
    EXPECT_EQ(events[2].payload, Pattern());
    events.clear();

    // Replies the other way: a text message and the same 70,000 bytes.
    twSocket* to = g_SocketTable[accepted].socket;
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(SendText(to, "reply"), 5);
    const std::string big = Pattern();
    EXPECT_EQ(to->Send(big.data(), static_cast<long>(big.size())), 70000);
    EXPECT_EQ(client.ReadLine(pump), "text reply");
    EXPECT_EQ(client.ReadLine(pump), "binary 70000 intact");

    // The client closes with 1000: the server logs the code and answers the close with it, and
    // the departed client's event carries its ip and port.
    EXPECT_EQ(client.ReadLine(pump), "close 1000");
    ASSERT_TRUE(waitFor(1)) << log.Text();
    EXPECT_NE(log.Text().find("Socket(" + std::to_string(accepted) + "): Connection closed, error code 1000.\n"), std::string::npos)
        << log.Text();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number("type"), 2);
    EXPECT_EQ(events[0].Number("socket"), accepted);
    EXPECT_EQ(events[0].Text("ip"), "127.0.0.1");
    EXPECT_GT(events[0].Number("port"), 0);
}

}  // namespace
