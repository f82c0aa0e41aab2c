// Data-structure maps against std::unordered_map: add every key to an empty map, find every
// key, delete every key, at 1k, 10k and 100k real and string keys. The maps keep their fixed
// 256 buckets, so large maps walk long chains; the figures show where that starts to cost.
// Besides: the find_next walk over a whole map, a 100k list sort, whole-grid region
// operations on 1024 x 1024 and the map text form's bytes per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"
#include "data/ds_containers.h"
#include "data/ds_text.h"

namespace {

struct Keys {
    std::vector<RValue> values;  // script values of the keys
    std::vector<double> reals;
    std::vector<std::string> texts;
};

const Keys& KeysOf(int n, bool text) {
    static std::vector<std::unique_ptr<Keys>> cache[2];
    auto& slot = cache[text ? 1 : 0];
    for (auto& k : slot)
        if (static_cast<int>(k->values.size()) == n) return *k;
    auto k = std::make_unique<Keys>();
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 7 + text);
    for (int i = 0; i < n; ++i) {
        RValue v;
        if (text) {
            k->texts.push_back("key_" + std::to_string(rng() % 1000000) + "_" + std::to_string(i));
            RValue_InitString(&v, k->texts.back().c_str());
        } else {
            k->reals.push_back(static_cast<double>(i) * 1.5 + 0.25);
            RValue_SetReal(&v, k->reals.back());
        }
        k->values.push_back(v);
    }
    slot.push_back(std::move(k));
    return *slot.back();
}

enum Op { ADD, FIND, DEL };

void DsMap(benchmark::State& state, bool text, Op op) {
    const int n = static_cast<int>(state.range(0));
    const Keys& keys = KeysOf(n, text);
    RValue one;
    RValue_SetReal(&one, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new CDS_Map();
        if (op != ADD)
            for (const RValue& k : keys.values) map->Add(const_cast<RValue*>(&k), &one);
        state.ResumeTiming();
        for (const RValue& k : keys.values) {
            RValue* key = const_cast<RValue*>(&k);
            if (op == ADD) map->Add(key, &one);
            if (op == FIND) benchmark::DoNotOptimize(map->FindEntry(key));
            if (op == DEL) map->Delete(key);
        }
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class K>
void StdMap(benchmark::State& state, const std::vector<K>& keys, Op op) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new std::unordered_map<K, double>();
        if (op != ADD)
            for (const K& k : keys) map->emplace(k, 1.0);
        state.ResumeTiming();
        for (const K& k : keys) {
            if (op == ADD) map->emplace(k, 1.0);
            if (op == FIND) benchmark::DoNotOptimize(map->find(k));
            if (op == DEL) map->erase(k);
        }
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void StdReal(benchmark::State& state, Op op) { StdMap(state, KeysOf(static_cast<int>(state.range(0)), false).reals, op); }
void StdText(benchmark::State& state, Op op) { StdMap(state, KeysOf(static_cast<int>(state.range(0)), true).texts, op); }

#define PAIR(name, op)                                                                                   \
    BENCHMARK_CAPTURE(DsMap, name##_real, false, op)->RangeMultiplier(10)->Range(1000, 100000);        \
    BENCHMARK_CAPTURE(StdReal, name##_real, op)->RangeMultiplier(10)->Range(1000, 100000);              \
    BENCHMARK_CAPTURE(DsMap, name##_text, true, op)->RangeMultiplier(10)->Range(1000, 100000);         \
    BENCHMARK_CAPTURE(StdText, name##_text, op)->RangeMultiplier(10)->Range(1000, 100000);

PAIR(add, ADD)
PAIR(find, FIND)
PAIR(delete, DEL)

// Every key with the value 1.
void Fill(CDS_Map* map, const Keys& keys) {
    RValue one;
    RValue_SetReal(&one, 1);
    for (const RValue& k : keys.values) map->Add(const_cast<RValue*>(&k), &one);
}

// Walking a map entry by entry as scripts do (ds_map_find_first, then find_next of each key):
// each step looks for its key from the first entry, so the walk is quadratic; 100k would take
// minutes.
void DsMap_FindNextWalk(benchmark::State& state, bool text) {
    const int n = static_cast<int>(state.range(0));
    CDS_Map map;
    Fill(&map, KeysOf(n, text));
    for (auto _ : state) {
        int seen = 0;
        for (DsMapNode* node = map.First(); node; node = map.Next(&node->key)) ++seen;
        if (seen != n) state.SkipWithError("walk missed entries");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(DsMap_FindNextWalk, real, false)->RangeMultiplier(10)->Range(1000, 10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DsMap_FindNextWalk, text, true)->RangeMultiplier(10)->Range(1000, 10000)->Unit(benchmark::kMillisecond);

void DsList_Sort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937_64 rng(42);
    std::vector<double> values(static_cast<size_t>(n));
    for (double& v : values) v = static_cast<double>(rng() % 1000000) / 3.0;
    for (auto _ : state) {
        state.PauseTiming();
        CDS_List list;
        for (double v : values) {
            RValue r;
            RValue_SetReal(&r, v);
            list.Add(&r);
        }
        state.ResumeTiming();
        list.Sort(true);
        state.PauseTiming();
        list.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(DsList_Sort)->Arg(100000)->Unit(benchmark::kMillisecond);

// Region operations over a whole 1024 x 1024 grid of reals: add a value, then a grid region
// copied onto another grid.
void DsGrid_Region(benchmark::State& state, bool copy) {
    const int side = static_cast<int>(state.range(0));
    CDS_Grid grid, other;
    grid.ResizeReset(side, side);
    other.ResizeReset(side, side);
    RValue one;
    RValue_SetReal(&one, 1);
    grid.RegionOp(DS_CELL_SET, 0, 0, side - 1, side - 1, &one);
    for (auto _ : state) {
        if (copy) other.GridRegionOp(DS_CELL_SET, &grid, 0, 0, side - 1, side - 1, 0, 0);
        else grid.RegionOp(DS_CELL_ADD, 0, 0, side - 1, side - 1, &one);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK_CAPTURE(DsGrid_Region, add, false)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DsGrid_Region, copy, true)->Arg(1024)->Unit(benchmark::kMillisecond);

// The text form of a map of n real or string keys: written, and read back into a map.
void DsMap_Text(benchmark::State& state, bool text, bool read) {
    const int n = static_cast<int>(state.range(0));
    CDS_Map map;
    Fill(&map, KeysOf(n, text));
    const std::string written = DS_WriteMap(&map);
    for (auto _ : state) {
        if (read) {
            CDS_Map back;
            if (!DS_ReadMap(&back, written.c_str())) state.SkipWithError("read failed");
        } else {
            benchmark::DoNotOptimize(DS_WriteMap(&map));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written.size()));
}
BENCHMARK_CAPTURE(DsMap_Text, write_real, false, false)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DsMap_Text, read_real, false, true)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DsMap_Text, write_text, true, false)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DsMap_Text, read_text, true, true)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the engine runs: small blocks (map nodes, and the standard map's nodes through the
    // replaced operator new) come from the size-class pools.
    MemoryManager::EnablePools();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
