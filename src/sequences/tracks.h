// Tracks: CSequenceBaseTrack and its kinds (graphic, audio, real, colour, bool, string,
// sequence, clip mask with its mask and subject, group, sprite frames, instance, text), the
// track tags (link, invisible, disable), the global track ids and the map from id to track,
// the parameter kind named by a track's name, the sample rows of parameter tracks and the
// writing of a track's parameter sub-tracks into an evaluation node.
// Invariants: a track is in the global track map under its id from construction until its
// pre-free or destruction (the map entry for an id names that track or nothing); the ids
// come from one counter that restarts with the managers at each load. A parameter track's
// rows were built from its (linked) store as it was at rowStamp.
// Main thread only (the collector thread runs destructors, which touch only own buffers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/hash_map.h"
#include "sequences/anim_curve.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_object.h"

// ---- tags ------------------------------------------------------------------------------------
class TrackTag {
public:
    explicit TrackTag(int32_t t) : type(t) {}
    virtual ~TrackTag() = default;
    int32_t type;
};
class CSequenceBaseTrack;
class TagLink : public TrackTag {
public:
    explicit TagLink(int32_t id) : TrackTag(0), targetId(id) {}
    ~TagLink() override { target = nullptr; }
    int32_t targetId;
    CSequenceBaseTrack* target = nullptr;
};
class TagInvisible : public TrackTag {
public:
    TagInvisible() : TrackTag(1) {}
};
class TagDisable : public TrackTag {
public:
    TagDisable() : TrackTag(2) {}
};

enum TrackType : int32_t {
    kTrackGraphic = 1,
    kTrackAudio = 2,
    kTrackReal = 3,
    kTrackColour = 4,
    kTrackBool = 5,
    kTrackString = 6,
    kTrackSequence = 7,
    kTrackClipMask = 8,
    kTrackClipMaskMask = 9,
    kTrackClipMaskSubject = 10,
    kTrackGroup = 11,
    kTrackSpriteFrames = 13,
    kTrackInstance = 14,
    kTrackText = 17,
};

// ---- global track map ------------------------------------------------------------------------
CSequenceBaseTrack* Track_Find(int32_t id);
int32_t Track_MapCount();
// The id the next track takes.
int32_t Track_NextId();
// Forgets every entry and restarts the ids at 0 (the managers' free-all runs it).
void Track_ResetIds();

// ---- tracks ------------------------------------------------------------------------------------
class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    CSequenceBaseTrack();
    ~CSequenceBaseTrack() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;
    void PreFree() override;

    virtual void SetupPrototype();
    virtual IKeyframeStore* GetKeyframeStore() { return nullptr; }

    void AddOwnedCurve(CAnimCurve* curve);
    CAnimCurve* FindOwnedCurve(int32_t curveIndex) const;
    void AddTrack(CSequenceBaseTrack* track);
    // Most tracks carry no tag: that answer needs no call.
    TrackTag* FindTag(int32_t tagType) const { return tags ? FindTagInMap(tagType) : nullptr; }
    // Adds (replacing one of the same type) or removes a tag; the map is made on first use.
    void SetTag(TrackTag* tag);
    void RemoveTag(int32_t tagType);
    // The track the link tag names (resolved through the map and cached), null when none.
    CSequenceBaseTrack* GetLinkedTrack();
    // The last track of the link chain (this one without a link); a chain that returns to a
    // track already visited stops there.
    CSequenceBaseTrack* LinkChainEnd() { return tags ? FollowLinkChain() : this; }
    bool IsVisible() const { return FindTag(1) == nullptr; }
    bool IsEnabled() const { return FindTag(2) == nullptr; }
    void UpdateSubTypeFromName();
    // Releases the owned curves from the curve manager and leaves the track map (the
    // pre-free step; safe to repeat).
    void ReleaseFromTables();
    // Writes the direct parameter sub-tracks into an evaluation node's values.
    void ApplyParameterTracks(float head, float sequenceLength, TrackEvalValues* values, uint32_t incomingMask);

    int32_t id = 0;
    int32_t traits = 0;
    char* name = nullptr;
    int32_t curveCount = 0;
    int32_t curveCapacity = 0;
    CAnimCurve** curves = nullptr;
    CSequenceBaseTrack* parentTrack = nullptr;
    CSequenceBaseTrack* lastChildTrack = nullptr;
    CSequenceBaseTrack* prev = nullptr;
    // Read for every track and sub-track of every update: kept together, last, so that with
    // a parameter track's row fields after them they span as few cache lines as they can.
    int32_t type = 0;
    int32_t subType = 0;
    CHashMap<int32_t, TrackTag*>* tags = nullptr;
    CSequenceBaseTrack* next = nullptr;
    CSequenceBaseTrack* tracks = nullptr;
    uint8_t creationOnly = 0;

private:
    TrackTag* FindTagInMap(int32_t tagType) const;
    CSequenceBaseTrack* FollowLinkChain();
    bool m_inMap = false;
};

// The store of a track's link chain end (the track's own without a link) when its keys are
// of class K, else null.
template <typename K>
CKeyFrameStore<K>* Track_LinkedStore(CSequenceBaseTrack* track)
{
    CSequenceBaseTrack* end = track->LinkChainEnd();
    IKeyframeStore* store = end ? end->GetKeyframeStore() : track->GetKeyframeStore();
    return store && store->KeyClass() == &kKeyClassTag<K> ? static_cast<CKeyFrameStore<K>*>(store) : nullptr;
}

// The parameter kind a name gives (0 for null or no match).
int32_t Track_SubTypeFromName(const char* name);
// The class of a track type; null for 12, 15, 16 and anything outside the table.
CSequenceBaseTrack* Track_Create(int32_t type);

template <typename K, int32_t T>
class CSequenceKeyedTrack : public CSequenceBaseTrack {
public:
    CSequenceKeyedTrack() : keyframes(new CKeyFrameStore<K>()) {
        type = T;
        GC_WriteBarrier(this, keyframes);
        SetupPrototype();
    }
    ~CSequenceKeyedTrack() override {
        if (Sequence_OwnsChildren()) delete keyframes;
        keyframes = nullptr;
    }
    IKeyframeStore* GetKeyframeStore() override { return keyframes; }
    CKeyFrameStore<K>* keyframes;
};

using CSequenceGraphicTrack = CSequenceKeyedTrack<CGraphicTrackKey, kTrackGraphic>;
using CSequenceAudioTrack = CSequenceKeyedTrack<CAudioTrackKey, kTrackAudio>;
using CSequenceBoolTrack = CSequenceKeyedTrack<CBoolTrackKey, kTrackBool>;
using CSequenceStringTrack = CSequenceKeyedTrack<CStringTrackKey, kTrackString>;
using CSequenceSequenceTrack = CSequenceKeyedTrack<CSequenceTrackKey, kTrackSequence>;
using CSequenceSpriteFramesTrack = CSequenceKeyedTrack<CSpriteFramesTrackKey, kTrackSpriteFrames>;
using CSequenceInstanceTrack = CSequenceKeyedTrack<CInstanceTrackKey, kTrackInstance>;
using CSequenceTextTrack = CSequenceKeyedTrack<CTextTrackKey, kTrackText>;

template <int32_t T>
class CSequenceUnkeyedTrack : public CSequenceBaseTrack {
public:
    CSequenceUnkeyedTrack() {
        type = T;
        SetupPrototype();
    }
};
using CSequenceClipMask_MaskTrack = CSequenceUnkeyedTrack<kTrackClipMaskMask>;
using CSequenceClipMask_SubjectTrack = CSequenceUnkeyedTrack<kTrackClipMaskSubject>;
using CSequenceGroupTrack = CSequenceUnkeyedTrack<kTrackGroup>;

class CSequenceClipMaskTrack : public CSequenceBaseTrack {
public:
    CSequenceClipMaskTrack() {
        type = kTrackClipMask;
        SetupPrototype();
    }
    bool Mark(uint32_t* markBits, int bitCount) override;
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;
};

class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    // Evaluates one channel at a position: a real track writes a float, a colour track a
    // packed colour (uint32). False when disabled, without keys or without samples.
    virtual bool EvaluateChannel(int32_t channel, float position, float sequenceLength, void* out) = 0;
    virtual void BuildRow(int32_t row, float sequenceLength) = 0;
    virtual bool IsStoreChangedSince(int32_t stamp) = 0;
    virtual int32_t GetStoreStamp() = 0;

    CurveSample* AppendSample(int32_t row);
    // Row r's samples (null and 0 when the row was never built or lies beyond the tables).
    const CurveSample* RowSamples(int32_t row, int32_t* count) const;
    // Area under row r between a and b (see the header of tracks.cpp); false when the track
    // is disabled, has no keys or the row no samples.
    bool IntegrateRow(int32_t row, float a, float b, float* out);

    struct SampleRow {
        std::vector<CurveSample> samples;
        int32_t count = -1;  // -1: never built
        // The interval the last evaluation found when the samples' x never decrease (-1: they
        // do somewhere, -2: not looked at since the row changed). Heads move little between
        // frames, so the next evaluation usually lies in the same interval or the next.
        int32_t hint = -2;
    };
    int32_t interpolation = 0;
    int32_t rowQueryStamp = -1;  // counter value of the last store-change query
    std::vector<SampleRow> sampleRows;
    int32_t rowStamp = -1;  // store stamp the rows were built against

    // Row r at x, under the rebuild rule: a row never built or empty is built, and so is
    // every built row when the store changed since rowStamp (asked once per counter value).
    // The usual case in an update, a built row with no query due, is answered here; the
    // rest goes out of line. `this` is the chain's end track.
    [[gnu::always_inline]] bool EvaluateRow(int32_t row, float x, float sequenceLength, float* out)
    {
        if (rowQueryStamp == Sequence_ChangeCounter() && static_cast<size_t>(row) < sampleRows.size()) {
            SampleRow& r = sampleRows[static_cast<size_t>(row)];
            if (r.count > 0) return SampleAt(r, x, out), true;
        }
        return RebuildAndEvaluateRow(row, x, sequenceLength, out);
    }
    // Rows 0-3 (alpha, red, green, blue) at x packed into a colour; false, with nothing
    // written, when a row has no samples.
    bool EvaluatePackedColour(float x, float sequenceLength, uint32_t* out)
    {
        static constexpr int kByte[4] = {3, 0, 1, 2};
        uint32_t packed = 0;
        for (int32_t r = 0; r < 4; ++r) {
            float v = 0.0f;
            if (!EvaluateRow(r, x, sequenceLength, &v)) return false;
            const float scaled = std::min(255.0f, std::max(0.0f, v * 255.0f));
            packed |= static_cast<uint32_t>(scaled) << (8 * kByte[r]);
        }
        *out = packed;
        return true;
    }

protected:
    // Empties row r (making the table large enough; rows added in between read -1).
    void ResetRow(int32_t row);
    bool RebuildAndEvaluateRow(int32_t row, float x, float sequenceLength, float* out);
    // The value of a built row (count > 0) at x.
    [[gnu::always_inline]] void SampleAt(SampleRow& r, float x, float* out)
    {
        const CurveSample* s = r.samples.data();
        const int32_t n = r.count;
        if (x < s[0].x) return void(*out = s[0].y);
        if (x >= s[n - 1].x) return void(*out = s[n - 1].y);
        // On samples whose x never decrease only one interval holds x (the last sample at or
        // before it and the next), so the remembered one or its successor, when it holds x, is
        // the one the halving search would end at.
        int32_t& hint = r.hint;
        if (hint == -2) FindRowOrder(r);
        int32_t lo = 0, hi = n - 1;  // s[lo].x <= x < s[hi].x
        if (hint >= 0 && hint + 1 < n && s[hint].x <= x && x < s[hint + 1].x) {
            lo = hint, hi = hint + 1;
        } else if (hint >= 0 && hint + 2 < n && s[hint + 1].x <= x && x < s[hint + 2].x) {
            lo = hint + 1, hi = hint + 2;
            hint = lo;
        } else {
            while (hi - lo > 1) {
                const int32_t mid = (lo + hi) / 2;
                if (s[mid].x <= x)
                    lo = mid;
                else
                    hi = mid;
            }
            if (hint >= 0) hint = lo;
        }
        if (interpolation == 1) {
            const float d = s[hi].x - s[lo].x;
            const float f = d == 0.0f ? 0.0f : (x - s[lo].x) / d;
            *out = s[lo].y + f * (s[hi].y - s[lo].y);
        } else {
            *out = s[lo].y;
        }
    }
    // Sets a row's hint to 0 when its x never decrease, else to -1.
    static void FindRowOrder(SampleRow& r);
};

template <typename K, int32_t T>
class CSequenceKeyedParameterTrack : public CSequenceParameterTrack {
public:
    CSequenceKeyedParameterTrack() : keyframes(new CKeyFrameStore<K>()) {
        type = T;
        GC_WriteBarrier(this, keyframes);
        SetupPrototype();
    }
    ~CSequenceKeyedParameterTrack() override {
        if (Sequence_OwnsChildren()) delete keyframes;
        keyframes = nullptr;
    }
    IKeyframeStore* GetKeyframeStore() override { return keyframes; }
    bool IsStoreChangedSince(int32_t stamp) override { return keyframes && keyframes->IsChangedSince(stamp); }
    int32_t GetStoreStamp() override { return keyframes ? keyframes->changeStamp : -1; }
    void BuildRow(int32_t row, float sequenceLength) override;
    bool EvaluateChannel(int32_t channel, float position, float sequenceLength, void* out) override;
    // The track whose rows answer this one's channels (the link chain's end when it is of this
    // class, else this one); null when that track has no keys.
    CSequenceKeyedParameterTrack* RowOwner()
    {
        CSequenceBaseTrack* end = LinkChainEnd();
        auto* owner = end->type == T ? static_cast<CSequenceKeyedParameterTrack*>(end) : this;
        return owner->keyframes && owner->keyframes->count != 0 ? owner : nullptr;
    }
    CKeyFrameStore<K>* keyframes;
};
using CSequenceRealTrack = CSequenceKeyedParameterTrack<CRealTrackKey, kTrackReal>;
using CSequenceColorTrack = CSequenceKeyedParameterTrack<CColorTrackKey, kTrackColour>;
