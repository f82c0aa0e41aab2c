// Fixed text measures for line breaking and layout without a font record: every character
// advances 10 except 'W' (30) and 'i' (4); line height 12; scale 1. Shared by the line tests
// and the text-layout fuzz target.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "gfx/text_lines.h"
#include "script/utf8.h"

namespace pwtest {

class FixedMeasures : public TextMeasures {
public:
    int GlyphAdvance(uint32_t ch) const override
    {
        if (ch == 'W') return 30;
        if (ch == 'i') return 4;
        return ch == 0 ? 0 : 10;
    }
    int MeasureLine(const uint32_t* text, float separation) const override
    {
        float width = 0;
        for (; *text; ++text) {
            width = std::trunc(static_cast<float>(GlyphAdvance(*text)) + width);
            if (text[1]) width = std::trunc(width + separation);
        }
        return static_cast<int>(width);
    }
    float MeasureChars(const uint32_t* text, int count, float separation) const override
    {
        float width = 0;
        for (int i = 0; i < count && text[i]; ++i) {
            if (i > 0) width += separation;
            width += static_cast<float>(GlyphAdvance(text[i]));
        }
        return width;
    }
    int UnscaledLineHeight() const override { return 12; }
};

// A line's code points back as UTF-8.
inline std::string Narrow(const uint32_t* text)
{
    std::string out;
    for (; *text; ++text) {
        char buf[4];
        char* p = buf;
        UTF8_AddChar(&p, *text);
        out.append(buf, p);
    }
    return out;
}

}  // namespace pwtest
