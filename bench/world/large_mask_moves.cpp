// Long moves of a mover whose mask is larger than the moves decompose whole (1024 x 1024
// pixels, a few holes), in a running room with one solid wall scaled 10,000 times.
//  - OutsideMovesOfALargeMask: 50 move_outside_solid moves of 3,000 pixels from inside the
//    wall, each walking past the plain steps, where the mover's rectangles vouch for steps.
// Items are moves; end_sum, the sum of the end positions, and end_x, end_y, where the last move
// ends, must match from build to build.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/game_data.h"
#include "script/instance.h"
#include "support/game_data_writer.h"
#include "world/collision_queries.h"
#include "world/instance_commands.h"
#include "world/instance_moves.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kSide = 1024, kMoves = 50;
constexpr float kDistance = 3000;

struct LargeMaskWorld {
    pwtest::Bytes file;
    CInstance* mover = nullptr;
    LargeMaskWorld()
    {
        pwtest::GameDataWriter w;
        pwtest::SpriteDef box = world_bench::BoxSprite();
        w.AddSprite(box);
        pwtest::SpriteDef large = box;
        large.name = "spr_large";
        large.width = large.height = kSide;
        large.bboxRight = large.bboxBottom = kSide - 1;
        large.masks = {std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide, 1)};
        for (int i = 0; i < 6; ++i) large.masks[0][static_cast<size_t>(500 + 60 * i) * kSide + 37 + 150 * i] = 0;
        w.AddSprite(large);
        world_bench::AddWallAndMover(w, 1);
        pwtest::RoomDef room;
        room.width = room.height = 4096;
        world_bench::LoadGame(w, room, file);
        world_bench::StartGame();
        CInstance* big = Command_CreateInstanceDepth(0, 0, 0, 0);
        big->SetImageXScale(10000.0f);
        big->SetImageYScale(10000.0f);
        this->mover = Command_CreateInstanceDepth(1, 0, 0, 0);
    }
};

LargeMaskWorld& TheWorld()
{
    static LargeMaskWorld w;
    return w;
}

void BM_OutsideMovesOfALargeMask(benchmark::State& state)
{
    LargeMaskWorld& w = TheWorld();
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int i = 0; i < kMoves; ++i) {
            w.mover->SetPosition(50000.0f + 10.0f * static_cast<float>(i), 1000.0f + 7.0f * static_cast<float>(i));
            Command_MoveOutside(w.mover, 180, kDistance, false);
            sum += static_cast<double>(w.mover->x) + static_cast<double>(w.mover->y);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["end_sum"] = sum;
    state.counters["end_x"] = w.mover->x;
    state.counters["end_y"] = w.mover->y;
    state.SetItemsProcessed(state.iterations() * kMoves);
}

BENCHMARK(BM_OutsideMovesOfALargeMask)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
