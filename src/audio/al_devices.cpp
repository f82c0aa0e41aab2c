/*
 * Opens, runs and closes the audio devices behind the alc entry points: an SDL output, a clocked
 * dummy output for when that fails, and an SDL capture device. Output is pulled: the platform
 * callback or the dummy's thread asks the mixer for a block and then advances the sources by the
 * same number of frames. Capture is pushed: its callback converts packets to 16-bit mono at 16000
 * Hz and writes them to a ring, which the caller drains. Opening steps report failure through the
 * AL error latch, which alcOpenDevice reads after each step. Callbacks use the device object, so
 * streams and threads must end before its members are freed.
 */
#include "audio/al_devices.h"

#include <atomic>
#include <cstring>
#include <string>

#include "audio/al_interface.h"
#include "audio/al_mixer.h"
#include "audio/al_panning.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ring_buffer.h"
#include "platform/audio_device.h"

namespace pwal {
namespace {

// Null stands for the SDL platform. Device methods look the platform up anew on each call, so
// change it only while no device is open, or a stream would be closed on a platform that did not
// open it.
std::atomic<AudioPlatform*> g_platform{nullptr};

constexpr int kCaptureListBytes = 1024;
char g_captureList[kCaptureListBytes];
constexpr int kCaptureChunk = 2048;

// Stands in for a sound card by mixing as many blocks as the elapsed time calls for, so sources
// progress and finish without real output. The mixed samples are discarded.
int NullThread(CThread* thread) {
    ALCdevice_null* device = static_cast<ALCdevice_null*>(thread->GetUserValue());
    const int blockBytes = FormatBytesPerSample(device->format) * device->channels * device->updateSize;
    if (!device->sampleBlock && blockBytes > 0)
        device->sampleBlock = MemoryManager::Alloc(blockBytes, "ALCdevice_null", 68, true);
    uint64_t base = ALC_Now();
    device->clockStarted.store(true);
    const uint64_t frequency = static_cast<uint64_t>(device->frequency > 0 ? device->frequency : 48000);
    const uint64_t update = static_cast<uint64_t>(device->updateSize > 0 ? device->updateSize : 1600);
    while (!thread->IsStopRequested()) {
        const uint64_t now = ALC_Now();
        // Elapsed microseconds become frames: at 48000 Hz, 40 ms gives 1920 frames, enough for one
        // block of 1600.
        uint64_t due = now > base ? (now - base) * frequency / 1000000 : 0;
        if (due < update) {
            Thread_Sleep(1);
            continue;
        }
        int blocks = 0;
        // Catches up after a delay: 100 ms at 48000 Hz is 4800 frames, so three blocks of 1600 are
        // mixed in one pass.
        while (due >= update) {
            ALu_MixData(device, device->sampleBlock, static_cast<int>(update), true);
            ALu_UpdateSources(device, static_cast<int>(update));
            due -= update;
            // The base moves by the length of the block, not to the present time, so leftover
            // frames count towards the next block. For 1600 frames at 48000 Hz that is 33333
            // microseconds.
            base += update * 1000000 / frequency;
            ++blocks;
            device->blocksMixed.fetch_add(1);
        }
        device->blocksInLastPass.store(blocks);
        device->mixPasses.fetch_add(1);
    }
    return 0;
}

// SDL's channel order for 6.1 is FL FR FC LFE BC SL SR and for 7.1 FL FR FC LFE BL BR SL SR;
// the mixer writes the device channel map's order (6.1: ... SL SR BC; 7.1: ... SL SR BL BR).
void ReorderForPlatform(float* frames, int count, int channels) {
    if (channels == 7) {
        for (int k = 0; k < count; ++k) {
            float* f = frames + k * 7;
            // The three values are saved first because the writes below overwrite their slots;
            // mixer slots 4, 5, 6 end up in 5, 6, 4.
            const float sl = f[4], sr = f[5], bc = f[6];
            f[4] = bc;
            f[5] = sl;
            f[6] = sr;
        }
    } else if (channels == 8) {
        for (int k = 0; k < count; ++k) {
            float* f = frames + k * 8;
            const float sl = f[4], sr = f[5];
            f[4] = f[6];
            f[5] = f[7];
            f[6] = sl;
            f[7] = sr;
        }
    }
}

void SdlOutputCallback(void* user, uint8_t* stream, int bytes) {
    ALCdevice_sdl* device = static_cast<ALCdevice_sdl*>(user);
    // The buffer is cleared before the running check, so a stopped device plays silence instead of
    // whatever the buffer held.
    std::memset(stream, 0, static_cast<size_t>(bytes));
    const int frameBytes = FormatFrameSize(device->format);
    if (!device->running.load(std::memory_order_acquire) || frameBytes <= 0) return;
    const int frames = bytes / frameBytes;
    ALu_MixData(device, stream, frames, true);
    ALu_UpdateSources(device, frames);
    // The cast to float relies on OpenPlayback refusing any stream that is not F32.
    ReorderForPlatform(reinterpret_cast<float*>(stream), frames, device->channels);
    device->blocksMixed.fetch_add(1);
}

// The ring counts bytes and the converter counts samples, hence two bytes for each 16-bit sample.
void RingSink(void* user, const int16_t* samples, int count) {
    static_cast<CRingBuffer*>(user)->Write(samples, count * 2);
}

void SdlCaptureCallback(void* user, uint8_t* stream, int bytes) {
    ALCdevice_capture_sdl* device = static_cast<ALCdevice_capture_sdl*>(user);
    if (!device->ring) return;
    const int frameBytes = device->captureChannels * 4;
    const int frames = frameBytes > 0 ? bytes / frameBytes : 0;
    // While delivery is off the packet counts as silence.
    const float* in = device->delivering.load(std::memory_order_acquire) ? reinterpret_cast<const float*>(stream) : nullptr;
    ALC_ConvertCapture(in, frames, device->captureChannels, device->captureRate, RingSink, device->ring);
}

// Converts by truncating towards zero. NaN is caught first because it fails both range tests and
// would reach the integer cast, which is undefined for it.
int16_t ClampSample(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

void ALC_SetAudioPlatform(AudioPlatform* platform) { g_platform.store(platform); }
AudioPlatform* ALC_GetAudioPlatform() {
    AudioPlatform* p = g_platform.load();
    return p ? p : AudioPlatform_Sdl();
}

// Counts without a layout fall into the mono default; OpenPlayback uses that to recognise them, so
// a new layout must be added here to be accepted there.
int ALC_FloatFormatForChannels(int channels) {
    switch (channels) {
        case 2: return AL_FORMAT_STEREO_FLOAT32;
        case 4: return AL_FORMAT_QUAD32;
        case 6: return AL_FORMAT_51CHN32;
        case 7: return AL_FORMAT_61CHN32;
        case 8: return AL_FORMAT_71CHN32;
        default: return AL_FORMAT_MONO_FLOAT32;
    }
}

// Resamples to 16000 Hz by picking frames, without interpolation, and hands the result to the sink
// in pieces of at most 2048 samples. Null input yields as many zero samples as real input would.
// Returns the number of samples made; each call starts again at its first frame.
int ALC_ConvertCapture(const float* in, int frames, int channels, int rate, CaptureSinkFn sink, void* user) {
    if (channels != 1 && channels != 2) {
        g_ErrorConsole->Output("Unhandled input format : %d channels, %d bits per sample\n", channels, 32);
        return 0;
    }
    // The step is the number of input frames per output sample, scaled by 16384, which must agree
    // with the kFractionBits shift below. 48000 Hz gives 49152, so frames 0, 3, 6 are picked and
    // 1024 frames make 342 samples.
    const float stepf = static_cast<float>(rate) / 16000.0f * 16384.0f;
    // A step of at least 1 keeps the position moving; with a step of 0 the loop would never reach
    // the end of the input.
    const uint64_t step = stepf >= 1.0f ? static_cast<uint64_t>(stepf) : 1;
    int16_t piece[kCaptureChunk];
    int made = 0;
    int filled = 0;
    for (uint64_t k = 0;; ++k) {
        const uint64_t at = (k * step) >> kFractionBits;
        if (at >= static_cast<uint64_t>(frames)) break;
        float v = 0.0f;
        if (in) {
            if (channels == 1)
                v = in[at] * 32767.0f;
            else
                v = (in[at * 2] * 32767.0f + in[at * 2 + 1] * 32767.0f) * 0.5f;
        }
        piece[filled++] = ClampSample(v);
        ++made;
        if (filled == kCaptureChunk) {
            sink(user, piece, filled);
            filled = 0;
        }
    }
    if (filled > 0) sink(user, piece, filled);
    return made;
}

ALCdevice_struct::ALCdevice_struct() = default;

ALCdevice_struct::~ALCdevice_struct() {
    // The thread mixes into sampleBlock, so it has to finish before the block is freed.
    thread.RequestStop();
    thread.WaitForExit();
    if (sampleBlock) MemoryManager::Free(sampleBlock);
    sampleBlock = nullptr;
}

// ---- null device ----

ALCdevice_null::~ALCdevice_null() {
    // The thread reads this object: it ends before the derived part goes.
    thread.RequestStop();
    thread.WaitForExit();
}

void ALCdevice_null::StartPlayback() { thread.Start(NullThread, this, "ALCdevice_null thread", kThreadPriorityNormal); }
// Only asks the thread to stop; the destructor waits for it.
void ALCdevice_null::StopPlayback() { thread.RequestStop(); }

// ---- SDL output ----

ALCdevice_sdl::~ALCdevice_sdl() {
    running.store(false);
    AudioPlatform* platform = ALC_GetAudioPlatform();
    if (stream) platform->Close(stream);  // joins the platform's callback thread
    stream = 0;
    if (platformStarted) platform->Stop();
    platformStarted = false;
}

// Ignores the device name. On success the device takes its rate, channels and block size from what
// the platform delivered, which may differ from the request.
void ALCdevice_sdl::OpenPlayback(const char*) {
    AudioPlatform* platform = ALC_GetAudioPlatform();
    std::string error;
    // A failure is reported through the latch; alcOpenDevice logs the fallback.
    if (!platform->Start(&error)) {
        ALC_SetError(nullptr, AL_INVALID_VALUE);
        return;
    }
    platformStarted = true;
    AudioStreamSpec want;
    want.frequency = 48000;
    want.channels = 2;
    want.format = AudioSampleFormat::F32;
    want.samples = 512;
    AudioStreamSpec have;
    stream = platform->OpenOutput(want, true, &have, SdlOutputCallback, this, &error);
    // Real mono is exempt because it shares its format with the fallback: 5 channels are reopened,
    // while 1 or 6 are kept.
    if (stream && have.channels != 1 && ALC_FloatFormatForChannels(have.channels) == AL_FORMAT_MONO_FLOAT32) {
        // 3 or 5 channels have no layout: the float rule would call them mono while the
        // stream carries 3 or 5. Such an endpoint is opened again as stereo.
        platform->Close(stream);
        stream = platform->OpenOutput(want, false, &have, SdlOutputCallback, this, &error);
    }
    if (!stream || have.format != AudioSampleFormat::F32) {
        if (stream) platform->Close(stream);
        // Clearing the stream and the started flag keeps the destructor from closing or stopping a
        // second time.
        stream = 0;
        platform->Stop();
        platformStarted = false;
        ALC_SetError(nullptr, AL_INVALID_VALUE);
        return;
    }
    frequency = have.frequency;
    format = ALC_FloatFormatForChannels(have.channels);
    channels = have.channels;
    updateSize = have.samples;
}

// Only pauses; the destructor closes the stream.
void ALCdevice_sdl::ClosePlayback() {
    if (stream) ALC_GetAudioPlatform()->Pause(stream, true);
}

void ALCdevice_sdl::ResetPlayback() {}

void ALCdevice_sdl::StartPlayback() {
    if (!stream) return;
    // Set before the stream is unpaused, so that the first callback already mixes instead of
    // returning silence.
    running.store(true, std::memory_order_release);
    ALC_GetAudioPlatform()->Pause(stream, false);
}

void ALCdevice_sdl::StopPlayback() { running.store(false, std::memory_order_release); }

// ---- SDL capture ----

ALCdevice_capture_sdl::~ALCdevice_capture_sdl() {
    // The stream must be closed before the ring goes, since the capture callback writes into it.
    CloseCapture();
    delete ring;
    ring = nullptr;
    if (deviceName) MemoryManager::Free(const_cast<char*>(deviceName));
}

// Leaves the stream at 0 on failure, which is how alcCaptureOpenDevice detects it; whatever was
// started by then is undone by the destructor.
void ALCdevice_capture_sdl::OpenCapture(int rate, int bufferBytes) {
    AudioPlatform* platform = ALC_GetAudioPlatform();
    std::string error;
    if (!platform->Start(&error)) {
        g_ErrorConsole->Output("Audio capture could not start: %s\n", error.c_str());
        return;
    }
    platformStarted = true;
    // Created before the stream because the callback writes to it. The 32000 passed by
    // alcCaptureOpenDevice becomes 64000 bytes, about two seconds of 16-bit mono at 16000 Hz.
    ring = new CRingBuffer(bufferBytes * 2);
    AudioStreamSpec want;
    want.frequency = rate;
    want.channels = 1;
    want.format = AudioSampleFormat::F32;
    want.samples = 1024;
    AudioStreamSpec have;
    stream = platform->OpenCapture(deviceName, want, &have, SdlCaptureCallback, this, &error);
    if (!stream) {
        g_ErrorConsole->Output("Audio capture could not open: %s\n", error.c_str());
        return;
    }
    captureRate = have.frequency;
    captureChannels = have.channels;
    captureBits = 32;
    // Unpaused last, once the rate and channel count that the callback converts with are set.
    platform->Pause(stream, false);
}

// May run twice, from alcCaptureCloseDevice and then from the destructor; the cleared fields make
// the second run do nothing.
void ALCdevice_capture_sdl::CloseCapture() {
    AudioPlatform* platform = ALC_GetAudioPlatform();
    if (stream) platform->Close(stream);
    stream = 0;
    if (platformStarted) platform->Stop();
    platformStarted = false;
}

void ALCdevice_capture_sdl::CaptureSamples(void* buffer, int samples) {
    if (ring && buffer && samples > 0) ring->Read(buffer, samples * 2);
}

// Converts the ring's byte count to 16-bit samples, the unit CaptureSamples takes.
int ALCdevice_capture_sdl::AvailableSamples() { return ring ? ring->GetUsed() / 2 : 0; }

// ---- entry points ----

ALCdevice_struct* alcOpenDevice(const char*) {
    ALCdevice_struct* device = new ALCdevice_sdl;
    bool ok = true;
    device->OpenPlayback("null");
    ok = alGetError() == 0;
    if (ok) {
        // Comes after OpenPlayback, which fills in the format and channel count of the SDL device.
        ALC_InitPanning(device);
        ok = alGetError() == 0;
    }
    if (ok) {
        device->ResetPlayback();
        ok = alGetError() == 0;
    }
    if (ok) {
        device->StartPlayback();
        ok = alGetError() == 0;
    }
    if (ok) return device;
    delete device;
    g_ErrorConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    device = new ALCdevice_null;
    device->OpenPlayback("null");
    ALC_InitPanning(device);
    device->ResetPlayback();
    device->StartPlayback();
    return device;
}

bool alcCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    device->StopPlayback();
    device->ClosePlayback();
    delete device;
    return true;
}

// The capture list is a run of zero-terminated names closed by an empty one. It lives in a shared
// static buffer, so the returned pointer shows new contents after the next listing. If the
// platform cannot start, the list is empty.
const char* alcGetString(ALCdevice_struct* device, int param) {
    if (param == ALC_CAPTURE_DEVICE_SPECIFIER) {
        if (device) {
            g_ErrorConsole->Output("TWOpenAl alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        std::memset(g_captureList, 0, sizeof g_captureList);
        AudioPlatform* platform = ALC_GetAudioPlatform();
        std::string error;
        if (!platform->Start(&error)) {
            g_ErrorConsole->Output("Audio capture devices could not be listed: %s\n", error.c_str());
            return g_captureList;
        }
        const int count = platform->CaptureDeviceCount();
        int at = 0;
        for (int i = 0; i < count; ++i) {
            std::string name = platform->CaptureDeviceName(i);
            if (name.size() > 1023) name.resize(1023);
            // The comparison reserves one byte for the closing empty name: at offset 1000 a
            // 22-character name still fits, ending at 1023, but one of 23 does not.
            if (at + static_cast<int>(name.size()) + 1 >= kCaptureListBytes) {
                g_ErrorConsole->Output("out of space for device string %d\n", i);
                break;
            }
            std::memcpy(g_captureList + at, name.c_str(), name.size() + 1);
            at += static_cast<int>(name.size()) + 1;
        }
        platform->Stop();
        return g_captureList;
    }
    if (param == ALC_DEVICE_SPECIFIER) return device ? "TWOpenAL Device" : nullptr;
    return nullptr;
}

// Leaves the output untouched for an unsupported parameter, a null device, a null pointer or a
// size below 1.
void alcGetIntegerv(ALCdevice_struct* device, int param, int size, int* out) {
    if (param != ALC_CAPTURE_SAMPLES) {
        g_ErrorConsole->Output("TWOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    if (out && size > 0 && device) *out = device->AvailableSamples();
}

// Opens only names found in the list last built by alcGetString, so the devices must be listed
// first. The requested rate, format and size are ignored: capture is delivered as 16-bit mono at
// 16000 Hz.
ALCdevice_struct* alcCaptureOpenDevice(const char* name, unsigned, int, int) {
    int index = -1;
    if (name) {
        int i = 0;
        // Steps from name to name until the empty one: with "Mic" and "Line" the names start at 0
        // and 4, and the walk ends at 9. An empty name therefore never matches.
        for (const char* p = g_captureList; *p; p += std::strlen(p) + 1, ++i)
            if (std::strcmp(p, name) == 0) {
                index = i;
                break;
            }
    }
    if (index < 0) {
        g_ErrorConsole->Output("could not find device %s\n", name ? name : "(null)");
        return nullptr;
    }
    ALCdevice_capture_sdl* device = new ALCdevice_capture_sdl;
    // The device keeps its own copy because the caller's pointer may lead into the static list,
    // which the next listing clears.
    device->deviceName = tw_strdup(name);
    device->OpenCapture(16000, 32000);
    if (!device->stream) {
        delete device;
        return nullptr;
    }
    return device;
}

void alcCaptureStart(ALCdevice_struct* device) {
    if (device) device->StartCapture();
}
void alcCaptureStop(ALCdevice_struct* device) {
    if (device) device->StopCapture();
}
void alcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples) {
    if (device) device->CaptureSamples(buffer, samples);
}
bool alcCaptureCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    device->StopCapture();
    device->CloseCapture();
    // Nothing uses a closed capture device again; keeping it would leak it and its ring.
    delete device;
    return true;
}

}  // namespace pwal
