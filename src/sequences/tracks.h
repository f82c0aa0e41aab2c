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
    TrackTag* FindTag(int32_t tagType) const;
    // Adds (replacing one of the same type) or removes a tag; the map is made on first use.
    void SetTag(TrackTag* tag);
    void RemoveTag(int32_t tagType);
    // The track the link tag names (resolved through the map and cached), null when none.
    CSequenceBaseTrack* GetLinkedTrack();
    // The last track of the link chain (this one without a link); a chain that returns to a
    // track already visited stops there.
    CSequenceBaseTrack* LinkChainEnd();
    bool IsVisible() const { return FindTag(1) == nullptr; }
    bool IsEnabled() const { return FindTag(2) == nullptr; }
    void UpdateSubTypeFromName();
    // Releases the owned curves from the curve manager and leaves the track map (the
    // pre-free step; safe to repeat).
    void ReleaseFromTables();
    // Writes the direct parameter sub-tracks into an evaluation node's values.
    void ApplyParameterTracks(float head, float sequenceLength, TrackEvalValues* values, uint32_t incomingMask);

    int32_t id = 0;
    int32_t type = 0;
    char* name = nullptr;
    int32_t subType = 0;
    int32_t traits = 0;
    uint8_t creationOnly = 0;
    int32_t curveCount = 0;
    int32_t curveCapacity = 0;
    CAnimCurve** curves = nullptr;
    CSequenceBaseTrack* parentTrack = nullptr;
    CSequenceBaseTrack* tracks = nullptr;
    CSequenceBaseTrack* lastChildTrack = nullptr;
    CHashMap<int32_t, TrackTag*>* tags = nullptr;
    CSequenceBaseTrack* next = nullptr;
    CSequenceBaseTrack* prev = nullptr;

private:
    bool m_inMap = false;
};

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

    int32_t interpolation = 0;
    std::vector<int32_t> rowSampleCounts;  // -1: never built
    std::vector<std::vector<CurveSample>> rows;
    // Per row: the interval the last evaluation found when the row's x never decrease (-1: they
    // do somewhere, -2: not looked at since the row changed). Heads move little between
    // frames, so the next evaluation usually lies in the same interval or the next.
    std::vector<int32_t> rowHints;
    int32_t rowStamp = -1;       // store stamp the rows were built against
    int32_t rowQueryStamp = -1;  // counter value of the last store-change query

protected:
    // Empties row r (making the tables large enough; rows added in between read -1).
    void ResetRow(int32_t row);
    // Rebuild rule of EvaluateChannel, then the search; `self` is the chain's end track.
    bool EvaluateRow(int32_t row, float position, float sequenceLength, float* out);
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
    CKeyFrameStore<K>* keyframes;
};
using CSequenceRealTrack = CSequenceKeyedParameterTrack<CRealTrackKey, kTrackReal>;
using CSequenceColorTrack = CSequenceKeyedParameterTrack<CColorTrackKey, kTrackColour>;
