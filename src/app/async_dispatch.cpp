#include "app/async_dispatch.h"

#include <cstdint>
#include <new>
#include <utility>

#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "script/builtins_misc.h"
#include "script/world_services.h"
#include "world/async_events.h"
#include "world/world_neighbours.h"

namespace {

constexpr int kProgressCode = 62;

uint64_t g_pass = 0;

// Both locks for the length of a pass, released on every way out.
class PassLocks {
public:
    PassLocks() {
        HTTP_LockMutex();
        DS_Lock();
    }
    ~PassLocks() {
        DS_Unlock();
        HTTP_UnlockMutex();
    }
    PassLocks(const PassLocks&) = delete;
    PassLocks& operator=(const PassLocks&) = delete;
};

// The map of one event: destroyed when the event is over, however it ends, if it is still
// the map that was handed over, with what it nested when it was handed over and still nests,
// each while it is still that structure (game code may destroy a nested list and make one of
// its own, which takes the same number) and no container of the game's marks it. A posted
// map's record leaves out what game code remade between the post and the event, or nested in
// a container of its own as well; what was nested in it alone after the post goes with it.
class EventMap {
public:
    explicit EventMap(int map) : m_handed(DsMap_HandOver(map)) { g_EventContext.asyncLoad = map; }
    EventMap(int map, const DsHandedMap& posted)
        : m_handed(posted.map == map && map >= 0 ? DsMap_HandOverPosted(map, posted) : DsMap_HandOver(map)) {
        g_EventContext.asyncLoad = map;
    }
    ~EventMap() {
        try {
            if (m_handed.map >= 0) DsMap_DestroyHanded(m_handed);
        } catch (const std::bad_alloc&) {
            // No room to weigh what goes with the map: it stays, rather than take the game's.
        }
        g_EventContext.asyncLoad = -1;
    }
    EventMap(const EventMap&) = delete;
    EventMap& operator=(const EventMap&) = delete;

private:
    DsHandedMap m_handed;
};

// The record being delivered: its free callback and deletion run however the event ends.
class Finished {
public:
    explicit Finished(HTTP_REQ_CONTEXT* record) : m_record(record) {}
    ~Finished() {
        if (m_record->free) m_record->free(m_record);
        delete m_record;
    }
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;

private:
    HTTP_REQ_CONTEXT* m_record;
};

void Deliver(HTTP_REQ_CONTEXT* record) {
    HTTP_UnlinkContext(record);
    Finished finished(record);
    g_EventContext.asyncLoad = -1;
    int map = -1;
    const int code = record->process ? record->process(record, record->user, &map) : 0;
    DsHandedMap posted;
    Async_TakePostedRecord(record, &posted);
    EventMap event(map, posted);
    if (code >= 60) Async_PerformEvent(code);
}

void Progress(HTTP_REQ_CONTEXT* record) {
    int map = -1;
    Async_ProgressMap(record, record->user, &map);
    EventMap event(map);
    Async_PerformEvent(kProgressCode);
}

}  // namespace

int Async_ProgressMap(HTTP_REQ_CONTEXT* record, void*, int* mapOut) {
    const DsMapPair pairs[] = {{"id", static_cast<double>(record->id), nullptr},
                               {"status", 1.0, nullptr},
                               {"url", 0, record->url ? record->url : ""},
                               {"contentLength", static_cast<double>(record->contentLength), nullptr},
                               {"sizeDownloaded", static_cast<double>(record->received), nullptr}};
    if (mapOut) *mapOut = DsMap_CreateFromPairs(pairs, 5);
    return kProgressCode;
}

void Async_DispatchRequests() {
    HTTP_ReapThreads();
    PassLocks locks;
    const uint64_t pass = ++g_pass;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) r->passSerial = pass;
    // Event code may add or remove records, so after each delivery the walk starts again at
    // the head; the serial keeps records already visited, and those added during the pass,
    // out of it.
    HTTP_REQ_CONTEXT* r = g_HttpReqList;
    while (r) {
        HTTP_REQ_CONTEXT* next = r->next;
        if (r->passSerial != pass || !r->active) {
            r = next;
            continue;
        }
        r->passSerial = 0;
        if (r->perFrame) r->perFrame(r);
        if (r->state == kAsyncStateReceiving && r->process) {
            Progress(r);
            r = g_HttpReqList;
        } else if (r->state == kAsyncStateFinished) {
            Deliver(r);
            r = g_HttpReqList;
        } else {
            r = next;
        }
    }
}

void Async_InstallDelivery() {
    g_WorldNeighbours.Async_DispatchEvents = Async_DispatchRequests;
    Misc_SetPostAsync([](int map, int code) { Async_PostEvent(map, code); });
}
