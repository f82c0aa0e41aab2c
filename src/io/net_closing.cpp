#include "io/net_closing.h"

#include <vector>

#include "core/clock.h"
#include "io/net_shared.h"
#include "io/net_socket.h"
#include "platform/socket_system.h"

using namespace net_internal;

namespace {

// Connections the script destroyed (or the game left) with bytes still queued: they have no
// entry and send nothing new; each goes once its queue is empty, its peer gone, or its time up.
struct Closing {
    twSocket* socket;
    uint64_t since;
};
std::vector<Closing> g_closing;

// What the system still holds to send: closed with it, the connection would lose it to the reset
// that any byte the peer sends afterwards draws.
size_t SystemUnsent(int handle) {
    const long n = handle >= 0 ? Sockets()->BytesUnsent(handle) : 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A WebSocket client keeps its bytes, and its system socket, in its client.
size_t Unsent(const twSocket* s) {
    return s->wsClient ? s->wsClient->Unsent() : s->QueuedBytes() + SystemUnsent(s->handle);
}

// A destroyed connection whose queue emptied closes in order (the system still sends what it
// holds, then the end of the stream); one whose peer went or whose time ran out is reset.
void EndClosing(twSocket* s, bool emptied) {
    if (!emptied) Log("A destroyed connection's peer did not take its last %zu bytes; resetting it\n", Unsent(s));
    const int handle = s->wsClient ? s->wsClient->Handle() : s->handle;
    if (handle >= 0) Sockets()->SetLinger(handle, !emptied, 0);
    delete s;
}

// What the peer sent is read and dropped: a connection closed with unread bytes is reset, and
// the reset can take what it still had to send with it.
void ReadAway(twSocket* s) {
    uint8_t discard[16 * 1024];
    for (int guard = 0; guard < 64 && s->BytesAvailable() > 0; ++guard)
        if (s->Receive(discard, sizeof discard, 0) <= 0) break;
}

// One step of a destroyed connection: its queue flushed as far as the system takes it. Whether
// it is done, and whether all of it went.
bool StepClosing(twSocket* s, bool* emptied) {
    if (WebSocketClient* c = s->wsClient.get()) {
        c->Discard();
        const WebSocketClient::Finishing f = c->Finish();
        // Everything sent, the server's close awaited: a time-out then still ends it in order.
        *emptied = f == WebSocketClient::Finishing::Done || (f == WebSocketClient::Finishing::Sending && c->Unsent() == 0);
        return f != WebSocketClient::Finishing::Sending;
    }
    ReadAway(s);
    const bool flushed = s->FlushSendQueue();
    *emptied = flushed && s->QueuedBytes() == 0 && SystemUnsent(s->handle) == 0;
    return !flushed || *emptied;
}

}  // namespace

int Network_ClosingCount() { return static_cast<int>(g_closing.size()); }

namespace net_internal {

void RetireSocket(twSocket* s) {
    // A WebSocket client's close goes behind what it queued, on the list like the rest.
    const bool sending = s->wsClient ? s->wsClient->Finish() == WebSocketClient::Finishing::Sending
                                     : s->handle >= 0 && !s->sendFailed && Unsent(s) > 0;
    if (sending && !s->debugLink) {
        s->index = -1;
        s->server = nullptr;
        s->state = kNetStateClosed;
        g_closing.push_back(Closing{s, Now()});
        return;
    }
    s->CloseHandle();
    s->state = kNetStateClosed;
    delete s;
}

// A refusal is a few bytes on a new connection, which the system takes whole at once; closed in
// order, the system goes on sending them, then the end of the stream, with no descriptor of
// ours. Kept on the list until the peer acknowledged them, every connect of a peer that never
// acknowledges would hold a descriptor, and the game's end, for the whole limit.
void CloseRefused(twSocket* s) {
    // Handed over as far as the system takes it now, a call at a time; never waited on.
    s->FlushSendQueue();
    if (s->QueuedBytes() > 0) Log("A refused connection's refusal did not go whole; closing it\n");
    // An accepted socket takes its options from the listening one, and the debugger's server
    // listens with a zero linger (its link resets when it ends): a refusal closed with it would
    // be a reset that drops whatever of it the system had not sent yet.
    if (s->handle >= 0 && Sockets()->SetLinger(s->handle, false, 0) != 0)
        Log("A refused connection's linger could not be cleared; its close may be a reset\n");
    ReadAway(s);
    s->CloseHandle();
    s->state = kNetStateClosed;
    delete s;
}

// One pass over the destroyed connections: what the peer sends is thrown away (unread bytes
// would turn the close into a reset) and each queue is flushed as far as the system takes it.
void FlushClosing() {
    for (size_t i = 0; i < g_closing.size();) {
        twSocket* s = g_closing[i].socket;
        bool empty = false;
        const bool done = StepClosing(s, &empty);
        if (!done && Now() - g_closing[i].since <= kNetCloseFlushMicros) {
            ++i;
            continue;
        }
        EndClosing(s, empty);
        g_closing.erase(g_closing.begin() + static_cast<long>(i));
    }
}

void FinishClosing() {
    // The game's end waits, on the real clock, at most the limit for every destroyed connection.
    const uint64_t start = Timer_GetMicroseconds();
    for (;;) {
        FlushClosing();
        if (g_closing.empty() || Timer_GetMicroseconds() - start > kNetCloseFlushMicros) break;
        SleepMs(1);
    }
    for (const Closing& c : g_closing) EndClosing(c.socket, false);
    g_closing.clear();
}

}  // namespace net_internal
