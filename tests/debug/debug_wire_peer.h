// A debugger peer for the link tests over loopback: a blocking socket with a time limit on
// every read, the handshake, request frames sent and whole replies read back; and the play
// of a peer on its own thread against a link that this thread serves.
// Test code only; one peer per thread.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug_fixture.h"
#include "io/net_frames.h"
#include "io/net_test_support.h"

namespace dbgtest {

// A loopback port that was free a moment ago.
inline int FreePort() {
    nettest::Peer p;
    sockaddr_in a = nettest::Peer::Loopback(0);
    bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return p.LocalPort();
}

struct WireLink {
    nettest::Peer peer;
    // Connects (retrying until `seconds` pass) and completes the handshake.
    bool Attach(int port, int seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!peer.Connect(port)) {
            if (std::chrono::steady_clock::now() > until) return false;
            peer.Close();
            peer.fd = socket(AF_INET, SOCK_STREAM, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Receive(kNetGreetingSize).size() != kNetGreetingSize) return false;
        const std::string reply = nettest::Reply();
        send(peer.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return Receive(12) == nettest::Answer();
    }
    std::string Receive(size_t n, int ms = 10000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd q{peer.fd, POLLIN, 0};
            if (poll(&q, 1, 10) <= 0) continue;
            char buf[65536];
            const ssize_t got = recv(peer.fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    void Send(const Frame& f) { send(peer.fd, f.Bytes().data(), f.Bytes().size(), MSG_NOSIGNAL); }
    // Both frames in one write, so the engine reads them in one poll: what the second asks is
    // answered right after the first is done, before the game runs on.
    void SendTogether(const Frame& first, const Frame& second) {
        std::vector<uint8_t> both = first.Bytes();
        both.insert(both.end(), second.Bytes().begin(), second.Bytes().end());
        send(peer.fd, both.data(), both.size(), MSG_NOSIGNAL);
    }
    std::vector<uint8_t> Reply() {
        const std::string head = Receive(12);
        if (head.size() < 12) return {};
        uint32_t length;
        std::memcpy(&length, head.data() + 4, 4);
        if (length < 12) return {};  // no reply of ours is shorter than its header
        const std::string all = head + Receive(length - 12);
        return std::vector<uint8_t>(all.begin(), all.end());
    }
    // Polls the status until the game says it is paused; false when it has not within `ms`.
    bool WaitForPause(int ms = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
            Send(Frame(DEBUG_CMD_STATUS).U32(i).S32(0));
            const auto s = Reply();
            if (s.empty()) return false;
            if (Reader(s, DEBUG_REPLY_HEADER).U32() == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Where the stopped code stands: the u64 code address and the program counter of the
    // call-stack reply (0 when not paused or no code runs).
    std::pair<uint64_t, uint32_t> StoppedAt() {
        Send(Frame(DEBUG_CMD_CALL_STACK).S32(0));
        const auto s = Reply();
        Reader r(s, DEBUG_REPLY_HEADER);
        if (r.U32() != 1) return {0, 0};
        r.U32();
        r.U64();
        const uint64_t code = r.U64();
        if (code == 0xFFFFFFFFFFFFFFFFull) return {0, 0};
        return {code, r.U32()};
    }
};

// Polls the link on this thread until `done` holds or `ms` pass.
inline void PollLinkFor(const std::function<bool()>& done, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until) {
        DebuggerPoll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Starts the link on a free port, runs `peer` on its own thread and, once the debugger has
// sent its breakpoints, `game` on this one (a poll before it, as a frame does); then waits
// for the peer and for the server's end after the peer's quit. True when the peer attached
// and the server ended.
inline bool PlayOverTheWire(bool layerMode, const std::function<void(WireLink&)>& peer,
                            const std::function<void()>& game) {
    if (!Debug_StartLink(FreePort(), layerMode)) return false;
    const int port = g_DebugPort;
    std::atomic<bool> attached{false}, done{false};
    std::thread thread([&] {
        WireLink link;
        if (link.Attach(port, 10)) {
            attached = true;
            peer(link);
            link.Send(Frame(DEBUG_CMD_QUIT));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    });
    PollLinkFor([] { return g_DebugWait.startReceived; });
    game();
    PollLinkFor([&] { return done.load(); });
    thread.join();
    PollLinkFor([] { return !DebugServer_Exists(); });
    return attached && !DebugServer_Exists();
}

}  // namespace dbgtest
