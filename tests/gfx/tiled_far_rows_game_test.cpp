// End to end: the engine binary runs a written layer-mode game in a 64 x 64 room whose step sets a
// perspective by hand and tilts the world 63.5 about x through the room's middle, so the plane's
// horizon lies a fraction of a pixel past the room's edge, then draws a vector sprite tiled and a
// nine-slice sprite of repeated slices two million pixels a side, and reads back the room's top
// and bottom rows. Every pixel there sees the plane before the far plane: none may stay black.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"
#include "support/vector_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class TiledFarRowsGameTest : public EngineGameTest {
protected:
    TiledFarRowsGameTest() : EngineGameTest("/tmp/pw_tiled_far_rows_XXXXXX") {}
};

constexpr int kSide = 64;
constexpr uint32_t kColour = 0xFF20C040u;  // as the page holds it

std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

std::string Nums(const std::string& fn, const std::vector<double>& args)
{
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(Num(a));
    return CallValue(fn, pushes);
}

// The room's rows 0 and kSide - 1, each pixel said as "<label> <row> <colour>".
std::string SayRows(const std::string& label)
{
    std::string say;
    for (const int y : {0, kSide - 1})
        for (int x = 0; x < kSide; ++x)
            say += SayWith(label + " " + std::to_string(y) + " ", PushInt(y) + PushInt(x) + "call.i draw_getpixel 2\n");
    return say;
}

Bytes FarRowsGame(double tilt)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef square;
    square.name = "spr_square";
    square.kind = 1;
    square.collisionKind = 0;
    VectorDataDef shape = VectorOneItemData(VectorRectangle(1, 0, 0, 1, 1, kColour));
    shape.bounds[1] = shape.bounds[3] = 20;
    square.payload = VectorSpritePayload(shape);
    w.AddSprite(square);
    SpriteDef panel;
    panel.name = "spr_panel";
    panel.version = 3;
    panel.width = panel.height = 3;
    panel.bboxRight = panel.bboxBottom = 2;
    NineSliceDef n;
    n.left = n.top = n.right = n.bottom = 1;
    for (int32_t& m : n.tileModes) m = 1;  // repeat
    panel.nineSlice = n;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = 3;
    panel.frames = {e};
    w.AddSprite(panel);
    AddTexturePageEntries(w, {{0, 0, 3, 3, 0, 0, 3, 3, 3, 3, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(3, 3, std::vector<uint32_t>(9, kColour))}});
    ObjectDef o;
    o.name = "obj_painter";
    const double half = kSide / 2.0;
    // The 2-D perspective of the room: the eye a room's width before its middle.
    const std::string matrices =
        Call("matrix_set", {PushInt(0), Nums("matrix_build_lookat", {half, half, -kSide, half, half, 0, 0, 1, 0})}) +
        Call("matrix_set", {PushInt(1), Nums("matrix_build_projection_perspective", {1, 1, 1, 32000})}) +
        Call("matrix_set",
             {PushInt(2),
              CallValue("matrix_multiply",
                        {CallValue("matrix_multiply", {Nums("matrix_build", {-half, -half, 0, 0, 0, 0, 1, 1, 1}),
                                                       Nums("matrix_build", {0, 0, 0, tilt, 0, 0, 1, 1, 1})}),
                         Nums("matrix_build", {half, half, 0, 0, 0, 0, 1, 1, 1})})});
    const std::string draw =
        Call("draw_clear", {PushInt(0)}) + matrices +
        Call("draw_sprite_tiled", {PushInt(0), PushInt(0), PushInt(0), PushInt(0)}) + SayRows("vector") +
        Call("draw_clear", {PushInt(0)}) +
        Call("draw_sprite_ext", {PushInt(1), PushInt(0), Num(-1e6), Num(-1e6), Num(2e6 / 3), Num(2e6 / 3), PushInt(0),
                                 PushInt(0xFFFFFF), PushInt(1)}) +
        SayRows("nineslice") + Call("game_end");
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + End())}};
    w.AddObject(o);
    RoomDef room;
    room.width = room.height = kSide;
    RoomInstanceDef instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances = {instance};
    w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(room))};
    w.header().lastInstanceId = 100001;
    return w.Build();
}

TEST_F(TiledFarRowsGameTest, VectorTilesAndANineSliceTiltedToAPixelOfTheirHorizonFillTheRoomsEdgeRows)
{
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.timeLimitSeconds = 300;
    EngineOutcome run = Play(FarRowsGame(63.5), {"vector ", "nineslice "}, options);
    run.all += run.errorConsole;
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), size_t{4} * kSide) << run.all;
    // Black pixels of each draw's top and bottom rows.
    struct Count {
        std::string label;
        int black[2];
    } counts[] = {{"vector", {0, 0}}, {"nineslice", {0, 0}}};
    for (const std::string& line : run.lines)
        for (Count& c : counts)
            for (int k = 0; k < 2; ++k) {
                const std::string prefix = c.label + " " + std::to_string(k == 0 ? 0 : kSide - 1) + " ";
                if (line.rfind(prefix, 0) == 0 && line.substr(prefix.size()) == "0") ++c.black[k];
            }
    for (const Count& c : counts) {
        std::printf("%s: %d black in row 0, %d in row %d\n", c.label.c_str(), c.black[0], c.black[1], kSide - 1);
        EXPECT_EQ(c.black[0], 0) << c.label;
        EXPECT_EQ(c.black[1], 0) << c.label;
    }
}

}  // namespace
