// Seed games for the SPRT and BGND readers: one small game per sprite layout, version,
// kind and layer mode, with empty slots, masks, nine-slice settings and tile sets. The
// loader's mutation test damages them; the fuzz seed writer puts them on disk for libFuzzer.
// Test code only.
#pragma once

#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

std::vector<Bytes> SpriteAndBackgroundSeedGames();
// PATH chunks: straight and smooth, open and closed, an empty slot, a path without points
// and one whose stored precision is past the subdivision limit.
std::vector<Bytes> PathSeedGames();

}  // namespace pwtest
