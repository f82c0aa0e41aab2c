// Vector sprites below the renderer: the reader over versions 4, 5, 6 and 8 (meshes, fringes,
// styles, placed objects, the timeline, masks), the gradient colours, the ten bitmap formats,
// what a sprite takes from its data, and damaged data refused whole with a reason: every prefix,
// every count and index past what carries it, short blocks, and seeded mutations.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "assets/vector_sprite.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "image_fixtures.h"
#include "support/vector_data_writer.h"
#include "vector_data_input.h"

namespace {

using namespace pwtest;

// Two frames over a red rectangle and a line, the second placed twice with a clip.
VectorDataDef TwoFrames(int version)
{
    // Rectangle corners are given in whole units and stored as twentieths, so (10, 5) is read back
    // as (200, 100). Bounds are written directly in twentieths, in the order left, right, top,
    // bottom. Many tests below rely on the exact counts here: two items, two frames, four fill
    // vertices and three line vertices.
    VectorDataDef d;
    d.version = version;
    // Version 4 data has no version word.
    d.versionWord = version != 4;
    VectorItemDef rect = VectorRectangle(7, 0, 0, 10, 5, 0xFF0000FFu);
    // The line mesh shares the rectangle's subshape, so its style 0 is the first entry of that
    // subshape's line colours. It has one offset for each vertex, because an edge index must lie
    // inside both lists.
    VectorMeshDef line;
    line.lineStyle = 0;
    line.lineVertices = {{0, 0}, {20, 0}, {20, 20}};
    line.lineTriangles = {0, 1, 2};
    line.lineEdges = {0, 1};
    line.lineOffsets = {{0, -1}, {0, -1}, {1, 0}};
    rect.subshapes[0].lineColours = {0xFF00FF00u};
    rect.subshapes[0].meshes.push_back(line);
    d.items.push_back(rect);
    // An item of another kind, kept by the reader with its kind and id, so that placed objects can
    // still name it by position.
    VectorItemDef other;
    other.kind = 9;
    other.id = 3;
    d.items.push_back(other);
    d.bounds[0] = -20;
    d.bounds[1] = 200;
    d.bounds[2] = -40;
    d.bounds[3] = 100;
    VectorFrameDef f0;
    f0.bounds[1] = 200;
    f0.bounds[3] = 100;
    VectorPlacedDef p;
    // Four different values in each group, so that a swapped channel shows when the reader
    // reorders them.
    p.multiply[0] = 1;
    p.multiply[1] = 2;
    p.multiply[2] = 3;
    p.multiply[3] = 4;
    p.add[0] = 5;
    p.add[1] = 6;
    p.add[2] = 7;
    p.add[3] = 8;
    p.matrix[2] = 40;
    f0.objects.push_back(p);
    // The copy is taken once the first frame is complete; the edits below touch only the second
    // frame.
    VectorFrameDef f1 = f0;
    f1.objects[0].clipDepth = 3;
    f1.objects.push_back(p);
    f1.objects[1].drawn = 0;
    f1.objects[1].item = 1;
    d.frames = {f0, f1};
    return d;
}

VectorSpriteData* Read(const Bytes& b, std::string* error = nullptr)
{
    // False means no textures are made, so no hooks are needed. The caller owns the result and
    // deletes it; null means refused.
    return VectorSprite_Read(b.data(), b.size(), false, error);
}

TEST(VectorReader, VersionsFourFiveSixAndEightReadMeshesFringesAndTheTimeline)
{
    // One definition is written in four layouts, so what differs between rounds comes from the
    // version and not from the content.
    for (int version : {4, 5, 6, 8}) {
        SCOPED_TRACE(version);
        const Bytes bytes = VectorData(TwoFrames(version));
        std::string error;
        VectorSpriteData* d = Read(bytes, &error);
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(d->version, version);
        ASSERT_EQ(d->items.size(), 2u);
        const VectorItem& shape = d->items[0];
        EXPECT_EQ(shape.kind, VECTOR_ITEM_SHAPE);
        EXPECT_EQ(shape.id, 7);
        ASSERT_EQ(shape.subshapes.size(), 1u);
        const VectorSubshape& s = shape.subshapes[0];
        ASSERT_EQ(s.fills.size(), 1u);
        EXPECT_EQ(s.fills[0].kind, VECTOR_FILL_SOLID);
        EXPECT_EQ(s.fills[0].colour, 0xFF0000FFu);
        EXPECT_EQ(s.lineColours, std::vector<uint32_t>{0xFF00FF00u});
        ASSERT_EQ(s.meshes.size(), 2u);
        const VectorMesh& fill = s.meshes[0];
        EXPECT_EQ(fill.fillStyle, 0);
        EXPECT_EQ(fill.lineStyle, -1);
        ASSERT_EQ(fill.fillVertices.size(), 4u);
        // The corner opposite the first, at (10, 5) in whole units.
        EXPECT_EQ(fill.fillVertices[2].x, 200);
        EXPECT_EQ(fill.fillVertices[2].y, 100);
        EXPECT_EQ(fill.fillTriangles, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
        // Version 4 has no fringe counts; 5 has the fill's; 6 and later the line's too.
        EXPECT_EQ(fill.fillEdges.size(), version >= 5 ? 8u : 0u);
        EXPECT_EQ(fill.fillOffsets.size(), version >= 5 ? 4u : 0u);
        const VectorMesh& line = s.meshes[1];
        EXPECT_EQ(line.lineStyle, 0);
        EXPECT_EQ(line.lineTriangles.size(), 3u);
        EXPECT_EQ(line.lineEdges.size(), version >= 6 ? 2u : 0u);
        EXPECT_EQ(line.lineOffsets.size(), version >= 6 ? 3u : 0u);
        EXPECT_EQ(d->items[1].kind, 9);
        EXPECT_EQ(d->items[1].id, 3);

        // The bounds -20, 200, -40 and 100 divided by 20. The placement matrix below is not
        // scaled: its 40 comes back as 40.
        EXPECT_FLOAT_EQ(d->left, -1);
        EXPECT_FLOAT_EQ(d->right, 10);
        EXPECT_FLOAT_EQ(d->top, -2);
        EXPECT_FLOAT_EQ(d->bottom, 5);
        ASSERT_EQ(d->frames.size(), 2u);
        EXPECT_FLOAT_EQ(d->frames[0].right, 10);
        const VectorPlaced& o = d->frames[0].objects[0];
        EXPECT_TRUE(o.drawn);
        EXPECT_EQ(o.depth, 1);
        // Colour-byte order: (m2, m1, m0, m3) and (a2, a1, a0, a3).
        EXPECT_EQ(std::vector<int32_t>(o.multiply, o.multiply + 4), (std::vector<int32_t>{3, 2, 1, 4}));
        EXPECT_EQ(std::vector<int32_t>(o.add, o.add + 4), (std::vector<int32_t>{7, 6, 5, 8}));
        EXPECT_EQ(o.matrix.tx, 40);
        ASSERT_EQ(d->frames[1].objects.size(), 2u);
        EXPECT_EQ(d->frames[1].objects[0].clipDepth, 3);
        EXPECT_FALSE(d->frames[1].objects[1].drawn);
        EXPECT_EQ(d->frames[1].objects[1].item, 1);
        delete d;
    }
}

TEST(VectorReader, GradientColoursBlendBetweenTheirStops)
{
    // Tested without any file: a style and a position are all the blend needs. The positions run
    // from 0 to 255, like the stops' ratios.
    VectorFillStyle g;
    g.kind = VECTOR_FILL_GRADIENT;
    EXPECT_EQ(SWF_GradientColour(g, 10), 0u);  // no stops
    g.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    // e = 128 x 256 / 255 = 128: red 255 x 128 / 256, blue 255 x 128 / 256, alpha the sum of
    // both halves.
    EXPECT_EQ(SWF_GradientColour(g, 128), 0xFE7F007Fu);
    EXPECT_EQ(SWF_GradientColour(g, 0), 0xFF0000FFu);
    EXPECT_EQ(SWF_GradientColour(g, 255), 0xFFFF0000u);
    EXPECT_EQ(SWF_GradientColour(g, -40), 0xFF0000FFu);   // clamped to 0
    EXPECT_EQ(SWF_GradientColour(g, 999), 0xFFFF0000u);   // clamped to 255
    // Two stops at the same ratio make a hard edge. At 100 the first of them answers, while
    // positions after it blend from the second.
    g.stops = {{100, 0x11223344u}, {100, 0x55667788u}, {200, 0x00000000u}};
    EXPECT_EQ(SWF_GradientColour(g, 50), 0x11223344u);   // before the first ratio
    EXPECT_EQ(SWF_GradientColour(g, 100), 0x11223344u);  // the first stop reaching it
    EXPECT_EQ(SWF_GradientColour(g, 220), 0x00000000u);  // past the last ratio
    // Half way between 100 and 200 over the second stop: e = 128.
    EXPECT_EQ(SWF_GradientColour(g, 150), 0x2A333B44u);
}

Bytes Deflate(const std::vector<uint8_t>& in)
{
    // compressBound gives the worst case, and compress then sets n to the length it really wrote.
    // The buffer has to be cut to that, or stray bytes would follow the stream.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// The colour within `tolerance` per channel.
bool Near(uint32_t got, uint32_t want, int tolerance)
{
    // Channels are compared one by one as signed numbers; a difference of the whole words would
    // let one channel's error spill into the next.
    for (int k = 0; k < 4; ++k)
        if (std::abs(int((got >> (8 * k)) & 0xFF) - int((want >> (8 * k)) & 0xFF)) > tolerance) return false;
    return true;
}

TEST(VectorReader, TheTenBitmapFormatsDecodeTheirBlocks)
{
    const uint32_t red = Rgba(255, 0, 0, 255), blue = Rgba(0, 0, 255, 255);
    // A 16 x 8 image: left half red, right half blue.
    const int w = 16, h = 8;
    // The same picture is encoded in every form below, so a single list of wanted pixels serves
    // all the formats.
    std::vector<uint8_t> rgb;
    std::vector<uint32_t> want;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = x < 8 ? red : blue;
            want.push_back(c);
            rgb.insert(rgb.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    Bytes jpeg = MakeJpeg(w, h, rgb, {});
    // This one is written as two streams back to back, the tables and then the image, to be cut
    // apart below for format 0.
    const Bytes split = MakeJpeg(w, h, rgb, {3, false, true});
    // The tables-only stream ends where the image's own stream starts.
    size_t cut = 0;
    // Looks for an end-of-image marker, FF D9, directly followed by a start-of-image marker, FF
    // D8. The cut goes between the two, so each part keeps its own markers.
    for (size_t i = 0; i + 3 < split.size(); ++i)
        if (split[i] == 0xFF && split[i + 1] == 0xD9 && split[i + 2] == 0xFF && split[i + 3] == 0xD8) cut = i + 2;
    // Zero means that no boundary was found, and both parts would be wrong.
    ASSERT_GT(cut, 0u);
    const Bytes tables(split.begin(), split.begin() + static_cast<ptrdiff_t>(cut));
    const Bytes abbreviated(split.begin() + static_cast<ptrdiff_t>(cut), split.end());
    std::vector<uint8_t> samples;
    for (uint32_t c : want) samples.insert(samples.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    const Bytes png = MakePng(w, h, 6, samples);
    GifImage gi;
    gi.screenWidth = gi.width = w;
    gi.screenHeight = gi.height = h;
    // Map entries are 0xRRGGBB, so index 0 is red and index 1 is blue.
    gi.globalMap = {0xFF0000, 0x0000FF};
    for (uint32_t c : want) gi.raster.push_back(c == red ? 0 : 1);
    const Bytes gif = MakeGif(gi);
    // Each of the 128 pixels gets its own alpha, so a plane read shifted or in the wrong order
    // cannot pass.
    std::vector<uint8_t> alpha;
    for (int i = 0; i < w * h; ++i) alpha.push_back(static_cast<uint8_t>(i));
    // Palette rows are padded to 4 bytes; entries and direct pixels are stored blue first.
    Bytes palette = {0, 0, 255, 255, 255, 0, 0, 255};
    Bytes indices, direct;
    for (int y = 0; y < h; ++y) {
        // A width of 16 is already a multiple of 4, so these rows carry no padding bytes.
        for (int x = 0; x < w; ++x) indices.push_back(x < 8 ? 0 : 1);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = want[size_t(y * w + x)];
            direct.insert(direct.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
        }
    }
    // Format 0 is the row whose image lacks its own tables and needs the shared ones. Format 2
    // pairs a JPEG with a deflated alpha plane. The JPEG rows allow 8 per channel because the
    // coding is lossy; the others must match exactly.
    struct Case {
        int format;
        Bytes image, alpha, palette;
        int tolerance;
        bool withAlpha;
    } cases[] = {
        {0, abbreviated, {}, {}, 8, false}, {1, jpeg, {}, {}, 8, false}, {2, jpeg, Deflate(alpha), {}, 8, true},
        {3, png, {}, {}, 0, false},         {4, gif, {}, {}, 0, false},  {5, indices, {}, palette, 0, false},
        {6, direct, {}, {}, 0, false},      {7, direct, {}, {}, 0, false}, {8, indices, {}, palette, 0, false},
        {9, direct, {}, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<uint32_t> px;
        int ow = 0, oh = 0;
        std::string error;
        ASSERT_TRUE(SWF_DecodeBitmap(c.format, w, h, c.image.data(), c.image.size(), c.alpha.data(), c.alpha.size(),
                                     c.palette.data(), c.palette.size(), tables.data(), tables.size(), &px, &ow, &oh,
                                     &error))
            << error;
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        ASSERT_EQ(px.size(), want.size());
        for (size_t i = 0; i < px.size(); ++i) {
            // JPEG blurs the seam between the halves.
            const int x = int(i % w);
            // A nonzero tolerance marks the JPEG rows; exact formats are checked at the seam as
            // well.
            if (c.tolerance && (x == 7 || x == 8)) continue;
            uint32_t expect = want[i];
            // The wanted pixels are opaque, so the plane's value replaces their top byte.
            if (c.withAlpha) expect = (expect & 0xFFFFFFu) | uint32_t(alpha[i]) << 24;
            ASSERT_TRUE(Near(px[i], expect, c.tolerance)) << i << ": " << std::hex << px[i];
        }
    }
    // A format above 9 makes nothing, and is no error.
    std::vector<uint32_t> px;
    int ow = 0, oh = 0;
    std::string error;
    EXPECT_TRUE(SWF_DecodeBitmap(10, w, h, direct.data(), direct.size(), nullptr, 0, nullptr, 0, nullptr, 0, &px, &ow,
                                 &oh, &error));
    EXPECT_TRUE(px.empty());
    // Blocks that do not hold the whole image are refused with their reason.
    struct Refusal {
        // Most rows are short by as little as possible: one alpha value of 128, one index byte,
        // one direct byte, or a palette of one entry while the image uses index 1.
        int format;
        Bytes image, alpha, palette;
        const char* why;
    } refusals[] = {
        {2, jpeg, Deflate(std::vector<uint8_t>(alpha.begin(), alpha.end() - 1)), {}, "alpha plane"},
        {2, jpeg, Bytes{1, 2, 3}, {}, "alpha plane"},
        {5, indices, {}, Bytes(palette.begin(), palette.begin() + 4), "palette index 1"},
        {8, Bytes(indices.begin(), indices.end() - 1), {}, palette, "palette rows"},
        {6, Bytes(direct.begin(), direct.end() - 1), {}, {}, "direct pixels"},
        {1, Bytes(jpeg.begin(), jpeg.begin() + 40), {}, {}, "JPEG"},
        {3, Bytes(png.begin(), png.begin() + 30), {}, {}, "PNG"},
        {4, Bytes{'G', 'I', 'F'}, {}, {}, "GIF"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.format);
        // px is passed on from row to row, and a refusal must leave it empty.
        EXPECT_FALSE(SWF_DecodeBitmap(r.format, w, h, r.image.data(), r.image.size(), r.alpha.data(), r.alpha.size(),
                                      r.palette.data(), r.palette.size(), nullptr, 0, &px, &ow, &oh, &error));
        EXPECT_NE(error.find(r.why), std::string::npos) << error;
        EXPECT_TRUE(px.empty());
    }
}

TEST(VectorReader, BitmapItemsAndFillsFindTheirItemsAndKeepTheirPageEntries)
{
    // A fill names its bitmap by id, and the reader turns that into a position in the item list:
    // id 40 becomes item 0. An id that no item has gives -1 and is not an error.
    VectorDataDef d;
    d.version = 6;
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.id = 40;
    bitmap.format = 6;
    bitmap.width = 2;
    bitmap.height = 1;
    // Two pixels of four bytes, exactly what 2 x 1 direct pixels need.
    bitmap.image = {1, 2, 3, 4, 5, 6, 7, 8};
    d.items.push_back(bitmap);
    VectorItemDef shape = VectorRectangle(1, 0, 0, 4, 4, 0xFFFFFFFFu);
    VectorFillDef fill;
    fill.kind = 3;
    fill.bitmapId = 40;
    fill.fillType = 1;
    VectorFillDef unknown = fill;
    unknown.bitmapId = 41;
    VectorFillDef gradient;
    gradient.kind = 2;
    gradient.gradientType = 1;
    // Both ratios lie outside the allowed range, one on each side.
    gradient.stops = {{-5, 1}, {300, 2}};
    VectorFillDef none;
    // An unrecognised kind is read as a fill that draws nothing, so the rest of the file stays
    // usable.
    none.kind = 77;
    shape.subshapes[0].fills = {fill, unknown, gradient, none};
    d.items.push_back(shape);
    d.frames.resize(1);
    VectorSpriteData* v = Read(VectorData(d));
    ASSERT_NE(v, nullptr);
    const std::vector<VectorFillStyle>& f = v->items[1].subshapes[0].fills;
    EXPECT_EQ(f[0].bitmapItem, 0);
    EXPECT_EQ(f[0].fillType, 1);
    EXPECT_EQ(f[1].bitmapItem, -1);
    EXPECT_EQ(f[2].gradientType, 1);
    EXPECT_EQ(f[2].stops[0].ratio, 0);    // ratios held to 0..255
    EXPECT_EQ(f[2].stops[1].ratio, 255);
    EXPECT_EQ(f[3].kind, VECTOR_FILL_NONE);
    EXPECT_EQ(v->items[0].width, 2);
    EXPECT_EQ(v->items[0].textureId, -1);  // no textures asked for
    delete v;
    // From version 8 a bitmap names a page entry of the sprite instead of carrying pixels.
    d.version = 8;
    // Bitmap items and gradient fills each carry an entry number of their own, so they get
    // different values here.
    d.items[0].pageEntry = 3;
    d.items[1].subshapes[0].fills[2].pageEntry = 2;
    v = Read(VectorData(d));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->items[0].pageEntry, 3);
    EXPECT_EQ(v->items[1].subshapes[0].fills[2].pageEntry, 2);
    delete v;
}

TEST(VectorReader, DamagedDataIsRefusedWholeWithItsReason)
{
    const VectorDataDef good = TwoFrames(6);
    const Bytes bytes = VectorData(good);
    // Every shorter prefix is refused.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A fresh string for each length, so that an earlier reason cannot hide a silent refusal.
        // Length 0 must give a reason too.
        std::string error;
        VectorSpriteData* d = Read(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)), &error);
        EXPECT_EQ(d, nullptr) << n;
        EXPECT_FALSE(error.empty()) << n;
        delete d;
    }
    // Each row breaks one thing in a copy of the good definition, and the reason has to name that
    // thing. Indices go just past their end where they can: triangle index 4 of 4 vertices, item 2
    // of 2. The line triangle value 0x10003 is reported as 3, its low 16 bits, which is still past
    // the last of three vertices.
    struct Case {
        const char* what;
        void (*damage)(VectorDataDef&);
        const char* why;
    } cases[] = {
        {"triangle index", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[0].fillTriangles[4] = 4; },
         "fill triangle index 4 past its count 4"},
        {"line triangle index", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[1].lineTriangles[0] = 0x10003; },
         "line triangle index 3"},
        {"edge past the offsets", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[0].fillOffsets.resize(3); },
         "fill fringe edge index 3 past its count 3"},
        {"line edge", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[1].lineEdges[1] = 9; },
         "line fringe edge index 9"},
        {"fill style", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[0].fillStyle = 1; },
         "fill style index 1 past its count"},
        {"line style", [](VectorDataDef& d) { d.items[0].subshapes[0].meshes[1].lineStyle = 1; },
         "line style index 1 past its count"},
        {"placed item", [](VectorDataDef& d) { d.frames[1].objects[1].item = 2; }, "placed object names item 2 of 2"},
        {"negative placed item", [](VectorDataDef& d) { d.frames[0].objects[0].item = -1; }, "names item -1"},
        {"masks beyond their runs",
         [](VectorDataDef& d) {
             // 40000 x 40000 asks for 1.6 billion bytes, while one run byte covers at most 128.
             d.maskWidth = 40000;
             d.maskHeight = 40000;
             d.masks = {Bytes{0x7F}};
         },
         "masks of 40000 x 40000"},
        {"negative mask size",
         [](VectorDataDef& d) {
             d.maskWidth = -1;
             d.masks = {Bytes{0x7F}};
         },
         "masks of a negative size"},
        {"bitmap data",
         [](VectorDataDef& d) {
             VectorItemDef b;
             b.kind = 2;
             b.format = 7;
             b.width = 4;
             b.height = 4;
             // 4 x 4 direct pixels need 64 bytes, so this block is one pixel short.
             b.image = Bytes(60, 1);
             d.items.push_back(b);
         },
         "direct pixels do not fit"},
        {"negative bitmap size",
         [](VectorDataDef& d) {
             VectorItemDef b;
             b.kind = 2;
             b.width = -4;
             d.items.push_back(b);
         },
         "bitmap of a negative size"},
    };
    for (const Case& c : cases) {
        VectorDataDef d = good;
        c.damage(d);
        std::string error;
        VectorSpriteData* v = Read(VectorData(d), &error);
        EXPECT_EQ(v, nullptr) << c.what;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
        delete v;
    }
    // Counts patched past the bytes that follow them.
    struct Patch {
        const char* what;
        // These positions hold for the exact layout of the version 6 definition above. Changing
        // that definition or the writer moves them, and a patch would then hit another field.
        size_t at;  // word index
        uint32_t value;
        const char* why;
    } patches[] = {
        {"blob length", 0, 0x80001000u, "shared JPEG tables of 4096 bytes"},
        {"item count", 2, 0x7FFFFFFFu, "item count 2147483647 does not fit"},
        {"negative item count", 2, 0xFFFFFFFFu, "negative item count"},
        {"subshape count", 9, 1000000, "subshape count 1000000 does not fit"},
        {"fill style", 17, 0x10000000u, "fill style index 268435456 past its count"},
        {"fill vertex count", 19, 0x10000000u, "does not fit the bytes left"},
        {"negative mesh count", 20, 0xFFFFFFF0u, "negative mesh count"},
    };
    for (const Patch& p : patches) {
        Bytes b = bytes;
        // Copies the four bytes in place without asking for alignment. In the first patch the top
        // bit of the word is not part of the length: 0x80001000 is reported as 4096 bytes.
        std::memcpy(&b[p.at * 4], &p.value, 4);
        std::string error;
        VectorSpriteData* v = Read(b, &error);
        EXPECT_EQ(v, nullptr) << p.what;
        EXPECT_NE(error.find(p.why), std::string::npos) << p.what << ": " << error;
        delete v;
    }
}

TEST(VectorReader, MaskRunsFillTheirBytesAndStopAtTheEnd)
{
    VectorDataDef d = TwoFrames(6);
    // 5 x 2 gives each mask 10 bytes, and a run may cross from one row into the next.
    d.maskWidth = 5;
    d.maskHeight = 2;
    // 3 solid, 4 clear, 2 solid, then runs past the 10 bytes.
    d.masks = {Bytes{0x82, 0x03, 0x81, 0xFF, 0xFF}, Bytes{0x09}};
    VectorSpriteData* v = Read(VectorData(d));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->masks.size(), 2u);
    EXPECT_EQ(v->masks[0], (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(v->masks[1], std::vector<uint8_t>(10, 0));
    delete v;
}

TEST(VectorReader, ASpriteTakesSizeBoxOriginRadiusAndMasksFromItsData)
{
    VectorDataDef d = TwoFrames(6);
    // From a file (not the game data): the sprite becomes precise when masks come with it.
    d.maskWidth = 12;
    d.maskHeight = 6;
    // One run list for 12 x 6 = 72 solid bytes. It is the only mask for two frames, yet asking for
    // frame 1 below must still find one.
    d.masks = {VectorMaskRuns(std::vector<uint8_t>(72, 1))};
    const Bytes withMasks = VectorData(d);
    CSprite s;
    // These three start out different from what loading must leave, so the checks below cannot
    // pass on old values.
    s.precise = false;
    s.bboxMode = 2;
    s.preload = false;
    ASSERT_TRUE(s.LoadSWF(withMasks.data(), withMasks.size(), 3, 4));
    EXPECT_EQ(s.kind, SPRITE_VECTOR);
    EXPECT_EQ(s.frameCount, 2);
    // The size comes from the masks, 12 x 6, while the box comes from the timeline bounds, which
    // end at 10 and 5.
    EXPECT_EQ(s.width, 12);
    EXPECT_EQ(s.height, 6);
    EXPECT_TRUE(s.precise);
    EXPECT_TRUE(s.masksReady);
    ASSERT_NE(s.Mask(1), nullptr);
    EXPECT_EQ(s.bboxMode, 0);
    EXPECT_TRUE(s.preload);
    EXPECT_EQ(s.bboxLeft, -1);
    EXPECT_EQ(s.bboxTop, -2);
    EXPECT_EQ(s.bboxRight, 10);
    EXPECT_EQ(s.bboxBottom, 5);
    EXPECT_EQ(s.xOrigin, 3);
    EXPECT_EQ(s.yOrigin, 4);
    // The farthest corner from (3, 4) is (10, -2): sqrt(49 + 36) = 9.2 truncated.
    EXPECT_EQ(s.boundingRadius, 9);
    const CSprite::FrameBounds b = s.GetFrameBounds(0);
    EXPECT_EQ(b.right, 10);
    EXPECT_EQ(b.bottom, 5);

    // Without masks the size is the timeline's right and bottom bound and the sprite stops
    // being precise.
    const Bytes plain = VectorData(TwoFrames(6));
    // Loading again into the same sprite replaces its earlier data, masks included.
    ASSERT_TRUE(s.LoadSWF(plain.data(), plain.size(), 0, 0));
    EXPECT_EQ(s.width, 10);
    EXPECT_EQ(s.height, 5);
    EXPECT_FALSE(s.precise);

    // A game-data sprite that is not precise keeps its box and origin.
    CSprite g;
    // With this set and precise off, the origin passed to the loader, (1, 1), is not taken over
    // either.
    g.vectorFromFile = true;
    g.precise = false;
    g.bboxRight = 77;
    g.xOrigin = 5;
    ASSERT_TRUE(g.LoadSWF(plain.data(), plain.size(), 1, 1));
    EXPECT_EQ(g.bboxRight, 77);
    EXPECT_EQ(g.xOrigin, 5);
    EXPECT_FALSE(g.precise);

    // Null data changes nothing; refused data leaves no vector data and no frames.
    EXPECT_FALSE(s.LoadSWF(nullptr, 0, 0, 0));
    EXPECT_NE(s.vectorSprite, nullptr);
    // Four bytes short is enough for a refusal. Unlike the null call above, it drops the data
    // loaded before, so a caller cannot count on the old sprite surviving a failed load.
    EXPECT_FALSE(s.LoadSWF(plain.data(), plain.size() - 4, 0, 0));
    EXPECT_EQ(s.vectorSprite, nullptr);
    EXPECT_EQ(s.frameCount, 0);
    // Clearing a sprite that holds no vector data must work too.
    s.Clear();
    EXPECT_EQ(s.vectorSprite, nullptr);
}

TEST(VectorReader, TexturesMadeByTheReaderGoWithItsData)
{
    // Static so that the capture-less hooks can reach them, and cleared because they keep their
    // contents between repeated runs.
    static std::vector<int> made, freed;
    static std::vector<uint32_t> firstPixels;
    made.clear();
    freed.clear();
    const AssetTextureHooks saved = g_AssetTextureHooks;
    g_AssetTextureHooks.createFromPixels = [](int w, int h, const uint32_t* px) {
        // Copies the pixels during the call, for the first texture only, the linear gradient.
        if (made.empty()) firstPixels.assign(px, px + size_t(w) * size_t(h));
        // Packs the size into one number: 64 x 64 becomes 64064.
        made.push_back(w * 1000 + h);
        // The list has just grown, so the ids are 100, 101 and 102 in the order of creation.
        return static_cast<int>(made.size()) + 99;
    };
    g_AssetTextureHooks.free = [](int id) { freed.push_back(id); };
    VectorDataDef d = TwoFrames(6);
    VectorFillDef linear;
    linear.kind = 2;
    linear.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    VectorFillDef radial = linear;
    radial.gradientType = 1;
    // Added after the solid fill, so the mesh that uses style 0 keeps its colour.
    d.items[0].subshapes[0].fills.push_back(linear);
    d.items[0].subshapes[0].fills.push_back(radial);
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.format = 9;
    bitmap.width = 1;
    bitmap.height = 1;
    bitmap.image = {1, 2, 3, 4};
    d.items.push_back(bitmap);
    const Bytes bytes = VectorData(d);
    // True asks for textures. The fills of item 0 come before the bitmap, item 2, which therefore
    // gets the last id.
    VectorSpriteData* v = VectorSprite_Read(bytes.data(), bytes.size(), true, nullptr);
    ASSERT_NE(v, nullptr);
    // Linear 256 x 1, radial 64 x 64, the bitmap 1 x 1; the hook takes words 0xAARRGGBB.
    EXPECT_EQ(made, (std::vector<int>{256001, 64064, 1001}));
    ASSERT_EQ(firstPixels.size(), 256u);
    // Stop colours keep red in the low byte, so the first stop, 0xFF0000FF, reaches the hook with
    // red and blue exchanged.
    EXPECT_EQ(firstPixels[0], 0xFFFF0000u);
    EXPECT_EQ(firstPixels[255], 0xFF0000FFu);
    EXPECT_EQ(v->items[2].textureId, 102);
    delete v;
    // Sorted because the order in which textures are freed does not matter, only that each id goes
    // exactly once.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int>{100, 101, 102}));
    // Restored after the delete, which needs the recording free hook.
    g_AssetTextureHooks = saved;
}

// Seeded damage to a valid file: overwritten words (small, negative, huge), flipped bytes and
// cut ends. Each read either refuses with a reason or gives data whose indices lie inside
// their lists, and a sprite's loader agrees (the sanitizers watch the rest).
TEST(VectorMutation, DamagedDataIsRefusedOrReadWithinItsCounts)
{
    VectorDataDef d = TwoFrames(6);
    d.maskWidth = 4;
    d.maskHeight = 4;
    // 0x8F is a run of 16 solid bytes, the whole 4 x 4 mask.
    d.masks = {Bytes{0x8F}};
    VectorItemDef bitmap;
    bitmap.kind = 2;
    bitmap.format = 5;
    bitmap.width = 2;
    bitmap.height = 2;
    // Two rows of two indices, each padded to 4 bytes.
    bitmap.image = {0, 1, 0, 0, 1, 0, 0, 0};
    bitmap.palette = {1, 2, 3, 4, 5, 6, 7, 8};
    // Put first so that the damage also reaches bitmap parsing ahead of the shapes.
    d.items.insert(d.items.begin(), bitmap);
    // Placed objects name items by position, and the insertion moved each item up by one.
    for (VectorFrameDef& f : d.frames)
        for (VectorPlacedDef& p : f.objects) ++p.item;
    const Bytes good = VectorData(d);
    // A fixed seed makes a failing run number repeatable.
    std::mt19937 rng(4711);
    // Chosen around the limits a count or index can trip over: zero and small values, both sides
    // of 16 bits, and both ends of the signed 32-bit range.
    const uint32_t values[] = {0, 1, 2, 3, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 1000};
    int refused = 0, read = 0;
    ConsoleCapture quiet(g_ErrorConsole);  // one line per refused sprite
    for (int run = 0; run < 4000; ++run) {
        Bytes b = good;
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
            case 0: {
                const size_t word = rng() % (b.size() / 4);
                const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                std::memcpy(&b[word * 4], &v, 4);
                break;
            }
            // Flips a single bit, a finer kind of damage than replacing a word.
            case 1: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            // The remainder is below the current size, so the data gets shorter each time and may
            // become empty.
            default: b.resize(rng() % b.size()); break;
            }
            // With fewer than 4 bytes the next edit could divide by a word count of zero, so the
            // editing ends and the stump is tested as it is.
            if (b.size() < 4) break;
        }
        const VectorInputResult r = VectorData_RunInput(b.data(), b.size());
        // Broken covers a refusal without a reason, an index outside its list, a mask of the wrong
        // size, and a loader that disagrees with the reader.
        ASSERT_NE(r, VectorInputResult::Broken) << run;
        (r == VectorInputResult::Refused ? refused : read) += 1;
    }
    // Both outcomes occur: the damage is neither always fatal nor always harmless.
    EXPECT_GT(refused, 400);
    EXPECT_GT(read, 100);
}

}  // namespace
