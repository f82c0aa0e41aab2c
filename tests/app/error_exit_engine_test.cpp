// End to end: a game ended by a runtime error leaves nothing behind at exit, wherever the error
// was raised: in a Step event, while a view draws into a surface, in Draw GUI, in a Draw event
// without views, between a Draw event's surface_set_target and its reset, at room start, in the
// game end event and in an asynchronous event ("-noerrors": no form waits for an answer). The
// sanitizer build checks for leaks at exit, so a record left over changes the exit status
// there; every row must end as the Step row does.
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

// Reading a map that does not exist is a runtime error.
std::string Fail() { return Call("ds_map_find_value", {PushInt(9999), PushText("k")}); }

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

// Two surfaces, one of them the view's target when the room has views, and a texture of the
// game's own (a sprite made from a surface).
std::string MakeSurfaces()
{
    return Store("self.s", CallValue("surface_create", {PushInt(64), PushInt(64)})) +
           Store("self.t", CallValue("surface_create", {PushInt(32), PushInt(32)})) +
           Call("sprite_create_from_surface",
                {PushVar("self.t"), PushInt(0), PushInt(0), PushInt(16), PushInt(16), PushInt(0), PushInt(0),
                 PushInt(0), PushInt(0)});
}

struct Row {
    const char* name;
    bool views;           // view 0 visible, drawing into the surface made at creation
    int eventType;        // the event that raises the error
    int eventSubtype;
    bool setsTarget;      // the failing event makes the other surface a target first
};

constexpr int kCreate = 0, kStep = 3, kOther = 7, kDraw = 8, kCleanUp = 12;

const Row kRows[] = {
    {"step", false, kStep, 0, false},
    {"view drawing into a surface", true, kDraw, 0, false},
    {"draw gui", true, kDraw, 64, false},
    {"draw without views", false, kDraw, 0, false},
    {"room start", false, kOther, 4, false},
    {"game end", false, kOther, 3, false},
    {"asynchronous event", false, kOther, 75, false},
    {"draw event between surface_set_target and its reset", false, kDraw, 0, true},
    {"draw begin with a target set", false, kDraw, 72, true},
    {"draw end with a target set", false, kDraw, 73, true},
    {"draw gui with a target set", true, kDraw, 64, true},
    {"view drawing into a surface with another target set", true, kDraw, 0, true},
    {"asynchronous event with a target set", false, kOther, 75, true},
    {"game end with a target set", false, kOther, 3, true},
    {"room end at game end with a target set", false, kOther, 5, true},
    {"clean up at game end with a target set", false, kCleanUp, 0, true},
};

class ErrorExitEngine : public EngineGameTest {
protected:
    ErrorExitEngine() : EngineGameTest("/tmp/pw_error_exit_XXXXXX") {}
    // Every row ends by its error with these arguments, as the Step row does.
    void EndEveryRowByAnError(const std::vector<std::string>& args);
};

void ErrorExitEngine::EndEveryRowByAnError(const std::vector<std::string>& args)
{
    int stepStatus = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        std::string create = Set("self.frame", 0) + MakeSurfaces();
        if (row.views) create += Call("view_set_surface_id", {PushInt(0), PushVar("self.s")});
        if (row.eventSubtype == 75) {
            create += Call("event_perform_async", {PushInt(75), CallValue("ds_map_create")});
        }
        // The game ends by itself at frame 3 (the game end row fails there); no other row gets
        // that far.
        std::string step = Increment("self.frame") + IfEquals("self.frame", 3, Say("end by itself") + Call("game_end"));
        ObjectDef o;
        o.name = "obj_fail";
        const std::string prefix = "pwl_Object_obj_fail_";
        if (row.eventType == kStep) step = Increment("self.frame") + IfEquals("self.frame", 2, Fail());
        o.events = {{kCreate, 0, Code(w, prefix + "Create_0", create)}, {kStep, 0, Code(w, prefix + "Step_0", step)}};
        if (row.eventType != kStep)
            o.events.push_back({row.eventType, row.eventSubtype,
                                Code(w, prefix + "Event_" + std::to_string(row.eventType) + "_" +
                                            std::to_string(row.eventSubtype),
                                     (row.setsTarget ? Call("surface_set_target", {PushVar("self.t")}) : "") + Fail())});
        w.AddObject(o);
        RoomDef room;
        room.instances = {At(0, 100001, 8, 8)};
        if (row.views) {
            room.flags |= 1;
            room.views[0].visible = 1;
        }
        w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(room))};
        EngineRunOptions options;
        // No error form waits for an answer.
        options.extraArgs = args;
        options.errorConsoleApart = true;
        const EngineOutcome run = Play(w.Build(), {"end by itself"}, options);
        if (&row == &kRows[0]) stepStatus = run.status;
        EXPECT_EQ(run.status, stepStatus) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("LeakSanitizer"), std::string::npos) << run.all << run.errorConsole;
        EXPECT_NE(run.errorConsole.find("ERROR!!!"), std::string::npos) << run.all << run.errorConsole;
        const bool endsItself =
            (row.eventType == kOther && (row.eventSubtype == 3 || row.eventSubtype == 5)) || row.eventType == kCleanUp;
        EXPECT_EQ(run.lines, endsItself ? std::vector<std::string>{"end by itself"} : std::vector<std::string>{})
            << run.all;
    }
}

TEST_F(ErrorExitEngine, AGameEndedByAnErrorAnywhereLeavesNothingBehind) { EndEveryRowByAnError({"-noerrors"}); }

// The same with the error form: headless, no form is shown and the game ends as above.
TEST_F(ErrorExitEngine, AGameEndedByAnErrorWithTheFormLeavesNothingBehind) { EndEveryRowByAnError({}); }

}  // namespace

namespace {

// A headless game runs its start (the first room's creation, its game start and room start
// events) and no frame: an error raised there ends it as a failure, with the error's line, as
// a windowed game ended by an error does.
TEST_F(ErrorExitEngine, AnErrorOfAHeadlessGamesStartEndsItAsAFailure)
{
    const struct {
        const char* name;
        int eventType, eventSubtype;
    } starts[] = {{"create", kCreate, 0}, {"game start", kOther, 2}, {"room start", kOther, 4}};
    for (const auto& start : starts) {
        for (const bool noErrors : {false, true}) {
            SCOPED_TRACE(std::string(start.name) + (noErrors ? ", -noerrors" : ""));
            GameDataWriter w;
            w.header().lastInstanceId = 100100;
            ObjectDef o;
            o.name = "obj_fail";
            const std::string prefix = "pwl_Object_obj_fail_";
            const std::string at = start.eventType == kCreate ? "Create_0" : "Other_" + std::to_string(start.eventSubtype);
            o.events = {{start.eventType, start.eventSubtype, Code(w, prefix + at, Say("before") + Fail() + Say("after"))}};
            w.AddObject(o);
            RoomDef room;
            room.instances = {At(0, 100001, 8, 8)};
            w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(room))};
            EngineRunOptions options;
            options.extraArgs = {"-headless"};
            if (noErrors) options.extraArgs.push_back("-noerrors");
            options.errorConsoleApart = true;
            options.timeLimitSeconds = 60;
            const EngineOutcome run = Play(w.Build(), {"before", "after"}, options);
            EXPECT_NE(run.status, 0) << run.all << run.errorConsole;
            EXPECT_NE(run.errorConsole.find("ERROR!!!"), std::string::npos) << run.all << run.errorConsole;
            EXPECT_EQ(run.lines, std::vector<std::string>{"before"}) << run.all;
        }
    }
}

}  // namespace
