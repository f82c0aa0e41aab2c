// Sprite-like quads a frame into a 256 x 256 target on the offscreen GL driver: 10,000
// rotated, scaled page-entry draws (TPE_Draw, one texture page) against the same quads from a
// plain loop with the same maths written into one mapped buffer and drawn by one draw call
// with the same program. The "Churn" variant switches blending every 100 draws through the
// state store and reports the draws a frame takes. Each frame ends with a finish of the GPU.
// Times are wall-clock: the software rasteriser draws on threads of its own.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "bench_main.h"
#include "platform/platform.h"
#include "raw_quads.h"

namespace {

constexpr int kDraws = 10000;

using benchraw::Vertex;

struct Scene {
    int texture = -1;
    TPageEntry entry{};
    bool ready = false;

    Scene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 256, 256}, kWindowHidden)) return;
        GR_D3D_InitDevice(256, 256, 0);
        if (!GR_D3D_DeviceReady()) return;
        std::vector<uint32_t> page(64 * 64, 0xFF80C0FFu);
        texture = Texture_CreateFromPixels(64, 64, page.data(), static_cast<int>(page.size() * 4));
        entry = {8, 8, 16, 16, 2, 2, 16, 16, 20, 20, static_cast<int16_t>(texture)};
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_SetRenderState(8, 0);
        GR_D3D_SetRenderState(21, 0);
        // The state store tells the batcher when a change must end the open batch.
        BatchHooks hooks;
        hooks.stateAnyDirty = [] { return GR_D3D_DirtyMask() != 0; };
        GR_D3D_SetBatchHooks(hooks);
        const float ortho[16] = {2.0f / 256, 0, 0, 0, 0, -2.0f / 256, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        GR_D3D_SetMatrix(kMatrixProjection, ortho);
        // One frame first, so that neither side pays for the program's first use.
        GR_D3D_BeginScene();
        TPE_Draw(&entry, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
        ready = true;
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// Where sprite i goes, how big and how turned.
struct Placement {
    float x, y, scale, angle;
};
Placement Place(int i)
{
    return {float((i * 37) % 256), float((i * 91) % 256), 0.5f + float(i % 7) * 0.25f, float(i % 360) * 0.0174533f};
}

void Pages(benchmark::State& state, bool churn)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, 256, 256);
        for (int i = 0; i < kDraws; ++i) {
            if (churn && i % 100 == 0) GR_D3D_SetRenderState(12, (i / 100) % 2);
            const Placement p = Place(i);
            TPE_Draw(&s.entry, 10, 10, p.x, p.y, p.scale, p.scale, p.angle, 0xFFFFFF, 1);
        }
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    const int drawsBefore = GR_D3D_BatchStats().drawCalls;
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * kDraws);
    state.counters["draws_per_frame"] =
        static_cast<double>(GR_D3D_BatchStats().drawCalls - drawsBefore) / static_cast<double>(state.iterations());
    GR_D3D_SetRenderState(12, 0);
}

void Raw(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    const size_t bytes = size_t(kDraws) * 6 * sizeof(Vertex);
    GpuHandle buffer = device->CreateVertexBuffer(bytes, true);
    const GpuVertexLayout layout = benchraw::TexturedLayout();
    GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    const TextureEntry* t = Texture_GetEntry(s.texture);
    const TPageEntry& e = s.entry;
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, 256, 256);
    GR_D3D_SetTexture(0, t->texture);
    GR_D3D_CommitStates(true);
    int draws = 0;
    for (auto _ : state) {
        auto* v = static_cast<Vertex*>(device->MapVertexBuffer(buffer, 0, bytes, true));
        const float u0 = e.x * t->inverseWidth, u1 = (e.x + e.w) * t->inverseWidth;
        const float v0 = e.y * t->inverseHeight, v1 = (e.y + e.h) * t->inverseHeight;
        for (int i = 0; i < kDraws; ++i, v += 6) {
            const Placement p = Place(i);
            const float left = (e.x_offset - 10) * p.scale, top = (e.y_offset - 10) * p.scale;
            const float right = left + e.crop_width * p.scale, bottom = top + e.crop_height * p.scale;
            benchraw::WriteTurnedQuad(v, p.x, p.y, left, top, right, bottom, p.angle, u0, v0, u1, v1);
        }
        device->UnmapVertexBuffer(buffer);
        device->Draw(kPrimTriangles, program, layout, buffer, 0, kDraws * 6);
        ++draws;
        device->Finish();
    }
    GR_D3D_EndScene();
    device->DestroyVertexBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * kDraws);
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
}

void BM_PageDraws(benchmark::State& state) { Pages(state, false); }
void BM_RawSpriteQuads(benchmark::State& state) { Raw(state); }
void BM_PageDrawsChurn(benchmark::State& state) { Pages(state, true); }

BENCHMARK(BM_PageDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSpriteQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageDrawsChurn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, [] { Texture_FreeAll(); GR_D3D_Shutdown(); });
}
