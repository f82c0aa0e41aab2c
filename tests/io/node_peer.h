// A node peer on loopback (a script in tests/io/peers on the `ws` package, installed there by
// `npm ci`) run as a child process with the arguments given. `Missing` names what the machine
// lacks (node, or the peers' node_modules) so a test fails saying so. The echo server prints
// its port first (`ReadLine` then `Port`); the client prints a line per thing it sees, read
// with `ReadLine` while the test pumps the engine.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "peer_process.h"

#ifndef PW_IO_PEERS_DIR
#error "PW_IO_PEERS_DIR names tests/io/peers"
#endif

namespace nodetest {

// The node program: the system's first, else the first on PATH; empty when there is none.
inline std::string NodeProgram()
{
    if (access("/usr/bin/node", X_OK) == 0) return "/usr/bin/node";
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/node";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Empty when the peers can run; otherwise what is missing and how to get it.
inline std::string Missing()
{
    if (NodeProgram().empty()) return "node is not installed: run scripts/setup-deps (it installs nodejs)";
    const std::filesystem::path ws = std::filesystem::path(PW_IO_PEERS_DIR) / "node_modules" / "ws" / "package.json";
    std::error_code ec;
    if (!std::filesystem::exists(ws, ec))
        return "the ws package is not installed in " + std::string(PW_IO_PEERS_DIR) +
               "/node_modules: run scripts/setup-deps (it runs npm ci there)";
    return "";
}

class NodePeer {
public:
    NodePeer(const std::string& script, const std::vector<std::string>& args)
    {
        const std::string node = NodeProgram();
        if (node.empty()) return;
        std::vector<std::string> all = {std::string(PW_IO_PEERS_DIR) + "/" + script};
        all.insert(all.end(), args.begin(), args.end());
        process_.Start({node}, all);
    }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // The next line the peer prints, calling `idle` between waits; empty when the peer ended
    // or `ms` passed first.
    std::string ReadLine(const std::function<void()>& idle = [] {}, int ms = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (process_.Output() >= 0) {
            const size_t eol = pending_.find('\n');
            if (eol != std::string::npos) {
                std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() >= until) break;
            idle();
            pollfd p{process_.Output(), POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char buf[256];
            const ssize_t got = read(process_.Output(), buf, sizeof buf);
            if (got <= 0) break;
            pending_.append(buf, static_cast<size_t>(got));
        }
        return "";
    }
    // The port the echo server printed first; -1 when it printed none.
    int Port()
    {
        const std::string line = ReadLine();
        return line.empty() ? -1 : std::atoi(line.c_str());
    }

private:
    peertest::PeerProcess process_;
    std::string pending_;
};

}  // namespace nodetest
