// A posted map's structures made after the post go with it at delivery only while a mark in
// the map (or in what goes with it) nests them: marks written and taken out elsewhere, copied
// in, or taken out of the map again leave the game's structures the game's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext/posted_map_game.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::posted;
// The map nests self.l at the post; the game destroys it and makes its own at the same number,
// which the map's stale mark now names, and nests that in the map under "tmp".
std::string MadeAgainAndNested()
{
    return NestedAndPosted() +
           Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l") + Nest("self.m", "tmp", "self.l");
}
// As above, but the game's list is marked into self.k (its element 1), a list the map nests.
std::string MadeAgainAndNestedInList()
{
    return NewMap("self.m") + NewList("self.l") + NewList("self.k") + Nest("self.m", "l", "self.l") +
           Nest("self.m", "k", "self.k") + PostMap("self.m") + Call("ds_list_destroy", {PushVar("self.l")}) +
           NewList("self.l") + Call("ds_list_add", {PushVar("self.k"), PushVar("self.l")}) +
           Call("ds_list_mark_as_list", {PushVar("self.k"), PushInt(1)});
}


const Row kRows[] = {
    // A list the map nests at the post takes a mark by a copy from a list of the game's, whose
    // own mark is then replaced: the posted map's list is the only one that nests it.
    {"copied into a list the map nests from a list of the game's",
     [] {
         return NewMap("self.m") + NewList("self.k") + Nest("self.m", "k", "self.k") + PostMap("self.m") +
                NewList("self.l") + Store("self.s", CallValue("ds_list_create")) +
                Call("ds_list_add", {PushVar("self.s"), PushVar("self.l")}) +
                Call("ds_list_mark_as_list", {PushVar("self.s"), PushInt(0)}) +
                Call("ds_list_copy", {PushVar("self.k"), PushVar("self.s")}) +
                Call("ds_list_replace", {PushVar("self.s"), PushInt(0), PushInt(0)}) +
                Call("ds_list_destroy", {PushVar("self.s")});
     },
     NoMore,
     kListGone},
    // The game's list at the number the map's stale mark names was nested in the map for a
    // while and taken out again: it is the game's, as when it never was.
    {"a list the game made at the number its mark names, nested in the map for a while",
     [] {
         return NestedAndPosted() +
                Call("ds_list_destroy", {PushVar("self.l")}) + NewList("self.l") + Nest("self.m", "tmp", "self.l") +
                Call("ds_map_delete", {PushVar("self.m"), PushText("tmp")});
     },
     NoMore,
     kListKept},
    // The same list nested in the map for a while, taken out by each other way a mark leaves a
    // container: a map's entry written over, a list's element deleted or written over, a list
    // written over by a copy.
    {"a list the game made at the number its mark names, nested in the map for a while, written over",
     [] { return MadeAgainAndNested() + Call("ds_map_replace", {PushVar("self.m"), PushText("tmp"), PushInt(0)}); },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, nested in the map for a while, set over",
     [] { return MadeAgainAndNested() + Call("ds_map_set", {PushVar("self.m"), PushText("tmp"), PushInt(0)}); },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, in a list the map nests for a while, deleted",
     [] { return MadeAgainAndNestedInList() + Call("ds_list_delete", {PushVar("self.k"), PushInt(1)}); },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, in a list the map nests for a while, replaced",
     [] { return MadeAgainAndNestedInList() + Call("ds_list_replace", {PushVar("self.k"), PushInt(1), PushInt(0)}); },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, in a list the map nests for a while, set over",
     [] { return MadeAgainAndNestedInList() + Call("ds_list_set", {PushVar("self.k"), PushInt(1), PushInt(0)}); },
     NoMore,
     kListKept},
    {"a list the game made at the number its mark names, in a list the map nests for a while, copied over",
     [] {
         return MadeAgainAndNestedInList() + Store("self.e", CallValue("ds_list_create")) +
                Call("ds_list_copy", {PushVar("self.k"), PushVar("self.e")}) +
                Call("ds_list_destroy", {PushVar("self.e")});
     },
     NoMore,
     kListKept},
};

// A list nested in the posted map after the post and in self.g, one of the game's maps (or
// lists), before the game code that ends in its last line.
std::string InMapAndGamesMap() { return NewMap("self.m") + PostMap("self.m") + NewList("self.l") + NewMap("self.g") + Nest("self.m", "l", "self.l") + Nest("self.g", "l", "self.l"); }
std::string MarkInList(const char* list, int at) { return Call("ds_list_mark_as_list", {PushVar(list), PushInt(at)}); }
std::string InMapAndGamesList()
{
    return NewMap("self.m") + PostMap("self.m") + NewList("self.l") + Store("self.g", CallValue("ds_list_create")) +
           Nest("self.m", "l", "self.l") + Call("ds_list_add", {PushVar("self.g"), PushVar("self.l")}) + MarkInList("self.g", 0);
}
std::string Then(std::string (*first)(), const std::string& more) { return first() + more; }
std::string OnG(const char* fn, std::vector<std::string> args)
{
    args.insert(args.begin(), PushVar("self.g"));
    return Call(fn, args);
}

// The map goes with exactly what it nests that no other live container marks: each way a mark
// of the game's container is written or leaves it, and the marks of the posted map's own.
const Row kElsewhereRows[] = {
    {"game's map: entry deleted", [] { return Then(InMapAndGamesMap, OnG("ds_map_delete", {PushText("l")})); },
     NoMore, kListGone},
    {"game's map: entry replaced", [] { return Then(InMapAndGamesMap, OnG("ds_map_replace", {PushText("l"), PushInt(0)})); },
     NoMore, kListGone},
    {"game's map: entry set over", [] { return Then(InMapAndGamesMap, OnG("ds_map_set", {PushText("l"), PushInt(0)})); },
     NoMore, kListGone},
    {"game's map: copied over", [] { return Then(InMapAndGamesMap, Store("self.e", CallValue("ds_map_create")) + OnG("ds_map_copy", {PushVar("self.e")})); },
     NoMore, kListGone},
    {"game's map: read from a saved text", [] {
         return Then(InMapAndGamesMap, Store("self.e", CallValue("ds_map_create")) +
                                           OnG("ds_map_read", {CallValue("ds_map_write", {PushVar("self.e")})}));
     },
     NoMore, kListGone},
    {"game's map: still nests it", [] { return InMapAndGamesMap(); },
     NoMore, kListKept},
    {"game's map: nests it twice, one taken out",
     [] { return Then(InMapAndGamesMap, Nest("self.g", "again", "self.l") + OnG("ds_map_delete", {PushText("l")})); },
     NoMore, kListKept},
    {"game's map: replaced by its own list again, the old entry's mark taken out",
     [] { return Then(InMapAndGamesMap, Call("ds_map_replace_list", {PushVar("self.g"), PushText("l"), PushVar("self.l")})); },
     NoMore, kListKept},
    {"game's map: copied to another of the game's, then taken out of the first",
     [] {
         return Then(InMapAndGamesMap, Store("self.h", CallValue("ds_map_create")) +
                                           Call("ds_map_copy", {PushVar("self.h"), PushVar("self.g")}) + OnG("ds_map_delete", {PushText("l")}));
     },
     NoMore, kListKept},
    {"game's map: a stale mark at the list's number taken out while a mark written since stays",
     [] {
         return NewMap("self.m") + PostMap("self.m") + NewMap("self.g") + NewList("self.x") + Nest("self.g", "old", "self.x") +
                Call("ds_list_destroy", {PushVar("self.x")}) + NewList("self.l") + Nest("self.m", "l", "self.l") +
                Nest("self.g", "l", "self.l") + OnG("ds_map_delete", {PushText("old")});
     },
     NoMore, kListKept},
    {"game's map: only a stale mark at the list's number",
     [] {
         return NewMap("self.m") + PostMap("self.m") + NewMap("self.g") + NewList("self.x") + Nest("self.g", "old", "self.x") +
                Call("ds_list_destroy", {PushVar("self.x")}) + NewList("self.l") + Nest("self.m", "l", "self.l");
     },
     NoMore, kListGone},
    {"game's list: element deleted", [] { return Then(InMapAndGamesList, OnG("ds_list_delete", {PushInt(0)})); },
     NoMore, kListGone},
    {"game's list: element replaced", [] { return Then(InMapAndGamesList, OnG("ds_list_replace", {PushInt(0), PushInt(0)})); },
     NoMore, kListGone},
    {"game's list: element set over", [] { return Then(InMapAndGamesList, OnG("ds_list_set", {PushInt(0), PushInt(0)})); },
     NoMore, kListGone},
    {"game's list: cleared", [] { return Then(InMapAndGamesList, OnG("ds_list_clear", {})); },
     NoMore, kListGone},
    {"game's map: cleared", [] { return Then(InMapAndGamesMap, OnG("ds_map_clear", {})); },
     NoMore, kListGone},
    {"game's list: copied over", [] { return Then(InMapAndGamesList, Store("self.e", CallValue("ds_list_create")) + OnG("ds_list_copy", {PushVar("self.e")})); },
     NoMore, kListGone},
    {"game's list: read from a saved text", [] {
         return Then(InMapAndGamesList, Store("self.e", CallValue("ds_list_create")) +
                                            OnG("ds_list_read", {CallValue("ds_list_write", {PushVar("self.e")})}));
     },
     NoMore, kListGone},
    {"game's list: the element marked twice, then deleted", [] { return Then(InMapAndGamesList, MarkInList("self.g", 0) + OnG("ds_list_delete", {PushInt(0)})); },
     NoMore, kListGone},
    {"game's list: still nests it", [] { return InMapAndGamesList(); },
     NoMore, kListKept},
    {"game's list: copied to another, then deleted from the first",
     [] {
         return Then(InMapAndGamesList, Store("self.h", CallValue("ds_list_create")) +
                                            Call("ds_list_copy", {PushVar("self.h"), PushVar("self.g")}) + OnG("ds_list_delete", {PushInt(0)}));
     },
     NoMore, kListKept},
    // The game's map destroys the list, and the game makes one of its own, which takes its number:
    // the posted map's mark, written for the destroyed list, does not nest the game's.
    {"game's map destroyed, a list of the game's made at the number",
     [] { return Then(InMapAndGamesMap, Call("ds_map_destroy", {PushVar("self.g")}) + NewList("self.l")); },
     NoMore, kListKept},
    // The game's list goes with the posted map too: what it nests is the map's alone.
    {"game's list nested in the posted map as well",
     [] { return Then(InMapAndGamesList, Call("ds_map_add_list", {PushVar("self.m"), PushText("g"), PushVar("self.g")})); },
     NoMore, kListGone},
    // What the game holds when the event is delivered stays its own, as what it marks into the
    // map during the event does; what it comes to mark during the event is its own too.
    {"game's list: element deleted during the event", [] { return InMapAndGamesList(); },
     [] { return OnG("ds_list_delete", {PushInt(0)}); }, kListKept},
    {"game's map: a mark written during the event", [] { return NewMap("self.m") + PostMap("self.m") + NewList("self.l") + NewMap("self.g") + Nest("self.m", "l", "self.l"); },
     [] { return Nest("self.g", "l", "self.l"); }, kListKept},
};

class PostedNestedInGame : public PostedMapGame {
protected:
    PostedNestedInGame() : PostedMapGame("/tmp/pw_posted_nested_XXXXXX") {}
};

TEST_F(PostedNestedInGame, MarksWrittenAndTakenOutElsewhere)
{
    for (const Row& row : kRows) PlayRow(row);
}

TEST_F(PostedNestedInGame, NestedInTheMapAndMarkedOrTakenOutElsewhere)
{
    for (const Row& row : kElsewhereRows) PlayRow(row);
}

}  // namespace
