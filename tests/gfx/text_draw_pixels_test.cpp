// Text on the offscreen GL driver: a bitmap font whose glyph rectangles are solid white on a
// transparent page, drawn in every form; the pixels read back show where each glyph landed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "assets/font.h"
#include "gfx/text_draw.h"
#include "graphics_core_fixture.h"
#include "text_font_fixture.h"

namespace {

constexpr int kW = 96, kH = 64;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// The lit box of a drawing: the smallest rectangle holding every lit pixel, and their count.
struct Box {
    int left = kW, top = kH, right = -1, bottom = -1;
    int lit = 0;
    bool operator==(const Box&) const = default;
};

class TextPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedState = g_GPUState;
        StartOffscreenCore(kW, kH);
        if (HasFatalFailure()) return;
        // Page at (8, 4); glyph 'A' is 5 x 7 at (1, 2) on it, 'M' 6 x 8 at (20, 2).
        std::vector<uint32_t> pixels(64 * 64, 0x00FFFFFFu);
        auto fill = [&](int x, int y, int w, int h) {
            for (int j = y; j < y + h; ++j)
                for (int i = x; i < x + w; ++i) pixels[static_cast<size_t>(j * 64 + i)] = 0xFFFFFFFFu;
        };
        fill(8 + 1, 4 + 2, 5, 7);
        fill(8 + 20, 4 + 2, 6, 8);
        texture = Texture_CreateFromPixels(64, 64, pixels.data(), static_cast<int>(pixels.size() * 4));
        ASSERT_GE(texture, 0);
        pwtest::FontSpec spec;
        spec.page = {8, 4, 48, 24, 0, 0, 48, 24, 48, 24, static_cast<int16_t>(texture)};
        spec.glyphs = {{'A', 1, 2, 5, 7, 6, 1, {}}, {'M', 20, 2, 6, 8, 7, 0, {}}};
        std::string error;
        ASSERT_TRUE(image.Load(spec, &error)) << error;
        GR_Text_SetFont(0);
    }
    void TearDown() override
    {
        GR_Text_Shutdown();
        Font_FreeAll();
        StopOffscreenCore(savedState);
    }
    Box Lit()
    {
        const std::vector<uint32_t> px = ReadScreen(kW, kH);
        Box b;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t p = px[static_cast<size_t>(y * kW + x)];
                if (p == kBlack) continue;
                ++b.lit;
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
        GR_Clear(kBlack);
        return b;
    }
    GPUState savedState;
    int texture = -1;
    pwtest::FontImage image;
};

void PrintTo(const Box& b, std::ostream* os)
{
    *os << "{" << b.left << "," << b.top << "," << b.right << "," << b.bottom << " lit " << b.lit << "}";
}

TEST_F(TextPixelsTest, EveryDrawFormLandsWhereItsGlyphsSay)
{
    struct Case {
        const char* what;
        int halign, valign;
        std::function<void()> draw;
        Box want;
    };
    const Case cases[] = {
        // 'A' at pen 10 (offset 1): 5 x 7 texels from (11, 20).
        {"draw_text", 0, 0, [] { GR_Text_Draw(10, 20, "A", -1, -1); }, {11, 20, 15, 26, 35}},
        // Two lines 8 apart (the line height): 'A' then 'M' below it.
        {"two lines", 0, 0, [] { GR_Text_Draw(10, 20, "A\nM", -1, -1); }, {10, 20, 15, 35, 35 + 48}},
        // Wrapped at 8: the same two lines from one line of text.
        {"wrapped", 0, 0, [] { GR_Text_Draw(10, 20, "A M", -1, 8); }, {10, 20, 15, 35, 35 + 48}},
        // Right-aligned 'M' (7 wide) ends left of x; centred it moves by 3.
        {"right", 2, 0, [] { GR_Text_Draw(40, 20, "M", -1, -1); }, {33, 20, 38, 27, 48}},
        {"centre", 1, 0, [] { GR_Text_Draw(40, 20, "M", -1, -1); }, {37, 20, 42, 27, 48}},
        // Bottom alignment lifts one line by its height.
        {"bottom", 0, 2, [] { GR_Text_Draw(40, 30, "M", -1, -1); }, {40, 22, 45, 29, 48}},
        {"colour", 0, 0, [] { GR_Text_DrawColour(10, 20, "A", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
         {11, 20, 15, 26, 35}},
        // Doubled: each texel becomes 2 x 2, the border too.
        {"transformed", 0, 0, [] { GR_Text_DrawTransformed(10, 20, "A", -1, -1, 2, 2, 0); }, {12, 20, 21, 33, 140}},
        {"transformed colour", 0, 0,
         [] { GR_Text_DrawTransformedColour(10, 20, "A", -1, -1, 2, 2, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
         {12, 20, 21, 33, 140}},
        // A quarter turn: the glyph's rows run up the screen from the pen.
        {"turned", 0, 0, [] { GR_Text_DrawTransformed(30, 40, "A", -1, -1, 1, 1, 90); }, {30, 32, 36, 36, 35}},
    };
    for (const Case& c : cases) {
        GR_Text_SetHAlign(c.halign);
        GR_Text_SetVAlign(c.valign);
        c.draw();
        EXPECT_EQ(Lit(), c.want) << c.what;
    }
}

}  // namespace
