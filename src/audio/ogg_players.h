// The Ogg players: sounds whose streamed or compressed byte is set are decoded piece by piece
// while they play, each voice's source fed with two 16 KB buffers refilled as it consumes
// them. Four players; player i owns the channels of sources i, i + 4, i + 8...; each decodes
// on its own "OggThread" every 16 ms, or on the main thread from the frame update when a
// thread cannot be made (polling mode, which tests can also force). Also the streams
// (audio_create_stream): sound records made at run time for an Ogg file.
// Invariant: a channel's command, pending sound and voice, active byte and the player's log
// text and stop request are read and written only under the player's "OggMutex"; the thread
// owns the decoder, the decode block and the play state while it runs; a block handed to a
// buffer stays untouched until that buffer is refilled or deleted. The players never release
// a voice themselves: the frame update reports the voices whose channel went idle and the
// caller releases them.
// Threads: main thread posts commands and runs the update; each "OggThread" runs its player's
// decode steps.
#pragma once

#include <vector>

struct CAudioVoice;
struct CSound;

// Prepares the four player records for `sourceCount` sources (none set up yet).
void OggAudio_Init(int sourceCount);
// Posts a start of `sound` on the voice's channel: the channel index, or -1 for a streamed
// sound without a resolved path.
int OggAudio_PlaySound(CSound* sound, CAudioVoice* voice);
void OggAudio_Pause(int sourceIndex);
void OggAudio_Resume(int sourceIndex, const CAudioVoice* voice);
void OggAudio_Seek(int sourceIndex, float seconds);
void OggAudio_Stop(int sourceIndex);
// The frame update: the players' log lines, a decode step in polling mode (at most once every
// 16 ms), and the voices whose channel went idle appended to *finished; then frees the
// destroyed streams no channel plays and no sync group holds any more.
void OggAudio_Update(std::vector<CAudioVoice*>* finished);
// Stops every player (joining its thread) and frees its channels.
void OggAudio_Shutdown();

// Polling mode: set when a player thread cannot be made; a test may force it.
bool OggAudio_Polling();
void OggAudio_SetPolling(bool polling);

// Streams: the id (300,000 + slot) of a new stream record for an Ogg file found in the save
// area, then the bundle; -1 with a log line when neither has it. (Destroying one hard-stops
// its voices: sound_voices.)
int Audio_CreateStream(const char* fileName);

// What a track position needs of the channel of a source: the buffers refilled since the
// start or the last seek, and the position that start or seek began at. False when the
// source has no channel.
bool OggAudio_ChannelProgress(int sourceIndex, int* refills, float* startSeconds);
