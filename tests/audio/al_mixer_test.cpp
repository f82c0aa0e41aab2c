// The mixer: the Part's edge cases, and golden renders compared bit for bit with a plain
// reference loop written here (per output frame, per source, no scratch buffer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/al_mixer.h"
#include "audio_fixture.h"
#include "core/alloc_count.h"
#include "core/memory_manager.h"

namespace pwtest {
namespace {

using namespace pwal;

// The time in microseconds that the mixer sees. It moves only when a test assigns it, which makes
// the time of the previous mix, and so the delay of a late start, exact.
uint64_t g_fakeNow = 0;
uint64_t FakeClock() { return g_fakeNow; }

class AlMixer : public AudioContextTest {
public:
    void SetUp() override {
        AudioContextTest::SetUp();
        // The variable is global and keeps its value between tests, so it goes back to 0 here.
        g_fakeNow = 0;
        ALC_SetClock(FakeClock);
    }
    void TearDown() override {
        // Takes FakeClock out again, so that tests outside this class do not run on a clock that
        // stands still.
        ALC_SetClock(nullptr);
        AudioContextTest::TearDown();
    }
    // One full step of the mixer. Mixing renders from the current positions without moving them,
    // and ALu_UpdateSources then advances them, using the delayed count that the mix left behind,
    // so the order matters. Tests that look at the state between the two call them separately.
    void Block(int frames, float* out = nullptr) {
        std::vector<float> scratch;
        // Sized in floats, which also leaves enough room for a 16-bit device.
        if (!out) scratch.resize(static_cast<size_t>(frames) * device->channels);
        ALu_MixData(device, out ? out : scratch.data(), frames, true);
        ALu_UpdateSources(device, frames);
    }
};

TEST_F(AlMixer, HalfRateStepInterpolatesHalfway) {
    // The test needs a 44,100 Hz device, so the fixture's own is replaced before any source or
    // buffer is made.
    Close();
    Open(AL_FORMAT_STEREO_FLOAT32, 44100);
    const int16_t samples[4] = {0, 16384, 0, 0};
    const uint32_t s = NewSource();
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples, sizeof samples, 22050)));
    alSourcei(s, AL_SOURCE_NON_SPATIAL, 1);
    alSourcePlay(s);
    // Steps are in 1/16384 of a frame: 22050 / 44100 * 16384 = 8192, half a source frame for each
    // output frame.
    EXPECT_EQ(ALu_Step(1.0f, 1.0f, 22050, 44100), 8192);
    float out[4 * 2];
    ALu_MixData(device, out, 4, true);
    // The output is stereo, so the even indices are the first channel. The read positions are 0,
    // 0.5, 1 and 1.5, and 16384 / 32768 is 0.5, which gives 0, 0.25, 0.5 and 0.25.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.25f);  // halfway between 0 and 0.5
    EXPECT_EQ(out[4], 0.5f);
    EXPECT_EQ(out[6], 0.25f);
}

TEST_F(AlMixer, SourceRunningOutMidBlockStops) {
    std::vector<int16_t> samples(100, 8192);
    const uint32_t s = NewSource();
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 200, 48000)));
    alSourcei(s, AL_SOURCE_NON_SPATIAL, 1);
    alSourcePlay(s);
    std::vector<float> out(160 * 2);
    Block(160, out.data());
    // Frame 99 is the buffer's last and still sounds at full level, 8192 / 32768 = 0.25.
    // Everything after it is silence.
    EXPECT_EQ(out[99 * 2], 0.25f);
    for (int k = 100; k < 160; ++k) EXPECT_EQ(out[k * 2], 0.0f) << k;
    EXPECT_EQ(Source(s)->state, AL_STOPPED);
    EXPECT_EQ(Source(s)->position_frames, 0u);
    EXPECT_NE(Source(s)->current, nullptr);  // a source without a queue keeps its buffer
}

TEST_F(AlMixer, LoopingAndQueueCrossing) {
    std::vector<int16_t> samples(100, 100);
    const uint32_t looping = NewSource();
    alSourcei(looping, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 200, 48000)));
    alSourcei(looping, AL_LOOPING, 1);
    alSourcePlay(looping);
    const uint32_t queued = NewSource();
    const uint32_t q[2] = {NewBuffer(AL_FORMAT_MONO16, samples.data(), 200, 48000),
                           NewBuffer(AL_FORMAT_MONO16, samples.data(), 200, 48000)};
    alSourceQueueBuffers(queued, 2, q);
    alSourcePlay(queued);
    Block(150);
    // 150 frames into a 100-frame loop leaves position 50. The queued source also stands at 50,
    // but in its second buffer, with the first counted as processed.
    EXPECT_EQ(Source(looping)->position_frames, 50u);
    EXPECT_EQ(Source(looping)->state, AL_PLAYING);
    int processed = 0;
    alGetSourcei(queued, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(Source(queued)->current->id, q[1]);
    EXPECT_EQ(Source(queued)->position_frames, 50u);
    // Sixty more frames take the queued source to 110, past the end of its last buffer. Unlike a
    // source with a single buffer, it then has no current buffer left.
    Block(60);
    EXPECT_EQ(Source(queued)->state, AL_STOPPED);
    EXPECT_EQ(Source(queued)->current, nullptr);
    alGetSourcei(queued, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 2);
}

TEST_F(AlMixer, LateStartIsDelayedWithinTheBlock) {
    std::vector<int16_t> samples(4800, 16384);
    g_fakeNow = 1000000;
    Block(1600);  // previous mix time := 1,000,000
    const uint32_t s = NewSource();
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 9600, 48000)));
    alSourcei(s, AL_SOURCE_NON_SPATIAL, 1);
    // Must come before alSourcePlay, which takes the start time from it.
    ALC_SetEngineFrameTime(1005000);  // 5 ms after the previous mix
    alSourcePlay(s);
    std::vector<float> out(1600 * 2);
    ALu_MixData(device, out.data(), 1600, true);
    // 5,000 microseconds at 48,000 frames a second are 240 frames of silence, so 1600 - 240 = 1360
    // are rendered. The field holds the rendered frames, not the skipped ones.
    EXPECT_EQ(Source(s)->delayedFrames, 1360);
    EXPECT_EQ(out[239 * 2], 0.0f);
    EXPECT_EQ(out[240 * 2], 0.5f);
    ALu_UpdateSources(device, 1600);
    // The update advances by the 1,360 frames that were rendered, not by the 1,600 of the block;
    // otherwise the first 240 frames of sound after the block would be lost.
    EXPECT_EQ(Source(s)->position_frames, 1360u);
    // The next block renders whole: delayed count 0 although the position is not 0.
    ALu_MixData(device, out.data(), 1600, true);
    EXPECT_EQ(Source(s)->delayedFrames, 0);
    ALu_UpdateSources(device, 1600);
    EXPECT_EQ(Source(s)->position_frames, 2960u);
    // A rate so large that the delay's product passes 64 bits renders the whole block.
    const uint32_t fast = NewSource();
    alSourcei(fast, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 9600, 0x7FFFFFFF)));
    alSourcei(fast, AL_SOURCE_NON_SPATIAL, 1);
    g_fakeNow = 9000000000000;
    // This mix moves the previous mix time to the new clock value. The start at 1 then lies about
    // 9e12 microseconds before it, and multiplied by a rate near 2^31 this is about -1.9e22,
    // beyond the 9.2e18 that a signed 64-bit number reaches.
    ALu_MixData(device, out.data(), 16, true);
    ALC_SetEngineFrameTime(1);
    alSourcePlay(fast);
    ALu_MixData(device, out.data(), 16, true);
    EXPECT_EQ(Source(fast)->delayedFrames, 0);
    // No update has run since position 2,960, so the first source is still inside its buffer and
    // adds 0.5, as does the new one.
    EXPECT_EQ(out[0], 1.0f);  // both sources from frame 0
}

// A start 2^34 + 1 microseconds (about 4.8 hours) after the previous mix, at 2^30 frames a
// second: the delay is far past the block, so the block renders whole. In 64 bits the
// product wraps to 2^30 and the start would be taken as 1,073 frames into the block.
TEST_F(AlMixer, AStartHoursAfterThePreviousMixAtAHighRateIsNotDelayed) {
    std::vector<int16_t> samples(4800, 16384);
    g_fakeNow = 1000000;
    Block(1600);  // previous mix time := 1,000,000
    const uint32_t s = NewSource();
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 9600, 1 << 30)));
    alSourcei(s, AL_SOURCE_NON_SPATIAL, 1);
    ALC_SetEngineFrameTime(1000000 + (uint64_t{1} << 34) + 1);
    alSourcePlay(s);
    std::vector<float> out(1600 * 2);
    ALu_MixData(device, out.data(), 1600, true);
    EXPECT_EQ(Source(s)->delayedFrames, 0);
    // Only frame 0 can be checked: at this rate one output frame spans about 22,369 source frames,
    // and the buffer has 4,800. A delay would leave silence here.
    EXPECT_EQ(out[0], 0.5f);
}

TEST_F(AlMixer, SixteenBitConversionClampsAndTruncates) {
    Close();
    Open(AL_FORMAT_STEREO16, 48000);
    // Scaled by 32768 these are 49152, -49152 and 16384. The first two are out of range and are
    // held at the ends of the 16-bit range.
    const float values[3] = {1.5f, -1.5f, 0.5f};
    const int16_t expected[3] = {32767, -32768, 16384};
    for (int i = 0; i < 3; ++i) {
        const uint32_t s = NewSource();
        // Four bytes make a buffer of a single float frame, which is all that one mixed frame
        // needs.
        alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO_FLOAT32, &values[i], 4, 48000)));
        alSourcei(s, AL_SOURCE_NON_SPATIAL, 1);
        alSourcePlay(s);
        int16_t out[2] = {};
        ALu_MixData(device, out, 1, true);
        EXPECT_EQ(out[0], expected[i]) << values[i];
        // No update follows the mix, so the source would go on playing and add its sample to the
        // next value's output.
        alSourceStop(s);
    }
}

TEST_F(AlMixer, UnmixableSourceLogsAndStaysAtZero) {
    const double samples[4] = {};
    const uint32_t s = NewSource();
    // The buffer is accepted and the source can be played; it is the mixer that cannot render this
    // format.
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO_DOUBLE_EXT, samples, sizeof samples, 48000)));
    alSourcePlay(s);
    Block(64);
    Block(64);
    // The source is passed over, not stopped: it is still playing after two blocks, and the
    // updates have not moved it.
    EXPECT_EQ(Source(s)->state, AL_PLAYING);
    EXPECT_EQ(Source(s)->position_frames, 0u);
}

TEST(AlMixerParts, ChannelMatrixAndRamp) {
    // The arguments are the source's channel count, the device's channel count, then one channel
    // of each. Mono reaches the last of six channels at full weight, and stereo into mono takes
    // half of each side. Pairs of counts without a mapping, such as 2 to 7 or 3 to 2, give 0.
    EXPECT_EQ(ALu_ChannelMatrix(1, 6, 0, 5), 1.0f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 1, 1, 0), 0.5f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 2, 0, 1), 0.0f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 4, 0, 2), 1.0f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 6, 1, 3), 0.5f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 6, 1, 5), 1.0f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 8, 0, 6), 1.0f);
    EXPECT_EQ(ALu_ChannelMatrix(2, 7, 0, 0), 0.0f);
    EXPECT_EQ(ALu_ChannelMatrix(3, 2, 0, 0), 0.0f);
    // A ramp from 0 to 1 over 4 frames, then the target for the rest.
    const float in[6] = {1, 1, 1, 1, 1, 1};
    float mix[6] = {};
    const float start[1] = {0.0f}, target[1] = {1.0f};
    ALu_MixWithRamp(1, in, 1, mix, start, target, 4, 0, 6);
    // Each frame uses the gain before it is stepped, so the first gets the start value 0 and the
    // fourth 0.75. The target of 1 is reached on the fifth.
    const float expected[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(mix[k], expected[k]) << k;
    // A constant gain at or below 0.001 adds nothing.
    float quiet[2] = {};
    // The limit itself counts as silent: a gain must be above 0.001 to be mixed.
    const float small[1] = {0.001f};
    ALu_MixWithRamp(1, in, 1, quiet, small, small, 2, 0, 2);
    EXPECT_EQ(quiet[0], 0.0f);
    // The step saturates.
    EXPECT_EQ(ALu_Step(1e30f, 256.0f, 192000, 8000), 2147483647);
    // Converting a not-a-number to int is undefined in C++, so the step has to catch it, and gives
    // 0.
    EXPECT_EQ(ALu_Step(std::nanf(""), 1.0f, 48000, 48000), 0);
}

// ---- golden renders ----

struct RefBuffer {
    int format;
    std::vector<uint8_t> bytes;
    int frequency;
    uint32_t frames() const { return static_cast<uint32_t>(bytes.size() / FormatFrameSize(format)); }
    // Returns one channel of one frame as a float around zero. Nothing checks the range, so frame
    // must be below frames().
    float Sample(uint64_t frame, int channel) const {
        const int ch = FormatChannels(format);
        switch (FormatBytesPerSample(format)) {
            // Eight-bit samples are unsigned with silence at 128: 128 gives 0 and 0 gives -1.
            case 1: return static_cast<float>(static_cast<int>(bytes[frame * ch + channel]) - 128) * 0.0078125f;
            case 2: {
                int16_t v;
                // Copied byte by byte because the vector of bytes promises neither the alignment
                // nor the type of a 16-bit value.
                std::memcpy(&v, &bytes[(frame * ch + channel) * 2], 2);
                return static_cast<float>(v) * 0.000030517578f;
            }
            default: {
                float v;
                std::memcpy(&v, &bytes[(frame * ch + channel) * 4], 4);
                return v;
            }
        }
    }
};

struct RefSource {
    // The pointers do not own the buffers, which must stay in place for as long as the source is
    // rendered.
    std::vector<const RefBuffer*> queue;  // one buffer without a queue when `queued` is false
    bool queued = false;
    bool looping = false;
    float pitch = 1.0f;
    float gain = 1.0f;
    size_t current = 0;
    uint64_t pos = 0;
    // The part of the position below one frame, in 1/16384 and kept under 16384.
    uint32_t frac = 0;
    bool playing = false;
    bool first = true;
    // Becomes false when a queue has run out. A source with a single buffer keeps it after its
    // end.
    bool hasBuffer = true;
    int processed = 0;
    uint64_t startTime = 0;
    float previousGain = 0.0f;
    // Frames rendered in a block with a late start, otherwise 0. The first pass of RefBlock sets
    // it, and the second uses and clears it.
    int delayed = 0;
};

// One block of the reference: every source rendered frame by frame straight into the mix.
void RefBlock(std::vector<RefSource>& sources, int devFrequency, int frames, uint64_t previousMix,
              std::vector<float>* mix) {
    // The work is split as in the mixer: the first pass renders from copies of the position, and
    // the second moves the real positions once everything is mixed.
    const int D = 2;
    mix->assign(static_cast<size_t>(frames) * D, 0.0f);
    for (RefSource& s : sources) {
        if (!s.playing || !s.hasBuffer) continue;
        const RefBuffer* b = s.queue[s.current];
        int delta = 0, render = frames;
        if (s.pos == 0 && previousMix != 0) {
            // The delay is counted at the buffer's frequency, not the device's: 4,000 microseconds
            // at 48,000 give 192 frames. A start before the previous mix, or a whole block or more
            // after it, renders the full block.
            const int64_t d = (static_cast<int64_t>(s.startTime) - static_cast<int64_t>(previousMix)) * b->frequency / 1000000;
            if (d > 0 && d < frames) {
                delta = static_cast<int>(d);
                render = frames - delta;
            }
        }
        s.delayed = delta > 0 ? render : 0;
        const int C = FormatChannels(b->format);
        // The order of the float operations matters, since a differently rounded step would move
        // the positions and break the bit-for-bit comparison.
        const int step = static_cast<int>(1.0f * s.pitch * static_cast<float>(b->frequency) / static_cast<float>(devFrequency) * 16384.0f);
        // Samples of this block, frame by frame.
        std::vector<float> x(static_cast<size_t>(render) * C, 0.0f);
        size_t bi = s.current;
        uint64_t pos = s.pos;
        uint32_t frac = s.frac;
        // Drops below render when the source ends within the block, so that nothing is mixed past
        // its last frame.
        int produced = render;
        for (int k = 0; k < render; ++k) {
            const RefBuffer* cur = s.queue[bi];
            const RefBuffer* next = s.queued && bi + 1 < s.queue.size() ? s.queue[bi + 1] : nullptr;
            const float f = static_cast<float>(frac) * 0.000061035156f;
            for (int c = 0; c < C; ++c) {
                const float s0 = cur->Sample(pos, c);
                // The second sample to blend is the next frame, or past the end the loop's first
                // frame or the next buffer's first. With none of these the last sample is held, so
                // the end does not fade towards zero.
                float s1 = s0;
                if (pos + 1 < cur->frames()) s1 = cur->Sample(pos + 1, c);
                else if (s.looping) s1 = cur->Sample(0, c);
                else if (next) s1 = next->Sample(0, c);
                x[k * C + c] = s0 * (1.0f - f) + s1 * f;
            }
            // For example, a fraction of 16000 plus a step of 8192 is 24192: the position moves on
            // by 1 and the fraction becomes 7808.
            frac += static_cast<uint32_t>(step);
            pos += frac >> 14;
            frac &= 16383;
            bool ended = false;
            // A loop and not a single test, because one large step can pass over several short
            // queued buffers. The excess carries over into the next buffer.
            while (pos >= s.queue[bi]->frames()) {
                if (s.looping) { pos %= s.queue[bi]->frames(); break; }
                if (!(s.queued && bi + 1 < s.queue.size())) { ended = true; break; }
                pos -= s.queue[bi]->frames();
                ++bi;
            }
            // Frame k was still rendered before the end was noticed, so it counts.
            if (ended) { produced = k + 1; break; }
        }
        // Gains: the first block starts at its target; later blocks ramp over the render count.
        const float target = s.gain;
        const float startGain = s.first ? target : s.previousGain;
        const int ramp = s.first ? 0 : render;
        s.first = false;
        for (int i = 0; i < C; ++i)
            for (int j = 0; j < D; ++j) {
                // For the two output channels used here, mono goes to both sides at full weight
                // and stereo keeps each side to itself.
                const float w = C == 1 ? 1.0f : (i == j ? 1.0f : 0.0f);
                float g = w * startGain;
                // The slope is spread over the frames to be rendered, even when the source ends
                // sooner and completes only part of the ramp.
                const float gstep = ramp < 1 ? 0.0f : (w * target - g) / static_cast<float>(ramp);
                int n = std::min(ramp, produced);
                if (std::fabs(gstep) > 1.1920929e-7f) {
                    for (int k = 0; k < n; ++k) {
                        (*mix)[(delta + k) * D + j] += g * x[k * C + i];
                        // The gain is added up frame by frame because multiplying the step by k
                        // would round differently and no longer match bit for bit.
                        g += gstep;
                    }
                    // Repeated adding leaves a small rounding error, so a finished ramp lands
                    // exactly on the target. The weight can be left out here: a channel pair of
                    // weight 0 has a step of 0 and never enters this branch.
                    if (n == ramp) g = target;
                } else {
                    // A change this small counts as constant gain, and n = 0 lets the loop below
                    // cover the whole block.
                    n = 0;
                }
                if (std::fabs(g) > 0.001f)
                    for (int k = n; k < produced; ++k) (*mix)[(delta + k) * D + j] += g * x[k * C + i];
            }
        s.previousGain = target;
    }
    // Positions after the block.
    for (RefSource& s : sources) {
        if (!s.playing || !s.hasBuffer) continue;
        // A late start advances only by the frames it rendered.
        const int n = s.delayed > 0 ? s.delayed : frames;
        s.delayed = 0;
        const RefBuffer* b = s.queue[s.current];
        const uint64_t step = static_cast<uint64_t>(static_cast<int>(s.pitch * static_cast<float>(b->frequency) / static_cast<float>(devFrequency) * 16384.0f));
        // Done in one integer multiplication, this ends at the same place as adding the step frame
        // by frame. It takes 64 bits because a large step times a whole block can pass 32.
        const uint64_t total = s.frac + step * static_cast<uint64_t>(n);
        s.pos += total >> 14;
        s.frac = static_cast<uint32_t>(total & 16383);
        while (s.pos >= s.queue[s.current]->frames()) {
            if (s.looping) { s.pos %= s.queue[s.current]->frames(); break; }
            s.pos -= s.queue[s.current]->frames();
            if (s.queued) {
                s.processed++;
                // With another buffer waiting, the remaining position is tested again, as it may
                // run past that one too. After the last buffer the source loses its buffer and
                // stops.
                if (s.current + 1 < s.queue.size()) { s.current++; continue; }
                s.hasBuffer = false;
            }
            s.playing = false;
            // Only the whole-frame position is cleared. The fraction keeps what the block left in
            // it, and RunGolden compares both.
            s.pos = 0;
            break;
        }
    }
}

RefBuffer MakeBuffer(int format, int frames, int frequency, uint32_t seed) {
    RefBuffer b{format, {}, frequency};
    b.bytes.resize(static_cast<size_t>(frames) * FormatFrameSize(format));
    uint32_t x = seed;
    const int bytes = FormatBytesPerSample(format);
    for (size_t i = 0; i < b.bytes.size() / bytes; ++i) {
        // A simple generator, so the same seed gives the same samples in each run.
        x = x * 1664525u + 1013904223u;
        if (bytes == 4) {
            // Floats are scaled to within plus or minus 0.9, while the integer formats below use
            // their full range.
            const float v = static_cast<float>(static_cast<int32_t>(x)) / 2147483648.0f * 0.9f;
            std::memcpy(&b.bytes[i * 4], &v, 4);
        } else {
            std::memcpy(&b.bytes[i * bytes], &x, static_cast<size_t>(bytes));
        }
    }
    return b;
}

struct GoldenSource {
    int format;
    int frames;
    int frequency;
    float pitch;
    bool looping;
    int queueLength;  // 0: one buffer set with AL_BUFFER
    int playBlock;    // block before which the source is played
    uint64_t startOffsetMicros;
};

// Sets up the same sources in the mixer and in RefSource, takes both through twelve blocks with
// the same starts and gains, and after each block compares the output and then each source's
// position, fraction and processed count.
void RunGolden(AlMixer* test, int deviceFormat, const std::vector<GoldenSource>& setup) {
    test->Close();
    test->Open(deviceFormat, 48000);
    std::vector<std::vector<RefBuffer>> data(setup.size());
    std::vector<RefSource> ref(setup.size());
    std::vector<uint32_t> ids(setup.size());
    for (size_t i = 0; i < setup.size(); ++i) {
        const GoldenSource& g = setup[i];
        const int count = g.queueLength > 0 ? g.queueLength : 1;
        for (int q = 0; q < count; ++q) data[i].push_back(MakeBuffer(g.format, g.frames, g.frequency, static_cast<uint32_t>(i * 31 + q)));
        ids[i] = test->NewSource();
        std::vector<uint32_t> bufferIds;
        // Pointers to the buffers are taken only now that data[i] is complete; a push_back after
        // this could move them and leave ref pointing at freed memory.
        for (const RefBuffer& b : data[i]) {
            bufferIds.push_back(test->NewBuffer(b.format, b.bytes.data(), static_cast<int>(b.bytes.size()), b.frequency));
            ref[i].queue.push_back(&b);
        }
        if (g.queueLength > 0) alSourceQueueBuffers(ids[i], g.queueLength, bufferIds.data());
        else alSourcei(ids[i], AL_BUFFER, static_cast<int>(bufferIds[0]));
        ref[i].queued = g.queueLength > 0;
        ref[i].looping = g.looping;
        ref[i].pitch = g.pitch;
        alSourcei(ids[i], AL_LOOPING, g.looping ? 1 : 0);
        alSourcef(ids[i], AL_PITCH, g.pitch);
        // Non-spatial and without a distance model, the applied gain is just AL_GAIN, which is all
        // the reference loop computes.
        alSourcei(ids[i], AL_SOURCE_NON_SPATIAL, 1);
        alSourcei(ids[i], AL_DISTANCE_MODEL, AL_NONE);
    }
    const int frames = 480;
    const int D = 2;
    std::vector<float> refMix;
    uint64_t previousMix = 0;
    for (int block = 0; block < 12; ++block) {
        // Each block is 480 frames at 48,000, so the time advances by 10,000 microseconds.
        const uint64_t blockTime = 1000000 + static_cast<uint64_t>(block) * 10000;
        for (size_t i = 0; i < setup.size(); ++i) {
            if (setup[i].playBlock != block) continue;
            // Played during the tick after the previous mix.
            const uint64_t start = previousMix + setup[i].startOffsetMicros;
            ALC_SetEngineFrameTime(start);
            alSourcePlay(ids[i]);
            ref[i].playing = true;
            ref[i].startTime = start;
        }
        // Gains change every third block, so ramps run too.
        if (block % 3 == 2)
            for (size_t i = 0; i < setup.size(); ++i) {
                // Runs through 0.3 to 0.7 and differs between neighbouring sources: source 0 gets
                // 0.5 in block 2 and 0.3 in block 5.
                const float gain = 0.3f + 0.1f * static_cast<float>((block + i) % 5);
                alSourcef(ids[i], AL_GAIN, gain);
                ref[i].gain = gain;
            }
        RefBlock(ref, 48000, frames, previousMix, &refMix);
        float energy = 0;
        for (float v : refMix) energy += std::fabs(v);
        // Two silent outputs would also compare equal, so each block must contain some sound.
        EXPECT_GT(energy, 1.0f) << "block " << block;
        // The filler makes bytes that the mixer leaves unwritten show up as differences. The size
        // is for floats, so a 16-bit device fills only the first half.
        std::vector<uint8_t> out(static_cast<size_t>(frames) * D * 4, 0xCD);
        ALu_MixData(test->device, out.data(), frames, true);
        for (size_t i = 0; i < setup.size(); ++i)
            if (setup[i].playBlock == block && setup[i].startOffsetMicros > 0) {
                // A start 4,000 microseconds late at 48,000 skips 192 frames and leaves 288. This
                // is checked before the update, the step that uses the count.
                const int delta = static_cast<int>(setup[i].startOffsetMicros * static_cast<uint64_t>(setup[i].frequency) / 1000000);
                EXPECT_EQ(test->Source(ids[i])->delayedFrames, frames - delta);
            }
        g_fakeNow = blockTime;
        // Sets the previous mix time to the value the reference uses for the next block, so that
        // both measure start offsets from the same instant.
        ALC_SetPreviousMixTime(blockTime);
        previousMix = blockTime;
        ALu_UpdateSources(test->device, frames);
        if (deviceFormat == AL_FORMAT_STEREO_FLOAT32) {
            // Comparing bytes is stricter than comparing floats, as it also tells 0 from -0.
            ASSERT_EQ(std::memcmp(out.data(), refMix.data(), refMix.size() * 4), 0) << "block " << block;
        } else {
            for (size_t k = 0; k < refMix.size(); ++k) {
                float v = refMix[k] * 32768.0f;
                // The clamp comes before the conversion, because converting a float outside the
                // 16-bit range is undefined. What remains is cut towards zero.
                v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
                int16_t got;
                std::memcpy(&got, &out[k * 2], 2);
                ASSERT_EQ(got, static_cast<int16_t>(v)) << "block " << block << " sample " << k;
            }
        }
        for (size_t i = 0; i < setup.size(); ++i) {
            const ALsource_struct* s = test->Source(ids[i]);
            SCOPED_TRACE(testing::Message() << "block " << block << " source " << i);
            // Sources whose block has not come yet are skipped; ones that have ended are still
            // compared.
            if (!ref[i].playing && setup[i].playBlock > block) continue;
            EXPECT_EQ(s->state == AL_PLAYING, ref[i].playing);
            EXPECT_EQ(s->position_frames, ref[i].pos);
            EXPECT_EQ(s->fraction, ref[i].frac);
            EXPECT_EQ(s->buffersProcessed, ref[i].processed);
        }
    }
}

TEST_F(AlMixer, GoldenRendersMatchAPlainReferenceLoopBitForBit) {
    const std::vector<GoldenSource> scene = {
        {AL_FORMAT_MONO16, 3000, 44100, 1.0f, false, 0, 0, 0},
        {AL_FORMAT_STEREO16, 1000, 22050, 1.37f, true, 0, 0, 0},
        {AL_FORMAT_MONO8, 700, 11025, 2.0f, true, 0, 1, 0},
        {AL_FORMAT_STEREO8, 2500, 48000, 0.5f, false, 0, 0, 0},
        {AL_FORMAT_MONO_FLOAT32, 900, 32000, 0.77f, false, 3, 2, 0},   // a three-buffer queue
        {AL_FORMAT_STEREO_FLOAT32, 5000, 48000, 1.0f, false, 0, 3, 4000},  // a late start
    };
    RunGolden(this, AL_FORMAT_STEREO_FLOAT32, scene);
    // The first run leaves the time at 1,110,000, while the reference starts each run from 0.
    ALC_SetPreviousMixTime(0);
    RunGolden(this, AL_FORMAT_STEREO16, scene);
}

TEST_F(AlMixer, GoldenRendersOfManyMonoSourcesRampingTogether) {
    // More mono sources than ramp together in one pass, a stereo source between them, one that
    // ends within a block and one that starts late: the mix is still the plain loop's.
    std::vector<GoldenSource> scene;
    for (int i = 0; i < 13; ++i) {
        // Mixes three sample formats among the mono sources, and the lengths grow by 37 frames so
        // that the loops wrap at different places.
        const int format = i % 5 == 3 ? AL_FORMAT_MONO8 : (i % 5 == 4 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16);
        scene.push_back({format, 2000 + 37 * i, 44100, 0.9f + 0.02f * static_cast<float>(i), true, 0, i % 2, 0});
    }
    scene[6] = {AL_FORMAT_STEREO16, 1500, 44100, 1.1f, true, 0, 0, 0};
    // With 480 frames a block, this source ends 40 frames into its third block.
    scene[9] = {AL_FORMAT_MONO16, 1000, 48000, 1.0f, false, 0, 0, 0};
    scene[11] = {AL_FORMAT_MONO16, 4000, 48000, 1.0f, false, 0, 2, 3000};
    // A long buffer at a great pitch: a block's positions pass 32 bits.
    scene.push_back({AL_FORMAT_MONO16, 1200000, 192000, 200.0f, true, 0, 0, 0});
    // The last source moves 200 * 192000 / 48000 = 800 frames for each output frame. Over 480
    // frames, in 1/16384 steps, that is about 6.3e9, more than the 4.3e9 that 32 bits hold.
    RunGolden(this, AL_FORMAT_STEREO_FLOAT32, scene);
}

TEST_F(AlMixer, NoAllocationPerBlockInTheSteadyState) {
    // With the pools off every allocation reaches the count.
    ASSERT_FALSE(MemoryManager::PoolsEnabled());
    std::vector<int16_t> samples(48000, 1000);
    for (int i = 0; i < 16; ++i) {
        const uint32_t s = NewSource();
        alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples.data(), 96000, 44100)));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_PITCH, 0.9f + 0.01f * static_cast<float>(i));
        alSourcePlay(s);
    }
    std::vector<float> out(1600 * 2);
    Block(1600, out.data());  // the buffers grow here
    const int mixFloats = ALu_MixBufferFloats();
    const uint64_t before = MemoryManager_ThreadAllocCount();
    // The output is passed in because Block would otherwise allocate its own scratch buffer and
    // spoil the count.
    for (int i = 0; i < 20; ++i) Block(1600, out.data());
    EXPECT_EQ(MemoryManager_ThreadAllocCount(), before);
    Block(800, out.data());  // a smaller block keeps the larger buffers
    EXPECT_EQ(ALu_MixBufferFloats(), mixFloats);
}

}  // namespace
}  // namespace pwtest
