// End-to-end motion stories: games written with the test writer, with box sprites, run by
// the engine binary and judged by the lines they print: a walker steered around a wall by
// the potential field, and instances gathered into a ds_list by distance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine_game_fixture.h"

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

}  // namespace
