// End to end: a game written with the test writer saves and loads itself in the engine
// binary, through a file and through a script buffer, and survives its file being cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// fn(args...) with the result stored in var.
std::string CallInto(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\npop.v.v " + var + "\n";
}

class SavedGameEngineTest : public EngineGameTest {
protected:
    SavedGameEngineTest() : EngineGameTest("/tmp/pw_saves_XXXXXX") {}
};

// Each stage sets the stage it wants to see after the load before saving, then spoils the
// values the load must bring back. The stages are tested last first, so a stage set in this
// step runs in the next one.
TEST_F(SavedGameEngineTest, AGameSavesChangesAndLoadsItsValuesBack)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string stage = "self.stage", hp = "self.hp", buf = "self.buf", cut = "self.cut";
    const std::string step =
        IfEquals(stage, 3,
                 SayWith("after the cut hp ", PushVar(hp)) + Call("buffer_delete", {PushVar(cut)}) +
                     Call("game_load_buffer", {PushVar(cut)}) +
                     Call("game_end")) +
        IfEquals(stage, 2,
                 SayWith("buffer hp ", PushVar(hp)) + Set(stage, 3) + Call("buffer_delete", {PushVar(buf)}) +
                     CallInto(cut, "buffer_load", {PushText("slot1.sav")}) +
                     Call("buffer_save_ext", {PushVar(cut), PushText("slot1.sav"), PushInt(0), PushInt(40)}) +
                     Set(hp, 7) + Call("game_load", {PushText("slot1.sav")})) +
        IfEquals(stage, 1,
                 SayWith("file hp ", PushVar(hp)) + Set(stage, 2) +
                     CallInto(buf, "buffer_create", {PushInt(1024), PushInt(1), PushInt(1)}) +
                     Call("game_save_buffer", {PushVar(buf)}) + Set(hp, 6) + Set(stage, 99) +
                     Call("game_load_buffer", {PushVar(buf)})) +
        IfEquals(stage, 0,
                 Set(hp, 40) + Set(stage, 1) + Call("game_save", {PushText("slot1.sav")}) + Set(hp, 5) +
                     Set(stage, 99) + Call("game_load", {PushText("slot1.sav")}) + SayWith("changed hp ", PushVar(hp)));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_ctl_Create_0", Set(stage, 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_ctl_Step_0", step + End())}};
    w.AddObject(ctl);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    EngineRunOptions apart;
    apart.errorConsoleApart = true;
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"changed", "file", "buffer", "after", "###game_end"}, apart);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"changed hp 5", "file hp 40", "buffer hp 40", "after the cut hp 7",
                                                   "###game_end###0"}))
        << run.all;
    // The cut file stops inside the header; the deleted buffer is found missing when queued.
    EXPECT_NE(run.errorConsole.find("WARNING: Game load failed, header section at offset "), std::string::npos)
        << run.errorConsole;
    EXPECT_NE(run.errorConsole.find("WARNING: No buffer available for "), std::string::npos) << run.errorConsole;
}

}  // namespace

namespace {

// A save made in room 3 and loaded from room 7: room 3 comes back as it was saved, its
// instances (the one placed in the room and three made by the script, with their variables)
// without a second creation or room start event, and the controller goes on from the stage it
// saved. Every creation and room start prints a marker.
TEST_F(SavedGameEngineTest, ASaveFromRoom3LoadedInRoom7BringsBackItsInstancesWithoutTheirEvents)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string stage = "self.stage";
    auto member = [](const std::string& pushTarget, const std::string& name) {
        return pushTarget + PushVar("stacktop." + name);
    };
    auto store = [](const std::string& pushValue, const std::string& pushTarget, const std::string& name) {
        return pushValue + pushTarget + "pop.v.v stacktop." + name + "\n";
    };
    // self.<var> = instance_create_depth(k, k, 0, obj_thing); its hp = 10 k, its tag "t<k>".
    auto make = [&](const std::string& var, int k) {
        return CallInto(var, "instance_create_depth", {PushInt(k), PushInt(k), PushInt(0), PushInt(0)}) +
               store(PushInt(10 * k), PushVar(var), "hp") + store(PushText("t" + std::to_string(k)), PushVar(var), "tag");
    };
    auto show = [&](const std::string& pushTarget) {
        return PushText("thing ") + member(pushTarget, "id") + "call.i string 1\nadd.v.v\n" + PushText(" hp ") +
               "add.v.v\n" + member(pushTarget, "hp") + "call.i string 1\nadd.v.v\n" + PushText(" tag ") + "add.v.v\n" +
               member(pushTarget, "tag") + "add.v.v\ncall.i show_debug_message 1\npopz.v\n";
    };
    const std::string step =
        IfEquals(stage, 3,
                 SayWith("after the load: room ", PushVar("builtin.room")) +
                     SayWith("after the load: things ", PushInt(0) + "call.i instance_number 1\n") +
                     SayWith("after the load: controllers ", PushInt(1) + "call.i instance_number 1\n") +
                     show(PushInt(100050)) + show(PushVar("self.a")) + show(PushVar("self.b")) +
                     show(PushVar("self.c")) + Call("game_end")) +
        IfEquals(stage, 9, Say("ctl: no load came") + Call("game_end")) +
        IfEquals(stage, 2, Set(stage, 9) + Call("game_load", {PushText("room3.sav")})) +
        IfEquals(stage, 1,
                 make("self.a", 1) + make("self.b", 2) + make("self.c", 3) +
                     store(PushInt(5), PushInt(100050), "hp") + Set(stage, 3) +
                     Call("game_save", {PushText("room3.sav")}) + Say("ctl: saved") + Set(stage, 2) +
                     Call("room_goto", {PushInt(7)})) +
        IfEquals(stage, 0, Set(stage, 1) + Call("room_goto", {PushInt(3)}));
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {
        {0, 0, w.AddCode("pwl_Object_obj_thing_Create_0", Say("thing: created") + Set("self.hp", 0) + PushText("new") +
                                                       "pop.v.v self.tag\n" + End())},
        {7, 4, w.AddCode("pwl_Object_obj_thing_Other_4", Say("thing: room start") + End())},
    };
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.persistent = true;
    ctl.events = {
        {0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Say("ctl: created") + Set(stage, 0) + End())},
        {7, 4, w.AddCode("pwl_Object_obj_ctl_Other_4", SayWith("ctl: room start ", PushVar("builtin.room")) + End())},
        {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())},
    };
    w.AddObject(thing);
    w.AddObject(ctl);
    for (int r = 0; r < 8; ++r) {
        RoomDef room;
        room.name = "room" + std::to_string(r);
        room.speed = 60;
        RoomInstanceDef placed;
        placed.object = r == 0 ? 1 : 0;
        placed.id = r == 0 ? 100001 : 100050;
        if (r == 0 || r == 3) room.instances = {placed};
        w.AddRoom(room);
        w.header().roomOrder.push_back(r);
    }
    EngineRunOptions apart;
    apart.errorConsoleApart = true;
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"thing", "ctl", "after", "###game_end"}, apart);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "ctl: created", "ctl: room start 0",
                             // Entering room 3: the placed thing is made, then every room start.
                             "thing: created", "thing: room start", "ctl: room start 3",
                             // The three made by the script, then the save and room 7.
                             "thing: created", "thing: created", "thing: created", "ctl: saved",
                             "ctl: room start 7",
                             // The load: no creation and no room start, in room 3 as saved.
                             "after the load: room 3", "after the load: things 4", "after the load: controllers 1",
                             "thing 100050 hp 5 tag new", "thing 100101 hp 10 tag t1", "thing 100102 hp 20 tag t2",
                             "thing 100103 hp 30 tag t3", "###game_end###0"}))
        << run.all;
    EXPECT_EQ(run.errorConsole.find("WARNING"), std::string::npos) << run.errorConsole;
}

}  // namespace

namespace {

// A save made in room 1 while the kept room 0 holds an instance, loaded in room 1: the kept
// instance stays out of room 1 (no Step event, not counted, not found by queries) and, back
// in room 0, is there exactly once; destroying it leaves nothing behind (the sanitizer build
// checks the memory).
TEST_F(SavedGameEngineTest, AKeptRoomsInstancesStayInTheirRoomAfterALoad)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    SpriteDef box;
    box.name = "spr_box";
    box.frames = {PageEntryDef{}};
    box.masks = {std::vector<uint8_t>(16 * 16, 1)};
    w.AddSprite(box);
    const std::string stage = "self.stage";
    auto report = [](const std::string& where) {
        return SayWith(where + ": things ", PushInt(0) + "call.i instance_number 1\n") +
               SayWith(where + ": found ", PushInt(0) + PushInt(0) + "call.i instance_find 2\n") +
               SayWith(where + ": at point ",
                       PushInt(0) + PushInt(0) + PushInt(0) + PushInt(108) + PushInt(108) + "call.i collision_point 5\n") +
               SayWith(where + ": meeting ",
                       PushInt(0) + PushInt(100) + PushInt(100) + "call.i place_meeting 3\n");
    };
    const std::string step =
        IfEquals(stage, 6, Call("game_end")) +
        IfEquals(stage, 5,
                 Set(stage, 6) + SayWith("room 0 after the destroy: things ", PushInt(0) + "call.i instance_number 1\n")) +
        IfEquals(stage, 4, Set(stage, 5) + report("room 0") + Call("instance_destroy", {PushInt(100001)})) +
        IfEquals(stage, 3, Set(stage, 4) + Say("ctl: back to room 0") + Call("room_goto", {PushInt(0)})) +
        IfEquals(stage, 2, Set(stage, 3) + report("room 1")) +
        IfEquals(stage, 9, Say("ctl: no load came") + Call("game_end")) +
        IfEquals(stage, 1,
                 Set(stage, 2) + Call("game_save", {PushText("kept.sav")}) + Set(stage, 9) +
                     Call("game_load", {PushText("kept.sav")})) +
        IfEquals(stage, 0, Set(stage, 1) + Call("room_goto", {PushInt(1)}));
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.spriteWord = 0;
    thing.events = {{3, 0, w.AddCode("pwl_Object_obj_thing_Step_0",
                                     SayWith("thing: step in room ", PushVar("builtin.room")) + End())}};
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.persistent = true;
    // The controller wears the box too, so that place_meeting has a mask to test with.
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set(stage, 0) + Set("self.sprite_index", 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())}};
    w.AddObject(thing);
    w.AddObject(ctl);
    RoomDef kept;
    kept.name = "room_kept";
    kept.speed = 60;
    kept.persistent = true;
    RoomInstanceDef placed;
    placed.object = 0;
    placed.id = 100001;
    placed.x = 100;
    placed.y = 100;
    RoomInstanceDef controller;
    controller.object = 1;
    controller.id = 100002;
    kept.instances = {placed, controller};
    w.AddRoom(kept);
    RoomDef other;
    other.name = "room_other";
    other.speed = 60;
    w.AddRoom(other);
    w.header().roomOrder = {0, 1};
    EngineRunOptions apart;
    apart.errorConsoleApart = true;
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"thing", "ctl", "room", "###game_end"}, apart);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "thing: step in room 0",
                             "room 1: things 0", "room 1: found -4", "room 1: at point -4", "room 1: meeting 0",
                             "ctl: back to room 0",
                             "thing: step in room 0", "room 0: things 1", "room 0: found 100001",
                             "room 0: at point 100001", "room 0: meeting 1",
                             "room 0 after the destroy: things 0", "###game_end###0"}))
        << run.all;
    EXPECT_EQ(run.errorConsole.find("WARNING"), std::string::npos) << run.errorConsole;
}

}  // namespace
