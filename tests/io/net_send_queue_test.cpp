// The send queue: its storage and the bytes it moves, the answers the engine makes by itself
// against a peer that reads nothing, the bound of all queues together, destroyed connections
// that send what they had queued before their stream ends, flushes that never wait, and sends
// refused before the handshake of an asynchronous connect. Over loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/console_capture.h"
#include "core/memory_manager.h"
#include "io/net_send_queue.h"
#include "io/net_test_support.h"
#include "io/net_websocket.h"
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

// A peer that pings as fast as it can and reads nothing for a second: the engine answers only
// the latest ping once earlier bytes wait, so its queue, and the memory it holds, stay small;
// when the peer reads at last, the last answer is the pong of its last ping.
TEST_F(NetSendQueueLive, APeerThatPingsAndReadsNothingHoldsAFewMegabytesAtMost) {
    const int s = MakeServer(true);
    Peer peer;
    ASSERT_TRUE(peer.Connect(PortOf(s)));
    peer.Send(kUpgrade);
    ASSERT_EQ(peer.Receive(kAnswer.size()), kAnswer);
    twSocket* client = ClientOf(Wait(1));
    ASSERT_NE(client, nullptr);
    const int clientIndex = client->index;

    const int64_t headedBefore = MemoryManager::HeadedBytes();
    const long residentBefore = ResidentKb();
    std::atomic<bool> stop{false}, done{false};
    std::atomic<uint32_t> lastPing{0};
    std::thread pinger([&] {
        // Batches of 1,000 pings of the largest size, each carrying its number (a zero mask
        // leaves the payload as it is); a batch always goes whole.
        constexpr uint32_t kBatch = 1000;
        constexpr size_t kPing = 6 + 125;
        std::string batch;
        for (uint32_t k = 0; k < kBatch; ++k) batch += std::string("\x89\xFD\0\0\0\0", 6) + std::string(125, 'p');
        for (uint32_t n = 1; !stop; n += kBatch) {
            for (uint32_t k = 0; k < kBatch; ++k) Net_WriteU32(reinterpret_cast<uint8_t*>(batch.data()) + k * kPing + 6, n + k);
            if (!SendAll(peer.fd, batch)) break;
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
    } joiner{pinger, peer.fd};
    size_t mostQueued = 0, mostStorage = 0;
    int64_t mostHeaded = 0;
    long mostResident = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until && g_SocketTable[clientIndex].socket == client) {
        Network_Update();
        mostQueued = std::max(mostQueued, client->QueuedBytes());
        mostStorage = std::max(mostStorage, client->sendQueue.Storage());
        mostHeaded = std::max(mostHeaded, MemoryManager::HeadedBytes() - headedBefore);
        mostResident = std::max(mostResident, ResidentKb() - residentBefore);
    }
    stop = true;
    ASSERT_EQ(g_SocketTable[clientIndex].socket, client) << "the connection failed";
    RecordProperty("pings", static_cast<int>(lastPing.load()));
    RecordProperty("most_resident_growth_kb", static_cast<int>(mostResident));
    RecordProperty("most_engine_block_growth_kb", static_cast<int>(mostHeaded / 1024));
    EXPECT_GT(lastPing.load(), 1000u);
    EXPECT_LE(mostQueued, size_t{1} << 20);
    EXPECT_LE(mostStorage, size_t{1} << 20);
    // What remains is one read of what the system held, decoded at once: how much that is
    // depends on how far the peer got ahead of the update (tens of MB under the sanitizer on a
    // loaded machine, where every block is headed). The queue above is what used to grow.
    EXPECT_LE(mostHeaded, int64_t{64} << 20);

    // The peer reads at last (its last batch may wait for that): every answer is a pong of a
    // ping, in order, and the last one answers the last ping.
    uint32_t lastPong = 0;
    std::string pending;
    ASSERT_TRUE(Pump([&] {
        char buf[64 * 1024];
        ssize_t n;
        while ((n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) pending.append(buf, static_cast<size_t>(n));
        size_t at = 0;
        for (; pending.size() - at >= 127; at += 127) {
            EXPECT_EQ(pending.substr(at, 2), "\x8A\x7D");
            const uint32_t number = Net_ReadU32(Bytes(pending) + at + 2);
            EXPECT_GT(number, lastPong);
            lastPong = number;
        }
        pending.erase(0, at);
        return done && lastPong == lastPing.load();
    }, 10000)) << lastPong << " of " << lastPing.load();
    pinger.join();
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

// An 8 MB frame the script was told went out whole, then the connection destroyed: the peer
// receives all of it, then the end of the stream, whatever destroyed it.
TEST_F(NetSendQueueLive, ADestroyedConnectionSendsWhatItQueuedThenEndsTheStream) {
    enum class How { DestroyTheClient, DestroyTheServer, TheGamesEnd, DestroyAScriptSocket };
    const struct {
        const char* what;
        How how;
    } cases[] = {{"network_destroy of a server's client", How::DestroyTheClient},
                 {"network_destroy of the server", How::DestroyTheServer},
                 {"the game's end", How::TheGamesEnd},
                 {"network_destroy of a script socket", How::DestroyAScriptSocket}};
    const std::string big = Pattern(8 << 20, 5);
    for (const auto& c : cases) {
        Peer peer;
        twSocket* sender = nullptr;
        int entry = -1, listener = -1;
        if (c.how == How::DestroyAScriptSocket) {
            int port = 0;
            listener = Listen(&port);
            sender = MakeSocket(0);
            g_network_async_connect = true;
            ASSERT_EQ(sender->ConnectWrap("127.0.0.1", port, false), 0);
            g_network_async_connect = false;
            peer.Close();
            peer.fd = accept(listener, nullptr, nullptr);
            ASSERT_EQ(Wait(1).size(), 1u);  // the connect result
            entry = sender->index;
        } else {
            const int s = MakeServerOf(0, false);
            sender = Greet(peer, PortOf(s));
            ASSERT_NE(sender, nullptr) << c.what;
            entry = c.how == How::DestroyTheServer ? s : sender->index;
        }
        Drain drain;
        EXPECT_EQ(sender->SendFramed(big.data(), static_cast<long>(big.size())), 8388620) << c.what;
        ASSERT_GT(sender->QueuedBytes(), 0u) << c.what;
        std::thread reader([&] { drain.Run(peer.fd); });
        if (c.how == How::TheGamesEnd) {
            Network_FreeAll();
        } else {
            FreeSocket(entry);
            EXPECT_FALSE(g_SocketTable[entry].used) << c.what;
            Pump([&] { return drain.done.load(); }, 20000);
        }
        reader.join();
        EXPECT_EQ(Network_ClosingCount(), 0) << c.what;
        EXPECT_EQ(drain.bytes.size(), big.size() + 12) << c.what;
        EXPECT_TRUE(drain.bytes == Frame(big)) << c.what;
        EXPECT_TRUE(drain.endedInOrder) << c.what;
        if (listener >= 0) close(listener);
        Network_FreeAll();
        TakeEvents();
    }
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
