// Audio endpoints: output and capture streams whose callback runs on the platform's own audio
// thread, over SDL2 audio (sdl_audio.cpp), and a null twin that has no endpoint.
// Supports: starting and stopping the audio subsystem (counted, one stop per start), one
// output stream opened on the default device with rate, channel and sample-count changes
// allowed and the sample format kept, capture streams opened by name, pausing, closing (which
// joins the callback thread), the capture device names.
// Does not support: device hot-plug events, choosing an output device by name, format changes.
// Threads: open, pause and close from any one thread at a time; the callback runs on the
// platform's thread and must not call back into this layer.
#pragma once

#include <cstdint>
#include <string>

enum class AudioSampleFormat : int { U8, S16, S32, F32 };

struct AudioStreamSpec {
    int frequency = 0;
    int channels = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;
    int samples = 0;  // frames per callback
};

// Fills (output) or takes (capture) `bytes` bytes of interleaved samples.
using AudioStreamFn = void (*)(void* user, uint8_t* stream, int bytes);

class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;
    // Starts the audio subsystem; false with the reason when it cannot start.
    virtual bool Start(std::string* error) = 0;
    virtual void Stop() = 0;
    // An output stream on the default device, paused; 0 with the reason on failure. The rate
    // and the frames per callback may change; the channel count too when allowed.
    virtual uint32_t OpenOutput(const AudioStreamSpec& want, bool allowChannelChange, AudioStreamSpec* have,
                                AudioStreamFn fn, void* user, std::string* error) = 0;
    // A capture stream on the named device, paused; 0 with the reason on failure.
    virtual uint32_t OpenCapture(const char* name, const AudioStreamSpec& want, AudioStreamSpec* have,
                                 AudioStreamFn fn, void* user, std::string* error) = 0;
    virtual void Pause(uint32_t stream, bool paused) = 0;
    // Closes a stream; returns after its callback thread has ended.
    virtual void Close(uint32_t stream) = 0;
    // Capture device names (the subsystem must be started); -1 when they cannot be listed.
    virtual int CaptureDeviceCount() = 0;
    virtual std::string CaptureDeviceName(int index) = 0;
    // Whether the audio subsystem is running (for tests of "-noaudio").
    virtual bool IsStarted() = 0;
};

AudioPlatform* AudioPlatform_Sdl();
// No endpoint at all: every start fails with "no audio platform".
AudioPlatform* AudioPlatform_Null();
