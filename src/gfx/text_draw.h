// Text drawing: the text state (current font, alignments, the built-in default font), drawing
// and measuring whole texts line by line with the active font, the laid-out lines of text
// tracks, and the reset at game end and the shut-down at the end of the run.
// Owns: the text state and the default font (made on first need, deleted by GR_Text_Shutdown).
// Invariant: the active font is the current font while Font_Exists says so, else the default
// font; alignments are always 0, 1 or 2.
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/text_lines.h"

class CFontPW;

void GR_Text_SetFont(int font);
int GR_Text_GetFont();
void GR_Text_SetHAlign(int align);
int GR_Text_GetHAlign();
void GR_Text_SetVAlign(int align);
int GR_Text_GetVAlign();
// Makes the active font the one GR_Text_DrawLayout and the layout measures use.
void GR_Text_SelectFont();
// The font the current operation uses (the default font is made when needed); null only when
// the default font cannot be made.
CFontPW* GR_Text_ActiveFont();

// Separation below 0: the font's line height; width below 0: no wrapping. Colours 0xBBGGRR,
// angles in degrees.
void GR_Text_Draw(float x, float y, const char* text, int separation, int width);
void GR_Text_DrawColour(float x, float y, const char* text, int separation, int width, int c1, int c2, int c3,
                        int c4, float alpha);
void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xscale,
                             float yscale, float angle);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xscale,
                                   float yscale, float angle, int c1, int c2, int c3, int c4, float alpha);
// The widest line; the separation has no effect.
int GR_Text_GetWidth(const char* text, int separation, int width);
int GR_Text_GetHeight(const char* text, int separation, int width);

// Box layout with the selected font (see text_lines.h).
void GR_Text_LayoutLines(const char* text, TextLines* lines, int boxWidth, int boxHeight, int alignment, bool wrap,
                         float letterSpacing, float lineSpacing, float paragraphSpacing, float* widest,
                         float* totalHeight);
// Draws laid-out lines in the draw colour and alpha; returns the line count - 1.
int GR_Text_DrawLayout(float x, float y, TextLines* lines, float letterSpacing, float unused1, float unused2);

// Game end: font -1, alignments 0, draw colour and alpha back to their start values.
void GR_Text_Reset();
// End of run: the default font goes, then as GR_Text_Reset.
void GR_Text_Shutdown();

// The measures of a font record for line breaking and layout.
class FontMeasures : public TextMeasures {
public:
    explicit FontMeasures(CFontPW* font) : font_(font) {}
    int GlyphAdvance(uint32_t ch) const override;
    int MeasureLine(const uint32_t* text, float separation) const override;
    float MeasureChars(const uint32_t* text, int count, float separation) const override;
    int UnscaledLineHeight() const override;

private:
    CFontPW* font_;
};
