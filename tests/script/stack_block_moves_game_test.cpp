// Code whose stack block grows while it runs (a deep recursion, a loop that pushes, a big
// literal that makes the first block larger than the pooled size) and then returns, throws or
// leaves a with-block: every road into the machine gives back the value the code computed, over
// many calls, and the sanitizer build finds no read of a block the growth let go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class StackBlockMovesGame : public EngineGameTest {
protected:
    StackBlockMovesGame() : EngineGameTest("/tmp/pw_stackmove_XXXXXX") {}
};

int g_labels = 0;
std::string NewLabel() { return "sm" + std::to_string(g_labels++); }

// Sizes: the literal alone needs more than a pooled block; the recursion grows the block
// several times over. The literal matters: a block of the pooled size goes back to the pool
// when the block grows, so a stale read of it still finds memory the sanitizer thinks alive;
// only a block past the pooled size is freed, and only then is a read of it after the move seen.
constexpr int kLiteral = 2200, kDepth = 1500, kCalls = 20, kBoxes = 30, kBoxDepth = 1500, kPushed = 3000;
constexpr int kGrown = kLiteral + kDepth;

// Scripts, in the order they are added (their index is 100000 + position).
enum Script {
    kRec, kGrow, kGrowText, kCmp, kGrowCatch, kGrowThrow, kGrowFinally, kCtor, kWithGrow, kOnUncaught, kLoopGrow,
    kRecValue, kRecShort, kGrowByValue, kGrowShort
};

std::string Ref(Script s) { return PushInt(100000 + s); }
std::string MethodOf(Script s) { return CallValue("method", {PushInt(-1), Ref(s)}); }

// array_length([0, 1, ..., kLiteral - 1]), left pushed: code that holds it takes a first block
// larger than the pooled size.
std::string Literal()
{
    std::vector<std::string> items;
    for (int i = 0; i < kLiteral; ++i) items.push_back(PushInt(i));
    return CallValue("array_length", {CallValue("@@NewPWLArray@@", items)});
}

// The literal's length + rec(kDepth), left pushed.
std::string GrowValue() { return Literal() + PushInt(kDepth) + "call.i rec 1\nadd.v.v\n"; }

// try { tried } catch (e) { caught, with e pushed }
std::string TryCatch(const std::string& tried, const std::string& caught)
{
    const std::string n = NewLabel();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n + ":\npop.v.v global.caught\n" +
           "call.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" + caught + "n" + n + ":\n";
}

// global.sum += <value pushed>
std::string AddToSum(const std::string& pushValue) { return PushVar("global.sum") + pushValue + "add.v.v\npop.v.v global.sum\n"; }

// for (global.i = 0; global.i < kCalls; ++global.i) { body }
std::string Repeated(const std::string& body)
{
    const std::string l = NewLabel();
    return Set("global.i", 0) + l + ":\n" + body + Increment("global.i") + PushVar("global.i") + PushInt(kCalls) +
           "set.v.v lt\nbt " + l + "\n";
}

// A recursive script's body, n < 1 ? 0 : f(n - 1) + 1, where `call` calls f on the n - 1 pushed.
std::string CountDown(const std::string& call)
{
    return ResolveLabelOffsets(PushVar("arguments.argument0") + PushInt(1) + "set.v.v lt\nbf deeper\n" + PushInt(0) +
                               "ret.v\ndeeper:\n" + PushVar("arguments.argument0") + PushInt(1) + "sub.v.v\n" + call +
                               PushInt(1) + "add.v.v\nret.v\n");
}

void AddScripts(GameDataWriter& w)
{
    CodeOptions one;
    one.argWord = 1;
    CodeOptions two;
    two.argWord = 2;
    // rec(n): n < 1 ? 0 : rec(n - 1) + 1
    w.AddScript("rec", w.AddCode("pwl_Script_rec", CountDown("call.i rec 1\n"), one));
    w.AddScript("grow", w.AddCode("pwl_Script_grow", GrowValue() + "ret.v\n"));
    w.AddScript("grow_text", w.AddCode("pwl_Script_grow_text", GrowValue() + "call.i string 1\nret.v\n"));
    // A comparator that grows its block before it answers.
    w.AddScript("cmp", w.AddCode("pwl_Script_cmp",
                                 GrowValue() + "popz.v\n" + PushVar("arguments.argument0") + PushVar("arguments.argument1") +
                                     "sub.v.v\nret.v\n",
                                 two));
    // try { global.v = grow; fail } catch { return global.v + 1 }
    w.AddScript("grow_catch",
                w.AddCode("pwl_Script_grow_catch",
                          ResolveLabelOffsets(TryCatch(GrowValue() + "pop.v.v global.v\n" +
                                                           Call("ds_map_find_value", {PushInt(9999), PushText("k")}),
                                                       PushVar("global.v") + PushInt(1) + "add.v.v\nret.v\n") +
                                              PushInt(-1) + "ret.v\n")));
    // throw grow
    w.AddScript("grow_throw", w.AddCode("pwl_Script_grow_throw", GrowValue() + "call.i @@throw@@ 1\npopz.v\n" + PushInt(-1) +
                                                                     "ret.v\n"));
    // try { throw grow } finally { ++global.fin }
    const std::string f = NewLabel();
    w.AddScript("grow_finally",
                w.AddCode("pwl_Script_grow_finally",
                          ResolveLabelOffsets("push.i $" + f + "\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" +
                                              GrowValue() + "call.i @@throw@@ 1\npopz.v\n" + PushInt(-1) + "ret.v\n" + f +
                                              ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\n" + Increment("global.fin") +
                                              "call.i @@finish_finally@@ 0\npopz.v\n" + PushInt(-2) + "ret.v\n")));
    // A constructor: self.v = grow
    w.AddScript("Ctor", w.AddCode("pwl_Script_Ctor", GrowValue() + "pop.v.v self.v\n" + PushInt(0) + "ret.v\n"), true);
    // global.w = 0; with (obj_box) global.w += rec(kBoxDepth); return global.w + the literal's length
    const std::string l = NewLabel();
    w.AddScript("with_grow",
                w.AddCode("pwl_Script_with_grow",
                          ResolveLabelOffsets(Literal() + Set("global.w", 0) + "push.i 1\npushenv " + l + "end\n" + l + ":\n" +
                                              PushVar("global.w") + PushInt(kBoxDepth) + "call.i rec 1\nadd.v.v\npop.v.v global.w\n" +
                                              "popenv " + l + "\n" + l + "end:\n" + PushVar("global.w") + "add.v.v\nret.v\n")));
    // Says what it computed and returns it less kGrown - 7.
    w.AddScript("on_uncaught", w.AddCode("pwl_Script_on_uncaught", GrowValue() + "pop.v.v global.v\n" +
                                                                       SayWith("m unhandled ", PushVar("global.v")) +
                                                                       PushVar("global.v") + PushInt(kGrown - 7) +
                                                                       "sub.v.v\nret.v\n"));
    // kPushed values pushed by a loop and dropped by another, then the literal's length.
    const std::string p = NewLabel(), q = NewLabel();
    w.AddScript("loop_grow",
                w.AddCode("pwl_Script_loop_grow",
                          ResolveLabelOffsets(Set("global.k", 0) + p + ":\n" + PushInt(1) + Increment("global.k") +
                                              PushVar("global.k") + PushInt(kPushed) + "set.v.v lt\nbt " + p + "\n" + q +
                                              ":\npopz.v\n" + PushVar("global.k") + PushInt(1) + "sub.v.v\npop.v.v global.k\n" +
                                              PushVar("global.k") + PushInt(0) + "set.v.v gt\nbt " + q + "\n" +
                                              Literal() + PushInt(kPushed) +
                                              "add.v.v\nret.v\n")));
    // recv(n): n < 1 ? 0 : method(-1, recv)(n - 1) + 1, each call made through a function value.
    w.AddScript("recv", w.AddCode("pwl_Script_recv", CountDown(PushInt(-1) + MethodOf(kRecValue) + "callv.v 1\n"), one));
    // recs(n[, unused]): the same through calls one argument short of the two it declares.
    w.AddScript("recs", w.AddCode("pwl_Script_recs", CountDown("call.i recs 1\n"), two));
    w.AddScript("grow_by_value", w.AddCode("pwl_Script_grow_by_value", Literal() + PushInt(kDepth) + "call.i recv 1\nadd.v.v\nret.v\n"));
    w.AddScript("grow_short", w.AddCode("pwl_Script_grow_short", Literal() + PushInt(kDepth) + "call.i recs 1\nadd.v.v\nret.v\n"));
}

struct Road {
    const char* name;
    std::string step;                     // run once, then the game ends
    std::vector<std::string> expected;    // lines that start with "m "
    int status = 0;                       // the game's exit status
};

std::vector<Road> Roads()
{
    const std::string sum = "m sum ";
    auto total = [&](long v) { return sum + std::to_string(v); };
    const std::string say = SayWith(sum, PushVar("global.sum"));
    const std::string toString = CallValue("@@NewObject@@", {PushText("toString"), MethodOf(kGrowText)});
    const std::string sorted = CallValue("@@NewPWLArray@@", {PushInt(3), PushInt(1), PushInt(2)}) + "pop.v.v global.a\n" +
                               Call("array_sort", {PushVar("global.a"), MethodOf(kCmp)}) +
                               AddToSum(CallValue("array_get", {PushVar("global.a"), PushInt(0)}) + PushInt(100) + "mul.v.v\n" +
                                        CallValue("array_get", {PushVar("global.a"), PushInt(1)}) + PushInt(10) + "mul.v.v\nadd.v.v\n" +
                                        CallValue("array_get", {PushVar("global.a"), PushInt(2)}) + "add.v.v\n");
    return {
        {"call.i", Repeated(AddToSum("call.i grow 0\n")) + say, {total(long(kCalls) * kGrown)}},
        {"callv", Repeated(AddToSum(PushInt(-1) + MethodOf(kGrow) + "callv.v 0\n")) + say, {total(long(kCalls) * kGrown)}},
        {"script_execute", Repeated(AddToSum(CallValue("script_execute", {Ref(kGrow)}))) + say, {total(long(kCalls) * kGrown)}},
        {"script_execute_ext",
         Repeated(AddToSum(CallValue("script_execute_ext", {Ref(kGrow), CallValue("array_create", {PushInt(0)})}))) + say,
         {total(long(kCalls) * kGrown)}},
        {"constructor",
         Repeated(AddToSum(CallValue("variable_struct_get", {CallValue("@@NewPWLObject@@", {Ref(kCtor)}), PushText("v")}))) + say,
         {total(long(kCalls) * kGrown)}},
        {"toString by a built-in", Repeated(AddToSum(CallValue("real", {CallValue("string", {toString})}))) + say,
         {total(long(kCalls) * kGrown)}},
        {"array_sort comparator", Repeated(sorted) + say, {total(long(kCalls) * 123)}},
        {"user event", Repeated(Call("event_user", {PushInt(0)}) + AddToSum(PushVar("global.v"))) + say,
         {total(long(kCalls) * kGrown)}},
        {"create event",
         Repeated(Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(2)}) + AddToSum(PushVar("global.v"))) +
             say,
         {total(long(kCalls) * kGrown)}},
        {"caught in the grown code", Repeated(AddToSum(CallValue("script_execute", {Ref(kGrowCatch)}))) + say,
         {total(long(kCalls) * (kGrown + 1))}},
        {"thrown out of the grown code",
         Repeated(TryCatch(Call("script_execute", {Ref(kGrowThrow)}), AddToSum(PushVar("global.caught")))) + say,
         {total(long(kCalls) * kGrown)}},
        {"finally in the grown code",
         Set("global.fin", 0) +
             Repeated(TryCatch(Call("script_execute", {Ref(kGrowFinally)}), AddToSum(PushVar("global.caught")))) + say +
             SayWith("m finally ", PushVar("global.fin")),
         {total(long(kCalls) * kGrown), "m finally " + std::to_string(kCalls)}},
        {"with over many instances", Repeated(AddToSum(CallValue("script_execute", {Ref(kWithGrow)}))) + say,
         {total(long(kCalls) * (long(kBoxes) * kBoxDepth + kLiteral))}},
        {"recursion through function values", Repeated(AddToSum(CallValue("script_execute", {Ref(kGrowByValue)}))) + say,
         {total(long(kCalls) * kGrown)}},
        {"recursion through calls short of arguments", Repeated(AddToSum(CallValue("script_execute", {Ref(kGrowShort)}))) + say,
         {total(long(kCalls) * kGrown)}},
        {"a loop that pushes", Repeated(AddToSum(CallValue("script_execute", {Ref(kLoopGrow)}))) + say,
         {total(long(kCalls) * (kPushed + kLiteral))}},
        // The handler's value is the game's exit status.
        {"unhandled-error handler",
         Call("exception_unhandled_handler", {MethodOf(kOnUncaught)}) + Call("ds_map_find_value", {PushInt(9999), PushText("k")}),
         {"m unhandled " + std::to_string(kGrown)},
         7},
    };
}

Bytes RoadGame(const Road& road)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100200;
    AddScripts(w);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(Literal() + "popz.v\n" + Set("global.sum", 0) + road.step + Call("game_end")))},
                  {7, 10, Code(w, "pwl_Object_obj_ctl_Other_10", GrowValue() + "pop.v.v global.v\n")}};
    w.AddObject(ctl);
    AddCreateObject(w, "obj_box", "");
    AddCreateObject(w, "obj_made", GrowValue() + "pop.v.v global.v\n" + Call("instance_destroy"));
    RoomDef room = SmallRoom({At(0, 100001, 0, 0)});
    for (int i = 0; i < kBoxes; ++i) room.instances.push_back(At(1, 100002 + i, 4 * i, 20));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(StackBlockMovesGame, EveryRoadGivesBackWhatGrownCodeComputed)
{
    for (const Road& road : Roads()) {
        const EngineOutcome run = Play(RoadGame(road), {"m "}, GuardedErrorsApart(60, 600));
        std::string said;
        for (const std::string& l : run.lines) said += "[" + l + "] ";
        std::printf("%s: %sstatus %d\n", road.name, said.c_str(), run.status);
        EXPECT_FALSE(run.timedOut) << road.name;
        EXPECT_EQ(run.status, road.status) << road.name << "\n" << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, road.expected) << road.name << "\n" << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos)
            << road.name << "\n" << run.all << run.errorConsole;
    }
}

}  // namespace
