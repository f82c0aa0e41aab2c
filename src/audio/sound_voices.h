// Voices: allocation and stealing, starting a sound on a voice, the simple and positioned
// plays, soft and hard stops, release, pause and resume, the queries on ids (exists, playing,
// paused, type) and the falloff model positioned plays use.
// Invariant: a voice is active from its start until its release; a soft stop mutes it at
// once and the tick hard-stops it two ticks later; an Ogg voice is released only once its
// player reports the channel idle. While audio is disabled ("-noaudio") every operation gives
// its neutral result, and while the engine is off nearly every one does.
// Threads: main thread only.
#pragma once

#include "audio/sound_records.h"

bool Audio_Exists(int id);
bool Audio_IsPlaying(int id);
bool Audio_IsPaused(int id);
int Audio_GetType(int id);

// Playing. A voice for the sound (none for an Ogg of more than two channels, refused with a
// line).
CAudioVoice* Audio_AllocVoice(int soundId, float priority);
int Audio_PlaySimpleSound(int soundId, float priority, int loop);
int Audio_PlaySoundAt(int soundId, float x, float y, float z, float falloffRef, float falloffMax, float falloffFactor,
                      int loop, float priority);
bool Audio_StartVoice(CSound* sound, CAudioVoice* voice);

// Control.
void Audio_StopSound(int id);
void Audio_StopVoice(CAudioVoice* voice, bool hard);
// Release: active, countdown and hard stop cleared, the emitter left, the release hook run
// (voice, sound id, shutdown 1), the source's buffer detached.
void Audio_ReleaseVoice(CAudioVoice* voice);
// What a release runs before detaching the buffer: the play queues' release of consumed
// pieces, installed from above (null: nothing).
using AudioReleaseHook = void (*)(CAudioVoice* voice, int soundId, int shutdown);
void Audio_SetReleaseHook(AudioReleaseHook hook);
void Audio_StopAll(bool hard);
void Audio_PauseSound(int id);
void Audio_ResumeSound(int id);
void Audio_PauseAll();
void Audio_ResumeAll();

// Streams: hard-stops the stream's voices and marks it destroyed (freed by the Ogg players'
// update once idle); 1, or -1 with a log line for an id outside the stream range.
int Audio_DestroyStream(int id);
// The Ogg players' frame update, releasing the voices whose channel went idle.
void Audio_ReleaseFinishedOggVoices();
// Stops the Ogg players (their threads joined) and releases the Ogg voices they played.
void Audio_StopOggPlayers();

// The falloff model: 0 to 8 stored and handed to the library; another number only stored.
void Audio_SetFalloffModel(int model);
int Audio_GetFalloffModel();
// The library's value of the stored model (the number itself outside 0 to 8).
int Audio_FalloffModelValue();
