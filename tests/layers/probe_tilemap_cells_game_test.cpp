// Probe: "draw_tilemap" of a map whose cells in the view's rectangle outnumber what one draw
// lays, so the cells are laid from the pixels (the view shows far more of the room than its
// port, each tile a tenth of a pixel or less). Every pixel whose centre falls on the map must
// show its tile, as when the same map is drawn with fewer cells in view. Run by the engine
// binary on the offscreen driver; the frames are read back and compared pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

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

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120;

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool Green(int x, int y) const
    {
        const uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
        return p[0] < 8 && p[1] > 247 && p[2] < 8;
    }
};

Shot ReadShot(const fs::path& file)
{
    Shot f;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "no readable " << file;
        return f;
    }
    image.format = PNG_FORMAT_RGBA;
    f.rgba.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, f.rgba.data(), 0, nullptr));
    f.width = static_cast<int>(image.width);
    f.height = static_cast<int>(image.height);
    return f;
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

class ProbeTilemapCellsGameTest : public EngineGameTest {
protected:
    ProbeTilemapCellsGameTest() : EngineGameTest("/tmp/pw_probe_cells_XXXXXX") {}

    // Maps of one-pixel green tiles (columns, rows, x, y each) drawn through the built-in in a
    // 160 x 120 port whose view shows `vw` x `vh` of the room from (0, 0).
    Shot Play(const std::vector<Placed>& maps, int vw, int vh)
    {
        GameDataWriter w;
        w.header().majorVersion = 2;
        w.header().windowWidth = W;
        w.header().windowHeight = H;
        w.header().gameName = "probecells";
        w.header().lastInstanceId = 100100;
        std::string create = Set("self.frame", 0), draw;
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
        BackgroundDef set;
        set.name = "dots";
        PageEntryDef page;
        page.sourceWidth = page.targetWidth = page.fullWidth = 2;
        page.sourceHeight = page.targetHeight = page.fullHeight = 1;
        set.page = page;
        set.tileSetMarker = 2;
        set.tileWidth = set.tileHeight = 1;
        set.columns = 2;
        set.framesPerTile = 1;
        set.tileCount = 2;
        set.tileIds = {0, 1};
        w.AddBackground(set);
        AddTexturePageEntries(w, {{0, 0, 2, 1, 0, 0, 2, 1, 2, 1, 0}});
        AddTexturePages(w, {{0, 0, PngPageImage(2, 1, {0u, 0xFF00FF00u})}});  // tile 1 green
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
        return ReadShot(dir / "xdg" / "probecells" / "shot.png");
    }
};

// Each case's map drawn whole (more cells in the view's rectangle than a draw lays) against the
// same cells drawn as bands of maps each holding fewer (every cell laid one by one): the
// frames must be the same pixel for pixel. Map edges are kept out of view, so that only the
// tiles inside show.
TEST_F(ProbeTilemapCellsGameTest, Probe_AHugeTilemapInAViewScaledFarDownShowsWhatItsCellsLaidOneByOneShow)
{
    struct Case {
        const char* what;
        double x, y;  // the whole map's place: 3000 x 3000 cells; the view shows 1600 x 1200
        int vw, vh;
    } cases[] = {
        {"centres on cell corners (10 cells a pixel, the map at whole cells)", -1500, -1500, 1600, 1200},
        {"centres on cell edges across (the map a half cell down)", -1500, -1499.5, 1600, 1200},
        {"centres inside cells (the map a quarter cell off)", -1500.25, -1500.25, 1600, 1200},
    };
    for (const Case& c : cases) {
        const Shot whole = Play({{3000, 3000, c.x, c.y}}, c.vw, c.vh);
        // Bands of 300 rows from the view's top, cut to the map's columns in view.
        const double left = 0, right = std::min(c.x + 3000, static_cast<double>(c.vw));
        const double firstColumn = std::floor(left - c.x);
        std::vector<Placed> bands;
        const int columns = static_cast<int>(std::ceil(right - c.x) - firstColumn);
        const double firstRow = std::floor(0 - c.y);
        for (int k = 0; k * 300 < c.vh + 1; ++k)
            bands.push_back({columns, 300, c.x + firstColumn, c.y + firstRow + k * 300});
        const Shot parts = Play(bands, c.vw, c.vh);
        ASSERT_EQ(whole.width, W) << c.what;
        ASSERT_EQ(parts.width, W) << c.what;
        ASSERT_EQ(whole.height, H) << c.what;
        ASSERT_EQ(parts.height, H) << c.what;
        int differ = 0, blankWhole = 0, blankParts = 0;
        std::ostringstream first;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const bool a = whole.Green(px, py), b = parts.Green(px, py);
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
