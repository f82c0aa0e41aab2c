/*
 * Ties a sequence's tracks to sounds and game instances outside it. The set-up functions walk the
 * track tree and store a state per key in the sequence instance's maps, under the track path of
 * that key. The per-frame evaluators and the draw push the keyframe and key serials on top of the
 * path they are called with and look the state up again. So the set-up has to come first, and both
 * sides have to push the same serials in the same order; a key without an entry is passed over.
 */
#include "sequences/track_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/sprite.h"
#include "core/number_cast.h"
#include "gfx/gpu_states.h"
#include "layers/layer_records.h"
#include "layers/room_draw.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/tracks.h"
#include "world/event_dispatch.h"
#include "world/instance_commands.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Bits of the evaluated setMask. A clear bit means no track gave that value, and the instance then
// keeps its own unless the layer element asks for a change.
constexpr uint32_t kSetPosition = 1u << 14, kSetRotation = 1u << 8, kSetScale = 1u << 15;
constexpr uint32_t kSetColourMultiply = 1u << 10, kSetImageSpeed = 1u << 17, kSetImageIndex = 1u << 18;
constexpr int32_t kNoInstance = -4;

// Finding the id is not enough: an instance already marked destroyed counts as gone. Negative ids,
// used in the map for no instance, are not looked up.
CInstance* LiveInstance(int32_t id)
{
    CInstance* inst = id >= 0 ? Instance_Find(id) : nullptr;
    return inst && !(inst->instFlags & INSTANCE_DESTROYED) ? inst : nullptr;
}

void TakeInstance(CInstance* inst, CSequenceInstance* owner)
{
    inst->instFlags |= INSTANCE_IN_SEQUENCE;
    if (inst->sequenceInstance != owner) {
        inst->sequenceInstance = owner;
        // The collector has to hear of the new reference from instance to owner. The evaluator
        // calls this every frame, so the barrier is left out while the owner stays the same.
        GC_WriteBarrier(inst, owner);
    }
}

// Walks a track list as the set-ups do: every track pushed while handled; the keys of tracks
// of kind K (keyframe and key pushed) handed to `onKey`; clip-mask mask and subject lists,
// the sequences named by sequence-track keys (keyframe, key and sequence pushed; one already
// on the path is not entered) and sub-tracks walked in turn.
template <typename K, typename F>
void WalkKeys(CSequenceBaseTrack* first, int32_t kind, F& onKey)
{
    for (CSequenceBaseTrack* q = first; q; q = q->next) {
        TrackPathScope scope(q->serial);
        if (q->type == kind) {
            if (auto* store = Track_LinkedStore<K>(q)) {
                for (int32_t i = 0; i < store->count; ++i) {
                    auto* kf = store->keyframes[i];
                    TrackPathScope kfScope(kf->serial);
                    kf->ForEachKey([&](K* key) {
                        TrackPathScope keyScope(key->serial);
                        onKey(key);
                    });
                }
            }
        } else if (q->type == kTrackClipMask) {
            auto* clip = static_cast<CSequenceClipMaskTrack*>(q);
            if (clip->mask) WalkKeys<K>(clip->mask, kind, onKey);
            if (clip->subject) WalkKeys<K>(clip->subject, kind, onKey);
        } else if (q->type == kTrackSequence) {
            if (auto* store = Track_LinkedStore<CSequenceTrackKey>(q)) {
                for (int32_t i = 0; i < store->count; ++i) {
                    auto* kf = store->keyframes[i];
                    kf->ForEachKey([&](CSequenceTrackKey* key) {
                        CSequence* nested = Sequence_At(key->sequence);
                        // Keeps a sequence that contains itself from recursing without end. Only
                        // sequences on the current path are refused: two sibling keys may name the
                        // same sequence, and each reaches it by a path of its own.
                        if (!nested || SequenceTrackPath_Contains(nested->serial)) return;
                        // One scope holds all three pushes, so they come off together when the
                        // lambda returns. Their order is part of the map key, since both the path
                        // hash and the comparison depend on position.
                        TrackPathScope nestedScope(kf->serial);
                        nestedScope.Push(key->serial);
                        nestedScope.Push(nested->serial);
                        WalkKeys<K>(nested->tracks, kind, onKey);
                    });
                }
            }
        }
        // Runs for every track kind while q's serial is still on the path but its keyframes and
        // keys are off it, so a sub-track's path continues from its parent track.
        WalkKeys<K>(q->tracks, kind, onKey);
    }
}

// A copy of the current path that owns its ids.
struct PathCopy {
    std::vector<int32_t> ids;
    // The returned path points into ids, so it is valid only while this copy lives and its vector
    // is unchanged.
    TrackPath Path() { return TrackPath{static_cast<int32_t>(ids.size()), ids.data()}; }
};
PathCopy CurrentPath()
{
    const TrackPath p = SequenceTrackPath_Current();
    return PathCopy{std::vector<int32_t>(p.ids, p.ids + p.count)};
}

CInstance* CreateFor(int32_t objectIndex, int32_t layerId, CSequenceInstance* owner)
{
    return layerId == -1 ? Command_CreateInstanceDepth(objectIndex, 0, 0, 0, owner)
                         : Command_CreateInstanceLayer(objectIndex, 0, 0, layerId, owner);
}

// Works on the three low bytes one by one and leaves the top byte 0. Blend 0xFFFFFF with factors
// 1, 0.5 and 0 gives 255, 127.5 and 0, which Num_ClampToByte turns into bytes.
uint32_t MultiplyBlend(uint32_t blend, const float* multiply)
{
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const float c = static_cast<float>((blend >> (8 * i)) & 0xFF) * multiply[i];
        out |= Num_ClampToByte(c) << (8 * i);
    }
    return out;
}

// The image index a sprite's embedded sequence gives at node frame p (-1 none covering; the
// index unchanged without a leading sprite-frames track).
float EmbeddedImageIndex(const CSequence* embedded, const CSequence* seq, float p, float head, float lastHead,
                         float current)
{
    // r converts frames of the outer sequence into frames of the embedded one. Embedded speed 15
    // of a type other than 1 against an outer speed of 60 gives r 0.25, so p 40 becomes q 10
    // before wrapping. An outer speed of 0 leaves r at 1 and avoids the division.
    float r = 1;
    if (seq->playbackSpeed != 0) {
        r = embedded->playbackSpeedType == 1 ? embedded->playbackSpeed * Sequence_FramesPerSecond() / seq->playbackSpeed
                                             : embedded->playbackSpeed / seq->playbackSpeed;
    }
    // The direction for the wrap comes from the head's last move; a head standing still counts as
    // forward.
    float q = p * r, dir = head < lastHead ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(embedded, &q, &dir, &finished, &wrapped);
    CSequenceBaseTrack* t = embedded->tracks;
    if (!t || t->type != kTrackSpriteFrames) return current;
    auto* store = Track_LinkedStore<CSpriteFramesTrackKey>(t);
    const int32_t at = store ? store->FindKeyframeIndex(q, embedded->length) : -1;
    CSpriteFramesTrackKey* key = at >= 0 ? store->keyframes[at]->FirstKey() : nullptr;
    return key ? static_cast<float>(key->imageIndex) : -1.0f;
}

}  // namespace

void SequenceInstance_SetupAudioTracks(CSequenceInstance* instance, CSequenceBaseTrack* first)
{
    if (!instance) return;
    auto onKey = [&](CAudioTrackKey* key) {
        if (key->soundIndex == -1) return;
        const TrackPath path = SequenceTrackPath_Current();
        if (instance->audioTracks.Find(path)) return;
        const int emitter = SequenceAudio().CreateEmitter();
        if (emitter < 0) return;
        // Until the insert succeeds nothing else holds the emitter, so on failure it has to be
        // freed here.
        if (!instance->audioTracks.Insert(path, AudioTrackState{-1, 1, emitter})) SequenceAudio().FreeEmitter(emitter);
    };
    WalkKeys<CAudioTrackKey>(first, kTrackAudio, onKey);
}

// Works in two passes: the walk collects the keys, then each is handled by its copied path. A key
// that matches the override gets a fresh entry and nothing is created for it in this call; a key
// whose entry already names an instance is kept; for the others an instance is created and
// recorded.
void SequenceInstance_UpdateInstanceTracks(CSequenceInstance* instance, CSequenceBaseTrack* first,
                                           int32_t overrideObject, int32_t overrideTarget, int32_t layerId)
{
    if (!instance) return;
    // The instances' Create and Destroy events may change the tracks: the walk only records
    // what to do, which is then done over copies of the paths.
    struct Pending {
        PathCopy path;
        int32_t objectIndex;
        int32_t keySerial;
    };
    std::vector<Pending> keys;
    auto onKey = [&](CInstanceTrackKey* key) {
        if (key->objectIndex != -1) keys.push_back(Pending{CurrentPath(), key->objectIndex, static_cast<int32_t>(key->serial)});
    };
    WalkKeys<CInstanceTrackKey>(first, kTrackInstance, onKey);
    for (Pending& k : keys) {
        const TrackPath path = k.path.Path();
        InstanceTrackState* entry = instance->instanceTracks.Find(path);
        if (overrideObject == kTrackOverrideAll || (overrideObject != kTrackOverrideNone && overrideObject == k.objectIndex)) {
            if (entry) {
                // Copied and removed before the destroy, because the Destroy event may change the
                // map and leave `entry` pointing at a slot that has moved or been freed.
                const InstanceTrackState old = *entry;
                instance->instanceTracks.Remove(path);
                // Only an instance made for the key is destroyed; one handed over by a script has
                // created 0 and lives on.
                if (old.created == 1)
                    if (CInstance* made = LiveInstance(old.instanceId)) Command_DestroyInstance(made);
            }
            // Target 100123 is stored as instance 100123 with created 0. Target 12 is stored as
            // object 12 with instance id -1, which lets the next call get past the checks below
            // and create it.
            const InstanceTrackState fresh = overrideTarget > 9999
                                                 ? InstanceTrackState{-1, k.keySerial, overrideTarget, 0}
                                                 : InstanceTrackState{overrideTarget, k.keySerial, -1, 1};
            instance->instanceTracks.Insert(path, fresh);
            continue;
        }
        // The test is on the stored id, not on a live instance, so a track instance that has been
        // destroyed since is not made again.
        if (entry && entry->instanceId != -1) continue;
        // An entry's object index goes before the key's own; this is how an earlier override takes
        // effect.
        const int32_t object = entry ? entry->objectIndex : k.objectIndex;
        if (entry && object < 0) continue;
        CInstance* made = nullptr;
        try {
            made = CreateFor(object, layerId, instance);
        } catch (const TWPWLException& error) {
            // A key naming no object is reported as an event's error is, once: leaving the
            // update here would leave the set-up undone and try it again every frame.
            Event_ReportUncaught(error);
        }
        if (!made) continue;  // no entry: the next set-up does not retry without an override
        // The Create event may have destroyed the sequence instance (the caller holds it): the
        // instance made for it goes as the ones it had made went.
        if (!Sequence_InstanceLive(instance)) {
            if (CInstance* live = LiveInstance(made->id)) {
                // Detached first, so that nothing run by the destroy reaches the dead sequence
                // instance through it.
                live->instFlags &= ~static_cast<uint32_t>(INSTANCE_IN_SEQUENCE);
                live->sequenceInstance = nullptr;
                Command_DestroyInstance(live);
            }
            // The keys still pending are dropped as well, as their owner is gone.
            return;
        }
        const InstanceTrackState state{-1, k.keySerial, made->id, 1};
        // The Create event may have changed the map: look the path up again.
        if (InstanceTrackState* now = instance->instanceTracks.Find(path))
            *now = state;
        else
            instance->instanceTracks.Insert(path, state);
    }
}

// The map is left as it is: the ids stay in their entries, so a later call with take true finds
// the same instances again.
void SequenceInstance_ReleaseTrackInstances(CSequenceInstance* instance, bool take)
{
    if (!instance) return;
    TrackPathMap<InstanceTrackState>& map = instance->instanceTracks;
    for (int i = 0; i < map.Capacity(); ++i) {
        if (!map.IsLive(i)) continue;
        CInstance* inst = LiveInstance(map.SlotAt(i)->value.instanceId);
        if (!inst) continue;
        if (take) {
            TakeInstance(inst, instance);
        } else {
            inst->instFlags &= ~static_cast<uint32_t>(INSTANCE_IN_SEQUENCE);
            inst->sequenceInstance = nullptr;
        }
    }
}

// Visits the keys of all keyframes, not just the active one, because a voice started in a keyframe
// the head has left must be stopped. The node reports the emitter and voice of the last active key
// that has an entry, or -1 for both.
void Sequence_EvaluateAudioTrack(const TrackWalk& w, TrackEvalValues& v, const float* m, CSequenceBaseTrack* q,
                                 float head, float lastHead, float direction)
{
    v.variant.ints.a = v.variant.ints.b = -1;
    CSequenceInstance* inst = w.instance;
    auto* store = Track_LinkedStore<CAudioTrackKey>(q);
    if (!store || !inst || !w.sequence) return;
    const CSequence* seq = w.sequence;
    const double gain = static_cast<double>(inst->volume) * v.gain * seq->volume;
    const double pitch = v.pitch;
    // When finished, paused or hidden, active is -1, which matches no index, so the loop stops
    // every voice of the track.
    const int32_t active =
        inst->finished || inst->paused || !q->IsVisible() ? -1 : store->FindKeyframeIndex(head, seq->length);
    const SequenceAudioService& audio = SequenceAudio();
    for (int32_t i = 0; i < store->count; ++i) {
        auto* kf = store->keyframes[i];
        TrackPathScope kfScope(kf->serial);
        kf->ForEachKey([&](CAudioTrackKey* key) {
            TrackPathScope keyScope(key->serial);
            AudioTrackState* e = inst->audioTracks.Find(SequenceTrackPath_Current());
            if (!e) return;
            if (i != active) {
                if (e->voice >= 0) audio.StopSound(e->voice);
                e->voice = -1;
                return;
            }
            // A voice is kept only while its starting direction agrees with both the play
            // direction and the head's last move. After a loop from 58 to 2 going forward the
            // product is 1 * -56, so the sound starts again.
            const bool keep = e->voice >= 0 && e->direction * direction > 0 && e->direction * (head - lastHead) > 0;
            if (!keep) {
                if (e->voice >= 0) audio.StopSound(e->voice);
                e->direction = direction < 0 ? -1 : 1;
                const int voice = audio.PlaySoundOn(e->emitter, key->soundIndex, key->playbackMode == 0, 1.0);
                // -1 a failure, 0 a missing sound or unloaded group: tried again next frame.
                e->voice = voice > 0 ? voice : -1;
                if (e->voice >= 0) {
                    // Frames into the sound, counted from the keyframe's start going forward and
                    // from its last frame going backward. For a keyframe at 10 of length 20 and
                    // head 25 that is 15 forward, or 10 + 20 - 1 - 25 = 4 backward.
                    const float offset =
                        direction > 0 ? head - kf->frame : std::max(0.0f, kf->frame + kf->length - 1 - head);
                    // Dividing by the rate turns frames into time: 15 frames at speed 60 and
                    // speedScale 0.5 give 15 / 30 = 0.5.
                    const float rate = seq->playbackSpeed * inst->speedScale;
                    audio.SetTrackPosition(e->voice, rate > 0 ? offset / rate : offset);
                }
            }
            // Done every frame, for kept voices too, so that the sound follows the node's gain,
            // pitch and position.
            if (e->voice >= 0) {
                audio.EmitterSetGain(e->emitter, gain);
                audio.EmitterSetPitch(e->emitter, pitch);
                audio.EmitterSetPosition(e->emitter, m[12], m[13], 0);
            }
            v.variant.ints.a = e->emitter;
            v.variant.ints.b = e->voice;
        });
    }
}

// Reads position, angle and scale back out of the node's world matrix and writes them to the keys'
// live instances, each only where a track, the layer or its element calls for it. Instances of
// keys away from the head are made invisible, not destroyed.
void Sequence_EvaluateInstanceTrack(const TrackWalk& w, TrackEvalValues& v, const float* m, CSequenceBaseTrack* q,
                                    float head, float lastHead)
{
    v.variant.ints.a = kNoInstance;
    CSequenceInstance* owner = w.instance;
    auto* store = Track_LinkedStore<CInstanceTrackKey>(q);
    if (!store || !owner || !w.sequence) return;
    const CSequence* seq = w.sequence;
    const float x = m[12], y = m[13];
    // The first matrix row is the turned and scaled x axis. With m[0] 0 and m[1] -2 the angle is
    // 90 and xscale is 2.
    float angle = -std::atan2(m[1], m[0]) * 180.0f / kPi;
    float xscale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float yscale = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    // A negative determinant means one axis is mirrored, which the square roots lose. If the angle
    // matches the node's rotation, y is the mirrored one. Otherwise it is x, and the angle read
    // from it is half a turn off: xscale -1 at rotation 0 reads as -180 and becomes -360, the same
    // direction as 0.
    if (m[5] * m[0] - m[4] * m[1] < 0) {
        if (std::fabs(angle - v.rotation) > 0.0001f) {
            xscale = -xscale;
            angle -= 180.0f;
        } else {
            yscale = -yscale;
        }
    }
    const CLayerSequenceElement* e = w.element;
    const int32_t changeBits = e ? e->changeBits : 0;
    const uint32_t elementBlend = e ? e->blend & 0xFFFFFF : 0xFFFFFF;
    const float elementAlpha = e ? e->alpha : 1.0f;
    const int32_t at = store->FindKeyframeIndex(head, seq->length);
    for (int32_t i = 0; i < store->count; ++i) {
        auto* kf = store->keyframes[i];
        TrackPathScope kfScope(kf->serial);
        kf->ForEachKey([&](CInstanceTrackKey* key) {
            TrackPathScope keyScope(key->serial);
            InstanceTrackState* entry = owner->instanceTracks.Find(SequenceTrackPath_Current());
            CInstance* inst = entry ? LiveInstance(entry->instanceId) : nullptr;
            if (!inst) return;
            // Comes before the keyframe test, so instances of keys away from the head are also
            // held by the sequence.
            TakeInstance(inst, owner);
            if (i != at) {
                inst->instFlags &= ~static_cast<uint32_t>(INSTANCE_VISIBLE);
                return;
            }
            v.variant.ints.a = inst->id;
            inst->instFlags |= INSTANCE_VISIBLE;
            // The element's change bits lie at the same places as the setMask bits: 0x4000 is 1 <<
            // 14, 0x100 is 1 << 8 and 0x8000 is 1 << 15.
            if ((v.setMask & kSetPosition) || (changeBits & 0x4000) || w.layerX != 0 || w.layerY != 0)
                inst->SetPosition(x, y);
            if ((v.setMask & kSetRotation) || (changeBits & 0x100)) inst->SetImageAngle(angle);
            if ((v.setMask & kSetScale) || (changeBits & 0x8000)) {
                inst->SetImageXScale(xscale);
                inst->SetImageYScale(yscale);
            }
            if ((v.setMask & kSetColourMultiply) || elementBlend != 0xFFFFFF || elementAlpha != 1) {
                inst->imageBlend = MultiplyBlend(elementBlend, v.colormultiply);
                inst->imageAlpha = v.colormultiply[3] * elementAlpha;
                // Blend and alpha are written as plain fields here, so the flag is worked out anew
                // from all five values. It must come after the scale and angle have been set.
                const bool plain = inst->imageXScale == 1 && inst->imageYScale == 1 && inst->imageAngle == 0 &&
                                   inst->imageBlend == 0xFFFFFF && inst->imageAlpha == 1;
                if (plain)
                    inst->instFlags |= INSTANCE_UNTRANSFORMED;
                else
                    inst->instFlags &= ~static_cast<uint32_t>(INSTANCE_UNTRANSFORMED);
            }
            if (v.setMask & kSetImageSpeed) inst->imageSpeed = v.imagespeed;
            // `frame` is only the node's own when its image_speed track set it; otherwise
            // the instance animates by itself.
            if (!(v.setMask & kSetImageIndex) && (v.flags & 4) && v.frame >= 0) {
                if (const CSequence* embedded = Sequence_GetSpriteSequence(inst->spriteIndex))
                    inst->imageIndex = EmbeddedImageIndex(embedded, seq, v.frame, head, lastHead, inst->imageIndex);
            }
            if (v.setMask & kSetImageIndex) inst->imageIndex = v.imageindex;
        });
    }
}

void Sequence_DrawInstanceTrack(CSequenceInstance* owner, CSequenceBaseTrack* q, float head, float sequenceLength)
{
    auto* store = owner ? Track_LinkedStore<CInstanceTrackKey>(q) : nullptr;
    if (!store) return;
    const int32_t at = store->FindKeyframeIndex(head, sequenceLength);
    if (at < 0) return;
    auto* kf = store->keyframes[at];
    TrackPathScope kfScope(kf->serial);
    float saved[16];
    GR_D3D_GetMatrix(kMatrixWorld, saved);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The evaluator has already put the world position into the instance; drawing under the node's
    // matrix would apply the transform twice.
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    // Restoring in a destructor puts the world matrix back even when a Draw event throws.
    struct Restore {
        const float* m;
        ~Restore() { GR_D3D_SetMatrix(kMatrixWorld, m); }
    } restore{saved};
    // Draw events may change the keyframe's keys: the instance ids are read first.
    std::vector<int32_t> ids;
    kf->ForEachKey([&](CInstanceTrackKey* key) {
        TrackPathScope keyScope(key->serial);
        const InstanceTrackState* entry = owner->instanceTracks.Find(SequenceTrackPath_Current());
        if (entry && entry->instanceId >= 0) ids.push_back(entry->instanceId);
    });
    for (int32_t id : ids) {
        // Looked up by id just before drawing, as an earlier Draw event may have destroyed it. Of
        // the bits in 0x13 only INSTANCE_VISIBLE may be set; another one stops the draw.
        CInstance* inst = Instance_Find(id);
        if (inst && (inst->instFlags & 0x13u) == INSTANCE_VISIBLE) Room_DrawInstance(inst);
    }
}
