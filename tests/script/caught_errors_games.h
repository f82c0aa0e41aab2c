// Pieces of the caught-error games: a try around a body that counts its catches, a call that
// fails, the one-object game that runs it all at creation, and a function that fails with many
// values held under its try (the stack shapes the catches keep grow with them).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace pwtest::caught {

// Labels of the listings, unique in a test program.
inline int g_label = 0;

// Reading a map that does not exist is a runtime error.
inline std::string Fail() { return listing::Call("ds_map_find_value", {listing::PushInt(9999), listing::PushText("k")}); }

// try { body } catch { global.<counter> += 1 }
inline std::string Tried(const std::string& body, const std::string& counter)
{
    const std::string n = std::to_string(g_label++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           listing::Increment("global." + counter) + "n" + n + ":\n";
}

// What sits below the held values of a function that fails under many.
enum class Bottom {
    Nothing,
    Constant,  // one known value
    Joined,    // one of two constants chosen by a branch: known on each path, not after the join
};

class CaughtErrorsGames : public EngineGameTest {
public:
    explicit CaughtErrorsGames(std::string pattern) : EngineGameTest(std::move(pattern)) {}

    // `w`'s one object, in its one room, runs `create` (a listing, its labels resolved) when it
    // is made; the lines that start with "caught ".
    EngineOutcome PlayCreate(GameDataWriter& w, const std::string& object, const std::string& create)
    {
        AddLoneObject(w, object, 0, 0, "Create_0", create);
        return Play(w.Build(), {"caught "}, ErrorsApart(300));
    }

    // `functions` functions, each failing under its try with `held` values on the stack above
    // `bottom`, each called once: "caught <functions>".
    EngineOutcome Deep(int functions, int held, Bottom bottom)
    {
        using namespace listing;
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        std::string pushes, pops;
        for (int i = 0; i < held; ++i) {
            pushes += PushInt(i);
            pops += "popz.v\n";
        }
        std::string create = Set("global.inner", 0) + (bottom == Bottom::Joined ? Set("global.c", 1) : "");
        for (int f = 0; f < functions; ++f) {
            const std::string name = "deep" + std::to_string(f);
            const std::string n = std::to_string(g_label++);
            std::string first, last;
            if (bottom == Bottom::Joined) {
                first = "push.v global.c\n" + PushInt(0) + "set.v.v gt\nbf e" + n + "\n" + PushInt(1) + "b j" + n + "\ne" + n +
                        ":\n" + PushInt(2) + "j" + n + ":\n";
            } else if (bottom == Bottom::Constant) {
                first = PushInt(1);
            }
            if (bottom != Bottom::Nothing) last = "popz.v\n";
            const std::string body = Tried(first + pushes + Fail() + pops + last, "inner") + PushInt(0) + "ret.v\n";
            w.AddScript(name, w.AddCode("pwl_Script_" + name, ResolveLabelOffsets(body)));
            create += Call(name);
        }
        create += SayWith("caught ", PushVar("global.inner")) + Call("game_end");
        return PlayCreate(w, "obj_deep", create);
    }

    // Four functions failing under `held` values keep little more than one does: the shapes a
    // catch keeps share their entries. `mostGrownKilobytes` bounds the difference of the peaks.
    void ExpectDeepShapesBounded(const char* what, int held, Bottom bottom, long mostGrownKilobytes)
    {
        SCOPED_TRACE(what);
        const EngineOutcome one = Deep(1, held, bottom);
        const EngineOutcome four = Deep(4, held, bottom);
        EXPECT_EQ(one.lines, std::vector<std::string>{"caught 1"}) << one.all << one.errorConsole;
        EXPECT_EQ(four.lines, std::vector<std::string>{"caught 4"}) << four.all << four.errorConsole;
        std::printf("%s: peak with one function catching %ld KB, with four %ld KB (+%ld KB)\n", what, one.peakKilobytes,
                    four.peakKilobytes, four.peakKilobytes - one.peakKilobytes);
        if (kPeaksCompare) {
            EXPECT_LT(four.peakKilobytes - one.peakKilobytes, mostGrownKilobytes);
        }
        EXPECT_EQ((one.all + one.errorConsole + four.all + four.errorConsole).find("Sanitizer"), std::string::npos);
    }
};

}  // namespace pwtest::caught
