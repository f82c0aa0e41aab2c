// The audio library's entry points: values, errors, ids, queues and the buffer detachment
// that keeps the mixer off freed memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "audio/al_interface.h"
#include "audio_fixture.h"
#include "core/memory_manager.h"

namespace pwtest {
namespace {

using namespace pwal;

using AlInterface = AudioContextTest;

// The second error replaces the unread first one, and reading returns it and empties the latch.
// context->lastError is a separate record: it still holds the enum error after the latch has gone
// back to 0.
TEST_F(AlInterface, ErrorLatchKeepsTheLatestErrorAndClearsOnRead) {
    const uint32_t s = NewSource();
    alSourcef(s, AL_PITCH, -1.0f);        // AL_INVALID_VALUE
    alSourcef(s, 0x7777, 1.0f);           // AL_INVALID_ENUM
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), 0);
    EXPECT_EQ(context->lastError, AL_INVALID_ENUM);
}

TEST_F(AlInterface, SetterCasesFromTheTable) {
    struct Case {
        int param;
        float value;
        int error;
        float readBack;  // through alGetSourcef afterwards
    };
    // A refused value leaves the property as it was, so the readBack of those rows is what a new
    // source starts with: pitch 1, inner cone angle 360, rolloff 1. Pitch 0.0005 is not refused
    // but raised to 0.001, with no error.
    const Case cases[] = {
        {AL_PITCH, 0.0005f, 0, 0.001f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 90.0f, 0, 90.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.5f, 0, 0.5f},
        {AL_CONE_OUTER_GAIN, -0.1f, AL_INVALID_VALUE, 0.0f},
        {AL_REFERENCE_DISTANCE, 2.0f, 0, 2.0f},
        {AL_ROLLOFF_FACTOR, -2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_MAX_DISTANCE, 100.0f, 0, 100.0f},
        {AL_SOURCE_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_SOURCE_DOPPLER_FACTOR, 0.5f, 0, 0.5f},
        {0x1234, 1.0f, AL_INVALID_ENUM, 0.0f},
    };
    for (const Case& c : cases) {
        // A new source for each row keeps a value accepted in one row from showing up in the
        // readBack of another, since several rows set the same property.
        const uint32_t s = NewSource();
        alSourcef(s, c.param, c.value);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.param << " " << c.value;
        // An unknown enum has no property behind it, so the 0 in that row's readBack is not
        // compared.
        if (c.error == AL_INVALID_ENUM) continue;
        // No row expects -5, so a getter that writes nothing fails the comparison.
        float got = -5.0f;
        alGetSourcef(s, c.param, &got);
        EXPECT_FLOAT_EQ(got, c.readBack) << std::hex << c.param;
    }
}

TEST_F(AlInterface, GainReadsTheAppliedGainUntilABlockIsMixed) {
    const uint32_t s = NewSource();
    alSourcef(s, AL_GAIN, 0.5f);
    float gain = 0;
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
    // Silence is enough here, because only the gain is checked and not the output.
    static const int16_t samples[4] = {};
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples, sizeof samples, 48000)));
    alSourcePlay(s);
    float out[16];
    ALu_MixData(device, out, 4, true);
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
}

TEST_F(AlInterface, BufferDataChecks) {
    // Sixteen bytes in all, which is the largest size any row passes, so no call describes more
    // data than there is.
    static const int16_t samples[8] = {};
    uint32_t b = 0;
    alGenBuffers(1, &b);
    struct Case {
        int format;
        int size;
        int frequency;
        int error;
    } cases[] = {
        {AL_FORMAT_STEREO16, 6, 44100, AL_INVALID_VALUE},
        {AL_FORMAT_QUAD8, 4, 44100, AL_INVALID_ENUM},
        {AL_FORMAT_MONO16, 0, 44100, AL_INVALID_VALUE},
        {AL_FORMAT_MONO16, 16, 0, AL_INVALID_VALUE},
        {AL_FORMAT_MONO16, 16, -3, AL_INVALID_VALUE},
        {AL_FORMAT_STEREO16, 16, 22050, 0},
    };
    // All rows fill the same buffer. Six bytes are refused for 16-bit stereo because a frame takes
    // four, while the quad row is refused for its format although its size is a whole frame. The
    // only accepted row must stay last, since the getters below read its values.
    for (const Case& c : cases) {
        alBufferData(b, c.format, samples, c.size, c.frequency);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.format << " " << c.size << " " << c.frequency;
    }
    int v = 0;
    alGetBufferi(b, AL_FREQUENCY, &v);
    EXPECT_EQ(v, 22050);
    alGetBufferi(b, AL_BITS, &v);
    EXPECT_EQ(v, 16);
    alGetBufferi(b, AL_CHANNELS, &v);
    EXPECT_EQ(v, 2);
    alGetBufferi(b, AL_SIZE, &v);
    EXPECT_EQ(v, 16);
    // Each of these calls has a single fault, so each error code is tied to one cause: an unknown
    // property, a null destination, then an id that was never generated.
    alGetBufferi(b, 0x1, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGetBufferi(b, AL_SIZE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetBufferi(b + 100, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alBufferData(b + 100, AL_FORMAT_MONO16, samples, 16, 100);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    EXPECT_TRUE(alIsBuffer(b));
    EXPECT_FALSE(alIsBuffer(0));
    EXPECT_FALSE(alIsBuffer(b + 1));
}

// The two kinds of id behave in opposite ways. Buffer ids keep counting up, so deleting 1 still
// makes the next one 3. A deleted source id is handed out again, and the pitch of 2 set before the
// deletion is still there, so code that takes a new source cannot count on default properties.
TEST_F(AlInterface, BufferIdsAreNeverReusedSourceIdsComeBackWithTheirProperties) {
    uint32_t b[2];
    alGenBuffers(2, b);
    EXPECT_EQ(b[0], 1u);
    EXPECT_EQ(b[1], 2u);
    alDeleteBuffers(1, &b[0]);
    uint32_t again = 0;
    alGenBuffers(1, &again);
    EXPECT_EQ(again, 3u);

    const uint32_t s = NewSource();
    alSourcef(s, AL_PITCH, 2.0f);
    alDeleteSources(1, &s);
    float pitch = 0;
    // Between deletion and reuse the id is unknown to the getter, even though its properties are
    // kept.
    alGetSourcef(s, AL_PITCH, &pitch);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    EXPECT_EQ(NewSource(), s);
    alGetSourcef(s, AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 2.0f);
    // With the freed id back in use, the next source takes the following number.
    EXPECT_EQ(NewSource(), s + 1);
}

TEST_F(AlInterface, SourceIntegerProperties) {
    static const uint8_t samples[4] = {};
    const uint32_t s = NewSource();
    int v = -1;
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(v, 0);
    const uint32_t b = NewBuffer(AL_FORMAT_MONO8, samples, 4, 8000);
    alSourcei(s, AL_BUFFER, static_cast<int>(b));
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(v, 1);
    alGetSourcei(s, AL_SOURCE_STATE, &v);
    EXPECT_EQ(v, AL_INITIAL);
    alGetSourcei(s, AL_SOURCE_TYPE, &v);
    EXPECT_EQ(v, AL_UNDETERMINED);
    alGetSourcei(s, AL_DISTANCE_MODEL, &v);
    EXPECT_EQ(v, AL_INVERSE_DISTANCE_CLAMPED);
    alGetSourcei(s, AL_MAX_DISTANCE, &v);
    // The starting maximum distance is beyond what an int can hold, so it reads as the largest
    // int.
    EXPECT_EQ(v, 2147483647);
    // Looping takes only 0 or 1 and refuses 2, whereas the non-spatial switch below accepts 7 and
    // stores it as 1.
    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, AL_SOURCE_NON_SPATIAL, 7);
    EXPECT_EQ(Source(s)->nonSpatial, 1);
    alSourcePlay(s);
    // A playing source refuses to have its buffer changed, even to none, and the getter shows that
    // the old one is still attached.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(v, 1);
    alGetSourcei(s, 0x999, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGetSourcei(s + 50, AL_LOOPING, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    // Setters ignore unknown sources without an error.
    alSourcei(s + 50, AL_LOOPING, 1);
    alSourcef(s + 50, AL_GAIN, 1);
    alSource3f(s + 50, AL_POSITION, 1, 2, 3);
    EXPECT_EQ(alGetError(), 0);
}

TEST_F(AlInterface, OffsetsReadAndWrite) {
    static const int16_t samples[48000] = {};
    const uint32_t s = NewSource();
    alSourcei(s, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, samples, sizeof samples, 48000)));
    alSourcef(s, AL_SEC_OFFSET, 0.5f);
    // Half a second at 48,000 frames a second is frame 24,000. The write takes effect at once,
    // although the source has not been started and the getter below still answers 0.
    EXPECT_EQ(Source(s)->position_frames, 24000u);
    float sec = -1;
    alGetSourcef(s, AL_SEC_OFFSET, &sec);
    EXPECT_EQ(sec, 0.0f);  // only while playing or paused
    // Pausing works on a source that never played, and makes its stored offset readable: 24,000 /
    // 48,000 gives 0.5 again.
    alSourcePause(s);
    alGetSourcef(s, AL_SEC_OFFSET, &sec);
    EXPECT_FLOAT_EQ(sec, 0.5f);
    // A fractional sample offset is cut to the whole frame below it, so 100.7 becomes 100.
    alSourcef(s, AL_SAMPLE_OFFSET, 100.7f);
    int v = 0;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &v);
    EXPECT_EQ(v, 100);
    // Seconds without a current buffer: no effect, no memory touched.
    const uint32_t bare = NewSource();
    // Turning seconds into frames needs the buffer's frequency, which this source does not have.
    alSourcef(bare, AL_SEC_OFFSET, 2.0f);
    EXPECT_EQ(Source(bare)->position_frames, 0u);
    EXPECT_EQ(alGetError(), 0);
}

TEST_F(AlInterface, PlayvResetsUnlessPausedAndStopMarksProcessed) {
    static const int16_t samples[100] = {};
    // Both sources are given the same buffer below: setting it with AL_BUFFER does not claim it
    // for one source, unlike queueing.
    uint32_t ids[2] = {NewSource(), NewSource()};
    const uint32_t b = NewBuffer(AL_FORMAT_MONO16, samples, sizeof samples, 100);
    for (uint32_t id : ids) {
        alSourcei(id, AL_BUFFER, static_cast<int>(b));
        alSourcef(id, AL_SAMPLE_OFFSET, 40);
    }
    alSourcePause(ids[1]);
    // The frame time and listener mask are set before playing because the play call stores them in
    // the source, as the checks on startTime and listenerMask show.
    ALC_SetEngineFrameTime(1234);
    alSetListenerMask(3);
    alSourcePlayv(2, ids);
    // Both sources stood at frame 40. The one that was not paused starts over at 0, and the paused
    // one goes on from 40.
    EXPECT_EQ(Source(ids[0])->position_frames, 0u);
    EXPECT_EQ(Source(ids[1])->position_frames, 40u);
    EXPECT_EQ(Source(ids[0])->startTime, 1234u);
    EXPECT_EQ(Source(ids[0])->listenerMask, 3);
    // Unlike the property setters, playing an unknown source does report an error.
    alSourcePlay(NewSource() + 90);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

TEST_F(AlInterface, QueueAndUnqueue) {
    static const int16_t samples[10] = {};
    const uint32_t s = NewSource();
    uint32_t b[3];
    for (uint32_t& id : b) id = NewBuffer(AL_FORMAT_MONO16, samples, sizeof samples, 100);
    // Only three buffers exist, so 0 and 77 name none. They are skipped without stopping the rest:
    // the queue ends up as b[0], b[1], with the first as the current buffer.
    const uint32_t withZero[4] = {b[0], 0, 77, b[1]};
    alSourceQueueBuffers(s, 4, withZero);
    int v = 0;
    alGetSourcei(s, AL_BUFFERS_QUEUED, &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(Source(s)->current->id, b[0]);
    // Stands in for the mixer having finished one buffer, so that unqueueing can be tested without
    // rendering.
    Source(s)->buffersProcessed = 1;
    uint32_t out[2] = {};
    // Two are asked for but only one is processed, so the whole request is refused and the queue
    // still counts 2, rather than one buffer being handed back.
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcei(s, AL_BUFFERS_QUEUED, &v);
    EXPECT_EQ(v, 2);
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(out[0], b[0]);
    // The buffer taken out was the current one, so the source must let go of it as well.
    EXPECT_EQ(Source(s)->current, nullptr);
    alGetSourcei(s, AL_BUFFERS_QUEUED, &v);
    EXPECT_EQ(v, 1);
    // A buffer already in a queue does not join another.
    const uint32_t other = NewSource();
    alSourceQueueBuffers(other, 1, &b[1]);
    EXPECT_EQ(Source(other)->buffersQueued, 0);
}

TEST_F(AlInterface, DistanceModelsAndListener) {
    alDistanceModel(0xD009);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDistanceModel(0xD008);
    EXPECT_EQ(alGetError(), 0);
    EXPECT_EQ(context->distanceModel, 0xD008);
    alListenerf(AL_GAIN, -1);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The single-float setter knows no position, just as the three-float setter below knows no
    // direction for the listener.
    alListenerf(AL_POSITION, 1);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // The first three floats go to listenerAt and the last three to listenerUp.
    const float orientation[6] = {1, 0, 0, 0, 0, 1};
    alListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(context->listenerAt[0], 1.0f);
    EXPECT_EQ(context->listenerUp[2], 1.0f);
    const float gain = 0.25f;
    alListenerfv(AL_GAIN, &gain);
    EXPECT_EQ(context->listenerGain, 0.25f);
    alListener3f(AL_VELOCITY, 1, 2, 3);
    EXPECT_EQ(context->listenerVelocity[1], 2.0f);
    alListener3f(AL_DIRECTION, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(AlInterface, DeletingOrRefillingAHeldBufferDetachesAndStopsItsSources) {
    // At two bytes a sample, the first data has 64 frames and the second 8, so a source at frame
    // 50 is inside the old data and far outside the new.
    std::vector<int16_t> first(64, 1000), second(8, 500);
    const uint32_t b = NewBuffer(AL_FORMAT_MONO16, first.data(), 128, 100);
    const uint32_t playing = NewSource();
    alSourcei(playing, AL_BUFFER, static_cast<int>(b));
    alSourcef(playing, AL_SAMPLE_OFFSET, 50);
    alSourcePlay(playing);
    const uint32_t queued = NewSource();
    // Here b waits behind another buffer and is not the current one. The source is stopped all the
    // same, but only b leaves its queue, so the count goes from 2 to 1.
    const uint32_t q[2] = {NewBuffer(AL_FORMAT_MONO16, first.data(), 128, 100), b};
    alSourceQueueBuffers(queued, 2, q);
    alSourcePlay(queued);
    // Refilling with fewer frames: the playing source must not read past the new frames.
    alBufferData(b, AL_FORMAT_MONO16, second.data(), 16, 100);
    EXPECT_EQ(Source(playing)->state, AL_STOPPED);
    EXPECT_EQ(Source(playing)->current, nullptr);
    EXPECT_EQ(Source(queued)->state, AL_STOPPED);
    EXPECT_EQ(Source(queued)->buffersQueued, 1);
    // Deleting a buffer a stopped source still holds leaves that source without it.
    alSourcei(playing, AL_BUFFER, static_cast<int>(b));
    alDeleteBuffers(1, &b);
    EXPECT_EQ(Source(playing)->current, nullptr);
    // Playing, mixing and updating a source whose buffer is gone must get by without touching the
    // deleted data or raising an error.
    alSourcePlay(playing);
    float out[64];
    ALu_MixData(device, out, 32, true);
    ALu_UpdateSources(device, 32);
    EXPECT_EQ(alGetError(), 0);
}

TEST_F(AlInterface, OwnedDataAndNamesAreFreedWithTheBuffer) {
    uint32_t id = 0;
    alGenBuffers(1, &id);
    // The memory comes from MemoryManager because alBufferOwnData passes it to the buffer, which
    // frees it on deletion; the test itself must not free it.
    void* data = MemoryManager::Alloc(64, __FILE__, __LINE__, true);
    alBufferData(id, AL_FORMAT_MONO16, data, 64, 1000);
    alBufferOwnData(id);
    alBufferSetName(id, "shot");
    EXPECT_STREQ(ALC_FindBuffer(context, id)->name, "shot");
    alBufferOwnData(999);
    alBufferSetName(999, "x");
    alDeleteBuffers(1, &id);  // the sanitizer build sees a leak if either stays
    EXPECT_FALSE(alIsBuffer(id));
}

TEST(AlInterfaceNoContext, CallsWithoutAContextReturnAtOnce) {
    // This test does not use the fixture, so it clears the current context itself instead of
    // relying on what ran before.
    pwal::alcMakeContextCurrent(nullptr);
    // The 5 marks the variable: without a context no id may be written to it.
    uint32_t id = 5;
    pwal::alGenSources(1, &id);
    EXPECT_EQ(id, 5u);
    EXPECT_FALSE(pwal::alIsBuffer(1));
    pwal::alSetListenerMask(2);
    EXPECT_EQ(pwal::alcGetString(nullptr, 0x9999), nullptr);
    // A plain device object that was never opened is enough for these queries, while the specifier
    // without a device gives null.
    pwal::ALCdevice_struct device;
    EXPECT_STREQ(pwal::alcGetString(&device, pwal::ALC_DEVICE_SPECIFIER), "TWOpenAL Device");
    EXPECT_EQ(pwal::alcGetString(nullptr, pwal::ALC_DEVICE_SPECIFIER), nullptr);
    int samples = -1;
    pwal::alcGetIntegerv(&device, pwal::ALC_CAPTURE_SAMPLES, 1, &samples);
    EXPECT_EQ(samples, 0);
}

}  // namespace
// The float properties read as integers: truncated, and held at the int's ends past them (not a
// number never gets in: the setters refuse it).
TEST_F(AlInterface, FloatPropertiesReadAsIntegersTruncateAndSaturate) {
    struct Case {
        int param;
        float value;
        int readBack;
    };
    // 2147483520 is the largest float below 2^31, so it converts exactly; 3e9, 1e30 and infinity
    // lie past the int's range and read as INT32_MAX.
    const Case cases[] = {
        {AL_MAX_DISTANCE, 2.75f, 2},
        {AL_MAX_DISTANCE, 2147483520.0f, 2147483520},
        {AL_MAX_DISTANCE, 3e9f, INT32_MAX},
        {AL_MAX_DISTANCE, 1e30f, INT32_MAX},
        {AL_REFERENCE_DISTANCE, std::numeric_limits<float>::infinity(), INT32_MAX},
        {AL_ROLLOFF_FACTOR, 0.5f, 0},
        {AL_CONE_OUTER_ANGLE, 359.9f, 359},
        {AL_MAX_DISTANCE, std::numeric_limits<float>::quiet_NaN(), 3},
    };
    for (const Case& c : cases) {
        const uint32_t s = NewSource();
        // A known value goes in first, so the refused not-a-number row reads back 3 instead of a
        // default.
        alSourcef(s, c.param, 3.0f);
        alSourcef(s, c.param, c.value);
        // Clears the error left by the refused row, so that it does not stay latched for later
        // calls.
        alGetError();
        int got = -5;
        alGetSourcei(s, c.param, &got);
        EXPECT_EQ(got, c.readBack) << std::hex << c.param << " " << c.value;
    }
}

}  // namespace pwtest
