// Instances: defaults, flags, the id map, object change, copies, activation, depth filing,
// motion, paths, bounding boxes and collision tests.
#include <algorithm>
#include <array>
#include "core/console.h"
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "instance_fixture.h"
#include "script/gc.h"
#include "script/instance_bbox.h"
#include "script/path.h"
#include "script/path_table.h"

namespace instance_test {
namespace {

using script_test::Real;

// Searches by pointer identity, so two instances with equal fields still count as different. The
// tests use it for the queues in g_StepLists and for the instances MarkRecorder collected.
bool Listed(const std::vector<CInstance*>& list, const CInstance* inst) {
    return std::find(list.begin(), list.end(), inst) != list.end();
}

// An object type's own and descendants' instances, as the game world files them.
// Records the instances the marks report to the collision index, while it lives.
struct MarkRecorder {
    // The list is a function-local static because the lambda put into the hook captures nothing
    // and can reach only static storage. Successive recorders therefore share one list, and the
    // constructor empties it so that marks from an earlier recorder don't count.
    static std::vector<CInstance*>& Marked() {
        static std::vector<CInstance*> marked;
        return marked;
    }
    // Copied when the recorder is built, before the constructor body replaces markMoved, so the
    // destructor puts the whole hook set back when the scope ends.
    CollisionHooks saved = g_CollisionHooks;
    MarkRecorder() {
        Marked().clear();
        g_CollisionHooks.markMoved = [](CInstance* inst) { Marked().push_back(inst); };
    }
    ~MarkRecorder() { g_CollisionHooks = saved; }
};

// The overload for an object type's linked list walks from head through next until the pointer
// matches. An empty list has a null head and gives false.
bool Listed(const ObjectInstanceList& list, const CInstance* inst) {
    for (const ObjectInstanceNode* n = list.head; n; n = n->next)
        if (n->instance == inst) return true;
    return false;
}

// Make without a fourth argument gives an instance of plain_, whose depth here is 5; passing 1
// gives the solid type. The start and previous positions must equal the creation position rather
// than 0, which is why (3, 4) is used.
TEST_F(InstanceTest, NewInstanceTakesDefaultsAndItsObjectType) {
    CInstance* a = Make(3, 4, 100001);
    EXPECT_EQ(a->objectKind, OBJECT_KIND_INSTANCE);
    EXPECT_GE(a->gcSlot, 0);
    EXPECT_EQ(a->imageXScale, 1.0f);
    EXPECT_EQ(a->imageYScale, 1.0f);
    EXPECT_EQ(a->imageAlpha, 1.0f);
    EXPECT_EQ(a->imageBlend, 0xFFFFFFu);
    EXPECT_EQ(a->gravityDirection, 270.0f);
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) EXPECT_EQ(a->alarms[i], -1);
    EXPECT_EQ(a->layerId, -1);
    EXPECT_EQ(a->xStart, 3.0f);
    EXPECT_EQ(a->yStart, 4.0f);
    EXPECT_EQ(a->xPrevious, 3.0f);
    EXPECT_EQ(a->yPrevious, 4.0f);
    EXPECT_EQ(a->depth, 5.0f);
    EXPECT_EQ(a->spriteIndex, 0);
    EXPECT_EQ(a->object, &plain_);
    EXPECT_TRUE(a->instFlags & INSTANCE_VISIBLE);
    EXPECT_TRUE(a->instFlags & INSTANCE_UNTRANSFORMED);
    EXPECT_FALSE(a->instFlags & INSTANCE_SOLID);
    ASSERT_NE(a->prototype, nullptr);
    EXPECT_STREQ(a->prototype->className, "[[Instance]]");
    EXPECT_TRUE(Listed(plain_.instancesWithDescendants, a));

    // The recorder must exist before Make, since the report to the collision index happens during
    // creation. The first instance was made before it and so can't appear in the list.
    MarkRecorder marks;
    CInstance* s = Make(0, 0, 100002, 1);
    // Comparing the masked word with the full mask demands all three bits. A plain truth test of
    // the same mask would pass with just one of them set.
    EXPECT_EQ(s->instFlags & (INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_PERSISTENT),
              INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_PERSISTENT);
    EXPECT_EQ(s->maskIndex, 0);
    EXPECT_TRUE(Listed(MarkRecorder::Marked(), s));  // solid instances are reported as moved
}

// The stored index 0 is also plain_'s index, so the index alone can't tell this instance from one
// of plain_. The null object pointer and the absence from plain_'s list are what separate them.
TEST_F(InstanceTest, ObjectIndexMinusOneIsStoredAsZeroWithoutAnObject) {
    CInstance* a = Make(0, 0, 100001, -1);
    EXPECT_EQ(a->objectIndex, 0);
    EXPECT_EQ(a->object, nullptr);
    EXPECT_FALSE(Listed(plain_.instancesWithDescendants, a));
}

// Each row pairs a call that repeats the value a new instance already has with one that differs.
// New instances here have sprite 0, mask -1, scale 1, angle 0 and position (3, 4), so changing a
// default means changing the matching row.
TEST_F(InstanceTest, SettersMarkTheBoxOnlyOnChange) {
    struct Case {
        const char* what;
        std::function<void(CInstance*)> same, changed;
    };
    const Case cases[] = {
        {"sprite", [](CInstance* i) { i->SetSpriteIndex(0); }, [](CInstance* i) { i->SetSpriteIndex(-1); }},
        {"xscale", [](CInstance* i) { i->SetImageXScale(1); }, [](CInstance* i) { i->SetImageXScale(2); }},
        {"yscale", [](CInstance* i) { i->SetImageYScale(1); }, [](CInstance* i) { i->SetImageYScale(-1); }},
        {"angle", [](CInstance* i) { i->SetImageAngle(0); }, [](CInstance* i) { i->SetImageAngle(30); }},
        {"mask", [](CInstance* i) { i->SetMaskIndex(-1); }, [](CInstance* i) { i->SetMaskIndex(0); }},
        {"position", [](CInstance* i) { i->SetPosition(3, 4); }, [](CInstance* i) { i->SetPosition(3, 5); }},
    };
    for (const Case& c : cases) {
        CInstance* a = CInstance::Create(3, 4, 100001, 0, false);
        // The dirty bit is cleared first, so if it is set later the setter must have done it.
        a->instFlags &= ~INSTANCE_BBOX_DIRTY;
        // The whole flag word is kept, not just the dirty bit: a setter given the same value may
        // not disturb any other flag either.
        const uint32_t before = a->instFlags;
        c.same(a);
        EXPECT_EQ(a->instFlags, before) << c.what;
        c.changed(a);
        EXPECT_TRUE(a->instFlags & INSTANCE_BBOX_DIRTY) << c.what;
        delete a;
    }
    // The untransformed flag follows the current angle in both directions: 10 degrees clears it
    // and going back to 0 sets it again, so it isn't a record of having once been turned.
    CInstance* a = Make(0, 0, 100001);
    a->SetImageAngle(10);
    EXPECT_FALSE(a->instFlags & INSTANCE_UNTRANSFORMED);
    a->SetImageAngle(0);
    EXPECT_TRUE(a->instFlags & INSTANCE_UNTRANSFORMED);
}

// Valid slots are 0 to 11. SetAlarm hands back the value it was given even for slot 12, so its
// result doesn't tell whether anything was stored. The closing loop shows that the refused write
// did not land in another slot.
TEST_F(InstanceTest, AlarmsOutsideTheTwelveAreNotStored) {
    CInstance* a = Make(0, 0, 100001);
    EXPECT_EQ(a->GetAlarm(12), -1);
    EXPECT_EQ(a->SetAlarm(12, 7), 7);
    EXPECT_EQ(a->SetAlarm(11, 7), 7);
    EXPECT_EQ(a->GetAlarm(11), 7);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(a->alarms[i], -1);
}

// The two ids differ by 512 and share a bucket, so a lookup has to compare ids within the bucket,
// and removing one entry must leave its neighbour reachable.
TEST_F(InstanceTest, IdMapFindsInstancesUnderTheirIds) {
    CInstance* a = Make(0, 0, 100001);
    CInstance* b = Make(0, 0, 100513);  // same bucket as 100001
    EXPECT_EQ(Instance_Find(100001), a);
    EXPECT_EQ(Instance_Find(100513), b);
    EXPECT_EQ(Instance_Find(100002), nullptr);
    EXPECT_EQ(Instance_Find(-1), nullptr);
    EXPECT_EQ(Instance_Map().Count(), 2);
    // With true the map follows the id: the old key stops answering, the new one answers, and the
    // count stays 2 because the entry is moved rather than added.
    a->SetId(100005, true);
    EXPECT_EQ(Instance_Find(100005), a);
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(Instance_Map().Count(), 2);
    a->SetId(100009, false);  // the map is the caller's
    EXPECT_EQ(a->id, 100009);
    EXPECT_EQ(Instance_Find(100009), nullptr);
    EXPECT_EQ(Instance_Find(100005), a);
    delete b;  // deleting an instance takes it out of the map
    EXPECT_EQ(Instance_Find(100513), nullptr);
    // At this point a has id 100009 but is still filed under 100005. The count must reach 0 all
    // the same, so the clean-up can't depend on the field and the key agreeing.
    Instance_DeleteAll();
    EXPECT_EQ(Instance_Map().Count(), 0);
}

// The collector frees what its sweep released on a thread of its own: by then the sweep, on
// the main thread, has taken each instance out of every record the main thread keeps, so
// nothing the destructor does there touches them.
TEST_F(InstanceTest, ASweptInstanceLeavesTheMainThreadsRecordsBeforeTheCollectorFreesIt) {
    // Both are static because the replacement hook captures nothing. They outlive a single run of
    // the test, so they are set afresh below.
    static std::vector<std::thread::id> unlinkedOn;
    static void (*roomUnlink)(CRoom*, CInstance*);
    unlinkedOn.clear();
    roomUnlink = g_RoomHooks.unlink;
    // The replacement notes the calling thread and then passes the call on to the earlier hook
    // when there is one, so the room is still unlinked as usual and the checks on its list keep
    // their meaning.
    g_RoomHooks.unlink = [](CRoom* room, CInstance* inst) {
        unlinkedOn.push_back(std::this_thread::get_id());
        if (roomUnlink) roomUnlink(room, inst);
    };
    CInstance* a = Make(0, 0, 100001);
    CInstance* b = Make(0, 0, 100513);  // same bucket of the id map
    EnterRoom({a, b});
    a->ChangeObject(1);  // on both object types' lists until its depth is filed
    // What the sweep does with an unreachable instance.
    GC_ForgetObject(a);
    GCSlotTable_Release(&g_GCSlotTable, a->gcSlot);
    // The slot was handed back on the line before, so the instance must no longer claim it.
    // PreFree comes after this and does the unlinking that the next checks look at.
    a->gcSlot = -1;
    a->PreFree();
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(Instance_Find(100513), b);
    EXPECT_FALSE(Listed(plain_.instancesWithDescendants, a));
    EXPECT_FALSE(Listed(solid_.instancesWithDescendants, a));
    EXPECT_FALSE(Listed(g_StepLists.objectChanged, a));
    EXPECT_EQ(Room_FirstActive(g_RunRoom), b);
    EXPECT_EQ(b->roomNext, nullptr);
    // The number of unlinks seen before the collector thread starts. The same number after the
    // join proves that freeing on that thread never called the room hook.
    const size_t onMain = unlinkedOn.size();
    EXPECT_GE(onMain, 1u);
    GCDeferList deferred{};
    std::thread collector([a, &deferred] { a->FreeDeferred(false, &deferred); });
    // The join has to come before the deferred list is processed, because the collector thread
    // writes to that list. It also makes reading unlinkedOn afterwards free of races.
    collector.join();
    GCDeferList_Process(&deferred);
    g_RoomHooks.unlink = roomUnlink;
    EXPECT_EQ(unlinkedOn.size(), onMain);
    for (const std::thread::id& on : unlinkedOn) EXPECT_EQ(on, std::this_thread::get_id());
    EXPECT_EQ(Instance_Find(100513), b);
    EXPECT_EQ(Instance_Map().Count(), 1);
}

// ChangeObject works in two stages. The index, object, flags, depth, mask and sprite change at
// once, while the object lists keep their old state and previousObject remembers the type to
// leave. UpdateDepth completes the move and clears previousObject.
TEST_F(InstanceTest, ChangeObjectTakesTheNewTypeAndQueuesTheLists) {
    CInstance* a = Make(0, 0, 100001);
    a->ChangeObject(1);
    EXPECT_EQ(a->objectIndex, 1);
    EXPECT_EQ(a->object, &solid_);
    EXPECT_EQ(a->previousObject, &plain_);
    EXPECT_TRUE(a->instFlags & INSTANCE_OBJECT_CHANGED);
    EXPECT_TRUE(a->instFlags & INSTANCE_SOLID);
    EXPECT_EQ(a->depth, 9.0f);
    EXPECT_EQ(a->maskIndex, 0);
    EXPECT_EQ(a->spriteIndex, -1);
    EXPECT_TRUE(Listed(g_StepLists.objectChanged, a));
    EXPECT_TRUE(Listed(g_StepLists.depthChanged, a));
    // Changing to the type it already has must not queue the instance a second time, or the lists
    // would be processed twice for it.
    a->ChangeObject(1);
    EXPECT_EQ(g_StepLists.objectChanged.size(), 1u);
    // The move between object lists happens when the depth is filed.
    EXPECT_TRUE(Listed(plain_.instancesWithDescendants, a));
    a->UpdateDepth();
    EXPECT_FALSE(Listed(plain_.instancesWithDescendants, a));
    EXPECT_TRUE(Listed(solid_.instancesWithDescendants, a));
    EXPECT_EQ(a->previousObject, nullptr);

    // With layers on, changing the object leaves the depth alone: 77 survives although the new
    // type has 9, and nothing is queued for re-filing by depth.
    g_LayersMode = true;
    CInstance* b = Make(0, 0, 100002);
    b->depth = 77;
    b->ChangeObject(1);
    EXPECT_EQ(b->depth, 77.0f);
    EXPECT_FALSE(Listed(g_StepLists.depthChanged, b));
    // No type has index 42. The index is kept as given while the object pointer becomes null, so
    // code must test the pointer before using the type.
    b->ChangeObject(42);
    g_LayersMode = false;
    EXPECT_EQ(b->object, nullptr);
    EXPECT_EQ(b->objectIndex, 42);
}

// An instance of a child type is filed on its own type's list and on its parent's, which is how a
// search by the parent finds it.
TEST_F(InstanceTest, ParentTypesListTheirDescendantsInstances) {
    CObject child;
    child.name = "obj_child";
    child.index = 2;
    child.parent = &plain_;
    ObjectMap_Add(&child);
    CInstance* a = Make(0, 0, 100001, 2);
    EXPECT_TRUE(Listed(child.instancesWithDescendants, a));
    EXPECT_TRUE(Listed(plain_.instancesWithDescendants, a));
    // The child type lives on this test's stack, so the instance has to let go of it before the
    // test returns. ReleaseLinks takes the instance off the parent's list too and clears the
    // object pointer.
    a->ReleaseLinks();
    EXPECT_FALSE(Listed(plain_.instancesWithDescendants, a));
    EXPECT_EQ(a->object, nullptr);
}

// The target starts with another id, another object type and another position, so each field that
// matches the source afterwards must have come from the copy. The object type's list has to follow
// as well, not just the pointer.
TEST_F(InstanceTest, CopyTakesFieldsAndIndependentVariables) {
    CInstance* src = Make(5, 6, 100001);
    const int var = script_test::FindAlloc("hp");
    RValue ten = Real(10);
    RValue_Copy(src->GetOrAddSlot(var), &ten);
    src->SetSpeed(3);
    src->SetAlarm(2, 40);
    // Path index -1 follows no path, but after this call PathState gives a record whose fields can
    // be filled by hand for the copy to carry over.
    src->SetPath(-1, 0, 1, 0, true, 0);
    src->PathState()->pathPosition = 0.5f;
    src->PathState()->pathStartX = 99;
    src->layerId = 12;
    src->instFlags |= INSTANCE_TIMELINE_LOOP;

    CInstance* dst = CInstance::Create(0, 0, 100002, 1, true);
    dst->CopyFrom(src, true);
    EXPECT_EQ(dst->id, 100001);
    EXPECT_EQ(dst->x, 5.0f);
    EXPECT_EQ(dst->speed, 3.0f);
    EXPECT_EQ(dst->hspeed, 3.0f);
    EXPECT_EQ(dst->alarms[2], 40);
    EXPECT_EQ(dst->object, &plain_);
    EXPECT_TRUE(Listed(plain_.instancesWithDescendants, dst));
    EXPECT_EQ(dst->instFlags, src->instFlags);
    EXPECT_EQ(dst->layerId, 12);
    ASSERT_NE(dst->pathTimeline, nullptr);
    EXPECT_EQ(dst->pathTimeline->pathPosition, 0.5f);
    EXPECT_EQ(dst->pathTimeline->pathStartX, 0.0f);  // the path start is not copied
    // The source's variable is overwritten after the copy. The target still reads 10, so the two
    // hold separate values and not one shared slot.
    RValue twenty = Real(20);
    RValue_Copy(src->GetOrAddSlot(var), &twenty);
    EXPECT_EQ(dst->GetOrAddSlot(var)->val, 10.0);
    delete dst;
}

// The step lists are reset between the stages, so each check sees only what the latest call queued
// or raised.
TEST_F(InstanceTest, ActivationQueuesChangesAndRaisesTheFlags) {
    CInstance* a = Make(0, 0, 100001, 1);
    a->Deactivate();
    EXPECT_TRUE(a->instFlags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(Listed(g_StepLists.activationChanged, a));
    EXPECT_TRUE(g_StepLists.activationChangedA && g_StepLists.activationChangedB);

    g_StepLists = StepLists{};
    MarkRecorder marks;
    // Set by hand to present the instance as already filed among the deactivated ones, a state
    // that Deactivate alone does not show here. Activate must then queue it for filing back and
    // report it to the collision index.
    a->instFlags |= INSTANCE_FILED_DEACTIVATED;
    a->Activate();
    EXPECT_FALSE(a->instFlags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(Listed(g_StepLists.activationChanged, a));
    EXPECT_TRUE(Listed(MarkRecorder::Marked(), a));
    EXPECT_TRUE(g_StepLists.activationChangedA);

    g_StepLists = StepLists{};
    a->Activate();  // no change: no flags raised
    EXPECT_FALSE(g_StepLists.activationChangedA);
    g_StepLists = StepLists{};
    a->SetDeactivated(true);  // the flag only: the lists are not touched
    EXPECT_TRUE(a->instFlags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(g_StepLists.activationChangedA);
    EXPECT_TRUE(g_StepLists.activationChanged.empty());
}

// The active list runs from low depth to high. Depths 10, 10 and 5 give 100003, 100001, 100002:
// the 5 comes first and the equal pair keeps its filing order.
TEST_F(InstanceTest, DepthFilingKeepsOrderAndPutsTheLastFiledLastAmongEquals) {
    CInstance* a = Make(0, 0, 100001);
    CInstance* b = Make(0, 0, 100002);
    CInstance* c = Make(0, 0, 100003);
    a->depth = 10;
    b->depth = 10;
    c->depth = 5;
    EnterRoom({a, b, c});
    // Reads the order from the room's own links, so a broken roomNext chain shows up as a missing
    // or repeated id.
    auto order = [&] {
        std::vector<int> ids;
        for (CInstance* i = room_.activeFirst; i; i = i->roomNext) ids.push_back(i->id);
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<int>{100003, 100001, 100002}));
    EXPECT_EQ(room_.activeCount, 3);
    a->UpdateDepth();  // re-filed at an equal depth: goes after b
    EXPECT_EQ(order(), (std::vector<int>{100003, 100002, 100001}));
    c->depth = 20;
    c->UpdateDepth();
    EXPECT_EQ(order(), (std::vector<int>{100002, 100001, 100003}));
    EXPECT_EQ(room_.activeLast, c);
    EXPECT_EQ(room_.activeCount, 3);
    b->Deactivate();
    b->depth = 99;
    // sortedDepth holds the depth the instance was last filed at. It stays 10 although depth is
    // now 99, because UpdateDepth passes over a deactivated instance.
    b->UpdateDepth();  // deactivated: not re-filed
    EXPECT_EQ(b->sortedDepth, 10.0f);
}

// ---- motion ------------------------------------------------------------------------------------
TEST_F(InstanceTest, SpeedAndComponentsStayCoupled) {
    CInstance* a = Make(0, 0, 100001);
    a->SetHSpeed(3);
    a->SetVSpeed(-4);
    EXPECT_FLOAT_EQ(a->speed, 5.0f);
    EXPECT_NEAR(a->direction, 53.130102, 1e-4);
    a->SetHSpeed(0);
    a->SetVSpeed(2);
    EXPECT_EQ(a->direction, 270.0f);
    // Directions are brought into one turn: -90 becomes 270 and 450 becomes 90.
    a->SetDirection(-90);
    EXPECT_EQ(a->direction, 270.0f);
    a->SetDirection(450);
    EXPECT_EQ(a->direction, 90.0f);
    a->SetSpeed(1);
    EXPECT_EQ(a->hspeed, 0.0f);  // snapped, not -4.37e-8
    EXPECT_EQ(a->vspeed, -1.0f);
    a->SetDirection(180);
    EXPECT_EQ(a->hspeed, -1.0f);
    EXPECT_EQ(a->vspeed, 0.0f);
    // The motion is (-1, 0) here, and direction 90 at speed 1 adds (0, -1). The sum (-1, -1) has
    // length root 2 and points to 135 degrees.
    a->AddMotion(90, 1);
    EXPECT_FLOAT_EQ(a->speed, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(a->direction, 135.0f);
}

// Friction takes a fixed amount off the speed and stops at 0: 0.3 - 0.5 must not become -0.2,
// which would send the instance backwards. From 2 the same friction leaves 1.5.
TEST_F(InstanceTest, FrictionAndGravityApplyOncePerStep) {
    CInstance* a = Make(0, 0, 100001);
    a->SetSpeed(0.3f);
    a->friction = 0.5f;
    a->ApplyFrictionGravity();
    EXPECT_EQ(a->speed, 0.0f);
    EXPECT_EQ(a->hspeed, 0.0f);
    a->ApplyFrictionGravity();  // speed 0 is left alone
    EXPECT_EQ(a->speed, 0.0f);
    a->SetSpeed(2);
    a->ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(a->speed, 1.5f);
    EXPECT_FLOAT_EQ(a->hspeed, 1.5f);

    CInstance* g = Make(0, 0, 100002);
    g->gravity = 1;
    // Gravity 1 at the default direction 270 adds 1 to vspeed on each call, so three calls give 1,
    // 2 and 3.
    for (int step = 1; step <= 3; ++step) {
        g->ApplyFrictionGravity();
        EXPECT_FLOAT_EQ(g->vspeed, static_cast<float>(step));
        EXPECT_NEAR(g->hspeed, 0.0f, 1e-6);  // cos(270) in single precision is not quite 0
        EXPECT_EQ(g->direction, 270.0f);
    }
}

// Gives each path test one straight open path from (0, 0) to (100, 0) with speed factor 100. It is
// 100 long, so a speed of 10 advances the position by 0.1.
class PathTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        index_ = Path_Add();
        CPath* path = Path_Data(index_);
        // Open, so position 1 is the point (100, 0). A closed path would run back to its first
        // point and the expected end coordinates would not hold.
        path->SetClosed(false);
        path->AddPoint(0, 0, 100);
        path->AddPoint(100, 0, 100);
    }
    int index_ = -1;
};

// The fifth argument chooses between jumping to the path and starting from where the instance
// stands. With false, the instance at (50, 50) is put on the path's start at once, before any
// update.
TEST_F(PathTest, StartingPlacesTheInstanceAtTheRightEnd) {
    CInstance* a = Make(50, 50, 100001);
    a->SetPath(index_, 10, 1, 0, false, 0);
    EXPECT_EQ(a->x, 0.0f);
    EXPECT_EQ(a->pathTimeline->pathPosition, 0.0f);
    // UpdatePath returns false while the end hasn't been reached. It moves the instance itself and
    // leaves speed and hspeed at 0, so the ordinary motion of the step doesn't move it a second
    // time.
    EXPECT_FALSE(a->UpdatePath());
    EXPECT_FLOAT_EQ(a->x, 10.0f);
    EXPECT_FLOAT_EQ(a->pathTimeline->pathPosition, 0.1f);
    EXPECT_EQ(a->direction, 0.0f);
    EXPECT_EQ(a->speed, 0.0f);
    EXPECT_EQ(a->hspeed, 0.0f);

    // A negative speed travels from the end to the start, so the instance begins at position 1, x
    // 100.
    a->SetPath(index_, -10, 1, 0, false, 0);
    EXPECT_EQ(a->pathTimeline->pathPosition, 1.0f);
    EXPECT_EQ(a->x, 100.0f);
    a->UpdatePath();
    EXPECT_EQ(a->direction, 180.0f);  // the direction of travel

    // A negative scale and an index with no path behind it both leave the path index at -1, so no
    // path is followed.
    a->SetPath(index_, 10, -1, 0, false, 0);
    EXPECT_EQ(a->pathTimeline->pathIndex, -1);
    a->SetPath(index_ + 5, 10, 1, 0, false, 0);
    EXPECT_EQ(a->pathTimeline->pathIndex, -1);

    // The step stays 10 pixels even at scale 2, since the speed counts real distance and not
    // distance on the unscaled path. Turned by 90 degrees, the instance goes from (7, 8) to (7,
    // -2).
    CInstance* r = Make(7, 8, 100002);
    r->SetPath(index_, 10, 2, 90, true, 0);  // relative: stays, rotated and scaled
    EXPECT_EQ(r->x, 7.0f);
    r->UpdatePath();
    EXPECT_NEAR(r->x, 7.0f, 1e-4);
    EXPECT_NEAR(r->y, 8.0f - 10.0f, 1e-4);  // 90 degrees turns +x into -y
}

TEST_F(PathTest, EachEndActionAtTheEnd) {
    struct Case {
        int action;
        float position, x, speed;
        int index;
    };
    // Each row starts at 0.9 with speed 30, so the step would reach 1.2. Stopping clamps to 1;
    // restarting and continuing keep the extra 0.2, the latter measured from x 100 and so giving
    // 120; reversing folds 1.2 back to 0.8 and negates the speed.
    const Case cases[] = {
        {0, 1.0f, 100, 30, 0},      // stop
        {1, 0.2f, 20, 30, 0},       // restart
        {2, 0.2f, 120, 30, 0},      // continue from the end
        {3, 0.8f, 80, -30, 0},      // reverse
        {7, 1.0f, 100, 30, 0},      // unknown: stop at the end
    };
    for (const Case& c : cases) {
        CInstance* a = CInstance::Create(0, 0, 100001, 0, false);
        a->SetPath(index_, 30, 1, 0, true, c.action);
        a->PathState()->pathPosition = 0.9f;
        // True reports that an end was reached, whichever action follows, so the result can't be
        // read as the path having stopped. Only pathIndex -1 tells that.
        EXPECT_TRUE(a->UpdatePath()) << c.action;
        EXPECT_NEAR(a->pathTimeline->pathPosition, c.position, 1e-5) << c.action;
        EXPECT_NEAR(a->x, c.x, 1e-3) << c.action;
        EXPECT_EQ(a->pathTimeline->pathSpeed, c.speed) << c.action;
        const bool stopped = c.action == 0 || c.action == 7;
        EXPECT_EQ(a->pathTimeline->pathIndex, stopped ? -1 : c.index) << c.action;
        delete a;
    }
}

// The mirror of reversing at the far end: 0.1 - 0.3 gives -0.2, which folds to 0.2 while the speed
// turns from -30 to 30.
TEST_F(PathTest, ReverseAtTheStartAndZeroSpeedStay) {
    CInstance* a = Make(0, 0, 100001);
    a->SetPath(index_, -30, 1, 0, true, 3);
    a->PathState()->pathPosition = 0.1f;
    EXPECT_TRUE(a->UpdatePath());
    EXPECT_NEAR(a->pathTimeline->pathPosition, 0.2f, 1e-5);
    EXPECT_EQ(a->pathTimeline->pathSpeed, 30.0f);

    CInstance* z = Make(0, 0, 100002);
    z->SetPath(index_, 0, 1, 0, false, 0);
    EXPECT_FALSE(z->UpdatePath());
    EXPECT_EQ(z->x, 0.0f);
    EXPECT_EQ(z->pathTimeline->pathPosition, 0.0f);
    z->PathState()->pathScale = 0;  // would divide by zero
    EXPECT_FALSE(z->UpdatePath());
    EXPECT_FALSE(std::isnan(z->x));
}

TEST_F(PathTest, SpeedFactorsAndSmoothCurvesAreFollowed)
{
    // The factor at the current place scales each step: 50 halves it, 200 doubles it.
    struct Case {
        // Each point is x, y and speed factor. In the last row the factor rises from 20 to 100
        // along the path, but the step uses the one at its start: 10 x 20 / 100 = 2.
        std::vector<std::array<float, 3>> points;
        float x;  // after one step of speed 10 from the start
    } cases[] = {
        {{{0, 0, 50}, {100, 0, 50}}, 5},
        {{{0, 0, 200}, {100, 0, 200}}, 20},
        {{{0, 0, 20}, {100, 0, 100}}, 2},
    };
    for (const Case& c : cases) {
        const int index = Path_Add();
        CPath* path = Path_Data(index);
        path->SetClosed(false);
        for (const auto& p : c.points) path->AddPoint(p[0], p[1], p[2]);
        CInstance* a = CInstance::Create(0, 0, 100001, 0, false);
        a->SetPath(index, 10, 1, 0, false, 0);
        a->UpdatePath();
        // Applies hspeed and vspeed as a step would after the path update. If UpdatePath left a
        // speed behind, this would move the instance too far and the expected x would fail.
        a->SetPosition(a->x + a->hspeed, a->y + a->vspeed);
        EXPECT_FLOAT_EQ(a->x, c.x) << c.points.size();
        delete a;
    }

    // A smooth closed square is followed along its curve, which never passes its corners.
    const int loop = Path_Add();
    CPath* path = Path_Data(loop);
    path->SetKind(1);
    for (const auto& p : {std::array<float, 2>{0, 0}, {100, 0}, {100, 100}, {0, 100}}) path->AddPoint(p[0], p[1], 100);
    CInstance* b = Make(-50, -50, 100002);
    b->SetPath(loop, 10, 1, 0, false, 0);
    EXPECT_EQ(b->x, path->GetComputedPoint(0)->x);
    EXPECT_EQ(b->y, path->GetComputedPoint(0)->y);
    for (int step = 1; step <= 20; ++step) {
        b->UpdatePath();
        b->SetPosition(b->x + b->hspeed, b->y + b->vspeed);
        float x = 0, y = 0, speed = 0;
        // Asks the path for the point at the position the instance reports, so the check ties its
        // coordinates to its own place on the curve and needs no fixed numbers.
        path->GetPosition(b->pathTimeline->pathPosition, &x, &y, &speed);
        EXPECT_NEAR(b->x, x, 1e-3) << step;
        EXPECT_NEAR(b->y, y, 1e-3) << step;
        EXPECT_GT(std::hypot(b->x - 100, b->y), 10) << step;  // the corner is cut
    }
}

// ---- bounding boxes and collision tests ---------------------------------------------------------
std::vector<float> Box(CInstance* i) {
    if (i->instFlags & INSTANCE_BBOX_DIRTY) i->ComputeBoundingBox(false);
    return {i->bbox[0], i->bbox[1], i->bbox[2], i->bbox[3]};
}

TEST_F(InstanceTest, BoxFollowsScaleRotationAndThePixelGrid) {
    CInstance* a = Make(10, 20, 100001);
    EXPECT_EQ(Box(a), (std::vector<float>{10, 20, 26, 36}));
    g_CollisionInclusiveBoxes = true;
    // Changing the global switch doesn't mark existing instances, so the box has to be marked by
    // hand before the inclusive edges 25 and 35 can appear.
    a->instFlags |= INSTANCE_BBOX_DIRTY;
    EXPECT_EQ(Box(a), (std::vector<float>{10, 20, 25, 35}));
    g_CollisionInclusiveBoxes = false;
    // The sprite's origin is at its left edge, so mirroring puts the box on the other side of the
    // position: 10 - 16 = -6 up to 10. Left stays the smaller number.
    a->SetImageXScale(-1);
    EXPECT_EQ(Box(a), (std::vector<float>{-6, 20, 10, 36}));
    a->SetImageXScale(2);
    a->SetImageYScale(0.5f);
    EXPECT_EQ(Box(a), (std::vector<float>{10, 20, 42, 28}));
    a->SetImageYScale(1);
    a->SetImageXScale(1);
    // A quarter turn carries the width upwards and the height to the right, so the box spans x 10
    // to 26 and y 20 - 16 = 4 to 20.
    a->SetImageAngle(90);
    std::vector<float> r = Box(a);
    EXPECT_NEAR(r[0], 10, 1e-4);
    EXPECT_NEAR(r[1], 4, 1e-4);
    EXPECT_NEAR(r[2], 26, 1e-4);
    EXPECT_NEAR(r[3], 20, 1e-4);
    a->SetImageAngle(45);
    r = Box(a);
    EXPECT_NEAR(r[2] - r[0], 16 * std::sqrt(2.0f), 1e-3);

    CInstance* none = Make(7, 8, 100002, 1);
    none->maskIndex = -1;
    // The precise flag is raised first so that its removal can be seen. With neither mask nor
    // sprite the box shrinks to the position, and even a point exactly there misses.
    none->instFlags |= INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE;
    EXPECT_EQ(Box(none), (std::vector<float>{7, 8, 7, 8}));
    EXPECT_FALSE(none->instFlags & INSTANCE_PRECISE);
    EXPECT_FALSE(none->CollidePoint(7, 8, false));
}

TEST_F(InstanceTest, AreaTestsTreatEdgesAsTheBoxSays) {
    CInstance* a = Make(10, 20, 100001);
    struct Case {
        const char* what;
        bool (*test)(CInstance*);
        bool expected;
    };
    // The box is 10 to 26 by 20 to 36, with the left edge inside and the right edge outside. The
    // corner-miss ellipse has centre (6, 11) and radii 6 and 11; the corner (10, 20) gives 16/36 +
    // 81/121, about 1.11, which is beyond 1.
    const Case cases[] = {
        {"left edge", [](CInstance* i) { return i->CollidePoint(10, 25, false); }, true},
        {"right edge", [](CInstance* i) { return i->CollidePoint(26, 25, false); }, false},
        {"inside", [](CInstance* i) { return i->CollidePoint(25.9f, 35.9f, false); }, true},
        {"rect overlapping", [](CInstance* i) { return i->CollideRectangle(0, 0, 11, 21, false); }, true},
        {"rect touching right", [](CInstance* i) { return i->CollideRectangle(26, 20, 30, 30, false); }, false},
        {"rect reversed corners", [](CInstance* i) { return i->CollideRectangle(30, 30, 20, 25, false); }, true},
        {"line through", [](CInstance* i) { return i->CollideLine(0, 0, 40, 56, false); }, true},
        {"line above", [](CInstance* i) { return i->CollideLine(0, 0, 40, 18, false); }, false},
        {"line passing a corner", [](CInstance* i) { return i->CollideLine(0, 30, 20, 50, false); }, false},
        {"ellipse around", [](CInstance* i) { return i->CollideEllipse(0, 10, 40, 50, false); }, true},
        {"ellipse corner miss", [](CInstance* i) { return i->CollideEllipse(0, 0, 12, 22, false); }, false},
        {"ellipse corner hit", [](CInstance* i) { return i->CollideEllipse(0, 0, 22, 32, false); }, true},
        {"thin ellipse as rectangle", [](CInstance* i) { return i->CollideEllipse(10.2f, 0, 9.8f, 40, false); }, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(a), c.expected) << c.what;
    a->instFlags |= INSTANCE_DESTROYED;
    // The same rows run again, including those that hit before, so the destroyed flag has to win
    // over geometry in every kind of test.
    for (const Case& c : cases) EXPECT_FALSE(c.test(a)) << c.what << " (destroyed)";
}

// Boxes 0 to 16 and 16 to 32 share only an edge, which isn't an overlap, while c starts at 15 and
// so overlaps both. An instance never collides with itself.
TEST_F(InstanceTest, InstancesWhoseBoxesTouchDoNotCollide) {
    CInstance* a = Make(0, 0, 100001);
    CInstance* b = Make(16, 0, 100002);
    CInstance* c = Make(15, 15, 100003);
    EXPECT_FALSE(Collision_Instance(a, b, true));
    EXPECT_TRUE(Collision_Instance(a, c, true));
    EXPECT_TRUE(Collision_Instance(c, b, true));
    EXPECT_FALSE(Collision_Instance(a, a, true));
    g_CollisionInclusiveBoxes = true;  // inclusive pixel edges with a tolerance of 1
    a->instFlags |= INSTANCE_BBOX_DIRTY;
    b->instFlags |= INSTANCE_BBOX_DIRTY;
    EXPECT_FALSE(Collision_Instance(a, b, true));  // adjacent pixels
    // SetPosition marks b's box itself. The inclusive boxes are then 0 to 15 and 15 to 30, which
    // share column 15.
    b->SetPosition(15, 0);
    EXPECT_TRUE(Collision_Instance(a, b, true));  // one shared column
    c->instFlags |= INSTANCE_DESTROYED;
    EXPECT_FALSE(Collision_Instance(a, c, true));
}

TEST_F(InstanceTest, RotatedRectangleSpritesTestTheTurnedBox) {
    sprite_.rotatedRect = true;
    CInstance* a = Make(100, 100, 100001);
    // With the origin in the middle of the 16x16 sprite the square turns about (100, 100). Its
    // corners then reach 8 x root 2, about 11.3, from there along the axes, which leaves the
    // corners of the upright box empty.
    sprite_.xOrigin = sprite_.yOrigin = 8;
    a->SetImageAngle(45);
    a->ComputeBoundingBox(false);
    // A corner of the axis-aligned box lies outside the turned square.
    EXPECT_FALSE(a->CollidePoint(a->bbox[0] + 0.5f, a->bbox[1] + 0.5f, false));
    EXPECT_TRUE(a->CollidePoint(100, 100, false));
    float corners[8];
    a->GetRotatedBox(corners);
    // Eight numbers are four corner points as x, y pairs, in order around the shape. This unit
    // square lies far from the turned one near (100, 100).
    const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    EXPECT_FALSE(OBB_Overlap(corners, square));
    EXPECT_TRUE(OBB_Overlap(corners, corners));
    EXPECT_TRUE(OBB_OverlapLine(corners, 90, 90, 110, 110));
    EXPECT_FALSE(OBB_OverlapEllipse(corners, 0, 0, 5, 3));
    EXPECT_TRUE(OBB_OverlapEllipse(corners, 100, 100, 5, 3));
}

TEST_F(InstanceTest, PreciseTestsAskTheSpriteMask) {
    sprite_.precise = true;
    static int calls;
    calls = 0;
    // The replacement counts its calls and reports a miss, so a false result together with one
    // call shows that the mask overruled the box. Without the precise argument the box answers
    // alone and the count stays 0.
    g_SpriteMaskTests.collidePoint = [](CSprite*, int, const float*, int, int, float, float, float, int, int) {
        ++calls;
        return false;
    };
    CInstance* a = Make(10, 20, 100001);
    EXPECT_TRUE(a->CollidePoint(12, 22, false));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(a->CollidePoint(12, 22, true));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace instance_test

namespace instance_test {
namespace {

// The pair test reaches the sprites' own masks: boxes that overlap only where the mask is
// empty do not collide, with either kind of box.
TEST_F(InstanceTest, InstancePairsTestTheSpriteMasks) {
    sprite_.precise = true;
    // One byte per pixel of the 16x16 sprite, with index 0 at the top left.
    std::vector<uint8_t> mask(16 * 16, 0);
    mask[0] = 1;  // only the top-left pixel is solid
    sprite_.masks = {mask};
    sprite_.masksReady = true;
    struct Case {
        bool inclusive;
        float bx, by;
        bool hit;
    } cases[] = {
        {false, 10, 20, true}, {false, 25, 35, false}, {false, 10.5f, 20.5f, true},
        {true, 10, 20, true},  {true, 25, 35, false},  {true, 11, 20, false},
    };
    for (const Case& c : cases) {
        // Set before the instances are made, so their boxes are computed under the rule of this
        // row.
        g_CollisionInclusiveBoxes = c.inclusive;
        CInstance* a = Make(10, 20, 100001);
        CInstance* b = Make(c.bx, c.by, 100002);
        EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << c.bx << "," << c.by << (c.inclusive ? " inclusive" : "");
        // The box alone would have said yes.
        EXPECT_TRUE(a->CollideRectangle(b->bbox[0], b->bbox[1], b->bbox[2], b->bbox[3], false));
        Instance_DeleteAll();
    }
    g_CollisionInclusiveBoxes = false;
}

// Sprite pairs are tested where the instances are, not at rounded positions.
TEST_F(InstanceTest, PairTestsGetTheInstancesOwnPositions) {
    sprite_.precise = true;
    static float seen[4];
    // Keeps the two positions the pair test passes on. Rounding would have turned 10.4 into 10 and
    // 20.6 into 21, so fractional inputs are what make the check meaningful.
    g_SpriteMaskTests.collideSprite = [](CSprite*, int, const float*, float xa, float ya, float, float, float, CSprite*,
                                         int, const float*, float xb, float yb, float, float, float, bool) {
        seen[0] = xa, seen[1] = ya, seen[2] = xb, seen[3] = yb;
        return true;
    };
    CInstance* a = Make(10.4f, 20.6f, 100001);
    CInstance* b = Make(12.5f, 21.25f, 100002);
    EXPECT_TRUE(Collision_Instance(a, b, true));
    EXPECT_FLOAT_EQ(seen[0], 10.4f);
    EXPECT_FLOAT_EQ(seen[1], 20.6f);
    EXPECT_FLOAT_EQ(seen[2], 12.5f);
    EXPECT_FLOAT_EQ(seen[3], 21.25f);
}

}  // namespace
}  // namespace instance_test

namespace instance_test {
namespace {

// A nine-slice sprite's box goes through its slices: an edge inside the middle stretches
// with the middle, an edge inside a corner slice keeps its place.
TEST_F(InstanceTest, NineSliceSpritesMapTheirBoxThroughTheSlices) {
    sprite_.bboxLeft = 1;
    sprite_.bboxTop = 1;
    sprite_.bboxRight = 12;  // right edge 13, in the middle
    sprite_.bboxBottom = 12;
    sprite_.SetNineSlice(new SpriteNineSlice());
    // Slices of 2 on each side leave a middle of 12 source pixels. The left edge at 1 falls in a
    // fixed slice and the right edge at 13 falls in the stretched one, so a single box covers both
    // rules.
    sprite_.nineSlice->left = sprite_.nineSlice->top = sprite_.nineSlice->right = sprite_.nineSlice->bottom = 2;
    struct Case {
        bool enabled;
        float angle;
        float box[4];
    } cases[] = {
        // 16 wide drawn 32 wide: the middle is 28; 13 maps to 2 + 11 / 12 x 28.
        {true, 0, {11, 21, 10 + 2 + 28.0f * 11 / 12, 20 + 2 + 28.0f * 11 / 12}},
        {false, 0, {12, 22, 36, 46}},
        // A half turn mirrors the mapped box about the position.
        {true, 180, {10 - (2 + 28.0f * 11 / 12), 20 - (2 + 28.0f * 11 / 12), 9, 19}},
    };
    for (const Case& c : cases) {
        sprite_.nineSlice->enabled = c.enabled;
        CInstance* a = Make(10, 20, 100001);
        // Scale and angle are written straight to the fields, past the setters that would mark the
        // box, so the box is computed explicitly below.
        a->imageXScale = a->imageYScale = 2;
        a->imageAngle = c.angle;
        a->ComputeBoundingBox(false);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(a->bbox[i], c.box[i], 1e-3) << c.enabled << " " << c.angle << " " << i;
        Instance_DeleteAll();
    }
}

}  // namespace
}  // namespace instance_test
