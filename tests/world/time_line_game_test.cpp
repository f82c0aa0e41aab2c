// End to end, time lines that game code changes while they run: a moment that clears, edits or
// deletes its own time line finishes its code and the game goes on; deleting one time line
// leaves every other handle naming its own time line.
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

// One object whose instance sets its time line going in its create event and ends the game
// in its fifth step; the time line's moments are given by the caller.
Bytes TimeLineGame(GameDataWriter& w, const std::string& create)
{
    const std::string frame = "self.frame";
    ObjectDef o;
    o.name = "runner";
    o.events = {{0, 0, Code(w, "pwl_Object_runner_Create_0", Set(frame, 0) + create)},
                {3, 0, Code(w, "pwl_Object_runner_Step_0", Increment(frame) + IfEquals(frame, 5, Call("game_end")))}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

struct OwnLineCase {
    const char* name;
    std::string change;  // run by the moment at step 1 between its two lines
    std::vector<std::string> lines;
};

void PrintTo(const OwnLineCase& c, std::ostream* os) { *os << c.name; }

class TimeLineOwnMomentTest : public EngineGameTestWithParam<OwnLineCase> {
protected:
    TimeLineOwnMomentTest() : EngineGameTestWithParam("/tmp/pw_time_line_XXXXXX") {}
};

// The moment's own compiled code is what the change releases: the rest of it must still run.
TEST_P(TimeLineOwnMomentTest, TheMomentFinishesAndTheGameGoesOn)
{
    const OwnLineCase& c = GetParam();
    GameDataWriter w;
    // Script 0, which the replacing case puts on step 1.
    w.AddScript("scr_later", Code(w, "pwl_Script_scr_later", Say("moment script")));
    TimeLineDef tl;
    tl.name = "tl_self";
    tl.moments = {{1, Code(w, "pwl_Timeline_tl_self_1", Say("moment 1 before") + c.change + Say("moment 1 after"))},
                  {2, Code(w, "pwl_Timeline_tl_self_2", Say("moment 2"))}};
    w.AddTimeLine(tl);
    const Bytes game = TimeLineGame(w, Set("self.timeline_index", 0) + Set("self.timeline_running", 1));
    const EngineOutcome run = Play(game, {"moment", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, c.lines) << run.all;
}

const std::string kOwnLine = PushVar("self.timeline_index");

const OwnLineCase kOwnLineCases[] = {
    {"Clear", Call("timeline_clear", {kOwnLine}), {"moment 1 before", "moment 1 after", "###game_end###0"}},
    {"ClearItsMoment",
     Call("timeline_moment_clear", {kOwnLine, PushInt(1)}),
     {"moment 1 before", "moment 1 after", "moment 2", "###game_end###0"}},
    {"ReplaceItsMoment",
     Call("timeline_moment_add_script", {kOwnLine, PushInt(1), PushInt(0)}),
     {"moment 1 before", "moment 1 after", "moment 2", "###game_end###0"}},
    {"Delete", Call("timeline_delete", {kOwnLine}), {"moment 1 before", "moment 1 after", "###game_end###0"}},
};

INSTANTIATE_TEST_SUITE_P(Changes, TimeLineOwnMomentTest, ::testing::ValuesIn(kOwnLineCases),
                         [](const ::testing::TestParamInfo<OwnLineCase>& info) { return std::string(info.param.name); });

class TimeLineTableGameTest : public EngineGameTest {
protected:
    TimeLineTableGameTest() : EngineGameTest("/tmp/pw_time_line_XXXXXX") {}
};

// Time lines a and b made at run time, a deleted: b keeps its handle, name and moments, a's
// handle names nothing, and the instance given b runs b's moment.
TEST_F(TimeLineTableGameTest, DeletingATimeLineLeavesTheOthersUnderTheirHandles)
{
    GameDataWriter w;
    const int script = w.AddScript("scr_b", Code(w, "pwl_Script_scr_b", Say("b moment")));
    const std::string a = PushVar("self.a"), b = PushVar("self.b");
    const std::string create =
        CallValue("timeline_add") + "pop.v.v self.a\n" + CallValue("timeline_add") + "pop.v.v self.b\n" +
        Call("timeline_moment_add_script", {b, PushInt(1), PushInt(script)}) + Call("timeline_delete", {a}) +
        SayWith("b a exists ", CallValue("timeline_exists", {a})) +
        SayWith("b b exists ", CallValue("timeline_exists", {b})) +
        SayWith("b b size ", CallValue("timeline_size", {b})) +
        SayWith("b b name ", CallValue("timeline_get_name", {b})) + b + "pop.v.v self.timeline_index\n" +
        Set("self.timeline_running", 1);
    const EngineOutcome run = Play(TimeLineGame(w, create), {"b ", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"b a exists 0", "b b exists 1", "b b size 1",
                                                   "b b name __newtimeline1", "b moment", "###game_end###0"}))
        << run.all;
}

}  // namespace
