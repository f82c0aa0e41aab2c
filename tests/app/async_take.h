// Test helper: takes the finished records of the request list as the consumer would, without
// performing their events, and leaves each event's map to the test.
#pragma once

#include <vector>

#include "io/async_requests.h"

struct AsyncEvent {
    int requestId;
    int subtype;
    int mapIndex;
};

inline std::vector<AsyncEvent> Async_TakeFinished() {
    std::vector<AsyncEvent> events;
    HTTP_LockMutex();
    for (;;) {
        HTTP_REQ_CONTEXT* r = g_HttpReqList;
        while (r && !(r->active && r->state == kAsyncStateFinished)) r = r->next;
        if (!r) break;
        HTTP_UnlinkContext(r);
        int map = -1;
        const int code = r->process ? r->process(r, r->user, &map) : 0;
        events.push_back({r->id, code, map});
        if (r->free) r->free(r);
        delete r;
    }
    HTTP_UnlockMutex();
    return events;
}

// The record of id on the list, or null.
inline HTTP_REQ_CONTEXT* Async_FindRecord(int id) {
    HTTP_LockMutex();
    HTTP_REQ_CONTEXT* r = g_HttpReqList;
    while (r && r->id != id) r = r->next;
    HTTP_UnlockMutex();
    return r;
}
