// Room drawing against a plain loop: a room without layers holds 10,000 instances whose
// native Draw events each draw one filled 8 x 8 rectangle. One iteration of "DrawRoom" is a
// frame of DrawRoom (application surface, event passes, views, the copy to the window);
// "PlainLoop" makes the same GR_DrawRectangle calls under the same view set-ups from an
// array of positions, into the same targets: it clears the application surface, draws into
// it and copies it to the window, so both sides pay for the surface and the copy. Arguments:
// device (0 the recording null twin, 1 llvmpipe on the offscreen driver) and views (0 off,
// 4: four views on a quarter of the room each). Each frame on llvmpipe ends with a finish of
// the GPU; times and rates are wall-clock. On the null twin the counters are the device calls
// of one frame by name (draws, clears, targets, state sets), for comparing the two sides.
// "DrawLayeredRoom" draws the same boxes in a room made with layers (see below); a game's
// layer mode is fixed once it is loaded, so that case runs in a process of its own.
// Run with SDL_VIDEODRIVER=offscreen. The memory pools stay off (every block headed) unless
// PW_BENCH_POOLS=1 turns them on as the engine's start-up does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/game_data.h"
#include "core/memory_manager.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "layers/room_draw.h"
#include "layers/view_cameras.h"
#include "platform/platform.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "world/event_dispatch.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kWidth = 640, kHeight = 480;

NullGpuControl g_control;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(&g_control, w, h); }

void DrawBox(CInstance* self, CInstance*, void*) { GR_DrawRectangle(self->x, self->y, self->x + 8, self->y + 8, false); }

// Box i's place, spread over the room.
std::pair<float, float> BoxAt(int i) {
    return {static_cast<float>((i * 37) % (kWidth - 8)), static_cast<float>((i * 91) % (kHeight - 8))};
}

// Loads and starts the written game; object 0's Draw event draws its box.
void StartGame(const pwtest::Bytes& file) {
    if (const char* pools = std::getenv("PW_BENCH_POOLS"); pools && *pools == '1') MemoryManager::EnablePools();
    Layers_InstallWorldNeighbours();
    Caddow_SetGameImage(file.data(), file.size());
    Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
    Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
    g_GameRunning = 1;
    Run_StartGame();
    Object_Find(0)->GetOwnEvent(8, 0)->native = DrawBox;
}

// Adds the box object (a Draw event of its own) and gives the room to put its boxes in.
pwtest::RoomDef BoxGame(pwtest::GameDataWriter& w) {
    const int empty = w.AddCode("pwl_Object_box_Draw_0", pwtest::listing::End());
    pwtest::ObjectDef box;
    box.name = "box";
    box.events = {{8, 0, empty}};
    w.AddObject(box);
    pwtest::RoomDef room;
    room.width = kWidth;
    room.height = kHeight;
    return room;
}

struct World {
    pwtest::Bytes file;
    std::vector<std::pair<float, float>> positions;
    World() {
        pwtest::GameDataWriter w;
        w.AddRoom(BoxGame(w));
        w.header().roomOrder = {0};
        w.header().majorVersion = 1;
        file = w.Build();
        StartGame(file);
        for (int i = 0; i < kInstances; ++i) {
            const auto [x, y] = BoxAt(i);
            g_RunRoom->CreateInstanceDepth(x, y, 0, 0);
            positions.push_back({x, y});
        }
    }
};

World& TheWorld() {
    static World w;
    return w;
}

// The same boxes in a room made with layers, as such a game's rooms are: a background layer
// (a colour fill) at the back, then eight instance layers of kInstances / 8 boxes each, and
// the four views of the flat room's set-up, each with the camera its room entry makes. The
// room's drawing walks its layers and their elements, reading each when the walk begins and
// checking it again before use.
constexpr int kBoxLayers = 8;

struct LayeredWorld {
    pwtest::Bytes file;
    LayeredWorld() {
        pwtest::GameDataWriter w;
        pwtest::RoomDef room = BoxGame(w);
        room.flags = 2u << 16;  // an entry with its layer list
        for (int i = 0; i < 4; ++i) {
            pwtest::RoomViewDef& v = room.views[static_cast<size_t>(i)];
            v.visible = 1;
            v.xview = v.xport = (i % 2) * kWidth / 2;
            v.yview = v.yport = (i / 2) * kHeight / 2;
            v.wview = v.wport = kWidth / 2;
            v.hview = v.hport = kHeight / 2;
        }
        pwtest::RoomLayerDef back;
        back.name = "Background";
        back.id = 1;
        back.type = 1;
        back.depth = 1000;
        back.bgColour = 0xFF402010u;
        room.layers.push_back(back);
        for (int l = 0; l < kBoxLayers; ++l) {
            pwtest::RoomLayerDef layer;
            layer.name = "Boxes" + std::to_string(l);
            layer.id = 2 + l;
            layer.depth = 800 - 100 * l;
            room.layers.push_back(layer);
        }
        for (int i = 0; i < kInstances; ++i) {
            pwtest::RoomInstanceDef inst;
            const auto [x, y] = BoxAt(i);
            inst.x = static_cast<int32_t>(x);
            inst.y = static_cast<int32_t>(y);
            inst.id = 100001 + i;
            room.instances.push_back(inst);
            room.layers[static_cast<size_t>(1 + i % kBoxLayers)].instances.push_back(inst.id);
        }
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().majorVersion = 2;
        w.header().lastInstanceId = 100001 + kInstances;
        file = w.Build();
        StartGame(file);
    }
};

// The room the process draws: the first case run loads its game, and a case of the other
// kind is then skipped.
enum class RoomKind { None, Flat, Layered };

bool UseRoom(benchmark::State& state, RoomKind kind) {
    static RoomKind loaded = RoomKind::None;
    if (loaded == RoomKind::None) {
        loaded = kind;
        if (kind == RoomKind::Layered) {
            static LayeredWorld w;
        } else {
            TheWorld();
        }
    }
    if (loaded == kind) return true;
    state.SkipWithError(kind == RoomKind::Layered
                            ? "run alone: --benchmark_filter=LayeredRoom"
                            : "run apart from the layered room: --benchmark_filter='DrawRoom/|PlainLoop'");
    return false;
}

// The layered room's own views (and cameras), on or off.
void SetLayeredViews(int views) { g_RunRoom->viewsEnabled = views > 0; }

// The renderer on the chosen device for the life of one benchmark run.
struct Device {
    bool ready = false;
    explicit Device(int kind) {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(kind == 0 ? Platform_CreateNull() : Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, kWidth, kHeight}, kWindowHidden)) return;
        GR_D3D_SetDeviceFactory(kind == 0 ? NullDevice : nullptr);
        ready = GR_D3D_Init(kWidth, kHeight, 0);
    }
    ~Device() {
        Surface_FreeAll();
        Texture_FreeAll();
        GR_Shutdown();
        GR_D3D_SetDeviceFactory(nullptr);
        Platform_Install(nullptr);
    }
};

void SetViews(int views) {
    CRoom* room = g_RunRoom;
    room->viewsEnabled = views > 0;
    for (int i = 0; i < 8; ++i) {
        CRoomView& v = room->views[i];
        v = CRoomView{};
        if (i >= views) continue;
        v.visible = 1;
        v.xview = static_cast<float>((i % 2) * kWidth / 2);
        v.yview = static_cast<float>((i / 2) * kHeight / 2);
        v.wview = kWidth / 2.0f;
        v.hview = kHeight / 2.0f;
        v.xport = (i % 2) * kWidth / 2;
        v.yport = (i / 2) * kHeight / 2;
        v.wport = kWidth / 2;
        v.hport = kHeight / 2;
    }
}

// The null twin's device calls of the last frame, by name.
std::map<std::string, int> g_frameCalls;

void EndFrame(int device) {
    GR_D3D_FlushVertices();
    End_Frame(false);
    if (device == 1) GR_D3D_Device()->Finish();
    g_frameCalls.clear();
    if (device == 0)
        for (const std::string& call : g_control.calls) ++g_frameCalls[call.substr(0, call.find(' '))];
    g_control.calls.clear();
}

// Frames of one side on the device and views the arguments name.
template <class DrawFrame>
void Frames(benchmark::State& state, DrawFrame drawFrame, RoomKind kind = RoomKind::Flat) {
    const int device = static_cast<int>(state.range(0)), views = static_cast<int>(state.range(1));
    if (!UseRoom(state, kind)) return;
    Device d(device);
    if (!d.ready) {
        state.SkipWithError("no renderer");
        return;
    }
    if (kind == RoomKind::Layered)
        SetLayeredViews(views);
    else
        SetViews(views);
    // Frames in the steady state: the first ones make the vertex ring and have the
    // rasteriser compile its shader variants.
    for (int i = 0; i < 3; ++i) {
        Start_Frame();
        drawFrame(views);
        EndFrame(device);
    }
    for (auto _ : state) {
        Start_Frame();
        drawFrame(views);
        EndFrame(device);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
    for (const auto& [name, count] : g_frameCalls) state.counters[name] = count;
}

// Both devices, views off and on; wall-clock times, as the GPU works beside the main thread.
void DevicesAndViews(benchmark::internal::Benchmark* b) {
    b->Args({0, 0})->Args({0, 4})->Args({1, 0})->Args({1, 4})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_DrawRoom(benchmark::State& state) {
    Frames(state, [](int) { DrawRoom(); });
}
BENCHMARK(BM_DrawRoom)->Apply(DevicesAndViews);

void BM_PlainLoop(benchmark::State& state) {
    Frames(state, [](int views) {
        if (!Surface_Exists(g_ApplicationSurface)) Surface_CreateApplication(kWidth, kHeight);
        Surface_SetTarget(0, g_ApplicationSurface);
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour | kClearDepth);
        for (int i = 0; i < (views ? views : 1); ++i) {
            const CRoomView& v = g_RunRoom->views[i];
            if (views) {
                GR_SetViewport(v.xport, v.yport, v.wport, v.hport);
                GR_SetViewArea2D(v.xview, v.yview, v.wview, v.hview, 0);
            } else {
                GR_SetViewport(0, 0, kWidth, kHeight);
                GR_SetViewArea2D(0, 0, kWidth, kHeight, 0);
            }
            for (auto [x, y] : TheWorld().positions) GR_DrawRectangle(x, y, x + 8, y + 8, false);
        }
        Surface_ResetTarget();
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea2D(0, 0, kWidth, kHeight, 0);
        Room_DrawApplicationSurface(g_ApplicationSurface, 0, 0, kWidth, kHeight, false, 0, true);
    });
}
BENCHMARK(BM_PlainLoop)->Apply(DevicesAndViews);

void BM_DrawLayeredRoom(benchmark::State& state) {
    Frames(state, [](int) { DrawRoom(); }, RoomKind::Layered);
}
BENCHMARK(BM_DrawLayeredRoom)->Apply(DevicesAndViews);

}  // namespace

BENCHMARK_MAIN();
