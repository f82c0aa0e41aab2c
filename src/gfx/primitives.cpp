// Shapes and script primitives (see primitives.h).
#include "gfx/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/runtime_error.h"
#include "world/run_state.h"

namespace {

// Position and colour packed into 16 bytes. Alloc16 passes that size as the stride and the batch
// memory is written through this type, so field order and size must stay in step with it.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
// The 24-byte layout puts the texture coordinate first, then colour, then position.
// GR_PrimitiveEnd copies builder vertices into the batch byte for byte, so a change here must
// match the stride in Alloc24 and in that copy.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Shapes are drawn one pixel to the right and down, so that the pixel a point names is the
// one lit.
constexpr float kOffset = 1.0f;

// Segments in a full turn. The tables hold one entry more than this, so the limit of 64 needs 65
// of their 66 places.
int g_circleN = 24;
float g_cos[66];
float g_sin[66];

// The loop includes g_circleN itself, so the last entry repeats angle 0 to within rounding and
// callers can read entry i + 1 without wrapping. With 24 segments, entry 6 is the quarter turn
// (cosine about 0, sine about 1) and entry 24 closes the circle.
void BuildTables() {
    const float pi = 3.1415927f;
    for (int i = 0; i <= g_circleN; ++i) {
        const float a = 2.0f * static_cast<float>(i) * pi / static_cast<float>(g_circleN);
        g_cos[i] = std::cos(a);
        g_sin[i] = std::sin(a);
    }
}

// Turns a script colour into a vertex colour word using the current draw alpha. Functions that
// take uint32_t colours expect this to have been done already; those that take int32_t colours do
// it themselves.
uint32_t WithAlpha(int32_t colour) {
    return static_cast<uint32_t>(GR_ColourWithAlpha(colour, static_cast<int32_t>(g_DrawAlpha)));
}

// Can answer null, in which case callers draw nothing. The count asked for must equal the number
// of vertices the caller then writes.
V16* Alloc16(int kind, int count) {
    return static_cast<V16*>(GR_D3D_AllocVertices(kind, GR_D3D_WhiteTexture(), 16, count));
}
V24* Alloc24(int kind, int count) {
    return static_cast<V24*>(GR_D3D_AllocVertices(kind, GR_D3D_WhiteTexture(), 24, count));
}
V16 P16(float x, float y, uint32_t c) { return {x, y, g_DrawDepth, c}; }
V24 P24(float x, float y, uint32_t c) { return {0, 0, c, x, y, g_DrawDepth}; }

// The script-primitive builder.
constexpr int kMaxBuilderVertices = 1001;
// Filled between GR_PrimitiveBegin and GR_PrimitiveEnd. There is a single instance, so starting a
// second primitive discards the vertices of the first.
struct Builder {
    V24 vertices[kMaxBuilderVertices];
    int count = 0;
    int kind = 0;
    int texture = -1;
    GRTexture* grTexture = nullptr;
    // A page entry named by the handle: texture coordinates are taken inside its rectangle.
    const TPageEntry* page = nullptr;
    float textureWidth = 0, textureHeight = 0;
};
Builder g_builder;

// The texture a script handle names for the builder: -1 is none, a texture id or a page
// entry's handle names its texture (and the entry, with its texture's size, is kept);
// anything else is refused by the handle table.
GRTexture* ResolveBuilderTexture(int handle) {
    // Resolving a page handle also writes the page and texture size into g_builder, so those
    // fields must be cleared before this runs, not after.
    const TextureRef ref = TextureHandle_Require(handle);
    if (ref.kind != TextureRefKind::Texture && ref.kind != TextureRefKind::Page) return nullptr;
    if (ref.kind == TextureRefKind::Page && ref.page) {
        g_builder.page = ref.page;
        // Without a texture entry the sizes stay 0, and AddBuilderTexturedVertex then passes
        // coordinates through unscaled.
        if (const TextureEntry* t = Texture_GetEntry(ref.textureId)) {
            g_builder.textureWidth = t->width;
            g_builder.textureHeight = t->height;
        }
    }
    return Texture_GetHandle(ref.textureId);
}

void AddBuilderVertex(float x, float y, float u, float v, uint32_t colour) {
    // Index 1000 is the last one filled; further vertices are dropped silently and the primitive
    // is drawn from the first 1001.
    if (g_builder.count > kMaxBuilderVertices - 1) return;
    // The depth is read as each vertex is added, so a depth change between vertices affects only
    // the later ones.
    g_builder.vertices[g_builder.count++] = {u, v, colour, x, y, g_DrawDepth};
}

// Texture coordinates given over a page entry's image reach only that image on its page.
void AddBuilderTexturedVertex(float x, float y, float u, float v, uint32_t colour) {
    const TPageEntry* p = g_builder.page;
    if (p && g_builder.textureWidth > 0 && g_builder.textureHeight > 0) {
        // Maps 0..1 across the image to its place on the page. For an image 64 wide at x 128 on a
        // 512 wide texture, u = 0 gives 0.25, 0.5 gives 0.3125 and 1 gives 0.375.
        u = (static_cast<float>(p->crop_width) * u + static_cast<float>(p->x)) / g_builder.textureWidth;
        v = (static_cast<float>(p->crop_height) * v + static_cast<float>(p->y)) / g_builder.textureHeight;
    }
    AddBuilderVertex(x, y, u, v, colour);
}

// Unlike WithAlpha, this takes the alpha from its argument and ignores the current draw alpha.
uint32_t VertexColour(int32_t colour, float alpha) {
    return static_cast<uint32_t>(GR_ColourWithAlpha(colour, static_cast<int32_t>(GR_AlphaToByte(alpha))));
}

}  // namespace

// Until this or GR_SetCirclePrecision has run, the tables are all zero and every curve point falls
// on its centre.
void GR_InitCircleTables() {
    g_circleN = 24;
    BuildTables();
}

void GR_SetCirclePrecision(int count) {
    // Raises to 4 first, then rounds down to a multiple of 4 and caps at 64: 2 gives 4, 30 gives
    // 28, 100 gives 64. The round rectangle relies on the multiple of 4 to split the table into
    // exact quarters.
    int n = std::max(count, 4);
    n = n > 64 ? 64 : n - n % 4;
    g_circleN = n;
    BuildTables();
}

int GR_GetCirclePrecision() { return g_circleN; }

void GR_DrawPointColour(float x, float y, int32_t colour) {
    V16* v = Alloc16(kPrimPoints, 1);
    if (v) v[0] = P16(x + kOffset, y + kOffset, WithAlpha(colour));
}
void GR_DrawPoint(float x, float y) {
    V16* v = Alloc16(kPrimPoints, 1);
    if (v) v[0] = P16(x + kOffset, y + kOffset, g_DrawColour);
}

namespace {
void Line(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    V16* v = Alloc16(kPrimLines, 2);
    if (!v) return;
    v[0] = P16(x1 + kOffset, y1 + kOffset, c1);
    v[1] = P16(x2 + kOffset, y2 + kOffset, c2);
}

// Builds a quad by pushing both ends sideways by half the width; (-o, t) is the line's direction
// turned a quarter and scaled to that half width. From (0,0) to (10,0) with width 4, o is 0 and t
// is 2, so after the one-pixel shift the corners are (1,3), (11,3), (11,-1) and (1,-1).
void WideLine(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    const float length = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    // A line of no length has no direction to widen across, and the divisions below would be by
    // zero.
    if (length == 0.0f) return;
    const float h = width / 2;
    const float o = (y2 - y1) * h / length, t = (x2 - x1) * h / length;
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
    V16* v = Alloc16(kPrimFan, 4);
    if (!v) return;
    v[0] = P16(x1 - o, y1 + t, c1);
    v[1] = P16(x2 - o, y2 + t, c2);
    v[2] = P16(x2 + o, y2 - t, c2);
    v[3] = P16(x1 + o, y1 - t, c1);
}
}  // namespace

void GR_DrawLine(float x1, float y1, float x2, float y2) { Line(x1, y1, x2, y2, g_DrawColour, g_DrawColour); }
void GR_DrawLineColour(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2) {
    Line(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2));
}
void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width) {
    WideLine(x1, y1, x2, y2, width, g_DrawColour, g_DrawColour);
}
void GR_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, int32_t c1, int32_t c2) {
    WideLine(x1, y1, x2, y2, width, WithAlpha(c1), WithAlpha(c2));
}

void GR_DrawArrow(float x1, float y1, float x2, float y2, float size) {
    const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    const float length = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    if (length == 0.0f) return;
    // The head is never longer than the line itself.
    const float s = std::min(length, size);
    // (l, m) runs along the line for the head's length; a third of it, turned sideways, gives half
    // the base. For (0,0) to (10,0) with size 6 the tip is (11,1) and the base corners are (5,3)
    // and (5,-1).
    const float l = (x2 - x1) * s / length, m = (y2 - y1) * s / length;
    Line(x1, y1, x2, y2, g_DrawColour, g_DrawColour);
    V24* v = Alloc24(kPrimTriangles, 3);
    if (!v) return;
    const float hx = x2 + kOffset, hy = y2 + kOffset;
    v[0] = P24(hx - l - m / 3, hy - m + l / 3, g_DrawColour);
    v[1] = P24(hx, hy, g_DrawColour);
    v[2] = P24(hx - l + m / 3, hy - m - l / 3, g_DrawColour);
}

void GR_DrawRectangleColour(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                            bool outline) {
    // Only the second corner is shifted, which makes the far edge inclusive: x from 10 to 20
    // becomes 10 to 21, then 21.01 after the nudge off whole numbers.
    x2 += kOffset;
    y2 += kOffset;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 == std::floor(x2)) x2 += 0.01f;
    if (y2 == std::floor(y2)) y2 += 0.01f;
    // Colours belong to the sorted corners, clockwise on a y-down screen from the smallest x and
    // y, so swapping the corners in the call does not swap the colours.
    const uint32_t w1 = WithAlpha(c1), w2 = WithAlpha(c2), w3 = WithAlpha(c3), w4 = WithAlpha(c4);
    // Five vertices serve both kinds. The repeated first corner closes the outline; in the fan it
    // only adds a triangle of no area.
    V24* v = Alloc24(outline ? kPrimLineStrip : kPrimFan, 5);
    if (!v) return;
    v[0] = P24(x1, y1, w1);
    v[1] = P24(x2, y1, w2);
    v[2] = P24(x2, y2, w3);
    v[3] = P24(x1, y2, w4);
    v[4] = P24(x1, y1, w1);
    if (!outline) return;
    // The outline's corners are also drawn as points, each in its own corner colour.
    V24* p = Alloc24(kPrimPoints, 4);
    if (!p) return;
    p[0] = P24(x1, y1, w1);
    p[1] = P24(x2, y1, w2);
    p[2] = P24(x2, y2, w3);
    p[3] = P24(x1, y2, w4);
}

void GR_DrawRectangle(float x1, float y1, float x2, float y2, bool outline) {
    // The draw colour passes through WithAlpha again in the call below, whereas the other plain
    // shapes use the word as it stands.
    const int32_t c = static_cast<int32_t>(g_DrawColour);
    GR_DrawRectangleColour(x1, y1, x2, y2, c, c, c, c, outline);
}

// rx and ry are the full width and height of the corner ellipses, not radii, and are capped at the
// rectangle's size. The colours are used as ready vertex words. Reversed corners are fine, since
// only the absolute size and the midpoint are used.
void GR_DrawRoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre,
                            uint32_t edge, bool outline) {
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
    const float W = std::fabs(x2 - x1), H = std::fabs(y2 - y1);
    const float a = std::min(W, rx), b = std::min(H, ry);
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // Distance from the middle to each corner ellipse's centre. With W 100 and rx 20, B is 40 and
    // the arc's radius of 10 reaches the edge at 50. When rx is at least W, B is 0 and the left
    // and right arcs meet.
    const float B = W / 2 - a / 2, A = H / 2 - b / 2;
    const int n = g_circleN;
    // One centre, four arcs of n / 4 + 1 points and one closing point make n + 6; for n = 24 that
    // is 1 + 28 + 1 = 30.
    V24* v = Alloc24(outline ? kPrimLineStrip : kPrimFan, n + 6);
    if (!v) return;
    int k = 0;
    v[k++] = P24(cx, cy, centre);
    // The order follows the signs of cosine and sine in each quarter of the table. Both loop
    // bounds are inclusive, so a quarter's end angle is used twice, once about each neighbouring
    // centre, and the join between those two points is a straight side.
    const float centres[4][2] = {{cx + B, cy + A}, {cx - B, cy + A}, {cx - B, cy - A}, {cx + B, cy - A}};
    for (int q = 0; q < 4; ++q)
        for (int i = q * n / 4; i <= (q + 1) * n / 4; ++i)
            v[k++] = P24(centres[q][0] + a / 2 * g_cos[i], centres[q][1] + b / 2 * g_sin[i], edge);
    v[k++] = v[1];
    // Slot 0 holds the centre, which only a fan wants. Overwriting it with the first rim point
    // gives the strip a first segment of no length instead of a spoke from the middle.
    if (outline) v[0] = v[1];
}

namespace {
// Corners ordered, and the larger ones moved off whole numbers so their pixel is covered.
void NormaliseRound(float& x1, float& y1, float& x2, float& y2) {
    // This runs before GR_DrawRoundRectColour, which then shifts both corners by a pixel; the
    // fraction added here survives that shift.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 == std::floor(x2)) x2 += 0.01f;
    if (y2 == std::floor(y2)) y2 += 0.01f;
}
}  // namespace

void GR_DrawRoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline) {
    NormaliseRound(x1, y1, x2, y2);
    GR_DrawRoundRectColour(x1, y1, x2, y2, rx, ry, g_DrawColour, g_DrawColour, outline);
}

void GR_DrawRoundRectColourAlpha(float x1, float y1, float x2, float y2, float rx, float ry, int32_t c1, int32_t c2,
                                 bool outline) {
    NormaliseRound(x1, y1, x2, y2);
    GR_DrawRoundRectColour(x1, y1, x2, y2, rx, ry, WithAlpha(c1), WithAlpha(c2), outline);
}

namespace {
// The outline is a strip, so it needs a fourth vertex repeating the first to draw the last side.
void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset, x3 += kOffset, y3 += kOffset;
    V24* v = Alloc24(outline ? kPrimLineStrip : kPrimTriangles, outline ? 4 : 3);
    if (!v) return;
    v[0] = P24(x1, y1, c1);
    v[1] = P24(x2, y2, c2);
    v[2] = P24(x3, y3, c3);
    if (outline) v[3] = v[0];
}
}  // namespace

void GR_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, g_DrawColour, g_DrawColour, g_DrawColour, outline);
}
void GR_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, int32_t c1, int32_t c2,
                           int32_t c3, bool outline) {
    Triangle(x1, y1, x2, y2, x3, y3, WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), outline);
}

// The two points are opposite corners of the bounding box, in either order, and the colours are
// ready vertex words. Circles come here too, as a box of side 2r.
void GR_DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
    const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const int n = g_circleN;
    if (outline) {
        V16* v = Alloc16(kPrimLineStrip, n + 1);
        if (!v) return;
        for (int i = 0; i <= n; ++i) v[i] = P16(cx + rx * g_cos[i], cy + ry * g_sin[i], edge);
        return;
    }
    // Each segment is its own triangle from the centre, so the colour runs from centre to rim; 24
    // segments take 72 vertices. The last one reads table entry n, the repeat of angle 0.
    V16* v = Alloc16(kPrimTriangles, 3 * n);
    if (!v) return;
    for (int i = 0; i < n; ++i) {
        v[3 * i] = P16(cx, cy, centre);
        v[3 * i + 1] = P16(cx + rx * g_cos[i], cy + ry * g_sin[i], edge);
        v[3 * i + 2] = P16(cx + rx * g_cos[i + 1], cy + ry * g_sin[i + 1], edge);
    }
}

void GR_DrawEllipse(float x1, float y1, float x2, float y2, bool outline) {
    GR_DrawEllipseColour(x1, y1, x2, y2, g_DrawColour, g_DrawColour, outline);
}
void GR_DrawEllipseColourAlpha(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2, bool outline) {
    GR_DrawEllipseColour(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2), outline);
}
void GR_DrawCircle(float x, float y, float r, bool outline) {
    GR_DrawEllipseColour(x - r, y - r, x + r, y + r, g_DrawColour, g_DrawColour, outline);
}
void GR_DrawCircleColourAlpha(float x, float y, float r, int32_t c1, int32_t c2, bool outline) {
    GR_DrawEllipseColour(x - r, y - r, x + r, y + r, WithAlpha(c1), WithAlpha(c2), outline);
}

void GR_DrawButton(float x1, float y1, float x2, float y2, bool up) {
    uint32_t light = WithAlpha(0xFFFFFF), dark = WithAlpha(0x808080);
    // A pressed button swaps the two shades.
    if (!up) std::swap(light, dark);
    V24* v = Alloc24(kPrimTriangles, 6);
    if (v) {
        // The light triangle covers the top and left, the dark one the bottom and right, split
        // along the diagonal from (x2, y1) to (x1, y2). The face must be drawn afterwards, as it
        // covers all but the bevel at the rim.
        v[0] = P24(x1, y1, light);
        v[1] = P24(x2, y1, light);
        v[2] = P24(x1, y2, light);
        v[3] = P24(x1, y2, dark);
        v[4] = P24(x2, y2, dark);
        v[5] = P24(x2, y1, dark);
    }
    GR_DrawRectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

void GR_DrawHealthBar(float x1, float y1, float x2, float y2, float amount, int32_t back, int32_t minColour,
                      int32_t midColour, int32_t maxColour, int direction, bool showBack, bool showBorder) {
    if (showBack) {
        GR_DrawRectangleColour(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) GR_DrawRectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    // The amount is a percentage. At 0 no bar is drawn, but the background above already has been.
    const float t = std::clamp(amount, 0.0f, 100.0f);
    if (t == 0.0f) return;
    float bx1 = x1, by1 = y1, bx2 = x2, by2 = y2;
    // Chooses the edge the bar grows from: 1 right, 2 y1, 3 y2, anything else left. With x from 10
    // to 110 and 30 percent, the default fills 10 to 40 and direction 1 fills 80 to 110.
    switch (direction) {
        case 1: bx1 = x2 - (x2 - x1) * t / 100; break;
        case 2: by2 = y1 + (y2 - y1) * t / 100; break;
        case 3: by1 = y2 - (y2 - y1) * t / 100; break;
        default: bx2 = x1 + (x2 - x1) * t / 100; break;
    }
    // The colour blends in two halves: 25 percent is a 0.5 blend of minimum and middle, 50 is the
    // middle end of that blend, and 75 is a 0.5 blend of middle and maximum.
    const int32_t c = t <= 50 ? GR_MergeColour(minColour, midColour, t / 50) : GR_MergeColour(midColour, maxColour, (t - 50) / 50);
    GR_DrawRectangleColour(bx1, by1, bx2, by2, c, c, c, c, false);
    if (showBorder) GR_DrawRectangleColour(bx1, by1, bx2, by2, 0, 0, 0, 0, true);
}

void GR_FillTarget(uint32_t colour) {
    float saved[3][16];
    const int which[3] = {kMatrixWorld, kMatrixView, kMatrixProjection};
    // Saved in the order world, view, projection, which is the order GR_D3D_SetMatrices takes them
    // back in.
    for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(which[i], saved[i]);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrices(identity, identity, identity);
    // Pushed before culling is changed, so that the Pop at the end restores the caller's setting.
    g_GPUState.Push();
    GR_SetCulling(false);
    // The whole of clip space, whichever way up the target is.
    if (V16* v = Alloc16(kPrimTriangleStrip, 4)) {
        v[0] = {-1, -1, 0, colour};
        v[1] = {1, -1, 0, colour};
        v[2] = {-1, 1, 0, colour};
        v[3] = {1, 1, 0, colour};
    }
    // The quad has to leave the batch while the identity matrices and the culling change still
    // apply, so the flush comes before both are put back.
    GR_D3D_FlushVertices();
    GR_D3D_SetMatrices(saved[0], saved[1], saved[2]);
    g_GPUState.Pop();
}

// --- script primitives ---------------------------------------------------------------

void GR_PrimitiveBegin(int kind, int texture) {
    // Everything is reset before the handle is resolved; a page left from an earlier primitive
    // would otherwise remap the texture coordinates of this one.
    g_builder.count = 0;
    g_builder.kind = kind;
    g_builder.texture = texture;
    g_builder.grTexture = nullptr;
    g_builder.page = nullptr;
    g_builder.textureWidth = g_builder.textureHeight = 0;
    g_builder.grTexture = ResolveBuilderTexture(texture);
}

void GR_PrimitiveVertex(float x, float y) { AddBuilderVertex(x, y, 0, 0, g_DrawColour); }
void GR_PrimitiveVertexColour(float x, float y, int32_t colour, float alpha) {
    AddBuilderVertex(x, y, 0, 0, VertexColour(colour, alpha));
}
void GR_PrimitiveVertexTexture(float x, float y, float u, float v) {
    AddBuilderTexturedVertex(x, y, u, v, g_DrawColour);
}
void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, int32_t colour, float alpha) {
    AddBuilderTexturedVertex(x, y, u, v, VertexColour(colour, alpha));
}

// The primitive count only decides whether there is anything to draw: two vertices of a triangle
// strip give 0 and are skipped, three give 1. An unknown kind draws nothing. The builder is not
// emptied, so its count stands until the next GR_PrimitiveBegin.
void GR_PrimitiveEnd() {
    const int n = g_builder.count;
    int primitives = 0;
    switch (g_builder.kind) {
        case kPrimPoints: primitives = n; break;
        case kPrimLines: primitives = n / 2; break;
        case kPrimLineStrip: primitives = n - 1; break;
        case kPrimTriangles: primitives = n / 3; break;
        case kPrimTriangleStrip:
        case kPrimFan: primitives = n - 2; break;
        default: return;
    }
    if (primitives < 1) return;
    void* out = GR_D3D_AllocVertices(g_builder.kind, g_builder.grTexture, 24, n);
    if (out) std::memcpy(out, g_builder.vertices, sizeof(V24) * static_cast<size_t>(n));
}

int GR_PrimitiveVertexCount() { return g_builder.count; }
