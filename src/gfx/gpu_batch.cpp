// The vertex batcher and the built-in shaders (see gpu_batch.h).
#include "core/overlay_markers.h"
#include "gfx/gpu_batch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/profiler_core.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/vertex_formats.h"
#include "gfx/shaders.h"

namespace {

// Gathers vertices in a CPU staging block, copies them into a ring of GPU vertex buffers and draws
// them with built-in or user shader programs. GR_D3D_AllocVertices extends the open batch while
// kind, texture, layout and states stay the same, and otherwise has GR_D3D_FlushVertices draw it
// first. Vertex runs and DrawVerticesInPieces write straight to the ring, and GRVertexBuffer holds
// frozen geometry; both flush first, so drawing order is kept. These paths meet in GR_D3D_Draw,
// which picks the program and attribute layout. GR_D3D_CreateBuiltInShaders has to run for each
// device before drawing, and GR_D3D_EndVertexFrame once per frame so that ring buffers become
// reusable.
constexpr int kFormatIdBit = 0x1000000;

// One GPU buffer of the ring. lastFrame is the value of g_frame when it was last chosen;
// ChooseRingBuffer starts again at its front only once that frame has passed, so vertices drawn
// this frame are not overwritten.
struct RingBuffer {
    GpuHandle buffer = 0;
    size_t size = 0;
    uint64_t lastFrame = 0;
    bool used = false;
};

BatchHooks g_hooks;
// Primitive kind of the open batch, or -1 when none is open. As no request has kind -1, the next
// GR_D3D_AllocVertices then starts a fresh batch.
int g_kind = -1;
GRTexture* g_texture = nullptr;
// The format id or plain stride exactly as the caller gave it, compared to detect a layout change;
// g_stride is the byte size resolved from it.
int g_layout = 0;
int g_stride = 0;
// When true, the next allocation may not join the current batch. It is set for strips and fans,
// whose vertices would connect to those of the next shape if they were merged.
bool g_break = true;
int g_count = 0;
// CPU copy of the open batch. It only grows, in powers of two, and is kept across flushes and
// device changes.
uint8_t* g_staging = nullptr;
size_t g_stagingSize = 0;
// Vertices the staging block held when it last grew, counted in the stride of that moment. It
// decides when a batch is full; the byte check in GR_D3D_AllocVertices is what guarantees the
// room.
int g_capacity = 0;
std::vector<RingBuffer> g_ring;
int g_inUse = -1;
// Byte position in the buffer g_inUse where the next vertices go. An open vertex run also relies
// on it as its start, so it may not move between Begin and End.
size_t g_writeOffset = 0;
uint64_t g_frame = 1;
int g_drawCalls = 0;
// The open vertex run: the mapped buffer, its texture and layout, and the room reserved.
struct VertexRun {
    // Index into g_ring, -1 when no run is open. An index is kept rather than a pointer because
    // g_ring can reallocate.
    int ring = -1;
    GRTexture* texture = nullptr;
    int layout = 0;
    int stride = 0;
    int count = 0;
};
VertexRun g_run;
// Indexed by the value of BuiltInPair; 0 means not created or failed to compile.
GpuHandle g_programs[4] = {};
// Counts the devices the batcher was set up on: a frozen buffer of an earlier one is dead.
uint64_t g_deviceGeneration = 0;

// The built-in shaders. Attribute locations: 0 position, 1 normal, 2 colour, 3 texture
// coordinate. Every vertex program computes the fog factor from the view-space depth.
constexpr const char* kVertexCommon = R"(
layout(std140) uniform ModelViewProjectionConstantBuffer {
    mat4 worldmat;
    mat4 worldviewmat;
    mat4 worldviewprojmat;
};
layout(std140) uniform MaterialConstantBuffer {
    int lightingenable;
    int fogenable;
    float fogstart;
    float rcpfogrange;
};
out vec4 v_Colour;
out vec2 v_TexCoord;
out float v_Fog;
void pw_position(vec3 p) {
    vec4 p4 = vec4(p, 1.0);
    gl_Position = worldviewprojmat * p4;
    v_Fog = fogenable != 0 ? ((worldviewmat * p4).z - fogstart) * rcpfogrange : 0.0;
}
)";

// Colour-only vertices carry no texture coordinate, so a zero is passed on; kColourPixel does not
// read it.
constexpr const char* kColourVertex = R"(
layout(location = 0) in vec3 in_Position;
layout(location = 2) in vec4 in_Colour;
void pw_main() { pw_position(in_Position); v_Colour = in_Colour; v_TexCoord = vec2(0.0); }
)";

constexpr const char* kTexturedVertex = R"(
layout(location = 0) in vec3 in_Position;
layout(location = 2) in vec4 in_Colour;
layout(location = 3) in vec2 in_TexCoord;
void pw_main() { pw_position(in_Position); v_Colour = in_Colour; v_TexCoord = in_TexCoord; }
)";

// Lights sit in pairs: entry 2i is the direction or position, 2i+1 the colour. All 8 are summed,
// so an unused one must have a zero colour. Point lights do not fade with distance but stop at
// their range, and d > 0 avoids dividing by zero. Ambient is added without the vertex colour:
// ambient 0.2, vertex 0.5 and one white light at a dot product of 0.5 give 0.2 + 0.5 * 0.5 = 0.45.
constexpr const char* kLitVertex = R"(
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec3 in_Normal;
layout(location = 2) in vec4 in_Colour;
layout(location = 3) in vec2 in_TexCoord;
layout(std140) uniform LightingConstantBuffer {
    vec4 ambientcol;
    vec4 m_dirlights[16];    // direction, colour for each of 8 lights
    vec4 m_pointlights[16];  // position and range, colour
};
void pw_main() {
    pw_position(in_Position);
    v_TexCoord = in_TexCoord;
    if (lightingenable == 0) { v_Colour = in_Colour; return; }
    vec3 n = normalize(mat3(worldmat) * in_Normal);
    vec3 w = (worldmat * vec4(in_Position, 1.0)).xyz;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 8; ++i) {
        sum += max(0.0, dot(-n, m_dirlights[2 * i].xyz)) * m_dirlights[2 * i + 1];
        vec4 pl = m_pointlights[2 * i];
        float d = distance(w, pl.xyz);
        if (d < pl.w && d > 0.0) sum += max(0.0, dot(-n, (w - pl.xyz) / d)) * m_pointlights[2 * i + 1];
    }
    v_Colour = vec4(min(ambientcol.rgb + in_Colour.rgb * sum.rgb, vec3(1.0)), in_Colour.a);
}
)";

// GLSL links uniform blocks by name across the two stages and keeps member names of
// unnamed blocks global, so the pixel stage's material block has a name and an instance
// of its own.
constexpr const char* kPixelCommon = R"(
layout(std140) uniform PixelMaterialConstantBuffer {
    int fogenable;
    float fogcol_r;
    float fogcol_g;
    float fogcol_b;
    int alphatestenable;
    float alpharef;
    float pad0;
    float pad1;
} pm;
uniform sampler2D simpleTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
in float v_Fog;
out vec4 o_Colour;
void pw_finish(vec4 c) {
    if (pm.alphatestenable != 0 && pm.alpharef >= c.a) discard;
    float f = clamp(v_Fog, 0.0, 1.0);
    vec3 rgb = pm.fogenable != 0 ? c.rgb + f * (vec3(pm.fogcol_r, pm.fogcol_g, pm.fogcol_b) - c.rgb) : c.rgb;
    o_Colour = vec4(rgb, c.a);
}
)";
// pw_finish discards a pixel whose alpha equals the reference as well as those below it. Fog
// changes rgb and leaves alpha alone. The vertex stage sends the factor unclamped so that it
// interpolates linearly: with start 100 and reciprocal range 0.01, depth 150 gives 0.5 and depth
// 250 gives 1.5, clamped here to 1.
constexpr const char* kColourPixel = "void main() { pw_finish(v_Colour); }\n";
constexpr const char* kTexturedPixel =
    "void main() { pw_finish(texture(simpleTexture, v_TexCoord) * v_Colour); }\n";

// Attribute layouts of the three plain strides, as {location, components, kind, byte offset}. Any
// other stride gets the 36-byte layout with its stride forced to 36, which GR_D3D_Draw uses as its
// default.
GpuVertexLayout LayoutFor(int stride) {
    GpuVertexLayout l;
    l.stride = stride;
    switch (stride) {
        case 16:
            // 12 bytes of position and 4 of colour make 16.
            l.count = 2;
            l.attribs[0] = {0, 3, GpuAttribKind::Float, 0};
            l.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 12};
            break;
        case 24:
            // Here the texture coordinate comes first (8 bytes), then colour (4) and position
            // (12), 24 in all. Location numbers, not the order in memory, tie them to the shader
            // inputs.
            l.count = 3;
            l.attribs[0] = {3, 2, GpuAttribKind::Float, 0};
            l.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 8};
            l.attribs[2] = {0, 3, GpuAttribKind::Float, 12};
            break;
        default:
            l.stride = 36;
            l.count = 4;
            l.attribs[0] = {0, 3, GpuAttribKind::Float, 0};
            l.attribs[1] = {1, 3, GpuAttribKind::Float, 12};
            l.attribs[2] = {2, 4, GpuAttribKind::UNorm8, 24};
            l.attribs[3] = {3, 2, GpuAttribKind::Float, 28};
            break;
    }
    return l;
}

// A value with kFormatIdBit set is a vertex format id to look up; one without it is already a byte
// stride. An unknown id is reported and gives 1, so callers that test for <= 0 carry on, and the
// built-in path of GR_D3D_Draw refuses the draw.
int ResolveStride(int formatOrStride) {
    if (formatOrStride & kFormatIdBit) {
        if (const VertexFormat* f = VertexFormat_Find(formatOrStride)) return f->stride;
        g_ErrorConsole->Output("Invalid vertex format: 0x%x\n", formatOrStride);
        return 1;
    }
    return formatOrStride;
}

// The attribute locations of the built-in programs by usage: position, normal, colour and
// texture coordinate, the first element of each usage (later ones feed no built-in input).
GpuVertexLayout LayoutForFormat(const VertexFormat& f) {
    GpuVertexLayout l;
    l.stride = f.stride;
    bool bound[4] = {};
    for (const VertexFormatElement& e : f.elements) {
        int location = -1;
        switch (e.usage) {
            case kVUPosition: location = 0; break;
            case kVUNormal: location = 1; break;
            case kVUColour: location = 2; break;
            case kVUTexCoord: location = 3; break;
            default: break;
        }
        // Skips usages without a built-in input and repeats of a usage already bound.
        if (location < 0 || bound[location] || l.count >= 16) continue;
        if (e.type == kVFColour) {
            l.attribs[l.count++] = {location, 4, GpuAttribKind::UNorm8, e.offset};
        } else if (e.type >= kVFFloat1 && e.type <= kVFFloat4) {
            // The element type doubles as the component count, which relies on kVFFloat1 to
            // kVFFloat4 having the values 1 to 4.
            l.attribs[l.count++] = {location, e.type, GpuAttribKind::Float, e.offset};
        } else {
            continue;  // integer elements feed no built-in input
        }
        // Marked only once an element was accepted, so an integer element does not keep a later
        // float element of the same usage from being bound.
        bound[location] = true;
    }
    return l;
}

// Picks where `bytes` of vertices go: on in the buffer in use when they fit, else the next
// buffer big enough that no draw of this frame reads, else a new one. Sets the write offset
// and marks the buffer used this frame; -1 when no buffer could be made.
int ChooseRingBuffer(IGpuDevice* device, size_t bytes, size_t stride) {
    int chosen = -1;
    if (g_inUse >= 0) {
        // Rounds up to a whole multiple of the stride, since the last writer may have used another
        // one: offset 100 with stride 36 becomes 108.
        size_t offset = (g_writeOffset + stride - 1) / stride * stride;
        if (offset + bytes <= g_ring[static_cast<size_t>(g_inUse)].size) {
            chosen = g_inUse;
            g_writeOffset = offset;
        }
    }
    if (chosen < 0) {
        int n = static_cast<int>(g_ring.size());
        for (int k = 1; k <= n; ++k) {
            // Walks the ring from the buffer after the one in use and reaches that one last. With
            // none in use the walk starts at index 0.
            int i = ((g_inUse < 0 ? -1 : g_inUse) + k) % n;
            RingBuffer& r = g_ring[static_cast<size_t>(i)];
            if (r.size >= bytes && (!r.used || r.lastFrame < g_frame)) {
                chosen = i;
                g_writeOffset = 0;
                break;
            }
        }
    }
    if (chosen < 0) {
        RingBuffer r;
        // Rounding down to whole vertices cannot drop below the request, because callers pass
        // bytes as a multiple of stride.
        r.size = std::max(bytes, static_cast<size_t>(kMaxBatchBytes)) / stride * stride;
        r.buffer = device->CreateVertexBuffer(r.size, true);
        GR_D3D_CheckHResult(device->TakeError(), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        if (!r.buffer) return -1;
        g_ring.push_back(r);
        chosen = static_cast<int>(g_ring.size()) - 1;
        g_writeOffset = 0;
    }
    g_inUse = chosen;
    RingBuffer& r = g_ring[static_cast<size_t>(chosen)];
    r.lastFrame = g_frame;
    r.used = true;
    return chosen;
}

// Forgets the batched vertices without drawing them. Texture, layout and staging memory stay, as
// g_kind of -1 already forces a fresh batch.
void CloseBatch() {
    g_kind = -1;
    g_break = true;
    g_count = 0;
}

}  // namespace

void GR_D3D_SetBatchHooks(const BatchHooks& hooks) { g_hooks = hooks; }
int GR_D3D_GetMaxBatchVertices() { return kMaxBatchVertices; }
int GR_D3D_GetMaxBatchBytes() { return kMaxBatchBytes; }

BatchStats GR_D3D_BatchStats() {
    BatchStats s;
    s.drawCalls = g_drawCalls;
    s.ringBuffers = static_cast<int>(g_ring.size());
    s.frame = g_frame;
    s.stagingBytes = static_cast<int>(g_stagingSize);
    return s;
}

GpuHandle GR_D3D_BuiltInProgram(BuiltInPair pair) { return g_programs[static_cast<int>(pair)]; }

// Clears the pointer so that a later texture at the same address is not taken for this one.
// Vertices still batched with it will be flushed with a null texture.
void GR_D3D_BatchForgetTexture(GRTexture* texture) {
    if (g_texture == texture) g_texture = nullptr;
}

// Returns room for count vertices in the staging block, to be filled before the next call here:
// that call may flush the batch or move the block. Returns nullptr when the stride is not positive
// or memory runs out.
void* GR_D3D_AllocVertices(int primKind, GRTexture* texture, int formatOrStride, int count) {
    bool stateDirty = g_hooks.stateAnyDirty && g_hooks.stateAnyDirty();
    // A pending state change also ends the batch: the flush draws the old vertices, then applies
    // the dirty states for the new ones.
    bool fresh = texture != g_texture || primKind != g_kind || formatOrStride != g_layout || stateDirty || g_break ||
                 g_count + count > g_capacity;
    int reserve = g_count + count;
    if (fresh) {
        int oldCount = g_count;
        GR_D3D_FlushVertices();
        g_kind = primKind;
        g_texture = texture;
        g_layout = formatOrStride;
        g_stride = ResolveStride(formatOrStride);
        g_break = primKind == kPrimLineStrip || primKind == kPrimTriangleStrip || primKind == kPrimFan;
        // A format of no elements has no room to give (and the capacity would divide by 0).
        if (g_stride <= 0) {
            CloseBatch();
            return nullptr;
        }
        // Anticipate a next batch of the same size, within the largest batch.
        reserve = oldCount + count > g_capacity && oldCount + count <= kMaxBatchVertices ? oldCount + count : count;
    }
    size_t needed = static_cast<size_t>(reserve) * static_cast<size_t>(g_stride);
    // Checked in bytes on each call, because a batch with a larger stride can outgrow the block
    // while its vertex count is still below g_capacity.
    if (needed > g_stagingSize) {
        size_t size = 1;
        while (size < needed) size *= 2;
        auto* grown = static_cast<uint8_t*>(tw_realloc(g_staging, size));
        if (!grown) return nullptr;
        g_staging = grown;
        g_stagingSize = size;
        g_capacity = static_cast<int>(size / static_cast<size_t>(g_stride));
    }
    void* out = g_staging + static_cast<size_t>(g_count) * static_cast<size_t>(g_stride);
    g_count += count;
    return out;
}

// Draws the open batch and closes it, even when there is no device or no buffer could be had; its
// vertices are then dropped. With no batch open it still applies the dirty states.
void GR_D3D_FlushVertices() {
    IGpuDevice* device = GR_D3D_Device();
    if (g_kind != -1 && g_count > 0 && device) {
        ProfileScope scope(ProfileSection::GraphicsFlush);
        int n = g_count;
        int kind = g_kind;
        int drawn = n;
        if (kind == kPrimFan) {
            // Fewer than three vertices make no triangle.
            drawn = n >= 3 ? 3 * (n - 2) : 0;
            kind = kPrimTriangles;
        }
        size_t stride = static_cast<size_t>(g_stride);
        size_t bytes = static_cast<size_t>(drawn) * stride;
        if (drawn > 0) {
            int chosen = ChooseRingBuffer(device, bytes, stride);
            if (chosen >= 0) {
                RingBuffer& r = g_ring[static_cast<size_t>(chosen)];
                auto* dst = static_cast<uint8_t*>(device->MapVertexBuffer(r.buffer, g_writeOffset, bytes, g_writeOffset == 0));
                if (dst) {
                    if (g_kind == kPrimFan) {
                        // Each triangle is the hub vertex 0 followed by the neighbours i and i +
                        // 1. Five vertices give (0,1,2), (0,2,3), (0,3,4), which is 3 * (5 - 2) =
                        // 9 vertices.
                        for (int i = 1; i <= n - 2; ++i) {
                            std::memcpy(dst, g_staging, stride);
                            std::memcpy(dst + stride, g_staging + static_cast<size_t>(i) * stride, 2 * stride);
                            dst += 3 * stride;
                        }
                    } else {
                        std::memcpy(dst, g_staging, bytes);
                    }
                    // Unmapped before the draw, since the GPU may not read a buffer that is still
                    // mapped for ordinary writing.
                    device->UnmapVertexBuffer(r.buffer);
                    GR_D3D_SetTexture(Shader_BaseTextureStage(), g_texture);
                    GR_D3D_Draw(kind, drawn, static_cast<int>(g_writeOffset), g_layout, r.buffer);
                }
                g_writeOffset += bytes;
                ++g_drawCalls;
            }
        }
    }
    if (g_kind != -1) CloseBatch();
    // Runs after the draw and after the batch is closed, so the new states are not applied ahead
    // of the vertices batched before them.
    if (g_hooks.applyDirtyStates) g_hooks.applyDirtyStates();
}

// Maps ring memory for the caller to write up to count vertices directly, skipping the staging
// copy. A non-null result must be matched by GR_D3D_EndVertexRun, with no other batching, run or
// ring draw between, since the End call takes the run's start from g_writeOffset. Returns nullptr
// if a run is already open.
void* GR_D3D_BeginVertexRun(GRTexture* texture, int formatOrStride, int count) {
    IGpuDevice* device = GR_D3D_Device();
    if (g_run.ring >= 0 || count <= 0 || count > kMaxRunVertices || !device) return nullptr;
    // Whatever was batched before draws first, and the states it leaves dirty are applied.
    GR_D3D_FlushVertices();
    const int stride = ResolveStride(formatOrStride);
    if (stride <= 0) return nullptr;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(stride);
    const int chosen = ChooseRingBuffer(device, bytes, static_cast<size_t>(stride));
    if (chosen < 0) return nullptr;
    RingBuffer& r = g_ring[static_cast<size_t>(chosen)];
    void* out = device->MapVertexBuffer(r.buffer, g_writeOffset, bytes, g_writeOffset == 0);
    if (!out) return nullptr;
    g_run = {chosen, texture, formatOrStride, stride, count};
    return out;
}

void GR_D3D_EndVertexRun(int written) {
    if (g_run.ring < 0) return;
    // The run is closed before anything else happens, so the early returns below also leave the
    // batcher ready for a new one.
    const VertexRun run = g_run;
    g_run = VertexRun{};
    IGpuDevice* device = GR_D3D_Device();
    if (!device) return;
    const RingBuffer& r = g_ring[static_cast<size_t>(run.ring)];
    device->UnmapVertexBuffer(r.buffer);
    // Limits the caller's count to the room reserved and drops an unfinished triangle: 100 written
    // becomes 99.
    const int n = std::clamp(written, 0, run.count) / 3 * 3;
    if (n == 0) return;
    GR_D3D_SetTexture(Shader_BaseTextureStage(), run.texture);
    // Draws of at most a batch of whole quads, as the same vertices batched one by one give.
    constexpr int kPiece = kMaxBatchVertices / 6 * 6;
    for (int first = 0; first < n; first += kPiece) {
        const int offset = static_cast<int>(g_writeOffset) + first * run.stride;
        GR_D3D_Draw(kPrimTriangles, std::min(kPiece, n - first), offset, run.layout, r.buffer);
        ++g_drawCalls;
    }
    // Advances by the vertices drawn, not those reserved, so the unused tail of the run goes to
    // the next writer.
    g_writeOffset += static_cast<size_t>(n) * static_cast<size_t>(run.stride);
}

// Uploads the vertices once and issues one draw per piece: 10 vertices in pieces of 4 are drawn as
// 4, 4 and 2. The piece must hold whole primitives, as nothing is trimmed, and fans are not
// expanded here as they are in GR_D3D_FlushVertices.
void GR_D3D_DrawVerticesInPieces(int primKind, GRTexture* texture, int formatOrStride, const void* vertices, int count,
                                 int piece) {
    IGpuDevice* device = GR_D3D_Device();
    if (!device || count <= 0 || piece <= 0) return;
    GR_D3D_FlushVertices();
    const int stride = ResolveStride(formatOrStride);
    if (stride <= 0) return;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(stride);
    const int chosen = ChooseRingBuffer(device, bytes, static_cast<size_t>(stride));
    if (chosen < 0) return;
    const RingBuffer& r = g_ring[static_cast<size_t>(chosen)];
    void* dst = device->MapVertexBuffer(r.buffer, g_writeOffset, bytes, g_writeOffset == 0);
    if (!dst) return;
    std::memcpy(dst, vertices, bytes);
    device->UnmapVertexBuffer(r.buffer);
    GR_D3D_SetTexture(Shader_BaseTextureStage(), texture);
    for (int first = 0; first < count; first += piece) {
        const int offset = static_cast<int>(g_writeOffset) + first * stride;
        GR_D3D_Draw(primKind, std::min(piece, count - first), offset, formatOrStride, r.buffer);
        ++g_drawCalls;
    }
    g_writeOffset += bytes;
}

namespace {

// `layout`'s attributes stepped by `stride`; an attribute that would read past the vertex is
// left out rather than fetched beyond the buffer.
GpuVertexLayout FitLayout(const GpuVertexLayout& layout, int stride) {
    GpuVertexLayout fitted;
    fitted.stride = stride;
    for (int i = 0; i < layout.count; ++i) {
        const GpuAttrib& a = layout.attribs[i];
        // Size in bytes of the attribute: 4 for a packed colour, 4 per float otherwise. With
        // stride 24 the default layout keeps position (0 to 12) and normal (12 to 24) and loses
        // colour and texture coordinate.
        const int bytes = a.kind == GpuAttribKind::UNorm8 ? 4 : 4 * a.components;
        if (a.offset + bytes <= stride) fitted.attribs[fitted.count++] = a;
    }
    return fitted;
}

}  // namespace

// Issues one draw from a buffer that already holds the vertices, with the texture already set by
// the caller. It takes one of three paths: a compiled user shader, a user shader that failed to
// compile, or a built-in pair chosen from the format. Primitive kinds outside 1 to 5 are drawn as
// points.
void GR_D3D_Draw(int primKind, int vertexCount, int byteOffset, int formatOrStride, GpuHandle buffer) {
    IGpuDevice* device = GR_D3D_Device();
    if (!device) return;
    // A compiled user shader draws with its own program, constants and input layout; the
    // built-in constant groups are sent again before the next built-in draw.
    if (GRShader* user = GR_D3D_GetShader(Shader_Current())) {
        GR_D3D_CommitShaderConstants(user);
        const GpuVertexLayout* input = GR_D3D_GetShaderInputLayout(user, formatOrStride);
        // Marked before the layout check, because the user constants have already been committed
        // even if this draw is then refused.
        GR_D3D_MarkDirty(kDirtyMatrices | kDirtyPixelMaterial | kDirtyVertexMaterial | kDirtyLights);
        if (!input) {
            g_ErrorConsole->Output("Draw failed due to invalid input layout\n");
            return;
        }
        GR_D3D_CommitStates(false);
        // A texture sampled with another sampler reads its own unit: the texture's stage
        // texture and the sampler's stage states, as they are at this draw.
        for (int u = kDxbcTextureUnits; u < kDxbcSamplerUnits; ++u) {
            const DxbcProgram::Unit& pair = user->program.units[u];
            if (pair.texture < 0) continue;
            GR_D3D_BindStageTextureToUnit(pair.texture, u);
            GR_D3D_SendSamplerToUnit(pair.sampler, u);
        }
        device->Draw(primKind >= 1 && primKind <= 5 ? primKind : kPrimPoints, user->gpuProgram, *input, buffer,
                     static_cast<size_t>(byteOffset), vertexCount);
        return;
    }
    if (Shader_Current()) {
        // A user shader that did not compile: the default layout (stepped by the argument's
        // own stride, attributes past the vertex left out) with the colour pair, and the
        // built-in constants are not bound.
        const int stride = ResolveStride(formatOrStride);
        if (stride <= 0) {
            g_ErrorConsole->Output("Draw failed due to invalid input layout\n");
            return;
        }
        GpuVertexLayout fitted = FitLayout(LayoutFor(36), stride);
        GR_D3D_CommitStates(false);
        device->Draw(primKind >= 1 && primKind <= 5 ? primKind : kPrimPoints,
                     g_programs[static_cast<int>(BuiltInPair::Colour)], fitted, buffer, static_cast<size_t>(byteOffset),
                     vertexCount);
        return;
    }
    const bool lighting = GR_D3D_GetRenderState(21) != 0;
    // Defaults: the 36-byte layout with the colour pair.
    BuiltInPair pair = BuiltInPair::Colour;
    GpuVertexLayout layout = LayoutFor(36);
    bool known = true;
    if (formatOrStride & kFormatIdBit) {
        const VertexFormat* f = VertexFormat_Find(formatOrStride);
        if (!f) {
            g_ErrorConsole->Output("Invalid vertex format: 0x%x\n", formatOrStride);
            // The mask must match exactly: 6 takes the Colour pair, 22 (6 + 16) Textured, and 30
            // (22 + 8) Lit or Unlit. Any other mask keeps the default layout and the Colour pair.
            known = false;
        } else if (f->usageMask != 6 && f->usageMask != 22 && f->usageMask != 30) {
            // The default layout's offsets, stepped by the format's own stride; an attribute
            // that would read past the vertex is left out rather than fetched beyond the buffer.
            layout = FitLayout(layout, f->stride);
        } else {
            pair = f->usageMask == 6    ? BuiltInPair::Colour
                   : f->usageMask == 22 ? BuiltInPair::Textured
                   : lighting           ? BuiltInPair::Lit
                                        : BuiltInPair::Unlit;
            layout = LayoutForFormat(*f);
        }
    } else {
        switch (formatOrStride) {
            case 16: pair = BuiltInPair::Colour; break;
            case 24: pair = BuiltInPair::Textured; break;
            case 36: pair = lighting ? BuiltInPair::Lit : BuiltInPair::Unlit; break;
            default: break;
        }
        if (formatOrStride == 16 || formatOrStride == 24) layout = LayoutFor(formatOrStride);
    }
    if (!known) {
        g_ErrorConsole->Output("Draw failed due to invalid input layout\n");
        return;
    }
    GR_D3D_CommitStates(true);
    device->Draw(primKind >= 1 && primKind <= 5 ? primKind : kPrimPoints, g_programs[static_cast<int>(pair)], layout,
                 buffer, static_cast<size_t>(byteOffset), vertexCount);
    // Only built-in draws reach this counter; both user shader paths have returned by now.
    DebugOverlay_Count(kOverlayCounterBatches);
}

bool GRVertexBuffer::Create(int formatOrStride, int vertexCount, unsigned createFlags) {
    IGpuDevice* dev = GR_D3D_Device();
    if (!dev) return false;
    const int resolved = ResolveStride(formatOrStride);
    // Multiplied in 64 bits so that the limit check sees the true size: 100,000,000 vertices of 36
    // bytes are 3.6 billion, which a 32-bit int could not hold.
    const int64_t bytes = static_cast<int64_t>(resolved) * vertexCount;
    if (resolved <= 0 || vertexCount < 1 || bytes > INT32_MAX) return false;
    layout = formatOrStride;
    stride = resolved;
    flags = createFlags;
    size = static_cast<int32_t>(bytes);
    buffer = dev->CreateVertexBuffer(static_cast<size_t>(bytes), (createFlags & kVertexBufferDynamic) != 0);
    GR_D3D_CheckHResult(dev->TakeError(), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    if (!buffer) return false;
    // Ties the buffer to the current device setup. The number is at least 1 once shaders were
    // created, so 0 can stand for no buffer.
    generation = g_deviceGeneration;
    return true;
}

void GRVertexBuffer::Update(const void* data, int bytes) {
    IGpuDevice* dev = GR_D3D_Device();
    if (!GR_D3D_IsVertexBufferValid(this) || !dev || bytes <= 0) return;
    // Data beyond the size given at creation is cut off.
    dev->UpdateVertexBuffer(buffer, data, static_cast<size_t>(std::min(bytes, size)));
}

void GRVertexBuffer::Release() {
    IGpuDevice* dev = GR_D3D_Device();
    // A buffer of a device that is gone went with it.
    if (GR_D3D_IsVertexBufferValid(this) && dev) dev->DestroyVertexBuffer(buffer);
    // With handle and generation cleared the buffer counts as invalid, so a second Release
    // destroys nothing.
    buffer = 0;
    generation = 0;
}

void GR_D3D_DrawVertexBuffer(int primKind, int vertexCount, int byteOffset, int formatOrStride, GRTexture* texture,
                             GRVertexBuffer* buffer) {
    if (!buffer) return;
    // Batched vertices go first to keep the drawing order. This happens even if the buffer then
    // proves invalid.
    GR_D3D_FlushVertices();
    if (!GR_D3D_IsVertexBufferValid(buffer)) return;
    GR_D3D_SetTexture(Shader_BaseTextureStage(), texture);
    GR_D3D_Draw(primKind, vertexCount, byteOffset, formatOrStride, buffer->buffer);
    ++g_drawCalls;
}

bool GR_D3D_FormatHasPositionAndColour(int usageMask) { return (usageMask & 6) == 6; }
// The batcher turns fans into triangles while copying from staging; a frozen buffer skips that
// step.
bool GR_D3D_CanDrawFromBuffer(int primKind) { return primKind != kPrimFan; }
bool GR_D3D_IsVertexBufferValid(const GRVertexBuffer* buffer) {
    return buffer && buffer->buffer && buffer->generation != 0 && buffer->generation == g_deviceGeneration &&
           GR_D3D_Device();
}

// Drops vertices still batched instead of drawing them, so a flush must come first. Raising
// g_frame is what lets ChooseRingBuffer reuse the buffers filled in the frame just ended.
void GR_D3D_EndVertexFrame() {
    ++g_frame;
    g_kind = -1;
    g_count = 0;
}

// Destroys the ring and the programs, or merely forgets their handles when there is no device. The
// run, g_inUse and g_writeOffset are reset with the ring because they refer to entries that no
// longer exist.
void GR_D3D_ReleaseVertexBuilder() {
    IGpuDevice* device = GR_D3D_Device();
    for (RingBuffer& r : g_ring)
        if (device) device->DestroyVertexBuffer(r.buffer);
    g_ring.clear();
    g_run = VertexRun{};
    g_inUse = -1;
    g_writeOffset = 0;
    for (GpuHandle& p : g_programs) {
        if (device && p) device->DestroyProgram(p);
        p = 0;
    }
    g_texture = nullptr;
    CloseBatch();
}

bool GR_D3D_CreateBuiltInShaders() {
    GR_D3D_ReleaseVertexBuilder();
    IGpuDevice* device = GR_D3D_Device();
    if (!device) return false;
    // Invalidates each GRVertexBuffer created earlier, even when the device is the same one, so
    // their owners have to create them again.
    ++g_deviceGeneration;
    GpuProgramBlocks blocks;
    blocks.vertex[0] = "ModelViewProjectionConstantBuffer";
    blocks.vertex[1] = "MaterialConstantBuffer";
    blocks.vertex[2] = "LightingConstantBuffer";
    blocks.pixel[0] = "PixelMaterialConstantBuffer";
    blocks.samplers[0] = "simpleTexture";
    // Both tables must follow the order of BuiltInPair, whose values index g_programs. The first
    // and last rows share the same sources; lighting needs a program of its own.
    const char* vertex[4] = {kTexturedVertex, kLitVertex, kColourVertex, kTexturedVertex};
    const char* pixel[4] = {kTexturedPixel, kTexturedPixel, kColourPixel, kTexturedPixel};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        std::string vs = std::string(kVertexCommon) + vertex[i];
        std::string ps = std::string(kPixelCommon) + pixel[i];
        std::string error;
        g_programs[i] = device->CreateProgram(vs.c_str(), ps.c_str(), blocks, &error);
        // A failed program is reported and left at 0 while the loop goes on, so each broken shader
        // shows up in the console in one run.
        if (!g_programs[i]) {
            g_ErrorConsole->Output("Built-in shader %d: %s\n", i, error.c_str());
            ok = false;
        }
    }
    return ok;
}
