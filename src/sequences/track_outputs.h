// The tracks that reach outside a sequence: instance tracks (game instances created per key
// and driven by the track's transform, colour and image values while the head lies in the
// key) and audio tracks (one emitter per key, a voice while the head lies in the key), keyed
// in the sequence instance's two maps by the track path that reached the key; their set-up,
// per-frame evaluation, the release and take-over of track instances, and the drawing of
// track instances.
// Invariant: the track-path stack is the same after every call here as before it (a nested
// sequence already on the stack is not entered again); a map entry's instance id names an
// instance created for it or given by a script, or is -1.
// Main thread only; instance creation and destruction run the instances' events.
#pragma once

#include <cstdint>

#include "sequences/sequence_object.h"

class CSequenceBaseTrack;
struct TrackWalk;

// The override arguments of the instance-track set-up: no override, or every object.
constexpr int32_t kTrackOverrideNone = -1;
constexpr int32_t kTrackOverrideAll = -3;

// Makes an emitter for every audio key of the track list (nested sequences included) that
// has no map entry yet. Audio off (no emitter) leaves the key without an entry.
void SequenceInstance_SetupAudioTracks(CSequenceInstance* instance, CSequenceBaseTrack* first);
// Creates the instances of the instance keys of the track list (at depth 0 when layerId is
// -1, else on that layer, owned by the sequence instance), or with an override object (-3
// every one) makes the keys of that object drive `overrideTarget`: an instance id when
// above 9999 (not owned), else an object index to create at the next set-up.
void SequenceInstance_UpdateInstanceTracks(CSequenceInstance* instance, CSequenceBaseTrack* first,
                                           int32_t overrideObject, int32_t overrideTarget, int32_t layerId);
// With take false every live track instance leaves the sequence (flag and owner cleared);
// with take true they are controlled by it again.
void SequenceInstance_ReleaseTrackInstances(CSequenceInstance* instance, bool take);

// Per-frame evaluation of one audio or instance track, after the node's transform `m` (the
// world transform of the node) was built; called by the track walk.
void Sequence_EvaluateAudioTrack(const TrackWalk& walk, TrackEvalValues& values, const float* m,
                                 CSequenceBaseTrack* track, float head, float lastHead, float direction);
void Sequence_EvaluateInstanceTrack(const TrackWalk& walk, TrackEvalValues& values, const float* m,
                                    CSequenceBaseTrack* track, float head, float lastHead);

// Draws, once, the drawable instances of the keys of the track's keyframe at the head (their
// Draw event or sprite) with an identity world matrix.
void Sequence_DrawInstanceTrack(CSequenceInstance* instance, CSequenceBaseTrack* track, float head,
                                float sequenceLength);
