// Contact and outside moves through the engine in a running room of 1,500 solid 16x16 boxes
// and 40 solid walls scaled 24 times, in a 4096x4096 room, all placed from one fixed seed.
//  - ContactMoves/<distance>: 1,000 move_contact_solid moves of the distance from free starts
//    in seeded directions; UnitContactMoves/<distance> makes each of them as that many moves
//    of one unit (the plain unit walk, the reference).
//  - OutsideMoves/<distance> and UnitOutsideMoves/<distance>: the same for move_outside_solid
//    from starts inside the walls.
// Items are moves. end_sum, the sum of the end positions, must be the same on both sides.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/game_data.h"
#include "script/instance.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "world/collision_queries.h"
#include "world/instance_commands.h"
#include "world/instance_moves.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kBoxes = 1500, kWalls = 40, kMoves = 1000;
constexpr float kRoom = 4096;

struct Move {
    float x, y, direction;
};

struct MovesWorld {
    pwtest::Bytes file;
    CInstance* mover = nullptr;
    std::vector<Move> contact, outside;
    MovesWorld()
    {
        pwtest::GameDataWriter w;
        w.AddSprite(world_bench::BoxSprite());
        world_bench::AddWallAndMover(w, 0);
        pwtest::RoomDef room;
        room.width = room.height = static_cast<int32_t>(kRoom);
        world_bench::LoadGame(w, room, file);
        world_bench::StartGame();
        std::mt19937 rng(8117);
        std::uniform_real_distribution<float> at(0, kRoom - 16);
        std::uniform_real_distribution<float> turn(0, 360);
        for (int i = 0; i < kBoxes; ++i) Command_CreateInstanceDepth(0, at(rng), at(rng), 0);
        std::vector<std::pair<float, float>> walls;
        for (int i = 0; i < kWalls; ++i) {
            const float x = at(rng) - 192, y = at(rng) - 192;
            CInstance* big = Command_CreateInstanceDepth(0, x, y, 0);
            big->SetImageXScale(24.0f);
            big->SetImageYScale(24.0f);
            walls.emplace_back(x, y);
        }
        this->mover = Command_CreateInstanceDepth(1, 0, 0, 0);
        while (static_cast<int>(contact.size()) < kMoves) {
            const Move m{at(rng), at(rng), turn(rng)};
            if (Command_PlaceFree(this->mover, m.x, m.y)) contact.push_back(m);
        }
        std::uniform_real_distribution<float> inside(64, 384 - 80);
        for (int i = 0; i < kMoves; ++i) {
            const auto& [x, y] = walls[static_cast<size_t>(i % kWalls)];
            outside.push_back({x + inside(rng), y + inside(rng), turn(rng)});
        }
    }
};

MovesWorld& TheWorld()
{
    static MovesWorld w;
    return w;
}

template <bool kContact, bool kUnit>
void RunMoves(benchmark::State& state)
{
    MovesWorld& w = TheWorld();
    const int distance = static_cast<int>(state.range(0));
    const std::vector<Move>& moves = kContact ? w.contact : w.outside;
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (const Move& m : moves) {
            w.mover->SetPosition(m.x, m.y);
            if (kUnit) {
                for (int i = 0; i < distance; ++i) {
                    if (kContact) Command_MoveContact(w.mover, m.direction, 1, false);
                    else Command_MoveOutside(w.mover, m.direction, 1, false);
                }
            } else if (kContact) {
                Command_MoveContact(w.mover, m.direction, static_cast<float>(distance), false);
            } else {
                Command_MoveOutside(w.mover, m.direction, static_cast<float>(distance), false);
            }
            sum += static_cast<double>(w.mover->x) + static_cast<double>(w.mover->y);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["end_sum"] = sum;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(moves.size()));
}

void BM_ContactMoves(benchmark::State& state) { RunMoves<true, false>(state); }
void BM_UnitContactMoves(benchmark::State& state) { RunMoves<true, true>(state); }
void BM_OutsideMoves(benchmark::State& state) { RunMoves<false, false>(state); }
void BM_UnitOutsideMoves(benchmark::State& state) { RunMoves<false, true>(state); }
BENCHMARK(BM_ContactMoves)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitContactMoves)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsideMoves)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitOutsideMoves)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
