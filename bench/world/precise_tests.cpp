// The precise tests of sprite masks at the sizes games use: two 32x32 masks (a disc with a
// ring of holes) at scale 1 against each other under both box rules, and one against a
// rectangle, an ellipse and a line, 1,000 placements from one fixed seed per iteration.
// Each runs three ways in the same binary: the engine's own choice ("engine"), every sample
// ("scan") and a run of equal mask pixels at a time ("runs"), so the cost of the runs at
// these sizes, and that the engine keeps to the scan there, show side by side. The row at
// scale 50 (the engine's road only: the scan takes minutes there) shows what the runs are for.
// The same again with both masks turned 45 degrees, where the large road goes a block of
// samples at a time rather than a run at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "assets/sprite.h"

namespace {

std::unique_ptr<CSprite> Disc()
{
    auto s = std::make_unique<CSprite>();
    s->width = s->height = 32;
    s->bboxRight = s->bboxBottom = 31;
    s->frameCount = 1;
    s->precise = true;
    std::vector<uint8_t> m(32 * 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            m[static_cast<size_t>(y * 32 + x)] = d < 15.5f && !(d > 8 && d < 10 && (x + y) % 3 == 0);
        }
    s->masks = {m};
    s->masksReady = true;
    return s;
}

enum Road { Engine, Scan, Runs };

struct Placement {
    float ax, ay, bx, by;
    int x1, y1, x2, y2;
};

std::vector<Placement> Placements(float reach)
{
    std::mt19937 rng(81);
    std::uniform_real_distribution<float> at(-reach, reach);
    std::vector<Placement> out(1000);
    for (Placement& p : out) {
        p = {at(rng), at(rng), at(rng), at(rng), 0, 0, 0, 0};
        p.x1 = static_cast<int>(at(rng)), p.y1 = static_cast<int>(at(rng));
        p.x2 = p.x1 + static_cast<int>(std::fabs(at(rng))) + 1, p.y2 = p.y1 + static_cast<int>(std::fabs(at(rng))) + 1;
    }
    return out;
}

enum Test { Exclusive, Inclusive, Rectangle, Ellipse, Line };

void Run(benchmark::State& state, Test test, float scale, float angle = 0)
{
    const Road road = static_cast<Road>(state.range(0));
    const double saved = g_PreciseScanPerPixel;
    if (road == Scan) g_PreciseScanPerPixel = 1e300;
    if (road == Runs) g_PreciseScanPerPixel = 0;
    g_CollisionInclusiveBoxes = test == Inclusive;
    auto a = Disc(), b = Disc();
    const std::vector<Placement> places = Placements(40 * scale);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const Placement& p : places) {
            float boxA[4], boxB[4];
            a->GetScaledBBox(boxA, scale, scale);
            b->GetScaledBBox(boxB, scale, scale);
            if (angle != 0) {  // a turned box: wide enough for any turn about the origin
                const float reach = 32 * 1.5f * scale;
                boxA[0] = boxB[0] = boxA[1] = boxB[1] = -reach;
                boxA[2] = boxB[2] = boxA[3] = boxB[3] = reach;
            }
            boxA[0] += p.ax, boxA[2] += p.ax, boxA[1] += p.ay, boxA[3] += p.ay;
            boxB[0] += p.bx, boxB[2] += p.bx, boxB[1] += p.by, boxB[3] += p.by;
            const int ix = static_cast<int>(p.ax), iy = static_cast<int>(p.ay);
            bool hit = false;
            switch (test) {
                case Exclusive:
                    hit = a->CollideSprite(0, boxA, p.ax, p.ay, scale, scale, angle, b.get(), 0, boxB, p.bx, p.by, scale, scale, angle);
                    break;
                case Inclusive:
                    hit = a->CollideSpriteAlt(0, boxA, p.ax, p.ay, scale, scale, angle, b.get(), 0, boxB, p.bx, p.by, scale, scale, angle);
                    break;
                case Rectangle: hit = a->CollideRectangle(0, boxA, ix, iy, scale, scale, angle, p.x1, p.y1, p.x2, p.y2); break;
                case Ellipse: hit = a->CollideEllipse(0, boxA, ix, iy, scale, scale, angle, p.x1, p.y1, p.x2, p.y2); break;
                case Line: hit = a->CollideLine(0, boxA, ix, iy, scale, scale, angle, p.x1, p.y1, p.x2, p.y2); break;
            }
            hits += hit;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    g_PreciseScanPerPixel = saved;
    g_CollisionInclusiveBoxes = false;
}

void BM_PreciseExclusive(benchmark::State& s) { Run(s, Exclusive, 1); }
void BM_PreciseInclusive(benchmark::State& s) { Run(s, Inclusive, 1); }
void BM_PreciseRectangle(benchmark::State& s) { Run(s, Rectangle, 1); }
void BM_PreciseEllipse(benchmark::State& s) { Run(s, Ellipse, 1); }
void BM_PreciseLine(benchmark::State& s) { Run(s, Line, 1); }
void BM_PreciseExclusiveScaled50(benchmark::State& s) { Run(s, Exclusive, 50); }
void BM_PreciseExclusiveTurned(benchmark::State& s) { Run(s, Exclusive, 1, 45); }
void BM_PreciseInclusiveTurned(benchmark::State& s) { Run(s, Inclusive, 1, 45); }
void BM_PreciseRectangleTurned(benchmark::State& s) { Run(s, Rectangle, 1, 45); }
void BM_PreciseEllipseTurned(benchmark::State& s) { Run(s, Ellipse, 1, 45); }
void BM_PreciseLineTurned(benchmark::State& s) { Run(s, Line, 1, 45); }
void BM_PreciseExclusiveTurnedScaled50(benchmark::State& s) { Run(s, Exclusive, 50, 45); }
void BM_PreciseInclusiveTurnedScaled50(benchmark::State& s) { Run(s, Inclusive, 50, 45); }
void BM_PreciseLineTurnedScaled50(benchmark::State& s) { Run(s, Line, 50, 45); }

#define ROADS ArgName("road")->Arg(Engine)->Arg(Scan)->Arg(Runs)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_PreciseExclusive)->ROADS;
BENCHMARK(BM_PreciseInclusive)->ROADS;
BENCHMARK(BM_PreciseRectangle)->ROADS;
BENCHMARK(BM_PreciseEllipse)->ROADS;
BENCHMARK(BM_PreciseLine)->ROADS;
BENCHMARK(BM_PreciseExclusiveScaled50)->ArgName("road")->Arg(Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreciseExclusiveTurned)->ROADS;
BENCHMARK(BM_PreciseInclusiveTurned)->ROADS;
BENCHMARK(BM_PreciseRectangleTurned)->ROADS;
BENCHMARK(BM_PreciseEllipseTurned)->ROADS;
BENCHMARK(BM_PreciseLineTurned)->ROADS;
BENCHMARK(BM_PreciseExclusiveTurnedScaled50)->ArgName("road")->Arg(Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreciseInclusiveTurnedScaled50)->ArgName("road")->Arg(Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreciseLineTurnedScaled50)->ArgName("road")->Arg(Engine)->Unit(benchmark::kMicrosecond);

// Two triangles of a square mask (p + q below n - 1, and above n), placed and turned alike, so
// they meet nowhere, at scales about 50: the engine's road ("engine") against the large road
// forced ("forced", a per-pixel limit of 0). A row-by-row read of them took seconds.
void BM_PreciseTurnedTrianglesAGapApart(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const float scale = static_cast<float>(state.range(1));
    const double saved = g_PreciseScanPerPixel;
    g_PreciseScanPerPixel = state.range(2) == 0 ? saved : 0;
    auto tri = [n](bool upper) {
        auto s = std::make_unique<CSprite>();
        s->width = s->height = n;
        s->bboxRight = s->bboxBottom = static_cast<float>(n - 1);
        s->frameCount = 1;
        s->precise = true;
        std::vector<uint8_t> m(static_cast<size_t>(n * n), 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) m[static_cast<size_t>(y * n + x)] = upper ? x + y < n - 1 : x + y > n;
        s->masks = {m};
        s->masksReady = true;
        return s;
    };
    auto a = tri(true), b = tri(false);
    // The box a game gives the turned square: its corners' bounds.
    float box[4] = {1e30f, 1e30f, -1e30f, -1e30f};
    const double r = -45 * 3.14159265358979 / 180, side = static_cast<double>(n) * scale;
    for (const double u : {0.0, side})
        for (const double v : {0.0, side}) {
            const float X = static_cast<float>(0.5 + u * std::cos(r) - v * std::sin(r));
            const float Y = static_cast<float>(0.5 + u * std::sin(r) + v * std::cos(r));
            box[0] = std::min(box[0], std::floor(X)), box[1] = std::min(box[1], std::floor(Y));
            box[2] = std::max(box[2], std::ceil(X)), box[3] = std::max(box[3], std::ceil(Y));
        }
    int hits = 0;
    for (auto _ : state) hits += a->CollideSprite(0, box, 0.5f, 0.5f, scale, scale, 45, b.get(), 0, box, 0.5f, 0.5f, scale, scale, 45);
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = hits;
    g_PreciseScanPerPixel = saved;
}
BENCHMARK(BM_PreciseTurnedTrianglesAGapApart)
    ->ArgNames({"n", "scale", "forced"})
    ->Args({64, 49, 0})->Args({64, 49, 1})->Args({64, 51, 0})
    ->Args({256, 50, 0})->Args({256, 50, 1})->Args({256, 52, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
