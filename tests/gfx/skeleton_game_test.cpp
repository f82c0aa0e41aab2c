// End to end: the engine binary runs a written layer-mode game whose sprite is a skeleton
// sprite (a scrambled payload with one PNG atlas page); an instance showing it draws it
// through draw_sprite_ext and draw_skeleton, reads the pixels back and prints what the
// skeleton rows say of its own skeleton state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "skeleton_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/dxbc_writer.h"
#include "support/shader_chunk_writer.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class SkeletonGameTest : public EngineGameTest {
protected:
    SkeletonGameTest() : EngineGameTest("/tmp/pw_skel_game_XXXXXX") {}
};

std::string SayPixel(const std::string& label, int x, int y)
{
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
}

// Sprite "spr_skel": a 16 x 16 skeleton sprite of `json` over the shared atlas, whose one page
// holds `page`.
void AddSkeletonSprite(GameDataWriter& w, const std::string& json, const std::vector<uint32_t>& page)
{
    SpriteDef s;
    s.name = "spr_skel";
    s.version = 1;
    s.kind = 2;
    s.width = s.height = 16;
    s.payload = SkeletonPayload(3, json, kAtlas, {{16, 16, PngPageImage(16, 16, page)}});
    w.AddSprite(s);
}

// Sprite "spr_dot": a 4 x 4 yellow bitmap sprite, origin at its centre, on a texture page of
// its own.
void AddDotSprite(GameDataWriter& w)
{
    SpriteDef dot;
    dot.name = "spr_dot";
    dot.version = 3;
    dot.xOrigin = dot.yOrigin = 2;
    AddSquareSprite(w, dot, 0xFF00FFFFu);
}

Bytes SkeletonGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    // The body slot gets a yellow dark colour: drawn with the tint shader it keeps red and green.
    std::string json = kJson;
    const std::string body = "\"attachment\": \"square\"}";
    json.replace(json.find(body), body.size(), "\"attachment\": \"square\", \"dark\": \"ffff00\"}");
    AddSkeletonSprite(w, json, QuadrantPage());
    // The tint pair with its pixel constant named as the skeleton tint: texel x colour x tint.
    ShaderDef tint = TintShaderDef("shd_spine");
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    ps.variables[0].name = "pw_SpineTintBlackColour";
    tint.pixel = ShaderBlob_Build(ps);
    AddShaders(w, {tint});
    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    const std::string draw =
        Call("draw_clear", {PushInt(0)}) +
        Call("draw_sprite_ext", {PushInt(0), PushInt(0), PushInt(32), PushInt(32), PushInt(1), PushInt(1), PushInt(0),
                                 PushInt(0xFFFFFF), PushInt(1)}) +
        Call("draw_skeleton", {PushInt(0), PushText("still"), PushText(""), PushInt(0), PushInt(12), PushInt(12),
                               PushInt(1), PushInt(1), PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
        SayPixel("red", 28, 28) + SayPixel("green", 36, 28) + SayPixel("blue", 28, 36) + SayPixel("white", 36, 36) +
        SayPixel("outside", 45, 32) + SayPixel("second", 8, 8) + Call("shader_set", {PushInt(0)}) +
        Call("draw_skeleton", {PushInt(0), PushText("still"), PushText(""), PushInt(0), PushInt(52), PushInt(52),
                               PushInt(1), PushInt(1), PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
        Call("shader_reset") + SayPixel("tintred", 48, 48) + SayPixel("tintgreen", 56, 48) +
        SayPixel("tintblue", 48, 56) + SayPixel("tintwhite", 56, 56) +
        SayWith("anim ", CallValue("skeleton_animation_get")) +
        SayWith("frames ", CallValue("skeleton_animation_get_frames", {PushText("spin")})) +
        SayWith("set ", CallValue("skeleton_animation_set", {PushText("wave")})) +
        SayWith("now ", CallValue("skeleton_animation_get")) +
        SayWith("skin ", CallValue("skeleton_skin_get")) +
        SayWith("slot ", CallValue("skeleton_slot_colour_get", {PushText("hit")})) +
        SayWith("missing ", CallValue("skeleton_slot_colour_get", {PushText("nope")})) +
        SayWith("whiteslot ", CallValue("skeleton_slot_colour_get", {PushText("body")})) +
        Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_skel_Step_0", draw + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

// A skeleton instance playing "wave" by its default drawing: its event key raises Other 59
// (event_data printed), Other 58 moves the arm to x 20, and at step 40 the rows print what
// they read; a bitmap sprite becomes an attachment; draw_skeleton_instance and
// draw_skeleton_collision draw pixels read back.
Bytes SkeletonRowsGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    AddSkeletonSprite(w, kJson, QuadrantPage());
    AddDotSprite(w);

    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    const std::string create = Set("self.t", 0) + Set("self.moved", 0) + Set("self.events", 0) +
                               Call("skeleton_animation_set", {PushText("wave")}) + End();
    const std::string eventKey = Increment("self.events") +
        SayWith("event ", CallValue("ds_map_find_value", {PushVar("self.event_data"), PushText("name")})) +
        SayWith("integer ", CallValue("ds_map_find_value", {PushVar("self.event_data"), PushText("integer")})) +
        SayWith("string ", CallValue("ds_map_find_value", {PushVar("self.event_data"), PushText("string")})) +
        SayWith("float ", CallValue("ds_map_find_value", {PushVar("self.event_data"), PushText("float")})) + End();
    // Every pose: the arm moved to local x 20 (its world point is unchanged in the map, so x
    // and y are read as local values).
    const std::string update = CallValue("ds_map_create") + "pop.v.v self.m\n" +
        Call("skeleton_bone_state_get", {PushText("arm"), PushVar("self.m")}) +
        Call("ds_map_replace", {PushVar("self.m"), PushText("x"), PushInt(20)}) +
        Call("skeleton_bone_state_set", {PushText("arm"), PushVar("self.m")}) +
        Call("ds_map_destroy", {PushVar("self.m")}) + Increment("self.moved") + End();
    const std::string list = CallValue("ds_list_create") + "pop.v.v self.l\n";
    const std::string report =
        SayWith("moved ", PushVar("self.moved")) + SayWith("anim ", CallValue("skeleton_animation_get")) + SayWith("events ", PushVar("self.events")) +
        SayWith("minmax ", CallValue("skeleton_get_minmax")) +
        SayWith("bounds ", CallValue("skeleton_get_bounds", {PushInt(0)})) +
        SayWith("nobounds ", CallValue("skeleton_get_bounds", {PushInt(3)})) +
        SayWith("frames ", CallValue("skeleton_animation_get_event_frames", {PushText("wave"), PushText("step")})) +
        SayWith("noframes ", CallValue("skeleton_animation_get_event_frames", {PushText("wave"), PushText("x")})) +
        CallValue("ds_map_create") + "pop.v.v self.m\n" +
        SayWith("bonedata ", CallValue("skeleton_bone_data_get", {PushText("arm"), PushVar("self.m")})) +
        SayWith("bonex ", CallValue("ds_map_find_value", {PushVar("self.m"), PushText("x")})) +
        SayWith("nobone ", CallValue("skeleton_bone_data_get", {PushText("tail"), PushVar("self.m")})) + list +
        SayWith("slotdata ", CallValue("skeleton_slot_data", {PushInt(0), PushVar("self.l")})) +
        SayWith("slots ", CallValue("ds_list_size", {PushVar("self.l")})) +
        SayWith("find ", CallValue("skeleton_find_slot", {PushInt(40), PushInt(40), PushVar("self.l")})) +
        SayWith("found ", CallValue("ds_list_find_value", {PushVar("self.l"), PushInt(0)})) +
        SayWith("foundcount ", CallValue("ds_list_size", {PushVar("self.l")})) +
        SayWith("attach ", CallValue("skeleton_attachment_set", {PushText("hit"), PushInt(1)})) +
        SayWith("attached ", CallValue("skeleton_attachment_get", {PushText("hit")})) +
        SayWith("again ", CallValue("skeleton_attachment_set", {PushText("hit"), PushInt(1)})) +
        SayWith("badcreate ", CallValue("skeleton_attachment_create",
                                        {PushText("x"), PushInt(1), PushInt(-1), PushInt(0), PushInt(0), PushInt(1),
                                         PushInt(1), PushInt(0)})) +
        Call("draw_clear", {PushInt(0)}) +
        Call("draw_skeleton_instance", {PushInt(100001), PushText("still"), PushText(""), PushInt(0), PushInt(12),
                                        PushInt(12), PushInt(1), PushInt(1), PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
        SayPixel("instance", 8, 8) + SayPixel("dot", 24, 10) + SayPixel("notdot", 27, 10) +
        Call("draw_set_colour", {PushInt(0xFFFFFF)}) +
        Call("draw_skeleton_collision", {PushInt(0), PushText("still"), PushInt(0), PushInt(50), PushInt(50),
                                         PushInt(1), PushInt(1), PushInt(0), PushInt(0)}) +
        SayPixel("outline", 62, 50) + SayPixel("inside", 60, 50) +
        Call("draw_skeleton_instance", {PushInt(7), PushText(""), PushText(""), PushInt(0), PushInt(0), PushInt(0),
                                        PushInt(1), PushInt(1), PushInt(0), PushInt(0), PushInt(1)}) +
        SayWith("info ", CallValue("json_stringify", {CallValue("sprite_get_info", {PushInt(0)})})) +
        SayWith("dotinfo ", CallValue("json_stringify", {CallValue("sprite_get_info", {PushInt(1)})})) +
        Call("sprite_get_nineslice", {PushInt(1)}) +
        SayWith("nine ", CallValue("is_struct", {CallValue("variable_struct_get", {CallValue("sprite_get_info", {PushInt(1)}),
                                                                                   PushText("nineslice")})})) +
        SayWith("noinfo ", CallValue("typeof", {CallValue("sprite_get_info", {PushInt(9)})})) +
        Call("game_end");
    const std::string step = Increment("self.t") + IfEquals("self.t", 40, report) + End();
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_skel_Create_0", create)},
                {3, 0, w.AddCode("pwl_Object_obj_skel_Step_0", step)},
                {7, 59, w.AddCode("pwl_Object_obj_skel_Other_59", eventKey)},
                {7, 58, w.AddCode("pwl_Object_obj_skel_Other_58", update)}};
    w.AddObject(o);
    RoomDef room;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    i.x = 40;
    i.y = 40;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(SkeletonGameTest, TheSkeletonRowsEventsAndRunTimeAttachmentsEndToEnd)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, SkeletonRowsGame(),
                                  {"anim ", "event ", "integer ", "string ", "float ", "moved ", "events ", "minmax ", "bounds ",
                                   "nobounds ", "frames ", "noframes ", "bonedata ", "bonex ", "nobone ", "slotdata ",
                                   "slots ", "find ", "found", "attach", "again ", "badcreate ", "instance ", "dot ",
                                   "notdot ", "outline ", "inside ", "info ", "dotinfo ", "nine ", "noinfo "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    ASSERT_EQ(run.lines.size(), 33u) << run.all << run.errorConsole;
    // The sprite plays 15 frames a second at the game's 60: the key at 0.5 s (frame 7.5) is
    // passed once by step 40 (frame 10), with its own float and the event's int and string.
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 4),
              (std::vector<std::string>{"event step", "integer 7", "string foot", "float 2.50"}))
        << run.all;
    // Event frames count in the game's 60 frames a second (the key at 0.5 s is frame 30).
    // Other 58 ran at every pose and moved the arm (its box) from x 50 to x 60; the dot
    // attachment shows through the red half-alpha "hit" slot; the outline is white.
    const std::vector<std::string> head(run.lines.begin() + 4, run.lines.begin() + 29);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "moved 39", "anim wave", "events 1", "minmax [ 58,38,62,42 ]",
                        "bounds [ 4,\"box\",58,42,62,42,62,38,58,38 ]", "nobounds [ 0,\"\" ]", "frames [ 30 ]",
                        "noframes [ -1 ]", "bonedata 1", "bonex 10", "nobone 0", "slotdata 1", "slots 2", "find -1",
                        "found body", "foundcount 1", "attach 1", "attached spr_dot", "again 1", "badcreate -1",
                        "instance 255", "dot 128", "notdot 0", "outline 16777215", "inside 0"}))
        << run.all;
    const std::string info = run.lines[29], dot = run.lines[30];
    for (const char* part :
         {"\"type\": 2.0", "\"atlas_textures\": [ ", "\"nineslice\": null", "\"num_atlas\": 1.0",
          "\"skin_names\": [ \"default\" ]", "\"animation_names\": [ \"spin\", \"still\", \"wave\", \"steps\" ]",
          "\"parent\": null, \"rotation\": 0.0, \"scale_y\": 1.0, \"name\": \"root\"",
          "\"x\": 5.0, \"shear_x\": 0.0, \"transform_mode\": 1.0", "\"premultiplied\": false",
          "\"name\": \"hit\", \"bone\": \"arm\", \"attachment\": \"box\", \"red\": 1.0, \"green\": 0.0",
          "\"num_subimages\": 2147483647.0"})
        EXPECT_NE(info.find(part), std::string::npos) << part << " in " << info;
    EXPECT_EQ(info.find("dark_red"), std::string::npos);
    EXPECT_EQ(info.find("\"frames\""), std::string::npos);
    for (const char* part : {"\"type\": 0.0", "\"xoffset\": 2.0", "\"frames\": [ { \"x_offset\": 0.0, \"x\": 0.0",
                             "\"w\": 4.0", "\"nineslice\": null"})
        EXPECT_NE(dot.find(part), std::string::npos) << part << " in " << dot;
    EXPECT_EQ(dot.find("bones"), std::string::npos);
    EXPECT_EQ(run.lines[31], "nine 1");
    EXPECT_EQ(run.lines[32], "noinfo undefined");
}

TEST_F(SkeletonGameTest, ALayerGameDrawsASkeletonSpriteAndReadsItsState)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, SkeletonGame(),
                                  {"red ", "green ", "blue ", "white ", "outside ", "second ", "tint", "anim ",
                                   "frames ", "set ", "now ", "skin ", "slot ", "missing ", "whiteslot "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    // draw_getpixel gives 0xBBGGRR; draw_skeleton set "still" on the instance's own state; frame
    // counts are in the game's 60 frames a second (the sprite's own 15 drives posing only); the
    // "hit" slot is red; the white "body" slot reads as 0xFFFFFFFF, the same as a missing slot.
    // Drawn with the tint shader, the body's yellow dark colour keeps red and green of each
    // quadrant and drops blue.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"red 255", "green 65280", "blue 16711680", "white 16777215",
                                                   "outside 0", "second 255", "tintred 255", "tintgreen 65280",
                                                   "tintblue 0", "tintwhite 65535", "anim still", "frames 60",
                                                   "set 1", "now wave", "skin default", "slot 4278190335",
                                                   "missing 4294967295", "whiteslot 4294967295"}))
        << run.all;
}

}  // namespace

namespace {

// A skeleton instance at (40, 40) (its "hit" box 48..52 x 38..42; its sprite's own box would
// be 40..56 x 40..56) with two dots: one on the skeleton's box outside the sprite's, one
// inside the sprite's box away from the skeleton's. Both objects have a collision event with
// the other, and the skeleton asks collision_point at one such point each.
Bytes SkeletonCollisionGame()
{
    GameDataWriter w;
    AddSkeletonSprite(w, kJson, std::vector<uint32_t>(256, ~0u));
    AddDotSprite(w);

    auto pointAt = [](int dx, int dy) {
        return CallValue("collision_point", {PushVar("self.x") + PushInt(dx) + "add.v.v\n",
                                             PushVar("self.y") + PushInt(dy) + "add.v.v\n", PushInt(0), PushInt(1),
                                             PushInt(0)});
    };
    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    const std::string step = Increment("self.t") +
                             IfEquals("self.t", 1, SayWith("on ", pointAt(10, -1)) + SayWith("off ", pointAt(4, 10))) +
                             IfEquals("self.t", 3, Call("game_end"));
    o.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0",
                            Set("self.t", 0) + Call("skeleton_animation_set", {PushText("still")}))},
                {3, 0, Code(w, "pwl_Object_obj_skel_Step_0", step)},
                {4, 1, Code(w, "pwl_Object_obj_skel_Collision_1", SayWith("skel meets ", PushVar("other.id")))}};
    w.AddObject(o);
    ObjectDef d;
    d.name = "obj_dot";
    d.spriteWord = 1;
    d.events = {{4, 0, Code(w, "pwl_Object_obj_dot_Collision_0", SayWith("dot meets ", PushVar("other.id")))}};
    w.AddObject(d);
    RoomDef room;
    room.instances = {At(0, 100001, 40, 40), At(1, 100002, 50, 38), At(1, 100003, 44, 50)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

TEST_F(SkeletonGameTest, ASkeletonInstanceAndASpriteInstanceMeetByTheSkeletonsBoundingBox)
{
    EngineOutcome run = Play(SkeletonCollisionGame(), {"on ", "off ", "skel meets ", "dot meets "});
    EXPECT_EQ(run.status, 0) << run.all;
    // Only the skeleton's box decides: the dot at (50, 38) meets it, the one at (44, 50) not.
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "on 100001"), run.lines.end()) << run.all;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "off -4"), run.lines.end()) << run.all;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "skel meets 100002"), run.lines.end()) << run.all;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "dot meets 100001"), run.lines.end()) << run.all;
    for (const std::string& line : run.lines) EXPECT_EQ(line.find("100003"), std::string::npos) << run.all;
}

namespace {

// A skeleton instance reads image_number from its animation ("spin", 1 s; "still" made 2 s
// long) at its sprite's own 15 frames a second; its copy carries a clone of its state (the
// animation it set, not the first one); a sprite change drops the state, so the sprite set
// back gives a fresh one; the copy is destroyed with its state.
Bytes SkeletonInstanceGame()
{
    GameDataWriter w;
    std::string json = kJson;
    const std::string stillEnd = "{\"time\": 1, \"angle\": 0}";
    json.replace(json.find(stillEnd), stillEnd.size(), "{\"time\": 2, \"angle\": 0}");
    AddSkeletonSprite(w, json, std::vector<uint32_t>(256, ~0u));
    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    // The original (100001), once: its numbers, a copy, then its sprite away and back.
    const std::string original =
        SayWith("first ", PushVar("self.image_number")) + Call("skeleton_animation_set", {PushText("still")}) +
        SayWith("still ", PushVar("self.image_number")) + Set("self.t", 1) +
        CallValue("instance_copy", {PushInt(0)}) + "pop.v.v self.c\n" + SayWith("copyid ", PushVar("self.c")) +
        Set("self.sprite_index", -1) + Set("self.sprite_index", 0) +
        SayWith("back ", CallValue("skeleton_animation_get")) + SayWith("backnum ", PushVar("self.image_number"));
    // The copy (100002), at its first step: what its cloned state says; then it goes.
    const std::string copy = SayWith("copyanim ", CallValue("skeleton_animation_get")) +
                             SayWith("copynum ", PushVar("self.image_number")) +
                             SayWith("count ", CallValue("instance_number", {PushInt(0)})) +
                             Call("instance_destroy") + Call("game_end");
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_skel_Create_0", Set("self.t", 0) + End())},
                {3, 0, w.AddCode("pwl_Object_obj_skel_Step_0",
                                 IfEquals("self.t", 0, original) + IfEquals("self.id", 100002, copy) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

}  // namespace

TEST_F(SkeletonGameTest, AnInstancesStateGivesItsImageNumberIsClonedByACopyAndDroppedWithItsSprite)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, SkeletonInstanceGame(),
                                  {"first ", "still ", "copyid ", "copyanim ", "copynum ", "count ", "back ", "backnum "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"first 15", "still 30", "copyid 100002", "back spin", "backnum 15",
                                                   "copyanim still", "copynum 30", "count 2"}))
        << run.all;
}

namespace {

std::string PushReal(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

// "slide" first (1 s: 15 frames at the sprite's 15 a second): the arm, which now carries the
// body slot, moves 30 along x, and an event key sits at its loop point; "long" lasts 2 s.
std::string SlidingJson()
{
    std::string json = kJson;
    const std::string body = "{\"name\": \"body\", \"bone\": \"root\"";
    json.replace(json.find(body), body.size(), "{\"name\": \"body\", \"bone\": \"arm\"");
    const std::string animations = "\"animations\": {";
    json.replace(json.find(animations), animations.size(),
                 animations +
                     "\n  \"slide\": {\"bones\": {\"arm\": {\"translate\": [{\"time\": 0, \"x\": 0, \"y\": 0}, "
                     "{\"time\": 1, \"x\": 30, \"y\": 0}]}}, \"events\": [{\"time\": 0, \"name\": \"step\"}]},"
                     "\n  \"long\": {\"bones\": {\"arm\": {\"rotate\": [{\"time\": 0, \"angle\": 0}, "
                     "{\"time\": 2, \"angle\": 0}]}}},");
    return json;
}

// A controller draws the skeleton sprite with draw_sprite at subimages 0, 5 and 20 (the body
// then sits 10 + 2 x (subimage mod 15) right of the point drawn at) and reads a pixel left and
// right of where the body's centre must be; it puts a sprite element of the skeleton sprite on
// an asset layer at frame 13.5 moving a frame a step, and prints its frame. A skeleton instance
// far off plays by its own drawing at 1.5 frames a step, counting its loop-point events over
// three loops; then its image_index is read across a change (with a cross-fade, which keeps
// the index) to an animation twice as long, and
// draw_skeleton without an animation name on its own state selects the first animation again.
Bytes SkeletonTimingGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    AddSkeletonSprite(w, SlidingJson(), QuadrantPage());

    ObjectDef ctrl;
    ctrl.name = "obj_ctrl";
    auto drawAt = [](int subimage, int x, int y) {
        return Call("draw_sprite", {PushInt(0), PushInt(subimage), PushInt(x), PushInt(y)});
    };
    const std::string probes =
        Call("draw_clear", {PushInt(0)}) + drawAt(0, 20, 20) + drawAt(5, 20, 50) + drawAt(20, 20, 80) +
        SayPixel("s0 left", 26, 24) + SayPixel("s0 right", 34, 24) + SayPixel("s5 left", 36, 54) +
        SayPixel("s5 right", 44, 54) + SayPixel("s20 left", 36, 84) + SayPixel("s20 right", 44, 84);
    const std::string ctrlCreate =
        Set("self.t", 0) + CallValue("layer_create", {PushInt(100)}) + "pop.v.v self.layer\n" +
        CallValue("layer_sprite_create", {PushVar("self.layer"), PushInt(300), PushInt(300), PushInt(0)}) +
        "pop.v.v self.el\n" + Call("layer_sprite_index", {PushVar("self.el"), PushReal(13.5)}) +
        Call("layer_sprite_speed", {PushVar("self.el"), PushInt(60)}) + End();
    const std::string ctrlStep = Increment("self.t") + IfEquals("self.t", 2, probes) +
                                 SayWith("element ", CallValue("layer_sprite_get_index", {PushVar("self.el")})) +
                                 End();
    ctrl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctrl_Create_0", ctrlCreate)},
                   {3, 0, w.AddCode("pwl_Object_obj_ctrl_Step_0", ctrlStep)}};
    w.AddObject(ctrl);

    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    const std::string create = Set("self.t", 0) + Set("self.events", 0) + Set("self.image_speed", 0) + End();
    // Steps 1..31 show subimage 1.5 x step: three loops of 15 frames end at step 30.
    const std::string report =
        SayWith("events ", PushVar("self.events")) + Set("self.image_index", 10) +
        SayWith("index ", PushVar("self.image_index")) +
        Call("skeleton_animation_mix", {PushText("slide"), PushText("long"), PushReal(0.5)}) +
        Call("skeleton_animation_set", {PushText("long")}) + SayWith("number ", PushVar("self.image_number")) +
        SayWith("rescaled ", PushVar("self.image_index")) +
        Call("draw_skeleton", {PushInt(0), PushText(""), PushText(""), PushInt(0), PushInt(300), PushInt(200),
                               PushInt(1), PushInt(1), PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
        SayWith("after draw ", CallValue("skeleton_animation_get")) + Call("game_end");
    const std::string step = Increment("self.t") + PushVar("self.t") + PushReal(1.5) +
                             "mul.v.v\npop.v.v self.image_index\n" + IfEquals("self.t", 32, report) + End();
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_skel_Create_0", create)},
                {3, 0, w.AddCode("pwl_Object_obj_skel_Step_0", step)},
                {7, 59, w.AddCode("pwl_Object_obj_skel_Other_59", Increment("self.events") + End())}};
    w.AddObject(o);
    RoomDef room;
    room.instances = {At(0, 100001, 0, 0), At(1, 100002, 200, 200)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

TEST_F(SkeletonGameTest, ASkeletonWithoutItsOwnStateFollowsTheSubimageAndOneThatLoopsFastKeepsItsEvents)
{
    EngineOutcome run = Play(SkeletonTimingGame(), {"s0 ", "s5 ", "s20 ", "element ", "events ", "index ", "number ",
                                                    "rescaled ", "after draw "});
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> probes, elements, rest;
    for (const std::string& line : run.lines) {
        if (line.rfind("element ", 0) == 0) elements.push_back(line);
        else if (line[0] == 's') probes.push_back(line);
        else rest.push_back(line);
    }
    // Below the body's centre: blue on the left, white on the right (0xBBGGRR); subimage 20 is
    // subimage 5 again.
    EXPECT_EQ(probes, (std::vector<std::string>{"s0 left 16711680", "s0 right 16777215", "s5 left 16711680",
                                                "s5 right 16777215", "s20 left 16711680", "s20 right 16777215"}))
        << run.all;
    // The element's frame wraps at the first animation's 15 frames.
    ASSERT_GE(elements.size(), 4u) << run.all;
    for (const std::string& line : elements) EXPECT_LT(std::stod(line.substr(8)), 15.0) << run.all;
    // One event a loop; image_index follows the animation's length from 15 to 30 frames.
    EXPECT_EQ(rest, (std::vector<std::string>{"events 3", "index 10", "number 30", "rescaled 20",
                                              "after draw slide"}))
        << run.all;
}

// The Other 59 event destroys its event_data map and makes a map of its own, which takes the
// freed number: the engine, done with the event, must leave the game's map alone.
TEST_F(SkeletonGameTest, AMapTheAnimationEventMakesOutlivesTheEvent)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    AddSkeletonSprite(w, kJson, QuadrantPage());
    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    const std::string create = Set("self.t", 0) + Set("self.mine", -1) +
                               Call("skeleton_animation_set", {PushText("wave")}) + End();
    const std::string eventKey =
        IfEquals("self.mine", -1,
                 PushVar("self.event_data") + "pop.v.v self.theirs\n" +
                     Call("ds_map_destroy", {PushVar("self.event_data")}) + CallValue("ds_map_create") +
                     "pop.v.v self.mine\n" + Call("ds_map_add", {PushVar("self.mine"), PushText("k"), PushInt(5)})) +
        End();
    const std::string report =
        SayWith("map same number ", PushVar("self.mine") + PushVar("self.theirs") + "set.v.v eq\nconv.b.v\n") +
        SayWith("map has k ", CallValue("ds_map_exists", {PushVar("self.mine"), PushText("k")})) +
        SayWith("map k ", CallValue("ds_map_find_value", {PushVar("self.mine"), PushText("k")})) + Call("game_end");
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_skel_Create_0", create)},
                {3, 0, w.AddCode("pwl_Object_obj_skel_Step_0", Increment("self.t") + IfEquals("self.t", 40, report) + End())},
                {7, 59, w.AddCode("pwl_Object_obj_skel_Other_59", eventKey)}};
    w.AddObject(o);
    RoomDef room;
    room.instances = {At(0, 100001, 40, 40)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"map "}, {.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"map same number 1", "map has k 1", "map k 5"})) << run.all << run.errorConsole;
}
