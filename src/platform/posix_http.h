// A plain-HTTP GET over a non-blocking POSIX socket, advanced by polling (no thread of its
// own): what the engine's downloads use until a full HTTP client (TLS, redirects, chunked
// bodies, proxies) lands.
// Supports: "http://host[:port]/path" URLs, IPv4 and IPv6 hosts resolved by getaddrinfo, an
// HTTP/1.0 request, a response read until the peer closes, its status line, and a body framed
// by Content-Length or by the close.
// Does not support: "https://" (refused at start), redirects, chunked transfer encoding
// (refused as a failed transfer), keep-alive, request headers of the caller's.
// Invariant: a fetch owns its socket from start to destruction; a finished fetch (done or
// failed) never touches the socket again.
// Thread: each fetch is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PosixHttpFetch {
public:
    enum class State { Running, Done, Failed };
    // Starts the fetch; a URL it cannot serve or a host it cannot reach fails at once.
    explicit PosixHttpFetch(const char* url);
    ~PosixHttpFetch();
    PosixHttpFetch(const PosixHttpFetch&) = delete;
    PosixHttpFetch& operator=(const PosixHttpFetch&) = delete;

    // Advances without blocking; the state afterwards.
    State Poll();
    State GetState() const { return state_; }
    int Status() const { return status_; }
    const std::vector<uint8_t>& Body() const { return body_; }

    // The parts of a URL: false for anything but a well-formed "http://" URL.
    static bool SplitUrl(const std::string& url, std::string* host, std::string* port, std::string* path);
    // Parses a whole response: status and body; false when the head is malformed or the body
    // is chunked or shorter than its Content-Length.
    static bool ParseResponse(const std::vector<uint8_t>& raw, int* status, std::vector<uint8_t>* body);

private:
    void Fail();
    State state_ = State::Failed;
    int fd_ = -1;
    bool connected_ = false;
    std::string request_;
    size_t sent_ = 0;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> body_;
    int status_ = 0;
};
