// The FEDS chunk for test games: one entry per effect, naming the effect and holding its
// description text (a JSON object, or any text a test wants refused).
// Invariant: every reference is a file offset fixed up after layout (0 = none).
// Test code only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/game_data_writer.h"

namespace pwtest {

struct EffectEntryDef {
    std::optional<std::string> name;  // nullopt: a name reference of 0
    std::optional<std::string> text;  // nullopt: a text reference of 0 ("none")
};
// nullopt entries are written as a 0 entry reference.
void AddEffectDescriptions(GameDataWriter& w, const std::vector<std::optional<EffectEntryDef>>& entries,
                           uint32_t version = 1);

}  // namespace pwtest
