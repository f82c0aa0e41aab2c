// End to end: an instance asleep in a kept room the game has left stays findable by its id, but
// it is that room's. What game code in another room does by that id to place an instance among
// the running room's layers (add it to a layer, set its layer or its depth, build an element
// the running room holds for its id, destroy a layer holding such an element) leaves it off the
// running room's layers and, once the game is back and wakes it, on its own layer at its own
// depth, in the run that did it and in a fresh run that loads a save made away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "kept_room_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class KeptRoomSleeperGameTest : public EngineGameTest {
protected:
    KeptRoomSleeperGameTest() : EngineGameTest("/tmp/pw_keptsleeper_XXXXXX") {}
};

// Room 1 has a layer of its own under Mid's id ("Other", id 1, depth 300), Far (id 4, depth 100),
// which room 0 lacks, and Top (id 3).
Bytes SleeperGame(const std::vector<std::string>& stages, bool otherKept)
{
    return pwtest::KeptRoomGame("keptsleeper", stages,
                                {InstanceLayer("Far", 4, 100, {}), InstanceLayer("Other", 1, 300, {}),
                                 InstanceLayer("Top", 3, 0, {})},
                                otherKept);
}

std::string Count(const std::string& label, int layerId)
{
    return SayWith(label, CallValue("array_length", {CallValue("layer_get_all_elements", {PushInt(layerId)})}));
}

TEST_F(KeptRoomSleeperGameTest, WhatAnotherRoomDoesByItsIdLeavesTheSleeperOnItsOwnLayer)
{
    const std::string sleep = Call("instance_deactivate_object", {PushInt(kThing)});
    const std::string wake = Call("instance_activate_object", {PushInt(kThing)});
    const std::string away = Call("room_goto", {PushInt(1)});
    const std::string back = Call("room_goto", {PushInt(0)});
    const std::string save = Call("game_save", {PushText("s.sav")});
    // Read in the room away: the thing's layer as another room sees it, and whether the running
    // room's layer of Mid's id takes it for its own.
    const std::string seen = SayWith("m away layer ", CallValue("variable_instance_get", {PushInt(kThing), PushText("layer")})) +
                             SayWith("m away has ", CallValue("layer_has_instance", {PushInt(1), PushInt(kThing)}));
    const std::string report =
        WithId(kThing, "r",
             SayWith("m layer ", PushVar("self.layer")) +
                 SayWith("m name ", CallValue("layer_get_name", {PushVar("self.layer")})) +
                 SayWith("m depth ", PushVar("self.depth"))) +
        SayWith("m on mid ", CallValue("layer_has_instance", {PushInt(1), PushInt(kThing)})) + Count("m mid ", 1) +
        Set("global.show", 1);
    const std::string end = Set("global.show", 0) + Call("game_end");
    const std::vector<std::string> home = {"m layer 1", "m name Mid", "m depth 200", "m on mid 1", "m mid 1", "m drawn"};
    const struct Case {
        const char* label;
        std::string atHome;               // run in room 0 before the thing sleeps
        std::vector<std::string> inOther;  // one stage a step, the first in room 1
        std::vector<std::string> away;     // the lines printed away
        bool otherKept = false;
        // A save made in a stage away is loaded in a fresh run too, which prints the lines of the
        // stages after the save's: these away, then the home lines.
        bool saved = false;
        std::vector<std::string> awayAfterSave = {};
    } cases[] = {
        {"nothing", "", {seen + save}, {"m away layer -1", "m away has -1"}, false, true},
        {"added to the running room's layer of Mid's id",
         "",
         {Call("layer_add_instance", {PushInt(1), PushInt(kThing)}) + seen + Count("m other ", 1)},
         {"m away layer -1", "m away has -1", "m other 0"}},
        {"its layer set by name to the running room's layer of Mid's id",
         "",
         {Call("variable_instance_set", {PushInt(kThing), PushText("layer"), PushInt(1)}) + seen + Count("m other ", 1)},
         {"m away layer -1", "m away has -1", "m other 0"}},
        {"its layer set by id to a layer only the running room has",
         "",
         {PushInt(4) + PushInt(kThing) + "pop.v.v stacktop.layer\n" + Count("m far ", 4) + save},
         {"m far 0"},
         false,
         true},
        {"its depth set",
         "",
         {Call("variable_instance_set", {PushInt(kThing), PushText("depth"), PushInt(50)}) + seen + save,
          SayWith("m away depth ", CallValue("variable_instance_get", {PushInt(kThing), PushText("depth")}))},
         {"m away layer -1", "m away has -1", "m away depth 200"},
         false,
         true,
         {"m away depth 200"}},
        {"added to a kept running room's layer, which is left and entered again",
         "",
         {Call("layer_add_instance", {PushInt(1), PushInt(kThing)}), back, away, seen + Count("m other ", 1)},
         {"m away layer -1", "m away has -1", "m other 0"},
         true},
        // An element that holds only the thing's id, put on room 1's layer from room 0 before
        // the game goes there: room 1 builds it when entered.
        {"an element for its id on the running room's layer",
         Call("layer_set_target_room", {PushInt(1)}) + Call("layer_add_instance", {PushInt(1), PushInt(kThing)}) +
             Call("layer_reset_target_room"),
         {seen + Count("m other ", 1)},
         {"m away layer -1", "m away has -1", "m other 1"}},
        {"an element for its id on the running room's layer, which is destroyed",
         Call("layer_set_target_room", {PushInt(1)}) + Call("layer_add_instance", {PushInt(1), PushInt(kThing)}) +
             Call("layer_reset_target_room"),
         {Call("layer_destroy", {PushInt(1)}) + seen + save},
         {"m away layer -1", "m away has -1"},
         false,
         true},
    };
    const EngineRunOptions options = GuardedErrorsApart(60, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> stages = {Set("global.show", 0) + c.atHome, sleep, away};
        stages.insert(stages.end(), c.inOther.begin(), c.inOther.end());
        stages.insert(stages.end(), {back, wake, report, end});
        const EngineOutcome run = Play(SleeperGame(stages, c.otherKept), {"m "}, options);
        std::vector<std::string> want = c.away;
        want.insert(want.end(), home.begin(), home.end());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, want) << run.all << run.errorConsole;
        if (!c.saved) continue;
        SCOPED_TRACE("loaded in a fresh run");
        stages[0] = Set("global.show", 0) + Set("self.s", 99) + Call("game_load", {PushText("s.sav")});
        const EngineOutcome loaded = Play(SleeperGame(stages, c.otherKept), {"m "}, options);
        EXPECT_FALSE(loaded.timedOut);
        EXPECT_EQ(loaded.status, 0) << loaded.all << loaded.errorConsole;
        std::vector<std::string> after = c.awayAfterSave;
        after.insert(after.end(), home.begin(), home.end());
        EXPECT_EQ(loaded.lines, after) << loaded.all << loaded.errorConsole;
    }
}

}  // namespace
