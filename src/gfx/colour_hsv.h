// Colour operations of sprite drawing that the graphics built-ins and particles use: HSV
// records and their conversions, colour merging, and the three-byte colour triples.
// Owns: nothing (pure functions).
// Invariant: colours are 0xBBGGRR (red in the low byte); HSV components lie in 0..255
// (hue 255 = 360 degrees).
// Any thread.
#pragma once

#include <cstdint>

struct ColourHSV {
    float hue = 0, saturation = 0, value = 0;
};

void Colour_RGBToHSV(ColourHSV* out, int32_t colour);
void Colour_MakeHSV(ColourHSV* out, float hue, float saturation, float value);
int32_t Colour_HSVToRGB(const ColourHSV& hsv);
// Per channel c1 x (1 - amount) + c2 x amount, rounded to nearest even; top byte 0.
int32_t Colour_Merge(int32_t colour1, int32_t colour2, float amount);

// Three channel values as a triple of bytes, the first value in the last byte; read back as
// byte 0 << 16 | byte 1 << 8 | byte 2.
void Colour_PackTriple(uint8_t* triple, int first, int second, int third);
int32_t Colour_ReadTriple(const uint8_t* triple);
