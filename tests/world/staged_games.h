// The staged controller of the world's id games (a persistent controller that runs a story one
// stage a step, so a game saved in one stage resumes at the next after its load) and the saves
// those games write, read and written over. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace pwtest {

// Object "obj_controller", persistent, added to `w` (its index is returned; the games place it
// under id 100001 in their first room). It runs `stages` one a step: stage k sets self.s to
// k + 1 first, so a save made in stage k resumes at stage k + 1 after the load. Stage 99 says
// a load that never came ("m no load") and ends the game.
inline int AddStagedController(GameDataWriter& w, const std::vector<std::string>& stages)
{
    using namespace listing;
    std::string step = IfEquals("self.s", 99, Say("m no load") + Call("game_end"));
    for (int k = static_cast<int>(stages.size()) - 1; k >= 0; --k)
        step += IfEquals("self.s", k, Set("self.s", k + 1) + stages[static_cast<size_t>(k)]);
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.persistent = true;
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.s", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    return w.AddObject(controller);
}

// The save `name` in the test's folder: its path and bytes.
inline void ReadSave(const std::filesystem::path& dir, const std::string& name, std::filesystem::path* file,
                     std::vector<char>* bytes)
{
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == name) *file = e.path();
    ASSERT_FALSE(file->empty()) << "no save " << name;
    std::ifstream in(*file, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes->empty());
}

inline void WriteSave(const std::filesystem::path& file, const std::vector<char>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Where the saved id counter `counter` stands: the rooms section starts with the room count,
// the counter and the tile counter (the writer's 10000000). 0 unless found exactly once.
inline size_t SavedCounterAt(const std::vector<char>& bytes, int32_t rooms, int32_t counter)
{
    const int32_t words[3] = {rooms, counter, 10000000};
    size_t found = 0;
    int times = 0;
    for (size_t i = 0; i + sizeof words <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, words, sizeof words) == 0) {
            found = i + 4;
            ++times;
        }
    return times == 1 ? found : 0;
}

// Writes `counter` over the saved counter `saved` of a save of `rooms` rooms.
inline void WriteCounter(std::vector<char>* bytes, int32_t rooms, int32_t saved, int32_t counter)
{
    const size_t at = SavedCounterAt(*bytes, rooms, saved);
    ASSERT_NE(at, 0u) << "the saved counter is not found once";
    std::memcpy(bytes->data() + at, &counter, 4);
}

}  // namespace pwtest
