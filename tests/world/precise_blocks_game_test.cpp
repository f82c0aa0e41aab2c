// A game whose two turned instances stand at the far ends of the float range,
// so the overlap of their boxes lies where one side's distance to a sample overflows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class PreciseBlocksGameTest : public EngineGameTest {
protected:
    PreciseBlocksGameTest() : EngineGameTest("/tmp/pw_blocks_probe_XXXXXX") {}
};

std::string ProbeNum(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

std::string ProbeSet(const std::string& var, double v) { return ProbeNum(v) + "pop.v.v " + var + "\n"; }

std::string Place(double x, double y, double scale, double angle)
{
    return ProbeSet("self.x", x) + ProbeSet("self.y", y) + ProbeSet("self.image_xscale", scale) +
           ProbeSet("self.image_yscale", scale) + ProbeSet("self.image_angle", angle);
}

// Sprite 0 a solid 16 x 16 box. Object 1 places itself in its Create event and is made first;
// object 0 places itself, asks place_meeting at `at` (where it stands) and ends the game.
Bytes FarEndsGame(const std::string& other, const std::string& tester, double at)
{
    GameDataWriter w;
    w.AddSprite(Box());
    ObjectDef t = Wearing("obj_tester", 0);
    t.events = {{0, 0, Code(w, "pwl_Object_obj_tester_Create_0",
                            tester +
                                SayWith("p meets ", CallValue("place_meeting", {ProbeNum(at), ProbeNum(at), PushInt(1)})) +
                                Call("game_end"))}};
    w.AddObject(t);
    ObjectDef o = Wearing("obj_other", 0);
    o.events = {{0, 0, Code(w, "pwl_Object_obj_other_Create_0", other)}};
    w.AddObject(o);
    w.AddRoom(SmallRoom({At(1, 100002, 0, 0), At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

TEST_F(PreciseBlocksGameTest, TurnedInstancesAtTheFarEndsOfTheFloatRangeAnswer)
{
    struct Case {
        const char* label;
        double tx, ts, ox, os;
    };
    const Case cases[] = {
        {"near, modest", 0, 1, 8, 1},
        {"far ends", -3e38, 4e37, 3.1e38, 1e37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome out =
            Play(FarEndsGame(Place(c.ox, c.ox, c.os, 45), Place(c.tx, c.tx, c.ts, 45), c.tx), {"p "}, options);
        EXPECT_FALSE(out.timedOut) << out.all;
        EXPECT_EQ(out.lines.size(), 1u) << out.all;
        std::printf("probe %s: %s\n", c.label, out.lines.empty() ? "(none)" : out.lines[0].c_str());
    }
}

}  // namespace
