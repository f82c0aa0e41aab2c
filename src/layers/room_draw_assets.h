// The sprite and background draws room drawing makes: an instance without a Draw event by
// its sprite, the room's background slots, legacy tiles, the cursor sprite, and the drawing
// instance the sprite built-ins read while a Draw event runs.
// Owns: nothing; every call goes to the sprite and background records.
// Main thread only.
#pragma once

class CInstance;
struct CRoomBackground;
struct RoomTile;

bool RoomDrawAssets_SpriteExists(int sprite);
void RoomDrawAssets_SetDrawingInstance(CInstance* inst);
void RoomDrawAssets_DrawInstanceSprite(CInstance* inst);
// A visible background slot, tiled over the visible rectangle (left, top, right, bottom).
void RoomDrawAssets_DrawBackgroundSlot(const CRoomBackground& slot, const float rect[4]);
void RoomDrawAssets_DrawTile(const RoomTile& tile);
void RoomDrawAssets_DrawCursor(int sprite, float x, float y, float frame);
