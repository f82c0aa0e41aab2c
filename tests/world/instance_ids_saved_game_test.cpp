// The instance id counter: a record added to a room's data after a save, then the save
// loaded. The load takes the counter back to the saved one, but the record added to the room's
// data stays (the save holds the rooms the game entered, not the room data): an instance made
// after the load must still not take the record's id.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceIdsSavedGameTest : public EngineGameTest {
protected:
    InstanceIdsSavedGameTest() : EngineGameTest("/tmp/pw_savedids_XXXXXX") {}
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
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        options.errorConsoleApart = true;
        const EngineOutcome run = Play(SaveAddLoadGame(toFile, fromFile, r.target), {"m "}, options);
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
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        options.errorConsoleApart = true;
        const EngineOutcome saved =
            Play(CounterSaveGame(Call("game_save", {PushText("p.sav")}) + Call("game_end")), {"m "}, options);
        ASSERT_EQ(saved.status, 0) << saved.all << saved.errorConsole;
        std::filesystem::path file;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == "p.sav") file = e.path();
        ASSERT_FALSE(file.empty());
        std::vector<char> bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const int32_t written = 555555;
        std::vector<size_t> at;
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp(bytes.data() + i, &written, 4) == 0) at.push_back(i);
        ASSERT_EQ(at.size(), 1u) << "the saved counter is not found once";
        std::memcpy(bytes.data() + at[0], &r.counter, 4);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(out.good());
        }
        const EngineOutcome run = Play(CounterSaveGame(Call("game_load", {PushText("p.sav")})), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_GE(run.status, 0) << run.all;
        // Either the load is refused (the game goes on at 555555) or the counter is raised past
        // the ids in use: never an id below the rooms' or a keyword's.
        ASSERT_EQ(run.lines.size(), 1u) << run.all << run.errorConsole;
        EXPECT_TRUE(run.lines[0] == "m new 555556" || run.lines[0] == "m new 100002") << run.lines[0];
        std::filesystem::remove(file);
    }
}

}  // namespace
