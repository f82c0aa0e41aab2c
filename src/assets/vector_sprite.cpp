/*
 * Reads a vector sprite's binary data into shapes, bitmaps, a timeline of frames and per-pixel
 * masks, and applies the result to a sprite. VectorSprite_Read moves one bounds-checked Reader
 * through the header, the shared JPEG tables, the items and then the timeline; that order matters,
 * because fills and placed objects refer to items already read. Bitmaps and gradients become
 * textures through g_AssetTextureHooks when asked for, and the data object frees them when it is
 * destroyed. The first failure is the one reported, and it discards the whole read.
 * CSprite::LoadSWF takes over the finished data and derives size, box, origin and radius from it.
 */
#include "assets/vector_sprite.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/gif_decoder.h"
#include "assets/image_codecs.h"
#include "assets/jpeg_decoder.h"
#include "assets/page_entry.h"
#include "assets/png_decoder.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/number_cast.h"

namespace {

// Scale of the timeline, frame and placed-object bounds: a stored 200 becomes 10.
constexpr float kTwips = 0.05f;

// Sequential reading of little-endian words with every size checked against what is left.
struct Reader {
    const uint8_t* data;
    size_t length;
    std::string* error;
    // Never passes `length`, since room is checked before each move; Left() relies on this to not
    // wrap.
    size_t at = 0;
    bool failed = false;

    size_t Left() const { return length - at; }
    // Keeps only the first reason, so a caller's more general message cannot hide the precise one.
    // It returns false so that a reader can fail and return in one statement.
    bool Fail(const std::string& why)
    {
        if (!failed && error) *error = why + " (byte " + std::to_string(at) + ")";
        failed = true;
        return false;
    }
    bool U32(uint32_t* out, const char* what)
    {
        if (Left() < 4) return Fail(std::string(what) + " leaves the data");
        // Copied as bytes because the position in the data need not be aligned for a word.
        std::memcpy(out, data + at, 4);
        at += 4;
        return true;
    }
    bool I32(int32_t* out, const char* what)
    {
        uint32_t u = 0;
        if (!U32(&u, what)) return false;
        std::memcpy(out, &u, 4);
        return true;
    }
    bool F32(float* out, const char* what)
    {
        uint32_t u = 0;
        if (!U32(&u, what)) return false;
        std::memcpy(out, &u, 4);
        return true;
    }
    // A count of records of at least `unitBytes` each: negative counts and counts the bytes
    // left cannot hold are refused.
    bool Count(int32_t* out, uint64_t unitBytes, const char* what)
    {
        if (!I32(out, what)) return false;
        if (*out < 0) return Fail(std::string("negative ") + what);
        // The product is taken in 64 bits so a huge count cannot wrap to a small size. Callers
        // resize their vectors straight after this, so it also bounds what they allocate.
        if (uint64_t(*out) * unitBytes > Left())
            return Fail(std::string(what) + " " + std::to_string(*out) + " does not fit the bytes left");
        return true;
    }
    // `bytes` bytes, then padding to a multiple of 4.
    bool Block(size_t bytes, const uint8_t** out, const char* what)
    {
        // The padding must be present too: 5 bytes need 8 left, while 8 need just 8.
        const uint64_t padded = (uint64_t(bytes) + 3) & ~uint64_t(3);
        if (padded > Left()) return Fail(std::string(what) + " does not fit the bytes left");
        *out = data + at;
        at += static_cast<size_t>(padded);
        return true;
    }
    // Nine floats are consumed but the first six are kept; skipping the last three would put every
    // later read out of step.
    bool Matrix(VectorMatrix* m, const char* what)
    {
        float v[9];
        for (float& f : v)
            if (!F32(&f, what)) return false;
        *m = {v[0], v[1], v[2], v[3], v[4], v[5]};
        return true;
    }
    // Does no bounds check of its own: the caller must already have made sure that 8 bytes per
    // point are left, as ReadMesh does with its total.
    bool Points(std::vector<VectorPoint>* out, int32_t count)
    {
        out->resize(static_cast<size_t>(count));
        for (VectorPoint& p : *out) {
            std::memcpy(&p.x, data + at, 4);
            std::memcpy(&p.y, data + at + 4, 4);
            at += 8;
        }
        return true;
    }
    // `count` indices, each below `limit`.
    bool Indices(std::vector<uint16_t>* out, int64_t count, int64_t limit, const char* what)
    {
        // Like Points, relies on the caller having checked that 4 bytes per index are left.
        out->resize(static_cast<size_t>(count));
        for (uint16_t& i : *out) {
            uint32_t w = 0;
            std::memcpy(&w, data + at, 4);
            at += 4;
            // Each index takes a 32-bit word of which the low half is kept, and the limit is
            // tested on the kept value.
            i = static_cast<uint16_t>(w & 0xFFFF);
            if (i >= limit) return Fail(std::string(what) + " index " + std::to_string(i) + " past its count " +
                                        std::to_string(limit));
        }
        return true;
    }
};

// A bound of the file's shapes as a whole pixel: not a number is 0 (an empty bound, as the sprite
// has always been sized), where Num_ClampI32 would give the lowest integer.
int32_t TruncToInt(float f) { return f == f ? Num_ClampI32(f) : 0; }

// A texture of w x h pixels given as bytes red, green, blue, alpha; -1 without the hooks.
int MakeTexture(int w, int h, const uint32_t* rgba)
{
    // An empty image gives -1 as well, the value that FreeTexture treats as no texture.
    if (!g_AssetTextureHooks.createFromPixels || w <= 0 || h <= 0) return -1;
    // The hook takes words 0xAARRGGBB.
    std::vector<uint32_t> argb(rgba, rgba + static_cast<size_t>(w) * static_cast<size_t>(h));
    // Swaps bytes 0 and 2 and leaves green and alpha in place: 0xFF332211 becomes 0xFF112233.
    for (uint32_t& p : argb) p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    return g_AssetTextureHooks.createFromPixels(w, h, argb.data());
}

// Resets the id, so a second call on the same field frees nothing.
void FreeTexture(int* id)
{
    if (*id >= 0 && g_AssetTextureHooks.free) g_AssetTextureHooks.free(*id);
    *id = -1;
}

// Bakes the gradient into a texture: type 0 as a strip of 256 x 1 where the column is the gradient
// position, type 1 as a 64 x 64 disc around texel (31, 31). Other types leave textureId as it was.
void MakeGradientTexture(VectorFillStyle* g)
{
    std::vector<uint32_t> px;
    if (g->gradientType == 0) {
        px.resize(256);
        for (int p = 0; p < 256; ++p) px[static_cast<size_t>(p)] = SWF_GradientColour(*g, p);
        g->textureId = MakeTexture(256, 1, px.data());
    } else if (g->gradientType == 1) {
        px.resize(64 * 64);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                // Distance from the centre, scaled so that 31 texels reach position 255. The
                // corner (63, 63) comes to 372, which SWF_GradientColour clamps to 255.
                const double d = std::sqrt(double((c - 31) * (c - 31) + (r - 31) * (r - 31))) / 31.0 * 255.0;
                px[static_cast<size_t>(r * 64 + c)] = SWF_GradientColour(*g, static_cast<int>(d));
            }
        g->textureId = MakeTexture(64, 64, px.data());
    }
}

// Reads one fill, whose length depends on its kind. An unknown kind becomes VECTOR_FILL_NONE and
// consumes no more than its kind word, so the next read starts right behind it.
bool ReadFill(Reader& r, const VectorSpriteData& d, VectorFillStyle* f, bool makeTextures)
{
    if (!r.I32(&f->kind, "fill style kind")) return false;
    switch (f->kind) {
    case VECTOR_FILL_SOLID: return r.U32(&f->colour, "solid colour");
    case VECTOR_FILL_GRADIENT: {
        if (!r.I32(&f->gradientType, "gradient type")) return false;
        if (d.version >= 8 && !r.I32(&f->pageEntry, "gradient page entry")) return false;
        int32_t stops = 0;
        if (!r.Matrix(&f->matrix, "gradient matrix") || !r.Count(&stops, 8, "gradient stop count")) return false;
        f->stops.resize(static_cast<size_t>(stops));
        for (VectorGradientStop& s : f->stops) {
            int32_t ratio = 0;
            // The results can go unchecked, because Count has already found 8 bytes for each stop.
            r.I32(&ratio, "stop");
            r.U32(&s.colour, "stop");
            // Clamped before it is narrowed to a byte; a plain cast would turn 300 into 44.
            s.ratio = static_cast<uint8_t>(std::clamp(ratio, 0, 255));
        }
        // A gradient with a page entry of 0 or more gets no texture of its own.
        if (makeTextures && f->pageEntry < 0) MakeGradientTexture(f);
        return true;
    }
    case VECTOR_FILL_BITMAP: {
        if (!r.I32(&f->fillType, "bitmap fill type") || !r.I32(&f->bitmapId, "bitmap id") ||
            !r.Matrix(&f->matrix, "bitmap matrix"))
            return false;
        // Searches the items read so far, and the shape being read is not among them yet. A bitmap
        // stored after the shape is therefore not found and bitmapItem keeps its default; among
        // equal ids the first one wins.
        for (size_t i = 0; i < d.items.size(); ++i)
            if (d.items[i].id == f->bitmapId) {
                f->bitmapItem = static_cast<int32_t>(i);
                break;
            }
        return true;
    }
    default: f->kind = VECTOR_FILL_NONE; return true;
    }
}

bool ReadMesh(Reader& r, int version, const VectorSubshape& sub, VectorMesh* m)
{
    int32_t unused = 0, counts[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!r.I32(&unused, "mesh") || !r.I32(&m->fillStyle, "fill style index") ||
        !r.I32(&m->lineStyle, "line style index"))
        return false;
    // Compared as signed 64-bit values: against an unsigned size, a negative index, which means no
    // style, would look enormous and be refused.
    if (m->fillStyle >= static_cast<int64_t>(sub.fills.size()))
        return r.Fail("fill style index " + std::to_string(m->fillStyle) + " past its count");
    if (m->lineStyle >= static_cast<int64_t>(sub.lineColours.size()))
        return r.Fail("line style index " + std::to_string(m->lineStyle) + " past its count");
    if (m->fillStyle < 0) m->fillStyle = -1;
    if (m->lineStyle < 0) m->lineStyle = -1;
    // Version 5 adds the two fill-fringe counts and version 6 the two line-fringe ones. Counts
    // that are not stored stay 0, so the reads for them below consume nothing.
    const int n = version >= 6 ? 9 : version >= 5 ? 7 : 5;
    for (int i = 0; i < n; ++i)
        if (!r.I32(&counts[i], "mesh count")) return false;
    // Bytes per record: fill vertices, index pairs, fill triangles, line vertices, line
    // triangles, fill edges, fill offsets, line edges, line offsets.
    static const uint64_t kUnit[9] = {8, 8, 12, 8, 12, 8, 8, 8, 8};
    // One check covers the whole mesh, which is what lets Points and Indices copy without testing.
    // A mesh of 3 fill vertices and 1 fill triangle needs 3 x 8 + 12 = 36 bytes.
    uint64_t total = 0;
    for (int i = 0; i < 9; ++i) {
        if (counts[i] < 0) return r.Fail("negative mesh count");
        total += uint64_t(counts[i]) * kUnit[i];
    }
    if (total > r.Left()) return r.Fail("mesh of " + std::to_string(total) + " bytes does not fit the bytes left");
    const int64_t fillVerts = counts[0], lineVerts = counts[3];
    r.Points(&m->fillVertices, counts[0]);
    // Still has to be stepped over, so that the triangles are read from the right place.
    r.at += static_cast<size_t>(counts[1]) * 8;  // index pairs: not used for drawing
    if (!r.Indices(&m->fillTriangles, int64_t(counts[2]) * 3, fillVerts, "fill triangle")) return false;
    r.Points(&m->lineVertices, counts[3]);
    if (!r.Indices(&m->lineTriangles, int64_t(counts[4]) * 3, lineVerts, "line triangle")) return false;
    // A fringe edge names two vertices, each with its offset.
    if (!r.Indices(&m->fillEdges, int64_t(counts[5]) * 2, std::min<int64_t>(fillVerts, counts[6]), "fill fringe edge"))
        return false;
    r.Points(&m->fillOffsets, counts[6]);
    if (!r.Indices(&m->lineEdges, int64_t(counts[7]) * 2, std::min<int64_t>(lineVerts, counts[8]), "line fringe edge"))
        return false;
    r.Points(&m->lineOffsets, counts[8]);
    return true;
}

bool ReadShape(Reader& r, VectorSpriteData& d, VectorItem* item, bool makeTextures)
{
    for (float& b : item->bounds)
        if (!r.F32(&b, "shape bounds")) return false;
    int32_t subshapes = 0;
    // A subshape takes at least 12 bytes, its three counts.
    if (!r.Count(&subshapes, 12, "subshape count")) return false;
    item->subshapes.resize(static_cast<size_t>(subshapes));
    for (VectorSubshape& s : item->subshapes) {
        int32_t fills = 0, lines = 0, meshes = 0;
        if (!r.Count(&fills, 4, "fill style count") || !r.Count(&lines, 4, "line style count") ||
            !r.Count(&meshes, 32, "mesh count"))
            return false;
        // Each count was checked by itself, but they share the same bytes: with 40 left, 5 fills
        // (20) and 1 mesh (32) would each fit alone and not together. The 32 is a mesh's three
        // leading words plus the five counts every version stores.
        if ((uint64_t(fills) + uint64_t(lines)) * 4 + uint64_t(meshes) * 32 > r.Left())
            return r.Fail("subshape does not fit the bytes left");
        // Fills and line colours must be complete before the meshes, since ReadMesh checks its
        // style indices against their sizes.
        s.fills.resize(static_cast<size_t>(fills));
        for (VectorFillStyle& f : s.fills)
            if (!ReadFill(r, d, &f, makeTextures)) return false;
        s.lineColours.resize(static_cast<size_t>(lines));
        for (uint32_t& c : s.lineColours)
            if (!r.U32(&c, "line style")) return false;
        s.meshes.resize(static_cast<size_t>(meshes));
        for (VectorMesh& m : s.meshes)
            if (!ReadMesh(r, d.version, s, &m)) return false;
    }
    return true;
}

bool ReadBitmap(Reader& r, const VectorSpriteData& d, const uint8_t* tables, size_t tableBytes, VectorItem* item,
                bool makeTextures)
{
    if (!r.I32(&item->format, "bitmap format") || !r.I32(&item->width, "bitmap width") ||
        !r.I32(&item->height, "bitmap height"))
        return false;
    if (item->width < 0 || item->height < 0) return r.Fail("bitmap of a negative size");
    // From version 8 a bitmap names a page entry and carries no pixel blocks, so its record ends
    // here.
    if (d.version >= 8) return r.I32(&item->pageEntry, "bitmap page entry");
    int32_t sizes[3] = {0, 0, 0};
    for (int32_t& s : sizes)
        if (!r.Count(&s, 1, "bitmap block size")) return false;
    // Image, alpha and palette lie back to back and are padded once, as a whole: sizes 5, 0 and 6
    // take 12 bytes, not 16.
    const uint64_t all = uint64_t(sizes[0]) + uint64_t(sizes[1]) + uint64_t(sizes[2]);
    const uint8_t* block = nullptr;
    if (all > r.Left() || !r.Block(static_cast<size_t>(all), &block, "bitmap data")) return r.Fail("bitmap data does not fit the bytes left");
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    std::string why;
    if (!SWF_DecodeBitmap(item->format, item->width, item->height, block, static_cast<size_t>(sizes[0]),
                          block + sizes[0], static_cast<size_t>(sizes[1]), block + sizes[0] + sizes[1],
                          static_cast<size_t>(sizes[2]), tables, tableBytes, &px, &w, &h, &why))
        return r.Fail("bitmap " + std::to_string(item->id) + ": " + why);
    // A successful decode may yield no pixels, for an unhandled format or an empty palette or
    // direct bitmap; the item then gets no texture. The size used is the decoder's, which can
    // differ from the one in the record.
    if (makeTextures && !px.empty()) item->textureId = MakeTexture(w, h, px.data());
    return true;
}

// Reads overall bounds, frames with their placed objects, and masks. The items must already be in
// `d`, because each placed object is checked against them.
bool ReadTimeline(Reader& r, VectorSpriteData& d)
{
    int32_t unused = 0, frames = 0, masks = 0;
    float b[4];
    // A frame takes at least 20 bytes: its object count and four bounds.
    if (!r.I32(&unused, "timeline") || !r.Count(&frames, 20, "frame count")) return false;
    for (float& f : b)
        if (!r.F32(&f, "timeline bounds")) return false;
    // The stored order is left, right, top, bottom, not the left, top, right, bottom of
    // VectorSprite_Box.
    d.left = b[0] * kTwips;
    d.right = b[1] * kTwips;
    d.top = b[2] * kTwips;
    d.bottom = b[3] * kTwips;
    if (!r.Count(&masks, 4, "mask count") || !r.I32(&d.maskWidth, "mask width") || !r.I32(&d.maskHeight, "mask height"))
        return false;
    if (masks > 0 && (d.maskWidth < 0 || d.maskHeight < 0)) return r.Fail("masks of a negative size");
    d.frames.resize(static_cast<size_t>(frames));
    for (VectorFrame& f : d.frames) {
        int32_t placed = 0;
        if (!r.Count(&placed, 4, "placed object count")) return false;
        for (float& v : b)
            if (!r.F32(&v, "frame bounds")) return false;
        f.left = b[0] * kTwips;
        f.right = b[1] * kTwips;
        f.top = b[2] * kTwips;
        f.bottom = b[3] * kTwips;
        // An object is 12 words, 4 bounds and 9 matrix floats, 48 + 16 + 36 = 100 bytes. With that
        // ensured for all of them, the reads in the loop need no checks.
        if (uint64_t(placed) * 100 > r.Left()) return r.Fail("placed objects do not fit the bytes left");
        f.objects.resize(static_cast<size_t>(placed));
        for (VectorPlaced& o : f.objects) {
            int32_t w[12];
            for (int32_t& v : w) r.I32(&v, "placed object");
            o.drawn = w[0] != 0;
            o.item = w[1];
            o.depth = w[2];
            o.clipDepth = w[3];
            if (o.item < 0 || o.item >= static_cast<int64_t>(d.items.size()))
                return r.Fail("placed object names item " + std::to_string(o.item) + " of " +
                              std::to_string(d.items.size()));
            // Colour-byte order: byte 0 takes the third value, byte 2 the first.
            const int order[4] = {2, 1, 0, 3};
            // So multiply[0] takes w[6], multiply[2] takes w[4] and multiply[3] takes w[7]; `add`
            // does the same from w[8] on.
            for (int k = 0; k < 4; ++k) {
                o.multiply[k] = w[4 + order[k]];
                o.add[k] = w[8 + order[k]];
            }
            for (float& v : o.bounds) {
                r.F32(&v, "placed object");
                v *= kTwips;
            }
            r.Matrix(&o.matrix, "placed object");
        }
    }
    if (masks > 0) {
        // Runs set at most 128 pixels a byte: masks larger than the bytes left can describe
        // are refused rather than allocated.
        const uint64_t pixels = uint64_t(uint32_t(d.maskWidth)) * uint64_t(uint32_t(d.maskHeight));
        // A mask of 100 x 100 needs 10000 / 128, so at least 79 bytes, to pass.
        if (pixels * uint64_t(masks) > uint64_t(r.Left()) * 128)
            return r.Fail("masks of " + std::to_string(d.maskWidth) + " x " + std::to_string(d.maskHeight) +
                          " do not fit the bytes left");
        d.masks.resize(static_cast<size_t>(masks));
        for (std::vector<uint8_t>& m : d.masks) {
            int32_t runs = 0;
            const uint8_t* bytes = nullptr;
            if (!r.Count(&runs, 1, "mask run count") || !r.Block(static_cast<size_t>(runs), &bytes, "mask runs"))
                return false;
            // Starts all zero, so pixels that the runs do not reach stay unset.
            m.assign(static_cast<size_t>(pixels), 0);
            size_t at = 0;
            for (int32_t i = 0; i < runs && at < m.size(); ++i) {
                // The low seven bits hold the run length less one and the top bit its value: 0x83
                // sets four pixels, 0x03 clears four. Runs go on across row ends, and the last is
                // cut at the end of the mask.
                const size_t n = std::min<size_t>((bytes[i] & 0x7F) + 1u, m.size() - at);
                std::fill_n(m.begin() + static_cast<ptrdiff_t>(at), n, static_cast<uint8_t>(bytes[i] >> 7));
                at += n;
            }
        }
    }
    return true;
}

// Inflates exactly `want` bytes of zlib data; false when the data ends before them.
bool InflateExactly(const uint8_t* data, size_t length, size_t want, std::vector<uint8_t>* out)
{
    out->assign(want, 0);
    // Nothing is wanted, so the data is not looked at and may be empty or damaged.
    if (want == 0) return true;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(std::min<size_t>(length, UINT32_MAX));
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(want);
    // The loop stops when the output is full, the stream ends, or zlib reports an error, which
    // includes running out of input. Only a full output counts as success, so data beyond `want`
    // bytes is ignored.
    int rc = Z_OK;
    while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
    inflateEnd(&z);
    return z.avail_out == 0;
}

// Bytes 0 and 2 of a stored 4-byte value exchanged: the pixel as bytes red, green, blue, alpha.
uint32_t Exchanged(const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Gives back the textures of bitmaps and gradients. An item must be in `items` to be covered,
// which is why VectorSprite_Read stores even one that failed part way.
VectorSpriteData::~VectorSpriteData()
{
    for (VectorItem& item : items) {
        FreeTexture(&item.textureId);
        for (VectorSubshape& s : item.subshapes)
            for (VectorFillStyle& f : s.fills) FreeTexture(&f.textureId);
    }
}

void VectorSprite_Box(const VectorSpriteData& d, float* left, float* top, float* right, float* bottom)
{
    *left = static_cast<float>(TruncToInt(d.left));
    *top = static_cast<float>(TruncToInt(d.top));
    *right = static_cast<float>(TruncToInt(d.right));
    *bottom = static_cast<float>(TruncToInt(d.bottom));
}

// Colour at position p of 0 to 255, blended between the stops on either side. Positions outside
// the stops take the nearest end colour, and a gradient without stops is transparent black.
uint32_t SWF_GradientColour(const VectorFillStyle& g, int p)
{
    const std::vector<VectorGradientStop>& s = g.stops;
    if (s.empty()) return 0;
    p = std::clamp(p, 0, 255);
    if (p < s.front().ratio) return s.front().colour;
    if (p > s.back().ratio) return s.back().colour;
    // Finds the first stop at or past p, so the one before it lies below p; this relies on the
    // stops being in rising order.
    size_t i = 0;
    while (i < s.size() && s[i].ratio < p) ++i;
    // Happens when p equals the first stop's ratio, where there is no earlier stop to blend from.
    if (i == 0) return s[0].colour;
    if (i == s.size()) return s.back().colour;
    const int r0 = s[i - 1].ratio, r1 = s[i].ratio;
    // Blend weight in 256ths: p 50 between ratios 0 and 200 gives 64, a quarter of the way. A
    // channel going from 100 to 200 then becomes 75 + 50 = 125.
    const int e = r1 == r0 ? 0 : (p - r0) * 256 / (r1 - r0);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int c0 = int((s[i - 1].colour >> (8 * k)) & 0xFF), c1 = int((s[i].colour >> (8 * k)) & 0xFF);
        const int c = c0 * (256 - e) / 256 + c1 * e / 256;
        out |= uint32_t(std::clamp(c, 0, 255)) << (8 * k);
    }
    return out;
}

bool SWF_DecodeBitmap(int format, int width, int height, const uint8_t* image, size_t imageBytes,
                      const uint8_t* alpha, size_t alphaBytes, const uint8_t* palette, size_t paletteBytes,
                      const uint8_t* tables, size_t tableBytes, std::vector<uint32_t>* pixels, int* outWidth,
                      int* outHeight, std::string* error)
{
    // Cleared up front, so that an unhandled format can return true with no pixels and a size of 0
    // x 0.
    pixels->clear();
    *outWidth = *outHeight = 0;
    // Copies the decoder's pixels into the caller's vector, so each case can release the decoder's
    // buffer in that decoder's own way straight afterwards.
    auto decoded = [&](uint32_t* px, int w, int h, const char* what) {
        if (!px) {
            *error = std::string(what) + " image does not decode";
            return false;
        }
        pixels->assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h));
        *outWidth = w;
        *outHeight = h;
        return true;
    };
    int w = 0, h = 0;
    switch (format) {
    case 0: {
        // The file's shared JPEG tables, then the image's own stream.
        std::vector<uint8_t> joined(tables, tables + tableBytes);
        joined.insert(joined.end(), image, image + imageBytes);
        uint32_t* px = JPEG_Decode(joined.data(), joined.size(), &w, &h);
        const bool ok = decoded(px, w, h, "JPEG");
        Image_Free(px);
        return ok;
    }
    case 1:
    case 2: {
        uint32_t* px = JPEG_Decode(image, imageBytes, &w, &h);
        const bool ok = decoded(px, w, h, "JPEG");
        Image_Free(px);
        // Format 1 is complete here; format 2 goes on to merge a separate alpha plane of one byte
        // per pixel.
        if (!ok || format == 1) return ok;
        std::vector<uint8_t> a;
        // The plane is sized by the decoded image, not by the width and height passed in.
        if (!InflateExactly(alpha, alphaBytes, pixels->size(), &a)) {
            *error = "alpha plane inflates to fewer bytes than the image's pixels";
            pixels->clear();
            return false;
        }
        // Replaces the alpha byte and leaves the colours unscaled: 0xFF112233 with alpha 0x80
        // becomes 0x80112233.
        for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = ((*pixels)[i] & 0xFFFFFFu) | uint32_t(a[i]) << 24;
        return true;
    }
    case 3: {
        // The PNG pixels are released through PNG_FreeDecoder and not Image_Free, so they have to
        // be copied before the second call.
        PNG_FreeDecoder();
        uint32_t* px = PNG_Decode(image, imageBytes, &w, &h, false);
        const bool ok = decoded(px, w, h, "PNG");
        PNG_FreeDecoder();
        return ok;
    }
    case 4: {
        uint32_t* px = GIF_Decode(image, imageBytes, &w, &h);
        const bool ok = decoded(px, w, h, "GIF");
        Image_Free(px);
        return ok;
    }
    case 5:
    case 8: {
        if (width <= 0 || height <= 0) return true;
        // Stored rows are padded to 4 bytes while output rows are not: at width 5, row 1 starts at
        // byte 8 and is written from pixel 5.
        const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
        if (row * uint64_t(height) > imageBytes) {
            *error = "palette rows do not fit the image block";
            return false;
        }
        // Whole entries only: a palette of 10 bytes has 2, and index 2 is refused.
        const size_t entries = paletteBytes / 4;
        pixels->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t index = image[static_cast<size_t>(row) * size_t(y) + size_t(x)];
                if (index >= entries) {
                    *error = "palette index " + std::to_string(index) + " past the palette of " +
                             std::to_string(entries);
                    pixels->clear();
                    return false;
                }
                (*pixels)[size_t(y) * size_t(width) + size_t(x)] = Exchanged(palette + 4 * size_t(index));
            }
        *outWidth = width;
        *outHeight = height;
        return true;
    }
    case 6:
    case 7:
    case 9: {
        if (width <= 0 || height <= 0) return true;
        const uint64_t n = uint64_t(width) * uint64_t(height);
        // Direct pixels take 4 bytes each, with no row padding. The product fits 64 bits for any
        // pair of positive 32-bit sides.
        if (n * 4 > imageBytes) {
            *error = "direct pixels do not fit the image block";
            return false;
        }
        pixels->resize(static_cast<size_t>(n));
        for (size_t i = 0; i < n; ++i) (*pixels)[i] = Exchanged(image + 4 * i);
        *outWidth = width;
        *outHeight = height;
        return true;
    }
    default: return true;
    }
}

// Returns a new object the caller must delete, or null with the reason in *error. With
// makeTextures false the same checks and decoding run, but no texture is created.
VectorSpriteData* VectorSprite_Read(const uint8_t* data, size_t length, bool makeTextures, std::string* error)
{
    std::string local;
    if (!error) error = &local;
    if (!data) {
        *error = "no vector data";
        return nullptr;
    }
    Reader r{data, length, error};
    auto* d = new VectorSpriteData;
    // Deleting the partial object also frees the textures made so far, through its destructor.
    auto fail = [&] {
        delete d;
        return nullptr;
    };
    uint32_t first = 0;
    if (!r.U32(&first, "vector header")) return fail();
    size_t blobLength = first;
    // The top bit marks a header with a version word; the other 31 bits are the table length.
    // 0x80000010 means 16 bytes of tables after the version, while a plain 16 has no version word
    // and keeps the default.
    if (first & 0x80000000u) {
        blobLength = first & 0x7FFFFFFFu;
        if (!r.I32(&d->version, "version")) return fail();
    }
    const uint8_t* blob = nullptr;
    if (blobLength > r.Left() || !r.Block(blobLength, &blob, "shared JPEG tables")) {
        r.Fail("shared JPEG tables of " + std::to_string(blobLength) + " bytes do not fit the bytes left");
        return fail();
    }
    int32_t count = 0;
    if (!r.Count(&count, 8, "item count")) return fail();
    d->items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        VectorItem item;
        if (!r.I32(&item.kind, "item kind") || !r.I32(&item.id, "item id")) return fail();
        bool ok = true;
        // An item of another kind keeps just its kind and id, but still takes its place in the
        // list, so the indices used by placed objects stay right.
        if (item.kind == VECTOR_ITEM_SHAPE) ok = ReadShape(r, *d, &item, makeTextures);
        else if (item.kind == VECTOR_ITEM_BITMAP) ok = ReadBitmap(r, *d, blob, blobLength, &item, makeTextures);
        // The item owns what it made so far, also when it failed part way.
        d->items.push_back(std::move(item));
        if (!ok) return fail();
    }
    if (!ReadTimeline(r, *d)) return fail();
    return d;
}

// ---- the sprite's side --------------------------------------------------------------------------

bool CSprite::LoadSWF(const uint8_t* data, size_t length, int xorig, int yorig)
{
    // Null data leaves the sprite as it was, whereas data that fails to read drops its old vector
    // content and leaves it with no frames.
    if (!data) return false;
    std::string error;
    VectorSpriteData* d = VectorSprite_Read(data, length, true, &error);
    if (!d) {
        g_ErrorConsole->Output("Vector sprite %s refused: %s\n", name ? name : "<unnamed>", error.c_str());
        delete vectorSprite;
        vectorSprite = nullptr;
        frameCount = 0;
        return false;
    }
    // The old data is released only after the new has been read in full.
    delete vectorSprite;
    vectorSprite = d;
    kind = SPRITE_VECTOR;
    // With masks, the mask size becomes the sprite's size, and the masks move over by swap if the
    // sprite is precise. Otherwise they are dropped.
    if (!d->masks.empty()) {
        width = d->maskWidth;
        height = d->maskHeight;
        if (!vectorFromFile) precise = true;
        if (precise) {
            FreeMasks();
            masks.swap(d->masks);
            masksReady = true;
        }
        d->masks.clear();
    } else {
        // The size is the right and bottom bound itself, counted from 0: bounds from -10 to 90
        // give a width of 90.
        width = TruncToInt(d->right);
        height = TruncToInt(d->bottom);
        if (!vectorFromFile) precise = false;
    }
    if (!vectorFromFile) {
        bboxMode = 0;
        preload = true;
    }
    // A sprite with vectorFromFile set that is not precise keeps the box and origin it already
    // has.
    if (!vectorFromFile || precise) {
        VectorSprite_Box(*d, &bboxLeft, &bboxTop, &bboxRight, &bboxBottom);
        xOrigin = xorig;
        yOrigin = yorig;
    }
    frameCount = static_cast<int32_t>(d->frames.size());
    transparent = true;
    // The radius is the distance from the origin to the farthest box corner, so box and origin
    // must be settled first. A box from 0, 0 to 30, 40 with its origin at 0, 0 gives 50.
    double best = 0;
    for (float cx : {bboxLeft, bboxRight})
        for (float cy : {bboxTop, bboxBottom}) {
            const double dx = double(cx) - xOrigin, dy = double(cy) - yOrigin;
            best = std::max(best, std::sqrt(dx * dx + dy * dy));
        }
    // Capped because converting a double beyond the int range is undefined.
    boundingRadius = best >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(best);
    return true;
}
