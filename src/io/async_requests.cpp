#include "io/async_requests.h"
#include "io/async_request_id.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/thread.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "io/buffer.h"

HTTP_REQ_CONTEXT* g_HttpReqList = nullptr;

namespace {

// The list's last record (null when the list is empty), so appending does not walk the list.
HTTP_REQ_CONTEXT* g_HttpReqTail = nullptr;

int g_NextId = 0;  // under "HttpMutex"
std::atomic<int> g_LiveRecords{0};

// The carrier of a posted event with the identity of its map, so that a map the poster or a
// script destroyed, whose index a new map then took, is never handed out or destroyed, and the
// record of what the map nested when it was posted: a nested list game code destroys and makes
// again before the event (two posted maps sharing it, the first event remaking it) is the
// game's by then, and is left out of the record taken at delivery; one nested after the post
// is not in it and goes with the map.
struct PostedCarrier : PostedEvent {
    uint64_t mapSerial;
    uint64_t bufferSerial;
    DsHandedMap nested;
};

class HttpLock {
public:
    HttpLock() { HTTP_LockMutex(); }
    ~HttpLock() { HTTP_UnlockMutex(); }
    HttpLock(const HttpLock&) = delete;
    HttpLock& operator=(const HttpLock&) = delete;
};

HTTP_REQ_CONTEXT* Post(int map, int buffer, int code) {
    // Extensions post from threads of their own, while the main thread may grow the buffer
    // table or free the buffer: its serial is read under the frame lock, which is taken
    // before the request list's as everywhere else.
    uint64_t bufferSerial = 0;
    if (buffer >= 0) {
        CMutex* frame = Buffer_Lock();
        frame->Lock();
        bufferSerial = Buffer_Serial(buffer);
        frame->Unlock();
    }
    HttpLock lock;
    auto* carrier = new PostedCarrier;
    carrier->map = map;
    carrier->code = code;
    carrier->buffer = buffer;
    // Under the data lock, so a thread posting reads the nested structures whole.
    carrier->nested = DsMap_HandOver(map);
    carrier->mapSerial = carrier->nested.serial;
    carrier->bufferSerial = bufferSerial;
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, Async_PostedProcess, Async_PostedFree, carrier, true);
    record->state = kAsyncStateFinished;
    return record;
}

}  // namespace

CMutex* HTTP_Mutex() {
    // Made on first use by whichever thread needs it; never destroyed, since detached worker
    // threads may still post while the process ends.
    static CMutex* mutex = new CMutex("HttpMutex");
    return mutex;
}

void HTTP_LockMutex() { HTTP_Mutex()->Lock(); }

void HTTP_UnlockMutex() { HTTP_Mutex()->Unlock(); }

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url_, int size_, AsyncProcessFn process_, AsyncFreeFn free_,
                                   void* user_, bool append) {
    HttpLock lock;
    DsLockGuard ds;
    if (size_ > 0) {
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size_)));
        if (!data) throw std::bad_alloc();
        std::memset(data, 0xFF, static_cast<size_t>(size_));
        size = size_;
    }
    if (url_) {
        url = strdup(url_);
        if (!url) {
            std::free(data);
            throw std::bad_alloc();
        }
    }
    responseHeaders = DsMap_CreateFromPairs(nullptr, 0);
    responseHeadersSerial = DsMap_Serial(responseHeaders);
    process = process_;
    free = free_;
    user = user_;
    id = g_NextId++;
    if (append && g_HttpReqList) {
        g_HttpReqTail->next = this;
        g_HttpReqTail = this;
    } else {
        next = g_HttpReqList;
        g_HttpReqList = this;
        if (!next) g_HttpReqTail = this;
    }
    // Records linked while a pass runs wait for the next pass.
    passSerial = 0;
    ++g_LiveRecords;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    HttpLock lock;
    std::free(data);
    std::free(url);
    if (responseHeaders != -1) DsMap_DestroyIfSerial(responseHeaders, responseHeadersSerial);
    responseHeaders = -1;
    responseHeadersSerial = 0;
    --g_LiveRecords;
}

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(AsyncProcessFn process_, AsyncFreeFn free_, void* user_)
    : HTTP_REQ_CONTEXT(nullptr, 0, process_, free_, user_, true) {
    kind = 1;
}

HTTP_REQ_CONTEXT* Async_PostEvent(int map, int code) { return Post(map, -1, code); }

void Async_PostEventWithBuffer(int map, int buffer, int code) { Post(map, buffer, code); }

int Async_PostedProcess(HTTP_REQ_CONTEXT*, void* user, int* mapOut) {
    auto* carrier = static_cast<PostedCarrier*>(user);
    if (!carrier) return 0;
    // The map goes to the consumer only while it is still the one posted.
    const bool same = carrier->mapSerial != 0 && DsMap_Serial(carrier->map) == carrier->mapSerial;
    if (mapOut) *mapOut = same ? carrier->map : -1;
    if (!same) carrier->nested = DsHandedMap{};
    carrier->map = -1;
    carrier->mapSerial = 0;
    return carrier->code;
}

bool Async_TakePostedRecord(HTTP_REQ_CONTEXT* record, DsHandedMap* out) {
    if (!record || record->process != Async_PostedProcess || !record->user) return false;
    auto* carrier = static_cast<PostedCarrier*>(record->user);
    if (carrier->nested.map < 0) return false;
    *out = std::move(carrier->nested);
    carrier->nested = DsHandedMap{};
    return true;
}

void Async_PostedFree(HTTP_REQ_CONTEXT* record) {
    auto* carrier = static_cast<PostedCarrier*>(record->user);
    if (!carrier) return;
    // Never handed to game code: destroyed with what it nests, as after an event, less what
    // game code remade at a number the post recorded (a nested list it shares with a map
    // delivered before).
    if (carrier->map >= 0 && carrier->nested.serial == carrier->mapSerial) {
        const DsHandedMap handed = DsMap_HandOverPosted(carrier->map, carrier->nested);
        if (handed.map >= 0) DsMap_DestroyHanded(handed);
    }
    if (carrier->buffer >= 0) Buffer_FreeIfSerial(carrier->buffer, carrier->bufferSerial);
    delete carrier;
    record->user = nullptr;
}

bool HTTP_UnlinkContext(HTTP_REQ_CONTEXT* record) {
    HttpLock lock;
    HTTP_REQ_CONTEXT* before = nullptr;
    for (HTTP_REQ_CONTEXT** link = &g_HttpReqList; *link; before = *link, link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            if (g_HttpReqTail == record) g_HttpReqTail = before;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

void HTTP_RemoveContext(HTTP_REQ_CONTEXT* record) {
    HttpLock lock;
    if (!record || !HTTP_UnlinkContext(record)) return;
    if (record->free) record->free(record);
    delete record;
}

namespace {
void (*g_StopWriters)() = nullptr;
}  // namespace

void Async_SetStopWriters(void (*stop)()) { g_StopWriters = stop; }

void Async_FreeAll() {
    if (g_StopWriters) g_StopWriters();  // the HTTP workers write their records until joined
    HttpLock lock;
    while (HTTP_REQ_CONTEXT* record = g_HttpReqList) {
        g_HttpReqList = record->next;
        if (!g_HttpReqList) g_HttpReqTail = nullptr;
        record->next = nullptr;
        if (record->free) record->free(record);
        delete record;
    }
}

int Async_ListCount() {
    HttpLock lock;
    int n = 0;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) ++n;
    return n;
}

int Async_LiveRecords() { return g_LiveRecords.load(); }

int* Async_NextIdAddress() { return &g_NextId; }

int Async_NextId() {
    HttpLock lock;
    return g_NextId;
}
