// A built-in reached by every road names itself and counts its own arguments when one of them is
// wrong: a call by name, a call of its index or of a function object made over it (bound or not),
// script_execute and script_execute_ext, a comparator, a toString, and the code a built-in runs for
// the game (a toString script, a destroy event) calling it in turn. A call given fewer arguments
// than the built-in reads finds undefined past its own, never the value pushed before the call.
// One game runs every row, each inside a try that prints the error's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class BuiltinCallRoadsGameTest : public EngineGameTest {
protected:
    BuiltinCallRoadsGameTest() : EngineGameTest("/tmp/pw_callroads_XXXXXX") {}
};

int g_labels = 0;
std::string NewLabel() { return "cr" + std::to_string(g_labels++); }

// try { tried } catch (e) { show_debug_message("m " + key + " " + e.message) }
std::string Tried(const std::string& key, const std::string& tried)
{
    const std::string n = NewLabel();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\n" + Say("m " + key + " no error") + "b n" + n + "\nc" + n +
           ":\npop.v.v global.caught\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           PushText("m " + key + " ") + PushVar("global.caught") + PushVar("stacktop.message") +
           "add.v.v\ncall.i show_debug_message 1\npopz.v\nn" + n + ":\n";
}

std::string Undefined() { return CallValue("variable_global_get", {PushText("nothing_here")}); }
std::string Index() { return PushVar("global.fi"); }

// callee(args...) through "callv", self -1; `args` argument 0 first.
std::string CallV(const std::string& pushCallee, const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + PushInt(-1) + pushCallee + "callv.v " + std::to_string(args.size()) + "\n";
}

// "pre" + call: the text lies on the stack right above the call's arguments.
std::string AfterText(const std::string& call) { return PushText("pre") + call + "add.v.v\n"; }

// global.fi = the index of string_insert, found by name among the built-ins.
std::string FindIndex()
{
    return Set("global.fi", 0) + "crfind:\n" + CallValue("script_get_name", {Index()}) + PushText("string_insert") +
           "set.v.v eq\nbt crfound\n" + Increment("global.fi") + "b crfind\ncrfound:\n";
}

constexpr int kBadInsert = 100000, kVictim = 100002;

struct Row {
    const char* key;
    std::string code;  // leaves one value pushed
    const char* message;
};

const char* const kFirst = "string_insert argument 1 incorrect type (undefined) expecting a String (TWGS)";
const char* const kThird = "string_insert argument 3 incorrect type (undefined) expecting a Number (TWGI32)";

std::vector<Row> Rows()
{
    const std::vector<std::string> first = {Undefined(), PushText("abc"), PushInt(1)};
    const std::vector<std::string> two = {PushText("a"), PushText("b")};
    const auto withToString = [](const std::string& pushFunction) {
        return CallValue("@@NewObject@@", {PushText("toString"), pushFunction});
    };
    return {
        {"by name", CallValue("string_insert", first), kFirst},
        {"by name short", AfterText(CallValue("string_insert", two)), kThird},
        {"index", CallV(Index(), first), kFirst},
        {"index short", AfterText(CallV(Index(), two)), kThird},
        {"function object", CallV(PushVar("global.f"), first), kFirst},
        {"function object short", AfterText(CallV(PushVar("global.f"), two)), kThird},
        {"bound method", CallV(PushVar("global.b"), first), kFirst},
        {"bound method short", AfterText(CallV(PushVar("global.b"), two)), kThird},
        {"script_execute", CallValue("script_execute", {Index(), Undefined(), PushText("abc"), PushInt(1)}), kFirst},
        {"script_execute short", AfterText(CallValue("script_execute", {Index(), PushText("a"), PushText("b")})), kThird},
        {"script_execute_ext",
         CallValue("script_execute_ext", {Index(), CallValue("array_create", {PushInt(1), Undefined()})}), kFirst},
        {"comparator index",
         CallValue("array_sort", {CallValue("array_create", {PushInt(2), PushInt(0)}), Index()}), kThird},
        {"comparator function object",
         CallValue("array_sort", {CallValue("array_create", {PushInt(2), PushInt(0)}), PushVar("global.f")}), kThird},
        {"toString over the built-in", CallValue("string", {withToString(PushVar("global.f"))}), kFirst},
        {"toString script", CallValue("string", {withToString(CallValue("method", {PushInt(-1), PushInt(kBadInsert)}))}),
         kFirst},
        {"destroy event", CallValue("instance_destroy", {PushInt(kVictim)}), kFirst},
    };
}

// Object 0 the controller (100001) finds the index, makes the function objects and runs the rows;
// object 1 a victim (100002) whose destroy event calls the built-in with a wrong argument.
Bytes RoadsGame(const std::vector<Row>& rows)
{
    GameDataWriter w;
    const std::string badInsert = CallValue("string_insert", {Undefined(), PushText("abc"), PushInt(1)});
    w.AddScript("bad_insert", Code(w, "pwl_Script_bad_insert", badInsert + "ret.v\n"));
    std::string step = FindIndex() + CallValue("method", {Undefined(), Index()}) + "pop.v.v global.f\n" +
                       CallValue("method", {CallValue("@@NewObject@@", {PushText("k"), PushInt(1)}), Index()}) +
                       "pop.v.v global.b\n";
    for (const Row& row : rows) step += Tried(row.key, row.code + "popz.v\n");
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", ResolveLabelOffsets(step + Call("game_end")))}};
    w.AddObject(ctl);
    ObjectDef victim;
    victim.name = "obj_victim";
    victim.events = {{1, 0, Code(w, "pwl_Object_obj_victim_Destroy_0", badInsert + "popz.v\n")}};
    w.AddObject(victim);
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0), At(1, kVictim, 20, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(BuiltinCallRoadsGameTest, EveryRoadNamesTheBuiltinAndItsOwnArgument)
{
    const std::vector<Row> rows = Rows();
    const EngineOutcome run = Play(RoadsGame(rows), {"m "}, GuardedErrorsApart(60, 300));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> want;
    for (const Row& row : rows) want.push_back("m " + std::string(row.key) + " " + row.message);
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
