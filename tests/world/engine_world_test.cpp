// End-to-end stories: games written with the test writer, whose event code prints through
// show_debug_message, run by the engine binary (SDL offscreen driver); the console output
// and the exit status are compared with what the stories must do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "app/input_recording.h"
#include "app/input_state.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sample_games.h"
#include "world/sprite_objects.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

using Outcome = EngineOutcome;

class EngineWorldTest : public EngineGameTest {
protected:
    EngineWorldTest() : EngineGameTest("/tmp/pw_world_XXXXXX") {}

    // Runs the engine on the game; lines that start with one of `prefixes` are the game's.
    // `optionsIni`, when not empty, is written beside the game; `extra` follows the other
    // command-line arguments.
    Outcome Play(const Bytes& game, const std::vector<std::string>& prefixes, const std::string& optionsIni = {},
                 const std::vector<std::string>& extra = {})
    {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes, {optionsIni, extra, true, {}});
    }
};

// The game's one room (speed 60) with instances given as (object index, id), placed in order.
void AddOnlyRoom(GameDataWriter& w, const std::vector<std::pair<int, int>>& instances)
{
    RoomDef room;
    room.speed = 60;
    for (auto [object, id] : instances) {
        RoomInstanceDef i;
        i.object = object;
        i.id = id;
        room.instances.push_back(i);
    }
    w.AddRoom(room);
    w.header().roomOrder = {0};
}

// The game's one object, with one instance of it in its one room.
void OneObjectGame(GameDataWriter& w, const ObjectDef& o)
{
    w.AddObject(o);
    AddOnlyRoom(w, {{0, 100001}});
}

TEST_F(EngineWorldTest, FrameStagesAlarmsAndTimeLinesRunInOrderOverFrames)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    TimeLineDef tl;
    tl.name = "tl_once";
    tl.moments = {{1, Code(w, "pwl_Timeline_tl_once_1", Say("moment 1"))}};
    w.AddTimeLine(tl);
    const std::string frame = "self.frame";
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_0_Create_0",
              Say("create") + SetElement("self.alarm", 0, 2) + Set("self.timeline_index", 0) +
                  Set("self.timeline_running", 1) + Set(frame, 0))},
        {3, 1,
         Code(w, "pwl_Object_obj_0_Step_1",
              Increment(frame) + SayWith("begin ", PushVar(frame)) + IfEquals(frame, 4, Call("game_end")))},
        {3, 0, Code(w, "pwl_Object_obj_0_Step_0", Say("step"))},
        {3, 2, Code(w, "pwl_Object_obj_0_Step_2", Say("end"))},
        {2, 0, Code(w, "pwl_Object_obj_0_Alarm_0", Say("alarm 0"))},
        {7, 5, Code(w, "pwl_Object_obj_0_Other_5", Say("room end"))},
        {7, 3, Code(w, "pwl_Object_obj_0_Other_3", Say("game end"))},
    };
    OneObjectGame(w, ctl);
    const Outcome run = Play(w.Build(), {"create", "begin", "step", "end", "alarm", "moment", "room", "game", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create", "begin 1", "step", "end", "begin 2", "moment 1",
                                                   "alarm 0", "step", "end", "begin 3", "step", "end", "begin 4",
                                                   "###game_end###0", "room end", "game end"}))
        << run.all;
}

TEST_F(EngineWorldTest, InheritedEventsAndInstancesMadeOrDestroyedDuringAStep)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string frame = "self.frame";
    // P: parent with create and step; C: child inheriting both; D: child with its own step;
    // S: makes a C in the first begin step and destroys D in the second step.
    ObjectDef p;
    p.name = "P";
    p.events = {{0, 0, Code(w, "pwl_Object_P_Create_0", SayWith("create ", PushVar("self.object_index")))},
                {3, 0, Code(w, "pwl_Object_P_Step_0", SayWith("P step for ", PushVar("self.object_index")))}};
    ObjectDef c;
    c.name = "C";
    c.parent = 0;
    ObjectDef d;
    d.name = "D";
    d.parent = 0;
    d.events = {{3, 0, Code(w, "pwl_Object_D_Step_0", Say("D step"))},
                {1, 0, Code(w, "pwl_Object_D_Destroy_0", Say("D destroy"))},
                {3, 2, Code(w, "pwl_Object_D_Step_2", Say("D end"))}};
    ObjectDef s;
    s.name = "S";
    const std::string countD =
        PushText("D count ") + PushInt(2) + "call.i instance_number 1\ncall.i string 1\nadd.v.v\n"
                                            "call.i show_debug_message 1\npopz.v\n";
    s.events = {
        {0, 0, Code(w, "pwl_Object_S_Create_0", Set(frame, 0))},
        {3, 1,
         Code(w, "pwl_Object_S_Step_1",
              Increment(frame) + SayWith("frame ", PushVar(frame)) +
                  IfEquals(frame, 1, Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(1)})) +
                  IfEquals(frame, 3, Call("game_end")))},
        {3, 0,
         Code(w, "pwl_Object_S_Step_0", IfEquals(frame, 2, Call("instance_destroy", {PushInt(100002)})))},
        {3, 2, Code(w, "pwl_Object_S_Step_2", countD)},
    };
    w.AddObject(p);
    w.AddObject(c);
    w.AddObject(d);
    w.AddObject(s);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef si, di;
    si.object = 3;
    si.id = 100001;
    di.object = 2;
    di.id = 100002;
    room.instances = {si, di};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const Outcome run = Play(w.Build(), {"create", "frame", "P step", "D ", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create 2", "frame 1", "create 1", "P step for 1", "D step", "D end",
                                                   "D count 1", "frame 2", "P step for 1", "D step", "D destroy",
                                                   "D count 0", "frame 3", "###game_end###0"}))
        << run.all;
}

TEST_F(EngineWorldTest, SampleGameToursItsRoomsRestartsOnceAndEndsByItself)
{
    const Outcome run = Play(BuildSampleGame(), {"guide", "rock", "bird", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    // Each stage lasts 30 steps; the first game saves its frame in the first room.
    auto tour = [](bool first) {
        std::vector<std::string> lines = {"rock: created", "guide: entered room 0", "rock: room start after steps 0"};
        if (first) lines.push_back("guide: saved the frame as sample.png");
        lines.insert(lines.end(), {
            "guide: room_goto_next", "rock: room end",            "bird: created",
            "bird: room start",    "guide: entered room 1",       "guide: room_goto(rm_start)",
            "bird: room end",      "rock: room start after steps 29",  // the persistent room kept its rock
            "guide: entered room 0", "guide: room_restart",       "rock: room end",
            "rock: room start after steps 58", "guide: entered room 0",
        });
        return lines;
    };
    std::vector<std::string> expected = {"guide: game start number 1"};
    const std::vector<std::string> first = tour(true), second = tour(false);
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), {"guide: game_restart", "rock: room end", "guide: game start number 2"});
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), {"guide: game_end", "###game_end###0", "rock: room end"});
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Member reads and writes on structs and on instances named by a number (an instance id or
// an object index) in the forms the compiler emits: stores with the reference's entries on
// top of the value (type 1 = 5) and with the value on top (type 1 = 2), and keyed access.
TEST_F(EngineWorldTest, MembersOfStructsAndOfInstancesNamedByNumbers)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string onS = PushVar("local.s");
    auto member = [](const std::string& pushTarget, const std::string& name) { return pushTarget + PushVar("stacktop." + name); };
    auto store = [](const std::string& pushValue, const std::string& pushTarget, const std::string& name) {
        return pushValue + pushTarget + "pop.v.v stacktop." + name + "\n";
    };
    ObjectDef enemy;
    enemy.name = "obj_enemy";
    enemy.events = {{0, 0, Code(w, "pwl_Object_obj_enemy_Create_0", Set("self.hp", 10))}};
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    const std::string step =
        "call.i @@NewObject@@ 0\npop.v.v local.s\n" +
        store(PushInt(5), onS, "x") +                                  // s.x = 5
        onS + "push.i 6\npop.i.i stacktop.y\n" +                       // s.y = 6, the value on top
        PushInt(9) + onS + PushText("k") + "pop.v.v keyed.k\n" +       // s[$ "k"] = 9
        SayWith("s.x ", member(onS, "x")) + SayWith("s.y ", member(onS, "y")) +
        SayWith("s.k ", member(onS, "k")) + SayWith("s[k] ", onS + PushText("k") + PushVar("keyed.k")) +
        // e = instance_create_depth(0, 0, 0, obj_enemy); e.hp = 3
        PushInt(0) + PushInt(0) + PushInt(0) + PushInt(0) + "call.i instance_create_depth 4\npop.v.v local.e\n" +
        store(PushInt(3), PushVar("local.e"), "hp") + SayWith("e.hp ", member(PushVar("local.e"), "hp")) +
        // obj_enemy.hp = 20 through a number: every instance of the object
        store(PushInt(20), PushInt(0), "hp") +
        SayWith("100001.hp ", member(PushInt(100001), "hp")) + SayWith("100003.hp ", member(PushInt(100003), "hp")) +
        SayWith("e.hp ", member(PushVar("local.e"), "hp")) +
        // 100002.hp = 7, the value on top; then its x by the reference on top
        PushInt(100002) + "push.i 7\npop.i.i stacktop.hp\n" + store(PushInt(64), PushInt(100002), "x") +
        SayWith("100002.hp ", member(PushInt(100002), "hp")) + SayWith("100002.x ", member(PushInt(100002), "x")) +
        SayWith("100001.hp ", member(PushInt(100001), "hp")) +
        SayWith("keyed 100002.hp ", PushInt(100002) + PushText("hp") + PushVar("keyed.hp")) +
        SayWith("instances ", PushInt(0) + "call.i instance_number 1\n") + Call("game_end");
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", step)}};
    w.AddObject(enemy);
    w.AddObject(ctl);
    AddOnlyRoom(w, {{0, 100001}, {0, 100002}, {0, 100003}, {1, 100004}});
    const Outcome run = Play(w.Build(), {"s", "e", "1000", "keyed", "instances", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"s.x 5", "s.y 6", "s.k 9", "s[k] 9", "e.hp 3", "100001.hp 20",
                                                   "100003.hp 20", "e.hp 20", "100002.hp 7", "100002.x 64",
                                                   "100001.hp 20", "keyed 100002.hp 7", "instances 4",
                                                   "###game_end###0"}))
        << run.all;
}

// A member access through a number that names no instance ends the game with the error
// report; the statements before it have run.
TEST_F(EngineWorldTest, MembersOfNumbersThatNameNoInstanceAreReported)
{
    struct Case {
        const char* name;
        std::string statement;
        const char* error;
    };
    const Case cases[] = {
        {"read of a missing id", PushVar("local.n") + PushVar("stacktop.hp") + "popz.v\n",
         "Unable to find instance for object index 100050"},
        {"store to a missing id", PushInt(1) + PushVar("local.n") + "pop.v.v stacktop.hp\n",
         "Unable to find any instance for argument scope '-9 / "},
        {"read of an object without instances", PushInt(1) + PushVar("stacktop.hp") + "popz.v\n",
         "Unable to find instance for object index 1"},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        ObjectDef ctl;
        ctl.name = "obj_ctl";
        ObjectDef none;
        none.name = "obj_none";
        ctl.events = {{3, 0,
                       Code(w, "pwl_Object_obj_ctl_Step_0",
                            PushInt(100050) + "pop.v.v local.n\n" + Say("before") + c.statement + Say("after") +
                                Call("game_end"))}};
        w.AddObject(ctl);
        w.AddObject(none);
        AddOnlyRoom(w, {{0, 100001}});
        const Outcome run = Play(w.Build(), {"before", "after", "###game_end"});
        EXPECT_EQ(run.lines, (std::vector<std::string>{"before"})) << c.name << "\n" << run.all;
        EXPECT_NE(run.all.find(c.error), std::string::npos) << c.name << "\n" << run.all;
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.all;
    }
}

TEST_F(EngineWorldTest, GameEndCodeIsTheExitStatus)
{
    GameDataWriter w;
    ObjectDef o;
    o.name = "quitter";
    o.events = {{3, 0, Code(w, "pwl_Object_quitter_Step_0", Call("game_end", {PushInt(3)}))}};
    OneObjectGame(w, o);
    const Outcome run = Play(w.Build(), {"###game_end"});
    EXPECT_EQ(run.status, 3) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"###game_end###3"})) << run.all;
}

// A game of one room holding one instance of each object, given by its events, in order.
Bytes OneRoomGame(GameDataWriter& w, std::vector<std::vector<ObjectEvent>> objects)
{
    RoomDef room;
    room.speed = 60;
    for (size_t k = 0; k < objects.size(); ++k) {
        ObjectDef o;
        o.name = "obj_" + std::to_string(k);
        o.events = std::move(objects[k]);
        w.AddObject(o);
        RoomInstanceDef i;
        i.object = static_cast<int>(k);
        i.id = 100001 + static_cast<int>(k);
        room.instances.push_back(i);
    }
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}
Bytes OneInstanceGame(GameDataWriter& w, std::vector<ObjectEvent> events) { return OneRoomGame(w, {std::move(events)}); }

// b = a in one instance's event and b[0] = 7 in another's: a game built without copy-on-write
// of arrays sees the change through a.
TEST_F(EngineWorldTest, CopyOnWriteOptionDecidesWhetherAnArrayWriteIsShared)
{
    struct Case {
        uint32_t flags;
        const char* line;
    } cases[] = {
        {kDefaultOptionFlags, "a[0] = 0"},
        {kDefaultOptionFlags & ~0x20000000u, "a[0] = 7"},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.options().flags = c.flags;
        const Bytes game = OneRoomGame(
            w, {{{0, 0,
                  Code(w, "pwl_Object_obj_0_Create_0",
                       PushInt(0) + PushInt(2) +
                           "call.i array_create 2\npop.v.v global.a\npush.v global.a\npop.v.v global.b\n")}},
                {{3, 0,
                  Code(w, "pwl_Object_obj_1_Step_0",
                       SetElement("global.b", 0, 7) + SayWith("a[0] = ", "push.i 0\npush.v global.a[]\n") +
                           Call("game_end"))}}});
        const Outcome run = Play(game, {"a[0]"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{c.line}) << run.all;
    }
}

// A game built with errors fatal ends at its first uncaught error, with status 1, even when no
// form is shown to end it ("-noerrors").
TEST_F(EngineWorldTest, AGameWithFatalErrorsEndsAtItsFirstUncaughtError)
{
    GameDataWriter w;
    w.options().flags = kDefaultOptionFlags | 0x200000u;
    const std::string frame = "self.frame";
    const std::string unsetRead = PushVar("self.never_set") + "popz.v\n";
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  Increment(frame) + IfEquals(frame, 1, Say("before") + unsetRead + Say("after")) +
                      IfEquals(frame, 2, Say("step") + Call("game_end")))}});
    // The uncaught error leaves the process from inside the frame; what a normal end releases is
    // released first, so the leak checker of the sanitizer build finds nothing.
    const Outcome run = Play(game, {"before", "after", "step", "###game_end"}, {}, {"-noerrors"});
    EXPECT_EQ(run.status, 1) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"before"}) << run.all;
    EXPECT_NE(run.all.find("never_set"), std::string::npos) << run.all;
}

// "Trace" in options.ini traces the code that runs, as "-trace" does.
TEST_F(EngineWorldTest, TraceInOptionsIniTracesTheGamesCode)
{
    struct Case {
        const char* ini;
        std::vector<std::string> lines;
    } cases[] = {
        {"[DEFAULT]\nTrace=1\n", {"script = pwl_Object_obj_0_Create_0", "script = pwl_Object_obj_0_Step_0"}},
        {"[DEFAULT]\nTrace=0\n", {}},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        const Bytes game =
            OneInstanceGame(w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Say("created"))},
                                {3, 0, Code(w, "pwl_Object_obj_0_Step_0", Call("game_end"))}});
        const Outcome run = Play(game, {}, c.ini);
        EXPECT_EQ(run.status, 0) << run.all;
        std::vector<std::string> traced;
        std::istringstream all(run.all);
        for (std::string line; std::getline(all, line);)
            if (line.rfind("script = ", 0) == 0) traced.push_back(line);
        EXPECT_EQ(traced, c.lines) << run.all;
    }
}

// Keys the game presses itself are read back by keyboard_check from the next step on, the
// generic Shift included.
TEST_F(EngineWorldTest, KeysPressedByTheGameAreReadBack)
{
    GameDataWriter w;
    const std::string frame = "self.frame";
    auto check = [](int key) { return PushInt(key) + "call.i keyboard_check 1\n"; };
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  Increment(frame) +
                      IfEquals(frame, 1,
                               Call("keyboard_key_press", {PushInt('K')}) + Call("keyboard_key_press", {PushInt(16)})) +
                      IfEquals(frame, 3, Call("keyboard_key_release", {PushInt('K')})) +
                      SayWith("K ", check('K')) + SayWith("shift ", check(16)) + IfEquals(frame, 4, Call("game_end")))}});
    const Outcome run = Play(game, {"K ", "shift "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"K 0", "shift 0", "K 1", "shift 1", "K 1", "shift 1", "K 0", "shift 1"}))
        << run.all;
}

// A key the game presses in a create event of its first room reaches the first step: the
// run's first input poll does not hand the older, empty step state over it.
TEST_F(EngineWorldTest, AKeyPressedWhileTheFirstRoomIsMadeIsSeenByTheFirstStep)
{
    GameDataWriter w;
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Call("keyboard_key_press", {PushInt('K')}))},
            {3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  SayWith("pressed ", PushInt('K') + "call.i keyboard_check_pressed 1\n") +
                      SayWith("held ", PushInt('K') + "call.i keyboard_check 1\n") + Call("game_end"))}});
    const Outcome run = Play(game, {"pressed ", "held "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"pressed 1", "held 1"})) << run.all;
}

// A thrown string that no try catches does not end the game: the error console gets the
// report on a line of its own, and the event goes on after the throw.
TEST_F(EngineWorldTest, UncaughtThrownStringIsReportedAndTheGameGoesOn)
{
    GameDataWriter w;
    const Bytes game = OneInstanceGame(
        w, {{0, 0,
             Code(w, "pwl_Object_thrower_Create_0",
                  Say("before the throw") + PushText("boom") + "call.i @@throw@@ 1\npopz.v\n" + Say("after the throw"))},
            {3, 0, Code(w, "pwl_Object_thrower_Step_0", Say("step") + Call("game_end"))}});
    const Outcome run = Play(game, {"before", "after", "step"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"before the throw", "after the throw", "step"})) << run.all;
    std::vector<std::string> consoleLines;
    std::istringstream in(run.errorConsole);
    for (std::string line; std::getline(in, line);) consoleLines.push_back(line);
    EXPECT_EQ(std::count(consoleLines.begin(), consoleLines.end(), "Unable to find a handler for exception boom"), 1)
        << run.errorConsole;
    EXPECT_EQ(run.all.find("Uncaught exception"), std::string::npos) << run.all;
}

// ---- object lifetimes at the end of a game, across rooms and restarts ---------------------------

// Room 0 holds instance 100001 of object 0; room 1 is empty and runs `creationCode` (-1: none).
void AddTwoRooms(GameDataWriter& w, int creationCode = -1)
{
    RoomDef first, second;
    first.speed = second.speed = 60;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    first.instances = {i};
    second.creationCode = creationCode;
    w.AddRoom(first);
    w.AddRoom(second);
    w.header().roomOrder = {0, 1};
}

// Without layers: an instance changes its depth in the step that ends the game, so it is still
// on the list of depth changes when the game closes.
Bytes DepthChangeThenEnd()
{
    GameDataWriter w;
    w.header().majorVersion = 1;
    return OneInstanceGame(
        w, {{3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  Set("self.depth", 7) + SayWith("diver: depth ", PushVar("self.depth")) + Call("game_end"))}});
}

// With layers: instances are made and destroyed, one of them persistent, and the game changes
// rooms before it ends.
Bytes MakeDestroyTravelThenEnd()
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string t = "self.t";
    ObjectDef ctl;
    ctl.name = "ctl";
    ctl.persistent = true;
    ctl.events = {
        {0, 0, Code(w, "pwl_Object_ctl_Create_0", Set(t, 0))},
        {3, 1,
         Code(w, "pwl_Object_ctl_Step_1",
              Increment(t) +
                  IfEquals(t, 1,
                           Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(5), PushInt(1)}) +
                               Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(6), PushInt(1)}) +
                               Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(7), PushInt(2)})) +
                  IfEquals(t, 2, Say("ctl: destroying the sparks") + Call("instance_destroy", {PushInt(100101)}) +
                                     Call("instance_destroy", {PushInt(100102)})) +
                  IfEquals(t, 3, Say("ctl: room_goto_next") + Call("room_goto_next")) +
                  IfEquals(t, 5, Say("ctl: game_end") + Call("game_end")))},
    };
    w.AddObject(ctl);
    ObjectDef spark;
    spark.name = "spark";
    spark.events = {{0, 0, Code(w, "pwl_Object_spark_Create_0", Say("spark: created"))},
                    {1, 0, Code(w, "pwl_Object_spark_Destroy_0", Say("spark: destroyed"))}};
    w.AddObject(spark);
    ObjectDef keeper;
    keeper.name = "keeper";
    keeper.events = {{0, 0, Code(w, "pwl_Object_keeper_Create_0", Set("self.persistent", 1) + Say("keeper: created"))},
                     {7, 4, Code(w, "pwl_Object_keeper_Other_4", SayWith("keeper: in room ", PushVar("builtin.room")))}};
    w.AddObject(keeper);
    AddTwoRooms(w);
    return w.Build();
}

// The game hands the engine a method to keep: the handler of uncaught exceptions.
Bytes HandlerKeptThenEnd()
{
    GameDataWriter w;
    const int handler = w.AddScript("on_uncaught", Code(w, "pwl_Script_on_uncaught", Say("handler: called")));
    return OneInstanceGame(w, {{3, 0,
                                Code(w, "pwl_Object_obj_0_Step_0",
                                     PushInt(100000 + handler) + PushInt(-1) +
                                         "call.i method 2\ncall.i exception_unhandled_handler 1\npopz.v\n" +
                                         Say("setter: handler set") + Call("game_end"))}});
}

TEST_F(EngineWorldTest, GamesEndWithoutTouchingWhatShutDownFreed)
{
    struct Case {
        const char* what;
        Bytes (*build)();
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"depth change in the last step, no layers", DepthChangeThenEnd, {"diver: depth 7", "###game_end###0"}},
        {"instances made, destroyed and carried, with layers",
         MakeDestroyTravelThenEnd,
         {"spark: created", "spark: created", "keeper: created", "ctl: destroying the sparks", "spark: destroyed",
          "spark: destroyed", "ctl: room_goto_next", "keeper: in room 1", "ctl: game_end", "###game_end###0"}},
        {"a method kept as the handler of uncaught exceptions", HandlerKeptThenEnd,
         {"setter: handler set", "###game_end###0"}},
    };
    for (const Case& c : cases) {
        const Outcome run = Play(c.build(), {"diver", "ctl", "spark", "keeper", "setter", "handler", "###game_end"});
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.all;
        EXPECT_EQ(run.lines, c.lines) << c.what << "\n" << run.all;
    }
}

// A method bound to a persistent instance and kept in a global outlives the instance's place in
// the world: after a restart drops the instance, the method still reaches it. So does one bound
// to the temporary instance a room's creation code runs with.
TEST_F(EngineWorldTest, MethodsBoundToCarriedInstancesSurviveRoomChangesAndRestarts)
{
    GameDataWriter w;
    const std::string t = "self.t", games = "builtin.score";
    const int report = w.AddScript("report", Code(w, "pwl_Script_report", SayWith("report: t=", PushVar(t))));
    const std::string bindSelf = PushInt(100000 + report) + PushInt(-1) + "call.i method 2\n";
    auto callMethod = [](const std::string& global) {
        return PushInt(-1) + PushVar("global." + global) + "callv.v 0\npopz.v\n";
    };
    ObjectDef keeper;
    keeper.name = "keeper";
    keeper.persistent = true;
    keeper.events = {
        {0, 0, Code(w, "pwl_Object_keeper_Create_0", Set(t, 0))},
        {7, 2, Code(w, "pwl_Object_keeper_Other_2", Increment(games))},
        {3, 1,
         Code(w, "pwl_Object_keeper_Step_1",
              Increment(t) +
                  IfEquals(t, 1,
                           IfEquals(games, 1,
                                    bindSelf + "pop.v.v global.m\n" + Say("keeper: room_goto_next") +
                                        Call("room_goto_next")) +
                               IfEquals(games, 2, Say("keeper: second game") + callMethod("m") + Call("game_end"))) +
                  IfEquals(t, 2,
                           callMethod("m") + callMethod("fromRoom") + Say("keeper: room_goto(0)") +
                               Call("room_goto", {PushInt(0)})) +
                  IfEquals(t, 3, callMethod("m") + Say("keeper: game_restart") + Call("game_restart")))},
    };
    w.AddObject(keeper);
    // Room 1's creation code runs with a temporary instance as self and keeps it in a method.
    AddTwoRooms(w, Code(w, "pwl_RoomCC_second_Create", Set(t, 99) + bindSelf + "pop.v.v global.fromRoom\n"));
    const Outcome run = Play(w.Build(), {"keeper", "report", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"keeper: room_goto_next", "report: t=2", "report: t=99",
                                                   "keeper: room_goto(0)", "report: t=3", "keeper: game_restart",
                                                   "keeper: second game", "report: t=3", "###game_end###0"}))
        << run.all;
}

// A function whose code begins by copying a parent constructor's statics (as an inheriting
// constructor's does), run as a method of a struct json_parse made and of an instance, would
// copy them into that struct's or instance's prototype: the engine's shared ones, which take
// nothing from scripts. No later json_parse result nor instance has the member, in this game
// or after game_restart.
TEST_F(EngineWorldTest, AConstructorRunAsAMethodOfEngineStructsLeavesTheirSharedPrototypesAlone)
{
    GameDataWriter w;
    const int parent = w.AddScript(
        "Parent", w.AddCode("pwl_Script_Parent", "isstaticok.e\nbt ready\npush.d 7\nconv.d.v\npop.v.v static.shared\n"
                                                 "setstatic.e\nready:\npush.d 0\nconv.d.v\nret.v\n"),
        true);
    const int child = w.AddScript(
        "Child",
        w.AddCode("pwl_Script_Child", "push.i " + std::to_string(100000 + parent) +
                                          "\nconv.i.v\ncall.i @@CopyStatic@@ 1\npopz.v\nsetstatic.e\n"
                                          "push.d 0\nconv.d.v\nret.v\n"),
        false);
    const std::string t = "self.t", games = "builtin.score";
    auto childAsMethodOf = [&](const std::string& pushSelf) {
        return PushInt(100000 + child) + pushSelf + "call.i method 2\npop.v.v self.m\n" + PushInt(-1) +
               PushVar("self.m") + "callv.v 0\npopz.v\n";
    };
    const std::string report =
        SayWith("fresh shared ",
                CallValue("variable_struct_get", {CallValue("json_parse", {PushText("{}")}), PushText("shared")})) +
        SayWith("instance shared ", CallValue("variable_struct_get", {PushInt(100001), PushText("shared")}));
    ObjectDef keeper;
    keeper.name = "keeper";
    keeper.events = {
        {0, 0, Code(w, "pwl_Object_keeper_Create_0", Set(t, 0))},
        {7, 2, Code(w, "pwl_Object_keeper_Other_2", Increment(games))},
        {3, 0,
         Code(w, "pwl_Object_keeper_Step_0",
              Increment(t) +
                  IfEquals(t, 1,
                           IfEquals(games, 1,
                                    "push.i " + std::to_string(100000 + parent) +
                                        "\nconv.i.v\ncall.i @@NewPWLObject@@ 1\npop.v.v self.p\n" +
                                        SayWith("parent shared ", CallValue("variable_struct_get",
                                                                            {PushVar("self.p"), PushText("shared")})) +
                                        CallValue("json_parse", {PushText("{}")}) + "pop.v.v self.s\n" +
                                        childAsMethodOf(PushVar("self.s")) + childAsMethodOf(PushInt(-1)) +
                                        SayWith("own shared ", CallValue("variable_struct_get",
                                                                         {PushVar("self.s"), PushText("shared")})) +
                                        report + Call("game_restart")) +
                               IfEquals(games, 2, Say("second game") + report + Call("game_end"))))},
    };
    w.AddObject(keeper);
    AddOnlyRoom(w, {{0, 100001}});
    const Outcome run = Play(w.Build(), {"parent ", "own ", "fresh ", "instance ", "second "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"parent shared 7", "own shared undefined", "fresh shared undefined",
                                                   "instance shared undefined", "second game",
                                                   "fresh shared undefined", "instance shared undefined"}))
        << run.all;
}

}  // namespace

namespace {

// fn(args...) with the result left on the stack.
std::string Value(const std::string& fn, const std::vector<std::string>& args = {})
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
std::string Keep(const std::string& var, const std::string& push) { return push + "pop.v.v " + var + "\n"; }

TEST_F(EngineWorldTest, DataStructuresWriteTheirTextsAndMapsTravelThroughJson)
{
    GameDataWriter w;
    const std::string m = "self.m", l = "self.l", g = "self.g", p = "self.p", m2 = "self.m2";
    const std::string body =
        Keep(m, Value("ds_map_create")) + Keep(l, Value("ds_list_create")) +
        Call("ds_list_add", {PushVar(l), PushInt(1), PushText("two")}) +
        Call("ds_map_add_list", {PushVar(m), PushText("list"), PushVar(l)}) +
        Call("ds_map_add", {PushVar(m), PushText("n"), PushInt(5)}) +
        Keep(g, Value("ds_grid_create", {PushInt(2), PushInt(1)})) +
        Call("ds_grid_set", {PushVar(g), PushInt(1), PushInt(0), PushText("x")}) +
        Keep(p, Value("ds_priority_create")) +
        Call("ds_priority_add", {PushVar(p), PushText("low"), PushInt(1)}) +
        Call("ds_priority_add", {PushVar(p), PushText("high"), PushInt(9)}) +
        SayWith("list ", Value("ds_list_write", {PushVar(l)})) +
        SayWith("grid ", Value("ds_grid_write", {PushVar(g)})) +
        SayWith("priority ", Value("ds_priority_write", {PushVar(p)})) +
        SayWith("max ", Value("ds_priority_find_max", {PushVar(p)})) +
        SayWith("json ", Value("json_encode", {PushVar(m)})) +
        Keep(m2, Value("json_decode", {Value("json_encode", {PushVar(m)})})) +
        SayWith("back ", Value("json_encode", {PushVar(m2)})) +
        SayWith("list exists ", Value("ds_exists", {PushVar(l), PushInt(2)})) +
        Call("ds_map_destroy", {PushVar(m)}) +
        SayWith("after destroy ", Value("ds_exists", {PushVar(l), PushInt(2)})) +
        SayWith("grid missing ", Value("ds_grid_get", {PushVar(g), PushInt(5), PushInt(0)})) +
        Call("game_end");
    ObjectDef o;
    o.name = "keeper";
    o.events = {{0, 0, Code(w, "pwl_Object_keeper_Create_0", body)}};
    OneObjectGame(w, o);
    const Outcome run = Play(w.Build(), {"list", "grid", "priority", "max", "json", "back", "after", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{
                  "list 2F0100000200000000000000000000000000F03F010000000300000074776F",
                  "grid 5B02000002000000010000000000000000000000000000000100000001000000" "78",
                  "priority F701000002000000" "00000000000000000000F03F" "000000000000000000002240"
                  "0100000003000000" "6C6F77" "0100000004000000" "68696768",
                  "max high",
                  "json { \"n\": 5.0, \"list\": [ 1.0, \"two\" ] }",
                  "back { \"n\": 5.0, \"list\": [ 1.0, \"two\" ] }",
                  "list exists 1",
                  "after destroy 0",
                  "grid missing undefined",
                  "###game_end###0"}))
        << run.all;
    EXPECT_NE(run.all.find("Grid 0, index out of bounds writing [5,0] - size is [2,1]"), std::string::npos) << run.all;
}

// The renderer's device on the offscreen driver: a game with the vsync flag draws 30 frames
// and ends cleanly; the device is the software one, reported once, and no device call fails.
TEST_F(EngineWorldTest, GameDrawsItsFramesOnTheSoftwareDevice)
{
    GameDataWriter w;
    w.header().infoFlags |= 0x2;  // vsync
    const std::string frame = "self.frame";
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  Increment(frame) + IfEquals(frame, 30, Say("frame 30") + Call("game_end")))}});
    const Outcome run = Play(game, {"frame", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"frame 30", "###game_end###0"})) << run.all;
    const std::string warp = "DirectX11: Using warp device\n";
    const size_t first = run.all.find(warp);
    EXPECT_NE(first, std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(warp, first + 1), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Win32 function failed"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Vsync timing not supported"), std::string::npos) << run.all;
}


// Input events frame by frame from a played-back raw input file the test writes: key A held
// for three frames, the left button pressed then released, one wheel step.
TEST_F(EngineWorldTest, PlayedBackInputRaisesTheInputEventsInTheirOrder)
{
    struct FrameInput {
        bool aDown, aPressed, aReleased, leftDown, leftPressed, leftReleased, wheelUp;
    } frames[] = {
        {true, true, false, false, false, false, false},  {true, false, false, false, false, false, false},
        {true, false, false, false, false, false, false}, {false, false, true, true, true, false, false},
        {false, false, false, false, false, true, true},  {false, false, false, false, false, false, false},
        {false, false, false, false, false, false, false}, {false, false, false, false, false, false, false},
    };
    const InputStepState saved = g_InputStep;
    {
        std::ofstream file(dir / "input.raw", std::ios::binary);
        for (const FrameInput& f : frames) {
            g_InputStep = InputStepState{};
            g_InputStep.keyDown['A'] = f.aDown;
            g_InputStep.keyPressed['A'] = f.aPressed;
            g_InputStep.keyReleased['A'] = f.aReleased;
            g_InputStep.buttonDown[0] = f.leftDown;
            g_InputStep.buttonPressed[0] = f.leftPressed;
            g_InputStep.buttonReleased[0] = f.leftReleased;
            g_InputStep.wheelUp[0] = f.wheelUp;
            uint8_t bytes[kRawFrameSize];
            InputRaw_EncodeFrame(bytes);
            file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
    }
    g_InputStep = saved;
    GameDataWriter w;
    const std::string frame = "self.frame";
    auto say = [&w](int type, int sub, const std::string& text) {
        return ObjectEvent{type, sub, Code(w, "pwl_Object_obj_0_" + std::to_string(type) + "_" + std::to_string(sub), Say(text))};
    };
    const Bytes game = OneInstanceGame(
        w, {{0, 0, Code(w, "pwl_Object_obj_0_Create_0", Set(frame, 0))},
            {3, 1,
             Code(w, "pwl_Object_obj_0_Step_1",
                  Increment(frame) + SayWith("frame ", PushVar(frame)) + IfEquals(frame, 7, Call("game_end")))},
            say(5, 'A', "keyboard A"), say(9, 'A', "press A"), say(10, 'A', "release A"), say(5, 1, "keyboard any"),
            say(5, 0, "keyboard none"), say(6, 53, "global left pressed"), say(6, 56, "global left released"),
            say(6, 60, "wheel up")});
    const Outcome run = Play(game, {"frame ", "keyboard ", "press ", "release ", "global ", "wheel "}, {},
                             {"-playback", (dir / "input.raw").string()});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "frame 1", "keyboard A", "press A", "keyboard any",
                             "frame 2", "keyboard A", "keyboard any",
                             "frame 3", "keyboard A", "keyboard any",
                             "frame 4", "release A", "keyboard none", "global left pressed",
                             "frame 5", "keyboard none", "global left released", "wheel up",
                             "frame 6", "keyboard none",
                             "frame 7"}))
        << run.all;
}

// A point moving right across the room's edge and back: Intersect Boundary while it is past
// the edge, Outside Room once per excursion, Outside View 0 while it is right of the view.
TEST_F(EngineWorldTest, AnInstanceCrossingTheRoomEdgeRaisesItsBoundaryEvents)
{
    GameDataWriter w;
    const std::string frame = "self.frame";
    ObjectDef o;
    o.name = "mover";
    o.events = {
        {0, 0, Code(w, "pwl_Object_mover_Create_0", Set(frame, 0) + Set("self.hspeed", 2))},
        {3, 0,
         Code(w, "pwl_Object_mover_Step_0",
              Increment(frame) + IfEquals(frame, 5, Set("self.hspeed", -2)) + IfEquals(frame, 9, Set("self.hspeed", 2)) +
                  IfEquals(frame, 13, Call("game_end")))},
        {7, 0, Code(w, "pwl_Object_mover_Other_0", SayWith("outside room ", PushVar("self.x")))},
        {7, 1, Code(w, "pwl_Object_mover_Other_1", SayWith("intersect boundary ", PushVar("self.x")))},
        {7, 40, Code(w, "pwl_Object_mover_Other_40", SayWith("outside view 0 ", PushVar("self.x")))},
    };
    w.AddObject(o);
    RoomDef room;
    room.speed = 60;
    room.width = room.height = 64;
    room.flags = 1;  // views enabled
    room.views[0].visible = 1;
    room.views[0].wview = 63;
    room.views[0].hview = 64;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    i.x = 60;
    i.y = 10;
    room.instances.push_back(i);
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;  // a game without layers: the view is its own rectangle
    const Outcome run = Play(w.Build(), {"outside ", "intersect "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "outside view 0 64",
                             "outside room 66", "intersect boundary 66", "outside view 0 66",
                             "intersect boundary 68", "outside view 0 68",
                             "intersect boundary 66", "outside view 0 66",
                             "outside view 0 64",
                             "outside view 0 64",
                             "outside room 66", "intersect boundary 66", "outside view 0 66",
                             "intersect boundary 68", "outside view 0 68"}))
        << run.all;
}

// event_perform_async hands a map to the Save-Load event, whose async_load reads -1 again in
// the next step; an asynchronous dialog that cannot be shown answers cancelled, with its id.
TEST_F(EngineWorldTest, AsynchronousEventsCarryTheirMapsToTheirEvents)
{
    GameDataWriter w;
    const std::string frame = "self.frame";
    const std::string load = "self.async_load";
    auto find = [&load](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    const Bytes game = OneInstanceGame(
        w, {{0, 0,
             Code(w, "pwl_Object_obj_0_Create_0",
                  Set(frame, 0) + "call.i ds_map_create 0\npop.v.v self.m\n" +
                      Call("ds_map_add", {PushVar("self.m"), PushText("k"), PushInt(42)}) +
                      Call("event_perform_async", {PushInt(72), PushVar("self.m")}))},
            {3, 0,
             Code(w, "pwl_Object_obj_0_Step_0",
                  Increment(frame) + SayWith("step async_load ", PushVar(load)) +
                      IfEquals(frame, 2,
                               PushText("d") + PushText("q") + "call.i get_string_async 2\npop.v.v self.req\n" +
                                   SayWith("asked ", PushVar("self.req"))) +
                      IfEquals(frame, 4, Call("game_end")))},
            {7, 72,
             Code(w, "pwl_Object_obj_0_Other_72",
                  SayWith("save-load k ", find("k")) + "push.v " + load + "\npush.v self.m\nset.v.v eq\nbf other\n" +
                      Say("save-load async_load is the posted map") + "other:\n")},
            {7, 63,
             Code(w, "pwl_Object_obj_0_Other_63",
                  "push.v self.req\n" + find("id") + "set.v.v eq\nbf wrong\n" + Say("dialog id matches") + "wrong:\n" +
                      SayWith("dialog status ", find("status")))}});
    fs::create_directories(dir / "empty");
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    setenv("PATH", (dir / "empty").c_str(), 1);
    const Outcome run = Play(game, {"step ", "save-load ", "asked ", "dialog "});
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 9u) << run.all;
    const std::string asked = run.lines[4];
    EXPECT_EQ(run.lines, (std::vector<std::string>{"step async_load -1", "save-load k 42",
                                                   "save-load async_load is the posted map", "step async_load -1",
                                                   asked, "dialog id matches", "dialog status 0",
                                                   "step async_load -1", "step async_load -1"}))
        << run.all;
    EXPECT_EQ(asked.rfind("asked ", 0), 0u);
}

// A game's sprites and backgrounds as its instances see them: sizes, origins, frame counts
// and the boxes the instance code makes from each sprite, in both sprite layouts, with a
// legacy room background; two instances of one precise sprite side by side.
TEST_F(EngineWorldTest, InstancesSeeTheirSpritesAndTheRoomBackground)
{
    struct Case {
        bool layers;
        bool versioned;
        std::vector<std::string> lines;
    } cases[] = {
        {false, false, {"size 20x10", "origin 4,3", "frames 3", "box 98,48,113,55", "box 128,48,143,55", "bg 64"}},
        // With layers the versioned entry's embedded sequence gives the origin.
        {true, true, {"size 20x10", "origin 6,5", "frames 3", "box 96,46,111,53", "box 126,46,141,53", "bg 64"}},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        w.header().majorVersion = c.layers ? 2 : 1;
        w.options().flags = kDefaultOptionFlags | (1u << 27);  // inclusive boxes
        SpriteDef s;
        s.name = "spr_box";
        s.versioned = c.versioned;
        s.version = 2;
        if (c.versioned) s.sequenceOrigin = std::make_pair(6, 5);
        s.width = 20;
        s.height = 10;
        s.xOrigin = 4;
        s.yOrigin = 3;
        s.bboxLeft = 2, s.bboxTop = 1, s.bboxRight = 17, s.bboxBottom = 8;
        s.frames = {PageEntryDef{}, PageEntryDef{}, PageEntryDef{}};
        s.masks = {std::vector<uint8_t>(200, 1)};
        w.AddSprite(s);
        BackgroundDef b;
        b.name = "bg_sky";
        PageEntryDef page;
        page.fullWidth = 64;
        page.fullHeight = 32;
        b.page = page;
        w.AddBackground(b);
        ObjectDef o = SpriteObject("obj_box", 0);
        auto line = [](const std::string& label, std::vector<std::string> vars) {
            // label + v0 + "," + v1 ...: each value made a string and joined.
            std::string out = PushText(label);
            for (size_t i = 0; i < vars.size(); ++i) {
                if (i) out += PushText(",") + "add.v.v\n";
                out += PushVar(vars[i]) + "call.i string 1\nadd.v.v\n";
            }
            return out + "call.i show_debug_message 1\npopz.v\n";
        };
        std::string code = PushText("size ") + PushVar("self.sprite_width") + "call.i string 1\nadd.v.v\n" +
                           PushText("x") + "add.v.v\n" + PushVar("self.sprite_height") +
                           "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
        code += line("origin ", {"self.sprite_xoffset", "self.sprite_yoffset"});
        code += line("frames ", {"self.image_number"});
        code += line("box ", {"self.bbox_left", "self.bbox_top", "self.bbox_right", "self.bbox_bottom"});
        o.events = {{0, 0, Code(w, "pwl_Object_obj_box_Create_0", code)},
                    {3, 0, Code(w, "pwl_Object_obj_box_Step_0",
                                SayWith("bg ", "push.i 0\npush.v builtin.background_width[]\n") + Call("game_end"))}};
        w.AddObject(o);
        RoomDef room;
        room.backgrounds[0].visible = 1;
        room.backgrounds[0].index = 0;
        RoomInstanceDef a;
        a.x = 100;
        a.y = 50;
        a.id = 100001;
        RoomInstanceDef second = a;
        second.x = 130;
        second.id = 100002;
        room.instances = {a, second};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const Outcome run = Play(w.Build(), {"size", "origin", "frames", "box", "bg"});
        EXPECT_EQ(run.status, 0) << run.all;
        const std::vector<std::string> creates = {c.lines[0], c.lines[1], c.lines[2], c.lines[3],
                                                  c.lines[0], c.lines[1], c.lines[2], c.lines[4]};
        ASSERT_GT(run.lines.size(), creates.size()) << run.all;
        EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 8), creates) << run.all;
        // Then each step that runs before the game ends reads the room background.
        for (size_t i = 8; i < run.lines.size(); ++i) EXPECT_EQ(run.lines[i], c.lines[5]) << run.all;
    }
}

}  // namespace

// ---- cameras and views ----------------------------------------------------------------------------

// A game that uses layers: the room's view gets a clone of the camera its template view was
// given when the room was read; a camera made by the game takes its rectangle and matrices, and
// a view can be pointed at it.
TEST_F(EngineWorldTest, CamerasMadeAndMovedByTheGameReadBackThroughTheBuiltIns)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    const std::string cam = "self.cam", mat = "self.mat";
    auto get = [](const std::string& fn, const std::string& camera) { return PushVar(camera) + "call.i " + fn + " 1\n"; };
    auto element = [](const std::string& array, int index) {
        return PushInt(index) + PushVar(array) + "call.i array_get 2\n";
    };
    auto setElement = [](const std::string& array, int index, int value) {
        return Call("array_set", {PushVar(array), PushInt(index), PushInt(value)});
    };
    std::string body = PushInt(0) + "call.i view_get_camera 1\npop.v.v self.vcam\n" +
                       SayWith("view camera ", PushVar("self.vcam")) +
                       SayWith("view x ", get("camera_get_view_x", "self.vcam")) +
                       SayWith("view width ", get("camera_get_view_width", "self.vcam")) +
                       SayWith("default ", "call.i camera_get_default 0\n") +
                       SayWith("active ", "call.i camera_get_active 0\n") +
                       "call.i camera_create 0\npop.v.v " + cam + "\n" + SayWith("made ", PushVar(cam)) +
                       Call("camera_set_view_pos", {PushVar(cam), PushInt(100), PushInt(50)}) +
                       Call("camera_set_view_size", {PushVar(cam), PushInt(64), PushInt(48)}) +
                       SayWith("x ", get("camera_get_view_x", cam)) + SayWith("y ", get("camera_get_view_y", cam)) +
                       SayWith("w ", get("camera_get_view_width", cam)) +
                       SayWith("h ", get("camera_get_view_height", cam)) +
                       PushVar(cam) + "call.i camera_get_view_mat 1\npop.v.v " + mat + "\n" +
                       SayWith("rebuilt tx ", element(mat, 12)) + SayWith("rebuilt ty ", element(mat, 13)) +
                       PushInt(0) + PushInt(16) + "call.i array_create 2\npop.v.v " + mat + "\n";
    for (int k : {0, 5, 10, 15}) body += setElement(mat, k, 1);
    body += setElement(mat, 12, -7) + Call("camera_set_view_mat", {PushVar(cam), PushVar(mat)}) +
            PushVar(cam) + "call.i camera_get_view_mat 1\npop.v.v " + mat + "\n" +
            SayWith("stored tx ", element(mat, 12)) + PushVar(cam) + "call.i camera_get_proj_mat 1\npop.v.v " + mat +
            "\n" + SayWith("proj 5 ", element(mat, 5)) +
            Call("camera_set_proj_mat", {PushVar(cam), PushVar(mat)}) + PushVar(cam) +
            "call.i camera_get_proj_mat 1\npop.v.v " + mat + "\n" + SayWith("proj 5 again ", element(mat, 5)) +
            Call("view_set_camera", {PushInt(0), PushVar(cam)}) +
            SayWith("view camera now ", PushInt(0) + "call.i view_get_camera 1\n") +
            Call("view_set_xport", {PushInt(0), PushInt(40)}) +
            SayWith("xport ", PushInt(0) + "call.i view_get_xport 1\n") +
            SayWith("wport ", PushInt(0) + "call.i view_get_wport 1\n") + Call("game_end");
    ObjectDef o;
    o.name = "obj_cameras";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_cameras_Create_0", body)}};
    w.AddObject(o);
    RoomDef room;
    room.speed = 60;
    room.flags = 1;  // views on
    room.views[0].visible = 1;
    room.views[0].xview = 16;
    room.views[0].wview = 320;
    room.views[0].hview = 240;
    room.views[0].wport = 320;
    room.views[0].hport = 240;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const Outcome run = Play(w.Build(), {"view", "default", "active", "made", "x ", "y ", "w ", "h ", "rebuilt",
                                         "stored", "proj", "xport", "wport"});
    EXPECT_EQ(run.status, 0) << run.all;
    // The loader made the default camera (0) and one camera per view of the room (1-8); the
    // running room's views took clones from the first dynamic slot on (9-16).
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "view camera 9", "view x 16", "view width 320", "default 0", "active -1", "made 17",
                             "x 100", "y 50", "w 64", "h 48", "rebuilt tx -132", "rebuilt ty -74", "stored tx -7",
                             "proj 5 -0.04", "proj 5 again 0.04", "view camera now 17", "xport 40", "wport 320"}))
        << run.all;
}
