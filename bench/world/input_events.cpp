// Boundary and view events, and the delivery of asynchronous events.
//
// HandleOther over 10,000 instances whose object has Outside Room, Intersect Boundary and
// Outside View 0 (native no-ops), one view: the per-item time is one instance in one group.
// The reference is the step pass (HandleStep) over the same room, one item per instance.
//
// Asynchronous delivery: four threads post 2,500 events each (with a one-entry map) while the
// main thread delivers them through the frame step's consumer; the per-item time is one event.
// The reference hands 10,000 ints from the same four threads to the main thread through a
// std::mutex and a std::deque.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/async_dispatch.h"
#include "app/game_data.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/boundary_events.h"
#include "world/event_dispatch.h"
#include "world/frame_step.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kGroups = 3;  // Outside Room, Intersect Boundary, Outside View 0
constexpr int kThreads = 4;
constexpr int kEvents = 10000;

void NoOp(CInstance*, CInstance*, void*) {}

struct BoundaryWorld {
    pwtest::Bytes file;
    BoundaryWorld()
    {
        pwtest::GameDataWriter w;
        pwtest::ObjectDef o;
        o.name = "edge";
        o.events = {{3, 0, -1}, {7, 0, -1}, {7, 1, -1}, {7, 40, -1}};
        w.AddObject(o);
        pwtest::RoomDef room;
        room.flags = 1;
        room.views[0].visible = 1;
        room.views[0].wview = 320;
        room.views[0].hview = 240;
        world_bench::LoadGame(w, room, file);
        CObject* obj = Object_Find(0);
        for (auto [type, sub] : {std::pair{3, 0}, {7, 0}, {7, 1}, {7, 40}}) obj->GetOwnEvent(type, sub)->native = NoOp;
        world_bench::StartGame();
        // Spread over and beyond the room and the view, so every test takes each branch.
        for (int i = 0; i < kInstances; ++i)
            g_RunRoom->CreateInstanceDepth(static_cast<float>((i * 7) % 800 - 80), static_cast<float>((i * 13) % 600 - 60),
                                           0, 0);
    }
};

BoundaryWorld& TheWorld()
{
    static BoundaryWorld w;
    return w;
}

void BM_HandleOther(benchmark::State& state)
{
    TheWorld();
    for (auto _ : state) HandleOther();
    state.SetItemsProcessed(state.iterations() * kInstances * kGroups);
}
BENCHMARK(BM_HandleOther)->Unit(benchmark::kMicrosecond);

void BM_StepPassReference(benchmark::State& state)
{
    TheWorld();
    for (auto _ : state) HandleStep(0);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_StepPassReference)->Unit(benchmark::kMicrosecond);

void BM_AsyncPostAndDeliver(benchmark::State& state)
{
    TheWorld();
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &done] {
                for (int n = 0; n < kEvents / kThreads; ++n) {
                    const DsMapPair pair{"n", static_cast<double>(t * kEvents + n), nullptr};
                    Async_PostEvent(DsMap_CreateFromPairs(&pair, 1), 72);
                }
                ++done;
            });
        }
        while (done.load() < kThreads) Async_DispatchRequests();
        for (std::thread& t : threads) t.join();
        Async_DispatchRequests();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AsyncPostAndDeliver)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MutexDequeReference(benchmark::State& state)
{
    for (auto _ : state) {
        std::mutex mutex;
        std::deque<int> queue;
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &done, &mutex, &queue] {
                for (int n = 0; n < kEvents / kThreads; ++n) {
                    std::lock_guard<std::mutex> lock(mutex);
                    queue.push_back(t * kEvents + n);
                }
                ++done;
            });
        }
        int taken = 0;
        int64_t sum = 0;
        while (taken < kEvents) {
            std::lock_guard<std::mutex> lock(mutex);
            while (!queue.empty()) {
                sum += queue.front();
                queue.pop_front();
                ++taken;
            }
        }
        for (std::thread& t : threads) t.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_MutexDequeReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
