// libFuzzer target: the input as a WAVE image. A buffer it gives is played for one block, so
// the mixer reads the samples in place; nothing may be read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/al_interface.h"
#include "audio/al_mixer.h"
#include "audio/al_panning.h"
#include "audio/sound_hardware.h"
#include "core/memory_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pwal::ALCdevice_struct* device = [] {
        auto* d = new pwal::ALCdevice_struct;
        d->format = pwal::AL_FORMAT_STEREO_FLOAT32;
        pwal::ALC_InitPanning(d);
        pwal::alcMakeContextCurrent(pwal::alcCreateContext(d, nullptr));
        return d;
    }();
    static uint32_t source = [] {
        uint32_t id = 0;
        pwal::alGenSources(1, &id);
        return id;
    }();
    // An exact copy, so that a read past the end is a read past the block.
    uint8_t* image = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    if (size && !image) return 0;
    if (size) std::memcpy(image, data, size);
    int result = -1;
    uint32_t buffer = Audio_LoadWave(image, static_cast<int64_t>(size), &result);
    if ((buffer != 0) != (result == kWaveOk)) std::abort();
    if (buffer) {
        pwal::alSourceStop(source);
        pwal::alSourcei(source, pwal::AL_BUFFER, static_cast<int>(buffer));
        pwal::alSourcef(source, pwal::AL_PITCH, 1.7f);
        pwal::alSourcePlay(source);
        static float out[512 * 2];
        pwal::ALu_MixData(device, out, 512, true);
        pwal::ALu_UpdateSources(device, 512);
        pwal::alSourceStop(source);
        pwal::alSourcei(source, pwal::AL_BUFFER, 0);
        pwal::alDeleteBuffers(1, &buffer);
    }
    pwal::alGetError();
    std::free(image);
    return 0;
}
