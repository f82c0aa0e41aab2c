// A map the game posts, in other orders than the suite's other tables take. The map is
// posted twice, destroyed and made again before its event, its nested list replaced by one made
// at the same number, nested in another posted map, posted again from its own event, never
// delivered because the game ends, delivered after a room change or a collection. After the
// events, what went with the map is gone and what the game made and kept is still there; the
// sanitizer build checks every destroy and the leaks at exit. One game per row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }
std::string NewMap(const char* var)
{
    return Store(var, CallValue("ds_map_create")) + Call("ds_map_add", {PushVar(var), PushText("after"), PushInt(1)});
}
std::string NewList(const char* var)
{
    return Store(var, CallValue("ds_list_create")) + Call("ds_list_add", {PushVar(var), PushInt(5)});
}
std::string Nest(const char* map, const char* key, const char* list)
{
    return Call("ds_map_add_list", {PushVar(map), PushText(key), PushVar(list)});
}
std::string PostMap(const char* var) { return Call("event_perform_async", {PushInt(75), PushVar(var)}); }

struct Row {
    const char* name;
    std::string (*create)();  // self.m, self.l: the map and list reported
    std::string (*event)();   // more code of the system event, after it says it ran
    std::vector<std::string> lines;
};

const Row kRows[] = {
    {"posted twice",
     [] { return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") + PostMap("self.m"); },
     [] { return std::string(); },
     {"own event 1", "own event 0", "own list exists 0", "own map exists 0"}},
    {"destroyed and made again with a list of its own before the event",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("ds_map_destroy", {PushVar("self.m")}) + NewMap("self.m") + NewList("self.l") +
                Nest("self.m", "l", "self.l");
     },
     [] { return std::string(); },
     {"own event 0", "own list exists 1", "own map exists 1"}},
    // The list nested after the post happens to take the number of the one it replaces.
    {"its nested list replaced after the post by a list at the same number",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("ds_list_destroy", {PushVar("self.l")}) + Store("self.old", PushVar("self.l")) + NewList("self.l") +
                SayWith("own same number ", PushVar("self.l") + PushVar("self.old") + "set.v.v eq\nconv.b.v\n") +
                Call("ds_map_replace_list", {PushVar("self.m"), PushText("l"), PushVar("self.l")});
     },
     [] { return std::string(); },
     {"own same number 1", "own event 1", "own list exists 0", "own map exists 0"}},
    // Each way a mark is written, for a structure made after the post at a number it recorded.
    {"a decoded map nested after the post, its list at the number of the one destroyed",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("ds_list_destroy", {PushVar("self.l")}) + Call("ds_map_delete", {PushVar("self.m"), PushText("l")}) +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("j"),
                                        CallValue("json_decode", {PushText("{\"a\":[1]}")})});
     },
     [] { return std::string(); },
     {"own event 1", "own list exists 0", "own map exists 0"}},
    {"a list at the same number marked into a list the map nests",
     [] {
         return NewMap("self.m") + NewList("self.l") + NewList("self.k") + Nest("self.m", "l", "self.l") +
                Nest("self.m", "k", "self.k") + PostMap("self.m") + Call("ds_list_destroy", {PushVar("self.l")}) +
                Call("ds_map_delete", {PushVar("self.m"), PushText("l")}) + NewList("self.l") +
                Call("ds_list_add", {PushVar("self.k"), PushVar("self.l")}) +
                Call("ds_list_mark_as_list", {PushVar("self.k"), PushInt(1)});
     },
     [] { return std::string(); },
     {"own event 1", "own list exists 0", "own map exists 0"}},
    // The map's mark still names the number; the list there is the game's, nested elsewhere or
    // nowhere.
    {"a list the game made at the number its mark names, held",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l");
     },
     [] { return std::string(); },
     {"own event 1", "own list exists 1", "own map exists 0"}},
    {"a list the game made at the number its mark names, nested in a map of its own",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l") + NewMap("self.mine") +
                Nest("self.mine", "l", "self.l");
     },
     [] { return std::string(); },
     {"own event 1", "own list exists 1", "own map exists 0"}},
    {"nested in another map posted after it",
     [] {
         return NewMap("self.m") + NewMap("self.m2") + NewList("self.l") + Nest("self.m2", "l", "self.l") +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("m2"), PushVar("self.m2")}) + PostMap("self.m2") +
                PostMap("self.m");
     },
     [] { return std::string(); },
     {"own event 1", "own event 1", "own list exists 0", "own map exists 0"}},
    {"posted again from its own event",
     [] { return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m"); },
     [] {
         return IfEquals("self.reposted", 0, Set("self.reposted", 1) +
                                                 Call("event_perform_async", {PushInt(75), PushVar("self.async_load")}));
     },
     {"own event 1", "own event 0", "own list exists 0", "own map exists 0"}},
    {"never delivered: the game ends in the step that posts",
     [] { return std::string(); },
     [] { return std::string(); },
     {"own ended"}},
    {"delivered after a room change",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("room_goto_next");
     },
     [] { return std::string(); },
     {"own event 1", "own list exists 0", "own map exists 0"}},
    {"a collection between the post and the event",
     [] {
         return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                Call("gc_collect");
     },
     [] { return Call("gc_collect"); },
     {"own event 1", "own list exists 0", "own map exists 0"}},
};

class PostedOrdersGame : public EngineGameTest {
protected:
    PostedOrdersGame() : EngineGameTest("/tmp/pw_posted_orders_XXXXXX") {}
};

TEST_F(PostedOrdersGame, WhatGoesWithAPostedMapInOtherOrders)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const bool endsAtOnce = row.lines.size() == 1;
        const std::string report =
            SayWith("own list exists ", CallValue("ds_exists", {PushVar("self.l"), PushInt(2)})) +
            SayWith("own map exists ", CallValue("ds_exists", {PushVar("self.m"), PushInt(1)})) + Call("game_end");
        std::string first = row.create();
        if (endsAtOnce)
            first = NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m") +
                    Say("own ended") + Call("game_end");
        const std::string step =
            Increment("self.frame") + IfEquals("self.frame", 1, first) + IfEquals("self.frame", 5, report);
        // The audio system's status event comes as a system event too: only a map of the game's
        // (its "after" key) or none at all is this game's event.
        const std::string event =
            Store("self.t", CallValue("ds_exists", {PushVar("self.async_load"), PushInt(1)})) +
            IfEquals("self.t", 0, Say("own event 0")) +
            IfEquals("self.t", 1,
                     Store("self.t", CallValue("ds_map_exists", {PushVar("self.async_load"), PushText("after")})) +
                         IfEquals("self.t", 1, Say("own event 1") + row.event()));
        ObjectDef o;
        o.name = "obj_async";
        o.persistent = true;
        const std::string prefix = "pwl_Object_obj_async_";
        o.events = {{0, 0, Code(w, prefix + "Create_0", Set("self.frame", 0) + Set("self.reposted", 0))},
                    {3, 0, Code(w, prefix + "Step_0", step)},
                    {7, 75, Code(w, prefix + "Other_75", event)}};
        w.AddObject(o);
        RoomDef r1;
        r1.instances = {At(0, 100001, 8, 8)};
        RoomDef r2;
        r2.name = "room2";
        w.header().roomOrder = {static_cast<uint32_t>(w.AddRoom(r1)), static_cast<uint32_t>(w.AddRoom(r2))};
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.timeLimitSeconds = 120;
        const EngineOutcome run = Play(w.Build(), {"own "}, options);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, row.lines) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
}

}  // namespace
