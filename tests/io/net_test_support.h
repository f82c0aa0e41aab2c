// Test helpers of the socket tests: a plain loopback peer over POSIX sockets, the network
// events posted so far (taken off the request list in order, as map text and payload), and
// a pump that runs the per-frame update until a condition holds or a second passes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_json.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/net_frames.h"
#include "io/net_sockets.h"

namespace nettest {

struct Event {
    std::string map;      // the map as JSON text
    std::string payload;  // the delivered bytes (data events)
    double Number(const std::string& key) const {
        std::smatch m;
        const std::regex re("\"" + key + "\"\\s*:\\s*(-?[0-9.eE+]+)");
        return std::regex_search(map, m, re) ? std::stod(m[1]) : -12345;
    }
    std::string Text(const std::string& key) const {
        std::smatch m;
        const std::regex re("\"" + key + "\"\\s*:\\s*\"([^\"]*)\"");
        return std::regex_search(map, m, re) ? std::string(m[1]) : "<none>";
    }
};

// Takes every posted event off the list, oldest first.
inline std::vector<Event> TakeEvents() {
    std::vector<Event> out;
    while (g_HttpReqList) {
        HTTP_REQ_CONTEXT* r = g_HttpReqList;
        int map = -1;
        const int code = r->process ? r->process(r, r->user, &map) : 0;
        Event e;
        if (code == 68 && map >= 0) {
            DsMap_ToJsonString(map, &e.map);
            const int buffer = static_cast<int>(e.Number("buffer"));
            if (IBuffer* b = e.map.find("\"buffer\"") != std::string::npos ? Buffer_Get(buffer) : nullptr)
                e.payload.assign(reinterpret_cast<const char*>(b->Data()), static_cast<size_t>(e.Number("size")));
            DsMap_Destroy(map);
            out.push_back(e);
        }
        HTTP_RemoveContext(r);
    }
    return out;
}

// Takes every posted event off the list, oldest first, without the JSON text: each event's
// type, id and payload go to take(type, id, payload). For floods, where TakeEvents is slow.
inline size_t TakeEventsQuickly(const std::function<void(int type, int id, const std::string& payload)>& take) {
    size_t count = 0;
    while (g_HttpReqList) {
        HTTP_REQ_CONTEXT* r = g_HttpReqList;
        int map = -1;
        const int code = r->process ? r->process(r, r->user, &map) : 0;
        if (CDS_Map* m = code == 68 && map >= 0 ? DsMap_Get(map) : nullptr) {
            int type = -1, id = -1, buffer = -1, size = 0;
            for (DsMapNode* n = m->First(); n; n = m->After(n)) {
                const std::string key = RValue_StringText(&n->key);
                if (key == "type") type = static_cast<int>(RValue_ToReal(&n->value));
                if (key == "id") id = static_cast<int>(RValue_ToReal(&n->value));
                if (key == "buffer") buffer = static_cast<int>(RValue_ToReal(&n->value));
                if (key == "size") size = static_cast<int>(RValue_ToReal(&n->value));
            }
            IBuffer* b = buffer >= 0 ? Buffer_Get(buffer) : nullptr;
            take(type, id, b ? std::string(reinterpret_cast<const char*>(b->Data()), static_cast<size_t>(size)) : std::string());
            ++count;
        }
        if (map >= 0) DsMap_Destroy(map);
        HTTP_RemoveContext(r);
    }
    return count;
}

// Runs the update until done() or a second has passed; false on the time-out.
inline bool Pump(const std::function<bool()>& done, int ms = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        Network_Update();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Peer {
public:
    explicit Peer(bool stream = true) { fd = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0); }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    bool Connect(int port) {
        const sockaddr_in a = Loopback(port);
        return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    int LocalPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void Send(const std::string& bytes) const { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    void SendTo(int port, const std::string& bytes) const {
        const sockaddr_in a = Loopback(port);
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Exactly n bytes, pumping the engine's update while waiting; what came when time ran out.
    std::string Receive(size_t n, int ms = 2000) const {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            Network_Update();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char buf[4096];
            const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    // True when the engine closed the connection (a read gives 0 or fails).
    bool SeesClose(int ms = 2000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            Network_Update();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char c;
            const ssize_t got = recv(fd, &c, 1, 0);
            if (got <= 0) return true;
        }
        return false;
    }
    void Close() {
        close(fd);
        fd = -1;
    }
    int fd = -1;
};

inline std::string Frame(const std::string& payload) {
    std::string out(12, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()), kNetFrameMagic);
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 4, 12);
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 8, static_cast<uint32_t>(payload.size()));
    return out + payload;
}
inline std::string Words(std::initializer_list<uint32_t> words) {
    std::string out(words.size() * 4, '\0');
    size_t i = 0;
    for (uint32_t w : words) Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 4 * i++, w);
    return out;
}
inline std::string Reply() {
    uint8_t r[16];
    Net_WriteReply(r);
    return std::string(reinterpret_cast<char*>(r), 16);
}
inline std::string Answer() {
    uint8_t r[12];
    Net_WriteAnswer(r);
    return std::string(reinterpret_cast<char*>(r), 12);
}

// The set-up the WebSocket client and server tests share: a cleared socket table with the
// socket system started, the connect settings put back and everything freed after each test;
// script sockets and servers made as the script rows make them.
class WsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Network_ClearTable();
        Network_InitWinsock();
        savedAsync = g_network_async_connect;
        savedTimeout = g_network_connect_timeout;
    }
    void TearDown() override {
        g_network_async_connect = savedAsync;
        g_network_connect_timeout = savedTimeout;
        Network_FreeAll();
        TakeEvents();
        Async_FreeAll();
        Buffer_FreeAll();
        DS_FreeAll();
    }
    // A WebSocket server (kind 6) of up to 8 clients in a table entry: its index.
    int MakeServer(bool raw) {
        const int index = Network_AllocSocketIndex();
        auto* server = new twServer(raw);
        g_SocketTable[index].server = server;
        EXPECT_EQ(server->Init(eSocketType_ws, 0, 8, false), 0);
        server->SetIndex(index);
        return index;
    }
    static int PortOf(int index) { return g_SocketTable[index].server->listening->port; }
    // A script socket of the kind, as network_create_socket makes it.
    static twSocket* MakeSocket(int kind) {
        const int index = Network_AllocSocketIndex();
        auto* s = new twSocket(kind);
        g_SocketTable[index].socket = s;
        s->index = index;
        s->GiveStaging(64 * 1024);
        return s;
    }
    // Sends `text` as one text message (a plain Send of a WebSocket sends a binary one).
    static long SendText(twSocket* s, const std::string& text) {
        s->wsSendText = true;
        const long r = s->Send(text.data(), static_cast<long>(text.size()));
        s->wsSendText = false;
        return r;
    }
    // Waits up to `ms` for `n` events, pumping the update; all events taken.
    static std::vector<Event> Wait(size_t n, int ms = 3000) {
        std::vector<Event> all;
        Pump([&] {
            for (Event& e : TakeEvents()) all.push_back(e);
            return all.size() >= n;
        }, ms);
        return all;
    }
    bool savedAsync = false;
    int savedTimeout = 0;
};

}  // namespace nettest
