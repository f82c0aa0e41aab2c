// The frame step over a room of 20,000 instances: 10,000 of an object with begin step, step
// and end step events whose code is empty, and 10,000 of an object without events. Each
// iteration is one Run_Step; the items counter is instances, so the per-item time is the cost
// of one instance for one frame of the step stages. The reference walks the same number of
// plain records and calls an empty function three times for each record that has events.
// Run under callgrind for an instruction count per frame:
//   valgrind --tool=callgrind bench/bench_world_step --benchmark_filter=FrameStep
#include <benchmark/benchmark.h>

#include <vector>

#include "app/game_data.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "world/event_dispatch.h"
#include "world/frame_step.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kWithEvents = 10000;
constexpr int kWithout = 10000;

struct StepWorld {
    pwtest::Bytes file;
    StepWorld()
    {
        pwtest::GameDataWriter w;
        const int empty = w.AddCode("pwl_Object_busy_Step", pwtest::listing::End());
        pwtest::ObjectDef busy;
        busy.name = "busy";
        busy.events = {{3, 0, empty}, {3, 1, empty}, {3, 2, empty}};
        w.AddObject(busy);
        pwtest::ObjectDef idle;
        idle.name = "idle";
        w.AddObject(idle);
        world_bench::LoadGame(w, pwtest::RoomDef{}, file);
        world_bench::StartGame();
        for (int i = 0; i < kWithEvents + kWithout; ++i)
            g_RunRoom->CreateInstanceDepth(static_cast<float>(i % 640), 0, 0, i % 2);
    }
};

StepWorld& TheWorld()
{
    static StepWorld w;
    return w;
}

void BM_FrameStep(benchmark::State& state)
{
    TheWorld();
    for (auto _ : state) Run_Step();
    state.SetItemsProcessed(state.iterations() * (kWithEvents + kWithout));
}
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMicrosecond);

struct PlainRecord {
    float x, y, xPrevious, yPrevious;
    float imageIndex, imageSpeed;
    bool hasEvents;
};

__attribute__((noinline)) void EmptyEvent(PlainRecord* r) { benchmark::DoNotOptimize(r); }

// The same walk over plain records: the pre-pass fields and three empty calls per record
// with events.
void BM_PlainReference(benchmark::State& state)
{
    std::vector<PlainRecord> records(kWithEvents + kWithout);
    for (size_t i = 0; i < records.size(); ++i) records[i] = {static_cast<float>(i), 0, 0, 0, 0, 1, i % 2 == 0};
    for (auto _ : state) {
        for (PlainRecord& r : records) {
            r.xPrevious = r.x;
            r.yPrevious = r.y;
            r.imageIndex += r.imageSpeed;
        }
        for (int stage = 0; stage < 3; ++stage)
            for (PlainRecord& r : records)
                if (r.hasEvents) EmptyEvent(&r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_PlainReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
