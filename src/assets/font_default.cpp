// The built-in default fonts: "debug" over the overlay's embedded image, and in layer mode the
// embedded monospaced record made when the program is built.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/font.h"
#include "assets/png_decoder.h"
#include "core/chunk_reader.h"
#include "core/embedded_images.h"

// Written at build time by tools/make_default_font.
extern const uint8_t kDefaultFontRecord[];
extern const size_t kDefaultFontRecordSize;

namespace {

constexpr int kDebugFirst = 32, kDebugLast = 136;
constexpr int kCell = 16;


}  // namespace

// Each code of 0..127 has a 16 x 16 cell (16 to a row) whose drawing is 6 x 10 pixels at
// (5, 3); the glyph takes a pixel of margin round it. Codes past the image have no cell and an
// empty glyph.
DebugCell DebugCellOf(int code)
{
    if (code < 0 || code >= 128) return {0, 0, 0, 0};
    return {static_cast<uint8_t>((code % 16) * kCell + 4), static_cast<uint8_t>((code / 16) * kCell + 2), 8, 12};
}

namespace {

// The texture the font draws from: the renderer's shared one when it lends it, else one made
// from the image here.
int DebugFontTexture()
{
    if (g_AssetTextureHooks.debugFontTexture) return g_AssetTextureHooks.debugFontTexture();
    uint32_t bytes = 0;
    const uint8_t* image = EmbeddedImages_Image(kEmbeddedFontImage, &bytes);
    const size_t pixelBytes = size_t(kEmbeddedFontWidth) * kEmbeddedFontHeight * 4;
    if (image == nullptr || bytes < 16 + pixelBytes || std::memcmp(image, "RAW ", 4) != 0) return -1;
    if (!g_AssetTextureHooks.createFromPixels) return -1;
    // Raw pixels are bytes R, G, B, A; the hook takes 0xAARRGGBB words.
    std::vector<uint32_t> pixels(size_t(kEmbeddedFontWidth) * kEmbeddedFontHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = image + 16 + 4 * i;
        pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return g_AssetTextureHooks.createFromPixels(kEmbeddedFontWidth, kEmbeddedFontHeight, pixels.data());
}

CFontPW* MakeDebugFont()
{
    const int texture = DebugFontTexture();
    if (texture < 0) return nullptr;
    auto* font = new CFontPW();
    font->faceName = "debug";
    font->size = 10;
    font->first = kDebugFirst;
    font->last = kDebugLast;
    font->antialias = 3;
    font->texelInset = 0.5f;
    TPageEntry page{};
    page.w = page.crop_width = page.original_width = kEmbeddedFontWidth;
    page.h = page.crop_height = page.original_height = kEmbeddedFontHeight;
    page.texture = static_cast<int16_t>(texture);
    font->AdoptPage(page, texture);
    for (int code = kDebugFirst; code <= kDebugLast; ++code) {
        const DebugCell c = DebugCellOf(code);
        FontGlyph* g = font->NewGlyph(0);
        g->ch = static_cast<uint16_t>(code);
        g->x = c.x;
        g->y = c.y;
        g->w = c.w;
        g->h = c.h;
        g->advance = c.w;
        font->glyphs.push_back(g);
        font->lineHeight = std::max<int32_t>(font->lineHeight, c.h);
    }
    font->glyphCount = static_cast<int32_t>(font->glyphs.size());
    return font;
}

// The embedded record, little-endian: u32 face-name length and its bytes; i32 size, bold,
// italic; u32 packed first/charset/anti-alias word, last; f32 x and y scale; u32 glyph count
// and that many 20-byte glyphs (the eight 16-bit glyph fields, then the u32 index of the
// glyph's first kerning pair); u32 kerning-pair count and the pairs; u32 PNG size and the PNG.
// Read through bounds checks like any file: a damaged build gives no font rather than a crash.
CFontPW* MakeFontFromRecord(const uint8_t* record, size_t size)
{
    ImageReader im(const_cast<uint8_t*>(record), size);
    uint64_t at = 0;
    uint32_t nameLength = 0;
    if (!im.U32(at, &nameLength) || !im.Contains(at + 4, nameLength)) return nullptr;
    auto font = std::make_unique<CFontPW>();
    font->faceName.assign(reinterpret_cast<const char*>(record + at + 4), nameLength);
    at += 4 + uint64_t(nameLength);
    int32_t whole = 0, bold = 0, italic = 0;
    uint32_t word = 0, last = 0, glyphs = 0, pairs = 0, pngSize = 0;
    float xs = 1, ys = 1;
    if (!im.I32(at, &whole) || !im.I32(at + 4, &bold) || !im.I32(at + 8, &italic) || !im.U32(at + 12, &word) ||
        !im.U32(at + 16, &last) || !im.F32(at + 20, &xs) || !im.F32(at + 24, &ys) || !im.U32(at + 28, &glyphs))
        return nullptr;
    at += 32;
    const uint64_t table = at;
    if (!im.Contains(table, 20ull * glyphs)) return nullptr;
    at += 20ull * glyphs;
    if (!im.U32(at, &pairs) || !im.Contains(at + 4, 4ull * pairs)) return nullptr;
    const uint64_t pairTable = at + 4;
    at = pairTable + 4ull * pairs;
    if (!im.U32(at, &pngSize) || !im.Contains(at + 4, pngSize)) return nullptr;
    int width = 0, height = 0;
    const uint32_t* rgba = PNG_Decode(record + at + 4, pngSize, &width, &height, false);
    if (rgba == nullptr || !g_AssetTextureHooks.createFromPixels) {
        PNG_FreeDecoder();
        return nullptr;
    }
    // Decoded words hold bytes R, G, B, A; the hook takes 0xAARRGGBB.
    std::vector<uint32_t> pixels(rgba, rgba + size_t(width) * size_t(height));
    PNG_FreeDecoder();
    for (uint32_t& p : pixels) p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    const int texture = g_AssetTextureHooks.createFromPixels(width, height, pixels.data());
    if (texture < 0) return nullptr;
    TPageEntry page{};
    page.w = page.crop_width = page.original_width = static_cast<int16_t>(width);
    page.h = page.crop_height = page.original_height = static_cast<int16_t>(height);
    page.texture = static_cast<int16_t>(texture);
    font->AdoptPage(page, texture);
    font->size = static_cast<float>(whole);
    font->bold = bold != 0;
    font->italic = italic != 0;
    font->first = static_cast<int32_t>(word & 0xFFFF);
    font->charset = static_cast<int32_t>((word >> 16) & 0xFF);
    if (word >> 24) font->antialias = static_cast<int32_t>(word >> 24) - 1;
    font->last = static_cast<int32_t>(last);
    font->xScale = xs;
    font->yScale = ys;
    for (uint32_t i = 0; i < glyphs; ++i) {
        const uint8_t* g = record + table + 20ull * i;
        int16_t f[8];
        std::memcpy(f, g, sizeof f);
        uint32_t firstPair = 0;
        std::memcpy(&firstPair, g + 16, 4);
        const int count = f[7] > 0 && uint64_t(firstPair) + uint64_t(f[7]) <= pairs ? f[7] : 0;
        FontGlyph* glyph = font->NewGlyph(count);
        std::memcpy(glyph, f, sizeof(FontGlyph));
        glyph->kerningCount = static_cast<int16_t>(count);
        if (count > 0) std::memcpy(glyph->Kerning(), record + pairTable + 4ull * firstPair, 4ull * count);
        font->glyphs.push_back(glyph);
        font->lineHeight = std::max<int32_t>(font->lineHeight, glyph->h);
    }
    std::stable_sort(font->glyphs.begin(), font->glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    font->glyphCount = static_cast<int32_t>(font->glyphs.size());
    return font.release();
}

}  // namespace

CFontPW* Font_CreateDefault(bool layersMode)
{
    if (layersMode) return MakeFontFromRecord(kDefaultFontRecord, kDefaultFontRecordSize);
    return MakeDebugFont();
}
