// Script vertex buffers: vertices written element by element in a vertex format, ended,
// optionally frozen into a static GPU buffer, and submitted with a primitive type and a
// texture. Two sets of writers: the validating one (the default) and the fast one that the
// release-mode switch selects, which skips the argument and order checks but never writes
// outside a live, begun buffer.
// Owns: the table of vertex buffers (index = handle), each record's CPU data and GPU copy,
// and which writer set is bound.
// Invariant: a buffer's data holds capacity bytes and used <= capacity; a frozen buffer has
// no data and (unless its device was lost) a GPU copy; writingFormat is -1 outside
// vertex_begin .. vertex_end.
// Main thread only.
#pragma once

#include <cstdint>

struct GRVertexBuffer;
struct VertexFormat;

struct VertexBuffer {
    uint8_t* data = nullptr;
    int32_t capacity = 0;  // what the game sees: asked for, grown by the writes
    int32_t reserved = 0;  // bytes `data` holds: at most the capacity, grown as written
    int32_t used = 0;
    int32_t elementIndex = 0;
    int32_t elementCount = 0;
    uint32_t writtenMask = 0;
    int32_t vertexCount = 0;
    uint8_t frozen = 0;
    int32_t writingFormat = -1;
    int32_t format = -1;
    VertexFormat* writingFormatRecord = nullptr;
    GRVertexBuffer* gpu = nullptr;
};

// A new buffer of `capacity` bytes, of which at most 1 MB is held (zeroed) until writes need
// more; its handle, or -1 when it cannot be had.
int VertexBuffer_Create(int32_t capacity);
VertexBuffer* VertexBuffer_Get(int32_t handle);
void VertexBuffer_Delete(int32_t handle);
// Every buffer goes (game end and tests).
void VertexBuffer_FreeAll();
// Releases the GPU copy of every buffer (graphics shut-down).
void VertexBuffer_ReleaseGPUCopies();
// Binds the 14 writer names to the validating (true) or fast (false) set.
void Vertex_SelectFunctionSet(bool validating);
bool Vertex_ValidatingSetSelected();

// The 23 rows of the family (registration installs the validating set).
void Vertex_RegisterFunctions();
// What the buffer built-ins read of a vertex buffer.
void VertexBuffer_InstallBufferAccess();
