// Every call that picks the callee's self (a script called by value as an instance, a function
// value over the self below it, a method bound to a struct or an instance, a constructor) runs
// the callee as that self, and gives the caller back its own self and other afterwards: after a
// return and after a throw the caller catches. The callee's frame size must not matter, so each
// form is played with no local variables, with one, and with many.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class BoundSelfGame : public EngineGameTest {
protected:
    BoundSelfGame() : EngineGameTest("/tmp/pw_boundself_XXXXXX") {}
};

// Scripts, in the order they are added (their index is 100000 + position).
enum Script { kTagged, kThrowsTagged, kMaker };

constexpr int kBox = 100002;  // the one obj_box instance, whose tag is "b"
constexpr int kNoId = -16;    // the id "method" reads as "bind to nothing"

std::string Ref(Script s) { return PushInt(100000 + s); }

// Sets `locals` local variables to 1 and pushes self.tag + string(their sum).
std::string TagAndLocals(int locals)
{
    std::string out;
    for (int i = 0; i < locals; ++i) out += Set("local.t" + std::to_string(i), 1);
    out += PushVar("self.tag") + PushInt(0);
    for (int i = 0; i < locals; ++i) out += PushVar("local.t" + std::to_string(i)) + "add.v.v\n";
    return out + "call.i string 1\nadd.v.v\n";
}

// try { tried } catch (e) { caught, with e in global.caught }
std::string TryCatch(const std::string& tried, const std::string& caught)
{
    static int labels = 0;
    const std::string n = "bs" + std::to_string(labels++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + tried +
           "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n + ":\npop.v.v global.caught\n" +
           "call.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" + caught + "n" + n + ":\n";
}

// Both scripts declare two arguments; most forms give none, so the frame is padded.
void AddScripts(GameDataWriter& w, int locals)
{
    CodeOptions two;
    two.argWord = 2;
    w.AddScript("tagged", w.AddCode("pwl_Script_tagged", TagAndLocals(locals) + "ret.v\n", two));
    w.AddScript("throws_tagged", w.AddCode("pwl_Script_throws_tagged",
                                           TagAndLocals(locals) + "call.i @@throw@@ 1\npopz.v\n" + PushInt(-1) + "ret.v\n", two));
    // A constructor: self.tag = "n"; self.r = <its tag and locals>
    w.AddScript("Maker", w.AddCode("pwl_Script_Maker", PushText("n") + "pop.v.v self.tag\n" + TagAndLocals(locals) +
                                                           "pop.v.v self.r\n" + PushInt(0) + "ret.v\n", two),
                true);
}

struct Form {
    const char* name;
    std::string call;    // pushes what the call gives back
    std::string runsAs;  // the tag of the self the callee must run as
    bool throws = false;
};

std::string Method(const std::string& target, Script s) { return CallValue("method", {target, Ref(s)}); }
std::string ByValue(const std::string& selfBelow, const std::string& callee, const std::string& args = "", int argc = 0)
{
    return args + selfBelow + callee + "callv.v " + std::to_string(argc) + "\n";
}

std::vector<Form> Forms()
{
    const std::string both = PushInt(7) + PushInt(8);
    const std::string undefined = CallValue("variable_struct_get", {PushVar("global.s"), PushText("unset")});
    return {
        {"call.i", "call.i tagged 0\n", "ctl"},
        {"call.i with all arguments", both + "call.i tagged 2\n", "ctl"},
        {"script index over self", ByValue(PushInt(-1), Ref(kTagged)), "ctl"},
        {"script index over an instance", ByValue(PushInt(kBox), Ref(kTagged)), "b"},
        {"script index over an instance with all arguments", ByValue(PushInt(kBox), Ref(kTagged), both, 2), "b"},
        {"function value over self", ByValue(PushInt(-1), Method(undefined, kTagged)), "ctl"},
        {"function value over an instance", ByValue(PushInt(kBox), Method(undefined, kTagged)), "b"},
        {"function value bound to no id over an instance", ByValue(PushInt(kBox), Method(PushInt(kNoId), kTagged)), "b"},
        {"method over a struct", ByValue(PushInt(-1), Method(PushVar("global.s"), kTagged)), "s"},
        {"method over a struct with all arguments", ByValue(PushInt(-1), Method(PushVar("global.s"), kTagged), both, 2),
         "s"},
        {"method over an instance", ByValue(PushInt(-1), Method(PushInt(kBox), kTagged)), "b"},
        {"method over a struct under an instance", ByValue(PushInt(kBox), Method(PushVar("global.s"), kTagged)), "s"},
        {"constructor", CallValue("variable_struct_get", {CallValue("@@NewPWLObject@@", {Ref(kMaker)}), PushText("r")}),
         "n"},
        {"script index over an instance that throws", ByValue(PushInt(kBox), Ref(kThrowsTagged)), "b", true},
        {"method over a struct that throws", ByValue(PushInt(-1), Method(PushVar("global.s"), kThrowsTagged)), "s", true},
        {"method over an instance that throws", ByValue(PushInt(-1), Method(PushInt(kBox), kThrowsTagged)), "b", true},
    };
}

Bytes BoundSelfTable(int locals, std::vector<std::string>& expected)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100200;
    AddScripts(w, locals);
    std::string step = PushText("ctl") + "pop.v.v self.tag\n" +
                       CallValue("@@NewObject@@", {PushText("tag"), PushText("s")}) + "pop.v.v global.s\n";
    const std::string after = PushVar("self.tag") + PushText(" ") + "add.v.v\n" + PushVar("other.tag") + "add.v.v\n";
    for (const Form& form : Forms()) {
        const std::string row = std::string("m ") + form.name + " ";
        const std::string value = form.runsAs + std::to_string(locals);
        if (form.throws) {
            step += TryCatch(form.call + "popz.v\n" + Say(row + "not thrown"),
                             SayWith(row + "caught ", PushVar("global.caught")));
            expected.push_back(row + "caught " + value);
        } else {
            step += SayWith(row, form.call);
            expected.push_back(row + value);
        }
        step += SayWith(row + "after ", after);
        expected.push_back(row + "after ctl ctl");
    }
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", ResolveLabelOffsets(step + Call("game_end")))}};
    w.AddObject(ctl);
    AddCreateObject(w, "obj_box", PushText("b") + "pop.v.v self.tag\n");
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0), At(1, kBox, 16, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(BoundSelfGame, EveryCallRunsAsItsSelfAndGivesTheCallerItsOwnBack)
{
    for (int locals : {0, 1, 40}) {
        std::vector<std::string> expected;
        const EngineOutcome run = Play(BoundSelfTable(locals, expected), {"m "}, GuardedErrorsApart(60, 300));
        std::printf("%d locals:\n", locals);
        for (const std::string& l : run.lines) std::printf("  %s\n", l.c_str());
        EXPECT_FALSE(run.timedOut) << locals;
        EXPECT_EQ(run.status, 0) << locals << "\n" << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, expected) << locals << " locals\n" << run.all << run.errorConsole;
    }
}

}  // namespace
