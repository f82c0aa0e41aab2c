/*
 * Keeps primitives as plain vertex lists in memory and replays them later from static vertex
 * buffers. AddPrimitive picks one of the three lists, unrolls strips and fans, and writes into the
 * slots Append has made. The arrays stay after a draw, so a buffer lost with its device can be
 * filled from them again. DrawList makes a buffer when it finds none, and later draws reuse it.
 * RetargetTexture and Free drop the buffers through GR_D3D_ReleaseRecording, because a buffer is a
 * copy that does not follow the arrays.
 */
#include "gfx/graphics_recorder.h"

#include <cstring>

#include "core/matrix.h"
#include "core/memory_manager.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"

namespace {

constexpr int kTextureWordOffset = 24;

// Appends `extra` vertex slots to a list and returns the first of them, or null when the
// list could not grow (nothing is then added).
RecordedVertex* Append(GraphicsRecorder::List& list, int32_t extra) {
    // The count tells success from failure, since GraphicsRecorder_GrowArray returns the old array
    // when it fails. The slot pointer handed out holds only until the same list grows again, which
    // may move the array.
    const int32_t before = list.count;
    list.vertices = GraphicsRecorder_GrowArray(list.vertices, &list.capacity, &list.count, extra);
    if (list.count != before + extra) return nullptr;
    return list.vertices + before;
}

void Copy(RecordedVertex* to, const RecordedVertex& from) { std::memcpy(to, &from, sizeof from); }

void ReleaseList(GraphicsRecorder::List& list) {
    // Clearing the pointer afterwards is what makes the next DrawList build a new buffer.
    if (!list.buffer) return;
    list.buffer->Release();
    delete list.buffer;
    list.buffer = nullptr;
}

void DrawList(GraphicsRecorder::List& list, int primKind, GRTexture* texture) {
    if (list.count <= 0) return;
    // A buffer a gone device made holds nothing now: make it again from the kept vertices.
    if (list.buffer && !GR_D3D_IsVertexBufferValid(list.buffer)) ReleaseList(list);
    if (!list.buffer) {
        list.buffer = new GRVertexBuffer;
        if (!list.buffer->Create(kRecorderVertexBytes, list.count, 0)) {
            // A buffer that could not be created is dropped: this list is skipped now and the next
            // draw tries again.
            ReleaseList(list);
            return;
        }
        list.buffer->Update(list.vertices, list.count * kRecorderVertexBytes);
    }
    GR_D3D_DrawVertexBuffer(primKind, list.count, 0, kRecorderVertexBytes, texture, list.buffer);
}

}  // namespace

RecordedVertex* GraphicsRecorder_GrowArray(RecordedVertex* array, int32_t* capacity, int32_t* count, int32_t extra) {
    if (extra == 0) return array;
    if (extra == -1) {
        if (*count == *capacity) return array;
        RecordedVertex* trimmed = nullptr;
        if (*count > 0) {
            trimmed = static_cast<RecordedVertex*>(tw_malloc(static_cast<size_t>(*count) * sizeof(RecordedVertex)));
            if (!trimmed) return array;  // keeping the larger array loses nothing
            std::memcpy(trimmed, array, static_cast<size_t>(*count) * sizeof(RecordedVertex));
        }
        // With a count of 0 nothing was allocated, so trimming an empty list frees its array and
        // returns null.
        tw_free(array);
        *capacity = *count;
        return trimmed;
    }
    if (extra < 0) return array;
    const int64_t needed = static_cast<int64_t>(*count) + extra;
    // Caps a list at 59,652,323 vertices, so that count times 36 still fits the int byte size
    // DrawList passes on. The sum is taken in 64 bits so it cannot wrap before this test.
    if (needed > INT32_MAX / kRecorderVertexBytes) return array;
    if (*capacity < needed) {
        // Starting from `extra`, positive here, keeps the doubling from sticking at 0. From empty,
        // adding 6 gives capacity 6, adding 6 more gives 12, and adding 3 gives 24 for 15
        // vertices.
        int64_t grown = *capacity == 0 ? extra : *capacity;
        while (grown < needed) grown *= 2;
        auto* larger = static_cast<RecordedVertex*>(tw_malloc(static_cast<size_t>(grown) * sizeof(RecordedVertex)));
        if (!larger) return array;
        if (*count > 0) std::memcpy(larger, array, static_cast<size_t>(*count) * sizeof(RecordedVertex));
        tw_free(array);
        array = larger;
        *capacity = static_cast<int32_t>(grown);
    }
    *count = static_cast<int32_t>(needed);
    return array;
}

void GraphicsRecorder::AddPrimitive(int primType, int count, const void* vertices) {
    if (count <= 0 || !vertices) return;
    const auto* v = static_cast<const RecordedVertex*>(vertices);
    switch (primType) {
        case kPrimLines:
        case kPrimTriangles: {
            List& list = primType == kPrimLines ? lines : triangles;
            if (RecordedVertex* out = Append(list, count))
                std::memcpy(out, v, static_cast<size_t>(count) * sizeof(RecordedVertex));
            break;
        }
        case kPrimLineStrip: {
            if (count < 2) break;  // no line: a negative extra would shrink the list
            // Inner points are written twice: 4 points give 3 segments and 6 vertices, 0-1, 1-2,
            // 2-3.
            RecordedVertex* out = Append(lines, 2 * (count - 1));
            if (!out) break;
            for (int i = 0; i + 1 < count; ++i) {
                Copy(out++, v[i]);
                Copy(out++, v[i + 1]);
            }
            break;
        }
        case kPrimTriangleStrip:
        case kPrimFan: {
            if (count < 3) break;  // no triangle
            // Each vertex after the second closes one triangle, so 5 vertices give 3 triangles and
            // 9 list entries.
            RecordedVertex* out = Append(triangles, 3 * (count - 2));
            if (!out) break;
            for (int i = 0; i + 2 < count; ++i) {
                if (primType == kPrimFan) {
                    Copy(out++, v[0]);
                    Copy(out++, v[i + 1]);
                    Copy(out++, v[i + 2]);
                } else if (i % 2 == 0) {
                    Copy(out++, v[i]);
                    Copy(out++, v[i + 1]);
                    Copy(out++, v[i + 2]);
                } else {
                    // Every second strip triangle has the opposite winding, so it is written
                    // backwards: vertices 0 to 3 give 0-1-2 and then 3-2-1, both facing the same
                    // way.
                    Copy(out++, v[i + 2]);
                    Copy(out++, v[i + 1]);
                    Copy(out++, v[i]);
                }
            }
            break;
        }
        default:
            if (RecordedVertex* out = Append(points, count))
                std::memcpy(out, v, static_cast<size_t>(count) * sizeof(RecordedVertex));
            break;
    }
}

void GraphicsRecorder::RetargetTexture(int32_t newTexture) {
    if (texture & 1) return;
    // Clearing the low bit leaves the recording unpinned, so it can be retargeted again: an id of
    // 7 is stored as 6.
    const int32_t replacement = newTexture & ~1;
    for (List* list : {&triangles, &lines, &points})
        for (int32_t i = 0; i < list->count; ++i) {
            uint8_t* word = list->vertices[i].bytes + kTextureWordOffset;
            int32_t value;
            std::memcpy(&value, word, sizeof value);
            // Vertices carrying some other id keep it.
            if (value == texture) std::memcpy(word, &replacement, sizeof replacement);
        }
    // The buffers still hold the old ids, so the next draw has to upload the changed vertices.
    GR_D3D_ReleaseRecording(this);
    texture = replacement;
}

void GraphicsRecorder::Free() {
    GR_D3D_ReleaseRecording(this);
    for (List* list : {&triangles, &lines, &points}) {
        tw_free(list->vertices);
        list->vertices = nullptr;
        list->count = list->capacity = 0;
    }
}

void GR_D3D_DrawRecording(GraphicsRecorder* recorder, float x, float y, float z) {
    if (!recorder) return;
    float saved[16], translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}, world[16];
    GR_D3D_GetMatrix(kMatrixWorld, saved);
    // The translation is the first factor, so the offset is applied in the recording's own space,
    // before the current world matrix.
    GR_D3D_SetMatrix(kMatrixWorld, Matrix_Multiply(world, translation, saved));
    const bool repeat = GR_GetTextureRepeat();
    GR_SetTextureRepeat(true);
    DrawList(recorder->triangles, kPrimTriangles, recorder->drawTexture);
    DrawList(recorder->lines, kPrimLines, recorder->drawTexture);
    DrawList(recorder->points, kPrimPoints, recorder->drawTexture);
    GR_SetTextureRepeat(repeat);
    GR_D3D_SetMatrix(kMatrixWorld, saved);
}

void GR_D3D_ReleaseRecording(GraphicsRecorder* recorder) {
    if (!recorder) return;
    for (GraphicsRecorder::List* list : {&recorder->triangles, &recorder->lines, &recorder->points}) ReleaseList(*list);
}
