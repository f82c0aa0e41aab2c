// Devices: the null device's thread under an injected clock, the fallback line, the SDL
// output and capture devices over the dummy and disk drivers, capture conversion.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/al_devices.h"
#include "audio/al_interface.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/thread.h"
#include "platform/audio_device.h"
#include "support/engine_run.h"

namespace pwtest {
namespace {

using namespace pwal;
namespace fs = std::filesystem;

// Exercises output and capture devices from opening through mixing to closing, with time,
// environment and console output under the tests' control. For the null device a test moves a fake
// clock forward, the device's own thread mixes the blocks that have fallen due, and the test polls
// the device's counters until they catch up. The SDL cases choose a driver through environment
// variables, which must be set before the device is opened. Capture conversion is checked directly
// through a callback, then end to end with raw float files under the disk driver. The clock,
// platform and console hooks are process-wide, so they are put back before the next test runs.
struct ConsoleCatcher : tagIConsole {
    std::string text;
    // Initialised before the constructor body replaces the global, so it holds the previous
    // console. Nested catchers therefore unwind correctly as long as they are destroyed in reverse
    // order.
    tagIConsole* saved = g_ErrorConsole;
    ConsoleCatcher() { g_ErrorConsole = this; }
    ~ConsoleCatcher() override { g_ErrorConsole = saved; }
    void Output(const char* format, ...) override {
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // Output accumulates, so comparing the whole text with one line also proves that nothing
        // else was printed. A single message is cut at 511 characters.
        text += line;
    }
};

// Sets an environment variable for a scope and puts the old value back.
struct ScopedEnv {
    std::string name;
    std::string old;
    // Tells a variable that was unset from one that was set to an empty string; the destructor
    // unsets the first and restores the second.
    bool had;
    ScopedEnv(const char* n, const char* value) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        // Copied before the variable is changed, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (o) old = o;
        if (value) setenv(n, value, 1); else unsetenv(n);
    }
    ~ScopedEnv() {
        if (had) setenv(name.c_str(), old.c_str(), 1); else unsetenv(name.c_str());
    }
};

// Microseconds. Atomic because the test thread writes it while the device thread reads it through
// FakeClock.
std::atomic<uint64_t> g_now{0};
uint64_t FakeClock() { return g_now.load(); }

// Polls about once a millisecond and tests once more after the last sleep. The limit counts polls,
// so the real wait can be longer. The predicate runs on each poll and may do work of its own, such
// as draining a capture device.
template <typename Fn>
bool WaitFor(Fn done, int milliseconds = 3000) {
    for (int i = 0; i < milliseconds; ++i) {
        if (done()) return true;
        Thread_Sleep(1);
    }
    return done();
}

// Counts this process's threads by reading their names from /proc, so it works on Linux only. The
// match is exact, trailing space included. Returns -1 when the directory cannot be opened, which
// no caller mistakes for "no such thread".
int ThreadsNamed(const char* name) {
    int count = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between the directory read and this open; the line then stays empty and
        // is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(d);
    return count;
}

class NullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock has to be set and installed before the device is opened, since AdvanceToBlock
        // assumes the device started at 1000.
        g_now = 1000;
        ALC_SetClock(FakeClock);
        ALC_SetAudioPlatform(AudioPlatform_Null());
        ALC_SetPreviousMixTime(0);
        ALC_SetEngineFrameTime(0);
        ConsoleCatcher console;
        device = alcOpenDevice(nullptr);
        // The catcher lives only until SetUp returns, so the text is kept for the test that checks
        // the fallback message.
        fallbackLog = console.text;
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        // Without this wait a test could move the clock before the thread has taken its start
        // time, and the block count would be off.
        ASSERT_TRUE(WaitFor([&] { return device->clockStarted.load(); }));
    }
    void TearDown() override {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        // Closing ends the device's thread, so the clock is taken away only afterwards, when that
        // thread can no longer call it.
        alcCloseDevice(device);
        ALC_SetAudioPlatform(nullptr);
        ALC_SetClock(nullptr);
        ALC_SetPreviousMixTime(0);
        // Reading the error also clears it, so nothing left over reaches the next test.
        alGetError();
    }
    // Moves the clock to the end of block n (counted from the device's start).
    void AdvanceToBlock(uint64_t n) { g_now = 1000 + (n * 1600 * 1000000 + 47999) / 48000; }

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::string fallbackLog;
};

TEST_F(NullDevice, NoEndpointFallsBackWithOneLine) {
    EXPECT_EQ(fallbackLog, "Could not initialize audio output device.  Falling back to use dummy output.\n");
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(device->frequency, 48000);
    EXPECT_EQ(device->channels, 2);
    EXPECT_EQ(alGetError(), 0);
}

TEST_F(NullDevice, OneSecondSourceStopsInTheBlockThatReachesItsLength) {
    std::vector<int16_t> samples(48000, 1000);
    uint32_t source = 0, buffer = 0;
    alGenSources(1, &source);
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 96000, 48000);
    alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
    alSourcePlay(source);
    int state = 0;
    // 48000 samples at 1600 per block make exactly 30 blocks, so the source still plays after
    // block 29 and has stopped after block 30. Going one block at a time shows the exact block in
    // which the state changes.
    for (uint64_t n = 1; n <= 30; ++n) {
        AdvanceToBlock(n);
        ASSERT_TRUE(WaitFor([&] { return device->blocksMixed.load() >= n; })) << n;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, n < 30 ? AL_PLAYING : AL_STOPPED) << "block " << n;
    }
}

TEST_F(NullDevice, StallRendersThreeBlocksInOnePass) {
    AdvanceToBlock(1);
    ASSERT_TRUE(WaitFor([&] { return device->mixPasses.load() == 1; }));
    EXPECT_EQ(device->blocksInLastPass.load(), 1);
    // 100000 microseconds is exactly three blocks. Added to the rounded-up end of block 1 it gives
    // 133334 after the start, just past the end of block 4 at 133333.3.
    g_now = g_now.load() + 100000;
    ASSERT_TRUE(WaitFor([&] { return device->mixPasses.load() == 2; }));
    EXPECT_EQ(device->blocksInLastPass.load(), 3);
    EXPECT_EQ(device->blocksMixed.load(), 4u);
}

TEST(NullDeviceClose, CloseReturnsOnlyAfterTheThreadEnded) {
    ALC_SetAudioPlatform(AudioPlatform_Null());
    ConsoleCatcher console;
    ALCdevice* device = alcOpenDevice(nullptr);
    // The thread must be seen running first; otherwise a count of 0 after closing would prove
    // nothing.
    ASSERT_TRUE(WaitFor([] { return ThreadsNamed("ALCdevice_null ") == 1; }));
    EXPECT_TRUE(alcCloseDevice(device));
    // Read at once, without WaitFor, because the thread has to be gone by the time the close
    // returns.
    EXPECT_EQ(ThreadsNamed("ALCdevice_null "), 0);
    ALC_SetAudioPlatform(nullptr);
    alGetError();
}

TEST(SdlDevice, UnknownDriverFallsBackWithOneLine) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
    ConsoleCatcher console;
    ALCdevice* device = alcOpenDevice(nullptr);
    EXPECT_EQ(console.text, "Could not initialize audio output device.  Falling back to use dummy output.\n");
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    alcCloseDevice(device);
    // The failed attempt must not leave SDL's audio subsystem initialised.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    alGetError();
}

TEST(SdlDevice, DummyDriverGivesStereoFloatAndPlaysInRealTime) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ConsoleCatcher console;
    ALCdevice* device = alcOpenDevice(nullptr);
    EXPECT_EQ(console.text, "");
    ASSERT_NE(dynamic_cast<ALCdevice_sdl*>(device), nullptr);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(device->frequency, 48000);
    EXPECT_EQ(device->channels, 2);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    std::vector<int16_t> samples(2400, 1000);  // 50 ms
    uint32_t source = 0, buffer = 0;
    alGenSources(1, &source);
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 4800, 48000);
    alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
    alSourcePlay(source);
    int state = 0;
    // The 50 ms source has about three seconds to finish, so a slow machine does not fail the
    // test, while a device that never pulls audio does.
    EXPECT_TRUE(WaitFor([&] {
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state == AL_STOPPED;
    }));
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    alGetError();
}

TEST(Capture, ConversionCases) {
    struct Sink {
        std::vector<int16_t> samples;
        std::vector<int> pieces;
        // Copies the samples during the call and records the size of each delivery, so both the
        // content and the split into pieces can be checked.
        static void Take(void* user, const int16_t* s, int count) {
            Sink* sink = static_cast<Sink*>(user);
            sink->samples.insert(sink->samples.end(), s, s + count);
            sink->pieces.push_back(count);
        }
    };
    {
        // 16 kHz mono: one sample per frame.
        const float in[4] = {0.5f, -0.5f, 1.5f, -2.0f};
        Sink sink;
        EXPECT_EQ(ALC_ConvertCapture(in, 4, 1, 16000, Sink::Take, &sink), 4);
        // Scaling is by 32767 and truncates toward zero: 0.5 gives 16383.5 and becomes 16383. 1.5
        // and -2.0 fall outside the 16-bit range and clamp to its ends.
        EXPECT_EQ(sink.samples, (std::vector<int16_t>{16383, -16383, 32767, -32768}));
    }
    {
        // 48 kHz mono: every third frame (step 49152).
        std::vector<float> in(9);
        for (int i = 0; i < 9; ++i) in[i] = static_cast<float>(i) / 10.0f;
        Sink sink;
        EXPECT_EQ(ALC_ConvertCapture(in.data(), 9, 1, 48000, Sink::Take, &sink), 3);
        // Frames 0, 3 and 6 are taken as they are, with no averaging of the frames between them.
        EXPECT_EQ(sink.samples, (std::vector<int16_t>{0, static_cast<int16_t>(0.3f * 32767), static_cast<int16_t>(0.6f * 32767)}));
    }
    {
        // Stereo is averaged, and loud input clamps instead of wrapping.
        const float in[4] = {0.5f, 0.25f, 1.0f, 1.0f};
        Sink sink;
        ALC_ConvertCapture(in, 2, 2, 16000, Sink::Take, &sink);
        // (16383.5 + 8191.75) / 2 = 12287.6, truncated to 12287.
        EXPECT_EQ(sink.samples[0], static_cast<int16_t>((0.5f * 32767 + 0.25f * 32767) * 0.5f));
        EXPECT_EQ(sink.samples[1], 32767);
        const float loud[2] = {1.0f, 1.5f};
        ALC_ConvertCapture(loud, 1, 2, 16000, Sink::Take, &sink);
        // Index 2, because the sink still holds the two samples of the previous call. The average
        // of 1.25 would scale to about 40959, beyond the 16-bit range.
        EXPECT_EQ(sink.samples[2], 32767);
    }
    {
        // A packet of more than 2,048 outputs arrives whole, in pieces.
        std::vector<float> in(5000, 0.25f);
        Sink sink;
        EXPECT_EQ(ALC_ConvertCapture(in.data(), 5000, 1, 16000, Sink::Take, &sink), 5000);
        EXPECT_EQ(sink.pieces, (std::vector<int>{2048, 2048, 904}));
        EXPECT_EQ(sink.samples.size(), 5000u);
    }
    {
        ConsoleCatcher console;
        const float in[3] = {};
        Sink sink;
        // An unsupported channel count converts nothing and returns 0 after printing one line.
        EXPECT_EQ(ALC_ConvertCapture(in, 1, 3, 16000, Sink::Take, &sink), 0);
        EXPECT_EQ(console.text, "Unhandled input format : 3 channels, 32 bits per sample\n");
    }
}

TEST(Capture, UnknownNameAndDummyDeviceDeliversZerosBeforeStart) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    {
        ConsoleCatcher console;
        EXPECT_EQ(alcCaptureOpenDevice("no such microphone", 16000, AL_FORMAT_MONO16, 32000), nullptr);
        EXPECT_EQ(console.text, "could not find device no such microphone\n");
    }
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], 0) << "the dummy driver lists one capture device";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // The list holds names separated by zero bytes, so its start can be passed directly as the
    // first device's name.
    ALCdevice* capture = alcCaptureOpenDevice(list, 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(capture, nullptr);
    int available = 0;
    EXPECT_TRUE(WaitFor([&] {
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 1, &available);
        return available > 0;
    }));
    // Filled with 7 so that a sample the capture call failed to write would not pass as silence.
    std::vector<int16_t> got(static_cast<size_t>(available), 7);
    alcCaptureSamples(capture, got.data(), available);
    for (int16_t v : got) ASSERT_EQ(v, 0);
    EXPECT_TRUE(alcCaptureCloseDevice(capture));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

class DiskDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pw_audio_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(DiskDriver, KnownWaveformArrivesAsClampedSamples) {
    const fs::path in = dir / "in.raw";
    const float pattern[4] = {0.5f, -0.5f, 1.5f, -1.5f};
    {
        std::ofstream f(in, std::ios::binary);
        // Writes 1024 rounds of the four values. The test needs each float to come out as one
        // captured sample, so that position modulo 4 tells which value to expect.
        for (int i = 0; i < 4096; ++i) f.write(reinterpret_cast<const char*>(&pattern[i % 4]), 4);
    }
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILEIN", in.c_str());
    ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list[0], 0);
    ALCdevice* capture = alcCaptureOpenDevice(list, 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(capture, nullptr);
    alcCaptureStart(capture);
    std::vector<int16_t> got;
    // The result is ignored on purpose of the checks below: packets lost before the start can keep
    // the count under 1000, and the wait then simply runs out. Samples are drained on each poll.
    WaitFor([&] {
        int available = 0;
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 1, &available);
        if (available > 0) {
            std::vector<int16_t> part(static_cast<size_t>(available));
            alcCaptureSamples(capture, part.data(), available);
            got.insert(got.end(), part.begin(), part.end());
        }
        return std::count(got.begin(), got.end(), int16_t{32767}) >= 1000;
    });
    alcCaptureCloseDevice(capture);
    // Packets seen while delivery was still off arrive as zeros; the waveform follows in phase.
    size_t first = 0;
    while (first < got.size() && got[first] == 0) ++first;
    ASSERT_LT(first + 1000, got.size());
    const int16_t expected[4] = {16383, -16383, 32767, -32768};
    size_t checked = 0;
    for (size_t k = first; k < got.size() && checked < 4096; ++k, ++checked) {
        // No expected value is 0, so a zero among the first 4000 samples still fails the
        // comparison; only a later one ends the loop.
        if (got[k] == 0 && k > first + 4000) break;  // the file ended: silence
        ASSERT_EQ(got[k], expected[(k - first) % 4]) << k;
    }
    EXPECT_GE(checked, 1000u);
}

TEST_F(DiskDriver, RenderedSourceLandsInTheFileAsTheReferenceLoop) {
    const fs::path out = dir / "out.raw";
    std::vector<int16_t> samples(3000);
    // Values run from -9999 to 10000. The first is -9999, not 0, so the search for the first
    // non-zero float finds the true start of the sound.
    for (int i = 0; i < 3000; ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000 + 1);
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", out.c_str());
        ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
        ALCdevice* device = alcOpenDevice(nullptr);
        ASSERT_NE(dynamic_cast<ALCdevice_sdl*>(device), nullptr);
        ASSERT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
        ALCcontext* context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        uint32_t source = 0, buffer = 0;
        alGenSources(1, &source);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), 6000, device->frequency);
        alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
        // Keeps panning and distance out of the result, so both channels carry the plain sample.
        alSourcei(source, AL_SOURCE_NON_SPATIAL, 1);
        alSourcePlay(source);
        int state = 0;
        EXPECT_TRUE(WaitFor([&] {
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            return state == AL_STOPPED;
        }));
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
    }
    // Read only after the inner scope has closed the device, when the file is complete.
    const std::string bytes = ReadWholeFile(out);
    std::vector<float> frames(bytes.size() / 4);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
    size_t first = 0;
    while (first < frames.size() && frames[first] == 0.0f) ++first;
    ASSERT_LE(first + 6000, frames.size());
    // An even index means the sound starts on a left sample, as the interleaved comparison below
    // requires.
    ASSERT_EQ(first % 2, 0u);
    // The reference: pitch 1 at the device rate, gain 1 on both channels, sample x 2^-15.
    for (int i = 0; i < 3000; ++i) {
        const float v = static_cast<float>(samples[i]) * 0.000030517578f;
        // Exact equality works because a 16-bit integer times a power of two has an exact float
        // value: -9999 gives about -0.30515.
        ASSERT_EQ(frames[first + i * 2], v) << i;
        ASSERT_EQ(frames[first + i * 2 + 1], v) << i;
    }
    // 3000 stereo frames take 6000 floats; what follows must be silence, with no repeat or tail.
    for (size_t k = first + 6000; k < frames.size(); ++k) ASSERT_EQ(frames[k], 0.0f) << k;
}

}  // namespace
}  // namespace pwtest
