// What the room-drawing benches share: a game whose object draws one filled 8 x 8 box in its
// native Draw event, kInstances boxes spread over a 640 x 480 room, the device a run draws on
// (0 the recording null twin, 1 llvmpipe on the offscreen driver), and the frame loop both
// sides of a comparison run. The plain side makes the same GR_DrawRectangle calls under the
// same view set-ups from an array of positions, into the same targets (it clears the
// application surface, draws into it and copies it to the window), so both sides pay for the
// surface and the copy. Each frame on llvmpipe ends with a finish of the GPU; times and rates
// are wall-clock. On the null twin the counters are the device calls of one frame by name.
// A game's layer mode is fixed once it is loaded, so a room with layers and one without are
// benched by programs of their own. The memory pools stay off (every block headed) unless
// PW_BENCH_POOLS=1 turns them on as the engine's start-up does.
#pragma once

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

namespace room_bench {

constexpr int kInstances = 10000;
constexpr int kWidth = 640, kHeight = 480;

inline NullGpuControl g_control;
inline std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(&g_control, w, h); }

inline void DrawBox(CInstance* self, CInstance*, void*) { GR_DrawRectangle(self->x, self->y, self->x + 8, self->y + 8, false); }

// Box i's place, spread over the room.
inline std::pair<float, float> BoxAt(int i) {
    return {static_cast<float>((i * 37) % (kWidth - 8)), static_cast<float>((i * 91) % (kHeight - 8))};
}

// Loads and starts the written game; object 0's Draw event draws its box.
inline void StartGame(const pwtest::Bytes& file) {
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
inline pwtest::RoomDef BoxGame(pwtest::GameDataWriter& w) {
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

// The null twin's device calls of the last frame, by name.
inline std::map<std::string, int> g_frameCalls;

inline void EndFrame(int device) {
    GR_D3D_FlushVertices();
    End_Frame(false);
    if (device == 1) GR_D3D_Device()->Finish();
    g_frameCalls.clear();
    if (device == 0)
        for (const std::string& call : g_control.calls) ++g_frameCalls[call.substr(0, call.find(' '))];
    g_control.calls.clear();
}

// Frames of one side on the device and views the arguments name: load makes the room (once
// per process), setViews turns its views on or off.
template <class Load, class SetViews, class DrawFrame>
void Frames(benchmark::State& state, Load load, SetViews setViews, DrawFrame drawFrame) {
    const int device = static_cast<int>(state.range(0)), views = static_cast<int>(state.range(1));
    load();
    Device d(device);
    if (!d.ready) {
        state.SkipWithError("no renderer");
        return;
    }
    setViews(views);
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

// One frame of the plain side: the boxes at the given positions under the room's views.
inline void PlainFrame(int views, const std::vector<std::pair<float, float>>& positions) {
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
        for (auto [x, y] : positions) GR_DrawRectangle(x, y, x + 8, y + 8, false);
    }
    Surface_ResetTarget();
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetViewArea2D(0, 0, kWidth, kHeight, 0);
    Room_DrawApplicationSurface(g_ApplicationSurface, 0, 0, kWidth, kHeight, false, 0, true);
}

// Both devices, views off and on; wall-clock times, as the GPU works beside the main thread.
inline void DevicesAndViews(benchmark::internal::Benchmark* b) {
    b->Args({0, 0})->Args({0, 4})->Args({1, 0})->Args({1, 4})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace room_bench
