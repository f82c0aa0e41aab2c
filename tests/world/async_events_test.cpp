// Asynchronous events delivered by the frame step from the request list: posted events, records
// in progress, callbacks, maps that scripts destroy, exceptions, and four posting threads.
#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include "app/async_dispatch.h"
#include "core/thread.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "world/async_events.h"
#include "world/world_neighbours.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// The value of key in map as a number, or -999 when the map or key is missing.
double MapNumber(int map, const char* key)
{
    // The lock stays held until the function returns, because the node found by the lookup belongs
    // to the map and its value is read after the search. Other threads may be creating maps at the
    // same moment.
    DsLockGuard lock;
    CDS_Map* m = DsMap_Get(map);
    if (!m) return -999;
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* n = m->FindEntry(&k);
    // The key can be freed before the result is read: the value comes from the node, not from this
    // temporary string.
    RValue_Free(&k);
    return n ? RValue_ToReal(&n->value) : -999;
}

int NewMap(std::initializer_list<std::pair<const char*, double>> entries)
{
    std::vector<DsMapPair> pairs;
    // Only the key pointers are copied, so the strings must outlive the call; the callers pass
    // literals.
    for (auto [k, v] : entries) pairs.push_back({k, v, nullptr});
    return DsMap_CreateFromPairs(pairs.data(), static_cast<int>(pairs.size()));
}

int LiveMaps()
{
    int pool = 0;
    return DS_CountMaps(&pool);
}

// Fixture for the delivery tests. Each test starts with no requests and no data structures, and
// leaks are found by comparing LiveMaps() with the baseMaps count taken at the start.
class AsyncEventsTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        Async_FreeAll();
        DS_FreeAll();
        saved = g_WorldNeighbours;
        // Frame() reaches the dispatcher through this table, so the real function is installed
        // here and the old table is put back in TearDown.
        g_WorldNeighbours.Async_DispatchEvents = Async_DispatchRequests;
        // Counted only after DS_FreeAll, so maps left by an earlier test cannot shift the base.
        baseMaps = LiveMaps();
    }
    void TearDown() override
    {
        // Records go first, while the maps and buffers they refer to still exist; the pools are
        // emptied after them.
        Async_FreeAll();
        DS_FreeAll();
        Buffer_FreeAll();
        g_WorldNeighbours = saved;
        WorldTest::TearDown();
    }
    // One room with one instance of an object that has the asynchronous events of codes.
    void Game(std::vector<int> codes, int instances = 1)
    {
        GameDataWriter w;
        std::vector<std::pair<int, int>> events;
        for (int c : codes) events.push_back({7, c});
        w.AddObject(Obj("a", events));
        pwtest::RoomDef r;
        r.name = "rm0";
        for (int i = 0; i < instances; ++i) r.instances.push_back(Inst(0, 100001 + i));
        w.AddRoom(r);
        w.header().roomOrder = {0};
        // Instances made at run time are numbered after this value, so the first one created by a
        // script gets id 100101.
        w.header().lastInstanceId = 100100;
        Load(w);
    }
    // Logs "<code>:<key value>" with async_load's "k" entry.
    void LogKey(int code)
    {
        // With code 63, a map holding k = 1 and the first instance, the entry is "63:1@100001". A
        // missing map or key would show as -999 instead of stopping the test.
        On(0, 7, code, [this, code](CInstance* self) {
            log.push_back(std::to_string(code) + ":" + std::to_string(static_cast<int>(MapNumber(g_EventContext.asyncLoad, "k"))) +
                          "@" + std::to_string(self->id));
        });
    }

    WorldNeighbours saved;
    int baseMaps = 0;
};

// ---- records of the list's own kind, made by a test producer ----

struct Producer {
    // The event code that ProducerProcess returns for the record; a case changes it to see how the
    // dispatcher treats other codes.
    int code = 63;
    int processed = 0;
    int freed = 0;
    int perFrame = 0;
};

// Stands in for a request's own processing step. It counts the call, hands back a new map holding
// the record's id under "k", and returns the event code to perform. The delivery then owns the
// map, which the live map counts confirm.
int ProducerProcess(HTTP_REQ_CONTEXT* r, void* user, int* map)
{
    auto* p = static_cast<Producer*>(user);
    ++p->processed;
    *map = NewMap({{"k", static_cast<double>(r->id)}});
    return p->code;
}

void ProducerFree(HTTP_REQ_CONTEXT* r) { ++static_cast<Producer*>(r->user)->freed; }

TEST_F(AsyncEventsTest, DeliveryFollowsTheListRules)
{
    // One row of the table: post fills the list, the frames run, and then the log, the callback
    // counts and the number of records left are compared.
    struct Case {
        const char* name;
        std::function<void(Producer& p)> post;  // before the first frame
        int frames;
        std::vector<std::string> expected;  // the whole log
        int processed, freed, remaining;
    };
    int firstId = Async_NextId();
    const Case cases[] = {
        {"TwoPostedEventsInPostingOrder",
         [](Producer&) {
             Async_PostEvent(NewMap({{"k", 1}}), 63);
             Async_PostEvent(NewMap({{"k", 2}}), 63);
         },
         1, {"63:1@100001", "63:2@100001"}, 0, 0, 0},
        {"RecordsLinkedAtTheHeadAreVisitedNewestFirst",
         [](Producer& p) {
             // The pointers are not kept because the constructor links each record into
             // g_HttpReqList itself. The second record ends up at the head, which is why "+1" is
             // expected before "+0", unlike posted events, which keep their posting order.
             for (int i = 0; i < 2; ++i) new HTTP_REQ_CONTEXT(nullptr, 0, ProducerProcess, ProducerFree, &p, false);
             for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next) r->state = kAsyncStateFinished;
         },
         1, {"63:+1@100001", "63:+0@100001"}, 2, 2, 0},
        {"ACodeBelowSixtyPerformsNothingButFreesTheMapAndTheRecord",
         [](Producer& p) {
             // The process callback still runs once and makes its map, so the empty log has to
             // come from the code and not from a skipped record.
             p.code = 12;
             new HTTP_REQ_CONTEXT(nullptr, 0, ProducerProcess, ProducerFree, &p, true);
             g_HttpReqList->state = kAsyncStateFinished;
         },
         1, {}, 1, 1, 0},
        {"CodesOutsideTheAsynchronousRangeAreNotPerformed",
         [](Producer&) {
             // Handlers for 65 and 76 are registered below, so an empty log means the events were
             // not performed rather than that nobody listened.
             Async_PostEvent(NewMap({{"k", 1}}), 65);
             Async_PostEvent(NewMap({{"k", 2}}), 76);
         },
         1, {}, 0, 0, 0},
        {"AnInactiveRecordStays",
         [](Producer& p) {
             new HTTP_REQ_CONTEXT(nullptr, 0, ProducerProcess, ProducerFree, &p, true);
             g_HttpReqList->state = kAsyncStateFinished;
             // The state alone would make the record ready; clearing this flag is what holds it
             // back through both frames.
             g_HttpReqList->active = false;
         },
         2, {}, 0, 0, 1},
        {"ARecordInAnotherStateStays",
         [](Producer& p) { new HTTP_REQ_CONTEXT(nullptr, 0, ProducerProcess, ProducerFree, &p, true); }, 2, {}, 0,
         0, 1},
    };
    Game({63, 65, 76});
    LogKey(63);
    LogKey(65);
    LogKey(76);
    StartGame();
    for (const Case& c : cases) {
        Producer p;
        // Read right before the case posts, since ids keep rising from case to case and "+n" is
        // counted from here.
        firstId = Async_NextId();
        c.post(p);
        TakeLog();
        Frames(c.frames);
        std::vector<std::string> expected;
        // "+n" names the n-th record the case made.
        for (std::string e : c.expected) {
            const size_t plus = e.find('+');
            if (plus != std::string::npos) {
                const size_t at = e.find('@');
                // For "63:+1@100001" the plus is at 3 and the at sign at 5, so "1" is cut out;
                // with firstId 7 the entry becomes "63:8@100001".
                e = e.substr(0, plus) + std::to_string(firstId + std::stoi(e.substr(plus + 1, at - plus - 1))) + e.substr(at);
            }
            expected.push_back(e);
        }
        EXPECT_EQ(TakeLog(), expected) << c.name;
        EXPECT_EQ(p.processed, c.processed) << c.name;
        EXPECT_EQ(p.freed, c.freed) << c.name;
        EXPECT_EQ(Async_ListCount(), c.remaining) << c.name;
        EXPECT_EQ(LiveMaps(), baseMaps + c.remaining) << c.name;  // each record keeps its header map
        EXPECT_EQ(g_EventContext.asyncLoad, -1) << c.name;
        // One game serves all the rows, so records that a case leaves behind must go before the
        // next one counts.
        Async_FreeAll();
    }
}

// A record in progress gives one progress event per frame, its per-frame callback one call per
// frame, also while records behind it are delivered, then its final event.
TEST_F(AsyncEventsTest, ARecordInProgressGivesOneProgressEventPerFrameThenItsFinalEvent)
{
    Game({62, 63});
    std::vector<std::string> seen;
    On(0, 7, 62, [this](CInstance*) {
        const int m = g_EventContext.asyncLoad;
        log.push_back("progress status " + std::to_string(static_cast<int>(MapNumber(m, "status"))) + " size " +
                      std::to_string(static_cast<int>(MapNumber(m, "sizeDownloaded"))));
    });
    LogKey(63);
    StartGame();
    Producer p;
    auto* r = new HTTP_REQ_CONTEXT("http://example.invalid/a", 16, ProducerProcess, ProducerFree, &p, false);
    // The first and last bytes are checked to show that the whole 16-byte buffer starts out filled
    // with 0xFF.
    EXPECT_EQ(r->data[0], 0xFF);
    EXPECT_EQ(r->data[15], 0xFF);
    r->perFrame = [](HTTP_REQ_CONTEXT* rec) { ++static_cast<Producer*>(rec->user)->perFrame; };
    r->state = kAsyncStateReceiving;
    TakeLog();
    for (int f = 0; f < 3; ++f) {
        // Appears as sizeDownloaded in this frame's progress map, giving 0, 10 and 20.
        r->received = 10 * f;
        // A posted event behind the record is delivered in the same frame.
        Async_PostEvent(NewMap({{"k", 100.0 + f}}), 63);
        Frame();
    }
    r->state = kAsyncStateFinished;
    // Copied now because the next frame delivers the final event and frees the record, after which
    // r must not be used.
    const int id = r->id;
    Frame();
    Frame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"progress status 1 size 0", "63:100@100001",
                                                   "progress status 1 size 10", "63:101@100001",
                                                   "progress status 1 size 20", "63:102@100001",
                                                   "63:" + std::to_string(id) + "@100001"}));
    // Three frames in progress plus the one that delivers the final event; by the fifth frame the
    // record is gone.
    EXPECT_EQ(p.perFrame, 4);
    EXPECT_EQ(p.processed, 1);
    EXPECT_EQ(p.freed, 1);
    EXPECT_EQ(Async_ListCount(), 0);
    EXPECT_EQ(LiveMaps(), baseMaps);
}

// An event that posts another in its own handler: the new one waits for the next frame.
TEST_F(AsyncEventsTest, AnEventPostedDuringDeliveryWaitsForTheNextFrame)
{
    Game({72});
    int delivered = 0;
    // Each delivery posts a successor, so a dispatcher that also took new records in the same pass
    // would never finish.
    On(0, 7, 72, [&delivered](CInstance*) {
        ++delivered;
        Async_PostEvent(NewMap({{"k", static_cast<double>(delivered)}}), 72);
    });
    StartGame();
    Async_PostEvent(NewMap({{"k", 0}}), 72);
    for (int f = 1; f <= 3; ++f) {
        Frame();
        EXPECT_EQ(delivered, f);
    }
    // The event posted by the third delivery is still waiting.
    EXPECT_EQ(Async_ListCount(), 1);
}

// An instance made by an asynchronous event does not receive that event.
TEST_F(AsyncEventsTest, AnInstanceMadeDuringTheEventWaitsForTheNextOne)
{
    Game({72});
    On(0, 7, 72, [this](CInstance* self) {
        log.push_back(std::to_string(self->id));
        // Just the first instance creates another, and just for the first event, so the log shows
        // one id for event one and two ids for event two.
        if (self->id == 100001 && MapNumber(g_EventContext.asyncLoad, "k") == 1) g_RunRoom->CreateInstance(0, 0, 0);
    });
    StartGame();
    Async_PostEvent(NewMap({{"k", 1}}), 72);
    Frame();
    Async_PostEvent(NewMap({{"k", 2}}), 72);
    Frame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"100001", "100001", "100101"}));
}

// The event's map belongs to the delivery: a script that destroys it and makes another at
// the same index keeps its own; a map destroyed before delivery is not handed out.
TEST_F(AsyncEventsTest, OnlyTheMapHandedToTheEventIsDestroyed)
{
    Game({72});
    int kept = -1;
    On(0, 7, 72, [&kept](CInstance*) {
        const int handed = g_EventContext.asyncLoad;
        if (MapNumber(handed, "k") != 1) return;
        // Frees the index while the delivery is still running, so the map made next can take it. A
        // cleanup that went by index alone would then destroy the script's map.
        DsMap_Destroy(handed);
        kept = NewMap({{"k", 7}});
    });
    StartGame();
    Async_PostEvent(NewMap({{"k", 1}}), 72);
    Frame();
    ASSERT_GE(kept, 0);
    EXPECT_EQ(MapNumber(kept, "k"), 7) << "the script's own map was destroyed";
    DsMap_Destroy(kept);

    // Destroyed by its poster, its index taken by another map before the event ran.
    const int posted = NewMap({{"k", 2}});
    Async_PostEvent(posted, 72);
    DsMap_Destroy(posted);
    const int other = NewMap({{"k", 3}});
    // The check depends on the index being reused; without that, the handler could see -1 without
    // proving anything about the newer map.
    ASSERT_EQ(other, posted);
    // Starts at a value the dispatcher does not set, so -1 afterwards proves that the handler ran
    // and was given no map.
    int seen = -2;
    On(0, 7, 72, [&seen](CInstance*) { seen = g_EventContext.asyncLoad; });
    Frame();
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(MapNumber(other, "k"), 3);
    DsMap_Destroy(other);
    EXPECT_EQ(LiveMaps(), baseMaps);
}

// A script exception leaving an asynchronous event frees the record, its map and its buffer
// and releases both locks.
TEST_F(AsyncEventsTest, AnExceptionLeavingTheEventFreesTheRecordAndReleasesTheLocks)
{
    Game({73});
    On(0, 7, 73, [](CInstance*) { throw std::runtime_error("boom"); });
    StartGame();
    int capacity = 0;
    const int buffersBefore = Buffer_CountInUse(&capacity);
    const int buffer = Buffer_Create(16, 1, 1);
    ASSERT_GE(buffer, 0);
    Async_PostEventWithBuffer(NewMap({{"k", 1}}), buffer, 73);
    // Dispatched directly instead of through Frame(), so the exception arrives here from the
    // dispatcher itself.
    EXPECT_THROW(Async_DispatchRequests(), std::runtime_error);
    EXPECT_EQ(Async_ListCount(), 0);
    EXPECT_EQ(Async_LiveRecords(), 0);
    EXPECT_EQ(LiveMaps(), baseMaps);
    EXPECT_EQ(Buffer_CountInUse(&capacity), buffersBefore);
    EXPECT_EQ(g_EventContext.asyncLoad, -1);
    bool httpFree = false, dsFree = false;
    // The locks are tried from a second thread because a re-entrant lock still held by this thread
    // would let this thread in again and hide the failure.
    std::thread other([&] {
        httpFree = HTTP_Mutex()->TryLock();
        if (httpFree) HTTP_UnlockMutex();
        dsFree = DS_TryLock();
        if (dsFree) DS_Unlock();
    });
    other.join();
    EXPECT_TRUE(httpFree);
    EXPECT_TRUE(dsFree);
}

// Passing -1 posts an event without a map of its own, so the live maps counted here are the header
// maps: two after posting, one after the first removal, none after the second. Async_NextId only
// looks at the next id and does not use it up.
TEST_F(AsyncEventsTest, IdsCountUpAndTheHeaderMapGoesWithItsRecord)
{
    const int first = Async_NextId();
    HTTP_REQ_CONTEXT* a = Async_PostEvent(-1, 72);
    HTTP_REQ_CONTEXT* b = Async_PostEvent(-1, 72);
    EXPECT_EQ(a->id, first);
    EXPECT_EQ(b->id, first + 1);
    EXPECT_EQ(a->state, kAsyncStateFinished);
    EXPECT_EQ(a->httpStatus, 200);
    EXPECT_EQ(a->contentLength, -1);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_NE(DsMap_Get(a->responseHeaders), nullptr);
    HTTP_RemoveContext(a);
    EXPECT_EQ(Async_ListCount(), 1);
    EXPECT_EQ(LiveMaps(), baseMaps + 1);
    HTTP_RemoveContext(b);
    EXPECT_EQ(LiveMaps(), baseMaps);
    EXPECT_EQ(Async_LiveRecords(), 0);
}

// Four threads post 10,000 events with maps while the main thread delivers.
TEST_F(AsyncEventsTest, EventsPostedFromFourThreadsAreDeliveredOnceInTheirThreadsOrder)
{
    constexpr int kThreads = 4, kPerThread = 2500;
    Game({72});
    std::vector<std::vector<int>> received(kThreads);
    int bad = 0;
    // Runs inside Async_DispatchRequests on the main thread, so received and bad need no lock.
    On(0, 7, 72, [&](CInstance*) {
        const int m = g_EventContext.asyncLoad;
        const int t = static_cast<int>(MapNumber(m, "thread")), n = static_cast<int>(MapNumber(m, "n"));
        // Checked before indexing: a missing map or key yields -999 and is counted as bad instead
        // of reading outside the vector.
        if (t < 0 || t >= kThreads) {
            ++bad;
            return;
        }
        received[t].push_back(n);
    });
    StartGame();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &done] {
            for (int n = 0; n < kPerThread; ++n)
                Async_PostEvent(NewMap({{"thread", static_cast<double>(t)}, {"n", static_cast<double>(n)}}), 72);
            // Raised only after the thread's last post, so once it reaches kThreads every event is
            // already in the list.
            ++done;
        });
    }
    while (done.load() < kThreads) Async_DispatchRequests();
    for (std::thread& t : threads) t.join();
    // Picks up events posted after the loop's last pass had gone by. One pass is enough, as the
    // handler posts nothing.
    Async_DispatchRequests();
    EXPECT_EQ(bad, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(received[t].size(), static_cast<size_t>(kPerThread)) << t;
        // Requiring the n-th value to be n catches lost, repeated and swapped events within a
        // thread; the order between threads is left open.
        for (int n = 0; n < kPerThread; ++n) ASSERT_EQ(received[t][n], n) << t;
    }
    EXPECT_EQ(Async_ListCount(), 0);
    EXPECT_EQ(Async_LiveRecords(), 0);
    EXPECT_EQ(LiveMaps(), baseMaps);
}

}  // namespace
