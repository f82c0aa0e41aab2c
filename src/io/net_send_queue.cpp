#include "io/net_send_queue.h"

#include <algorithm>
#include <cstring>

#include "io/net_shared.h"

namespace {

size_t g_totalBytes = 0;
size_t g_totalBound = kNetSendQueueTotalMax;

// The smallest storage a queue takes: a few of the engine's small frames.
constexpr size_t kMinStorage = 4 * 1024;

}  // namespace

size_t NetSendQueue::TotalBytes() { return g_totalBytes; }
bool NetSendQueue::CountOutside(size_t bytes) {
    if (g_totalBytes + bytes > g_totalBound) return false;
    g_totalBytes += bytes;
    return true;
}
void NetSendQueue::UncountOutside(size_t bytes) { g_totalBytes -= std::min(bytes, g_totalBytes); }
void NetSendQueue::SetTotalBound(size_t bound) { g_totalBound = bound ? bound : kNetSendQueueTotalMax; }

NetSendQueue::Added NetSendQueue::Put(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize,
                                      bool withinTotal) {
    const size_t more = firstSize + secondSize;
    if (more == 0) return Added::Queued;
    if (Size() + more > kNetSendQueueMax) return Added::ConnectionFull;
    if (withinTotal && g_totalBytes + more > g_totalBound) return Added::AllFull;
    MakeRoom(more);
    if (firstSize) m_bytes.insert(m_bytes.end(), first, first + firstSize);
    if (secondSize) m_bytes.insert(m_bytes.end(), second, second + secondSize);
    g_totalBytes += more;
    return Added::Queued;
}

void NetSendQueue::Take(size_t count) {
    count = std::min(count, Size());
    m_start += count;
    g_totalBytes -= count;
    const size_t left = Size();
    if (left == 0) {
        Clear();
    } else if (m_start >= left) {
        MoveToFront(m_bytes.capacity());
    }
}

void NetSendQueue::Clear() {
    g_totalBytes -= Size();
    std::vector<uint8_t>().swap(m_bytes);
    m_start = 0;
}

void NetSendQueue::MakeRoom(size_t more) {
    const size_t need = Size() + more, capacity = m_bytes.capacity();
    if (m_bytes.size() + more <= capacity) return;
    // Moving the bytes left is worth it once what went is at least what is left (or the storage
    // may grow no more); else the storage grows and they are moved with it.
    if (need <= capacity && (m_start >= Size() || capacity >= kNetSendQueueMax)) {
        MoveToFront(capacity);
        return;
    }
    // Doubling, as a vector would, but never past the bound the bytes themselves keep to.
    const size_t grown = std::max({need, 2 * m_bytes.capacity(), kMinStorage});
    MoveToFront(std::min(grown, kNetSendQueueMax));
}

void NetSendQueue::MoveToFront(size_t capacity) {
    const size_t left = Size();
    if (capacity == m_bytes.capacity()) {
        if (m_start == 0) return;
        std::memmove(m_bytes.data(), m_bytes.data() + m_start, left);
        m_bytes.resize(left);
    } else {
        std::vector<uint8_t> storage;
        storage.reserve(capacity);
        storage.insert(storage.end(), m_bytes.begin() + static_cast<long>(m_start), m_bytes.end());
        m_bytes.swap(storage);
    }
    m_moved += left;
    m_start = 0;
}

namespace {

// The debugger answers every request it waits on, and the link has no word for a reply that
// will not come: a link that stayed would leave the debugger waiting for ever. Ended, it is seen
// by the debugger, which may connect again.
bool DebuggerWaitsForTheDroppedReply() {
    net_internal::Log("The debugger link: the debugger waits for the dropped reply; closing the link\n");
    return true;
}

}  // namespace

bool NetSendQueue_Refused(NetSendQueue::Added how, int index, bool partlySent, NetSender who) {
    using net_internal::Log;
    const bool link = who == NetSender::DebuggerLink;
    switch (how) {
        case NetSendQueue::Added::Queued: return false;
        case NetSendQueue::Added::TooLarge:
            // Checked before anything went: the connection stays, but the debugger link's.
            if (link) {
                Log("The debugger link: a reply is larger than the link carries; it is dropped\n");
                return DebuggerWaitsForTheDroppedReply();
            }
            Log("Socket(%d): the message is larger than the connection carries; the send is refused\n", index);
            return false;
        case NetSendQueue::Added::AllFull:
            // Nothing of it went: the stream is whole without it, and the connection stays.
            if (link) {
                Log("The debugger link: the send queues of all connections are full; a reply is dropped\n");
                if (!partlySent) return DebuggerWaitsForTheDroppedReply();
                Log("The debugger link: part of the reply went; closing the link\n");
                return true;
            }
            if (!partlySent) {
                Log("Socket(%d): the send queues of all connections are full; the send is refused\n", index);
                return false;
            }
            Log("Socket(%d): the send queues of all connections are full; closing the connection\n", index);
            return true;
        case NetSendQueue::Added::ConnectionFull:
            if (link) {
                Log("The debugger link: the peer takes nothing and its send queue is full; closing the link\n");
            } else {
                Log("Socket(%d): the peer takes nothing and its send queue is full; closing the connection\n", index);
            }
            return true;
    }
    return true;
}
