/*
 * Fills in the fixed parts of layer-mode test games; LayerRoom leaves the layer list empty, so the
 * caller adds the layers and puts the room's instance on one of them with InstanceLayer.
 */
#include "support/layer_room_parts.h"

#include <utility>

namespace pwtest {

void LayerGameHeader(GameDataWriter& w, const std::string& name, int32_t width, int32_t height)
{
    w.header().majorVersion = 2;
    w.header().windowWidth = width;
    w.header().windowHeight = height;
    w.header().gameName = name;
    w.header().lastInstanceId = 100100;
}

RoomDef LayerRoom(int32_t width, int32_t height, uint32_t version)
{
    RoomDef room;
    room.width = width;
    room.height = height;
    // The version sits in the upper half of the word and the low bits stay clear: version 3 gives
    // 0x30000, with the views bit off.
    room.flags = version << 16;
    RoomInstanceDef i;
    // The object the game adds first.
    i.object = 0;
    i.id = kLayerRoomInstanceId;
    room.instances = {i};
    return room;
}

RoomLayerDef Layer(const std::string& name, int32_t id, int32_t type, int32_t depth)
{
    RoomLayerDef layer;
    layer.name = name;
    layer.id = id;
    layer.type = type;
    layer.depth = depth;
    return layer;
}

RoomLayerDef BackgroundLayer(const std::string& name, int32_t id, int32_t depth, uint32_t colour)
{
    RoomLayerDef layer = Layer(name, id, 1, depth);
    layer.bgColour = colour;
    return layer;
}

RoomLayerDef InstanceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<int32_t> instances)
{
    RoomLayerDef layer = Layer(name, id, 2, depth);
    layer.instances = std::move(instances);
    return layer;
}

}  // namespace pwtest
