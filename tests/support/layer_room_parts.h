// Parts of the written layer-mode games: their header, a room whose one instance (object 0,
// id 100001) stands on whichever layer the test gives it, and its layers. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

constexpr int32_t kLayerRoomInstanceId = 100001;

// The header of a layer-mode game (format 2) named `name` (its save area's folder) with a
// w x h window; instance ids up to 100100 are taken, so instances made at run time start above.
void LayerGameHeader(GameDataWriter& w, const std::string& name, int32_t width, int32_t height);

// A w x h room of entry version `version` (2 has layers; 3 also the sequence list) holding
// one instance of object 0 with id 100001, at (0, 0), and no layers yet.
RoomDef LayerRoom(int32_t width, int32_t height, uint32_t version);
// A layer of `type` (1 background, 2 instances, 3 assets, 6 effect) with nothing on it.
RoomLayerDef Layer(const std::string& name, int32_t id, int32_t type, int32_t depth);
// A background layer (type 1) in `colour`.
RoomLayerDef BackgroundLayer(const std::string& name, int32_t id, int32_t depth, uint32_t colour);
// An instance layer (type 2) holding `instances`.
RoomLayerDef InstanceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<int32_t> instances);

}  // namespace pwtest
