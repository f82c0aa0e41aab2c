// Code that a built-in runs for the game (a destroy event, a parent's event, a user event, a
// comparator, a script run by name, a toString, a create event) reads lone values as any other
// code does: a with-block's held target, a number below a called function value, built-in
// variables whose setters read the value given. Its errors name what they name in the game's own
// code, and the built-in that ran it still has the texts it read before. Each table is a game run
// by the engine binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class NestedRunsGameTest : public EngineGameTest {
protected:
    NestedRunsGameTest() : EngineGameTest("/tmp/pw_nestedruns_XXXXXX") {}
};

int g_labels = 0;
std::string NewLabel() { return "nr" + std::to_string(g_labels++); }

// show_debug_message(global.road + " " + what + " " + text), the text pushed by `pushText`. A
// text goes in as it is: string() quotes texts inside a toString.
std::string Keyed(const std::string& what, const std::string& pushText)
{
    return PushVar("global.road") + PushText(" " + what + " ") + "add.v.v\n" + pushText +
           "add.v.v\ncall.i show_debug_message 1\npopz.v\n";
}
// show_debug_message(text + t), the text t pushed by `pushText`.
std::string SayWithText(const std::string& text, const std::string& pushText)
{
    return PushText(text) + pushText + "add.v.v\ncall.i show_debug_message 1\npopz.v\n";
}
std::string AsText(const std::string& pushValue) { return pushValue + "call.i string 1\n"; }

// try { tried } catch (e) { show_debug_message(global.road + " " + what + " caught " + e.message) }
std::string TriedKeyed(const std::string& what, const std::string& tried)
{
    const std::string n = NewLabel();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npop.v.v global.caught\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           Keyed(what + " caught", PushVar("global.caught") + PushVar("stacktop.message")) + "n" + n + ":\n";
}

// with (global.t) { body }, the target held in a variable.
std::string HeldWith(const std::string& body)
{
    const std::string l = NewLabel();
    return PushVar("global.t") + "push.i -9\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l +
           "end:\n";
}

constexpr int kReport = 100000, kReads = 100001;

// The lone-value reads, each keyed by the road it runs on.
std::string Reads()
{
    return TriedKeyed("held", Set("global.t", 100002) + HeldWith(Keyed("held ran", PushVar("self.tag")))) +
           TriedKeyed("callv", PushInt(100002) + PushInt(kReport) + "callv.v 0\npopz.v\n") +
           TriedKeyed("callv self", PushInt(-1) + PushInt(kReport) + "callv.v 0\npopz.v\n") +
           TriedKeyed("blend", Set("self.image_blend", 255) + Keyed("blend", AsText(PushVar("self.image_blend")))) +
           TriedKeyed("page size", Set("builtin.font_texture_page_size", 512) +
                                       Keyed("page size", AsText(PushVar("builtin.font_texture_page_size")))) +
           TriedKeyed("blend text", PushText("abc") + "pop.v.v self.image_blend\n");
}

// with (id) { body }
std::string Straight(int id, const std::string& body)
{
    const std::string l = NewLabel();
    return "push.i " + std::to_string(id) + "\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l +
           "end:\n";
}

std::string Road(const std::string& road, const std::string& code)
{
    return PushText("m " + road) + "pop.v.v global.road\n" + code;
}

// Object 0 the controller (100001) reads in its own step, then runs the reads by each road;
// objects 1 two boxes (100002, 100003), 2 a victim (100004), 3 a parent whose step reads,
// 4 its child (100005), 5 an object whose create event reads.
Bytes RoadsGame()
{
    GameDataWriter w;
    w.AddScript("report", Code(w, "pwl_Script_report", Keyed("callv ran", PushVar("self.tag"))));
    w.AddScript("reads", Code(w, "pwl_Script_reads", ResolveLabelOffsets(Reads() + PushInt(0) + "ret.v\n")));
    const std::string tagged = PushVar("self.id") + "call.i string 1\npop.v.v self.tag\n";
    const std::string toString =
        CallValue("@@NewObject@@", {PushText("toString"), CallValue("method", {PushInt(-1), PushInt(kReads)})});
    const std::string step =
        Road("top", Reads()) + Road("destroy", Straight(100004, Call("instance_destroy"))) +
        Road("user", Call("event_user", {PushInt(0)})) +
        Road("sort", Call("array_sort", {CallValue("array_create", {PushInt(2), PushInt(0)}), PushInt(kReads)})) +
        Road("execute", Call("script_execute", {PushInt(kReads)})) + Road("tostring", Call("string", {toString})) +
        Road("create", Call("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(5)}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", PushText("ctl") + "pop.v.v self.tag\n" + Set("self.s", 0))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("self.s", 1, Say("m end") + Call("game_end")) +
                                                  IfEquals("self.s", 0, Set("self.s", 1) + step)))},
                  {7, 10, Code(w, "pwl_Object_obj_ctl_Other_10", ResolveLabelOffsets(Reads()))}};
    w.AddObject(ctl);
    AddCreateObject(w, "obj_box", tagged);
    ObjectDef victim;
    victim.name = "obj_victim";
    victim.events = {{0, 0, Code(w, "pwl_Object_obj_victim_Create_0", tagged)},
                     {1, 0, Code(w, "pwl_Object_obj_victim_Destroy_0", ResolveLabelOffsets(Reads()))}};
    w.AddObject(victim);
    ObjectDef parent;
    parent.name = "obj_parent";
    parent.events = {{3, 0, Code(w, "pwl_Object_obj_parent_Step_0", ResolveLabelOffsets(Reads()))}};
    w.AddObject(parent);
    ObjectDef child;
    child.name = "obj_child";
    child.parent = 3;
    child.events = {{0, 0, Code(w, "pwl_Object_obj_child_Create_0", tagged + Set("self.done", 0))},
                    {3, 0, Code(w, "pwl_Object_obj_child_Step_0",
                                ResolveLabelOffsets(IfEquals("self.done", 0, Set("self.done", 1) +
                                                                                 Road("inherited", Call("event_inherited")))))}};
    w.AddObject(child);
    ObjectDef made;
    made.name = "obj_made";
    made.events = {{0, 0, Code(w, "pwl_Object_obj_made_Create_0", ResolveLabelOffsets(tagged + Reads()))}};
    w.AddObject(made);
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0), At(1, 100002, 20, 0), At(1, 100003, 40, 0), At(2, 100004, 60, 0),
                         At(4, 100005, 80, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

std::string Summary(const EngineOutcome& run)
{
    std::string s;
    for (const std::string& l : run.lines) s += "[" + l + "] ";
    return s + "status " + std::to_string(run.status);
}

// Every road reads what the game's own step reads, and an error there names what it names in
// the step. Built-ins called with no arguments made the reads find nothing; the others named
// themselves in the setter's error.
TEST_F(NestedRunsGameTest, CodeRunByABuiltinReadsLoneValuesAsTheGameDoes)
{
    const EngineOutcome run = Play(RoadsGame(), {"m "}, GuardedErrorsApart(60, 300));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all;
    const std::string textError = "m top blend text caught ";
    std::string topMessage;
    for (const std::string& l : run.lines)
        if (l.rfind(textError, 0) == 0) topMessage = l.substr(textError.size());
    EXPECT_NE(topMessage.find("incorrect type (string) expecting a Number (TWGU32)"), std::string::npos) << Summary(run);
    // A comparator runs as often as the sort needs: each line counts once.
    const std::set<std::string> got(run.lines.begin(), run.lines.end());
    // Each road and the instance its code runs as.
    const std::pair<const char*, const char*> roads[] = {
        {"top", "ctl"},  {"destroy", "100004"}, {"inherited", "100005"}, {"user", "ctl"},
        {"sort", "ctl"}, {"execute", "ctl"},    {"tostring", "ctl"},     {"create", "100006"}};
    for (const auto& [road, self] : roads) {
        const std::string k = "m " + std::string(road) + " ";
        const std::vector<std::string> expected = {k + "held ran 100002", k + "callv ran 100002",
                                                   k + "callv ran " + self,   k + "blend 255",
                                                   k + "page size 512",       k + "blend text caught " + topMessage};
        std::vector<std::string> lines;
        for (const std::string& l : got)
            if (l.rfind(k, 0) == 0) lines.push_back(l);
        std::vector<std::string> want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lines, want) << road << "\n" << Summary(run);
    }
}

// A built-in that read a text, then ran a toString to read the next one, still has the first
// text as it read it, also when the toString's own built-ins grew the text store; and it still
// names itself when a later argument is wrong.
TEST_F(NestedRunsGameTest, TextsReadBeforeANestedRunStayAsRead)
{
    constexpr int kPlain = 100000, kGrowing = 100001, kLong = 100002;
    const auto withText = [](int script) {
        return CallValue("@@NewObject@@", {PushText("toString"), CallValue("method", {PushInt(-1), PushInt(script)})});
    };
    struct Row {
        const char* name;
        std::string code;  // leaves the text said after "m got "
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"a toString that returns a text", CallValue("string_insert", {PushInt(12345), withText(kPlain), PushInt(1)}),
         "12345ab"},
        {"a toString whose built-ins read a long text",
         CallValue("string_insert", {PushInt(12345), withText(kGrowing), PushInt(1)}), "12345ab"},
        {"a later argument of the wrong kind",
         CallValue("string_insert", {PushInt(12345), withText(kPlain), PushText("x")}),
         "caught string_insert argument 3 incorrect type (string) expecting a Number (TWGI32)"},
    };
    for (const Row& row : rows) {
        GameDataWriter w;
        w.AddScript("plain", Code(w, "pwl_Script_plain", PushText("ab") + "ret.v\n"));
        // Reads a struct's long text as an argument, which takes a new block of the text store.
        w.AddScript("growing", Code(w, "pwl_Script_growing",
                                    Call("string_pos", {PushText("q"), withText(kLong)}) + PushText("ab") + "ret.v\n"));
        w.AddScript("long", Code(w, "pwl_Script_long", CallValue("string_repeat", {PushText("x"), PushInt(4000)}) + "ret.v\n"));
        const std::string n = NewLabel();
        const std::string tried =
            "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" +
            SayWithText("m got ", row.code) + "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
            ":\npop.v.v global.caught\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
            SayWithText("m got caught ", PushVar("global.caught") + PushVar("stacktop.message")) + "n" + n + ":\n";
        AddLoneObject(w, "obj_ctl", 3, 0, "Step_0", ResolveLabelOffsets(tried + Call("game_end")));
        const EngineOutcome run = Play(w.Build(), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"m got " + row.expected}) << row.name << "\n" << Summary(run);
    }
}

}  // namespace
