// End to end: layers made at run time count past the highest layer id the rooms hold. A room
// layer near the top of an int must leave every layer made later an id of its own (or the
// game an error), never a count past the top that gives two layers one id.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class LayerIdsGameTest : public EngineGameTest {
protected:
    LayerIdsGameTest() : EngineGameTest("/tmp/pw_layerids_XXXXXX") {}
};

// The room's layers hold the row's ids (the first at depth 0 holds the room's instance, the
// others stand at depth 100 and up); two layers made at depths 5 and 6 print the depth found by
// their ids, so two layers sharing an id, or a new layer given a room layer's id, shows. Before
// the count stopped at the top, both took id -2147483648 and both ids found depth 6.
TEST_F(LayerIdsGameTest, LayersMadeAfterARoomLayerAtTheTopOfAnIntKeepIdsOfTheirOwn)
{
    struct Row {
        const char* name;
        std::vector<int32_t> ids;
    };
    const Row rows[] = {
        {"the top", {2147483647}},
        {"one below the top", {2147483646}},
        {"the top and one below", {2147483647, 2147483646}},
        {"below the top, low ids held", {2147483646, 1, 2, 4}},
        {"the top, low ids held", {2147483647, 1, 2}},
        {"two below the top", {2147483645}},
        {"ordinary ids", {3, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        LayerGameHeader(w, "layer_ids", 160, 120);
        ObjectDef ctl;
        ctl.name = "obj_ctl";
        const std::string step =
            CallValue("layer_create", {PushInt(5)}) + "pop.v.v self.a\n" + CallValue("layer_create", {PushInt(6)}) +
            "pop.v.v self.b\n" + SayWith("m depth a ", CallValue("layer_get_depth", {PushVar("self.a")})) +
            SayWith("m depth b ", CallValue("layer_get_depth", {PushVar("self.b")})) + Call("game_end");
        ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", step)}};
        w.AddObject(ctl);
        RoomDef room = LayerRoom(160, 120, 2);
        room.layers = {InstanceLayer("Top", row.ids[0], 0, {kLayerRoomInstanceId})};
        for (size_t i = 1; i < row.ids.size(); ++i)
            room.layers.push_back(
                InstanceLayer("Held" + std::to_string(i), row.ids[i], 100 + static_cast<int32_t>(i), {}));
        w.AddRoom(room);
        w.header().roomOrder = {0};
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(w.Build(), {"m "}, options);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m depth a 5", "m depth b 6"})) << run.all;
    }
}


// Layers made at run time (ids 4 on, past the room's) are saved; a fresh run of the game, whose
// count starts at the room's highest layer id, loads the save and makes a layer at depth 6. It
// must take an id no loaded layer holds, and each loaded layer must still be found by its id.
// Before, the load left the count behind: "m b 4", and layer 4 found depth 6 (two layers of the
// running room under one id). In one process the count is already past, so only a fresh run
// (a game continued from its save) shows it.
TEST_F(LayerIdsGameTest, ALayerMadeAfterALoadInAFreshRunTakesAnIdNoLoadedLayerHolds)
{
    const auto game = [](const std::string& first, const std::string& second) {
        GameDataWriter w;
        LayerGameHeader(w, "layer_ids_saved", 160, 120);
        ObjectDef ctl;
        ctl.name = "obj_ctl";
        ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("self.s", 0))},
                      {3, 0,
                       Code(w, "pwl_Object_obj_ctl_Step_0",
                            IfEquals("self.s", 99, Say("m no load") + Call("game_end")) +
                                IfEquals("self.s", 1, Set("self.s", 2) + second) +
                                IfEquals("self.s", 0, Set("self.s", 1) + first))}};
        w.AddObject(ctl);
        RoomDef room = LayerRoom(160, 120, 2);
        room.layers = {InstanceLayer("Top", 3, 0, {kLayerRoomInstanceId})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        return w.Build();
    };
    const std::string save = Call("game_save", {PushText("p.sav")}) + Call("game_end");
    const std::string load = Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
    const std::string makeB = CallValue("layer_create", {PushInt(6)}) + "pop.v.v self.b\n" +
                              SayWith("m b ", PushVar("self.b"));
    const std::string depthOfB = SayWith("m depth b ", CallValue("layer_get_depth", {PushVar("self.b")}));
    const struct Case {
        const char* label;
        std::vector<int> depths;  // of the layers made before the save, ids 4 on
    } rows[] = {{"one layer saved", {5}}, {"three layers saved", {5, 7, 9}}};
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::string makeSaved, sayDepths;
        std::vector<std::string> made, after;
        for (size_t k = 0; k < r.depths.size(); ++k) {
            const int id = 4 + static_cast<int>(k);
            makeSaved += CallValue("layer_create", {PushInt(r.depths[k])}) + "pop.v.v self.a\n" +
                         SayWith("m a ", PushVar("self.a"));
            sayDepths += SayWith("m depth " + std::to_string(id) + " ",
                                 CallValue("layer_get_depth", {PushInt(id)}));
            made.push_back("m a " + std::to_string(id));
            after.push_back("m depth " + std::to_string(id) + " " + std::to_string(r.depths[k]));
        }
        const EngineOutcome saved = Play(game(makeSaved + save, ""), {"m "}, options);
        ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
        ASSERT_EQ(saved.lines, made) << saved.all;
        const EngineOutcome run = Play(game(load, makeB + sayDepths + depthOfB + Call("game_end")), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        std::vector<std::string> lines = {"m b " + std::to_string(4 + static_cast<int>(r.depths.size()))};
        lines.insert(lines.end(), after.begin(), after.end());
        lines.push_back("m depth b 6");
        EXPECT_EQ(run.lines, lines) << run.all << run.errorConsole;
        std::filesystem::remove_all(dir / "xdg");
    }
}

// A save whose room holds two layers under one id (the second made layer's id written over with
// the first's): a game cannot make it (layers made at run time take ids no layer holds, and the
// room's data holds none twice), and the room's id map would keep one of them, the other found
// by no id. The load is refused before anything is committed: the running game keeps its own
// layer and its count. Before, it loaded ("m b 7202", layer 7201 found at depth 7, and once that
// was destroyed the layer at depth 5 stayed in the room, reachable by no id). The unchanged save
// is a guard: it loads.
TEST_F(LayerIdsGameTest, ASaveHoldingTwoLayersUnderOneIdIsRefused)
{
    const auto game = [](const std::string& first, const std::string& second, const std::string& refused) {
        GameDataWriter w;
        LayerGameHeader(w, "layer_ids_twins", 160, 120);
        ObjectDef ctl;
        ctl.name = "obj_ctl";
        ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("self.s", 0))},
                      {3, 0,
                       Code(w, "pwl_Object_obj_ctl_Step_0",
                            IfEquals("self.s", 99, Say("m no load") + refused + Call("game_end")) +
                                IfEquals("self.s", 1, Set("self.s", 2) + second) +
                                IfEquals("self.s", 0, Set("self.s", 1) + first))}};
        w.AddObject(ctl);
        RoomDef room = LayerRoom(160, 120, 2);
        room.layers = {InstanceLayer("Top", 7200, 0, {kLayerRoomInstanceId})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        return w.Build();
    };
    const auto depthOf = [](int id) {
        return SayWith("m depth " + std::to_string(id) + " ", CallValue("layer_get_depth", {PushInt(id)}));
    };
    const std::string make = CallValue("layer_create", {PushInt(5)}) + "pop.v.v self.a\n" +
                             CallValue("layer_create", {PushInt(7)}) + "pop.v.v self.b\n";
    const std::string save = Call("game_save", {PushText("p.sav")}) + Call("game_end");
    // The running game's own layer (7201 at depth 3) before the load; after it, the depths found.
    const std::string load = CallValue("layer_create", {PushInt(3)}) + "pop.v.v self.c\n" +
                             Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
    const std::string after = depthOf(7201) + depthOf(7202) + CallValue("layer_create", {PushInt(6)}) +
                              "pop.v.v self.d\n" + SayWith("m d ", PushVar("self.d"));
    const EngineRunOptions options = GuardedErrorsApart(60, 240);
    const EngineOutcome saved = Play(game(make + save, "", ""), {"m "}, options);
    ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
    std::filesystem::path file;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "p.sav") file = e.path();
    ASSERT_FALSE(file.empty()) << "no save";
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    std::vector<size_t> at;
    const int32_t second = 7202;
    for (size_t i = 0; i + 4 <= original.size(); ++i)
        if (std::memcmp(original.data() + i, &second, 4) == 0) at.push_back(i);
    ASSERT_EQ(at.size(), 1u) << "the second layer's id is not found once";
    const struct Case {
        const char* label;
        int32_t id;  // written over the second layer's
        std::vector<std::string> lines;
    } rows[] = {
        {"two layers under one id", 7201, {"m no load", "m depth 7201 3", "m depth 7202 -1", "m d 7202"}},
        {"the save as written (a guard)", 7202, {"m depth 7201 5", "m depth 7202 7", "m d 7203"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<char> bytes = original;
        std::memcpy(bytes.data() + at[0], &r.id, 4);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(out.good());
        }
        const EngineOutcome run = Play(game(load, after + Call("game_end"), after), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, r.lines) << run.all << run.errorConsole;
        EXPECT_EQ(run.errorConsole.find("Game load failed, rooms section") != std::string::npos, r.id != second)
            << run.errorConsole;
    }
}

}  // namespace
