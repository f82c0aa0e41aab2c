// Kept shapes of a function whose deep stack changes at a join.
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

class CaughtErrorsMergeGame : public EngineGameTest {
protected:
    CaughtErrorsMergeGame() : EngineGameTest("/tmp/pw_caught_merge_XXXXXX") {}

    // The value at the bottom of the held ones is one of two constants, chosen by a branch:
    // where the branches join, the entry is known on one path and another on the other.
    EngineOutcome Deep(int functions, int held, bool merged)
    {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        std::string pushes, pops;
        for (int i = 0; i < held; ++i) {
            pushes += PushInt(i);
            pops += "popz.v\n";
        }
        std::string create = Set("global.inner", 0) + Set("global.c", 1);
        for (int f = 0; f < functions; ++f) {
            const std::string name = "deep" + std::to_string(f);
            const std::string n = std::to_string(g_label++);
            const std::string first = merged ? "push.v global.c\n" + PushInt(0) + "set.v.v gt\nbf e" + n + "\n" + PushInt(1) + "b j" + n +
                                                   "\ne" + n + ":\n" + PushInt(2) + "j" + n + ":\n"
                                             : PushInt(1);
            const std::string body = Tried(first + pushes + Fail() + pops + "popz.v\n", "inner") + PushInt(0) + "ret.v\n";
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
};

// Kept shapes built afresh per instruction grew by some 300 MB here.
constexpr long kMostGrownKilobytes = 16 * 1024;

// A join that changes an entry near the bottom of a deep stack makes every instruction after it
// take its shape again: each new shape shares only the entries below the change.
TEST_F(CaughtErrorsMergeGame, ShapesChangedAtAJoinBelowManyValuesStayBounded)
{
    constexpr int kHeld = 2000;
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "plain");
        const EngineOutcome one = Deep(1, kHeld, merged);
        const EngineOutcome four = Deep(4, kHeld, merged);
        EXPECT_EQ(one.lines, std::vector<std::string>{"caught 1"}) << one.all << one.errorConsole;
        EXPECT_EQ(four.lines, std::vector<std::string>{"caught 4"}) << four.all << four.errorConsole;
        std::printf("%s: peak with one function catching %ld KB, with four %ld KB (+%ld KB)\n",
                    merged ? "merged" : "plain", one.peakKilobytes, four.peakKilobytes,
                    four.peakKilobytes - one.peakKilobytes);
        if (kPeaksCompare) {
            EXPECT_LT(four.peakKilobytes - one.peakKilobytes, kMostGrownKilobytes);
        }
        EXPECT_EQ((one.all + one.errorConsole + four.all + four.errorConsole).find("Sanitizer"), std::string::npos);
    }
}

}  // namespace
