// End-to-end motion stories: games written with the test writer, with box sprites, run by
// the engine binary and judged by the lines they print: a walker steered around a wall by
// the potential field, instances gathered into a ds_list by distance, a grid path followed
// around a wall, and a potential path that cannot reach its goal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class MotionGameTest : public EngineGameTest {
protected:
    MotionGameTest() : EngineGameTest("/tmp/pw_motion_XXXXXX") {}
};

// var = fn(args...)
std::string Store(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
{
    return CallValue(fn, args) + "pop.v.v " + var + "\n";
}

// show_debug_message(label + string(a) + "," + string(b))
std::string SayPair(const std::string& label, const std::string& a, const std::string& b)
{
    return PushText(label) + PushVar(a) + "call.i string 1\nadd.v.v\n" + PushText(",") + "add.v.v\n" + PushVar(b) +
           "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

struct Position {
    double x, y;
};

Position Parse(const std::string& line, size_t prefix)  // "<prefix>x,y"
{
    const size_t comma = line.find(',');
    return {std::stod(line.substr(prefix, comma - prefix)), std::stod(line.substr(comma + 1))};
}

// The walker heads for (200, 100) behind a wall 96 pixels high; each step it reports when
// it stands on the wall, and it ends the game at the goal (or after 400 steps).
TEST_F(MotionGameTest, ThePotentialFieldStepsAroundAWallToTheGoal)
{
    GameDataWriter w;
    w.AddSprite(Box());
    const std::string frame = "self.frame", reached = "self.reached", onWall = "self.onwall";
    ObjectDef walker;
    walker.name = "obj_walker";
    walker.spriteWord = 0;
    walker.events = {
        {0, 0, Code(w, "pwl_Object_obj_walker_Create_0", Set(frame, 0))},
        {3, 0,
         Code(w, "pwl_Object_obj_walker_Step_0",
              Increment(frame) + Store(reached, "mp_potential_step", {PushInt(200), PushInt(100), PushInt(4), PushInt(1)}) +
                  Store(onWall, "place_meeting", {PushVar("self.x"), PushVar("self.y"), PushInt(1)}) +
                  IfEquals(onWall, 1, Say("on the wall")) +
                  IfEquals(reached, 1,
                           SayWith("reached x ", PushVar("self.x")) + SayWith("reached y ", PushVar("self.y")) +
                               Call("game_end")) +
                  IfEquals(frame, 400, SayWith("stuck at ", PushVar("self.x")) + Call("game_end")))},
    };
    w.AddObject(walker);  // 0
    ObjectDef wall;
    wall.name = "obj_wall";
    wall.spriteWord = 0;
    w.AddObject(wall);  // 1
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    room.instances = {At(0, 100001, 20, 100)};
    for (int i = 0; i < 6; ++i) room.instances.push_back(At(1, 100010 + i, 100, 60 + 16 * i));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"reached ", "stuck ", "on the wall"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"reached x 200", "reached y 100"})) << run.all;
}

// Three targets overlap the controller's box at (100, 100), one does not; a list already
// holding -1 receives the three ids after it, nearest first by position, and a second list
// receives them in the query's own order.
TEST_F(MotionGameTest, InstancePlaceListAppendsTheIdsByDistance)
{
    GameDataWriter w;
    w.AddSprite(Box());
    const std::string list = "self.list", n = "self.n";
    std::string show;
    for (int i = 0; i < 4; ++i)
        show += SayWith("at " + std::to_string(i) + " ",
                        PushInt(i) + PushVar(list) + "call.i ds_list_find_value 2\n");
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.spriteWord = 0;
    controller.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_controller_Create_0",
              Store(list, "ds_list_create", {}) + Call("ds_list_add", {PushVar(list), PushInt(-1)}) +
                  Store(n, "instance_place_list", {PushInt(100), PushInt(100), PushInt(1), PushVar(list), PushInt(1)}) +
                  SayWith("count ", PushVar(n)) + show)},
        {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", Call("game_end"))},
    };
    w.AddObject(controller);  // 0
    ObjectDef target;
    target.name = "obj_target";
    target.spriteWord = 0;
    w.AddObject(target);  // 1
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    // Squared distances from (100, 100): 144, 32, 128; the last is out of reach.
    room.instances = {At(1, 100002, 112, 100), At(1, 100003, 104, 104), At(1, 100004, 92, 108),
                      At(1, 100005, 200, 200), At(0, 100001, 100, 100)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"count ", "at "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"count 3", "at 0 -1", "at 1 100003", "at 2 100004", "at 3 100002"}))
        << run.all;
}

// Grids over a room with a solid wall of three boxes, 48 to 64 wide and 0 to 48 high: by
// boxes (prec false) the cells the box edges reach are forbidden, the right and bottom
// edges included (columns 3 and 4, rows 0 to 3); tested by shape (prec true) only the
// cells the boxes cover (column 3, rows 0 to 2). Rows 1 and 3 are printed cell by cell.
TEST_F(MotionGameTest, GridCellsUnderTheWallsAreForbidden)
{
    GameDataWriter w;
    w.AddSprite(Box());
    const std::string grid = "self.grid";
    std::string rows;
    for (const std::string& g : {grid, std::string("self.precise")})
        for (int h = 0; h < 8; ++h)
            for (int v : {1, 3})
                rows += SayWith("cell " + std::to_string(h) + "," + std::to_string(v) + " ",
                                PushInt(v) + PushInt(h) + PushVar(g) + "call.i mp_grid_get_cell 3\n");
    ObjectDef controller;
    controller.name = "obj_controller";
    controller.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_controller_Create_0",
              Store(grid, "mp_grid_create", {PushInt(0), PushInt(0), PushInt(8), PushInt(6), PushInt(16), PushInt(16)}) +
                  Store("self.precise", "mp_grid_create",
                        {PushInt(0), PushInt(0), PushInt(8), PushInt(6), PushInt(16), PushInt(16)}) +
                  Call("mp_grid_add_instances", {PushVar(grid), PushInt(1), PushInt(0)}) +
                  Call("mp_grid_add_instances", {PushVar("self.precise"), PushInt(1), PushInt(1)}) + rows)},
        {3, 0, Code(w, "pwl_Object_obj_controller_Step_0", Call("game_end"))},
    };
    w.AddObject(controller);  // 0
    ObjectDef wall;
    wall.name = "obj_wall";
    wall.spriteWord = 0;
    wall.solid = true;
    w.AddObject(wall);  // 1
    RoomDef room;
    room.speed = 60;
    room.width = 128;
    room.height = 96;
    room.instances = {At(0, 100001, 0, 0), At(1, 100002, 48, 0), At(1, 100003, 48, 16), At(1, 100004, 48, 32)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"cell "});
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> want;
    for (const bool precise : {false, true})
        for (int h = 0; h < 8; ++h)
            for (int v : {1, 3}) {
                const bool forbidden = precise ? h == 3 && v == 1 : (h == 3 || h == 4);
                want.push_back("cell " + std::to_string(h) + "," + std::to_string(v) + " " + (forbidden ? "-1" : "0"));
            }
    EXPECT_EQ(run.lines, want) << run.all;
}

// A grid of 16 x 16 cells over a 160 x 96 room with a solid wall in column 4, rows 0 to 3.
// The walker finds a grid path from cell (1, 1) to cell (7, 1) into the game's empty path,
// follows it at 4 a step and prints its position after each step until its End Of Path
// event prints where it stopped. No position may lie in a wall cell, and the walk must go
// below the wall (row 4) to get round it.
TEST_F(MotionGameTest, AGridPathAroundAWallIsFollowedToTheGoal)
{
    GameDataWriter w;
    w.AddSprite(Box());
    PathDef route;
    route.name = "pth_route";
    route.closed = 0;
    w.AddPath(route);  // 0
    const std::string grid = "self.grid", found = "self.found", frame = "self.frame";
    ObjectDef walker;
    walker.name = "obj_walker";
    walker.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_walker_Create_0",
              Set(frame, 0) +
                  Store(grid, "mp_grid_create", {PushInt(0), PushInt(0), PushInt(10), PushInt(6), PushInt(16), PushInt(16)}) +
                  Call("mp_grid_add_instances", {PushVar(grid), PushInt(1), PushInt(1)}) +
                  Store(found, "mp_grid_path",
                        {PushVar(grid), PushInt(0), PushInt(24), PushInt(24), PushInt(120), PushInt(24), PushInt(1)}) +
                  SayWith("found ", PushVar(found)) +
                  Call("path_start", {PushInt(0), PushInt(4), PushInt(0), PushInt(1)}))},
        {3, 2,
         Code(w, "pwl_Object_obj_walker_Step_2",
              Increment(frame) + SayPair("pos ", "self.x", "self.y") +
                  IfEquals(frame, 300, Say("stuck") + Call("mp_grid_destroy", {PushVar(grid)}) + Call("game_end")))},
        {7, 8,
         Code(w, "pwl_Object_obj_walker_Other_8",
              SayPair("end ", "self.x", "self.y") + Call("mp_grid_destroy", {PushVar(grid)}) + Call("game_end"))},
    };
    w.AddObject(walker);  // 0
    ObjectDef wall;
    wall.name = "obj_wall";
    wall.spriteWord = 0;
    wall.solid = true;
    w.AddObject(wall);  // 1
    RoomDef room;
    room.speed = 60;
    room.width = 160;
    room.height = 96;
    room.instances = {At(0, 100001, 24, 24)};
    for (int v = 0; v < 4; ++v) room.instances.push_back(At(1, 100010 + v, 64, 16 * v));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"found ", "pos ", "end ", "stuck"});
    ASSERT_EQ(run.status, 0) << run.all;
    ASSERT_GE(run.lines.size(), 3u) << run.all;
    EXPECT_EQ(run.lines.front(), "found 1") << run.all;
    ASSERT_EQ(run.lines.back().rfind("end ", 0), 0u) << "no End Of Path event\n" << run.all;
    const Position goal = Parse(run.lines.back(), 4);
    EXPECT_NEAR(goal.x, 120, 0.01) << run.all;
    EXPECT_NEAR(goal.y, 24, 0.01) << run.all;
    // Round the wall: no shorter than the straight legs through its lower corner (64, 64),
    // about 57 + 69 units, at 4 a step.
    EXPECT_GE(run.lines.size() - 2, 31u) << run.all;
    double lowest = 0;
    for (size_t i = 1; i + 1 < run.lines.size(); ++i) {
        ASSERT_EQ(run.lines[i].rfind("pos ", 0), 0u) << run.all;
        const Position p = Parse(run.lines[i], 4);
        const int h = static_cast<int>(std::floor(p.x / 16)), v = static_cast<int>(std::floor(p.y / 16));
        EXPECT_FALSE(h == 4 && v <= 3) << "in the wall: " << run.lines[i];
        EXPECT_TRUE(h >= 0 && h < 10 && v >= 0 && v < 6) << "off the grid: " << run.lines[i];
        lowest = std::max(lowest, p.y);
    }
    EXPECT_GE(lowest, 64) << run.all;
}

// The goal lies inside a closed ring of walls: the potential path from (20, 100) cannot reach
// it, so mp_potential_path returns false, and the walker has not moved.
TEST_F(MotionGameTest, APotentialPathToAnEnclosedGoalFailsAndLeavesTheWalkerWhereItWas)
{
    GameDataWriter w;
    w.AddSprite(Box());
    PathDef route;
    route.name = "pth_route";
    route.closed = 0;
    w.AddPath(route);  // 0
    const std::string found = "self.found";
    ObjectDef walker;
    walker.name = "obj_walker";
    walker.spriteWord = 0;
    walker.events = {
        {0, 0,
         Code(w, "pwl_Object_obj_walker_Create_0",
              Store(found, "mp_potential_path",
                    {PushInt(0), PushInt(200), PushInt(108), PushInt(4), PushInt(4), PushInt(1)}) +
                  Call("show_debug_message", {PushText("result ") + PushVar(found) + "call.i real 1\ncall.i string 1\nadd.v.v\n"}) +
                  SayPair("at ", "self.x", "self.y"))},
        {3, 0, Code(w, "pwl_Object_obj_walker_Step_0", SayPair("after ", "self.x", "self.y") + Call("game_end"))},
    };
    w.AddObject(walker);  // 0
    ObjectDef wall;
    wall.name = "obj_wall";
    wall.spriteWord = 0;
    wall.solid = true;
    w.AddObject(wall);  // 1
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    room.instances = {At(0, 100001, 20, 100)};
    // A ring of eight boxes round the empty box at (192, 100).
    int id = 100010;
    for (int h = 0; h < 3; ++h)
        for (int v = 0; v < 3; ++v)
            if (h != 1 || v != 1) room.instances.push_back(At(1, id++, 176 + 16 * h, 84 + 16 * v));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    const EngineOutcome run = Play(w.Build(), {"result ", "at ", "after "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"result 0", "at 20,100", "after 20,100"})) << run.all;
}

}  // namespace
