// Vector sprite drawing: one frame of a sprite of kind 1 (`CSprite::DrawSWF`) transformed,
// coloured and handed to the batcher as triangle lists, with the stencil stack of its clip
// layers, the one-pixel anti-alias fringes, gradient and bitmap fills; the tiled form
// (`CSprite::DrawSWFTiled`); the hooks that reach them from the sprite records below (the
// vector drawers of `g_SpriteDrawHooks` and the ".tws" reader of `g_SpriteFileHooks`).
// Owns: four scratch arrays of 65,536 points (fill and line vertices and their fringe points)
// reused by every draw, so drawing allocates nothing.
// Invariant: a draw leaves the stencil, colour-write and depth-write states and stage 0's
// address modes as it found them, and the stencil values it changed back at their start.
// Main thread only, during drawing.
#pragma once

#include <cstdint>

#include "assets/vector_sprite.h"

// The most points a mesh may transform.
constexpr int kVectorScratchPoints = 65536;

// The colour arithmetic of a placed object on the bytes of a colour (byte 0 first): each byte
// times the multiplier / 256 plus the addition, held to 0..255.
uint32_t VectorDraw_Transform(uint32_t colour, const VectorPlaced& placed);
// A solid fill's colour: each byte of the style's colour times the draw colour's / 256, then
// the placed object's transform.
uint32_t VectorDraw_SolidColour(uint32_t style, uint32_t drawColour, const VectorPlaced& placed);

// The vector drawers of `g_SpriteDrawHooks` and the vector-file reader of `g_SpriteFileHooks`.
void VectorDraw_InstallHooks();
// sprite_add and sprite_replace of a ".tws" file: the whole file through the vector reader;
// kind 1 on success.
bool Sprite_LoadVectorFile(CSprite* sprite, const char* path, int xOrigin, int yOrigin);
