// Instance commands on native test events: creation with an owner and on layers that do not
// exist, destruction and change by position, the change's event order, nearest and furthest,
// and game end and restart with the debugger's switches.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/console.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/vm_debug.h"
#include "world/world_neighbours.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class InstanceCommandsTest : public WorldTest {
protected:
    void TearDown() override
    {
        // The hooks and switches are globals that outlive the fixture. The restart test also calls
        // this between its rows, and its row without hooks depends on finding them null.
        g_WorldNeighbours.Debug_Log = nullptr;
        g_WorldNeighbours.HeaderDebugFlag = nullptr;
        g_DebuggerBreakpointsLifted = false;
        g_LayersMode = false;
        WorldTest::TearDown();
    }
    // Objects a (with every creation and destruction event logged) and b (likewise), and a
    // room holding the instances given.
    void Start(std::vector<pwtest::RoomInstanceDef> instances)
    {
        GameDataWriter w;
        // The order must match names below, index by index: 14 is precreate, 0 create, 1 destroy
        // and 12 cleanup. A handler logs its tag and the instance id, as in a.destroy:100001.
        const std::vector<std::pair<int, int>> events = {{14, 0}, {0, 0}, {1, 0}, {12, 0}};
        w.AddObject(Obj("a", events));
        w.AddObject(Obj("b", events));
        pwtest::RoomDef r;
        r.instances = std::move(instances);
        w.AddRoom(r);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 100100;
        Load(w);
        const char* names[] = {"precreate", "create", "destroy", "cleanup"};
        for (int obj = 0; obj < 2; ++obj)
            for (size_t e = 0; e < events.size(); ++e)
                Log(obj, events[e].first, events[e].second, std::string(obj ? "b." : "a.") + names[e]);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
        TakeLog();
    }
    // A 10 x 10 box with its origin at the top left, given to the instance.
    void GiveBox(int id)
    {
        if (Sprite_Get(spriteIndex) == nullptr) {
            auto* sprite = new CSprite;  // the table owns it
            sprite->width = sprite->height = 10;
            sprite->bboxRight = sprite->bboxBottom = 9;
            sprite->precise = false;
            sprite->frameCount = 1;
            spriteIndex = Sprite_Add(sprite);
        }
        Instance_Find(id)->SetSpriteIndex(spriteIndex);
    }
    int spriteIndex = -1;
};

// The instance keeps its id while the old object's destroy and clean up run, then the new object's
// pre-create and create. Without events the object still changes, silently.
TEST_F(InstanceCommandsTest, ChangingRunsTheOldObjectsEndThenTheNewObjectsStart)
{
    struct Case {
        bool performEvents;
        bool beingDestroyed;
        std::vector<std::string> expected;
    } cases[] = {
        {true, false, {"a.destroy:100001", "a.cleanup:100001", "b.precreate:100001", "b.create:100001"}},
        {true, true, {"b.precreate:100001", "b.create:100001"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        Start({Inst(0, 100001)});
        CInstance* inst = Instance_Find(100001);
        // With this bit set the old object's two ending events are skipped, as its destruction is
        // already under way, but the new object's start still runs.
        if (c.beingDestroyed) inst->instFlags |= 0x80;
        Command_ChangeInstance(inst, 1, c.performEvents);
        EXPECT_EQ(TakeLog(), c.expected);
        EXPECT_EQ(inst->objectIndex, 1);
        // The changed instance counts for its new object at once.
        EXPECT_EQ(Command_InstanceNumber(0), 0);
        EXPECT_EQ(Command_InstanceNumber(1), 1);
        // Into the object it already is: nothing.
        Command_ChangeInstance(inst, 1, true);
        EXPECT_TRUE(TakeLog().empty());
        // Ends this row's world and opens a fresh one for the next Start. After the last row the
        // new world is left for the test framework's own closing TearDown.
        WorldTest::TearDown();
        WorldTest::SetUp();
    }
}

TEST_F(InstanceCommandsTest, ChangeErrorsAreReportedWithTheirTexts)
{
    Start({Inst(0, 100001)});
    struct Case {
        int object;
        bool instanceSelf;
        const char* expected;
    } cases[] = {
        {7, true, "Asking to change into non-existing object: 7"},
        {1, false, "not an instance"},
    };
    for (const Case& c : cases) {
        // An object of struct kind, passed as self to reach the second error while the target
        // object 1 does exist.
        TWObjectBase notAnInstance(0, OBJECT_KIND_STRUCT);
        TWObjectBase* self = c.instanceSelf ? static_cast<TWObjectBase*>(Instance_Find(100001)) : &notAnInstance;
        try {
            Command_ChangeInstance(self, c.object, true);
            ADD_FAILURE() << "no error for " << c.expected;
        } catch (const TWPWLException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // Neither failure may leave the instance half changed: it is still of object 0.
    EXPECT_EQ(Instance_Find(100001)->objectIndex, 0);
}

TEST_F(InstanceCommandsTest, PositionCommandsTakeEveryInstanceHoldingThePoint)
{
    Start({Inst(0, 100001, 0, 0), Inst(0, 100002, 5, 5), Inst(0, 100003, 20, 0), Inst(1, 100004, 8, 8)});
    for (int id : {100001, 100002, 100003, 100004}) GiveBox(id);
    // (9, 9) lies in the boxes of 100001 (0..9), 100002 (5..14) and 100004 (8..17).
    Command_PositionChange(9, 9, 1, true);
    // 100004 holds the point too but is already of object 1, so changing it logs nothing; 100003
    // spans 20 to 29 across and misses the point.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a.destroy:100001", "a.cleanup:100001", "b.precreate:100001",
                                                   "b.create:100001", "a.destroy:100002", "a.cleanup:100002",
                                                   "b.precreate:100002", "b.create:100002"}));
    // The change gave them the new object's sprite (none): give the boxes back.
    GiveBox(100001);
    GiveBox(100002);
    Command_PositionDestroy(9, 9);
    std::vector<std::string> log = TakeLog();
    // Sorting leaves the order of destruction out of the test, so the clean ups come before the
    // destroys here whatever order they ran in.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"b.cleanup:100001", "b.cleanup:100002", "b.cleanup:100004",
                                             "b.destroy:100001", "b.destroy:100002", "b.destroy:100004"}));
    EXPECT_FALSE(Instance_Find(100003)->instFlags & INSTANCE_DESTROYED);
    // -3 matches instances of both objects. The three destroyed ones no longer count, which leaves
    // 100003.
    EXPECT_EQ(Command_InstanceNumber(-3), 1);
    // Destroying again runs nothing: they are destroyed already.
    Command_PositionDestroy(9, 9);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(InstanceCommandsTest, NearestAndFurthestByPositionFirstMetWinsTies)
{
    // a at (0, 0), (10, 0), (-10, 0); b at (3, 4).
    Start({Inst(0, 100001, 0, 0), Inst(0, 100002, 10, 0), Inst(0, 100003, -10, 0), Inst(1, 100004, 3, 4)});
    // Worked distances: from (1, 0) the instances lie 1, 9, 11 and about 4.5 away, so 100001 is
    // nearest. From (3, 4) b is at 0, but asking for object 0 alone gives 100001 at 5. From (9, 0)
    // the furthest is 100003 at 19.
    struct Case {
        float x, y;
        int target;
        bool nearest;
        double expected;
    } cases[] = {
        {1, 0, -3, true, 100001},
        {1, 0, 0, true, 100001},
        {3, 4, -3, true, 100004},
        {3, 4, 0, true, 100001},
        // (0, 0) is as far from 100002 as from 100003: the first met wins.
        {0, 0, 0, false, 100002},
        {0, 0, 0, true, 100001},
        {9, 0, -3, false, 100003},
        // Ids and targets without an object find nothing.
        {0, 0, 100001, true, -4},
        {0, 0, 9, true, -4},
        {0, 0, -1, false, -4},
    };
    for (const Case& c : cases) {
        CInstance* inst = c.nearest ? Command_InstanceNearest(c.x, c.y, c.target)
                                    : Command_InstanceFurthest(c.x, c.y, c.target);
        // A null result is compared as -4. The row number is found by pointer difference, which
        // works because c refers to the array element and is not a copy.
        EXPECT_EQ(inst ? inst->id : -4, c.expected) << "case " << (&c - cases);
    }
    // Destroyed instances are passed over.
    Instance_Find(100001)->instFlags |= INSTANCE_DESTROYED;
    // 100001 was nearest from here before; now 100002 at distance 9 beats 100003 at 11.
    EXPECT_EQ(Command_InstanceNearest(1, 0, 0)->id, 100002);
}

TEST_F(InstanceCommandsTest, AnOwnedInstanceCarriesItsOwnerAndBothFlags)
{
    Start({});
    TWObjectBase* owner = new TWObjectBase(0, OBJECT_KIND_STRUCT);
    CInstance* inst = Command_CreateInstanceDepth(0, 5, 6, 0, owner);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->sequenceInstance, owner);
    // The mask keeps just the two bits, 0x30000 together; the instance made below without an owner
    // must have neither.
    EXPECT_EQ(inst->instFlags & (0x10000 | 0x20000), 0x10000u | 0x20000u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a.precreate:" + std::to_string(inst->id),
                                                   "a.create:" + std::to_string(inst->id)}));
    CInstance* plain = Command_CreateInstanceDepth(0, 5, 6, 0);
    EXPECT_EQ(plain->sequenceInstance, nullptr);
    EXPECT_EQ(plain->instFlags & (0x10000 | 0x20000), 0u);
    // The test itself deletes the owner, so the instance's pointer to it is cleared first and
    // cannot be followed into freed memory when the world is torn down.
    inst->sequenceInstance = nullptr;
    delete owner;
}

TEST_F(InstanceCommandsTest, CreatingOnAMissingLayerAnswersWithTheFailureTexts)
{
    Start({});
    std::string printed;
    tagIConsole* keep = g_ErrorConsole;
    struct Capture : tagIConsole {
        std::string* out;
        void Output(const char* format, ...) override
        {
            char buffer[256];
            va_list ap;
            va_start(ap, format);
            vsnprintf(buffer, sizeof buffer, format, ap);
            va_end(ap);
            *out += buffer;
        }
    } capture;
    capture.out = &printed;
    g_ErrorConsole = &capture;
    // A missing layer given by number prints a line and returns null; given by name, as below, it
    // throws instead.
    EXPECT_EQ(Command_CreateInstanceLayer(0, 0, 0, 12345), nullptr);
    // The capture object is local to this test, so the global must point back to the old console
    // before it goes out of scope.
    g_ErrorConsole = keep;
    EXPECT_EQ(printed, "Specified layer does not exist\n");
    try {
        Command_CreateInstanceLayerName(0, 0, 0, "Instances");
        ADD_FAILURE() << "no error";
    } catch (const TWPWLException& e) {
        EXPECT_NE(std::string(e.what()).find("instance_create_layer :: specified layer \"Instances\" does not exist"),
                  std::string::npos)
            << e.what();
    }
    try {
        Command_CreateInstanceLayer(9, 0, 0, 1);
        ADD_FAILURE() << "no error";
    } catch (const TWPWLException& e) {
        EXPECT_NE(std::string(e.what()).find("Creating instance for non-existing object: 9"), std::string::npos);
    }
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(InstanceCommandsTest, GameEndWaitsWhileBreakpointsAreLifted)
{
    Start({});
    g_DebuggerBreakpointsLifted = true;
    Command_GameEnd();
    EXPECT_EQ(g_NewRoom, ROOM_CODE_NONE);
    g_DebuggerBreakpointsLifted = false;
    // The end is asked for a second time, since the first request left g_NewRoom at
    // ROOM_CODE_NONE.
    Command_GameEnd();
    EXPECT_EQ(g_NewRoom, ROOM_CODE_END_GAME);
}

TEST_F(InstanceCommandsTest, GameRestartLogsForDebugBuildsOfGamesWithLayers)
{
    // Static so that the hook below, a lambda without captures, can reach it; it therefore keeps
    // its contents between rows and is cleared for each.
    static std::vector<std::string> logged;
    struct Case {
        bool layers;
        int headerDebug;
        bool installed;
        std::vector<std::string> expected;
    } cases[] = {
        {true, 0, true, {"2 Game restarted"}},
        {true, 1, true, {}},
        {false, 0, true, {}},
        {true, 0, false, {}},
    };
    for (const Case& c : cases) {
        Start({});
        logged.clear();
        g_LayersMode = c.layers;
        static int debugFlag;
        // Assigned separately because a static's initialiser runs only once and would keep the
        // first row's value.
        debugFlag = c.headerDebug;
        // With the hooks left null nothing is logged, but the restart must still be requested.
        if (c.installed) {
            g_WorldNeighbours.Debug_Log = [](int level, const char* text) {
                logged.push_back(std::to_string(level) + " " + text);
            };
            g_WorldNeighbours.HeaderDebugFlag = [] { return debugFlag; };
        }
        Command_GameRestart();
        EXPECT_EQ(g_NewRoom, ROOM_CODE_RESTART_GAME);
        EXPECT_EQ(logged, c.expected) << "case " << (&c - cases);
        // Drops the pending restart, so that the next row's check can pass only on its own
        // request.
        g_NewRoom = ROOM_CODE_NONE;
        TearDown();
        SetUp();
    }
}

}  // namespace
