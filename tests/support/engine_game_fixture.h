// Shared set-up of the end-to-end game tests: a fresh folder per test for the engine binary's
// run of a written game, the listing of an event body, a box sprite and placed instances.
// Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace pwtest {

// The fixture of an end-to-end game test: a fresh folder per test that the engine binary
// runs in, with XDG_DATA_HOME inside it, removed afterwards. A sanitizer build of the engine
// checks for leaks at exit and aborts on a report whatever options the suite was started
// with, so a leak changes the game's exit status even when the game ends with one of its own.
class EngineGameTest : public ::testing::Test {
protected:
    // `pattern`: the mkdtemp pattern of the test's folder.
    explicit EngineGameTest(std::string pattern = "/tmp/pw_game_XXXXXX") : pattern_(std::move(pattern)) {}
    void SetUp() override
    {
        std::vector<char> name(pattern_.begin(), pattern_.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        const std::string leaks = "detect_leaks=1:abort_on_error=1";
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan ? asan : "";
        // The last setting wins: append unless the options already end with it.
        if (options.size() < leaks.size() || options.compare(options.size() - leaks.size(), leaks.size(), leaks) != 0)
            options += (options.empty() ? "" : ":") + leaks;
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    void TearDown() override
    {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    EngineOutcome Play(const Bytes& game, const std::vector<std::string>& prefixes, const EngineRunOptions& options = {})
    {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes, options);
    }
    std::filesystem::path dir;

private:
    std::string pattern_;
};

// The same fixture for a test run once per parameter.
template <class Param>
class EngineGameTestWithParam : public EngineGameTest, public ::testing::WithParamInterface<Param> {
protected:
    explicit EngineGameTestWithParam(std::string pattern) : EngineGameTest(std::move(pattern)) {}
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

// An object named `name` wearing sprite `sprite`, solid when asked.
inline ObjectDef Wearing(const std::string& name, uint32_t sprite, bool solid = false)
{
    ObjectDef o;
    o.name = name;
    o.spriteWord = sprite;
    o.solid = solid;
    return o;
}

// The 320 x 240 room at 60 steps a second the moves and precise tests play in.
inline RoomDef SmallRoom(std::vector<RoomInstanceDef> instances = {})
{
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    room.instances = std::move(instances);
    return room;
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

// Object `name` whose create event runs `create` (its labels resolved): its index.
inline int AddCreateObject(GameDataWriter& w, const std::string& name, const std::string& create)
{
    ObjectDef o;
    o.name = name;
    o.events = {{0, 0, Code(w, "pwl_Object_" + name + "_Create_0", create)}};
    return w.AddObject(o);
}

// Object `name` whose event `type`/`subtype` runs `body` (its labels resolved), alone in the
// game's one room as instance 100001 at (8, 8); `event` names the event in its code's name
// ("Create_0", "Step_0").
inline void AddLoneObject(GameDataWriter& w, const std::string& name, int type, int subtype, const std::string& event,
                          const std::string& body)
{
    ObjectDef o;
    o.name = name;
    o.events = {{type, subtype, Code(w, "pwl_Object_" + name + "_" + event, body)}};
    RoomDef room;
    room.instances = {At(w.AddObject(o), 100001, 8, 8)};
    w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(room))};
}

// The game's one room, holding one instance (id 100001) of object 0 at (0, 0).
inline void AddOneInstanceRoom(GameDataWriter& w)
{
    RoomDef room;
    room.instances.push_back(At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
}

// A first room holding one instance (id 100001) of `object` at (8, 8) and an empty second room
// "room2" after it, made the whole room order (for games that go on with room_goto_next).
inline void AddRoomAndNext(GameDataWriter& w, int object)
{
    RoomDef r1;
    r1.instances = {At(object, 100001, 8, 8)};
    RoomDef r2;
    r2.name = "room2";
    w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(r1)), static_cast<uint32_t>(w.AddRoom(r2))};
}

// Run options with the error console kept apart and a hang guard of `seconds`.
inline EngineRunOptions ErrorsApart(double seconds)
{
    EngineRunOptions options;
    options.errorConsoleApart = true;
    options.timeLimitSeconds = seconds;
    return options;
}

// Run options with a hang guard of `seconds`, or of `sanitizedSeconds` in the sanitizer build,
// whose runs are several times slower.
inline EngineRunOptions Guarded(double seconds, double sanitizedSeconds)
{
    EngineRunOptions options;
#if defined(__SANITIZE_ADDRESS__)
    options.timeLimitSeconds = sanitizedSeconds;
#else
    options.timeLimitSeconds = seconds;
#endif
    return options;
}

// The same hang guard, the error console apart.
inline EngineRunOptions GuardedErrorsApart(double seconds, double sanitizedSeconds)
{
    EngineRunOptions options = Guarded(seconds, sanitizedSeconds);
    options.errorConsoleApart = true;
    return options;
}

}  // namespace pwtest
