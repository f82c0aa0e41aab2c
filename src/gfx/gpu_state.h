// The render- and sampler-state cache every drawing routine sets its states through:
// setters record the wanted value and mark it dirty, and the changed values reach the back
// end in one ascending pass when the batcher flushes, so a batch is always drawn with the
// states that were current while it was filled. A stack of saved states lets room drawing,
// effects and scripts change states and put them back.
// Owns: the one cache (g_GPUState) and its 32-entry stack; the script key table.
// Invariant: a dirty bit is set exactly when the current value differs from the value last
// given to the back end; anyDirty is renderDirty with bit 0 added while any sampler is dirty.
// Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int kRenderStateCount = 36;
constexpr int kSamplerStageCount = 8;
constexpr int kSamplerIdCount = 10;
constexpr int kSamplerSlotCount = kSamplerStageCount * kSamplerIdCount;
constexpr int kGPUStateStackSize = 32;

class GPUState {
public:
    GPUState();

    void SetRenderState(unsigned id, int value);
    void SetSamplerState(unsigned stage, unsigned id, int value);
    int GetRenderState(unsigned id) const;
    int GetSamplerState(unsigned stage, unsigned id) const;
    int GetAppliedSamplerState(unsigned stage, unsigned id) const;
    void ApplyDirty();
    void ReapplyAll();
    void Reset();
    int Push();
    void Pop();
    // Render states 1 to 35 as 35 four-byte items; returns 35.
    int WriteRenderStates(IBuffer* buffer) const;

    uint64_t AnyDirty() const { return anyDirty_; }
    int StackDepth() const { return stackDepth_; }

private:
    void UpdateAnyDirty();
    void SendMasked();

    uint64_t renderDirty_ = 0;
    uint64_t samplerDirty_[2] = {0, 0};
    int32_t appliedRender_[kRenderStateCount] = {};
    int32_t appliedSampler_[kSamplerSlotCount] = {};
    int32_t render_[kRenderStateCount] = {};
    int32_t sampler_[kSamplerSlotCount] = {};
    uint64_t anyDirty_ = 0;
    struct Saved {
        int32_t render[kRenderStateCount];
        int32_t sampler[kSamplerSlotCount];
    } stack_[kGPUStateStackSize] = {};
    int stackDepth_ = 0;
};

extern GPUState g_GPUState;

// The script names of the states ("gpu_get_state"/"gpu_set_state"): 18 render keys, then
// 10 sampler keys.
struct GPUStateKey {
    const char* key;
    int32_t id;
    bool isFloat;
};
constexpr int kGPUStateKeyCount = 28;
constexpr int kGPUStateRenderKeyCount = 18;
extern const GPUStateKey GPUStateKeyTable[kGPUStateKeyCount];

// Setters and getters over the cache.
void GR_SetBlendModeSimple(int mode);
void GR_SetBlendMode(int src, int dest);
void GR_SetAlphaTestFunc(int f);
void GR_SetAlphaTestRef(int r);
bool GR_GetAlphaTestEnable();
int GR_GetAlphaTestRef();
int GR_GetAlphaTestFunc();
void GR_SetCulling(bool on);
void GR_SetShadeMode(bool smooth);
void GR_SetLighting(bool on);
void GR_SetFog(bool on, int colour, int start, int end);
void GR_SetTextureInterpolation(bool linear);
void GR_SetTextureInterpolationStage(unsigned stage, bool linear);
bool GR_GetTextureInterpolation();
void GR_SetTextureRepeat(bool repeat);
void GR_SetTextureRepeatStage(unsigned stage, bool repeat);
bool GR_GetTextureRepeat();
bool GR_GetTextureRepeatStage(unsigned stage);

// Puts the back end's own states, stage 0 and interpolation (from the device's creation
// flags) back and sends every cached state. 0 without a device.
int GR_ResetRenderState();

// Where applied states go: the back end's state store by default; tests watch the order.
struct GPUStateSink {
    void (*render)(unsigned id, int value) = nullptr;
    void (*sampler)(int stage, int id, int value) = nullptr;
};
void GPUState_SetSink(const GPUStateSink& sink);

// Connects the cache to the batcher (dirty test before an allocation, application after a
// flush); called at renderer start.
void GPUState_InstallBatchHooks();
