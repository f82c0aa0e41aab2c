#include "sequences/sequence_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/sprite.h"
#include "core/matrix.h"
#include "core/number_cast.h"
#include "core/overlay_markers.h"
#include "gfx/colour.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_states.h"
#include "gfx/primitives.h"
#include "gfx/text_draw.h"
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

// ---- the clip procedure -------------------------------------------------------------------
// The nine render states a clip level sets: stencil reference, enable, function, pass
// operation, colour write, depth write, alpha test, alpha reference, alpha function.
constexpr unsigned kClipStates[9] = {30, 25, 29, 28, 24, 4, 5, 10, 11};
enum ClipSlot { kRef, kEnable, kFunc, kPass, kColourWrite, kDepthWrite, kAlphaTest, kAlphaRef, kAlphaFunc };
constexpr int kUnset = static_cast<int>(0xCAFEBABEu);

struct ClipRecord {
    int v[9] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
};
// The open levels, innermost last, and the states saved when the first level opened.
std::vector<ClipRecord> g_ClipLevels;
ClipRecord g_ClipSaved;

void SetClipState(int slot, int value)
{
    if (value == kUnset || GR_D3D_GetRenderState(kClipStates[slot]) == value) return;
    GR_D3D_FlushVertices();
    GR_D3D_SetRenderState(kClipStates[slot], value);
}
void ApplyClip(const ClipRecord& r)
{
    for (int i = 0; i < 9; ++i) SetClipState(i, r.v[i]);
}

// The states a level's subject is drawn with: the stencil test passes where the value is the
// level's (at least 1 at the first level), values are kept, colour and depth are written as
// before the first level, and the alpha states are the saved ones.
ClipRecord SubjectStates(int level)
{
    ClipRecord r;
    r.v[kRef] = level;
    r.v[kFunc] = level < 2 ? 4 : 3;
    r.v[kPass] = 1;
    r.v[kColourWrite] = g_ClipSaved.v[kColourWrite];
    r.v[kDepthWrite] = g_ClipSaved.v[kDepthWrite];
    if (g_ClipSaved.v[kAlphaTest] == 0) {
        r.v[kAlphaTest] = 0;
        r.v[kAlphaRef] = g_ClipSaved.v[kAlphaRef];
        r.v[kAlphaFunc] = g_ClipSaved.v[kAlphaFunc];
    }
    return r;
}

// Draws `subject` clipped to what `mask` draws; levels nest. The stencil holds, at every pixel,
// the number of open levels whose masks cover it, and is back to 0 when the first level ends:
// - the first level's mask writes 1 where the value is below 1; a nested level's mask counts
//   up only where its parent's value is (a nested subject never shows outside an outer mask);
// - a subject keeps the values, so drawing its mask again finds exactly the values it wrote
//   (counted up, a subject's pixels would carry values above the level past the clean-up),
//   and it writes colour at every level (a nested subject with colour off never showed);
// - drawing the mask again takes its pixels back to the parent's value;
// - the level that ends is the innermost, and its parent's subject states come back, so what
//   the outer subject draws after a nested clip still shows.
// The states are put back on every way out.
template <typename Mask, typename Subject>
void DrawClipped(Mask&& mask, Subject&& subject)
{
    if (g_ClipLevels.empty()) {
        for (int i = 0; i < 9; ++i) g_ClipSaved.v[i] = GR_D3D_GetRenderState(kClipStates[i]);
        SetClipState(kEnable, 1);
    }
    const int level = static_cast<int>(g_ClipLevels.size()) + 1;
    ClipRecord marking;
    marking.v[kRef] = level < 2 ? level : level - 1;
    marking.v[kFunc] = level < 2 ? 5 : 3;
    marking.v[kPass] = level < 2 ? 3 : 7;
    marking.v[kColourWrite] = 0;
    marking.v[kDepthWrite] = 0;
    ApplyClip(marking);
    g_ClipLevels.push_back(marking);
    struct Close {
        ~Close()
        {
            GR_D3D_FlushVertices();
            g_ClipLevels.pop_back();
            if (g_ClipLevels.empty())
                ApplyClip(g_ClipSaved);
            else
                ApplyClip(SubjectStates(static_cast<int>(g_ClipLevels.size())));
        }
    } close;
    const bool alphaWasOff = g_ClipSaved.v[kAlphaTest] == 0;
    auto alphaForMask = [&] {
        if (!alphaWasOff) return;
        SetClipState(kAlphaTest, 1);
        SetClipState(kAlphaRef, 0);
        SetClipState(kAlphaFunc, 5);
    };
    alphaForMask();
    mask();
    ApplyClip(SubjectStates(level));
    subject();
    alphaForMask();
    SetClipState(kRef, level);
    SetClipState(kPass, level < 2 ? 2 : 8);
    SetClipState(kFunc, 3);
    SetClipState(kColourWrite, 0);
    SetClipState(kDepthWrite, 0);
    mask();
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
    auto* store = Track_LinkedStore<CGraphicTrackKey>(q);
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
        colour |= static_cast<int>(Num_ClampToByte((v.colormultiply[i] + v.coloradd[i]) * channel)) << (8 * i);
    }
    const float alpha = std::max(0.0f, std::min(1.0f, (v.colormultiply[3] + v.coloradd[3]) * c.element->alpha));
    const float lx = c.layer ? c.layer->x : 0.0f, ly = c.layer ? c.layer->y : 0.0f;
    float x = static_cast<float>(sprite->xOrigin) + lx, y = static_cast<float>(sprite->yOrigin) + ly;
    // A nine-slice sprite takes the track's scale into its own size, so its corners keep their
    // pixels: the scales leave the world matrix for the draw, and come back after it.
    const float* m = v.matrix;
    const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const float sy = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
    if (sprite->NineSliceEnabled() && sx > 0 && sy > 0 && (std::fabs(sx - 1) > 0.001f || std::fabs(sy - 1) > 0.001f)) {
        WorldScope world;
        float unscaled[16];
        GR_D3D_GetMatrix(kMatrixWorld, unscaled);
        for (int k = 0; k < 4; ++k) {
            unscaled[k] /= sx;
            unscaled[4 + k] /= sy;
        }
        GR_D3D_SetMatrix(kMatrixWorld, unscaled);
        sprite->Draw(frame, x * sx, y * sy, sx, sy, 0, colour, alpha);
        return;
    }
    sprite->Draw(frame, x, y, 1, 1, 0, colour, alpha);
}

void DrawNested(const DrawContext& c, CSequenceBaseTrack* q, TrackEvalNode* node, float h, float prevHead,
                const CSequence* parent)
{
    auto* store = Track_LinkedStore<CSequenceTrackKey>(q);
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

int ElementColour(const DrawContext& c, const TrackEvalValues& v, float* alpha)
{
    const uint32_t blend = c.element->blend;
    int colour = 0;
    for (int i = 0; i < 3; ++i) {
        const float channel = static_cast<float>((blend >> (8 * i)) & 0xFF);
        colour |= static_cast<int>(Num_ClampToByte((v.colormultiply[i] + v.coloradd[i]) * channel)) << (8 * i);
    }
    *alpha = std::max(0.0f, std::min(1.0f, (v.colormultiply[3] + v.coloradd[3]) * c.element->alpha));
    return colour;
}

void DrawText(const DrawContext& c, CSequenceBaseTrack* q, const TrackEvalValues& v, float h, const CSequence* seq)
{
    auto* store = Track_LinkedStore<CTextTrackKey>(q);
    if (!store) return;
    const int32_t at = store->FindKeyframeIndex(h, seq->length);
    if (at < 0) return;
    CTextTrackKey* key = store->keyframes[at]->FirstKey();
    if (!key || !key->text) return;
    const int savedFont = GR_Text_GetFont();
    const int32_t savedColour = GR_GetColour();
    const float savedAlpha = GR_GetAlpha();
    struct Restore {
        int font;
        int32_t colour;
        float alpha;
        ~Restore()
        {
            GR_Text_SetFont(font);
            GR_SetColour(colour);
            GR_SetAlpha(alpha);
        }
    } restore{savedFont, savedColour, savedAlpha};
    // The overlay's bars count the text track's time as they count other text drawing; the
    // layout routines it draws through open no marker of their own.
    OverlayMarkerScope marker(kMarkerText, "Text");
    GR_Text_SetFont(key->fontIndex);
    float alpha = 1;
    GR_SetColour(ElementColour(c, v, &alpha));
    GR_SetAlpha(alpha);
    const bool sized = v.setMask & (1u << 20);
    const float frameW = sized ? v.variant.frameSize.x : -1.0f, frameH = sized ? v.variant.frameSize.y : -1.0f;
    const float charSpacing = (v.setMask & (1u << 21)) ? v.characterSpacing : 0.0f;
    const float lineSpacing = (v.setMask & (1u << 22)) ? v.lineSpacing : 0.0f;
    const float paragraphSpacing = (v.setMask & (1u << 23)) ? v.paragraphSpacing : 0.0f;
    GR_Text_SelectFont();
    TextLines lines;
    float widest = 0, height = 0;
    GR_Text_LayoutLines(key->text, &lines, static_cast<int>(frameW), static_cast<int>(frameH), key->alignment,
                        key->wrap != 0, charSpacing, lineSpacing, paragraphSpacing, &widest, &height);
    struct FreeLines {
        TextLines* l;
        ~FreeLines() { GR_Text_FreeLines(l); }
    } freeLines{&lines};
    auto text = [&] { GR_Text_DrawLayout(0, 0, &lines, charSpacing, 0, 0); };
    if (key->wrap && (widest > frameW + 2 || height > frameH + 2)) {
        auto box = [&] {
            const int32_t savedC = GR_GetColour();
            const float savedA = GR_GetAlpha();
            GR_SetAlpha(1);
            GR_DrawRectangleColour(0, 0, frameW + 1, frameH + 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
            GR_D3D_FlushVertices();
            GR_SetColour(savedC);
            GR_SetAlpha(savedA);
        };
        DrawClipped(box, text);
    } else {
        text();
    }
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

// A clip-mask track: its first mask and subject children, each drawn with its node's
// transform and its own children (the track pushed while drawn).
void DrawClipMask(const DrawContext& c, CSequenceBaseTrack* q, TrackEvalNode* node, float head, float prevHead,
                  float direction, CSequence* sequence)
{
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    for (CSequenceBaseTrack* t = q->tracks; t; t = t->next) {
        if (!mask && t->type == kTrackClipMaskMask) mask = t;
        if (!subject && t->type == kTrackClipMaskSubject) subject = t;
    }
    TrackEvalNode* maskNode = mask ? NodeFor(node->firstChild, nullptr, mask) : nullptr;
    TrackEvalNode* subjectNode = subject ? NodeFor(node->firstChild, nullptr, subject) : nullptr;
    if (!maskNode || !subjectNode || !mask->IsEnabled() || !subject->IsEnabled()) return;
    auto part = [&](CSequenceBaseTrack* t, TrackEvalNode* n) {
        return [&c, t, n, head, prevHead, direction, sequence] {
            TrackPathScope scope(t->serial);
            WorldScope world;
            world.PreMultiply(n->values.matrix);
            DrawTrackList(c, t->tracks, n->firstChild, head, prevHead, direction, sequence);
        };
    };
    DrawClipped(part(mask, maskNode), part(subject, subjectNode));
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
        if (q->type == kTrackClipMask) {
            DrawClipMask(c, q, node, head, prevHead, direction, sequence);
            continue;
        }
        switch (q->type) {
            case kTrackText: DrawText(c, q, node->values, head, sequence); break;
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
