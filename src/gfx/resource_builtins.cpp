#include "gfx/resource_builtins.h"

#include <vector>

#include "assets/font.h"
#include "assets/sprite.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"
#include "script/utf8.h"

#define RESOURCE_BUILTIN(fn) void fn(RValue& result, CInstance*, CInstance*, int, RValue* args)

namespace {

constexpr const char* kNoSpriteToMake = "Trying to create font from non-existing sprite.";
constexpr const char* kNoFontToReplace = "Trying to replace non-existing font.";
constexpr const char* kNoSpriteToReplace = "Trying to replace font from non-existing sprite.";
constexpr const char* kNoFontToDelete = "Trying to delete non-existing font.";

std::vector<uint32_t> DecodeMap(const char* text)
{
    std::vector<uint32_t> map;
    for (const char* p = text ? text : ""; *p;) map.push_back(UTF8_GetChar(&p));
    return map;
}

RESOURCE_BUILTIN(F_FontSetCacheSize) { Builtin_SetReal(result, 0); }

RESOURCE_BUILTIN(F_FontExists) { Builtin_SetReal(result, Font_Exists(TWGI32(args, 0)) ? 1.0 : 0.0); }

RESOURCE_BUILTIN(F_FontGetName) { Builtin_SetString(result, Font_GetName(TWGI32(args, 0))); }

RESOURCE_BUILTIN(F_FontGetFontname)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetString(result, f ? f->faceName.c_str() : "");
}

RESOURCE_BUILTIN(F_FontGetSize)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetReal(result, f ? f->size : 0.0);
}

RESOURCE_BUILTIN(F_FontGetBold)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetBool(result, f && f->bold);
}

RESOURCE_BUILTIN(F_FontGetItalic)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetBool(result, f && f->italic);
}

RESOURCE_BUILTIN(F_FontGetFirst)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetReal(result, f ? f->first : -1);
}

RESOURCE_BUILTIN(F_FontGetLast)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetReal(result, f ? f->last : -1);
}

RESOURCE_BUILTIN(F_FontAddEnableAA) { g_FontAddAntialias = TWGB(args, 0); }

RESOURCE_BUILTIN(F_FontAddGetEnableAA) { Builtin_SetReal(result, g_FontAddAntialias ? 1.0 : 0.0); }

RESOURCE_BUILTIN(F_FontAdd)
{
    const char* name = TWGS(args, 0);
    Builtin_SetReal(result, Font_AddFreeType(name, TWGF(args, 1), TWGB(args, 2), TWGB(args, 3), TWGI32(args, 4),
                                             TWGI32(args, 5)));
}

RESOURCE_BUILTIN(F_FontAddSprite)
{
    const int sprite = TWGI32(args, 0);
    if (!Sprite_Exists(sprite)) {
        Builtin_SetReal(result, -1);
        Code_RuntimeError("%s", kNoSpriteToMake);
        return;
    }
    Builtin_SetReal(result, Font_AddSprite(sprite, TWGI32(args, 1), TWGB(args, 2), TWGI32(args, 3)));
}

RESOURCE_BUILTIN(F_FontAddSpriteExt)
{
    const int sprite = TWGI32(args, 0);
    if (!Sprite_Exists(sprite)) {
        Builtin_SetReal(result, -1);
        Code_RuntimeError("%s", kNoSpriteToMake);
        return;
    }
    const std::vector<uint32_t> map = DecodeMap(TWGS(args, 1));
    Builtin_SetReal(result, Font_AddSpriteExt(sprite, map, TWGB(args, 2), TWGI32(args, 3)));
}

// The checks both replace rows share; false when the call ends here.
bool MayReplace(RValue& result, int font, int sprite)
{
    Builtin_SetBool(result, false);
    // A missing font is reported, yet the replacement may still fill its slot.
    if (!Font_Exists(font)) Code_RuntimeError("%s", kNoFontToReplace);
    if (!Sprite_Exists(sprite)) {
        Code_RuntimeError("%s", kNoSpriteToReplace);
        return false;
    }
    return true;
}

RESOURCE_BUILTIN(F_FontReplaceSprite)
{
    const int font = TWGI32(args, 0), sprite = TWGI32(args, 1);
    if (!MayReplace(result, font, sprite)) return;
    Builtin_SetBool(result, Font_ReplaceSprite(font, sprite, TWGI32(args, 2), TWGB(args, 3), TWGI32(args, 4)));
}

RESOURCE_BUILTIN(F_FontReplaceSpriteExt)
{
    const int font = TWGI32(args, 0), sprite = TWGI32(args, 1);
    if (!MayReplace(result, font, sprite)) return;
    const std::vector<uint32_t> map = DecodeMap(TWGS(args, 2));
    Builtin_SetBool(result, Font_ReplaceSpriteExt(font, sprite, map, TWGB(args, 3), TWGI32(args, 4)));
}

RESOURCE_BUILTIN(F_FontDelete)
{
    const int font = TWGI32(args, 0);
    if (!Font_Exists(font)) {
        Builtin_SetBool(result, false);
        Code_RuntimeError("%s", kNoFontToDelete);
        return;
    }
    Builtin_SetBool(result, Font_Delete(font));
}

// Rows of the other resource kinds take their places around these as their modules land:
// "font_set_cache_size" follows the sprite cache rows, the other sixteen the texture rows.
constexpr BuiltinEntry kResourceFunctions[] = {
    {"font_set_cache_size", F_FontSetCacheSize, 2},
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontname, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
};

}  // namespace

const BuiltinEntry* Resource_BuiltinTable(int* count)
{
    *count = static_cast<int>(sizeof kResourceFunctions / sizeof kResourceFunctions[0]);
    return kResourceFunctions;
}

void Resource_RegisterFunctions()
{
    int count = 0;
    const BuiltinEntry* rows = Resource_BuiltinTable(&count);
    Builtin_RegisterTable(rows, count);
}
