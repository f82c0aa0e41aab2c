// Creating instances in the running room while the id map already holds 10, 10,000 or
// 100,000 others: the insert into the map's fixed buckets is the part of a creation that grows
// with the world, and the map of 10 is the reference a bigger map is measured against (the
// same creation, the map's share all but gone). Each iteration creates a batch of 1,000 with
// fresh ids, as the game takes them; the batch leaves the room again with the timer stopped,
// so every batch meets the map at its size.
// Each size builds its own world: run one benchmark a process (--benchmark_filter).
// Items are creations, so the per-item time is the cost of one creation.
#include <benchmark/benchmark.h>

#include <vector>

#include "script/instance.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kBatch = 1000;

// The engine loaded with one empty room running and `others` instances outside it in the map.
struct CreateWorld {
    pwtest::Bytes file;
    explicit CreateWorld(int others)
    {
        world_bench::StartEmptyRoom(file);
        for (int i = 0; i < others; ++i) world_bench::AddBoxOutsideRooms();
    }
};

void BM_CreateInRoom(benchmark::State& state)
{
    static CreateWorld world(static_cast<int>(state.range(0)));
    std::vector<CInstance*> made;
    made.reserve(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) made.push_back(g_RunRoom->CreateInstanceDepth(0, 0, 0, 0));
        state.PauseTiming();
        for (CInstance* inst : made) g_RunRoom->RemoveInstance(inst, true);
        made.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CreateInRoom)->Arg(10)->Arg(10000)->Arg(100000)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
