// Parts shared by the written sequence games: a layer-mode room whose first instance (id
// 100001, object 0) runs the story on its own instance layer above a plain background layer,
// with the test's assets layers of sequence elements on top, and a one-glyph font whose 'A' is
// a solid white 6 x 8 block (pixels judged exactly need no antialiasing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/game_data_writer.h"
#include "support/layer_room_parts.h"

namespace pwtest {

constexpr int32_t kSequenceGameInstanceId = kLayerRoomInstanceId;

// A sequence element named `name` playing sequence `index` at (x, y).
RoomLayerAssetDef SequenceElement(const std::string& name, int32_t index, int32_t x, int32_t y);
// An assets layer holding the sequence elements given.
RoomLayerDef SequenceLayer(const std::string& name, int32_t id, int32_t depth, std::vector<RoomLayerAssetDef> elements);
// A w x h layer-mode room: layer "Back" (id 1, depth 300) in colour `back`, layer "Inst" (id 2,
// depth 100) with the one instance, then `layers` (ids from 3, depths below 100).
RoomDef SequenceGameRoom(int32_t width, int32_t height, uint32_t back, std::vector<RoomLayerDef> layers);

// Font "fnt_blocks" on texture page `texturePage`: 'A' at (1, 1) of the 16 x 16 page,
// advance 8. BlockFontPage() is that page's pixels.
FontDef BlockFont(int32_t texturePage);
std::vector<uint32_t> BlockFontPage();

}  // namespace pwtest
