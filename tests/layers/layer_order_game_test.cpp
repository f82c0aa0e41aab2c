// End to end: the draw order of a layer's instances survives whatever makes a room again from
// another one: entering a copy of a room (a duplicate, an assigned room, the room entered
// again), leaving and entering a kept room with a sleeping instance, and a saved game loaded
// back with instances asleep and woken out of their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/layer_room_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int kEntryVersion2 = 2 << 16;

class LayerOrderGameTest : public EngineGameTest {
public:
    using EngineGameTest::Play;

protected:
    LayerOrderGameTest() : EngineGameTest("/tmp/pw_layerorder_XXXXXX") {}
};

std::string Off(int id) { return Call("instance_deactivate_object", {PushInt(id)}); }
std::string On(int id) { return Call("instance_activate_object", {PushInt(id)}); }

// The x of every line printed in frame `tag` ("f<frame> <x>"), in order.
std::vector<std::string> Drawn(const std::vector<std::string>& lines, const std::string& tag)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(tag + " ", 0) == 0) out.push_back(l.substr(tag.size() + 1));
    return out;
}

// The controller (object 0, persistent, 100001 on Top) sets global.tag to "f<frame>" at the
// start of each Step and then runs the case's code for that frame; the game ends in frame 8,
// or in frame 104 when a saved game has put the frame count at 100. Four things (object 1:
// 100002 to 100005 at x 10, 20, 30, 40, in that order on Mid) print "<tag> <x>" when drawn.
// Room 1 is a second room with a layer list and no instances of its own.
struct OrderCase {
    const char* name;
    std::vector<std::string> steps;  // the code of frames 1, 2, ...
    std::string firstTag, secondTag;
    std::vector<std::string> first, second;  // what each of the two frames draws
    bool persistentRoom = false;
    std::string afterLoad;  // the code of frame 101
};

void ExpectOrder(LayerOrderGameTest& test, const OrderCase& c)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    w.header().windowWidth = 160;
    w.header().windowHeight = 120;
    std::string step = PushText("f") + PushVar("global.frame") + PushInt(1) +
                       "add.v.v\npop.v.v global.frame\n" + PushVar("global.frame") +
                       "call.i string 1\nadd.v.v\npop.v.v global.tag\n";
    for (size_t i = 0; i < c.steps.size(); ++i) step += IfEquals("global.frame", static_cast<int>(i) + 1, c.steps[i]);
    step += IfEquals("global.frame", 101, c.afterLoad);
    step += IfEquals("global.frame", 8, Call("game_end")) + IfEquals("global.frame", 104, Call("game_end"));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.persistent = true;
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.frame", 0) + PushText("f0") +
                                                                  "pop.v.v global.tag\n")},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", step)}};
    w.AddObject(ctl);
    ObjectDef thing;
    thing.name = "obj_thing";
    thing.events = {{8, 0, Code(w, "pwl_Object_obj_thing_Draw_0",
                                PushVar("global.tag") + PushText(" ") + "add.v.v\n" + PushVar("self.x") +
                                    "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n")}};
    w.AddObject(thing);
    RoomDef room;
    room.width = 160;
    room.height = 120;
    room.flags = kEntryVersion2;
    room.persistent = c.persistentRoom;
    room.instances = {At(0, 100001, 0, 0)};
    for (int i = 0; i < 4; ++i) room.instances.push_back(At(1, 100002 + i, 10 * (i + 1), 0));
    room.layers = {InstanceLayer("Mid", 1, 200, {100002, 100003, 100004, 100005}), InstanceLayer("Top", 2, 0, {100001})};
    w.AddRoom(room);
    RoomDef other;
    other.name = "room_other";
    other.width = 160;
    other.height = 120;
    other.flags = kEntryVersion2;
    other.layers = {InstanceLayer("Top", 3, 0, {})};
    w.AddRoom(other);
    w.header().roomOrder = {0, 1};
    const EngineOutcome run = test.Play(w.Build(), {"f"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(Drawn(run.lines, c.firstTag), c.first) << run.all;
    EXPECT_EQ(Drawn(run.lines, c.secondTag), c.second) << run.all;
}

const std::vector<std::string> kAll = {"10", "20", "30", "40"};

// A room entered from a copy of another draws its layers' instances in the order of the room
// it was copied from, however many copies lie between.
TEST_F(LayerOrderGameTest, ARoomEnteredFromACopyDrawsInTheOrderOfTheRoomItCopies)
{
    const std::string dup = CallValue("room_duplicate", {PushInt(0)});
    const OrderCase cases[] = {
        {"the room entered again", {"", Call("room_goto", {PushInt(0)})}, "f1", "f4", kAll, kAll, false, ""},
        {"a duplicate", {"", Call("room_goto", {dup})}, "f1", "f4", kAll, kAll, false, ""},
        {"a duplicate of a duplicate", {"", Call("room_goto", {CallValue("room_duplicate", {dup})})}, "f1", "f4", kAll,
         kAll, false, ""},
        {"a room assigned the room", {"", Call("room_assign", {PushInt(1), PushInt(0)}) + Call("room_goto", {PushInt(1)})},
         "f1", "f4", kAll, kAll, false, ""},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOrder(*this, c);
    }
}

// A kept room left with a sleeping instance and entered again: the instance sleeps there until
// woken in that room (a wake asked for in another room does not reach it), and then takes back
// its place.
// Open: a kept room entered again files its awake instances back on their layers one by one at
// the head, in the id map's order (drawn 40, 20, 10 here), and instance_activate_object in
// another room wakes the kept room's sleeping instance while its element waits for it.
TEST_F(LayerOrderGameTest, AKeptRoomsSleepingInstanceWakesInItsPlaceAfterTheRoomIsEnteredAgain)
{
    const std::string away = Call("room_goto", {PushInt(1)}), back = Call("room_goto", {PushInt(0)});
    const std::vector<std::string> no30 = {"10", "20", "40"};
    const OrderCase cases[] = {
        {"woken after the room is entered again", {Off(100004), away, "", back, "", On(100004)}, "f5", "f6", no30, kAll,
         true, ""},
        {"a wake asked for in the other room", {Off(100004), away, On(100004), back}, "f5", "f6", no30, no30, true, ""},
        {"the first and the last asleep, woken in reverse", {Off(100002) + Off(100005), away, "", back, "", On(100005) + On(100002)},
         "f5", "f6", {"20", "30"}, kAll, true, ""},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOrder(*this, c);
    }
}

// A saved game loaded back draws its layers' instances in the order they were drawn when it
// was saved, sleeping ones left out, and a wake after the load puts each back in its place.
// The save is taken in frame 2 with the frame count at 100 (and its tag "saved"), so the frames
// after the load count from 101.
// Open: a saved layer keeps no order of its instances; the load files each instance at its
// layer's head in the order of the room's instance lists, so a layer loaded back draws in the
// reverse of that order (40, 30, 20, 10 here).
TEST_F(LayerOrderGameTest, ALoadedGameDrawsInTheOrderItWasSavedIn)
{
    const std::string save = Set("global.frame", 100) + PushText("saved") + "pop.v.v global.tag\n" +
                             Call("game_save", {PushText("order.sav")}) + Set("global.frame", 2) + PushText("f2") +
                             "pop.v.v global.tag\n";
    const std::string load = Call("game_load", {PushText("order.sav")});
    const std::vector<std::string> no20 = {"10", "30", "40"};
    const std::vector<std::string> no2030 = {"10", "40"};
    const OrderCase cases[] = {
        {"nothing asleep", {"", save, load}, "f2", "f101", kAll, kAll, false, ""},
        {"one asleep", {Off(100003), save, load}, "f2", "f101", no20, no20, false, ""},
        {"one asleep, woken after the load", {Off(100003), save, load}, "f2", "f102", no20, kAll, false, On(100003)},
        {"two asleep, woken in reverse after the load", {Off(100003) + Off(100004), save, load}, "f2", "f102", no2030,
         kAll, false, On(100004) + On(100003)},
        {"woken out of order in the frame of the save", {Off(100003) + Off(100004), On(100004) + On(100003) + save, load},
         "f2", "f101", kAll, kAll, false, ""},
        {"the last asleep, the first woken before the save", {Off(100005) + Off(100002), On(100002) + save, load}, "f2",
         "f102", {"10", "20", "30"}, kAll, false, On(100005)},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOrder(*this, c);
    }
}

}  // namespace
