// The vertex batcher and the state store on the recording null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"

namespace {

// The device factory takes a plain function, which can capture nothing, so the recording control
// of the running test reaches NullDevice through this global. SetUp must set it before the device
// is made.
NullGpuControl* g_control = nullptr;
// What the captureless stateAnyDirty hook returns. A test raises it around one allocation to act
// out a pending state change without touching the state store.
bool g_stateDirty = false;

std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(g_control, w, h); }

class GpuBatchTest : public ::testing::Test {
protected:
    // The factory has to be in place before GR_D3D_InitDevice, which makes the device. The
    // textures need that device, and the record is cleared last so that a test doesn't count the
    // calls of the set-up.
    void SetUp() override {
        g_control = &control;
        GR_D3D_SetDeviceFactory(NullDevice);
        ASSERT_TRUE(GR_D3D_InitDevice(64, 64, 0));
        BatchHooks hooks;
        hooks.stateAnyDirty = [] { return g_stateDirty; };
        GR_D3D_SetBatchHooks(hooks);
        texA = GR_D3D_CreateTexture(4, 4, 0, 0, kGpuFormatRGBA8);
        texB = GR_D3D_CreateTexture(4, 4, 0, 0, kGpuFormatRGBA8);
        control.draws = 0;
        control.drawnVertices = 0;
        control.calls.clear();
    }
    // The textures go while their device still exists. The factory is taken out as well, because
    // g_control points into this fixture and must not be used once the test is over.
    void TearDown() override {
        GR_D3D_FreeTexture(texA);
        GR_D3D_FreeTexture(texB);
        GR_D3D_SetBatchHooks(BatchHooks{});
        g_stateDirty = false;
        GR_D3D_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
    }
    // Reduces the recorded draws to kind and count by cutting out the text from " program" up to "
    // count", so the expectations don't depend on program or buffer numbers. The count has to end
    // the record, as the second part runs to the end of the string.
    std::vector<std::string> Draws() {
        std::vector<std::string> out;
        for (const std::string& c : control.calls)
            if (c.rfind("Draw ", 0) == 0) out.push_back(c.substr(0, c.find(" program")) + c.substr(c.find(" count")));
        return out;
    }

    // The null device writes into this, so it has to outlive the device; TearDown shuts the device
    // down before the members are destroyed.
    NullGpuControl control;
    GRTexture* texA = nullptr;
    GRTexture* texB = nullptr;
};

// Each case allocates its pieces in turn, flushes once and compares the draws. Two pieces share a
// draw only when kind, texture and stride agree, no state is dirty and the kind can be joined:
// lists of 6 and 3 vertices give one draw of 9, while two strips stay apart, since joining them
// would add triangles between them.
TEST_F(GpuBatchTest, BatchesBreakOnKindTextureLayoutStateAndStrips) {
    struct Alloc {
        int kind;
        int texture;  // 0 none, 1 A, 2 B
        int stride;
        int count;
        bool dirtyBefore;
    };
    // A fan of n vertices comes out as 3 * (n - 2) list vertices: 5 give 9 and 2 give 0. A fan of
    // 1 must also give nothing rather than a negative count, and the list after it must still
    // draw.
    struct Case {
        const char* what;
        std::vector<Alloc> allocs;
        std::vector<std::string> draws;
    } cases[] = {
        {"lists extend", {{4, 1, 24, 6, false}, {4, 1, 24, 3, false}}, {"Draw 4 count 9"}},
        {"strips never extend", {{5, 1, 24, 4, false}, {5, 1, 24, 4, false}}, {"Draw 5 count 4", "Draw 5 count 4"}},
        {"texture change", {{4, 1, 24, 3, false}, {4, 2, 24, 3, false}}, {"Draw 4 count 3", "Draw 4 count 3"}},
        {"layout change", {{4, 0, 16, 3, false}, {4, 0, 24, 3, false}}, {"Draw 4 count 3", "Draw 4 count 3"}},
        {"state change", {{2, 0, 16, 2, false}, {2, 0, 16, 2, true}}, {"Draw 2 count 2", "Draw 2 count 2"}},
        {"fan becomes a list", {{6, 0, 16, 5, false}}, {"Draw 4 count 9"}},
        {"fan of two draws nothing", {{6, 0, 16, 2, false}, {4, 0, 16, 3, false}}, {"Draw 4 count 3"}},
        {"fan of one draws nothing", {{6, 0, 16, 1, false}, {4, 0, 16, 3, false}}, {"Draw 4 count 3"}},
        {"points", {{1, 0, 16, 1, false}, {1, 0, 16, 1, false}}, {"Draw 1 count 2"}},
    };
    for (const Case& c : cases) {
        control.calls.clear();
        for (const Alloc& a : c.allocs) {
            // The flag is up during this allocation alone, so the break comes from the check made
            // there and not from the closing flush.
            g_stateDirty = a.dirtyBefore;
            GRTexture* t = a.texture == 1 ? texA : a.texture == 2 ? texB : nullptr;
            void* p = GR_D3D_AllocVertices(a.kind, t, a.stride, a.count);
            ASSERT_NE(p, nullptr) << c.what;
            // Fills what the caller asked for. For a fan that is fewer vertices than are drawn,
            // the expansion being the batcher's work.
            std::memset(p, 0, static_cast<size_t>(a.stride) * a.count);
            g_stateDirty = false;
        }
        // The last batch stays open until this flush; without it the final expected draw would not
        // be in the record.
        GR_D3D_FlushVertices();
        EXPECT_EQ(Draws(), c.draws) << c.what;
    }
}

// Five fan vertices become the triangles 0 1 2, 0 2 3 and 0 3 4, all sharing the first vertex. The
// colour field carries the vertex number so that the order can be read back from the drawn bytes.
TEST_F(GpuBatchTest, FanVerticesAreWrittenAsTriangles) {
    struct V {
        float x, y, z;
        uint32_t c;
    };
    // The five vertices are written after this returns, so the conversion to triangles can't
    // happen inside the call; it has to wait until the batch is closed.
    auto* v = static_cast<V*>(GR_D3D_AllocVertices(kPrimFan, nullptr, 16, 5));
    for (int i = 0; i < 5; ++i) v[i] = {static_cast<float>(i), 0, 0, static_cast<uint32_t>(i)};
    GR_D3D_FlushVertices();
    ASSERT_EQ(control.lastDrawBytes.size(), 9u * 16u);
    const uint32_t want[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) {
        V got;
        std::memcpy(&got, control.lastDrawBytes.data() + i * 16, 16);
        EXPECT_EQ(got.c, want[i]) << i;
    }
}

TEST_F(GpuBatchTest, RingBuffersAreReusedFromTheStartOnlyInALaterFrame) {
    // Allocates and flushes at once, so each call is a draw of its own and fills its 720,000 byte
    // buffer completely.
    auto drawFrame = [&](int vertices) {
        void* p = GR_D3D_AllocVertices(kPrimTriangles, nullptr, 36, vertices);
        std::memset(p, 0, static_cast<size_t>(vertices) * 36);
        GR_D3D_FlushVertices();
    };
    // 20000 vertices of 36 bytes (720,000 bytes) do not fit a standard buffer: one of
    // exactly that size is made.
    drawFrame(20000);
    EXPECT_EQ(GR_D3D_BatchStats().ringBuffers, 1);
    EXPECT_NE(std::find(control.calls.begin(), control.calls.end(), "CreateVertexBuffer 720000 dynamic"),
              control.calls.end());
    // The same frame again: the full buffer is still in use, so a second one is made.
    drawFrame(20000);
    EXPECT_EQ(GR_D3D_BatchStats().ringBuffers, 2);
    // Ends the frame, after which a full buffer may be discarded and filled again. The third draw
    // therefore leaves the count at 2.
    GR_D3D_EndVertexFrame();
    control.calls.clear();
    drawFrame(20000);
    EXPECT_EQ(GR_D3D_BatchStats().ringBuffers, 2);
    // The map being the very first call shows that no buffer was created ahead of it. It starts at
    // offset 0 with discard, as the old contents are no longer needed.
    EXPECT_EQ(control.calls.front().rfind("MapVertexBuffer", 0), 0u);
    EXPECT_NE(control.calls.front().find(" 0 720000 discard"), std::string::npos) << control.calls.front();
}

TEST_F(GpuBatchTest, VertexRunsDrawWhatWasWrittenFromOneMapping) {
    // Each vertex carries its index in the run so the last draw shows where it starts.
    struct V {
        // The fields add up to 8 + 4 + 12 = 24 bytes, the stride passed to the run, with the index
        // in the four bytes after u and v.
        float u, v;
        uint32_t index;
        float x, y, z;
    };
    // Long runs are cut at 16380 vertices, a multiple of 6, so no quad of two triangles is split.
    // 39996 gives 16380 + 16380 + 7236, and the last draw starts at vertex 2 * 16380 = 32760. Of 8
    // written vertices 6 are drawn, the other two making no triangle.
    struct Case {
        const char* what;
        int batchedBefore;  // vertices of an open batch with another texture
        int reserved;
        int written;
        std::vector<std::string> draws;
        uint32_t lastDrawFirst;  // index of the first vertex of the last draw
    } cases[] = {
        {"an open batch draws first", 3, 9, 6, {"Draw 4 count 3", "Draw 4 count 6"}, 0},
        {"partial triangles are not drawn", 0, 9, 8, {"Draw 4 count 6"}, 0},
        {"nothing written draws nothing", 3, 12, 0, {"Draw 4 count 3"}, 0},
        {"a long run draws in batches of whole quads", 0, 39996, 39996,
         {"Draw 4 count 16380", "Draw 4 count 16380", "Draw 4 count 7236"}, 32760},
        {"the largest run", 0, kMaxRunVertices, kMaxRunVertices,
         {"Draw 4 count 16380", "Draw 4 count 16380", "Draw 4 count 16380", "Draw 4 count 16380"}, 49140},
    };
    for (const Case& c : cases) {
        control.calls.clear();
        // The 72 bytes are 3 vertices of 24, the one count above zero in the table; another count
        // needs another size here.
        if (c.batchedBefore) std::memset(GR_D3D_AllocVertices(kPrimTriangles, texB, 24, c.batchedBefore), 0, 72);
        auto* v = static_cast<V*>(GR_D3D_BeginVertexRun(texA, 24, c.reserved));
        ASSERT_NE(v, nullptr) << c.what;
        for (int i = 0; i < c.written; ++i) v[i] = {0, 0, static_cast<uint32_t>(i), 0, 0, 0};
        // Takes the number actually written, which may be below the number reserved, or zero, and
        // issues the draws for it.
        GR_D3D_EndVertexRun(c.written);
        EXPECT_EQ(Draws(), c.draws) << c.what;
        const auto maps = std::count_if(control.calls.begin(), control.calls.end(),
                                        [](const std::string& s) { return s.rfind("MapVertexBuffer", 0) == 0; });
        // One mapping serves the whole run however many draws it is cut into; the second, where
        // expected, belongs to the batch before it.
        EXPECT_EQ(maps, c.batchedBefore ? 2 : 1) << c.what;
        // With nothing written, the last recorded draw is that of the earlier batch, whose
        // vertices carry no index.
        if (c.written) {
            V first;
            std::memcpy(&first, control.lastDrawBytes.data(), sizeof first);
            EXPECT_EQ(first.index, c.lastDrawFirst) << c.what;
        }
        GR_D3D_EndVertexFrame();
    }
    // A run goes on in the buffer in use without discarding what this frame drew from it;
    // more than the largest run, or a run inside a run, is refused.
    control.calls.clear();
    // The argument is evaluated first, so the run begins before it ends. A null result would end
    // it with 0 vertices instead of 3.
    GR_D3D_EndVertexRun(3 * !!GR_D3D_BeginVertexRun(texA, 24, 6));
    ASSERT_NE(GR_D3D_BeginVertexRun(texA, 24, 6), nullptr);
    EXPECT_EQ(GR_D3D_BeginVertexRun(texA, 24, 6), nullptr);
    // The refused inner run leaves the outer one open, and this closes it without a draw.
    GR_D3D_EndVertexRun(0);
    EXPECT_EQ(GR_D3D_BeginVertexRun(texA, 24, kMaxRunVertices + 1), nullptr);
    std::vector<std::string> maps;
    for (const std::string& call : control.calls)
        if (call.rfind("MapVertexBuffer", 0) == 0) maps.push_back(call);
    // Four runs were asked for and two were mapped, so a refused run doesn't map anything.
    ASSERT_EQ(maps.size(), 2u);
    unsigned buffer[2] = {};
    size_t offset[2] = {}, bytes[2] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(std::sscanf(maps[i].c_str(), "MapVertexBuffer %u %zu %zu", &buffer[i], &offset[i], &bytes[i]), 3);
    EXPECT_EQ(buffer[1], buffer[0]);
    // The next run starts after the 3 vertices written (3 * 24 = 72 bytes), not after the 6
    // reserved (144 bytes): the unused tail is given back.
    EXPECT_EQ(offset[1], offset[0] + 72);
    EXPECT_EQ(maps[1].find("discard"), std::string::npos) << maps[1];
}

// The format is turned down at the flush and not at the allocation, which still returns a pointer.
TEST_F(GpuBatchTest, UnknownVertexFormatDrawsNothing) {
    void* p = GR_D3D_AllocVertices(kPrimTriangles, nullptr, 0x1000005, 3);
    ASSERT_NE(p, nullptr);
    GR_D3D_FlushVertices();
    EXPECT_EQ(control.draws, 0);
}

TEST_F(GpuBatchTest, UniformBlocksHaveTheirByteLayouts) {
    GR_D3D_SetRenderState(13, 1);           // fog on
    GR_D3D_SetRenderState(15, 0x00336699);  // fog colour 0xBBGGRR
    GR_D3D_SetRenderState(5, 1);            // alpha test on
    GR_D3D_SetRenderState(10, 51);          // reference 51 / 255
    // Equal start and end make the length of the fog range zero, the case in which a plain
    // division would fail.
    float start = 10.0f, end = 10.0f;
    int bits;
    // Render states are ints, so a float state is passed as its bit pattern; a cast would store
    // the number 10 instead.
    std::memcpy(&bits, &start, 4);
    GR_D3D_SetRenderState(17, bits);
    std::memcpy(&bits, &end, 4);
    GR_D3D_SetRenderState(18, bits);
    GR_D3D_SetRenderState(21, 0);

    uint8_t pixel[kPixelMaterialBytes];
    GR_D3D_BuildPixelMaterial(pixel);
    auto i32 = [](const uint8_t* p, int off) {
        int v;
        std::memcpy(&v, p + off, 4);
        return v;
    };
    auto f32 = [](const uint8_t* p, int off) {
        float v;
        std::memcpy(&v, p + off, 4);
        return v;
    };
    EXPECT_EQ(i32(pixel, 0), 1);
    // The colour is stored as 0xBBGGRR but laid out red first, so 0x336699 gives 0x99, 0x66, 0x33
    // at offsets 4, 8 and 12.
    EXPECT_FLOAT_EQ(f32(pixel, 4), 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(f32(pixel, 8), 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(f32(pixel, 12), 0x33 / 255.0f);
    EXPECT_EQ(i32(pixel, 16), 1);
    EXPECT_FLOAT_EQ(f32(pixel, 20), 51 / 255.0f);

    uint8_t vertex[kVertexMaterialBytes];
    GR_D3D_BuildVertexMaterial(vertex);
    EXPECT_EQ(i32(vertex, 0), 0);
    EXPECT_EQ(i32(vertex, 4), 1);
    EXPECT_FLOAT_EQ(f32(vertex, 8), 10.0f);
    EXPECT_FLOAT_EQ(f32(vertex, 12), 1.0f);  // an empty fog range gives 1, not infinity

    GR_D3D_DefinePointLight(3, 1, 2, 3, 50, 0x0000FF);
    // Light 4 is defined but not enabled, so its slot must still read as off in the block.
    GR_D3D_DefineDirectionalLight(4, 0, 0, 1, 0xFF0000);
    GR_D3D_EnableLight(3, true);
    uint8_t lights[kLightsBlockBytes];
    GR_D3D_BuildLightsBlock(lights);
    const float off[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    const float point3[8] = {1, 2, 3, 50, 1, 0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) {
            // Eight directional slots of 32 bytes start at 16, which puts the point lights at 16 +
            // 8 * 32 = 272; point light 3 is at 272 + 96 = 368.
            EXPECT_FLOAT_EQ(f32(lights, 16 + i * 32 + k * 4), off[k]) << "directional " << i;
            EXPECT_FLOAT_EQ(f32(lights, 272 + i * 32 + k * 4), i == 3 ? point3[k] : off[k]) << "point " << i;
        }
    }
    // Puts the store back to its initial state, so the fog and alpha test set above don't carry
    // over into another test.
    GR_D3D_InitStateStore();
}

TEST_F(GpuBatchTest, StateStoreRules) {
    GR_D3D_InitStateStore();
    // Commits everything first so that the dirty mask starts at 0 and the checks below see their
    // own changes alone.
    GR_D3D_CommitStates(true);
    // Ignored ids change nothing.
    GR_D3D_SetRenderState(11, 3);
    GR_D3D_SetRenderState(33, 1);
    EXPECT_EQ(GR_D3D_DirtyMask(), 0u);
    // Depth test carries depth writing outside layers mode.
    GR_D3D_SetRenderState(1, 1);
    EXPECT_EQ(GR_D3D_GetRenderState(4), 1);
    GR_D3D_SetRenderState(1, 0);
    EXPECT_EQ(GR_D3D_GetRenderState(4), 0);
    GR_D3D_CommitStates(true);
    // A sampler state of a stage without a texture is stored but dirties nothing; binding a
    // texture there later does.
    GR_D3D_SetSamplerState(2, 0, 0);
    EXPECT_EQ(GR_D3D_DirtyMask(), 0u);
    GR_D3D_SetTexture(2, texA);
    // The sampler bits are shifted by the stage number, so stage 2 is the first sampler bit moved
    // up by two.
    EXPECT_EQ(GR_D3D_DirtyMask(), kDirtySampler0 << 2);
    control.calls.clear();
    GR_D3D_CommitStates(true);
    // One dirty sampler must lead to one device call, even though the texture was newly bound too.
    ASSERT_EQ(control.calls.size(), 1u);
    EXPECT_EQ(control.calls[0], "SetSampler 2 min 1 mag 0 mip 0 aniso 0/1 clamp 1 1");
}

TEST_F(GpuBatchTest, ValueMappings) {
    struct Case {
        // Alpha blending can't use colour factors, so 3, 4, 9 and 10 turn into their alpha
        // counterparts 5, 6, 7 and 8. Inputs outside a mapping fall back to a fixed value: 1 for
        // blending, 8 (always pass) for comparing and 1 (keep) for stencil operations.
        int in, blend, blendAlpha, compare, stencil;
    } cases[] = {
        {0, 1, 1, 8, 1},  {1, 1, 1, 1, 1},  {2, 2, 2, 2, 2},   {3, 3, 5, 3, 3},   {4, 4, 6, 4, 4},
        {5, 5, 5, 5, 5},  {6, 6, 6, 6, 6},  {7, 7, 7, 7, 7},   {8, 8, 8, 8, 8},   {9, 9, 7, 8, 1},
        {10, 10, 8, 8, 1}, {11, 11, 11, 8, 1}, {12, 1, 1, 8, 1}, {14, 14, 14, 8, 1}, {15, 15, 15, 8, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GR_D3D_MapBlend(c.in), c.blend) << c.in;
        EXPECT_EQ(GR_D3D_MapBlendAlpha(c.in), c.blendAlpha) << c.in;
        EXPECT_EQ(GR_D3D_MapCompareFunc(c.in), c.compare) << c.in;
        EXPECT_EQ(GR_D3D_MapStencilOp(c.in), c.stencil) << c.in;
    }
}

}  // namespace

namespace {

// Index of the first call starting with `prefix` at or after `from`; -1 when none.
int FindCall(const std::vector<std::string>& calls, const std::string& prefix, int from = 0) {
    for (int i = from; i < static_cast<int>(calls.size()); ++i)
        if (calls[static_cast<size_t>(i)].rfind(prefix, 0) == 0) return i;
    return -1;
}

// Binding a texture and drawing first gives the device a texture copy and a vertex buffer to lose.
// The rebuild is then checked by the positions of its calls in the record.
TEST_F(GpuBatchTest, LostDeviceIsRebuiltInOrderAtThePresent) {
    GR_D3D_SetTexture(1, texA);
    ASSERT_NE(texA->res, nullptr);
    // Kept now because the texture's device copy is gone after the rebuild, and its handle with
    // it.
    GpuHandle oldTexture = texA->res->texture;
    void* p = GR_D3D_AllocVertices(kPrimTriangles, texB, 24, 3);
    std::memset(p, 0, 72);
    GR_D3D_FlushVertices();
    GR_D3D_Device()->ForceLost();
    // From here on the record holds the calls of the recovery alone, so an index found in it can't
    // belong to the first device.
    control.calls.clear();
    ASSERT_TRUE(GR_D3D_Present());
    const std::vector<std::string>& c = control.calls;
    // Old objects go first (batcher, screen target, the textures' copies), then the new
    // device is made and gets its screen target and programs.
    int ring = FindCall(c, "DestroyVertexBuffer");
    int texture = FindCall(c, "DestroyTexture " + std::to_string(oldTexture));
    int device = FindCall(c, "NewDevice");
    // The search starts at the new device, so that nothing made earlier can match. The max keeps a
    // failed search, -1, from being used as an index.
    int screen = FindCall(c, "CreateTexture 64x64 levels 1 format 6 target depth", std::max(device, 0));
    int programs = FindCall(c, "CreateProgram", std::max(device, 0));
    EXPECT_GE(ring, 0);
    // These comparisons also catch absent calls: an index of -1 can't be greater than the one
    // before it, which starts from at least 0.
    EXPECT_GT(texture, ring);
    EXPECT_GT(device, texture);
    EXPECT_GT(screen, device);
    EXPECT_GT(programs, screen);
    EXPECT_EQ(FindCall(c, "Present"), -1);  // the lost frame is not shown
    EXPECT_TRUE(GR_D3D_DeviceReady());
    EXPECT_EQ(texA->res, nullptr);
    EXPECT_NE(texA->pixels, nullptr);
    // The next use uploads the kept pixels again.
    GR_D3D_SetTexture(1, texA);
    ASSERT_NE(texA->res, nullptr);
    // The handle is read again from the texture, since binding it has made a new device copy.
    EXPECT_GE(FindCall(c, "UploadTexture " + std::to_string(texA->res->texture)), 0);
}

}  // namespace
