// The self of a call of a function value: the value below the callee names it, a number as
// the first instance that id or object index designates (the lookup member access and
// method() use), and a bound method keeps its own. Beside it the two reads that share that
// lookup: -5 names the global object, and a read through a number that names nothing says
// which number it was. Each game runs alone in the engine binary.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class CallSelfGameTest : public EngineGameTest {
protected:
    CallSelfGameTest() : EngineGameTest("/tmp/pw_call_self_XXXXXX") {}
};

// Object 0 a controller (id 100001, hp 1) that runs `stages` one a step; object 1 a box (hp 3).
// Script 0 "report" says "m report hp <self.hp>".
Bytes StagedGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    w.AddSprite(Box());
    w.AddScript("report", Code(w, "pwl_Script_report", SayWith("m report hp ", PushVar("self.hp"))));
    std::string step;
    for (int k = static_cast<int>(stages.size()) - 1; k >= 0; --k)
        step += IfEquals("self.s", k, Set("self.s", k + 1) + stages[static_cast<size_t>(k)]);
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.s", 0) + Set("self.hp", 1))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
    ObjectDef box = Wearing("obj_box", 0);
    box.events = {{0, 0, Code(w, "pwl_Object_obj_box_Create_0", Set("self.hp", 3))}};
    w.AddObject(box);
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10)}));
    w.header().roomOrder = {0};
    return w.Build();
}

constexpr int kReportScript = 100000;  // the first script's function index

// The box (self.b, id 100002, hp 3), a struct (self.st, hp 7), global.hp 42, and the report
// script as a method bound to nothing (global.um).
const std::string kCommon =
    CallValue("instance_create_depth", {PushInt(100), PushInt(80), PushInt(0), PushInt(1)}) + "pop.v.v self.b\n" +
    CallValue("@@NewObject@@", {PushText("hp"), PushInt(7)}) + "pop.v.v self.st\n" + PushInt(42) +
    "pop.v.v global.hp\n" + PushInt(kReportScript) +
    CallValue("variable_struct_get", {PushVar("self.st"), PushText("missing")}) + "call.i method 2\npop.v.v global.um\n";

// The callees: each is pushed above the self and called with no arguments.
struct CallForm {
    const char* label;
    std::string callee;
};
const CallForm kForms[] = {
    {"script index", PushInt(kReportScript)},
    {"unbound method", PushVar("global.um")},
};

std::string CallOn(const std::string& self, const CallForm& form)
{
    return self + form.callee + "callv.v 0\npopz.v\n";
}

// `code` run inside a with over the box, so that -2 is the controller and the running self the box.
std::string InWithOverTheBox(const std::string& code)
{
    return PushVar("self.b") + "conv.v.i\npushenv w0end\nw0:\n" + code + "popenv w0\nw0end:\n";
}

// The error report's own text: the lines between its "for object" header and its "at" line.
std::string ErrorGist(const std::string& console)
{
    std::istringstream in(console);
    std::string line, gist;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("for object", 0) == 0) {
            inside = true;
            continue;
        }
        if (line.rfind("at ", 0) == 0) inside = false;
        if (inside && !line.empty()) gist += (gist.empty() ? "" : " / ") + line;
    }
    return gist;
}

std::string Summary(const EngineOutcome& run)
{
    std::string s;
    for (const std::string& l : run.lines) s += "[" + l + "] ";
    s += "status " + std::to_string(run.status);
    if (run.timedOut) s += " TIMED OUT";
    const std::string gist = ErrorGist(run.errorConsole);
    if (!gist.empty()) s += " error: " + gist;
    return s;
}

bool Crashed(const EngineOutcome& run)
{
    return run.timedOut || run.status < 0 || run.status > 1 || run.all.find("AddressSanitizer") != std::string::npos ||
           run.all.find("runtime error:") != std::string::npos;
}

// Every kind of self below the callee, for each callee that takes it: the call runs as what
// the self names, or stops with the text that names the number.
TEST_F(CallSelfGameTest, TheSelfBelowTheCalleeNamesWhatTheCallRunsAs)
{
    const std::string b = PushVar("self.b");
    struct Case {
        const char* label;
        std::string prep;  // in the stage before the calls
        std::string self;
        bool inWith;           // the calls run inside a with over the box
        std::string expected;  // "hp N" for a line from every form, or an error text
    } cases[] = {
        {"the box id", "", b, false, "hp 3"},
        {"-1", "", PushInt(-1), false, "hp 1"},
        {"-1 in a with", "", PushInt(-1), true, "hp 3"},
        {"-2 in a with", "", PushInt(-2), true, "hp 1"},
        {"the box's object index", "", PushInt(1), false, "hp 3"},
        {"the box's object index in a with", "", PushInt(1), true, "hp 3"},
        {"the controller's id in a with", "", PushInt(100001), true, "hp 1"},
        {"an id naming nothing", "", PushInt(100500), false, "Unable to get object for index 100500\n"},
        {"an object index with no instance", "", PushInt(2), false, "Unable to get object for index 2\n"},
        {"a destroyed id", Call("instance_destroy", {b}), b, false, "Unable to get object for index 100002\n"},
        {"a struct", "", PushVar("self.st"), false, "hp 7"},
        {"a deactivated box id", Call("instance_deactivate_object", {b}), b, false, "hp 3"},
        {"-5", "", PushInt(-5), false, "hp 42"},
    };
    for (const Case& c : cases) {
        for (const CallForm& form : kForms) {
            const std::string call = CallOn(c.self, form);
            const std::vector<std::string> stages = {kCommon + c.prep,
                                                     (c.inWith ? InWithOverTheBox(call) : call) + Say("m done") +
                                                         Call("game_end")};
            const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 300));
            const std::string got = Summary(run);
            std::cout << "callv " << form.label << " on " << c.label << ": " << got << "\n";
            EXPECT_FALSE(Crashed(run)) << c.label << " / " << form.label << "\n" << run.all;
            if (c.expected.rfind("hp ", 0) == 0) {
                EXPECT_EQ(run.lines, (std::vector<std::string>{"m report " + c.expected, "m done"}))
                    << c.label << " / " << form.label << "\n" << got;
            } else {
                EXPECT_EQ(run.status, 1) << c.label << " / " << form.label << "\n" << got;
                EXPECT_TRUE(run.lines.empty()) << c.label << " / " << form.label << "\n" << got;
                EXPECT_NE(run.errorConsole.find(c.expected), std::string::npos)
                    << c.label << " / " << form.label << "\n" << got;
            }
        }
    }
}

// A bound method runs as what it is bound to, whatever the value below it names, even nothing.
TEST_F(CallSelfGameTest, ABoundMethodKeepsItsOwnSelf)
{
    const std::string bind = PushInt(kReportScript) + PushVar("self.b") + "call.i method 2\npop.v.v self.m\n";
    const std::string calls = CallOn(PushInt(-1), {"", PushVar("self.m")}) +
                              CallOn(PushInt(100500), {"", PushVar("self.m")}) +
                              CallOn(PushVar("self.st"), {"", PushVar("self.m")});
    const std::vector<std::string> stages = {kCommon + bind, calls + Say("m done") + Call("game_end")};
    const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 300));
    std::cout << "bound method: " << Summary(run) << "\n";
    EXPECT_FALSE(Crashed(run)) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"m report hp 3", "m report hp 3", "m report hp 3", "m done"}))
        << Summary(run);
}

// -5 names the global object wherever a number is looked up as the first instance: through the
// member-access intrinsic, method(), and a read through the number below a variable reference.
TEST_F(CallSelfGameTest, MinusFiveNamesTheGlobalObject)
{
    const std::string code =
        SayWith("m intrinsic hp ", CallValue("@@GetInstance@@", {PushInt(-5)}) + PushVar("stacktop.hp")) +
        PushInt(kReportScript) + PushInt(-5) + "call.i method 2\npop.v.v self.m\n" +
        CallOn(PushInt(-1), {"", PushVar("self.m")}) + SayWith("m stacktop hp ", PushInt(-5) + PushVar("stacktop.hp"));
    const std::vector<std::string> stages = {kCommon, code + Say("m done") + Call("game_end")};
    const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 300));
    std::cout << "-5: " << Summary(run) << "\n";
    EXPECT_FALSE(Crashed(run)) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"m intrinsic hp 42", "m report hp 42", "m stacktop hp 42", "m done"}))
        << Summary(run);
}

// A read through a number that names nothing stops with that number, not with a stand-in.
TEST_F(CallSelfGameTest, AReadThroughANumberNamingNothingSaysWhichNumber)
{
    const std::string b = PushVar("self.b");
    struct Case {
        const char* label;
        std::string read;
        std::string expected;
    } cases[] = {
        {"a destroyed id", b + PushVar("stacktop.hp"), "Unable to find instance for object index 100002"},
        {"an object index with no instance", PushInt(2) + PushVar("stacktop.hp"),
         "Unable to find instance for object index 2"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> stages = {kCommon + Call("instance_destroy", {b}),
                                                 SayWith("m hp ", c.read) + Say("m done") + Call("game_end")};
        const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 300));
        std::cout << "read " << c.label << ": " << Summary(run) << "\n";
        EXPECT_FALSE(Crashed(run)) << run.all;
        EXPECT_EQ(run.status, 1) << Summary(run);
        EXPECT_TRUE(run.lines.empty()) << Summary(run);
        EXPECT_NE(run.errorConsole.find(c.expected), std::string::npos) << c.label << "\n" << Summary(run);
    }
}

}  // namespace
