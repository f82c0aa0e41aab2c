// A map the game posts, in other orders than the suite's other tables take. The map is
// posted twice, destroyed and made again before its event, its nested list replaced by one made
// at the same number, nested in another posted map, posted again from its own event, never
// delivered because the game ends, delivered after a room change or a collection. After the
// events, what went with the map is gone and what the game made and kept is still there; the
// sanitizer build checks every destroy and the leaks at exit. One game per row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext/posted_map_game.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::posted;


const Row kRows[] = {
    {"posted twice",
     [] { return NestedAndPosted() + PostMap("self.m"); },
     NoMore,
     {"own event 1", "own event 0", "own list exists 0", "own map exists 0"}},
    {"destroyed and made again with a list of its own before the event",
     [] {
         return NestedAndPosted() +
                Call("ds_map_destroy", {PushVar("self.m")}) + NewMap("self.m") + NewList("self.l") +
                Nest("self.m", "l", "self.l");
     },
     NoMore,
     {"own event 0", "own list exists 1", "own map exists 1"}},
    // The list nested after the post happens to take the number of the one it replaces.
    {"its nested list replaced after the post by a list at the same number",
     [] {
         return NestedAndPosted() +
                Call("ds_list_destroy", {PushVar("self.l")}) + Store("self.old", PushVar("self.l")) + NewList("self.l") +
                SayWith("own same number ", PushVar("self.l") + PushVar("self.old") + "set.v.v eq\nconv.b.v\n") +
                Call("ds_map_replace_list", {PushVar("self.m"), PushText("l"), PushVar("self.l")});
     },
     NoMore,
     {"own same number 1", "own event 1", "own list exists 0", "own map exists 0"}},
    // Each way a mark is written, for a structure made after the post at a number it recorded.
    {"a decoded map nested after the post, its list at the number of the one destroyed",
     [] {
         return NestedAndPosted() +
                Call("ds_list_destroy", {PushVar("self.l")}) + Call("ds_map_delete", {PushVar("self.m"), PushText("l")}) +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("j"),
                                        CallValue("json_decode", {PushText("{\"a\":[1]}")})});
     },
     NoMore,
     kListGone},
    {"a list at the same number marked into a list the map nests",
     [] {
         return NewMap("self.m") + NewList("self.l") + NewList("self.k") + Nest("self.m", "l", "self.l") +
                Nest("self.m", "k", "self.k") + PostMap("self.m") + Call("ds_list_destroy", {PushVar("self.l")}) +
                Call("ds_map_delete", {PushVar("self.m"), PushText("l")}) + NewList("self.l") +
                Call("ds_list_add", {PushVar("self.k"), PushVar("self.l")}) +
                Call("ds_list_mark_as_list", {PushVar("self.k"), PushInt(1)});
     },
     NoMore,
     kListGone},
    // The map's mark still names the number; the list there is the game's, nested elsewhere or
    // nowhere.
    {"a list the game made at the number its mark names, held",
     [] {
         return NestedAndPosted() +
                Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l");
     },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, nested in a map of its own",
     [] {
         return NestedAndPosted() +
                Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l") + NewMap("self.mine") +
                Nest("self.mine", "l", "self.l");
     },
     NoMore,
     kListKept},
    {"nested in another map posted after it",
     [] {
         return NewMap("self.m") + NewMap("self.m2") + NewList("self.l") + Nest("self.m2", "l", "self.l") +
                Call("ds_map_add_map", {PushVar("self.m"), PushText("m2"), PushVar("self.m2")}) + PostMap("self.m2") +
                PostMap("self.m");
     },
     NoMore,
     {"own event 1", "own event 1", "own list exists 0", "own map exists 0"}},
    {"posted again from its own event",
     [] { return NestedAndPosted(); },
     [] {
         return IfEquals("self.reposted", 0, Set("self.reposted", 1) +
                                                 Call("event_perform_async", {PushInt(75), PushVar("self.async_load")}));
     },
     {"own event 1", "own event 0", "own list exists 0", "own map exists 0"}},
    {"never delivered: the game ends in the step that posts",
     NoMore,
     NoMore,
     {"own ended"}},
    {"delivered after a room change",
     [] {
         return NestedAndPosted() +
                Call("room_goto_next");
     },
     NoMore,
     kListGone},
    {"a collection between the post and the event",
     [] {
         return NestedAndPosted() +
                Call("gc_collect");
     },
     [] { return Call("gc_collect"); },
     kListGone},
};

class PostedOrdersGame : public PostedMapGame {
protected:
    PostedOrdersGame() : PostedMapGame("/tmp/pw_posted_orders_XXXXXX") {}
};

TEST_F(PostedOrdersGame, WhatGoesWithAPostedMapInOtherOrders)
{
    for (const Row& row : kRows) PlayRow(row);
}

}  // namespace
