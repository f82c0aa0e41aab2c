// Linear and potential-field steering through the built-ins: the settings' floor, steps at
// and near the goal, walks recorded into paths with the instance put back, the give-up rules
// of the potential walk, and the direction convention.
#include <cmath>

#include "script/path.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"
#include "world/game_builtins.h"
#include "world/motion_steering.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

class MotionSteeringTest : public WorldTest {
protected:
    // Object 0 "walker" and object 1 "wall"; every instance has a 10 x 10 box from its position.
    void Start(std::vector<pwtest::RoomInstanceDef> instances)
    {
        pwtest::RoomDef r;
        r.width = 400;
        r.height = 400;
        r.instances = instances;
        StartWithBoxes({"walker", "wall"}, r);
        if (HasFatalFailure()) return;
        Game_RegisterFunctions();
        saved = g_PotentialSettings;
    }
    void TearDown() override
    {
        g_PotentialSettings = saved;
        Path_FreeAll();
        g_CodeErrorPending = false;
        WorldTest::TearDown();
    }
    // The result: NaN when left undefined.
    double Call(const char* name, std::vector<double> values, CInstance* self, std::string* error = nullptr)
    {
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        std::string text;
        try {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self)) << name;
        } catch (const std::exception& e) {
            text = e.what();
        }
        if (error) *error = text;
        else EXPECT_EQ(text, "") << name;
        const double value = result.kind == VALUE_REAL ? result.val : std::nan("");
        RValue_Free(&result);
        return value;
    }
    PotentialSettings saved;
};

TEST_F(MotionSteeringTest, SettingsAreRaisedToOne)
{
    Start({Inst(0, 100001)});
    Call("mp_potential_settings", {0, 0.5, -2, 0}, Instance_Find(100001));
    EXPECT_EQ(g_PotentialSettings.maxrot, 1);
    EXPECT_EQ(g_PotentialSettings.rotstep, 1);
    EXPECT_EQ(g_PotentialSettings.ahead, 1);
    EXPECT_FALSE(g_PotentialSettings.onspot);
    Call("mp_potential_settings", {45, 15, 2, 1}, Instance_Find(100001));
    EXPECT_EQ(g_PotentialSettings.maxrot, 45);
    EXPECT_EQ(g_PotentialSettings.rotstep, 15);
    EXPECT_EQ(g_PotentialSettings.ahead, 2);
    EXPECT_TRUE(g_PotentialSettings.onspot);
}

TEST_F(MotionSteeringTest, DirectionsPointRightAndUp)
{
    struct Case {
        float x2, y2, expected;
    } cases[] = {{0, 5, 270}, {0, -5, 90}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 180}, {10, -10, 45}, {10, 10, 315}};
    for (const Case& c : cases) EXPECT_NEAR(Motion_PointDirection(0, 0, c.x2, c.y2), c.expected, 1e-4) << c.x2 << "," << c.y2;
}

TEST_F(MotionSteeringTest, StepsAtAndNearTheGoal)
{
    // The wall's box is 60..69 x 0..9.
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 60, 0)});
    CInstance* self = Instance_Find(100001);
    struct Case {
        const char* name;
        std::vector<double> args;
        float x, y;               // where self starts
        double result;
        float afterX, afterY;
    } cases[] = {
        {"mp_linear_step", {0, 0, 5, 1}, 0, 0, 1, 0, 0},
        {"mp_potential_step", {0, 0, 5, 1}, 0, 0, 1, 0, 0},
        {"mp_linear_step_object", {0, 0, 5, 1}, 0, 0, 1, 0, 0},
        // A step short of the goal.
        {"mp_linear_step", {40, 0, 5, 1}, 0, 0, 0, 5, 0},
        // The last step lands on the goal.
        {"mp_linear_step", {40, 0, 5, 1}, 36, 0, 1, 40, 0},
        // The last step onto the goal is blocked: reached, yet nothing moves.
        {"mp_linear_step", {55, 0, 5, 1}, 52, 0, 1, 52, 0},
        {"mp_linear_step_object", {55, 0, 5, 1}, 52, 0, 1, 52, 0},
        // Against another object the wall is no obstacle.
        {"mp_linear_step_object", {55, 0, 5, 0}, 52, 0, 1, 55, 0},
        {"mp_potential_step", {55, 0, 5, 1}, 52, 0, 1, 52, 0},
        {"mp_potential_step", {40, 0, 5, 1}, 0, 0, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " case " << (&c - cases));
        self->SetPosition(c.x, c.y);
        self->SetDirection(0);
        EXPECT_EQ(Call(c.name, c.args, self), c.result);
        EXPECT_FLOAT_EQ(self->x, c.afterX);
        EXPECT_FLOAT_EQ(self->y, c.afterY);
    }
}

TEST_F(MotionSteeringTest, PathWalksPutTheInstanceBack)
{
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 60, 0)});
    CInstance* self = Instance_Find(100001);
    const int path = Path_Add();
    CPath* p = Path_Data(path);
    struct Case {
        const char* name;
        std::vector<double> args;
        double result;
        size_t points;  // 0: not checked
    } cases[] = {
        // From the goal itself: two equal points.
        {"mp_linear_path", {double(path), 0, 0, 5, 1}, 1, 2},
        {"mp_linear_path", {double(path), 40, 0, 10, 1}, 1, 5},
        // Blocked by the wall: the points up to the blocking position.
        {"mp_linear_path", {double(path), 100, 0, 10, 1}, 0, 6},
        {"mp_linear_path_object", {double(path), 100, 0, 10, 0}, 1, 11},
        {"mp_potential_path", {double(path), 100, 30, 4, 4, 1}, 1, 0},
        {"mp_potential_path_object", {double(path), 100, 30, 4, 4, 1}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " case " << (&c - cases));
        self->SetPosition(0, 0);
        self->SetDirection(33);
        EXPECT_EQ(Call(c.name, c.args, self), c.result);
        EXPECT_EQ(self->x, 0);
        EXPECT_EQ(self->y, 0);
        EXPECT_EQ(self->direction, 33);
        if (c.points) {
            EXPECT_EQ(p->GetNumber(), static_cast<int>(c.points));
        }
        if (c.result == 1) {
            EXPECT_EQ(p->GetPoint(0)->x, 0);
            EXPECT_EQ(p->GetPoint(p->GetNumber() - 1)->x, c.args[1]);
            EXPECT_EQ(p->GetPoint(p->GetNumber() - 1)->y, c.args[2]);
            EXPECT_EQ(p->GetKind(), 0);
            EXPECT_FALSE(p->IsClosed());
        }
    }
    // The potential walk went around the wall: no point of it puts the walker's box (x to
    // x + 9) on the wall's (60 to 69).
    self->SetPosition(0, 0);
    ASSERT_EQ(Call("mp_potential_path", {double(path), 100, 0, 4, 4, 1}, self), 1);
    for (int i = 0; i < p->GetNumber(); ++i) {
        const PathPoint& pt = *p->GetPoint(i);
        EXPECT_FALSE(pt.x > 51.5f && pt.x < 69.5f && pt.y > -9.5f && pt.y < 9.5f) << pt.x << "," << pt.y;
    }
}

TEST_F(MotionSteeringTest, PotentialWalksGiveUp)
{
    // The goal lies inside the wall (box 60..69 x 0..9).
    Start({Inst(0, 100001, 0, 0), Inst(1, 100002, 60, 0)});
    CInstance* self = Instance_Find(100001);
    const int path = Path_Add();
    CPath* p = Path_Data(path);
    p->AddPoint(7, 7, 50);
    // A factor below 1: refused before anything changes.
    EXPECT_EQ(Call("mp_potential_path", {double(path), 62, 0, 4, 0.5, 1}, self), 0);
    ASSERT_EQ(p->GetNumber(), 1);
    EXPECT_EQ(p->GetPoint(0)->speed, 50);
    // The goal cannot be reached: the walk grows past twice the distance.
    EXPECT_EQ(Call("mp_potential_path", {double(path), 62, 0, 4, 2, 1}, self), 0);
    EXPECT_GT(p->GetLength(), 2 * 62.0f);
    EXPECT_EQ(self->x, 0);
    // Standing inside the wall with steps too short to leave it, no direction is free and
    // nothing moves: the 101st step in a row without progress ends the walk.
    Call("mp_potential_settings", {30, 10, 1, 0}, self);
    self->SetPosition(62, 2);
    self->SetDirection(180);
    EXPECT_EQ(Call("mp_potential_path", {double(path), 300, 2, 1, 100, 1}, self), 0);
    EXPECT_EQ(p->GetNumber(), 1 + 101);
    EXPECT_EQ(self->x, 62);
    EXPECT_EQ(self->direction, 180);
}

TEST_F(MotionSteeringTest, PathBuiltinsRefuseAMissingPath)
{
    Start({Inst(0, 100001, 0, 0)});
    CInstance* self = Instance_Find(100001);
    for (const char* name : {"mp_linear_path", "mp_linear_path_object", "mp_potential_path", "mp_potential_path_object"}) {
        std::string error;
        EXPECT_TRUE(std::isnan(Call(name, {7, 10, 10, 2, 2, 1}, self, &error))) << name;
        EXPECT_NE(error.find("Trying to assign to a non-existing path."), std::string::npos) << name << ": " << error;
    }
}

}  // namespace
