// "draw_tilemap" of a map whose cells in the view's rectangle outnumber what one draw
// lays, so the cells are laid from the pixels (the view shows far more of the room than its
// port, each tile a tenth of a pixel or less). Every pixel whose centre falls on the map must
// show its tile, as when the same map is drawn with fewer cells in view. Run by the engine
// binary on the offscreen driver; the frames are read back and compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"
#include "saved_frame.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120;

// True where the frame's pixel is the tiles' green.
bool Green(const std::vector<uint8_t>& rgba, int x, int y)
{
    const uint8_t* p = &rgba[static_cast<size_t>(y * W + x) * 4];
    return p[0] < 8 && p[1] > 247 && p[2] < 8;
}

std::string Real(double v)
{
    std::ostringstream s;
    s << std::setprecision(17) << "push.d " << v << "\nconv.d.v\n";
    return s.str();
}

struct Placed {
    int columns, rows;
    double x, y;
};

class TilemapPixelCellsGameTest : public EngineGameTest {
protected:
    TilemapPixelCellsGameTest() : EngineGameTest("/tmp/pw_tilemap_cells_XXXXXX") {}

    // Maps of one-pixel green tiles (columns, rows, x, y each) drawn through the built-in in a
    // 160 x 120 port whose view shows `vw` x `vh` of the room from (0, 0).
    std::vector<uint8_t> Play(const std::vector<Placed>& maps, int vw, int vh, double angle)
    {
        GameDataWriter w;
        w.header().majorVersion = 2;
        w.header().windowWidth = W;
        w.header().windowHeight = H;
        w.header().gameName = "tilemapcells";
        w.header().lastInstanceId = 100100;
        std::string create = Set("self.frame", 0), draw;
        if (angle != 0)
            create += CallValue("view_get_camera", {PushInt(0)}) + "pop.v.v self.vcam\n" +
                      Call("camera_set_view_angle", {PushVar("self.vcam"), Real(angle)});
        for (size_t k = 0; k < maps.size(); ++k) {
            const std::string var = "global.map" + std::to_string(k);
            create += CallValue("layer_tilemap_create", {PushText("Hidden"), PushInt(0), PushInt(0), PushInt(0),
                                                         PushInt(maps[k].columns), PushInt(maps[k].rows)}) +
                      "pop.v.v " + var + "\n" + Call("tilemap_clear", {PushVar(var), PushInt(1)});
            draw += Call("draw_tilemap", {PushVar(var), Real(maps[k].x), Real(maps[k].y)});
        }
        const std::string step = Increment("self.frame") + IfEquals("self.frame", 3, Call("game_end"));
        const std::string gui = IfEquals("self.frame", 2, Call("screen_save", {PushText("shot.png")}));
        ObjectDef painter;
        painter.name = "painter";
        painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", create + End())},
                          {3, 0, w.AddCode("pwl_Object_painter_Step_0", step + End())},
                          {8, 0, w.AddCode("pwl_Object_painter_Draw_0", draw + End())},
                          {8, 64, w.AddCode("pwl_Object_painter_Draw_64", gui + End())}};
        w.AddObject(painter);
        AddDotTileSet(w);  // tile 1 green
        RoomDef room;
        room.width = vw;
        room.height = vh;
        room.colour = 0;
        room.flags = (2u << 16) | 1u;
        RoomViewDef& v = room.views[0];
        v.visible = 1;
        v.xview = 0;
        v.yview = 0;
        v.wview = vw;
        v.hview = vh;
        v.wport = W;
        v.hport = H;
        RoomInstanceDef inst;
        inst.object = 0;
        inst.id = 100001;
        room.instances = {inst};
        RoomLayerDef top;
        top.name = "Painter";
        top.id = 1;
        top.depth = 0;
        top.instances = {100001};
        RoomLayerDef hidden;
        hidden.name = "Hidden";
        hidden.id = 2;
        hidden.depth = 100;
        hidden.visible = 0;
        room.layers = {top, hidden};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"###game_end"}, {{}, {}, true, {}});
        EXPECT_EQ(run.status, 0) << run.all;
        return ReadSavedFrame(dir / "xdg" / "tilemapcells" / "shot.png", W, H);
    }
};

// Each case's map drawn whole (more cells in the view's rectangle than a draw lays) against the
// same cells drawn as bands of maps each holding fewer (every cell laid one by one): the
// frames must be the same pixel for pixel, under views turned or not.
TEST_F(TilemapPixelCellsGameTest, AHugeTilemapInAViewScaledFarDownShowsWhatItsCellsLaidOneByOneShowUpToItsEdges)
{
    struct Case {
        const char* what;
        double x, y;  // the whole map's place: 3000 x 3000 cells; the view shows 1600 x 1200
        int vw, vh;
        double angle;
    } cases[] = {
        {"centres inside cells (the map a quarter cell off, its edges out of view)", -1500.25, -1500.25, 1600, 1200, 0},
        // A pixel centre a thousandth of a pixel past one of the map's edges, which the laid cell
        // covers once its corners are snapped.
        {"the view turned 30, the map's corner in view", -1500, -1500, 1600, 1200, 30},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> whole = Play({{3000, 3000, c.x, c.y}}, c.vw, c.vh, c.angle);
        // The room the turned view can show, with a margin; bands of 300 rows of the map's
        // cells there.
        const double a = c.angle * 3.14159265358979 / 180, ca = std::fabs(std::cos(a)), sa = std::fabs(std::sin(a));
        const double hx = (c.vw * ca + c.vh * sa) / 2 + 4, hy = (c.vw * sa + c.vh * ca) / 2 + 4;
        const double mx = c.vw / 2.0, my = c.vh / 2.0;
        const auto clampCell = [](double v) { return std::clamp(v, 0.0, 3000.0); };
        const double i0 = clampCell(std::floor(mx - hx - c.x)), i1 = clampCell(std::ceil(mx + hx - c.x));
        const double j0 = clampCell(std::floor(my - hy - c.y)), j1 = clampCell(std::ceil(my + hy - c.y));
        std::vector<Placed> bands;
        for (double j = j0; j < j1; j += 300)
            bands.push_back({static_cast<int>(i1 - i0), static_cast<int>(std::min(300.0, j1 - j)), c.x + i0, c.y + j});
        const std::vector<uint8_t> parts = Play(bands, c.vw, c.vh, c.angle);
        ASSERT_FALSE(whole.empty()) << c.what;
        ASSERT_FALSE(parts.empty()) << c.what;
        int differ = 0, blankWhole = 0, blankParts = 0;
        std::ostringstream first;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const bool a = Green(whole, px, py), b = Green(parts, px, py);
                blankWhole += !a;
                blankParts += !b;
                if (a == b) continue;
                if (differ++ < 6) first << px << "," << py << (a ? " whole green, parts blank; " : " whole blank, parts green; ");
            }
        EXPECT_EQ(differ, 0) << c.what << ": " << first.str() << " (blank: whole " << blankWhole << ", parts "
                             << blankParts << ")";
    }
}

}  // namespace
