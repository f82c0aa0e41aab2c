// End to end: the engine binary runs a written layer-mode game that sets a view or a
// projection matrix by hand (not through a view or a camera) and draws plain sprites that
// only those matrices bring into view; the pixels read back show each sprite, where the
// frame's own visible area would have culled it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/culling_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::culling;

class CullingGameTest : public CullingGames {
protected:
    CullingGameTest() : CullingGames("/tmp/pw_culling_game_XXXXXX") {}
};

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

// The case drawn with its matrix changed, then put back.
DotRow CullingRow(const Case& c)
{
    const std::string type = PushInt(c.matrix);
    const std::string changed =
        c.matrix == 0 ? CallValue("matrix_multiply", {Nums("matrix_build", {c.move[0], c.move[1], 0, 0, 0, 0, 1, 1, 1}),
                                                      PushVar("self.old")})
                      : CallValue("matrix_multiply", {PushVar("self.old"),
                                                      Nums("matrix_build", {0, 0, 0, 0, 0, 0, c.scale, c.scale, 1})});
    const std::string draw = CallValue("matrix_get", {type}) + "pop.v.v self.old\n" + Call("matrix_set", {type, changed}) +
                             Call("draw_sprite_ext", {PushInt(0), PushInt(0), Num(c.x), Num(c.y), Num(c.sprite),
                                                      Num(c.sprite), PushInt(0), PushInt(0xFFFFFF), PushInt(1)}) +
                             Call("matrix_set", {type, PushVar("self.old")});
    return DotRow{c.label, draw, c.readX, c.readY};
}

TEST_F(CullingGameTest, SpritesAViewOrProjectionSetByHandBringsIntoViewAreDrawn)
{
    std::vector<DotRow> rows;
    for (const Case& c : kCases) rows.push_back(CullingRow(c));
    ExpectEveryDotDrawn(rows);
}

}  // namespace
