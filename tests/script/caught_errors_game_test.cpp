// Caught errors whose code keeps its stack shapes, end to end. Catches inside
// callbacks a built-in runs, errors thrown across a built-in's nested entry of the machine,
// two functions sharing one code block, repeated over frames, across a room change and into
// the game's end; the sanitizer build checks every release and the leaks at exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "script/caught_errors_games.h"
#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::caught;

class CaughtErrorsGame : public CaughtErrorsGames {
protected:
    CaughtErrorsGame() : CaughtErrorsGames("/tmp/pw_caught_game_XXXXXX") {}
};

// Reading a map that does not exist is a runtime error; temporaries of three kinds sit on the
// stack under it (a string, an array, a number) so a release that goes wrong shows.
std::string FailWithTemporaries()
{
    return PushText("held") + CallValue("array_create", {PushInt(3)}) + PushInt(5) +
           Call("ds_map_find_value", {PushInt(9999), PushText("k")}) + "popz.v\npopz.v\npopz.v\n";
}

std::string Method(int script) { return CallValue("method", {PushInt(-16), PushInt(100000 + script)}); }

TEST_F(CaughtErrorsGame, CatchesInCallbacksAndAcrossNestedEntriesOverFramesAndRooms)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    auto script = [&](const std::string& name, const std::string& body) {
        return w.AddScript(name, w.AddCode("pwl_Script_" + name, ResolveLabelOffsets(body + PushInt(0) + "ret.v\n")));
    };
    // A callback that catches its own error; one that lets it go.
    const int cbCatch = script("cb_catch", PushText("below") + Tried(FailWithTemporaries(), "inner") + "popz.v\n");
    const int cbThrow = script("cb_throw", PushText("below") + FailWithTemporaries() + "popz.v\n");
    // Two functions in one code block, entered at their own offsets: one catches, one throws.
    const std::string lib = ResolveLabelOffsets("b skip\nf1:\n" + PushText("x") + Tried(FailWithTemporaries(), "inner") +
                                                "popz.v\n" + PushInt(0) + "ret.v\nf2:\n" + PushInt(7) +
                                                FailWithTemporaries() + "popz.v\n" + PushInt(0) + "ret.v\nskip:\n" +
                                                PushInt(0) + "ret.v\n");
    const int libCode = w.AddCode("pwl_Script_lib", lib);
    w.AddScript("lib", libCode);
    w.AddScript("lib_f1", w.AddSharedCode("pwl_Script_lib_f1", libCode, "f1"));
    w.AddScript("lib_f2", w.AddSharedCode("pwl_Script_lib_f2", libCode, "f2"));
    (void)cbThrow;

    const std::string arr = CallValue("array_create", {PushInt(2)});
    std::string step = Increment("self.frame");
    // Each frame: the catches inside array_sort's callbacks, 1 in lib_f1.
    step += Call("array_sort", {arr, Method(cbCatch)});
    step += Call("lib_f1");
    // Errors crossing a built-in's entry of the machine, or a call, to a try of this event
    // (outer: 5 a frame).
    step += Tried(PushText("t") + Call("array_sort", {arr, Method(cbThrow)}) + "popz.v\n", "outer");
    step += Tried(PushText("t") + Call("script_execute", {PushInt(cbThrow)}) + "popz.v\n", "outer");
    step += Tried(PushText("t") + Call("script_execute_ext", {PushInt(cbThrow), CallValue("array_create", {PushInt(0)})}) +
                      "popz.v\n",
                  "outer");
    step += Tried(PushText("t") + Call("cb_throw") + "popz.v\n", "outer");
    step += Tried(PushText("t") + Call("lib_f2") + "popz.v\n", "outer");
    // The collector between frames: what the catches released must be gone, never twice.
    step += Call("gc_collect");
    step += "push.v self.frame\npush.v global.inner\npush.v global.outer\n";  // keep the stack busy
    step += "popz.v\npopz.v\npopz.v\n";
    auto text = [](const std::string& var) { return CallValue("string", {PushVar(var)}); };
    step += SayWith("frame ", text("self.frame") + PushText(" inner ") + "add.v.v\n" + text("global.inner") +
                                  "add.v.v\n" + PushText(" outer ") + "add.v.v\n" + text("global.outer") + "add.v.v\n");
    step += IfEquals("self.frame", 4, Call("room_goto_next"));
    step += IfEquals("self.frame", 8, Call("game_end"));

    ObjectDef o;
    o.name = "obj_probe";
    o.persistent = true;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_probe_Create_0", Set("self.frame", 0) + Set("global.inner", 0) + Set("global.outer", 0))},
                {3, 0, Code(w, "pwl_Object_obj_probe_Step_0", ResolveLabelOffsets(step))}};
    AddRoomAndNext(w, w.AddObject(o));
    const EngineOutcome run = Play(w.Build(), {"frame "}, ErrorsApart(120));
    std::vector<std::string> expected;
    // array_sort's comparisons of two elements: one a frame, its catch inside the callback.
    for (int f = 1; f <= 8; ++f)
        expected.push_back("frame " + std::to_string(f) + " inner " + std::to_string(2 * f) + " outer " + std::to_string(5 * f));
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, expected) << run.all << run.errorConsole;
    EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
}

// Many functions in one code block, each entered once: with `fails` each catches one error
// in its own try. What the catches keep (their shapes) is the difference of the two peaks.
EngineOutcome PlayManyFunctions(CaughtErrorsGames* t, const std::filesystem::path&, bool fails, int functions, int padding)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    std::string block = "b skip\n";
    std::string pad;
    for (int i = 0; i < padding; ++i) pad += PushInt(1) + "popz.v\n";
    for (int f = 0; f < functions; ++f)
        block += "f" + std::to_string(f) + ":\n" + pad + PushText("x") +
                 Tried(fails ? FailWithTemporaries() : PushInt(1) + "popz.v\n", "inner") + "popz.v\n" + PushInt(0) + "ret.v\n";
    block += "skip:\n" + PushInt(0) + "ret.v\n";
    const int blockCode = w.AddCode("pwl_Script_many", ResolveLabelOffsets(block));
    w.AddScript("many", blockCode);
    std::string create = Set("global.inner", 0);
    for (int f = 0; f < functions; ++f) {
        const std::string name = "many_f" + std::to_string(f);
        w.AddScript(name, w.AddSharedCode("pwl_Script_" + name, blockCode, "f" + std::to_string(f)));
        create += Call(name);
    }
    create += SayWith("caught ", PushVar("global.inner")) + Call("game_end");
    return t->PlayCreate(w, "obj_many", create);
}

constexpr long kMostGrownKilobytes = 16 * 1024;

TEST_F(CaughtErrorsGame, ShapesKeptForManyFunctionsOfOneBlockStayBounded)
{
    constexpr int kFunctions = 100, kPadding = 300;
    const EngineOutcome quiet = PlayManyFunctions(this, dir, false, kFunctions, kPadding);
    const EngineOutcome caught = PlayManyFunctions(this, dir, true, kFunctions, kPadding);
    EXPECT_EQ(quiet.lines, std::vector<std::string>{"caught 0"}) << quiet.all << quiet.errorConsole;
    EXPECT_EQ(caught.lines, std::vector<std::string>{"caught " + std::to_string(kFunctions)}) << caught.all << caught.errorConsole;
    const long grown = caught.peakKilobytes - quiet.peakKilobytes;
    std::printf("peak without errors %ld KB, with one caught error in each function %ld KB (+%ld KB)\n",
                quiet.peakKilobytes, caught.peakKilobytes, grown);
    // One catch in each of 100 functions of a 36,000-instruction block should not keep tens of
    // MB (a copy of the block's shapes for each function kept some 300 MB).
    if (kPeaksCompare) {
        EXPECT_LT(grown, kMostGrownKilobytes);
    }
}

}  // namespace
