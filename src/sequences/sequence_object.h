// The sequence object model: CSequenceBaseClass (a collected script object with a change
// stamp, a refresh stamp and a 32-bit serial), the process-wide change counter, the sequence
// (CSequence), its running instance (CSequenceInstance) and the evaluation node
// (TrackEvalNode). Tracks, keyframe stores and keys, and curves derive from the same base
// (tracks.h, keyframes.h, anim_curve.h).
// Invariants: the change counter only grows; an object's changeStamp and refreshStamp never
// exceed it. Every object is registered with the collector from construction to destruction.
// With the collector on, destructors free only their own buffers; with it off a container
// deletes what it owns.
// Threads: main thread; the collector thread runs destructors of unreachable objects.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "script/object_base.h"
#include "sequences/track_path.h"

enum SequenceObjectKind : int {
    kSeqKindSequence = 8,
    kSeqKindInstance = 9,
    kSeqKindTrack = 10,
    kSeqKindCurve = 11,
    kSeqKindChannel = 12,
    kSeqKindPoint = 13,
    kSeqKindStore = 14,
    kSeqKindKeyframe = 15,
    kSeqKindKey = 16,
    kSeqKindEvalNode = 18,
};

// The global change counter (the "present time" of change stamps): one process-wide value,
// only ever incremented, by the main thread.
extern int32_t g_SequenceChangeCounter;
inline int32_t Sequence_ChangeCounter() { return g_SequenceChangeCounter; }

class CSequenceBaseClass : public TWObjectBase {
public:
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    virtual void RefreshChangeStamp() {}
    // Refreshes the stamp at most once per counter value, then compares. Inline: a store's
    // change check asks every keyframe and key, and all but the first ask of a counter value
    // end at the refresh stamp.
    bool IsChangedSince(int32_t stamp)
    {
        if (refreshStamp < g_SequenceChangeCounter) {
            RefreshChangeStamp();
            refreshStamp = g_SequenceChangeCounter;
        }
        return stamp < changeStamp;
    }
    // changeStamp takes the counter's value, the counter grows; returns the new counter.
    int32_t MarkChanged();

    int32_t changeStamp = 0;
    int32_t refreshStamp = 0;
    uint32_t serial = 0;  // unique per object in the process, never an address
};

template <typename K>
class CKeyFrameStore;
class CMessageEventKey;
class CMomentEventKey;
class CSequenceBaseTrack;

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    ~CSequence() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    // At the collector's tear-down the sequence leaves the tables that name it.
    void PreFree() override;

    void AddTrack(CSequenceBaseTrack* track);

    int32_t index = -1;
    char* name = nullptr;
    int32_t loopmode = 0;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;
    float length = 0.0f;
    float xorigin = 0.0f;
    float yorigin = 0.0f;
    float volume = 1.0f;
    uint8_t fromGameData = 0;
    CKeyFrameStore<CMessageEventKey>* messageEventKeyframes = nullptr;
    CKeyFrameStore<CMomentEventKey>* momentKeyframes = nullptr;
    CSequenceBaseTrack* tracks = nullptr;
    CSequenceBaseTrack* lastTrack = nullptr;
    int32_t eventFunctionCount = 0;
    CHashMap<int32_t, int32_t> eventFunctions{128};
};

// The event member names in event-id order (0..6), then "event_broadcast_message".
extern const char* const kSequenceEventMembers[8];

// An audio key's entry: its voice (-1 none), the direction the voice was started in (+1 or
// -1) and its emitter.
struct AudioTrackState {
    int32_t voice = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};
// An instance key's entry: the object to create at the next set-up (-1 none), the key's
// serial, the instance driven (-1 none) and whether the sequence made it (1) or a script gave
// it (0).
struct InstanceTrackState {
    int32_t objectIndex = -1;
    int32_t keySerial = 0;
    int32_t instanceId = -1;
    int32_t created = 0;
};

class TrackEvalNode;

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void PreFree() override;
    // Stops every voice and frees every emitter recorded in audioTracks, then empties it.
    void ReleaseAudio();

    int32_t index = -1;
    TrackEvalNode* activeTracks = nullptr;
    int32_t sequence = -1;
    float headPosition = 0.0f;
    float lastHeadPosition = 0.0f;
    float headDirection = 1.0f;
    float speedScale = 1.0f;
    float volume = 1.0f;
    uint8_t paused = 0;
    uint8_t finished = 0;
    uint8_t tracksPrepared = 0;
    uint8_t wrapped = 0;
    int32_t elementID = -1;
    TrackPathMap<AudioTrackState> audioTracks{8};
    TrackPathMap<InstanceTrackState> instanceTracks{8};
};

struct TrackEvalValues {
    float matrix[16] = {};
    float lastHeadPosition = -1.0f;
    uint8_t flags = 0;
    uint32_t heldMask = 0;
    uint32_t setMask = 0;
    float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
    float colormultiply[4] = {1, 1, 1, 1};
    float coloradd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    // `frame` is the position an image_speed track gives inside the key's embedded sequence;
    // `lastFrame` the one it gave, inside the same key, at the head the node was evaluated at
    // before (-1: none).
    float imageindex = 0, imagespeed = 1, frame = 0, lastFrame = -1;
    // The variant words: graphic sprite (-1), audio emitter and voice (-1, -1), instance id
    // (-4), nested sequence and its index, text frame size.
    union {
        struct {
            int32_t a, b;
        } ints;
        struct {
            float x, y;
        } frameSize;
    } variant = {{-1, -1}};
    CSequence* nestedSequence = nullptr;
    float characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};

class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    explicit TrackEvalNode(TrackEvalNode* parentNode);
    bool Mark(uint32_t* markBits, int bitCount) override;

    CSequenceBaseTrack* track = nullptr;
    TrackEvalValues values;
    TrackEvalNode* next = nullptr;
    TrackEvalNode* parent = nullptr;
    TrackEvalNode* firstChild = nullptr;
};

// A native class name and shared prototype (with its property table) for a sequence object;
// the prototype holder is cleared whenever the collector deletes every object.
void Sequence_InitClass(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className, const char* protoName,
                        const PropertyEntry* table, int count);

// Copies text into a new memory-manager block (null for null or a failed allocation).
char* Sequence_CopyText(const char* text);
