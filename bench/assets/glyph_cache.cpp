// 2,000 distinct glyphs of DejaVu Sans through the glyph cache of a FreeType font whose page
// holds far fewer, so every lookup places and rasterises its glyph (evicting another), beside
// plain FT_Load_Char + FT_Render_Glyph of the same characters on the same face and size, in
// one run. Both report glyphs per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "assets/font.h"
#include "core/clock.h"

namespace {

constexpr int kGlyphs = 2000;
constexpr float kSize = 14;
constexpr const char* kFolder = "/usr/share/fonts/truetype/dejavu";

// The first kGlyphs characters of the face after the space.
std::vector<int> Characters(CFontPW* font)
{
    std::vector<int> chars;
    for (const FontGlyph* g : font->glyphs)
        if (g->ch > 32 && (chars.empty() || chars.back() != g->ch) && chars.size() < kGlyphs) chars.push_back(g->ch);
    return chars;
}

void BM_GlyphCache(benchmark::State& state)
{
    Font_Init();
    Font_SetSearchFolders(kFolder, "");
    g_FontTextureHooks = FontTextureHooks{};
    g_FontTextureHooks.texturePageSize = [] { return int64_t{256}; };
    const int index = Font_AddFreeType("DejaVuSans.ttf", kSize, false, false, 32, 127);
    if (index < 0) {
        state.SkipWithError("DejaVuSans.ttf not found");
        return;
    }
    CFontPW* font = Font_Get(index);
    const std::vector<int> chars = Characters(font);
    state.counters["slots"] = font->cache.slotCount;
    for (auto _ : state) {
        for (int ch : chars) {
            ++g_DebugFrameCounter;
            benchmark::DoNotOptimize(font->FindGlyph(ch));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chars.size()));
    Font_FreeAll();
}
BENCHMARK(BM_GlyphCache)->Unit(benchmark::kMillisecond);

void BM_PlainFreeType(benchmark::State& state)
{
    Font_Init();
    Font_SetSearchFolders(kFolder, "");
    const int index = Font_AddFreeType("DejaVuSans.ttf", kSize, false, false, 32, 127);
    if (index < 0) {
        state.SkipWithError("DejaVuSans.ttf not found");
        return;
    }
    const std::vector<int> chars = Characters(Font_Get(index));
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, (std::string(kFolder) + "/DejaVuSans.ttf").c_str(), 0, &face) != 0 ||
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64), 96, 96) != 0) {
        state.SkipWithError("FreeType could not open the face");
        return;
    }
    for (auto _ : state) {
        for (int ch : chars) {
            FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chars.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    Font_FreeAll();
}
BENCHMARK(BM_PlainFreeType)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
