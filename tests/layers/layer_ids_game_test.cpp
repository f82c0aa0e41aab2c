// End to end: layers made at run time count past the highest layer id the rooms hold. A room
// layer near the top of an int must leave every layer made later an id of its own (or the
// game an error), never a count past the top that gives two layers one id.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
