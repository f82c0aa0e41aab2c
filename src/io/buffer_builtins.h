// The buffer family of built-ins ("Buffers.."): scripts create, use and delete buffers by
// their index in the buffer table; compression and the vertex conversions make new buffers.
// Invariant: every built-in with a buffer argument checks it first and reports "Illegal
// Buffer Index %d" for an index that names no live buffer; nothing is done to a buffer whose
// asynchronous use count is above 0 that would free or move its block.
// Threads: main thread, inside the frame during which the main loop holds "g_pBufferMutex".
#pragma once

#include <cstdint>

void Buffer_RegisterFunctions();
int Buffer_FunctionCount();

// Vertex buffers, filled by the graphics subsystem; none until it installs them.
struct BufferVertexSource {
    const uint8_t* data;
    int vertexCount;
    int vertexSize;  // bytes per vertex of its format; 0 when the format cannot be found
    bool frozen;
};
struct BufferVertexAccess {
    bool (*get)(int vertexBuffer, BufferVertexSource* out);
};
void Buffer_SetVertexAccess(const BufferVertexAccess* access);
