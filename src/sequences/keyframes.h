// Keyframe stores, keyframes and the twelve key classes of tracks and of a sequence's
// message and moment lists: IKeyframeStore, the templates CKeyFrameStore<K> and Keyframe<K>
// (one instantiation per key class), CTrackKeyBase and its subclasses; insertion in frame
// order, the covering-keyframe search and the range search between two head positions.
// Invariants: a store's keyframes are sorted by ascending frame with no two frames equal;
// a keyframe owns its channel map (not the keys in it). With the collector off a store
// deletes its keyframes when destroyed; with it on, destructors free only their own buffers.
// Main thread only (the collector thread runs destructors).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "script/gc.h"
#include "sequences/sequence_object.h"

class CAnimCurve;

// True when a container deletes the objects it owns itself: the collector is off and the
// collector's tear-down (which deletes every object in table order) is not running.
bool Sequence_OwnsChildren();
// The curve in slot `index` of the curve manager, null when there is none.
CAnimCurve* Sequence_CurveAt(int32_t index);
// The sequence in slot `index` of the sequence manager, null when there is none.
CSequence* Sequence_At(int32_t index);
// Empties whatever manager slot or sprite entry names obj (the collector deletes it now).
void Sequence_ForgetObject(TWObjectBase* obj);
// Installs a native class name and shared prototype (no properties) on a sequence object.
void Sequence_SetupClass(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className,
                         const char* protoName = nullptr, const PropertyEntry* table = nullptr, int count = 0);

constexpr float kSeqMaxFloat = 3.4028235e38f;

// ---- keys ------------------------------------------------------------------------------------
class CTrackKeyBase : public CSequenceBaseClass {
public:
    CTrackKeyBase();
    virtual void SetupPrototype();
    int32_t channel = -1;
};

class CAudioTrackKey final : public CTrackKeyBase {
public:
    CAudioTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    int32_t soundIndex = -1, emitterIndex = -1, playbackMode = 0;
};
class CBoolTrackKey final : public CTrackKeyBase {
public:
    CBoolTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    uint8_t value = 0;
};
// Real and colour keys follow a curve: the embedded one when curveEmbedded is set, else the
// curve asset `curve` when it is not -1.
class CCurveKeyBase : public CTrackKeyBase {
public:
    ~CCurveKeyBase() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    // A key changes when the curve it follows changes (a parameter track's rows sample it).
    // Inline for the usual key, which follows no curve.
    void RefreshChangeStamp() override
    {
        if (curveEmbedded || curve >= 0) RefreshFromCurve();
    }
    void RefreshFromCurve();
    // The curve the key follows: the embedded one, else the manager's curve `curve`.
    CAnimCurve* FollowedCurve() const;
    int32_t curveEmbedded = 0;
    int32_t curve = -1;
    CAnimCurve* embeddedCurve = nullptr;
};
class CColorTrackKey final : public CCurveKeyBase {
public:
    CColorTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    uint32_t colour = 0xFFFFFFFFu;
};
class CRealTrackKey final : public CCurveKeyBase {
public:
    CRealTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    float value = 0.0f;
};
class CGraphicTrackKey final : public CTrackKeyBase {
public:
    CGraphicTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    int32_t spriteIndex = -1;
};
class CInstanceTrackKey final : public CTrackKeyBase {
public:
    CInstanceTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    int32_t objectIndex = -1;
};
class CMessageEventKey final : public CTrackKeyBase {
public:
    CMessageEventKey() { SetupPrototype(); }
    ~CMessageEventKey() override;
    void SetupPrototype() override;
    int32_t eventCount = 0;
    char** events = nullptr;
};
class CMomentEventKey final : public CTrackKeyBase {
public:
    CMomentEventKey();
    ~CMomentEventKey() override;
    void SetupPrototype() override;
    char* eventName = nullptr;
};
class CSequenceTrackKey final : public CTrackKeyBase {
public:
    CSequenceTrackKey() { SetupPrototype(); }
    bool Mark(uint32_t* markBits, int bitCount) override;
    void SetupPrototype() override;
    int32_t sequence = -1;
};
class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey() { SetupPrototype(); }
    void SetupPrototype() override;
    int32_t imageIndex = 0;
};
class CStringTrackKey : public CTrackKeyBase {
public:
    CStringTrackKey() { SetupPrototype(); }
    ~CStringTrackKey() override;
    void SetupPrototype() override;
    char* value = nullptr;
};
class CTextTrackKey : public CTrackKeyBase {
public:
    CTextTrackKey() { SetupPrototype(); }
    ~CTextTrackKey() override;
    void SetupPrototype() override;
    char* text = nullptr;
    uint8_t wrap = 0;
    int32_t alignment = 0;
    int32_t fontIndex = -1;
};

// ---- keyframes -------------------------------------------------------------------------------
void Keyframe_SetupClass(TWObjectBase* obj);

// Counts the edits of keyframes' frame, length and stretch made after insertion (through the
// Set* operations of Keyframe); stores rebuild their search arrays when it moved.
extern uint64_t g_KeyframeEdits;
inline uint64_t Keyframe_EditCount() { return g_KeyframeEdits; }
inline void Keyframe_NoteEdit() { ++g_KeyframeEdits; }

// What every keyframe holds whatever its key class, for the script face: timing, flags and
// the channel map seen through CTrackKeyBase.
class CKeyframeBase : public CSequenceBaseClass {
public:
    // Edits after insertion go through these, so the stores holding the keyframe see them.
    void SetFrame(float f) { frame = f, Keyframe_NoteEdit(); }
    void SetLength(float l) { length = l, Keyframe_NoteEdit(); }
    void SetStretch(bool s) { stretch = s ? 1 : 0, Keyframe_NoteEdit(); }
    virtual int32_t ChannelCapacity() const = 0;
    // The key in channel-map slot i, null for an empty slot.
    virtual CTrackKeyBase* ChannelKeyAt(int32_t slot) const = 0;
    // True when the key is of the keyframe's own key class.
    virtual bool AcceptsKey(CTrackKeyBase* key) const = 0;
    // Empties the channel map (deleting, with the collector off, the keys not among `keys`)
    // and inserts each key under its own channel number, a later one replacing an earlier.
    // Every key must be accepted.
    virtual void ReplaceChannels(CTrackKeyBase* const* keys, int32_t n) = 0;

    float frame = 0.0f;
    float length = 0.0f;
    uint8_t stretch = 0;
    uint8_t disabled = 0;
};

template <typename K>
class Keyframe final : public CKeyframeBase {
public:
    using ChannelMap = CHashMap<int32_t, K*>;
    Keyframe() : channels(new ChannelMap(1)) {
        objectKind = kSeqKindKeyframe;
        Keyframe_SetupClass(this);
    }
    int32_t ChannelCapacity() const override { return channels ? channels->Capacity() : 0; }
    CTrackKeyBase* ChannelKeyAt(int32_t slot) const override {
        return channels && channels->IsLive(slot) ? channels->Cell(slot)->v : nullptr;
    }
    bool AcceptsKey(CTrackKeyBase* key) const override { return dynamic_cast<K*>(key) != nullptr; }
    void ReplaceChannels(CTrackKeyBase* const* keys, int32_t n) override {
        if (!channels) channels = new ChannelMap(1);
        if (Sequence_OwnsChildren()) {
            ForEachKey([&](K* k) {
                bool kept = false;
                for (int32_t i = 0; i < n && !kept; ++i) kept = keys[i] == k;
                if (!kept) delete k;
            });
        }
        channels->Clear();
        for (int32_t i = 0; i < n; ++i) {
            K* k = static_cast<K*>(keys[i]);
            if (channels->Insert(k->channel, k)) GC_WriteBarrier(this, k);
        }
        // Keys taken in may be older than rows built from a store holding this keyframe:
        // the keyframe's own fresh stamp tells the store's change check.
        MarkChanged();
    }
    ~Keyframe() override { delete channels; }
    bool Mark(uint32_t* markBits, int bitCount) override {
        if (!TWObjectBase::Mark(markBits, bitCount)) return false;
        ForEachKey([](K* k) { GC_MarkObject(k, false); });
        return true;
    }
    // A store's change check runs this for each of its keyframes. The map holds a few keys
    // in at least eight cells: the walk ends at the last live cell (its count), not the end.
    void RefreshChangeStamp() override {
        ChannelMap* const map = channels;
        if (!map) return;
        const int32_t mine = changeStamp;
        int32_t newest = mine;
        const int capacity = map->Capacity();
        for (int i = 0, left = map->Count(); i < capacity && left > 0; ++i) {
            if (!map->IsLive(i)) continue;
            --left;
            K* k = map->Cell(i)->v;
            if (!k) continue;
            // IsChangedSince with the key's own (final) refresh called directly.
            if (k->refreshStamp < Sequence_ChangeCounter()) {
                k->K::RefreshChangeStamp();
                k->refreshStamp = Sequence_ChangeCounter();
            }
            if (mine < k->changeStamp) newest = std::max(newest, k->changeStamp);
        }
        changeStamp = newest;
    }
    template <typename F>
    void ForEachKey(F f) {
        // The map and its capacity are read once: no caller's f changes the map.
        ChannelMap* const map = channels;
        if (!map) return;
        const int capacity = map->Capacity();
        for (int i = 0; i < capacity; ++i)
            if (map->IsLive(i) && map->Cell(i)->v) f(map->Cell(i)->v);
    }
    K* Key(int32_t channel) {
        auto* e = channels ? channels->Find(channel) : nullptr;
        return e ? e->v : nullptr;
    }
    // The first live key in slot order (null when none).
    K* FirstKey() {
        K* first = nullptr;
        ForEachKey([&](K* k) {
            if (!first) first = k;
        });
        return first;
    }

    ChannelMap* channels;
};

// ---- stores ----------------------------------------------------------------------------------
// One address per key class: a store names the class of its keys with it.
template <typename K>
inline constexpr char kKeyClassTag = 0;

class IKeyframeStore : public CSequenceBaseClass {
public:
    // Adds the store's own "keyframes" member: an accessor bound to the store. `keyClass` is
    // the tag of the store's key class.
    explicit IKeyframeStore(const void* keyClass);
    virtual int32_t GetKeyframeCount() const = 0;
    virtual CSequenceBaseClass* KeyframeObject(int32_t index) const = 0;
    // The keyframe array replacement of the "keyframes" property: the store takes the given
    // keyframes in the given order (none sorted, merged or dropped). False, with nothing
    // changed, when one holds keys of another class than the store's, or memory fails.
    virtual bool TakeKeyframes(CSequenceBaseClass* const* items, int32_t n) = 0;
    // The keyframes the head passed moving from lastHead to head under a playback mode
    // (0 once, 1 loop, 2 ping-pong): up to two index ranges, each visited from first[i] to
    // last[i] (first > last when moving backwards); an unused range is (-1, -1). `invSpeed`
    // is 1 / the speed per frame. True when any range holds keyframes.
    virtual bool GetKeysPassed(int32_t mode, float invSpeed, float length, float lastHead, float head,
                               float direction, int32_t first[2], int32_t last[2], bool includeEnd,
                               bool wrapped) const = 0;
    // The tag of the key class (kKeyClassTag<K> of the CKeyFrameStore<K> this store is).
    const void* KeyClass() const { return m_keyClass; }

private:
    const void* const m_keyClass;
};

template <typename K>
class CKeyFrameStore : public IKeyframeStore {
public:
    using Frame = Keyframe<K>;

    CKeyFrameStore() : IKeyframeStore(&kKeyClassTag<K>) {}
    ~CKeyFrameStore() override {
        if (Sequence_OwnsChildren())
            for (int32_t i = 0; i < count; ++i) delete keyframes[i];
        MemoryManager::Free(keyframes);
        keyframes = nullptr;
        count = capacity = 0;
        MemoryManager::Free(search_.frames);
        search_ = SearchArrays{};
    }
    bool Mark(uint32_t* markBits, int bitCount) override {
        if (!TWObjectBase::Mark(markBits, bitCount)) return false;
        for (int32_t i = 0; i < count; ++i) GC_MarkObject(keyframes[i], false);
        return true;
    }
    void RefreshChangeStamp() override {
        const int32_t mine = changeStamp;
        // Every keyframe is visited: their stamps and channel maps are asked for together.
        for (int32_t i = 0; i < count; ++i) __builtin_prefetch(&keyframes[i]->changeStamp);
        for (int32_t i = 0; i < count; ++i) __builtin_prefetch(&keyframes[i]->channels);
        for (int32_t i = 0; i < count; ++i)
            if (keyframes[i]->IsChangedSince(mine)) changeStamp = std::max(changeStamp, keyframes[i]->changeStamp);
    }
    int32_t GetKeyframeCount() const override { return count; }
    CSequenceBaseClass* KeyframeObject(int32_t index) const override {
        return index >= 0 && index < count ? keyframes[index] : nullptr;
    }

    bool TakeKeyframes(CSequenceBaseClass* const* items, int32_t n) override {
        // A keyframe of another key class would have its keys read as this store's class.
        for (int32_t i = 0; i < n; ++i)
            if (!dynamic_cast<Frame*>(items[i])) return false;
        if (capacity < n) {
            const int32_t cap = static_cast<int32_t>(Support_NextPowerOfTwo(static_cast<uint32_t>(n)));
            auto* grown = static_cast<Frame**>(
                MemoryManager::ReAlloc(keyframes, static_cast<int>(sizeof(Frame*)) * cap, __FILE__, __LINE__));
            if (!grown) return false;
            keyframes = grown;
            capacity = cap;
        }
        if (Sequence_OwnsChildren()) {
            for (int32_t j = 0; j < count; ++j) {
                bool kept = false;
                for (int32_t i = 0; i < n && !kept; ++i) kept = items[i] == keyframes[j];
                if (!kept) delete keyframes[j];
                keyframes[j] = nullptr;
            }
        }
        count = n;
        for (int32_t i = 0; i < n; ++i) {
            keyframes[i] = static_cast<Frame*>(items[i]);
            GC_WriteBarrier(this, keyframes[i]);
        }
        KeyframesChanged();
        // Keyframes taken in may be older than rows built from this store: only the store's
        // own fresh stamp tells the parameter tracks that sample it to rebuild.
        MarkChanged();
        return true;
    }

    bool GetKeysPassed(int32_t mode, float invSpeed, float length, float lastHead, float head, float direction,
                       int32_t first[2], int32_t last[2], bool includeEnd, bool wrapped) const override {
        first[0] = last[0] = first[1] = last[1] = -1;
        const float c = lastHead, d = head, e = direction, L = length;
        bool any = false;
        int slot = 0;  // the first range fills slot 0, a second one slot 1
        auto range = [&](float from, float to, float dir, bool flag, float len) {
            int32_t a = -1, b = -1;
            if (GetKeyRange(from, to, &a, &b, dir, flag, len)) {
                first[slot] = a;
                last[slot] = b;
                any = true;
            }
        };
        auto second = [&](float from, float to, float dir, bool flag, float len) {
            slot = 1;
            range(from, to, dir, flag, len);
        };
        switch (mode) {
        case 0:
            range(c, d, e, includeEnd, L);
            break;
        case 1:
            if (e > 0) {
                if (!wrapped && c <= d) {
                    range(c, d, e, includeEnd, L);
                } else {
                    if (!(includeEnd && c == L)) range(c, L, e, includeEnd, L);
                    second(0.0f, d, e, includeEnd, L);
                }
            } else {
                if (!wrapped && c >= d) {
                    range(c, d, e, includeEnd, L);
                } else {
                    if (!(includeEnd && c == 0.0f)) range(c, 0.0f, e, includeEnd, L);
                    second(L, d, e, includeEnd, L);
                }
            }
            break;
        case 2: {
            // A full step is the speed per frame; one shorter than 0.99 of it is a bounce
            // even when the wrap did not report one.
            const float s = 0.99f * std::fabs(1.0f / invSpeed);
            if (e > 0) {
                if (!wrapped && c <= d && d - c >= s) {
                    range(c, d, e, false, -1.0f);
                } else {
                    if (!(includeEnd && c <= 0.0f)) range(c, 0.0f, -e, false, -1.0f);
                    second(0.0f, d, e, includeEnd, L);
                }
            } else {
                if (!wrapped && c >= d && c - d >= s) {
                    range(c, d, e, false, -1.0f);
                } else {
                    if (!(includeEnd && c >= L)) range(c, L, -e, false, -1.0f);
                    second(L, d, e, includeEnd, L);
                }
            }
            break;
        }
        default:
            break;
        }
        return any;
    }

    // Inserts a keyframe in frame order and takes over `map`; false (map not taken) for a
    // frame already present or when memory fails.
    bool AddKeyframe(float frame, float length, bool stretch, bool disabled, typename Frame::ChannelMap* map) {
        // The insertion index: the first keyframe whose frame is greater (the end when none).
        int32_t at = LastAtOrBelow(frame, true) + 1;
        if (at > 0 && keyframes[at - 1]->frame == frame) return false;
        if (count == capacity) {
            const int32_t cap = capacity == 0 ? 1 : capacity * 2;
            auto* grown = static_cast<Frame**>(
                MemoryManager::ReAlloc(keyframes, static_cast<int>(sizeof(Frame*)) * cap, __FILE__, __LINE__));
            if (!grown) return false;
            keyframes = grown;
            capacity = cap;
        }
        auto* kf = new Frame();
        kf->frame = frame;
        kf->length = length;
        kf->stretch = stretch ? 1 : 0;
        kf->disabled = disabled ? 1 : 0;
        delete kf->channels;
        kf->channels = map;
        kf->ForEachKey([&](K* k) { GC_WriteBarrier(kf, k); });
        for (int32_t i = count; i > at; --i) keyframes[i] = keyframes[i - 1];
        keyframes[at] = kf;
        ++count;
        GC_WriteBarrier(this, kf);
        search_.count = -1;
        kf->MarkChanged();
        MarkChanged();
        return true;
    }

    // Anything that changes `keyframes` other than AddKeyframe calls this.
    void KeyframesChanged() { search_.count = -1; }

    float SpanOf(int32_t i) const {
        const Frame* k = keyframes[i];
        if (!k->stretch) return k->length;
        if (i + 1 < count) return keyframes[i + 1]->frame - k->frame;
        return kSeqMaxFloat;
    }
    bool Covers(int32_t i, float p) const {
        const float f = keyframes[i]->frame;
        return f <= p && p < f + SpanOf(i);
    }

    // The keyframe covering position p, or -1.
    // A small store with fresh, disjoint arrays is answered in line (the common case while
    // playing); everything else takes the general path.
    [[gnu::always_inline]] int32_t FindKeyframeIndex(float p, float sequenceLength) const {
        if (SmallAndFresh()) return SmallCovering(p, sequenceLength);
        return FindKeyframeIndexGeneral(p, sequenceLength);
    }
    [[gnu::noinline]] int32_t FindKeyframeIndexGeneral(float p, float sequenceLength) const {
        if (count == 0) return -1;
        const SearchArrays* a = Search();
        if (!a) return FindCovering(Direct{this}, p, sequenceLength);
        if (!a->disjoint) return FindCovering(*a, p, sequenceLength);
        return Covering(*a, LastAtOrBelow(*a, p, true), p, sequenceLength);
    }

    // The range of keyframes between two head positions (see the header).
    [[gnu::always_inline]] bool GetKeyRange(float from, float to, int32_t* outFirst, int32_t* outLast,
                                            float direction, bool atBoundary, float sequenceLength) const {
        if (SmallAndFresh()) return SmallRange(from, to, outFirst, outLast, direction, atBoundary, sequenceLength);
        return GetKeyRangeGeneral(from, to, outFirst, outLast, direction, atBoundary, sequenceLength);
    }
    [[gnu::noinline]] bool GetKeyRangeGeneral(float from, float to, int32_t* outFirst, int32_t* outLast,
                                              float direction, bool atBoundary, float sequenceLength) const {
        if (count == 0) return false;
        if (const SearchArrays* a = Search())
            return FindRange(*a, from, to, outFirst, outLast, direction, atBoundary, sequenceLength);
        return FindRange(Direct{this}, from, to, outFirst, outLast, direction, atBoundary, sequenceLength);
    }

    Frame** keyframes = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

private:
    // The searches read the keyframes' frames, ends (frame + span) and length ends (frame +
    // length) through one of two views: the store's contiguous copies of them, or, when those
    // could not be made, the keyframes themselves. Both give the same answers.
    struct SearchArrays {
        // One block: frames (`capacity`), a NaN, ends (`capacity`), lengthEnds (`capacity`);
        // so ends[-1] is a NaN, which no comparison passes.
        float* frames = nullptr;
        float* ends = nullptr;
        float* lengthEnds = nullptr;
        int32_t capacity = 0;
        int32_t count = -1;  // the keyframe count they were built for; -1 when stale
        uint64_t edits = 0;  // Keyframe_EditCount() when they were built
        // frames[i] <= ends[i] <= frames[i + 1] throughout: ascending spans, none overlapping.
        bool disjoint = false;
        bool sorted = false;  // frames[i] <= frames[i + 1] throughout
        bool small = false;   // sorted, disjoint, 1 .. kLinearSearchMax keyframes
        // Frames padded with NaNs to 16 or 32 (counts up to kLinearSearchMax); 0 above.
        int32_t lanes = 0;
        float lastEnd = 0.0f;  // ends[count - 1]: the last keyframe's end (NaN when empty)
        float Frame(int32_t i) const { return frames[i]; }
        float End(int32_t i) const { return ends[i]; }
        float LengthEnd(int32_t i) const { return lengthEnds[i]; }
    };
    struct Direct {
        const CKeyFrameStore* store;
        float Frame(int32_t i) const { return store->keyframes[i]->frame; }
        float End(int32_t i) const { return store->keyframes[i]->frame + store->SpanOf(i); }
        float LengthEnd(int32_t i) const { return store->keyframes[i]->frame + store->keyframes[i]->length; }
    };

    bool SmallAndFresh() const {
        return search_.small && search_.count == count && search_.edits == Keyframe_EditCount();
    }
    // On disjoint spans in frame order at most one keyframe covers p: the last one starting
    // at or before it (`found`), which the written halving search also ends on (or on 0
    // when there is none).
    [[gnu::always_inline]] int32_t Covering(const SearchArrays& a, int32_t found, float p, float sequenceLength) const {
        // Arithmetic, not branches: which way p falls is as random as the positions asked for.
        const int32_t k = found < 0 ? 0 : found;
        const bool inside = (a.frames[k] <= p) & (p < a.ends[k]);
        const bool atEnd = (k == count - 1) & (p == sequenceLength) & (a.ends[k] == sequenceLength);
        const int32_t ok = static_cast<int32_t>((found >= 0) & (inside | atEnd));
        return (k & -ok) | (ok - 1);
    }
    // The number of frames <= x (inclusive) or < x on sorted frames padded with NaNs to
    // `lanes`: the frames that pass form a prefix (NaN never passes, x a NaN passes none), so
    // the count is the first clear bit of the lanes' mask. No loop and no branch on the data.
    template <bool kInclusive>
    [[gnu::always_inline]] static uint32_t LaneMask16(const float* f, __m128 vx) {
        auto cmp = [&](int i) {
            const __m128 v = _mm_loadu_ps(f + i);
            return _mm_castps_si128(kInclusive ? _mm_cmple_ps(v, vx) : _mm_cmplt_ps(v, vx));
        };
        const __m128i lo = _mm_packs_epi32(cmp(0), cmp(4)), hi = _mm_packs_epi32(cmp(8), cmp(12));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
    }
    template <bool kInclusive>
    [[gnu::always_inline]] static int32_t CountLanes(const SearchArrays& a, float x) {
        const __m128 vx = _mm_set1_ps(x);
        uint64_t mask = LaneMask16<kInclusive>(a.frames, vx);
        if (a.lanes > 16) mask |= static_cast<uint64_t>(LaneMask16<kInclusive>(a.frames + 16, vx)) << 16;
        return static_cast<int32_t>(__builtin_ctzll(~mask));
    }
    [[gnu::always_inline]] static int32_t CountAtOrBelow(const SearchArrays& a, float x, bool inclusive) {
        return (inclusive ? CountLanes<true>(a, x) : CountLanes<false>(a, x)) - 1;
    }

    // The covering search on a small store. The last frame at or below p is c - 1 (c frames
    // there); it covers p when p is before its end: ends[-1] is NaN, so c = 0 covers nothing.
    // At the sequence's end the last keyframe covers p when its end is that end (such a p is
    // at or after every frame, so c - 1 is the last keyframe then).
    [[gnu::always_inline]] int32_t SmallCovering(float p, float sequenceLength) const {
        const int32_t c = CountLanes<true>(search_, p);
        const bool hit = (p < search_.ends[c - 1]) | ((p == sequenceLength) & (p == search_.lastEnd));
        return hit ? c - 1 : -1;
    }
    // The range search on a small store. FindRange's two early answers are not needed here:
    // a first frame past hi leaves no frame at or below it, and lo past the last keyframe's
    // end (which is at or after its frame on disjoint spans) moves `first` past the last one,
    // so the final comparison refuses both.
    [[gnu::always_inline]] bool SmallRange(float from, float to, int32_t* outFirst, int32_t* outLast, float direction,
                                           bool atBoundary, float sequenceLength) const {
        const SearchArrays& a = search_;
        const float lo = std::min(from, to), hi = std::max(from, to);
        const bool forward = direction > 0;
        const bool loIncl = forward | (atBoundary & (lo == 0.0f));
        const bool hiIncl = (!forward) | (atBoundary & (hi == sequenceLength));
        int32_t first = std::max(CountLanes<true>(a, lo) - 1, 0);
        {
            const float end = a.lengthEnds[first];
            first += static_cast<int32_t>((lo > end) | (!loIncl & (lo == end)));
        }
        const int32_t lastIdx = CountAtOrBelow(a, hi, hiIncl);
        if (lastIdx < first) return false;
        const bool reversed = from > to;
        *outFirst = reversed ? lastIdx : first;
        *outLast = reversed ? first : lastIdx;
        return true;
    }

    // The contiguous arrays, rebuilt when keyframes were added or edited; null when memory fails.
    [[gnu::always_inline]] const SearchArrays* Search() const {
        if (search_.count == count && search_.edits == Keyframe_EditCount()) return &search_;
        return Rebuild();
    }
    [[gnu::noinline]] const SearchArrays* Rebuild() const {
        const uint64_t edits = Keyframe_EditCount();
        const int32_t padded = count <= 16 ? 16 : count <= kLinearSearchMax ? kLinearSearchMax : (count + 7) & ~7;
        if (search_.capacity < padded) {
            const int32_t cap = (std::max(padded, search_.capacity * 2) + 7) & ~7;
            auto* block = static_cast<float*>(MemoryManager::ReAlloc(
                search_.frames, static_cast<int>(sizeof(float)) * (3 * cap + 1), __FILE__, __LINE__));
            if (!block) return nullptr;
            search_.frames = block;
            search_.capacity = cap;
        }
        constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
        search_.frames[search_.capacity] = kNaN;
        search_.ends = search_.frames + search_.capacity + 1;
        search_.lengthEnds = search_.ends + search_.capacity;
        for (int32_t i = 0; i < count; ++i) {
            const Frame* k = keyframes[i];
            search_.frames[i] = k->frame;
            search_.ends[i] = k->frame + SpanOf(i);
            search_.lengthEnds[i] = k->frame + k->length;
        }
        for (int32_t i = count; i < padded; ++i) search_.frames[i] = kNaN;
        search_.sorted = true;
        for (int32_t i = 1; i < count && search_.sorted; ++i) search_.sorted = search_.frames[i - 1] <= search_.frames[i];
        search_.disjoint = true;
        for (int32_t i = 0; i < count && search_.disjoint; ++i) {
            const bool ordered = search_.frames[i] <= search_.ends[i];
            search_.disjoint = ordered && (i + 1 == count || search_.ends[i] <= search_.frames[i + 1]);
        }
        search_.lanes = count <= kLinearSearchMax ? padded : 0;
        search_.small = search_.sorted && search_.disjoint && count > 0 && count <= kLinearSearchMax;
        search_.lastEnd = count > 0 ? search_.ends[count - 1] : kNaN;
        search_.count = count;
        search_.edits = edits;
        return &search_;
    }

    template <typename V>
    int32_t FindCovering(const V& v, float p, float sequenceLength) const {
        auto covers = [&](int32_t i) { return v.Frame(i) <= p && p < v.End(i); };
        int32_t lo = 0, hi = count, mid = count / 2;
        while (mid != lo) {
            if (covers(mid)) return mid;
            if (p >= v.Frame(mid))
                lo = mid;
            else
                hi = mid;
            mid = (lo + hi) / 2;
        }
        if (covers(mid)) return mid;
        if (mid == count - 1 && p == sequenceLength && v.End(mid) == sequenceLength) return mid;
        return -1;
    }

    template <typename V>
    [[gnu::always_inline]] bool FindRange(const V& v, float from, float to, int32_t* outFirst, int32_t* outLast, float direction,
                   bool atBoundary, float sequenceLength) const {
        const float lo = std::min(from, to), hi = std::max(from, to);
        const bool reversed = from > to;
        bool loIncl, hiIncl;
        if (direction > 0) {
            loIncl = true;
            hiIncl = atBoundary && hi == sequenceLength;
        } else {
            hiIncl = true;
            loIncl = atBoundary && lo == 0.0f;
        }
        const float firstFrame = v.Frame(0);
        if (firstFrame > hi || (!hiIncl && firstFrame == hi)) return false;
        if (!keyframes[count - 1]->stretch) {
            const float end = v.LengthEnd(count - 1);
            if (lo > end || (!loIncl && lo == end)) return false;
        }
        int32_t first = LastAtOrBelow(v, lo, true);
        if (first < 0) first = 0;
        {
            const float end = v.LengthEnd(first);
            first += static_cast<int32_t>((lo > end) | (!loIncl & (lo == end)));
        }
        const int32_t lastIdx = LastAtOrBelow(v, hi, hiIncl);
        if (lastIdx < first) return false;
        if (reversed) {
            *outFirst = lastIdx;
            *outLast = first;
        } else {
            *outFirst = first;
            *outLast = lastIdx;
        }
        return true;
    }

    // The last keyframe whose frame is <= x (inclusive) or < x; -1 when none.
    int32_t LastAtOrBelow(float x, bool inclusive) const { return LastAtOrBelow(Direct{this}, x, inclusive); }
    // On frames in order every halving agrees: the standard bounds then answer.
    [[gnu::always_inline]] int32_t LastAtOrBelow(const SearchArrays& a, float x, bool inclusive) const {
        if (!a.sorted || x != x) return LastAtOrBelowGeneral(a, x, inclusive);
        if (count <= kLinearSearchMax) return CountAtOrBelow(a, x, inclusive);
        const float* begin = a.frames;
        const float* end = begin + count;
        return static_cast<int32_t>((inclusive ? std::upper_bound(begin, end, x) : std::lower_bound(begin, end, x)) -
                                    a.frames) - 1;
    }
    int32_t LastAtOrBelow(const Direct& v, float x, bool inclusive) const { return LastAtOrBelowGeneral(v, x, inclusive); }
    template <typename V>
    int32_t LastAtOrBelowGeneral(const V& v, float x, bool inclusive) const {
        // Halving with a select instead of a branch, one loop per comparison: the steps depend
        // on the loads alone. On frames in order it gives the last one at or below x.
        if (count == 0) return -1;
        int32_t base = 0, n = count;
        if (inclusive) {
            while (n > 1) {
                const int32_t half = n / 2;
                base = v.Frame(base + half) <= x ? base + half : base;
                n -= half;
            }
            return base + (v.Frame(base) <= x ? 1 : 0) - 1;
        }
        while (n > 1) {
            const int32_t half = n / 2;
            base = v.Frame(base + half) < x ? base + half : base;
            n -= half;
        }
        return base + (v.Frame(base) < x ? 1 : 0) - 1;
    }

    static constexpr int32_t kLinearSearchMax = 32;
    mutable SearchArrays search_;
};
