// The instance id counter across a saved game's load. A record added to a room's data after a
// save stays when the save is loaded (the save holds the rooms the game entered, not the room
// data): an instance made after the load must still not take the record's id. A save whose
// counter no game wrote (negative, among object indices, below its own instances' ids) must not
// make an instance made after the load take an id in use or one that names an object; one whose
// instance holds an id that names an object is refused, unless a room's record places that id.
// Instances sharing an id load: a game twins a record's id itself, as often as it goes round its
// rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "staged_games.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceIdsSavedGameTest : public EngineGameTest {
protected:
    InstanceIdsSavedGameTest() : EngineGameTest("/tmp/pw_savedids_XXXXXX") {}
    // Plays the staged game of `stages`, which must end cleanly (printing `lines` where given),
    // and reads the save p.sav it made: its path and bytes.
    void PlaySaving(const std::vector<std::string>& stages, const std::vector<std::string>* lines,
                    std::filesystem::path* file, std::vector<char>* bytes);
    // Plays the staged game of `stages` (a load's), which must end cleanly printing `lines`.
    EngineOutcome ExpectRun(const std::vector<std::string>& stages, const std::vector<std::string>& lines);
};

// The controller (object 0, id 100001 in room 0) runs `first` in its first step; in its second
// it makes a box (object 1) by depth, prints its id and ends the game. `rooms` rooms, the
// header's counter `lastId` (0: the writer's own).
Bytes ControllerGame(const std::string& first, int rooms, uint32_t lastId)
{
    GameDataWriter w;
    w.AddSprite(Box());
    ObjectDef controller;
    controller.name = "obj_controller";
    const std::string second =
        CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(1)}) + "pop.v.v self.n\n" +
        SayWith("m new ", PushVar("self.n")) + Call("game_end");
    const std::string step = IfEquals("self.id", 100001, Increment("self.t") + IfEquals("self.t", 1, first) +
                                                             IfEquals("self.t", 2, second));
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.t", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
    w.AddObject(Wearing("obj_box", 0));
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10)}));
    w.header().roomOrder = {0};
    for (int k = 1; k < rooms; ++k) {
        w.AddRoom(SmallRoom({}));
        w.header().roomOrder.push_back(k);
    }
    if (lastId != 0) w.header().lastInstanceId = lastId;
    return w.Build();
}

// The controller in its first step saves, adds a record of a box to room `target`'s data and
// prints its id, then loads the save (`load`).
Bytes SaveAddLoadGame(const std::string& save, const std::string& load, int target)
{
    return ControllerGame(save +
                              CallValue("room_instance_add", {PushInt(target), PushInt(70), PushInt(70), PushInt(1)}) +
                              "pop.v.v self.n\n" + SayWith("m record ", PushVar("self.n")) + load,
                          2, 0);
}

TEST_F(InstanceIdsSavedGameTest, ARecordAddedAfterASaveKeepsItsIdPastTheLoad)
{
    const std::string toFile = Call("game_save", {PushText("p.sav")});
    const std::string fromFile = Call("game_load", {PushText("p.sav")});
    const struct Case {
        const char* label;
        int target;
    } rows[] = {{"a record in the room running", 0}, {"a record in a room not entered", 1}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        const EngineOutcome run = Play(SaveAddLoadGame(toFile, fromFile, r.target), {"m "}, GuardedErrorsApart(60, 240));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"m record 100002", "m new 100003"})) << run.all << run.errorConsole;
    }
}

// A save whose id counter is not one the game could have written: the header's counter past the
// top is refused, but a save's is taken as written. The controller (id 100001) of a game whose
// header counter is 555555 saves in its first step (`first`), or loads the save; in its second
// step it makes a box by depth and prints its id. The test writes `counter` over the saved one.
Bytes CounterSaveGame(const std::string& first) { return ControllerGame(first, 1, 555555); }

TEST_F(InstanceIdsSavedGameTest, ASavedCounterNoGameWritesIsRefusedOrRaised)
{
    const struct Case {
        const char* label;
        int32_t counter;
    } rows[] = {{"a negative counter: the next id is global's", -6}, {"a counter among object indices", 0}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        const EngineOutcome saved =
            Play(CounterSaveGame(Call("game_save", {PushText("p.sav")}) + Call("game_end")), {"m "}, GuardedErrorsApart(60, 240));
        ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
        std::filesystem::path file;
        std::vector<char> bytes;
        ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &bytes));
        ASSERT_NO_FATAL_FAILURE(WriteCounter(&bytes, 1, 555555, r.counter));
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        const EngineOutcome run = Play(CounterSaveGame(Call("game_load", {PushText("p.sav")})), {"m "}, GuardedErrorsApart(60, 240));
        EXPECT_FALSE(run.timedOut);
        EXPECT_GE(run.status, 0) << run.all;
        // Either the load is refused (the game goes on at 555555) or the counter is raised past
        // the ids in use: never an id below the rooms' or a keyword's.
        ASSERT_EQ(run.lines.size(), 1u) << run.all << run.errorConsole;
        EXPECT_TRUE(run.lines[0] == "m new 555556" || run.lines[0] == "m new 100002") << run.lines[0];
        std::filesystem::remove(file);
    }
}

// ---- saves loaded under a counter below the ids in use ----------------------------------------

// Object 0 the staged controller running `stages` (id 100001 in room 0), object 1 a box,
// object 2 a spawner whose Create makes a box and prints its id; room 1 is kept, room 2 places
// a spawner under id 100000 (below the controller's, so it raises nothing).
Bytes StagedGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    w.AddSprite(Box());
    AddStagedController(w, stages);
    w.AddObject(Wearing("obj_box", 0));
    ObjectDef spawner;
    spawner.name = "obj_spawner";
    spawner.events = {{0, 0,
                       Code(w, "pwl_Object_obj_spawner_Create_0",
                            CallValue("instance_create_depth", {PushInt(300), PushInt(80), PushInt(0), PushInt(1)}) +
                                "pop.v.v self.n\n" + SayWith("m spawned ", PushVar("self.n")))}};
    w.AddObject(spawner);
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10)}));
    RoomDef kept = SmallRoom();
    kept.persistent = true;
    w.AddRoom(kept);
    w.AddRoom(SmallRoom({At(2, 100000, 30, 30)}));
    w.header().roomOrder = {0, 1, 2};
    return w.Build();
}

void InstanceIdsSavedGameTest::PlaySaving(const std::vector<std::string>& stages, const std::vector<std::string>* lines,
                                          std::filesystem::path* file, std::vector<char>* bytes)
{
    const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 240));
    ASSERT_EQ(run.status, 0) << run.all << run.errorConsole;
    if (lines) {
        ASSERT_EQ(run.lines, *lines) << run.all;
    }
    ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", file, bytes));
}

EngineOutcome InstanceIdsSavedGameTest::ExpectRun(const std::vector<std::string>& stages,
                                                  const std::vector<std::string>& lines)
{
    const EngineOutcome run = Play(StagedGame(stages), {"m "}, GuardedErrorsApart(60, 240));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, lines) << run.all << run.errorConsole;
    return run;
}

// A box made at (x, 80), its id printed as "m new ID".
std::string MakeBox(int x)
{
    return CallValue("instance_create_depth", {PushInt(x), PushInt(80), PushInt(0), PushInt(1)}) +
           "pop.v.v self.n\n" + SayWith("m new ", PushVar("self.n"));
}

// What the running room holds: the box count, the id of each box instance_find names (up
// to 6), and for each of `ids` the x of the instance with(id) runs on.
std::string BoxReport(const std::vector<int>& ids)
{
    std::string out = SayWith("m boxes ", CallValue("instance_number", {PushInt(1)}));
    for (int k = 0; k < 6; ++k) out += SayWith("m find ", CallValue("instance_find", {PushInt(1), PushInt(k)}));
    static int labels = 0;
    for (int id : ids) {
        const std::string l = "withid" + std::to_string(labels++);
        out += "push.i " + std::to_string(id) + "\npushenv " + l + "end\n" + l + ":\n" +
               SayWith("m with " + std::to_string(id) + " x ", PushVar("self.x")) + "popenv " + l + "\n" + l +
               "end:\n";
    }
    return out;
}

// The lines of BoxReport for boxes (id, x) in the order instance_find names them, asked
// with(id) for each (`withIds`) in the order of their ids.
std::vector<std::string> BoxLines(std::vector<std::pair<int, int>> boxes, bool withIds = true)
{
    std::vector<std::string> lines = {"m boxes " + std::to_string(boxes.size())};
    for (size_t k = 0; k < 6; ++k) lines.push_back("m find " + std::to_string(k < boxes.size() ? boxes[k].first : -4));
    std::sort(boxes.begin(), boxes.end());
    if (withIds)
        for (const auto& [id, x] : boxes) lines.push_back("m with " + std::to_string(id) + " x " + std::to_string(x));
    return lines;
}

std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A save whose counter lies below the ids its own instances hold (or below the first id), in a
// game whose rooms place no id above them: three boxes made at run time (100002..100004) and
// saved, the counter written over, the save loaded and two boxes made. They must take ids of
// their own, past the loaded ones, wherever those are: awake in the running room, asleep or
// awake in a kept room left behind; instance_find and with(id) must name each box once.
TEST_F(InstanceIdsSavedGameTest, ASavedCounterBelowTheIdsInUseCountsOnPastThem)
{
    const std::string save = Call("game_save", {PushText("p.sav")}) + Call("game_end");
    const std::string load = Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string three = MakeBox(100) + MakeBox(110) + MakeBox(120);
    const std::string two = MakeBox(200) + MakeBox(210);
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string wake = Call("instance_activate_object", {PushInt(1)});
    const std::string end = Call("game_end");
    const std::vector<std::pair<int, int>> saved = {{100002, 100}, {100003, 110}, {100004, 120}};
    const std::vector<std::string> madeLines = {"m new 100002", "m new 100003", "m new 100004"};
    const std::vector<std::string> newLines = {"m new 100005", "m new 100006"};
    const std::vector<std::pair<int, int>> made = {{100005, 200}, {100006, 210}};
    // The stages of each story: its save stage is 1 or 3; the load takes the place of stage 0.
    const std::vector<std::string> here = {
        three, save, two + BoxReport({100002, 100003, 100004, 100005, 100006, 555556, 555557}) + end};
    const std::vector<std::string> asleep = {toRoom1, three + sleep, toRoom0, save,
                                             two + BoxReport({100005, 100006}), toRoom1, wake,
                                             BoxReport({100002, 100003, 100004}) + end};
    const std::vector<std::string> awake = {toRoom1, three, toRoom0, save, two + BoxReport({100005, 100006}), toRoom1,
                                            BoxReport({100002, 100003, 100004}) + end};
    const std::vector<std::string> hereLines =
        Joined({newLines, BoxLines({{100002, 100}, {100003, 110}, {100004, 120}, {100005, 200}, {100006, 210}})});
    const std::vector<std::string> awayLines = Joined({newLines, BoxLines(made), BoxLines(saved)});
    const struct Case {
        const char* label;
        const std::vector<std::string>* stages;
        int32_t counter;
        std::vector<std::string> lines;
    } rows[] = {
        {"negative, boxes in the running room", &here, -6, hereLines},
        {"among object indices, boxes in the running room", &here, 99999, hereLines},
        {"the room's own id, boxes in the running room", &here, 100001, hereLines},
        {"between the boxes' ids, boxes in the running room", &here, 100003, hereLines},
        {"negative, boxes asleep in a kept room", &asleep, -6, awayLines},
        {"the room's own id, boxes asleep in a kept room", &asleep, 100001, awayLines},
        {"the room's own id, boxes awake in a kept room", &awake, 100001, awayLines},
        // A counter above the ids in use is kept.
        {"above the ids in use", &here, 555555,
         Joined({{"m new 555556", "m new 555557"},
                 BoxLines({{100002, 100}, {100003, 110}, {100004, 120}, {555556, 200}, {555557, 210}})})},
    };
    // Each story is saved once; each row loads a copy with its own counter.
    std::map<const std::vector<std::string>*, std::vector<char>> saves;
    std::filesystem::path file;
    for (const auto* stages : {&here, &asleep, &awake})
        ASSERT_NO_FATAL_FAILURE(PlaySaving(*stages, &madeLines, &file, &saves[stages]));
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<char> bytes = saves[r.stages];
        ASSERT_NO_FATAL_FAILURE(WriteCounter(&bytes, 3, 100004, r.counter));
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        std::vector<std::string> loading = *r.stages;
        loading[0] = load;
        ExpectRun(loading, r.lines);
    }
}

// `body` the first time the stage runs, `otherwise` after: a file `flag` says it has run (a
// load or a restart brings the controller back to a stage it has passed).
std::string Once(const std::string& flag, const std::string& body, const std::string& otherwise = "")
{
    return CallValue("file_exists", {PushText(flag)}) + "pop.v.v self.f\n" + IfEquals("self.f", 1, otherwise) +
           IfEquals("self.f", 0,
                    CallValue("file_text_open_write", {PushText(flag)}) + "pop.v.v self.h\n" +
                        Call("file_text_close", {PushVar("self.h")}) + body);
}

// Boxes made asleep in the kept room 1, the game saved in room 0 and loaded, then loaded again
// or restarted: each box is found by its id once, in its own room, a box made after takes a new
// id, and nothing is freed twice or left (the sanitizer build checks leaks at exit). Every row
// passed before; they guard the id map and the counter across repeated loads.
TEST_F(InstanceIdsSavedGameTest, RepeatedLoadsAndARestartAfterLeavingAKeptRoomAsleepKeepEachIdOnce)
{
    const std::string save = Call("game_save", {PushText("p.sav")});
    const std::string load = Set("self.s", 99) + Call("game_load", {PushText("p.sav")});
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string wake = Call("instance_activate_object", {PushInt(1)});
    const std::string made =
        MakeBox(100) + MakeBox(110) + MakeBox(120) + Call("instance_deactivate_object", {PushInt(1)});
    const std::string exists = SayWith("m exists ", CallValue("instance_exists", {PushInt(100003)}));
    // The stages after the story: a box made where the controller stands, room 1 entered, woken.
    const auto after = [&](const std::vector<int>& here) {
        return std::vector<std::string>{exists + MakeBox(200) + BoxReport(here), toRoom1, wake,
                                        BoxReport({100002, 100003, 100004, 100005}) + Call("game_end")};
    };
    const auto stages = [&](std::vector<std::string> story, const std::vector<int>& here) {
        for (std::string& s : after(here)) story.push_back(s);
        return story;
    };
    const std::vector<std::string> made3 = {"m new 100002", "m new 100003", "m new 100004"};
    const std::vector<std::pair<int, int>> asleep = {{100002, 100}, {100003, 110}, {100004, 120}};
    const struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    } rows[] = {
        {"loaded twice in room 0", stages({toRoom1, made, toRoom0, save + load, Once("second", load)}, {100005}),
         Joined({made3, {"m exists 0", "m new 100005"}, BoxLines({{100005, 200}}), BoxLines(asleep)})},
        // The second load leaves room 1, so the story goes back there before the box is made.
        {"loaded again in room 1",
         stages({toRoom1, made, toRoom0, save + load, toRoom1, Once("second", load)}, {100005}),
         Joined({made3, {"m exists 0", "m new 100005"}, BoxLines({{100005, 200}}),
                 BoxLines({{100005, 200}, {100002, 100}, {100003, 110}, {100004, 120}})})},
        {"woken in room 1, then loaded again",
         stages({toRoom1, made, toRoom0, save + load, toRoom1, wake + BoxReport({}) + Once("second", load)},
                {100002, 100003, 100004, 100005}),
         Joined({made3, BoxLines(asleep, false), BoxLines(asleep, false), {"m exists 1", "m new 100005"},
                 BoxLines({{100002, 100}, {100003, 110}, {100004, 120}, {100005, 200}}),
                 BoxLines({{100002, 100}, {100003, 110}, {100004, 120}, {100005, 200}})})},
        // A restart starts the kept room afresh; the count goes on past the loaded ids.
        {"restarted after the load",
         stages({Once("r0", toRoom1, Set("self.s", 5)), made, toRoom0, save + load, Call("game_restart")}, {100005}),
         Joined({made3, {"m exists 0", "m new 100005"}, BoxLines({{100005, 200}}), BoxLines({})})},
        {"loaded twice, then restarted",
         stages({Once("r0", toRoom1, Set("self.s", 6)), made, toRoom0, save + load, Once("second", load),
                 Call("game_restart")},
                {100005}),
         Joined({made3, {"m exists 0", "m new 100005"}, BoxLines({{100005, 200}}), BoxLines({})})},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");  // the flags and the save of the row before
        ExpectRun(r.stages, r.lines);
    }
}


// ---- saves no game wrote: counters at the top, pending room changes, ids of their own --------

const std::string kSave = Call("game_save", {PushText("p.sav")});
const std::string kLoad = Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
const std::string kEnd = Call("game_end");
const std::string kThree = MakeBox(100) + MakeBox(110) + MakeBox(120);
const std::vector<std::string> kMade = {"m new 100002", "m new 100003", "m new 100004"};

// Three boxes in the running room are saved, the counter written over (at the top of an int,
// one below it, past it, or the save cut off at it), the save loaded and two boxes made: never
// under a loaded box's id. At the top no id is left, which ends the game with its error; a cut
// save is refused and the game goes on. Every row passed before: they guard the floor.
TEST_F(InstanceIdsSavedGameTest, SavedCountersAtOrPastTheTopOfAnIntOrCutOffNeverGiveAnIdInUse)
{
    const std::vector<std::string> here = {kThree, kSave + kEnd,
                                           MakeBox(200) + MakeBox(210) +
                                               BoxReport({100002, 100003, 100004, 100005, 100006}) + kEnd};
    std::filesystem::path file;
    std::vector<char> original;
    ASSERT_NO_FATAL_FAILURE(PlaySaving(here, &kMade, &file, &original));
    const size_t at = SavedCounterAt(original, 3, 100004);
    ASSERT_NE(at, 0u) << "the saved counter is not found once";
    const std::vector<std::string> right =
        Joined({{"m new 100005", "m new 100006"},
                BoxLines({{100002, 100}, {100003, 110}, {100004, 120}, {100005, 200}, {100006, 210}})});
    const struct Case {
        const char* label;
        int32_t counter;
        bool cut;
    } rows[] = {
        {"the top of an int", INT32_MAX, false},
        {"one below the top", INT32_MAX - 1, false},
        {"past the top (the lowest int)", INT32_MIN, false},
        {"cut off at the counter", 0, true},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<char> bytes = original;
        if (r.cut) bytes.resize(at);
        else std::memcpy(bytes.data() + at, &r.counter, 4);
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        std::vector<std::string> loading = here;
        loading[0] = kLoad;
        const EngineOutcome run = Play(StagedGame(loading), {"m "}, GuardedErrorsApart(60, 240));
        EXPECT_FALSE(run.timedOut);
        EXPECT_GE(run.status, 0) << run.all;  // never a signal
        if (r.cut) {
            EXPECT_EQ(run.lines, (std::vector<std::string>{"m no load"})) << run.all << run.errorConsole;
            EXPECT_NE(run.errorConsole.find("Game load failed, rooms section"), std::string::npos) << run.errorConsole;
        } else if (r.counter >= INT32_MAX - 1) {
            EXPECT_NE(run.errorConsole.find("No instance id is left"), std::string::npos) << run.all;
            EXPECT_TRUE(run.lines.empty()) << run.all;
        } else {
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            EXPECT_EQ(run.lines, right) << run.all << run.errorConsole;
        }
    }
}

// A save made in the step of room_goto(2) holds the change pending: the load enters room 2,
// whose placed spawner (id 100000) makes a box in its Create event. Three boxes wait awake or
// asleep in the kept room 1 and the counter is written below them: the spawned box and one made
// after take ids of their own, and back in room 1 each saved box is found once. Every row
// passed before: they guard the raise, which must come before any Create event runs.
TEST_F(InstanceIdsSavedGameTest, CreateEventsOfARoomTheLoadEntersTakeNewIds)
{
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom2 = Call("room_goto", {PushInt(2)});
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string wake = Call("instance_activate_object", {PushInt(1)});
    const std::vector<std::pair<int, int>> saved = {{100002, 100}, {100003, 110}, {100004, 120}};
    const struct Case {
        const char* label;
        bool asleep;
        int32_t counter;
    } rows[] = {{"awake, counter -6", false, -6}, {"asleep, counter -6", true, -6}, {"asleep, counter 100001", true, 100001}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");
        const std::vector<std::string> saving = {toRoom1, kThree + (r.asleep ? sleep : ""), toRoom2 + kSave, kEnd};
        const std::vector<std::string> made = Joined({kMade, {"m spawned 100005"}});
        std::filesystem::path file;
        std::vector<char> bytes;
        ASSERT_NO_FATAL_FAILURE(PlaySaving(saving, &made, &file, &bytes));
        ASSERT_NO_FATAL_FAILURE(WriteCounter(&bytes, 3, 100004, r.counter));
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        const std::vector<std::string> loading = {kLoad, "", "", MakeBox(200) + toRoom1,
                                                  wake + BoxReport({100002, 100003, 100004}) + kEnd};
        ExpectRun(loading, Joined({{"m spawned 100005", "m new 100006"}, BoxLines(saved)}));
    }
}

// Boxes asleep in the kept room 1, saved in room 0 with the counter written to -6 and loaded;
// then a record added to a room's data, a restart, or a second load of the same save, and a box
// made: each takes an id past the loaded boxes. Every row passed before (guards).
TEST_F(InstanceIdsSavedGameTest, RecordsRestartsAndSecondLoadsAfterALowCounterLoadCountOn)
{
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string record = CallValue("room_instance_add", {PushInt(2), PushInt(70), PushInt(70), PushInt(1)}) +
                               "pop.v.v self.n\n" + SayWith("m record ", PushVar("self.n"));
    const std::vector<std::string> saving = {Call("room_goto", {PushInt(1)}), kThree + sleep,
                                             Call("room_goto", {PushInt(0)}), kSave + kEnd};
    std::filesystem::path file;
    std::vector<char> bytes;
    ASSERT_NO_FATAL_FAILURE(PlaySaving(saving, nullptr, &file, &bytes));
    ASSERT_NO_FATAL_FAILURE(WriteCounter(&bytes, 3, 100004, -6));
    // A restart or a second load brings the controller back to a stage it has passed: the flag
    // file sends it on to the box.
    const std::string flagged = CallValue("file_exists", {PushText("again")}) + "pop.v.v self.f\n";
    const std::string box = MakeBox(200) + kEnd;
    const std::string setFlag = CallValue("file_text_open_write", {PushText("again")}) + "pop.v.v self.h\n" +
                                Call("file_text_close", {PushVar("self.h")});
    const struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    } rows[] = {
        {"a record added after the load", {kLoad, "", "", "", record + box}, {"m record 100005", "m new 100006"}},
        {"a restart after the load",
         {flagged + IfEquals("self.f", 0, kLoad) + IfEquals("self.f", 1, box), "", "", "",
          flagged + IfEquals("self.f", 0, setFlag + Call("game_restart")) + IfEquals("self.f", 1, box)},
         {"m new 100005"}},
        {"a second load of the same save",
         {kLoad, "", "", "",
          flagged + IfEquals("self.f", 0, setFlag + Call("game_load", {PushText("p.sav")})) + IfEquals("self.f", 1, box)},
         {"m new 100005"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");
        std::filesystem::create_directories(file.parent_path());
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        ExpectRun(r.stages, r.lines);
    }
}

// A save whose instance holds an id below the first (one that names an object) that no record
// places: the load is refused as a malformed save, and the running game goes on as it was.
// Before, the save loaded and a box answered to object 2's index. Instances sharing an id load:
// a game makes twins itself (see the record-twin games below), also of records room_instance_add
// made in an earlier run, which the save does not hold, so a refusal would lose a game's own save.
// The refused load stages every room first: the sanitizer build's leak check sees what it drops.
TEST_F(InstanceIdsSavedGameTest, SavedInstancesBelowTheFirstIdAreRefusedAndTwinsLoad)
{
    // Saved in stage 1 (the load resumes at stage 2); a refused load sends the game to stage 3.
    const std::vector<std::string> saving = {kThree, kSave + kEnd};
    std::filesystem::path file;
    std::vector<char> original;
    ASSERT_NO_FATAL_FAILURE(PlaySaving(saving, &kMade, &file, &original));
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= original.size(); ++i) {
        const int32_t middle = 100003;
        if (std::memcmp(original.data() + i, &middle, 4) == 0) at.push_back(i);
    }
    ASSERT_EQ(at.size(), 1u) << "the middle box's id is not found once";
    // The running game before the load: one box of its own, made at x 50.
    const std::vector<std::string> loading = {
        MakeBox(50) + Call("game_load", {PushText("p.sav")}) + Set("self.s", 3), "",
        Say("m loaded") + kEnd, Say("m refused") + BoxReport({100002}) + kEnd};
    const std::vector<std::string> refused =
        Joined({{"m new 100002", "m refused"}, BoxLines({{100002, 50}})});
    const struct Case {
        const char* label;
        int32_t id;
        std::vector<std::string> lines;
    } rows[] = {
        // Twins load, whether a record places the id or not (room 0's record places 100001: the
        // persistent controller left in the kept room 1 and room 0 entered again).
        {"the first box's id", 100002, {"m new 100002", "m loaded"}},
        {"the controller's id, which a record places", 100001, {"m new 100002", "m loaded"}},
        {"object 2's index", 2, refused},
        {"one below the first id", 99999, refused},
        {"negative", -1, refused},
        // Guards: an id of its own, below or above the counter, loads.
        {"an id of its own below the counter", 100000, {"m new 100002", "m loaded"}},
        {"an id of its own past the counter", 200000, {"m new 100002", "m loaded"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<char> bytes = original;
        std::memcpy(bytes.data() + at[0], &r.id, 4);
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        const EngineOutcome run = ExpectRun(loading, r.lines);
        const bool refusal = r.lines == refused;
        EXPECT_EQ(run.errorConsole.find("Game load failed, rooms section") != std::string::npos, refusal)
            << run.errorConsole;
    }
}

// ---- twins a game makes itself: a record placed again while its instance sleeps in a kept room

// Object 0 the staged controller (persistent, id 100001 in room 0), object 1 a box, object 2 a
// persistent box. Room 1 is kept; room 2 places the persistent box under 100050. Ids made at
// run time start at 100051.
Bytes RecordTwinGame(const std::vector<std::string>& stages)
{
    GameDataWriter w;
    w.AddSprite(Box());
    AddStagedController(w, stages);
    w.AddObject(Wearing("obj_box", 0));
    ObjectDef kept = Wearing("obj_pbox", 0);
    kept.persistent = true;
    w.AddObject(kept);
    w.AddRoom(SmallRoom({At(0, 100001, 10, 10)}));
    RoomDef keptRoom = SmallRoom();
    keptRoom.persistent = true;
    w.AddRoom(keptRoom);
    w.AddRoom(SmallRoom({At(2, 100050, 30, 30)}));
    w.header().roomOrder = {0, 1, 2};
    return w.Build();
}

// The running room, the persistent boxes' count and the ids instance_find names (up to 4).
std::string PersistentBoxReport()
{
    std::string out = SayWith("m room ", PushVar("builtin.room")) +
                      SayWith("m count ", CallValue("instance_number", {PushInt(2)}));
    for (int k = 0; k < 4; ++k) out += SayWith("m find ", CallValue("instance_find", {PushInt(2), PushInt(k)}));
    return out;
}

std::vector<std::string> PersistentBoxLines(int room, const std::vector<int>& ids)
{
    std::vector<std::string> lines = {"m room " + std::to_string(room), "m count " + std::to_string(ids.size())};
    for (size_t k = 0; k < 4; ++k) lines.push_back("m find " + std::to_string(k < ids.size() ? ids[k] : -4));
    return lines;
}

// A save the game writes by itself, no byte changed, holding one id more than once: a persistent
// box placed in room 2 is carried into the kept room 1 and left there (asleep, or no longer
// persistent), so entering room 2 again places its record anew. The game saves in room 2, then
// reports, goes to room 1, wakes the boxes there and reports again; a fresh run loads the save
// and must go on as the saving run did. Before, the load was refused ("Game load failed, rooms
// section at offset N") wherever the copies outnumbered the records placing the id.
TEST_F(InstanceIdsSavedGameTest, ASaveTheGameWroteWithARecordPlacedAgainLoads)
{
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom2 = Call("room_goto", {PushInt(2)});
    const std::string sleep = Call("instance_deactivate_object", {PushInt(2)});
    const std::string wake = Call("instance_activate_object", {PushInt(2)});
    // with (object 2) persistent = false: the box stays behind, awake, in the kept room.
    const std::string leave = "push.i 2\npushenv twinleaveend\ntwinleave:\n" + Set("self.persistent", 0) +
                              "popenv twinleave\ntwinleaveend:\n";
    const std::string record = CallValue("room_instance_add", {PushInt(2), PushInt(40), PushInt(40), PushInt(2)}) +
                               "pop.v.v self.n\n" + SayWith("m record ", PushVar("self.n"));
    const std::vector<std::string> tail = {kSave, PersistentBoxReport(), toRoom1, wake + PersistentBoxReport() + kEnd};
    const auto story = [&](std::vector<std::string> stages) {
        stages.insert(stages.end(), tail.begin(), tail.end());
        return stages;
    };
    const struct Case {
        const char* label;
        std::vector<std::string> stages;  // stage 0 runs in the loading run too, before the load
        std::vector<std::string> lines;   // the saving run's, which the loading run repeats
    } rows[] = {
        {"asleep in the kept room, placed again once", story({toRoom2, toRoom1, sleep + toRoom2}),
         Joined({PersistentBoxLines(2, {100050}), PersistentBoxLines(1, {100050, 100050})})},
        {"the round made three times: four copies", story({toRoom2, toRoom1, sleep + toRoom2, toRoom1, sleep + toRoom2,
                                                             toRoom1, sleep + toRoom2}),
         Joined({PersistentBoxLines(2, {100050}), PersistentBoxLines(1, {100050, 100050, 100050, 100050})})},
        // Back in room 1 the carried box and the one left there share the id: one of them is
        // listed there, as the saving run lists it.
        {"awake in both rooms", story({toRoom2, toRoom1, leave + toRoom2}),
         Joined({PersistentBoxLines(2, {100050}), PersistentBoxLines(1, {100050})})},
        // The record the game adds itself: a fresh run that adds it at the same point holds it too.
        {"a record added by room_instance_add", story({record + toRoom2, toRoom1, sleep + toRoom2}),
         Joined({{"m record 100051"}, PersistentBoxLines(2, {100050, 100051}),
                 PersistentBoxLines(1, {100050, 100051, 100050, 100051})})},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");
        const EngineOutcome saved = Play(RecordTwinGame(r.stages), {"m "}, GuardedErrorsApart(60, 240));
        EXPECT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
        EXPECT_EQ(saved.lines, r.lines) << saved.all;
        if (saved.status != 0 || saved.lines != r.lines) continue;
        std::vector<std::string> loading = r.stages;
        const bool adds = r.stages[0].find("room_instance_add") != std::string::npos;
        loading[0] = (adds ? record : "") + kLoad;
        const EngineOutcome run = Play(RecordTwinGame(loading), {"m "}, GuardedErrorsApart(60, 240));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, r.lines) << run.all << run.errorConsole;
        EXPECT_EQ(run.errorConsole.find("Game load failed"), std::string::npos) << run.errorConsole;
    }
}

}  // namespace
