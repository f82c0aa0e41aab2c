// Skeleton sprites: the sprite's skeleton object (`CSkeletonSprite`: atlas, skeleton data and
// atlas pages with their textures), read from a SPRT payload (scrambled texts, one or more
// page images) or from a ".json"/".atlas" file pair; the per-instance skeleton state
// (`CSkeletonInstance`: skeleton, state data, animation state, bounds and the playback
// bookkeeping), its animation, skin, mix and frame operations, the pose at a frame, and the
// rendering of region and mesh attachments through the renderer's batch. Installs the sprite
// drawing, file-reading and texture-group hooks it fills.
// Invariant: a sprite object whose `data` is set has a parsed atlas whose regions it uses; a
// page texture is made on first use and freed with the sprite object only (never by an
// instance); every operation on an instance without a skeleton is a no-op with a neutral
// result. A state an instance holds is listed in its sprite object's `owned` and never
// outlives it: the sprite object going (its sprite deleted or its contents replaced, by any
// road) frees the state and empties the owner's field, so no instance reads data that is gone.
// Main thread only (an owner freed on the collector's thread has dropped its state before, on
// this one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "gfx/skeleton_clipper.h"
#include "gfx/skeleton_data.h"
#include "gfx/skeleton_pose.h"

class CSkeletonInstance;

class CSkeletonSprite : public SpriteSkeleton {
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite() override;
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    struct Page {
        std::vector<uint8_t> bytes;  // the encoded image; empty: read from `path`
        std::string path;
        int width = 0, height = 0;
        int texture = -1;
        bool tried = false;
    };
    SkAtlas atlas;
    std::unique_ptr<SkSkeletonData> data;
    std::vector<Page> pages;
    bool premultiplied = false;
    std::unique_ptr<SkClipper> clipper;  // made on the first render
    std::string error;  // why the data did not load
    // The states instances hold that were built from this object (`Skeleton_Adopt`).
    std::vector<CSkeletonInstance*> owned;

    // The page's texture (made on first use); -1 when it cannot be made.
    int PageTexture(int page);
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    CSkeletonSprite* sprite;
    // The instance whose state this is (null for a temporary one); set by `Skeleton_Adopt`.
    CInstance* owner = nullptr;
    // Told apart from any state made before or after it, also at the same address: what a
    // pose compares after each event it raises.
    const uint64_t serial;
    std::unique_ptr<SkSkeleton> skeleton;
    std::unique_ptr<SkStateData> stateData;
    std::unique_ptr<SkAnimationState> state;
    SkBounds bounds;
    const SkAnimation* currentAnimation = nullptr;
    float lastFrame = 0;
    int32_t playDirection = 0;
    bool drawCollision = false;
    bool needsPose = true;
    float baseXScale = 1, baseYScale = 1;
    // What the last pose stored (step 2's comparison).
    float lastX = 0, lastY = 0, lastSX = 1, lastSY = 1, lastAngle = 0, lastFlipX = 1, lastFlipY = 1;
    bool posed = false;
    std::vector<SkFiredEvent> events;  // fired during the last pose, in order
    // Region attachments made at run time from sprite frames, each with its own region.
    struct Created {
        std::unique_ptr<SkAtlasRegion> region;
        std::unique_ptr<SkAttachment> attachment;
    };
    std::vector<Created> created;
};

// The program's own reversible byte-wise scramble of stored skeleton and atlas texts (its own
// inverse: applying it twice gives the bytes back).
void Skeleton_Scramble(uint8_t* bytes, size_t length);

// ---- loading ---------------------------------------------------------------------------------
// Reads a kind-2 payload at `offset` of `image` (the SPRT layout: version, a word, JSON length,
// atlas length, then the single-page words or the page count, the scrambled texts and the
// pages) into a new sprite object attached to the sprite. A damaged payload (a length, count or
// page past the bytes) or unreadable texts leave an object without data and write the framed
// "Spine Error Detected" lines; false then.
bool Skeleton_LoadPayload(CSprite* sprite, const uint8_t* image, size_t imageSize, uint32_t offset);
// Reads "<folder><name>.atlas" and "<folder><name>.json" for a path ending in ".json" (plain
// texts; page images from files beside them). True when the skeleton data was made.
bool Skeleton_LoadFromFile(CSprite* sprite, const char* path);
// Reads plain texts and already encoded pages into a new object (what both loaders share).
std::unique_ptr<CSkeletonSprite> Skeleton_Build(const char* json, size_t jsonLength, const char* atlas,
                                                size_t atlasLength, std::vector<CSkeletonSprite::Page> pages,
                                                std::string* error);

CSkeletonSprite* Skeleton_Of(const CSprite* sprite);
bool Skeleton_IsValid(const CSkeletonSprite* s);
int Skeleton_GetPageCount(const CSkeletonSprite* s);
int Skeleton_GetPageTexture(CSkeletonSprite* s, int page);
bool Skeleton_IsPremultiplied(const CSkeletonSprite* s);

// ---- instances ---------------------------------------------------------------------------------
CSkeletonInstance* Skeleton_InstanceCreate(CSkeletonSprite* sprite);
void Skeleton_InstanceFree(CSkeletonInstance* instance);
// Makes `in` the state `owner` holds in its skeleton field: freed with its sprite object,
// which then empties that field.
void Skeleton_Adopt(CSkeletonInstance* in, CInstance* owner);
// How many skeleton instances exist (made and not yet freed), for the tests that check an
// owner frees its state.
int Skeleton_LiveInstanceCount();
// A copy of the source's tracks, mixes, skin, attachments, colours and pose (playback
// direction and the needs-pose flag cleared).
CSkeletonInstance* Skeleton_InstanceClone(const CSkeletonInstance* source);
bool Skeleton_SetAnimation(CSkeletonInstance* in, const char* name);
bool Skeleton_SetTrackAnimation(CSkeletonInstance* in, const char* name, int track);
std::string Skeleton_GetTrackAnimation(CSkeletonInstance* in, int track);
void Skeleton_ClearTrack(CSkeletonInstance* in, int track);
void Skeleton_SetMix(CSkeletonInstance* in, const char* from, const char* to, float seconds);
void Skeleton_SetSkin(CSkeletonInstance* in, const char* name);
std::string Skeleton_GetSkinName(CSkeletonInstance* in);
// F: the frames per second skeleton time is shown in. Outside layer mode the running room's
// speed (30 without a room); in layer mode the sprite's own speed when a sprite is given and
// its speed type is frames per second, else the game's rate. The track-frame and frame-count
// operations take it without a sprite, truncated.
float Skeleton_FramesPerSecond(const CSprite* sprite);
float Skeleton_GetTrackFrame(CSkeletonInstance* in, int track, float fps);
void Skeleton_SetTrackFrame(CSkeletonInstance* in, int track, float frame, float fps);
float Skeleton_GetAnimationFrames(CSkeletonInstance* in, int track, float fps);
// The frames of a skeleton sprite's first animation at its own rate (what a new state of it
// plays on track 0): 0 without animations, -1 without skeleton data.
float Skeleton_FirstAnimationFrames(const CSprite* sprite);
float Skeleton_GetAnimationDuration(CSkeletonInstance* in, const char* name);
int Skeleton_GetAnimationFrameCount(CSkeletonInstance* in, const char* name, float fps);
// Poses at frame f (frames of `fps`), position, scales and angle (degrees); fills
// `in->events` with the event keys passed.
void Skeleton_Pose(CSkeletonInstance* in, float frame, float x, float y, float xscale, float yscale, float angle,
                   float fps);
// The same with an owner instance: the event keys passed run its Other event 59 (event_data a
// map of the event), then its Other event 58 runs (scripts may move bones) and the world
// transforms and bounds are updated, also when the pose itself did not change. False when a
// handler freed the owner's state (a sprite change, a destroy, its sprite deleted or
// replaced: `in` is then gone); a state not the owner's raises nothing.
bool Skeleton_PoseOwned(CSkeletonInstance* in, float frame, float x, float y, float xscale, float yscale,
                        float angle, float fps, CInstance* owner);

// ---- drawing ---------------------------------------------------------------------------------
// Renders the posed skeleton's region and mesh attachments in draw order (colour 0xBBGGRR),
// clipped while a clipping attachment is active; with skeleton blend modes on, each slot's
// blend mode sets the blend factors (restored afterwards); a current shader with the
// "pw_SpineTintBlackColour" uniform gets each slot's dark colour, written (and the batch
// flushed) only when the value or the shader changes.
void Skeleton_Render(CSkeletonSprite* s, const SkSkeleton& skeleton, int colour, float alpha);
// How many times the tint uniform was written (for the tests).
int Skeleton_TintUniformWrites();
// The sprite drawing path: the current drawing instance's own state when it has one (posed
// and rendered), else a temporary state with the first animation.
void Skeleton_DrawSprite(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         int colour, float alpha);
// "draw_skeleton" without an instance: a temporary state, the named (or first) animation and
// skin, posed at the frame and rendered.
void Skeleton_DrawAnimation(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y,
                            float xscale, float yscale, float angle, int colour, float alpha);

// Installs the skeleton drawer, timing, file reader and texture-group source, and the
// instances' state hooks below.
void Skeleton_InstallHooks();
// Installs only `g_SkeletonStateHooks`: instances make, free, clone and count frames of their
// skeleton state through this module.
void Skeleton_InstallStateHooks();
