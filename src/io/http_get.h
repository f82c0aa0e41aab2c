// HTTP and HTTPS requests on the asynchronous request list: each request is a record that a
// worker thread of its own carries to its end (at most 8 at a time; further ones wait in the
// list in states 8, 9, 10), that the reaper marks finished once its worker has ended, and
// that the consumer delivers with the record's process callback. Also the result callbacks
// of the http built-ins and the response-header reader.
// Owns: the workers table, the "used" flag, the transport override for tests, the counts of
// body bytes held by all requests and of what the requests not yet delivered hold.
// Invariant: a worker touches only its own record (and the header map under "DsMutex"); the
// main thread deletes a record only after its worker has been joined. Every started request
// ends exactly once in state 7; one whose thread or transfer cannot be made ends at once with
// nothing received (its event says status -1). No body held in memory holds more than its
// bound, nor all bodies together more than theirs; a file download holds none: its side file
// is made on the main thread with the request, written only by its worker, and renamed over
// the target only at the delivery of a transfer that ended without error.
// Threads: the starting, reaping and shut-down calls on the main thread; the result callbacks
// on the consumer's thread.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "io/async_requests.h"

// Set by the http built-ins: only then does the reaper log a request's error text.
extern bool g_HttpUsed;

// A response body is held in memory up to the engine's message bound; past it, or past the
// bound of every body held at once, its request ends failed (status -1) with a line.
inline constexpr size_t kHttpBodyMax = size_t{64} << 20;
inline constexpr size_t kHttpBodiesTotalMax = 4 * kHttpBodyMax;
// What every request holds from its start until its event is delivered (the body it sends and
// its first response block), all requests together: a game that makes requests faster than
// they end is refused past it rather than held without limit.
inline constexpr size_t kHttpRequestsTotalMax = size_t{256} << 20;
// A file download holds none of its body: the worker writes it as it comes into a side file
// beside the target, up to the received count's limit of 2 GiB - 1 bytes.
inline constexpr size_t kHttpFileMax = INT_MAX;
// The bytes the response bodies of all requests hold beyond their first block (tests).
size_t HTTP_HeldBodyBytes();
// Lowers the bounds (tests); 0 restores each.
void HTTP_SetBodyBounds(size_t perBody, size_t total, size_t requests = 0, size_t file = 0);

// Start a request (a copy of every text and body is taken). True when the request has a
// record (running, queued, or already finished); false, with nothing made, when memory ran out
// or the requests not yet delivered would hold more than kHttpRequestsTotalMax with it (a line
// says so), so `user` stays the caller's.
bool HTTP_Get(const char* url, int unused, AsyncProcessFn process, AsyncFreeFn free, void* user);
bool HTTP_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user);
// A GET whose body goes to a file: the side file beside `target->path` (already resolved into
// the save area) is made here, on the main thread, and the worker writes only into it; the
// record's result is HTTP_ResultToFile, which renames it over the target when the transfer
// ended without error. A side file that cannot be made ends the request at once (status -1,
// a line). True when the request has a record; the record then owns `target`.
struct HttpFileTarget {
    char* path;  // resolved in the save area; "" when the name was refused
};
bool HTTP_GetFile(const char* url, HttpFileTarget* target);
// bodyLength < 0: the body is text of its own length.
bool HTTP_Request(const char* url, const char* verb, const char* headerText, const void* body, AsyncProcessFn process,
                  AsyncFreeFn free, void* user, int bodyLength);

// The first step of each consumer pass: ended workers joined, their records finished, and the
// oldest queued request started when the table had been full.
void HTTP_ReapThreads();
// Shut-down: every running transfer aborted and every worker joined (records stay listed).
void HTTP_FreeAll();
int HTTP_RunningWorkers();

// The record's header map gets each "key: value" line of the raw block (first value kept).
void HTTP_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* raw, size_t length);

// The result callbacks (event 62). The file result's user data is a `HttpFileTarget`, the
// buffer result's a `HttpBufferTarget`; both are freed by the callback (a file target the
// record still holds when it goes undelivered, by its free callback).
struct HttpBufferTarget {
    int buffer;
    // The buffer given: read, and its use dropped, only while the index still names it.
    uint64_t serial;
};
int HTTP_ResultAsString(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
int HTTP_ResultToFile(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
void HTTP_FreeFileTarget(HTTP_REQ_CONTEXT* record);
int HTTP_ResultToBuffer(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
// A buffer target the record still holds undelivered: its use dropped, the target freed.
void HTTP_FreeBufferTarget(HTTP_REQ_CONTEXT* record);

// Finishes a request with an answer: status, a copy of the body, state 7 (transports).
void HTTP_Finish(HTTP_REQ_CONTEXT* request, int status, const void* body, int length);

// A transport replacing the workers for GETs (tests): it gets each new request (its url is
// set) and calls HTTP_Finish, at once or from the record's per-frame step. Null restores the
// workers. File downloads never go to it: they stream to their side file on a worker.
using HttpTransport = void (*)(HTTP_REQ_CONTEXT* request);
void HTTP_SetTransport(HttpTransport transport);
