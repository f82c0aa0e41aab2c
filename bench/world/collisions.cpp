// Collisions through the engine over a running room of 10,000 instances of a 16x16 box
// sprite (rectangle masks) in a 4096x4096 room, all placed from one fixed seed.
//  - CollisionRectangle: 1,000 rectangle queries (sides 8 to 128) through the
//    collision_rectangle built-in's native function with target -3 (the collision tree),
//    against a brute-force scan of the same instance boxes copied into a plain array. Both
//    sides collect every match; items are queries, so items per second / 1000 is queries
//    per ms.
//  - HandleCollision: the instances' object has a collision event with itself; each frame
//    1,000 of them move (back and forth by 8 pixels) and the collision stage runs. Time is per
//    frame. The memory manager's live headed blocks and bytes and its free pool bytes are
//    read after a warm-up and again after the timed frames: the *_growth counters must be 0.
//    (The manager keeps no running total of allocations, and global new goes through it, so
//    a block taken and given back within one frame from a pool cache is not seen.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/game_data.h"
#include "core/memory_manager.h"
#include "script/instance.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "world/collision_index.h"
#include "world/collision_queries.h"
#include "world/instance_commands.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kQueries = 1000;
constexpr int kMoving = 1000;
constexpr float kRoom = 4096;

struct Rect {
    float x1, y1, x2, y2;
};

struct CollisionWorld {
    pwtest::Bytes file;
    std::vector<CInstance*> instances;
    std::vector<Rect> queries;
    CollisionWorld()
    {
        pwtest::GameDataWriter w;
        w.AddSprite(world_bench::BoxSprite());
        const int empty = w.AddCode("pwl_Object_box_Collision_box", pwtest::listing::End());
        pwtest::ObjectDef obj;
        obj.name = "box";
        obj.spriteWord = 0;
        obj.events = {{4, 0, empty}};
        w.AddObject(obj);
        pwtest::RoomDef room;
        room.width = room.height = static_cast<int32_t>(kRoom);
        world_bench::LoadGame(w, room, file);
        world_bench::StartGame();
        std::mt19937 rng(4096);
        std::uniform_real_distribution<float> at(0, kRoom - 16);
        std::uniform_real_distribution<float> size(8, 128);
        for (int i = 0; i < kInstances; ++i) {
            const float x = at(rng), y = at(rng);
            instances.push_back(Command_CreateInstanceDepth(0, x, y, 0));
        }
        for (int i = 0; i < kQueries; ++i) {
            const float x = at(rng), y = at(rng);
            queries.push_back({x, y, x + size(rng), y + size(rng)});
        }
    }
};

CollisionWorld& TheWorld()
{
    static CollisionWorld w;
    return w;
}

void BM_EngineCollisionRectangle(benchmark::State& state)
{
    CollisionWorld& w = TheWorld();
    CollisionResultList list;
    list.reserve(kInstances);
    int64_t found = 0;
    for (auto _ : state) {
        for (const Rect& q : w.queries) {
            list.clear();
            Command_CollisionRectangle(nullptr, q.x1, q.y1, q.x2, q.y2, -3, false, false, &list);
            found += static_cast<int64_t>(list.size());
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["matches_per_pass"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_EngineCollisionRectangle);

// The same boxes (bbox: left, top, right, bottom, inclusive as the engine's rectangle test)
// scanned one by one for every query.
void BM_BruteForceCollisionRectangle(benchmark::State& state)
{
    CollisionWorld& w = TheWorld();
    std::vector<Rect> boxes;
    std::vector<CInstance*> owners;
    for (CInstance* inst : w.instances) {
        inst->ComputeBoundingBox(false);
        boxes.push_back({inst->bbox[0], inst->bbox[1], inst->bbox[2], inst->bbox[3]});
        owners.push_back(inst);
    }
    std::vector<CInstance*> list;
    list.reserve(kInstances);
    int64_t found = 0;
    for (auto _ : state) {
        for (const Rect& q : w.queries) {
            list.clear();
            for (size_t i = 0; i < boxes.size(); ++i) {
                const Rect& b = boxes[i];
                if (b.x1 <= q.x2 && q.x1 <= b.x2 && b.y1 <= q.y2 && q.y1 <= b.y2) list.push_back(owners[i]);
            }
            found += static_cast<int64_t>(list.size());
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["matches_per_pass"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BruteForceCollisionRectangle);

void MoveAndCollide(CollisionWorld& w, int frame)
{
    const float dx = (frame & 1) ? -8.0f : 8.0f;
    for (int i = 0; i < kMoving; ++i) {
        CInstance* inst = w.instances[static_cast<size_t>(i) * (kInstances / kMoving)];
        inst->SetPosition(inst->x + dx, inst->y);
    }
    HandleCollision();
}

void BM_HandleCollision(benchmark::State& state)
{
    CollisionWorld& w = TheWorld();
    int frame = 0;
    for (; frame < 100; ++frame) MoveAndCollide(w, frame);  // warm-up
    const int64_t blocks = MemoryManager::HeadedBlocks();
    const int64_t bytes = MemoryManager::HeadedBytes();
    const uint64_t pool = MemoryManager::GetPoolBytes();
    for (auto _ : state) MoveAndCollide(w, frame++);
    // Read before the counters map takes its own blocks.
    const int64_t blocksAfter = MemoryManager::HeadedBlocks();
    const int64_t bytesAfter = MemoryManager::HeadedBytes();
    const uint64_t poolAfter = MemoryManager::GetPoolBytes();
    state.counters["headed_blocks"] = static_cast<double>(blocksAfter);
    state.counters["headed_blocks_growth"] = static_cast<double>(blocksAfter - blocks);
    state.counters["headed_bytes_growth"] = static_cast<double>(bytesAfter - bytes);
    state.counters["pool_free_bytes_growth"] =
        static_cast<double>(static_cast<int64_t>(poolAfter) - static_cast<int64_t>(pool));
    state.counters["pairs"] = Collision_PairCount();
}
BENCHMARK(BM_HandleCollision)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
