// Three script paths: the order of a with-block's walk, the self a number below a
// called function value names, and code left at the engine's own depth from inside a block.
// Each row is a game of its own: the controller's first step makes three boxes, a struct and an
// array, its second runs the row, its third says who runs and ends the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class ScriptRoadsGameTest : public EngineGameTest {
protected:
    ScriptRoadsGameTest() : EngineGameTest("/tmp/pw_scriptroads_XXXXXX") {}
};

int g_labels = 0;

std::string With(const std::string& push, const std::string& body)
{
    const std::string l = "pz" + std::to_string(g_labels++);
    return push + "pushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}
std::string WithBoxes(const std::string& body) { return With("push.i 1\n", body); }
std::string WithStruct(const std::string& body)
{
    const std::string l = "pz" + std::to_string(g_labels++);
    return PushVar("global.st") + "pushenv struct " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l +
           "end:\n";
}

// try { tried } catch { say "p caught" }
std::string Tried(const std::string& tried)
{
    const std::string n = std::to_string(g_labels++);
    return "push.i -1\nconv.i.v\npush.i $pc" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb pn" + n + "\npc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" + Say("p caught") + "pn" + n +
           ":\n";
}

constexpr int kReport = 100000, kToString = 100001, kCompare = 100002, kOver = 100004, kRefs = 100005;

// with (global.c ? 1 : -9): the -9 arm runs on into the block's start, the other jumps to it.
std::string WithChosen(const std::string& body)
{
    const std::string n = std::to_string(g_labels++);
    return With(PushVar("global.c") + "conv.v.b\nbf pk" + n + "\npush.i 1\nb pj" + n + "\npk" + n + ":\npush.i -9\npj" + n +
                    ":\n",
                body);
}

// A value chosen by a branch, the two ways meeting just before whatever takes it.
std::string Chosen(int a, int b)
{
    const std::string n = std::to_string(g_labels++);
    return PushVar("global.c") + "conv.v.b\nbf pq" + n + "a\npush.i " + std::to_string(a) + "\nb pq" + n + "b\npq" + n +
           "a:\npush.i " + std::to_string(b) + "\npq" + n + "b:\n";
}

// with (...) where each arm of a choice on global.c pushes its own entries and both ways meet
// at the block: the true arm jumps there, the false arm runs on into it.
std::string WithEachArm(const std::string& whenTrue, const std::string& whenFalse, const std::string& body)
{
    const std::string n = std::to_string(g_labels++);
    return With(PushVar("global.c") + "conv.v.b\nbf pf" + n + "\n" + whenTrue + "b pj" + n + "\npf" + n + ":\n" + whenFalse +
                    "pj" + n + ":\n",
                body);
}

struct Row {
    std::string name;
    std::string code;                 // the controller's second step
    std::vector<std::string> expect;  // lines starting "p "
    int status = 0;
    std::string script = "";  // the body of script "refs"
};

Bytes RowGame(const Row& row)
{
    GameDataWriter w;
    w.AddScript("report", Code(w, "pwl_Script_report", SayWith("p report hp ", PushVar("self.hp"))));
    // A toString that returns from inside a with over the three boxes.
    w.AddScript("tostr", Code(w, "pwl_Script_tostr", WithBoxes(PushText("x") + "ret.v\n") + PushText("y") + "ret.v\n"));
    // An ascending comparator that returns from inside a with over the three boxes.
    w.AddScript("cmp", Code(w, "pwl_Script_cmp",
                            WithBoxes(PushVar("arguments.argument0") + PushVar("arguments.argument1") +
                                      "sub.v.v\nret.v\n") +
                                PushInt(0) + "ret.v\n"));
    w.AddScript("hnd", Code(w, "pwl_Script_hnd", Say("p handled") + PushInt(0) + "ret.v\n"));
    // A with over the number global.t holds, worked out here, then a line of its own.
    w.AddScript("over", Code(w, "pwl_Script_over",
                             ResolveLabelOffsets(With(PushVar("global.t") + "conv.v.i\n", SayWith("p in ", PushVar("self.tag"))) +
                                                 Say("p over") + PushInt(0) + "ret.v\n")));
    w.AddScript("refs", Code(w, "pwl_Script_refs", ResolveLabelOffsets(row.script + PushInt(0) + "ret.v\n")));
    std::string make;
    for (int k = 0; k < 3; ++k)
        make += CallValue("instance_create_depth", {PushInt(100), PushInt(80), PushInt(0), PushInt(1)}) +
                "pop.v.v global.b" + std::to_string(k + 1) + "\n";
    make += CallValue("@@NewObject@@", {PushText("tag"), PushText("st"), PushText("hp"), PushInt(7), PushText("toString"),
                                        PushInt(kToString) + PushInt(-1) + "call.i method 2\n"}) +
            "pop.v.v global.st\n";
    make += CallValue("array_create", {PushInt(3), PushInt(0)}) + "pop.v.v global.a\n" + SetElement("global.a", 0, 2) +
            SetElement("global.a", 1, 3) + SetElement("global.a", 2, 1);
    std::string step = IfEquals("self.s", 2, SayWith("p next self ", PushVar("self.tag")) + Call("game_end"));
    step += IfEquals("self.s", 1, Set("self.s", 2) + row.code + Say("p done"));
    step += IfEquals("self.s", 0, Set("self.s", 1) + make);
    // The draw and alarm events leave a with over the boxes when the row asks.
    const std::string leave = WithBoxes(SayWith("p left ", PushVar("self.tag")) + "exit.i\n");
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", PushText("ctl") + "pop.v.v self.tag\n" + Set("self.s", 0) +
                                                                  Set("self.hp", 1) + Set("global.dr", 0))},
                  {2, 0, Code(w, "pwl_Object_obj_ctl_Alarm_0", ResolveLabelOffsets(Say("p alarm") + leave))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", ResolveLabelOffsets(step))},
                  {8, 0, Code(w, "pwl_Object_obj_ctl_Draw_0",
                              ResolveLabelOffsets(IfEquals("global.dr", 1, Set("global.dr", 0) + Say("p draw") + leave)))}};
    w.AddObject(ctl);
    AddCreateObject(w, "obj_box", PushVar("self.id") + "call.i string 1\npop.v.v self.tag\n" + Set("self.hp", 3));
    AddCreateObject(w, "obj_maker", ResolveLabelOffsets(Say("p made") + leave));
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

std::string CallReport(const std::string& self) { return self + PushInt(kReport) + "callv.v 0\npopz.v\n"; }

// References whose instance kind the code works out from global.t: a read, and a store of 7
// by every order of a store's entries (the value on top of the kind, or the kind on top).
struct KindUse {
    const char* name;
    std::string code;
};
std::vector<KindUse> ComputedKindUses(const std::string& kindT)
{
    return {
        {"a read", kindT + "push.v self.hp popinst\npopz.v\n"},
        {"a store of a double on top", kindT + "push.d 7\npop.d.d self.hp popinst wide\n"},
        {"a store of an int on top", kindT + "push.i 7\npop.i.i self.hp popinst\n"},
        {"a store of an int64 on top", kindT + "push.i 7\nconv.i.l\npop.l.l self.hp popinst wide\n"},
        {"a store of a bool on top", kindT + "push.i 1\nconv.i.b\npop.b.b self.hp popinst\n"},
        {"a store of a text on top", kindT + "push.s \"x\"\npop.s.s self.hp popinst\n"},
        {"a store with the kind on top of a variable", "push.i 7\nconv.i.v\n" + kindT + "pop.v.v self.hp popinst\n"},
        {"a store with the kind on top of an int", "push.i 7\n" + kindT + "pop.v.i self.hp popinst\n"},
    };
}

// Each use with a computed -9 and -10 (and a -100009 given relative to 100000), at the top of
// the event, inside a with over one box, in a called script and over the entries a written
// kind would take: the number names no instance, so the use raises an error the event
// catches, and reads nothing below the kind.
void AddComputedKindRows(std::vector<Row>* rows, const std::vector<std::string>& done)
{
    auto add = [&](std::string name, std::string code, std::vector<std::string> expect, std::string script) {
        expect.insert(expect.end(), done.begin(), done.end());
        rows->push_back(Row{std::move(name), std::move(code), std::move(expect), 0, std::move(script)});
    };
    const std::string kindT = PushVar("global.t") + "conv.v.i\n";
    for (const int t : {-9, -10}) {
        const std::string set = Set("global.t", t);
        const std::string n = " with a computed " + std::to_string(t);
        for (const KindUse& use : ComputedKindUses(kindT)) {
            add(std::string(use.name) + n + " at the top of the event", set + Tried(use.code), {"p caught"}, "");
            add(std::string(use.name) + n + " inside a with",
                set + Tried(With(PushVar("global.b1") + "conv.v.i\n", SayWith("p w ", PushVar("self.tag")) + use.code)),
                {"p w 100002", "p caught"}, "");
            add(std::string(use.name) + n + " in a script", set + Tried(PushInt(-1) + PushInt(kRefs) + "callv.v 0\npopz.v\n"),
                {"p caught"}, use.code);
            // What a written kind would hold lies below: the worked-out one leaves it there.
            const std::string below = t == -9 ? PushVar("global.st") : PushVar("global.st") + PushText("hp");
            const std::string off = t == -9 ? "popz.v\n" : "popz.v\npopz.v\n";
            add(std::string(use.name) + n + " over what a written kind holds",
                set + PushInt(3) + PushVar("global.st") + "pop.v.v stacktop.hp\n" + Tried(below + use.code + off) +
                    SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
                {"p caught", "p r 3"}, "");
        }
        // The value chosen by a branch, so the ways meet between the kind and the store.
        const std::string hp3 = PushInt(3) + PushVar("global.st") + "pop.v.v stacktop.hp\n";
        const std::string readHp = SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n");
        const std::string chosenStore = kindT + Chosen(5, 6) + "pop.i.i self.hp popinst\n";
        add("a store of a chosen value" + n + " at the top of the event", set + Set("global.c", 1) + Tried(chosenStore), {"p caught"},
            "");
        const std::string below = t == -9 ? PushVar("global.st") : PushVar("global.st") + PushText("hp");
        const std::string off = t == -9 ? "popz.v\n" : "popz.v\npopz.v\n";
        add("a store of a chosen value" + n + " over what a written kind holds",
            set + Set("global.c", 1) + hp3 + Tried(below + chosenStore + off) + readHp, {"p caught", "p r 3"}, "");
        // The caller's own written kind and its entries lie beneath the called script's frame.
        const std::string caller = t == -9 ? PushVar("global.st") + "push.i -9\n" : PushVar("global.st") + PushText("hp") + "push.e -10\n";
        add("a store of a chosen value" + n + " in a script called above a written kind",
            set + Set("global.c", 1) + hp3 +
                Tried(caller + PushInt(-1) + PushInt(kRefs) + "callv.v 0\npopz.v\n" +
                      (t == -9 ? "push.v self.hp popinst\n" : "push.v self.x popinst\n") + "popz.v\n") +
                readHp,
            {"p caught", "p r 3"}, chosenStore);
    }
    const std::string relative = PushVar("global.t") + "conv.v.i\n";
    add("a read with a computed -100009 given relative", Set("global.t", -100009) + Tried(relative + "push.v self.hp popinst relid\npopz.v\n"),
        {"p caught"}, "");
    add("a store with a computed -100009 given relative",
        Set("global.t", -100009) + Tried(relative + "push.i 7\npop.i.i self.hp popinst relid\n"), {"p caught"}, "");
}

// A written -9 and the struct below it, held under a loop that turns the values above them:
// the with-block and a store and a read through the popped -9 still take the struct, however
// often the walks saw the loop's start change.
void AddHeldUnderATurningLoopRows(std::vector<Row>* rows, const std::vector<std::string>& done)
{
    for (int window = 6; window <= 20; ++window) {
        const std::string struct9 = PushVar("global.st") + "push.i -9\n";
        std::vector<std::string> expect = {"p w st", "p r 5"};
        expect.insert(expect.end(), done.begin(), done.end());
        rows->push_back({"a with, a store and a read through a written -9 held under a loop turning " + std::to_string(window) +
                             " values",
                         With(struct9 + TurningValues(window), SayWith("p w ", PushVar("self.tag"))) + "push.i 5\nconv.i.v\n" +
                             struct9 + TurningValues(window) + "pop.v.v self.hp popinst\n" +
                             SayWith("p r ", struct9 + TurningValues(window) + "push.v self.hp popinst\n"),
                         expect});
    }
}

std::vector<Row> Rows()
{
    const std::string tag = SayWith("p w ", PushVar("self.tag"));
    const std::vector<std::string> done = {"p done", "p next self ctl"};
    const std::vector<std::string> exited = {"p next self ctl"};
    // A controller that takes itself out steps no more: the game ends in the same step.
    const std::string ends = Call("game_end");
    auto with = [&](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    return {
        // ---- the self below a called function value
        {"callv -1 after the caller destroyed itself", Call("instance_destroy") + CallReport(PushInt(-1)) + ends,
         {"p report hp 1", "p done"}},
        {"callv -1 after the caller deactivated itself",
         Call("instance_deactivate_object", {PushVar("self.id")}) + CallReport(PushInt(-1)) + ends,
         {"p report hp 1", "p done"}},
        {"callv -2 in a with over a box, the caller destroyed first",
         Call("instance_destroy") + With(PushVar("global.b1") + "conv.v.i\n", CallReport(PushInt(-2))) + ends,
         {"p report hp 1", "p done"}},
        {"callv with a real past 32 bits naming box 1 by its low word",
         CallReport("push.d 4295067298\nconv.d.v\n"), with({"p report hp 3"}, done)},
        {"callv with a string below", CallReport(PushText("100002")), with({"p report hp 1"}, done)},
        // ---- the walk's order
        {"nested withs over the same three boxes",
         WithBoxes(SayWith("p o ", PushVar("self.tag")) + WithBoxes(SayWith("p i ", PushVar("self.tag")))),
         with({"p o 100004", "p i 100004", "p i 100003", "p i 100002", "p o 100003", "p i 100004", "p i 100003",
               "p i 100002", "p o 100002", "p i 100004", "p i 100003", "p i 100002"},
              done)},
        {"a box made this step before the block is walked first",
         CallValue("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(1)}) + "popz.v\n" + WithBoxes(tag),
         with({"p w 100005", "p w 100004", "p w 100003", "p w 100002"}, done)},
        {"the rest deactivated at the first visit",
         WithBoxes(tag + IfEquals("self.id", 100004, Call("instance_deactivate_object", {PushInt(1)}))),
         with({"p w 100004", "p w 100003", "p w 100002"}, done)},
        // ---- code left at the engine's depth
        {"exit inside a struct's with", WithStruct(tag + "exit.i\n"), with({"p w st"}, exited)},
        {"ret inside a struct's with", WithStruct(tag + PushInt(5) + "ret.v\n"), with({"p w st"}, exited)},
        {"exit inside nested withs over three", WithBoxes(WithBoxes(tag + "exit.i\n")), with({"p w 100004"}, exited)},
        {"ret inside a with inside a struct's with", WithStruct(WithBoxes(tag + PushInt(5) + "ret.v\n")),
         with({"p w 100004"}, exited)},
        {"exit inside a with in a draw event", Set("global.dr", 1), {"p done", "p draw", "p left 100004", "p next self ctl"}},
        {"exit inside a with in an alarm event", "push.i 1\nconv.i.v\npush.i 0\npop.v.v self.alarm[]\n",
         {"p done", "p alarm", "p left 100004", "p next self ctl"}},
        {"exit inside a with in a create event run by instance_create",
         CallValue("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(2)}) + "popz.v\n",
         {"p made", "p left 100004", "p done", "p next self ctl"}},
        // The room change asked at the first visit: the walk still ends its list, then the game ends.
        {"all during a room change", With("push.i -3\n", tag + IfEquals("self.id", 100004, Call("room_restart"))) + ends,
         {"p w 100004", "p w 100003", "p w 100002", "p w ctl", "p done"}},
        // Two made strings as arguments of a call whose self names nothing: the refused call
        // frees them (a leak report at exit under the sanitizer build says otherwise).
        {"callv refused with made-string arguments, handled",
         PushInt(100003) + PushInt(-1) + "call.i method 2\ncall.i exception_unhandled_handler 1\npopz.v\n" +
             Call("instance_destroy", {PushVar("global.b1")}) + PushText("aa") + PushVar("self.tag") + "add.v.v\n" +
             PushText("bb") + PushVar("self.tag") + "add.v.v\n" + PushVar("global.b1") + PushInt(kReport) +
             "callv.v 2\npopz.v\n",
         {"p handled"}},
        // An error nobody handles ends the game from inside the block.
        {"an unhandled error inside a with over three", WithBoxes(tag + PushVar("self.nothing_here") + "popz.v\n"),
         {"p w 100004"}, 1},
        {"an unhandled error inside a with over one id",
         With(PushVar("global.b1") + "conv.v.i\n", tag + PushVar("self.nothing_here") + "popz.v\n"), {"p w 100002"}, 1},
        {"a caught error inside a with over one id read from a variable",
         Tried(With(PushVar("global.b1") + "conv.v.i\n", tag + PushVar("self.nothing_here") + "popz.v\n")),
         with({"p w 100002", "p caught"}, done)},
        {"a caught error inside a with over one id given straight",
         Tried(With("push.i 100002\n", tag + PushVar("self.nothing_here") + "popz.v\n")), with({"p w 100002", "p caught"}, done)},
        {"a caught error inside a with over three", Tried(WithBoxes(tag + PushVar("self.nothing_here") + "popz.v\n")),
         with({"p w 100004", "p caught"}, done)},
        {"a caught refused callv with made-string arguments",
         Tried(Call("instance_destroy", {PushVar("global.b1")}) + PushText("aa") + PushVar("self.tag") + "add.v.v\n" +
               PushVar("global.b1") + PushInt(kReport) + "callv.v 1\npopz.v\n"),
         with({"p caught"}, done)},
        // The target read from a variable and taken as an int, as a with over a variable is.
        {"exit inside a with over one id read from a variable",
         With(PushVar("global.b1") + "conv.v.i\n", tag + "exit.i\n"), with({"p w 100002"}, exited)},
        {"ret inside a with over one id read from a variable",
         With(PushVar("global.b1") + "conv.v.i\n", tag + PushInt(5) + "ret.v\n"), with({"p w 100002"}, exited)},
        {"exit inside a with over three read from a variable",
         PushInt(1) + "pop.v.v global.o\n" + With(PushVar("global.o") + "conv.v.i\n", tag + "exit.i\n"),
         with({"p w 100004"}, exited)},
        {"callv of NaN below", CallReport("push.d nan\nconv.d.v\n"), with({"p report hp 1"}, done)},
        {"a struct's toString returning from a with", SayWith("p s ", PushVar("global.st")), with({"p s x"}, done)},
        // ---- a with over a number worked out at run time that happens to be -9 names nothing,
        // whatever lies below it on the stack; a -9 the code writes before the block takes
        // the value below it, however the -9 is written.
        {"computed -9 at the top of the event", Set("global.t", -9) + With(PushVar("global.t") + "conv.v.i\n", tag), done},
        {"computed -9 inside a with over three",
         Set("global.t", -9) + WithBoxes(With(PushVar("global.t") + "conv.v.i\n", SayWith("p in ", PushVar("self.tag"))) + tag),
         with({"p w 100004", "p w 100003", "p w 100002"}, done)},
        {"computed -9 inside a struct's with",
         Set("global.t", -9) + WithStruct(With(PushVar("global.t") + "conv.v.i\n", SayWith("p in ", PushVar("self.tag"))) + tag),
         with({"p w st"}, done)},
        {"computed -9 in a called script", Set("global.t", -9) + PushInt(-1) + PushInt(kOver) + "callv.v 0\npopz.v\n",
         with({"p over"}, done)},
        {"computed -9 from a real", With("push.d -9\nconv.d.i\n", tag), done},
        {"computed -9 from a text", With(PushText("-9") + "conv.v.i\n", tag), done},
        {"computed -9 from a ternary", Set("global.c", 0) + WithChosen(tag), done},
        {"computed 1 from a ternary whose other arm is -9", Set("global.c", 1) + WithChosen(tag),
         with({"p w 100004", "p w 100003", "p w 100002"}, done)},
        // Every way into the block writes its own -9 over its own value: each value is held.
        {"each arm writes its -9 over a value (true)",
         Set("global.c", 1) + WithEachArm(PushVar("global.b2") + "push.i -9\n", PushVar("global.st") + "push.i -9\n", tag),
         with({"p w 100003"}, done)},
        {"each arm writes its -9 over a value (false)",
         Set("global.c", 0) + WithEachArm(PushVar("global.b2") + "push.i -9\n", PushVar("global.st") + "push.e -9\n", tag),
         with({"p w st"}, done)},
        // A text held is no target, whichever way brought it (under the sanitizer, one left on
        // the stack is a leak at the end).
        {"each arm writes its -9 over a text (true)",
         Set("global.c", 1) + Tried(WithEachArm(PushText("a") + "push.i -9\n", PushText("b") + "push.i -9\n", tag)),
         with({"p caught"}, done)},
        {"each arm writes its -9 over a text (false)",
         Set("global.c", 0) + Tried(WithEachArm(PushText("a") + "push.i -9\n", PushText("b") + "push.i -9\n", tag)),
         with({"p caught"}, done)},
        // The way back of a loop writes its own -9 over another value: both ways agree.
        {"a loop whose way back writes its -9 over another value",
         Set("global.k", 0) + With(PushVar("global.st") + "push.i -9\nploop:\n", tag) + Increment("global.k") +
             IfEquals("global.k", 1, PushVar("global.b2") + "push.i -9\nb ploop\n"),
         with({"p w st", "p w 100003"}, done)},
        {"a jump between a written -9 and the block",
         With(PushVar("global.st") + "push.i -9\nb pjump\npjump:\n", tag), with({"p w st"}, done)},
        {"-9 written as an int operand", With(PushVar("global.b2") + "push.i -9\n", tag), with({"p w 100003"}, done)},
        {"-9 written as a short", With(PushVar("global.b2") + "push.e -9\n", tag), with({"p w 100003"}, done)},
        {"-9 written as a short immediate", With(PushVar("global.st") + "push.i.e -9\n", tag), with({"p w st"}, done)},
        {"a comparator returning from a with still sorts",
         Call("array_sort", {PushVar("global.a"), PushInt(kCompare) + PushInt(-1) + "call.i method 2\n"}) +
             SayWith("p a ", PushVar("global.a")),
         with({"p a [ 1,2,3 ]"}, done)},
        // ---- an instance kind the code writes before the reference takes the entries below it,
        // however it is written and whatever the order of a store's entries.
        {"a read through a -9 written as an int operand", SayWith("p r ", PushVar("global.st") + "push.i -9\npush.v self.hp popinst\n"),
         with({"p r 7"}, done)},
        {"a read through a -9 written as a short", SayWith("p r ", PushVar("global.st") + "push.e -9\npush.v self.hp popinst\n"),
         with({"p r 7"}, done)},
        {"a read through a -9 written as a short immediate",
         SayWith("p r ", PushVar("global.st") + "push.i.e -9\npush.v self.hp popinst\n"), with({"p r 7"}, done)},
        {"a read through a -100009 written relative",
         SayWith("p r ", PushVar("global.st") + "push.i -100009\npush.v self.hp popinst relid\n"), with({"p r 7"}, done)},
        {"a read through a written -10", SayWith("p r ", PushVar("global.st") + PushText("hp") + "push.i -10\npush.v self.x popinst\n"),
         with({"p r 7"}, done)},
        {"a store of an int on top of a written -9",
         PushVar("global.st") + "push.i.e -9\npush.i 5\npop.i.i self.hp popinst\n" + SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 5"}, done)},
        {"a store of a text on top of a written -9",
         PushVar("global.st") + "push.i -9\npush.s \"v\"\npop.s.s self.hp popinst\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r v"}, done)},
        {"a store with a written -9 on top",
         "push.i 5\nconv.i.v\n" + PushVar("global.st") + "push.i -9\npop.v.v self.hp popinst\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 5"}, done)},
        {"a store of an int on top of a written -10",
         PushVar("global.st") + PushText("hp") + "push.e -10\npush.i 5\npop.i.i self.x popinst\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 5"}, done)},
        // The value a choice gives, on top of a written -9: the code's two ways meet at the store.
        {"a store of a chosen value on top of a written -9",
         Set("global.c", 1) + PushVar("global.st") + "push.i -9\n" + PushVar("global.c") +
             "conv.v.b\nbf pv0\npush.i 5\nb pv1\npv0:\npush.i 6\npv1:\npop.i.i self.hp popinst\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 5"}, done)},
        {"a store of a chosen value on top of a written -10",
         Set("global.c", 0) + PushVar("global.st") + PushText("hp") + "push.e -10\n" + Chosen(5, 6) + "pop.i.i self.x popinst\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 6"}, done)},
        {"a store of a chosen value on top of a written -9 in a script",
         Set("global.c", 0) + PushInt(-1) + PushInt(kRefs) + "callv.v 0\npopz.v\n" +
             SayWith("p r ", PushVar("global.st") + "push.v stacktop.hp\n"),
         with({"p r 6"}, done), 0, PushVar("global.st") + "push.i -9\n" + Chosen(5, 6) + "pop.i.i self.hp popinst\n"},
    };
}

TEST_F(ScriptRoadsGameTest, WithWalksCallSelvesAndLeavingCodeAtTheEnginesDepth)
{
    const EngineRunOptions options = GuardedErrorsApart(60, 300);
    std::vector<Row> rows = Rows();
    AddComputedKindRows(&rows, {"p done", "p next self ctl"});
    AddHeldUnderATurningLoopRows(&rows, {"p done", "p next self ctl"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EngineOutcome run = Play(RowGame(row), {"p "}, options);
        // A crash or a sanitizer report shows in the engine's own words.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.all.substr(run.all.size() > 3000 ? run.all.size() - 3000 : 0);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.lines, row.expect);
    }
}

}  // namespace
