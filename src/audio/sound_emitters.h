// The listener and the emitters: the one listener (index 0) with its position, velocity,
// orientation and master gain, sent to the library every tick; script-made emitters with a
// position, velocity, falloff, gain, pitch and listener mask, whose voices follow them every
// tick; plays on an emitter; the voices' and the default listener masks.
// Invariant: an emitter's index is its slot, reused once the emitter is freed; records live
// until shut-down; only listener index 0 exists, and every other index does nothing or gives
// the neutral answer.
// Threads: main thread only.
#pragma once

// Listener.
void Audio_ListenerSetPosition(int index, float x, float y, float z);
void Audio_ListenerSetVelocity(int index, float x, float y, float z);
void Audio_ListenerSetOrientation(int index, float atX, float atY, float atZ, float upX, float upY, float upZ);
void Audio_SetMasterGain(int index, float gain);
float Audio_GetMasterGain(int index);
// New data-structure maps; -1 for an index other than 0 (or without a listener).
int Audio_GetListenerData(int index);
int Audio_GetListenerInfo(int index);
int Audio_GetListenerCount();
int Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(int mask);
// Sends the listener to the library (the tick, while a context is current).
void Audio_ListenerApply();

// Emitters.
int Audio_CreateEmitter();
void Audio_FreeEmitter(int index);
bool Audio_EmitterExists(int index);
void Audio_EmitterSetPosition(int index, float x, float y, float z);
void Audio_EmitterSetVelocity(int index, float vx, float vy, float vz);
void Audio_EmitterSetGain(int index, float gain);
void Audio_EmitterSetPitch(int index, float pitch);
void Audio_EmitterSetFalloff(int index, float reference, float maximum, float factor);
void Audio_EmitterSetListenerMask(int index, int mask);
float Audio_EmitterGetGain(int index);
float Audio_EmitterGetPitch(int index);
void Audio_EmitterGetPosition(int index, float* x, float* y, float* z);
void Audio_EmitterGetVelocity(int index, float* vx, float* vy, float* vz);
int Audio_EmitterGetListenerMask(int index);
int Audio_CountEmitters();
int Audio_PlaySoundOn(int emitter, int soundId, int loop, float priority);
// Moves the voices with their emitters and drops the finished ones (the tick).
void Audio_EmitterUpdate();
// Empties every emitter's voice list and frees the records (shut-down).
void Audio_FreeEmitters();

// Voice listener masks (voice ids only).
void Audio_SetVoiceListenerMask(int voiceId, int mask);
int Audio_GetVoiceListenerMask(int voiceId);
