// The collector proxy of the containers: made by the first stored object, a root that keeps
// what its container holds, detached by clearing or destroying, and the holder the write
// barrier names for stores into an old container. The per-step marker is switched off here
// so that the proxies alone have to keep the objects.
#include "ds_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "core/switches.h"
#include "core/text_utils.h"
#include "data/ds_pools.h"
#include "data/json_convert.h"
#include "data/ds_proxy.h"
#include "data/ds_text.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/script_array.h"

namespace {

using namespace ds_test;

class DsProxyTest : public DsTest {
protected:
    void SetUp() override {
        DsTest::SetUp();
        GC_FreeAllObjects();
        g_CommandLine.garbageCollectorOff = false;
        GC_BeginLoading();
        GC_CreateGlobals(0);
        GC_EndLoading();
        g_GCUseThread = g_GCUseThreadRequested = false;
        GC_StopThread();
        MarkerOff();
    }
    // The marker is installed once at start-up (the tear-down puts it back).
    static void MarkerOff() { GC_SetMarker(GC_MARKER_DATA_STRUCTURES, nullptr, nullptr); }
    void TearDown() override {
        DS_InstallMarker();
        g_GCUseThread = g_GCUseThreadRequested = true;
        DsTest::TearDown();
    }
    static bool Registered(const TWObjectBase* obj) {
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            if (g_GCSlotTable.objects[i] == obj) return true;
        return false;
    }
    static TWObjectBase* NewStruct() { return Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
    // The proxy of the container a create built-in of that name made at handle.
    static TWObjectBase* ProxyOf(int handle, const std::string& create) {
        if (create == "ds_list_create") return g_DsLists.Get(handle)->proxy;
        if (create == "ds_map_create") return g_DsMaps.Get(handle)->proxy;
        if (create == "ds_grid_create") return g_DsGrids.Get(handle)->proxy;
        if (create == "ds_priority_create") return g_DsPriorities.Get(handle)->proxy;
        if (create == "ds_stack_create") return g_DsStacks.Get(handle)->proxy;
        return g_DsQueues.Get(handle)->proxy;
    }
    static int LiveProxies() {
        int n = 0;
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            n += dynamic_cast<DS_GCProxy*>(g_GCSlotTable.objects[i]) != nullptr;
        return n;
    }
};

// Each way of storing an object into a container, and the call that lets it go.
struct StoreCase {
    const char* name;
    const char* create;
    std::vector<const char*> store;  // built-in and its arguments after the handle: "obj" is the struct
    const char* release;
    DsKind kind;
};

TEST_F(DsProxyTest, AnObjectHeldOnlyByAContainerSurvivesCollectionsAndGoesWithIt) {
    const StoreCase cases[] = {
        {"list", "ds_list_create", {"ds_list_add", "obj"}, "ds_list_clear", DS_KIND_LIST},
        {"list destroyed", "ds_list_create", {"ds_list_add", "obj"}, "ds_list_destroy", DS_KIND_LIST},
        {"map key", "ds_map_create", {"ds_map_add", "obj", "1"}, "ds_map_clear", DS_KIND_MAP},
        {"map value", "ds_map_create", {"ds_map_add", "1", "obj"}, "ds_map_destroy", DS_KIND_MAP},
        {"map replace", "ds_map_create", {"ds_map_replace", "1", "obj"}, "ds_map_clear", DS_KIND_MAP},
        {"grid cell", "ds_grid_create", {"ds_grid_set", "1", "1", "obj"}, "ds_grid_destroy", DS_KIND_GRID},
        {"grid region", "ds_grid_create", {"ds_grid_set_region", "0", "0", "1", "0", "obj"}, "ds_grid_destroy",
         DS_KIND_GRID},
        {"grid disk", "ds_grid_create", {"ds_grid_set_disk", "1", "1", "1", "obj"}, "ds_grid_destroy",
         DS_KIND_GRID},
        {"priority value", "ds_priority_create", {"ds_priority_add", "obj", "1"}, "ds_priority_clear",
         DS_KIND_PRIORITY},
        {"priority", "ds_priority_create", {"ds_priority_add", "1", "obj"}, "ds_priority_destroy", DS_KIND_PRIORITY},
        {"stack", "ds_stack_create", {"ds_stack_push", "obj"}, "ds_stack_clear", DS_KIND_STACK},
        {"queue", "ds_queue_create", {"ds_queue_enqueue", "obj"}, "ds_queue_destroy", DS_KIND_QUEUE},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool grid = c.kind == DS_KIND_GRID;
        const int handle = static_cast<int>(grid ? Num(c.create, {Real(2), Real(2)}) : Num(c.create, {}));
        // A number stored first makes no proxy: only object values concern the collector.
        if (!grid) {
            std::vector<RValue> plain = {Real(handle)};
            for (size_t i = 1; i < c.store.size(); ++i) plain.push_back(Real(7));
            ASSERT_EQ(Call(c.store[0], plain), "");
            EXPECT_EQ(LiveProxies(), 0);
        }
        TWObjectBase* obj = NewStruct();
        std::vector<RValue> args = {Real(handle)};
        for (size_t i = 1; i < c.store.size(); ++i)
            args.push_back(std::string(c.store[i]) == "obj" ? Object(obj) : Real(std::atof(c.store[i])));
        ASSERT_EQ(Call(c.store[0], args), "");
        EXPECT_EQ(LiveProxies(), 1);
        MarkerOff();
        GC_CollectAll();
        GC_CollectAll();
        EXPECT_TRUE(Registered(obj));
        ASSERT_EQ(Call(c.release, {Real(handle)}), "");
        GC_CollectAll();
        EXPECT_FALSE(Registered(obj));
        EXPECT_EQ(LiveProxies(), 0);
    }
}

TEST_F(DsProxyTest, ClearingDetachesTheProxyAndTheNextObjectMakesANewOne) {
    const int l = NewList();
    CDS_List* list = g_DsLists.Get(l);
    Num("ds_list_add", {Real(l), Object(NewStruct())});
    DS_GCProxy* first = list->proxy;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectKind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(first->containerKind, DS_KIND_LIST);
    EXPECT_EQ(first->container, list);
    Num("ds_list_add", {Real(l), Object(NewStruct())});
    EXPECT_EQ(list->proxy, first);  // one proxy for as long as the list is not cleared
    Call("ds_list_clear", {Real(l)});
    EXPECT_EQ(list->proxy, nullptr);
    EXPECT_EQ(first->containerKind, -1);
    EXPECT_EQ(first->container, nullptr);
    GC_CollectAll();
    EXPECT_FALSE(Registered(first));  // no root any more: the collector frees it
    TWObjectBase* second = NewStruct();
    Num("ds_list_add", {Real(l), Object(second)});
    ASSERT_NE(list->proxy, nullptr);
    EXPECT_EQ(list->proxy->containerKind, DS_KIND_LIST);
    MarkerOff();
    GC_CollectAll();
    EXPECT_TRUE(Registered(second));
    // A grid keeps its proxy through a clear (its cells may take objects again) until destroyed.
    const int g = static_cast<int>(Num("ds_grid_create", {Real(2), Real(2)}));
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Object(NewStruct())});
    DS_GCProxy* gridProxy = g_DsGrids.Get(g)->proxy;
    ASSERT_NE(gridProxy, nullptr);
    Call("ds_grid_clear", {Real(g), Real(0)});
    EXPECT_EQ(g_DsGrids.Get(g)->proxy, gridProxy);
}

// A store made while a collection is marking, after the container's proxy was marked: only
// the store's write barrier, naming the proxy as holder, queues the stored object; otherwise
// it would be swept while the container still names it.
TEST_F(DsProxyTest, AnObjectStoredWhileMarkingIsQueuedThroughTheProxy) {
    struct Case {
        const char* name;
        const char* create;
        std::vector<const char*> store;  // built-in and arguments after the handle ("obj": the object)
    };
    const Case cases[] = {
        {"list", "ds_list_create", {"ds_list_add", "obj"}},
        {"list set", "ds_list_create", {"ds_list_set", "0", "obj"}},
        {"map", "ds_map_create", {"ds_map_set", "2", "obj"}},
        {"grid", "ds_grid_create", {"ds_grid_set", "1", "0", "obj"}},
        {"priority", "ds_priority_create", {"ds_priority_add", "obj", "1"}},
        {"stack", "ds_stack_create", {"ds_stack_push", "obj"}},
        {"queue", "ds_queue_create", {"ds_queue_enqueue", "obj"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GC_FreeAllObjects();
        GC_BeginLoading();
        GC_CreateGlobals(0);
        GC_EndLoading();
        const bool grid = std::string(c.create) == "ds_grid_create";
        const int handle = static_cast<int>(grid ? Num(c.create, {Real(2), Real(1)}) : Num(c.create, {}));
        auto store = [&](TWObjectBase* obj) {
            std::vector<RValue> args = {Real(handle)};
            for (size_t i = 1; i < c.store.size(); ++i)
                args.push_back(std::string(c.store[i]) == "obj" ? Object(obj) : Real(std::atof(c.store[i])));
            ASSERT_EQ(Call(c.store[0], args), "");
        };
        store(NewStruct());  // the container has its proxy before the collection starts
        MarkerOff();
        // A long chain keeps the marking going over several steps.
        TWObjectBase* head = NewStruct();
        TWObjectBase::AddObject(GlobalObject, "head", head, 7);
        TWObjectBase* prev = head;
        for (int i = 0; i < 20000; ++i) {
            TWObjectBase* n = NewStruct();
            TWObjectBase::AddObject(prev, "next", n, 7);
            prev = n;
        }
        // A hole among the collected slots: the late object lands inside the swept range.
        TWObjectBase* hole = NewStruct();
        TWObjectBase::AddObject(prev, "next", NewStruct(), 7);
        const int holeSlot = hole->gcSlot;
        Object_Free(hole, false);
        const int64_t timeSlice = g_GCTimeSlice;
        g_GCTimeSlice = 0;
        GC_Step(-1);
        ASSERT_TRUE(GC_IsMarking());
        ASSERT_TRUE(GC_IsMarked(ProxyOf(handle, c.create)));
        TWObjectBase* late = NewStruct();
        ASSERT_EQ(late->gcSlot, holeSlot);
        ASSERT_FALSE(GC_IsMarked(late));
        store(late);
        g_GCTimeSlice = 100000000;
        while (GC_IsMarking()) GC_Step(-1);
        g_GCTimeSlice = timeSlice;
        EXPECT_TRUE(Registered(late));
        const std::string create = c.create;
        Call((create.substr(0, create.size() - 7) + "_destroy").c_str(), {Real(handle)});
    }
}

TEST_F(DsProxyTest, CopiesAndTextReadsGiveTheDestinationAProxy) {
    const int a = NewList(), b = NewList();
    TWObjectBase* obj = NewStruct();
    Num("ds_list_add", {Real(a), Object(obj)});
    Call("ds_list_copy", {Real(b), Real(a)});
    ASSERT_NE(g_DsLists.Get(b)->proxy, nullptr);
    Call("ds_list_destroy", {Real(a)});
    MarkerOff();
    GC_CollectAll();
    EXPECT_TRUE(Registered(obj));  // the copy keeps it
    // A list holding an array, written and read back into a fresh list.
    const int c = NewList();
    RValue array = Undefined();
    ASSERT_TRUE(Array_MakeNew(&array, nullptr));
    Num("ds_list_add", {Real(c), array});
    const std::string text = DS_WriteList(g_DsLists.Get(c));
    Call("ds_list_destroy", {Real(c)});
    const int d = NewList();
    ASSERT_TRUE(DS_ReadList(g_DsLists.Get(d), text.c_str(), false));
    CDS_List* read = g_DsLists.Get(d);
    ASSERT_EQ(RValue_Kind(read->GetElement(0)), VALUE_ARRAY);
    ASSERT_NE(read->proxy, nullptr);
    TWObjectBase* readArray = read->GetElement(0)->pObj;
    MarkerOff();
    GC_CollectAll();
    EXPECT_TRUE(Registered(readArray));
    // Grids copied whole and by region.
    const int g1 = static_cast<int>(Num("ds_grid_create", {Real(1), Real(1)}));
    const int g2 = static_cast<int>(Num("ds_grid_create", {Real(1), Real(1)}));
    const int g3 = static_cast<int>(Num("ds_grid_create", {Real(1), Real(1)}));
    TWObjectBase* cell = NewStruct();
    Call("ds_grid_set", {Real(g1), Real(0), Real(0), Object(cell)});
    Call("ds_grid_copy", {Real(g2), Real(g1)});
    Call("ds_grid_set_grid_region", {Real(g3), Real(g1), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_NE(g_DsGrids.Get(g2)->proxy, nullptr);
    EXPECT_NE(g_DsGrids.Get(g3)->proxy, nullptr);
    Call("ds_grid_destroy", {Real(g1)});
    Call("ds_grid_destroy", {Real(g2)});
    MarkerOff();
    GC_CollectAll();
    EXPECT_TRUE(Registered(cell));  // the region copy keeps it
    Call("ds_grid_destroy", {Real(g3)});
    GC_CollectAll();
    EXPECT_FALSE(Registered(cell));
}

int g_StandInMarks = 0;
void StandInMarker(void*) { ++g_StandInMarks; }
JsonValue* StandInNested(const RValue*) { return nullptr; }
int g_StandInGrids = 0;
int StandInGrid(int, int) {
    ++g_StandInGrids;
    return -1;
}
void StandInCell(int, int, int, const char*) {}

// The collector's marker slot, the JSON hooks and the CSV loader's grid target are installed
// once at start-up: a container made on another thread (the video decoder posts its event in
// a new map) writes none of them while the main thread reads them.
TEST_F(DsProxyTest, AContainerMadeOnAnotherThreadWritesNoInstalledHook) {
    GC_SetMarker(GC_MARKER_DATA_STRUCTURES, &StandInMarker, nullptr);
    g_JsonDsHooks = JsonDsHooks{&StandInNested, &StandInNested};
    static const CsvGridTarget kStandIn = {&StandInGrid, &StandInCell};
    Support_SetCsvGridTarget(&kStandIn);
    int made = -1;
    std::thread maker([&made] {
        const DsMapPair pair = {"type", 0, "video_start"};
        made = DsMap_CreateFromPairs(&pair, 1);
    });
    maker.join();
    ASSERT_GE(made, 0);
    EXPECT_EQ(g_JsonDsHooks.nestedMap, &StandInNested);
    EXPECT_EQ(g_JsonDsHooks.nestedList, &StandInNested);
    g_StandInMarks = 0;
    GC_CollectAll();
    EXPECT_GT(g_StandInMarks, 0);
    char folder[] = "/tmp/pw_csv_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/t.csv";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a,b\n", f);
    std::fclose(f);
    g_StandInGrids = 0;
    EXPECT_EQ(Support_LoadCSV(path.c_str()), -1);
    std::remove(path.c_str());
    rmdir(folder);
    EXPECT_EQ(g_StandInGrids, 1);
    DsMap_Destroy(made);
}

}  // namespace
