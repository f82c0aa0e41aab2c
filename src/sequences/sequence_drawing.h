// Drawing a room's sequence element: the element transform, the walk over the sequence's
// track tree paired with the instance's evaluation nodes, and the graphic and nested-sequence
// tracks (sprite, frame, colour and alpha from the nodes the last update evaluated).
// Invariant: the world matrix and the track-path stack are restored on every way out; a
// nested sequence already on the path is not drawn again.
// Main thread, inside room drawing.
#pragma once

struct CLayer;
struct CLayerSequenceElement;
class CSequence;
class CSequenceBaseTrack;
class TrackEvalNode;

void Sequence_DrawElement(const float rect[4], CLayer* layer, CLayerSequenceElement* element);

// The frame a graphic track draws of a sprite with `frameCount` frames from the frames
// elapsed in its key (wrapped into the frame count; negative values count from the end).
int Sequence_WrapSpriteFrame(double frames, int frameCount);
