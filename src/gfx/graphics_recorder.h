// The graphics recorder: primitives kept as three plain lists of 36-byte batcher vertices
// (triangles, lines, points), strips and fans unrolled into lists, to be drawn again later as
// static vertex buffers; and the back end's two entry points that draw and release them.
// Invariant: each list's count <= capacity and its array holds capacity vertices; a list's
// vertex buffer, when made, holds exactly its count vertices as they were when it was made
// (anything that changes the vertices releases the buffers first).
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/gpu_batch.h"

struct GRTexture;

constexpr int kRecorderVertexBytes = 36;

struct RecordedVertex {
    uint8_t bytes[kRecorderVertexBytes];
};

struct GraphicsRecorder {
    struct List {
        RecordedVertex* vertices = nullptr;  // owned, capacity entries
        GRVertexBuffer* buffer = nullptr;    // owned, made on first draw
        int32_t count = 0;
        int32_t capacity = 0;
    };

    // The texture id the recorded vertices carry at byte 24; bit value 1 pins it.
    int32_t texture = 0;
    GRTexture* drawTexture = nullptr;
    List triangles, lines, points;

    GraphicsRecorder() = default;
    GraphicsRecorder(const GraphicsRecorder&) = delete;
    GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;
    ~GraphicsRecorder() { Free(); }

    // Primitive kinds as in the batcher; an unknown kind records points. Fewer vertices than
    // one primitive of a strip or fan add nothing.
    void AddPrimitive(int primType, int count, const void* vertices);
    void RetargetTexture(int32_t newTexture);
    // Releases the back-end buffers, then the three arrays.
    void Free();
};

// Makes room for `extra` more vertices and advances the count: 0 changes nothing, -1 trims
// the array to its count, anything else grows the capacity (starting at `extra`, doubling)
// until count + extra fit. Returns the (possibly new) array, or the old one unchanged when
// the memory cannot be had (count then stays as it was).
RecordedVertex* GraphicsRecorder_GrowArray(RecordedVertex* array, int32_t* capacity, int32_t* count, int32_t extra);

// Draws the recording translated by (x, y, z) with texture repeat on: triangles, lines,
// points, each from its static buffer, made from the vertices when missing or made by a
// device since gone.
void GR_D3D_DrawRecording(GraphicsRecorder* recorder, float x, float y, float z);
// Releases and forgets the recording's vertex buffers; the next draw makes them again.
void GR_D3D_ReleaseRecording(GraphicsRecorder* recorder);
