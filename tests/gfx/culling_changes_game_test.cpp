// End to end: plain sprite culling after matrices change mid-step in other ways than the
// table of culling_game_test: a world matrix set by hand, the view moved and put back (the
// cached area must follow), a camera applied mid-step, and a surface target set and reset in
// between. Frames read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/culling_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::culling;

class CullingChangesGameTest : public CullingGames {
protected:
    CullingChangesGameTest() : CullingGames("/tmp/pw_culling_changes_XXXXXX") {}
};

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

std::vector<DotRow> Cases()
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

TEST_F(CullingChangesGameTest, SpritesBroughtIntoViewByMatricesChangedMidStepAreDrawn)
{
    std::vector<DotRow> cases = Cases();
    // A surface made, set, drawn on and reset, then the view moved by hand.
    cases[3].draw = Nums("surface_create", {64, 64}) + "pop.v.v self.sf\n" + Call("surface_set_target", {PushVar("self.sf")}) +
                    Sprite(10, 10) + Call("surface_reset_target") + Keep(0, "oldv") + MoveView(-3000, 0) + Sprite(3200, 200) +
                    Put(0, "oldv") + Call("surface_free", {PushVar("self.sf")});
    cases[3].readX = 204;
    cases[3].readY = 204;
    ExpectEveryDotDrawn(cases);
}

}  // namespace
