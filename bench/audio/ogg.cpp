// The Ogg players' refills against a plain ov_read loop over the same bytes: each iteration,
// every voice's source has consumed one 16 KB buffer (advanced outside the timing) and the
// players' update (polling mode, fake clock) decodes and queues its refill; the plain side
// reads 16 KB per decoder with the same call, looping at the end. Both report ns per 16 KB.
// Also the frame tick with 128 active (WAVE) voices. The Ogg: 44.1 kHz stereo, 10 s, made
// at start with libvorbisenc.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/al_interface.h"
#include "audio/al_mixer.h"
#include "audio/al_panning.h"
#include "audio/ogg_players.h"
#include "audio/sound_buffers.h"
#include "audio/sound_engine.h"
#include "audio/ogg_fixture.h"  // tests/audio

namespace {

uint64_t g_now = 1000000;
uint64_t Clock() { return g_now; }

const std::vector<uint8_t>& Ogg() {
    static const std::vector<uint8_t> bytes = pwtest::MakeOgg(2, 44100, 441000);
    return bytes;
}

// The engine on a device without a thread, polling, with `voices` looping Ogg voices started.
struct Engine {
    pwal::ALCdevice_struct device;
    pwal::ALCcontext* context = nullptr;
    std::vector<uint8_t> wave;
    std::vector<float> out = std::vector<float>(4096 * 2);
    explicit Engine(int voices, bool ogg) {
        device.format = pwal::AL_FORMAT_STEREO_FLOAT32;
        device.frequency = 44100;
        pwal::ALC_InitPanning(&device);
        context = pwal::alcCreateContext(&device, nullptr);
        pwal::alcMakeContextCurrent(context);
        pwal::ALC_SetClock(Clock);
        OggAudio_SetPolling(true);
        Audio_State().engineOn = true;
        Audio_CreateSources(128);
        auto* s = new CSound;
        s->fileName = "bench";
        if (ogg) {
            s->compressed = 1;
            s->compressedData = Ogg().data();
            s->compressedSize = static_cast<uint32_t>(Ogg().size());
        } else {
            wave = WaveImage();
            s->audioData = wave.data();
            s->audioBytesAvailable = wave.size();
        }
        const int id = Audio_AddSound(s, "snd_bench");
        if (!ogg) Audio_PrepareSoundBuffer(s, 0);
        for (int i = 0; i < voices; ++i) Audio_PlaySimpleSound(id, 1.0f, 1);
        Frame();  // the starts
        // The first mix only begins the sources (their late start): one round before measuring.
        pwal::ALu_MixData(&device, out.data(), 4096, true);
        pwal::ALu_UpdateSources(&device, 4096);
        Frame();
    }
    ~Engine() {
        Audio_Shutdown();
        pwal::alcMakeContextCurrent(nullptr);
        pwal::alcDestroyContext(context);
        pwal::ALC_SetClock(nullptr);
        OggAudio_SetPolling(false);
    }
    static void Frame() {
        g_now += 16000;
        Audio_Tick();
    }
    // A count, then a mono 16-bit WAVE of one second.
    static std::vector<uint8_t> WaveImage() {
        std::vector<uint8_t> w;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](uint32_t v) {
            w.push_back(static_cast<uint8_t>(v));
            w.push_back(static_cast<uint8_t>(v >> 8));
        };
        const uint32_t frames = 44100;
        u32(36 + 8 + frames * 2);
        w.insert(w.end(), {'R', 'I', 'F', 'F'});
        u32(36 + frames * 2);
        w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        u32(16);
        u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
        w.insert(w.end(), {'d', 'a', 't', 'a'});
        u32(frames * 2);
        for (uint32_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>(i * 37));
        return w;
    }
};

void Ours_OggRefill(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    Engine engine(voices, true);
    std::vector<CAudioVoice*> finished;
    int refills = 0;
    float start = 0;
    OggAudio_ChannelProgress(0, &refills, &start);
    const int before = refills;
    for (auto _ : state) {
        state.PauseTiming();
        // One 16 KB stereo buffer per source played (the mix sets the sources' steps).
        pwal::ALu_MixData(&engine.device, engine.out.data(), 4096, true);
        pwal::ALu_UpdateSources(&engine.device, 4096);
        g_now += 16000;
        state.ResumeTiming();
        OggAudio_Update(&finished);
    }
    if (!finished.empty()) state.SkipWithError("a voice ended");
    // Every iteration refilled one buffer of voice 0.
    OggAudio_ChannelProgress(0, &refills, &start);
    if (static_cast<int64_t>(refills - before) != static_cast<int64_t>(state.iterations()))
        state.SkipWithError(("the refills did not follow the iterations: " + std::to_string(refills - before) + " of " + std::to_string(state.iterations())).c_str());
    state.counters["ns_per_16KB"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Plain_OvRead(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    std::vector<uint8_t> bytes = Ogg();
    std::vector<OggVorbis_File> files(static_cast<size_t>(voices));
    std::vector<FILE*> streams;
    for (OggVorbis_File& vf : files) {
        FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
            state.SkipWithError("the Ogg does not open");
            return;
        }
    }
    static char block[16384];
    for (auto _ : state) {
        for (OggVorbis_File& vf : files) {
            int got = 0, section = 0;
            while (got < 16384) {
                const long n = ov_read(&vf, block + got, 16384 - got, 0, 2, 1, &section);
                if (n <= 0) {
                    ov_raw_seek(&vf, 0);
                    continue;
                }
                got += static_cast<int>(n);
            }
            benchmark::DoNotOptimize(block);
        }
    }
    for (OggVorbis_File& vf : files) ov_clear(&vf);
    state.counters["ns_per_16KB"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Ours_Tick(benchmark::State& state) {
    Engine engine(static_cast<int>(state.range(0)), false);
    for (auto _ : state) Engine::Frame();
}

}  // namespace

BENCHMARK(Ours_OggRefill)->ArgName("voices")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(Plain_OvRead)->ArgName("voices")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Tick)->ArgName("voices")->Arg(8)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
