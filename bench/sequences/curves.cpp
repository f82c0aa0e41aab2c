// Curve evaluation and keyframe searches against plain code over the same numbers. "Evaluate"
// is CAnimCurveChannel::Evaluate on a linear channel of n samples; "PlainEvaluate" is
// std::upper_bound over a float array of the same sample positions and a linear
// interpolation. "FindKeyframe" and "KeyRange" are CKeyFrameStore::FindKeyframeIndex and
// GetKeyRange on a store of n keyframes; "PlainFind" and "PlainRange" are std::upper_bound
// over the keyframes' frames (one search, and two for a range). Inputs follow one fixed
// pseudo-random sequence. The "tessellations" counter of Evaluate must stay 1: repeated
// evaluation without edits never rebuilds the samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "script/gc.h"
#include "sequences/anim_curve.h"
#include "sequences/keyframes.h"

namespace {

// The static flag turns every call after the first into a no-op, so each benchmark that builds
// engine objects can call this at its start, in whatever order the benchmarks run.
void StartHeap()
{
    static bool started = false;
    if (started) return;
    started = true;
    GC_BeginLoading();
    GC_CreateGlobals(0);
    GC_EndLoading();
}

// Returns 4096 values in [0, scale). The unsigned state wraps modulo 2^32; dropping its low 8 bits
// leaves 24, which a float holds exactly, so the quotient stays below 1. The first state is
// 1015568748, giving about 0.236 * scale. The length is a power of two because callers wrap their
// index with & 4095.
std::vector<float> Inputs(float scale)
{
    std::vector<float> in(4096);
    uint32_t s = 1;
    for (float& x : in) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 16777216.0f * scale;
    }
    return in;
}

// Needs at least two samples, since the positions divide by samples - 1 to run from 0 to 1.
// PlainEvaluate repeats the position and value formulas, so both must change together.
CAnimCurveChannel* LinearChannel(int samples)
{
    auto* ch = new CAnimCurveChannel();
    auto** pts = static_cast<CCurvePoint**>(MemoryManager::Alloc(int(sizeof(void*)) * samples, __FILE__, __LINE__, true));
    for (int i = 0; i < samples; ++i) {
        pts[i] = new CCurvePoint();
        pts[i]->posx = float(i) / float(samples - 1);
        pts[i]->value = float((i * 37) % 101);
    }
    ch->SetPoints(pts, samples);
    return ch;
}

void Evaluate(benchmark::State& state)
{
    StartHeap();
    CAnimCurveChannel* ch = LinearChannel(int(state.range(0)));
    const std::vector<float> in = Inputs(1.0f);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ch->Evaluate(in[i]));
        i = (i + 1) & 4095;
    }
    state.counters["tessellations"] = double(ch->tessellations);
    if (ch->tessellations != 1) state.SkipWithError("evaluation without edits re-tessellated");
}

void PlainEvaluate(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<float> xs(n), ys(n);
    for (int i = 0; i < n; ++i) {
        xs[i] = float(i) / float(n - 1);
        ys[i] = float((i * 37) % 101);
    }
    const std::vector<float> in = Inputs(1.0f);
    size_t i = 0;
    for (auto _ : state) {
        const float x = in[i];
        size_t hi = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
        // Keeps both neighbours inside the arrays: an x of 1 would give hi = n. With n = 33 and x
        // = 0.5, xs[16] equals x, so hi is 17, lo is 16 and the result is ys[16].
        hi = std::clamp<size_t>(hi, 1, n - 1);
        const size_t lo = hi - 1;
        benchmark::DoNotOptimize(ys[lo] + (x - xs[lo]) / (xs[hi] - xs[lo]) * (ys[hi] - ys[lo]));
        i = (i + 1) & 4095;
    }
}

using Store = CKeyFrameStore<CRealTrackKey>;
Store* MakeStore(int n)
{
    auto* s = new Store();
    // Key i covers frames i*4 up to i*4 + 3, which leaves a one-frame gap before the next key, so
    // some lookups match nothing.
    for (int i = 0; i < n; ++i) s->AddKeyframe(float(i * 4), 3.0f, false, false, new Keyframe<CRealTrackKey>::ChannelMap(1));
    return s;
}

void FindKeyframe(benchmark::State& state)
{
    StartHeap();
    const int n = int(state.range(0));
    Store* s = MakeStore(n);
    const std::vector<float> in = Inputs(float(n * 4));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->FindKeyframeIndex(in[i], float(n * 4)));
        i = (i + 1) & 4095;
    }
}

void PlainFind(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<float> frames(n), ends(n);
    for (int i = 0; i < n; ++i) frames[i] = float(i * 4), ends[i] = float(i * 4) + 3.0f;
    const std::vector<float> in = Inputs(float(n * 4));
    size_t i = 0;
    for (auto _ : state) {
        const float p = in[i];
        const long k = long(std::upper_bound(frames.begin(), frames.end(), p) - frames.begin()) - 1;
        // The k >= 0 test comes first so that ends is not read at -1. For p = 9.5, k is 2 and
        // ends[2] is 11, a hit; for p = 11.5, k is still 2 but the key has ended, so the result is
        // -1.
        benchmark::DoNotOptimize(k >= 0 && p < ends[k] ? k : -1);
        i = (i + 1) & 4095;
    }
}

void KeyRange(benchmark::State& state)
{
    StartHeap();
    const int n = int(state.range(0));
    Store* s = MakeStore(n);
    const std::vector<float> in = Inputs(float(n * 4));
    size_t i = 0;
    for (auto _ : state) {
        int32_t a = 0, b = 0;
        benchmark::DoNotOptimize(s->GetKeyRange(in[i], in[i] + 6.0f, &a, &b, 1.0f, false, float(n * 4)));
        benchmark::DoNotOptimize(a + b);
        i = (i + 1) & 4095;
    }
}

void PlainRange(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<float> frames(n);
    for (int i = 0; i < n; ++i) frames[i] = float(i * 4);
    const std::vector<float> in = Inputs(float(n * 4));
    size_t i = 0;
    for (auto _ : state) {
        const long a = long(std::upper_bound(frames.begin(), frames.end(), in[i]) - frames.begin()) - 1;
        // lower_bound leaves out a key that starts exactly at the range's end. For an input of 2
        // the range ends at 8, so a is 0 and b is 1, not 2.
        const long b = long(std::lower_bound(frames.begin(), frames.end(), in[i] + 6.0f) - frames.begin()) - 1;
        benchmark::DoNotOptimize(a + b);
        i = (i + 1) & 4095;
    }
}

}  // namespace

// 33 and 1025 samples make 32 and 1024 intervals, so the sample positions are exact in a float.
// Each engine benchmark and its plain counterpart need the same sizes to be comparable.
BENCHMARK(Evaluate)->Arg(33)->Arg(1025);
BENCHMARK(PlainEvaluate)->Arg(33)->Arg(1025);
BENCHMARK(FindKeyframe)->Arg(16)->Arg(10000);
BENCHMARK(PlainFind)->Arg(16)->Arg(10000);
BENCHMARK(KeyRange)->Arg(16)->Arg(10000);
BENCHMARK(PlainRange)->Arg(16)->Arg(10000);
BENCHMARK_MAIN();
