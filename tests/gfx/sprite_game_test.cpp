// End to end: the engine binary runs a written game whose sprite frames lie on a texture
// page; its step draws them with the sprite built-ins and prints the pixels it reads back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class SpriteGameTest : public EngineGameTest {
protected:
    SpriteGameTest() : EngineGameTest("/tmp/pw_sprite_game_XXXXXX") {}
};

// The pixel under (x, y) printed as "<label> <value>".
std::string SayPixel(const std::string& label, int x, int y)
{
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
}
// The same through draw_getpixel_ext: the alpha byte on top.
std::string SayPixelExt(const std::string& label, int x, int y)
{
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel_ext 2\n");
}

// A 4 x 4 sprite of two frames (red, green) on one 8 x 4 page; the instance at (40, 40)
// shows frame 1 through its image_index.
Bytes SpriteGame(bool layers)
{
    GameDataWriter w;
    w.header().majorVersion = layers ? 2 : 1;
    SpriteDef s;
    s.name = "spr_frames";
    s.versioned = layers;
    s.width = s.height = 4;
    s.bboxRight = s.bboxBottom = 3;
    PageEntryDef red;
    red.sourceWidth = red.sourceHeight = red.targetWidth = red.targetHeight = red.fullWidth = red.fullHeight = 4;
    PageEntryDef green = red;
    green.sourceX = 4;
    s.frames = {red, green};
    w.AddSprite(s);
    std::vector<uint32_t> texels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) texels.push_back(x < 4 ? 0xFF0000FFu : 0xFF00FF00u);
    AddTexturePageEntries(w, {{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(8, 4, texels)}});
    ObjectDef o;
    o.name = "obj_painter";
    o.spriteWord = 0;
    const std::string draw =
        Call("draw_clear", {PushInt(0)}) + Call("draw_sprite", {PushInt(0), PushInt(1), PushInt(10), PushInt(10)}) +
        SayPixel("sprite", 11, 11) + SayPixel("beside", 14, 11) +
        Call("draw_sprite_ext",
             {PushInt(0), PushInt(0), PushInt(20), PushInt(20), PushInt(2), PushInt(2), PushInt(0), PushInt(0xFFFFFF),
              PushInt(1)}) +
        SayPixel("ext", 27, 27) + SayPixelExt("extalpha", 27, 27) + SayPixel("past", 28, 27) + Set("self.image_index", 1) + Call("draw_self") +
        SayPixel("self", 43, 43) + Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + End())}};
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

TEST_F(SpriteGameTest, AStepDrawsSpritesAndReadsTheirPixelsBack)
{
    const std::string red = std::to_string(0x0000FF), green = std::to_string(0x00FF00);
    for (bool layers : {false, true}) {
        const fs::path here = dir / (layers ? "layers" : "plain");
        fs::create_directories(here);
        EngineOutcome run = RunEngine(PW_ENGINE_BINARY, here, SpriteGame(layers),
                                      {"sprite ", "beside ", "ext ", "extalpha ", "past ", "self "},
                                      EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
        run.all += run.errorConsole;
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"sprite " + green, "beside 0", "ext " + red,
                                                       "extalpha " + std::to_string(0xFF0000FFu), "past 0",
                                                       "self " + green}))
            << (layers ? "layers" : "plain") << "\n"
            << run.all;
    }
}

}  // namespace
