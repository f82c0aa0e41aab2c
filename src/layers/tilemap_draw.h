// Tilemaps and single tiles drawn as textured quads through the batcher, and the per-step
// advance of what layers show without instances (layer scrolling, background, sprite and
// tilemap frames).
// Owns: nothing.
// Invariant: a cell is drawn only when its index lies below the tile set's tile count, its
// frame inside [0, frames per tile) and the tile set has columns; anything else draws nothing.
// Main thread only.
#pragma once

#include <cstdint>

class CBackground;
struct CLayer;
struct CLayerTilemapElement;
struct CRoom;

struct TilesetUV {
    int texture = -1;  // registry id of the texture drawn from
    float u0 = 0, v0 = 0, uw = 0, vh = 0, ustride = 0, vstride = 0;
    float rx = 1, ry = 1;
    bool batchable = false;
};
// False when the tile set has no texture.
bool Room_GetTilesetUV(const CBackground* set, TilesetUV* out);

// With a layer: at (layer + map position) and `depth`; without (draw_tilemap): at (x, y).
// Only the cells that can meet rect (left, top, right, bottom: the rectangle being drawn)
// are visited. Returns the number of cells drawn.
int Room_DrawTilemap(const float rect[4], CLayer* layer, CLayerTilemapElement* map, float x, float y, float depth);
// One cell value at (x, y); the frame wraps into [0, frames per tile).
bool Room_DrawTileElement(bool draw, CBackground* set, uint32_t tiledata, int frame, float x, float y, float depth);

int Room_GetSpriteFrameCount(int sprite);
// The per-step advance of the running room's layers (layers mode).
void Room_UpdateLayers(CRoom* room);
