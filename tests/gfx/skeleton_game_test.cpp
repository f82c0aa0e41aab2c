// End to end: the engine binary runs a written layer-mode game whose sprite is a skeleton
// sprite (a scrambled payload with one PNG atlas page); an instance showing it draws it
// through draw_sprite_ext and draw_skeleton, reads the pixels back and prints what the
// skeleton rows say of its own skeleton state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "skeleton_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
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

Bytes SkeletonGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    // Quadrants of the 16 x 16 page (R in the lowest byte): red, green / blue, white.
    std::vector<uint32_t> px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px.push_back(y < 8 ? (x < 8 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 8 ? 0xFFFF0000u : 0xFFFFFFFFu));
    SpriteDef s;
    s.name = "spr_skel";
    s.version = 1;
    s.kind = 2;
    s.width = s.height = 16;
    s.payload = SkeletonPayload(3, kJson, kAtlas, {{16, 16, PngPageImage(16, 16, px)}});
    w.AddSprite(s);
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
        SayPixel("outside", 45, 32) + SayPixel("second", 8, 8) +
        SayWith("anim ", CallValue("skeleton_animation_get")) +
        SayWith("frames ", CallValue("skeleton_animation_get_frames", {PushText("spin")})) +
        SayWith("set ", CallValue("skeleton_animation_set", {PushText("wave")})) +
        SayWith("now ", CallValue("skeleton_animation_get")) +
        SayWith("skin ", CallValue("skeleton_skin_get")) +
        SayWith("slot ", CallValue("skeleton_slot_colour_get", {PushText("hit")})) +
        SayWith("missing ", CallValue("skeleton_slot_colour_get", {PushText("nope")})) +
        Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_skel_Step_0", draw + End())}};
    w.AddObject(o);
    RoomDef room;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(SkeletonGameTest, ALayerGameDrawsASkeletonSpriteAndReadsItsState)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, SkeletonGame(),
                                  {"red ", "green ", "blue ", "white ", "outside ", "second ", "anim ", "frames ",
                                   "set ", "now ", "skin ", "slot ", "missing "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    // draw_getpixel gives 0xBBGGRR; draw_skeleton set "still" on the instance's own state; the
    // sprite's speed is 15 frames a second; the "hit" slot is red.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"red 255", "green 65280", "blue 16711680", "white 16777215",
                                                   "outside 0", "second 255", "anim still", "frames 15", "set 1",
                                                   "now wave", "skin default", "slot 4278190335", "missing 4294967295"}))
        << run.all;
}

}  // namespace
