/*
 * Owns the audio device with its context, and turns WAVE images into library buffers.
 * SoundHardware::Init fills the device state shared by this code, and Audio_ShutdownHardware
 * clears it again, either when called directly or through the exit step set up by
 * Audio_RegisterGlobals. Audio_LoadWave keeps no state of its own, but it needs a current context,
 * so it has to run between those two.
 */
#include "audio/sound_hardware.h"

#include <cstring>

#include "audio/al_interface.h"
#include "core/console.h"
#include "core/global_objects.h"
#include "core/switches.h"

namespace {

SoundHardware* g_hardware = nullptr;
bool g_deviceOpened = false;
// Set and cleared together with g_deviceOpened; the device itself is not stored, since it can be
// had from the context.
pwal::ALCcontext* g_context = nullptr;

uint32_t ReadU32(const uint8_t* p) {
    // Little-endian, read by bytes so that the address needs no alignment. Each byte is widened
    // before its shift, which keeps a high top byte out of a sign bit. Bytes 16, 1, 0, 0 give 16 +
    // 256 = 272.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

SoundHardware* Audio_GetSoundHardware() {
    if (!g_hardware) g_hardware = new SoundHardware;
    return g_hardware;
}

bool Audio_DeviceOpened() { return g_deviceOpened; }

void SoundHardware::Init() {
    if (g_CommandLine.audioOff) return;
    if (!g_deviceOpened) {
        pwal::ALCdevice* device = pwal::alcOpenDevice(nullptr);
        pwal::ALCcontext* context = device ? pwal::alcCreateContext(device, nullptr) : nullptr;
        if (context && pwal::alcMakeContextCurrent(context)) {
            g_context = context;
            // Set only after all three steps have worked. On a failure the parts already made are
            // undone, context before device, and a later Init may try again.
            g_deviceOpened = true;
        } else {
            if (context) pwal::alcDestroyContext(context);
            if (device) pwal::alcCloseDevice(device);
        }
    }
    // Reading the error also clears it, so a later check does not report this one.
    const int error = pwal::alGetError();
    if (error != 0) g_DebugConsole->Output("AL Error : %08x(%d)\n", error, error);
}

void Audio_ShutdownHardware() {
    if (!g_deviceOpened) return;
    pwal::alcMakeContextCurrent(nullptr);
    // Asked for while the context still exists, as it is the only way here to reach the device.
    pwal::ALCdevice* device = pwal::alcGetContextsDevice(g_context);
    pwal::alcDestroyContext(g_context);
    g_context = nullptr;
    // The device's error no longer stops the shut-down: an open device keeps its mixing
    // thread running past the end of the process.
    (void)pwal::alcGetError(device);
    pwal::alcCloseDevice(device);
    g_deviceOpened = false;
}

void Audio_RegisterGlobals() {
    GlobalObjects_Register(kGlobalOrder_Audio, "Audio device", nullptr, [] {
        Audio_ShutdownHardware();
        delete g_hardware;
        g_hardware = nullptr;
    });
}

const char* Audio_WaveResultText(int result) {
    switch (result) {
        case kWaveOk: return "loaded";
        case kWaveNotRiff: return "not a RIFF WAVE image";
        case kWaveChunkCut: return "a chunk passes the end of the image";
        case kWaveBadFormat: return "the format chunk is short or not integer PCM";
        case kWaveDataFirst: return "the data chunk comes before the format chunk";
        case kWaveUnsupported: return "unsupported channel count or sample size";
        case kWaveLibraryError: return "the audio library refused the buffer";
        case kWaveNoData: return "no data chunk";
        default: return "unknown";
    }
}

// Walks the chunks from byte 12 until "data" is found, remembering the last "fmt " on the way and
// stepping over unknown chunks. Every failure goes through fail, which stores the reason if the
// caller wants one and gives 0.
uint32_t Audio_LoadWave(const uint8_t* data, int64_t size, int* result) {
    auto fail = [&](int why) -> uint32_t {
        if (result) *result = why;
        return 0;
    };
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(kWaveNotRiff);
    int64_t at = 12;
    bool haveFormat = false;
    int channels = 0, rate = 0, bits = 0;
    while (at < size) {
        if (size - at < 8) return fail(kWaveChunkCut);
        const uint8_t* header = data + at;
        // Held in 64 bits, so a declared size near 4 GB neither turns negative nor wraps in the
        // sums below.
        const int64_t chunkSize = ReadU32(header + 4);
        const int64_t body = at + 8;
        if (chunkSize > size - body) return fail(kWaveChunkCut);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The sample size is read from bytes 14 and 15 of the body, hence the minimum of 16.
            if (chunkSize < 16 || ReadU16(data + body) != 1) return fail(kWaveBadFormat);
            channels = ReadU16(data + body + 2);
            rate = static_cast<int>(ReadU32(data + body + 4));
            bits = ReadU16(data + body + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return fail(kWaveDataFirst);
            int format = 0;
            if (channels == 1 && bits == 8) format = pwal::AL_FORMAT_MONO8;
            else if (channels == 1 && bits == 16) format = pwal::AL_FORMAT_MONO16;
            else if (channels == 2 && bits == 8) format = pwal::AL_FORMAT_STEREO8;
            else if (channels == 2 && bits == 16) format = pwal::AL_FORMAT_STEREO16;
            else return fail(kWaveUnsupported);
            // The library takes a 32-bit size; a larger body cannot be one buffer.
            if (chunkSize > 0x7fffffff) return fail(kWaveLibraryError);
            uint32_t buffer = 0;
            // Clears an older error, which would otherwise be blamed on the new buffer.
            pwal::alGetError();
            pwal::alGenBuffers(1, &buffer);
            if (pwal::alGetError() != 0 || buffer == 0) return fail(kWaveLibraryError);
            pwal::alBufferData(buffer, format, data + body, static_cast<int>(chunkSize), rate);
            if (pwal::alGetError() != 0) {
                pwal::alDeleteBuffers(1, &buffer);
                return fail(kWaveLibraryError);
            }
            if (result) *result = kWaveOk;
            return buffer;
        }
        // RIFF pads odd chunks to an even length: a body at 20 with 5 bytes puts the next header
        // at 26. A missing last pad byte just ends the loop.
        at = body + chunkSize + (chunkSize & 1);
    }
    return fail(kWaveNoData);
}
