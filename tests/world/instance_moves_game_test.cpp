// End-to-end stories of the contact and outside moves over distances of any size: games
// written with the test writer, run by the engine binary under a hang guard, the positions
// judged by the printed lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class InstanceMovesGameTest : public EngineGameTest {
protected:
    InstanceMovesGameTest() : EngineGameTest("/tmp/pw_moves_XXXXXX") {}
};

std::string PushNumber(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }

// Puts self at (x, y), runs fn(direction, distance) and prints "<label> <x> <y>".
std::string Case(const std::string& label, int x, int y, const std::string& fn, int direction,
                 const std::string& distance)
{
    return Set("self.x", x) + Set("self.y", y) + Call(fn, {PushInt(direction), PushNumber(distance)}) +
           PushText(label + " ") + PushVar("self.x") + "call.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" +
           PushVar("self.y") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// The four moves with distances of 2^31 steps and more, in a room with only the mover and in
// one with a solid wall in its way. A distance of 1000 walks the same way in unit steps
// without reaching the limit, so where it stops is where every longer walk must stop; in the
// open a float position stops growing at 2^24, where a step of 1 no longer changes it.
TEST_F(InstanceMovesGameTest, HugeDistancesEndWhereTheUnitWalkEnds)
{
    const std::vector<std::string> huge = {"inf", "2147483648", "1e300"};
    const std::vector<std::string> moves = {"move_contact_solid", "move_contact_all", "move_outside_solid",
                                            "move_outside_all"};
    for (const bool wall : {false, true}) {
        SCOPED_TRACE(wall ? "wall" : "open");
        GameDataWriter w;
        w.AddSprite(Box());
        std::string create;
        std::vector<std::string> expected;
        for (const std::string& fn : moves) {
            const bool contact = fn.find("contact") != std::string::npos;
            // Contact moves start left of the wall; outside moves start inside it.
            const int x = contact ? 20 : 196;
            create += Case(fn + " 1000 right", x, 50, fn, 0, "1000");
            create += Case(fn + " 1000 up", x, 50, fn, 90, "1000");
            for (const std::string& d : huge) {
                create += Case(fn + " " + d + " right", x, 50, fn, 0, d);
                create += Case(fn + " " + d + " up", x, 50, fn, 90, d);
            }
            std::string right, up;
            if (!contact) {
                right = wall ? "216 50" : "196 50";
                up = wall ? "196 34" : "196 50";
            } else {
                right = wall ? "184 50" : "16777216 50";
                up = wall ? "20 -16777216" : "20 -16777216";
            }
            expected.push_back(fn + " 1000 right " + (contact && !wall ? "1020 50" : right));
            expected.push_back(fn + " 1000 up " + (contact ? "20 -950" : up));
            for (const std::string& d : huge) {
                expected.push_back(fn + " " + d + " right " + right);
                expected.push_back(fn + " " + d + " up " + up);
            }
        }
        create += Call("game_end");
        ObjectDef mover;
        mover.name = "obj_mover";
        mover.spriteWord = 0;
        mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create)}};
        w.AddObject(mover);
        ObjectDef block;
        block.name = "obj_wall";
        block.spriteWord = 0;
        block.solid = true;
        w.AddObject(block);
        RoomDef room;
        room.speed = 60;
        room.width = 320;
        room.height = 240;
        if (wall) room.instances.push_back(At(1, 100002, 200, 50));
        room.instances.push_back(At(0, 100001, 20, 50));
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().majorVersion = 1;
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard: the fixed moves take a few milliseconds
        const EngineOutcome run = Play(w.Build(), {"move_"}, options);
        EXPECT_FALSE(run.timedOut) << run.all;
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, expected) << run.all;
    }
}

}  // namespace
