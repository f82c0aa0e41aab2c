// Review probe: a tiled draw near a plane's horizon under a port that misses the screen. Nothing
// can show, and the cells laid from the pixels must still be bounded in time: the pixels then
// taken are the whole port's.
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
#include "gfx/texture_pages.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

struct Probe_PortCase {
    const char* what;
    int x, y, w, h;
    float scale;  // of the one-pixel tile
};

void Probe_DrawBesideTheScreen(const std::vector<Probe_PortCase>& cases)
{
    NineSliceScreen screen(kW, kH);
    OneColourSprite dot("spr_dot", kTile, false);
    ASSERT_TRUE(dot.Made());
    for (const Probe_PortCase& c : cases) {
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
            dot.sprite.DrawTiled(0, 0, 0, c.scale, c.scale, true, true, 0, 0, 2000, 2000, 0xFFFFFF, 1);
            GR_D3D_FlushVertices();
        }
        GR_WorldSetIdentity();
        const std::vector<uint32_t> px = ReadScreen(kW, kH);
        int64_t tile = 0;
        for (const uint32_t p : px) tile += p == kTile;
        // On the screen the plane's near half shows; beside it nothing does.
        if (c.x == 0) {
            EXPECT_GT(tile, 0);
        } else {
            EXPECT_EQ(tile, 0);
        }
    }
    GR_SetViewport(0, 0, kW, kH);
    GR_SetViewArea2D(0, 0, kW, kH, 0);
}

TEST(Probe_TiledPortOff, AHugePortOffTheScreenNearAHorizonAnswersUnderAHangGuard)
{
    Probe_DrawBesideTheScreen({
        {"a 64 port on the screen (guard)", 0, 0, kW, kH, 1},
        {"a 4000 port beside the screen", 100000, 0, 4000, 4000, 1},
        {"a 30000 port beside the screen", 100000, 0, 30000, 30000, 1},
        {"a 64 port on the screen, tiles of 1e5 (guard)", 0, 0, kW, kH, 1e5f},
    });
}

// Open: a port that misses the screen takes the whole port's pixels back onto the plane; tiles
// far larger than a pixel add a cell or two a row, so the walk never meets the bound and reads
// 900 million pixel centres and their bands for a draw that shows nothing (past the 60 s guard).
TEST(Probe_TiledPortOff, DISABLED_AHugePortOffTheScreenOfLargeTilesAnswersUnderAHangGuard)
{
    Probe_DrawBesideTheScreen({
        {"a 30000 port beside the screen, tiles of 1e5", 100000, 0, 30000, 30000, 1e5f},
    });
}

}  // namespace
