#include "gfx/texture_builtins.h"

#include "assets/image_codecs.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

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

struct Row {
    const char* name;
    TRoutine callback;
};
constexpr Row kRows[] = {
    {"texture_get_width", F_TextureGetWidth},     {"texture_get_height", F_TextureGetHeight},
    {"texture_preload", F_TexturePreload},        {"texture_set_priority", F_TextureSetPriority},
    {"texture_global_scale", F_TextureGlobalScale},
};

}  // namespace

bool TextureRows_ProvideBuiltins()
{
    bool all = true;
    for (const Row& row : kRows) all = Graphics_ProvideBuiltin(row.name, row.callback) && all;
    return all;
}
