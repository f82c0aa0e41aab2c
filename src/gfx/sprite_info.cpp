/*
 * Builds the struct that sprite_get_info returns. F_SpriteGetInfo places a new struct in the
 * result, asks the sequence hook once, then writes the common keys, the part that depends on the
 * sprite's kind, the nine-slice object and last the sequence's lists. The Put helpers each wrap
 * one value in a temporary RValue and store it under a key; PutArray and NewStructIn together make
 * the lists of structs. The only state kept between calls is the hook pointer.
 */
#include "gfx/sprite_info.h"

#include "assets/sprite.h"
#include "gfx/graphics_builtins.h"
#include "gfx/nine_slice.h"
#include "gfx/skeleton_sprite.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/js_object.h"
#include "script/script_array.h"
#include "script/value.h"

bool (*g_SpriteInfoSequenceHook)(int sprite, SpriteInfoSequence* out) = nullptr;

namespace {

void PutReal(TWObjectBase* obj, const char* key, double value)
{
    RValue v;
    RValue_SetReal(&v, value);
    JS_Put(obj, &v, key, false);
}

// The 64-bit payload holds 1 or 0 and the kind marks it as a boolean, so a script gets true or
// false here where PutReal would give it a number.
void PutBool(TWObjectBase* obj, const char* key, bool value)
{
    RValue v{};
    v.v64 = value ? 1 : 0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    JS_Put(obj, &v, key, false);
}

void PutText(TWObjectBase* obj, const char* key, const std::string& text)
{
    RValue v;
    RValue_InitString(&v, text.c_str());
    JS_Put(obj, &v, key, false);
    // The temporary's hold on the string ends here; the reals and booleans above hold nothing that
    // needs releasing.
    RValue_Free(&v);
}

void PutUndefined(TWObjectBase* obj, const char* key)
{
    RValue v;
    RValue_SetUndefined(&v);
    JS_Put(obj, &v, key, false);
}

// An array key filled by `fill(array value, index)` from the last element to the first; an
// empty list stays the real 0.
template <typename Fill>
void PutArray(TWObjectBase* obj, const char* key, size_t count, Fill fill)
{
    RValue v;
    RValue_SetReal(&v, 0);
    if (count > 0) {
        RefDynamicArrayOfRValue* array = Array_MakeNew(&v, obj);
        // If the array cannot be made or sized the key is left out altogether, unlike an empty
        // list, which is stored as 0.
        if (!array || !array->Resize(static_cast<int>(count))) {
            RValue_Free(&v);
            return;
        }
        // The test reads k before the decrement, so a count of 3 fills 2, 1, 0 and the body does
        // not run with a wrapped index.
        for (size_t k = count; k-- > 0;) fill(&array->elements[k], k);
    }
    JS_Put(obj, &v, key, false);
    RValue_Free(&v);
}

// A new plain struct in `slot` (which roots it); null on failure.
TWObjectBase* NewStructIn(RValue* slot)
{
    TWObjectBase* s = JS_NewPlainObject();
    // The slot keeps what it held, so a failed element leaves its place in the array as it was.
    if (!s) return nullptr;
    RValue_SetUndefined(slot);
    slot->pObj = s;
    slot->kind = VALUE_OBJECT;
    return s;
}

// A sprite without page entries gets the real 0 under this key, not an empty array, so a script
// must check before it indexes.
void AddFrames(TWObjectBase* info, const CSprite* sprite)
{
    const size_t count = sprite->pageEntries.size();
    PutArray(info, "frames", count, [&](RValue* slot, size_t k) {
        TWObjectBase* f = NewStructIn(slot);
        const TPageEntry* e = sprite->pageEntries[k];
        // A null entry leaves an empty struct in its place, so positions in the list still match
        // the frame numbers.
        if (!f || !e) return;
        PutReal(f, "x", e->x);
        PutReal(f, "y", e->y);
        PutReal(f, "w", e->w);
        PutReal(f, "h", e->h);
        PutReal(f, "x_offset", e->x_offset);
        PutReal(f, "y_offset", e->y_offset);
        PutReal(f, "crop_width", e->crop_width);
        PutReal(f, "crop_height", e->crop_height);
        PutReal(f, "original_width", e->original_width);
        PutReal(f, "original_height", e->original_height);
        PutReal(f, "texture", e->texture);
    });
}

void AddSkeleton(TWObjectBase* info, CSkeletonSprite* s)
{
    const int pages = Skeleton_GetPageCount(s);
    PutReal(info, "num_atlas", pages);
    // A negative page count would become a huge size_t, so it is clamped to 0 for the list;
    // num_atlas still shows the number as it came.
    PutArray(info, "atlas_textures", static_cast<size_t>(pages > 0 ? pages : 0), [&](RValue* slot, size_t k) {
        RValue_SetReal(slot, Skeleton_GetPageTexture(s, static_cast<int>(k)));
    });
    PutBool(info, "premultiplied", Skeleton_IsPremultiplied(s));
    // What follows reads the skeleton's data. An invalid skeleton ends with the atlas keys and
    // premultiplied, and the name, bone and slot keys are then absent, not empty.
    if (!Skeleton_IsValid(s)) return;
    const SkSkeletonData& d = *s->data;
    PutArray(info, "animation_names", d.animations.size(),
             [&](RValue* slot, size_t k) { RValue_SetString(slot, d.animations[k].name.c_str()); });
    PutArray(info, "skin_names", d.skins.size(),
             [&](RValue* slot, size_t k) { RValue_SetString(slot, d.skins[k]->name.c_str()); });
    PutArray(info, "bones", d.bones.size(), [&](RValue* slot, size_t k) {
        TWObjectBase* b = NewStructIn(slot);
        if (!b) return;
        const SkBoneData& bone = d.bones[k];
        // A negative parent index marks a root bone: its key is present but undefined.
        if (bone.parent >= 0)
            PutText(b, "parent", d.bones[static_cast<size_t>(bone.parent)].name);
        else
            PutUndefined(b, "parent");
        PutText(b, "name", bone.name);
        PutReal(b, "index", static_cast<double>(k));
        PutReal(b, "length", bone.length);
        PutReal(b, "x", bone.x);
        PutReal(b, "y", bone.y);
        PutReal(b, "rotation", bone.rotation);
        PutReal(b, "scale_x", bone.scaleX);
        PutReal(b, "scale_y", bone.scaleY);
        PutReal(b, "shear_x", bone.shearX);
        PutReal(b, "shear_y", bone.shearY);
        PutReal(b, "transform_mode", static_cast<double>(bone.transform));
    });
    PutArray(info, "slots", d.slots.size(), [&](RValue* slot, size_t k) {
        TWObjectBase* o = NewStructIn(slot);
        if (!o) return;
        const SkSlotData& sl = d.slots[k];
        PutText(o, "name", sl.name);
        PutReal(o, "index", static_cast<double>(k));
        // A slot whose bone index falls outside the bone list reports "(none)", so the key holds a
        // text either way.
        const bool hasBone = sl.bone >= 0 && static_cast<size_t>(sl.bone) < d.bones.size();
        PutText(o, "bone", hasBone ? d.bones[static_cast<size_t>(sl.bone)].name : "(none)");
        PutText(o, "attachment", sl.attachment);
        PutReal(o, "red", sl.colour.r);
        PutReal(o, "green", sl.colour.g);
        PutReal(o, "blue", sl.colour.b);
        PutReal(o, "alpha", sl.colour.a);
        PutReal(o, "blend_mode", static_cast<double>(sl.blend));
        // The four dark keys exist only on a slot with a dark colour, so a script has to test for
        // them before reading.
        if (sl.hasDark) {
            PutReal(o, "dark_red", sl.dark.r);
            PutReal(o, "dark_green", sl.dark.g);
            PutReal(o, "dark_blue", sl.dark.b);
            PutReal(o, "dark_alpha", sl.dark.a);
        }
    });
}

void AddSequence(TWObjectBase* info, const SpriteInfoSequence& q)
{
    // The flag decides whether the key exists and the list what it holds: the flag with no
    // messages gives 0, no flag gives no key. The frame list below works the same way.
    if (q.hasMessages)
        PutArray(info, "messages", q.messages.size(), [&](RValue* slot, size_t k) {
            TWObjectBase* m = NewStructIn(slot);
            if (!m) return;
            PutReal(m, "frame", q.messages[k].frame);
            PutText(m, "message", q.messages[k].text);
        });
    if (q.hasFrames)
        PutArray(info, "frame_info", q.frames.size(), [&](RValue* slot, size_t k) {
            TWObjectBase* f = NewStructIn(slot);
            if (!f) return;
            PutReal(f, "frame", q.frames[k].frame);
            PutReal(f, "image_index", q.frames[k].imageIndex);
        });
}

GRAPHICS_BUILTIN(F_SpriteGetInfo)
{
    (void)self, (void)other, (void)argc;
    CSprite* sprite = Sprite_Get(TWGI32(args, 0));
    // An unknown sprite leaves the result as the caller set it up.
    if (!sprite) return;
    // The result holds the struct from here on, which keeps it rooted while the keys below
    // allocate.
    TWObjectBase* info = NewStructIn(&result);
    if (!info) return;
    SpriteInfoSequence sequence;
    const bool hasSequence = g_SpriteInfoSequenceHook && g_SpriteInfoSequenceHook(sprite->index, &sequence);
    PutReal(info, "width", sprite->width);
    PutReal(info, "height", sprite->height);
    PutReal(info, "xoffset", sprite->xOrigin);
    PutReal(info, "yoffset", sprite->yOrigin);
    PutBool(info, "transparent", sprite->transparent);
    PutBool(info, "smooth", sprite->smooth);
    PutBool(info, "preload", sprite->preload);
    PutReal(info, "type", sprite->kind);
    PutReal(info, "bbox_left", sprite->bboxLeft);
    PutReal(info, "bbox_top", sprite->bboxTop);
    PutReal(info, "bbox_right", sprite->bboxRight);
    PutReal(info, "bbox_bottom", sprite->bboxBottom);
    PutText(info, "name", sprite->name ? sprite->name : "");
    PutReal(info, "num_subimages", sprite->frameCount);
    // Without a sequence both keys are -1; the sprite's own playback speed is not used as a
    // substitute.
    PutReal(info, "frame_speed", hasSequence ? sequence.speed : -1);
    PutReal(info, "frame_type", hasSequence ? sequence.speedType : -1);
    // The sprite's own masks: one of its own per frame (a stored mask count equal to the frame
    // count), which is not the precise setting.
    PutBool(info, "use_mask", sprite->masksPerFrame);
    PutReal(info, "num_masks", static_cast<double>(sprite->masks.size()));
    // A vector sprite adds neither part and shows only the common keys.
    if (sprite->kind == SPRITE_BITMAP) {
        AddFrames(info, sprite);
    } else if (sprite->kind == SPRITE_SKELETON) {
        if (CSkeletonSprite* s = Skeleton_Of(sprite)) AddSkeleton(info, s);
    }
    // A sprite without a nine-slice and one whose object cannot be had both report undefined, so
    // the key is there in either case.
    if (CNineSliceData* n = sprite->nineSlice ? NineSlice_Object(sprite->nineSlice) : nullptr) {
        RValue v;
        RValue_SetUndefined(&v);
        v.pObj = n;
        v.kind = VALUE_OBJECT;
        JS_Put(info, &v, "nineslice", false);
    } else {
        PutUndefined(info, "nineslice");
    }
    if (hasSequence) AddSequence(info, sequence);
}

}  // namespace

void SpriteInfo_Provide() { Graphics_ProvideBuiltin("sprite_get_info", F_SpriteGetInfo); }
