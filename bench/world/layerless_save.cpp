// A save of a room without layers in a step that gave every one of its N instances a new depth,
// against a save of the same room in a step that changed none. The awake list is written as the
// step's end will file it, so the first also pays for filing every queued change; each new depth
// lies below all the others, which is the longest walk a filing instance by instance could take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/input_state.h"
#include "app/saved_game.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

// One game of the older header (rooms draw by their awake list and hold no layers), started
// once; each bench gives its room the instances it asks for.
struct Game {
    std::vector<uint8_t> image;
    Game()
    {
        MemoryManager::EnablePools();
        pwtest::GameDataWriter w;
        w.header().majorVersion = 1;
        pwtest::ObjectDef thing;
        thing.name = "thing";
        w.AddObject(thing);
        world_bench::LoadGame(w, pwtest::RoomDef{}, image);
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        IO_Init();
        g_FrameLimit = false;
        g_NewRoom = ROOM_CODE_NONE;
        world_bench::StartGame();
        if (g_LayersMode || !g_RunRoom) std::abort();
    }
};

// The room holds exactly n instances at depth 0, none queued.
void Populate(int n)
{
    static Game game;
    g_StepLists.depthChanged.clear();
    while (g_RunRoom->activeCount > n) g_RunRoom->RemoveInstance(g_RunRoom->activeLast, true);
    while (g_RunRoom->activeCount < n) g_RunRoom->CreateInstance(static_cast<float>(g_RunRoom->activeCount), 1, 0);
    GC_CollectAll();
}

void Save(benchmark::State& state, bool changeAll)
{
    const int n = static_cast<int>(state.range(0));
    Populate(n);
    if (changeAll) {
        // Queued as a script's depth change queues it; the step's end never comes.
        float depth = 0;
        for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) {
            inst->depth = --depth;
            g_StepLists.depthChanged.push_back(inst);
        }
    }
    Buffer_Standard b(1 << 20, eBuffer_Grow, 1);
    for (auto _ : state) {
        b.Seek(0, 0);
        if (!SavedGame_Write(&b)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
    g_StepLists.depthChanged.clear();
    for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) inst->depth = inst->sortedDepth;
}

// The step's end filing such changes: every depth set anew and filed again, in turn each below
// all the others (the longest walks), then all back at 0.
void BM_LayerlessStepEndFiling(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Populate(n);
    std::vector<CInstance*> list;
    for (CInstance* inst = g_RunRoom->activeFirst; inst; inst = inst->roomNext) list.push_back(inst);
    bool apart = true;
    for (auto _ : state) {
        float depth = 0;
        for (CInstance* inst : list) inst->depth = apart ? --depth : 0;
        Run_ApplyDepthChanges(g_RunRoom, list);
        if (apart) std::reverse(list.begin(), list.end());
        apart = !apart;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LayerlessStepEndFiling)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LayerlessSaveNoneChanged(benchmark::State& state) { Save(state, false); }
void BM_LayerlessSaveAllChanged(benchmark::State& state) { Save(state, true); }
BENCHMARK(BM_LayerlessSaveNoneChanged)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerlessSaveAllChanged)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
