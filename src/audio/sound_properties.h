// Per-sound and per-voice properties of the sound engine: gains with timed fades, pitches,
// lengths and track positions. A property set on a sound id (below 400,000) applies to the
// sound and all its live voices; set on a voice id it applies to that voice alone.
// Invariant: the gain a voice's source gets is the sound's gain x the voice's gain (x the
// emitter's gain); fade times are 64-bit microseconds; pitches lie in [0.0039, 256].
// Threads: main thread only.
#pragma once

#include <cstdint>

float Audio_GetSoundGain(int id);
float Audio_GetSoundPitch(int id);
float Audio_GetSoundLength(int id);
float Audio_GetTrackPos(int id);
void Audio_SetTrackPosition(int id, float seconds);
void Audio_SetSoundGain(int id, float gain, int milliseconds);
void Audio_SetSoundPitch(int id, float pitch);

// The fade rule at time now (the engine's frame time): a fade whose end has passed sets the
// target and clears itself; a running one interpolates in double precision.
void Audio_AdvanceFade(float* gain, float startGain, float targetGain, int64_t startTime, int64_t* endTime, int64_t now);
