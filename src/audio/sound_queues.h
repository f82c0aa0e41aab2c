// Buffer sounds, play queues and recording: playable sounds made from the PCM in a script
// buffer (played straight out of the buffer's memory, which therefore carries a use while the
// sound exists), queues that chain such pieces on one voice and report each consumed piece
// with event 74, and capture devices whose captured samples reach scripts as fast buffers with
// event 73.
// Invariant: a buffer sound holds exactly one use of its script buffer from its creation to
// its freeing; a queue's pieces are buffer sounds queued on the voice bound to the queue id;
// a recorder is in the table exactly while its capture device is open.
// Threads: main thread only (the capture device is filled by the platform's audio thread).
#pragma once

#include "audio/sound_records.h"

int Audio_CreateBufferSound(int bufferId, int format, int sampleRate, int offset, int length, int channelMode);
int Audio_FreeBufferSound(int id);
int Audio_CreatePlayQueue(int format, int sampleRate, int channelMode);
int Audio_QueueSound(int queueId, int bufferId, int offset, int length);
int Audio_FreePlayQueue(int queueId);
// Unqueues the processed pieces of the voice's source, frees their buffer sounds and, for a
// queue voice, posts an event 74 for each.
void Audio_UnqueueProcessed(CAudioVoice* voice, int queueId, int shutdown);

int Audio_GetRecorderCount();
int Audio_GetRecorderInfo(int index);
int Audio_StartRecording(int deviceIndex);
int Audio_StopRecording(int recorder);

// The tick's steps: captured samples become recording events; every queue's consumed pieces
// are released.
void Audio_RecordingTick();
void Audio_QueuesTick();
// Shut-down: every recorder stopped.
void Audio_StopAllRecorders();
// Hands Audio_UnqueueProcessed to the voices' release.
void Audio_InstallQueueHooks();
