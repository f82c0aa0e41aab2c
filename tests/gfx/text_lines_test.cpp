// Line breaking and box layout over fixed measures: every character advances 10 except 'W'
// (30) and 'i' (4); line height 12.
#include "gfx/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "text_measures_fixture.h"

namespace {

using pwtest::FixedMeasures;

std::vector<std::string> Split(const char* text, int width, bool layers = false)
{
    const bool saved = g_LayersMode;
    g_LayersMode = layers;
    FixedMeasures font;
    TextLines lines;
    GR_Text_SplitLines(font, text, width, &lines);
    g_LayersMode = saved;
    std::vector<std::string> out;
    for (TextLine* l = lines.first; l; l = l->next) out.push_back(pwtest::Narrow(l->text));
    EXPECT_EQ(static_cast<int>(out.size()), lines.count);
    GR_Text_FreeLines(&lines);
    return out;
}

using Lines = std::vector<std::string>;

TEST(TextSplit, LineBreaksAndWrapping)
{
    struct Case {
        const char* text;
        int width;
        Lines expected;
        bool layers = true;
    };
    const Case cases[] = {
        {"A\r\nB", -1, {"A", "B"}},
        {"A\n\rB", -1, {"A", "B"}},
        {"A\nB", -1, {"A", "B"}},
        {"A\r\n\r\nB", -1, {"A", "", "B"}},
        {"A\r\n\nB", -1, {"A", "", "B"}},
        {"A\n\nB", -1, {"A", "", "B"}},
        {"A\r\rB", -1, {"A", "", "B"}},
        {"A\n", -1, {"A"}},
        {"\nA", -1, {"", "A"}},
        {"", -1, {}},
        // Without layers '#' breaks lines and "\#" is a literal '#'.
        {"a#b", -1, {"a", "b"}, false},
        {"a\\#b", -1, {"a#b"}, false},
        {"a#b", -1, {"a#b"}, true},
        // No wrapping: a negative width, and the no-wrap width itself.
        {"aaa bbb ccc", -1, {"aaa bbb ccc"}},
        {"aaa bbb ccc", kTextNoWrap, {"aaa bbb ccc"}},
        // Wrapping at the last space; the space at the break goes, trailing spaces too.
        {"aaa bbb ccc", 75, {"aaa bbb", "ccc"}},
        {"aaa bbbb", 55, {"aaa", "bbbb"}},
        {"ab    cd", 45, {"ab", " cd"}},
        {"ab cd", 50, {"ab cd"}},
        // A word longer than the width stays whole; so does one ending at a tab.
        {"abcdefgh ij", 35, {"abcdefgh", "ij"}},
        {"abcdefgh\tij", 35, {"abcdefgh", "ij"}},
        // Leading spaces are not measured and stay part of the line.
        {"  ab", 20, {"  ab"}},
        // Breaks inside wrapped text pair up as without wrapping.
        {"ab\r\ncd", 100, {"ab", "cd"}},
        {"ab\n\ncd", 100, {"ab", "", "cd"}},
        // Multi-byte characters are one character each.
        {"\xC3\xA9\xC3\xA9 \xE2\x82\xAC", 25, {"\xC3\xA9\xC3\xA9", "\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.text, c.width, c.layers), c.expected) << c.text << " " << c.width;
}

TEST(TextSplit, UnableToFitEndsTheTextWithTheCallStack)
{
    struct Case {
        const char* text;
        int width;
        Lines kept;
    };
    const Case cases[] = {
        {"ab\ncd", 5, {}},
        {"a\nWWW\nb", 20, {"a"}},
        {"ii WWW ii", 20, {"ii"}},
    };
    for (const Case& c : cases) {
        ConsoleCapture debug(g_DebugConsole);
        EXPECT_EQ(Split(c.text, c.width, true), c.kept) << c.text;
        const std::string expected =
            "string \"" + std::string(c.text) + "\" with width " + std::to_string(c.width) + " - unable to fit\ncallstack - ";
        EXPECT_EQ(debug.Text().rfind(expected, 0), 0u) << debug.Text();
        // Outside the VM the stack names that.
        EXPECT_NE(debug.Text().find("allocated_outside_vm"), std::string::npos) << debug.Text();
    }
    ConsoleCapture debug(g_DebugConsole);
    Split("fits", 100, true);
    EXPECT_EQ(debug.Text(), "");
}

TEST(TextSplit, SpaceClassMatchesTheWhiteSpaceTable)
{
    const uint32_t spaces[] = {0, 9, 10, 11, 12, 13, 32, 133, 5760, 6158, 8192, 8198, 8200, 8205, 8232, 8233, 8287, 12288};
    const uint32_t others[] = {8, 14, 31, 33, 160, 8199, 8206, 8231, 8234, 12287, 12289, 65279};
    for (uint32_t c : spaces) EXPECT_TRUE(GR_Text_IsSpace(c)) << c;
    for (uint32_t c : others) EXPECT_FALSE(GR_Text_IsSpace(c)) << c;
}

struct LaidLine {
    std::string text;
    float x, y, wordGap, width;
    bool paragraphEnd;
    int words;
    bool operator==(const LaidLine&) const = default;
};

void PrintTo(const LaidLine& l, std::ostream* os)
{
    *os << "{\"" << l.text << "\" x=" << l.x << " y=" << l.y << " gap=" << l.wordGap << " w=" << l.width
        << " end=" << l.paragraphEnd << " words=" << l.words << "}";
}

struct Layout {
    std::vector<LaidLine> lines;
    float widest = -1, height = -1;
};

Layout Lay(const char* text, int boxW, int boxH, int align, bool wrap, float letter = 0, float line = 0,
           float para = 0)
{
    FixedMeasures font;
    TextLines lines;
    Layout out;
    GR_Text_LayoutLines(font, text, &lines, boxW, boxH, align, wrap, letter, line, para, &out.widest, &out.height);
    for (TextLine* l = lines.first; l; l = l->next)
        out.lines.push_back({pwtest::Narrow(l->text), l->x, l->y, l->wordGap, l->width, l->paragraphEnd, l->wordCount});
    GR_Text_FreeLines(&lines);
    return out;
}

TEST(TextLayout, ParagraphsWrapAlignAndJustify)
{
    struct Case {
        const char* name;
        Layout got;
        std::vector<LaidLine> lines;
        float widest, height;
    };
    const Case cases[] = {
        // Runs of breaks make no empty lines; without wrapping only the last paragraph ends one.
        {"no wrap", Lay("A\n\nB", 100, 100, 0, false),
         {{"A", 0, 0, 0, 10, false, 0}, {"B", 0, 12, 0, 10, true, 0}}, 10, 24},
        {"leading run", Lay("\nAB", 100, 100, 0, false),
         {{"", 0, 0, 0, 0, false, 0}, {"AB", 0, 12, 0, 20, true, 0}}, 20, 24},
        // Wrapping at 70: words of 30 and 20 with spaces of 10; several spaces collapse to one.
        {"wrap", Lay("aaa bb   cc dddd", 70, 100, 0, true),
         {{"aaa bb", 0, 0, 0, 60, false, 2}, {"cc dddd", 0, 12, 0, 70, true, 2}}, 70, 24},
        // A word wider than the box is a line of its own.
        {"long word", Lay("ab cccccccc de", 50, 100, 0, true),
         {{"ab", 0, 0, 0, 20, false, 1}, {"cccccccc", 0, 12, 0, 80, false, 1}, {"de", 0, 24, 0, 20, true, 1}},
         80, 36},
        {"long first word", Lay("cccccccc de", 50, 100, 0, true),
         {{"cccccccc", 0, 0, 0, 80, false, 1}, {"de", 0, 12, 0, 20, true, 1}}, 80, 24},
        // Paragraph spacing follows each paragraph; a blank paragraph takes its line and spacing.
        {"spacings", Lay("aa\n  \nbb", 100, 100, 0, true, 0, 2, 5),
         {{"aa", 0, 0, 0, 20, true, 1}, {"bb", 0, 38, 0, 20, true, 1}}, 20, 50},
        // Letter spacing widens words and spaces; the line's width is measured over its text.
        {"letter spacing", Lay("ab cd", 100, 100, 0, true, 1),
         {{"ab cd", 0, 0, 0, 54, true, 2}}, 54, 12},
        // Centre and right against the box when wrapping, against the widest line otherwise.
        {"centre wrap", Lay("ab\nabcd", 100, 100, 1, true),
         {{"ab", 40, 0, 0, 20, true, 1}, {"abcd", 30, 12, 0, 40, true, 1}}, 40, 24},
        {"right no wrap", Lay("ab\nabcd", 100, 100, 2, false),
         {{"ab", 20, 0, 0, 20, false, 0}, {"abcd", 0, 12, 0, 40, true, 0}}, 40, 24},
        // Justify: the last line of a paragraph and one-word lines keep their gap at 0.
        {"justify", Lay("aa bb cc dd ee\nff", 85, 100, 3, true),
         {{"aa bb cc", 0, 0, 2.5f, 80, false, 3}, {"dd ee", 0, 12, 0, 50, true, 2}, {"ff", 0, 24, 0, 20, true, 1}},
         80, 36},
        {"justify one word", Lay("aaaaaaa bb", 70, 100, 3, true),
         {{"aaaaaaa", 0, 0, 0, 70, false, 1}, {"bb", 0, 12, 0, 20, true, 1}}, 70, 24},
        // Vertical alignment moves every line by the box's spare height (wrapping only).
        {"middle", Lay("ab", 100, 40, 1 << 8, true), {{"ab", 0, 14, 0, 20, true, 1}}, 20, 12},
        {"bottom", Lay("ab", 100, 40, 2 << 8, true), {{"ab", 0, 28, 0, 20, true, 1}}, 20, 12},
        {"bottom no wrap", Lay("ab", 100, 40, 2 << 8, false), {{"ab", 0, 0, 0, 20, true, 0}}, 20, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.lines, c.lines) << c.name;
        EXPECT_FLOAT_EQ(c.got.widest, c.widest) << c.name;
        EXPECT_FLOAT_EQ(c.got.height, c.height) << c.name;
    }
}

TEST(TextLayout, NullTextGivesNoLines)
{
    FixedMeasures font;
    TextLines lines;
    float widest = 5, height = 5;
    GR_Text_LayoutLines(font, nullptr, &lines, 10, 10, 0, true, 0, 0, 0, &widest, &height);
    EXPECT_EQ(lines.count, 0);
    EXPECT_EQ(widest, 0);
    GR_Text_SplitLines(font, nullptr, 10, &lines);
    EXPECT_EQ(lines.first, nullptr);
}

}  // namespace
