/*
 * Keeps one static text state and turns whole strings into positioned lines for the font drawing
 * functions. A draw or measure call takes the active font, splits the text into lines that live
 * only for that call, and works through them from top to bottom; the two alignments move the block
 * and each line of it. Box layout takes another path: GR_Text_SelectFont fixes the font,
 * GR_Text_LayoutLines fills the caller's lines, and GR_Text_DrawLayout draws them. Layout and
 * drawing must run under the same selection, or the glyphs no longer match the stored positions.
 */
#include "gfx/text_draw.h"

#include <algorithm>
#include <cmath>

#include "core/overlay_markers.h"
#include "assets/font.h"
#include "core/console.h"
#include "gfx/colour.h"
#include "gfx/font_draw.h"
#include "world/run_state.h"

namespace {

// Fonts are remembered by index, not by pointer, so each use can ask Font_Exists again after a
// font was deleted. Only defaultFont is a pointer held across calls, and this state owns it.
struct TextState {
    int font = -1;
    int halign = 0;
    int valign = 0;
    CFontPW* defaultFont = nullptr;
    int selected = -1;  // the font index the layout path draws with (-1: the default font)
};
TextState g_text;

CFontPW* DefaultFont()
{
    // The font is built with the g_LayersMode of the first call that needs it; a later change of
    // mode does not rebuild it. A failed creation leaves null and is tried again at the next call.
    if (!g_text.defaultFont) g_text.defaultFont = Font_CreateDefault(g_LayersMode);
    return g_text.defaultFont;
}

// A font deleted since its selection gives way to the default font.
CFontPW* SelectedFont() { return Font_Exists(g_text.selected) ? Font_Get(g_text.selected) : DefaultFont(); }

// Drops the top byte of the draw colour, which GR_Text_Reset sets to 0xFF; the draw functions get
// their alpha separately.
int DrawColourRGB() { return GR_GetColour() & 0xFFFFFF; }

// Lines of `text` broken for `width` with `font`, freed when it goes.
struct SplitText {
    TextLines lines;
    SplitText(CFontPW* font, const char* text, int width)
    {
        FontMeasures m(font);
        GR_Text_SplitLines(m, text, width, &lines);
    }
    ~SplitText() { GR_Text_FreeLines(&lines); }
    // The destructor frees the lines, so a copy would free the same nodes and buffer twice.
    SplitText(const SplitText&) = delete;
    SplitText& operator=(const SplitText&) = delete;
};

int HorizontalOffset(int w)
{
    if (g_text.halign == 1) return -(w / 2);
    if (g_text.halign == 2) return -w;
    return 0;
}

// Upright drawing shared by the plain and the gradient form.
template <class DrawLine>
void DrawUpright(float x, float y, const char* text, int separation, int width, DrawLine draw)
{
    CFontPW* font = GR_Text_ActiveFont();
    if (!font || !text) return;
    SplitText split(font, text, width);
    if (separation < 0) separation = font->GetLineHeight();
    const int n = split.lines.count;
    // Each line counts with a full separation, empty ones too, and the half is an integer: 3 lines
    // at 15 give 45 / 2 = 22.
    if (g_text.valign == 1) y -= static_cast<float>((n * separation) / 2);
    else if (g_text.valign == 2) y -= static_cast<float>(n * separation);
    for (TextLine* l = split.lines.first; l; l = l->next) {
        if (l->text[0] != 0) {
            // Left-aligned lines need no measure.
            const int w = g_text.halign != 0 ? font->MeasureLine(l->text, 0) : 0;
            draw(*font, x + static_cast<float>(HorizontalOffset(w)), y, l->text);
        }
        // Outside the test on purpose: an empty line draws nothing but still takes up its height.
        y += static_cast<float>(separation);
    }
}

template <class DrawLine>
void DrawTurned(float x, float y, const char* text, int separation, int width, float xscale, float yscale, float angle,
                DrawLine draw)
{
    CFontPW* font = GR_Text_ActiveFont();
    if (!font || !text) return;
    SplitText split(font, text, width);
    if (separation < 0) separation = font->GetLineHeight();
    const double rad = static_cast<double>(angle) * M_PI / 180.0;
    const float s = static_cast<float>(std::sin(rad)), c = static_cast<float>(std::cos(rad));
    // The step from one line to the next, turned with the text. Angle 0 gives (0, yscale *
    // separation); at 90 degrees s is 1 and c is 0, so lines follow each other towards larger x.
    const float downX = s * yscale * static_cast<float>(separation), downY = c * yscale * static_cast<float>(separation);
    const float n = static_cast<float>(split.lines.count);
    if (g_text.valign == 1) {
        // The block moves back along the turned step rather than straight up, so the anchor stays
        // in place at any angle.
        x -= downX * n / 2;
        y -= downY * n / 2;
    } else if (g_text.valign == 2) {
        x -= downX * n;
        y -= downY * n;
    }
    for (TextLine* l = split.lines.first; l; l = l->next) {
        if (l->text[0] != 0) {
            const float w = g_text.halign != 0 ? static_cast<float>(font->MeasureLine(l->text, 0)) : 0.0f;
            float o = 0;
            if (g_text.halign == 1) o = -(xscale * w * 0.5f);
            else if (g_text.halign == 2) o = -(xscale * w);
            draw(*font, x + o * c, y - o * s, l->text, xscale * font->xScale, yscale * font->yScale);
        }
        x += downX;
        y += downY;
    }
}

}  // namespace

int FontMeasures::GlyphAdvance(uint32_t ch) const { return font_->GetGlyphAdvance(static_cast<int>(ch)); }
int FontMeasures::MeasureLine(const uint32_t* text, float separation) const
{
    return font_->MeasureLine(text, separation);
}
float FontMeasures::MeasureChars(const uint32_t* text, int count, float separation) const
{
    return font_->MeasureChars(text, count, separation);
}
// Box layout takes its line height from this raw field, whereas whole-text drawing spaces its
// lines by GetLineHeight().
int FontMeasures::UnscaledLineHeight() const { return font_->lineHeight; }

void GR_Text_SetFont(int font)
{
    if (Font_Exists(font)) {
        g_text.font = font;
    } else {
        // An unknown index is stored as -1, so GR_Text_GetFont reports -1 afterwards; the default
        // font is made at once instead of at the first draw.
        g_text.font = -1;
        DefaultFont();
    }
}
int GR_Text_GetFont() { return g_text.font; }
void GR_Text_SetHAlign(int align) { g_text.halign = align >= 0 && align <= 2 ? align : 0; }
int GR_Text_GetHAlign() { return g_text.halign; }
void GR_Text_SetVAlign(int align) { g_text.valign = align >= 0 && align <= 2 ? align : 0; }
int GR_Text_GetVAlign() { return g_text.valign; }

CFontPW* GR_Text_ActiveFont()
{
    // Checked on each call because the font may have been deleted since it was set. The stored
    // index stays as it is, so GR_Text_GetFont can still return it.
    if (Font_Exists(g_text.font)) return Font_Get(g_text.font);
    return DefaultFont();
}

void GR_Text_SelectFont()
{
    // Takes a snapshot: a later GR_Text_SetFont does not reach the layout functions until this
    // runs again.
    g_text.selected = Font_Exists(g_text.font) ? g_text.font : -1;
    if (g_text.selected < 0) DefaultFont();
}

void GR_Text_Draw(float x, float y, const char* text, int separation, int width)
{
    OverlayMarkerScope marker(kMarkerText, "Text");
    const int colour = DrawColourRGB();
    const float alpha = GR_GetAlpha();
    DrawUpright(x, y, text, separation, width, [&](CFontPW& f, float lx, float ly, const uint32_t* line) {
        FontPW_Draw(f, lx, ly, line, colour, alpha);
    });
}

void GR_Text_DrawColour(float x, float y, const char* text, int separation, int width, int c1, int c2, int c3,
                        int c4, float alpha)
{
    DrawUpright(x, y, text, separation, width, [&](CFontPW& f, float lx, float ly, const uint32_t* line) {
        FontPW_DrawColour(f, lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xscale,
                             float yscale, float angle)
{
    OverlayMarkerScope marker(kMarkerText, "Text");
    const int colour = DrawColourRGB();
    const float alpha = GR_GetAlpha();
    DrawTurned(x, y, text, separation, width, xscale, yscale, angle,
               [&](CFontPW& f, float lx, float ly, const uint32_t* line, float sx, float sy) {
                   FontPW_DrawTransformed(f, lx, ly, line, sx, sy, angle, colour, alpha);
               });
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xscale,
                                   float yscale, float angle, int c1, int c2, int c3, int c4, float alpha)
{
    DrawTurned(x, y, text, separation, width, xscale, yscale, angle,
               [&](CFontPW& f, float lx, float ly, const uint32_t* line, float sx, float sy) {
                   FontPW_DrawTransformedColour(f, lx, ly, line, sx, sy, angle, c1, c2, c3, c4, alpha);
               });
}

int GR_Text_GetWidth(const char* text, int, int width)
{
    CFontPW* font = GR_Text_ActiveFont();
    if (!font || !text) return 0;
    SplitText split(font, text, width);
    int widest = 0;
    // The maximum starts at 0, so a text without lines measures 0.
    for (TextLine* l = split.lines.first; l; l = l->next) widest = std::max(widest, font->MeasureLine(l->text, 0));
    return widest;
}

int GR_Text_GetHeight(const char* text, int separation, int width)
{
    CFontPW* font = GR_Text_ActiveFont();
    if (!font || !text) return 0;
    SplitText split(font, text, width);
    if (split.lines.count == 0) return 0;
    if (separation < 0) separation = font->GetLineHeight();
    // The last line adds its own height instead of a separation: 3 lines of height 20 at
    // separation 30 give 20 + 2 * 30 = 80.
    return font->GetLineHeight() + separation * (split.lines.count - 1);
}

void GR_Text_LayoutLines(const char* text, TextLines* lines, int boxWidth, int boxHeight, int alignment, bool wrap,
                         float letterSpacing, float lineSpacing, float paragraphSpacing, float* widest,
                         float* totalHeight)
{
    CFontPW* font = SelectedFont();
    if (!font) {
        // Without a font, lines from an earlier layout are dropped, while widest and totalHeight
        // keep whatever the caller had in them.
        GR_Text_FreeLines(lines);
        return;
    }
    FontMeasures m(font);
    GR_Text_LayoutLines(m, text, lines, boxWidth, boxHeight, alignment, wrap, letterSpacing, lineSpacing,
                        paragraphSpacing, widest, totalHeight);
}

int GR_Text_DrawLayout(float x, float y, TextLines* lines, float letterSpacing, float, float)
{
    CFontPW* font = SelectedFont();
    if (font && lines) {
        const int colour = DrawColourRGB();
        const float alpha = GR_GetAlpha();
        for (TextLine* l = lines->first; l; l = l->next) {
            // Line positions are relative to the block, so (x, y) is its origin. The word gap is
            // worked out by the layout for justified lines.
            if (l->text[0] != 0)
                FontPW_DrawLayoutLine(*font, x + l->x, y + l->y, l->text, colour, alpha, letterSpacing, l->wordGap);
        }
    }
    // Null lines count as 0 and so return -1, the same as an empty layout.
    return (lines ? lines->count : 0) - 1;
}

void GR_Text_Reset()
{
    g_text.font = -1;
    g_text.halign = 0;
    g_text.valign = 0;
    g_text.selected = -1;
    g_DrawColour = 0xFF000000u;
    g_DrawAlpha = 255;
}

void GR_Text_Shutdown()
{
    // Fonts handed out earlier by GR_Text_ActiveFont may be this one and must not be used
    // afterwards. Clearing the pointer lets a later call build a new default font.
    delete g_text.defaultFont;
    g_text.defaultFont = nullptr;
    GR_Text_Reset();
}
