// Render and sampler states, lights and matrices (see gpu_states.h).
#include "gfx/gpu_states.h"

#include <cstring>

#include "core/console.h"
#include "core/matrix.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"

namespace {

// Stores the render states, samplers, lights and matrices of the back end and turns them into
// device calls. Setters write the store and mark a group in g_dirty; GR_D3D_CommitStates then
// builds a descriptor or uniform block for the marked groups and hands it to the device. Uniform
// blocks go out only for draws with the built-in constants, and their marks otherwise wait. Matrix
// setters also rebuild the derived products and tell the shader code about the change.
constexpr int kStateCount = 36;
constexpr int kSamplerIds = 9;

// Position and direction share x, y and z, and kind decides which is meant. Enabling is separate
// from defining, so the two may come in either order.
struct Light {
    bool enabled = false;
    int kind = 0;  // 0 directional, 1 point
    float x = 0, y = 0, z = 0, range = 0;
    float colour[4] = {};
};

int g_states[kStateCount];
int g_backup[kStateCount];
int g_samplers[kGpuTextureStages][kSamplerIds];
Light g_lights[8];
float g_ambient[4];
// One bit for each group of states, plus one for each sampler stage counted up from
// kDirtySampler0.
uint32_t g_dirty = kDirtyAll;
// Callers may set slots 0 to 2 only; the world-view and world-view-projection slots are products
// that Derive overwrites.
float g_matrices[5][16];
// What each stage's sampler last sent to the device holds; a stage marked dirty only
// because it took a texture again is not sent when its values are still these.
GpuSamplerDesc g_sentSamplers[kGpuTextureStages];
bool g_samplerSent[kGpuTextureStages] = {};

void ForgetSentSamplers(uint32_t bits) {
    for (int stage = 0; stage < kGpuTextureStages; ++stage)
        if (bits & (kDirtySampler0 << stage)) g_samplerSent[stage] = false;
}

// Floats are compared by their bits, so a NaN equals itself and isn't sent again each time.
// Comparing field by field keeps padding bytes out of the result.
bool SameSampler(const GpuSamplerDesc& a, const GpuSamplerDesc& b) {
    return a.minLinear == b.minLinear && a.magLinear == b.magLinear && a.mipLinear == b.mipLinear &&
           a.anisotropic == b.anisotropic && a.clampU == b.clampU && a.clampV == b.clampV &&
           std::memcmp(&a.minLod, &b.minLod, 4) == 0 && std::memcmp(&a.maxLod, &b.maxLod, 4) == 0 &&
           std::memcmp(&a.lodBias, &b.lodBias, 4) == 0 && a.maxAnisotropy == b.maxAnisotropy;
}

// Which group each render state belongs to; 0 = not stored.
uint32_t StateGroup(unsigned id) {
    // An id without a group, such as 3, 11, 16 or 33, is dropped by GR_D3D_SetRenderState. State
    // 13 marks two groups because both material blocks carry the fog switch.
    switch (id) {
        case 1: case 4: case 9: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
            return kDirtyDepthStencil;
        case 2: case 8: return kDirtyRaster;
        case 5: case 10: case 15: return kDirtyPixelMaterial;
        case 6: case 7: case 12: case 24: case 34: case 35: return kDirtyBlend;
        case 13: return kDirtyPixelMaterial | kDirtyVertexMaterial;
        case 17: case 18: case 21: return kDirtyVertexMaterial;
        default: return 0;
    }
}

float AsFloat(int bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
int FloatBits(float f) {
    int bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Takes the lowest byte first and ignores the top one: 0x0080FF gives 1.0, about 0.5, 0.0 and a
// fixed alpha of 1.0.
void ColourOf(int colour, float out[4]) {
    out[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Offsets are in bytes and aren't checked; the caller's block must have room for offset plus
// bytes.
void Put(uint8_t* out, size_t offset, const void* v, size_t bytes) { std::memcpy(out + offset, v, bytes); }
void PutInt(uint8_t* out, size_t offset, int v) { Put(out, offset, &v, 4); }
void PutFloat(uint8_t* out, size_t offset, float v) { Put(out, offset, &v, 4); }

void Identity(float* m) {
    std::memset(m, 0, 64);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// The order counts, as the second product reads the first one's result.
void Derive() {
    Matrix_Multiply(g_matrices[kMatrixWorldView], g_matrices[kMatrixWorld], g_matrices[kMatrixView]);
    Matrix_Multiply(g_matrices[kMatrixWorldViewProj], g_matrices[kMatrixWorldView], g_matrices[kMatrixProjection]);
}

// Fills the store during static initialisation, so getters give usable values before a device
// exists. It stands below the arrays it fills because globals in one file are initialised in
// order.
struct MatrixInit {
    MatrixInit() {
        for (auto& m : g_matrices) Identity(m);
        GR_D3D_InitStateStore();
    }
} g_matrixInit;

GpuSamplerDesc SamplerDesc(int stage) {
    const int* s = g_samplers[stage];
    GpuSamplerDesc d;
    // A mip value of 2 selects anisotropic filtering, and the minification and magnification
    // settings are then not read.
    if (s[4] == 2) {
        d.anisotropic = true;
    } else {
        d.minLinear = s[1] == 1;
        d.magLinear = s[0] == 1;
        d.mipLinear = s[4] == 1;
    }
    d.clampU = s[2] != 0;
    d.clampV = s[3] != 0;
    d.minLod = AsFloat(s[5]);
    d.maxLod = AsFloat(s[6]);
    d.lodBias = AsFloat(s[7]);
    d.maxAnisotropy = s[8];
    return d;
}

}  // namespace

// Values outside the accepted set, 12 and 13 among them, become 1.
int GR_D3D_MapBlend(int v) { return (v >= 2 && v <= 11) || v == 14 || v == 15 ? v : 1; }

// Alpha has fewer distinct factors than colour, so pairs fold into one. GR_SetBlendModeSimple(2)
// stores 4 as both destination factors: the colour side stays 4 and the alpha side becomes 6.
int GR_D3D_MapBlendAlpha(int v) {
    switch (v) {
        case 3: case 5: return 5;
        case 4: case 6: return 6;
        case 7: case 9: return 7;
        case 8: case 10: return 8;
        case 2: case 11: case 14: case 15: return v;
        default: return 1;
    }
}

// Together with the stencil mapping below, this keeps what reaches the device between 1 and 8
// whatever was stored; a compare value of 0 becomes 8.
int GR_D3D_MapCompareFunc(int v) { return v >= 1 && v <= 7 ? v : 8; }
int GR_D3D_MapStencilOp(int v) { return v >= 2 && v <= 8 ? v : 1; }

void GR_D3D_InitStateStore() {
    // States not named below start at 0, depth test and depth write included. These values differ
    // in places from the cache's defaults (state 8 is 2 here and 0 there) and hold until the cache
    // sends its own.
    std::memset(g_states, 0, sizeof g_states);
    g_states[6] = g_states[34] = 5;
    g_states[7] = g_states[35] = 6;
    g_states[24] = 15;
    g_states[12] = 1;
    g_states[9] = 4;
    g_states[21] = 1;
    g_states[8] = 2;
    g_states[2] = 3;
    g_states[15] = static_cast<int>(0xFFFFFFFFu);
    g_states[17] = FloatBits(0.0f);
    g_states[18] = FloatBits(1.0f);
    g_states[31] = g_states[32] = 0xFF;
    g_states[29] = 8;
    g_states[26] = g_states[27] = g_states[28] = 1;
    for (auto& s : g_samplers) {
        s[0] = s[1] = 1;
        s[2] = s[3] = 1;
        s[4] = 0;
        s[5] = FloatBits(0.0f);
        s[6] = FloatBits(3.4028235e38f);
        s[7] = FloatBits(0.0f);
        s[8] = 1;
    }
    for (Light& l : g_lights) l = Light{};
    g_lights[0].colour[0] = 1.0f;
    g_ambient[0] = g_ambient[1] = g_ambient[2] = 0.0f;
    g_ambient[3] = 1.0f;
    // With all groups marked and the sent samplers forgotten, the next commits can't skip anything
    // as already known to the device.
    g_dirty = kDirtyAll;
    ForgetSentSamplers(kDirtyAll);
}

void GR_D3D_SetRenderState(unsigned id, int value) {
    uint32_t group = id < kStateCount ? StateGroup(id) : 0;
    if (!group) return;
    bool isBool = id == 1 || id == 4 || id == 5 || id == 12 || id == 13 || id == 21 || id == 25;
    // Switches are stored as 0 or 1, so any non-zero value compares equal in the restore below.
    g_states[id] = isBool ? (value != 0) : value;
    // Outside layers mode the depth test switch carries depth writing with it.
    if (id == 1 && !g_LayersMode) g_states[4] = value != 0;
    // Marks the group even when the value is unchanged; filtering out repeats is left to the cache
    // in front. States 1 and 4 share a group, so one mark covers both.
    g_dirty |= group;
}

int GR_D3D_GetRenderState(unsigned id) { return id < kStateCount ? g_states[id] : 0; }

void GR_D3D_SetSamplerState(int stage, int id, int value) {
    if (stage < 0 || stage >= kGpuTextureStages || id < 0 || id >= kSamplerIds) return;
    g_samplers[stage][id] = value;
    // A stage without a texture keeps the value unmarked; GR_D3D_MarkSamplerDirty gets it sent
    // once the stage is in use.
    if (GR_D3D_GetStageTexture(stage)) g_dirty |= kDirtySampler0 << stage;
}

int GR_D3D_GetSamplerState(int stage, int id) {
    return stage >= 0 && stage < kGpuTextureStages && id >= 0 && id < kSamplerIds ? g_samplers[stage][id] : 0;
}

void GR_D3D_MarkSamplerDirty(int stage) {
    if (stage >= 0 && stage < kGpuTextureStages) g_dirty |= kDirtySampler0 << stage;
}

void GR_D3D_ResetRenderStates() {
    g_dirty |= 0x3FFE;
    // Written straight to the store, so the cache doesn't learn of it and GR_ResetRenderState has
    // to reapply its values. Unlike GR_D3D_SetRenderState, switching state 1 on here leaves state
    // 4 alone.
    g_states[21] = 1;
    g_states[12] = 0;
    g_states[1] = 1;
    g_states[2] = 3;
    g_states[6] = g_states[34] = 2;
    g_states[7] = g_states[35] = 1;
    g_states[8] = 0;
}

// There is a single backup, so a nested save replaces the outer one.
void GR_D3D_SaveRenderStates() { std::memcpy(g_backup, g_states, sizeof g_states); }
void GR_D3D_RestoreRenderStates() {
    // A group whose states all come back as they are needs nothing sent; samplers are not part
    // of the saved set. Clears over part of a target restore once per view.
    for (unsigned id = 0; id < kStateCount; ++id)
        if (g_states[id] != g_backup[id]) g_dirty |= StateGroup(id);
    // Must come after the loop, which needs the old values to find the groups that changed.
    std::memcpy(g_states, g_backup, sizeof g_states);
}

// Keeps the range of an earlier point light in this slot and doesn't switch the light on.
void GR_D3D_DefineDirectionalLight(int index, float x, float y, float z, int colour) {
    if (index < 0 || index > 7) return;
    Light& l = g_lights[index];
    l.kind = 0;
    l.x = x;
    l.y = y;
    l.z = z;
    ColourOf(colour, l.colour);
    g_dirty |= kDirtyLights;
}

void GR_D3D_DefinePointLight(int index, float x, float y, float z, float range, int colour) {
    if (index < 0 || index > 7) return;
    Light& l = g_lights[index];
    l.kind = 1;
    l.x = x;
    l.y = y;
    l.z = z;
    l.range = range;
    ColourOf(colour, l.colour);
    g_dirty |= kDirtyLights;
}

void GR_D3D_EnableLight(int index, bool on) {
    if (index < 0 || index > 7) return;
    g_lights[index].enabled = on;
    g_dirty |= kDirtyLights;
}

// Shares the lights' mark because the ambient colour is the first 16 bytes of the lights block.
void GR_D3D_SetAmbientColour(int colour) {
    ColourOf(colour, g_ambient);
    g_dirty |= kDirtyLights;
}

uint32_t GR_D3D_DirtyMask() { return g_dirty; }
void GR_D3D_MarkDirty(uint32_t bits) {
    // The device's own state is unknown for these groups (a new device, or a draw that set
    // them behind the store's back): they are sent whatever was sent before.
    g_dirty |= bits;
    ForgetSentSamplers(bits);
}

// World, world-view and world-view-projection follow each other at 64-byte steps, 192 bytes in
// all; view and projection are not sent on their own.
void GR_D3D_BuildMatricesBlock(uint8_t out[kMatricesBlockBytes]) {
    Derive();
    Put(out, 0, g_matrices[kMatrixWorld], 64);
    Put(out, 64, g_matrices[kMatrixWorldView], 64);
    Put(out, 128, g_matrices[kMatrixWorldViewProj], 64);
}

void GR_D3D_BuildVertexMaterial(uint8_t out[kVertexMaterialBytes]) {
    float start = AsFloat(g_states[17]), end = AsFloat(g_states[18]);
    PutInt(out, 0, g_states[21] != 0);
    PutInt(out, 4, g_states[13] != 0);
    PutFloat(out, 8, start);
    // Stores the reciprocal of the fog range: 100 to 300 gives 0.005. An empty or reversed range
    // gives 1.0, which avoids dividing by zero.
    PutFloat(out, 12, end - start > 0.0f ? 1.0f / (end - start) : 1.0f);
}

void GR_D3D_BuildLightsBlock(uint8_t out[kLightsBlockBytes]) {
    Put(out, 0, g_ambient, 16);
    // Fills unused entries with zero colour but a non-zero direction and range.
    static const float kOff[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const Light& l = g_lights[i];
        float own[8] = {l.x, l.y, l.z, l.range, l.colour[0], l.colour[1], l.colour[2], l.colour[3]};
        bool dirOn = l.enabled && l.kind == 0, pointOn = l.enabled && l.kind == 1;
        // Each light has an entry in both arrays, and the one that isn't its kind is filled as
        // off. Light 2 sits at byte 80 as directional and at 336 as point.
        Put(out, 16 + static_cast<size_t>(i) * 32, dirOn ? own : kOff, 32);
        Put(out, 16 + 256 + static_cast<size_t>(i) * 32, pointOn ? own : kOff, 32);
    }
}

void GR_D3D_BuildPixelMaterial(uint8_t out[kPixelMaterialBytes]) {
    // Clears the bytes past the last field, so no stack contents reach the device.
    std::memset(out, 0, kPixelMaterialBytes);
    int fog = g_states[15];
    PutInt(out, 0, g_states[13] != 0);
    PutFloat(out, 4, static_cast<float>(fog & 0xFF) / 255.0f);
    PutFloat(out, 8, static_cast<float>((fog >> 8) & 0xFF) / 255.0f);
    PutFloat(out, 12, static_cast<float>((fog >> 16) & 0xFF) / 255.0f);
    PutInt(out, 16, g_states[5] != 0);
    // The reference is stored on a 0 to 255 scale and sent as a fraction: 128 becomes about 0.502.
    PutFloat(out, 20, static_cast<float>(g_states[10]) / 255.0f);
}

void GR_D3D_CommitStates(bool builtInConstants) {
    IGpuDevice* device = GR_D3D_Device();
    // Without a device the marks stay, so the changes go out once there is one.
    if (g_dirty == 0 || !device) return;
    if (builtInConstants) {
        if (g_dirty & kDirtyMatrices) {
            uint8_t block[kMatricesBlockBytes];
            GR_D3D_BuildMatricesBlock(block);
            device->SetUniforms(GpuStage::Vertex, 0, block, sizeof block);
        }
        if (g_dirty & kDirtyVertexMaterial) {
            uint8_t block[kVertexMaterialBytes];
            GR_D3D_BuildVertexMaterial(block);
            device->SetUniforms(GpuStage::Vertex, 1, block, sizeof block);
        }
        if (g_dirty & kDirtyLights) {
            uint8_t block[kLightsBlockBytes];
            GR_D3D_BuildLightsBlock(block);
            device->SetUniforms(GpuStage::Vertex, 2, block, sizeof block);
        }
        if (g_dirty & kDirtyPixelMaterial) {
            uint8_t block[kPixelMaterialBytes];
            GR_D3D_BuildPixelMaterial(block);
            device->SetUniforms(GpuStage::Pixel, 0, block, sizeof block);
        }
    }
    if (g_dirty & kDirtyBlend) {
        GpuBlendDesc d;
        d.enable = g_states[12] != 0;
        d.src = GR_D3D_MapBlend(g_states[6]);
        d.dst = GR_D3D_MapBlend(g_states[7]);
        d.srcAlpha = GR_D3D_MapBlendAlpha(g_states[34]);
        d.dstAlpha = GR_D3D_MapBlendAlpha(g_states[35]);
        d.writeMask = static_cast<uint8_t>(g_states[24] & 0xF);
        device->SetBlend(d);
    }
    if (g_dirty & kDirtyDepthStencil) {
        GpuDepthStencilDesc d;
        d.depthEnable = g_states[1] != 0;
        d.depthWrite = g_states[4] != 0;
        d.depthFunc = GR_D3D_MapCompareFunc(g_states[9]);
        d.stencilEnable = g_states[25] != 0;
        // The masks keep only their low 8 bits, so the cache's default of -1 arrives as 255.
        d.readMask = static_cast<uint8_t>(g_states[31]);
        d.writeMask = static_cast<uint8_t>(g_states[32]);
        d.front = {GR_D3D_MapStencilOp(g_states[26]), GR_D3D_MapStencilOp(g_states[27]),
                   GR_D3D_MapStencilOp(g_states[28]), GR_D3D_MapCompareFunc(g_states[29])};
        // Both faces use the same stencil operations, since the store has one set of them.
        d.back = d.front;
        device->SetDepthStencil(d, g_states[30]);
    }
    if (g_dirty & kDirtyRaster) {
        GpuRasterDesc d;
        d.wireframe = g_states[2] == 1 || g_states[2] == 2;
        // Unknown fill values draw solid and unknown cull values turn culling off.
        d.cull = g_states[8] == 1 || g_states[8] == 2 ? g_states[8] : 0;
        device->SetRaster(d);
    }
    for (int stage = 0; stage < kGpuTextureStages; ++stage) {
        uint32_t bit = kDirtySampler0 << stage;
        if (!(g_dirty & bit)) continue;
        // Cleared before the comparison, so a stage skipped as unchanged is also done with.
        g_dirty &= ~bit;
        const GpuSamplerDesc desc = SamplerDesc(stage);
        if (g_samplerSent[stage] && SameSampler(desc, g_sentSamplers[stage])) continue;
        device->SetSampler(stage, desc);
        g_sentSamplers[stage] = desc;
        g_samplerSent[stage] = true;
    }
    // Without the built-in constants, the four uniform groups were not sent above, so their marks
    // survive for the next commit that sends them.
    g_dirty = builtInConstants ? 0 : (g_dirty & (kDirtyMatrices | kDirtyPixelMaterial | kDirtyVertexMaterial | kDirtyLights));
}

void GR_D3D_SendSamplerToUnit(int stage, int unit) {
    IGpuDevice* device = GR_D3D_Device();
    // Units below the stage count are refused because CommitStates owns them; writing one here
    // would make g_sentSamplers wrong and let a needed send be skipped.
    if (!device || stage < 0 || stage >= kGpuTextureStages || unit < kGpuTextureStages || unit >= kGpuTextureUnits)
        return;
    device->SetSampler(unit, SamplerDesc(stage));
}

// A bad index leaves the caller's buffer as it was and still returns it.
float* GR_D3D_GetMatrix(int index, float* out) {
    if (index >= 0 && index < 5) {
        Derive();
        std::memcpy(out, g_matrices[index], 64);
    }
    return out;
}

// Vertices already queued are not drawn first and so may pick up the new matrix; use
// GR_D3D_SetMatrix when they need the old one. It also works without a device.
void GR_D3D_SetMatrixNoFlush(int index, const float* m) {
    if (index < 0 || index > 2) return;
    std::memcpy(g_matrices[index], m, 64);
    Derive();
    g_dirty |= kDirtyMatrices;
    Shader_MatricesChanged();
}

void GR_D3D_SetMatrix(int index, const float* m) {
    if (!GR_D3D_Device()) return;
    // The flush must come before the store changes, so queued vertices are drawn with the matrix
    // they were filled under.
    GR_D3D_FlushVertices();
    GR_D3D_SetMatrixNoFlush(index, m);
}

void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection) {
    if (!GR_D3D_Device()) return;
    GR_D3D_FlushVertices();
    // A null matrix keeps the current one. Setting all three here costs one flush and one rebuild
    // instead of three.
    if (world) std::memcpy(g_matrices[kMatrixWorld], world, 64);
    if (view) std::memcpy(g_matrices[kMatrixView], view, 64);
    if (projection) std::memcpy(g_matrices[kMatrixProjection], projection, 64);
    Derive();
    g_dirty |= kDirtyMatrices;
    Shader_MatricesChanged();
}
