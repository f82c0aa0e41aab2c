// The tag a nested mark carries repeats once in 16 million structures of a pool.
// A stale mark whose tag a later structure at the same number shares counts for that structure:
// when the game takes the stale mark out, the count of its container falls while the container
// still marks the structure, and a handed map that nests it as well then takes it.
#include <gtest/gtest.h>

#include "ds_test_support.h"
#include "data/ds_containers.h"

namespace {

using namespace ds_test;

class NestTag : public DsTest {};

// Open: a collision of tags lowers the count instead of raising it, so the structure goes with the
// handed map while the game's list still marks it (some 16.8 million lists made at one number while
// a stale mark lives; about 20 s to reach here, minutes under the sanitizer).
TEST_F(NestTag, DISABLED_AStaleMarkSharingTheTagOfALaterListLeavesTheGamesMarkCounted) {
    const int map = NewMap();
    const int games = NewList();
    const int stale = NewList();
    const uint64_t staleSerial = DsList_Get(stale)->serial;
    Num("ds_list_add", {Real(games), Real(stale)});
    Num("ds_list_mark_as_list", {Real(games), Real(0)});
    Call("ds_list_destroy", {Real(stale)});
    // Lists made and destroyed at the stale mark's number until the one that shares its tag.
    int later = -1;
    for (;;) {
        const int at = DsPool_Store(g_DsLists, new CDS_List());
        ASSERT_EQ(at, stale);
        if (DsList_Get(at)->serial == staleSerial + 0xFFFFFFu) {
            later = at;
            break;
        }
        ASSERT_TRUE(DS_DestroyList(at));
    }
    // The game marks the later list in its own list; the map nests it too.
    Num("ds_list_add", {Real(games), Real(later)});
    Num("ds_list_mark_as_list", {Real(games), Real(1)});
    Num("ds_map_add_list", {Real(map), Str("l"), Real(later)});
    const DsHandedMap handed = DsMap_HandOver(map);
    // The stale mark taken out: the game's list still marks the later list (now its element 0).
    Call("ds_list_delete", {Real(games), Real(0)});
    EXPECT_TRUE(DsMap_DestroyHanded(handed));
    EXPECT_TRUE(DS_Exists(later, DS_KIND_LIST)) << "the game's list marks it, yet it went with the handed map";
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
