// Output and capture devices: the null device (a thread that mixes in real time and throws
// the blocks away), the SDL output device (the platform's audio callback mixes), the SDL
// capture device (16-bit mono at 16 kHz into a ring buffer), the capture-name list, and the
// choice alcOpenDevice makes between them.
// Invariant: a device's mixing thread (or callback) runs from StartPlayback until the device
// is destroyed; destruction returns only after it has ended, and never holds "ALC" while it
// waits.
// Threads: the device calls come from the sound engine's thread; the mixing thread and the
// platform's callback thread reach only the mixer, the ring buffer and atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/al_objects.h"

class AudioPlatform;
class CRingBuffer;

namespace pwal {

struct ALCdevice_null : ALCdevice_struct {
    ~ALCdevice_null() override;
    void StartPlayback() override;
    void StopPlayback() override;
};

struct ALCdevice_sdl : ALCdevice_struct {
    ~ALCdevice_sdl() override;
    void OpenPlayback(const char* name) override;
    void ClosePlayback() override;
    void ResetPlayback() override;
    void StartPlayback() override;
    void StopPlayback() override;

    uint32_t stream = 0;
    bool platformStarted = false;
    std::atomic<bool> running{false};
};

struct ALCdevice_capture_sdl : ALCdevice_struct {
    ~ALCdevice_capture_sdl() override;
    void OpenCapture(int frequency, int bufferBytes) override;
    void CloseCapture() override;
    void StartCapture() override { delivering.store(true); }
    void StopCapture() override { delivering.store(false); }
    void CaptureSamples(void* buffer, int samples) override;
    int AvailableSamples() override;

    const char* deviceName = nullptr;
    uint32_t stream = 0;
    bool platformStarted = false;
    int captureRate = 16000;
    int captureChannels = 1;
    int captureBits = 32;
    std::atomic<bool> delivering{false};
    CRingBuffer* ring = nullptr;
};

// The platform the SDL devices open through (SDL2 unless a test installs another); null puts
// SDL2 back.
void ALC_SetAudioPlatform(AudioPlatform* platform);
AudioPlatform* ALC_GetAudioPlatform();

// The playback format the float rule gives a stream of that many float channels.
int ALC_FloatFormatForChannels(int channels);

// Converts captured float frames (1 or 2 channels) at `rate` Hz into 16-bit mono at 16 kHz:
// output k takes input frame (k x step) >> 14, step = truncate(rate / 16000 x 16384), scaled by
// 32767 (two channels averaged) and clamped to 16 bits. Output goes to `sink` in pieces of at
// most 2,048 samples, so no packet loses its samples. Returns the samples made; other channel
// counts log a line and make none.
using CaptureSinkFn = void (*)(void* user, const int16_t* samples, int count);
int ALC_ConvertCapture(const float* in, int frames, int channels, int rate, CaptureSinkFn sink, void* user);

}  // namespace pwal
