// The play hooks of sprites whose frames their embedded sequence drives. The sequence a sprite
// embeds is kept above this library (see `g_SpriteSequenceHooks` in sprite.h); these hooks,
// null until the sequence subsystem installs them at start-up, let instances, sprite elements
// and "layer_sprite_index" play such a sprite's frames; while they are null every sprite plays
// its frames plainly. A sprite's frame track is the first top-level sprite-frames track of its
// embedded sequence.
// Invariant: every answer reads the sequence the sprite holds at the time of the call.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

struct SpriteSequencePlay {
    float speed = 0;               // the sequence's playback speed
    int32_t speedType = 0;         // 0 per second, else per game frame
    int32_t frameKeys = -1;        // keyframes of the frame track; -1 without one
    bool hasMessages = false;      // the sequence holds message keys
    bool frameTrackFirst = false;  // the frame track is the sequence's first top-level track
};

struct SpritePlaybackHooks {
    // False when the sprite has no embedded sequence; else *out describes it.
    bool (*Describe)(int sprite, SpriteSequencePlay* out) = nullptr;
    // The sequence's playback mode applied to a head and its direction (finished is set false
    // first, wrapped only ever set true).
    void (*Wrap)(int sprite, float* head, float* direction, bool* finished, bool* wrapped) = nullptr;
    // The frame at a head: interpolated between the keyframes' image indices (`keyValue`
    // false), or the image index of the key active there (true); -1 when no keyframe covers
    // it or there is no frame track.
    float (*FrameAt)(int sprite, float head, bool keyValue) = nullptr;
    // The head that shows frame f: whole turns of the keyframes (f / count) times the
    // sequence's length, plus the position of keyframe trunc(rest) (clamped to the keyframes)
    // and the fraction of its length; 0 without a frame track.
    float (*HeadOfFrame)(int sprite, float frame) = nullptr;
    // The message keys passed between two heads go to the sprite messages with `elementId`.
    void (*CollectMessages)(int sprite, int32_t elementId, float fps, float speedScale, float lastHead, float head,
                            float direction) = nullptr;
    // The id of the instance's element on a layer of the running room; -1 when it has none.
    int32_t (*InstanceElementId)(const CInstance* instance) = nullptr;
    // Gives the sprite's embedded sequence this playback speed and speed type; false (nothing
    // changed) when the sprite has none.
    bool (*SetSpeed)(int sprite, float speed, int32_t speedType) = nullptr;
};
extern SpritePlaybackHooks g_SpritePlaybackHooks;
