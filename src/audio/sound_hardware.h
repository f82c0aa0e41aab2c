// Audio start and the WAVE reader: the sound-hardware object that opens the default device
// and makes a context current, the matching shut-down, and the reader that turns a RIFF WAVE
// image into a buffer playing in place from that image.
// Invariant: at most one device and one context exist; after Audio_ShutdownHardware neither
// does, and no mixing thread runs. A WAVE buffer points into the caller's image, which must
// outlive it.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct SoundHardware {
    float masterVolume = 1.0f;
    // Opens the default device and makes a context current; nothing with "-noaudio" or when a
    // device is already open. Logs a pending library error afterwards.
    void Init();
};

// The process's sound-hardware object (made on first use).
SoundHardware* Audio_GetSoundHardware();
bool Audio_DeviceOpened();
// Makes no context current, destroys the context and closes the device, whatever the
// device's error says.
void Audio_ShutdownHardware();
// Registers the exit step that shuts the hardware down at process exit.
void Audio_RegisterGlobals();

// Why Audio_LoadWave gave 0 (kWaveOk with a buffer).
enum WaveResult : int {
    kWaveOk = 0,
    kWaveNotRiff,       // no "RIFF", size and "WAVE"
    kWaveChunkCut,      // a chunk's header or declared size passes the end of the data
    kWaveBadFormat,     // "fmt " shorter than 16 bytes or not integer PCM
    kWaveDataFirst,     // "data" before "fmt "
    kWaveUnsupported,   // channels other than 1 or 2, or bits other than 8 or 16
    kWaveLibraryError,  // the buffer could not be made or filled
    kWaveNoData,        // the chunks ended without "data"
};
const char* Audio_WaveResultText(int result);

// The buffer made from a WAVE image (the samples are not copied), or 0 with the reason.
uint32_t Audio_LoadWave(const uint8_t* data, int64_t size, int* result = nullptr);
