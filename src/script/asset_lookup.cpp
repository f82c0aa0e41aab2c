#include "script/asset_lookup.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/background.h"
#include "assets/font.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "script/builtin_support.h"
#include "script/path_table.h"
#include "script/script_table.h"
#include "script/value.h"

namespace {

// Kind 9 has no row of its own: backgrounds answer for it.
std::array<AssetKindLookup, ASSET_KIND_COUNT> g_Rows{};

constexpr int kSearchOrder[] = {ASSET_OBJECT, ASSET_SPRITE, ASSET_SOUND,  ASSET_BACKGROUND, ASSET_PATH,     ASSET_FONT,
                                ASSET_TIMELINE, ASSET_SCRIPT, ASSET_ROOM, ASSET_SHADER,     ASSET_SEQUENCE, ASSET_ANIMCURVE};

int ReportedKind(int kind) { return kind == ASSET_BACKGROUND && g_LayersMode ? ASSET_TILESET : kind; }

const AssetKindLookup& Row(int kind) { return g_Rows[static_cast<size_t>(kind == ASSET_TILESET ? ASSET_BACKGROUND : kind)]; }

// ---- the rows this library's neighbours fill ------------------------------------------------------

const char* SpriteName(int i) { return Sprite_Exists(i) ? Sprite_GetName(i) : nullptr; }
const char* BackgroundName(int i) { return Background_Exists(i) ? Background_GetName(i) : nullptr; }
const char* FontName(int i) { return Font_Exists(i) ? Font_GetName(i) : nullptr; }
const char* PathName(int i) { return Path_Exists(i) ? Path_Name(i) : nullptr; }
// Scripts are named and found by id (index + 100000).
const char* ScriptName(int id) { return Script_Exists(id) ? Script_GetName(id) : nullptr; }
int ScriptFind(const char* name) { return Script_FindId(name); }

const bool g_OwnRowsInstalled = [] {
    g_Rows[ASSET_SPRITE] = {Sprite_Find, SpriteName, Sprite_SlotCount};
    g_Rows[ASSET_BACKGROUND] = {Background_Find, BackgroundName, Background_Count};
    g_Rows[ASSET_FONT] = {Font_Find, FontName, Font_SlotCount};
    g_Rows[ASSET_PATH] = {Path_Find, PathName, Path_Count};
    g_Rows[ASSET_SCRIPT] = {ScriptFind, ScriptName, Script_Count};
    return true;
}();

// ---- the cache ------------------------------------------------------------------------------------

struct Hit {
    int kind;  // the row's kind (4 for backgrounds)
    int index;
};

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Cache {
    std::unordered_map<std::string, Hit, NameHash, std::equal_to<>> names;
    std::array<int, ASSET_KIND_COUNT> counts{};
};
// Other libraries install their rows while static objects are being made, so the map is made
// on first use and the flag is constant-initialised.
Cache& TheCache()
{
    static Cache cache;
    return cache;
}
bool g_CacheValid = false;

int SlotCount(int kind)
{
    const AssetKindLookup& r = g_Rows[static_cast<size_t>(kind)];
    return r.count && r.find ? r.count() : -1;
}

bool CountsUnchanged()
{
    const Cache& c = TheCache();
    for (int kind : kSearchOrder)
        if (c.counts[static_cast<size_t>(kind)] != SlotCount(kind)) return false;
    return true;
}

// Every named asset, the first match of the search order winning: kinds are walked from the
// last to the first and each kind from its last slot to its first, later entries overwriting.
void Rebuild()
{
    Cache& c = TheCache();
    c.names.clear();
    for (int k = static_cast<int>(std::size(kSearchOrder)) - 1; k >= 0; --k) {
        const int kind = kSearchOrder[k];
        const AssetKindLookup& r = g_Rows[static_cast<size_t>(kind)];
        const int n = SlotCount(kind);
        c.counts[static_cast<size_t>(kind)] = n;
        if (n <= 0 || !r.name) continue;
        // Scripts are found by id, and of two with one name the later answers.
        const bool scripts = kind == ASSET_SCRIPT;
        const int first = scripts ? SCRIPT_ID_BASE : 0;
        for (int j = 0; j < n; ++j) {
            const int i = scripts ? first + j : n - 1 - j;
            if (const char* name = r.name(i); name && *name) c.names.insert_or_assign(std::string(name), Hit{kind, i});
        }
    }
    g_CacheValid = true;
}

int Search(const char* name, int* kind)
{
    for (int k : kSearchOrder) {
        const AssetKindLookup& r = g_Rows[static_cast<size_t>(k)];
        if (!r.find) continue;
        const int index = r.find(name);
        if (index >= 0) {
            *kind = ReportedKind(k);
            return index;
        }
    }
    return -1;
}

}  // namespace

void Asset_SetKindLookup(int kind, const AssetKindLookup& lookup)
{
    if (kind < 0 || kind >= ASSET_KIND_COUNT) return;
    g_Rows[static_cast<size_t>(kind == ASSET_TILESET ? ASSET_BACKGROUND : kind)] = lookup;
    g_CacheValid = false;
}

int Asset_FindByName(const char* name, int* kind)
{
    if (!name) return -1;
    if (!g_CacheValid || !CountsUnchanged()) Rebuild();
    const Cache& c = TheCache();
    const auto it = c.names.find(std::string_view(name));
    if (it != c.names.end()) {
        const Hit h = it->second;
        const char* now = g_Rows[static_cast<size_t>(h.kind)].name ? g_Rows[static_cast<size_t>(h.kind)].name(h.index) : nullptr;
        if (now && std::strcmp(now, name) == 0) {
            *kind = ReportedKind(h.kind);
            return h.index;
        }
        // The asset went: the name may now belong to another, so the cache is rebuilt next time.
        g_CacheValid = false;
    }
    int found = ASSET_OBJECT;
    const int index = Search(name, &found);
    if (index >= 0) *kind = found;
    return index;
}

const char* Asset_GetName(int index, int kind)
{
    if (kind < 0 || kind >= ASSET_KIND_COUNT) return nullptr;
    const AssetKindLookup& r = Row(kind);
    return r.name ? r.name(index) : nullptr;
}

bool Asset_GetIndex(const char* name, RValue& result)
{
    Builtin_SetReal(result, -1.0);
    int kind = 0;
    const int index = Asset_FindByName(name, &kind);
    if (index < 0) return false;
    Builtin_SetReal(result, index);
    return true;
}

void Asset_LookupInvalidate() { g_CacheValid = false; }
