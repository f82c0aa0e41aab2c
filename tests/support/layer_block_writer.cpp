/*
 * Flattens one layer definition into bytes: a fixed head, then backgrounds, tilemaps, sprites and
 * tiles, each list led by its count. There is no padding and no offset, so the order of the writes
 * is itself the format.
 */
#include "support/layer_block_writer.h"

#include <cstring>

namespace pwtest {

namespace {

struct Out {
    std::vector<uint8_t> bytes;
    // The argument's type sets the width written, in the host's byte order; retyping a field moves
    // everything after it.
    template <typename T>
    void Put(T v)
    {
        uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    }
    // The extra byte is the terminating zero, so "ab" takes three bytes and an empty text one.
    void Text(const std::string& s) { bytes.insert(bytes.end(), s.c_str(), s.c_str() + s.size() + 1); }
};

}  // namespace

std::vector<uint8_t> WriteLayerBlock(const LayerBlockDef& b)
{
    Out o;
    o.Put(b.id);
    o.Text(b.name);
    o.Put(b.depth);
    for (float f : {b.x, b.y, b.hspeed, b.vspeed}) o.Put(f);
    for (int32_t v : {b.visible, b.dynamic, b.beginScript, b.endScript, b.fx, b.shader}) o.Put(v);
    // Without the cast a 64-bit size_t would write eight bytes; an empty list still writes its
    // zero.
    o.Put(static_cast<int32_t>(b.backgrounds.size()));
    for (const auto& g : b.backgrounds) {
        for (int32_t v : {g.visible, g.foreground, g.sprite, g.htiled, g.vtiled}) o.Put(v);
        o.Put(g.xscale);
        o.Put(g.yscale);
        o.Put(g.stretch);
        o.Put(g.blend);
        for (float f : {g.alpha, g.frame, g.speed}) o.Put(f);
        o.Put(g.speedType);
    }
    o.Put(static_cast<int32_t>(b.tilemaps.size()));
    for (const auto& m : b.tilemaps) {
        o.Put(m.tileSet);
        o.Text(m.name);
        o.Put(m.x);
        o.Put(m.y);
        o.Put(m.width);
        o.Put(m.height);
        o.Put(m.frame);
        // No cell count is stored: a 3 by 2 map needs exactly six cells, or the mask is misplaced.
        for (uint32_t c : m.cells) o.Put(c);
        o.Put(m.mask);
    }
    o.Put(static_cast<int32_t>(b.sprites.size()));
    for (const auto& s : b.sprites) {
        o.Put(s.sprite);
        o.Put(s.speed);
        o.Put(s.speedType);
        for (float f : {s.xscale, s.yscale, s.angle}) o.Put(f);
        o.Put(s.blend);
        for (float f : {s.alpha, s.x, s.y}) o.Put(f);
    }
    o.Put(static_cast<int32_t>(b.tiles.size()));
    for (const auto& t : b.tiles) {
        o.Put(t.visible);
        o.Put(t.sprite);
        o.Put(t.x);
        o.Put(t.y);
        o.Put(t.width);
        o.Put(t.height);
        for (float f : {t.xscale, t.yscale, t.spare}) o.Put(f);
        o.Put(t.blend);
        o.Put(t.alpha);
        o.Put(t.left);
        o.Put(t.top);
    }
    return o.bytes;
}

}  // namespace pwtest
