// Tiled draws of 1-pixel tiles filling an N x N viewport on the offscreen GL driver: a whole
// texture (`Texture_DrawTiled`, as draw_surface_tiled) and a page entry (`CSprite::DrawTiled`, as
// draw_sprite_tiled), one draw a frame, N x N tiles; and a nine-slice of 1-pixel repeated slices
// drawn N x N (N x N tiles, less its corners). Reports tiles a second and the draws a
// frame takes; each frame ends with a finish of the GPU, so the software rasteriser's own cost
// for each tile is in the time. The second argument is the road: 1 lays tiles of one texel that
// meet as one quad a run, 0 every tile on its own. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/nine_slice.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "bench_main.h"
#include "platform/platform.h"

namespace {

constexpr int kWindow = 1024;

struct Scene {
    int texture = -1, panelTexture = -1;
    TPageEntry entry{}, panelEntry{};
    CSprite dot, panel;
    SpriteNineSlice slices;
    bool ready = false;

    Scene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, kWindow, kWindow}, kWindowHidden)) return;
        if (!GR_D3D_Init(kWindow, kWindow, 0) || !GR_D3D_DeviceReady()) return;
        const uint32_t texel = 0xFF40C020u;
        texture = Texture_CreateFromPixels(1, 1, &texel, 4);
        if (texture < 0) return;
        entry = {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, static_cast<int16_t>(texture)};
        dot.width = dot.height = 1;
        dot.frameCount = 1;
        dot.pageEntries = {&entry};
        const std::vector<uint32_t> panelTexels(9, texel);
        panelTexture = Texture_CreateFromPixels(3, 3, panelTexels.data(), 36);
        if (panelTexture < 0) return;
        panelEntry = {0, 0, 3, 3, 0, 0, 3, 3, 3, 3, static_cast<int16_t>(panelTexture)};
        panel.width = panel.height = 3;
        panel.frameCount = 1;
        panel.pageEntries = {&panelEntry};
        slices.left = slices.top = slices.right = slices.bottom = 1;
        slices.enabled = true;
        for (int32_t& m : slices.tileModes) m = 1;  // repeat
        panel.nineSlice = &slices;
        NineSlice_InstallHooks();
        ready = g_SpriteDrawHooks.drawNineSlice != nullptr;
    }
    ~Scene()
    {
        dot.pageEntries.clear();
        panel.pageEntries.clear();
        panel.nineSlice = nullptr;
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

enum class Kind { WholeTexture, Page, NineSlice };

void Tiles(benchmark::State& state, Kind kind)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const auto n = static_cast<int>(state.range(0));
    TiledDraw_SetJoinedRuns(state.range(1) != 0);
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_SetViewport(0, 0, n, n);
        GR_SetViewArea2D(0, 0, static_cast<float>(n), static_cast<float>(n), 0);
        if (kind == Kind::NineSlice)
            g_SpriteDrawHooks.drawNineSlice(&s.panel, 0, 0, static_cast<float>(n), static_cast<float>(n), 0, 0xFFFFFF, 1,
                                            0, true);
        else if (kind == Kind::WholeTexture)
            Texture_DrawTiled(s.texture, 0, 0, 0, 0, 1, 1, true, true, 0, 0, static_cast<float>(n), static_cast<float>(n),
                              0xFFFFFF, 1);
        else
            s.dot.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, static_cast<float>(n), static_cast<float>(n), 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    const int drawsBefore = GR_D3D_BatchStats().drawCalls;
    for (auto _ : state) frame();
    TiledDraw_SetJoinedRuns(true);
    state.SetItemsProcessed(state.iterations() * int64_t{n} * n);
    state.counters["draws_per_frame"] =
        static_cast<double>(GR_D3D_BatchStats().drawCalls - drawsBefore) / static_cast<double>(state.iterations());
}

void BM_TextureTiles(benchmark::State& state) { Tiles(state, Kind::WholeTexture); }
void BM_PageTiles(benchmark::State& state) { Tiles(state, Kind::Page); }
void BM_NineSliceTiles(benchmark::State& state) { Tiles(state, Kind::NineSlice); }

BENCHMARK(BM_TextureTiles)->ArgsProduct({{64, 512}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageTiles)->ArgsProduct({{64, 512}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NineSliceTiles)->ArgsProduct({{64, 512}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, [] { Texture_FreeAll(); GR_Shutdown(); });
}
