// A game whose two turned instances stand at the far ends of the float range,
// so the overlap of their boxes lies where one side's distance to a sample overflows.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <utility>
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

// Object 1 (the target) scales and turns itself in its Create event and is made first;
// object 0 asks `queries` (each said with its label) and ends the game.
Bytes HugeShapesGame(const std::string& place, const std::vector<std::pair<std::string, std::string>>& queries)
{
    GameDataWriter w;
    w.AddSprite(Box());
    std::string ask;
    for (const auto& [label, query] : queries) ask += SayWith(label + " ", query);
    ObjectDef t;
    t.name = "obj_asker";
    t.events = {{0, 0, Code(w, "pwl_Object_obj_asker_Create_0", ask + Call("game_end"))}};
    w.AddObject(t);
    ObjectDef o;
    o.name = "obj_target";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_target_Create_0", place)}};
    w.AddObject(o);
    RoomDef room = SmallRoom({At(1, 100002, 160, 120), At(0, 100001, 0, 0)});
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

// A precise instance drawn with no width (image_xscale 0, or no number) and a height of a
// billion pixels, turned 45 degrees: its box is a billion pixels on a side, and the shape tests
// over it answer at once. No sample of a mask of no width maps onto a pixel, so each finds
// nothing; at x scale 1 the same strip is met.
TEST_F(PreciseBlocksGameTest, ShapesOverATurnedInstanceOfNoWidthAnswer)
{
    auto shapes = [](int target) {
        const std::string lo = ProbeNum(-1e9), hi = ProbeNum(1e9), id = PushInt(target);
        return std::vector<std::pair<std::string, std::string>>{
            {"rectangle", CallValue("collision_rectangle", {lo, lo, hi, hi, id, PushInt(1), PushInt(1)})},
            {"ellipse", CallValue("collision_ellipse", {lo, lo, hi, ProbeNum(2e9), id, PushInt(1), PushInt(1)})},
            {"circle", CallValue("collision_circle", {ProbeNum(160), ProbeNum(120), ProbeNum(1e9), id, PushInt(1), PushInt(1)})},
            {"line", CallValue("collision_line", {lo, ProbeNum(-999999000), hi, ProbeNum(999999000), id, PushInt(1), PushInt(1)})},
        };
    };
    struct Case {
        const char* label;
        double xscale, yscale;
        const char* answer;  // of every query
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"no width", 0, 1e8, "-4"},
        {"no width, mirrored", -0.0, 1e8, "-4"},
        {"no height", 1e8, 0, "-4"},
        {"a width of no number", nan, 1e8, "-4"},
        {"a width of one pixel", 1, 1e8, "100002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const std::string place = ProbeSet("self.image_xscale", c.xscale) + ProbeSet("self.image_yscale", c.yscale) +
                                  ProbeSet("self.image_angle", 45);
        const auto queries = shapes(1);
        const EngineOutcome out = Play(HugeShapesGame(place, queries), {"rectangle ", "ellipse ", "circle ", "line "}, options);
        EXPECT_FALSE(out.timedOut) << out.all;
        ASSERT_EQ(out.lines.size(), queries.size()) << out.all;
        for (size_t k = 0; k < queries.size(); ++k)
            EXPECT_EQ(out.lines[k], queries[k].first + " " + c.answer) << out.all;
    }
}

}  // namespace
