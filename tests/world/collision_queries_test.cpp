// Collision queries and the moves built on them, on native test events: the notme and self
// rules, target preparation (the tree, or the object's list when the tree is taller than the
// object has instances), place_free against place_empty, the step counts and bounces of the
// moves, and the tree's answers against a plain scan of the room for every query kind.
#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "script/instance_bbox.h"
#include "support/builtin_call.h"
#include "world/collision_index.h"
#include "world/game_builtins.h"
#include "world/collision_queries.h"
#include "world/instance_moves.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class CollisionQueriesTest : public WorldTest {
protected:
    // Objects: 0 "wall" (solid), 1 "mover", 2 "thing" (a child of "mover"); the room holds
    // the instances given. Sprites are added after the load (the load empties the table).
    void Start(std::vector<pwtest::RoomInstanceDef> instances, int roomWidth = 640, int roomHeight = 480)
    {
        GameDataWriter w;
        pwtest::ObjectDef wall = Obj("wall", {});
        wall.solid = true;
        w.AddObject(wall);
        w.AddObject(Obj("mover", {}));
        w.AddObject(Obj("thing", {}, 1));
        pwtest::RoomDef r;
        r.width = roomWidth;
        r.height = roomHeight;
        r.instances = std::move(instances);
        w.AddRoom(r);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 200000;
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
    }
    // A w x h box sprite with its origin at the top left.
    int BoxSprite(int width, int height)
    {
        auto* sprite = new CSprite;  // the table owns it
        sprite->width = width;
        sprite->height = height;
        sprite->bboxRight = width - 1;
        sprite->bboxBottom = height - 1;
        sprite->precise = false;
        sprite->frameCount = 1;
        return Sprite_Add(sprite);
    }
    CInstance* Give(int id, int sprite)
    {
        CInstance* inst = Instance_Find(id);
        EXPECT_NE(inst, nullptr) << id;
        if (inst) inst->SetSpriteIndex(sprite);
        return inst;
    }
    static int IdOf(const CInstance* inst) { return inst ? inst->id : -4; }
};

TEST_F(CollisionQueriesTest, SelfAndNotmeRules)
{
    Start({Inst(1, 100001, 0, 0), Inst(1, 100002, 5, 0), Inst(2, 100003, 100, 100)});
    const int box = BoxSprite(10, 10);
    CInstance* a = Give(100001, box);
    Give(100002, box);
    Give(100003, box);
    struct Case {
        const char* what;
        int expected;
        std::function<CInstance*()> query;
    } cases[] = {
        {"point in self, notme", 100002, [&] { return Command_CollisionPoint(a, 6, 1, -3, false, true); }},
        {"point in self only, notme", -4, [&] { return Command_CollisionPoint(a, 1, 1, -3, false, true); }},
        {"point in self", 100001, [&] { return Command_CollisionPoint(a, 1, 1, -3, false, false); }},
        {"rectangle, notme", 100002, [&] { return Command_CollisionRectangle(a, 0, 0, 6, 6, -3, false, true); }},
        {"line, notme", 100002, [&] { return Command_CollisionLine(a, 0, 2, 8, 2, -3, false, true); }},
        {"ellipse, notme", 100002, [&] { return Command_CollisionEllipse(a, 2, 0, 12, 4, -3, false, true); }},
        {"place at own position", 100002, [&] { return Command_InstancePlace(a, 0, 0, -3); }},
        {"place at own position, own object", 100002, [&] { return Command_InstancePlace(a, 0, 0, 1); }},
        {"place away from all", -4, [&] { return Command_InstancePlace(a, 300, 300, -3); }},
        {"place on the child", 100003, [&] { return Command_InstancePlace(a, 95, 95, 1); }},
        {"place on the child's object", 100003, [&] { return Command_InstancePlace(a, 95, 95, 2); }},
        {"place by id", 100003, [&] { return Command_InstancePlace(a, 95, 95, 100003); }},
        {"place by another id", -4, [&] { return Command_InstancePlace(a, 95, 95, 100002); }},
        {"position", 100003, [] { return Command_InstancePosition(101, 101, -3); }},
        {"object without instances", -4, [&] { return Command_CollisionRectangle(a, 0, 0, 200, 200, 0, false, false); }},
        {"no such object", -4, [&] { return Command_CollisionRectangle(a, 0, 0, 200, 200, 9, false, false); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdOf(c.query()), c.expected) << c.what;
        // Self stands where it stood.
        EXPECT_EQ(a->x, 0.0f) << c.what;
        EXPECT_EQ(a->y, 0.0f) << c.what;
    }
    EXPECT_TRUE(Command_PlaceMeeting(a, 0, 0, -3));
    EXPECT_FALSE(Command_PlaceMeeting(a, 300, 0, -3));
}

TEST_F(CollisionQueriesTest, TargetsAreEnteredIntoTheTreeOrScannedWhenTheTreeIsTaller)
{
    std::vector<pwtest::RoomInstanceDef> many;
    for (int i = 0; i < 300; ++i) many.push_back(Inst(1, 100001 + i, (i % 20) * 20, (i / 20) * 20));
    many.push_back(Inst(0, 100400, 400, 400));
    many.push_back(Inst(0, 100401, 420, 400));
    Start(many);
    const int box = BoxSprite(10, 10);
    for (int i = 0; i < 300; ++i) Give(100001 + i, box);
    Give(100400, box);
    Give(100401, box);
    CInstance* self = Instance_Find(100001);
    EXPECT_FALSE(self->instFlags & INSTANCE_IN_COLLISION_TREE);
    // Querying the movers enters them all and marks the object (and its child) queried.
    EXPECT_EQ(IdOf(Command_CollisionRectangle(self, 41, 41, 42, 42, 1, false, false)), 100043);
    EXPECT_EQ(Collision_PrepareTarget(1, nullptr), COLLISION_SEARCH_TREE);
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(Instance_Find(100001 + i)->instFlags & INSTANCE_IN_COLLISION_TREE);
    // The walls are solid, so the tree holds them too.
    EXPECT_TRUE(Instance_Find(100400)->instFlags & INSTANCE_IN_COLLISION_TREE);
    EXPECT_TRUE(Object_Find(1)->flags & OBJECT_COLLISION_QUERIED);
    EXPECT_TRUE(Object_Find(2)->flags & OBJECT_COLLISION_QUERIED);
    ASSERT_NE(g_CollisionTree, nullptr);
    ASSERT_GE(g_CollisionTree->Root()->level, 3);
    // Two walls in a tree of height 3 or more: their list is scanned, with the same answer.
    EXPECT_EQ(Collision_PrepareTarget(0, nullptr), COLLISION_SCAN_LIST);
    EXPECT_EQ(IdOf(Command_CollisionRectangle(self, 425, 405, 426, 406, 0, false, false)), 100401);
    EXPECT_EQ(IdOf(Command_CollisionLine(self, 380, 405, 415, 405, 0, false, false)), 100400);
    EXPECT_EQ(Collision_PrepareTarget(100001, nullptr), COLLISION_SCAN_LIST);
    EXPECT_EQ(Collision_PrepareTarget(7, nullptr), COLLISION_NO_MATCH);
    EXPECT_EQ(Collision_PrepareTarget(-7, nullptr), COLLISION_NO_MATCH);
}

TEST_F(CollisionQueriesTest, TheFirstQueryOfAllEntersEveryLiveInstanceWithASprite)
{
    Start({Inst(1, 100001, 0, 0), Inst(2, 100002, 50, 0), Inst(2, 100003, 100, 0), Inst(1, 100004, 150, 0)});
    const int box = BoxSprite(10, 10);
    Give(100001, box);
    Give(100002, box);
    Give(100003, box)->instFlags |= INSTANCE_DESTROYED;
    // 100004 has no sprite.
    EXPECT_FALSE(g_TreeHoldsAll);
    EXPECT_EQ(IdOf(Command_CollisionRectangle(nullptr, 45, 0, 55, 5, -3, false, false)), 100002);
    EXPECT_TRUE(g_TreeHoldsAll);
    for (int object : {0, 1, 2}) EXPECT_TRUE(Object_Find(object)->flags & OBJECT_COLLISION_QUERIED) << object;
    EXPECT_TRUE(Instance_Find(100001)->instFlags & INSTANCE_IN_COLLISION_TREE);
    EXPECT_TRUE(Instance_Find(100002)->instFlags & INSTANCE_IN_COLLISION_TREE);
    EXPECT_FALSE(Instance_Find(100003)->instFlags & INSTANCE_IN_COLLISION_TREE);
    EXPECT_FALSE(Instance_Find(100004)->instFlags & INSTANCE_IN_COLLISION_TREE);
}

TEST_F(CollisionQueriesTest, PlaceFreeSeesOnlySolidInstancesPlaceEmptySeesAll)
{
    Start({Inst(1, 100001, 0, 0), Inst(0, 100002, 40, 0), Inst(1, 100003, 80, 0)});
    const int box = BoxSprite(10, 10);
    CInstance* self = Give(100001, box);
    Give(100002, box);
    Give(100003, box);
    struct Case {
        float x;
        bool free, empty;
    } cases[] = {
        {0, true, true},      // nothing there
        {35, false, false},   // on the wall
        {30, true, true},     // touching the wall: apart
        {75, true, false},    // on the other mover, which is not solid
        {300, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command_PlaceFree(self, c.x, 0), c.free) << c.x;
        EXPECT_EQ(Command_PlaceEmpty(self, c.x, 0, -3), c.empty) << c.x;
        EXPECT_EQ(self->x, 0.0f);
    }
    // A target object: place_empty only against it.
    EXPECT_TRUE(Command_PlaceEmpty(self, 75, 0, 0));
    EXPECT_FALSE(Command_PlaceEmpty(self, 35, 0, 0));
}

TEST_F(CollisionQueriesTest, MoveStepsSaturateAndHalvesGoToEven)
{
    struct Case {
        float maxDistance;
        int expected;
    } cases[] = {
        {0, 1000}, {-5, 1000}, {3.5f, 4}, {2.5f, 2}, {1.49f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int>::max()},
        {1e20f, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(Move_StepCount(c.maxDistance), c.expected) << c.maxDistance;
}

TEST_F(CollisionQueriesTest, ContactAndOutsideMovesStopAtTheWall)
{
    Start({Inst(1, 100001, 0, 100), Inst(0, 100002, 50, 90)}, 4000, 480);
    const int box = BoxSprite(10, 10);
    const int tall = BoxSprite(10, 40);
    CInstance* self = Give(100001, box);
    Give(100002, tall);
    struct Case {
        float startX, direction, maxDistance;
        bool all;
        float expectedX;
    } cases[] = {
        {0, 0, 0, false, 40},      // up to the wall, touching it
        {0, 0, 3.5f, false, 4},
        {0, 0, 2.5f, false, 2},
        {0, 180, 0, false, -1000},  // nothing that way: 1000 steps
        {45, 0, 0, false, 45},     // already inside the wall: no move
        {0, 0, 0, true, 40},
    };
    for (const Case& c : cases) {
        self->SetPosition(c.startX, 100);
        Command_MoveContact(self, c.direction, c.maxDistance, c.all);
        EXPECT_FLOAT_EQ(self->x, c.expectedX) << "contact case " << (&c - cases);
        EXPECT_FLOAT_EQ(self->y, 100);
    }
    struct OutCase {
        float startX, direction, maxDistance;
        float expectedX;
    } outs[] = {
        {45, 0, 0, 60},    // out of the wall's far side
        {45, 180, 0, 40},
        {45, 0, 3, 48},    // not out after 3 steps
        {0, 0, 0, 0},      // free already
    };
    for (const OutCase& c : outs) {
        self->SetPosition(c.startX, 100);
        Command_MoveOutside(self, c.direction, c.maxDistance, false);
        EXPECT_FLOAT_EQ(self->x, c.expectedX) << "outside case " << (&c - outs);
    }
}

TEST_F(CollisionQueriesTest, BouncesTurnTheMotion)
{
    // Walls: 100002 a vertical wall right of the mover; 100003 a block only diagonally
    // away; 100004 and 100005 two walls above and below, open to the left.
    Start({Inst(1, 100001, 0, 0), Inst(0, 100002, 4, -50), Inst(0, 100003, 1000, 1000), Inst(0, 100004, 0, -20),
           Inst(0, 100005, 0, 1)},
          4000, 4000);
    const int dot = BoxSprite(1, 1);
    CInstance* self = Give(100001, dot);
    CInstance* vertical = Give(100002, BoxSprite(10, 100));
    CInstance* corner = Give(100003, BoxSprite(10, 10));
    CInstance* above = Give(100004, BoxSprite(20, 19));
    CInstance* below = Give(100005, BoxSprite(20, 19));
    auto park = [](CInstance* inst) { inst->SetPosition(3000, 3000 + inst->id % 100 * 50); };
    struct Case {
        const char* what;
        std::function<void()> walls;
        bool advanced;
        float hspeed, vspeed;
        float expectedH, expectedV;
    } cases[] = {
        {"vertical wall", [&] { vertical->SetPosition(4, -50); }, false, 5, 3, -5, 3},
        {"corner only diagonally", [&] { corner->SetPosition(4.5f, 2.5f); }, false, 5, 3, -5, -3},
        {"nothing hit", [] {}, false, 5, 3, 5, 3},
    };
    for (const Case& c : cases) {
        for (CInstance* w : {vertical, corner, above, below}) park(w);
        c.walls();
        self->SetPosition(0, 0);
        self->SetHSpeed(c.hspeed);
        self->SetVSpeed(c.vspeed);
        Command_MoveBounce(self, c.advanced, false);
        EXPECT_FLOAT_EQ(self->hspeed, c.expectedH) << c.what;
        EXPECT_FLOAT_EQ(self->vspeed, c.expectedV) << c.what;
    }
    // Advanced, direction 0, speed 10: the walls block -10..-90 and 10..90, so the first
    // free angles are -100 and 100, and the new direction 180.
    for (CInstance* w : {vertical, corner}) park(w);
    above->SetPosition(-0.5f, -20);
    below->SetPosition(-0.5f, 1);
    self->SetPosition(0, 0);
    self->SetDirection(0);
    self->SetSpeed(10);
    Command_MoveBounce(self, true, false);
    EXPECT_NEAR(self->direction, 180.0f, 1e-3);
    // Nothing around: no change.
    for (CInstance* w : {above, below}) park(w);
    self->SetDirection(30);
    Command_MoveBounce(self, true, false);
    EXPECT_NEAR(self->direction, 30.0f, 1e-3);
}

TEST_F(CollisionQueriesTest, TowardsPointAndSnap)
{
    Start({Inst(1, 100001, 10, 10)});
    CInstance* self = Instance_Find(100001);
    Command_MoveTowardsPoint(self, 13, 14, 10);
    EXPECT_NEAR(self->hspeed, 6.0f, 1e-5);
    EXPECT_NEAR(self->vspeed, 8.0f, 1e-5);
    struct Case {
        float x, y, hsnap, vsnap, ex, ey;
    } cases[] = {
        {24, 40, 16, 16, 32, 32},  // 1.5 goes to 2, 2.5 to 2
        {8, 24, 16, 16, 0, 32},    // 0.5 goes to 0, 1.5 to 2
        {7, 9, 0, -3, 7, 9},       // snaps that are not positive leave the coordinate
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        Command_MoveSnap(self, c.hsnap, c.vsnap);
        EXPECT_EQ(self->x, c.ex);
        EXPECT_EQ(self->y, c.ey);
    }
}

// Every tree query against a plain scan of the room with the same test: equal sets, and
// the first-match form returns one of them (or none when the set is empty).
TEST_F(CollisionQueriesTest, TreeAnswersEqualAPlainScanForEveryQueryKind)
{
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> pos(0, 1000), size(-20, 40);
    std::vector<pwtest::RoomInstanceDef> many;
    for (int i = 0; i < 400; ++i) many.push_back(Inst(i % 3, 100001 + i, 0, 0));
    Start(many, 1000, 1000);
    const int sprites[] = {BoxSprite(8, 8), BoxSprite(16, 4), BoxSprite(1, 1), BoxSprite(32, 32)};
    for (int i = 0; i < 400; ++i) {
        CInstance* inst = Give(100001 + i, sprites[i % 4]);
        inst->SetPosition(pos(rng), pos(rng));
        if (i % 7 == 0) inst->SetImageXScale(-1.5f);
        if (i % 11 == 0) inst->SetImageAngle(30.0f);
    }
    CInstance* self = Instance_Find(100001);
    auto scan = [&](int target, const std::function<bool(CInstance*)>& test) {
        std::set<int> ids;
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) {
            if (i->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
            const bool matches = target == -3 || i->objectIndex == target || (i->object && i->object->InheritsFrom(target));
            if (matches && test(i)) ids.insert(i->id);
        }
        return ids;
    };
    auto ids = [](const CollisionResultList& list) {
        std::set<int> out;
        for (CInstance* i : list) out.insert(i->id);
        EXPECT_EQ(out.size(), list.size()) << "an instance listed twice";
        return out;
    };
    for (int round = 0; round < 60; ++round) {
        const int target = round % 4 == 3 ? -3 : round % 3;
        const float x1 = pos(rng), y1 = pos(rng), x2 = x1 + size(rng) * 3, y2 = y1 + size(rng) * 3;
        // Moving some instances between queries exercises the refresh of moved boxes.
        for (int k = 0; k < 5; ++k) Instance_Find(100001 + static_cast<int>(rng() % 400))->SetPosition(pos(rng), pos(rng));
        CollisionResultList list;
        Command_CollisionRectangle(self, x1, y1, x2, y2, target, false, false, &list);
        EXPECT_EQ(ids(list), scan(target, [&](CInstance* i) { return i->CollideRectangle(x1, y1, x2, y2, false); }))
            << "rectangle round " << round;
        CInstance* first = Command_CollisionRectangle(self, x1, y1, x2, y2, target, false, false);
        EXPECT_EQ(first != nullptr, !list.empty());
        list.clear();
        Command_CollisionLine(self, x1, y1, x2, y2, target, false, false, &list);
        EXPECT_EQ(ids(list), scan(target, [&](CInstance* i) { return i->CollideLine(x1, y1, x2, y2, false); }))
            << "line round " << round;
        list.clear();
        Command_InstancePlace(self, x1, y1, target, &list);
        const float sx = self->x, sy = self->y;
        self->SetPosition(x1, y1);
        const std::set<int> placed = scan(target, [&](CInstance* i) { return i != self && Collision_Instance(i, self, true); });
        self->SetPosition(sx, sy);
        EXPECT_EQ(ids(list), placed) << "place round " << round;
        EXPECT_EQ(Command_PlaceEmpty(self, x1, y1, target), placed.empty()) << "empty round " << round;
        const bool point = !scan(target, [&](CInstance* i) { return i->CollidePoint(x1, y1, true); }).empty();
        EXPECT_EQ(Collision_PositionMeeting(x1, y1, target), point) << "position round " << round;
    }
}

TEST_F(CollisionQueriesTest, NonFiniteArgumentsFindNothingAndMoveNothing)
{
    Start({Inst(1, 100001, 0, 0), Inst(0, 100002, 20, 0)});
    const int box = BoxSprite(10, 10);
    CInstance* self = Give(100001, box);
    Give(100002, box);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Command_CollisionRectangle(self, nan, 0, 30, 30, -3, false, false), nullptr);
    EXPECT_EQ(Command_CollisionLine(self, 0, nan, 30, 5, -3, false, false), nullptr);
    EXPECT_EQ(Command_InstancePlace(self, nan, nan, -3), nullptr);
    EXPECT_EQ(self->x, 0.0f);
    Command_MoveContact(self, 0, nan, false);
    EXPECT_EQ(self->x, 0.0f);
    // An instance moved to NaN is never found, and leaves the tree when destroyed.
    CInstance* wall = Instance_Find(100002);
    wall->SetPosition(nan, 0);
    EXPECT_EQ(Command_CollisionRectangle(self, -1e9f, -1e9f, 1e9f, 1e9f, 0, false, false), nullptr);
    EXPECT_TRUE(Command_PlaceFree(self, 20, 0));
}

TEST_F(CollisionQueriesTest, DistancesBetweenBoxesAndToPoints)
{
    Start({Inst(1, 100001, 0, 0), Inst(0, 100002, 0, 0), Inst(2, 100003, 0, 0)}, 200000, 200000);
    const int box = BoxSprite(10, 10);
    CInstance* self = Give(100001, box);
    CInstance* wall = Give(100002, box);
    Give(100003, box)->SetPosition(5, 5);
    auto call = [&](const char* name, std::vector<double> values) {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self));
        return result.val;
    };
    struct Case {
        float wallX, wallY;
        double expected;
    } cases[] = {
        {13.7f, 0, 3},         // the gap of 3.7 truncated
        {10, 0, 0},            // touching
        {-13.7f, 0, 3},        // the other side
        {13, 14, 5},           // 3 and 4
        // Gaps above 46,340 overflow a 32-bit sum of squares.
        {50010, 0, 50000},
        {60010, 80010, 100000},
    };
    for (const Case& c : cases) {
        wall->SetPosition(c.wallX, c.wallY);
        EXPECT_EQ(call("distance_to_object", {0}), c.expected) << c.wallX << "," << c.wallY;
    }
    // The child of self's own object overlaps self; self itself is never a distance.
    EXPECT_EQ(call("distance_to_object", {2}), 0);
    EXPECT_EQ(call("distance_to_object", {100001}), 1000000);
    EXPECT_EQ(call("distance_to_object", {7}), 1000000);
    EXPECT_EQ(call("distance_to_point", {5, 5}), 0);
    EXPECT_EQ(call("distance_to_point", {13, 14}), 5);
    EXPECT_EQ(call("distance_to_point", {-3, 0}), 3);
}

}  // namespace
