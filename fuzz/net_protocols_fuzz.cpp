// libFuzzer target: the network protocol readers. The first byte chooses the reader, the rest
// is its input: 0 the WebSocket frame reader (in reads the input's own bytes cut), 1 the upgrade
// request checks, 2 the 101 answer checks, 3 WebSocket URLs, 4 reliable-UDP packets, 5 HTTP
// response headers (the first byte modulo 6). Every result must lie within the input, or the
// entry aborts. A first byte from 0x40 to 0x7F drives a live connection instead: a loopback peer
// writes the input to an engine server (framed, raw, kind 6 framed or raw) or, as a server
// itself, to an engine client, in pieces with the update run between them (or in one piece, so
// that one read can pass the post bound of an update), through the fake socket system with its
// receives cut; with bit 5 the engine then sends the peer, which reads nothing, more than the
// system takes and destroys the connection; then everything is freed, and a table entry, a
// socket handle, a destroyed connection still sending, a request record or a call on a freed
// socket left behind aborts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/net_rudp.h"
#include "io/net_sockets.h"
#include "io/net_websocket.h"
#include "platform/socket_system.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Listener(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Control byte: bits 0-1 the server's kind (framed, raw, kind 6 framed, kind 6 raw), bit 2 an
// engine client instead of a server, bit 3 the peer resets at the end, bit 4 it resets before
// writing anything, bit 5 the engine's side sends a large frame and is destroyed before the end.
// Then the cut of every receive (bits 0-6 modulo 17, 0: none; bit 7: the peer writes everything
// in one piece) and the bytes the peer writes.
void DriveConnection(uint8_t control, const uint8_t* in, size_t n) {
    if (n < 1) return;
    static FakeSocketSystem fake;
    fake.readCut = (in[0] & 0x7F) % 17;
    const bool onePiece = (in[0] & 0x80) != 0;
    Sockets_Install(&fake);
    Network_ClearTable();
    Network_InitWinsock();
    const uint8_t* bytes = in + 1;
    const size_t count = n - 1;
    int peer = -1, listener = -1, index = -1;
    if (control & 4) {
        int port = 0;
        listener = Listener(&port);
        if (listener >= 0) {
            index = Network_AllocSocketIndex();
            auto* s = new twSocket(0);
            g_SocketTable[index].socket = s;
            s->index = index;
            s->GiveStaging(64 * 1024);
            g_network_async_connect = true;
            if (s->ConnectWrap("127.0.0.1", port, true) == 0) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 1000) == 1) peer = accept(listener, nullptr, nullptr);
            }
            g_network_async_connect = false;
        }
    } else {
        index = Network_AllocSocketIndex();
        auto* server = new twServer((control & 1) != 0);
        g_SocketTable[index].server = server;
        if (server->Init((control & 2) ? eSocketType_ws : eSocketType_tcp, 0, 4, false, true) == 0) {
            server->SetIndex(index);
            peer = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(server->listening->port));
            if (peer >= 0 && connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(peer);
                peer = -1;
            }
        }
    }
    if (peer >= 0 && (control & 16)) {
        const linger reset{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(peer);
        peer = -1;
    }
    Network_Update();
    uint32_t seed = control * 2654435761u + 3;
    for (size_t at = 0; peer >= 0 && at < count;) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = onePiece ? count - at : std::min(count - at, size_t{1} + (seed >> 16) % 300);
        if (send(peer, bytes + at, piece, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) break;
        at += piece;
        Network_Update();
        Async_FreeAll();
    }
    if (control & 32) {
        // The connection's socket on the engine's side: the client, or the server's first client.
        int entry = (control & 4) ? index : -1;
        for (int i = 0; entry < 0 && i < kNetTableSize; ++i)
            if (g_SocketTable[i].used && g_SocketTable[i].acceptedByServer && g_SocketTable[i].socket) entry = i;
        if (entry >= 0 && g_SocketTable[entry].used && g_SocketTable[entry].socket) {
            static const std::vector<uint8_t> large(8 << 20, 'q');
            g_SocketTable[entry].socket->SendFramed(large.data(), static_cast<long>(large.size()));
            FreeSocket(entry);
        }
    }
    for (int i = 0; i < 4; ++i) Network_Update();
    if (peer >= 0) {
        if (control & 8) {
            const linger reset{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(peer);
    }
    for (int i = 0; i < 2; ++i) Network_Update();
    if (listener >= 0) close(listener);
    Network_FreeAll();
    Async_FreeAll();
    for (const NetTableEntry& e : g_SocketTable)
        if (e.used) std::abort();
    if (fake.OpenHandles() != 0 || fake.strayCalls != 0 || Async_LiveRecords() != 0 || Network_ClosingCount() != 0)
        std::abort();
    Sockets_Install(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] >= 0x40 && data[0] < 0x80) {
        DriveConnection(data[0], data + 1, size - 1);
        return 0;
    }
    const int which = data[0] % 6;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (which) {
        case 0: {
            WsFrameReader reader;
            std::vector<WsFrameReader::Item> items;
            uint32_t seed = data[0] * 2654435761u + 7;
            size_t total = 0;
            for (size_t at = 0; at < n;) {
                seed = seed * 1103515245u + 12345u;
                const size_t piece = std::min(n - at, size_t{1} + (seed >> 16) % 97);
                reader.Feed(in + at, piece, (data[0] & 0x80) != 0, items);
                at += piece;
            }
            for (const WsFrameReader::Item& item : items) total += item.bytes.size();
            if (total > n || reader.Waiting() > n) std::abort();
            break;
        }
        case 1: {
            std::string key;
            WebSocket_CheckUpgrade(in, n, &key);
            if (key.size() > n) std::abort();
            break;
        }
        case 2: {
            size_t used = 0;
            bool more = false;
            std::string error;
            if (WebSocket_CheckAnswer(in, n, "dGhlIHNhbXBsZSBub25jZQ==", &used, &more, &error) && used > n) std::abort();
            break;
        }
        case 3: {
            const std::string url(reinterpret_cast<const char*>(in), n);
            WebSocketUrl u;
            std::string error;
            if (WebSocket_ParseUrl(url.c_str(), data[0] & 1, &u, &error) &&
                (u.port < 0 || u.port > 65535 || u.host.empty() || u.path.empty() || u.path[0] != '/'))
                std::abort();
            break;
        }
        case 4: {
            const uint8_t* payload = nullptr;
            size_t got = 0;
            for (int twice = 0; twice < 2; ++twice)  // the second copy is a duplicate
                if (RUDP_ParsePacket(-1, in, n, "10.0.0.1", 9, &payload, &got) && (payload < in || payload + got > in + n))
                    std::abort();
            RUDP_FreeAll();
            break;
        }
        case 5: {
            auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
            HTTP_ParseResponseHeaders(record, reinterpret_cast<const char*>(in), n);
            CDS_Map* map = DsMap_Get(record->responseHeaders);
            if (map && static_cast<size_t>(map->Size()) > n) std::abort();
            HTTP_RemoveContext(record);
            break;
        }
    }
    return 0;
}
