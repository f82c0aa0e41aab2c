#include "platform/curl_http.h"

#include <algorithm>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

std::mutex g_CaMutex;
std::string g_CaFile;  // under g_CaMutex
std::atomic<int> g_StallSeconds{kCurlHttpStallSeconds};

bool StartsWithNoCase(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Whether the header text holds a line naming `key` (case-insensitive, at a line start).
bool HasHeader(const char* text, const char* key)
{
    if (!text) return false;
    for (const char* line = text; *line;) {
        const char* end = std::strpbrk(line, "\r\n");
        const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (StartsWithNoCase(line, length, key)) return true;
        if (!end) break;
        line = end + 1;
    }
    return false;
}

}  // namespace

void CurlHttp_SetStallSeconds(int seconds) { g_StallSeconds = seconds > 0 ? seconds : kCurlHttpStallSeconds; }

bool CurlHttp_GlobalInit(bool readCaFile)
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!readCaFile) return ok;
    const char* ca = std::getenv("SSL_CERT_FILE");
    std::lock_guard<std::mutex> lock(g_CaMutex);
    g_CaFile = ca ? ca : "";
    return ok;
}

size_t CurlHttpFetch::Write(char* data, size_t size, size_t count, void* self)
{
    auto* f = static_cast<CurlHttpFetch*>(self);
    const size_t n = size * count;
    f->DeliverHeaders();
    if (f->sink_) return f->sink_->OnBody(reinterpret_cast<const uint8_t*>(data), n) ? n : 0;
    if (n > kMaxBody - f->body_.size()) {
        f->tooLarge_ = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        f->body_.insert(f->body_.end(), data, data + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

size_t CurlHttpFetch::Header(char* data, size_t size, size_t count, void* self)
{
    auto* f = static_cast<CurlHttpFetch*>(self);
    const size_t n = size * count;
    // A status line opens a response (an interim or redirect one is replaced by the next).
    if (StartsWithNoCase(data, n, "http/")) {
        f->rawHeaders_.clear();
        f->headersDelivered_ = false;
    }
    try {
        f->rawHeaders_.append(data, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

int CurlHttpFetch::Progress(void* self, int64_t, int64_t, int64_t, int64_t)
{
    const auto* f = static_cast<CurlHttpFetch*>(self);
    return f->abort_ && f->abort_->load() ? 1 : 0;
}

void CurlHttpFetch::DeliverHeaders()
{
    if (headersDelivered_) return;
    headersDelivered_ = true;
    auto* easy = static_cast<CURL*>(easy_);
    long code = 0;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    status_ = static_cast<int>(code);
    if (sink_) sink_->OnHeaders(status_, rawHeaders_, length);
}

bool CurlHttpFetch::Setup(const CurlHttpRequest& r)
{
    if (!r.url || !CurlHttp_GlobalInit(false)) {
        error_ = "libcurl could not start";
        return false;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        error_ = "libcurl could not make a transfer";
        return false;
    }
    easy_ = easy;
    abort_ = r.abort;
    // A request made over TLS never goes on in clear text: a redirect to plain http would carry
    // its body and headers unprotected.
    const bool secure = std::strncmp(r.url, "https://", 8) == 0;
    bool set = curl_easy_setopt(easy, CURLOPT_URL, r.url) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pipwright HTTP") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpFetch::Write) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpFetch::Header) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK;
    const long stall = g_StallSeconds.load();
    // A byte a second is not enough: a server dripping a byte now and then would hold the worker
    // for ever. No real server stays under kCurlHttpLeastRate for the whole stall time.
    set = set && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kCurlHttpLeastRate) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK;
    // Every body is bounded in size (kMaxBody or the request's own bound), so its whole transfer
    // is bounded in time too: a server just above the least rate cannot hold the worker for the
    // hours the size bound would take. The time grows with the bound, kCurlHttpBodyStallsMax
    // stall times for each kCurlHttpTimedBodyBytes, so a download into a file, bounded far above
    // a body held in memory, is not cut short at a rate any real server keeps.
    const size_t bodyBound = sink_ && r.maxBody ? r.maxBody : kMaxBody;
    const auto spans = static_cast<long>((bodyBound + kCurlHttpTimedBodyBytes - 1) / kCurlHttpTimedBodyBytes);
    if (set)
        set = curl_easy_setopt(easy, CURLOPT_TIMEOUT, std::max(1L, spans) * kCurlHttpBodyStallsMax * stall) == CURLE_OK;
    if (set) {
        std::lock_guard<std::mutex> lock(g_CaMutex);  // libcurl copies the text
        if (!g_CaFile.empty()) set = curl_easy_setopt(easy, CURLOPT_CAINFO, g_CaFile.c_str()) == CURLE_OK;
    }
    if (set)
        set = curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(sink_ && r.maxBody ? r.maxBody : kMaxBody)) == CURLE_OK;
    if (set && r.abort)
        set = curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlHttpFetch::Progress) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    const bool hasBody = r.body && r.bodyLength > 0;
    if (set && (r.formPost || hasBody))
        set = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hasBody ? r.bodyLength : 0)) ==
                  CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hasBody ? reinterpret_cast<const char*>(r.body) : "") ==
                  CURLE_OK;
    if (set && r.verb) {
        if (std::strcmp(r.verb, "HEAD") == 0)
            set = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
        else if (std::strcmp(r.verb, "GET") != 0 || hasBody)
            set = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.verb) == CURLE_OK;
    }
    // The lines to send, one at a time; libcurl's "Expect:" always goes, and with a verb so does
    // its form content type when the lines name none.
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) return false;
        list = grown;
        return true;
    };
    if (set && r.headerText) {
        for (const char* line = r.headerText; *line && set;) {
            const char* end = std::strpbrk(line, "\r\n");
            const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
            if (length) set = add(std::string(line, length));
            if (!end) break;
            line = end + 1;
        }
    }
    if (set) set = add("Expect:");
    if (set && r.verb && hasBody && !HasHeader(r.headerText, "content-type:")) set = add("Content-Type:");
    headers_ = list;
    if (set) set = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list) == CURLE_OK;
    if (!set) error_ = "libcurl refused an option";
    return set;
}

CurlHttpFetch::CurlHttpFetch(const char* url)
{
    CurlHttpRequest request;
    request.url = url;
    CurlHttp_GlobalInit();  // polled on the caller's thread: SSL_CERT_FILE is read here
    if (!Setup(request)) {
        Fail(nullptr);
        return;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) {
        Fail("libcurl could not make a transfer");
        return;
    }
    multi_ = multi;
    if (curl_multi_add_handle(multi, static_cast<CURL*>(easy_)) != CURLM_OK) {
        Fail("libcurl could not start the transfer");
        return;
    }
    attached_ = true;
    state_ = State::Running;
}

CurlHttpFetch::CurlHttpFetch(const CurlHttpRequest& request, CurlHttpSink* sink) : sink_(sink)
{
    if (!Setup(request)) {
        Fail(nullptr);
        return;
    }
    state_ = State::Running;
}

CurlHttpFetch::~CurlHttpFetch() { Release(); }

void CurlHttpFetch::Release()
{
    if (attached_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
    attached_ = false;
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
    easy_ = multi_ = headers_ = nullptr;
}

void CurlHttpFetch::Fail(const char* why)
{
    Release();
    state_ = State::Failed;
    if (why) error_ = why;
    if (!sink_) {
        status_ = 0;
        body_.clear();
        body_.shrink_to_fit();
    }
}

void CurlHttpFetch::Finish(int result)
{
    const auto code = static_cast<CURLcode>(result);
    if (code != CURLE_OK || tooLarge_) {
        Fail(errorBuffer_[0] ? errorBuffer_ : tooLarge_ ? "body too large" : curl_easy_strerror(code));
        return;
    }
    DeliverHeaders();  // a response without a body
    if (status_ <= 0) {
        Fail("no response status");
        return;
    }
    Release();
    state_ = State::Done;
}

CurlHttpFetch::State CurlHttpFetch::Perform()
{
    if (state_ != State::Running || multi_) return state_;
    Finish(curl_easy_perform(static_cast<CURL*>(easy_)));
    return state_;
}

CurlHttpFetch::State CurlHttpFetch::Poll()
{
    if (state_ != State::Running || !multi_) return state_;
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
        Fail("libcurl's transfer loop failed");
        return state_;
    }
    int queued = 0;
    CURLMsg* msg = nullptr;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while ((msg = curl_multi_info_read(multi, &queued)) != nullptr) {
        if (msg->msg != CURLMSG_DONE) continue;
        finished = true;
        result = msg->data.result;
    }
    if (!finished) {
        if (running == 0) Fail("the transfer ended unreported");
        return state_;
    }
    Finish(result);
    return state_;
}
