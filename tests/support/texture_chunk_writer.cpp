/*
 * Encodes page images and writes the texture, texture group and embedded image chunks of a test
 * game, then combines them into small complete sets for one sprite or tile set. The chunk writers
 * reserve labels, write references to them and bind them when the data is placed, so the table,
 * record and data order must stay as it is. Page entries take another path: they are handed to the
 * writer's own list and no chunk is made for them here.
 */
#include "support/texture_chunk_writer.h"

#include <png.h>

#include <stdexcept>

namespace pwtest {

// Writes words low byte first on any host, so a pixel's red is the low byte of its value:
// 0xFF00FF00 becomes 00 FF 00 FF, opaque green. The head is 16 bytes, and the number of pixels is
// not checked against the dimensions.
Bytes RawPageImage(int width, int height, const std::vector<uint32_t>& pixels, uint32_t format)
{
    Bytes out = {'R', 'A', 'W', ' '};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(height));
    u32(format);
    for (uint32_t p : pixels) u32(p);
    return out;
}

// Runs libpng's simplified writer twice, first with no buffer to learn the size and then into a
// buffer of that size; a zero result from either call throws. The row stride of 0 means tightly
// packed rows, so `pixels` must hold at least width x height values. libpng reads them as bytes in
// R, G, B, A order, which matches the values on a little-endian host.
Bytes PngPageImage(int width, int height, const std::vector<uint32_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("PNG size");
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("PNG write");
    out.resize(size);
    return out;
}

void AddTexturePageEntries(GameDataWriter& w, const std::vector<TexturePageEntryDef>& entries)
{
    for (const TexturePageEntryDef& e : entries) {
        PageEntryDef d;
        d.sourceX = e.x;
        d.sourceY = e.y;
        d.sourceWidth = e.w;
        d.sourceHeight = e.h;
        d.targetX = e.xOffset;
        d.targetY = e.yOffset;
        d.targetWidth = e.cropWidth;
        d.targetHeight = e.cropHeight;
        d.fullWidth = e.originalWidth;
        d.fullHeight = e.originalHeight;
        d.texture = e.texture;
        w.AddPageEntry(d);
    }
}

// All the page records come before any image data, hence two labels a page: one for the record and
// one for its data. Each image is aligned before its label is bound, so a 10-byte image is
// followed by 2 bytes of padding if another comes after it.
void AddTexturePages(GameDataWriter& w, const std::vector<TexturePageDef>& pages)
{
    ChunkBuilder& c = w.AddChunk("TXTR");
    c.U32(static_cast<uint32_t>(pages.size()));
    std::vector<Label> entries, data;
    for (size_t i = 0; i < pages.size(); ++i) {
        entries.push_back(w.NewLabel());
        data.push_back(w.NewLabel());
        c.Ref(entries.back());
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        c.Bind(entries[i]);
        c.U32(pages[i].flags);
        c.U32(pages[i].extra);
        c.U32(static_cast<uint32_t>(pages[i].data.size()));
        c.Ref(data[i]);
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        c.Align(4);
        c.Bind(data[i]);
        c.Raw(pages[i].data);
    }
}

void AddTextureGroups(GameDataWriter& w, const std::vector<TextureGroupDef>& groups, uint32_t version)
{
    ChunkBuilder& c = w.AddChunk("TGIN");
    c.U32(version);
    c.U32(static_cast<uint32_t>(groups.size()));
    std::vector<Label> records;
    for (size_t i = 0; i < groups.size(); ++i) {
        records.push_back(w.NewLabel());
        c.Ref(records.back());
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        const TextureGroupDef& g = groups[i];
        // The order of this array is the order of the five references and of the lists in the
        // file. An empty list still gets a label and a zero count, so its reference is bound like
        // the others.
        const std::vector<uint32_t>* lists[5] = {&g.textures, &g.sprites, &g.skeletons, &g.fonts, &g.tilesets};
        Label listLabels[5];
        c.Bind(records[i]);
        c.StringRef(g.name);
        for (Label& l : listLabels) {
            l = w.NewLabel();
            c.Ref(l);
        }
        for (int k = 0; k < 5; ++k) {
            c.Bind(listLabels[k]);
            c.U32(static_cast<uint32_t>(lists[k]->size()));
            for (uint32_t v : *lists[k]) c.U32(v);
        }
    }
}

// The entries stand in place right after the count, two words each, with no table of references
// before them. The image data follows all of them.
void AddEmbeddedImages(GameDataWriter& w, const std::vector<EmbeddedImageDef>& images, uint32_t version)
{
    ChunkBuilder& c = w.AddChunk("EMBI");
    c.U32(version);
    c.U32(static_cast<uint32_t>(images.size()));
    std::vector<Label> data;
    for (const EmbeddedImageDef& e : images) {
        if (e.name)
            c.StringRef(*e.name);
        else
            c.U32(0);
        data.push_back(e.data.empty() ? Label{} : w.NewLabel());
        c.Ref(data.back());
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].data.empty()) continue;
        c.Align(4);
        c.Bind(data[i]);
        c.Raw(images[i].data);
    }
}

// The page entry names texture 0 and the call adds a whole TXTR chunk, so it suits a game whose
// only page is this one. The box edges are inclusive: side 4 gives right and bottom 3. The side
// must fit in 16 bits, as the page entry fields do.
void AddSquareSprite(GameDataWriter& w, SpriteDef s, uint32_t colour, int side)
{
    const int16_t n = static_cast<int16_t>(side);
    s.width = s.height = side;
    s.bboxRight = s.bboxBottom = side - 1;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = n;
    s.frames = {e};
    w.AddSprite(s);
    AddTexturePageEntries(w, {{0, 0, n, n, 0, 0, n, n, n, n, 0}});
    AddTexturePages(w, {{0, 0, PngPageImage(side, side, std::vector<uint32_t>(static_cast<size_t>(side) * side, colour))}});
}

void AddWhiteSprite(GameDataWriter& w, const std::string& name)
{
    SpriteDef s;
    s.name = name;
    s.versioned = true;
    AddSquareSprite(w, s, 0xFFFFFFFFu);
}

void AddDotTileSet(GameDataWriter& w)
{
    BackgroundDef set;
    set.name = "dots";
    PageEntryDef page;
    page.sourceWidth = page.targetWidth = page.fullWidth = 2;
    page.sourceHeight = page.targetHeight = page.fullHeight = 1;
    set.page = page;
    set.tileSetMarker = 2;
    set.tileWidth = set.tileHeight = 1;
    set.columns = 2;
    set.framesPerTile = 1;
    set.tileCount = 2;
    set.tileIds = {0, 1};
    w.AddBackground(set);
    AddTexturePageEntries(w, {{0, 0, 2, 1, 0, 0, 2, 1, 2, 1, 0}});
    // The two pixels are the two tiles from left to right: 0 has no alpha, and 0xFF00FF00 is
    // opaque green.
    AddTexturePages(w, {{0, 0, PngPageImage(2, 1, {0u, 0xFF00FF00u})}});
}

} // namespace pwtest
