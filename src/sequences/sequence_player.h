// Sequence playback: the per-frame update of a room's sequence elements (head advance, the
// playback modes at the ends, the element transform), pause and play, and the track-tree
// walk that turns a sequence's tracks into evaluation nodes (values combined with the parent
// node's, node matrices, graphic and nested-sequence tracks); also the sprite-frames lookup.
// Invariant: the track-path stack is the same after every call here as before it, whatever a
// script called below did (exceptions included); a sequence already on the stack is never
// entered again, so a sequence nested in itself is evaluated once.
// Main thread only; the update is not re-entered while it runs.
#pragma once

#include <cstdint>

#include "sequences/sequence_object.h"

struct CRoom;
struct CLayerSequenceElement;
class CSequenceBaseTrack;
class TWObjectBase;

// The frames per second the sequences play at: the game's rate, else 30.
float Sequence_FramesPerSecond();

// Applies the playback mode of `sequence` at the ends: once (0) clamps and finishes in the
// direction of play, loop (1) wraps, ping-pong (2) reflects; a length of 0 or less puts a
// ping-pong head at 0. `finished` is set false first; `wrapped` is only ever set true.
// Nothing for a null sequence.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);

// m becomes m x translate(-origin, when an origin is not 0) x scale x rotate-z x
// translate(x, y), with row vectors.
void Sequence_BuildNodeTransform(float* m, float x, float y, float xscale, float yscale, float degrees, float xorigin,
                                 float yorigin);

// One walk over a track list into the node list at *link (made as needed); see the .cpp.
struct TrackWalk {
    CLayerSequenceElement* element = nullptr;  // null outside a room (tests, sprites)
    CSequence* sequence = nullptr;
    CSequenceInstance* instance = nullptr;
    float layerX = 0, layerY = 0;  // the element's layer offset
};
void Sequence_EvaluateTracks(const TrackWalk& walk, TrackEvalNode** link, TWObjectBase* linkOwner, TWObjectBase* parent,
                             float* matrix, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                             float lastHead, float direction, bool force);

// The per-frame update of every sequence element of the room (nothing for a null room).
void Sequence_UpdateRoom(CRoom* room);
// Advances, wraps and evaluates one instance as the room update does (steps 3-12); the
// element may be null (no transform, no change bits). True when it was processed.
// The instance tracks of a first update are made on layer `layerId` (-1: at depth 0).
bool Sequence_UpdateInstance(CSequenceInstance* instance, CLayerSequenceElement* element, float layerX, float layerY,
                             float fps, int32_t layerId = -1);

void SequenceInstance_Pause(CSequenceInstance* instance);
void SequenceInstance_Play(CSequenceInstance* instance);

// The sprite frame a sprite-frames track gives at position x; -1 when no keyframe covers it.
float Sequence_SpriteFramesAt(CSequenceBaseTrack* track, float x);
// The frame a sprite with an embedded sequence shows at a head of that sequence: the value
// of its first sprite-frames track (-1 none covering; 0 without such a track).
float Sequence_EmbeddedFrameAt(const CSequence* embedded, float head);
