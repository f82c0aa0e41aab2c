// Test support: the bytes of one saved-game layer block, laid out from a plain description
// (header, then background, tilemap, sprite and tile elements, each group with its count).
// The tilemap's width and height are written as given and its cells as listed, so a block can
// promise more cells than it holds. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

struct LayerBlockDef {
    struct Background {
        int32_t visible = 1, foreground = 0, sprite = -1, htiled = 0, vtiled = 0;
        float xscale = 1, yscale = 1;
        int32_t stretch = 0;
        int32_t blend = -1;
        float alpha = 1, frame = 0, speed = 1;
        int32_t speedType = 0;
    };
    struct Tilemap {
        int32_t tileSet = -1;
        std::string name;
        float x = 0, y = 0;
        int32_t width = 0, height = 0;
        float frame = 0;
        std::vector<uint32_t> cells;
        uint32_t mask = 0x7FFFFFFFu;
    };
    struct Sprite {
        int32_t sprite = -1;
        float speed = 1;
        int32_t speedType = 0;
        float xscale = 1, yscale = 1, angle = 0;
        uint32_t blend = 0xFFFFFFFFu;
        float alpha = 1, x = 0, y = 0;
    };
    struct Tile {
        int32_t visible = 1, sprite = -1;
        float x = 0, y = 0;
        int32_t width = 0, height = 0;
        float xscale = 1, yscale = 1, spare = 0;
        uint32_t blend = 0xFFFFFFFFu;
        float alpha = 1;
        int32_t left = 0, top = 0;
    };
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    int32_t visible = 1, dynamic = 0, beginScript = -1, endScript = -1, fx = -1, shader = -1;
    std::vector<Background> backgrounds;
    std::vector<Tilemap> tilemaps;
    std::vector<Sprite> sprites;
    std::vector<Tile> tiles;
};

std::vector<uint8_t> WriteLayerBlock(const LayerBlockDef& block);

}  // namespace pwtest
