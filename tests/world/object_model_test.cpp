// Object types, event lists, time lines and event names: the tables the frame step reads.
#include <algorithm>
#include <vector>

#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class ObjectModelTest : public WorldTest {};

TEST_F(ObjectModelTest, EventKeySignExtendsTheSubtype)
{
    EXPECT_EQ(Event_Key(3, 2), (int64_t{3} << 32) | 2);
    EXPECT_EQ(static_cast<uint64_t>(Event_Key(7, -1)), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Event_KeyType(Event_Key(4, 12)), 4);
    EXPECT_EQ(Event_KeySubtype(Event_Key(4, 12)), 12);
}

TEST_F(ObjectModelTest, NearerAncestorWinsAndOwnEventsStayOwn)
{
    // G <- P <- C (C's parent P, P's parent G), listed child first so order cannot matter.
    GameDataWriter w;
    w.AddObject(Obj("C", {{3, 0}}, 1));
    w.AddObject(Obj("P", {{3, 0}, {3, 1}}, 2));
    w.AddObject(Obj("G", {{3, 0}, {3, 1}, {3, 2}}));
    Load(w);
    CObject* c = Object_Find(0);
    CObject* p = Object_Find(1);
    CObject* g = Object_Find(2);
    EXPECT_EQ(c->GetEvent(3, 0), c->GetOwnEvent(3, 0));
    EXPECT_EQ(c->GetEvent(3, 1), p->GetEvent(3, 1));
    EXPECT_EQ(c->GetEvent(3, 2), g->GetEvent(3, 2));
    EXPECT_EQ(c->GetOwnEvent(3, 1), nullptr);
    EXPECT_TRUE(c->InheritsFrom(2));
    EXPECT_FALSE(c->InheritsFrom(0));  // not itself
    EXPECT_FALSE(g->InheritsFrom(0));
    EXPECT_TRUE(c->IsOrDescendsFrom(0));
    // Removing inherited events and inheriting again gives the same map.
    c->RemoveInheritedEvents();
    EXPECT_EQ(c->events.Count(), 1);
    c->InheritParentEvents();
    EXPECT_EQ(c->GetEvent(3, 2), g->GetEvent(3, 2));
}

TEST_F(ObjectModelTest, CollisionEventsExpandOverTheOtherObjectsDescendants)
{
    // A collides with P; P has children Q and R, Q has child S; B is a child of A. A also
    // defines its own collision with R.
    GameDataWriter w;
    w.AddObject(Obj("A", {{4, 1}, {4, 3}}));  // 0
    w.AddObject(Obj("P", {}));                // 1
    w.AddObject(Obj("Q", {}, 1));             // 2
    w.AddObject(Obj("R", {}, 1));             // 3
    w.AddObject(Obj("S", {}, 2));             // 4
    w.AddObject(Obj("B", {}, 0));             // 5
    Load(w);
    CObject* a = Object_Find(0);
    CEvent* withP = a->GetEvent(4, 1);
    EXPECT_EQ(a->GetEvent(4, 2), withP);
    EXPECT_EQ(a->GetEvent(4, 4), withP);
    EXPECT_NE(a->GetEvent(4, 3), withP);  // its own wins
    CObject* b = Object_Find(5);
    for (int other : {1, 2, 3, 4}) EXPECT_EQ(b->GetEvent(4, other), a->GetEvent(4, other)) << other;
    Object_BuildEventLists();
    // Collisions have no lists; the objects are marked, and no pair set without physics.
    EXPECT_EQ(g_EventObjectCounts[4][1], 0);
    EXPECT_TRUE(a->flags & OBJECT_HAS_COLLISION);
    EXPECT_TRUE(Object_Find(1)->flags & OBJECT_HAS_COLLISION);
    EXPECT_TRUE(g_CollisionPairs.empty());
}

TEST_F(ObjectModelTest, EventListsHoldObjectsWithTheEventOwnOrInherited)
{
    GameDataWriter w;
    w.AddObject(Obj("parent", {{3, 0}, {8, 77}, {8, 78}, {2, 12}}));
    w.AddObject(Obj("child", {}, 0));
    w.AddObject(Obj("other", {{3, 1}}));
    Load(w);
    Object_BuildEventLists();
    ASSERT_EQ(g_EventObjectCounts[3][0], 2);
    EXPECT_EQ(g_EventObjectLists[3][0].objectIndexes[0], 0);
    EXPECT_EQ(g_EventObjectLists[3][0].objectIndexes[1], 1);
    EXPECT_EQ(g_EventObjectCounts[3][1], 1);
    EXPECT_EQ(g_EventObjectCounts[8][77], 2);
    EXPECT_EQ(g_EventObjectCounts[8][78], 0);  // beyond the draw range
    EXPECT_EQ(g_EventObjectCounts[2][12], 2);
}

TEST_F(ObjectModelTest, PhysicsObjectsBuildOnePairPerCollidingCouple)
{
    GameDataWriter w;
    pwtest::ObjectDef a = Obj("a", {{4, 1}, {4, 0}});
    a.physicsEnabled = true;
    w.AddObject(a);
    w.AddObject(Obj("b", {{4, 0}}));
    Load(w);
    Object_BuildEventLists();
    EXPECT_EQ(g_CollisionPairs.size(), 2u);  // (0,1) once, and (0,0)
    EXPECT_TRUE(g_CollisionPairs.count(1));   // (0 << 32) | 1
    EXPECT_TRUE(g_CollisionPairs.count(0));
}

TEST_F(ObjectModelTest, ObjectAddAfterLoadingFollowsTheInternalObject)
{
    GameDataWriter w;
    for (int i = 0; i < 3; ++i) w.AddObject(Obj("o" + std::to_string(i), {}));
    Load(w);
    EXPECT_EQ(g_InternalObjectIndex, 3);
    EXPECT_EQ(Object_Add(), 4);
    EXPECT_STREQ(Object_Name(4), "__TWInternalObject__4");
    EXPECT_EQ(Object_FindByName("o2"), 2);
    EXPECT_EQ(Object_FindByName("O2"), -1);
    EXPECT_TRUE(Object_Delete(2));
    EXPECT_TRUE(Object_Delete(2));
    EXPECT_FALSE(Object_Exists(2));
}

// A deleted object's children lose it as they would by a change of parent: no parent, none of
// its events. Its event records live on until every object goes, for one may be running.
TEST_F(ObjectModelTest, ChildrenOfADeletedParentLoseItsEventsWhileItsRecordsLive)
{
    GameDataWriter w;
    w.AddObject(Obj("P", {{3, 0}, {7, 4}}));
    w.AddObject(Obj("C", {{3, 1}}, 0));
    Load(w);
    CObject* c = Object_Find(1);
    std::vector<CEvent*> inherited;
    for (auto [type, subtype] : {std::pair{3, 0}, std::pair{7, 4}}) {
        inherited.push_back(c->GetEvent(type, subtype));
        ASSERT_NE(inherited.back(), nullptr);
    }
    EXPECT_TRUE(Object_Delete(0));
    EXPECT_FALSE(Object_Exists(0));
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->parentIndex, -1);
    EXPECT_EQ(c->GetEvent(3, 0), nullptr);
    EXPECT_EQ(c->GetEvent(7, 4), nullptr);
    EXPECT_NE(c->GetOwnEvent(3, 1), nullptr);
    for (CEvent* e : inherited) EXPECT_EQ(e->owner, 0);  // a freed record is caught here by the sanitizer build
}

// Re-parenting at run time moves the instances of the object and of its descendants, those made
// before and after, from the old ancestors' lists to the new ones'; a parent index that names
// no object leaves no parent behind.
TEST_F(ObjectModelTest, ReparentingMovesInstancesBetweenAncestors)
{
    GameDataWriter w;
    w.AddObject(Obj("P", {}));     // 0
    w.AddObject(Obj("H", {}));     // 1
    w.AddObject(Obj("C", {}, 0));  // 2
    w.AddObject(Obj("D", {}, 2));  // 3
    pwtest::RoomDef room;
    room.instances = {Inst(0, 100001), Inst(2, 100002), Inst(3, 100003)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 200000;
    Load(w);
    StartGame();
    ASSERT_NE(g_RunRoom, nullptr);
    auto ids = [](int target) {
        std::vector<int> out;
        InstanceIterator it;
        it.Init(target, nullptr, nullptr);
        for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) out.push_back(inst->id);
        std::sort(out.begin(), out.end());
        return out;
    };
    CObject* c = Object_Find(2);
    struct Step {
        int parent;
        CObject* record;
        std::vector<int> underP, underH;
    } steps[] = {
        {1, Object_Find(1), {100001}, {100002, 100003, 200001}},
        {-1, nullptr, {100001}, {}},
        {0, Object_Find(0), {100001, 100002, 100003, 200001, 200002, 200003}, {}},
        {1000000, nullptr, {100001}, {}},
    };
    int made = 0;
    for (const Step& s : steps) {
        c->SetParent(s.parent);
        // One more instance of D, made under the new parent.
        ASSERT_NE(Command_CreateInstanceDepth(3, 0, 0, 0), nullptr);
        ++made;
        EXPECT_EQ(c->parentIndex, s.parent);
        EXPECT_EQ(c->parent, s.record) << s.parent;
        EXPECT_EQ(Object_Find(0)->children.Count(), s.parent == 0 ? 1 : 0) << s.parent;
        EXPECT_EQ(Object_Find(1)->children.Count(), s.parent == 1 ? 1 : 0) << s.parent;
        EXPECT_EQ(ids(0), s.underP) << s.parent;
        EXPECT_EQ(ids(1), s.underH) << s.parent;
        EXPECT_EQ(ids(2).size(), static_cast<size_t>(2 + made)) << s.parent;
    }
}

// Re-parenting at run time re-links every map the parent chain reaches: the object and its
// descendants inherit from the new ancestors only, collision events on an ancestor cover the
// object from the new side only (in the colliding object and its children alike), and the
// child of a deleted object is left with no parent and none of its events.
TEST_F(ObjectModelTest, ReparentingRelinksInheritedAndCollisionEvents)
{
    GameDataWriter w;
    w.AddObject(Obj("P", {{3, 0}, {2, 0}}));   // 0
    w.AddObject(Obj("H", {{3, 1}}));           // 1
    w.AddObject(Obj("C", {{8, 0}}, 0));        // 2
    w.AddObject(Obj("D", {}, 2));              // 3
    w.AddObject(Obj("Y", {{4, 1}}));           // 4: collides with H
    w.AddObject(Obj("Z", {{4, 0}, {4, 3}}));   // 5: collides with P, and with D on its own
    w.AddObject(Obj("W", {}, 4));              // 6: Y's child
    w.AddObject(Obj("G", {{7, 10}}));          // 7
    w.AddObject(Obj("Q", {}, 7));              // 8: G's child, G deleted below
    Load(w);
    CObject* p = Object_Find(0);
    CObject* h = Object_Find(1);
    CObject* c = Object_Find(2);
    CObject* y = Object_Find(4);
    CObject* z = Object_Find(5);
    CEvent* orphaned = Object_Find(8)->GetEvent(7, 10);
    ASSERT_NE(orphaned, nullptr);
    EXPECT_TRUE(Object_Delete(7));
    EXPECT_EQ(Object_Find(8)->parentIndex, -1);
    EXPECT_EQ(Object_Find(8)->parent, nullptr);
    EXPECT_EQ(Object_Find(8)->GetEvent(7, 10), nullptr);
    CEvent* const pStep = p->GetEvent(3, 0);
    CEvent* const pAlarm = p->GetEvent(2, 0);
    CEvent* const hStep = h->GetEvent(3, 1);
    CEvent* const cDraw = c->GetEvent(8, 0);
    CEvent* const yWithH = y->GetEvent(4, 1);
    CEvent* const zWithP = z->GetEvent(4, 0);
    CEvent* const zWithD = z->GetEvent(4, 3);
    ASSERT_NE(zWithD, zWithP);
    struct Step {
        int parent;
        CEvent *step0, *alarm, *step1;  // what C and D run
        CEvent *yWithC, *zWithC;        // Y's (and W's) and Z's collision with C and with D
    } steps[] = {
        {1, nullptr, nullptr, hStep, yWithH, nullptr},
        {-1, nullptr, nullptr, nullptr, nullptr, nullptr},
        {0, pStep, pAlarm, nullptr, nullptr, zWithP},
        {1, nullptr, nullptr, hStep, yWithH, nullptr},
    };
    for (const Step& s : steps) {
        c->SetParent(s.parent);
        for (int index : {2, 3}) {
            CObject* o = Object_Find(index);
            EXPECT_EQ(o->GetEvent(3, 0), s.step0) << s.parent << " " << index;
            EXPECT_EQ(o->GetEvent(2, 0), s.alarm) << s.parent << " " << index;
            EXPECT_EQ(o->GetEvent(3, 1), s.step1) << s.parent << " " << index;
            EXPECT_EQ(o->GetEvent(8, 0), cDraw) << s.parent << " " << index;
            for (int collider : {4, 6})
                EXPECT_EQ(Object_Find(collider)->GetEvent(4, index), s.yWithC) << s.parent << " " << collider << " " << index;
        }
        EXPECT_EQ(z->GetEvent(4, 2), s.zWithC) << s.parent;
        EXPECT_EQ(z->GetEvent(4, 3), zWithD) << s.parent;  // its own event wins over the expansion
        EXPECT_EQ(z->GetEvent(4, 0), zWithP) << s.parent;
        EXPECT_EQ(y->GetEvent(4, 1), yWithH) << s.parent;
        EXPECT_EQ(Object_Find(8)->GetEvent(7, 10), nullptr) << s.parent;
        // Nothing else is left over from an earlier parent.
        EXPECT_EQ(c->events.Count(), 1 + (s.step0 ? 2 : 0) + (s.step1 ? 1 : 0)) << s.parent;
        EXPECT_EQ(y->events.Count(), 1 + (s.yWithC ? 2 : 0)) << s.parent;
        EXPECT_EQ(z->events.Count(), 2 + (s.zWithC ? 1 : 0)) << s.parent;
    }
    Object_Find(8)->SetParent(1);
    EXPECT_EQ(Object_Find(8)->GetEvent(7, 10), nullptr);
    EXPECT_EQ(Object_Find(8)->GetEvent(3, 1), hStep);
}

// ---- time lines ----------------------------------------------------------------------------------

TEST_F(ObjectModelTest, TimeLineMomentsStayOrderedAndSearchesAnswer)
{
    CTimeLine line;
    for (int step : {30, 10, 20}) line.AddScriptMoment(step, step);
    ASSERT_EQ(line.GetMomentCount(), 3);
    EXPECT_EQ(line.GetMomentTime(0), 10);
    EXPECT_EQ(line.GetMomentTime(2), 30);
    line.AddScriptMoment(20, 99);  // existing step: unchanged
    EXPECT_EQ(line.GetMomentCount(), 3);
    EXPECT_EQ(line.GetMomentEvent(1).script, 20);
    line.SetMomentScript(20, 99);
    EXPECT_EQ(line.GetMomentEvent(1).script, 99);
    struct Case {
        double position;
        int firstAtOrAfter, lastAtOrBefore;
    };
    for (const Case& c : {Case{25, 2, 1}, Case{5, 0, -1}, Case{35, 3, 2}, Case{10, 0, 0}}) {
        EXPECT_EQ(line.FindFirstAtOrAfter(c.position), c.firstAtOrAfter) << c.position;
        EXPECT_EQ(line.FindLastAtOrBefore(c.position), c.lastAtOrBefore) << c.position;
    }
    line.ClearMoment(15);  // no such step
    EXPECT_EQ(line.GetMomentEvent(0).script, 10);
    line.ClearMoment(10);
    EXPECT_EQ(line.GetMomentCount(), 3);  // the length is kept
    EXPECT_EQ(line.GetMomentTime(0), 20);
    EXPECT_EQ(line.GetMomentEvent(0).script, 99);
    EXPECT_TRUE(line.GetMomentEvent(2).IsEmpty());
    EXPECT_EQ(line.GetMomentTime(2), 30);
    EXPECT_EQ(CTimeLine().FindFirstAtOrAfter(3), 0);
}

TEST_F(ObjectModelTest, DeletingATimeLineEmptiesOnlyItsSlot)
{
    for (int i = 0; i < 3; ++i) TimeLine_Add();
    TimeLine_Data(1)->AddScriptMoment(4, 7);
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_FALSE(TimeLine_Exists(0));
    EXPECT_STREQ(TimeLine_Name(0), "<undefined>");
    EXPECT_STREQ(TimeLine_Name(1), "__newtimeline1");
    EXPECT_STREQ(TimeLine_Name(2), "__newtimeline2");
    EXPECT_EQ(TimeLine_Data(1)->GetMomentEvent(0).script, 7);
    EXPECT_EQ(TimeLine_Find("__newtimeline1"), 1);
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_CountLive(), 2);
    EXPECT_FALSE(TimeLine_Delete(0));
    EXPECT_TRUE(TimeLine_Delete(2));
    EXPECT_EQ(TimeLine_Add(), 3);  // a new time line never takes a deleted one's handle
    TimeLine_Shutdown();
    EXPECT_EQ(TimeLine_Count(), 0);
    EXPECT_EQ(TimeLine_CountLive(), 0);
    EXPECT_EQ(TimeLine_Add(), 0);  // the table works again after a shut-down
    EXPECT_EQ(TimeLine_CountLive(), 1);
    TimeLine_FreeAll();
}

// ---- names ----------------------------------------------------------------------------------------

TEST_F(ObjectModelTest, EventNames)
{
    GameDataWriter w;
    w.AddObject(Obj("obj_wall", {}));
    Load(w);
    struct Case {
        int type, subtype;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"},
        {4, 0, " Step Eventobj_wall"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 1, "Keyboard Event for <any key> Key"},
        {9, 100, "Key Press Event for Keypad-4 Key"},
        {10, 115, "Key Release Event for F4 Key"},
        {10, 200, "Key Release Event for <unknown> Key"},
        {6, 22, "Mouse Event for Joystick 1 Button 2"},
        {6, 40, "Mouse Event for Joystick 2 Button 5"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, 12, "Mouse Event for <unknown>"},
        {7, 4, "Other Event: Room Start"},
        {7, 13, "Other Event: User Defined 3"},
        {7, 44, "Other Event: Outside View 4"},
        {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},
        {8, 0, "Draw Event"},
        {14, 0, "PreCreate Event"},
        {12, 0, "<Unknown Event>"},
        {15, 0, "<Unknown Event>"},
        {-1, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.text) << c.type << "," << c.subtype;
}

}  // namespace
