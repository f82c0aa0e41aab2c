// Review probes of the instance id counter: hostile saves (a counter at and past the top of an
// int, a counter cut off, instances sharing an id or holding one among object indices), a save
// whose pending room change enters a room whose Create events make instances, a record added
// after a low-counter load, a restart after such a load, and a game header whose counter lies
// among object indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/layer_room_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class ProbeIdsSavedTest : public EngineGameTest {
protected:
    ProbeIdsSavedTest() : EngineGameTest("/tmp/pw_probeids_XXXXXX") {}
};

void ReadSave(const std::filesystem::path& dir, const std::string& name, std::filesystem::path* file,
              std::vector<char>* bytes)
{
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == name) *file = e.path();
    ASSERT_FALSE(file->empty()) << "no save " << name;
    std::ifstream in(*file, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes->empty());
}

void WriteSave(const std::filesystem::path& file, const std::vector<char>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Every place the word `value` stands.
std::vector<size_t> WordsAt(const std::vector<char>& bytes, int32_t value)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &value, 4) == 0) at.push_back(i);
    return at;
}

// Where the rooms section's counter stands (room count, counter, tile counter 10000000).
size_t SavedCounterAt(const std::vector<char>& bytes, int32_t rooms, int32_t counter)
{
    const int32_t words[3] = {rooms, counter, 10000000};
    size_t found = 0;
    int times = 0;
    for (size_t i = 0; i + sizeof words <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, words, sizeof words) == 0) {
            found = i + 4;
            ++times;
        }
    return times == 1 ? found : 0;
}

// Object 0 a persistent controller (id 100001 in room 0), object 1 a box, object 2 a spawner
// whose Create makes a box and says its id; room 1 kept, room 2 places a spawner under id
// 100000 (below every other id, so it raises nothing). Stage k of the controller runs once.
Bytes StagedGame(const std::vector<std::string>& stages, uint32_t headerCounter = 0)
{
    GameDataWriter w;
    w.AddSprite(Box());
    std::string step = IfEquals("self.s", 99, Say("m no load") + Call("game_end"));
    for (int k = static_cast<int>(stages.size()) - 1; k >= 0; --k)
        step += IfEquals("self.s", k, Set("self.s", k + 1) + stages[static_cast<size_t>(k)]);
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.persistent = true;
    controller.events = {{0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set("self.s", 0))},
                         {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", step)}};
    w.AddObject(controller);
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
    if (headerCounter != 0) w.header().lastInstanceId = headerCounter;
    return w.Build();
}

std::string MakeBox(int x)
{
    return CallValue("instance_create_depth", {PushInt(x), PushInt(80), PushInt(0), PushInt(1)}) +
           "pop.v.v self.n\n" + SayWith("m new ", PushVar("self.n"));
}

std::string BoxReport(const std::vector<int>& ids)
{
    std::string out = SayWith("m boxes ", CallValue("instance_number", {PushInt(1)}));
    for (int k = 0; k < 6; ++k) out += SayWith("m find ", CallValue("instance_find", {PushInt(1), PushInt(k)}));
    static int labels = 0;
    for (int id : ids) {
        const std::string l = "probewith" + std::to_string(labels++);
        out += "push.i " + std::to_string(id) + "\npushenv " + l + "end\n" + l + ":\n" +
               SayWith("m with " + std::to_string(id) + " x ", PushVar("self.x")) + "popenv " + l + "\n" + l +
               "end:\n";
    }
    return out;
}

std::vector<std::string> BoxLines(std::vector<std::pair<int, int>> boxes)
{
    std::vector<std::string> lines = {"m boxes " + std::to_string(boxes.size())};
    for (size_t k = 0; k < 6; ++k) lines.push_back("m find " + std::to_string(k < boxes.size() ? boxes[k].first : -4));
    std::sort(boxes.begin(), boxes.end());
    for (const auto& [id, x] : boxes) lines.push_back("m with " + std::to_string(id) + " x " + std::to_string(x));
    return lines;
}

std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string Printed(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

const std::string kSave = Call("game_save", {PushText("p.sav")});
const std::string kLoad = Call("game_load", {PushText("p.sav")}) + Set("self.s", 99);
const std::string kEnd = Call("game_end");
const std::string kThree = MakeBox(100) + MakeBox(110) + MakeBox(120);
const std::vector<std::string> kMade = {"m new 100002", "m new 100003", "m new 100004"};

// Hostile counters in a save of three boxes in the running room: at the top, one below it,
// past it (wrapped to the lowest int), cut off (the save ends at the counter).
TEST_F(ProbeIdsSavedTest, Probe_HostileSavedCountersNeverGiveAnIdInUse)
{
    const std::vector<std::string> here = {kThree, kSave + kEnd,
                                           MakeBox(200) + MakeBox(210) + BoxReport({100002, 100003, 100004, 100005, 100006}) + kEnd};
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const EngineOutcome saved = Play(StagedGame(here), {"m "}, options);
    ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
    ASSERT_EQ(saved.lines, kMade);
    std::filesystem::path file;
    std::vector<char> original;
    ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &original));
    const size_t at = SavedCounterAt(original, 3, 100004);
    ASSERT_NE(at, 0u);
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
        {"minus one", -1, false},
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
        const EngineOutcome run = Play(StagedGame(loading), {"m "}, options);
        std::printf("[probe] %s: status %d\n%s  console: %s\n", r.label, run.status, Printed(run.lines).c_str(),
                    run.errorConsole.substr(run.errorConsole.find("ERROR") == std::string::npos ? 0 : run.errorConsole.find("ERROR"), 400).c_str());
        EXPECT_FALSE(run.timedOut);
        // Never a new box under a loaded box's id: either the engine refuses to count (the top)
        // or the boxes take 100005 and 100006; a cut save is refused and the game goes on.
        if (r.cut) {
            EXPECT_EQ(run.lines, (std::vector<std::string>{"m no load"})) << run.all << run.errorConsole;
        } else if (r.counter >= INT32_MAX - 1) {
            EXPECT_NE(run.errorConsole.find("No instance id is left"), std::string::npos) << run.all;
            for (const std::string& l : run.lines) EXPECT_EQ(l.rfind("m new 10000", 0), std::string::npos) << l;
        } else {
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            EXPECT_EQ(run.lines, right) << run.all << run.errorConsole;
        }
    }
}

// A save made in the step of a room change (the change is pending in the save): the load enters
// room 2, whose placed spawner's Create makes a box. Boxes stay awake or asleep in the kept
// room 1; the counter is rewritten below them. Each new box takes an id of its own.
TEST_F(ProbeIdsSavedTest, Probe_CreateEventsOfARoomEnteredByTheLoadTakeNewIds)
{
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom2 = Call("room_goto", {PushInt(2)});
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string wake = Call("instance_activate_object", {PushInt(1)});
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const std::vector<std::pair<int, int>> saved = {{100002, 100}, {100003, 110}, {100004, 120}};
    const struct Case {
        const char* label;
        bool asleep;
        int32_t counter;
    } rows[] = {{"awake, counter -6", false, -6},
                {"asleep, counter -6", true, -6},
                {"asleep, counter 100001", true, 100001},
                {"asleep, counter as written", true, 100004}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");
        // Stage 2 goes to room 2 then saves: the save holds the pending change.
        const std::vector<std::string> saving = {toRoom1, kThree + (r.asleep ? sleep : ""), toRoom2 + kSave,
                                                 kEnd};
        const EngineOutcome first = Play(StagedGame(saving), {"m "}, options);
        ASSERT_EQ(first.status, 0) << first.all << first.errorConsole;
        ASSERT_EQ(first.lines, Joined({kMade, {"m spawned 100005"}})) << first.all;
        std::filesystem::path file;
        std::vector<char> bytes;
        ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &bytes));
        const size_t at = SavedCounterAt(bytes, 3, 100004);
        ASSERT_NE(at, 0u);
        std::memcpy(bytes.data() + at, &r.counter, 4);
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        const std::vector<std::string> loading = {kLoad, "", "", MakeBox(200) + toRoom1,
                                                  wake + BoxReport({100002, 100003, 100004}) + kEnd};
        const EngineOutcome run = Play(StagedGame(loading), {"m "}, options);
        std::printf("[probe] %s: status %d\n%s", r.label, run.status, Printed(run.lines).c_str());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, Joined({{"m spawned 100005", "m new 100006"}, BoxLines(saved)}))
            << run.all << run.errorConsole;
    }
}

// After a load whose counter is below the boxes asleep in the kept room 1: a record added to a
// room's data, a restart then a box, a second load of the same save then a box.
TEST_F(ProbeIdsSavedTest, Probe_RecordsRestartsAndSecondLoadsAfterALowCounterLoad)
{
    const std::string toRoom1 = Call("room_goto", {PushInt(1)});
    const std::string toRoom0 = Call("room_goto", {PushInt(0)});
    const std::string sleep = Call("instance_deactivate_object", {PushInt(1)});
    const std::string record = CallValue("room_instance_add", {PushInt(2), PushInt(70), PushInt(70), PushInt(1)}) +
                               "pop.v.v self.n\n" + SayWith("m record ", PushVar("self.n"));
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const std::vector<std::string> saving = {toRoom1, kThree + sleep, toRoom0, kSave + kEnd};
    const EngineOutcome first = Play(StagedGame(saving), {"m "}, options);
    ASSERT_EQ(first.status, 0) << first.all << first.errorConsole;
    std::filesystem::path file;
    std::vector<char> original;
    ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &original));
    const size_t at = SavedCounterAt(original, 3, 100004);
    ASSERT_NE(at, 0u);
    std::vector<char> bytes = original;
    const int32_t low = -6;
    std::memcpy(bytes.data() + at, &low, 4);
    const std::string restartOnce =
        CallValue("file_exists", {PushText("restarted")}) + "pop.v.v self.f\n" +
        IfEquals("self.f", 0,
                 CallValue("file_text_open_write", {PushText("restarted")}) + "pop.v.v self.h\n" +
                     Call("file_text_close", {PushVar("self.h")}) + Call("game_restart")) +
        IfEquals("self.f", 1, MakeBox(200) + kEnd);
    const std::string loadAgainOnce =
        CallValue("file_exists", {PushText("again")}) + "pop.v.v self.f\n" +
        IfEquals("self.f", 0,
                 CallValue("file_text_open_write", {PushText("again")}) + "pop.v.v self.h\n" +
                     Call("file_text_close", {PushVar("self.h")}) + Call("game_load", {PushText("p.sav")})) +
        IfEquals("self.f", 1, MakeBox(200) + kEnd);
    const struct Case {
        const char* label;
        std::vector<std::string> stages;
        std::vector<std::string> lines;
    } rows[] = {
        {"a record added after the load", {kLoad, "", "", "", record + MakeBox(200) + kEnd},
         {"m record 100005", "m new 100006"}},
        // A restart starts from stage 0 (a load again): the flag file sends it on to the box.
        {"a restart after the load",
         {CallValue("file_exists", {PushText("restarted")}) + "pop.v.v self.f\n" + IfEquals("self.f", 0, kLoad) +
              IfEquals("self.f", 1, MakeBox(200) + kEnd),
          "", "", "", restartOnce},
         {"m new 100005"}},
        {"a second load of the same save", {kLoad, "", "", "", loadAgainOnce}, {"m new 100005"}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(dir / "xdg");
        std::filesystem::create_directories(file.parent_path());
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        const EngineOutcome run = Play(StagedGame(r.stages), {"m "}, options);
        std::printf("[probe] %s: status %d\n%s", r.label, run.status, Printed(run.lines).c_str());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, r.lines) << run.all << run.errorConsole;
    }
}

// A save whose boxes share an id, or whose box holds an id among object indices: after the load
// no two instances answer to one id and none to an object index's id.
TEST_F(ProbeIdsSavedTest, Probe_SavedInstancesSharingAnIdOrAmongObjectIndices)
{
    const std::vector<std::string> here = {kThree, kSave + kEnd,
                                           MakeBox(200) + BoxReport({100002, 100003, 100004}) +
                                               SayWith("m exists 2 ", CallValue("instance_exists", {PushInt(2)})) +
                                               SayWith("m number 2 ", CallValue("instance_number", {PushInt(2)})) +
                                               kEnd};
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const EngineOutcome saved = Play(StagedGame(here), {"m "}, options);
    ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
    std::filesystem::path file;
    std::vector<char> original;
    ASSERT_NO_FATAL_FAILURE(ReadSave(dir, "p.sav", &file, &original));
    const std::vector<size_t> at = WordsAt(original, 100003);
    std::printf("[probe] 100003 stands %zu times in the save\n", at.size());
    ASSERT_EQ(at.size(), 1u);
    const struct Case {
        const char* label;
        int32_t id;
        bool destroy;
    } rows[] = {{"the middle box under the first box's id", 100002, false},
                {"the middle box under the first box's id, 100002 destroyed", 100002, true},
                {"the middle box under object 2's index", 2, false}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<char> bytes = original;
        std::memcpy(bytes.data() + at[0], &r.id, 4);
        ASSERT_NO_FATAL_FAILURE(WriteSave(file, bytes));
        std::vector<std::string> loading = here;
        loading[0] = kLoad;
        if (r.destroy) loading[2] = Call("instance_destroy", {PushInt(100002)}) + loading[2];
        const EngineOutcome run = Play(StagedGame(loading), {"m "}, options);
        std::printf("[probe] %s: status %d\n%s  console: %s\n", r.label, run.status, Printed(run.lines).c_str(),
                    run.errorConsole.substr(0, 300).c_str());
        EXPECT_FALSE(run.timedOut);
        EXPECT_GE(run.status, 0) << run.all;
        // Refused (the game goes on: "m no load") or loaded with every box under an id of its own.
        std::vector<std::string> finds;
        for (const std::string& l : run.lines)
            if (l.rfind("m find ", 0) == 0 && l != "m find -4") finds.push_back(l);
        std::vector<std::string> unique = finds;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(unique.size(), finds.size()) << "two boxes under one id\n" << run.all;
        for (const std::string& l : finds) {
            const int id = std::stoi(l.substr(7));
            EXPECT_GE(id, 100000) << "a box under an object index's id\n" << run.all;
            // A live box named by instance_find is reached by with(its id).
            if (id >= 100002 && id <= 100004) {
                EXPECT_NE(std::find_if(run.lines.begin(), run.lines.end(),
                                       [&](const std::string& w) { return w.rfind("m with " + std::to_string(id), 0) == 0; }),
                          run.lines.end())
                    << "box " << id << " is found by no id\n" << run.all;
            }
        }
    }
}

// A game file whose header counter lies among object indices (or is nought) and whose rooms place
// no instance: the room's creation code makes a box. Its id must not be an object index.
TEST_F(ProbeIdsSavedTest, Probe_AHeaderCounterAmongObjectIndicesNeverGivesSuchAnId)
{
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const struct Case {
        const char* label;
        uint32_t counter;
        std::string expected;
    } rows[] = {{"5", 5, "m new 100001"},
                {"99998", 99998, "m new 100001"},
                {"100000 (guard)", 100000, "m new 100001"},
                {"nought", 0, "m new 100001"}};
    for (const Case& r : rows) {
        SCOPED_TRACE(r.label);
        GameDataWriter w;
        w.AddSprite(Box());
        w.AddObject(Wearing("obj_box", 0));
        RoomDef room = SmallRoom();
        room.creationCode =
            Code(w, "pwl_RoomCC_room_Create",
                 CallValue("instance_create_depth", {PushInt(80), PushInt(80), PushInt(0), PushInt(0)}) +
                     "pop.v.v global.n\n" + SayWith("m new ", PushVar("global.n")) +
                     SayWith("m exists 1 ", CallValue("instance_exists", {PushInt(1)})) + kEnd);
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = r.counter;
        const EngineOutcome run = Play(w.Build(), {"m "}, options);
        std::printf("[probe] header %s: status %d\n%s", r.label, run.status, Printed(run.lines).c_str());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        ASSERT_FALSE(run.lines.empty()) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines[0], r.expected) << run.all;
    }
}

// The other counter a load meets: layer ids. A layer made at run time is saved with its id; a
// fresh run of the game (its counter at the rooms' highest layer id) loads it, then makes a
// layer: the new layer must not take the loaded one's id.
TEST_F(ProbeIdsSavedTest, Probe_ALayerMadeAfterALoadInAFreshRunKeepsAnIdOfItsOwn)
{
    const auto game = [](const std::string& first, const std::string& second) {
        GameDataWriter w;
        LayerGameHeader(w, "layer_ids_saved", 160, 120);
        ObjectDef ctl;
        ctl.name = "obj_ctl";
        ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("self.s", 0))},
                      {3, 0,
                       Code(w, "pwl_Object_obj_ctl_Step_0",
                            IfEquals("self.s", 99, Say("m no load") + Call("game_end")) +
                                IfEquals("self.s", 1, Set("self.s", 2) + second) +
                                IfEquals("self.s", 0, Set("self.s", 1) + first))}};
        w.AddObject(ctl);
        RoomDef room = LayerRoom(160, 120, 2);
        room.layers = {InstanceLayer("Top", 3, 0, {kLayerRoomInstanceId})};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        return w.Build();
    };
    const std::string makeA = CallValue("layer_create", {PushInt(5)}) + "pop.v.v self.a\n" +
                              SayWith("m a ", PushVar("self.a"));
    const std::string makeB = CallValue("layer_create", {PushInt(6)}) + "pop.v.v self.b\n" +
                              SayWith("m b ", PushVar("self.b")) +
                              SayWith("m depth a ", CallValue("layer_get_depth", {PushInt(4)})) +
                              SayWith("m depth b ", CallValue("layer_get_depth", {PushVar("self.b")})) + kEnd;
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    options.errorConsoleApart = true;
    const EngineOutcome saved = Play(game(makeA + kSave + kEnd, ""), {"m "}, options);
    std::printf("[probe] saving run: status %d\n%s", saved.status, Printed(saved.lines).c_str());
    ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
    ASSERT_EQ(saved.lines, (std::vector<std::string>{"m a 4"})) << saved.all;
    const EngineOutcome run = Play(game(Call("game_load", {PushText("p.sav")}) + Set("self.s", 99), makeB), {"m "},
                                   options);
    // The saving run's layer took id 4 (checked above); the loading run asks for it by that id.
    std::printf("[probe] loading run: status %d\n%s", run.status, Printed(run.lines).c_str());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"m b 5", "m depth a 5", "m depth b 6"})) << run.all;
}

}  // namespace
