// libFuzzer target: the input is a saved game, loaded over a fixed small game (two rooms,
// one kept, instances with variables, two globals: tests/app/saved_game_fuzz_game.h). A save
// that is refused must leave the game exactly as it was; one that is taken must save and load
// again. The game is freed at exit as the engine's shut-down frees it, so a leak reported at
// exit is one an input made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "app/saved_game_fuzz_game.h"

namespace {

bool Load(const uint8_t* data, size_t size) {
    Buffer_Standard b(static_cast<int>(size), eBuffer_Grow, 1);
    if (size) b.WriteData(data, 1, static_cast<int>(size));
    b.Seek(0, 0);
    try {
        return SavedGame_Read(&b);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SavedGameFuzz_Start(true);
    const std::vector<uint8_t> before = SavedGameFuzz_Save();
    if (!Load(data, size)) {
        if (SavedGameFuzz_Save() != before) std::abort();
    } else {
        const std::vector<uint8_t> written = SavedGameFuzz_Save();
        if (!Load(written.data(), written.size())) std::abort();
        Load(before.data(), before.size());
    }
    return 0;
}
