// Nested marks counted per container: n lists each mark one map (the map's notes hold n
// containers) against n lists each marking a map of its own (one container each). Every mark
// written and every mark taken out finds its container among the notes of the map it names, so
// the figures show what a structure marked by many containers costs a mark.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory_manager.h"
#include "data/ds_pools.h"

namespace {

void NestedMarks(benchmark::State& state, bool shared) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int> lists(static_cast<size_t>(n)), maps(static_cast<size_t>(shared ? 1 : n));
    for (int& l : lists) l = DsList_Create();
    for (int& m : maps) m = DsMap_CreateFromPairs(nullptr, 0);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) DsList_AddMap(lists[static_cast<size_t>(i)], maps[shared ? 0 : static_cast<size_t>(i)]);
        // Each mark taken out again (a clear would destroy the map it names).
        for (int l : lists) DsList_Get(l)->Delete(0);
    }
    state.SetItemsProcessed(state.iterations() * n);
    DS_FreeAll();
}

// Structures made and destroyed with no mark: each takes its index with the room its destroy
// would count left marks in. The engine's allocator pools are on, as its start-up sets them
// (run it on its own: the other figures are taken without them).
void MakeAndDestroy(benchmark::State& state, bool maps) {
    static const bool pools = (MemoryManager::EnablePools(), true);
    (void)pools;
    const int n = static_cast<int>(state.range(0));
    std::vector<int> made(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int& m : made) m = maps ? DsMap_CreateFromPairs(nullptr, 0) : DsList_Create();
        for (int m : made) maps ? DS_DestroyMap(m) : DS_DestroyList(m);
    }
    state.SetItemsProcessed(state.iterations() * n);
    DS_FreeAll();
}

// n maps each marked by one list and destroyed (their marks left behind, counted), then the
// marks taken out (each count found and dropped), and the maps made again at those indices.
void StaleMarks(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int list = DsList_Create();
    std::vector<int> maps(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int& m : maps) {
            m = DsMap_CreateFromPairs(nullptr, 0);
            DsList_AddMap(list, m);
        }
        for (int m : maps) DS_DestroyMap(m);
        CDS_List* l = DsList_Get(list);
        while (l->Size() > 0) l->Delete(l->Size() - 1);
    }
    state.SetItemsProcessed(state.iterations() * n);
    DS_FreeAll();
}

}  // namespace

BENCHMARK(StaleMarks)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MakeAndDestroy, maps, true)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MakeAndDestroy, lists, false)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NestedMarks, one_map_marked_by_n_lists, true)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NestedMarks, n_maps_one_list_each, false)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
