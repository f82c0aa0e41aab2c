// The effect step against a plain loop: a room of N fx layers shares N / 10 effects
// (layer i carries effect i mod N / 10), each a struct with a native "step" method that counts
// its calls. "StepEffects" is one frame's EffectsManager_StepEffects over the room as a game
// runs it frame after frame with no layer changed in between (its checks that nothing it reads
// has changed, the method calls of the effects it stepped last frame and the pool sweep);
// "DirectCalls" calls the N / 10 "step" methods directly, through the same method call. The
// argument is N (10 or 1,000).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/game_data.h"
#include "layers/effect_instances.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "layers/view_cameras.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace {

int64_t g_Steps = 0;
void F_Step(RValue&, CInstance*, CInstance*, int, RValue*) { ++g_Steps; }

constexpr int kSizes[2] = {10, 1000};

// One game of two rooms, of 10 and 1,000 fx layers; the rooms are stepped as the game holds them.
struct World {
    pwtest::Bytes file;
    std::vector<EffectInstance*> effects[2];
    CRoom* rooms[2] = {};

    World() {
        pwtest::GameDataWriter w;
        for (int n : kSizes) {
            pwtest::RoomDef room;
            room.name = "room" + std::to_string(n);
            room.flags = 2u << 16;
            for (int id = 1; id <= n; ++id) {
                pwtest::RoomLayerDef l;
                l.name = "L" + std::to_string(id);
                l.id = id;
                l.depth = id;
                room.layers.push_back(l);
            }
            w.AddRoom(room);
        }
        w.header().roomOrder = {0, 1};
        w.header().majorVersion = 2;
        file = w.Build();
        Layers_InstallWorldNeighbours();
        Caddow_SetGameImage(file.data(), file.size());
        Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        g_GameRunning = 1;
        Run_StartGame();
        for (int r = 0; r < 2; ++r) {
            const int n = kSizes[r];
            rooms[r] = Room_Data(r);
            for (int e = 0; e < n / 10; ++e) {
                TWObjectBase* host = JS_NewPlainObject();
                GC_AddRoot(host);
                TWObjectBase::AddObject(host, "step", JS_CreateBuiltinFunction(F_Step, 0, false), 0);
                auto* fx = new EffectInstance(host, nullptr);
                GC_AddRoot(fx);
                effects[r].push_back(fx);
            }
            for (int id = 1; id <= n; ++id) {
                CLayer* l = Layer_FindById(rooms[r], id);
                if (!l) continue;
                RValue v;
                v.pObj = effects[r][static_cast<size_t>(id % (n / 10))];
                v.flags = 0;
                v.kind = VALUE_OBJECT;
                l->SetEffect(&v);
                rooms[r]->AddFXLayer(id);
            }
        }
    }
};

World& TheWorld() {
    static World* w = new World();
    return *w;
}

int SizeIndex(const benchmark::State& state) { return state.range(0) <= kSizes[0] ? 0 : 1; }

void BM_StepEffects(benchmark::State& state) {
    World& w = TheWorld();
    const int r = SizeIndex(state);
    if (static_cast<int>(w.rooms[r]->fxLayers.size()) != kSizes[r]) state.SkipWithError("the room lacks its fx layers");
    g_Steps = 0;
    for (auto _ : state) EffectsManager_StepEffects(w.rooms[r]);
    state.counters["steps_per_frame"] = static_cast<double>(g_Steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepEffects)->Arg(10)->Arg(1000);

void BM_DirectCalls(benchmark::State& state) {
    World& w = TheWorld();
    const int r = SizeIndex(state);
    g_Steps = 0;
    for (auto _ : state)
        for (EffectInstance* fx : w.effects[r]) Effect_CallMethod(fx->host, "step", 0, nullptr);
    state.counters["steps_per_frame"] = static_cast<double>(g_Steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DirectCalls)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
