// One input through line breaking, the box layout and the measures over fixed measures: the
// first bytes choose the wrap width, box, alignment, spacings and the layer-mode switch, the
// rest is the text (any bytes: cut or stray UTF-8 sequences included). Shared by the libFuzzer
// target and the bounded mutation test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "gfx/text_lines.h"
#include "text_measures_fixture.h"

struct TextLayoutFuzzResult {
    int splitLines = 0;
    int layoutLines = 0;
    int codePoints = 0;
};

inline TextLayoutFuzzResult TextLayout_RunFuzzInput(const uint8_t* data, size_t size)
{
    TextLayoutFuzzResult r;
    uint8_t head[8] = {};
    const size_t n = size < sizeof head ? size : sizeof head;
    if (n) std::memcpy(head, data, n);
    std::vector<char> text(data + n, data + size);
    text.push_back('\0');
    const int width = static_cast<int8_t>(head[0]) * 3;  // negative: no wrapping
    const int boxWidth = head[1];
    const int boxHeight = head[2];
    const int alignment = (head[3] & 3) | ((head[4] % 3) << 8);
    const bool wrap = head[5] & 1;
    const float letter = static_cast<float>(static_cast<int8_t>(head[6])) / 16.0f;
    const float spacing = static_cast<float>(static_cast<int8_t>(head[7])) / 8.0f;
    const bool savedLayers = g_LayersMode;
    g_LayersMode = (head[5] & 2) != 0;

    pwtest::FixedMeasures font;
    TextLines lines;
    GR_Text_SplitLines(font, text.data(), width, &lines);
    for (TextLine* l = lines.first; l; l = l->next) {
        r.splitLines++;
        font.MeasureLine(l->text, letter);
        for (const uint32_t* p = l->text; *p; ++p) r.codePoints++;
    }
    GR_Text_FreeLines(&lines);
    float widest = 0, height = 0;
    GR_Text_LayoutLines(font, text.data(), &lines, boxWidth, boxHeight, alignment, wrap, letter, spacing, spacing,
                        &widest, &height);
    for (TextLine* l = lines.first; l; l = l->next) {
        r.layoutLines++;
        font.MeasureChars(l->text, 1 << 20, letter);
    }
    GR_Text_FreeLines(&lines);
    g_LayersMode = savedLayers;
    return r;
}
