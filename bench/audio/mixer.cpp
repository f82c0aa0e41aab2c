// The mixer against OpenAL Soft's loopback device on the same scene: looping, positioned mono
// 16-bit 44.1 kHz sources at pitch 0.9 to 1.1, mixed into 48 kHz stereo float blocks of 1,600
// frames, with constant gains and with ramps (every source moves each block). The reference
// runs its linear resampler with HRTF and the limiter off. Both report ns per voice-sample.
// "--smoke" runs both sides once with 4 sources and 4 blocks (the suite's entry).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "audio/al_interface.h"
#include "audio/al_mixer.h"
#include "audio/al_panning.h"
#include "soft_loopback.h"

namespace {

// Renders the same scene through two audio engines and times each block. Ours and Reference have
// the same shape: a constructor that starts n sources, Block() to render the next kFrames frames,
// and an output buffer, so Run can drive either one. Samples, Pitch and Place feed both, which
// keeps the two scenes alike; a change to one side's setup needs its match on the other.
constexpr int kFrames = 1600;

// One second at 44.1 kHz of a sine stepping 0.05 radians per sample, about 351 Hz, built once and
// shared by both sides.
const std::vector<int16_t>& Samples() {
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> s(44100);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.05));
        return s;
    }();
    return samples;
}

// Spreads the pitches evenly over the sources: with n = 128, source 0 gets 0.9 and source 127 gets
// 1.1. A single source would divide by zero, so the divisor is then 1 and the pitch 0.9.
float Pitch(int i, int n) { return 0.9f + 0.2f * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1); }
// Puts the source on a circle of radius 3 around the origin, neighbours 0.7 radians apart. Each
// block turns it by 0.01 radians, a move of about 0.03 units.
void Place(int i, int block, float* x, float* z) {
    const float a = static_cast<float>(i) * 0.7f + static_cast<float>(block) * 0.01f;
    *x = 3.0f * std::cos(a);
    *z = 3.0f * std::sin(a);
}

struct Ours {
    pwal::ALCdevice_struct device;
    pwal::ALCcontext* context = nullptr;
    std::vector<uint32_t> sources;
    // Interleaved stereo, so 1,600 frames take 3,200 floats.
    std::vector<float> out = std::vector<float>(kFrames * 2);
    explicit Ours(int n) {
        device.format = pwal::AL_FORMAT_STEREO_FLOAT32;
        pwal::ALC_InitPanning(&device);
        // The device's format and panning are set up before the context is created on it, and the
        // context must be current before the al calls below.
        context = pwal::alcCreateContext(&device, nullptr);
        pwal::alcMakeContextCurrent(context);
        uint32_t buffer = 0;
        pwal::alGenBuffers(1, &buffer);
        pwal::alBufferData(buffer, pwal::AL_FORMAT_MONO16, Samples().data(), static_cast<int>(Samples().size() * 2), 44100);
        sources.resize(static_cast<size_t>(n));
        pwal::alGenSources(n, sources.data());
        for (int i = 0; i < n; ++i) {
            const uint32_t s = sources[static_cast<size_t>(i)];
            pwal::alSourcei(s, pwal::AL_BUFFER, static_cast<int>(buffer));
            pwal::alSourcei(s, pwal::AL_LOOPING, 1);
            pwal::alSourcef(s, pwal::AL_PITCH, Pitch(i, n));
            // Staggers the starting points so that the voices read different parts of the buffer:
            // source 1 starts at sample 311, source 127 at 39,497. The modulo keeps larger counts
            // inside the 44,100 samples.
            pwal::alSourcef(s, pwal::AL_SAMPLE_OFFSET, static_cast<float>(i * 311 % 44100));
            float x, z;
            Place(i, 0, &x, &z);
            pwal::alSource3f(s, pwal::AL_POSITION, x, 0, z);
            pwal::alSourcePlay(s);
        }
    }
    ~Ours() {
        // The context is detached before it is destroyed, and the device, being a member, outlives
        // both calls.
        pwal::alcMakeContextCurrent(nullptr);
        pwal::alcDestroyContext(context);
    }
    void Block(int block, bool moving) {
        // Without movement the sources stay where the constructor placed them, so their gains hold
        // constant.
        if (moving)
            for (size_t i = 0; i < sources.size(); ++i) {
                float x, z;
                Place(static_cast<int>(i), block, &x, &z);
                pwal::alSource3f(sources[i], pwal::AL_POSITION, x, 0, z);
            }
        pwal::ALu_MixData(&device, out.data(), kFrames, true);
        // Takes the same frame count as the mix above, so that the sources advance by what was
        // rendered.
        pwal::ALu_UpdateSources(&device, kFrames);
    }
};

softref::Library& Soft() {
    static softref::Library lib;
    static const bool loaded = lib.Load();
    // A null handle is the mark of a failed load that Reference tests for; the load is tried only
    // once.
    if (!loaded) lib.handle = nullptr;
    return lib;
}

struct Reference {
    softref::Library& lib = Soft();
    void* device = nullptr;
    void* context = nullptr;
    std::vector<unsigned> sources;
    std::vector<float> out = std::vector<float>(kFrames * 2);
    // Stays false on every early return of the constructor. Device and context start as null, so
    // the destructor can clean up a half-built object.
    bool ok = false;
    explicit Reference(int n) {
        if (!lib.handle) return;
        device = lib.loopbackOpen(nullptr);
        if (!device) return;
        // Key and value pairs closed by a single 0; the zeros after the HRTF and limiter keys are
        // their values.
        const int attributes[] = {softref::kAlcFormatChannels, softref::kAlcStereo, softref::kAlcFormatType, softref::kAlcFloat,
                                  softref::kAlcFrequency, 48000, softref::kAlcHrtf, 0, softref::kAlcOutputLimiter, 0, 0};
        context = lib.createContext(device, attributes);
        if (!context) return;
        lib.makeContextCurrent(context);
        unsigned buffer = 0;
        lib.genBuffers(1, &buffer);
        lib.bufferData(buffer, softref::kAlFormatMono16, Samples().data(), static_cast<int>(Samples().size() * 2), 44100);
        sources.resize(static_cast<size_t>(n));
        lib.genSources(n, sources.data());
        for (int i = 0; i < n; ++i) {
            const unsigned s = sources[static_cast<size_t>(i)];
            lib.sourcei(s, softref::kAlBuffer, static_cast<int>(buffer));
            lib.sourcei(s, softref::kAlLooping, 1);
            lib.sourcei(s, softref::kAlSourceResampler, softref::kLinearResampler);
            lib.sourcef(s, softref::kAlPitch, Pitch(i, n));
            lib.sourcei(s, softref::kAlSampleOffset, i * 311 % 44100);
            float x, z;
            Place(i, 0, &x, &z);
            lib.source3f(s, softref::kAlPosition, x, 0, z);
            lib.sourcePlay(s);
        }
        // OpenAL holds the first error until it is read, so this one check covers the buffer and
        // source calls above.
        ok = lib.getError() == 0;
    }
    ~Reference() {
        if (context) {
            lib.makeContextCurrent(nullptr);
            lib.destroyContext(context);
        }
        if (device) lib.closeDevice(device);
    }
    void Block(int block, bool moving) {
        if (moving)
            for (size_t i = 0; i < sources.size(); ++i) {
                float x, z;
                Place(static_cast<int>(i), block, &x, &z);
                lib.source3f(sources[i], softref::kAlPosition, x, 0, z);
            }
        // Mixes and advances the sources in one call, so no separate update follows as on the
        // other side.
        lib.renderSamples(device, out.data(), kFrames);
    }
};

template <typename Side>
void Run(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool moving = state.range(1) != 0;
    Side side(n);
    // Only Reference has an ok member, so the test must be compiled out for Ours.
    if constexpr (std::is_same_v<Side, Reference>) {
        if (!side.ok) {
            state.SkipWithError("libopenal.so.1 with the loopback extension is not available");
            return;
        }
    }
    // Counts up before each call, so the first timed block is 1 and already differs from the
    // constructor's placement at block 0.
    int block = 0;
    for (auto _ : state) {
        side.Block(++block, moving);
        benchmark::DoNotOptimize(side.out.data());
    }
    // The rate is voice-samples, scaled by 1e-9, per second; inverting it gives nanoseconds per
    // voice-sample. With 128 sources a block holds 128 * 1,600 = 204,800 of them, so 204.8
    // microseconds per block reads as 1.0.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n * kFrames * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Ours_Mixer(benchmark::State& state) { Run<Ours>(state); }
void Soft_Loopback(benchmark::State& state) { Run<Reference>(state); }
BENCHMARK(Ours_Mixer)->ArgNames({"sources", "ramps"})->Args({128, 0})->Args({128, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(Soft_Loopback)->ArgNames({"sources", "ramps"})->Args({128, 0})->Args({128, 1})->Unit(benchmark::kMicrosecond);

int Smoke() {
    {
        // The inner scope destroys our side before the reference is built.
        Ours ours(4);
        for (int b = 1; b <= 4; ++b) ours.Block(b, true);
        float energy = 0;
        for (float v : ours.out) energy += std::fabs(v);
        // Written as a negation so that a NaN in the output fails too. The buffer holds only the
        // last of the four blocks.
        if (!(energy > 0)) {
            std::fprintf(stderr, "our mixer rendered silence\n");
            return 1;
        }
    }
    Reference reference(4);
    if (!reference.ok) {
        std::printf("reference side skipped: libopenal.so.1 with the loopback extension is not available\n");
        // A missing library counts as success, so the smoke run passes on machines without it.
        return 0;
    }
    for (int b = 1; b <= 4; ++b) reference.Block(b, true);
    std::printf("both sides rendered 4 sources for 4 blocks\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return Smoke();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
