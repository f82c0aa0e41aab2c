// Helpers of the tests around a full server's refusals, datagrams of a connected socket and the
// debugger link: a server made full by one accepted peer, the peers refused after it, the
// debugger's handshake and the wait for the link's end. The socket system's test twin stands in
// for what loopback never does (a peer that acknowledges nothing, a full buffer).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "io/net_send_queue.h"
#include "io/net_server.h"
#include "io/net_socket.h"
#include "io/net_test_support.h"
#include "platform/socket_system.h"

namespace nettest {

// A server of the kind with room for `most` clients: its index.
inline int ServerWithRoomFor(int kind, bool raw, int most, bool debugLink = false) {
    const int index = Network_AllocSocketIndex();
    auto* server = new twServer(raw);
    g_SocketTable[index].server = server;
    EXPECT_EQ(server->Init(kind, 0, most, debugLink), 0);
    server->SetIndex(index);
    return index;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Reads until the peer closes or `ms` passes, without running the update (the server is gone
// from the connection already).
inline std::string ReadAll(int fd, int ms = 1000) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

inline std::string Refusal() { return std::string(kNetRefusal, kNetRefusalSize); }

// All queues together hold as much of the game's sends as they may (here counted as reliable
// datagrams waiting for their acknowledgement are); given back when it goes.
struct TotalFullOfTheGamesSends {
    size_t counted = 0;
    TotalFullOfTheGamesSends() {
        NetSendQueue::SetTotalBound(size_t{1} << 20);
        counted = (size_t{1} << 20) - std::min(NetSendQueue::TotalBytes(), size_t{1} << 20);
        EXPECT_TRUE(NetSendQueue::CountOutside(counted));
    }
    ~TotalFullOfTheGamesSends() { NetSendQueue::UncountOutside(counted); }
    TotalFullOfTheGamesSends(const TotalFullOfTheGamesSends&) = delete;
    TotalFullOfTheGamesSends& operator=(const TotalFullOfTheGamesSends&) = delete;
};

// Every kind of stream server that refuses a peer when full.
struct StreamServerKind {
    const char* what;
    int kind;
    bool raw;
    size_t greeting;  // what the accepted first peer is sent before anything else
};
inline const StreamServerKind kStreamServerKinds[] = {
    {"framed stream server", eSocketType_tcp, false, kNetGreetingSize},
    {"raw stream server", eSocketType_tcp, true, 0},
    {"WebSocket server", eSocketType_ws, false, 0},
};

// The port a server of the socket table listens on.
inline int ListeningPort(int server) { return g_SocketTable[server].server->listening->port; }

// A server of the kind with room for one client, taken by `first` (its greeting read):
// its index, or -1 with the failure recorded.
inline int FullServer(const StreamServerKind& k, Peer& first) {
    const int s = ServerWithRoomFor(k.kind, k.raw, 1);
    if (!first.Connect(ListeningPort(s)) || !Pump([&] { return g_SocketTable[s].server->clientCount == 1; })) {
        ADD_FAILURE() << "the first peer was not accepted";
        return -1;
    }
    if (k.greeting && first.Receive(k.greeting).size() != k.greeting) {
        ADD_FAILURE() << "the first peer's greeting did not come";
        return -1;
    }
    return s;
}
// `n` more peers connect, one an update, each sending `says` (when not empty) with `flags`;
// a send that may block must take it all. False when a connect failed.
inline bool ConnectPeers(int server, int n, const std::string& says, int flags,
                         std::vector<std::unique_ptr<Peer>>& peers) {
    for (int i = 0; i < n; ++i) {
        Network_Update();
        peers.push_back(std::make_unique<Peer>());
        if (!peers.back()->Connect(ListeningPort(server))) {
            ADD_FAILURE() << "peer " << i << " could not connect";
            return false;
        }
        if (says.empty()) continue;
        const ssize_t sent = send(peers.back()->fd, says.data(), says.size(), flags);
        if (!(flags & MSG_DONTWAIT)) {
            EXPECT_EQ(sent, static_cast<ssize_t>(says.size()));
        }
    }
    return true;
}
// A debugger connected through the link's handshake: the link's socket, or null.
inline twSocket* ConnectDebugger(Peer& peer, int server) {
    if (!peer.Connect(ListeningPort(server)) || peer.Receive(kNetGreetingSize) != std::string(kNetGreeting, kNetGreetingSize))
        return nullptr;
    peer.Send(Reply());
    if (peer.Receive(12) != Answer()) return nullptr;
    twServer* s = g_SocketTable[server].server;
    for (twSocket* c : s->clients.slots)
        if (c && c != s->listening && c->debugLink) return c;
    return nullptr;
}
// Serves the debugger's server on its own (as the link's poll serves it) until the debugger
// sees the link end; what it read on the way goes to `seen`. False when it still waits.
inline bool DebuggerSeesTheEnd(int server, const Peer& peer, std::string& seen) {
    return Pump([&] {
        g_SocketTable[server].server->Process();
        pollfd p{peer.fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(peer.fd, buf, sizeof buf, 0);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
        return n <= 0;
    });
}

class FullServerFixture : public WsFixture {
protected:
    void TearDown() override {
        WsFixture::TearDown();
        NetSendQueue::SetTotalBound(0);
        Sockets_Install(nullptr);
    }
    // Installed by the tests that use it; it outlives the sockets freed in TearDown.
    FakeSocketSystem fake;

    // The debugger connected through `peer` to a debugger's server of one client, over the
    // twin: the link's socket (null with the failure recorded); the server's index in `server`.
    twSocket* DebuggerLinkOverTheTwin(Peer& peer, int* server) {
        Sockets_Install(&fake);
        *server = ServerWithRoomFor(0, false, 1, true);
        twSocket* link = ConnectDebugger(peer, *server);
        if (!link) ADD_FAILURE() << "the debugger's handshake failed";
        return link;
    }
    // A UDP socket the game connected to `peer` (a datagram socket bound here), over the twin:
    // the socket, or null with the failure recorded.
    twSocket* ConnectedDatagramSocket(Peer& peer) {
        const sockaddr_in any = Peer::Loopback(0);
        if (bind(peer.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            ADD_FAILURE() << "the peer could not bind";
            return nullptr;
        }
        Sockets_Install(&fake);
        twSocket* s = MakeSocket(eSocketType_udp);
        if (s->MakeSystemSocket() != 0 || s->ConnectWrap("127.0.0.1", peer.LocalPort(), false) != 0) {
            ADD_FAILURE() << "the datagram socket could not connect";
            return nullptr;
        }
        return s;
    }
};

}  // namespace nettest
