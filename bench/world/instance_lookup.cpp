// Looking instances up by id (Instance_Find, the road of every access by id) against the id
// map's own Find, the lookup without any choice among instances sharing an id, in one binary.
// Ids without twins: maps of 10, 10,000 and 1,000,000 instances, every id looked up once per
// iteration. An id shared by two instances with 10,000 instances awake in the running room:
// the named one first in the room's list, last in it, and in none of the running room's lists.
// Each size builds its own world: run one benchmark a process (--benchmark_filter).
// Items are lookups, so the per-item time is the cost of one lookup.
#include <benchmark/benchmark.h>

#include <vector>

#include "script/instance.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kRoomCount = 10000;

// The engine loaded with one empty room running; the map then grows as a size asks.
struct MapWorld {
    pwtest::Bytes file;
    std::vector<int> ids;
    MapWorld()
    {
        pwtest::GameDataWriter w;
        pwtest::ObjectDef box;
        box.name = "box";
        w.AddObject(box);
        world_bench::LoadGame(w, pwtest::RoomDef{}, file);
        world_bench::StartGame();
    }
    // Instances outside any room, ids fresh, until the map holds `count` of this world's own.
    void Grow(int count)
    {
        while (static_cast<int>(ids.size()) < count) {
            const int id = INSTANCE_ID_FIRST + 500000 + static_cast<int>(ids.size());
            CInstance* inst = CInstance::Create(0, 0, id, 0, false);
            inst->SetId(id, true);
            ids.push_back(id);
        }
    }
};

MapWorld& TheWorld()
{
    static MapWorld w;
    return w;
}

void BM_FindNoTwins(benchmark::State& state)
{
    MapWorld& w = TheWorld();
    w.Grow(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (int id : w.ids) benchmark::DoNotOptimize(Instance_Find(id));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.ids.size()));
}
BENCHMARK(BM_FindNoTwins)->Arg(10)->Arg(10000)->Arg(1000000);

void BM_Ref_MapFindNoTwins(benchmark::State& state)
{
    MapWorld& w = TheWorld();
    w.Grow(static_cast<int>(state.range(0)));
    const CHash<CInstance>& map = Instance_Map();
    for (auto _ : state)
        for (int id : w.ids) benchmark::DoNotOptimize(map.Find(id));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.ids.size()));
}
BENCHMARK(BM_Ref_MapFindNoTwins)->Arg(10)->Arg(10000)->Arg(1000000);

// 10,000 awake in the running room and one id shared by two instances. Where: 0, the named twin
// first in the running room's list; 1, last in it (the other twin in no room, as one asleep in a
// kept room); 2, neither twin in the running room's lists.
int TwinnedId(int where)
{
    static int made = -1;
    static int id = 0;
    if (made >= 0) return id;
    made = where;
    MapWorld& w = TheWorld();
    std::vector<CInstance*> room;
    for (int i = 0; i < kRoomCount; ++i) room.push_back(g_RunRoom->CreateInstanceDepth(static_cast<float>(i), 0, 0, 0));
    id = INSTANCE_ID_FIRST + 900000;
    CInstance* away = CInstance::Create(0, 0, id, 0, false);
    if (where == 0) room.front()->SetId(id, true);
    if (where == 1) room.back()->SetId(id, true);
    away->SetId(id, true);
    if (where == 2) {
        CInstance* other = CInstance::Create(0, 0, id, 0, false);
        other->SetId(id, true);
    }
    (void)w;
    return id;
}

void BM_FindTwinned(benchmark::State& state)
{
    const int id = TwinnedId(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Instance_Find(id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindTwinned)->Arg(0)->Arg(1)->Arg(2);

void BM_Ref_MapFindTwinned(benchmark::State& state)
{
    const int id = TwinnedId(static_cast<int>(state.range(0)));
    const CHash<CInstance>& map = Instance_Map();
    for (auto _ : state) benchmark::DoNotOptimize(map.Find(id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_MapFindTwinned)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
