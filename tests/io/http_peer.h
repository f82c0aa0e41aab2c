// A python3 HTTP peer on loopback (tests/io/peers/http_peer.py) run as a child process: it
// prints its port and serves until its standard input closes. With a certificate and key it
// speaks TLS. `MakeSelfSigned` writes a fresh certificate for 127.0.0.1 and localhost (or for
// the names given).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// A temporary folder for certificates made at test time (named `prefix` and the process id),
// with SSL_CERT_FILE unset while it lives and put back after; the folder goes with it.
class CertificateFolder {
public:
    explicit CertificateFolder(const std::string& prefix)
        : root_(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid())))
    {
        const char* saved = getenv("SSL_CERT_FILE");
        savedCa_ = saved ? saved : "";
        unsetenv("SSL_CERT_FILE");
        std::filesystem::create_directories(root_);
    }
    ~CertificateFolder()
    {
        if (savedCa_.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", savedCa_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    CertificateFolder(const CertificateFolder&) = delete;
    CertificateFolder& operator=(const CertificateFolder&) = delete;
    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;
    std::string savedCa_;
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
