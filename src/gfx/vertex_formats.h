// Vertex formats: the layouts of one vertex of a script vertex buffer, built element by
// element with the vertex_format_* built-ins and found by id (bit 0x1000000 tells an id from
// a plain byte stride) by the vertex buffers, the batcher and the buffer conversions.
// Owns: the format under construction, the next element bit, the id counter (never reset,
// so a restarted game keeps counting), the map of ended formats and its one-entry cache.
// Invariant: an element's offset is the sum of the sizes of the elements before it and a
// format's stride the sum of all; fullMask is the OR of the element bits and usageMask the
// OR of 1 << usage; the cache holds null or a format the map holds.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kVertexFormatIdBit = 0x1000000;

// Element types and usages as scripts number them.
enum VertexElementType { kVFFloat1 = 1, kVFFloat2, kVFFloat3, kVFFloat4, kVFColour, kVFUByte4 };
enum VertexElementUsage {
    kVUPosition = 1, kVUColour, kVUNormal, kVUTexCoord, kVUBlendWeight, kVUBlendIndices, kVUPSize,
    kVUTangent, kVUBinormal, kVUTessFactor, kVUPositionT, kVUFog, kVUDepth, kVUSample
};

struct VertexFormatElement {
    int32_t offset;
    int32_t type;
    int32_t usage;
    uint32_t bit;  // 0 for elements added past the 32nd
};

// How the back end binds one element: its semantic name and index (elements of the same
// usage before it), the DXGI-numbered format of its type and its byte offset.
struct VertexInputElement {
    const char* semantic;
    int semanticIndex;
    int dxgiFormat;
    int offset;
};

struct VertexFormat {
    int32_t id = 0;
    int32_t elementCount = 0;
    std::vector<VertexFormatElement> elements;
    std::vector<VertexInputElement> inputElements;  // built when the format is ended
    uint32_t fullMask = 0;
    int32_t stride = 0;
    uint32_t usageMask = 0;
};

int VertexFormat_TypeSize(int type);
const char* VertexFormat_SemanticName(int usage);

VertexFormat* VertexFormat_Find(int32_t id);
// Shut-down: flushes the batch, deletes every format and clears the cache; the format under
// construction goes too.
void VertexFormat_FreeAll();
int VertexFormat_Count();

void VertexFormat_RegisterFunctions();
