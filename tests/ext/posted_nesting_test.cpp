// A posted map's nested structures weighed at delivery when the game reads a mark
// into a variable and writes it elsewhere, copies the map, nests in cycles, destroys the map in
// its own event, changes room or ends the game before delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext/posted_map_game.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::posted;

std::string PostedWithList() { return NewMap("self.m") + PostMap("self.m") + NewList("self.l") + Nest("self.m", "l", "self.l"); }
std::string Async(const char* fn, std::vector<std::string> args)
{
    args.insert(args.begin(), PushVar("self.async_load"));
    return Call(fn, args);
}

const Row kProbeRows[] = {
    // The mark read into a variable (cleared of its tag) and written into a map of the game's.
    {"read into a variable from the map, written into the game's map",
     [] {
         return PostedWithList() + NewMap("self.g") + Store("self.v", CallValue("ds_map_find_value", {PushVar("self.m"), PushText("l")})) +
                Call("ds_map_add_list", {PushVar("self.g"), PushText("l"), PushVar("self.v")});
     },
     NoMore, kListKept},
    {"read into a variable from the map, marked into the game's list",
     [] {
         return PostedWithList() + Store("self.g", CallValue("ds_list_create")) +
                Store("self.v", CallValue("ds_map_find_value", {PushVar("self.m"), PushText("l")})) +
                Call("ds_list_add", {PushVar("self.g"), PushVar("self.v")}) + Call("ds_list_mark_as_list", {PushVar("self.g"), PushInt(0)});
     },
     NoMore, kListKept},
    // The whole posted map copied into one of the game's before delivery: its marks are the game's too.
    {"posted map copied into a game's map before delivery",
     [] { return PostedWithList() + NewMap("self.g") + Call("ds_map_copy", {PushVar("self.g"), PushVar("self.m")}); },
     NoMore, kListKept},
    // A copy by text makes structures of its own: the list is the map's alone.
    {"posted map copied by json into new structures",
     [] { return PostedWithList() + Store("self.g", CallValue("json_decode", {CallValue("json_encode", {PushVar("self.m")})})); },
     NoMore, kListGone},
    // Cycles: a list marked inside itself, and the map marked inside what it nests.
    {"list marked inside itself",
     [] {
         return PostedWithList() + Call("ds_list_add", {PushVar("self.l"), PushVar("self.l")}) +
                Call("ds_list_mark_as_list", {PushVar("self.l"), PushInt(1)});
     },
     NoMore, kListGone},
    {"the posted map marked inside the list it nests",
     [] {
         return PostedWithList() + Call("ds_list_add", {PushVar("self.l"), PushVar("self.m")}) +
                Call("ds_list_mark_as_map", {PushVar("self.l"), PushInt(1)});
     },
     NoMore, kListGone},
    {"two maps marking each other, the list below the second",
     [] {
         return NewMap("self.m") + PostMap("self.m") + NewMap("self.g") + NewList("self.l") +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("g"), PushVar("self.g")}) +
                Call("ds_map_add_map", {PushVar("self.g"), PushText("m"), PushVar("self.m")}) + Nest("self.g", "l", "self.l");
     },
     NoMore, kListGone},
    // The event's own code destroys the map it was handed.
    {"the event destroys its map", PostedWithList, [] { return Async("ds_map_destroy", {}); },
     kListGone},
    {"the event takes the list out, destroys its map and nests the list in a new map at its number", PostedWithList,
     [] {
         return Async("ds_map_delete", {PushText("l")}) + Async("ds_map_destroy", {}) + NewMap("self.m") + Nest("self.m", "l", "self.l");
     },
     {"own event 1", "own list exists 1", "own map exists 1"}},
    {"the event copies its map into a game's map", PostedWithList,
     [] { return NewMap("self.g") + Call("ds_map_copy", {PushVar("self.g"), PushVar("self.async_load")}); },
     kListKept},
    {"the event clears its map", PostedWithList, [] { return Async("ds_map_clear", {}); },
     kListGone},
    // A room change between the post and the delivery.
    {"room changed after the post", [] { return PostedWithList() + Call("room_goto_next"); }, NoMore,
     kListGone},
    // The game ends in the frame that posts: no event, nothing left behind.
    {"game ends in the frame that posts", NestedAndPosted, NoMore, {"own ended"}},
};

class PostedNesting : public PostedMapGame {
protected:
    PostedNesting() : PostedMapGame("/tmp/pw_probe_posted_XXXXXX") {}
};

TEST_F(PostedNesting, Rows)
{
    for (const Row& row : kProbeRows) PlayRow(row);
}

}  // namespace
