// An HTTP or HTTPS GET carried by libcurl's multi interface (TLS through libcurl's OpenSSL),
// advanced by polling once a frame on the caller's thread (no thread of its own).
// Supports: what libcurl serves for "http://" and "https://" URLs (other schemes are refused),
// a body of at most kMaxBody bytes, the response's status and body.
// Does not follow redirects (the redirect's own status and body are the result).
// Invariant: a fetch owns its easy and multi handles from start to destruction; a finished
// fetch (done or failed) has released them and never touches libcurl again. A failed fetch has
// status 0 and no bytes.
// Thread: each fetch is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CurlHttpFetch {
public:
    enum class State { Running, Done, Failed };
    // Bodies larger than this are refused (the engine's images are far smaller).
    static constexpr size_t kMaxBody = size_t{256} << 20;

    // Starts the fetch; a URL libcurl refuses fails at once.
    explicit CurlHttpFetch(const char* url);
    ~CurlHttpFetch();
    CurlHttpFetch(const CurlHttpFetch&) = delete;
    CurlHttpFetch& operator=(const CurlHttpFetch&) = delete;

    // Advances without blocking; the state afterwards.
    State Poll();
    State GetState() const { return state_; }
    int Status() const { return status_; }
    const std::vector<uint8_t>& Body() const { return body_; }

private:
    static size_t Write(char* data, size_t size, size_t count, void* self);
    void Release();
    void Fail();
    State state_ = State::Failed;
    void* easy_ = nullptr;   // CURL*
    void* multi_ = nullptr;  // CURLM*
    bool attached_ = false;
    bool tooLarge_ = false;
    std::vector<uint8_t> body_;
    int status_ = 0;
};
