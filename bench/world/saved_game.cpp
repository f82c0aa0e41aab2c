// A saved game of a room with 10,000 instances of 8 variables each and 100 globals: the
// save (every section into a buffer) and the load (check, then commit) against a bare loop of
// the buffer's typed writes (reads) of the same values in the same order of kinds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "app/game_data.h"
#include "app/input_state.h"
#include "app/saved_game.h"
#include "core/memory_manager.h"
#include "io/buffer.h"
#include "script/gc.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/main_loop_tick.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world_bench.h"

namespace {

constexpr int kInstances = 10000, kVariables = 8, kGlobals = 100;
// Typed items of one instance record without its variables (fields, alarms, path flag,
// layer, variable count).
constexpr int kRecordItems = 31 + 12 + 1 + 1 + 1;

struct Game {
    std::vector<uint8_t> image, saved;
    Game() {
        MemoryManager::EnablePools();  // as the engine's start-up does
        pwtest::GameDataWriter w;
        pwtest::ObjectDef thing;
        thing.name = "thing";
        w.AddObject(thing);
        world_bench::LoadGame(w, pwtest::RoomDef{}, image);
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        std::vector<int> globals;
        for (int i = 0; i < kGlobals; ++i) globals.push_back(200000 + i);
        Variable_SetDeclaredGlobals(globals);
        RValue v;
        for (int id : globals) {
            RValue_SetReal(&v, id);
            RValue_Copy(GlobalObject->GetOrAddSlot(id), &v);
        }
        IO_Init();
        g_FrameLimit = false;
        g_NewRoom = ROOM_CODE_NONE;
        g_GameRunning = 1;
        Run_StartGame();
        for (int i = 0; i < kInstances; ++i) {
            CInstance* inst = g_RunRoom->CreateInstance(static_cast<float>(i), 1, 0);
            for (int k = 0; k < kVariables; ++k) {
                RValue_SetReal(&v, i + k);
                RValue_Copy(inst->GetOrAddSlot(100001 + k), &v);
            }
        }
        Buffer_Standard b(1 << 20, eBuffer_Grow, 1);
        if (!SavedGame_Write(&b)) std::abort();
        saved.assign(b.Data(), b.Data() + b.Position());
    }
};

Game& TheGame() {
    static Game g;
    return g;
}

void BM_SaveGame(benchmark::State& state) {
    Game& g = TheGame();
    Buffer_Standard b(static_cast<int>(g.saved.size()), eBuffer_Grow, 1);
    for (auto _ : state) {
        b.Seek(0, 0);
        if (!SavedGame_Write(&b)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond);

void BM_BareTypedWrites(benchmark::State& state) {
    Game& g = TheGame();
    Buffer_Standard b(static_cast<int>(g.saved.size()), eBuffer_Grow, 1);
    RValue v;
    RValue_SetReal(&v, 3);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int k = 0; k < kGlobals; ++k) {
            b.Write(eBuffer_S32, &v);
            b.Write(eBuffer_F64, &v);
        }
        for (int i = 0; i < kInstances; ++i) {
            for (int k = 0; k < kRecordItems; ++k) b.Write(eBuffer_S32, &v);
            for (int k = 0; k < kVariables; ++k) {
                b.Write(eBuffer_S32, &v);
                b.Write(eBuffer_S32, &v);
                b.Write(eBuffer_F64, &v);
            }
        }
    }
}
BENCHMARK(BM_BareTypedWrites)->Unit(benchmark::kMillisecond);

void BM_LoadGame(benchmark::State& state) {
    Game& g = TheGame();
    Buffer_Standard b(static_cast<int>(g.saved.size()), eBuffer_Grow, 1);
    b.WriteData(g.saved.data(), 1, static_cast<int>(g.saved.size()));
    for (auto _ : state) {
        b.Seek(0, 0);
        if (!SavedGame_Read(&b)) state.SkipWithError("load failed");
        // The replaced instances are the collector's to free in the frames after a load, as
        // in the engine; collected here, untimed, so that each load starts on the same heap.
        state.PauseTiming();
        GC_CollectAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond);

void BM_BareTypedReads(benchmark::State& state) {
    Game& g = TheGame();
    Buffer_Standard b(static_cast<int>(g.saved.size()), eBuffer_Grow, 1);
    b.WriteData(g.saved.data(), 1, static_cast<int>(g.saved.size()));
    RValue v;
    RValue_SetUndefined(&v);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int k = 0; k < kGlobals; ++k) {
            b.Read(eBuffer_S32, &v);
            b.Read(eBuffer_F64, &v);
        }
        for (int i = 0; i < kInstances; ++i) {
            for (int k = 0; k < kRecordItems; ++k) b.Read(eBuffer_S32, &v);
            for (int k = 0; k < kVariables; ++k) {
                b.Read(eBuffer_S32, &v);
                b.Read(eBuffer_S32, &v);
                b.Read(eBuffer_F64, &v);
            }
        }
        benchmark::DoNotOptimize(v.val);
    }
}
BENCHMARK(BM_BareTypedReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
