// Servers and their clients: the listening socket and the client set, accepting (and refusing
// past the client limit, or off the loopback network for the debug link), the engine's greeting
// and its clients' login (only the reply is read before the greeting is answered, within
// kNetLoginTimeMicros judged after what waits was read), handing a client's messages to the
// script or the debugger, dropping clients, and freeing a table entry (a server goes with every
// client it accepted).
// Owns: each server's listening socket and debugger clients (which have no entry); the clients
// with an entry are the table's, flagged acceptedByServer.
// Invariant: a server's clients are in its client set and (unless debugger clients) in entries
// flagged acceptedByServer; a client that fails its login, or that a handler refuses, leaves its
// set and its entry at once, and nothing reads it after; a client is announced (code-68 type 1)
// once its login is done and its disconnect (type 2) only if it was announced.
// Threads: everything here runs holding "SocketMutex" (re-entrant); events are posted on the
// main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/net_shared.h"

class twSocket;

// A server's client must answer the greeting (or finish the WebSocket upgrade) within this
// time, or it is dropped as a failed login; what it sent is read before the time is judged.
inline constexpr uint64_t kNetLoginTimeMicros = 10ull * 1000 * 1000;

// A server's client set: 1,024 slots, each slot's socket and the list of their handles. Slots
// from `end` on are empty, so the per-frame walks stop at the last client.
struct NetClientSet {
    twSocket* slots[kNetTableSize] = {};
    int handles[kNetTableSize] = {};
    int handleCount = 0;
    int end = 0;
    bool Add(twSocket* socket);
    bool Remove(twSocket* socket);
    bool Contains(const twSocket* socket) const;
};

class twServer {
public:
    explicit twServer(bool raw);
    ~twServer();
    twServer(const twServer&) = delete;
    twServer& operator=(const twServer&) = delete;

    // 0 or a negative code. Debugger servers bind the loopback address only.
    int Init(int type, int port, int maxClients, bool debugLink, bool loopbackOnly = false);
    // The per-frame pass: a zero-time poll of the client set, then ServeReady.
    void Process();
    // The client set's sockets that have a handle, with their handles: the count.
    int CollectWork(twSocket** work, int* handles) const;
    // Accepts on the listening socket and reads each client that `ready` marks.
    void ServeReady(twSocket* const* work, const uint8_t* ready, int count);
    void HandleClientData(twSocket* client, const uint8_t* data, size_t size, int messageType);
    void AddClient(twSocket* client);
    bool RemoveClient(twSocket* client);
    void SetIndex(int index);
    // A client seen closed or refused: out of the set, closed, freed (event type 2 when it had
    // passed the greeting).
    void DropClient(twSocket* client);
    // A client out of the set, closed and freed with its entry, without an event.
    void ReleaseClient(twSocket* client);
    // Clients still greeted or upgrading past the login time are dropped as failed logins.
    void DropSilentClients();

    twSocket* listening = nullptr;
    NetClientSet clients;
    std::vector<uint8_t> receive;
    int datagramSize = 128 * 1024;
    int index = -1;
    bool raw = false;
    int type = 0;
    int maxClients = kNetMaxClients;
    int clientCount = 0;
};

void FreeSocket(int index);
int FreeSocketByObject(twSocket* socket);
// One pass of every server (a synchronous connect serves them while it waits).
void Network_ServeAllServers();

namespace net_internal {

// Sends what waits in a socket's queue; a connection that failed goes as a closed one does: a
// server's client with its disconnect event, a script socket with its handle closed. A
// WebSocket client's own queue is pumped (its loss shows as a closed connection).
void FlushOrFail(twSocket* s);
// A connection that holds messages back is served whether or not it is readable.
void MarkHolding(twSocket* const* work, uint8_t* ready, int count);

}  // namespace net_internal
