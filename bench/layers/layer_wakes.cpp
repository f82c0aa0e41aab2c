// Waking a large layer's sleeping instances: 20,000 instances of one layer (a room made with
// layers) are put to sleep, then woken one by one as instance_activate_all or a region wake
// does, either in the layer's own order ("InOrder") or in an order unlike it ("RandomOrder",
// as after a region deactivation over instances placed at random). An iteration is the wakes
// plus the cost the next walk of the layer pays to find them in order; putting them to sleep
// is not timed. Argument: the number of instances.
#include <algorithm>
#include <cstdint>

#include "layers/layers.h"
#include "layers/room_layers.h"
#include "room_bench.h"
#include "script/instance.h"

namespace {

using namespace room_bench;

constexpr int kWakeInstances = 20000;

struct WakeWorld {
    pwtest::Bytes file;
    std::vector<CInstance*> instances;  // in the layer's order
    CLayer* layer = nullptr;
    WakeWorld() {
        pwtest::GameDataWriter w;
        pwtest::RoomDef room = BoxGame(w);
        room.flags = 2u << 16;  // an entry with its layer list
        pwtest::RoomLayerDef boxes;
        boxes.name = "Boxes";
        boxes.id = 1;
        boxes.depth = 0;
        room.layers.push_back(boxes);
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().majorVersion = 2;
        w.header().lastInstanceId = 100001;
        file = w.Build();
        StartGame(file);
        layer = Layer_FindByName(g_RunRoom, "Boxes");
        for (int i = 0; i < kWakeInstances; ++i) {
            const auto [x, y] = BoxAt(i);
            CInstance* inst = g_RunRoom->CreateInstanceDepth(x, y, 0, 0);
            Layer_RemoveInstance(g_RunRoom, inst);
            Layer_AddInstanceToLayer(g_RunRoom, layer, inst);
        }
        for (CLayerElementBase* e = layer->first; e; e = e->next)
            if (e->kind == LAYER_ELEMENT_INSTANCE) instances.push_back(static_cast<CLayerInstanceElement*>(e)->instance);
    }
};

WakeWorld& TheWorld() {
    static WakeWorld w;
    return w;
}

void Shuffle(std::vector<CInstance*>* order, uint32_t seed) {
    for (size_t i = order->size() - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap((*order)[i], (*order)[(seed >> 8) % (i + 1)]);
    }
}

void Wakes(benchmark::State& state, bool randomOrder) {
    WakeWorld& world = TheWorld();
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<CInstance*> wake(world.instances.begin(), world.instances.begin() + static_cast<ptrdiff_t>(n));
    std::vector<CInstance*> sleep = wake;
    Shuffle(&sleep, 777);
    if (randomOrder) Shuffle(&wake, 12345);
    for (auto _ : state) {
        state.PauseTiming();
        for (CInstance* inst : sleep) {
            inst->instFlags |= INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(g_RunRoom, inst);
        }
        state.ResumeTiming();
        for (CInstance* inst : wake) {
            inst->instFlags &= ~INSTANCE_DEACTIVATED;
            Layer_RelinkInstanceElement(g_RunRoom, inst);
        }
        benchmark::DoNotOptimize(Layer_FirstForWalk(world.layer));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_WakeRandomOrder(benchmark::State& state) { Wakes(state, true); }
void BM_WakeInOrder(benchmark::State& state) { Wakes(state, false); }
BENCHMARK(BM_WakeRandomOrder)->Arg(1000)->Arg(kWakeInstances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WakeInOrder)->Arg(1000)->Arg(kWakeInstances)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
