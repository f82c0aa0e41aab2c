// The back end's render and sampler states, lights and the matrix table, and their way to
// the device: values are stored as the graphics core numbers them, the group they belong to
// is marked dirty, and dirty groups reach the device (state blocks, sampler objects and the
// built-in shaders' uniform buffers) only when a draw is issued.
// Owns: the render-state store and its one backup, the sampler-state store of stages 0-7,
// the eight lights and the ambient colour, the matrix table (view, projection, world,
// world-view, world-view-projection), the dirty mask and each stage's sampler as last sent.
// Invariant: a group whose stored values differ from what the device last received has
// its dirty bit set; entries 3 and 4 of the matrix table are always the products of 0-2.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Dirty-mask groups.
enum : uint32_t {
    kDirtyMatrices = 0x1,
    kDirtyBlend = 0x2,
    kDirtyDepthStencil = 0x4,
    kDirtyRaster = 0x8,
    kDirtySampler0 = 0x10,  // << stage
    kDirtyPixelMaterial = 0x1000,
    kDirtyVertexMaterial = 0x2000,
    kDirtyLights = 0x4000,
    kDirtyAll = 0xFFFFFFFFu,
};

// Byte sizes of the built-in shaders' uniform blocks (std140, written byte for byte).
constexpr size_t kMatricesBlockBytes = 192;
constexpr size_t kLightsBlockBytes = 528;
constexpr size_t kPixelMaterialBytes = 32;
constexpr size_t kVertexMaterialBytes = 16;

void GR_D3D_SetRenderState(unsigned id, int value);
int GR_D3D_GetRenderState(unsigned id);
void GR_D3D_SetSamplerState(int stage, int id, int value);
int GR_D3D_GetSamplerState(int stage, int id);
void GR_D3D_ResetRenderStates();
void GR_D3D_SaveRenderStates();
void GR_D3D_RestoreRenderStates();
// Back to the values of process start (device creation).
void GR_D3D_InitStateStore();

void GR_D3D_DefineDirectionalLight(int index, float x, float y, float z, int colour);
void GR_D3D_DefinePointLight(int index, float x, float y, float z, float range, int colour);
void GR_D3D_EnableLight(int index, bool on);
void GR_D3D_SetAmbientColour(int colour);

uint32_t GR_D3D_DirtyMask();
void GR_D3D_MarkDirty(uint32_t bits);
// A texture was bound to a stage that had none: its sampler is rebuilt at the next draw.
void GR_D3D_MarkSamplerDirty(int stage);
void GR_D3D_CommitStates(bool builtInConstants);
// Sends stage `stage`'s sampler states to device unit `unit` (a game shader's unit for a
// texture sampled with another sampler, above the stages).
void GR_D3D_SendSamplerToUnit(int stage, int unit);

// The block contents the commit uploads (exposed for the tests).
void GR_D3D_BuildMatricesBlock(uint8_t out[kMatricesBlockBytes]);
void GR_D3D_BuildLightsBlock(uint8_t out[kLightsBlockBytes]);
void GR_D3D_BuildPixelMaterial(uint8_t out[kPixelMaterialBytes]);
void GR_D3D_BuildVertexMaterial(uint8_t out[kVertexMaterialBytes]);

int GR_D3D_MapBlend(int v);
int GR_D3D_MapBlendAlpha(int v);
int GR_D3D_MapCompareFunc(int v);
int GR_D3D_MapStencilOp(int v);

// Matrix table entries.
enum { kMatrixView = 0, kMatrixProjection = 1, kMatrixWorld = 2, kMatrixWorldView = 3, kMatrixWorldViewProj = 4 };
float* GR_D3D_GetMatrix(int index, float* out);
// Stores entry 0-2 without flushing the batch and recomputes the products.
void GR_D3D_SetMatrixNoFlush(int index, const float* m);
void GR_D3D_SetMatrix(int index, const float* m);
void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection);
