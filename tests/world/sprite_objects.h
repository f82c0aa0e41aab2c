// Objects of the games the world's engine tests write: each drawn with, and colliding as, one
// sprite of the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/game_data_writer.h"

namespace pwtest {

inline ObjectDef SpriteObject(const std::string& name, uint32_t sprite, bool solid = false)
{
    return Wearing(name, sprite, solid);
}

struct SpriteObjectKind {
    const char* name;
    uint32_t sprite;
    bool solid;
};

// The kinds added in order after whatever objects the game has already.
inline void AddSpriteObjects(GameDataWriter& w, const std::vector<SpriteObjectKind>& kinds)
{
    for (const SpriteObjectKind& k : kinds) w.AddObject(SpriteObject(k.name, k.sprite, k.solid));
}

// Starts a layer-mode game (its sprites keep their nine slices) with `flags` set: sprite 0, a
// box, is added and answered, to make the game's other sprites from.
inline SpriteDef AddLayerBox(GameDataWriter& w, uint32_t flags = 0)
{
    w.options().flags |= flags;
    w.header().majorVersion = 2;
    SpriteDef box = Box();
    box.versioned = true;
    box.version = 3;
    w.AddSprite(box);
    return box;
}

// `from` named `name`, cut in nine slices `width` pixels wide on every side.
inline SpriteDef Sliced(SpriteDef from, const char* name, int32_t width)
{
    from.name = name;
    NineSliceDef n;
    n.left = n.top = n.right = n.bottom = width;
    from.nineSlice = n;
    return from;
}

}  // namespace pwtest
