/*
 * Serialises vector sprite definitions into the byte stream of a test game and offers small
 * builders for common shapes. VectorData writes the head, the tables, the items, the frames and
 * last the masks, and passes one layout version down to the fill and mesh writers, which add
 * fields as it rises. Variable parts are preceded by their counts, so counts and contents must
 * change together. VectorSpritePayload puts a further version word before that stream.
 */
#include "support/vector_data_writer.h"

#include <algorithm>
#include <cstring>

namespace pwtest {

namespace {

struct Out {
    Bytes b;
    void U32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    // Pads by the length of the whole buffer, not of `bytes`. Everything else here writes full
    // words, so the buffer is a multiple of four before and after each call.
    void Padded(const Bytes& bytes)
    {
        b.insert(b.end(), bytes.begin(), bytes.end());
        while (b.size() % 4) b.push_back(0);
    }
    void Points(const VectorPoints& p)
    {
        for (const auto& [x, y] : p) {
            F32(x);
            F32(y);
        }
    }
    void Words(const std::vector<uint32_t>& w)
    {
        for (uint32_t v : w) U32(v);
    }
    // Takes nine floats in the stream: the six given and three zeros.
    void Matrix(const float m[6])
    {
        for (int k = 0; k < 6; ++k) F32(m[k]);
        for (int k = 0; k < 3; ++k) F32(0);
    }
};

// A kind other than 1, 2 or 3 writes its kind word and nothing more.
void Fill(Out& o, const VectorFillDef& f, int version)
{
    o.I32(f.kind);
    if (f.kind == 1) {
        o.U32(f.colour);
    } else if (f.kind == 2) {
        o.I32(f.gradientType);
        if (version >= 8) o.I32(f.pageEntry);
        o.Matrix(f.matrix);
        o.I32(static_cast<int32_t>(f.stops.size()));
        for (const auto& [ratio, colour] : f.stops) {
            o.I32(ratio);
            o.U32(colour);
        }
    } else if (f.kind == 3) {
        o.I32(f.fillType);
        o.I32(f.bitmapId);
        o.Matrix(f.matrix);
    }
}

// Writes all the counts first and then the arrays in the same order. Triangles are counted in
// threes and edges in pairs, but Words writes every index, so lists whose lengths are not
// multiples of 3 and 2 would put the rest of the stream out of step with the counts.
void Mesh(Out& o, const VectorMeshDef& m, int version)
{
    o.I32(0);
    o.I32(m.fillStyle);
    o.I32(m.lineStyle);
    o.I32(static_cast<int32_t>(m.fillVertices.size()));
    o.I32(m.indexPairs);
    o.I32(static_cast<int32_t>(m.fillTriangles.size() / 3));
    o.I32(static_cast<int32_t>(m.lineVertices.size()));
    o.I32(static_cast<int32_t>(m.lineTriangles.size() / 3));
    if (version >= 5) {
        o.I32(static_cast<int32_t>(m.fillEdges.size() / 2));
        o.I32(static_cast<int32_t>(m.fillOffsets.size()));
    }
    if (version >= 6) {
        o.I32(static_cast<int32_t>(m.lineEdges.size() / 2));
        o.I32(static_cast<int32_t>(m.lineOffsets.size()));
    }
    o.Points(m.fillVertices);
    // The pairs are zero filler; only their number comes from the definition.
    for (int32_t i = 0; i < m.indexPairs; ++i) {
        o.U32(0);
        o.U32(0);
    }
    o.Words(m.fillTriangles);
    o.Points(m.lineVertices);
    o.Words(m.lineTriangles);
    if (version >= 5) {
        o.Words(m.fillEdges);
        o.Points(m.fillOffsets);
    }
    if (version >= 6) {
        o.Words(m.lineEdges);
        o.Points(m.lineOffsets);
    }
}

}  // namespace

Bytes VectorData(const VectorDataDef& d)
{
    Out o;
    const uint32_t blob = static_cast<uint32_t>(d.tables.size());
    if (d.versionWord) {
        o.U32(blob | 0x80000000u);
        o.I32(d.version);
    } else {
        o.U32(blob);
    }
    // Without a version word the layout is that of version 4, whatever d.version says.
    const int version = d.versionWord ? d.version : 4;
    // The count written above is the unpadded size: 5 bytes of tables are announced as 5 and take
    // up 8.
    o.Padded(d.tables);
    o.I32(static_cast<int32_t>(d.items.size()));
    for (const VectorItemDef& item : d.items) {
        o.I32(item.kind);
        o.I32(item.id);
        if (item.kind == 1) {
            for (int k = 0; k < 4; ++k) o.F32(0);
            o.I32(static_cast<int32_t>(item.subshapes.size()));
            for (const VectorSubshapeDef& s : item.subshapes) {
                o.I32(static_cast<int32_t>(s.fills.size()));
                o.I32(static_cast<int32_t>(s.lineColours.size()));
                o.I32(static_cast<int32_t>(s.meshes.size()));
                for (const VectorFillDef& f : s.fills) Fill(o, f, version);
                o.Words(s.lineColours);
                for (const VectorMeshDef& m : s.meshes) Mesh(o, m, version);
            }
        } else if (item.kind == 2) {
            o.I32(item.format);
            o.I32(item.width);
            o.I32(item.height);
            if (version >= 8) {
                o.I32(item.pageEntry);
            } else {
                o.I32(static_cast<int32_t>(item.image.size()));
                o.I32(static_cast<int32_t>(item.alpha.size()));
                o.I32(static_cast<int32_t>(item.palette.size()));
                // The three parts are joined before padding, so there is no gap between them and
                // only their counts tell them apart: 5, 2 and 0 bytes make 7, plus one of padding.
                Bytes all = item.image;
                all.insert(all.end(), item.alpha.begin(), item.alpha.end());
                all.insert(all.end(), item.palette.begin(), item.palette.end());
                o.Padded(all);
            }
        }
    }
    o.I32(0);
    o.I32(static_cast<int32_t>(d.frames.size()));
    for (float b : d.bounds) o.F32(b);
    // Only the number of masks and their dimensions stand here; the masks themselves come after
    // all the frames.
    o.I32(static_cast<int32_t>(d.masks.size()));
    o.I32(d.maskWidth);
    o.I32(d.maskHeight);
    for (const VectorFrameDef& f : d.frames) {
        o.I32(static_cast<int32_t>(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const VectorPlacedDef& p : f.objects) {
            for (int32_t v : {p.drawn, p.item, p.depth, p.clipDepth}) o.I32(v);
            for (int32_t v : p.multiply) o.I32(v);
            for (int32_t v : p.add) o.I32(v);
            for (int k = 0; k < 4; ++k) o.F32(0);
            o.Matrix(p.matrix);
        }
    }
    for (const Bytes& m : d.masks) {
        o.I32(static_cast<int32_t>(m.size()));
        o.Padded(m);
    }
    return o.b;
}

Bytes VectorSpritePayload(const VectorDataDef& def)
{
    Out o;
    // The outer word stops at 7 while the data inside keeps its own version, so version 8 gives 7
    // outside and 8 inside.
    o.I32(def.versionWord ? std::min(def.version, 7) : 4);
    Bytes data = VectorData(def);
    o.b.insert(o.b.end(), data.begin(), data.end());
    return o.b;
}

// Packs the mask into one byte a run: bit 7 is set for solid, and the low seven bits hold the
// length less one, so a run ends at 128. For 130 solid pixels and 3 clear ones the bytes are 0xFF,
// 0x81, 0x02. Runs carry on across row ends, and an empty mask gives no bytes.
Bytes VectorMaskRuns(const std::vector<uint8_t>& mask)
{
    Bytes runs;
    for (size_t i = 0; i < mask.size();) {
        const bool solid = mask[i] != 0;
        size_t n = 1;
        while (n < 128 && i + n < mask.size() && (mask[i + n] != 0) == solid) ++n;
        runs.push_back(static_cast<uint8_t>((solid ? 0x80 : 0) | (n - 1)));
        i += n;
    }
    return runs;
}

VectorItemDef VectorRectangle(int32_t id, float x0, float y0, float x1, float y1, uint32_t colour)
{
    VectorItemDef item;
    item.kind = 1;
    item.id = id;
    VectorSubshapeDef s;
    VectorFillDef f;
    f.colour = colour;
    s.fills.push_back(f);
    VectorMeshDef m;
    m.fillStyle = 0;
    // Coordinates are stored at 20 times the values given, so an x1 of 10 becomes 200.
    const float a = x0 * 20, b = y0 * 20, c = x1 * 20, d = y1 * 20;
    m.fillVertices = {{a, b}, {c, b}, {c, d}, {a, d}};
    // The two triangles share the diagonal from corner 0 to corner 2, and the edges go round the
    // four corners in pairs. The offsets point outwards only when x0 < x1 and y0 < y1.
    m.fillTriangles = {0, 1, 2, 0, 2, 3};
    m.fillEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    m.fillOffsets = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    s.meshes.push_back(m);
    item.subshapes.push_back(s);
    return item;
}

// One frame places item 0 at depth 1 whatever id the given item has; the other fields keep their
// defaults.
VectorDataDef VectorOneItemData(const VectorItemDef& item)
{
    VectorDataDef data;
    data.items = {item};
    VectorFrameDef frame;
    frame.objects.push_back({});
    frame.objects[0].item = 0;
    frame.objects[0].depth = 1;
    data.frames = {frame};
    return data;
}

}  // namespace pwtest
