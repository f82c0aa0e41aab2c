// Tiled draws on random planes near their horizon, judged against the textured 1 x 1 tiles' pixel
// quads on the same plane: vector tiles, nine-slice regions and textured tiles of a larger
// texture (whose cells are laid from the pixels) must show each pixel the quads show.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/bitmap.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "plane_centres.h"
#include "support/vector_data_writer.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

enum class Tiles { Texel, Vector, NineSlice, Texture4, VectorOver };
const char* const kNames[] = {"texel", "vector", "nine-slice", "4x4 texture", "vector over"};

struct Plane {
    float tilt, turn, scale, dx, dy;
    int target;  // square surface side, 0 for the screen
    int w = 0, h = 0;  // a surface of w x h instead
};

class Draws {
public:
    Draws() : panel("spr_quads_panel", kTile, true)
    {
        const uint32_t one = kTile;
        texel = Texture_CreateFromPixels(1, 1, &one, 4);
        const std::vector<uint32_t> sixteen(16, kTile);
        texture4 = Texture_CreateFromPixels(4, 4, sixteen.data(), 64);
        pwtest::VectorDataDef d = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, 0, 0, 1, 1, kTile));
        d.bounds[1] = d.bounds[3] = 20;
        const pwtest::Bytes bytes = pwtest::VectorData(d);
        // A shape reaching half a cell past its cell's right and bottom: the cells beside those
        // laid are drawn too.
        pwtest::VectorDataDef o = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, 0, 0, 1.5f, 1.5f, kTile));
        o.bounds[1] = o.bounds[3] = 20;
        const pwtest::Bytes overBytes = pwtest::VectorData(o);
        made = texel >= 0 && texture4 >= 0 && panel.Made() && square.LoadSWF(bytes.data(), bytes.size(), 0, 0) &&
               over.LoadSWF(overBytes.data(), overBytes.size(), 0, 0);
        antialias = g_SwfAntialias;
        g_SwfAntialias = false;
    }
    ~Draws()
    {
        g_SwfAntialias = antialias;
        square.Clear();
        over.Clear();
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
    }

    std::vector<uint32_t> Draw(const Plane& p, Tiles tiles)
    {
        const int S = p.target ? p.target : kW;
        const int W = p.w ? p.w : S, H = p.w ? p.h : S;
        GR_SetViewport(0, 0, kW, kH);
        GR_SetViewArea2D(0, 0, kW, kH, 0);
        GR_Clear(kBlack);
        int surface = -1;
        if (p.target || p.w) {
            surface = Surface_Create(W, H, -1);
            if (surface < 0 || !Surface_SetTarget(0, surface)) return {};
            GR_SetViewport(0, 0, W, H);
            GR_SetViewArea2D(0, 0, W, H, 0);
            GR_Clear(kBlack);
        }
        // Every kind covers -1e6..1e6 of the plane in unit cells; the textured ones tile from 0.
        const bool fromZero = tiles == Tiles::Texel || tiles == Tiles::Texture4;
        const float shift = fromZero ? 1e6f : 0;
        const float halfW = static_cast<float>(W) / 2, halfH = static_cast<float>(H) / 2;
        GR_SetProjectionPerspective2D(0, 0, static_cast<float>(W), static_cast<float>(H), 0);
        GR_WorldSetTranslation(-halfW - shift + p.dx, -halfH - shift + p.dy, 0);
        GR_WorldAddScaling(p.scale, p.scale, 1);
        if (p.turn != 0) GR_WorldAddRotationZ(p.turn);
        GR_WorldAddRotationX(p.tilt);
        GR_WorldAddTranslation(halfW, halfH, 0);
        if (tiles == Tiles::Vector)
            square.DrawSWFTiled(0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
        else if (tiles == Tiles::VectorOver)
            over.DrawSWFTiled(0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
        else if (tiles == Tiles::NineSlice)
            g_SpriteDrawHooks.drawNineSlice(&panel.sprite, -1e6f, -1e6f, 2e6f, 2e6f, 0, 0xFFFFFF, 1, 0, true);
        else if (tiles == Tiles::Texel)
            Texture_DrawTiled(texel, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
        else
            Texture_DrawTiled(texture4, 0, 0, 0, 0, 0.25f, 0.25f, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
        mapped = GR_TiledPlaneMap(&map);
        GR_WorldSetIdentity();
        std::vector<uint32_t> px = p.w ? FreedSurfacePixels(surface, W, H) : DrawnPixels(surface, S, kW, kH);
        return px;
    }

    bool made = false;
    bool mapped = false;
    TiledPlaneMap map{};

private:
    OneColourSprite panel;
    int texel = -1, texture4 = -1;
    CSprite square, over;
    bool antialias = false;
};

// Draws each plane with every kind and counts, per kind, the pixels the quads show and it leaves
// black (those at the far plane apart: the clipping there decides), and those it shows and the
// quads leave black.
void Judge(const std::vector<Plane>& planes)
{
    NineSliceScreen screen(kW, kH);
    Draws draws;
    ASSERT_TRUE(draws.made);
    int64_t missingAll[5] = {}, extraAll[5] = {};
    for (size_t k = 0; k < planes.size(); ++k) {
        const Plane& p = planes[k];
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<uint32_t> ref = draws.Draw(p, Tiles::Texel);
        const double refSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int S = p.target ? p.target : kW;
        const int W = p.w ? p.w : S, H = p.w ? p.h : S;
        ASSERT_EQ(ref.size(), size_t(W) * H);
        int shown = 0;
        for (const uint32_t c : ref) shown += c != kBlack ? 1 : 0;
        for (const Tiles t : {Tiles::Vector, Tiles::NineSlice, Tiles::Texture4, Tiles::VectorOver}) {
            const auto t1 = std::chrono::steady_clock::now();
            const std::vector<uint32_t> got = draws.Draw(p, t);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
            ASSERT_EQ(got.size(), ref.size());
            int missing = 0, extra = 0, fx = -1, fy = -1, atFarPlane = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t at = size_t(y) * W + x;
                    if (ref[at] != kBlack && got[at] == kBlack) {
                        if (missing++ == 0) fx = x, fy = y;
                        if (draws.mapped && !BeforeFarPlane(draws.map, x, y)) ++atFarPlane;
                    }
                    if (ref[at] == kBlack && got[at] != kBlack) ++extra;
                }
            missingAll[int(t)] += missing - atFarPlane, extraAll[int(t)] += extra;
            std::printf("plane %2d (tilt %.3f turn %.1f scale %.2f off %.1f,%.1f target %dx%d) %-11s: %d shown, "
                        "%d black (%d of them at the far plane), %d extra, first at %d,%d; %.3f s (texel %.3f s)\n",
                        int(k), p.tilt, p.turn, p.scale, p.dx, p.dy, W, H, kNames[int(t)], shown, missing, atFarPlane,
                        extra, fx, fy, secs, refSecs);
        }
    }
    for (const Tiles t : {Tiles::Vector, Tiles::NineSlice, Tiles::Texture4, Tiles::VectorOver}) {
        std::printf("%s: %lld black before the far plane, %lld extra in all\n", kNames[int(t)], (long long)missingAll[int(t)],
                    (long long)extraAll[int(t)]);
        EXPECT_EQ(missingAll[int(t)], 0) << kNames[int(t)];
    }
}

TEST(TiledPlanesQuadsTest, RandomPlanesNearTheHorizonShowWhatThePixelQuadsShow)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> tilt(60, 89.95f), turn(0, 360), scale(0.25f, 4), off(-50, 50);
    const int targets[] = {0, 96, 128};
    std::vector<Plane> planes;
    for (int k = 0; k < 24; ++k) {
        planes.push_back({tilt(rng), turn(rng), scale(rng), off(rng), off(rng), targets[k % 3]});
        if (k % 4 == 0) planes.back().scale = 1;
    }
    Judge(planes);
}

// The horizon within a pixel or two of the target's edge (tan tilt = 2 puts it on the edge), the
// plane turned at random: the far row sees cells of a ten-thousandth of a pixel.
TEST(TiledPlanesQuadsTest, RandomPlanesWithTheHorizonAtTheEdgeShowWhatThePixelQuadsShow)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> tilt(63.40f, 63.62f), turn(0, 360), scale(0.25f, 4), off(-50, 50);
    const int targets[] = {0, 96, 128, 200};
    std::vector<Plane> planes;
    for (int k = 0; k < 16; ++k) {
        planes.push_back({tilt(rng), turn(rng), scale(rng), off(rng), off(rng), targets[k % 4]});
        if (k % 3 == 0) planes.back().scale = 1;
    }
    Judge(planes);
}

// Large targets tilted to about a degree of their horizon, turned at random: every row is near
// it, and the cells the snapped corners reach pass the bound.
TEST(TiledPlanesQuadsTest, LargeTargetsNearlyEdgeOnTurnedAtRandomShowWhatThePixelQuadsShow)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> tilt(88.5f, 89.95f), turn(0, 360), scale(0.5f, 2), off(-50, 50);
    std::vector<Plane> planes;
    for (int k = 0; k < 6; ++k) planes.push_back({tilt(rng), turn(rng), k % 2 ? scale(rng) : 1.0f, off(rng), off(rng),
                                                  k < 3 ? 512 : 384});
    Judge(planes);
}

}  // namespace
