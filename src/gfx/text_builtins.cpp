/*
 * Connects the script's font and text built-ins to the fonts and the text drawing calls, and gives
 * engine code the same drawing through the Graphics_* functions. TextBuiltins_Provide registers
 * the rows of kTextRows; a script call then reaches a handler that reads its arguments by
 * position, calls the font or GR_Text_* and fills the result. Font queries set the result to
 * undefined first, so an early return still leaves a defined value. The font and alignments in
 * force are kept behind GR_Text_*, shared by scripts and engine. Separation and width are passed
 * as -1 where the caller gives none.
 */
#include "gfx/text_builtins.h"

#include <cstring>

#include "assets/font.h"
#include "core/memory_manager.h"
#include "gfx/graphics_builtins.h"
#include "gfx/text_draw.h"
#include "gfx/texture_handles.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/gc.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/utf8.h"
#include "script/value.h"

namespace {

#define UNUSED (void)self, (void)other, (void)argc

constexpr const char* kNoFontTexture = "trying to get texture from non-existing font";
constexpr const char* kStructClass = "___struct___";

// The text argument as display text, freed when it goes.
struct TextArg {
    char* text = nullptr;
    // 1024 is only the starting capacity; the block is cut to the text's length afterwards.
    explicit TextArg(RValue* value) { RValue_ToStringAlloc(value, 1024, &text); }
    ~TextArg() { MemoryManager::Free(text); }
    // A copy would free the same text twice.
    TextArg(const TextArg&) = delete;
    TextArg& operator=(const TextArg&) = delete;
};

// The measures read the string as a string and measure a private copy.
struct StringArg {
    char* text = nullptr;
    explicit StringArg(RValue* args)
    {
        const char* s = TWGS(args, 0);
        // Copied before the handler reads further arguments, so the measure does not depend on the
        // argument's own storage. A null string is measured as empty text. tw_strdup pairs with
        // tw_free, not with MemoryManager::Free.
        text = tw_strdup(s ? s : "");
    }
    ~StringArg() { tw_free(text); }
    StringArg(const StringArg&) = delete;
    StringArg& operator=(const StringArg&) = delete;
};

// A plain object under the class name of script structs; null when it could not be made, which
// callers test.
TWObjectBase* NewStruct()
{
    TWObjectBase* obj = JS_NewPlainObject();
    if (obj) obj->className = kStructClass;
    return obj;
}

void AddReal(TWObjectBase* obj, const char* key, double value)
{
    RValue v;
    RValue_SetReal(&v, value);
    TWObjectBase::AddRValue(obj, key, &v, RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
}

// Uses v up: it is freed once filed, so callers set it afresh before using it again.
void AddValue(TWObjectBase* obj, const char* key, RValue* v)
{
    TWObjectBase::AddRValue(obj, key, v, RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    RValue_Free(v);
}

// Where a font's glyph rectangles sit on its texture: its page entry's origin, else (0, 0).
void PageOrigin(const CFontPW& font, float* x, float* y)
{
    const FontTexture t = font.GetTexture();
    *x = t.page ? static_cast<float>(t.page->x) : 0.0f;
    *y = t.page ? static_cast<float>(t.page->y) : 0.0f;
}

// Builds a struct describing the font, with a nested "glyphs" struct keyed by character. Each
// struct is attached to its parent before it is filled, so when a later allocation fails the
// script still gets what was gathered so far.
GRAPHICS_BUILTIN(F_FontGetInfo)
{
    UNUSED;
    Builtin_SetUndefined(result);
    CFontPW* font = Font_Get(TWGI32(args, 0));
    if (!font) return;
    TWObjectBase* info = NewStruct();
    if (!info) return;
    Builtin_SetObject(result, info);
    AddReal(info, "ascenderOffset", font->ascenderOffset);
    AddReal(info, "ascender", font->ascender);
    AddReal(info, "size", font->size);
    AddReal(info, "spriteIndex", font->sprite);
    const FontTexture t = font->GetTexture();
    // A font on a texture page reports that page's texture; any other reports its own texture id.
    AddReal(info, "texture", t.page ? t.page->texture : t.textureId);
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, font->faceName.c_str());
    AddValue(info, "name", &v);
    RValue_SetUndefined(&v);
    v.kind = VALUE_BOOL;
    v.val = font->bold ? 1.0 : 0.0;
    AddValue(info, "bold", &v);
    RValue_SetUndefined(&v);
    v.kind = VALUE_BOOL;
    v.val = font->italic ? 1.0 : 0.0;
    AddValue(info, "italic", &v);

    TWObjectBase* glyphs = NewStruct();
    if (!glyphs) return;
    RValue_SetUndefined(&v);
    v.kind = VALUE_OBJECT;
    v.pObj = glyphs;
    // Filed with AddRValue directly, not AddValue, so v is not freed and glyphs can go on being
    // filled.
    TWObjectBase::AddRValue(info, "glyphs", &v, RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    float px, py;
    PageOrigin(*font, &px, &py);
    for (const FontGlyph* g : font->glyphs) {
        // A UTF-8 character takes up to four bytes; the zeroed fifth ends the string. "A" gives a
        // one-byte key, U+00E9 the two bytes C3 A9.
        char key[5] = {};
        char* k = key;
        UTF8_AddChar(&k, g->ch);
        TWObjectBase* entry = NewStruct();
        if (!entry) return;
        RValue e;
        RValue_SetUndefined(&e);
        e.kind = VALUE_OBJECT;
        e.pObj = entry;
        TWObjectBase::AddRValue(glyphs, key, &e, RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
        // A sprite font's entry carries "char" alone, filled from the glyph's w; position, size
        // and kerning are left out.
        if (font->sprite >= 0) {
            AddReal(entry, "char", g->w);
            continue;
        }
        AddReal(entry, "char", g->ch);
        // Glyph positions are relative to the font's page entry: x = 10 on an entry at 200 is
        // reported as 210.
        AddReal(entry, "x", static_cast<float>(g->x) + px);
        AddReal(entry, "y", static_cast<float>(g->y) + py);
        AddReal(entry, "w", g->w);
        AddReal(entry, "h", g->h);
        AddReal(entry, "shift", g->advance);
        AddReal(entry, "offset", g->offset);
        if (g->kerningCount > 0) {
            RValue arr;
            RValue_SetUndefined(&arr);
            // Without an array only the kerning is missing; the glyph's other values are already
            // in place.
            if (!Array_MakeNew(&arr, GC_GetCurrentContainer())) continue;
            const FontKerningPair* pairs = g->Kerning();
            // From the last index down: the first store sizes the array once.
            for (int i = g->kerningCount - 1; i >= 0; --i) {
                // Pairs lie flat as character, amount, character, amount. Three pairs fill indices
                // 0 to 5, and the first store goes to index 5.
                RValue n;
                RValue_SetReal(&n, pairs[i].amount);
                RValue_SetIndexed(&arr, &n, nullptr, 2 * i + 1);
                RValue_SetReal(&n, pairs[i].other);
                RValue_SetIndexed(&arr, &n, nullptr, 2 * i);
            }
            AddValue(entry, "kerning", &arr);
        }
    }
}

// Finds the glyph for a character and returns its x and y on the texture. An unknown font raises
// an error; a character without a glyph leaves the result undefined.
GRAPHICS_BUILTIN(F_FontCacheGlyph)
{
    UNUSED;
    Builtin_SetUndefined(result);
    const int index = TWGI32(args, 0);
    if (!Font_Exists(index)) {
        Code_RuntimeError("%s", kNoFontTexture);
        return;
    }
    // The character's reader may run code that deletes the font: it is found after.
    const int32_t ch = TWGI32(args, 1);
    CFontPW* font = Font_Get(index);
    if (!font) return;
    const FontGlyph* g = font->FindGlyph(ch, true);
    if (!g) return;
    TWObjectBase* obj = NewStruct();
    if (!obj) return;
    Builtin_SetObject(result, obj);
    float px, py;
    PageOrigin(*font, &px, &py);
    AddReal(obj, "x", static_cast<float>(g->x) + px);
    AddReal(obj, "y", static_cast<float>(g->y) + py);
}

GRAPHICS_BUILTIN(F_FontGetTexture)
{
    UNUSED;
    Builtin_SetUndefined(result);
    const int index = TWGI32(args, 0);
    if (!Font_Exists(index)) {
        Code_RuntimeError("%s", kNoFontTexture);
        return;
    }
    // The texture handle table's number, never the entry's address.
    const FontTexture t = Font_Get(index)->GetTexture();
    const int32_t handle = t.page ? TextureHandle_OfPage(t.page) : t.textureId;
    // The number travels as the pointer's value and must not be followed. Going through intptr_t
    // keeps the sign, so -1 stays -1.
    Builtin_SetPointer(result, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
}

// The font's texture coordinates [left u, top v, right u, bottom v] on its page; [0, 0, 1, 1]
// for a plain texture (the glyph cache) or an entry whose texture is gone.
GRAPHICS_BUILTIN(F_FontGetUvs)
{
    UNUSED;
    Builtin_SetUndefined(result);
    const int index = TWGI32(args, 0);
    if (!Font_Exists(index)) {
        Code_RuntimeError("%s", kNoFontTexture);
        return;
    }
    // The helper works on eight values; the script is given the first four.
    double uv[8];
    TextureHandle_PageUVs(Font_Get(index)->GetTexture().page, uv);
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(4)) return;
    for (int k = 0; k < 4; ++k) RValue_SetReal(&array->elements[k], uv[k]);
}

// A builtin reading, and one setting, a piece of the text drawing state.
template <int (*Get)()>
GRAPHICS_BUILTIN(StateGetter)
{
    UNUSED, (void)args;
    Builtin_SetReal(result, Get());
}
// The setter is a template argument, so each instance is a plain function that fits TRoutine and
// needs no stored state. The state changes before the result is set to undefined.
template <void (*Set)(int)>
GRAPHICS_BUILTIN(StateSetter)
{
    UNUSED;
    Set(TWGI32(args, 0));
    Builtin_SetUndefined(result);
}
constexpr TRoutine F_DrawGetFont = StateGetter<GR_Text_GetFont>;
constexpr TRoutine F_DrawSetFont = StateSetter<Graphics_SetFont>;
constexpr TRoutine F_DrawGetHAlign = StateGetter<GR_Text_GetHAlign>;
constexpr TRoutine F_DrawSetHAlign = StateSetter<Graphics_SetHAlign>;
constexpr TRoutine F_DrawGetVAlign = StateGetter<GR_Text_GetVAlign>;
constexpr TRoutine F_DrawSetVAlign = StateSetter<Graphics_SetVAlign>;

// Both measures pass -1 for separation and width; the Ext variants below take them from arguments
// 1 and 2.
GRAPHICS_BUILTIN(F_StringWidth)
{
    UNUSED;
    StringArg s(args);
    Builtin_SetReal(result, GR_Text_GetWidth(s.text, -1, -1));
}
GRAPHICS_BUILTIN(F_StringHeight)
{
    UNUSED;
    StringArg s(args);
    Builtin_SetReal(result, GR_Text_GetHeight(s.text, -1, -1));
}
GRAPHICS_BUILTIN(F_StringWidthExt)
{
    UNUSED;
    StringArg s(args);
    Builtin_SetReal(result, GR_Text_GetWidth(s.text, TWGI32(args, 1), TWGI32(args, 2)));
}
GRAPHICS_BUILTIN(F_StringHeightExt)
{
    UNUSED;
    StringArg s(args);
    int separation = TWGI32(args, 1);
    // The default separation here is the height of the glyph "M", not the font's line height.
    if (separation == -1) {
        // An M of height 20 at a yScale of 1.5 gives 30, with fractions cut off. Without an M the
        // line height is used, and without an active font -1 is passed on.
        if (CFontPW* font = GR_Text_ActiveFont()) {
            const FontGlyph* m = font->FindGlyph('M');
            separation = m ? static_cast<int>(static_cast<float>(m->h) * font->yScale) : font->GetLineHeight();
        }
    }
    Builtin_SetReal(result, GR_Text_GetHeight(s.text, separation, TWGI32(args, 2)));
}

GRAPHICS_BUILTIN(F_DrawText)
{
    UNUSED;
    // The text is converted before the numbers are read, and stays alive until the handler
    // returns, past the draw. The other draw handlers do the same.
    TextArg t(&args[2]);
    GR_Text_Draw(TWGF(args, 0), TWGF(args, 1), t.text, -1, -1);
}
GRAPHICS_BUILTIN(F_DrawTextExt)
{
    UNUSED;
    TextArg t(&args[2]);
    GR_Text_Draw(TWGF(args, 0), TWGF(args, 1), t.text, TWGI32(args, 3), TWGI32(args, 4));
}
GRAPHICS_BUILTIN(F_DrawTextTransformed)
{
    UNUSED;
    TextArg t(&args[2]);
    GR_Text_DrawTransformed(TWGF(args, 0), TWGF(args, 1), t.text, -1, -1, TWGF(args, 3), TWGF(args, 4), TWGF(args, 5));
}
// Separation and width sit at 3 and 4, so the scales and the angle move up by two, from 3, 4, 5 to
// 5, 6, 7. The colour variants shift in the same way.
GRAPHICS_BUILTIN(F_DrawTextExtTransformed)
{
    UNUSED;
    TextArg t(&args[2]);
    GR_Text_DrawTransformed(TWGF(args, 0), TWGF(args, 1), t.text, TWGI32(args, 3), TWGI32(args, 4), TWGF(args, 5),
                            TWGF(args, 6), TWGF(args, 7));
}
GRAPHICS_BUILTIN(F_DrawTextColour)
{
    UNUSED;
    TextArg t(&args[2]);
    // Four corner colours at 3 to 6, then the alpha.
    GR_Text_DrawColour(TWGF(args, 0), TWGF(args, 1), t.text, -1, -1, TWGI32(args, 3), TWGI32(args, 4),
                       TWGI32(args, 5), TWGI32(args, 6), TWGF(args, 7));
}
GRAPHICS_BUILTIN(F_DrawTextTransformedColour)
{
    UNUSED;
    TextArg t(&args[2]);
    // The transform comes before the colours: scales and angle at 3 to 5, colours at 6 to 9, alpha
    // at 10.
    GR_Text_DrawTransformedColour(TWGF(args, 0), TWGF(args, 1), t.text, -1, -1, TWGF(args, 3), TWGF(args, 4),
                                  TWGF(args, 5), TWGI32(args, 6), TWGI32(args, 7), TWGI32(args, 8), TWGI32(args, 9),
                                  TWGF(args, 10));
}
GRAPHICS_BUILTIN(F_DrawTextExtColour)
{
    UNUSED;
    TextArg t(&args[2]);
    GR_Text_DrawColour(TWGF(args, 0), TWGF(args, 1), t.text, TWGI32(args, 3), TWGI32(args, 4), TWGI32(args, 5),
                       TWGI32(args, 6), TWGI32(args, 7), TWGI32(args, 8), TWGF(args, 9));
}
GRAPHICS_BUILTIN(F_DrawTextExtTransformedColour)
{
    UNUSED;
    TextArg t(&args[2]);
    // The longest list: layout at 3 and 4, transform at 5 to 7, colours at 8 to 11, alpha at 12. A
    // wrong index here would still compile.
    GR_Text_DrawTransformedColour(TWGF(args, 0), TWGF(args, 1), t.text, TWGI32(args, 3), TWGI32(args, 4),
                                  TWGF(args, 5), TWGF(args, 6), TWGF(args, 7), TWGI32(args, 8), TWGI32(args, 9),
                                  TWGI32(args, 10), TWGI32(args, 11), TWGF(args, 12));
}

struct Row {
    const char* name;
    TRoutine callback;
};
// The script names and their handlers. Both spellings, "color" and "colour", lead to the same
// handler, so a new colour built-in needs two rows.
const Row kTextRows[] = {
    {"font_get_info", F_FontGetInfo},
    {"font_cache_glyph", F_FontCacheGlyph},
    {"font_get_texture", F_FontGetTexture},
    {"font_get_uvs", F_FontGetUvs},
    {"draw_get_font", F_DrawGetFont},
    {"draw_set_font", F_DrawSetFont},
    {"draw_get_halign", F_DrawGetHAlign},
    {"draw_set_halign", F_DrawSetHAlign},
    {"draw_get_valign", F_DrawGetVAlign},
    {"draw_set_valign", F_DrawSetVAlign},
    {"string_width", F_StringWidth},
    {"string_height", F_StringHeight},
    {"string_width_ext", F_StringWidthExt},
    {"string_height_ext", F_StringHeightExt},
    {"draw_text", F_DrawText},
    {"draw_text_ext", F_DrawTextExt},
    {"draw_text_transformed", F_DrawTextTransformed},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed},
    {"draw_text_color", F_DrawTextColour},
    {"draw_text_colour", F_DrawTextColour},
    {"draw_text_transformed_color", F_DrawTextTransformedColour},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour},
    {"draw_text_ext_color", F_DrawTextExtColour},
    {"draw_text_ext_colour", F_DrawTextExtColour},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour},
};

}  // namespace

bool TextBuiltins_Provide()
{
    bool all = true;
    // The call stands left of && so that it runs for each row; the other way round, one failure
    // would skip the rest.
    for (const Row& r : kTextRows) all = Graphics_ProvideBuiltin(r.name, r.callback) && all;
    return all;
}

// Converts a value to text in a block of its own, which the caller releases with
// MemoryManager::Free. On failure both the result and *out are null.
char* RValue_ToStringAlloc(RValue* value, int initialCapacity, char** out)
{
    *out = nullptr;
    // A capacity of zero or less becomes 1, so there is a real block to start from.
    int capacity = initialCapacity > 0 ? initialCapacity : 1;
    char* buffer = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, true));
    if (!buffer) return nullptr;
    char* pos = buffer;
    struct Guard {  // a struct's toString may raise an error
        // Points at the variable, not the block: the conversion may replace the block as the text
        // grows, and the current one has to be freed.
        char** p;
        bool armed = true;
        ~Guard()
        {
            if (armed) MemoryManager::Free(*p);
        }
    } guard{&buffer};
    // Moves pos to the end of the text and updates buffer and capacity when it has to grow, hence
    // the addresses.
    RValue_ToStringBuffer(&pos, &buffer, &capacity, value);
    // From here on the block belongs to the caller, so leaving the function must not free it.
    guard.armed = false;
    if (!buffer) return nullptr;
    const int length = static_cast<int>(pos - buffer);
    // Five characters shrink a 1024-byte block to 6 bytes. If ReAlloc returns null, the larger
    // block is kept and used.
    if (char* shrunk = static_cast<char*>(MemoryManager::ReAlloc(buffer, length + 1, __FILE__, __LINE__))) buffer = shrunk;
    buffer[length] = '\0';
    *out = buffer;
    return buffer;
}

// Also the path of the script setters, by way of StateSetter, so engine and script changes meet in
// the same text state.
void Graphics_SetFont(int font) { GR_Text_SetFont(font); }
void Graphics_SetHAlign(int align) { GR_Text_SetHAlign(align); }
void Graphics_SetVAlign(int align) { GR_Text_SetVAlign(align); }
void Graphics_DrawText(float x, float y, const char* text) { GR_Text_Draw(x, y, text, -1, -1); }
void Graphics_DrawTextExt(float x, float y, const char* text, int separation, int width)
{
    GR_Text_Draw(x, y, text, separation, width);
}
// Takes the alpha last, as the script call does, but has no separation or width and passes -1 for
// both.
void Graphics_DrawTextColour(float x, float y, const char* text, int c1, int c2, int c3, int c4, float alpha)
{
    GR_Text_DrawColour(x, y, text, -1, -1, c1, c2, c3, c4, alpha);
}
void Graphics_DrawTextTransformed(float x, float y, const char* text, float xscale, float yscale, float angle)
{
    GR_Text_DrawTransformed(x, y, text, -1, -1, xscale, yscale, angle);
}
