/*
 * Connects script sockets, runs the engine's handshake on framed connections and sends framed
 * messages. ConnectWrap goes through Connect for plain streams or ConnectWebSocket for the
 * WebSocket kinds. In synchronous mode both finish in FinishSynchronousConnect before returning;
 * in asynchronous mode they only set a pending flag, and CheckTimeouts must then be called each
 * update to advance the connect and post its result. Both modes share ProcessHandshake, which
 * keeps its place in handshakeStep and its deadline in handshakeStart.
 */
#include "io/net_stream_client.h"

#include <cstring>

#include "core/switches.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/net_address.h"
#include "io/net_server.h"
#include "io/net_shared.h"
#include "io/net_socket.h"
#include "platform/socket_system.h"

// The limit applies to each wait separately, not to the whole connect: the connection, the
// greeting and the answer may each take this long.
int g_network_connect_timeout = 50000;
// When false, a connect blocks its caller until it has succeeded or failed; when true, the outcome
// arrives as an event.
bool g_network_async_connect = false;

using namespace net_internal;

namespace {

// The factor 1000 brings the limit to the unit of Now(): 50000 becomes 50,000,000.
bool TimedOut(uint64_t since) { return Now() - since > static_cast<uint64_t>(g_network_connect_timeout) * 1000u; }

// Reports the outcome of an asynchronous connect; a synchronous one returns its outcome instead.
// WebSocket kinds report an empty ip and port 0. If no map can be made, no event is posted.
void PostConnectResult(twSocket* s, bool succeeded) {
    const int map = NewMap();
    if (map < 0) return;
    const bool ws = s->type == eSocketType_ws || s->type == eSocketType_wss;
    DsMap_AddReal(map, "type", 4);
    DsMap_AddReal(map, "socket", s->index);
    DsMap_AddReal(map, "id", s->index);
    DsMap_AddReal(map, "succeeded", succeeded ? 1 : 0);
    DsMap_AddString(map, "ip", ws ? "" : s->ip.c_str());
    DsMap_AddReal(map, "port", ws ? 0 : s->port);
    Async_PostEvent(map, kNetAsyncEvent);
}

// A connect that completed: a framed connection goes on to the engine's handshake, any other
// is reported to the script now.
void Connected(twSocket* s) {
    if (s->handshakeNeeded) {
        // An earlier connect on this object may have left the step at 3. The handshake itself
        // starts in the next CheckTimeouts call, and the script hears nothing until it ends.
        s->handshakeStep = 0;
        s->handshaking = true;
    } else {
        PostConnectResult(s, true);
    }
}

}  // namespace

// --- connecting ----------------------------------------------------------------------------

int twSocket::Connect(const char* host, int toPort) {
    ISocketSystem* sys = Sockets();
    uint32_t address = 0;
    // Resolved before a handle is opened, so an unknown host leaves the socket as it was. The
    // address and port are kept for the result event.
    if (!Network_ResolveAddress(host, &address)) return -1;
    ip = Network_AddressText(address);
    port = toPort;
    if (handle < 0) {
        handle = sys->Open(true);
        if (handle < 0) {
            Log("Error: Can't create socket\n");
            return -1;
        }
    }
    sys->SetNoDelay(handle, true);
    if (sys->SetLinger(handle, true, 0) != 0) Log("Error (0x%08x): Could not set socket option\n", sys->LastError());
    // Set before the connect so that the call returns at once and the wait is bounded by
    // g_network_connect_timeout, not by the system.
    if (sys->SetNonBlocking(handle, true) != 0) Log("ioctlsocket failed with error: %ld\n", static_cast<long>(sys->LastError()));
    if (sys->Connect(handle, address, toPort) != 0) {
        const int error = sys->LastError();
        // Would-block means the connect is under way. Other errors come back negative, so code 111
        // returns -111, and callers can treat anything below 0 as failure.
        if (error != kSockErrWouldBlock) {
            CloseHandle();
            return error > 0 ? -error : -1;
        }
    }
    // Marked pending even if the connect finished at once; the next CheckTimeouts then finds it
    // writable. Here 0 means started, not connected.
    if (g_network_async_connect) {
        connectPending = true;
        connectStart = Now();
        return 0;
    }
    const int ready = sys->PollWritable(handle, g_network_connect_timeout);
    // Writable alone does not prove success, as a refused connect also ends the wait; the pending
    // error has to be 0 too.
    if (ready == 1 && sys->PendingError(handle) == 0) {
        // A synchronous socket goes back to blocking, so sends that must not wait have to pass
        // kSockSendNoWait.
        sys->SetNonBlocking(handle, false);
        return 0;
    }
    Log(ready == 1 ? "Socket error connecting\n" : "Socket timeout connecting\n");
    CloseHandle();
    return -1;
}

// Returns 0 or a negative value, whatever the kind. In asynchronous mode 0 says only that the
// connect began.
int twSocket::ConnectWrap(const char* url, int toPort, bool withFrames) {
    if (type == eSocketType_ws || type == eSocketType_wss) return ConnectWebSocket(url, toPort, withFrames);
    // Set before connecting, because HandshakeAhead relies on handshakeNeeded to refuse script
    // sends while the connect is pending.
    handshakeNeeded = framed = withFrames;
    connectStart = Now();
    const int r = Connect(url, toPort);
    if (r != 0) {
        Log("Socket ConnectWrap failed error:%d\n", r < 0 ? r : -1);
        return r < 0 ? r : -1;
    }
    if (g_network_async_connect) {
        Log("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0, index);
        return 0;
    }
    return FinishSynchronousConnect();
}

// The engine's handshake of a synchronous connect, serving every server while it waits.
int twSocket::FinishSynchronousConnect() {
    if (handshakeNeeded) {
        handshakeStep = 0;
        // Ends without a deadline of its own, since ProcessHandshake returns 0 once a step has
        // timed out.
        for (;;) {
            const int step = ProcessHandshake();
            if (step == 2) break;
            if (step == 0) {
                // Either the WebSocket client or the handle carries the connection; releasing both
                // covers both kinds.
                wsClient.reset();
                CloseHandle();
                return -1;
            }
            // The peer may be a server in this same process, which could not greet or answer while
            // this loop holds the thread.
            Network_ServeAllServers();
            SleepMs(1);
        }
    }
    Log("Socket(%d): Synchronous connection completed\n", handle);
    return 0;
}

int twSocket::ConnectWebSocket(const char* url, int toPort, bool withFrames) {
    WebSocketUrl parsed;
    if (!WebSocket_ParseUrl(url, type == eSocketType_wss ? 1 : 0, &parsed, nullptr)) {
        Log("Unable to parse WebSocket URL '%s'\n", url ? url : "");
        return -1;
    }
    // The socket's kind wins over the URL's scheme. A parsed port of 80 moves to 443, while one
    // such as 8080 is kept.
    if (type == eSocketType_wss && !parsed.secure) {
        Log("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", url);
        parsed.secure = 1;
        if (parsed.port == 80) parsed.port = 443;
    }
    // A port passed by the caller replaces the URL's, including the 443 chosen above; 0 keeps the
    // URL's.
    if (toPort != 0) parsed.port = toPort;
    wsUrl = parsed;
    handshakeNeeded = framed = withFrames;
    connectStart = Now();
    // The old client is destroyed before the new one is built; plain assignment would have both
    // alive for a moment.
    wsClient.reset();
    wsClient = std::make_unique<PosixWebSocketClient>(index, parsed);
    // While this is set the per-frame update does not read the socket, and script sends on a
    // framed connection are refused.
    wsConnecting = true;
    if (g_network_async_connect) {
        Log("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0, index);
        return 0;
    }
    Log("Socket(%d): Waiting for synchronous connection to %s to complete...\n", index, parsed.host.c_str());
    int state = 0;
    // Waits in short slices so that this process's servers are served in between. State 0 means
    // still connecting and 1 connected; running out of time leaves 0, which fails below like any
    // other value.
    while (state == 0 && !TimedOut(connectStart)) {
        state = wsClient->WaitConnected(50);
        if (state == 0) Network_ServeAllServers();
    }
    wsConnecting = false;
    if (state != 1) {
        wsClient.reset();
        return -1;
    }
    return FinishSynchronousConnect();
}

// --- framed sends and the handshake ------------------------------------------------------------

long twSocket::SendFramed(const void* data, long size) {
    // The handshake check is made here because the datagram and plain stream paths below do not
    // pass through Send.
    if (size < 0 || RefusedBeforeHandshake()) return -1;
    // The peer's reader takes no larger frame (nor a WebSocket a larger message): it would
    // close the connection on it.
    if (static_cast<uint64_t>(size) + kNetFrameHeaderSize > kNetMaxFrame) return RefusedAsTooLarge();
    if (Net_IsDatagramKind(type) && static_cast<uint64_t>(size) + kNetFrameHeaderSize > static_cast<uint64_t>(kNetMaxDatagram))
        return RefusedAsTooLarge();
    if (g_CommandLine.networkDebug) {
        Log("WRI : ");
        Log("%s", Network_HexDump(static_cast<const uint8_t*>(data), static_cast<size_t>(size)).c_str());
    }
    uint8_t header[kNetFrameHeaderSize];
    Net_WriteU32(header, kNetFrameMagic);
    Net_WriteU32(header + 4, kNetFrameHeaderSize);
    Net_WriteU32(header + 8, static_cast<uint32_t>(size));
    // A datagram is one gathered call, never queued: a queue flushed later would send what it
    // holds as one datagram, joining messages. One that meets a full system buffer is not sent,
    // as on every datagram send.
    if (Net_IsDatagramKind(type)) {
        // The result counts the header as well: 100 payload bytes return 112.
        if (handle < 0) return -1;
        const long n = Sockets()->SendTwo(handle, header, sizeof header, data, static_cast<size_t>(size),
                                          ioFlags | kSockSendNoWait);
        return n < 0 ? -1 : n;
    }
    // A plain stream takes the header and the payload in one gathered call; a WebSocket carries
    // the whole frame as one message of its own, so there the two are joined first.
    if (!wsClient && handle >= 0 && !(wsServerSide && state != kNetStateUpgrade))
        return SendStream(header, sizeof header, data, static_cast<size_t>(size));
    // Send then picks the WebSocket route, or returns -1 when there is no connection. sendBuffer
    // keeps its memory between calls.
    sendBuffer.resize(static_cast<size_t>(size) + kNetFrameHeaderSize);
    std::memcpy(sendBuffer.data(), header, sizeof header);
    if (size) std::memcpy(sendBuffer.data() + kNetFrameHeaderSize, data, static_cast<size_t>(size));
    return Send(sendBuffer.data(), size + static_cast<long>(kNetFrameHeaderSize));
}

// Takes the whole block or, when too little waits, nothing: with 10 of 12 bytes there it returns
// false and leaves the 10 for a later call. The loop is for receives that return less than asked.
bool twSocket::ReadBlock(uint8_t* out, size_t size) {
    if (BytesAvailable() < static_cast<long>(size)) return false;
    size_t got = 0;
    while (got < size) {
        const long n = Receive(out + got, static_cast<long>(size - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Returns 1 for a block read, 0 for not yet, -1 for a wrong or unreadable one and -2 when the
// connection is gone. Callers need the last two apart, as -2 is handled with the timeouts.
int twSocket::ReadHandshakeBlock(uint8_t* out, size_t size) {
    if (wsClient) {
        // A WebSocket connection carries each handshake block as one whole message.
        const uint8_t* message = nullptr;
        size_t length = 0;
        bool text = false;
        // A message is asked for before the closed state, so one that arrived just ahead of the
        // close still counts.
        if (!wsClient->Receive(&message, &length, &text)) return wsClient->IsClosed() ? -2 : 0;
        // A message of another length is an error at once, whereas a stream may still deliver the
        // rest.
        if (length != size) return -1;
        std::memcpy(out, message, size);
        return 1;
    }
    const long waiting = BytesAvailable();
    if (waiting < 0) return -2;
    // Surplus bytes are left in the system, since the server's first messages may directly follow
    // its answer.
    if (waiting < static_cast<long>(size)) return 0;
    return ReadBlock(out, size) ? 1 : -1;
}

// Advances the client's side by at most one step a call, from 0 to 1 to 3: start the clock, read
// the greeting and send the reply, then read the answer. The caller repeats it while it returns 1
// and must close the connection itself on 0.
int twSocket::ProcessHandshake() {
    switch (handshakeStep) {
        case 0:
            handshakeStart = Now();
            if (!framed) {
                Log("ProcessPWSHandshake shouldn't happen %d\n", index);
                return 2;
            }
            Log("Starting PWS handshake for socket(%d) at t=%lld\n", index, Millis(handshakeStart));
            handshakeStep = 1;
            return 1;
        case 1: {
            uint8_t greeting[kNetGreetingSize];
            const int got = ReadHandshakeBlock(greeting, sizeof greeting);
            // A lost connection fails at once, while one that is merely silent has until the
            // deadline.
            if (got == 0 || got == -2) {
                if (got == -2 || TimedOut(handshakeStart)) {
                    Log("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", index, Millis(handshakeStart),
                        Millis(Now()));
                    return 0;
                }
                return 1;
            }
            if (got < 0 || !Net_IsGreeting(greeting, sizeof greeting)) {
                Log("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
                return 0;
            }
            uint8_t reply[16];
            Net_WriteReply(reply);
            // SendOwn is needed because Send refuses everything while handshaking is set, and this
            // reply is what ends that state.
            if (SendOwn(reply, sizeof reply) != static_cast<long>(sizeof reply)) {
                Log("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
                return 0;
            }
            Log("Socket(%d): Handshake step 1 completed.\n", index);
            // The clock restarts, so time spent waiting for the greeting does not shorten the wait
            // for the answer.
            handshakeStart = Now();
            handshakeStep = 3;
            return 1;
        }
        case 3: {
            // Zeroed because the failure log below reads all 12 bytes even when none were
            // received.
            uint8_t answer[12] = {};
            const int got = ReadHandshakeBlock(answer, sizeof answer);
            if (got == 0 || got == -2) {
                if (got == -2 || TimedOut(handshakeStart)) {
                    Log("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", index, Millis(handshakeStart),
                        Millis(Now()));
                    return 0;
                }
                return 1;
            }
            if (got == 1 && Net_IsAnswer(answer, sizeof answer)) {
                Log("ProcessPWSHandshakeData2 returning true %d\n", index);
                Log("Socket(%d): Handshake completed.\n", index);
                return 2;
            }
            Log("ProcessPWSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(Net_ReadU32(answer)),
                static_cast<int>(Net_ReadU32(answer + 4)), static_cast<int>(Net_ReadU32(answer + 8)));
            Log("Socket(%d): Handshake step 2 failed (format mismatch).\n", index);
            return 0;
        }
        default: return 0;
    }
}

// Moves an asynchronous connect one stage further a call. For a framed stream, one call sees the
// connection made, the next starts the handshake and later ones read the greeting and the answer.
// Each way out of the sequence posts one result event.
void twSocket::CheckTimeouts() {
    if (connectPending) {
        const int r = PollConnect();
        // The connection is polled before the clock is judged, so one that completed in time
        // succeeds even if this update runs late.
        if (r == 0) {
            if (TimedOut(connectStart)) {
                Log("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", index, Millis(connectStart),
                    Millis(Now()));
                connectPending = false;
                CloseHandle();
                PostConnectResult(this, false);
            }
            return;
        }
        // Cleared on success and failure alike, so that the next update does not poll the same
        // connect again.
        connectPending = false;
        if (r < 0) {
            CloseHandle();
            PostConnectResult(this, false);
            return;
        }
        Connected(this);
        return;
    }
    if (wsConnecting) {
        // A missing client is given state 2, which is handled as a failed connect.
        const int r = wsClient ? wsClient->GetState() : 2;
        if (r == 0) {
            if (TimedOut(connectStart)) {
                Log("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", index, Millis(connectStart),
                    Millis(Now()));
                wsConnecting = false;
                wsClient.reset();
                PostConnectResult(this, false);
            }
            return;
        }
        wsConnecting = false;
        if (r != 1) {
            wsClient.reset();
            PostConnectResult(this, false);
            return;
        }
        // Unframed connections are reported here; framed ones only go on to the handshake.
        Connected(this);
        return;
    }
    if (handshaking) {
        const int r = ProcessHandshake();
        if (r == 2) {
            handshaking = false;
            PostConnectResult(this, true);
        } else if (r == 0) {
            // A failed handshake ends the connection for good: both possible carriers are released
            // before the script is told. A result of 1 changes nothing and the next update tries
            // again.
            handshaking = false;
            wsClient.reset();
            CloseHandle();
            PostConnectResult(this, false);
        }
    }
}
