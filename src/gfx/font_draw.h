// Drawing one line of text with a font record: glyph quads of bitmap and FreeType fonts straight
// into the vertex batch, sprite-font glyphs as sprite frames, the four-corner gradients, the
// rotated and scaled forms, and the laid-out line of text tracks. The font record lives below
// the renderer, so its drawing lives here.
// Owns: nothing.
// Invariant: a glyph quad is six vertices (top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left) on the font's texture; a character without a glyph draws nothing.
// Main thread only.
#pragma once

#include <cstdint>

class CFontPW;

// Each takes the line's 0-terminated code points and returns false only when the vertex batch
// could not give room (the rest of the line is then not drawn). Colours are 0xBBGGRR, angles in
// degrees, alphas 0..1.
bool FontPW_Draw(CFontPW& font, float x, float y, const uint32_t* text, int colour, float alpha);
bool FontPW_DrawColour(CFontPW& font, float x, float y, const uint32_t* text, int c1, int c2, int c3, int c4,
                       float alpha);
bool FontPW_DrawTransformed(CFontPW& font, float x, float y, const uint32_t* text, float xscale, float yscale,
                            float angle, int colour, float alpha);
bool FontPW_DrawTransformedColour(CFontPW& font, float x, float y, const uint32_t* text, float xscale, float yscale,
                                  float angle, int c1, int c2, int c3, int c4, float alpha);
bool FontPW_DrawLayoutLine(CFontPW& font, float x, float y, const uint32_t* text, int colour, float alpha,
                           float letterSpacing, float wordGap);

// The vertex alpha byte of a script alpha: truncated, then held to 0..255.
uint32_t Text_AlphaByte(float alpha);
