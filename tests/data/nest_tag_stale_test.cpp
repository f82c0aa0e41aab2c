// The nested marks' tags: a mark left naming a destroyed structure keeps its
// tag from the structure that later takes the index for exactly as long as some container holds
// it, whatever way it leaves its container, and whether it was written there before the
// destroy or copied there after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ds_test_support.h"
#include "data/ds_containers.h"

namespace {

using namespace ds_test;

class NestTagStale : public DsTest {
protected:
    uint32_t TagAt(bool isMap, int index) {
        return isMap ? DsMap_Get(index)->nest.tag : DsList_Get(index)->nest.tag;
    }
    // `into` marks `nested` (as key "s" of a map, or as element 0 of a list).
    void Mark(bool intoMap, int into, bool nestedMap, int nested) {
        if (intoMap) {
            Num(nestedMap ? "ds_map_add_map" : "ds_map_add_list", {Real(into), Str("s"), Real(nested)});
        } else {
            Num("ds_list_add", {Real(into), Real(nested)});
            Num(nestedMap ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {Real(into), Real(0)});
        }
    }
    // A structure made at `index` (lower indices a destroy freed are filled first) with the
    // pool's next tag set to `tag` for it: its index, or -1.
    int MakeAt(bool isMap, int index, uint32_t tag) {
        for (int tries = 0; tries < 64; ++tries) {
            DS_SetNextNestTag(isMap, tag);
            const int made = static_cast<int>(Num(isMap ? "ds_map_create" : "ds_list_create", {}));
            if (made == index) return made;
        }
        return -1;
    }
};

TEST_F(NestTagStale, AStaleMarkKeepsItsTagTakenUntilItsLastCopyLeavesByAnyWay) {
    struct Case {
        const char* way;  // how the first container's stale mark leaves it
        bool gameMap;     // the game's two containers are maps (else lists)
        bool nestedMap;   // the destroyed structure is a map (else a list)
        bool copied;      // the second container's mark is a copy made after the destroy
    };
    const Case cases[] = {
        {"ds_list_delete", false, false, true},
        {"ds_list_clear", false, true, false},
        {"ds_list_clear", false, false, true},
        {"ds_list_destroy", false, false, false},
        {"ds_list_destroy", false, true, true},
        {"ds_list_copy", false, false, false},
        {"ds_list_copy", false, true, true},
        {"ds_list_set", false, false, true},
        {"ds_list_replace", false, true, true},
        {"ds_list_mark_as_map", false, false, true},
        {"ds_list_mark_as_list", false, true, true},
        {"nested destroy", false, false, true},
        {"nested destroy", false, true, false},
        {"ds_map_delete", true, false, true},
        {"ds_map_clear", true, true, true},
        {"ds_map_clear", true, false, false},
        {"ds_map_destroy", true, false, true},
        {"ds_map_destroy", true, true, false},
        {"ds_map_copy", true, false, true},
        {"ds_map_copy", true, true, false},
        {"ds_map_set", true, true, true},
        {"ds_map_replace", true, false, true},
        {"ds_map_replace_list", true, false, true},
        {"ds_map_replace_map", true, true, true},
        {"nested destroy", true, true, true},
        {"nested destroy", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + (c.gameMap ? " (maps" : " (lists") + (c.nestedMap ? ", a map" : ", a list") +
                     (c.copied ? ", copied)" : ", written)"));
        const char* const make = c.nestedMap ? "ds_map_create" : "ds_list_create";
        const char* const destroy = c.nestedMap ? "ds_map_destroy" : "ds_list_destroy";
        auto newGames = [&] { return c.gameMap ? NewMap() : NewList(); };
        const int first = newGames();
        const int second = newGames();
        // Made before the stale structure, so that the later one takes the stale one's index.
        const int empty = newGames();
        const int spareList = NewList();
        const int spareMap = NewMap();
        const int outer = c.gameMap ? NewList() : NewMap();
        const int stale = static_cast<int>(Num(make, {}));
        const uint32_t staleTag = TagAt(c.nestedMap, stale);
        Mark(c.gameMap, first, c.nestedMap, stale);
        if (!c.copied) Mark(c.gameMap, second, c.nestedMap, stale);
        Call(destroy, {Real(stale)});
        if (c.copied) Num(c.gameMap ? "ds_map_copy" : "ds_list_copy", {Real(second), Real(first)});
        // The first container's mark leaves.
        const std::string way = c.way;
        if (way == "nested destroy") Mark(!c.gameMap, outer, c.gameMap, first);
        if (way == "ds_list_delete") {
            Num(c.way, {Real(first), Real(0)});
        } else if (way == "ds_list_clear" || way == "ds_list_destroy" || way == "ds_map_clear" ||
                   way == "ds_map_destroy") {
            Num(c.way, {Real(first)});
        } else if (way == "ds_list_copy" || way == "ds_map_copy") {
            Num(c.way, {Real(first), Real(empty)});
        } else if (way == "ds_list_set" || way == "ds_list_replace") {
            Num(c.way, {Real(first), Real(0), Real(-7)});
        } else if (way == "ds_list_mark_as_map" || way == "ds_list_mark_as_list") {
            Num(c.way, {Real(first), Real(0)});
        } else if (way == "ds_map_delete") {
            Num(c.way, {Real(first), Str("s")});
        } else if (way == "ds_map_set" || way == "ds_map_replace") {
            Num(c.way, {Real(first), Str("s"), Real(-7)});
        } else if (way == "ds_map_replace_list" || way == "ds_map_replace_map") {
            Num(c.way, {Real(first), Str("s"), Real(way == "ds_map_replace_list" ? spareList : spareMap)});
        } else if (way == "nested destroy") {
            Num(c.gameMap ? "ds_list_destroy" : "ds_map_destroy", {Real(outer)});
        } else {
            FAIL() << "no such way";
        }
        // The second container still holds the stale mark: the later structure at the index
        // must not take its tag.
        const int later = MakeAt(c.nestedMap, stale, staleTag);
        ASSERT_EQ(later, stale);
        EXPECT_NE(TagAt(c.nestedMap, later), staleTag) << "a later structure shares a live stale mark's tag";
        Call(destroy, {Real(later)});
        // The last stale mark leaves: its tag is free again (nothing is left counted).
        if (c.gameMap)
            Num("ds_map_delete", {Real(second), Str("s")});
        else
            Num("ds_list_delete", {Real(second), Real(0)});
        const int again = MakeAt(c.nestedMap, stale, staleTag);
        ASSERT_EQ(again, stale);
        EXPECT_EQ(TagAt(c.nestedMap, again), staleTag) << "no mark carries the tag, yet it is still kept from the index";
        DS_FreeAll();
    }
}

// The game ends (the pools freed) with stale marks counted: none is left counted after.
TEST_F(NestTagStale, FreeingThePoolsLeavesNoStaleMarkCounted) {
    for (bool nestedMap : {false, true}) {
        SCOPED_TRACE(nestedMap ? "a map" : "a list");
        const int games = NewList();
        const int stale = static_cast<int>(Num(nestedMap ? "ds_map_create" : "ds_list_create", {}));
        const uint32_t staleTag = TagAt(nestedMap, stale);
        Mark(false, games, nestedMap, stale);
        Call(nestedMap ? "ds_map_destroy" : "ds_list_destroy", {Real(stale)});
        DS_FreeAll();
        // The same pool indices as before the free.
        NewList();
        DS_SetNextNestTag(nestedMap, staleTag);
        const int again = static_cast<int>(Num(nestedMap ? "ds_map_create" : "ds_list_create", {}));
        ASSERT_EQ(again, stale);
        EXPECT_EQ(TagAt(nestedMap, again), staleTag);
        DS_FreeAll();
    }
}

// Past 16 containers the notes index their entries: the containers destroyed (not their
// elements deleted) in several orders, some marking twice, one a map; the structure goes with
// the handed map exactly when none of the game's containers is left.
TEST_F(NestTagStale, ManyContainersDestroyedInAnyOrderKeepTheIndexInStep) {
    struct Case {
        const char* what;
        int containers;
        int keep;
        int stride;  // destroyed every stride-th first, then the rest
        bool twice;
    };
    const Case cases[] = {
        {"20 destroyed in order", 20, 0, 1, false},
        {"20 destroyed every third first", 20, 0, 3, false},
        {"33 twice, every fifth first, two kept", 33, 2, 5, true},
        {"17 twice, one kept", 17, 1, 2, true},
        {"100, every seventh first, five kept", 100, 5, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int map = NewMap();
        const int nested = NewList();
        std::vector<int> games;
        std::vector<bool> isMap;
        for (int i = 0; i < c.containers; ++i) {
            const bool m = i % 4 == 3;
            games.push_back(m ? NewMap() : NewList());
            isMap.push_back(m);
            if (m) {
                Num("ds_map_add_list", {Real(games.back()), Str("a"), Real(nested)});
                if (c.twice) Num("ds_map_add_list", {Real(games.back()), Str("b"), Real(nested)});
            } else {
                for (int k = 0; k < (c.twice ? 2 : 1); ++k) {
                    Num("ds_list_add", {Real(games.back()), Real(nested)});
                    Num("ds_list_mark_as_list", {Real(games.back()), Real(k)});
                }
            }
        }
        Num("ds_map_add_list", {Real(map), Str("l"), Real(nested)});
        const DsHandedMap handed = DsMap_HandOver(map);
        std::vector<size_t> order;
        for (int start = 0; start < c.stride; ++start)
            for (int i = start; i < c.containers; i += c.stride) order.push_back(static_cast<size_t>(i));
        order.resize(order.size() - static_cast<size_t>(c.keep));
        // Destroying a container destroys what it nests: take the mark out first for half of
        // them (deleted), and for the others clear the mark's element to a plain number.
        for (size_t n = 0; n < order.size(); ++n) {
            const size_t i = order[n];
            if (isMap[i]) {
                Num("ds_map_delete", {Real(games[i]), Str("a")});
                if (c.twice) Num("ds_map_set", {Real(games[i]), Str("b"), Real(-1)});
                Num("ds_map_destroy", {Real(games[i])});
            } else {
                Num("ds_list_set", {Real(games[i]), Real(0), Real(-1)});
                if (c.twice) Num("ds_list_delete", {Real(games[i]), Real(1)});
                Num("ds_list_destroy", {Real(games[i])});
            }
        }
        ASSERT_TRUE(DS_Exists(nested, DS_KIND_LIST));
        EXPECT_TRUE(DsMap_DestroyHanded(handed));
        EXPECT_EQ(DS_Exists(nested, DS_KIND_LIST), c.keep > 0);
        DS_FreeAll();
    }
}

}  // namespace
