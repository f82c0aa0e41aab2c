// Skeleton sprite payloads for test games: the words after a kind-2 sprite head (version, a
// word, JSON length, atlas length, then one page's size and dimensions or a page count), the
// scrambled JSON and atlas texts and the page blocks, for `SpriteDef.payload`.
// The scramble is written here from its rule (a byte-wise exclusive or with a linear
// congruential sequence), not taken from the engine, so the engine's reading is checked.
// Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

struct SkeletonPage {
    int32_t width = 0, height = 0;
    Bytes bytes;  // an encoded image
};

// The scramble (its own inverse).
void ScrambleSkeletonText(std::vector<uint8_t>* bytes);

// version < 2: exactly one page, its size and dimensions in the head; versions 2 and 3: the
// page count and the page blocks after the texts.
Bytes SkeletonPayload(int32_t version, const std::string& json, const std::string& atlas,
                      const std::vector<SkeletonPage>& pages);

}  // namespace pwtest
