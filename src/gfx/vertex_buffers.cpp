#include "gfx/vertex_buffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/gpu_batch.h"
#include "gfx/graphics_builtins.h"
#include "gfx/shaders.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "gfx/vertex_formats.h"
#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"

namespace {

#define UNUSED_CALL (void)self, (void)other

constexpr int32_t kDefaultCapacity = 32768;
constexpr int32_t kMinimumCapacity = 256;
// The most memory a new buffer is given before anything is written into it.
constexpr int32_t kMostFirstReserve = 1 << 20;

std::vector<VertexBuffer*> g_table;
bool g_validating = true;

VertexBuffer* Get(int32_t handle)
{
    if (handle < 0 || static_cast<size_t>(handle) >= g_table.size()) return nullptr;
    return g_table[static_cast<size_t>(handle)];
}

// The lowest empty slot; the table grows to 32 slots, then doubles.
int TakeSlot(VertexBuffer* record)
{
    for (size_t i = 0; i < g_table.size(); ++i)
        if (!g_table[i]) {
            g_table[i] = record;
            return static_cast<int>(i);
        }
    const size_t first = g_table.size();
    g_table.resize(first == 0 ? 32 : first * 2, nullptr);
    g_table[first] = record;
    return static_cast<int>(first);
}

void FreeRecord(VertexBuffer* vb)
{
    if (!vb) return;
    MemoryManager::Free(vb->data);
    if (vb->gpu) {
        vb->gpu->Release();
        delete vb->gpu;
    }
    delete vb;
}

// Grows data to at least `needed` bytes by the rule capacity + stride + capacity / 2 (or to
// `needed` when that is more). False, nothing changed, when the size does not fit or the
// memory cannot be had.
bool EnsureRoom(VertexBuffer* vb, int64_t needed, int32_t stride)
{
    if (needed <= vb->reserved) return true;
    int64_t capacity = vb->capacity;
    if (needed > capacity) {
        capacity = std::max<int64_t>(capacity + stride + capacity / 2, needed);
        if (capacity > INT32_MAX) return false;
    }
    // The memory follows the writes by the same rule, up to the capacity: a buffer asked for
    // with a large size holds only what was written into it.
    const int64_t reserve =
        std::min(capacity, std::max<int64_t>(static_cast<int64_t>(vb->reserved) + stride + vb->reserved / 2, needed));
    auto* block = static_cast<uint8_t*>(MemoryManager::ReAlloc(vb->data, static_cast<int>(reserve), __FILE__, __LINE__));
    if (!block) return false;
    std::memset(block + vb->reserved, 0, static_cast<size_t>(reserve - vb->reserved));
    vb->data = block;
    vb->reserved = static_cast<int32_t>(reserve);
    vb->capacity = static_cast<int32_t>(capacity);
    return true;
}

// The vertices the data really holds: the fast set can count vertices of smaller elements
// than its format's, so the count alone may claim more bytes than were written.
int32_t HeldVertices(const VertexBuffer* vb, int32_t stride)
{
    return stride > 0 ? std::min(vb->vertexCount, vb->used / stride) : 0;
}

// ---- what each writer looks for and stores ------------------------------------------------------

enum Writer { kPosition, kPosition3D, kColour, kArgb, kTexCoord, kNormal, kFloat1, kFloat2, kFloat3, kFloat4, kUByte4 };
struct WriterRow {
    const char* name;
    int argc;   // with the buffer
    int type;   // element type looked for
    int usage;  // 0: any usage (matched by type alone)
};
const WriterRow kWriters[] = {
    {"vertex_position", 3, kVFFloat2, kVUPosition}, {"vertex_position_3d", 4, kVFFloat3, kVUPosition},
    {"vertex_colour", 3, kVFColour, kVUColour},     {"vertex_argb", 2, kVFColour, kVUColour},
    {"vertex_texcoord", 3, kVFFloat2, kVUTexCoord}, {"vertex_normal", 4, kVFFloat3, kVUNormal},
    {"vertex_float1", 2, kVFFloat1, 0},             {"vertex_float2", 3, kVFFloat2, 0},
    {"vertex_float3", 4, kVFFloat3, 0},             {"vertex_float4", 5, kVFFloat4, 0},
    {"vertex_ubyte4", 5, kVFUByte4, 0},
};

// The element's bytes as the writer stores them; returns the byte count.
int Encode(int writer, RValue* args, uint8_t out[16])
{
    switch (writer) {
        case kColour: {
            const uint32_t c = static_cast<uint32_t>(Colour_ApplyAlpha(TWGI32(args, 1), TWGF(args, 2)));
            std::memcpy(out, &c, 4);
            return 4;
        }
        case kArgb: {
            const uint32_t c = TWGU32(args, 1);
            std::memcpy(out, &c, 4);
            return 4;
        }
        case kUByte4:
            for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(TWGI32(args, 1 + i) & 0xFF);
            return 4;
        default: {
            const int n = VertexFormat_TypeSize(kWriters[writer].type) / 4;
            for (int i = 0; i < n; ++i) {
                const float f = TWGF(args, 1 + i);
                std::memcpy(out + 4 * i, &f, 4);
            }
            return 4 * n;
        }
    }
}

bool Matches(const WriterRow& w, const VertexFormatElement& e)
{
    return e.type == w.type && (w.usage == 0 || e.usage == w.usage);
}

// Whether reading the values may have run the game's code: a struct's toString or valueOf,
// which may delete or begin the buffer again, fill it until it moves, or delete its format.
bool ValuesMayRunCode(const RValue* args, int argc)
{
    for (int i = 1; i < argc; ++i)
        if (RValue_Kind(&args[i]) == VALUE_OBJECT) return true;
    return false;
}

// Where a validating writer stores: the buffer, its format and the element; false after the
// error. `warn` tells of an element written out of order (once per call).
struct WriteTarget {
    VertexBuffer* vb;
    const VertexFormat* f;
    const VertexFormatElement* e;
};
// Inlined into each writer, whose row is then a constant: the hot path stays as short as a
// lookup written in place.
[[gnu::always_inline]] inline bool LocateValidating(const WriterRow& w, int32_t handle, bool warn, WriteTarget* out)
{
    VertexBuffer* vb = Get(handle);
    if (!vb || vb->frozen) {
        Code_RuntimeError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return false;
    }
    if (vb->writingFormat == -1) {
        Code_RuntimeError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return false;
    }
    // Looked up by id: a format deleted while the buffer was being written is not touched.
    const VertexFormat* f = VertexFormat_Find(vb->writingFormat);
    if (!f) {
        Code_RuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
        return false;
    }
    if (vb->writtenMask == 0 && !EnsureRoom(vb, static_cast<int64_t>(vb->used) + f->stride, f->stride)) return false;
    int found = -1;
    bool anyMatch = false;
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexFormatElement& e = f->elements[i];
        if (!Matches(w, e)) continue;
        anyMatch = true;
        if (e.bit == 0 || (vb->writtenMask & e.bit) == 0) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0) {
        Code_RuntimeError(anyMatch ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                   : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return false;
    }
    if (warn && w.usage != 0)
        for (int i = 0; i < found; ++i)
            if ((vb->writtenMask & f->elements[static_cast<size_t>(i)].bit) == 0)
                g_DebugConsole->Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as format "
                    "declaration\n",
                    w.name);
    // A vertex begun before the buffer grew elsewhere still has its room: used + stride fits.
    if (static_cast<int64_t>(vb->used) + f->stride > vb->reserved &&
        !EnsureRoom(vb, static_cast<int64_t>(vb->used) + f->stride, f->stride))
        return false;
    *out = {vb, f, &f->elements[static_cast<size_t>(found)]};
    return true;
}

template <int W>
GRAPHICS_BUILTIN(WriteValidating)
{
    UNUSED_CALL;
    const WriterRow& w = kWriters[W];
    Builtin_SetReal(result, 0);
    if (argc != w.argc) {
        Code_RuntimeError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    const int32_t handle = TWGI32(args, 0);
    WriteTarget t{};
    if (!LocateValidating(w, handle, true, &t)) return;
    uint8_t bytes[16];
    const int n = Encode(W, args, bytes);
    if (ValuesMayRunCode(args, argc) && !LocateValidating(w, handle, false, &t)) return;
    VertexBuffer* vb = t.vb;
    std::memcpy(vb->data + vb->used + t.e->offset, bytes, static_cast<size_t>(std::min(n, VertexFormat_TypeSize(t.e->type))));
    vb->writtenMask |= t.e->bit;
    if (vb->writtenMask == t.f->fullMask) {
        vb->writtenMask = 0;
        ++vb->vertexCount;
        vb->used += t.f->stride;
    }
}

// The fast set checks no arguments nor the element order, but writes only into a live,
// begun buffer whose format exists, and only inside its data.
template <int W>
GRAPHICS_BUILTIN(WriteFast)
{
    UNUSED_CALL;
    Builtin_SetReal(result, 0);
    const int32_t handle = TWGI32(args, 0);
    VertexBuffer* vb = Get(handle);
    if (!vb || vb->frozen || vb->writingFormat == -1) return;
    const VertexFormat* f = VertexFormat_Find(vb->writingFormat);
    if (!f) return;
    uint8_t bytes[16];
    const int n = Encode(W, args, bytes);
    if (ValuesMayRunCode(args, std::min(argc, kWriters[W].argc))) {
        vb = Get(handle);
        if (!vb || vb->frozen || vb->writingFormat == -1) return;
        f = VertexFormat_Find(vb->writingFormat);
        if (!f) return;
    }
    if (!EnsureRoom(vb, static_cast<int64_t>(vb->used) + std::max(f->stride, n), f->stride)) return;
    std::memcpy(vb->data + vb->used, bytes, static_cast<size_t>(n));
    vb->used += n;
    if (++vb->elementIndex >= vb->elementCount) {
        ++vb->vertexCount;
        vb->elementIndex = 0;
    }
    (void)argc;
}

// ---- freeze and submit --------------------------------------------------------------------------

// Uploads the used bytes into a new GPU copy: 0, or -1 with the buffer unchanged.
double Freeze(VertexBuffer* vb)
{
    auto* gpu = new GRVertexBuffer();
    if (!gpu->Create(vb->format, vb->vertexCount, 0)) {
        gpu->Release();
        delete gpu;
        return -1;
    }
    gpu->Update(vb->data, vb->used);
    vb->gpu = gpu;
    vb->frozen = 1;
    MemoryManager::Free(vb->data);
    vb->data = nullptr;
    return 0;
}

GRAPHICS_BUILTIN(F_VertexFreezeValidating)
{
    UNUSED_CALL;
    if (argc != 1) {
        Code_RuntimeError("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* vb = Get(TWGI32(args, 0));
    if (!vb || vb->frozen) {
        Code_RuntimeError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    if (vb->writingFormat != -1) {
        Code_RuntimeError("vertex_freeze: must end the vertex builder first");
        return;
    }
    Builtin_SetReal(result, Freeze(vb));
}

GRAPHICS_BUILTIN(F_VertexFreezeFast)
{
    UNUSED_CALL, (void)argc;
    VertexBuffer* vb = Get(TWGI32(args, 0));
    if (!vb || vb->frozen || vb->writingFormat != -1 || !VertexFormat_Find(vb->format)) {
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, Freeze(vb));
}

GRTexture* SubmitTexture(RValue* args)
{
    // Anything that names no texture draws untextured.
    const TextureRef ref = TextureHandle_Resolve(TWGR(args, 2));
    if (ref.kind != TextureRefKind::Texture && ref.kind != TextureRefKind::Page) return nullptr;
    return Texture_GetHandle(ref.textureId);
}

// Vertices per batch piece of a list kind; 0 for the strip and fan kinds, which cannot be cut.
int PieceVertices(int kind, int stride)
{
    int chunk = std::min(kMaxBatchBytes / stride, kMaxBatchVertices);
    switch (kind) {
        case kPrimPoints: return chunk;
        case kPrimLines: return chunk / 2 * 2;
        case kPrimTriangles: return chunk / 3 * 3;
        default: return 0;
    }
}

void Submit(VertexBuffer* vb, int kind, GRTexture* texture)
{
    // A deleted format draws nothing, frozen or not.
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f) return;
    if (vb->frozen) {
        GR_D3D_DrawVertexBuffer(kind, vb->vertexCount, 0, vb->format, texture, vb->gpu);
        return;
    }
    // A format of no bytes gives no vertices to copy.
    if (f->stride <= 0) return;
    const int stride = f->stride;
    const int32_t count = HeldVertices(vb, stride);
    if (count <= 0) return;
    const int64_t bytes = static_cast<int64_t>(stride) * count;
    if (bytes < kMaxBatchBytes && count < kMaxBatchVertices) {
        void* dst = GR_D3D_AllocVertices(kind, texture, vb->format, count);
        if (dst) std::memcpy(dst, vb->data, static_cast<size_t>(bytes));
        return;
    }
    const int chunk = PieceVertices(kind, stride);
    if (chunk <= 0) {
        g_ErrorConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    // One copy into a ring buffer, drawn in pieces of whole primitives.
    GR_D3D_DrawVerticesInPieces(kind, texture, vb->format, vb->data, count, chunk);
}

GRAPHICS_BUILTIN(F_VertexSubmitValidating)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 3) {
        Code_RuntimeError("vertex_submit: Illegal argument count");
        return;
    }
    const int32_t handle = TWGI32(args, 0);
    VertexBuffer* vb = nullptr;
    const auto finished = [&] {
        vb = Get(handle);
        if (!vb) {
            Code_RuntimeError("vertex_submit: Illegal vertex buffer specified.");
            return false;
        }
        if (vb->format == -1) {
            Code_RuntimeError("vertex_submit: Must finish with vertex_end() before submitting.");
            return false;
        }
        return true;
    };
    if (!finished()) return;
    const bool frozen = vb->frozen;  // as it was before the kind is read
    const int32_t kind = TWGI32(args, 1);
    if (kind < kPrimPoints || kind > (frozen ? kPrimTriangleStrip : kPrimFan)) {
        Code_RuntimeError("vertex_submit: Primitive type error.");
        return;
    }
    GRTexture* texture = SubmitTexture(args);
    // The kind and the texture read may have run the game's code, which may have deleted the
    // buffer or begun it again.
    if (ValuesMayRunCode(args, 3)) {
        if (!finished()) return;
        if (kind > (vb->frozen ? kPrimTriangleStrip : kPrimFan)) {
            Code_RuntimeError("vertex_submit: Primitive type error.");
            return;
        }
    }
    // A frozen buffer's copy is laid out in its format too: once the format is deleted its id
    // names nothing to draw it with.
    const VertexFormat* f = VertexFormat_Find(vb->format);
    if (!f) {
        Code_RuntimeError("vertex_submit: vertex format invalid");
        return;
    }
    if (!vb->frozen) {
        // Only the built-in shaders need position and colour; a game shader reads what the
        // format has, and its input layout says whether they match when it draws.
        if (!Shader_Current() && !GR_D3D_FormatHasPositionAndColour(static_cast<int>(f->usageMask))) {
            Code_RuntimeError(
                "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
                "and colour)");
            return;
        }
    }
    Submit(vb, kind, texture);
}

GRAPHICS_BUILTIN(F_VertexSubmitFast)
{
    UNUSED_CALL, (void)argc;
    Builtin_SetReal(result, -1);
    const int32_t handle = TWGI32(args, 0);
    VertexBuffer* vb = Get(handle);
    if (!vb || vb->format == -1 || !VertexFormat_Find(vb->format)) return;
    const bool frozen = vb->frozen;
    const int32_t kind = TWGI32(args, 1);
    if (kind < kPrimPoints || kind > (frozen ? kPrimTriangleStrip : kPrimFan)) return;
    GRTexture* texture = SubmitTexture(args);
    if (ValuesMayRunCode(args, std::min(argc, 3))) {  // as in the validating form
        vb = Get(handle);
        if (!vb || vb->format == -1 || kind > (vb->frozen ? kPrimTriangleStrip : kPrimFan)) return;
    }
    Submit(vb, kind, texture);
}

// ---- creation, begin and end, queries -----------------------------------------------------------

GRAPHICS_BUILTIN(F_VertexCreateBuffer)
{
    UNUSED_CALL, (void)args;
    if (argc != 0) {
        Code_RuntimeError("vertex_create_buffer: Illegal argument count");
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, VertexBuffer_Create(kDefaultCapacity));
}

GRAPHICS_BUILTIN(F_VertexCreateBufferExt)
{
    UNUSED_CALL, (void)argc;
    Builtin_SetReal(result, -1);
    // Compared signed: a negative size is below the minimum too. Read in full, so that a
    // number past 32 bits is refused rather than taken modulo 2^32 (-2^31 - 1 would be a
    // 2 GB buffer).
    const int64_t size = TWGSize(args, 0);
    const int handle = size <= INT32_MAX
                           ? VertexBuffer_Create(static_cast<int32_t>(std::max<int64_t>(size, kMinimumCapacity)))
                           : -1;
    if (handle < 0) {
        Code_RuntimeError("vertex_create_buffer_ext: could not create vertex buffer");
        return;
    }
    Builtin_SetReal(result, handle);
}

// Both from-buffer forms: `bytes` copied from the source's block at `offset` (wrapping for a
// wrap buffer) into a new vertex buffer of `vertices` vertices of the format.
void FromBuffer(RValue& result, int argc, RValue* args, bool ext)
{
    const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    Builtin_SetReal(result, -1);
    if (argc != (ext ? 4 : 2)) {
        Code_RuntimeError("%s: Illegal argument count", name);
        return;
    }
    // Pinned, and the format's stride taken at once: the offset and count read below may run
    // the game's code, which may delete the buffer or the format.
    BufferPin source(Buffer_Get(TWGI32(args, 0)));
    if (!source || !source->Data()) {
        Code_RuntimeError("%s: specified buffer doesn't exists", name);
        return;
    }
    const int32_t formatId = TWGI32(args, 1);
    const VertexFormat* f = VertexFormat_Find(formatId);
    if (!f) {
        Code_RuntimeError("%s: specified vertex format doesn't exist", name);
        return;
    }
    const int64_t stride = f->stride;
    int64_t offset = 0, bytes = source->UsedSize(), vertices = 0;
    bool countOk = true;
    if (ext) {
        offset = Buffer_FullOffsetArg(args, 2, source);
        vertices = TWGSize(args, 3);
        // Sizes in 64 bits, and a count checked before it is multiplied.
        countOk = vertices >= 0 && vertices <= INT32_MAX;
        bytes = countOk ? stride * vertices : 0;
    } else {
        vertices = stride > 0 ? bytes / stride : 0;
    }
    const int64_t size = source->Size();
    const bool wrap = source->Type() == eBuffer_Wrap;
    // A range the source cannot give, or a size beyond 32 bits, makes no buffer.
    const bool inRange = countOk && offset >= 0 && bytes >= 0 &&
                         (wrap ? size > 0 : offset <= size && bytes <= size - offset);
    const int64_t capacity = ext ? bytes : std::max<int64_t>(bytes, kMinimumCapacity);
    if (!inRange || capacity > INT32_MAX) {
        Code_RuntimeError("%s: could not create vertex buffer", name);
        return;
    }
    const int handle = VertexBuffer_Create(static_cast<int32_t>(capacity));
    VertexBuffer* vb = Get(handle);
    if (vb && !EnsureRoom(vb, bytes, 0)) {
        VertexBuffer_Delete(handle);
        vb = nullptr;
    }
    if (!vb) {
        Code_RuntimeError("%s: could not create vertex buffer", name);
        return;
    }
    const uint8_t* from = source->Data();
    if (wrap) {
        const int64_t start = offset % size;
        for (int64_t i = 0; i < bytes; ++i) vb->data[i] = from[(start + i) % size];
    } else if (bytes > 0) {
        std::memcpy(vb->data, from + offset, static_cast<size_t>(bytes));
    }
    vb->used = static_cast<int32_t>(bytes);
    vb->vertexCount = static_cast<int32_t>(vertices);
    vb->format = formatId;
    vb->writingFormat = -1;
    Builtin_SetReal(result, handle);
}

GRAPHICS_BUILTIN(F_VertexCreateBufferFromBuffer)
{
    UNUSED_CALL;
    FromBuffer(result, argc, args, false);
}

GRAPHICS_BUILTIN(F_VertexCreateBufferFromBufferExt)
{
    UNUSED_CALL;
    FromBuffer(result, argc, args, true);
}

GRAPHICS_BUILTIN(F_VertexDeleteBuffer)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 1) {
        Code_RuntimeError("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t handle = TWGI32(args, 0);
    if (!Get(handle)) {
        Code_RuntimeError("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    VertexBuffer_Delete(handle);
}

GRAPHICS_BUILTIN(F_VertexBegin)
{
    UNUSED_CALL, (void)argc, (void)result;
    const int32_t handle = TWGI32(args, 0);
    VertexBuffer* vb = Get(handle);
    if (!vb || vb->frozen) {
        Code_RuntimeError("Illegal vertex buffer specified");
        return;
    }
    const int32_t formatId = TWGI32(args, 1);
    // Reading the format may have run the game's code, which may have deleted the buffer.
    vb = Get(handle);
    if (!vb || vb->frozen) {
        Code_RuntimeError("Illegal vertex buffer specified");
        return;
    }
    VertexFormat* f = VertexFormat_Find(formatId);
    if (!f) {
        Code_RuntimeError("Illegal vertex format specified");
        return;
    }
    vb->writtenMask = 0;
    vb->writingFormat = formatId;
    vb->used = 0;
    vb->vertexCount = 0;
    vb->elementIndex = 0;
    vb->elementCount = f->elementCount;
    vb->writingFormatRecord = f;
}

GRAPHICS_BUILTIN(F_VertexEnd)
{
    UNUSED_CALL, (void)argc, (void)result;
    VertexBuffer* vb = Get(TWGI32(args, 0));
    if (!vb) {
        Code_RuntimeError("Illegal vertex buffer specified.");
        return;
    }
    if (vb->writtenMask != 0) {
        Code_RuntimeError("Must finish writing vertex before end.");
        return;
    }
    vb->format = vb->writingFormat;
    vb->writingFormat = -1;
    vb->writingFormatRecord = nullptr;
}

GRAPHICS_BUILTIN(F_VertexGetNumber)
{
    UNUSED_CALL;
    Builtin_SetReal(result, 0);
    if (argc != 1) {
        Code_RuntimeError("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* vb = Get(TWGI32(args, 0));
    if (!vb) {
        Code_RuntimeError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    Builtin_SetReal(result, vb->vertexCount);
}

GRAPHICS_BUILTIN(F_VertexGetBufferSize)
{
    UNUSED_CALL, (void)argc;
    const VertexBuffer* vb = Get(TWGI32(args, 0));
    if (!vb) {
        Code_RuntimeError("Vertex Buffer index is out of range");
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, vb->capacity);
}

// The 14 names the release-mode switch rebinds, with both sets' callbacks.
struct SwitchedRow {
    const char* name;
    TRoutine validating;
    TRoutine fast;
};
const SwitchedRow kSwitched[14] = {
    {"vertex_position", WriteValidating<kPosition>, WriteFast<kPosition>},
    {"vertex_position_3d", WriteValidating<kPosition3D>, WriteFast<kPosition3D>},
    {"vertex_colour", WriteValidating<kColour>, WriteFast<kColour>},
    {"vertex_color", WriteValidating<kColour>, WriteFast<kColour>},
    {"vertex_argb", WriteValidating<kArgb>, WriteFast<kArgb>},
    {"vertex_texcoord", WriteValidating<kTexCoord>, WriteFast<kTexCoord>},
    {"vertex_normal", WriteValidating<kNormal>, WriteFast<kNormal>},
    {"vertex_float1", WriteValidating<kFloat1>, WriteFast<kFloat1>},
    {"vertex_float2", WriteValidating<kFloat2>, WriteFast<kFloat2>},
    {"vertex_float3", WriteValidating<kFloat3>, WriteFast<kFloat3>},
    {"vertex_float4", WriteValidating<kFloat4>, WriteFast<kFloat4>},
    {"vertex_ubyte4", WriteValidating<kUByte4>, WriteFast<kUByte4>},
    {"vertex_submit", F_VertexSubmitValidating, F_VertexSubmitFast},
    {"vertex_freeze", F_VertexFreezeValidating, F_VertexFreezeFast},
};

// Registration order: the left column of the family's table, then the right one.
const BuiltinEntry kRows[] = {
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
    {"vertex_position", WriteValidating<kPosition>, 3},
    {"vertex_position_3d", WriteValidating<kPosition3D>, 4},
    {"vertex_colour", WriteValidating<kColour>, 3},
    {"vertex_color", WriteValidating<kColour>, 3},
    {"vertex_argb", WriteValidating<kArgb>, 2},
    {"vertex_texcoord", WriteValidating<kTexCoord>, 3},
    {"vertex_normal", WriteValidating<kNormal>, 4},
    {"vertex_float1", WriteValidating<kFloat1>, 2},
    {"vertex_float2", WriteValidating<kFloat2>, 3},
    {"vertex_float3", WriteValidating<kFloat3>, 4},
    {"vertex_float4", WriteValidating<kFloat4>, 5},
    {"vertex_ubyte4", WriteValidating<kUByte4>, 5},
    {"vertex_submit", F_VertexSubmitValidating, 3},
    {"vertex_freeze", F_VertexFreezeValidating, 1},
    {"vertex_get_number", F_VertexGetNumber, 1},
    {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
};

bool GetForBuffers(int handle, BufferVertexSource* out)
{
    const VertexBuffer* vb = Get(handle);
    if (!vb) return false;
    const VertexFormat* f = VertexFormat_Find(vb->format);
    out->data = vb->data;
    out->vertexSize = f ? f->stride : 0;
    // A frozen buffer keeps no bytes; an unfrozen one gives only the vertices it holds.
    out->vertexCount = vb->frozen ? vb->vertexCount : HeldVertices(vb, out->vertexSize);
    out->frozen = vb->frozen != 0;
    return true;
}
const BufferVertexAccess kAccess = {GetForBuffers};

}  // namespace

int VertexBuffer_Create(int32_t capacity)
{
    if (capacity < 0) return -1;
    auto* vb = new VertexBuffer();
    // The size asked for is a capacity to grow from, not memory to clear now.
    const int32_t reserve = std::min(capacity, kMostFirstReserve);
    if (reserve > 0) {
        vb->data = static_cast<uint8_t*>(MemoryManager::Alloc(reserve, __FILE__, __LINE__, true));
        if (!vb->data) {
            delete vb;
            return -1;
        }
    }
    vb->capacity = capacity;
    vb->reserved = reserve;
    return TakeSlot(vb);
}

VertexBuffer* VertexBuffer_Get(int32_t handle) { return Get(handle); }

void VertexBuffer_Delete(int32_t handle)
{
    VertexBuffer* vb = Get(handle);
    if (!vb) return;
    g_table[static_cast<size_t>(handle)] = nullptr;
    FreeRecord(vb);
}

void VertexBuffer_FreeAll()
{
    for (VertexBuffer*& vb : g_table) {
        FreeRecord(vb);
        vb = nullptr;
    }
    g_table.clear();
}

void VertexBuffer_ReleaseGPUCopies()
{
    for (VertexBuffer* vb : g_table) {
        if (!vb || !vb->gpu) continue;
        vb->gpu->Release();
        delete vb->gpu;
        vb->gpu = nullptr;
    }
}

void Vertex_SelectFunctionSet(bool validating)
{
    g_validating = validating;
    for (const SwitchedRow& row : kSwitched) Code_Function_Replace(row.name, validating ? row.validating : row.fast);
}

bool Vertex_ValidatingSetSelected() { return g_validating; }

void Vertex_RegisterFunctions()
{
    g_validating = true;
    VertexBuffer_InstallBufferAccess();
    Builtin_RegisterTable(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}

void VertexBuffer_InstallBufferAccess() { Buffer_SetVertexAccess(&kAccess); }
