// End to end: a written layers-mode game run by the engine binary on the offscreen driver.
// Its room holds a colour-fill background layer, a tilemap layer (an asymmetric tile in all
// eight flag combinations and an animated tile), an assets layer (sprites scaled, turned and
// translucent, and a tile), instances on two layers and one on a dynamic layer, and layer
// scripts that print. Two saved frames are compared pixel by pixel with pictures composed
// here from the source texels; between them "tilemap_set" and "layer_depth" change exactly the
// pixels they should.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120, T = 8;  // window and room size, tile and sprite size

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};
uint32_t Word(Rgba c)
{
    return static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.g) << 8 |
           static_cast<uint32_t>(c.r);
}

// The texels. Tile 1 and the sprite have a different colour in every texel, so any turn or
// mirror shows.
Rgba TileTexel(int tile, int x, int y)
{
    switch (tile) {
        case 1: return {16 + 32 * x, 16 + 32 * y, 40};
        case 2: return {255, 0, 0};
        case 3: return {0, 255, 0};
        default: return {0, 0, 0, 0};
    }
}
Rgba SpriteTexel(int x, int y) { return {16 + 32 * x, 16 + 32 * y, 200}; }
const Rgba kSolid[3] = {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}};  // sprites 1-3
const Rgba kBackground{0x60, 0x40, 0x20};

// One 32 x 16 page: the tile set's four tiles on the top row, the four sprites below.
std::vector<uint32_t> PageTexels()
{
    std::vector<uint32_t> p(32 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const int which = x / T;
            Rgba c = y < T ? TileTexel(which, x % T, y) : which == 0 ? SpriteTexel(x % T, y - T) : kSolid[which - 1];
            p[static_cast<size_t>(y * 32 + x)] = Word(c);
        }
    return p;
}

// The texel a pixel (px, py) of a cell shows for the cell's flags: a quarter turn clockwise
// (the bottom-left texel comes to the top left), then mirror and flip in the image.
Rgba FlaggedTexel(int tile, int flags, int px, int py)
{
    int col = px, row = py;
    if (flags & 4) {
        col = py;
        row = T - 1 - px;
    }
    if (flags & 1) col = T - 1 - col;
    if (flags & 2) row = T - 1 - row;
    return TileTexel(tile, col, row);
}

// A picture with, per pixel, the colour expected and how far each channel may be off.
class Picture {
public:
    Picture() : px_(W * H, {kBackground, 0}) {}
    void Put(int x, int y, Rgba c, int slack = 0)
    {
        if (x < 0 || y < 0 || x >= W || y >= H || c.a == 0) return;
        Cell& p = px_[static_cast<size_t>(y * W + x)];
        if (c.a == 255) {
            p = {c, slack};
            return;
        }
        auto mix = [&](int u, int o) { return (o * c.a + u * (255 - c.a) + 127) / 255; };
        p = {{mix(p.c.r, c.r), mix(p.c.g, c.g), mix(p.c.b, c.b)}, 1};
    }
    void Block(int x0, int y0, const std::function<Rgba(int, int)>& texel, int w = T, int h = T)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Put(x0 + x, y0 + y, texel(x, y));
    }
    Rgba At(int x, int y) const { return px_[static_cast<size_t>(y * W + x)].c; }

    // The pixels of the frame that differ from the picture by more than their slack, as text.
    std::string Mismatches(const std::vector<uint8_t>& rgba) const
    {
        std::ostringstream out;
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Cell& p = px_[static_cast<size_t>(y * W + x)];
                const uint8_t* q = &rgba[static_cast<size_t>(y * W + x) * 4];
                if (std::abs(q[0] - p.c.r) <= p.slack && std::abs(q[1] - p.c.g) <= p.slack &&
                    std::abs(q[2] - p.c.b) <= p.slack)
                    continue;
                if (count++ < 12)
                    out << x << "," << y << " (" << int(q[0]) << "," << int(q[1]) << "," << int(q[2]) << ") not ("
                        << p.c.r << "," << p.c.g << "," << p.c.b << "); ";
            }
        if (count) out << count << " pixels";
        return out.str();
    }

private:
    struct Cell {
        Rgba c;
        int slack;
    };
    std::vector<Cell> px_;
};

// The room's layout: where each piece is.
constexpr int kFlagRowY = 16, kFlagX0 = 16;   // the eight flagged cells, one every two columns
constexpr int kAnimatedX = 16, kAnimatedY = 48;
constexpr int kStaticX = 96, kStaticY = 40;   // under the upper instance
constexpr int kSetX = 120, kSetY = 80;        // set between the frames
constexpr uint32_t kSetFlags = 5;             // mirror and rotate
struct InstanceAt {
    int sprite, x, y;
};
const InstanceAt kLow{1, 12, 12}, kHigh{2, 92, 36}, kDynamic{3, 130, 90};
constexpr int kScaledX = 20, kTurnedX = 60, kFadedX = 100, kAssetTileX = 130, kAssetsY = 70;
constexpr int kFadeAlpha = 0x80;
constexpr int kTilePart = 2, kTilePartSize = 4;  // the tile element shows the sprite's middle

// The picture of a frame: `animatedTile` is the animated cell's image, `changed` says whether
// the cell was set and the upper instance layer moved below the tilemap.
Picture Compose(int animatedTile, bool changed)
{
    Picture p;  // the colour-fill background layer
    auto instance = [&](const InstanceAt& i) { p.Block(i.x, i.y, [&](int, int) { return kSolid[i.sprite - 1]; }); };
    if (changed) instance(kHigh);  // now at depth 260
    instance(kLow);                // depth 250
    for (int f = 0; f < 8; ++f)    // the tilemap, depth 200
        p.Block(kFlagX0 + 16 * f, kFlagRowY, [&](int x, int y) { return FlaggedTexel(1, f, x, y); });
    p.Block(kAnimatedX, kAnimatedY, [&](int x, int y) { return TileTexel(animatedTile, x, y); });
    p.Block(kStaticX, kStaticY, [&](int x, int y) { return TileTexel(1, x, y); });
    if (changed) p.Block(kSetX, kSetY, [&](int x, int y) { return FlaggedTexel(1, kSetFlags, x, y); });
    if (!changed) instance(kHigh);  // depth 100
    // The assets layer, depth 50: twice the size, a quarter turn (counter-clockwise about the
    // origin), translucent, and part of the sprite as a tile element.
    p.Block(kScaledX, kAssetsY, [&](int x, int y) { return SpriteTexel(x / 2, y / 2); }, 2 * T, 2 * T);
    for (int ty = 0; ty < T; ++ty)
        for (int tx = 0; tx < T; ++tx) p.Put(kTurnedX + ty, kAssetsY - 1 - tx, SpriteTexel(tx, ty));
    p.Block(kFadedX, kAssetsY, [&](int x, int y) {
        Rgba c = SpriteTexel(x, y);
        c.a = kFadeAlpha;
        return c;
    });
    p.Block(kAssetTileX, kAssetsY, [&](int x, int y) { return SpriteTexel(kTilePart + x, kTilePart + y); },
            kTilePartSize, kTilePartSize);
    instance(kDynamic);  // depth 10, a dynamic layer
    return p;
}

std::string Value(const std::string& fn, const std::vector<std::string>& args = {})
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}

void WriteGame(GameDataWriter& w)
{
    w.header().majorVersion = 2;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "layerpixels";
    w.header().lastInstanceId = 100100;

    // Sprites 0-3 and the tile set, all on page 0.
    for (int s = 0; s < 4; ++s) {
        SpriteDef d;
        d.name = "spr" + std::to_string(s);
        d.width = d.height = T;
        d.bboxRight = d.bboxBottom = T - 1;
        PageEntryDef e;
        e.sourceX = static_cast<int16_t>(s * T);
        e.sourceY = T;
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = T;
        d.frames = {e};
        w.AddSprite(d);
    }
    BackgroundDef set;
    set.name = "tiles";
    PageEntryDef page;
    page.sourceWidth = page.targetWidth = page.fullWidth = 32;
    page.sourceHeight = page.targetHeight = page.fullHeight = T;
    set.page = page;
    set.tileSetMarker = 2;
    set.tileWidth = set.tileHeight = T;
    set.columns = 4;
    set.framesPerTile = 2;
    set.tileCount = 3;
    set.frameTime = 33333;  // about one image a step at 30 steps a second
    set.tileIds = {0, 0, 1, 1, 2, 3};
    w.AddBackground(set);
    AddTexturePageEntries(w, {{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(32, 16, PageTexels())}});

    const int begin = w.AddScript("tiles_begin", w.AddCode("pwl_Script_tiles_begin", Say("tiles begin") + End()));
    const int end = w.AddScript("tiles_end", w.AddCode("pwl_Script_tiles_end", Say("tiles end") + End()));
    const std::string tiles = Value("layer_get_id", {PushText("Tiles")});
    const std::string create =
        Set("self.frame", 0) +
        Call("instance_create_depth", {PushInt(kDynamic.x), PushInt(kDynamic.y), PushInt(10), PushInt(3)}) +
        Call("layer_script_begin", {tiles, PushInt(begin)}) + Call("layer_script_end", {tiles, PushInt(end)});
    const std::string map = Value("layer_tilemap_get_id", {tiles});
    const std::string step =
        Increment("self.frame") +
        IfEquals("self.frame", 3,
                 Call("tilemap_set", {map, PushInt(static_cast<int>(1 | kSetFlags << 28)), PushInt(kSetX / T),
                                      PushInt(kSetY / T)}) +
                     Call("layer_depth", {Value("layer_get_id", {PushText("High")}), PushInt(260)}));
    // The image the frame selects: its whole part (printing the real itself could round up).
    const std::string shot = SayWith("animation frame ", Value("floor", {Value("tilemap_get_frame", {map})}));
    const std::string guiEnd =
        IfEquals("self.frame", 2, Call("screen_save", {PushText("a.png")}) + shot) +
        IfEquals("self.frame", 3, Call("screen_save", {PushText("b.png")}) + shot + Call("game_end"));
    ObjectDef painter;
    painter.name = "painter";
    painter.events = {{0, 0, w.AddCode("pwl_Object_painter_Create_0", create + End())},
                      {3, 0, w.AddCode("pwl_Object_painter_Step_0", step + End())},
                      {8, 75, w.AddCode("pwl_Object_painter_Draw_75", guiEnd + End())}};
    w.AddObject(painter);
    for (int s = 1; s <= 3; ++s) {
        ObjectDef o;
        o.name = "solid" + std::to_string(s);
        o.spriteWord = static_cast<uint32_t>(s);
        w.AddObject(o);
    }

    RoomDef room;
    room.width = W;
    room.height = H;
    room.flags = 2u << 16;
    room.instances = {At(0, 100001, 0, 0), At(kLow.sprite, 100002, kLow.x, kLow.y),
                      At(kHigh.sprite, 100003, kHigh.x, kHigh.y)};
    RoomLayerDef back;
    back.name = "Back";
    back.id = 1;
    back.type = 1;
    back.depth = 300;
    back.bgColour = 0xFF000000u | 0x204060u;
    RoomLayerDef low;
    low.name = "Low";
    low.id = 2;
    low.depth = 250;
    low.instances = {100002};
    RoomLayerDef map_;
    map_.name = "Tiles";
    map_.id = 3;
    map_.type = 4;
    map_.depth = 200;
    map_.tileSet = 0;
    map_.mapWidth = W / T;
    map_.mapHeight = H / T;
    map_.cells.assign(static_cast<size_t>(map_.mapWidth * map_.mapHeight), 0);
    auto cell = [&](int x, int y) -> uint32_t& { return map_.cells[static_cast<size_t>(y / T * map_.mapWidth + x / T)]; };
    for (uint32_t f = 0; f < 8; ++f) cell(kFlagX0 + 16 * static_cast<int>(f), kFlagRowY) = 1 | f << 28;
    cell(kAnimatedX, kAnimatedY) = 2;
    cell(kStaticX, kStaticY) = 1;
    RoomLayerDef high;
    high.name = "High";
    high.id = 4;
    high.depth = 100;
    high.instances = {100001, 100003};
    RoomLayerDef assets;
    assets.name = "Assets";
    assets.id = 5;
    assets.type = 3;
    assets.depth = 50;
    auto sprite = [](int x, float xscale, float angle, uint32_t colour) {
        RoomLayerAssetDef a;
        a.name = "element";
        a.index = 0;
        a.x = x;
        a.y = kAssetsY;
        a.xscale = a.yscale = xscale;
        a.angle = angle;
        a.colour = colour;
        a.speed = 0;
        return a;
    };
    assets.sprites = std::vector<RoomLayerAssetDef>{sprite(kScaledX, 2, 0, 0xFFFFFFFFu),
                                                    sprite(kTurnedX, 1, 90, 0xFFFFFFFFu),
                                                    sprite(kFadedX, 1, 0, static_cast<uint32_t>(kFadeAlpha) << 24 | 0xFFFFFFu)};
    RoomTileDef tile;
    tile.x = kAssetTileX;
    tile.y = kAssetsY;
    tile.background = 0;  // a sprite
    tile.left = tile.top = kTilePart;
    tile.width = tile.height = kTilePartSize;
    tile.id = 10000001;
    assets.tiles = std::vector<RoomTileDef>{tile};
    room.layers = {back, low, map_, high, assets};
    w.AddRoom(room);
    w.header().roomOrder = {0};
}

class LayersPixelsGameTest : public EngineGameTest {
protected:
    LayersPixelsGameTest() : EngineGameTest("/tmp/pw_layerpixels_XXXXXX") {}

    std::vector<uint8_t> Shot(const std::string& name) { return ReadSavedFrame(dir / "xdg" / "layerpixels" / name, W, H); }
};

TEST_F(LayersPixelsGameTest, LayersDrawTheirElementsInDepthOrderAndChangesShowInTheNextFrame)
{
    GameDataWriter w;
    WriteGame(w);
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"tiles", "animation"}, {{}, {}, true, {}});
    ASSERT_EQ(run.status, 0) << run.all;
    // Each drawn frame runs the tilemap layer's begin script, then its end script.
    std::vector<int> frames;
    size_t scripts = 0;
    for (const std::string& line : run.lines) {
        if (line.rfind("animation frame ", 0) == 0) {
            frames.push_back(std::atoi(line.c_str() + 16));
            continue;
        }
        EXPECT_EQ(line, scripts % 2 == 0 ? "tiles begin" : "tiles end") << run.all;
        ++scripts;
    }
    EXPECT_GE(scripts, 4u) << run.all;
    EXPECT_EQ(scripts % 2, 0u) << run.all;
    // The animation advances with the measured frame rate: each picture takes the image of the
    // frame the game printed.
    ASSERT_EQ(frames.size(), 2u) << run.all;
    for (int f : frames) ASSERT_TRUE(f == 0 || f == 1) << run.all;
    const std::vector<uint8_t> a = Shot("a.png"), b = Shot("b.png");
    ASSERT_FALSE(a.empty() || b.empty()) << run.all;
    const Picture before = Compose(2 + frames[0], false), after = Compose(2 + frames[1], true);
    EXPECT_EQ(before.Mismatches(a), "") << "first frame";
    EXPECT_EQ(after.Mismatches(b), "") << "second frame";
    // Between the frames only the set cell, the overlap of the moved instance with the tile
    // below it and (when its image changed) the animated cell changed.
    int changed = 0, expectedChanges = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y * W + x) * 4;
            changed += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
            expectedChanges += !(before.At(x, y) == after.At(x, y));
        }
    EXPECT_EQ(changed, expectedChanges);
    EXPECT_EQ(expectedChanges, T * T + 4 * 4 + (frames[0] != frames[1] ? T * T : 0));
}

}  // namespace
