// Colour words and the draw colour (see colour.h).
#include "gfx/colour.h"

#include <algorithm>
#include <cmath>

#include "core/number_cast.h"
#include "world/run_state.h"

// Makes Colour_MakeQuadColours put a corner number into bits 0 and 16 of each corner's word.
bool g_CornerIdEnabled = false;

uint32_t GR_AlphaToByte(float alpha) { return Num_ClampToByte(alpha * 255.0f); }

int32_t GR_MergeColour(int32_t a, int32_t b, float t) {
    uint32_t out = 0;
    // Stops before bit 24, so the alpha bytes of both inputs are dropped.
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((static_cast<uint32_t>(a) >> shift) & 0xFF);
        const float cb = static_cast<float>((static_cast<uint32_t>(b) >> shift) & 0xFF);
        // Channels 200 and 100 with t 0.25 give 175; going from 100 to 200 with t 2 gives 300, of
        // which the mask below keeps 44.
        const float v = ca * (1.0f - t) + cb * t;
        // An amount that is not a number or runs past every integer gives a channel of 0.
        out |= (static_cast<uint32_t>(Num_TruncI32(std::nearbyint(v))) & 0xFF) << shift;
    }
    return static_cast<int32_t>(out);
}

int32_t GR_ColourWithAlpha(int32_t colour, int32_t alpha) {
    // Only the low eight bits of alpha survive the shift, so 256 acts as 0; the colour's own top
    // byte is discarded.
    return static_cast<int32_t>((static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(colour) & 0xFFFFFFu));
}
int32_t GR_ColourWithAlphaAlt(int32_t colour, int32_t alpha) { return GR_ColourWithAlpha(colour, alpha); }

int32_t GR_PackColour(int32_t c2, int32_t c1, int32_t c0, int32_t alpha) {
    return static_cast<int32_t>((static_cast<uint32_t>(alpha) << 24) | ((static_cast<uint32_t>(c2) & 0xFF) << 16) |
                                ((static_cast<uint32_t>(c1) & 0xFF) << 8) | (static_cast<uint32_t>(c0) & 0xFF));
}

// Red lands in the low byte: (255, 128, 0) gives 0x000080FF.
int32_t Colour_MakeRGB(int r, int g, int b) { return GR_PackColour(b, g, r, 0); }

// Clamped before the conversion: an alpha of 1e10 is opaque like 2, not the wrapped
// transparent one an unchecked conversion gave.
int32_t Colour_ApplyAlpha(int32_t colour, float alpha) {
    return GR_ColourWithAlpha(colour, static_cast<int32_t>(Num_ClampToByte(alpha * 255.0f)));
}

namespace {

// Clearing bits 0 and 16 first means the additions cannot carry into neighbouring bits. Opaque
// white gives 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF: four distinct words whose red and
// blue move by at most one.
void CornerIds(uint32_t w, uint32_t out[4]) {
    const uint32_t base = w & ~0x00010001u;
    out[0] = base;
    out[1] = base + 1;
    out[2] = base + 0x10000;
    out[3] = w | 0x00010001u;
}

}  // namespace

const uint32_t* Colour_MakeQuadColours(int32_t colour, float alpha) {
    // Not a number is no alpha: it must not match the white cache, which no comparison does.
    if (alpha != alpha) alpha = 0.0f;
    static uint32_t words[4];
    static uint32_t whitePlain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    static uint32_t whiteCorner[4];
    static float whiteAlpha = 1.0f;
    static bool cornerInit = false;
    // The plain array starts as opaque white to match whiteAlpha 1; the corner array has to be
    // filled once here, because a first call at alpha 1 skips the rebuild below.
    if (!cornerInit) {
        CornerIds(0xFFFFFFFFu, whiteCorner);
        cornerInit = true;
    }
    if ((static_cast<uint32_t>(colour) & 0xFFFFFFu) == 0xFFFFFFu) {
        // Rebuilds only when alpha moves more than 0.0001, about 0.03 of a byte step, from the
        // alpha last built with. Both arrays are refilled together, so flipping g_CornerIdEnabled
        // needs no rebuild.
        if (std::fabs(alpha - whiteAlpha) > 0.0001f) {
            const uint32_t w = static_cast<uint32_t>(Colour_ApplyAlpha(colour, alpha));
            for (uint32_t& p : whitePlain) p = w;
            CornerIds(w, whiteCorner);
            whiteAlpha = alpha;
        }
        return g_CornerIdEnabled ? whiteCorner : whitePlain;
    }
    const uint32_t w = static_cast<uint32_t>(Colour_ApplyAlpha(colour, alpha));
    if (g_CornerIdEnabled)
        CornerIds(w, words);
    else
        words[0] = words[1] = words[2] = words[3] = w;
    return words;
}

void GR_SetColour(int32_t colour) {
    g_DrawColour = static_cast<uint32_t>(GR_ColourWithAlpha(colour, static_cast<int32_t>(g_DrawAlpha)));
}

void GR_SetAlpha(float alpha) {
    g_DrawAlpha = GR_AlphaToByte(alpha);
    g_DrawColour = static_cast<uint32_t>(GR_ColourWithAlphaAlt(static_cast<int32_t>(g_DrawColour),
                                                               static_cast<int32_t>(g_DrawAlpha)));
}

int32_t GR_GetColour() { return static_cast<int32_t>(g_DrawColour); }
// Read back from the stored byte, so the result is a multiple of 1/255 and may differ slightly
// from the alpha that was set.
float GR_GetAlpha() { return static_cast<float>(g_DrawAlpha) / 255.0f; }
int GR_GetColourRed() { return static_cast<int>(g_DrawColour & 0xFF); }
int GR_GetColourGreen() { return static_cast<int>((g_DrawColour >> 8) & 0xFF); }
int GR_GetColourBlue() { return static_cast<int>((g_DrawColour >> 16) & 0xFF); }

void GR_SetColourBytes(int c2, int c1, int c0) {
    g_DrawColour = static_cast<uint32_t>(GR_PackColour(c2, c1, c0, static_cast<int32_t>(g_DrawAlpha)));
}

void GR_SetColourBytesAlpha(int c2, int c1, int c0, float alpha) {
    // Must come first: GR_SetColourBytes packs whatever g_DrawAlpha holds.
    g_DrawAlpha = GR_AlphaToByte(alpha);
    GR_SetColourBytes(c2, c1, c0);
}
