// A python3 HTTP peer on loopback (tests/io/peers/http_peer.py) run as a child process: it
// prints its port and serves until its standard input closes. With a certificate and key it
// speaks TLS. `MakeSelfSigned` writes a fresh certificate for 127.0.0.1 and localhost (or for
// the names given).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peer_process.h"

#ifndef PW_IO_PEERS_DIR
#error "PW_IO_PEERS_DIR names tests/io/peers"
#endif

namespace httptest {

class HttpPeer {
public:
    // `script`: the peer program in tests/io/peers (the WebSocket echo peer is ws_peer.py).
    explicit HttpPeer(const std::string& cert = "", const std::string& key = "", const std::string& program = "http_peer.py")
    {
        std::string script = PW_IO_PEERS_DIR;
        script += '/';
        script += program;
        std::vector<std::string> args = {script};
        if (!cert.empty()) {
            args.push_back(cert);
            args.push_back(key);
        }
        // The system's interpreter first: wrappers on PATH may take seconds to start.
        if (!process_.Start({"/usr/bin/python3", "python3"}, args)) return;
        std::string line;
        char c;
        while (read(process_.Output(), &c, 1) == 1 && c != '\n') line += c;
        process_.CloseOutput();
        port_ = line.empty() ? -1 : std::atoi(line.c_str());
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path, bool tls = false) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    peertest::PeerProcess process_;
    int port_ = -1;
};

// A self-signed certificate and key in `folder` (cert.pem, key.pem); false when openssl fails.
inline bool MakeSelfSigned(const std::string& folder, const std::string& names = "IP:127.0.0.1,DNS:localhost")
{
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                                " -addext subjectAltName=" + names + " -keyout '" +
                                folder + "/key.pem' -out '" + folder + "/cert.pem' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace httptest
