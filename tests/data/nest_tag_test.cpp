// The tag a nested mark carries tells the structure it was written for from a later one at the
// same pool index. Tags are counted per pool and repeat after some 16.8 million: a mark left
// naming a destroyed structure must never share the tag of the one that later takes its index,
// or it counts for that one. Taken out of the game's container, such a mark lowered the count of
// a structure the container still marks (and a handed map that nests it took it); copied, it
// raised the count of one nothing of the game's marks (and it outlived the map).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ds_test_support.h"
#include "data/ds_containers.h"

namespace {

using namespace ds_test;

class NestTag : public DsTest {};

// The tag the next structure of the pool would be given is the stale mark's (as after the
// pool's tags went round once): the structure later made at its index gets another.
TEST_F(NestTag, AStaleMarkNeverCountsForTheStructureThatLaterTakesItsIndex) {
    struct Case {
        const char* what;
        bool gameMap;    // the game's container is a map (else a list)
        bool nestedMap;  // the stale and the later structure are maps (else lists)
        const char* leaves;  // how the stale mark leaves the game's container; null: it is copied
        bool laterStays;     // whether the later structure outlives the handed map
    };
    const Case cases[] = {
        {"list in a list, deleted", false, false, "ds_list_delete", true},
        {"list in a list, replaced", false, false, "ds_list_replace", true},
        {"list in a list, set over", false, false, "ds_list_set", true},
        {"map in a list, deleted", false, true, "ds_list_delete", true},
        {"map in a list, set over", false, true, "ds_list_set", true},
        {"list in a map, deleted", true, false, "ds_map_delete", true},
        {"list in a map, replaced", true, false, "ds_map_replace", true},
        {"map in a map, deleted", true, true, "ds_map_delete", true},
        {"map in a map, set over", true, true, "ds_map_set", true},
        {"list in a list, copied", false, false, nullptr, false},
        {"map in a list, copied", false, true, nullptr, false},
        {"list in a map, copied", true, false, nullptr, false},
        {"map in a map, copied", true, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int map = NewMap();
        const int games = c.gameMap ? NewMap() : NewList();
        const int copy = c.gameMap ? NewMap() : NewList();
        const char* const make = c.nestedMap ? "ds_map_create" : "ds_list_create";
        const char* const destroy = c.nestedMap ? "ds_map_destroy" : "ds_list_destroy";
        const int stale = static_cast<int>(Num(make, {}));
        // The game's container marks the stale structure (its key or element 0).
        if (c.gameMap) {
            Num(c.nestedMap ? "ds_map_add_map" : "ds_map_add_list", {Real(games), Str("stale"), Real(stale)});
        } else {
            Num("ds_list_add", {Real(games), Real(stale)});
            Num(c.nestedMap ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {Real(games), Real(0)});
        }
        const uint32_t staleTag = c.nestedMap ? DsMap_Get(stale)->nest.tag : DsList_Get(stale)->nest.tag;
        ASSERT_NE(staleTag, 0u);
        Call(destroy, {Real(stale)});
        DS_SetNextNestTag(c.nestedMap, staleTag);
        const int later = static_cast<int>(Num(make, {}));
        ASSERT_EQ(later, stale);
        if (c.leaves) {
            // The game's container marks the later structure too; the map nests it.
            if (c.gameMap) {
                Num(c.nestedMap ? "ds_map_add_map" : "ds_map_add_list", {Real(games), Str("later"), Real(later)});
            } else {
                Num("ds_list_add", {Real(games), Real(later)});
                Num(c.nestedMap ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {Real(games), Real(1)});
            }
        }
        Num(c.nestedMap ? "ds_map_add_map" : "ds_map_add_list", {Real(map), Str("l"), Real(later)});
        const DsHandedMap handed = DsMap_HandOver(map);
        if (!c.leaves) {
            Call(c.gameMap ? "ds_map_copy" : "ds_list_copy", {Real(copy), Real(games)});
        } else if (c.gameMap) {
            const std::vector<RValue> args =
                std::string(c.leaves) == "ds_map_delete"
                    ? std::vector<RValue>{Real(games), Str("stale")}
                    : std::vector<RValue>{Real(games), Str("stale"), Real(-1)};
            EXPECT_EQ(Call(c.leaves, args), "");
        } else {
            const std::vector<RValue> args = std::string(c.leaves) == "ds_list_delete"
                                                 ? std::vector<RValue>{Real(games), Real(0)}
                                                 : std::vector<RValue>{Real(games), Real(0), Real(-1)};
            EXPECT_EQ(Call(c.leaves, args), "");
        }
        EXPECT_TRUE(DsMap_DestroyHanded(handed));
        EXPECT_EQ(DS_Exists(later, c.nestedMap ? DS_KIND_MAP : DS_KIND_LIST), c.laterStays)
            << (c.laterStays ? "the game's container marks it, yet it went with the handed map"
                             : "only a stale mark's copy names it, yet it outlived the handed map");
        DS_FreeAll();
    }
}

}  // namespace

namespace {

using namespace ds_test;

// A list element that is text, marked as a nested list or map (the mark is refused
// with an error), and then the list destroyed, cleared or its element deleted.
TEST_F(NestTag, AnElementOfTextMarkedAsNestedLeavesTheListDestroyable) {
    struct Case {
        const char* name;
        const char* mark;
        const char* then;
        bool withPosition;
    };
    const Case cases[] = {{"mark as list, destroy", "ds_list_mark_as_list", "ds_list_destroy", false},
                          {"mark as map, clear", "ds_list_mark_as_map", "ds_list_clear", false},
                          {"mark as list, delete", "ds_list_mark_as_list", "ds_list_delete", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int list = NewList();
        Num("ds_list_add", {Real(list), Str("abc")});
        const std::string markError = Call(c.mark, {Real(list), Real(0)});
        const std::string thenError =
            c.withPosition ? Call(c.then, {Real(list), Real(0)}) : Call(c.then, {Real(list)});
        EXPECT_EQ(thenError, "") << "after " << markError;
        DS_FreeAll();
    }
}

}  // namespace

namespace {

using namespace ds_test;

// Text nested into a map by each of the map's nesting writers, then the map destroyed.
TEST_F(NestTag, TextNestedIntoAMapLeavesTheMapDestroyable) {
    const char* const writers[] = {"ds_map_add_list", "ds_map_add_map", "ds_map_replace_list", "ds_map_replace_map"};
    for (const char* writer : writers) {
        SCOPED_TRACE(writer);
        const int map = NewMap();
        const std::string writeError = Call(writer, {Real(map), Str("k"), Str("abc")});
        EXPECT_EQ(Call("ds_map_destroy", {Real(map)}), "") << "after " << writeError;
        DS_FreeAll();
    }
}

}  // namespace

namespace {

using namespace ds_test;

// A list marked by many of the game's lists as well as by a handed map (its notes then keep
// where each container's entry is): its marks taken out again in several orders, it goes with
// the map exactly when none of the game's lists marks it any more.
TEST_F(NestTag, AListMarkedByManyContainersGoesWithTheMapOnlyOnceTheirMarksAreAllOut) {
    struct Case {
        const char* what;
        int containers;
        int keep;      // the game's lists still marking it at the end (the last ones taken out)
        bool reverse;  // taken out last first
        bool twice;    // each game's list marks it twice (both marks taken out)
    };
    const Case cases[] = {
        {"64 lists, all out in order", 64, 0, false, false},
        {"64 lists, all out last first", 64, 0, true, false},
        {"64 lists, one left", 64, 1, false, false},
        {"64 lists, one left, last first", 64, 1, true, false},
        {"40 lists marking twice, all out", 40, 0, false, true},
        {"40 lists marking twice, three left", 40, 3, true, true},
        {"17 lists, all out", 17, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int map = NewMap();
        const int nested = NewList();
        std::vector<int> games;
        const int marks = c.twice ? 2 : 1;
        for (int i = 0; i < c.containers; ++i) {
            games.push_back(NewList());
            for (int m = 0; m < marks; ++m) {
                Num("ds_list_add", {Real(games.back()), Real(nested)});
                Num("ds_list_mark_as_list", {Real(games.back()), Real(m)});
            }
        }
        Num("ds_map_add_list", {Real(map), Str("l"), Real(nested)});
        const DsHandedMap handed = DsMap_HandOver(map);
        // Every other list first, then the rest, so entries move about in the notes.
        std::vector<int> order;
        for (int start : {1, 0})
            for (int i = start; i < c.containers; i += 2) order.push_back(games[static_cast<size_t>(i)]);
        if (c.reverse) std::reverse(order.begin(), order.end());
        order.resize(order.size() - static_cast<size_t>(c.keep));
        for (int g : order)
            for (int m = 0; m < marks; ++m) Num("ds_list_delete", {Real(g), Real(0)});
        EXPECT_TRUE(DsMap_DestroyHanded(handed));
        EXPECT_EQ(DS_Exists(nested, DS_KIND_LIST), c.keep > 0);
        DS_FreeAll();
    }
}

}  // namespace
