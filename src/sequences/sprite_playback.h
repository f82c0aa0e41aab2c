// The frame playback of sprites that embed a sequence: the sprites' play hooks
// (`g_SpritePlaybackHooks`, assets/sprite_playback_hooks.h: describe, wrap, frame at a head,
// head of a frame, passed messages, an instance's layer element) answered from the sprite's
// kept sequence, so instances, sprite elements and "layer_sprite_index" reach this library
// without including it.
// Invariant: every answer reads the sequence the sprite holds now (none: the plain answer);
// nothing is kept between calls. Main thread only.
#pragma once

#include <cstdint>

class CSequence;
class CSequenceBaseTrack;

// The sprite's frame track: the first top-level sprite-frames track of its sequence (the end
// of its link chain is read), or null.
CSequenceBaseTrack* Sequence_SpriteFrameTrack(const CSequence* sequence);
// Fills `g_SpritePlaybackHooks`.
void Sequence_InstallSpritePlayHooks();
