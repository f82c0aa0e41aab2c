// End to end: the engine binary runs a written layer-mode game with a vector sprite of two
// frames in its SPRT chunk, a vector sprite whose data is damaged, and a ".tws" file beside
// the game; its step draws them, reads pixels back and prints the sprites' sizes and frame
// counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/vector_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Its tests use the inherited `dir` as the game's folder: the side file is put there before the
// engine is started on the same folder.
class VectorGameTest : public EngineGameTest {
protected:
    VectorGameTest() : EngineGameTest("/tmp/pw_vector_game_XXXXXX") {}
};

std::string SayPixel(const std::string& label, int x, int y)
{
    // The stack takes arguments last first, so y is pushed before x to make draw_getpixel(x, y).
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
}

// Frame 0: a red 20 x 10 rectangle; frame 1: a blue 10 x 10 one clipped to its left half.
VectorDataDef TwoFrameShape()
{
    VectorDataDef d;
    d.version = 6;
    // Colours hold alpha in the top byte and red in the lowest, so 0xFF0000FF is opaque red.
    // Placed objects name these rectangles by position in the list from 0, not by the first
    // argument, which counts from 1.
    d.items = {VectorRectangle(1, 0, 0, 20, 10, 0xFF0000FFu), VectorRectangle(2, 0, 0, 10, 10, 0xFFFF0000u),
               VectorRectangle(3, 0, 0, 5, 10, 0xFFFFFFFFu)};
    // Bounds are in twentieths of a pixel: 400 gives the width of 20 that the game prints, 200 a
    // height of 10.
    d.bounds[1] = 20 * 20;
    d.bounds[3] = 10 * 20;
    VectorFrameDef f0;
    // Left at its defaults, which place item 0, the red rectangle.
    VectorPlacedDef p;
    f0.objects = {p};
    VectorFrameDef f1;
    VectorPlacedDef clip;
    clip.item = 2;
    clip.depth = 1;
    // The clip sits at depth 1 and reaches to depth 3, so it masks the blue object at depth 2. It
    // must stay below the object it cuts.
    clip.clipDepth = 3;
    VectorPlacedDef blue;
    blue.item = 1;
    blue.depth = 2;
    f1.objects = {clip, blue};
    d.frames = {f0, f1};
    return d;
}

Bytes VectorGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef s;
    s.name = "spr_shape";
    s.kind = 1;
    s.collisionKind = 0;
    s.payload = VectorSpritePayload(TwoFrameShape());
    w.AddSprite(s);
    // Copied from the good sprite so that name and payload are the sole differences. Adding order
    // matters: the script draws the good one as sprite 0 and this one as sprite 1.
    SpriteDef bad = s;
    bad.name = "spr_bad";
    VectorDataDef damaged = TwoFrameShape();
    damaged.frames[1].objects[1].item = 7;  // there are 3 items
    bad.payload = VectorSpritePayload(damaged);
    w.AddSprite(bad);
    ObjectDef o;
    o.name = "obj_painter";
    // Each draw lands on its own cleared area. Frame 0 at (10,10) covers x 10 to 29, so 15 is red
    // and 31 is past it. Frame 1 at (40,40), scaled by 2, would cover x 40 to 59, but the clip
    // leaves 40 to 49, so 45 is blue and 55 stays black. The order of the Say calls fixes the line
    // numbers that the test indexes.
    const std::string draw =
        Call("draw_clear", {PushInt(0)}) +
        Call("draw_sprite", {PushInt(0), PushInt(0), PushInt(10), PushInt(10)}) +
        SayPixel("red", 15, 15) + SayPixel("past", 31, 15) +
        Call("draw_sprite_ext", {PushInt(0), PushInt(1), PushInt(40), PushInt(40), PushInt(2), PushInt(2), PushInt(0),
                                 PushInt(0xFFFFFF), PushInt(1)}) +
        SayPixel("clipped", 45, 45) + SayPixel("masked", 55, 45) +
        Call("draw_sprite", {PushInt(1), PushInt(0), PushInt(0), PushInt(30)}) + SayPixel("bad", 5, 35) +
        SayWith("frames ", CallValue("sprite_get_number", {PushInt(0)})) +
        SayWith("width ", CallValue("sprite_get_width", {PushInt(0)})) +
        SayWith("badframes ", CallValue("sprite_get_number", {PushInt(1)})) +
        CallValue("sprite_add", {PushText("shape.tws"), PushInt(0), PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) +
        "pop.v.v self.added\n" +
        SayWith("addedframes ", CallValue("sprite_get_number", {"push.v self.added\n"})) +
        Call("draw_sprite", {"push.v self.added\n", PushInt(0), PushInt(0), PushInt(50)}) + SayPixel("file", 5, 55) +
        Call("game_end");
    // One step event carries the whole script, and its closing game_end stops the run after the
    // first pass.
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

// The colour printed after `label` (a BGR number), within 3 per channel of `bgr`.
bool PrintedNear(const std::vector<std::string>& lines, const std::string& label, int bgr)
{
    for (const std::string& l : lines) {
        // The added space keeps a label from matching a longer word that starts with it. The first
        // match decides the result, and no match at all gives false.
        if (l.rfind(label + " ", 0) != 0) continue;
        const int got = std::atoi(l.c_str() + label.size() + 1);
        // Compares byte by byte, red first: 252 against 0x0000FF differs by 3 and passes, 251
        // fails.
        for (int k = 0; k < 3; ++k)
            if (std::abs(((got >> (8 * k)) & 0xFF) - ((bgr >> (8 * k)) & 0xFF)) > 3) return false;
        return true;
    }
    return false;
}

TEST_F(VectorGameTest, ALayerGameDrawsVectorSpritesFromItsDataAndAFile)
{
    fs::create_directories(dir);
    {
        // The inner scope closes the stream, so all bytes are on disk before the engine starts and
        // sprite_add opens the file.
        const Bytes file = VectorData(TwoFrameShape());
        std::ofstream out(dir / "shape.tws", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // The prefixes pick the script's own lines out of the engine's output, one for each Say call.
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, VectorGame(),
                                  {"red ", "past ", "clipped ", "masked ", "bad ", "frames ", "width ", "badframes ",
                                   "addedframes ", "file "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {}});
    const std::string errors = run.errorConsole;
    // Joined on so that a failed check also shows the error console, which was kept apart from the
    // rest.
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    // Asserted, not expected, because the checks below index into the lines.
    ASSERT_EQ(run.lines.size(), 10u) << run.all;
    EXPECT_TRUE(PrintedNear(run.lines, "red", 0x0000FF)) << run.all;
    EXPECT_EQ(run.lines[1], "past 0");
    EXPECT_TRUE(PrintedNear(run.lines, "clipped", 0xFF0000)) << run.all;
    EXPECT_EQ(run.lines[3], "masked 0");
    // Frame 0 of this sprite is intact, yet nothing is drawn: one bad object in frame 1 refuses
    // the whole sprite.
    EXPECT_EQ(run.lines[4], "bad 0");
    EXPECT_EQ(run.lines[5], "frames 2");
    EXPECT_EQ(run.lines[6], "width 20");
    EXPECT_EQ(run.lines[7], "badframes 0");
    EXPECT_EQ(run.lines[8], "addedframes 2");
    EXPECT_TRUE(PrintedNear(run.lines, "file", 0x0000FF)) << run.all;
    // The damaged sprite is named once on the error console; the game loads and runs.
    EXPECT_NE(errors.find("Vector sprite spr_bad refused: placed object names item 7 of 3"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("spr_shape"), std::string::npos) << errors;
}

}  // namespace
