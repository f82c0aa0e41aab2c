// Assets found by name and named by kind, over every asset table of the game: the lookup
// behind "asset_get_index", "asset_get_type", the tag built-ins and the variable built-ins.
// Owns: one row per asset kind (find by name, name by index, slot count) and a cache from
// name to the first match. Sprites, backgrounds, fonts, paths and scripts are this library's
// neighbours and fill their rows here; objects, rooms and time lines (the world) and sounds,
// shaders, sequences and animation curves fill theirs through Asset_SetKindLookup when they
// start. A kind without a row has no assets.
// Invariant: a cached answer is used only while no table's slot count has changed since the
// cache was built and the name still names that asset; anything else is looked up afresh.
// Names change only when assets are added or deleted (run-time assets are appended).
// Main thread only.
#pragma once

struct RValue;

// The numbers "asset_get_type" answers and the tag built-ins take.
enum AssetKind : int {
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILESET = 9,  // a background in a game that uses layers
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
    ASSET_KIND_COUNT = 13,
};

// One kind's row: the first asset named exactly `name` (-1 when none), the name of an
// existing asset (null when the slot is empty or the asset has no name) and the slot count.
struct AssetKindLookup {
    int (*find)(const char* name) = nullptr;
    const char* (*name)(int index) = nullptr;
    int (*count)() = nullptr;
};

// Installs (or, with an empty row, removes) the row of a kind; kind 9 shares kind 4's row.
void Asset_SetKindLookup(int kind, const AssetKindLookup& lookup);

// The first asset of that name, trying the kinds in this order: objects, sprites, sounds,
// backgrounds (kind 9 in a game that uses layers, else 4), paths, fonts, time lines, scripts
// (their ids, the name with or without the script prefix), rooms, shaders, sequences,
// animation curves. -1 (and *kind untouched) when none.
int Asset_FindByName(const char* name, int* kind);
// The name of the asset of that index and kind; null when it does not exist or the kind is
// outside 0..12.
const char* Asset_GetName(int index, int kind);
// result := the index Asset_FindByName gives as a real, -1 when there is none; true when found.
bool Asset_GetIndex(const char* name, RValue& result);
// Drops the cache (a new game is loaded).
void Asset_LookupInvalidate();
