// HSV conversions, colour merging and byte triples as tables.
#include <gtest/gtest.h>

#include "gfx/colour_hsv.h"

namespace {

TEST(ColourHSVTest, FromRGB)
{
    struct Case {
        int32_t colour;
        float hue, saturation, value;
    } cases[] = {
        {0x0000FF, 0, 255, 255},                    // red
        {0x00FF00, 85, 255, 255},                   // green: 120 degrees
        {0xFF0000, 170, 255, 255},                  // blue: 240 degrees
        {0xFF00FF, 212.5f, 255, 255},               // magenta: 300 degrees
        {0x808080, 0, 0, 128},                      // grey has no hue
        {0x000000, 0, 0, 0},
        // Red the largest, blue above green: a negative hue turned round by 360.
        {0x7F00FF, 255.0f * (360 - 60 * 127.0f / 255.0f) / 360.0f, 255, 255},
    };
    for (const Case& c : cases) {
        ColourHSV hsv;
        Colour_RGBToHSV(&hsv, c.colour);
        EXPECT_NEAR(hsv.hue, c.hue, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.saturation, c.saturation, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.value, c.value, 1e-3) << std::hex << c.colour;
    }
}

TEST(ColourHSVTest, ToRGBAndClamping)
{
    struct Case {
        float hue, saturation, value;
        int32_t colour;
    } cases[] = {
        {0, 255, 255, 0x0000FF},   {255, 255, 255, 0x0000FF},  // 360 degrees is 0
        {85, 255, 255, 0x00FF00},  {170, 255, 255, 0xFF0000},  {42.5f, 255, 255, 0x00FFFF},
        {0, 0, 128, 0x808080},     {0, 0, 300, 0xFFFFFF},      // value clamped to 255
        {-20, 255, 255, 0x0000FF}, {212.5f, 255, 255, 0xFF00FF}, {0, 255, 0, 0x000000},
    };
    for (const Case& c : cases) {
        ColourHSV hsv;
        Colour_MakeHSV(&hsv, c.hue, c.saturation, c.value);
        EXPECT_EQ(Colour_HSVToRGB(hsv), c.colour) << c.hue << " " << c.saturation << " " << c.value;
    }
    // Every byte colour of a coarse grid survives the round trip within one step.
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51) {
                ColourHSV hsv;
                Colour_RGBToHSV(&hsv, b << 16 | g << 8 | r);
                const int32_t back = Colour_HSVToRGB(hsv);
                EXPECT_NEAR(back & 0xFF, r, 1);
                EXPECT_NEAR((back >> 8) & 0xFF, g, 1);
                EXPECT_NEAR((back >> 16) & 0xFF, b, 1);
            }
}

TEST(ColourHSVTest, MergeAndTriples)
{
    struct Case {
        int32_t a, b;
        float amount;
        int32_t merged;
    } cases[] = {
        {0x0000FF, 0xFF0000, 0.5f, 0x800080},  // 127.5 goes to the even 128
        {0x000000, 0xFFFFFF, 0.25f, 0x404040}, // 63.75 -> 64
        {0x123456, 0x123456, 0.7f, 0x123456},
        {static_cast<int32_t>(0xFF0000FF), 0x0000FF, 0, 0x0000FF},  // top byte 0
    };
    for (const Case& c : cases) EXPECT_EQ(Colour_Merge(c.a, c.b, c.amount), c.merged) << std::hex << c.a;
    uint8_t triple[3];
    Colour_PackTriple(triple, 0x11, 0x22, 0x33);
    EXPECT_EQ(triple[0], 0x33);
    EXPECT_EQ(triple[2], 0x11);
    EXPECT_EQ(Colour_ReadTriple(triple), 0x332211);
}

}  // namespace
