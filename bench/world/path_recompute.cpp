// Rebuilding a path's followed polyline: 100 control points around a loop of radius 1,000
// (fixed seed), closed, smooth at precision 8, beside the straight rebuild of the same points
// as the floor any recomputation pays. Items are control points per iteration; the computed
// points are a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "script/path.h"

namespace {

constexpr int kPoints = 100;

void Fill(CPath* path, int kind)
{
    std::mt19937 rng(1300);
    std::uniform_real_distribution<float> wobble(-40.0f, 40.0f);
    path->SetKind(kind);
    path->SetClosed(true);
    path->SetPrecision(8);
    for (int i = 0; i < kPoints; ++i) {
        const double a = 2 * 3.141592653589793 * i / kPoints;
        path->AddPoint(static_cast<float>(1000 * std::cos(a)) + wobble(rng),
                       static_cast<float>(1000 * std::sin(a)) + wobble(rng), 100);
    }
}

void Recompute(benchmark::State& state, int kind)
{
    CPath path;
    Fill(&path, kind);
    for (auto _ : state) {
        path.Recompute();
        benchmark::DoNotOptimize(path.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["computed"] = path.GetComputedCount();
}

void BM_PathRecomputeSmooth(benchmark::State& state) { Recompute(state, 1); }
void BM_PathRecomputeStraight(benchmark::State& state) { Recompute(state, 0); }

BENCHMARK(BM_PathRecomputeSmooth);
BENCHMARK(BM_PathRecomputeStraight);

}  // namespace

BENCHMARK_MAIN();
