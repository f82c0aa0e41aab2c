#include "io/http_get.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/curl_http.h"

namespace {

// A request carried by the platform's client, polled once per frame by the consumer.
struct PlainHttpRequest final : HTTP_REQ_CONTEXT {
    PlainHttpRequest(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* user)
        : HTTP_REQ_CONTEXT(url, 0, process, free, user, true)
    {
    }
    std::unique_ptr<CurlHttpFetch> fetch;
};

void PollPlain(HTTP_REQ_CONTEXT* record)
{
    auto* r = static_cast<PlainHttpRequest*>(record);
    if (!r->fetch || r->state == kAsyncStateFinished) return;
    switch (r->fetch->Poll()) {
    case CurlHttpFetch::State::Running: return;
    case CurlHttpFetch::State::Done: {
        const std::vector<uint8_t>& body = r->fetch->Body();
        HTTP_Finish(r, r->fetch->Status(), body.data(), static_cast<int>(body.size()));
        break;
    }
    case CurlHttpFetch::State::Failed: HTTP_Finish(r, 0, nullptr, 0); break;
    }
    r->fetch.reset();
}

HttpTransport g_Transport = nullptr;

}  // namespace

void HTTP_Finish(HTTP_REQ_CONTEXT* request, int status, const void* body, int length)
{
    HTTP_LockMutex();
    std::free(request->data);
    request->data = nullptr;
    request->size = request->received = 0;
    if (body && length > 0) {
        request->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (request->data) {
            std::memcpy(request->data, body, static_cast<size_t>(length));
            request->size = request->received = length;
        }
    }
    request->httpStatus = status;
    request->state = kAsyncStateFinished;
    HTTP_UnlockMutex();
}

bool HTTP_Get(const char* url, int, AsyncProcessFn completion, AsyncFreeFn release, void* user)
{
    try {
        if (g_Transport) {
            auto* r = new HTTP_REQ_CONTEXT(url, 0, completion, release, user, true);
            g_Transport(r);
            return true;
        }
        auto* r = new PlainHttpRequest(url, completion, release, user);
        r->fetch = std::make_unique<CurlHttpFetch>(url);
        r->perFrame = PollPlain;
        if (r->fetch->GetState() == CurlHttpFetch::State::Failed) PollPlain(r);
        return true;
    } catch (const std::bad_alloc&) {
        // Nothing was queued: the user record stays the caller's.
        return false;
    }
}

void HTTP_SetTransport(HttpTransport transport) { g_Transport = transport; }
