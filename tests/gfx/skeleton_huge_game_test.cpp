// End to end: precise tests of a skeleton instance scaled far up, against a precise ring
// scaled with it and against ellipses, lines, rectangles and points laid out in whole units
// of the scale. Every game runs under a hang guard and must print what the same game prints
// at scale 1: the misses overlap the boxes over most of their area, so a test that samples
// room pixels one by one never ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "skeleton_fixture.h"
#include "skeleton_game_parts.h"
#include "support/engine_game_fixture.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::skeleton_game;

struct WallCase;
struct TwoSkeletonsCase;

class SkeletonHugeGameTest : public EngineGameTest {
protected:
    SkeletonHugeGameTest() : EngineGameTest("/tmp/pw_skel_huge_XXXXXX") {}
    // Plays each case's wall game under a hang guard: it ends with its expected line or, where
    // none is given, its long move ends where its unit calls end.
    void ExpectWallCases(const std::vector<WallCase>& cases);
    // Plays each case's game of two skeletons (TwoSkeletonsGame): its long move ends where its
    // unit calls end, under a hang guard.
    void ExpectTwoSkeletonsCases(const std::vector<TwoSkeletonsCase>& cases);
};

// Sprite 0: the skeleton (its polygon -10..10 on both axes about the instance). Sprite 1: a
// 16 x 16 ring, origin at its centre, whose mask is its outer pixels only. Object 0 wears the
// skeleton at (0, 0), scaled `scale`, and runs `create`; object 1 wears the ring at (0, 0)
// scaled twice `scale`: its solid pixels cover |x| or |y| in [14 s, 16 s]. Object 2 wears the
// skeleton too, at (0, 40 s) scaled `scale`.
Bytes SkeletonRingGame(double scale, const std::string& create)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    SpriteDef ring = Box();
    ring.name = "spr_ring";
    ring.xOrigin = ring.yOrigin = 8;
    ring.masks = {std::vector<uint8_t>(16 * 16, 0)};
    for (int i = 0; i < 16; ++i) {
        ring.masks[0][i] = ring.masks[0][15 * 16 + i] = 1;
        ring.masks[0][i * 16] = ring.masks[0][i * 16 + 15] = 1;
    }
    w.AddSprite(ring);
    ObjectDef tester = Wearing("obj_skel", 0);
    tester.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0",
                                 SetNumber("self.image_xscale", scale) + SetNumber("self.image_yscale", scale) +
                                     Call("skeleton_animation_set", {PushText("still")}) + create + Call("game_end"))}};
    w.AddObject(tester);
    w.AddObject(Wearing("obj_ring", 1));
    w.AddObject(Wearing("obj_other", 0));
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, 0, 0);
    r.xscale = r.yscale = static_cast<float>(2 * scale);
    room.instances.push_back(r);
    RoomInstanceDef o = At(2, 100003, 0, static_cast<int>(40 * scale));
    o.xscale = o.yscale = static_cast<float>(scale);
    room.instances.push_back(o);
    room.instances.push_back(At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// The shape rows ask for the skeleton's own object, precisely, itself included. Each row
// keeps whole units of the scale between what it tests and the nearest edge, so its
// answer is the same at every scale.
struct Row {
    const char* label;
    std::string (*call)(double s);
    const char* expected;
};

std::string Shape(const char* fn, double s, double x1, double y1, double x2, double y2)
{
    return CallValue(fn, {Num(x1 * s), Num(y1 * s), Num(x2 * s), Num(y2 * s), PushInt(0), PushInt(1), PushInt(0)});
}

std::string Meet(const char* fn, double s, double x, double y)
{
    return CallValue(fn, {Num(x * s), Num(y * s), PushInt(1)});
}

std::string Meet2(double s, double x, double y)
{
    return CallValue("place_meeting", {Num(x * s), Num(y * s), PushInt(2)});
}

const Row kRows[] = {
    // The skeleton's polygon inside the ring's hole: the boxes overlap everywhere.
    {"place_meeting in the hole", [](double s) { return Meet("place_meeting", s, 0, 0); }, "0"},
    {"place_meeting near the ring", [](double s) { return Meet("place_meeting", s, 2, -2); }, "0"},
    {"place_meeting on the ring", [](double s) { return Meet("place_meeting", s, 5, 0); }, "1"},
    {"place_meeting on a corner", [](double s) { return Meet("place_meeting", s, 5, 5); }, "1"},
    {"instance_place in the hole", [](double s) { return Meet("instance_place", s, -2, 1); }, "-4"},
    {"instance_place on the ring", [](double s) { return Meet("instance_place", s, 0, -6); }, "100002"},
    // Against the other skeleton, 40 units below.
    {"place_meeting apart from the other", [](double s) { return Meet2(s, 0, 19); }, "0"},
    {"place_meeting over the other", [](double s) { return Meet2(s, 3, 25); }, "1"},
    // An ellipse in the polygon's corner whose box takes the corner while the ellipse does not.
    {"ellipse off the corner", [](double s) { return Shape("collision_ellipse", s, 8, 8, 30, 30); }, "-4"},
    {"ellipse on the corner", [](double s) { return Shape("collision_ellipse", s, 6, 6, 30, 30); }, "100001"},
    {"huge ellipse about it", [](double s) { return Shape("collision_ellipse", s, -1e3, -1e3, 1e3, 1e3); }, "100001"},
    {"ellipse across an edge", [](double s) { return Shape("collision_ellipse", s, 8, -3, 16, 3); }, "100001"},
    {"ellipse beside", [](double s) { return Shape("collision_ellipse", s, 11, -30, 40, 30); }, "-4"},
    {"circle off the corner", [](double s) {
         return CallValue("collision_circle", {Num(-19 * s), Num(19 * s), Num(11 * s), PushInt(0), PushInt(1), PushInt(0)});
     }, "-4"},
    {"circle on the corner", [](double s) {
         return CallValue("collision_circle", {Num(-19 * s), Num(19 * s), Num(15 * s), PushInt(0), PushInt(1), PushInt(0)});
     }, "100001"},
    {"rectangle enclosing", [](double s) { return Shape("collision_rectangle", s, -30, -30, 30, 40); }, "100001"},
    {"rectangle beside", [](double s) { return Shape("collision_rectangle", s, 11, -30, 20, 30); }, "-4"},
    {"line across", [](double s) { return Shape("collision_line", s, -30, 1, 30, -1); }, "100001"},
    {"line past the corner", [](double s) { return Shape("collision_line", s, 8, 14, 14, 8); }, "-4"},
    {"point inside", [](double s) { return CallValue("collision_point", {Num(3 * s), Num(-4 * s), PushInt(0), PushInt(1), PushInt(0)}); }, "100001"},
    {"point outside", [](double s) { return CallValue("collision_point", {Num(12 * s), Num(-4 * s), PushInt(0), PushInt(1), PushInt(0)}); }, "-4"},
};

TEST_F(SkeletonHugeGameTest, HugeSkeletonsAnswerAsAtScaleOneUnderTheHangGuard)
{
    const double scales[] = {1, 1e4, 1e5, 1e7};
    for (double s : scales) {
        SCOPED_TRACE(s);
        std::string create;
        std::vector<std::string> expected;
        for (const Row& r : kRows) {
            create += SayWith(std::string("p ") + r.label + " ", r.call(s));
            expected.push_back(std::string("p ") + r.label + " " + r.expected);
        }
        EngineRunOptions options;
        // A hang guard: a scan of the room pixels under the polygon takes hours at these scales.
        options.timeLimitSeconds = 60;
        const EngineOutcome run = Play(SkeletonRingGame(s, create), {"p "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, expected) << run.all;
    }
}

// Sprite 0: the skeleton; sprite 1: a solid 16 x 16 box. Object 0 wears the skeleton and runs
// `create`; object 1 is a solid box at (5000, 0), scaled `wallScale`. With `updates`, object 0 has an Animation
// Update event that counts in self.updates.
Bytes SkeletonMoverGame(const std::string& create, bool updates, double wallScale = 1)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    w.AddSprite(Box());
    ObjectDef mover = Wearing("obj_skel", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0",
                                Set("self.updates", 0) + Call("skeleton_animation_set", {PushText("still")}) + create +
                                    Call("game_end"))}};
    if (updates) mover.events.push_back({7, 58, Code(w, "pwl_Object_obj_skel_Other_58", Increment("self.updates"))});
    w.AddObject(mover);
    w.AddObject(Wearing("obj_wall", 1, true));
    RoomInstanceDef wall = At(1, 100002, 5000, 0);
    wall.xscale = wall.yscale = static_cast<float>(wallScale);
    w.AddRoom(SmallRoom({wall, At(0, 100001, 20, 5)}));
    w.header().roomOrder = {0};
    return w.Build();
}

std::string PlaceAt(int x, int y) { return Set("self.x", x) + Set("self.y", y); }

TEST_F(SkeletonHugeGameTest, HugeContactMovesOfASkeletonEndWhereTheUnitWalkEnds)
{
    const struct Case {
        const char* label;
        std::string create;
        std::vector<std::string> expected;
    } cases[] = {
        // Away from the wall the unit walk stands still where floats stop moving by one.
        {"away", [] {
             std::string c;
             for (int i = 0; i < 5; ++i) c += PlaceAt(20, 5) + Move("move_contact_solid", 180, 2147483648.0);
             return c + SayPlace("m away") + PlaceAt(20, 5) + Move("move_contact_all", 180, 1e300) +
                    SayPlace("m away all");
         }(), {"m away -16777216 5", "m away all -16777216 5"}},
        // Towards the wall: the move at once ends where as many moves of one unit end.
        {"towards the wall", PlaceAt(20, 5) + Move("move_contact_solid", 0, 2147483648.0) + SayPlace("m at once") +
                                 PlaceAt(20, 5) + UnitCalls("move_contact_solid", 0, 6000) + SayPlace("m unit calls") +
                                 PlaceAt(20, 5) + Move("move_contact_all", 0, 1e300) + SayPlace("m all at once"),
         {"m at once 4990 5", "m unit calls 4990 5", "m all at once 4990 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 30;  // a hang guard: the unit walk away from the wall takes minutes
        const EngineOutcome run = Play(SkeletonMoverGame(c.create, false), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, c.expected) << run.all;
    }
}

// A skeleton whose object has an Animation Update event is posed by game code at every test,
// so its walk stays the unit walk, contact and outside moves alike: each test raises the event
// once, so the long move raises it at least once a step it walks.
TEST_F(SkeletonHugeGameTest, ASkeletonPosedByGameCodeWalksInUnitSteps)
{
    const struct Case {
        const char* fn;
        int x, y;
        double wallScale;
        const char* place;
        int leastUpdates;
    } cases[] = {
        // Nothing met on the way: no test poses it.
        {"move_contact_solid", 20, 5, 1, "520 5", 0},
        {"move_outside_solid", 5010, 100, 20, "5321 100", 300},
        {"move_outside_all", 5010, 100, 20, "5321 100", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        const std::string create = PlaceAt(c.x, c.y) + Set("self.updates", 0) + Move(c.fn, 0, 500) +
                                   SayWith("m updates at once ", PushVar("self.updates")) + SayPlace("m at once") +
                                   PlaceAt(c.x, c.y) + UnitCalls(c.fn, 0, 500) + SayPlace("m unit calls");
        const EngineOutcome run = Play(SkeletonMoverGame(create, true, c.wallScale), {"m "});
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 3u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_GE(std::stoi(run.lines[0].substr(std::string("m updates at once ").size())), c.leastUpdates) << run.all;
        EXPECT_EQ(run.lines[1], std::string("m at once ") + c.place);
        EXPECT_EQ(run.lines[2], std::string("m unit calls ") + c.place);
    }
}

}  // namespace


namespace {

// A skeleton whose polygon edge touches a precise shape without overlapping it: the answer is
// decided at the edge itself, so a search whose "surely" margin grows with the coordinates
// must follow the whole edge.
// An ellipse that touches the polygon's right edge follows the engine's float rules: the
// instance's box (the posed edge plus a half, truncated) ends on the ellipse's left side up to
// 1e6 times, so the box test refuses the touch; at 1e7 the pose rounds the edge a float step
// out, the box passes, and the polygon test takes the ellipse's leftmost point, as the
// point-by-point scan does at every scale
// (SkeletonSquareTouchTest.AnEllipseTouchingTheEdgeAnswersAsThePointScanAtEveryScale).
std::string TouchingEllipse(double s) { return Shape("collision_ellipse", s, 10, -30, 70, 30); }

const struct TouchRow {
    const char* label;
    std::string (*call)(double s);
    const char* expected;
    double leastScale, mostScale;
} kTouchRows[] = {
    {"touching the ring's inner edge", [](double s) { return Meet("place_meeting", s, 4, 0); }, "1", 1, 1e7},
    {"ellipse touching the right edge", TouchingEllipse, "-4", 1, 1e6},
    {"ellipse touching the right edge", TouchingEllipse, "100001", 1e7, 1e7},
};

}  // namespace

TEST_F(SkeletonHugeGameTest, ASkeletonTouchingAShapeAnswersAsAtScaleOneUnderTheHangGuard)
{
    const double scales[] = {1, 1e5, 1e6, 1e7};
    for (const TouchRow& r : kTouchRows)
        for (double s : scales) {
            if (s < r.leastScale || s > r.mostScale) continue;
            SCOPED_TRACE(std::string(r.label) + " at " + std::to_string(s));
            EngineRunOptions options;
            options.timeLimitSeconds = 60;
            const EngineOutcome run =
                Play(SkeletonRingGame(s, SayWith(std::string("p ") + r.label + " ", r.call(s))), {"p "}, options);
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.status, 0) << run.all;
            EXPECT_EQ(run.lines, std::vector<std::string>{std::string("p ") + r.label + " " + r.expected}) << run.all;
        }
}

namespace {

// The square skeleton turned and scaled, walking a slanted line to a tall wall.
Bytes TurnedMoverGame(const std::string& create)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    w.AddSprite(Box());
    ObjectDef mover = Wearing("obj_skel", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0",
                                Call("skeleton_animation_set", {PushText("still")}) + SetNumber("self.image_angle", 30) +
                                    SetNumber("self.image_xscale", 3) + SetNumber("self.image_yscale", -2) + create +
                                    Call("game_end"))}};
    w.AddObject(mover);
    w.AddObject(Wearing("obj_wall", 1, true));
    RoomDef room = SmallRoom();
    RoomInstanceDef tall = At(1, 100002, 3000, -800);
    tall.yscale = 100;
    tall.angle = 20;
    room.instances = {tall, At(0, 100001, 20, 5)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

TEST_F(SkeletonHugeGameTest, TurnedSkeletonsOnSlantedWalksEndWhereUnitCallsEnd)
{
    const double directions[] = {359, 2, 353.7, 7.3};
    for (double d : directions) {
        SCOPED_TRACE(d);
        const std::string create = PlaceAt(20, 5) + Move("move_contact_solid", d, 1e6) + SayPlace("m") +
                                   PlaceAt(20, 5) + UnitCalls("move_contact_solid", d, 4000) + SayPlace("m");
        EngineRunOptions options;
        options.timeLimitSeconds = 60;
        const EngineOutcome run = Play(TurnedMoverGame(create), {"m "}, options);
        EXPECT_EQ(run.status, 0) << run.all;
        ASSERT_EQ(run.lines.size(), 2u) << run.all;
        EXPECT_EQ(run.lines[0], run.lines[1]) << run.all;
    }
}

namespace {

// Two squares about the root bone with a gap between them: x in [-10, -2] and [2, 10], y in
// [-10, 10]. The skeleton's box spans the gap, which no polygon takes.
const char* kTwoSquaresJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "left", "bone": "root", "attachment": "left"},
           {"name": "right", "bone": "root", "attachment": "right"}],
 "skins": {"default": {
  "left": {"left": {"type": "boundingbox", "vertexCount": 4, "vertices": [-10, -10, -2, -10, -2, 10, -10, 10]}},
  "right": {"right": {"type": "boundingbox", "vertexCount": 4, "vertices": [2, -10, 10, -10, 10, 10, 2, 10]}}
 }},
 "animations": {"still": {}}
})";

enum class WallKind { Box, TwoSquares, PlainBox, NoPolygons, Concave, TurnedRectangle };

// An L: the square -10..10 without its quarter x, y > 0.
const char* kConcaveJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "hit", "bone": "root", "attachment": "l"}],
 "skins": {"default": {
  "hit": {"l": {"type": "boundingbox", "vertexCount": 6, "vertices": [-10, -10, 10, -10, 10, 0, 0, 0, 0, 10, -10, 10]}}
 }},
 "animations": {"still": {}}
})";

// A U: the square -10..10 without the notch x in [-5, 5], y > 0.
const char* kUJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "hit", "bone": "root", "attachment": "u"}],
 "skins": {"default": {
  "hit": {"u": {"type": "boundingbox", "vertexCount": 8,
                "vertices": [-10, -10, 10, -10, 10, 10, 5, 10, 5, 0, -5, 0, -5, 10, -10, 10]}}
 }},
 "animations": {"still": {}}
})";

// A skeleton with a region attachment and no bounding polygon: its box is its sprite's.
const char* kRegionOnlyJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "body", "bone": "root", "attachment": "square"}],
 "skins": {"default": {"body": {"square": {"width": 16, "height": 16}}}},
 "animations": {"still": {}}
})";

// Object 0 is the mover (the square skeleton scaled twice, or the 16 x 16 box) and runs `create`; object 1
// is a solid wall at (0, 0) scaled `scale`: the box (covering 0..16 scale) or the two-squares
// skeleton.
Bytes WallGame(bool skeletonMover, WallKind wall, double scale, const std::string& create, bool flipped = false)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    w.AddSprite(Box());
    w.AddSprite(SkeletonSprite("spr_two", kTwoSquaresJson));
    SpriteDef plain = Box();
    plain.name = "spr_plain";
    plain.collisionKind = 0;
    w.AddSprite(plain);
    w.AddSprite(SkeletonSprite("spr_region", kRegionOnlyJson));
    w.AddSprite(SkeletonSprite("spr_l", kConcaveJson));
    SpriteDef turned = Box();
    turned.name = "spr_turned";
    turned.collisionKind = 2;
    w.AddSprite(turned);
    ObjectDef mover = Wearing("obj_mover", skeletonMover ? 0 : 1);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0",
                                (skeletonMover ? Call("skeleton_animation_set", {PushText("still")}) + SetNumber("self.image_xscale", 2) +
                                                     SetNumber("self.image_yscale", 2)
                                               : std::string()) +
                                    create + Call("game_end"))}};
    w.AddObject(mover);
    const uint32_t wallSprite = wall == WallKind::Box ? 1 : wall == WallKind::TwoSquares ? 2 : wall == WallKind::PlainBox ? 3 : wall == WallKind::NoPolygons ? 4 : wall == WallKind::Concave ? 5 : 6;
    w.AddObject(Wearing("obj_wall", wallSprite, true));
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, 0, 0);
    r.xscale = r.yscale = static_cast<float>(scale);
    if (flipped) r.xscale = -r.xscale;
    room.instances = {r, At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

struct WallCase {
    const char* label;
    bool skeletonMover;
    WallKind wall;
    double scale;
    std::string create;
    const char* expected;  // the long move's end, or null: only the same as the unit calls'
};

void SkeletonHugeGameTest::ExpectWallCases(const std::vector<WallCase>& cases)
{
    for (const WallCase& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(WallGame(c.skeletonMover, c.wall, c.scale, c.create), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (c.expected) {
            EXPECT_EQ(run.lines, std::vector<std::string>{c.expected}) << run.all;
            continue;
        }
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

// A long move from (x, y), made eight times over so that a walk of unit steps cannot end within
// the hang guard, then `count` unit calls of the same move from (ux, y): the second start lies
// on the first walk, shortly before where it ends.
std::string LongAndUnit(const char* fn, double x, double y, double ux, int count, double direction = 0)
{
    std::string moves;
    for (int i = 0; i < 8; ++i) moves += PlaceAtD(x, y) + Move(fn, direction, 1e300);
    return moves + SayPlace("m long") + PlaceAtD(ux, y) + UnitCalls(fn, direction, count) + SayPlace("m unit");
}

}  // namespace

// Long outside moves of a skeleton mover out of a huge box, and long contact and outside moves
// of either mover inside and along a huge skeleton wall whose box takes more than its polygons:
// each ends where unit calls end, under a hang guard (the unit walk of millions of steps, each
// posing a skeleton, takes minutes).
TEST_F(SkeletonHugeGameTest, LongMovesOfSkeletonMoversAndAlongSkeletonWallsEndWhereUnitCallsEnd)
{
    const std::vector<WallCase> cases = {
        {"skeleton out of a box", true, WallKind::Box, 1e6,
         LongAndUnit("move_outside_solid", 5000, 5000, 16000000 - 100, 300), nullptr},
        {"skeleton out of a box, all", true, WallKind::Box, 1e6,
         LongAndUnit("move_outside_all", 5000, 5000000, 16000000 - 100, 300), nullptr},
        {"box out of a skeleton wall", false, WallKind::TwoSquares, 1.6e6,
         LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300), nullptr},
        {"box out of a skeleton wall, all", false, WallKind::TwoSquares, 1.6e6,
         LongAndUnit("move_outside_all", 3.3e6, -12345, 1.6e7 - 100, 300), nullptr},
        {"box across the gap", false, WallKind::TwoSquares, 1e6,
         LongAndUnit("move_contact_solid", -1.9e6, 0, 2e6 - 200, 400), nullptr},
        {"box across the gap, all", false, WallKind::TwoSquares, 1e6,
         LongAndUnit("move_contact_all", -1.9e6, 3e6, 2e6 - 200, 400), nullptr},
        {"skeleton across the gap", true, WallKind::TwoSquares, 1.6e6,
         LongAndUnit("move_contact_solid", -3.1e6, 0, 3.2e6 - 200, 400), nullptr},
        {"box across the gap past the float walk's end", false, WallKind::TwoSquares, 1e7,
         LongAndUnit("move_contact_solid", 4, 0, 16777216 - 200, 400), nullptr},
        {"box along the gap past the float walk's end", false, WallKind::TwoSquares, 1e6,
         [] {
             std::string c;
             for (int i = 0; i < 8; ++i) c += PlaceAtD(4, -1.1e7) + Call("move_contact_solid", {Num(270), Num(1e300)});
             return c + SayPlace("m long");
         }(),
         "m long 4 16777216"},
    };
    ExpectWallCases(cases);
}

// Other members of the long moves' class. Each must end where unit calls end under the hang
// guard.
TEST_F(SkeletonHugeGameTest, OtherSkeletonWallsAndMoversEndWhereUnitCallsEnd)
{
    const std::vector<WallCase> cases = {
        // A precise skeleton out of a huge box that is not precise.
        {"skeleton out of a plain box", true, WallKind::PlainBox, 1e6,
         LongAndUnit("move_outside_solid", 5000, 5000, 16000000 - 100, 300), nullptr},
        // A skeleton out of a huge skeleton wall: a polygon inside another's meets it.
        {"skeleton out of a skeleton wall", true, WallKind::TwoSquares, 1.6e6,
         LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300), nullptr},
        // A skeleton wearing the box as its mask collides as a sprite does.
        {"masked skeleton out of a box", true, WallKind::Box, 1e6,
         SetNumber("self.mask_index", 1) + LongAndUnit("move_outside_solid", 5000, 5000, 16000000 - 100, 300), nullptr},
        // A huge concave wall: the box comes out where the L's missing quarter starts, at x 0.
        {"box out of a concave skeleton wall", false, WallKind::Concave, 1e6,
         LongAndUnit("move_outside_solid", -5e6, -5e6, -300, 300), nullptr},
        {"masked skeleton across the gap", true, WallKind::TwoSquares, 1.6e6,
         SetNumber("self.mask_index", 1) + LongAndUnit("move_contact_solid", -3.1e6, 0, 3.2e6 - 200, 400), nullptr},
        // A masked skeleton meets a sprite by its mask's box (0..32 about it), not by its
        // polygons' (-20..20): it stops 32 short of the box.
        {"masked skeleton to a box", true, WallKind::Box, 1e6,
         SetNumber("self.mask_index", 1) + LongAndUnit("move_contact_solid", -5e6, 5000, -232, 400), nullptr},
        {"masked skeleton to a box, all", true, WallKind::Box, 1e6,
         SetNumber("self.mask_index", 1) + LongAndUnit("move_contact_all", -5e6, -20, -232, 400), nullptr},
        {"masked skeleton out of a skeleton wall", true, WallKind::TwoSquares, 1.6e6,
         SetNumber("self.mask_index", 1) + LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300), nullptr},
        // A skeleton meets a sprite that collides as a turned rectangle by its polygons (20 left
        // of it) alone: its sprite's turned box (from it rightwards) keeps apart from the wall.
        {"skeleton to a turned-rectangle box", true, WallKind::TurnedRectangle, 1e5,
         LongAndUnit("move_contact_solid", 4.6e6, 5000, 1.6e6 + 220, 400, 180), nullptr},
        // A box wearing the plain sprite as its mask: the skeleton's test reads that mask all
        // the same.
        {"plain box out of a skeleton wall", false, WallKind::TwoSquares, 1.6e6,
         SetNumber("self.mask_index", 3) + LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300), nullptr},
        {"turned precise skeleton out of a plain box", true, WallKind::PlainBox, 1e6,
         SetNumber("self.image_angle", 30) + LongAndUnit("move_outside_solid", 5000, 5000, 16000000 - 100, 300), nullptr},
        {"box out of a concave skeleton wall, all", false, WallKind::Concave, 1e6,
         LongAndUnit("move_outside_all", -5e6, -3e6, -300, 300), nullptr},
        // A skeleton meets the concave wall while a corner of its polygon is inside the L.
        {"skeleton out of a concave skeleton wall", true, WallKind::Concave, 1e6,
         LongAndUnit("move_outside_solid", -5e6, -5e6, -200, 400), nullptr},
    };
    ExpectWallCases(cases);
}

// A long move of a skeleton takes untested only the steps its precise test is sure to find;
// where the test's own range rule takes no points the long move tests them as unit calls do.
TEST_F(SkeletonHugeGameTest, ASkeletonPastAnIntsReachEndsWhereUnitCallsEnd)
{
    const std::vector<WallCase> cases = {
        // A skeleton mover whose polygons' right edge passes an int's reach on the way: its
        // test against the huge box then takes no points.
        {"skeleton past an int's reach out of a box", true, WallKind::Box, 1.4e8,
         SetNumber("self.image_xscale", 214348352) + SetNumber("self.image_yscale", 214348352) +
             LongAndUnit("move_outside_solid", 1000, 1000, 4e6 - 1000, 2000),
         nullptr},
    };
    ExpectWallCases(cases);
}

// A skeleton wall with no bounding polygon: its precise test never meets anything, so a box
// walks through it to where floats stand still.
TEST_F(SkeletonHugeGameTest, ABoxWalksThroughASkeletonWallWithoutPolygonsInTime)
{
    std::string create;
    for (int i = 0; i < 8; ++i) create += PlaceAtD(4, 0) + Call("move_contact_solid", {Num(0), Num(1e300)});
    create += SayPlace("m long");
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    const EngineOutcome run = Play(WallGame(false, WallKind::NoPolygons, 1e6, create), {"m "}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"m long 16777216 0"}) << run.all;
}

// The two-squares wall mirrored (its polygons wound the other way): the author's rows again.
TEST_F(SkeletonHugeGameTest, AMirroredSkeletonWallEndsWhereUnitCallsEnd)
{
    const struct Case {
        const char* label;
        bool skeletonMover;
        double scale;
        std::string create;
    } cases[] = {
        {"box out of a mirrored wall", false, 1.6e6, LongAndUnit("move_outside_solid", -1.58e7, 0, -3.2e6 - 100, 300)},
        {"box across the mirrored gap", false, 1e6, LongAndUnit("move_contact_solid", -1.9e6, 0, 2e6 - 200, 400)},
        {"skeleton across the mirrored gap", true, 1.6e6, LongAndUnit("move_contact_solid", -3.1e6, 0, 3.2e6 - 200, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run =
            Play(WallGame(c.skeletonMover, WallKind::TwoSquares, c.scale, c.create, true), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

// A skeleton out of the mirrored wall.
TEST_F(SkeletonHugeGameTest, ASkeletonOutOfAMirroredSkeletonWallEndsWhereUnitCallsEnd)
{
    const struct Case {
        const char* label;
        bool skeletonMover;
        double scale;
        std::string create;
    } cases[] = {
        {"skeleton out of a mirrored wall, all", true, 1.6e6, LongAndUnit("move_outside_all", -1.58e7, 0, -3.2e6 - 100, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run =
            Play(WallGame(c.skeletonMover, WallKind::TwoSquares, c.scale, c.create, true), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

namespace {

// A skeleton wall playing "wave" (one event key a loop) whose Animation Event counts in
// global.events, and a box that each step moves from (20, 100) to the right by `move` (the
// wall's arm polygon stops it); the game reports the count at step 120.
Bytes WavingWallGame(const std::string& move, int event = 59)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_wave", kJson));
    w.AddSprite(Box());
    ObjectDef wall = Wearing("obj_wall", 0, true);
    wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0", Call("skeleton_animation_set", {PushText("wave")}))},
                   {7, event, Code(w, "pwl_Object_obj_wall_Other_" + std::to_string(event), Increment("global.events"))}};
    w.AddObject(wall);
    ObjectDef mover = Wearing("obj_mover", 1);
    const std::string step = Increment("self.t") + PlaceAt(20, 100) + move +
                             IfEquals("self.t", 120, SayWith("m events ", PushVar("global.events")) + SayPlace("m at") +
                                                         Call("game_end"));
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", Set("global.events", 0) + Set("self.t", 0))},
                    {3, 0, Code(w, "pwl_Object_obj_mover_Step_0", step)}};
    w.AddObject(mover);
    w.AddRoom(SmallRoom({At(1, 100001, 20, 100), At(0, 100002, 200, 100)}));
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

// The wall's Animation Event runs as often whether the box walks to it in one long move or in
// unit calls: the long move's look at the wall's polygons must not play its animation on
// without its events.
TEST_F(SkeletonHugeGameTest, AWallsAnimationEventsRunAsOftenUnderLongMovesAsUnderUnitCalls)
{
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    const EngineOutcome unit = Play(WavingWallGame(UnitCalls("move_contact_solid", 0, 300)), {"m "}, options);
    const EngineOutcome once = Play(WavingWallGame(Move("move_contact_solid", 0, 300)), {"m "}, options);
    EXPECT_EQ(unit.status, 0) << unit.all;
    EXPECT_EQ(once.status, 0) << once.all;
    ASSERT_EQ(unit.lines.size(), 2u) << unit.all;
    EXPECT_NE(unit.lines[0], "m events 0") << unit.all;
    EXPECT_EQ(once.lines, unit.lines) << once.all;
}

// A wall whose Animation Update event lets game code set its bones is tested at every place
// a walk of unit steps tests it: the event runs as often. Each step the box moves at once from
// (20, 100), then from 60 before where that move ended by 64 (a move that short walks in unit
// steps), and the game compares the events each raised.
TEST_F(SkeletonHugeGameTest, AWallsAnimationUpdateRunsAsOftenUnderLongMovesAsUnderUnitSteps)
{
    const std::string ev = PushVar("global.events");
    const std::string move =
        ev + "pop.v.v self.e0\n" + Move("move_contact_solid", 0, 300) + ev + PushVar("self.e0") +
        "sub.v.v\npop.v.v self.sa\n" + SayWith("m ends ", PushVar("self.x")) + PushVar("self.x") + PushInt(60) +
        "sub.v.v\npop.v.v self.x\n" + ev + "pop.v.v self.e0\n" + Move("move_contact_solid", 0, 64) + ev +
        PushVar("self.e0") + "sub.v.v\npop.v.v self.sb\n" + SayWith("m ends ", PushVar("self.x")) +
        IfEquals("self.t", 119, SayWith("m long ", PushVar("self.sa")) + SayWith("m unit ", PushVar("self.sb")));
    EngineRunOptions options;
    options.timeLimitSeconds = 60;  // a hang guard
    const EngineOutcome run = Play(WavingWallGame(move, 58), {"m long ", "m unit "}, options);
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
}

// A turned, mirrored and stretched skeleton mover out of a huge box, contact and outside moves.
TEST_F(SkeletonHugeGameTest, ATurnedMirroredSkeletonOutOfAHugeBoxEndsWhereUnitCallsEnd)
{
    const std::string pose = SetNumber("self.image_angle", 30) + SetNumber("self.image_xscale", 3) +
                             SetNumber("self.image_yscale", -2);
    const std::string rows[] = {
        pose + LongAndUnit("move_outside_solid", 5000, 5000, 16000000 - 100, 300),
        pose + LongAndUnit("move_outside_all", 5000, 15990000, 16000000 - 100, 300),
        pose + SetNumber("self.image_angle", 200) + LongAndUnit("move_outside_solid", 7777.5, 123.25, 16000000 - 100, 300),
    };
    for (const std::string& create : rows) {
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(WallGame(true, WallKind::Box, 1e6, create), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

// The turn, the mirror and the stretch of the first row above, each alone.
TEST_F(SkeletonHugeGameTest, TheTurnedSkeletonOutOfAHugeBoxByPart)
{
    const struct Case {
        const char* label;
        double angle, xscale, yscale;
        const char* fn;
    } cases[] = {
        {"turned, stretched, not mirrored", 30, 3, 2, "move_outside_solid"},
        {"mirrored and stretched, not turned", 0, 3, -2, "move_outside_solid"},
        {"turned and mirrored, all", 30, 3, -2, "move_outside_all"},
        {"turned, square", 30, 2, 2, "move_outside_solid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string create = SetNumber("self.image_angle", c.angle) + SetNumber("self.image_xscale", c.xscale) +
                                   SetNumber("self.image_yscale", c.yscale) +
                                   LongAndUnit(c.fn, 5000, 5000, 16000000 - 100, 300);
        EngineRunOptions options;
        options.timeLimitSeconds = 30;  // a hang guard
        const EngineOutcome run = Play(WallGame(true, WallKind::Box, 1e6, create), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

namespace {

// A thin bar standing up: x in [-1, 1], y in [-10, 10] about the root bone.
const char* kUprightBarJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "hit", "bone": "root", "attachment": "bar"}],
 "skins": {"default": {
  "hit": {"bar": {"type": "boundingbox", "vertexCount": 4, "vertices": [-1, -10, 1, -10, 1, 10, -1, 10]}}
 }},
 "animations": {"still": {}}
})";

// A thin bar lying down: x in [-10, 10], y in [-1, 1].
const char* kLyingBarJson = R"({
 "skeleton": {"width": 16, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [{"name": "hit", "bone": "root", "attachment": "bar"}],
 "skins": {"default": {
  "hit": {"bar": {"type": "boundingbox", "vertexCount": 4, "vertices": [-10, -1, 10, -1, 10, 1, -10, 1]}}
 }},
 "animations": {"still": {}}
})";

// Object 0, the mover, wears skeleton `mover` scaled twice and runs `create`; object 1 is a
// solid wall at (0, 0) wearing skeleton `wall` scaled (xscale, yscale).
// A null `mover` wears the 16 x 16 box instead; the wall is turned by `angle`. Sprite 2 is the
// box, for a mask.
Bytes TwoSkeletonsGame(const char* mover, const char* wall, double xscale, double yscale, const std::string& create,
                       double angle = 0)
{
    GameDataWriter w;
    if (mover) {
        w.AddSprite(SkeletonSprite("spr_mover", mover));
    } else {
        SpriteDef box = Box();
        box.name = "spr_mover";
        w.AddSprite(box);
    }
    w.AddSprite(SkeletonSprite("spr_wall", wall));
    SpriteDef mask = Box();
    mask.name = "spr_mask";
    w.AddSprite(mask);
    ObjectDef m = Wearing("obj_mover", 0);
    m.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0",
                            (mover ? Call("skeleton_animation_set", {PushText("still")}) + SetNumber("self.image_xscale", 2) +
                                         SetNumber("self.image_yscale", 2)
                                   : std::string()) +
                                create + Call("game_end"))}};
    w.AddObject(m);
    ObjectDef wo = Wearing("obj_wall", 1, true);
    wo.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0", Call("skeleton_animation_set", {PushText("still")}))}};
    w.AddObject(wo);
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, 0, 0);
    r.xscale = static_cast<float>(xscale);
    r.yscale = static_cast<float>(yscale);
    r.angle = static_cast<float>(angle);
    room.instances = {r, At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

namespace {

// A long move from (x, y) made eight times over, then `count` unit calls of the same move from
// where a move of `lead` steps from (x, y) ends, shortly before the first walk ends (a walk
// off the axes strays from its start's other coordinate, so the unit calls start on it).
std::string LongAndUnitFrom(const char* fn, double x, double y, double lead, int count, double direction)
{
    std::string moves;
    for (int i = 0; i < 8; ++i) moves += PlaceAtD(x, y) + Move(fn, direction, 1e300);
    return moves + SayPlace("m long") + PlaceAtD(x, y) + Move(fn, direction, lead) + UnitCalls(fn, direction, count) +
           SayPlace("m unit");
}

struct TwoSkeletonsCase {
    const char* label;
    const char* mover;  // null: the 16 x 16 box
    const char* wall;
    double xscale, yscale, angle;
    std::string create;
};

}  // namespace

void SkeletonHugeGameTest::ExpectTwoSkeletonsCases(const std::vector<TwoSkeletonsCase>& cases)
{
    for (const TwoSkeletonsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const EngineRunOptions options = Guarded(60, 180);  // a hang guard
        const EngineOutcome run =
            Play(TwoSkeletonsGame(c.mover, c.wall, c.xscale, c.yscale, c.create, c.angle), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        if (run.lines.size() != 2u) {
            ADD_FAILURE() << run.all;
            continue;
        }
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

// Two skeletons whose edges cross while no point of either lies inside the other (an upright
// bar walking out along a long lying bar, either way, a mask on the mover or not, or a lying
// bar along an upright one): the long move must end where unit calls end under the hang guard.
// A walk of unit steps tests some 1e7 places.
TEST_F(SkeletonHugeGameTest, ASkeletonOutAlongACrossingSkeletonBarEndsWhereUnitCallsEnd)
{
    const std::string masked = SetNumber("self.mask_index", 2);
    const std::vector<TwoSkeletonsCase> cases = {
        {"upright bar out along a lying bar", kUprightBarJson, kLyingBarJson, 1e6, 1, 0,
         LongAndUnit("move_outside_solid", 10, 0, 1e7 - 100, 300)},
        {"upright bar out along a lying bar to the left", kUprightBarJson, kLyingBarJson, 1e6, 1, 0,
         LongAndUnit("move_outside_solid", -10, -3, -1e7 + 100, 300, 180)},
        {"masked upright bar out along a lying bar", kUprightBarJson, kLyingBarJson, 1e6, 1, 0,
         masked + LongAndUnit("move_outside_solid", 10, 0, 1e7 - 100, 300)},
        {"lying bar out along an upright bar, down", kLyingBarJson, kUprightBarJson, 1, 1e6, 0,
         LongAndUnitFrom("move_outside_solid", 0, 10, 1e7 - 110, 300, 270)},
        {"lying bar out along an upright bar, up", kLyingBarJson, kUprightBarJson, 1, 1e6, 0,
         LongAndUnitFrom("move_outside_solid", 7, -10, 1e7 - 110, 300, 90)},
    };
    ExpectTwoSkeletonsCases(cases);
}

// Every mover against a turned skeleton wall, out of it and beside it: a sprite (the 16 x 16
// box), a skeleton, a skeleton wearing the box as its mask; a convex wall (the square turned 45
// degrees, a diamond, and 30 degrees), mirrored or not; the outside walk from the wall's centre along an axis and the contact walk through the empty
// corners of the wall's box. A convex wall turned from the axes holds one rectangle of half its
// area, so a point or a rectangle inside the polygon itself vouches for the outside walk, and
// a box beyond one of its edges for the contact walk. Each long move must end where unit calls
// end under the hang guard (a walk of unit steps tests some 1.4e7 places, each posing a
// skeleton). The diamond's corners lie 10 * sqrt(2) * 1e6 from its centre on the axes, and its
// edge |x| + |y| = 14142135 meets the contact walks some 1.2e7 steps after its box does.
TEST_F(SkeletonHugeGameTest, MovesOutOfAndBesideTurnedSkeletonWallsEndWhereUnitCallsEnd)
{
    const std::string masked = SetNumber("self.mask_index", 2);
    ExpectTwoSkeletonsCases({
        {"box out of a diamond", nullptr, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"box out of a diamond to the left, all", nullptr, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_outside_all", -10, 3, -14142135 + 100, 300, 180)},
        {"box out of a diamond, down", nullptr, kSquareJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_solid", 0, 10, 14142135 - 110, 300, 270)},
        {"box out of a wall turned 30 degrees", nullptr, kSquareJson, 1e6, 1e6, 30,
         LongAndUnit("move_outside_solid", 10, 0, 11547005 - 100, 300)},
        {"box out of a mirrored diamond", nullptr, kSquareJson, -1e6, 1e6, 45,
         LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"skeleton out of a diamond", kSquareJson, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"skeleton out of a diamond, up, all", kSquareJson, kSquareJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_all", -4, -10, 14142135 - 110, 300, 90)},
        {"skeleton out of a wall turned 30 degrees", kSquareJson, kSquareJson, 1e6, 1e6, 30,
         LongAndUnit("move_outside_solid", 10, 0, 11547005 - 100, 300)},
        {"skeleton out of a mirrored diamond", kSquareJson, kSquareJson, -1e6, 1e6, 45,
         LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"masked skeleton out of a diamond", kSquareJson, kSquareJson, 1e6, 1e6, 45,
         masked + LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"masked skeleton out of a mirrored diamond", kSquareJson, kSquareJson, -1e6, 1e6, 45,
         masked + LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"box beside a diamond", nullptr, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_contact_solid", -1.4e7, 1.2e7, -2142135 - 16 - 200, 400)},
        {"box beside a diamond to the left, all", nullptr, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_contact_all", 1.4e7, -1.2e7, 2142135 + 200, 400, 180)},
        {"box beside a mirrored diamond", nullptr, kSquareJson, -1e6, 1e6, 45,
         LongAndUnit("move_contact_solid", -1.4e7, 1.2e7, -2142135 - 16 - 200, 400)},
        {"skeleton beside a diamond", kSquareJson, kSquareJson, 1e6, 1e6, 45,
         LongAndUnit("move_contact_solid", -1.4e7, 1.2e7, -2142135 - 40 - 200, 400)},
        {"skeleton beside a mirrored diamond", kSquareJson, kSquareJson, -1e6, 1e6, 45,
         LongAndUnit("move_contact_solid", -1.4e7, 1.2e7, -2142135 - 40 - 200, 400)},
        {"masked skeleton beside a diamond", kSquareJson, kSquareJson, 1e6, 1e6, 45,
         masked + LongAndUnit("move_contact_solid", -1.4e7, 1.2e7, -2142135 - 40 - 200, 400)},
    });
}

// Every mover against a concave skeleton wall turned 45 degrees, out of it and into its notch:
// the box, a skeleton, a skeleton wearing the box as its mask; an L (the square without a
// quarter) and a U (without a notch in the middle of a side), the L mirrored; solid and all.
// No convex polygon vouches here, and the rectangles inside the cells of a turned L lose every
// cell that touches its inner corner (the wall's centre): a walk from beside that corner out
// along the diagonal, or into the notch toward it, is vouched by the polygon's own edges. Each
// long move must end where unit calls end under the hang guard. The L's notch is the wedge
// y < -|x| (above the centre: room y points down); left of the centre the L and its mirror are
// solid out to 10 * sqrt(2) * 1e6, the U right of it. A walk to the left strays from y = 0 (the
// float sine of 180 degrees), so its unit calls start where a lead move along the same walk ends;
// so does a walk down from x = 0.
TEST_F(SkeletonHugeGameTest, MovesOutOfAndIntoTurnedConcaveSkeletonWallsEndWhereUnitCallsEnd)
{
    const std::string masked = SetNumber("self.mask_index", 2);
    const double lead = 14142135 - 110;
    ExpectTwoSkeletonsCases({
        {"box out of a turned L to the left", nullptr, kConcaveJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_solid", -10, 0, lead, 300, 180)},
        {"skeleton out of a turned L to the left", kSquareJson, kConcaveJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_solid", -10, 0, lead, 300, 180)},
        {"masked skeleton out of a turned L to the left, all", kSquareJson, kConcaveJson, 1e6, 1e6, 45,
         masked + LongAndUnitFrom("move_outside_all", -10, 0, lead, 300, 180)},
        {"box out of a mirrored turned L to the left, all", nullptr, kConcaveJson, -1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_all", -10, 0, lead, 300, 180)},
        {"skeleton out of a mirrored turned L to the left", kSquareJson, kConcaveJson, -1e6, 1e6, 45,
         LongAndUnitFrom("move_outside_solid", -10, 0, lead, 300, 180)},
        {"box out of a turned U", nullptr, kUJson, 1e6, 1e6, 45,
         LongAndUnit("move_outside_solid", 10, 0, 14142135 - 100, 300)},
        {"skeleton out of a turned U, all", kSquareJson, kUJson, 1e6, 1e6, 45,
         LongAndUnit("move_outside_all", 10, 0, 14142135 - 100, 300)},
        {"box into a turned L's notch, down", nullptr, kConcaveJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_contact_solid", 0, -7e6, 7e6 - 300, 400, 270)},
        {"skeleton into a turned L's notch, down, all", kSquareJson, kConcaveJson, 1e6, 1e6, 45,
         LongAndUnitFrom("move_contact_all", 0, -7e6, 7e6 - 300, 400, 270)},
        {"masked skeleton into a turned L's notch, down", kSquareJson, kConcaveJson, 1e6, 1e6, 45,
         masked + LongAndUnitFrom("move_contact_solid", 0, -7e6, 7e6 - 300, 400, 270)},
    });
}

namespace {

// Object 0, the mover, wears the square skeleton scaled twice (precise when `moverPrecise`)
// and runs `create`; object 1, a solid wall at (0, 0) scaled 1e4, wears the two-squares
// skeleton (precise) with the plain box (not precise) as its mask.
Bytes MaskedSkeletonWallGame(bool moverPrecise, const std::string& create)
{
    GameDataWriter w;
    SpriteDef mover = SkeletonSprite("spr_mover", kSquareJson);
    mover.collisionKind = moverPrecise ? 1 : 0;
    w.AddSprite(mover);
    w.AddSprite(SkeletonSprite("spr_two", kTwoSquaresJson));
    SpriteDef plain = Box();
    plain.name = "spr_plain";
    plain.collisionKind = 0;
    w.AddSprite(plain);
    ObjectDef m = Wearing("obj_mover", 0);
    m.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0",
                            Call("skeleton_animation_set", {PushText("still")}) + SetNumber("self.image_xscale", 2) +
                                SetNumber("self.image_yscale", 2) + create + Call("game_end"))}};
    w.AddObject(m);
    ObjectDef wo = Wearing("obj_wall", 1, true);
    wo.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0",
                             Call("skeleton_animation_set", {PushText("still")}) + SetNumber("self.mask_index", 2))}};
    w.AddObject(wo);
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, 0, 0);
    r.xscale = r.yscale = 1e4f;
    room.instances = {r, At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

// A skeleton coming down onto a skeleton wall that wears a mask: which test the pair
// takes (the polygons or the boxes alone) follows the mover's sprite and the wall's mask,
// not the wall's skeleton sprite. The long move must end where unit calls end.
TEST_F(SkeletonHugeGameTest, ASkeletonOntoAMaskedSkeletonWallEndsWhereUnitCallsEnd)
{
    const struct Case {
        const char* label;
        bool moverPrecise;
        const char* fn;
        double x;
    } cases[] = {
        {"plain skeleton onto the gap", false, "move_contact_solid", 0},
        {"plain skeleton onto the gap, all", false, "move_contact_all", 10},
        // The polygons are read: it comes down onto the right square.
        {"precise skeleton onto a square", true, "move_contact_solid", 5e4},
        {"precise skeleton through the gap", true, "move_contact_solid", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole walk in unit calls too: 4e5 of them.
        const std::string moves = PlaceAtD(c.x, -2e5) + Move(c.fn, 270, 4e5) + SayPlace("m long") +
                                  PlaceAtD(c.x, -2e5) + UnitCalls(c.fn, 270, 400000) + SayPlace("m unit");
        EngineRunOptions options;
        options.timeLimitSeconds = 180;  // a hang guard (the unit calls take a minute under the sanitizers)
        const EngineOutcome run = Play(MaskedSkeletonWallGame(c.moverPrecise, moves), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        ASSERT_EQ(run.lines.size(), 2u) << run.all;
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}

// The rectangles kept on a sprite that is not precise, as a skeleton's test reads its
// mask, follow changes to the sprite between moves (its box set by hand; made precise with a
// smaller box): each long move after the change ends where unit calls end.
TEST_F(SkeletonHugeGameTest, APlainMaskChangedBetweenMovesOutOfASkeletonWallEndsWhereUnitCallsEnd)
{
    const std::string warm = SetNumber("self.mask_index", 3) + PlaceAtD(3.3e6, 0) + Move("move_outside_solid", 0, 1e300);
    const auto byHand = [&](int lo, int hi) {
        return warm + Call("sprite_set_bbox_mode", {PushInt(3), PushInt(2)}) +
               Call("sprite_set_bbox", {PushInt(3), PushInt(lo), PushInt(lo), PushInt(hi), PushInt(hi)}) +
               LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300);
    };
    const std::vector<WallCase> cases = {
        {"plain box with its box set by hand", false, WallKind::TwoSquares, 1.6e6, byHand(2, 13), nullptr},
        {"plain box made precise with a smaller box", false, WallKind::TwoSquares, 1.6e6,
         warm +
             Call("sprite_collision_mask", {PushInt(3), PushInt(0), PushInt(2), PushInt(2), PushInt(2), PushInt(13),
                                            PushInt(13), PushInt(0), PushInt(0)}) +
             LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300),
         nullptr},
    };
    ExpectWallCases(cases);
}

// A box four pixels wide out of the same wall to 1.6e7: where floats are a unit apart its
// rectangle is narrower than the roundings a sure step allows for in general, though there
// the wall's test maps its samples exactly. A walk of unit steps tests some 1.3e7 places.
TEST_F(SkeletonHugeGameTest, ASmallPlainMaskOutOfASkeletonWallEndsWhereUnitCallsEnd)
{
    const std::string warm = SetNumber("self.mask_index", 3) + PlaceAtD(3.3e6, 0) + Move("move_outside_solid", 0, 1e300);
    ExpectWallCases({{"plain box with a small box set by hand", false, WallKind::TwoSquares, 1.6e6,
                      warm + Call("sprite_set_bbox_mode", {PushInt(3), PushInt(2)}) +
                          Call("sprite_set_bbox", {PushInt(3), PushInt(6), PushInt(6), PushInt(9), PushInt(9)}) +
                          LongAndUnit("move_outside_solid", 3.3e6, 0, 1.6e7 - 100, 300),
                      nullptr}});
}
