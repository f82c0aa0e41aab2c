// The back end's textures: every texture of the engine is one GRTexture, which keeps its
// pixels (or its encoded source) on the CPU and makes its GPU copy lazily at the first
// binding, read or target use; the render-target stack (twenty levels of four colour targets
// and a depth owner); the eight texture stages; pixel read-back.
// Owns: every GRTexture (one global list, newest first), the white texture, the screen
// target, the stage bindings and the target stack.
// Invariant: a texture's GPU copy, when it exists, matches its CPU side; dropping the copy
// (flush, device loss) loses nothing, the next use makes it again.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/gpu.h"

// Resource flags.
enum : uint32_t {
    kResDrawnInto = 0x1,
    kResMultisampled = 0x2,
    kResMipCapable = 0x4,
    kResMipsGenerated = 0x8,
};

struct GRTextureResources {
    GpuHandle texture = 0;
    int width = 0, height = 0, levels = 1;
    uint32_t flags = 0;
};

// Texture flags.
enum : uint32_t {
    kTexFullSize = 0x2,
    kTexMipmaps = 0x10,
    kTexUploaded = 0x80,
    kTexKeepOnFlush = 0x100,
    kTexDepth = 0x200,
};

struct GRTexture {
    int format = kGpuFormatRGBA8;
    int width = 0, height = 0;
    int mipLevels = 0;
    int tableId = -1;
    uint32_t flags = 0;
    bool renderTarget = false;
    GRTextureResources* res = nullptr;
    uint32_t* pixels = nullptr;          // width x height pixels plus 16 bytes; null for targets
    const uint8_t* source = nullptr;     // encoded image the texture was made from (not owned)
    int64_t sourceSize = 0;
    GRTexture* next = nullptr;
};

// What a creation from an image tells its caller.
struct GRTextureInfo {
    int width = 0, height = 0, bitsPerPixel = 0, reserved = 0, format = 0;
};

// Creation flags of GR_D3D_CreateTexture.
enum : unsigned {
    kCreateRenderTarget = 0x2,
    kCreateDepth = 0x4,
    kCreateMipmaps = 0x20,
    kCreateKeep = 0x40,
};

// The device the textures live on (null: none; CPU sides still work).
void GR_D3D_SetTextureDevice(IGpuDevice* device);

GRTexture* GR_D3D_CreateTexture(int width, int height, int mipLevels, unsigned flags, int format);
GRTexture* GR_D3D_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, GRTextureInfo* out);
GRTexture* GR_D3D_CreateTextureFromImage(const void* data, int size, GRTextureInfo* out, int format,
                                         bool allowDownscale);
bool GR_D3D_UploadPixels(GRTexture* texture, int width, int height, const uint32_t* pixels);
void GR_D3D_FreeTexture(GRTexture* texture);
// Drops the GPU copy; the CPU side stays.
int GR_D3D_FlushTexture(GRTexture* texture);
void GR_D3D_ReleaseTextureResources(GRTexture* texture);
// Mip modes: -1 any copy, 0 without mips, 1 with mips where the format can, 2 as the
// texture's mipmaps flag says. 1 when a GPU copy exists afterwards.
int GR_D3D_EnsureTextureOnGPU(GRTexture* texture, bool resolve, int mipMode);
// The newest texture (the head of the global list).
GRTexture* GR_D3D_FirstTexture();

int GR_D3D_GetMaxTextureSize();
void GR_D3D_SetMaxTextureSize(int size);
int GR_D3D_NextTextureSize(int n);

// The white texture and the screen target.
void GR_D3D_CreateScreenTargets(int backWidth, int backHeight);
void GR_D3D_FreeScreenTargets();
// Only the screen target, at a new size (after the back buffer was resized).
void GR_D3D_RecreateScreenTarget(int backWidth, int backHeight);
GRTexture* GR_D3D_WhiteTexture();
GRTexture* GR_D3D_ScreenTarget();

// Stages and targets.
int GR_D3D_SetTexture(int stage, GRTexture* texture);
GRTexture* GR_D3D_GetStageTexture(int stage);
// Binds to device unit `unit` (above the stages) what stage `stage` shows: its texture, or
// the white one when it has none.
void GR_D3D_BindStageTextureToUnit(int stage, int unit);
void GR_D3D_ResetTextureStages();
bool GR_D3D_PushTargetLevel();
bool GR_D3D_PopTargetLevel();
bool GR_D3D_SetRenderTarget(unsigned slot, GRTexture* target);
int GR_D3D_BindRenderTargets();
int GR_D3D_TargetLevel();
GRTexture* GR_D3D_GetRenderTarget(int slot);
// Antialiasing level used when targets next get their GPU copies (0 none).
void GR_D3D_SetTargetSamples(int samples);
// Forgets every binding and level (device release).
void GR_D3D_ResetTargets();

// The mip mode each stage asks for is sampler state 9 of the GPU state cache: `current`
// answers the value set now, `applied` the value last given to the back end. Until the
// cache installs them (null puts the default back) every stage asks mode 2.
void GR_D3D_SetMipModeSource(int (*current)(int stage), int (*applied)(int stage));
// Makes the GPU copy now, at stage 0's current mip mode (prefetching). 0 for null.
int GR_D3D_PrefetchTexture(GRTexture* texture);
// Sends a rectangle of the pixel block to the GPU copy (the rest of the block is already
// there). False without a pixel block; true when there is nothing to send.
bool GR_D3D_UpdateTextureFromCopy(GRTexture* texture, int x, int y, int w, int h);
// Writes a w x h block (rows w pixels apart) into the GPU copy at (x, y); the parts outside
// the texture are left out. The pixel block is not changed.
void GR_D3D_WritePixels(const uint32_t* pixels, GRTexture* texture, int x, int y, int w, int h);
// A rectangle of the screen target, as GR_D3D_ReadPixels reads it.
uint32_t* GR_D3D_ReadBackBuffer(int, int, int x, int y, const int* w, const int* h);

// A block of w x h RGBA pixels (memory order red, green, blue, alpha) read from the
// texture, the parts outside it zero; null when the rectangle misses it. Owned by the
// caller (MemoryManager_Free).
uint32_t* GR_D3D_ReadPixels(GRTexture* texture, int x, int y, int w, int h);

// The message box text of a texture too big for the device.
constexpr const char* kTextureTooBigText =
    "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum allowable "
    "dimension (%d)\n";
