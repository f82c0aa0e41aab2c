// End to end: every road by which an instance joins or leaves the id map, with two instances
// placed under one id (a game file may place twins). Whichever twin goes, and by whatever
// road, the id map must keep no entry of a freed instance and lose none of a live one; the
// sanitizer build reads a stale entry when the rooms are cleared at game end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceIdMapGameTest : public EngineGameTest {
protected:
    InstanceIdMapGameTest() : EngineGameTest("/tmp/pw_idmap_XXXXXX") {}
};

struct BoxEvent {
    int type, sub;
    std::string body;
};

// Object 0 the staged controller running `stages` (id 100001 in room 0), object 1 a box placed
// twice under id 100002, at (50, 50) and (90, 90), object 2 a plain box to change into; room 1
// is empty.
Bytes TwinsGame(const std::vector<std::string>& stages, const std::vector<BoxEvent>& boxEvents, bool keptRoom)
{
    GameDataWriter w;
    w.AddSprite(Box());
    AddStagedController(w, stages);
    ObjectDef box = Wearing("obj_box", 0);
    for (const BoxEvent& e : boxEvents)
        box.events.push_back({e.type, e.sub,
                              Code(w, "pwl_Object_obj_box_" + std::to_string(e.type) + "_" + std::to_string(e.sub),
                                   e.body)});
    w.AddObject(box);
    w.AddObject(Wearing("obj_other", 0));
    RoomDef room0 = SmallRoom({At(0, 100001, 10, 10), At(1, 100002, 50, 50), At(1, 100002, 90, 90)});
    room0.persistent = keptRoom;
    w.AddRoom(room0);
    w.AddRoom(SmallRoom());
    w.header().roomOrder = {0, 1};
    return w.Build();
}

std::string Report()
{
    return SayWith("m boxes ", CallValue("instance_number", {PushInt(1)})) +
           SayWith("m box ", CallValue("instance_exists", {PushInt(100002)}));
}

std::string AtSecond(const std::string& body) { return IfEquals("self.x", 90, body); }
std::string AtFirst(const std::string& body) { return IfEquals("self.x", 50, body); }

TEST_F(InstanceIdMapGameTest, EveryRoadInAndOutOfTheIdMapKeepsItTrueForTwins)
{
    const std::string second = Call("position_destroy", {PushInt(91), PushInt(91)});
    const std::string first = Call("position_destroy", {PushInt(51), PushInt(51)});
    const std::string end = Report() + Call("game_end");
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string save = Call("game_save", {PushText("twins.sav")}) + Set("self.s", 99) +
                             Call("game_load", {PushText("twins.sav")});
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string wake = Call("instance_activate_object", {PushInt(1)});
    const std::string selfDestroy = Call("instance_destroy");
    // A restart brings the controller back at its first stage: a file says it has been.
    const auto restartOnce = [&](const std::string& flag) {
        return CallValue("file_exists", {PushText(flag)}) + "pop.v.v self.f\n" +
               IfEquals("self.f", 0,
                        CallValue("file_text_open_write", {PushText(flag)}) + "pop.v.v self.h\n" +
                            Call("file_text_close", {PushVar("self.h")}) + second + Call("game_restart"));
    };
    const struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<BoxEvent> boxEvents;
        bool kept;
        std::vector<std::string> lines;
    } rows[] = {
        {"the game restarted", {restartOnce("restarted"), second, end}, {}, false, {"m boxes 1", "m box 1"}},
        {"the game restarted from a kept room", {restartOnce("restarted kept"), toRoom1, toRoom0, second, end}, {}, true,
         {"m boxes 1", "m box 1"}},
        {"a kept room left and entered again", {toRoom1, toRoom0, second, end}, {}, true, {"m boxes 1", "m box 1"}},
        {"a kept room left with its twins asleep", {sleep + toRoom1, toRoom0, wake, second, end}, {}, true,
         {"m boxes 1", "m box 1"}},
        {"saved and loaded", {save, second, end}, {}, false, {"m boxes 1", "m box 1"}},
        {"saved and loaded with the twins asleep", {sleep, save, wake, second, end}, {}, false,
         {"m boxes 1", "m box 1"}},
        {"saved away from a kept room whose twins sleep, loaded, entered and woken",
         {sleep + toRoom1, save, toRoom0, wake, Report() + second, end}, {}, true,
         {"m boxes 2", "m box 1", "m boxes 1", "m box 1"}},
        {"a twin changed into another object",
         {"", SayWith("m others ", CallValue("instance_number", {PushInt(2)})) + second, end}, {{3, 0, AtSecond(Call("instance_change", {PushInt(2), PushInt(1)}))}},
         false, {"m others 1", "m boxes 1", "m box 1"}},
        {"a twin destroys itself at room end", {toRoom1, toRoom0, end}, {{7, 5, AtSecond(selfDestroy)}}, false,
         {"m boxes 2", "m box 1"}},
        {"a twin destroys itself at room end of a kept room", {toRoom1, toRoom0, end}, {{7, 5, AtSecond(selfDestroy)}},
         true, {"m boxes 1", "m box 1"}},
        {"a twin destroys itself at game end", {end}, {{7, 3, AtSecond(selfDestroy)}}, false, {"m boxes 2", "m box 1"}},
        {"the second destroyed in the first's destroy event", {first, end}, {{1, 0, AtFirst(second)}}, false,
         {"m boxes 0", "m box 0"}},
        {"the second destroyed in the first's clean up", {first, end}, {{12, 0, AtFirst(second)}}, false,
         {"m boxes 0", "m box 0"}},
        {"the collector forced between", {second + Call("gc_collect"), "", end}, {}, false, {"m boxes 1", "m box 1"}},
        {"a twin carried out and destroyed there", {"", toRoom1, Report() + Call("instance_destroy", {PushInt(100002)}), toRoom0, end},
         {{3, 0, AtSecond(Set("self.persistent", 1))}}, false, {"m boxes 1", "m box 1", "m boxes 2", "m box 1"}},
        // The kept room's own instance of the carried one's id takes over its state (and place),
        // and the carried one leaves: one box, at the second twin's place, is left to destroy.
        {"a twin carried out, back to its kept room", {"", toRoom1, toRoom0, second, end},
         {{3, 0, AtSecond(Set("self.persistent", 1))}}, true, {"m boxes 0", "m box 0"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard
        const EngineOutcome run = Play(TwinsGame(r.stages, r.boxEvents, r.kept), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, r.lines) << run.all;
    }
}

}  // namespace
