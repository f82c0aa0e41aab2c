/*
 * Implements the sprite built-ins that scripts call: queries, origin and box changes, texture
 * residency, copies, saving, sprites made from files or surfaces, and nine-slice settings. A
 * typical row reads its arguments, finds the sprite by index, checks its kind and hands the work
 * to the sprite table, the creation code or the GPU layer. Reading an argument can run game code
 * that deletes or changes a sprite, so a CSprite pointer must not be used across a reader without
 * a new lookup. Rows that alter a sprite in place finish with Sprite_InvalidateInstances, once the
 * new values are stored.
 */
#include "gfx/sprite_resource_builtins.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
#include "core/bitmap.h"
#include "core/console.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_textures.h"
#include "gfx/nine_slice.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/sprite_create.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "world/collision_index.h"

#define SPRITE_ROW(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// One comma expression, so a row can extend it: "UNUSED_CALL, (void)result;" silences the result
// as well.
#define UNUSED_CALL (void)self, (void)other, (void)argc

namespace {

CSprite* ArgSprite(RValue* args, int i = 0) { return Sprite_Get(TWGI32(args, i)); }

// ---- queries ------------------------------------------------------------------------------------

SPRITE_ROW(F_SpriteExists) { UNUSED_CALL; Builtin_SetReal(result, Sprite_Exists(TWGI32(args, 0)) ? 1 : 0); }
SPRITE_ROW(F_SpriteGetName) { UNUSED_CALL; Builtin_SetString(result, Sprite_GetName(TWGI32(args, 0))); }

// The expression is pasted in where s is in scope and runs only when the sprite exists; an unknown
// index gives -1. An origin can be -1 too, so only sprite_exists tells the two apart. The box
// edges are cast to int before they are returned, which drops the fraction: 10.75 reads as 10 and
// -0.5 as 0.
#define SPRITE_GETTER(fn, expr)                                         \
    SPRITE_ROW(fn)                                                      \
    {                                                                   \
        UNUSED_CALL;                                                    \
        const CSprite* s = ArgSprite(args);                             \
        Builtin_SetReal(result, s ? static_cast<double>(expr) : -1.0);  \
    }
SPRITE_GETTER(F_SpriteGetNumber, s->frameCount)
SPRITE_GETTER(F_SpriteGetWidth, s->width)
SPRITE_GETTER(F_SpriteGetHeight, s->height)
SPRITE_GETTER(F_SpriteGetXOffset, s->xOrigin)
SPRITE_GETTER(F_SpriteGetYOffset, s->yOrigin)
SPRITE_GETTER(F_SpriteGetBboxMode, s->bboxMode)
SPRITE_GETTER(F_SpriteGetBboxLeft, static_cast<int>(s->bboxLeft))
SPRITE_GETTER(F_SpriteGetBboxRight, static_cast<int>(s->bboxRight))
SPRITE_GETTER(F_SpriteGetBboxTop, static_cast<int>(s->bboxTop))
SPRITE_GETTER(F_SpriteGetBboxBottom, static_cast<int>(s->bboxBottom))

SPRITE_ROW(F_SpriteGetTpe) { UNUSED_CALL, (void)args; Builtin_SetReal(result, 0); }
// Accepts its arguments, changes nothing and answers 0. Both the two-argument and the
// three-argument name in kRows lead here.
SPRITE_ROW(F_SpriteSetCacheSize) { UNUSED_CALL, (void)args; Builtin_SetReal(result, 0); }

// The speed rows: the embedded sequence's playback settings are the sequence-data module's;
// until sprites carry sequence objects the sprite's own fields answer.
// A sprite with an embedded sequence plays at the sequence's speed: the getters read it and
// sprite_set_speed writes it as well as the sprite's own pair.
SPRITE_ROW(F_SpriteGetSpeed)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    const CSprite* s = Sprite_Get(index);
    SpriteSequencePlay play;
    // The order of the tests matters: the hook is asked only about a sprite that exists, and play
    // is used only when Describe returned true. Otherwise the sprite's own field answers.
    if (!s)
        Builtin_SetReal(result, -1.0);
    else if (g_SpritePlaybackHooks.Describe && g_SpritePlaybackHooks.Describe(index, &play))
        Builtin_SetReal(result, play.speed);
    else
        Builtin_SetReal(result, s->playbackSpeed);
    if (!s) g_LogConsole->Output("Sprite id %d not found\n", index);
}

SPRITE_ROW(F_SpriteGetSpeedType)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    const CSprite* s = Sprite_Get(index);
    SpriteSequencePlay play;
    // The same order of sources as F_SpriteGetSpeed, so a speed and its type come from the same
    // place and can be read as a pair.
    if (!s)
        Builtin_SetReal(result, -1.0);
    else if (g_SpritePlaybackHooks.Describe && g_SpritePlaybackHooks.Describe(index, &play))
        Builtin_SetReal(result, play.speedType);
    else
        Builtin_SetReal(result, s->playbackSpeedType);
    if (!s) g_LogConsole->Output("Sprite id %d not found\n", index);
}

SPRITE_ROW(F_SpriteSetSpeed)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    // An unknown sprite is reported before the speed and type are read, so no conversion runs for
    // them.
    if (!s) {
        g_LogConsole->Output("Sprite id %d not found\n", index);
        return;
    }
    // The readers may run the game's code, which can delete the sprite: find it again after.
    const float speed = TWGF(args, 1);
    const int32_t type = TWGI32(args, 2);
    s = Sprite_Get(index);
    if (!s) return;
    s->playbackSpeed = speed;
    s->playbackSpeedType = type;
    if (g_SpritePlaybackHooks.SetSpeed) g_SpritePlaybackHooks.SetSpeed(index, s->playbackSpeed, s->playbackSpeedType);
}

// ---- origin and box -----------------------------------------------------------------------------

SPRITE_ROW(F_SpriteSetOffset)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    const int32_t x = TWGI32(args, 1), y = TWGI32(args, 2);
    // Reading x or y may have run code that deleted the sprite, so the first pointer is dropped
    // and the slot looked up again.
    s = Sprite_Get(index);
    if (!s) return;
    s->xOrigin = x;
    s->yOrigin = y;
    // Both coordinates are stored before the box is worked out again, so it is not built from one
    // old and one new value.
    s->ComputeBoundingBox();
    Sprite_InvalidateInstances(index);
}

SPRITE_ROW(F_SpriteSetBboxMode)
{
    UNUSED_CALL, (void)result;
    // Both arguments are read ahead of the lookup, so one lookup is enough here.
    const int index = TWGI32(args, 0), mode = TWGI32(args, 1);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // A mode outside 0 to 2, or the one already set, leaves the box as it is; the instances are
    // invalidated in either case.
    if (mode >= 0 && mode <= 2 && mode != s->bboxMode) {
        s->bboxMode = mode;
        s->ComputeBoundingBox();
    }
    Sprite_InvalidateInstances(index);
}

SPRITE_ROW(F_SpriteSetBbox)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // Only mode 2 takes edges given by the script. In modes 0 and 1 the four values are not even
    // read, and the box stays.
    if (s->bboxMode == 2) {
        const float left = TWGF(args, 1), top = TWGF(args, 2), right = TWGF(args, 3), bottom = TWGF(args, 4);
        s = Sprite_Get(index);
        // The readers may have changed the mode as well as deleted the sprite, so both conditions
        // are tested again before the edges are written.
        if (!s || s->bboxMode != 2) return;
        s->bboxLeft = left;
        s->bboxTop = top;
        s->bboxRight = right;
        s->bboxBottom = bottom;
    }
    Sprite_InvalidateInstances(index);
}

SPRITE_ROW(F_SpriteCollisionMask)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s || s->frameCount <= 0) return;
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_collision_mask: not supported for vector sprites");
        return;
    }
    const float box[4] = {TWGF(args, 3), TWGF(args, 4), TWGF(args, 5), TWGF(args, 6)};
    // The tolerance is moved into the top byte, where a frame's pixel word keeps its alpha: 16
    // becomes 0x10000000. Only the low eight bits survive the shift, so 256 acts as 0.
    const uint32_t tolerance = static_cast<uint32_t>(TWGI32(args, 8)) << 24;
    const bool separate = TWGI32(args, 1) > 0;
    const int32_t mode = TWGI32(args, 2), kind = TWGI32(args, 7);
    s = Sprite_Get(index);
    // Seven more arguments were read since the first check, so existence, frame count and kind are
    // all tested again. This time a sprite of another kind ends the row without an error.
    if (!s || s->frameCount <= 0 || s->kind != SPRITE_BITMAP) return;
    // The sprite becomes precise whatever mask kind was asked for.
    s->precise = true;
    s->BuildCollisionMask(separate, mode, box, kind, tolerance);
    Sprite_InvalidateInstances(index);
}

// ---- residency ----------------------------------------------------------------------------------

// The texture of a frame: its page entry's texture, or the frame's own texture id. The record
// is read directly; the frame's handle (an entry's address) never passes as a number.
GRTexture* FrameTexture(const CSprite* s, int frame)
{
    // Page entries come before the frame's own textures; -1 stands for no texture and remains when
    // the sprite has neither.
    int id = -1;
    if (!s->pageEntries.empty()) {
        const TPageEntry* e = s->PageEntry(frame);
        id = e ? e->texture : -1;
    } else if (!s->textureIds.empty()) {
        const int n = static_cast<int>(s->textureIds.size());
        // Wraps the frame number into the list, negative numbers included. With 4 textures, frame
        // 5 gives 1, and frame -1 gives -1, then 3, then 3 again.
        id = s->textureIds[static_cast<size_t>(((frame % n) + n) % n)];
    }
    const TextureEntry* e = Texture_GetEntry(id);
    return e ? e->texture : nullptr;
}

// Skeleton: a skeleton sprite without its skeleton object; Atlas: one with it, whose pages
// were touched (each page without a texture logged).
enum class Residency { Ok, Missing, Vector, Skeleton, Atlas };

// Prefetches or flushes every frame (or atlas page) of one sprite; what the row must say about
// it. `row` names the built-in in the line of a page without a texture.
Residency Touch(int index, bool flush, const char* row)
{
    const CSprite* s = Sprite_Get(index);
    if (!s) return Residency::Missing;
    if (s->kind == SPRITE_VECTOR) return Residency::Vector;
    if (s->kind == SPRITE_SKELETON) {
        CSkeletonSprite* skeleton = Skeleton_Of(s);
        if (!skeleton) return Residency::Skeleton;
        for (int page = 0, pages = Skeleton_GetPageCount(skeleton); page < pages; ++page) {
            const int id = Skeleton_GetPageTexture(skeleton, page);
            if (id == -1) {
                // A bad page costs one log line and the loop goes on with the next page.
                g_LogConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", row, index);
                continue;
            }
            const TextureEntry* e = Texture_GetEntry(id);
            // A page with an id but no GPU texture behind it is passed over without a log line.
            if (!e || !e->texture) continue;
            if (flush) GR_D3D_FlushTexture(e->texture);
            else GR_D3D_PrefetchTexture(e->texture);
        }
        // The answer is Atlas even when every page was handled; the callers treat it differently
        // from Ok.
        return Residency::Atlas;
    }
    for (int f = 0; f < s->frameCount; ++f) {
        // Frames that share a page give the same texture, so it may be passed on several times for
        // one sprite.
        GRTexture* t = FrameTexture(s, f);
        if (!t) continue;
        if (flush) GR_D3D_FlushTexture(t);
        else GR_D3D_PrefetchTexture(t);
    }
    // Ok also covers a sprite with no frames, or whose frames have no texture: there was just
    // nothing to touch.
    return Residency::Ok;
}

void Single(RValue& result, RValue* args, bool flush)
{
    const char* row = flush ? "sprite_flush" : "sprite_prefetch";
    // Vector, skeleton and atlas sprites keep this -1. A missing sprite and a completed one both
    // answer 0, so only the log tells those two apart.
    Builtin_SetReal(result, -1);
    // Vertices still waiting in the batch may draw from a texture about to be flushed, so they are
    // sent out first.
    if (flush) GR_D3D_FlushVertices();
    const int index = TWGI32(args, 0);
    switch (Touch(index, flush, row)) {
    case Residency::Missing:
        g_LogConsole->Output("%s: Sprite id %d not found\n", row, index);
        Builtin_SetReal(result, 0);
        break;
    case Residency::Vector: g_LogConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", row, index); break;
    case Residency::Skeleton:
        g_LogConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", row, index);
        break;
    case Residency::Atlas: break;
    case Residency::Ok: Builtin_SetReal(result, 0); break;
    }
}

void Multi(RValue& result, int argc, RValue* args, bool flush)
{
    const char* row = flush ? "sprite_flush_multi" : "sprite_prefetch_multi";
    Builtin_SetReal(result, -1);
    const RValue* v = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(v) != VALUE_ARRAY) {
        g_LogConsole->Output("%s: parameter should be array of sprite indices\n", row);
        return;
    }
    const RefDynamicArrayOfRValue* array = v->pArray;
    // An array value without storage is refused here, before the loop reads its length and
    // elements.
    if (!array || !array->elements) {
        g_LogConsole->Output("%s: array parameter invalid\n", row);
        return;
    }
    if (flush) GR_D3D_FlushVertices();
    for (int k = 0; k < array->length; ++k) {
        // The reader expects an argument list, so the element is copied and read as argument 0 of
        // a list of one.
        RValue element = array->elements[k];
        const int index = TWGI32(&element, 0);
        // A missing sprite is logged and the list goes on; a vector, skeleton or atlas sprite ends
        // the whole call with -1. For a list of missing, bitmap, atlas, bitmap, the second sprite
        // and the third one's pages are touched and the fourth is not reached. Sprites handled
        // before the stop stay prefetched or flushed.
        switch (Touch(index, flush, row)) {
        case Residency::Missing: g_LogConsole->Output("%s: Sprite id %d not found\n", row, index); break;
        case Residency::Vector:
            g_LogConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", row, index);
            return;
        case Residency::Skeleton:
            g_LogConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", row, index);
            return;
        case Residency::Atlas: return;
        case Residency::Ok: break;
        }
    }
    // Reached only when no entry ended the loop, so 0 can still mean that some of the sprites were
    // missing.
    Builtin_SetReal(result, 0);
}

SPRITE_ROW(F_SpritePrefetch) { UNUSED_CALL; Single(result, args, false); }
SPRITE_ROW(F_SpriteFlush) { UNUSED_CALL; Single(result, args, true); }
SPRITE_ROW(F_SpritePrefetchMulti) { (void)self, (void)other; Multi(result, argc, args, false); }
SPRITE_ROW(F_SpriteFlushMulti) { (void)self, (void)other; Multi(result, argc, args, true); }

// ---- copies and deletion ------------------------------------------------------------------------

SPRITE_ROW(F_SpriteDelete)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    // A failed delete answers -1 rather than 0.
    Builtin_SetReal(result, Sprite_Delete(index) ? 1 : -1);
}

SPRITE_ROW(F_SpriteDuplicate)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    const CSprite* s = Sprite_Get(index);
    // An unknown index quietly gives -1, while the two unsupported kinds below raise an error and
    // leave the result as it came.
    if (!s) {
        Builtin_SetReal(result, -1);
        return;
    }
    if (s->kind == SPRITE_VECTOR) {
        Code_RuntimeError("%s", "sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->kind == SPRITE_SKELETON) {
        Code_RuntimeError("%s", "sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    Builtin_SetReal(result, Sprite_Duplicate(index));
}

// Assign and merge take only bitmap sprites: a vector or skeleton sprite on either side is
// refused with the built-in's name, the side and the kind. True when it was refused.
bool RefuseVectorOrSkeleton(const char* name, const CSprite* d, const CSprite* s)
{
    // Vector is looked for on both sides before skeleton, so a skeleton destination with a vector
    // source is reported as a vector source.
    const bool vector = d->kind == SPRITE_VECTOR || s->kind == SPRITE_VECTOR;
    if (!vector && d->kind != SPRITE_SKELETON && s->kind != SPRITE_SKELETON) return false;
    // When both sides are of the refused kind, the destination is the one named.
    const bool destination = vector ? d->kind == SPRITE_VECTOR : d->kind == SPRITE_SKELETON;
    Code_RuntimeError("%s: not supported for %s - %s sprite is a %s sprite", name,
                      vector ? "vector sprites" : "skeleton based sprites", destination ? "destination" : "source",
                      vector ? "vector" : "skeleton");
    return true;
}

SPRITE_ROW(F_SpriteAssign)
{
    UNUSED_CALL, (void)result;
    // Both indices are read before either lookup, so no reader runs between finding the sprites
    // and using them.
    const int to = TWGI32(args, 0), from = TWGI32(args, 1);
    const CSprite* d = Sprite_Get(to);
    const CSprite* s = Sprite_Get(from);
    if (!d || !s) {
        Code_RuntimeError("%s", "Cannot assign to or from non-existing sprite");
        return;
    }
    if (RefuseVectorOrSkeleton("sprite_assign", d, s)) return;
    if (!Sprite_Assign(to, from)) {
        Code_RuntimeError("%s", "Error assigning a sprite.");
        return;
    }
    // Only the destination changed, so only its instances need to know.
    Sprite_InvalidateInstances(to);
}

// ---- saving -------------------------------------------------------------------------------------

SPRITE_ROW(F_SpriteSave)
{
    UNUSED_CALL, (void)result;
    const int index = TWGI32(args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_save: not supported for vector sprites");
        return;
    }
    const int32_t number = TWGI32(args, 1);
    const char* file = TWGS(args, 2);
    // The frame number and the file name were read since the first lookup, so the sprite and its
    // kind are checked afresh.
    s = Sprite_Get(index);
    if (!s || s->kind != SPRITE_BITMAP) return;
    std::vector<uint32_t> frame;
    if (!s->GetFrameBitmap(number, &frame)) {
        g_LogConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // A name that does not fit ends the row here, with no file written.
    if (!Sprite_SavePathFits(file)) return;
    const std::vector<uint8_t> rgba = Sprite_FramesToRGBA(frame.data(), frame.size());
    write_png_file(file, rgba.data(), s->width, s->height);
}

SPRITE_ROW(F_SpriteSaveStrip)
{
    UNUSED_CALL, (void)result;
    // The name is read before the sprite is looked up, so the pointer stays good for the rest of
    // the row.
    const int index = TWGI32(args, 0);
    const char* file = TWGS(args, 1);
    const CSprite* s = Sprite_Get(index);
    if (!s || !file || !*file) return;
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_save_strip: not supported for vector sprites");
        return;
    }
    if (s->frameCount <= 0) return;
    // The sizes are widened before they are multiplied, so the strip's word count is not worked
    // out in int.
    const size_t w = static_cast<size_t>(s->width), h = static_cast<size_t>(s->height), n = static_cast<size_t>(s->frameCount);
    // All frames lie side by side, so one strip row is w * n words. The opaque black fill is fully
    // overwritten by the time every frame has been copied.
    std::vector<uint32_t> strip(w * n * h, 0xFF000000u);
    std::vector<uint32_t> frame;
    for (size_t f = 0; f < n; ++f) {
        // A frame with fewer than w * h words would make the copy below read past its end. One
        // such frame gives up the whole strip, before a file is written.
        if (!s->GetFrameBitmap(static_cast<int>(f), &frame) || frame.size() < w * h) {
            g_LogConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        // Row y of frame f starts at y * w * n + f * w. With frames 16 wide and 4 of them, row 2
        // of frame 3 starts at 2 * 64 + 48 = 176.
        for (size_t y = 0; y < h; ++y)
            std::copy_n(frame.data() + y * w, w, strip.data() + y * w * n + f * w);
    }
    // As sprite_save: the name is looked at once the pixels are there.
    if (!Sprite_SavePathFits(file)) return;
    const std::vector<uint8_t> rgba = Sprite_FramesToRGBA(strip.data(), strip.size());
    write_png_file(file, rgba.data(), static_cast<int>(w * n), static_cast<int>(h));
}

// ---- made at run time -----------------------------------------------------------------------------
// Each row takes the form its real argument count names: the current one, or the form of data
// files below level 800.

bool Flag(RValue* args, int i) { return TWGF(args, i) > 0; }

SPRITE_ROW(F_SpriteAdd)
{
    (void)self, (void)other;
    Builtin_SetReal(result, -1);
    SpriteLoadParams p;
    const char* file = TWGS(args, 0);
    p.imageCount = TWGI32(args, 1);
    // The forms agree only on arguments 0 and 1: argument 2 is precise in the long form but
    // transparent in the short one. The short form has no precise or preload, and both stay false.
    if (argc >= 8) {
        p.precise = Flag(args, 2);
        p.transparent = Flag(args, 3);
        p.smooth = Flag(args, 4);
        p.preload = Flag(args, 5);
        p.xOrigin = TWGI32(args, 6);
        p.yOrigin = TWGI32(args, 7);
    } else {
        p.transparent = Flag(args, 2);
        p.smooth = Flag(args, 3);
        p.xOrigin = TWGI32(args, 4);
        p.yOrigin = TWGI32(args, 5);
    }
    p.stripMode = p.transparent ? 0 : 1;
    Builtin_SetReal(result, Sprite_AddFromFile(file, p));
}

SPRITE_ROW(F_SpriteReplace)
{
    (void)self, (void)other;
    const int index = TWGI32(args, 0);
    SpriteLoadParams p;
    const char* file = TWGS(args, 1);
    p.imageCount = TWGI32(args, 2);
    if (argc >= 9) {
        p.precise = Flag(args, 3);
        p.transparent = Flag(args, 4);
        p.smooth = Flag(args, 5);
        p.preload = Flag(args, 6);
        p.xOrigin = TWGI32(args, 7);
        p.yOrigin = TWGI32(args, 8);
    } else {
        // The short form turns precise and preload on, where the short form of sprite_add leaves
        // them off.
        p.precise = p.preload = true;
        p.transparent = Flag(args, 3);
        p.smooth = Flag(args, 4);
        p.xOrigin = TWGI32(args, 5);
        p.yOrigin = TWGI32(args, 6);
    }
    p.stripMode = p.transparent ? 0 : 1;
    // Tested after every argument has been read, so a sprite deleted by a reader is noticed. The
    // answers are -1 for no such sprite, 1 for a finished load, and 0 for a failed load or a
    // download just started.
    if (!Sprite_Exists(index)) {
        Builtin_SetReal(result, -1);
        return;
    }
    Builtin_SetReal(result, Sprite_Replace(index, file, p) ? 1 : 0);
}

// Frees the bitmap when its holder goes out of scope, so the early returns in the surface rows
// need no clean-up of their own.
struct BitmapDeleter {
    void operator()(TBitmap* b) const { delete b; }
};
using SurfacePixels = std::unique_ptr<TBitmap, BitmapDeleter>;

// The surface rectangle as a bitmap of the engine's own byte order (blue, green, red, alpha);
// the surfaces hand their pixels out in the GPU's order (red first). Null when it cannot be read.
SurfacePixels ReadSurface(RValue* args, int first)
{
    // Takes five arguments from `first` on: the surface, then the rectangle. Creating a sprite
    // starts at 0; adding a frame starts at 1, because the sprite index comes first there.
    SurfacePixels image(Surface_GetPixels(TWGI32(args, first), TWGI32(args, first + 1), TWGI32(args, first + 2),
                                          TWGI32(args, first + 3), TWGI32(args, first + 4)));
    if (!image) return image;
    for (int y = 0; y < image->GetHeight(); ++y) {
        uint8_t* row = nullptr;
        if (!image->Lock(y, &row, nullptr) || !row) return nullptr;
        // Pixels are four bytes wide. Bytes 0 and 2 change places while green and alpha stay, so
        // 10 20 30 40 becomes 30 20 10 40.
        for (int x = 0; x < image->GetWidth(); ++x) std::swap(row[4 * x], row[4 * x + 2]);
        image->Unlock();
    }
    return image;
}

SPRITE_ROW(F_SpriteCreateFromSurface)
{
    (void)self, (void)other;
    // The slot is taken and its index returned before the surface is read. If the read fails, the
    // script still gets the index of a sprite to which no image was given.
    const int index = Sprite_AddNew();
    Builtin_SetReal(result, index);
    const SurfacePixels image = ReadSurface(args, 0);
    if (!image) return;
    // Everything is read before the new sprite is looked up: a reader may run code that
    // deletes it.
    const bool extended = argc >= 11;
    // These reach Sprite_CreateFromBitmap as precise, transparent, smooth and preload. The short
    // form has no argument for the first and last, which keep true and false.
    bool a = true, b, c, d = false;
    int mode = 1;
    if (extended) {
        // The long form sets the flags only; the mode stays 1 whatever they are.
        a = Flag(args, 5), b = Flag(args, 6), c = Flag(args, 7), d = Flag(args, 8);
    } else {
        // The one flag also picks the mode; its code runs once.
        const float removeBack = TWGF(args, 5);
        b = removeBack > 0, c = Flag(args, 6);
        // The flag turns on above 0 but the mode changes only from 1 upwards: 0 gives off and mode
        // 1, 0.5 gives on and mode 1, and 1 gives on and mode 0.
        mode = removeBack < 1 ? 1 : 0;
    }
    // The long form's two extra flags push the origin from arguments 7 and 8 to 9 and 10.
    const int32_t x = TWGI32(args, extended ? 9 : 7), y = TWGI32(args, extended ? 10 : 8);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    Sprite_CreateFromBitmap(s, image.get(), a, b, c, d, x, y, mode);
}

SPRITE_ROW(F_SpriteAddFromSurface)
{
    (void)self, (void)other, (void)result;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Frames without bitmaps of their own cannot be added to, so the script has to duplicate such
    // a sprite first. A sprite with no frames at all passes and gets its first one.
    if (s->frameCount > 0 && s->frameBitmaps.empty()) {
        Code_RuntimeError("%s", "sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    const SurfacePixels image = ReadSurface(args, 1);
    if (!image) return;
    // Arguments 6 and 7 are read only when all eight were given; with fewer, both flags are off
    // and the mode is 1.
    const bool extended = argc >= 8;
    // The first flag also picks the mode; its code runs once.
    const float removeBack = extended ? TWGF(args, 6) : 0;
    const bool a = removeBack > 0, b = extended && Flag(args, 7);
    const int mode = extended ? (removeBack < 1 ? 1 : 0) : 1;
    // The readers may have run code that deleted the sprite or changed its frames.
    s = Sprite_Get(index);
    // The same conditions as above, but a sprite that no longer meets them now ends the row
    // without an error.
    if (!s || s->kind != SPRITE_BITMAP || (s->frameCount > 0 && s->frameBitmaps.empty())) return;
    Sprite_AddFrameFromBitmap(s, image.get(), a, b, mode);
    Sprite_InvalidateInstances(index);
}

SPRITE_ROW(F_SpriteMerge)
{
    UNUSED_CALL, (void)result;
    const int to = TWGI32(args, 0), from = TWGI32(args, 1);
    CSprite* d = Sprite_Get(to);
    const CSprite* s = Sprite_Get(from);
    if (!d || !s) {
        Code_RuntimeError("%s", "Cannot merge to or from non-existing sprite");
        return;
    }
    if (RefuseVectorOrSkeleton("sprite_merge", d, s)) return;
    // The source is only read; the destination gains its frames, so the destination's instances
    // are the ones invalidated.
    Sprite_Merge(d, s);
    Sprite_InvalidateInstances(to);
}

SPRITE_ROW(F_SpriteSetAlphaFromSprite)
{
    UNUSED_CALL, (void)result;
    const int to = TWGI32(args, 0), from = TWGI32(args, 1);
    CSprite* d = Sprite_Get(to);
    const CSprite* s = Sprite_Get(from);
    // A missing sprite on either side ends the row silently, where sprite_merge and sprite_assign
    // raise an error.
    if (!d || !s) return;
    // Any kind other than bitmap is refused, skeleton sprites included. The destination is tested
    // first, so it is the one reported when both sides are unsuitable.
    if (d->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite");
        return;
    }
    Sprite_SetAlphaFromSprite(d, s);
    Sprite_InvalidateInstances(to);
}

// ---- nine-slice settings -----------------------------------------------------------------------

SPRITE_ROW(F_SpriteGetNineSlice)
{
    (void)self, (void)other;
    if (argc != 1) {
        Code_RuntimeError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        g_LogConsole->Output("Sprite id %d not found\n", index);
        Builtin_SetReal(result, -1);
        return;
    }
    // Asking for the settings of a sprite that has none creates them and attaches them, so changes
    // made through the returned object reach the sprite. This getter can therefore alter the
    // sprite, which is why it invalidates the instances.
    if (!s->nineSlice) {
        CNineSliceData* made = NineSlice_Create();
        if (!made) return;
        s->SetNineSlice(made);
        Sprite_InvalidateInstances(index);
    }
    if (CNineSliceData* obj = NineSlice_Object(s->nineSlice)) Builtin_SetObject(result, obj);
}

SPRITE_ROW(F_SpriteSetNineSlice)
{
    (void)self, (void)other;
    // No later line changes this, so the answer is -1 on success too and a script cannot use it to
    // detect a failure.
    Builtin_SetReal(result, -1);
    if (argc != 2) {
        Code_RuntimeError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        g_LogConsole->Output("Sprite id %d not found\n", index);
        return;
    }
    RValue* value = &args[1];
    // The tests run left to right: the kind makes pObj meaningful, the null check allows
    // objectKind to be read, and objectKind is what makes the downcast below valid.
    if (RValue_Kind(value) == VALUE_OBJECT && value->pObj && value->pObj->objectKind == OBJECT_KIND_NINESLICE) {
        // The caller's object itself: later changes through either holder show in both.
        s->SetNineSlice(static_cast<CNineSliceData*>(value->pObj));
    } else if (RValue_Kind(value) != VALUE_OBJECT && RValue_ToInt32(value) == -1) {
        // The number -1 takes the settings away. The conversion is tried only on values that are
        // not objects, so a struct of another kind goes to the log line instead.
        s->SetNineSlice(nullptr);
    } else {
        g_LogConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
        // Nothing was changed, so the instances are left alone.
        return;
    }
    Sprite_InvalidateInstances(index);
}

SPRITE_ROW(F_SpriteNineSliceCreate)
{
    UNUSED_CALL, (void)args;
    // The new object belongs to no sprite until a script hands it to sprite_set_nineslice.
    if (CNineSliceData* obj = NineSlice_Create()) Builtin_SetObject(result, obj);
}

// Binds each script name to its row and argument count. sprite_add, sprite_replace and
// sprite_create_from_surface are listed with their short form's count and sprite_add_from_surface
// with its long one; these four look at argc themselves. A change to a row's argument positions
// has to be matched here. sprite_get_info is not in this table, as SpriteInfo_Provide hands it
// over separately.
constexpr BuiltinEntry kRows[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBboxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBboxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBboxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBboxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBboxBottom, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_cache_size", F_SpriteSetCacheSize, 2},
    {"sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3},
    {"sprite_get_tpe", F_SpriteGetTpe, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBboxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBbox, 5},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
    // Sprites made at run time.
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_merge", F_SpriteMerge, 2},
};

}  // namespace

// Turns 0xAARRGGBB words into bytes in the order red, green, blue, alpha, as the PNG writer is
// given them. Shifts pick the bytes, so the outcome does not depend on the machine's byte order:
// 0x80112233 becomes 11 22 33 80. The caller must supply at least `count` words; a count of 0
// gives an empty vector.
std::vector<uint8_t> Sprite_FramesToRGBA(const uint32_t* words, size_t count)
{
    std::vector<uint8_t> bytes(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = words[i];
        bytes[4 * i] = static_cast<uint8_t>(w >> 16);
        bytes[4 * i + 1] = static_cast<uint8_t>(w >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(w);
        bytes[4 * i + 3] = static_cast<uint8_t>(w >> 24);
    }
    return bytes;
}

// Hands out the static table itself, which lasts as long as the program and must not be freed. The
// count pointer is written without a test, so it must not be null.
const BuiltinEntry* SpriteResource_Rows(int* count)
{
    *count = static_cast<int>(std::size(kRows));
    return kRows;
}
