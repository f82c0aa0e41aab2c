// End-to-end collision stories: games written with the test writer, with box sprites, run by
// the engine binary; the queries' answers and the bounce are judged by the printed lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_game_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class CollisionGameTest : public EngineGameTest {
protected:
    CollisionGameTest() : EngineGameTest("/tmp/pw_collision_XXXXXX") {}
};

// show_debug_message(label + string(fn(args...)))
std::string Ask(const std::string& label, const std::string& fn, const std::vector<std::string>& args)
{
    return SayWith(label, CallValue(fn, args));
}

std::string SelfPlus(const std::string& var, int offset) { return PushVar(var) + PushInt(offset) + "add.v.v\n"; }

// A ball beside a solid wall and a post: place_meeting, instance_place, collision_rectangle
// and collision_line asked before and after the ball and the post move; then the ball runs
// at the wall and move_bounce_solid turns it.
TEST_F(CollisionGameTest, QueriesAnswerBeforeAndAfterMovesAndABounceTurnsTheBall)
{
    GameDataWriter w;
    w.AddSprite(Box());
    const std::string frame = "self.frame", hit = "self.hit";
    const std::string queries = Ask("meet ", "place_meeting", {SelfPlus("self.x", 70), PushVar("self.y"), PushInt(1)}) +
                                Ask("place ", "instance_place", {SelfPlus("self.x", 70), PushVar("self.y"), PushInt(-3)}) +
                                Ask("rect ", "collision_rectangle",
                                    {PushInt(0), PushInt(40), PushInt(40), PushInt(70), PushInt(-3), PushInt(0), PushInt(0)}) +
                                Ask("line ", "collision_line",
                                    {PushInt(0), PushInt(128), PushInt(200), PushInt(128), PushInt(-3), PushInt(0), PushInt(1)});
    // if (place_meeting(x + hspeed, y, obj_wall)) { move_bounce_solid(false); print hspeed }
    const std::string bounceCheck =
        PushInt(1) + PushVar("self.y") + PushVar("self.x") + PushVar("self.hspeed") + "add.v.v\n" +
        "call.i place_meeting 3\npop.v.v " + hit + "\n" +
        IfEquals(hit, 1, Call("move_bounce_solid", {PushInt(0)}) + SayWith("bounce ", PushVar("self.hspeed")));
    ObjectDef ball;
    ball.name = "obj_ball";
    ball.spriteWord = 0;
    ball.events = {
        {0, 0, Code(w, "pwl_Object_obj_ball_Create_0", Set(frame, 0) + Set("self.running", 0) + queries)},
        // Frame 1 moves the ball onto the wall (and the post moves away); frame 2 asks again,
        // then sends the ball at the wall.
        {3, 0,
         Code(w, "pwl_Object_obj_ball_Step_0",
              Increment(frame) + IfEquals(frame, 1, Set("self.x", 92)) +
                  IfEquals(frame, 2, queries + Set("self.x", 20) + Set("self.hspeed", 4) + Set("self.running", 1)) +
                  IfEquals("self.running", 1, bounceCheck) + IfEquals(frame, 25, Call("game_end")))},
    };
    w.AddObject(ball);  // 0
    ObjectDef wall;
    wall.name = "obj_wall";
    wall.spriteWord = 0;
    wall.solid = true;
    w.AddObject(wall);  // 1
    ObjectDef post;
    post.name = "obj_post";
    post.spriteWord = 0;
    post.events = {
        {0, 0, Code(w, "pwl_Object_obj_post_Create_0", Set(frame, 0))},
        {3, 0, Code(w, "pwl_Object_obj_post_Step_0", Increment(frame) + IfEquals(frame, 1, Set("self.y", 200)))},
    };
    w.AddObject(post);  // 2
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    room.instances = {At(1, 100002, 100, 40), At(2, 100003, 60, 120), At(0, 100001, 20, 50)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"meet ", "place ", "rect ", "line ", "bounce "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"meet 1", "place 100002", "rect 100001", "line 100003", "meet 0",
                                                   "place -4", "rect -4", "line -4", "bounce -4"}))
        << run.all;
}

// A controller deactivates the crates in a region and activates them again; instance_number
// counts only the active ones, at once and in the frames after.
TEST_F(CollisionGameTest, ARegionDeactivatedAndActivatedAgain)
{
    GameDataWriter w;
    w.AddSprite(Box());
    const std::string frame = "self.frame";
    const std::string count = Ask("count ", "instance_number", {PushInt(1)});
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.events = {
        {0, 0, Code(w, "pwl_Object_obj_controller_Create_0", Set(frame, 0))},
        {3, 0,
         Code(w, "pwl_Object_obj_controller_Step_0",
              Increment(frame) +
                  IfEquals(frame, 1,
                           count +
                               Call("instance_deactivate_region",
                                    {PushInt(0), PushInt(0), PushInt(100), PushInt(100), PushInt(1), PushInt(1)}) +
                               count) +
                  IfEquals(frame, 2,
                           count + Call("instance_activate_region",
                                        {PushInt(0), PushInt(0), PushInt(100), PushInt(100), PushInt(1)})) +
                  IfEquals(frame, 3, count + Call("game_end")))},
    };
    w.AddObject(controller);  // 0
    ObjectDef crate;
    crate.name = "obj_crate";
    crate.spriteWord = 0;
    w.AddObject(crate);  // 1
    RoomDef room;
    room.speed = 60;
    room.instances = {At(0, 100001, 0, 0), At(1, 100002, 10, 10), At(1, 100003, 40, 10), At(1, 100004, 200, 200),
                      At(1, 100005, 250, 250)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"count "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"count 4", "count 2", "count 2", "count 4"})) << run.all;
}

}  // namespace
