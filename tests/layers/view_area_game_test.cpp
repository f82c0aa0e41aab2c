// End to end: layers-mode games run by the engine binary on the offscreen driver, whose saved
// frames are compared pixel by pixel with the picture computed here. A tilemap seen through a
// scrolled view, a room larger than the window seen without views, and a map of millions of
// tiles drawn through "draw_tilemap", show every tile; a background without a sprite fills the
// whole frame under a perspective camera.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120, T = 8;  // window, tile size

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
const Rgb kTiles[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};  // tiles 1 to 3
// The tile of a cell: the three colours in a pattern that shifts with the column and the row,
// so a picture taken from the wrong place in the room shows.
int CellTile(int column, int row) { return 1 + (column + 2 * row) % 3; }
Rgb TileAt(double roomX, double roomY) {
    return kTiles[CellTile(static_cast<int>(roomX) / T, static_cast<int>(roomY) / T) - 1];
}

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb At(int x, int y) const {
        const uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};
// The saved frame at whatever size it was saved.
Frame ReadFrame(const fs::path& file) {
    Frame f;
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

// The pixels of a frame that differ from `expected` (given per pixel), as text.
template <typename Expect>
std::string Mismatches(const Frame& f, Expect expected) {
    std::ostringstream out;
    int count = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const Rgb want = expected(x, y), got = f.At(x, y);
            if (std::abs(want.r - got.r) <= 2 && std::abs(want.g - got.g) <= 2 && std::abs(want.b - got.b) <= 2)
                continue;
            if (count++ < 10)
                out << x << "," << y << " (" << got.r << "," << got.g << "," << got.b << ") not (" << want.r << ","
                    << want.g << "," << want.b << "); ";
        }
    if (count) out << count << " pixels";
    return out.str();
}

std::string Real(double v) {
    std::ostringstream s;
    s << std::setprecision(17) << "push.d " << v << "\nconv.d.v\n";
    return s.str();
}
// self.<array> = the 16 entries of m.
std::string StoreMatrix(const std::string& array, const float* m) {
    std::string out;
    for (int i = 15; i >= 0; --i) out += Real(m[i]) + "push.i " + std::to_string(i) + "\npop.v.v " + array + "[]\n";
    return out;
}

// A layers-mode game in a 160 x 120 window: object 0 saves the screen in its Draw GUI event
// of the second frame and ends the game in the third; `create` runs in its create event and
// `draw`, where given, in its Draw event.
void Game(GameDataWriter& w, const std::string& create, const std::string& draw = "") {
    w.header().majorVersion = 2;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "viewarea";
    w.header().lastInstanceId = 100100;
    const std::string step = Increment("self.frame") + IfEquals("self.frame", 3, Call("game_end"));
    const std::string gui = IfEquals("self.frame", 2, Call("screen_save", {PushText("shot.png")}));
    ObjectDef painter;
    painter.name = "painter";
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", Set("self.frame", 0) + create + End())},
                      {3, 0, w.AddCode("pwl_Object_painter_Step_0", step + End())},
                      {8, 64, w.AddCode("pwl_Object_painter_Draw_64", gui + End())}};
    if (!draw.empty())
        painter.events.insert(painter.events.begin() + 2, {8, 0, w.AddCode("pwl_Object_painter_Draw_0", draw + End())});
    w.AddObject(painter);
}

// Create code that gives view 0 a camera of the game's own looking at (x, y) on the room's
// plane from `back` units in front of it, in perspective.
std::string PerspectiveCamera(float x, float y, float back) {
    float view[16], projection[16];
    const float eye[3] = {x, y, -back}, at[3] = {x, y, 0}, up[3] = {0, 1, 0};
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(projection, 1.0f, -static_cast<float>(H) / W, 1.0f, 32000.0f);
    return StoreMatrix("self.view", view) + StoreMatrix("self.projection", projection) +
           "call.i camera_create 0\npop.v.v self.camera\n" +
           Call("camera_set_view_mat", {PushVar("self.camera"), PushVar("self.view")}) +
           Call("camera_set_proj_mat", {PushVar("self.camera"), PushVar("self.projection")}) +
           Call("view_set_camera", {PushInt(0), PushVar("self.camera")});
}

// View 0 made visible, the window's size, showing the room from (x, y).
void ShowView(RoomDef& room, int x = 0, int y = 0) {
    room.flags |= 1;
    RoomViewDef& v = room.views[0];
    v.visible = 1;
    v.xview = x;
    v.yview = y;
    v.wview = v.wport = W;
    v.hview = v.hport = H;
}

// Tile set 0: tiles 1 to 3 of kTiles on one 32 x 8 page (tile 0 empty).
void AddTileSet(GameDataWriter& w) {
    BackgroundDef set;
    set.name = "tiles";
    PageEntryDef page;
    page.sourceWidth = page.targetWidth = page.fullWidth = 32;
    page.sourceHeight = page.targetHeight = page.fullHeight = T;
    set.page = page;
    set.tileSetMarker = 2;
    set.tileWidth = set.tileHeight = T;
    set.columns = 4;
    set.framesPerTile = 1;
    set.tileCount = 4;
    set.tileIds = {0, 1, 2, 3};
    w.AddBackground(set);
    std::vector<uint32_t> texels(32 * T);
    for (int y = 0; y < T; ++y)
        for (int x = 0; x < 32; ++x) {
            const int tile = x / T;
            const Rgb c = tile == 0 ? Rgb{} : kTiles[tile - 1];
            texels[static_cast<size_t>(y * 32 + x)] = (tile == 0 ? 0u : 0xFF000000u) | static_cast<uint32_t>(c.b) << 16 |
                                                       static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.r);
        }
    AddTexturePageEntries(w, {{0, 0, 32, T, 0, 0, 32, T, 32, T, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(32, T, texels)}});
}

// A room of the size, black, with the painter alone on an instance layer above `below`.
RoomDef PainterRoom(int width, int height, const RoomLayerDef& below) {
    RoomDef room;
    room.width = width;
    room.height = height;
    room.colour = 0;
    room.flags = 2u << 16;
    RoomInstanceDef painter;
    painter.object = 0;
    painter.id = 100001;
    room.instances = {painter};
    RoomLayerDef top;
    top.name = "Painter";
    top.id = 1;
    top.depth = 0;
    top.instances = {100001};
    room.layers = {top, below};
    return room;
}

// The room: the painter on an instance layer above a tilemap covering the whole room.
RoomDef TiledRoom(int width, int height) {
    RoomLayerDef map;
    map.name = "Tiles";
    map.id = 2;
    map.type = 4;
    map.depth = 100;
    map.tileSet = 0;
    map.mapWidth = width / T;
    map.mapHeight = height / T;
    for (int row = 0; row < map.mapHeight; ++row)
        for (int column = 0; column < map.mapWidth; ++column)
            map.cells.push_back(static_cast<uint32_t>(CellTile(column, row)));
    return PainterRoom(width, height, map);
}

class ViewAreaGameTest : public EngineGameTest {
protected:
    ViewAreaGameTest() : EngineGameTest("/tmp/pw_viewarea_XXXXXX") {}

    Frame Play(GameDataWriter& w, RoomDef room) {
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"###game_end"}, {{}, {}, true, {}});
        EXPECT_EQ(run.status, 0) << run.all;
        return ReadFrame(dir / "xdg" / "viewarea" / "shot.png");
    }
};

// View 0 shows the room from (200, 40), past one window width: every pixel is the tile of the
// room position it shows.
TEST_F(ViewAreaGameTest, ATilemapSeenThroughAScrolledViewShowsEveryTile) {
    GameDataWriter w;
    Game(w, "");
    AddTileSet(w);
    RoomDef room = TiledRoom(480, 240);
    ShowView(room, 200, 40);
    const Frame f = Play(w, room);
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    EXPECT_EQ(Mismatches(f, [](int x, int y) { return TileAt(200 + x + 0.5, 40 + y + 0.5); }), "");
}

// Without views the whole room (twice the window each way) is drawn: every pixel of the frame
// shows the tile of the room position it stands for, the far corner's included.
TEST_F(ViewAreaGameTest, ARoomLargerThanTheWindowWithoutViewsShowsEveryTile) {
    GameDataWriter w;
    Game(w, "");
    AddTileSet(w);
    const Frame f = Play(w, TiledRoom(2 * W, 2 * H));
    ASSERT_GT(f.width, 0);
    ASSERT_GT(f.height, 0);
    const double sx = 2.0 * W / f.width, sy = 2.0 * H / f.height;
    EXPECT_EQ(Mismatches(f, [&](int x, int y) { return TileAt((x + 0.5) * sx, (y + 0.5) * sy); }), "");
}

// A background layer without a sprite fills the whole frame even when view 0's camera looks
// at the room in perspective from far enough away that the room covers a quarter of the view.
TEST_F(ViewAreaGameTest, ABackgroundWithoutASpriteFillsTheFrameUnderAPerspectiveCamera) {
    GameDataWriter w;
    Game(w, PerspectiveCamera(W / 2.0f, H / 2.0f, 4.0f * W));
    RoomLayerDef back;
    back.name = "Back";
    back.id = 2;
    back.type = 1;
    back.depth = 100;
    back.bgColour = 0xFF000000u | 0x40A0E0u;  // blue 0x40, green 0xA0, red 0xE0
    RoomDef room = PainterRoom(W, H, back);
    ShowView(room);
    const Frame f = Play(w, room);
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    EXPECT_EQ(Mismatches(f, [](int, int) { return Rgb{0xE0, 0xA0, 0x40}; }), "");
}

// draw_tilemap through the built-in with a map of 3,000 x 3,000 one-pixel tiles (nine million,
// past any bound of tiles a draw lays): what is laid is cut to what shows first, so the frame
// shows the map's last cells wherever they fall, and the background past its end.
TEST_F(ViewAreaGameTest, AHugeTilemapDrawnThroughTheBuiltInShowsEveryCellInView) {
    struct Case {
        const char* what;
        int x, y;  // where the map is drawn
    } cases[] = {
        {"its far corner in view", -2900, -2950},
        {"its near corner in view", 100, 30},
        {"the view inside it", -1500, -2000},
    };
    for (const Case& c : cases) {
        GameDataWriter w;
        const std::string create =
            CallValue("layer_tilemap_create", {PushText("Hidden"), PushInt(0), PushInt(0), PushInt(0), PushInt(3000), PushInt(3000)}) +
            "pop.v.v global.map\n" + Call("tilemap_clear", {PushVar("global.map"), PushInt(1)});
        Game(w, create, Call("draw_tilemap", {PushVar("global.map"), PushInt(c.x), PushInt(c.y)}));
        AddDotTileSet(w);  // tile 1 green
        // The map's own layer is hidden: only the built-in draws it.
        RoomLayerDef hidden;
        hidden.name = "Hidden";
        hidden.id = 2;
        hidden.depth = 100;
        hidden.visible = 0;
        const Frame f = Play(w, PainterRoom(W, H, hidden));
        ASSERT_EQ(f.width, W) << c.what;
        ASSERT_EQ(f.height, H) << c.what;
        EXPECT_EQ(Mismatches(f,
                             [&](int x, int y) {
                                 const bool in = x >= c.x && x < c.x + 3000 && y >= c.y && y < c.y + 3000;
                                 return in ? Rgb{0, 255, 0} : Rgb{};
                             }),
                  "")
            << c.what;
    }
}

}  // namespace

namespace {

// A room tilemap layer seen through a game's own perspective camera from four window widths
// back: the camera shows far more of the room than the view's rectangle, and every cell that
// shows is drawn (the map's 30,000 cells bound the draw).
TEST_F(ViewAreaGameTest, ARoomTilemapUnderAGamesPerspectiveCameraShowsEveryCellInView) {
    constexpr float kEyeBack = 4.0f * W, kRoomW = 1600, kRoomH = 1200, kDepth = 100;
    GameDataWriter w;
    Game(w, PerspectiveCamera(kRoomW / 2, kRoomH / 2, kEyeBack));
    AddTileSet(w);
    RoomDef room = TiledRoom(static_cast<int>(kRoomW), static_cast<int>(kRoomH));
    ShowView(room);
    const Frame f = Play(w, room);
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    // A pixel centre sees the map's plane (at the layer's depth) this far from the room's
    // middle, rows going up the room (the camera's up is +y); one within a hundredth of a unit
    // of a cell's edge may show either cell.
    const double span = kEyeBack + kDepth;
    EXPECT_EQ(Mismatches(f,
                         [&](int x, int y) {
                             const double rx = kRoomW / 2 + ((x + 0.5) / W - 0.5) * span;
                             const double ry = kRoomH / 2 - ((y + 0.5) / H - 0.5) * span * H / W;
                             const Rgb here = TileAt(rx, ry);
                             if (!(TileAt(rx - 0.01, ry) == here && TileAt(rx + 0.01, ry) == here &&
                                   TileAt(rx, ry - 0.01) == here && TileAt(rx, ry + 0.01) == here))
                                 return f.At(x, y);
                             return here;
                         }),
              "");
}

}  // namespace
