// A game whose sprite's box is set by hand to an edge of no number, then asks
// place_meeting of a turned instance of that sprite drawn a hundred million times larger.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class PreciseWindowGameTest : public EngineGameTest {
protected:
    PreciseWindowGameTest() : EngineGameTest("/tmp/pw_precise_window_XXXXXX") {}
};

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

std::string Set(const std::string& var, double v) { return Num(v) + "pop.v.v " + var + "\n"; }

// Sprite 0 (manual box) worn by the target, turned 45 at scale 1e8; sprite 1 worn by the asker,
// turned 30 at scale 1e8. The asker sets sprite 0's box to `right` on the right, then asks.
Bytes WindowGame(double right)
{
    GameDataWriter w;
    SpriteDef manual = Box();
    manual.bboxMode = 2;
    w.AddSprite(manual);
    SpriteDef plain = Box();
    plain.name = "spr_plain";
    w.AddSprite(plain);
    ObjectDef t;
    t.name = "obj_asker";
    t.spriteWord = 1;
    t.events = {{0, 0, Code(w, "pwl_Object_obj_asker_Create_0",
                            Set("self.image_xscale", 1e8) + Set("self.image_yscale", 1e8) + Set("self.image_angle", 30) +
                                Call("sprite_set_bbox", {PushInt(0), Num(0), Num(0), Num(right), Num(15)}) +
                                SayWith("meets ", CallValue("place_meeting", {Num(160), Num(120), PushInt(1)})) +
                                Call("game_end"))}};
    w.AddObject(t);
    ObjectDef o;
    o.name = "obj_target";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_target_Create_0",
                            Set("self.image_xscale", 1e8) + Set("self.image_yscale", 1e8) + Set("self.image_angle", 45))}};
    w.AddObject(o);
    RoomDef room = SmallRoom({At(1, 100002, 160, 120), At(0, 100001, 160, 120)});
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

TEST_F(PreciseWindowGameTest, PlaceMeetingOverAWindowOfNoNumberAnswers)
{
    struct Case {
        const char* label;
        double right;
        const char* answer;
    };
    const Case cases[] = {
        {"a right edge of 15", 15, "1"},
        {"a right edge of no number", std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome out = Play(WindowGame(c.right), {"meets "}, options);
        std::printf("%s: timed out %d, %s\n", c.label, out.timedOut, out.lines.empty() ? "(none)" : out.lines[0].c_str());
        EXPECT_FALSE(out.timedOut) << out.all;
        ASSERT_EQ(out.lines.size(), 1u) << out.all;
        EXPECT_EQ(out.lines[0], std::string("meets ") + c.answer) << out.all;
    }
}

// Sprite 0: a 16 x 16 mask solid but for its top row (the origin's), worn by the target drawn
// 1e8 wide, 1e-40 high and turned 30; the asker asks collision_rectangle over a billion pixels.
// A sample's v lies inside the mask only where the turned sum is exactly nought, and reads the
// empty row there: nothing is met.
Bytes ThinGame(double yscale)
{
    GameDataWriter w;
    SpriteDef thin = Box();
    thin.masks = {std::vector<uint8_t>(16 * 16, 1)};
    for (int i = 0; i < 16; ++i) thin.masks[0][static_cast<size_t>(i)] = 0;
    w.AddSprite(thin);
    const std::string lo = Num(-1e9), hi = Num(1e9);
    ObjectDef t;
    t.name = "obj_asker";
    t.events = {{0, 0, Code(w, "pwl_Object_obj_asker_Create_0",
                            SayWith("meets ", CallValue("collision_rectangle", {lo, lo, hi, hi, PushInt(1), PushInt(1), PushInt(1)})) +
                                Call("game_end"))}};
    w.AddObject(t);
    ObjectDef o;
    o.name = "obj_target";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_target_Create_0",
                            Set("self.image_xscale", 1e8) + Set("self.image_yscale", yscale) + Set("self.image_angle", 30))}};
    w.AddObject(o);
    RoomDef room = SmallRoom({At(1, 100002, 160, 120), At(0, 100001, 0, 0)});
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

TEST_F(PreciseWindowGameTest, RectangleOverAHugeAndSubnormalScaleAnswers)
{
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    const EngineOutcome out = Play(ThinGame(1e-40), {"meets "}, options);
    std::printf("rectangle at 1e8 x 1e-40: timed out %d, %s\n", out.timedOut, out.lines.empty() ? "(none)" : out.lines[0].c_str());
    EXPECT_FALSE(out.timedOut) << out.all;
    ASSERT_EQ(out.lines.size(), 1u) << out.all;
    EXPECT_EQ(out.lines[0], "meets -4") << out.all;
}

}  // namespace
