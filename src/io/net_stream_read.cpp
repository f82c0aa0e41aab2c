#include "io/net_stream_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/switches.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/net_address.h"
#include "io/net_rudp.h"
#include "io/net_server.h"
#include "io/net_shared.h"
#include "io/net_socket.h"
#include "io/net_websocket_server.h"
#include "platform/socket_system.h"

using namespace net_internal;

namespace {

// A frame payload of at least this many bytes is read from the socket straight into the block
// its buffer takes over; the header then costs a read of its own, which a smaller copy does not
// repay.
constexpr size_t kDirectFrameMin = 16 * 1024;

}  // namespace

// --- streams ---------------------------------------------------------------------------------

twSocket::ReadResult twSocket::ReadStream(twServer* via) {
    if (wsClient) return ReadWebSocketClient();
    if (!hasStaging || handle < 0) return ReadResult::Nothing;
    // A WebSocket peer that leaves what it is sent unread (a pong waits for it, or more than a
    // little) is not read until it takes it: its pings and requests stay with the system.
    const bool paused = wsServerSide && (pongDue || QueuedBytes() > kNetWsReadPauseQueue);
    if (Holding()) {
        // What was held back goes first, also while the peer's reads pause (it was read
        // already, and a send failing meanwhile would end the connection with it unposted);
        // while some still waits, nothing more is read, so the peer's further bytes stay with
        // the system.
        PostHeld(via);
        if ((via && !via->clients.Contains(this)) || Holding() || paused) return ReadResult::Read;
        // Nothing more waits: no probe of the socket (a blocking one would wait for the peer).
        if (BytesAvailable() <= 0) return ReadResult::Read;
    }
    if (paused) return ReadResult::Nothing;
    if (via && state == kNetStateGreeted && !wsServerSide) {
        const ReadResult r = ReadReply(via);
        if (r != ReadResult::Read || !via->clients.Contains(this) || state == kNetStateGreeted) return r;
    }
    if (AtPostBound()) return ReadResult::Nothing;
    const long waiting = BytesAvailable();
    if (waiting <= 0) {
        // Readable with nothing waiting: the peer closed (a receive gives 0) or an error.
        uint8_t probe[1];
        const long n = Receive(probe, 1, kSockReceivePeek);
        if (n == 0 || (n < 0 && Sockets()->LastError() != kSockErrWouldBlock)) return ReadResult::Closed;
        return ReadResult::Nothing;
    }
    // Every byte waiting now is taken in this read, and whatever is not a large frame's payload
    // reaches the cutter as one run, so messages come out as if it were all read in one call.
    size_t left = static_cast<size_t>(waiting);
    bool read = false;
    while (left > 0) {
        if (direct.block) {
            const size_t got = ReceiveUpTo(direct.block + direct.filled, std::min(direct.size - direct.filled, left));
            if (got == 0) break;
            read = true;
            left -= got;
            direct.filled += got;
            if (direct.filled == direct.size) DeliverDirectFrame();
            if (AtPostBound()) break;  // the rest waits with the system
            continue;
        }
        if (left + kNetFrameHeaderSize > staging.size()) staging.resize(left + 16 * 1024);
        size_t got = 0;
        if (pendingStream.Waiting() == 0 && left >= kNetFrameHeaderSize + kDirectFrameMin && CanReadDirect(via) &&
            (framed || (via && !via->raw))) {
            // A framed connection with this much waiting most likely holds one large frame: its
            // header comes into the staging block and the rest, in the same receive, into a
            // block the event's buffer can take over as it is.
            size_t consumed = 0;
            got = ReceiveSpeculative(left, &consumed);
            left -= consumed;
            read = read || consumed > 0;
            if (direct.block) {
                if (direct.filled < direct.size) continue;  // the rest goes straight into the block
                DeliverDirectFrame();
            }
        }
        const size_t rest = ReceiveUpTo(staging.data() + got, left);
        left -= rest;
        got += rest;
        if (got == 0) break;
        read = true;
        if (wsServerSide) return ReadWebSocket(via, staging.data(), got) ? ReadResult::Read : ReadResult::Closed;
        if (!CutAndHandle(via, staging.data(), got)) return ReadResult::Closed;
        if (via && !via->clients.Contains(this)) return ReadResult::Read;  // refused and freed by its handler
        // A large frame left waiting for its rest takes its own block now, so the rest is read
        // straight into it rather than gathered behind what waits.
        if (!Holding() && pendingStream.Waiting() > kNetFrameHeaderSize && CanReadDirect(via)) {
            const uint8_t* held = pendingStream.WaitingData();
            if (StartDirectFrame(held, held + kNetFrameHeaderSize, pendingStream.Waiting() - kNetFrameHeaderSize))
                pendingStream.Clear();
        }
        break;
    }
    return read ? ReadResult::Read : ReadResult::Nothing;
}

size_t twSocket::ReceiveUpTo(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const long n = Receive(out + got, static_cast<long>(size - got), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t twSocket::ReceiveSpeculative(size_t waiting, size_t* consumed) {
    *consumed = 0;
    const size_t spare = waiting - kNetFrameHeaderSize;
    auto* block = static_cast<uint8_t*>(std::malloc(spare));
    if (!block) return 0;
    const long n = Sockets()->ReceiveTwo(handle, staging.data(), kNetFrameHeaderSize, block, spare);
    if (n <= static_cast<long>(kNetFrameHeaderSize)) {
        std::free(block);
        *consumed = n > 0 ? static_cast<size_t>(n) : 0;
        return *consumed;
    }
    *consumed = static_cast<size_t>(n);
    const size_t inBlock = static_cast<size_t>(n) - kNetFrameHeaderSize;
    const uint32_t payload = Net_ReadU32(staging.data() + 8);
    const bool large = Net_ReadU32(staging.data()) == kNetFrameMagic &&
                       Net_ReadU32(staging.data() + 4) == kNetFrameHeaderSize && payload >= kDirectFrameMin &&
                       uint64_t{kNetFrameHeaderSize} + payload <= kNetMaxFrame;
    if (!large) {
        // Not the frame hoped for: the bytes reach the cutter as if read in one piece.
        std::memcpy(staging.data() + kNetFrameHeaderSize, block, inBlock);
        std::free(block);
        return *consumed;
    }
    size_t tail = 0;
    if (inBlock > payload) {
        // The frame is whole and the next bytes came with it: they go on through the cutter.
        tail = inBlock - payload;
        std::memcpy(staging.data(), block + payload, tail);
    }
    if (payload != spare) {
        if (auto* sized = static_cast<uint8_t*>(std::realloc(block, payload))) {
            block = sized;
        } else if (payload > spare) {
            // No room to finish it here: the bytes go to the cutter, which waits for the rest.
            std::memcpy(staging.data() + kNetFrameHeaderSize, block, inBlock);
            std::free(block);
            return *consumed;
        }
    }
    direct = DirectFrame{block, payload, inBlock - tail};
    return tail;
}

// Only a message that would reach DeliverData unchanged may skip the cutter: not on the debug
// link, not while the hex dump is on, and for a server's client only once it is connected.
bool twSocket::CanReadDirect(const twServer* via) const {
    if (debugLink || index < 0 || wsServerSide || g_CommandLine.networkDebug) return false;
    return !via || (state == kNetStateConnected && !Net_IsDatagramKind(via->type));
}

bool twSocket::StartDirectFrame(const uint8_t* header, const uint8_t* present, size_t presentSize) {
    if (Net_ReadU32(header) != kNetFrameMagic || Net_ReadU32(header + 4) != kNetFrameHeaderSize) return false;
    const uint32_t payload = Net_ReadU32(header + 8);
    if (payload < kDirectFrameMin || uint64_t{kNetFrameHeaderSize} + payload > kNetMaxFrame || presentSize >= payload)
        return false;
    auto* block = static_cast<uint8_t*>(std::malloc(payload));
    if (!block) return false;  // the cutter keeps the frame; it fails where a copy would
    if (presentSize) std::memcpy(block, present, presentSize);
    direct = DirectFrame{block, payload, presentSize};
    return true;
}

void twSocket::DeliverDirectFrame() {
    uint8_t* block = direct.block;
    const size_t size = direct.size;
    direct = DirectFrame{};
    DeliverPayload(block, size, 0);
}

// Cuts the bytes (after what waited) into messages and hands each on; false when a header
// broke the limits and the connection must close.
bool twSocket::CutAndHandle(twServer* via, const uint8_t* bytes, size_t count, int messageType) {
    const bool framedConnection = framed || debugLink || (via && !via->raw);
    NetCut refused = NetCut::Take;
    const bool ok = pendingStream.Feed(bytes, count, framedConnection, [&](const uint8_t* message, size_t size) {
        // Past the bound the message is held as it was cut, with its own type: cut again later
        // as bytes, a raw connection's messages would run together and a WebSocket's lose
        // their types.
        if (!debugLink && (Holding() || AtPostBound())) {
            held.Hold(message, size, messageType);
            return kNetTakeNext;
        }
        if (!via) {
            DeliverData(message, size, messageType);
            return kNetTakeNext;
        }
        // A handler that frees this client reads the message before it does.
        via->HandleClientData(this, message, size, messageType);
        return via->clients.Contains(this) ? kNetTakeNext : kNetTakeGone;  // gone: refused and freed by its handler
    }, &refused);
    if (!ok)
        Log(refused == NetCut::Oversize ? "Socket(%d): a frame larger than the limit arrived; closing the connection\n"
                                        : "Socket(%d): a debugger frame smaller than its header arrived; closing the connection\n",
            index);
    return ok;
}

void twSocket::PostHeld(twServer* via) {
    while (!held.Empty() && !AtPostBound()) {
        const uint8_t* message = held.FrontData();
        const size_t size = held.FrontSize();
        const int messageType = held.FrontType();
        if (!via) {
            DeliverData(message, size, messageType);
        } else {
            via->HandleClientData(this, message, size, messageType);
            if (!via->clients.Contains(this)) return;  // refused and freed by its handler
        }
        held.Pop();
    }
}

// A WebSocket client socket: every whole message its client hands out gives the first engine
// frame in it (message type 2 for text, 1 for binary). One update hands out what one poll of
// the client read, up to the connection's bound; the rest waits in the client.
twSocket::ReadResult twSocket::ReadWebSocketClient() {
    ReadResult result = ReadResult::Nothing;
    const uint8_t* message = nullptr;
    size_t length = 0;
    bool text = false;
    if (AtPostBound() || !wsClient->Receive(&message, &length, &text)) return result;
    do {
        size_t size = 0;
        if (length == 0 || Net_CutMessage(message, length, false, &size) != NetCut::Take) {
            Log("Got a WebSocket message, but UnpackPWS() didn't like it, dropping!\n");
            continue;
        }
        DeliverData(message, size, text ? 2 : 1);
        result = ReadResult::Read;
    } while (wsClient && !AtPostBound() && wsClient->TakeReceived(&message, &length, &text));
    return result;
}

// --- datagrams and delivery ------------------------------------------------------------------

void twSocket::ReadDatagrams() {
    if (handle < 0) return;
    for (int guard = 0; guard < 4096 && !AtPostBound(); ++guard) {
        long waiting = BytesAvailable();
        if (waiting <= 0) {
            // A zero-length datagram shows no bytes but keeps the socket readable: take it out.
            uint8_t ready = 0;
            if (Sockets()->PollReadable(&handle, 1, &ready) <= 0 || !ready) return;
            waiting = 0;
        }
        if (staging.size() < static_cast<size_t>(waiting) + 1) staging.resize(static_cast<size_t>(waiting) + 32 * 1024);
        uint32_t from = 0;
        int fromPort = 0;
        const long n = Sockets()->ReceiveFrom(handle, staging.data(), staging.size(), &from, &fromPort);
        if (n < 0) return;
        if (n == 0) continue;
        ip = Network_AddressText(from);
        port = fromPort;
        if (reliableUdp) {
            const uint8_t* payload = nullptr;
            size_t size = 0;
            if (RUDP_ParsePacket(index, staging.data(), static_cast<size_t>(n), ip.c_str(), port, &payload, &size))
                DeliverData(payload, size, 0);
            continue;
        }
        DeliverData(staging.data(), static_cast<size_t>(n), 0);
    }
}

void twSocket::DeliverData(const uint8_t* data, size_t size, int messageType) {
    if (g_CommandLine.networkDebug) {
        Log("RCV : ");
        Log("%s", Network_HexDump(data, size).c_str());
    }
    if (debugLink || index < 0) return;  // only the main thread's script sockets post events
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    Net_MessagePayload(data, size, &payload, &payloadSize);
    // The buffer takes a copy made without clearing it first.
    auto* copy = static_cast<uint8_t*>(std::malloc(payloadSize ? payloadSize : 1));
    if (!copy) return;
    if (payloadSize) std::memcpy(copy, payload, payloadSize);
    DeliverPayload(copy, payloadSize, messageType);
}

void twSocket::PostHeldBeforeClosing() {
    while (!held.Empty()) {
        DeliverData(held.FrontData(), held.FrontSize(), held.FrontType());
        held.Pop();
    }
}

bool twSocket::AtPostBound() {
    if (postPass != g_updatePass) {
        postPass = g_updatePass;
        postsThisPass = 0;
    }
    return postsThisPass >= kNetPostsPerUpdate;
}

void twSocket::DeliverPayload(uint8_t* block, size_t payloadSize, int messageType) {
    AtPostBound();  // starts the count of a new update
    ++postsThisPass;
    const int buffer = Buffer_CreateFromMemory(block, static_cast<int>(payloadSize), true, eBuffer_Fixed, 1);
    if (buffer < 0) return;
    const int map = NewMap();
    if (map < 0) {
        Buffer_Free(buffer);
        return;
    }
    DsMap_AddReal(map, "type", 3);
    DsMap_AddReal(map, "id", index);
    DsMap_AddReal(map, "buffer", buffer);
    DsMap_AddReal(map, "size", static_cast<double>(payloadSize));
    DsMap_AddString(map, "ip", ip.c_str());
    DsMap_AddReal(map, "port", port);
    if (messageType) DsMap_AddReal(map, "message_type", messageType);
    Async_PostEventWithBuffer(map, buffer, kNetAsyncEvent);
}
