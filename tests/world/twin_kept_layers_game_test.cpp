// Stories: a box asleep on a layer of its own in a kept room keeps that layer while its twin (a
// box under the same id) is carried into the room, out of it and back, whatever elements the
// room kept under the id meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "twin_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class TwinKeptLayersGameTest : public EngineGameTest {
protected:
    TwinKeptLayersGameTest() : EngineGameTest("/tmp/pw_twinkept_XXXXXX") {}
};

std::string With(const std::string& pushTarget, const std::string& body)
{
    static int labels = 0;
    const std::string l = "twinkept" + std::to_string(labels++);
    return pushTarget + "pushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}
std::string OnTwin(int x, const std::string& body) { return With("push.i 1\n", IfEquals("self.x", x, body)); }

const std::string kToRoom0 = Call("room_goto", {PushInt(0)});
const std::string kToRoom1 = Call("room_goto", {PushInt(1)});
const std::string kToRoom2 = Call("room_goto", {PushInt(2)});
const std::string kWake = Call("instance_activate_object", {PushInt(1)});

// The box at x 30 (the first placed by room 2, carried into room 1) goes alone onto a new layer
// "Own", moves to x 111 and sleeps; room 2, entered again, places its twin at x 30.
const std::string kSleepOnOwn = CallValue("layer_create", {PushInt(-20), PushText("Own")}) + "pop.v.v global.t\n" +
                                OnTwin(30, PushVar("global.t") + "pop.v.v self.layer\n" + Set("self.x", 111)) +
                                OnTwin(111, Call("instance_deactivate_object", {PushVar("self.id")})) + kToRoom2;

// Each awake box says the name of its layer and whether it is on one.
std::string Report()
{
    std::string out;
    for (int x : {30, 111})
        out += OnTwin(x, SayWith("m " + std::to_string(x) + " on ", CallValue("layer_get_name", {PushVar("self.layer")})));
    return out + SayWith("m n ", CallValue("instance_number", {PushInt(1)}));
}

TEST_F(TwinKeptLayersGameTest, ASleeperKeepsItsOwnLayerWhileItsTwinComesAndGoes)
{
    struct Row {
        const char* label;
        std::vector<std::string> story;
    };
    const std::vector<Row> rows = {
        {"the twin carried in", {kToRoom2, kToRoom1, kSleepOnOwn, kToRoom1, kWake}},
        {"the twin carried in, out to room 2 and back", {kToRoom2, kToRoom1, kSleepOnOwn, kToRoom1, kToRoom2, kToRoom1, kWake}},
        {"the twin carried in, out to room 0 and back", {kToRoom2, kToRoom1, kSleepOnOwn, kToRoom1, kToRoom0, kToRoom1, kWake}},
        {"the twin carried in, out and back twice",
         {kToRoom2, kToRoom1, kSleepOnOwn, kToRoom1, kToRoom2, kToRoom1, kToRoom0, kToRoom1, kWake}},
    };
    for (const bool named : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(named ? "a named layer, " : "layers by depth, ") + row.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = row.story;
            stages[0] = Set("global.d", 0) + stages[0];
            stages.push_back(Report());
            stages.push_back(Call("game_end"));
            EngineOutcome run = Play(DrawingTwinGame(stages, named ? TwinRoomKind::NamedLayer : TwinRoomKind::DepthLayers),
                                     {"m "}, GuardedErrorsApart(60, 300));
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            std::vector<std::string> own, count;
            for (const std::string& l : run.lines) {
                if (l.rfind("m 111 on ", 0) == 0) own.push_back(l);
                if (l.rfind("m n ", 0) == 0) count.push_back(l);
            }
            EXPECT_EQ(own, std::vector<std::string>{"m 111 on Own"}) << run.all;
            EXPECT_EQ(count, std::vector<std::string>{"m n 2"}) << run.all;
            EXPECT_EQ(run.errorConsole.find("integrity"), std::string::npos) << run.errorConsole;
        }
    }
}

// The twins game with a second kept room, 3, which places nothing of its own either.
Bytes TwoKeptRoomsGame(const std::vector<std::string>& stages, bool named)
{
    GameDataWriter w;
    if (named) LayerGameHeader(w, "twinkept", 320, 240);
    w.AddSprite(Box());
    AddStagedController(w, stages);
    ObjectDef box = Wearing("obj_pbox", 0);
    box.persistent = true;
    box.events = {{8, 0, Code(w, "pwl_Object_obj_pbox_Draw_0", IfEquals("global.d", 1, SayWith("m draw x ", PushVar("self.x"))))}};
    w.AddObject(box);
    const auto rooms = TwinRooms(named, 1);
    RoomDef r3 = rooms[1];
    for (const RoomDef& r : rooms) w.AddRoom(r);
    w.AddRoom(r3);
    w.header().roomOrder = {0, 1, 2, 3};
    return w.Build();
}

// Three twins: the first asleep on its own layer in room 1, the second asleep in room 3, the
// third carried into room 1. Every id look-up may meet the one asleep in the room left behind.
TEST_F(TwinKeptLayersGameTest, ASleeperKeepsItsOwnLayerWhileATwinSleepsInAnotherKeptRoom)
{
    const std::string toRoom3 = Call("room_goto", {PushInt(3)});
    const std::string sleep222 = OnTwin(30, Set("self.x", 222)) +
                                 OnTwin(222, Call("instance_deactivate_object", {PushVar("self.id")})) + kToRoom2;
    const std::vector<std::string> story = {kToRoom2, kToRoom1, kSleepOnOwn, toRoom3, sleep222, kToRoom1, kWake};
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named layer" : "layers by depth");
        std::filesystem::remove_all(dir / "xdg");
        std::vector<std::string> stages = story;
        stages[0] = Set("global.d", 0) + stages[0];
        stages.push_back(Report() + Set("global.d", 1));
        stages.push_back(Set("global.d", 0) + Call("game_end"));
        EngineOutcome run = Play(TwoKeptRoomsGame(stages, named), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        std::sort(run.lines.begin(), run.lines.end());
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m 111 on Own", std::string(named ? "m 30 on Inst" : "m 30 on -1"),
                                                       "m draw x 111", "m draw x 30", "m n 2"}))
            << run.all << run.errorConsole;
    }
}

}  // namespace
