#include "io/http_get.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/console.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "platform/curl_http.h"

bool g_HttpUsed = false;

namespace {

constexpr int kMaxWorkers = 8;
constexpr int kResponseBlock = 0x20000;
constexpr int kResultCode = 62;

enum class Worker { Get, Post, General };

// What the response blocks of all requests hold beyond their first block; each worker counts
// its growth here before it makes it, and its record gives it back when it goes.
std::atomic<int64_t> g_heldBodyBytes{0};
std::atomic<size_t> g_bodyBound{kHttpBodyMax};
std::atomic<size_t> g_bodiesBound{kHttpBodiesTotalMax};
std::atomic<size_t> g_fileBound{kHttpFileMax};
// What the records not yet delivered hold from their start (main thread only).
size_t g_requestBytes = 0;
size_t g_requestsBound = kHttpRequestsTotalMax;

// A request carried by a worker thread. The worker writes the response fields and its error
// text; the main thread reads them after the join.
struct HttpWorkerRecord final : HTTP_REQ_CONTEXT, CurlHttpSink {
    HttpWorkerRecord(const char* url, Worker w, AsyncProcessFn process, AsyncFreeFn free, void* user, int block = kResponseBlock)
        : HTTP_REQ_CONTEXT(url, block, process, free, user, false), worker(w)
    {
    }

    void OnHeaders(int status, const std::string& raw, int64_t length) override
    {
        if (status > 0) httpStatus = sentStatus = status;
        HTTP_ParseResponseHeaders(this, raw.data(), raw.size());
        contentLength = length < 0 ? -1 : length > INT_MAX ? INT_MAX : static_cast<int>(length);
        state = kAsyncStateReceiving;
    }

    ~HttpWorkerRecord() override
    {
        ReleaseHeld();
        g_requestBytes -= startBytes;
    }

    bool OnBody(const uint8_t* bytes, size_t n) override
    {
        if (toFile) return ToFile(bytes, n);
        const int64_t have = received.load();
        const int64_t need = have + static_cast<int64_t>(n);
        const auto bound = static_cast<int64_t>(g_bodyBound.load());
        if (need > bound) {
            error = "InternetReadFile: the body is larger than " + std::to_string(bound >> 20) + " MiB";
            tooLarge = true;
            return false;
        }
        if (need > size) {
            int64_t grown = static_cast<int64_t>(size) + size / 2;
            if (grown < need) grown = need;
            if (grown > bound) grown = bound;
            // The room is counted before it is taken, so the bodies together never pass theirs;
            // near that bound a block grows by no more than its bytes need.
            const auto together = static_cast<int64_t>(g_bodiesBound.load());
            auto reserve = [together](int64_t more) {
                int64_t now = g_heldBodyBytes.load();
                do {
                    if (now + more > together) return false;
                } while (!g_heldBodyBytes.compare_exchange_weak(now, now + more));
                return true;
            };
            int64_t more = grown - size;
            if (!reserve(more)) {
                more = need - size;
                if (grown == need || !reserve(more)) {
                    error = "InternetReadFile: the bodies of all requests would hold more than " +
                            std::to_string(together >> 20) + " MiB";
                    tooLarge = true;
                    return false;
                }
                grown = need;
            }
            auto* block = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(grown)));
            if (!block) {
                g_heldBodyBytes -= more;
                error = "InternetReadFile: out of memory";
                return false;
            }
            held += more;
            data = block;
            size = static_cast<int>(grown);
        }
        std::memcpy(data + have, bytes, n);
        received = static_cast<int>(need);
        return true;
    }

    // A file's body goes straight to its side file: nothing of it is held here.
    bool ToFile(const uint8_t* bytes, size_t n)
    {
        const int64_t need = received.load() + static_cast<int64_t>(n);
        const auto bound = static_cast<int64_t>(g_fileBound.load());
        if (need > bound) {
            error = "InternetReadFile: the body is larger than " + std::to_string(bound >> 20) + " MiB";
            return false;
        }
        if (!file.Write(bytes, n)) {
            error = "InternetReadFile: the download could not be written to '" + file.Target() + "': " + file.Error();
            return false;
        }
        received = static_cast<int>(need);
        return true;
    }

    // A body past a bound goes at once, not when its event has been delivered.
    void DropBody()
    {
        std::free(data);
        data = nullptr;
        size = 0;
        received = 0;
        ReleaseHeld();
    }

    void ReleaseHeld()
    {
        g_heldBodyBytes -= held;
        held = 0;
    }

    Worker worker;
    int64_t held = 0;         // counted in g_heldBodyBytes
    size_t startBytes = 0;    // counted in g_requestBytes
    std::string verb, headerText;
    std::vector<uint8_t> body;
    std::string error;
    bool tooLarge = false;
    // A file download: its side file, opened by the main thread before the worker starts,
    // written and finished (or removed) by the worker, renamed over the target at delivery.
    bool toFile = false;
    SaveAreaSideFile file;
    std::atomic<bool> ended{false};
    std::atomic<bool> abort{false};
};

struct WorkerSlot {
    std::thread thread;
    HttpWorkerRecord* record;
};

std::vector<WorkerSlot> g_Workers;  // main thread only
HttpTransport g_Transport = nullptr;

void RunWorker(HttpWorkerRecord* r)
{
    CurlHttpRequest q;
    q.url = r->url;
    q.abort = &r->abort;
    q.maxBody = r->toFile ? g_fileBound.load() : g_bodyBound.load();
    const bool hasBody = !r->body.empty();
    q.body = hasBody ? r->body.data() : nullptr;
    q.bodyLength = r->body.size();
    switch (r->worker) {
    case Worker::Get: r->state = kAsyncStateSent; break;
    case Worker::Post:
        q.formPost = true;
        r->state = kAsyncStateSent;
        break;
    case Worker::General:
        q.verb = r->verb.c_str();
        q.headerText = r->headerText.c_str();
        if (r->verb == "POST") r->state = kAsyncStatePostSent;
        else if (r->verb == "GET") r->state = kAsyncStateSent;
        break;
    }
    CurlHttpFetch fetch(q, r);
    r->failed = fetch.Perform() == CurlHttpFetch::State::Failed;
    if (r->failed && r->error.empty())
        r->error = (fetch.Answered() ? "InternetReadFile: " : "HttpSendRequest: ") + fetch.ErrorText();
    if (r->tooLarge) {
        r->DropBody();  // a body past the limit fails whole
        r->failed = true;
    }
    if (r->toFile) {
        // On the disk before the worker ends, so delivery only renames; a failed transfer's
        // bytes go at once, not at its delivery or the game's end.
        if (!r->failed && !r->file.Finish()) {
            r->error = "InternetReadFile: the download could not be written to '" + r->file.Target() + "': " + r->file.Error();
            r->failed = true;
        }
        if (r->failed) r->file.Discard();
    }
    r->ended = true;
}

// Ends a request that cannot run: it finishes failed with nothing received, and a file
// download's side file goes at once.
void EndUnstarted(HttpWorkerRecord* r)
{
    r->failed = true;
    r->file.Discard();
    r->state = kAsyncStateFinished;
}

bool StartThread(HttpWorkerRecord* r)
{
    if (static_cast<int>(g_Workers.size()) >= kMaxWorkers) return false;
    Async_SetStopWriters(HTTP_FreeAll);
    r->state = kAsyncStateStarted;
    try {
        g_Workers.reserve(kMaxWorkers);
        g_Workers.push_back(WorkerSlot{std::thread(RunWorker, r), r});
    } catch (const std::system_error& e) {
        g_ErrorConsole->Output("Create Http Thread: %s\n", e.what());
        EndUnstarted(r);
    }
    return true;
}

int QueuedState(Worker w)
{
    switch (w) {
    case Worker::Post: return kAsyncStateQueuedPost;
    case Worker::General: return kAsyncStateQueuedRequest;
    default: return kAsyncStateQueuedGet;
    }
}

void Start(HttpWorkerRecord* r)
{
    if (!CurlHttp_GlobalInit()) {
        g_ErrorConsole->Output("InternetOpen: libcurl could not start\n");
        EndUnstarted(r);
        return;
    }
    if (!StartThread(r)) r->state = QueuedState(r->worker);
}

void StartOldestQueued()
{
    HTTP_LockMutex();
    HttpWorkerRecord* oldest = nullptr;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) {
        const int s = r->state;
        if (!r->active || (s != kAsyncStateQueuedPost && s != kAsyncStateQueuedGet && s != kAsyncStateQueuedRequest))
            continue;
        if (auto* w = dynamic_cast<HttpWorkerRecord*>(r)) oldest = w;
    }
    if (oldest) StartThread(oldest);
    HTTP_UnlockMutex();
}

// `bodyBytes`: the body the request will send. Every request counts a first block, also a file
// download that holds none: its room stands for the record and its open side file, so those
// waiting stay as few as other requests.
template <typename Make>
bool Create(size_t bodyBytes, Make make)
{
    const size_t bytes = bodyBytes + kResponseBlock;
    if (g_requestBytes + bytes > g_requestsBound) {
        g_ErrorConsole->Output("HttpError:the requests not yet delivered hold %zu MiB; the request is refused\n",
                               g_requestBytes >> 20);
        return false;
    }
    try {
        HttpWorkerRecord* r = make();
        r->startBytes = bytes;
        g_requestBytes += bytes;
        if (r->failed)
            EndUnstarted(r);
        else
            Start(r);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A fresh copy of the received bytes with a terminating zero.
char* ReceivedText(HTTP_REQ_CONTEXT* r)
{
    const int n = r->received;
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text) return nullptr;
    if (n > 0 && r->data) std::memcpy(text, r->data, static_cast<size_t>(n));
    text[n] = 0;
    return text;
}

}  // namespace

bool HTTP_Get(const char* url, int, AsyncProcessFn process, AsyncFreeFn free, void* user)
{
    if (g_Transport) {
        try {
            auto* r = new HTTP_REQ_CONTEXT(url, 0, process, free, user, false);
            g_Transport(r);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return Create(0, [&] { return new HttpWorkerRecord(url, Worker::Get, process, free, user); });
}

bool HTTP_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user)
{
    return Create(body ? std::strlen(body) : 0, [&] {
        auto* r = new HttpWorkerRecord(url, Worker::Post, process, free, user);
        if (body) r->body.assign(body, body + std::strlen(body));
        return r;
    });
}

bool HTTP_GetFile(const char* url, HttpFileTarget* target)
{
    return Create(0, [&] {
        auto* r = new HttpWorkerRecord(url, Worker::Get, HTTP_ResultToFile, HTTP_FreeFileTarget, target, 0);
        r->toFile = true;
        const char* path = target && target->path ? target->path : "";
        if (!r->file.Open(path)) {
            // A refused name was reported by the resolver; anything else is said here.
            if (*path) g_DebugConsole->Output("Error! could not write file '%s': %s\n", path, r->file.Error().c_str());
            r->failed = true;
        }
        return r;
    });
}

bool HTTP_Request(const char* url, const char* verb, const char* headerText, const void* body, AsyncProcessFn process,
                  AsyncFreeFn free, void* user, int bodyLength)
{
    const size_t n = !body ? 0 : bodyLength < 0 ? std::strlen(static_cast<const char*>(body)) : static_cast<size_t>(bodyLength);
    return Create(n + (headerText ? std::strlen(headerText) : 0), [&] {
        auto* r = new HttpWorkerRecord(url, Worker::General, process, free, user);
        r->verb = verb ? verb : "GET";
        r->headerText = headerText ? headerText : "";
        if (body) {
            const auto* bytes = static_cast<const uint8_t*>(body);
            r->body.assign(bytes, bytes + n);
        }
        return r;
    });
}

void HTTP_ReapThreads()
{
    for (size_t i = 0; i < g_Workers.size(); ++i) {
        HttpWorkerRecord* r = g_Workers[i].record;
        if (!r->ended) continue;
        g_Workers[i].thread.join();
        if (!r->error.empty() && g_HttpUsed) g_ErrorConsole->Output("HttpError:%s\n", r->error.c_str());
        r->state = kAsyncStateFinished;
        // The last entry takes this place; it is looked at in the next pass.
        if (i + 1 != g_Workers.size()) g_Workers[i] = std::move(g_Workers.back());
        g_Workers.pop_back();
        if (static_cast<int>(g_Workers.size()) == kMaxWorkers - 1) StartOldestQueued();
    }
}

void HTTP_FreeAll()
{
    for (WorkerSlot& w : g_Workers) w.record->abort = true;
    for (WorkerSlot& w : g_Workers) {
        w.thread.join();
        w.record->state = kAsyncStateFinished;
    }
    g_Workers.clear();
}

int HTTP_RunningWorkers() { return static_cast<int>(g_Workers.size()); }

size_t HTTP_HeldBodyBytes() { return static_cast<size_t>(g_heldBodyBytes.load()); }

void HTTP_SetBodyBounds(size_t perBody, size_t total, size_t requests, size_t file)
{
    g_fileBound = file ? file : kHttpFileMax;
    g_bodyBound = perBody ? perBody : kHttpBodyMax;
    g_bodiesBound = total ? total : kHttpBodiesTotalMax;
    g_requestsBound = requests ? requests : kHttpRequestsTotalMax;
}

void HTTP_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* raw, size_t length)
{
    if (!record || !raw) return;
    DsLockGuard ds;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && raw[end] != '\r' && raw[end] != '\n') ++end;
        const std::string line(raw + start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            const std::string key = line.substr(0, colon);
            const std::string value = line.substr(colon + 2);
            // A map the game destroyed, and one it made at the same index since, take nothing.
            CDS_Map* map = DsMap_Get(record->responseHeaders);
            if (map && map->serial == record->responseHeadersSerial) map->AddKeyValue(key.c_str(), 0, value.c_str());  // an existing key keeps its value
        }
        start = end + 1;
    }
}

int HTTP_ResultAsString(HTTP_REQ_CONTEXT* r, void* user, int* mapOut)
{
    char* text = ReceivedText(r);
    const DsMapPair pairs[] = {{"id", static_cast<double>(r->id), nullptr},
                               {"url", 0, r->url ? r->url : ""},
                               {"result", 0, text ? text : ""},
                               {"http_status", static_cast<double>(r->httpStatus), nullptr},
                               {"response_headers", static_cast<double>(r->responseHeaders), nullptr},
                               {"status", r->received > 0 ? 0.0 : -1.0, nullptr}};
    if (mapOut) *mapOut = DsMap_CreateFromPairs(pairs, 6);
    std::free(text);
    std::free(user);
    r->user = nullptr;
    return kResultCode;
}

int HTTP_ResultToFile(HTTP_REQ_CONTEXT* r, void* user, int* mapOut)
{
    auto* target = static_cast<HttpFileTarget*>(user);
    // Only a transfer that ended without error replaces the file, and then whole: its side file
    // is renamed over the target. A failed or cut download has already removed its side file,
    // leaves the old file as it was, and says what the server sent, if anything.
    auto* w = dynamic_cast<HttpWorkerRecord*>(r);
    bool written = false;
    if (w && w->toFile && !w->failed) {
        written = w->file.Commit();
        if (!written)
            g_DebugConsole->Output("Error! could not write file '%s': %s\n", w->file.Target().c_str(), w->file.Error().c_str());
    }
    const DsMapPair pairs[] = {{"id", static_cast<double>(r->id), nullptr},
                               {"url", 0, r->url ? r->url : ""},
                               {"result", 0, target && target->path ? target->path : ""},
                               {"http_status", static_cast<double>(r->failed ? r->sentStatus : r->httpStatus), nullptr},
                               {"response_headers", static_cast<double>(r->responseHeaders), nullptr},
                               {"status", written ? 0.0 : -1.0, nullptr}};
    if (mapOut) *mapOut = DsMap_CreateFromPairs(pairs, 6);
    HTTP_FreeFileTarget(r);
    return kResultCode;
}

void HTTP_FreeFileTarget(HTTP_REQ_CONTEXT* r)
{
    auto* target = static_cast<HttpFileTarget*>(r->user);
    if (target) {
        std::free(target->path);
        delete target;
    }
    r->user = nullptr;
}

int HTTP_ResultToBuffer(HTTP_REQ_CONTEXT* r, void* user, int* mapOut)
{
    auto* target = static_cast<HttpBufferTarget*>(user);
    IBuffer* b = target && Buffer_Serial(target->buffer) == target->serial ? Buffer_Get(target->buffer) : nullptr;
    if (b && r->received > 0 && r->data) b->Write(r->data, static_cast<size_t>(r->received));
    const DsMapPair pairs[] = {{"id", static_cast<double>(r->id), nullptr},
                               {"url", 0, r->url ? r->url : ""},
                               {"result", b ? static_cast<double>(b->Position()) : 0.0, nullptr},
                               {"http_status", static_cast<double>(r->httpStatus), nullptr},
                               {"response_headers", static_cast<double>(r->responseHeaders), nullptr},
                               {"contentLength", static_cast<double>(r->received), nullptr},
                               {"sizeDownloaded", static_cast<double>(r->received), nullptr},
                               {"status", r->received > 0 ? 0.0 : -1.0, nullptr}};
    if (mapOut) *mapOut = DsMap_CreateFromPairs(pairs, 8);
    if (b) {
        if (b->UseCount() <= 0) g_ErrorConsole->Output("Decrementing buffer ref count to less than zero\n");
        b->DropUse();
    }
    delete target;
    r->user = nullptr;
    return kResultCode;
}

void HTTP_FreeBufferTarget(HTTP_REQ_CONTEXT* r)
{
    auto* target = static_cast<HttpBufferTarget*>(r->user);
    if (!target) return;  // delivered: the result dropped the use
    if (Buffer_Serial(target->buffer) == target->serial) Buffer_Get(target->buffer)->DropUse();
    delete target;
    r->user = nullptr;
}

void HTTP_Finish(HTTP_REQ_CONTEXT* request, int status, const void* body, int length)
{
    HTTP_LockMutex();
    std::free(request->data);
    request->data = nullptr;
    request->size = 0;
    request->received = 0;
    if (body && length > 0) {
        request->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (request->data) {
            std::memcpy(request->data, body, static_cast<size_t>(length));
            request->size = length;
            request->received = length;
        }
    }
    request->httpStatus = status;
    request->state = kAsyncStateFinished;
    HTTP_UnlockMutex();
}

void HTTP_SetTransport(HttpTransport transport) { g_Transport = transport; }
