// The interface table's HTTP entries (33-35) against a python3 peer on loopback: a library's
// GET, form POST and general request (verb, header lines, a body of its own length or of a
// given length holding a zero byte) each reach the peer, and each answer comes back to the
// library's own process callback with its user data, then to its free callback, once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ext/extension_table.h"
#include "ext_fixture.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/http_peer.h"

namespace {

using namespace exttest;
using httptest::HttpPeer;

// What one request's callbacks saw.
struct Seen {
    int processed = 0;
    int freed = 0;
    int status = 0;
    std::string body;
};

int Process(TWRequest* request, void* user, int* mapOut) {
    auto* r = reinterpret_cast<HTTP_REQ_CONTEXT*>(request);
    auto* seen = static_cast<Seen*>(user);
    ++seen->processed;
    seen->status = r->httpStatus;
    seen->body.assign(reinterpret_cast<const char*>(r->data), static_cast<size_t>(r->received.load()));
    *mapOut = -1;
    return 62;
}

void Free(TWRequest* request) { ++static_cast<Seen*>(reinterpret_cast<HTTP_REQ_CONTEXT*>(request)->user)->freed; }

class ExtensionHttpTest : public ExtTest {
protected:
    // The workers are joined before the next test: none may still be ending when the process exits.
    void TearDown() override {
        HTTP_FreeAll();
        ExtTest::TearDown();
    }
    // Consumer passes (the workers reaped first) until every record is delivered or 15 s pass.
    void Drain() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            HTTP_ReapThreads();
            HTTP_LockMutex();
            bool any = false;
            for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r;) {
                HTTP_REQ_CONTEXT* next = r->next;
                any = true;
                if (r->state == kAsyncStateFinished) {
                    HTTP_UnlinkContext(r);
                    int map = -1;
                    r->process(r, r->user, &map);
                    if (r->free) r->free(r);
                    delete r;
                }
                r = next;
            }
            HTTP_UnlockMutex();
            if (!any) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(ExtensionHttpTest, TheHttpEntriesCarryALibrarysRequestsToItsCallbacks) {
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    TWCaddowInterface t;
    ExtensionTable_Fill(&t);
    const std::string echo = peer.Url("/echo");
    Seen get, post, put, text;
    ASSERT_TRUE(t.HTTP_Get(peer.Url("/status/201").c_str(), 0, Process, Free, &get));
    ASSERT_TRUE(t.HTTP_Post(echo.c_str(), "a=1&b=2", Process, Free, &post));
    const char bytes[] = {'x', '\0', 'y', 'z'};
    ASSERT_TRUE(t.HTTP_Request(echo.c_str(), "PUT", "X-Lib: yes\r\n", bytes, Process, Free, &put, 3));
    ASSERT_TRUE(t.HTTP_Request(echo.c_str(), "POST", "", "hello", Process, Free, &text, -1));
    Drain();
    EXPECT_EQ(Async_ListCount(), 0);

    struct Case {
        const char* what;
        const Seen& seen;
        int status;
        std::string starts, holds, ends;
    } cases[] = {
        {"get", get, 201, "status 201", "", "status 201"},
        {"post", post, 200, "POST\n", "Content-Type: application/x-www-form-urlencoded\n", "\na=1&b=2"},
        {"put", put, 200, "PUT\n", "X-Lib: yes\n", std::string("\nx\0y", 4)},
        {"text", text, 200, "POST\n", "Content-Length: 5\n", "\nhello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.seen.processed, 1);
        EXPECT_EQ(c.seen.freed, 1);
        EXPECT_EQ(c.seen.status, c.status);
        EXPECT_EQ(c.seen.body.rfind(c.starts, 0), 0u) << c.seen.body;
        EXPECT_NE(c.seen.body.find(c.holds), std::string::npos) << c.seen.body;
        ASSERT_GE(c.seen.body.size(), c.ends.size());
        EXPECT_EQ(c.seen.body.substr(c.seen.body.size() - c.ends.size()), c.ends) << c.seen.body;
    }
    EXPECT_NE(put.body.find("Content-Length: 3\n"), std::string::npos) << put.body;
}

}  // namespace
