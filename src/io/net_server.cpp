/*
 * Accepts connections, takes each client through its login, routes what it sends, and frees
 * sockets and servers. A pass starts in Process, which flushes the debugger clients, collects the
 * client set, polls it and hands the readable sockets to ServeReady; from there data reaches
 * HandleClientData, which acts on the client's state. Handling data can free a client in mid-pass,
 * so the code asks the client set again before it touches a socket from an earlier list. Removal
 * goes from the set to the handle to the table entry, and ends in FreeSocket for clients that have
 * one.
 */
#include "io/net_server.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "io/buffer.h"
#include "io/net_address.h"
#include "io/net_closing.h"
#include "io/net_debug_hooks.h"
#include "io/net_frames.h"
#include "io/net_rudp.h"
#include "io/net_socket.h"
#include "platform/socket_system.h"

// Each hook is tested before its call, so one left unset is simply skipped.
NetDebuggerHooks g_NetDebuggerHooks;

using namespace net_internal;

// --- freeing an entry ------------------------------------------------------------------------

void FreeSocket(int index) {
    // Callers such as ReleaseClient may already hold the lock, which works because it is
    // re-entrant. A free or already freed entry returns without effect.
    Locked lock;
    if (index < 0 || index >= kNetTableSize) {
        Log("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    NetTableEntry& e = g_SocketTable[index];
    if (!e.used) return;
    e.used = 0;
    RUDP_ForgetSocket(index);
    if (twServer* server = e.server) {
        e.server = nullptr;
        // Every client it accepted goes with it, also one no longer in its client set.
        for (int i = 0; i < kNetTableSize; ++i) {
            NetTableEntry& c = g_SocketTable[i];
            // The clients are found by their own server pointer, not through the set, and each
            // entry is emptied before its socket is retired.
            if (!c.acceptedByServer || !c.socket || c.socket->server != server) continue;
            server->RemoveClient(c.socket);
            twSocket* client = c.socket;
            c = NetTableEntry{};
            RetireSocket(client);
        }
        // Debugger clients have no entry: the server still owns them.
        for (twSocket*& slot : server->clients.slots) {
            // The listening socket is left out because the server's destructor deletes it.
            // RemoveClient empties the slot that this loop refers to, so the pointer is copied
            // first.
            if (slot && slot != server->listening && slot->debugLink) {
                twSocket* client = slot;
                server->RemoveClient(client);
                delete client;
            }
        }
        delete server;
    }
    if (twSocket* socket = e.socket) {
        e.socket = nullptr;
        // A server may still hold this socket in its set, and its next pass would read a dangling
        // pointer. RemoveClient does nothing in the sets that lack it.
        for (NetTableEntry& other : g_SocketTable)
            if (other.server) other.server->RemoveClient(socket);
        RetireSocket(socket);
    }
    // The end then drops past every free entry at the tail: with entries 0, 1 and 5 in use it is
    // 6, and freeing 5 brings it to 2.
    e = NetTableEntry{};
    while (g_tableEnd > 0 && !g_SocketTable[g_tableEnd - 1].used) --g_tableEnd;
}

// Returns the index the socket had, or -1 with nothing freed when no used entry holds it.
int FreeSocketByObject(twSocket* socket) {
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) {
        if (g_SocketTable[i].used && g_SocketTable[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

void Network_ServeAllServers() {
    Locked lock;
    // Counts as an update pass of its own, so the bound on posts starts again for each connection
    // even when this runs inside a waiting connect.
    ++g_updatePass;
    for (int i = 0; i < g_tableEnd; ++i)
        if (g_SocketTable[i].used && g_SocketTable[i].server) g_SocketTable[i].server->Process();
}

namespace net_internal {

void MarkHolding(twSocket* const* work, uint8_t* ready, int count) {
    // Only sets marks and clears none, so it must run after the poll has filled `ready` and before
    // ServeReady reads it.
    for (int i = 0; i < count; ++i)
        if (work[i]->Holding()) ready[i] = 1;
}

void FlushOrFail(twSocket* s) {
    // A WebSocket client sends through its own queue, whether or not it is read this update.
    if (s->wsClient) {
        s->wsClient->Pump();
        return;
    }
    // Returns when there is no handle, when nothing waits and no send has failed, or when the
    // flush succeeds. A failed send goes on to the flush even with an empty queue, so that the
    // failure is seen here.
    if (s->handle < 0 || (!s->sendFailed && s->QueuedBytes() == 0) || s->FlushSendQueue()) return;
    // The debugger link said why it closes in its own words; it has no socket number.
    if (!s->debugLink) Log("Socket(%d): the connection failed while sending; closing it\n", s->index);
    // DropClient frees the socket, so callers must not use `s` afterwards without asking the set.
    if (s->server && s->server->clients.Contains(s)) {
        s->server->DropClient(s);
    } else {
        s->PostHeldBeforeClosing();
        s->CloseHandle();
    }
}

}  // namespace net_internal

// --- a client's login -------------------------------------------------------------------------

twSocket::ReadResult twSocket::ReadReply(twServer* via) {
    const long waiting = BytesAvailable();
    const size_t got = waiting > 0 ? ReceiveUpTo(reply + replyHave, sizeof reply - replyHave) : 0;
    if (got == 0) {
        uint8_t probe[1];
        // Nothing was read, which may mean a quiet peer or a closed one. Peeking one byte tells
        // them apart without consuming data: 0 is an orderly close, and an error other than "would
        // block" is a lost connection.
        const long n = Receive(probe, 1, kSockReceivePeek);
        return n == 0 || (n < 0 && Sockets()->LastError() != kSockErrWouldBlock) ? ReadResult::Closed : ReadResult::Nothing;
    }
    replyHave += got;
    // The reply's first twelve bytes are known: a byte that differs fails the login now, before
    // anything is kept of what the peer announces.
    uint8_t expected[16];
    Net_WriteReply(expected);
    // With 5 bytes in, those 5 are compared; if they match, the login waits for more. The handler
    // is called on a mismatch or once the reply is complete, and may release this socket, so no
    // member is touched after it.
    const size_t checked = std::min<size_t>(replyHave, 12);
    if (std::memcmp(reply, expected, checked) != 0 || replyHave == sizeof reply)
        via->HandleClientData(this, reply, replyHave, 0);
    return ReadResult::Read;
}

// --- the client set ---------------------------------------------------------------------------

bool NetClientSet::Add(twSocket* socket) {
    // Takes the lowest free slot, so a slot emptied in the middle is used again before `end`
    // grows. False means that all the slots are taken.
    for (int i = 0; i < kNetTableSize; ++i) {
        if (slots[i]) continue;
        slots[i] = socket;
        if (i >= end) end = i + 1;
        for (int h = 0; h < handleCount; ++h)
            if (handles[h] == socket->handle) return true;
        if (handleCount < kNetTableSize) handles[handleCount++] = socket->handle;
        return true;
    }
    return false;
}

bool NetClientSet::Remove(twSocket* socket) {
    for (int i = 0; i < end; ++i) {
        if (slots[i] != socket) continue;
        slots[i] = nullptr;
        while (end > 0 && !slots[end - 1]) --end;
        // The list is searched by the socket's present handle, so the socket must still have the
        // handle it was added with. Removing 7 from {5, 7, 9} moves one int down and leaves {5,
        // 9}.
        for (int h = 0; h < handleCount; ++h) {
            if (handles[h] != socket->handle) continue;
            std::memmove(handles + h, handles + h + 1, static_cast<size_t>(handleCount - h - 1) * sizeof(int));
            --handleCount;
            break;
        }
        return true;
    }
    return false;
}

bool NetClientSet::Contains(const twSocket* socket) const {
    // Compares pointers without following them, so ServeReady can ask about a socket that may
    // already be freed.
    for (int i = 0; i < end; ++i)
        if (slots[i] == socket) return true;
    return false;
}

// --- the server -------------------------------------------------------------------------------

twServer::twServer(bool isRaw) : receive(64 * 1024), raw(isRaw) { Network_InitWinsock(); }

twServer::~twServer() {
    // Debugger clients have no table entry: the server owns those it still holds.
    for (twSocket*& slot : clients.slots) {
        // Covers a server deleted without FreeSocket, which otherwise has emptied these slots
        // already. The listening socket is deleted after the loop because the loop compares
        // against it.
        if (slot && slot != listening && slot->debugLink) {
            twSocket* client = slot;
            slot = nullptr;
            client->CloseHandle();
            delete client;
        }
    }
    delete listening;
    listening = nullptr;
}

int twServer::Init(int kind, int toPort, int most, bool debugLink, bool loopbackOnly) {
    // Kinds 0, 1 and 3 to 7 are accepted. On any later failure `listening` stays set, and the
    // destructor frees it.
    if (kind != 0 && kind != 1 && (kind < 3 || kind > 7)) return -1;
    type = kind;
    maxClients = most;
    listening = new twSocket(kind);
    listening->debugLink = debugLink;
    if (listening->CreateOSSocket() != 0 || listening->handle < 0) {
        Log("Error: Can't open main server socket\n");
        return -1;
    }
    const int b = listening->Bind(toPort, loopbackOnly);
    if (b != 0) {
        Log("cannot bind port ");
        return b;
    }
    if (Net_IsStreamKind(kind)) {
        if (listening->Listen(5) != 0) {
            Log("cannot listen on selected port");
            return -1;
        }
    } else {
        listening->receiveBuffer = new IBuffer(datagramSize, eBuffer_Grow, 1);
    }
    // A request for port 0 lets the system choose, so the real port is read back: asking for 0 and
    // getting 51000 stores 51000, while asking for 6510 stores 6510.
    const int bound = Sockets()->LocalPort(listening->handle);
    listening->port = toPort == 0 && bound > 0 ? bound : toPort;
    // The listening socket sits in its own server's set so that one poll covers it and the
    // clients. It is not counted in clientCount.
    clients.Add(listening);
    return 0;
}

void twServer::AddClient(twSocket* client) { clients.Add(client); }

bool twServer::RemoveClient(twSocket* client) {
    // A client already out of the set returns here, so the count falls once even though
    // ReleaseClient removes it first and FreeSocket then tries every server again.
    if (!clients.Remove(client)) return false;
    if (client != listening && clientCount > 0) --clientCount;
    return true;
}

void twServer::SetIndex(int i) {
    index = i;
    if (listening) listening->index = i;
}

void twServer::DropClient(twSocket* client) {
    Log("Client(%d) Disconnected: %s\n", client->index, client->ip.c_str());
    // A debugger that goes away must not leave the game stopped, so its breakpoints and the pause
    // are lifted before it is reported as disconnected.
    if (client->debugLink) {
        if (g_NetDebuggerHooks.ClearBreakpoints) g_NetDebuggerHooks.ClearBreakpoints();
        if (g_NetDebuggerHooks.SetPaused) g_NetDebuggerHooks.SetPaused(false);
        if (g_NetDebuggerHooks.SetConnected) g_NetDebuggerHooks.SetConnected(false);
    }
    // Everything the event needs is taken before the client is freed.
    const int clientIndex = client->index, serverPort = listening ? listening->port : client->port,
              otherPort = client->otherPort;
    const std::string ip = client->ip;
    const bool announce = client->state >= kNetStateConnected && client->state != kNetStateUpgrade && !client->debugLink;
    // Messages held back are posted while the client still exists, and so come before its
    // disconnect event.
    if (announce) client->PostHeldBeforeClosing();
    ReleaseClient(client);
    if (announce) PostConnectionEvent(2, index, clientIndex, serverPort, otherPort, ip);
}

void twServer::DropSilentClients() {
    const uint64_t now = Now();
    // Releasing a client empties its slot without shifting the others and may lower `end`, so the
    // walk can go on by index.
    for (int i = 0; i < clients.end; ++i) {
        twSocket* c = clients.slots[i];
        if (!c || c == listening || (c->state != kNetStateGreeted && c->state != kNetStateUpgrade)) continue;
        // The first test keeps the unsigned subtraction from wrapping. A client accepted at
        // 5,000,000 stays at 15,000,000, exactly the limit, and goes at 15,000,001.
        if (now <= c->acceptedAt || now - c->acceptedAt <= kNetLoginTimeMicros) continue;
        Log("ERROR: login failed\n");
        ReleaseClient(c);
    }
}

void twServer::ReleaseClient(twSocket* client) {
    // The set is left first, while the socket still has the handle its list is searched by. After
    // this method the caller must not use `client`.
    RemoveClient(client);
    client->CloseHandle();
    client->state = kNetStateClosed;
    if (client->debugLink)
        delete client;
    else
        FreeSocketByObject(client);
}

int twServer::CollectWork(twSocket** work, int* handles) const {
    if (!listening) return 0;
    // Both arrays need room for kNetTableSize entries and share their indexes, so a mark at
    // ready[i] belongs to work[i].
    int count = 0;
    for (int i = 0; i < clients.end; ++i) {
        twSocket* slot = clients.slots[i];
        if (!slot || slot->handle < 0) continue;
        work[count] = slot;
        handles[count++] = slot->handle;
    }
    return count;
}

void twServer::Process() {
    if (!listening) return;
    Locked lock;
    // Debugger clients have no entry for the update to flush their queues: their server does.
    for (int i = 0; i < clients.end; ++i)
        if (twSocket* c = clients.slots[i]; c && c != listening && c->debugLink) FlushOrFail(c);
    twSocket* work[kNetTableSize];
    int handles[kNetTableSize];
    uint8_t ready[kNetTableSize];
    const int count = CollectWork(work, handles);
    if (count == 0) return;
    // A failed poll ends the pass before anything is read, and the login times are then not judged
    // until a later pass.
    if (Sockets()->PollReadable(handles, count, ready) < 0) {
        Network_LogSocketError();
        return;
    }
    MarkHolding(work, ready, count);
    ServeReady(work, ready, count);
    DropSilentClients();
}

void twServer::ServeReady(twSocket* const* work, const uint8_t* ready, int count) {
    if (!listening) return;
    for (int i = 0; i < count; ++i) {
        if (!ready[i]) continue;
        twSocket* s = work[i];
        if (!clients.Contains(s)) continue;  // freed earlier in this pass
        if (Net_IsDatagramKind(type)) {
            // Drains the socket until it is empty, reaches its post bound or has given 4096
            // datagrams, so a flood cannot hold the update for ever.
            for (int guard = 0; guard < 4096 && !s->AtPostBound(); ++guard) {
                long waiting = s->BytesAvailable();
                if (waiting < 0) break;
                // Zero bytes can mean an empty queue or a datagram of length zero. The second poll
                // tells which, because an empty datagram left in place would block those behind
                // it.
                if (waiting == 0) {
                    uint8_t again = 0;
                    if (Sockets()->PollReadable(&s->handle, 1, &again) <= 0 || !again) break;
                }
                // Grown before the read so that the datagram is not cut short: with 65,536 bytes
                // of room and 70,000 waiting, the buffer becomes 168,304.
                if (static_cast<size_t>(waiting) >= receive.size()) receive.resize(receive.size() + 32 * 1024 + static_cast<size_t>(waiting));
                uint32_t from = 0;
                int fromPort = 0;
                const long n = Sockets()->ReceiveFrom(s->handle, receive.data(), receive.size(), &from, &fromPort);
                if (n < 0) break;
                if (n == 0) continue;  // a zero-length datagram is taken out and dropped
                // One socket hears many senders, so the address is set anew for each datagram
                // before its handler runs.
                s->ip = Network_AddressText(from);
                s->port = s->otherPort = fromPort;
                HandleClientData(s, receive.data(), static_cast<size_t>(n), 0);
            }
            continue;
        }
        if (s == listening) {
            uint32_t from = 0;
            int fromPort = 0;
            // One connection is accepted per call; others in the backlog keep the socket readable
            // for the next pass.
            const int h = Sockets()->Accept(listening->handle, &from, &fromPort);
            if (h < 0) {
                Network_LogSocketError();
                continue;
            }
            twSocket* client = new twSocket(type);
            client->InitAccepted(h, type, true);
            client->server = this;
            client->acceptedAt = Now();
            Sockets()->SetNonBlocking(h, true);
            int entry = -1;
            // The debug link serves the loopback network only, whatever the socket bound.
            const bool foreign = listening->debugLink && (from >> 24) != 127;
            const bool full = foreign || clientCount >= maxClients ||
                              (!listening->debugLink && (entry = Network_AllocSocketIndex()) < 0);
            if (full) {
                client->ReadPeerName();
                Log("Client Refused: %s\n", client->ip.c_str());
                if (client->SendOwn(kNetRefusal, kNetRefusalSize) != static_cast<long>(kNetRefusalSize)) Log("send error");
                CloseRefused(client);
                continue;
            }
            if (listening->debugLink) {
                client->debugLink = true;
            } else {
                g_SocketTable[entry].socket = client;
                g_SocketTable[entry].acceptedByServer = 1;
                client->index = entry;
            }
            // Counted and added together, so that RemoveClient can undo both. A refused client
            // never gets this far.
            ++clientCount;
            clients.Add(client);
            client->ReadPeerName();
            Log("Client(%d) Connected: %s\n", client->index, client->ip.c_str());
            client->port = listening->port;
            client->framed = !raw || client->debugLink;
            if (client->debugLink) client->receiveBuffer = new IBuffer(datagramSize, eBuffer_Grow, 1);
            // A WebSocket client is not announced here, as its upgrade comes first; a greeted one
            // is announced when its reply is accepted; a raw one has no login and is announced at
            // once.
            if (type == eSocketType_ws) {
                client->state = kNetStateUpgrade;
                client->wsServerSide = true;
            } else if (!raw) {
                client->state = kNetStateGreeted;
                if (client->SendOwn(kNetGreeting, kNetGreetingSize) != static_cast<long>(kNetGreetingSize)) {
                    // A peer that reset at once: its client goes now, or its entry would stay
                    // taken for good.
                    Log("send error");
                    ReleaseClient(client);
                }
            } else {
                client->state = kNetStateConnected;
                PostConnectionEvent(1, index, client->index, client->port, client->otherPort, client->ip);
            }
            continue;
        }
        // A failed login may have released the client during the read, so it is dropped only if
        // the set still holds it.
        if (s->ReadStream(this) == twSocket::ReadResult::Closed && clients.Contains(s)) DropClient(s);
    }
}

void twServer::HandleClientData(twSocket* client, const uint8_t* data, size_t size, int messageType) {
    // Datagram sockets have no login, so their data is handled as that of a connected client.
    const int state = Net_IsDatagramKind(type) ? kNetStateConnected : client->state;
    switch (state) {
        case kNetStateGreeted: {
            // This path frees the client, so a caller must check the set before using it again.
            if (!Net_IsReply(data, size)) {
                Log("ERROR: login failed\n");
                ReleaseClient(client);
                return;
            }
            uint8_t answer[12];
            Net_WriteAnswer(answer);
            client->SendOwn(answer, sizeof answer);
            client->state = kNetStateConnected;
            if (client->debugLink) {
                if (g_NetDebuggerHooks.DestroyIPSocket) g_NetDebuggerHooks.DestroyIPSocket();
                if (g_NetDebuggerHooks.SetConnected) g_NetDebuggerHooks.SetConnected(true);
            } else {
                PostConnectionEvent(1, index, client->index, client->port, client->otherPort, client->ip);
            }
            return;
        }
        case kNetStateConnected:
            // The size is tested first because the two header words take 8 bytes.
            if (client->debugLink && size >= 8 && Net_ReadU32(data) == kNetDebugMagic &&
                Net_ReadU32(data + 4) == kNetDebugHeaderWord) {
                IBuffer* b = client->receiveBuffer;
                if (b) {
                    // The buffer is reused for each packet: rewound to write from the start, then
                    // rewound for the hook to read. `size` tells the hook where this packet ends.
                    b->Seek(size_t{0});
                    b->Write(data, size);
                    b->Seek(size_t{0});
                    if (g_NetDebuggerHooks.ProcessDebugPacket) g_NetDebuggerHooks.ProcessDebugPacket(client, b, size);
                }
                return;
            }
            if (client->debugLink) {
                // Only debugger frames travel on the debug connection.
                Log("Debugger connection: %d bytes that are no debugger frame dropped\n", static_cast<int>(size));
                return;
            }
            client->DeliverData(data, size, messageType);
            return;
        default: return;  // a WebSocket client still upgrading reaches no handler
    }
}
