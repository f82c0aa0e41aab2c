#include "gfx/nine_slice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "assets/asset_draw.h"
#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "script/builtin_support.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

TWObjectBase* g_NineSliceProto = nullptr;

enum { kStretch = 0, kRepeat = 1, kMirror = 2, kOnce = 3, kHide = 4 };
constexpr int kModeCount = 5;
// A tiled region is first cut to the tiles that can show, then lays no more than this along
// one axis, and the draw no more than TiledDraw_MostTiles() in all: a huge draw of a tiny
// slice would otherwise ask for more vertices than memory holds.
constexpr int64_t kMaxTilesAnAxis = 65536;

// ---- geometry ---------------------------------------------------------------------------------

// One axis: the source edges (frame pixels) and destination edges of the three columns.
struct Axis {
    float src[4];
    float dst[4];
};

// Slices clamped to the frame: the near slice within [0, size], the far one within what the
// near one leaves, so the centre's source size is never negative.
Axis MakeAxis(float size, int32_t nearSlice, int32_t farSlice, float w)
{
    const float n = std::clamp(static_cast<float>(nearSlice), 0.0f, size);
    const float f = std::clamp(static_cast<float>(farSlice), 0.0f, size - n);
    const float centre = size - n - f;
    float effNear = n, effFar = f, dstCentre = 0;
    if (w < n) {
        effNear = w;
        effFar = 0;
    } else if (w < n + f) {
        effFar = w - n;
    } else {
        // The centre stretches to whatever is left; an empty centre leaves the far column at
        // w - f and draws nothing between.
        dstCentre = w - n - f;
    }
    Axis a;
    a.src[0] = 0;
    a.src[1] = effNear;
    a.src[2] = effNear + centre;
    a.src[3] = effNear + centre + effFar;
    a.dst[0] = 0;
    a.dst[1] = effNear;
    a.dst[2] = effNear + dstCentre;
    a.dst[3] = effNear + dstCentre + effFar;
    return a;
}

// A piece of one axis: destination d0..d1 shows source s0..s1 (s0 > s1: flipped).
struct Seg {
    float d0, d1, s0, s1;
};

// The pieces of region i of an axis in `mode`, the source limited to [t0, t1] (the frame's
// stored pixels). With `keepEmpty` (the direct path) exactly one piece, degenerate when
// nothing of the region shows. `clip` {low, high} (null: none) keeps only the tiles that
// reach into it, and at most `most` of them; positions are reckoned in doubles so a tile
// count past an int's range neither wraps nor loses its place.
int Segments(const Axis& a, int i, int mode, float t0, float t1, bool keepEmpty, const double* clip, int64_t most,
             Seg* out, int cap, std::vector<Seg>* more)
{
    int n = 0;
    auto push = [&](const Seg& s) {
        if (n < cap) out[n] = s;
        else more->push_back(s);
        ++n;
    };
    const float sa = a.src[i], sb = a.src[i + 1], da = a.dst[i], db = a.dst[i + 1];
    const float ca = std::max(sa, t0), cb = std::min(sb, t1);
    if (!(sb > sa) || !(cb > ca) || !(db > da)) {
        if (keepEmpty) push({da, da, sa, sa});
        return n;
    }
    if (mode == kStretch || mode < 0 || mode > kHide) {
        const float k = (db - da) / (sb - sa);
        push({da + (ca - sa) * k, da + (cb - sa) * k, ca, cb});
        return n;
    }
    const double len = double(sb) - sa, start0 = da, end = db;
    double first = 0, last = mode == kOnce ? 0 : std::ceil((end - start0) / len) - 1;
    if (clip) {
        const double lo = std::floor((clip[0] - start0) / len), hi = std::floor((clip[1] - start0) / len);
        // A window that is not a number shows nothing.
        if (!(lo <= last) || !(hi >= 0)) return n;
        first = std::max(first, lo);
        last = std::min(last, hi);
    }
    last = std::min(last, first + static_cast<double>(std::max<int64_t>(most, 1) - 1));
    if (!(last >= first)) return n;
    const int64_t j0 = static_cast<int64_t>(first), j1 = static_cast<int64_t>(last);
    for (int64_t j = j0; j <= j1; ++j) {
        const double start = start0 + static_cast<double>(j) * len;
        const bool flip = mode == kMirror && (j & 1) != 0;
        double d0 = start + (flip ? sb - cb : ca - sa), d1 = start + (flip ? sb - ca : cb - sa);
        double s0 = flip ? cb : ca, s1 = flip ? ca : cb;
        if (d0 >= end) break;
        if (d1 > end) {
            // Cut at the region's end; the source moves one pixel per destination pixel.
            const double cut = d1 - end;
            s1 += flip ? cut : -cut;
            d1 = end;
        }
        push({static_cast<float>(d0), static_cast<float>(d1), static_cast<float>(s0), static_cast<float>(s1)});
    }
    return n;
}

int RegionMode(const SpriteNineSlice& ns, int col, int row)
{
    // Corners are always stretched; the edges and centre take their own modes.
    if (row == 1 && col == 1) return ns.tileModes[4];
    if (row == 1) return ns.tileModes[col == 0 ? 0 : 2];
    if (col == 1) return ns.tileModes[row == 0 ? 1 : 3];
    return kStretch;
}

void AddQuad(const Seg& xs, const Seg& ys, const NineSliceFrame& f, float signX, float signY,
             std::vector<NineSliceVertex>* out)
{
    const float ku = (f.u1 - f.u0) / f.trimW, kv = (f.v1 - f.v0) / f.trimH;
    const float uA = f.u0 + (xs.s0 - f.trimX) * ku, uB = f.u0 + (xs.s1 - f.trimX) * ku;
    const float vA = f.v0 + (ys.s0 - f.trimY) * kv, vB = f.v0 + (ys.s1 - f.trimY) * kv;
    const NineSliceVertex tl{signX * xs.d0, signY * ys.d0, uA, vA}, tr{signX * xs.d1, signY * ys.d0, uB, vA};
    const NineSliceVertex br{signX * xs.d1, signY * ys.d1, uB, vB}, bl{signX * xs.d0, signY * ys.d1, uA, vB};
    // Mirroring one axis turns the triangles over: wind them the other way so they stay
    // front-facing.
    if ((signX < 0) != (signY < 0))
        out->insert(out->end(), {tl, br, tr, br, tl, bl});
    else
        out->insert(out->end(), {tl, tr, br, br, bl, tl});
}

// Set while a draw lays its tiles to send them out at once, unturned, where tiles of one texel
// that meet edge to edge show as one quad would (TiledDraw_JoinsOneTexelTiles): the texture's
// size, which says whether a region's tiles show one texel.
struct OneTexelJoin {
    bool on = false;
    int texW = 0, texH = 0;
    // Where Emit places the geometry, to judge each tile's edges against the pixel centres.
    float x = 0, y = 0, ox = 0, oy = 0;
};
OneTexelJoin g_join;

// A frame coordinate whose texture coordinate lies inside the one texel all of `segs` show
// (u = u0 + (s - trim) k over a texture `size` texels wide), when they show only one; false else.
bool OneTexelInside(const std::vector<const Seg*>& segs, float u0, float trim, float k, int size, float* inside)
{
    if (segs.empty() || size <= 0) return false;
    double lo = HUGE_VAL, hi = -HUGE_VAL, slo = HUGE_VAL, shi = -HUGE_VAL;
    for (const Seg* g : segs)
        for (const float sv : {g->s0, g->s1}) {
            const double t = (double(u0) + (double(sv) - trim) * k) * size;
            lo = std::fmin(lo, t), hi = std::fmax(hi, t);
            slo = std::fmin(slo, double(sv)), shi = std::fmax(shi, double(sv));
        }
    // Texel edges reckoned in floats land within a rounding of a whole texel.
    const double tol = 1e-6 * size + 1e-6;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    if (std::floor(lo + tol) != std::ceil(hi - tol) - 1) return false;
    *inside = static_cast<float>((slo + shi) / 2);
    return true;
}

// Runs of pieces whose edges meet exactly, each as one piece showing `inside` alone; false when
// a piece laid on its own may show another texel of the page (`at` and `origin` place the axis
// as Emit does, `sign` mirrors it).
bool JoinPieces(const std::vector<const Seg*>& segs, float inside, int axis, float at, float origin, float sign,
                std::vector<Seg>* runs)
{
    runs->clear();
    double scale = 0, offset = 0;
    const bool alone = g_join.texW == 1 && g_join.texH == 1;
    if (!alone && !TiledDraw_ScreenAxis(axis, g_DrawDepth, &scale, &offset)) return false;
    const auto place = [&](float d) { return g_join.ox == 0 && g_join.oy == 0 ? at + sign * d : at + (sign * d - origin); };
    for (const Seg* g : segs) {
        if (!alone && !TiledDraw_TileClearOfCentres(scale, offset, place(g->d0), place(g->d1))) return false;
        if (!runs->empty() && runs->back().d1 == g->d0)
            runs->back().d1 = g->d1;
        else
            runs->push_back({g->d0, g->d1, inside, inside});
    }
    return true;
}

// ---- frames -------------------------------------------------------------------------------------

// The frame's texture and geometry inputs; null when the frame's texture does not exist.
GRTexture* FrameOf(CSprite* s, int frame, NineSliceFrame* f)
{
    f->width = static_cast<float>(s->width);
    f->height = static_cast<float>(s->height);
    if (!s->pageEntries.empty()) {
        const TPageEntry* e = s->pageEntries[static_cast<size_t>(frame) % s->pageEntries.size()];
        TextureEntry* t = e ? Texture_GetEntry(e->texture) : nullptr;
        if (!t || !t->texture) return nullptr;
        f->trimX = e->x_offset;
        f->trimY = e->y_offset;
        f->trimW = std::max<float>(1, e->crop_width);
        f->trimH = std::max<float>(1, e->crop_height);
        f->u0 = e->x * t->inverseWidth;
        f->v0 = e->y * t->inverseHeight;
        f->u1 = (e->x + e->w) * t->inverseWidth;
        f->v1 = (e->y + e->h) * t->inverseHeight;
        return t->texture;
    }
    if (s->textureIds.empty()) return nullptr;
    TextureEntry* t = Texture_GetEntry(s->textureIds[static_cast<size_t>(frame) % s->textureIds.size()]);
    if (!t || !t->texture) return nullptr;
    // A frame drawn from a whole texture has no trim.
    f->trimX = f->trimY = 0;
    f->trimW = f->width;
    f->trimH = f->height;
    f->u0 = f->v0 = 0;
    f->u1 = f->width * t->inverseWidth;
    f->v1 = f->height * t->inverseHeight;
    return t->texture;
}

// Step 1: the sprite can be drawn and the frame wrapped into range; false when nothing is.
bool Drawable(CSprite* s, int* frame)
{
    if (!s || s->kind != SPRITE_BITMAP || s->frameCount < 1) return false;
    int f = *frame % s->frameCount;
    if (f < 0) f += s->frameCount;
    *frame = f;
    return true;
}

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

uint32_t VertexColour(int colour, float alpha)
{
    const float a = std::trunc(alpha * 255.0f);
    const uint32_t byte = !(a > 0) ? 0u : a > 255 ? 255u : static_cast<uint32_t>(a);
    return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (byte << 24);
}

// Emits the triangles placed at (x, y) less the origin offset, turned by `angle` degrees, in
// pieces of at most the batch's limit.
void Emit(GRTexture* texture, const NineSliceVertex* vs, int count, float x, float y, float ox, float oy, float angle,
          int colour, float alpha)
{
    const uint32_t c = VertexColour(colour, alpha);
    const float z = g_DrawDepth;
    float sn = 0, cs = 1;
    const bool turn = angle != 0.0f;
    if (turn) {
        const float rad = angle * 3.14159265358979f / 180.0f;
        sn = std::sin(rad);
        cs = std::cos(rad);
    }
    const int piece = std::max(3, GR_D3D_GetMaxBatchVertices() / 3 * 3);
    for (int done = 0; done < count;) {
        const int n = std::min(piece, count - done);
        auto* out = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, n));
        if (!out) return;
        const NineSliceVertex* in = vs + done;
        if (turn) {
            for (int i = 0; i < n; ++i) {
                const float px = in[i].x - ox, py = in[i].y - oy;
                out[i] = {in[i].u, in[i].v, c, x + cs * px + sn * py, y - sn * px + cs * py, z};
            }
        } else if (ox == 0 && oy == 0) {
            // A stretched draw (or an origin at 0): the same sums with nothing to take off.
            for (int i = 0; i < n; ++i) out[i] = {in[i].u, in[i].v, c, x + in[i].x, y + in[i].y, z};
        } else {
            for (int i = 0; i < n; ++i) out[i] = {in[i].u, in[i].v, c, x + (in[i].x - ox), y + (in[i].y - oy), z};
        }
        done += n;
    }
}

// Step 7: the scaled origin, mirrored with its axis.
void OriginOffset(const CSprite* s, float w, float h, float* ox, float* oy)
{
    const float W = static_cast<float>(s->width), H = static_cast<float>(s->height);
    *ox = W != 0 ? std::fabs(w) / W * static_cast<float>(s->xOrigin) * (w < 0 ? -1.0f : 1.0f) : 0.0f;
    *oy = H != 0 ? std::fabs(h) / H * static_cast<float>(s->yOrigin) * (h < 0 ? -1.0f : 1.0f) : 0.0f;
}

// The area the view can show in the geometry's own axes (before the origin offset is taken
// off, mirrored axes turned back): window[0..3] its box, a pixel wider each side, and
// window[4..11] its four corners in turn; false when the whole draw lies inside it or no bounded
// area shows, and there is nothing to cut.
bool LocalWindow(float x, float y, float w, float h, float ox, float oy, float angle, double window[12])
{
    double area[4];
    // When nothing bounds what shows (the plane's horizon in view) the frame's area is not it:
    // the tiles are laid whole, within the draw's bound.
    if (!TiledDraw_VisibleArea(area)) return false;
    const double rad = static_cast<double>(angle) * 3.14159265358979323846 / 180.0;
    const double sn = angle != 0.0f ? std::sin(rad) : 0.0, cs = angle != 0.0f ? std::cos(rad) : 1.0;
    const double sx = w < 0 ? -1.0 : 1.0, sy = h < 0 ? -1.0 : 1.0;
    double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double hi[2] = {-lo[0], -lo[1]};
    for (int k = 0; k < 4; ++k) {
        const double dx = area[k & 1 ? 2 : 0] - x, dy = area[k & 2 ? 3 : 1] - y;
        // Emit's turn undone.
        const double vx = (cs * dx - sn * dy + ox) * sx, vy = (sn * dx + cs * dy + oy) * sy;
        // Corners 0, 1, 3, 2 go round the area.
        const int at = k < 2 ? k : 5 - k;
        window[4 + 2 * at] = vx;
        window[5 + 2 * at] = vy;
        lo[0] = std::fmin(lo[0], vx);
        hi[0] = std::fmax(hi[0], vx);
        lo[1] = std::fmin(lo[1], vy);
        hi[1] = std::fmax(hi[1], vy);
    }
    window[0] = lo[0] - 1;
    window[1] = lo[1] - 1;
    window[2] = hi[0] + 1;
    window[3] = hi[1] + 1;
    for (int k = 0; k < 4; ++k)
        if (std::isnan(area[k])) window[k] = std::numeric_limits<double>::quiet_NaN();
    return !(window[0] <= 0 && window[1] <= 0 && window[2] >= std::fabs(double(w)) &&
             window[3] >= std::fabs(double(h)));
}

// The geometry cut to `window` (LocalWindow's twelve values; null: none) into `out`; false,
// with a line and `out` emptied, when memory runs out: that draw is dropped, the game goes on.
bool LayGeometry(const SpriteNineSlice& ns, const NineSliceFrame& f, float w, float h, bool direct,
                 std::vector<NineSliceVertex>* out, const double* window)
{
    try {
        NineSlice_Geometry(ns, f, w, h, direct, out, window, window ? window + 4 : nullptr);
        return true;
    } catch (const std::bad_alloc&) {
        out->clear();
        out->shrink_to_fit();
        g_DebugConsole->Output("nine-slice draw of %gx%g dropped: out of memory for its tiles\n", double(w), double(h));
        return false;
    }
}

// One axis of a tiled region: tile k spans da + k len (len the region's source extent) and shows
// the source ca..cb, mirrored on odd tiles in mirror mode, cut at the region's end db.
struct TiledAxis {
    float sa, sb, ca, cb, da, db;
    int64_t count;  // tiles along the axis
};

bool MakeTiledAxis(const Axis& a, int i, int mode, float t0, float t1, TiledAxis* out)
{
    const float sa = a.src[i], sb = a.src[i + 1], da = a.dst[i], db = a.dst[i + 1];
    const float ca = std::max(sa, t0), cb = std::min(sb, t1);
    if (!(sb > sa) || !(cb > ca) || !(db > da)) return false;
    const double n = mode == kOnce ? 1 : std::ceil((double(db) - da) / (double(sb) - sa));
    if (!(n >= 1)) return false;
    *out = {sa, sb, ca, cb, da, db, static_cast<int64_t>(std::min(n, 4.0e18))};
    return true;
}

// Tile k of an axis as Segments lays it; false when it starts past the region's end.
bool TileAt(const TiledAxis& a, int mode, int64_t k, Seg* out)
{
    const double len = double(a.sb) - a.sa, start = a.da + static_cast<double>(k) * len, end = a.db;
    const bool flip = mode == kMirror && (k & 1) != 0;
    double d0 = start + (flip ? a.sb - a.cb : a.ca - a.sa), d1 = start + (flip ? a.sb - a.ca : a.cb - a.sa);
    double s0 = flip ? a.cb : a.ca, s1 = flip ? a.ca : a.cb;
    if (d0 >= end) return false;
    if (d1 > end) {
        const double cut = d1 - end;
        s1 += flip ? cut : -cut;
        d1 = end;
    }
    *out = {static_cast<float>(d0), static_cast<float>(d1), static_cast<float>(s0), static_cast<float>(s1)};
    return true;
}

// Where the area cannot bound a tiled draw (the plane's horizon in view) or holds more tiles than
// the bound, the tiled regions are laid from the pixels: the tiles the pixel centres fall in,
// taken back onto the draw's own axes, each region within the bound. The stretched regions are
// one quad each. The vertices go out in pieces, so none of this is kept. False when the draw is
// not laid so (the area bounds it, or no plane map takes the pixels back).
bool DrawAtPixels(const SpriteNineSlice& ns, CSprite* s, int frame, float x, float y, float w, float h, float ox,
                  float oy, float angle, int colour, float alpha)
{
    TiledPlaneMap map;
    if (!GR_TiledPlaneMap(&map)) return false;
    NineSliceFrame f;
    GRTexture* tex = FrameOf(s, frame, &f);
    if (!tex || !std::isfinite(w) || !std::isfinite(h) || !(f.trimW > 0) || !(f.trimH > 0)) return false;
    double area[4];
    if (TiledDraw_VisibleArea(area)) {
        double window[12];
        const bool cut = LocalWindow(x, y, w, h, ox, oy, angle, window);
        const int64_t tiles = NineSlice_Geometry(ns, f, w, h, false, nullptr, cut ? window : nullptr, cut ? window + 4 : nullptr);
        if (tiles < TiledDraw_MostTiles()) return false;
    }
    // The draw's axes from the plane's: Emit places geometry point g at (x, y) + R (sign g - o),
    // so g = sign (R^-1 (p - (x, y)) + o), taken over the homogeneous point (a, b, c).
    const float rad = angle * 3.14159265358979f / 180.0f;
    const double sn = angle != 0.0f ? std::sin(rad) : 0.0, cs = angle != 0.0f ? std::cos(rad) : 1.0;
    const double sx = w < 0 ? -1.0 : 1.0, sy = h < 0 ? -1.0 : 1.0;
    const double L[3][3] = {{sx * cs, -sx * sn, sx * (-cs * x + sn * y + ox)},
                            {sy * sn, sy * cs, sy * (-sn * x - cs * y + oy)},
                            {0, 0, 1}};
    TiledPlaneMap local = map;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            local.adj[r][k] = L[k][0] * map.adj[r][0] + L[k][1] * map.adj[r][1] + L[k][2] * map.adj[r][2];
    const float signX = w < 0 ? -1.0f : 1.0f, signY = h < 0 ? -1.0f : 1.0f;
    const Axis ax = MakeAxis(f.width, ns.left, ns.right, std::fabs(w));
    const Axis ay = MakeAxis(f.height, ns.top, ns.bottom, std::fabs(h));
    const float tx0 = f.trimX, tx1 = f.trimX + f.trimW, ty0 = f.trimY, ty1 = f.trimY + f.trimH;
    constexpr size_t kPiece = 6 * 8192;
    std::vector<NineSliceVertex> v;
    try {
        v.reserve(kPiece + 6);
        const auto flush = [&] {
            Emit(tex, v.data(), static_cast<int>(v.size()), x, y, ox, oy, angle, colour, alpha);
            v.clear();
        };
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const int mode = RegionMode(ns, col, row);
                if (mode == kHide) continue;
                if (mode == kStretch || mode < 0 || mode > kHide) {
                    Seg xs[1], ys[1];
                    if (Segments(ax, col, kStretch, tx0, tx1, false, nullptr, 1, xs, 1, nullptr) == 1 &&
                        Segments(ay, row, kStretch, ty0, ty1, false, nullptr, 1, ys, 1, nullptr) == 1)
                        AddQuad(xs[0], ys[0], f, signX, signY, &v);
                    continue;
                }
                TiledAxis tx, ty;
                if (!MakeTiledAxis(ax, col, mode, tx0, tx1, &tx) || !MakeTiledAxis(ay, row, mode, ty0, ty1, &ty)) continue;
                TiledGrid grid{tx.da, ty.da, double(tx.sb) - tx.sa, double(ty.sb) - ty.sa, true, true};
                grid.limited = true;
                grid.cols = tx.count;
                grid.rows = ty.count;
                TiledDraw_LayCellsAtPixels(local, grid, TiledDraw_MostTiles(), [&](int64_t i, int64_t j) {
                    Seg a, b;
                    if (!TileAt(tx, mode, i, &a) || !TileAt(ty, mode, j, &b)) return true;
                    AddQuad(a, b, f, signX, signY, &v);
                    if (v.size() >= kPiece) flush();
                    return true;
                });
            }
        flush();
    } catch (const std::bad_alloc&) {
        g_DebugConsole->Output("nine-slice draw of %gx%g dropped: out of memory for its tiles\n", double(w), double(h));
    }
    return true;
}

// The most tiles a draw keeps laid at once (its cache or the scratch list): past them the tiles
// are laid and sent out a piece at a time, every draw, and nothing of them is kept.
constexpr int64_t kMostTilesKept = 65536;

// Whether the draw's tiles within `window` pass what may be kept.
bool TooManyToKeep(const SpriteNineSlice& ns, CSprite* s, int frame, float w, float h, const double* window)
{
    NineSliceFrame f;
    if (!FrameOf(s, frame, &f)) return false;
    return NineSlice_Geometry(ns, f, w, h, false, nullptr, window, window ? window + 4 : nullptr) > kMostTilesKept;
}

// Lays the draw's tiles within `window` and sends them out a piece at a time.
void DrawInPieces(const SpriteNineSlice& ns, CSprite* s, int frame, float x, float y, float w, float h, float ox,
                  float oy, float angle, int colour, float alpha, const double* window)
{
    NineSliceFrame f;
    GRTexture* tex = FrameOf(s, frame, &f);
    if (!tex) return;
    std::vector<NineSliceVertex> v;
    const auto flush = [&] {
        Emit(tex, v.data(), static_cast<int>(v.size()), x, y, ox, oy, angle, colour, alpha);
        v.clear();
    };
    // Laid and sent out at once, so the pipeline the tiles go through is the one judged.
    const uint32_t word = VertexColour(colour, alpha), words[4] = {word, word, word, word};
    struct Joining {
        Joining(bool on, const GRTexture* t, float x, float y, float ox, float oy)
        {
            g_join = {on, t->width, t->height, x, y, ox, oy};
        }
        ~Joining() { g_join = {}; }
    } joining(angle == 0.0f && TiledDraw_JoinsOneTexelTiles(tex, words), tex, x, y, ox, oy);
    try {
        v.reserve(static_cast<size_t>(6 * kNineSlicePieceTiles + 6));
        NineSlice_Geometry(ns, f, w, h, false, &v, window, window ? window + 4 : nullptr, flush);
        flush();
    } catch (const std::bad_alloc&) {
        g_DebugConsole->Output("nine-slice draw of %gx%g dropped: out of memory for its tiles\n", double(w), double(h));
    }
}

// The vertices of a draw that keeps no cache (the direct path, plain settings made before
// the hooks were in); kept between draws so drawing does not allocate.
std::vector<NineSliceVertex>& Scratch()
{
    static std::vector<NineSliceVertex> scratch;
    return scratch;
}

void DrawSettings(CSprite* s, SpriteNineSlice* ns, float x, float y, float w, float h, float angle, int colour,
                  float alpha, int frame, bool ignoreOrigin)
{
    if (CNineSliceData* obj = NineSlice_Object(ns)) {
        obj->Draw(x, y, w, h, angle, colour, alpha, frame, s, ignoreOrigin);
        return;
    }
    if (!Drawable(s, &frame)) return;
    NineSliceFrame f;
    GRTexture* tex = FrameOf(s, frame, &f);
    if (!tex) return;
    std::vector<NineSliceVertex>& v = Scratch();
    v.clear();
    bool direct = true;
    for (int m : ns->tileModes) direct = direct && m == kStretch;
    float ox = 0, oy = 0;
    if (!ignoreOrigin) OriginOffset(s, w, h, &ox, &oy);
    if (!direct && DrawAtPixels(*ns, s, frame, x, y, w, h, ox, oy, angle, colour, alpha)) return;
    double window[12];
    const bool cut = !direct && LocalWindow(x, y, w, h, ox, oy, angle, window);
    if (!direct && TooManyToKeep(*ns, s, frame, w, h, cut ? window : nullptr)) {
        DrawInPieces(*ns, s, frame, x, y, w, h, ox, oy, angle, colour, alpha, cut ? window : nullptr);
        return;
    }
    if (!LayGeometry(*ns, f, w, h, direct, &v, cut ? window : nullptr)) return;
    Emit(tex, v.data(), static_cast<int>(v.size()), x, y, ox, oy, angle, colour, alpha);
}

// ---- collector bookkeeping of sprites -----------------------------------------------------------

void DeleteSettings(SpriteNineSlice* ns)
{
    // The object is deleted outright: its destructor leaves the collector's table.
    delete ns;
}

void DropProxy(CSprite* s)
{
    auto* proxy = static_cast<Sprite_GCProxy*>(s->nineSliceProxy);
    if (!proxy) return;
    proxy->sprite = nullptr;
    GC_RemoveRoot(proxy);
    s->nineSliceProxy = nullptr;
}

void AttachNineSlice(CSprite* s, SpriteNineSlice* ns)
{
    if (!g_GCEnabled) {
        if (s->nineSlice != ns) DeleteSettings(s->nineSlice);
        s->nineSlice = ns;
        return;
    }
    if (!ns) {
        DropProxy(s);
        s->nineSlice = nullptr;
        return;
    }
    auto* proxy = static_cast<Sprite_GCProxy*>(s->nineSliceProxy);
    if (!proxy) {
        proxy = new Sprite_GCProxy(s);
        GC_AddRoot(proxy);
        s->nineSliceProxy = proxy;
    }
    s->nineSlice = ns;
    if (CNineSliceData* obj = NineSlice_Object(ns)) GC_WriteBarrier(proxy, obj);
}

void ReleaseNineSlice(CSprite* s)
{
    DropProxy(s);
    // With the collector on the object is the collector's (a script may still hold it).
    if (!g_GCEnabled || !NineSlice_Object(s->nineSlice)) DeleteSettings(s->nineSlice);
    s->nineSlice = nullptr;
}

// ---- script face --------------------------------------------------------------------------------

CNineSliceData* Self(TWObjectBase* self) { return static_cast<CNineSliceData*>(self); }
int32_t IndexOf(RValue* v) { return static_cast<int32_t>(v->v64); }

bool NoIndex(int32_t index)
{
    if (index == ARRAY_INDEX_NO_INDEX) return true;
    Code_RuntimeError("trying to index a property which is not an array");
    return false;
}

template <int32_t SpriteNineSlice::*Field>
void SliceGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, Self(self)->*Field);
}

template <int32_t SpriteNineSlice::*Field>
void SliceSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    Self(self)->*Field = RValue_ToInt32(args[0]);
    Self(self)->stale = true;
}

void EnabledGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, Self(self)->enabled ? 1.0 : 0.0);
}

void EnabledSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (NoIndex(IndexOf(args[1]))) Self(self)->enabled = RValue_ToBool(args[0]);
}

bool ModeIndex(int32_t index)
{
    if (index >= 0 && index < kModeCount) return true;
    Code_RuntimeError("trying to access index %d from an array with %d elements", index, kModeCount);
    return false;
}

void TileModeGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    CNineSliceData* ns = Self(self);
    const int32_t index = IndexOf(args[0]);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (ModeIndex(index)) RValue_SetReal(result, ns->tileModes[index]);
        return;
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(kModeCount)) return;
    for (int i = 0; i < kModeCount; ++i) RValue_SetReal(&array->elements[i], ns->tileModes[i]);
}

void TileModeSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    CNineSliceData* ns = Self(self);
    const int32_t index = IndexOf(args[1]);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (!ModeIndex(index)) return;
        ns->tileModes[index] = RValue_ToInt32(args[0]);
        ns->stale = true;
        return;
    }
    if (RValue_Kind(args[0]) != VALUE_ARRAY || !args[0]->pArray) return;
    RefDynamicArrayOfRValue* a = args[0]->pArray;
    if (a->length >= 1 && !a->elements) {
        Code_RuntimeError("Invalid array passed to tilemode property");
        return;
    }
    if (a->length < kModeCount) {
        Code_RuntimeError("Array passed to tilemode property is too small - should have %d elements", kModeCount);
        return;
    }
    for (int i = 0; i < kModeCount; ++i) {
        int32_t mode = RValue_ToInt32(&a->elements[i]);
        if (mode < kStretch || mode > kHide) {
            g_DebugConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = kStretch;
        }
        ns->tileModes[i] = mode;
    }
    ns->stale = true;
}

const PropertyEntry kProperties[] = {
    {"left", SliceGet<&SpriteNineSlice::left>, SliceSet<&SpriteNineSlice::left>},
    {"top", SliceGet<&SpriteNineSlice::top>, SliceSet<&SpriteNineSlice::top>},
    {"right", SliceGet<&SpriteNineSlice::right>, SliceSet<&SpriteNineSlice::right>},
    {"bottom", SliceGet<&SpriteNineSlice::bottom>, SliceSet<&SpriteNineSlice::bottom>},
    {"enabled", EnabledGet, EnabledSet},
    {"tilemode", TileModeGet, TileModeSet},
};

}  // namespace

// ---- geometry -------------------------------------------------------------------------------------

int64_t NineSlice_Geometry(const SpriteNineSlice& ns, const NineSliceFrame& f, float w, float h, bool direct,
                           std::vector<NineSliceVertex>* out, const double* window, const double* port,
                           const std::function<void()>& flush)
{
    if (!std::isfinite(w) || !std::isfinite(h) || !(f.trimW > 0) || !(f.trimH > 0)) return 0;
    const float signX = w < 0 ? -1.0f : 1.0f, signY = h < 0 ? -1.0f : 1.0f;
    const Axis ax = MakeAxis(f.width, ns.left, ns.right, std::fabs(w));
    const Axis ay = MakeAxis(f.height, ns.top, ns.bottom, std::fabs(h));
    const float tx0 = f.trimX, tx1 = f.trimX + f.trimW, ty0 = f.trimY, ty1 = f.trimY + f.trimH;
    std::vector<Seg> moreX, moreY;
    Seg xs[4], ys[4];
    const double clipX[2] = {window ? window[0] : 0, window ? window[2] : 0};
    const double clipY[2] = {window ? window[1] : 0, window ? window[3] : 0};
    // The tiles still allowed: the regions share one bound. A turned draw lays, row by row,
    // only the tiles that meet the port, so it keeps within the bound as an unturned one does.
    int64_t budget = direct ? std::numeric_limits<int64_t>::max() : TiledDraw_MostTiles();
    int64_t laid = 0;
    const size_t piece = static_cast<size_t>(6 * kNineSlicePieceTiles);
    auto lay = [&](const Seg& x, const Seg& y) {
        if (out) {
            AddQuad(x, y, f, signX, signY, out);
            if (flush && out->size() >= piece) flush();
        }
        ++laid;
    };
    // A region whose tiles all show one texel is laid as one quad a run of tiles that meet.
    std::vector<const Seg*> piecesX, piecesY;
    std::vector<Seg> runsX, runsY, blockX;
    const auto JoinOneTexelRegion = [&](const Seg* xs4, int nx, const std::vector<Seg>& mx, const Seg* ys4, int ny,
                                        const std::vector<Seg>& my) {
        piecesX.clear();
        piecesY.clear();
        for (int i = 0; i < nx; ++i) piecesX.push_back(i < 4 ? &xs4[i] : &mx[static_cast<size_t>(i - 4)]);
        for (int j = 0; j < ny; ++j) piecesY.push_back(j < 4 ? &ys4[j] : &my[static_cast<size_t>(j - 4)]);
        float insideX, insideY;
        if (!OneTexelInside(piecesX, f.u0, f.trimX, (f.u1 - f.u0) / f.trimW, g_join.texW, &insideX) ||
            !OneTexelInside(piecesY, f.v0, f.trimY, (f.v1 - f.v0) / f.trimH, g_join.texH, &insideY))
            return false;
        if (!JoinPieces(piecesX, insideX, 0, g_join.x, g_join.ox, signX, &runsX) ||
            !JoinPieces(piecesY, insideY, 1, g_join.y, g_join.oy, signY, &runsY))
            return false;
        for (const Seg& y : runsY)
            for (const Seg& x : runsX) {
                AddQuad(x, y, f, signX, signY, out);
                if (flush && out->size() >= piece) flush();
            }
        laid += int64_t{nx} * ny;
        return true;
    };
    // A window that is not a number shows nothing.
    const bool perRow = window && port;
    if (perRow && (std::isnan(clipX[0]) || std::isnan(clipX[1]))) return 0;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const int mode = direct ? kStretch : RegionMode(ns, col, row);
            if (mode == kHide) continue;
            moreX.clear();
            moreY.clear();
            if (!perRow) {
                const int nx = Segments(ax, col, mode, tx0, tx1, direct, window ? clipX : nullptr,
                                        std::min(kMaxTilesAnAxis, budget), xs, 4, &moreX);
                const int64_t mostRows = std::min(kMaxTilesAnAxis, budget / std::max(nx, 1));
                const int ny = Segments(ay, row, mode, ty0, ty1, direct, window ? clipY : nullptr, mostRows, ys, 4, &moreY);
                budget = std::max<int64_t>(0, budget - int64_t{nx} * ny);
                if (out && g_join.on && mode != kStretch && JoinOneTexelRegion(xs, nx, moreX, ys, ny, moreY)) continue;
                for (int j = 0; j < ny; ++j) {
                    const Seg& y = j < 4 ? ys[j] : moreY[static_cast<size_t>(j - 4)];
                    for (int i = 0; i < nx; ++i) lay(i < 4 ? xs[i] : moreX[static_cast<size_t>(i - 4)], y);
                }
                continue;
            }
            const int ny = Segments(ay, row, mode, ty0, ty1, false, clipY, std::min(kMaxTilesAnAxis, budget), ys, 4, &moreY);
            // A region of one texel lays blocks: a row's runs of meeting tiles across, and the rows
            // below with the same runs whose edges meet, joined down into one quad a run.
            float insideY = 0;
            bool joinRows = false;
            if (out && g_join.on && mode != kStretch) {
                piecesY.clear();
                for (int j = 0; j < ny; ++j) piecesY.push_back(j < 4 ? &ys[j] : &moreY[static_cast<size_t>(j - 4)]);
                joinRows = OneTexelInside(piecesY, f.v0, f.trimY, (f.v1 - f.v0) / f.trimH, g_join.texH, &insideY) &&
                           JoinPieces(piecesY, insideY, 1, g_join.y, g_join.oy, signY, &runsY);
            }
            Seg blockY{};
            bool open = false;
            const auto closeBlock = [&] {
                if (!open) return;
                for (const Seg& x : blockX) {
                    AddQuad(x, blockY, f, signX, signY, out);
                    if (flush && out->size() >= piece) flush();
                }
                open = false;
            };
            for (int j = 0; j < ny && budget > 0; ++j) {
                const Seg& y = j < 4 ? ys[j] : moreY[static_cast<size_t>(j - 4)];
                double span[2];
                if (!TiledDraw_QuadSpan(port, y.d0, y.d1, span)) continue;
                // The area is already a pixel wider than the port where a frame gives it.
                const double clip[2] = {std::fmax(clipX[0], span[0]), std::fmin(clipX[1], span[1])};
                if (!(clip[0] <= clip[1])) continue;
                moreX.clear();
                const int nx = Segments(ax, col, mode, tx0, tx1, false, clip, std::min(kMaxTilesAnAxis, budget), xs, 4, &moreX);
                budget = std::max<int64_t>(0, budget - nx);
                if (joinRows) {
                    piecesX.clear();
                    for (int i = 0; i < nx; ++i) piecesX.push_back(i < 4 ? &xs[i] : &moreX[static_cast<size_t>(i - 4)]);
                    float insideX;
                    if (OneTexelInside(piecesX, f.u0, f.trimX, (f.u1 - f.u0) / f.trimW, g_join.texW, &insideX) &&
                        JoinPieces(piecesX, insideX, 0, g_join.x, g_join.ox, signX, &runsX)) {
                        laid += nx;
                        const bool same = open && blockY.d1 == y.d0 &&
                                          std::equal(runsX.begin(), runsX.end(), blockX.begin(), blockX.end(),
                                                     [](const Seg& a, const Seg& b) { return a.d0 == b.d0 && a.d1 == b.d1; });
                        if (same) {
                            blockY.d1 = y.d1;
                            continue;
                        }
                        closeBlock();
                        blockX = runsX;
                        blockY = {y.d0, y.d1, insideY, insideY};
                        open = true;
                        continue;
                    }
                    closeBlock();
                }
                for (int i = 0; i < nx; ++i) lay(i < 4 ? xs[i] : moreX[static_cast<size_t>(i - 4)], y);
            }
            closeBlock();
        }
    }
    return laid;
}

// ---- the object ---------------------------------------------------------------------------------

CNineSliceData::CNineSliceData() : TWObjectBase(0, VALUE_UNSET)
{
    objectKind = OBJECT_KIND_NINESLICE;
    GC_AdoptNewObject(this);
    // The shared prototype goes with the heap: the holder must not outlive it.
    GC_RegisterSharedHolder(&g_NineSliceProto);
    TWObjectBase::InitWithPrototype(this, &g_NineSliceProto, "NineSlice", "NineSlicePrototype", kProperties,
                                    static_cast<int>(std::size(kProperties)));
}

CNineSliceData::~CNineSliceData() = default;

void CNineSliceData::Free(bool keepMap)
{
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void CNineSliceData::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    FreeVariables(this, keepMap, deferList);
    delete this;
}

void CNineSliceData::Draw(float x, float y, float w, float h, float angle, int colour, float alpha, int frame,
                          CSprite* sprite, bool ignoreOrigin)
{
    if (!Drawable(sprite, &frame)) return;
    bool direct = true;
    for (int m : tileModes) direct = direct && m == kStretch;
    if (!direct) {
        // A draw larger than the view keeps the tiles the view shows from where it is drawn,
        // so its cache holds for that window only.
        float ox = 0, oy = 0;
        if (!ignoreOrigin) OriginOffset(sprite, w, h, &ox, &oy);
        if (DrawAtPixels(*this, sprite, frame, x, y, w, h, ox, oy, angle, colour, alpha)) return;
        double window[12];
        const bool cut = LocalWindow(x, y, w, h, ox, oy, angle, window);
        const bool sameWindow = cut == cachedCut && (!cut || std::equal(window, window + 12, cachedWindow));
        if (stale || !sameWindow || w != cachedWidth || h != cachedHeight || frame != cachedFrame ||
            sprite->index != cachedSprite) {
            if (TooManyToKeep(*this, sprite, frame, w, h, cut ? window : nullptr)) {
                // Nothing kept: the next draw lays them again.
                vertices.clear();
                vertices.shrink_to_fit();
                stale = true;
                DrawInPieces(*this, sprite, frame, x, y, w, h, ox, oy, angle, colour, alpha, cut ? window : nullptr);
                return;
            }
            BuildGeometry(w, h, frame, sprite, cut ? window : nullptr);
        }
        DrawCached(x, y, angle, colour, alpha, sprite, ignoreOrigin);
        return;
    }
    NineSliceFrame f;
    GRTexture* tex = FrameOf(sprite, frame, &f);
    if (!tex) return;
    // The direct path leaves the cache alone: the 54 vertices go through a scratch list.
    std::vector<NineSliceVertex>& v = Scratch();
    v.clear();
    if (!LayGeometry(*this, f, w, h, true, &v, nullptr)) return;
    float ox = 0, oy = 0;
    if (!ignoreOrigin) OriginOffset(sprite, w, h, &ox, &oy);
    Emit(tex, v.data(), static_cast<int>(v.size()), x, y, ox, oy, angle, colour, alpha);
}

void CNineSliceData::BuildGeometry(float w, float h, int frame, CSprite* sprite, const double* window)
{
    cachedCut = window != nullptr;
    if (window) std::copy(window, window + 12, cachedWindow);
    cachedWidth = w;
    cachedHeight = h;
    cachedSprite = sprite->index;
    cachedFrame = frame;
    stale = false;
    vertices.clear();
    OriginOffset(sprite, w, h, &cachedOriginX, &cachedOriginY);
    NineSliceFrame f;
    if (!FrameOf(sprite, frame, &f)) return;
    // Out of memory leaves the cache empty for this window: the draw shows nothing, once logged.
    LayGeometry(*this, f, w, h, false, &vertices, window);
}

void CNineSliceData::DrawCached(float x, float y, float angle, int colour, float alpha, CSprite* sprite,
                                bool ignoreOrigin)
{
    NineSliceFrame f;
    GRTexture* tex = FrameOf(sprite, cachedFrame, &f);
    if (!tex || vertices.empty()) return;
    Emit(tex, vertices.data(), static_cast<int>(vertices.size()), x, y, ignoreOrigin ? 0 : cachedOriginX,
         ignoreOrigin ? 0 : cachedOriginY, angle, colour, alpha);
}

// ---- the proxy ----------------------------------------------------------------------------------

Sprite_GCProxy::Sprite_GCProxy(CSprite* owner) : TWObjectBase(0, VALUE_UNSET), sprite(owner)
{
    objectKind = OBJECT_KIND_CONTAINER;
    GC_AdoptNewObject(this);
}

Sprite_GCProxy::~Sprite_GCProxy()
{
    if (!sprite) return;
    if (sprite->nineSliceProxy == this) {
        sprite->nineSliceProxy = nullptr;
        sprite->nineSlice = nullptr;
    }
    sprite = nullptr;
}

bool Sprite_GCProxy::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    if (sprite)
        if (CNineSliceData* obj = NineSlice_Object(sprite->nineSlice)) GC_MarkObject(obj, false);
    return true;
}

void Sprite_GCProxy::Free(bool keepMap)
{
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void Sprite_GCProxy::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    FreeVariables(this, keepMap, deferList);
    delete this;
}

// ---- module face ----------------------------------------------------------------------------------

CNineSliceData* NineSlice_Object(SpriteNineSlice* settings)
{
    if (!settings || !settings->ScriptObject()) return nullptr;
    return static_cast<CNineSliceData*>(settings);
}

CNineSliceData* NineSlice_Create() { return new (std::nothrow) CNineSliceData(); }

void NineSlice_InstallHooks()
{
    g_SpriteObjectHooks.makeNineSlice = []() -> SpriteNineSlice* { return NineSlice_Create(); };
    g_SpriteObjectHooks.attachNineSlice = AttachNineSlice;
    g_SpriteObjectHooks.releaseNineSlice = ReleaseNineSlice;
    g_SpriteDrawHooks.drawNineSlice = [](CSprite* s, float x, float y, float w, float h, float angle, int colour,
                                         float alpha, int frame, bool ignoreOrigin) {
        if (s && s->nineSlice) DrawSettings(s, s->nineSlice, x, y, w, h, angle, colour, alpha, frame, ignoreOrigin);
    };
}

bool NineSlice_ViewWindow(float x, float y, float w, float h, float ox, float oy, float angle, double window[12])
{
    return LocalWindow(x, y, w, h, ox, oy, angle, window);
}
