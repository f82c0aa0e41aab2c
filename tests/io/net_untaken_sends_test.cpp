// Sends that the peer, the system or the queues do not take: a full server's refusal to peers
// that acknowledge nothing, datagrams of a connected UDP socket that meet a full system buffer,
// and debugger replies that are dropped. Over loopback sockets, with the socket system's test
// twin standing in for what loopback never does (a peer that acknowledges nothing, a full buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "io/net_closing.h"
#include "io/net_full_server.h"

namespace {

using namespace nettest;

class NetUntakenSends : public FullServerFixture {};

// Peers that connect to a full server again and again, send a little, then neither read nor
// acknowledge anything (gone without a word): each still gets its refusal, but none is held
// waiting for an acknowledgement that never comes, so no descriptor stays behind and the
// game's end waits for none of them.
TEST_F(NetUntakenSends, RefusalsToPeersThatAcknowledgeNothingHoldNoConnection) {
    constexpr int kRefused = 24;
    for (const StreamServerKind& c : kStreamServerKinds) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        Sockets_Install(&fake);
        Peer first;
        const int s = FullServer(c, first);
        ASSERT_GE(s, 0);
        fake.peerAcknowledgesNothing = true;
        const int handlesServing = fake.OpenHandles();
        std::vector<std::unique_ptr<Peer>> refused;
        ASSERT_TRUE(ConnectPeers(s, kRefused, std::string(64, 'h'), MSG_NOSIGNAL | MSG_DONTWAIT, refused));
        int mostClosing = 0;
        const bool settled = Pump([&] {
            mostClosing = std::max(mostClosing, Network_ClosingCount());
            return CountOf(log.Text(), "Client Refused") == kRefused && Network_ClosingCount() == 0;
        }, 3000);
        EXPECT_TRUE(settled) << "refused " << CountOf(log.Text(), "Client Refused") << ", still closing "
                             << Network_ClosingCount() << ", handles " << fake.OpenHandles() << " of " << handlesServing;
        EXPECT_EQ(fake.OpenHandles(), handlesServing);
        size_t refusals = 0;
        for (auto& p : refused)
            if (p->Receive(kNetRefusalSize, 500) == Refusal()) ++refusals;
        EXPECT_EQ(refusals, refused.size());
        const auto endStarts = std::chrono::steady_clock::now();
        Network_FreeAll();
        const auto endMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - endStarts).count();
        RecordProperty(std::string("game_end_ms_") + (c.raw ? "raw" : std::to_string(c.kind)), static_cast<int>(endMs));
        RecordProperty(std::string("most_closing_") + (c.raw ? "raw" : std::to_string(c.kind)), mostClosing);
        TakeEvents();
        fake.peerAcknowledgesNothing = false;
        Sockets_Install(nullptr);
    }
}

// A connected UDP socket whose system buffer is full for one send: that datagram is not sent
// (as a datagram meeting a full buffer is not on every datagram send) and the next goes alone,
// whole. Joined to the next in a queue, the two would reach the peer as one datagram. Every way
// a game sends a datagram on a socket it connected is a row.
TEST_F(NetUntakenSends, DatagramsOfAConnectedSocketStayWholeAndSeparateWhenTheBufferIsFull) {
    struct Case {
        const char* what;
        std::function<long(twSocket*, int port, const std::string&)> send;
        std::function<std::string(const std::string&)> onTheWire;
    };
    const Case cases[] = {
        {"network_send_packet", [](twSocket* s, int, const std::string& m) { return s->SendFramed(m.data(), static_cast<long>(m.size())); },
         [](const std::string& m) { return Frame(m); }},
        {"network_send_raw", [](twSocket* s, int, const std::string& m) { return s->Send(m.data(), static_cast<long>(m.size())); },
         [](const std::string& m) { return m; }},
        {"network_send_udp", [](twSocket* s, int port, const std::string& m) { return s->SendTo("127.0.0.1", port, m.data(), static_cast<long>(m.size()), true); },
         [](const std::string& m) { return Frame(m); }},
        {"network_send_udp_raw", [](twSocket* s, int port, const std::string& m) { return s->SendTo("127.0.0.1", port, m.data(), static_cast<long>(m.size()), false); },
         [](const std::string& m) { return m; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(false);
        twSocket* s = ConnectedDatagramSocket(peer);
        ASSERT_NE(s, nullptr);
        const std::string first(300, 'a'), second(200, 'b'), third(100, 'c');
        fake.failError = kSockErrWouldBlock;
        fake.failSend = true;
        EXPECT_LT(c.send(s, peer.LocalPort(), first), 0);
        EXPECT_EQ(c.send(s, peer.LocalPort(), second), static_cast<long>(c.onTheWire(second).size()));
        for (int i = 0; i < 3; ++i) Network_Update();
        EXPECT_EQ(c.send(s, peer.LocalPort(), third), static_cast<long>(c.onTheWire(third).size()));
        for (int i = 0; i < 3; ++i) Network_Update();
        std::vector<std::string> got;
        char datagram[2048];
        for (;;) {
            pollfd p{peer.fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) break;
            const ssize_t n = recv(peer.fd, datagram, sizeof datagram, 0);
            if (n < 0) break;
            got.emplace_back(datagram, static_cast<size_t>(n));
        }
        const std::vector<std::string> expected = {c.onTheWire(second), c.onTheWire(third)};
        EXPECT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
            EXPECT_TRUE(got[i] == expected[i]) << "datagram " << i << " of " << got[i].size() << " bytes";
        Network_FreeAll();
        TakeEvents();
        Sockets_Install(nullptr);
    }
}

// A debugger reply the link drops (it meets the bound of all queues, or the link's frames cannot
// carry it) leaves the debugger waiting for an answer that never comes: the link has no word
// for a dropped reply, so it ends, with its line, and the debugger sees the end and may connect
// again. A reply of which part went ends the link too (the stream would be cut mid-reply).
TEST_F(NetUntakenSends, ADroppedDebuggerReplyEndsTheLinkWithItsLine) {
    struct Case {
        const char* what;
        size_t size;
        bool allQueuesFull;
        size_t systemTakes;  // bytes a send call may take (0: the system takes nothing)
        const char* line;
        const char* closing;
    };
    const char* const waits = "The debugger link: the debugger waits for the dropped reply; closing the link\n";
    const Case cases[] = {
        {"the bound of all queues, nothing went", 64, true, 0,
         "The debugger link: the send queues of all connections are full; a reply is dropped\n", waits},
        {"the bound of all queues, part went", 64, true, 4,
         "The debugger link: the send queues of all connections are full; a reply is dropped\n",
         "The debugger link: part of the reply went; closing the link\n"},
        {"larger than the link carries", kNetMaxFrame + 1, false, 0,
         "The debugger link: a reply is larger than the link carries; it is dropped\n", waits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        Peer peer;
        int s = -1;
        twSocket* link = DebuggerLinkOverTheTwin(peer, &s);
        ASSERT_NE(link, nullptr);
        const std::string reply(c.size, 'r');
        std::unique_ptr<TotalFullOfTheGamesSends> full;
        if (c.allQueuesFull) full = std::make_unique<TotalFullOfTheGamesSends>();
        if (c.systemTakes) {
            fake.sendCut = c.systemTakes;
        } else {
            fake.failError = kSockErrWouldBlock;
            fake.failSend = true;
        }
        EXPECT_EQ(link->Send(reply.data(), static_cast<long>(reply.size())), -1);
        fake.failSend = false;
        fake.sendCut = 0;
        full.reset();
        NetSendQueue::SetTotalBound(0);
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        std::string seen;
        const bool ended = DebuggerSeesTheEnd(s, peer, seen);
        EXPECT_TRUE(ended) << "the debugger still waits; it saw " << seen.size() << " bytes\n" << log.Text();
        EXPECT_NE(log.Text().find(c.closing), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("Socket("), std::string::npos) << log.Text();
        Network_FreeAll();
        TakeEvents();
        Sockets_Install(nullptr);
    }
}

}  // namespace
