// What the graphics core draws on the offscreen GL driver, read back: rectangle coverage and
// outline corners exactly, ellipses and lines against their analytic shapes, clears with
// alpha, the pixel read, nested surfaces copied back to the screen, surface pixels outside
// the surface, PNG files of pixel blocks.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/texture_registry.h"
#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "graphics_core_fixture.h"
#include "core/bitmap.h"
#include "core/console_capture.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

// Draws primitives, clears and surfaces with a real rasteriser and compares the pixels read back
// with shapes worked out in the tests. CorePixelsTest starts the core and a frame for each test,
// with the screen cleared to opaque black and the draw colour white, so a pixel that is not black
// was drawn. Drawing is batched, so the batch has to be flushed before the screen is read.
// PngFileTest works without the graphics core: it points the save area at a temporary folder and
// checks what the PNG writer puts there and which names it refuses.
constexpr int W = 64, H = 64;

class CorePixelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before the core starts, because this is the state TearDown puts back.
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
    }
    void TearDown() override { StopOffscreenCore(savedState); }
    // Flushes the batch, then copies the screen into a vector and frees the block, which belongs
    // to the caller. Unlike ReadScreen it leaves the vertex frame open, so the cases of one test
    // share the ring; that suits the few vertices drawn here.
    std::vector<uint32_t> Read() {
        GR_D3D_FlushVertices();
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out(block, block + W * H);
        tw_free(block);
        return out;
    }
    // Masks off the alpha byte, since the black background is opaque and would otherwise count as
    // lit. Something drawn in black does not show up here.
    static bool Lit(const std::vector<uint32_t>& px, int x, int y) {
        return (px[static_cast<size_t>(y * W + x)] & 0xFFFFFFu) != 0;
    }
    GPUState savedState;
};

TEST_F(CorePixelsTest, FilledRectangleCoversItsSecondCornerPixel) {
    struct Case {
        float x1, y1, x2, y2;
        // The first corner stays where it is and the second moves by one pixel right and down.
        // From (10, 10) to (20, 20) the edges are 10 and 21, which covers pixels 10 to 20. Drawn
        // backwards from (40, 30) to (33, 22), the edges are 34 and 40 across and 23 and 30 down,
        // which covers 34 to 39 and 23 to 29.
        int left, top, right, bottom;  // inclusive pixels
    } cases[] = {{10, 10, 20, 20, 10, 10, 20, 20}, {40, 30, 33, 22, 34, 23, 39, 29}};
    for (const Case& c : cases) {
        GR_Clear(0xFF000000u);
        GR_DrawRectangle(c.x1, c.y1, c.x2, c.y2, false);
        std::vector<uint32_t> px = Read();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                ASSERT_EQ(Lit(px, x, y), inside) << x << "," << y << " of " << c.x1 << "," << c.y1;
            }
    }
}

TEST_F(CorePixelsTest, OutlinedRectangleSetsItsFourCorners) {
    GR_DrawRectangle(10, 10, 20, 20, true);
    std::vector<uint32_t> px = Read();
    // The second corner's move by one puts the far sides at 21 rather than 20.
    const int corners[4][2] = {{10, 10}, {21, 10}, {21, 21}, {10, 21}};
    for (const auto& c : corners) EXPECT_TRUE(Lit(px, c[0], c[1])) << c[0] << "," << c[1];
    EXPECT_FALSE(Lit(px, 15, 15)) << "hollow";
    // The first corner is not moved: its corner point at whole (10, 10) names pixel (9, 9) by
    // the top-left rule, as any point there does.
    EXPECT_TRUE(Lit(px, 9, 9));
    EXPECT_FALSE(Lit(px, 8, 8));
    EXPECT_FALSE(Lit(px, 22, 22));
}

TEST_F(CorePixelsTest, EllipsesFollowTheAnalyticShapeWithinAPixel) {
    struct Case {
        float x1, y1, x2, y2;
        int precision;
    } cases[] = {{12, 12, 52, 52, 24}, {4, 20, 60, 44, 64}};
    for (const Case& c : cases) {
        GR_SetCirclePrecision(c.precision);
        GR_Clear(0xFF000000u);
        GR_DrawEllipse(c.x1, c.y1, c.x2, c.y2, false);
        std::vector<uint32_t> px = Read();
        // The centre is moved by one pixel each way, as the primitives are: the box 12 to 52 has
        // its middle at 32 and is drawn round 33, with radius 20.
        const double cx = (c.x1 + c.x2) / 2 + 1, cy = (c.y1 + c.y2) / 2 + 1;
        const double rx = (c.x2 - c.x1) / 2, ry = (c.y2 - c.y1) / 2;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Normalised distance of the pixel centre, and one pixel either way of the rim.
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double d = std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry));
                // Pixels this close to the rim are left unchecked. With radius 20 the slack is
                // 0.05, so distances from 0.95 to 1.05 may go either way. The shorter radius sets
                // it: for radii 28 and 12 it is 1/12, which is one pixel vertically and a little
                // over two horizontally.
                const double slack = 1.0 / std::min(rx, ry);
                if (d < 1 - slack) {
                    ASSERT_TRUE(Lit(px, x, y)) << x << "," << y;
                }
                if (d > 1 + slack) {
                    ASSERT_FALSE(Lit(px, x, y)) << x << "," << y;
                }
            }
    }
    // The precision set by the cases is shared state, so the tables are set up again with the call
    // StartOffscreenCore uses.
    GR_InitCircleTables();
}

TEST_F(CorePixelsTest, LinesStayWithinAPixelOfTheSegment) {
    struct Case {
        float x1, y1, x2, y2;
    } cases[] = {{5, 5, 50, 30}, {60, 2, 3, 58}, {8, 40, 56, 40}};
    for (const Case& c : cases) {
        GR_Clear(0xFF000000u);
        GR_DrawLine(c.x1, c.y1, c.x2, c.y2);
        std::vector<uint32_t> px = Read();
        // The end points with the primitives' offset of one pixel: (5, 5) to (50, 30) is expected
        // from (6, 6) to (51, 31).
        const double ax = c.x1 + 1, ay = c.y1 + 1, bx = c.x2 + 1, by = c.y2 + 1;
        const double len = std::hypot(bx - ax, by - ay);
        int lit = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!Lit(px, x, y)) continue;
                ++lit;
                const double qx = x + 0.5, qy = y + 0.5;
                // Projects the pixel centre onto the line and clamps to the segment, so a pixel
                // beyond an end is measured from that end point and an overlong line fails as
                // well.
                const double t = std::clamp(((qx - ax) * (bx - ax) + (qy - ay) * (by - ay)) / (len * len), 0.0, 1.0);
                ASSERT_LE(std::hypot(qx - (ax + t * (bx - ax)), qy - (ay + t * (by - ay))), 1.0) << x << "," << y;
            }
        // The distance check alone would pass for a line with gaps or for no line at all. For (5,
        // 5) to (50, 30) the longer extent is 45, so 44 to 46 lit pixels are accepted.
        const int major = static_cast<int>(std::max(std::fabs(bx - ax), std::fabs(by - ay)));
        EXPECT_NEAR(lit, major, 1) << "one pixel per step of the major axis";
    }
}

TEST_F(CorePixelsTest, ClearWithAlphaAndThePixelRead) {
    struct Case {
        uint32_t colour;
        float alpha;
        // The alpha argument supplies the top byte, and 3.0 is held to the same 0xFF as 1.0.
        uint32_t want;
    } cases[] = {{0x00336699u, 1.0f, 0xFF336699u}, {0x00336699u, 0.0f, 0x00336699u}, {0x00112233u, 3.0f, 0xFF112233u}};
    for (const Case& c : cases) {
        GR_ClearAlpha(c.colour, c.alpha);
        GR_D3D_FlushVertices();
        EXPECT_EQ(GR_GetPixel(5, 7), c.want);
    }
    GR_SetColour(0x0000FF);
    // Off the pixel edges, where every rasteriser agrees.
    GR_DrawPoint(5.25f, 7.25f);
    GR_D3D_FlushVertices();
    EXPECT_EQ(GR_GetPixel(6, 8), 0xFF0000FFu) << "a point lights the pixel one right and down";
}

// A point at whole coordinates lies on pixel edges once moved by the primitive offset; the
// pixel it names is the one lit, on every edge of the target too.
TEST_F(CorePixelsTest, APointLightsThePixelItNames) {
    struct Case {
        float x, y;
        int px, py;
    } cases[] = {{5, 7, 5, 7}, {0, 0, 0, 0}, {63, 63, 63, 63}, {62, 0, 62, 0}, {5.5f, 7.5f, 6, 8}, {4.75f, 6.75f, 5, 7}};
    for (const Case& c : cases) {
        GR_Clear(0xFF000000u);
        GR_DrawPoint(c.x, c.y);
        std::vector<uint32_t> px = Read();
        int lit = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) lit += Lit(px, x, y);
        // Exactly one lit pixel, so a point that spills into a neighbour fails even when the named
        // pixel is lit.
        EXPECT_EQ(lit, 1) << c.x << "," << c.y;
        EXPECT_TRUE(Lit(px, c.px, c.py)) << c.x << "," << c.y;
    }
}

// A thin line between whole coordinates runs one pixel right and down of the pixels it names:
// from the lower end's pixel up to, not including, the higher end's, whichever way it is drawn
//; the row (or column) across it is the
// driver's choice of the two it lies between.
TEST_F(CorePixelsTest, LinesEndWhereTheirPixelsSay) {
    struct Case {
        float x1, y1, x2, y2;
        int from, to;  // the lit run along the line, both ends included
    } cases[] = {{10, 10, 20, 10, 11, 20}, {20, 10, 10, 10, 11, 20}, {10, 10, 10, 20, 11, 20}, {10, 20, 10, 10, 11, 20}};
    for (const Case& c : cases) {
        GR_Clear(0xFF000000u);
        GR_DrawLine(c.x1, c.y1, c.x2, c.y2);
        std::vector<uint32_t> px = Read();
        const bool horizontal = c.y1 == c.y2;
        // The line's moved coordinate lies on a pixel edge: y = 10 becomes 11, between rows 10 and
        // 11, so both are accepted.
        const int across = static_cast<int>(horizontal ? c.y1 : c.x1) + 1;
        std::string lit;
        // The starting values lie outside the screen, so a line that lights nothing fails the end
        // checks below.
        int minAlong = 1 << 20, maxAlong = -1, count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!Lit(px, x, y)) continue;
                lit += std::to_string(x) + "," + std::to_string(y) + " ";
                const int along = horizontal ? x : y, other = horizontal ? y : x;
                EXPECT_TRUE(other == across || other == across - 1) << lit;
                minAlong = std::min(minAlong, along);
                maxAlong = std::max(maxAlong, along);
                ++count;
            }
        EXPECT_EQ(minAlong, c.from) << lit;
        EXPECT_EQ(maxAlong, c.to) << lit;
        EXPECT_EQ(count, c.to - c.from + 1) << lit;
    }
}

// A script buffer takes a surface's pixels (red first, as read back) and gives them back to
// another surface through the table the core installs with the device.
TEST_F(CorePixelsTest, SurfacePixelsMakeARoundTripThroughABuffer) {
    const int from = Surface_Create(4, 3, -1), to = Surface_Create(4, 3, -1);
    ASSERT_TRUE(Surface_SetTarget(0, from));
    GR_Clear(0xFF00FF00u);
    GR_SetColour(0x0000FF);  // red in the colour word's low byte
    GR_DrawRectangle(1, 1, 2, 1, false);
    ASSERT_TRUE(Surface_ResetTarget());
    // Eight bytes of lead-in and 48 for the 4 x 3 pixels at four bytes each. The offset is not
    // zero, so a transfer that ignored it would put or take the pixels in the wrong place.
    IBuffer buffer(4 * 3 * 4 + 8, eBuffer_Fixed, 1);
    ASSERT_TRUE(buffer.Valid());
    buffer.Seek(0, 8);
    buffer.GetSurface(from);
    const uint8_t* d = buffer.Data() + 8;
    const uint8_t red[4] = {0xFF, 0, 0, 0xFF}, green[4] = {0, 0xFF, 0, 0xFF};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y == 1;
            EXPECT_EQ(std::memcmp(d + (y * 4 + x) * 4, inside ? red : green, 4), 0) << x << "," << y;
        }
    buffer.SetSurface(to, 8);
    TBitmap* back = Surface_GetPixels(to, 0, 0, 4, 3);
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 3; ++y) {
        uint8_t* row = nullptr;
        back->Lock(y, &row, nullptr);
        // Each row is 4 pixels of 4 bytes, packed in the buffer without padding. The bitmap is
        // locked row by row, so its own row spacing does not matter.
        EXPECT_EQ(std::memcmp(row, d + y * 16, 16), 0) << "row " << y;
        back->Unlock();
    }
    delete back;
    Surface_Free(from, true);
    Surface_Free(to, true);
}

TEST_F(CorePixelsTest, NestedSurfacesDrawnBackToTheScreen) {
    const int outer = Surface_Create(32, 32, -1), inner = Surface_Create(8, 8, -1);
    ASSERT_GE(inner, 0);
    ASSERT_TRUE(Surface_SetTarget(0, outer));
    GR_Clear(0xFF0000FFu);
    ASSERT_TRUE(Surface_SetTarget(0, inner));
    GR_Clear(0xFF00FF00u);
    GR_SetColour(0xFF0000);
    // Drawn in blue, as red is the colour word's low byte. No flush follows: the test relies on
    // the target change or the copy to put the batched rectangle into the surface first.
    GR_DrawRectangle(2, 2, 4, 4, false);  // pixels 2..4 of the inner surface
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(g_Viewport.w, 32) << "the outer surface's viewport again";
    // The inner surface is copied once it is no longer the target. It fills pixels 10 to 17 across
    // and 6 to 13 down of the outer one.
    GR_D3D_CopyTextureRect(Surface_GetRenderTexture(outer), 10, 6, Surface_GetRenderTexture(inner), 0, 0, 8, 8);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_StackDepth(), 0);
    GR_D3D_CopyTextureRect(GR_D3D_ScreenTarget(), 20, 20, Surface_GetRenderTexture(outer), 4, 4, 24, 24);
    std::vector<uint32_t> px = Read();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t want = 0xFF000000u;  // the screen's own clear
            if (x >= 20 && x < 44 && y >= 20 && y < 44) {
                // Works back through both copies. Screen pixel (28, 24) is outer pixel (12, 8),
                // then inner pixel (2, 2), the first corner of the blue square.
                const int ox = x - 20 + 4, oy = y - 20 + 4;  // outer surface pixel
                want = 0xFF0000FFu;
                if (ox >= 10 && ox < 18 && oy >= 6 && oy < 14) {
                    const int ix = ox - 10, iy = oy - 6;
                    want = ix >= 2 && ix <= 4 && iy >= 2 && iy <= 4 ? 0xFFFF0000u : 0xFF00FF00u;
                }
            }
            ASSERT_EQ(px[static_cast<size_t>(y * W + x)], want) << x << "," << y;
        }
    Surface_FreeAll();
}

TEST_F(CorePixelsTest, SurfacePixelsOutsideTheSurfaceAreZero) {
    const int s = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    GR_Clear(0xFF336699u);
    ASSERT_TRUE(Surface_ResetTarget());
    // Has to exist before the read, whose message it collects. The out-of-bounds read reports an
    // error and still gives a bitmap of the full size asked for.
    CaptureErrors errors;
    TBitmap* bitmap = Surface_GetPixels(s, -5, -5, 10, 10);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(errors.Text(), "Trying to grab data from outside surface bounds: x = -5, y = -5, w = 10, h = 10\n");
    for (int y = 0; y < 10; ++y) {
        uint8_t* row = nullptr;
        bitmap->Lock(y, &row, nullptr);
        for (int x = 0; x < 10; ++x) {
            uint32_t p;
            std::memcpy(&p, row + x * 4, 4);
            // The block starts at -5, so bitmap pixel 5 is surface pixel 0 and bitmap pixel 9 is
            // surface pixel 4.
            EXPECT_EQ(p, x < 5 || y < 5 ? 0u : 0xFF336699u) << x << "," << y;
        }
        bitmap->Unlock();
    }
    delete bitmap;
    Surface_FreeAll();
}

class PngFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pw_png_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Dir() = root.string() + "/";
        // The place callbacks are lambdas without captures and cannot reach the fixture, so they
        // read the folder through the static Dir(). The table is built once, yet each test's new
        // folder is seen through it.
        static const SaveAreaPlaces places = {[] { return Dir().c_str(); }, [] { return Dir().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    void TearDown() override {
        // The places are withdrawn before the folder they name is deleted.
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(root);
    }
    static std::string& Dir() {
        static std::string dir;
        return dir;
    }
    std::filesystem::path root;
};

TEST_F(PngFileTest, WrittenPixelsReadBackEqualRedFirst) {
    // Memory order red, green, blue, alpha.
    const uint8_t pixels[2 * 3 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                       1, 2, 3, 4,   250, 251, 252, 253, 9, 8, 7, 6};
    // The temporary folder starts empty, so the write also has to create shots.
    ASSERT_TRUE(write_png_file("shots/one.png", pixels, 3, 2));
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (root / "shots/one.png").c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // The format is set before the buffer is sized, because PNG_IMAGE_SIZE depends on it: 3 x 2
    // pixels of four bytes make 24. The row stride of 0 passed below asks for tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + sizeof pixels), back);
}

TEST_F(PngFileTest, NamesOutsideTheSaveAreaAreRefused) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    CaptureErrors errors;
    EXPECT_FALSE(write_png_file("../escape.png", pixel, 1, 1));
    // One step up from the save area is the temporary folder's parent, so this shows that the
    // refused write left no file there.
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "escape.png"));
    EXPECT_FALSE(write_png_file("/tmp/elsewhere.png", pixel, 1, 1));
    EXPECT_FALSE(write_png_file("", pixel, 1, 1));
}

}  // namespace
