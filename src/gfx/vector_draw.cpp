/*
 * Draws a vector sprite's frame as batches of coloured or textured triangles, once or tiled over
 * the view, and loads such sprites from a file. DrawSWF builds one matrix from shape units to the
 * world, then walks the frame's objects in order, using the stencil buffer as a count of open clip
 * layers. Each shape goes through DrawShape, which transforms its points into shared scratch
 * arrays and hands them to EmitTriangles and, for soft edges, EmitFringe. DrawSWFTiled picks which
 * cells to lay and calls DrawSWF for each. The sprite and file systems reach this code through
 * hooks, so VectorDraw_InstallHooks has to run before they can use it.
 */
#include "gfx/vector_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/graphics_builtins.h"
#include "gfx/shaders.h"
#include "gfx/sprite_create.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "io/save_area.h"

namespace {

// Shape coordinates are twentieths of a pixel: at scale 1 a coordinate of 200 lands 10 units from
// the sprite's corner.
constexpr float kTwips = 0.05f;
constexpr float kGradientScale = 1.0f / 32768.0f;

// Render and sampler states the clip stack changes.
enum : unsigned {
    kZWrite = 4,
    kColourWrite = 24,
    kStencilEnable = 25,
    kStencilPass = 28,
    kStencilFunc = 29,
    kStencilRef = 30,
};
constexpr int kOpKeep = 1, kOpIncrement = 4, kOpDecrement = 5;
constexpr int kFuncEqual = 3, kFuncAlways = 8;
constexpr unsigned kAddressU = 2, kAddressV = 3;

// Vertex of an untextured draw. Its size must stay 16 bytes, the stride given to
// GR_D3D_AllocVertices, as the returned memory is filled as an array of these.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
// Vertex of a textured draw, 24 bytes to match its stride. Here the texture coordinate and colour
// come before the position, unlike V16.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// x' = m00 x + m01 y + m02, y' = m10 x + m11 y + m12.
struct Affine {
    // The defaults make the identity, so a FillLook whose uv is not set would pass shape positions
    // through unchanged.
    float m00 = 1, m01 = 0, m02 = 0, m10 = 0, m11 = 1, m12 = 0;
    VectorPoint Apply(float x, float y) const { return {m00 * x + m01 * y + m02, m10 * x + m11 * y + m12}; }
    // Leaves out the translation: for offsets and directions, which must turn and scale with a
    // shape but not move with it.
    VectorPoint Linear(float x, float y) const { return {m00 * x + m01 * y, m10 * x + m11 * y}; }
};

// The field order differs between the two types: tx and ty close each row here, so b goes to m01
// and c to m10.
Affine Of(const VectorMatrix& m) { return {m.a, m.b, m.tx, m.c, m.d, m.ty}; }

// outer(inner(p)).
Affine Compose(const Affine& outer, const Affine& inner)
{
    // The inner translation goes through the outer matrix as well. With an outer scale of 2 and an
    // inner shift of 5, m02 is 10 plus the outer's own shift.
    Affine r;
    r.m00 = outer.m00 * inner.m00 + outer.m01 * inner.m10;
    r.m01 = outer.m00 * inner.m01 + outer.m01 * inner.m11;
    r.m02 = outer.m00 * inner.m02 + outer.m01 * inner.m12 + outer.m02;
    r.m10 = outer.m10 * inner.m00 + outer.m11 * inner.m10;
    r.m11 = outer.m10 * inner.m01 + outer.m11 * inner.m11;
    r.m12 = outer.m10 * inner.m02 + outer.m11 * inner.m12 + outer.m12;
    return r;
}

// The scratch arrays: fill vertices, line vertices and their fringe points.
VectorPoint g_fill[kVectorScratchPoints];
// Entry i is the outer partner of g_fill[i]. These arrays are shared by all draws and overwritten
// by each mesh, so their contents hold only until the next mesh is transformed.
VectorPoint g_fillFringe[kVectorScratchPoints];
VectorPoint g_line[kVectorScratchPoints];
VectorPoint g_lineFringe[kVectorScratchPoints];

// Byte 0 is the lowest: for a colour 0xAABBGGRR, k = 0 gives red and k = 3 alpha.
uint8_t Byte(uint32_t c, int k) { return static_cast<uint8_t>(c >> (8 * k)); }

// What a fill draws with: the texture, its vertex layout and how a shape position becomes a
// texture coordinate.
struct FillLook {
    GRTexture* texture = nullptr;
    bool textured = false;
    bool fixedUV = false;  // a solid fill drawn through a page texture at one texel
    float u0 = 0, v0 = 0;
    Affine uv;  // shape position -> (u, v)
};

// One draw's context.
struct DrawContext {
    // Built once for each DrawSWF call and read by everything below it; the pointers are borrowed
    // from the sprite.
    CSprite* sprite;
    const VectorSpriteData* data;
    uint32_t colour;  // draw colour 0xAABBGGRR
    // Used for the outer points of a fringe, so that the edge fades from the draw's alpha towards
    // none across its width.
    uint32_t outer;   // the same with alpha 0
    Affine world;
    bool antialias;
    float z;
    int maxVertices;
};

// Draws an indexed triangle list by copying its vertices out in batches. `pts` holds the
// transformed positions and `shape` the untransformed ones, both reached through the same indices;
// texture coordinates come from `shape`, so a texture keeps its place on the shape however the
// sprite is moved or turned.
void EmitTriangles(const FillLook& look, const std::vector<uint16_t>& tris, const VectorPoint* pts,
                   const VectorPoint* shape, uint32_t colour, float z, int maxVertices)
{
    const int total = static_cast<int>(tris.size() / 3);
    // Whole triangles to a batch: a limit of 1000 vertices gives 333 triangles, 999 vertices. At
    // least one, or a limit below 3 would leave the loop without progress.
    const int per = std::max(1, maxVertices / 3);
    for (int done = 0; done < total;) {
        const int n = std::min(per, total - done);
        if (look.textured) {
            auto* out = static_cast<V24*>(GR_D3D_AllocVertices(kPrimTriangles, look.texture, 24, n * 3));
            // With no vertex memory the rest of the mesh is dropped; batches already filled stay.
            if (!out) return;
            for (int k = 0; k < n * 3; ++k) {
                const uint16_t i = tris[static_cast<size_t>(done) * 3 + static_cast<size_t>(k)];
                VectorPoint t = look.fixedUV ? VectorPoint{look.u0, look.v0} : look.uv.Apply(shape[i].x, shape[i].y);
                out[k] = {t.x, t.y, colour, pts[i].x, pts[i].y, z};
            }
        } else {
            auto* out = static_cast<V16*>(GR_D3D_AllocVertices(kPrimTriangles, look.texture, 16, n * 3));
            if (!out) return;
            for (int k = 0; k < n * 3; ++k) {
                const uint16_t i = tris[static_cast<size_t>(done) * 3 + static_cast<size_t>(k)];
                out[k] = {pts[i].x, pts[i].y, z, colour};
            }
        }
        done += n;
    }
}

// Two triangles per fringe edge (i, j): (i, j, fringe i) and (fringe i, j, fringe j).
void EmitFringe(const FillLook& look, const std::vector<uint16_t>& edges, const VectorPoint* pts,
                const VectorPoint* fringe, const VectorPoint* shape, const VectorPoint* offsets, float g,
                uint32_t inner, uint32_t outer, float z, int maxVertices)
{
    const int total = static_cast<int>(edges.size() / 2);
    // Six vertices to an edge, so a limit of 1000 gives 166 edges a batch, and an edge is not
    // split between batches.
    const int per = std::max(1, maxVertices / 6);
    for (int done = 0; done < total;) {
        const int n = std::min(per, total - done);
        if (look.textured) {
            auto* out = static_cast<V24*>(GR_D3D_AllocVertices(kPrimTriangles, look.texture, 24, n * 6));
            if (!out) return;
            // Writes one vertex of either side of the fringe. An outer point's texture coordinate
            // is taken at its shape position moved by the same offset times g that moved it in the
            // world, so the texture runs on across the fringe without stretching.
            auto put = [&](V24* v, uint16_t i, bool outerPoint) {
                VectorPoint t{look.u0, look.v0};
                if (!look.fixedUV) {
                    const float sx = shape[i].x + (outerPoint ? offsets[i].x * g : 0);
                    const float sy = shape[i].y + (outerPoint ? offsets[i].y * g : 0);
                    t = look.uv.Apply(sx, sy);
                }
                const VectorPoint& p = outerPoint ? fringe[i] : pts[i];
                *v = {t.x, t.y, outerPoint ? outer : inner, p.x, p.y, z};
            };
            for (int e = 0; e < n; ++e, out += 6) {
                const uint16_t i = edges[static_cast<size_t>(done + e) * 2], j = edges[static_cast<size_t>(done + e) * 2 + 1];
                put(out + 0, i, false);
                put(out + 1, j, false);
                put(out + 2, i, true);
                put(out + 3, i, true);
                put(out + 4, j, false);
                put(out + 5, j, true);
            }
        } else {
            auto* out = static_cast<V16*>(GR_D3D_AllocVertices(kPrimTriangles, look.texture, 16, n * 6));
            if (!out) return;
            for (int e = 0; e < n; ++e, out += 6) {
                const uint16_t i = edges[static_cast<size_t>(done + e) * 2], j = edges[static_cast<size_t>(done + e) * 2 + 1];
                out[0] = {pts[i].x, pts[i].y, z, inner};
                out[1] = {pts[j].x, pts[j].y, z, inner};
                out[2] = {fringe[i].x, fringe[i].y, z, outer};
                // The two triangles share the diagonal from fringe i to j, so both corners are
                // copied from the first triangle and leave no gap.
                out[3] = out[2];
                out[4] = out[1];
                out[5] = {fringe[j].x, fringe[j].y, z, outer};
            }
        }
        done += n;
    }
}

// The page entry `index` of the sprite with its texture, or null when either is missing.
const TPageEntry* PageWithTexture(const CSprite* s, int index, TextureEntry** texture)
{
    // Negative indices mark no page entry, and the check comes before the cast, which would turn
    // them into huge sizes.
    if (index < 0 || static_cast<size_t>(index) >= s->pageEntries.size()) return nullptr;
    const TPageEntry* e = s->pageEntries[static_cast<size_t>(index)];
    if (!e) return nullptr;
    TextureEntry* t = Texture_GetEntry(e->texture);
    if (!t || !t->texture) return nullptr;
    *texture = t;
    return e;
}

// The plain look of solid fills and lines: no texture, or a page texture at one texel when a
// shader is set.
FillLook SolidLook(const CSprite* s)
{
    // Without a shader the vertex colour alone is needed. With one, page entry 0 stands in so that
    // the shader gets a page texture and a valid coordinate; if that entry or its texture is
    // missing, the untextured look stays.
    FillLook look;
    look.texture = GR_D3D_WhiteTexture();
    TextureEntry* t = nullptr;
    const TPageEntry* e = nullptr;
    if (Shader_Current() && (e = PageWithTexture(s, 0, &t)) != nullptr) {
        look.texture = t->texture;
        look.textured = true;
        look.fixedUV = true;
        // The entry's top left corner in texture space: x = 64 with an inverse width of 1/256
        // gives u0 = 0.25. Each vertex gets this one coordinate, so the texture does not vary over
        // the fill.
        look.u0 = static_cast<float>(e->x) * t->inverseWidth;
        look.v0 = static_cast<float>(e->y) * t->inverseHeight;
    }
    return look;
}

// Sets both axes of sampler 0. The mode stays for the meshes that follow until another textured
// fill changes it; DrawSWF puts back the caller's modes at its end.
void SetAddress(int mode)
{
    g_GPUState.SetSamplerState(0, kAddressU, mode);
    g_GPUState.SetSamplerState(0, kAddressV, mode);
}

// SkipFill drops the fill alone and the mesh's line is still drawn. SkipSubshape drops that line
// too, along with the remaining meshes of the subshape; it is the answer when a page entry or its
// texture is missing.
enum class Look { Draw, SkipFill, SkipSubshape };

// The look of a gradient or bitmap fill, with the address modes it needs set.
Look TexturedLook(const DrawContext& d, const VectorFillStyle& f, FillLook* look)
{
    look->textured = true;
    // Gradient space: the square of -16384..16384 twentieths onto 0..1.
    Affine gradientSpace{kGradientScale, 0, 0.5f, 0, kGradientScale, 0.5f};
    if (f.kind == VECTOR_FILL_GRADIENT) {
        // The fill's matrix takes a shape position to gradient space first, then this scales it: 0
        // becomes 0.5 and 16384 becomes 1.
        Affine uv = Compose(gradientSpace, Of(f.matrix));
        if (f.pageEntry >= 0) {
            TextureEntry* t = nullptr;
            const TPageEntry* e = PageWithTexture(d.sprite, f.pageEntry, &t);
            if (!e) return Look::SkipSubshape;
            // Takes 0..1 onto the entry's part of the page. With w - 1, an entry at x = 10 that is
            // 256 wide maps 0 to texel 10 and 1 to texel 265, its last, so the far end does not
            // run into the neighbouring entry.
            const Affine page{static_cast<float>(e->w - 1) * t->inverseWidth, 0, static_cast<float>(e->x) * t->inverseWidth,
                              0, static_cast<float>(e->h - 1) * t->inverseHeight,
                              static_cast<float>(e->y) * t->inverseHeight};
            uv = Compose(page, uv);
            look->texture = t->texture;
        } else {
            look->texture = Texture_GetHandle(f.textureId);
            if (!look->texture) return Look::SkipFill;
        }
        look->uv = uv;
        SetAddress(1);
        return Look::Draw;
    }
    // Bitmap fill.
    if (f.bitmapItem < 0 || static_cast<size_t>(f.bitmapItem) >= d.data->items.size()) return Look::SkipFill;
    const VectorItem& bitmap = d.data->items[static_cast<size_t>(f.bitmapItem)];
    if (bitmap.kind != VECTOR_ITEM_BITMAP) return Look::SkipFill;
    const Affine m = Of(f.matrix);
    if (bitmap.pageEntry >= 0) {
        TextureEntry* t = nullptr;
        const TPageEntry* e = PageWithTexture(d.sprite, bitmap.pageEntry, &t);
        if (!e) return Look::SkipSubshape;
        // The bitmap's own size may differ from that of its page entry. A bitmap 200 wide held in
        // an entry 100 wide gets a factor of 0.5, so position 200 lands 100 texels past the
        // entry's left edge. With no size of its own the factor is 1.
        const float fw = bitmap.width > 0 ? static_cast<float>(bitmap.width) : static_cast<float>(e->w);
        const float fh = bitmap.height > 0 ? static_cast<float>(bitmap.height) : static_cast<float>(e->h);
        const Affine page{static_cast<float>(e->w) / fw * t->inverseWidth, 0, static_cast<float>(e->x) * t->inverseWidth,
                          0, static_cast<float>(e->h) / fh * t->inverseHeight,
                          static_cast<float>(e->y) * t->inverseHeight};
        look->uv = Compose(page, m);
        look->texture = t->texture;
    } else {
        TextureEntry* t = Texture_GetEntry(bitmap.textureId);
        if (!t || !t->texture || bitmap.width <= 0 || bitmap.height <= 0) return Look::SkipFill;
        // The texture may be padded beyond the image: the image's share of it.
        const Affine own{Texture_GetUVWidth(bitmap.textureId) / static_cast<float>(bitmap.width), 0, 0, 0,
                         Texture_GetUVHeight(bitmap.textureId) / static_cast<float>(bitmap.height), 0};
        look->uv = Compose(own, m);
        look->texture = t->texture;
    }
    // Fill types 0 and 2 take address mode 0; the others take mode 1, the one gradients use.
    SetAddress(f.fillType == 0 || f.fillType == 2 ? 0 : 1);
    return Look::Draw;
}

// The fringe width in shape units: about one pixel of the render target, times the level.
float FringeWidth(const Affine& t)
{
    // Measures how many pixels a step of one shape unit covers along each axis, then returns the
    // inverse. Translation plays no part, so only the linear parts of both matrices are read.
    float wvp[16];
    GR_D3D_GetMatrix(kMatrixWorldViewProj, wvp);
    int vx = 0, vy = 0, vw = 0, vh = 0;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    auto pixels = [&](float x, float y) {
        const VectorPoint w = t.Linear(x, y);
        const float nx = w.x * wvp[0] + w.y * wvp[4], ny = w.x * wvp[1] + w.y * wvp[5];
        // Clip space is 2 units wide, hence half the viewport's size to a unit.
        return std::hypot(nx * static_cast<float>(vw) * 0.5f, ny * static_cast<float>(vh) * 0.5f);
    };
    // The more stretched axis decides, so the fringe is not wider than the level asks on either.
    // If a unit covers 0.05 pixels the result is 20 units times the level. A shape squashed to
    // nothing gives 1 instead of a division by zero.
    const float s = std::max(pixels(1, 0), pixels(0, 1));
    return (s > 0 ? 1.0f / s : 1.0f) * g_SwfAntialiasLevel;
}

// Draws each mesh of a shape, fill first and line after it, so that lines lie over the fill they
// border. The order of subshapes and meshes is the painting order.
void DrawShape(const DrawContext& d, const VectorItem& shape, const VectorPlaced& o, bool antialias)
{
    // The object's matrix places the shape within the sprite, so it applies before the sprite's
    // matrix to the world.
    const Affine t = Compose(d.world, Of(o.matrix));
    const float g = antialias ? FringeWidth(t) : 0;
    for (const VectorSubshape& sub : shape.subshapes) {
        for (const VectorMesh& m : sub.meshes) {
            const size_t nv = m.fillVertices.size();
            bool skipSubshape = false;
            if (m.fillStyle >= 0 && !m.fillTriangles.empty()) {
                // A mesh too large for the scratch arrays is left out whole, its line included;
                // the meshes after it go on.
                if (nv > kVectorScratchPoints) {
                    g_ErrorConsole->Output("SWF subshape has too many verts!!\n");
                    continue;
                }
                if (m.fillOffsets.size() > kVectorScratchPoints) {
                    g_ErrorConsole->Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                const VectorFillStyle& f = sub.fills[static_cast<size_t>(m.fillStyle)];
                FillLook look;
                uint32_t inner = 0, outer = 0;
                Look what = Look::SkipFill;
                if (f.kind == VECTOR_FILL_SOLID) {
                    look = SolidLook(d.sprite);
                    // A solid fill's colour sits in its vertices: style times draw colour, then
                    // the object's colour transform. Both sides of the fringe use the same style
                    // and differ in the alpha of the draw colour.
                    inner = VectorDraw_SolidColour(f.colour, d.colour, o);
                    outer = VectorDraw_SolidColour(f.colour, d.outer, o);
                    what = Look::Draw;
                } else if (f.kind == VECTOR_FILL_GRADIENT || f.kind == VECTOR_FILL_BITMAP) {
                    // A gradient or bitmap brings its colour from the texture, so the vertices
                    // carry the draw colour with the object's transform alone.
                    inner = VectorDraw_Transform(d.colour, o);
                    outer = VectorDraw_Transform(d.outer, o);
                    what = TexturedLook(d, f, &look);
                }
                if (what == Look::SkipSubshape) {
                    // Noted in a flag and acted on after the fill block, where a break leaves the
                    // loop over meshes and not just this branch.
                    skipSubshape = true;
                } else if (what == Look::Draw) {
                    for (size_t i = 0; i < nv; ++i) g_fill[i] = t.Apply(m.fillVertices[i].x, m.fillVertices[i].y);
                    EmitTriangles(look, m.fillTriangles, g_fill, m.fillVertices.data(), inner, d.z, d.maxVertices);
                    if (antialias && !m.fillEdges.empty()) {
                        for (size_t i = 0; i < m.fillOffsets.size() && i < nv; ++i) {
                            // The offset is scaled to the fringe width in shape units and then
                            // turned and scaled with the shape, without its translation, which
                            // g_fill already holds.
                            const VectorPoint off = t.Linear(m.fillOffsets[i].x * g, m.fillOffsets[i].y * g);
                            g_fillFringe[i] = {g_fill[i].x + off.x, g_fill[i].y + off.y};
                        }
                        EmitFringe(look, m.fillEdges, g_fill, g_fillFringe, m.fillVertices.data(), m.fillOffsets.data(),
                                   g, inner, outer, d.z, d.maxVertices);
                    }
                }
            }
            if (skipSubshape) break;
            if (m.lineStyle >= 0 && !m.lineTriangles.empty()) {
                const size_t nl = std::min<size_t>(m.lineVertices.size(), kVectorScratchPoints);
                const uint32_t lc = sub.lineColours[static_cast<size_t>(m.lineStyle)];
                const uint32_t inner = VectorDraw_SolidColour(lc, d.colour, o);
                const uint32_t outer = VectorDraw_SolidColour(lc, d.outer, o);
                // Lines are drawn solid even where the fill beside them is textured, so they need
                // their own look.
                const FillLook look = SolidLook(d.sprite);
                for (size_t i = 0; i < nl; ++i) g_line[i] = t.Apply(m.lineVertices[i].x, m.lineVertices[i].y);
                EmitTriangles(look, m.lineTriangles, g_line, m.lineVertices.data(), inner, d.z, d.maxVertices);
                if (antialias && !m.lineEdges.empty()) {
                    for (size_t i = 0; i < m.lineOffsets.size() && i < nl; ++i) {
                        const VectorPoint off = t.Linear(m.lineOffsets[i].x * g, m.lineOffsets[i].y * g);
                        g_lineFringe[i] = {g_line[i].x + off.x, g_line[i].y + off.y};
                    }
                    EmitFringe(look, m.lineEdges, g_line, g_lineFringe, m.lineVertices.data(), m.lineOffsets.data(), g,
                               inner, outer, d.z, d.maxVertices);
                }
            }
        }
    }
}

// The placed object's shape, or null when its item is not one.
const VectorItem* ShapeOf(const DrawContext& d, const VectorPlaced& o)
{
    if (o.item < 0 || static_cast<size_t>(o.item) >= d.data->items.size()) return nullptr;
    const VectorItem& item = d.data->items[static_cast<size_t>(o.item)];
    return item.kind == VECTOR_ITEM_SHAPE ? &item : nullptr;
}

void DrawObject(const DrawContext& d, const VectorPlaced& o, bool antialias)
{
    // An object that is not drawn, or whose item is not a shape, writes nothing, yet DrawSWF still
    // opens and closes its layer when it is a clip.
    if (!o.drawn) return;
    if (const VectorItem* shape = ShapeOf(d, o)) DrawShape(d, *shape, o, antialias);
}


// How many cells past its own a vector tile's shape reaches on each side (left, right, up,
// down): the sprite's bounds may start left of or above its origin and end past its size, and
// a cell out of view can then show in it. Kept to kMostOverhang: a shape reaching further
// shows its part within that many cells.
constexpr int64_t kMostOverhang = 4;
struct Overhang {
    int64_t left = 0, right = 0, up = 0, down = 0;
};
Overhang ShapeOverhang(const VectorSpriteData& d, int width, int height)
{
    const auto cells = [](double past, int size) -> int64_t {
        // The negated test also turns away a value that is not a number. A left bound of -70 with
        // a width of 32 gives 70 / 32, rounded up to 3 cells; the limit applies before the cast,
        // so a huge ratio cannot overflow it.
        if (!(past > 0) || size <= 0) return 0;
        return static_cast<int64_t>(std::min<double>(std::ceil(past / size), kMostOverhang));
    };
    return {cells(-static_cast<double>(d.left), width), cells(static_cast<double>(d.right) - width, width),
            cells(-static_cast<double>(d.top), height), cells(static_cast<double>(d.bottom) - height, height)};
}

// The cells whose shapes reach into the `laid` cells (sorted by row, then column; changed),
// each once: every laid cell's neighbours within the overhang, a row's runs joined before
// the rows about it are merged. Stops after `most` cells.
template <typename Draw>
void DrawReachingCells(std::vector<std::pair<int64_t, int64_t>>& laid, const Overhang& o, int64_t most, Draw draw)
{
    // The pairs are (row, column), so plain pair order groups the cells by row, which the run
    // building and the moving window below both need.
    std::sort(laid.begin(), laid.end());
    laid.erase(std::unique(laid.begin(), laid.end()), laid.end());
    // A shown cell (I, J) is reached by the shapes of cells I - right .. I + left across and
    // J - down .. J + up down: each row's cells widened into runs.
    struct Run {
        // Both ends are inclusive, and `row` is the laid cell's row, not yet widened up or down.
        int64_t row, first, last;
    };
    std::vector<Run> runs;
    for (const auto& [row, col] : laid) {
        // With left = 1 and right = 2, a shown column 5 gives the run 3 to 6. Columns come in
        // rising order, so a new run can only touch or overlap the last one of its row.
        const int64_t first = col - o.right, last = col + o.left;
        if (!runs.empty() && runs.back().row == row && first <= runs.back().last + 1)
            runs.back().last = std::max(runs.back().last, last);
        else
            runs.push_back({row, first, last});
    }
    // Then each row drawn takes the runs of the rows that reach it, merged: rows in order, so
    // the rows reaching row J lie in a window of `runs` that only moves forward.
    std::vector<std::pair<int64_t, int64_t>> merged;
    int64_t drawn = 0, lastRow = INT64_MIN;
    // First run that can still reach the current row. Rows are drawn in rising order, so a run
    // passed over is not needed again.
    size_t lo = 0;
    for (const Run& source : runs)
        for (int64_t J = std::max(source.row - o.down, lastRow + 1); J <= source.row + o.up; ++J) {
            // Remembers the last row handled so that the next source starts below it. With down =
            // 1 and up = 2, source row 10 covers rows 9 to 12; source row 11 then begins at 13,
            // not at 10.
            lastRow = J;
            while (lo < runs.size() && runs[lo].row < J - o.up) ++lo;
            merged.clear();
            for (size_t k = lo; k < runs.size() && runs[k].row <= J + o.down; ++k)
                merged.emplace_back(runs[k].first, runs[k].last);
            // Runs gathered from several rows are ordered only within their own row, and the sweep
            // below needs them by first column.
            std::sort(merged.begin(), merged.end());
            int64_t next = INT64_MIN;
            for (const auto& [first, last] : merged)
                for (int64_t I = std::max(first, next); I <= last; ++I) {
                    // Ends the whole walk, not just the row, once `most` cells are drawn.
                    if (drawn++ >= most) return;
                    draw(I, J);
                    // Skips what an earlier run already covered: runs 3 to 6 and 5 to 9 draw 3 to
                    // 6, then 7 to 9.
                    next = I + 1;
                }
        }
}

}  // namespace

// Applies an object's multiply and add to each byte, alpha included. A multiply of 256 leaves a
// byte as it is: 200 with multiply 128 and add 10 gives 110. The sum is clamped to 0..255, so it
// cannot spill into the next byte.
uint32_t VectorDraw_Transform(uint32_t colour, const VectorPlaced& o)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t v = int64_t(Byte(colour, k)) * o.multiply[k] / 256 + o.add[k];
        out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << (8 * k);
    }
    return out;
}

uint32_t VectorDraw_SolidColour(uint32_t style, uint32_t drawColour, const VectorPlaced& o)
{
    uint32_t c = 0;
    // Dividing by 256 rounds down, so 255 times 255 gives 254 and 128 times 255 gives 127.
    for (int k = 0; k < 4; ++k) c |= uint32_t(Byte(style, k) * Byte(drawColour, k) / 256) << (8 * k);
    return VectorDraw_Transform(c, o);
}

void CSprite::DrawSWF(int frame, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                      int colour, float alpha)
{
    const VectorSpriteData* data = vectorSprite;
    if (!data || data->items.empty() || data->frames.empty()) return;
    const int count = static_cast<int>(data->frames.size());
    // Wraps any frame number into range. The remainder keeps the sign of a negative frame, hence
    // the correction: -1 of 10 frames becomes 9.
    frame %= count;
    if (frame < 0) frame += count;
    const VectorFrame& f = data->frames[static_cast<size_t>(frame)];

    const float a = std::trunc(alpha * 255.0f);
    // An alpha of 0.5 gives 127. The negated test sends a value that is not a number to 0, and
    // values above 255 are held there before the cast.
    const uint32_t alphaByte = !(a > 0) ? 0u : a > 255 ? 255u : static_cast<uint32_t>(a);
    DrawContext d{this, data, (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (alphaByte << 24),
           static_cast<uint32_t>(colour) & 0xFFFFFFu, Affine{}, g_SwfAntialias, g_DrawDepth,
           GR_D3D_GetMaxBatchVertices()};
    // translate(-origin / 0.05), scale(scale x 0.05), rotate, translate(x, y).
    const float rad = angle * 3.14159265358979f / 180.0f;
    // Sine and cosine are skipped at angle 0, so unrotated sprites get exact 0 and 1 factors.
    const float sn = angle != 0 ? std::sin(rad) : 0.0f, cs = angle != 0 ? std::cos(rad) : 1.0f;
    const float sx = xscale * kTwips, sy = yscale * kTwips;
    // The origin is given in pixels and the matrix takes shape units, so an origin of 10 becomes
    // -200.
    const float ox = -xorig / kTwips, oy = -yorig / kTwips;
    d.world.m00 = cs * sx;
    // The signs turn the sprite counter-clockwise for a positive angle, as y runs down: at 90
    // degrees a point on the right moves to above the origin.
    d.world.m01 = sn * sy;
    d.world.m10 = -sn * sx;
    d.world.m11 = cs * sy;
    // The origin's offset goes through the rotation and scale before x is added, so the sprite's
    // origin lands on (x, y) and is the point it turns about.
    d.world.m02 = d.world.m00 * ox + d.world.m01 * oy + x;
    d.world.m12 = d.world.m10 * ox + d.world.m11 * oy + y;

    GPUState& s = g_GPUState;
    // The order of these six entries is relied on twice, for colourWrite and zWrite and in the
    // restore at the end.
    const int saved[6] = {s.GetRenderState(kStencilEnable), s.GetRenderState(kStencilFunc),
                          s.GetRenderState(kStencilPass),   s.GetRenderState(kStencilRef),
                          s.GetRenderState(kColourWrite),   s.GetRenderState(kZWrite)};
    const int savedU = s.GetSamplerState(0, kAddressU), savedV = s.GetSamplerState(0, kAddressV);
    const int colourWrite = saved[4], zWrite = saved[5];

    // The open clip layers, innermost last (kept between draws: no allocation once grown).
    static std::vector<const VectorPlaced*> clips;
    // The vector outlives the call but its pointers refer to this frame's objects, so it must
    // start empty each time.
    clips.clear();
    // Closes the innermost clip layer by drawing its shape again with decrement, which undoes the
    // count its opening added. Colour and depth writes are off so that only the stencil changes,
    // and the reference then drops to the number of layers still open.
    auto close = [&] {
        const VectorPlaced* c = clips.back();
        s.SetRenderState(kStencilFunc, kFuncAlways);
        s.SetRenderState(kStencilPass, kOpDecrement);
        s.SetRenderState(kColourWrite, 0);
        s.SetRenderState(kZWrite, 0);
        // No fringe, just as when the layer was opened: both passes must cover the same pixels or
        // the counts would not return to their start.
        DrawObject(d, *c, false);
        clips.pop_back();
        s.SetRenderState(kStencilRef, static_cast<int>(clips.size()));
        s.SetRenderState(kStencilFunc, kFuncEqual);
        s.SetRenderState(kStencilPass, kOpKeep);
        s.SetRenderState(kColourWrite, colourWrite);
        s.SetRenderState(kZWrite, zWrite);
    };
    // A clip layer covers the objects after it up to its clipDepth. One with clipDepth 7 still
    // applies to an object at depth 7 and is closed before one at depth 8, which relies on the
    // objects coming in rising depth.
    for (const VectorPlaced& o : f.objects) {
        while (!clips.empty() && clips.back()->clipDepth < o.depth) close();
        if (o.clipDepth > 0) {
            // Pushed before its shape is drawn, so the size used as reference below counts this
            // layer too. With two layers open a pixel inside both holds 2 and passes; one inside a
            // single layer holds 1 and fails. This counts from a stencil of 0, and nothing here
            // clears it.
            clips.push_back(&o);
            s.SetRenderState(kStencilEnable, 1);
            s.SetRenderState(kStencilFunc, kFuncAlways);
            s.SetRenderState(kStencilPass, kOpIncrement);
            s.SetRenderState(kColourWrite, 0);
            s.SetRenderState(kZWrite, 0);
            DrawObject(d, o, false);
            s.SetRenderState(kStencilRef, static_cast<int>(clips.size()));
            s.SetRenderState(kStencilFunc, kFuncEqual);
            s.SetRenderState(kStencilPass, kOpKeep);
            s.SetRenderState(kColourWrite, colourWrite);
            s.SetRenderState(kZWrite, zWrite);
            continue;
        }
        // With no layer open the stencil test is switched off, so whatever the buffer holds cannot
        // affect the object.
        if (clips.empty()) s.SetRenderState(kStencilEnable, 0);
        DrawObject(d, o, d.antialias);
    }
    while (!clips.empty()) close();
    // The caller's states go back only after the last layer is closed, since closing draws with
    // states of its own.
    s.SetRenderState(kStencilEnable, saved[0]);
    s.SetRenderState(kStencilFunc, saved[1]);
    s.SetRenderState(kStencilPass, saved[2]);
    s.SetRenderState(kStencilRef, saved[3]);
    s.SetRenderState(kColourWrite, saved[4]);
    s.SetRenderState(kZWrite, saved[5]);
    s.SetSamplerState(0, kAddressU, savedU);
    s.SetSamplerState(0, kAddressV, savedV);
}

void CSprite::DrawSWFTiled(int frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float,
                           float, float, float, int colour, float alpha)
{
    // Refuses negative scales as well as tiny ones, which would need a huge number of tiles.
    if (!vectorSprite || xscale < 0.0001f || yscale < 0.0001f) return;
    if (!tileH && !tileV) {
        DrawSWF(frame, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
        return;
    }
    // What the matrices bring into view; when nothing bounds it (the plane's horizon in view),
    // the frame's area.
    float area[4];
    const bool bounded = GR_VisibleWorldArea(area);
    const float tw = xscale * static_cast<float>(width), th = yscale * static_cast<float>(height);
    // Catches an empty sprite and a size that is not a number before the divisions and fmod below.
    if (!(tw > 0) || !(th > 0)) return;
    // Past the plane's horizon, or with more tiles in the area than the bound (tiles far below a
    // pixel near the horizon), the area says little of what shows: the tiles drawn are the ones
    // the pixel centres fall in, each a shape of its own, so no more than one a pixel of the
    // target and a border.
    TiledPlaneMap map;
    // Estimates the cells needed, with 3 spare for partly shown ones and the border. An axis not
    // tiled counts as 1.
    const double across = tileH ? (double(area[2]) - area[0]) / tw + 3 : 1;
    const double down = tileV ? (double(area[3]) - area[1]) / th + 3 : 1;
    // The negated comparison also sends an infinite or undefined count to the pixel search. If no
    // plane map can be had, control falls through to the plain grid below.
    if ((!bounded || !(across * down <= static_cast<double>(TiledDraw_MostTiles()))) && GR_TiledPlaneMap(&map)) {
        const int64_t most = TiledDraw_MostTiles();
        const TiledGrid grid{x, y, tw, th, tileH, tileV};
        // Positions are worked out in double and narrowed last, as cell numbers can be large near
        // the horizon.
        const auto drawCell = [&](int64_t i, int64_t j) {
            DrawSWF(frame, 0, 0, static_cast<float>(x + static_cast<double>(i) * tw),
                    static_cast<float>(y + static_cast<double>(j) * th), xscale, yscale, 0, colour, alpha);
        };
        Overhang o = ShapeOverhang(*vectorSprite, width, height);
        // An axis not tiled has a single cell, so no neighbour along it may be added.
        if (!tileH) o.left = o.right = 0;
        if (!tileV) o.up = o.down = 0;
        // When shapes stay within their cells, each cell is drawn as it is found and no list has
        // to be stored.
        if (o.left == 0 && o.right == 0 && o.up == 0 && o.down == 0) {
            TiledDraw_LayCellsAtPixels(map, grid, most, [&](int64_t i, int64_t j) {
                drawCell(i, j);
                return true;
            });
            return;
        }
        // Shapes reach past their cells: the cells next to those shown are drawn too, each once.
        try {
            std::vector<std::pair<int64_t, int64_t>> laid;
            if (!TiledDraw_LayCellsAtPixels(map, grid, most, [&](int64_t i, int64_t j) {
                    // Stored row first, the order DrawReachingCells sorts and reads; the
                    // callback's own order is column first.
                    laid.emplace_back(j, i);
                    return true;
                }))
                return;
            // Neighbours add to the cells found, so twice the usual bound is allowed here.
            DrawReachingCells(laid, o, 2 * most, drawCell);
        } catch (const std::bad_alloc&) {
            g_ErrorConsole->Output("Vector tiles: no memory for the cells about those in view\n");
        }
        return;
    }
    // As many tiles as cover the visible area, tiles narrower than a pixel too, at most 65,536
    // an axis and the tiled draws' bound in all; as many more each side as the shapes reach
    // past their cells.
    constexpr double kMaxTiles = 65536;
    const Overhang o = ShapeOverhang(*vectorSprite, width, height);
    int64_t cols = 1, rows = 1;
    float x0 = x, y0 = y;
    if (tileH) {
        // An area 1000 wide with tiles of 300 needs 4 tiles, plus 2 for the shift of the first
        // one, so 6. The spare columns for overhang come on top, and the upper limit applies
        // before the cast.
        cols = static_cast<int64_t>(std::min(
            kMaxTiles, std::max(0.0, std::ceil(double(area[2] - area[0]) / tw) + 2 + double(o.left + o.right))));
        // Starts at a tile edge at or left of the area, in step with x. With the area at 0, x = 50
        // and tiles of 300, it is 50 - 300 = -250. fmod keeps the sign of its first argument, so x
        // = -50 gives -350, still covered by the spare columns. Shapes that reach right need extra
        // cells to the left.
        x0 = area[0] + std::fmod(x - area[0], tw) - tw - static_cast<float>(o.right) * tw;
    }
    if (tileV) {
        // Rows get what the columns leave of the total: a bound of 10000 with 6 columns allows
        // 1666 rows, and at least one.
        const double most = std::min(kMaxTiles, static_cast<double>(std::max<int64_t>(1, TiledDraw_MostTiles() / std::max<int64_t>(cols, 1))));
        rows = static_cast<int64_t>(
            std::min(most, std::max(0.0, std::ceil(double(area[3] - area[1]) / th) + 2 + double(o.up + o.down))));
        y0 = area[1] + std::fmod(y - area[1], th) - th - static_cast<float>(o.down) * th;
    }
    // Lays the cells row by row from the top left, so where shapes overlap, a later cell lies over
    // an earlier one.
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < cols; ++i)
            DrawSWF(frame, 0, 0, x0 + static_cast<float>(i) * tw, y0 + static_cast<float>(j) * th, xscale, yscale, 0,
                    colour, alpha);
}

bool Sprite_LoadVectorFile(CSprite* sprite, const char* path, int xOrigin, int yOrigin)
{
    // Returns false on a null argument, an unreadable or empty file, or data that LoadSWF refuses.
    if (!sprite || !path) return false;
    int length = 0;
    char* bytes = LoadSave_ReadWholeFile(path, &length);
    if (!bytes) return false;
    const bool ok =
        length > 0 && sprite->LoadSWF(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length), xOrigin, yOrigin);
    // The buffer belongs to this function and is released whether or not the load succeeded, so
    // the sprite must not keep pointers into it.
    MemoryManager::Free(bytes);
    // The kind changes only after a successful load, so a failed one does not mark the sprite as
    // vector.
    if (ok) sprite->kind = SPRITE_VECTOR;
    return ok;
}

// Connects the general sprite code to the vector functions. The lambdas capture nothing and ignore
// a null sprite; the file hook takes Sprite_LoadVectorFile directly, which makes its own null
// check.
void VectorDraw_InstallHooks()
{
    g_SpriteDrawHooks.drawVector = [](CSprite* s, int frame, float xo, float yo, float x, float y, float xs, float ys,
                                      float angle, int colour, float alpha) {
        if (s) s->DrawSWF(frame, xo, yo, x, y, xs, ys, angle, colour, alpha);
    };
    g_SpriteDrawHooks.drawVectorTiled = [](CSprite* s, int frame, float x, float y, float xs, float ys, bool th,
                                           bool tv, float al, float at, float aw, float ah, int colour, float alpha) {
        if (s) s->DrawSWFTiled(frame, x, y, xs, ys, th, tv, al, at, aw, ah, colour, alpha);
    };
    g_SpriteFileHooks.loadVector = Sprite_LoadVectorFile;
}
