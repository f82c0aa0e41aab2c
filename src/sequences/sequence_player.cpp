/*
 * Advances playing sequences by one game step and evaluates their tracks into a tree of nodes. The
 * room update visits the sequence elements; each instance sets up its tracks once, moves and wraps
 * its head, builds a base matrix and walks the tracks recursively, with nested sequences entering
 * the same walk. Nodes are reused between updates and recomputed when the head moved or a parent
 * was recomputed. The path of serials pushed along the way identifies each use of a track.
 * Messages and events are only collected during the walk and run once all elements are done,
 * because scripts may destroy what is being walked.
 */
#include "sequences/sequence_player.h"

#include <cmath>
#include <cstring>

#include "assets/sprite.h"
#include "core/matrix.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/gc.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/track_outputs.h"
#include "sequences/tracks.h"
#include "world/room.h"
#include "world/world_neighbours.h"

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The remainder is taken twice so that negative values also land in 0 up to p: with p 10, -3
// becomes 7 and 12 becomes 2. A period of 0 or less returns v unchanged.
double Wrap(double v, double p)
{
    if (p <= 0) return v;
    return std::fmod(std::fmod(v, p) + p, p);
}

// The parameter kinds a node combines with its parent's value, and how.
enum class Combine { Multiply, Add, Multiply4, Add4 };
struct CombineRow {
    int kind;
    Combine how;
};
// The kind is also the bit number in setMask. A new row needs its own case in ScalarOf, whose
// default answers with the multiply colour.
constexpr CombineRow kCombine[] = {
    {5, Combine::Multiply},  {6, Combine::Multiply},   {7, Combine::Multiply}, {9, Combine::Add4},
    {10, Combine::Multiply4}, {17, Combine::Multiply}, {18, Combine::Add},
};
float* ScalarOf(TrackEvalValues& v, int kind)
{
    switch (kind) {
        case 5: return &v.gain;
        case 6: return &v.pitch;
        case 7: return &v.falloff;
        case 17: return &v.imagespeed;
        case 18: return &v.imageindex;
        case 9: return v.coloradd;
        default: return v.colormultiply;
    }
}

void CombineWithParent(TrackEvalValues& v, const TrackEvalValues& p)
{
    const uint32_t either = v.setMask | p.setMask;
    for (const CombineRow& row : kCombine) {
        const uint32_t bit = 1u << row.kind;
        if (!(either & bit)) continue;
        float* mine = ScalarOf(v, row.kind);
        const float* theirs = ScalarOf(const_cast<TrackEvalValues&>(p), row.kind);
        const int n = row.how == Combine::Add4 || row.how == Combine::Multiply4 ? 4 : 1;
        // A parameter set only by the parent is copied, not combined with whatever the node holds.
        // With a parent gain of 0.8, a node that sets 0.5 ends at 0.4 and one that sets none gets
        // 0.8.
        const bool onlyParent = !(v.setMask & bit);
        for (int i = 0; i < n; ++i) {
            if (onlyParent)
                mine[i] = theirs[i];
            else if (row.how == Combine::Add || row.how == Combine::Add4)
                mine[i] += theirs[i];
            else
                mine[i] *= theirs[i];
        }
    }
    // The parent's bits are taken over, so a value passes through a node that sets nothing itself
    // and reaches the nodes below it.
    v.setMask = either;
}

float SpanOf(const CKeyFrameStore<CSequenceTrackKey>* s, int32_t i, float sequenceLength)
{
    const auto* k = s->keyframes[i];
    // A stretched keyframe lasts until the next one begins, or until the sequence ends. Keyframes
    // at 10 and 25 in a sequence of length 60 span 15 and 35.
    if (!k->stretch) return k->length;
    return (i + 1 < s->count ? s->keyframes[i + 1]->frame : sequenceLength) - k->frame;
}

// The rate at which a nested or embedded sequence plays inside an outer one.
float NestedRate(const CSequence* outer, const CSequence* inner)
{
    // A stopped outer sequence would divide by zero, so the rate is 1. Otherwise an inner speed of
    // 60 inside an outer speed of 30 gives 2 inner frames for each outer frame.
    if (outer->playbackSpeed == 0) return 1.0f;
    if (outer->playbackSpeedType == 1) return inner->playbackSpeed;
    return inner->playbackSpeed / outer->playbackSpeed;
}

void AddOrigin(TrackEvalValues& v, float x, float y)
{
    // Flag bit 1 leaves the x origin as it is, and bit 2 does the same for y.
    if (!(v.flags & 1)) v.xorigin += x;
    if (!(v.flags & 2)) v.yorigin += y;
}

// Graphic tracks: the sprite at the head, its origin, and the messages of its embedded
// sequence passed since the last head.
void GraphicAtHead(const TrackWalk& w, CSequenceBaseTrack* q, TrackEvalValues& v, float head, float lastHead,
                   float direction, bool reevaluated)
{
    // Cleared first, so that each early return below leaves the node without a sprite.
    v.variant.ints.a = -1;
    auto* store = Track_LinkedStore<CGraphicTrackKey>(q);
    if (!store) return;
    const int32_t at = store->FindKeyframeIndex(head, w.sequence->length);
    if (at < 0) return;
    auto* kf = store->keyframes[at];
    CGraphicTrackKey* key = kf->FirstKey();
    CSprite* sprite = key ? Sprite_Get(key->spriteIndex) : nullptr;
    if (!sprite) return;
    v.variant.ints.a = key->spriteIndex;
    // The origin is added once per evaluation (the parameter tracks reset it first); a
    // visit that did not re-evaluate keeps the node as it was.
    if (reevaluated) AddOrigin(v, static_cast<float>(sprite->xOrigin), static_cast<float>(sprite->yOrigin));
    const CSequence* embedded = Sequence_GetSpriteSequence(key->spriteIndex);
    if (!embedded || sprite->frameCount <= 1 || (v.flags & 8)) return;
    const float span = store->SpanOf(at);
    // Clamps a head to the keyframe's span and converts it to embedded frames. With a keyframe at
    // 10, a span of 20 and a rate of 2, head 15 gives 10, and a last head of 5, before the
    // keyframe, gives 0.
    auto local = [&](float h) {
        const float t = std::fmin(std::fmax(h, kf->frame), kf->frame + span) - kf->frame;
        float rate = NestedRate(w.sequence, embedded);
        // Here the embedded speed counts per game frame and the outer one per second. At 60 frames
        // a second, speeds 1 and 30 give 1 / 30 * 60 = 2; the outer head moves 0.5 in a game
        // frame, so the embedded one moves 1.
        if (embedded->playbackSpeedType == 1 && w.sequence->playbackSpeedType == 0) rate *= Sequence_FramesPerSecond();
        return t * rate;
    };
    // An image_speed track gives the position itself: the step starts where it had it at the
    // node's last evaluation, or a step of one measure would end at a position of another.
    // A visit that did not re-evaluate moved nowhere.
    const bool driven = (v.flags & 4) && v.frame >= 0;
    float p = driven ? v.frame : local(head);
    float last = !driven ? local(lastHead) : reevaluated && v.lastFrame >= 0 ? v.lastFrame : p;
    float dir = direction, lastDir = direction;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(embedded, &p, &dir, &finished, &wrapped);
    // Both ends of the step inside E, or every key below p would count as passed again on
    // each update from E's second loop on.
    Sequence_WrapHeadPosition(embedded, &last, &lastDir, &finished, &wrapped);
    if (embedded->tracks && embedded->tracks->type == kTrackSpriteFrames)
        Sequence_CollectPassedMessages(embedded, w.instance ? w.instance->index : -1, Sequence_FramesPerSecond(), 0.0f,
                                       last, p, direction);
}

// Sequence tracks: the keyframes passed from the last head to the head, each naming a
// sequence. Origin mode adds the nested origin; full mode walks the nested tracks.
void NestedSequences(const TrackWalk& w, CSequenceBaseTrack* q, TrackEvalNode* node, float* matrix, float head,
                     float lastHead, float direction, bool reevaluated, bool fullMode)
{
    auto* store = Track_LinkedStore<CSequenceTrackKey>(q);
    if (!store || store->count == 0) return;
    const CSequence* outer = w.sequence;
    const float speed = outer->playbackSpeed;
    int32_t first[2], last[2];
    // The speed is passed without its sign, so a negative speed turns the direction round instead.
    // The passed keyframes come back as up to two index ranges, and a negative first index marks
    // an unused one.
    if (!store->GetKeysPassed(outer->loopmode, std::fabs(speed), outer->length, lastHead, head,
                              speed < 0 ? -direction : direction, first, last, false, false))
        return;
    TrackEvalValues& v = node->values;
    for (int r = 0; r < 2; ++r) {
        if (first[r] < 0) continue;
        // A range may run downwards: first 3 and last 1 visits 3, 2, 1. The end test sits after
        // the body, so a range of one keyframe is still visited.
        const int32_t step = first[r] <= last[r] ? 1 : -1;
        for (int32_t i = first[r];; i += step) {
            if (i < 0 || i >= store->count) break;
            auto* kf = store->keyframes[i];
            CSequenceTrackKey* key = kf->FirstKey();
            CSequence* nested = key ? Sequence_At(key->sequence) : nullptr;
            // A sequence already on the path would evaluate itself without end.
            if (nested && !SequenceTrackPath_Contains(nested->serial)) {
                // Keyframe, key and nested sequence all go on the path, so the same sequence
                // placed twice keeps separate audio and instance entries. The scope takes them off
                // again at the end of this pass.
                TrackPathScope scope(kf->serial);
                scope.Push(key->serial);
                scope.Push(nested->serial);
                const float span = SpanOf(store, i, outer->length);
                // Coverage is judged on the whole frame: a keyframe at 10 with span 5 covers head
                // 14.9 but not 15.2.
                const float whole = std::trunc(head);
                const bool covers = kf->frame <= whole && whole < kf->frame + span;
                // The origin pass takes in each passed keyframe, covering or not, and leaves the
                // nested tracks alone.
                if (!fullMode) {
                    if (reevaluated) AddOrigin(v, nested->xorigin, nested->yorigin);
                } else if (covers) {
                    v.nestedSequence = nested;
                    v.variant.ints.a = nested->index;
                    v.variant.ints.b = nested->index;
                    GC_WriteBarrier(node, nested);
                    const float rate = NestedRate(outer, nested);
                    auto local = [&](float h) { return (std::fmin(std::fmax(h, kf->frame), kf->frame + span) - kf->frame) * rate; };
                    float localHead = local(head);
                    float localLast = local(lastHead);
                    // The direction comes from the actual movement of the head, not from the
                    // caller's direction.
                    float dir = head < lastHead ? -1.0f : 1.0f, lastDir = dir;
                    bool finished = false, wrapped = false;
                    Sequence_WrapHeadPosition(nested, &localHead, &dir, &finished, &wrapped);
                    // The last head is wrapped alike: left unwrapped it would lie behind the
                    // head on every update after N's first loop, and the tracks below would
                    // take each update for a step backwards (restarting every voice).
                    Sequence_WrapHeadPosition(nested, &localLast, &lastDir, &finished, &wrapped);
                    // Only the sequence changes in the copy: element, instance and layer offset
                    // stay those of the outermost one, so nested audio and instances are recorded
                    // on the playing instance.
                    TrackWalk inner = w;
                    inner.sequence = nested;
                    Sequence_EvaluateTracks(inner, &node->firstChild, node, node, matrix, q, nested->tracks, localHead,
                                            localLast, dir, reevaluated);
                }
            }
            if (i == last[r]) break;
        }
    }
}

}  // namespace

float Sequence_FramesPerSecond()
{
    // Without a hook, or with a game speed of 0 or less, 30 is used, so callers can divide by the
    // result.
    const double fps = g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : 0.0;
    return fps > 0 ? static_cast<float>(fps) : 30.0f;
}

// Brings a head back into the sequence according to its loop mode. finished is reset here but
// wrapped is only ever set, so the caller must clear it first; with a null sequence neither is
// written.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped)
{
    if (!sequence) return;
    *finished = false;
    const float L = sequence->length;
    float h = *head;
    switch (sequence->loopmode) {
        case 0:
            if (h <= 0) {
                *head = 0;
                // An end counts as finished only when the head moves towards it, so a sequence
                // starting at 0 and playing forwards is not over at once.
                if (*direction < 0) *finished = *wrapped = true;
            } else if (h >= L) {
                *head = L;
                if (*direction > 0) *finished = *wrapped = true;
            }
            break;
        case 1:
            // The end itself belongs to the next round: with length 60, head 60 becomes 0, 65
            // becomes 5 and -5 becomes 55. The direction stays.
            if (h < 0 || h >= L) {
                *wrapped = true;
                *head = static_cast<float>(Wrap(h, L));
            }
            break;
        case 2:
            if (h < 0 || h >= L) {
                *wrapped = true;
                // A length of 0 or less has no end to bounce between: the head rests at 0.
                if (!(L > 0)) {
                    *head = 0;
                    break;
                }
                if (h < 0) h = -h;
                const double w = Wrap(h, L);
                const double n = std::trunc(static_cast<double>(h) / L);
                // An odd number of whole lengths means the head is on its way back. With length
                // 60, head 70 gives 50 going backwards, 130 gives 10 going forwards, and -5 is
                // mirrored to 5 going forwards.
                if (std::fmod(n, 2.0) != 0) {
                    *head = static_cast<float>(L - w);
                    *direction = -1;
                } else {
                    *head = static_cast<float>(w);
                    *direction = 1;
                }
            }
            break;
        default: break;
    }
}

void Sequence_BuildNodeTransform(float* m, float x, float y, float xscale, float yscale, float degrees, float xorigin,
                                 float yorigin)
{
    float r[16] = {xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (xorigin != 0 || yorigin != 0) {
        // The origin is scaled along with the content so that it ends up at zero: origin 16 at
        // scale 2 shifts by -32. The rotation that follows then turns about the origin.
        r[12] = -xorigin * xscale;
        r[13] = -yorigin * yscale;
    }
    float rot[16];
    Matrix_BuildRotationZ(rot, degrees);
    float rs[16];
    Matrix_Multiply(rs, r, rot);
    // The position is added after the rotation, so neither scale nor angle affects it.
    rs[12] += x;
    rs[13] += y;
    // A separate result is needed because m is both an input and the output. The callers in this
    // code start m as an identity.
    float out[16];
    Matrix_Multiply(out, m, rs);
    std::memcpy(m, out, sizeof out);
}

// Walks one list of sibling tracks alongside its list of nodes. link is the pointer where the next
// node belongs and owner the object containing that pointer, needed for the write barrier. matrix
// holds the parent's transform and is handed back unchanged.
void Sequence_EvaluateTracks(const TrackWalk& w, TrackEvalNode** link, TWObjectBase* owner, TWObjectBase* parent,
                             float* matrix, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                             float lastHead, float direction, bool force)
{
    if (!w.sequence) return;
    // Null at the top level, where the parent is the sequence instance and there are no values to
    // combine with.
    auto* parentNode = dynamic_cast<TrackEvalNode*>(parent);
    for (CSequenceBaseTrack* q = first; q; q = q->next) {
        // Tracks and nodes are chains of loads: the next ones' fields are asked for early.
        if (q->next) {
            __builtin_prefetch(&q->next->type);
            if (q->next->tracks) __builtin_prefetch(&q->next->tracks->type);
        }
        if (*link && (*link)->next) __builtin_prefetch(&(*link)->next->values);
        // Parameter tracks get no node: their values reach the parent track's node through
        // ApplyParameterTracks.
        if (q->type >= kTrackReal && q->type <= kTrackString) continue;
        if (!q->IsEnabled()) continue;
        TrackPathScope scope(q->serial);
        TrackEvalNode* node = *link;
        bool made = false;
        if (!node) {
            node = new TrackEvalNode(parentNode);
            *link = node;
            GC_WriteBarrier(owner, node);
            made = true;
        }
        if (node->track != q) {
            node->track = q;
            GC_WriteBarrier(node, q);
        }
        TrackEvalValues& v = node->values;
        // A node made now has never been evaluated, whatever its head says.
        const bool re = force || made || head != v.lastHeadPosition;
        if (re) {
            // A bit is set for each parameter the parent has not set, or holds; at the top level
            // all bits are set. A parent that set kind 5 without holding it clears bit 5.
            const uint32_t incoming =
                parentNode ? (~parentNode->values.setMask | parentNode->values.heldMask) : 0xFFFFFFFFu;
            q->ApplyParameterTracks(head, w.sequence->length, &v, incoming);
            v.lastHeadPosition = head;
        }
        if (q->type == kTrackGraphic) GraphicAtHead(w, q, v, head, lastHead, direction, re);
        // This first pass only gathers nested origins, which the transform below needs. The second
        // pass walks the nested tracks once the combined matrix is ready.
        if (q->type == kTrackSequence) NestedSequences(w, q, node, matrix, head, lastHead, direction, re, false);
        if (re) {
            // The transform is multiplied into what the matrix already holds, so without this
            // reset it would build up from one evaluation to the next.
            std::memcpy(v.matrix, kIdentity, sizeof kIdentity);
            Sequence_BuildNodeTransform(v.matrix, v.posx, v.posy, v.scalex, v.scaley, v.rotation, v.xorigin, v.yorigin);
            if (parentNode) {
                // The parent's transform subtracts its own origin; adding it here cancels that, so
                // a child at 0, 0 sits at the parent's position. Bit 1 of the parent track's
                // traits leaves the shift out.
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    v.matrix[12] += parentNode->values.xorigin;
                    v.matrix[13] += parentNode->values.yorigin;
                }
                CombineWithParent(v, parentNode->values);
            }
        }
        // The combined matrix serves this track's outputs and the tracks below it; a track
        // whose children are all parameter tracks (most graphic tracks) has neither.
        bool walkChildren = false;
        for (CSequenceBaseTrack* c = q->tracks; c && !walkChildren; c = c->next)
            walkChildren = !(c->type >= kTrackReal && c->type <= kTrackString);
        if (walkChildren || q->type == kTrackAudio || q->type == kTrackInstance || q->type == kTrackSequence) {
            float saved[16];
            // Siblings share one matrix, so it is put back after this track; otherwise each would
            // inherit the transform of the one before.
            std::memcpy(saved, matrix, sizeof saved);
            Matrix_Multiply(matrix, v.matrix, saved);
            if (q->type == kTrackAudio) Sequence_EvaluateAudioTrack(w, v, matrix, q, head, lastHead, direction);
            if (q->type == kTrackInstance) Sequence_EvaluateInstanceTrack(w, v, matrix, q, head, lastHead);
            if (q->type == kTrackSequence) NestedSequences(w, q, node, matrix, head, lastHead, direction, re, true);
            // Passing re as force makes the nodes below recompute whenever this one did, since
            // their values include its values.
            if (walkChildren)
                Sequence_EvaluateTracks(w, &node->firstChild, node, node, matrix, q, q->tracks, head, lastHead,
                                        direction, re);
            std::memcpy(matrix, saved, sizeof saved);
        }
        link = &node->next;
        owner = node;
    }
}

bool Sequence_UpdateInstance(CSequenceInstance* inst, CLayerSequenceElement* element, float layerX, float layerY,
                             float fps, int32_t layerId)
{
    const bool changed = element && element->changeBits != 0;
    // Finished or paused instances are skipped, except when the element was changed or a paused
    // one still needs its set-up.
    if (!changed && (inst->finished || (inst->paused && inst->tracksPrepared))) return false;
    inst->wrapped = 0;
    CSequence* seq = g_SequenceManager.GetSequence(inst->sequence);
    // Instance and audio tracks are set up on the first update, paused or not; an instance
    // whose sequence is gone counts as prepared all the same.
    if (!inst->tracksPrepared) {
        if (seq) {
            // The set-up pushes the same sequence serial as the evaluation further down, so the
            // entries it records are found again under the same path.
            TrackPathScope setup(seq->serial);
            SequenceInstance_UpdateInstanceTracks(inst, seq->tracks, kTrackOverrideNone, kTrackOverrideNone, layerId);
            // A Create event of a track instance may have destroyed this instance (kept in
            // memory by the update's hold) or removed the sequence.
            if (!Sequence_InstanceLive(inst)) return false;
            SequenceInstance_SetupAudioTracks(inst, seq->tracks);
        }
        inst->tracksPrepared = 1;
        seq = g_SequenceManager.GetSequence(inst->sequence);
    }
    if (!seq) return false;
    TrackPathScope scope(seq->serial);
    // Stored before the head moves, because audio, nested sequences and messages all work on the
    // step from the last head to the new one.
    inst->lastHeadPosition = inst->headPosition;
    if (!inst->paused && !inst->finished) {
        float s = seq->playbackSpeed;
        // Speed type 0 counts per second: 30 at 60 updates a second moves the head 0.5. Otherwise
        // the speed is the movement per update.
        if (seq->playbackSpeedType == 0) s /= fps;
        inst->headPosition += inst->speedScale * inst->headDirection * s;
    }
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(seq, &inst->headPosition, &inst->headDirection, &finished, &wrapped);
    inst->wrapped = wrapped ? 1 : 0;

    float m[16];
    std::memcpy(m, kIdentity, sizeof m);
    if (element) {
        const float x = layerX + element->x, y = layerY + element->y;
        // When nothing differs from the defaults the matrix stays an identity and the build is
        // spared.
        if (seq->xorigin != 0 || seq->yorigin != 0 || x != 0 || y != 0 || element->angle != 0 || element->xscale != 1 ||
            element->yscale != 1)
            Sequence_BuildNodeTransform(m, x, y, element->xscale, element->yscale, element->angle, seq->xorigin,
                                        seq->yorigin);
    } else if (seq->xorigin != 0 || seq->yorigin != 0) {
        Sequence_BuildNodeTransform(m, 0, 0, 1, 1, 0, seq->xorigin, seq->yorigin);
    }
    TrackWalk w;
    w.element = element;
    w.sequence = seq;
    w.instance = inst;
    w.layerX = layerX;
    w.layerY = layerY;
    Sequence_EvaluateTracks(w, &inst->activeTracks, inst, inst, m, nullptr, seq->tracks, inst->headPosition,
                            inst->lastHeadPosition, inst->headDirection, false);
    // The same for the Create events of instances the tracks made: the element went with it.
    if (!Sequence_InstanceLive(inst)) return false;
    // inst->finished still holds the previous update's answer here, so the step that reaches the
    // end delivers its keys too. Setting the flag earlier would lose them.
    if (!inst->paused && !inst->finished) Sequence_CollectInstanceKeys(inst, seq, element ? element->id : -1, fps);
    if (finished) {
        SequenceInstance_ReleaseTrackInstances(inst, false);
        TrackPathMap<AudioTrackState>& audio = inst->audioTracks;
        for (int i = 0; i < audio.Capacity(); ++i) {
            if (!audio.IsLive(i)) continue;
            AudioTrackState& a = audio.SlotAt(i)->value;
            if (a.voice >= 0) SequenceAudio().StopSound(a.voice);
            // Only the voice is forgotten; the entry and its emitter stay, unlike in ReleaseAudio.
            a.voice = -1;
        }
    }
    // Written in both directions: a changed element whose head was moved back from the end becomes
    // unfinished here and moves on from the next update.
    inst->finished = finished ? 1 : 0;
    if (element) element->changeBits = 0;
    return true;
}

void Sequence_UpdateRoom(CRoom* room)
{
    if (!room) return;
    // The lists are emptied before the walk, filled by the elements and run after the last one.
    // The hold lasts until the function returns, so it also covers the scripts run from the lists.
    Sequence_ResetPendingLists();
    SequenceHold hold;
    const float fps = Sequence_FramesPerSecond();
    // Scripts run inside the update (track instances' Create events) may change the list.
    const std::vector<int> ids = room->sequenceElements;
    for (int id : ids) {
        CLayer* layer = nullptr;
        // Looked up by id each time, since a script run for an earlier element may have removed
        // this one; an id that no longer leads to a sequence element is passed over.
        CLayerElementBase* e = Layer_FindElementById(room, id, &layer);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) continue;
        auto* se = static_cast<CLayerSequenceElement*>(e);
        CSequenceInstance* inst = g_SequenceManager.GetInstance(se->instanceSlot);
        if (!inst) continue;
        Sequence_UpdateInstance(inst, se, layer ? layer->x : 0.0f, layer ? layer->y : 0.0f, fps, layer ? layer->id : -1);
    }
    Sequence_RunPendingLists(room);
}

void SequenceInstance_Pause(CSequenceInstance* inst)
{
    if (!inst || inst->paused) return;
    inst->paused = 1;
    TrackPathMap<AudioTrackState>& audio = inst->audioTracks;
    for (int i = 0; i < audio.Capacity(); ++i) {
        if (!audio.IsLive(i)) continue;
        const int voice = audio.SlotAt(i)->value.voice;
        // Voices that are already paused are left alone.
        if (voice >= 0 && !SequenceAudio().IsPaused(voice)) SequenceAudio().PauseSound(voice);
    }
    SequenceInstance_ReleaseTrackInstances(inst, false);
}

void SequenceInstance_Play(CSequenceInstance* inst)
{
    if (!inst || !inst->paused) return;
    inst->paused = 0;
    TrackPathMap<AudioTrackState>& audio = inst->audioTracks;
    for (int i = 0; i < audio.Capacity(); ++i) {
        if (!audio.IsLive(i)) continue;
        const int voice = audio.SlotAt(i)->value.voice;
        // The counterpart of the pause: only paused voices are resumed, and entries without a
        // voice are skipped.
        if (voice >= 0 && SequenceAudio().IsPaused(voice)) SequenceAudio().ResumeSound(voice);
    }
}

float Sequence_SpriteFramesAt(CSequenceBaseTrack* track, float x)
{
    auto* s = track ? Track_LinkedStore<CSpriteFramesTrackKey>(track) : nullptr;
    if (!s || s->count == 0) return -1;
    // The last keyframe starting at or before x, then whether its span reaches x.
    int32_t lo = 0, hi = s->count - 1, at = -1;
    // With keyframes at 0, 4 and 8 and x 5, the middle one at 4 is noted, then 8 is too late and
    // the search ends on index 1. An x before the first keyframe leaves -1.
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (s->keyframes[mid]->frame <= x) {
            at = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (at < 0 || !s->Covers(at, x)) return -1;
    auto* kf = s->keyframes[at];
    auto* next = at + 1 < s->count ? s->keyframes[at + 1] : nullptr;
    CSpriteFramesTrackKey* key = kf->FirstKey();
    // A keyframe without a key borrows the image of the next one, or gives -1 if there is none.
    if (!key) {
        CSpriteFramesTrackKey* nk = next ? next->FirstKey() : nullptr;
        return nk ? static_cast<float>(nk->imageIndex) : -1.0f;
    }
    if (next) {
        CSpriteFramesTrackKey* nk = next->FirstKey();
        const float to = nk ? static_cast<float>(nk->imageIndex) : static_cast<float>(key->imageIndex);
        const float d = next->frame - kf->frame;
        // Runs linearly towards the next keyframe's image: image 2 at frame 10 and image 6 at
        // frame 20 give 4 at x 15. A next keyframe without a key keeps the image constant, and two
        // keyframes at the same frame avoid the division.
        const float t = d != 0 ? (x - kf->frame) / d : 0.0f;
        return static_cast<float>(key->imageIndex) + (to - static_cast<float>(key->imageIndex)) * t;
    }
    // The last keyframe has no target, so it advances by one image over its length: image 3 at
    // frame 20 with length 4 gives 3.5 at x 22. A zero length counts as 1.
    const float len = kf->length == 0 ? 1.0f : kf->length;
    return static_cast<float>(key->imageIndex) + (x - kf->frame) / len;
}

float Sequence_EmbeddedFrameAt(const CSequence* embedded, float head)
{
    if (!embedded) return 0;
    for (CSequenceBaseTrack* t = embedded->tracks; t; t = t->next)
        if (t->type == kTrackSpriteFrames) return Sequence_SpriteFramesAt(t, head);
    return 0;
}
