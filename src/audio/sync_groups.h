// Sync groups: several Ogg sounds (streamed or compressed) decoded by the group itself, mixed
// sample by sample with a linear gain ramp per block into one 16-bit stream and played on a
// source of the group's own through two 16 KB buffers, so layered music stays sample-aligned.
// Each group runs its own "Ogg Sync Thread" (below-normal priority) every 16 ms, or is stepped
// from the frame update when the Ogg players poll (a test can force that; a thread that cannot
// start falls back to it). Scripts only post requests. The track position is the position
// heard: each queued block remembers where it begins. A group that does not loop stops once
// the blocks queued before its sounds ended have been heard.
// Invariant: the requests, the channels' commands, pending sounds, active bytes and open
// decoders' sounds, the queued blocks' starts, the playing byte and the log text are read and
// written only under the group's "OggMutex", and the source's queue changes only under it; the
// thread owns the decoders, the mixing block and the group's source; a sound's gain reaches the
// thread as a copy taken by the frame update under that mutex. A group never holds more
// sounds than its capacity (usable sources / 4); each sound it holds counts the hold, so a
// destroyed stream lives until the group is destroyed. A stopped group has no decoder open.
// Threads: main thread for every call here; each group's thread runs its steps.
#pragma once

#include "audio/overlay_primitives.h"

// Creating and destroying; the slot, or nothing for an index outside the table or empty.
int Audio_CreateSyncGroup(bool looping);
void Audio_DestroySyncGroup(int group);
// The position of the sound in the group, or -1 (with a log line).
int Audio_PlayInSyncGroup(int group, int soundId);
// Refused, with a line, while the audio group of one of its sounds is not loaded (or loads).
void Audio_StartSyncGroup(int group);
void Audio_StopSyncGroup(int group);
void Audio_PauseSyncGroup(int group);
void Audio_ResumeSyncGroup(int group);
bool Audio_SyncGroupIsPlaying(int group);
// Seconds; -1 for an invalid group.
double Audio_SyncGroupGetTrackPos(int group);
// Selects the group the overlay shows (-1 switches it off).
void Audio_SyncGroupDebug(int group);

// The sync-group view of the debug overlay (flag 32).
void Audio_DebugDrawSyncGroup(const AudioOverlayPrimitives& draw);

// The frame update: each group's log text to the error console, the sounds' gains copied to
// their channels, a step of each polled group, and groups whose thread failed destroyed.
void SyncGroups_Update();
// Destroys every group (engine shut-down and channel-count changes).
void SyncGroups_DestroyAll();
// Posts a stop to every group that plays a sound of the audio group; true while a decoder of
// such a group still reads that group's data (or a start that would open one is pending).
bool SyncGroups_StopAudioGroup(int audioGroup);
// The table's high-water count.
int SyncGroups_Count();
// Test views: the group's own source (0 for none) and a channel's: its sample position and loop length; false when there is none.
bool SyncGroups_ChannelPosition(int group, int channel, long long* position, long long* loopLength);
unsigned SyncGroups_Source(int group);
