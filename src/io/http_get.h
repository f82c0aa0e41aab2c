// Asynchronous HTTP GETs on the asynchronous request list: a request record that the list's
// consumer advances once per frame (through the record's per-frame step) and delivers with
// the caller's completion when it finishes.
// Owns: the transport that performs the transfers (the platform's plain-HTTP client unless
// another is installed).
// Invariant: every started request ends exactly once in state "finished", with its HTTP
// status (0 when no answer came), its body in `data`/`size` (none when nothing arrived), and
// the caller's completion and release run by the consumer; a request that cannot even be
// started finishes at once as one that got no answer.
// Main thread only.
#pragma once

#include "io/async_requests.h"

// Starts a GET of `url`; the completion gets the request (URL, status, bytes), the user
// record and an out map, and returns the event number; the release frees the user record.
// True when the request was queued; false (memory ran out) leaves the user record the caller's.
bool HTTP_Get(const char* url, int unused, AsyncProcessFn completion, AsyncFreeFn release, void* user);

// Finishes a request with an answer: status, a copy of the body, state finished.
void HTTP_Finish(HTTP_REQ_CONTEXT* request, int status, const void* body, int length);

// The transport: starts the transfer of a new request (its url is set) and arranges for
// HTTP_Finish to be called, at once or from the request's per-frame step. Null restores the
// platform's plain-HTTP client.
using HttpTransport = void (*)(HTTP_REQ_CONTEXT* request);
void HTTP_SetTransport(HttpTransport transport);
