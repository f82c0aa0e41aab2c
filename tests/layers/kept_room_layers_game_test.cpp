// End to end: an instance of a kept room keeps its layer while the game is away from the room,
// asleep or awake, and a saved game loaded back (in a fresh run, or in the very step of the save)
// gives it back the same layer: once the game is back in the room and the instance is awake, it
// is on the layer it was on in the run that saved, with that layer's elements, and is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "kept_room_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class KeptRoomLayersGameTest : public EngineGameTest {
protected:
    KeptRoomLayersGameTest() : EngineGameTest("/tmp/pw_keptlayers_XXXXXX") {}
};

// Room 1 has a Top layer of its own and nothing else.
Bytes KeptRoomGame(const std::vector<std::string>& stages)
{
    return pwtest::KeptRoomGame("keptlayers", stages, {InstanceLayer("Top", 3, 0, {})});
}

TEST_F(KeptRoomLayersGameTest, AnInstanceOfAKeptRoomComesBackOnItsLayerAfterTheGameIsAwayOrLoaded)
{
    const std::string sleep = Call("instance_deactivate_object", {PushInt(kThing)});
    const std::string wake = Call("instance_activate_object", {PushInt(kThing)});
    const std::string away = Call("room_goto", {PushInt(1)});
    const std::string back = Call("room_goto", {PushInt(0)});
    const std::string save = Call("game_save", {PushText("k.sav")});
    const std::string load = Set("self.s", 99) + Call("game_load", {PushText("k.sav")});
    // The thing's layer (its id and name), the number of that layer's elements and the instance
    // its first one holds; the thing is drawn in this frame only.
    const std::string report =
        WithId(kThing, "r",
             SayWith("m layer ", PushVar("self.layer")) +
                 SayWith("m name ", CallValue("layer_get_name", {PushVar("self.layer")})) +
                 SayWith("m elements ",
                         CallValue("array_length", {CallValue("layer_get_all_elements", {PushVar("self.layer")})})) +
                 SayWith("m holds ",
                         CallValue("layer_instance_get_instance",
                                   {CallValue("array_get", {CallValue("layer_get_all_elements", {PushVar("self.layer")}),
                                                            PushInt(0)})}))) +
        Set("global.show", 1);
    const std::string end = Set("global.show", 0) + Call("game_end");
    // The thing moved onto a layer made at run time, or left on its layer from the room's data.
    const struct Kind {
        const char* label;
        std::string setUp;
        std::vector<std::string> lines;
    } kinds[] = {
        {"on a layer of the room's data", "", {"m layer 1", "m name Mid", "m elements 1", "m holds 100002", "m drawn"}},
        {"on a layer made at run time",
         WithId(kThing, "s", CallValue("layer_create", {PushInt(100), PushText("Run")}) + "pop.v.v self.layer\n"),
         {"m layer 4", "m name Run", "m elements 1", "m holds 100002", "m drawn"}},
    };
    const struct Row {
        const char* label;
        bool asleep, leaves;
    } rows[] = {
        {"asleep in the kept room left behind", true, true},
        {"awake in the kept room left behind", false, true},
        {"asleep in the running room", true, false},
    };
    const EngineRunOptions options = GuardedErrorsApart(60, 240);
    for (const Kind& k : kinds)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(k.label) + ", " + r.label);
            // Stage 3 saves (and, for the same-step load, loads); the game goes on from stage 4.
            const auto stages = [&](const std::string& atSave) {
                return std::vector<std::string>{Set("global.show", 0) + k.setUp,
                                                r.asleep ? sleep : "",
                                                r.leaves ? away : "",
                                                atSave,
                                                r.leaves ? back : "",
                                                r.asleep ? wake : "",
                                                report,
                                                end};
            };
            const EngineOutcome saving = Play(KeptRoomGame(stages(save)), {"m "}, options);
            EXPECT_FALSE(saving.timedOut);
            EXPECT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
            EXPECT_EQ(saving.lines, k.lines) << saving.all << saving.errorConsole;
            std::vector<std::string> fresh = stages(save);
            fresh[0] = Set("global.show", 0) + load;
            const struct Road {
                const char* label;
                std::vector<std::string> stages;
            } roads[] = {{"loaded in a fresh run", fresh}, {"loaded in the step of the save", stages(save + load)}};
            for (const Road& road : roads) {
                SCOPED_TRACE(road.label);
                const EngineOutcome run = Play(KeptRoomGame(road.stages), {"m "}, options);
                EXPECT_FALSE(run.timedOut);
                EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
                EXPECT_EQ(run.lines, saving.lines) << run.all << run.errorConsole;
            }
        }
}

}  // namespace
