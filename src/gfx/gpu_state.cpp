// The state cache (see gpu_state.h).
#include "gfx/gpu_state.h"

#include <cstring>

#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "io/buffer.h"

// Caches render and sampler states between the drawing code and the back end. Setters compare a
// new value with the current one and with the one last sent, and keep a dirty bit per state. Once
// the batcher's hooks are installed, its flush leads to ApplyDirty, which sends the marked values
// through the sink or, without one, to the GR_D3D setters. Push and Pop work on the cached values
// alone, so a restored state also waits for the next apply.
GPUState g_GPUState;

namespace {

// Float states share the integer arrays as raw bits, so comparing them is a plain integer compare;
// 1.0f is held as 0x3F800000, not as 1.
int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Render state 0 is never given a default: it keeps whatever it held.
const int32_t kRenderDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, FloatBits(0.0f), FloatBits(1.0f),
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6,
};
// Indexed by sampler id and repeated for each stage. Id 9 lives in the cache only, since
// GR_D3D_SetSamplerState takes ids 0 to 8.
const int32_t kSamplerDefaults[kSamplerIdCount] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2,
};

GPUStateSink g_sink;

// A sink function replaces the back end call instead of adding to it, and SendMasked records the
// value as applied either way.
void SendRender(unsigned id, int value) {
    if (g_sink.render)
        g_sink.render(id, value);
    else
        GR_D3D_SetRenderState(id, value);
}
void SendSampler(int stage, int id, int value) {
    if (g_sink.sampler)
        g_sink.sampler(stage, id, value);
    else
        GR_D3D_SetSamplerState(stage, id, value);
}

}  // namespace

// The two functions are independent: one left null still goes to the back end, and a default
// GPUStateSink restores both routes.
void GPUState_SetSink(const GPUStateSink& sink) { g_sink = sink; }

// Ids restart in the sampler part, so an entry's position decides which setter it belongs to:
// "ztestenable" and "minfilter" both have id 1. isFloat marks values stored as float bits.
const GPUStateKey GPUStateKeyTable[kGPUStateKeyCount] = {
    {"blendenable", 12, false},   {"ztestenable", 1, false},      {"zfunc", 9, false},
    {"zwriteenable", 4, false},   {"fogenable", 13, false},       {"fogcolor", 15, false},
    {"fogstart", 17, true},       {"fogend", 18, true},           {"cullmode", 8, false},
    {"srcblend", 6, false},       {"destblend", 7, false},        {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false}, {"sepalphaenable", 33, false}, {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false}, {"alphatestref", 10, false},   {"alphatestfunc", 11, false},
    {"magfilter", 0, false},      {"minfilter", 1, false},        {"mipfilter", 4, false},
    {"addressu", 2, false},       {"addressv", 3, false},         {"mipmip", 5, true},
    {"maxmip", 6, true},          {"mipbias", 7, true},           {"maxaniso", 8, false},
    {"mipenable", 9, false},
};

// Runs during static initialisation for g_GPUState; Reset only fills arrays and masks, so no
// device is needed yet.
GPUState::GPUState() { Reset(); }

// Must follow each change to a mask, because AnyDirty returns this stored word. Bit 0 may stand
// for render state 0 or for a sampler, so use the result only as a zero test.
void GPUState::UpdateAnyDirty() {
    anyDirty_ = renderDirty_ | ((samplerDirty_[0] | samplerDirty_[1]) != 0 ? 1u : 0u);
}

void GPUState::SetRenderState(unsigned id, int value) {
    if (id >= static_cast<unsigned>(kRenderStateCount) || render_[id] == value) return;
    const uint64_t bit = uint64_t{1} << id;
    // Comparing with the sent value lets a change cancel out: with 0 applied, setting 1 marks the
    // state and setting 0 again unmarks it, so nothing is sent.
    if (value != appliedRender_[id])
        renderDirty_ |= bit;
    else
        renderDirty_ &= ~bit;
    render_[id] = value;
    UpdateAnyDirty();
}

void GPUState::SetSamplerState(unsigned stage, unsigned id, int value) {
    if (stage >= static_cast<unsigned>(kSamplerStageCount) || id >= static_cast<unsigned>(kSamplerIdCount)) return;
    const unsigned slot = stage * kSamplerIdCount + id;
    if (sampler_[slot] == value) return;
    // The 80 slots span two words: stage 6, id 4 is slot 64, which is bit 0 of the second word.
    const uint64_t bit = uint64_t{1} << (slot % 64);
    uint64_t& word = samplerDirty_[slot / 64];
    if (value != appliedSampler_[slot])
        word |= bit;
    else
        word &= ~bit;
    sampler_[slot] = value;
    UpdateAnyDirty();
}

// An id out of range reads as 0, which a caller can't tell from a stored 0.
int GPUState::GetRenderState(unsigned id) const {
    return id < static_cast<unsigned>(kRenderStateCount) ? render_[id] : 0;
}

int GPUState::GetSamplerState(unsigned stage, unsigned id) const {
    if (stage >= static_cast<unsigned>(kSamplerStageCount) || id >= static_cast<unsigned>(kSamplerIdCount)) return 0;
    return sampler_[stage * kSamplerIdCount + id];
}

// Lags behind GetSamplerState from a set until the next apply.
int GPUState::GetAppliedSamplerState(unsigned stage, unsigned id) const {
    if (stage >= static_cast<unsigned>(kSamplerStageCount) || id >= static_cast<unsigned>(kSamplerIdCount)) return 0;
    return appliedSampler_[stage * kSamplerIdCount + id];
}

void GPUState::SendMasked() {
    if (renderDirty_) {
        // Ascending order matters to the back end: outside layers mode its state 1 also overwrites
        // state 4, so a state 4 sent in the same pass has the last word.
        for (int id = 0; id < kRenderStateCount; ++id) {
            if (!(renderDirty_ & (uint64_t{1} << id))) continue;
            SendRender(static_cast<unsigned>(id), render_[id]);
            appliedRender_[id] = render_[id];
        }
        renderDirty_ = 0;
    }
    if (samplerDirty_[0] | samplerDirty_[1]) {
        for (int slot = 0; slot < kSamplerSlotCount; ++slot) {
            if (!(samplerDirty_[slot / 64] & (uint64_t{1} << (slot % 64)))) continue;
            SendSampler(slot / kSamplerIdCount, slot % kSamplerIdCount, sampler_[slot]);
            appliedSampler_[slot] = sampler_[slot];
        }
        samplerDirty_[0] = samplerDirty_[1] = 0;
    }
    anyDirty_ = 0;
}

void GPUState::ApplyDirty() { SendMasked(); }

void GPUState::ReapplyAll() {
    // The shifts keep bits only for states that exist: 36 ones for the render states, then 64 and
    // 16 ones for the 80 sampler slots.
    renderDirty_ = ~uint64_t{0} >> (64 - kRenderStateCount);
    samplerDirty_[0] = ~uint64_t{0};
    samplerDirty_[1] = ~uint64_t{0} >> (128 - kSamplerSlotCount);
    UpdateAnyDirty();
    SendMasked();
}

// Current and applied values both become the defaults, yet all bits are set, so the next apply
// sends the whole set. The saved stack is left alone.
void GPUState::Reset() {
    renderDirty_ = ~uint64_t{0} >> (64 - kRenderStateCount);
    samplerDirty_[0] = ~uint64_t{0};
    samplerDirty_[1] = ~uint64_t{0} >> (128 - kSamplerSlotCount);
    for (int id = 1; id < kRenderStateCount; ++id) appliedRender_[id] = kRenderDefaults[id];
    for (int slot = 0; slot < kSamplerSlotCount; ++slot) appliedSampler_[slot] = kSamplerDefaults[slot % kSamplerIdCount];
    std::memcpy(render_, appliedRender_, sizeof render_);
    std::memcpy(sampler_, appliedSampler_, sizeof sampler_);
    UpdateAnyDirty();
}

int GPUState::Push() {
    std::memcpy(stack_[stackDepth_].render, render_, sizeof render_);
    std::memcpy(stack_[stackDepth_].sampler, sampler_, sizeof sampler_);
    // The depth stops at 31, the last valid index, so the copies above stay inside the stack. A
    // normal push at depth 0 fills slot 0 and returns 1.
    if (stackDepth_ > kGPUStateStackSize - 2) {
        g_ErrorConsole->Output("GPU state stack has run out of space\n");
        return stackDepth_;
    }
    return ++stackDepth_;
}

void GPUState::Pop() {
    if (stackDepth_ < 1)
        g_ErrorConsole->Output("Attempting to drop below bottom of GPU state stack\n");
    else
        --stackDepth_;
    const Saved& saved = stack_[stackDepth_];
    // Restoring through the setters marks only what differs from the applied values; a state
    // changed and put back between two flushes costs nothing.
    for (int id = 0; id < kRenderStateCount; ++id) SetRenderState(static_cast<unsigned>(id), saved.render[id]);
    for (unsigned stage = 0; stage < kSamplerStageCount; ++stage)
        for (unsigned id = 0; id < kSamplerIdCount; ++id)
            SetSamplerState(stage, id, saved.sampler[stage * kSamplerIdCount + id]);
}

int GPUState::WriteRenderStates(IBuffer* buffer) const {
    buffer->WriteData(&render_[1], 4, kRenderStateCount - 1);
    return kRenderStateCount - 1;
}

// --- setters and getters ---------------------------------------------------------------

void GR_SetBlendMode(int src, int dest) {
    // Colour and alpha factors move together, so a separate alpha pair set earlier through states
    // 34 and 35 is lost here.
    g_GPUState.SetRenderState(6, src);
    g_GPUState.SetRenderState(34, src);
    g_GPUState.SetRenderState(7, dest);
    g_GPUState.SetRenderState(35, dest);
}

void GR_SetBlendModeSimple(int mode) {
    switch (mode) {
        case 1: GR_SetBlendMode(5, 2); break;
        case 2: GR_SetBlendMode(5, 4); break;
        case 3: GR_SetBlendMode(1, 4); break;
        // Mode 0 and unknown modes get 5 and 6, the same pair as the cache's defaults.
        default: GR_SetBlendMode(5, 6); break;
    }
}

void GR_SetAlphaTestFunc(int f) { g_GPUState.SetRenderState(11, f); }
void GR_SetAlphaTestRef(int r) { g_GPUState.SetRenderState(10, r); }
bool GR_GetAlphaTestEnable() { return g_GPUState.GetRenderState(5) != 0; }
int GR_GetAlphaTestRef() { return g_GPUState.GetRenderState(10); }
int GR_GetAlphaTestFunc() { return g_GPUState.GetRenderState(11); }
void GR_SetCulling(bool on) { g_GPUState.SetRenderState(8, on ? 2 : 0); }
void GR_SetShadeMode(bool smooth) { g_GPUState.SetRenderState(3, smooth ? 2 : 1); }
void GR_SetLighting(bool on) { g_GPUState.SetRenderState(21, on ? 1 : 0); }

void GR_SetFog(bool on, int colour, int start, int end) {
    if (!on) {
        // Turning fog off leaves its colour and range in the cache.
        g_GPUState.SetRenderState(13, 0);
        return;
    }
    g_GPUState.SetRenderState(13, 1);
    g_GPUState.SetRenderState(16, 3);
    g_GPUState.SetRenderState(15, static_cast<int>((static_cast<uint32_t>(colour) & 0xFFFFFFu) | 0xFF000000u));
    // The distances are cut to 16 signed bits before the conversion: 300 stays 300, but 40000
    // becomes -25536.
    g_GPUState.SetRenderState(17, FloatBits(static_cast<float>(static_cast<int16_t>(start))));
    g_GPUState.SetRenderState(18, FloatBits(static_cast<float>(static_cast<int16_t>(end))));
}

void GR_SetTextureInterpolationStage(unsigned stage, bool linear) {
    if (stage >= static_cast<unsigned>(kSamplerStageCount)) return;
    g_GPUState.SetSamplerState(stage, 0, linear ? 1 : 0);
    g_GPUState.SetSamplerState(stage, 1, linear ? 1 : 0);
}

void GR_SetTextureInterpolation(bool linear) {
    for (unsigned stage = 0; stage < kSamplerStageCount; ++stage) GR_SetTextureInterpolationStage(stage, linear);
}

// Looks at the magnification filter of stage 0 only, so it can't show a stage that was set on its
// own.
bool GR_GetTextureInterpolation() { return g_GPUState.GetSamplerState(0, 0) == 1; }

void GR_SetTextureRepeatStage(unsigned stage, bool repeat) {
    if (stage >= static_cast<unsigned>(kSamplerStageCount)) return;
    // The stored value is inverted: 0 repeats and 1 clamps.
    g_GPUState.SetSamplerState(stage, 2, repeat ? 0 : 1);
    g_GPUState.SetSamplerState(stage, 3, repeat ? 0 : 1);
}

void GR_SetTextureRepeat(bool repeat) {
    for (unsigned stage = 0; stage < kSamplerStageCount; ++stage) GR_SetTextureRepeatStage(stage, repeat);
}

bool GR_GetTextureRepeatStage(unsigned stage) {
    // The range test is needed because GetSamplerState returns 0 for a bad stage, which would read
    // as repeating.
    return stage < static_cast<unsigned>(kSamplerStageCount) && g_GPUState.GetSamplerState(stage, 2) == 0;
}
bool GR_GetTextureRepeat() { return GR_GetTextureRepeatStage(0); }

int GR_ResetRenderState() {
    if (!GR_D3D_Device()) return 0;
    GR_D3D_ResetRenderStates();
    g_GPUState.SetRenderState(12, 1);
    GR_D3D_SetTexture(0, nullptr);
    GR_SetTextureInterpolation((GR_GetInitFlags() & kInitInterpolate) != 0);
    GR_D3D_FlushVertices();
    // The reset above wrote to the back end's store directly, so the applied values here no longer
    // describe it. A plain ApplyDirty would skip clean states, such as a culling value of 2 that
    // the reset turned into 0.
    g_GPUState.ReapplyAll();
    return 1;
}

void GPUState_InstallBatchHooks() {
    BatchHooks hooks;
    // The compare covers all 64 bits; a mask cut to an int would miss render states 32 to 35.
    hooks.stateAnyDirty = [] { return g_GPUState.AnyDirty() != 0; };
    hooks.applyDirtyStates = [] { g_GPUState.ApplyDirty(); };
    GR_D3D_SetBatchHooks(hooks);
}
