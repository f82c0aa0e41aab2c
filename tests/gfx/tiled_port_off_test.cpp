// A tiled draw near a plane's horizon under a port that misses its target. Nothing can show, so
// the draw answers at once whatever the port's size or the tiles': the pixels it takes back onto
// the plane are only those the target holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

enum class Member { PageEntry, WholeTexture };

struct PortCase {
    const char* what;
    Member member;
    int x, y, w, h;
    float scale;  // of the one-pixel tile
};

void DrawBesideTheScreen(const std::vector<PortCase>& cases)
{
    NineSliceScreen screen(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    const uint32_t texelColour = kTile;
    const int texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
    ASSERT_GE(texel, 0);
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        GR_Clear(kBlack);
        GR_SetViewport(c.x, c.y, c.w, c.h);
        GR_SetViewArea2D(0, 0, static_cast<float>(c.w), static_cast<float>(c.h), 0);
        GR_SetProjectionPerspective2D(0, 0, static_cast<float>(c.w), static_cast<float>(c.h), 0);
        GR_WorldSetTranslation(-c.w / 2.0f, -c.h / 2.0f, 0);
        GR_WorldAddRotationX(63.43f);
        GR_WorldAddTranslation(c.w / 2.0f, c.h / 2.0f, 0);
        {
            HangGuard guard(c.what, 60);
            if (c.member == Member::PageEntry)
                dot.sprite.DrawTiled(0, 0, 0, c.scale, c.scale, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 1);
            else
                Texture_DrawTiled(texel, 0, 0, 0, 0, c.scale, c.scale, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
            GR_D3D_FlushVertices();
        }
        GR_WorldSetIdentity();
        const std::vector<uint32_t> px = ReadScreen(kW, kH);
        int64_t tile = 0;
        for (const uint32_t p : px) tile += p == kTile;
        // On the screen the plane's near half shows; beside it nothing does.
        const bool meets = c.x < kW && c.y < kH && c.x + c.w > 0 && c.y + c.h > 0;
        if (meets) {
            EXPECT_GT(tile, 0);
        } else {
            EXPECT_EQ(tile, 0);
        }
    }
    GR_SetViewport(0, 0, kW, kH);
    GR_SetViewArea2D(0, 0, kW, kH, 0);
}

TEST(TiledPortOff, AHugePortOffTheScreenNearAHorizonAnswersUnderAHangGuard)
{
    const Member members[] = {Member::PageEntry, Member::WholeTexture};
    for (const Member m : members) {
        SCOPED_TRACE(m == Member::PageEntry ? "page-entry tiles" : "whole-texture tiles");
        DrawBesideTheScreen({
            {"a 64 port on the screen (guard)", m, 0, 0, kW, kH, 1},
            {"a 4000 port beside the screen", m, 100000, 0, 4000, 4000, 1},
            {"a 30000 port beside the screen", m, 100000, 0, 30000, 30000, 1},
            {"a 64 port on the screen, tiles of 1e5 (guard)", m, 0, 0, kW, kH, 1e5f},
            // Tiles far larger than a pixel add a cell or two a row: were the port's own pixels
            // taken back, 900 million centres would be read for a draw that shows nothing.
            {"a 30000 port beside the screen, tiles of 1e5", m, 100000, 0, 30000, 30000, 1e5f},
            {"a 30000 port above the screen, tiles of 1e5", m, 0, -40000, 30000, 30000, 1e5f},
        });
    }
}

// The pixels a tiled draw takes back onto its plane: the port within its target, and none when
// the two do not meet, on the screen and on a surface.
TEST(TiledPortOff, APortThatMissesItsTargetShowsNoPixelsToTheTiledMap)
{
    NineSliceScreen screen(kW, kH);
    const int surface = Surface_Create(300, 200, -1);
    ASSERT_GE(surface, 0);
    struct Case {
        const char* what;
        bool onSurface;
        int port[4];
        int shown[4];  // x, y, w, h
    } cases[] = {
        {"the screen", false, {0, 0, kW, kH}, {0, 0, kW, kH}},
        {"a port half off the screen", false, {-10, 20, 40, 100}, {0, 20, 30, kH - 20}},
        {"a port beside the screen", false, {100000, 0, 30000, 30000}, {0, 0, 0, 0}},
        {"a port below the screen", false, {0, kH, kW, kH}, {0, 0, 0, 0}},
        {"a port ending where the screen starts", false, {-kW, -kH, kW, kH}, {0, 0, 0, 0}},
        {"a port of no width", false, {0, 0, 0, kH}, {0, 0, 0, 0}},
        {"a huge port over a surface", true, {-4000, -6000, 8192, 8192}, {0, 0, 300, 200}},
        {"a port beside a surface", true, {300, 0, 30000, 30000}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        if (c.onSurface) {
            ASSERT_TRUE(Surface_SetTarget(0, surface)) << c.what;
        }
        GR_SetViewport(c.port[0], c.port[1], c.port[2], c.port[3]);
        TiledPlaneMap map;
        ASSERT_TRUE(GR_TiledPlaneMap(&map)) << c.what;
        EXPECT_EQ(map.vw, c.port[2]) << c.what;
        EXPECT_EQ(map.sw, c.shown[2]) << c.what;
        EXPECT_EQ(map.sh, c.shown[3]) << c.what;
        if (c.shown[2] > 0) {
            EXPECT_EQ(map.sx, c.shown[0]) << c.what;
            EXPECT_EQ(map.sy, c.shown[1]) << c.what;
        }
        if (c.onSurface) Surface_ResetTarget();
    }
    Surface_Free(surface, true);
    GR_SetViewport(0, 0, kW, kH);
}

}  // namespace
