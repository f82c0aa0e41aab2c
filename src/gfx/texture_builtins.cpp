#include "gfx/texture_builtins.h"

#include <cmath>

#include "core/number_cast.h"
#include "assets/image_codecs.h"
#include "assets/sprite.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define UNUSED (void)result, (void)argc, (void)args

// The texture id the argument names: a page entry's texture, a texture id, or the number as a
// plain id. Page entries answer -1 for the size rows, whose share is then 1.
int TextureOf(RValue* args, bool pageTexture)
{
    const int32_t value = TWGPtrOrInt(args, 0);
    const TextureRef r = TextureHandle_Resolve(value);
    switch (r.kind) {
    case TextureRefKind::Texture: return r.textureId;
    case TextureRefKind::Page: return pageTexture ? r.textureId : -1;
    default: return value;
    }
}

BUILTIN(F_TextureGetWidth)
{
    UNUSED;
    Builtin_SetReal(result, Texture_GetUVWidth(TextureOf(args, false)));
}
BUILTIN(F_TextureGetHeight)
{
    UNUSED;
    Builtin_SetReal(result, Texture_GetUVHeight(TextureOf(args, false)));
}
BUILTIN(F_TexturePreload)
{
    UNUSED;
    Texture_Preload(TextureOf(args, true));
}
BUILTIN(F_TextureSetPriority)
{
    UNUSED;
    Texture_SetPriority(TextureOf(args, true), TWGI32(args, 1));
}
BUILTIN(F_TextureGlobalScale)
{
    UNUSED;
    const int scale = TWGI32(args, 0);
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        Code_RuntimeError("%s", "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    Image_SetGlobalScale(scale);
}

void SetArray(RValue& result, const double* values, int n)
{
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(n)) return;
    for (int k = 0; k < n; ++k) RValue_SetReal(&array->elements[k], values[k]);
}

// The sprite and frame of sprite_get_uvs and sprite_get_texture: a negative frame is the self
// instance's image_index rounded down. Null (reported) for a missing sprite.
CSprite* SpriteAndFrame(CInstance* self, RValue* args, int* frame)
{
    // The frame is read first: its reader may run code that deletes the sprite.
    const int index = TWGI32(args, 0);
    *frame = TWGI32(args, 1);
    CSprite* s = Sprite_Get(index);
    if (*frame < 0) *frame = self ? Num_TruncI32(std::floor(self->imageIndex)) : 0;
    if (!s) Code_RuntimeError("%s", "Trying to get texture from non-existing sprite.");
    return s;
}

void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    int frame = 0;
    const CSprite* s = SpriteAndFrame(self, args, &frame);
    if (!s) return;
    if (s->kind != SPRITE_BITMAP) {
        Code_RuntimeError("%s", "sprite_get_uvs: not supported for vector sprites");
        return;
    }
    double uv[8];
    // A sprite without frames has no entry to read: the default array.
    const int n = s->frameCount;
    const TPageEntry* entry = nullptr;
    if (n > 0 && !s->pageEntries.empty()) entry = s->PageEntry(((frame % n) + n) % n);
    TextureHandle_PageUVs(entry, uv);
    SetArray(result, uv, 8);
}

void F_SpriteGetTexture(RValue& result, CInstance* self, CInstance*, int, RValue* args)
{
    Builtin_SetReal(result, -1);
    int frame = 0;
    const CSprite* s = SpriteAndFrame(self, args, &frame);
    if (!s) return;
    if (s->kind == SPRITE_VECTOR) {
        Code_RuntimeError("%s", "sprite_get_texture: not supported for vector sprites");
        return;
    }
    if (s->kind == SPRITE_SKELETON) {
        Code_RuntimeError("%s", "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    // A page entry of the handle table answers its handle; a frame with an entry of its own
    // (made at run time) or none answers the texture id, a plain texture number.
    if (!s->pageEntries.empty() && s->frameCount > 0) {
        const TPageEntry* e = s->PageEntry(frame);
        const int32_t handle = e ? TextureHandle_OfPage(e) : -1;
        Builtin_SetReal(result, handle >= 0 ? handle : e ? e->texture : -1);
        return;
    }
    const int64_t id = s->GetTexture(frame);
    Builtin_SetReal(result, static_cast<double>(id));
}

BUILTIN(F_TextureGetUvs)
{
    UNUSED;
    const TextureRef r = TextureHandle_Resolve(TWGPtrOrInt(args, 0));
    double uv[8];
    TextureHandle_PageUVs(r.kind == TextureRefKind::Page ? r.page : nullptr, uv);
    SetArray(result, uv, 8);
}

struct Row {
    const char* name;
    TRoutine callback;
};
constexpr Row kRows[] = {
    {"texture_get_width", F_TextureGetWidth},     {"texture_get_height", F_TextureGetHeight},
    {"texture_preload", F_TexturePreload},        {"texture_set_priority", F_TextureSetPriority},
    {"texture_global_scale", F_TextureGlobalScale}, {"texture_get_uvs", F_TextureGetUvs},
    {"sprite_get_uvs", F_SpriteGetUvs},           {"sprite_get_texture", F_SpriteGetTexture},
};

}  // namespace

bool TextureRows_ProvideBuiltins()
{
    bool all = true;
    for (const Row& row : kRows) all = Graphics_ProvideBuiltin(row.name, row.callback) && all;
    return all;
}
