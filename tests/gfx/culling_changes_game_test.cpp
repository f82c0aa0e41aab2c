// End to end: plain sprite culling after matrices change mid-step in other ways than the
// table of culling_game_test: a world matrix set by hand, the view moved and put back (the
// cached area must follow), a camera applied mid-step, and a surface target set and reset in
// between. Frames read back.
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

class CullingChangesGameTest : public EngineGameTest {
protected:
    CullingChangesGameTest() : EngineGameTest("/tmp/pw_culling_changes_XXXXXX") {}
};

constexpr uint32_t kColour = 0xFF20C040u;
constexpr int kBgr = 0x20C040;

std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string Nums(const std::string& fn, const std::vector<double>& args)
{
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(Num(a));
    return CallValue(fn, pushes);
}
std::string Sprite(double x, double y)
{
    return Call("draw_sprite_ext", {PushInt(0), PushInt(0), Num(x), Num(y), Num(1), Num(1), PushInt(0), PushInt(0xFFFFFF),
                                    PushInt(1)});
}
std::string Keep(int type, const char* var) { return CallValue("matrix_get", {PushInt(type)}) + "pop.v.v self." + var + "\n"; }
std::string Put(int type, const char* var) { return Call("matrix_set", {PushInt(type), PushVar(std::string("self.") + var)}); }
std::string MoveView(double dx, double dy)
{
    return Call("matrix_set", {PushInt(0), CallValue("matrix_multiply", {Nums("matrix_build", {dx, dy, 0, 0, 0, 0, 1, 1, 1}),
                                                                         PushVar("self.oldv")})});
}

struct Case {
    const char* label;
    std::string draw;  // leaves every matrix as it found it
    int readX, readY;
};

std::vector<Case> Cases()
{
    return {
        {"world moved by hand", Keep(2, "oldw") + Call("matrix_set", {PushInt(2), Nums("matrix_build", {1000, 1000, 0, 0, 0, 0, 1, 1, 1})}) +
                                    Sprite(-990, -990) + Put(2, "oldw"),
         14, 14},
        // The cached area follows the view moved away and back within one step.
        {"view moved away then back", Keep(0, "oldv") + MoveView(-1000, -1000) + Sprite(1010, 1010) + Put(0, "oldv") +
                                          Sprite(300, 300),
         304, 304},
        {"view moved, a world matrix in between", Keep(0, "oldv") + Keep(2, "oldw") + MoveView(-1000, -1000) + Sprite(1010, 1010) +
                                                      Call("matrix_set", {PushInt(2), Nums("matrix_build", {-1000, 0, 0, 0, 0, 0, 1, 1, 1})}) +
                                                      Sprite(2400, 1200) + Put(2, "oldw") + Put(0, "oldv"),
         404, 204},
        {"surface set and reset, then the view by hand",
         "",  // made below: it needs its own variables
         0, 0},
        {"camera with a moved view applied mid-step",
         Keep(0, "oldv") + Keep(1, "oldp") +
             CallValue("camera_create_view", {PushInt(2000), PushInt(0), PushInt(640), PushInt(480)}) + "pop.v.v self.cam\n" +
             Call("camera_apply", {PushVar("self.cam")}) + Sprite(2100, 100) + Put(0, "oldv") + Put(1, "oldp"),
         104, 104},
    };
}

Bytes Game(const std::vector<Case>& cases)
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
    for (const Case& c : cases)
        draw += Call("draw_clear", {PushInt(0)}) + c.draw +
                SayWith(std::string(c.label) + " ", Nums("draw_getpixel", {double(c.readX), double(c.readY)}));
    o.events = {{3, 0, w.AddCode("pwl_Object_obj_painter_Step_0", draw + Call("game_end") + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(CullingChangesGameTest, SpritesBroughtIntoViewByMatricesChangedMidStepAreDrawn)
{
    std::vector<Case> cases = Cases();
    // A surface made, set, drawn on and reset, then the view moved by hand.
    cases[3].draw = Nums("surface_create", {64, 64}) + "pop.v.v self.sf\n" + Call("surface_set_target", {PushVar("self.sf")}) +
                    Sprite(10, 10) + Call("surface_reset_target") + Keep(0, "oldv") + MoveView(-3000, 0) + Sprite(3200, 200) +
                    Put(0, "oldv") + Call("surface_free", {PushVar("self.sf")});
    cases[3].readX = 204;
    cases[3].readY = 204;
    std::vector<std::string> prefixes, expected;
    for (const Case& c : cases) {
        prefixes.push_back(std::string(c.label) + " ");
        expected.push_back(std::string(c.label) + " " + std::to_string(kBgr));
    }
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.timeLimitSeconds = 120;
    EngineOutcome run = Play(Game(cases), prefixes, options);
    run.all += run.errorConsole;
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
