// The vertex batcher: every 2-D draw asks it for room for some vertices of a primitive
// kind, texture and layout, writes them in place, and goes on; the batch is drawn when any
// of those or the GPU state changes, on an explicit flush, or at the end of the frame.
// Batched vertices go through a ring of dynamic vertex buffers reused only in a later
// frame, and are drawn with one of the four built-in shader pairs.
// Owns: the open batch, the open vertex run, the staging memory (grows, never shrinks, survives device loss),
// the ring of vertex buffers, the built-in programs and their layouts, the frame number.
// Invariant: a batch never spans frames; a ring buffer used in frame f is not written from
// offset 0 before frame f + 1.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/gpu.h"

struct GRTexture;

// Primitive kinds.
enum { kPrimPoints = 1, kPrimLines = 2, kPrimLineStrip = 3, kPrimTriangles = 4, kPrimTriangleStrip = 5, kPrimFan = 6 };

// Built-in shader pairs.
enum class BuiltInPair { Unlit = 0, Lit = 1, Colour = 2, Textured = 3 };

constexpr int kMaxBatchVertices = 16384;
constexpr int kMaxBatchBytes = 589824;

// Seams to the graphics core's state cache (any state changed since last applied, and its
// application after a flush); null answers "nothing dirty" and applies nothing.
struct BatchHooks {
    bool (*stateAnyDirty)() = nullptr;
    void (*applyDirtyStates)() = nullptr;
};
void GR_D3D_SetBatchHooks(const BatchHooks& hooks);

void* GR_D3D_AllocVertices(int primKind, GRTexture* texture, int formatOrStride, int count);
void GR_D3D_FlushVertices();

// A run of triangle-list vertices written straight into a ring buffer, with no staging copy,
// for a drawer that knows how many it may write (a tilemap's visible cells). Begin flushes the
// open batch and maps room for `count` vertices (at most kMaxRunVertices); End unmaps and draws
// the first `written` of them with `texture`, in draws of at most a batch of whole quads.
// Nothing else is batched, drawn or set between the two. Null when no buffer can be mapped
// (End is then not called).
constexpr int kMaxRunVertices = 4 * (kMaxBatchVertices / 6 * 6);
void* GR_D3D_BeginVertexRun(GRTexture* texture, int formatOrStride, int count);
void GR_D3D_EndVertexRun(int written);
// Flushes the open batch, copies `count` vertices once into a ring buffer and draws them in
// pieces of at most `piece` vertices (a list kind's whole primitives): for vertex data too
// large for one batch. Nothing without a device, for a layout of stride 0 or a piece below 1.
void GR_D3D_DrawVerticesInPieces(int primKind, GRTexture* texture, int formatOrStride, const void* vertices, int count,
                                 int piece);
void GR_D3D_Draw(int primKind, int vertexCount, int byteOffset, int formatOrStride, GpuHandle buffer);
void GR_D3D_EndVertexFrame();
bool GR_D3D_CreateBuiltInShaders();
void GR_D3D_ReleaseVertexBuilder();
// Forgets a texture the open batch would draw with (the texture is being flushed or freed).
void GR_D3D_BatchForgetTexture(GRTexture* texture);

// The back end's vertex-buffer object of a frozen script vertex buffer (the ring keeps its
// own buffers apart): a static GPU buffer holding size bytes of vertices of one layout.
// It belongs to the device that made it; after a device re-creation it draws nothing.
struct GRVertexBuffer {
    GRVertexBuffer* next = nullptr;
    uint32_t flags = 0;  // 2: dynamic
    GpuHandle buffer = 0;
    int32_t layout = 0;
    int32_t stride = 0;
    int32_t writeOffset = 0;
    int32_t size = 0;
    uint64_t lastFrame = 0;
    uint64_t generation = 0;  // the device it was made on (0: none)

    // False (nothing made) without a device, for a layout of stride 0, a count below 1 or a
    // size beyond 32 bits, or when the device refuses the buffer.
    bool Create(int formatOrStride, int vertexCount, unsigned flags);
    void Update(const void* data, int bytes);
    void Release();
};
constexpr unsigned kVertexBufferDynamic = 2;

// Draws vertexCount vertices of a frozen buffer with texture at the base-texture stage;
// nothing for a null buffer or one another device made.
void GR_D3D_DrawVertexBuffer(int primKind, int vertexCount, int byteOffset, int formatOrStride, GRTexture* texture,
                             GRVertexBuffer* buffer);
// Position and colour (usage bits 2 and 4) both present: the built-in shaders can draw it.
bool GR_D3D_FormatHasPositionAndColour(int usageMask);
// False only for fans, which have no topology of their own.
bool GR_D3D_CanDrawFromBuffer(int primKind);
bool GR_D3D_IsVertexBufferValid(const GRVertexBuffer* buffer);

int GR_D3D_GetMaxBatchVertices();
int GR_D3D_GetMaxBatchBytes();

// What the tests look at.
struct BatchStats {
    int drawCalls = 0;
    int ringBuffers = 0;
    uint64_t frame = 0;
    int stagingBytes = 0;
};
BatchStats GR_D3D_BatchStats();
GpuHandle GR_D3D_BuiltInProgram(BuiltInPair pair);
