// The shapes caught errors keep: functions that hold many values on the stack
// under their try (a long literal), each catching once; and a recursive function whose
// deepest call fails, caught at the top or at every level, with temporaries held in each
// frame. The sanitizer build checks every release and the leaks at exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

int g_label = 0;

std::string Fail() { return Call("ds_map_find_value", {PushInt(9999), PushText("k")}); }

// try { body } catch { global.<counter> += 1 }
std::string Tried(const std::string& body, const std::string& counter)
{
    const std::string n = std::to_string(g_label++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           Increment("global." + counter) + "n" + n + ":\n";
}

class CaughtErrorsDeepGame : public EngineGameTest {
protected:
    CaughtErrorsDeepGame() : EngineGameTest("/tmp/pw_caught_deep_XXXXXX") {}

    EngineOutcome Deep(int functions, int held)
    {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        std::string pushes, pops;
        for (int i = 0; i < held; ++i) {
            pushes += PushInt(i);
            pops += "popz.v\n";
        }
        std::string create = Set("global.inner", 0);
        for (int f = 0; f < functions; ++f) {
            const std::string name = "deep" + std::to_string(f);
            const std::string body = Tried(pushes + Fail() + pops, "inner") + PushInt(0) + "ret.v\n";
            w.AddScript(name, w.AddCode("pwl_Script_" + name, ResolveLabelOffsets(body)));
            create += Call(name);
        }
        create += SayWith("caught ", PushVar("global.inner")) + Call("game_end");
        ObjectDef o;
        o.name = "obj_deep";
        o.events = {{0, 0, Code(w, "pwl_Object_obj_deep_Create_0", create)}};
        w.AddObject(o);
        RoomDef r1;
        r1.instances = {At(0, 100001, 8, 8)};
        w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(r1))};
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 300;
        return Play(w.Build(), {"caught "}, options);
    }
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
        ObjectDef o;
        o.name = "obj_rec";
        o.events = {{0, 0, Code(w, "pwl_Object_obj_rec_Create_0", ResolveLabelOffsets(create))}};
        w.AddObject(o);
        RoomDef r1;
        r1.instances = {At(0, 100001, 8, 8)};
        w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(r1))};
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 300;
        return Play(w.Build(), {"caught "}, options);
    }
};

// A function that fails with many values under its try keeps the shape of every instruction it
// reaches, each as deep as the stack there: the kept memory grows with the square of the
// values held, per function that ever catches.
TEST_F(CaughtErrorsDeepGame, ShapesKeptForFunctionsHoldingManyValuesStayBounded)
{
    constexpr int kHeld = 2000;
    const EngineOutcome one = Deep(1, kHeld);
    const EngineOutcome four = Deep(4, kHeld);
    EXPECT_EQ(one.lines, std::vector<std::string>{"caught 1"}) << one.all << one.errorConsole;
    EXPECT_EQ(four.lines, std::vector<std::string>{"caught 4"}) << four.all << four.errorConsole;
    std::printf("peak with one function catching %ld KB, with four %ld KB (+%ld KB)\n", one.peakKilobytes,
                four.peakKilobytes, four.peakKilobytes - one.peakKilobytes);
    if (kPeaksCompare) {
        EXPECT_LT(four.peakKilobytes - one.peakKilobytes, 16L * 1024);
    }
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
