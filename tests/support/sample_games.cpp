#include "support/sample_games.h"

#include "support/event_listings.h"

namespace pwtest {

namespace {

using namespace listing;

int Code(GameDataWriter& w, const std::string& name, const std::string& body)
{
    return w.AddCode(name, body + End());
}

}  // namespace

Bytes BuildSampleGame()
{
    GameDataWriter w;
    w.header().gameName = "SampleGame";
    w.header().lastInstanceId = 100100;

    // The guide walks the rooms: next room, back to the first (kept: it is persistent), a
    // restart of that room, a restart of the game, and after the second tour the end.
    const std::string t = "self.t";
    const std::string games = "builtin.score";
    ObjectDef guide;
    guide.name = "obj_guide";
    guide.persistent = true;
    guide.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_guide_Create_0",
              Increment(games) + SayWith("guide: game start number ", PushVar(games)) + Set(t, 0))},
        {3, 1,
         Code(w, "pwl_Object_obj_guide_Step_1",
              Increment(t) + IfEquals(t, 3, Say("guide: room_goto_next") + Call("room_goto_next")) +
                  IfEquals(t, 6, Say("guide: room_goto(rm_start)") + Call("room_goto", {PushInt(0)})) +
                  IfEquals(t, 9, Say("guide: room_restart") + Call("room_restart")) +
                  IfEquals(t, 12,
                           IfEquals(games, 2, Say("guide: game_end") + Call("game_end")) +
                               IfEquals(games, 1, Say("guide: game_restart") + Call("game_restart"))))},
        {7, 4, Code(w, "pwl_Object_obj_guide_Other_4", SayWith("guide: entered room ", PushVar("builtin.room")))},
    };
    w.AddObject(guide);

    ObjectDef rock;
    rock.name = "obj_rock";
    rock.events = {
        {0, 0, Code(w, "pwl_Object_obj_rock_Create_0", Say("rock: created") + Set("self.steps", 0))},
        {3, 0, Code(w, "pwl_Object_obj_rock_Step_0", Increment("self.steps"))},
        {7, 4,
         Code(w, "pwl_Object_obj_rock_Other_4", SayWith("rock: room start after steps ", PushVar("self.steps")))},
        {7, 5, Code(w, "pwl_Object_obj_rock_Other_5", Say("rock: room end"))},
    };
    w.AddObject(rock);

    ObjectDef bird;
    bird.name = "obj_bird";
    bird.events = {
        {0, 0, Code(w, "pwl_Object_obj_bird_Create_0", Say("bird: created"))},
        {7, 4, Code(w, "pwl_Object_obj_bird_Other_4", Say("bird: room start"))},
        {7, 5, Code(w, "pwl_Object_obj_bird_Other_5", Say("bird: room end"))},
    };
    w.AddObject(bird);

    RoomDef start;
    start.name = "rm_start";
    start.speed = 60;
    start.persistent = true;
    RoomInstanceDef g;
    g.object = 0;
    g.id = 100001;
    RoomInstanceDef r;
    r.object = 1;
    r.id = 100002;
    start.instances = {g, r};
    w.AddRoom(start);

    RoomDef middle;
    middle.name = "rm_middle";
    middle.speed = 60;
    RoomInstanceDef b;
    b.object = 2;
    b.id = 100003;
    middle.instances = {b};
    w.AddRoom(middle);
    w.header().roomOrder = {0, 1};
    return w.Build();
}

}  // namespace pwtest
