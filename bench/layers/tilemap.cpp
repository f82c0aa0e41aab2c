// A 256 x 256 tilemap of 16-pixel tiles seen through a 1920 x 1080 view: one frame of
// "Tilemap" is `Room_DrawTilemap` of the map; one of "RawQuads" fills the same quads (same
// cells, same texture coordinates, 24-byte vertices written each frame) into a mapped buffer
// on the same context and draws them with the same program, one draw per 16380 vertices
// (the whole quads of a batch).
// Items are cells drawn, so items per second read as cells per second. Argument: device
// (0 the recording null twin, 1 llvmpipe on the offscreen driver); each llvmpipe frame ends
// with a finish of the GPU, times are wall-clock. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "assets/background.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "layers/layer_records.h"
#include "layers/tilemap_draw.h"
#include "platform/platform.h"
#include "../gfx/raw_quads.h"

namespace {

constexpr int kMap = 256, kTile = 16, kViewW = 1920, kViewH = 1080, kColumns = 16, kTiles = 256;
// The rectangle being drawn: one full-HD view at the room's origin.
constexpr float kRect[4] = {0, 0, kViewW, kViewH};

using benchraw::Vertex;

NullGpuControl g_control;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(&g_control, w, h); }

// The renderer, the tile set (a 256 x 256 image of 16 x 16 tiles, each index showing its own
// tile) and the map of one benchmark run.
struct Scene {
    bool ready = false;
    std::vector<uint32_t> ids;
    CBackground* set = nullptr;
    CLayerTilemapElement map;

    explicit Scene(int kind)
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(kind == 0 ? Platform_CreateNull() : Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, kViewW, kViewH}, kWindowHidden)) return;
        GR_D3D_SetDeviceFactory(kind == 0 ? NullDevice : nullptr);
        if (!GR_D3D_Init(kViewW, kViewH, 0) || !GR_D3D_DeviceReady()) return;
        std::vector<uint32_t> pixels(kColumns * kTile * kColumns * kTile);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        set = new CBackground;  // the background table owns it once added
        set->texture = Texture_CreateFromPixels(kColumns * kTile, kColumns * kTile, pixels.data(),
                                                static_cast<int>(pixels.size() * 4));
        set->tileWidth = set->tileHeight = kTile;
        set->columns = kColumns;
        set->tileCount = kTiles;
        set->framesPerTile = 1;
        ids.resize(kTiles);
        for (int i = 0; i < kTiles; ++i) ids[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
        set->tileIds = ids.data();
        map.tileSet = Background_Add(set, "tiles");
        Tilemap_Allocate(&map, kMap, kMap);
        // Every cell shows a tile; one in eight is mirrored, flipped or turned.
        for (int i = 0; i < kMap * kMap; ++i)
            map.cells[i] = (1 + static_cast<uint32_t>(i * 7919 % (kTiles - 1))) | ((i % 8 == 0 ? i / 8 % 8 : 0u) << 28);
        g_ViewArea = {0, 0, kViewW, kViewH, 0};
        ready = set->texture >= 0;
    }
    ~Scene()
    {
        delete[] map.cells;
        map.cells = nullptr;
        Background_FreeAll();
        Texture_FreeAll();
        GR_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        Platform_Install(nullptr);
    }
};

void EndFrame(int device)
{
    GR_D3D_EndScene();
    if (device == 1) GR_D3D_Device()->Finish();
    g_control.calls.clear();
}

void BM_Tilemap(benchmark::State& state)
{
    const int device = static_cast<int>(state.range(0));
    Scene s(device);
    if (!s.ready) {
        state.SkipWithError("no renderer");
        return;
    }
    int cells = 0;
    for (auto _ : state) {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, kViewW, kViewH);
        cells = Room_DrawTilemap(kRect, nullptr, &s.map, 0, 0, 0);
        EndFrame(device);
    }
    state.SetItemsProcessed(state.iterations() * cells);
    state.counters["cells_per_frame"] = cells;
}

// The same visible cells as quads with the same corners and texture coordinates, written
// straight into a mapped buffer.
void BM_RawQuads(benchmark::State& state)
{
    const int device = static_cast<int>(state.range(0));
    Scene s(device);
    if (!s.ready) {
        state.SkipWithError("no renderer");
        return;
    }
    IGpuDevice* gpu = GR_D3D_Device();
    const int cols = std::min(kMap, (kViewW + kTile) / kTile), rows = std::min(kMap, (kViewH + kTile) / kTile);
    const int cells = cols * rows;
    // Whole quads per draw: a draw that ended inside a triangle would shift every later
    // triangle of the list onto the wrong vertices.
    constexpr int kBlock = kMaxBatchVertices / 6 * 6;
    const size_t bytes = static_cast<size_t>(cells) * 6 * sizeof(Vertex);
    GpuHandle buffer = gpu->CreateVertexBuffer(bytes, true);
    const GpuVertexLayout layout = benchraw::TexturedLayout();
    GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    const TextureEntry* t = Texture_GetEntry(s.set->texture);
    TilesetUV uv;
    Room_GetTilesetUV(s.set, &uv);
    for (auto _ : state) {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, kViewW, kViewH);
        GR_D3D_SetTexture(0, t->texture);
        GR_D3D_CommitStates(true);
        auto* v = static_cast<Vertex*>(gpu->MapVertexBuffer(buffer, 0, bytes, true));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c, v += 6) {
                const uint32_t w = s.map.cells[static_cast<size_t>(r) * kMap + c];
                const uint32_t tile = s.ids[w & kTileIndexMask];
                float uL = static_cast<float>(tile % kColumns) * uv.ustride + uv.u0, uR = uL + uv.uw;
                float vT = static_cast<float>(tile / kColumns) * uv.vstride + uv.v0, vB = vT + uv.vh;
                if (w & kTileMirror) std::swap(uL, uR);
                if (w & kTileFlip) std::swap(vT, vB);
                float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
                if (w & kTileRotate) {
                    const float o[2] = {tl[0], tl[1]};
                    tl[0] = bl[0], tl[1] = bl[1];
                    bl[0] = br[0], bl[1] = br[1];
                    br[0] = tr[0], br[1] = tr[1];
                    tr[0] = o[0], tr[1] = o[1];
                }
                const float x0 = static_cast<float>(c * kTile), y0 = static_cast<float>(r * kTile);
                const float x1 = x0 + kTile, y1 = y0 + kTile;
                v[0] = {tl[0], tl[1], 0xFFFFFFFFu, x0, y0, 0};
                v[1] = {tr[0], tr[1], 0xFFFFFFFFu, x1, y0, 0};
                v[2] = {bl[0], bl[1], 0xFFFFFFFFu, x0, y1, 0};
                v[3] = v[2];
                v[4] = v[1];
                v[5] = {br[0], br[1], 0xFFFFFFFFu, x1, y1, 0};
            }
        gpu->UnmapVertexBuffer(buffer);
        for (int first = 0; first < cells * 6; first += kBlock)
            gpu->Draw(kPrimTriangles, program, layout, buffer, static_cast<size_t>(first) * sizeof(Vertex),
                      std::min(kBlock, cells * 6 - first));
        EndFrame(device);
    }
    gpu->DestroyVertexBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * cells);
    state.counters["cells_per_frame"] = cells;
}

BENCHMARK(BM_Tilemap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
