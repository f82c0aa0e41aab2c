// The state cache: dirty bits, the order applied states reach the back end, the stack and
// its two messages, the setters over it and the batches it breaks, on the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "io/buffer.h"

namespace {

// Drives the global state cache and compares what it passes on with what each test expects. The
// fixture swaps in a fresh g_GPUState and a sink whose two functions append one string per state
// to this list, so both the order and the values of a flush can be checked. Tests change states
// through the cache or the GR_ setters, call ApplyDirty and read the list, clearing it whenever
// earlier output would get in the way. The batch test at the end drops the sink and counts the
// draw calls of a null device instead.
std::vector<std::string> g_sent;

void RecordRender(unsigned id, int value) { g_sent.push_back("r" + std::to_string(id) + "=" + std::to_string(value)); }
// Stage and id are folded into one slot number. With ten ids per stage, stage 7 id 9 is recorded
// as "s79".
void RecordSampler(int stage, int id, int value) {
    g_sent.push_back("s" + std::to_string(stage * kSamplerIdCount + id) + "=" + std::to_string(value));
}

// Float states are stored as the bit pattern of the float in an int, so the bits are copied rather
// than the number converted.
float AsFloat(int bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

class GPUStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole cache is copied by value, stack included, and put back in TearDown, so a test
        // may leave the stack or the states in any condition.
        saved = g_GPUState;
        g_GPUState = GPUState();
        GPUStateSink sink;
        sink.render = RecordRender;
        sink.sampler = RecordSampler;
        GPUState_SetSink(sink);
        // Flushes whatever the fresh cache has pending into the new sink. Together with the clear
        // below, it lets a test start with nothing dirty and an empty record.
        g_GPUState.ApplyDirty();
        g_sent.clear();
    }
    void TearDown() override {
        GPUState_SetSink(GPUStateSink{});
        g_GPUState = saved;
        g_sent.clear();
    }
    GPUState saved;
};

// A full flush is 36 render states followed by 8 stages of 10 sampler states, 116 entries in all.
// Sampler slot n is therefore found at index 36 + n.
TEST_F(GPUStateTest, ResetSendsEveryStateAscendingAtTheNextApplication) {
    g_GPUState.SetRenderState(6, 2);
    g_GPUState.Reset();
    EXPECT_NE(g_GPUState.AnyDirty(), 0u);
    EXPECT_TRUE(g_sent.empty()) << "nothing is sent before the flush";
    g_GPUState.ApplyDirty();
    ASSERT_EQ(g_sent.size(), 36u + 80u);
    for (int id = 0; id < 36; ++id) EXPECT_EQ(g_sent[id].substr(0, g_sent[id].find('=')), "r" + std::to_string(id));
    for (int slot = 0; slot < 80; ++slot)
        EXPECT_EQ(g_sent[36 + slot].substr(0, g_sent[36 + slot].find('=')), "s" + std::to_string(slot));
    // State 6 was set to 2 before the Reset, so the 5 shows that the default replaced it.
    EXPECT_EQ(g_sent[6], "r6=5");
    EXPECT_EQ(g_sent[31], "r31=-1");
    EXPECT_EQ(g_sent[36 + 8], "s8=16");
    EXPECT_EQ(g_GPUState.AnyDirty(), 0u);
    g_sent.clear();
    // Nothing is dirty at this point, yet all 116 states are sent again.
    g_GPUState.ReapplyAll();
    EXPECT_EQ(g_sent.size(), 116u);
}

// The cases rest on the defaults that Reset restores, such as 5 for render state 6, 4 for state 9
// and 1 for sampler state 0. A state that returns to its last sent value before the flush stops
// being dirty, and ids or stages past the end are ignored.
TEST_F(GPUStateTest, OnlyRealChangesAreDirtyAndSent) {
    struct Step {
        bool render;
        unsigned stage, id;
        int value;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool dirty;
        std::vector<std::string> sent;
    } cases[] = {
        {"set and back", {{true, 0, 6, 2}, {true, 0, 6, 5}}, false, {}},
        {"sampler set and back", {{false, 3, 0, 0}, {false, 3, 0, 1}}, false, {}},
        {"two changes", {{true, 0, 12, 0}, {false, 7, 9, 1}}, true, {"r12=0", "s79=1"}},
        {"same value", {{true, 0, 9, 4}}, false, {}},
        {"render id out of range", {{true, 0, 36, 7}}, false, {}},
        {"stage out of range", {{false, 8, 0, 0}}, false, {}},
        {"sampler id out of range", {{false, 0, 10, 0}}, false, {}},
        {"last value wins", {{true, 0, 24, 1}, {true, 0, 24, 3}}, true, {"r24=3"}},
    };
    for (const Case& c : cases) {
        for (const Step& s : c.steps) {
            if (s.render)
                g_GPUState.SetRenderState(s.id, s.value);
            else
                g_GPUState.SetSamplerState(s.stage, s.id, s.value);
        }
        EXPECT_EQ(g_GPUState.AnyDirty() != 0, c.dirty) << c.what;
        // The Reset and flush that end the previous case were recorded too, so the list is emptied
        // before this case's own flush.
        g_sent.clear();
        g_GPUState.ApplyDirty();
        EXPECT_EQ(g_sent, c.sent) << c.what;
        g_GPUState.Reset();
        g_GPUState.ApplyDirty();
    }
    // Reads just past the end of each range give 0 instead of touching a neighbouring state.
    EXPECT_EQ(g_GPUState.GetRenderState(36), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(8, 0), 0);
    EXPECT_EQ(g_GPUState.GetSamplerState(0, 10), 0);
}

// Each push saves a different value in state 10, so the value that comes back tells which entry a
// Pop has read.
TEST_F(GPUStateTest, StackHoldsThirtyOneLevelsAndSaysWhenItCannot) {
    CaptureErrors errors;
    for (int level = 1; level <= 31; ++level) {
        g_GPUState.SetRenderState(10, level);
        EXPECT_EQ(g_GPUState.Push(), level);
    }
    EXPECT_EQ(errors.Text(), "");
    g_GPUState.SetRenderState(10, 99);
    // The 32nd push reports the error and returns the unchanged depth. Its 99 is not saved over
    // the top entry, which is why the Pop below yields 31.
    EXPECT_EQ(g_GPUState.Push(), 31);
    EXPECT_EQ(errors.Text(), "GPU state stack has run out of space\n");
    g_GPUState.Pop();
    EXPECT_EQ(g_GPUState.GetRenderState(10), 31) << "the 31st push's state";
    EXPECT_EQ(g_GPUState.StackDepth(), 30);
    for (int level = 30; level >= 1; --level) {
        g_GPUState.Pop();
        EXPECT_EQ(g_GPUState.GetRenderState(10), level);
    }
    errors.Clear();
    g_GPUState.SetRenderState(10, 77);
    // At depth 0 a Pop still loads entry 0 after its message. The 77 is lost and the 1 saved by
    // the first push returns, while the depth stays 0 rather than going negative.
    g_GPUState.Pop();
    EXPECT_EQ(errors.Text(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(g_GPUState.StackDepth(), 0);
    EXPECT_EQ(g_GPUState.GetRenderState(10), 1) << "entry 0 as last saved";
}

TEST_F(GPUStateTest, PopOfANeverPushedStackRestoresZeros) {
    CaptureErrors errors;
    g_GPUState.Pop();
    EXPECT_EQ(errors.Text(), "Attempting to drop below bottom of GPU state stack\n");
    for (unsigned id = 0; id < 36; ++id) EXPECT_EQ(g_GPUState.GetRenderState(id), 0) << id;
    EXPECT_EQ(g_GPUState.GetSamplerState(5, 8), 0);
    // Popping goes through the setters: the changed states are dirty and sent once.
    g_sent.clear();
    g_GPUState.ApplyDirty();
    // States go out in ascending order and only when changed. States 0 and 1 were 0 already, so
    // state 2 leads the list.
    EXPECT_EQ(g_sent.front(), "r2=0");
}

TEST_F(GPUStateTest, KeyTableNamesFloatStates) {
    // The end value is cut to 16 bits: 70000 - 65536 = 4464. The start value -5 fits and keeps its
    // sign, and the colour gains an opaque top byte.
    GR_SetFog(true, 0x123456, -5, 70000);
    int floats = 0;
    for (int i = 0; i < kGPUStateRenderKeyCount; ++i) {
        const GPUStateKey& k = GPUStateKeyTable[i];
        if (!k.isFloat) continue;
        ++floats;
        const float v = AsFloat(g_GPUState.GetRenderState(static_cast<unsigned>(k.id)));
        if (std::string(k.key) == "fogstart") {
            EXPECT_EQ(v, -5.0f);
        }
        if (std::string(k.key) == "fogend") {
            EXPECT_EQ(v, 4464.0f) << "taken as a signed 16-bit number";
        }
    }
    EXPECT_EQ(floats, 2);
    EXPECT_EQ(static_cast<uint32_t>(g_GPUState.GetRenderState(15)), 0xFF123456u);
    EXPECT_EQ(g_GPUState.GetRenderState(16), 3);
    EXPECT_EQ(AsFloat(g_GPUState.GetSamplerState(2, 6)), 16.0f);
    // The table goes on past the render keys, and the entry at this index is the first sampler
    // key.
    EXPECT_STREQ(GPUStateKeyTable[kGPUStateRenderKeyCount].key, "magfilter");
}

TEST_F(GPUStateTest, SettersWriteTheirStates) {
    struct Case {
        const char* what;
        void (*set)();
        std::vector<std::pair<unsigned, int>> render;
    } cases[] = {
        {"additive", [] { GR_SetBlendModeSimple(1); }, {{6, 5}, {7, 2}, {34, 5}, {35, 2}}},
        {"mode 2", [] { GR_SetBlendModeSimple(2); }, {{6, 5}, {7, 4}, {34, 5}, {35, 4}}},
        {"subtractive", [] { GR_SetBlendModeSimple(3); }, {{6, 1}, {7, 4}, {34, 1}, {35, 4}}},
        {"other is normal", [] { GR_SetBlendModeSimple(9); }, {{6, 5}, {7, 6}, {34, 5}, {35, 6}}},
        {"culling", [] { GR_SetCulling(true); }, {{8, 2}}},
        {"flat shading", [] { GR_SetShadeMode(false); }, {{3, 1}}},
        {"lighting", [] { GR_SetLighting(true); }, {{21, 1}}},
        {"fog off", [] { GR_SetFog(false, 0, 0, 0); }, {{13, 0}}},
        {"alpha test", [] { GR_SetAlphaTestFunc(7), GR_SetAlphaTestRef(40); }, {{11, 7}, {10, 40}}},
    };
    for (const Case& c : cases) {
        // Starts each case from the defaults, so a value left by the previous setter cannot
        // satisfy this one.
        g_GPUState.Reset();
        c.set();
        for (auto [id, value] : c.render) EXPECT_EQ(g_GPUState.GetRenderState(id), value) << c.what << " " << id;
    }
    g_GPUState.Reset();
    // The call without a stage reaches all eight stages, while the repeat call changes stage 4
    // alone. Stage 9 does not exist and must leave the others as they are.
    GR_SetTextureInterpolation(false);
    GR_SetTextureRepeatStage(4, true);
    GR_SetTextureInterpolationStage(9, true);  // ignored
    for (unsigned stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(g_GPUState.GetSamplerState(stage, 0), 0);
        EXPECT_EQ(g_GPUState.GetSamplerState(stage, 1), 0);
        EXPECT_EQ(GR_GetTextureRepeatStage(stage), stage == 4);
    }
    EXPECT_FALSE(GR_GetTextureInterpolation());
    EXPECT_FALSE(GR_GetTextureRepeat());
    EXPECT_FALSE(GR_GetTextureRepeatStage(8));
}

// State 0 is left out, so state n lands at index n - 1 and the count returned is 35. The 140 bytes
// written fit in the 256-byte buffer.
TEST_F(GPUStateTest, WritesRenderStatesOneToThirtyFive) {
    IBuffer buffer(256, 0, 1);
    ASSERT_TRUE(buffer.Valid());
    g_GPUState.SetRenderState(1, 11);
    g_GPUState.SetRenderState(35, 22);
    EXPECT_EQ(g_GPUState.WriteRenderStates(&buffer), 35);
    int32_t items[35];
    std::memcpy(items, buffer.Data(), sizeof items);
    EXPECT_EQ(items[0], 11);
    EXPECT_EQ(items[2], 2) << "state 3";
    EXPECT_EQ(items[34], 22);
}

// The cache breaks batches through the batcher's seam and applies its states after each.
NullGpuControl* g_control = nullptr;
// The factory is a plain function that receives only a size, so the control block reaches it
// through g_control, which must be set before GR_D3D_InitDevice.
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

TEST_F(GPUStateTest, AStateChangeStartsABatchAndAChangeUndoneDoesNot) {
    GPUState_SetSink(GPUStateSink{});
    NullGpuControl control;
    g_control = &control;
    GR_D3D_SetDeviceFactory(NullDevice);
    ASSERT_TRUE(GR_D3D_InitDevice(32, 32, 0));
    GPUState_InstallBatchHooks();
    g_GPUState.ApplyDirty();
    auto draws = [&] {
        // Counts the recorded calls that begin with "Draw "; rfind with position 0 matches at the
        // start of the string only.
        int n = 0;
        for (const std::string& c : control.calls) n += c.rfind("Draw ", 0) == 0;
        return n;
    };
    // Two allocations with something done to the states between them.
    struct Case {
        const char* what;
        void (*between)();
        int draws;
    } cases[] = {
        {"nothing", [] {}, 1},
        {"set and back", [] { g_GPUState.SetRenderState(12, 0), g_GPUState.SetRenderState(12, 1); }, 1},
        {"a real change", [] { g_GPUState.SetRenderState(12, 0); }, 2},
        {"a sampler change", [] { g_GPUState.SetSamplerState(0, 0, 0); }, 2},
    };
    for (const Case& c : cases) {
        g_GPUState.Reset();
        // A throwaway batch lets the changes made by the Reset take effect before counting begins.
        // Without it they could split the batch under test. Its own calls are cleared afterwards.
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, 6);
        GR_D3D_FlushVertices();
        control.calls.clear();
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, 3);
        c.between();
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, 3);
        GR_D3D_FlushVertices();
        EXPECT_EQ(draws(), c.draws) << c.what;
    }
    // These are the values after the last case: its Reset brought state 12 back to 1, and its own
    // change set the sampler state to 0.
    EXPECT_EQ(GR_D3D_GetRenderState(12), 1) << "applied after the batch drawn with the old value";
    EXPECT_EQ(GR_D3D_GetSamplerState(0, 0), 0);
    // The hooks come off before the device goes, and the device is shut down while the local
    // control block it records into still exists.
    GR_D3D_SetBatchHooks(BatchHooks{});
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceFactory(nullptr);
    GR_D3D_InitStateStore();
}

}  // namespace
