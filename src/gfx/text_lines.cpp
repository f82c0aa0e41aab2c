/*
 * Decodes text into one buffer of code points and cuts it into lines by writing zeros into that
 * buffer, so each line is a pointer into it and not a copy. GR_Text_SplitLines breaks at line
 * breaks and, given a width, at spaces; GR_Text_LayoutLines also collapses spaces, places the
 * lines in a box and works out gaps for justified text. Both free the old contents of the
 * TextLines first, so it must be initialised before its first use. Line texts stay valid until
 * GR_Text_FreeLines releases nodes and buffer together.
 */
#include "gfx/text_lines.h"

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "script/utf8.h"
#include "script/vm.h"

namespace {

bool IsLineBreak(uint32_t ch) { return ch == 10 || ch == 13; }

// The node borrows its text pointer; the memory belongs to lines->buffer.
void AppendLine(TextLines* lines, uint32_t* text)
{
    auto* node = new TextLine;
    node->text = text;
    if (lines->last) lines->last->next = node;
    else lines->first = node;
    lines->last = node;
    ++lines->count;
}

void ReportUnableToFit(const char* text, int width)
{
    char* stack = VM_GetCallStackString();
    g_DebugConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width,
                           stack ? stack : "");
    // The call stack string is ours to free, and may be null.
    if (stack) MemoryManager::Free(stack);
}

// Index just past the line break at `at`, passing over the second half of a CR LF or LF CR
// pair so that the pair makes one break.
int AfterBreak(const uint32_t* buf, int at, uint32_t breakChar)
{
    // Two equal characters stay two breaks: CR LF is passed as one, LF LF leaves an empty line
    // between. Looking one further is within the buffer, since a break character is never the
    // terminator.
    int next = at + 1;
    if (IsLineBreak(breakChar) && IsLineBreak(buf[next]) && buf[next] != breakChar) ++next;
    return next;
}

}  // namespace

// Zero counts as a space, which lets the scans for the end of a word stop at the end of the text.
// The no-break space 160 and the figure space 8199 are left out, so no line is broken at them.
bool GR_Text_IsSpace(uint32_t ch)
{
    switch (ch) {
    case 0: case 32: case 133: case 5760: case 6158: case 8232: case 8233: case 8287: case 12288:
        return true;
    default:
        return (ch >= 9 && ch <= 13) || (ch >= 8192 && ch <= 8198) || (ch >= 8200 && ch <= 8205);
    }
}

// The caller frees the result with tw_free. Null text gives null and a count of 0; empty text
// gives a buffer holding just the terminator.
uint32_t* Text_DecodeConverted(const char* text, int* count)
{
    *count = 0;
    if (!text) return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    // The newline conversion rewrites its argument in place, so it works on a copy and the
    // caller's text stays unchanged.
    char* copy = static_cast<char*>(tw_malloc(bytes));
    std::memcpy(copy, text, bytes);
    Support_ConvertLegacyNewlines(copy);
    // Counted here rather than trusted from the rewrite: the buffer must hold exactly what the
    // decoder yields.
    const int n = UTF8_Length(copy);
    auto* buf = static_cast<uint32_t*>(tw_malloc((static_cast<size_t>(n) + 1) * sizeof(uint32_t)));
    const char* p = copy;
    int i = 0;
    while (i < n && *p) buf[i++] = UTF8_GetChar(&p);
    buf[i] = 0;
    tw_free(copy);
    *count = i;
    return buf;
}

void GR_Text_FreeLines(TextLines* lines)
{
    for (TextLine* n = lines->first; n;) {
        TextLine* next = n->next;
        delete n;
        n = next;
    }
    // Nodes come from new and the buffer from tw_malloc, so each goes back its own way. The reset
    // that follows makes a second call harmless.
    if (lines->buffer) tw_free(lines->buffer);
    *lines = TextLines{};
}

void GR_Text_SplitLines(const TextMeasures& font, const char* text, int width, TextLines* lines)
{
    GR_Text_FreeLines(lines);
    if (!text) return;
    // Any negative width means no wrapping.
    if (width < 0) width = kTextNoWrap;
    const bool wrap = width != kTextNoWrap;
    int count = 0;
    uint32_t* buf = Text_DecodeConverted(text, &count);
    lines->buffer = buf;

    int s = 0;
    // A break at the very end adds no empty line: after "ab" and LF, the next start is the
    // terminator and the loop ends with one line.
    while (buf[s] != 0) {
        int i = s;
        if (!wrap) {
            while (buf[i] != 0 && !IsLineBreak(buf[i])) ++i;
        } else {
            while (buf[i] == 32) ++i;
            int64_t sum = 0;
            // Stops once the width is reached or passed. With glyphs 20 wide and width 50 the sums
            // are 20, 40, 60, so the step back below leaves two characters; a sum of exactly 50
            // would keep its last glyph.
            while (buf[i] != 0 && !IsLineBreak(buf[i]) && sum < width) {
                sum += font.GlyphAdvance(buf[i]);
                ++i;
            }
            if (sum > width) --i;
            if (!IsLineBreak(buf[i])) {
                // Not even the first glyph fits. Going on would never advance, so splitting ends
                // here and the lines found so far remain.
                if (i == s) {
                    ReportUnableToFit(text, width);
                    return;
                }
                // The cut falls inside a word, so go back to the last space. "a bcd" with room for
                // two characters stops at 'b' and breaks at the space, leaving "bcd" for the next
                // line.
                if (buf[i] != 0 && !GR_Text_IsSpace(buf[i])) {
                    int j = i - 1;
                    while (j > s && buf[j] != 32) --j;
                    if (j > s) {
                        i = j;
                    } else {
                        // A word longer than the width stays whole on its own line.
                        while (!GR_Text_IsSpace(buf[i])) ++i;
                    }
                }
                // Trailing white space leaves the line; the break character itself is kept
                // until the next line's start is known.
                int end = i;
                while (end > s && GR_Text_IsSpace(buf[end - 1])) --end;
                for (int k = end; k < i; ++k) buf[k] = 0;
            }
        }
        const uint32_t breakChar = buf[i];
        buf[i] = 0;
        AppendLine(lines, buf + s);
        if (breakChar == 0) break;
        // Skips the character that ended the line, whether a space or a line break.
        s = AfterBreak(buf, i, breakChar);
    }
}

void GR_Text_LayoutLines(const TextMeasures& font, const char* text, TextLines* lines, int boxWidth,
                         int boxHeight, int alignment, bool wrap, float letterSpacing, float lineSpacing,
                         float paragraphSpacing, float* widest, float* totalHeight)
{
    GR_Text_FreeLines(lines);
    if (widest) *widest = 0;
    if (totalHeight) *totalHeight = 0;
    if (!text) return;
    int count = 0;
    uint32_t* buf = Text_DecodeConverted(text, &count);
    lines->buffer = buf;

    // Paragraph starts; every run of line breaks becomes zeros.
    int paragraphCount = 0;
    // One entry per character plus one is enough, as each start after the first follows at least
    // one break character.
    int* starts = static_cast<int*>(tw_malloc((static_cast<size_t>(count) + 1) * sizeof(int)));
    starts[paragraphCount++] = 0;
    for (int i = 0; i < count;) {
        if (!IsLineBreak(buf[i])) {
            ++i;
            continue;
        }
        while (i < count && IsLineBreak(buf[i])) buf[i++] = 0;
        // A run of breaks separates just two paragraphs, so blank lines vanish here, unlike in
        // GR_Text_SplitLines; a run at the end starts nothing.
        if (i < count) starts[paragraphCount++] = i;
    }

    const float h = static_cast<float>(font.UnscaledLineHeight());
    const float spaceWidth = static_cast<float>(font.GlyphAdvance(32)) + letterSpacing;
    float total = 0;
    float wide = 0;
    // Places the line at the running height before adding to it, so total is always the top of the
    // next line.
    auto addLine = [&](uint32_t* start, float lineWidth, int words) {
        AppendLine(lines, start);
        TextLine* l = lines->last;
        l->y = total;
        l->width = lineWidth;
        l->wordCount = words;
        if (lineWidth > wide) wide = lineWidth;
        total += h + lineSpacing;
    };
    // Needs at least one line in the list, because it marks the last one.
    auto endParagraph = [&] {
        lines->last->paragraphEnd = true;
        total += paragraphSpacing;
    };

    for (int p = 0; p < paragraphCount; ++p) {
        uint32_t* para = buf + starts[p];
        if (!wrap) {
            addLine(para, static_cast<float>(font.MeasureLine(para, letterSpacing)), 0);
            // Without wrapping, paragraph spacing is added once, after the last line, to balance
            // the subtraction in textHeight.
            if (p == paragraphCount - 1) endParagraph();
            continue;
        }
        uint32_t* r = para;
        while (*r == 32) ++r;
        if (*r == 0) {
            // A paragraph of nothing but spaces makes no line but still takes up height.
            total += h + lineSpacing + paragraphSpacing;
            continue;
        }
        // Words are copied down over the collapsed spaces; the write cursor never passes the read one.
        uint32_t* w = para;
        uint32_t* lineStart = para;
        float lineWidth = 0;
        int words = 0;
        const int linesBefore = lines->count;
        while (*r != 0) {
            uint32_t* word = r;
            while (*r != 0 && *r != 32) ++r;
            const int len = static_cast<int>(r - word);
            while (*r == 32) ++r;
            const float wordWidth = font.MeasureChars(word, len, letterSpacing);
            if (lineWidth + wordWidth <= static_cast<float>(boxWidth)) {
                if (words > 0) {
                    *w++ = 32;
                    lineWidth += spaceWidth;
                }
                // Source and target may overlap once spaces have been collapsed, so memcpy would
                // not do.
                std::memmove(w, word, static_cast<size_t>(len) * sizeof(uint32_t));
                w += len;
                lineWidth += wordWidth;
                ++words;
            } else if (words == 0) {
                // A word wider than the box gets a line to itself, and the next line starts with
                // no words and width 0.
                std::memmove(w, word, static_cast<size_t>(len) * sizeof(uint32_t));
                w += len;
                *w++ = 0;
                addLine(lineStart, wordWidth, 1);
                lineStart = w;
            } else {
                *w++ = 0;
                addLine(lineStart, lineWidth, words);
                lineStart = w;
                std::memmove(w, word, static_cast<size_t>(len) * sizeof(uint32_t));
                w += len;
                lineWidth = wordWidth;
                words = 1;
            }
        }
        if (words > 0) {
            *w = 0;
            // The last line is measured afresh as a whole; the full lines before it use the width
            // summed word by word.
            addLine(lineStart, font.MeasureChars(lineStart, static_cast<int>(w - lineStart), letterSpacing), words);
        }
        if (lines->count > linesBefore) endParagraph();
    }
    tw_free(starts);

    // Removes the spacing after the last line. Two one-line paragraphs with h 20, line spacing 4
    // and paragraph spacing 10 total 68 when wrapped, so the height is 54 = 20 + 4 + 10 + 20.
    const float textHeight = total - lineSpacing - paragraphSpacing;
    // Alignment packs two values: 0x0102 means vertical 1 (middle) and horizontal 2 (right).
    const int valign = (alignment >> 8) & 0xFF;
    const int halign = alignment & 0xFF;
    const float spare = static_cast<float>(boxHeight) - textHeight;
    const float reference = wrap ? static_cast<float>(boxWidth) : wide;
    for (TextLine* l = lines->first; l; l = l->next) {
        if (wrap && spare != 0) {
            // Spare is negative when the text is taller than the box: 140 in a box of 100 moves up
            // by 20 when centred.
            if (valign == 1) l->y += spare * 0.5f;
            else if (valign == 2) l->y += spare;
        }
        if (halign == 1) l->x = (reference - l->width) * 0.5f;
        else if (halign == 2) l->x = reference - l->width;
        else if (halign == 3 && !l->paragraphEnd && l->wordCount > 1)
            l->wordGap = (reference - l->width) / static_cast<float>(l->wordCount - 1);
    }
    if (widest) *widest = wide;
    if (totalHeight) *totalHeight = textHeight;
}
