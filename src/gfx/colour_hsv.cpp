/*
 * Converts packed colours to hue, saturation and value and back, working in fractions of 1 inside
 * and on a 0 to 255 scale outside. Records are clamped when they are made, and the way back relies
 * on that range to choose a sector of the colour wheel. Merging is passed on to GR_MergeColour.
 */
#include "gfx/colour_hsv.h"

#include <algorithm>
#include <cmath>

#include "gfx/colour.h"

namespace {

// Not a number is 0, so the hue, saturation and value that reach the conversions below
// always lie in 0..255.
float Clamp255(float v) { return v > 0.0f ? std::min(v, 255.0f) : 0.0f; }

int Channel(float c)
{
    // Adding a half before cutting off rounds to the nearest byte: 0.5 becomes 127.5, then 128.
    const float v = std::trunc(c * 255.0f + 0.5f);
    if (v > 254.0f) return 255;
    if (v < 0.0f) return 0;
    return static_cast<int>(v);
}

}  // namespace

void Colour_RGBToHSV(ColourHSV* out, int32_t colour)
{
    const float r = static_cast<float>(colour & 0xFF) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    float h = 0, s = 0;
    const float v = max;
    if (v > 0) {
        const float d = max - min;
        s = d / v;
        // A grey has no spread between its channels, so hue stays 0 and the divisions by d are
        // never reached with zero.
        if (s > 0) {
            if (r == max)
                h = 60.0f * (g - b) / d;
            else if (g == max)
                h = 120.0f + 60.0f * (b - r) / d;
            else
                h = 240.0f + 60.0f * (r - g) / d;
            // Magenta (red and blue full, green 0) gives -60 here, which becomes 300 degrees and
            // is stored as 212.5.
            if (h < 0) h += 360.0f;
        }
    }
    out->hue = Clamp255(h * 255.0f / 360.0f);
    out->saturation = Clamp255(s * 255.0f);
    out->value = Clamp255(v * 255.0f);
}

void Colour_MakeHSV(ColourHSV* out, float hue, float saturation, float value)
{
    out->hue = Clamp255(hue);
    out->saturation = Clamp255(saturation);
    out->value = Clamp255(value);
}

int32_t Colour_HSVToRGB(const ColourHSV& hsv)
{
    const float S = hsv.saturation / 255.0f, V = hsv.value / 255.0f;
    float r = V, g = V, b = V;
    if (S != 0) {
        float H = hsv.hue * 360.0f / 255.0f;
        // Hue 255 is exactly 360 degrees; left alone it would reach sector 6, take the default
        // case and turn pure red into magenta.
        if (H == 360.0f) H = 0;
        H /= 60.0f;
        const int i = static_cast<int>(std::trunc(H));
        const float f = H - static_cast<float>(i);
        // p is the lowest channel, q falls and t rises across a sector. Hue 127.5 at full
        // saturation and value is 180 degrees: sector 3 with f 0, so r is 0, g and b are 1, which
        // is cyan.
        const float p = (1 - S) * V, q = (1 - f * S) * V, t = (1 - (1 - f) * S) * V;
        switch (i) {
            case 0: r = V, g = t, b = p; break;
            case 1: r = q, g = V, b = p; break;
            case 2: r = p, g = V, b = t; break;
            case 3: r = p, g = q, b = V; break;
            case 4: r = t, g = p, b = V; break;
            default: r = V, g = p, b = q; break;
        }
    }
    return Channel(b) << 16 | Channel(g) << 8 | Channel(r);
}

int32_t Colour_Merge(int32_t colour1, int32_t colour2, float amount) { return GR_MergeColour(colour1, colour2, amount); }

void Colour_PackTriple(uint8_t* triple, int first, int second, int third)
{
    // Packing 1, 2, 3 stores the bytes 3, 2, 1, which Colour_ReadTriple returns as 0x030201.
    triple[2] = static_cast<uint8_t>(first);
    triple[1] = static_cast<uint8_t>(second);
    triple[0] = static_cast<uint8_t>(third);
}

int32_t Colour_ReadTriple(const uint8_t* triple) { return triple[0] << 16 | triple[1] << 8 | triple[2]; }
