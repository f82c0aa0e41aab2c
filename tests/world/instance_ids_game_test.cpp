// End to end: a game file whose header names a last instance id below the ids its room
// places. Instances made at run time must never take an id already in use: two instances
// under one id leave the id map holding one of them after it is freed, and the room's
// clearing at game end reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "support/sequence_game_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceIdsGameTest : public EngineGameTest {
protected:
    InstanceIdsGameTest() : EngineGameTest("/tmp/pw_instids_XXXXXX") {}
};

// Object 0 the controller (id 100001 in the room), object 1 a box (id 100002); the header's
// last instance id is left at the writer's 100000. In its first step the controller runs
// `make` (which leaves the new instance's id in self.n) and prints it, then `then`; in its
// second it prints which instances exist and ends the game. With `twin` the room places a
// second box under the same id 100002, at (90, 90).
Bytes IdsGame(const std::string& make, const std::string& then, bool twin)
{
    GameDataWriter w;
    w.AddSprite(Box());
    ObjectDef controller;
    controller.name = "obj_controller";
    // A copy of the controller takes no part: only the placed one runs the story.
    const std::string step = IfEquals("self.id", 100001, Increment("self.t") +
        IfEquals("self.t", 1, make + SayWith("m new ", PushVar("self.n")) + then) +
        IfEquals("self.t", 2,
                 SayWith("m controller ", CallValue("instance_exists", {PushInt(100001)})) +
                     SayWith("m box ", CallValue("instance_exists", {PushInt(100002)})) +
                     SayWith("m new exists ", CallValue("instance_exists", {PushVar("self.n")})) +
                     SayWith("m boxes ", CallValue("instance_number", {PushInt(1)})) + Call("game_end")));
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.t", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
    w.AddObject(Wearing("obj_box", 0));
    RoomDef room = SmallRoom({At(0, 100001, 10, 10), At(1, 100002, 50, 50)});
    if (twin) room.instances.push_back(At(1, 100002, 90, 90));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// Each way game code makes an instance, then each instance it may destroy: the new one takes
// an id above every id the room placed, the instances not destroyed are still found, and the
// game ends cleanly (under the sanitizer build with leak checks too).
TEST_F(InstanceIdsGameTest, InstancesMadeAtRunTimeNeverTakeAnIdTheRoomPlaced)
{
    const std::string byDepth =
        CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(1)}) + "pop.v.v self.n\n";
    const std::string byCopy = CallValue("instance_copy", {PushInt(0)}) + "pop.v.v self.n\n";
    const std::string destroyNew = Call("instance_destroy", {PushVar("self.n")});
    const std::string destroyBox = Call("instance_destroy", {PushInt(100002)});
    const struct Case {
        const char* label;
        std::string make, then;
        std::vector<std::string> lines;
        bool twin = false;
    } rows[] = {
        {"made by depth, kept", byDepth, "",
         {"m new 100003", "m controller 1", "m box 1", "m new exists 1", "m boxes 2"}},
        {"made by depth, destroyed", byDepth, destroyNew,
         {"m new 100003", "m controller 1", "m box 1", "m new exists 0", "m boxes 1"}},
        {"made by depth, the placed box destroyed", byDepth, destroyBox,
         {"m new 100003", "m controller 1", "m box 0", "m new exists 1", "m boxes 1"}},
        {"copied, kept", byCopy, "", {"m new 100003", "m controller 1", "m box 1", "m new exists 1", "m boxes 1"}},
        {"copied, destroyed", byCopy, destroyNew,
         {"m new 100003", "m controller 1", "m box 1", "m new exists 0", "m boxes 1"}},
        {"copied, the placed box destroyed", byCopy, destroyBox,
         {"m new 100003", "m controller 1", "m box 0", "m new exists 1", "m boxes 0"}},
        // A record added to the room takes an id of the same count (no instance yet).
        {"a record added",
         CallValue("room_instance_add", {PushInt(0), PushInt(70), PushInt(70), PushInt(1)}) + "pop.v.v self.n\n", "",
         {"m new 100003", "m controller 1", "m box 1", "m new exists 0", "m boxes 1"}},
        // Two placed boxes under one id: the one the id map does not name first goes.
        {"twin boxes, the second destroyed", Set("self.n", -4), Call("position_destroy", {PushInt(91), PushInt(91)}),
         {"m new -4", "m controller 1", "m box 1", "m new exists 0", "m boxes 1"}, true},
        {"twin boxes, the first destroyed", Set("self.n", -4), Call("position_destroy", {PushInt(51), PushInt(51)}),
         {"m new -4", "m controller 1", "m box 1", "m new exists 0", "m boxes 1"}, true},
        {"twin boxes, both destroyed", Set("self.n", -4), Call("instance_destroy", {PushInt(1)}),
         {"m new -4", "m controller 1", "m box 0", "m new exists 0", "m boxes 0"}, true},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(IdsGame(r.make, r.then, r.twin), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, r.lines) << run.all;
    }
}


// Where the counter of ids made at run time starts, and where it stops. The controller (object
// 0, id 100001) runs `make` `count` times in its first step, printing each id left in self.n,
// then prints "m done" and ends the game; the room also places a box (object 1) under `boxId`.
// `roomsFirst` writes the rooms chunk before the header. An id past the top of an int must
// never be made: the game gets an error instead, or the file is refused.
Bytes CounterGame(uint32_t lastId, int boxId, bool roomsFirst, const std::string& make, int count)
{
    GameDataWriter w;
    w.AddSprite(Box());
    ObjectDef controller;
    controller.name = "obj_controller";
    std::string body;
    for (int i = 0; i < count; ++i) body += make + SayWith("m new ", PushVar("self.n"));
    body += Say("m done") + Call("game_end");
    const std::string step = IfEquals("self.id", 100001, Increment("self.t") + IfEquals("self.t", 1, body));
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.t", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
    w.AddObject(Wearing("obj_box", 0));
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10), At(1, boxId, 50, 50)}));
    w.header().roomOrder = {0};
    w.header().lastInstanceId = lastId;
    if (roomsFirst) w.SetChunkOrder({"ROOM", "GEN8"});
    return w.Build();
}

TEST_F(InstanceIdsGameTest, TheIdCounterStartsPastTheRoomsWhateverTheChunkOrderAndNeverPassesTheTopOfAnInt)
{
    const std::string byDepth =
        CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(1)}) + "pop.v.v self.n\n";
    const std::string byCopy = CallValue("instance_copy", {PushInt(0)}) + "pop.v.v self.n\n";
    const std::string byRecord =
        CallValue("room_instance_add", {PushInt(0), PushInt(70), PushInt(70), PushInt(1)}) + "pop.v.v self.n\n";
    constexpr uint32_t kTop = 2147483647u;
    const std::string kNoId = "No instance id is left";
    const struct Case {
        const char* label;
        uint32_t lastId;
        int boxId;
        bool roomsFirst;
        std::string make;
        int count;
        std::vector<std::string> lines;
        std::string error;  // a text the run must print; empty: it must end cleanly
    } rows[] = {
        {"rooms before the header", 100000, 100002, true, byDepth, 1, {"m new 100003", "m done"}, ""},
        {"rooms before the header, copied", 100000, 100002, true, byCopy, 1, {"m new 100003", "m done"}, ""},
        {"rooms before the header, a record added", 100000, 100002, true, byRecord, 1, {"m new 100003", "m done"}, ""},
        {"the header two below the top", kTop - 2, 100002, false, byDepth, 2, {"m new 2147483646"}, kNoId},
        {"the header at the top", kTop, 100002, false, byDepth, 1, {}, kNoId},
        {"the header at the top, copied", kTop, 100002, false, byCopy, 1, {}, kNoId},
        {"the header at the top, a record added", kTop, 100002, false, byRecord, 1, {}, kNoId},
        {"the header past the top", 0xFFFFFFFFu, 100002, false, byDepth, 1, {}, "last instance id"},
        {"the header past the top, rooms first", 0x80000000u, 100002, true, byDepth, 1, {}, "last instance id"},
        {"a box one below the top", 100000, 2147483646, false, byDepth, 1, {}, kNoId},
        {"a box one below the top, rooms first", 100000, 2147483646, true, byDepth, 1, {}, kNoId},
        // An id at the top is never made at run time, so counting need not pass it.
        {"a box at the top", 100000, 2147483647, false, byDepth, 2, {"m new 100002", "m new 100003", "m done"}, ""},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        options.errorConsoleApart = true;
        const EngineOutcome run = Play(CounterGame(r.lastId, r.boxId, r.roomsFirst, r.make, r.count), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines, r.lines) << run.all;
        if (r.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.all;
        } else {
            EXPECT_GE(run.status, 0) << run.all;  // never a signal
            EXPECT_NE((run.all + run.errorConsole).find(r.error), std::string::npos) << run.all << run.errorConsole;
        }
    }
}


// A header whose last instance id lies below the first id (among object indices, or nought), in
// a game whose room places no instance: the room's creation code makes a box, which must take
// an id of the instance range, never one that names an object. Before, the header's counter was
// taken as written: "m new 6", "m new 99999", "m new 1".
TEST_F(InstanceIdsGameTest, AHeaderCounterBelowTheFirstIdGivesNoIdBelowIt)
{
    const struct Case {
        const char* label;
        uint32_t counter;
    } rows[] = {{"5", 5}, {"99998", 99998}, {"nought", 0}, {"100000 (a guard: the writer's own)", 100000}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        GameDataWriter w;
        w.AddSprite(Box());
        w.AddObject(Wearing("obj_box", 0));
        RoomDef room = SmallRoom();
        room.creationCode =
            Code(w, "pwl_RoomCC_room_Create",
                 CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(0)}) +
                     "pop.v.v global.n\n" + SayWith("m new ", PushVar("global.n")) +
                     SayWith("m exists ", CallValue("instance_exists", {PushVar("global.n")})) + Call("game_end"));
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = r.counter;
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        options.errorConsoleApart = true;
        const EngineOutcome run = Play(w.Build(), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m new 100001", "m exists 1"})) << run.all << run.errorConsole;
    }
}

// ---- the other roads that make an instance: layers, sequence tracks, restarts, copied rooms --

// A layer-mode game whose header counter is the writer's 100000. Object 0 the staged controller
// running `stages` (id 100001 in room 0), object 1 a box whose Create prints its id ("m box
// ID"). Room 0 places a box under 100002 on its instance layer "Inst" and has an empty assets
// layer "Assets"; room 1 places a box under 100003; sequence 0's instance track makes a box.
Bytes RoadsGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    LayerGameHeader(w, "roads", 320, 240);
    w.header().lastInstanceId = 100000;
    AddStagedController(w, stages);
    ObjectDef box;
    box.name = "obj_box";
    box.events = {{0, 0, Code(w, "pwl_Object_obj_box_Create_0", SayWith("m box ", PushVar("self.id")))}};
    w.AddObject(box);
    SequenceDef seq = LoopingSequence("seq_boxes", 30);
    TrackDef track;
    track.type = "GMInstanceTrack";
    track.name = "obj_box";
    KeyframeDef whole;
    whole.frame = 0;
    whole.length = 30;
    whole.channels = {IndexKey(1)};
    track.keyframes = {whole};
    seq.tracks = {track};
    w.AddSequence(seq);
    RoomDef room0 = LayerRoom(320, 240, 3);
    room0.instances.push_back(At(1, 100002, 50, 50));
    room0.layers = {InstanceLayer("Inst", 2, 100, {100001, 100002}), Layer("Assets", 3, 3, 50)};
    w.AddRoom(room0);
    RoomDef room1 = LayerRoom(320, 240, 3);
    room1.instances = {At(1, 100003, 60, 60)};
    room1.layers = {InstanceLayer("Inst", 2, 100, {100003})};
    w.AddRoom(room1);
    w.header().roomOrder = {0, 1};
    return w.Build();
}

// The boxes of the running room: their count, then the id of each, as with(obj_box) walks them.
std::string BoxIds()
{
    return SayWith("m boxes ", CallValue("instance_number", {PushInt(1)})) +
           "push.i 1\npushenv boxesend\nboxes:\n" + SayWith("m has ", PushVar("self.id")) +
           "popenv boxes\nboxesend:\n";
}

// The lines with the ids BoxIds walks ("m has ID", last) in the order of their ids: a load
// may file the boxes in another order, and two boxes under one id still show twice.
std::vector<std::string> WalkedInIdOrder(std::vector<std::string> lines)
{
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("m has ", 0) == 0; });
    std::sort(first, lines.end());
    return lines;
}

// Each road by which an instance is made that the id rows above leave out: made on a layer,
// made by a sequence's instance track, made after the room restarts, added to a copy of a room
// and entered there. Two boxes are made (100004, 100005) and the game saved; then each road
// runs in that game, and again in one that loads the save with its counter written to -6 (so
// the load floors it and raises it past the ids in use). Each new id must lie past every id in
// use and below none of them twice, in both.
TEST_F(InstanceIdsGameTest, LayersSequenceTracksRestartsAndCopiedRoomsTakeIdsPastThoseInUse)
{
    const auto made = [](const std::string& call) { return call + "pop.v.v self.n\n"; };
    const std::string byDepth = made(CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(1)}));
    const std::string save = Call("game_save", {PushText("p.sav")});
    const std::string load = Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
    const std::string end = Call("game_end");
    const struct Case {
        const char* label;
        std::vector<std::string> road;  // the stages after the save
        std::vector<std::string> lines;  // what the road prints
    } rows[] = {
        {"made on a layer",
         {made(CallValue("instance_create_layer", {PushInt(80), PushInt(80), PushText("Inst"), PushInt(1)})) +
          BoxIds() + end},
         {"m box 100006", "m boxes 4", "m has 100002", "m has 100004", "m has 100005", "m has 100006"}},
        {"made by a sequence's instance track",
         {made(CallValue("layer_sequence_create", {PushText("Assets"), PushInt(0), PushInt(0), PushInt(0)})), "",
          BoxIds() + end},
         {"m box 100006", "m boxes 4", "m has 100002", "m has 100004", "m has 100005", "m has 100006"}},
        {"made after the room restarts",
         {Call("room_restart"), byDepth, BoxIds() + end},
         {"m box 100002", "m box 100006", "m boxes 2", "m has 100002", "m has 100006"}},
        {"added to a copy of a room, entered, and one made there",
         {made(CallValue("room_duplicate", {PushInt(1)})) +
              made(CallValue("room_instance_add", {PushVar("self.n"), PushInt(70), PushInt(70), PushInt(1)})) +
              SayWith("m record ", PushVar("self.n")) + Call("room_goto", {PushInt(2)}),
          byDepth, BoxIds() + end},
         {"m record 100006", "m box 100003", "m box 100006", "m box 100007", "m boxes 3", "m has 100003",
          "m has 100006", "m has 100007"}},
    };
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const std::vector<std::string> two = {"m box 100002", "m box 100004", "m box 100005"};
    const EngineOutcome saving = Play(RoadsGame({byDepth + byDepth, save + end}), {"m "}, options);
    ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
    ASSERT_EQ(saving.lines, two) << saving.all;
    std::filesystem::path file;
    std::vector<char> bytes;
    ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &bytes));
    ASSERT_NO_FATAL_FAILURE(WriteCounter(&bytes, 2, 100005, -6));
    ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
    for (const Case& r : rows) {
        for (const bool loaded : {false, true}) {
            SCOPED_TRACE(std::string(r.label) + (loaded ? ", after a load with the counter at -6" : ""));
            // The plain run saves nothing: the written save stays for the loaded one.
            std::vector<std::string> stages = {loaded ? load : byDepth + byDepth, ""};
            stages.insert(stages.end(), r.road.begin(), r.road.end());
            std::vector<std::string> lines = loaded ? std::vector<std::string>{"m box 100002"} : two;
            lines.insert(lines.end(), r.lines.begin(), r.lines.end());
            const EngineOutcome run = Play(RoadsGame(stages), {"m "}, options);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            EXPECT_EQ(WalkedInIdOrder(run.lines), lines) << run.all << run.errorConsole;
        }
    }
}

}  // namespace
