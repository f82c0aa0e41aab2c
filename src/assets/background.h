// Backgrounds: the background table (records and owned names) and the reader of the BGND
// chunk. In games with layers the same records are the tile sets of tilemaps and carry the
// tile-set block: a grid of tiles cut from the image, some of them animated.
// Invariants: a present slot's record was read from the data file or made by the engine;
// its page entry and tile ids, when they point into the game data image, lie inside it (the
// image stays loaded while the table holds them); tile ids hold tile count x frames per tile
// entries.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/page_entry.h"

class ImageReader;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t texture = -1;
    std::vector<uint32_t> bitmap;  // width x height pixels 0xAARRGGBB; empty for data-file records
    const TPageEntry* pageEntry = nullptr;
    bool ownsPageEntry = false;
    int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
    int64_t frameTime = 0;
    const uint32_t* tileIds = nullptr;  // inside the game data image; tileCount x framesPerTile
};

void Background_FreeAll();
// Reads the BGND chunk body; on failure nothing is installed and `error` names the chunk and
// the entry.
bool Background_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
bool Background_LoadRecord(CBackground* background, const ImageReader& image, uint32_t entry, std::string* error);
void Background_InitTextures();
void Background_CreateTexture(CBackground* background);
void Background_MakeOwnPageEntry(CBackground* background);
void Background_ReleaseTexture(CBackground* background);
CBackground* Background_Get(int index);
bool Background_Exists(int index);
int Background_Find(const char* name);
// "<undefined>" for an invalid index.
const char* Background_GetName(int index);
// The table's slot count (present and empty).
int Background_Count();
int Background_GetWidth(const CBackground* background);
int Background_GetHeight(const CBackground* background);
// Appends a background (the table owns it from now on) under `name`; returns its index.
int Background_Add(CBackground* background, const char* name);
void Background_Shutdown();
