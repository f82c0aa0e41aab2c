// Data-structure maps against std::unordered_map: add every key to an empty map, find every
// key, delete every key, at 1k, 10k and 100k real and string keys. The maps keep their fixed
// 256 buckets, so large maps walk long chains; the figures show where that starts to cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"
#include "data/ds_containers.h"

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
