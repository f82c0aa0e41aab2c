// Shared set-up of the end-to-end world stories: a fresh directory per test for the engine
// binary's run of a written game, the listing of an event body, a box sprite and placed instances.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace pwtest {

class EngineGameTest : public ::testing::Test {
protected:
    // `pattern`: the mkdtemp pattern of the test's directory.
    explicit EngineGameTest(std::string pattern) : pattern_(std::move(pattern)) {}
    void SetUp() override
    {
        std::vector<char> name(pattern_.begin(), pattern_.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    EngineOutcome Play(const Bytes& game, const std::vector<std::string>& prefixes)
    {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes, {});
    }
    std::filesystem::path dir;

private:
    std::string pattern_;
};

// An event body: the listing given, ended.
inline int Code(GameDataWriter& w, const std::string& name, const std::string& body)
{
    return w.AddCode(name, body + listing::End());
}

// A 16 x 16 box sprite, rectangle collisions, origin at the top left.
inline SpriteDef Box()
{
    SpriteDef s;
    s.name = "spr_box";
    s.versioned = false;
    s.frames = {PageEntryDef{}};
    s.masks = {std::vector<uint8_t>(16 * 16, 1)};
    return s;
}

// A room's instance of `object` at (x, y).
inline RoomInstanceDef At(int object, int id, int x, int y)
{
    RoomInstanceDef i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
}

}  // namespace pwtest
