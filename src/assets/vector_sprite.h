// Vector sprites: the pre-tessellated shapes, bitmaps and timeline of a sprite of kind 1, read
// from the vector data of an SPRT entry or of a vector sprite file; the gradient colours and
// the bitmap decoding that give its fills their textures (through `g_AssetTextureHooks`).
// Drawing is the renderer's (src/gfx/vector_draw), above this library.
// Invariants: a `VectorSpriteData` is only ever made whole by `VectorSprite_Read`: every count
// it holds was checked against the bytes that carry it, every triangle and fringe-edge index
// lies inside its vertex list (and its offset list), every fill and line style index is -1 or
// inside its subshape's lists, every placed object names an item of the list, and every mask
// holds mask width x mask height bytes. Textures it names (-1 = none) are its own and go with
// it.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSprite;

enum VectorItemKind : int32_t { VECTOR_ITEM_SHAPE = 1, VECTOR_ITEM_BITMAP = 2 };
enum VectorFillKind : int32_t { VECTOR_FILL_NONE = 0, VECTOR_FILL_SOLID = 1, VECTOR_FILL_GRADIENT = 2,
                                VECTOR_FILL_BITMAP = 3 };

// A 2-D affine transform as stored: x' = a x + b y + tx, y' = c x + d y + ty.
struct VectorMatrix {
    float a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
};

struct VectorGradientStop {
    uint8_t ratio = 0;
    uint32_t colour = 0;  // 0xAABBGGRR
};

struct VectorFillStyle {
    int32_t kind = VECTOR_FILL_NONE;
    uint32_t colour = 0;  // solid: 0xAABBGGRR
    // Gradient: 0 linear, 1 radial; the sprite's page entry it draws from (-1 none); its
    // stops and the texture made from them (-1 none).
    int32_t gradientType = 0;
    int32_t pageEntry = -1;
    std::vector<VectorGradientStop> stops;
    // Bitmap: 0 and 2 repeat, 1 and 3 clamp; the bitmap id and the index of the first earlier
    // item with that id (-1 none).
    int32_t fillType = 0;
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;
    VectorMatrix matrix;
    int textureId = -1;
};

struct VectorPoint {
    float x, y;
};

struct VectorMesh {
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<VectorPoint> fillVertices;
    std::vector<uint16_t> fillTriangles;  // three indices each
    std::vector<VectorPoint> lineVertices;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillEdges;  // two indices each
    std::vector<VectorPoint> fillOffsets;
    std::vector<uint16_t> lineEdges;
    std::vector<VectorPoint> lineOffsets;
};

struct VectorSubshape {
    std::vector<VectorFillStyle> fills;
    std::vector<uint32_t> lineColours;  // 0xAABBGGRR
    std::vector<VectorMesh> meshes;
};

struct VectorItem {
    int32_t kind = 0, id = 0;
    // Shape.
    float bounds[4] = {0, 0, 0, 0};
    std::vector<VectorSubshape> subshapes;
    // Bitmap: format, size, the sprite's page entry (versions 8 and later; -1 none) and the
    // texture decoded from its data (earlier versions; -1 none).
    int32_t format = 0, width = 0, height = 0;
    int32_t pageEntry = -1;
    int textureId = -1;
};

struct VectorPlaced {
    bool drawn = false;
    int32_t item = 0, depth = 0, clipDepth = 0;
    // In colour-byte order (byte 0 first): multipliers (m2, m1, m0, m3), 256 = 1, and
    // additions (a2, a1, a0, a3).
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0};  // pixels
    VectorMatrix matrix;
};

struct VectorFrame {
    float left = 0, right = 0, top = 0, bottom = 0;  // pixels
    std::vector<VectorPlaced> objects;
};

struct VectorSpriteData {
    VectorSpriteData() = default;
    VectorSpriteData(const VectorSpriteData&) = delete;
    VectorSpriteData& operator=(const VectorSpriteData&) = delete;
    ~VectorSpriteData();

    int32_t version = 4;
    std::vector<VectorItem> items;
    float left = 0, right = 0, top = 0, bottom = 0;  // the timeline's bounds, pixels
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<VectorFrame> frames;
    std::vector<std::vector<uint8_t>> masks;  // mask width x mask height bytes each, 1 = solid
};

// Reads vector data of `length` bytes. Null, with the reason in `error`, when anything in it
// does not fit the bytes or its counts; textures of gradients and early-version bitmaps are
// made when `makeTextures` is set and the texture hooks are installed.
VectorSpriteData* VectorSprite_Read(const uint8_t* data, size_t length, bool makeTextures, std::string* error);

// The timeline's bounds truncated to whole pixels: the box a vector sprite's bounding box takes.
void VectorSprite_Box(const VectorSpriteData& data, float* left, float* top, float* right, float* bottom);

// The colour (0xAABBGGRR) of a gradient at position 0..255 (clamped); 0 without stops.
uint32_t SWF_GradientColour(const VectorFillStyle& gradient, int position);

// The pixels (bytes red, green, blue, alpha) of an early-version bitmap item of `format`, from
// its image, alpha and palette blocks and the file's shared JPEG tables. False, with the
// reason, when the blocks do not hold a whole image (an alpha plane that inflates to fewer
// bytes than pixels, a palette index past the palette, direct data shorter than its rows).
// Format numbers above 9 give no pixels and true.
bool SWF_DecodeBitmap(int format, int width, int height, const uint8_t* image, size_t imageBytes,
                      const uint8_t* alpha, size_t alphaBytes, const uint8_t* palette, size_t paletteBytes,
                      const uint8_t* tables, size_t tableBytes, std::vector<uint32_t>* pixels, int* outWidth,
                      int* outHeight, std::string* error);
