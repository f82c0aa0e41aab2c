// Handle pools, nested destruction (self names, cycles), the collector's view of what the
// containers hold, shut-down release, threads building maps, and the family's registration.
#include <atomic>
#include <set>
#include <thread>
#include <type_traits>

#include "ds_test_support.h"
#include "data/ds_lock.h"
#include <unistd.h>

#include <cstdio>

#include "core/switches.h"
#include "core/text_utils.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/world_services.h"
#include "script/object_base.h"

namespace {

using namespace ds_test;

// Runs the ds_ built-ins by name through the fixture's Num, Call and Text helpers, then looks at
// the pools themselves with DS_Exists, the DS_Count functions and g_DsMaps to see what is left.
// Handles are plain pool indexes, and several tests expect literal numbers from 0 upward, so they
// depend on the pools being empty when they start. The nesting tests build maps and lists that
// name each other and check which numbers are still live after a destroy. Other tests change
// global state, such as the collector's thread flags and the function registry, and set it back or
// free it before they end.
class DsPoolsTest : public DsTest {};

TEST_F(DsPoolsTest, LowestFreeIndexIsReusedAndTheCountNeverShrinks) {
    struct Case {
        const char* create;
        const char* destroy;
        int kind;
    };
    const Case cases[] = {{"ds_map_create", "ds_map_destroy", DS_KIND_MAP},
                          {"ds_list_create", "ds_list_destroy", DS_KIND_LIST},
                          {"ds_stack_create", "ds_stack_destroy", DS_KIND_STACK},
                          {"ds_queue_create", "ds_queue_destroy", DS_KIND_QUEUE},
                          {"ds_priority_create", "ds_priority_destroy", DS_KIND_PRIORITY}};
    for (const Case& c : cases) {
        // Each kind numbers its handles in a pool of its own, so every pass of the outer loop
        // starts again at 0.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(Num(c.create, {}), i) << c.create;
        EXPECT_EQ(Call(c.destroy, {Real(2)}), "");
        // With 0 to 19 taken and only 2 freed, the next create has to fill the gap at 2 instead of
        // going on to 20.
        EXPECT_EQ(Num(c.create, {}), 2) << c.create;
        for (int i = 0; i < 20; ++i) Call(c.destroy, {Real(i)});
        EXPECT_FALSE(DS_Exists(19, c.kind));
        // This structure is left alive on purpose of the ds_exists checks below, which need index
        // 0 to be in use.
        EXPECT_EQ(Num(c.create, {}), 0) << c.create;
    }
    EXPECT_EQ(Num("ds_grid_create", {Real(1), Real(1)}), 0);
    // Index 0 is live in every pool by now: each loop pass left one behind and the grid was just
    // made. The two index 0 queries therefore differ only in the kind number, and 7 gets 0 as its
    // answer.
    EXPECT_EQ(Num("ds_exists", {Real(0), Real(5)}), 1);
    EXPECT_EQ(Num("ds_exists", {Real(0), Real(7)}), 0);
    EXPECT_EQ(Num("ds_exists", {Real(-1), Real(2)}), 0);
    // Stacks, queues, grids and priorities treat a freed entry as an invalid handle.
    for (const char* destroy : {"ds_stack_destroy", "ds_queue_destroy", "ds_priority_destroy"})
        EXPECT_EQ(Call(destroy, {Real(5)}), "Data structure with index does not exist.") << destroy;
}

TEST_F(DsPoolsTest, MarkedStructuresNamingThemselvesOrEachOtherAreDestroyedOnce) {
    // Self: the map names itself.
    const int self = NewMap();
    // Adding through ds_map_add_map, unlike a plain add of the number, marks the value as a nested
    // map, which is what makes destruction follow it.
    EXPECT_EQ(Num("ds_map_add_map", {Real(self), Str("self"), Real(self)}), 1);
    EXPECT_EQ(Call("ds_map_destroy", {Real(self)}), "");
    EXPECT_FALSE(DS_Exists(self, DS_KIND_MAP));
    // A cycle: A names B and B names A; destroying either takes both, once (ASan checks).
    const int a = NewMap(), b = NewMap();
    Num("ds_map_add_map", {Real(a), Str("b"), Real(b)});
    Num("ds_map_add_map", {Real(b), Str("a"), Real(a)});
    EXPECT_EQ(Call("ds_map_destroy", {Real(a)}), "");
    EXPECT_FALSE(DS_Exists(a, DS_KIND_MAP));
    EXPECT_FALSE(DS_Exists(b, DS_KIND_MAP));
    // Clearing a map in a cycle destroys the other and keeps the cleared one.
    const int c = NewMap(), d = NewMap();
    Num("ds_map_add_map", {Real(c), Str("d"), Real(d)});
    Num("ds_map_add_map", {Real(d), Str("c"), Real(c)});
    // The walk from c reaches d, and d names c again. That way back must not destroy c, since the
    // caller asked only for it to be emptied.
    EXPECT_EQ(Call("ds_map_clear", {Real(c)}), "");
    EXPECT_TRUE(DS_Exists(c, DS_KIND_MAP));
    EXPECT_FALSE(DS_Exists(d, DS_KIND_MAP));
    // A list marking a map: destroy takes the map, delete does not.
    const int l = NewList(), m = NewMap();
    Num("ds_list_add", {Real(l), Real(m)});
    Num("ds_list_mark_as_map", {Real(l), Real(0)});
    // Delete drops the element and its mark but leaves the map it named alive, so m can be added
    // once more below.
    Call("ds_list_delete", {Real(l), Real(0)});
    EXPECT_TRUE(DS_Exists(m, DS_KIND_MAP));
    // The delete left the list empty, so m lands at position 0 again and has to be marked there
    // anew; the earlier mark went with the old element.
    Num("ds_list_add", {Real(l), Real(m)});
    Num("ds_list_mark_as_map", {Real(l), Real(0)});
    Call("ds_list_destroy", {Real(l)});
    EXPECT_FALSE(DS_Exists(m, DS_KIND_MAP));
}

// A map handed to game code for an event, holding a list that holds a map: what the engine
// destroys afterwards is what the map still nests of the structures it handed over. Whatever
// the game destroyed and made again at the same number, took out, or marked in meanwhile is
// the game's and stays.
TEST_F(DsPoolsTest, AHandedMapDestroysOnlyWhatItStillNestsOfWhatWasHandedOver) {
    using Self = std::remove_pointer_t<decltype(this)>;
    // The three handles are built as map, holding list, holding inner. They are only numbers, so
    // after a destroy and a create the same field may refer to a different structure.
    struct Built {
        int map, list, inner;
        // A value of -1 means the case made or kept nothing, and the final check on it is skipped.
        int mine = -1;  // what the game made or kept
        int mineKind = DS_KIND_MAP;
    };
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so the test object and
        // the handles are passed in as arguments.
        void (*during)(Self* t, Built* b);
        bool handedStill;   // the map is still the one handed over
        // These say whether anything lives at the original number afterwards, not whether it is
        // the original structure.
        bool listStays, innerStays;
    };
    const Case cases[] = {
        {"nothing", [](Self*, Built*) {}, true, false, false},
        {"the list destroyed and made again",
         [](Self* t, Built* b) {
             // Destroying the list also takes the inner map marked in it, so innerStays is false
             // here before the engine destroys anything. The new list then gets the freed number,
             // and only a check of identity beyond the number can spare it.
             t->Call("ds_list_destroy", {Real(b->list)});
             b->mine = t->NewList();
             b->mineKind = DS_KIND_LIST;
         },
         true, true, false},
        {"the inner map destroyed and made again",
         [](Self* t, Built* b) {
             // The handed list still has a mark on this number, but the map living there now is
             // the game's. Destroying the list must not follow that mark.
             t->Call("ds_map_destroy", {Real(b->inner)});
             b->mine = t->NewMap();
         },
         true, false, true},
        {"a list of the game's marked in",
         [](Self* t, Built* b) {
             // List 0 is in use, so this one gets number 1. The handed map really nests it by the
             // time it is destroyed, yet it was not there at hand-over and has to outlive the map.
             b->mine = t->NewList();
             b->mineKind = DS_KIND_LIST;
             t->Num("ds_map_add_list", {Real(b->map), Str("mine"), Real(b->mine)});
         },
         true, false, false},
        {"the list taken out",
         [](Self* t, Built* b) {
             // Once the list is out, the inner map can no longer be reached from the handed map.
             // It stays too, although it was recorded at hand-over.
             t->Call("ds_map_delete", {Real(b->map), Str("list")});
             b->mine = b->list;
             b->mineKind = DS_KIND_LIST;
         },
         true, true, true},
        {"the list naming the map back",
         [](Self* t, Built* b) {
             // The inner map sits at position 0 of the list, so this element lands at position 1,
             // the one marked on the next line. Together with the self entry, the map can now be
             // reached by two ways back to itself.
             t->Num("ds_list_add", {Real(b->list), Real(b->map)});
             t->Num("ds_list_mark_as_map", {Real(b->list), Real(1)});
             t->Num("ds_map_add_map", {Real(b->map), Str("self"), Real(b->map)});
         },
         true, false, false},
        {"the map destroyed and made again with a list of its own",
         [](Self* t, Built* b) {
             // This takes the list and the inner map along, freeing map numbers 0 and 1 and list
             // number 0.
             t->Call("ds_map_destroy", {Real(b->map)});
             b->mine = t->NewList();
             b->mineKind = DS_KIND_LIST;
             // The lowest free map number is the old map's own, so the handle looks unchanged
             // although the structure behind it is new.
             const int again = t->NewMap();
             EXPECT_EQ(again, b->map);
             t->Num("ds_map_add_list", {Real(again), Str("list"), Real(b->mine)});
         },
         false, true, false},  // the game's list took the list's number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Braced initialisers run left to right, so from empty pools this gives map 0, list 0 and
        // inner map 1.
        Built b{NewMap(), NewList(), NewMap()};
        Num("ds_list_add", {Real(b.list), Real(b.inner)});
        Num("ds_list_mark_as_map", {Real(b.list), Real(0)});
        Num("ds_map_add_list", {Real(b.map), Str("list"), Real(b.list)});
        // The record has to be taken after the nesting is complete and before the game's part
        // runs, because it is what later tells the engine's structures from the game's.
        const DsHandedMap handed = DsMap_HandOver(b.map);
        // The two are the list and the map inside it, so the record reaches past the first level.
        ASSERT_EQ(handed.nested.size(), 2u);
        c.during(this, &b);
        EXPECT_EQ(DsMap_DestroyHanded(handed), c.handedStill);
        // When the handed map is already gone, whatever holds its number belongs to the game, so
        // the call must return false and leave that map alive.
        EXPECT_EQ(DS_Exists(b.map, DS_KIND_MAP), !c.handedStill);
        EXPECT_EQ(DS_Exists(b.list, DS_KIND_LIST), c.listStays);
        EXPECT_EQ(DS_Exists(b.inner, DS_KIND_MAP), c.innerStays);
        if (b.mine >= 0) {
            EXPECT_TRUE(DS_Exists(b.mine, b.mineKind));
        }
        // Emptying the pools restarts numbering at 0 for the next case; the cases that remake a
        // structure rely on getting the same number back.
        DS_FreeAll();
    }
}

TEST_F(DsPoolsTest, PrecisionIsStoredWithoutItsSign) {
    EXPECT_EQ(Call("ds_set_precision", {Real(-0.5)}), "");
    EXPECT_EQ(g_DsPrecision, 0.5);
    const int l = NewList();
    Num("ds_list_add", {Real(l), Real(1)});
    // The distance between 1 and 1.4 is 0.4, which is within 0.5, so the search finds position 0.
    // A precision kept as -0.5 could not match anything by distance.
    EXPECT_EQ(Num("ds_list_find_index", {Real(l), Real(1.4)}), 0);
}

TEST_F(DsPoolsTest, ObjectsHeldOnlyByContainersSurviveACollectionAndGoAfterClear) {
    GC_FreeAllObjects();
    g_CommandLine.garbageCollectorOff = false;
    // The global object is created between the begin and end of loading, and the collections below
    // run against it.
    GC_BeginLoading();
    GC_CreateGlobals(0);
    GC_EndLoading();
    // With the collector's thread off, the test can read the slot table straight after each
    // collection without another thread changing it.
    g_GCUseThread = g_GCUseThreadRequested = false;
    GC_StopThread();
    // Only addresses are compared and obj is never read through, because the object may already
    // have been freed when this is asked after the second collection.
    auto registered = [](const TWObjectBase* obj) {
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            if (g_GCSlotTable.objects[i] == obj) return true;
        return false;
    };
    // Each container kind holds a new struct as its only reference.
    const char* kinds[] = {"list", "map key", "grid cell", "priority"};
    for (const char* kind : kinds) {
        TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        ASSERT_NE(obj, nullptr);
        // This local still names the object during both collections. The object is nevertheless
        // expected to go after the clear, so a value on the test's stack does not keep it alive.
        RValue v = Object(obj);
        const std::string k = kind;
        int handle = -1;
        if (k == "list") {
            handle = NewList();
            Num("ds_list_add", {Real(handle), v});
        } else if (k == "map key") {
            handle = NewMap();
            // The object is the key and the number 1 its value, so this covers the marking of
            // keys.
            Num("ds_map_add", {Real(handle), v, Real(1)});
        } else if (k == "grid cell") {
            handle = static_cast<int>(Num("ds_grid_create", {Real(2), Real(2)}));
            Call("ds_grid_set", {Real(handle), Real(1), Real(1), v});
        } else {
            handle = static_cast<int>(Num("ds_priority_create", {}));
            // The value comes before the priority in this call, so the object is stored as the
            // priority of the value 1.
            Call("ds_priority_add", {Real(handle), Real(1), v});
        }
        GC_CollectAll();
        EXPECT_TRUE(registered(obj)) << kind;
        if (k == "list") Call("ds_list_clear", {Real(handle)});
        if (k == "map key") Call("ds_map_clear", {Real(handle)});
        // Clearing a grid needs a fill value and leaves the grid in place, so here the grid is
        // destroyed, while the other three containers are only emptied.
        if (k == "grid cell") Call("ds_grid_destroy", {Real(handle)});
        if (k == "priority") Call("ds_priority_clear", {Real(handle)});
        GC_CollectAll();
        EXPECT_FALSE(registered(obj)) << kind;
    }
    g_GCUseThread = g_GCUseThreadRequested = true;
}

TEST_F(DsPoolsTest, ThreadsFillMapsWhileTheMainThreadCreatesAndDestroysThem) {
    std::vector<int> maps;
    for (int i = 0; i < 8; ++i) maps.push_back(NewMap());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    // Each thread appends only to its own inner vector, and the outer one keeps its size of four,
    // so the recording itself needs no lock.
    std::vector<std::vector<int>> made_by(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                // No pairs are given, so the map starts empty; the two adds below bring it to the
                // size of 2 checked at the end.
                const int map = DsMap_CreateFromPairs(nullptr, 0);
                made_by[t].push_back(map);
                DsMap_TryAddReal(map, "i", i);
                DsMap_AddString(map, "thread", "x");
                ++made;
            }
        });
    // Every pass frees an index that the threads compete for, so creation has to cope with gaps
    // appearing as well as with the pool growing.
    for (int i = 0; i < 500; ++i) {
        const int m = NewMap();
        DsMap_AddReal(m, "k", i);
        Call("ds_map_destroy", {Real(m)});
    }
    // The vectors in made_by are read only after all the threads have ended.
    for (std::thread& th : threads) th.join();
    // No index was handed out twice while its map lived: every map a thread made is its own.
    std::set<int> all;
    // The threads never destroy their maps, so an index seen twice would mean that two live maps
    // shared one number.
    for (auto& v : made_by)
        for (int idx : v) EXPECT_TRUE(all.insert(idx).second) << idx;
    for (int idx : all) {
        DsLockGuard lock;
        ASSERT_NE(g_DsMaps.Get(idx), nullptr);
        // The entries are "i" and "thread". A main-thread write of "k" that went into the wrong
        // map would make this 3.
        EXPECT_EQ(g_DsMaps.Get(idx)->Size(), 2);
    }
}

TEST_F(DsPoolsTest, FreeAllEmptiesEveryPoolAndKeepsTheCounts) {
    for (int i = 0; i < 3; ++i) NewMap();
    NewList();
    Num("ds_grid_create", {Real(2), Real(2)});
    Num("ds_stack_create", {});
    // Each count function returns the number of live structures and writes a second number through
    // its pointer. The test compares that second number before and after the release.
    int mapCount = 0, gridCount = 0, count = 0;
    EXPECT_EQ(DS_CountMaps(&mapCount), 3);
    EXPECT_EQ(DS_CountGrids(&gridCount), 1);
    // Zero is the handle of a live map at this point, so the reset to -1 below shows that the
    // event context is not left naming a freed map.
    g_EventContext.asyncLoad = 0;
    DS_FreeAll();
    EXPECT_EQ(g_EventContext.asyncLoad, -1);
    EXPECT_EQ(DS_CountMaps(&count), 0);
    // No map is live, yet the written count is unchanged: the entries are emptied but the table is
    // not shortened.
    EXPECT_EQ(count, mapCount);
    EXPECT_EQ(DS_CountGrids(&count), 0);
    EXPECT_EQ(count, gridCount);
    EXPECT_EQ(DS_CountStacks(&count), 0);
    // With all entries free, numbering starts from the bottom again.
    EXPECT_EQ(NewMap(), 0);
}

TEST_F(DsPoolsTest, RegistrationNamesAndCounts) {
    // The order matters as much as the names, since the table is compared entry by entry. A
    // built-in added in the middle must be added at the same place here.
    const std::pair<const char*, int> expected[] = {
        {"ds_set_precision", 1}, {"ds_exists", 2},
        {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
        {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1},
        {"ds_stack_top", 1}, {"ds_stack_write", 1}, {"ds_stack_read", 2},
        {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
        {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
        {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
        {"ds_list_create", 0}, {"ds_list_destroy", 1}, {"ds_list_clear", 1}, {"ds_list_copy", 2},
        {"ds_list_size", 1}, {"ds_list_empty", 1}, {"ds_list_add", -1}, {"ds_list_insert", 3},
        {"ds_list_replace", 3}, {"ds_list_delete", 2}, {"ds_list_find_index", 2}, {"ds_list_find_value", 2},
        {"ds_list_is_map", 2}, {"ds_list_is_list", 2}, {"ds_list_mark_as_list", 2}, {"ds_list_mark_as_map", 2},
        {"ds_list_sort", 2}, {"ds_list_shuffle", 1}, {"ds_list_write", 1}, {"ds_list_read", 2},
        {"ds_list_set", 3}, {"ds_list_set_post", 3}, {"ds_list_set_pre", 3},
        {"ds_map_create", 0}, {"ds_map_destroy", 1}, {"ds_map_clear", 1}, {"ds_map_copy", 2},
        {"ds_map_size", 1}, {"ds_map_empty", 1}, {"ds_map_add", 3}, {"ds_map_set", 3}, {"ds_map_set_pre", 3},
        {"ds_map_set_post", 3}, {"ds_map_add_list", 3}, {"ds_map_add_map", 3}, {"ds_map_replace", 3},
        {"ds_map_replace_list", 3}, {"ds_map_replace_map", 3}, {"ds_map_delete", 2}, {"ds_map_exists", 2},
        {"ds_map_keys_to_array", -1}, {"ds_map_values_to_array", -1}, {"ds_map_find_value", 2},
        {"ds_map_is_map", 2}, {"ds_map_is_list", 2}, {"ds_map_find_previous", 2}, {"ds_map_find_next", 2},
        {"ds_map_find_first", 1}, {"ds_map_find_last", 1}, {"ds_map_write", 1}, {"ds_map_read", 2},
        {"ds_map_secure_save", 2}, {"ds_map_secure_load", 1}, {"ds_map_secure_load_buffer", 1},
        {"ds_map_secure_save_buffer", 2},
        {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1},
        {"ds_priority_copy", 2}, {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3},
        {"ds_priority_change_priority", 3}, {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2},
        {"ds_priority_delete_min", 1}, {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1},
        {"ds_priority_find_max", 1}, {"ds_priority_write", 1}, {"ds_priority_read", 2},
        {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3},
        {"ds_grid_width", 1}, {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_set", 4},
        {"ds_grid_set_pre", 4}, {"ds_grid_set_post", 4}, {"ds_grid_add", 4}, {"ds_grid_multiply", 4},
        {"ds_grid_set_region", 6}, {"ds_grid_add_region", 6}, {"ds_grid_multiply_region", 6},
        {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5}, {"ds_grid_multiply_disk", 5},
        {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8}, {"ds_grid_multiply_grid_region", 8},
        {"ds_grid_get", 3}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5}, {"ds_grid_get_min", 5},
        {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4}, {"ds_grid_get_disk_max", 4},
        {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4}, {"ds_grid_value_exists", 6},
        {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6}, {"ds_grid_value_disk_exists", 5},
        {"ds_grid_value_disk_x", 5}, {"ds_grid_value_disk_y", 5}, {"ds_grid_shuffle", 1},
        {"ds_grid_write", 1}, {"ds_grid_read", 2}, {"ds_grid_sort", 3},
    };
    // Both lengths are asserted before the loop, which indexes this array by the table's count and
    // would otherwise run past its end.
    ASSERT_EQ(sizeof expected / sizeof expected[0], 136u);
    int count = 0;
    const BuiltinEntry* table = DS_BuiltinTable(&count);
    ASSERT_EQ(count, 136);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(table[i].name, expected[i].first) << i;
        EXPECT_EQ(table[i].argc, expected[i].second) << table[i].name;
    }
}

TEST_F(DsPoolsTest, ReleaseModeRebindsGridAccessInTheRegistry) {
    // The registry is emptied first, so the lookups below find only what DS_RegisterFunctions puts
    // there.
    Code_Function_Free();
    DS_RegisterFunctions();
    // The callback is looked up by name afresh on every call, so a rebinding shows up as a
    // different pointer.
    auto callbackOf = [](const char* name) {
        int index = -1;
        EXPECT_TRUE(Code_Function_Find(name, &index));
        const CodeFunctionEntry* entry = nullptr;
        TRoutine cb = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &cb, &argc);
        return cb;
    };
    const TRoutine checkedSet = callbackOf("ds_grid_set"), checkedGet = callbackOf("ds_grid_get");
    DS_RebindGridAccess(false);
    EXPECT_NE(callbackOf("ds_grid_set"), checkedSet);
    EXPECT_NE(callbackOf("ds_grid_get"), checkedGet);
    // Rebinding must work in both directions: going back has to restore the very same callbacks
    // that registration installed.
    DS_RebindGridAccess(true);
    EXPECT_EQ(callbackOf("ds_grid_set"), checkedSet);
    EXPECT_EQ(callbackOf("ds_grid_get"), checkedGet);
    Code_Function_Free();
}

}  // namespace

namespace {

using namespace ds_test;

TEST_F(DsPoolsTest, CsvFilesLoadIntoPooledGrids) {
    DS_RegisterFunctions();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pw_csv_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/t.csv";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a,b,c\n1,2,3\n", f);
    std::fclose(f);
    const int g = Support_LoadCSV(path.c_str());
    // The file goes first because rmdir removes only an empty directory. Both go before the checks
    // on the grid, so a failing assertion there leaves nothing behind.
    std::remove(path.c_str());
    rmdir(pattern);
    Code_Function_Free();
    ASSERT_GE(g, 0);
    EXPECT_TRUE(DS_Exists(g, DS_KIND_GRID));
    // Columns become the width and lines the height: "a,b,c" and "1,2,3" give 3 by 2.
    EXPECT_EQ(Num("ds_grid_width", {Real(g)}), 3);
    EXPECT_EQ(Num("ds_grid_height", {Real(g)}), 2);
    // Coordinates count from 0 with x first, so (2, 1) is the third field of the second line.
    EXPECT_EQ(Text("ds_grid_get", {Real(g), Real(2), Real(1)}), "3");
    // result_ still holds the value of the ds_grid_get just made, so this must directly follow it.
    // It shows that a field that looks like a number is kept as a string.
    EXPECT_EQ(RValue_Kind(&result_), VALUE_STRING);
}

}  // namespace
