// A full server's refusal closed at once, datagrams of a connected socket that never queue,
// and the debugger link that ends on a dropped reply, in the orders and peers around them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "io/net_closing.h"
#include "io/net_full_server.h"

namespace {

using namespace nettest;

class NetRefusalOrders : public FullServerFixture {};

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// What a refused peer of each kind of server sends.
struct RefusalCase {
    const StreamServerKind& server;
    std::string speaks;
};
const RefusalCase kRefusalCases[] = {
    {kStreamServerKinds[0], std::string(16, 'r')},
    {kStreamServerKinds[1], "hello"},
    {kStreamServerKinds[2], kUpgrade},
};

// Serves until `n` peers were refused and, when `closed`, every refused connection is closed.
bool Refused(ConsoleCapture& log, size_t n, bool closed) {
    return Pump([&] { return CountOf(log.Text(), "Client Refused") == n && (!closed || Network_ClosingCount() == 0); });
}

// Fills the server of `kind` with `first`, then connects `n` more peers, each sending `says`
// first with `flags`: all must be refused and their connections closed.
bool RefusedAtAFullServer(const StreamServerKind& kind, ConsoleCapture& log, Peer& first, size_t n,
                          const std::string& says, int flags, std::vector<std::unique_ptr<Peer>>& peers) {
    const int s = FullServer(kind, first);
    if (s < 0) {
        ADD_FAILURE() << "the server could not be filled";
        return false;
    }
    return ConnectPeers(s, static_cast<int>(n), says, flags, peers) && Refused(log, n, true);
}

}  // namespace

// Peers that speak only after the refusal was sent and the connection closed (each speaks,
// then reads): the close in order has become a reset by then; each must still read PW:BYE.
TEST_F(NetRefusalOrders, RefusedPeersThatSpeakAfterTheCloseStillReadTheRefusal) {
    constexpr int kPeers = 16;
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.server.what);
        ConsoleCapture log(g_DebugConsole);
        Peer first;
        std::vector<std::unique_ptr<Peer>> peers;
        ASSERT_TRUE(RefusedAtAFullServer(c.server, log, first, kPeers, "", 0, peers));
        size_t whole = 0;
        for (auto& p : peers) {
            send(p->fd, c.speaks.data(), c.speaks.size(), MSG_NOSIGNAL);
            if (ReadAll(p->fd) == Refusal()) ++whole;
        }
        EXPECT_EQ(whole, peers.size());
        Network_FreeAll();
        TakeEvents();
    }
}

// Peers that send as much as the system takes before the server accepts them (more than the
// refusal reads away): the close with unread bytes is a reset; the refusal must still arrive.
TEST_F(NetRefusalOrders, RefusedPeersThatSentMuchBeforeTheAcceptStillReadTheRefusal) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.server.what);
        ConsoleCapture log(g_DebugConsole);
        Peer first;
        const int s = FullServer(c.server, first);
        ASSERT_GE(s, 0);
        Peer flood;
        ASSERT_TRUE(flood.Connect(PortOf(s)));
        send(flood.fd, c.speaks.data(), c.speaks.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, 'f');
        size_t sent = 0;
        for (int i = 0; i < 4096; ++i) {
            const ssize_t n = send(flood.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        RecordProperty("flood_bytes", static_cast<int>(sent));
        ASSERT_TRUE(Refused(log, 1, true));
        EXPECT_EQ(ReadAll(flood.fd), Refusal()) << "flooded " << sent << " bytes";
        Network_FreeAll();
        TakeEvents();
    }
}

// How a refused peer's stream ended after what it read: "end" (closed in order), "reset", or
// "no end" when nothing came within `ms`.
struct Ending {
    std::string read;
    std::string how;
};
Ending ReadToTheEnd(int fd, int ms = 2000) {
    Ending e;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            e.how = "no end";
            return e;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            e.read.append(buf, static_cast<size_t>(n));
            continue;
        }
        e.how = n == 0 ? "end" : errno == ECONNRESET ? "reset" : std::string("error ") + std::strerror(errno);
        return e;
    }
}

// Each peer reads its refusal and then the end of its stream in order.
void ExpectRefusalThenEnd(const std::vector<std::unique_ptr<Peer>>& peers, const std::string& who) {
    for (size_t i = 0; i < peers.size(); ++i) {
        const Ending e = ReadToTheEnd(peers[i]->fd);
        EXPECT_EQ(e.read, Refusal()) << who << "peer " << i;
        EXPECT_EQ(e.how, "end") << who << "peer " << i;
    }
}

// Peers that sent a little before the server accepted them (their greeting, a request, an
// upgrade, a debugger's reply to the debugger's server): the server reads it away before it
// closes, so each reads its refusal and then the end of the stream, in order, not a reset (which
// a peer's system reports instead of the end, and some systems by dropping what was still
// unread with it).
TEST_F(NetRefusalOrders, RefusedPeersThatSpokeBeforeTheAcceptReadTheRefusalAndAnOrderlyEnd) {
    constexpr int kPeers = 8;
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.server.what);
        ConsoleCapture log(g_DebugConsole);
        Peer first;
        std::vector<std::unique_ptr<Peer>> peers;
        ASSERT_TRUE(RefusedAtAFullServer(c.server, log, first, kPeers, c.speaks, MSG_NOSIGNAL, peers));
        ExpectRefusalThenEnd(peers, "");
        Network_FreeAll();
        TakeEvents();
    }
    // The debugger's server refusing a peer from outside the loopback network that sent its
    // reply at once.
    ConsoleCapture log(g_DebugConsole);
    Sockets_Install(&fake);
    const int s = ServerWithRoomFor(0, false, 1, true);
    fake.peerAddress = 0x0A000001u;
    std::vector<std::unique_ptr<Peer>> peers;
    ASSERT_TRUE(ConnectPeers(s, kPeers, Reply(), MSG_NOSIGNAL, peers));
    ASSERT_TRUE(Refused(log, kPeers, false));
    fake.peerAddress = 0;
    ExpectRefusalThenEnd(peers, "debugger's server, ");
    Network_FreeAll();
    TakeEvents();
    Sockets_Install(nullptr);
}

// The game ends in the very update that refused the peers (the refused connections must not
// be on any list the end walks, and each peer still gets its refusal and the end of the stream).
TEST_F(NetRefusalOrders, GameEndRightAfterTheRefusalsLeavesEachPeerItsRefusal) {
    constexpr int kPeers = 8;
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.server.what);
        ConsoleCapture log(g_DebugConsole);
        Sockets_Install(&fake);
        Peer first;
        const int s = FullServer(c.server, first);
        ASSERT_GE(s, 0);
        const int handles = fake.OpenHandles();
        std::vector<std::unique_ptr<Peer>> peers;
        ASSERT_TRUE(ConnectPeers(s, kPeers, c.speaks, MSG_NOSIGNAL, peers));
        fake.peerAcknowledgesNothing = true;
        ASSERT_TRUE(Refused(log, kPeers, false));
        EXPECT_EQ(fake.OpenHandles(), handles);
        EXPECT_EQ(Network_ClosingCount(), 0);
        Network_FreeAll();
        fake.peerAcknowledgesNothing = false;
        size_t whole = 0;
        for (auto& p : peers)
            if (ReadAll(p->fd) == Refusal()) ++whole;
        EXPECT_EQ(whole, peers.size());
        TakeEvents();
        Sockets_Install(nullptr);
    }
}

// A WebSocket peer refused in the middle of its upgrade request: half sent before the accept,
// the rest after the close. It must read the refusal, and the server must hold nothing.
TEST_F(NetRefusalOrders, WebSocketPeerRefusedMidUpgradeReadsTheRefusal) {
    ConsoleCapture log(g_DebugConsole);
    Peer first;
    const int s = FullServer(kStreamServerKinds[2], first);
    ASSERT_GE(s, 0);
    Peer late;
    ASSERT_TRUE(late.Connect(PortOf(s)));
    const std::string head = kUpgrade.substr(0, 20), rest = kUpgrade.substr(20);
    send(late.fd, head.data(), head.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(Refused(log, 1, true));
    send(late.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadAll(late.fd), Refusal());
    EXPECT_EQ(g_SocketTable[s].server->clientCount, 1);
}

// A connected UDP socket whose buffer is full: nothing of the datagram stays queued for a later
// flush, whichever way it was sent, and the next update sends nothing on its own.
TEST_F(NetRefusalOrders, AConnectedDatagramSocketNeverHoldsAQueue) {
    struct Case {
        const char* what;
        bool framed;
    };
    const Case cases[] = {{"network_send_packet", true}, {"network_send_raw", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(false);
        twSocket* s = ConnectedDatagramSocket(peer);
        ASSERT_NE(s, nullptr);
        const std::string m(300, 'a');
        fake.failError = kSockErrWouldBlock;
        fake.failSend = true;
        const long r = c.framed ? s->SendFramed(m.data(), 300) : s->Send(m.data(), 300);
        EXPECT_LT(r, 0);
        EXPECT_EQ(s->QueuedBytes(), 0u);
        const int sendsBefore = fake.sends;
        for (int i = 0; i < 3; ++i) Network_Update();
        EXPECT_EQ(fake.sends, sendsBefore);
        pollfd p{peer.fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 100), 0);
        Network_FreeAll();
        TakeEvents();
        Sockets_Install(nullptr);
    }
}

// A UDP server's entry (the game sends through its listening socket, which is not connected):
// network_send_packet fails, and nothing is held for later.
TEST_F(NetRefusalOrders, PacketThroughAnUnconnectedDatagramServerFailsAndHoldsNothing) {
    const int s = ServerWithRoomFor(eSocketType_udp, false, 4);
    twSocket* listening = g_SocketTable[s].server->listening;
    const std::string m(100, 'x');
    EXPECT_LT(listening->SendFramed(m.data(), 100), 0);
    EXPECT_EQ(listening->QueuedBytes(), 0u);
    EXPECT_FALSE(listening->sendFailed);
}

// A debugger reply partly sent (the rest queued), then the next reply dropped: the link ends;
// the debugger sees the end and does not wait; the game's end afterwards is clean.
TEST_F(NetRefusalOrders, DebuggerLinkEndsOnADroppedReplyBehindAPartlySentOne) {
    struct Case {
        const char* what;
        bool secondTooLarge;  // else the bound of all queues
    };
    const Case cases[] = {{"then one larger than the link carries", true}, {"then the bound of all queues", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        int s = -1;
        twSocket* link = DebuggerLinkOverTheTwin(peer, &s);
        ASSERT_NE(link, nullptr);
        const std::string first(64, '1');
        fake.sendCut = 10;
        EXPECT_EQ(link->Send(first.data(), 64), 64);
        fake.sendCut = 0;
        EXPECT_GT(link->QueuedBytes(), 0u);
        size_t counted = 0;
        long r = 0;
        if (c.secondTooLarge) {
            const std::string big(kNetMaxFrame + 1, 'b');
            r = link->Send(big.data(), static_cast<long>(big.size()));
        } else {
            NetSendQueue::SetTotalBound(NetSendQueue::TotalBytes() + 1);
            counted = 1;
            ASSERT_TRUE(NetSendQueue::CountOutside(counted));
            const std::string second(64, '2');
            r = link->Send(second.data(), 64);
            NetSendQueue::UncountOutside(counted);
            NetSendQueue::SetTotalBound(0);
        }
        EXPECT_EQ(r, -1);
        // More replies of the same request go nowhere and say nothing with a socket number.
        EXPECT_EQ(link->Send("x", 1), -1);
        std::string seen;
        const bool ended = DebuggerSeesTheEnd(s, peer, seen);
        EXPECT_TRUE(ended) << log.Text();
        EXPECT_LE(seen.size(), first.size());
        EXPECT_EQ(log.Text().find("Socket("), std::string::npos) << log.Text();
        EXPECT_EQ(g_SocketTable[s].server->clientCount, 0);
        // A debugger may connect again.
        Peer again;
        EXPECT_NE(ConnectDebugger(again, s), nullptr);
        Network_FreeAll();
        TakeEvents();
        Sockets_Install(nullptr);
    }
}

// The debugger's server refuses a peer from outside the loopback network (room or not): the
// refusal must hold no descriptor, whatever the peer acknowledges, and arrive whole.
TEST_F(NetRefusalOrders, DebugServerRefusesAForeignPeerAtOnce) {
    ConsoleCapture log(g_DebugConsole);
    Sockets_Install(&fake);
    const int s = ServerWithRoomFor(0, false, 1, true);
    const int handles = fake.OpenHandles();
    fake.peerAddress = 0x0A000001u;
    fake.peerAcknowledgesNothing = true;
    constexpr int kPeers = 6;
    std::vector<std::unique_ptr<Peer>> peers;
    ASSERT_TRUE(ConnectPeers(s, kPeers, Reply(), MSG_NOSIGNAL, peers));
    ASSERT_TRUE(Refused(log, kPeers, false));
    EXPECT_EQ(Network_ClosingCount(), 0);
    EXPECT_EQ(fake.OpenHandles(), handles);
    fake.peerAcknowledgesNothing = false;
    fake.peerAddress = 0;
    size_t whole = 0;
    for (auto& p : peers)
        if (ReadAll(p->fd) == Refusal()) ++whole;
    EXPECT_EQ(whole, peers.size());
    EXPECT_EQ(g_SocketTable[s].server->clientCount, 0);
}
