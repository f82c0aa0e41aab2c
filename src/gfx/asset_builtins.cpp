/*
 * Answers the script calls that find assets by name, load and drop textures, edit time lines and
 * tag assets, and lists them in one table for AssetBuiltins_Rows. A callback reads its arguments
 * through readers such as TWGS and TWGI32, asks the table that holds the record, and writes its
 * answer into result. Calls that change or test an asset's tags share TagChange, which resolves
 * the asset, then reads the tag list, and only then asks the tag manager. Many callbacks store a
 * fallback answer before a step that can fail, so an early return still leaves the script a
 * defined value.
 */
#include "gfx/asset_builtins.h"

#include <cstring>
#include <iterator>

#include "assets/asset_tags.h"
#include "core/console.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/asset_lookup.h"
#include "script/builtins_type.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "world/time_line.h"

// Gives the callbacks the one signature that the rows of kRows need. A body defined with it can
// name result, self, other, argc and args directly.
#define ASSET_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// A comma expression without a closing semicolon, so a body can extend it, as in "UNUSED_CALL,
// (void)args;".
#define UNUSED_CALL (void)self, (void)other, (void)argc

namespace {

// Makes result a new array with values[k] in slot k. Script numbers are reals, so callers convert
// their integer ids to double first.
void SetRealArray(RValue& result, const std::vector<double>& values)
{
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // Without an array or room for the elements, nothing is filled in, since writing elements[k]
    // needs storage of that length.
    if (!array || !array->Resize(static_cast<int>(values.size()))) return;
    for (size_t k = 0; k < values.size(); ++k) RValue_SetReal(&array->elements[k], values[k]);
}

// The text counterpart of SetRealArray, used for tag texts and asset names.
void SetStringArray(RValue& result, const std::vector<const char*>& texts)
{
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(static_cast<int>(texts.size()))) return;
    for (size_t k = 0; k < texts.size(); ++k) RValue_SetString(&array->elements[k], texts[k]);
}

// ---- assets -------------------------------------------------------------------------------------

ASSET_BUILTIN(F_AssetGetIndex) { UNUSED_CALL; Asset_GetIndex(TWGS(args, 0), result); }

// Answers the kind number that Asset_FindByName reports for the name, or -1 when no asset has it.
ASSET_BUILTIN(F_AssetGetType)
{
    UNUSED_CALL;
    int kind = -1;
    // The lookup's return value decides; a negative index forces the kind back to -1 whatever the
    // call left in it.
    if (Asset_FindByName(TWGS(args, 0), &kind) < 0) kind = -1;
    Builtin_SetReal(result, kind);
}

// ---- textures -----------------------------------------------------------------------------------

// The back-end texture of an id whose entry exists.
GRTexture* TextureOf(int id)
{
    // Null covers both an id without an entry and an entry that holds no back-end texture, so
    // callers need a single test.
    const TextureEntry* e = Texture_GetEntry(id);
    return e ? e->texture : nullptr;
}

// Flushes (true) or prefetches every texture the argument names.
void Residency(RValue& result, int argc, RValue* args, bool flush, const char* missingText)
{
    // Set before anything else because flush and prefetch answer -1 on each path, whether or not
    // the texture or group was found.
    Builtin_SetReal(result, -1.0);
    // Null textures are skipped here, so one missing member of a group does not stop the rest from
    // being handled.
    auto apply = [flush](GRTexture* t) {
        if (!t) return;
        if (flush) GR_D3D_FlushTexture(t);
        else GR_D3D_PrefetchTexture(t);
    };
    // A string names a texture group; a value of another kind is read as a single texture id.
    if (RValue_Kind(Builtin_Arg(args, argc, 0)) == VALUE_STRING) {
        const char* name = TWGS(args, 0);
        const TextureGroup* g = TextureGroup_Find(name);
        if (!g) {
            g_ErrorConsole->Output(missingText, name);
            return;
        }
        for (int k = 0; k < g->textureCount; ++k) apply(TextureOf(g->textures[k]));
        return;
    }
    apply(TextureOf(TWGI32(args, 0)));
}

ASSET_BUILTIN(F_TextureFlush) { (void)self, (void)other; Residency(result, argc, args, true, "texture_flush(): Texture group %s not found\n"); }
ASSET_BUILTIN(F_TexturePrefetch)
{
    (void)self, (void)other;
    Residency(result, argc, args, false, "texture_prefetch(): Texture group %s not found\n");
}

// A null texture counts as not loaded, which lets callers pass the result of TextureOf straight
// in.
bool Loaded(const GRTexture* t) { return t && (t->flags & kTexUploaded); }

ASSET_BUILTIN(F_TextureIsReady)
{
    (void)self, (void)other;
    if (RValue_Kind(Builtin_Arg(args, argc, 0)) == VALUE_STRING) {
        const char* name = TWGS(args, 0);
        const TextureGroup* g = TextureGroup_Find(name);
        if (!g) {
            g_ErrorConsole->Output("texture_is_ready(): Texture group %s not found\n", name);
            Builtin_SetReal(result, 0.0);
            return;
        }
        // The first member that is missing or not uploaded settles the answer as 0. A group with
        // textureCount 0 passes the loop and answers 1.
        for (int k = 0; k < g->textureCount; ++k)
            if (!Loaded(TextureOf(g->textures[k]))) {
                Builtin_SetReal(result, 0.0);
                return;
            }
        Builtin_SetReal(result, 1.0);
        return;
    }
    Builtin_SetReal(result, Loaded(TextureOf(TWGI32(args, 0))) ? 1.0 : 0.0);
}

ASSET_BUILTIN(F_TextureDebugMessages)
{
    UNUSED_CALL;
    // The level is a global shared with the texture registry, so it stays in force after this call
    // until something sets it again.
    g_TextureDebugLevel = TWGI32(args, 0);
    Builtin_SetReal(result, -1.0);
}

// The u32 list of a group record (inside the game image).
std::vector<double> ImageList(const uint8_t* list, int count)
{
    std::vector<double> out;
    // A null list gives an empty vector whatever count says.
    for (int k = 0; list && k < count; ++k) {
        int32_t v;
        // The list is a plain byte pointer with no promise of 4-byte alignment, so each value is
        // copied out rather than read through an int pointer. Entry 3, for example, comes from
        // bytes 12 to 15.
        std::memcpy(&v, list + 4 * static_cast<size_t>(k), 4);
        out.push_back(v);
    }
    return out;
}

enum class GroupList { Textures, Sprites, Fonts, Tilesets };

// Shared body of the four texturegroup_get_ calls: which picks the list, and needText is the
// message for a wrong argument count.
void GroupListing(RValue& result, int argc, RValue* args, GroupList which, const char* needText)
{
    if (argc != 1) {
        // The answer is stored before the error is raised, so result is defined whether or not
        // Code_RuntimeError returns.
        Builtin_SetReal(result, -1.0);
        Code_RuntimeError("%s", needText);
        return;
    }
    // An unknown group is not reported here, unlike in Residency; values stays empty and the
    // script gets an array with nothing in it.
    const TextureGroup* g = TextureGroup_Find(TWGS(args, 0));
    std::vector<double> values;
    if (g) {
        switch (which) {
        // Texture ids can be indexed directly, while the other three lists are raw bytes and go
        // through ImageList.
        case GroupList::Textures:
            for (int k = 0; k < g->textureCount; ++k) values.push_back(g->textures[k]);
            break;
        case GroupList::Sprites: values = ImageList(g->sprites, g->spriteCount); break;
        case GroupList::Fonts: values = ImageList(g->fonts, g->fontCount); break;
        case GroupList::Tilesets: values = ImageList(g->tilesets, g->tilesetCount); break;
        }
    }
    SetRealArray(result, values);
}

ASSET_BUILTIN(F_TextureGroupGetTextures)
{
    (void)self, (void)other;
    GroupListing(result, argc, args, GroupList::Textures, "texturegroup_get_textures() - needs the name of the texture group");
}
ASSET_BUILTIN(F_TextureGroupGetSprites)
{
    (void)self, (void)other;
    GroupListing(result, argc, args, GroupList::Sprites, "texturegroup_get_sprites() - needs the name of the texture group");
}
ASSET_BUILTIN(F_TextureGroupGetFonts)
{
    (void)self, (void)other;
    GroupListing(result, argc, args, GroupList::Fonts, "texturegroup_get_fonts() - needs the name of the texture group");
}
ASSET_BUILTIN(F_TextureGroupGetTilesets)
{
    (void)self, (void)other;
    GroupListing(result, argc, args, GroupList::Tilesets, "texturegroup_get_tilesets() - needs the name of the texture group");
}

// ---- time lines ---------------------------------------------------------------------------------

CTimeLine* ArgTimeLine(RValue* args) { return TimeLine_Data(TWGI32(args, 0)); }

ASSET_BUILTIN(F_TimeLineAdd) { UNUSED_CALL, (void)args; Builtin_SetReal(result, TimeLine_Add()); }

ASSET_BUILTIN(F_TimeLineDelete)
{
    UNUSED_CALL;
    const int index = TWGI32(args, 0);
    // A missing time line is a runtime error here, whereas the clear and moment calls pass over it
    // silently.
    if (!TimeLine_Exists(index)) {
        Builtin_SetBool(result, false);
        Code_RuntimeError("%s", "Trying to delete non-existing timeline.");
        return;
    }
    Builtin_SetBool(result, TimeLine_Delete(index));
}

ASSET_BUILTIN(F_TimeLineExists) { UNUSED_CALL; Builtin_SetBool(result, TimeLine_Exists(TWGI32(args, 0))); }
ASSET_BUILTIN(F_TimeLineGetName) { UNUSED_CALL; Builtin_SetString(result, TimeLine_Name(TWGI32(args, 0))); }
// A time line that does not exist is ignored, and result is left as the caller set it.
ASSET_BUILTIN(F_TimeLineClear) { UNUSED_CALL, (void)result; if (CTimeLine* t = ArgTimeLine(args)) t->Clear(); }

ASSET_BUILTIN(F_TimeLineSize)
{
    UNUSED_CALL;
    const CTimeLine* t = ArgTimeLine(args);
    // Tells a missing time line (-1) from one that exists but has no moments (0).
    Builtin_SetReal(result, t ? t->GetMomentCount() : -1);
}

ASSET_BUILTIN(F_TimeLineMaxMoment)
{
    UNUSED_CALL;
    const CTimeLine* t = ArgTimeLine(args);
    // Takes the last moment's time as the largest, which holds only while the time line keeps its
    // moments in ascending order. With moments at 10, 30 and 45 the answer is 45. A missing and an
    // empty time line both give -1.
    Builtin_SetReal(result, t && t->GetMomentCount() > 0 ? t->GetMomentTime(t->GetMomentCount() - 1) : -1);
}

// The moment built-ins find the time line again after reading their numbers: a reader may run
// code that deletes it.
ASSET_BUILTIN(F_TimeLineMomentClear)
{
    UNUSED_CALL, (void)result;
    // The index is read once and kept, so the second lookup uses the same number without running
    // the reader on argument 0 again.
    const int index = TWGI32(args, 0);
    // Only tests that the time line exists; the pointer is not kept, because reading the step
    // could leave it dangling.
    if (!TimeLine_Data(index)) return;
    const int step = TWGI32(args, 1);
    if (CTimeLine* t = TimeLine_Data(index)) t->ClearMoment(step);
}

ASSET_BUILTIN(F_TimeLineMomentAddScript)
{
    (void)self, (void)other, (void)result;
    const int index = TWGI32(args, 0);
    if (!TimeLine_Data(index)) return;
    const int step = TWGI32(args, 1);
    RValue* callee = Builtin_Arg(args, argc, 2);
    // A callable value gives its script index through Method_GetIndex; other values are read as a
    // plain script number. This is the last reader to run before the time line is looked up again.
    const int script = ScriptRef_IsCallable(callee) ? Method_GetIndex(callee) : TWGI32(args, 2);
    CTimeLine* t = TimeLine_Data(index);
    if (!t) return;
    // A step holds one script through this call: adding script 7 and then script 9 at step 30
    // creates the moment first and then replaces its script with 9.
    if (t->FindMoment(step) < 0) t->AddScriptMoment(step, script);
    else t->SetMomentScript(step, script);
}

ASSET_BUILTIN(F_TimeLineMomentAdd)
{
    UNUSED_CALL, (void)result, (void)args;
    // Only writes the notice; the arguments are not read and no time line changes.
    g_LogConsole->Output("timeline_moment_add :: deprecated function\n");
}

// ---- tags ---------------------------------------------------------------------------------------

struct TagCall {
    const char* name;        // as the messages spell it
    // Position of the tag argument, counted from 0.
    int tagsArg;             // -1: the built-in takes no tags
    int kindArg;             // where the kind is when the asset is an index
    // Both ends are allowed. The smaller count suits a call that names the asset by string, the
    // larger one a call that gives an index and therefore a kind.
    int minArgs, maxArgs;
};

// Tags sit in argument 1 and the kind in argument 2, so a name needs two arguments and an index
// needs three.
constexpr TagCall kAddTags{"asset_add_tags", 1, 2, 2, 3};
constexpr TagCall kRemoveTags{"asset_remove_tags", 1, 2, 2, 3};
// With no tag argument, the kind moves up to position 1 and the counts drop by one.
constexpr TagCall kClearTags{"asset_clear_tags", -1, 1, 1, 2};
constexpr TagCall kGetTags{"asset_get_tags", -1, 1, 1, 2};
constexpr TagCall kHasTags{"asset_has_tag", 1, 2, 2, 3};
constexpr TagCall kHasAnyTag{"asset_has_any_tag", 1, 2, 2, 3};

// The asset the call names: (index, kind); false after the call's message when it cannot be
// told (a wrong count, or an index without a kind). A name no asset has gives index -1.
bool ResolveAsset(const TagCall& c, int argc, RValue* args, int* index, int* kind)
{
    // Must come first: minArgs is at least 1 in each TagCall, so passing this test makes args[0]
    // readable below.
    if (argc < c.minArgs || argc > c.maxArgs) {
        Code_RuntimeError("%s() - wrong number of arguments", c.name);
        return false;
    }
    // A name settles the kind by itself, so a kind argument given along with it is ignored.
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        *kind = -1;
        *index = Asset_FindByName(TWGS(args, 0), kind);
        return true;
    }
    // An index alone is ambiguous, as indices are counted per kind. asset_add_tags(5, "x") has
    // argc 2 and kindArg 2, so it is refused, while a third argument would be accepted.
    if (argc <= c.kindArg) {
        Code_RuntimeError("%s() - asset type argument is required", c.name);
        return false;
    }
    *index = TWGI32(args, 0);
    *kind = TWGI32(args, c.kindArg);
    return true;
}

enum class TagOp { Add, Remove, HasAll, HasAny };

// Common path of the four add, remove and has calls. The answer is what the tag manager returns,
// or false when an earlier step stops the call.
void TagChange(RValue& result, int argc, RValue* args, const TagCall& c, TagOp op)
{
    Builtin_SetBool(result, false);
    int index = -1, kind = -1;
    if (!ResolveAsset(c, argc, args, &index, &kind)) return;
    std::vector<const char*> tags;
    // The list is read before the index is tested, so a bad tag argument is reported even when the
    // asset's name is unknown. An unknown name itself just answers false.
    if (!Resource_ReadTagList(args, argc, c.tagsArg, c.name, &tags) || index < 0) return;
    const int n = static_cast<int>(tags.size());
    bool answer = false;
    switch (op) {
    case TagOp::Add: answer = TagManager_AddTags(index, kind, tags.data(), n); break;
    case TagOp::Remove: answer = TagManager_RemoveTags(index, kind, tags.data(), n); break;
    // The last argument separates the two tests: true asks for all the tags, false for at least
    // one.
    case TagOp::HasAll: answer = TagManager_HasTags(index, kind, tags.data(), n, true); break;
    case TagOp::HasAny: answer = TagManager_HasTags(index, kind, tags.data(), n, false); break;
    }
    Builtin_SetBool(result, answer);
}

ASSET_BUILTIN(F_AssetAddTags) { (void)self, (void)other; TagChange(result, argc, args, kAddTags, TagOp::Add); }
ASSET_BUILTIN(F_AssetRemoveTags) { (void)self, (void)other; TagChange(result, argc, args, kRemoveTags, TagOp::Remove); }
ASSET_BUILTIN(F_AssetHasTags) { (void)self, (void)other; TagChange(result, argc, args, kHasTags, TagOp::HasAll); }
ASSET_BUILTIN(F_AssetHasAnyTag) { (void)self, (void)other; TagChange(result, argc, args, kHasAnyTag, TagOp::HasAny); }

ASSET_BUILTIN(F_AssetClearTags)
{
    (void)self, (void)other;
    Builtin_SetBool(result, false);
    int index = -1, kind = -1;
    // An unresolved call has already raised its message; a name no asset has ends here quietly
    // with false.
    if (!ResolveAsset(kClearTags, argc, args, &index, &kind) || index < 0) return;
    Builtin_SetBool(result, TagManager_ClearTags(index, kind));
}

ASSET_BUILTIN(F_AssetGetTags)
{
    (void)self, (void)other;
    // An empty array is stored first, so scripts can loop over the answer even after a failed
    // lookup.
    SetStringArray(result, {});
    int index = -1, kind = -1;
    if (!ResolveAsset(kGetTags, argc, args, &index, &kind) || index < 0) return;
    // A null list means nothing is recorded for the asset, and the empty array from above stands.
    if (const std::vector<const char*>* tags = TagManager_FindAssetTags(index, kind)) SetStringArray(result, *tags);
}

ASSET_BUILTIN(F_TagGetAssetIds)
{
    (void)self, (void)other;
    SetRealArray(result, {});
    if (argc != 2) {
        Code_RuntimeError("%s", "tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!Resource_ReadTagList(args, argc, 0, "tag_get_asset_ids", &tags)) return;
    // Argument 1 is the kind to search, needed because the ids returned do not carry one.
    const std::vector<int> ids = TagManager_GetAssetIdsWithTags(tags.data(), TWGI32(args, 1), static_cast<int>(tags.size()));
    // Widens the integer ids to reals for SetRealArray.
    SetRealArray(result, std::vector<double>(ids.begin(), ids.end()));
}

ASSET_BUILTIN(F_TagGetAssets)
{
    (void)self, (void)other;
    SetStringArray(result, {});
    if (argc != 1) {
        Code_RuntimeError("%s", "tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!Resource_ReadTagList(args, argc, 0, "tag_get_assets", &tags)) return;
    std::vector<const char*> names;
    // A key packs the kind in its top 8 bits and the index in the low 24, so 0x02000005 is index 5
    // of kind 2. Keys whose asset has no name are left out, so the list can be shorter than the
    // set of keys.
    for (uint32_t key : TagManager_GetAssetKeysWithTags(tags.data(), static_cast<int>(tags.size())))
        if (const char* name = Asset_GetName(static_cast<int>(key & 0xFFFFFFu), static_cast<int>(key >> 24))) names.push_back(name);
    SetStringArray(result, names);
}

// The number is the argument count. The rows with -1 are the ones whose callbacks check the count
// themselves, against the range in their TagCall.
constexpr BuiltinEntry kRows[] = {
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
    {"timeline_exists", F_TimeLineExists, 1},
    {"timeline_get_name", F_TimeLineGetName, 1},
    {"timeline_add", F_TimeLineAdd, 0},
    {"timeline_delete", F_TimeLineDelete, 1},
    {"timeline_moment_clear", F_TimeLineMomentClear, 2},
    {"timeline_clear", F_TimeLineClear, 1},
    {"timeline_moment_add", F_TimeLineMomentAdd, 3},
    {"timeline_moment_add_script", F_TimeLineMomentAddScript, 3},
    {"timeline_size", F_TimeLineSize, 1},
    {"timeline_max_moment", F_TimeLineMaxMoment, 1},
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, -1},
    {"asset_add_tags", F_AssetAddTags, -1},
    {"asset_remove_tags", F_AssetRemoveTags, -1},
    {"asset_has_tags", F_AssetHasTags, -1},
    {"asset_has_any_tag", F_AssetHasAnyTag, -1},
    {"asset_clear_tags", F_AssetClearTags, -1},
};

}  // namespace

bool Resource_ReadTagList(RValue* args, int argc, int arg, const char* builtin, std::vector<const char*>* out)
{
    // Replaces what the vector held, so after a failure it is empty and not left with an earlier
    // list.
    out->clear();
    RValue* v = Builtin_Arg(args, argc, arg);
    switch (RValue_Kind(v)) {
    case VALUE_STRING:
        out->push_back(TWGS(args, arg));
        return true;
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* array = v->pArray;
        // Tested before the loop because the elements are read straight from this storage.
        if (!array || !array->elements) {
            g_ErrorConsole->Output("%s: array parameter %d invalid\n", builtin, arg + 1);
            return false;
        }
        for (int k = 0; k < array->length; ++k) {
            // Elements that are not strings, or have no text, are passed over: ["a", 3, "b"] gives
            // two tags. The pointers refer to the array's own strings, so the list must not be
            // used after those are released or changed.
            const RValue* e = &array->elements[k];
            if (RValue_Kind(e) == VALUE_STRING && e->pRefString && e->pRefString->text) out->push_back(e->pRefString->text);
        }
        return true;
    }
    default:
        g_ErrorConsole->Output("%s: parameter %d should be string or array of strings\n", builtin, arg + 1);
        return false;
    }
}

// The table is a constant with static lifetime; the caller reads it and must not free it.
const BuiltinEntry* AssetBuiltins_Rows(int* count)
{
    *count = static_cast<int>(std::size(kRows));
    return kRows;
}
