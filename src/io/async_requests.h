// The asynchronous request list: the records that carry work finishing outside the frame
// (dialog answers, posted events, buffer loads, transfers) until the frame step's consumer
// turns them into asynchronous events; the posting operations every producer uses.
// Owns: the one list (g_HttpReqList), its lock "HttpMutex" (re-entrant) and the id counter.
// Invariant: every record on the list was linked by its constructor and is unlinked exactly
// once, under "HttpMutex", before it is deleted; the list's tail is kept, so posting costs the
// same however long the list is; ids start at 0 and only grow. Locks are
// taken in the order "SocketMutex", "HttpMutex", "DsMutex" by every thread.
// Threads: any thread posts; the consumer (app/async_dispatch) runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

class CMutex;
struct DsHandedMap;
struct HTTP_REQ_CONTEXT;

// The system event: gamepads found or lost, the end of input playback.
inline constexpr int kAsyncEventSystem = 75;

using AsyncProcessFn = int (*)(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
using AsyncFreeFn = void (*)(HTTP_REQ_CONTEXT* record);
using AsyncPerFrameFn = void (*)(HTTP_REQ_CONTEXT* record);

enum : int {
    kAsyncStateStarted = 1,
    kAsyncStateReceiving = 3,
    kAsyncStateSent = 5,
    kAsyncStatePostSent = 6,
    kAsyncStateFinished = 7,
    // Waiting for an HTTP worker: GET, POST and general requests.
    kAsyncStateQueuedPost = 8,
    kAsyncStateQueuedGet = 9,
    kAsyncStateQueuedRequest = 10,
};

struct HTTP_REQ_CONTEXT {
    HTTP_REQ_CONTEXT(const char* url, int size, AsyncProcessFn process, AsyncFreeFn free, void* user, bool append);
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t* data = nullptr;
    void* user = nullptr;
    char* url = nullptr;
    AsyncProcessFn process = nullptr;
    AsyncFreeFn free = nullptr;
    AsyncPerFrameFn perFrame = nullptr;
    bool active = true;
    // Written by a transfer's worker thread while the consumer reads them.
    std::atomic<int> state{kAsyncStateStarted};
    int id = 0;
    int httpStatus = 200;
    // The map is handed to the game with the final event; a game that destroyed it and made a
    // map of its own at the same index keeps that map, since the record frees only the map of
    // this serial.
    int responseHeaders = -1;
    uint64_t responseHeadersSerial = 0;
    int kind = 0;
    int size = 0;
    std::atomic<int> received{0};
    std::atomic<int> contentLength{-1};
    // Written by a transfer's worker before it ends: whether the transfer ended in an error, and
    // the status the server sent (0 while it sent none).
    bool failed = false;
    int sentStatus = 0;
    // The consumer pass that may visit this record: a record linked during a pass waits for
    // the next one, and each record is visited at most once per pass.
    uint64_t passSerial = 0;
};

// The dialog variant (kind 1, answered with code 63).
struct DIALOG_REQ_CONTEXT final : HTTP_REQ_CONTEXT {
    DIALOG_REQ_CONTEXT(AsyncProcessFn process, AsyncFreeFn free, void* user);
};

// The carrier of a posted event.
struct PostedEvent {
    int map;
    int code;
    int buffer;
};

extern HTTP_REQ_CONTEXT* g_HttpReqList;

// "HttpMutex", made on first use.
CMutex* HTTP_Mutex();
void HTTP_LockMutex();
void HTTP_UnlockMutex();

// A finished record (state 7) appended to the list; the consumer hands map to "async_load"
// while it performs event code, then destroys that map. Returns the record.
HTTP_REQ_CONTEXT* Async_PostEvent(int map, int code);
// The same; the buffer is freed once the event has run, while it is still the buffer posted.
void Async_PostEventWithBuffer(int map, int buffer, int code);
// The process and free callbacks of posted events. Processing hands the carrier's map over:
// from then on the consumer owns it, and the free callback destroys only a map it still holds.
// Map and buffer alike are freed only while their serial is the one they were posted with.
int Async_PostedProcess(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
// The record, taken when the event was posted, of what its map nested then (ds_pools.h), moved
// to *out once the map has been handed over; false for a record that is no posted event's, or
// whose map was not handed over.
bool Async_TakePostedRecord(HTTP_REQ_CONTEXT* record, DsHandedMap* out);
void Async_PostedFree(HTTP_REQ_CONTEXT* record);

// Unlinks the record without deleting it; false when it is not on the list.
bool HTTP_UnlinkContext(HTTP_REQ_CONTEXT* record);
// Unlinks the record and deletes it (its free callback runs first); a record that is not on
// the list is left alone.
void HTTP_RemoveContext(HTTP_REQ_CONTEXT* record);
// Every record unlinked, freed and deleted (the end of the process, tests). A producer whose
// own threads write records installs the step that stops them: it runs first.
void Async_FreeAll();
void Async_SetStopWriters(void (*stop)());
// Records on the list and records alive anywhere (leak checks).
int Async_ListCount();
int Async_LiveRecords();
// The id the next record will take.
int Async_NextId();
