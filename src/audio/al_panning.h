// Panning and per-source parameters: the device's speaker layout and its 512-direction
// panning table, the "layout" text, and the gains and doppler ratio of one source for one
// block (distance models, cone, gain limits, doppler, pan direction, LFE).
// Invariant: a device's table rows hold gains only for its positioned speakers; the gains of
// output channels past the channel count are 0.
// Threads: ALC_InitPanning while a device opens (before its thread runs); ALu_CalcSourceParams
// under the context's "ALC" mutex.
#pragma once

#include "audio/al_objects.h"

namespace pwal {

enum : int {
    kSpeakerFrontLeft = 0,
    kSpeakerFrontRight = 1,
    kSpeakerFrontCenter = 2,
    kSpeakerLFE = 3,
    kSpeakerBackLeft = 4,
    kSpeakerBackRight = 5,
    kSpeakerBackCenter = 6,
    kSpeakerSideLeft = 7,
    kSpeakerSideRight = 8,
};

struct SourceParams {
    float gains[kMaxOutputChannels];
    float doppler;
};

// The angle, in radians, that panning-table index i (0 to 511) stands for.
float ALC_PanIndexAngle(int index);

// Channel count, channel map and panning table for the device's format.
void ALC_InitPanning(ALCdevice_struct* device);

// Applies a "layout" text to the speaker angles (degrees) of `count` positioned speakers,
// then sorts them by angle. An empty or null text changes nothing.
void ALC_ParseSpeakerLayout(const char* key, const char* layout, int* angles, int* speakers, int count);

void ALu_CalcSourceParams(const ALsource_struct* source, const ALCcontext_struct* context,
                          const ALCdevice_struct* device, float gain, SourceParams* out, bool pan);

// The distance attenuation of one model (exposed for the tests of each model's formula).
float ALu_DistanceAttenuation(int model, float distance, float reference, float maximum, float rolloff);

}  // namespace pwal
