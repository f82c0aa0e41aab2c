#include "sequences/tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/console.h"
#include "core/number_cast.h"
#include "sequences/sequence_properties.h"
#include "sequences/sequence_managers.h"

namespace {

CHashMap<int32_t, CSequenceBaseTrack*> g_TrackMap(128);
int32_t g_NextTrackId = 0;

TWObjectBase* g_TrackProto = nullptr;
TWObjectBase* g_RealTrackProto = nullptr;
TWObjectBase* g_ColourTrackProto = nullptr;
TWObjectBase* g_ClipMaskProto = nullptr;

struct SubTypeName {
    const char* name;
    int32_t kind;
};
const SubTypeName kSubTypes[] = {
    {"position", 14},         {"scale", 15},          {"gain", 5},
    {"pitch", 6},             {"falloff", 7},         {"rotation", 8},
    {"blend_add", 9},         {"blend_multiply", 10}, {"mask", 12},
    {"subject", 13},          {"origin", 16},         {"image_speed", 17},
    {"image_index", 18},      {"image_angle", 8},     {"image_blend", 10},
    {"frameSize", 20},        {"frame_size", 20},     {"characterSpacing", 21},
    {"character_spacing", 21}, {"lineSpacing", 22},   {"line_spacing", 22},
    {"paragraphSpacing", 23}, {"paragraph_spacing", 23},
};

}  // namespace

// ---- global track map ------------------------------------------------------------------------------
CSequenceBaseTrack* Track_Find(int32_t id)
{
    auto* e = g_TrackMap.Find(id);
    return e ? e->v : nullptr;
}
int32_t Track_MapCount() { return g_TrackMap.Count(); }
int32_t Track_NextId() { return g_NextTrackId; }
void Track_ResetIds()
{
    // Collected first: leaving the map moves its entries.
    std::vector<CSequenceBaseTrack*> live;
    for (int i = 0; i < g_TrackMap.Capacity(); ++i)
        if (g_TrackMap.IsLive(i) && g_TrackMap.Cell(i)->v) live.push_back(g_TrackMap.Cell(i)->v);
    for (CSequenceBaseTrack* t : live) t->ReleaseFromTables();
    g_NextTrackId = 0;
}

int32_t Track_SubTypeFromName(const char* name)
{
    if (!name) return 0;
    for (const SubTypeName& s : kSubTypes)
        if (strcasecmp(name, s.name) == 0) return s.kind;
    return 0;
}

CSequenceBaseTrack* Track_Create(int32_t type)
{
    switch (type) {
        case kTrackGraphic: return new CSequenceGraphicTrack();
        case kTrackAudio: return new CSequenceAudioTrack();
        case kTrackReal: return new CSequenceRealTrack();
        case kTrackColour: return new CSequenceColorTrack();
        case kTrackBool: return new CSequenceBoolTrack();
        case kTrackString: return new CSequenceStringTrack();
        case kTrackSequence: return new CSequenceSequenceTrack();
        case kTrackClipMask: return new CSequenceClipMaskTrack();
        case kTrackClipMaskMask: return new CSequenceClipMask_MaskTrack();
        case kTrackClipMaskSubject: return new CSequenceClipMask_SubjectTrack();
        case kTrackGroup: return new CSequenceGroupTrack();
        case kTrackSpriteFrames: return new CSequenceSpriteFramesTrack();
        case kTrackInstance: return new CSequenceInstanceTrack();
        case kTrackText: return new CSequenceTextTrack();
        default: return nullptr;
    }
}

// ---- base track ------------------------------------------------------------------------------------
CSequenceBaseTrack::CSequenceBaseTrack()
{
    objectKind = kSeqKindTrack;
    id = g_NextTrackId++;
    m_inMap = g_TrackMap.Insert(id, this);
}

CSequenceBaseTrack::~CSequenceBaseTrack()
{
    const bool owns = Sequence_OwnsChildren();
    if (owns) ReleaseFromTables();
    MemoryManager::Free(curves);
    curves = nullptr;
    curveCount = curveCapacity = 0;
    if (tags) {
        for (int i = 0; i < tags->Capacity(); ++i)
            if (tags->IsLive(i)) delete tags->Cell(i)->v;
        delete tags;
        tags = nullptr;
    }
    if (owns) {
        for (CSequenceBaseTrack* t = tracks; t;) {
            CSequenceBaseTrack* n = t->next;
            delete t;
            t = n;
        }
    }
    tracks = lastChildTrack = nullptr;
    MemoryManager::Free(name);
    name = nullptr;
}

void CSequenceBaseTrack::ReleaseFromTables()
{
    for (int32_t i = 0; i < curveCount; ++i) {
        CAnimCurve* c = curves[i];
        if (!c || !g_AnimCurveManager.Contains(c)) continue;
        if (Sequence_OwnsChildren())
            g_AnimCurveManager.FreeCurve(c);
        else
            g_AnimCurveManager.Forget(c);
        if (Sequence_OwnsChildren()) curves[i] = nullptr;
    }
    if (m_inMap) {
        auto* e = g_TrackMap.Find(id);
        if (e && e->v == this) g_TrackMap.Remove(id);
        m_inMap = false;
    }
}

bool CSequenceBaseTrack::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    for (int32_t i = 0; i < curveCount; ++i) GC_MarkObject(curves[i], false);
    GC_MarkObject(parentTrack, false);
    GC_MarkObject(tracks, false);
    GC_MarkObject(next, false);
    CSequenceBaseTrack* linked = GetLinkedTrack();
    CSequenceBaseTrack* end = LinkChainEnd();
    GC_MarkObject(end ? end->GetKeyframeStore() : GetKeyframeStore(), false);
    GC_MarkObject(linked, false);
    return true;
}

bool CSequenceClipMaskTrack::Mark(uint32_t* markBits, int bitCount)
{
    if (!CSequenceBaseTrack::Mark(markBits, bitCount)) return false;
    if (!GetLinkedTrack()) {
        GC_MarkObject(mask, false);
        GC_MarkObject(subject, false);
    }
    return true;
}

void CSequenceBaseTrack::Free(bool keepMap)
{
    ReleaseFromTables();
    CSequenceBaseClass::Free(keepMap);
}

void CSequenceBaseTrack::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    // The collector thread: the tables were left in PreFree, on the main thread.
    CSequenceBaseClass::FreeDeferred(keepMap, deferList);
}

void CSequenceBaseTrack::PreFree()
{
    ReleaseFromTables();
    TWObjectBase::PreFree();
}

void CSequenceBaseTrack::SetupPrototype()
{
    int rows = 0;
    const PropertyEntry* table = Track_Properties(type, &rows);
    switch (type) {
        case kTrackReal:
            Sequence_SetupClass(this, &g_RealTrackProto, "SequenceRealTrack", nullptr, table, rows);
            break;
        case kTrackColour:
            Sequence_SetupClass(this, &g_ColourTrackProto, "SequenceColourTrack", "SequenceColourPrototype", table,
                                rows);
            break;
        case kTrackClipMask:
            Sequence_SetupClass(this, &g_ClipMaskProto, "SequenceClipMaskTrack", nullptr, table, rows);
            break;
        default: Sequence_SetupClass(this, &g_TrackProto, "SequenceTrack", nullptr, table, rows); break;
    }
}

void CSequenceBaseTrack::AddOwnedCurve(CAnimCurve* curve)
{
    if (curveCount == curveCapacity) {
        const int32_t cap = curveCapacity == 0 ? 1 : curveCapacity * 2;
        auto* grown = static_cast<CAnimCurve**>(
            MemoryManager::ReAlloc(curves, static_cast<int>(sizeof(CAnimCurve*)) * cap, __FILE__, __LINE__));
        if (!grown) return;
        curves = grown;
        curveCapacity = cap;
    }
    curves[curveCount++] = curve;
    GC_WriteBarrier(this, curve);
}

CAnimCurve* CSequenceBaseTrack::FindOwnedCurve(int32_t curveIndex) const
{
    for (int32_t i = 0; i < curveCount; ++i)
        if (curves[i] && curves[i]->index == curveIndex) return curves[i];
    return nullptr;
}

void CSequenceBaseTrack::AddTrack(CSequenceBaseTrack* track)
{
    if (!track) return;
    track->prev = nullptr;
    track->next = tracks;
    track->parentTrack = this;
    if (tracks) tracks->prev = track;
    tracks = track;
    if (!lastChildTrack) lastChildTrack = track;
    GC_WriteBarrier(this, track);
}

TrackTag* CSequenceBaseTrack::FindTagInMap(int32_t tagType) const
{
    auto* e = tags->Find(tagType);
    return e ? e->v : nullptr;
}

void CSequenceBaseTrack::SetTag(TrackTag* tag)
{
    if (!tag) return;
    if (!tags) tags = new CHashMap<int32_t, TrackTag*>(8);
    if (auto* e = tags->Find(tag->type)) {
        delete e->v;
        e->v = tag;
        return;
    }
    if (!tags->Insert(tag->type, tag)) delete tag;
}

void CSequenceBaseTrack::RemoveTag(int32_t tagType)
{
    if (!tags) return;
    if (auto* e = tags->Find(tagType)) {
        delete e->v;
        tags->Remove(tagType);
    }
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack()
{
    auto* link = static_cast<TagLink*>(FindTag(0));
    if (!link) return nullptr;
    // The cache is checked against the map: a target that left it is no longer linked.
    link->target = Track_Find(link->targetId);
    return link->target;
}

CSequenceBaseTrack* CSequenceBaseTrack::FollowLinkChain()
{
    CSequenceBaseTrack* t = this;
    CSequenceBaseTrack* seen[64];
    int n = 0;
    for (;;) {
        CSequenceBaseTrack* next = t->GetLinkedTrack();
        if (!next) return t;
        for (int i = 0; i < n; ++i)
            if (seen[i] == next) return t;
        if (next == this) return t;
        if (n == 64) return t;
        seen[n++] = t;
        t = next;
    }
}

void CSequenceBaseTrack::UpdateSubTypeFromName() { subType = Track_SubTypeFromName(name); }

// ---- parameter tracks ------------------------------------------------------------------------------
void CSequenceParameterTrack::ResetRow(int32_t row)
{
    if (row < 0) return;
    if (static_cast<size_t>(row) >= sampleRows.size()) sampleRows.resize(static_cast<size_t>(row) + 1);
    SampleRow& r = sampleRows[static_cast<size_t>(row)];
    r.samples.clear();
    r.count = 0;
    r.hint = -2;
}

CurveSample* CSequenceParameterTrack::AppendSample(int32_t row)
{
    if (row < 0) return nullptr;
    if (static_cast<size_t>(row) >= sampleRows.size() || sampleRows[static_cast<size_t>(row)].count < 0) ResetRow(row);
    SampleRow& r = sampleRows[static_cast<size_t>(row)];
    r.samples.push_back(CurveSample{0.0f, 0.0f});
    r.count = static_cast<int32_t>(r.samples.size());
    r.hint = -2;
    return &r.samples.back();
}

const CurveSample* CSequenceParameterTrack::RowSamples(int32_t row, int32_t* count) const
{
    *count = 0;
    if (row < 0 || static_cast<size_t>(row) >= sampleRows.size()) return nullptr;
    const SampleRow& r = sampleRows[static_cast<size_t>(row)];
    if (r.count <= 0) return nullptr;
    *count = r.count;
    return r.samples.data();
}

void CSequenceParameterTrack::FindRowOrder(SampleRow& r)
{
    const CurveSample* s = r.samples.data();
    r.hint = 0;
    for (int32_t i = 0; i + 1 < r.count; ++i)
        if (!(s[i].x <= s[i + 1].x)) {
            r.hint = -1;
            return;
        }
}

bool CSequenceParameterTrack::RebuildAndEvaluateRow(int32_t row, float x, float sequenceLength, float* out)
{
    int32_t n = 0;
    RowSamples(row, &n);
    bool rebuild = n == 0;
    const int32_t now = Sequence_ChangeCounter();
    if (!rebuild && rowQueryStamp != now) {
        rowQueryStamp = now;
        rebuild = IsStoreChangedSince(rowStamp);
    }
    if (rebuild) {
        for (int32_t r = 0; r < static_cast<int32_t>(sampleRows.size()); ++r)
            if (r != row && sampleRows[static_cast<size_t>(r)].count >= 0) BuildRow(r, sequenceLength);
        BuildRow(row, sequenceLength);
        rowStamp = std::max(rowStamp, GetStoreStamp());
    }
    RowSamples(row, &n);
    if (n == 0) return false;
    SampleAt(sampleRows[static_cast<size_t>(row)], x, out);
    return true;
}

bool CSequenceParameterTrack::IntegrateRow(int32_t row, float a, float b, float* out)
{
    IKeyframeStore* store = GetKeyframeStore();
    if (!IsEnabled() || !store || store->GetKeyframeCount() == 0) return false;
    int32_t n = 0;
    const CurveSample* s = RowSamples(row, &n);
    if (n == 0) return false;
    if (b <= a) return *out = 0.0f, true;
    if (n == 1) return *out = std::max(0.0f, (b - a) * s[0].y), true;
    double area = 0.0;
    // Before the first sample and after the last: their values held.
    if (a < s[0].x) area += (std::min(b, s[0].x) - a) * static_cast<double>(s[0].y);
    if (b > s[n - 1].x) area += (b - std::max(a, s[n - 1].x)) * static_cast<double>(s[n - 1].y);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const float l = s[i].x, r = s[i + 1].x;
        const float from = std::max(a, l), to = std::min(b, r);
        if (to <= from) continue;
        if (interpolation == 1 && r > l) {
            const double slope = (static_cast<double>(s[i + 1].y) - s[i].y) / (static_cast<double>(r) - l);
            const double v0 = s[i].y + slope * (from - l), v1 = s[i].y + slope * (to - l);
            area += (to - from) * (v0 + v1) * 0.5;
        } else {
            area += (to - from) * static_cast<double>(s[i].y);
        }
    }
    *out = static_cast<float>(std::max(0.0, area));
    return true;
}

namespace {

// Row r of a packed colour: rows are alpha, red, green, blue.
float ColourRow(uint32_t colour, int32_t row)
{
    static const int kByte[4] = {3, 0, 1, 2};
    if (row < 0 || row > 3) return 0.0f;
    return static_cast<float>((colour >> (8 * kByte[row])) & 0xFF) / 255.0f;
}

float KeyValue(const CRealTrackKey* k, int32_t) { return k->value; }
float KeyValue(const CColorTrackKey* k, int32_t row) { return ColourRow(k->colour, row); }

}  // namespace

template <typename K, int32_t T>
void CSequenceKeyedParameterTrack<K, T>::BuildRow(int32_t row, float sequenceLength)
{
    constexpr bool kColour = T == kTrackColour;
    ResetRow(row);
    CSequenceBaseTrack* end = LinkChainEnd();
    auto* owner = end->type == T ? static_cast<CSequenceKeyedParameterTrack*>(end) : this;
    CKeyFrameStore<K>* store = owner->keyframes;
    if (!store) return;
    const float e = sequenceLength + 1.0f;
    for (int32_t i = 0; i < store->count; ++i) {
        Keyframe<K>* kf = store->keyframes[i];
        K* key = kf->Key(row);
        if (!key) {
            key = kf->FirstKey();
            if (!kColour && key && !(key->curveEmbedded ? key->embeddedCurve != nullptr : key->curve != -1)) key = nullptr;
        }
        if (!key) continue;
        const bool last = i + 1 == store->count;
        const float nextFrame = last ? 0.0f : store->keyframes[i + 1]->frame;
        const bool hasCurve = key->curveEmbedded ? key->embeddedCurve != nullptr : key->curve != -1;
        if (hasCurve) {
            CAnimCurve* curve = key->FollowedCurve();
            if (!curve) {
                g_DebugConsole->Output("Could not find anim curve.\n");
                continue;
            }
            float span = kf->length;
            if (kf->stretch) {
                if (!last) {
                    span = std::max(span, nextFrame - kf->frame);
                } else {
                    if (e <= 0.0f) continue;
                    span = e - kf->frame;
                }
            }
            curve->AppendChannelSamples(this, row, kf->frame, span, kColour ? 1.0f / 255.0f : 1.0f);
            continue;
        }
        const float v = KeyValue(key, row);
        if (CurveSample* s = AppendSample(row)) *s = CurveSample{kf->frame, v};
        float holdAt = 0.0f;
        bool hold = false;
        const float shift = kColour ? 1.0f : 0.0f;
        if (kf->stretch) {
            if (!last && nextFrame - kf->frame > 1.0f) hold = true, holdAt = nextFrame - shift;
            if (last && e - kf->frame > 1.0f) hold = true, holdAt = e;
        } else if (kf->length > 1.0f) {
            hold = true;
            holdAt = kf->frame + kf->length - shift;
        }
        if (hold)
            if (CurveSample* s = AppendSample(row)) *s = CurveSample{holdAt, v};
    }
}

template <typename K, int32_t T>
bool CSequenceKeyedParameterTrack<K, T>::EvaluateChannel(int32_t channel, float position, float sequenceLength,
                                                           void* out)
{
    if (!IsEnabled()) return false;
    CSequenceKeyedParameterTrack* owner = RowOwner();
    if (!owner) return false;
    if constexpr (T == kTrackColour) {
        (void)channel;
        return owner->EvaluatePackedColour(position, sequenceLength, static_cast<uint32_t*>(out));
    } else {
        return owner->EvaluateRow(channel, position, sequenceLength, static_cast<float*>(out));
    }
}

template class CSequenceKeyedParameterTrack<CRealTrackKey, kTrackReal>;
template class CSequenceKeyedParameterTrack<CColorTrackKey, kTrackColour>;

// ---- writing parameter sub-tracks into a node ------------------------------------------------------
namespace {

constexpr uint32_t Kinds(std::initializer_list<int32_t> kinds)
{
    uint32_t bits = 0;
    for (int32_t k : kinds) bits |= 1u << k;
    return bits;
}
// Sub-track kinds only a real track yields; the transform and colour kinds (8, 9, 10, 14, 15,
// 16) come from any parameter sub-track, a colour one giving its channels' components.
constexpr uint32_t kRealOnlyKinds = Kinds({5, 6, 7, 17, 18, 20, 21, 22, 23});


}  // namespace

void CSequenceBaseTrack::ApplyParameterTracks(float head, float sequenceLength, TrackEvalValues* v, uint32_t incoming)
{
    constexpr uint32_t kOriginBit = 1u << 16;
    uint32_t held = v->heldMask & incoming & ~kOriginBit;
    v->setMask = 0;
    v->flags = 0;
    v->xorigin = v->yorigin = 0.0f;
    for (CSequenceBaseTrack* sub = tracks; sub; sub = sub->next) {
        // The walk is a chain of loads; asking for the next sub-track's fields now overlaps
        // their fetch with this one's evaluation.
        if (sub->next) __builtin_prefetch(&sub->next->type);
        if (sub->type < kTrackReal || sub->type > kTrackString || !sub->IsEnabled()) continue;
        const int32_t k = sub->subType;
        if (k < 0 || k > 31) continue;
        const uint32_t bit = 1u << k;
        if (sub->creationOnly) {
            if (held & bit) continue;
            if (!(v->setMask & bit)) held |= bit;
        } else {
            held &= ~bit;
        }
        if (sub->creationOnly && (v->setMask & bit)) continue;
        // Bool and string sub-tracks have no channel evaluation: they write nothing.
        if (sub->type != kTrackReal && sub->type != kTrackColour) continue;
        auto* p = static_cast<CSequenceParameterTrack*>(sub);
        const bool real = sub->type == kTrackReal;
        if (!real && (kRealOnlyKinds & bit)) continue;
        // The rows every channel of this sub-track reads (its channel evaluation, resolved
        // once): null when they have no keys, and then no channel writes anything.
        CSequenceParameterTrack* rows = nullptr;
        if (real)
            rows = static_cast<CSequenceRealTrack*>(p)->RowOwner();
        else
            rows = static_cast<CSequenceColorTrack*>(p)->RowOwner();
        auto one = [&](int32_t ch, float* dst) __attribute__((always_inline)) {
            float f = 0.0f;
            if (rows && rows->EvaluateRow(ch, head, sequenceLength, &f)) *dst = f;
        };
        switch (k) {
            case 5: one(0, &v->gain); break;
            case 6: one(0, &v->pitch); break;
            case 7: one(0, &v->falloff); break;
            case 8: one(0, &v->rotation); break;
            case 9:
            case 10: {
                uint32_t packed = k == 9 ? 0u : 0xFFFFFFFFu;
                if (real) {
                    float f = 0.0f;
                    if (rows && rows->EvaluateRow(0, head, sequenceLength, &f))
                        packed = static_cast<uint32_t>(Num_TruncI64(f));
                } else if (rows) {
                    rows->EvaluatePackedColour(head, sequenceLength, &packed);
                }
                float* dst = k == 9 ? v->coloradd : v->colormultiply;
                for (int c = 0; c < 4; ++c) dst[c] = static_cast<float>((packed >> (8 * c)) & 0xFF) / 255.0f;
                break;
            }
            case 14: one(0, &v->posx); one(1, &v->posy); break;
            case 15: one(0, &v->scalex); one(1, &v->scaley); break;
            case 16: one(0, &v->xorigin); one(1, &v->yorigin); break;
            case 17: {
                one(0, &v->imagespeed);
                v->flags |= 4;
                v->frame = v->lastFrame = -1.0f;
                if (type == kTrackGraphic || type == kTrackInstance) {
                    IKeyframeStore* store = GetKeyframeStore();
                    int32_t at = -1;
                    float start = 0.0f, span = 0.0f;
                    auto find = [&](auto* s) {
                        at = s->FindKeyframeIndex(head, sequenceLength);
                        if (at >= 0) start = s->keyframes[at]->frame, span = s->SpanOf(at);
                    };
                    if (type == kTrackGraphic)
                        find(static_cast<CKeyFrameStore<CGraphicTrackKey>*>(store));
                    else
                        find(static_cast<CKeyFrameStore<CInstanceTrackKey>*>(store));
                    CSequenceBaseTrack* end = p->LinkChainEnd();
                    auto* rows = end->type == kTrackReal ? static_cast<CSequenceParameterTrack*>(end) : p;
                    float integral = 0.0f;
                    if (at >= 0 && rows->IntegrateRow(0, start, head, &integral)) {
                        v->frame = integral;
                        // Where the same key had it at the head this node was last evaluated
                        // at (the caller moves that head after this), held inside the key as
                        // the time since the key is.
                        const float last = std::fmin(std::fmax(v->lastHeadPosition, start), start + span);
                        if (rows->IntegrateRow(0, start, last, &integral)) v->lastFrame = integral;
                    }
                }
                break;
            }
            case 18:
                one(0, &v->imageindex);
                v->flags |= 8;
                break;
            case 20: one(0, &v->variant.frameSize.x); one(1, &v->variant.frameSize.y); break;
            case 21: one(0, &v->characterSpacing); break;
            case 22: one(0, &v->lineSpacing); break;
            case 23: one(0, &v->paragraphSpacing); break;
            default: break;
        }
        v->setMask |= bit;
    }
    v->heldMask = incoming & held & ~kOriginBit;
}
