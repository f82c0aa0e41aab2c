/*
 * Turns a line of code points into textured quads or sprite draws by moving a pen along the
 * baseline. The draw functions shift the start by the font's metrics, resolve what to draw from,
 * then hand WalkGlyphs a lambda that holds the pen by reference, places one glyph and advances. A
 * font with a sprite index never falls back to its texture. One-colour texture lines write their
 * vertices through EmitQuad; gradient lines first measure the line, then blend four corner colours
 * per glyph. A texture glyph that fails makes the lambda answer false, which ends the walk and is
 * returned.
 */
#include "gfx/font_draw.h"

#include <cmath>

#include "assets/font.h"
#include "assets/sprite.h"
#include "gfx/colour.h"
#include "gfx/colour_hsv.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"

namespace {

// Six 4-byte fields make 24 bytes, the size EmitQuad passes to GR_D3D_AllocVertices, so a change
// of layout has to change that number too.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The texture a font's glyphs are cut from, with the origin of its rectangle on it.
struct GlyphSource {
    TextureEntry* entry = nullptr;
    float px = 0, py = 0;
    float inset = 0;
};

// A texture page wins over a texture of the font's own. The own texture keeps the origin and inset
// at 0, as its glyph coordinates already count from its corner.
bool SourceOf(const CFontPW& font, GlyphSource* out)
{
    const FontTexture t = font.GetTexture();
    if (t.page) {
        out->entry = Texture_GetEntry(t.page->texture);
        out->px = t.page->x;
        out->py = t.page->y;
        out->inset = font.texelInset;
    } else if (t.textureId >= 0) {
        out->entry = Texture_GetEntry(t.textureId);
    }
    // EmitQuad dereferences the entry and its texture unchecked, so both are settled here, once
    // per line.
    return out->entry != nullptr && out->entry->texture != nullptr;
}

// Numbers the corners 0 to 3 in two colour bits: bit 0 is the low digit and bit 16 the high one.
// White 0xFFFFFF becomes 0xFEFFFE, 0xFEFFFF, 0xFFFFFE and 0xFFFFFF, a change of at most one step
// in red and blue.
void MarkCorners(uint32_t c[4])
{
    c[0] &= ~0x10001u;
    c[1] = (c[1] & ~0x10000u) | 1u;
    c[2] = (c[2] & ~1u) | 0x10000u;
    c[3] |= 0x10001u;
}

void LineColours(int colour, float alpha, uint32_t c[4])
{
    // The mask keeps stray high bits of the colour out of the alpha byte. Colour 0x0000FF at alpha
    // 0.5 gives 0x7F0000FF.
    const uint32_t word = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (Text_AlphaByte(alpha) << 24);
    c[0] = c[1] = c[2] = c[3] = word;
    if (g_CornerIdEnabled) MarkCorners(c);
}

// One glyph quad with corners top-left, top-right, bottom-right, bottom-left.
bool EmitQuad(const GlyphSource& src, const FontGlyph& g, const float px[4], const float py[4], const uint32_t c[4])
{
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, src.entry->texture, 24, 6));
    // No room in the batch: nothing has been written for this glyph, and the false travels up
    // through WalkGlyphs to the caller.
    if (v == nullptr) return false;
    const float i = src.inset;
    // The rectangle takes in the one-texel border around the glyph, widened by the inset. With g.x
    // 10, g.w 8 and no origin or inset, u runs from texel 9 to texel 19, which is 8 + 2 texels.
    const float u0 = (src.px + g.x - 1 - i) * src.entry->inverseWidth;
    const float v0 = (src.py + g.y - 1 - i) * src.entry->inverseHeight;
    const float u1 = (src.px + g.x - 1 + g.w + 2 + i) * src.entry->inverseWidth;
    const float v1 = (src.py + g.y - 1 + g.h + 2 + i) * src.entry->inverseHeight;
    const float z = g_DrawDepth;
    v[0] = {u0, v0, c[0], px[0], py[0], z};
    v[1] = {u1, v0, c[1], px[1], py[1], z};
    v[2] = {u1, v1, c[2], px[2], py[2], z};
    // The two triangles share the diagonal from top-left to bottom-right, so those two corners are
    // repeated in slots 3 and 5.
    v[3] = v[2];
    v[4] = {u0, v1, c[3], px[3], py[3], z};
    v[5] = v[0];
    return true;
}

// An upright quad from its edges.
bool EmitBox(const GlyphSource& src, const FontGlyph& g, float left, float top, float right, float bottom,
             const uint32_t c[4])
{
    const float px[4] = {left, right, right, left};
    const float py[4] = {top, top, bottom, bottom};
    return EmitQuad(src, g, px, py, c);
}

// The kerning the glyph takes after `previous` (0: none), before scaling.
float Kerning(int previous, const FontGlyph* g)
{
    // Code 0 ends a line and so never names a real glyph, which frees it to mean that there is no
    // neighbour to kern against.
    if (previous == 0 || g->kerningCount <= 0) return 0;
    const FontKerningPair* k = CFontPW::FindKerning(previous, g);
    return k ? static_cast<float>(k->amount) : 0.0f;
}

// The gradient corners of a glyph spanning [p, p + advance) of a line w wide.
void GradientColours(int c1, int c2, int c3, int c4, float p, float advance, float w, int out[4])
{
    // A line of zero width (glyphs without advance) takes the left-hand colours throughout.
    const float f0 = w > 0 ? p / w : 0.0f;
    const float f1 = w > 0 ? (p + advance) / w : 0.0f;
    out[0] = Colour_Merge(c1 & 0xFFFFFF, c2 & 0xFFFFFF, f0);
    out[1] = Colour_Merge(c1 & 0xFFFFFF, c2 & 0xFFFFFF, f1);
    out[2] = Colour_Merge(c4 & 0xFFFFFF, c3 & 0xFFFFFF, f1);
    out[3] = Colour_Merge(c4 & 0xFFFFFF, c3 & 0xFFFFFF, f0);
}

// Walks the glyphs of a line: `each(glyph, code, kerning)` gets every glyph found, with the unscaled kerning it
// takes after the glyph before it; `missing(code)` gets every code the font has no glyph for. Stops, answering
// false, as soon as `each` answers false.
template <class Each, class Missing>
bool WalkGlyphs(CFontPW& font, const uint32_t* text, Each each, Missing missing)
{
    int previous = 0;
    for (; *text; ++text) {
        const FontGlyph* g = font.FindGlyph(static_cast<int>(*text));
        if (!g) {
            // A missing glyph breaks the pair, so the next glyph takes no kerning from the one
            // before the gap.
            previous = 0;
            missing(*text);
            continue;
        }
        if (!each(*g, *text, Kerning(previous, g))) return false;
        previous = static_cast<int>(*text);
    }
    return true;
}

// The form for callers to whom missing codes take no room: the pen stays where it was.
template <class Each>
bool WalkGlyphs(CFontPW& font, const uint32_t* text, Each each)
{
    return WalkGlyphs(font, text, each, [](uint32_t) {});
}

// Sprite-font line drawing shared by the upright and the turned forms; false when the font is not a sprite font.
bool DrawSpriteLine(CFontPW& font, float x, float y, const uint32_t* text, float sx, float sy, float angle, int colour,
                    float alpha)
{
    // The answer says whether the line has been dealt with, not whether something was drawn. A
    // sprite index that finds no sprite still answers true, which keeps the caller from going on
    // to the texture.
    if (font.sprite < 0) return false;
    CSprite* s = Sprite_Get(font.sprite);
    if (!s) return true;
    const float rad = angle * 0.017453292f;
    // An angle of exactly 0 skips the trigonometry. Otherwise the baseline runs along (c, -sn): at
    // 90 degrees an advance of 10 moves the pen 10 towards smaller y.
    const float c = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t ch, float) {
        // In a sprite font g.w holds the frame to draw, not a width. A space only moves the pen,
        // and kerning is ignored on this path.
        if (ch != 32) s->Draw(g.w, x + g.offset * c * sx, y - g.offset * sn * sx, sx, sy, angle, colour, alpha);
        x += g.advance * c * sx;
        y -= g.advance * sn * sx;
        return true;
    });
    return true;
}

// The texture and colours of a one-colour line; false when there is no texture to draw from.
bool LineSource(const CFontPW& font, int colour, float alpha, GlyphSource* src, uint32_t c[4])
{
    // On failure the colours stay unset, so callers must leave before they use them.
    if (!SourceOf(font, src)) return false;
    LineColours(colour, alpha, c);
    return true;
}

// An upright glyph quad, its bordered box at (left, top) scaled by (sx, sy) and grown by the source's inset.
bool EmitScaled(const GlyphSource& src, const FontGlyph& g, float left, float top, float sx, float sy,
                const uint32_t c[4])
{
    const float i = src.inset;
    // The border is scaled with the glyph, the inset is not. With g.w 8, sx 2, inset 0.5 and left
    // 10, the box runs from 9.5 to 30.5.
    return EmitBox(src, g, left - i, top - i, left + (g.w + 2) * sx + i, top + (g.h + 2) * sy + i, c);
}

// What a gradient line is drawn from: the font's sprite, or with none its texture; false when there is neither.
bool GradientSource(CFontPW& font, FontTexture* tex, CSprite** s)
{
    *tex = font.GetTexture();
    *s = font.sprite >= 0 ? Sprite_Get(font.sprite) : nullptr;
    // After a true answer, a non-null sprite means the sprite path and a null one the texture
    // path; the draw lambdas choose by that alone.
    if (font.sprite >= 0) return *s != nullptr;
    return tex->page || tex->textureId >= 0;
}

// One gradient glyph from a sprite font's sprite.
void DrawSpriteGlyph(CSprite* s, const FontGlyph& g, float x, float y, float sx, float sy, float angle, const int q[4],
                     float alpha)
{
    // The part drawn is the sprite's whole width by height, and g.w again picks the frame.
    s->DrawGeneral(g.w, 0, 0, static_cast<float>(s->width), static_cast<float>(s->height), x, y, sx, sy, angle, q[0],
                   q[1], q[2], q[3], alpha);
}

// One gradient glyph, with its one-pixel border, from the font's texture.
bool DrawTextureGlyph(const FontTexture& tex, const FontGlyph& g, float x, float y, float sx, float sy, float rot,
                      const int q[4], float alpha)
{
    const float gx = g.x - 1.0f, gy = g.y - 1.0f, gw = g.w + 2.0f, gh = g.h + 2.0f;
    return tex.page ? TPE_DrawGeneral(const_cast<TPageEntry*>(tex.page), gx, gy, gw, gh, x, y, sx, sy, rot, q[0], q[1],
                                      q[2], q[3], alpha)
                    : Texture_DrawGeneral(tex.textureId, gx, gy, gw, gh, x, y, sx, sy, rot, q[0], q[1], q[2], q[3],
                                          alpha);
}

}  // namespace

uint32_t Text_AlphaByte(float alpha)
{
    const float a = std::trunc(alpha * 255.0f);
    // The negated test also catches NaN, and the clamp comes before the cast because converting an
    // out-of-range float to an integer is undefined. Alpha 0.5 gives 127, 1.0 gives 255.
    if (!(a > 0)) return 0;
    return a > 255 ? 255u : static_cast<uint32_t>(a);
}

bool FontPW_Draw(CFontPW& font, float x, float y, const uint32_t* text, int colour, float alpha)
{
    const float xs = font.xScale, ys = font.yScale;
    y -= static_cast<float>(font.ascenderOffset) * ys;
    if (DrawSpriteLine(font, x, y, text, xs, ys, 0, colour, alpha)) return true;
    GlyphSource src;
    uint32_t c[4];
    // A font without a usable texture draws nothing but answers true, since false is kept for a
    // full batch.
    if (!LineSource(font, colour, alpha, &src, c)) return true;
    return WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t, float kerning) {
        x += kerning * xs;
        // The step back for the border is one unscaled pixel here, whereas the upright branch of
        // FontPW_DrawTransformed steps back by sx and sy.
        if (!EmitScaled(src, g, x + g.offset * xs - 1, y - 1, xs, ys, c)) return false;
        x += g.advance * xs;
        return true;
    });
}

bool FontPW_DrawColour(CFontPW& font, float x, float y, const uint32_t* text, int c1, int c2, int c3, int c4,
                       float alpha)
{
    const float xs = font.xScale, ys = font.yScale;
    y -= static_cast<float>(font.ascenderOffset) * ys;
    // The whole line is measured before the first glyph, because each glyph's colours depend on
    // its share of the full width.
    const float w = static_cast<float>(font.MeasureLine(text, 0));
    FontTexture tex;
    CSprite* s;
    if (!GradientSource(font, &tex, &s)) return true;
    float p = 0;
    return WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t ch, float kerning) {
        const float advance = g.advance * xs;
        int q[4];
        GradientColours(c1, c2, c3, c4, p, advance, w, q);
        if (s) {
            if (ch != 32) DrawSpriteGlyph(s, g, x + g.offset * xs, y, xs, ys, 0, q, alpha);
        } else {
            x += kerning * xs;
            if (!DrawTextureGlyph(tex, g, x + g.offset * xs - 1, y - 1, xs, ys, 0, q, alpha)) return false;
        }
        x += advance;
        // p is the distance along the gradient: it starts at 0 wherever x does, and leaves kerning
        // out.
        p += advance;
        return true;
    });
}

bool FontPW_DrawTransformed(CFontPW& font, float x, float y, const uint32_t* text, float sx, float sy, float angle,
                            int colour, float alpha)
{
    // Angles under 0.001 degrees count as upright, which gives exact factors of 1 and 0 and the
    // plain box below.
    const bool turned = std::fabs(angle) >= 0.001f;
    const float sn = turned ? std::sin(angle * 0.017453292f) : 0.0f;
    const float c = turned ? std::cos(angle * 0.017453292f) : 1.0f;
    const float asc = static_cast<float>(font.ascenderOffset);
    // The ascender offset is taken off along the line's own downward direction, (sn, c). At 90
    // degrees the shift falls wholly on x.
    x -= sn * sy * asc;
    y -= c * sy * asc;
    if (DrawSpriteLine(font, x, y, text, sx, sy, turned ? angle : 0, colour, alpha)) return true;
    GlyphSource src;
    uint32_t cols[4];
    if (!LineSource(font, colour, alpha, &src, cols)) return true;
    const float i = src.inset;
    return WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t, float kerning) {
        const float k = kerning * sx;
        x += k * c;
        y -= k * sn;
        bool ok;
        if (!turned) {
            // The one-pixel border is scaled with the glyph here.
            ok = EmitScaled(src, g, x + (g.offset - 1) * sx, y - sy, sx, sy, cols);
        } else {
            const float ox = x + g.offset * c * sx - 1, oy = y - g.offset * sn * sx - 1;
            // (tx, ty) runs along the top edge and (lx, ly) down the side. At 90 degrees and scale
            // 1, a bordered box of 10 by 12 gives (0, -10) and (12, 0).
            const float tx = (g.w + 2) * sx * c, ty = -(g.w + 2) * sx * sn;
            const float lx = (g.h + 2) * sy * sn, ly = (g.h + 2) * sy * c;
            const float px[4] = {ox - i, ox + tx - i, ox + tx + lx + i, ox + lx + i};
            const float py[4] = {oy - i, oy + ty - i, oy + ty + ly + i, oy + ly + i};
            ok = EmitQuad(src, g, px, py, cols);
        }
        if (!ok) return false;
        x += g.advance * c * sx;
        y -= g.advance * sn * sx;
        return true;
    });
}

bool FontPW_DrawTransformedColour(CFontPW& font, float x, float y, const uint32_t* text, float sx, float sy,
                                  float angle, int c1, int c2, int c3, int c4, float alpha)
{
    const float rad = angle * 0.017453292f;
    const float sn = std::sin(rad), c = std::cos(rad);
    const float asc = static_cast<float>(font.ascenderOffset);
    x -= sn * sy * asc;
    y -= c * sy * asc;
    const float w = static_cast<float>(font.MeasureLine(text, 0));
    FontTexture tex;
    CSprite* s;
    if (!GradientSource(font, &tex, &s)) return true;
    float p = 0;
    return WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t ch, float kerning) {
        // The gradient runs over the line as measured, in the font's own scale.
        const float advance = g.advance * font.xScale;
        int q[4];
        GradientColours(c1, c2, c3, c4, p, advance, w, q);
        if (s) {
            if (ch != 32) DrawSpriteGlyph(s, g, x + g.offset * c * sx, y - g.offset * sn * sx, sx, sy, angle, q, alpha);
        } else {
            const float k = kerning * sx;
            x += k * c;
            y -= k * sn;
            const float ax = x + (g.offset - 1) * c * sx - sn * sx, ay = y - (g.offset - 1) * sn * sx - c * sx;
            // The texture path takes the angle in radians, the sprite path above in degrees.
            if (!DrawTextureGlyph(tex, g, ax, ay, sx, sy, rad, q, alpha)) return false;
        }
        x += g.advance * c * sx;
        y -= g.advance * sn * sx;
        // p and w are both in the font's own scale, so sx does not shift the colours: halfway
        // along the line is 0.5 at any sx.
        p += advance;
        return true;
    });
}

bool FontPW_DrawLayoutLine(CFontPW& font, float x, float y, const uint32_t* text, int colour, float alpha,
                           float letterSpacing, float wordGap)
{
    const float xs = font.xScale, ys = font.yScale;
    // With line height 20, ascender 15 and ascender offset 1, the glyphs start 4 units below y,
    // times the vertical scale.
    y += static_cast<float>(font.lineHeight - font.ascender - font.ascenderOffset) * ys;
    if (font.sprite >= 0) {
        CSprite* s = Sprite_Get(font.sprite);
        if (!s) return true;
        WalkGlyphs(font, text, [&](const FontGlyph& g, uint32_t ch, float) {
            if (ch != 32) s->Draw(g.w, x + g.offset * xs, y, xs, ys, 0, colour, alpha);
            // Letter spacing and word gap are added as given, outside the font's scale.
            x += g.advance * xs + letterSpacing;
            if (ch == 32) x += wordGap;
            return true;
        });
        return true;
    }
    GlyphSource src;
    uint32_t c[4];
    if (!LineSource(font, colour, alpha, &src, c)) return true;
    // On this path a code without a glyph still takes its letter spacing, and a space its word
    // gap; on the sprite path above it takes no room.
    return WalkGlyphs(
        font, text,
        [&](const FontGlyph& g, uint32_t ch, float kerning) {
            x += kerning * xs;
            if (!EmitScaled(src, g, x + g.offset * xs - 1, y - 1, xs, ys, c)) return false;
            x += g.advance * xs + letterSpacing + (ch == 32 ? wordGap : 0.0f);
            return true;
        },
        [&](uint32_t ch) { x += letterSpacing + (ch == 32 ? wordGap : 0.0f); });
}
