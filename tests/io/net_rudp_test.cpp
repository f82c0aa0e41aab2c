// Reliable UDP: the receive rules on crafted packets (plain, reliable, duplicates, damaged,
// unknown, short, acknowledgements from the right and from a foreign peer), the early
// acknowledgement of a full ring, resends of due packets only, the peer cap, idle peers dropped
// (on a test clock), the game's packets resent past the eviction of their peer and past a long
// outage at any resend time, and a seeded lossy relay between two engine sockets that drops,
// duplicates, reorders and corrupts datagrams while every reliable message still arrives
// exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

#include <malloc.h>

#include "core/console.h"
#include "core/console_capture.h"
#include "core/digests.h"
#include "io/net_rudp.h"
#include "io/net_send_queue.h"
#include "io/net_test_support.h"
#include "platform/socket_system.h"

namespace {

using namespace nettest;

std::string Packet(int type, uint32_t id, const std::string& payload)
{
    std::string p(type == kRudpPlain ? 8 : 12, '\0');
    p[4] = static_cast<char>(type);
    if (type != kRudpPlain) Net_WriteU32(reinterpret_cast<uint8_t*>(p.data()) + 8, id);
    p += payload;
    Net_WriteU32(reinterpret_cast<uint8_t*>(p.data()), RUDP_Check(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
    return p;
}

uint64_t g_FakeNow = 0;
uint64_t FakeClock() { return g_FakeNow; }

class Rudp : public ::testing::Test {
protected:
    void SetUp() override
    {
        Network_ClearTable();
        Network_InitWinsock();
        RUDP_FreeAll();
    }
    void TearDown() override
    {
        Network_FreeAll();
        TakeEvents();
        Async_FreeAll();
        Buffer_FreeAll();
        DS_FreeAll();
        RUDP_SetOption("resend_time", "3");
        RUDP_SetOption("ack_send_time", "1");
        RUDP_SetClock(nullptr);
    }
    // A bound datagram socket in reliable mode; its index.
    int MakeReliable()
    {
        const int index = Network_AllocSocketIndex();
        auto* socket = new twSocket(1);
        g_SocketTable[index].socket = socket;
        socket->index = index;
        socket->GiveStaging(64 * 1024);
        EXPECT_EQ(socket->MakeSystemSocket(), 0);
        EXPECT_EQ(socket->Bind(0), 0);
        socket->reliableUdp = true;
        return index;
    }
    static twSocket* Sock(int index) { return g_SocketTable[index].socket; }
    // A test peer's datagram socket bound to a loopback port of its own.
    static bool BindLoopback(Peer& peer)
    {
        sockaddr_in any = Peer::Loopback(0);
        return bind(peer.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    // The timers on the test clock, from 1 s.
    static void OnTestClock()
    {
        g_FakeNow = 1000000;
        RUDP_SetClock(FakeClock);
    }
    // The port of `udp`, the peer most tests talk to, bound on first use.
    int UdpPort()
    {
        if (udp.LocalPort() == 0) {
            EXPECT_TRUE(BindLoopback(udp));
        }
        return udp.LocalPort();
    }
    Peer udp{false};
    static int Port(int index) { return Sockets()->LocalPort(Sock(index)->handle); }
    // What a parse hands over ("-" for nothing).
    static std::string Parse(int socket, const std::string& p, const char* ip = "10.0.0.1", int port = 9)
    {
        const uint8_t* payload = nullptr;
        size_t size = 0;
        if (!RUDP_ParsePacket(socket, reinterpret_cast<const uint8_t*>(p.data()), p.size(), ip, port, &payload, &size))
            return "-";
        return std::string(reinterpret_cast<const char*>(payload), size);
    }
    static std::string ReceiveDatagram(Peer& peer, int ms = 1000)
    {
        pollfd p{peer.fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "<none>";
        char buf[4096];
        const ssize_t n = recv(peer.fd, buf, sizeof buf, 0);
        return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
    }
};

TEST_F(Rudp, TheReceiveRulesTakeEachPacketOnceAndDropBadOnes)
{
    ConsoleCapture log(g_DebugConsole);
    std::string damaged = Packet(kRudpReliable, 7, "payload");
    damaged[14] ^= 0x20;
    struct Case {
        std::string packet;
        const char* delivered;
        const char* logged;
    };
    const Case cases[] = {
        {Packet(kRudpPlain, 0, "plain"), "plain", nullptr},
        {Packet(kRudpReliable, 5, "first"), "first", nullptr},
        {Packet(kRudpReliable, 5, "first"), "-", "Already received packet 5 from 10.0.0.1:9\n"},
        {Packet(kRudpReliable, 6, ""), "", nullptr},
        // Other bytes under an id still held: a sender that restarted and numbers from 1 again.
        {Packet(kRudpReliable, 5, "again"), "again", nullptr},
        {Packet(kRudpReliable, 5, "again"), "-", "Already received packet 5 from 10.0.0.1:9\n"},
        // A resend of the first message under it (the new one may have been forged) is still one.
        {Packet(kRudpReliable, 5, "first"), "-", "Already received packet 5 from 10.0.0.1:9\n"},
        {damaged, "-", "RELY: crc on incoming packet from 10.0.0.1:9 does not match, discarding!\n"},
        {Packet(3, 8, "x"), "-", "RELY: malformed packet from 10.0.0.1:9 (unknown type).  discarding!\n"},
        {Packet(kRudpReliable, 9, "").substr(0, 7), "-", "RELY: malformed packet"},
        {[] {
             std::string p = Packet(kRudpPlain, 0, "ab");  // a reliable type with too few bytes for its id
             p[4] = 1;
             Net_WriteU32(reinterpret_cast<uint8_t*>(p.data()), RUDP_Check(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
             return p;
         }(),
         "-", "(unknown type)"},
        {Packet(kRudpReliable, 0, "zero"), "-", "(id 0)"},
    };
    for (const Case& c : cases) {
        const size_t before = log.Text().size();
        EXPECT_EQ(Parse(-1, c.packet), c.delivered);
        const std::string said = log.Text().substr(before);
        if (c.logged)
            EXPECT_NE(said.find(c.logged), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
    // The same id from another peer, or on another socket, is not a duplicate.
    EXPECT_EQ(Parse(-1, Packet(kRudpReliable, 5, "other"), "10.0.0.2", 9), "other");
    EXPECT_EQ(Parse(-2, Packet(kRudpReliable, 5, "other"), "10.0.0.1", 9), "other");
}

TEST_F(Rudp, AcknowledgementsRemoveOnlyTheirOwnPeersPacketsOnce)
{
    const int a = MakeReliable();
    Peer peer(false);
    ASSERT_TRUE(BindLoopback(peer));
    EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", peer.LocalPort(), reinterpret_cast<const uint8_t*>("hello"), 5), 5);
    const std::string sent = ReceiveDatagram(peer);
    ASSERT_EQ(sent, Packet(kRudpReliable, 1, "hello"));  // the first packet of a run carries id 1
    EXPECT_EQ(RUDP_PendingCount(), 1);
    // A foreign peer naming the id removes nothing; the right one does, once.
    EXPECT_EQ(Parse(a, Packet(kRudpAck, 50, Words({1})), "127.0.0.1", peer.LocalPort() + 1), "-");
    EXPECT_EQ(RUDP_PendingCount(), 1);
    EXPECT_EQ(Parse(a, Packet(kRudpAck, 51, Words({1})), "127.0.0.1", peer.LocalPort()), "-");
    EXPECT_EQ(RUDP_PendingCount(), 0);
    EXPECT_EQ(Parse(a, Packet(kRudpAck, 51, Words({1})), "127.0.0.1", peer.LocalPort()), "-");
    EXPECT_EQ(RUDP_PendingCount(), 0);
}

TEST_F(Rudp, AFullRingIsAcknowledgedAtOnceAndDuePacketsAreResentInOrder)
{
    const int a = MakeReliable();
    Peer peer(false);
    ASSERT_TRUE(BindLoopback(peer));
    const int port = peer.LocalPort();
    std::string ids;
    for (uint32_t id = 100; id < 100 + 254; ++id) {
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, id, "m"), "127.0.0.1", port), "m");
        ids += Words({id});
    }
    const std::string ack = ReceiveDatagram(peer);
    ASSERT_EQ(ack.size(), 12u + 254 * 4);
    EXPECT_EQ(ack[4], kRudpAck);
    EXPECT_EQ(ack.substr(12), ids);
    EXPECT_EQ(Parse(a, Packet(kRudpReliable, 400, "m"), "127.0.0.1", port), "m");  // a new run
    EXPECT_EQ(ReceiveDatagram(peer, 50), "<none>");

    RUDP_FreeAll();
    RUDP_SetOption("resend_time", "0.2");
    RUDP_SetOption("ack_send_time", "10");
    RUDP_SetOption("resend_time_is_not_an_option", "0");
    RUDP_SetOption("RESEND_TIME", "31");  // above the limit: ignored
    for (const char* m : {"one", "two"})
        RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>(m), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("new"), 3);
    for (int i = 0; i < 3; ++i) ReceiveDatagram(peer);
    RUDP_Update();
    EXPECT_EQ(ReceiveDatagram(peer), Packet(kRudpReliable, 1, "one"));
    EXPECT_EQ(ReceiveDatagram(peer), Packet(kRudpReliable, 2, "two"));
    EXPECT_EQ(ReceiveDatagram(peer, 50), "<none>");
    EXPECT_EQ(RUDP_PendingCount(), 3);
}

TEST_F(Rudp, EachSocketKeepsAtMostItsCapOfPeers)
{
    ConsoleCapture log(g_DebugConsole);
    for (int port = 1; port <= kRudpMaxPeers + 3; ++port) Parse(-1, Packet(kRudpReliable, 1, "x"), "10.0.0.1", port);
    EXPECT_EQ(RUDP_PeerCount(), kRudpMaxPeers);
    EXPECT_NE(log.Text().find("RELY: socket -1 has 256 peers; forgetting 10.0.0.1:1\n"), std::string::npos);
    Parse(-2, Packet(kRudpReliable, 1, "x"), "10.0.0.1", 1);
    EXPECT_EQ(RUDP_PeerCount(), kRudpMaxPeers + 1);
}

TEST_F(Rudp, APeerSilentPastTheIdleTimeIsDroppedOnceNothingAwaitsItsAcknowledgement)
{
    g_FakeNow = 1000000;
    RUDP_SetClock(FakeClock);
    Parse(-1, Packet(kRudpReliable, 1, "x"), "10.0.0.1", 1);
    g_FakeNow += 100 * 1000000ull;
    Parse(-1, Packet(kRudpReliable, 1, "y"), "10.0.0.1", 2);
    RUDP_Update();  // the acknowledgements fall due: nothing waits any more
    EXPECT_EQ(RUDP_PeerCount(), 2);
    g_FakeNow = 1000000 + kRudpPeerIdleMicros;  // exactly the idle time: kept
    RUDP_Update();
    EXPECT_EQ(RUDP_PeerCount(), 2);
    g_FakeNow += 1;
    RUDP_Update();
    EXPECT_EQ(RUDP_PeerCount(), 1);
    // The ids of the peer that was dropped stay held while it may resend them (nobody
    // acknowledged the acknowledgement listing them); after that its old id is new again.
    EXPECT_EQ(Parse(-1, Packet(kRudpReliable, 1, "x"), "10.0.0.1", 1), "-");
    EXPECT_EQ(Parse(-1, Packet(kRudpReliable, 1, "y"), "10.0.0.1", 2), "-");
    g_FakeNow = 1000000 + kRudpHeldLifeMicros;
    RUDP_Update();
    EXPECT_EQ(Parse(-1, Packet(kRudpReliable, 1, "x"), "10.0.0.1", 1), "x");
}

// One-shot senders are acknowledged and then forgotten: when their peers go idle, the
// acknowledgements waiting for them go too, and no packet is resent without end.
TEST_F(Rudp, PendingPacketsGoWithTheirPeerAndAreResentABoundedNumberOfTimes)
{
    ConsoleCapture quiet(g_DebugConsole);
    g_FakeNow = 1000000;
    RUDP_SetClock(FakeClock);
    const int a = MakeReliable();
    // Loopback addresses where nothing listens on the discard port.
    const auto host = [](int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); };
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "once"), host(i).c_str(), 9), "once");
    // A reliable packet to a host that never answers.
    EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.9.9", 9, reinterpret_cast<const uint8_t*>("lost"), 4), 4);
    g_FakeNow += 2 * 1000000ull;
    RUDP_Update();  // the acknowledgements fall due
    // The peers evicted past the socket's cap took their acknowledgements with them.
    EXPECT_EQ(RUDP_PeerCount(), kRudpMaxPeers);
    EXPECT_EQ(RUDP_PendingCount(), kRudpMaxPeers + 1);
    for (int minute = 0; minute < 600; ++minute) {  // ten hours
        g_FakeNow += 60 * 1000000ull;
        RUDP_Update();
    }
    EXPECT_EQ(RUDP_PeerCount(), 0);
    EXPECT_EQ(RUDP_PendingCount(), 0);
}

// The reliable packets a peer's datagram socket has received so far, by payload (each resend
// counted); everything else it received is dropped.
std::map<std::string, int> TakeReliable(Peer& peer)
{
    std::map<std::string, int> got;
    char buf[4096];
    for (ssize_t n; (n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
        if (n >= 12 && buf[4] == kRudpReliable) ++got[std::string(buf + 12, static_cast<size_t>(n) - 12)];
    return got;
}

// The game's reliable packet to a live peer stays pending when 256 forged senders push the peer
// out of the socket's list: it is resent, arrives, and its acknowledgement still removes it.
TEST_F(Rudp, AnEvictedPeersGamePacketsAreStillResentUntilAcknowledged)
{
    ConsoleCapture quiet(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "hi"), "127.0.0.1", port), "hi");
    ASSERT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("keep"), 4), 4);
    const uint32_t keepId = RUDP_NextId() - 1;
    EXPECT_EQ(TakeReliable(udp)["keep"], 1);  // then lost on its way, say
    g_FakeNow += 1000;
    for (int i = 0; i < kRudpMaxPeers; ++i)
        Parse(a, Packet(kRudpReliable, 1, "forged"), ("127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200)).c_str(), 9);
    EXPECT_EQ(RUDP_PeerCount(), kRudpMaxPeers);
    g_FakeNow += 4 * 1000000ull;
    RUDP_Update();
    EXPECT_EQ(TakeReliable(udp)["keep"], 1);
    EXPECT_EQ(Parse(a, Packet(kRudpAck, 2, Words({keepId})), "127.0.0.1", port), "-");
    g_FakeNow += 4 * 1000000ull;
    RUDP_Update();
    EXPECT_EQ(TakeReliable(udp)["keep"], 0);
}

// The acknowledgements a peer's datagram socket has received so far: each one's own id and the
// ids it lists; everything else it received is dropped.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> TakeAcks(Peer& peer)
{
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> acks;
    uint8_t buf[4096];
    for (ssize_t n; (n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
        if (n < 12 || buf[4] != kRudpAck) continue;
        std::vector<uint32_t> ids;
        for (ssize_t at = 12; at + 4 <= n; at += 4) ids.push_back(Net_ReadU32(buf + at));
        acks.emplace_back(Net_ReadU32(buf + 8), std::move(ids));
    }
    return acks;
}

// A peer sends 100 reliable packets a second and every acknowledgement of its first packet is
// lost; the peer acknowledges the engine's other acknowledgements. The peer resends its first
// packet after 3 s, when some 300 newer ids have arrived, and again just before it would give it
// up: the engine delivers it once, and lists it again in an acknowledgement so that the resends
// can stop.
TEST_F(Rudp, AResendIsRecognisedForAsLongAsItsSenderMayResendIt)
{
    ConsoleCapture quiet(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    const uint64_t start = g_FakeNow;
    uint32_t nextId = 1, peerAckId = 1000000;
    int delivered = 0, firstListed = 0;
    // Frames of the peer and the engine: the peer's packets due, the engine's update, and the
    // peer's answer to each acknowledgement that does not list the first packet.
    const auto frames = [&](uint64_t until) {
        while (g_FakeNow < until) {
            g_FakeNow += 10000;
            if (g_FakeNow - start <= 3000000) {
                const std::string m = "m" + std::to_string(nextId);
                if (Parse(a, Packet(kRudpReliable, nextId++, m), "127.0.0.1", port) == m) ++delivered;
            }
            RUDP_Update();
            for (const auto& [ackId, ids] : TakeAcks(udp)) {
                if (std::find(ids.begin(), ids.end(), 1u) != ids.end()) {
                    ++firstListed;
                    continue;
                }
                Parse(a, Packet(kRudpAck, peerAckId++, Words({ackId})), "127.0.0.1", port);
            }
        }
    };
    frames(start + 3000000);
    EXPECT_EQ(delivered, 300);
    EXPECT_EQ(firstListed, 1);
    for (const uint64_t at : {uint64_t{3000000}, kRudpPendingLifeMicros - 1000000}) {
        frames(start + at);
        const int listedBefore = firstListed;
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "m1"), "127.0.0.1", port), "-") << at;
        frames(g_FakeNow + 1100000);
        EXPECT_GT(firstListed, listedBefore) << at;
    }
    EXPECT_EQ(delivered, 300);
}

// A live peer's packet was delivered, and 256 forged senders push the peer out of the socket's
// list, before or after the engine's acknowledgement to it went out (and was lost): the peer's
// resend is recognised and not delivered again, and it is acknowledged again.
TEST_F(Rudp, AResendIsDeliveredOnceAfterForgedSendersPushedItsPeerOut)
{
    ConsoleCapture quiet(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    for (const uint64_t floodAfter : {500000ull, 1500000ull}) {
        RUDP_FreeAll();
        g_FakeNow = 1000000;
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, 7, "seven"), "127.0.0.1", port), "seven");
        for (uint64_t t = 0; t < floodAfter; t += 16667) {
            g_FakeNow += 16667;
            RUDP_Update();
        }
        TakeAcks(udp);  // lost on its way, if it went
        for (int i = 0; i < kRudpMaxPeers; ++i)
            Parse(a, Packet(kRudpReliable, 1, "forged"), ("127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200)).c_str(), 9);
        EXPECT_EQ(RUDP_PeerCount(), kRudpMaxPeers) << floodAfter;
        g_FakeNow = 1000000 + 3000000;
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, 7, "seven"), "127.0.0.1", port), "-") << floodAfter;
        g_FakeNow += 1100000;
        RUDP_Update();
        bool listed = false;
        for (const auto& [ackId, ids] : TakeAcks(udp)) listed = listed || ids == std::vector<uint32_t>{7};
        EXPECT_TRUE(listed) << floodAfter;
    }
}

// Reliable sends to a peer that acknowledges nothing: the packets waiting for their
// acknowledgements are held up to the stream queue's bound for one connection; a send past it
// is refused with a line and nothing of it is sent or held. An acknowledged packet frees its room.
TEST_F(Rudp, ReliableSendsPastTheBoundAreRefusedAndAnAcknowledgementFreesRoom)
{
    ConsoleCapture log(g_DebugConsole);
    const int a = MakeReliable();
    const int port = UdpPort();
    const std::string payload(60000, 'p');
    const auto send = [&] {
        return RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>(payload.data()), 60000);
    };
    const size_t fit = kNetSendQueueMax / (60000 + kRudpHeader + kRudpPendingRecordBytes);
    const uint32_t firstId = RUDP_NextId();
    size_t accepted = 0;
    while (accepted <= fit && send() == 60000) ++accepted;
    EXPECT_EQ(accepted, fit);
    EXPECT_EQ(static_cast<size_t>(RUDP_PendingCount()), fit);
    EXPECT_NE(log.Text().find("Socket(" + std::to_string(a) +
                              "): the reliable packets waiting for their acknowledgements fill its send queue; the send is refused\n"),
              std::string::npos);
    EXPECT_EQ(send(), -1);
    EXPECT_EQ(RUDP_PendingBytes(a), fit * (60000 + kRudpHeader + kRudpPendingRecordBytes));
    EXPECT_EQ(Parse(a, Packet(kRudpAck, 9, Words({firstId})), "127.0.0.1", port), "-");
    EXPECT_EQ(send(), 60000);
    EXPECT_EQ(send(), -1);
    EXPECT_LE(RUDP_PendingBytes(a), kNetSendQueueMax);

    // All connections together: a second socket takes what is left of a lower total bound, which
    // the stream queues share.
    RUDP_FreeAll();
    const size_t unit = 60000 + kRudpHeader + kRudpPendingRecordBytes;
    NetSendQueue::SetTotalBound(10 * unit);
    const int b = MakeReliable();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(send(), 60000);
    const auto sendB = [&] {
        return RUDP_SendReliable(Sock(b), "127.0.0.1", port, reinterpret_cast<const uint8_t*>(payload.data()), 60000);
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sendB(), 60000);
    const size_t before = log.Text().size();
    EXPECT_EQ(sendB(), -1);
    EXPECT_EQ(send(), -1);
    EXPECT_EQ(log.Text().substr(before), "Socket(" + std::to_string(b) +
                                             "): the send queues of all connections are full; the send is refused\n"
                                             "Socket(" + std::to_string(a) +
                                             "): the send queues of all connections are full; the send is refused\n");
    EXPECT_EQ(RUDP_PendingBytes(), 10 * unit);
    EXPECT_EQ(NetSendQueue::TotalBytes(), 10 * unit);
    NetSendQueue stream;
    const std::vector<uint8_t> bytes(unit, 's');
    EXPECT_EQ(stream.Add(bytes.data(), bytes.size()), NetSendQueue::Added::AllFull);
    // An acknowledged packet gives its room back to all of them; a stream send takes it.
    EXPECT_EQ(Parse(b, Packet(kRudpAck, 10, Words({RUDP_NextId() - 1})), "127.0.0.1", port), "-");
    EXPECT_EQ(stream.Add(bytes.data(), bytes.size()), NetSendQueue::Added::Queued);
    EXPECT_EQ(sendB(), -1);
    stream.Clear();
    EXPECT_EQ(sendB(), 60000);
    RUDP_FreeAll();
    EXPECT_EQ(NetSendQueue::TotalBytes(), 0u);
    NetSendQueue::SetTotalBound(0);
}

// Reliable packets to a peer that never acknowledges them, then the socket goes: destroyed by
// the game, or with every socket at the game's end. Their resends end with it, and the game
// hears that they were not acknowledged.
TEST_F(Rudp, ASocketThatGoesWithPacketsUnacknowledgedSaysSo)
{
    struct Case {
        const char* how;
        void (*close)(int index);
    };
    const Case cases[] = {{"destroyed", [](int index) { FreeSocket(index); }},
                          {"at the game's end", [](int) { Network_FreeAll(); }}};
    for (const Case& c : cases) {
        ConsoleCapture log(g_DebugConsole);
        const int a = MakeReliable(), b = MakeReliable();
        for (const char* m : {"one", "two"})
            EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", UdpPort(), reinterpret_cast<const uint8_t*>(m), 3), 3);
        EXPECT_EQ(RUDP_SendReliable(Sock(b), "127.0.0.1", UdpPort(), reinterpret_cast<const uint8_t*>("ok"), 2), 2);
        EXPECT_EQ(Parse(b, Packet(kRudpAck, 5, Words({RUDP_NextId() - 1})), "127.0.0.1", UdpPort()), "-");
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "in"), "127.0.0.1", UdpPort()), "in");
        c.close(a);
        const std::string said = log.Text();
        EXPECT_NE(said.find("Socket(" + std::to_string(a) +
                            "): 2 reliable packets were not acknowledged before the socket closed; they are not sent again\n"),
                  std::string::npos)
            << c.how << said;
        EXPECT_EQ(said.find("Socket(" + std::to_string(b) + "): "), std::string::npos) << c.how << said;
        EXPECT_EQ(RUDP_PendingBytes(a), 0u) << c.how;
        // Nothing of what the socket received stays behind (the other socket's id of its peer's
        // acknowledgement stays, when that socket does).
        const int left = c.close == cases[0].close ? 1 : 0;
        EXPECT_EQ(RUDP_HeldCount(), left) << c.how;
        EXPECT_EQ(RUDP_HeldTimesCount(), left) << c.how;
        Network_FreeAll();
        Network_ClearTable();
        RUDP_FreeAll();
    }
}

// What the engine holds on its own for its peers stays bounded however they behave: the ids of
// one peer that sends ever new ones, of many peers together, and the acknowledgements waiting
// for theirs from peers that never answer.
TEST_F(Rudp, WhatTheEngineHoldsForItsPeersStaysBounded)
{
    ConsoleCapture log(g_DebugConsole);
    g_FakeNow = 1000000;
    RUDP_SetClock(FakeClock);
    int delivered = 0;
    for (uint32_t id = 1; id <= kRudpHeldPerPeer + 100; ++id)
        if (Parse(-1, Packet(kRudpReliable, id, "m"), "10.0.0.1", 1) == "m") ++delivered;
    EXPECT_EQ(delivered, kRudpHeldPerPeer);
    EXPECT_EQ(RUDP_HeldCount(), kRudpHeldPerPeer);
    EXPECT_NE(log.Text().find("RELY: too many packets from 10.0.0.1:1 wait for the end of their resends; discarding packet " +
                              std::to_string(kRudpHeldPerPeer + 1) + "\n"),
              std::string::npos);
    // Other peers fill the rest of the room for all, and past it each new id takes the room of
    // the oldest id of the sender holding the most: the room stays full, never past it, and so do
    // the times queued to forget the ids.
    delivered = 0;
    for (int port = 2; port <= 9; ++port)
        for (uint32_t id = 1; id <= kRudpHeldPerPeer; ++id)
            if (Parse(-1, Packet(kRudpReliable, id, "m"), "10.0.0.1", port) == "m") ++delivered;
    EXPECT_EQ(delivered, 8 * kRudpHeldPerPeer);
    EXPECT_EQ(RUDP_HeldCount(), kRudpHeldTotal);
    EXPECT_LE(RUDP_HeldTimesCount(), 2 * kRudpHeldTotal + 1024);
    // Once the senders could no longer resend them, the ids are forgotten and room is made.
    g_FakeNow += kRudpHeldLifeMicros;
    RUDP_Update();
    EXPECT_EQ(RUDP_HeldCount(), 0);
    EXPECT_EQ(Parse(-1, Packet(kRudpReliable, kRudpHeldPerPeer + 1, "m"), "10.0.0.1", 1), "m");

    // 20 sockets of 256 silent peers each, every one owed an acknowledgement.
    RUDP_FreeAll();
    for (int socket = 1; socket <= 20; ++socket)
        for (int port = 1; port <= kRudpMaxPeers; ++port) Parse(-socket, Packet(kRudpReliable, 1, "m"), "10.0.0.1", port);
    g_FakeNow += 2000000;
    RUDP_Update();
    EXPECT_EQ(RUDP_PendingCount(), kRudpAcksMax);
}

// A short resend time does not shorten the life of a pending packet: across a 15-second outage
// the packet is resent and arrives after it, at every resend time; it goes once it has waited
// for its acknowledgement for the whole bound since it was first sent.
TEST_F(Rudp, APendingPacketOutlivesALongOutageAtAnyResendTime)
{
    ConsoleCapture quiet(g_DebugConsole);
    RUDP_SetClock(FakeClock);
    const int a = MakeReliable();
    Peer peer(false);
    ASSERT_TRUE(BindLoopback(peer));
    for (const char* resendTime : {"0.1", "0", "3"}) {
        RUDP_FreeAll();
        RUDP_SetOption("resend_time", resendTime);
        g_FakeNow = 1000000;
        const uint64_t first = g_FakeNow;
        ASSERT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", peer.LocalPort(), reinterpret_cast<const uint8_t*>("late"), 4), 4);
        while (g_FakeNow - first < 15 * 1000000ull) {  // the outage, an update a frame: everything sent is lost
            g_FakeNow += 16667;
            RUDP_Update();
            TakeReliable(peer);
        }
        g_FakeNow += 3 * 1000000ull + 1;
        RUDP_Update();
        EXPECT_EQ(TakeReliable(peer)["late"], 1) << resendTime;
        g_FakeNow = first + kRudpPendingLifeMicros;
        RUDP_Update();
        EXPECT_EQ(RUDP_PendingCount(), 1) << resendTime;
        g_FakeNow += 3 * 1000000ull + 1;
        RUDP_Update();
        EXPECT_EQ(RUDP_PendingCount(), 0) << resendTime;
        EXPECT_EQ(TakeReliable(peer)["late"], 1) << resendTime;  // resent at the bound, not after it
    }
}

// A send that takes only part of the packet: the payload bytes that went, or -4 when no more
// than the header went.
TEST_F(Rudp, AShortReliableSendReportsThePayloadThatWent)
{
    FakeSocketSystem fake;
    Sockets_Install(&fake);
    const int a = MakeReliable();
    const std::string payload(100, 'p');
    struct Case {
        size_t cut;
        long expected;
    };
    for (const Case c : {Case{0, 100}, Case{60, 48}, Case{13, 1}, Case{12, -4}, Case{5, -4}}) {
        fake.sendCut = c.cut;
        EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", 9, reinterpret_cast<const uint8_t*>(payload.data()), 100),
                  c.expected)
            << c.cut;
    }
    Network_FreeAll();
    Sockets_Install(nullptr);
}

// Two engine sockets talk through a relay that loses, repeats, holds back and damages
// datagrams; every reliable message reaches the other side exactly once.
class RudpRelay : public Rudp, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RudpRelay, EveryReliableMessageArrivesOnce)
{
    RUDP_SetOption("resend_time", "0.03");
    RUDP_SetOption("ack_send_time", "0.01");
    const int a = MakeReliable(), b = MakeReliable();
    Peer relay(false);
    sockaddr_in any = Peer::Loopback(0);
    ASSERT_EQ(bind(relay.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    std::mt19937 random(GetParam());
    std::uniform_int_distribution<int> roll(0, 99);
    std::deque<std::pair<int, std::string>> held;
    const int portA = Port(a), portB = Port(b);
    auto forward = [&](int to, const std::string& bytes) { relay.SendTo(to, bytes); };
    auto pumpRelay = [&] {
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            char buf[8192];
            const ssize_t n = recvfrom(relay.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            std::string d(buf, static_cast<size_t>(n));
            const int to = ntohs(from.sin_port) == portA ? portB : portA;
            const int r = roll(random);
            if (r < 20) continue;                                       // lost
            if (r < 30) d[static_cast<size_t>(roll(random)) % d.size()] ^= 0x10;  // damaged
            if (r >= 30 && r < 40) forward(to, d);                          // repeated
            if (r >= 40 && r < 55) {                                        // held back
                held.emplace_back(to, d);
                continue;
            }
            forward(to, d);
        }
        if (held.size() > 3 || (!held.empty() && roll(random) < 30)) {
            forward(held.front().first, held.front().second);
            held.pop_front();
        }
    };
    constexpr int kMessages = 40;
    std::map<std::string, int> got;
    for (int i = 0; i < kMessages; ++i) {
        const std::string m = "message " + std::to_string(i);
        RUDP_SendReliable(Sock(a), "127.0.0.1", relay.LocalPort(), reinterpret_cast<const uint8_t*>(m.data()),
                          static_cast<int>(m.size()));
    }
    const auto collect = [&] {
        for (const Event& e : TakeEvents())
            if (e.Number("id") == b) ++got[e.payload];
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(got.size()) < kMessages && std::chrono::steady_clock::now() < until) {
        pumpRelay();
        Network_Update();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A while longer: late copies must not be delivered again.
    for (int i = 0; i < 100; ++i) {
        pumpRelay();
        Network_Update();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(static_cast<int>(got.size()), kMessages);
    for (const auto& [m, count] : got) EXPECT_EQ(count, 1) << m;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RudpRelay, ::testing::Values(1u, 7u, 1234u));

}  // namespace

// Hostile senders (one host, many ports) fill the room for held ids of all sockets with new ids
// they never resend nor acknowledge, and go on sending new ones. A live peer on another socket
// sends a new packet: it is delivered at once, and its resends while the flood goes on are still
// recognised, since the room is made from the senders holding the most.
TEST_F(Rudp, AFloodOfNewIdsFromOneHostCostsTheFlooderItsOwnRoomNotALivePeers)
{
    ConsoleCapture quiet(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    uint32_t floodId = 0;
    const auto flood = [&floodId](int ids) {
        for (int i = 0; i < ids; ++i, ++floodId)
            Parse(-1, Packet(kRudpReliable, 1 + floodId % kRudpHeldPerPeer, "x" + std::to_string(floodId / kRudpHeldPerPeer)), "10.9.9.9",
                  1 + static_cast<int>(floodId / kRudpHeldPerPeer) % 9);
    };
    flood(kRudpHeldTotal);
    ASSERT_EQ(RUDP_HeldCount(), kRudpHeldTotal);
    EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "live"), "127.0.0.1", port), "live");
    // Its resends every 3 s for the sender's whole pending life, the flood going on between.
    for (uint64_t t = 3000000; t < kRudpPendingLifeMicros; t += 60000000) {
        flood(kRudpHeldTotal / 4);
        g_FakeNow += 60000000;
        RUDP_Update();
        EXPECT_EQ(Parse(a, Packet(kRudpReliable, 1, "live"), "127.0.0.1", port), "-") << t;
    }
    EXPECT_EQ(RUDP_HeldCount(), kRudpHeldTotal);
    EXPECT_LE(RUDP_HeldTimesCount(), 2 * kRudpHeldTotal + 1024);
}

// A peer's game restarts on the same address and port and numbers its packets from 1 again,
// while the ids of its last run are still held: with its acknowledgement of the engine's
// acknowledgement lost in the restart, or received. The new run's packets carry other bytes than
// the old ones of the same id: each is delivered (not acknowledged away nor refused until the
// old ids are forgotten).
TEST_F(Rudp, APeerThatRestartsHasItsNewPacketsDelivered)
{
    ConsoleCapture quiet(g_DebugConsole);
    for (const bool confirmed : {false, true}) {
        RUDP_FreeAll();
        OnTestClock();
        const int a = MakeReliable();
        const int port = UdpPort();
        for (uint32_t id = 1; id <= 3; ++id)
            EXPECT_EQ(Parse(a, Packet(kRudpReliable, id, "old" + std::to_string(id)), "127.0.0.1", port),
                      "old" + std::to_string(id));
        g_FakeNow += 1100000;
        RUDP_Update();
        const auto acks = TakeAcks(udp);
        ASSERT_EQ(acks.size(), 1u);
        if (confirmed) Parse(a, Packet(kRudpAck, 4, Words({acks[0].first})), "127.0.0.1", port);
        g_FakeNow += 2000000;  // the restart
        std::string got;
        for (uint32_t id = 1; id <= 3; ++id)
            got += Parse(a, Packet(kRudpReliable, id, "new" + std::to_string(id)), "127.0.0.1", port) + " ";
        EXPECT_EQ(got, "new1 new2 new3 ") << (confirmed ? "confirmed" : "unconfirmed");
        Network_FreeAll();
        Network_ClearTable();
    }
}

// Datagram sends never wait for room: a resend the system refuses for want of room now (would
// block) is tried again at the next resend time, not dropped with the game's packet. A first send
// refused so says the packet went (it waits and goes at the resend time, so a game that sent it
// again would have it twice); a first send that fails otherwise says so and leaves nothing waiting.
TEST_F(Rudp, ASendOrResendRefusedForWantOfRoomIsTriedAgain)
{
    ConsoleCapture quiet(g_DebugConsole);
    FakeSocketSystem fake;
    Sockets_Install(&fake);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    fake.failError = kSockErrWouldBlock;
    fake.failSend = true;
    EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("wait"), 4), 4);
    EXPECT_EQ(RUDP_PendingCount(), 1);
    fake.failError = kSockErrConnectionReset;
    fake.failSend = true;
    EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("lost"), 4), -2);
    EXPECT_EQ(RUDP_PendingCount(), 1);
    g_FakeNow += 3100000;
    RUDP_Update();
    auto got = TakeReliable(udp);
    EXPECT_EQ(got["wait"], 1);
    EXPECT_EQ(got["lost"], 0);
    EXPECT_EQ(RUDP_PendingCount(), 1);
    RUDP_FreeAll();
    EXPECT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("keep"), 4), 4);
    EXPECT_EQ(TakeReliable(udp)["keep"], 1);
    fake.failError = kSockErrWouldBlock;
    fake.failSend = true;
    g_FakeNow += 3100000;
    RUDP_Update();
    EXPECT_EQ(RUDP_PendingCount(), 1);
    g_FakeNow += 3100000;
    RUDP_Update();
    EXPECT_EQ(TakeReliable(udp)["keep"], 1);
    Network_FreeAll();
    Sockets_Install(nullptr);
}

// Small reliable sends to a peer that acknowledges nothing: what the waiting packets hold in
// memory keeps to what the bound counts of them (here, within twice it), so the bound of a socket
// bounds its memory whatever the size of its packets.
TEST_F(Rudp, SmallReliableSendsHoldNoMoreMemoryThanTheBoundCounts)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the allocator's figures are the sanitizer's";
#else
    ConsoleCapture quiet(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    const size_t before = mallinfo2().uordblks;
    constexpr int kSends = 200000;
    for (int i = 0; i < kSends; ++i) ASSERT_EQ(RUDP_SendReliable(Sock(a), "127.0.0.1", port, reinterpret_cast<const uint8_t*>("p"), 1), 1);
    const size_t grown = mallinfo2().uordblks - before;
    EXPECT_LE(grown, 2 * RUDP_PendingBytes(a)) << "counted " << RUDP_PendingBytes(a) << " bytes, held " << grown;
#endif
}

// An honest peer that sends ten reliable packets a frame (600 a second) and acknowledges every
// acknowledgement at once: for a minute every packet is delivered when it first comes, none is
// discarded to wait for a resend.
TEST_F(Rudp, AnHonestPeerSendingTenPacketsAFrameIsNeverMadeToResend)
{
    ConsoleCapture log(g_DebugConsole);
    OnTestClock();
    const int a = MakeReliable();
    const int port = UdpPort();
    uint32_t nextId = 1, peerAckId = 10000000;
    int delivered = 0, sent = 0;
    for (int frame = 0; frame < 60 * 60; ++frame) {
        g_FakeNow += 16667;
        for (int i = 0; i < 10; ++i, ++sent) {
            const std::string m = "m" + std::to_string(nextId);
            if (Parse(a, Packet(kRudpReliable, nextId++, m), "127.0.0.1", port) == m) ++delivered;
        }
        RUDP_Update();
        for (const auto& [ackId, ids] : TakeAcks(udp)) Parse(a, Packet(kRudpAck, peerAckId++, Words({ackId})), "127.0.0.1", port);
    }
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(log.Text().find("wait for the end of their resends"), std::string::npos) << RUDP_HeldCount() << " held";
}
