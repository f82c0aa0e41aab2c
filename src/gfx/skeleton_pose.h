// Skeleton posing: a skeleton made from skeleton data (bones with their local and world
// transforms, slots with colour and current attachment, the current skin and draw order), the
// sampling of an animation's timelines at a time, and the animation state (tracks, looping,
// linear cross-fades between the animations of a track, event keys reported once per pass on
// forward steps), plus the bounding-box polygons of a posed skeleton and the world vertices
// of its attachments.
// World transforms are y-down (screen): the root's y axis is flipped.
// Invariant: bones, slots and the draw order always have the data's counts; a slot's
// attachment, when set, belongs to a skin of the data or to the owner's created attachments.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/skeleton_data.h"

struct SkBone {
    const SkBoneData* data = nullptr;
    int parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    void SetToSetup();
};

struct SkSlot {
    const SkSlotData* data = nullptr;
    SkColour colour;
    SkColour dark{0, 0, 0, 1};
    const SkAttachment* attachment = nullptr;
};

class SkSkeleton {
public:
    explicit SkSkeleton(const SkSkeletonData* data);
    SkSkeleton(const SkSkeleton&) = delete;
    SkSkeleton& operator=(const SkSkeleton&) = delete;

    const SkSkeletonData* data;
    // This skeleton's own copy of the bones' setup values (the bone data rows change it, not
    // the shared data); each bone's `data` points here.
    std::vector<SkBoneData> boneSetup;
    std::vector<SkBone> bones;
    std::vector<SkSlot> slots;
    std::vector<int> drawOrder;
    const SkSkin* skin = nullptr;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    SkColour colour;

    void SetBonesToSetup();
    // Colours, attachments (of the current skin, else the default skin) and draw order.
    void SetSlotsToSetup();
    // False (nothing changes) when no skin has that name.
    bool SetSkin(const std::string& name);
    void SetSkin(const SkSkin* skin);
    // The current skin's attachment of that name for the slot, else the default skin's.
    const SkAttachment* GetAttachment(int slot, const std::string& name) const;
    void UpdateWorldTransform();
    // A world point into the parent's space of `bone` (its own space for the root).
    void WorldToParent(int bone, float wx, float wy, float* lx, float* ly) const;
    // The other skeleton's setup copy, bones, draw order, position and scale (same data).
    void CopyPoseFrom(const SkSkeleton& other);
};

// World vertices (2 floats per point) of a region, mesh, bounding-box or clipping attachment
// on the slot's bone; `out` is resized.
void SkAttachment_WorldVertices(const SkSkeleton& skeleton, const SkSlot& slot, const SkAttachment& attachment,
                                std::vector<float>* out);

// An event fired by the animation state.
struct SkFiredEvent {
    int track = 0;
    const SkEventData* data = nullptr;  // set by the animation state
    int eventIndex = -1;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    float time = 0;
};

// Applies `animation` at `time` (looping wraps it) with weight `alpha` (1 replaces, below 1
// mixes linearly from the current pose; rotations by the shorter way). Before a timeline's
// first key its target takes the setup value.
void SkAnimation_Apply(const SkAnimation& animation, SkSkeleton* skeleton, float time, bool loop, float alpha);
// The event keys passed going from lastTime (exclusive) to time (inclusive) on a forward
// step, across loop wraps once per pass; none on a backward step.
void SkAnimation_Events(const SkAnimation& animation, float lastTime, float time, bool loop, int track,
                        std::vector<SkFiredEvent>* out);

class SkStateData {
public:
    explicit SkStateData(const SkSkeletonData* data) : data(data) {}
    const SkSkeletonData* data;
    float defaultMix = 0;
    struct Mix {
        const SkAnimation* from;
        const SkAnimation* to;
        float duration;
    };
    std::vector<Mix> mixes;  // in the order they were set, enumerable for clones
    void SetMix(const SkAnimation* from, const SkAnimation* to, float duration);
    float GetMix(const SkAnimation* from, const SkAnimation* to) const;
};

struct SkTrackEntry {
    const SkAnimation* animation = nullptr;
    bool loop = true;
    float trackTime = 0, lastTime = 0;
    const SkAnimation* mixingFrom = nullptr;
    float fromTime = 0;
    bool fromLoop = true;
    float mixTime = 0, mixDuration = 0;
};

class SkAnimationState {
public:
    explicit SkAnimationState(const SkStateData* data) : data(data) {}
    const SkStateData* data;
    std::vector<SkTrackEntry> tracks;  // an entry with a null animation is an empty track
    std::function<void(const SkFiredEvent&)> listener;

    // Sets the animation on the track (made when needed); with an animation already there,
    // it cross-fades over the state data's mix. Returns the entry.
    SkTrackEntry* SetAnimation(int track, const SkAnimation* animation, bool loop);
    void ClearTrack(int track);
    SkTrackEntry* Track(int track);
    // Advances every track by delta seconds (negative plays backwards); fires event keys passed
    // on forward steps.
    void Update(float delta);
    // Poses the skeleton: bones from the setup pose, then every track in order.
    void Apply(SkSkeleton* skeleton) const;
};

// Bounding-box polygons of a posed skeleton.
class SkBounds {
public:
    struct Polygon {
        std::string name;
        std::vector<float> points;
    };
    std::vector<Polygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const SkSkeleton& skeleton);
    // Even-odd test against every polygon.
    bool ContainsPoint(float x, float y) const;
    // The same against polygon `index` alone (false for one of fewer than three points).
    bool PolygonContainsPoint(size_t index, float x, float y) const;
    // The segment crosses an edge, or one of its ends lies inside a polygon.
    bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
};
