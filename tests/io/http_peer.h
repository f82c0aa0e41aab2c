// A python3 HTTP peer on loopback (tests/io/peers/http_peer.py) run as a child process: it
// prints its port and serves until its standard input closes. With a certificate and key it
// speaks TLS. `MakeSelfSigned` writes a fresh certificate for 127.0.0.1 and localhost (or for
// the names given).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef PW_IO_PEERS_DIR
#error "PW_IO_PEERS_DIR names tests/io/peers"
#endif

namespace httptest {

class HttpPeer {
public:
    // `script`: the peer program in tests/io/peers (the WebSocket echo peer is ws_peer.py).
    explicit HttpPeer(const std::string& cert = "", const std::string& key = "", const std::string& program = "http_peer.py")
    {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string script = std::string(PW_IO_PEERS_DIR) + "/" + program;
            const char* a1 = cert.empty() ? nullptr : cert.c_str();
            const char* a2 = cert.empty() ? nullptr : key.c_str();
            // The system's interpreter first: wrappers on PATH may take seconds to start.
            execl("/usr/bin/python3", "python3", script.c_str(), a1, a2, static_cast<char*>(nullptr));
            execlp("python3", "python3", script.c_str(), a1, a2, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (pid_ < 0) {
            close(out[0]);
            return;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = line.empty() ? -1 : std::atoi(line.c_str());
    }
    ~HttpPeer()
    {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path, bool tls = false) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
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
