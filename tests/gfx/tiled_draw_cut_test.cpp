// The tiled draws' cut to what can show: nine-slice tiled regions and sprite tiles under
// matrices, targets and ports the plain view tests do not set (a perspective projection, a world
// matrix with no depth, a mirrored and turned nine-slice, a surface target, a turned view, a port
// far larger than the screen). Each draw covers far more than the screen, so every pixel that
// shows must hold the tile colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "gfx/frame_view.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "assets/asset_draw.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "support/vector_data_writer.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

enum class Frame {
    Plain,
    Perspective,
    FlatWorld,
    TurnedView,
    Target,
    TurnedWorld,
    MirroredWorld,
    TargetMovedWorld,
    HugePort,
    // Planes tilted or deeper under a perspective, ports partly off.
    TiltedPerspective,
    NearHorizon,
    Tilted30,
    DeepPerspective,
    TargetHugePort,
    PortHalfOff,
    TargetPortHalfOff,
    BigTarget
};

// What is tiled: a 1-pixel sprite, a nine-slice panel of repeated 1-pixel slices, a whole
// 1-pixel texture over a room of two million a side, or a 1-pixel vector square (drawn without
// its fringe, so neighbouring tiles meet edge to edge; judged lit, its colour being its own).
enum class Tiles { Dot, NineSlice, Texture, Vector };

struct TiledRow {
    const char* what;
    Frame frame;
    Tiles tiles;
    float x, y, w, h, angle;
};

// Draws each row on a 64 x 64 screen (or its target) and counts the pixels left uncovered.
void DrawTiledRows(const std::vector<TiledRow>& rows)
{
    NineSliceScreen screen(kW, kH);
    ASSERT_NE(g_SpriteDrawHooks.drawNineSlice, nullptr);
    OneColourSprite panel("spr_panel", kTile, true), dot("spr_dot", kTile, false);
    ASSERT_TRUE(panel.Made() && dot.Made());
    const uint32_t texelColour = kTile;
    const int texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
    ASSERT_GE(texel, 0);
    CSprite square;
    pwtest::VectorDataDef squareData = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, 0, 0, 1, 1, 0xFF40C020u));
    squareData.bounds[1] = squareData.bounds[3] = 20;
    const pwtest::Bytes squareBytes = pwtest::VectorData(squareData);
    ASSERT_TRUE(square.LoadSWF(squareBytes.data(), squareBytes.size(), 0, 0));
    const bool antialias = g_SwfAntialias;
    g_SwfAntialias = false;
    for (const TiledRow& c : rows) {
        GR_Clear(kBlack);
        int surface = -1, size = kW;
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
        // Whole-texture tiles cover an area from 0 (a room): the plane is moved so the part of
        // it that shows lies well inside.
        const float textureShift = c.tiles == Tiles::Texture ? 1e6f : 0;
        switch (c.frame) {
            case Frame::Plain: break;
            case Frame::Perspective: GR_SetProjectionPerspective2D(1000, 1000, kW, kH, 0); break;
            case Frame::FlatWorld: GR_WorldSetScaling(0.25f, 0.25f, 0); break;
            case Frame::TurnedView: GR_SetViewArea2D(0, 0, kW, kH, 30); break;
            case Frame::HugePort:
                // One unit a pixel: the screen shows 4000..4064 across, 6000..6064 down.
                GR_SetViewport(-4000, -6000, 8192, 8192);
                GR_SetViewArea2D(0, 0, 8192, 8192, 0);
                break;
            case Frame::TiltedPerspective:
            case Frame::NearHorizon:
            case Frame::Tilted30:
                // The plane tilted 62 about x through the screen's middle: its far edge lies
                // near the horizon (at 63.4), so the area's box holds far more than 2^20 tiles.
                GR_SetProjectionPerspective2D(0, 0, kW, kH, 0);
                GR_WorldSetTranslation(-kW / 2 - textureShift, -kH / 2 - textureShift, 0);
                GR_WorldAddRotationX(c.frame == Frame::NearHorizon ? 63.43f : c.frame == Frame::Tilted30 ? 30 : 62);
                GR_WorldAddTranslation(kW / 2, kH / 2, 0);
                break;
            case Frame::DeepPerspective:
                GR_SetProjectionPerspective2D(0, 0, kW, kH, 0);
                GR_SetDrawDepth(200);
                break;
            case Frame::PortHalfOff:
                // The port's top half is above the screen: the screen shows its rows 32..96.
                GR_SetViewport(0, -32, kW, 2 * kH);
                GR_SetViewArea2D(0, 0, kW, 2 * kH, 0);
                break;
            case Frame::TurnedWorld:
                GR_WorldSetRotationZ(30);
                GR_WorldAddTranslation(32, 32, 0);
                break;
            case Frame::MirroredWorld:
                GR_WorldSetScaling(-0.5f, -2, 1);
                GR_WorldAddTranslation(64, 64, 0);
                break;
            case Frame::Target:
            case Frame::TargetMovedWorld:
                surface = Surface_Create(300, 300, -1);
                ASSERT_GE(surface, 0);
                ASSERT_TRUE(Surface_SetTarget(0, surface));
                GR_Clear(kBlack);
                size = 300;
                if (c.frame == Frame::TargetMovedWorld) GR_WorldSetTranslation(-5000, -7000, 0);
                break;
            case Frame::BigTarget:
                // As many pixels as the 8192 port of the screen had before the bound counted
                // the target's pixels only: the same number of tiles.
                surface = Surface_Create(8192, 8192, -1);
                ASSERT_GE(surface, 0);
                ASSERT_TRUE(Surface_SetTarget(0, surface));
                GR_Clear(kBlack);
                size = 8192;
                break;
            case Frame::TargetHugePort:
            case Frame::TargetPortHalfOff:
                surface = Surface_Create(300, 300, -1);
                ASSERT_GE(surface, 0);
                ASSERT_TRUE(Surface_SetTarget(0, surface));
                GR_Clear(kBlack);
                size = 300;
                if (c.frame == Frame::TargetHugePort) {
                    GR_SetViewport(-4000, -6000, 8192, 8192);
                    GR_SetViewArea2D(0, 0, 8192, 8192, 0);
                } else {
                    GR_SetViewport(0, -150, 300, 600);
                    GR_SetViewArea2D(0, 0, 300, 600, 0);
                }
                break;
        }
        if (c.tiles == Tiles::NineSlice)
            g_SpriteDrawHooks.drawNineSlice(&panel.sprite, c.x, c.y, c.w, c.h, c.angle, 0xFFFFFF, 1, 0, true);
        else if (c.tiles == Tiles::Dot)
            dot.sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 1);
        else if (c.tiles == Tiles::Vector)
            square.DrawSWFTiled(0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
        else
            Texture_DrawTiled(texel, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
        GR_WorldSetIdentity();
        GR_SetDrawDepth(0);
        const std::vector<uint32_t> px = DrawnPixels(surface, size, kW, kH);
        ASSERT_EQ(px.size(), size_t(size) * size) << c.what;
        int64_t uncovered = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if ((c.tiles == Tiles::Vector ? px[size_t(y) * size + x] == kBlack : px[size_t(y) * size + x] != kTile) &&
                    uncovered++ == 0)
                    firstX = x, firstY = y;
        EXPECT_EQ(uncovered, 0) << c.what << ": first at " << firstX << "," << firstY << " of " << size << "x" << size;
    }
    g_SwfAntialias = antialias;
    square.Clear();
    GR_SetViewport(0, 0, kW, kH);
    GR_SetViewArea2D(0, 0, kW, kH, 0);
}


TEST(TiledDrawCutTest, EveryTileThatShowsUnderOtherMatricesAndTargetsIsDrawn)
{
    DrawTiledRows({
        {"nine-slice, plain view (guard)", Frame::Plain, Tiles::NineSlice, -500, -500, 2000, 2000, 0},
        {"nine-slice mirrored across, from 64 leftwards", Frame::Plain, Tiles::NineSlice, 64, -500, -2000, 2000, 0},
        {"nine-slice mirrored both ways and turned 30", Frame::Plain, Tiles::NineSlice, 200, 200, -1500, -1500, 30},
        {"nine-slice onto a 300x300 target", Frame::Target, Tiles::NineSlice, -10, -10, 2000, 2000, 0},
        {"nine-slice under a view turned 30", Frame::TurnedView, Tiles::NineSlice, -1000, -1000, 2000, 2000, 0},
        {"sprite tiles, world turned 30 about 32,32", Frame::TurnedWorld, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, world turned 30 about 32,32", Frame::TurnedWorld, Tiles::NineSlice, -1000, -1000, 2000, 2000, 0},
        {"sprite tiles, world mirrored both ways and scaled", Frame::MirroredWorld, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, world mirrored both ways and scaled", Frame::MirroredWorld, Tiles::NineSlice, -1000, -1000, 2000, 2000, 0},
        {"nine-slice onto a 300x300 target, world moved by -5000,-7000", Frame::TargetMovedWorld, Tiles::NineSlice, 4900, 6900, 600, 600, 0},
        {"sprite tiles onto a 300x300 target, world moved by -5000,-7000", Frame::TargetMovedWorld, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice within the bound, perspective looking at 1000,1000", Frame::Perspective, Tiles::NineSlice, 900, 900, 200, 200, 0},
        {"nine-slice within the bound, world scaled 1/4 with no depth", Frame::FlatWorld, Tiles::NineSlice, 0, 0, 2000, 2000, 0},
    });
}

// The frame's area is not what a perspective or a world with no depth shows, and a port far
// larger than the screen shows only the part the screen holds: the draw is cut to the part of
// its own plane that shows, so a nine-slice of more tiles than the bound keeps those that show.
TEST(TiledDrawCutTest, TilesUnderAPerspectiveAWorldWithNoDepthOrAHugePortAreDrawn)
{
    DrawTiledRows({
        {"nine-slice past the bound, perspective looking at 1000,1000", Frame::Perspective, Tiles::NineSlice, 0, 0, 2000, 2000, 0},
        {"sprite tiles, perspective looking at 1000,1000", Frame::Perspective, Tiles::Dot, 0, 0, 0, 0, 0},
        {"sprite tiles, world scaled 1/4 with no depth", Frame::FlatWorld, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice past the bound, world scaled 1/4 with no depth", Frame::FlatWorld, Tiles::NineSlice, 0, 0, 8000, 8000, 0},
        {"sprite tiles, a port of 8192 from -4000,-6000", Frame::HugePort, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice past the bound, a port of 8192 from -4000,-6000", Frame::HugePort, Tiles::NineSlice, 0, 0, 8192, 8192, 0},
    });
}

}  // namespace

namespace {

// A plane drawn deeper than the view's own under a perspective, and ports partly off the screen
// or a surface: every pixel that shows is covered.
TEST(TiledDrawCutTest, TilesUnderADeepPerspectiveAndPortsPartlyOffAreDrawn)
{
    DrawTiledRows({
        {"sprite tiles, perspective, plane drawn at depth 200", Frame::DeepPerspective, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, perspective, plane drawn at depth 200", Frame::DeepPerspective, Tiles::NineSlice, -300, -300, 700, 700, 0},
        {"sprite tiles, a port half above the screen", Frame::PortHalfOff, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, a port half above the screen", Frame::PortHalfOff, Tiles::NineSlice, -10, -10, 200, 200, 0},
        {"sprite tiles, a port of 8192 from -4000,-6000 on a 300x300 target", Frame::TargetHugePort, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, a port of 8192 from -4000,-6000 on a 300x300 target", Frame::TargetHugePort, Tiles::NineSlice, 0, 0, 8192, 8192, 0},
        {"sprite tiles, a port half above a 300x300 target", Frame::TargetPortHalfOff, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice, a port half above a 300x300 target", Frame::TargetPortHalfOff, Tiles::NineSlice, -10, -10, 400, 700, 0},
    });
}

// A plane tilted near its horizon has an area of far more tiles than the bound, most of them far
// and smaller than a pixel, and past the horizon no area bounds the draw at all: the tiles laid
// are those the pixels fall in, so the near ones that fill the screen are all drawn.
TEST(TiledDrawCutTest, TilesOfAPlaneTiltedNearItsHorizonUnderAPerspectiveAreDrawn)
{
    DrawTiledRows({
        {"sprite tiles, plane tilted 30 about x (guard)", Frame::Tilted30, Tiles::Dot, 0, 0, 0, 0, 0},
        {"sprite tiles, plane tilted 62 about x", Frame::TiltedPerspective, Tiles::Dot, 0, 0, 0, 0, 0},
        {"sprite tiles, plane tilted 63.43 about x (horizon at 63.435)", Frame::NearHorizon, Tiles::Dot, 0, 0, 0, 0, 0},
        {"texture tiles, plane tilted 30 about x (guard)", Frame::Tilted30, Tiles::Texture, 0, 0, 0, 0, 0},
        {"texture tiles, plane tilted 62 about x", Frame::TiltedPerspective, Tiles::Texture, 0, 0, 0, 0, 0},
        {"texture tiles, plane tilted 63.43 about x (horizon at 63.435)", Frame::NearHorizon, Tiles::Texture, 0, 0, 0, 0, 0},
    });
}

// The other tiled draws of a plane tilted near its horizon: a nine-slice's tiled regions (plain,
// turned within the plane, mirrored) and vector sprite tiles lay the tiles the pixels fall in, as
// the sprite and texture tiles do, so every pixel holds a tile.
TEST(TiledDrawCutTest, NineSliceAndVectorTilesOfAPlaneTiltedNearItsHorizonAreDrawn)
{
    DrawTiledRows({
        {"nine-slice, plane tilted 30 about x (guard)", Frame::Tilted30, Tiles::NineSlice, -20000, -20000, 40000, 40000, 0},
        {"nine-slice, plane tilted 62 about x", Frame::TiltedPerspective, Tiles::NineSlice, -20000, -20000, 40000, 40000, 0},
        {"nine-slice, plane tilted 63.43 about x", Frame::NearHorizon, Tiles::NineSlice, -20000, -20000, 40000, 40000, 0},
        {"nine-slice turned 30, plane tilted 62", Frame::TiltedPerspective, Tiles::NineSlice, -30000, -30000, 60000, 60000,
         30},
        {"nine-slice mirrored both ways, plane tilted 63.43", Frame::NearHorizon, Tiles::NineSlice, 20000, 20000, -40000,
         -40000, 0},
        {"vector tiles, plane tilted 30 about x (guard)", Frame::Tilted30, Tiles::Vector, 0, 0, 0, 0, 0},
        {"vector tiles, plane tilted 62 about x", Frame::TiltedPerspective, Tiles::Vector, 0, 0, 0, 0, 0},
        {"vector tiles, plane tilted 63.43 about x", Frame::NearHorizon, Tiles::Vector, 0, 0, 0, 0, 0},
    });
}

}  // namespace

namespace {

// One draw of 1-pixel tiles onto an 8192 x 8192 surface: 67 million tiles, every one of which
// shows. Tiles that each show one texel and meet edge to edge show one colour over their whole
// span, so they are laid as one quad each run, not one a tile (the software rasterizer the suite
// runs on takes about 1 to 3.5 us a tile: minutes tile by tile). The guard is far past what the
// draw takes in either build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBigTargetGuardSeconds = 450;  // the sanitizer's slower reads of the 8192 target
#else
constexpr int kBigTargetGuardSeconds = 150;
#endif

TEST(TiledDrawCutTest, TilesOnATargetOf8192AreDrawnInBoundedTimeAndMemory)
{
    HangGuard guard("two draws onto an 8192 x 8192 target", kBigTargetGuardSeconds);
    DrawTiledRows({
        {"sprite tiles onto an 8192x8192 target", Frame::BigTarget, Tiles::Dot, 0, 0, 0, 0, 0},
        {"nine-slice onto an 8192x8192 target", Frame::BigTarget, Tiles::NineSlice, 0, 0, 8192, 8192, 0},
    });
}

}  // namespace

namespace {

// A nine-slice of millions of tiles, every one in view (1-pixel slices over a 1536 x 1536 target:
// 2.4 million tiles, 225 MB of vertices), is drawn in pieces and keeps none of them: its object's
// geometry holds no more than a piece, and every pixel still shows a tile.
TEST(TiledDrawCutTest, ANineSliceOfMillionsOfTilesInViewHoldsAPieceOfItsVerticesAtATime)
{
    constexpr int kSide = 1536;
    NineSliceScreen screen(kW, kH);
    OneColourSprite panel("spr_panel", kTile, true);
    ASSERT_TRUE(panel.Made());
    CNineSliceData* slices = NineSlice_Create();
    ASSERT_NE(slices, nullptr);
    slices->left = slices->top = slices->right = slices->bottom = 1;
    slices->enabled = true;
    for (int32_t& m : slices->tileModes) m = 1;  // repeat
    const int surface = Surface_Create(kSide, kSide, -1);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    GR_Clear(kBlack);
    slices->Draw(0, 0, kSide, kSide, 0, 0xFFFFFF, 1, 0, &panel.sprite, true);
    const size_t held = slices->vertices.capacity();
    const std::vector<uint32_t> px = SurfacePixels(surface, kSide);
    Surface_Free(surface, true);
    slices->Free(false);
    ASSERT_EQ(px.size(), size_t(kSide) * kSide);
    int64_t uncovered = 0;
    for (const uint32_t p : px) uncovered += p != kTile ? 1 : 0;
    EXPECT_EQ(uncovered, 0);
    EXPECT_LE(held, size_t{6} * 65536) << "vertices held after the draw";
}

}  // namespace
