// SDL2 audio behind audio_device.h.
#include <SDL.h>

#include "platform/audio_device.h"

namespace {

// The SYS formats use the machine's own byte order, so the stream function can work on plain
// integers and floats.
SDL_AudioFormat ToSdl(AudioSampleFormat f) {
    switch (f) {
        case AudioSampleFormat::U8: return AUDIO_U8;
        case AudioSampleFormat::S16: return AUDIO_S16SYS;
        case AudioSampleFormat::S32: return AUDIO_S32SYS;
        case AudioSampleFormat::F32: default: return AUDIO_F32SYS;
    }
}

// The float flag is tested first because F32 and S32 are both 32 bits wide; after that the size
// alone decides.
AudioSampleFormat FromSdl(SDL_AudioFormat f) {
    if (SDL_AUDIO_ISFLOAT(f)) return AudioSampleFormat::F32;
    switch (SDL_AUDIO_BITSIZE(f)) {
        case 8: return AudioSampleFormat::U8;
        case 16: return AudioSampleFormat::S16;
        default: return AudioSampleFormat::S32;
    }
}

class SdlAudio final : public AudioPlatform {
public:
    // SDL counts the starts of a subsystem, so each successful Start needs its own Stop.
    bool Start(std::string* error) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            if (error) *error = SDL_GetError();
            return false;
        }
        return true;
    }
    void Stop() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    // The null name picks the default output. SDL may change the rate and buffer size, so the
    // caller must go by what comes back in have.
    uint32_t OpenOutput(const AudioStreamSpec& want, bool allowChannelChange, AudioStreamSpec* have,
                        AudioStreamFn fn, void* user, std::string* error) override {
        return Open(nullptr, 0, want, have, fn, user, error,
                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE |
                        (allowChannelChange ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0));
    }
    uint32_t OpenCapture(const char* name, const AudioStreamSpec& want, AudioStreamSpec* have, AudioStreamFn fn,
                         void* user, std::string* error) override {
        return Open(name, 1, want, have, fn, user, error,
                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    }
    // SDL opens a device paused: the stream function does not run until this is called with false.
    // Stream 0, a failed open, is ignored.
    void Pause(uint32_t stream, bool paused) override {
        if (stream) SDL_PauseAudioDevice(stream, paused ? 1 : 0);
    }
    void Close(uint32_t stream) override {
        if (stream) SDL_CloseAudioDevice(stream);
    }
    int CaptureDeviceCount() override { return SDL_GetNumAudioDevices(1); }
    // SDL answers null for a bad index, and a std::string cannot be built from null.
    std::string CaptureDeviceName(int index) override {
        const char* name = SDL_GetAudioDeviceName(index, 1);
        return name ? name : "";
    }
    bool IsStarted() override { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

private:
    // No caller allows a format change, so SDL converts and the stream function gets the format
    // asked for.
    static uint32_t Open(const char* name, int capture, const AudioStreamSpec& want, AudioStreamSpec* have,
                         AudioStreamFn fn, void* user, std::string* error, int allowed) {
        SDL_AudioSpec w;
        SDL_zero(w);
        w.freq = want.frequency;
        w.channels = static_cast<Uint8>(want.channels);
        w.format = ToSdl(want.format);
        // SDL holds the buffer size in 16 bits and the channels in 8; larger values would be cut.
        w.samples = static_cast<Uint16>(want.samples);
        // SDL calls this on its own audio thread, so user must stay valid until Close.
        w.callback = fn;
        w.userdata = user;
        SDL_AudioSpec got;
        SDL_zero(got);
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, capture, &w, &got, allowed);
        if (id == 0) {
            if (error) *error = SDL_GetError();
            return 0;
        }
        // Filled on success alone; after a failure the caller's struct is unchanged.
        if (have) {
            have->frequency = got.freq;
            have->channels = got.channels;
            have->format = FromSdl(got.format);
            have->samples = got.samples;
        }
        return id;
    }
};

}  // namespace

// Created at the first call and kept for the whole run; the caller must not delete it.
AudioPlatform* AudioPlatform_Sdl() {
    static SdlAudio sdl;
    return &sdl;
}
