// Debugger status polls on loopback: a peer in the same process sends status requests to the
// engine's debug server and reads each reply while the link's per-frame poll serves them,
// against a plain loopback pair that moves the same request and reply sizes with send/recv.
// Sizes: requests answered one at a time, and in batches of 16 sent before the replies are read.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_packets.h"
#include "debug/debug_server.h"
#include "io/net_frames.h"
#include "io/net_sockets.h"
#include "script/vm_debug.h"

namespace {

constexpr size_t kRequestSize = 24;

std::vector<uint8_t> StatusRequest() {
    std::vector<uint8_t> f(kRequestSize);
    const uint32_t words[6] = {DEBUG_MAGIC, DEBUG_REQUEST_WORD, kRequestSize, DEBUG_CMD_STATUS, 7, 0};
    std::memcpy(f.data(), words, sizeof words);
    return f;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads exactly n bytes, calling serve between reads; false when the peer closed.
template <typename Serve>
bool ReadAll(int fd, uint8_t* out, size_t n, Serve serve) {
    size_t got = 0;
    while (got < n) {
        serve();
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 0) <= 0) continue;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void BM_StatusPolls_Engine(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    Network_ClearTable();
    if (!Debug_StartLink(FreePort(), true)) {
        state.SkipWithError("no debug server");
        return;
    }
    g_DebugWait.waitRequested = false;
    const int fd = Connect(g_DebugPort);
    uint8_t greeting[kNetGreetingSize];
    uint8_t answer[12];
    uint8_t reply[16];
    Net_WriteReply(reply);
    auto serve = [] { DebuggerPoll(); };
    if (fd < 0 || !ReadAll(fd, greeting, sizeof greeting, serve) || send(fd, reply, 16, MSG_NOSIGNAL) != 16 ||
        !ReadAll(fd, answer, sizeof answer, serve)) {
        state.SkipWithError("no handshake");
        Debug_StopLink();
        return;
    }
    const std::vector<uint8_t> request = StatusRequest();
    std::vector<uint8_t> requests;
    for (int i = 0; i < batch; ++i) requests.insert(requests.end(), request.begin(), request.end());
    // One reply's size, learnt from the first.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    uint8_t head[12];
    ReadAll(fd, head, 12, serve);
    uint32_t replySize;
    std::memcpy(&replySize, head + 4, 4);
    std::vector<uint8_t> rest(replySize * static_cast<size_t>(batch));
    ReadAll(fd, rest.data(), replySize - 12, serve);
    for (auto _ : state) {
        send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        if (!ReadAll(fd, rest.data(), rest.size(), serve)) {
            state.SkipWithError("link closed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    close(fd);
    Debug_StopLink();
    Network_FreeAll();
}

void BM_StatusPolls_PlainEcho(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int client = Connect(ntohs(a.sin_port));
    const int server = accept(listener, nullptr, nullptr);
    const int one = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The same sizes as the link's: a 24-byte request, a 47-byte status reply (layer mode, nothing to report).
    constexpr size_t kReplySize = 47;
    std::vector<uint8_t> requests(kRequestSize * static_cast<size_t>(batch), 1), replies(kReplySize * static_cast<size_t>(batch), 2);
    std::vector<uint8_t> in(requests.size()), out(replies.size());
    size_t served = 0;
    // The "server" answers each whole request it has read.
    auto serve = [&] {
        pollfd q{server, POLLIN, 0};
        if (poll(&q, 1, 0) <= 0) return;
        uint8_t buf[4096];
        const ssize_t r = recv(server, buf, sizeof buf, 0);
        if (r <= 0) return;
        served += static_cast<size_t>(r);
        while (served >= kRequestSize) {
            served -= kRequestSize;
            send(server, replies.data(), kReplySize, MSG_NOSIGNAL);
        }
    };
    for (auto _ : state) {
        send(client, requests.data(), requests.size(), MSG_NOSIGNAL);
        if (!ReadAll(client, out.data(), out.size(), serve)) {
            state.SkipWithError("pair closed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    close(client);
    close(server);
    close(listener);
}

}  // namespace

BENCHMARK(BM_StatusPolls_Engine)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_StatusPolls_PlainEcho)->Arg(1)->Arg(16)->UseRealTime();

BENCHMARK_MAIN();
