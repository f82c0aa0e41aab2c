// Tiles that each show one texel and meet edge to edge are laid as one quad a run: the frames
// read back must be the very frames the tiles laid one by one give, on every road that joins
// them (page-entry tiles, whole-texture tiles, a nine-slice sent out in pieces) and under the
// frames that keep them apart (a turned world, a perspective, interpolation, fog). Each texel
// the tiles show sits amid texels of other colours, so a corner read off its texel shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/bitmap.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_state.h"
#include "gfx/nine_slice.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "one_colour_sprites.h"
#include "support/texture_chunk_writer.h"

namespace {

// Draws each row of a table twice, once with joined runs on and once with them off, and requires
// the two frames to be equal pixel for pixel. A row picks the call that lays the tiles, the state
// set around it, and the place, size and alpha. DrawRow sets the run switch and that state, draws
// to the screen or to a surface of its own, undoes the state and hands the pixels back. The frame
// drawn with runs off is the reference, so no expected colours are written down. The run switch,
// world matrix, interpolation and fog are shared by the draws, so a row that left one set would
// alter the next.
constexpr int kW = 64, kH = 64;

// A 3 x 3 page of nine colours: the dot is its middle texel, the nine-slice the whole page cut
// in 1-pixel slices, every region one texel of its own colour.
class NineColourPage : public PageSprite {
public:
    // One class serves both shapes: the dot takes one texel starting at (1, 1), the nine-slice
    // three texels a side starting at (0, 0).
    explicit NineColourPage(bool nineSlice)
        : PageSprite(nineSlice ? "spr_panel9" : "spr_dot9", 3,
                     {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xFF20C040u, 0xFFFFFF00u, 0xFFFF00FFu,
                      0xFF808080u, 0xFF4080C0u},
                     nineSlice ? 0 : 1, nineSlice ? 3 : 1, nineSlice)
    {
        // A one-texel tile looks the same mirrored, so the top edge goes through the mirrored mode
        // while its colour stays as it was.
        if (nineSlice) Slices().tileModes[1] = 2;  // the top edge mirrored
    }
};

// Which call lays the tiles: DrawTiled on the page's dot, Texture_DrawTiled on the 1 x 1 texture,
// or the drawNineSlice hook.
enum class Road { Dot, Texture, NineSlice };
// Target: a 300 x 300 surface, so a nine-slice of 1-pixel tiles in view passes what a draw keeps
// and is sent out in pieces.
enum class Frame { Plain, Mirrored, Scaled, Turned, Perspective, Interpolated, Fog, Target, TargetMirrored };
// At one pixel a tile this side shows 300 x 300 = 90,000 tiles, where the 64 x 64 screen shows
// 4,096.
constexpr int kSide = 300;

// The nine-slice is sized by w and h and ignores scale; the other two roads ignore w and h. A
// negative w or h mirrors the nine-slice back from x or y: x 500 with w -490.5 spans 9.5 to 500.
struct RunRow {
    const char* what;
    Road road;
    Frame frame;
    float x, y, scale, alpha;
    float w, h;  // the nine-slice's size
};

// An empty result means the surface could not be made or targeted; the test rejects it, since two
// empty frames would otherwise match.
std::vector<uint32_t> DrawRow(const RunRow& r, bool joined, NineColourPage& dot, NineColourPage& panel, int texel)
{
    TiledDraw_SetJoinedRuns(joined);
    GR_Clear(0xFF000000u);
    GR_SetViewport(0, 0, kW, kH);
    GR_SetViewArea2D(0, 0, kW, kH, 0);
    int surface = -1;
    if (r.frame == Frame::Target || r.frame == Frame::TargetMirrored) {
        surface = Surface_Create(kSide, kSide, -1);
        if (surface < 0 || !Surface_SetTarget(0, surface)) return {};
        // The clear above went to the screen, so the new surface needs its own before anything is
        // blended onto it.
        GR_Clear(0xFF000000u);
        if (r.frame == Frame::TargetMirrored) {
            GR_WorldSetScaling(-1, -1, 1);
            GR_WorldAddTranslation(kSide, kSide, 0);
        }
    }
    // The scaling is set first and the translation added after it, which brings a mirrored world
    // back into view: here x lands at 64 - x / 2 and y at 64 - 2y, so the screen shows x from 0 to
    // 128 and y from 0 to 32. The two surface frames were set up above and fall to the default.
    switch (r.frame) {
        case Frame::Plain: break;
        case Frame::Mirrored:
            GR_WorldSetScaling(-0.5f, -2, 1);
            GR_WorldAddTranslation(64, 64, 0);
            break;
        case Frame::Scaled: GR_WorldSetScaling(0.125f, 0.125f, 1); break;
        case Frame::Turned:
            GR_WorldSetRotationZ(30);
            GR_WorldAddTranslation(32, 32, 0);
            break;
        case Frame::Perspective: GR_SetProjectionPerspective2D(0, 0, kW, kH, 0); break;
        case Frame::Interpolated: GR_SetTextureInterpolation(true); break;
        case Frame::Fog: GR_SetFog(true, 0xFF8000, 0, 100); break;
        default: break;
    }
    switch (r.road) {
        case Road::Dot:
            dot.sprite.DrawTiled(0, r.x, r.y, r.scale, r.scale, true, true, 0, 0, 0, 0, 0xFFFFFF, r.alpha);
            break;
        case Road::Texture:
            Texture_DrawTiled(texel, 0, 0, r.x, r.y, r.scale, r.scale, true, true, -100, -100, 400, 400, 0xFFFFFF,
                              r.alpha);
            break;
        case Road::NineSlice:
            g_SpriteDrawHooks.drawNineSlice(&panel.sprite, r.x, r.y, r.w, r.h, 0, 0xFFFFFF, r.alpha, 0, true);
            break;
    }
    // Only the world, interpolation and fog are put back here. A perspective stays set until the
    // next call, which sets its view area before it draws.
    GR_WorldSetIdentity();
    GR_SetTextureInterpolation(false);
    GR_SetFog(false, 0, 0, 0);
    // For rows drawn to the screen, surface is still -1.
    const std::vector<uint32_t> px = DrawnPixels(surface, kSide, kW, kH);
    TiledDraw_SetJoinedRuns(true);
    return px;
}

TEST(TiledRuns, JoinedOneTexelTilesShowTheFramesTheTilesLaidOneByOneShow)
{
    NineSliceScreen screen(kW, kH);
    // DrawRow calls through this pointer unchecked, so a null one has to end the test here.
    ASSERT_NE(g_SpriteDrawHooks.drawNineSlice, nullptr);
    NineColourPage dot(false), panel(true);
    ASSERT_TRUE(dot.Made() && panel.Made());
    const uint32_t texelColour = 0xFF3060A0u;
    const int texel = Texture_CreateFromPixels(1, 1, &texelColour, 4);
    ASSERT_GE(texel, 0);
    // Fractional offsets and sizes move tile edges about between pixel centres, where a joined
    // quad could gain or lose a pixel. At 0.37 a tile some 173 tiles cross 64 pixels, so most
    // columns hold no centre. Half alpha shows a pixel covered twice, which an opaque tile would
    // hide.
    const RunRow rows[] = {
        {"dot, 1 pixel a tile", Road::Dot, Frame::Plain, 0, 0, 1, 1, 0, 0},
        {"dot, set off by 0.3, 0.7", Road::Dot, Frame::Plain, 0.3f, 0.7f, 1, 1, 0, 0},
        {"dot, 0.37 a tile (under a pixel)", Road::Dot, Frame::Plain, 0.1f, 0.2f, 0.37f, 1, 0, 0},
        {"dot, 1.5 a tile, half alpha", Road::Dot, Frame::Plain, 0.25f, 0.5f, 1.5f, 0.5f, 0, 0},
        {"dot, 2.25 a tile", Road::Dot, Frame::Plain, -0.4f, 0.9f, 2.25f, 1, 0, 0},
        {"dot, world mirrored and stretched", Road::Dot, Frame::Mirrored, 0.3f, 0.1f, 0.7f, 1, 0, 0},
        {"dot, world scaled 1/8", Road::Dot, Frame::Scaled, 0.5f, 0.5f, 1.3f, 0.5f, 0, 0},
        {"dot, world turned 30 (kept apart)", Road::Dot, Frame::Turned, 0, 0, 1, 1, 0, 0},
        {"dot, perspective (kept apart)", Road::Dot, Frame::Perspective, 0, 0, 1, 1, 0, 0},
        {"dot, interpolated (kept apart)", Road::Dot, Frame::Interpolated, 0.3f, 0.3f, 0.6f, 1, 0, 0},
        {"dot, fog (kept apart)", Road::Dot, Frame::Fog, 0, 0, 1, 1, 0, 0},
        {"texture, 1 pixel a tile", Road::Texture, Frame::Plain, 0, 0, 1, 1, 0, 0},
        {"texture, 1.5 a tile (tiles overlap), half alpha", Road::Texture, Frame::Plain, 0.3f, 0.6f, 1.5f, 0.5f, 0, 0},
        {"texture, 3 a tile, world mirrored", Road::Texture, Frame::Mirrored, 0.5f, 0.25f, 3, 1, 0, 0},
        {"texture, world scaled 1/8, half alpha", Road::Texture, Frame::Scaled, 0.2f, 0.7f, 1, 0.5f, 0, 0},
        {"nine-slice in pieces, world scaled 1/8", Road::NineSlice, Frame::Scaled, 3.3f, 2.7f, 0, 1, 600, 560},
        {"nine-slice in pieces, mirrored both ways, half alpha", Road::NineSlice, Frame::Scaled, 500, 480, 0, 0.5f,
         -490.5f, -470.25f},
        {"nine-slice in pieces onto a 300 target", Road::NineSlice, Frame::Target, -3, -5, 0, 1, 320, 330},
        {"nine-slice in pieces onto a 300 target, set off by 0.3, 0.6, half alpha", Road::NineSlice, Frame::Target,
         -2.7f, -3.4f, 0, 0.5f, 310, 320},
        {"nine-slice in pieces mirrored both ways onto a 300 target", Road::NineSlice, Frame::Target, 305, 306, 0, 1,
         -320, -330},
        {"nine-slice in pieces onto a 300 target, set off by 0.5 (edges on centres)", Road::NineSlice, Frame::Target,
         -2.5f, -3.5f, 0, 1, 310, 320},
        {"nine-slice in pieces onto a 300 target, world mirrored", Road::NineSlice, Frame::TargetMirrored, -3, -5, 0,
         1, 320, 330},
        {"dot onto a 300 target, world mirrored", Road::Dot, Frame::TargetMirrored, 0.2f, 0.2f, 1, 1, 0, 0},
        {"nine-slice, world mirrored", Road::NineSlice, Frame::Mirrored, -200, -20, 0, 1, 400, 100},
        {"nine-slice, interpolated (kept apart)", Road::NineSlice, Frame::Interpolated,
         -300, -300, 0, 1, 700, 700},
        {"nine-slice, cached (not joined)", Road::NineSlice, Frame::Plain, 3, 5, 0, 1, 40, 50},
    };
    for (const RunRow& r : rows) {
        const std::vector<uint32_t> joined = DrawRow(r, true, dot, panel, texel);
        const std::vector<uint32_t> apart = DrawRow(r, false, dot, panel, texel);
        ASSERT_EQ(joined.size(), apart.size()) << r.what;
        ASSERT_FALSE(joined.empty()) << r.what;
        // The post-increment lets only the first mismatch set first; it stays -1 when the frames
        // agree.
        int differ = 0, first = -1, lit = 0;
        for (size_t k = 0; k < joined.size(); ++k) {
            if (apart[k] != 0xFF000000u) ++lit;
            if (joined[k] != apart[k] && differ++ == 0) first = static_cast<int>(k);
        }
        EXPECT_EQ(differ, 0) << r.what << ": first at " << first % kW << "," << first / kW << " joined " << std::hex
                             << (first >= 0 ? joined[size_t(first)] : 0) << " apart "
                             << (first >= 0 ? apart[size_t(first)] : 0);
        // Two blank frames would be equal, so the reference must also hold a pixel that isn't the
        // clear colour.
        EXPECT_GT(lit, 0) << r.what << ": nothing drawn";
    }
}

}  // namespace
