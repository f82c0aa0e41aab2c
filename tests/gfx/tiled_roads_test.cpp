// The tiled draws' roads: the cells laid from the pixels against the area's own
// tiles, and one-texel tiles joined into runs against the tiles laid one by one, under states and
// matrices a game sets. Each pair of frames is read back and compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets/sprite.h"
#include "core/bitmap.h"
#include "assets/hang_guard.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "support/texture_chunk_writer.h"

namespace {

constexpr int kW = 64, kH = 64;

// A 3 x 3 page of nine colours whose sprite is its middle texel.
class DotPage : public PageSprite {
public:
    DotPage()
        : PageSprite("spr_road_dot", 3,
                     {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xC020C040u, 0xFFFFFF00u, 0xFFFF00FFu,
                      0xFF808080u, 0xFF4080C0u},
                     1, 1, false)
    {
    }
};

bool Unbounded(float*) { return false; }
float NoDepth() { return 0.0f; }

// Area road: the hooks bound the draw by the view, no plane map. Cell road: the area says it
// bounds nothing and the plane map is there, so the cells are laid from the pixels.
void SetRoad(bool cells)
{
    TexturePageHooks hooks;
    hooks.drawDepth = NoDepth;
    hooks.drawAlpha = GR_GetAlpha;
    hooks.visibleArea = cells ? Unbounded : GR_VisibleWorldArea;
    if (cells) hooks.planeMap = GR_TiledPlaneMap;
    TexturePage_SetHooks(hooks);
}

struct DiffCount {
    int differ = 0, first = -1, lit = 0;
};
DiffCount Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    DiffCount d;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        if (b[k] != 0xFF000000u) ++d.lit;
        if (a[k] != b[k] && d.differ++ == 0) d.first = static_cast<int>(k);
    }
    return d;
}

// Translucent tiles of a four-colour texture laid wider than their cells (a scale with a
// fraction: cells are whole pixels, tiles are not), so four tiles meet over the pixel at each
// corner and the order they are blended in shows.
TEST(TiledRoads, OverlappingTranslucentTilesBlendAlikeOnTheCellAndAreaRoads)
{
    NineSliceScreen screen(kW, kH);
    const uint32_t four[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
    const int tex = Texture_CreateFromPixels(2, 2, four, 16);
    ASSERT_GE(tex, 0);
    enum Frame { Plain, PortOff, View180, MirrorX };
    struct Case {
        const char* what;
        float x, y, scale, alpha;
        Frame frame;
    } cases[] = {
        {"scale 1.8, half alpha", 0, 0, 1.8f, 0.5f, Plain},
        {"scale 2.7, set off, 0.4 alpha", 3, 5, 2.7f, 0.4f, Plain},
        {"scale 4, opaque (no overlap: must hold)", 0, 0, 4, 1, Plain},
        {"scale 4, half alpha (no overlap: must hold)", 1, 2, 4, 0.5f, Plain},
        {"scale 1.8, half alpha, port partly off the target", 0, 0, 1.8f, 0.5f, PortOff},
        {"scale 1.8, half alpha, view turned 180", 0, 0, 1.8f, 0.5f, View180},
        {"scale 1.8, half alpha, world mirrored across", 0, 0, 1.8f, 0.5f, MirrorX},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> frames[2];
        for (int road = 0; road < 2; ++road) {
            GR_SetViewport(0, 0, kW, kH);
            GR_SetViewArea2D(0, 0, kW, kH, 0);
            GR_Clear(0xFF000000u);
            if (c.frame == PortOff) {
                GR_SetViewport(-10, -7, 90, 90);
                GR_SetViewArea2D(0, 0, 90, 90, 0);
            }
            if (c.frame == View180) GR_SetViewArea2D(0, 0, kW, kH, 180);
            if (c.frame == MirrorX) {
                GR_WorldSetScaling(-1, 1, 1);
                GR_WorldAddTranslation(kW, 0, 0);
            }
            SetRoad(road == 1);
            Texture_DrawTiled(tex, 0, 0, c.x, c.y, c.scale, c.scale, true, true, 0, 0, kW, kH, 0xFFFFFF, c.alpha);
            GR_WorldSetIdentity();
            frames[road] = ReadScreen(kW, kH);
        }
        SetRoad(false);
        const DiffCount d = Compare(frames[1], frames[0]);
        EXPECT_GT(d.lit, 0) << c.what;
        EXPECT_EQ(d.differ, 0) << c.what << ": " << d.differ << " pixels differ, first at " << d.first % kW << ","
                               << d.first / kW << " cells " << std::hex
                               << (d.first >= 0 ? frames[1][size_t(d.first)] : 0) << " area "
                               << (d.first >= 0 ? frames[0][size_t(d.first)] : 0);
    }
}

// One-texel tiles joined into runs against the same tiles laid one by one, under render states,
// sampler states and matrices a game sets around the draw: a 1 x 1 texture (its own texel
// everywhere) and the middle texel of a 3 x 3 page (a neighbour shows if a corner reads off it).
enum class State { None, AddBlend, Culling, Repeat, MirrorX, MirrorY, View180, AlphaTest, Depth, Target, DrawColour };

void Apply(State s)
{
    switch (s) {
        case State::None: break;
        case State::AddBlend: GR_SetBlendModeSimple(1); break;
        case State::Culling: GR_SetCulling(true); break;
        case State::Repeat: GR_SetTextureRepeat(true); break;
        case State::MirrorX:
            GR_WorldSetScaling(-1, 1, 1);
            GR_WorldAddTranslation(kW, 0, 0);
            break;
        case State::MirrorY:
            GR_WorldSetScaling(1, -1, 1);
            GR_WorldAddTranslation(0, kH, 0);
            break;
        case State::View180: GR_SetViewArea2D(0, 0, kW, kH, 180); break;
        case State::AlphaTest:
            GR_SetAlphaTestRef(100);
            g_GPUState.SetRenderState(5, 1);
            break;
        case State::Depth: GR_SetDrawDepth(-50); break;
        case State::Target: break;
        case State::DrawColour: break;
    }
}

void Undo()
{
    GR_WorldSetIdentity();
    GR_SetBlendModeSimple(0);
    GR_SetCulling(false);
    GR_SetTextureRepeat(false);
    GR_SetDrawDepth(0);
    g_GPUState.SetRenderState(5, 0);
    GR_SetAlphaTestRef(0);
}

TEST(TiledRoads, JoinedOneTexelTilesMatchTheTilesOneByOneUnderGameStates)
{
    NineSliceScreen screen(kW, kH);
    const uint32_t one = 0x803060A0u;
    const int texel = Texture_CreateFromPixels(1, 1, &one, 4);
    DotPage dot;
    ASSERT_GE(texel, 0);
    ASSERT_TRUE(dot.Made());
    struct Case {
        const char* what;
        State state;
        float x, y, scale, alpha;
    } cases[] = {
        {"additive blend, half alpha", State::AddBlend, 0.3f, 0.2f, 1, 0.5f},
        {"culling on", State::Culling, 0.1f, 0.1f, 1.5f, 1},
        {"texture repeat on", State::Repeat, 0.2f, 0.4f, 1.25f, 1},
        {"world mirrored across only", State::MirrorX, 0.3f, 0.1f, 1, 0.5f},
        {"world mirrored down only", State::MirrorY, 0.1f, 0.3f, 1.5f, 0.5f},
        {"view turned 180", State::View180, 0.2f, 0.3f, 1, 0.5f},
        {"alpha test on", State::AlphaTest, 0.2f, 0.2f, 1.2f, 0.6f},
        {"draw depth -50", State::Depth, 0.2f, 0.2f, 1, 1},
        {"tiles of 0.4 (under a pixel)", State::None, 0.1f, 0.1f, 0.4f, 1},
        {"tiles of 0.4, half alpha", State::None, 0.05f, 0.15f, 0.4f, 0.5f},
    };
    for (const bool onPage : {false, true}) {
        for (const Case& c : cases) {
            std::vector<uint32_t> frames[2];
            for (int joined = 0; joined < 2; ++joined) {
                TiledDraw_SetJoinedRuns(joined == 1);
                GR_SetViewport(0, 0, kW, kH);
                GR_SetViewArea2D(0, 0, kW, kH, 0);
                GR_Clear(0xFF204060u);
                Apply(c.state);
                if (onPage)
                    dot.sprite.DrawTiled(0, c.x, c.y, c.scale, c.scale, true, true, 0, 0, 0, 0, 0xFFFFFF, c.alpha);
                else
                    Texture_DrawTiled(texel, 0, 0, c.x, c.y, std::max(c.scale, 1.0f), std::max(c.scale, 1.0f), true,
                                      true, -100, -100, 400, 400, 0xFFFFFF, c.alpha);
                Undo();
                frames[joined] = ReadScreen(kW, kH);
            }
            TiledDraw_SetJoinedRuns(true);
            const DiffCount d = Compare(frames[1], frames[0]);
            EXPECT_EQ(d.differ, 0) << (onPage ? "page dot, " : "1x1 texture, ") << c.what << ": first at " << d.first % kW << "," << d.first / kW;
        }
    }
}

// A huge port of few cells (a region tiled over its own 4 x 3 cells, cells far larger than a
// pixel) where the plane's horizon crosses the port: the cells in view are twelve, the pixels 9e8.
// A window corner past the horizon once sent the draw to the pixel road, which read every centre
// in front of the eye (the guard ended it after 60 s).
TEST(TiledRoads, AHugePortOfALimitedGridWithItsHorizonInViewAnswersUnderAHangGuard)
{
    HangGuard guard("a 30000 x 30000 port with its horizon in view", 60);
    struct Case {
        const char* what;
        double adj[3][3];
        TiledGrid grid;
    } cases[] = {
        {"horizon mid-port, 4 x 3 cells of 3000", {{15000, 0, 0}, {0, -15000, 1}, {15000, 15000, 0}},
         {0, 0, 3000, 3000, true, true, true, 4, 3}},
        {"horizon near the bottom edge, 4 x 3 cells of 1e6", {{15000, 0, 0}, {0, -15000, 1}, {15000, 15000, 0.9}},
         {0, 0, 1e6, 1e6, true, true, true, 4, 3}},
    };
    for (const Case& c : cases) {
        TiledPlaneMap m;
        std::copy(&c.adj[0][0], &c.adj[0][0] + 9, &m.adj[0][0]);
        m.vw = m.vh = m.sw = m.sh = 30000;
        int64_t laid = 0;
        ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, c.grid, int64_t{1} << 20, [&](int64_t, int64_t) {
            ++laid;
            return true;
        })) << c.what;
        EXPECT_LE(laid, 12) << c.what;
        std::printf("%s: laid %lld\n", c.what, static_cast<long long>(laid));
    }
}

// The same joined and one-by-one tiles drawn onto a multisampled surface: a pixel's samples can
// fall in a tile whose centre lies outside it, and the tile's texture coordinate is then taken
// at that centre, past its texel.
TEST(TiledRoads, JoinedOneTexelTilesMatchTheTilesOneByOneOnAMultisampledTarget)
{
    NineSliceScreen screen(kW, kH);
    DotPage dot;
    ASSERT_TRUE(dot.Made());
    struct Case {
        const char* what;
        int samples;
        float x, y, scale;
    } cases[] = {
        {"1 sample, tiles of 1 set off by a quarter", 1, 0.25f, 0.25f, 1},
        {"4 samples, tiles of 1 set off by a quarter", 4, 0.25f, 0.25f, 1},
        {"4 samples, tiles of 1.3", 4, 0.1f, 0.2f, 1.3f},
        {"8 samples, tiles of 0.75", 8, 0.2f, 0.1f, 0.75f},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> frames[2];
        for (int joined = 0; joined < 2; ++joined) {
            TiledDraw_SetJoinedRuns(joined == 1);
            GR_D3D_SetTargetSamples(c.samples);
            const int surface = Surface_Create(kW, kH, -1);
            GR_D3D_SetTargetSamples(0);
            ASSERT_GE(surface, 0);
            ASSERT_TRUE(Surface_SetTarget(0, surface));
            GR_Clear(0xFF000000u);
            dot.sprite.DrawTiled(0, c.x, c.y, c.scale, c.scale, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
            frames[joined] = SurfacePixels(surface, kW);
            Surface_Free(surface, true);
        }
        TiledDraw_SetJoinedRuns(true);
        ASSERT_EQ(frames[0].size(), size_t(kW) * kH) << c.what;
        const DiffCount d = Compare(frames[1], frames[0]);
        EXPECT_GT(d.lit, 0) << c.what;
        EXPECT_EQ(d.differ, 0) << c.what << ": " << d.differ << " pixels differ, first at " << d.first % kW << ","
                               << d.first / kW << " joined " << std::hex
                               << (d.first >= 0 ? frames[1][size_t(d.first)] : 0) << " apart "
                               << (d.first >= 0 ? frames[0][size_t(d.first)] : 0);
    }
}

// The same limited grid on the largest port a target can give (8192 x 8192), its horizon
// mid-port: the pixel road read the 3.4e7 centres in front of the eye to find twelve cells.
TEST(TiledRoads, An8192PortOfALimitedGridWithItsHorizonInViewAnswersUnderAHangGuard)
{
    HangGuard guard("an 8192 x 8192 port with its horizon in view", 60);
    TiledPlaneMap m;
    const double adj[3][3] = {{4096, 0, 0}, {0, -4096, 1}, {4096, 4096, 0}};
    std::copy(&adj[0][0], &adj[0][0] + 9, &m.adj[0][0]);
    m.vw = m.vh = m.sw = m.sh = 8192;
    int64_t laid = 0;
    ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, {0, 0, 3000, 3000, true, true, true, 4, 3}, int64_t{1} << 20,
                                           [&](int64_t, int64_t) {
                                               ++laid;
                                               return true;
                                           }));
    EXPECT_LE(laid, 12);
    std::printf("laid %lld\n", static_cast<long long>(laid));
}

// The pixel road itself on that port, cells of a unit tiled without end (far cells below a pixel
// near the horizon, so the pixels are the smaller count). Open: the bound's 6.7e7 cells are laid
// (61 s in the helper alone in the release build when reviewed, each then a quad drawn), kept out
// of the suite.
TEST(TiledRoads, DISABLED_An8192PortOfUnitCellsWithItsHorizonInViewAnswersUnderAHangGuard)
{
    HangGuard guard("an 8192 x 8192 port of unit cells with its horizon in view", 120);
    TiledPlaneMap m;
    const double adj[3][3] = {{4096, 0, 0}, {0, -4096, 1}, {4096, 4096, 0}};
    std::copy(&adj[0][0], &adj[0][0] + 9, &m.adj[0][0]);
    m.vw = m.vh = m.sw = m.sh = 8192;
    int64_t laid = 0;
    ASSERT_TRUE(TiledDraw_LayCellsAtPixels(m, {0, 0, 1, 1, true, true}, int64_t{8200} * 8200, [&](int64_t, int64_t) {
        ++laid;
        return true;
    }));
    std::printf("laid %lld\n", static_cast<long long>(laid));
}

}  // namespace
