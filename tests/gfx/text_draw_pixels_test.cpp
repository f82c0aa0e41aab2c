// Text on the offscreen GL driver: a bitmap font whose glyph rectangles are solid white on a
// transparent page, drawn in every form; the pixels read back show where each glyph landed.
// A sprite font's glyphs are its sprite's frames, and FreeType glyphs their cached coverage,
// which a page too small to keep one frame's glyphs must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "assets/font.h"
#include "assets/sprite.h"
#include "gfx/text_draw.h"
#include "graphics_core_fixture.h"
#include "script/global_variables.h"
#include "support/texture_chunk_writer.h"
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
        Sprite_Init();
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
    TPageEntry frameEntries[3]{};  // a sprite font's frames, while the sprite table holds it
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

// A texel of frame k of the sprite below: every one a colour of its own.
uint32_t FrameTexel(int k, int i, int j)
{
    return 0xFF000000u | static_cast<uint32_t>(k * 80 + 40) | static_cast<uint32_t>(i * 50 + 30) << 8 |
           static_cast<uint32_t>(j * 40 + 20) << 16;
}

TEST_F(TextPixelsTest, SpriteFontGlyphsAreTheSpritesFrames)
{
    // Three 4 x 6 frames side by side on one page, a transparent column between them.
    std::vector<uint32_t> texels(16 * 6, 0);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 4; ++i) texels[static_cast<size_t>(j * 16 + k * 5 + i)] = FrameTexel(k, i, j);
    const pwtest::Bytes page = pwtest::RawPageImage(16, 6, texels);
    const int id = Texture_CreateFromChunkData(page.data(), static_cast<int>(page.size()), 0, 0);
    ASSERT_GE(id, 0);
    auto* s = new CSprite;
    s->width = 4;
    s->height = 6;
    s->frameCount = 3;
    for (int k = 0; k < 3; ++k) {
        frameEntries[k] = {static_cast<int16_t>(k * 5), 0, 4, 6, 0, 0, 4, 6, 4, 6, static_cast<int16_t>(id)};
        s->pageEntries.push_back(&frameEntries[k]);
    }
    s->ComputeBoundingRadius();
    const int sprite = Sprite_Add(s);
    ASSERT_GE(sprite, 0);
    // 'a', 'b', 'c' are frames 0, 1, 2, each advancing 4 + 2; the space gained takes the largest advance.
    const int font = Font_AddSprite(sprite, 'a', false, 2);
    ASSERT_GE(font, 0);
    GR_Text_SetFont(font);
    struct Place {
        int frame, x, y, scale;
    };
    struct Case {
        const char* what;
        int halign;
        std::function<void()> draw;
        std::vector<Place> places;
    };
    const Case cases[] = {
        {"draw_text", 0, [] { GR_Text_Draw(10, 20, "abc", -1, -1); }, {{0, 10, 20, 1}, {1, 16, 20, 1}, {2, 22, 20, 1}}},
        {"space and unknown", 0, [] { GR_Text_Draw(10, 20, "a zc", -1, -1); }, {{0, 10, 20, 1}, {2, 22, 20, 1}}},
        {"two lines", 0, [] { GR_Text_Draw(10, 20, "b\nc", -1, -1); }, {{1, 10, 20, 1}, {2, 10, 26, 1}}},
        {"right", 2, [] { GR_Text_Draw(60, 20, "ab", -1, -1); }, {{0, 48, 20, 1}, {1, 54, 20, 1}}},
        {"doubled", 0, [] { GR_Text_DrawTransformed(10, 20, "ab", -1, -1, 2, 2, 0); },
         {{0, 10, 20, 2}, {1, 22, 20, 2}}},
        {"colour", 0,
         [] { GR_Text_DrawColour(10, 20, "ca", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
         {{2, 10, 20, 1}, {0, 16, 20, 1}}},
    };
    for (const Case& c : cases) {
        GR_Text_SetHAlign(c.halign);
        c.draw();
        std::vector<uint32_t> want(static_cast<size_t>(kW * kH), kBlack);
        for (const Place& p : c.places)
            for (int y = 0; y < 6 * p.scale; ++y)
                for (int x = 0; x < 4 * p.scale; ++x)
                    want[static_cast<size_t>((p.y + y) * kW + p.x + x)] = FrameTexel(p.frame, x / p.scale, y / p.scale);
        EXPECT_EQ(ReadScreen(kW, kH), want) << c.what;
        GR_Clear(kBlack);
    }
}

TEST_F(TextPixelsTest, FreeTypeGlyphsShowTheirCoverageWhateverThePageSize)
{
    pwtest::DejaVuFolder folder;
    Font_Init();  // the FreeType library, whichever test ran before
    struct PageSide {
        int64_t saved = g_GameGlobals.fontTexturePageSize;
        ~PageSide() { g_GameGlobals.fontTexturePageSize = saved; }
    } restore;
    // Kerned pairs, and glyphs drawn again after others took their slot.
    const char* text = "AVAWA";
    std::vector<std::vector<uint32_t>> pictures;
    for (int64_t side : {1024, 1}) {
        SCOPED_TRACE(side);
        g_GameGlobals.fontTexturePageSize = side;  // 1: clamped up to one slot
        const int index = Font_AddFreeType("DejaVuSans", 14, false, false, 32, 127);
        ASSERT_GE(index, 0);
        CFontPW* f = Font_Get(index);
        EXPECT_EQ(f->cache.slotCount == 1, side == 1);
        GR_Text_SetFont(index);
        GR_Text_Draw(10, 20, text, -1, -1);
        pictures.push_back(ReadScreen(kW, kH));
        GR_Clear(kBlack);
        if (side == 1024) {
            // Every glyph stays cached: compose white coverage over black from the slots.
            const uint32_t* cache = f->cache.Pixels();
            ASSERT_NE(cache, nullptr);
            std::vector<float> want(static_cast<size_t>(kW * kH), 0);
            float pen = 10;
            int previous = 0;
            int lit = 0;
            for (const char* p = text; *p; ++p) {
                const FontGlyph* g = f->FindGlyph(*p);
                ASSERT_NE(g, nullptr);
                const FontKerningPair* k = previous ? CFontPW::FindKerning(previous, g) : nullptr;
                pen += k ? k->amount : 0;
                for (int j = 0; j < g->h; ++j)
                    for (int i = 0; i < g->w; ++i) {
                        const float a = static_cast<float>(
                            cache[static_cast<size_t>(g->y + j) * f->cache.pitch + static_cast<size_t>(g->x + i)] >> 24);
                        float& d = want[static_cast<size_t>((20 + j) * kW + static_cast<int>(pen) + g->offset + i)];
                        d = a + d * (255 - a) / 255;
                        lit += a > 0;
                    }
                pen += g->advance;
                previous = *p;
            }
            EXPECT_GT(lit, 50);
            const std::vector<uint32_t>& got = pictures.back();
            int off = 0;
            for (size_t n = 0; n < want.size(); ++n) {
                const float v = static_cast<float>(got[n] & 0xFF);
                const bool grey = (got[n] & 0xFF) == ((got[n] >> 8) & 0xFF) && (got[n] & 0xFF) == ((got[n] >> 16) & 0xFF);
                off += !grey || std::fabs(v - want[n]) > 1.5f;
            }
            EXPECT_EQ(off, 0);
        }
        ASSERT_TRUE(Font_Delete(index));
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[0] == pictures[1]);
}

}  // namespace
