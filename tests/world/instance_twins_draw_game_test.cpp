// Every awake, visible instance is drawn once a frame, in every draw pass, when two of them share
// an id (twins). The twins are made as a game makes them: a persistent box placed by room 2 under
// 100050 is carried into the kept room 1, marked x 111 and put to sleep there; room 2 entered
// again places its record anew (x 30), which is carried into room 1 too, and the sleeper is woken.
// The box says its x in each pass it runs; the pass walks read instances off the room's active
// list (a game without layers) or off the layers' instance elements (dynamic layers made by depth,
// or a layer the rooms name).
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

class InstanceTwinsDrawGameTest : public EngineGameTest {
protected:
    InstanceTwinsDrawGameTest() : EngineGameTest("/tmp/pw_twindraw_XXXXXX") {}
};

using Rooms = TwinRoomKind;

std::string With(const std::string& pushTarget, const std::string& body)
{
    static int labels = 0;
    const std::string l = "twindraw" + std::to_string(labels++);
    return pushTarget + "pushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

Bytes TwinGame(const std::vector<std::string>& stages, Rooms rooms) { return DrawingTwinGame(stages, rooms); }

const std::string kToRoom1 = Call("room_goto", {PushInt(1)});
const std::string kToRoom2 = Call("room_goto", {PushInt(2)});
const std::string kSleep = Call("instance_deactivate_object", {PushInt(1)});
const std::string kWake = Call("instance_activate_object", {PushInt(1)});
// Runs `body` on the twin whose x is `x`.
std::string OnTwin(int x, const std::string& body) { return With("push.i 1\n", IfEquals("self.x", x, body)); }

// Both twins awake in room 1, the older (x 111) woken after the newer (x 30) came in.
const std::vector<std::string> kBothAwake = {kToRoom2, kToRoom1, With("push.i 1\n", Set("self.x", 111)) + kSleep + kToRoom2,
                                             kToRoom1, kWake};

TEST_F(InstanceTwinsDrawGameTest, EveryAwakeTwinIsDrawnOnceInEveryPass)
{
    struct Row {
        const char* label;
        std::vector<std::string> story;
        std::vector<int> drawn;
        bool layersOnly = false;
    };
    const std::string saveAndLoad = Call("game_save", {PushText("t.sav")}) + Call("game_load", {PushText("t.sav")});
    // The twins alone on a layer of their own, then its instances destroyed.
    const std::string toTheirLayer = CallValue("layer_create", {PushInt(-20), PushText("Twins")}) +
                                     "pop.v.v global.t\n" + With("push.i 1\n", PushVar("global.t") + "pop.v.v self.layer\n");
    const std::string destroyLayer = Call("layer_destroy_instances", {PushText("Twins")});
    const Row rows[] = {
        {"both awake", kBothAwake, {30, 111}},
        {"both put to sleep and woken again", Then(kBothAwake, {kSleep, kWake}), {30, 111}},
        {"the older one put to sleep and woken alone", Then(kBothAwake, {OnTwin(111, Call("instance_deactivate_object", {PushVar("self.id")})), OnTwin(111, "") + kWake}), {30, 111}},
        {"the older one moved to another depth", Then(kBothAwake, {OnTwin(111, Set("self.depth", -7))}), {30, 111}},
        {"the newer one moved to another depth", Then(kBothAwake, {OnTwin(30, Set("self.depth", -7))}), {30, 111}},
        {"the newer one destroyed", Then(kBothAwake, {OnTwin(30, Call("instance_destroy"))}), {111}},
        {"the older one destroyed", Then(kBothAwake, {OnTwin(111, Call("instance_destroy"))}), {30}},
        {"the older one made invisible", Then(kBothAwake, {OnTwin(111, Set("self.visible", 0))}), {30}},
        {"both awake, saved and loaded", Then(kBothAwake, {saveAndLoad}), {30, 111}},
        {"both moved to a layer of their own", Then(kBothAwake, {toTheirLayer}), {30, 111}, true},
        {"the instances of their layer destroyed", Then(kBothAwake, {toTheirLayer, destroyLayer}), {}, true},
    };
    for (const Rooms rooms : {Rooms::NoLayers, Rooms::DepthLayers, Rooms::NamedLayer}) {
        for (const Row& row : rows) {
            if (row.layersOnly && rooms == Rooms::NoLayers) continue;
            SCOPED_TRACE(std::string(rooms == Rooms::NoLayers      ? "no layers, "
                                     : rooms == Rooms::DepthLayers ? "layers by depth, "
                                                                   : "a named layer, ") +
                         row.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = row.story;
            stages[0] = Set("global.d", 0) + stages[0];
            stages.push_back(Set("global.d", 1));
            stages.push_back(Set("global.d", 0) + Call("game_end"));
            EngineOutcome run = Play(TwinGame(stages, rooms), {"m "}, GuardedErrorsApart(60, 300));
            std::sort(run.lines.begin(), run.lines.end());
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            EXPECT_EQ(run.lines, SaidByEveryPass(row.drawn)) << run.errorConsole;
        }
    }
}

}  // namespace
