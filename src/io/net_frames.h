// The engine's message framing on streams and datagrams: the frame and debugger headers, the
// handshake's messages and check words, the cutting of received bytes into messages, and the
// cut messages a connection holds back for a later update.
// Owns: nothing shared (pure functions over byte ranges; each connection owns its cutter and
// its held messages).
// Invariant: a cut never reaches past the bytes it was given and never announces more than
// kNetMaxFrame bytes; every length is worked out in 64 bits.
// Threads: any.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kNetFrameMagic = 0xDEADC0DEu;
inline constexpr uint32_t kNetFrameHeaderSize = 12;
inline constexpr uint32_t kNetDebugMagic = 0xBE11C0DEu;
inline constexpr uint32_t kNetDebugHeaderWord = 44;
// The smallest whole debugger frame (its own header) and the largest frame of any kind.
inline constexpr uint64_t kNetMinDebugFrame = 16;
inline constexpr uint64_t kNetMaxFrame = uint64_t{64} << 20;
// The largest payload one UDP datagram over IPv4 carries: 65,535 bytes less the IP and UDP
// headers.
inline constexpr long kNetMaxDatagram = 65535 - 20 - 8;

// The handshake: the greeting (18 bytes with its zero), the client's 16-byte reply and the
// server's 12-byte answer carry these words; the debugger link shares them.
inline constexpr char kNetGreeting[] = "PW:Studio-Connect";
inline constexpr size_t kNetGreetingSize = sizeof kNetGreeting;  // 18
inline constexpr char kNetRefusal[] = "PW:BYE";
inline constexpr size_t kNetRefusalSize = 6;
inline constexpr uint32_t kNetCheckWord1 = 0xCAFEBABEu;
inline constexpr uint32_t kNetCheckWord2 = 0xDEAFBEADu;
inline constexpr uint32_t kNetCheckWord3 = 0xF00DBEEBu;
inline constexpr uint32_t kNetCheckWord4 = 0xDEADF00Du;

inline uint32_t Net_ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Net_WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

enum class NetCut {
    Take,     // the first `size` bytes are one message
    Wait,     // the bytes begin a frame that has not fully arrived
    Oversize, // a frame header announces more than kNetMaxFrame bytes: close the connection
    TooSmall, // a debugger header announces fewer than kNetMinDebugFrame bytes: close
};

// Cuts the next message from `avail` (> 0) bytes. Twelve or more bytes starting with a frame
// header make a frame of 12 plus its payload, with a debugger header a frame of the size in
// its third word; anything else is taken whole. Fewer than 12 bytes are taken whole, except on
// a framed connection, where a prefix of either header waits for the rest.
NetCut Net_CutMessage(const uint8_t* bytes, size_t avail, bool framedConnection, size_t* size);

// The payload of a delivered message: after a frame header, at most the bytes present.
void Net_MessagePayload(const uint8_t* bytes, size_t size, const uint8_t** payload, size_t* payloadSize);

// The handshake messages: true when the bytes are exactly the greeting / hold the reply's
// words (at least 12 bytes) / are the answer.
bool Net_IsGreeting(const uint8_t* bytes, size_t size);
bool Net_IsReply(const uint8_t* bytes, size_t size);
bool Net_IsAnswer(const uint8_t* bytes, size_t size);
void Net_WriteReply(uint8_t out[16]);
void Net_WriteAnswer(uint8_t out[12]);

// What a taker of cut messages says of each: the connection has gone, take the next, or hold
// this message and the rest until the next feed (a bool taker says only Gone or Next).
enum NetTake : int { kNetTakeGone = 0, kNetTakeNext = 1, kNetTakeHold = 2 };

// Whole messages a connection cut but may not post in this update, each with its own bytes and
// message type, kept in order for the next. Their bytes share one block and their records one
// list; taking one only moves the start, and both are let go once the last is taken.
class NetHeldMessages {
public:
    // A message comes from one read of a socket (whose count of waiting bytes is an int) or is a
    // WebSocket message within kNetMaxFrame: its size fits the record's 32 bits.
    void Hold(const uint8_t* bytes, size_t size, int type) {
        assert(size <= UINT32_MAX);
        m_records.push_back(Record{static_cast<uint32_t>(size), type});
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    bool Empty() const { return m_next == m_records.size(); }
    size_t Count() const { return m_records.size() - m_next; }
    // The first held message (not Empty()); valid until the next Hold, Pop or Clear.
    const uint8_t* FrontData() const { return m_bytes.data() + m_frontOffset; }
    size_t FrontSize() const { return m_records[m_next].size; }
    int FrontType() const { return m_records[m_next].type; }
    void Pop() {
        m_frontOffset += m_records[m_next].size;
        if (++m_next == m_records.size()) Clear();
    }
    void Clear() {
        std::vector<uint8_t>().swap(m_bytes);
        std::vector<Record>().swap(m_records);
        m_next = m_frontOffset = 0;
    }

private:
    // Eight bytes a message: a flood of the smallest messages holds about what it sent.
    struct Record {
        uint32_t size;
        int32_t type;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<Record> m_records;
    size_t m_next = 0, m_frontOffset = 0;
};

// The cutting of a connection's byte stream: bytes that begin an unfinished frame, and whole
// messages held back by the taker, wait here until the next feed. What a feed takes from the
// waiting bytes only moves their start; they are moved to the front of their block once what
// was taken is at least what is left, so a long run held back a little at a time is moved
// about once over, not once per feed.
class NetStreamCutter {
public:
    // Cuts the bytes, after those waiting, into messages handed to take(bytes, size) in order.
    // False when a header broke the limits (*refused tells which; the waiting bytes are
    // dropped). When take says Gone the connection has gone: the cutter is not touched again
    // and Feed returns true at once; when it says Hold, that message and every byte after it
    // wait, in order, for the next feed (which may bring no new bytes).
    template <typename Take>
    bool Feed(const uint8_t* bytes, size_t count, bool framedConnection, Take take, NetCut* refused = nullptr) {
        const uint8_t* base = bytes;
        size_t avail = count;
        const bool fromWaiting = Waiting() > 0;
        if (fromWaiting) {
            m_waiting.insert(m_waiting.end(), bytes, bytes + count);
            base = WaitingData();
            avail = Waiting();
        }
        size_t pos = 0;
        while (pos < avail) {
            size_t size = 0;
            const NetCut cut = Net_CutMessage(base + pos, avail - pos, framedConnection, &size);
            if (cut == NetCut::Wait) break;
            if (cut != NetCut::Take) {
                if (refused) *refused = cut;
                Clear();
                return false;
            }
            const int said = static_cast<int>(take(base + pos, size));
            if (said == kNetTakeGone) return true;
            if (said == kNetTakeHold) break;
            pos += size;
        }
        if (fromWaiting) {
            Consume(pos);
        } else if (pos < avail) {
            m_waiting.assign(base + pos, base + avail);
            m_start = 0;
        }
        return true;
    }
    size_t Waiting() const { return m_waiting.size() - m_start; }
    // The waiting bytes (Waiting() of them); valid until the next feed.
    const uint8_t* WaitingData() const { return m_waiting.data() + m_start; }
    void Clear() {
        std::vector<uint8_t>().swap(m_waiting);
        m_start = 0;
    }
    // Bytes moved towards the front of the waiting block so far.
    uint64_t Moved() const { return m_moved; }

private:
    void Consume(size_t taken) {
        m_start += taken;
        const size_t left = Waiting();
        if (left == 0) {
            m_waiting.clear();
            m_start = 0;
        } else if (m_start >= left) {
            m_moved += left;
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<long>(m_start));
            m_start = 0;
        }
    }

    std::vector<uint8_t> m_waiting;
    size_t m_start = 0;  // the first waiting byte in m_waiting
    uint64_t m_moved = 0;
};
