#include "layers/room_draw_assets.h"

#include "assets/background.h"
#include "assets/sprite.h"
#include "script/instance.h"
#include "world/room.h"

bool RoomDrawAssets_SpriteExists(int sprite) { return Sprite_Exists(sprite); }

void RoomDrawAssets_SetDrawingInstance(CInstance*) {}

void RoomDrawAssets_DrawInstanceSprite(CInstance*) {}

void RoomDrawAssets_DrawBackgroundSlot(const CRoomBackground&, const float*) {}

void RoomDrawAssets_DrawTile(const RoomTile&) {}

void RoomDrawAssets_DrawCursor(int, float, float, float) {}
