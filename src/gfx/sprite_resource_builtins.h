// The sprite rows of the resource family: queries of a sprite's fields, origin, bounding box
// and speed setters, collision masks, texture residency, deleting, duplicating and assigning
// sprites, and saving frames as PNG files.
// Owns: nothing (sprites belong to the sprite table).
// Invariant: after any change of a sprite's origin, bounding box or frames the instances of the
// running room that show it are marked for a new box and moved in the collision tree
// (Sprite_InvalidateInstances of world/collision_index).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "script/builtin_support.h"

// The rows this module builds (name, callback, count), for the family's table.
const BuiltinEntry* SpriteResource_Rows(int* count);

// Frame words 0xAARRGGBB as the bytes red, green, blue, alpha a PNG row holds.
std::vector<uint8_t> Sprite_FramesToRGBA(const uint32_t* words, size_t count);
