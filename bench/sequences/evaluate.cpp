// Sequence evaluation against a plain evaluator of the same rows. "Evaluate" updates n
// sequence instances, each playing a sequence of 50 graphic tracks whose position, rotation,
// scale and colour-multiply sub-tracks hold 10 keys each (linear interpolation), with the
// head moving one frame per update (the engine's update and track walk: binary search of
// the sampled rows, interpolation, node matrix, combine with the parent). "EvaluateEdited"
// does the same with one keyframe value edited before every update (one track's rows are
// rebuilt). "PlainEvaluate" runs the same rows through plain C++: std::upper_bound over the
// key frames, linear interpolation, scale x rotate x translate composed and multiplied by
// the parent matrix, the colour multiplied per component. items_per_second counts tracks:
// ns per track per frame = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/matrix.h"
#include "script/gc.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/tracks.h"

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
    for (auto _ : state) {
        if (edit) {
            key->value = v += 1;
            key->MarkChanged();
        }
        for (CSequenceInstance* inst : instances) Sequence_UpdateInstance(inst, nullptr, 0, 0, 30);
    }
    benchmark::DoNotOptimize(instances[0]->activeTracks->values.posx);
    state.SetItemsProcessed(state.iterations() * n * kTracks);
    Sequence_FreeAll();
}
void Evaluate(benchmark::State& state) { RunEngine(state, false); }
void EvaluateEdited(benchmark::State& state) { RunEngine(state, true); }

// ---- the plain side ----------------------------------------------------------------------------
struct PlainRow {
    std::vector<float> frames;
    std::vector<float> values[2];
};
float Sample(const PlainRow& r, int c, float x)
{
    const size_t hi = static_cast<size_t>(std::upper_bound(r.frames.begin(), r.frames.end(), x) - r.frames.begin());
    if (hi == 0) return r.values[c][0];
    if (hi == r.frames.size()) return r.values[c].back();
    const float x0 = r.frames[hi - 1], x1 = r.frames[hi];
    const float t = (x - x0) / (x1 - x0);
    return r.values[c][hi - 1] + (r.values[c][hi] - r.values[c][hi - 1]) * t;
}

void PlainEvaluate(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<PlainRow> rows(static_cast<size_t>(kTracks) * 4);
    for (int t = 0; t < kTracks; ++t)
        for (int s = 0; s < 4; ++s) {
            PlainRow& r = rows[static_cast<size_t>(t * 4 + s)];
            for (int k = 0; k < kKeys; ++k) {
                r.frames.push_back(FrameOf(k));
                for (int c = 0; c < 2; ++c) r.values[c].push_back(ValueOf(t, s, k, c));
            }
        }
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
                const PlainRow* r = &rows[static_cast<size_t>(t * 4)];
                const float x = Sample(r[0], 0, head), y = Sample(r[0], 1, head);
                const float rot = Sample(r[1], 0, head);
                const float sx = Sample(r[2], 0, head), sy = Sample(r[2], 1, head);
                const float grey = Sample(r[3], 0, head) * 2.5f / 255.0f;
                float local[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                float rz[16], lr[16];
                Matrix_BuildRotationZ(rz, rot);
                Matrix_Multiply(lr, local, rz);
                lr[12] += x;
                lr[13] += y;
                Out& o = out[static_cast<size_t>(i * kTracks + t)];
                Matrix_Multiply(o.m, lr, parent);
                for (int c = 0; c < 3; ++c) o.colour[c] = grey * 1.0f;
                o.colour[3] = 1.0f;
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
