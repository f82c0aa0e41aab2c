// Tilemaps and single tiles as the recording null device receives them: which cells draw,
// culling at the view's edges, the texture corners of every flag combination, and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/background.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/skeleton_fixture.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/sprite_draw_hooks.h"
#include "gfx/texture_pages.h"
#include "gfx/tiled_samples.h"
#include "gfx/texture_registry.h"
#include "layers/layer_records.h"
#include "layers/tilemap_draw.h"
#include "world/run_state.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

NullGpuControl* g_control = nullptr;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class TilemapDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_InitDevice(64, 64, 0));
        ASSERT_EQ(GR_D3D_BeginScene(), 1);
        std::vector<uint32_t> p(64 * 64, 0xFFFFFFFFu);
        set.texture = Texture_CreateFromPixels(64, 64, p.data(), static_cast<int>(p.size() * 4));
        ASSERT_GE(set.texture, 0);
        set.tileWidth = set.tileHeight = 16;
        set.columns = 4;
        set.tileCount = 4;
        set.framesPerTile = 2;
        tileIds = {0, 0, 5, 9, 6, 0, 7, 7};  // index 1: frames 5, 9; index 2: 6 then none
        set.tileIds = tileIds.data();
        index = Background_Add(&set, "tiles");
        map.tileSet = index;
        Tilemap_Allocate(&map, 4, 2);
        g_ViewArea = {0, 0, 64, 64, 0};
        g_GlobalTileMask = kDefaultTileMask;
    }
    void TearDown() override
    {
        delete[] map.cells;
        map.cells = nullptr;
        Background_FreeAll();
        GR_D3D_EndScene();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        g_GlobalTileMask = kDefaultTileMask;
    }
    std::vector<V> Drawn()
    {
        GR_D3D_FlushVertices();
        std::vector<V> out(control.lastDrawBytes.size() / sizeof(V));
        if (!out.empty()) std::memcpy(out.data(), control.lastDrawBytes.data(), out.size() * sizeof(V));
        control.lastDrawBytes.clear();
        return out;
    }

    // The rectangle being drawn: the test's view area, without a margin.
    const float* Rect()
    {
        rect_[0] = g_ViewArea.x;
        rect_[1] = g_ViewArea.y;
        rect_[2] = g_ViewArea.x + g_ViewArea.w;
        rect_[3] = g_ViewArea.y + g_ViewArea.h;
        return rect_;
    }

    float rect_[4] = {};
    NullGpuControl control;
    CBackground& set = *new CBackground;  // the background table owns it once added
    std::vector<uint32_t> tileIds;
    int index = -1;
    CLayerTilemapElement map;
};

TEST_F(TilemapDrawTest, OnlyCellsWithAnImageInsideTheViewDraw)
{
    // Index 0 and indices at or past the tile count draw nothing; bits above the index field
    // do not change the index; the rest draw one quad each.
    const uint32_t cells[8] = {0, 1, 2, 3, 4, 0x7FFFF, 1 | kTileMirror, 0x00080001u};
    std::memcpy(map.cells, cells, sizeof cells);
    struct Case {
        const char* what;
        ViewRect view;
        float x;
        int drawn;
    };
    const Case cases[] = {
        {"whole map", {0, 0, 64, 64, 0}, 0, 5},
        {"view starts left of the map: columns 0 and 1", {-40, 0, 64, 64, 0}, 0, 1},
        {"view right of the map", {100, 0, 64, 64, 0}, 0, 0},
        {"column 0 only", {-40, 0, 50, 64, 0}, 0, 0},
        {"columns 2 and 3", {40, 0, 64, 64, 0}, 0, 4},
        {"map moved past the view", {0, 0, 64, 64, 0}, 80, 0},
    };
    for (const Case& c : cases) {
        g_ViewArea = c.view;
        EXPECT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, c.x, 0, 5), c.drawn) << c.what;
        EXPECT_EQ(Drawn().size(), static_cast<size_t>(6 * c.drawn)) << c.what;
    }
    // A tile set without frames or columns draws nothing at all.
    set.framesPerTile = 0;
    EXPECT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 5), 0);
    set.framesPerTile = 2;
    set.columns = 0;
    EXPECT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 5), 0);
}

TEST_F(TilemapDrawTest, AMapOfMoreThanABatchIsWrittenIntoOneMappedBuffer)
{
    // 64 x 48 cells, all visible: more than one batch of quads (2,730), written into one
    // mapping and drawn in whole batches, the second starting at cell 2,730 (row 42, column 42).
    Tilemap_Allocate(&map, 64, 48);
    std::fill(map.cells, map.cells + 64 * 48, 1u);
    g_ViewArea = {0, 0, 1024, 768, 0};
    control.calls.clear();
    EXPECT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 0), 64 * 48);
    std::vector<std::string> maps, draws;
    for (const std::string& c : control.calls) {
        if (c.rfind("MapVertexBuffer", 0) == 0) maps.push_back(c);
        if (c.rfind("Draw ", 0) == 0) draws.push_back(c.substr(c.find(" count")));
    }
    EXPECT_EQ(maps.size(), 1u);
    EXPECT_EQ(draws, (std::vector<std::string>{" count 16380", " count 2052"}));
    const std::vector<V> last = Drawn();
    ASSERT_EQ(last.size(), 2052u);
    EXPECT_FLOAT_EQ(last[0].x, 42 * 16);
    EXPECT_FLOAT_EQ(last[0].y, 42 * 16);
    EXPECT_FLOAT_EQ(last.back().x, 64 * 16);
    EXPECT_FLOAT_EQ(last.back().y, 48 * 16);
}

TEST_F(TilemapDrawTest, TextureCornersFollowMirrorFlipAndRotate)
{
    // Tile image 5 lies in column 1, row 1 of the 4-column image: u 0.25-0.5, v 0.25-0.5.
    const float uL = 0.25f, uR = 0.5f, vT = 0.25f, vB = 0.5f;
    for (uint32_t flags = 0; flags < 8; ++flags) {
        const uint32_t word = 1 | (flags << 28);
        std::memset(map.cells, 0, 8 * sizeof(uint32_t));
        map.cells[0] = word;
        ASSERT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 8, 4, 3), 1);
        std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        // Expected corners from the rule: mirror swaps left and right, flip top and bottom,
        // rotate hands each corner what the one before it (clockwise) held.
        float l = uL, r = uR, t = vT, b = vB;
        if (flags & 1) std::swap(l, r);
        if (flags & 2) std::swap(t, b);
        float tl[2] = {l, t}, tr[2] = {r, t}, bl[2] = {l, b}, br[2] = {r, b};
        if (flags & 4) {
            const float otl[2] = {tl[0], tl[1]}, otr[2] = {tr[0], tr[1]}, obl[2] = {bl[0], bl[1]}, obr[2] = {br[0], br[1]};
            tl[0] = obl[0], tl[1] = obl[1];
            tr[0] = otl[0], tr[1] = otl[1];
            br[0] = otr[0], br[1] = otr[1];
            bl[0] = obr[0], bl[1] = obr[1];
        }
        const float* want[6] = {tl, tr, bl, bl, tr, br};
        const float pos[6][2] = {{8, 4}, {24, 4}, {8, 20}, {8, 20}, {24, 4}, {24, 20}};
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(v[i].u, want[i][0]) << "flags " << flags << " vertex " << i;
            EXPECT_FLOAT_EQ(v[i].v, want[i][1]) << "flags " << flags << " vertex " << i;
            EXPECT_FLOAT_EQ(v[i].x, pos[i][0]);
            EXPECT_FLOAT_EQ(v[i].y, pos[i][1]);
            EXPECT_FLOAT_EQ(v[i].z, 3);
            EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        }
    }
    // The global mask without bit 28 makes the mirror bit ignored.
    map.cells[0] = 1 | kTileMirror;
    g_GlobalTileMask = kDefaultTileMask & ~kTileMirror;
    Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 0);
    EXPECT_FLOAT_EQ(Drawn()[0].u, uL);
}

TEST_F(TilemapDrawTest, FramesSelectTheImageAndWrap)
{
    struct Case {
        float mapFrame;
        int tileFrame;
        float u;  // left u of the image drawn, or -1 for nothing
    };
    // Index 1 shows image 5 (u 0.25) at frame 0 and image 9 (u 0.25, next row) at frame 1.
    const Case cases[] = {{0, 0, 0.25f}, {1.7f, 1, 0.25f}, {2.0f, 5, 0.25f}, {-1, -1, 0.25f}};
    map.cells[0] = 1;
    for (const Case& c : cases) {
        map.frame = c.mapFrame;
        const int drawn = Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 0);
        std::vector<V> v = Drawn();
        EXPECT_EQ(drawn, c.mapFrame >= 0 && c.mapFrame < 2 ? 1 : 0) << c.mapFrame;
        // draw_tile's frame wraps into the tile's frames whatever its sign.
        g_DrawColour = 0xFF102030u;
        EXPECT_TRUE(Room_DrawTileElement(true, &set, 1, c.tileFrame, 0, 0, 0)) << c.tileFrame;
        v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        const int f = ((c.tileFrame % 2) + 2) % 2;
        EXPECT_FLOAT_EQ(v[0].v, f == 0 ? 0.25f : 0.5f) << c.tileFrame;
        EXPECT_EQ(v[0].colour, 0xFF102030u);
    }
    EXPECT_FALSE(Room_DrawTileElement(true, &set, 2, 1, 0, 0, 0));  // a frame entry of 0
    EXPECT_FALSE(Room_DrawTileElement(false, &set, 1, 0, 0, 0, 0));
}

// Corner position -> texture coordinate of the quads drawn, rounded so that the quarter turn's
// float error does not split a corner.
using Corners = std::map<std::pair<long, long>, std::pair<float, float>>;
Corners CornersOf(const std::vector<V>& v)
{
    Corners out;
    for (const V& p : v) out[{std::lround(p.x * 100), std::lround(p.y * 100)}] = {p.u, p.v};
    return out;
}

TEST_F(TilemapDrawTest, TrimmedTileSetsDrawTileByTileWithTheBatchedCorners)
{
    // The same image as a trimmed page entry (the bottom row cut away) cannot be batched; each
    // tile is drawn on its own. Every flag combination must still put the same texel at each
    // screen corner as the batched path over the plain texture does, at the page's scale.
    SpriteDraw_InstallHooks();
    struct Case {
        const char* what;
        int16_t pageSize;  // the entry's size on its page: 64 is 1:1, 32 half size
        float uvScale;
    };
    const Case cases[] = {{"page at full size", 64, 1.0f}, {"page at half size", 32, 0.5f}};
    for (const Case& k : cases) {
        TPageEntry entry{0, 0, k.pageSize, k.pageSize, 0, 0, 64, 48, 64, 64, static_cast<int16_t>(set.texture)};
        for (uint32_t flags = 0; flags < 8; ++flags) {
            std::memset(map.cells, 0, 8 * sizeof(uint32_t));
            map.cells[1] = 1 | (flags << 28);
            set.pageEntry = nullptr;
            ASSERT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 8, 4, 0), 1);
            const Corners batched = CornersOf(Drawn());
            set.pageEntry = &entry;
            TilesetUV uv;
            ASSERT_TRUE(Room_GetTilesetUV(&set, &uv));
            ASSERT_FALSE(uv.batchable) << k.what;
            ASSERT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 8, 4, 0), 1) << k.what << " flags " << flags;
            const std::vector<V> drawn = Drawn();
            ASSERT_EQ(drawn.size(), 6u);
            const Corners perTile = CornersOf(drawn);
            ASSERT_EQ(perTile.size(), 4u) << k.what << " flags " << flags;
            for (const auto& [pos, tex] : batched) {
                auto it = perTile.find(pos);
                ASSERT_NE(it, perTile.end()) << k.what << " flags " << flags << " corner " << pos.first / 100 << ","
                                             << pos.second / 100;
                EXPECT_NEAR(it->second.first, tex.first * k.uvScale, 1e-5) << k.what << " flags " << flags;
                EXPECT_NEAR(it->second.second, tex.second * k.uvScale, 1e-5) << k.what << " flags " << flags;
            }
            EXPECT_EQ(drawn[0].colour, 0xFFFFFFFFu);
        }
    }
    set.pageEntry = nullptr;
    SpriteDraw_RemoveHooks();
}

TEST_F(TilemapDrawTest, TrimmedTileSetsDrawEveryCellAsSingleTiles)
{
    SpriteDraw_InstallHooks();
    TPageEntry entry{0, 0, 64, 64, 0, 0, 64, 48, 64, 64, static_cast<int16_t>(set.texture)};
    set.pageEntry = &entry;
    for (int i = 0; i < 8; ++i) map.cells[i] = 1;
    struct Case {
        const char* what;
        ViewRect view;
        int drawn;
    };
    // The map is 4 x 2 cells of 16 pixels at (0, 0); a tile set that is not batchable takes
    // every cell of the map, wherever the rectangle being drawn lies.
    const Case cases[] = {
        {"whole map", {0, 0, 64, 64, 0}, 8},
        {"view far right of the map", {100, 0, 64, 64, 0}, 8},
        {"view far below the map", {0, 70, 64, 64, 0}, 8},
        {"view over the last column", {60, 0, 64, 64, 0}, 8},
    };
    for (const Case& c : cases) {
        g_ViewArea = c.view;
        GR_D3D_FlushVertices();
        const int before = control.drawnVertices;
        EXPECT_EQ(Room_DrawTilemap(Rect(), nullptr, &map, 0, 0, 0), c.drawn) << c.what;
        GR_D3D_FlushVertices();
        EXPECT_EQ(control.drawnVertices - before, 6 * c.drawn) << c.what;
    }
    Drawn();
    g_ViewArea = {0, 0, 64, 64, 0};
    // draw_tile: the draw colour and alpha at every corner, the global mask applied.
    const uint32_t colour = g_DrawColour, alpha = g_DrawAlpha;
    g_DrawColour = 0x80302010u;
    g_DrawAlpha = 0x80;
    EXPECT_TRUE(Room_DrawTileElement(true, &set, 1 | kTileMirror, 0, 8, 4, 0));
    std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    for (const V& p : v) EXPECT_EQ(p.colour, 0x80302010u);
    const Corners mirrored = CornersOf(v);
    g_GlobalTileMask = kDefaultTileMask & ~kTileMirror;
    EXPECT_TRUE(Room_DrawTileElement(true, &set, 1 | kTileMirror, 0, 8, 4, 0));
    const Corners plain = CornersOf(Drawn());
    EXPECT_FLOAT_EQ((plain.at({800, 400}).first), 0.25f);
    EXPECT_FLOAT_EQ((mirrored.at({800, 400}).first), 0.5f);
    EXPECT_FALSE(Room_DrawTileElement(true, &set, 2, 1, 0, 0, 0));  // a frame entry of 0
    g_DrawColour = colour;
    g_DrawAlpha = alpha;
    set.pageEntry = nullptr;
    SpriteDraw_RemoveHooks();
}

// A map placed, a rectangle drawn or a frame reached past an int's range or at no number at
// all: the cells that show are drawn (a rectangle with no edge of its own draws none), on the
// batched path and the tile-by-tile one, and no cell is looked up by a column nobody computed.
TEST_F(TilemapDrawTest, PlacesRectanglesAndFramesPastAnIntsRangeDrawOnlyWhatShows)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 8; ++i) map.cells[i] = 1;
    struct Case {
        const char* what;
        float x, y;
        float rect[4];
        float frame;
        int batched, single;  // cells drawn on each path
    };
    const Case cases[] = {
        {"the whole map", 0, 0, {0, 0, 64, 64}, 0, 8, 8},
        {"the map at no number", kNaN, 0, {0, 0, 64, 64}, 0, 0, 8},
        {"the map below no number", 0, kNaN, {0, 0, 64, 64}, 0, 0, 8},
        {"the map past an int", 3e9f, 0, {0, 0, 64, 64}, 0, 0, 8},
        {"the map before an int", 0, -3e9f, {0, 0, 64, 64}, 0, 0, 8},
        {"the map at infinity", kInf, -kInf, {0, 0, 64, 64}, 0, 0, 8},
        {"a rectangle past an int each way", 0, 0, {-1e30f, -1e30f, 1e30f, 1e30f}, 0, 8, 8},
        {"an infinite rectangle", 0, 0, {-kInf, -kInf, kInf, kInf}, 0, 8, 8},
        {"a rectangle at no number", 0, 0, {kNaN, kNaN, kNaN, kNaN}, 0, 0, 8},
        {"a rectangle far past an int", 0, 0, {3e9f, 3e9f, 4e9f, 4e9f}, 0, 0, 8},
        {"a frame at no number", 0, 0, {0, 0, 64, 64}, kNaN, 0, 0},
        {"a frame past an int", 0, 0, {0, 0, 64, 64}, 3e9f, 0, 0},
        {"a frame before an int", 0, 0, {0, 0, 64, 64}, -3e9f, 0, 0},
    };
    TPageEntry entry{0, 0, 64, 64, 0, 0, 64, 48, 64, 64, static_cast<int16_t>(set.texture)};
    SpriteDraw_InstallHooks();
    for (const bool trimmed : {false, true}) {
        set.pageEntry = trimmed ? &entry : nullptr;
        for (const Case& c : cases) {
            map.frame = c.frame;
            GR_D3D_FlushVertices();
            const int before = control.drawnVertices;
            const int expected = trimmed ? c.single : c.batched;
            EXPECT_EQ(Room_DrawTilemap(c.rect, nullptr, &map, c.x, c.y, 0), expected)
                << c.what << (trimmed ? ", tile by tile" : ", batched");
            GR_D3D_FlushVertices();
            EXPECT_EQ(control.drawnVertices - before, 6 * expected) << c.what << (trimmed ? ", tile by tile" : ", batched");
        }
    }
    Drawn();
    map.frame = 0;
    set.pageEntry = nullptr;
    SpriteDraw_RemoveHooks();
}

// A map placed at a fraction of a pixel draws every cell that reaches into the
// rectangle, the cell at each edge too (4 x 2 cells of 16 pixels).
TEST_F(TilemapDrawTest, CellsAtTheRectanglesEdgeOfAMapAtAFractionDraw)
{
    for (int i = 0; i < 8; ++i) map.cells[i] = 1;
    struct Case {
        const char* what;
        float x, y;
        float rect[4];
        int drawn;
    };
    const Case cases[] = {
        {"at 10, left edge in column 0 (guard)", 10, 0, {25.5f, 0, 90, 64}, 8},
        {"at 10.7, left edge in the last half pixel of column 0", 10.7f, 0, {26.2f, 0, 90, 64}, 8},
        {"at -10.7, right edge in the first half pixel of column 2", -10.7f, 0, {0, 0, 21.8f, 64}, 6},
        {"at 0,10.7, top edge in the last half pixel of row 0", 0, 10.7f, {0, 26.2f, 64, 90}, 8},
        {"at 0,-10.7, bottom edge in the first half pixel of row 1", 0, -10.7f, {0, -20, 64, 5.8f}, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Room_DrawTilemap(c.rect, nullptr, &map, c.x, c.y, 0), c.drawn) << c.what;
        Drawn();
    }
}

}  // namespace

// The frame count of a skeleton sprite is its first animation's length times the sprite's
// playback speed, both from the game file: a product past an int's range counts as the
// largest int, one that is no number as a single frame (the conversion is never asked of a
// value it cannot hold).
TEST(TilemapSkeletonFrames, AnAnimationsFramesPastAnIntsRangeAreClamped)
{
    const bool layersMode = g_LayersMode;
    g_LayersMode = true;
    std::vector<uint32_t> px(16 * 16, 0xFFFFFFFFu);
    const pwtest::Bytes payload = pwtest::SkeletonPayload(2, kJson, kAtlas, {{16, 16, pwtest::PngPageImage(16, 16, px)}});
    auto* sprite = new CSprite;
    sprite->kind = SPRITE_SKELETON;
    ASSERT_TRUE(Skeleton_LoadPayload(sprite, payload.data(), payload.size(), 0));
    const int index = Sprite_Add(sprite);
    ASSERT_GE(index, 0);
    struct Case {
        float speed;  // frames a second; "spin", the first animation, lasts 1 s
        int frames;
    } cases[] = {{30, 30}, {2.5e9f, INT_MAX}, {3e38f, INT_MAX}, {HUGE_VALF, INT_MAX}, {NAN, 1}, {-5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        sprite->playbackSpeedType = 0;
        sprite->playbackSpeed = c.speed;
        EXPECT_EQ(Room_GetSpriteFrameCount(index), c.frames);
    }
    Sprite_FreeAll();
    g_LayersMode = layersMode;
}

namespace {

// A map of four million cells whose rectangle holds more than a draw lays: near a tilted plane's
// horizon (no rectangle bounds it), under a world scaled far down, turned and mirrored. The cells
// drawn are at most the draw's bound and every pixel centre's cell within the map is among them;
// a map whose rectangle holds few cells draws them all as ever (guard).
TEST_F(TilemapDrawTest, AMapWhoseRectangleHoldsMoreCellsThanADrawLaysDrawsThoseItsPixelsFallIn)
{
    constexpr int kCells = 2000, kSize = 16;
    Tilemap_Allocate(&map, kCells, kCells);
    std::fill(map.cells, map.cells + size_t{kCells} * kCells, 1u);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float tilt, scale, turn;
        float rect[4];
        float x;
        bool pixels;  // laid from the pixels, else every cell of the rectangle
    };
    const Case cases[] = {
        {"tilted 63.43, horizon at the edge", 63.43f, 1, 0, {-inf, -inf, inf, inf}, -16000, true},
        {"tilted 80, horizon in view", 80, 1, 0, {-inf, -inf, inf, inf}, -16000, true},
        {"tilted -70 the other way, turned 30", -70, 1, 30, {-inf, -inf, inf, inf}, -16000, true},
        {"scaled to 1e-3, the whole map in its rectangle", 0, 1e-3f, 0, {-16000, -16000, 16000, 16000}, -16000, true},
        {"scaled to -1e-4, mirrored and turned 45", 0, -1e-4f, 45, {-1e9f, -1e9f, 1e9f, 1e9f}, -16000, true},
        {"a rectangle of 4 x 4 cells (guard)", 0, 1, 0, {0, 0, 63, 63}, 0, false},
    };
    for (const Case& c : cases) {
        GR_SetViewport(0, 0, 64, 64);
        GR_SetProjectionPerspective2D(0, 0, 64, 64, 0);
        if (c.tilt == 0) GR_SetViewArea2D(0, 0, 64, 64, 0);
        GR_WorldSetTranslation(-32, -32, 0);
        if (c.scale != 1) GR_WorldAddScaling(c.scale, c.scale, 1);
        if (c.turn != 0) GR_WorldAddRotationZ(c.turn);
        if (c.tilt != 0) GR_WorldAddRotationX(c.tilt);
        GR_WorldAddTranslation(32, 32, 0);
        TiledPlaneMap plane;
        ASSERT_TRUE(GR_TiledPlaneMapAt(0, &plane)) << c.what;
        // The cells under the pixel centres, within the map.
        std::set<std::pair<int64_t, int64_t>> centres;
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                const double u = 2.0 * (px + 0.5 - plane.vx) / plane.vw - 1, v = 1 - 2.0 * (py + 0.5 - plane.vy) / plane.vh;
                double p[3];
                for (int k = 0; k < 3; ++k) p[k] = (u * plane.adj[0][k] + v * plane.adj[1][k] + plane.adj[2][k]) / plane.det;
                if (!(p[2] > 0)) continue;
                const double i = std::floor((p[0] / p[2] - c.x) / kSize), j = std::floor((p[1] / p[2] - c.x) / kSize);
                if (i >= 0 && i < kCells && j >= 0 && j < kCells) centres.insert({int64_t(i), int64_t(j)});
            }
        control.calls.clear();
        const int drawn = Room_DrawTilemap(c.rect, nullptr, &map, c.x, c.x, 0);
        Drawn();
        GR_WorldSetIdentity();
        if (c.pixels) {
            EXPECT_LE(drawn, TiledDraw_MostTiles()) << c.what;
            EXPECT_GE(drawn, static_cast<int>(centres.size())) << c.what;
            EXPECT_GT(centres.size(), 0u) << c.what;
        } else {
            EXPECT_EQ(drawn, 16) << c.what;
        }
    }
    GR_SetViewArea2D(0, 0, 64, 64, 0);
}

}  // namespace
