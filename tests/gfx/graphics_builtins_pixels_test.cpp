// The drawing, pixel and screenshot built-ins on the offscreen GL driver, called by name as
// scripts call them: what they draw read back exactly, the pixel readers' bytes, and the PNG
// files the screenshots leave in the save area.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "io/save_area.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

constexpr int W = 64, H = 48;

class GraphicsBuiltinsPixelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        Code_Function_Free();
        Graphics_RegisterFunctions();
        char pattern[] = "/tmp/pw_shots_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Dir() = root.string() + "/";
        static const SaveAreaPlaces places = {[] { return Dir().c_str(); }, [] { return Dir().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    void TearDown() override {
        RValue_Free(&result);
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(root);
        Code_Function_Free();
        StopOffscreenCore(savedState);
    }
    static std::string& Dir() {
        static std::string dir;
        return dir;
    }
    // Calls the built-in by name; the error it raises ("" for none).
    std::string Call(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        return ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; });
    }
    double Number(const char* name, std::vector<RValue> args = {}) {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        return RValue_Kind(&result) == VALUE_REAL ? result.val : -1;
    }
    uint32_t Pixel(int x, int y) { return static_cast<uint32_t>(Number("draw_getpixel_ext", {Real(x), Real(y)})); }
    // The PNG's pixels, RGBA bytes, top row first; its size through w and h.
    std::vector<uint8_t> ReadPng(const char* name, unsigned* w, unsigned* h) {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, (root / name).c_str())) return {};
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
        *w = image.width;
        *h = image.height;
        return pixels;
    }

    GPUState savedState;
    RValue result = script_test::Undefined();
    std::filesystem::path root;
};

// One built-in call after a clear to opaque black and the draw colour set, then probes: the
// axis-aligned rectangles and clears exactly, thin lines and edges within one pixel.
TEST_F(GraphicsBuiltinsPixelsTest, ShapesDrawnByTheBuiltinsReadBackAsExpected) {
    struct Probe {
        int x, y, band;  // some pixel of rows y .. y + band holds the word
        uint32_t pixel;  // as draw_getpixel_ext gives it: alpha in the top byte
    };
    constexpr uint32_t kBlack = 0xFF000000u;
    struct Case {
        const char* what;
        int colour;
        double alpha;
        const char* name;
        std::vector<double> args;
        std::vector<Probe> probes;
    } cases[] = {
        {"filled: 0.3 is not an outline for a rectangle", 0x00FF00, 1, "draw_rectangle", {10, 10, 20, 20, 0.3},
         {{10, 10, 0, 0xFF00FF00u}, {15, 15, 0, 0xFF00FF00u}, {20, 20, 0, 0xFF00FF00u}, {21, 21, 0, kBlack},
          {9, 9, 0, kBlack}}},
        {"outlined", 0x0000FF, 1, "draw_rectangle", {10, 10, 20, 20, 1},
         {{10, 10, 0, 0xFF0000FFu}, {21, 21, 0, 0xFF0000FFu}, {15, 15, 0, kBlack}}},
        {"a triangle takes 0.3 as an outline", 0xFF0000, 1, "draw_triangle", {8, 8, 40, 8, 8, 40, 0.3},
         {{16, 8, 1, 0xFFFF0000u}, {14, 14, 0, kBlack}}},
        {"a triangle with 0 is filled", 0xFF0000, 1, "draw_triangle", {8, 8, 40, 8, 8, 40, 0},
         {{14, 14, 0, 0xFFFF0000u}, {30, 30, 0, kBlack}}},
        {"a horizontal line", 0xFFFFFF, 1, "draw_line", {4, 30.5, 60, 30.5},
         {{20, 30, 1, 0xFFFFFFFFu}, {20, 28, 0, kBlack}, {20, 33, 0, kBlack}}},
        {"a filled circle", 0x00FFFF, 1, "draw_circle", {32, 24, 10, 0},
         {{32, 24, 0, 0xFF00FFFFu}, {32, 17, 0, 0xFF00FFFFu}, {32, 12, 0, kBlack}, {44, 24, 0, kBlack}}},
        {"an outlined circle is hollow", 0x00FFFF, 1, "draw_circle", {32, 24, 10, 1},
         {{32, 24, 0, kBlack}, {44, 24, 0, kBlack}, {32, 14, 1, 0xFF00FFFFu}}},
        {"clear ignores the draw alpha", 0xFFFFFF, 0.25, "draw_clear", {255},
         {{0, 0, 0, 0xFF0000FFu}, {63, 47, 0, 0xFF0000FFu}}},
        {"alpha 0 draws nothing", 0xFFFFFF, 0, "draw_rectangle", {0, 0, 63, 47, 0}, {{5, 5, 0, kBlack}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("draw_clear", {Real(0)}), "");
        ASSERT_EQ(Call("draw_set_colour", {Real(c.colour)}), "");
        ASSERT_EQ(Call("draw_set_alpha", {Real(c.alpha)}), "");
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        ASSERT_EQ(Call(c.name, std::move(args)), "") << c.what;
        for (const Probe& p : c.probes) {
            bool seen = false;
            for (int y = p.y; y <= p.y + p.band; ++y) seen = seen || Pixel(p.x, y) == p.pixel;
            EXPECT_TRUE(seen) << c.what << " at " << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
        }
    }
}

// A textured strip over a page entry (the right half of an 8 x 4 page, red left, green
// right) shows only the entry's image: coordinates 0..1 reach the entry, not the page.
TEST_F(GraphicsBuiltinsPixelsTest, ATexturedPrimitiveOverAPageEntryShowsOnlyItsImage) {
    std::vector<uint32_t> texels(8 * 4);
    for (int i = 0; i < 8 * 4; ++i) texels[static_cast<size_t>(i)] = i % 8 < 4 ? 0xFF0000FFu : 0xFF00FF00u;
    const int id = Texture_CreateFromPixels(8, 4, texels.data(), static_cast<int>(texels.size() * 4));
    ASSERT_GE(id, 0);
    TPageEntry page{};
    page.x = 4;
    page.w = page.crop_width = page.original_width = 4;
    page.h = page.crop_height = page.original_height = 4;
    page.texture = static_cast<int16_t>(id);
    const int32_t handle = TextureHandle_RegisterPage(&page);
    ASSERT_GE(handle, kPageHandleBase);
    ASSERT_EQ(Call("draw_clear", {Real(0)}), "");
    ASSERT_EQ(Call("draw_set_colour", {Real(0xFFFFFF)}), "");
    ASSERT_EQ(Call("draw_primitive_begin_texture", {Real(5), Real(handle)}), "");  // a triangle strip
    for (const auto& [x, y, u, v] : std::vector<std::array<double, 4>>{{8, 8, 0, 0}, {40, 8, 1, 0}, {8, 40, 0, 1},
                                                                        {40, 40, 1, 1}})
        ASSERT_EQ(Call("draw_vertex_texture", {Real(x), Real(y), Real(u), Real(v)}), "");
    ASSERT_EQ(Call("draw_primitive_end", {}), "");
    int green = 0, other = 0;
    for (int y = 10; y < 38; ++y)
        for (int x = 10; x < 38; ++x) (Pixel(x, y) == 0xFF00FF00u ? green : other)++;
    EXPECT_EQ(other, 0) << std::hex << Pixel(10, 10) << " " << Pixel(37, 37);
    EXPECT_EQ(green, 28 * 28);
    EXPECT_EQ(Pixel(45, 20), 0xFF000000u);
    TextureHandle_ClearPages();
    Texture_Free(id);
}

TEST_F(GraphicsBuiltinsPixelsTest, HalfAlphaBlendsHalfWayAndGetPixelDropsTheAlphaByte) {
    ASSERT_EQ(Call("draw_set_colour", {Real(0x0000FF)}), "");
    ASSERT_EQ(Call("draw_set_alpha", {Real(0.5)}), "");
    ASSERT_EQ(Call("draw_rectangle", {Real(0), Real(0), Real(10), Real(10), Real(0)}), "");
    const uint32_t ext = Pixel(5, 5);
    EXPECT_EQ(ext & 0x00FFFF00u, 0u);
    EXPECT_NE(ext >> 24, 0u);
    EXPECT_NEAR(static_cast<double>(ext & 0xFF), 127.5, 1.0);
    EXPECT_EQ(Number("draw_getpixel", {Real(5), Real(5)}), static_cast<double>(ext & 0xFFFFFFu));
}

TEST_F(GraphicsBuiltinsPixelsTest, ScreenSavesWriteTheBackBufferOpaque) {
    // A clear with alpha 0 leaves transparent pixels; the files are opaque all the same.
    GR_ClearAlpha(0x000000, 0);
    ASSERT_EQ(Call("draw_set_colour", {Real(0x00FF00)}), "");
    ASSERT_EQ(Call("draw_rectangle", {Real(0), Real(0), Real(4), Real(4), Real(0)}), "");
    struct Case {
        const char* name;
        std::vector<double> rect;  // screen_save_part's x, y, w, h; none for screen_save
        bool written;
        unsigned w, h;
        bool greenCorner;  // the file's top-left pixel is the rectangle's
    } cases[] = {
        {"whole.png", {}, true, W, H, true},
        {"part.png", {-10, 0, 50, 20}, true, 40, 20, true},   // x = -10 takes 10 off the width
        {"inner.png", {10, 10, 8, 8}, true, 8, 8, false},
        {"clipped.png", {50, -5, 100, 100}, true, 14, H, false},
        {"outside.png", {W, 0, 5, 5}, false, 0, 0, false},
        {"empty.png", {-20, 0, 20, 5}, false, 0, 0, false},
        // The ends of the int range: clipped without overflow, nothing left to write.
        {"lowest.png", {-2147483648.0, -2147483648.0, -2147483648.0, -2147483648.0}, false, 0, 0, false},
        {"highest.png", {2147483647, 2147483647, 2147483647, 2147483647}, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        args.push_back(script_test::Str(c.name));
        for (double v : c.rect) args.push_back(Real(v));
        ASSERT_EQ(Call(c.rect.empty() ? "screen_save" : "screen_save_part", std::move(args)), "") << c.name;
        EXPECT_EQ(std::filesystem::exists(root / c.name), c.written) << c.name;
        if (!c.written) continue;
        unsigned w = 0, h = 0;
        const std::vector<uint8_t> px = ReadPng(c.name, &w, &h);
        ASSERT_FALSE(px.empty()) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << c.name << " byte " << i;
        EXPECT_EQ(px[1] == 255 && px[0] == 0, c.greenCorner) << c.name;
    }
}

// A 16 x 8 surface, green with a red 4 x 4 corner, drawn to the screen by each surface draw;
// the screen pixels read back exactly.
TEST_F(GraphicsBuiltinsPixelsTest, SurfacesDrawnByTheBuiltinsLandWhereTheirArgumentsSay) {
    const double s = Number("surface_create", {Real(16), Real(8)});
    ASSERT_GE(s, 0);
    ASSERT_EQ(Number("surface_set_target", {Real(s)}), 1);
    ASSERT_EQ(Call("draw_clear", {Real(0x00FF00)}), "");
    ASSERT_EQ(Call("draw_set_colour", {Real(0x0000FF)}), "");
    ASSERT_EQ(Call("draw_rectangle", {Real(0), Real(0), Real(3), Real(3), Real(0)}), "");
    ASSERT_EQ(Number("surface_reset_target", {}), 1);
    EXPECT_EQ(Number("surface_getpixel", {Real(s), Real(1), Real(1)}), 0x0000FF);
    EXPECT_EQ(Number("surface_getpixel_ext", {Real(s), Real(1), Real(1)}), 0xFF0000FFu);
    EXPECT_EQ(Number("surface_getpixel", {Real(s), Real(15), Real(7)}), 0x00FF00);

    constexpr uint32_t R = 0xFF0000FFu, G = 0xFF00FF00u, K = 0xFF000000u;
    struct Probe {
        int x, y;
        uint32_t pixel;
    };
    struct Case {
        const char* name;
        std::vector<double> args;  // after the surface id
        std::vector<Probe> probes;
    } cases[] = {
        {"draw_surface", {10, 5}, {{10, 5, R}, {13, 8, R}, {14, 5, G}, {25, 12, G}, {26, 5, K}, {10, 13, K}, {9, 5, K}}},
        {"draw_surface_ext", {10, 5, 2, 2, 0, 0xFFFFFF, 1},
         {{10, 5, R}, {17, 12, R}, {18, 5, G}, {41, 20, G}, {42, 5, K}, {10, 21, K}}},
        {"draw_surface_ext", {10, 5, 1, 1, 0, 0xFFFF00, 1}, {{10, 5, K}, {14, 5, G}}},  // red x cyan: nothing
        {"draw_surface_stretched", {0, 0, 32, 16}, {{0, 0, R}, {7, 7, R}, {8, 0, G}, {31, 15, G}, {32, 0, K}}},
        {"draw_surface_stretched_ext", {0, 0, 32, 16, 0xFFFFFF, 0}, {{0, 0, K}, {31, 15, K}}},
        {"draw_surface_part", {2, 2, 4, 4, 0, 0}, {{0, 0, R}, {1, 1, R}, {2, 0, G}, {3, 3, G}, {4, 0, K}, {0, 4, K}}},
        {"draw_surface_part_ext", {2, 2, 4, 4, 0, 0, 2, 2, 0xFFFFFF, 1}, {{3, 3, R}, {4, 0, G}, {7, 7, G}, {8, 0, K}}},
        {"draw_surface_general", {0, 0, 16, 8, 20, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1},
         {{20, 20, R}, {24, 20, G}, {35, 27, G}, {36, 27, K}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("draw_clear", {Real(0)}), "");
        std::vector<RValue> args;
        args.push_back(Real(s));
        for (double a : c.args) args.push_back(Real(a));
        ASSERT_EQ(Call(c.name, std::move(args)), "") << c.name;
        for (const Probe& p : c.probes)
            EXPECT_EQ(Pixel(p.x, p.y), p.pixel) << c.name << " at " << p.x << "," << p.y << " " << c.args.back();
    }

    // A copy lands in the other surface at its place. That surface is made after the draws
    // above: making its texture must leave the texture they drew with bound.
    const double d = Number("surface_create", {Real(8), Real(8)});
    ASSERT_EQ(Number("surface_set_target", {Real(d)}), 1);
    ASSERT_EQ(Call("draw_clear", {Real(0)}), "");
    ASSERT_EQ(Number("surface_reset_target", {}), 1);
    ASSERT_EQ(Call("surface_copy_part", {Real(d), Real(2), Real(2), Real(s), Real(2), Real(2), Real(4), Real(4)}), "");
    EXPECT_EQ(Number("surface_getpixel", {Real(d), Real(2), Real(2)}), 0x0000FF);
    EXPECT_EQ(Number("surface_getpixel", {Real(d), Real(4), Real(4)}), 0x00FF00);
    EXPECT_EQ(Number("surface_getpixel", {Real(d), Real(6), Real(6)}), 0);
    EXPECT_EQ(Number("surface_getpixel", {Real(d), Real(1), Real(1)}), 0);
    EXPECT_EQ(Surface_StackDepth(), 0);
}

}  // namespace
