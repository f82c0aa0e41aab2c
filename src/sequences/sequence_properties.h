// The script face of sequence objects: the property tables (name, getter, setter) that the
// constructors install on the shared prototypes of sequences, sequence instances, evaluation
// nodes, tracks, keyframes and the key-data classes, and the keyframe-array accessors shared
// by sequences, tracks and stores. Curves, channels and points have theirs in curve_builtins.
// Invariant: a table is a constant array in row order; accessors hold no state, so every read
// reflects the object's fields at that moment. Apart from a keyframes or channels replacement
// (the store or keyframe takes a fresh stamp so that sampled rows are rebuilt) no setter
// changes an object's change stamp.
// Main thread only, inside script execution.
#pragma once

#include <cstdint>

#include "script/object_base.h"

class IKeyframeStore;

enum class SequenceKeyClass : int {
    Base,  // the key base and moment keys: "channel" only
    Audio,
    Bool,
    Colour,
    Graphic,
    Instance,
    Message,
    Real,
    Sequence,
    SpriteFrames,
    String,
    Text,
};

const PropertyEntry* Sequence_Properties(int* count);
const PropertyEntry* SequenceInstance_Properties(int* count);
const PropertyEntry* SequenceEvalNode_Properties(int* count);
// The table of a track kind's class: "SequenceTrack", or the real, colour or clip-mask class.
const PropertyEntry* Track_Properties(int32_t trackType, int* count);
const PropertyEntry* Keyframe_Properties(int* count);
const PropertyEntry* KeyData_Properties(SequenceKeyClass keyClass, int* count);

// A store's keyframes read whole (a new array) or by index into result.
void Sequence_ReadKeyframes(IKeyframeStore* store, RValue* result, int32_t index, TWObjectBase* holder);
// The keyframe array replacement into store; `missing` is the error when there is none.
void Sequence_ReplaceKeyframes(IKeyframeStore* store, RValue* value, int32_t index, const char* missing);

// The node transform: m becomes m x (translate(-origin) when an origin is not 0) x scale x
// rotate-z(degrees) x translate(x, y), row vectors.
void Sequence_ComposeNodeMatrix(float* m, float x, float y, float xscale, float yscale, float degrees, float xorigin,
                                float yorigin);
