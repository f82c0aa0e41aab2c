// The shapes caught errors keep: functions that hold many values on the stack
// under their try (a long literal), each catching once; and a recursive function whose
// deepest call fails, caught at the top or at every level, with temporaries held in each
// frame. The sanitizer build checks every release and the leaks at exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/caught_errors_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::caught;

class CaughtErrorsDeepGame : public CaughtErrorsGames {
protected:
    CaughtErrorsDeepGame() : CaughtErrorsGames("/tmp/pw_caught_deep_XXXXXX") {}

    EngineOutcome Recursive(int depth, bool everyLevel)
    {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string n = std::to_string(g_label++);
        // rec(n): holds a text and an array, then calls rec(n - 1), or fails at 0.
        const std::string deeper = "push.v arguments.argument0\n" + PushInt(1) + "sub.v.v\ncall.i rec 1\npopz.v\n";
        std::string inner = "push.v arguments.argument0\n" + PushInt(0) + "set.v.v gt\nbf z" + n + "\n" + deeper +
                            "b e" + n + "\nz" + n + ":\n" + Fail() + "e" + n + ":\n";
        const std::string held = PushText("held") + CallValue("array_create", {PushInt(3)});
        std::string body = held + (everyLevel ? Tried(inner, "inner") : inner) + "popz.v\npopz.v\n" + PushInt(0) + "ret.v\n";
        w.AddScript("rec", w.AddCode("pwl_Script_rec", ResolveLabelOffsets(body)));
        std::string create = Set("global.inner", 0) + Set("global.outer", 0);
        create += Tried(PushText("top") + CallValue("rec", {PushInt(depth)}) + "popz.v\npopz.v\n", "outer");
        create += Call("gc_collect");
        create += SayWith("caught inner ", PushVar("global.inner")) + SayWith("caught outer ", PushVar("global.outer")) +
                  Call("game_end");
        return PlayCreate(w, "obj_rec", ResolveLabelOffsets(create));
    }
};

// A function that fails with many values under its try keeps the shape of every instruction it
// reaches, each as deep as the stack there: the kept memory grows with the square of the
// values held, per function that ever catches.
TEST_F(CaughtErrorsDeepGame, ShapesKeptForFunctionsHoldingManyValuesStayBounded)
{
    ExpectDeepShapesBounded("many values", 2000, Bottom::Nothing, 16L * 1024);
}

TEST_F(CaughtErrorsDeepGame, RecursiveFunctionsCatchAtTheTopOrAtEveryLevel)
{
    struct Case {
        int depth;
        bool everyLevel;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {40, false, {"caught inner 0", "caught outer 1"}},
        {40, true, {"caught inner 1", "caught outer 0"}},
        {0, false, {"caught inner 0", "caught outer 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.everyLevel ? " every level" : " at the top"));
        const EngineOutcome run = Recursive(c.depth, c.everyLevel);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, c.lines) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
}

}  // namespace
