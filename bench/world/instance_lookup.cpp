// Looking instances up by id (Instance_Find, the road of every access by id) against the id
// map's own Find, the lookup without any choice among instances sharing an id, in one binary.
// Ids without twins: maps of 10, 10,000 and 1,000,000 instances, every id looked up once per
// iteration. An id shared by two instances in a running room of 10 or 10,000 awake ones, where
// the twins stand in the running room's list or asleep in a kept room left behind; each is
// also looked up by the walk over every list the choice orders by (the running room's two
// lists, then each kept room's sleepers), which the choice among the map's own entries for the
// id stands in for.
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

// The engine loaded with one empty room running; the map then grows as a size asks.
struct MapWorld {
    pwtest::Bytes file;
    std::vector<int> ids;
    MapWorld() { world_bench::StartEmptyRoom(file); }
    // Instances outside any room, ids taken as the game takes them, until the map holds
    // `count` of this world's own.
    void Grow(int count)
    {
        while (static_cast<int>(ids.size()) < count) ids.push_back(world_bench::AddBoxOutsideRooms());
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

// The walk: the first live twin awake in the running room's lists (active, then deactivated),
// else the first asleep there, else the first asleep in a kept room left behind, in room order;
// else the first destroyed one met in that order; else the map's first.
CInstance* WalkedTwin(int id, CInstance* first)
{
    const CHash<CInstance>& map = Instance_Map();
    CInstance* destroyed = nullptr;
    const auto firstOf = [&](CInstance* list, bool asleep) -> CInstance* {
        for (CInstance* inst = list; inst; inst = inst->roomNext) {
            if (inst->id != id || ((inst->instFlags & INSTANCE_DEACTIVATED) != 0) != asleep || !map.Holds(id, inst))
                continue;
            if (!(inst->instFlags & INSTANCE_DESTROYED)) return inst;
            if (!destroyed) destroyed = inst;
        }
        return nullptr;
    };
    if (const CRoom* room = g_RunRoom) {
        for (const bool asleep : {false, true})
            for (CInstance* list : {room->activeFirst, room->deactivatedFirst})
                if (CInstance* inst = firstOf(list, asleep)) return inst;
    }
    for (const CRoom* room : Run_RoomTable())
        if (room && room != g_RunRoom)
            if (CInstance* inst = firstOf(room->deactivatedFirst, true)) return inst;
    return destroyed ? destroyed : first;
}

// Where the twins of the shared id stand, with `size` awake in the running room.
enum TwinPlace {
    kNamedFirst,  // the named one first in the running room's list, the other asleep away
    kNamedLast,   // the named one last in it, the other asleep away
    kBothAway,    // both asleep in a kept room left behind
    kBothHere,    // both awake in the running room, a third and two thirds down its list
};

// An instance asleep in `kept`, a room of the table that is not running.
void PutAway(CRoom* kept, CInstance* inst)
{
    inst->instFlags |= INSTANCE_DEACTIVATED | INSTANCE_IN_ROOM_AWAY;
    kept->AppendDeactivated(inst);
}

// The shared id, the world built the first time (one size and place a process).
int TwinnedId(int size, int place)
{
    static int id = 0;
    if (id) return id;
    (void)TheWorld();
    std::vector<CInstance*> room;
    for (int i = 0; i < size; ++i) room.push_back(g_RunRoom->CreateInstanceDepth(static_cast<float>(i), 0, 0, 0));
    auto* kept = new CRoom();
    Run_RoomTable().push_back(kept);
    id = Room_TakeInstanceId();
    const auto twin = [&](CInstance* inst) { inst->SetId(id, true); };
    const auto sleeper = [&] {
        CInstance* inst = CInstance::Create(0, 0, id, 0, false);
        PutAway(kept, inst);
        return inst;
    };
    switch (place) {
        case kNamedFirst: twin(sleeper()); twin(room.front()); break;
        case kNamedLast: twin(sleeper()); twin(room.back()); break;
        case kBothAway: twin(sleeper()); twin(sleeper()); break;
        case kBothHere: twin(room[room.size() * 2 / 3]); twin(room[room.size() / 3]); break;
    }
    return id;
}

void TwinArgs(benchmark::internal::Benchmark* b)
{
    for (const int size : {10, 10000})
        for (const int place : {kNamedFirst, kNamedLast, kBothAway, kBothHere}) b->Args({size, place});
}

void BM_FindTwinned(benchmark::State& state)
{
    const int id = TwinnedId(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(Instance_Find(id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindTwinned)->Apply(TwinArgs);

void BM_Ref_WalkTwinned(benchmark::State& state)
{
    const int id = TwinnedId(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const CHash<CInstance>& map = Instance_Map();
    // The walk must name what the lookup names, or the figures compare different work.
    if (WalkedTwin(id, map.Find(id)) != Instance_Find(id)) {
        state.SkipWithError("the walk and the lookup name different twins");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(WalkedTwin(id, map.Find(id)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_WalkTwinned)->Apply(TwinArgs);

void BM_Ref_MapFindTwinned(benchmark::State& state)
{
    const int id = TwinnedId(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const CHash<CInstance>& map = Instance_Map();
    for (auto _ : state) benchmark::DoNotOptimize(map.Find(id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_MapFindTwinned)->Apply(TwinArgs);

}  // namespace

BENCHMARK_MAIN();
