// Route search on a motion-planning grid against a textbook breadth-first search over the
// same cells: 256 x 256 cells with a quarter forbidden and 100 start-goal pairs, all from one
// fixed seed, four neighbours. The textbook side keeps its distances in a std::vector and its
// queue in a std::deque and traces the route back into a vector of points; the grid side
// writes the route into a path. Items are searches per iteration.
//
// Beside it, rebuilding a path's followed polyline: 100 control points around a loop of
// radius 1,000 (fixed seed), closed, smooth at precision 8, and the straight rebuild of the
// same points as the floor any recomputation pays. Items are control points per iteration;
// the computed points are a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "script/path.h"
#include "world/motion_grid.h"

namespace {

constexpr int kSide = 256, kCell = 8, kPairs = 100;

struct Pair {
    int xs, ys, xg, yg;
};

struct Scene {
    std::vector<int> cells;  // column-major, -1 forbidden
    std::vector<Pair> pairs;
    Scene()
    {
        std::mt19937 rng(2561);
        cells.resize(kSide * kSide);
        for (int& c : cells) c = rng() % 4 == 0 ? -1 : 0;
        auto freePoint = [&](int* x, int* y) {
            for (;;) {
                const int h = static_cast<int>(rng() % kSide), v = static_cast<int>(rng() % kSide);
                if (cells[h * kSide + v] < 0) continue;
                *x = h * kCell + kCell / 2;
                *y = v * kCell + kCell / 2;
                return;
            }
        };
        for (int i = 0; i < kPairs; ++i) {
            Pair p;
            freePoint(&p.xs, &p.ys);
            freePoint(&p.xg, &p.yg);
            pairs.push_back(p);
        }
    }
};

const Scene& TheScene()
{
    static const Scene scene;
    return scene;
}

void BM_GridFindPath(benchmark::State& state)
{
    const Scene& s = TheScene();
    CGrid grid(0, 0, kSide, kSide, kCell, kCell);
    std::copy(s.cells.begin(), s.cells.end(), grid.cells);
    CPath path;
    int64_t found = 0;
    for (auto _ : state) {
        for (const Pair& p : s.pairs) found += grid.FindPath(&path, p.xs, p.ys, p.xg, p.yg, false);
        benchmark::DoNotOptimize(path);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The textbook search: distances from the start, then the route traced back from the goal.
bool TextbookSearch(const std::vector<int>& cells, const Pair& p, std::vector<int>& dist, std::deque<int>& queue,
                    std::vector<std::pair<float, float>>& route)
{
    const int start = (p.xs / kCell) * kSide + p.ys / kCell, goal = (p.xg / kCell) * kSide + p.yg / kCell;
    std::fill(dist.begin(), dist.end(), -1);
    queue.clear();
    dist[start] = 0;
    queue.push_back(start);
    bool reached = false;
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        if (i == goal) {
            reached = true;
            break;
        }
        const int h = i / kSide, v = i % kSide;
        const int next[4] = {h > 0 ? i - kSide : -1, h < kSide - 1 ? i + kSide : -1, v > 0 ? i - 1 : -1,
                             v < kSide - 1 ? i + 1 : -1};
        for (int n : next) {
            if (n < 0 || cells[n] < 0 || dist[n] >= 0) continue;
            dist[n] = dist[i] + 1;
            queue.push_back(n);
        }
    }
    if (!reached) return false;
    route.clear();
    route.emplace_back(static_cast<float>(p.xg), static_cast<float>(p.yg));
    for (int i = goal; i != start;) {
        const int h = i / kSide, v = i % kSide;
        const int next[4] = {h > 0 ? i - kSide : -1, h < kSide - 1 ? i + kSide : -1, v > 0 ? i - 1 : -1,
                             v < kSide - 1 ? i + 1 : -1};
        for (int n : next) {
            if (n >= 0 && dist[n] == dist[i] - 1) {
                i = n;
                break;
            }
        }
        if (i != start) route.emplace_back(static_cast<float>(i / kSide * kCell + kCell / 2),
                                           static_cast<float>(i % kSide * kCell + kCell / 2));
    }
    route.emplace_back(static_cast<float>(p.xs), static_cast<float>(p.ys));
    std::reverse(route.begin(), route.end());
    return true;
}

void BM_TextbookBfs(benchmark::State& state)
{
    const Scene& s = TheScene();
    std::vector<int> dist(s.cells.size());
    std::deque<int> queue;
    std::vector<std::pair<float, float>> route;
    int64_t found = 0;
    for (auto _ : state) {
        for (const Pair& p : s.pairs) found += TextbookSearch(s.cells, p, dist, queue, route);
        benchmark::DoNotOptimize(route);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_GridFindPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextbookBfs)->Unit(benchmark::kMillisecond);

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
