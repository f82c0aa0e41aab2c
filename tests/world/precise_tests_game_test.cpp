// End-to-end stories of the precise tests of huge masks: every built-in that reaches a mask
// against a shape or another mask, on a diagonal scaled 10,000 times, straight and turned,
// under the exclusive and the inclusive box rules. Each game runs under a hang guard and must
// print what the same game prints at scale 1, where every room pixel is one mask pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class PreciseTestsGameTest : public EngineGameTest {
protected:
    PreciseTestsGameTest() : EngineGameTest("/tmp/pw_precise_XXXXXX") {}
};

constexpr uint32_t kInclusive = 1u << 27;  // the game option of pixel-grid boxes

std::string Num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

// Object 0 (obj_tester, wearing sprite 0) runs `create` far from everything and ends the game;
// object 1 (`other`, wearing sprite `sprite`) stands at (0, 0) scaled `scale` and turned
// `angle`. The sprites are `w`'s already.
Bytes TesterAndTurnedGame(GameDataWriter& w, const std::string& create, const char* other, uint32_t sprite, float scale,
                          float angle)
{
    ObjectDef tester = Wearing("obj_tester", 0);
    tester.events = {{0, 0, Code(w, "pwl_Object_obj_tester_Create_0", create + Call("game_end"))}};
    w.AddObject(tester);
    w.AddObject(Wearing(other, sprite));
    RoomDef room = SmallRoom();
    RoomInstanceDef d = At(1, 100002, 0, 0);
    d.xscale = d.yscale = scale;
    d.angle = angle;
    room.instances.push_back(d);
    room.instances.push_back(At(0, 100001, -5000000, -5000000));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

// Sprite 0: a 16 x 16 box whose mask is its diagonal. Object 0 runs `create`; object 1 is a
// diagonal at (0, 0) scaled `scale` and turned `angle`.
Bytes DiagonalGame(float scale, float angle, uint32_t flags, const std::string& create)
{
    GameDataWriter w;
    w.options().flags |= flags;
    SpriteDef diag = Box();
    diag.name = "spr_diag";
    diag.masks = {std::vector<uint8_t>(16 * 16, 0)};
    for (int i = 0; i < 16; ++i) diag.masks[0][i * 16 + i] = 1;
    w.AddSprite(diag);
    return TesterAndTurnedGame(w, create, "obj_diag", 0, scale, angle);
}

// The diagonal's pixel k covers [k s, (k + 1) s) on both axes (turned half a turn, the
// mirror of that through the origin, so every shape is mirrored with it by `m`). Each row
// keeps a margin of whole mask pixels from the diagonal, so the answer is the same at every
// scale; the misses overlap the box over most of its area.
struct Row {
    const char* label;
    std::string (*call)(double s, double m);
};

std::string Rect(double s, double m, double x1, double y1, double x2, double y2)
{
    return CallValue("collision_rectangle", {Num(m * x1 * s), Num(m * y1 * s), Num(m * (x2 * s - 1)),
                                             Num(m * (y2 * s - 1)), PushInt(1), PushInt(1), PushInt(0)});
}

const Row kRows[] = {
    {"rectangle below", [](double s, double m) { return Rect(s, m, 0, 7, 6, 16); }},
    {"rectangle above", [](double s, double m) { return Rect(s, m, 7, 0, 16, 6); }},
    {"rectangle over a far cell", [](double s, double m) { return Rect(s, m, 0, 5, 6, 16); }},
    {"huge rectangle", [](double, double m) {
         return CallValue("collision_rectangle", {Num(-m * 1e9), Num(-m * 1e9), Num(m * 1e9), Num(m * 1e9),
                                                  PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"ellipse below", [](double s, double m) {
         return CallValue("collision_ellipse", {Num(m * 0.5 * s), Num(m * 7.5 * s), Num(m * 5.5 * s),
                                                Num(m * 15.5 * s), PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"ellipse across", [](double s, double m) {
         return CallValue("collision_ellipse", {Num(m * 0.5 * s), Num(m * 4.5 * s), Num(m * 10.5 * s),
                                                Num(m * 15.5 * s), PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"circle below", [](double s, double m) {
         return CallValue("collision_circle", {Num(m * 2.5 * s), Num(m * 12.5 * s), Num(2.5 * s), PushInt(1),
                                               PushInt(1), PushInt(0)});
     }},
    {"circle on it", [](double s, double m) {
         return CallValue("collision_circle", {Num(m * 8.5 * s), Num(m * 8.5 * s), Num(1.5 * s), PushInt(1),
                                               PushInt(1), PushInt(0)});
     }},
    {"line beside", [](double s, double m) {
         return CallValue("collision_line", {Num(m * 0.5 * s), Num(m * 3 * s), Num(m * 12.5 * s), Num(m * 15 * s),
                                             PushInt(1), PushInt(1), PushInt(0)});
     }},
    // Through a pixel a third of a pixel from its edges at every scale: a line through the
    // corner the diagonal's pixels share can pass between them once a turn's rounding moves
    // the samples by a room pixel.
    {"line across", [](double s, double m) {
         return CallValue("collision_line", {Num(m * 0 * s), Num(m * 12 * s), Num(m * 16 * s), Num(m * 3 * s),
                                             PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"flat line below", [](double s, double m) {
         return CallValue("collision_line", {Num(m * 0), Num(m * 12.5 * s), Num(m * 10.5 * s), Num(m * 12.5 * s),
                                             PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"point on it", [](double s, double m) {
         return CallValue("collision_point", {Num(m * 9.5 * s), Num(m * 9.5 * s), PushInt(1), PushInt(1), PushInt(0)});
     }},
    {"point beside", [](double s, double m) {
         return CallValue("collision_point", {Num(m * 3.5 * s), Num(m * 12.5 * s), PushInt(1), PushInt(1), PushInt(0)});
     }},
};

// The tester wears the same diagonal at the same scale and angle.
std::string MeetingRows(double s, double m)
{
    auto meet = [&](const std::string& label, const std::string& fn, double x, double y) {
        return SayWith("p " + label + " ", CallValue(fn, {Num(m * x * s), Num(m * y * s), PushInt(1)}));
    };
    return meet("place_meeting beside", "place_meeting", 2, 0) + meet("place_meeting below", "place_meeting", 0, 3) +
           meet("place_meeting on it", "place_meeting", 8, 8) + meet("instance_place beside", "instance_place", 0, 2) +
           meet("instance_place on it", "instance_place", 5, 5);
}

std::string SetNumberListing(const std::string& var, double v) { return Num(v) + "pop.v.v " + var + "\n"; }

std::vector<std::string> Expected()
{
    return {"rectangle below -4", "rectangle above -4", "rectangle over a far cell 100002", "huge rectangle 100002",
            "ellipse below -4",   "ellipse across 100002", "circle below -4",   "circle on it 100002",
            "line beside -4",     "line across 100002",  "flat line below -4", "point on it 100002",
            "point beside -4",    "place_meeting beside 0", "place_meeting below 0", "place_meeting on it 1",
            "instance_place beside -4", "instance_place on it 100002"};
}

TEST_F(PreciseTestsGameTest, HugeMasksAnswerAsAtScaleOneUnderTheHangGuard)
{
    const struct {
        const char* label;
        float scale;
        float angle;
        uint32_t flags;
    } cases[] = {
        {"scale 1", 1, 0, 0},
        {"scale 10000", 10000, 0, 0},
        {"scale 1 turned", 1, 180, 0},
        {"scale 10000 turned", 10000, 180, 0},
        {"scale 1e6 turned", 1e6f, 180, 0},
        {"scale 1 inclusive", 1, 0, kInclusive},
        {"scale 10000 inclusive", 10000, 0, kInclusive},
        {"scale 1 turned inclusive", 1, 180, kInclusive},
        {"scale 10000 turned inclusive", 10000, 180, kInclusive},
        {"scale 1e6 turned inclusive", 1e6f, 180, kInclusive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const double s = c.scale, m = c.angle == 0 ? 1.0 : -1.0;
        std::string create = SetNumberListing("self.image_xscale", s) + SetNumberListing("self.image_yscale", s) +
                             SetNumberListing("self.image_angle", c.angle);
        for (const Row& r : kRows) create += SayWith(std::string("p ") + r.label + " ", r.call(s, m));
        create += MeetingRows(s, m);
        EngineRunOptions options;
        // A hang guard: the scan of every room pixel took hours at 10,000, and a turned mask
        // tested a row at a time took minutes at 1e6; the release build runs each game in about
        // a second.
        options.timeLimitSeconds = 120;
        const EngineOutcome run = Play(DiagonalGame(c.scale, c.angle, c.flags, create), {"p "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        std::vector<std::string> expected;
        for (const std::string& e : Expected()) expected.push_back("p " + e);
        EXPECT_EQ(run.lines, expected) << run.all;
    }
}

// Two diagonals turned an eighth of a turn meet or miss by whole mask pixels, so a game at
// 10,000 or 1e6 times must print what the same game prints at 100 times, where the turned
// test still reads every row. A line across the diagonal scaled 1e7 reaches a mask pixel
// turned by the same eighth.
TEST_F(PreciseTestsGameTest, TurnedHugeMasksAnswerAsAtAModestScaleUnderTheHangGuard)
{
    auto game = [](double s, uint32_t flags) {
        std::string create = SetNumberListing("self.image_xscale", s) + SetNumberListing("self.image_yscale", s) +
                             SetNumberListing("self.image_angle", 45);
        // The diagonal's pixel k lies at k s sqrt(2) along the room's x axis once turned 45.
        const double d = s * 1.4142135623730951;
        auto meet = [&](const std::string& label, const std::string& fn, double x, double y) {
            return SayWith("p " + label + " ", CallValue(fn, {Num(x), Num(y), PushInt(1)}));
        };
        create += meet("place_meeting along", "place_meeting", 3 * d, 0) +
                  meet("place_meeting across", "place_meeting", 0, 2 * d) +
                  meet("place_meeting across the other way", "place_meeting", 0, -3 * d) +
                  meet("place_meeting on it", "place_meeting", 0.25 * d, 0) +
                  meet("instance_place across", "instance_place", 0, 4 * d) +
                  meet("instance_place along", "instance_place", -5 * d, 0);
        auto line = [&](const std::string& label, double x1, double y1, double x2, double y2) {
            return SayWith("p " + label + " ", CallValue("collision_line", {Num(x1 * d), Num(y1 * d), Num(x2 * d),
                                                                            Num(y2 * d), PushInt(1), PushInt(1),
                                                                            PushInt(0)}));
        };
        create += line("line across", 8, -3, 8.3, 3) + line("line beside", 3, 2, 14, 3) +
                  line("steep line beside", -3, -20, -2, 20);
        return DiagonalGame(static_cast<float>(s), 45, flags, create);
    };
    for (const uint32_t flags : {0u, kInclusive}) {
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard, as above
        const EngineOutcome modest = Play(game(100, flags), {"p "}, options);
        ASSERT_FALSE(modest.timedOut);
        ASSERT_EQ(modest.lines.size(), 9u) << modest.all;
        for (const double s : {10000.0, 1e6, 1e7}) {
            SCOPED_TRACE(std::to_string(s) + (flags ? " inclusive" : ""));
            const EngineOutcome run = Play(game(s, flags), {"p "}, options);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all;
            EXPECT_EQ(run.lines, modest.lines) << run.all;
        }
    }
}

// Sprite 0 a 2048 x 2048 triangle (pixels u + v < 2048), sprite 1 its complement. Object 0 wears
// the triangle and runs `create`; object 1, the complement, stands at (0, 0) scaled 3 and
// turned 45 degrees.
Bytes LargeTrianglesGame(const std::string& create)
{
    constexpr int kSide = 2048;
    GameDataWriter w;
    for (const bool complement : {false, true}) {
        SpriteDef s = Box();
        s.name = complement ? "spr_rest" : "spr_triangle";
        s.width = s.height = kSide;
        s.bboxRight = s.bboxBottom = kSide - 1;
        s.masks = {std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide, 0)};
        for (int v = 0; v < kSide; ++v)
            for (int u = 0; u < kSide; ++u) s.masks[0][static_cast<size_t>(v) * kSide + u] = (u + v < kSide) != complement;
        w.AddSprite(s);
    }
    return TesterAndTurnedGame(w, create, "obj_rest", 1, 3, 45);
}

// One precise test of a large turned mask against another, placed alike, takes no memory
// past the masks it reads: a game that makes it holds at its peak no more than one that reads
// both masks unturned (a scan that takes nothing).
TEST_F(PreciseTestsGameTest, ATurnedTestOfLargeMasksHoldsNoMoreThanTheMasks)
{
    auto run = [&](double scale, double angle) {
        const std::string create = SetNumberListing("self.image_xscale", scale) +
                                   SetNumberListing("self.image_yscale", scale) +
                                   SetNumberListing("self.image_angle", angle) +
                                   SayWith("p meets ", CallValue("place_meeting", {Num(0), Num(0), PushInt(1)}));
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard
        return Play(LargeTrianglesGame(create), {"p "}, options);
    };
    const EngineOutcome plain = run(1, 0), turned = run(3, 45);
    EXPECT_FALSE(turned.timedOut);
    EXPECT_EQ(turned.status, 0) << turned.all;
    EXPECT_EQ(plain.lines.size(), 1u) << plain.all;
    EXPECT_EQ(turned.lines, std::vector<std::string>{"p meets 0"}) << turned.all;
    if (kPeaksCompare) {
        EXPECT_LT(turned.peakKilobytes - plain.peakKilobytes, 8L * 1024)
            << plain.peakKilobytes << " KB then " << turned.peakKilobytes << " KB";
    }
}

}  // namespace
