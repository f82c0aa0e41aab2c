// Asynchronous buffer saves and loads: the pending save and load lists, the open group and
// its options, the request record that carries a group's files, the work done when the
// request is processed, and the event (code 72) it turns into.
// Owns: the pending entries (until submission), the open group's name and the options; each
// submitted request owns its entries, their names and copied data, and its group name.
// Invariant: at most one of the pending lists holds entries; every load entry has raised its
// buffer's use count by one, and exactly one lowering follows (when its event is made, or
// when a refused submission drops it).
// Threads: main thread. Requests reach the engine's asynchronous request list through the
// installed seam; without one they wait in this module's own list until
// Buffer_AsyncRunPending.
#pragma once

#include <cstdint>

inline constexpr int kBufferAsyncEventCode = 72;

struct AsyncSaveLoadEntry {
    AsyncSaveLoadEntry* next;
    int bufferIndex;
    char* name;     // owned copy
    uint8_t* data;  // saves: the region copied at the call; loads: null
    int size;
    int offset;
};

struct ASYNC_SAVE_LOAD_REQ_CONTEXT {
    ASYNC_SAVE_LOAD_REQ_CONTEXT() = default;
    ASYNC_SAVE_LOAD_REQ_CONTEXT(const ASYNC_SAVE_LOAD_REQ_CONTEXT&) = delete;
    ASYNC_SAVE_LOAD_REQ_CONTEXT& operator=(const ASYNC_SAVE_LOAD_REQ_CONTEXT&) = delete;
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT();  // frees every entry with its name and data, and the group name

    int id = 0;
    AsyncSaveLoadEntry* entries = nullptr;  // newest first
    char* group = nullptr;
    bool save = false;
    int status = 1;  // 0 once any file fails
    int error = 0;
    bool finished = false;  // processed; its event is due
};

// The engine's request list. enter() takes the request (at the head of the list) and gives
// its id; the list then calls Buffer_AsyncProcess on the main thread, turns the finished
// request into its event with Buffer_AsyncEvent and deletes it.
struct BufferAsyncList {
    int (*enter)(ASYNC_SAVE_LOAD_REQ_CONTEXT* request);
};
// Null goes back to this module's own list.
void Buffer_SetAsyncList(const BufferAsyncList* list);

// The built-ins' engine side. A result of -1 means nothing was submitted.
int Buffer_AsyncSubmit(bool save, AsyncSaveLoadEntry* entries, const char* group);
void Buffer_AsyncProcess(ASYNC_SAVE_LOAD_REQ_CONTEXT* request);
// The event code (72); *mapIndex receives the new map of "id", "status" and "error".
int Buffer_AsyncEvent(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, int* mapIndex);

// This module's own list: processes every waiting request in submission order and hands
// each event to post. Requests posted meanwhile wait for the next call.
using BufferAsyncPoster = void (*)(int code, int mapIndex);
void Buffer_AsyncRunPending(BufferAsyncPoster post);
int Buffer_AsyncPendingCount();

// Shut-down and tests: pending entries, the open group, the options and waiting requests
// are dropped (use counts raised by waiting loads are lowered).
void Buffer_AsyncFreeAll();

// The built-ins of the family.
struct RValue;
class CInstance;
void F_BufferSaveAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferLoadAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupOption(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
