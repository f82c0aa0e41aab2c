// The motion, placement, room-order and process-service rows of the game family as scripts
// call them: random and wrapped moves, snapped places, motion, path starts and ends, the
// neighbours in the room order, the transition stubs, sleep on a recording clock and the
// scheduler resolution through the shell's neighbour entries.
#include <cmath>
#include <vector>

#include "assets/sprite.h"
#include "core/random.h"
#include "script/path.h"
#include "script/path_table.h"
#include "support/builtin_call.h"
#include "world/collision_queries.h"
#include "world/motion_builtins.h"
#include "world/world_neighbours.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class MotionBuiltinsTest : public WorldTest {
protected:
    void TearDown() override
    {
        Random_SetSeed(0);
        WorldTest::TearDown();
    }
    // Objects 0 "a" and 1 "wall" (solid); rooms 0 and 1 in the order {1, 0}, room 2 outside it.
    void Start(std::vector<pwtest::RoomInstanceDef> instances, int width = 640)
    {
        GameDataWriter w;
        w.AddObject(Obj("a", {}));
        pwtest::ObjectDef wall = Obj("wall", {});
        wall.solid = true;
        w.AddObject(wall);
        pwtest::RoomDef r;
        r.width = width;
        r.instances = instances;
        w.AddRoom(r);
        w.AddRoom(pwtest::RoomDef{});
        w.AddRoom(pwtest::RoomDef{});
        w.header().roomOrder = {0, 1};
        w.header().lastInstanceId = 200000;
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
    }
    // A sprite whose box runs from 2 to 9 across and 0 to 9 down (origin at the top left).
    int ShiftedBoxSprite()
    {
        auto* sprite = new CSprite;  // the table owns it
        sprite->width = sprite->height = 10;
        sprite->bboxLeft = 2;
        sprite->bboxRight = sprite->bboxBottom = 9;
        sprite->frameCount = 1;
        return Sprite_Add(sprite);
    }
    double Call(const char* name, std::vector<double> values, CInstance* self = nullptr)
    {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self)) << name;
        const double out = RValue_Kind(&result) == VALUE_REAL ? result.val : NAN;
        RValue_Free(&result);
        return out;
    }
};

TEST_F(MotionBuiltinsTest, PlacesMovesAndMotion)
{
    Start({Inst(0, 100001, 0, 0)});
    CInstance* self = Instance_Find(100001);
    struct Case {
        const char* name;
        std::vector<double> args;
        float x, y;        // self's position before the call
        double result;     // NAN: no result to check
        float newX, newY;  // afterwards
    } cases[] = {
        {"place_snapped", {0, 0}, 3.3f, 7.1f, 1, 3.3f, 7.1f},
        {"place_snapped", {16, 16}, 32.0005f, 48, 1, 32.0005f, 48},
        {"place_snapped", {16, 16}, 32.01f, 48, 0, 32.01f, 48},
        {"place_snapped", {16, 16}, 32, 47.9f, 0, 32, 47.9f},
        {"place_snapped", {-16, 0}, 3, 5, 1, 3, 5},
        {"move_wrap", {1, 0, 0}, -1, 5, NAN, 639, 5},
        {"move_wrap", {1, 0, 0}, 641, 5, NAN, 1, 5},
        {"move_wrap", {1, 0, 0}, 320, -50, NAN, 320, -50},  // vertical not asked for
        {"move_wrap", {0, 1, 10}, 320, -11, NAN, 320, 489},
        {"move_wrap", {0, 1, 10}, 320, 491, NAN, 320, -9},
        {"move_wrap", {1, 1, 10}, -5, 5, NAN, -5, 5},  // within the margin
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        const double r = Call(c.name, c.args, self);
        if (!std::isnan(c.result)) {
            EXPECT_EQ(r, c.result) << c.name << " at " << c.x << "," << c.y;
        }
        EXPECT_FLOAT_EQ(self->x, c.newX) << c.name << " at " << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(self->y, c.newY) << c.name << " at " << c.x << "," << c.y;
    }

    Call("motion_set", {90, 3}, self);
    EXPECT_FLOAT_EQ(self->direction, 90);
    EXPECT_FLOAT_EQ(self->speed, 3);
    EXPECT_NEAR(self->vspeed, -3, 1e-5);
    Call("motion_add", {0, 4}, self);
    EXPECT_NEAR(self->hspeed, 4, 1e-5);
    EXPECT_NEAR(self->vspeed, -3, 1e-5);
    EXPECT_FLOAT_EQ(self->speed, 5);
}

TEST_F(MotionBuiltinsTest, MoveRandomKeepsTheBoxInTheRoomOnFreePlaces)
{
    // A wall over the room's left half: every place found must be free of it.
    Start({Inst(0, 100001, 300, 200), Inst(1, 100002, 0, 0)});
    CInstance* self = Instance_Find(100001);
    CInstance* wall = Instance_Find(100002);
    const int box = ShiftedBoxSprite();
    self->SetSpriteIndex(box);
    wall->SetSpriteIndex(box);
    wall->SetImageXScale(32);  // covers x 64 .. about 300 and the room's height
    wall->SetImageYScale(60);
    Random_SetSeed(7);
    for (int i = 0; i < 300; ++i) {
        Call("move_random", {0, 0}, self);
        EXPECT_GE(self->x, -2);
        EXPECT_LT(self->x, 640 - 8);
        EXPECT_GE(self->y, 0);
        EXPECT_LT(self->y, 480 - 9);
        EXPECT_TRUE(Command_PlaceFree(self, self->x, self->y)) << self->x << "," << self->y;
        EXPECT_FALSE(self->x >= 62 && self->x < 280 ) << self->x;  // the wall's span
    }
    // Snapped: multiples of the snap, rounded down (so -2 becomes -16 with a snap of 16).
    for (int i = 0; i < 50; ++i) {
        Call("move_random", {16, 8}, self);
        EXPECT_EQ(std::fmod(self->x, 16.0f), 0.0f) << self->x;
        EXPECT_EQ(std::fmod(self->y, 8.0f), 0.0f) << self->y;
    }
}

TEST_F(MotionBuiltinsTest, MoveRandomRangeStartsWhereTheBoxMeetsTheRoomsEdge)
{
    Start({Inst(0, 100001, 5, 5)}, 20);
    CInstance* self = Instance_Find(100001);
    self->SetSpriteIndex(ShiftedBoxSprite());
    Random_SetSeed(11);
    std::vector<int> seen(16, 0);
    for (int i = 0; i < 200; ++i) {
        Call("move_random", {0, 0}, self);
        ASSERT_GE(self->x, -2);  // the box's left edge at the room's
        ASSERT_LT(self->x, 12);
        seen[static_cast<size_t>(self->x + 2)]++;
    }
    EXPECT_GT(seen[0], 0);  // x = -2 and -1 are reachable
    EXPECT_GT(seen[1], 0);
}

TEST_F(MotionBuiltinsTest, MoveRandomInAZeroRangeTakesItsOneValue)
{
    Start({Inst(0, 100001, 300, 200)}, 0);  // a room without width: x can only be 0
    CInstance* self = Instance_Find(100001);
    Random_SetSeed(3);
    Call("move_random", {0, 0}, self);
    EXPECT_EQ(self->x, 0.0f);
    EXPECT_GE(self->y, 0.0f);
    EXPECT_LT(self->y, 480.0f);
}

TEST_F(MotionBuiltinsTest, PathStartAndEnd)
{
    Start({Inst(0, 100001, 5, 5)});
    CInstance* self = Instance_Find(100001);
    const int path = Path_Add();
    Path_Data(path)->AddPoint(100, 50, 100);
    Path_Data(path)->AddPoint(200, 50, 100);
    Call("path_start", {double(path), 4, 0, 1}, self);  // absolute: to the path's start
    EXPECT_EQ(self->x, 100.0f);
    EXPECT_EQ(self->y, 50.0f);
    EXPECT_EQ(self->pathTimeline->pathIndex, path);
    EXPECT_EQ(self->pathTimeline->pathSpeed, 4.0f);
    EXPECT_EQ(self->pathTimeline->pathScale, 1.0f);
    Call("path_end", {}, self);
    EXPECT_EQ(self->pathTimeline->pathIndex, -1);
    self->SetPosition(7, 8);
    Call("path_start", {double(path), 4, 1, 0}, self);  // relative: stays where it is
    EXPECT_EQ(self->x, 7.0f);
    EXPECT_EQ(self->pathTimeline->pathEndAction, 1);
    EXPECT_EQ(self->pathTimeline->pathStartX, 7.0f);
}

TEST_F(MotionBuiltinsTest, RoomOrderAndTransitions)
{
    Start({});
    struct Case {
        const char* name;
        double arg, result;
    } cases[] = {
        {"room_next", 0, 1},  {"room_next", 1, -1},     // the last of the order
        {"room_next", 7, -1}, {"room_next", -1, -1},    // no such room
        {"room_previous", 1, 0}, {"room_previous", 0, -1}, {"room_previous", 9, -1},
        {"transition_exists", 0, -1}, {"transition_exists", 3, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, {c.arg}), c.result) << c.name << "(" << c.arg << ")";
    EXPECT_EQ(Call("transition_define", {0, 0}), -1);
}

std::vector<int64_t>* g_slept = nullptr;

TEST_F(MotionBuiltinsTest, SleepAndTheSchedulerResolution)
{
    Start({});
    std::vector<int64_t> slept;
    g_slept = &slept;
    const SleepFunction clock = Motion_SetSleepFunction([](int64_t micros, bool precise) {
        g_slept->push_back(precise ? -micros : micros);
    });
    for (double ms : {5000.0, 3000000.0, 0.0, -5.0}) Call("sleep", {ms});
    Motion_SetSleepFunction(clock);
    g_slept = nullptr;
    // 3,000,000 ms in 32 bits would have wrapped to a negative wait: no sleep at all.
    EXPECT_EQ(slept, (std::vector<int64_t>{5000000, 3000000000, 0, -5000}));

    EXPECT_EQ(Call("scheduler_resolution_get", {}), -1);  // no shell: nothing set
    const WorldNeighbours saved = g_WorldNeighbours;
    static int period = -1;
    g_WorldNeighbours.SetSchedulerResolution = [](int ms) { period = ms; };
    g_WorldNeighbours.GetSchedulerResolution = [] { return period; };
    Call("scheduler_resolution_set", {4});
    EXPECT_EQ(period, 4);
    EXPECT_EQ(Call("scheduler_resolution_get", {}), 4);
    g_WorldNeighbours = saved;
}

}  // namespace
