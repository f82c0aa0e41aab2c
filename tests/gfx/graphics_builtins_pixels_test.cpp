// The drawing, pixel and screenshot built-ins on the offscreen GL driver, called by name as
// scripts call them: what they draw read back exactly, the pixel readers' bytes, and the PNG
// files the screenshots leave in the save area.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/graphics_builtins.h"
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
    double Number(const char* name, std::vector<RValue> args) {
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

}  // namespace
