// Tiled vector draws whose pixel centres lie on, or within a snapping step of, an edge of their
// cell's snapped tile, where the bound leaves little room: large squares whose horizon lies a
// fraction of a pixel past their top edge, and wide targets whose pixels nearly fill the bound.
// Each row counts the pixels the 1 x 1 texel tiles' pixel quads show and the vector tiles leave
// black, in front of the far plane, and holds them to a few more than this engine leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets/sprite.h"
#include "gfx/gpu_batch.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_state.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "plane_centres.h"
#include "support/vector_data_writer.h"

namespace {

constexpr uint32_t kTile = 0xFF20C040u, kBlack = 0xFF000000u;

struct TiesRow {
    int w, h;
    float tilt, turn, sx;
    int64_t most;  // black pixels allowed
};

// Draws the plane onto a surface of its size with the texel tiles or the vector square's, and
// reads it back; `map` is the plane's map as the draw took it.
std::vector<uint32_t> DrawPlane(const TiesRow& p, bool vector, int texel, CSprite& square, TiledPlaneMap* map,
                                bool* mapped)
{
    const int surface = Surface_Create(p.w, p.h, -1);
    if (surface < 0 || !Surface_SetTarget(0, surface)) return {};
    GR_SetViewport(0, 0, p.w, p.h);
    GR_SetViewArea2D(0, 0, p.w, p.h, 0);
    GR_Clear(kBlack);
    // Texel tiles start at the grid's origin: the plane is moved far off it so both tile the
    // same cells.
    const float shift = vector ? 0 : 1e6f;
    const float halfW = static_cast<float>(p.w) / 2, halfH = static_cast<float>(p.h) / 2;
    GR_SetProjectionPerspective2D(0, 0, static_cast<float>(p.w), static_cast<float>(p.h), 0);
    GR_WorldSetTranslation(-halfW - shift, -halfH - shift, 0);
    GR_WorldAddScaling(p.sx, 1, 1);
    GR_WorldAddRotationZ(p.turn);
    GR_WorldAddRotationX(p.tilt);
    GR_WorldAddTranslation(halfW, halfH, 0);
    if (vector)
        square.DrawSWFTiled(0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
    else
        Texture_DrawTiled(texel, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 2e6f, 2e6f, 0xFFFFFF, 1);
    *mapped = GR_TiledPlaneMap(map);
    GR_WorldSetIdentity();
    return FreedSurfacePixels(surface, p.w, p.h);
}

TEST(TiledTiesRowsTest, CentresNearASnappedEdgeShowATileUnderAShortBound)
{
    const TiesRow rows[] = {
        {1024, 1024, 63.44f, 30, 1, 132},
        {1024, 1024, 63.43f, 30, 1, 160},
        {1024, 1024, 63.44f, 137, 1, 105},
        {4096, 256, 89.f, 30, -1, 86},
        {4096, 256, 89.f, 137, -1, 53},
    };
    NineSliceScreen screen(64, 64);
    const uint32_t one = kTile;
    const int texel = Texture_CreateFromPixels(1, 1, &one, 4);
    ASSERT_GE(texel, 0);
    pwtest::VectorDataDef d = pwtest::VectorOneItemData(pwtest::VectorRectangle(1, 0, 0, 1, 1, kTile));
    d.bounds[1] = d.bounds[3] = 20;
    const pwtest::Bytes bytes = pwtest::VectorData(d);
    CSprite square;
    ASSERT_TRUE(square.LoadSWF(bytes.data(), bytes.size(), 0, 0));
    const bool antialias = g_SwfAntialias;
    g_SwfAntialias = false;
    for (const TiesRow& p : rows) {
        TiledPlaneMap map{};
        bool mapped = false;
        const std::vector<uint32_t> ref = DrawPlane(p, false, texel, square, &map, &mapped);
        const std::vector<uint32_t> got = DrawPlane(p, true, texel, square, &map, &mapped);
        ASSERT_EQ(ref.size(), size_t(p.w) * p.h);
        ASSERT_EQ(got.size(), ref.size());
        ASSERT_TRUE(mapped);
        int64_t shown = 0, black = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const size_t at = size_t(y) * p.w + x;
                shown += ref[at] != kBlack ? 1 : 0;
                black += ref[at] != kBlack && got[at] == kBlack && BeforeFarPlane(map, x, y) ? 1 : 0;
            }
        std::printf("%dx%d tilt %.2f turn %.0f scale %g: %lld shown, %lld black\n", p.w, p.h, p.tilt, p.turn, p.sx,
                    (long long)shown, (long long)black);
        EXPECT_GT(shown, int64_t{p.w} * p.h / 2);
        EXPECT_LE(black, p.most) << p.w << "x" << p.h << " tilt " << p.tilt << " turn " << p.turn << " scale " << p.sx;
    }
    g_SwfAntialias = antialias;
    square.Clear();
    GR_SetViewport(0, 0, 64, 64);
    GR_SetViewArea2D(0, 0, 64, 64, 0);
}

}  // namespace
