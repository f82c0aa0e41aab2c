// Textured 2 x 2-pixel quads a frame into a 256 x 256 target on the offscreen GL driver:
// through the batcher (GR_D3D_AllocVertices), against the same vertex bytes written into
// one mapped buffer and drawn by one draw call in the same program. The "Switch" variants
// change texture every 64 quads on both sides. Each frame ends with a finish of the GPU.
// The raw side maps its buffer the way the batcher maps its ring buffers: the first map of
// a buffer in a frame discards (orphans) the old storage. "NoOrphan" variants map without
// discarding, which the finish at the end of each frame makes safe: the cheapest a raw
// writer can be.
// Times are wall-clock: the software rasteriser draws on threads of its own.
// Run with SDL_VIDEODRIVER=offscreen.
// With PW_BENCH_NULL_GPU=1 the frames go to the recording null device instead, and under
// callgrind (bench/gfx/batch_instructions runs it so) each of the first frames of a side is
// dumped on its own: instructions per quad on the CPU side, whatever the machine's load.
#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PW_BENCH_CALLGRIND 1
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"
#include "raw_quads.h"

namespace {

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

NullGpuControl g_null;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(&g_null, w, h); }
bool UseNullDevice() {
    const char* v = std::getenv("PW_BENCH_NULL_GPU");
    return v && std::strcmp(v, "1") == 0;
}

// Frames whose instructions are dumped on their own, per side and size.
constexpr int kCountedFrames = 8;

struct Scene {
    GRTexture* textures[2] = {};
    bool ready = false;

    Scene() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (UseNullDevice()) {
            GR_D3D_SetDeviceFactory(NullDevice);
        } else {
            Platform_Install(Platform_CreateSDL());
            if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 256, 256}, kWindowHidden)) return;
        }
        GR_D3D_InitDevice(256, 256, 0);
        if (!GR_D3D_DeviceReady()) return;
        const uint32_t a[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        const uint32_t b[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFF00FFFFu, 0xFFFF00FFu};
        textures[0] = GR_D3D_CreateTextureFromPixels(a, 2, 2, nullptr);
        textures[1] = GR_D3D_CreateTextureFromPixels(b, 2, 2, nullptr);
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_SetRenderState(8, 0);
        GR_D3D_SetRenderState(21, 0);
        // One frame first, so that neither side pays for the programs' first use.
        GR_D3D_BeginScene();
        auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, textures[0], 24, 6));
        std::memset(v, 0, 6 * sizeof(Vertex));
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
        ready = true;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void WriteQuad(Vertex* v, int i) {
    int px = (i * 2) % 256, py = ((i * 2) / 256 * 2) % 256;
    float x0 = px / 128.0f - 1.0f, x1 = (px + 2) / 128.0f - 1.0f;
    float y0 = 1.0f - py / 128.0f, y1 = 1.0f - (py + 2) / 128.0f;
    v[0] = {0, 0, 0xFFFFFFFFu, x0, y0, 0};
    v[1] = {1, 0, 0xFFFFFFFFu, x1, y0, 0};
    v[2] = {0, 1, 0xFFFFFFFFu, x0, y1, 0};
    v[3] = {1, 0, 0xFFFFFFFFu, x1, y0, 0};
    v[4] = {1, 1, 0xFFFFFFFFu, x1, y1, 0};
    v[5] = {0, 1, 0xFFFFFFFFu, x0, y1, 0};
}

// Runs one frame; the first few of each benchmark are counted by callgrind one by one.
template <typename Frame>
void CountedFrame(const Frame& frame, int* counted, const char* name) {
    g_null.calls.clear();
#ifdef PW_BENCH_CALLGRIND
    bool counting = RUNNING_ON_VALGRIND && *counted < kCountedFrames;
    if (counting) CALLGRIND_ZERO_STATS;
    frame();
    if (counting) {
        CALLGRIND_DUMP_STATS_AT(name);
        ++*counted;
    }
#else
    (void)counted;
    (void)name;
    frame();
#endif
}

std::string DumpName(const benchmark::State& state, const char* side, bool switching) {
    return std::string(side) + (switching ? "Switch/" : "/") + std::to_string(state.range(0));
}

void Batched(benchmark::State& state, bool switching) {
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int quads = static_cast<int>(state.range(0));
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, 256, 256);
        for (int i = 0; i < quads; ++i) {
            GRTexture* t = s.textures[switching ? (i / 64) % 2 : 0];
            WriteQuad(static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, t, 24, 6)), i);
        }
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    // Untimed: the staging memory and the ring grow to this size once.
    frame();
    int drawsBefore = GR_D3D_BatchStats().drawCalls;
    const std::string name = DumpName(state, "batched", switching);
    int counted = 0;
    for (auto _ : state) CountedFrame(frame, &counted, name.c_str());
    state.SetItemsProcessed(state.iterations() * quads);
    state.counters["draws_per_frame"] =
        static_cast<double>(GR_D3D_BatchStats().drawCalls - drawsBefore) / static_cast<double>(state.iterations());
}

void Raw(benchmark::State& state, bool switching, bool orphan) {
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    const int quads = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(quads) * 6 * sizeof(Vertex);
    GpuHandle buffer = device->CreateVertexBuffer(bytes, true);
    const GpuVertexLayout layout = benchraw::TexturedLayout();
    GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    // The same states and target as the batched side.
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, 256, 256);
    GR_D3D_SetTexture(0, s.textures[0]);
    GR_D3D_CommitStates(true);
    int draws = 0;
    auto frame = [&] {
        auto* v = static_cast<Vertex*>(device->MapVertexBuffer(buffer, 0, bytes, orphan));
        for (int i = 0; i < quads; ++i) WriteQuad(v + 6 * i, i);
        device->UnmapVertexBuffer(buffer);
        if (switching) {
            for (int first = 0; first < quads; first += 64) {
                GR_D3D_SetTexture(0, s.textures[(first / 64) % 2]);
                int n = quads - first < 64 ? quads - first : 64;
                device->Draw(kPrimTriangles, program, layout, buffer, static_cast<size_t>(first) * 6 * 24, n * 6);
                ++draws;
            }
        } else {
            device->Draw(kPrimTriangles, program, layout, buffer, 0, quads * 6);
            ++draws;
        }
        device->Finish();
    };
    // Untimed, as on the batched side.
    frame();
    draws = 0;
    const std::string name = DumpName(state, orphan ? "raw" : "rawNoOrphan", switching);
    int counted = 0;
    for (auto _ : state) CountedFrame(frame, &counted, name.c_str());
    GR_D3D_EndScene();
    device->DestroyVertexBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * quads);
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
}

void BM_BatchedQuads(benchmark::State& state) { Batched(state, false); }
void BM_RawQuads(benchmark::State& state) { Raw(state, false, true); }
void BM_RawQuadsNoOrphan(benchmark::State& state) { Raw(state, false, false); }
void BM_BatchedQuadsSwitch(benchmark::State& state) { Batched(state, true); }
void BM_RawQuadsSwitch(benchmark::State& state) { Raw(state, true, true); }
void BM_RawQuadsSwitchNoOrphan(benchmark::State& state) { Raw(state, true, false); }

BENCHMARK(BM_BatchedQuads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchedQuadsSwitch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuadsSwitch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuadsNoOrphan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuadsSwitchNoOrphan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The device goes before the window that holds its context.
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceFactory(nullptr);
    Platform_Install(nullptr);
    return 0;
}
