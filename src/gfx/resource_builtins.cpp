/*
 * Holds the font functions for scripts and the table of the whole resource family, and registers
 * that family with the script engine. Each table row gives a name, argument counts and a
 * condition, but no callback. Callbacks are found by name, first in the row lists of this
 * library's modules and then among those other code handed in through Resource_ProvideBuiltin.
 * Resource_RegisterFunctions looks them up at the moment it runs, so callbacks must be provided
 * before it. The provided callbacks are kept in one global array, indexed like the table.
 */
#include "gfx/resource_builtins.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "assets/font.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "gfx/asset_builtins.h"
#include "gfx/record_builtins.h"
#include "gfx/sprite_resource_builtins.h"
#include "script/asset_lookup.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"
#include "script/utf8.h"
#include "world/object_type.h"

// The instances and the argument count are left unnamed because these bodies do not use them. A
// callback made with this macro therefore cannot test how many arguments it got and relies on the
// count in its row.
#define RESOURCE_BUILTIN(fn) void fn(RValue& result, CInstance*, CInstance*, int, RValue* args)

namespace {

// The messages are kept apart from the calls so that both font_add_sprite forms report the same
// words. They are passed through a "%s" format, so a percent sign in one would be printed as it
// is.
constexpr const char* kNoSpriteToMake = "Trying to create font from non-existing sprite.";
constexpr const char* kNoFontToReplace = "Trying to replace non-existing font.";
constexpr const char* kNoSpriteToReplace = "Trying to replace font from non-existing sprite.";
constexpr const char* kNoFontToDelete = "Trying to delete non-existing font.";

// Turns UTF-8 text into one code point per character, the form the two Ext font calls take. The
// text Aé is three bytes long and gives two entries, 65 and 233. Null or empty text gives an empty
// map.
std::vector<uint32_t> DecodeMap(const char* text)
{
    std::vector<uint32_t> map;
    // UTF8_GetChar moves p past the character it reads; that is the loop's only step forward, and
    // the loop ends at the zero byte.
    for (const char* p = text ? text : ""; *p;) map.push_back(UTF8_GetChar(&p));
    return map;
}

// Ignores its arguments and answers 0, so scripts that call it keep running.
RESOURCE_BUILTIN(F_FontSetCacheSize) { Builtin_SetReal(result, 0); }

RESOURCE_BUILTIN(F_FontExists) { Builtin_SetReal(result, Font_Exists(TWGI32(args, 0)) ? 1.0 : 0.0); }

RESOURCE_BUILTIN(F_FontGetName) { Builtin_SetString(result, Font_GetName(TWGI32(args, 0))); }

RESOURCE_BUILTIN(F_FontGetFontname)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    // A missing font answers with empty text, so the test on f must come before faceName is read.
    Builtin_SetString(result, f ? f->faceName.c_str() : "");
}

RESOURCE_BUILTIN(F_FontGetSize)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    // 0 stands for a missing font here, while the first and last character getters use -1.
    Builtin_SetReal(result, f ? f->size : 0.0);
}

RESOURCE_BUILTIN(F_FontGetBold)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    // A missing font gives false, the same answer as a font that is not bold.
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
    // -1 marks a missing font, as 0 could be a real character code.
    Builtin_SetReal(result, f ? f->first : -1);
}

RESOURCE_BUILTIN(F_FontGetLast)
{
    const CFontPW* f = Font_Get(TWGI32(args, 0));
    Builtin_SetReal(result, f ? f->last : -1);
}

// Sets one global switch that stays as it is until the next call; font_add_get_enable_aa reads the
// same switch back.
RESOURCE_BUILTIN(F_FontAddEnableAA) { g_FontAddAntialias = TWGB(args, 0); }

RESOURCE_BUILTIN(F_FontAddGetEnableAA) { Builtin_SetReal(result, g_FontAddAntialias ? 1.0 : 0.0); }

// Makes no checks of its own: the answer is whatever Font_AddFreeType returns for these six
// arguments.
RESOURCE_BUILTIN(F_FontAdd)
{
    const char* name = TWGS(args, 0);
    Builtin_SetReal(result, Font_AddFreeType(name, TWGF(args, 1), TWGB(args, 2), TWGB(args, 3), TWGI32(args, 4),
                                             TWGI32(args, 5)));
}

// The sprite is tested before the remaining arguments are read, so for a missing sprite their
// readers do not run.
RESOURCE_BUILTIN(F_FontAddSprite)
{
    const int sprite = TWGI32(args, 0);
    if (!Sprite_Exists(sprite)) {
        // Written before the error is raised, so the script has -1 even if the error does not come
        // back here.
        Builtin_SetReal(result, -1);
        Code_RuntimeError("%s", kNoSpriteToMake);
        return;
    }
    Builtin_SetReal(result, Font_AddSprite(sprite, TWGI32(args, 1), TWGB(args, 2), TWGI32(args, 3)));
}

// Differs from F_FontAddSprite in its second argument: a text that lists the characters, decoded
// to code points, in place of a number.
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
    // Writes false as the answer for every early end; the replace callbacks overwrite it once the
    // replacement has run.
    Builtin_SetBool(result, false);
    // A missing font is reported, yet the replacement may still fill its slot.
    if (!Font_Exists(font)) Code_RuntimeError("%s", kNoFontToReplace);
    // Only a missing sprite stops the call, since without it there is nothing to build the font
    // from. With both missing, the font is reported first.
    if (!Sprite_Exists(sprite)) {
        Code_RuntimeError("%s", kNoSpriteToReplace);
        return false;
    }
    return true;
}

// The two indices are read first so that MayReplace can judge them; the other arguments are read
// only if it lets the call go on.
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
    // Decoded after the checks, so a refused call does not build the map.
    const std::vector<uint32_t> map = DecodeMap(TWGS(args, 2));
    Builtin_SetBool(result, Font_ReplaceSpriteExt(font, sprite, map, TWGB(args, 3), TWGI32(args, 4)));
}

// Answers with what Font_Delete returns, or false and an error when the font does not exist.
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

// Supplies the callbacks for the font names in kRows below. The lookup compares names exactly, so
// a name spelled differently in the two tables would leave its row without this callback.
constexpr BuiltinEntry kFontRows[] = {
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

// ---- the family's table ------------------------------------------------------------------------

constexpr ResourceRowCondition A = kResourceAlways, L = kResourceLayers, V = kResourceLevel800;

// The full list of names the family may register, including those whose callbacks come from
// elsewhere. A row holds two argument counts, for format levels from 800 up and below it; they are
// mostly equal but differ for sprite_add with 6 and 8. Rows marked A have no condition, L needs
// layers mode and V needs level 800. A row's position is also its index in g_Provided.
constexpr ResourceBuiltinRow kRows[] = {
    {"sprite_exists", 1, 1, A}, {"sprite_get_name", 1, 1, A}, {"sprite_get_number", 1, 1, A},
    {"sprite_get_width", 1, 1, A}, {"sprite_get_height", 1, 1, A}, {"sprite_get_xoffset", 1, 1, A},
    {"sprite_get_yoffset", 1, 1, A}, {"sprite_get_bbox_mode", 1, 1, A}, {"sprite_get_bbox_left", 1, 1, A},
    {"sprite_get_bbox_right", 1, 1, A}, {"sprite_get_bbox_top", 1, 1, A}, {"sprite_get_bbox_bottom", 1, 1, A},
    {"sprite_collision_mask", 9, 9, A}, {"sprite_set_cache_size", 2, 2, A}, {"sprite_set_cache_size_ext", 3, 3, A},
    {"font_set_cache_size", 2, 2, A},
    {"sprite_get_tpe", 2, 2, A}, {"sprite_set_offset", 3, 3, A}, {"sprite_set_bbox_mode", 2, 2, A},
    {"sprite_set_bbox", 5, 5, A}, {"sprite_set_alpha_from_sprite", 2, 2, A}, {"sprite_add", 6, 8, A},
    {"sprite_create_from_surface", 9, 11, A}, {"sprite_add_from_surface", 8, 6, A}, {"sprite_replace", 7, 9, A},
    {"sprite_save_strip", 2, 2, V}, {"sprite_delete", 1, 1, A}, {"sprite_duplicate", 1, 1, A},
    {"sprite_assign", 2, 2, A}, {"sprite_merge", 2, 2, A}, {"sprite_save", 3, 3, A},
    {"sprite_prefetch", 1, 1, A}, {"sprite_prefetch_multi", 1, 1, A}, {"sprite_flush", 1, 1, A},
    {"sprite_flush_multi", 1, 1, A}, {"sprite_set_speed", 3, 3, L}, {"sprite_get_speed_type", 1, 1, L},
    {"sprite_get_speed", 1, 1, L}, {"sprite_get_nineslice", 1, 1, A}, {"sprite_set_nineslice", 2, 2, A},
    {"sprite_nineslice_create", 0, 0, A},
    {"texture_is_ready", 1, 1, L}, {"texture_prefetch", 1, 1, L}, {"texture_flush", 1, 1, L},
    {"texturegroup_get_textures", 1, 1, L}, {"texturegroup_get_sprites", 1, 1, L}, {"texturegroup_get_fonts", 1, 1, L},
    {"texturegroup_get_tilesets", 1, 1, L}, {"texture_debug_messages", 1, 1, L},
    {"font_exists", 1, 1, A}, {"font_get_name", 1, 1, A}, {"font_get_fontname", 1, 1, A}, {"font_get_size", 1, 1, A},
    {"font_get_bold", 1, 1, A}, {"font_get_italic", 1, 1, A}, {"font_get_first", 1, 1, A}, {"font_get_last", 1, 1, A},
    {"font_add_enable_aa", 1, 1, A}, {"font_add_get_enable_aa", 0, 0, A}, {"font_add", 6, 6, A},
    {"font_add_sprite", 4, 4, A}, {"font_add_sprite_ext", 4, 4, A}, {"font_replace_sprite", 5, 5, A},
    {"font_replace_sprite_ext", 5, 5, A}, {"font_delete", 1, 1, A},
    {"script_exists", 1, 1, A}, {"script_get_name", 1, 1, A}, {"script_execute", -1, -1, A},
    {"script_execute_ext", -1, -1, A},
    {"path_exists", 1, 1, A}, {"path_get_name", 1, 1, A}, {"path_get_length", 1, 1, A}, {"path_get_kind", 1, 1, A},
    {"path_get_closed", 1, 1, A}, {"path_get_precision", 1, 1, A}, {"path_get_number", 1, 1, A},
    {"path_get_point_x", 2, 2, A}, {"path_get_point_y", 2, 2, A}, {"path_get_point_speed", 2, 2, A},
    {"path_get_x", 2, 2, A}, {"path_get_y", 2, 2, A}, {"path_get_speed", 2, 2, A}, {"path_set_kind", 2, 2, A},
    {"path_set_closed", 2, 2, A}, {"path_set_precision", 2, 2, A}, {"path_add", 0, 0, A}, {"path_duplicate", 1, 1, A},
    {"path_assign", 2, 2, A}, {"path_append", 2, 2, A}, {"path_delete", 1, 1, A}, {"path_add_point", 4, 4, A},
    {"path_insert_point", 5, 5, A}, {"path_change_point", 5, 5, A}, {"path_delete_point", 2, 2, A},
    {"path_clear_points", 1, 1, A}, {"path_reverse", 1, 1, A}, {"path_mirror", 1, 1, A}, {"path_flip", 1, 1, A},
    {"path_rotate", 2, 2, A}, {"path_rescale", 3, 3, A}, {"path_shift", 3, 3, A},
    {"timeline_exists", 1, 1, A}, {"timeline_get_name", 1, 1, A}, {"timeline_add", 0, 0, A},
    {"timeline_delete", 1, 1, A}, {"timeline_moment_clear", 2, 2, A}, {"timeline_clear", 1, 1, A},
    {"timeline_moment_add", 3, 3, A}, {"timeline_moment_add_script", 3, 3, A}, {"timeline_size", 1, 1, A},
    {"timeline_max_moment", 1, 1, A},
    {"object_exists", 1, 1, A}, {"object_get_name", 1, 1, A}, {"object_get_sprite", 1, 1, A},
    {"object_get_solid", 1, 1, A}, {"object_get_visible", 1, 1, A}, {"object_get_persistent", 1, 1, A},
    {"object_get_mask", 1, 1, A}, {"object_get_parent", 1, 1, A}, {"object_get_physics", 1, 1, A},
    {"object_is_ancestor", 2, 2, A}, {"object_set_sprite", 2, 2, A}, {"object_set_solid", 2, 2, A},
    {"object_set_visible", 2, 2, A}, {"object_set_persistent", 2, 2, A}, {"object_set_mask", 2, 2, A},
    {"object_set_parent", 2, 2, A}, {"object_add", 0, 0, A}, {"object_delete", 1, 1, A},
    {"object_event_clear", 3, 3, A}, {"object_event_add", 4, 4, A},
    {"room_exists", 1, 1, A}, {"room_get_name", 1, 1, A}, {"room_set_width", 2, 2, A}, {"room_set_height", 2, 2, A},
    {"room_set_caption", 2, 2, A}, {"room_set_persistent", 2, 2, A}, {"room_set_background_color", 3, 3, A},
    {"room_set_background_colour", 3, 3, A}, {"room_set_viewport", 7, 7, L}, {"room_get_viewport", 2, 2, L},
    {"room_set_view_enabled", 2, 2, A}, {"room_add", 0, 0, A}, {"room_duplicate", 1, 1, A}, {"room_assign", 2, 2, A},
    {"room_instance_add", 4, 4, A}, {"room_instance_clear", 1, 1, A}, {"room_get_camera", 2, 2, L},
    {"room_set_camera", 3, 3, L},
    {"asset_get_index", 1, 1, A}, {"asset_get_type", 1, 1, A},
    {"sequence_length", 2, 2, L}, {"sequence_fps", 2, 2, L}, {"sequence_loopmode", 2, 2, L},
    {"sequence_name", 2, 2, L}, {"sequence_get_length", 1, 1, L}, {"sequence_get_fps", 1, 1, L},
    {"sequence_get_loopmode", 1, 1, L}, {"sequence_get_name", 1, 1, L}, {"sequence_get_tracks", 1, 1, L},
    {"sequence_track_get_name", 1, 1, L}, {"sequence_track_get_type", 1, 1, L},
    {"sequence_track_get_animcurves", 1, 1, L}, {"sequence_track_get_numkeyframes", 1, 1, L},
    {"sequence_track_get_keyframe", 2, 2, L}, {"sequence_track_get_tracks", 1, 1, L},
    {"animcurve_get", 1, 1, L}, {"animcurve_get_channel", 2, 2, L}, {"animcurve_get_channel_index", 2, 2, L},
    {"animcurve_channel_evaluate", 2, 2, L},
    {"sequence_create", 0, 0, L}, {"sequence_destroy", 1, 1, L}, {"sequence_get", 1, 1, L},
    {"sequence_exists", 1, 1, L},
    {"animcurve_create", 0, 0, L}, {"animcurve_destroy", 1, 1, L}, {"animcurve_exists", 1, 1, L},
    {"animcurve_channel_new", 0, 0, L}, {"animcurve_point_new", 0, 0, L},
    {"sequence_keyframe_new", 1, 1, L}, {"sequence_keyframedata_new", 1, 1, L}, {"sequence_track_new", 1, 1, L},
    {"sequence_get_objects", 1, 1, L}, {"sequence_instance_override_object", 3, 3, L},
    {"fx_create", 1, 1, L}, {"fx_get_name", 1, 1, L}, {"fx_get_parameter_names", 1, 1, L},
    {"fx_get_parameter", 2, 2, L}, {"fx_get_parameters", 1, 1, L}, {"fx_get_single_layer", 1, 1, L},
    {"fx_set_parameter", -1, -1, L}, {"fx_set_parameters", 2, 2, L}, {"fx_set_single_layer", 2, 2, L},
    {"layer_set_fx", 2, 2, L}, {"layer_get_fx", 1, 1, L}, {"layer_clear_fx", 1, 1, L}, {"layer_enable_fx", 2, 2, L},
    {"layer_fx_is_enabled", 1, 1, L},
    {"tag_get_asset_ids", 2, 2, A}, {"tag_get_assets", 1, 1, A}, {"asset_get_tags", -1, -1, A},
    {"asset_add_tags", -1, -1, A}, {"asset_remove_tags", -1, -1, A}, {"asset_has_tags", -1, -1, A},
    {"asset_has_any_tag", -1, -1, A}, {"asset_clear_tags", -1, -1, A},
};
// The constant also sizes g_Provided and bounds the loops below, so adding or removing a row
// without changing it stops the build.
static_assert(std::size(kRows) == kResourceBuiltinRows);

// The modules of this library that build rows, each a list of (name, callback).
using RowList = const BuiltinEntry* (*)(int* count);
// The order decides which callback wins if two modules list the same name, as OwnCallback takes
// the first match.
constexpr RowList kBuilders[] = {FontBuiltins_Rows, RecordBuiltins_Rows, AssetBuiltins_Rows, SpriteResource_Rows};

// Runs parallel to kRows: entry i belongs to row i, and null means nobody has provided that
// callback.
TRoutine g_Provided[kResourceBuiltinRows] = {};

// An exact, case-sensitive search from the top; -1 means the family has no such name. The caller
// makes sure name is not null, as strcmp needs two real strings.
int RowIndex(const char* name)
{
    for (int i = 0; i < kResourceBuiltinRows; ++i)
        if (std::strcmp(kRows[i].name, name) == 0) return i;
    return -1;
}

// Searches each module's rows in turn and answers null when none has the name. Registration runs
// this search for each row that passes its condition, so the cost is paid there and not when a
// script calls the function.
TRoutine OwnCallback(const char* name)
{
    for (RowList list : kBuilders) {
        int n = 0;
        const BuiltinEntry* rows = list(&n);
        for (int i = 0; i < n; ++i)
            if (std::strcmp(rows[i].name, name) == 0) return rows[i].callback;
    }
    return nullptr;
}

}  // namespace

// Stands outside the unnamed namespace because kBuilders takes its address through the declaration
// in a header; the rows themselves stay private and are handed out as a pointer to constant data.
const BuiltinEntry* FontBuiltins_Rows(int* count)
{
    *count = static_cast<int>(std::size(kFontRows));
    return kFontRows;
}

// Lists the rows as they stand, whatever their condition and whether or not a callback exists;
// Resource_RowCallback tells which of them can be called.
const ResourceBuiltinRow* Resource_BuiltinTable(int* count)
{
    *count = kResourceBuiltinRows;
    return kRows;
}

// Answers false for a null name, a name outside the table or one this library already implements,
// so outside code cannot replace an own callback. Providing the same name again overwrites the
// earlier callback, and a null callback empties the slot.
bool Resource_ProvideBuiltin(const char* name, TRoutine callback)
{
    const int row = name ? RowIndex(name) : -1;
    if (row < 0 || OwnCallback(name)) return false;
    // Only stored here: a function that is already registered keeps its old callback until
    // Resource_RegisterFunctions runs again.
    g_Provided[row] = callback;
    return true;
}

// Empties the slots for later lookups and registrations. It does not take back functions that were
// already added to the registry.
void Resource_ClearProvidedBuiltins()
{
    for (TRoutine& r : g_Provided) r = nullptr;
}

// Looks in the library's own lists first and in the provided ones second. Null means the row
// number is out of range or the row has no callback yet.
TRoutine Resource_RowCallback(int row)
{
    if (row < 0 || row >= kResourceBuiltinRows) return nullptr;
    if (TRoutine own = OwnCallback(kRows[row].name)) return own;
    return g_Provided[row];
}

// Depends on the loaded game's format level and layers mode, so both must be set before this is
// called, along with any provided callbacks.
void Resource_RegisterFunctions()
{
    // Read once, as it both filters the rows and picks the argument count for each of them.
    const bool level800 = g_RuntimeFormatLevel >= 800;
    // A new game may bring other names under the same table sizes.
    Asset_LookupInvalidate();
    for (int i = 0; i < kResourceBuiltinRows; ++i) {
        const ResourceBuiltinRow& r = kRows[i];
        // Without layers mode room_get_camera is left out, and below level 800 so is
        // sprite_save_strip; a row marked A passes both tests.
        if ((r.when == kResourceLayers && !g_LayersMode) || (r.when == kResourceLevel800 && !level800)) continue;
        const TRoutine callback = Resource_RowCallback(i);
        // A row that nobody implements is skipped, so a null callback does not reach the registry.
        if (!callback) continue;
        // The same callback is registered at either level, and only the declared argument count
        // changes.
        Code_Function_Add(r.name, callback, level800 ? r.argc : r.argcBefore800, 1);
    }
}
