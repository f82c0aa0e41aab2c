// Test fixture: a context on a device record without a thread, current for the test, so the
// interface and the mixer can be driven by hand. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "audio/al_interface.h"
#include "audio/al_mixer.h"
#include "audio/al_panning.h"

namespace pwtest {

class AudioContextTest : public ::testing::Test {
public:
    void SetUp() override { Open(pwal::AL_FORMAT_STEREO_FLOAT32, 48000); }
    void TearDown() override { Close(); }

    void Open(int format, int frequency) {
        device = new pwal::ALCdevice_struct;
        device->format = format;
        device->frequency = frequency;
        pwal::ALC_InitPanning(device);
        context = pwal::alcCreateContext(device, nullptr);
        pwal::alcMakeContextCurrent(context);
        pwal::ALC_SetPreviousMixTime(0);
        pwal::ALC_SetEngineFrameTime(0);
        pwal::alGetError();
    }
    void Close() {
        pwal::alcMakeContextCurrent(nullptr);
        pwal::alcDestroyContext(context);
        delete device;
        context = nullptr;
        device = nullptr;
        pwal::ALC_SetPreviousMixTime(0);
        pwal::alGetError();
    }
    // Mixes `frames` frames of the device's stereo output and moves the sources on by them.
    std::vector<float> Block(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        pwal::ALu_MixData(device, out.data(), frames, true);
        pwal::ALu_UpdateSources(device, frames);
        return out;
    }
    pwal::ALsource_struct* Source(uint32_t id) { return pwal::ALC_FindSource(context, id); }
    uint32_t NewSource() {
        uint32_t id = 0;
        pwal::alGenSources(1, &id);
        return id;
    }
    // Mixes `frames` frames as the device's thread would (the device is stereo float) and
    // moves the sources on; returns the output.
    std::vector<float> MixOut(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        pwal::ALu_MixData(device, out.data(), frames, true);
        pwal::ALu_UpdateSources(device, frames);
        return out;
    }
    // The frames of a mix whose left channel is not silent.
    static int Heard(const std::vector<float>& out) {
        int n = 0;
        for (size_t i = 0; i < out.size(); i += 2) n += out[i] != 0.0f;
        return n;
    }
    uint32_t NewBuffer(int format, const void* data, int size, int frequency) {
        uint32_t id = 0;
        pwal::alGenBuffers(1, &id);
        pwal::alBufferData(id, format, data, size, frequency);
        return id;
    }

    pwal::ALCdevice_struct* device = nullptr;
    pwal::ALCcontext* context = nullptr;
};

}  // namespace pwtest
