// An instance named by its id while it sleeps: deactivated in the running room, or asleep in a
// kept room the game has left (it stays in the id map there, flagged away). Every road by which
// game code names an instance by id must treat the one asleep away as it treats one deactivated
// here: a with-block over an id runs only on an active instance; member reads and writes by id,
// and the variable built-ins that take the first instance of a target, reach a deactivated
// one; the instance built-ins, the collision and distance queries skip it.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceIdsAwayGameTest : public EngineGameTest {
protected:
    InstanceIdsAwayGameTest() : EngineGameTest("/tmp/pw_idsaway_XXXXXX") {}
};

// Object 0 a persistent controller wearing the box sprite (id 100001 in room 0), object 1 a box
// whose Create sets hp, object 2 another object; room 1 is kept. The controller runs `stages`
// one a step (stage k sets self.s to k + 1 first).
Bytes StagedGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    w.AddSprite(Box());
    std::string step;
    for (int k = static_cast<int>(stages.size()) - 1; k >= 0; --k)
        step += IfEquals("self.s", k, Set("self.s", k + 1) + stages[static_cast<size_t>(k)]);
    ObjectDef controller = Wearing("obj_controller", 0);
    controller.persistent = true;
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.s", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
    ObjectDef box = Wearing("obj_box", 0);
    box.events = {{0, 0, Code(w, "pwl_Object_obj_box_Create_0", Set("self.hp", 3))}};
    w.AddObject(box);
    w.AddObject(Wearing("obj_other", 0));
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10)}));
    RoomDef kept = SmallRoom();
    kept.persistent = true;
    w.AddRoom(kept);
    w.header().roomOrder = {0, 1};
    return w.Build();
}

// with (self.b) { body }
std::string WithBox(const std::string& body)
{
    static int labels = 0;
    const std::string l = "withbox" + std::to_string(labels++);
    return PushVar("self.b") + "conv.v.i\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

const std::string kBox = PushVar("self.b");
std::string BoxMember(const std::string& name) { return kBox + PushVar("stacktop." + name); }
std::string StoreBoxMember(int value, const std::string& name)
{
    return PushInt(value) + kBox + "pop.v.v stacktop." + name + "\n";
}

// Each road has a box of its own, made (x 100, y 80) and put to sleep by its id in stage 1, in
// the kept room 1 that the game then leaves (away), or in the running room (here). Stage 3 takes
// the roads in turn, each after the line "m road k" with self.b naming its box; every box is
// woken where it sleeps and reported, after "m road k" again, at the end. A road reads and
// changes only its own box, so roads of one run stay apart as long as the one that counts a
// whole object comes before any that could wake or change a box.
std::vector<std::string> Story(bool away, const std::vector<std::string>& roads)
{
    std::string make, take, wake, end;
    for (size_t k = 0; k < roads.size(); ++k) {
        const std::string box = "self.b" + std::to_string(k);
        const std::string name = PushVar(box) + "pop.v.v self.b\n";
        const std::string label = Say("m road " + std::to_string(k));
        make += CallValue("instance_create_depth", {PushInt(100), PushInt(80), PushInt(0), PushInt(1)}) +
                "pop.v.v " + box + "\n" + Call("instance_deactivate_object", {PushVar(box)});
        take += label + name + roads[k];
        wake += Call("instance_activate_object", {PushVar(box)});
        end += label + name + SayWith("m end exists ", CallValue("instance_exists", {kBox})) +
               SayWith("m end x ", BoxMember("x")) + SayWith("m end object ", BoxMember("object_index"));
    }
    const std::string toKept = away ? Call("room_goto", {PushInt(1)}) : "";
    const std::string back = away ? Call("room_goto", {PushInt(0)}) : "";
    return {toKept, make, back, take, toKept, wake, end + Call("game_end")};
}

// The lines after each "m road k", by k; lines before the first such line under -1.
std::map<int, std::vector<std::string>> ByRoad(const std::vector<std::string>& lines)
{
    std::map<int, std::vector<std::string>> roads;
    int road = -1;
    for (const std::string& line : lines) {
        if (line.rfind("m road ", 0) == 0) {
            road = std::stoi(line.substr(7));
            continue;
        }
        roads[road].push_back(line);
    }
    return roads;
}

std::vector<std::string> EndLines(int x = 100, int object = 1)
{
    return {"m end exists 1", "m end x " + std::to_string(x), "m end object " + std::to_string(object)};
}

std::vector<std::string> Then(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

TEST_F(InstanceIdsAwayGameTest, EveryRoadByIdTreatsABoxAsleepInALeftKeptRoomAsOneDeactivatedHere)
{
    const struct Case {
        const char* road;
        std::string code;
        std::vector<std::string> here;  // the lines of a box deactivated in the running room
        std::vector<std::string> away;  // empty: as here
    } keeps[] = {
        // Counts every box of the object: first, before any road could touch a box.
        {"instance_number by id and by object, instance_find, instance_id_get",
         SayWith("m number ", CallValue("instance_number", {kBox})) +
             SayWith("m number ", CallValue("instance_number", {PushInt(1)})) +
             SayWith("m find ", CallValue("instance_find", {PushInt(1), PushInt(0)})) +
             SayWith("m id_get ", CallValue("instance_id_get", {PushInt(1)})),
         Then({"m number 0", "m number 0", "m find -4", "m id_get -4"}, EndLines()), {}},
        {"with(id)", WithBox(SayWith("m with ran x ", PushVar("self.x"))) + Say("m with done"),
         Then({"m with done"}, EndLines()), {}},
        {"id.x read", SayWith("m read ", BoxMember("x")), Then({"m read 100"}, EndLines()), {}},
        {"id.x write", StoreBoxMember(5, "x"), EndLines(5), {}},
        {"id[$ key] read", SayWith("m keyed ", kBox + PushText("hp") + PushVar("keyed.hp")),
         Then({"m keyed 3"}, EndLines()), {}},
        {"id.a[1] write and read",
         PushInt(4) + kBox + "push.i 1\npop.v.v stacktop.a[]\n" +
             SayWith("m element ", kBox + "push.i 1\npush.v stacktop.a[]\n"),
         Then({"m element 4"}, EndLines()), {}},
        {"instance_exists(id)", SayWith("m exists ", CallValue("instance_exists", {kBox})),
         Then({"m exists 0"}, EndLines()), {}},
        {"variable_instance_get, _exists, _get_names",
         SayWith("m vget ", CallValue("variable_instance_get", {kBox, PushText("x")})) +
             SayWith("m vexists ", CallValue("variable_instance_exists", {kBox, PushText("hp")})) +
             SayWith("m vnames ",
                     CallValue("array_length", {CallValue("variable_instance_get_names", {kBox})})),
         Then({"m vget 100", "m vexists 0", "m vnames 1"}, EndLines()), {}},
        {"variable_instance_set", Call("variable_instance_set", {kBox, PushText("x"), PushInt(7)}), EndLines(7), {}},
        {"instance_deactivate_object(id)", Call("instance_deactivate_object", {kBox}), EndLines(), {}},
        {"collision_point, collision_rectangle, instance_place, place_meeting",
         SayWith("m point ", CallValue("collision_point", {PushInt(104), PushInt(84), kBox, PushInt(0), PushInt(0)})) +
             SayWith("m rectangle ", CallValue("collision_rectangle", {PushInt(90), PushInt(70), PushInt(130),
                                                                        PushInt(110), kBox, PushInt(0), PushInt(0)})) +
             SayWith("m place ", CallValue("instance_place", {PushInt(100), PushInt(80), kBox})) +
             SayWith("m meeting ", CallValue("place_meeting", {PushInt(100), PushInt(80), kBox})),
         Then({"m point -4", "m rectangle -4", "m place -4", "m meeting 0"}, EndLines()), {}},
        {"distance_to_object(id), instance_nearest(id)",
         SayWith("m distance ", CallValue("distance_to_object", {kBox})) +
             SayWith("m nearest ", CallValue("instance_nearest", {PushInt(100), PushInt(80), kBox})),
         Then({"m distance 1000000", "m nearest -4"}, EndLines()), {}},
    }, changes[] = {
        // Roads that would change, destroy or wake their box, in a run of their own so that a
        // fault there cannot reach the roads above; the wake, which a count would see, last.
        {"with(id) instance_change", WithBox(Call("instance_change", {PushInt(2), PushInt(0)})),
         EndLines(), {}},
        {"with(id) instance_destroy", WithBox(Call("instance_destroy")), EndLines(), {}},
        {"instance_destroy(id)", Call("instance_destroy", {kBox}), EndLines(), {}},
        // A wake by id reaches only the running room's instances: one asleep in a kept room
        // left behind wakes when the game enters that room again and wakes it there.
        {"instance_activate_object(id)",
         Call("instance_activate_object", {kBox}) + SayWith("m woken ", CallValue("instance_exists", {kBox})),
         Then({"m woken 1"}, EndLines()), Then({"m woken 0"}, EndLines())},
    };
    const EngineRunOptions options = GuardedErrorsApart(60, 300);
    const struct Run {
        const char* name;
        const Case* rows;
        size_t count;
    } runs[] = {{"roads that keep the box", keeps, std::size(keeps)},
                {"roads that would change it", changes, std::size(changes)}};
    for (const Run& group : runs) {
        std::vector<std::string> roads;
        for (size_t k = 0; k < group.count; ++k) roads.push_back(group.rows[k].code);
        for (const bool away : {false, true}) {
            const std::string story = away ? ", asleep in a left kept room" : ", deactivated here";
            SCOPED_TRACE(group.name + story);
            const EngineOutcome run = Play(StagedGame(Story(away, roads)), {"m "}, options);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            std::map<int, std::vector<std::string>> got = ByRoad(run.lines);
            EXPECT_TRUE(got[-1].empty()) << run.all << run.errorConsole;
            for (size_t k = 0; k < group.count; ++k) {
                const Case& r = group.rows[k];
                SCOPED_TRACE(std::string(r.road) + story);
                EXPECT_EQ(got[static_cast<int>(k)], away && !r.away.empty() ? r.away : r.here);
            }
            EXPECT_EQ(got.size(), group.count + 1) << run.all;
        }
    }
}

}  // namespace

// The first-instance intrinsic names what an id, self or an object index names. Before, its
// lookup was never installed: every call gave none ("Unable to find instance for object
// index 0" at the member read).
TEST_F(InstanceIdsAwayGameTest, TheFirstInstanceIntrinsicNamesWhatAnIdSelfOrAnObjectIndexNames)
{
    const auto x = [](const char* label, const std::string& target) {
        return SayWith(std::string("m ") + label + " x ", CallValue("@@GetInstance@@", {target}) + PushVar("stacktop.x"));
    };
    const std::vector<std::string> stages = {
        CallValue("instance_create_depth", {PushInt(100), PushInt(80), PushInt(0), PushInt(1)}) + "pop.v.v self.b\n",
        x("own id", PushVar("self.id")) + x("self", PushInt(-1)) + x("box id", PushVar("self.b")) +
            x("object index", PushInt(1)) + Call("game_end")};
    const EngineRunOptions options = GuardedErrorsApart(60, 300);
    const EngineOutcome run = Play(StagedGame(stages), {"m "}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errorConsole;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"m own id x 10", "m self x 10", "m box id x 100", "m object index x 100"}))
        << run.all << run.errorConsole;
}
