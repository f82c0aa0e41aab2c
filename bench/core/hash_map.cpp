// CHashMap against tsl::robin_map on 1M integer keys and 1M text keys: insert into an
// empty map (growth included), find every key, find absent keys, erase every key.
// Both maps use the same hash functions, so the table mechanics are what is compared.
#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/hash_map.h"

namespace {

// 1048576 keys. Every benchmark here performs this many operations per iteration, and the item
// counts are scaled by it.
constexpr int kKeys = 1 << 20;

// Wraps the hash that CHashMap uses for integers and clears its top bit, so 0x80000005 becomes 5.
struct IntHash {
    size_t operator()(int k) const { return CHashMapKey<int>::Hash(k) & 0x7FFFFFFFu; }
};
struct TextHash {
    size_t operator()(const char* k) const { return CHashMap_HashText(k) & 0x7FFFFFFFu; }
};
// Compares the characters. The default comparison for const char* keys would compare addresses, so
// equal text stored in two places would count as two keys.
struct TextEqual {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
using RefIntMap = tsl::robin_map<int, int, IntHash>;
// Storing the hash spares tsl most text comparisons, as the stored hash does for CHashMap.
using RefTextMap = tsl::robin_map<const char*, int, TextHash, TextEqual, std::allocator<std::pair<const char*, int>>, true>;

// Present and absent keys are cut from one pool without duplicates, so no absent key can be in a
// filled map. The seed is fixed, so the draws repeat from run to run.
const std::vector<int>& IntKeys(bool absent) {
    static const auto keys = [] {
        std::mt19937 rng(1234);
        std::vector<int> present, missing;
        std::vector<uint32_t> all;
        // The 4096 spare draws make up for duplicates removed below. About 2.1 million draws from
        // 2^32 values should give some 500 repeats, so more than 2 * kKeys values remain.
        all.reserve(2 * kKeys + 4096);
        while (all.size() < 2 * kKeys + 4096) all.push_back(rng());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        // unique needs sorted input, but sorted keys would put the lower half of the range into
        // present and the upper half into missing. Shuffling again mixes both sets and their
        // order.
        std::shuffle(all.begin(), all.end(), rng);
        // Values from 2^31 upward turn into negative ints, so both signs occur among the keys.
        for (int i = 0; i < kKeys; ++i) present.push_back(static_cast<int>(all[i]));
        for (int i = 0; i < kKeys; ++i) missing.push_back(static_cast<int>(all[kKeys + i]));
        return std::pair{present, missing};
    }();
    return absent ? keys.second : keys.first;
}

// present and missing point into the strings of storage, which must therefore not be changed,
// reordered or copied away while the pointers are in use.
struct TextKeys {
    std::vector<std::string> storage;
    std::vector<const char*> present, missing;
};
const TextKeys& Texts() {
    static const TextKeys keys = [] {
        TextKeys t;
        std::mt19937 rng(99);
        // The running number i makes each text unique, and the random middle part varies what
        // comes before it, as in name_417_25.
        for (int i = 0; i < 2 * kKeys; ++i) t.storage.push_back("name_" + std::to_string(rng() % 1000) + "_" + std::to_string(i));
        // Must come before the c_str calls: shuffling moves the strings about, and short ones keep
        // their characters inside the string object.
        std::shuffle(t.storage.begin(), t.storage.end(), rng);
        for (int i = 0; i < kKeys; ++i) t.present.push_back(t.storage[i].c_str());
        for (int i = 0; i < kKeys; ++i) t.missing.push_back(t.storage[kKeys + i].c_str());
        return t;
    }();
    return keys;
}

// Lets the templates below ask for keys by type. A K other than int gets the text keys.
template <typename K>
const std::vector<K>& Keys(bool absent) {
    if constexpr (std::is_same_v<K, int>) return IntKeys(absent);
    else return absent ? Texts().missing : Texts().present;
}

// Ours and Ref give both maps the same three calls, so one benchmark template serves either. Find
// is reduced to a yes or no.
template <typename K>
struct Ours {
    CHashMap<K, int> map{8};
    void Insert(K k, int v) { map.Insert(k, v); }
    bool Find(K k) { return map.Find(k) != nullptr; }
    void Erase(K k) { map.Remove(k); }
};
template <typename K, typename M>
struct Ref {
    M map;
    // Would overwrite the value of an existing key, but the keys here are distinct, so each call
    // adds an entry.
    void Insert(K k, int v) { map.insert_or_assign(k, v); }
    bool Find(K k) { return map.find(k) != map.end(); }
    void Erase(K k) { map.erase(k); }
};

// The unnamed bool keeps the signature equal to that of BM_Find, so RegisterPair can take either.
// The map lives inside the loop body, so its construction and destruction are timed along with the
// inserts.
template <typename K, typename Map>
void BM_Insert(benchmark::State& state, bool) {
    const auto& keys = Keys<K>(false);
    for (auto _ : state) {
        Map m;
        for (int i = 0; i < kKeys; ++i) m.Insert(keys[i], i);
        benchmark::DoNotOptimize(&m);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The map is filled with the present keys whichever probes are chosen, and filling is not timed.
// found ends at kKeys for present probes and at 0 for absent ones; using it keeps the lookups from
// being optimized away.
template <typename K, typename Map>
void BM_Find(benchmark::State& state, bool absent) {
    const auto& keys = Keys<K>(false);
    const auto& probes = Keys<K>(absent);
    Map m;
    for (int i = 0; i < kKeys; ++i) m.Insert(keys[i], i);
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kKeys; ++i) found += m.Find(probes[i]);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Erasing empties the map, so each iteration needs a newly filled one, built while the clock is
// stopped. It is on the heap so that delete can also fall within a pause; a local would be
// destroyed after timing had resumed.
template <typename K, typename Map>
void BM_Erase(benchmark::State& state, bool) {
    const auto& keys = Keys<K>(false);
    for (auto _ : state) {
        state.PauseTiming();
        auto* m = new Map;
        for (int i = 0; i < kKeys; ++i) m->Insert(keys[i], i);
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) m->Erase(keys[i]);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

using OursInt = Ours<int>;
using RefInt = Ref<int, RefIntMap>;
using OursText = Ours<const char*>;
using RefText = Ref<const char*, RefTextMap>;

// The absent flag is stored with the registration and handed to the benchmark function as its
// second argument.
template <typename K, typename OursMap, typename RefMap>
void RegisterPair(const char* name, void (*ours)(benchmark::State&, bool), void (*ref)(benchmark::State&, bool),
                  bool absent) {
    benchmark::RegisterBenchmark((std::string(name) + "/CHashMap").c_str(), ours, absent)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(name) + "/tsl").c_str(), ref, absent)->Unit(benchmark::kMillisecond);
}

// Each operation runs ours and the reference side by side, integer keys then text keys.
const int kRegistered = [] {
    // Runs while the program's static objects are initialized, so the benchmarks are registered
    // before main looks for them.
    RegisterPair<int, OursInt, RefInt>("Insert/Int", BM_Insert<int, OursInt>, BM_Insert<int, RefInt>, false);
    RegisterPair<int, OursInt, RefInt>("FindHit/Int", BM_Find<int, OursInt>, BM_Find<int, RefInt>, false);
    // The same BM_Find as for hits; the true selects the absent probes.
    RegisterPair<int, OursInt, RefInt>("FindMiss/Int", BM_Find<int, OursInt>, BM_Find<int, RefInt>, true);
    RegisterPair<int, OursInt, RefInt>("Erase/Int", BM_Erase<int, OursInt>, BM_Erase<int, RefInt>, false);
    using KT = const char*;
    RegisterPair<KT, OursText, RefText>("Insert/Text", BM_Insert<KT, OursText>, BM_Insert<KT, RefText>, false);
    RegisterPair<KT, OursText, RefText>("FindHit/Text", BM_Find<KT, OursText>, BM_Find<KT, RefText>, false);
    RegisterPair<KT, OursText, RefText>("FindMiss/Text", BM_Find<KT, OursText>, BM_Find<KT, RefText>, true);
    RegisterPair<KT, OursText, RefText>("Erase/Text", BM_Erase<KT, OursText>, BM_Erase<KT, RefText>, false);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
