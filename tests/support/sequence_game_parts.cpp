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
    RoomLayerDef layer;
    layer.name = name;
    layer.id = id;
    layer.type = 3;
    layer.depth = depth;
    layer.sequences = std::move(elements);
    return layer;
}

RoomDef SequenceGameRoom(int32_t width, int32_t height, uint32_t back, std::vector<RoomLayerDef> layers)
{
    RoomDef room;
    room.width = width;
    room.height = height;
    room.flags = 3u << 16;
    RoomInstanceDef i;
    i.object = 0;
    i.id = kSequenceGameInstanceId;
    room.instances = {i};
    RoomLayerDef background;
    background.name = "Back";
    background.id = 1;
    background.type = 1;
    background.depth = 300;
    background.bgColour = back;
    RoomLayerDef instances;
    instances.name = "Inst";
    instances.id = 2;
    instances.depth = 100;
    instances.instances = {kSequenceGameInstanceId};
    room.layers = {background, instances};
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
