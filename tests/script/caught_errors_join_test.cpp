// Tests of kept shapes taken again at joins: joins of many branches, jump chains,
// back edges, nested and repeated tries, rethrows, callbacks, the collector in a catch, many
// functions of one block, and the cost of a long function with many joins.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

int g_label = 0;
std::string Label() { return std::to_string(g_label++); }

std::string Fail() { return Call("ds_map_find_value", {PushInt(9999), PushText("k")}); }

// try { body } catch { catchBody }
std::string TryCatch(const std::string& body, const std::string& catchBody)
{
    const std::string n = Label();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" + catchBody + "n" + n +
           ":\n";
}
std::string Tried(const std::string& body, const std::string& counter) { return TryCatch(body, Increment("global." + counter)); }

// Leaves one value on the stack: `a` or `b` by global.c, joined after.
std::string Diamond(int a, int b)
{
    const std::string n = Label();
    return "push.v global.c\n" + PushInt(0) + "set.v.v gt\nbf e" + n + "\n" + PushInt(a) + "b j" + n + "\ne" + n + ":\n" +
           PushInt(b) + "j" + n + ":\n";
}

// Leaves one value on the stack, one of `ways` constants chosen by a chain of tests of
// global.sel (the last way also when none matches): all ways join at the end.
std::string Chain(int ways)
{
    const std::string n = Label();
    std::string s;
    for (int i = 0; i + 1 < ways; ++i)
        s += "push.v global.sel\n" + PushInt(i) + "set.v.v eq\nbt w" + n + "_" + std::to_string(i) + "\n";
    s += PushInt(100 + ways - 1) + "b x" + n + "\n";
    for (int i = 0; i + 1 < ways; ++i) s += "w" + n + "_" + std::to_string(i) + ":\n" + PushInt(100 + i) + "b x" + n + "\n";
    return s + "x" + n + ":\n";
}

std::string Held() { return PushText("held") + CallValue("array_create", {PushInt(3)}); }
std::string Pops(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "popz.v\n";
    return s;
}

class CaughtErrorsJoin : public EngineGameTest {
protected:
    CaughtErrorsJoin() : EngineGameTest("/tmp/pw_caught_join_probe_XXXXXX") {}

    // Runs `create` (which ends by printing lines that start with "got ") in a one-room game
    // with the scripts `scripts` (name, body; each ends by returning 0).
    EngineOutcome Run(const std::vector<std::pair<std::string, std::string>>& scripts, const std::string& create,
                      double limit = 300)
    {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        for (const auto& [name, body] : scripts)
            w.AddScript(name, w.AddCode("pwl_Script_" + name, ResolveLabelOffsets(body + PushInt(0) + "ret.v\n")));
        AddLoneObject(w, "obj_probe", 0, 0, "Create_0", ResolveLabelOffsets(create + Call("game_end")));
        return Play(w.Build(), {"got "}, ErrorsApart(limit));
    }
};

std::string Globals() { return Set("global.c", 1) + Set("global.sel", 1) + Set("global.inner", 0) + Set("global.outer", 0); }
std::string Report() { return SayWith("got inner ", PushVar("global.inner")) + SayWith("got outer ", PushVar("global.outer")); }

TEST_F(CaughtErrorsJoin, JoinsLoopsNestedTriesRethrowsAndCallbacksCatch)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> scripts;
        std::string create;
        std::vector<std::string> lines;
    };
    const std::string loopN = Label();
    const std::string recN = Label();
    const Case cases[] = {
        {"a join of three branches under held values",
         {{"f", Held() + Chain(3) + Held() + Tried(Held() + Chain(3) + Fail() + Pops(3), "inner") + Pops(5)}},
         Call("f"),
         {"got inner 1", "got outer 0"}},
        {"a jump chain of sixteen ways, twice, the second inside the try",
         {{"f", Chain(16) + Held() + Tried(Chain(16) + Held() + Chain(16) + Fail() + Pops(4), "inner") + Pops(3)}},
         Call("f") + Set("global.sel", 15) + Call("f") + Set("global.sel", 40) + Call("f"),
         {"got inner 3", "got outer 0"}},
        // The value held across the loop is 1 on entry and 2 on the back edge: the loop head
        // takes its shape again.
        {"a try inside a loop whose back edge changes a held value",
         {{"f", Set("global.i", 0) + Held() + PushInt(1) + "l" + loopN + ":\n" + Diamond(3, 4) +
                    Tried(Held() + Diamond(5, 6) + Fail() + Pops(3), "inner") + "popz.v\npopz.v\n" + PushInt(2) +
                    Increment("global.i") + "push.v global.i\n" + PushInt(25) + "set.v.v lt\nbt l" + loopN + "\n" +
                    Pops(3)}},
         Call("f"),
         {"got inner 25", "got outer 0"}},
        {"nested tries, the inner catch rethrowing",
         {{"f", Held() + Diamond(1, 2) +
                    Tried(Held() + Diamond(3, 4) +
                              TryCatch(Held() + Chain(4) + Fail() + Pops(3),
                                       Increment("global.inner") + PushInt(5) + "call.i @@throw@@ 1\npopz.v\n") +
                              Pops(3),
                          "outer") +
                    Pops(3)}},
         Call("f") + Call("f"),
         {"got inner 2", "got outer 2"}},
        {"an error thrown from a callback under a try",
         {{"cb", Held() + Diamond(1, 2) + Fail() + Pops(3)},
          {"f", Held() + Tried(Diamond(7, 8) + Call("array_sort", {CallValue("array_create", {PushInt(2)}),
                                                                   CallValue("method", {PushInt(-16), PushInt(100000)})}) +
                                   "popz.v\n",
                               "outer") +
                    "popz.v\npopz.v\n"}},
         Call("f") + Call("f"),
         {"got inner 0", "got outer 2"}},
        // The catch collects and makes a structure that outlives it.
        {"the collector in the catch, and a structure made there",
         {{"f", Held() + Diamond(1, 2) +
                    TryCatch(Held() + Chain(5) + Fail() + Pops(3),
                             Increment("global.inner") + Call("gc_collect") + Held() +
                                 "pop.v.v global.kept\npopz.v\n" + Call("gc_collect")) +
                    Pops(3) + Call("gc_collect") + "push.v global.kept\ncall.i array_length 1\npop.v.v global.len\n"}},
         Call("f") + Call("f") + SayWith("got len ", PushVar("global.len")),
         {"got len 3", "got inner 2", "got outer 0"}},
        // Values left under the result at a normal return are released through the same shapes.
        {"returns that leave values chosen at joins on the stack",
         {{"left", Held() + Chain(3) + Diamond(1, 2) + Held() + PushInt(0) + "ret.v\n"},
          {"f", Held() + Diamond(3, 4) + Tried(Held() + Chain(6) + CallValue("left") + "popz.v\n" + Fail() + Pops(3), "inner") +
                    CallValue("left") + "popz.v\n" + Pops(3)}},
         Call("f") + Call("left") + Call("f"),
         {"got inner 2", "got outer 0"}},
        // rec(n) holds values chosen by joins at each level and catches at every third.
        {"catches at many depths",
         {{"rec", Held() + Diamond(1, 2) + "push.v arguments.argument0\n" + PushInt(0) + "set.v.v gt\nbf z" + recN + "\n" +
                      "push.v arguments.argument0\n" + PushInt(3) + "mod.v.v\n" + PushInt(0) + "set.v.v eq\nbf q" + recN +
                      "\n" +
                      Tried(Chain(3) + "push.v arguments.argument0\n" + PushInt(1) + "sub.v.v\ncall.i rec 1\npopz.v\n" +
                                Fail() + "popz.v\n",
                            "inner") +
                      "b e" + recN + "\nq" + recN + ":\npush.v arguments.argument0\n" + PushInt(1) +
                      "sub.v.v\ncall.i rec 1\npopz.v\nb e" + recN + "\nz" + recN + ":\n" + Fail() + "e" + recN + ":\n" +
                      Pops(3)}},
         Tried(Held() + CallValue("rec", {PushInt(30)}) + Pops(3), "outer"),
         {"got inner 10", "got outer 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineOutcome run = Run(c.scripts, Globals() + c.create + Report());
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, c.lines) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
}

// A normal return that leaves values under its result releases them through the same
// shapes: with and without joins before them, called from an event, from a function, and
// from under a try.
TEST_F(CaughtErrorsJoin, ReturnsLeavingValuesReleaseThem)
{
    struct Case {
        const char* what;
        std::string left;
        std::string create;
    };
    const Case cases[] = {
        {"no join, from the event", Held() + PushInt(0) + "ret.v\n", Call("left")},
        {"a join, from the event", Held() + Diamond(1, 2) + PushInt(0) + "ret.v\n", Call("left")},
        {"a join under the values, from the event", Diamond(1, 2) + Held() + PushInt(0) + "ret.v\n", Call("left")},
        {"a chain, from the event", Held() + Chain(3) + PushInt(0) + "ret.v\n", Call("left")},
        {"a join, from a function", Held() + Diamond(1, 2) + PushInt(0) + "ret.v\n", Call("g")},
        {"a join, from under a try", Held() + Diamond(1, 2) + PushInt(0) + "ret.v\n", Tried(Call("left"), "outer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineOutcome run = Run({{"left", c.left}, {"g", Held() + Call("left") + Pops(2)}}, Globals() + c.create + Report());
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"got inner 0", "got outer 0"})) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
}

// An error under a try after a call that returned: what the caller holds below the call is
// released whatever the callee left on its own stack at its return.
TEST_F(CaughtErrorsJoin, ErrorsAfterACallReleaseWhatTheCallerHolds)
{
    struct Case {
        const char* what;
        std::string f;
    };
    const std::string plain = PushInt(0) + "ret.v\n";
    const std::string leaves = Held() + PushInt(0) + "ret.v\n";
    const Case cases[] = {
        {"a callee that leaves nothing, no join", Tried(Held() + CallValue("plain") + "popz.v\n" + Fail() + Pops(2), "inner")},
        {"a callee that leaves values, no join", Tried(Held() + CallValue("leaves") + "popz.v\n" + Fail() + Pops(2), "inner")},
        {"a callee that leaves nothing, a join", Tried(Held() + Chain(3) + CallValue("plain") + "popz.v\n" + Fail() + Pops(3), "inner")},
        {"a callee that leaves values, a join", Tried(Held() + Chain(3) + CallValue("leaves") + "popz.v\n" + Fail() + Pops(3), "inner")},
        {"no call, a join", Tried(Held() + Chain(3) + Fail() + Pops(3), "inner")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineOutcome run = Run({{"plain", plain}, {"leaves", leaves}, {"f", c.f}}, Globals() + Call("f") + Report());
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"got inner 1", "got outer 0"})) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
}

TEST_F(CaughtErrorsJoin, ManyFunctionsOfOneBlockWithJoinsCatch)
{
    constexpr int kFunctions = 40;
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    std::string block = "b skip\n";
    for (int f = 0; f < kFunctions; ++f)
        block += "f" + std::to_string(f) + ":\n" + Held() + Diamond(f, f + 1) + Chain(3 + f % 4) +
                 Tried(Held() + Diamond(1, 2) + Fail() + Pops(3), "inner") + Pops(4) + PushInt(0) + "ret.v\n";
    block += "skip:\n" + PushInt(0) + "ret.v\n";
    const int blockCode = w.AddCode("pwl_Script_many", ResolveLabelOffsets(block));
    w.AddScript("many", blockCode);
    std::string create = Globals();
    for (int f = 0; f < kFunctions; ++f) {
        const std::string name = "many_f" + std::to_string(f);
        w.AddScript(name, w.AddSharedCode("pwl_Script_" + name, blockCode, "f" + std::to_string(f)));
        create += Call(name) + Call(name);
    }
    create += Call("gc_collect") + Report() + Call("game_end");
    AddLoneObject(w, "obj_many", 0, 0, "Create_0", create);
    const EngineOutcome run = Play(w.Build(), {"got "}, ErrorsApart(300));
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"got inner " + std::to_string(2 * kFunctions), "got outer 0"}))
        << run.all << run.errorConsole;
    EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
}

// A value held across a loop of two passes: 1 on entry, 2 on the back edge.
std::string Looped()
{
    const std::string n = Label();
    return Set("global.i", 0) + PushInt(1) + "l" + n + ":\npopz.v\n" + PushInt(2) + Increment("global.i") +
           "push.v global.i\n" + PushInt(2) + "set.v.v lt\nbt l" + n + "\n";
}

// A function of `joins` values each chosen by a branch (or a constant, or the value of a
// loop), held under its try (or each dropped right after), then an error: the shape of every
// instruction after a join is taken again when the later branch reaches it.
class CaughtErrorsJoinCost : public CaughtErrorsJoin {
protected:
    enum class Form { Diamond, Plain, Loop };
    EngineOutcome Long(int joins, bool held, double* seconds, bool plain = false, bool fails = true, bool loops = false)
    {
        const Form form = loops ? Form::Loop : plain ? Form::Plain : Form::Diamond;
        std::string body;
        for (int k = 0; k < joins; ++k)
            body += (form == Form::Plain  ? PushInt(k)
                     : form == Form::Loop ? Looped()
                                          : Diamond(k, k + 1000000)) +
                    (held ? "" : "popz.v\n");
        const std::string f = Tried(body + (fails ? Fail() : "") + (held ? Pops(joins) : ""), "inner");
        const std::string create = joins > 0 && fails ? Call("f") : Call("f") + Set("global.inner", 1);
        const auto start = std::chrono::steady_clock::now();
        EngineOutcome run = Run({{"f", f}}, Globals() + create + Report(), 900);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return run;
    }
};

// A join's later branch works out again every instruction after the join: a chain of joins
// each holding its value works the tail out once per join before it. The run times are
// printed for the report only.
TEST_F(CaughtErrorsJoinCost, ShapesOfALongFunctionWithManyJoinsStayNearLinear)
{
    struct Case {
        const char* what;
        bool held;
        int joins;  // at 1x; about ten instructions each (loops: fifteen)
        bool loops;
    };
    if (!kPeaksCompare) GTEST_SKIP() << "peaks and run times are compared in the release build";
    const Case cases[] = {
        {"joins whose values are dropped, 25,000 and 100,000 instructions", false, 2500, false},
        {"joins whose values are held, 2,500 and 10,000 instructions", true, 250, false},
        {"loops whose values are held, 3,750 and 15,000 instructions", true, 250, true},
    };
    double s0 = 0, s0again = 0;
    // The baseline is the lower peak of two runs of the same game: the first engine run of a
    // test may pay for what is made once, which would count against the growth it measures.
    const EngineOutcome first = Long(0, false, &s0), again = Long(0, false, &s0again);
    const EngineOutcome& none = again.peakKilobytes < first.peakKilobytes ? again : first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double s1 = 0, s4 = 0;
        const EngineOutcome one = Long(c.joins, c.held, &s1, false, true, c.loops);
        const EngineOutcome four = Long(4 * c.joins, c.held, &s4, false, true, c.loops);
        double q4 = 0;
        const EngineOutcome quiet = Long(4 * c.joins, c.held, &q4, false, false, c.loops);  // the same game, nothing caught
        for (const EngineOutcome* run : {&none, &one, &four, &quiet}) {
            EXPECT_EQ(run->lines, (std::vector<std::string>{"got inner 1", "got outer 0"})) << run->all << run->errorConsole;
            EXPECT_FALSE(run->timedOut);
        }
        const long grown1 = one.peakKilobytes - none.peakKilobytes, grown4 = four.peakKilobytes - none.peakKilobytes;
        std::printf("%s: peak none %ld KB, 1x %ld KB (+%ld), 4x %ld KB (+%ld); run %.2f s, %.2f s, %.2f s"
                    " (4x with nothing caught %.2f s)\n",
                    c.what, none.peakKilobytes, one.peakKilobytes, grown1, four.peakKilobytes, grown4, s0, s1, s4, q4);
        if (kPeaksCompare) {
            // Near-linear: four times the code may keep some six times the memory, never sixteen.
            // A peak moves by a megabyte or two from run to run: growth read below nothing is nothing.
            EXPECT_LT(grown4, 6 * std::max(grown1, 0L) + 8 * 1024);
        }
    }
}

// No join at all: a literal of thousands of values under a try, caught. The shapes kept for
// it share what lies below, so the catch adds a few bytes per instruction to the same game run
// with nothing caught; shapes kept whole per instruction took the instructions times the values
// (well over a gigabyte at 12,000). The time the analysis takes is shown by the caught-errors
// benchmark, not asserted here.
TEST_F(CaughtErrorsJoinCost, ShapesOfAFunctionHoldingThousandsOfValuesKeepLinearMemory)
{
    if (!kPeaksCompare) GTEST_SKIP() << "peaks are compared in the release build";
    struct Case {
        const char* what;
        int held;  // some three instructions each
    };
    const Case cases[] = {{"3,000 values", 3000}, {"12,000 values", 12000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double unused = 0;
        const EngineOutcome caught = Long(c.held, true, &unused, true);
        const EngineOutcome quiet = Long(c.held, true, &unused, true, false);  // the same game, nothing caught
        for (const EngineOutcome* run : {&caught, &quiet}) {
            EXPECT_EQ(run->lines, (std::vector<std::string>{"got inner 1", "got outer 0"})) << run->all << run->errorConsole;
            EXPECT_FALSE(run->timedOut);
        }
        EXPECT_LT(caught.peakKilobytes - quiet.peakKilobytes, 16 * 1024)
            << "peak caught " << caught.peakKilobytes << " KB, nothing caught " << quiet.peakKilobytes << " KB";
    }
}

}  // namespace
