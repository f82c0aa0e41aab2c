// Framed TCP messages on loopback: the engine's client sending to the engine's server in one
// process, each message taken up to its data event's buffer and map, against a plain loopback
// pair that sends the same 12-byte header and payload and reads them into a fixed block with
// send/recv and no allocation, and against the same pair read the way the engine's frame must
// read (a zero-wait readiness poll, the count of waiting bytes, one receive of them all), which
// parts the cost of those rules from the engine's own. Sizes: 64-byte messages in batches of 64,
// 64 KB messages one at a time. Also the per-frame update with idle clients; the reliable-UDP
// timers over pending packets (none due, and all due every update); and the WebSocket frame
// reader's MB/s against a plain loop that walks the same masked frames and unmasks them into a
// fixed block. A burst of 10,000 and of 40,000 tiny frames from one peer posted before the
// consumer takes any (posting grows linearly), and a flood of 50 peers sending 2,000 frames
// each with the longest single update. The engine's side allocates as the engine does, small
// blocks from the allocator's pools. And eight parallel downloads from a python3 peer on loopback through the engine's
// HTTP workers, against eight plain threads that read the same answers into one fixed block each,
// both with the peak memory the downloads added.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/http_get.h"
#include "http_peer.h"
#include "io/net_frames.h"
#include "io/net_rudp.h"
#include "io/net_sockets.h"
#include "io/net_websocket.h"

namespace {

int Batch(int size) { return size <= 1024 ? 64 : 1; }

// Small blocks come from the allocator's pools, as the engine's start-up sets it.
void UseEnginePools() {
    static const bool pools = (MemoryManager::EnablePools(), true);
    (void)pools;
}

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
        UseEnginePools();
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

// A connected loopback pair for the plain references, and one message of the benchmark's payload
// size with its 12-byte header; without a connection the benchmark is skipped.
struct PlainPair {
    int listener = -1, out = -1, in = -1, size = 0, batch = 0;
    bool ok = false;
    std::vector<uint8_t> message;
    explicit PlainPair(benchmark::State& state)
        : size(static_cast<int>(state.range(0))), batch(Batch(size)), message(static_cast<size_t>(size) + 12, 0x42) {
        if (!Connect()) state.SkipWithError("no loopback connection");
    }
    bool Connect() {
        Net_WriteU32(message.data(), kNetFrameMagic);
        Net_WriteU32(message.data() + 4, 12);
        Net_WriteU32(message.data() + 8, static_cast<uint32_t>(size));
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        out = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (out < 0 || connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        in = accept(listener, nullptr, nullptr);
        return ok = in >= 0;
    }
    ~PlainPair() {
        for (int fd : {in, out, listener})
            if (fd >= 0) close(fd);
    }
    PlainPair(const PlainPair&) = delete;
    PlainPair& operator=(const PlainPair&) = delete;
};

// The plain reference: header and payload in one send, read back with recv into a fixed block.
void BM_FramedMessages_PlainEcho(benchmark::State& state) {
    PlainPair pair(state);
    if (!pair.ok) return;
    const int size = pair.size, batch = pair.batch;
    std::vector<uint8_t> block(pair.message.size());
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) send(pair.out, pair.message.data(), pair.message.size(), MSG_NOSIGNAL);
        for (int i = 0; i < batch; ++i) {
            size_t got = 0;
            while (got < 12) got += static_cast<size_t>(recv(pair.in, block.data() + got, 12 - got, 0));
            const size_t total = 12 + Net_ReadU32(block.data() + 8);
            while (got < total) got += static_cast<size_t>(recv(pair.in, block.data() + got, total - got, 0));
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.SetBytesProcessed(int64_t(state.iterations()) * batch * size);
}

// The plain reference under the engine's per-frame reading rules and nothing else: a zero-wait
// readiness poll, the count of waiting bytes, one receive of them all into a fixed block, frames
// cut from it in place. No allocation, no event: what the engine adds beyond this is its own.
void BM_FramedMessages_PlainPolled(benchmark::State& state) {
    PlainPair pair(state);
    if (!pair.ok) return;
    const int size = pair.size, batch = pair.batch;
    std::vector<uint8_t> block(pair.message.size() * static_cast<size_t>(batch) * 2);
    size_t held = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) send(pair.out, pair.message.data(), pair.message.size(), MSG_NOSIGNAL);
        int got = 0;
        while (got < batch) {
            pollfd p{pair.in, POLLIN, 0};
            const int ready = poll(&p, 1, 0);
            if (ready == 0) continue;
            int waiting = 0;
            const ssize_t n = ready < 0 || ioctl(pair.in, FIONREAD, &waiting) != 0 || waiting <= 0
                                  ? -1
                                  : recv(pair.in, block.data() + held,
                                         std::min(static_cast<size_t>(waiting), block.size() - held), 0);
            if (n <= 0) {
                state.SkipWithError("the loopback pair stopped delivering");
                return;
            }
            held += static_cast<size_t>(n);
            size_t at = 0;
            while (held - at >= 12 && held - at >= 12 + Net_ReadU32(block.data() + at + 8)) {
                benchmark::DoNotOptimize(block.data() + at + 12);
                at += 12 + Net_ReadU32(block.data() + at + 8);
                ++got;
            }
            std::memmove(block.data(), block.data() + at, held - at);
            held -= at;
        }
    }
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

// A framed engine server and loopback peers through its handshake (plain sockets), each
// greeted; without them the benchmark is skipped.
struct GreetedPeers {
    int server = -1;
    std::vector<int> peers;
    bool ok = false;
    explicit GreetedPeers(int count) {
        UseEnginePools();
        Network_ClearTable();
        Network_InitWinsock();
        server = Network_AllocSocketIndex();
        auto* s = new twServer(false);
        g_SocketTable[server].server = s;
        if (s->Init(0, 0, count, false) != 0) return;
        s->SetIndex(server);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(s->listening->port));
        uint8_t reply[16];
        Net_WriteReply(reply);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) return;
            peers.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !ReadWhileUpdating(fd, kNetGreetingSize) ||
                send(fd, reply, sizeof reply, MSG_NOSIGNAL) != 16 || !ReadWhileUpdating(fd, 12))
                return;
        }
        DrainEvents();
        ok = s->clientCount == count;
    }
    ~GreetedPeers() {
        for (int fd : peers) close(fd);
        Network_FreeAll();
        DrainEvents();
    }
    GreetedPeers(const GreetedPeers&) = delete;
    GreetedPeers& operator=(const GreetedPeers&) = delete;
    // Reads n bytes, running the update while they do not come (at most two seconds).
    static bool ReadWhileUpdating(int fd, size_t n) {
        char bytes[64];
        size_t got = 0;
        for (int tries = 0; tries < 2000 && got < n; ++tries) {
            Network_Update();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            const ssize_t r = recv(fd, bytes, std::min(sizeof bytes, n - got), 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return got == n;
    }
};

// Sends `frames` empty engine frames (12 bytes each) as fast as the socket takes them.
void SendEmptyFrames(int fd, int frames) {
    std::vector<uint8_t> run(static_cast<size_t>(frames) * 12);
    for (int i = 0; i < frames; ++i) {
        Net_WriteU32(run.data() + i * 12, kNetFrameMagic);
        Net_WriteU32(run.data() + i * 12 + 4, 12);
        Net_WriteU32(run.data() + i * 12 + 8, 0);
    }
    for (size_t at = 0; at < run.size();) {
        const ssize_t n = send(fd, run.data() + at, run.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// A burst of N tiny frames from one peer posted as events, the list growing to N before the
// consumer takes them (posting must cost the same however long the list is: 40,000 frames
// against 10,000 should take about four times as long).
void BM_EventBurst_OnePeer(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    GreetedPeers peers(1);
    if (!peers.ok) {
        state.SkipWithError("no loopback connection");
        return;
    }
    int updates = 0;
    for (auto _ : state) {
        // Records take ids in order: the count posted without walking the list.
        const int first = Async_NextId();
        std::thread sender(SendEmptyFrames, peers.peers[0], frames);
        while (Async_NextId() - first < frames) {
            Network_Update();
            ++updates;
        }
        sender.join();
        state.PauseTiming();
        DrainEvents();
        state.ResumeTiming();
    }
    state.counters["updates"] = benchmark::Counter(updates, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

// The flood: 50 peers each send 2,000 empty frames as fast as they can while the update runs
// and the consumer takes the events; the longest single update is the figure to watch.
void BM_Flood_LongestUpdate(benchmark::State& state) {
    constexpr int kPeers = 50, kFrames = 2000;
    GreetedPeers peers(kPeers);
    if (!peers.ok) {
        state.SkipWithError("no loopback connections");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int fd : peers.peers) senders.emplace_back(SendEmptyFrames, fd, kFrames);
        int taken = 0;
        while (taken < kPeers * kFrames) {
            const auto start = std::chrono::steady_clock::now();
            Network_Update();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            taken += DrainEvents();
        }
        for (std::thread& t : senders) t.join();
    }
    state.counters["longest_update_ms"] = longest;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPeers * kFrames);
}

// A bound datagram socket in reliable mode with `count` reliable packets waiting for an
// acknowledgement from a loopback port nobody answers on.
struct PendingPackets {
    int index = -1;
    bool ok = false;
    explicit PendingPackets(int count) {
        Network_ClearTable();
        Network_InitWinsock();
        RUDP_FreeAll();
        index = Network_AllocSocketIndex();
        auto* s = new twSocket(1);
        g_SocketTable[index].socket = s;
        s->index = index;
        s->GiveStaging(64 * 1024);
        if (s->MakeSystemSocket() != 0 || s->Bind(0) != 0) return;
        s->reliableUdp = true;
        const uint8_t payload[32] = {};
        for (int i = 0; i < count; ++i) RUDP_SendReliable(s, "127.0.0.1", 9, payload, sizeof payload);
        ok = RUDP_PendingCount() == count;
    }
    ~PendingPackets() {
        Network_FreeAll();
        RUDP_SetOption("resend_time", "3");
        DrainEvents();
    }
    PendingPackets(const PendingPackets&) = delete;
    PendingPackets& operator=(const PendingPackets&) = delete;
};

// The per-frame timers with the packets waiting and none due (the usual frame).
void BM_RudpUpdate_NoneDue(benchmark::State& state) {
    RUDP_SetOption("resend_time", "30");
    PendingPackets pending(static_cast<int>(state.range(0)));
    if (!pending.ok) {
        state.SkipWithError("no datagram socket");
        return;
    }
    for (auto _ : state) RUDP_Update();
    state.counters["pending"] = RUDP_PendingCount();
}

// Every packet due at every update: each is sent again and goes to the end of the list.
void BM_RudpUpdate_AllDue(benchmark::State& state) {
    RUDP_SetOption("resend_time", "0");
    PendingPackets pending(static_cast<int>(state.range(0)));
    if (!pending.ok) {
        state.SkipWithError("no datagram socket");
        return;
    }
    for (auto _ : state) RUDP_Update();
    state.counters["pending"] = RUDP_PendingCount();
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// 4 MB of masked client frames of the given payload size, as a server reads them.
std::vector<uint8_t> MaskedFrames(size_t payload, size_t* count) {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> bytes(payload, 0x5A);
    *count = 0;
    while (stream.size() < (size_t{4} << 20)) {
        WebSocket_AppendFrame(stream, 2, bytes.data(), bytes.size(), true);
        ++*count;
    }
    return stream;
}

// The engine's reader, fed in 64 KB reads as the socket layer does, each message handed out.
void BM_WebSocketParse_Reader(benchmark::State& state) {
    size_t count = 0;
    const std::vector<uint8_t> stream = MaskedFrames(static_cast<size_t>(state.range(0)), &count);
    std::vector<WsFrameReader::Item> items;
    for (auto _ : state) {
        WsFrameReader reader;
        size_t messages = 0;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            items.clear();
            reader.Feed(stream.data() + at, std::min<size_t>(65536, stream.size() - at), true, items);
            messages += items.size();
        }
        if (messages != count) state.SkipWithError("messages lost");
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// The plain reference: one pass over the whole stream, each header read and each payload
// unmasked into a fixed block; no cuts, no checks beyond the lengths, no allocation.
void BM_WebSocketParse_PlainUnmask(benchmark::State& state) {
    size_t count = 0;
    const std::vector<uint8_t> stream = MaskedFrames(static_cast<size_t>(state.range(0)), &count);
    std::vector<uint8_t> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t at = 0, messages = 0;
        while (at + 2 <= stream.size()) {
            const uint8_t* p = stream.data() + at;
            uint64_t length = p[1] & 0x7F;
            size_t header = 2;
            if (length == 126) {
                length = uint64_t{p[2]} << 8 | p[3];
                header = 4;
            } else if (length == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
                header = 10;
            }
            const uint8_t* key = p + header;
            const uint8_t* payload = key + 4;
            for (uint64_t i = 0; i < length; ++i) block[i] = payload[i] ^ key[i & 3];
            benchmark::DoNotOptimize(block.data());
            at += header + 4 + length;
            ++messages;
        }
        if (messages != count) state.SkipWithError("messages lost");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// --- parallel downloads -------------------------------------------------------------------------

constexpr int kDownloads = 8;

// The resident-set figures of this process in KB: now, and the peak since the last reset.
long StatusKb(const char* field) {
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
        std::fclose(f);
    }
    return kb;
}
// Lowers the peak to what is resident now, so the next peak is the downloads' own.
bool ResetPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The peak memory an iteration added over what was resident before it, in MB (largest of all).
class PeakMemory {
public:
    bool Start() {
        before_ = StatusKb("VmRSS:");
        return ResetPeak() && before_ >= 0;
    }
    void Stop() {
        const long peak = StatusKb("VmHWM:");
        if (peak >= before_) mb_ = std::max(mb_, double(peak - before_) / 1024.0);
    }
    double Mb() const { return mb_; }

private:
    long before_ = 0;
    double mb_ = 0;
};

int g_DownloadsDone = 0;
int64_t g_DownloadBytes = 0;

int CountDownload(HTTP_REQ_CONTEXT* record, void*, int* mapOut) {
    if (mapOut) *mapOut = -1;
    g_DownloadBytes += record->received;
    ++g_DownloadsDone;
    return 0;
}

// Eight http gets through the engine's workers, each answer held whole in its record until the
// consumer pass takes it, as a script's download would be.
void BM_ParallelDownloads_Engine(benchmark::State& state) {
    const int64_t size = state.range(0);
    httptest::HttpPeer peer;
    if (peer.Port() <= 0) {
        state.SkipWithError("python3 peer did not start");
        return;
    }
    const std::string url = peer.Url("/stream/" + std::to_string(size));
    PeakMemory peak;
    for (auto _ : state) {
        if (!peak.Start()) {
            state.SkipWithError("no peak memory figures");
            break;
        }
        g_DownloadsDone = 0;
        g_DownloadBytes = 0;
        for (int i = 0; i < kDownloads; ++i) HTTP_Get(url.c_str(), 0, CountDownload, nullptr, nullptr);
        while (g_DownloadsDone < kDownloads) {
            HTTP_ReapThreads();
            HTTP_LockMutex();
            for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r;) {
                HTTP_REQ_CONTEXT* next = r->next;
                if (r->state == kAsyncStateFinished) {
                    int map = -1;
                    r->process(r, r->user, &map);
                    HTTP_RemoveContext(r);
                }
                r = next;
            }
            HTTP_UnlockMutex();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        peak.Stop();
        if (g_DownloadBytes != size * kDownloads) {
            state.SkipWithError("a download came short");
            break;
        }
    }
    HTTP_FreeAll();
    state.counters["peak_MB"] = peak.Mb();
    state.SetBytesProcessed(int64_t(state.iterations()) * size * kDownloads);
}

// One plain download: the request written by hand, the answer read with recv into one block
// allocated once at its full size; the bytes past the head.
int64_t PlainDownload(int port, int64_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int64_t body = -1;
    std::vector<uint8_t> block(static_cast<size_t>(size) + 4096);
    const std::string request = "GET /stream/" + std::to_string(size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        size_t got = 0;
        for (;;) {
            const ssize_t n = recv(fd, block.data() + got, block.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const std::string head(reinterpret_cast<const char*>(block.data()), std::min<size_t>(got, 4096));
        const size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) body = static_cast<int64_t>(got - end - 4);
    }
    close(fd);
    return body;
}

void BM_ParallelDownloads_PlainThreads(benchmark::State& state) {
    const int64_t size = state.range(0);
    httptest::HttpPeer peer;
    if (peer.Port() <= 0) {
        state.SkipWithError("python3 peer did not start");
        return;
    }
    PeakMemory peak;
    for (auto _ : state) {
        if (!peak.Start()) {
            state.SkipWithError("no peak memory figures");
            break;
        }
        std::atomic<int64_t> total{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kDownloads; ++i)
            threads.emplace_back([&] { total += PlainDownload(peer.Port(), size); });
        for (std::thread& t : threads) t.join();
        peak.Stop();
        if (total != size * kDownloads) {
            state.SkipWithError("a download came short");
            break;
        }
    }
    state.counters["peak_MB"] = peak.Mb();
    state.SetBytesProcessed(int64_t(state.iterations()) * size * kDownloads);
}

}  // namespace

BENCHMARK(BM_FramedMessages_Engine)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FramedMessages_PlainEcho)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FramedMessages_PlainPolled)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_NetworkUpdate_IdleClients)->Arg(10)->Arg(1000);
BENCHMARK(BM_EventBurst_OnePeer)->Arg(10000)->Arg(40000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood_LongestUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudpUpdate_NoneDue)->Arg(10)->Arg(1000);
BENCHMARK(BM_RudpUpdate_AllDue)->Arg(10)->Arg(1000);
BENCHMARK(BM_WebSocketParse_Reader)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_WebSocketParse_PlainUnmask)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ParallelDownloads_Engine)->Arg(1 << 20)->Arg(100 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelDownloads_PlainThreads)->Arg(1 << 20)->Arg(100 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
