// The audio library's entry points: the subset of the published audio interface the sound
// engine calls (device, context, buffers, sources, listener, errors, capture), in namespace
// pwal so that no global al*/alc* symbol exists, plus the process-wide values the mixer and
// the sound engine share.
// Invariant: every al* call except alGetError holds the current context's "ALC" mutex for its
// whole body; an id that names nothing never reaches memory (getters answer AL_INVALID_NAME,
// setters ignore it). Buffers hold the caller's memory, not a copy.
// Threads: any; the error latch is the calling thread's own (errors of its calls only), the
// current context, the previous-mix time and the engine's frame time are atomics, everything
// else lives under "ALC".
#pragma once

#include <cstdint>

#include "audio/al_objects.h"

namespace pwal {

using ALCdevice = ALCdevice_struct;
using ALCcontext = ALCcontext_struct;

// Context and device.
ALCdevice* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice* device);
ALCcontext* alcCreateContext(ALCdevice* device, const int* attributes);
void alcDestroyContext(ALCcontext* context);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice* alcGetContextsDevice(ALCcontext* context);
int alcGetError(ALCdevice* device);
const char* alcGetString(ALCdevice* device, int param);
void alcGetIntegerv(ALCdevice* device, int param, int size, int* out);
ALCdevice* alcCaptureOpenDevice(const char* name, unsigned frequency, int format, int bufferSize);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
void alcCaptureSamples(ALCdevice* device, void* buffer, int samples);
bool alcCaptureCloseDevice(ALCdevice* device);

// Buffers.
void alGenBuffers(int n, uint32_t* ids);
void alDeleteBuffers(int n, const uint32_t* ids);
void alBufferData(uint32_t buffer, int format, const void* data, int size, int frequency);
void alGetBufferi(uint32_t buffer, int param, int* out);
bool alIsBuffer(uint32_t buffer);
void alBufferOwnData(uint32_t buffer);
void alBufferSetName(uint32_t buffer, const char* name);

// Sources.
void alGenSources(int n, uint32_t* ids);
void alDeleteSources(int n, const uint32_t* ids);
void alSourcef(uint32_t source, int param, float value);
void alSourcei(uint32_t source, int param, int value);
void alSource3f(uint32_t source, int param, float x, float y, float z);
void alGetSourcef(uint32_t source, int param, float* out);
void alGetSourcei(uint32_t source, int param, int* out);
void alSourcePlay(uint32_t source);
void alSourcePlayv(int n, const uint32_t* ids);
void alSourcePause(uint32_t source);
void alSourceStop(uint32_t source);
void alSourceQueueBuffers(uint32_t source, int n, const uint32_t* ids);
void alSourceUnqueueBuffers(uint32_t source, int n, uint32_t* out);
void alSourceSetListenerMask(uint32_t source, int mask);
void alDistanceModel(int model);
void alSetListenerMask(int mask);

// Listener.
void alListener3f(int param, float x, float y, float z);
void alListenerf(int param, float value);
void alListenerfv(int param, const float* values);

// Errors: the latest error of the calling thread's calls, cleared by the read.
int alGetError();

// Process-wide values.
ALCcontext* ALC_CurrentContext();
void ALC_SetError(ALCcontext* context, int error);
uint64_t ALC_PreviousMixTime();
void ALC_SetPreviousMixTime(uint64_t micros);
uint64_t ALC_EngineFrameTime();
void ALC_SetEngineFrameTime(uint64_t micros);

// The clock the mixer and the null device read (microseconds); the engine's timer unless a
// test installs another. Null puts the engine's timer back.
using ALC_ClockFn = uint64_t (*)();
void ALC_SetClock(ALC_ClockFn clock);
uint64_t ALC_Now();

// The buffer and source behind an id; null when it names nothing. Caller holds "ALC".
ALbuffer_struct* ALC_FindBuffer(ALCcontext* context, uint32_t id);
ALsource_struct* ALC_FindSource(ALCcontext* context, uint32_t id);

// Configuration lookups: each returns its default in this engine.
const char* ALC_GetConfigValue(const char* block, const char* key, const char* def);
int ALC_GetConfigValueBool(const char* block, const char* key, int def);
float ALC_GetConfigValueFloat(const char* block, const char* key, float def);

}  // namespace pwal
