// The targets of a with-block, given straight and held in a variable. A number read from a
// variable entry must name what the same number names given straight: self and other taken as
// they are (a deactivated instance running its own code, or a struct), the errors of global
// and local, an object, an id, all and none. A struct is itself either way; anything else held
// in a variable is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class WithTargetsGameTest : public EngineGameTest {
protected:
    WithTargetsGameTest() : EngineGameTest("/tmp/pw_withtargets_XXXXXX") {}
};

int g_labels = 0;
std::string NewLabel() { return "w" + std::to_string(g_labels++); }

// show_debug_message(text + " self " + string(self.tag) + " other " + string(other.tag))
std::string SaySelfOther(const std::string& text)
{
    return PushText(text + " self ") + PushVar("self.tag") + "call.i string 1\nadd.v.v\n" + PushText(" other ") +
           "add.v.v\n" + PushVar("other.tag") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// with (<target>) { body }: `push` leaves the target for "pushenv", whose operand starts with
// `flag` ("struct " for a struct on the stack).
std::string With(const std::string& push, const std::string& flag, const std::string& body)
{
    const std::string l = NewLabel();
    return push + "pushenv " + flag + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

// try { tried } catch (e) { show_debug_message(key + " caught " + e.message) }
std::string TriedSaying(const std::string& key, const std::string& tried)
{
    const std::string n = NewLabel();
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npop.v.v global.caught\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           SayWith(key + " caught ", PushVar("global.caught") + PushVar("stacktop.message")) + "n" + n + ":\n";
}

// Who runs a block: self and other, by tag. The controller is "ctl", the boxes of object 1 go by
// their ids 100002 and 100003, object 2's one instance 100004 is put to sleep first, the struct
// is "st".
struct Where {
    std::string self, other;
    bool ctlAwake;
};
using Runs = std::vector<std::pair<std::string, std::string>>;  // (self, other) of each run

struct Target {
    const char* name;
    std::string straight;  // pushes the target for "pushenv"
    const char* flag;      // of the straight "pushenv"
    std::string stored;    // pushes the value a variable holds
    Runs (*runs)(const Where&);
    const char* straightError;  // caught text, or nullptr
    const char* storedError;
};

Target Number(const char* name, int n, Runs (*runs)(const Where&), const char* error = nullptr)
{
    // Games keep their numbers as reals.
    return {name, "push.i " + std::to_string(n) + "\n", "", "push.d " + std::to_string(n) + "\nconv.d.v\n", runs,
            error, error};
}

// A real a variable holds beside the number it names given straight.
Target Held(const char* name, int n, const char* real, Runs (*runs)(const Where&), const char* error = nullptr)
{
    return {name, "push.i " + std::to_string(n) + "\n", "", std::string("push.d ") + real + "\nconv.d.v\n", runs,
            error, error};
}

Runs None(const Where&) { return {}; }
Runs Self(const Where& w) { return {{w.self, w.self}}; }
Runs Boxes(const Where& w) { return {{"100002", w.self}, {"100003", w.self}}; }

const std::vector<Target>& Targets()
{
    static const std::vector<Target> targets = {
        Number("self", -1, Self),
        Number("self6", -6, Self),
        Number("other", -2, [](const Where& w) { return Runs{{w.other, w.self}}; }),
        Number("all", -3,
               [](const Where& w) {
                   Runs r = Boxes(w);
                   if (w.ctlAwake) r.push_back({"ctl", w.self});
                   return r;
               }),
        Number("noone", -4, None),
        Number("global", -5, None, "Cannot use global in with statement"),
        Number("local", -7, None, "Cannot use local in with statement"),
        Number("object1", 1, Boxes),
        Number("object0", 0, [](const Where& w) { return w.ctlAwake ? Runs{{"ctl", w.self}} : Runs{}; }),
        Number("id", 100003, [](const Where& w) { return Runs{{"100003", w.self}}; }),
        Number("ctlid", 100001, [](const Where& w) { return w.ctlAwake ? Runs{{"ctl", w.self}} : Runs{}; }),
        Number("sleeperid", 100004, None),
        // A held number is read as an argument is: its low 32 bits, and 0 for no number at all.
        Held("wrapped_object1", 1, "4294967297", Boxes),
        Held("wrapped_self", -1, "4294967295", Self),
        Held("wrapped_global", -5, "4294967291", None, "Cannot use global in with statement"),
        Held("wrapped_id", 100003, "4295067299", [](const Where& w) { return Runs{{"100003", w.self}}; }),
        Held("nan", 0, "nan", [](const Where& w) { return w.ctlAwake ? Runs{{"ctl", w.self}} : Runs{}; }),
        Held("inf", 0, "-inf", [](const Where& w) { return w.ctlAwake ? Runs{{"ctl", w.self}} : Runs{}; }),
        {"struct", PushVar("global.st"), "struct ", PushVar("global.st"),
         [](const Where& w) { return Runs{{"st", w.self}}; }, nullptr, nullptr},
        {"text", PushText("text"), "struct ", PushText("text"), None, "FOo", "invalid with reference"},
        {"undefined", CallValue("variable_global_get", {PushText("nothing_here")}), "struct ",
         CallValue("variable_global_get", {PushText("nothing_here")}), None, "FOo", "invalid with reference"},
    };
    return targets;
}

// Where each table runs: in the controller's own step, inside a with over box 100002, inside a
// with over the struct.
struct Around {
    const char* name;
    std::string push;
    const char* flag;
    std::string self;  // other is the controller in each
};
const std::vector<Around>& Arounds()
{
    static const std::vector<Around> arounds = {
        {"step", "", "", "ctl"},
        {"box", "push.i 100002\n", "", "100002"},
        {"struct", PushVar("global.st"), "struct ", "st"},
    };
    return arounds;
}

const char* const kForms[] = {"straight", "stored"};

std::string Key(const std::string& phase, const Around& around, const Target& t, const std::string& form)
{
    return "m " + phase + "." + around.name + "." + t.name + "." + form;
}

// Every target in both forms, each tried, then self and other said again.
std::string Table(const std::string& phase, const Around& around)
{
    std::string out;
    for (const Target& t : Targets()) {
        for (const std::string form : kForms) {
            const std::string key = Key(phase, around, t, form);
            const std::string block =
                form == "straight"
                    ? With(t.straight, t.flag, SaySelfOther(key + " ran"))
                    : t.stored + "pop.v.v global.t\n" +
                          With(PushVar("global.t") + "push.i -9\n", "", SaySelfOther(key + " ran"));
            out += TriedSaying(key, block) + SaySelfOther(key + " after");
        }
    }
    return around.push.empty() ? out : With(around.push, around.flag, out);
}

std::vector<std::string> Expected(const std::string& phase, const Around& around, const Target& t,
                                  const std::string& form)
{
    const std::string key = Key(phase, around, t, form);
    const Where where{around.self, "ctl", phase == "awake"};
    std::vector<std::string> lines;
    for (const auto& [self, other] : t.runs(where)) lines.push_back(key + " ran self " + self + " other " + other);
    if (const char* error = form == "straight" ? t.straightError : t.storedError)
        lines.push_back(key + " caught " + error);
    lines.push_back(key + " after self " + where.self + " other " + where.other);
    return lines;
}

// The controller (object 0, id 100001) runs every table in its first step, first awake, then
// again after deactivating itself: its code goes on with a self that sleeps.
Bytes TargetsGame()
{
    GameDataWriter w;
    const std::string tagById = PushVar("self.id") + "call.i string 1\npop.v.v self.tag\n";
    std::string step = Call("instance_deactivate_object", {PushInt(100004)}) +
                       "call.i @@NewObject@@ 0\npop.v.v global.st\n" +
                       With(PushVar("global.st"), "struct ", PushText("st") + "pop.v.v self.tag\n");
    for (const Around& around : Arounds()) step += Table("awake", around);
    step += Call("instance_deactivate_object", {PushVar("self.id")});
    for (const Around& around : Arounds()) step += Table("asleep", around);
    step += Call("game_end");
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    const std::string create = PushText("ctl") + "pop.v.v self.tag\n" + Set("self.s", 0);
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", create)},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("self.s", 0, Set("self.s", 1) + step)))}};
    w.AddObject(ctl);
    for (const char* name : {"obj_box", "obj_sleeper"}) {
        ObjectDef o;
        o.name = name;
        o.events = {{0, 0, Code(w, std::string("pwl_Object_") + name + "_Create_0", tagById)}};
        w.AddObject(o);
    }
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0), At(1, 100002, 20, 0), At(1, 100003, 40, 0), At(2, 100004, 60, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

// A row's lines, the runs of a block over many instances in a fixed order (the order they run
// in is not what this table is about).
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(WithTargetsGameTest, ANumberHeldInAVariableNamesWhatTheSameNumberGivenStraightNames)
{
    const EngineRunOptions options = GuardedErrorsApart(60, 300);
    const EngineOutcome run = Play(TargetsGame(), {"m "}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    std::map<std::string, std::vector<std::string>> got;
    for (const std::string& line : run.lines) got[line.substr(0, line.find(' ', 2))].push_back(line);
    size_t rows = 0;
    for (const std::string phase : {"awake", "asleep"}) {
        for (const Around& around : Arounds()) {
            for (const Target& t : Targets()) {
                for (const std::string form : kForms) {
                    const std::string key = Key(phase, around, t, form);
                    SCOPED_TRACE(key);
                    EXPECT_EQ(Sorted(got[key]), Sorted(Expected(phase, around, t, form)));
                    ++rows;
                }
            }
        }
    }
    EXPECT_EQ(got.size(), rows) << run.all << run.errorConsole;
}

}  // namespace
