// Framed TCP messages on loopback: the engine's client sending to the engine's server in one
// process, each message taken up to its data event's buffer and map, against a plain loopback
// pair that sends the same 12-byte header and payload and reads them into a fixed block with
// send/recv and no allocation. Sizes: 64-byte messages in batches of 64, 64 KB messages one at
// a time. Also the per-frame update with idle clients.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/net_frames.h"
#include "io/net_sockets.h"

namespace {

int Batch(int size) { return size <= 1024 ? 64 : 1; }

// Takes every posted event off the list as the consumer would: map and buffer released.
int DrainEvents() {
    int n = 0;
    while (g_HttpReqList) {
        HTTP_REQ_CONTEXT* r = g_HttpReqList;
        int map = -1;
        if (r->process) r->process(r, r->user, &map);
        if (map >= 0) DsMap_Destroy(map);
        HTTP_RemoveContext(r);
        ++n;
    }
    return n;
}

struct EnginePair {
    int server = -1, client = -1;
    twSocket* socket = nullptr;
    bool ok = false;
    EnginePair() {
        Network_ClearTable();
        Network_InitWinsock();
        server = Network_AllocSocketIndex();
        auto* s = new twServer(false);
        g_SocketTable[server].server = s;
        if (s->Init(0, 0, 16, false) != 0) return;
        s->SetIndex(server);
        client = Network_AllocSocketIndex();
        socket = new twSocket(0);
        g_SocketTable[client].socket = socket;
        socket->index = client;
        socket->GiveStaging(64 * 1024);
        ok = socket->ConnectWrap("127.0.0.1", s->listening->port, true) == 0;
        for (int i = 0; i < 100 && DrainEvents() == 0; ++i) Network_Update();
    }
    ~EnginePair() {
        Network_FreeAll();
        DrainEvents();
    }
    EnginePair(const EnginePair&) = delete;
    EnginePair& operator=(const EnginePair&) = delete;
};

void BM_FramedMessages_Engine(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0)), batch = Batch(size);
    EnginePair pair;
    if (!pair.ok) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> payload(static_cast<size_t>(size), 0x42);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) pair.socket->SendFramed(payload.data(), size);
        int got = 0;
        while (got < batch) {
            Network_Update();
            got += DrainEvents();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * size);
}

// The plain reference: a connected loopback pair, header and payload in one send, read back
// with recv into a fixed block.
void BM_FramedMessages_PlainEcho(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0)), batch = Batch(size);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int out = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const int in = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> message(static_cast<size_t>(size) + 12, 0x42), block(message.size());
    Net_WriteU32(message.data(), kNetFrameMagic);
    Net_WriteU32(message.data() + 4, 12);
    Net_WriteU32(message.data() + 8, static_cast<uint32_t>(size));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) send(out, message.data(), message.size(), MSG_NOSIGNAL);
        for (int i = 0; i < batch; ++i) {
            size_t got = 0;
            while (got < 12) got += static_cast<size_t>(recv(in, block.data() + got, 12 - got, 0));
            const size_t total = 12 + Net_ReadU32(block.data() + 8);
            while (got < total) got += static_cast<size_t>(recv(in, block.data() + got, total - got, 0));
            benchmark::DoNotOptimize(block.data());
        }
    }
    close(in);
    close(out);
    close(listener);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * size);
}

// The per-frame update over a server with idle clients.
void BM_NetworkUpdate_IdleClients(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Network_ClearTable();
    Network_InitWinsock();
    const int server = Network_AllocSocketIndex();
    auto* s = new twServer(true);
    g_SocketTable[server].server = s;
    if (s->Init(0, 0, kNetMaxClients, false) != 0) {
        state.SkipWithError("no server");
        return;
    }
    s->SetIndex(server);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(s->listening->port));
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) peers.push_back(fd);
        Network_Update();
    }
    for (int i = 0; i < 100 && s->clientCount < static_cast<int>(peers.size()); ++i) Network_Update();
    DrainEvents();
    for (auto _ : state) Network_Update();
    state.counters["clients"] = s->clientCount;
    Network_FreeAll();
    DrainEvents();
    for (int fd : peers) close(fd);
}

}  // namespace

BENCHMARK(BM_FramedMessages_Engine)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FramedMessages_PlainEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_NetworkUpdate_IdleClients)->Arg(10)->Arg(1000);

BENCHMARK_MAIN();
