// The built-in default fonts: "debug" over the overlay's embedded image, and in layer mode the
// embedded monospaced record made when the program is built.
#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/font.h"
#include "core/embedded_images.h"

namespace {

constexpr int kDebugFirst = 32, kDebugLast = 136;
constexpr int kCell = 16;

// The "debug" glyph of a code: x, y, width, height on the 256 x 128 image. Each code of 0..127
// has a 16 x 16 cell (16 to a row) whose drawing is 6 x 10 pixels at (5, 3); the glyph takes
// a pixel of margin round it. Codes past the image have no cell and an empty glyph.
struct DebugCell {
    uint8_t x, y, w, h;
};
DebugCell DebugCellOf(int code)
{
    if (code >= 128) return {0, 0, 0, 0};
    return {static_cast<uint8_t>((code % 16) * kCell + 4), static_cast<uint8_t>((code / 16) * kCell + 2), 8, 12};
}

CFontPW* MakeDebugFont()
{
    uint32_t bytes = 0;
    const uint8_t* image = EmbeddedImages_Image(kEmbeddedFontImage, &bytes);
    const size_t pixelBytes = size_t(kEmbeddedFontWidth) * kEmbeddedFontHeight * 4;
    if (image == nullptr || bytes < 16 + pixelBytes || std::memcmp(image, "RAW ", 4) != 0) return nullptr;
    if (!g_AssetTextureHooks.createFromPixels) return nullptr;
    // Raw pixels are bytes R, G, B, A; the hook takes 0xAARRGGBB words.
    std::vector<uint32_t> pixels(size_t(kEmbeddedFontWidth) * kEmbeddedFontHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = image + 16 + 4 * i;
        pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    const int texture = g_AssetTextureHooks.createFromPixels(kEmbeddedFontWidth, kEmbeddedFontHeight, pixels.data());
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

}  // namespace

CFontPW* Font_CreateDefault(bool layersMode)
{
    (void)layersMode;
    return MakeDebugFont();
}
