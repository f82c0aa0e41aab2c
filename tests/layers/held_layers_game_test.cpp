// End to end: a layer built-in that found a layer, an element or a tilemap and then runs the
// game's code (the toString of a struct it reads as a number or a text) while that code
// destroys the record, or destroys it and makes another of its kind, which takes the record the
// first gave back. Each row is a game run by the engine binary: it must end cleanly with a
// defined answer, and what the game made meanwhile must stay untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"
#include "support/layer_room_parts.h"
#include "support/sequence_game_parts.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using pwtest::held::Row;
using pwtest::held::Summary;

class HeldLayers : public held::GameTest {};

// The scripts every game holds, in order (script ids from 100000 up).
const std::vector<std::string> kScripts = {"laykill", "layrenew", "elkill",   "sprrenew", "tilerenew",
                                           "bgrenew", "mapkill",  "maprenew", "seqrenew",
                                           "namerenew", "namesprite", "namemap", "nameseq",
                                           "layrenewadd", "seqkill", "maprenewfill", "targetfar",
                                           "untarget", "farassign"};
int Id(const std::string& name) { return held::ScriptId(kScripts, name); }

std::string V(const std::string& var) { return PushVar("global." + var); }
std::string Store(const std::string& var, const std::string& pushValue) { return pushValue + "pop.v.v global." + var + "\n"; }

// A struct whose toString is the script named.
std::string S(const std::string& script) { return held::StructWithToString(Id(script)); }

std::map<std::string, std::string> ScriptBodies()
{
    // Each answers global.ret as a text, the value the built-in reads.
    const std::string ret = CallValue("string", {V("ret")}) + "ret.v\n";
    const std::string dropElement = Call("layer_sprite_destroy", {V("el")});
    const std::string renamed =
        Call("layer_destroy", {V("layer")}) + Store("other", CallValue("layer_create", {PushInt(50), PushText("doomed")}));
    return {
        {"laykill", Call("layer_destroy", {V("layer")}) + ret},
        {"layrenew", Call("layer_destroy", {V("layer")}) + Store("other", CallValue("layer_create", {PushInt(50)})) + ret},
        {"elkill", dropElement + ret},
        {"sprrenew", dropElement +
                         Store("other", CallValue("layer_sprite_create", {V("keep"), PushInt(0), PushInt(0), PushInt(-1)})) +
                         ret},
        {"tilerenew", dropElement +
                          Store("other", CallValue("layer_tile_create", {V("keep"), PushInt(0), PushInt(0), PushInt(-1),
                                                                         PushInt(0), PushInt(0), PushInt(0), PushInt(0)})) +
                          ret},
        {"bgrenew", dropElement + Store("other", CallValue("layer_background_create", {V("keep"), PushInt(-1)})) + ret},
        {"seqrenew", Call("layer_sequence_destroy", {V("el")}) +
                         Store("other", CallValue("layer_sequence_create", {V("keep"), PushInt(0), PushInt(0), PushInt(0)})) +
                         ret},
        {"mapkill", Call("layer_tilemap_destroy", {V("map")}) + ret},
        // The layer acted on is destroyed and another made under its name (which, in a room
        // whose layer ids reach the top of an int, also takes its id), holding an element the
        // answer names.
        {"namerenew", renamed + ret},
        {"layrenewadd", Call("layer_destroy", {V("layer")}) + Store("other", CallValue("layer_create", {PushInt(50)})) +
                            Call("layer_add_instance", {V("other"), PushInt(100001)}) + ret},
        {"seqkill", Call("layer_sequence_destroy", {V("el")}) + ret},
        {"maprenewfill", Call("layer_tilemap_destroy", {V("map")}) +
                             Store("other", CallValue("layer_tilemap_create", {V("keep"), PushInt(0), PushInt(0), PushInt(0),
                                                                               PushInt(4), PushInt(4)})) +
                             Call("tilemap_clear", {V("other"), PushInt(1)}) + ret},
        {"namesprite", renamed + Store("ret", CallValue("layer_sprite_create", {V("other"), PushInt(0), PushInt(0), PushInt(-1)})) + ret},
        {"namemap", renamed + Store("ret", CallValue("layer_tilemap_create", {V("other"), PushInt(0), PushInt(0), PushInt(0),
                                                                               PushInt(4), PushInt(4)})) + ret},
        {"nameseq", renamed + Store("ret", CallValue("layer_sequence_create", {V("other"), PushInt(0), PushInt(0), PushInt(0)})) + ret},
        // The target room turned while the arguments are read, or the target room's record
        // replaced (and the old one freed) by another room's copy.
        {"targetfar", Call("layer_set_target_room", {V("farroom")}) + ret},
        {"untarget", Call("layer_reset_target_room") + ret},
        {"farassign", Call("room_assign", {V("farroom"), PushInt(0)}) + ret},
        {"maprenew", Call("layer_tilemap_destroy", {V("map")}) +
                         Store("other", CallValue("layer_tilemap_create", {V("keep"), PushInt(0), PushInt(0), PushInt(0),
                                                                           PushInt(4), PushInt(4)})) +
                         ret},
    };
}

// One controller (100001) whose step runs `step` once and ends the game; tile set 0 has tiles
// of one pixel, sequence 0 lasts 30 frames.
Bytes Game(const std::string& step)
{
    return held::RowGame(kScripts, ScriptBodies(), step, [](GameDataWriter& w) {
        w.header().majorVersion = 2;
        AddDotTileSet(w);
        w.AddSequence(LoopingSequence("seq", 30));
    });
}

// The same in a room holding a layer whose id is one below the top of an int: the layers made at
// run time then take the lowest ids no layer holds, so a layer made after one was destroyed takes
// the destroyed one's id.
Bytes GameReusingIds(const std::string& step)
{
    return held::RowGame(
        kScripts, ScriptBodies(), step,
        [](GameDataWriter& w) {
            w.header().majorVersion = 2;
            AddDotTileSet(w);
            w.AddSequence(LoopingSequence("seq", 30));
        },
        [](RoomDef& room) {
            room.flags = 2u << 16;
            room.layers = {InstanceLayer("top", 2147483646, 100, {100001})};
        });
}

// Three layers: "doomed" (global.layer) the one acted on, "keep" where the records made by the
// scripts go, "far" a target; global.ret is what the toString answers. Then `tried` runs and
// `after` prints what is left.
std::string LayersStep(int ret, const std::string& made, const std::string& tried, const std::string& after)
{
    return Store("layer", CallValue("layer_create", {PushInt(0), PushText("doomed")})) +
           Store("keep", CallValue("layer_create", {PushInt(10), PushText("keep")})) +
           Store("far", CallValue("layer_create", {PushInt(20), PushText("far")})) + Store("other", PushInt(-1)) +
           Store("ret", PushInt(ret)) + made + tried + after + Say("m done");
}

std::string Element(const std::string& create) { return Store("el", create); }
std::string SpriteEl() { return Element(CallValue("layer_sprite_create", {V("layer"), PushInt(0), PushInt(0), PushInt(-1)})); }
std::string TileEl()
{
    return Element(CallValue("layer_tile_create", {V("layer"), PushInt(0), PushInt(0), PushInt(-1), PushInt(0), PushInt(0),
                                                   PushInt(0), PushInt(0)}));
}
std::string SequenceEl()
{
    return Element(CallValue("layer_sequence_create", {V("layer"), PushInt(0), PushInt(0), PushInt(0)}));
}
std::string BackgroundEl() { return Element(CallValue("layer_background_create", {V("layer"), PushInt(-1)})); }
// A 4 x 4 map of one-pixel tiles, all empty, at the room's corner.
std::string MapEl()
{
    return Store("map", CallValue("layer_tilemap_create",
                                  {V("layer"), PushInt(0), PushInt(0), PushInt(0), PushInt(4), PushInt(4)}));
}

std::string OtherSays(const std::string& text, const std::string& getter)
{
    return SayWith("m other " + text + " ", CallValue(getter, {V("other")}));
}
std::string OtherElements()
{
    return SayWith("m other elements ", CallValue("array_length", {CallValue("layer_get_all_elements", {V("other")})}));
}

TEST_F(HeldLayers, BuiltinsFinishOnWhatTheirArgumentsNameOnceRead)
{
    const std::string layerGone = SayWith("m layer ", CallValue("layer_exists", {V("layer")}));
    const std::vector<Row> rows = {
        // The layer acted on is destroyed by the value read, and another layer made meanwhile.
        {"layer_x, layer destroyed and another made",
         LayersStep(1, "", Call("layer_x", {V("layer"), S("layrenew")}), layerGone + OtherSays("x", "layer_get_x")),
         {"m layer 0", "m other x 0", "m done"}},
        {"layer_depth, layer destroyed and another made",
         LayersStep(1, "", Call("layer_depth", {V("layer"), S("layrenew")}), OtherSays("depth", "layer_get_depth")),
         {"m other depth 50", "m done"}},
        {"layer_add_instance, layer destroyed and another made",
         LayersStep(100001, "", Call("layer_add_instance", {V("layer"), S("layrenew")}),
                    SayWith("m other has ", CallValue("layer_has_instance", {V("other"), PushInt(100001)}))),
         {"m other has -1", "m done"}},
        {"layer_sprite_create, layer destroyed and another made",
         LayersStep(1, "",
                    SayWith("m made ", CallValue("layer_sprite_create", {V("layer"), S("layrenew"), PushInt(0), PushInt(-1)})),
                    OtherElements()),
         {"m made -1", "m other elements 0", "m done"}},
        {"layer_tile_create, layer destroyed and another made",
         LayersStep(1, "",
                    SayWith("m made ", CallValue("layer_tile_create", {V("layer"), PushInt(0), PushInt(0), PushInt(-1),
                                                                       S("layrenew"), PushInt(0), PushInt(0), PushInt(0)})),
                    OtherElements()),
         {"m made -1", "m other elements 0", "m done"}},
        {"layer_background_create, layer destroyed and another made",
         LayersStep(-1, "", SayWith("m made ", CallValue("layer_background_create", {V("layer"), S("layrenew")})),
                    OtherElements()),
         {"m made -1", "m other elements 0", "m done"}},
        {"layer_tilemap_create, layer destroyed and another made",
         LayersStep(0, "",
                    SayWith("m made ", CallValue("layer_tilemap_create", {V("layer"), PushInt(0), PushInt(0), S("layrenew"),
                                                                          PushInt(4), PushInt(4)})),
                    OtherElements()),
         {"m made -1", "m other elements 0", "m done"}},
        {"layer_sequence_create, layer destroyed and another made",
         LayersStep(0, "",
                    SayWith("m made ", CallValue("layer_sequence_create", {V("layer"), S("layrenew"), PushInt(0), PushInt(0)})),
                    OtherElements()),
         {"m made -1", "m other elements 0", "m done"}},
        // The element acted on is destroyed by the value read, and another of its kind made.
        {"layer_element_move, element destroyed and another made",
         LayersStep(0, SpriteEl() + Store("ret", V("far")), Call("layer_element_move", {V("el"), S("sprrenew")}),
                    SayWith("m other on ", CallValue("layer_get_name",
                                                     {CallValue("layer_get_element_layer", {V("other")})}))),
         {"m other on keep", "m done"}},
        {"layer_sprite_x, element destroyed and another made",
         LayersStep(1, SpriteEl(), Call("layer_sprite_x", {V("el"), S("sprrenew")}), OtherSays("x", "layer_sprite_get_x")),
         {"m other x 0", "m done"}},
        {"layer_sprite_index, element destroyed and another made",
         LayersStep(2, SpriteEl(), Call("layer_sprite_index", {V("el"), S("sprrenew")}),
                    OtherSays("index", "layer_sprite_get_index")),
         {"m other index 0", "m done"}},
        {"layer_tile_x, element destroyed and another made",
         LayersStep(1, TileEl(), Call("layer_tile_x", {V("el"), S("tilerenew")}), OtherSays("x", "layer_tile_get_x")),
         {"m other x 0", "m done"}},
        {"layer_tile_region, element destroyed and another made",
         LayersStep(5, TileEl(), Call("layer_tile_region", {V("el"), S("tilerenew"), PushInt(0), PushInt(0), PushInt(0)}),
                    SayWith("m other left ",
                            CallValue("array_get", {CallValue("layer_tile_get_region", {V("other")}), PushInt(0)}))),
         {"m other left 0", "m done"}},
        {"layer_background_xscale, element destroyed and another made",
         LayersStep(3, BackgroundEl(), Call("layer_background_xscale", {V("el"), S("bgrenew")}),
                    OtherSays("xscale", "layer_background_get_xscale")),
         {"m other xscale 1", "m done"}},
        {"layer_background_index, element destroyed",
         LayersStep(1, BackgroundEl(), Call("layer_background_index", {V("el"), S("elkill")}), ""), {"m done"}},
        {"layer_sequence_x, element destroyed and another made",
         LayersStep(1, SequenceEl(), Call("layer_sequence_x", {V("el"), S("seqrenew")}),
                    OtherSays("x", "layer_sequence_get_x")),
         {"m other x 0", "m done"}},
        {"layer_sequence_headpos, element destroyed and another made",
         LayersStep(5, SequenceEl(), Call("layer_sequence_headpos", {V("el"), S("seqrenew")}),
                    OtherSays("head", "layer_sequence_get_headpos")),
         {"m other head 0", "m done"}},
        // Tilemaps destroyed by the value read, or destroyed and another made.
        {"tilemap_get_at_pixel, map destroyed",
         LayersStep(0, MapEl(), SayWith("m got ", CallValue("tilemap_get_at_pixel", {V("map"), S("mapkill"), PushInt(0)})), ""),
         {"m got -1", "m done"}},
        {"tilemap_set_at_pixel, map destroyed and another made",
         LayersStep(0, MapEl(),
                    SayWith("m set ", CallValue("tilemap_set_at_pixel", {V("map"), PushInt(1), S("maprenew"), PushInt(0)})),
                    SayWith("m other cell ", CallValue("tilemap_get", {V("other"), PushInt(0), PushInt(0)}))),
         {"m set 0", "m other cell 0", "m done"}},
        {"tilemap_set_at_pixel, data destroys the map",
         LayersStep(1, MapEl(),
                    SayWith("m set ", CallValue("tilemap_set_at_pixel", {V("map"), S("mapkill"), PushInt(0), PushInt(0)})),
                    ""),
         {"m set 0", "m done"}},
        {"tilemap_get_cell_x_at_pixel, map destroyed",
         LayersStep(0, MapEl(),
                    SayWith("m got ", CallValue("tilemap_get_cell_x_at_pixel", {V("map"), S("mapkill"), PushInt(0)})), ""),
         {"m got -1", "m done"}},
        {"tilemap_get_cell_y_at_pixel, map destroyed",
         LayersStep(0, MapEl(),
                    SayWith("m got ", CallValue("tilemap_get_cell_y_at_pixel", {V("map"), PushInt(0), S("mapkill")})), ""),
         {"m got -1", "m done"}},
        {"draw_tilemap, map destroyed",
         LayersStep(0, MapEl() + Call("tilemap_clear", {V("map"), PushInt(1)}),
                    Call("draw_tilemap", {V("map"), S("mapkill"), PushInt(0)}), ""),
         {"m done"}},
    };
    held::RunRows(dir, rows, Game);
}

// A layer argument found once is the layer acted on: when the value read destroys it and makes
// another layer under its name, or under its id, the built-in ends on its default answer and
// the other layer keeps what it had.
TEST_F(HeldLayers, ALayerFoundOnceIsNotMistakenForOneMadeUnderItsNameOrIdWhileTheArgumentsAreRead)
{
    const auto rows = [](const std::string& layer) {
        return std::vector<Row>{
            {"layer_x", LayersStep(1, "", Call("layer_x", {layer, S("namerenew")}), OtherSays("x", "layer_get_x")),
             {"m other x 0", "m done"}},
            {"layer_depth", LayersStep(1, "", Call("layer_depth", {layer, S("namerenew")}), OtherSays("depth", "layer_get_depth")),
             {"m other depth 50", "m done"}},
            {"layer_add_instance",
             LayersStep(100001, "", Call("layer_add_instance", {layer, S("namerenew")}),
                        SayWith("m other has ", CallValue("layer_has_instance", {V("other"), PushInt(100001)}))),
             {"m other has -1", "m done"}},
            {"layer_sprite_create",
             LayersStep(1, "", SayWith("m made ", CallValue("layer_sprite_create", {layer, S("namerenew"), PushInt(0), PushInt(-1)})),
                        OtherElements()),
             {"m made -1", "m other elements 0", "m done"}},
            {"layer_tile_create",
             LayersStep(1, "",
                        SayWith("m made ", CallValue("layer_tile_create", {layer, PushInt(0), PushInt(0), PushInt(-1),
                                                                           S("namerenew"), PushInt(0), PushInt(0), PushInt(0)})),
                        OtherElements()),
             {"m made -1", "m other elements 0", "m done"}},
            {"layer_background_create",
             LayersStep(-1, "", SayWith("m made ", CallValue("layer_background_create", {layer, S("namerenew")})), OtherElements()),
             {"m made -1", "m other elements 0", "m done"}},
            {"layer_tilemap_create",
             LayersStep(0, "",
                        SayWith("m made ", CallValue("layer_tilemap_create", {layer, PushInt(0), PushInt(0), S("namerenew"),
                                                                              PushInt(4), PushInt(4)})),
                        OtherElements()),
             {"m made -1", "m other elements 0", "m done"}},
            {"layer_sequence_create",
             LayersStep(0, "",
                        SayWith("m made ", CallValue("layer_sequence_create", {layer, S("namerenew"), PushInt(0), PushInt(0)})),
                        OtherElements()),
             {"m made -1", "m other elements 0", "m done"}},
            {"layer_sprite_exists", LayersStep(0, "", SayWith("m exists ", CallValue("layer_sprite_exists", {layer, S("namesprite")})), ""),
             {"m exists 0", "m done"}},
            {"layer_tilemap_exists", LayersStep(0, "", SayWith("m exists ", CallValue("layer_tilemap_exists", {layer, S("namemap")})), ""),
             {"m exists 0", "m done"}},
            {"layer_sequence_exists", LayersStep(0, "", SayWith("m exists ", CallValue("layer_sequence_exists", {layer, S("nameseq")})), ""),
             {"m exists 0", "m done"}},
        };
    };
    {
        SCOPED_TRACE("by name");
        held::RunRows(dir, rows(PushText("doomed")), Game);
    }
    {
        SCOPED_TRACE("by an id taken again");
        held::RunRows(dir, rows(V("layer")), GameReusingIds);
    }
}

// Readers that found a record and read on: the record the value read destroys may already be
// another's (the pooled record of a layer or a map made meanwhile), or may live on as a
// sequence instance the game still holds; the answer and what is written must not come from it.
TEST_F(HeldLayers, ReadersAnswerForTheRecordTheyFoundNotForTheOneItsRecordBecame)
{
    const auto head = [](const std::string& field) {
        return SayWith("m " + field + " ", V("si") + PushVar("stacktop." + field));
    };
    const std::string held = Store("si", CallValue("layer_sequence_get_instance", {V("el")}));
    const std::string onSurface = Store("surf", CallValue("surface_create", {PushInt(4), PushInt(4)})) +
                                  Call("surface_set_target", {V("surf")}) + Call("draw_clear_alpha", {PushInt(0), PushInt(0)});
    const std::vector<Row> rows = {
        {"layer_has_instance, layer destroyed and another made holding the instance",
         LayersStep(100001, "", SayWith("m has ", CallValue("layer_has_instance", {V("layer"), S("layrenewadd")})),
                    SayWith("m other has ", CallValue("layer_has_instance", {V("other"), PushInt(100001)}))),
         {"m has -1", "m other has 1", "m done"}},
        {"layer_sprite_exists, layer destroyed and another made",
         LayersStep(0, "", SayWith("m exists ", CallValue("layer_sprite_exists", {V("layer"), S("namesprite")})), ""),
         {"m exists 0", "m done"}},
        {"layer_tilemap_exists, layer destroyed and another made",
         LayersStep(0, "", SayWith("m exists ", CallValue("layer_tilemap_exists", {V("layer"), S("namemap")})), ""),
         {"m exists 0", "m done"}},
        {"layer_sequence_exists, layer destroyed and another made",
         LayersStep(0, "", SayWith("m exists ", CallValue("layer_sequence_exists", {V("layer"), S("nameseq")})), ""),
         {"m exists 0", "m done"}},
        {"layer_sequence_headpos, element destroyed, its instance held",
         LayersStep(5, SequenceEl() + held, Call("layer_sequence_headpos", {V("el"), S("seqkill")}), head("headPosition")),
         {"m headPosition 0", "m done"}},
        {"layer_sequence_headdir, element destroyed, its instance held",
         LayersStep(-1, SequenceEl() + held, Call("layer_sequence_headdir", {V("el"), S("seqkill")}), head("headDirection")),
         {"m headDirection 1", "m done"}},
        {"layer_sequence_speedscale, element destroyed, its instance held",
         LayersStep(3, SequenceEl() + held, Call("layer_sequence_speedscale", {V("el"), S("seqkill")}), head("speedScale")),
         {"m speedScale 1", "m done"}},
        {"draw_tilemap, map destroyed and another made and filled",
         LayersStep(0, MapEl() + onSurface, Call("draw_tilemap", {V("map"), S("maprenewfill"), PushInt(0)}),
                    Call("surface_reset_target") +
                        SayWith("m pixel ", CallValue("surface_getpixel", {V("surf"), PushInt(0), PushInt(0)}))),
         {"m pixel 0", "m done"}},
    };
    held::RunRows(dir, rows, Game);
}

// A layer built-in acts in the room its layer argument was found in: the value read may turn the
// target room elsewhere, or give the target room (one that is not running) a new record and free
// the old one with its layers; the built-in then acts on the layer in the room it first looked
// in, or, that room's layers gone, does nothing.
TEST_F(HeldLayers, ALayerBuiltinActsInTheRoomItFoundItsLayerIn)
{
    const std::string farRoom = Store("farroom", CallValue("room_add"));
    const std::string aimFar = Call("layer_set_target_room", {V("farroom")});
    const std::string aimHere = Call("layer_reset_target_room");
    // A layer "farl" (global.farlayer) in the other room, holding a sprite element (global.el);
    // the target stays on that room.
    const std::string farLayer = farRoom + aimFar +
                                 Store("farlayer", CallValue("layer_create", {PushInt(0), PushText("farl")})) +
                                 Element(CallValue("layer_sprite_create", {V("farlayer"), PushInt(0), PushInt(0), PushInt(-1)}));
    const std::string hereX = aimHere + SayWith("m x ", CallValue("layer_get_x", {V("layer")}));
    const std::string hereElements =
        aimHere + SayWith("m elements ", CallValue("array_length", {CallValue("layer_get_all_elements", {V("layer")})}));
    const std::string farX = aimFar + SayWith("m far x ", CallValue("layer_get_x", {V("farlayer")})) + aimHere;
    const std::string farGone = aimFar + SayWith("m far ", CallValue("layer_exists", {V("farlayer")})) + aimHere;
    const std::vector<Row> rows = {
        // Turned away from the room the layer was found in.
        {"layer_x by name, target turned to another room",
         LayersStep(1, farRoom, Call("layer_x", {PushText("doomed"), S("targetfar")}), hereX), {"m x 1", "m done"}},
        {"layer_x by id, target turned to another room",
         LayersStep(1, farRoom, Call("layer_x", {V("layer"), S("targetfar")}), hereX), {"m x 1", "m done"}},
        {"layer_x in another room, target reset", LayersStep(1, farLayer, Call("layer_x", {PushText("farl"), S("untarget")}), farX),
         {"m far x 1", "m done"}},
        {"layer_depth by id, target turned to another room",
         LayersStep(7, farRoom, Call("layer_depth", {V("layer"), S("targetfar")}),
                    aimHere + SayWith("m depth ", CallValue("layer_get_depth", {V("layer")}))),
         {"m depth 7", "m done"}},
        {"layer_sprite_create, target turned to another room",
         LayersStep(1, farRoom,
                    Call("layer_sprite_create", {V("layer"), S("targetfar"), PushInt(0), PushInt(-1)}), hereElements),
         {"m elements 1", "m done"}},
        {"layer_tile_create, target turned to another room",
         LayersStep(1, farRoom,
                    Call("layer_tile_create", {V("layer"), PushInt(0), PushInt(0), PushInt(-1), S("targetfar"), PushInt(0),
                                               PushInt(0), PushInt(0)}),
                    hereElements),
         {"m elements 1", "m done"}},
        {"layer_background_create, target turned to another room",
         LayersStep(-1, farRoom, Call("layer_background_create", {V("layer"), S("targetfar")}), hereElements),
         {"m elements 1", "m done"}},
        {"layer_tilemap_create, target turned to another room",
         LayersStep(0, farRoom,
                    Call("layer_tilemap_create", {V("layer"), PushInt(0), PushInt(0), S("targetfar"), PushInt(4), PushInt(4)}),
                    hereElements),
         {"m elements 1", "m done"}},
        {"layer_sequence_create, target turned to another room",
         LayersStep(0, farRoom, Call("layer_sequence_create", {V("layer"), S("targetfar"), PushInt(0), PushInt(0)}), hereElements),
         {"m elements 1", "m done"}},
        {"layer_sprite_exists, target turned to another room",
         LayersStep(0, SpriteEl() + farRoom + Store("ret", V("el")),
                    SayWith("m exists ", CallValue("layer_sprite_exists", {V("layer"), S("targetfar")})), aimHere),
         {"m exists 1", "m done"}},
        // The other room's record replaced while the layer argument, or the element, is read.
        {"layer_x, target room's record replaced", LayersStep(1, farLayer, Call("layer_x", {PushText("farl"), S("farassign")}), farGone),
         {"m far 0", "m done"}},
        {"layer_destroy, target room's record replaced", LayersStep(0, farLayer + Store("ret", V("farlayer")),
                                                                     Call("layer_destroy", {S("farassign")}), farGone),
         {"m far 0", "m done"}},
        {"layer_get_all_elements, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("farlayer")), Call("layer_get_all_elements", {S("farassign")}), farGone),
         {"m far 0", "m done"}},
        {"layer_get_fx, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("farlayer")), Call("layer_get_fx", {S("farassign")}), farGone),
         {"m far 0", "m done"}},
        {"layer_tilemap_get_id, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("farlayer")), Call("layer_tilemap_get_id", {S("farassign")}), farGone),
         {"m far 0", "m done"}},
        {"layer_sequence_create, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("farlayer")),
                    held::Tried(Call("layer_sequence_create", {S("farassign"), PushInt(0), PushInt(0), PushInt(0)}), "m caught "),
                    farGone),
         {"m caught layer_sequence_create() - could not find specified layer in current room", "m far 0", "m done"}},
        {"part_system_create_layer, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("farlayer")),
                    SayWith("m made ", CallValue("part_system_create_layer", {S("farassign")})), farGone),
         {"m made -1", "m far 0", "m done"}},
        {"layer_get_element_layer, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("el")),
                    SayWith("m on ", CallValue("layer_get_element_layer", {S("farassign")})), farGone),
         {"m on -1", "m far 0", "m done"}},
        {"layer_element_move, target room's record replaced",
         LayersStep(0, farLayer + Store("ret", V("el")), Call("layer_element_move", {S("farassign"), V("farlayer")}), farGone),
         {"m far 0", "m done"}},
        {"sequence_instance_exists, target room's record replaced",
         LayersStep(0, farLayer, SayWith("m exists ", CallValue("sequence_instance_exists", {S("farassign")})), farGone),
         {"m exists 0", "m far 0", "m done"}},
    };
    held::RunRows(dir, rows, Game);
}

}  // namespace
