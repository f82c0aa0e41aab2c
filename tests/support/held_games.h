// Games for the stories of built-ins that found a record and then run the game's own code (the
// toString of a struct they read as a number or a text) while that code changes the record.
// Each game holds a fixed list of scripts (ids from 100000 up, in list order) and one controller
// (100001) whose step runs a given piece once and then ends the game; a row names that piece and
// the lines the game must print. The stories share one fixture, GameTest, and one supply of
// labels for the jumps of their listings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace pwtest::held {

// The fixture of a story: the engine binary runs each game in a fresh folder.
class GameTest : public EngineGameTest {
protected:
    GameTest() : EngineGameTest("/tmp/pw_held_XXXXXX") {}
};

// A label no other listing of the program has taken, so that pieces put together in one game
// never jump to each other's.
inline std::string NewLabel()
{
    static int next = 0;
    return "h" + std::to_string(next++);
}

// for (var = 0; var < count; var++) { body }
inline std::string Loop(const std::string& var, int count, const std::string& body)
{
    using namespace listing;
    const std::string l = NewLabel();
    return Set(var, 0) + "l" + l + ":\n" + PushVar(var) + PushInt(count) + "set.v.v lt\nbf d" + l + "\n" + body +
           Increment(var) + "b l" + l + "\nd" + l + ":\n";
}

// The id of the script `name` among `scripts`; an unknown name fails the test.
inline int ScriptId(const std::vector<std::string>& scripts, const std::string& name)
{
    for (size_t i = 0; i < scripts.size(); ++i)
        if (scripts[i] == name) return 100000 + static_cast<int>(i);
    ADD_FAILURE() << name;
    return -1;
}

// Pushes a new struct whose toString is the script `scriptId`.
inline std::string StructWithToString(int scriptId)
{
    using namespace listing;
    return CallValue("@@NewObject@@", {PushText("toString"), CallValue("method", {PushInt(-1), PushInt(scriptId)})});
}

// try { tried } catch (e) { show_debug_message(prefix + e.message) }
inline std::string Tried(const std::string& tried, const std::string& prefix)
{
    using namespace listing;
    const std::string n = NewLabel();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npop.v.v global.caught\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           PushText(prefix) + PushVar("global.caught") + PushVar("stacktop.message") +
           "add.v.v\ncall.i show_debug_message 1\npopz.v\nn" + n + ":\n";
}

inline std::string Ret(const std::string& pushValue) { return pushValue + "ret.v\n"; }
inline std::string Store(const std::string& var, const std::string& pushValue)
{
    return pushValue + "pop.v.v " + var + "\n";
}

// The game: the scripts, each a name and its body in id order, and the controller that runs
// `step` once; `setUp` adds what else the game needs before them, `shapeRoom` gives the room
// what else it holds (its layers).
inline Bytes RowGame(const std::vector<std::pair<std::string, std::string>>& scripts, const std::string& step,
                     const std::function<void(GameDataWriter&)>& setUp = {},
                     const std::function<void(RoomDef&)>& shapeRoom = {})
{
    using namespace listing;
    GameDataWriter w;
    if (setUp) setUp(w);
    for (const auto& [name, body] : scripts)
        w.AddScript(name, Code(w, "pwl_Script_" + name, ResolveLabelOffsets(body)));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("global.done", 1, Call("game_end")) +
                                                  IfEquals("global.done", 0, Set("global.done", 1) + step)))},
                  {0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.done", 0))}};
    w.AddObject(ctl);
    RoomDef room = SmallRoom({At(0, 100001, 0, 0)});
    if (shapeRoom) shapeRoom(room);
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// The same with the script names apart from their bodies.
inline Bytes RowGame(const std::vector<std::string>& scripts, const std::map<std::string, std::string>& bodies,
                     const std::string& step, const std::function<void(GameDataWriter&)>& setUp = {},
                     const std::function<void(RoomDef&)>& shapeRoom = {})
{
    std::vector<std::pair<std::string, std::string>> named;
    for (const std::string& name : scripts) named.emplace_back(name, bodies.at(name));
    return RowGame(named, step, setUp, shapeRoom);
}

inline std::string Summary(const EngineOutcome& run)
{
    std::string s;
    for (const std::string& l : run.lines) s += "[" + l + "] ";
    return s + "status " + std::to_string(run.status);
}

struct Row {
    std::string name;
    std::string step;
    std::vector<std::string> expected;
};

// Runs each row's game in `dir`: it must end cleanly and print exactly the row's lines.
template <class MakeGame>
void RunRows(const std::filesystem::path& dir, const std::vector<Row>& rows, MakeGame game)
{
    for (const Row& row : rows) {
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, game(row.step), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.errorConsole.substr(0, 3000) << run.all.substr(0, 6000);
        EXPECT_EQ(run.lines, row.expected) << row.name << "\n" << Summary(run);
    }
}

}  // namespace pwtest::held
