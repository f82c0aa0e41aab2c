// The order rules of the frame step, pinned with native events (no bytecode): one table of
// stories, each a small game run for a few frames through the real tick, compared with the
// log its events wrote.
#include "world_fixture.h"
#include "world/world_neighbours.h"

#include <thread>

#include "core/thread.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// Sub-numbers of event type 3: 1 is the begin step, 2 the end step, and a plain 0 is the step
// between them. The build tables spell them out, so {3, 1} there and kBegin here name the same
// event.
constexpr int kBegin = 1, kEnd = 2;

// One story. build fills the game data before it is loaded, attach hangs native handlers on the
// loaded events before the game starts, and the log after the given number of frames must equal
// expected entry for entry, so a missing, extra or misplaced event fails the row.
struct StepCase {
    const char* name;
    void (*build)(GameDataWriter& w);
    void (*attach)(WorldTest& t);
    int frames;
    std::vector<std::string> expected;
};

// The fixture's protected helpers, for the table's plain functions.
struct Access : WorldTest {
    static void Log(WorldTest& t, int o, int type, int sub, const std::string& tag)
    {
        static_cast<Access&>(t).WorldTest::Log(o, type, sub, tag);
    }
    static void On(WorldTest& t, int o, int type, int sub, NativeFn fn)
    {
        static_cast<Access&>(t).WorldTest::On(o, type, sub, std::move(fn));
    }
    // Handlers that push here directly write bare entries such as "create" or "--", while entries
    // made through Log carry the instance id after the tag, as in "begin:100001".
    static std::vector<std::string>& LogOf(WorldTest& t) { return static_cast<Access&>(t).log; }
};

// Call this before adding any other room, because the room order names index 0. With the last id
// set to 100100, the first instance made at run time is 100101, the id the stories expect. A story
// with a second room replaces the order afterwards.
void OneRoom(GameDataWriter& w, std::vector<pwtest::RoomInstanceDef> instances)
{
    pwtest::RoomDef r;
    r.name = "rm0";
    r.instances = std::move(instances);
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 100100;  // instances made at run time start above the records
}

// Marks the frame boundaries in the log through an object of its own.
void FrameMarks(WorldTest& t, int object)
{
    // The mark is written in the begin step, so it stands ahead of the alarm and time line entries
    // of its frame. The object passed in is declared with {3, 1} and has an instance in the room
    // in each story that uses marks.
    Access::On(t, object, 3, kBegin, [&t](CInstance*) { Access::LogOf(t).push_back("--"); });
}

// The handlers in these rows capture nothing at table level, since build and attach are plain
// function pointers; whatever a story needs reaches it through w or t. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
const StepCase kCases[] = {
    {"StagesRunInOrderAndAlarmsCountDown",
     [](GameDataWriter& w) {
         w.AddObject(Obj("a", {{0, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 0}}));
         OneRoom(w, {Inst(0, 100001)});
     },
     [](WorldTest& t) {
         Access::On(t, 0, 0, 0, [&t](CInstance* self) {
             // The first frame's alarm pass takes 2 down to 1, and the second frame's pass fires
             // it, between begin step and step. The third frame has no alarm entry, because a
             // fired alarm does not arm itself again.
             self->SetAlarm(0, 2);
             Access::LogOf(t).push_back("create");
         });
         Access::Log(t, 0, 3, kBegin, "begin");
         Access::Log(t, 0, 3, 0, "step");
         Access::Log(t, 0, 3, kEnd, "end");
         Access::Log(t, 0, 2, 0, "alarm0");
     },
     3,
     {"create", "begin:100001", "step:100001", "end:100001", "begin:100001", "alarm0:100001", "step:100001",
      "end:100001", "begin:100001", "step:100001", "end:100001"}},

    {"InstanceCreatedInBeginStepGetsStepAndEndStepButNotBeginStep",
     [](GameDataWriter& w) {
         w.AddObject(Obj("maker", {{3, 1}}));
         w.AddObject(Obj("made", {{0, 0}, {3, 1}, {3, 0}, {3, 2}}));
         OneRoom(w, {Inst(0, 100001)});
     },
     [](WorldTest& t) {
         Access::On(t, 0, 3, kBegin, [](CInstance* self) {
             // x serves as a "done" flag, so one instance is made and the second frame does not
             // add 100102. The new instance still gets step and end step in the frame it was made;
             // its first begin step comes in frame two.
             if (self->x == 0) Command_CreateInstanceDepth(1, 0, 0, 0);
             self->x = 1;
         });
         Access::Log(t, 1, 0, 0, "create");
         Access::Log(t, 1, 3, kBegin, "begin");
         Access::Log(t, 1, 3, 0, "step");
         Access::Log(t, 1, 3, kEnd, "end");
     },
     2,
     {"create:100101", "step:100101", "end:100101", "begin:100101", "step:100101", "end:100101"}},

    {"InstanceCreatedInAnAlarmIsSkippedByTheRemainingAlarmsOfThatPass",
     [](GameDataWriter& w) {
         w.AddObject(Obj("maker", {{0, 0}, {2, 0}}));
         w.AddObject(Obj("made", {{0, 0}, {2, 1}}));
         w.AddObject(Obj("marks", {{3, 1}}));
         OneRoom(w, {Inst(0, 100001), Inst(2, 100002)});
     },
     [](WorldTest& t) {
         FrameMarks(t, 2);
         Access::On(t, 0, 0, 0, [](CInstance* self) { self->SetAlarm(0, 1); });
         // This fires in the first frame. The new instance sets its alarm 1 while the pass still
         // has alarm 1 ahead of it; if the pass let it in, "alarm1" would appear before the second
         // "--" instead of after it.
         Access::On(t, 0, 2, 0, [](CInstance*) { Command_CreateInstanceDepth(1, 0, 0, 0); });
         // An alarm of 1 fires in the next pass that visits the instance.
         Access::On(t, 1, 0, 0, [](CInstance* self) { self->SetAlarm(1, 1); });
         Access::Log(t, 1, 2, 1, "alarm1");
     },
     3,
     {"--", "--", "alarm1:100101", "--"}},

    {"AnAlarmSetToZeroTurnsOffWithoutFiring",
     [](GameDataWriter& w) {
         w.AddObject(Obj("a", {{0, 0}, {2, 5}, {3, 1}}));
         OneRoom(w, {Inst(0, 100001)});
     },
     [](WorldTest& t) {
         Access::On(t, 0, 0, 0, [](CInstance* self) { self->SetAlarm(5, 0); });
         Access::Log(t, 0, 2, 5, "alarm5");
         // The begin step runs before the alarm pass, so the first frame still reads 0. That pass
         // turns the alarm to -1 without firing, which the second frame reads; "alarm5" must not
         // appear.
         Access::On(t, 0, 3, kBegin, [&t](CInstance* self) {
             Access::LogOf(t).push_back("alarm=" + std::to_string(self->GetAlarm(5)));
         });
     },
     2,
     {"alarm=0", "alarm=-1"}},

    {"ParentEventsAreInheritedAndOverridden",
     [](GameDataWriter& w) {
         w.AddObject(Obj("parent", {{3, 0}}));
         w.AddObject(Obj("heir", {}, 0));
         w.AddObject(Obj("rebel", {{3, 0}}, 0));
         OneRoom(w, {Inst(0, 100001), Inst(1, 100002), Inst(2, 100003)});
     },
     [](WorldTest& t) {
         // The handler is hung on the parent only. The heir has no events of its own and runs this
         // one under its own id, 100002, while the rebel's own step replaces it rather than
         // running in addition.
         Access::Log(t, 0, 3, 0, "parent-step");
         Access::Log(t, 2, 3, 0, "rebel-step");
     },
     1,
     {"parent-step:100001", "parent-step:100002", "rebel-step:100003"}},

    {"DestroyedInAStepGetsItsEventsOnceAndNothingAfter",
     [](GameDataWriter& w) {
         w.AddObject(Obj("killer", {{3, 0}}));
         w.AddObject(Obj("victim", {{1, 0}, {12, 0}, {3, 0}, {3, 2}}));
         OneRoom(w, {Inst(0, 100001), Inst(1, 100002)});
     },
     [](WorldTest& t) {
         // The killer stands first in the room, so its step comes before the victim's in the same
         // stage. The victim's missing "step" therefore shows that a destroyed instance is skipped
         // at once, and the second frame shows that nothing follows later.
         Access::On(t, 0, 3, 0, [](CInstance*) {
             CInstance* victim = Instance_Find(100002);
             if (!victim) return;  // purged after the first frame
             Command_DestroyInstance(victim);
             Command_DestroyInstance(victim);  // a second time does nothing
         });
         Access::Log(t, 1, 1, 0, "destroy");
         Access::Log(t, 1, 12, 0, "cleanup");
         Access::Log(t, 1, 3, 0, "step");
         Access::Log(t, 1, 3, kEnd, "end");
     },
     2,
     {"destroy:100002", "cleanup:100002"}},

    {"ARoomChangeInBeginStepEndsTheFrame",
     [](GameDataWriter& w) {
         w.AddObject(Obj("a", {{3, 1}, {3, 0}, {3, 2}, {7, 5}}));
         w.AddObject(Obj("b", {{7, 4}}));
         OneRoom(w, {Inst(0, 100001)});
         pwtest::RoomDef r1;
         r1.name = "rm1";
         r1.instances = {Inst(1, 100002)};
         w.AddRoom(r1);
         // Replaces the order set by OneRoom, which names the first room only.
         w.header().roomOrder = {0, 1};
     },
     [](WorldTest& t) {
         // The handler finishes before the change takes place, so "begin" is logged ahead of
         // "room-end". Both room events fall within the single frame run, and the old room's step
         // and end step are dropped.
         Access::On(t, 0, 3, kBegin, [&t](CInstance*) {
             Access::LogOf(t).push_back("begin");
             Command_RoomGoto(1);
         });
         Access::Log(t, 0, 3, 0, "step");
         Access::Log(t, 0, 3, kEnd, "end");
         Access::Log(t, 0, 7, 5, "room-end");
         Access::Log(t, 1, 7, 4, "room-start");
     },
     1,
     {"begin", "room-end:100001", "room-start:100002"}},

    {"TimeLineAtSpeedTwoRunsTwoMomentsPerStep",
     [](GameDataWriter& w) {
         w.AddObject(Obj("runner", {{0, 0}}));
         w.AddObject(Obj("marks", {{3, 1}}));
         pwtest::TimeLineDef tl;
         tl.moments = {{0, -1}, {1, -1}, {2, -1}};
         w.AddTimeLine(tl);
         OneRoom(w, {Inst(0, 100001), Inst(1, 100002)});
     },
     [](WorldTest& t) {
         FrameMarks(t, 1);
         // Starting at position 0 with speed 2, the first step covers positions 0 and 1 and runs
         // both moments, the second covers 2 and 3 and runs moment 2, and the third finds nothing
         // left because the loop flag is not set.
         Access::On(t, 0, 0, 0, [](CInstance* self) {
             PathTimelineState* s = self->PathState();
             s->timelineIndex = 0;
             s->timelineSpeed = 2;
             self->instFlags |= INSTANCE_TIMELINE_RUNNING;
         });
         CTimeLine* line = TimeLine_Data(0);
         for (int m = 0; m < 3; ++m) {
             // Moments belong to the time line and not to an object, so On cannot reach them and
             // the handler is set on the event itself. It captures nothing and gets the log
             // through nativeUser instead.
             CEvent* e = line->GetMomentEvent(m).event;
             e->native = [](CInstance*, CInstance*, void* user) {
                 // Also records the event context: during a moment the number is the moment's and
                 // the type is 100000, which the expected entries pin.
                 static_cast<std::vector<std::string>*>(user)->push_back(
                     "moment" + std::to_string(g_EventContext.eventNumber) + "/" +
                     std::to_string(g_EventContext.eventType));
             };
             e->nativeUser = &Access::LogOf(t);
         }
     },
     3,
     {"--", "moment0/100000", "moment1/100000", "--", "moment2/100000", "--"}},

    {"ALoopingTimeLineRestartsInTheSameStep",
     [](GameDataWriter& w) {
         w.AddObject(Obj("runner", {{0, 0}}));
         w.AddObject(Obj("marks", {{3, 1}}));
         pwtest::TimeLineDef tl;
         tl.moments = {{0, -1}, {1, -1}};
         w.AddTimeLine(tl);
         OneRoom(w, {Inst(0, 100001), Inst(1, 100002)});
     },
     [](WorldTest& t) {
         FrameMarks(t, 1);
         Access::On(t, 0, 0, 0, [](CInstance* self) {
             PathTimelineState* s = self->PathState();
             s->timelineIndex = 0;
             s->timelineSpeed = 1;
             // Positions 0 and 1 take a frame each. With the loop flag set, the third frame is
             // back at moment 0 straight away; a restart one step late would leave two "--"
             // entries side by side.
             self->instFlags |= INSTANCE_TIMELINE_RUNNING | INSTANCE_TIMELINE_LOOP;
         });
         CTimeLine* line = TimeLine_Data(0);
         for (int m = 0; m < 2; ++m) {
             CEvent* e = line->GetMomentEvent(m).event;
             e->native = [](CInstance*, CInstance*, void* user) {
                 static_cast<std::vector<std::string>*>(user)->push_back("m" + std::to_string(g_EventContext.eventNumber));
             };
             e->nativeUser = &Access::LogOf(t);
         }
     },
     4,
     {"--", "m0", "--", "m1", "--", "m0", "--", "m1"}},

    {"AnInstanceDeactivatedInAStepMissesTheLaterStages",
     [](GameDataWriter& w) {
         w.AddObject(Obj("switch", {{3, 1}}));
         w.AddObject(Obj("target", {{3, 0}, {3, 2}}));
         OneRoom(w, {Inst(0, 100001), Inst(1, 100002)});
     },
     [](WorldTest& t) {
         Access::On(t, 0, 3, kBegin, [&t](CInstance*) {
             CInstance* target = Instance_Find(100002);
             // Deactivated in the begin step of frame 0, the target loses that frame's step and
             // end step. In frame 1 it is counted while still inactive and then activated, early
             // enough to get both events again in the same frame. This relies on Instance_Find
             // returning deactivated instances too.
             if (g_RunGlobals.frameCounter == 0) target->Deactivate();
             if (g_RunGlobals.frameCounter == 1) {
                 // Deactivated instances sit in the room's other list until activated again.
                 Access::LogOf(t).push_back("count=" + std::to_string(Command_InstanceNumber(1)));
                 target->Activate();
             }
         });
         Access::Log(t, 1, 3, 0, "step");
         Access::Log(t, 1, 3, kEnd, "end");
     },
     3,
     {"count=0", "step:100002", "end:100002", "step:100002", "end:100002"}},
};

class FrameStepTest : public WorldTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FrameStepTest, EventOrder)
{
    const StepCase& c = GetParam();
    GameDataWriter w;
    // The order matters: the handlers are set on loaded events, so attach must follow Load, and it
    // must come before StartGame or the create handlers would be set too late to log.
    c.build(w);
    Load(w);
    c.attach(*this);
    StartGame();
    Frames(c.frames);
    EXPECT_EQ(log, c.expected);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Each dispatch must leave the depth as it found it, also in stories that destroy instances or
    // change rooms midway.
    EXPECT_EQ(g_EventDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Stories, FrameStepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// ---- freeze while another window is active ----------------------------------------------------

class FreezeTest : public WorldTest {};

TEST_F(FreezeTest, AFrameStopsAfterTheInputUpdateWhileAnotherWindowIsActive)
{
    GameDataWriter w;
    w.AddObject(Obj("walker", {{3, 0}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    Access::Log(*this, 0, 3, 0, "step");
    // Static because the hooks below are lambdas without captures. They keep their values if the
    // test is repeated in one process, hence the reset by hand.
    static int calls;
    static int inputUpdates;
    calls = 0;
    inputUpdates = 0;
    // The neighbour table is global, so both hooks are put back before the checks.
    auto savedActive = g_WorldNeighbours.OtherWindowActive;
    auto savedUpdate = g_WorldNeighbours.IO_Update;
    // The pattern depends on being asked exactly once per frame: calls 1 and 3 give true, call 2
    // gives false, so of three frames only the second reaches the step event.
    g_WorldNeighbours.OtherWindowActive = [] { return ++calls % 2 == 1; };  // frozen, live, frozen
    g_WorldNeighbours.IO_Update = [] { ++inputUpdates; };
    StartGame();
    Frames(3);
    g_WorldNeighbours.OtherWindowActive = savedActive;
    g_WorldNeighbours.IO_Update = savedUpdate;
    EXPECT_EQ(log, (std::vector<std::string>{"step:100001"}));
    EXPECT_EQ(inputUpdates, 3);  // input still updates on a frozen frame
}

// ---- the movement stage -------------------------------------------------------------------------

class MovementTest : public WorldTest {};

// The movement stage sets every instance's position, also one that does not move: an instance
// with a skeleton state is then marked moved (its box is out of date), one without stays as it
// was.
TEST_F(MovementTest, EveryInstanceHasItsPositionSetAndAStillSkeletonIsMarkedMoved)
{
    GameDataWriter w;
    w.AddObject(Obj("still", {}));
    OneRoom(w, {Inst(0, 100001), Inst(0, 100002)});
    Load(w);
    StartGame();
    CInstance* withSkeleton = Instance_Find(100001);
    CInstance* plain = Instance_Find(100002);
    ASSERT_NE(withSkeleton, nullptr);
    ASSERT_NE(plain, nullptr);
    static int skeletonState;  // stands for a skeleton state; the stage only tests for one
    withSkeleton->skeleton = &skeletonState;
    for (CInstance* inst : {withSkeleton, plain}) {
        inst->hspeed = inst->vspeed = 0;
        // A set flag would hide the result, so it is cleared first. With both speeds at zero, only
        // the setting of the position itself can raise it again.
        inst->instFlags &= ~INSTANCE_BBOX_DIRTY;
    }
    // Called directly rather than through a whole frame, so no other stage can touch the flags in
    // between.
    HandleInstanceMovement(false);
    EXPECT_TRUE(withSkeleton->instFlags & INSTANCE_BBOX_DIRTY);
    EXPECT_FALSE(plain->instFlags & INSTANCE_BBOX_DIRTY);
    EXPECT_EQ(withSkeleton->x, 0.0f);
    // The pointer leads to a plain int, so it must be gone before teardown handles the instance.
    withSkeleton->skeleton = nullptr;
}

// ---- the frame clock and restart in the tick ----------------------------------------------------

class TickTest : public WorldTest {
protected:
    // The hooks set by these tests write to the log of the current fixture through static
    // pointers. Left in place, they would reach into a destroyed object during a later test, so
    // they are cleared before the base class takes the world down.
    void TearDown() override
    {
        g_LayersMode = false;
        g_WorldNeighbours.TargetGameSpeed = nullptr;
        g_WorldNeighbours.GameSpeed = nullptr;
        g_WorldNeighbours.FrameTimer_Update = nullptr;
        g_WorldNeighbours.Gamepad_PostDiscoveredEvents = nullptr;
        g_WorldNeighbours.GR_ApplyPendingWindowSize = nullptr;
        g_WorldNeighbours.GR_ApplyDisplayMode = nullptr;
        g_WorldNeighbours.Start_Frame = nullptr;
        g_WorldNeighbours.GPUState_ReapplyAll = nullptr;
        g_WorldNeighbours.IO_Update = nullptr;
        g_WorldNeighbours.FrameLock = nullptr;
        g_WorldNeighbours.OS_UpdatePauseEvent = nullptr;
        g_DisplayCountdown = 0;
        WorldTest::TearDown();
    }
};

// A game with layers advances its frame clock inside the tick; without a target rate it runs
// unpaced at 60 whatever rate the clock measured. Games without layers leave the clock alone.
TEST_F(TickTest, LayersModeAdvancesTheFrameClockAndRunsUnpacedWithoutATarget)
{
    // rate is expected from both g_TargetFPS and Tick_FrameRate. In the first two rows measured is
    // 30 and 45, so a rate taken from the clock instead of the fallback of 60 would show.
    struct Case {
        const char* what;
        bool layers;
        double target, measured;
        int rate;
        bool fixedRate;
        int updates;
    } cases[] = {
        {"layers without a target rate", true, 0, 30, 60, false, 1},
        {"layers with a negative target rate", true, -5, 45, 60, false, 1},
        {"layers at 50", true, 50, 50, 50, true, 1},
        {"no layers, no room", false, 0, 30, 60, true, 0},
    };
    static double target, measured;
    static int updates;
    g_WorldNeighbours.TargetGameSpeed = [] { return target; };
    g_WorldNeighbours.GameSpeed = [] { return measured; };
    g_WorldNeighbours.FrameTimer_Update = [] { ++updates; };
    for (const Case& c : cases) {
        target = c.target;
        measured = c.measured;
        updates = 0;
        g_LayersMode = c.layers;
        g_GameRunning = 0;
        Mainloop_Tick();  // no game running: the clock and rate only
        EXPECT_EQ(g_TargetFPS, c.rate) << c.what;
        EXPECT_EQ(updates, c.updates) << c.what;
        // Starts as the opposite of the expected value, so a call that leaves the output untouched
        // fails.
        bool fixedRate = !c.fixedRate;
        EXPECT_EQ(Tick_FrameRate(&fixedRate), c.rate) << c.what;
        EXPECT_EQ(fixedRate, c.fixedRate) << c.what;
    }
}

// game_restart ends the game, announces the connected pads again, then starts it anew.
TEST_F(TickTest, RestartAnnouncesTheGamepadsBetweenEndAndStart)
{
    GameDataWriter w;
    w.AddObject(Obj("keeper", {{3, 0}, {EVENT_OTHER, OTHER_GAME_START}, {EVENT_OTHER, OTHER_GAME_END}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    static std::vector<std::string>* journal;
    // The hook cannot capture, so it reaches the log through a static pointer, which must be set
    // anew for each run because each run has its own fixture.
    journal = &log;
    g_WorldNeighbours.Gamepad_PostDiscoveredEvents = [] { journal->push_back("pads"); };
    Log(0, EVENT_OTHER, OTHER_GAME_START, "start");
    Log(0, EVENT_OTHER, OTHER_GAME_END, "end");
    // Requests the restart in each step; since only one frame is run, it happens once. The first
    // "start" comes from StartGame, the other three entries from that frame, and the keeper comes
    // back under its recorded id.
    On(0, 3, 0, [](CInstance*) { g_NewRoom = ROOM_CODE_RESTART_GAME; });
    StartGame();
    Frame();
    EXPECT_EQ(log, (std::vector<std::string>{"start:100001", "end:100001", "pads", "start:100001"}));
}

// The display-reset countdown: each frame above 1 applies the pending window size, at 1 the
// display mode is switched, before the frame is started; each step first sends every GPU
// state again, before the input step, and the pause event follows the input step.
TEST_F(TickTest, DisplayCountdownAppliesTheWindowSizeThenTheModeBeforeTheFrame)
{
    GameDataWriter w;
    w.AddObject(Obj("idle", {{3, 0}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    static std::vector<std::string>* journal;
    journal = &log;
    g_WorldNeighbours.GR_ApplyPendingWindowSize = [] { journal->push_back("size"); };
    g_WorldNeighbours.GR_ApplyDisplayMode = [] {
        journal->push_back("mode");
        return true;
    };
    g_WorldNeighbours.Start_Frame = [] { journal->push_back("frame"); };
    g_WorldNeighbours.GPUState_ReapplyAll = [] { journal->push_back("states"); };
    g_WorldNeighbours.IO_Update = [] { journal->push_back("input"); };
    g_WorldNeighbours.OS_UpdatePauseEvent = [] { journal->push_back("pause"); };
    StartGame();
    // The rows are consecutive frames of one run, not independent cases: each countdownAfter is
    // the next row's countdownBefore, so rows cannot be reordered or left out.
    struct Case {
        int countdownBefore;
        std::vector<std::string> calls;
        int countdownAfter;
    } cases[] = {
        {3, {"size", "frame", "states", "input", "pause"}, 2},
        {2, {"size", "frame", "states", "input", "pause"}, 1},
        {1, {"mode", "frame", "states", "input", "pause"}, 0},
        {0, {"frame", "states", "input", "pause"}, 0},
    };
    // Set once, after StartGame, so the start of the game cannot use up a count. The frames then
    // take it 3, 2, 1, 0, and at 0 it stays there.
    g_DisplayCountdown = 3;
    for (const Case& c : cases) {
        EXPECT_EQ(g_DisplayCountdown, c.countdownBefore);
        log.clear();
        Frame();
        EXPECT_EQ(log, c.calls) << c.countdownBefore;
        EXPECT_EQ(g_DisplayCountdown, c.countdownAfter);
    }
}

// The tick holds the frame lock its neighbour names (one lock, the buffer module's) from the
// frame's start to its end: another thread cannot take it while events run, and can between
// frames, also after an event that ended the game.
TEST_F(TickTest, TheFrameLockIsHeldForTheFrameAndFreeBetweenFrames)
{
    GameDataWriter w;
    w.AddObject(Obj("checker", {{3, 0}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    static CMutex lock("frame lock of the test");
    static int asked;
    asked = 0;
    g_WorldNeighbours.FrameLock = [] {
        ++asked;
        return &lock;
    };
    // The try is made on another thread because the question is whether others are shut out; the
    // ticking thread may itself be the holder. A lock that was taken is given back, or the next
    // frame would wait on it, and the join makes the result ready to read.
    auto otherThreadTakes = [] {
        bool took = false;
        std::thread other([&took] {
            took = lock.TryLock();
            if (took) lock.Unlock();
        });
        other.join();
        return took;
    };
    std::vector<bool> inFrame;
    On(0, 3, 0, [&](CInstance*) {
        inFrame.push_back(otherThreadTakes());
        // The second frame ends the game from inside an event, while the lock is held. The check
        // after that frame shows that this way out releases it too.
        if (inFrame.size() == 2) g_NewRoom = ROOM_CODE_END_GAME;
    });
    StartGame();
    Frame();
    EXPECT_TRUE(otherThreadTakes());
    Frame();
    EXPECT_TRUE(otherThreadTakes());
    EXPECT_EQ(inFrame, (std::vector<bool>{false, false}));
    // The hook is asked once per frame, so the same lock can be released that was taken.
    EXPECT_EQ(asked, 2);
}

// ---- the pass counter -------------------------------------------------------------------------------

TEST(StepPass, InstancesMadeDuringAPassWaitForTheNext)
{
    // Read at run time because the counter is global and earlier tests may have advanced it.
    const uint64_t before = g_StepLists.eventPass;
    const uint64_t s = Step_BeginPass();
    EXPECT_EQ(s, before);
    EXPECT_EQ(g_StepLists.eventPass, before + 1);
    // The first argument is the instance's mark, the second the running pass. An instance made
    // during pass s carries the advanced counter, s + 1, and so is refused until a later pass.
    EXPECT_TRUE(Step_Admits(s, s));
    EXPECT_FALSE(Step_Admits(s + 1, s));
    // Unsigned: the counter's top values still compare as later.
    EXPECT_FALSE(Step_Admits(UINT64_MAX, 5));
}

// ---- dispatch guards ---------------------------------------------------------------------------

class DispatchTest : public WorldTest {};

TEST_F(DispatchTest, RunawayRecursionIsRefusedAtTheThirtyThirdLevel)
{
    GameDataWriter w;
    w.AddObject(Obj("a", {{7, 10}, {3, 0}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    int deepest = 0;
    // Each level calls the next exactly once, so the chain is a single line: the refused call
    // returns, the levels unwind, and only one error is reported. The depth is read before the
    // nested call, making 32 the deepest level that ran.
    On(0, 7, 10, [&](CInstance* self) {
        deepest = std::max(deepest, g_EventDepth);
        EXPECT_EQ(g_EventContext.eventNumber, 10);
        PerformEvent(self, self, 0, 7, 10);
    });
    On(0, 3, 0, [&](CInstance* self) { PerformEvent(self, self, 0, 7, 10); });
    StartGame();
    Frame();
    EXPECT_EQ(deepest, 32);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_EQ(g_EventContext.eventType, 0);  // the outer context is back
}

TEST_F(DispatchTest, APendingRoomChangeFiltersEventsUnlessPersistent)
{
    GameDataWriter w;
    pwtest::ObjectDef keep = Obj("keep", {{0, 0}, {2, 0}, {3, 0}, {7, 10}, {12, 0}});
    keep.persistent = true;
    w.AddObject(Obj("plain", {{0, 0}, {2, 0}, {3, 0}, {7, 10}, {12, 0}}));
    w.AddObject(keep);
    OneRoom(w, {Inst(0, 100001), Inst(1, 100002)});
    Load(w);
    for (int o : {0, 1})
        for (auto [type, sub] : {std::pair{0, 0}, {2, 0}, {3, 0}, {7, 10}, {12, 0}})
            Log(o, type, sub, std::to_string(type) + "." + std::to_string(sub));
    StartGame();
    // Drops what starting the game logged, such as the create events, so that only the direct
    // calls below are compared.
    TakeLog();
    // Any room index counts as a pending change, even that of the current room. No frame runs
    // after this, so the change is not carried out and both instances stay.
    g_NewRoom = 0;
    for (int id : {100001, 100002}) {
        CInstance* inst = Instance_Find(id);
        for (auto [type, sub] : {std::pair{0, 0}, {2, 0}, {3, 0}, {7, 10}, {12, 0}})
            PerformEvent(inst, inst, inst->objectIndex, type, sub);
    }
    // The plain instance gets only event 12. The persistent one also gets 0, 2 and 7.10, but its
    // step, 3.0, is held back all the same.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"12.0:100001", "0.0:100002", "2.0:100002", "7.10:100002",
                                                   "12.0:100002"}));
    // No event at all for every instance while a change is pending.
    PerformEventAll(3, 0);
    EXPECT_TRUE(TakeLog().empty());
    // Withdraws the request so that it does not outlast the test in the global state.
    g_NewRoom = ROOM_CODE_NONE;
}

}  // namespace

namespace {

// ---- the tick's pacing ---------------------------------------------------------------------

TEST(TickPacing, TheGameSpeedThatDividesTheRefreshRateIsPacedByThePresent)
{
    // wait is in microseconds: the frame's length less the elapsed time, so 50 per second after
    // 3000 gives 20000 - 3000 = 17000. When the present does the pacing the wait is 0 and interval
    // is refresh over rate, 120 / 60 = 2. In the rows that sleep, interval is 1 only if vsync and
    // presentPaces both hold.
    struct Case {
        const char* what;
        int rate;
        bool fixedRate;
        uint64_t elapsed;
        bool vsync, presentPaces;
        float refresh;
        int64_t wait;
        int interval;
    };
    // The late frame matters because elapsed is unsigned: 20000 - 25000 must come out as 0 and not
    // wrap to a huge wait.
    const Case cases[] = {
        {"60 on 60 Hz", 60, true, 1000, true, true, 60.0f, 0, 1},
        {"30 on 60 Hz", 30, true, 1000, true, true, 60.0f, 0, 2},
        {"60 on 120 Hz", 60, true, 1000, true, true, 120.0f, 0, 2},
        {"50 on 60 Hz sleeps the rest of 20 ms", 50, true, 3000, true, true, 60.0f, 17000, 1},
        {"12 on 60 Hz is five frames: sleeps", 12, true, 0, false, true, 60.0f, 83333, 0},
        {"no present pacing: always sleeps", 60, true, 1000, true, false, 60.0f, 15666, 0},
        {"a late frame does not sleep", 50, true, 25000, true, true, 60.0f, 0, 1},
        {"speed 0 counts as 1 and the wait is at most a second", 0, true, 0, false, true, 59.0f, 1000000, 0},
        {"no fixed rate: as fast as it can", 60, false, 0, true, true, 60.0f, 0, 1},
    };
    for (const Case& c : cases) {
        const TickPacing p =
            Tick_ComputePacing(c.rate, c.fixedRate, c.elapsed, c.vsync, c.presentPaces, c.refresh, 0, false);
        // One microsecond of slack covers frame lengths that are not whole, such as 1000000 / 60 =
        // 16666.67.
        EXPECT_NEAR(static_cast<double>(p.waitMicros), static_cast<double>(c.wait), 1.0) << c.what;
        EXPECT_EQ(p.swapInterval, c.interval) << c.what;
    }
}

}  // namespace
