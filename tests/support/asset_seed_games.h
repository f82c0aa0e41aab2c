// Seed games for the SPRT, BGND and FONT readers: one small game per sprite layout, version,
// kind and layer mode, with empty slots, masks, nine-slice settings and tile sets; and games
// with fonts of both entry layouts, with page entries, kerning pairs and empty slots. The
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
std::vector<Bytes> FontSeedGames();
// SOND, AGRP and AUDO chunks: every kind, an empty slot, WAVE and absent data, groups read
// with the game's audio option set and clear.
std::vector<Bytes> SoundSeedGames();

}  // namespace pwtest
