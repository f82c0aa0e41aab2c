// Breaking a UTF-8 text into lines: the wrap-width breaking every text draw and measure uses,
// and the box layout of text tracks (paragraphs, word wrap, alignment, justification and
// spacings). Both read a font only through its measures (TextMeasures), so they run on any
// font record and on the fixed-width measures the tests and the fuzz target give.
// Owns: nothing global; a TextLines value owns its nodes and its code-point buffer.
// Invariant: every line node points into its TextLines' buffer, at a 0-terminated run of code
// points; decoding never reads past the text's terminating zero byte.
// Main thread only (the legacy-newline rewrite reads the layer-mode switch).
#pragma once

#include <cstdint>

// What line breaking and layout read of a font.
class TextMeasures {
public:
    virtual ~TextMeasures() = default;
    // The glyph's advance before scaling; 0 without a glyph.
    virtual int GlyphAdvance(uint32_t ch) const = 0;
    // Widest-line measure: the scaled advances truncated after each character, with the
    // separation between characters.
    virtual int MeasureLine(const uint32_t* text, float separation) const = 0;
    // Scaled advances of at most `count` characters (stopping at 0) plus the separation
    // between consecutive ones.
    virtual float MeasureChars(const uint32_t* text, int count, float separation) const = 0;
    // Line height before scaling.
    virtual int UnscaledLineHeight() const = 0;
};

struct TextLine {
    TextLine* next = nullptr;
    uint32_t* text = nullptr;
    float x = 0;
    float y = 0;
    float wordGap = 0;
    float width = 0;
    bool paragraphEnd = false;
    int wordCount = 0;
};

struct TextLines {
    TextLine* first = nullptr;
    TextLine* last = nullptr;
    int count = 0;
    uint32_t* buffer = nullptr;
};

// The width that means "no wrapping" (a negative width is replaced by it).
constexpr int kTextNoWrap = 10000000;

bool GR_Text_IsSpace(uint32_t ch);

// Converts the legacy '#' line breaks and decodes `text` into a new 0-terminated code-point
// buffer; *count receives the number of code points. Null for a null text.
uint32_t* Text_DecodeConverted(const char* text, int* count);

// Breaks `text` at CR, LF and, below `width`, at spaces (see the header comment); the lines
// made before a line that cannot hold one character are kept, and that failure is logged
// with the script call stack. Empties `lines` first.
void GR_Text_SplitLines(const TextMeasures& font, const char* text, int width, TextLines* lines);

// Box layout of a text track: alignment word bits 0-7 horizontal (0 left, 1 centre, 2 right,
// 3 justify), bits 8-15 vertical (0 top, 1 middle, 2 bottom; with wrapping only).
void GR_Text_LayoutLines(const TextMeasures& font, const char* text, TextLines* lines, int boxWidth,
                         int boxHeight, int alignment, bool wrap, float letterSpacing, float lineSpacing,
                         float paragraphSpacing, float* widest, float* totalHeight);

void GR_Text_FreeLines(TextLines* lines);
