// The mixer: renders one block for a device from every playing source of the current context
// (14-bit fixed-point linear resamplers, per-channel gains with a ramp across the block, the
// channel matrix, conversion to the device format), then advances the sources' positions,
// walks their queues and loops and stops the ones that ran out.
// Invariant: the mix and scratch buffers only grow; no block allocates once they are large
// enough. The per-sample order of operations is fixed (see each function), and this library
// is built with -ffp-contract=off, so a render is the same bit for bit wherever it runs.
// Threads: a device's mixing thread, or a test without one. Both entry points hold the mix
// gate and the current context's "ALC" mutex for their whole body; the buffers are shared by
// all devices and used only under them.
#pragma once

#include <cstdint>
#include <mutex>

#include "audio/al_objects.h"

namespace pwal {

// Held by ALu_MixData and ALu_UpdateSources around their whole body and by alcDestroyContext
// while it frees a context, so no block ever reads a freed context.
std::mutex& ALu_MixGate();

void ALu_MixData(ALCdevice_struct* device, void* out, int frames, bool pan);
void ALu_UpdateSources(ALCdevice_struct* device, int frames);

void ALu_MixWithRamp(int srcChannels, const float* in, int devChannels, float* mix, const float* start,
                     const float* target, int rampLength, int offset, int count);
float ALu_ChannelMatrix(int srcChannels, int devChannels, int srcIndex, int devIndex);

// truncate(ratio x pitch x buffer rate / device rate x 16384) in single precision, saturated
// to 0 .. 2^31 - 1 (a NaN gives 0).
int ALu_Step(float ratio, float pitch, int bufferFrequency, int deviceFrequency);

// A resampler: (out, frames, buffer, source, step) -> frames produced. Null when none fits.
using ALu_ResampleFn = int (*)(float* out, int frames, const ALbuffer_struct* buffer,
                               const ALsource_struct* source, int step);
ALu_ResampleFn ALu_PickResampler(int channels, int bytesPerSample);

// The sizes (in floats) of the mix and scratch buffers, for the tests of their growth.
int ALu_MixBufferFloats();
int ALu_ScratchBufferFloats();

}  // namespace pwal
