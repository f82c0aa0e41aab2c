/*
 * Draws sprites for script built-ins and for native callers. A script built-in reads its arguments
 * from the RValue array, turns the index into a CSprite, and passes frame, placement and blend
 * values to one of that sprite's draw methods. The readers can run game code, so a sprite pointer
 * obtained before them can't be used after them; the native entry points receive plain values and
 * look the sprite up at once. When the lookup fails, the helpers report a runtime error and return
 * null, and the caller skips the draw. SpriteBuiltins_Provide passes the name-to-callback table to
 * the graphics family.
 */
#include "gfx/sprite_builtins.h"

#include <cmath>

#include "core/number_cast.h"
#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "gfx/colour.h"
#include "gfx/graphics_builtins.h"
#include "script/arg_readers.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/room.h"

namespace {

constexpr const char* kNoSprite = "Trying to draw non-existing sprite.";

// Guards the reads of instance fields: self may be null or another kind of object, and both count
// as having no sprite and no frame of their own.
bool IsInstance(const CInstance* self) { return self && self->objectKind == OBJECT_KIND_INSTANCE; }

// self's image_index rounded down (after the frame-count rescale), 0 for anything else.
int SelfFrame(CInstance* self)
{
    if (!IsInstance(self)) return 0;
    // Floor and plain truncation differ below zero: -0.5 becomes -1 here, where truncation alone
    // would give 0.
    return Num_TruncI32(std::floor(self->UpdateImageCount()));
}

// The built-ins that draw only bitmap sprites name themselves in their refusal.
bool BitmapOnly(const CSprite* s, const char* builtin)
{
    // The kind is read without a null test, so callers check the pointer first and rely on || to
    // stop there.
    if (s->kind == SPRITE_VECTOR) {
        Code_RuntimeError("%s: not supported for vector sprites", builtin);
        return false;
    }
    if (s->kind == SPRITE_SKELETON) {
        Code_RuntimeError("%s: not supported for skeleton based sprites", builtin);
        return false;
    }
    return true;
}

// Blend colour for the variants that take no colour argument.
constexpr int kWhite = 0xFFFFFF;

GRAPHICS_BUILTIN(F_DrawSelf)
{
    (void)result, (void)other, (void)argc, (void)args;
    Graphics_DrawSelf(self);
}

// The sprite (argument 0) and frame (argument 1), read in written order; a negative frame is
// self's image_index rounded down.
struct DrawnSprite {
    int index;
    int frame;
};

// Shared first step of the built-ins that accept a negative frame. With an image_index of 2.7, a
// frame argument of -1 gives 2, while 5 stays 5.
DrawnSprite ReadDrawnSprite(CInstance* self, RValue* args)
{
    // Two separate statements fix the order of the reads; as arguments of a single call their
    // order would be unspecified.
    const int index = TWGI32(args, 0);
    int frame = TWGI32(args, 1);
    if (frame < 0) frame = SelfFrame(self);
    return {index, frame};
}

// The sprite is found only once every argument is read: a reader may run the game's code,
// which may delete it. Null, reported, when it does not exist then.
CSprite* FindDrawn(const DrawnSprite& d)
{
    CSprite* s = Sprite_Get(d.index);
    if (!s) Code_RuntimeError("%s", kNoSprite);
    return s;
}

GRAPHICS_BUILTIN(F_DrawSprite)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    // Declarators in one declaration are initialised left to right, so x is read before y. The
    // longer declarations below rely on the same rule.
    const float x = TWGF(args, 2), y = TWGF(args, 3);
    if (CSprite* s = FindDrawn(d)) s->DrawSimple(d.frame, x, y);
}

GRAPHICS_BUILTIN(F_DrawSpriteExt)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const float x = TWGF(args, 2), y = TWGF(args, 3), xscale = TWGF(args, 4), yscale = TWGF(args, 5);
    const float angle = TWGF(args, 6);
    const int32_t colour = TWGI32(args, 7);
    const float alpha = TWGF(args, 8);
    if (CSprite* s = FindDrawn(d)) s->Draw(static_cast<float>(d.frame), x, y, xscale, yscale, angle, colour, alpha);
}

// Looks the sprite up before reading the rest, so a missing or non-bitmap sprite is refused
// without running the other readers. The frame is passed on as given: a negative one is not
// replaced by self's image_index.
GRAPHICS_BUILTIN(F_DrawSpritePos)
{
    (void)result, (void)self, (void)other, (void)argc;
    const int index = TWGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        Code_RuntimeError("%s", kNoSprite);
        return;
    }
    if (!BitmapOnly(s, "draw_sprite_pos")) return;
    const int32_t frame = TWGI32(args, 1);
    float v[9];
    // Arguments 2 to 10 land in v[0] to v[8]; the first eight go to DrawPos together and the last
    // follows the -1.
    for (int i = 0; i < 9; ++i) v[i] = TWGF(args, 2 + i);
    // The readers may have run code that deleted the sprite.
    s = Sprite_Get(index);
    // The kind is tested again as well, because the index may by now name a different sprite.
    if (!s || !BitmapOnly(s, "draw_sprite_pos")) return;
    s->DrawPos(frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], -1, v[8]);
}

GRAPHICS_BUILTIN(F_DrawSpriteStretched)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const float x = TWGF(args, 2), y = TWGF(args, 3), w = TWGF(args, 4), h = TWGF(args, 5);
    // The current alpha is fetched at the draw, so a change made by code the readers ran is
    // already in it.
    if (CSprite* s = FindDrawn(d)) s->DrawStretched(d.frame, x, y, w, h, kWhite, GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSpriteStretchedExt)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const float x = TWGF(args, 2), y = TWGF(args, 3), w = TWGF(args, 4), h = TWGF(args, 5);
    const int32_t colour = TWGI32(args, 6);
    const float alpha = TWGF(args, 7);
    if (CSprite* s = FindDrawn(d)) s->DrawStretched(d.frame, x, y, w, h, colour, alpha);
}

// The part of a sprite a part draw takes, and where it goes.
struct PartArgs {
    float left, top, w, h, x, y;
};

PartArgs ReadPart(RValue* args)
{
    // A braced list is evaluated left to right, which keeps arguments 2 to 7 in written order.
    return {TWGF(args, 2), TWGF(args, 3), TWGF(args, 4), TWGF(args, 5), TWGF(args, 6), TWGF(args, 7)};
}

GRAPHICS_BUILTIN(F_DrawSpritePart)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const PartArgs p = ReadPart(args);
    CSprite* s = FindDrawn(d);
    if (!s || !BitmapOnly(s, "draw_sprite_part")) return;
    s->DrawPart(d.frame, p.left, p.top, p.w, p.h, p.x, p.y, 1, 1, kWhite, GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSpritePartExt)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const PartArgs p = ReadPart(args);
    const float xscale = TWGF(args, 8), yscale = TWGF(args, 9);
    const int32_t colour = TWGI32(args, 10);
    const float alpha = TWGF(args, 11);
    CSprite* s = FindDrawn(d);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext")) return;
    s->DrawPart(d.frame, p.left, p.top, p.w, p.h, p.x, p.y, xscale, yscale, colour, alpha);
}

GRAPHICS_BUILTIN(F_DrawSpriteGeneral)
{
    (void)result, (void)other, (void)argc;
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const PartArgs p = ReadPart(args);
    const float xscale = TWGF(args, 8), yscale = TWGF(args, 9), angle = TWGF(args, 10);
    const int32_t c1 = TWGI32(args, 11), c2 = TWGI32(args, 12), c3 = TWGI32(args, 13), c4 = TWGI32(args, 14);
    const float alpha = TWGF(args, 15);
    CSprite* s = FindDrawn(d);
    if (!s || !BitmapOnly(s, "draw_sprite_general")) return;
    s->DrawGeneral(d.frame, p.left, p.top, p.w, p.h, p.x, p.y, xscale, yscale, angle, c1, c2, c3, c4, alpha);
}

// Tiles cover the current room; outside any room nothing is drawn and nothing reported.
void DrawTiled(CInstance* self, RValue* args, bool ext)
{
    const DrawnSprite d = ReadDrawnSprite(self, args);
    const float x = TWGF(args, 2), y = TWGF(args, 3);
    // Without ext, arguments 4 to 7 are not touched, since the short form has no such arguments.
    const float xscale = ext ? TWGF(args, 4) : 1, yscale = ext ? TWGF(args, 5) : 1;
    const int32_t colour = ext ? TWGI32(args, 6) : kWhite;
    const float alpha = ext ? TWGF(args, 7) : GR_GetAlpha();
    // Tested after the reads, so their side effects still happen, and before the lookup, so a
    // missing sprite goes unreported when there is no room.
    if (!g_RunRoom) return;
    CSprite* s = FindDrawn(d);
    if (!s) return;
    s->DrawTiled(d.frame, x, y, xscale, yscale, true, true, 0, 0, static_cast<float>(g_RunRoom->width),
                 static_cast<float>(g_RunRoom->height), colour, alpha);
}

GRAPHICS_BUILTIN(F_DrawSpriteTiled)
{
    (void)result, (void)other, (void)argc;
    DrawTiled(self, args, false);
}

GRAPHICS_BUILTIN(F_DrawSpriteTiledExt)
{
    (void)result, (void)other, (void)argc;
    DrawTiled(self, args, true);
}

struct Row {
    const char* name;
    TRoutine callback;
};
// The names are what scripts call; a new built-in needs its function above and a row here.
const Row kSpriteRows[] = {
    {"draw_self", F_DrawSelf},
    {"draw_sprite", F_DrawSprite},
    {"draw_sprite_ext", F_DrawSpriteExt},
    {"draw_sprite_pos", F_DrawSpritePos},
    {"draw_sprite_stretched", F_DrawSpriteStretched},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt},
    {"draw_sprite_part", F_DrawSpritePart},
    {"draw_sprite_part_ext", F_DrawSpritePartExt},
    {"draw_sprite_general", F_DrawSpriteGeneral},
    {"draw_sprite_tiled", F_DrawSpriteTiled},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt},
};

// The native entry points report a missing sprite by its number.
CSprite* NativeSprite(int sprite)
{
    CSprite* s = Sprite_Get(sprite);
    if (!s) Code_RuntimeError("Unable to render sprite %d\n", sprite);
    return s;
}

// Unlike SelfFrame, this takes the stored imageIndex without the frame-count rescale and truncates
// it towards zero, so -0.5 gives 0.
int NativeFrame(CInstance* self, int subimage)
{
    if (subimage >= 0) return subimage;
    return IsInstance(self) ? Num_TruncI32(self->imageIndex) : 0;
}

}  // namespace

void SpriteBuiltins_Provide()
{
    for (const Row& r : kSpriteRows) Graphics_ProvideBuiltin(r.name, r.callback);
}

// Serves both draw_self and native callers. A self that is not an instance is reported just like
// an instance whose sprite is missing.
void Graphics_DrawSelf(CInstance* self)
{
    CSprite* s = IsInstance(self) ? Sprite_Get(self->spriteIndex) : nullptr;
    if (!s) {
        Code_RuntimeError("%s", kNoSprite);
        return;
    }
    // Kept as a float with its fraction, where the other draws pass a whole frame number.
    const float index = self->UpdateImageCount();
    // Set only around this draw and cleared to null afterwards, not restored to an earlier value.
    // The early return above leaves it untouched.
    g_CurrentDrawInstance = self;
    s->Draw(index, self->x, self->y, self->imageXScale, self->imageYScale, self->imageAngle,
            static_cast<int>(self->imageBlend), self->imageAlpha);
    g_CurrentDrawInstance = nullptr;
}

void Graphics_DrawSprite(CInstance* self, int sprite, int subimage, float x, float y)
{
    if (CSprite* s = NativeSprite(sprite)) s->DrawSimple(NativeFrame(self, subimage), x, y);
}

void Graphics_DrawSpriteExt(CInstance* self, int sprite, int subimage, float x, float y, float xscale, float yscale,
                            float angle, int32_t colour, float alpha)
{
    // The mask keeps the low 24 bits of the colour, so 0xFF0000FF is drawn as 0x0000FF;
    // draw_sprite_ext passes its colour unmasked.
    if (CSprite* s = NativeSprite(sprite))
        s->Draw(static_cast<float>(NativeFrame(self, subimage)), x, y, xscale, yscale, angle, colour & 0xFFFFFF, alpha);
}

void Graphics_DrawSpritePart(CInstance* self, int sprite, int subimage, float left, float top, float width,
                             float height, float x, float y)
{
    // Draws the part at scale 1 with a white blend and the current alpha, as draw_sprite_part
    // does.
    if (CSprite* s = NativeSprite(sprite))
        s->DrawPart(NativeFrame(self, subimage), left, top, width, height, x, y, 1, 1, 0xFFFFFF, GR_GetAlpha());
}
