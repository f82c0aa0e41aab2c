// The audio library's objects and constants: the enum values of the published audio interface
// this engine implements a subset of, the two format lookups, and the buffer, source, context
// and device records.
// Invariant: a buffer is in at most one source queue, once (its queue links live in the
// buffer and `queueOwner` names the source); a source's processed count never exceeds its
// queued count; a source's current buffer, when queued, is in that source's queue.
// Threads: every field of a context, its buffers and its sources is read and written under the
// context's "ALC" mutex only (the mixing thread holds it for each block). Device fields are
// written while the device opens, before its thread starts, and read by that thread after.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/thread.h"

namespace pwal {

// Errors.
enum : int {
    AL_NO_ERROR = 0,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
};

// Formats (channels and bytes per sample come from the lookups below).
enum : int {
    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE_EXT = 0x10012,
    AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013,
    AL_FORMAT_QUAD8_LOKI = 0x10004,
    AL_FORMAT_QUAD16_LOKI = 0x10005,
    AL_FORMAT_QUAD8 = 0x1204,
    AL_FORMAT_QUAD16 = 0x1205,
    AL_FORMAT_QUAD32 = 0x1206,
    AL_FORMAT_51CHN8 = 0x120A,
    AL_FORMAT_51CHN16 = 0x120B,
    AL_FORMAT_51CHN32 = 0x120C,
    AL_FORMAT_61CHN8 = 0x120D,
    AL_FORMAT_61CHN16 = 0x120E,
    AL_FORMAT_61CHN32 = 0x120F,
    AL_FORMAT_71CHN8 = 0x1210,
    AL_FORMAT_71CHN16 = 0x1211,
    AL_FORMAT_71CHN32 = 0x1212,
};

// Source, listener and buffer parameters; states; distance models; context strings.
enum : int {
    AL_NONE = 0,
    AL_SOURCE_RELATIVE = 0x202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_UNDETERMINED = 0x1030,
    AL_FREQUENCY = 0x2001,
    AL_BITS = 0x2002,
    AL_CHANNELS = 0x2003,
    AL_SIZE = 0x2004,
    AL_SOURCE_DOPPLER_FACTOR = 0xC000,  // engine-specific, per source
    AL_DISTANCE_MODEL = 0xD000,
    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    AL_INVERSE_DISTANCE_FADE = 0xD007,   // engine-specific
    AL_EXPONENT_DISTANCE_FADE = 0xD008,  // engine-specific
    AL_SOURCE_NON_SPATIAL = 0xE000,      // engine-specific
    ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
    ALC_CAPTURE_SAMPLES = 0x312,
    ALC_DEVICE_SPECIFIER = 0x1005,
};

constexpr int kMaxOutputChannels = 9;
constexpr int kPanTableSize = 512;
constexpr int kFractionBits = 14;
constexpr int kFractionOne = 1 << kFractionBits;
constexpr int kFractionMask = kFractionOne - 1;

int FormatChannels(int format);
int FormatBytesPerSample(int format);
inline int FormatFrameSize(int format) { return FormatChannels(format) * FormatBytesPerSample(format); }

struct ALsource_struct;

struct ALbuffer_struct {
    uint32_t id = 0;
    char* name = nullptr;  // null reads as "test"
    const void* data = nullptr;
    uint32_t flags = 0;  // bit 0: the buffer owns its data
    int size = 0;
    int format = 0;
    int frequency = 0;
    int frameSize = 0;
    uint32_t frameCount = 0;
    uint32_t loopStart = 0;
    ALbuffer_struct* queueNext = nullptr;
    ALbuffer_struct* queuePrev = nullptr;
    ALsource_struct* queueOwner = nullptr;
    ALbuffer_struct* listNext = nullptr;
    ALbuffer_struct* listPrev = nullptr;
};

struct ALsource_struct {
    uint32_t id = 0;
    float coneInner = 360.0f;
    float coneOuter = 360.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float referenceDistance = 1.0f;
    float rolloff = 1.0f;
    float coneOuterGain = 0.0f;
    float maxDistance = 3.4028235e38f;
    float dopplerFactor = 1.0f;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    int relative = 0;
    int looping = 0;
    int distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    int nonSpatial = 0;
    int sourceType = AL_UNDETERMINED;
    int state = AL_INITIAL;

    ALbuffer_struct* current = nullptr;
    ALbuffer_struct* queueHead = nullptr;
    ALbuffer_struct* queueTail = nullptr;
    int buffersQueued = 0;
    int buffersProcessed = 0;
    uint32_t position_frames = 0;
    uint32_t fraction = 0;
    int listenerMask = 1;
    uint64_t startTime = 0;
    bool firstMix = false;
    float previousGains[kMaxOutputChannels] = {};
    float previousDoppler = 1.0f;
    float appliedGain = 1.0f;
    int delayedFrames = 0;
    float resampleRatio = 0.0f;

    ALsource_struct* next = nullptr;  // live list, or the free list (singly linked)
    ALsource_struct* prev = nullptr;
};

struct ALCdevice_struct;

struct ALCcontext_struct {
    ALCcontext_struct();
    int lastError = 0;
    int distanceModel = AL_NONE;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerUp[3] = {0, 1, 0};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    int nextListenerMask = 1;
    CMutex* mutex = nullptr;  // "ALC"
    ALsource_struct* sourceHead = nullptr;
    ALsource_struct* sourceTail = nullptr;
    ALsource_struct* freeSources = nullptr;
    uint32_t nextSourceId = 1;
    ALbuffer_struct* bufferHead = nullptr;
    ALbuffer_struct* bufferTail = nullptr;
    uint32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
};

// The output or capture endpoint: a base class whose operations do nothing, in slot order.
struct ALCdevice_struct {
    ALCdevice_struct();
    virtual ~ALCdevice_struct();                                    // slot 0
    virtual void OpenPlayback(const char* name) {}                   // 1
    virtual void ClosePlayback() {}                                  // 2
    virtual void ResetPlayback() {}                                  // 3
    virtual void StartPlayback() {}                                  // 4
    virtual void StopPlayback() {}                                   // 5
    virtual void Unused6() {}                                        // 6
    virtual void Unused7() {}                                        // 7
    virtual void OpenCapture(int frequency, int bufferBytes) {}      // 8
    virtual void CloseCapture() {}                                   // 9
    virtual void StartCapture() {}                                   // 10
    virtual void StopCapture() {}                                    // 11
    virtual void CaptureSamples(void* buffer, int samples) {}        // 12
    virtual int AvailableSamples() { return 0; }                     // 13

    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    int lastError = 0;
    int format = AL_FORMAT_STEREO16;
    int frequency = 48000;
    int updateSize = 1600;
    int channels = 2;
    int listenerMask = 1;
    int channelMap[8] = {};
    float panning[kPanTableSize][kMaxOutputChannels] = {};
    CThread thread;
    void* sampleBlock = nullptr;

    // Counters the tests and the overlay read: blocks mixed by the device's thread, passes of
    // its loop that mixed at least one block, and how many blocks the latest such pass mixed.
    std::atomic<uint64_t> blocksMixed{0};
    std::atomic<uint64_t> mixPasses{0};
    std::atomic<int> blocksInLastPass{0};
    // Set once the mixing thread has taken its time base.
    std::atomic<bool> clockStarted{false};
};

}  // namespace pwal
