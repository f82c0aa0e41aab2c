#include "platform/curl_http.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace {
bool GlobalInit()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}
}  // namespace

size_t CurlHttpFetch::Write(char* data, size_t size, size_t count, void* self)
{
    auto* f = static_cast<CurlHttpFetch*>(self);
    const size_t n = size * count;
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

CurlHttpFetch::CurlHttpFetch(const char* url)
{
    if (!url || !GlobalInit()) return;
    CURL* easy = curl_easy_init();
    if (!easy) return;
    easy_ = easy;
    const bool set = curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody)) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpFetch::Write) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (!set) {
        Release();
        return;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) {
        Release();
        return;
    }
    multi_ = multi;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        Release();
        return;
    }
    attached_ = true;
    state_ = State::Running;
}

CurlHttpFetch::~CurlHttpFetch() { Release(); }

void CurlHttpFetch::Release()
{
    if (attached_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
    attached_ = false;
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    easy_ = multi_ = nullptr;
}

void CurlHttpFetch::Fail()
{
    Release();
    state_ = State::Failed;
    status_ = 0;
    body_.clear();
    body_.shrink_to_fit();
}

CurlHttpFetch::State CurlHttpFetch::Poll()
{
    if (state_ != State::Running) return state_;
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
        Fail();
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
        if (running == 0) Fail();  // no transfer left and none reported done
        return state_;
    }
    long code = 0;
    if (result != CURLE_OK || tooLarge_ ||
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
        Fail();
        return state_;
    }
    Release();
    status_ = static_cast<int>(code);
    state_ = State::Done;
    return state_;
}
