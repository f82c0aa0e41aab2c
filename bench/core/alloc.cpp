// Pooled small allocations of the memory manager against the C run-time's malloc and free,
// both in this program and this run. The process is made multi-threaded first (one thread
// started and joined), as a running game is once its collector thread exists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/memory_manager.h"

namespace {

struct Engine {
    static void* Alloc(int n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); }
    static void* AllocClear(int n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, true); }
    static void Free(void* p) { MemoryManager::Free(p); }
};

struct Glibc {
    static void* Alloc(int n) { return std::malloc(static_cast<size_t>(n)); }
    static void* AllocClear(int n) { return std::calloc(1, static_cast<size_t>(n)); }
    static void Free(void* p) { std::free(p); }
};

constexpr int kBatch = 1000;

// Request sizes spread over every pooled class, 1..512 bytes, in a fixed pseudo-random order.
const std::vector<int>& MixedSizes() {
    static const std::vector<int> sizes = [] {
        std::vector<int> v(4096);
        unsigned seed = 12345u;
        for (int& s : v) {
            seed = seed * 1103515245u + 12345u;
            // Equal weight per class: pick a class, then a size within it.
            const int cls = static_cast<int>((seed >> 16) % 7);
            const int hi = 8 << cls, lo = cls == 0 ? 1 : (hi / 2) + 1;
            s = lo + static_cast<int>((seed >> 4) % static_cast<unsigned>(hi - lo + 1));
        }
        return v;
    }();
    return sizes;
}

template <class A>
void BM_Pair(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        void* p = A::Alloc(n);
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class A>
void BM_PairCleared(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        void* p = A::AllocClear(n);
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class A>
void BM_MixedPair(benchmark::State& state) {
    const std::vector<int>& sizes = MixedSizes();
    size_t i = 0;
    for (auto _ : state) {
        void* p = A::Alloc(sizes[i]);
        benchmark::DoNotOptimize(p);
        A::Free(p);
        i = (i + 1) & (sizes.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// kBatch blocks of one size, then all freed (in allocation order).
template <class A>
void BM_Batch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (void*& p : blocks) p = A::Alloc(n);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) A::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// kBatch blocks of mixed sizes, then freed in a scattered order.
template <class A>
void BM_MixedBatch(benchmark::State& state) {
    const std::vector<int>& sizes = MixedSizes();
    std::vector<void*> blocks(kBatch);
    size_t start = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) blocks[static_cast<size_t>(k)] = A::Alloc(sizes[(start + static_cast<size_t>(k)) & 4095]);
        benchmark::DoNotOptimize(blocks.data());
        for (int k = 0; k < kBatch; ++k) A::Free(blocks[static_cast<size_t>((k * 7919) % kBatch)]);
        start += 17;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

#define PW_BOTH(fn, ...)                                \
    BENCHMARK_TEMPLATE(fn, Engine) __VA_ARGS__;         \
    BENCHMARK_TEMPLATE(fn, Glibc) __VA_ARGS__;

PW_BOTH(BM_Pair, ->RangeMultiplier(2)->Range(8, 512))
PW_BOTH(BM_PairCleared, ->Arg(16)->Arg(64)->Arg(256))
PW_BOTH(BM_MixedPair, )
PW_BOTH(BM_Batch, ->RangeMultiplier(2)->Range(8, 512))
PW_BOTH(BM_MixedBatch, )

}  // namespace

int main(int argc, char** argv) {
    MemoryManager::EnablePools();
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
