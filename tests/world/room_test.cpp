// Rooms: the instance lists in depth order, (de)activation between stages, purge, the list
// an instance is unlinked from, room copies and the room built-ins' cores; and the room
// transitions with their events in order, persistent rooms and carried instances.
#include "core/console.h"
#include <algorithm>

#include "core/switches.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class RoomTest : public WorldTest {
protected:
    // Two objects, one room holding nothing; the game is started in it.
    void StartEmpty()
    {
        GameDataWriter w;
        w.AddObject(Obj("a", {}));
        w.AddObject(Obj("b", {}));
        pwtest::RoomDef r;
        w.AddRoom(r);
        w.header().roomOrder = {0};
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
    }
    std::vector<int> ActiveIds() const
    {
        std::vector<int> ids;
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) ids.push_back(i->id);
        return ids;
    }
    std::vector<int> DeactivatedIds() const
    {
        std::vector<int> ids;
        for (CInstance* i = g_RunRoom->deactivatedFirst; i; i = i->roomNext) ids.push_back(i->id);
        return ids;
    }
    // Walks both lists both ways and checks the counts and the depth order.
    void ExpectConsistent() const
    {
        int n = 0;
        CInstance* prev = nullptr;
        for (CInstance* i = g_RunRoom->activeFirst; i; prev = i, i = i->roomNext, ++n) {
            EXPECT_EQ(i->roomPrev, prev);
            EXPECT_TRUE(i->inRoomList);
            if (prev) {
                EXPECT_LE(prev->sortedDepth, i->sortedDepth);
            }
        }
        EXPECT_EQ(prev, g_RunRoom->activeLast);
        EXPECT_EQ(n, g_RunRoom->activeCount);
        n = 0;
        prev = nullptr;
        for (CInstance* i = g_RunRoom->deactivatedFirst; i; prev = i, i = i->roomNext, ++n) {
            EXPECT_EQ(i->roomPrev, prev);
            EXPECT_TRUE(i->instFlags & INSTANCE_FILED_DEACTIVATED);
        }
        EXPECT_EQ(prev, g_RunRoom->deactivatedLast);
        EXPECT_EQ(n, g_RunRoom->deactivatedCount);
    }
};

TEST_F(RoomTest, ActiveListKeepsDepthOrderAndPlacingOrderAmongEqualDepths)
{
    StartEmpty();
    const int a = g_RunRoom->CreateInstanceDepth(0, 0, 0, 0)->id;
    const int b = g_RunRoom->CreateInstanceDepth(0, 0, 10, 0)->id;
    const int c = g_RunRoom->CreateInstanceDepth(0, 0, 10, 1)->id;
    EXPECT_EQ(ActiveIds(), (std::vector<int>{a, b, c}));
    const int d = g_RunRoom->CreateInstanceDepth(0, 0, -5, 1)->id;
    EXPECT_EQ(g_RunRoom->activeFirst->id, d);
    // A depth change waits for the list update between stages.
    CInstance* inst = Instance_Find(a);
    inst->depth = 20;
    StepList_Append(g_StepLists.depthChanged, inst);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{d, a, b, c}));
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{d, b, c, a}));
    ExpectConsistent();
}

TEST_F(RoomTest, ReactivatedInstanceLandsAfterTheEqualDepths)
{
    StartEmpty();
    CInstance* x = g_RunRoom->CreateInstanceDepth(0, 0, 5, 0);
    CInstance* five = g_RunRoom->CreateInstanceDepth(0, 0, 5, 0);
    CInstance* seven = g_RunRoom->CreateInstanceDepth(0, 0, 7, 0);
    x->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{five->id, seven->id}));
    EXPECT_EQ(DeactivatedIds(), (std::vector<int>{x->id}));
    EXPECT_EQ(Object_Find(0)->instances.count, 2);
    x->Activate();
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{five->id, x->id, seven->id}));
    EXPECT_EQ(Object_Find(0)->instances.count, 3);
    ExpectConsistent();
}

TEST_F(RoomTest, RemovingAnInstanceWhoseActivationIsPendingUsesTheListItIsIn)
{
    StartEmpty();
    CInstance* a = g_RunRoom->CreateInstanceDepth(0, 0, 0, 0);
    CInstance* b = g_RunRoom->CreateInstanceDepth(0, 0, 1, 0);
    CInstance* c = g_RunRoom->CreateInstanceDepth(0, 0, 2, 0);
    // Deactivation asked for but not applied: b still sits in the active list.
    b->Deactivate();
    g_RunRoom->RemoveInstance(b, true);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{a->id, c->id}));
    EXPECT_EQ(g_RunRoom->deactivatedCount, 0);
    ExpectConsistent();
    // And the other way: reactivation asked for while it sits in the deactivated list.
    c->Deactivate();
    UpdateActiveLists();
    c->Activate();
    g_RunRoom->RemoveInstance(c, true);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{a->id}));
    EXPECT_TRUE(DeactivatedIds().empty());
    ExpectConsistent();
    UpdateActiveLists();
    ExpectConsistent();
    delete b;
    delete c;
}

TEST_F(RoomTest, PurgeRemovesDestroyedInstancesFromBothLists)
{
    StartEmpty();
    CInstance* a = g_RunRoom->CreateInstanceDepth(0, 0, 0, 0);
    CInstance* b = g_RunRoom->CreateInstanceDepth(0, 0, 1, 1);
    CInstance* c = g_RunRoom->CreateInstanceDepth(0, 0, 2, 1);
    c->Deactivate();
    UpdateActiveLists();
    Command_DestroyInstance(b);
    Command_DestroyInstance(c);
    EXPECT_EQ(g_DestroyedInstanceCount, 2);
    EXPECT_EQ(Command_InstanceNumber(1), 0);
    g_RunRoom->PurgeDestroyed();
    EXPECT_EQ(g_DestroyedInstanceCount, 0);
    EXPECT_EQ(ActiveIds(), (std::vector<int>{a->id}));
    EXPECT_TRUE(DeactivatedIds().empty());
    EXPECT_EQ(Instance_Find(b->id), nullptr);
    EXPECT_EQ(Object_Find(1)->instancesWithDescendants.count, 0);
    ExpectConsistent();
    delete b;
    delete c;
}

TEST_F(RoomTest, RoomAddDuplicateAndAssign)
{
    GameDataWriter w;
    w.AddObject(Obj("a", {}));
    for (int i = 0; i < 5; ++i) {
        pwtest::RoomDef r;
        r.name = "r" + std::to_string(i);
        if (i == 1) r.instances = {Inst(0, 100001), Inst(0, 100002)};
        w.AddRoom(r);
    }
    w.header().roomOrder = {0, 1, 2, 3, 4};
    Load(w);
    EXPECT_EQ(Room_Add(), 5);
    EXPECT_EQ(Room_Add(), 6);
    EXPECT_STREQ(Room_Name(6), "__newroom6");
    EXPECT_EQ(Room_Data(5)->speed, 30);
    // The header's last id (100000) is below the ids room 1 places: new ids count past them.
    EXPECT_EQ(Room_Data(5)->AddInstanceRecord(3.7f, 4.2f, 0), 100003);
    EXPECT_EQ(Room_Data(5)->records->instances[0].x, 3);
    // A room added at run time is not in the order: its next room is the order's second.
    EXPECT_EQ(Room_Next(5), 1);
    EXPECT_EQ(Room_Duplicate(99), -1);
    EXPECT_EQ(Room_Count(), 7);
    EXPECT_EQ(Room_Duplicate(1), 7);
    EXPECT_STREQ(Room_Name(7), "__newroom7");
    EXPECT_EQ(Room_Data(7)->records->instances.size(), 2u);
    // Assigning makes no live instance: the id map stays empty and the ids are handed out
    // once, when the room starts.
    EXPECT_TRUE(Room_Assign(2, 1));
    EXPECT_FALSE(Room_Assign(2, 99));
    EXPECT_EQ(Instance_Map().Count(), 0);
    EXPECT_EQ(Room_Data(2)->activeCount, 0);
    g_GameRunning = 1;
    g_NewRoom = 2;
    Run_StartGame();
    ASSERT_EQ(g_RunRoomIndex, 2);
    EXPECT_EQ(g_RunRoom->activeCount, 2);
    EXPECT_EQ(Instance_Map().Count(), 2);
}

TEST_F(RoomTest, AGameWithAnEmptyRoomOrderRunsWithoutARoom)
{
    GameDataWriter w;
    w.AddRoom(pwtest::RoomDef{});
    Load(w);
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(Room_Last(), -1);
    StartGame();
    EXPECT_EQ(g_RunRoom, nullptr);
    Frames(2);
    EXPECT_EQ(g_RunGlobals.frameCounter, 0);
}

// ---- transitions ------------------------------------------------------------------------------

class TransitionTest : public WorldTest {
protected:
    // obj 0 "p": persistent; obj 1 "a"; obj 2 "b". Room 0 holds p and a, room 1 holds b,
    // room 2 (persistent) holds a.
    void Build(bool room0Persistent = false)
    {
        GameDataWriter w;
        std::vector<std::pair<int, int>> events = {{0, 0}, {14, 0}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {3, 0}, {12, 0}};
        pwtest::ObjectDef p = Obj("p", events);
        p.persistent = true;
        w.AddObject(p);
        w.AddObject(Obj("a", events));
        w.AddObject(Obj("b", events));
        pwtest::RoomDef r0, r1, r2;
        r0.name = "r0";
        r0.persistent = room0Persistent;
        r0.instances = {Inst(0, 100001), Inst(1, 100002)};
        r1.name = "r1";
        r1.instances = {Inst(2, 100003)};
        r2.name = "r2";
        r2.persistent = true;
        r2.instances = {Inst(1, 100004)};
        w.AddRoom(r0);
        w.AddRoom(r1);
        w.AddRoom(r2);
        w.header().roomOrder = {0, 1, 2};
        w.header().lastInstanceId = 100010;
        Load(w);
        const char* names[] = {"p", "a", "b"};
        for (int o = 0; o < 3; ++o) {
            Log(o, 0, 0, std::string(names[o]) + ".create");
            Log(o, 14, 0, std::string(names[o]) + ".precreate");
            Log(o, 7, 2, std::string(names[o]) + ".gamestart");
            Log(o, 7, 3, std::string(names[o]) + ".gameend");
            Log(o, 7, 4, std::string(names[o]) + ".roomstart");
            Log(o, 7, 5, std::string(names[o]) + ".roomend");
            Log(o, 12, 0, std::string(names[o]) + ".cleanup");
        }
    }
};

TEST_F(TransitionTest, GameStartThenRoomGotoRunsEventsInOrder)
{
    Build();
    StartGame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"p.precreate:100001", "p.create:100001", "a.precreate:100002",
                                                   "a.create:100002", "p.gamestart:100001", "a.gamestart:100002",
                                                   "p.roomstart:100001", "a.roomstart:100002"}));
    Command_RoomGoto(1);
    Frame();
    // The persistent instance goes along without creation events, filed after the room's own.
    // A game with layers cleans up the instances the room frees.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"p.roomend:100001", "a.roomend:100002", "a.cleanup:100002",
                                                   "b.precreate:100003", "b.create:100003", "b.roomstart:100003",
                                                   "p.roomstart:100001"}));
    EXPECT_EQ(g_RunRoomIndex, 1);
    EXPECT_EQ(Instance_Find(100002), nullptr);
    ASSERT_NE(Instance_Find(100001), nullptr);
    Command_RoomGotoNext();
    Frame();
    EXPECT_EQ(g_RunRoomIndex, 2);
    TakeLog();
    Command_RoomGotoPrevious();
    Frame();
    EXPECT_EQ(g_RunRoomIndex, 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TransitionTest, APersistentRoomKeepsItsInstancesAndRunsNoCreationAgain)
{
    Build();
    StartGame();
    Command_RoomGoto(2);
    Frame();
    Instance_Find(100004)->x = 42;
    Command_RoomGoto(1);
    Frame();
    EXPECT_EQ(Instance_Find(100004), nullptr);  // kept aside, out of the id map
    TakeLog();
    Command_RoomGoto(2);
    Frame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"b.roomend:100003", "p.roomend:100001", "b.cleanup:100003",
                                                   "a.roomstart:100004", "p.roomstart:100001"}));
    ASSERT_NE(Instance_Find(100004), nullptr);
    EXPECT_EQ(Instance_Find(100004)->x, 42);
}

// When the room entered already holds an instance with a carried instance's id, that one takes
// the carried state and the carried instance leaves the world: released to the collector, since
// scripts may still hold it, not deleted under them.
TEST_F(TransitionTest, ACarriedInstanceTakenOverByTheRoomsOwnStaysForItsHolders)
{
    Build();
    StartGame();
    Command_RoomGoto(2);
    Frame();
    Command_RoomGoto(1);
    Frame();
    CInstance* carried = Instance_Find(100001);
    ASSERT_NE(carried, nullptr);
    // The kept room 2 holds 100004 aside; give the travelling instance that id.
    carried->SetId(100004, true);
    carried->x = 7;
    Command_RoomGoto(2);
    Frame();
    CInstance* own = Instance_Find(100004);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, carried);
    EXPECT_EQ(own->x, 7);
    // Still a live object (the sanitizer build catches a deleted one here), out of the world.
    EXPECT_EQ(carried->id, 100004);
    EXPECT_EQ(carried->object, nullptr);
    EXPECT_GE(carried->gcSlot, 0);
}

TEST_F(TransitionTest, RoomRestartMakesTheRoomAgain)
{
    Build();
    StartGame();
    TakeLog();
    Command_RoomRestart();
    Frame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"p.roomend:100001", "a.roomend:100002", "a.cleanup:100002",
                                                   "a.precreate:100002", "a.create:100002", "a.roomstart:100002",
                                                   "p.roomstart:100001"}));
}

TEST_F(TransitionTest, WithoutLayersLeavingARoomRunsNoCleanUp)
{
    Build();
    ASSERT_TRUE(g_LayersMode);  // the header's version decides
    g_LayersMode = false;
    StartGame();
    TakeLog();
    Command_RoomGoto(1);
    Frame();
    g_LayersMode = true;
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"p.roomend:100001", "a.roomend:100002", "b.precreate:100003",
                                                   "b.create:100003", "b.roomstart:100003", "p.roomstart:100001"}));
}

TEST_F(TransitionTest, GameRestartEndsTheGameAndBuildsEveryRoomAnew)
{
    Build();
    StartGame();
    Command_RoomGoto(2);
    Frame();
    TakeLog();
    Command_GameRestart();
    Frame();
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{"a.roomend:100004", "p.roomend:100001", "a.gameend:100004",
                                        "p.gameend:100001", "p.cleanup:100001", "a.cleanup:100004", "p.precreate:100001",
                                        "p.create:100001", "a.precreate:100002", "a.create:100002",
                                        "p.gamestart:100001", "a.gamestart:100002", "p.roomstart:100001",
                                        "a.roomstart:100002"}));
    EXPECT_EQ(g_RunRoomIndex, 0);
}

TEST_F(TransitionTest, GameEndStopsTheLoopInTheSameTick)
{
    Build();
    StartGame();
    g_RunGlobals.exitCode = 0;
    Command_GameEnd();
    EXPECT_EQ(g_NewRoom, ROOM_CODE_END_GAME);
    Command_RoomGoto(1);  // refused while the game ends
    EXPECT_EQ(g_NewRoom, ROOM_CODE_END_GAME);
    Frame();
    EXPECT_EQ(g_GameRunning, 0);
}

TEST_F(TransitionTest, ARoomChangeAskedForInAFirstRoomCreateEventHappensWithinTheStart)
{
    Build();
    On(1, 0, 0, [&](CInstance*) {
        log.push_back("a.create");
        if (g_RunRoomIndex == 0) Command_RoomGoto(1);
    });
    StartGame();
    EXPECT_EQ(g_RunRoomIndex, 1);
    EXPECT_EQ(g_NewRoom, ROOM_CODE_NONE);
    const std::vector<std::string> got = TakeLog();
    // The first room's start events do not run while the change is pending.
    EXPECT_EQ(std::count(got.begin(), got.end(), "a.roomstart:100002"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "b.roomstart:100003"), 1);
}

TEST_F(TransitionTest, RoomEndEventsRunInFullAndTheirRoomChangeIsDropped)
{
    Build();
    On(1, 7, 5, [&](CInstance*) {
        log.push_back("a.roomend");
        Command_RoomGoto(2);
    });
    StartGame();
    TakeLog();
    Command_RoomGoto(1);
    Frame();
    EXPECT_EQ(g_RunRoomIndex, 1);
    EXPECT_EQ(g_NewRoom, ROOM_CODE_NONE);
}

TEST_F(TransitionTest, BadRoomNumbersEndTheGame)
{
    Build();
    StartGame();
    EXPECT_THROW(Command_RoomGoto(17), TWPWLException);
    EXPECT_EQ(g_NewRoom, ROOM_CODE_ABORT_GAME);
    g_NewRoom = ROOM_CODE_NONE;
    EXPECT_THROW(Command_RoomGotoPrevious(), TWPWLException);
    EXPECT_EQ(g_NewRoom, ROOM_CODE_ABORT_GAME);
    g_NewRoom = ROOM_CODE_NONE;
    Command_RoomGoto(2);
    Frame();
    EXPECT_THROW(Command_RoomGotoNext(), TWPWLException);
    EXPECT_EQ(g_NewRoom, ROOM_CODE_ABORT_GAME);
    g_NewRoom = ROOM_CODE_NONE;
}

}  // namespace

namespace {

using namespace worldtest;

class IteratorTest : public WorldTest {};

TEST_F(IteratorTest, WalksAnObjectWithDescendantsThenTheDeferredLists)
{
    GameDataWriter w;
    w.AddObject(Obj("parent", {}));
    w.AddObject(Obj("child", {}, 0));
    w.AddObject(Obj("other", {}));
    w.AddRoom(pwtest::RoomDef{});
    w.header().roomOrder = {0};
    Load(w);
    StartGame();
    CInstance* p = g_RunRoom->CreateInstanceDepth(0, 0, 0, 0);
    CInstance* c = g_RunRoom->CreateInstanceDepth(0, 0, 0, 1);
    CInstance* o = g_RunRoom->CreateInstanceDepth(0, 0, 0, 2);
    auto walk = [](int target, TWObjectBase* self = nullptr, TWObjectBase* other = nullptr) {
        std::vector<int> ids;
        InstanceIterator it;
        it.Init(target, self, other);
        for (CInstance* i = it.Current(); i; it.Next(), i = it.Current()) ids.push_back(i->id);
        return ids;
    };
    EXPECT_EQ(walk(0), (std::vector<int>{p->id, c->id}));
    EXPECT_EQ(walk(1), (std::vector<int>{c->id}));
    EXPECT_EQ(walk(-3), (std::vector<int>{p->id, c->id, o->id}));
    EXPECT_EQ(walk(o->id), (std::vector<int>{o->id}));
    EXPECT_EQ(walk(-1, c, o), (std::vector<int>{c->id}));
    EXPECT_EQ(walk(-2, c, o), (std::vector<int>{o->id}));
    EXPECT_TRUE(walk(-4).empty());
    EXPECT_TRUE(walk(77).empty());
    // Changed into "parent" during this stage: found through the changed list (exact index),
    // and still through its old object until the lists are updated.
    o->ChangeObject(0);
    EXPECT_EQ(walk(0), (std::vector<int>{p->id, c->id, o->id}));
    EXPECT_EQ(walk(2), (std::vector<int>{o->id}));
    EXPECT_EQ(Command_InstanceNumber(0), 3);
    EXPECT_EQ(Command_InstanceNumber(2), 0);
    UpdateActiveLists();
    EXPECT_EQ(walk(0), (std::vector<int>{p->id, c->id, o->id}));
    EXPECT_TRUE(walk(2).empty());
    // No room: "all" finds nothing.
    CRoom* room = g_RunRoom;
    g_RunRoom = nullptr;
    EXPECT_TRUE(walk(-3).empty());
    g_RunRoom = room;
}

TEST_F(IteratorTest, TheGameFamilyIsRegisteredInTheFamilysOrder)
{
    GameDataWriter w;
    Load(w);  // the pre-scan registers every family
    const char* order[] = {"instance_exists", "instance_number", "instance_create_depth", "instance_destroy",
                           "room_goto",       "room_goto_previous", "room_goto_next",     "room_restart",
                           "game_end",        "game_restart"};
    int previous = -1;
    for (const char* name : order) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    const CodeFunctionEntry* entry = nullptr;
    TRoutine routine = nullptr;
    int argc = 0;
    Code_Function_Find("instance_destroy", &previous);
    Code_Function_GetInfo(previous, &entry, &routine, &argc);
    EXPECT_EQ(argc, -1);
}

TEST_F(IteratorTest, LoadingLeavesTheNoErrorsSwitchAsTheCommandLineSetIt)
{
    const bool before = g_CommandLine.noErrors;
    g_CommandLine.noErrors = true;
    GameDataWriter w;
    Load(w);
    EXPECT_TRUE(g_CommandLine.noErrors);
    g_CommandLine.noErrors = before;
}

}  // namespace
