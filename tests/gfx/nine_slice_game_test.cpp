// End to end: the engine binary runs a written layer-mode game whose sprite carries a
// nine-slice block; its step draws the sprite stretched and scaled, reads pixels back, and
// detaches, replaces and fetches the nine-slice object through the sprite rows.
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

class NineSliceGameTest : public EngineGameTest {
protected:
    NineSliceGameTest() : EngineGameTest("/tmp/pw_nine_game_XXXXXX") {}
};

std::string SayPixel(const std::string& label, int x, int y)
{
    return SayWith(label + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
}

// 12 x 12: a 4-pixel border whose regions have colours of their own (BGR words), white inside.
uint32_t Texel(int x, int y)
{
    const int col = x < 4 ? 0 : x < 8 ? 1 : 2, row = y < 4 ? 0 : y < 8 ? 1 : 2;
    if (col == 1 && row == 1) return 0xFFFFFFFFu;
    return 0xFF000000u | uint32_t(40 + 80 * col) | (uint32_t(40 + 80 * row) << 8);
}
int Bgr(uint32_t texel) { return static_cast<int>(texel & 0xFFFFFFu); }

Bytes NineSliceGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef s;
    s.name = "spr_panel";
    s.version = 3;
    s.width = s.height = 12;
    s.bboxRight = s.bboxBottom = 11;
    s.xOrigin = s.yOrigin = 6;
    NineSliceDef n;
    n.left = n.top = n.right = n.bottom = 4;
    s.nineSlice = n;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = 12;
    s.frames = {e};
    w.AddSprite(s);
    std::vector<uint32_t> texels;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) texels.push_back(Texel(x, y));
    AddTexturePageEntries(w, {{0, 0, 12, 12, 0, 0, 12, 12, 12, 12, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(12, 12, texels)}});
    ObjectDef o;
    o.name = "obj_painter";
    const std::string stretched =
        Call("draw_sprite_stretched", {PushInt(0), PushInt(0), PushInt(10), PushInt(10), PushInt(36), PushInt(20)});
    const std::string draw =
        Call("draw_clear", {PushInt(0)}) + stretched +
        // Corners stay 4 x 4: (13, 13) is the top-left corner, (14, 13) already the top edge.
        SayPixel("corner", 13, 13) + SayPixel("edge", 14, 13) + SayPixel("centre", 28, 20) +
        SayPixel("right", 43, 20) + SayPixel("past", 46, 20) +
        // Scaled about the origin: 24 x 24 from (20, 20).
        Call("draw_clear", {PushInt(0)}) +
        Call("draw_sprite_ext", {PushInt(0), PushInt(0), PushInt(32), PushInt(32), PushInt(2), PushInt(2), PushInt(0),
                                 PushInt(0xFFFFFF), PushInt(1)}) +
        SayPixel("scaled", 23, 23) + SayPixel("scaledcentre", 32, 32) +
        // Detached: the plain frame stretched, its corner three times as wide.
        Call("sprite_set_nineslice", {PushInt(0), PushInt(-1)}) + Call("draw_clear", {PushInt(0)}) + stretched +
        SayPixel("plain", 14, 13) +
        // A new object is off until enabled; the sprite hands back the object it holds.
        Call("sprite_set_nineslice", {PushInt(0), CallValue("sprite_nineslice_create")}) +
        SayWith("kind ", CallValue("typeof", {CallValue("sprite_get_nineslice", {PushInt(0)})})) +
        SayWith("bad ", CallValue("sprite_set_nineslice", {PushInt(0), PushInt(5)})) +
        Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(NineSliceGameTest, ALayerGameDrawsANineSliceSpriteAndChangesItsObject)
{
    EngineOutcome run = RunEngine(
        PW_ENGINE_BINARY, dir, NineSliceGame(),
        {"corner ", "edge ", "centre ", "right ", "past ", "scaled ", "scaledcentre ", "plain ", "kind ", "bad "},
        EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    const auto say = [](const char* label, uint32_t texel) { return std::string(label) + " " + std::to_string(Bgr(texel)); };
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             say("corner", Texel(3, 3)), say("edge", Texel(4, 3)), say("centre", Texel(6, 6)),
                             say("right", Texel(11, 6)), "past 0", say("scaled", Texel(3, 3)),
                             say("scaledcentre", Texel(6, 6)), say("plain", Texel(1, 1)), "kind struct", "bad -1"}))
        << run.all;
}

// A 3 x 3 sprite whose edges and centre repeat their 1-pixel slices, drawn at scales that
// make millions of tiles an axis: what is laid is cut to the view, so the step ends and the
// view still reads back the tile colour.
Bytes HugeNineSliceGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef s;
    s.name = "spr_tiles";
    s.version = 3;
    s.width = s.height = 3;
    s.bboxRight = s.bboxBottom = 2;
    NineSliceDef n;
    n.left = n.top = n.right = n.bottom = 1;
    for (int32_t& m : n.tileModes) m = 1;  // repeat
    s.nineSlice = n;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = 3;
    s.frames = {e};
    w.AddSprite(s);
    AddTexturePageEntries(w, {{0, 0, 3, 3, 0, 0, 3, 3, 3, 3, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(3, 3, std::vector<uint32_t>(9, 0xFF20C040u))}});
    ObjectDef o;
    o.name = "obj_painter";
    struct Case {
        const char* label;
        int x, y, xscale, yscale, angle;
    } cases[] = {
        {"huge", -10, -10, 1000000, 1000000, 0},
        {"hugeturned", -300, 240, 1000000, 1000000, 45},
        {"wide", -200000, -10, 100000, 1000000, 0},
        {"normal", 0, 0, 300, 200, 0},
    };
    std::string draw;
    for (const Case& c : cases)
        draw += Call("draw_clear", {PushInt(0)}) +
                Call("draw_sprite_ext", {PushInt(0), PushInt(0), PushInt(c.x), PushInt(c.y), PushInt(c.xscale),
                                         PushInt(c.yscale), PushInt(c.angle), PushInt(0xFFFFFF), PushInt(1)}) +
                SayPixel(std::string(c.label) + "near", 320, 240) + SayPixel(std::string(c.label) + "far", 630, 470);
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + Call("game_end") + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(NineSliceGameTest, HugeTiledNineSliceDrawsEndAndFillTheView)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, HugeNineSliceGame(), {"huge", "wide", "normal"},
                                  EngineRunOptions{.optionsIni = {},
                                                   .extraArgs = {},
                                                   .errorConsoleApart = true,
                                                   .environment = {},
                                                   .timeLimitSeconds = 120});
    run.all += run.errorConsole;
    EXPECT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    const std::string tile = std::to_string(0x20C040 & 0xFFFFFF);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"hugenear " + tile, "hugefar " + tile, "hugeturnednear " + tile,
                                                   "hugeturnedfar " + tile, "widenear " + tile, "widefar " + tile,
                                                   "normalnear " + tile, "normalfar " + tile}))
        << run.all;
    // A full view of 1-pixel tiles is a few hundred thousand quads; every tile of the huge
    // draws would be billions.
    EXPECT_LT(run.peakKilobytes, 2L * 1024 * 1024) << run.all;
}

}  // namespace
