// Two instances sharing an id (twins) on layers of their own, moved, destroyed with their layer,
// changed, carried, restarted and destroyed while the other draws: each pass must meet every
// awake twin once, and no element may outlive the twin it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "support/sequence_game_parts.h"
#include "twin_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceTwinsLayersGameTest : public EngineGameTest {
protected:
    InstanceTwinsLayersGameTest() : EngineGameTest("/tmp/pw_twinlayers_XXXXXX") {}
};

std::string With(const std::string& pushTarget, const std::string& body)
{
    static int labels = 0;
    const std::string l = "twinlayers" + std::to_string(labels++);
    return pushTarget + "pushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

// The drawing twins game: by depth, on the named layer, or with no layers at all.
Bytes TwinGame(const std::vector<std::string>& stages, bool named, const std::string& drawFirst = "",
               bool noLayers = false)
{
    const TwinRoomKind kind = noLayers ? TwinRoomKind::NoLayers : named ? TwinRoomKind::NamedLayer : TwinRoomKind::DepthLayers;
    return DrawingTwinGame(stages, kind, drawFirst);
}

const std::string kToRoom1 = Call("room_goto", {PushInt(1)});
const std::string kToRoom2 = Call("room_goto", {PushInt(2)});
const std::string kSleep = Call("instance_deactivate_object", {PushInt(1)});
const std::string kWake = Call("instance_activate_object", {PushInt(1)});
std::string OnTwin(int x, const std::string& body) { return With("push.i 1\n", IfEquals("self.x", x, body)); }
const std::vector<std::string> kBothAwake = {kToRoom2, kToRoom1,
                                             With("push.i 1\n", Set("self.x", 111)) + kSleep + kToRoom2, kToRoom1,
                                             kWake};

// The twin whose x is `x` alone on a new layer `name`.
std::string OwnLayer(int x, const char* name)
{
    return CallValue("layer_create", {PushInt(-20), PushText(name)}) + "pop.v.v global.t\n" +
           OnTwin(x, PushVar("global.t") + "pop.v.v self.layer\n");
}
std::string FirstElementOf(const char* layer)
{
    return CallValue("array_get", {CallValue("layer_get_all_elements", {PushText(layer)}), PushInt(0)});
}
// Destroys the other box (x `victim`) from the Draw event of the box whose x is `killer`, once.
std::string KillInDraw(int killer, int victim)
{
    return IfEquals("global.k", 1,
                    IfEquals("self.x", killer,
                             Set("global.k", 0) + With("push.i 1\n", IfEquals("self.x", victim, Call("instance_destroy")))));
}

struct Row {
    const char* label;
    std::vector<std::string> story;
    std::vector<int> drawn;
    std::string drawFirst = "";
};

void RunRows(InstanceTwinsLayersGameTest& t, const std::vector<Row>& rows, const std::filesystem::path& dir,
             const std::function<EngineOutcome(const Bytes&)>& play)
{
    for (const bool named : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(named ? "a named layer, " : "layers by depth, ") + row.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = row.story;
            stages[0] = Set("global.d", 0) + Set("global.k", 0) + stages[0];
            stages.push_back(Set("global.d", 1));
            stages.push_back(Set("global.d", 0) + Call("game_end"));
            EngineOutcome run = play(TwinGame(stages, named, row.drawFirst));
            std::sort(run.lines.begin(), run.lines.end());
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            EXPECT_EQ(run.lines, SaidByEveryPass(row.drawn)) << run.errorConsole;
        }
    }
}

TEST_F(InstanceTwinsLayersGameTest, TwinsOnLayersOfTheirOwn)
{
    const std::string destroyAll = With("push.i 1\n", Call("instance_destroy"));
    const std::vector<Row> rows = {
        {"the older alone on its layer, its instances destroyed",
         Then(kBothAwake, {OwnLayer(111, "Own"), Call("layer_destroy_instances", {PushText("Own")})}), {30}},
        {"the newer alone on its layer, its instances destroyed",
         Then(kBothAwake, {OwnLayer(30, "Own"), Call("layer_destroy_instances", {PushText("Own")})}), {111}},
        {"the older alone on its layer, the layer destroyed",
         Then(kBothAwake, {OwnLayer(111, "Own"), Call("layer_destroy", {PushText("Own")})}), {30}},
        {"the newer alone on its layer, the layer destroyed",
         Then(kBothAwake, {OwnLayer(30, "Own"), Call("layer_destroy", {PushText("Own")})}), {111}},
        {"the older's layer's instances destroyed, then every box",
         Then(kBothAwake, {OwnLayer(111, "Own"), Call("layer_destroy_instances", {PushText("Own")}), destroyAll, ""}), {}},
        {"the newer's layer's instances destroyed, then every box",
         Then(kBothAwake, {OwnLayer(30, "Own"), Call("layer_destroy_instances", {PushText("Own")}), destroyAll, ""}), {}},
        {"the older's element moved to another layer",
         Then(kBothAwake, {OwnLayer(111, "Own") + CallValue("layer_create", {PushInt(-30), PushText("Other")}) + "pop.v.v global.o\n",
                           Call("layer_element_move", {FirstElementOf("Own"), PushVar("global.o")})}), {30, 111}},
        {"the older's element moved, then the newer destroyed",
         Then(kBothAwake, {OwnLayer(111, "Own") + CallValue("layer_create", {PushInt(-30), PushText("Other")}) + "pop.v.v global.o\n",
                           Call("layer_element_move", {FirstElementOf("Own"), PushVar("global.o")}),
                           OnTwin(30, Call("instance_destroy"))}), {111}},
        {"the older's element moved, then the older destroyed",
         Then(kBothAwake, {OwnLayer(111, "Own") + CallValue("layer_create", {PushInt(-30), PushText("Other")}) + "pop.v.v global.o\n",
                           Call("layer_element_move", {FirstElementOf("Own"), PushVar("global.o")}),
                           OnTwin(111, Call("instance_destroy"))}), {30}},
        {"the newer alone on its layer, the layer destroyed, then the room left and entered again",
         Then(kBothAwake, {OwnLayer(30, "Own"), Call("layer_destroy", {PushText("Own")}), kToRoom2, kToRoom1, kWake}), {111}},
        // The id names the newer twin: it is the one put to sleep, and it escapes the destroy.
        {"the id's twin asleep, the awake boxes destroyed, the boxes woken",
         Then(kBothAwake, {OnTwin(111, Call("instance_deactivate_object", {PushVar("self.id")})), OnTwin(111, Call("instance_destroy")), kWake}), {30}},
        {"the newer destroys the older in its Draw, then the boxes woken",
         Then(kBothAwake, {Set("global.k", 1), "", kWake}), {30}, KillInDraw(30, 111)},
        // An element taken away whatever its kind leaves its instance alive and undrawn.
        {"the older's element taken away, then the newer destroyed",
         Then(kBothAwake, {OwnLayer(111, "Own"), Call("layer_sprite_destroy", {FirstElementOf("Own")}),
                           OnTwin(30, Call("instance_destroy")), ""}), {}},
        {"the older changed into its own object", Then(kBothAwake, {OnTwin(111, Call("instance_change", {PushInt(1), PushInt(0)}))}), {30, 111}},
        {"the newer changed into its own object", Then(kBothAwake, {OnTwin(30, Call("instance_change", {PushInt(1), PushInt(0)}))}), {30, 111}},
        // Awake twins carried into one room become one, the first carried taking the state of the
        // second (as without layers): one box is left to draw.
        {"both carried to room 0", Then(kBothAwake, {Call("room_goto", {PushInt(0)})}), {111}},
        {"both carried to room 0 and back", Then(kBothAwake, {Call("room_goto", {PushInt(0)}), kToRoom1}), {111}},
        {"the room restarted", Then(kBothAwake, {Call("room_restart")}), {111}},
        {"the newer destroys the older in its Draw", Then(kBothAwake, {Set("global.k", 1), ""}), {30}, KillInDraw(30, 111)},
        {"the older destroys the newer in its Draw", Then(kBothAwake, {Set("global.k", 1), ""}), {111}, KillInDraw(111, 30)},
        {"the older's layer destroyed, saved and loaded",
         Then(kBothAwake, {OwnLayer(111, "Own"), Call("layer_destroy", {PushText("Own")}),
                           Call("game_save", {PushText("t.sav")}) + Call("game_load", {PushText("t.sav")})}), {30}},
    };
    RunRows(*this, rows, dir, [&](const Bytes& game) { return Play(game, {"m "}, GuardedErrorsApart(60, 300)); });
}

// layer_add_instance names an instance by id, which names one twin: adding it twice moves that
// one, and the other stays drawn where it was.
TEST_F(InstanceTwinsLayersGameTest, TwinAddedByIdTwiceLeavesBothDrawn)
{
    std::filesystem::remove_all(dir / "xdg");
    std::vector<std::string> stages = kBothAwake;
    stages[0] = Set("global.d", 0) + stages[0];
    stages.push_back(CallValue("layer_create", {PushInt(-20), PushText("Own")}) + "popz.v\n" +
                     With("push.i 1\n", Call("layer_add_instance", {PushText("Own"), PushVar("self.id")}) +
                                            Call("layer_add_instance", {PushText("Own"), PushVar("self.id")})));
    stages.push_back(Set("global.d", 1));
    stages.push_back(Set("global.d", 0) + Call("game_end"));
    EngineOutcome run = Play(TwinGame(stages, true), {"m "}, GuardedErrorsApart(60, 300));
    std::sort(run.lines.begin(), run.lines.end());
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, SaidByEveryPass({30, 111})) << run.errorConsole;
    EXPECT_EQ(run.errorConsole.find("multiple times"), std::string::npos) << run.errorConsole;
}

// Twins on layers, the game restarted once: the story plays again from its start.
TEST_F(InstanceTwinsLayersGameTest, TwinsThroughAGameRestart)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named layer" : "layers by depth");
        std::filesystem::remove_all(dir / "xdg");
        std::vector<std::string> stages = Then(kBothAwake, {OwnLayer(111, "Own"),
            CallValue("variable_global_exists", {PushText("r")}) + "pop.v.v global.e\n" +
            IfEquals("global.e", 0, Set("global.r", 1) + Call("game_restart"))});
        stages[0] = Set("global.d", 0) + stages[0];
        stages.push_back(Set("global.d", 1));
        stages.push_back(Set("global.d", 0) + Call("game_end"));
        EngineOutcome run = Play(TwinGame(stages, named), {"m "}, GuardedErrorsApart(60, 300));
        std::sort(run.lines.begin(), run.lines.end());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, SaidByEveryPass({30, 111})) << run.errorConsole;
    }
}

// Without layers, awake twins carried into one room become one as they do with layers.
TEST_F(InstanceTwinsLayersGameTest, CarriedTwinsWithoutLayers)
{
    for (const auto& story : {Then(kBothAwake, {Call("room_goto", {PushInt(0)})}), Then(kBothAwake, {Call("room_restart")})}) {
        std::filesystem::remove_all(dir / "xdg");
        std::vector<std::string> stages = story;
        stages[0] = Set("global.d", 0) + stages[0];
        stages.push_back(Set("global.d", 1));
        stages.push_back(Set("global.d", 0) + Call("game_end"));
        EngineOutcome run = Play(TwinGame(stages, false, "", true), {"m "}, GuardedErrorsApart(60, 300));
        std::sort(run.lines.begin(), run.lines.end());
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, SaidByEveryPass({111})) << run.errorConsole;
    }
}

// The twins game whose persistent box wears the walking sprite, which broadcasts "step" once a
// loop of its own sequence; the box whose x is 30 says each broadcast's element.
Bytes MessagingTwinGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    LayerGameHeader(w, "twinmsg", 320, 240);
    w.AddSprite(WalkingSprite(8));
    AddStripAndFontPages(w, 8, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    AddStagedController(w, stages);
    ObjectDef box = Wearing("obj_pbox", 0);
    box.persistent = true;
    box.events = {{7, 76,
                   Code(w, "pwl_Object_obj_pbox_Other_76",
                        IfEquals("self.x", 30,
                                 SayWith("m msg ", CallValue("ds_map_find_value",
                                                             {PushVar("self.async_load"), PushText("element_id")}))))}};
    w.AddObject(box);
    for (const RoomDef& r : TwinRooms(true, 1)) w.AddRoom(r);
    w.header().roomOrder = {0, 1, 2};
    return w.Build();
}

// Both twins awake, each alone on a layer of its own: the messages of each twin's sprite come
// from its own element.
TEST_F(InstanceTwinsLayersGameTest, EachTwinsSpriteMessagesComeFromItsOwnElement)
{
    std::vector<std::string> stages = Then(kBothAwake, {OwnLayer(30, "L30"), OwnLayer(111, "L111")});
    stages.push_back(SayWith("m el ", FirstElementOf("L30")) + SayWith("m el ", FirstElementOf("L111")));
    for (int k = 0; k < 16; ++k) stages.push_back("");
    stages.push_back(Call("game_end"));
    const EngineOutcome run = Play(MessagingTwinGame(stages), {"m "}, GuardedErrorsApart(60, 300));
    EXPECT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.all << run.errorConsole;
    std::set<std::string> elements, from;
    for (const std::string& line : run.lines) {
        if (line.rfind("m el ", 0) == 0) elements.insert(line.substr(5));
        if (line.rfind("m msg ", 0) == 0 && !elements.empty()) from.insert(line.substr(6));
    }
    ASSERT_EQ(elements.size(), 2u) << run.all;
    EXPECT_EQ(from, elements) << run.all;
}

}  // namespace
