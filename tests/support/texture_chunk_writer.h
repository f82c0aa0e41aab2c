// Texture chunks for test games: "RAW " and PNG page images, the texture pages (TXTR), the
// page entries (TPAG), the texture groups (TGIN) and the embedded images (EMBI).
// Invariant: every offset written is a file offset fixed up after layout (0 = none).
// Test code only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

// "RAW ", width, height, format word, then the pixels (R, G, B, A bytes each).
Bytes RawPageImage(int width, int height, const std::vector<uint32_t>& pixels, uint32_t format = 0);
// An RGBA PNG of the pixels (R, G, B, A bytes each), row after row.
Bytes PngPageImage(int width, int height, const std::vector<uint32_t>& pixels);

struct TexturePageEntryDef {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0;
    int16_t cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
    int16_t texture = 0;  // index into the TXTR chunk
};
struct TexturePageDef {
    uint32_t flags = 0;  // bit 0: may be scaled down
    uint32_t extra = 0;
    Bytes data;
};
struct TextureGroupDef {
    std::string name;
    std::vector<uint32_t> textures, sprites, skeletons, fonts, tilesets;
};
struct EmbeddedImageDef {
    std::optional<std::string> name;  // nullopt: offset 0
    Bytes data;                       // empty: offset 0
};

// Each adds its chunk to the writer (TPAG before TXTR, as the loader needs them). Page
// entries go to the writer's TPAG list (GameDataWriter::AddPageEntry), ahead of the entries
// sprites, backgrounds and fonts name.
void AddTexturePageEntries(GameDataWriter& w, const std::vector<TexturePageEntryDef>& entries);
void AddTexturePages(GameDataWriter& w, const std::vector<TexturePageDef>& pages);
void AddTextureGroups(GameDataWriter& w, const std::vector<TextureGroupDef>& groups, uint32_t version = 1);
void AddEmbeddedImages(GameDataWriter& w, const std::vector<EmbeddedImageDef>& images, uint32_t version = 1);

// A game's first sprite: a `side` x `side` image of one colour on its own page (one page entry,
// one PNG page). `s` gives its name and whatever else the test sets (version, origin); its size,
// box and frame are set here.
void AddSquareSprite(GameDataWriter& w, SpriteDef s, uint32_t colour, int side = 4);
// The same in white, for drawing tests whose shader or filter colours what it draws.
void AddWhiteSprite(GameDataWriter& w, const std::string& name = "spr_white");
// A tile set "dots" of two one-texel tiles on a page of its own: tile 0 clear, tile 1 green
// (0xFF00FF00). A game's first background and first page.
void AddDotTileSet(GameDataWriter& w);

} // namespace pwtest
