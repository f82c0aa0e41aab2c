// Colour words and the draw colour: the arithmetic every drawing routine uses to turn
// script colours (0x00BBGGRR) and alphas into the batcher's 0xAABBGGRR vertex colours, and
// the setters and getters of the current draw colour and alpha (g_DrawColour, g_DrawAlpha,
// kept with the world's run globals so game preparation and game end can put them back).
// Owns: the corner-id switch and the cache of white quad colours.
// Invariant: g_DrawColour's alpha byte is always g_DrawAlpha.
// Main thread only.
#pragma once

#include <cstdint>

extern bool g_CornerIdEnabled;

uint32_t GR_AlphaToByte(float alpha);
// Per channel a x (1 - t) + b x t, rounded to nearest even; alpha 0; t not clamped.
int32_t GR_MergeColour(int32_t a, int32_t b, float t);
int32_t GR_ColourWithAlpha(int32_t colour, int32_t alpha);
int32_t GR_ColourWithAlphaAlt(int32_t colour, int32_t alpha);
int32_t GR_PackColour(int32_t c2, int32_t c1, int32_t c0, int32_t alpha);

int32_t Colour_MakeRGB(int r, int g, int b);
int32_t Colour_ApplyAlpha(int32_t colour, float alpha);
// Corner colours top-left, top-right, bottom-right, bottom-left of a textured quad; valid
// until the next call.
const uint32_t* Colour_MakeQuadColours(int32_t colour, float alpha);

void GR_SetColour(int32_t colour);
void GR_SetAlpha(float alpha);
int32_t GR_GetColour();
float GR_GetAlpha();
int GR_GetColourRed();
int GR_GetColourGreen();
int GR_GetColourBlue();
// The colour from bytes placed in bits 16-23, 8-15 and 0-7 with the current alpha; the
// second form also sets the alpha first.
void GR_SetColourBytes(int c2, int c1, int c0);
void GR_SetColourBytesAlpha(int c2, int c1, int c0, float alpha);
