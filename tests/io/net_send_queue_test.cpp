// The send queue: its storage and the bytes it moves, the answers the engine makes by itself
// against a peer that reads nothing (on both sides of a WebSocket), the bounds of one queue and
// of all together on every kind that sends through one, destroyed connections of every kind
// that send what they had queued before their stream ends, flushes that never wait, and sends
// refused before the handshake of an asynchronous connect. Over loopback sockets, with the
// independent node peer as the server of the WebSocket clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cerrno>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "io/net_rudp.h"
#include "io/net_full_server.h"
#include "io/net_send_queue.h"
#include "io/net_test_support.h"
#include "io/net_websocket.h"
#include "io/http_peer.h"
#include "io/node_peer.h"
#include "io/ws_hand_peer.h"
#include "platform/socket_system.h"

namespace {

using namespace nettest;

// Bytes whose value follows their position, so a piece out of place shows.
std::string Pattern(size_t size, int seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return out;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A slow reader and a game that keeps sending: the queue hands out its bytes in order, moving
// each about once, and its storage stays within the connection's bound however it grows.
TEST(NetSendQueueStorage, PartialTakesMoveTheBytesAboutOnceAndKeepTheirOrder) {
    NetSendQueue q;
    const std::string first = Pattern(1 << 20, 1);
    ASSERT_EQ(q.Add(Bytes(first), first.size()), NetSendQueue::Added::Queued);
    std::string model = first, sent;
    for (int i = 0; i < 4000; ++i) {
        const size_t take = std::min<size_t>(q.Size(), 300);
        sent.append(reinterpret_cast<const char*>(q.Data()), take);
        q.Take(take);
        const std::string more = Pattern(10 + i % 7, i);
        ASSERT_EQ(q.Add(Bytes(more), 4, Bytes(more) + 4, more.size() - 4), NetSendQueue::Added::Queued);
        model += more;
    }
    sent.append(reinterpret_cast<const char*>(q.Data()), q.Size());
    EXPECT_TRUE(sent == model);
    EXPECT_EQ(NetSendQueue::TotalBytes(), q.Size());
    EXPECT_LE(q.Moved(), 3 * model.size());
    q.Clear();
    EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
    EXPECT_EQ(q.Storage(), 0u);
}

TEST(NetSendQueueStorage, TheStorageNeverGrowsPastTheConnectionsBound) {
    NetSendQueue q;
    const std::string piece(40 << 20, 'p');
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Add(Bytes(piece), piece.size()), NetSendQueue::Added::Queued);
    EXPECT_EQ(q.Size(), 3 * piece.size());
    EXPECT_LE(q.Storage(), kNetSendQueueMax);
    EXPECT_EQ(q.Add(Bytes(piece), piece.size()), NetSendQueue::Added::ConnectionFull);
    EXPECT_EQ(q.Size(), 3 * piece.size());
}

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kUpgrade = "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The process's resident memory in KB.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Sends all of `bytes`, waiting as long as it takes; false when the connection failed.
bool SendAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Reads everything until the end of the stream: the bytes, and whether the stream ended in
// order (a read of 0) rather than with a reset.
struct Drain {
    std::string bytes;
    bool endedInOrder = false;
    std::atomic<bool> done{false};
    void Run(int fd) {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                bytes.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            endedInOrder = n == 0;
            break;
        }
        done = true;
    }
};

uint64_t g_now = 0;
uint64_t TestClock() { return g_now; }

class NetSendQueueLive : public WsFixture {
protected:
    void TearDown() override {
        WsFixture::TearDown();
        NetSendQueue::SetTotalBound(0);
        Network_SetClock(nullptr);
        Sockets_Install(nullptr);
    }
    // Installed by the tests that use it; it outlives the sockets freed in TearDown.
    FakeSocketSystem fake;
    // A server of the kind in a table entry: its index.
    static int MakeServerOf(int kind, bool raw) {
        const int index = Network_AllocSocketIndex();
        auto* server = new twServer(raw);
        g_SocketTable[index].server = server;
        EXPECT_EQ(server->Init(kind, 0, 8, false), 0);
        server->SetIndex(index);
        return index;
    }
    // A peer through the engine's handshake with a framed server: the server's client.
    static twSocket* Greet(Peer& peer, int port) {
        if (!peer.Connect(port) || peer.Receive(18) != std::string(kNetGreeting, 18)) return nullptr;
        peer.Send(Reply());
        if (peer.Receive(12) != Answer()) return nullptr;
        return ClientOf(Wait(1));
    }
    static twSocket* ClientOf(const std::vector<Event>& events) {
        for (const Event& e : events)
            if (e.Number("type") == 1) return g_SocketTable[static_cast<int>(e.Number("socket"))].socket;
        return nullptr;
    }
    // A script stream socket connected asynchronously to a listener whose accepted connection
    // `peer` takes; for a framed socket the peer plays the server's side of the engine's
    // handshake. Null when the connect or the handshake failed.
    static twSocket* ConnectScriptSocket(Peer& peer, bool framed) {
        int port = 0;
        const int listener = Listen(&port);
        twSocket* s = MakeSocket(0);
        g_network_async_connect = true;
        const int r = s->ConnectWrap("127.0.0.1", port, framed);
        g_network_async_connect = false;
        peer.Close();
        peer.fd = r == 0 ? accept(listener, nullptr, nullptr) : -1;
        close(listener);
        if (r != 0) return nullptr;
        if (framed) {
            peer.Send(std::string(kNetGreeting, kNetGreetingSize));
            if (peer.Receive(16) != Reply()) return nullptr;
            peer.Send(Answer());
        }
        return Wait(1).size() == 1 ? s : nullptr;  // the connect result
    }
    // A script WebSocket client connected to the hand-driven peer; null when it did not connect.
    static twSocket* ConnectWsToHandPeer(HandPeer& wsPeer) {
        twSocket* s = MakeSocket(eSocketType_ws);
        const std::string key = ConnectToHandPeer(wsPeer, s, "ws://127.0.0.1:" + std::to_string(wsPeer.Port()) + "/");
        wsPeer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)));
        return Wait(1).size() == 1 ? s : nullptr;  // the connect result
    }
    // A raw script stream socket to `peer`, or a WebSocket client to `wsPeer`; the peer's end of
    // the connection to *peerFd.
    static twSocket* ConnectStreamOrWs(bool webSocket, Peer& peer, HandPeer& wsPeer, int* peerFd) {
        twSocket* s = webSocket ? ConnectWsToHandPeer(wsPeer) : ConnectScriptSocket(peer, false);
        *peerFd = webSocket ? wsPeer.conn.fd : peer.fd;
        return s;
    }
    // A listening loopback socket: its handle, the port to *port.
    static int Listen(int* port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Peer::Loopback(0);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        *port = ntohs(a.sin_port);
        return fd;
    }
};

// Both sides of a WebSocket whose peer pings as fast as it can and reads nothing for three
// seconds: a kind-6 server's client and a script socket's WebSocket client. Each answers only
// the latest ping once earlier bytes wait, so its queue, and the memory it holds, stay small;
// when the peer reads at last, the last answer is the pong of its last ping.
TEST_F(NetSendQueueLive, APeerThatPingsAndReadsNothingHoldsAFewMegabytesAtMost) {
    for (const bool engineIsClient : {false, true}) {
        SCOPED_TRACE(engineIsClient ? "a WebSocket client" : "a WebSocket server's client");
        Peer serverPeer;
        HandPeer clientPeer;
        int peerFd = -1;
        twSocket* engine = nullptr;
        if (engineIsClient) {
            engine = MakeSocket(eSocketType_ws);
            const std::string url = "ws://127.0.0.1:" + std::to_string(clientPeer.Port()) + "/";
            const std::string key = ConnectToHandPeer(clientPeer, engine, url);
            clientPeer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)));
            ASSERT_EQ(Wait(1).size(), 1u);  // the connect result
            peerFd = clientPeer.conn.fd;
        } else {
            const int s = MakeServer(true);
            ASSERT_TRUE(serverPeer.Connect(PortOf(s)));
            serverPeer.Send(kUpgrade);
            ASSERT_EQ(serverPeer.Receive(kAnswer.size()), kAnswer);
            engine = ClientOf(Wait(1));
            peerFd = serverPeer.fd;
        }
        ASSERT_NE(engine, nullptr);
        const int entry = engine->index;
        // A client's frames are masked (a zero mask leaves the payload as it is); a server's not.
        const std::string pingHead = engineIsClient ? std::string("\x89\x7D", 2) : std::string("\x89\xFD\0\0\0\0", 6);
        const size_t pongSize = engineIsClient ? 2 + 4 + 125 : 2 + 125;
        const auto alive = [&] {
            return g_SocketTable[entry].socket == engine && (!engine->wsClient || !engine->wsClient->IsClosed());
        };

        const int64_t headedBefore = MemoryManager::HeadedBytes();
        const long residentBefore = ResidentKb();
        std::atomic<bool> stop{false}, done{false};
        std::atomic<uint32_t> lastPing{0};
        std::thread pinger([&] {
            // Batches of 1,000 pings of the largest size, each carrying its number; a batch
            // always goes whole.
            constexpr uint32_t kBatch = 1000;
            const size_t ping = pingHead.size() + 125;
            std::string batch;
            for (uint32_t k = 0; k < kBatch; ++k) batch += pingHead + std::string(125, 'p');
            for (uint32_t n = 1; !stop; n += kBatch) {
                for (uint32_t k = 0; k < kBatch; ++k)
                    Net_WriteU32(reinterpret_cast<uint8_t*>(batch.data()) + k * ping + pingHead.size(), n + k);
                if (!SendAll(peerFd, batch)) break;
                lastPing = n + kBatch - 1;
            }
            done = true;
        });
        // However the test ends, the pinger is let go (its send fails) and joined.
        struct Joiner {
            std::thread& thread;
            int fd;
            ~Joiner() {
                if (!thread.joinable()) return;
                shutdown(fd, SHUT_RDWR);
                thread.join();
            }
        } joiner{pinger, peerFd};
        int64_t mostHeaded = 0;
        long mostResident = 0;
        size_t mostQueued = 0, mostStorage = 0;
        auto* wsClient = static_cast<PosixWebSocketClient*>(engine->wsClient.get());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until && alive()) {
            Network_Update();
            mostQueued = std::max(mostQueued, wsClient ? wsClient->Queued() : engine->QueuedBytes());
            mostStorage = std::max(mostStorage, wsClient ? wsClient->QueueStorage() : engine->sendQueue.Storage());
            mostHeaded = std::max(mostHeaded, MemoryManager::HeadedBytes() - headedBefore);
            mostResident = std::max(mostResident, ResidentKb() - residentBefore);
        }
        stop = true;
        ASSERT_TRUE(alive()) << "the connection failed";
        RecordProperty(engineIsClient ? "client_pings" : "server_pings", static_cast<int>(lastPing.load()));
        RecordProperty(engineIsClient ? "client_most_resident_growth_kb" : "server_most_resident_growth_kb",
                       static_cast<int>(mostResident));
        EXPECT_GT(lastPing.load(), 1000u);
        EXPECT_LE(mostQueued, size_t{1} << 20);
        EXPECT_LE(mostStorage, size_t{1} << 20);
        // What remains is one read of what the system held, decoded at once: how much that is
        // depends on how far the peer got ahead of the update (tens of MB under the sanitizer on
        // a loaded machine, where every block is headed). The answers are what used to grow.
        // The resident size is recorded, not judged: what earlier tests of the same program left
        // to the allocator, and the sanitizer's quarantine, move it by tens of MB.
        EXPECT_LE(mostHeaded, int64_t{64} << 20);

        // The peer reads at last (its last batch may wait for that): every answer is a pong of
        // a ping, in order, and the last one answers the last ping.
        uint32_t lastPong = 0;
        std::string pending;
        ASSERT_TRUE(Pump([&] {
            char buf[64 * 1024];
            ssize_t n;
            while ((n = recv(peerFd, buf, sizeof buf, MSG_DONTWAIT)) > 0) pending.append(buf, static_cast<size_t>(n));
            size_t at = 0;
            for (; pending.size() - at >= pongSize; at += pongSize) {
                EXPECT_EQ(static_cast<uint8_t>(pending[at]), 0x8A);
                EXPECT_EQ(static_cast<uint8_t>(pending[at + 1]) & 0x7F, 125);
                uint8_t number[4];
                for (size_t i = 0; i < 4; ++i) {
                    const size_t payload = pongSize - 125;
                    const uint8_t mask = engineIsClient ? static_cast<uint8_t>(pending[at + 2 + i]) : 0;
                    number[i] = static_cast<uint8_t>(pending[at + payload + i]) ^ mask;
                }
                const uint32_t value = Net_ReadU32(number);
                EXPECT_GT(value, lastPong);
                lastPong = value;
            }
            pending.erase(0, at);
            return done && lastPong == lastPing.load();
        }, 10000)) << lastPong << " of " << lastPing.load();
        pinger.join();
        Network_FreeAll();
        TakeEvents();
    }
}

// All queues together keep to their bound: a send that would pass it fails its connection when
// part of it went, and is refused whole, the connection kept, when none of it did.
TEST_F(NetSendQueueLive, AllConnectionsTogetherKeepToTheTotalBound) {
    ConsoleCapture log(g_DebugConsole);
    fake.sendCut = 1000;
    Sockets_Install(&fake);
    NetSendQueue::SetTotalBound(1 << 20);
    const int s = MakeServerOf(0, true);
    Peer a, b;
    ASSERT_TRUE(a.Connect(PortOf(s)));
    twSocket* toA = ClientOf(Wait(1));
    ASSERT_TRUE(b.Connect(PortOf(s)));
    twSocket* toB = ClientOf(Wait(1));
    ASSERT_NE(toA, nullptr);
    ASSERT_NE(toB, nullptr);
    const int indexB = toB->index;
    const std::string piece = Pattern(600 * 1024, 3);
    EXPECT_EQ(toA->Send(piece.data(), static_cast<long>(piece.size())), static_cast<long>(piece.size()));
    EXPECT_EQ(toB->Send("hello", 5), 5);
    // B's first 1,000 bytes go, the rest would pass the bound: B's connection fails.
    EXPECT_EQ(toB->Send(piece.data(), static_cast<long>(piece.size())), -1);
    // A's queue is not empty: nothing of this one goes, and A stays.
    EXPECT_EQ(toA->Send(piece.data(), static_cast<long>(piece.size())), -1);
    EXPECT_LE(NetSendQueue::TotalBytes(), size_t{1} << 20);
    EXPECT_EQ(a.Receive(piece.size(), 5000), piece);
    EXPECT_EQ(toA->Send("after", 5), 5);
    EXPECT_EQ(a.Receive(5), "after");
    EXPECT_FALSE(g_SocketTable[indexB].used);
    EXPECT_NE(log.Text().find("the send queues of all connections are full; closing the connection"), std::string::npos);
    EXPECT_NE(log.Text().find("the send queues of all connections are full; the send is refused"), std::string::npos);
}

// The sends of a script's stream socket and of its WebSocket client, to a peer that reads
// nothing, keep to both bounds: past all queues' bound a send that would have waited is refused
// whole and the connection stays; past the connection's own bound the send fails and the
// connection goes. Each refused with the same result and line.
TEST_F(NetSendQueueLive, SendsToAPeerThatReadsNothingKeepToTheBoundsOnEveryKind) {
    const struct {
        const char* what;
        bool webSocket;
        bool totalBound;  // else the connection's own bound
    } cases[] = {{"a stream socket, all queues' bound", false, true},
                 {"a WebSocket client, all queues' bound", true, true},
                 {"a stream socket, its own bound", false, false},
                 {"a WebSocket client, its own bound", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        HandPeer wsPeer;
        int peerFd = -1;
        twSocket* s = ConnectStreamOrWs(c.webSocket, peer, wsPeer, &peerFd);
        ASSERT_NE(s, nullptr);
        const int entry = s->index;
        const size_t bound = c.totalBound ? size_t{4} << 20 : kNetSendQueueMax;
        if (c.totalBound) NetSendQueue::SetTotalBound(bound);
        const std::string piece = Pattern(c.totalBound ? 1 << 20 : 60 << 20, 9);
        const long residentBefore = ResidentKb();
        long result = 0;
        size_t accepted = 0;
        // A few sends past the bound at most: a queue without one would take them all.
        const int most = c.totalBound ? 160 : 4;
        for (int sends = 0; sends < most && result >= 0; ++sends) {
            result = s->Send(piece.data(), static_cast<long>(piece.size()));
            if (result >= 0) accepted += piece.size();
        }
        const long growth = ResidentKb() - residentBefore;
        RecordProperty(std::string(c.what) + ": resident_growth_kb", static_cast<int>(growth));
        EXPECT_EQ(result, -1);
        EXPECT_LE(NetSendQueue::TotalBytes(), bound);
        // What the system holds for the socket comes on top of the bound.
        EXPECT_LE(accepted, bound + (16 << 20));
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(growth, static_cast<long>((bound + (32 << 20)) / 1024));  // freed blocks stay resident there
#endif
        if (c.totalBound) {
            EXPECT_NE(log.Text().find("Socket(" + std::to_string(entry) +
                                      "): the send queues of all connections are full; the send is refused\n"),
                      std::string::npos)
                << log.Text();
            // The connection stays, whole: once the peer reads, what was accepted comes, then more
            // (a WebSocket's as a masked frame of its own).
            std::string got;
            const std::string tail = "after the refusal";
            const auto receive = [&] {
                char buf[64 * 1024];
                ssize_t n;
                while ((n = recv(peerFd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
            };
            Pump([&] {
                receive();
                return NetSendQueue::TotalBytes() == 0;
            }, 10000);
            EXPECT_EQ(s->Send(tail.data(), static_cast<long>(tail.size())), static_cast<long>(tail.size()));
            const size_t end = accepted + tail.size() + (c.webSocket ? (accepted / piece.size()) * 14 + 6 : 0);
            Pump([&] {
                receive();
                return got.size() >= end;
            });
            ASSERT_EQ(got.size(), end);
            std::string last = got.substr(end - tail.size());
            for (size_t i = 0; c.webSocket && i < last.size(); ++i)
                last[i] = static_cast<char>(last[i] ^ got[end - tail.size() - 4 + i % 4]);
            EXPECT_EQ(last, tail);
        } else {
            EXPECT_NE(log.Text().find("Socket(" + std::to_string(entry) +
                                      "): the peer takes nothing and its send queue is full; closing the connection\n"),
                      std::string::npos)
                << log.Text();
            Network_Update();
            EXPECT_TRUE(s->handle < 0 && (!s->wsClient || s->wsClient->IsClosed()));
            EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
        }
        NetSendQueue::SetTotalBound(0);
        Network_FreeAll();
        TakeEvents();
    }
}

// Bytes a send reported as sent, on every kind of connection that queues them: an 8 MB
// message the script was told went out whole, then the connection destroyed or the game ended
// at once. The peer receives all of it, then the end of the stream in order (a WebSocket
// client's close frame last, with status 1000). Datagrams do not queue: a datagram send reports
// only what the system took.
TEST_F(NetSendQueueLive, ADestroyedConnectionSendsWhatItQueuedThenEndsTheStreamOnEveryKind) {
    enum class Kind {
        RawStreamClient,
        FramedStreamClient,
        RawServersClient,
        FramedServersClient,
        WsServersClient,
        Server,
        WsClient,
        WssClient
    };
    const struct {
        const char* what;
        Kind kind;
    } kinds[] = {{"a raw stream client", Kind::RawStreamClient},
                 {"a framed stream client", Kind::FramedStreamClient},
                 {"a raw server's client", Kind::RawServersClient},
                 {"a framed server's client", Kind::FramedServersClient},
                 {"a WebSocket server's client", Kind::WsServersClient},
                 {"a framed server with its client", Kind::Server},
                 {"a ws client", Kind::WsClient},
                 {"a wss client", Kind::WssClient}};
    ASSERT_EQ(nodetest::Missing(), "");
    httptest::CertificateFolder certs{"pw_closing_"};
    ASSERT_TRUE(httptest::MakeSelfSigned(certs.Root().string())) << "openssl could not make a certificate";
    const std::string cert = (certs.Root() / "cert.pem").string(), key = (certs.Root() / "key.pem").string();
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    const std::string big = Pattern(8 << 20, 5);
    constexpr int kWsMessages = 4;
    uint32_t bigSum = 0;
    for (unsigned char b : big) bigSum += b;
    for (const auto& k : kinds) {
        for (const bool gameEnds : {false, true}) {
            if (k.kind == Kind::Server && gameEnds) continue;  // the game's end of a server's client is its own row
            const std::string what = std::string(k.what) + (gameEnds ? ", the game's end" : ", destroyed");
            SCOPED_TRACE(what);
            ConsoleCapture log(g_DebugConsole);
            Peer peer;
            twSocket* sender = nullptr;
            int entry = -1;
            std::string expected;
            long sent = 0;
            const bool webSocketClient = k.kind == Kind::WsClient || k.kind == Kind::WssClient;
            std::unique_ptr<nodetest::NodePeer> node;
            if (webSocketClient) {
                const bool tls = k.kind == Kind::WssClient;
                node = std::make_unique<nodetest::NodePeer>("ws_echo.js", tls ? std::vector<std::string>{cert, key}
                                                                              : std::vector<std::string>{});
                const int port = node->Port();
                ASSERT_GT(port, 0);
                sender = MakeSocket(tls ? eSocketType_wss : eSocketType_ws);
                const std::string url = (tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port) + "/";
                ASSERT_EQ(sender->ConnectWrap(url.c_str(), 0, false), 0) << log.Text();
                entry = sender->index;
                // Several, so that some wait however fast the peer reads.
                for (int i = 0; i < kWsMessages; ++i)
                    EXPECT_EQ(sender->Send(big.data(), static_cast<long>(big.size())), static_cast<long>(big.size()));
            } else if (k.kind == Kind::RawStreamClient || k.kind == Kind::FramedStreamClient) {
                const bool framedClient = k.kind == Kind::FramedStreamClient;
                sender = ConnectScriptSocket(peer, framedClient);
                ASSERT_NE(sender, nullptr);
                entry = sender->index;
                sent = framedClient ? sender->SendFramed(big.data(), static_cast<long>(big.size()))
                                    : sender->Send(big.data(), static_cast<long>(big.size()));
                expected = framedClient ? Frame(big) : big;
            } else if (k.kind == Kind::WsServersClient) {
                const int s = MakeServer(true);
                ASSERT_TRUE(peer.Connect(PortOf(s)));
                peer.Send(kUpgrade);
                ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer);
                sender = ClientOf(Wait(1));
                ASSERT_NE(sender, nullptr);
                entry = sender->index;
                sent = sender->Send(big.data(), static_cast<long>(big.size()));
                std::vector<uint8_t> frame;
                WebSocket_AppendFrame(frame, 2, Bytes(big), big.size(), false);
                expected.assign(frame.begin(), frame.end());
            } else {
                const bool raw = k.kind == Kind::RawServersClient;
                const int s = MakeServerOf(0, raw);
                if (raw) {
                    ASSERT_TRUE(peer.Connect(PortOf(s)));
                    sender = ClientOf(Wait(1));
                } else {
                    sender = Greet(peer, PortOf(s));
                }
                ASSERT_NE(sender, nullptr);
                entry = k.kind == Kind::Server ? s : sender->index;
                sent = raw ? sender->Send(big.data(), static_cast<long>(big.size()))
                           : sender->SendFramed(big.data(), static_cast<long>(big.size()));
                expected = raw ? big : Frame(big);
            }
            if (webSocketClient) {
                ASSERT_GT(sender->wsClient->Unsent(), 0u);
            } else {
                // A framed send reports its header too.
                const bool framedSend = expected.size() == big.size() + kNetFrameHeaderSize;
                EXPECT_EQ(sent, static_cast<long>(big.size() + (framedSend ? kNetFrameHeaderSize : 0)));
                ASSERT_GT(sender->QueuedBytes(), 0u);
            }
            Drain drain;
            std::thread reader;
            if (!webSocketClient) reader = std::thread([&] { drain.Run(peer.fd); });
            if (gameEnds) {
                Network_FreeAll();
            } else {
                FreeSocket(entry);
                EXPECT_FALSE(g_SocketTable[entry].used);
                if (!webSocketClient) Pump([&] { return drain.done.load(); }, 20000);
            }
            if (webSocketClient) {
                const auto update = [] { Network_Update(); };
                for (int i = 0; i < kWsMessages; ++i)
                    EXPECT_EQ(node->ReadLine(update, 20000), "got " + std::to_string(big.size()) + " " + std::to_string(bigSum))
                        << log.Text();
                EXPECT_EQ(node->ReadLine(update, 5000), "closed 1000") << log.Text();
            } else {
                reader.join();
                EXPECT_EQ(drain.bytes.size(), expected.size());
                EXPECT_TRUE(drain.bytes == expected);
                EXPECT_TRUE(drain.endedInOrder);
            }
            Pump([] { return Network_ClosingCount() == 0; }, 5000);
            EXPECT_EQ(Network_ClosingCount(), 0);
            EXPECT_EQ(log.Text().find("did not take its last"), std::string::npos) << log.Text();
            Network_FreeAll();
            TakeEvents();
        }
    }
    unsetenv("SSL_CERT_FILE");
}

// A destroyed connection whose peer reads nothing goes once the time limit has passed.
TEST_F(NetSendQueueLive, ADestroyedConnectionWhosePeerReadsNothingIsResetAfterTheLimit) {
    ConsoleCapture log(g_DebugConsole);
    g_now = 1000000;
    Network_SetClock(TestClock);
    const int s = MakeServerOf(0, false);
    Peer peer;
    twSocket* client = Greet(peer, PortOf(s));
    ASSERT_NE(client, nullptr);
    const std::string big = Pattern(8 << 20, 6);
    EXPECT_EQ(client->SendFramed(big.data(), static_cast<long>(big.size())), 8388620);
    FreeSocket(client->index);
    Network_Update();
    EXPECT_EQ(Network_ClosingCount(), 1);
    g_now += kNetCloseFlushMicros + 1;
    Network_Update();
    EXPECT_EQ(Network_ClosingCount(), 0);
    EXPECT_NE(log.Text().find("A destroyed connection's peer did not take its last"), std::string::npos);
    EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
}

// A blocking script socket whose send gave up part way: the update sends what the system takes
// and never waits for the peer, however long the socket's send time-out.
TEST_F(NetSendQueueLive, TheUpdatesFlushNeverWaitsOnABlockingSocket) {
    int port = 0;
    const int listener = Listen(&port);
    twSocket* s = MakeSocket(0);
    ASSERT_EQ(s->Connect("127.0.0.1", port), 0);
    Peer peer;
    peer.Close();
    peer.fd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_EQ(s->SetTimeouts(0, 200), 0);
    const std::string big = Pattern(16 << 20, 7);
    EXPECT_EQ(s->SendStream(big.data(), big.size()), static_cast<long>(big.size()));
    ASSERT_GT(s->QueuedBytes(), 0u);
    ASSERT_EQ(s->SetTimeouts(0, 0), 0);  // a send that waits now waits for ever
    std::atomic<bool> updated{false}, rescued{false};
    std::string early;
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!updated && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (updated) return;
        rescued = true;  // the update waits for the peer: reading lets it go on
        char buf[64 * 1024];
        while (!updated) {
            const ssize_t n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) early.append(buf, static_cast<size_t>(n));
        }
    });
    Network_Update();
    updated = true;
    watchdog.join();
    EXPECT_FALSE(rescued);
    const std::string got = early + peer.Receive(big.size() - early.size(), 20000);
    EXPECT_TRUE(got == big);
}

// A framed asynchronous connect: a send before the engine's handshake reply is refused, the
// login succeeds, and sends after it arrive.
TEST_F(NetSendQueueLive, ASendBeforeTheHandshakeOfAnAsynchronousConnectIsRefused) {
    ConsoleCapture log(g_DebugConsole);
    const int s = MakeServerOf(0, false);
    twSocket* socket = MakeSocket(0);
    g_network_async_connect = true;
    ASSERT_EQ(socket->ConnectWrap("127.0.0.1", PortOf(s), true), 0);
    g_network_async_connect = false;
    EXPECT_EQ(socket->SendFramed("early", 5), -1);
    std::vector<Event> events = Wait(2);
    twSocket* accepted = ClientOf(events);
    ASSERT_NE(accepted, nullptr) << log.Text();
    bool connected = false;
    for (const Event& e : events) connected = connected || (e.Number("type") == 4 && e.Number("succeeded") == 1);
    EXPECT_TRUE(connected);
    EXPECT_EQ(log.Text().find("login failed"), std::string::npos) << log.Text();
    EXPECT_EQ(socket->SendFramed("later", 5), 17);
    events = Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "later");
    EXPECT_EQ(events[0].Number("id"), accepted->index);
}

}  // namespace

namespace {

using namespace nettest;

// Reads slowly, and sends a small message every few milliseconds, until the stream ends: a
// game server that ticks its state to the client while it takes in a large upload.
struct SlowTickingPeer {
    std::string bytes;
    bool endedInOrder = false;
    std::string tick;
    void Run(int fd) {
        char buf[32 * 1024];
        for (int round = 0;; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) bytes.append(buf, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                endedInOrder = n == 0;
                break;
            }
            send(fd, tick.data(), tick.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
};

}  // namespace

// A connection destroyed after a large send whose peer takes it in slowly and keeps sending
// meanwhile: every byte reported sent still reaches the peer (the connection's own close frame
// last for a WebSocket), or the loss is logged.
TEST_F(NetSendQueueLive, ADestroyedConnectionWhosePeerReadsSlowlyAndKeepsSendingLosesNothing) {
    for (const bool webSocket : {false, true}) {
        SCOPED_TRACE(webSocket ? "a ws client" : "a raw stream client");
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        HandPeer wsPeer;
        int peerFd = -1;
        twSocket* s = ConnectStreamOrWs(webSocket, peer, wsPeer, &peerFd);
        ASSERT_NE(s, nullptr);
        const std::string big = Pattern(12 << 20, 4);
        ASSERT_EQ(s->Send(big.data(), static_cast<long>(big.size())), static_cast<long>(big.size()));
        SlowTickingPeer slow;
        slow.tick = webSocket ? HandPeer::ServerFrame(0x82, "tick") : std::string("tick");
        std::thread reader([&] { slow.Run(peerFd); });
        FreeSocket(s->index);
        Pump([] { return Network_ClosingCount() == 0; }, 20000);
        reader.join();
        // A WebSocket client's frame: 14 bytes of head, then the close frame of 8 after it.
        const size_t expected = webSocket ? big.size() + 14 + 8 : big.size();
        const bool lossLogged = log.Text().find("did not take its last") != std::string::npos;
        EXPECT_TRUE(slow.bytes.size() == expected || lossLogged)
            << "received " << slow.bytes.size() << " of " << expected << ", ended in order " << slow.endedInOrder
            << ", the log:\n" << log.Text();
        Network_FreeAll();
        TakeEvents();
    }
}

// A server that pings, then writes a large message without reading until it has gone, while
// the client has a large message of its own waiting: both messages and the pong still arrive.
TEST_F(NetSendQueueLive, AServerThatPingsThenWritesALargeMessageBeforeReadingGetsTheClientsOwn) {
    HandPeer wsPeer;
    twSocket* s = ConnectWsToHandPeer(wsPeer);
    ASSERT_NE(s, nullptr);
    const int peerFd = wsPeer.conn.fd;
    const std::string big = Pattern(16 << 20, 8);
    ASSERT_EQ(s->Send(big.data(), static_cast<long>(big.size())), static_cast<long>(big.size()));
    std::atomic<bool> wrote{false}, done{false};
    std::string got;
    std::thread peer([&] {
        const std::string out = HandPeer::ServerFrame(0x89, "abcd") + HandPeer::ServerFrame(0x82, big);
        wrote = SendAll(peerFd, out);  // a blocking write, as a simple server makes
        char buf[64 * 1024];
        while (got.size() < big.size() + 14) {
            const ssize_t n = recv(peerFd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        done = true;
    });
    size_t receivedMessage = 0;
    Pump([&] {
        for (const Event& e : TakeEvents())
            if (e.payload.size() == big.size()) receivedMessage = e.payload.size();
        return done.load();
    }, 8000);
    const bool finished = done;
    if (!finished) shutdown(peerFd, SHUT_RDWR);  // lets the peer's write go
    peer.join();
    EXPECT_TRUE(finished) << "the peer wrote its message " << wrote.load() << ", read " << got.size() << " of "
                          << big.size() + 14;
    Network_FreeAll();
    TakeEvents();
}

// Many WebSocket clients whose server never answers their close (nor reads): the game's end
// waits for their closes together, not one after another.
TEST_F(NetSendQueueLive, TheGamesEndWithManyClientsWhoseServerNeverAnswersTheCloseIsNotHeldLong) {
    constexpr int kClients = 24;
    std::vector<std::unique_ptr<HandPeer>> peers;
    for (int i = 0; i < kClients; ++i) {
        peers.push_back(std::make_unique<HandPeer>());
        twSocket* s = ConnectWsToHandPeer(*peers.back());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->Send("hello", 5), 5);
    }
    const auto start = std::chrono::steady_clock::now();
    Network_FreeAll();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("games_end_ms", static_cast<int>(took.count()));
    EXPECT_LT(took.count(), 5000);
    EXPECT_EQ(Network_ClosingCount(), 0);
    // Each peer got its message and then the close.
    for (auto& p : peers) {
        EXPECT_EQ(p->ReadFrame().payload, "hello");
        const HandPeer::Frame close = p->ReadFrame();
        EXPECT_EQ(close.first, 0x88);
    }
    TakeEvents();
}

namespace {

using namespace nettest;

// A client frame with a zero mask (the payload as it is).
std::string MaskedFrame(int first, const std::string& payload) {
    return std::string(1, static_cast<char>(first)) + static_cast<char>(0x80 | payload.size()) + std::string(4, '\0') + payload;
}

std::string Greeting() { return std::string(kNetGreeting, kNetGreetingSize); }

}  // namespace

// What the engine sends of its own (handshake messages, pongs, close answers, refusals) while
// all queues together are full of the game's sends, on every connection kind that answers by
// itself: each still reaches the peer whole. The system takes a few bytes a call, so every one
// of them waits in its connection's queue; only the game's sends meet the bound of all queues.
TEST_F(NetSendQueueLive, TheEnginesOwnFramesGoOutWhileAllQueuesAreFullOfTheGamesSends) {
    fake.sendCut = 4;
    Sockets_Install(&fake);
    struct Case {
        const char* what;
        // What the peer received, and what it should have.
        std::function<std::pair<std::string, std::string>()> run;
    };
    const Case cases[] = {
        {"a framed stream server's greeting",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(0, false, 8);
             TotalFullOfTheGamesSends full;
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             return std::make_pair(peer.Receive(kNetGreetingSize), Greeting());
         }},
        {"a framed stream server's answer to the reply",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(0, false, 8);
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             EXPECT_EQ(peer.Receive(kNetGreetingSize), Greeting());
             TotalFullOfTheGamesSends full;
             peer.Send(Reply());
             return std::make_pair(peer.Receive(12), Answer());
         }},
        {"a full stream server's refusal",
         [] {
             Peer first, second;
             const int s = ServerWithRoomFor(0, true, 1);
             EXPECT_TRUE(first.Connect(PortOf(s)));
             EXPECT_EQ(Wait(1).size(), 1u);
             TotalFullOfTheGamesSends full;
             EXPECT_TRUE(second.Connect(PortOf(s)));
             return std::make_pair(second.Receive(kNetRefusalSize), std::string(kNetRefusal, kNetRefusalSize));
         }},
        {"a WebSocket server's 101 answer",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(eSocketType_ws, true, 8);
             TotalFullOfTheGamesSends full;
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             return std::make_pair(peer.Receive(kAnswer.size()), kAnswer);
         }},
        {"a framed WebSocket server's greeting",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(eSocketType_ws, false, 8);
             TotalFullOfTheGamesSends full;
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             const std::string expected = kAnswer + HandPeer::ServerFrame(0x82, Greeting());
             return std::make_pair(peer.Receive(expected.size()), expected);
         }},
        {"a WebSocket server's pong",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(eSocketType_ws, true, 8);
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             EXPECT_EQ(peer.Receive(kAnswer.size()), kAnswer);
             EXPECT_EQ(Wait(1).size(), 1u);
             TotalFullOfTheGamesSends full;
             peer.Send(MaskedFrame(0x89, "are you there"));
             return std::make_pair(peer.Receive(15), HandPeer::ServerFrame(0x8A, "are you there"));
         }},
        {"a WebSocket server's close answer",
         [] {
             Peer peer;
             const int s = ServerWithRoomFor(eSocketType_ws, true, 8);
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             EXPECT_EQ(peer.Receive(kAnswer.size()), kAnswer);
             EXPECT_EQ(Wait(1).size(), 1u);
             TotalFullOfTheGamesSends full;
             peer.Send(MaskedFrame(0x88, "\x03\xE8"));
             return std::make_pair(peer.Receive(4), HandPeer::ServerFrame(0x88, "\x03\xE8"));
         }},
        {"a framed stream client's reply",
         [] {
             Peer peer;
             int port = 0;
             const int listener = Listen(&port);
             twSocket* s = MakeSocket(0);
             g_network_async_connect = true;
             EXPECT_EQ(s->ConnectWrap("127.0.0.1", port, true), 0);
             g_network_async_connect = false;
             peer.Close();
             peer.fd = accept(listener, nullptr, nullptr);
             close(listener);
             TotalFullOfTheGamesSends full;
             peer.Send(Greeting());
             return std::make_pair(peer.Receive(16), Reply());
         }},
        {"a WebSocket client's upgrade request",
         [] {
             HandPeer wsPeer;
             twSocket* s = MakeSocket(eSocketType_ws);
             TotalFullOfTheGamesSends full;
             const std::string key = ConnectToHandPeer(wsPeer, s, "ws://127.0.0.1:" + std::to_string(wsPeer.Port()) + "/");
             return std::make_pair(std::string(key.empty() ? "" : "a request with its key"), std::string("a request with its key"));
         }},
        {"a WebSocket client's pong",
         [] {
             HandPeer wsPeer;
             EXPECT_NE(ConnectWsToHandPeer(wsPeer), nullptr);
             TotalFullOfTheGamesSends full;
             wsPeer.conn.Send(HandPeer::ServerFrame(0x89, "are you there"));
             const HandPeer::Frame f = wsPeer.ReadFrame();
             return std::make_pair(std::to_string(f.first) + " " + f.payload, std::string("138 are you there"));
         }},
        {"a WebSocket client's close answer",
         [] {
             HandPeer wsPeer;
             EXPECT_NE(ConnectWsToHandPeer(wsPeer), nullptr);
             TotalFullOfTheGamesSends full;
             wsPeer.conn.Send(HandPeer::ServerFrame(0x88, "\x03\xE8"));
             const HandPeer::Frame f = wsPeer.ReadFrame();
             return std::make_pair(std::to_string(f.first) + " " + f.payload, std::string("136 \x03\xE8"));
         }},
        {"a framed WebSocket client's reply",
         [] {
             HandPeer wsPeer;
             twSocket* s = MakeSocket(eSocketType_ws);
             g_network_async_connect = true;
             EXPECT_EQ(s->ConnectWrap(("ws://127.0.0.1:" + std::to_string(wsPeer.Port()) + "/").c_str(), 0, true), 0);
             g_network_async_connect = false;
             const std::string key = HandPeer::KeyOf(wsPeer.AcceptAndReadHead());
             wsPeer.conn.Send(HandPeer::Answer101(WebSocket_AcceptValue(key)));
             TotalFullOfTheGamesSends full;
             wsPeer.conn.Send(HandPeer::ServerFrame(0x82, Greeting()));
             const HandPeer::Frame f = wsPeer.ReadFrame();
             return std::make_pair(std::to_string(f.first) + " " + f.payload, "130 " + Reply());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        const auto [got, expected] = c.run();
        EXPECT_EQ(got, expected) << log.Text();
        EXPECT_EQ(log.Text().find("the send queues of all connections are full"), std::string::npos) << log.Text();
        NetSendQueue::SetTotalBound(0);
        Network_FreeAll();
        TakeEvents();
        EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
    }
}

// The debugger link's replies keep to every bound: one that meets the bound of all queues is
// dropped, said in the link's own words rather than as a refused send of the game.
TEST_F(NetSendQueueLive, ADebuggerReplyPastTheBoundOfAllQueuesIsDroppedInItsOwnWords) {
    ConsoleCapture log(g_DebugConsole);
    Peer peer;
    const int s = ServerWithRoomFor(0, false, 1, true);
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    ASSERT_EQ(peer.Receive(kNetGreetingSize), Greeting());
    peer.Send(Reply());
    ASSERT_EQ(peer.Receive(12), Answer());
    twServer* server = g_SocketTable[s].server;
    twSocket* link = nullptr;
    for (twSocket* c : server->clients.slots)
        if (c && c != server->listening && c->debugLink) link = c;
    ASSERT_NE(link, nullptr);
    {
        TotalFullOfTheGamesSends full;
        // The system takes a few bytes a call: the rest of the reply would wait in the queue.
        fake.sendCut = 4;
        Sockets_Install(&fake);
        const std::string reply(64, 'r');
        EXPECT_EQ(link->Send(reply.data(), static_cast<long>(reply.size())), -1);
    }
    EXPECT_NE(log.Text().find("The debugger link: the send queues of all connections are full; a reply is dropped\n"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("Socket("), std::string::npos) << log.Text();
}

// A message over what its connection carries (a WebSocket message past the largest the reader
// takes, on either side; a framed send whose header and payload pass the largest frame; a
// datagram past what one UDP datagram carries, framed, plain, broadcast or reliable) is refused
// before anything of it goes: -1, one line, and the connection stays.
TEST_F(NetSendQueueLive, AMessageLargerThanItsConnectionCarriesIsRefusedWithALineOnEveryKind) {
    const std::string big(kNetMaxFrame + 1, 'b');
    const long overFrame = static_cast<long>(kNetMaxFrame) - static_cast<long>(kNetFrameHeaderSize) + 1;
    constexpr long kOverDatagram = 65508;
    struct Case {
        const char* what;
        // The send's result; the socket it went on to *used.
        std::function<long(twSocket** used)> send;
    };
    Peer peer, datagramPeer(false);
    HandPeer wsPeer;
    const auto udp = [] {
        twSocket* s = MakeSocket(eSocketType_udp);
        EXPECT_EQ(s->MakeSystemSocket(), 0);
        EXPECT_EQ(s->Bind(0), 0);
        return s;
    };
    const sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(datagramPeer.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const int datagramPort = datagramPeer.LocalPort();
    const Case cases[] = {
        {"a WebSocket client's message",
         [&](twSocket** used) {
             *used = ConnectWsToHandPeer(wsPeer);
             return *used ? (*used)->Send(big.data(), static_cast<long>(big.size())) : 0;
         }},
        {"a WebSocket server's client's message",
         [&](twSocket** used) {
             const int s = MakeServer(true);
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             EXPECT_EQ(peer.Receive(kAnswer.size()), kAnswer);
             *used = ClientOf(Wait(1));
             return *used ? (*used)->Send(big.data(), static_cast<long>(big.size())) : 0;
         }},
        {"a framed stream client's frame",
         [&](twSocket** used) {
             *used = ConnectScriptSocket(peer, true);
             return *used ? (*used)->SendFramed(big.data(), overFrame) : 0;
         }},
        {"a framed server's client's frame",
         [&](twSocket** used) {
             *used = Greet(peer, PortOf(MakeServerOf(0, false)));
             return *used ? (*used)->SendFramed(big.data(), overFrame) : 0;
         }},
        {"a WebSocket client's frame",
         [&](twSocket** used) {
             *used = ConnectWsToHandPeer(wsPeer);
             return *used ? (*used)->SendFramed(big.data(), overFrame) : 0;
         }},
        {"a plain datagram",
         [&](twSocket** used) {
             *used = udp();
             return (*used)->SendTo("127.0.0.1", datagramPort, big.data(), kOverDatagram, false);
         }},
        {"a framed datagram",
         [&](twSocket** used) {
             *used = udp();
             return (*used)->SendTo("127.0.0.1", datagramPort, big.data(), kOverDatagram - 12, true);
         }},
        {"a broadcast",
         [&](twSocket** used) {
             *used = udp();
             return static_cast<long>((*used)->SendBroadcast(datagramPort, big.data(), kOverDatagram));
         }},
        {"a reliable datagram",
         [&](twSocket** used) {
             *used = udp();
             (*used)->reliableUdp = true;
             return RUDP_SendReliable(*used, "127.0.0.1", datagramPort, reinterpret_cast<const uint8_t*>(big.data()),
                                      static_cast<int>(kOverDatagram - kRudpHeader));
         }},
        {"a plain datagram of a reliable socket",
         [&](twSocket** used) {
             *used = udp();
             (*used)->reliableUdp = true;
             // A plain packet's header has no id.
             return RUDP_SendPlain(*used, "127.0.0.1", datagramPort, reinterpret_cast<const uint8_t*>(big.data()),
                                   static_cast<int>(kOverDatagram - 8));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        twSocket* used = nullptr;
        const long result = c.send(&used);
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(result, -1);
        const std::string line =
            "Socket(" + std::to_string(used->index) + "): the message is larger than the connection carries; the send is refused\n";
        size_t count = 0;
        for (size_t at = log.Text().find(line); at != std::string::npos; at = log.Text().find(line, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << log.Text();
        // Nothing of it went: the connection stays and carries the next message.
        EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
        if (used->reliableUdp) EXPECT_EQ(RUDP_SendPlain(used, "127.0.0.1", datagramPort, Bytes(big), 5), 5);
        else if (!Net_IsStreamKind(used->type)) EXPECT_EQ(used->SendTo("127.0.0.1", datagramPort, big.data(), 5, false), 5);
        else EXPECT_EQ(used->Send(big.data(), 5), 5);
        Network_FreeAll();
        TakeEvents();
        peer.Close();
        peer.fd = socket(AF_INET, SOCK_STREAM, 0);
        wsPeer.conn.Close();
    }
}

// The sizes right at what each kind carries are carried (the refusal starts one
// byte past them), with no refusal line.
TEST_F(NetSendQueueLive, AMessageOfExactlyWhatItsConnectionCarriesIsSent) {
    const std::string big(kNetMaxFrame, 'b');
    const long fullFrame = static_cast<long>(kNetMaxFrame) - static_cast<long>(kNetFrameHeaderSize);
    constexpr long kFullDatagram = 65507;
    struct Case {
        const char* what;
        std::function<long(twSocket** used)> send;
        long expected;
        long datagramBytes;  // what the datagram peer must receive (0: not a datagram)
    };
    Peer peer, datagramPeer(false);
    HandPeer wsPeer;
    const auto udp = [] {
        twSocket* s = MakeSocket(eSocketType_udp);
        EXPECT_EQ(s->MakeSystemSocket(), 0);
        EXPECT_EQ(s->Bind(0), 0);
        return s;
    };
    const sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(datagramPeer.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const int rcv = 1 << 20;
    setsockopt(datagramPeer.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    const int datagramPort = datagramPeer.LocalPort();
    const Case cases[] = {
        {"a WebSocket client's message of 64 MiB",
         [&](twSocket** used) {
             *used = ConnectWsToHandPeer(wsPeer);
             return *used ? (*used)->Send(big.data(), static_cast<long>(big.size())) : 0;
         },
         static_cast<long>(kNetMaxFrame), 0},
        {"a WebSocket server's client's message of 64 MiB",
         [&](twSocket** used) {
             const int s = MakeServer(true);
             EXPECT_TRUE(peer.Connect(PortOf(s)));
             peer.Send(kUpgrade);
             EXPECT_EQ(peer.Receive(kAnswer.size()), kAnswer);
             *used = ClientOf(Wait(1));
             return *used ? (*used)->Send(big.data(), static_cast<long>(big.size())) : 0;
         },
         static_cast<long>(kNetMaxFrame), 0},
        {"a framed stream client's largest frame",
         [&](twSocket** used) {
             *used = ConnectScriptSocket(peer, true);
             return *used ? (*used)->SendFramed(big.data(), fullFrame) : 0;
         },
         0, 0},
        {"a framed server's client's largest frame",
         [&](twSocket** used) {
             *used = Greet(peer, PortOf(MakeServerOf(0, false)));
             return *used ? (*used)->SendFramed(big.data(), fullFrame) : 0;
         },
         0, 0},
        {"a WebSocket client's largest frame",
         [&](twSocket** used) {
             *used = ConnectWsToHandPeer(wsPeer);
             return *used ? (*used)->SendFramed(big.data(), fullFrame) : 0;
         },
         0, 0},
        {"a plain datagram of 65,507 bytes",
         [&](twSocket** used) {
             *used = udp();
             return (*used)->SendTo("127.0.0.1", datagramPort, big.data(), kFullDatagram, false);
         },
         kFullDatagram, kFullDatagram},
        {"a framed datagram of 65,507 bytes with its header",
         [&](twSocket** used) {
             *used = udp();
             return (*used)->SendTo("127.0.0.1", datagramPort, big.data(), kFullDatagram - 12, true);
         },
         kFullDatagram, kFullDatagram},
        {"a reliable datagram of 65,507 bytes with its header",
         [&](twSocket** used) {
             *used = udp();
             (*used)->reliableUdp = true;
             return RUDP_SendReliable(*used, "127.0.0.1", datagramPort, reinterpret_cast<const uint8_t*>(big.data()),
                                      static_cast<int>(kFullDatagram - kRudpHeader));
         },
         0, kFullDatagram},
        {"a plain datagram of a reliable socket of 65,507 bytes with its header",
         [&](twSocket** used) {
             *used = udp();
             (*used)->reliableUdp = true;
             return RUDP_SendPlain(*used, "127.0.0.1", datagramPort, reinterpret_cast<const uint8_t*>(big.data()),
                                   static_cast<int>(kFullDatagram - 8));
         },
         kFullDatagram - 8, kFullDatagram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        twSocket* used = nullptr;
        const long result = c.send(&used);
        ASSERT_NE(used, nullptr);
        if (c.expected) EXPECT_EQ(result, c.expected) << log.Text();
        else EXPECT_GE(result, 0) << log.Text();
        EXPECT_EQ(log.Text().find("larger than the connection carries"), std::string::npos) << log.Text();
        if (c.datagramBytes) {
            char buf[70000];
            pollfd p{datagramPeer.fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
            EXPECT_EQ(recv(datagramPeer.fd, buf, sizeof buf, 0), c.datagramBytes);
        }
        Network_FreeAll();
        TakeEvents();
        peer.Close();
        peer.fd = socket(AF_INET, SOCK_STREAM, 0);
        wsPeer.conn.Close();
    }
}

// Many hostile peers of a kind-6 server, each pinging as fast as it can and
// reading nothing, while all queues together are full of the game's sends. The engine's own
// frames skip the total but must stay bounded: a pong or so per connection past it, never more.
TEST_F(NetSendQueueLive, ManyPeersThatPingAndReadNothingPastAFullTotalHoldAFewBytesEach) {
    constexpr int kPeers = 8;
    const int s = ServerWithRoomFor(eSocketType_ws, true, kPeers);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<Peer>());
        ASSERT_TRUE(peers.back()->Connect(PortOf(s)));
        peers.back()->Send(kUpgrade);
        ASSERT_EQ(peers.back()->Receive(kAnswer.size()), kAnswer);
    }
    ASSERT_EQ(Wait(kPeers).size(), static_cast<size_t>(kPeers));
    TotalFullOfTheGamesSends full;
    const size_t before = NetSendQueue::TotalBytes();
    std::atomic<bool> stop{false};
    std::vector<std::thread> pingers;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = peers[static_cast<size_t>(i)]->fd;
        pingers.emplace_back([fd, &stop] {
            std::string batch;
            for (int k = 0; k < 1000; ++k) batch += MaskedFrame(0x89, std::string(125, 'p'));
            for (int n = 0; n < 400 && !stop; ++n)
                if (!SendAll(fd, batch)) break;
        });
    }
    size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        Network_Update();
        most = std::max(most, NetSendQueue::TotalBytes() - std::min(before, NetSendQueue::TotalBytes()));
    }
    stop = true;
    for (auto& p : peers) shutdown(p->fd, SHUT_RDWR);
    for (auto& t : pingers) t.join();
    RecordProperty("most_own_bytes_past_the_total", static_cast<int>(most));
    EXPECT_LE(most, static_cast<size_t>(kPeers) * 256u) << most;
}

// A hostile peer connecting again and again to a full server, reading nothing:
// each refused connection is closed at once; none waits on the closing list, nothing stays
// counted, and every refusal still arrives.
TEST_F(NetSendQueueLive, AFloodOfConnectsToAFullServerLeavesNothingBehind) {
    ConsoleCapture log(g_DebugConsole);
    const int s = ServerWithRoomFor(0, false, 1);
    Peer first;
    ASSERT_TRUE(first.Connect(PortOf(s)));
    ASSERT_EQ(first.Receive(kNetGreetingSize), Greeting());
    const size_t before = NetSendQueue::TotalBytes();
    std::vector<std::unique_ptr<Peer>> refused;
    // Each sends on and on and never reads.
    ASSERT_TRUE(ConnectPeers(s, 100, std::string(4096, 'j'), MSG_NOSIGNAL | MSG_DONTWAIT, refused));
    int mostClosing = 0;
    EXPECT_TRUE(Pump([&] {
        mostClosing = std::max(mostClosing, Network_ClosingCount());
        return Network_ClosingCount() == 0 && log.Text().find("Client Refused") != std::string::npos &&
               std::count(log.Text().begin(), log.Text().end(), '\n') >= 100;
    }, 5000)) << Network_ClosingCount();
    RecordProperty("most_closing", mostClosing);
    EXPECT_EQ(NetSendQueue::TotalBytes(), before);
    size_t refusals = 0;
    for (auto& p : refused) {
        const std::string got = p->Receive(kNetRefusalSize, 500);
        if (got == std::string(kNetRefusal, kNetRefusalSize)) ++refusals;
    }
    EXPECT_EQ(refusals, refused.size());
}

// A datagram socket the game connected (network_connect_raw on a UDP socket) and
// then sends on with network_send_raw or network_send_packet: a datagram past what UDP carries
// is refused with the same line as network_send_udp's, and the connected datagram socket
// carries the largest one.
TEST_F(NetSendQueueLive, AConnectedDatagramSocketRefusesATooLargeSendWithALine) {
    const std::string big(70000, 'b');
    Peer datagramPeer(false);
    const sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(datagramPeer.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const int datagramPort = datagramPeer.LocalPort();
    struct Case {
        const char* what;
        std::function<long(twSocket*)> send;
    };
    const Case cases[] = {
        {"network_send_raw of 65,508 bytes", [&](twSocket* s) { return s->Send(big.data(), 65508); }},
        {"network_send_packet of 65,496 bytes", [&](twSocket* s) { return s->SendFramed(big.data(), 65496); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        twSocket* s = MakeSocket(eSocketType_udp);
        ASSERT_EQ(s->MakeSystemSocket(), 0);
        ASSERT_EQ(s->ConnectWrap("127.0.0.1", datagramPort, false), 0) << log.Text();
        EXPECT_EQ(c.send(s), -1);
        const std::string line =
            "Socket(" + std::to_string(s->index) + "): the message is larger than the connection carries; the send is refused\n";
        EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
        Network_FreeAll();
        TakeEvents();
    }
}

// A debugger reply larger than the link's frames may be (its reader takes no frame past 64 MiB)
// is dropped with the link's own line, rather than sent whole or closing the link as a peer that
// takes nothing would.
TEST_F(NetSendQueueLive, ADebuggerReplyLargerThanTheLinkCarriesIsDroppedWithItsLine) {
    struct Case {
        const char* what;
        size_t size;
    } cases[] = {{"just past one frame", kNetMaxFrame + 1}, {"past the connection's bound", kNetSendQueueMax + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        const int s = ServerWithRoomFor(0, false, 1, true);
        ASSERT_TRUE(peer.Connect(PortOf(s)));
        ASSERT_EQ(peer.Receive(kNetGreetingSize), Greeting());
        peer.Send(Reply());
        ASSERT_EQ(peer.Receive(12), Answer());
        twServer* server = g_SocketTable[s].server;
        twSocket* link = nullptr;
        for (twSocket* x : server->clients.slots)
            if (x && x != server->listening && x->debugLink) link = x;
        ASSERT_NE(link, nullptr);
        const std::string reply(c.size, 'r');
        EXPECT_EQ(link->Send(reply.data(), static_cast<long>(reply.size())), -1);
        EXPECT_NE(log.Text().find("The debugger link: a reply is larger than the link carries; it is dropped\n"), std::string::npos)
            << log.Text();
        Network_FreeAll();
        TakeEvents();
    }
}
