// The reference side of the mixer benchmark: a shared audio library loaded at run time
// (libopenal.so.1, OpenAL Soft), reached by dlsym. Its enum values are written here under
// names of our own, since the system headers would define the engine's names as macros.
#pragma once

#include <dlfcn.h>

namespace softref {

// Unscoped with an int base, so the values go without a cast into the int parameters and the const
// int* attribute list below. Numbers repeat between the two prefixes: kAlcFrequency and kAlLooping
// are both 0x1007, and the call that receives the value decides which is meant.
enum : int {
    kAlcFrequency = 0x1007,
    kAlcFormatChannels = 0x1990,
    kAlcFormatType = 0x1991,
    kAlcHrtf = 0x1992,
    kAlcOutputLimiter = 0x199A,
    kAlcStereo = 0x1501,
    kAlcFloat = 0x1406,
    kAlPitch = 0x1003,
    kAlPosition = 0x1004,
    kAlLooping = 0x1007,
    kAlBuffer = 0x1009,
    kAlSampleOffset = 0x1025,
    kAlFormatMono16 = 0x1101,
    kAlSourceResampler = 0x1212,
    kLinearResampler = 1,
};

// The pointers are null until Load fills them. Nothing here closes the handle, so the library
// stays loaded and the pointers stay usable for the rest of the run.
struct Library {
    void* handle = nullptr;
    void* (*loopbackOpen)(const char*) = nullptr;
    int (*isRenderFormatSupported)(void*, int, int, int) = nullptr;
    void (*renderSamples)(void*, void*, int) = nullptr;
    void* (*createContext)(void*, const int*) = nullptr;
    char (*makeContextCurrent)(void*) = nullptr;
    void (*destroyContext)(void*) = nullptr;
    char (*closeDevice)(void*) = nullptr;
    void (*genSources)(int, unsigned*) = nullptr;
    void (*genBuffers)(int, unsigned*) = nullptr;
    void (*bufferData)(unsigned, int, const void*, int, int) = nullptr;
    void (*sourcei)(unsigned, int, int) = nullptr;
    void (*sourcef)(unsigned, int, float) = nullptr;
    void (*source3f)(unsigned, int, float, float, float) = nullptr;
    void (*sourcePlay)(unsigned) = nullptr;
    int (*getError)() = nullptr;

    // Returns false if the library or one of the names is missing. The && chain stops at the first
    // missing name and leaves the later pointers null, so call through them only after true.
    bool Load() {
        handle = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        // fn is a reference to the member, so decltype gives a reference type, which must be
        // stripped before the cast from void*.
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        return get(loopbackOpen, "alcLoopbackOpenDeviceSOFT") && get(isRenderFormatSupported, "alcIsRenderFormatSupportedSOFT") &&
               get(renderSamples, "alcRenderSamplesSOFT") && get(createContext, "alcCreateContext") &&
               get(makeContextCurrent, "alcMakeContextCurrent") && get(destroyContext, "alcDestroyContext") &&
               get(closeDevice, "alcCloseDevice") && get(genSources, "alGenSources") && get(genBuffers, "alGenBuffers") &&
               get(bufferData, "alBufferData") && get(sourcei, "alSourcei") && get(sourcef, "alSourcef") &&
               get(source3f, "alSource3f") && get(sourcePlay, "alSourcePlay") && get(getError, "alGetError");
    }
};

}  // namespace softref
