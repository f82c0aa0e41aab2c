// End to end, the script surface a game sees: every built-in that hands a game a struct of the
// engine's making gives one that converts to text as a struct the game made itself does
// (through string() and show_debug_message, nested structs included), and the variables by
// name reach the global object as -5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class EngineScriptSurfaceTest : public EngineGameTest {
protected:
    EngineScriptSurfaceTest() : EngineGameTest("/tmp/pw_script_surface_XXXXXX") {}
};

// A game of one object whose create event runs `create`, in a room with one instance of it.
Bytes OneObjectGame(GameDataWriter& w, const std::string& create) {
    AddCreateObject(w, "O", create);
    AddOneInstanceRoom(w);
    return w.Build();
}

struct Case {
    const char* label;
    std::string push;                    // leaves the struct pushed
    std::vector<std::string> contained;  // texts the struct's text holds
};

TEST_F(EngineScriptSurfaceTest, StructsTheEngineMakesPrintAsScriptMadeOnes) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    // The script-made reference: a constructor that sets a = 1 and b = "x".
    const int pairCode = w.AddCode("pwl_Script_Pair", "push.i 1\nconv.i.v\npop.v.v self.a\n" + PushText("x") +
                                                          "pop.v.v self.b\npush.d 0\nconv.d.v\nret.v\n");
    w.AddScript("Pair", pairCode, true);
    w.AddSprite(Box());
    FontDef font;  // face "Sans", one glyph 'A'
    font.glyphs = {FontGlyphDef{}};
    w.AddFont(font);
    const std::string scriptMade = "push.i 100000\nconv.i.v\ncall.i @@NewPWLObject@@ 1\n";
    const std::string pairText = "{ a : 1, b : \"x\" }";
    const std::vector<Case> cases = {
        {"script", scriptMade, {pairText}},
        {"json_parse", CallValue("json_parse", {PushText("{\"a\":1,\"b\":\"x\"}")}), {pairText}},
        {"json_parse nested", CallValue("json_parse", {PushText("{\"o\":{\"c\":2}}")}), {"{ o : { c : 2 } }"}},
        {"debug_event", CallValue("debug_event", {PushText("plain")}), {"{  }"}},
        {"debug_event memory", CallValue("debug_event", {PushText("DumpMemory")}), {"{ ", " : ", " }"}},
        {"gc_get_stats", CallValue("gc_get_stats"), {"objects_touched : ", "num_generations : "}},
        {"sprite_get_info", CallValue("sprite_get_info", {PushInt(0)}), {"{ ", "width : 16", "frames : [ { "}},
        {"font_get_info", CallValue("font_get_info", {PushInt(0)}), {"name : \"Sans\"", "glyphs : { A : { "}},
        {"weak_ref_create", CallValue("weak_ref_create", {scriptMade}), {"{ ref : " + pairText + " }"}},
    };
    std::string create;
    for (const Case& c : cases) create += SayWith(std::string("text ") + c.label + " = ", c.push);
    // show_debug_message converts a struct argument as string() does.
    create += Call("show_debug_message", {CallValue("json_parse", {PushText("{\"a\":1,\"b\":\"x\"}")})}) +
              Call("game_end");
    const EngineOutcome run = Play(OneObjectGame(w, create), {"text ", "{"});
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), cases.size() + 1) << run.all;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string head = std::string("text ") + cases[i].label + " = ";
        ASSERT_EQ(run.lines[i].rfind(head, 0), 0u) << run.lines[i];
        const std::string text = run.lines[i].substr(head.size());
        EXPECT_EQ(text.rfind("{ ", 0), 0u) << cases[i].label << ": " << text;
        EXPECT_EQ(text.substr(text.size() < 2 ? 0 : text.size() - 2), " }") << cases[i].label << ": " << text;
        for (const std::string& part : cases[i].contained)
            EXPECT_NE(text.find(part), std::string::npos) << cases[i].label << ": " << text << "\nlacks " << part;
    }
    EXPECT_EQ(run.lines.back(), pairText);
}

// -5 names the global object: the instance forms of the variables by name read, test, write,
// count and list the globals a game set with the global forms.
TEST_F(EngineScriptSurfaceTest, VariablesByNameReachTheGlobalObjectAsMinusFive) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string count = CallValue("variable_instance_names_count", {PushInt(-5)});
    const std::string create =
        Call("variable_global_set", {PushText("lives"), PushInt(3)}) + count + "pop.v.v self.before\n" +
        SayWith("get ", CallValue("variable_instance_get", {PushInt(-5), PushText("lives")})) +
        SayWith("exists ", CallValue("variable_instance_exists", {PushInt(-5), PushText("lives")})) +
        SayWith("exists missing ", CallValue("variable_instance_exists", {PushInt(-5), PushText("nothing")})) +
        Call("variable_instance_set", {PushInt(-5), PushText("level"), PushInt(8)}) +
        SayWith("global get ", CallValue("variable_global_get", {PushText("level")})) +
        SayWith("grown ", count + PushVar("self.before") + "sub.v.v\n") +
        SayWith("listed minus counted ",
                CallValue("array_length", {CallValue("variable_instance_get_names", {PushInt(-5)})}) + count + "sub.v.v\n") +
        Call("game_end");
    const EngineOutcome run = Play(OneObjectGame(w, create), {"get ", "exists", "global get", "grown", "listed"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"get 3", "exists 1", "exists missing 0", "global get 8", "grown 1",
                                                   "listed minus counted 0"}))
        << run.all;
}

}  // namespace
