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

}  // namespace pwtest
