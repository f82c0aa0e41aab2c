// The test library's engine-facing exports: the initialiser that keeps the interface table and
// starts a thread posting a map event and filling a buffer, a post of nested structures and a
// buffer, two posts sharing a nested list, the callbacks a "RegisterCallbacks"
// export receives, functions in the engine's native shape, one that
// raises a runtime error, the pre-graphics hook and the packages' init and final functions.
// Everything it prints goes through C stdio, as a library's printf would.
#include <cstdio>
#include <cstring>
#include <thread>

#include "ext/extension_interface.h"

struct RValue {
    double val;
    uint32_t flags;
    uint32_t kind;
};
class CInstance;

namespace {

TWCaddowInterface g_api;
bool g_haveApi = false;
// Joined at the latest when the library is unloaded or the process ends.
struct Joiner {
    std::thread thread;
    ~Joiner() {
        if (thread.joinable()) thread.join();
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};
Joiner g_worker;
int g_buffer = -1;
int g_postedMap = -1;

using PostFn = TWRequest* (*)(int, int);
using PairsFn = int (*)(int, ...);
using AddRealFn = bool (*)(int, const char*, double);
using AddStringFn = bool (*)(int, const char*, const char*);
PostFn g_post = nullptr;
PairsFn g_pairs = nullptr;
AddRealFn g_addReal = nullptr;
AddStringFn g_addString = nullptr;
int g_registered = 0;

void Worker() {
    g_api.BufferSetContent(g_buffer, 0, "hello", 6, true, false);
    void* block = nullptr;
    int size = 0;
    g_api.BufferGetContent(g_buffer, &block, &size);
    const int map = g_api.DsMap_CreateFromPairs(2, "from", 0.0, "thread", "size", static_cast<double>(size),
                                                static_cast<const char*>(nullptr));
    g_api.DsMap_AddReal(map, "real", 2.5);
    g_api.DsMap_AddString(map, "text", block ? static_cast<const char*>(block) : "");
    g_api.MemFree(block);
    g_postedMap = map;
    g_api.Async_PostEvent(map, 75);
}

}  // namespace

void TWExtensionInitialise(const TWCaddowInterface* api, unsigned size) {
    std::memcpy(&g_api, api, sizeof g_api);
    g_haveApi = true;
    std::printf("lib initialised with %u bytes\n", size);
    g_buffer = g_api.Buffer_Create(8, 1, 1);
    g_worker.join();
    g_worker.thread = std::thread(Worker);
}

extern "C" {

// Joins the initialiser's thread; the buffer it filled.
double lib_wait_thread() {
    g_worker.join();
    return g_buffer;
}
double lib_posted_map() { return g_postedMap; }

void MyRegisterCallbacks(void* post, void* pairs, void* addReal, void* addString) {
    g_post = reinterpret_cast<PostFn>(post);
    g_pairs = reinterpret_cast<PairsFn>(pairs);
    g_addReal = reinterpret_cast<AddRealFn>(addReal);
    g_addString = reinterpret_cast<AddStringFn>(addString);
    ++g_registered;
}
double lib_registered() { return g_registered; }
// Posts a map made through the registered callbacks; the map index.
double lib_callbacks_post() {
    if (!g_pairs) return -1;
    const int map = g_pairs(1, "cb", 1.0, static_cast<const char*>(nullptr));
    g_addReal(map, "r", 4.0);
    g_addString(map, "s", "four");
    g_post(map, 75);
    return map;
}

// Posts, as the system event, a map holding a list under "list" whose first element is a
// nested map, and, when withBuffer is not 0, a buffer under "buffer" posted with the event.
// Everything is made and posted on the calling thread. The map's index.
double lib_post_nested(double withBuffer) {
    const int map = g_api.DsMap_CreateFromPairs(1, "nested", 1.0, static_cast<const char*>(nullptr));
    const int inner = g_api.DsMap_CreateFromPairs(1, "inner", 3.0, static_cast<const char*>(nullptr));
    const int list = g_api.DsList_Create();
    g_api.DsList_AddMap(list, inner);
    g_api.DsList_AddInt64(list, 9);
    g_api.DsMap_AddList(map, "list", list);
    if (withBuffer != 0.0) {
        const int buffer = g_api.Buffer_Create(8, 1, 1);
        g_api.BufferSetContent(buffer, 0, "abc", 4, true, false);
        g_api.DsMap_AddReal(map, "buffer", buffer);
        g_api.Async_PostEventWithBuffer(map, buffer, 75);
    } else {
        g_api.Async_PostEvent(map, 75);
    }
    return map;
}

// Posts, as two system events, two maps that nest the same list (holding 7) under "list",
// each with "shared" 1; the second with a buffer when withBuffer is not 0. When fromThread is
// not 0, a thread of the library's own makes and posts them, joined before the call returns
// (so it must not post a buffer: the buffer calls wait for the frame the call runs in).
// The list's index.
double lib_post_shared(double withBuffer, double fromThread) {
    int list = -1;
    auto post = [&list, withBuffer] {
        list = g_api.DsList_Create();
        g_api.DsList_AddInt64(list, 7);
        for (int i = 0; i < 2; ++i) {
            const int map = g_api.DsMap_CreateFromPairs(1, "shared", 1.0, static_cast<const char*>(nullptr));
            g_api.DsMap_AddList(map, "list", list);
            if (i == 1 && withBuffer != 0.0) {
                const int buffer = g_api.Buffer_Create(8, 1, 1);
                g_api.DsMap_AddReal(map, "buffer", buffer);
                g_api.Async_PostEventWithBuffer(map, buffer, 75);
            } else {
                g_api.Async_PostEvent(map, 75);
            }
        }
    };
    if (fromThread != 0.0) {
        std::thread thread(post);
        thread.join();
    } else {
        post();
    }
    return list;
}

// Reports a runtime error through the table, then returns normally.
double lib_raise(double x) {
    g_api.Code_RuntimeError("library error %d", static_cast<int>(x));
    std::printf("lib returned after the error\n");
    return x + 1.0;
}

double lib_say(const char* text) {
    std::printf("lib says %s\n", text ? text : "(none)");
    return 1.0;
}

double lib_init() {
    std::printf("lib init function\n");
    return 0.0;
}
double lib_final() {
    std::printf("lib final function\n");
    return 0.0;
}

void PreGraphicsInitialisation(const char* arg) { std::printf("pre-graphics [%s]\n", arg ? arg : "(none)"); }

}  // extern "C"

// The engine's native shape: the sum of the arguments read as reals.
void native_sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double sum = 0.0;
    for (int i = 0; i < argc; ++i) sum += g_api.TWGR(args, i);
    result.val = sum;
    result.flags = 0;
    result.kind = 0;
}
// A text result made through the table.
void native_text(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_api.RValue_SetString(&result, argc > 0 ? g_api.TWGS(args, 0) : "none");
}
// Reads its first argument as a real: a text there raises the reader's error, held until the
// call returns.
void native_real_of(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double v = g_api.TWGR(args, 0);
    std::printf("lib read %g\n", v);
    result.val = v;
    result.flags = 0;
    result.kind = 0;
}
