#include "script_fixture.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/switches.h"
#include "script/js_function.h"
#include "script/js_intrinsics.h"

using namespace script_test;

namespace {

class GcTest : public ScriptTest {};

TEST_F(GcTest, ContainerStackTopIsTheCurrentHolder) {
    TWObjectBase* a = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase* b = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(GC_GetCurrentContainer(), nullptr);
    GC_PushContainer(a);
    GC_PushContainer(b);
    EXPECT_EQ(GC_GetCurrentContainer(), b);
    GC_PopContainers(1);
    EXPECT_EQ(GC_GetCurrentContainer(), a);
    GC_PopContainers(5);  // never below empty
    EXPECT_EQ(GC_ContainerDepth(), 0);
    EXPECT_EQ(GC_GetCurrentContainer(), nullptr);
    {
        GCContainerScope scope(a);
        EXPECT_EQ(GC_GetCurrentContainer(), a);
    }
    EXPECT_EQ(GC_ContainerDepth(), 0);
    g_GCEnabled = false;
    {
        GCContainerScope scope(a);  // nothing pushed with the collector off, nothing popped
        EXPECT_EQ(GC_ContainerDepth(), 0);
    }
    g_GCEnabled = true;
}

TEST_F(GcTest, NewObjectsTakeTheCurrentGenerationAndWidenItsRange) {
    GC_SetCurrentGeneration(4);
    TWObjectBase* loaded = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(loaded->generation, 4);
    int lo = 0, hi = 0;
    GC_GetIndexRange(4, &lo, &hi);
    EXPECT_LE(lo, loaded->gcSlot);
    EXPECT_GE(hi, loaded->gcSlot);
    GC_SetCurrentGeneration(0);
    auto* array = RefDynamicArrayOfRValue::Create();
    EXPECT_EQ(array->generation, 0);
}

TEST_F(GcTest, QueuedObjectsAreQueuedOnce) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_BeginMarking();
    GC_MarkObject(obj, false);
    EXPECT_TRUE(obj->flags & OBJECT_FLAG_MARK_QUEUED);
    GC_MarkObject(obj, false);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 1);
    EXPECT_FALSE(obj->flags & OBJECT_FLAG_MARK_QUEUED);
    GC_MarkObject(obj, false);  // already marked in this epoch
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 0);
}

TEST_F(GcTest, MarkRValueFollowsArraysObjectsAndAccessorsOnly) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_BeginMarking();
    RValue s = Str("x");
    GC_MarkRValue(&s);
    RValue nullObj = Kind(VALUE_OBJECT);
    GC_MarkRValue(&nullObj);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 0);
    RValue acc = Kind(VALUE_ACCESSOR, obj);
    GC_MarkRValue(&acc);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 1);
    RValue_Free(&s);
}

TEST_F(GcTest, RuntimeErrorThrowsOrIsSuppressed) {
    EXPECT_EQ(ErrorOf([] { Code_RuntimeError("value %d of %s", 3, "x"); }), "value 3 of x");
    std::string longText(3000, 'a');
    std::string message = ErrorOf([&] { Code_RuntimeError("%s", longText.c_str()); });
    EXPECT_EQ(message.size(), 1023u);
    {
        CodeErrorSuppressor quiet;
        EXPECT_EQ(Code_RuntimeError("ignored"), 0);
        EXPECT_TRUE(g_CodeErrorPending);
    }
    EXPECT_FALSE(g_CodeErrorsSuppressed);
}


// ---- collections ----------------------------------------------------------------------

// A game's roots as the loader makes them: the global object (remembered in generation 4)
// holding the root container; new objects in generation 0.
class CollectorTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        GC_FreeAllObjects();
        g_CommandLine.garbageCollectorOff = false;
        GC_BeginLoading();
        GC_CreateGlobals(0);
        GC_EndLoading();
        g_GCTimeSlice = 100;
        SetThread(false);
    }
    void TearDown() override {
        GC_StopThread();
        g_GCUseThread = g_GCUseThreadRequested = true;
        g_GCTimeSlice = 100;
        g_CommandLine.garbageCollectorOff = false;
        g_GCAutomatic = true;
        ScriptTest::TearDown();
    }
    void SetThread(bool on) {
        g_GCUseThread = g_GCUseThreadRequested = on;
        if (on) {
            ASSERT_TRUE(GC_StartThread());
        }
        else
            GC_StopThread();
    }
    static TWObjectBase* NewStruct() { return Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
    static bool Registered(const TWObjectBase* obj) {
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            if (g_GCSlotTable.objects[i] == obj) return true;
        return false;
    }
    static void Link(TWObjectBase* holder, const char* name, TWObjectBase* obj) {
        TWObjectBase::AddObject(holder, name, obj, 7);
    }
    static void Unlink(TWObjectBase* holder, const char* name) { TWObjectBase::AddReal(holder, name, 0, 7); }
    static std::set<const TWObjectBase*> RegisteredSet() {
        std::set<const TWObjectBase*> live;
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            if (g_GCSlotTable.objects[i]) live.insert(g_GCSlotTable.objects[i]);
        return live;
    }
    static int HighestOccupiedSlot() {
        int highest = -1;
        for (int i = 0; i < g_GCSlotTable.capacity; ++i)
            if (g_GCSlotTable.objects[i]) highest = i;
        return highest;
    }
    // New structs until one lies above `slot`: earlier tests may have left free slots lower down,
    // inside the range a collection sweeps, where an unreachable new object is rightly freed.
    static void MakeUntilAbove(std::vector<TWObjectBase*>& out, int slot) {
        do out.push_back(NewStruct());
        while (out.back()->gcSlot <= slot && out.size() < 1000000);
    }
};

TEST_F(CollectorTest, FullCollectionFreesUnreachableAndKeepsRootsGlobalsAndCycles) {
    TWObjectBase* root = NewStruct();
    GC_AddRoot(root);
    TWObjectBase* global = NewStruct();
    Link(GlobalObject, "g", global);
    TWObjectBase* a = NewStruct();
    TWObjectBase* b = NewStruct();
    Link(a, "next", b);
    Link(b, "next", a);  // a cycle hanging off a root
    Link(root, "cycle", a);
    TWObjectBase* c = NewStruct();
    TWObjectBase* d = NewStruct();
    Link(c, "next", d);
    Link(d, "next", c);  // a cycle nobody holds
    const int live = g_GCSlotTable.liveCount;
    GC_CollectAll();
    EXPECT_EQ(g_GCSlotTable.liveCount, live - 2);
    for (TWObjectBase* o : {root, global, a, b, GlobalObject, static_cast<TWObjectBase*>(g_GCRootContainer)})
        EXPECT_TRUE(Registered(o));
    // Survivors of a full collection move up one generation (0 to 1).
    EXPECT_EQ(a->generation, 1);
    GC_RemoveRoot(root);
    GC_CollectAll();
    EXPECT_FALSE(Registered(a));
    EXPECT_TRUE(Registered(global));
}

// A full table grows by half; the new slots are handed out from the old end upwards, and
// every slot nobody holds reads empty, however the table's block was grown.
TEST_F(CollectorTest, AFullSlotTableGrowsByHalfAndHandsOutItsNewSlotsInOrder) {
    GC_CollectAll();
    std::vector<TWObjectBase*> made;
    for (int growth = 0; growth < 3; ++growth) {
        const int old = g_GCSlotTable.capacity;
        while (g_GCSlotTable.liveCount < old) made.push_back(NewStruct());
        TWObjectBase* first = NewStruct();
        made.push_back(first);
        ASSERT_EQ(g_GCSlotTable.capacity, old * 3 / 2) << "growth " << growth;
        EXPECT_EQ(first->gcSlot, old);
        for (int i = 1; i < 5; ++i) {
            made.push_back(NewStruct());
            EXPECT_EQ(made.back()->gcSlot, old + i);
        }
        EXPECT_EQ(HighestOccupiedSlot(), old + 4);
        EXPECT_EQ(static_cast<int>(RegisteredSet().size()), g_GCSlotTable.liveCount);
    }
    for (TWObjectBase* o : made) EXPECT_EQ(g_GCSlotTable.objects[o->gcSlot], o);
    GC_CollectAll();
}

TEST_F(CollectorTest, ObjectReachableOnlyFromAnOlderGenerationSurvivesAYoungCollection) {
    TWObjectBase* old = NewStruct();
    Link(GlobalObject, "old", old);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    ASSERT_EQ(old->generation, 3);
    TWObjectBase* young = NewStruct();
    TWObjectBase* garbage = NewStruct();
    Link(old, "young", young);
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(young));
    EXPECT_TRUE(GC_GetGeneration(1)->IsRemembered(old));
    EXPECT_TRUE(GC_GetGeneration(2)->IsRemembered(old));
    GC_Step(0);
    EXPECT_EQ(GC_GetLastCollectedGeneration(), 0);
    EXPECT_TRUE(Registered(young));
    EXPECT_FALSE(Registered(garbage));
    EXPECT_TRUE(Registered(old));  // older generations are not swept by a young collection
    // A collection of generation 0 or 1 moves nobody; one of generation 2 moves 0 to 1.
    GC_Step(1);
    EXPECT_EQ(young->generation, 0);
    GC_Step(2);
    EXPECT_EQ(young->generation, 1);
    EXPECT_TRUE(GC_GetGeneration(1)->IsRemembered(young));
}

TEST_F(CollectorTest, StoreIntoMarkedHolderDuringIncrementalMarkingIsQueued) {
    g_GCTimeSlice = 0;
    TWObjectBase* head = NewStruct();
    Link(GlobalObject, "head", head);
    TWObjectBase* prev = head;
    for (int i = 0; i < 20000; ++i) {
        TWObjectBase* n = NewStruct();
        Link(prev, "next", n);
        prev = n;
    }
    // A hole in the middle of generation 0's slots: the next object lands inside the range
    // the collection sweeps.
    TWObjectBase* hole = NewStruct();
    TWObjectBase* tail = NewStruct();
    Link(prev, "next", tail);
    const int holeSlot = hole->gcSlot;
    Object_Free(hole, false);
    GC_Step(-1);
    ASSERT_TRUE(GC_IsMarking());
    ASSERT_TRUE(GC_IsMarked(head));
    TWObjectBase* late = NewStruct();
    ASSERT_EQ(late->gcSlot, holeSlot);
    ASSERT_FALSE(GC_IsMarked(late));
    Link(head, "late", late);
    g_GCTimeSlice = 100000000;
    while (GC_IsMarking()) GC_Step(-1);
    EXPECT_TRUE(Registered(late));
    EXPECT_TRUE(Registered(tail));
}

TEST_F(CollectorTest, YoungCollectionShrinksTheYoungRangeToItsSurvivors) {
    int lowest = 0, highest = 0;
    // Nothing young survives: the range is empty.
    for (int i = 0; i < 10; ++i) NewStruct();
    GC_Step(0);
    ASSERT_EQ(GC_GetLastCollectedGeneration(), 0);
    GC_GetIndexRange(0, &lowest, &highest);
    EXPECT_EQ(lowest, 0x7FFFFFFF);
    EXPECT_EQ(highest, -1);
    // Survivors in the middle, garbage on both sides of them.
    std::vector<TWObjectBase*> made;
    for (int i = 0; i < 40; ++i) made.push_back(NewStruct());
    Link(GlobalObject, "first", made[10]);
    Link(GlobalObject, "last", made[29]);
    GC_Step(0);
    GC_GetIndexRange(0, &lowest, &highest);
    EXPECT_EQ(lowest, std::min(made[10]->gcSlot, made[29]->gcSlot));
    EXPECT_EQ(highest, std::max(made[10]->gcSlot, made[29]->gcSlot));
    EXPECT_FALSE(Registered(made[0]));
    EXPECT_FALSE(Registered(made[39]));
}

// A young sweep passes the bitmap words whose slots all hold older objects without reading
// the table: the young garbage on both sides of such a run still goes, the survivor an old
// object holds and every old object (reachable or not) stay.
TEST_F(CollectorTest, AYoungCollectionAcrossARunOfOlderObjectsFreesOnlyTheYoungGarbageAroundIt) {
    std::vector<TWObjectBase*> below, old, above;
    MakeUntilAbove(below, HighestOccupiedSlot());
    for (int i = 0; i < 20; ++i) below.push_back(NewStruct());
    GC_SetCurrentGeneration(1);
    for (int i = 0; i < 200; ++i) old.push_back(NewStruct());  // six whole words at least
    GC_SetCurrentGeneration(0);
    MakeUntilAbove(above, std::max_element(old.begin(), old.end(), [](auto* a, auto* b) {
                              return a->gcSlot < b->gcSlot;
                          }) [0]->gcSlot);
    for (int i = 0; i < 20; ++i) above.push_back(NewStruct());
    ASSERT_LT(below.back()->gcSlot, old.front()->gcSlot);
    ASSERT_GT(above.back()->gcSlot, old.back()->gcSlot);
    Link(old[100], "kept", above[10]);
    GC_Step(0);
    ASSERT_EQ(GC_GetLastCollectedGeneration(), 0);
    const std::set<const TWObjectBase*> live = RegisteredSet();
    for (TWObjectBase* obj : old) EXPECT_EQ(live.count(obj), 1u);
    for (TWObjectBase* obj : below) EXPECT_EQ(live.count(obj), 0u);
    for (size_t i = 0; i < above.size(); ++i) EXPECT_EQ(live.count(above[i]), i == 10 ? 1u : 0u) << i;
    int lowest = 0, highest = 0;
    GC_GetIndexRange(0, &lowest, &highest);
    EXPECT_EQ(lowest, above[10]->gcSlot);
    EXPECT_EQ(highest, above[10]->gcSlot);
}

TEST_F(CollectorTest, UnreachableOlderObjectInsideTheYoungRangeOutlivesAYoungCollection) {
    std::vector<TWObjectBase*> made = {NewStruct(), NewStruct(), NewStruct()};
    std::sort(made.begin(), made.end(), [](auto* a, auto* b) { return a->gcSlot < b->gcSlot; });
    TWObjectBase* old1 = made[0];
    TWObjectBase* mid = made[1];
    TWObjectBase* old2 = made[2];
    Link(GlobalObject, "a", old1);
    Link(GlobalObject, "b", mid);
    Link(GlobalObject, "c", old2);
    GC_CollectAll();  // compaction: all three move up to generation 1
    ASSERT_EQ(old2->generation, 1);
    Unlink(GlobalObject, "b");
    Unlink(GlobalObject, "c");
    ASSERT_LT(mid->gcSlot, old2->gcSlot);
    Object_Free(mid, false);
    std::vector<TWObjectBase*> young = {NewStruct()};  // into mid's slot, below old2
    ASSERT_LT(young[0]->gcSlot, old2->gcSlot);
    // Then one above old2 (earlier tests may have left free slots lower down).
    while (young.back()->gcSlot < old2->gcSlot && young.size() < 100000) young.push_back(NewStruct());
    ASSERT_GT(young.back()->gcSlot, old2->gcSlot);
    GC_Step(0);
    std::set<const TWObjectBase*> registered;
    for (int i = 0; i < g_GCSlotTable.capacity; ++i)
        if (g_GCSlotTable.objects[i]) registered.insert(g_GCSlotTable.objects[i]);
    for (TWObjectBase* obj : young) EXPECT_EQ(registered.count(obj), 0u);
    EXPECT_TRUE(Registered(old2));
    EXPECT_TRUE(Registered(old1));
}

// Old objects named by a marker keep the marking going over several steps while nothing young
// survives; objects made meanwhile sit above the range being swept.
std::vector<TWObjectBase*> g_MarkerRoots;
void MarkOldRoots(void*) {
    for (TWObjectBase* obj : g_MarkerRoots) GC_AddExtraRoot(obj);
}

TEST_F(CollectorTest, ObjectsMadeDuringAYoungCollectionStayInTheYoungRangeAndGoInTheNextOne) {
    GC_SetCurrentGeneration(4);
    g_MarkerRoots.clear();
    for (int i = 0; i < 200; ++i) g_MarkerRoots.push_back(NewStruct());
    GC_SetCurrentGeneration(0);
    GC_SetMarker(GC_MARKER_DEBUGGER, &MarkOldRoots, nullptr);
    std::vector<TWObjectBase*> before, during;
    for (int i = 0; i < 10; ++i) before.push_back(NewStruct());
    const int top = HighestOccupiedSlot();
    g_GCTimeSlice = 0;
    GC_Step(-1);
    ASSERT_TRUE(GC_IsMarking());
    MakeUntilAbove(during, top);
    while (GC_IsMarking()) GC_Step(-1);
    GC_SetMarker(GC_MARKER_DEBUGGER, nullptr, nullptr);
    ASSERT_EQ(GC_GetLastCollectedGeneration(), 0);
    for (TWObjectBase* obj : before) EXPECT_FALSE(Registered(obj));
    int lowest = 0, highest = 0;
    GC_GetIndexRange(0, &lowest, &highest);
    std::set<const TWObjectBase*> live = RegisteredSet();
    ASSERT_EQ(live.count(during.back()), 1u);  // above the swept range
    for (TWObjectBase* obj : during) {
        if (!live.count(obj)) continue;
        EXPECT_GE(obj->gcSlot, lowest);
        EXPECT_LE(obj->gcSlot, highest);
    }
    GC_Step(0);
    live = RegisteredSet();
    for (TWObjectBase* obj : during) EXPECT_EQ(live.count(obj), 0u);
    for (TWObjectBase* obj : g_MarkerRoots) EXPECT_TRUE(Registered(obj));
    g_MarkerRoots.clear();
}

TEST_F(CollectorTest, ForcedStepAbandonsAnIncrementalCollectionAndGcCollectForcesGeneration3) {
    g_GCTimeSlice = 0;
    TWObjectBase* prev = GlobalObject;
    for (int i = 0; i < 20000; ++i) {
        TWObjectBase* n = NewStruct();
        Link(prev, "next", n);
        prev = n;
    }
    TWObjectBase* garbage = NewStruct();
    GC_Step(-1);
    ASSERT_TRUE(GC_IsMarking());
    GC_RequestCollection();
    EXPECT_EQ(GC_GetCollectionGeneration(), 3);
    GC_Step(-1);
    EXPECT_FALSE(GC_IsMarking());
    EXPECT_EQ(GC_GetLastCollectedGeneration(), 3);
    EXPECT_FALSE(Registered(garbage));
}

// An escalated collection changes what the next collection covers, not where new objects go:
// what the script makes meanwhile is young and goes in the next young-enough collection.
TEST_F(CollectorTest, ObjectsMadeDuringAnOlderCollectionAreYoungAndGoInAYoungerOne) {
    TWObjectBase* prev = GlobalObject;
    for (int i = 0; i < 2000; ++i) {
        TWObjectBase* n = NewStruct();
        Link(prev, "next", n);
        prev = n;
    }
    const int top = HighestOccupiedSlot();
    g_GCTimeSlice = 0;
    GC_Collect(3, GC_GetFrameCounter(), false);
    ASSERT_TRUE(GC_IsMarking());
    std::vector<TWObjectBase*> during;
    MakeUntilAbove(during, top);
    for (TWObjectBase* obj : during) EXPECT_EQ(obj->generation, 0);
    while (GC_IsMarking()) GC_Collect(3, GC_GetFrameCounter(), false);
    std::set<const TWObjectBase*> live = RegisteredSet();
    ASSERT_EQ(live.count(during.back()), 1u);  // made above the swept range: kept this time
    for (TWObjectBase* obj : during) {
        if (live.count(obj)) {
            EXPECT_EQ(obj->generation, 1);  // promoted with the young survivors
        }
    }
    GC_Step(1);
    live = RegisteredSet();
    for (TWObjectBase* obj : during) EXPECT_EQ(live.count(obj), 0u);
}

// A generation's age: epochs since the oldest of its objects that older objects hold was made,
// taken when a collection of it starts.
TEST_F(CollectorTest, GenerationAgeIsTheOldestRememberedObjectsEpochsAtTheStart) {
    GC_SetCurrentGeneration(1);
    TWObjectBase* held = NewStruct();
    GC_SetCurrentGeneration(0);
    EXPECT_EQ(held->creationEpoch, g_GCEpoch);
    Link(GlobalObject, "held", held);  // generation 4 holds it: remembered in generation 1
    GC_Step(0);
    GC_Step(0);
    EXPECT_EQ(GC_GetGeneration(1)->age, 0u);
    GC_Step(1);  // the third collection since the object was made
    EXPECT_EQ(GC_GetGeneration(1)->age, 3u);
    EXPECT_TRUE(Registered(held));
}

void ConstructNothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// `new` through a constructor bound to an old object (a method made in an event) rebinds it
// to the new object: the young object is then held only by the old method and must be
// remembered, or a young collection frees it under the method.
TEST_F(CollectorTest, NewRebindsAnOldConstructorToAYoungObjectThatSurvivesAYoungCollection) {
    TWObjectBase* instance = NewStruct();
    Link(GlobalObject, "instance", instance);
    CScriptRef* ctor = JS_CreateBuiltinFunction(&ConstructNothing, 0, true);
    ctor->flags |= OBJECT_FLAG_CONSTRUCTOR;
    ctor->boundSelf.pObj = instance;
    ctor->boundSelf.flags = 0;
    ctor->boundSelf.kind = VALUE_OBJECT;
    Link(GlobalObject, "Foo", ctor);
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    ASSERT_EQ(ctor->generation, 3);
    RValue made;
    RValue_SetUndefined(&made);
    RValue args[1];
    args[0].pObj = ctor;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    F_NewPWLObject(&made, instance, instance, 1, args);
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    ASSERT_EQ(ctor->boundSelf.pObj, made.pObj);
    ASSERT_EQ(made.pObj->generation, 0);
    GC_Step(0);
    EXPECT_EQ(GC_GetLastCollectedGeneration(), 0);
    EXPECT_TRUE(Registered(made.pObj));
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(made.pObj));
    // A new object made after the collection does not take the bound self's place.
    TWObjectBase* later = NewStruct();
    EXPECT_NE(later, ctor->boundSelf.pObj);
    EXPECT_EQ(ctor->boundSelf.pObj, made.pObj);
}

// Releasing an object probes the remembered sets only when it went into one; that must hold
// across a compaction that moves it and the promotion that hands its set on.
TEST_F(CollectorTest, CollectedObjectsLeaveTheRememberedSetsEvenAfterMoving) {
    std::vector<TWObjectBase*> made = {NewStruct(), NewStruct(), NewStruct()};
    std::sort(made.begin(), made.end(), [](auto* a, auto* b) { return a->gcSlot < b->gcSlot; });
    TWObjectBase* garbage = made[0];  // leaves a hole below the held one
    TWObjectBase* plain = made[1];
    TWObjectBase* held = made[2];
    const int slotBefore = held->gcSlot;
    Link(GlobalObject, "held", held);
    ASSERT_TRUE(GC_GetGeneration(0)->IsRemembered(held));
    GC_Step(2);  // frees garbage and plain, moves held down and promotes it
    ASSERT_TRUE(Registered(held));
    EXPECT_FALSE(Registered(garbage));
    EXPECT_FALSE(Registered(plain));
    EXPECT_LT(held->gcSlot, slotBefore);
    EXPECT_EQ(held->generation, 1);
    ASSERT_TRUE(GC_GetGeneration(1)->IsRemembered(held));
    Unlink(GlobalObject, "held");
    GC_Step(3);  // a remembered object stays alive in collections of its own generation
    EXPECT_FALSE(Registered(held));
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) EXPECT_FALSE(GC_GetGeneration(g)->IsRemembered(held)) << g;
}

// A collection from generation 2 up hands generation 0's remembered set on to generation 1's
// (its objects are promoted): the union is kept whichever of the two sets is the larger, so
// the promoted objects and the ones already in generation 1 all stay remembered there, survive
// collections of generation 1, and go in an older one once the old object lets go of them.
TEST_F(CollectorTest, TheYoungRememberedSetJoinsTheNextOneWhicheverIsLarger) {
    struct Case {
        int young, older;
    };
    for (const Case& c : {Case{300, 5}, Case{5, 300}}) {
        SCOPED_TRACE(testing::Message() << c.young << " young, " << c.older << " in generation 1");
        std::vector<TWObjectBase*> held;
        GC_SetCurrentGeneration(1);
        for (int i = 0; i < c.older; ++i) held.push_back(NewStruct());
        GC_SetCurrentGeneration(0);
        for (int i = 0; i < c.young; ++i) held.push_back(NewStruct());
        for (size_t i = 0; i < held.size(); ++i) Link(GlobalObject, ("h" + std::to_string(i)).c_str(), held[i]);
        ASSERT_EQ(GC_GetGeneration(0)->RememberedCount(), c.young);
        GC_Step(2);
        EXPECT_EQ(GC_GetGeneration(0)->RememberedCount(), 0);
        for (TWObjectBase* obj : held) {
            ASSERT_TRUE(Registered(obj));
            EXPECT_EQ(obj->generation, 1);
            EXPECT_TRUE(GC_GetGeneration(1)->IsRemembered(obj));
        }
        GC_Step(1);
        for (TWObjectBase* obj : held) ASSERT_TRUE(Registered(obj));
        for (size_t i = 0; i < held.size(); ++i) Unlink(GlobalObject, ("h" + std::to_string(i)).c_str());
        GC_Step(2);  // generation 1's set holds them as roots of its own collections
        for (TWObjectBase* obj : held) EXPECT_FALSE(Registered(obj));
    }
}

TEST_F(CollectorTest, HeadlessTurnsOffAutomaticAndFullCollectionsButNotRequestedOnes) {
    g_CommandLine.garbageCollectorOff = true;
    GC_BeginLoading();
    GC_EndLoading();
    EXPECT_FALSE(g_GCAutomatic);
    TWObjectBase* holder = NewStruct();
    Link(GlobalObject, "h", holder);
    TWObjectBase* garbage = NewStruct();
    GC_CollectAll();
    GC_Step(-1);
    EXPECT_TRUE(Registered(garbage));
    for (int i = 0; i < 3; ++i) GC_RequestCollection(), GC_Step(-1);  // the script asks
    EXPECT_FALSE(Registered(garbage));
    TWObjectBase* young = NewStruct();
    Link(holder, "y", young);  // the barrier still records old-to-young stores
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(young));
}

void CollectorTest_Resurrect(TWObjectBase* obj);

int g_DisposeCalls = 0;
TWObjectBase* g_DisposeSelf = nullptr;
bool g_DisposeResurrects = false;
void CountDispose(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ++g_DisposeCalls;
    g_DisposeSelf = reinterpret_cast<TWObjectBase*>(self);
    if (g_DisposeResurrects) CollectorTest_Resurrect(g_DisposeSelf);
    RValue_SetUndefined(&result);
}

TEST_F(CollectorTest, DisposeRunsOncePerObjectAndOnlyWhileTheGameRuns) {
    GameRunning() = true;
    for (bool thread : {false, true}) {
        SetThread(thread);
        g_DisposeCalls = 0;
        g_DisposeResurrects = false;
        TWObjectBase* obj = NewStruct();
        TWObjectBase::AddObject(obj, "@@Dispose@@", ScriptRef_CreateNative(&CountDispose, "dispose"), 7);
        GC_CollectAll();
        EXPECT_EQ(g_DisposeCalls, 1);
        EXPECT_EQ(g_DisposeSelf, obj);
        EXPECT_TRUE(Registered(obj));  // survives the collection that found it unreachable
        EXPECT_TRUE(obj->flags & OBJECT_FLAG_DISPOSED);
        GC_CollectAll();
        EXPECT_EQ(g_DisposeCalls, 1);
        EXPECT_FALSE(Registered(obj));
    }
    // Reached again: the flag goes, and a later loss of the object disposes it once more.
    g_DisposeCalls = 0;
    g_DisposeResurrects = true;
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddObject(obj, "@@Dispose@@", ScriptRef_CreateNative(&CountDispose, "dispose"), 7);
    GC_CollectAll();
    EXPECT_EQ(g_DisposeCalls, 1);
    g_DisposeResurrects = false;
    GC_CollectAll();
    EXPECT_TRUE(Registered(obj));
    EXPECT_FALSE(obj->flags & OBJECT_FLAG_DISPOSED);
    GC_RemoveRoot(obj);
    GC_CollectAll();
    EXPECT_EQ(g_DisposeCalls, 2);
    GC_CollectAll();
    EXPECT_FALSE(Registered(obj));
    // Not running: no dispose method is looked for, the object goes at once.
    GameRunning() = false;
    TWObjectBase* quiet = NewStruct();
    TWObjectBase::AddObject(quiet, "@@Dispose@@", ScriptRef_CreateNative(&CountDispose, "dispose"), 7);
    GC_CollectAll();
    EXPECT_EQ(g_DisposeCalls, 2);
    EXPECT_FALSE(Registered(quiet));
}

// The collector's spread settings and time slice, put back whatever a test does.
struct SpreadSettings {
    int slots = g_GCSpreadMinSlots;
    int64_t micros = g_GCSpreadMicros;
    int64_t slice = g_GCTimeSlice;
    ~SpreadSettings() {
        g_GCSpreadMinSlots = slots;
        g_GCSpreadMicros = micros;
        g_GCTimeSlice = slice;
    }
};

// An object older ones held and let go of stays in its generation's remembered set, so a young
// collection marks it again: that is not being reached again. Its dispose ran once, in the
// older collection that found it unreachable, and the next such collection frees it.
TEST_F(CollectorTest, AStaleRememberedEntryNeitherRunsADisposeAgainNorKeepsTheObject) {
    GameRunning() = true;
    g_DisposeCalls = 0;
    g_DisposeResurrects = false;
    GC_SetCurrentGeneration(2);
    TWObjectBase* old = NewStruct();
    Link(GlobalObject, "old", old);
    GC_SetCurrentGeneration(0);
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddObject(obj, "@@Dispose@@", ScriptRef_CreateNative(&CountDispose, "dispose"), 7);
    Link(old, "o", obj);
    Unlink(old, "o");
    ASSERT_TRUE(GC_GetGeneration(0)->IsRemembered(obj));
    GC_Step(1);
    EXPECT_EQ(g_DisposeCalls, 1);
    GC_Step(0);
    GC_Step(1);
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_FALSE(Registered(obj));
    Unlink(GlobalObject, "old");
}

TWObjectBase* g_DisposeMade = nullptr;
void DisposeMakingAStruct(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ++g_DisposeCalls;
    g_DisposeMade = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddObject(GlobalObject, "made", g_DisposeMade, 7);
    (void)self;
    RValue_SetUndefined(&result);
}

// The collection that runs a dispose method frees the other garbage it found; the disposed
// object, what it holds and what its dispose method made and stored stay until the next one.
TEST_F(CollectorTest, ACollectionThatRunsADisposeFreesTheRestOfItsGarbage) {
    GameRunning() = true;
    for (bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "thread" : "no thread");
        SetThread(thread);
        g_DisposeCalls = 0;
        std::vector<TWObjectBase*> garbage;
        for (int i = 0; i < 50; ++i) garbage.push_back(NewStruct());
        TWObjectBase* obj = NewStruct();
        TWObjectBase::AddObject(obj, "@@Dispose@@", ScriptRef_CreateNative(&DisposeMakingAStruct, "dispose"), 7);
        TWObjectBase* child = NewStruct();
        Link(obj, "child", child);
        for (int i = 0; i < 50; ++i) garbage.push_back(NewStruct());
        auto* weak = new CWeakRef();
        Link(GlobalObject, "weak", weak);
        weak->SetTarget(garbage[0]);
        garbage[0]->AddWeakRef(weak);
        GC_CollectAll();
        EXPECT_EQ(g_DisposeCalls, 1);
        EXPECT_EQ(weak->target, nullptr);
        for (TWObjectBase* g : garbage) ASSERT_FALSE(Registered(g));
        EXPECT_TRUE(Registered(obj));
        EXPECT_TRUE(Registered(child));
        ASSERT_TRUE(Registered(g_DisposeMade));
        Unlink(GlobalObject, "made");
        GC_CollectAll();
        EXPECT_EQ(g_DisposeCalls, 1);
        EXPECT_FALSE(Registered(obj));
        EXPECT_FALSE(Registered(child));
        EXPECT_FALSE(Registered(g_DisposeMade));
        Unlink(GlobalObject, "weak");
    }
}

// The collections after one that ran a dispose method cover the generation the disposed object
// has then, whatever the statistics would choose: the next finished one frees it.
TEST_F(CollectorTest, TheNextCollectionAfterADisposeFreesTheDisposedObject) {
    GameRunning() = true;
    g_DisposeCalls = 0;
    g_DisposeResurrects = false;
    GC_SetCurrentGeneration(2);
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddObject(obj, "@@Dispose@@", ScriptRef_CreateNative(&CountDispose, "dispose"), 7);
    GC_SetCurrentGeneration(0);
    GC_Step(3);
    ASSERT_EQ(g_DisposeCalls, 1);
    ASSERT_TRUE(Registered(obj));
    for (int steps = 0; steps < 1000 && Registered(obj); ++steps) {
        GC_Step(-1);
        if (GC_CollectionFinishedThisFrame()) break;
    }
    EXPECT_FALSE(Registered(obj));
    EXPECT_EQ(g_DisposeCalls, 1);
}

// Rooting a young object files it in its generation's remembered set (the root container is
// old); letting the root go takes it out again, unless an older object stored it meanwhile or
// before, and wherever promotion has moved the entry by then.
TEST_F(CollectorTest, RemovingARootForgetsTheRememberedEntryRootingMade) {
    GC_SetCurrentGeneration(2);
    TWObjectBase* old = NewStruct();
    Link(GlobalObject, "old", old);
    GC_SetCurrentGeneration(0);
    TWObjectBase* rooted = NewStruct();
    GC_AddRoot(rooted);
    ASSERT_TRUE(GC_GetGeneration(0)->IsRemembered(rooted));
    GC_RemoveRoot(rooted);
    EXPECT_FALSE(GC_GetGeneration(0)->IsRemembered(rooted));
    TWObjectBase* heldAfter = NewStruct();
    GC_AddRoot(heldAfter);
    Link(old, "after", heldAfter);
    GC_RemoveRoot(heldAfter);
    TWObjectBase* heldBefore = NewStruct();
    Link(old, "before", heldBefore);
    GC_AddRoot(heldBefore);
    GC_RemoveRoot(heldBefore);
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(heldAfter));
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(heldBefore));
    GC_Step(0);
    EXPECT_FALSE(Registered(rooted));
    EXPECT_TRUE(Registered(heldAfter));
    EXPECT_TRUE(Registered(heldBefore));
    // Promoted while rooted: the entry went on with it.
    TWObjectBase* promoted = NewStruct();
    GC_AddRoot(promoted);
    GC_Step(3);
    ASSERT_EQ(promoted->generation, 1);
    ASSERT_TRUE(GC_GetGeneration(1)->IsRemembered(promoted));
    GC_RemoveRoot(promoted);
    EXPECT_FALSE(GC_GetGeneration(1)->IsRemembered(promoted));
    GC_Step(1);
    EXPECT_FALSE(Registered(promoted));
    EXPECT_TRUE(Registered(heldAfter));
    Unlink(GlobalObject, "old");
}

// Roots let go of while a collection marks over several steps, or while its compaction is
// promoting them, leave no remembered entry behind: the next collection of their generation
// frees them all.
TEST_F(CollectorTest, RootsLetGoOfDuringASpreadCollectionLeaveNoEntry) {
    SpreadSettings restore;
    g_GCTimeSlice = 0;
    g_GCSpreadMinSlots = 32;
    g_GCSpreadMicros = 0;
    constexpr int kRoots = 2000;
    for (int k : {0, 3}) {
        SCOPED_TRACE(k);
        std::vector<TWObjectBase*> roots;
        for (int i = 0; i < kRoots; ++i) {
            roots.push_back(NewStruct());
            GC_AddRoot(roots.back());
        }
        GC_Collect(k, GC_GetFrameCounter(), false);
        // Marking (a young collection) or promoting (an older one's compaction), half done.
        auto halfway = [&] {
            if (k == 0) return !GC_IsSweeping();
            const auto promoted = std::count_if(roots.begin(), roots.end(), [](TWObjectBase* o) { return o->generation == 1; });
            return promoted > 0 && promoted < kRoots;
        };
        for (int steps = 0; GC_IsMarking() && !halfway(); ++steps) {
            ASSERT_LT(steps, 100000);
            GC_Collect(k, GC_GetFrameCounter(), false);
        }
        ASSERT_TRUE(GC_IsMarking());
        for (TWObjectBase* obj : roots) GC_RemoveRoot(obj);
        for (int steps = 0; GC_IsMarking(); ++steps) {
            ASSERT_LT(steps, 100000);
            GC_Collect(k, GC_GetFrameCounter(), false);
        }
        const std::set<const TWObjectBase*> survivors = RegisteredSet();
        for (TWObjectBase* obj : roots) {
            if (survivors.count(obj)) {
                ASSERT_FALSE(GC_GetGeneration(obj->generation)->IsRemembered(obj));
            }
        }
        GC_Step(k == 0 ? 0 : 1);
        const std::set<const TWObjectBase*> left = RegisteredSet();
        for (TWObjectBase* obj : roots) ASSERT_FALSE(left.count(obj));
    }
}

TEST_F(CollectorTest, WeakReferenceReadsDeadAfterItsTargetIsCollected) {
    for (bool thread : {false, true}) {
        SetThread(thread);
        auto* weak = new CWeakRef();
        Link(GlobalObject, "weak", weak);
        TWObjectBase* target = NewStruct();
        weak->SetTarget(target);
        target->AddWeakRef(weak);
        GC_CollectAll();
        RValue out = Kind(VALUE_UNDEFINED);
        CWeakRef::GetRef(weak, nullptr, &out, 0, nullptr);
        EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
        EXPECT_EQ(weak->target, nullptr);
        EXPECT_TRUE(Registered(weak));
    }
}

TEST_F(CollectorTest, SweepThatReleasesNothingRequestsNoPassAndClearsItsDuration) {
    SetThread(true);
    NewStruct();
    GC_CollectAll();
    const uint32_t passes = GC_GetPassesRequested();
    EXPECT_EQ(GC_GetPassesDone(), passes);
    GC_CollectAll();
    EXPECT_EQ(GC_GetPassesRequested(), passes);
    EXPECT_EQ(GC_GetLastFreePassMicros(), 0);
}

// Waits (with a bound against a hang, not a timing) until the thread has done every pass.
bool WaitForThreadPasses() {
    for (int i = 0; i < 20000 && GC_GetPassesDone() != GC_GetPassesRequested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return GC_GetPassesDone() == GC_GetPassesRequested();
}

TEST_F(CollectorTest, StructsFreedOnTheThreadComeBackWithAnEmptyMap) {
    SetThread(true);
    std::set<TWObjectBase*> swept;
    for (int i = 0; i < 20; ++i) {
        TWObjectBase* s = NewStruct();
        TWObjectBase::AddReal(s, "x", i, 7);
        RValue text = Str("released later on the main thread");
        RValue_Copy(s->GetVarByName("t"), &text);
        RValue_Free(&text);
        swept.insert(s);
    }
    GC_Step(0);
    ASSERT_TRUE(WaitForThreadPasses());
    GC_ProcessFreeLists();
    int recycled = 0;
    for (TWObjectBase* obj = Object_FreeListHeads()[OBJECT_KIND_STRUCT]; obj; obj = obj->nextFree) {
        if (!swept.count(obj)) continue;
        ++recycled;
        ASSERT_NE(obj->variables, nullptr);
        EXPECT_EQ(obj->VariableCount(), 0);
    }
    EXPECT_EQ(recycled, 20);
    TWObjectBase* again = NewStruct();
    EXPECT_TRUE(swept.count(again));
    EXPECT_EQ(again->VariableCount(), 0);
    EXPECT_FALSE(again->HasVar("x"));
}

TEST_F(CollectorTest, AllocationTakesBackAFinishedPassBeforeTheNextStep) {
    SetThread(true);
    GC_ProcessFreeLists();
    Object_ReleaseFreeLists();
    std::set<TWObjectBase*> swept;
    for (int i = 0; i < 20; ++i) swept.insert(NewStruct());
    GC_Step(0);
    ASSERT_TRUE(WaitForThreadPasses());
    // Nothing recycled on this thread's list yet: the objects are still the pass's.
    ASSERT_EQ(Object_FreeListHeads()[OBJECT_KIND_STRUCT], nullptr);
    for (int i = 0; i < 20; ++i) {
        TWObjectBase* s = NewStruct();
        EXPECT_TRUE(swept.count(s)) << i;
        EXPECT_TRUE(Registered(s));
    }
    EXPECT_EQ(Object_FreeListHeads()[OBJECT_KIND_STRUCT], nullptr);
}

TEST_F(CollectorTest, ArraysFreedWithTheirHoldersAreDeletedOnTheMainThreadAfterTheirCountsDrop) {
    for (bool thread : {false, true}) {
        SetThread(thread);
        auto* outer = RefDynamicArrayOfRValue::Create();
        auto* inner = RefDynamicArrayOfRValue::Create();
        auto* shared = RefDynamicArrayOfRValue::Create();
        RValue sharedValue = Kind(VALUE_ARRAY, shared);
        {
            GCContainerScope scope(GlobalObject);
            RValue_Copy(GlobalObject->GetVarByName("shared"), &sharedValue);
        }
        ASSERT_TRUE(outer->Resize(3));
        RValue innerValue = Kind(VALUE_ARRAY, inner);
        RValue text = Str("held by a dying array");
        {
            GCContainerScope scope(outer);
            RValue_Copy(&outer->elements[0], &innerValue);
            RValue_Copy(&outer->elements[1], &sharedValue);
            RValue_Copy(&outer->elements[2], &text);
        }
        RValue_Free(&text);
        const int32_t before = shared->refCount;
        GC_CollectAll();
        EXPECT_FALSE(Registered(outer));
        EXPECT_FALSE(Registered(inner));
        EXPECT_TRUE(Registered(shared));
        EXPECT_EQ(shared->refCount, before - 1);
    }
}

// A compaction spread over steps: an object it has yet to reach and will promote takes a young
// object made meanwhile in a slot below its cursor. The store must be remembered as one from the older
// generation the holder is about to join, or the next young collection frees the young object.
TEST_F(CollectorTest, AYoungObjectStoredIntoOneASpreadCompactionWillPromoteSurvivesTheNextYoungCollection) {
    struct Restore {
        int slots = g_GCSpreadMinSlots;
        int64_t micros = g_GCSpreadMicros;
        ~Restore() {
            g_GCSpreadMinSlots = slots;
            g_GCSpreadMicros = micros;
        }
    } restore;
    GC_SetCurrentGeneration(4);
    auto* old = RefDynamicArrayOfRValue::Create();
    Link(GlobalObject, "old", old);
    GC_SetCurrentGeneration(0);
    constexpr int kFillers = 1000;
    ASSERT_TRUE(old->Resize(kFillers + 1));
    for (int i = 0; i < 100; ++i) NewStruct();  // garbage below: the compaction moves the rest down
    std::vector<TWObjectBase*> fillers;
    for (int i = 0; i <= kFillers; ++i) {
        fillers.push_back(NewStruct());
        RValue v = Kind(VALUE_OBJECT, fillers.back());
        GCContainerScope scope(old);
        RValue_Copy(&old->elements[i], &v);
    }
    TWObjectBase* holder = fillers.back();  // the highest: reached last
    g_GCSpreadMinSlots = 32;
    g_GCSpreadMicros = 0;
    GC_Collect(3, GC_GetFrameCounter(), false);
    // Step until the cursor is past the middle of the fillers but short of the holder.
    for (int steps = 0; GC_IsMarking() && fillers[kFillers / 2]->generation == 0; ++steps) {
        ASSERT_LT(steps, 100000);
        GC_Collect(3, GC_GetFrameCounter(), false);
    }
    ASSERT_TRUE(GC_IsSweeping());
    ASSERT_EQ(holder->generation, 0);
    // A script lets go of an object the cursor has passed, and its slot is taken at once.
    {
        RValue zero = Real(0);
        GCContainerScope scope(old);
        RValue_Copy(&old->elements[0], &zero);
    }
    Object_Free(fillers[0], false);
    TWObjectBase* young = NewStruct();
    ASSERT_LT(young->gcSlot, holder->gcSlot);
    Link(holder, "young", young);
    while (GC_IsMarking()) GC_Collect(3, GC_GetFrameCounter(), false);
    ASSERT_EQ(holder->generation, 1);
    ASSERT_EQ(young->generation, 0);
    EXPECT_TRUE(GC_GetGeneration(0)->IsRemembered(young));
    GC_Step(0);
    EXPECT_TRUE(Registered(young));
    EXPECT_TRUE(Registered(holder));
}

// The budget that grows with allocation and the time slice are what the marking of one step
// must reach; with the end of collections spread, a step also stops at the spread's time once
// it has done the spread's least work, so an older collection's first step cannot mark most of
// the heap. Done whole (spread off), the same step marks everything. Either way the same
// objects are freed.
TEST_F(CollectorTest, MarkingStopsAtTheSpreadTimeWhateverTheSliceAndFinishesInLaterSteps) {
    SpreadSettings restore;
    constexpr int kKept = 5000;
    g_GCTimeSlice = 10000000;  // the slice never ends a step here
    g_GCSpreadMicros = 0;
    for (bool spread : {false, true}) {
        SCOPED_TRACE(spread ? "spread" : "whole");
        g_GCSpreadMinSlots = spread ? 256 : std::numeric_limits<int>::max();
        auto* kept = RefDynamicArrayOfRValue::Create();
        Link(GlobalObject, "kept", kept);
        ASSERT_TRUE(kept->Resize(kKept));
        std::vector<TWObjectBase*> keptObjects, garbage;
        for (int i = 0; i < kKept; ++i) {
            keptObjects.push_back(NewStruct());
            RValue v = Kind(VALUE_OBJECT, keptObjects.back());
            GCContainerScope scope(kept);
            RValue_Copy(&kept->elements[i], &v);
            if (i % 5 == 0) garbage.push_back(NewStruct());
        }
        GC_Collect(3, GC_GetFrameCounter(), false);
        int steps = 1;
        if (spread) {
            ASSERT_TRUE(GC_IsMarking());
            EXPECT_FALSE(GC_IsSweeping());
            EXPECT_LT(GC_GetMarkedCount(), 1000);
        } else {
            EXPECT_FALSE(GC_IsMarking());
        }
        for (; GC_IsMarking(); ++steps) {
            ASSERT_LT(steps, 100000);
            GC_Collect(3, GC_GetFrameCounter(), false);
        }
        if (spread) {
            EXPECT_GT(steps, 10);
        }
        for (TWObjectBase* obj : keptObjects) ASSERT_TRUE(Registered(obj));
        for (TWObjectBase* obj : garbage) ASSERT_FALSE(Registered(obj));
        Unlink(GlobalObject, "kept");
        GC_CollectAll();
    }
}

// The objects older ones hold are the roots of a young collection. Its first step does not
// queue tens of thousands of them at once: they go to the queue as the marking runs dry, over
// the steps. One that a script frees outright between two steps is skipped, though the memory
// it had holds a new object by then (the free list hands it straight back), which is garbage
// and goes with the collection; the others survive.
TEST_F(CollectorTest, RememberedRootsAreQueuedOverTheStepsAndOneFreedMeanwhileIsSkipped) {
    SpreadSettings restore;
    constexpr int kRoots = 3000;
    g_GCTimeSlice = 10000000;
    g_GCSpreadMinSlots = 32;
    g_GCSpreadMicros = 0;
    GC_SetCurrentGeneration(4);
    auto* old = RefDynamicArrayOfRValue::Create();
    Link(GlobalObject, "old", old);
    GC_SetCurrentGeneration(0);
    ASSERT_TRUE(old->Resize(kRoots));
    std::vector<TWObjectBase*> roots;
    for (int i = 0; i < kRoots; ++i) {
        roots.push_back(NewStruct());
        RValue v = Kind(VALUE_OBJECT, roots.back());
        GCContainerScope scope(old);
        RValue_Copy(&old->elements[i], &v);
    }
    ASSERT_GE(GC_GetGeneration(0)->RememberedCount(), kRoots);
    GC_Collect(0, GC_GetFrameCounter(), false);
    ASSERT_TRUE(GC_IsMarking());
    auto reached = [](const TWObjectBase* obj) { return GC_IsMarked(obj) || (obj->flags & OBJECT_FLAG_MARK_QUEUED); };
    const auto reachedCount = std::count_if(roots.begin(), roots.end(), reached);
    EXPECT_LT(reachedCount, kRoots / 2);
    // Free outright up to 100 roots the marking has not come to yet, and make as many new
    // unreachable objects in their memory.
    std::vector<TWObjectBase*> garbage;
    std::vector<bool> freed(kRoots, false);
    for (int i = kRoots - 1; i >= 0 && garbage.size() < 100; --i) {
        if (reached(roots[i])) continue;
        {
            RValue zero = Real(0);
            GCContainerScope scope(old);
            RValue_Copy(&old->elements[i], &zero);
        }
        TWObjectBase* was = roots[i];
        Object_Free(was, false);
        freed[i] = true;
        garbage.push_back(NewStruct());
    }
    ASSERT_EQ(garbage.size(), 100u);
    int reused = 0;
    for (int i = 0; i < kRoots; ++i)
        if (freed[i]) reused += static_cast<int>(std::count(garbage.begin(), garbage.end(), roots[i]));
    EXPECT_GT(reused, 0);  // the case the skip is for does happen
    for (int steps = 0; GC_IsMarking(); ++steps) {
        ASSERT_LT(steps, 100000);
        GC_Collect(0, GC_GetFrameCounter(), false);
    }
    for (int i = 0; i < kRoots; ++i) {
        if (!freed[i]) {
            ASSERT_TRUE(Registered(roots[i])) << i;
        }
    }
    for (TWObjectBase* obj : garbage) EXPECT_FALSE(Registered(obj));
    Unlink(GlobalObject, "old");
    GC_CollectAll();
}

// The release pass that ends marking takes, at once, every unreachable object whose release
// needs the object itself, and skips runs of slots holding only plain objects without reading
// them: a weak reference's target and a method object among thousands of plain structs still
// go before the first step of the spread sweep returns, while most of the sweep is still ahead.
TEST_F(CollectorTest, TheReleasePassFindsAWeakTargetAndAMethodAmongPlainObjectsBeforeTheSweepGoesOn) {
    SpreadSettings restore;
    for (bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "thread" : "no thread");
        SetThread(thread);
        auto* weak = new CWeakRef();
        Link(GlobalObject, "weak", weak);
        auto* kept = RefDynamicArrayOfRValue::Create();
        Link(GlobalObject, "kept", kept);
        std::vector<TWObjectBase*> plain;
        TWObjectBase* target = nullptr;
        TWObjectBase* method = nullptr;
        for (int i = 0; i < 4000; ++i) {
            plain.push_back(NewStruct());
            if (i % 2 == 0) {
                RValue v = Kind(VALUE_OBJECT, plain.back());
                GCContainerScope scope(kept);
                ASSERT_TRUE(kept->Resize(kept->length + 1));
                RValue_Copy(&kept->elements[kept->length - 1], &v);
            }
            if (i == 1500) {
                target = NewStruct();
                weak->SetTarget(target);
                target->AddWeakRef(weak);
            }
            if (i == 2900) method = ScriptRef_CreateNative(&CountDispose, "m");
        }
        const int methodSlot = method->gcSlot;
        g_GCTimeSlice = 10000000;
        g_GCSpreadMinSlots = 32;
        g_GCSpreadMicros = 0;
        GC_Collect(3, GC_GetFrameCounter(), false);
        for (int steps = 0; GC_IsMarking() && !GC_IsSweeping(); ++steps) {
            ASSERT_LT(steps, 100000);
            GC_Collect(3, GC_GetFrameCounter(), false);
        }
        ASSERT_TRUE(GC_IsSweeping());
        EXPECT_EQ(weak->target, nullptr);
        RValue out = Kind(VALUE_OBJECT, weak);
        CWeakRef::GetRef(weak, nullptr, &out, 0, nullptr);
        EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
        EXPECT_NE(g_GCSlotTable.objects[methodSlot], method);
        // Plain garbage well past the first step's slots is still in the table.
        EXPECT_TRUE(Registered(plain.back()));
        while (GC_IsMarking()) GC_Collect(3, GC_GetFrameCounter(), false);
        for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(Registered(plain[i]), i % 2 == 0) << i;
        Unlink(GlobalObject, "kept");
        Unlink(GlobalObject, "weak");
        GC_CollectAll();
    }
}

// ---- random graphs ----------------------------------------------------------------------

struct Node {
    TWObjectBase* obj = nullptr;
    int kind = 0;  // 0 struct, 1 array, 2 method, 3 weak reference, 4 container
    std::map<int, int> edges;  // slot -> node id (member "m<slot>", element, bound self, member)
    std::set<int> members;     // container members
    int weakTarget = -1;
    bool root = false;
    bool global = false;
};

class RandomGraphTest : public CollectorTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<Node> nodes;  // by id; obj null once freed
    std::mt19937 rng{1234};

    int Rand(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    static std::string Name(int slot) { return "m" + std::to_string(slot); }

    int Make() {
        Node n;
        n.kind = Rand(10) < 5 ? 0 : Rand(4) + 1;
        switch (n.kind) {
        case 0: n.obj = NewStruct(); break;
        case 1: n.obj = RefDynamicArrayOfRValue::Create(); break;
        case 2: n.obj = ScriptRef_CreateNative(&CountDispose, "m"); break;
        case 3: n.obj = new CWeakRef(); break;
        default: n.obj = new GCObjectContainer(0, VALUE_UNSET); break;
        }
        TWObjectBase::AddReal(n.obj, "id", static_cast<double>(nodes.size()), 7);
        nodes.push_back(n);
        return static_cast<int>(nodes.size()) - 1;
    }
    std::vector<int> Alive() {
        std::vector<int> out;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].obj) out.push_back(static_cast<int>(i));
        return out;
    }
    void SetEdge(int from, int slot, int to) {
        Node& h = nodes[from];
        TWObjectBase* target = to >= 0 ? nodes[to].obj : nullptr;
        switch (h.kind) {
        case 1: {
            auto* array = static_cast<RefDynamicArrayOfRValue*>(h.obj);
            if (array->length <= slot) {
                ASSERT_TRUE(array->Resize(slot + 1));
            }
            RValue v = target ? Kind(target->objectKind == OBJECT_KIND_ARRAY ? VALUE_ARRAY : VALUE_OBJECT, target)
                              : Real(0);
            GCContainerScope scope(array);
            RValue_Copy(&array->elements[slot], &v);
            break;
        }
        case 2: {
            auto* method = static_cast<CScriptRef*>(h.obj);
            slot = 0;
            RValue_Free(&method->boundSelf);
            method->boundSelf = target ? Kind(VALUE_OBJECT, target) : Kind(VALUE_UNDEFINED);
            if (target) GC_WriteBarrier(method, target);
            break;
        }
        case 4: {
            auto* container = static_cast<GCObjectContainer*>(h.obj);
            if (target) {
                container->Add(target);
                h.members.insert(to);
            }
            return;
        }
        default:
            if (target)
                Link(h.obj, Name(slot).c_str(), target);
            else
                Unlink(h.obj, Name(slot).c_str());
            break;
        }
        if (to >= 0)
            h.edges[slot] = to;
        else
            h.edges.erase(slot);
    }
    void DropMember(int from) {
        Node& h = nodes[from];
        if (h.members.empty()) return;
        auto it = h.members.begin();
        std::advance(it, Rand(static_cast<int>(h.members.size())));
        static_cast<GCObjectContainer*>(h.obj)->Remove(nodes[*it].obj);
        h.members.erase(it);
    }
    // withWeak: also through the weak-reference lists of live targets, which the marker
    // follows but which are no references a script can use.
    std::set<int> Reachable(bool withWeak) {
        std::vector<int> work;
        std::set<int> seen;
        for (int i : Alive())
            if (nodes[i].root || nodes[i].global) work.push_back(i);
        // A live target keeps the weak references to it alive (they are marked with it).
        std::multimap<int, int> weakOf;
        for (int i : Alive())
            if (nodes[i].kind == 3 && nodes[i].weakTarget >= 0) weakOf.emplace(nodes[i].weakTarget, i);
        while (!work.empty()) {
            int i = work.back();
            work.pop_back();
            if (!seen.insert(i).second) continue;
            for (auto& [slot, to] : nodes[i].edges) work.push_back(to);
            for (int to : nodes[i].members) work.push_back(to);
            if (!withWeak) continue;
            auto [first, last] = weakOf.equal_range(i);
            for (auto it = first; it != last; ++it) work.push_back(it->second);
        }
        return seen;
    }
    // Ids of the registered test objects.
    std::set<int> Registered() {
        std::set<int> ids;
        int idVar = Lookup("id");
        for (int i = 0; i < g_GCSlotTable.capacity; ++i) {
            TWObjectBase* o = g_GCSlotTable.objects[i];
            if (!o || o == GlobalObject || o == g_GCRootContainer) continue;
            RValue* cell = o->FindVar(idVar);
            if (cell && RValue_Kind(cell) == VALUE_REAL) ids.insert(static_cast<int>(cell->val));
        }
        return ids;
    }
    void Check(bool exact) {
        std::set<int> reach = Reachable(false);
        std::set<int> mayReach = Reachable(true);
        std::set<int> live = Registered();
        for (int i : reach) {
            ASSERT_TRUE(live.count(i)) << "reachable object " << i << " kind " << nodes[i].kind << " was freed";
            ASSERT_EQ(nodes[i].obj->gcSlot >= 0 ? g_GCSlotTable.objects[nodes[i].obj->gcSlot] : nullptr, nodes[i].obj);
        }
        if (exact) {
            for (int i : live) EXPECT_TRUE(mayReach.count(i)) << "unreachable object " << i << " kind " << nodes[i].kind << " survived";
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].obj && !live.count(static_cast<int>(i))) nodes[i] = Node{};  // freed
        }
        for (int i : reach) {
            Node& n = nodes[i];
            if (n.kind != 3 || n.weakTarget < 0) continue;
            auto* weak = static_cast<CWeakRef*>(n.obj);
            if (nodes[n.weakTarget].obj) {
                EXPECT_EQ(weak->target, nodes[n.weakTarget].obj);
            }
            else
                EXPECT_EQ(weak->target, nullptr) << "weak reference " << i << " outlived its target";
        }
        // Edges to freed objects cannot exist for reachable holders; drop them for the rest.
        for (Node& n : nodes) {
            for (auto it = n.edges.begin(); it != n.edges.end();)
                it = nodes[it->second].obj ? std::next(it) : n.edges.erase(it);
            for (auto it = n.members.begin(); it != n.members.end();)
                it = nodes[*it].obj ? std::next(it) : n.members.erase(it);
            if (n.weakTarget >= 0 && !nodes[n.weakTarget].obj) n.weakTarget = -1;
        }
    }
    // reachableOnly: holders and targets only among the objects a script can still reach, as
    // once marking is over nothing else can be named again.
    void Mutate(int newObjects, int edgeChanges, bool reachableOnly = false) {
        auto pool = [&] {
            if (!reachableOnly) return Alive();
            std::set<int> reach = Reachable(false);
            return std::vector<int>(reach.begin(), reach.end());
        };
        for (int i = 0; i < newObjects; ++i) {
            int id = Make();
            std::vector<int> alive = pool();
            alive.push_back(id);
            int links = Rand(3);
            for (int l = 0; l < links; ++l) SetEdge(alive[Rand(static_cast<int>(alive.size()))], Rand(4), id);
            if (Rand(20) == 0) {
                nodes[id].root = true;
                GC_AddRoot(nodes[id].obj);
            } else if (Rand(30) == 0) {
                nodes[id].global = true;
                Link(GlobalObject, ("g" + std::to_string(id)).c_str(), nodes[id].obj);
            }
        }
        std::vector<int> alive = pool();
        for (int e = 0; e < edgeChanges && !alive.empty(); ++e) {
            int from = alive[Rand(static_cast<int>(alive.size()))];
            int to = alive[Rand(static_cast<int>(alive.size()))];
            Node& h = nodes[from];
            int action = Rand(10);
            if (action < 5) {
                SetEdge(from, Rand(4), to);
            } else if (action < 8) {
                if (h.kind == 4)
                    DropMember(from);
                else if (!h.edges.empty())
                    SetEdge(from, std::next(h.edges.begin(), Rand(static_cast<int>(h.edges.size())))->first, -1);
            } else if (action == 8 && h.kind == 3 && nodes[to].obj != h.obj) {
                auto* weak = static_cast<CWeakRef*>(h.obj);
                weak->SetTarget(nodes[to].obj);
                if (h.weakTarget != to) nodes[to].obj->AddWeakRef(weak);
                h.weakTarget = to;
            } else if (h.root) {
                h.root = false;
                GC_RemoveRoot(h.obj);
            }
        }
    }
};

void CollectorTest_Resurrect(TWObjectBase* obj) { GC_AddRoot(obj); }

TEST_P(RandomGraphTest, ExactlyTheUnreachableObjectsAreFreed) {
    SetThread(GetParam());
    for (int round = 0; round < 40; ++round) {
        Mutate(150, 120);
        switch (Rand(4)) {
        case 0:
            // Incremental: tiny slices with mutations between the steps.
            g_GCTimeSlice = 0;
            for (int s = 0; s < 6; ++s) {
                GC_Step(-1);
                ASSERT_NO_FATAL_FAILURE(Check(false));
                Mutate(10, 10);
            }
            g_GCTimeSlice = 100;
            ASSERT_NO_FATAL_FAILURE(Check(false));
            break;
        case 1:
        case 2:
            GC_Step(Rand(4));
            ASSERT_NO_FATAL_FAILURE(Check(false));
            break;
        default:
            GC_CollectAll();
            ASSERT_NO_FATAL_FAILURE(Check(true));
            break;
        }
    }
    GC_CollectAll();
    ASSERT_NO_FATAL_FAILURE(Check(true));
}

// Collections of the older generations whose sweep and compaction go in small steps, with the
// graph changing between every two steps: objects made and links changed, set and dropped
// while marking, sweeping and compacting. Nothing reachable is ever freed (young collections
// between the rounds read the remembered sets the spread compaction handed on), and full
// collections then free exactly the unreachable objects.
TEST_P(RandomGraphTest, SpreadOlderCollectionsKeepWhatIsReachableWhileTheGraphChanges) {
    SetThread(GetParam());
    const int minSlots = g_GCSpreadMinSlots;
    const int64_t micros = g_GCSpreadMicros;
    g_GCSpreadMicros = 0;
    int sweepingSteps = 0;
    for (int round = 0; round < 14; ++round) {
        Mutate(150, 120);
        g_GCSpreadMinSlots = 32 << Rand(4);
        g_GCTimeSlice = Rand(2) == 0 ? 0 : 100;
        const int k = Rand(6) == 0 ? Rand(2) : 2 + Rand(3);
        GC_Collect(k, GC_GetFrameCounter(), false);
        for (int steps = 0; GC_IsMarking(); ++steps) {
            ASSERT_LT(steps, 200000);
            const bool sweeping = GC_IsSweeping();
            sweepingSteps += sweeping;
            ASSERT_NO_FATAL_FAILURE(Check(false));
            Mutate(Rand(4), 1 + Rand(8), sweeping);
            GC_Collect(k, GC_GetFrameCounter(), false);
        }
        ASSERT_NO_FATAL_FAILURE(Check(false));
        g_GCSpreadMinSlots = minSlots;
        g_GCTimeSlice = 100;
        switch (round % 4) {
        case 1:
            GC_Step(Rand(2));
            ASSERT_NO_FATAL_FAILURE(Check(false));
            break;
        case 3:
            GC_CollectAll();
            ASSERT_NO_FATAL_FAILURE(Check(true));
            break;
        default:
            break;
        }
    }
    g_GCSpreadMicros = micros;
    GC_CollectAll();
    ASSERT_NO_FATAL_FAILURE(Check(true));
    // The sweeps and compactions did go in many steps with the graph changing between them (with
    // the freeing thread on, how many steps find a sweep still going depends on that thread's pace:
    // a loaded machine saw 48).
    EXPECT_GT(sweepingSteps, GetParam() ? 25 : 50);
}

INSTANTIATE_TEST_SUITE_P(CollectorThread, RandomGraphTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ThreadOn" : "ThreadOff"; });

}  // namespace
