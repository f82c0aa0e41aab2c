// End to end: the engine binary runs a written layer-mode game that sets a view or a
// projection matrix by hand (not through a view or a camera) and draws plain sprites that
// only those matrices bring into view; the pixels read back show each sprite, where the
// frame's own visible area would have culled it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class CullingGameTest : public EngineGameTest {
protected:
    CullingGameTest() : EngineGameTest("/tmp/pw_culling_game_XXXXXX") {}
};

constexpr uint32_t kColour = 0xFF20C040u;  // as the page holds it
constexpr int kBgr = 0x20C040;

std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

std::string Nums(const std::string& fn, const std::vector<double>& args)
{
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(Num(a));
    return CallValue(fn, pushes);
}

// The room is 640 x 480 with no view: the frame's visible area is (0, 0) to (640, 480).
struct Case {
    const char* label;
    int matrix;             // matrix_view (0) or matrix_projection (1)
    double move[2];         // a translation put before the view matrix (world units)
    double scale;           // a scale put after the projection matrix (clip units)
    double x, y;            // the sprite's place in the world, 8 x 8 at scale 1
    double sprite;          // its scale
    int readX, readY;       // a pixel it covers, once drawn
};

const Case kCases[] = {
    {"view moved by 1000,1000", 0, {-1000, -1000}, 1, 1010, 1010, 1, 14, 14},
    {"view moved by -5000,0", 0, {5000, 0}, 1, -4800, 200, 1, 204, 204},
    {"view moved by 0,-3000", 0, {0, 3000}, 1, 600, -2900, 1, 604, 104},
    {"projection scaled by 1/4", 1, {0, 0}, 0.25, 320 + 1000, 240 + 600, 4, 320 + 254, 240 + 154},
    {"projection scaled by 1/10, far left", 1, {0, 0}, 0.1, 320 - 3000, 240 - 2000, 10, 320 - 296, 240 - 196},
    // A sprite the frame's area holds still shows under the matrices as set. (A culled sprite
    // and one drawn off the port look the same read back, so culling itself is not judged here.)
    {"view as set, inside", 0, {0, 0}, 1, 100, 100, 1, 104, 104},
};

Bytes CullingGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    SpriteDef s;
    s.name = "spr_dot";
    s.width = s.height = 8;
    s.bboxRight = s.bboxBottom = 7;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = 8;
    s.frames = {e};
    w.AddSprite(s);
    AddTexturePageEntries(w, {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(8, 8, std::vector<uint32_t>(64, kColour))}});
    ObjectDef o;
    o.name = "obj_painter";
    std::string draw;
    for (const Case& c : kCases) {
        const std::string type = PushInt(c.matrix);
        const std::string changed =
            c.matrix == 0 ? CallValue("matrix_multiply", {Nums("matrix_build", {c.move[0], c.move[1], 0, 0, 0, 0, 1, 1, 1}),
                                                          PushVar("self.old")})
                          : CallValue("matrix_multiply", {PushVar("self.old"),
                                                          Nums("matrix_build", {0, 0, 0, 0, 0, 0, c.scale, c.scale, 1})});
        draw += Call("draw_clear", {PushInt(0)}) + CallValue("matrix_get", {type}) + "pop.v.v self.old\n" +
                Call("matrix_set", {type, changed}) +
                Call("draw_sprite_ext", {PushInt(0), PushInt(0), Num(c.x), Num(c.y), Num(c.sprite), Num(c.sprite),
                                         PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
                Call("matrix_set", {type, PushVar("self.old")}) +
                SayWith(std::string(c.label) + " ", Nums("draw_getpixel", {double(c.readX), double(c.readY)}));
    }
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + Call("game_end") + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(CullingGameTest, SpritesAViewOrProjectionSetByHandBringsIntoViewAreDrawn)
{
    std::vector<std::string> prefixes, expected;
    for (const Case& c : kCases) {
        prefixes.push_back(std::string(c.label) + " ");
        expected.push_back(std::string(c.label) + " " + std::to_string(kBgr));
    }
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.timeLimitSeconds = 120;
    EngineOutcome run = Play(CullingGame(), prefixes, options);
    run.all += run.errorConsole;
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
