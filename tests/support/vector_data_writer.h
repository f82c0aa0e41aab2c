// Vector sprite data for tests: shapes (subshapes, fill and line styles, meshes with their
// fringes), bitmaps, the timeline with its frames, placed objects and run-length masks, written
// in the layout the vector reader takes; and the SPRT payload of a kind-1 sprite around it.
// Coordinates are in twentieths of a pixel, as the format stores them.
// Test code only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/chunk_builder.h"

namespace pwtest {

struct VectorFillDef {
    int32_t kind = 1;  // 1 solid, 2 gradient, 3 bitmap, other: none
    uint32_t colour = 0xFFFFFFFFu;  // 0xAABBGGRR
    int32_t gradientType = 0;       // 0 linear, 1 radial
    int32_t pageEntry = -1;         // gradients of version 8 and later
    std::vector<std::pair<int32_t, uint32_t>> stops;  // ratio, colour
    int32_t fillType = 0;           // bitmap: 0/2 repeat, 1/3 clamp
    int32_t bitmapId = 0;
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a, b, tx, c, d, ty
};
using VectorPoints = std::vector<std::pair<float, float>>;
struct VectorMeshDef {
    int32_t fillStyle = -1, lineStyle = -1;
    VectorPoints fillVertices;
    int32_t indexPairs = 0;
    std::vector<uint32_t> fillTriangles;  // index words
    VectorPoints lineVertices;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillEdges;
    VectorPoints fillOffsets;
    std::vector<uint32_t> lineEdges;
    VectorPoints lineOffsets;
};
struct VectorSubshapeDef {
    std::vector<VectorFillDef> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMeshDef> meshes;
};
struct VectorItemDef {
    int32_t kind = 1;  // 1 shape, 2 bitmap, other: kind and id only
    int32_t id = 0;
    std::vector<VectorSubshapeDef> subshapes;
    // Bitmap: format, size; version 8 and later a page-entry index, else the three blocks.
    int32_t format = 6, width = 0, height = 0, pageEntry = -1;
    Bytes image, alpha, palette;
};
struct VectorPlacedDef {
    int32_t drawn = 1, item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};  // m0..m3 as stored
    int32_t add[4] = {0, 0, 0, 0};
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};
struct VectorFrameDef {
    float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom in twentieths
    std::vector<VectorPlacedDef> objects;
};
struct VectorDataDef {
    bool versionWord = true;  // false: the version-4 header (bit 31 clear)
    int32_t version = 6;
    Bytes tables;  // the shared JPEG tables
    std::vector<VectorItemDef> items;
    float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom in twentieths
    std::vector<VectorFrameDef> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<Bytes> masks;  // run bytes of each mask
};

// The vector data.
Bytes VectorData(const VectorDataDef& def);
// The payload of a kind-1 SPRT entry: the first word (below 8: no page entries), then the data.
Bytes VectorSpritePayload(const VectorDataDef& def);
// Run bytes for width x height mask bytes (non-zero = solid).
Bytes VectorMaskRuns(const std::vector<uint8_t>& mask);

// A shape item of one subshape with one solid fill: the rectangle (x0, y0)-(x1, y1) in pixels
// as two triangles, with a fringe on its four edges (offsets pointing outwards).
VectorItemDef VectorRectangle(int32_t id, float x0, float y0, float x1, float y1, uint32_t colour);
// Vector data of `item` alone, placed once at depth 1 in its one frame; its bounds left to set.
VectorDataDef VectorOneItemData(const VectorItemDef& item);

}  // namespace pwtest
