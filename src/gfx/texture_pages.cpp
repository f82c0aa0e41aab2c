#include "gfx/texture_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/console.h"
#include "gfx/gpu_batch.h"
#include "gfx/colour.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_pixels.h"

namespace {

// The tiles a tiled draw lays along one axis, and in all, once it is cut to what can show: a
// tile smaller than a pixel or a visible area past an int would otherwise ask for more quads
// than any screen shows, or for a count no int holds. In all, one tile a pixel of the port
// with a border of two each side, so 1-pixel tiles fill a full view, and never fewer than
// kMaxTiles.
constexpr int64_t kMaxTilesAnAxis = 65536;
constexpr int64_t kMaxTiles = int64_t{1} << 20;

TexturePageHooks g_hooks;

// The visible area {left, top, right, bottom}: the frame's, or the viewport's when no frame
// says. False when it cannot bound what shows (the draw's plane reaches its horizon in view): the area is then the
// frame's as given, and a draw with an extent of its own should not be cut to it.
bool VisibleArea(double area[4])
{
    if (g_hooks.visibleArea) {
        float a[4];
        const bool bounds = g_hooks.visibleArea(a);
        std::copy(a, a + 4, area);
        return bounds;
    }
    int vx, vy, vw, vh;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    area[0] = vx;
    area[1] = vy;
    area[2] = double(vx) + vw;
    area[3] = double(vy) + vh;
    return true;
}

// The rows allowed once the columns are known, so that the two together keep to the bound.
int64_t MostRows(int64_t cols)
{
    return std::min(kMaxTilesAnAxis, std::max<int64_t>(1, TiledDraw_MostTiles() / std::max<int64_t>(cols, 1)));
}

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

float Depth() { return g_hooks.drawDepth ? g_hooks.drawDepth() : 0.0f; }

// Script alpha to a vertex alpha byte: truncated, or rounded where the caller says so.
uint32_t AlphaByte(float alpha, bool round)
{
    const float a = round ? std::nearbyint(alpha * 255.0f) : std::trunc(alpha * 255.0f);
    if (!(a > 0)) return 0;
    return a > 255 ? 255u : static_cast<uint32_t>(a);
}
uint32_t Word(int colour, uint32_t alpha) { return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (alpha << 24); }

// Corner numbers in the lowest bits of red and blue when the shader asks for them.
void MarkCorners(uint32_t c[4])
{
    c[0] &= ~0x10001u;
    c[1] = (c[1] & ~0x10000u) | 1u;
    c[2] = (c[2] & ~1u) | 0x10000u;
    c[3] |= 0x10001u;
}

// The four corner words (top-left, top-right, bottom-right, bottom-left) of a page quad: the
// core's colour words, corner ids included when the shader asks for them.
void QuadColours(int colour, float alpha, uint32_t out[4])
{
    const uint32_t* words = Colour_MakeQuadColours(colour, alpha);
    std::copy(words, words + 4, out);
}

struct Turn {
    float s = 0, c = 1;
    bool on = false;
    Turn(float angle, float threshold)
    {
        if (std::fabs(angle) >= threshold) {
            s = std::sin(angle);
            c = std::cos(angle);
            on = true;
        }
    }
    // (px, py) relative to the anchor (ax, ay); a positive angle turns counter-clockwise on screen.
    void Place(float ax, float ay, float px, float py, float* ox, float* oy) const
    {
        if (!on) {
            *ox = ax + px;
            *oy = ay + py;
            return;
        }
        *ox = ax + px * c + py * s;
        *oy = ay - px * s + py * c;
    }
    // The corners top-left, top-right, bottom-right, bottom-left of a box about the anchor.
    void Box(float ax, float ay, float left, float top, float right, float bottom, float px[4], float py[4]) const
    {
        Place(ax, ay, left, top, &px[0], &py[0]);
        Place(ax, ay, right, top, &px[1], &py[1]);
        Place(ax, ay, right, bottom, &px[2], &py[2]);
        Place(ax, ay, left, bottom, &px[3], &py[3]);
    }
};

TextureEntry* PageTexture(const TPageEntry* tpe) { return tpe ? Texture_GetEntry(tpe->texture) : nullptr; }

// Six vertices of a quad given by its corners top-left, top-right, bottom-right, bottom-left.
void WriteQuad(Vertex* v, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
               const uint32_t c[4], float z)
{
    v[0] = {u0, v0, c[0], px[0], py[0], z};
    v[1] = {u1, v0, c[1], px[1], py[1], z};
    v[2] = {u1, v1, c[2], px[2], py[2], z};
    v[3] = v[2];
    v[4] = {u0, v1, c[3], px[3], py[3], z};
    v[5] = v[0];
}

// Six vertices of one tile of a tiled page draw, its corner words bottom-left, top-left,
// top-right, bottom-right.
void WriteTile(Vertex* v, float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
               const uint32_t c[4], float z)
{
    v[0] = {u0, v1, c[0], left, bottom, z};
    v[1] = {u0, v0, c[1], left, top, z};
    v[2] = {u1, v0, c[2], right, top, z};
    v[3] = v[2];
    v[4] = {u1, v1, c[3], right, bottom, z};
    v[5] = v[0];
}

bool DrawBox(GRTexture* t, float left, float top, float right, float bottom, float ax, float ay, const Turn& turn,
             float u0, float v0, float u1, float v1, const uint32_t c[4])
{
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t, 24, 6));
    if (v == nullptr) return false;
    float px[4], py[4];
    turn.Box(ax, ay, left, top, right, bottom, px, py);
    WriteQuad(v, px, py, u0, v0, u1, v1, c, Depth());
    return true;
}

// Steps 1 and 2 of the part clipping: the part's left and top edges against the trim.
void ClipLeftTop(const TPageEntry* e, float* left, float* top, float* width, float* height, float* x, float* y,
                 float xscale, float yscale, float s, float c)
{
    if (*left < e->x_offset) {
        const float d = e->x_offset - *left;
        *width -= d;
        *x += d * c * xscale;
        *y -= d * s * yscale;
        *left = 0;
    } else {
        *left -= e->x_offset;
    }
    if (*top < e->y_offset) {
        const float d = e->y_offset - *top;
        *height -= d;
        *x += d * s * xscale;
        *y += d * c * yscale;
        *top = 0;
    } else {
        *top -= e->y_offset;
    }
}

bool g_joinRuns = true;

// The runs of tiles 0..n-1 along `axis` whose edges meet exactly, tile k spanning
// edge(k) = {low, high}: each run {first tile's low, last tile's high}. Empty when a tile may show
// another texel of its page laid on its own (`alone`: the texture holds no other).
template <class Edge>
std::vector<std::pair<float, float>> MeetingRuns(int axis, float z, bool alone, int64_t n, const Edge& edge)
{
    std::vector<std::pair<float, float>> runs;
    double scale = 0, offset = 0;
    if (!alone && !TiledDraw_ScreenAxis(axis, z, &scale, &offset)) return runs;
    for (int64_t k = 0; k < n; ++k) {
        const std::pair<float, float> e = edge(k);
        if (!alone && !TiledDraw_TileClearOfCentres(scale, offset, e.first, e.second)) return {};
        if (!runs.empty() && runs.back().second == e.first)
            runs.back().second = e.second;
        else
            runs.push_back(e);
    }
    return runs;
}

// One quad a pair of runs, every corner at texel (u, v): the tiles they join each show that
// texel alone. False when the batch has no room or the runs no memory.
// False with nothing laid (`*laid` false) where the tiles may not be joined.
template <class EdgeX, class EdgeY>
bool DrawJoinedRuns(GRTexture* texture, int64_t cols, int64_t rows, const EdgeX& edgeX, const EdgeY& edgeY, float u,
                    float v, const uint32_t c[4], float z, bool* laid)
{
    *laid = false;
    try {
        const bool alone = texture->width == 1 && texture->height == 1;
        const auto across = MeetingRuns(0, z, alone, cols, edgeX), down = MeetingRuns(1, z, alone, rows, edgeY);
        if (across.empty() || down.empty()) return true;
        *laid = true;
        for (const auto& ry : down)
            for (const auto& rx : across) {
                auto* out = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, 6));
                if (out == nullptr) return false;
                WriteTile(out, rx.first, ry.first, rx.second, ry.second, u, v, u, v, c, z);
            }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Near a plane's horizon: the corners of a tile kept whole by the split, or of the part of it
// that lies on the tiles' side as a fan of triangles, each corner's texture coordinates and
// colour (the nearest of the tile's corners, given top-left, top-right, bottom-right,
// bottom-left) following it. `whole` lays the tile as ever.
template <typename Whole>
bool LayKeptTile(GRTexture* t, const TiledPixelSplit& split, float left, float top, float right, float bottom,
                 float u0, float v0, float u1, float v1, const uint32_t c[4], float z, Whole whole)
{
    const double rect[4] = {left, top, right, bottom};
    double s[6], q[6];
    const int n = TiledDraw_KeepTile(split, rect, s, q);
    if (n < 3) return true;
    if (n == 4 && s[0] == 0 && q[0] == 0 && s[1] == 1 && q[1] == 0 && s[2] == 1 && q[2] == 1 && s[3] == 0 && q[3] == 1)
        return whole();
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t, 24, 3 * (n - 2)));
    if (v == nullptr) return false;
    const auto corner = [&](int k) {
        const auto a = static_cast<float>(s[k]), b = static_cast<float>(q[k]);
        const int nearest = b < 0.5f ? (a < 0.5f ? 0 : 1) : (a < 0.5f ? 3 : 2);
        return Vertex{u0 + a * (u1 - u0), v0 + b * (v1 - v0), c[nearest], left + a * (right - left),
                      top + b * (bottom - top), z};
    };
    for (int k = 1; k + 1 < n; ++k, v += 3) {
        v[0] = corner(0);
        v[1] = corner(k);
        v[2] = corner(k + 1);
    }
    return true;
}

// Lays the pixels that see cells smaller than themselves as quads of their own, each showing the
// texel `texel` finds under its centre in the corners' colours; the tiles for the rest are left
// to `split`. False when the batch has no room.
bool LayPixelQuadsOf(GRTexture* texture, const TiledPlaneMap& map, const TiledGrid& grid, const TiledTexelAt& texel,
                     const uint32_t corners[4], float z, TiledPixelSplit* split)
{
    return TiledDraw_LayPixelQuads(
        map, grid, TiledDraw_MostTiles(), texel,
        [&](const float* qx, const float* qy, float u, float v) {
            auto* w = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, 6));
            if (w == nullptr) return false;
            WriteQuad(w, qx, qy, u, v, u, v, corners, z);
            return true;
        },
        split);
}
}  // namespace

bool TiledDraw_VisibleArea(double area[4]) { return VisibleArea(area); }

int64_t TiledDraw_MostTiles()
{
    // The pixels that can show, not the port: a port set far past the target reaches no more. A
    // border of four each side: a turned draw's rows each reach past the port where they cross
    // its slanted edges.
    int sx, sy, sw, sh;
    GR_D3D_GetShownViewport(&sx, &sy, &sw, &sh);
    const int64_t w = std::clamp<int64_t>(sw, 0, kMaxTilesAnAxis) + 8, h = std::clamp<int64_t>(sh, 0, kMaxTilesAnAxis) + 8;
    return std::max(kMaxTiles, w * h);
}

void TexturePage_SetHooks(const TexturePageHooks& hooks) { g_hooks = hooks; }

void TiledDraw_SetJoinedRuns(bool on) { g_joinRuns = on; }

bool TiledDraw_JoinsOneTexelTiles(const GRTexture* texture, const uint32_t corners[4])
{
    if (!g_joinRuns || texture == nullptr || g_CornerIdEnabled) return false;
    if (corners[1] != corners[0] || corners[2] != corners[0] || corners[3] != corners[0]) return false;
    if (Shader_Current() != nullptr || Shader_Pending() != nullptr) return false;
    // Fog reads each corner's depth, and a texel is taken unblended only by point sampling at
    // the texture's one level.
    if (g_GPUState.GetRenderState(13) != 0) return false;
    if (g_GPUState.GetSamplerState(0, 0) != 0 || g_GPUState.GetSamplerState(0, 1) != 0 ||
        g_GPUState.GetSamplerState(0, 4) == 2)
        return false;
    const int mips = g_GPUState.GetSamplerState(0, 9);
    if (!(mips == 0 || (mips == 2 && (texture->flags & kTexMipmaps) == 0))) return false;
    // Row vectors: x reaches only clip X and y only clip Y; neither reaches depth or W.
    float m[16];
    GR_D3D_GetMatrix(kMatrixWorldViewProj, m);
    return m[1] == 0 && m[2] == 0 && m[3] == 0 && m[4] == 0 && m[6] == 0 && m[7] == 0;
}

bool TiledDraw_ScreenAxis(int axis, float z, double* scale, double* offset)
{
    float m[16];
    GR_D3D_GetMatrix(kMatrixWorldViewProj, m);
    int vx, vy, vw, vh;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    const double w = double(z) * m[11] + m[15];
    if (!(w != 0) || !std::isfinite(w)) return false;
    // Clip X from -1 at the port's left, clip Y from +1 at its top.
    if (axis == 0) {
        *scale = m[0] / w * vw / 2;
        *offset = vx + ((double(z) * m[8] + m[12]) / w + 1) * vw / 2;
    } else {
        *scale = -m[5] / w * vh / 2;
        *offset = vy + (1 - (double(z) * m[9] + m[13]) / w) * vh / 2;
    }
    return std::isfinite(*scale) && std::isfinite(*offset);
}

bool TiledDraw_TileClearOfCentres(double scale, double offset, float lo, float hi)
{
    const double a = double(lo) * scale + offset, b = double(hi) * scale + offset;
    if (!(std::fabs(b - a) <= 64)) return false;
    for (const double p : {a, b}) {
        const double fromCentre = std::fabs(p - std::floor(p) - 0.5);
        if (!(fromCentre > 1.0 / 32)) return false;  // an edge at a snap tie may round onto the centre
    }
    return true;
}


bool GR_DrawTexturedQuad(GRTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float uLeft, float vTop, float uRight, float vBottom, uint32_t c1, uint32_t c2,
                         uint32_t c3, uint32_t c4)
{
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, 6));
    if (v == nullptr) return false;
    const float px[4] = {x1, x2, x3, x4}, py[4] = {y1, y2, y3, y4};
    const uint32_t c[4] = {c1, c2, c3, c4};
    WriteQuad(v, px, py, uLeft, vTop, uRight, vBottom, c, Depth());
    return true;
}

bool TPE_Draw(TPageEntry* tpe, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
              int colour, float alpha)
{
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    if (tpe->crop_width == 0) tpe->crop_width = 1;
    if (tpe->crop_height == 0) tpe->crop_height = 1;
    const float left = (tpe->x_offset - xorig) * xscale, top = (tpe->y_offset - yorig) * yscale;
    const float right = left + tpe->crop_width * xscale, bottom = top + tpe->crop_height * yscale;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    return DrawBox(t->texture, left, top, right, bottom, x, y, Turn(angle, 0.001f), tpe->x * t->inverseWidth,
                   tpe->y * t->inverseHeight, (tpe->x + tpe->w) * t->inverseWidth, (tpe->y + tpe->h) * t->inverseHeight,
                   c);
}

bool TPE_DrawSimple(TPageEntry* tpe, float x, float y)
{
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    if (tpe->crop_width == 0) tpe->crop_width = 1;
    if (tpe->crop_height == 0) tpe->crop_height = 1;
    uint32_t c[4];
    QuadColours(0xFFFFFF, g_hooks.drawAlpha ? g_hooks.drawAlpha() : 1.0f, c);
    const float left = x + tpe->x_offset, top = y + tpe->y_offset;
    return DrawBox(t->texture, left, top, left + tpe->crop_width, top + tpe->crop_height, 0, 0, Turn(0, 1),
                   tpe->x * t->inverseWidth, tpe->y * t->inverseHeight, (tpe->x + tpe->w) * t->inverseWidth,
                   (tpe->y + tpe->h) * t->inverseHeight, c);
}

bool TPE_DrawPart(TPageEntry* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, float angle, int colour, float alpha)
{
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    const float s = std::sin(angle), c = std::cos(angle);
    ClipLeftTop(tpe, &left, &top, &width, &height, &x, &y, xscale, yscale, s, c);
    if (left + width > tpe->crop_width) width = tpe->crop_width - left;
    if (top + height > tpe->crop_height) height = tpe->crop_height - top;
    if (width <= 0 || height <= 0) return true;
    const float W = width * xscale, H = height * yscale;
    const Turn turn(angle, 0.001f);
    float px[4], py[4];
    turn.Box(x, y, 0, 0, W, H, px, py);
    const float rx = tpe->crop_width ? float(tpe->w) / tpe->crop_width : 0.0f;
    const float ry = tpe->crop_height ? float(tpe->h) / tpe->crop_height : 0.0f;
    const float u0 = (tpe->x + rx * left) * t->inverseWidth, u1 = (tpe->x + rx * (left + width)) * t->inverseWidth;
    const float v0 = (tpe->y + ry * top) * t->inverseHeight, v1 = (tpe->y + ry * (top + height)) * t->inverseHeight;
    uint32_t col[4];
    QuadColours(colour, alpha, col);
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t->texture, 24, 6));
    if (v == nullptr) return false;
    const float z = Depth();
    // Two triangles sharing the top-right and bottom-left corners.
    v[0] = {u0, v0, col[0], px[0], py[0], z};
    v[1] = {u1, v0, col[1], px[1], py[1], z};
    v[2] = {u0, v1, col[3], px[3], py[3], z};
    v[3] = v[1];
    v[4] = {u1, v1, col[2], px[2], py[2], z};
    v[5] = v[2];
    return true;
}

bool TPE_DrawGeneral(TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, int c1, int c2, int c3, int c4, float alpha)
{
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    const uint32_t a = AlphaByte(alpha, true);
    uint32_t c[4] = {Word(c1, a), Word(c2, a), Word(c3, a), Word(c4, a)};
    if (g_CornerIdEnabled) MarkCorners(c);
    const float s = std::sin(angle), co = std::cos(angle);
    ClipLeftTop(tpe, &left, &top, &width, &height, &x, &y, xscale, yscale, s, co);
    const float dw = std::min<float>(tpe->crop_width, width), dh = std::min<float>(tpe->crop_height, height);
    const float W = dw * xscale, H = dh * yscale;
    const Turn turn(angle, 0.0001f);
    float px[4], py[4];
    turn.Box(x, y, 0, 0, W, H, px, py);
    return GR_DrawTexturedQuad(t->texture, px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3],
                               (tpe->x + left) * t->inverseWidth, (tpe->y + top) * t->inverseHeight,
                               (tpe->x + left + dw) * t->inverseWidth, (tpe->y + top + dh) * t->inverseHeight, c[0],
                               c[1], c[2], c[3]);
}

bool TPE_DrawQuad(TPageEntry* tpe, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  int colour, float alpha)
{
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    return GR_DrawTexturedQuad(t->texture, x1, y1, x2, y2, x3, y3, x4, y4, tpe->x * t->inverseWidth,
                               tpe->y * t->inverseHeight, (tpe->x + tpe->w) * t->inverseWidth,
                               (tpe->y + tpe->h) * t->inverseHeight, c[0], c[1], c[2], c[3]);
}

bool TPE_DrawTiled(TPageEntry* tpe, float xorig, float yorig, float x, float y, float xscale, float yscale, bool tileH,
                   bool tileV, float, float, float, float, int colour, float alpha)
{
    if (tpe == nullptr || xscale < 0.0001f || yscale < 0.0001f) return false;
    TextureEntry* t = PageTexture(tpe);
    if (t == nullptr) return false;
    if ((!tileH && !tileV) || (g_LayersMode && g_hooks.cameraIs3D && g_hooks.cameraIs3D())) {
        TPE_Draw(tpe, xorig, yorig, x, y, xscale, yscale, 0, colour, alpha);
        return true;
    }
    double visible[4];
    const bool bounded = VisibleArea(visible);
    float area[4];
    for (int k = 0; k < 4; ++k) area[k] = static_cast<float>(visible[k]);
    const float tw = xscale * tpe->original_width, th = yscale * tpe->original_height;
    if (!(tw > 0) || !(th > 0) || !std::isfinite(tw) || !std::isfinite(th)) return false;
    // Past the plane's horizon, or with more cells in the area than the bound (tiles far below a
    // pixel near the horizon), the area says little of what shows: the tiles laid are then the
    // ones the pixels fall in.
    TiledPlaneMap map;
    if (g_hooks.planeMap && g_hooks.planeMap(&map)) {
        const double across = tileH ? (double(area[2]) - area[0]) / tw + 3 : 1;
        const double down = tileV ? (double(area[3]) - area[1]) / th + 3 : 1;
        if (!bounded || !(across * down <= static_cast<double>(TiledDraw_MostTiles()))) {
            uint32_t c[4];
            QuadColours(colour & 0xFFFFFF, alpha, c);
            const float u0 = tpe->x * t->inverseWidth, u1 = (tpe->x + tpe->w) * t->inverseWidth;
            const float v0 = tpe->y * t->inverseHeight, v1 = (tpe->y + tpe->h) * t->inverseHeight;
            const float z = Depth(), ox = xscale * tpe->x_offset, oy = yscale * tpe->y_offset;
            const float cw = xscale * tpe->crop_width, ch = yscale * tpe->crop_height;
            const TiledGrid grid{x, y, tw, th, tileH, tileV};
            // Pixels seeing cells smaller than themselves each show the texel under their centre.
            const auto texel = [&](double px, double py, float* u, float* v) {
                const double i = std::floor((px - x) / tw), j = std::floor((py - y) / th);
                if ((!tileH && i != 0) || (!tileV && j != 0)) return false;
                const double lx = px - (x + i * tw) - ox, ly = py - (y + j * th) - oy;
                if (!(lx >= 0 && lx < cw && ly >= 0 && ly < ch)) return false;
                *u = u0 + static_cast<float>(lx / cw) * (u1 - u0);
                *v = v0 + static_cast<float>(ly / ch) * (v1 - v0);
                return true;
            };
            const uint32_t corners[4] = {c[1], c[2], c[3], c[0]};
            TiledPixelSplit split;
            if (!LayPixelQuadsOf(t->texture, map, grid, texel, corners, z, &split))
                return false;
            return TiledDraw_LayCellsAtPixels(split.tiles, grid, TiledDraw_MostTiles(), [&](int64_t i, int64_t j) {
                const float left = static_cast<float>(x + static_cast<double>(i) * tw) + ox;
                const float top = static_cast<float>(y + static_cast<double>(j) * th) + oy;
                const float right = left + cw, bottom = top + ch;
                return LayKeptTile(t->texture, split, left, top, right, bottom, u0, v0, u1, v1, corners, z, [&] {
                    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t->texture, 24, 6));
                    if (v == nullptr) return false;
                    WriteTile(v, left, top, right, bottom, u0, v0, u1, v1, c, z);
                    return true;
                });
            });
        }
    }
    // An area with no edge of its own along a tiled axis shows nothing to tile.
    if ((tileH && !(std::isfinite(area[0]) && std::isfinite(area[2]))) ||
        (tileV && !(std::isfinite(area[1]) && std::isfinite(area[3]))))
        return true;
    // The tiles that cover an extent and one each side, kept within kMaxTilesAnAxis before
    // they become an int.
    const auto tiles = [](float extent, float tile, int64_t most) -> int64_t {
        const float n = (extent + tile - 1) / tile + 2;
        return n >= 1 ? std::min(most, static_cast<int64_t>(std::min(n, 1e18f))) : 0;
    };
    int64_t cols = 1, rows = 1;
    float X0 = x, Y0 = y;
    if (tileH) {
        cols = tiles(area[2] - area[0], tw, kMaxTilesAnAxis);
        X0 = area[0] + std::fmod(x - area[0], tw) - tw;
    }
    if (tileV) {
        rows = tiles(area[3] - area[1], th, MostRows(cols));
        Y0 = area[1] + std::fmod(y - area[1], th) - th;
    }
    if (cols <= 0 || rows <= 0) return true;
    uint32_t c[4];
    QuadColours(colour & 0xFFFFFF, alpha, c);
    const float u0 = tpe->x * t->inverseWidth, u1 = (tpe->x + tpe->w) * t->inverseWidth;
    const float v0 = tpe->y * t->inverseHeight, v1 = (tpe->y + tpe->h) * t->inverseHeight;
    const float z = Depth();
    // Tiles of one texel that meet edge to edge show that texel over their whole span: one quad
    // a run, each edge reckoned as its tile's is.
    if (tpe->w == 1 && tpe->h == 1 && TiledDraw_JoinsOneTexelTiles(t->texture, c)) {
        const float ox = xscale * tpe->x_offset, oy = yscale * tpe->y_offset;
        const float cw = xscale * tpe->crop_width, ch = yscale * tpe->crop_height;
        bool laid = false;
        const bool ok = DrawJoinedRuns(
            t->texture, cols, rows,
            [&](int64_t i) {
                const float left = X0 + ox + static_cast<float>(i) * tw;
                return std::make_pair(left, left + cw);
            },
            [&](int64_t j) {
                const float top = Y0 + oy + static_cast<float>(j) * th;
                return std::make_pair(top, top + ch);
            },
            (tpe->x + 0.5f) * t->inverseWidth, (tpe->y + 0.5f) * t->inverseHeight, c, z, &laid);
        if (!ok || laid) return ok;
    }
    const int64_t total = cols * rows * 6;
    const int limit = GR_D3D_GetMaxBatchVertices();
    int64_t done = 0;
    int64_t i = 0, j = 0;
    while (done < total) {
        int64_t piece = std::min<int64_t>(total - done, limit);
        if (piece >= 7) piece -= piece % 6;
        auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t->texture, 24, static_cast<int>(piece)));
        if (v == nullptr) return false;
        for (int64_t k = 0; k + 6 <= piece; k += 6, v += 6) {
            const float left = X0 + xscale * tpe->x_offset + static_cast<float>(i) * tw;
            const float top = Y0 + yscale * tpe->y_offset + static_cast<float>(j) * th;
            const float right = left + xscale * tpe->crop_width, bottom = top + yscale * tpe->crop_height;
            WriteTile(v, left, top, right, bottom, u0, v0, u1, v1, c, z);
            if (++i == cols) {
                i = 0;
                ++j;
            }
        }
        done += piece;
    }
    return true;
}

bool Texture_Draw(int id, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                  int colour, float alpha)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    if (t->width == 0 || t->height == 0) {
        t->width = t->height = 8;
        t->inverseWidth = t->inverseHeight = 0.125f;
    }
    const uint32_t w = Word(colour, AlphaByte(alpha, false));
    const uint32_t c[4] = {w, w, w, w};
    const float left = -xorig * xscale, top = -yorig * yscale;
    return DrawBox(t->texture, left, top, left + t->width * xscale, top + t->height * yscale, x, y, Turn(angle, 0.001f),
                   0, 0, t->width * t->inverseWidth, t->height * t->inverseHeight, c);
}

bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, int colour, float alpha)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    const uint32_t w = Word(colour, AlphaByte(alpha, false));
    const uint32_t c[4] = {w, w, w, w};
    return DrawBox(t->texture, 0, 0, width * xscale, height * yscale, x, y, Turn(angle, 0.001f),
                   left * t->inverseWidth, top * t->inverseHeight, (left + width) * t->inverseWidth,
                   (top + height) * t->inverseHeight, c);
}

bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, int c1, int c2, int c3, int c4, float alpha)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    const uint32_t a = AlphaByte(alpha, false);
    const uint32_t c[4] = {Word(c1, a), Word(c2, a), Word(c3, a), Word(c4, a)};
    return DrawBox(t->texture, 0, 0, width * xscale, height * yscale, x, y, Turn(angle, 0.0001f),
                   left * t->inverseWidth, top * t->inverseHeight, (left + width) * t->inverseWidth,
                   (top + height) * t->inverseHeight, c);
}

bool Texture_DrawSimple(int id, float x, float y)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    uint32_t c[4];
    QuadColours(0xFFFFFF, g_hooks.drawAlpha ? g_hooks.drawAlpha() : 1.0f, c);
    return DrawBox(t->texture, x, y, x + t->width, y + t->height, 0, 0, Turn(0, 1), 0, 0, t->width * t->inverseWidth,
                   t->height * t->inverseHeight, c);
}

bool Texture_DrawStretched(int id, float x, float y, float width, float height, int colour, float alpha)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    const uint32_t w = Word(colour, AlphaByte(alpha, false));
    const uint32_t c[4] = {w, w, w, w};
    return DrawBox(t->texture, x, y, x + width, y + height, 0, 0, Turn(0, 1), 0, 0, t->width * t->inverseWidth,
                   t->height * t->inverseHeight, c);
}

bool Texture_DrawTiled(int id, float xorig, float yorig, float x, float y, float xscale, float yscale, bool tileH,
                       bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour,
                       float alpha)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (t == nullptr) return false;
    // Whole pixels a tile, positions and counts in doubles: a scale, a position or an area past
    // an int is laid out as it is, never wrapped, and the tiles keep to their bounds.
    const float fw = t->width * xscale, fh = t->height * yscale;
    if (!(fw >= 1 && fh >= 1) || !std::isfinite(fw) || !std::isfinite(fh)) return false;
    const double tw = std::trunc(fw), th = std::trunc(fh);
    const float endX = areaLeft + areaWidth, endY = areaTop + areaHeight;
    // An area with no edge of its own along a tiled axis shows nothing to tile.
    if ((tileH && !(std::isfinite(areaLeft) && std::isfinite(endX))) ||
        (tileV && !(std::isfinite(areaTop) && std::isfinite(endY))))
        return true;
    const uint32_t word = Word(colour, AlphaByte(alpha, true));
    const float dx = -xorig * xscale, dy = -yorig * yscale, W = t->width * xscale, H = t->height * yscale;
    // A tiled axis covers only the part of its area that can show: a tile laid at p is drawn
    // from p + d to p + d + size, so the tiles that can meet the visible area begin between its
    // near edge less the shift and the tile, and its far edge less the shift. The room a
    // surface is tiled over may be far larger than the view that sees it.
    double visible[4];
    const bool bounded = VisibleArea(visible);
    if (!bounded) std::fill(visible, visible + 4, std::numeric_limits<double>::quiet_NaN());
    const auto cut = [](double start, double end, double visibleStart, double visibleEnd, double shift, double size,
                        double out[2]) {
        out[0] = std::isfinite(visibleStart) ? std::max(start, visibleStart - shift - size) : start;
        out[1] = std::isfinite(visibleEnd) ? std::min(end, visibleEnd - shift) : end;
    };
    double spanX[2] = {areaLeft, endX}, spanY[2] = {areaTop, endY};
    if (tileH) cut(areaLeft, endX, visible[0], visible[2], dx, W, spanX);
    if (tileV) cut(areaTop, endY, visible[1], visible[3], dy, H, spanY);
    // The first tile at or left of the area's edge, so the area is covered from its start.
    auto first = [](float pos, double size, bool tiled, double areaStart) {
        double p = std::round(static_cast<double>(pos));
        if (!tiled) return p;
        p = std::fmod(p, size);
        if (p >= 1) p -= size;
        if (areaStart > p + size) p += (std::ceil((areaStart - p) / size) - 1) * size;
        return p;
    };
    // Tiles from `start` while they begin before `end`; one at most on an axis not tiled.
    auto count = [](double start, double end, double size, bool tiled, int64_t most) -> int64_t {
        if (!(start < end)) return 0;
        if (!tiled) return 1;
        return static_cast<int64_t>(std::min(std::ceil((end - start) / size), static_cast<double>(most)));
    };
    const double x0 = first(x, tw, tileH, spanX[0]), y0 = first(y, th, tileV, spanY[0]);
    const int64_t cols = count(x0, spanX[1], tw, tileH, kMaxTilesAnAxis);
    const int64_t rows = count(y0, spanY[1], th, tileV, MostRows(cols));
    const float u1 = t->width * t->inverseWidth, v1 = t->height * t->inverseHeight;
    const float z = Depth();
    // Two triangles a tile, so a draw's tiles share batches (a fan is a batch of its own).
    const auto tile = [&](int64_t i, int64_t j) {
        auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t->texture, 24, 6));
        if (v == nullptr) return false;
        const auto l = static_cast<float>(x0 + static_cast<double>(i) * tw + dx);
        const auto tp = static_cast<float>(y0 + static_cast<double>(j) * th + dy);
        v[0] = {0, 0, word, l, tp, z};
        v[1] = {u1, 0, word, l + W, tp, z};
        v[2] = {u1, v1, word, l + W, tp + H, z};
        v[3] = v[2];
        v[4] = {0, v1, word, l, tp + H, z};
        v[5] = v[0];
        return true;
    };
    // Past the plane's horizon, or with more tiles in the cut area than the bound, the tiles
    // laid are the ones the pixels fall in, within the area tiled.
    TiledPlaneMap map;
    const double across = tileH ? std::ceil((spanX[1] - x0) / tw) : 1, down = tileV ? std::ceil((spanY[1] - y0) / th) : 1;
    if ((!bounded || !(across * down <= static_cast<double>(TiledDraw_MostTiles()))) && g_hooks.planeMap &&
        g_hooks.planeMap(&map)) {
        const double lastX = tileH ? std::ceil((static_cast<double>(endX) - x0) / tw) : 1;
        const double lastY = tileV ? std::ceil((static_cast<double>(endY) - y0) / th) : 1;
        const TiledGrid grid{x0 + dx, y0 + dy, tw, th, tileH, tileV};
        // Pixels seeing cells smaller than themselves each show the texel under their centre.
        const auto texel = [&](double px, double py, float* u, float* v) {
            const double i = std::floor((px - grid.x0) / tw), j = std::floor((py - grid.y0) / th);
            if ((!tileH && i != 0) || (!tileV && j != 0)) return false;
            if (i < 0 || j < 0 || !(i < lastX) || !(j < lastY)) return false;
            const double lx = px - (grid.x0 + i * tw), ly = py - (grid.y0 + j * th);
            if (!(lx >= 0 && lx < W && ly >= 0 && ly < H)) return false;
            *u = static_cast<float>(lx / W) * u1;
            *v = static_cast<float>(ly / H) * v1;
            return true;
        };
        const uint32_t words[4] = {word, word, word, word};
        TiledPixelSplit split;
        if (!LayPixelQuadsOf(t->texture, map, grid, texel, words, z, &split))
            return false;
        return TiledDraw_LayCellsAtPixels(split.tiles, grid, TiledDraw_MostTiles(), [&](int64_t i, int64_t j) {
            if (i < 0 || j < 0 || !(static_cast<double>(i) < lastX) || !(static_cast<double>(j) < lastY)) return true;
            const auto l = static_cast<float>(x0 + static_cast<double>(i) * tw + dx);
            const auto tp = static_cast<float>(y0 + static_cast<double>(j) * th + dy);
            return LayKeptTile(t->texture, split, l, tp, l + W, tp + H, 0, 0, u1, v1, words, z,
                               [&] { return tile(i, j); });
        });
    }
    const uint32_t words[4] = {word, word, word, word};
    if (t->width == 1 && t->height == 1 && TiledDraw_JoinsOneTexelTiles(t->texture, words)) {
        bool laid = false;
        const bool ok = DrawJoinedRuns(
            t->texture, cols, rows,
            [&](int64_t i) {
                const auto l = static_cast<float>(x0 + static_cast<double>(i) * tw + dx);
                return std::make_pair(l, l + W);
            },
            [&](int64_t j) {
                const auto tp = static_cast<float>(y0 + static_cast<double>(j) * th + dy);
                return std::make_pair(tp, tp + H);
            },
            0.5f * t->inverseWidth, 0.5f * t->inverseHeight, words, z, &laid);
        if (!ok || laid) return ok;
    }
    for (int64_t i = 0; i < cols; ++i)
        for (int64_t j = 0; j < rows; ++j)
            if (!tile(i, j)) return false;
    return true;
}
