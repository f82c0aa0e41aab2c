// Two instances at the far ends of the float range, only one of them turned, so
// the overlap of their boxes lies where the turned side's distance to every sample overflows on
// both axes. place_meeting must answer within the game's first step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class FarEndsOneTurnedGameTest : public EngineGameTest {
protected:
    FarEndsOneTurnedGameTest() : EngineGameTest("/tmp/pw_far_one_turned_XXXXXX") {}
};

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

std::string Set(const std::string& var, double v) { return Num(v) + "pop.v.v " + var + "\n"; }

std::string Place(double x, double y, double scale, double angle)
{
    return Set("self.x", x) + Set("self.y", y) + Set("self.image_xscale", scale) +
           Set("self.image_yscale", scale) + Set("self.image_angle", angle);
}

Bytes FarEndsGame(const std::string& other, const std::string& tester, double at)
{
    GameDataWriter w;
    w.AddSprite(Box());
    ObjectDef t;
    t.name = "obj_tester";
    t.spriteWord = 0;
    t.events = {{0, 0, Code(w, "pwl_Object_obj_tester_Create_0",
                            tester +
                                SayWith("p meets ", CallValue("place_meeting", {Num(at), Num(at), PushInt(1)})) +
                                Call("game_end"))}};
    w.AddObject(t);
    ObjectDef o;
    o.name = "obj_other";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_other_Create_0", other)}};
    w.AddObject(o);
    RoomDef room;
    room.speed = 60;
    room.width = 320;
    room.height = 240;
    room.instances.push_back(At(1, 100002, 0, 0));
    room.instances.push_back(At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

TEST_F(FarEndsOneTurnedGameTest, OnlyOneTurnedAnswers)
{
    struct Case {
        const char* label;
        double tx, ts, tangle, ox, os, oangle;
    } cases[] = {
        {"both turned (held before)", -3e38, 4e37, 45, 3.1e38, 1e37, 45},
        {"the far tester turned, the other not", -3e38, 4e37, 45, 3.1e38, 1e37, 0},
        {"the far tester not turned, the other turned", -3e38, 4e37, 0, 3.1e38, 1e37, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome out = Play(FarEndsGame(Place(c.ox, c.ox, c.os, c.oangle),
                                                         Place(c.tx, c.tx, c.ts, c.tangle), c.tx),
                                       {"p "}, options);
        EXPECT_FALSE(out.timedOut) << out.all;
        // Where a side's distance to the samples overflows, that side misses: the two never meet.
        ASSERT_EQ(out.lines.size(), 1u) << out.all;
        EXPECT_EQ(out.lines[0], "p meets 0") << out.all;
        std::printf("%s: %s\n", c.label, out.lines.empty() ? "(none)" : out.lines[0].c_str());
    }
}

}  // namespace
