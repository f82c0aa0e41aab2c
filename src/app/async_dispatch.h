// The consumer of the asynchronous request list: once per frame step it turns finished
// records into asynchronous events (and records in progress into progress events), with
// "async_load" naming each event's map. It sits in the shell, where the list, the maps and
// the world's event passes are all reachable.
// Owns: the pass counter of the consumer; each delivered map until its event has run.
// Invariant: a pass visits only records that were on the list when it began, each at most
// once; the map handed to "async_load" is destroyed after its event only while it is still
// that map (a script that destroyed it and made another at the same index keeps its own);
// every way out of a pass (a script exception included) frees the record being delivered and
// releases "DsMutex" and "HttpMutex".
// Main thread only.
#pragma once

struct HTTP_REQ_CONTEXT;

void Async_DispatchRequests();
// The progress map of a record in progress ("id", "status" 1, "url", "contentLength",
// "sizeDownloaded"); returns the progress event code 62.
int Async_ProgressMap(HTTP_REQ_CONTEXT* record, void* user, int* mapOut);
// Installs the consumer in the frame step and the script-side poster (event_perform_async).
void Async_InstallDelivery();
