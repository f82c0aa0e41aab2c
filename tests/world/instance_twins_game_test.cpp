// Instances sharing an id (twins), as a game makes them itself: a persistent instance placed by
// room 2 under 100050 is carried into the kept room 1, marked x 111 and left asleep there, and
// room 2 entered again places its record anew (x 30). Which twin an id names must not depend on
// whether the game was saved and loaded: each road that makes twins is saved, then played on in
// the saving run, in a fresh run that loads the save and in a run that loads it in the step it
// saves, and the three must print the same. An id names the twin awake in the running room
// ahead of a sleeping one. A record placed again runs its creation events on the instance the
// room just made, never on a twin that holds the id elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"
#include "twin_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceTwinsGameTest : public EngineGameTest {
protected:
    InstanceTwinsGameTest() : EngineGameTest("/tmp/pw_twins_XXXXXX") {}
    // Removes the flag files a staged run left in the save area, keeping the saves.
    void RemoveFlags()
    {
        std::vector<std::filesystem::path> flags;
        if (!std::filesystem::exists(dir / "xdg")) return;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "xdg"))
            if (e.is_regular_file() && e.path().extension() != ".sav") flags.push_back(e.path());
        for (const auto& f : flags) std::filesystem::remove(f);
    }
};

std::string With(int target, const std::string& body)
{
    static int labels = 0;
    const std::string l = "twinwith" + std::to_string(labels++);
    return "push.i " + std::to_string(target) + "\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" +
           l + "end:\n";
}

// `body` the first time, `otherwise` after: a flag file says the stage has run.
std::string Once(const std::string& flag, const std::string& body, const std::string& otherwise = "")
{
    return CallValue("file_exists", {PushText(flag)}) + "pop.v.v self.f\n" + IfEquals("self.f", 1, otherwise) +
           IfEquals("self.f", 0,
                    CallValue("file_text_open_write", {PushText(flag)}) + "pop.v.v self.h\n" +
                        Call("file_text_close", {PushVar("self.h")}) + body);
}

// Object 0 the staged controller (persistent, id 100001 in room 0), object 1 a box, object 2 a
// persistent box (its Create says its x when `createSays`). Room 1 is kept; room 2 places the
// persistent box under 100050; with `keptRoom3` an empty room 3, kept too, follows. In the
// layered game every room has an instance layer "Inst"; with `noLayers` the game has the older
// header, whose rooms draw by their awake list and hold no layers.
Bytes TwinGame(const std::vector<std::string>& stages, bool layered, bool createSays = false, bool keptRoom3 = false,
               bool noLayers = false)
{
    GameDataWriter w;
    if (layered) LayerGameHeader(w, "twins", 320, 240);
    if (noLayers) w.header().majorVersion = 1;
    w.AddSprite(Box());
    AddStagedController(w, stages);
    w.AddObject(Wearing("obj_box", 0));
    ObjectDef kept = Wearing("obj_pbox", 0);
    kept.persistent = true;
    if (createSays)
        kept.events = {{0, 0, Code(w, "pwl_Object_obj_pbox_Create_0", SayWith("m create x ", PushVar("self.x")))}};
    w.AddObject(kept);
    const auto twinRooms = TwinRooms(layered, 2);
    for (const RoomDef& r : twinRooms) w.AddRoom(r);
    w.header().roomOrder = {0, 1, 2};
    if (keptRoom3) {
        RoomDef r3 = twinRooms[1];
        w.AddRoom(r3);
        w.header().roomOrder.push_back(3);
    }
    return w.Build();
}

// What the game sees of the twins: the room, the persistent boxes' count and order, whether
// 100050 exists, the x with(100050) runs on, every persistent box's id and x, the x read by id,
// and in the layered game the elements of the running room's "Inst" layer.
std::string Report(const std::string& tag, bool layered)
{
    const std::string m = "m " + tag + " ";
    std::string out = SayWith(m + "room ", PushVar("builtin.room")) +
                      SayWith(m + "count ", CallValue("instance_number", {PushInt(2)}));
    for (int k = 0; k < 4; ++k) out += SayWith(m + "find ", CallValue("instance_find", {PushInt(2), PushInt(k)}));
    out += CallValue("instance_exists", {PushInt(kTwinId)}) + "pop.v.v self.e\n" + SayWith(m + "exists ", PushVar("self.e"));
    out += With(kTwinId, SayWith(m + "with id x ", PushVar("self.x")));
    const std::string onLayer = layered ? PushText(" layer ") + "add.v.v\n" + PushVar("self.layer") + "call.i string 1\nadd.v.v\n" : "";
    out += With(2, PushText(m + "box ") + PushVar("self.id") + "call.i string 1\nadd.v.v\n" + PushText(" x ") +
                       "add.v.v\n" + PushVar("self.x") + "call.i string 1\nadd.v.v\n" + onLayer +
                       "call.i show_debug_message 1\npopz.v\n");
    out += IfEquals("self.e", 1, SayWith(m + "byid x ", PushInt(kTwinId) + PushVar("stacktop.x")));
    if (layered)
        out += SayWith(m + "elements ",
                       CallValue("array_length", {CallValue("layer_get_all_elements", {PushText("Inst")})}));
    return out;
}

const std::string kToRoom0 = Call("room_goto", {PushInt(0)});
const std::string kToRoom1 = Call("room_goto", {PushInt(1)});
const std::string kToRoom2 = Call("room_goto", {PushInt(2)});
const std::string kToRoom3 = Call("room_goto", {PushInt(3)});
const std::string kSleep = Call("instance_deactivate_object", {PushInt(2)});
const std::string kWake = Call("instance_activate_object", {PushInt(2)});
// The box carried so far is told apart from the one placed anew: x 111.
const std::string kMark = With(2, Set("self.x", 111));
const std::string kSave = Call("game_save", {PushText("p.sav")});
const std::string kLoad = Set("self.s", 99) + Call("game_load", {PushText("p.sav")});
const std::string kEnd = Call("game_end");

struct Story {
    const char* label;
    std::vector<std::string> stages;  // before the save; they print nothing
    std::string prelude = "";         // what a fresh run does before its load
    bool sleeperAway = false;         // the older twin sleeps in a kept room left when saved
};

// The roads by which a game comes to hold two instances under one id. On each the id names the
// box placed anew (x 30): it is awake in the running room, and the older twin is either asleep
// or woken after it.
std::vector<Story> Stories()
{
    const std::string duplicate = CallValue("room_duplicate", {PushInt(2)}) + "pop.v.v self.d\n";
    const std::string record = CallValue("room_instance_add", {PushInt(2), PushInt(40), PushInt(40), PushInt(2)}) +
                               "pop.v.v self.r\n";
    return {
        {"both awake in the running room", {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake}},
        {"one asleep, one awake in the running room", {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1}},
        {"asleep in the kept room left, awake in the running room", {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2}, "", true},
        {"placed again by a copy of the room",
         {duplicate, kToRoom2, kToRoom1, kMark + kSleep + Call("room_goto", {PushVar("self.d")}), kToRoom1, kWake}},
        {"placed again after a room restart",
         {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, Call("room_restart"), kToRoom1, kWake}},
        {"a room_instance_add record twinned too",
         {record + kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake}, record},
        {"a room_instance_add record twinned too, the fresh run without it",
         {record + kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake}},
    };
}

struct Tail {
    const char* label;
    std::vector<std::string> stages;  // after the save; the first reports as "m a"
};

std::vector<Tail> Tails(bool layered, bool all)
{
    const auto r = [&](const std::string& tag) { return Report(tag, layered); };
    std::vector<Tail> tails = {
        {"played on: copy, destroy by id, collect, leave and enter again",
         {r("a"), With(kTwinId, SayWith("m copy ", CallValue("instance_copy", {PushInt(0)}))),
          Call("instance_destroy", {PushInt(kTwinId)}) + r("b"), Call("gc_collect") + r("c"), kToRoom0, r("d"),
          kToRoom1, kWake + r("e"), kToRoom2, r("f") + kEnd}},
    };
    if (all) {
        tails.push_back({"loaded again over the twins, destroyed, collected, loaded again",
                         {r("a"), Once("second", kLoad), Call("instance_destroy", {PushInt(kTwinId)}) + r("b"),
                          Call("gc_collect") + r("c") + Once("third", kLoad), r("d") + kEnd}});
        tails.push_back({"restarted with the twins alive", {r("a"), Once("restart", Call("game_restart")), r("b") + kEnd}});
        tails.push_back({"the room restarted with the twins alive",
                         {r("a"), Once("roomrestart", Call("room_restart")), r("b"), Call("gc_collect") + kToRoom2,
                          r("c") + kEnd}});
        tails.push_back({"one twin changed to a box, the other destroyed by id",
                         {r("a"), With(kTwinId, Call("instance_change", {PushInt(1), PushInt(0)})) + r("b"),
                          Call("instance_destroy", {PushInt(kTwinId)}) + Call("gc_collect") + r("c"), kToRoom0,
                          r("d") + kEnd}});
        tails.push_back({"one twin destroyed by with, the other read by id, ended",
                         {r("a"), With(kTwinId, Call("instance_destroy")) + r("b"), Call("gc_collect"), r("c") + kEnd}});
    }
    return tails;
}

// The lines with each run of an object walk's lines ("m a find ...", "m a box ...") sorted: the
// order of an object's instances after a load is not what these games judge (it follows the
// order the instances joined their object, which a save does not keep), which twin an id names is.
std::vector<std::string> WalksSorted(std::vector<std::string> lines)
{
    const auto walk = [](const std::string& l) {
        const size_t tag = l.find(' ', 2), kind = tag == std::string::npos ? tag : l.find(' ', tag + 1);
        const std::string word = kind == std::string::npos ? "" : l.substr(tag + 1, kind - tag - 1);
        return word == "find" || word == "box" ? l.substr(0, kind) : std::string();
    };
    for (size_t k = 0; k < lines.size();) {
        const std::string key = walk(lines[k]);
        size_t end = k + 1;
        while (!key.empty() && end < lines.size() && walk(lines[end]) == key) ++end;
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(k), lines.begin() + static_cast<std::ptrdiff_t>(end));
        k = end;
    }
    return lines;
}

bool Says(const EngineOutcome& run, const std::string& line)
{
    return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

void Expect(const EngineOutcome& run, const std::vector<std::string>& lines, bool walksSorted = false)
{
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    const std::vector<std::string> got = walksSorted ? WalksSorted(run.lines) : run.lines;
    const std::vector<std::string> want = walksSorted ? WalksSorted(lines) : lines;
    EXPECT_EQ(got, want) << run.all << run.errorConsole;
    // The lines are many: the first that differs says where the runs part.
    for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
        if (got[k] != want[k]) {
            ADD_FAILURE() << "line " << k << ": " << got[k] << " against " << want[k];
            break;
        }
    EXPECT_EQ(run.errorConsole.find("Game load failed"), std::string::npos) << run.errorConsole;
}

// Each road saved with its twins, then played on three ways: in the saving run, in a fresh run
// that loads the save, and in a run that loads it in the step it saves.
TEST_F(InstanceTwinsGameTest, AnIdNamesTheSameTwinInTheSavingRunAndAfterItsLoad)
{
    for (const bool layered : {false, true}) {
        for (const Story& s : Stories()) {
            // An instance asleep in a kept room left behind comes back from a load without its
            // layer, twin or not: the layered game plays this road only where the sleeper is in
            // the running room when the game is saved.
            if (layered && s.sleeperAway) continue;
            const bool first = std::string(s.label) == Stories()[0].label;
            for (const Tail& t : Tails(layered, first)) {
                SCOPED_TRACE(std::string(layered ? "layered, " : "") + s.label + "; " + t.label);
                std::filesystem::remove_all(dir / "xdg");
                std::vector<std::string> stages = s.stages;
                stages.push_back(kSave);
                stages.insert(stages.end(), t.stages.begin(), t.stages.end());
                const EngineOutcome saving = Play(TwinGame(stages, layered), {"m "}, GuardedErrorsApart(60, 300));
                EXPECT_FALSE(saving.timedOut);
                EXPECT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
                if (saving.status != 0) continue;
                EXPECT_TRUE(Says(saving, "m a exists 1")) << saving.all;
                EXPECT_TRUE(Says(saving, "m a with id x 30")) << saving.all;
                EXPECT_TRUE(Says(saving, "m a byid x 30")) << saving.all;
                RemoveFlags();
                std::vector<std::string> fresh = stages;
                fresh[0] = s.prelude + kLoad;
                {
                    SCOPED_TRACE("a fresh run");
                    Expect(Play(TwinGame(fresh, layered), {"m "}, GuardedErrorsApart(60, 300)), saving.lines, true);
                }
                RemoveFlags();
                std::vector<std::string> same = stages;
                same[s.stages.size()] = kSave + kLoad;
                {
                    SCOPED_TRACE("loaded in the step it saves");
                    Expect(Play(TwinGame(same, layered), {"m "}, GuardedErrorsApart(60, 300)), saving.lines, true);
                }
            }
        }
    }
}

// Twins of twins: a fresh run loads the twinned save, goes round once more (a third copy), saves
// again and reports; a run that loads that second save must report as it did.
TEST_F(InstanceTwinsGameTest, ASaveWrittenAfterATwinnedLoadPlaysOnAsItsWriter)
{
    for (const bool layered : {false, true}) {
        SCOPED_TRACE(layered ? "layered" : "plain");
        std::filesystem::remove_all(dir / "xdg");
        std::vector<std::string> stages = Stories()[0].stages;
        stages.push_back(kSave + kEnd);
        const std::vector<std::string> round = {kSleep + kToRoom2, kToRoom1, kWake,
                                                Call("game_save", {PushText("q.sav")}),
                                                Report("q", layered),
                                                Call("instance_destroy", {PushInt(kTwinId)}) + Call("gc_collect"),
                                                Report("r", layered) + kEnd};
        stages.insert(stages.end(), round.begin(), round.end());
        const EngineOutcome saving = Play(TwinGame(stages, layered), {"m "}, GuardedErrorsApart(60, 300));
        ASSERT_EQ(saving.status, 0) << saving.all << saving.errorConsole;
        std::vector<std::string> first = stages;
        first[0] = kLoad;
        const EngineOutcome loadedOnce = Play(TwinGame(first, layered), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_EQ(loadedOnce.status, 0) << loadedOnce.all << loadedOnce.errorConsole;
        EXPECT_EQ(loadedOnce.errorConsole.find("Game load failed"), std::string::npos) << loadedOnce.errorConsole;
        ASSERT_FALSE(loadedOnce.lines.empty()) << loadedOnce.all << loadedOnce.errorConsole;
        std::vector<std::string> second = stages;
        second[0] = Set("self.s", 99) + Call("game_load", {PushText("q.sav")});
        Expect(Play(TwinGame(second, layered), {"m "}, GuardedErrorsApart(60, 300)), loadedOnce.lines);
    }
}

// A record placed again while an instance of its id stays away (asleep in the kept room 1,
// marked x 111) runs its creation events on the instance just placed (x 30; the added record's
// at x 40), on every road that places records: entering the room again, a copy of the room,
// the room restarted after the placed twin was destroyed, and a record room_instance_add made.
// The save is made with the sleeper away; a fresh run that makes the same room data and loads it
// must print what the saving run printed after "m saved".
TEST_F(InstanceTwinsGameTest, ARecordPlacedAgainRunsItsCreateOnTheInstanceItMade)
{
    const std::string duplicate = CallValue("room_duplicate", {PushInt(2)}) + "pop.v.v self.d\n";
    const std::string record = CallValue("room_instance_add", {PushInt(2), PushInt(40), PushInt(40), PushInt(2)}) +
                               "pop.v.v self.r\n";
    const std::string saved = kSave + Say("m saved");
    const std::string report = SayWith("m p exists ", CallValue("instance_exists", {PushInt(kTwinId)})) +
                               With(kTwinId, SayWith("m p with id x ", PushVar("self.x"))) + kEnd;
    const std::string toCopy = Call("room_goto", {PushVar("self.d")});
    const std::string destroyPlaced = With(2, Call("instance_destroy"));
    const std::string created30 = "m create x 30", created40 = "m create x 40", saidSaved = "m saved";
    struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<std::string> lines;  // the saving run's
        std::string prelude = "";        // what a fresh run does before its load: the room data it changed
    };
    const Case rows[] = {
        {"the room entered again",
         {kToRoom2, kToRoom1, kMark + kSleep + kToRoom0, saved, kToRoom2, report},
         {created30, saidSaved, created30, "m p exists 1", "m p with id x 30"}},
        {"a copy of the room",
         {duplicate + kToRoom2, kToRoom1, kMark + kSleep + kToRoom0, saved, toCopy, report},
         {created30, saidSaved, created30, "m p exists 1", "m p with id x 30"},
         duplicate},
        {"the room restarted after the placed twin was destroyed",
         {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, saved, destroyPlaced + Call("room_restart"), report},
         {created30, created30, saidSaved, created30, "m p exists 1", "m p with id x 30"}},
        {"a record room_instance_add made",
         {record + kToRoom2, kToRoom1, kMark + kSleep + kToRoom0, saved, kToRoom2, report},
         {created30, created40, saidSaved, created30, created40, "m p exists 1", "m p with id x 30"},
         record},
    };
    for (const bool layered : {false, true}) {
        for (const Case& c : rows) {
            SCOPED_TRACE(std::string(layered ? "layered, " : "") + c.label);
            std::filesystem::remove_all(dir / "xdg");
            const EngineOutcome saving = Play(TwinGame(c.stages, layered, true), {"m "}, GuardedErrorsApart(60, 300));
            Expect(saving, c.lines);
            std::vector<std::string> fresh = c.stages;
            fresh[0] = c.prelude + kLoad;
            const auto after = std::find(c.lines.begin(), c.lines.end(), saidSaved);
            ASSERT_NE(after, c.lines.end());
            Expect(Play(TwinGame(fresh, layered, true), {"m "}, GuardedErrorsApart(60, 300)),
                   std::vector<std::string>(after + 1, c.lines.end()));
        }
    }
}

// Both twins awake in room 1; within one step the id is used after one of them was taken out of
// play. The other twin stands awake in the running room, so the id names it from then on.
TEST_F(InstanceTwinsGameTest, AnIdNamesTheLiveTwinInTheStepTheOtherLeavesPlay)
{
    const auto exists = [](const std::string& tag) {
        return SayWith("m " + tag + " exists ", CallValue("instance_exists", {PushInt(kTwinId)}));
    };
    const auto withX = [](const std::string& tag) {
        return With(kTwinId, SayWith("m " + tag + " with x ", PushVar("self.x")));
    };
    struct Case {
        const char* label;
        std::string act;  // in the step, before the look-ups
        std::vector<std::string> lines;
    };
    const Case rows[] = {
        {"destroyed by id, then destroyed by id again",
         Call("instance_destroy", {PushInt(kTwinId)}) + exists("s") + withX("s") +
             Call("instance_destroy", {PushInt(kTwinId)}),
         {"m s exists 1", "m s with x 111", "m t count 0"}},
        {"destroyed through with, then read by id",
         With(kTwinId, Call("instance_destroy")) + exists("s") +
             SayWith("m s byid x ", PushInt(kTwinId) + PushVar("stacktop.x")),
         {"m s exists 1", "m s byid x 111", "m t count 1"}},
        {"changed to a box through with, then read by id",
         With(kTwinId, Call("instance_change", {PushInt(1), PushInt(0)})) + exists("s") + withX("s"),
         {"m s exists 1", "m s with x 30", "m t count 1"}},
        {"put to sleep by id, then read by id",
         Call("instance_deactivate_object", {PushInt(kTwinId)}) + exists("s") + withX("s"),
         {"m s exists 1", "m s with x 111", "m t count 1"}},
    };
    // The older twin (x 111) is woken after the one placed anew (x 30) came in.
    const std::vector<std::string> bothAwake = {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake};
    for (const bool layered : {false, true}) {
        for (const Case& c : rows) {
            SCOPED_TRACE(std::string(layered ? "layered, " : "") + c.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = bothAwake;
            // Which twin the id names before the act: the one placed anew (x 30).
            stages.push_back(withX("a") + c.act);
            stages.push_back(SayWith("m t count ", CallValue("instance_number", {PushInt(2)})) + kEnd);
            std::vector<std::string> want = {"m a with x 30"};
            want.insert(want.end(), c.lines.begin(), c.lines.end());
            Expect(Play(TwinGame(stages, layered), {"m "}, GuardedErrorsApart(60, 300)), want);
        }
    }
}

// Twins of one kind, which only their lists or their rooms order. The map holds the older twin
// (x 111) first: it stays in the map while it sleeps away, where the one placed anew (x 30)
// enters it later. Put to sleep by id one after the other in room 1, the one placed anew first,
// both stand in its sleepers' list in that order, there and once room 1 is left behind; both
// awake, the lower depth stands first in the awake list, whichever came in last; asleep in two
// kept rooms, the one in the room that comes first in the room order is named. Read by id
// (id.x), which reaches one asleep.
TEST_F(InstanceTwinsGameTest, AnIdNamesTheFirstSleeperByItsListThenByItsRoom)
{
    const auto byId = [](const std::string& tag) {
        return SayWith("m " + tag + " byid x ", PushInt(kTwinId) + PushVar("stacktop.x"));
    };
    const std::string sleepById = Call("instance_deactivate_object", {PushInt(kTwinId)});
    struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    };
    const Case rows[] = {
        {"both asleep in room 1, then left behind there",
         {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake, sleepById, sleepById, byId("here") + kToRoom0,
          byId("away") + kEnd},
         {"m here byid x 30", "m away byid x 30"}},
        {"both awake in room 1, the older one at a lower depth and so first in the list",
         {kToRoom2, kToRoom1, kMark + With(2, Set("self.depth", -5)) + kSleep + kToRoom2, kToRoom1, kWake,
          byId("here") + kEnd},
         {"m here byid x 111"}},
        {"the older asleep in room 3, the one placed anew asleep in room 1",
         {kToRoom2, kToRoom3, kMark + kSleep + kToRoom2, kToRoom1, kSleep + kToRoom0, byId("away") + kEnd},
         {"m away byid x 30"}},
    };
    for (const bool layered : {false, true}) {
        for (const Case& c : rows) {
            SCOPED_TRACE(std::string(layered ? "layered, " : "") + c.label);
            Expect(Play(TwinGame(c.stages, layered, false, true), {"m "}, GuardedErrorsApart(60, 300)), c.lines);
        }
    }
}

// A save written in the step a twin is put to sleep or woken, while the move between the lists
// waits for the step's end: the id names the twin the lists will put first once the step ends,
// both in that step and after it, and a run that loads the save, fresh or in the step it saves,
// plays on as the saving run does. A sleeper joins the sleepers after those already there, a
// woken one joins the awake by its depth. After both are woken a walk over the box's instances
// keeps the saving run's order too.
TEST_F(InstanceTwinsGameTest, AnIdNamesTheSameTwinAcrossTheEndOfAStepThatMovesOne)
{
    const auto byId = [](const std::string& tag) {
        return SayWith("m " + tag + " byid x ", PushInt(kTwinId) + PushVar("stacktop.x"));
    };
    const auto withX = [](const std::string& tag) {
        return With(kTwinId, SayWith("m " + tag + " with x ", PushVar("self.x")));
    };
    const auto walk = [](const std::string& tag) { return With(2, SayWith("m " + tag + " walk x ", PushVar("self.x"))); };
    const std::string report = byId("a") + withX("a") +
                               SayWith("m a count ", CallValue("instance_number", {PushInt(2)}));
    // 111 asleep in room 1, 30 awake there; in the second, 111 sleeps at depth -5.
    const std::vector<std::string> oneAsleep = {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1};
    const std::vector<std::string> oneAsleepHigher = {kToRoom2, kToRoom1,
                                                      kMark + With(2, Set("self.depth", -5)) + kSleep + kToRoom2,
                                                      kToRoom1};
    const std::vector<std::string> woken = {"m b byid x 111", "m b with x 111"};
    // Woken together, they join the box's instances in their sleepers' order; one woken joins
    // after the one awake.
    const std::vector<std::string> asleep = {"m s byid x 111", "m a byid x 111", "m a count 0", woken[0], woken[1],
                                             "m c walk x 111", "m c walk x 30"};
    const std::vector<std::string> awake = {"m s byid x 111", "m a byid x 111", "m a with x 111", "m a count 2",
                                            woken[0], woken[1], "m c walk x 30", "m c walk x 111"};
    struct Case {
        const char* label;
        std::vector<std::string> story;
        std::string act;  // in the step of the save, before it
        std::vector<std::string> lines;
    };
    const Case rows[] = {
        {"the awake one put to sleep by object beside its sleeping twin", oneAsleep, kSleep, asleep},
        {"the awake one put to sleep by region beside its sleeping twin", oneAsleep,
         Call("instance_deactivate_region",
              {PushInt(0), PushInt(0), PushInt(100), PushInt(100), PushInt(1), PushInt(1)}),
         asleep},
        {"the awake one put to sleep by id beside its sleeping twin", oneAsleep,
         Call("instance_deactivate_object", {PushInt(kTwinId)}), asleep},
        {"the sleeper at a lower depth woken beside its awake twin", oneAsleepHigher, kWake, awake},
    };
    for (const bool layered : {false, true}) {
        for (const Case& c : rows) {
            SCOPED_TRACE(std::string(layered ? "layered, " : "") + c.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = c.story;
            const size_t saveAt = stages.size();
            stages.push_back(c.act + byId("s") + kSave);
            stages.push_back(report);
            stages.push_back(kWake + byId("b") + withX("b"));
            stages.push_back(walk("c") + kEnd);
            const std::vector<std::string>& lines = c.lines;
            Expect(Play(TwinGame(stages, layered), {"m "}, GuardedErrorsApart(60, 300)), lines);
            RemoveFlags();
            std::vector<std::string> fresh = stages;
            fresh[0] = kLoad;
            {
                SCOPED_TRACE("a fresh run");
                Expect(Play(TwinGame(fresh, layered), {"m "}, GuardedErrorsApart(60, 300)),
                       std::vector<std::string>(lines.begin() + 1, lines.end()));
            }
            RemoveFlags();
            std::vector<std::string> same = stages;
            same[saveAt] += kLoad;
            {
                SCOPED_TRACE("loaded in the step it saves");
                Expect(Play(TwinGame(same, layered), {"m "}, GuardedErrorsApart(60, 300)), lines);
            }
        }
    }
}

// A wake or a sleep asked for by id among twins in room 1: a wake by id reaches the first twin
// asleep in the running room even while another stands awake there, as it would reach the id's
// lone instance; a sleeper in a kept room left behind is never woken from another room. The
// forms that hold the instances (region and layer) reach each twin. Each row reports in the
// step after its act: the count of awake boxes and their x, walked.
TEST_F(InstanceTwinsGameTest, AWakeByIdReachesATwinAsleepInTheRunningRoom)
{
    const std::string wakeById = Call("instance_activate_object", {PushInt(kTwinId)});
    const std::string sleepById = Call("instance_deactivate_object", {PushInt(kTwinId)});
    const auto report = [](const std::string& tag) {
        return SayWith("m " + tag + " count ", CallValue("instance_number", {PushInt(2)})) +
               With(2, SayWith("m " + tag + " box x ", PushVar("self.x")));
    };
    // 111 asleep in room 1, 30 awake there.
    const std::vector<std::string> oneAsleep = {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1};
    struct Case {
        const char* label;
        std::vector<std::string> story;
        std::vector<std::string> acts;  // one a step, each followed by a report in the next
        std::vector<std::string> lines;
        bool layeredOnly = false;
    };
    const Case rows[] = {
        {"woken by id beside its awake twin", oneAsleep, {wakeById},
         {"m r0 count 2", "m r0 box x 30", "m r0 box x 111"}},
        {"both asleep, woken by id one after the other",
         {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake, sleepById, sleepById},
         {wakeById, wakeById},
         {"m r0 count 1", "m r0 box x 30", "m r1 count 2", "m r1 box x 30", "m r1 box x 111"}},
        {"put to sleep by id beside its sleeping twin", oneAsleep, {sleepById}, {"m r0 count 0"}},
        {"woken by region beside its awake twin", oneAsleep,
         {Call("instance_activate_region", {PushInt(0), PushInt(0), PushInt(100), PushInt(100), PushInt(1)})},
         {"m r0 count 2", "m r0 box x 30", "m r0 box x 111"}},
        {"woken by id while the other sleeps in the kept room left", {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2},
         {wakeById}, {"m r0 count 1", "m r0 box x 30"}},
        {"woken by their layer beside its awake twin", oneAsleep, {Call("instance_activate_layer", {PushText("Inst")})},
         {"m r0 count 2", "m r0 box x 30", "m r0 box x 111"}, true},
    };
    for (const bool layered : {false, true}) {
        for (const Case& c : rows) {
            if (c.layeredOnly && !layered) continue;
            SCOPED_TRACE(std::string(layered ? "layered, " : "") + c.label);
            std::vector<std::string> stages = c.story;
            for (size_t k = 0; k < c.acts.size(); ++k)
                stages.push_back((k ? report("r" + std::to_string(k - 1)) : std::string()) + c.acts[k]);
            stages.push_back(report("r" + std::to_string(c.acts.size() - 1)) + kEnd);
            std::vector<std::string> lines = c.lines;
            const EngineOutcome run = Play(TwinGame(stages, layered), {"m "}, GuardedErrorsApart(60, 300));
            Expect(run, lines, true);
        }
    }
}

// with (the instance a variable holds) { body }
std::string WithHeld(const std::string& var, const std::string& body)
{
    static int labels = 0;
    const std::string l = "heldwith" + std::to_string(labels++);
    return PushVar(var) + "push.i -9\npushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

// Three boxes stay awake in the kept room 1 when the game leaves it (x 1, 2, 3 at depths 10, 20,
// 30); a global holds the middle one itself, which another room's code reaches through it. What that
// code does to it leaves it in room 1's lists, out of the running room's and out of its
// object's instances until room 1 is entered again; back there all three are in play once.
TEST_F(InstanceTwinsGameTest, AnAwakeInstanceOfAKeptRoomLeftBehindStaysInItsRoom)
{
    const auto make = [](int x, int depth) {
        return CallValue("instance_create_depth", {PushInt(x), PushInt(10), PushInt(depth), PushInt(1)}) +
               "pop.v.v self.b" + std::to_string(x) + "\n";
    };
    // A global holds the middle box itself, not its id.
    const std::string hold = PushVar("self.b2") + "conv.v.i\npushenv holdend\nhold:\ncall.i @@This@@ 0\n" +
                             "pop.v.v global.held\npopenv hold\nholdend:\n";
    const auto report = [](const std::string& tag) {
        const std::string m = "m " + tag + " ";
        return SayWith(m + "count ", PushVar("builtin.instance_count")) +
               SayWith(m + "boxes ", CallValue("instance_number", {PushInt(1)})) +
               SayWith(m + "pboxes ", CallValue("instance_number", {PushInt(2)})) +
               With(1, PushText(m + "box x ") + PushVar("self.x") + "call.i string 1\nadd.v.v\n" + PushText(" depth ") +
                           "add.v.v\n" + PushVar("self.depth") + "call.i string 1\nadd.v.v\n" +
                           "call.i show_debug_message 1\npopz.v\n");
    };
    struct Case {
        const char* label;
        std::string act;  // in room 0, on the held box
        std::vector<std::string> back;  // the report in room 1 again
        int later = 4;                   // the count a step later
    };
    // The older header has no collector to call.
    const auto rowsFor = [&](const std::string& collect) -> std::vector<Case> { return {
        {"its depth set", WithHeld("global.held", Set("self.depth", 25)),
         {"m back count 4", "m back boxes 3", "m back pboxes 0", "m back box x 1 depth 10", "m back box x 2 depth 25",
          "m back box x 3 depth 30"}},
        // The persistent box's depth is 0.
        {"changed to the persistent box", WithHeld("global.held", Call("instance_change", {PushInt(2), PushInt(0)})),
         {"m back count 4", "m back boxes 2", "m back pboxes 1", "m back box x 1 depth 10", "m back box x 3 depth 30"}},
        // Room 1's list lets it go as the game enters room 1 again.
        {"destroyed", WithHeld("global.held", Call("instance_destroy")),
         {"m back count 3", "m back boxes 2", "m back pboxes 0", "m back box x 1 depth 10",
          "m back box x 3 depth 30"},
         3},
        {"destroyed, then collected", WithHeld("global.held", Call("instance_destroy")) + collect,
         {"m back count 3", "m back boxes 2", "m back pboxes 0", "m back box x 1 depth 10",
          "m back box x 3 depth 30"},
         3},
    }; };
    enum Kind { NoLayers, DepthLayers, NamedLayer };
    for (const Kind kind : {NoLayers, DepthLayers, NamedLayer}) {
        const std::string collect = kind == NoLayers ? std::string() : Call("gc_collect");
        for (const Case& c : rowsFor(collect)) {
            const char* kindLabel = kind == NoLayers ? "no layers, " : kind == NamedLayer ? "named layer, " : "";
            SCOPED_TRACE(std::string(kindLabel) + c.label);
            const std::vector<std::string> stages = {kToRoom1,
                                                     make(1, 10) + make(2, 20) + make(3, 30) + hold,
                                                     kToRoom0,
                                                     c.act,
                                                     report("away") + collect,
                                                     kToRoom1,
                                                     report("back"),
                                                     SayWith("m later count ", PushVar("builtin.instance_count")) +
                                                         kEnd};
            std::vector<std::string> lines = {"m away count 1", "m away boxes 0", "m away pboxes 0"};
            lines.insert(lines.end(), c.back.begin(), c.back.end());
            lines.push_back("m later count " + std::to_string(c.later));
            Expect(Play(TwinGame(stages, kind == NamedLayer, false, false, kind == NoLayers), {"m "},
                        GuardedErrorsApart(60, 300)),
                   lines, true);
        }
    }
}

// Both twins awake in room 1 at one depth, the one placed anew (x 30) first; a step gives a twin a
// depth that is not a number, or gives the two depths apart, and saves. In a room without layers
// the awake list files such a depth after every number, and depths apart by depth, so from the
// step's end the id may name the other twin; in the step itself the lists are as they were.
// With layers the depth becomes the whole number of the layer it is moved to and the awake list
// keeps its order, whatever the depths. Some rows wake the twins in the step of the save, where
// the step's end files the woken before it files a changed one again. A fresh run that loads the
// save and a run that loads it in the step it saves play on as the saving run.
TEST_F(InstanceTwinsGameTest, ATwinWhoseDepthIsNotANumberRanksWhereItsListFilesIt)
{
    const auto byId = [](const std::string& tag) {
        return SayWith("m " + tag + " byid x ", PushInt(kTwinId) + PushVar("stacktop.x"));
    };
    const std::string nan = "push.d nan\nconv.d.v\npop.v.v self.depth\n";
    const auto depths = [](int named, int other) {
        return With(2, IfEquals("self.x", 30, Set("self.depth", named)) + IfEquals("self.x", 111, Set("self.depth", other)));
    };
    const std::vector<std::string> bothAwake = {kToRoom2, kToRoom1, kMark + kSleep + kToRoom2, kToRoom1, kWake};
    const std::vector<std::string> named30 = {"m s byid x 30", "m a byid x 30", "m b byid x 30"};
    const std::vector<std::string> named111Later = {"m s byid x 30", "m a byid x 111", "m b byid x 111"};
    const std::string change = Call("instance_change", {PushInt(1), PushInt(0)});
    struct Case {
        const char* label;
        std::string act;  // in the step of the save, before it
        std::vector<std::string> noLayers, layers;
        std::string earlier = "";  // a step before the save's
        bool woken = false;        // the twins sleep until the save's step wakes them
    };
    const Case rows[] = {
        {"the twin the id names", With(kTwinId, nan), {"m s byid x 30", "m a byid x 111", "m b byid x 111"}, named30},
        {"the other twin", With(2, IfEquals("self.x", 111, nan)), named30, named30},
        {"both", With(2, nan), named30, named30},
        {"the named one deeper", depths(60, 50), named111Later, named30},
        {"the named one shallower", depths(50, 60), named30, named30},
        {"the named one deeper, then both equal", depths(60, 50) + depths(55, 55), named30, named30},
        {"the other one not a number, then depths apart", With(2, IfEquals("self.x", 111, nan)) + depths(60, 50),
         named111Later, named30},
        {"the named one deeper a step earlier", "", {"m s byid x 111", "m a byid x 111", "m b byid x 111"}, named30,
         depths(60, 50)},
        // The step's end files a changed instance again at its depth, after the equal ones (the
        // named layer stands at 100: these depths lie beyond it).
        {"the named one changed to a box", With(kTwinId, change), named111Later, named111Later},
        {"the other one changed to a box", With(2, IfEquals("self.x", 111, change)), named30, named30},
        {"the named one changed to a box, then deeper", With(kTwinId, change + Set("self.depth", 160)), named111Later,
         named111Later},
        {"depths apart a step earlier, then the one the id names changed to a box", With(kTwinId, change),
         {"m s byid x 111", "m a byid x 111", "m b byid x 111"}, named111Later, depths(160, 150)},
        // Woken in that step too: its end files the woken first, then the changed one again.
        {"woken, then the named one changed to a box", With(kTwinId, change), named111Later, named111Later, "", true},
        {"woken, then the other one changed to a box", With(2, IfEquals("self.x", 111, change)), named30, named30, "",
         true},
    };
    enum Kind { NoLayers, DepthLayers, NamedLayer };
    for (const Kind kind : {NoLayers, DepthLayers, NamedLayer}) {
        const auto game = [&](const std::vector<std::string>& stages) {
            return TwinGame(stages, kind == NamedLayer, false, false, kind == NoLayers);
        };
        for (const Case& c : rows) {
            const char* kindLabel = kind == NoLayers ? "no layers, " : kind == NamedLayer ? "named layer, " : "";
            SCOPED_TRACE(std::string(kindLabel) + c.label);
            const std::vector<std::string>& lines = kind == NoLayers ? c.noLayers : c.layers;
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> stages = bothAwake;
            if (c.woken) stages.pop_back();
            if (!c.earlier.empty()) stages.push_back(c.earlier);
            const size_t saveAt = stages.size();
            stages.push_back((c.woken ? kWake : "") + c.act + byId("s") + kSave);
            stages.push_back(byId("a"));
            stages.push_back(byId("b") + kEnd);
            Expect(Play(game(stages), {"m "}, GuardedErrorsApart(60, 300)), lines);
            RemoveFlags();
            std::vector<std::string> fresh = stages;
            fresh[0] = kLoad;
            {
                SCOPED_TRACE("a fresh run");
                Expect(Play(game(fresh), {"m "}, GuardedErrorsApart(60, 300)),
                       std::vector<std::string>(lines.begin() + 1, lines.end()));
            }
            RemoveFlags();
            std::vector<std::string> same = stages;
            same[saveAt] += kLoad;
            {
                SCOPED_TRACE("loaded in the step it saves");
                Expect(Play(game(same), {"m "}, GuardedErrorsApart(60, 300)), lines);
            }
        }
    }
}

// A box is changed to the persistent box in the step a save is written: in the running room, or
// held from room 0 while it stays awake in the kept room 1 left behind. The step's end files it
// as its new object's; a fresh run that loads the save finds it filed the same way, counted,
// walked and met where it lies, in the step of the load and a step later.
TEST_F(InstanceTwinsGameTest, AnInstanceChangedInTheStepOfASaveIsItsNewObjectsAfterTheLoad)
{
    const std::string make = CallValue("instance_create_depth", {PushInt(2), PushInt(10), PushInt(20), PushInt(1)}) +
                             "pop.v.v self.b2\n";
    const std::string hold = PushVar("self.b2") + "conv.v.i\npushenv holdend\nhold:\ncall.i @@This@@ 0\n" +
                             "pop.v.v global.held\npopenv hold\nholdend:\n";
    const std::string change = WithHeld("global.held", Call("instance_change", {PushInt(2), PushInt(0)}));
    const std::string depthThenChange =
        WithHeld("global.held", Set("self.depth", 5) + Call("instance_change", {PushInt(2), PushInt(0)}));
    // Each call makes its own with-block labels: two reports may share a stage.
    const auto report = [] {
        return SayWith("m pboxes ", CallValue("instance_number", {PushInt(2)})) +
        SayWith("m boxes ", CallValue("instance_number", {PushInt(1)})) +
        With(2, SayWith("m with pbox x ", PushVar("self.x"))) +
        SayWith("m at ", CallValue("instance_exists", {CallValue("instance_position", {PushInt(5), PushInt(15), PushInt(2)})}));
    };
    const std::vector<std::string> lines = {"m pboxes 1", "m boxes 0", "m with pbox x 2", "m at 1"};
    struct Case {
        const char* label;
        std::vector<std::string> stages;  // the first goes to room 1; the save's step prints nothing
    };
    const Case rows[] = {
        {"in the running room", {kToRoom1, make + hold, change + kSave, report(), report() + kEnd}},
        {"held from another room", {kToRoom1, make + hold, kToRoom0, change + kSave, kToRoom1, report(), report() + kEnd}},
        {"held from another room, its depth set first",
         {kToRoom1, make + hold, kToRoom0, depthThenChange + kSave, kToRoom1, report(), report() + kEnd}},
    };
    for (const bool noLayers : {true, false})
        for (const Case& c : rows) {
            SCOPED_TRACE(std::string(noLayers ? "no layers, " : "") + c.label);
            std::filesystem::remove_all(dir / "xdg");
            std::vector<std::string> both = lines;
            both.insert(both.end(), lines.begin(), lines.end());
            Expect(Play(TwinGame(c.stages, false, false, false, noLayers), {"m "}, GuardedErrorsApart(60, 300)), both);
            RemoveFlags();
            std::vector<std::string> fresh = c.stages;
            fresh[0] = kLoad;
            SCOPED_TRACE("a fresh run");
            Expect(Play(TwinGame(fresh, false, false, false, noLayers), {"m "}, GuardedErrorsApart(60, 300)), both);
        }
}

}  // namespace
