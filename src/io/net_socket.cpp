/*
 * Opens, configures and closes the system sockets behind a connection, and moves outgoing bytes to
 * the system. Send first refuses while a handshake is ahead, then SendNow picks the route: the
 * WebSocket client, a server-side WebSocket frame, one datagram, or the plain stream. Both stream
 * routes end in SendStream, which queues what the system leaves, and FlushSendQueue must be called
 * later to move that on. The two share handle, sendQueue and sendFailed, and once sendFailed is
 * set neither sends again. Datagrams bypass the queue.
 */
#include "io/net_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/buffer.h"
#include "io/net_address.h"
#include "io/net_shared.h"
#include "platform/socket_system.h"

using namespace net_internal;

namespace {

// Bytes of staging an accepted client gets when InitAccepted is asked for it.
constexpr size_t kClientStaging = 4 * 1024;

}  // namespace

// --- the system layer ------------------------------------------------------------------------

twSocket::twSocket(int kind) : type(kind) {}

// Close leaves both handles at -1 and the owned pointers null, so an explicit Close before
// destruction releases nothing twice.
twSocket::~twSocket() { Close(); }

// Takes over a handle the system has already opened. Without staging, hasStaging stays false and
// the per-frame update does not read this socket.
void twSocket::InitAccepted(int acceptedHandle, int acceptedType, bool withStaging) {
    handle = acceptedHandle;
    type = acceptedType;
    if (withStaging) GiveStaging(kClientStaging);
}

// Kinds 0, 6 and 7 open a stream and kind 1 a datagram socket; any other kind is refused before a
// handle exists. A step that fails after the open leaves handle set, so the socket still has to be
// closed.
int twSocket::CreateOSSocket() {
    ISocketSystem* sys = Sockets();
    const bool stream = type == 0 || type == 6 || type == 7;
    if (!stream && type != 1) return -1;
    handle = sys->Open(stream);
    if (handle < 0) {
        Log("Error: Can't create socket\n");
        return -1;
    }
    if (stream) {
        if (sys->SetNoDelay(handle, true) != 0) {
            Log("Error (0x%8x): Could not set socket option\n", sys->LastError());
            return sys->LastError();
        }
        // Linger is switched on for a debugger link only. With a linger time of zero, closing
        // drops unsent data and resets the connection instead of finishing in the background.
        if (sys->SetLinger(handle, debugLink, 0) != 0) {
            Log("Error (0x%08x): Could not set socket option\n", sys->LastError());
            return sys->LastError();
        }
    }
    // A failure here is only logged and the socket is still used.
    if (sys->SetNonBlocking(handle, true) != 0) Log("Error: Can't put socket into ASYNC mode\n");
    int r = sys->SetTimeout(handle, true, receiveTimeout);
    if (r != 0) return r;
    return sys->SetTimeout(handle, false, sendTimeout);
}

// Unlike CreateOSSocket, this opens a stream for any kind but 1 and sets no options or timeouts.
int twSocket::MakeSystemSocket() {
    handle = Sockets()->Open(type != 1);
    if (handle < 0) Log("Error: Can't create socket\n");
    return handle < 0 ? -1 : 0;
}

int twSocket::Bind(int toPort, bool loopbackOnly) {
    ISocketSystem* sys = Sockets();
    const uint32_t address = loopbackOnly ? 0x7F000001u : 0;
    int r = sys->Bind(handle, address, toPort);
    if (r == 0) return 0;
    Log("Error (0x%8x): Can't bind port\n", sys->LastError());
    Log("Setting SO_REUSEADDR and retrying...");
    // Address reuse is asked for only after a plain bind was refused, for example because old
    // connections on the port are still in their closing wait. The second result is final.
    sys->SetReuseAddress(handle);
    r = sys->Bind(handle, address, toPort);
    if (r != 0) Log("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", sys->LastError());
    return r;
}

int twSocket::Listen(int backlog) {
    const int r = Sockets()->Listen(handle, backlog);
    if (r != 0) Log("Error: Can't listen to socket\n");
    return r;
}

long twSocket::Receive(void* bytes, long size, int flags) {
    return Sockets()->Receive(handle, bytes, static_cast<size_t>(size), flags | ioFlags);
}

// The -1 for a socket without a handle lets callers tell a closed connection from one with nothing
// waiting, which gives 0.
long twSocket::BytesAvailable() { return handle < 0 ? -1 : Sockets()->BytesAvailable(handle); }

// Looks at a connect in progress without waiting: 0 still under way, 1 connected, -1 failed. A
// failed connect can also make the socket writable, so the pending error decides between the last
// two.
int twSocket::PollConnect() {
    ISocketSystem* sys = Sockets();
    const int ready = sys->PollWritable(handle, 0);
    if (ready == 0) return 0;
    return ready == 1 && sys->PendingError(handle) == 0 ? 1 : -1;
}

int twSocket::SetTimeouts(int receiveMs, int sendMs) {
    // Stored before the handle is checked, so values set on an unopened socket are applied when
    // CreateOSSocket opens it.
    receiveTimeout = receiveMs;
    sendTimeout = sendMs;
    if (handle < 0) return 0;
    const int r = Sockets()->SetTimeout(handle, true, receiveMs);
    if (r != 0) return r;
    return Sockets()->SetTimeout(handle, false, sendMs);
}

int twSocket::SetLinger() {
    if (Sockets()->SetLinger(handle, true, 0) == 0) return 0;
    const int error = Sockets()->LastError();
    Log("Error (0x%08x): Could not set socket option\n", error);
    // A failure must not look like success, so an error code of 0 is turned into -1.
    return error ? error : -1;
}

int twSocket::ReadPeerName() {
    uint32_t address = 0;
    int peerPort = 0;
    // On failure 0 is returned, and ip and otherPort keep their old values.
    if (Sockets()->PeerName(handle, &address, &peerPort) != 0) return 0;
    ip = Network_AddressText(address);
    otherPort = peerPort;
    return peerPort;
}

// Closes the connection's own handle but keeps the buffers, the queue and the broadcast handle.
// The -1 makes later sends fail early and a second call harmless.
void twSocket::CloseHandle() {
    if (handle >= 0) Sockets()->Close(handle);
    handle = -1;
}

// Releases everything the socket holds. Bytes still in the send queue are dropped, not sent, so a
// caller that wants them delivered must flush first.
void twSocket::Close() {
    wsClient.reset();
    wsConnecting = false;
    CloseHandle();
    if (broadcastHandle >= 0) Sockets()->Close(broadcastHandle);
    broadcastHandle = -1;
    delete receiveBuffer;
    receiveBuffer = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(staging);
    std::vector<uint8_t>().swap(sendBuffer);
    sendQueue.Clear();
    pongDue = false;
    pendingStream.Clear();
    // The block of a half-read direct frame comes from malloc, so it goes back through free, not
    // delete.
    std::free(direct.block);
    direct = DirectFrame{};
    hasStaging = false;
}

// --- sending -------------------------------------------------------------------------------

long twSocket::Send(const void* bytes, long size) { return RefusedBeforeHandshake() ? -1 : SendNow(bytes, size); }

// A send before the engine's handshake reply would reach the server first and fail the login.
bool twSocket::RefusedBeforeHandshake() const {
    if (!HandshakeAhead()) return false;
    Log("Socket(%d): nothing may be sent before the connection's handshake has completed\n", index);
    return true;
}

long twSocket::SendNow(const void* bytes, long size, bool own) {
    if (size < 0) return -1;
    // Checked before the handle, because a WebSocket client carries the connection itself and
    // handle may be -1.
    if (wsClient) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        const size_t n = static_cast<size_t>(size);
        return (own ? wsClient->SendOwn(b, n) : wsClient->Send(b, n, wsSendText)) ? size : -1;
    }
    if (handle < 0) return -1;
    // During the upgrade the HTTP reply must go out unframed, so framing starts only once the
    // state has moved on.
    if (wsServerSide && state != kNetStateUpgrade) {
        // The peer's reader takes no larger message: it would close the connection on it.
        if (static_cast<uint64_t>(size) > kWsMaxMessage) return RefusedAsTooLarge();
        // Opcode 1 marks a text message and 2 a binary one.
        return SendWebSocketFrame(wsSendText ? 1 : 2, bytes, static_cast<size_t>(size), own);
    }
    if (!Net_IsStreamKind(type)) {
        // A connected datagram socket: one datagram carries no more, whichever call sends it.
        if (size > kNetMaxDatagram) return RefusedAsTooLarge();
        return Sockets()->Send(handle, bytes, static_cast<size_t>(size), ioFlags | kSockSendNoWait);
    }
    // The debugger's reader takes no frame past the engine's cap: a larger reply would end the link.
    if (debugLink && static_cast<uint64_t>(size) > kNetMaxFrame) return RefusedAsTooLarge();
    return SendStream(bytes, static_cast<size_t>(size), nullptr, 0, own);
}

long twSocket::SendOwn(const void* bytes, long size) { return SendNow(bytes, size, true); }

long twSocket::RefusedAsTooLarge() {
    // The false says that no byte of this message has gone out. When the call returns true the
    // whole connection counts as failed, and the queue is emptied because nothing may follow.
    if (NetSendQueue_Refused(NetSendQueue::Added::TooLarge, index, false, debugLink ? NetSender::DebuggerLink : NetSender::Game)) {
        sendFailed = true;
        sendQueue.Clear();
    }
    return -1;
}

long twSocket::SendWebSocketFrame(int opcode, const void* bytes, size_t size, bool own) {
    std::vector<uint8_t> frame;
    WebSocket_AppendFrame(frame, opcode, static_cast<const uint8_t*>(bytes), size, false);
    // Reports the payload size, not the longer framed size, so callers can compare it with what
    // they passed.
    return SendStream(frame.data(), frame.size(), nullptr, 0, own) < 0 ? -1 : static_cast<long>(size);
}

long twSocket::SendStream(const void* first, size_t firstSize, const void* second, size_t secondSize, bool own) {
    if (handle < 0 || sendFailed) return -1;
    const size_t total = firstSize + secondSize;
    size_t went = 0;
    // With bytes already queued the direct send is skipped, since new bytes would otherwise
    // overtake older ones.
    if (QueuedBytes() == 0) {
        ISocketSystem* sys = Sockets();
        // A synchronous connect leaves its socket blocking: the send takes what the system takes
        // now and the queue keeps the rest, so a peer that reads nothing never holds the frame.
        const int flags = ioFlags | kSockSendNoWait;
        const long n = secondSize ? sys->SendTwo(handle, first, firstSize, second, secondSize, flags)
                                  : sys->Send(handle, first, firstSize, flags);
        if (n < 0 && sys->LastError() != kSockErrWouldBlock) return -1;
        // A full system buffer counts as zero bytes taken, so the whole piece goes to the queue.
        went = n < 0 ? 0 : static_cast<size_t>(n);
        if (went >= total) return static_cast<long>(total);
    }
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    // Splits what went over the two ranges. With 12 and 100 bytes and 40 taken, intoFirst is 12
    // and intoSecond 28, so 0 and 72 bytes are queued. With 5 taken, 7 and 100 are.
    const size_t intoFirst = std::min(went, firstSize), intoSecond = went - intoFirst;
    const uint8_t* restOfSecond = secondSize ? b + intoSecond : nullptr;
    const NetSendQueue::Added added =
        own ? sendQueue.AddOwn(a + intoFirst, firstSize - intoFirst, restOfSecond, secondSize - intoSecond)
            : sendQueue.Add(a + intoFirst, firstSize - intoFirst, restOfSecond, secondSize - intoSecond);
    if (added == NetSendQueue::Added::Queued) return static_cast<long>(total);
    // went > 0 tells that the peer already has the start of this piece. If the refusal does not
    // fail the connection, only this send is lost.
    if (!NetSendQueue_Refused(added, index, went > 0, debugLink ? NetSender::DebuggerLink : NetSender::Game)) return -1;
    sendFailed = true;
    sendQueue.Clear();
    return -1;
}

bool twSocket::FlushSendQueue() {
    // A failed socket reports false again on each call; one without a handle has nothing to flush
    // and reports true.
    if (sendFailed || handle < 0) return !sendFailed;
    ISocketSystem* sys = Sockets();
    while (QueuedBytes() > 0) {
        const long n = sys->Send(handle, sendQueue.Data(), QueuedBytes(), ioFlags | kSockSendNoWait);
        if (n < 0) {
            if (sys->LastError() == kSockErrWouldBlock) return true;
            sendFailed = true;
            return false;
        }
        // Zero bytes taken ends the loop, which would otherwise spin without progress.
        if (n == 0) return true;
        sendQueue.Take(static_cast<size_t>(n));
    }
    // Reached only with the queue empty. The flag is cleared first so one ping gets one pong, and
    // sending it can itself fail the socket, hence the final check of sendFailed.
    if (pongDue && !wsCloseSent) {
        pongDue = false;
        SendWebSocketFrame(10, pong, pongSize, true);
    }
    return !sendFailed;
}

// --- datagrams -----------------------------------------------------------------------------

int twSocket::SendToAddress(const char* host, int toPort, const void* bytes, long size, long* sent) {
    if (sent) *sent = 0;
    if (size > kNetMaxDatagram) return static_cast<int>(RefusedAsTooLarge());
    uint32_t address = 0;
    if (!Network_ResolveAddress(host, &address)) return -1;
    const long n = Sockets()->SendTo(handle, bytes, static_cast<size_t>(size), address, toPort);
    if (sent) *sent = n < 0 ? 0 : n;
    if (n < 0) {
        Network_LogSocketError();
        return -2;
    }
    return n == size ? 0 : -3;
}

int twSocket::SendBroadcast(int toPort, const void* bytes, long size) {
    if (size > kNetMaxDatagram) return static_cast<int>(RefusedAsTooLarge());
    ISocketSystem* sys = Sockets();
    // Broadcasts use a datagram socket of their own, opened on first use and kept until Close. If
    // it cannot be set up it is closed again, so the next call starts afresh.
    if (broadcastHandle < 0) {
        broadcastHandle = sys->Open(false);
        if (broadcastHandle < 0) return -1;
        if (sys->SetBroadcast(broadcastHandle) != 0) {
            sys->Close(broadcastHandle);
            broadcastHandle = -1;
            return -1;
        }
    }
    const long n = sys->SendTo(broadcastHandle, bytes, static_cast<size_t>(size), 0xFFFFFFFFu, toPort);
    if (n < 0) {
        Network_LogSocketError();
        return -2;
    }
    return n == size ? 0 : -3;
}

long twSocket::SendTo(const char* host, int toPort, const void* data, long size, bool withFrame) {
    if (size < 0) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    long total = size;
    // Header and payload are joined because they must travel as one datagram. A 100-byte payload
    // with the 12-byte header sends and returns 112.
    if (withFrame) {
        sendBuffer.resize(static_cast<size_t>(size) + kNetFrameHeaderSize);
        Net_WriteU32(sendBuffer.data(), kNetFrameMagic);
        Net_WriteU32(sendBuffer.data() + 4, kNetFrameHeaderSize);
        Net_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(size));
        if (size) std::memcpy(sendBuffer.data() + kNetFrameHeaderSize, data, static_cast<size_t>(size));
        bytes = sendBuffer.data();
        total += kNetFrameHeaderSize;
    }
    const int r = SendToAddress(host, toPort, bytes, total);
    return r == 0 ? total : r;
}
