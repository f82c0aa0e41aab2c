// End to end: a smooth closed path read from the game's PATH chunk, followed with path_start
// by an instance that prints its position after every step until its End Of Path event ends
// the game. Run by the engine binary on a game written with the test writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// show_debug_message(label + string(a) + "," + string(b))
std::string SayPair(const std::string& label, const std::string& a, const std::string& b)
{
    return PushText(label) + PushVar(a) + "call.i string 1\nadd.v.v\n" + PushText(",") + "add.v.v\n" + PushVar(b) +
           "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}
std::string SayPosition() { return SayPair("pos ", "self.x", "self.y"); }

struct Position {
    double x, y;
};

Position Parse(const std::string& line)  // "pos x,y"
{
    const size_t comma = line.find(',');
    return {std::stod(line.substr(4, comma - 4)), std::stod(line.substr(comma + 1))};
}

class EnginePathTest : public EngineGameTest {
protected:
    EnginePathTest() : EngineGameTest("/tmp/pw_path_XXXXXX") {}
};

TEST_F(EnginePathTest, ASmoothClosedPathFromTheGameIsFollowedToItsEnd)
{
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    PathDef loop;
    loop.name = "pth_loop";
    loop.kind = 1;
    loop.closed = 1;
    loop.precision = 4;
    loop.points = {{32, 32, 100}, {96, 32, 100}, {96, 96, 100}, {32, 96, 100}};
    w.AddPath(loop);
    ObjectDef walker;
    walker.name = "obj_walker";
    // path_start(pth_loop, 8, stop at the end, absolute)
    walker.events = {
        {0, 0,
         w.AddCode("pwl_Object_obj_walker_Create_0",
                   Call("path_start", {PushInt(0), PushInt(8), PushInt(0), PushInt(1)}) + SayPosition() + End())},
        {3, 2, w.AddCode("pwl_Object_obj_walker_Step_2", SayPosition() + End())},
        {7, 8, w.AddCode("pwl_Object_obj_walker_Other_8", SayPair("end of path ", "self.path_position", "self.path_index") + Call("game_end") + End())},
    };
    w.AddObject(walker);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef inst;
    inst.object = 0;
    inst.id = 100001;
    room.instances.push_back(inst);
    w.AddRoom(room);
    w.header().roomOrder = {0};

    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"pos", "end of path"}, {{}, {}, true, {}});
    ASSERT_EQ(run.status, 0) << run.all;
    ASSERT_GE(run.lines.size(), 10u) << run.all;

    // Where the curve starts: on the first corner's curve from the legs' midpoints (64, 32) to
    // (96, 64) around (96, 32), at 1/16 of it (its first leg of 32 units halves to 4 in four splits).
    const double t = 1.0 / 16;
    const Position start = Parse(run.lines[0]);
    EXPECT_NEAR(start.x, (1 - t) * (1 - t) * 64 + 2 * t * (1 - t) * 96 + t * t * 96, 0.01) << run.all;
    EXPECT_NEAR(start.y, (1 - t) * (1 - t) * 32 + 2 * t * (1 - t) * 32 + t * t * 64, 0.01) << run.all;

    size_t end = 1;
    while (end < run.lines.size() && run.lines[end].rfind("pos", 0) == 0) ++end;
    ASSERT_LT(end, run.lines.size()) << "no End Of Path event\n" << run.all;
    EXPECT_EQ(end, 26u) << run.all;  // a curve of about 208 units at 8 a step
    // Stopped at the end: the position is 1 and the path given up.
    EXPECT_EQ(run.lines[end], "end of path 1,-1");
    // Each step advances 8 units along the curve: the chords are a little shorter at the corners.
    double travelled = 0;
    for (size_t i = 1; i < end; ++i) {
        const Position a = Parse(run.lines[i - 1]), b = Parse(run.lines[i]);
        const double step = std::hypot(b.x - a.x, b.y - a.y);
        EXPECT_LE(step, 8.02) << run.lines[i];
        EXPECT_GE(step, 7.0) << run.lines[i];
        EXPECT_GE(b.x, 32);
        EXPECT_LE(b.x, 96);
        EXPECT_GE(b.y, 32);
        EXPECT_LE(b.y, 96);
        travelled += step;
    }
    // A smooth loop through a 64 x 64 square is shorter than the square's 256 and longer
    // than the inscribed circle's 201.
    EXPECT_GT(travelled + 8, 201);
    EXPECT_LT(travelled, 256);
    // The game ends in that step: the last position printed is less than a step from the start,
    // where the closed curve ends.
    EXPECT_EQ(run.lines.size(), end + 1) << run.all;
    const Position last = Parse(run.lines[end - 1]);
    EXPECT_LT(std::hypot(last.x - start.x, last.y - start.y), 8) << run.all;
}

}  // namespace
