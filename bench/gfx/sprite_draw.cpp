// Sprites a frame through `CSprite::Draw` on the offscreen GL driver (256 x 256 view): 10,000
// draws, half of them far outside the view and culled by their radius, all of one sprite or
// alternating between two sprites on two textures. The raw side writes the same visible quads
// (same maths) into one mapped buffer on the same context and draws them with the same
// program: one draw for one texture, one per quad with a texture switch for two. Reports
// ns/sprite through items per second and the draws a frame takes. Each frame ends with a
// finish of the GPU; times are wall-clock (the software rasteriser has threads of its own).
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/sprite.h"
#include "raw_quads.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "bench_main.h"
#include "platform/platform.h"

namespace {

constexpr int kDraws = 10000;
constexpr float kDegToRad = 3.1415927f / 180.0f;

using benchraw::Vertex;

struct Scene {
    int textures[2] = {-1, -1};
    TPageEntry entries[2]{};
    CSprite sprites[2];
    bool ready = false;

    Scene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 256, 256}, kWindowHidden)) return;
        if (!GR_D3D_Init(256, 256, 0) || !GR_D3D_DeviceReady()) return;
        for (int k = 0; k < 2; ++k) {
            std::vector<uint32_t> page(64 * 64, k ? 0xFF80C0FFu : 0xFFFFC080u);
            textures[k] = Texture_CreateFromPixels(64, 64, page.data(), static_cast<int>(page.size() * 4));
            entries[k] = {8, 8, 16, 16, 2, 2, 16, 16, 20, 20, static_cast<int16_t>(textures[k])};
            CSprite& s = sprites[k];
            s.width = s.height = 20;
            s.xOrigin = s.yOrigin = 10;
            s.frameCount = 1;
            s.pageEntries = {&entries[k]};
            s.ComputeBoundingRadius();
        }
        GR_D3D_BeginScene();
        sprites[0].Draw(0, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
        ready = true;
    }
    ~Scene()
    {
        for (CSprite& s : sprites) s.pageEntries.clear();
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// Sprite i: odd ones lie 1000 pixels to the right, beyond any radius.
struct Placement {
    float x, y, scale, angle;  // angle in degrees
};
Placement Place(int i)
{
    const float away = (i & 1) ? 1000.0f : 0.0f;
    return {float((i * 37) % 256) + away, float((i * 91) % 256), 0.5f + float(i % 7) * 0.25f, float(i % 360)};
}

void Sprites(benchmark::State& state, int textures)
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
            const Placement p = Place(i);
            s.sprites[textures == 2 ? (i >> 1) & 1 : 0].Draw(0, p.x, p.y, p.scale, p.scale, p.angle, 0xFFFFFF, 1);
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
}

void Raw(benchmark::State& state, int textures)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    const int visible = kDraws / 2;
    const size_t bytes = size_t(visible) * 6 * sizeof(Vertex);
    GpuHandle buffer = device->CreateVertexBuffer(bytes, true);
    const GpuVertexLayout layout = benchraw::TexturedLayout();
    GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    const TextureEntry* t[2] = {Texture_GetEntry(s.textures[0]), Texture_GetEntry(s.textures[1])};
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, 256, 256);
    GR_D3D_SetTexture(0, t[0]->texture);
    GR_D3D_CommitStates(true);
    int64_t draws = 0;
    for (auto _ : state) {
        auto* v = static_cast<Vertex*>(device->MapVertexBuffer(buffer, 0, bytes, true));
        const TPageEntry& e = s.entries[0];
        const float u0 = e.x * t[0]->inverseWidth, u1 = (e.x + e.w) * t[0]->inverseWidth;
        const float v0 = e.y * t[0]->inverseHeight, v1 = (e.y + e.h) * t[0]->inverseHeight;
        for (int i = 0; i < kDraws; i += 2, v += 6) {
            const Placement p = Place(i);
            const float left = (e.x_offset - 10) * p.scale, top = (e.y_offset - 10) * p.scale;
            const float right = left + e.crop_width * p.scale, bottom = top + e.crop_height * p.scale;
            benchraw::WriteTurnedQuad(v, p.x, p.y, left, top, right, bottom, p.angle * kDegToRad, u0, v0, u1, v1);
        }
        device->UnmapVertexBuffer(buffer);
        if (textures == 1) {
            device->Draw(kPrimTriangles, program, layout, buffer, 0, visible * 6);
            ++draws;
        } else {
            // The visible sprites alternate between the two textures, as on the engine side.
            for (int q = 0; q < visible; ++q) {
                GR_D3D_SetTexture(0, t[q & 1]->texture);
                GR_D3D_CommitStates(true);
                device->Draw(kPrimTriangles, program, layout, buffer, q * 6 * 24, 6);
                ++draws;
            }
        }
        device->Finish();
    }
    GR_D3D_EndScene();
    device->DestroyVertexBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * kDraws);
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
}

void BM_SpriteDraw_OneTexture(benchmark::State& state) { Sprites(state, 1); }
void BM_RawQuads_OneTexture(benchmark::State& state) { Raw(state, 1); }
void BM_SpriteDraw_TwoTextures(benchmark::State& state) { Sprites(state, 2); }
void BM_RawQuads_TwoTextures(benchmark::State& state) { Raw(state, 2); }

BENCHMARK(BM_SpriteDraw_OneTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuads_OneTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpriteDraw_TwoTextures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuads_TwoTextures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, [] { Texture_FreeAll(); GR_Shutdown(); });
}
