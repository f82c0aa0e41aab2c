// Sequence evaluation against a plain evaluator of the same rows. "Evaluate" updates n
// sequence instances, each playing a sequence of 50 graphic tracks whose position, rotation,
// scale and colour-multiply sub-tracks hold 10 keys each (linear interpolation; one key in
// every fifth track follows an animation curve), with the head moving one frame per update
// (the engine's update and track walk: binary search of the sampled rows, interpolation,
// node matrix, combine with the parent). "EvaluateEdited" does the same with one keyframe
// value edited before every update (one track's rows are rebuilt). "PlainEvaluate" runs the
// rows the engine sampled (keys and curves) through plain C++: a binary search, linear
// interpolation, the colour rows packed and unpacked, scale x rotate x translate composed and
// multiplied by the parent matrix. items_per_second counts tracks: ns per track per frame =
// 1e9 / items_per_second. The engine's side fails when any update after the first allocates
// (counted at malloc, outside sanitizer builds, whose allocator is their own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/matrix.h"
#include "core/memory_manager.h"
#include "script/gc.h"
#include "sequences/anim_curve.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/tracks.h"

#if defined(__SANITIZE_ADDRESS__)
#define PW_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PW_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef PW_COUNT_ALLOCATIONS
#define PW_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<int64_t> g_Allocations{0};
}  // namespace

#if PW_COUNT_ALLOCATIONS
// Every heap allocation of the program passes here (the engine's operator new ends in malloc).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n)
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
#endif

namespace {

constexpr int kTracks = 50, kKeys = 10;
constexpr float kLength = 100;

void StartHeap()
{
    static bool started = false;
    if (started) return;
    started = true;
    GC_BeginLoading();
    GC_CreateGlobals(0);
    GC_EndLoading();
}

// The value of channel c of key k of sub-track s of track t (one fixed pseudo-random rule).
float ValueOf(int t, int s, int k, int c)
{
    uint32_t x = static_cast<uint32_t>(((t * 7 + s) * 31 + k) * 5 + c) * 2654435761u;
    x ^= x >> 13;
    return static_cast<float>(x % 1000) / 10.0f;
}
float FrameOf(int k) { return static_cast<float>(k) * kLength / kKeys; }

struct SubTrack {
    const char* name;
    int type;
    int channels;
};
constexpr SubTrack kSubTracks[4] = {
    {"position", kTrackReal, 2}, {"rotation", kTrackReal, 1}, {"scale", kTrackReal, 2}, {"blend_multiply", kTrackColour, 1}};

// The curve some keys follow: one channel of five points.
int32_t SharedCurve()
{
    static int32_t index = -1;
    if (g_AnimCurveManager.GetCurve(index)) return index;
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto* channel = new CAnimCurveChannel();
    constexpr int kPoints = 5;
    auto** points = static_cast<CCurvePoint**>(
        MemoryManager::Alloc(static_cast<int>(sizeof(void*)) * kPoints, __FILE__, __LINE__, true));
    for (int i = 0; i < kPoints; ++i) {
        points[i] = new CCurvePoint();
        points[i]->posx = static_cast<float>(i) / (kPoints - 1);
        points[i]->value = static_cast<float>((i * 37) % 11) / 10.0f;
    }
    channel->SetPoints(points, kPoints);
    auto** channels = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    channels[0] = channel;
    curve->SetChannels(channels, 1);
    index = curve->index;
    return index;
}
// Key 4 of every fifth track follows the curve.
bool FollowsCurve(int t, int k) { return t % 5 == 0 && k == 4; }

CSequenceBaseTrack* MakeSubTrack(int t, int s)
{
    const SubTrack& def = kSubTracks[s];
    if (def.type == kTrackColour) {
        auto* track = static_cast<CSequenceColorTrack*>(Track_Create(kTrackColour));
        track->name = Sequence_CopyText(def.name);
        track->UpdateSubTypeFromName();
        track->interpolation = 1;
        for (int k = 0; k < kKeys; ++k) {
            auto* map = new Keyframe<CColorTrackKey>::ChannelMap(1);
            auto* key = new CColorTrackKey();
            key->channel = 0;
            const uint32_t g = static_cast<uint32_t>(ValueOf(t, s, k, 0) * 2.5f) & 0xFF;
            key->colour = 0xFF000000u | (g << 16) | (g << 8) | g;
            if (FollowsCurve(t, k)) key->curve = SharedCurve();
            map->Insert(0, key);
            track->keyframes->AddKeyframe(FrameOf(k), 1, false, false, map);
        }
        return track;
    }
    auto* track = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    track->name = Sequence_CopyText(def.name);
    track->UpdateSubTypeFromName();
    track->interpolation = 1;
    for (int k = 0; k < kKeys; ++k) {
        auto* map = new Keyframe<CRealTrackKey>::ChannelMap(2);
        for (int c = 0; c < def.channels; ++c) {
            auto* key = new CRealTrackKey();
            key->channel = c;
            key->value = ValueOf(t, s, k, c);
            if (FollowsCurve(t, k)) key->curve = SharedCurve();
            map->Insert(c, key);
        }
        track->keyframes->AddKeyframe(FrameOf(k), 1, false, false, map);
    }
    return track;
}

CSequence* MakeSequence()
{
    CSequence* seq = g_SequenceManager.NewSequence();
    seq->loopmode = 1;
    seq->length = kLength;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    for (int t = 0; t < kTracks; ++t) {
        CSequenceBaseTrack* g = Track_Create(kTrackGraphic);
        for (int s = 0; s < 4; ++s) g->AddTrack(MakeSubTrack(t, s));
        seq->AddTrack(g);
    }
    return seq;
}

void RunEngine(benchmark::State& state, bool edit)
{
    StartHeap();
    Sequence_FreeAll();
    const int n = static_cast<int>(state.range(0));
    CSequence* seq = MakeSequence();
    std::vector<CSequenceInstance*> instances;
    for (int i = 0; i < n; ++i) {
        CSequenceInstance* inst = g_SequenceManager.NewInstance();
        inst->sequence = seq->index;
        inst->headPosition = static_cast<float>(i % 7);
        instances.push_back(inst);
    }
    // The key edited each frame: the first position key of the first track.
    auto* edited = static_cast<CSequenceRealTrack*>(seq->tracks->tracks);
    CRealTrackKey* key = edited->keyframes->keyframes[0]->Key(0);
    float v = 0;
    auto frame = [&] {
        if (edit) {
            key->value = v += 1;
            key->MarkChanged();
        }
        for (CSequenceInstance* inst : instances) Sequence_UpdateInstance(inst, nullptr, 0, 0, 30);
    };
    frame();  // the first update makes the nodes and samples the rows
    const int64_t before = g_Allocations.load(std::memory_order_relaxed);
    for (auto _ : state) frame();
    const int64_t allocations = g_Allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(instances[0]->activeTracks->values.posx);
    state.SetItemsProcessed(state.iterations() * n * kTracks);
    state.counters["allocations"] = static_cast<double>(allocations);
    Sequence_FreeAll();
    if (allocations != 0) state.SkipWithError("an update after the first allocated");
}
void Evaluate(benchmark::State& state) { RunEngine(state, false); }
void EvaluateEdited(benchmark::State& state) { RunEngine(state, true); }

// ---- the plain side ----------------------------------------------------------------------------
using PlainRow = std::vector<CurveSample>;
// The rows of one graphic track: position x and y, rotation, scale x and y, colour a r g b.
struct PlainTrack {
    PlainRow rows[9];
};

// The rows the engine sampled for the sequence's tracks (keys and curves alike).
std::vector<PlainTrack> EngineRows()
{
    StartHeap();
    Sequence_FreeAll();
    CSequence* seq = MakeSequence();
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    inst->sequence = seq->index;
    Sequence_UpdateInstance(inst, nullptr, 0, 0, 30);
    std::vector<PlainTrack> out;
    for (CSequenceBaseTrack* g = seq->tracks; g; g = g->next) {
        PlainTrack& t = out.emplace_back();
        for (CSequenceBaseTrack* sub = g->tracks; sub; sub = sub->next) {
            auto* p = static_cast<CSequenceParameterTrack*>(sub);
            // position, rotation, scale, colour multiply
            const int first = sub->subType == 14 ? 0 : sub->subType == 8 ? 2 : sub->subType == 15 ? 3 : 5;
            const int rows = sub->type == kTrackColour ? 4 : sub->subType == 8 ? 1 : 2;
            for (int row = 0, r = first; row < rows; ++row, ++r) {
                uint32_t unused = 0;
                p->EvaluateChannel(sub->type == kTrackColour ? 0 : row, 0, kLength, &unused);
                int32_t count = 0;
                const CurveSample* samples = p->RowSamples(row, &count);
                t.rows[r].assign(samples, samples + count);
            }
        }
    }
    Sequence_FreeAll();
    return out;
}

float Sample(const PlainRow& r, float x)
{
    if (x < r.front().x) return r.front().y;
    if (x >= r.back().x) return r.back().y;
    const auto above = std::upper_bound(r.begin(), r.end(), x, [](float v, const CurveSample& c) { return v < c.x; });
    const CurveSample& a = above[-1];
    const CurveSample& b = above[0];
    const float d = b.x - a.x;
    return a.y + (d == 0.0f ? 0.0f : (x - a.x) / d) * (b.y - a.y);
}

void PlainEvaluate(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<PlainTrack> tracks = EngineRows();
    std::vector<float> heads(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) heads[static_cast<size_t>(i)] = static_cast<float>(i % 7);
    struct Out {
        float m[16];
        float colour[4];
    };
    std::vector<Out> out(static_cast<size_t>(n) * kTracks);
    const float parent[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            float& head = heads[static_cast<size_t>(i)];
            head = std::fmod(head + 1, kLength);
            for (int t = 0; t < kTracks; ++t) {
                const PlainRow* r = tracks[static_cast<size_t>(t)].rows;
                const float x = Sample(r[0], head), y = Sample(r[1], head);
                const float rot = Sample(r[2], head);
                const float sx = Sample(r[3], head), sy = Sample(r[4], head);
                uint32_t packed = 0;
                static const int kByte[4] = {3, 0, 1, 2};
                for (int c = 0; c < 4; ++c) {
                    const float scaled = std::min(255.0f, std::max(0.0f, Sample(r[5 + c], head) * 255.0f));
                    packed |= static_cast<uint32_t>(scaled) << (8 * kByte[c]);
                }
                float local[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                float rz[16], lr[16];
                Matrix_BuildRotationZ(rz, rot);
                Matrix_Multiply(lr, local, rz);
                lr[12] += x;
                lr[13] += y;
                Out& o = out[static_cast<size_t>(i * kTracks + t)];
                Matrix_Multiply(o.m, lr, parent);
                for (int c = 0; c < 4; ++c) o.colour[c] = static_cast<float>((packed >> (8 * c)) & 0xFF) / 255.0f;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
    state.SetItemsProcessed(state.iterations() * n * kTracks);
}

}  // namespace

BENCHMARK(Evaluate)->Arg(2)->Arg(100);
BENCHMARK(EvaluateEdited)->Arg(2)->Arg(100);
BENCHMARK(PlainEvaluate)->Arg(2)->Arg(100);
BENCHMARK_MAIN();
