/*
 * Implements the script functions for skeleton-animated sprites and registers them by name with
 * the graphics builtins. A typical handler stores a fallback result, checks its target, reads the
 * script arguments, looks the target up again and then hands the work to the skeleton sprite or
 * query module. Some handlers work on the calling instance's own animation state, some on a sprite
 * given by index, and one on another instance given by id. List handlers append names to a script
 * list, while array handlers build their result through Array_MakeNew. Callers see failures as the
 * fallback value, in some cases with a runtime error or a console message.
 */
#include "gfx/skeleton_builtins.h"

#include <cmath>
#include <string>

#include "core/number_cast.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "gfx/graphics_builtins.h"
#include "gfx/skeleton_query.h"
#include "gfx/skeleton_sprite.h"
#include "core/console.h"
#include "script/script_array.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

// Null covers three cases: no instance, an instance without an animation state, and a state
// without a skeleton. After one null test a caller may therefore use in->skeleton directly.
CSkeletonInstance* State(CInstance* self)
{
    auto* in = self ? static_cast<CSkeletonInstance*>(self->GetSkeletonAnimation()) : nullptr;
    return in && in->skeleton ? in : nullptr;
}

// The state is looked up again after the arguments are read: their readers may run game code
// that gives the instance another sprite, which frees the state it had.

float Fps(CInstance* self) { return Skeleton_FramesPerSecond(self ? Sprite_Get(self->spriteIndex) : nullptr); }
// The game's rate as a whole number (the track-frame and frame-count rows).
float WholeFps() { return std::trunc(Skeleton_FramesPerSecond(nullptr)); }

// Result is 0 without a state and 1 otherwise, also when Skeleton_SetAnimation returns false.
GRAPHICS_BUILTIN(F_SkeletonAnimationSet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, 0);
    if (!State(self)) return;
    // Copied into a string so that the text no longer depends on the pointer TWGS hands back while
    // more code runs.
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    if (!Skeleton_SetAnimation(in, name.c_str())) {
        // On a false return the instance and track 0 are rewound together; resetting only one
        // would leave imageIndex and the track at different frames.
        self->imageIndex = 0;
        Skeleton_SetTrackFrame(in, 0, 0, WholeFps());
    }
    Builtin_SetReal(result, 1);
}

// Same job as F_SkeletonAnimationSet for a chosen track, but the fallback without a state is -1
// here, not 0.
GRAPHICS_BUILTIN(F_SkeletonAnimationSetExt)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const int track = TWGI32(args, 1);
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    // The animation is set first for whatever track was given; the track test only guards the
    // rewind. A false return on track 2 leaves imageIndex alone, since imageIndex is rewound
    // together with track 0 only.
    if (!Skeleton_SetTrackAnimation(in, name.c_str(), track) && track == 0) {
        self->imageIndex = 0;
        Skeleton_SetTrackFrame(in, 0, 0, WholeFps());
    }
    Builtin_SetReal(result, 1);
}

// Serves two script names: with exactly one argument it reads the track from it, otherwise it
// reports track 0. Without a state the result is an empty string.
GRAPHICS_BUILTIN(F_SkeletonAnimationGetExt)
{
    (void)other;
    Builtin_SetString(result, "");
    if (!State(self)) return;
    const int track = argc == 1 ? TWGI32(args, 0) : 0;
    if (CSkeletonInstance* in = State(self)) Builtin_SetString(result, Skeleton_GetTrackAnimation(in, track).c_str());
}

// All three arguments are read before the state is fetched again, so nothing can replace the state
// between that lookup and Skeleton_SetMix.
GRAPHICS_BUILTIN(F_SkeletonAnimationMix)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string from = TWGS(args, 0);
    const std::string to = TWGS(args, 1);
    const float duration = TWGF(args, 2);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    Skeleton_SetMix(in, from.c_str(), to.c_str(), duration);
    Builtin_SetReal(result, 1);
}

// The result stays 0 whether or not a track was cleared, so a script cannot tell the two apart.
GRAPHICS_BUILTIN(F_SkeletonAnimationClear)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, 0);
    if (!State(self)) return;
    const int track = TWGI32(args, 0);
    if (CSkeletonInstance* in = State(self)) Skeleton_ClearTrack(in, track);
}

// Uses the same whole rate as F_SkeletonAnimationSetFrame, so a frame number read here means the
// same when written back. A game rate of 59.94 counts as 59 in both.
GRAPHICS_BUILTIN(F_SkeletonAnimationGetFrame)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const int track = TWGI32(args, 0);
    if (CSkeletonInstance* in = State(self)) Builtin_SetReal(result, Skeleton_GetTrackFrame(in, track, WholeFps()));
}

// The frame is read as a float, so fractions reach the track; the result is 0 in every case.
GRAPHICS_BUILTIN(F_SkeletonAnimationSetFrame)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, 0);
    if (!State(self)) return;
    const int track = TWGI32(args, 0);
    const float frame = TWGF(args, 1);
    if (CSkeletonInstance* in = State(self)) Skeleton_SetTrackFrame(in, track, frame, WholeFps());
}

GRAPHICS_BUILTIN(F_SkeletonAnimationGetDuration)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, 0);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    if (CSkeletonInstance* in = State(self)) Builtin_SetReal(result, Skeleton_GetAnimationDuration(in, name.c_str()));
}

// The count is taken at the game's whole rate, which keeps it in the same unit as the track-frame
// functions.
GRAPHICS_BUILTIN(F_SkeletonAnimationGetFrames)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, 0);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    if (CSkeletonInstance* in = State(self))
        Builtin_SetReal(result, Skeleton_GetAnimationFrameCount(in, name.c_str(), WholeFps()));
}

// The result is 1 once a state exists; what Skeleton_SetSkin makes of the name is not reported.
GRAPHICS_BUILTIN(F_SkeletonSkinSet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    Skeleton_SetSkin(in, name.c_str());
    Builtin_SetReal(result, 1);
}

GRAPHICS_BUILTIN(F_SkeletonSkinGet)
{
    (void)other, (void)argc, (void)args;
    Builtin_SetString(result, "");
    if (CSkeletonInstance* in = State(self)) Builtin_SetString(result, Skeleton_GetSkinName(in).c_str());
}

// An empty string stands for no state, an unknown slot and a slot with nothing attached alike.
GRAPHICS_BUILTIN(F_SkeletonAttachmentGet)
{
    (void)other, (void)argc;
    Builtin_SetString(result, "");
    if (!State(self)) return;
    const char* name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    // The slot's position in the skeleton data also indexes the live skeleton's slots, so the two
    // arrays must keep the same order and length.
    const int slot = in->skeleton->data->FindSlot(name);
    const SkAttachment* a = slot >= 0 ? in->skeleton->slots[static_cast<size_t>(slot)].attachment : nullptr;
    Builtin_SetString(result, a ? a->name.c_str() : "");
}

GRAPHICS_BUILTIN(F_SkeletonCollisionDrawSet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    in->drawCollision = TWGB(args, 0);
    Builtin_SetReal(result, 1);
}

// The returned pointer leads into the skeleton's own slot array, so it must not be kept across
// argument reading, which may replace the state. A null name is searched as an empty one; an
// unknown name gives null.
SkSlot* FindSlot(CSkeletonInstance* in, const char* name)
{
    const int slot = in->skeleton->data->FindSlot(name ? name : "");
    return slot >= 0 ? &in->skeleton->slots[static_cast<size_t>(slot)] : nullptr;
}

// Arguments are read in two rounds, the name first and the colour later, and the state is fetched
// again after each round.
GRAPHICS_BUILTIN(F_SkeletonSlotColourSet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    // An unknown slot counts as success: the result is 1 and the colour arguments are not read at
    // all.
    if (!FindSlot(in, name.c_str())) {
        Builtin_SetReal(result, 1);
        return;
    }
    const int32_t c = TWGI32(args, 1);
    const float alpha = TWGF(args, 2);
    in = State(self);
    if (!in) return;
    // The slot is searched by name again because the earlier pointer may belong to a state that is
    // gone, and the new skeleton may lack this slot.
    if (SkSlot* slot = FindSlot(in, name.c_str())) {
        // Red sits in the lowest byte, then green, then blue; the top byte is ignored. For
        // 0x4080FF, red is 255/255 = 1.0, green 128/255 = about 0.502 and blue 64/255 = about
        // 0.251. Alpha comes from its own argument and is stored without clamping.
        slot->colour.r = static_cast<float>(c & 0xFF) / 255.0f;
        slot->colour.g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
        slot->colour.b = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
        slot->colour.a = alpha;
    }
    Builtin_SetReal(result, 1);
}

GRAPHICS_BUILTIN(F_SkeletonSlotColourGet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    const SkSlot* slot = FindSlot(in, name.c_str());
    if (!slot) {
        // This is 0xFFFFFFFF, opaque white in the packing used below, so an unknown slot reads as
        // untinted. Only a missing state gives -1.
        Builtin_SetReal(result, 4294967295.0);
        return;
    }
    auto byte = [](float v) { return Num_ClampToByte(v * 255.0f); };
    // The reverse of F_SkeletonSlotColourSet's packing, with the top byte fixed at 0xFF, so the
    // slot's own alpha is not in the value. Pure red (1, 0, 0) becomes 0xFF0000FF, that is
    // 4278190335. The sum is unsigned because such values do not fit a signed 32-bit integer.
    const uint32_t c = 0xFF000000u + byte(slot->colour.b) * 65536u + byte(slot->colour.g) * 256u + byte(slot->colour.r);
    Builtin_SetReal(result, static_cast<double>(c));
}

// An unknown slot reports full alpha, 1, matching the white that F_SkeletonSlotColourGet reports
// for it; -1 means no state.
GRAPHICS_BUILTIN(F_SkeletonSlotAlphaGet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    const SkSlot* slot = FindSlot(in, name.c_str());
    Builtin_SetReal(result, slot ? slot->colour.a : 1.0f);
}

GRAPHICS_BUILTIN(F_SkeletonGetNumBounds)
{
    (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, 0);
    if (CSkeletonInstance* in = State(self)) {
        // The transform must come first: the bounds are built from the skeleton as it stands, so
        // updating them before it would use the previous pose.
        in->skeleton->UpdateWorldTransform();
        in->bounds.Update(*in->skeleton);
        Builtin_SetReal(result, static_cast<double>(in->bounds.polygons.size()));
    }
}

// The listing rows: a sprite's names into a list.
enum class Listing { Animations, Skins, Bones, Slots };

// Appends to the given list without clearing it, in the order the skeleton data holds the names.
// The result is -1 even after success; the script reads the outcome from the list.
void List(RValue& result, RValue* args, Listing what, const char* error)
{
    Builtin_SetReal(result, -1);
    // Both numbers are read before either record is found: a reader may run the game's code,
    // which may delete the sprite.
    const int32_t spriteIndex = TWGI32(args, 0), listIndex = TWGI32(args, 1);
    CSprite* sprite = Sprite_Get(spriteIndex);
    // The caller's own message is raised here, so the script error names the function that was
    // called.
    if (!sprite || sprite->kind != SPRITE_SKELETON) {
        Code_RuntimeError("%s", error);
        return;
    }
    CDS_List* list = DsList_Get(listIndex);
    if (!list) {
        Code_RuntimeError("Data structure with index does not exist.");
        return;
    }
    const CSkeletonSprite* s = Skeleton_Of(sprite);
    // A sprite of the right kind whose skeleton data is not valid leaves the list untouched and
    // raises no error.
    if (!Skeleton_IsValid(s)) return;
    // Each name travels in a temporary string value, freed straight after the add so that the loop
    // leaves none behind.
    auto add = [&](const std::string& name) {
        RValue v{};
        RValue_SetString(&v, name.c_str());
        list->Add(&v);
        RValue_Free(&v);
    };
    const SkSkeletonData& d = *s->data;
    switch (what) {
    case Listing::Animations: for (const SkAnimation& a : d.animations) add(a.name); break;
    case Listing::Skins: for (const auto& k : d.skins) add(k->name); break;
    case Listing::Bones: for (const SkBoneData& b : d.bones) add(b.name); break;
    case Listing::Slots: for (const SkSlotData& sl : d.slots) add(sl.name); break;
    }
}

GRAPHICS_BUILTIN(F_SkeletonAnimationList)
{
    (void)self, (void)other, (void)argc;
    List(result, args, Listing::Animations, "skeleton_animation_list: Sprite is not a Skeleton");
}
GRAPHICS_BUILTIN(F_SkeletonSkinList)
{
    (void)self, (void)other, (void)argc;
    List(result, args, Listing::Skins, "skeleton_skin_list: Sprite is not a Skeleton");
}
GRAPHICS_BUILTIN(F_SkeletonBoneList)
{
    (void)self, (void)other, (void)argc;
    List(result, args, Listing::Bones, "skeleton_bone_list: Sprite is not a Skeleton");
}
GRAPHICS_BUILTIN(F_SkeletonSlotList)
{
    (void)self, (void)other, (void)argc;
    List(result, args, Listing::Slots, "skeleton_slot_list: Sprite is not a Skeleton");
}

// Drawing takes one of two routes: through the calling instance's own state when that instance
// uses this very sprite, otherwise through the sprite alone. The result is -1 either way, and an
// index that is not a skeleton sprite draws nothing without an error.
GRAPHICS_BUILTIN(F_DrawSkeleton)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    const std::string animation = TWGS(args, 1), skin = TWGS(args, 2);
    const float frame = static_cast<float>(TWGI32(args, 3));  // whole frames only
    const float x = TWGF(args, 4), y = TWGF(args, 5), xs = TWGF(args, 6), ys = TWGF(args, 7), rot = TWGF(args, 8);
    const int colour = TWGI32(args, 9);
    const float alpha = TWGF(args, 10);
    // Looked up again because reading the arguments may have run game code that deleted or
    // replaced the sprite; the earlier pointer is not used after this.
    sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    // A drawn instance of this sprite poses its own state.
    CSkeletonInstance* own = self && self->spriteIndex == index ? State(self) : nullptr;
    if (own) {
        // An empty name is passed as null, meaning that the script named no animation or skin. The
        // choice is made before posing so that the pose uses it, and the state keeps both
        // afterwards.
        Skeleton_ChooseDrawAnimation(own, animation.empty() ? nullptr : animation.c_str(),
                                     skin.empty() ? nullptr : skin.c_str());
        Skeleton_Pose(own, frame, x, y, xs, ys, rot, Skeleton_FramesPerSecond(sprite));
        Skeleton_Render(own->sprite, *own->skeleton, colour, alpha);
        return;
    }
    Skeleton_DrawAnimation(sprite, animation.empty() ? nullptr : animation.c_str(), skin.empty() ? nullptr : skin.c_str(),
                           frame, x, y, xs, ys, rot, colour, alpha);
}

// Like F_DrawSkeleton, but the position is a time, turned into a frame number here. It draws
// through the sprite alone, even when the caller uses the same sprite.
GRAPHICS_BUILTIN(F_DrawSkeletonTime)
{
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    if (!Skeleton_IsValid(Skeleton_Of(Sprite_Get(index)))) return;
    const std::string animation = TWGS(args, 1), skin = TWGS(args, 2);
    const float time = TWGF(args, 3);
    const float x = TWGF(args, 4), y = TWGF(args, 5), xs = TWGF(args, 6), ys = TWGF(args, 7), rot = TWGF(args, 8);
    const int colour = TWGI32(args, 9);
    const float alpha = TWGF(args, 10);
    CSprite* sprite = Sprite_Get(index);
    CSkeletonSprite* s = Skeleton_Of(sprite);
    if (!Skeleton_IsValid(s)) return;
    // This lookup only supplies the duration. An empty name takes the first animation; an unknown
    // name, or data without animations, gives null and so frame 0.
    const SkAnimation* a = animation.empty() ? (s->data->animations.empty() ? nullptr : &s->data->animations[0])
                                             : s->data->FindAnimation(animation);
    const float fps = Skeleton_FramesPerSecond(sprite);
    const float d = a ? a->duration : 0.0f, n = fps * d;
    // Rounds to the nearest frame at the sprite's rate. With a duration of 2 and 30 frames a
    // second, n is 60: time 0.52 gives 0.26 * 60 = 15.6, which rounds to frame 16. A time past the
    // end is not wrapped here, so 3 gives 90. The test on d avoids dividing by zero.
    const float frame = d > 0 ? std::floor(time / d * n + 0.5f) : 0.0f;
    Skeleton_DrawAnimation(sprite, animation.empty() ? nullptr : animation.c_str(), skin.empty() ? nullptr : skin.c_str(),
                           frame, x, y, xs, ys, rot, colour, alpha);
}

// ---- the rows over the query module -------------------------------------------------------------

void SetReals(RValue& result, const std::vector<double>& values)
{
    // Makes the new array the result. If making or resizing it fails, no element is written.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(static_cast<int>(values.size()))) return;
    for (size_t k = 0; k < values.size(); ++k) RValue_SetReal(&array->elements[k], values[k]);
}

// Returns an array in every case: no state and no matching event both give the single element -1,
// so a script must test the first element and not the length.
GRAPHICS_BUILTIN(F_SkeletonAnimationGetEventFrames)
{
    (void)other, (void)argc;
    std::vector<float> frames;
    if (State(self)) {
        const std::string animation = TWGS(args, 0);
        const std::string event = TWGS(args, 1);
        if (CSkeletonInstance* in = State(self))
            frames = Skeleton_GetEventFrames(in, animation.c_str(), event.c_str(), Skeleton_FramesPerSecond(nullptr));
    }
    if (frames.empty()) {
        SetReals(result, {-1});
        return;
    }
    SetReals(result, std::vector<double>(frames.begin(), frames.end()));
}

// The second argument decides the mode: a string names an attachment, anything else is taken as a
// sprite index whose image becomes the attachment.
GRAPHICS_BUILTIN(F_SkeletonAttachmentSet)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string slot = TWGS(args, 0);
    std::string attachment;
    bool none = false;
    const bool named = RValue_Kind(&args[1]) == VALUE_STRING;
    // The index is read before the state is fetched again, because converting it may run game
    // code.
    const int index = named ? -1 : TWGI32(args, 1);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    if (named) {
        attachment = TWGS(args, 1);
    } else {
        CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
        if (sprite) {
            attachment = sprite->name ? sprite->name : "";
            // An attachment already found under the sprite's name is reused. Otherwise one is made
            // from frame 0 at the sprite's origin, with scale 1, rotation 0, colour -1 and alpha
            // 1, the same colour and alpha that skeleton_attachment_create uses.
            if (!Skeleton_FindAttachment(in, slot.c_str(), attachment.c_str()))
                Skeleton_CreateSpriteAttachment(in, attachment.c_str(), sprite, 0, static_cast<float>(sprite->xOrigin),
                                                static_cast<float>(sprite->yOrigin), 1, 1, 0, -1, 1);
        } else {
            none = true;
        }
    }
    // An index that names no sprite passes null, which differs from passing an empty name.
    Skeleton_SetAttachment(in, slot.c_str(), none ? nullptr : attachment.c_str(), false);
    Builtin_SetReal(result, 1);
}

// Shared body of the two create functions. Arguments 8 and 9 are read only when coloured is set,
// since the plain form is not given them; it uses colour -1 and alpha 1 instead.
void CreateAttachment(RValue& result, CInstance* self, RValue* args, bool coloured)
{
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string name = TWGS(args, 0);
    const int index = TWGI32(args, 1), frame = TWGI32(args, 2);
    const float x = TWGF(args, 3), y = TWGF(args, 4), xs = TWGF(args, 5), ys = TWGF(args, 6), rot = TWGF(args, 7);
    const int colour = coloured ? TWGI32(args, 8) : -1;
    const float alpha = coloured ? TWGF(args, 9) : 1.0f;
    CSkeletonInstance* in = State(self);
    if (!in) return;
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
    // A missing sprite or a negative frame ends quietly with -1, while a sprite of the wrong kind
    // also writes a console message.
    if (!sprite || frame < 0) return;
    if (sprite->kind != SPRITE_BITMAP) {
        g_DebugConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                               sprite->name ? sprite->name : "");
        return;
    }
    Skeleton_CreateSpriteAttachment(in, name.c_str(), sprite, frame, x, y, xs, ys, rot, colour, alpha);
    Builtin_SetReal(result, 1);
}

GRAPHICS_BUILTIN(F_SkeletonAttachmentCreate)
{
    (void)other, (void)argc;
    CreateAttachment(result, self, args, false);
}

GRAPHICS_BUILTIN(F_SkeletonAttachmentCreateColour)
{
    (void)other, (void)argc;
    CreateAttachment(result, self, args, true);
}

using BoneOperation = bool (*)(CSkeletonInstance*, const char*, int);

// Shared body of the four bone functions, which differ only in the operation passed in. The result
// has three values: -1 without a state, otherwise 1 or 0 for what the operation returned. The map
// number is handed on unchecked, so an unknown map is left to the operation.
void Bone(RValue& result, CInstance* self, RValue* args, BoneOperation op)
{
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const std::string bone = TWGS(args, 0);
    const int map = TWGI32(args, 1);
    if (CSkeletonInstance* in = State(self)) Builtin_SetReal(result, op(in, bone.c_str(), map) ? 1 : 0);
}

GRAPHICS_BUILTIN(F_SkeletonBoneDataGet) { (void)other, (void)argc; Bone(result, self, args, Skeleton_GetBoneData); }
GRAPHICS_BUILTIN(F_SkeletonBoneDataSet) { (void)other, (void)argc; Bone(result, self, args, Skeleton_SetBoneData); }
GRAPHICS_BUILTIN(F_SkeletonBoneStateGet) { (void)other, (void)argc; Bone(result, self, args, Skeleton_GetBoneState); }
GRAPHICS_BUILTIN(F_SkeletonBoneStateSet) { (void)other, (void)argc; Bone(result, self, args, Skeleton_SetBoneState); }

// The sprite is checked before the list argument is read, so when both are wrong the script gets
// the sprite error.
GRAPHICS_BUILTIN(F_SkeletonSlotData)
{
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) {
        Code_RuntimeError("skeleton_slot_map: Sprite is not a Skeleton");
        return;
    }
    const int list = TWGI32(args, 1);
    if (!DsList_Get(list)) {
        Code_RuntimeError("Data structure with index does not exist.");
        return;
    }
    // Reading the list argument may have run game code, so the sprite is fetched and tested once
    // more; if it has gone by now, the result is a silent -1.
    sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    if (Skeleton_GetSlotData(Skeleton_Of(sprite), list)) Builtin_SetReal(result, 1);
}

// The counterpart of F_SkeletonSlotData for the calling instance's live state. A missing state
// gives -1 without an error; a missing list raises one.
GRAPHICS_BUILTIN(F_SkeletonSlotDataInstance)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const int list = TWGI32(args, 0);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    if (!DsList_Get(list)) {
        Code_RuntimeError("Data structure with index does not exist.");
        return;
    }
    Skeleton_GetSlotDataInstance(in, list);
    Builtin_SetReal(result, 1);
}

GRAPHICS_BUILTIN(F_SkeletonGetMinMax)
{
    (void)other, (void)argc, (void)args;
    float box[4] = {0, 0, 0, 0};
    CSkeletonInstance* in = State(self);
    // The box is zeroed again on failure in case the call had already written part of it, so the
    // script gets either a full box or four zeros.
    if (!in || !Skeleton_GetMinMax(in, box)) box[0] = box[1] = box[2] = box[3] = 0;
    SetReals(result, {box[0], box[1], box[2], box[3]});
}

// The result is one flat array: the point count, the name, then the coordinates in pairs. Four
// corners arrive as 8 floats, so the count is 4, the length is 2 + 2 * 4 = 10 and the coordinates
// fill elements 2 to 9. Without a state or a matching polygon it is just 0 and an empty string, so
// elements 0 and 1 can be read whenever the array was made.
GRAPHICS_BUILTIN(F_SkeletonGetBounds)
{
    (void)other, (void)argc;
    std::string name;
    std::vector<float> points;
    const int which = State(self) ? TWGI32(args, 0) : 0;
    CSkeletonInstance* in = State(self);
    const bool ok = in && Skeleton_GetBounds(in, which, &name, &points);
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // Halving in whole numbers means that an unpaired last float would be left out, which keeps
    // the copy loop inside both arrays.
    const size_t count = ok ? points.size() / 2 : 0;
    if (!array || !array->Resize(static_cast<int>(2 + 2 * count))) return;
    RValue_SetReal(&array->elements[0], static_cast<double>(count));
    RValue_SetString(&array->elements[1], ok ? name.c_str() : "");
    for (size_t k = 0; k < 2 * count; ++k) RValue_SetReal(&array->elements[2 + k], points[k]);
}

// The slots found are delivered through the list in argument 2; the result itself stays -1.
GRAPHICS_BUILTIN(F_SkeletonFindSlot)
{
    (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    if (!State(self)) return;
    const int list = TWGI32(args, 2);
    const float px = TWGF(args, 0), py = TWGF(args, 1);
    CSkeletonInstance* in = State(self);
    if (!in) return;
    if (!DsList_Get(list)) {
        Code_RuntimeError("Data structure with index does not exist.");
        return;
    }
    CSprite* sprite = Sprite_Get(self->spriteIndex);
    if (!sprite) return;
    // The instance's own state posed at its own frame and place.
    const float n = Skeleton_GetAnimationFrames(in, 0, Fps(self));
    // imageIndex can run beyond the animation's length, so it is wrapped by the frame count taken
    // at the same rate that is passed on below.
    const float frame = Sprite_WrapIndex(self->imageIndex, n);
    // The two nulls mean that no animation or skin is named, so the search works with what the
    // state already has.
    Skeleton_FindSlotsAtPoint(Skeleton_Of(sprite), in, nullptr, nullptr, frame, self->x, self->y, self->imageXScale,
                              self->imageYScale, self->imageAngle, Fps(self), px, py, list);
}

// Works from the sprite alone and ignores the calling instance. Unlike F_DrawSkeleton, it keeps
// fractions in the frame number.
GRAPHICS_BUILTIN(F_DrawSkeletonCollision)
{
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    const std::string animation = TWGS(args, 1);
    const float frame = TWGF(args, 2), x = TWGF(args, 3), y = TWGF(args, 4), xs = TWGF(args, 5), ys = TWGF(args, 6),
                rot = TWGF(args, 7);
    sprite = Sprite_Get(index);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    Skeleton_DrawCollision(sprite, animation.empty() ? nullptr : animation.c_str(), frame, x, y, xs, ys, rot);
}

// Draws with another instance's state, at the place and scale given in the arguments and not at
// the target's own. The result is -1 in every case; a missing instance or state is reported on the
// error console and does not raise a script error.
GRAPHICS_BUILTIN(F_DrawSkeletonInstance)
{
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0);
    // Negative ids are not looked up at all and end in the not-found message.
    CInstance* target = id >= 0 ? Instance_Find(id) : nullptr;
    if (!target) {
        g_ErrorConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = State(target);
    if (!state) {
        g_ErrorConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    CSprite* sprite = Sprite_Get(target->spriteIndex);
    if (!sprite || sprite->kind != SPRITE_SKELETON) return;
    const std::string animation = TWGS(args, 1), skin = TWGS(args, 2);
    const float frame = TWGF(args, 3), x = TWGF(args, 4), y = TWGF(args, 5), xs = TWGF(args, 6), ys = TWGF(args, 7),
                rot = TWGF(args, 8);
    const int colour = TWGI32(args, 9);
    const float alpha = TWGF(args, 10);
    // Reading the arguments may have destroyed the target itself, so the search starts again from
    // the id, and state and sprite are taken afresh from what it finds. A target lost at this
    // point is skipped without a message.
    target = Instance_Find(id);
    state = target ? State(target) : nullptr;
    sprite = target ? Sprite_Get(target->spriteIndex) : nullptr;
    if (!state || !sprite || sprite->kind != SPRITE_SKELETON) return;
    Skeleton_DrawInstance(state, animation.empty() ? nullptr : animation.c_str(), skin.empty() ? nullptr : skin.c_str(),
                          frame, x, y, xs, ys, rot, colour, alpha, Skeleton_FramesPerSecond(sprite));
}

}  // namespace

// The handlers are local to this unit, so a new one can be called from script only after it gets a
// row here.
void SkeletonBuiltins_Provide()
{
    struct Row {
        const char* name;
        TRoutine callback;
    };
    // Several names may share a callback: the colour and color spellings do, and
    // skeleton_animation_get uses the ext handler, which falls back to track 0 when it is given no
    // argument.
    static const Row kRows[] = {
        {"skeleton_animation_set", F_SkeletonAnimationSet},
        {"skeleton_animation_get", F_SkeletonAnimationGetExt},
        {"skeleton_animation_mix", F_SkeletonAnimationMix},
        {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt},
        {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt},
        {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration},
        {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames},
        {"skeleton_animation_clear", F_SkeletonAnimationClear},
        {"skeleton_skin_set", F_SkeletonSkinSet},
        {"skeleton_skin_get", F_SkeletonSkinGet},
        {"skeleton_attachment_get", F_SkeletonAttachmentGet},
        {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet},
        {"draw_skeleton", F_DrawSkeleton},
        {"draw_skeleton_time", F_DrawSkeletonTime},
        {"skeleton_animation_list", F_SkeletonAnimationList},
        {"skeleton_skin_list", F_SkeletonSkinList},
        {"skeleton_bone_list", F_SkeletonBoneList},
        {"skeleton_slot_list", F_SkeletonSlotList},
        {"skeleton_slot_colour_set", F_SkeletonSlotColourSet},
        {"skeleton_slot_color_set", F_SkeletonSlotColourSet},
        {"skeleton_slot_colour_get", F_SkeletonSlotColourGet},
        {"skeleton_slot_color_get", F_SkeletonSlotColourGet},
        {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet},
        {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame},
        {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame},
        {"skeleton_get_num_bounds", F_SkeletonGetNumBounds},
        {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames},
        {"skeleton_attachment_set", F_SkeletonAttachmentSet},
        {"skeleton_attachment_create", F_SkeletonAttachmentCreate},
        {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour},
        {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour},
        {"skeleton_bone_data_get", F_SkeletonBoneDataGet},
        {"skeleton_bone_data_set", F_SkeletonBoneDataSet},
        {"skeleton_bone_state_get", F_SkeletonBoneStateGet},
        {"skeleton_bone_state_set", F_SkeletonBoneStateSet},
        {"skeleton_slot_data", F_SkeletonSlotData},
        {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance},
        {"skeleton_get_minmax", F_SkeletonGetMinMax},
        {"skeleton_get_bounds", F_SkeletonGetBounds},
        {"skeleton_find_slot", F_SkeletonFindSlot},
        {"draw_skeleton_collision", F_DrawSkeletonCollision},
        {"draw_skeleton_instance", F_DrawSkeletonInstance},
    };
    for (const Row& r : kRows) Graphics_ProvideBuiltin(r.name, r.callback);
}
