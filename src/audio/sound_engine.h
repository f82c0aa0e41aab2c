// The sound engine's top: start-up, the source table and the channel count, the game's
// preparation, the per-frame tick and shut-down. Everything else of the engine sits below it:
// the records and lookups (sound_records), voices and plays (sound_voices), gains, pitches and
// positions (sound_properties), playable data (sound_buffers), the readers and groups
// (sound_chunks), Ogg decoding (ogg_decoder).
// Invariant: a voice's source index equals its position in the voice table; voice ids never
// go back, not even across game-change cycles. While audio is disabled ("-noaudio") every
// operation gives its neutral result, and while the engine is off nearly every one does.
// Threads: main thread only (the frame tick, the game's preparation, shut-down).
#pragma once

#include "audio/overlay_primitives.h"
#include "audio/sound_records.h"
#include "audio/sound_voices.h"

void Audio_SetChannelCount(int n);

// Life cycle. Audio_Init opens the hardware (unless "-noaudio") and, with the game's audio
// option set, starts the engine.
void Audio_Init(bool audioOption);
void Audio_CreateSources(int n);
void Audio_Prepare();
void Audio_Tick();
// In polling mode, the Ogg players' update (after each deferred-change pass of the frame).
void Audio_PollOggStreams();
void Audio_Shutdown();
// The world's audio hooks (the tick, the hard stop at the game's end, the Ogg polling after
// deferred changes) and the sounds' row of the asset lookup.
void Audio_InstallWorldNeighbours();
// The audio library's source panel of the debug overlay (flag 16), with the voice table's
// active bytes (a source beyond the table, as sync-group and video sources are, reads inactive).
void Audio_DebugDrawSources(const AudioOverlayPrimitives& draw);
