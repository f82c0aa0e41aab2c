// End to end: a written game in layers mode, run by the engine binary, makes layers, elements
// and a tilemap through the built-ins and prints what it reads back; its room data places its
// instance on a layer of the room's list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// fn(args...) with its result left on the stack.
std::string Value(const std::string& fn, const std::vector<std::string>& args = {})
{
    // Each argument is itself code that must leave exactly one value on the stack, which is why
    // calls can nest, as in Value("array_length", {Value("layer_get_all")}). The arguments are
    // joined last to first, so the first one is pushed last and lies on top at the call; the
    // number after the name is the count of arguments, not of instructions.
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
// The pop takes the one value that the code in value left, so the stack is level again and
// statements can be joined one after another.
std::string Keep(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }

class LayersEngineTest : public EngineGameTest {
protected:
    LayersEngineTest() : EngineGameTest("/tmp/pw_layers_XXXXXX") {}
};

TEST_F(LayersEngineTest, BuiltInsMakeAndReadBackLayersElementsAndTilemaps)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string made = "self.made", spr = "self.spr", map = "self.map", tile = "self.tile";
    // One create event does everything, so the order of the pieces is the order of the printed
    // lines. The elements on the new layer are counted before the instance joins it: sprite, tile
    // and tilemap make 3. The cell value 0x10000005 comes back whole, as 268435461 in decimal. The
    // layer is destroyed last, once nothing more needs to be read from it.
    const std::string create =
        SayWith("start layer ", PushVar("self.layer")) + SayWith("start depth ", PushVar("self.depth")) +
        SayWith("back ", Value("layer_get_id", {PushText("Back")})) +
        SayWith("back colour ", Value("layer_background_get_blend",
                                      {Value("layer_background_get_id", {PushText("Back")})})) +
        Keep(made, Value("layer_create", {PushInt(50), PushText("Made")})) +
        SayWith("made depth ", Value("layer_get_depth", {PushVar(made)})) +
        Keep(spr, Value("layer_sprite_create", {PushText("Made"), PushInt(10), PushInt(20), PushInt(0)})) +
        Call("layer_sprite_xscale", {PushVar(spr), PushInt(3)}) +
        SayWith("sprite ", Value("layer_sprite_get_x", {PushVar(spr)})) +
        SayWith("sprite xscale ", Value("layer_sprite_get_xscale", {PushVar(spr)})) +
        Keep(tile, Value("layer_tile_create", {PushText("Made"), PushInt(1), PushInt(2), PushInt(0), PushInt(4),
                                               PushInt(4), PushInt(8), PushInt(8)})) +
        SayWith("tile type ", Value("layer_get_element_type", {PushVar(tile)})) +
        Keep(map, Value("layer_tilemap_create", {PushText("Made"), PushInt(0), PushInt(0), PushInt(0), PushInt(4),
                                                 PushInt(3)})) +
        Call("tilemap_set", {PushVar(map), PushInt(0x10000005), PushInt(1), PushInt(2)}) +
        SayWith("cell ", Value("tilemap_get", {PushVar(map), PushInt(1), PushInt(2)})) +
        SayWith("width ", Value("tilemap_get_width", {PushVar(map)})) +
        SayWith("elements on ", Value("array_length", {Value("layer_get_all_elements", {PushVar(made)})})) +
        Call("layer_add_instance", {PushVar(made), PushVar("self.id")}) +
        SayWith("moved to ", Value("layer_get_name", {PushVar("self.layer")})) +
        SayWith("now depth ", PushVar("self.depth")) +
        Call("layer_destroy", {PushVar(made)}) +
        SayWith("made exists ", Value("layer_exists", {PushVar(made)})) + Call("game_end");
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", create + End())}};
    w.AddObject(ctl);
    RoomDef room;
    room.flags = 2u << 16;
    RoomInstanceDef inst;
    // Objects are referred to by the order in which they were added, so 0 is obj_ctl.
    inst.object = 0;
    // The same id has to stand in the instance list of a layer below; that list alone ties the
    // instance to its layer.
    inst.id = 100001;
    room.instances.push_back(inst);
    RoomLayerDef back;
    back.name = "Back";
    back.id = 7;
    back.type = 1;
    back.depth = 200;
    // The top byte is not part of the blend read back: 0xFF00FF00 prints as 65280, which is
    // 0x00FF00.
    back.bgColour = 0xFF00FF00u;
    RoomLayerDef insts;
    insts.name = "Inst";
    insts.id = 3;
    insts.type = 2;
    // Different from the depth of Back, so "start depth 100" shows that the instance took its
    // depth from the layer listing it.
    insts.depth = 100;
    insts.instances = {100001};
    room.layers = {back, insts};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    // The words are the first words of the printed lines to compare, so "made" covers both "made
    // depth" and "made exists". A print with a new first word needs its word added here.
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                                        {"start", "back", "made", "sprite", "tile", "cell", "width", "elements", "moved", "now"},
                                        {{}, {}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    // The instance was destroyed with its new layer: its own depth stays that layer's.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"start layer 3", "start depth 100", "back 7", "back colour 65280",
                                                   "made depth 50", "sprite 10", "sprite xscale 3", "tile type 7",
                                                   "cell 268435461", "width 4", "elements on 3", "moved to Made",
                                                   "now depth 50", "made exists 0"}))
        << run.all << run.errorConsole;
}

// instance_create_layer, by name and by id, in the create and in the step event: the instance
// ends on the asked-for layer and no layer is left behind (the room keeps its two).
TEST_F(LayersEngineTest, CreatingOnALayerLeavesNoDynamicLayerBehind)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    // This is code text, not a number: wherever it is joined in, the game counts its layers afresh
    // at that moment.
    const std::string count = Value("array_length", {Value("layer_get_all")});
    // The layer argument is code too, pushing either a name or an id, so both forms go through the
    // same statements.
    auto make = [&](const std::string& where, const std::string& layer) {
        // The two pushes at the name lookup form a single argument: the first puts the new
        // instance on the stack, and stacktop.layer replaces it with that instance's layer.
        return Keep("self.made", Value("instance_create_layer", {PushInt(5), PushInt(6), layer, PushInt(1)})) +
               SayWith(where + " on ", Value("layer_get_name", {PushVar("self.made") + PushVar("stacktop.layer")})) +
               SayWith(where + " layers ", count);
    };
    const std::string create = make("create by name", PushText("Back")) +
                               make("create by id", Value("layer_get_id", {PushText("Back")}));
    // The game ends in its first step, so these lines print once and the count of things stays at
    // one creation from this event.
    const std::string step = make("step by name", PushText("Back")) +
                             SayWith("things ", Value("instance_number", {PushInt(1)})) + Call("game_end");
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", create + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())}};
    w.AddObject(ctl);
    // Added second, so it is object 1, the index that both the creation and instance_number use;
    // the controller is not counted among the things.
    ObjectDef thing;
    thing.name = "obj_thing";
    w.AddObject(thing);
    RoomDef room;
    room.flags = 2u << 16;
    RoomInstanceDef inst;
    inst.object = 0;
    inst.id = 100001;
    room.instances.push_back(inst);
    RoomLayerDef back;
    back.name = "Back";
    back.id = 7;
    // An instance layer here, and not the one holding the controller, so the name "Back" can only
    // come from the layer asked for.
    back.type = 2;
    back.depth = 200;
    RoomLayerDef insts;
    insts.name = "Inst";
    insts.id = 3;
    insts.type = 2;
    insts.depth = 100;
    insts.instances = {100001};
    room.layers = {back, insts};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"create", "step", "things"}, {{}, {}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    // Two creations in the create event and one in the step give 3 things. A layer left over from
    // the first creation would already turn its count into 3 instead of 2.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"create by name on Back", "create by name layers 2",
                                                   "create by id on Back", "create by id layers 2",
                                                   "step by name on Back", "step by name layers 2", "things 3"}))
        << run.all << run.errorConsole;
}

}  // namespace
