// An HTTP or HTTPS transfer carried by libcurl (TLS through libcurl's OpenSSL), driven either
// by polling once a frame on the caller's thread (the multi interface) or to its end on a
// worker thread (`Perform`).
// Supports: "http://" and "https://" URLs (other schemes, also in redirects, are refused),
// redirects followed, a verb, header lines and a body to send, and the response's status,
// header block and body; a transfer stalled or dripping for kCurlHttpStallSeconds fails. Certificates and host names are verified; SSL_CERT_FILE, as read by
// the last `CurlHttp_GlobalInit`, names the CA file. The user agent is "Pipwright HTTP".
// Invariant: a fetch owns its easy (and, polled, multi) handle from start to its end; a
// finished fetch (done or failed) has released them and never touches libcurl again. A failed
// fetch has status 0 and no bytes in its own body; its error text says why.
// Thread: `CurlHttp_GlobalInit` on the main thread before any worker starts; each fetch is used
// by one thread at a time (its abort flag may be set from any thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a transfer hands its response when it is not kept in the fetch's own body.
class CurlHttpSink {
public:
    virtual ~CurlHttpSink() = default;
    // The final response's status, raw header block (status line included) and announced
    // length (-1: none); once, before its first body byte (or at the end when it has none).
    virtual void OnHeaders(int status, const std::string& raw, int64_t contentLength) = 0;
    // A piece of the body; false ends the transfer as failed.
    virtual bool OnBody(const uint8_t* data, size_t size) = 0;
};

struct CurlHttpRequest {
    const char* url = nullptr;
    // Null: GET, or POST with the form content type when `formPost`. Otherwise the verb sent
    // as it is ("GET" without a body is a plain GET, "HEAD" asks for no body).
    const char* verb = nullptr;
    bool formPost = false;
    // "Key: value\r\n" lines sent as they are; with a verb, libcurl's own "Expect:" and form
    // content type are removed so only these lines (and Host, User-Agent, Accept) go out.
    const char* headerText = nullptr;
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
    // Set (from any thread): the transfer stops at its next progress call, failed.
    const std::atomic<bool>* abort = nullptr;
    // A body announced larger than this fails before it comes (0: kMaxBody); a sink bounds
    // what actually comes itself.
    size_t maxBody = 0;
};

// A transfer that moves less than kCurlHttpLeastRate bytes a second, averaged over this long, or
// whose connect takes this long, fails: a silent or dripping server never holds a worker for
// good. A whole transfer, its body bounded in size anyway, must also end within
// kCurlHttpBodyStallsMax times this long for each kCurlHttpTimedBodyBytes of its bound (a body
// held in memory: 30 minutes; a download into a file, bounded at 2 GiB: 16 hours).
inline constexpr int kCurlHttpStallSeconds = 60;
inline constexpr long kCurlHttpLeastRate = 1024;
inline constexpr long kCurlHttpBodyStallsMax = 30;
inline constexpr size_t kCurlHttpTimedBodyBytes = size_t{64} << 20;
// Shortens that time for the transfers set up from then on (tests); 0 restores it.
void CurlHttp_SetStallSeconds(int seconds);

// curl_global_init once; false when libcurl cannot start. With readCaFile, SSL_CERT_FILE is
// read again: the transfers set up from then on take it as their CA file (none: the system's).
// Call on the main thread before workers run (the fetches call it too, without reading).
bool CurlHttp_GlobalInit(bool readCaFile = true);

class CurlHttpFetch {
public:
    enum class State { Running, Done, Failed };
    // Bodies kept in the fetch larger than this are refused (the engine's images are far smaller).
    static constexpr size_t kMaxBody = size_t{256} << 20;

    // Starts a polled GET; a URL libcurl refuses fails at once.
    explicit CurlHttpFetch(const char* url);
    // Prepares a transfer for `Perform` on the calling thread; the request's texts and body
    // must outlive the fetch. A null sink keeps the body in the fetch.
    CurlHttpFetch(const CurlHttpRequest& request, CurlHttpSink* sink);
    ~CurlHttpFetch();
    CurlHttpFetch(const CurlHttpFetch&) = delete;
    CurlHttpFetch& operator=(const CurlHttpFetch&) = delete;

    // Advances a polled fetch without blocking; the state afterwards.
    State Poll();
    // Runs a prepared transfer to its end; the state afterwards.
    State Perform();
    State GetState() const { return state_; }
    int Status() const { return status_; }
    const std::vector<uint8_t>& Body() const { return body_; }
    // Why the fetch failed (libcurl's error text); empty otherwise.
    const std::string& ErrorText() const { return error_; }
    // Whether the final response's headers were handed over (the server answered).
    bool Answered() const { return headersDelivered_; }

private:
    static size_t Write(char* data, size_t size, size_t count, void* self);
    static size_t Header(char* data, size_t size, size_t count, void* self);
    static int Progress(void* self, int64_t, int64_t, int64_t, int64_t);
    bool Setup(const CurlHttpRequest& request);
    void DeliverHeaders();
    void Finish(int result);
    void Release();
    void Fail(const char* why);
    State state_ = State::Failed;
    void* easy_ = nullptr;     // CURL*
    void* multi_ = nullptr;    // CURLM*
    void* headers_ = nullptr;  // curl_slist*
    bool attached_ = false;
    bool tooLarge_ = false;
    bool headersDelivered_ = false;
    CurlHttpSink* sink_ = nullptr;
    const std::atomic<bool>* abort_ = nullptr;
    std::vector<uint8_t> body_;
    std::string rawHeaders_;
    std::string error_;
    char errorBuffer_[256] = {};
    int status_ = 0;
};
