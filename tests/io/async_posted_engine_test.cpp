// End to end: what the engine posts with an asynchronous event and frees after it (the event's
// map, also of HTTP progress and dialog events, the HTTP event's response-header map, the
// networking and recording events' buffers) is freed only while it is still the one posted,
// also when the event goes on to change or restart the room, save and load, or end the game. A game that frees it during the event and makes
// one of its own of the same kind, which takes the freed number, still has its own, with what
// it wrote, a few frames later. One game per row, run by the engine binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "io/http_peer.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

std::string Find(const char* key) { return PushText(key) + PushVar("self.async_load") + "call.i ds_map_find_value 2\n"; }

// A loopback port free at the time of asking (nothing listens on it afterwards).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool named = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(fd);
    return named ? ntohs(a.sin_port) : 0;
}

// What the game frees and makes again: the kind's destroy, create, fill and read-back.
struct Kind {
    const char* destroy;
    std::string (*create)();
    std::string (*fill)(const std::string& mine);
    std::string (*exists)(const std::string& mine);
    std::string (*content)(const std::string& mine);
};

const Kind kMap{
    "ds_map_destroy", [] { return CallValue("ds_map_create"); },
    [](const std::string& mine) { return Call("ds_map_add", {PushVar(mine), PushText("k"), PushInt(5)}); },
    [](const std::string& mine) { return CallValue("ds_exists", {PushVar(mine), PushInt(1)}); },
    [](const std::string& mine) { return CallValue("ds_map_find_value", {PushVar(mine), PushText("k")}); }};

const Kind kBuffer{
    "buffer_delete", [] { return CallValue("buffer_create", {PushInt(8), PushInt(0), PushInt(1)}); },
    [](const std::string& mine) { return Call("buffer_poke", {PushVar(mine), PushInt(0), PushInt(1), PushInt(5)}); },
    [](const std::string& mine) { return CallValue("buffer_exists", {PushVar(mine)}); },
    [](const std::string& mine) { return CallValue("buffer_peek", {PushVar(mine), PushInt(0), PushInt(1)}); }};

struct Row {
    const char* name;
    int event;                        // the Other event's sub-type
    std::string (*start)(int port);   // create code that leads to the event
    const char* guard;                // only the event whose map has "type" of this value (null: the first)
    int guardValue;
    std::string (*posted)();          // pushes the number of what the engine posted
    const Kind* kind;
    std::vector<std::pair<std::string, std::string>> environment;
    bool peer = false;  // start gets the port of a loopback HTTP peer instead of a closed one
};

std::string HttpToClosedPort(int port)
{
    return Call("http_get", {PushText("http://127.0.0.1:" + std::to_string(port) + "/")});
}

// A server and a client on loopback: the packet the client sends arrives as a data event.
std::string ConnectAndSend(int port)
{
    return Store("self.s", CallValue("network_create_server", {PushInt(0), PushInt(port), PushInt(4)})) +
           Store("self.c", CallValue("network_create_socket", {PushInt(0)})) +
           Call("network_connect", {PushVar("self.c"), PushText("127.0.0.1"), PushInt(port)}) +
           Store("self.b", CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)})) +
           Call("buffer_write", {PushVar("self.b"), PushInt(11), PushText("hello")}) +
           Call("network_send_packet", {PushVar("self.c"), PushVar("self.b"), PushInt(6)});
}

// The disk driver's capture device, reading zeros; recorders are listed before one starts.
std::string Record(int)
{
    return Call("audio_get_recorder_count") + Call("audio_start_recording", {PushInt(0)});
}

// The game's own map handed to the next dispatch as a system event.
std::string PerformAsync(int)
{
    return Call("event_perform_async", {PushInt(75), CallValue("ds_map_create")});
}

std::string MakeBuffer() { return Store("self.b", CallValue("buffer_create", {PushInt(8), PushInt(0), PushInt(1)})); }

std::string SaveAsync(int)
{
    return MakeBuffer() + Call("buffer_save_async", {PushVar("self.b"), PushText("posted.bin"), PushInt(0), PushInt(8)});
}

std::string SaveGroupAsync(int)
{
    return MakeBuffer() + Call("buffer_async_group_begin", {PushText("grp")}) +
           Call("buffer_save_async", {PushVar("self.b"), PushText("posted.bin"), PushInt(0), PushInt(8)}) +
           Call("buffer_async_group_end");
}

std::string LoadMissingAsync(int)
{
    return MakeBuffer() + Call("buffer_load_async", {PushVar("self.b"), PushText("missing.bin"), PushInt(0), PushInt(8)});
}

std::string SpriteFromClosedPort(int port)
{
    return Call("sprite_add", {PushText("http://127.0.0.1:" + std::to_string(port) + "/a.png"), PushInt(1), PushInt(0),
                               PushInt(0), PushInt(0), PushInt(0)});
}

std::string HttpPostToClosedPort(int port)
{
    return Call("http_post_string", {PushText("http://127.0.0.1:" + std::to_string(port) + "/"), PushText("a=1")});
}

std::string HttpFileFromClosedPort(int port)
{
    return Call("http_get_file", {PushText("http://127.0.0.1:" + std::to_string(port) + "/"), PushText("got.txt")});
}

std::string HttpIntoBufferFromClosedPort(int port)
{
    return MakeBuffer() + Call("http_request", {PushText("http://127.0.0.1:" + std::to_string(port) + "/"),
                                                PushText("GET"), CallValue("ds_map_create"), PushVar("self.b")});
}

// Transfers that report their progress until the game ends (a body without a length, a byte
// every 300 ms, for as long as the client stays).
std::string DripUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/drip"; }

std::string DripToFile(int port) { return Call("http_get_file", {PushText(DripUrl(port)), PushText("drip.bin")}); }

std::string DripRequest(int port)
{
    return Call("http_request", {PushText(DripUrl(port)), PushText("GET"), CallValue("ds_map_create"), PushText("")});
}

std::string DripIntoBuffer(int port)
{
    return MakeBuffer() + Call("http_request", {PushText(DripUrl(port)), PushText("GET"), CallValue("ds_map_create"),
                                                PushVar("self.b")});
}

// Answered at once when no one can see it (the engine runs headless).
std::string AskString(int) { return Call("get_string_async", {PushText("Name?"), PushText("Ada")}); }

const std::vector<std::pair<std::string, std::string>> kDiskAudio{{"SDL_AUDIODRIVER", "disk"},
                                                                  {"SDL_DISKAUDIOFILEIN", "/dev/zero"},
                                                                  {"SDL_DISKAUDIOFILE", "/dev/null"},
                                                                  {"SDL_DISKAUDIODELAY", "1"}};

const Row kRows[] = {
    {"http event map", 62, HttpToClosedPort, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"http response headers", 62, HttpToClosedPort, nullptr, 0, [] { return Find("response_headers"); }, &kMap, {}},
    {"network event map", 68, ConnectAndSend, "type", 3, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"network data buffer", 68, ConnectAndSend, "type", 3, [] { return Find("buffer"); }, &kBuffer, {}},
    {"recording event map", 73, Record, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, kDiskAudio},
    {"perform async map", 75, PerformAsync, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"buffer save map", 72, SaveAsync, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"buffer group save map", 72, SaveGroupAsync, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"buffer load map", 72, LoadMissingAsync, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"sprite download map", 60, SpriteFromClosedPort, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"http post headers", 62, HttpPostToClosedPort, nullptr, 0, [] { return Find("response_headers"); }, &kMap, {}},
    {"http file headers", 62, HttpFileFromClosedPort, nullptr, 0, [] { return Find("response_headers"); }, &kMap, {}},
    {"http buffer target headers", 62, HttpIntoBufferFromClosedPort, nullptr, 0, [] { return Find("response_headers"); }, &kMap, {}},
    {"http buffer target map", 62, HttpIntoBufferFromClosedPort, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
    {"recording buffer", 73, Record, nullptr, 0, [] { return Find("buffer_id"); }, &kBuffer, kDiskAudio},
    {"http file progress map", 62, DripToFile, "status", 1, [] { return PushVar("self.async_load"); }, &kMap, {}, true},
    {"http request progress map", 62, DripRequest, "status", 1, [] { return PushVar("self.async_load"); }, &kMap, {}, true},
    {"http buffer target progress map", 62, DripIntoBuffer, "status", 1, [] { return PushVar("self.async_load"); }, &kMap, {}, true},
    {"dialog map", 63, AskString, nullptr, 0, [] { return PushVar("self.async_load"); }, &kMap, {}},
};

class AsyncPostedEngine : public EngineGameTest {
protected:
    AsyncPostedEngine() : EngineGameTest("/tmp/pw_async_posted_XXXXXX") {}

    // The row's game: the event frees what was posted, makes its own until it has that
    // number, fills it and then runs `after`; a few frames later the game reads back what it
    // made. The object is persistent and a second room follows the first, so `after` may
    // change rooms.
    EngineOutcome PlayRow(const Row& row, const std::string& after)
    {
        std::optional<httptest::HttpPeer> peer;
        if (row.peer) peer.emplace();
        const int port = peer ? peer->Port() : FreePort();
        EXPECT_GT(port, 0);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        w.options().flags |= 0x4;  // the game's audio option: recorders need the audio engine
        const std::string create = Set("self.frame", 0) + Set("self.taken", 0);
        // A few frames after the event, the game reads back what it made; ten seconds at most.
        const std::string report =
            SayWith("own same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
            SayWith("own exists ", row.kind->exists("self.mine")) +
            SayWith("own content ", row.kind->content("self.mine")) + Call("game_end");
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, row.start(port)) + PushVar("self.taken") + PushInt(0) + "set.v.v gt\nbf nottaken\n" +
                                 Increment("self.taken") + IfEquals("self.taken", 4, report) + "nottaken:\n" +
                                 IfEquals("self.frame", 600, Say("own never") + Call("game_end"));
        // The game's own takes the freed number unless a lower one is free: it makes more
        // until it has that number (the rest are freed with the game).
        std::string takeOver = Set("self.taken", 1) + Store("self.theirs", row.posted()) +
                               Call(row.kind->destroy, {PushVar("self.theirs")}) + Set("self.tries", 0) + "again:\n" +
                               Store("self.mine", row.kind->create()) + PushVar("self.mine") +
                               PushVar("self.theirs") + "set.v.v eq\nbt got\n" + Increment("self.tries") +
                               PushVar("self.tries") + PushInt(64) + "set.v.v lt\nbt again\ngot:\n" +
                               row.kind->fill("self.mine");
        if (row.event == 73) takeOver += Call("audio_stop_recording", {PushInt(0)});
        takeOver += after;
        std::string event = IfEquals("self.taken", 0, takeOver);
        if (row.guard) event = Store("self.t", Find(row.guard)) + IfEquals("self.t", row.guardValue, event);
        ObjectDef o;
        o.name = "obj_async";
        o.persistent = true;
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, row.event, Code(w, prefix + "Other_" + std::to_string(row.event), event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        RoomDef next;
        next.name = "room_next";
        w.header().roomOrder.push_back(static_cast<uint32_t>(w.AddRoom(next)));
        EngineRunOptions options;
        options.environment = row.environment;
        return Play(w.Build(), {"own ", "ended"}, options);
    }
};

TEST_F(AsyncPostedEngine, WhatTheGameFreesInTheEventAndMakesAgainStaysTheGames)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const EngineOutcome run = PlayRow(row, "");
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"own same number 1", "own exists 1", "own content 5"}))
            << run.all;
    }
}

// The same when the event, after making its own, changes the room, restarts it, saves and
// loads the game or ends it: what was posted is freed once, what the game made stays its own
// (and at the end is freed with everything else, once).
TEST_F(AsyncPostedEngine, WhatTheGameMakesInTheEventStaysItsAcrossRoomsSavesAndTheEnd)
{
    struct After {
        const char* name;
        std::string code;
        bool ends;
    };
    const After afters[] = {
        {"next room", Call("room_goto_next"), false},
        {"room restart", Call("room_restart"), false},
        {"save and load", Call("game_save", {PushText("posted.sav")}) + Call("game_load", {PushText("posted.sav")}), false},
        {"game end", Say("ended") + Call("game_end"), true},
    };
    const char* const kinds[] = {"perform async map", "network data buffer", "http response headers"};
    for (const char* kind : kinds) {
        const Row* row = nullptr;
        for (const Row& r : kRows)
            if (std::string(r.name) == kind) row = &r;
        ASSERT_NE(row, nullptr);
        for (const After& after : afters) {
            SCOPED_TRACE(std::string(kind) + ", " + after.name);
            const EngineOutcome run = PlayRow(*row, after.code);
            EXPECT_EQ(run.status, 0) << run.all;
            if (after.ends)
                EXPECT_EQ(run.lines, (std::vector<std::string>{"ended"})) << run.all;
            else
                EXPECT_EQ(run.lines, (std::vector<std::string>{"own same number 1", "own exists 1", "own content 5"}))
                    << run.all;
        }
    }
}

// Three events queued in one frame, and what the first event does besides freeing its own map:
// it frees the third event's map before that is delivered and makes two maps of its own, one
// of which takes that number; then it ends the game, collects, or goes to the next room.
// Every event is performed once, the third with no map, and the game's maps keep their keys.
struct FrameRow {
    const char* name;
    std::string (*after)();  // what the first event does last
    bool endsGame;
};

const FrameRow kFrameRows[] = {
    {"nothing more", [] { return std::string(); }, false},
    {"the collector forced", [] { return Call("gc_collect"); }, false},
    {"the game ended", [] { return Call("game_end"); }, true},
};

TEST_F(AsyncPostedEngine, EventsOfOneFrameEachFreeingWhatWasPostedKeepTheGamesMaps)
{
    for (const FrameRow& row : kFrameRows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        // System events of the game's start (gamepads) come before the three.
        const std::string create =
            Set("self.frame", 0) + Set("self.n", 0) + Set("self.a", -1) + Set("self.b", -1) + Set("self.armed", 0);
        auto post = [](const char* var) {
            return Store(var, CallValue("ds_map_create")) + Call("event_perform_async", {PushInt(75), PushVar(var)});
        };
        auto keyOf = [](const char* var) {
            return CallValue("ds_map_find_value", {PushVar(var), PushText("k")});
        };
        const std::string report = SayWith("events ", PushVar("self.n")) + SayWith("a ", keyOf("self.a")) +
                                   SayWith("b ", keyOf("self.b")) + Call("game_end");
        const std::string step = Increment("self.frame") +
                                 IfEquals("self.frame", 2, post("self.p1") + post("self.p2") + post("self.p3") + Set("self.armed", 1)) +
                                 IfEquals("self.frame", 60, report);
        const std::string first = Call("ds_map_destroy", {PushVar("self.async_load")}) +
                                  Call("ds_map_destroy", {PushVar("self.p3")}) +
                                  Store("self.a", CallValue("ds_map_create")) +
                                  Call("ds_map_add", {PushVar("self.a"), PushText("k"), PushInt(1)}) +
                                  Store("self.b", CallValue("ds_map_create")) +
                                  Call("ds_map_add", {PushVar("self.b"), PushText("k"), PushInt(2)}) + row.after();
        const std::string event = IfEquals(
            "self.armed", 1,
            Increment("self.n") + IfEquals("self.n", 1, first) +
                IfEquals("self.n", 3, SayWith("third map ", PushVar("self.async_load"))) +
                IfEquals("self.n", 1, row.endsGame ? SayWith("events ", PushVar("self.n")) : ""));
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, 75, Code(w, prefix + "Other_75", event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        const EngineOutcome run = Play(w.Build(), {"events ", "a ", "b ", "third map "});
        EXPECT_EQ(run.status, 0) << run.all;
        if (row.endsGame)
            EXPECT_EQ(run.lines, (std::vector<std::string>{"events 1", "third map -1"})) << run.all;
        else
            EXPECT_EQ(run.lines, (std::vector<std::string>{"third map -1", "events 3", "a 1", "b 2"})) << run.all;
    }
}

// The networking event's buffer lent to an asynchronous load during the event: the load holds a
// use of it, so it is still that buffer when the load lands at the frame's end, and a buffer the
// game makes in the same frame (End Step) keeps what the game wrote into it.
TEST_F(AsyncPostedEngine, APostedBufferLentToALoadIsNotFreedUnderIt)
{
    const int port = FreePort();
    ASSERT_GT(port, 0);
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string create =
        Set("self.frame", 0) + Set("self.lent", 0) + Set("self.made", 0) +
        Store("self.f", CallValue("buffer_create", {PushInt(8), PushInt(0), PushInt(1)})) +
        Call("buffer_poke", {PushVar("self.f"), PushInt(0), PushInt(1), PushInt(7)}) +
        Call("buffer_save", {PushVar("self.f"), PushText("lent.bin")});
    const std::string makeOwn = Set("self.made", 1) + Set("self.tries", 0) + "again:\n" +
                                Store("self.mine", kBuffer.create()) + PushVar("self.mine") + PushVar("self.theirs") +
                                "set.v.v eq\nbt got\n" + Increment("self.tries") + PushVar("self.tries") + PushInt(64) +
                                "set.v.v lt\nbt again\ngot:\n" + kBuffer.fill("self.mine");
    const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, ConnectAndSend(port)) +
                             IfEquals("self.frame", 600, Say("own never") + Call("game_end"));
    // End Step: the same frame as the event, before the load lands at the frame's end.
    const std::string endStep = PushVar("self.lent") + PushInt(1) + "set.v.v eq\nbf notlent\n" +
                                IfEquals("self.made", 0, makeOwn) + "notlent:\n";
    const std::string lend = Set("self.lent", 1) + Store("self.theirs", Find("buffer")) +
                             Call("buffer_load_async", {PushVar("self.theirs"), PushText("lent.bin"), PushInt(0), PushInt(1)});
    const std::string net = Store("self.t", Find("type")) + IfEquals("self.t", 3, IfEquals("self.lent", 0, lend));
    const std::string loaded = SayWith("own content ", kBuffer.content("self.mine")) +
                               SayWith("lent content ", kBuffer.content("self.theirs")) + Call("game_end");
    ObjectDef o;
    o.name = "obj_async";
    const std::string prefix = "pwl_Object_obj_async_";
    o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                {3, 0, Code(w, prefix + "Step_0", step)},
                {3, 2, Code(w, prefix + "Step_2", endStep)},
                {7, 68, Code(w, prefix + "Other_68", net)},
                {7, 72, Code(w, prefix + "Other_72", loaded)}};
    w.AddObject(o);
    w.AddStartRoom(0);
    const EngineOutcome run = Play(w.Build(), {"own ", "lent "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"own content 5", "lent content 7"})) << run.all;
}

// What the game only reads in the event is still freed after it: the networking event's buffer
// and map, and the HTTP event's header map, are gone a few frames later (a peer sending many
// packets grows nothing the game did not keep).
TEST_F(AsyncPostedEngine, WhatTheGameOnlyReadsIsFreedAfterTheEvent)
{
    struct Kept {
        const char* name;
        int event;
        std::string (*start)(int port);
        const char* guard;
        std::string (*posted)();
        const char* exists;  // the read-back of the kept number
    };
    const Kept rows[] = {
        {"network data buffer", 68, ConnectAndSend, "type", [] { return Find("buffer"); }, "buffer"},
        {"network event map", 68, ConnectAndSend, "type", [] { return PushVar("self.async_load"); }, "map"},
        {"http response headers", 62, HttpToClosedPort, nullptr, [] { return Find("response_headers"); }, "map"},
    };
    for (const Kept& row : rows) {
        SCOPED_TRACE(row.name);
        const int port = FreePort();
        ASSERT_GT(port, 0);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string create = Set("self.frame", 0) + Set("self.kept", 0);
        const std::string exists = std::string(row.exists) == "buffer"
                                       ? CallValue("buffer_exists", {PushVar("self.theirs")})
                                       : CallValue("ds_exists", {PushVar("self.theirs"), PushInt(1)});
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, row.start(port)) +
                                 PushVar("self.kept") + PushInt(0) + "set.v.v gt\nbf notkept\n" +
                                 Increment("self.kept") +
                                 IfEquals("self.kept", 4, SayWith("kept exists ", exists) + Call("game_end")) +
                                 "notkept:\n" + IfEquals("self.frame", 600, Say("kept never") + Call("game_end"));
        std::string event = IfEquals("self.kept", 0, Set("self.kept", 1) + Store("self.theirs", row.posted()));
        if (row.guard) event = Store("self.t", Find(row.guard)) + IfEquals("self.t", 3, event);
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, row.event, Code(w, prefix + "Other_" + std::to_string(row.event), event)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        const EngineOutcome run = Play(w.Build(), {"kept "});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"kept exists 0"})) << run.all;
    }
}

// Requests still waiting for their answer when the game ends: each lets go of what it holds
// (the buffer it would have written into, the file it would have renamed over its target) and
// nothing is left behind (the sanitizer build checks for leaks at exit).
TEST_F(AsyncPostedEngine, RequestsUndeliveredAtTheEndLetGoOfTheirTargets)
{
    struct Pending {
        const char* name;
        std::string (*start)(const std::string& url);
    };
    const Pending rows[] = {
        {"http request into a buffer",
         [](const std::string& url) {
             return MakeBuffer() + Call("http_request", {PushText(url), PushText("GET"), CallValue("ds_map_create"),
                                                         PushVar("self.b")});
         }},
        {"http request into a text",
         [](const std::string& url) {
             return Call("http_request", {PushText(url), PushText("GET"), CallValue("ds_map_create"), PushText("")});
         }},
        {"http file download", [](const std::string& url) { return Call("http_get_file", {PushText(url), PushText("got.bin")}); }},
    };
    httptest::HttpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    for (const Pending& row : rows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string create = Set("self.frame", 0);
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 2, row.start(peer.Url("/silent"))) +
                                 IfEquals("self.frame", 5, Say("pending ended") + Call("game_end"));
        ObjectDef o;
        o.name = "obj_async";
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", create)}, {3, 0, Code(w, prefix + "Step_0", step)}};
        w.AddObject(o);
        w.AddStartRoom(0);
        const EngineOutcome run = Play(w.Build(), {"pending "});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"pending ended"})) << run.all;
    }
}

}  // namespace
