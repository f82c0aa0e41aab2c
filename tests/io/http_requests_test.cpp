// The http built-ins and their workers against a python3 peer on loopback (and over TLS with a
// certificate made at test time): statuses, headers, bodies cut or chunked, the header text a
// general request sends, downloads into buffers and files, the queue behind eight workers,
// refused URLs, shut-down with transfers running, and a worker thread that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "core/console.h"
#include "core/console_capture.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/file_fixture.h"
#include "io/http_builtins.h"
#include "io/http_get.h"
#include "io/http_peer.h"
#include "io/save_area.h"
#include "platform/curl_http.h"

namespace {

using httptest::HttpPeer;

// The event map of one delivered request.
struct Event {
    int code = -1;
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    std::map<std::string, std::string> headers;
    int progress = 0;
};

void ReadMap(int index, std::map<std::string, std::string>& text, std::map<std::string, double>* number)
{
    CDS_Map* m = DsMap_Get(index);
    if (!m) return;
    for (DsMapNode* n = m->First(); n; n = m->After(n)) {
        const std::string key = RValue_StringText(&n->key);
        if (RValue_Kind(&n->value) == VALUE_STRING)
            text[key] = RValue_StringText(&n->value);
        else if (number)
            (*number)[key] = RValue_ToReal(&n->value);
    }
}

class HttpRequests : public pwtest::FileFixture {
protected:
    void TearDown() override
    {
        HTTP_FreeAll();
        Async_FreeAll();
        Buffer_FreeAll();
        DS_FreeAll();
        unsetenv("SSL_CERT_FILE");
        pwtest::FileFixture::TearDown();
    }

    // Consumer passes (reaping first) until every record is delivered or 15 s pass; the events
    // by request id.
    std::map<int, Event> Drain()
    {
        std::map<int, Event> events;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            HTTP_ReapThreads();
            HTTP_LockMutex();
            bool any = false;
            for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r;) {
                HTTP_REQ_CONTEXT* next = r->next;
                if (r->state == kAsyncStateReceiving) ++events[r->id].progress;
                if (r->state == kAsyncStateFinished) {
                    HTTP_UnlinkContext(r);
                    int map = -1;
                    Event& e = events[r->id];
                    e.code = r->process(r, r->user, &map);
                    ReadMap(map, e.text, &e.number);
                    ReadMap(static_cast<int>(e.number["response_headers"]), e.headers, nullptr);
                    DsMap_Destroy(map);
                    if (r->free) r->free(r);
                    delete r;
                }
                any = true;
                r = next;
            }
            HTTP_UnlockMutex();
            if (!any) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return events;
    }
    int Id(const std::string& result) { return std::atoi(result.c_str()); }

#if !defined(__SANITIZE_ADDRESS__)
    // In a child: the address space capped just above what it uses, then a GET; 0 when its
    // final event came with status -1 and the thread failure was logged.
    int GetWithCappedMemory(const std::string& url)
    {
        ConsoleCapture errors(g_ErrorConsole);
        CurlHttp_GlobalInit();
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit cap{used + (4u << 20), used + (4u << 20)};
        if (pages <= 0 || setrlimit(RLIMIT_AS, &cap) != 0) return 3;
        const int id = Id(Call("http_get", {S(url)}));
        std::map<int, Event> events = Drain();
        const bool ended = events.count(id) && events[id].number["status"] == -1;
        const bool logged = errors.Text().find("Create Http Thread: ") != std::string::npos;
        return ended && logged ? 0 : 1;
    }
#endif
};

TEST_F(HttpRequests, GetsGiveTheStatusBodyAndHeadersOfEachAnswer)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    struct Case {
        std::string path;
        double httpStatus, status;
        const char* result;
    };
    const Case cases[] = {
        {"/status/200", 200, 0, "status 200"}, {"/status/404", 404, 0, "status 404"},
        {"/empty", 200, -1, ""},               {"/chunked", 200, 0, "hello chunked"},
        {"/lie", 200, 0, "hello"},             {"/redirect", 200, 0, "status 200"},
        {"/repeat", 200, 0, "r"},              {"/slow", 200, 0, "part1 part2 part3"},
    };
    ConsoleCapture errors(g_ErrorConsole);
    std::map<int, const Case*> byId;
    for (const Case& c : cases) byId[Id(Call("http_get", {S(peer.Url(c.path))}))] = &c;
    // Nobody listening: nothing received.
    const int refused = Id(Call("http_get", {S("http://127.0.0.1:1/")}));
    std::map<int, Event> events = Drain();
    for (const auto& [id, c] : byId) {
        ASSERT_TRUE(events.count(id)) << c->path;
        const Event& e = events[id];
        EXPECT_EQ(e.code, 62) << c->path;
        EXPECT_EQ(e.number.at("id"), id) << c->path;
        EXPECT_EQ(e.text.at("url"), peer.Url(c->path));
        EXPECT_EQ(e.number.at("http_status"), c->httpStatus) << c->path;
        EXPECT_EQ(e.number.at("status"), c->status) << c->path;
        EXPECT_EQ(e.text.at("result"), c->result) << c->path;
    }
    const auto idOf = [&](const char* path) {
        for (const auto& [id, c] : byId)
            if (c->path == path) return id;
        return -1;
    };
    EXPECT_EQ(events[idOf("/repeat")].headers["X-Twice"], "first");
    EXPECT_EQ(events[idOf("/status/200")].headers["Content-Length"], "10");
    EXPECT_GE(events[idOf("/slow")].progress, 1);
    EXPECT_EQ(events[refused].number.at("status"), -1);
    EXPECT_EQ(events[refused].number.at("http_status"), 200);
    EXPECT_NE(errors.Text().find("HttpError:HttpSendRequest: "), std::string::npos) << errors.Text();
    EXPECT_NE(errors.Text().find("HttpError:InternetReadFile: "), std::string::npos) << errors.Text();  // the lie
}

TEST_F(HttpRequests, OnlyExactHttpAndHttpsUrlsStartRequests)
{
    const int before = Async_ListCount();
    for (const char* url : {"HTTP://127.0.0.1/", "Https://127.0.0.1/", "ftp://127.0.0.1/", "", "http:/x"}) {
        EXPECT_EQ(Call("http_get", {S(url)}), "-1") << url;
        EXPECT_EQ(Call("http_post_string", {S(url), S("a")}), "-1") << url;
        EXPECT_EQ(Call("http_get_file", {S(url), S("f.txt")}), "-1") << url;
        EXPECT_EQ(Call("http_request", {S(url), S("GET"), N(-1), S("")}), "-1") << url;
    }
    EXPECT_EQ(Async_ListCount(), before);
    EXPECT_EQ(Call("http_get_request_crossorigin", {}), "");
    EXPECT_EQ(Call("http_set_request_crossorigin", {S("use-credentials")}), "<undefined>");
}

TEST_F(HttpRequests, PostsAndGeneralRequestsSendTheirBodiesAndOnlyTheMapsHeaders)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    ConsoleCapture errors(g_ErrorConsole);
    const int post = Id(Call("http_post_string", {S(peer.Url("/echo")), S("a=1&b=2")}));

    // A buffer of 10 used bytes with a Content-Length of 3: 3 bytes go.
    const int buffer = Buffer_Create(16, eBuffer_Grow, 1);
    Buffer_Get(buffer)->WriteBytes("0123456789", 10);
    const int map = DsMap_CreateFromPairs(nullptr, 0);
    DsMap_AddString(map, "X-One", "1");
    DsMap_AddReal(map, "Content-Length", 3);
    DsMap_AddString(map, "X-Bad", "a\r\nX-Injected: 1");
    const int put = Id(Call("http_request", {S(peer.Url("/echo")), S("PUT"), N(map), N(buffer)}));
    // A text body with a larger Content-Length: the text and its own length.
    const int lengthMap = DsMap_CreateFromPairs(nullptr, 0);
    DsMap_AddReal(lengthMap, "Content-Length", 50);
    const int text = Id(Call("http_request", {S(peer.Url("/echo")), S("POST"), N(lengthMap), S("hello")}));
    const int head = Id(Call("http_request", {S(peer.Url("/empty")), S("HEAD"), N(-1), S("")}));

    std::map<int, Event> events = Drain();
    const std::string& postEcho = events[post].text["result"];
    EXPECT_EQ(postEcho.rfind("POST\n", 0), 0u) << postEcho;
    EXPECT_NE(postEcho.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos) << postEcho;
    EXPECT_NE(postEcho.find("User-Agent: Pipwright HTTP\n"), std::string::npos) << postEcho;
    EXPECT_EQ(postEcho.substr(postEcho.size() - 7), "a=1&b=2");

    const std::string& putEcho = events[put].text["result"];
    EXPECT_EQ(putEcho.rfind("PUT\n", 0), 0u) << putEcho;
    EXPECT_NE(putEcho.find("X-One: 1\n"), std::string::npos) << putEcho;
    EXPECT_NE(putEcho.find("Content-Length: 3\n"), std::string::npos) << putEcho;
    EXPECT_EQ(putEcho.find("X-Injected"), std::string::npos) << putEcho;
    EXPECT_EQ(putEcho.find("Expect"), std::string::npos) << putEcho;
    EXPECT_EQ(putEcho.find("Content-Type"), std::string::npos) << putEcho;
    EXPECT_EQ(putEcho.substr(putEcho.size() - 4), "\n012");
    EXPECT_NE(errors.Text().find("X-Bad"), std::string::npos) << errors.Text();

    const std::string& textEcho = events[text].text["result"];
    EXPECT_NE(textEcho.find("Content-Length: 5\n"), std::string::npos) << textEcho;
    EXPECT_EQ(textEcho.substr(textEcho.size() - 6), "\nhello");
    EXPECT_EQ(events[head].number["http_status"], 200);
    EXPECT_EQ(events[head].number["status"], -1);
}

TEST_F(HttpRequests, DownloadsGoIntoAnEmptyBufferAndIntoASaveAreaFile)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int buffer = Buffer_Create(4, eBuffer_Grow, 1);
    const int toBuffer = Id(Call("http_request", {S(peer.Url("/big/70000")), S("GET"), N(-1), N(buffer)}));
    EXPECT_EQ(Buffer_Get(buffer)->UseCount(), 1);
    const int toFile = Id(Call("http_get_file", {S(peer.Url("/chunked")), S("down/load.txt")}));
    std::map<int, Event> events = Drain();
    EXPECT_EQ(events[toBuffer].number["result"], 70000);
    EXPECT_EQ(events[toBuffer].number["sizeDownloaded"], 70000);
    EXPECT_EQ(events[toBuffer].number["status"], 0);
    EXPECT_EQ(Buffer_Get(buffer)->UseCount(), 0);
    EXPECT_EQ(Buffer_Get(buffer)->Data()[69999], 'x');
    EXPECT_EQ(events[toFile].number["status"], 0);
    EXPECT_EQ(events[toFile].text["result"], SaveDir() + "down/load.txt");
    std::ifstream in(SaveDir() + "down/load.txt");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "hello chunked");
}

// The process's resident memory in KB.
long ResidentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The most the resident memory grew above its start while it lived, sampled every millisecond.
class GrowthWatch {
public:
    GrowthWatch() : start_(ResidentKb()), thread_([this] {
        while (!stop_) {
            most_ = std::max(most_.load(), ResidentKb() - start_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~GrowthWatch() { Stop(); }
    long StopMb()
    {
        Stop();
        return most_ / 1024;
    }

private:
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long start_;
    std::atomic<bool> stop_{false};
    std::atomic<long> most_{0};
    std::thread thread_;
};

// The most body bytes held in memory (HTTP_HeldBodyBytes) while it lived, sampled without pause.
class HeldBodyWatch {
public:
    HeldBodyWatch() : thread_([this] {
        while (!stop_) {
            most_ = std::max(most_.load(), HTTP_HeldBodyBytes());
            std::this_thread::yield();
        }
    }) {}
    ~HeldBodyWatch() { Stop(); }
    size_t Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return most_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> most_{0};
    std::thread thread_;
};

// A transfer stalled for a second fails, for the length of a test.
struct ShortStall {
    ShortStall() { CurlHttp_SetStallSeconds(1); }
    ~ShortStall() { CurlHttp_SetStallSeconds(0); }
};

// A server that answers without end, with a body or with header lines, that answers nothing
// for longer than the stall time (shortened here to a second), or that drips its body slower
// than any real server over that time: the request ends with a line, whichever result it was
// made for (a file at its own bound on the disk), and the process meanwhile grows by no more
// than a body's bound of 64 MiB (and the blocks the sanitizer keeps after their free).
TEST_F(HttpRequests, AnEndlessOrSilentAnswerEndsTheRequestWithinItsBounds)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const ShortStall stall;
    // A file holds nothing in memory; its own bound, lowered here, ends an endless body on the disk.
    HTTP_SetBodyBounds(0, 0, 0, 16 << 20);
    struct Restore {
        ~Restore() { HTTP_SetBodyBounds(0, 0, 0, 0); }
    } restore;
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kMostGrowthMb = 64 + 256 + 32;
#else
    constexpr long kMostGrowthMb = 64 + 32;
#endif
    enum class Result { Text, Buffer, File };
    const char* const kPastBody = "HttpError:InternetReadFile: the body is larger than 64 MiB";
    const struct Case {
        const char* what;
        const char* path;
        Result result;
        const char* line;
        int status = -1;
    } cases[] = {{"an endless body as text", "/endless", Result::Text, kPastBody},
                 {"an endless body into a buffer", "/endless", Result::Buffer, kPastBody},
                 {"an endless body into a file", "/endless", Result::File, "HttpError:InternetReadFile: the body is larger than 16 MiB"},
                 {"endless header lines", "/endless-headers", Result::Text, "HttpError:"},
                 {"a server that sends nothing", "/silent", Result::Text, "HttpError:"},
                 {"a server that sends nothing, into a file", "/silent", Result::File, "HttpError:"},
                 // A text or buffer cut short carries what arrived (status 0), as any cut answer does.
                 {"a server that drips a byte now and then", "/drip", Result::Text, "HttpError:", 0},
                 {"a server that drips a byte now and then, into a file", "/drip", Result::File, "HttpError:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture errors(g_ErrorConsole);
        GrowthWatch growth;
        const int buffer = Buffer_Create(4, eBuffer_Grow, 1);
        const std::string url = peer.Url(c.path);
        const int id = Id(c.result == Result::Buffer ? Call("http_request", {S(url), S("GET"), N(-1), N(buffer)})
                          : c.result == Result::File ? Call("http_get_file", {S(url), S("endless.bin")})
                                                     : Call("http_get", {S(url)}));
        std::map<int, Event> events = Drain();
        const long grewMb = growth.StopMb();
        RecordProperty(std::string("grew_mb ") + c.what, static_cast<int>(grewMb));
        ASSERT_TRUE(events.count(id)) << "the request did not end";
        EXPECT_EQ(events[id].number["status"], c.status);
        EXPECT_NE(errors.Text().find(c.line), std::string::npos) << errors.Text();
        EXPECT_LE(grewMb, kMostGrowthMb);
        EXPECT_FALSE(std::filesystem::exists(SaveDir() + "endless.bin"));
        Buffer_Free(buffer);
    }
}

// Bodies held at once keep to their bound together: three endless answers running side by side
// under a bound of them all below a body's own each end with status -1 at the bound of them
// all, and a body announced past a body's bound fails before it comes; the room comes back
// with the records, so an answer within the bounds then arrives whole.
TEST_F(HttpRequests, AllBodiesHeldAtOnceKeepToTheirBound)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    constexpr size_t kBody = 8 << 20, kTogether = 4 << 20;
    HTTP_SetBodyBounds(kBody, kTogether);
    struct Restore {
        ~Restore() { HTTP_SetBodyBounds(0, 0); }
    } restore;
    ConsoleCapture errors(g_ErrorConsole);
    int endless[3];
    for (int& id : endless) id = Id(Call("http_get", {S(peer.Url("/endless"))}));
    const int announced = Id(Call("http_get", {S(peer.Url("/stream/" + std::to_string(kBody + 1)))}));
    HeldBodyWatch held;
    std::map<int, Event> events = Drain();
    const size_t most = held.Stop();
    for (int id : endless) EXPECT_EQ(events[id].number["status"], -1) << id;
    EXPECT_EQ(events[announced].number["status"], -1);
    EXPECT_LE(most, kTogether);
    EXPECT_EQ(HTTP_HeldBodyBytes(), 0u);
    EXPECT_NE(errors.Text().find("HttpError:InternetReadFile: the bodies of all requests would hold more than 4 MiB"),
              std::string::npos)
        << errors.Text();

    const int within = Id(Call("http_get", {S(peer.Url("/stream/" + std::to_string(kTogether - 1)))}));
    events = Drain();
    EXPECT_EQ(events[within].number["status"], 0);
    EXPECT_EQ(events[within].text["result"].size(), kTogether - 1);
}

// Requests not yet delivered hold their bodies and first response blocks together within a
// bound (lowered here to four blocks): a request of any built-in past it is refused with -1 and
// a line and starts nothing, one within it starts; the room comes back once events are
// delivered.
TEST_F(HttpRequests, RequestsPastTheBoundOfThoseNotYetDeliveredAreRefused)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    constexpr size_t kBlock = 0x20000;
    HTTP_SetBodyBounds(0, 0, 4 * kBlock);
    struct Restore {
        ~Restore() { HTTP_SetBodyBounds(0, 0, 0, 0); }
    } restore;
    ConsoleCapture errors(g_ErrorConsole);
    const std::string body(100000, 'b');
    const int buffer = Buffer_Create(4, eBuffer_Grow, 1);
    const struct Case {
        const char* what;
        std::function<std::string()> call;
        bool starts;
    } cases[] = {
        {"http_get", [&] { return Call("http_get", {S(peer.Url("/status/200"))}); }, true},
        {"http_get_file", [&] { return Call("http_get_file", {S(peer.Url("/status/200")), S("kept.txt")}); }, true},
        {"http_request into a buffer", [&] { return Call("http_request", {S(peer.Url("/status/200")), S("GET"), N(-1), N(buffer)}); }, true},
        {"http_post_string past the bound", [&] { return Call("http_post_string", {S(peer.Url("/echo")), S(body)}); }, false},
        {"http_request with a body past the bound", [&] { return Call("http_request", {S(peer.Url("/echo")), S("PUT"), N(-1), S(body)}); }, false},
        {"http_get filling the bound", [&] { return Call("http_get", {S(peer.Url("/status/200"))}); }, true},
        {"http_get past the bound", [&] { return Call("http_get", {S(peer.Url("/status/200"))}); }, false},
    };
    std::vector<int> started;
    for (const Case& c : cases) {
        const int before = Async_LiveRecords();
        const int id = Id(c.call());
        EXPECT_EQ(id >= 0, c.starts) << c.what;
        EXPECT_EQ(Async_LiveRecords() - before, c.starts ? 1 : 0) << c.what;
        if (id >= 0) started.push_back(id);
    }
    EXPECT_NE(errors.Text().find("the request is refused"), std::string::npos) << errors.Text();
    EXPECT_EQ(Buffer_Get(buffer)->UseCount(), 1);  // only the request that started holds it
    std::map<int, Event> events = Drain();
    for (int id : started) EXPECT_EQ(events[id].number["status"], 0) << id;
    const int after = Id(Call("http_post_string", {S(peer.Url("/echo")), S(body)}));
    ASSERT_GE(after, 0);
    events = Drain();
    EXPECT_EQ(events[after].number["status"], 0);
}

// A download that fails, before any answer or part-way through the body, keeps the file it
// was to replace and says so: status -1 and the status the server sent (0 for none).
TEST_F(HttpRequests, AFailedDownloadLeavesTheOldFileAndReportsTheFailure)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    struct Case {
        std::string url;
        double httpStatus;
    };
    const Case cases[] = {{"http://127.0.0.1:1/", 0}, {peer.Url("/lie"), 200}};
    ConsoleCapture errors(g_ErrorConsole);
    for (const Case& c : cases) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("keep.txt", "old contents", 12));
        const int id = Id(Call("http_get_file", {S(c.url), S("keep.txt")}));
        std::map<int, Event> events = Drain();
        ASSERT_TRUE(events.count(id)) << c.url;
        EXPECT_EQ(events[id].number["status"], -1) << c.url;
        EXPECT_EQ(events[id].number["http_status"], c.httpStatus) << c.url;
        std::ifstream in(SaveDir() + "keep.txt");
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), "old contents") << c.url;
    }
    // Nothing but the file itself in its folder: no side file was left.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(SaveDir())) ++files;
    EXPECT_EQ(files, 1);
}

// The side files left in the save area (".name.xxxxxxxxxxxx.part"), with their sizes.
std::map<std::string, uintmax_t> SideFiles(const std::string& folder)
{
    std::map<std::string, uintmax_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found[name] = entry.file_size(ignored);
    }
    return found;
}

// A file download writes its body into a side file beside the target as it arrives and holds
// no more than a small block of it: with a body's bound in memory lowered to 1 MiB, a body 32
// times that lands whole and byte for byte, the bodies held in memory stay at nothing, and the
// process grows by far less than the body. A cut body, one announced past the file's bound
// (lowered to 40 MiB), a disk that refuses the writes part-way, and the game's end part-way
// each leave the old file as it was and no side file; the failures end with status -1 and a line.
TEST_F(HttpRequests, AFileDownloadStreamsToItsSideFile)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    constexpr size_t kMiB = size_t{1} << 20;
    HTTP_SetBodyBounds(kMiB, kMiB, 0, 40 * kMiB);
    struct Restore {
        ~Restore() { HTTP_SetBodyBounds(0, 0, 0, 0); }
    } restore;
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kMostGrowthMb = 24;
#else
    constexpr long kMostGrowthMb = 12;
#endif
    enum class End { Delivered, WritesRefused, GameEnds };
    const struct Case {
        const char* what;
        std::string path;
        End end;
        bool replaces;
        size_t size;       // of the new file
        const char* line;  // in the error console, for a failure
    } cases[] = {
        {"a body 32 times the memory bound", "/pattern/" + std::to_string(32 * kMiB), End::Delivered, true, 32 * kMiB, nullptr},
        {"an empty body", "/empty", End::Delivered, true, 0, nullptr},
        {"a body cut part-way", "/cut/" + std::to_string(6 * kMiB), End::Delivered, false, 0, "HttpError:InternetReadFile: "},
        {"a body announced past the file's bound", "/pattern/" + std::to_string(48 * kMiB), End::Delivered, false, 0, "HttpError:"},
        {"a disk that refuses the writes part-way", "/pattern/" + std::to_string(8 * kMiB), End::WritesRefused, false, 0,
         "HttpError:InternetReadFile: the download could not be written to '"},
        {"the game's end part-way", "/drip/" + std::to_string(8 * kMiB), End::GameEnds, false, 0, nullptr},
    };
    const std::string target = SaveDir() + "down/file.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(LoadSave_WriteSaveFile("down/file.bin", "old contents", 12));
        ConsoleCapture errors(g_ErrorConsole);
        rlimit savedLimit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        void (*savedSignal)(int) = SIG_DFL;
        if (c.end == End::WritesRefused) {
            // Files of this process stop at 2 MiB: the side file's writes fail past it.
            savedSignal = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{2 * kMiB, savedLimit.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
        }
        HeldBodyWatch held;
        GrowthWatch growth;
        const int id = Id(Call("http_get_file", {S(peer.Url(c.path)), S("down/file.bin")}));
        ASSERT_GE(id, 0);
        std::map<int, Event> events;
        if (c.end == End::GameEnds) {
            // Past the memory bound on the disk already, then the game ends: every worker is
            // joined, then the undelivered records go.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            auto written = [&] {
                for (const auto& [name, size] : SideFiles(SaveDir() + "down"))
                    if (size > 2 * kMiB) return true;
                return false;
            };
            while (!written() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(written()) << "no side file grew past the memory bound";
            HTTP_FreeAll();
            EXPECT_EQ(HTTP_RunningWorkers(), 0);
            Async_FreeAll();
            EXPECT_EQ(Async_ListCount(), 0);
        } else {
            events = Drain();
        }
        const long grewMb = growth.StopMb();
        const size_t mostHeld = held.Stop();
        if (c.end == End::WritesRefused) {
            setrlimit(RLIMIT_FSIZE, &savedLimit);
            std::signal(SIGXFSZ, savedSignal);
        }
        RecordProperty(std::string("grew_mb ") + c.what, static_cast<int>(grewMb));
        EXPECT_LE(grewMb, kMostGrowthMb);
        EXPECT_EQ(mostHeld, 0u);
        if (c.end != End::GameEnds) {
            ASSERT_TRUE(events.count(id)) << "the request did not end";
            EXPECT_EQ(events[id].number["status"], c.replaces ? 0 : -1) << errors.Text();
            EXPECT_EQ(events[id].text["result"], target);
        }
        if (c.line) {
            EXPECT_NE(errors.Text().find(c.line), std::string::npos) << errors.Text();
        }
        EXPECT_TRUE(SideFiles(SaveDir() + "down").empty());
        std::ifstream in(target, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!c.replaces) {
            EXPECT_EQ(got, "old contents");
            continue;
        }
        EXPECT_EQ(got.size(), c.size);
        size_t wrong = 0;
        while (wrong < got.size() && static_cast<uint8_t>(got[wrong]) == wrong % 251) ++wrong;
        EXPECT_EQ(wrong, got.size()) << "the first byte that differs";
    }
}

// The game's end also reaches file downloads that are not running: one still waiting behind
// eight workers, and one whose transfer ended but whose event was not delivered. Neither leaves
// a side file nor touches the old file, and their records (with their targets) all go.
TEST_F(HttpRequests, TheGameEndRemovesTheSideFilesOfDownloadsQueuedOrUndelivered)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    enum class Stage { Queued, Undelivered };
    for (const Stage stage : {Stage::Queued, Stage::Undelivered}) {
        SCOPED_TRACE(stage == Stage::Queued ? "queued behind eight workers" : "ended, not delivered");
        ASSERT_TRUE(LoadSave_WriteSaveFile("keep.bin", "old contents", 12));
        if (stage == Stage::Queued)
            for (int i = 0; i < 8; ++i) Call("http_get", {S(peer.Url("/drip/1048576"))});
        const int id = Id(Call("http_get_file", {S(peer.Url("/pattern/70000")), S("keep.bin")}));
        ASSERT_GE(id, 0);
        EXPECT_EQ(SideFiles(SaveDir()).size(), 1u);
        if (stage == Stage::Undelivered) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (HTTP_RunningWorkers() > 0 && std::chrono::steady_clock::now() < until) {
                HTTP_ReapThreads();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(g_HttpReqList->state, kAsyncStateFinished);
        } else {
            EXPECT_EQ(g_HttpReqList->state, kAsyncStateQueuedGet);
        }
        HTTP_FreeAll();
        Async_FreeAll();
        EXPECT_EQ(Async_LiveRecords(), 0);
        EXPECT_TRUE(SideFiles(SaveDir()).empty());
        std::ifstream in(SaveDir() + "keep.bin", std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "old contents");
    }
}

TEST_F(HttpRequests, ANinthRequestWaitsForAWorkerAndShutDownJoinsRunningOnes)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    int ids[9];
    for (int& id : ids) id = Id(Call("http_get", {S(peer.Url("/slow"))}));
    EXPECT_EQ(HTTP_RunningWorkers(), 8);
    int queued = 0;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) queued += r->state == kAsyncStateQueuedGet;
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(g_HttpReqList->id, ids[8]);  // newest first
    std::map<int, Event> events = Drain();
    for (int id : ids) EXPECT_EQ(events[id].text["result"], "part1 part2 part3") << id;

    // Shut-down aborts transfers in flight and joins them before the list goes.
    for (int i = 0; i < 3; ++i) Call("http_get", {S(peer.Url("/slow"))});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    HTTP_FreeAll();
    EXPECT_EQ(HTTP_RunningWorkers(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    Async_FreeAll();
    EXPECT_EQ(Async_ListCount(), 0);
}

TEST_F(HttpRequests, HttpsVerifiesThePeerAgainstTheCaFileAndItsName)
{
    ASSERT_TRUE(httptest::MakeSelfSigned(root.string())) << "openssl could not make a certificate";
    HttpPeer peer(root.string() + "/cert.pem", root.string() + "/key.pem");
    ASSERT_GT(peer.Port(), 0);
    ConsoleCapture errors(g_ErrorConsole);
    // Untrusted: the system's CA list does not hold it.
    const int untrusted = Id(Call("http_get", {S(peer.Url("/status/200", true))}));
    std::map<int, Event> first = Drain();
    EXPECT_EQ(first[untrusted].number["status"], -1);
    EXPECT_NE(errors.Text().find("HttpError:HttpSendRequest: "), std::string::npos) << errors.Text();
    setenv("SSL_CERT_FILE", (root.string() + "/cert.pem").c_str(), 1);
    const int trusted = Id(Call("http_get", {S(peer.Url("/status/200", true))}));
    // The certificate does not name this host.
    const int wrongName = Id(Call("http_get", {S("https://127.0.0.2:" + std::to_string(peer.Port()) + "/status/200")}));
    std::map<int, Event> second = Drain();
    EXPECT_EQ(second[trusted].number["status"], 0);
    EXPECT_EQ(second[trusted].number["http_status"], 200);
    EXPECT_EQ(second[trusted].text["result"], "status 200");
    EXPECT_EQ(second[wrongName].number["status"], -1);
}

// A request made over https follows redirects to https only; over http it follows both.
TEST_F(HttpRequests, AnHttpsRequestNeverFollowsARedirectToPlainHttp)
{
    ASSERT_TRUE(httptest::MakeSelfSigned(root.string())) << "openssl could not make a certificate";
    HttpPeer secure(root.string() + "/cert.pem", root.string() + "/key.pem");
    HttpPeer plain;
    ASSERT_GT(secure.Port(), 0);
    ASSERT_GT(plain.Port(), 0);
    setenv("SSL_CERT_FILE", (root.string() + "/cert.pem").c_str(), 1);
    ConsoleCapture errors(g_ErrorConsole);
    struct Case {
        std::string url;
        double status;
    };
    const Case cases[] = {
        {secure.Url("/to/" + plain.Url("/status/200"), true), -1},
        {secure.Url("/to/" + secure.Url("/status/200", true), true), 0},
        {plain.Url("/to/" + secure.Url("/status/200", true)), 0},
        {plain.Url("/to/" + plain.Url("/status/200")), 0},
    };
    std::map<int, const Case*> byId;
    for (const Case& c : cases) byId[Id(Call("http_get", {S(c.url)}))] = &c;
    std::map<int, Event> events = Drain();
    for (const auto& [id, c] : byId) {
        EXPECT_EQ(events[id].number["status"], c->status) << c->url;
        if (c->status == 0) {
            EXPECT_EQ(events[id].text["result"], "status 200") << c->url;
        }
    }
}

// A worker thread that cannot be made still gives its request a final event, with status -1.
// The child runs with its address space capped just above what it uses, so a thread stack
// cannot be mapped.
TEST_F(HttpRequests, ARequestWhoseThreadCannotBeMadeEndsWithStatusMinusOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not live within an address-space cap";
#else
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    const std::string url = peer.Url("/status/200");
    EXPECT_EXIT(ExitDeathTestChild(GetWithCappedMemory(url)), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(HttpHeaderText, ContentLengthTakesTheSmallerOfTheEntryAndTheBody)
{
    const int map = DsMap_CreateFromPairs(nullptr, 0);
    DsMap_AddString(map, "Accept", "text/plain");
    DsMap_AddReal(map, "Content-Length", 3);
    struct Case {
        int length, available, expected;
    };
    for (const Case c : {Case{10, 10, 3}, Case{-1, 5, 3}, Case{2, 2, 2}, Case{-1, 1, 1}}) {
        int length = c.length;
        const std::string text = HTTP_BuildHeaderText(map, &length, c.available);
        EXPECT_EQ(length, c.expected);
        // The lines come in the map's order, which is the order of its buckets.
        const std::string accept = "Accept: text/plain\r\n", line = "Content-Length: " + std::to_string(c.expected) + "\r\n";
        EXPECT_TRUE(text == accept + line || text == line + accept) << text;
    }
    int length = 4;
    EXPECT_EQ(HTTP_BuildHeaderText(-1, &length, 4), "");
    EXPECT_EQ(length, 4);
    DsMap_Destroy(map);
}

}  // namespace

// Eight requests to a server that drips its body a byte at a time, slower than any real answer
// yet faster than a byte a second, then a request to a server that answers at once: the
// dripping ones end cut short (with what arrived and a line each) within a bounded time, and the
// ninth gets a worker and its answer (with the stall time shortened to 1 s, within the wait of
// 15 s).
TEST_F(HttpRequests, ADrippingServerHoldsNoWorkerForEver)
{
    HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const ShortStall stall;
    ConsoleCapture errors(g_ErrorConsole);
    std::vector<int> drips;
    for (int i = 0; i < 8; ++i) drips.push_back(Id(Call("http_get", {S(peer.Url("/drip"))})));
    const int plain = Id(Call("http_get", {S(peer.Url("/status/200"))}));
    std::map<int, Event> events = Drain();
    ASSERT_TRUE(events.count(plain)) << "the request after the dripping ones never ended";
    EXPECT_EQ(events[plain].number["http_status"], 200);
    for (int id : drips) {
        ASSERT_TRUE(events.count(id)) << id;
        EXPECT_EQ(events[id].text["result"].find_first_not_of('d'), std::string::npos) << id;
    }
    size_t lines = 0;
    for (size_t at = 0; (at = errors.Text().find("HttpError:", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, drips.size()) << errors.Text();
}
