// The GPU device: the renderer's one way to the graphics hardware, behind an interface so
// that engine code never sees GL. Owns: through the device object, every GPU resource
// (textures, render targets, vertex buffers, uniform buffers, programs, sampler objects)
// addressed by small handles; the back buffer; the GL context.
// Invariant: every handle the device gives out stays valid until it is destroyed or the
// device is; 0 is never a valid handle and every call accepts it as "none".
// Threads: main thread only (the context is current there).
//
// Conventions (they make a GL device draw exactly what the renderer's Direct3D-style
// arithmetic expects, so the renderer above never thinks about GL):
// - Every target, the back buffer included, is an offscreen framebuffer whose memory is
//   top row first: row 0 of every texture, upload and read-back is the top of the image.
//   With clip control the device sets (upper-left origin, depth 0..1) and treats clockwise
//   triangles as front faces; without it every vertex program ends with y = -y and
//   z = 2z - w, and counter-clockwise triangles are front faces. Both give the same pixels.
// - Viewports and scissor rectangles are in those top-row-first pixels and pass unchanged.
// - Present copies the back buffer to the window with y inverted.
// - Matrices upload as they are: a GLSL `M * p` computes the engine's row-vector p x M.
// - Uniform blocks are std140; the renderer writes them byte for byte (an int and three
//   floats are four scalars at 0, 4, 8, 12, never a vec3).
// - Blend factors, comparison functions and stencil operations use the renderer's numbering
//   (blend 1 zero .. 15 inverse blend factor; compare 1 never .. 8 always; stencil 1 keep ..
//   8 decrement). Stencil 4/5 saturate (GL_INCR/GL_DECR), 7/8 wrap (GL_INCR_WRAP/GL_DECR_WRAP).
// - Topologies: 1 points, 2 lines, 3 line strip, 4 triangles, 5 triangle strip.
//
// Supports: 2-D textures of formats 6 RGBA8, 9 R16F, 10 R32F, 11 RGB565 with levels;
// uploads of a box of one level; reads of a rectangle of level 0 as RGBA8 bytes; render
// targets with an optional D24S8 depth-stencil and multisampling (resolved by a blit);
// 4 colour targets and one depth target; whole and scissored clears; 8 texture stages and 8
// more units, each with a sampler object; blend,
// depth-stencil and raster blocks; viewport with scissor; 14 uniform-buffer slots a stage,
// each holding the device's own buffer or one a program's owner made; dynamic and static
// vertex buffers with float, normalised-byte and integer-byte attributes; GLSL programs of a
// chosen version (330 and up) with extension lines; present with a swap interval.
// Does not support: block-compressed formats, cube or 3-D textures, geometry shaders,
// waiting for the vertical blank (GL has no such call: WaitForVBlank answers -1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using GpuHandle = uint32_t;

// Error codes TakeError and RemovedReason answer beside the GL ones: the device is gone,
// and the reasons it can give.
constexpr uint32_t kGpuDeviceRemoved = 0x887A0005u;
constexpr uint32_t kGpuDeviceHung = 0x887A0006u;
constexpr uint32_t kGpuDeviceReset = 0x887A0007u;
constexpr uint32_t kGpuDriverInternalError = 0x887A0020u;

enum GpuFormat : int {
    kGpuFormatRGBA8 = 6,
    kGpuFormatR16F = 9,
    kGpuFormatR32F = 10,
    kGpuFormatRGB565 = 11,
};
// Bytes per pixel of an upload of `format` (0 for formats the device does not know).
int Gpu_BytesPerPixel(int format);

struct GpuCaps {
    int maxTextureSize = 0;      // cut to 16384, 8192, 4096 or 2048
    uint32_t msaaMask = 0;       // bits 2, 4, 8, 16: sample counts the targets support
    bool clipControl = false;    // the upper-left clip path is in use
    bool software = false;       // the rasteriser is a software one
    std::string renderer, vendor, version;
};

struct GpuTextureDesc {
    int width = 0, height = 0;
    int levels = 1;
    int format = kGpuFormatRGBA8;
    bool renderTarget = false;
    bool depth = false;   // render targets: a D24S8 depth-stencil buffer of the same size
    int samples = 0;      // render targets: > 1 draws into a multisampled buffer
};

struct GpuBlendDesc {
    bool enable = false;
    int src = 2, dst = 1, srcAlpha = 2, dstAlpha = 1;  // renderer blend numbering
    uint8_t writeMask = 15;                             // bit 0 red .. bit 3 alpha
};

struct GpuStencilFace {
    int fail = 1, depthFail = 1, pass = 1, func = 8;
};

struct GpuDepthStencilDesc {
    bool depthEnable = false;
    bool depthWrite = false;
    int depthFunc = 8;
    bool stencilEnable = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF;
    GpuStencilFace front, back;
};

struct GpuRasterDesc {
    bool wireframe = false;
    int cull = 0;  // 0 none, 1 front faces, 2 back faces
};

struct GpuSamplerDesc {
    bool minLinear = false, magLinear = false, mipLinear = false;
    bool anisotropic = false;
    bool clampU = false, clampV = false;
    float minLod = 0.0f, maxLod = 3.4028235e38f, lodBias = 0.0f;
    int maxAnisotropy = 1;
};

enum class GpuStage { Vertex = 0, Pixel = 1 };
constexpr int kGpuUniformSlots = 14;
constexpr int kGpuTextureStages = 8;
// Texture units: the renderer's stages 0-7, then 8-15 for game shaders that sample a texture
// register with another sampler register (a unit per such pair).
constexpr int kGpuTextureUnits = 16;
constexpr int kGpuColourTargets = 4;

// One vertex attribute: location in the program, component count, kind, byte offset.
// UInt8: four unsigned bytes read as integers (an ivec4/uvec4 input).
enum class GpuAttribKind { Float, UNorm8, UInt8 };
struct GpuAttrib {
    int location;
    int components;
    GpuAttribKind kind;
    int offset;
};
struct GpuVertexLayout {
    int stride = 0;
    int count = 0;
    GpuAttrib attribs[16];
};

// Names of the uniform blocks a program declares, by (stage, slot); empty = none.
struct GpuProgramBlocks {
    const char* vertex[kGpuUniformSlots] = {};
    const char* pixel[kGpuUniformSlots] = {};
    // Names of the samplers of texture units 0..15; empty = none.
    const char* samplers[kGpuTextureUnits] = {};
    // The GLSL version both sources are compiled as, and lines (each ending in a newline)
    // put right after the version line of both (extensions).
    int glslVersion = 330;
    const char* extensions = nullptr;
};

class IGpuDevice {
public:
    virtual ~IGpuDevice() = default;
    virtual const GpuCaps& Caps() const = 0;

    // The first error since the last call (a GL error code, or 0 when none); the renderer
    // reports it with the text of the call it checks.
    virtual uint32_t TakeError() = 0;
    // Whether the device is lost and must be rebuilt. GL never loses a device by itself;
    // ForceLost is the tests' way to make it answer true.
    virtual bool IsLost() = 0;
    virtual void ForceLost() = 0;
    // Why the device was lost, in the renderer's numbering: kGpuDeviceHung (this context
    // caused it), kGpuDeviceReset (another one did), kGpuDriverInternalError (unknown), or
    // kGpuDeviceRemoved when the device cannot tell.
    virtual uint32_t RemovedReason() = 0;

    // The back buffer, top row first; resizing keeps nothing of its contents.
    virtual bool ResizeBackBuffer(int width, int height) = 0;
    virtual void BackBufferSize(int* width, int* height) = 0;
    // Shows the back buffer; interval 0 does not wait for the display, 1 waits one blank.
    virtual bool Present(int interval) = 0;
    // Sets the interval of the next presents; false when the window system refuses it.
    virtual bool SetSwapInterval(int interval) = 0;
    // Blocks until the next vertical blank: the microseconds waited, or -1 when the device
    // cannot wait for it.
    virtual int64_t WaitForVBlank() = 0;

    // Textures and render targets.
    virtual GpuHandle CreateTexture(const GpuTextureDesc& desc) = 0;
    virtual void DestroyTexture(GpuHandle texture) = 0;
    // Writes a box of `level`; rows are `rowBytes` apart, top row first.
    virtual bool UploadTexture(GpuHandle texture, int level, int x, int y, int w, int h, const void* data,
                               int rowBytes) = 0;
    // Reads a rectangle of level 0 as RGBA8, top row first, w x 4 bytes a row. A
    // multisampled target is resolved first.
    virtual bool ReadTexture(GpuHandle texture, int x, int y, int w, int h, void* out) = 0;
    virtual bool ReadBackBuffer(int x, int y, int w, int h, void* out) = 0;
    // Copies a multisampled target's samples into its texture.
    virtual void ResolveTexture(GpuHandle texture) = 0;

    // Targets: up to four colour textures (0 = none) and the depth buffer of `depthOwner`;
    // all none binds the back buffer.
    virtual void SetTargets(const GpuHandle colour[kGpuColourTargets], GpuHandle depthOwner) = 0;
    // Clears the bound targets whatever the write masks are.
    virtual void Clear(bool colour, const float rgba[4], bool depthStencil, float depth, int stencil) = 0;
    // Clears only the pixels inside the viewport (its scissor rectangle) of the bound targets:
    // colour whatever the write mask is, depth alone (stencil values stay).
    virtual void ClearViewport(bool colour, const float rgba[4], bool depth, float depthValue) = 0;
    virtual void SetViewport(int x, int y, int w, int h) = 0;

    virtual void SetBlend(const GpuBlendDesc& desc) = 0;
    virtual void SetDepthStencil(const GpuDepthStencilDesc& desc, int stencilRef) = 0;
    virtual void SetRaster(const GpuRasterDesc& desc) = 0;
    virtual void SetSampler(int stage, const GpuSamplerDesc& desc) = 0;
    virtual void SetTexture(int stage, GpuHandle texture) = 0;

    // Uniform buffer contents of (stage, slot); the device keeps one buffer for each, and
    // setting it binds that buffer to the slot again.
    virtual void SetUniforms(GpuStage stage, int slot, const void* data, size_t bytes) = 0;
    // Uniform buffers an owner keeps (a game shader's constant buffers): made with `bytes`
    // of zeros, written whole or in part from the start, bound to (stage, slot) in place of
    // the device's own buffer until SetUniforms or another bind.
    virtual GpuHandle CreateUniformBuffer(size_t bytes) = 0;
    virtual bool UpdateUniformBuffer(GpuHandle buffer, const void* data, size_t bytes) = 0;
    virtual void BindUniformBuffer(GpuStage stage, int slot, GpuHandle buffer) = 0;
    virtual void DestroyUniformBuffer(GpuHandle buffer) = 0;

    virtual GpuHandle CreateVertexBuffer(size_t bytes, bool dynamic) = 0;
    virtual void DestroyVertexBuffer(GpuHandle buffer) = 0;
    // Maps `bytes` at `offset` for writing; `discard` orphans the old contents.
    virtual void* MapVertexBuffer(GpuHandle buffer, size_t offset, size_t bytes, bool discard) = 0;
    virtual void UnmapVertexBuffer(GpuHandle buffer) = 0;
    virtual bool UpdateVertexBuffer(GpuHandle buffer, const void* data, size_t bytes) = 0;

    // A GLSL program (blocks.glslVersion, 330 by default); the device adds the version and
    // extension lines to both sources and the clip-path ending to the vertex source, which
    // defines `pw_main`. 0 and a log line in `error` when it does not compile or link; then
    // `failedStage` (when given) names the stage whose source did not compile, the pixel
    // stage for a link failure.
    virtual GpuHandle CreateProgram(const char* vertexSource, const char* pixelSource, const GpuProgramBlocks& blocks,
                                    std::string* error, GpuStage* failedStage = nullptr) = 0;
    virtual void DestroyProgram(GpuHandle program) = 0;

    virtual void Draw(int topology, GpuHandle program, const GpuVertexLayout& layout, GpuHandle buffer,
                      size_t byteOffset, int vertexCount) = 0;
    // Waits until the GPU has finished every command given so far.
    virtual void Finish() = 0;
};

// The GL device over the platform's window (Platform_Get()->CreateGpuDevice). Null with a
// log line when the window has no GL 3.3 core context.
// The recording null twin: no GPU; every call is recorded, level-0 pixels of textures are
// kept so reads answer what was uploaded or cleared, and tests inject loss, failures and
// vertical-blank waits.
struct NullGpuControl {
    std::vector<std::string> calls;    // one line per call: name and its main arguments
    bool lost = false;                 // IsLost answers this
    uint32_t removedReason = kGpuDeviceRemoved;  // RemovedReason answers this
    uint32_t failNextCreate = 0;       // the next texture/buffer/program creation fails, TakeError answers it
    GpuStage failedProgramStage = GpuStage::Pixel;  // the stage an injected program failure names
    std::vector<int64_t> vblankWaits;  // answers of WaitForVBlank in order; once used up, -1
    GpuCaps caps;
    int presents = 0;
    int lastInterval = -1;
    int draws = 0;
    int drawnVertices = 0;
    // The bytes of the last Draw's vertices and the uniform bytes of (stage, slot).
    std::vector<uint8_t> lastDrawBytes;
    std::vector<uint8_t> uniforms[2][kGpuUniformSlots];
    // Sources of the last CreateProgram (as given, without the device's lines).
    std::string lastVertexSource, lastPixelSource;
    int lastGlslVersion = 0;
    // Contents of the owner-made uniform buffers by handle, and what each (stage, slot)
    // holds at the last Draw (0: the device's own buffer).
    std::map<GpuHandle, std::vector<uint8_t>> uniformBuffers;
    GpuHandle boundUniformBuffers[2][kGpuUniformSlots] = {};
};
std::unique_ptr<IGpuDevice> Gpu_CreateNull(NullGpuControl* control, int backWidth = 640, int backHeight = 480);
