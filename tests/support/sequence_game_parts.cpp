#include "support/sequence_game_parts.h"

#include <utility>

namespace pwtest {

RoomLayerAssetDef SequenceElement(const std::string& name, int32_t index, int32_t x, int32_t y)
{
    RoomLayerAssetDef e;
    e.name = name;
    e.index = index;
    e.x = x;
    e.y = y;
    return e;
}

RoomLayerDef SequenceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<RoomLayerAssetDef> elements)
{
    RoomLayerDef layer = Layer(name, id, 3, depth);
    layer.sequences = std::move(elements);
    return layer;
}

RoomDef SequenceGameRoom(int32_t width, int32_t height, uint32_t back, std::vector<RoomLayerDef> layers)
{
    RoomDef room = LayerRoom(width, height, 3);
    room.layers = {BackgroundLayer("Back", 1, 300, back), InstanceLayer("Inst", 2, 100, {kSequenceGameInstanceId})};
    for (RoomLayerDef& l : layers) room.layers.push_back(std::move(l));
    return room;
}

FontDef BlockFont(int32_t texturePage)
{
    FontDef font;
    font.name = "fnt_blocks";
    font.face = "Blocks";
    font.page = PageEntryDef{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(texturePage), {}};
    FontGlyphDef glyph;
    glyph.ch = 'A', glyph.x = 1, glyph.y = 1, glyph.w = 6, glyph.h = 8, glyph.advance = 8, glyph.offset = 0;
    font.glyphs = {glyph};
    return font;
}

std::vector<uint32_t> BlockFontPage()
{
    std::vector<uint32_t> page(16 * 16, 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 7; ++x) page[static_cast<size_t>(y * 16 + x)] = 0xFFFFFFFFu;
    return page;
}

}  // namespace pwtest
