// The cutting of received bytes into messages: the header forms, split headers on framed and
// raw connections, the size limits, payloads of delivered messages, the handshake messages,
// and a seeded mutation run over damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "io/net_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words, size_t extra = 0) {
    Bytes b(words.size() * 4 + extra, 0x5A);
    size_t i = 0;
    for (uint32_t w : words) Net_WriteU32(b.data() + 4 * i++, w);
    return b;
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST(NetFrames, CutsEachHeaderFormAsTheTableSays) {
    const Bytes frame10 = Words({kNetFrameMagic, 12, 10}, 10);
    const Bytes debug20 = Words({kNetDebugMagic, 44, 20}, 8);
    struct Case {
        const char* what;
        Bytes bytes;
        bool framed;
        NetCut cut;
        size_t size;
    } cases[] = {
        {"whole frame", frame10, false, NetCut::Take, 22},
        {"frame and more", Words({kNetFrameMagic, 12, 0, 1, 2}), false, NetCut::Take, 12},
        {"frame short of payload", Prefix(frame10, 21), false, NetCut::Wait, 0},
        {"header only", Prefix(frame10, 12), true, NetCut::Wait, 0},
        {"debugger frame", debug20, false, NetCut::Take, 20},
        {"debugger frame waits", Prefix(debug20, 19), true, NetCut::Wait, 0},
        {"debugger size 16 is its header", Words({kNetDebugMagic, 44, 16, 0}), true, NetCut::Take, 16},
        {"debugger size below 16", Words({kNetDebugMagic, 44, 15, 0}), true, NetCut::TooSmall, 0},
        {"debugger size 0", Words({kNetDebugMagic, 44, 0}), false, NetCut::TooSmall, 0},
        {"payload at the limit waits", Words({kNetFrameMagic, 12, uint32_t(kNetMaxFrame - 12)}), true, NetCut::Wait, 0},
        {"payload past the limit", Words({kNetFrameMagic, 12, uint32_t(kNetMaxFrame - 11)}), true, NetCut::Oversize, 0},
        {"payload of 4 GiB", Words({kNetFrameMagic, 12, 0xFFFFFFFFu}), false, NetCut::Oversize, 0},
        {"debugger size past the limit", Words({kNetDebugMagic, 44, 0xFFFFFFF0u}), true, NetCut::Oversize, 0},
        {"other words taken whole", Words({1, 2, 3, 4}), true, NetCut::Take, 16},
        {"magic with another size word", Words({kNetFrameMagic, 13, 0}), true, NetCut::Take, 12},
        {"raw: split header taken whole", Prefix(frame10, 5), false, NetCut::Take, 5},
        {"framed: split frame header waits", Prefix(frame10, 5), true, NetCut::Wait, 0},
        {"framed: one byte of a header waits", Prefix(frame10, 1), true, NetCut::Wait, 0},
        {"framed: 11 bytes of a header wait", Prefix(frame10, 11), true, NetCut::Wait, 0},
        {"framed: split debugger header waits", Prefix(debug20, 7), true, NetCut::Wait, 0},
        {"framed: short text taken whole", Bytes{'h', 'i', '!'}, true, NetCut::Take, 3},
        {"framed: wrong second word taken whole", Prefix(Words({kNetFrameMagic, 99, 0}), 6), true, NetCut::Take, 6},
    };
    for (const Case& c : cases) {
        size_t size = 999;
        const NetCut cut = Net_CutMessage(c.bytes.data(), c.bytes.size(), c.framed, &size);
        EXPECT_EQ(cut, c.cut) << c.what;
        if (c.cut == NetCut::Take) {
            EXPECT_EQ(size, c.size) << c.what;
        }
    }
}

TEST(NetFrames, PayloadsNeverReachPastTheBytesPresent) {
    struct Case {
        Bytes bytes;
        size_t offset, size;
    } cases[] = {
        {Words({kNetFrameMagic, 12, 3}, 3), 12, 3},
        {Words({kNetFrameMagic, 12, 100}, 3), 12, 3},  // announced more than came
        {Words({kNetFrameMagic, 12, 1}, 3), 12, 1},
        {Words({7, 8, 9}), 0, 12},
        {Bytes{1, 2}, 0, 2},
    };
    for (const Case& c : cases) {
        const uint8_t* payload = nullptr;
        size_t size = 0;
        Net_MessagePayload(c.bytes.data(), c.bytes.size(), &payload, &size);
        EXPECT_EQ(payload - c.bytes.data(), static_cast<long>(c.offset));
        EXPECT_EQ(size, c.size);
    }
}

TEST(NetFrames, HandshakeMessagesMatchOnlyThemselves) {
    uint8_t reply[16], answer[12];
    Net_WriteReply(reply);
    Net_WriteAnswer(answer);
    EXPECT_TRUE(Net_IsGreeting(reinterpret_cast<const uint8_t*>(kNetGreeting), 18));
    EXPECT_FALSE(Net_IsGreeting(reinterpret_cast<const uint8_t*>(kNetGreeting), 17));
    EXPECT_TRUE(Net_IsReply(reply, 16));
    EXPECT_TRUE(Net_IsReply(reply, 12));
    EXPECT_FALSE(Net_IsReply(reply, 11));
    EXPECT_TRUE(Net_IsAnswer(answer, 12));
    EXPECT_FALSE(Net_IsAnswer(reply, 12));
    for (int byte = 0; byte < 12; ++byte) {
        uint8_t bad[16];
        std::memcpy(bad, reply, 16);
        bad[byte] ^= 0x40;
        EXPECT_FALSE(Net_IsReply(bad, 16)) << byte;
        std::memcpy(bad, answer, 12);
        bad[byte] ^= 0x40;
        EXPECT_FALSE(Net_IsAnswer(bad, 12)) << byte;
    }
}

// Streams of frames, damaged byte by byte and cut at random places, are cut the way a
// connection reads them: every message lies within the bytes, waits only on what could still
// become a frame, and an undamaged stream gives back exactly its frames in any cutting.
TEST(NetFrames, MutatedStreamsCutWithinTheirBytes) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 2000; ++round) {
        Bytes stream;
        std::vector<Bytes> frames;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < count; ++f) {
            const uint32_t payload = rng() % 40;
            Bytes frame = Words({kNetFrameMagic, 12, payload}, payload);
            for (uint32_t i = 0; i < payload; ++i) frame[12 + i] = static_cast<uint8_t>(rng());
            frames.push_back(frame);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        const bool damaged = round % 2 == 1;
        if (damaged) {
            const int flips = 1 + static_cast<int>(rng() % 6);
            for (int k = 0; k < flips; ++k) stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
        }
        // Feed in random pieces, as a framed connection reads them.
        NetStreamCutter cutter;
        std::vector<Bytes> got;
        bool closed = false;
        size_t at = 0, taken = 0;
        while (at < stream.size() && !closed) {
            const size_t piece = 1 + rng() % 16;
            const size_t end = std::min(stream.size(), at + piece);
            const Bytes read(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end));
            at = end;
            closed = !cutter.Feed(read.data(), read.size(), true, [&](const uint8_t* m, size_t size) {
                EXPECT_GT(size, 0u);
                got.emplace_back(m, m + size);
                taken += size;
                return true;
            });
            if (!closed) {
                ASSERT_EQ(taken + cutter.Waiting(), at);
            }
            ASSERT_LE(cutter.Waiting(), kNetMaxFrame + 12);
        }
        const Bytes pending(cutter.Waiting());
        if (!damaged) {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(pending.empty());
            EXPECT_EQ(got, frames) << round;
        }
    }
}

// A long run held back a bound at a time, as a connection's update takes it, is handed out
// whole and in order, and its bytes are moved forward no more than about once over however
// many updates it spans: with new bytes arriving at every feed, and with none.
TEST(NetFrames, ARunHeldBackABoundAtATimeIsMovedAboutOnceOver) {
    constexpr uint32_t kFrames = 40000, kBound = 256;
    for (const uint32_t arriving : {0u, 8u}) {
        Bytes stream;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const Bytes frame = Words({kNetFrameMagic, 12, 4, i});
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        // The first feed brings all but the frames that arrive later, a few at each feed.
        const size_t frameBytes = 16, late = arriving ? size_t{kFrames / 4} * frameBytes : 0;
        NetStreamCutter cutter;
        uint32_t next = 0, takenThisFeed = 0;
        bool inOrder = true;
        auto take = [&](const uint8_t* m, size_t size) {
            if (takenThisFeed == kBound) return kNetTakeHold;
            ++takenThisFeed;
            inOrder = inOrder && size == frameBytes && Net_ReadU32(m + 12) == next;
            ++next;
            return kNetTakeNext;
        };
        size_t fed = stream.size() - late;
        ASSERT_TRUE(cutter.Feed(stream.data(), fed, true, take));
        for (int feeds = 0; next < kFrames && feeds < 10000; ++feeds) {
            takenThisFeed = 0;
            const size_t more = std::min(stream.size() - fed, size_t{arriving} * frameBytes);
            ASSERT_TRUE(cutter.Feed(stream.data() + fed, more, true, take));
            fed += more;
        }
        EXPECT_EQ(next, kFrames) << arriving;
        EXPECT_TRUE(inOrder) << arriving;
        EXPECT_EQ(cutter.Waiting(), 0u) << arriving;
        EXPECT_LE(cutter.Moved(), stream.size()) << arriving;
    }
}

}  // namespace
