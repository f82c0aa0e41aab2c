// The send queue of one stream connection: the bytes the system has not taken yet, in the
// order they were sent.
// Owns: the queue's storage and the count of every queue's bytes together (with the bytes that
// wait outside a queue and count towards the same total).
// Invariant: the storage never holds more than the connection's bound (kNetSendQueueMax), and
// the bytes of all queues together never pass the total bound for the game's sends; a send that
// would pass either is refused whole. What the engine sends of its own (handshake messages,
// pongs, close answers, refusals) is small and bounded by the connection's rules, so it skips
// the total: a game that filled every queue never makes the engine break its own protocol. What goes out only moves the queue's start; the bytes left are moved to the
// front of the storage once what went is at least what is left, or when room is needed, so a
// slow reader costs about one move of its bytes, not one per update.
// Threads: the socket table's lock ("SocketMutex") covers every queue and the total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/net_frames.h"

// A peer that takes nothing for this long holds two of the largest frames: its connection fails.
inline constexpr size_t kNetSendQueueMax = 2 * kNetMaxFrame;
// What all connections together may hold waiting: a send that would pass it fails its
// connection as a full queue does.
inline constexpr size_t kNetSendQueueTotalMax = 4 * kNetMaxFrame;

class NetSendQueue {
public:
    NetSendQueue() = default;
    ~NetSendQueue() { Clear(); }
    NetSendQueue(const NetSendQueue&) = delete;
    NetSendQueue& operator=(const NetSendQueue&) = delete;

    // TooLarge is never Add's answer: the senders use it for a message over what their
    // connection carries, so that every refusal is logged by one function.
    enum class Added { Queued, ConnectionFull, AllFull, TooLarge };
    // The two ranges after what waits; nothing is queued when a bound would be passed.
    Added Add(const uint8_t* first, size_t firstSize, const uint8_t* second = nullptr, size_t secondSize = 0) {
        return Put(first, firstSize, second, secondSize, true);
    }
    // The engine's own bytes: bounded by the connection's bound only (they still count in the
    // total, so the game's next send sees them).
    Added AddOwn(const uint8_t* first, size_t firstSize, const uint8_t* second = nullptr, size_t secondSize = 0) {
        return Put(first, firstSize, second, secondSize, false);
    }
    size_t Size() const { return m_bytes.size() - m_start; }
    // The waiting bytes (Size() of them); valid until the next Add, Take or Clear.
    const uint8_t* Data() const { return m_bytes.data() + m_start; }
    // The first `count` waiting bytes went out.
    void Take(size_t count);
    // Drops what waits and gives the storage back.
    void Clear();
    // The storage the queue holds, and the bytes moved towards its front so far.
    size_t Storage() const { return m_bytes.capacity(); }
    uint64_t Moved() const { return m_moved; }

    // The bytes every queue holds together.
    static size_t TotalBytes();
    // Bytes waiting outside any queue that the game sent as it sends on a stream (reliable
    // datagrams waiting for their acknowledgement) count towards the same total: false, nothing
    // counted, when they would pass it. Each counted byte is given back once it stops waiting.
    static bool CountOutside(size_t bytes);
    static void UncountOutside(size_t bytes);
    // Lowers the total bound (tests); 0 restores kNetSendQueueTotalMax.
    static void SetTotalBound(size_t bound);

private:
    Added Put(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize, bool withinTotal);
    // Room for `more` bytes after those waiting, within the connection's bound.
    void MakeRoom(size_t more);
    void MoveToFront(size_t capacity);

    std::vector<uint8_t> m_bytes;
    size_t m_start = 0;  // the first waiting byte in m_bytes
    uint64_t m_moved = 0;
};

// Who a refused send was for: the game (its lines name the socket) or the debugger link (whose
// replies the game never sent, so its lines say so).
enum class NetSender { Game, DebuggerLink };

// A send to connection `index` that Add refused (or that its sender found larger than the
// connection carries), logged as every connection kind logs it: true when the connection must
// close (part of the piece went already, so the stream would lose its order, or its own queue
// is full; or a debugger reply is dropped, for which the debugger would wait for ever), false
// when the send is refused whole and it stays.
bool NetSendQueue_Refused(NetSendQueue::Added how, int index, bool partlySent, NetSender who = NetSender::Game);
