/*
 * Answers the sprite playback hooks from the sequence that a sprite embeds. The functions that
 * take a sprite index fetch its sequence anew on each call and work on it or on the keyframes of
 * its frame track. They are file-local and reached through the global hook table, which leads here
 * once Sequence_InstallSpritePlayHooks has run.
 */
#include "sequences/sprite_playback.h"

#include <algorithm>
#include <cmath>

#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/instance.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_player.h"
#include "sequences/tracks.h"
#include "script/world_services.h"
#include "world/room.h"

namespace {

using FrameStore = CKeyFrameStore<CSpriteFramesTrackKey>;

// The dynamic_cast turns a store of another key type into null, so callers get null both for a
// missing frame track and for one without a fitting store.
FrameStore* FrameKeys(const CSequence* sequence)
{
    CSequenceBaseTrack* track = Sequence_SpriteFrameTrack(sequence);
    if (!track) return nullptr;
    CSequenceBaseTrack* end = track->LinkChainEnd();
    return dynamic_cast<FrameStore*>(end ? end->GetKeyframeStore() : track->GetKeyframeStore());
}

bool Describe(int sprite, SpriteSequencePlay* out)
{
    const CSequence* s = Sequence_GetSpriteSequence(sprite);
    if (!s) return false;
    out->speed = s->playbackSpeed;
    out->speedType = s->playbackSpeedType;
    const FrameStore* keys = FrameKeys(s);
    // A fitting store gives its keyframe count, a frame track without one gives 0 and no frame
    // track gives -1, so an empty track can be told from a missing one.
    out->frameKeys = keys ? keys->count : (Sequence_SpriteFrameTrack(s) ? 0 : -1);
    out->hasMessages = s->messageEventKeyframes && s->messageEventKeyframes->count > 0;
    out->frameTrackFirst = s->tracks && s->tracks == Sequence_SpriteFrameTrack(s);
    return true;
}

void Wrap(int sprite, float* head, float* direction, bool* finished, bool* wrapped)
{
    Sequence_WrapHeadPosition(Sequence_GetSpriteSequence(sprite), head, direction, finished, wrapped);
}

float FrameAt(int sprite, float head, bool keyValue)
{
    const CSequence* s = Sequence_GetSpriteSequence(sprite);
    CSequenceBaseTrack* track = Sequence_SpriteFrameTrack(s);
    // A sprite without a sequence ends here too, as the track lookup gives null for a null
    // sequence; s is not null below.
    if (!track) return -1;
    if (!keyValue) return Sequence_SpriteFramesAt(track, head);
    FrameStore* keys = FrameKeys(s);
    const int32_t at = keys ? keys->FindKeyframeIndex(head, s->length) : -1;
    if (at < 0) return -1;
    CSpriteFramesTrackKey* key = keys->keyframes[at]->FirstKey();
    return key ? static_cast<float>(key->imageIndex) : -1.0f;
}

// Whole turns through the keyframes count as sequence lengths, the rest as a place within one
// keyframe. With three keyframes of length 2 at 0, 2 and 4, sequence length 6 and frame 4.5: turns
// 1, rest 1.5, i 1, head 6 + 2 + 0.5 * 2 = 9.
float HeadOfFrame(int sprite, float frame)
{
    const CSequence* s = Sequence_GetSpriteSequence(sprite);
    FrameStore* keys = s ? FrameKeys(s) : nullptr;
    if (!keys || keys->count == 0 || !std::isfinite(frame)) return 0;
    const double n = keys->count;
    const double turns = std::floor(frame / n);
    const double rest = frame - turns * n;
    // A tiny negative frame can make rest round up to n; the clamp keeps i on the last keyframe.
    const int32_t i = std::clamp(static_cast<int32_t>(rest), 0, keys->count - 1);
    const auto* kf = keys->keyframes[i];
    return static_cast<float>(turns * s->length + kf->frame + (rest - i) * kf->length);
}

void CollectMessages(int sprite, int32_t elementId, float fps, float speedScale, float lastHead, float head,
                     float direction)
{
    Sequence_CollectPassedMessages(Sequence_GetSpriteSequence(sprite), elementId, fps, speedScale, lastHead, head,
                                   direction);
}

bool SetSpeed(int sprite, float speed, int32_t speedType)
{
    CSequence* s = Sequence_GetSpriteSequence(sprite);
    if (!s) return false;
    // Written into the sprite's sequence itself, so Describe reports the new speed from then on.
    s->playbackSpeed = speed;
    s->playbackSpeedType = speedType;
    return true;
}

// The element of this very instance: twins share an id, each on an element of its own.
int32_t InstanceElementId(const CInstance* instance)
{
    const CLayerInstanceElement* element = instance ? Layer_InstanceElement(g_RunRoom, instance) : nullptr;
    return element && element->layer ? element->id : -1;
}

}  // namespace

CSequenceBaseTrack* Sequence_SpriteFrameTrack(const CSequence* sequence)
{
    if (!sequence) return nullptr;
    for (CSequenceBaseTrack* t = sequence->tracks; t; t = t->next)
        if (t->type == kTrackSpriteFrames) return t;
    return nullptr;
}

void Sequence_InstallSpritePlayHooks()
{
    g_SpritePlaybackHooks.Describe = Describe;
    g_SpritePlaybackHooks.Wrap = Wrap;
    g_SpritePlaybackHooks.FrameAt = FrameAt;
    g_SpritePlaybackHooks.HeadOfFrame = HeadOfFrame;
    g_SpritePlaybackHooks.CollectMessages = CollectMessages;
    g_SpritePlaybackHooks.InstanceElementId = InstanceElementId;
    g_SpritePlaybackHooks.SetSpeed = SetSpeed;
}
