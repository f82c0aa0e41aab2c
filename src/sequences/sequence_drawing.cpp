#include "sequences/sequence_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/sprite.h"
#include "core/matrix.h"
#include "gfx/gpu_states.h"
#include "layers/layer_records.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/track_outputs.h"
#include "sequences/tracks.h"

namespace {

struct DrawContext {
    const float* rect;
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
};

// Restores the world matrix it saw when it was made.
class WorldScope {
public:
    WorldScope() { GR_D3D_GetMatrix(kMatrixWorld, m_saved); }
    ~WorldScope() { GR_D3D_SetMatrix(kMatrixWorld, m_saved); }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
    // The world matrix becomes m x the saved one.
    void PreMultiply(const float* m) const
    {
        float out[16];
        Matrix_Multiply(out, m, m_saved);
        GR_D3D_SetMatrix(kMatrixWorld, out);
    }

private:
    float m_saved[16];
};

template <typename K>
CKeyFrameStore<K>* LinkedStore(CSequenceBaseTrack* track)
{
    CSequenceBaseTrack* end = track->LinkChainEnd();
    return dynamic_cast<CKeyFrameStore<K>*>(end ? end->GetKeyframeStore() : track->GetKeyframeStore());
}

void DrawTrackList(const DrawContext& c, CSequenceBaseTrack* first, TrackEvalNode* state, float head, float prevHead,
                   float direction, CSequence* sequence);

void DrawSequenceTracks(const DrawContext& c, TrackEvalNode* state, float head, float prevHead, float direction,
                        CSequence* sequence, bool skipOrigin)
{
    if (!sequence) return;
    WorldScope world;
    if (!skipOrigin && (sequence->xorigin != 0 || sequence->yorigin != 0)) {
        float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -sequence->xorigin, -sequence->yorigin, 0, 1};
        world.PreMultiply(t);
    }
    DrawTrackList(c, sequence->tracks, state, head, prevHead, direction, sequence);
}

void DrawGraphic(const DrawContext& c, CSequenceBaseTrack* q, const TrackEvalValues& v, float h, float prevHead,
                 const CSequence* seq)
{
    auto* store = LinkedStore<CGraphicTrackKey>(q);
    if (!store) return;
    const int32_t at = store->FindKeyframeIndex(h, seq->length);
    if (at < 0) return;
    auto* kf = store->keyframes[at];
    CGraphicTrackKey* key = kf->FirstKey();
    CSprite* sprite = key ? Sprite_Get(key->spriteIndex) : nullptr;
    if (!sprite) return;
    float frame = 0;
    if (sprite->frameCount >= 2) {
        const float t = std::fmin(std::fmax(h, kf->frame), kf->frame + store->SpanOf(at)) - kf->frame;
        const CSequence* embedded = Sequence_GetSpriteSequence(key->spriteIndex);
        double rate = 1;
        if (embedded) {
            if (seq->playbackSpeed != 0)
                rate = embedded->playbackSpeedType == 1
                           ? embedded->playbackSpeed * (Sequence_FramesPerSecond() / seq->playbackSpeed)
                           : embedded->playbackSpeed / seq->playbackSpeed;
        } else if (sprite->playbackSpeed != 0) {
            rate = sprite->playbackSpeed;
            if (sprite->playbackSpeedType == 0 && seq->playbackSpeed != 0) rate /= seq->playbackSpeed;
        }
        double frames = rate * t;
        if ((v.flags & 4) && v.frame >= 0) frames = v.frame * rate;
        if (v.flags & 8) {
            frame = std::clamp(v.imageindex, 0.0f, static_cast<float>(sprite->frameCount - 1));
        } else if (embedded) {
            float f = static_cast<float>(frames), dir = h < prevHead ? -1.0f : 1.0f;
            bool finished = false, wrapped = false;
            Sequence_WrapHeadPosition(embedded, &f, &dir, &finished, &wrapped);
            frame = Sequence_EmbeddedFrameAt(embedded, f);
        } else {
            frame = static_cast<float>(Sequence_WrapSpriteFrame(frames, sprite->frameCount));
        }
    }
    const uint32_t blend = c.element->blend;
    int colour = 0;
    for (int i = 0; i < 3; ++i) {
        const float channel = static_cast<float>((blend >> (8 * i)) & 0xFF);
        const float value = std::clamp((v.colormultiply[i] + v.coloradd[i]) * channel, 0.0f, 255.0f);
        colour |= static_cast<int>(value) << (8 * i);
    }
    const float alpha = std::max(0.0f, std::min(1.0f, (v.colormultiply[3] + v.coloradd[3]) * c.element->alpha));
    const float lx = c.layer ? c.layer->x : 0.0f, ly = c.layer ? c.layer->y : 0.0f;
    sprite->Draw(frame, static_cast<float>(sprite->xOrigin) + lx, static_cast<float>(sprite->yOrigin) + ly, 1, 1, 0,
                 colour, alpha);
}

void DrawNested(const DrawContext& c, CSequenceBaseTrack* q, TrackEvalNode* node, float h, float prevHead,
                const CSequence* parent)
{
    auto* store = LinkedStore<CSequenceTrackKey>(q);
    if (!store) return;
    const int32_t at = store->FindKeyframeIndex(h, parent->length);
    if (at < 0) return;
    auto* kf = store->keyframes[at];
    CSequenceTrackKey* key = kf->FirstKey();
    CSequence* nested = key ? Sequence_At(key->sequence) : nullptr;
    // A sequence already on the path would draw itself without end.
    if (!nested || SequenceTrackPath_Contains(nested->serial)) return;
    TrackPathScope scope(kf->serial);
    scope.Push(key->serial);
    scope.Push(nested->serial);
    const float span = store->SpanOf(at);
    const float whole = std::trunc(h);
    if (!(kf->frame <= whole && whole < kf->frame + span)) return;
    float rate = 1;
    if (parent->playbackSpeed != 0)
        rate = parent->playbackSpeedType == 1 ? nested->playbackSpeed : nested->playbackSpeed / parent->playbackSpeed;
    if (node->values.flags & 4) rate *= node->values.imagespeed;
    auto local = [&](float x) { return (std::fmin(std::fmax(x, kf->frame), kf->frame + span - 1) - kf->frame) * rate; };
    float localHead = local(h);
    const float localPrev = local(prevHead);
    float dir = h < prevHead ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(nested, &localHead, &dir, &finished, &wrapped);
    DrawSequenceTracks(c, node->firstChild, localHead, localPrev, dir, nested, true);
}

// The node the walk made for q in the list starting at `list`: normally the next one in
// order; a track disabled after its node was made leaves that node behind, so a node for
// another track is passed over by a search.
TrackEvalNode* NodeFor(TrackEvalNode* list, TrackEvalNode* expected, CSequenceBaseTrack* q)
{
    if (expected && expected->track == q) return expected;
    for (TrackEvalNode* n = list; n; n = n->next)
        if (n->track == q) return n;
    return nullptr;
}

void DrawTrackList(const DrawContext& c, CSequenceBaseTrack* first, TrackEvalNode* state, float head, float prevHead,
                   float direction, CSequence* sequence)
{
    TrackEvalNode* const list = state;
    TrackEvalNode* expected = state;
    for (CSequenceBaseTrack* q = first; q; q = q->next) {
        if (q->type >= kTrackReal && q->type <= kTrackString) continue;
        if (!q->IsEnabled()) continue;
        TrackEvalNode* node = NodeFor(list, expected, q);
        if (node) expected = node->next;
        if (!q->IsVisible()) continue;
        if (q->type == kTrackClipMaskMask || q->type == kTrackClipMaskSubject || !node) continue;
        TrackPathScope scope(q->serial);
        WorldScope world;
        world.PreMultiply(node->values.matrix);
        switch (q->type) {
            case kTrackGraphic: DrawGraphic(c, q, node->values, head, prevHead, sequence); break;
            case kTrackSequence: DrawNested(c, q, node, head, prevHead, sequence); break;
            case kTrackInstance: Sequence_DrawInstanceTrack(c.instance, q, head, sequence->length); break;
            default: break;
        }
        if (q->tracks) DrawTrackList(c, q->tracks, node->firstChild, head, prevHead, direction, sequence);
    }
}

}  // namespace

int Sequence_WrapSpriteFrame(double frames, int frameCount)
{
    if (frameCount <= 0 || !std::isfinite(frames)) return 0;
    const double whole = std::trunc(frames);
    // Far beyond any int: only the remainder matters.
    const double r = std::fmod(whole, static_cast<double>(frameCount));
    int f = static_cast<int>(r);
    if (f < 0) f += frameCount;
    return f;
}

void Sequence_DrawElement(const float rect[4], CLayer* layer, CLayerSequenceElement* element)
{
    if (!element) return;
    CSequenceInstance* inst = g_SequenceManager.GetInstance(element->instanceSlot);
    if (!inst || !inst->activeTracks) return;
    CSequence* seq = g_SequenceManager.GetSequence(inst->sequence);
    if (!seq) return;
    DrawContext c{rect, layer, element, inst};
    WorldScope world;
    if (element->x != 0 || element->y != 0 || element->angle != 0 || element->xscale != 1 || element->yscale != 1) {
        float m[16] = {element->xscale, 0, 0, 0, 0, element->yscale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float rot[16], out[16];
        Matrix_BuildRotationZ(rot, element->angle);
        Matrix_Multiply(out, m, rot);
        out[12] = element->x;
        out[13] = element->y;
        world.PreMultiply(out);
    }
    TrackPathScope scope(seq->serial);
    DrawSequenceTracks(c, inst->activeTracks, inst->headPosition, inst->lastHeadPosition, inst->headDirection, seq, false);
}
