// Games that post a map of their own with a list nested in it and report, a few frames after
// its event, whether the list and the map still exist. Each row makes and posts the map in the
// first frame and may add code to the event; shared by the posted-map tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace pwtest::posted {

using namespace pwtest::listing;

inline std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }
inline std::string NewMap(const char* var)
{
    return Store(var, CallValue("ds_map_create")) + Call("ds_map_add", {PushVar(var), PushText("after"), PushInt(1)});
}
inline std::string NewList(const char* var)
{
    return Store(var, CallValue("ds_list_create")) + Call("ds_list_add", {PushVar(var), PushInt(5)});
}
inline std::string Nest(const char* map, const char* key, const char* list)
{
    return Call("ds_map_add_list", {PushVar(map), PushText(key), PushVar(list)});
}
inline std::string PostMap(const char* var) { return Call("event_perform_async", {PushInt(75), PushVar(var)}); }
// self.m nesting self.l under "l", posted.
inline std::string NestedAndPosted() { return NewMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l") + PostMap("self.m"); }
inline std::string NoMore() { return std::string(); }
// What a row says when its event ran and the map went with the list nested in it, or without it.
inline const std::vector<std::string> kListGone = {"own event 1", "own list exists 0", "own map exists 0"};
inline const std::vector<std::string> kListKept = {"own event 1", "own list exists 1", "own map exists 0"};
// Says whether self.l and self.m still exist, and ends the game.
inline std::string OwnReport()
{
    return SayWith("own list exists ", CallValue("ds_exists", {PushVar("self.l"), PushInt(2)})) +
           SayWith("own map exists ", CallValue("ds_exists", {PushVar("self.m"), PushInt(1)})) + Call("game_end");
}

struct Row {
    const char* name;
    std::string (*create)();  // self.m, self.l: the map and list reported
    std::string (*event)();   // more code of the system event, after it says it ran
    // The lines the game says; one line alone: the game ends in the frame that posts.
    std::vector<std::string> lines;
};

class PostedMapGame : public EngineGameTest {
protected:
    explicit PostedMapGame(std::string pattern) : EngineGameTest(std::move(pattern)) {}

    void PlayRow(const Row& row)
    {
        SCOPED_TRACE(row.name);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string report = OwnReport();
        const std::string first = row.lines.size() == 1 ? NestedAndPosted() + Say("own ended") + Call("game_end") : row.create();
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
        AddRoomAndNext(w, w.AddObject(o));
        const EngineOutcome run = Play(w.Build(), {"own "}, ErrorsApart(120));
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        EXPECT_EQ(run.lines, row.lines) << run.all << run.errorConsole;
        EXPECT_EQ((run.all + run.errorConsole).find("Sanitizer"), std::string::npos) << run.all << run.errorConsole;
    }
};

}  // namespace pwtest::posted
