// End-to-end stories of the contact and outside moves over distances of any size: games
// written with the test writer, run by the engine binary under a hang guard, the positions
// judged by the printed lines.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_game_fixture.h"
#include "world/sprite_objects.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

struct ProbeRow;

class InstanceMovesGameTest : public EngineGameTest {
protected:
    InstanceMovesGameTest() : EngineGameTest("/tmp/pw_moves_XXXXXX") {}

    // Each row in a game of its own under a hang guard, the move at once against as many unit
    // calls (and, with `exitStatus`, the game ending with status 0): the rows whose line matched.
    size_t ExpectProbeRowsEqualUnitCalls(const ProbeRow* rows, size_t count, bool exitStatus = false);
};

std::string PushNumber(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }

// Prints "<prefix><x> <y>" of self.
std::string SayPlace(const std::string& prefix)
{
    return SayWith(prefix, PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                               "call.i string 1\nadd.v.v\n");
}

// Makes an instance of `object` at (x, y), kept in self.made, and sets each variable of it to its
// number.
std::string MakeInstance(int object, const char* x, const char* y,
                         const std::vector<std::pair<const char*, const char*>>& numbers)
{
    std::string made = CallValue("instance_create_depth", {PushNumber(x), PushNumber(y), PushInt(0), PushInt(object)}) +
                       "pop.v.v self.made\n";
    for (const auto& [var, v] : numbers)
        made += Call("variable_instance_set", {PushVar("self.made"), PushText(var), PushNumber(v)});
    return made;
}

// `count` times: `setup`, then fn(dir, 2^31).
std::string HugeMoves(int count, const std::string& setup, const std::string& fn, const std::string& dir)
{
    std::string moves;
    for (int i = 0; i < count; ++i) moves += setup + Call(fn, {PushNumber(dir), PushNumber("2147483648")});
    return moves;
}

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
        ObjectDef mover = Wearing("obj_mover", 0);
        mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create)}};
        w.AddObject(mover);
        w.AddObject(Wearing("obj_wall", 0, true));
        RoomDef room = SmallRoom();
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

// A game of the moves: sprite 0 a box, sprite 1 a box whose mask is only its diagonal;
// sprite 2 a box without a mask, sprite 3 a box whose mask has three holes, sprite 4 a box
// that collides as a turned rectangle, sprite 5 a kLarge-square mask (more pixels than the
// moves once decomposed whole) with six one-pixel holes in its lower half; objects: 0 the
// mover (its create event is `create`), 1 a solid box, 2 a box that is not solid, 3 a solid
// diagonal, 4 a box that puts itself at x = `oddX` when created, 5 a solid box without a mask,
// 6 a solid holed box, 7 a box without a mask that is not solid, 8 a diagonal that is not solid,
// 9 a solid turned-rectangle box, 10 a solid large mask, 11 a solid box whose mask is empty only
// on a diagonal band five pixels wide (sprite 6).
constexpr int kLarge = 600;

// Sprites 0 to 3: a box, a box whose mask is only its diagonal, a box without a mask and a
// box whose mask has three holes.
void AddBoxSprites(GameDataWriter& w)
{
    w.AddSprite(Box());
    SpriteDef diag = Box();
    diag.name = "spr_diag";
    diag.masks = {std::vector<uint8_t>(16 * 16, 0)};
    for (int i = 0; i < 16; ++i) diag.masks[0][i * 16 + i] = 1;
    w.AddSprite(diag);
    SpriteDef plain = Box();
    plain.name = "spr_plain";
    plain.collisionKind = 0;
    w.AddSprite(plain);
    SpriteDef holed = Box();
    holed.name = "spr_holed";
    for (int i = 2; i < 16; i += 5) holed.masks[0][i * 16 + (i * 7) % 16] = 0;
    w.AddSprite(holed);
}

// Object 0: the mover, drawn as sprite 0, running `create` then ending the game.
void AddMover(GameDataWriter& w, const std::string& create)
{
    ObjectDef mover = SpriteObject("obj_mover", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create + Call("game_end"))}};
    w.AddObject(mover);
}
struct MovesRoom {
    std::vector<RoomInstanceDef> others;  // placed before the mover, so they exist when it moves
    int moverX = 20, moverY = 50;
};

Bytes MovesGame(const MovesRoom& room, const std::string& create, const std::string& oddX = "inf", uint32_t flags = 0)
{
    GameDataWriter w;
    w.options().flags |= flags;
    AddBoxSprites(w);
    SpriteDef turned = Box();
    turned.name = "spr_turned_box";
    turned.collisionKind = 2;
    w.AddSprite(turned);
    SpriteDef large = Box();
    large.name = "spr_large";
    large.width = large.height = kLarge;
    large.bboxRight = large.bboxBottom = kLarge - 1;
    large.masks = {std::vector<uint8_t>(kLarge * kLarge, 1)};
    for (int i = 0; i < 6; ++i) large.masks[0][(300 + 40 * i) * kLarge + 37 + 90 * i] = 0;
    w.AddSprite(large);
    SpriteDef band = Box();
    band.name = "spr_band";
    band.masks = {std::vector<uint8_t>(16 * 16, 1)};
    for (int v = 0; v < 16; ++v)
        for (int u = std::max(0, v - 2); u <= std::min(15, v + 2); ++u) band.masks[0][v * 16 + u] = 0;
    w.AddSprite(band);
    AddMover(w, create);
    AddSpriteObjects(w, {{"obj_wall", 0, true}, {"obj_deco", 0, false}, {"obj_diag", 1, true}});
    ObjectDef odd = SpriteObject("obj_odd", 0);
    odd.events = {{0, 0, Code(w, "pwl_Object_obj_odd_Create_0", "push.d " + oddX + "\nconv.d.v\npop.v.v self.x\n")}};
    w.AddObject(odd);
    AddSpriteObjects(w, {{"obj_plain", 2, true}, {"obj_holed", 3, true}, {"obj_plain_deco", 2, false},
                         {"obj_diag_deco", 1, false}, {"obj_turned_box", 4, true}, {"obj_large", 5, true},
                         {"obj_band", 6, true}});
    RoomDef r;
    r.speed = 60;
    r.width = 320;
    r.height = 240;
    r.instances = room.others;
    r.instances.push_back(At(0, 100001, room.moverX, room.moverY));
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

RoomInstanceDef Scaled(RoomInstanceDef i, float xs, float ys)
{
    i.xscale = xs;
    i.yscale = ys;
    return i;
}

// One row: the move of `distance` at once, against the same move made one unit at a time by
// `distance` calls with a distance of 1, from the same start. Prints
// "<label> <same x> <same y> <x> <y>".
std::string AgainstUnitCalls(const std::string& label, int x, int y, const std::string& fn, const std::string& dir,
                             int distance)
{
    static int loops = 0;
    const std::string loop = "unit" + std::to_string(loops++);
    const std::string number = "push.d " + dir + "\nconv.d.v\n";
    return Set("self.x", x) + Set("self.y", y) + Call(fn, {number, PushInt(distance)}) +
           "push.v self.x\npop.v.v self.ax\npush.v self.y\npop.v.v self.ay\n" + Set("self.x", x) +
           Set("self.y", y) + Set("self.i", 0) + loop + ":\n" + Call(fn, {number, PushInt(1)}) +
           Increment("self.i") + PushVar("self.i") + PushInt(distance) + "set.v.v lt\nbt " + loop + "\n" +
           PushText(label + " ") + "push.v self.ax\npush.v self.x\nset.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\n" +
           PushText(" ") + "add.v.v\npush.v self.ay\npush.v self.y\nset.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\n" +
           PushText(" ") + "add.v.v\n" + PushVar("self.x") + "call.i string 1\nadd.v.v\n" + PushText(" ") +
           "add.v.v\n" + PushVar("self.y") + "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

class InstanceMovesFarGameTest : public EngineGameTest {
protected:
    InstanceMovesFarGameTest() : EngineGameTest("/tmp/pw_moveprobe_XXXXXX") {}

    // A huge contact move (2^31 at 45 degrees) from `shape`'s place past `room`'s wall, made
    // twice (a move that tests each step takes about a minute in an optimised build), under a
    // hang guard; it must end at `expected`.
    struct GrazeRow {
        const char* label;
        MovesRoom room;
        std::string shape;
        const char* fn;
        const char* expected;
        uint32_t flags = 0;
    };
    void ExpectHugeGrazes(const std::vector<GrazeRow>& cases)
    {
        for (const GrazeRow& c : cases) {
            SCOPED_TRACE(c.label);
            ExpectHugeMovesEnd(c.label, c.room, HugeMoves(2, c.shape, c.fn, "45"), c.expected, c.flags);
        }
    }

    // A row of thirty huge moves fn(dir, 2^31), each from `place` beside `wall`, that must end at
    // `expected`.
    struct WallRow {
        const char* label;
        RoomInstanceDef wall;
        std::string place;
        const char* fn;
        const char* dir;
        const char* expected;
        uint32_t flags = 0;
    };
    void ExpectHugeRowsEnd(const std::vector<WallRow>& rows)
    {
        for (const WallRow& r : rows) {
            SCOPED_TRACE(r.label);
            ExpectHugeMovesEnd(r.label, {{r.wall}, 20, 50}, HugeMoves(30, r.place, r.fn, r.dir), r.expected, r.flags);
        }
    }

    // Runs `moves` in the moves' game, then prints "move_ <label> <x> <y>"; under a hang guard
    // (a unit walk of 2^31 steps takes hours) the place printed must be `expected`.
    void ExpectHugeMovesEnd(const std::string& label, const MovesRoom& room, const std::string& moves,
                            const std::string& expected, uint32_t flags = 0)
    {
        EngineRunOptions options;
        options.timeLimitSeconds = 90;
        const std::string prefix = "move_ " + label + " ";
        const EngineOutcome run = Play(MovesGame(room, moves + SayPlace(prefix), "inf", flags), {"move_"}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines, std::vector<std::string>{prefix + expected}) << run.all;
    }
};

// Ordinary distances long enough to pass the walk's plain steps, in every direction, against
// solid and non-solid boxes, a precise diagonal mask, a scaled wall: the move at once ends
// where as many moves of one unit end.
TEST_F(InstanceMovesGameTest, OrdinaryDistancesEqualUnitCalls)
{
    MovesRoom room;
    room.moverX = 400;
    room.moverY = 400;
    room.others = {At(1, 100002, 600, 400),  At(1, 100003, 400, 150),  At(2, 100004, 230, 400),
                   At(3, 100005, 560, 560),  At(3, 100006, 250, 250),  At(1, 100007, 180, 640),
                   Scaled(At(1, 100008, 100, 900), 40.0f, 1.0f), At(2, 100009, 405, 700),
                   At(1, 100010, -300, 100), At(2, 100011, 1300, -500)};
    const char* dirs[] = {"0", "45", "90", "135", "180", "225", "270", "315", "1", "359.5", "30.25", "-60", "720"};
    const int distances[] = {65, 300, 1500};
    const char* fns[] = {"move_contact_solid", "move_contact_all"};
    std::string create;
    int rows = 0;
    for (const char* fn : fns)
        for (const char* d : dirs)
            for (int n : distances) {
                create += AgainstUnitCalls(std::string(fn) + " " + d + " " + std::to_string(n), 400, 400, fn, d, n);
                ++rows;
            }
    // Outside moves starting inside a wall.
    for (const char* fn : {"move_outside_solid", "move_outside_all"})
        for (const char* d : dirs) {
            create += AgainstUnitCalls(std::string(fn) + " " + d, 605, 405, fn, d, 300);
            ++rows;
        }
    EngineRunOptions options;
    options.timeLimitSeconds = 120;
    const EngineOutcome run = Play(MovesGame(room, create), {"move_"}, options);
    EXPECT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(static_cast<int>(run.lines.size()), rows) << run.all;
    for (const std::string& line : run.lines) EXPECT_NE(line.find(" 1 1 "), std::string::npos) << line;
}

RoomInstanceDef Turned(RoomInstanceDef i, float angle)
{
    i.angle = angle;
    return i;
}

// Movers surrounded by what their walk cannot pass without tests: boxes around them that do
// not stop this kind of move, diagonal masks across them, thin and turned walls, walls with
// holes, boxes without masks; outside moves from deep inside large walls of every kind. Each
// row's move at once ends where as many moves of one unit end, for fixed rows and for rows
// drawn from a fixed seed.
struct SurroundedCase {
    const char* label;
    MovesRoom room;
    std::vector<std::string> fns;
    std::vector<std::pair<int, int>> starts;
    std::vector<int> distances;
};

TEST_F(InstanceMovesGameTest, SurroundedMovesEqualUnitCalls)
{
    const std::vector<RoomInstanceDef> walls = {
        At(1, 100010, 600, 400),           Scaled(At(5, 100011, 400, 200), 0.1f, 1.0f),
        Scaled(At(1, 100012, 200, 400), 1.0f, 0.05f), Turned(At(1, 100013, 250, 520), 30.0f),
        At(3, 100014, 560, 560),           Scaled(At(6, 100015, 300, 300), 2.0f, 2.0f),
        Scaled(At(5, 100016, 640, 150), 3.0f, 0.5f), At(1, 100017, 401, 640)};
    auto with = [&](std::vector<RoomInstanceDef> around) {
        around.insert(around.end(), walls.begin(), walls.end());
        return around;
    };
    const SurroundedCase cases[] = {
        {"solid among non-solid",
         {with({Scaled(At(2, 100002, -200, -200), 60.0f, 60.0f), Scaled(At(7, 100003, 350, 350), 8.0f, 8.0f)}), 400, 400},
         {"move_contact_solid"},
         {{400, 400}, {470, 330}, {330, 470}},
         {70, 600}},
        {"all across a diagonal",
         {with({Scaled(At(8, 100002, -200, -200), 60.0f, 60.0f)}), 400, 400},
         {"move_contact_all", "move_contact_solid"},
         {{500, 300}, {300, 520}, {130, 20}},
         {70, 600}},
        {"outside from deep inside",
         {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f), Scaled(At(5, 100003, 700, 0), 30.0f, 30.0f),
           Scaled(At(6, 100004, 0, 700), 30.0f, 30.0f), Scaled(At(3, 100005, 700, 700), 30.0f, 30.0f),
           Scaled(Turned(At(1, 100006, 1400, 0), 10.0f), 20.0f, 20.0f), Scaled(At(2, 100007, 1400, 700), 30.0f, 30.0f),
           Scaled(At(1, 100008, 300, 300), 0.1f, 50.0f)},
          400, 400},
         {"move_outside_solid", "move_outside_all"},
         {{320, 320}, {100, 600}, {900, 200}, {200, 900}, {900, 900}, {1550, 150}, {1600, 900}},
         {300, 700}},
    };
    const char* dirs[] = {"0", "45", "90", "135", "180", "225", "270", "315", "1", "359.5", "30.25", "-60", "100.7"};
    std::mt19937 rng(8117);
    std::uniform_real_distribution<double> angle(-360.0, 720.0);
    for (const SurroundedCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string create;
        int rows = 0;
        for (const std::string& fn : c.fns)
            for (const auto& [x, y] : c.starts)
                for (int n : c.distances) {
                    for (const char* d : dirs) {
                        create += AgainstUnitCalls(fn + " " + d + " " + std::to_string(n), x, y, fn, d, n);
                        ++rows;
                    }
                    for (int k = 0; k < 3; ++k) {
                        char d[32];
                        std::snprintf(d, sizeof d, "%.3f", angle(rng));
                        create += AgainstUnitCalls(fn + " " + d + " " + std::to_string(n), x, y, fn, d, n);
                        ++rows;
                    }
                }
        EngineRunOptions options;
        options.timeLimitSeconds = 300;  // a hang guard
        const EngineOutcome run = Play(MovesGame(c.room, create), {"move_"}, options);
        EXPECT_FALSE(run.timedOut) << run.all;
        EXPECT_EQ(run.status, 0) << run.all;
        ASSERT_EQ(static_cast<int>(run.lines.size()), rows) << run.all;
        for (const std::string& line : run.lines) EXPECT_NE(line.find(" 1 1 "), std::string::npos) << line;
    }
}

// Huge distances where the walk cannot rely on the boxes: another instance off at infinity
// (as a skeleton without a mask turns the shortcut off), or instances far apart around the
// mover, or a wall wider than a float's reach for an outside move. The unit walk ends where
// a step no longer moves the float position (2^24 on this line), so each must end.
struct HugeCase {
    const char* label;
    MovesRoom room;
    std::string fn;
    std::string dir;
    std::string expected = "";  // the x the unit walk ends at, when given
};

TEST_F(InstanceMovesGameTest, HugeDistancesFarOutEndWhereTheUnitWalkEnds)
{
    const HugeCase cases[] = {
        {"wall far ahead", {{At(1, 100002, 10000000, 50)}, 20, 50}, "move_contact_solid", "0", "9999984"},
        {"diagonal wall far ahead", {{At(3, 100002, 10000000, 50)}, 20, 50}, "move_contact_all", "0", "9999984"},
        {"wall far behind", {{At(1, 100002, -10000000, 50)}, 20, 50}, "move_contact_solid", "180", "-9999985"},
        {"wall past the float reach", {{At(1, 100002, 16777280, 50)}, 20, 50}, "move_contact_solid", "0", "16777216"},
        {"wall at the float reach", {{At(1, 100002, 16777200, 50)}, 20, 50}, "move_contact_solid", "0", "16777184"},
        {"start near the reach", {{At(1, 100002, 0, 400)}, 16777000, 50}, "move_contact_solid", "0", "16777216"},
        {"start past the reach", {{At(1, 100002, 0, 400)}, 30000000, 50}, "move_contact_solid", "0", "30000000"},
        {"start past the reach left", {{At(1, 100002, 0, 400)}, -30000000, 50}, "move_contact_all", "180", "-30000000"},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string distance = "2147483648";
        const std::string create = Set("self.x", c.room.moverX) + Set("self.y", c.room.moverY) +
                                   Call(c.fn, {"push.d " + c.dir + "\nconv.d.v\n", "push.d " + distance + "\nconv.d.v\n"}) +
                                   SayWith(std::string("move_ ") + c.label + " ", PushVar("self.x"));
        EngineRunOptions options;
        options.timeLimitSeconds = 30;  // a hang guard
        const EngineOutcome run = Play(MovesGame(c.room, create), {"move_"}, options);
        EXPECT_FALSE(run.timedOut) << run.all;
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines.size(), 1u) << run.all;
        if (!c.expected.empty() && !run.lines.empty()) {
            EXPECT_EQ(run.lines[0], std::string("move_ ") + c.label + " " + c.expected);
        }
    }
}

// Where the boxes cannot help (an instance whose box is not a number, as a skeleton without a
// mask makes it; instances far apart around the mover; a wall wider than a float's reach for an
// outside move) each huge move still ends where the unit walk ends, and thirty of them in one
// step of a game end well under the hang guard (a walk of 2^24 tested steps takes seconds).
TEST_F(InstanceMovesFarGameTest, HugeDistancesWhereTheBoxesCannotHelpEndUnderTheHangGuard)
{
    const HugeCase cases[] = {
        {"odd instance", {{At(4, 100002, 0, 0)}, 20, 50}, "move_contact_solid", "0", "16777216 50"},
        {"odd instance all", {{At(4, 100002, 0, 0)}, 20, 50}, "move_contact_all", "0", "16777216 50"},
        {"far apart", {{At(2, 100002, -30000000, -30000000), At(2, 100003, 30000000, 30000000)}, 20, 50},
         "move_contact_solid", "0", "16777216 50"},
        {"far apart diagonal", {{At(2, 100002, -30000000, -30000000), At(2, 100003, 30000000, 30000000)}, 20, 50},
         "move_contact_all", "225", "-16777216 16777216"},
        {"inside a wide wall", {{Scaled(At(1, 100002, 0, 40), 1e7f, 1.0f)}, 20, 50}, "move_outside_solid", "0",
         "16777216 50"},
        {"inside a wide wall all", {{Scaled(At(1, 100002, 0, 40), 1e7f, 1.0f)}, 20, 50}, "move_outside_all", "0",
         "16777216 50"},
        {"inside a tall wall", {{Scaled(At(1, 100002, -20, 0), 6.0f, 1e7f)}, 20, 50}, "move_outside_solid", "270",
         "20 16777216"},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectHugeMovesEnd(c.label, c.room,
                           HugeMoves(30, Set("self.x", c.room.moverX) + Set("self.y", c.room.moverY), c.fn, c.dir),
                           c.expected);
    }
}

// Where no box vouches for a test's answer but the masks do: an outside move inside a huge
// turned wall or a huge wall whose mask has holes, and a contact move along a huge mask whose
// box lies across the walk but whose solid pixels do not; each huge move ends where the unit
// walk ends, thirty to a game, under a hang guard.
TEST_F(InstanceMovesFarGameTest, HugeMovesInsideHugeMasksWithHolesEndUnderTheHangGuard)
{
    const HugeCase cases[] = {
        {"inside a turned wall", {{Turned(Scaled(At(1, 100002, 0, 40), 1e7f, 4.0f), 1e-6f)}, 20, 50},
         "move_outside_solid", "0", "16777216 50"},
        {"inside a holed wall", {{Scaled(At(6, 100002, 0, 0), 1e7f, 10.0f)}, 20, 50}, "move_outside_solid", "0",
         "16777216 50"},
        {"along a huge diagonal", {{Scaled(At(8, 100002, -10000000, 40), 1e7f, 1e7f)}, 20, 50}, "move_contact_all", "0",
         "16777216 50"},
        {"inside a turned wall all", {{Turned(Scaled(At(1, 100002, 0, 40), 1e7f, 4.0f), 1e-6f)}, 20, 50},
         "move_outside_all", "0", "16777216 50"},
        {"inside a turned wall, turned back", {{Turned(Scaled(At(1, 100002, 0, 40), 1e7f, 4.0f), -1e-6f)}, 20, 80},
         "move_outside_solid", "0", "16777216 80"},
        {"inside a holed wall all", {{Scaled(At(6, 100002, 0, 0), 1e7f, 10.0f)}, 20, 50}, "move_outside_all", "0",
         "16777216 50"},
        {"inside a flipped holed wall", {{Scaled(At(6, 100002, 160000000, 0), -1e7f, 10.0f)}, 20, 50},
         "move_outside_solid", "0", "16777216 50"},
        {"inside a tall holed wall", {{Scaled(At(6, 100002, 0, 0), 10.0f, 1e7f)}, 50, 20}, "move_outside_solid", "270",
         "50 16777216"},
        {"along a huge diagonal, solid", {{Scaled(At(3, 100002, -10000000, 40), 1e7f, 1e7f)}, 20, 50},
         "move_contact_solid", "0", "16777216 50"},
        {"along a huge flipped diagonal", {{Scaled(At(8, 100002, 150000000, 40), -1e7f, 1e7f)}, 20, 50},
         "move_contact_all", "0", "16777216 50"},
        {"down a huge diagonal", {{Scaled(At(8, 100002, 40, -10000000), 1e7f, 1e7f)}, 50, 20}, "move_contact_all",
         "270", "50 16777216"},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectHugeMovesEnd(c.label, c.room,
                           HugeMoves(30, Set("self.x", c.room.moverX) + Set("self.y", c.room.moverY), c.fn, c.dir),
                           c.expected);
    }
}

// The precise test of two sprites past 2^24, where a float that adds one no longer moves: a
// box against a diagonal whose overlap holds the diagonal (a hit) or lies beside it (none),
// each answers as it does near the origin.
TEST_F(InstanceMovesFarGameTest, PreciseTestsPastTheFloatReachAnswer)
{
    const struct {
        const char* label;
        int x, y;
        const char* expected;
    } cases[] = {
        {"near the origin, across", 8, 50, "1"},
        {"near the origin, beside", 8, 42, "0"},
        {"far out, across", 16777224, 50, "1"},
        {"far out, beside", 16777224, 42, "0"},
        {"further out, across", 33554448, 50, "1"},
        {"further out, beside", 33554448, 42, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MovesRoom room;
        room.others = {At(3, 100002, c.x - 8, 50)};
        const std::string create = SayWith(std::string("move_ ") + c.label + " ",
                                           CallValue("place_meeting", {PushInt(c.x), PushInt(c.y), PushInt(3)}));
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard (a unit walk of 2^31 steps takes hours)
        const EngineOutcome run = Play(MovesGame(room, create), {"move_"}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string("move_ ") + c.label + " " + c.expected}) << run.all;
    }
}

// The path planners walk a step at a time and add a point per step: a goal that is not a
// number, or one past a float position's reach, must still end the walk with a bounded path.
struct PlannerCase {
    const char* label;
    const char* fn;
    const char* goal;
    bool potential;
};

class PathPlannersGameTest : public EngineGameTest {
protected:
    PathPlannersGameTest() : EngineGameTest("/tmp/pw_planners_XXXXXX") {}
    void PlanTo(const PlannerCase& c, const std::string& expected);
};

// A goal that is not a number is refused at once: the path keeps what it held.
TEST_F(PathPlannersGameTest, GoalsThatAreNotNumbersAreRefused)
{
    const PlannerCase cases[] = {
        {"linear nan", "mp_linear_path", "nan", false},
        {"linear inf", "mp_linear_path", "inf", false},
        {"linear -inf", "mp_linear_path", "-inf", false},
        {"potential nan", "mp_potential_path", "nan", true},
        {"potential inf", "mp_potential_path", "inf", true},
    };
    for (const PlannerCase& c : cases) PlanTo(c, "0 0");
}

class PathPlannersFarGameTest : public PathPlannersGameTest {
protected:
    // Runs `create` (which leaves its path in self.p and its answer in self.r) and expects
    // "<label> <answer> <points> <last x equals lastX> <length unchanged by a recomputation>".
    void Walk(const char* label, const std::string& create, const std::string& expected, double lastX);
};

// Where the unit walk of mp_linear_path from (20, 50) toward (goal, 50) stops, in the float
// steps the walk takes: the number of points the path holds and the last one's x.
std::pair<long, float> LinearWalkInFloats(float goal)
{
    float x = 20;  // y stays 50, the goal's
    long points = 1;
    for (;;) {
        if (x == goal) break;
        const float dx = goal - x, dy = 0.0f;
        const float d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        if (1.0f >= d) return {points + 1, goal};
        const float tx = x + (goal - x) * 1.0f / d;
        if (tx == x) return {points, x};
        x = tx;
        ++points;
    }
    return {points + 1, goal};
}

// A bound on what the game holds at its peak, with room for the sanitizer's shadow and
// quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kWalkMostKilobytes = 2L * 1024 * 1024;
#else
constexpr long kWalkMostKilobytes = 1L * 1024 * 1024;
#endif

void PathPlannersFarGameTest::Walk(const char* label, const std::string& create, const std::string& expected,
                                   double lastX)
{
    SCOPED_TRACE(label);
    char last[64];
    std::snprintf(last, sizeof last, "push.d %.17g\nconv.d.v\n", lastX);
    const std::string n = CallValue("path_get_number", {PushVar("self.p")});
    const std::string say =
        CallValue("path_get_length", {PushVar("self.p")}) + "pop.v.v self.len\n" +
        Call("path_set_kind", {PushVar("self.p"), PushInt(0)}) + PushText(std::string("move_ ") + label + " ") +
        PushVar("self.r") + "call.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" + n +
        "call.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" +
        CallValue("path_get_point_x", {PushVar("self.p"), n + PushInt(1) + "sub.v.v\n"}) + last +
        "set.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" + PushVar("self.len") +
        CallValue("path_get_length", {PushVar("self.p")}) +
        "set.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
    const EngineOutcome run = Play(MovesGame({{}, 20, 50}, create + say), {"move_"}, Guarded(120, 600));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{std::string("move_ ") + label + " " + expected}) << run.all;
    // The two point arrays of 2^24 points hold about 470 MB; a copy of either must not be kept.
    EXPECT_LT(run.peakKilobytes, kWalkMostKilobytes);
}

// A goal past a float position's reach: the walk adds a point per step until a step no longer
// moves, about 2^24 of them. Each add used to recompute the whole path (and the arrays grew by
// a few slots at a time): the call never ended. It ends now, with the walk's points.
TEST_F(PathPlannersFarGameTest, GoalsPastTheFloatReachEnd)
{
    const auto [linearPoints, linearLast] = LinearWalkInFloats(1e9f);
    // The potential walk heads straight at the goal in steps of exactly 1 from 20 to 2^24, then
    // stalls: 101 steps that add a point but no length end it.
    const long potentialPoints = 1 + (16777216 - 20) + 101;
    const std::string linear = std::to_string(linearPoints) + " 1 1";
    const std::string potential = std::to_string(potentialPoints) + " 1 1";
    const struct {
        const char* label;
        const char* fn;
        bool potential;
        std::string last;  // the obstacle argument
        std::string expected;
        double lastX;
    } rows[] = {
        {"linear far", "mp_linear_path", false, PushInt(0), "0 " + linear, linearLast},
        {"linear far object", "mp_linear_path_object", false, PushInt(-4), "0 " + linear, linearLast},
        {"potential far", "mp_potential_path", true, PushInt(0), "0 " + potential, 16777216},
        {"potential far object", "mp_potential_path_object", true, PushInt(-4), "0 " + potential, 16777216},
    };
    for (const auto& r : rows) {
#if defined(__SANITIZE_ADDRESS__)
        // The object forms walk through the same planner; the sanitizer's slower 2^24 steps
        // are paid once per planner.
        if (r.last != PushInt(0)) continue;
#endif
        std::vector<std::string> args = {PushVar("self.p"), "push.d 1e9\nconv.d.v\n", PushInt(50), PushInt(1)};
        if (r.potential) args.push_back(PushInt(4));
        args.push_back(r.last);
        Walk(r.label, CallValue("path_add") + "pop.v.v self.p\n" + CallValue(r.fn, args) + "pop.v.v self.r\n",
             r.expected, r.lastX);
    }
}

// Every other road that adds points one at a time to a path: a grid route across a long grid
// and a game adding points itself, to an open and to a closed path. Each add recomputed the
// whole path, so a route of 300,000 cells took longer than the hang guard.
TEST_F(PathPlannersFarGameTest, PointsAddedOneAtATimeCostOnlyTheirOwn)
{
    constexpr int kCells = 300000;
    const std::string grid = CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(kCells), PushInt(1),
                                                          PushInt(1), PushInt(1)}) +
                             "pop.v.v self.g\n" + CallValue("path_add") + "pop.v.v self.p\n" +
                             CallValue("mp_grid_path", {PushVar("self.g"), PushVar("self.p"), PushInt(0), PushInt(0),
                                                        PushInt(kCells - 1), PushInt(0), PushInt(0)}) +
                             "pop.v.v self.r\n";
    // path_add_point (or path_insert_point at the end) `kCells` times, x = 0, 1, 2, ...
    const auto added = [](bool closed, const char* fn) {
        std::vector<std::string> at = {PushVar("self.p")};
        if (std::string(fn) == "path_insert_point") at.push_back(CallValue("path_get_number", {PushVar("self.p")}));
        for (const std::string& a : {PushVar("self.i"), PushInt(0), PushInt(100)}) at.push_back(a);
        static int loops = 0;
        const std::string loop = "adds" + std::to_string(loops++);
        return CallValue("path_add") + "pop.v.v self.p\n" +
               Call("path_set_closed", {PushVar("self.p"), PushInt(closed ? 1 : 0)}) + Set("self.i", 0) + loop +
               ":\n" + Call(fn, at) + Increment("self.i") + PushVar("self.i") + PushInt(kCells) +
               "set.v.v lt\nbt " + loop + "\n" + Set("self.r", 1);
    };
    const std::string cells = std::to_string(kCells);
    Walk("grid route", grid, "1 " + cells + " 1 1", kCells - 1);
    Walk("added open", added(false, "path_add_point"), "1 " + cells + " 1 1", kCells - 1);
    Walk("added closed", added(true, "path_add_point"), "1 " + cells + " 1 1", kCells - 1);
    Walk("inserted at the end", added(true, "path_insert_point"), "1 " + cells + " 1 1", kCells - 1);
}

// Prints "<label> <result> <points of the path>" after the call from (20, 50) to (goal, 50).
void PathPlannersGameTest::PlanTo(const PlannerCase& c, const std::string& expected)
{
    {
        SCOPED_TRACE(c.label);
        const std::string goal = std::string("push.d ") + c.goal + "\nconv.d.v\n";
        std::vector<std::string> args = {PushVar("self.p"), goal, PushInt(50), PushInt(1)};
        if (c.potential) args.push_back(PushInt(4));
        args.push_back(PushInt(0));
        const std::string create = CallValue("path_add") + "pop.v.v self.p\n" + CallValue(c.fn, args) +
                                   "pop.v.v self.r\n" +
                                   PushText(std::string("move_ ") + c.label + " ") + PushVar("self.r") +
                                   "call.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" +
                                   CallValue("path_get_number", {PushVar("self.p")}) +
                                   "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard (a loaded machine starts an engine in seconds)
        const EngineOutcome run = Play(MovesGame({{}, 20, 50}, create), {"move_"}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0);
        // A walk that is refused holds nothing; one that runs must not hold a path of 2^24 points.
        if (expected.empty()) {
            EXPECT_LT(run.peakKilobytes, 512L * 1024);
        } else {
            EXPECT_EQ(run.lines, std::vector<std::string>{std::string("move_ ") + c.label + " " + expected}) << run.all;
        }
    }
}

// One row: `setup` (which places self and shapes it), the move of `distance` at once, then
// `setup` again and as many moves of one unit. Prints "<label> <same x> <same y> <x> <y>".
std::string ProbeAgainstUnitCalls(const std::string& label, const std::string& setup, const std::string& fn,
                                  const std::string& dir, int distance)
{
    static int loops = 0;
    const std::string loop = "probeunit" + std::to_string(loops++);
    const std::string number = "push.d " + dir + "\nconv.d.v\n";
    return setup + Call(fn, {number, PushInt(distance)}) +
           "push.v self.x\npop.v.v self.ax\npush.v self.y\npop.v.v self.ay\n" + setup + Set("self.i", 0) + loop +
           ":\n" + Call(fn, {number, PushInt(1)}) + Increment("self.i") + PushVar("self.i") + PushInt(distance) +
           "set.v.v lt\nbt " + loop + "\n" + PushText(label + " ") +
           "push.v self.ax\npush.v self.x\nset.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\n" + PushText(" ") +
           "add.v.v\npush.v self.ay\npush.v self.y\nset.v.v eq\nconv.b.v\ncall.i string 1\nadd.v.v\n" +
           PushText(" ") + "add.v.v\npush.v self.ax\ncall.i string 1\nadd.v.v\n" + PushText(" ") +
           "add.v.v\npush.v self.ay\ncall.i string 1\nadd.v.v\n" + PushText(" unit ") + "add.v.v\n" +
           PushVar("self.x") + "call.i string 1\nadd.v.v\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
           "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

std::string SetNumber(const std::string& var, const std::string& v) { return "push.d " + v + "\nconv.d.v\npop.v.v " + var + "\n"; }

std::string Place(const std::string& x, const std::string& y, const std::string& extra = "")
{
    return SetNumber("self.x", x) + SetNumber("self.y", y) + SetNumber("self.image_xscale", "1") +
           SetNumber("self.image_yscale", "1") + SetNumber("self.image_angle", "0") + extra;
}

constexpr uint32_t kInclusive = 1u << 27;  // the game option of pixel-grid boxes

struct ProbeRow {
    const char* label;
    MovesRoom room;
    std::string oddX;
    std::string setup;
    std::string fn;
    std::string dir;
    int distance;
    uint32_t flags = 0;
};

// Judges a game whose one row is ProbeAgainstUnitCalls(`label`, ...): it ended under its guard
// with one line, and the two places printed around " unit " match (NaN prints as NaN on both).
// Whether the line was there to judge.
bool ExpectProbeEqualsUnitCalls(const EngineOutcome& run, const std::string& label)
{
    EXPECT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.lines.size(), 1u) << run.all;
    if (run.lines.size() != 1u) return false;
    const std::string rest = run.lines[0].substr(label.size() + 5);
    const size_t unit = rest.find(" unit ");
    EXPECT_NE(unit, std::string::npos) << run.lines[0];
    if (unit == std::string::npos) return false;
    EXPECT_EQ(rest.substr(0, unit), rest.substr(unit + 6)) << run.lines[0];
    return true;
}

size_t InstanceMovesGameTest::ExpectProbeRowsEqualUnitCalls(const ProbeRow* rows, size_t count, bool exitStatus)
{
    size_t judged = 0;
    for (const ProbeRow& r : std::span(rows, count)) {
        SCOPED_TRACE(r.label);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard
        const std::string create = ProbeAgainstUnitCalls(r.label, r.setup, r.fn, r.dir, r.distance);
        const EngineOutcome run = Play(MovesGame(r.room, create, r.oddX, r.flags), {r.label}, options);
        if (exitStatus) {
            EXPECT_EQ(run.status, 0) << run.all;
        }
        judged += ExpectProbeEqualsUnitCalls(run, r.label) ? 1 : 0;
    }
    return judged;
}

// Moves past the plain steps from shaped movers and odd places, each against
// the same move made one unit at a time.
TEST_F(InstanceMovesGameTest, ShapedAndFarMoversEqualUnitCalls)
{
    const std::vector<RoomInstanceDef> walls = {At(1, 100010, 600, 400), At(3, 100011, 400, 600),
                                                Scaled(At(1, 100012, 250, 250), 3.0f, 3.0f)};
    const ProbeRow rows[] = {
        {"at x inf onto odd at inf", {{At(4, 100002, 0, 300)}, 20, 50}, "inf", Place("inf", "50"), "move_contact_all", "270", 400},
        {"at x -inf onto odd at -inf", {{At(4, 100002, 0, 300)}, 20, 50}, "-inf", Place("-inf", "50"), "move_contact_all", "270", 400},
        {"at x inf up to odd at inf", {{At(4, 100002, 0, -300)}, 20, 50}, "inf", Place("inf", "50"), "move_contact_all", "90", 400},
        {"flipped contact", {walls, 400, 400}, "0", Place("400", "400", SetNumber("self.image_xscale", "-1")), "move_contact_solid", "0", 300},
        {"turned contact", {walls, 400, 400}, "0", Place("400", "400", SetNumber("self.image_angle", "33")), "move_contact_solid", "0", 300},
        {"turned contact diag", {walls, 400, 400}, "0", Place("400", "400", SetNumber("self.image_angle", "33")), "move_contact_all", "270", 300},
        {"thin outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_xscale", "0.1")), "move_outside_solid", "0", 700},
        {"flat outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_yscale", "0.07")), "move_outside_all", "300", 700},
        {"huge mover outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_xscale", "30") + SetNumber("self.image_yscale", "30")), "move_outside_all", "10", 700},
        {"far out outside", {{Scaled(At(1, 100002, 16776000, 0), 1000.0f, 10.0f)}, 20, 50}, "0", Place("16777000", "60"), "move_outside_solid", "0", 600},
        {"far out outside 2^25", {{Scaled(At(1, 100002, 33552000, 0), 1000.0f, 10.0f)}, 20, 50}, "0", Place("33554000", "60"), "move_outside_solid", "0", 600},
        {"far out contact 2^24", {{At(1, 100002, 16777300, 50)}, 20, 50}, "0", Place("16777000", "50"), "move_contact_solid", "0", 600},
        {"far out contact 2^25 diag", {{At(1, 100002, 33554500, 200)}, 20, 50}, "0", Place("33554000", "50"), "move_contact_solid", "-20", 900},
        {"fraction outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.37", "320.81"), "move_outside_solid", "0.3", 700},
        {"inclusive at x inf onto odd at inf", {{At(4, 100002, 0, 300)}, 20, 50}, "inf", Place("inf", "50"), "move_contact_all", "270", 400, kInclusive},
        {"inclusive plain at x inf onto odd at inf", {{At(4, 100002, 0, 300)}, 20, 50}, "inf", Place("inf", "50", SetNumber("self.mask_index", "2")), "move_contact_all", "270", 400, kInclusive},
        {"plain at x inf onto odd at inf", {{At(4, 100002, 0, 300)}, 20, 50}, "inf", Place("inf", "50", SetNumber("self.mask_index", "2")), "move_contact_all", "270", 400},
        {"walls deactivated", {walls, 400, 400}, "0", Call("instance_deactivate_object", {PushInt(1)}) + Place("400", "400"), "move_contact_solid", "0", 300},
        {"walls deactivated all", {walls, 400, 400}, "0", Call("instance_deactivate_object", {PushInt(1)}) + Place("400", "400"), "move_contact_all", "-30", 300},
        {"deco made solid", {{At(2, 100020, 600, 400)}, 400, 400}, "0", Call("variable_instance_set", {PushInt(100020), PushText("solid"), PushInt(1)}) + Place("400", "400"), "move_contact_solid", "0", 300},
        {"deco made solid outside", {{Scaled(At(2, 100020, 0, 0), 40.0f, 40.0f)}, 400, 400}, "0", Call("variable_instance_set", {PushInt(100020), PushText("solid"), PushInt(1)}) + Place("320", "320"), "move_outside_solid", "0", 700},
        {"inclusive contact", {walls, 400, 400}, "0", Place("400.5", "400.5"), "move_contact_solid", "0", 300, kInclusive},
        {"inclusive contact diag", {walls, 400, 400}, "0", Place("400.5", "400.5"), "move_contact_all", "300", 300, kInclusive},
        {"inclusive outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.5", "320.5"), "move_outside_solid", "10", 700, kInclusive},
        {"nan direction", {walls, 400, 400}, "0", Place("400", "400"), "move_contact_all", "nan", 300},
        {"inf direction", {walls, 400, 400}, "0", Place("400", "400"), "move_contact_all", "inf", 300},
        {"huge direction", {walls, 400, 400}, "0", Place("400", "400"), "move_contact_all", "1e30", 300},
        {"huge direction outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320"), "move_outside_all", "-1e30", 700},
        {"no sprite contact", {walls, 400, 400}, "0", Place("400", "400", SetNumber("self.sprite_index", "-1")), "move_contact_all", "0", 300},
        {"diag mask contact", {walls, 400, 400}, "0", Place("400", "400", SetNumber("self.mask_index", "1")), "move_contact_all", "-45", 300},
        {"diag mask outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "1")), "move_outside_all", "0", 700},
        {"holed mask outside of holed", {{Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "3")), "move_outside_all", "0", 700},
        {"plain mask outside of diag", {{Scaled(At(3, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "2")), "move_outside_all", "0", 700},
        // Shaped movers and walls whose rectangles vouch for the steps inside them.
        {"flipped outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_xscale", "-1")), "move_outside_solid", "0", 700},
        {"flipped up outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_yscale", "-1.5")), "move_outside_all", "250", 700},
        {"turned outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_angle", "33")), "move_outside_solid", "10", 700},
        {"turned 90 outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.25", "320", SetNumber("self.image_angle", "90")), "move_outside_all", "0", 700},
        {"turned flipped outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_angle", "-70") + SetNumber("self.image_xscale", "-2")), "move_outside_solid", "135", 700},
        {"inclusive flipped outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.5", "320.5", SetNumber("self.image_xscale", "-1")), "move_outside_solid", "0", 700, kInclusive},
        {"inclusive turned outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.image_angle", "45")), "move_outside_all", "30", 700, kInclusive},
        {"inclusive holed outside", {{Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "300"), "move_outside_solid", "0", 700, kInclusive},
        {"outside of a flipped wall", {{Scaled(At(1, 100002, 640, 0), -40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320"), "move_outside_solid", "0", 700},
        {"outside of a flipped wall up", {{Scaled(At(1, 100002, 0, 640), 40.0f, -40.0f)}, 20, 50}, "0", Place("320", "320"), "move_outside_solid", "90", 700},
        {"outside of a turned wall", {{Turned(Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f), 20.0f)}, 20, 50}, "0", Place("320", "100"), "move_outside_solid", "0", 700},
        {"outside of a holed wall", {{Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "300"), "move_outside_solid", "0", 700},
        {"outside of a holed wall, through a hole", {{Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("300", "300"), "move_outside_solid", "270", 700},
        {"outside of a turned holed wall", {{Turned(Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f), -15.0f)}, 20, 50}, "0", Place("320", "300"), "move_outside_solid", "0", 700},
        {"holed mover outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "3")), "move_outside_solid", "0", 700},
        {"contact onto a scaled diagonal", {{Scaled(At(8, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "100"), "move_contact_all", "180", 700},
        {"contact down onto a scaled diagonal", {{Scaled(At(3, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("330", "-200"), "move_contact_solid", "270", 700},
        {"contact along a scaled diagonal", {{Scaled(At(8, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("20", "-30"), "move_contact_all", "-45", 700},
        {"contact onto a flipped diagonal", {{Scaled(At(8, 100002, 640, 0), -40.0f, 40.0f)}, 20, 50}, "0", Place("600", "100"), "move_contact_all", "0", 700},
        {"contact onto a turned diagonal", {{Turned(Scaled(At(8, 100002, 0, 0), 40.0f, 40.0f), 10.0f)}, 20, 50}, "0", Place("320", "100"), "move_contact_all", "180", 700},
        {"inclusive contact onto a scaled diagonal", {{Scaled(At(8, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.5", "100.5"), "move_contact_all", "180", 700, kInclusive},
        // Turned-rectangle movers and walls, and masks of more than 2^18 pixels.
        {"turned-box mover outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "4")), "move_outside_solid", "0", 700},
        {"turned-box mover turned outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "33")), "move_outside_all", "10", 700},
        {"turned-box mover scaled outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.25", "300.5", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "-60") + SetNumber("self.image_xscale", "-3")), "move_outside_solid", "200", 700},
        {"outside of a turned-box wall", {{Scaled(At(9, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "100"), "move_outside_solid", "0", 700},
        {"outside of a turned turned-box wall", {{Turned(Scaled(At(9, 100002, 0, 0), 40.0f, 40.0f), 20.0f)}, 20, 50}, "0", Place("320", "100"), "move_outside_solid", "0", 700},
        {"turned-box mover outside of a turned-box wall", {{Turned(Scaled(At(9, 100002, 0, 0), 40.0f, 40.0f), -15.0f)}, 20, 50}, "0", Place("320", "300", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "45")), "move_outside_all", "-30", 700},
        {"inclusive turned-box mover outside", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320.5", "320.5", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "45")), "move_outside_solid", "30", 700, kInclusive},
        {"inclusive outside of a turned-box wall", {{Turned(Scaled(At(9, 100002, 0, 0), 40.0f, 40.0f), 10.0f)}, 20, 50}, "0", Place("320.5", "100.5"), "move_outside_solid", "0", 700, kInclusive},
        {"outside of a large mask", {{At(10, 100002, 0, 0)}, 20, 50}, "0", Place("320", "100"), "move_outside_solid", "0", 700},
        {"outside of a large mask, down", {{At(10, 100002, 0, 0)}, 20, 50}, "0", Place("307", "250"), "move_outside_solid", "270", 700},
        {"outside of a flipped large mask", {{Scaled(At(10, 100002, 600, 0), -1.0f, 1.0f)}, 20, 50}, "0", Place("320", "400"), "move_outside_solid", "0", 700},
        {"large mover outside", {{Scaled(At(1, 100002, 0, 0), 60.0f, 60.0f)}, 20, 50}, "0", Place("20", "20", SetNumber("self.mask_index", "5")), "move_outside_solid", "0", 1000},
        {"large mover outside of a large mask", {{At(10, 100002, 0, 0)}, 20, 50}, "0", Place("20", "20", SetNumber("self.mask_index", "5")), "move_outside_all", "10", 700},
        {"inclusive large mask outside", {{At(10, 100002, 0, 0)}, 20, 50}, "0", Place("320.5", "400.5"), "move_outside_solid", "0", 700, kInclusive},
        {"contact onto a turned-box wall's edge", {{Turned(Scaled(At(9, 100002, 200, 300), 10.0f, 10.0f), 45.0f)}, 20, 50}, "0", Place("20", "250"), "move_contact_solid", "0", 700},
        {"contact along a turned-box wall's edge", {{Turned(Scaled(At(9, 100002, 200, 300), 10.0f, 10.0f), 45.0f)}, 20, 50}, "0", Place("150", "290"), "move_contact_all", "45", 700},
        {"contact past a turned-box wall's corner", {{Turned(Scaled(At(9, 100002, 200, 300), 10.0f, 10.0f), 30.0f)}, 20, 50}, "0", Place("20", "200"), "move_contact_solid", "-5", 700},
        {"turned-box mover contact past a wall", {{At(1, 100002, 150, 100)}, 20, 50}, "0", Place("20", "300", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "45") + SetNumber("self.image_xscale", "30") + SetNumber("self.image_yscale", "30")), "move_contact_solid", "0", 700},
        {"inclusive contact onto a turned-box wall", {{Turned(Scaled(At(9, 100002, 200, 300), 10.0f, 10.0f), 45.0f)}, 20, 50}, "0", Place("20.5", "250.5"), "move_contact_solid", "0", 700, kInclusive},
        {"contact along a band's strips", {{Scaled(At(11, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("10", "10", SetNumber("self.image_xscale", "3.75") + SetNumber("self.image_yscale", "3.75")), "move_contact_solid", "-45", 700},
        {"contact across a band's strips", {{Scaled(At(11, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("170", "200", SetNumber("self.image_xscale", "3.75") + SetNumber("self.image_yscale", "3.75")), "move_contact_all", "-40", 700},
        {"contact out along a band", {{Scaled(At(11, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("600", "600", SetNumber("self.image_xscale", "2.5") + SetNumber("self.image_yscale", "2.5")), "move_contact_solid", "135", 700},
        {"inclusive contact along a band's strips", {{Scaled(At(11, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("10.5", "10.5", SetNumber("self.image_xscale", "3.75") + SetNumber("self.image_yscale", "3.75")), "move_contact_solid", "-45", 700, kInclusive},
        {"band mover outside of a wall", {{Scaled(At(1, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("320", "320", SetNumber("self.mask_index", "6") + SetNumber("self.image_xscale", "5") + SetNumber("self.image_yscale", "5")), "move_outside_solid", "10", 700},
        // Overlaps narrower than the room the walk leaves for the float spacing there.
        {"narrow overlap outside", {{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, "0", Place("8388000", "28"), "move_outside_solid", "0", 700},
        {"narrow overlap outside far out", {{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, "0", Place("16776900.5", "27"), "move_outside_all", "0", 700},
        {"narrow contact far out", {{At(1, 100002, 8388990, 61)}, 20, 50}, "0", Place("8388000", "50"), "move_contact_solid", "0", 1200},
        {"contact in a holed wall's hole", {{Scaled(At(6, 100002, 0, 0), 40.0f, 40.0f)}, 20, 50}, "0", Place("565", "85", SetNumber("self.image_xscale", "0.5") + SetNumber("self.image_yscale", "0.5")), "move_contact_solid", "90", 700},
    };
    EXPECT_EQ(ExpectProbeRowsEqualUnitCalls(rows, std::size(rows), true), std::size(rows));
}

// Huge outside moves inside a huge wall from shaped movers (flipped, turned, under the
// inclusive box rules) and inside flipped walls, thirty to a game, under a hang guard: each
// ends where the unit walk ends, at 2^24 where a step of one no longer moves a float.
TEST_F(InstanceMovesFarGameTest, HugeOutsideMovesOfShapedMoversEndUnderTheHangGuard)
{
    const struct {
        const char* label;
        std::string shape;
        uint32_t flags = 0;
        float wallXScale = 1e7f, wallYScale = 1.0f;
        const char* fn = "move_outside_solid";
    } cases[] = {
        {"plain", ""},
        {"flipped", SetNumber("self.image_xscale", "-1")},
        {"flipped up", SetNumber("self.image_yscale", "-1"), 0, 1e7f, 1.0f, "move_outside_all"},
        {"flipped both", SetNumber("self.image_xscale", "-1") + SetNumber("self.image_yscale", "-1")},
        {"turned", SetNumber("self.image_angle", "90")},
        {"turned 180", SetNumber("self.image_angle", "180"), 0, 1e7f, 3.0f},
        {"turned 33", SetNumber("self.image_angle", "33"), 0, 1e7f, 3.0f, "move_outside_all"},
        {"turned and flipped", SetNumber("self.image_angle", "-20") + SetNumber("self.image_xscale", "-2"), 0, 1e7f,
         3.0f},
        {"inclusive boxes", "", kInclusive},
        {"inclusive boxes at a half", SetNumber("self.x", "20.5") + SetNumber("self.y", "50.5"), kInclusive, 1e7f,
         1.0f},
        {"inclusive flipped", SetNumber("self.image_xscale", "-1"), kInclusive},
        {"inclusive turned", SetNumber("self.image_angle", "45"), kInclusive, 1e7f, 3.0f},
        {"flipped wall", "", 0, -1e7f},
        {"flipped wall up", "", 0, -1e7f, -1.0f},
        {"flipped wall, flipped mover", SetNumber("self.image_xscale", "-1"), 0, -1e7f},
        {"inclusive flipped wall", "", kInclusive, -1e7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The wall spans x 0 to 1.6e8 whichever way it is flipped; rows 40 to 56 (times its
        // y scale), or above 56 when flipped up.
        const int wx = c.wallXScale > 0 ? 0 : 160000000;
        const int wy = c.wallYScale > 0 ? 40 : 56;
        MovesRoom room{{Scaled(At(1, 100002, wx, wy), c.wallXScale, c.wallYScale)}, 20, 50};
        const std::string y = std::string(c.label).find("at a half") != std::string::npos ? "50.50" : "50";
        ExpectHugeMovesEnd(c.label, room, HugeMoves(30, Place("20", "50") + c.shape, c.fn, "0"), "16777216 " + y, c.flags);
    }
}

// Huge outside moves where only a turned-rectangle shape or a mask of more than 2^18 pixels
// can vouch for the steps: turned-rectangle movers (turned, scaled, under the inclusive rules)
// inside huge walls, huge turned-rectangle walls, a huge large-mask wall and a large-mask
// mover; thirty to a game (three for the large mover) under a hang guard, each ending where
// the unit walk ends.
TEST_F(InstanceMovesFarGameTest, HugeOutsideMovesOfTurnedBoxesAndLargeMasksEndUnderTheHangGuard)
{
    const struct {
        const char* label;
        MovesRoom room;
        std::string shape;
        const char* expected;
        uint32_t flags = 0;
        const char* fn = "move_outside_solid";
        int moves = 30;  // a large mover's plain steps each test its 360,000 pixels
    } cases[] = {
        {"turned-box mover", {{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, Place("20", "50", SetNumber("self.mask_index", "4")), "16777216 50"},
        {"turned-box mover, all", {{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, Place("20", "50", SetNumber("self.mask_index", "4")), "16777216 50", 0, "move_outside_all"},
        {"turned-box mover turned 30", {{Scaled(At(1, 100002, 0, 0), 1e7f, 200.0f)}, 20, 50}, Place("20", "1000", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "30") + SetNumber("self.image_xscale", "80") + SetNumber("self.image_yscale", "80")), "16777216 1000"},
        {"inclusive turned-box mover", {{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, Place("20", "50", SetNumber("self.mask_index", "4")), "16777216 50", kInclusive},
        {"turned-box wall", {{Scaled(At(9, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50}, Place("20", "50"), "16777216 50"},
        {"flipped turned-box wall", {{Scaled(At(9, 100002, 160000000, 40), -1e7f, 6.0f)}, 20, 50}, Place("20", "50"), "16777216 50"},
        {"turned-box wall turned a hair", {{Turned(Scaled(At(9, 100002, 0, 0), 1e7f, 200.0f), 1e-6f)}, 20, 50}, Place("20", "1000", SetNumber("self.image_xscale", "80") + SetNumber("self.image_yscale", "80")), "16777216 1000"},
        {"large-mask wall", {{Scaled(At(10, 100002, 0, 0), 266667.0f, 1.0f)}, 20, 50}, Place("20", "50"), "16777216 50"},
        {"inclusive large-mask wall", {{Scaled(At(10, 100002, 0, 0), 266667.0f, 1.0f)}, 20, 50}, Place("20", "50"), "16777216 50", kInclusive},
        {"large-mask mover", {{Scaled(At(1, 100002, 0, 0), 1e7f, 100.0f)}, 20, 50}, Place("20", "50", SetNumber("self.mask_index", "5")), "16777216 50", 0, "move_outside_solid", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectHugeMovesEnd(c.label, c.room, HugeMoves(c.moves, c.shape, c.fn, "0"), c.expected, c.flags);
    }
}

// Huge contact moves through the box of a turned rectangle that the rectangle itself never
// meets: a box mover past a huge turned-box wall's corner, a huge turned-box mover past a box
// wall; thirty to a game under a hang guard, each ending where the unit walk ends.
TEST_F(InstanceMovesFarGameTest, HugeContactMovesPastTurnedBoxesEndUnderTheHangGuard)
{
    const struct {
        const char* label;
        MovesRoom room;
        std::string shape;
        uint32_t flags = 0;
        const char* fn = "move_contact_solid";
    } cases[] = {
        {"past a turned-box wall", {{Turned(Scaled(At(9, 100002, 6000000, 11000000), 1e6f, 1e6f), 45.0f)}, 20, 50}, Place("20", "50")},
        {"past a turned-box wall, all", {{Turned(Scaled(At(9, 100002, 6000000, 11000000), 1e6f, 1e6f), 45.0f)}, 20, 50}, Place("20", "50"), 0, "move_contact_all"},
        {"inclusive past a turned-box wall", {{Turned(Scaled(At(9, 100002, 6000000, 11000000), 1e6f, 1e6f), 45.0f)}, 20, 50}, Place("20", "50"), kInclusive},
        {"past a turned-box wall turned 30", {{Turned(Scaled(At(9, 100002, 6000000, 7000000), 1e6f, 1e6f), 30.0f)}, 20, 50}, Place("20", "50")},
        {"turned-box mover past a wall", {{At(1, 100002, 7000020, -7499950)}, 20, 50}, Place("20", "50", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "45") + SetNumber("self.image_xscale", "1e6") + SetNumber("self.image_yscale", "1e6"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectHugeMovesEnd(c.label, c.room, HugeMoves(30, c.shape, c.fn, "0"), "16777216 50", c.flags);
    }
}

// Huge outside moves inside a huge wall that the mover overlaps by a few pixels only on the
// axis it does not move along, thirty to a game under a hang guard; "y" is where the mover
// stands and stays.
struct NarrowRow {
    const char* label;
    const char* y;
    const char* fn;
};

TEST_F(InstanceMovesFarGameTest, HugeOutsideMovesWithNarrowOverlapsEndUnderTheHangGuard)
{
    const NarrowRow rows[] = {{"overlap 4", "28", "move_outside_solid"}, {"overlap 2", "26", "move_outside_all"}};
    for (const NarrowRow& r : rows) {
        SCOPED_TRACE(r.label);
        const MovesRoom room{{Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f)}, 20, 50};
        ExpectHugeMovesEnd(r.label, room, HugeMoves(30, Place("20", r.y), r.fn, "0"), std::string("16777216 ") + r.y);
    }
}

// Overlaps narrower than a pixel on the axis the walk never moves along: past the room the walk
// leaves for predicted boxes, but the rows of samples there are the same at every step, so
// whether one of them lies in both sides is known once. Thirty moves to a game, each ending where
// the unit walk ends, at 2^24 where a step of one no longer moves a float.
TEST_F(InstanceMovesFarGameTest, HugeOutsideMovesWithSubpixelOverlapsEndUnderTheHangGuard)
{
    const RoomInstanceDef flat = Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f);  // x 0 to 1.6e8, y 40 to 136
    const RoomInstanceDef tall = Scaled(At(1, 100002, 40, 0), 6.0f, 1e7f);  // x 40 to 136, y 0 to 1.6e8
    ExpectHugeRowsEnd({
        {"overlap 0.75", flat, Place("20", "24.75"), "move_outside_solid", "0", "16777216 24.75"},
        {"overlap 0.6, all", flat, Place("20", "24.6"), "move_outside_all", "0", "16777216 24.60"},
        {"overlap 0.6 below", flat, Place("20", "135.4"), "move_outside_solid", "0", "16777216 135.40"},
        // The overlap holds no row of samples: the mover is outside already, as unit calls find.
        {"overlap 0.25 between rows", flat, Place("20", "24.25"), "move_outside_all", "0", "20 24.25"},
        {"overlap 0.75 flipped", flat, Place("20", "40.75", SetNumber("self.image_yscale", "-1")), "move_outside_solid", "0", "16777216 40.75"},
        {"overlap 0.75 going left", Scaled(At(1, 100002, 16777300, 40), -1e7f, 6.0f), Place("16777200", "24.75"), "move_outside_all", "180", "-16777216 24.75"},
        {"overlap 0.75 going down", tall, Place("24.75", "20"), "move_outside_solid", "270", "24.75 16777216"},
        {"overlap 0.75 of a holed wall", Scaled(At(6, 100002, 0, 40), 1e7f, 6.0f), Place("20", "24.75"), "move_outside_solid", "0", "16777216 24.75"},
    });
}

// Overlaps narrower than a few pixels across a walk that never moves that way, under the other
// rules: pairs where neither side is precise (the boxes decide), turned-rectangle sprites at no
// turn (their rectangles' test compares rows with rows), and the inclusive rules (whole rows of
// pixel-grid boxes). Thirty huge moves to a game under a hang guard, each ending where the unit
// walk ends: the mover meets the wall at every step there, or at none.
TEST_F(InstanceMovesFarGameTest, HugeOutsideMovesWithThinOverlapsUnderOtherRulesEndUnderTheHangGuard)
{
    auto flat = [](int object) { return Scaled(At(object, 100002, 0, 40), 1e7f, 6.0f); };  // y 40 to 136
    const std::string plain = SetNumber("self.mask_index", "2");
    const std::string turnedBox = SetNumber("self.mask_index", "4");
    const WallRow rows[] = {
        // Neither side precise: the boxes overlap by a quarter, between two rows of samples.
        {"plain pair, overlap 0.25", flat(5), Place("20", "24.25", plain), "move_outside_solid", "0", "16777216 24.25", 0},
        {"plain pair going down, overlap 0.25", Scaled(At(5, 100002, 40, 0), 6.0f, 1e7f), Place("24.25", "20", plain), "move_outside_all", "270", "24.25 16777216", 0},
        // A turned-rectangle wall at no turn, a precise mover.
        {"turned box wall, overlap 0.75", flat(9), Place("20", "24.75"), "move_outside_solid", "0", "16777216 24.75", 0},
        {"turned box wall, overlap 0.25 between rows", flat(9), Place("20", "24.25"), "move_outside_all", "0", "20 24.25", 0},
        // A turned-rectangle mover at no turn, neither side precise.
        {"turned box mover, plain wall, overlap 0.1", flat(5), Place("20", "24.1", turnedBox), "move_outside_all", "0", "16777216 24.10", 0},
        // Pixel-grid boxes: four rows shared, one row of boxes that are not precise, none.
        {"inclusive, four rows", flat(1), Place("20", "28.4"), "move_outside_solid", "0", "16777216 28.40", kInclusive},
        {"inclusive, plain pair, one row", flat(5), Place("20", "24.75", plain), "move_outside_all", "0", "16777216 24.75", kInclusive},
        {"inclusive, turned box wall, four rows", flat(9), Place("20", "28.4"), "move_outside_solid", "0", "16777216 28.40", kInclusive},
        {"inclusive, boxes apart", flat(1), Place("20", "24.25"), "move_outside_all", "0", "20 24.25", kInclusive},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        ExpectHugeRowsEnd({r});
        // The same wall 3200 pixels long: the move of 5000 leaves it (or never meets it) where
        // as many unit calls do.
        RoomInstanceDef wall = r.wall;
        if (wall.xscale > 1e6f) wall.xscale = 200.0f;
        if (wall.yscale > 1e6f) wall.yscale = 200.0f;
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome twin = Play(MovesGame({{wall}, 20, 50}, ProbeAgainstUnitCalls("twin_", r.place, r.fn, r.dir, 5000), "inf", r.flags),
                                        {"twin_"}, options);
        EXPECT_FALSE(twin.timedOut);
        ASSERT_EQ(twin.lines.size(), 1u) << twin.all;
        EXPECT_EQ(twin.lines[0].substr(0, 10), "twin_ 1 1 ") << twin.lines[0];
    }
}

// Turned movers that collide as turned rectangles, far smaller than the huge walls they move in
// and along: the turned rectangles' test reads the wall's far corners, whose float error grows
// with the wall, but a mover deep inside the wall is inside by more than that. Thirty moves to
// a game under a hang guard, each ending where the unit walk ends.
TEST_F(InstanceMovesFarGameTest, HugeMovesOfSmallTurnedBoxesInHugeWallsEndUnderTheHangGuard)
{
    const RoomInstanceDef deep = Scaled(At(1, 100002, 0, 40), 1e7f, 40.0f);  // x 0 to 1.6e8, y 40 to 680
    const RoomInstanceDef flat = Scaled(At(1, 100002, 0, 40), 1e7f, 6.0f);   // y 40 to 136
    const std::string four = SetNumber("self.image_xscale", "4") + SetNumber("self.image_yscale", "4");
    const std::string turned = SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "30");
    ExpectHugeRowsEnd({
        {"turned-box mover inside", deep, Place("20", "360", turned + four), "move_outside_solid", "0", "16777216 360"},
        {"turned-box mover inside, all", deep, Place("20", "360", turned + four), "move_outside_all", "0", "16777216 360"},
        {"turned-box mover turned 90 inside", deep, Place("20", "360", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "90") + four), "move_outside_solid", "0", "16777216 360"},
        {"box mover inside a turned-box wall turned a hair", Turned(Scaled(At(9, 100002, 0, 0), 1e7f, 200.0f), 1e-6f), Place("20", "1600", four), "move_outside_solid", "0", "16777216 1600"},
        // Contact moves along a huge wall (guards: the boxes keep them apart).
        {"turned-box mover along a wall", flat, Place("20", "10", turned), "move_contact_solid", "0", "16777216 10"},
        {"turned-box mover along a wall, all", flat, Place("20", "10", turned), "move_contact_all", "0", "16777216 10"},
    });
}

// One huge contact move along the edge of a huge turned-rectangle wall, a few pixels off it the
// whole way, under a hang guard: closer than the turned rectangles' own float test can tell
// apart (its normal, taken 1e8 pixels away, strays by more than the gap), so the precise test of
// the masks decides each step; the wall's frame vouches for those steps in bulk. Each row's end
// is where as many unit calls end (15 million of them for the 8 px row, 1.6 million for 2 px,
// 25 million for 3000 px).
TEST_F(InstanceMovesFarGameTest, HugeContactMovesAlongAHugeTurnedEdgeEndUnderTheHangGuard)
{
    ExpectHugeGrazes({
        // Along the edge of a diamond that runs up and right from its corner at (100, 100), the
        // mover's lower right corner a few pixels off the edge's line the whole way: closer than
        // the float error of a projection on a normal taken 1e8 pixels away from the mover. At
        // 2 px the float test meets the edge past 2^20.
        {"along a huge turned edge 3000 px off", {{Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f)}, 20, 50}, Place("20", "-4094.6407"), "move_contact_solid", "16777216 -16777216"},
        // Past 2^23 a step of x rounds to one and a step of y still to a half, so the walk turns
        // into the edge and meets it a hundred steps on.
        {"along a huge turned edge 8 px off", {{Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f)}, 20, 50}, Place("20", "136.68629"), "move_contact_solid", "8388724 -8388555"},
    });
}

// The same closer to the edge: a million steps 2 px off it, and then, where the walk's steps
// of x and y round differently, closer than a pixel for hundreds of thousands of them, where
// only the pixel centres' grid keeps the mover's samples off the edge.
TEST_F(InstanceMovesFarGameTest, HugeContactMovesCloseAlongAHugeTurnedEdgeEndUnderTheHangGuard)
{
    ExpectHugeGrazes({
        {"along a huge turned edge 2 px off", {{Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f)}, 20, 50}, Place("20", "145.17157"), "move_contact_all", "1048669 -1048500.69"},
        // The same along a precise wall's turned edge.
        {"along a huge turned precise edge 2 px off", {{Turned(Scaled(At(1, 100002, 100, 100), 1e7f, 1e7f), 45.0f)}, 20, 50}, Place("20", "145.17157"), "move_contact_all", "1048669 -1048500.69"},
    });
}

// The same under the inclusive rules: the pair test reads the whole pixels of the two boxes'
// overlap, truncated, and a box on the pixel grid, so only the whole pixels inside the mover's
// box. 8 px off the walk comes within a pixel of the edge where its steps round differently
// (before: some 700,000 steps tested a move, 18 s in an optimised build).
TEST_F(InstanceMovesFarGameTest, InclusiveHugeContactMovesCloseAlongAHugeTurnedEdgeEndUnderTheHangGuard)
{
    ExpectHugeGrazes({
        {"inclusive along a huge turned edge 8 px off", {{Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f)}, 20, 50}, Place("20", "136.68629"), "move_contact_solid", "8388725 -8388555.50", kInclusive},
    });
}

// Every kind of mover and wall grazing a huge turned edge about two pixels off under the
// inclusive rules, once each, under the hang guard (a guard: the ends are judged against unit
// calls in InclusiveGrazesOfHugeTurnedEdgesEqualUnitCalls).
TEST_F(InstanceMovesFarGameTest, InclusiveHugeGrazesOfEveryMoverEndUnderTheHangGuard)
{
    const RoomInstanceDef diamond = Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f);
    const RoomInstanceDef precise = Turned(Scaled(At(1, 100002, 100, 100), 1e7f, 1e7f), 45.0f);
    const auto set = [](const std::string& var, const std::string& v) { return SetNumber(var, v); };
    const struct {
        const char* label;
        RoomInstanceDef wall;
        std::string place;
        const char* fn;
    } rows[] = {
        {"2 px off, all", diamond, Place("20", "145.17157"), "move_contact_all"},
        {"2 px off, solid", diamond, Place("20", "145.17157"), "move_contact_solid"},
        {"precise wall, 2 px off", precise, Place("20", "145.17157"), "move_contact_all"},
        {"flipped mover, 2 px off", diamond, Place("20", "161.17157", set("self.image_xscale", "-1")), "move_contact_all"},
        {"flipped up mover, 2 px off", precise, Place("20", "161.17157", set("self.image_yscale", "-1")), "move_contact_solid"},
        {"scaled 0.7 mover", diamond, Place("20", "154.0", set("self.image_xscale", "0.7") + set("self.image_yscale", "0.7")), "move_contact_all"},
        {"scaled 1.5 mover", precise, Place("20", "129.17157", set("self.image_xscale", "1.5") + set("self.image_yscale", "1.5")), "move_contact_all"},
        {"turned mover", precise, Place("20", "145.17157", set("self.image_angle", "0.5")), "move_contact_all"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create =
            r.place + Call(r.fn, {"push.d 45\nconv.d.v\n", "push.d 2147483648\nconv.d.v\n"}) +
            SayWith(std::string("move_ ") + r.label + " ",
                    PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                        "call.i string 1\nadd.v.v\n");
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(MovesGame({{r.wall}, 20, 50}, create, "inf", kInclusive), {"move_"}, options);
        std::cout << r.label << ": timed out " << run.timedOut << " " << (run.lines.empty() ? "" : run.lines[0]) << "\n";
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines.size(), 1u) << run.all;
    }
}

// A huge contact move along a huge precise wall's empty diagonal band, the mover's box a mask
// cell and a half wide, so it straddles the band's empty strips (one cell by five) and only
// their joins hold it; three to a game under a hang guard.
TEST_F(InstanceMovesFarGameTest, HugeContactMovesStraddlingEmptyRectanglesEndUnderTheHangGuard)
{
    const MovesRoom room{{Scaled(At(11, 100002, 0, 0), 1e6f, 1e6f)}, 20, 50};
    const std::string mover =
        Place("250000", "250000", SetNumber("self.image_xscale", "93750") + SetNumber("self.image_yscale", "93750"));
    ExpectHugeMovesEnd("band", room, HugeMoves(3, mover, "move_contact_solid", "-45"), "16777216 16777216");
}

// One precise test between two huge diagonals whose boxes overlap by half and whose masks
// never meet: the overlap holds billions of room pixels but only a few hundred runs of mask
// pixels; under a hang guard.
TEST_F(InstanceMovesFarGameTest, OnePreciseTestOfHugeMasksEndsUnderTheHangGuard)
{
    const struct {
        const char* label;
        float scale;
    } cases[] = {{"scaled 10", 10.0f}, {"scaled 10000", 10000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MovesRoom room{{Scaled(At(8, 100002, 20 + static_cast<int>(8 * c.scale), 50), c.scale, c.scale)}, 20, 50};
        const std::string scale = std::to_string(c.scale);
        const std::string create =
            SetNumber("self.mask_index", "1") + SetNumber("self.image_xscale", scale) +
            SetNumber("self.image_yscale", scale) +
            SayWith(std::string("move_ ") + c.label + " ", CallValue("place_meeting", {PushInt(20), PushInt(50), PushInt(8)}));
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard (a unit walk of 2^31 steps takes hours)
        const EngineOutcome run = Play(MovesGame(room, create), {"move_"}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string("move_ ") + c.label + " 0"}) << run.all;
    }
}

// The moves' game with more shapes: sprite 4 a box whose mask has one empty column (7),
// sprite 5 one whose mask has one empty row (8), sprite 6 the column gap with its origin at
// the centre; objects 9 a solid column-gap box, 10 a solid row-gap box, 11 a solid
// centred column-gap box, 12 a holed box that is not solid.
Bytes ProbeGame(const std::vector<RoomInstanceDef>& others, const std::string& create, uint32_t flags)
{
    GameDataWriter w;
    w.options().flags |= flags;
    AddBoxSprites(w);
    SpriteDef col = Box();
    col.name = "spr_col";
    for (int v = 0; v < 16; ++v) col.masks[0][v * 16 + 7] = 0;
    w.AddSprite(col);
    SpriteDef row = Box();
    row.name = "spr_row";
    for (int u = 0; u < 16; ++u) row.masks[0][8 * 16 + u] = 0;
    w.AddSprite(row);
    SpriteDef centred = col;
    centred.name = "spr_centred";
    centred.xOrigin = 8;
    centred.yOrigin = 8;
    w.AddSprite(centred);
    AddMover(w, create);
    AddSpriteObjects(w, {{"obj_wall", 0, true}, {"obj_deco", 0, false}, {"obj_diag", 1, true},
                         {"obj_odd", 0, false}, {"obj_plain", 2, true}, {"obj_holed", 3, true},
                         {"obj_plain_deco", 2, false}, {"obj_diag_deco", 1, false}, {"obj_col", 4, true},
                         {"obj_row", 5, true}, {"obj_centred", 6, true}, {"obj_holed_deco", 3, false}});
    RoomDef r;
    r.speed = 60;
    r.width = 320;
    r.height = 240;
    r.instances = others;
    r.instances.push_back(At(0, 100001, 20, 50));
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

// Rows drawn from fixed seeds: sub-pixel starts, scales near one and flips, angles near 0, 90
// and 180 and tiny ones, masks with a one-pixel gap, walls flipped, turned by a hair, holed,
// gapped, not solid; each long move against as many unit moves.
TEST_F(InstanceMovesGameTest, RandomShapedMovesEqualUnitCalls)
{
    const std::vector<RoomInstanceDef> walls = {
        Scaled(At(1, 100010, 0, 0), 40.0f, 40.0f),
        Scaled(At(6, 100011, 1000, 0), 40.0f, 40.0f),
        Scaled(At(9, 100012, 2000, 0), 40.0f, 40.0f),
        Turned(Scaled(At(1, 100013, 3000, 0), 40.0f, 40.0f), 30.0f),
        Scaled(At(3, 100014, 4000, 0), 40.0f, 40.0f),
        Scaled(At(10, 100015, 5640, 0), -40.0f, 40.0f),
        Scaled(At(2, 100016, 6000, 0), 40.0f, 40.0f),
        Turned(Scaled(At(6, 100017, 7000, 0), 40.0f, 40.0f), 0.00002f),
        Scaled(At(11, 100018, 8320, 320), 40.001f, 39.999f),
        Turned(Scaled(At(9, 100019, 9000, 0), 40.0f, 40.0f), 180.0f),
        Turned(Scaled(At(10, 100020, 10000, 640), 40.0f, 40.0f), 90.0f),
        Scaled(At(12, 100021, 11000, 0), 40.0f, 40.0f),
    };
    const char* fns[] = {"move_outside_solid", "move_outside_all", "move_contact_solid", "move_contact_all"};
    const char* scales[] = {"1", "-1", "0.999", "1.001", "-1.001", "0.5", "2", "1.000001", "-0.999999", "3.3"};
    const char* angles[] = {"0", "0.00001", "0.00002", "0.001", "90", "89.999", "180", "180.0001", "270", "45", "-17.3"};
    const char* masks[] = {"-1", "3", "4", "5", "6", "1", "2"};
    const char* dirs[] = {"0", "90", "180", "270", "0.001", "45", "-89.999", "33.3", "200", "359.99"};
    int failures = 0;
    for (const uint32_t flags : {0u, kInclusive}) {
        for (int game = 0; game < 6; ++game) {
            std::mt19937 rng(1234u + 17u * game + (flags ? 1000u : 0u));
            auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
            std::string create;
            std::vector<std::string> labels;
            for (int row = 0; row < 24; ++row) {
                const int wall = pick(12);
                const std::string fn = fns[pick(4)];
                const bool contact = fn.find("contact") != std::string::npos;
                const double base = wall * 1000.0;
                double x = base + 20 + pick(600) + pick(8) / 8.0, y = 20 + pick(600) + pick(8) / 8.0;
                std::string dir = dirs[pick(10)];
                if (contact) {
                    // From left of the wall or above its gap, toward it.
                    if (pick(2)) {
                        x = base - 40 - pick(200) + pick(4) / 4.0;
                        dir = std::to_string(pick(61) - 30);
                    } else {
                        x = base + 276 + pick(16) + pick(4) / 4.0;
                        y = -40 - pick(200) + pick(2) / 2.0;
                        dir = pick(2) ? "270" : std::to_string(260 + pick(21));
                    }
                }
                char xs[32], ys[32];
                std::snprintf(xs, sizeof xs, "%.4f", x);
                std::snprintf(ys, sizeof ys, "%.4f", y);
                const std::string sx = scales[pick(10)], sy = scales[pick(10)], an = angles[pick(11)],
                                  mk = masks[pick(7)];
                const std::string shape = SetNumber("self.image_xscale", sx) + SetNumber("self.image_yscale", sy) +
                                          SetNumber("self.image_angle", an) + SetNumber("self.mask_index", mk);
                const std::string label = "probe_" + std::to_string(flags ? 1 : 0) + "_" + std::to_string(game) +
                                          "_" + std::to_string(row);
                labels.push_back(label + " " + fn + " wall " + std::to_string(wall) + " at " + xs + " " + ys +
                                 " dir " + dir);
                create += ProbeAgainstUnitCalls(label, SetNumber("self.x", xs) + SetNumber("self.y", ys) + shape + "",
                                                fn, dir, 700);
                labels.back() += " scale " + sx + " " + sy + " angle " + an + " mask " + mk;
            }
            EngineRunOptions options;
            options.timeLimitSeconds = 200;  // a hang guard
            const EngineOutcome run = Play(ProbeGame(walls, create, flags), {"probe_"}, options);
            EXPECT_FALSE(run.timedOut) << run.all;
            ASSERT_EQ(run.lines.size(), 24u) << run.all;
            for (size_t i = 0; i < run.lines.size(); ++i) {
                const std::string& l = run.lines[i];
                const size_t unit = l.find(" unit ");
                ASSERT_NE(unit, std::string::npos) << l;
                const std::string head = l.substr(0, unit);
                const std::string tail = l.substr(unit + 6);
                const size_t cut = head.find(' ', head.find(' ', head.find(' ') + 1) + 1);
                if (head.substr(cut + 1) != tail) {
                    ++failures;
                    ADD_FAILURE() << labels[i] << ": " << l;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// A wall whose sprite's box was set with its left past its right (sprite_set_bbox in the
// manual mode takes the edges as given): its instance box holds the pixels between, but the
// exclusive sprite test accepts no sample of it, so it never stops a move. Another wall ends
// where it begins: an outside move leaves the first and stops, as unit moves do.
TEST_F(InstanceMovesGameTest, AWallWithItsBoxTurnedInsideOutEqualsUnitCalls)
{
    const std::vector<RoomInstanceDef> walls = {Scaled(At(1, 100010, 0, 0), 40.0f, 40.0f),
                                                Scaled(At(10, 100011, 560, 0), 40.0f, 40.0f)};
    const std::string invert = Call("sprite_set_bbox_mode", {PushInt(5), PushInt(2)}) +
                               Call("sprite_set_bbox", {PushInt(5), PushInt(15), PushInt(0), PushInt(0), PushInt(15)}) +
                               Call("variable_instance_get", {PushInt(100011), PushText("bbox_left")});
    struct Row {
        const char* label;
        uint32_t flags;
        const char* fn;
    } rows[] = {{"probe_inverted_solid", 0, "move_outside_solid"},
                {"probe_inverted_all", 0, "move_outside_all"},
                {"probe_inverted_inclusive", kInclusive, "move_outside_solid"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create = invert + ProbeAgainstUnitCalls(r.label, Place("320", "100"), r.fn, "0", 1000);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard
        const EngineOutcome run = Play(ProbeGame(walls, create, r.flags), {"probe_"}, options);
        EXPECT_FALSE(run.timedOut) << run.all;
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        const std::string& l = run.lines[0];
        const size_t unit = l.find(" unit ");
        ASSERT_NE(unit, std::string::npos) << l;
        const std::string head = l.substr(0, unit);
        const size_t cut = head.find(' ', head.find(' ', head.find(' ') + 1) + 1);
        EXPECT_EQ(head.substr(cut + 1), l.substr(unit + 6)) << l;
    }
}

// A game in layer mode (where sprites keep their nine slices): sprite 0 a box, sprite 1 a box
// with 4-pixel slices on every side, sprite 2 the same with its mask box 2 pixels in from each
// edge (the slices stretch that box otherwise than the plain scale the pair test reads by),
// sprite 3 a nine-slice box whose mask is only its diagonal, sprites 4 and 5 sprites 1 and 2
// colliding as turned rectangles; objects 0 the mover (its create event makes the walls, then
// runs `create`), 1 a solid nine-slice box, 2 a solid box, 3 a solid inset nine-slice box, 4 a
// solid nine-slice diagonal, 5 and 6 solid turned-rectangle nine-slice boxes (plain, inset).
struct SliceWall {
    int object;
    const char* x;
    const char* y;
    const char* xscale;
    const char* yscale;
};

Bytes NineSliceMovesGame(const std::vector<SliceWall>& walls, const std::string& create, uint32_t flags)
{
    GameDataWriter w;
    SpriteDef panel = Sliced(AddLayerBox(w, flags), "spr_panel", 4);
    w.AddSprite(panel);
    SpriteDef inset = panel;
    inset.name = "spr_panel_inset";
    inset.bboxLeft = inset.bboxTop = 2;
    inset.bboxRight = inset.bboxBottom = 13;
    w.AddSprite(inset);
    SpriteDef diag = panel;
    diag.name = "spr_panel_diag";
    diag.masks = {std::vector<uint8_t>(16 * 16, 0)};
    for (int i = 0; i < 16; ++i) diag.masks[0][i * 16 + i] = 1;
    w.AddSprite(diag);
    SpriteDef turnedPanel = panel;
    turnedPanel.name = "spr_panel_turned";
    turnedPanel.collisionKind = 2;
    w.AddSprite(turnedPanel);
    SpriteDef turnedInset = inset;
    turnedInset.name = "spr_panel_inset_turned";
    turnedInset.collisionKind = 2;
    w.AddSprite(turnedInset);
    std::string made;
    for (const SliceWall& s : walls)
        made += MakeInstance(s.object, s.x, s.y, {{"image_xscale", s.xscale}, {"image_yscale", s.yscale}});
    AddMover(w, made + create);
    AddSpriteObjects(w, {{"obj_panel", 1, true}, {"obj_wall", 0, true}, {"obj_panel_inset", 2, true},
                         {"obj_panel_diag", 3, true}, {"obj_panel_turned", 4, true}, {"obj_panel_inset_turned", 5, true}});
    w.AddStartRoom(0);
    return w.Build();
}

// Nine-slice walls and movers: a long outside or contact move against as many unit moves, and
// huge ones thirty to a game under a hang guard ending where the unit walk ends.
TEST_F(InstanceMovesFarGameTest, NineSliceShapesVouchForLongAndHugeOutsideMoves)
{
    const struct {
        const char* label;
        std::vector<SliceWall> walls;
        std::string setup;
        const char* fn;
        const char* dir;
        const char* expected;  // the huge move's end; empty: a move of 700 against unit moves
        uint32_t flags = 0;
    } cases[] = {
        {"outside of a nine-slice wall", {{1, "0", "0", "40", "40"}}, Place("320", "100"), "move_outside_solid", "0", ""},
        {"outside of a flipped nine-slice wall", {{1, "640", "0", "-40", "40"}}, Place("320", "300"), "move_outside_all", "10", ""},
        {"nine-slice mover outside", {{2, "0", "0", "40", "40"}}, Place("320", "320", SetNumber("self.mask_index", "1")), "move_outside_solid", "0", ""},
        {"turned nine-slice mover outside", {{2, "0", "0", "40", "40"}}, Place("320", "320", SetNumber("self.mask_index", "1") + SetNumber("self.image_angle", "30") + SetNumber("self.image_xscale", "3")), "move_outside_all", "-20", ""},
        {"inclusive nine-slice mover outside", {{1, "0", "0", "40", "40"}}, Place("320.5", "320.5", SetNumber("self.mask_index", "1")), "move_outside_solid", "0", "", kInclusive},
        {"outside of an inset nine-slice wall", {{3, "0", "0", "40", "40"}}, Place("320", "100"), "move_outside_solid", "0", ""},
        {"outside of an inset nine-slice wall, up", {{3, "0", "0", "40", "40"}}, Place("300", "500"), "move_outside_solid", "90", ""},
        {"inset nine-slice mover outside", {{2, "0", "0", "40", "40"}}, Place("320", "320", SetNumber("self.mask_index", "2") + SetNumber("self.image_xscale", "5") + SetNumber("self.image_yscale", "5")), "move_outside_all", "0", ""},
        {"huge inset nine-slice wall", {{3, "-20000000", "40", "1e7", "6"}}, Place("20", "50"), "move_outside_solid", "0", "16777216 50"},
        {"contact onto a nine-slice diagonal", {{4, "0", "0", "40", "40"}}, Place("320", "100"), "move_contact_solid", "180", ""},
        {"contact along a nine-slice diagonal", {{4, "0", "0", "40", "40"}}, Place("20", "-30"), "move_contact_solid", "-45", ""},
        {"contact along a huge nine-slice diagonal", {{4, "-10000000", "40", "1e7", "1e7"}}, Place("20", "50"), "move_contact_solid", "0", "16777216 50"},
        {"huge nine-slice wall", {{1, "0", "40", "1e7", "6"}}, Place("20", "50"), "move_outside_solid", "0", "16777216 50"},
        {"huge nine-slice wall, inclusive", {{1, "0", "40", "1e7", "6"}}, Place("20", "50"), "move_outside_all", "0", "16777216 50", kInclusive},
        {"nine-slice mover in a huge wall", {{2, "0", "40", "1e7", "6"}}, Place("20", "50", SetNumber("self.mask_index", "1")), "move_outside_solid", "0", "16777216 50"},
        // Nine slices that collide as turned rectangles: the slices, not the plain scale, give
        // the turned rectangle, so the rectangles vouch only inside both.
        {"outside of a turned-box nine-slice wall", {{5, "0", "0", "40", "40"}}, Place("320", "100"), "move_outside_solid", "0", ""},
        {"outside of a turned-box inset nine-slice wall", {{6, "0", "0", "40", "40"}}, Place("320", "300"), "move_outside_all", "10", ""},
        {"turned-box nine-slice mover outside", {{2, "0", "0", "40", "40"}}, Place("320", "320", SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "30") + SetNumber("self.image_xscale", "3")), "move_outside_all", "-20", ""},
        {"small turned-box inset nine-slice mover outside", {{2, "0", "0", "40", "40"}}, Place("320.25", "320", SetNumber("self.mask_index", "5") + SetNumber("self.image_angle", "45") + SetNumber("self.image_xscale", "0.5") + SetNumber("self.image_yscale", "0.75")), "move_outside_solid", "0", ""},
        {"inclusive turned-box nine-slice mover outside", {{1, "0", "0", "40", "40"}}, Place("320.5", "320.5", SetNumber("self.mask_index", "5") + SetNumber("self.image_angle", "20")), "move_outside_solid", "0", "", kInclusive},
        {"huge turned-box nine-slice wall", {{5, "0", "40", "1e7", "6"}}, Place("20", "50"), "move_outside_solid", "0", "16777216 50"},
        {"huge turned-box inset nine-slice wall, inclusive", {{6, "-20000000", "40", "1e7", "6"}}, Place("20", "50"), "move_outside_all", "0", "16777216 50", kInclusive},
        {"turned-box inset nine-slice mover in a huge wall", {{2, "0", "40", "1e7", "6"}}, Place("20", "60", SetNumber("self.mask_index", "5") + SetNumber("self.image_xscale", "3") + SetNumber("self.image_yscale", "3")), "move_outside_solid", "0", "16777216 60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string create;
        const bool huge = std::string(c.expected).size() > 0;
        if (huge) {
            create = HugeMoves(30, c.setup, c.fn, c.dir) + SayPlace(std::string("move_ ") + c.label + " ");
        } else {
            create = ProbeAgainstUnitCalls(std::string("move_ ") + c.label, c.setup, c.fn, c.dir, 700);
        }
        EngineRunOptions options;
        options.timeLimitSeconds = huge ? 90 : 120;  // a hang guard (a unit walk of 2^24 steps, thirty times, takes minutes)
        const EngineOutcome run = Play(NineSliceMovesGame(c.walls, create, c.flags), {"move_"}, options);
        if (huge) {
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.lines, std::vector<std::string>{std::string("move_ ") + c.label + " " + c.expected}) << run.all;
        } else {
            ExpectProbeEqualsUnitCalls(run, std::string("move_ ") + c.label);
        }
    }
}

std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }

// A sprite of a 16 x 16 surface painted opaque (its mask solid throughout), left in `var`.
std::string OpaqueSprite(const std::string& var)
{
    return Assign("self.surf", CallValue("surface_create", {PushInt(16), PushInt(16)})) +
           Call("surface_set_target", {PushVar("self.surf")}) +
           Call("draw_clear_alpha", {PushInt(0xFFFFFF), PushInt(1)}) + Call("surface_reset_target") +
           Assign(var, CallValue("sprite_create_from_surface",
                                 {PushVar("self.surf"), PushInt(0), PushInt(0), PushInt(16), PushInt(16), PushInt(0),
                                  PushInt(0), PushInt(0), PushInt(0)}));
}

std::string CollisionMask(const std::string& var, int mode, int l, int t, int r, int b, int shape)
{
    return Call("sprite_collision_mask", {PushVar(var), PushInt(0), PushInt(mode), PushInt(l), PushInt(t), PushInt(r),
                                          PushInt(b), PushInt(shape), PushInt(0)});
}

// The rectangles a sprite keeps for the long moves, after each way game code can change what
// they come from between two long moves: the second long move against as many unit moves.
TEST_F(InstanceMovesGameTest, KeptRectanglesFollowEachSpriteChangeBetweenLongMoves)
{
    const std::vector<RoomInstanceDef> walls = {Scaled(At(5, 100010, 0, 0), 40.0f, 40.0f)};
    const auto wallSprite = [](const std::string& var) {
        return Call("variable_instance_set", {PushInt(100010), PushText("sprite_index"), PushVar(var)});
    };
    const std::string start = OpaqueSprite("self.w") + wallSprite("self.w");
    struct Row {
        const char* label;
        std::string change;
        bool moverToo;  // the mover collides as the same sprite
    } rows[] = {
        {"ellipse", CollisionMask("self.w", 1, 0, 0, 0, 0, 2), false},
        {"box_left", Call("sprite_set_bbox_mode", {PushVar("self.w"), PushInt(2)}) +
                         Call("sprite_set_bbox", {PushVar("self.w"), PushInt(0), PushInt(0), PushInt(5), PushInt(15)}), false},
        {"box_mode_full", CollisionMask("self.w", 1, 0, 0, 0, 0, 2) + Call("sprite_set_bbox_mode", {PushVar("self.w"), PushInt(1)}), false},
        {"diamond", CollisionMask("self.w", 2, 0, 0, 15, 15, 3), false},
        {"rect_inset", CollisionMask("self.w", 2, 3, 3, 12, 12, 1), false},
        {"offset", CollisionMask("self.w", 1, 0, 0, 0, 0, 2) + Call("sprite_set_offset", {PushVar("self.w"), PushInt(8), PushInt(8)}), false},
        {"assign", OpaqueSprite("self.e") + CollisionMask("self.e", 2, 0, 0, 15, 15, 3) +
                       Call("sprite_assign", {PushVar("self.w"), PushVar("self.e")}), false},
        {"merge", OpaqueSprite("self.e") + CollisionMask("self.w", 1, 0, 0, 0, 0, 2) +
                      Call("sprite_merge", {PushVar("self.w"), PushVar("self.e")}), false},
        {"add_from_surface", CollisionMask("self.w", 1, 0, 0, 0, 0, 2) +
                                 Call("sprite_add_from_surface", {PushVar("self.w"), PushVar("self.surf"), PushInt(0),
                                                                  PushInt(0), PushInt(16), PushInt(16), PushInt(0), PushInt(0)}), false},
        {"delete_new", Call("sprite_delete", {PushVar("self.w")}) + OpaqueSprite("self.w") +
                           CollisionMask("self.w", 1, 0, 0, 0, 0, 2) + wallSprite("self.w"), false},
        {"duplicate", Assign("self.w", CallValue("sprite_duplicate", {PushVar("self.w")})) +
                          CollisionMask("self.w", 2, 0, 0, 15, 15, 3) + wallSprite("self.w"), false},
        {"mover_ellipse", CollisionMask("self.w", 1, 0, 0, 0, 0, 2), true},
        {"mover_diamond", CollisionMask("self.w", 2, 0, 0, 15, 15, 3), true},
    };
    struct Move {
        const char* fn;
        const char* x;
        const char* y;
        const char* dir;
    } moves[] = {{"move_outside_solid", "320", "40", "0"}, {"move_outside_all", "300", "600", "315"},
                 {"move_contact_solid", "-300", "40", "0"}, {"move_contact_all", "-300", "620", "0"}};
    for (const Row& r : rows) {
        for (const Move& m : moves) {
            const std::string label = std::string("probe_kept_") + r.label + "_" + m.fn;
            SCOPED_TRACE(label);
            const std::string mask = r.moverToo ? "push.v self.w\npop.v.v self.mask_index\n" : "";
            const std::string place = Place(m.x, m.y, mask);
            // A long move first, so the rectangles are kept; then the change; then the probe.
            const std::string create = start + place + Call(m.fn, {PushNumber(m.dir), PushInt(700)}) + r.change +
                                       ProbeAgainstUnitCalls(label, place, m.fn, m.dir, 700);
            EngineRunOptions options;
            options.timeLimitSeconds = 120;  // a hang guard
            const EngineOutcome run = Play(ProbeGame(walls, create, 0), {"probe_"}, options);
            EXPECT_FALSE(run.timedOut) << run.all;
            ASSERT_EQ(run.lines.size(), 1u) << run.all;
            const std::string& l = run.lines[0];
            const size_t unit = l.find(" unit ");
            ASSERT_NE(unit, std::string::npos) << l;
            const std::string head = l.substr(0, unit);
            const size_t cut = head.find(' ', head.find(' ', head.find(' ') + 1) + 1);
            EXPECT_EQ(head.substr(cut + 1), l.substr(unit + 6)) << l;
        }
    }
}

// Contact moves along and onto turned walls that the walls' own frames vouch
// for, and outside moves whose overlap is narrower than a pixel on an axis the walk never
// moves along, each against the same move made one unit at a time.
TEST_F(InstanceMovesGameTest, FramedAndStillAxisMovesEqualUnitCalls)
{
    const auto turned = [](int object, int x, int y, float xs, float ys, float angle) {
        return Turned(Scaled(At(object, 100002, x, y), xs, ys), angle);
    };
    const RoomInstanceDef flat = Scaled(At(1, 100002, 0, 40), 40.0f, 6.0f);  // x 0 to 640, y 40 to 136
    const std::string turnedBox = SetNumber("self.mask_index", "4") + SetNumber("self.image_angle", "30");
    const std::string offset = Call("sprite_set_offset", {PushInt(3), PushInt(0), PushInt(1000)});
    const ProbeRow rows[] = {
        {"along a turned precise edge", {{turned(1, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150", "290"), "move_contact_all", "45", 700},
        {"along a turned precise edge -45", {{turned(1, 200, 300, 10, 10, -45)}, 20, 50}, "0", Place("150", "310"), "move_contact_all", "-45", 700},
        {"along a turned precise edge 135", {{turned(1, 200, 300, 10, 10, 135)}, 20, 50}, "0", Place("260", "290"), "move_contact_solid", "135", 700},
        {"onto a turned precise edge 225", {{turned(1, 300, 300, 10, 10, 225)}, 20, 50}, "0", Place("20", "250"), "move_contact_solid", "0", 700},
        {"onto a wall turned a hair past none", {{turned(1, 200, 100, 10, 10, 0.00002f)}, 20, 50}, "0", Place("20", "150.5"), "move_contact_all", "0", 700},
        {"onto a wall turned 90 and a hair", {{turned(1, 400, 100, 10, 10, 90.0000001f)}, 20, 50}, "0", Place("20", "10"), "move_contact_all", "0", 700},
        {"onto a mirrored turned wall", {{turned(1, 400, 300, -10, -10, 30)}, 20, 50}, "0", Place("20", "150"), "move_contact_solid", "-10", 700},
        {"onto a mirrored-x turned wall", {{turned(1, 300, 100, -10, 10, 30)}, 20, 50}, "0", Place("20", "120"), "move_contact_solid", "0", 700},
        {"across a turned diagonal", {{turned(3, 200, 100, 10, 10, 30)}, 20, 50}, "0", Place("20", "150"), "move_contact_solid", "0", 700},
        {"along a turned diagonal", {{turned(3, 200, 100, 10, 10, 30)}, 20, 50}, "0", Place("150", "60"), "move_contact_all", "-15", 700},
        {"along a turned band", {{turned(11, 100, 100, 10, 10, 20)}, 20, 50}, "0", Place("100", "100", SetNumber("self.image_xscale", "0.5") + SetNumber("self.image_yscale", "0.5")), "move_contact_solid", "-25", 700},
        {"across a turned holed wall", {{turned(6, 200, 100, 10, 10, 15)}, 20, 50}, "0", Place("20", "150"), "move_contact_solid", "0", 700},
        {"along a turned-box edge, direction a hair off", {{turned(9, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150", "290"), "move_contact_all", "45.0000001", 700},
        {"along a turned-box edge, turned mover", {{turned(9, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150", "285", SetNumber("self.image_angle", "33")), "move_contact_all", "45", 700},
        {"along a turned edge, diagonal mover turned", {{turned(1, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150", "290", SetNumber("self.mask_index", "1") + SetNumber("self.image_angle", "-20")), "move_contact_all", "45", 700},
        {"along a turned edge, flipped mover", {{turned(1, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150", "290", SetNumber("self.image_xscale", "-2")), "move_contact_solid", "45", 700},
        {"onto a wall of a subnormal width", {{turned(1, 200, 100, 1e-40f, 10, 45)}, 20, 50}, "0", Place("20", "150"), "move_contact_all", "0", 700},
        {"onto a thin turned wall", {{turned(1, 200, 100, 0.01f, 10, 45)}, 20, 50}, "0", Place("20", "150"), "move_contact_all", "0", 700},
        {"onto a turned wall, direction -0", {{turned(1, 300, 100, 10, 10, 45)}, 20, 50}, "0", Place("20", "150"), "move_contact_all", "-0.0", 700},
        {"inclusive along a turned precise edge", {{turned(1, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150.5", "290.5"), "move_contact_all", "45", 700, kInclusive},
        {"inclusive onto a mirrored turned wall", {{turned(1, 400, 300, -10, -10, 30)}, 20, 50}, "0", Place("20.5", "150.5"), "move_contact_solid", "-10", 700, kInclusive},
        {"inclusive across a turned diagonal", {{turned(3, 200, 100, 10, 10, 30)}, 20, 50}, "0", Place("20.5", "150.5"), "move_contact_solid", "0", 700, kInclusive},
        {"inclusive along a turned-box edge, flipped mover", {{turned(9, 200, 300, 10, 10, 45)}, 20, 50}, "0", Place("150.5", "290.5", SetNumber("self.image_yscale", "-1")), "move_contact_all", "45", 700, kInclusive},
        // Overlaps narrower than a pixel on the axis the walk does not move along.
        {"still axis 0.75", {{flat}, 20, 50}, "0", Place("20", "24.75"), "move_outside_solid", "0", 700},
        {"still axis 0.25 between rows", {{flat}, 20, 50}, "0", Place("20", "24.25"), "move_outside_solid", "0", 700},
        {"still axis 0.75, a hair off the axis", {{flat}, 20, 50}, "0", Place("20", "24.75"), "move_outside_solid", "0.0000001", 700},
        {"still axis 0.75, direction -0", {{flat}, 20, 50}, "0", Place("20", "24.75"), "move_outside_all", "-0.0", 700},
        {"still axis 0.75, 90 and a hair", {{Scaled(At(1, 100002, 40, 0), 6.0f, 40.0f)}, 20, 50}, "0", Place("24.75", "20"), "move_outside_solid", "270.0000001", 700},
        {"still axis 0.6, wall a hair turned", {{Turned(flat, 0.000005f)}, 20, 50}, "0", Place("20", "135.4"), "move_outside_solid", "0", 700},
        {"still axis 0.6, mover a hair turned", {{flat}, 20, 50}, "0", Place("20", "135.4", SetNumber("self.image_angle", "0.000005")), "move_outside_solid", "0", 700},
        {"still axis 0.75, fractional wall", {{Scaled(At(1, 100002, 0, 40), 40.0f, 6.0f)}, 20, 50}, "0", Place("20.3", "24.35"), "move_outside_solid", "0", 700},
        {"still axis, wall origin far off", {{Scaled(At(6, 100002, 0, 6040), 40.0f, 6.0f)}, 20, 50}, "0", offset + Place("20", "135.35"), "move_outside_solid", "0", 700},
        {"still axis, wall origin far off, top", {{Scaled(At(6, 100002, 0, 6040), 40.0f, 6.0f)}, 20, 50}, "0", offset + Place("20", "24.6"), "move_outside_all", "0", 700},
        // Far out along a huge turned edge, a few pixels off it, and small turned movers at a
        // huge wall's edge far out.
        {"far along a huge turned edge 8 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699863.31371"), "move_contact_solid", "45", 700},
        {"far along a huge turned edge 2 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699854.82843"), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.5 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.70711"), "move_contact_all", "45", 700},
        {"far along a huge turned precise edge 1 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "45", 700},
        {"far along a huge turned edge 1 px off, into it", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "44.99", 700},
        {"inclusive far along a huge turned edge 2 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699854.82843"), "move_contact_all", "45", 700, kInclusive},
        // Closer than a pixel far out, where only the pixel centres' grid keeps the mover's
        // samples off the edge: each side of the diamond, both ways along it, mirrored walls,
        // flipped and scaled movers, a precise wall, sides that are not precise, and a walk
        // turning into the edge.
        {"far along a huge turned edge 0.1 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.14142"), "move_contact_all", "45", 700},
        {"far back along a huge turned edge 0.1 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.14142"), "move_contact_solid", "225", 700},
        {"far along a huge turned precise edge 0.1 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.14142"), "move_contact_all", "45", 700},
        {"far along the lower left side 0.1 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700036.14142"), "move_contact_all", "315", 700},
        {"far back along the lower left side 0.1 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700036.14142"), "move_contact_solid", "135", 700},
        {"far along the upper right side 0.5 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1700000", "-562758.44563"), "move_contact_all", "135", 700},
        {"far back along the upper right side 0.5 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1700000", "-562758.44563"), "move_contact_all", "315", 700},
        {"far along the lower right side 0.5 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1700000", "562942.44563"), "move_contact_all", "45", 700},
        {"far back along the lower right side 0.5 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1700000", "562942.44563"), "move_contact_solid", "225", 700},
        {"far along a mirrored-x wall 0.1 px off", {{turned(9, 100, 100, -1e5f, 1e5f, 45)}, 20, 50}, "0", Place("-500000", "500167.85858"), "move_contact_all", "225", 700},
        {"far along a mirrored-y wall 0.1 px off", {{turned(1, 100, 100, 1e5f, -1e5f, 45)}, 20, 50}, "0", Place("700020", "-699819.85858"), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.1 px off, flipped mover", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699836.14142", SetNumber("self.image_xscale", "-1")), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.1 px off, scaled mover", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699884.14142", SetNumber("self.image_xscale", "2") + SetNumber("self.image_yscale", "2")), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.3 px off, turned mover", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.42426", SetNumber("self.image_angle", "0.5")), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.5 px off, neither precise", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.70711", SetNumber("self.mask_index", "2")), "move_contact_all", "45", 700},
        {"far along a huge turned edge 0.1 px off, into it", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.14142"), "move_contact_solid", "44.99", 700},
        {"far along a huge turned edge on it", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852"), "move_contact_all", "45", 700},
        {"small turned box at a huge wall's edge 1", {{Scaled(At(9, 100002, 0, 40), 1e5f, 6.0f)}, 20, 50}, "0", Place("1000000", "24", turnedBox), "move_outside_solid", "0", 700},
        {"small turned box at a huge wall's edge 2", {{Scaled(At(9, 100002, 0, 40), 1e5f, 6.0f)}, 20, 50}, "0", Place("1000000", "26", turnedBox), "move_outside_solid", "0", 700},
        {"small turned box at a huge wall's edge 3", {{Scaled(At(9, 100002, 0, 40), 1e5f, 6.0f)}, 20, 50}, "0", Place("1000000", "28.5", turnedBox), "move_outside_all", "0", 700},
        {"small turned box at a huge wall's edge 4", {{Scaled(At(1, 100002, 0, 40), 1e5f, 6.0f)}, 20, 50}, "0", Place("1000000", "31", turnedBox), "move_outside_solid", "0", 700},
        {"small turned box at a huge wall's bottom", {{Scaled(At(9, 100002, 0, 40), 1e5f, 6.0f)}, 20, 50}, "0", Place("1000000", "130", turnedBox), "move_outside_solid", "0", 700},
        {"small turned box at a huge turned wall's edge", {{turned(9, 0, 40, 1e5f, 6.0f, 0.001f)}, 20, 50}, "0", Place("1000000", "10", turnedBox), "move_outside_solid", "0", 700},
        {"small turned box at a huge wall's edge, far down", {{Scaled(At(9, 100002, 0, 0), 1e5f, 1e5f)}, 20, 50}, "0", Place("1000000", "1599990", turnedBox), "move_outside_solid", "0", 700},
        {"still axis, scaled wall 0.3", {{Scaled(At(1, 100002, 0, 40), 40.0f, 0.3f)}, 20, 50}, "0", Place("20", "28.45"), "move_outside_solid", "0", 700},
    };
    ExpectProbeRowsEqualUnitCalls(rows, std::size(rows));
}

// Huge contact moves grazing a huge turned edge closer than two pixels, along an
// edge turned otherwise than 45 degrees, and along a turned precise edge, each once, under the
// hang guard (a guard: no unit walk of millions of calls is run here to judge where each ends).
TEST_F(InstanceMovesFarGameTest, HugeGrazesOfTurnedEdgesCloserThanTwoPixelsEndUnderTheHangGuard)
{
    const RoomInstanceDef diamond = Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f);
    const struct {
        const char* label;
        RoomInstanceDef wall;
        std::string place;
        const char* fn;
        const char* dir;
    } rows[] = {
        {"1 px off", diamond, Place("20", "146.58579"), "move_contact_solid", "45"},
        {"0.5 px off", diamond, Place("20", "147.29289"), "move_contact_all", "45"},
        {"precise, 1 px off", Turned(Scaled(At(1, 100002, 100, 100), 1e7f, 1e7f), 45.0f), Place("20", "146.58579"), "move_contact_all", "45"},
        {"turned 30, 2 px off", Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 30.0f), Place("20", "118.641"), "move_contact_solid", "30"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create = HugeMoves(1, r.place, r.fn, r.dir) + SayPlace(std::string("move_ ") + r.label + " ");
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(MovesGame({{r.wall}, 20, 50}, create, "inf", 0), {"move_"}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines.size(), 1u) << run.all;
    }
}

// Review probes: moves grazing a huge turned edge a tenth of a pixel off, from movers whose
// window and box differ in every way a sprite or an instance can make them (fractional places
// and scales, flips, origins, boxes set by hand, sides that are not precise), walks crossing
// nought and powers of two on either axis, and long grazes that no bound vouches with another
// wall further along, each against the same move made one unit at a time.
TEST_F(InstanceMovesGameTest, GrazesOfHugeTurnedEdgesEqualUnitCalls)
{
    const auto turned = [](int object, int x, int y, float xs, float ys, float angle) {
        return Turned(Scaled(At(object, 100002, x, y), xs, ys), angle);
    };
    const auto set = [](const std::string& var, const std::string& v) { return SetNumber(var, v); };
    const std::string offset79 = Call("sprite_set_offset", {PushInt(0), PushInt(7), PushInt(9)});
    const std::string offset1000 = Call("sprite_set_offset", {PushInt(0), PushInt(0), PushInt(1000)});
    const auto bbox = [](int sprite, int l, int t, int r, int b) {
        return Call("sprite_set_bbox_mode", {PushInt(sprite), PushInt(2)}) +
               Call("sprite_set_bbox", {PushInt(sprite), PushInt(l), PushInt(t), PushInt(r), PushInt(b)});
    };
    RoomInstanceDef stone = At(1, 100003, 704252, -704105);
    RoomInstanceDef deco = At(2, 100003, 704252, -704105);
    RoomInstanceDef stoneFirst = At(1, 100002, 704252, -704105);
    RoomInstanceDef wallSecond = turned(9, 100, 100, 1e5f, 1e5f, 45);
    wallSecond.id = 100003;
    RoomInstanceDef preciseSecond = turned(1, 100, 100, 1e5f, 1e5f, 45);
    preciseSecond.id = 100003;
    const ProbeRow rows[] = {
        {"fractional place", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699852.44142"), "move_contact_all", "45", 700},
        {"fractional scales", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699842.84142", set("self.image_xscale", "0.7") + set("self.image_yscale", "0.7")), "move_contact_all", "45", 700},
        {"flipped fractional scale", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699836.44142", set("self.image_xscale", "-1.5")), "move_contact_all", "45", 700},
        {"flipped y, scaled x", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699841.24142", set("self.image_xscale", "1.3") + set("self.image_yscale", "-0.6")), "move_contact_solid", "45", 700},
        {"flipped y, scaled x, back", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699841.24142", set("self.image_xscale", "1.3") + set("self.image_yscale", "-0.6")), "move_contact_solid", "225", 700},
        {"mover origin 7 9", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", offset79 + Place("700020", "-699836.14142"), "move_contact_all", "45", 700},
        {"mover origin 0 1000", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", offset1000 + Place("700020", "-698852.14142"), "move_contact_all", "45", 700},
        {"mover origin 0 1000 scaled 0.3", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", offset1000 + Place("700020", "-699529.74142", set("self.image_xscale", "0.3") + set("self.image_yscale", "0.3")), "move_contact_all", "45", 700},
        {"mover box set inside", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", bbox(0, 2, 3, 11, 12) + Place("700020", "-699845.14142"), "move_contact_all", "45", 700},
        {"precise mover box set past its frame", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", bbox(0, -3, -3, 18, 18) + Place("700020", "-699858.14142"), "move_contact_all", "45", 700},
        {"plain mover box set past its frame", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", bbox(2, -3, -3, 18, 18) + Place("700020", "-699858.14142", set("self.mask_index", "2")), "move_contact_all", "45", 700},
        {"mover a hair turned", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", offset1000 + Place("700020", "-698852.14142", set("self.image_angle", "0.000009")), "move_contact_all", "45", 700},
        {"walk crossing x nought", {{turned(9, -700270, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("-350", "-699852.14142"), "move_contact_all", "45", 700},
        {"walk crossing y nought", {{turned(9, 100, 700302, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "349.85858"), "move_contact_all", "45", 700},
        {"walk crossing y nought, back", {{turned(9, 100, 700302, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700515", "-145.14142"), "move_contact_all", "225", 700},
        {"walk crossing 2^20 on both axes", {{turned(9, 348356, -348324, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1048276", "-1048276.14142"), "move_contact_all", "45", 700},
        {"walk crossing 2^22 in x", {{turned(9, 3494084, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("4194004", "-699852.14142"), "move_contact_all", "45", 700},
        {"all negative", {{turned(9, -1499900, -1499900, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("-799980", "-2199852.14142"), "move_contact_all", "45", 700},
        {"all negative, flipped mover", {{turned(1, -1499900, -1499900, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("-799980", "-2199836.14142", set("self.image_xscale", "-1")), "move_contact_solid", "45", 700},
        // Walks whose other coordinate creeps from nought by steps far below a pixel, beside
        // an edge turned a hair off upright.
        {"upward from x nought", {{turned(1, 20, -500, 10, 10, 0.001f)}, 20, 50}, "0", Place("0", "290", set("self.image_xscale", "1.24375")), "move_contact_all", "90", 700},
        {"upward from x minus nought", {{turned(1, 20, -500, 10, 10, -0.001f)}, 20, 50}, "0", Place("-0.0", "290", set("self.image_xscale", "1.24375")), "move_contact_all", "90", 700},
        {"downward from x nought", {{turned(9, 20, 300, 10, 10, 0.001f)}, 20, 50}, "0", Place("0", "-400", set("self.image_xscale", "1.24375")), "move_contact_solid", "270", 700},
        {"upward from x nought, 0.02 px off", {{turned(1, 20, -500, 10, 10, 0.001f)}, 20, 50}, "0", Place("0", "290", set("self.image_xscale", "1.2486")), "move_contact_all", "90.0000001", 700},
        // Long grazes no bound vouches, then a wall further along.
        {"inclusive 1 px off, long", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, long, a stone after", {{turned(9, 100, 100, 1e5f, 1e5f, 45), stone}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, long, the stone first", {{stoneFirst, wallSecond}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_solid", "45", 9000, kInclusive},
        {"inclusive 1 px off, long, decoration all", {{turned(9, 100, 100, 1e5f, 1e5f, 45), deco}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, long, decoration solid", {{turned(9, 100, 100, 1e5f, 1e5f, 45), deco}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_solid", "45", 9000, kInclusive},
        {"inclusive into it, long", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "44.999", 9000, kInclusive},
        {"turned mover 0.3 px off, long", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.42426", set("self.image_angle", "0.5")), "move_contact_all", "45", 9000},
        {"turned mover 0.3 px off, long, a stone after", {{turned(1, 100, 100, 1e5f, 1e5f, 45), stone}, 20, 50}, "0", Place("700020", "-699852.42426", set("self.image_angle", "0.5")), "move_contact_all", "45", 9000},
        // The mover's box a few pixels into the wall, its mask (a diagonal along the edge)
        // clear of it: a long run no bound vouches and no test meets.
        {"box in, mask clear, long", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 9000},
        {"box in, mask clear, long, precise wall", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, long, a stone after", {{turned(9, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 9000},
        {"box in, mask clear, long, the stone first", {{At(1, 100002, 704258, 704282), wallSecond}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, long, decoration solid", {{turned(9, 100, 100, 1e5f, 1e5f, 45), At(2, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, long, decoration all", {{turned(9, 100, 100, 1e5f, 1e5f, 45), At(2, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 9000},
        {"box in, mask clear, precise wall, a stone after", {{turned(1, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 9000},
        {"box in, mask clear, precise wall, the stone first", {{At(1, 100002, 704258, 704282), preciseSecond}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, precise wall, decoration solid", {{turned(1, 100, 100, 1e5f, 1e5f, 45), At(2, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, precise wall, two stones", {{turned(1, 100, 100, 1e5f, 1e5f, 45), At(2, 100003, 704258, 704282), At(1, 100004, 712000, 712024)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 20000},
        {"box in, mask clear, precise wall, 30000 free", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 30000},
        {"box in, mask clear, 20000", {{turned(9, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 712000, 712024)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 20000},
        // The same with the mover bounded by its mask's pixels: flipped both ways (the diagonal
        // keeps its line), scaled, under the inclusive rules, with a stone beyond.
        {"box in, mask clear, flipped both ways", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700036", "700046", set("self.mask_index", "1") + set("self.image_xscale", "-1") + set("self.image_yscale", "-1")), "move_contact_all", "315", 9000},
        {"box in, mask clear, scaled 2", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_xscale", "2") + set("self.image_yscale", "2")), "move_contact_all", "315", 9000},
        {"box in, mask clear, scaled 0.5", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_xscale", "0.5") + set("self.image_yscale", "0.5")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, inclusive", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_all", "315", 9000, kInclusive},
        {"box in, mask clear, inclusive, precise wall, a stone after", {{turned(1, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1")), "move_contact_solid", "315", 9000, kInclusive},
        {"box in, mask clear, inclusive, scaled 2", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_xscale", "2") + set("self.image_yscale", "2")), "move_contact_all", "315", 9000, kInclusive},
        {"box in, mask clear, inclusive, fractional place", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.5", "700030.25", set("self.mask_index", "1")), "move_contact_all", "315", 9000, kInclusive},
        {"box in, mask closer", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700026", set("self.mask_index", "1")), "move_contact_all", "315", 9000},
        // Under the inclusive rules, a pixel or two off the edge or less, every kind of mover,
        // walks across powers of two where the steps of x and y round differently.
        {"inclusive 0.1 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.14142"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 0.5 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.7071"), "move_contact_solid", "45", 9000, kInclusive},
        {"inclusive 2 px off", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699854.96985"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, precise wall", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, fractional place", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699853.11421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, flipped", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699837.41421", set("self.image_xscale", "-1")), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, flipped up", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699837.41421", set("self.image_yscale", "-1")), "move_contact_solid", "45", 9000, kInclusive},
        {"inclusive 1 px off, scaled 0.7", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699844.11421", set("self.image_xscale", "0.7") + set("self.image_yscale", "0.7")), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, flipped 1.5", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020.3", "-699837.71421", set("self.image_xscale", "-1.5")), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, mover a hair turned", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421", set("self.image_angle", "0.000009")), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive turned mover 0.5 px off", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699852.7071", set("self.image_angle", "0.5")), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive back along it", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_all", "225", 9000, kInclusive},
        {"inclusive crossing 2^20 on both axes", {{turned(9, 348356, -348324, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1048276", "-1048277.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive crossing 2^20, 0.1 px off", {{turned(9, 348356, -348324, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("1048276", "-1048276.14142"), "move_contact_solid", "45", 9000, kInclusive},
        {"inclusive crossing 2^22 in x", {{turned(9, 3494084, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("4194004", "-699853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive all negative", {{turned(9, -1499900, -1499900, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("-799980", "-2199853.41421"), "move_contact_all", "45", 9000, kInclusive},
        {"inclusive 1 px off, a stone after", {{turned(1, 100, 100, 1e5f, 1e5f, 45), stone}, 20, 50}, "0", Place("700020", "-699853.41421"), "move_contact_solid", "45", 9000, kInclusive},
    };
    ExpectProbeRowsEqualUnitCalls(rows, std::size(rows));
}


// Turned movers whose box lies a few pixels into a huge turned wall while their mask (a
// diagonal) stays clear, 9,000 steps against as many unit calls: half a turn keeps the
// diagonal's line, half a degree strays it a fifth of a pixel at its far end; flipped, scaled,
// under either rules, with a stone beyond.
TEST_F(InstanceMovesGameTest, TurnedMoversWithTheBoxInAHugeTurnedWallAndTheMaskClearEqualUnitCalls)
{
    const auto turned = [](int object, int x, int y, float xs, float ys, float angle) {
        return Turned(Scaled(At(object, 100002, x, y), xs, ys), angle);
    };
    const auto set = [](const std::string& var, const std::string& v) { return SetNumber(var, v); };
    const ProbeRow rows[] = {
        {"box in, mask clear, turned 180", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700036", "700046", set("self.mask_index", "1") + set("self.image_angle", "180")), "move_contact_all", "315", 9000},
        {"box in, mask clear, turned 0.5", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_angle", "0.5")), "move_contact_all", "315", 9000},
        {"box in, mask clear, turned 0.5, a stone after", {{turned(1, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_angle", "0.5")), "move_contact_solid", "315", 9000},
        {"box in, mask clear, turned 180, inclusive", {{turned(9, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700036", "700046", set("self.mask_index", "1") + set("self.image_angle", "180")), "move_contact_solid", "315", 9000, kInclusive},
        {"box in, mask clear, turned 0.5, inclusive", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_angle", "0.5")), "move_contact_all", "315", 9000, kInclusive},
        {"box in, mask clear, turned 0.5, scaled 2, inclusive, a stone after", {{turned(9, 100, 100, 1e5f, 1e5f, 45), At(1, 100003, 704258, 704282)}, 20, 50}, "0", Place("700020", "700030", set("self.mask_index", "1") + set("self.image_angle", "0.5") + set("self.image_xscale", "2") + set("self.image_yscale", "2")), "move_contact_all", "315", 9000, kInclusive},
        {"box in, mask clear, turned 0.5, flipped, inclusive", {{turned(1, 100, 100, 1e5f, 1e5f, 45)}, 20, 50}, "0", Place("700036", "700046", set("self.mask_index", "1") + set("self.image_angle", "0.5") + set("self.image_xscale", "-1") + set("self.image_yscale", "-1")), "move_contact_all", "315", 9000, kInclusive},
    };
    ExpectProbeRowsEqualUnitCalls(rows, std::size(rows));
}

// A game in layer mode: sprite 0 a box, sprite 1 a box whose nine slices are set but turned
// off, its origin 3 pixels in, sprite 2 the same with its slices on; objects 0 the mover (its
// create event makes the walls, each scaled and turned, then runs `create`), 1 a solid box.
struct TurnedBoxWall {
    const char* x;
    const char* y;
    const char* scale;
    const char* angle;
};

Bytes SlicesOffMovesGame(const std::vector<TurnedBoxWall>& walls, const std::string& create)
{
    GameDataWriter w;
    SpriteDef off = Sliced(AddLayerBox(w), "spr_slices_off", 4);
    off.nineSlice->enabled = 0;
    off.xOrigin = 3;
    off.yOrigin = 3;
    w.AddSprite(off);
    SpriteDef on = off;
    on.name = "spr_slices_on";
    on.nineSlice->enabled = 1;
    w.AddSprite(on);
    std::string made;
    for (const TurnedBoxWall& s : walls)
        made += MakeInstance(1, s.x, s.y, {{"image_xscale", s.scale}, {"image_yscale", s.scale}, {"image_angle", s.angle}});
    AddMover(w, made + create);
    AddSpriteObjects(w, {{"obj_wall", 0, true}});
    w.AddStartRoom(0);
    return w.Build();
}

// A mover whose mask sprite keeps nine slices turned off: its box is the one a sliced sprite
// gets (a flipped side's far edge truncated) while the pair test reads its plain window.
TEST_F(InstanceMovesGameTest, SlicesOffMoverOntoTurnedWallsEqualsUnitCalls)
{
    const std::string off = SetNumber("self.mask_index", "1");
    const struct {
        const char* label;
        std::vector<TurnedBoxWall> walls;
        std::string setup;
        const char* fn;
        const char* dir;
    } rows[] = {
        {"slices off flipped 1.5 right", {{"200", "100", "10", "30"}}, Place("20.3", "150", off + SetNumber("self.image_xscale", "-1.5")), "move_contact_solid", "0"},
        {"slices off flipped 1.5 right 2", {{"200", "100", "10", "30"}}, Place("20.6", "150", off + SetNumber("self.image_xscale", "-1.5")), "move_contact_solid", "0"},
        {"slices off flipped 1.5 down", {{"100", "300", "10", "-30"}}, Place("150", "20.3", off + SetNumber("self.image_yscale", "-1.5")), "move_contact_all", "270"},
        {"slices off flipped 1.5 along", {{"200", "300", "10", "45"}}, Place("150.3", "290", off + SetNumber("self.image_xscale", "-1.5")), "move_contact_all", "45"},
        {"slices on flipped 1.5 right", {{"200", "100", "10", "30"}}, Place("20.3", "150", SetNumber("self.mask_index", "2") + SetNumber("self.image_xscale", "-1.5")), "move_contact_solid", "0"},
        {"slices on flipped 1.5 down", {{"100", "300", "10", "-30"}}, Place("150", "20.3", SetNumber("self.mask_index", "2") + SetNumber("self.image_yscale", "-1.5")), "move_contact_all", "270"},
        {"slices off a hair turned, flipped 1.5 right", {{"200", "100", "10", "30"}}, Place("20.3", "150", off + SetNumber("self.image_xscale", "-1.5") + SetNumber("self.image_angle", "0.000009")), "move_contact_solid", "0"},
        {"slices off flipped 1", {{"200", "100", "10", "30"}}, Place("20.3", "150", off + SetNumber("self.image_xscale", "-1")), "move_contact_solid", "0"},
    };
    for (const auto& r : rows) {
        const std::string create = ProbeAgainstUnitCalls(r.label, r.setup, r.fn, r.dir, 700);
        EngineRunOptions options;
        options.timeLimitSeconds = 120;  // a hang guard
        const EngineOutcome run = Play(SlicesOffMovesGame(r.walls, create), {r.label}, options);
        SCOPED_TRACE(r.label);
        ExpectProbeEqualsUnitCalls(run, r.label);
    }
}

// A huge contact move (315 degrees, 2^31) along a huge turned edge from a place where the
// mover's box lies a few pixels in the wall while its mask (a diagonal along the edge) stays
// clear: no bound on the box vouches a step and no test meets the wall, so the walk bounds the
// mover by its mask's solid pixels. Each row must end under the hang guard, printing its place.
struct MaskClearRow {
    const char* label;
    RoomInstanceDef wall;
    std::string place;
    const char* fn;
    uint32_t flags;
};

class MaskClearMovesGameTest : public InstanceMovesFarGameTest {
protected:
    // The CPU seconds of the engine runs ended so far (a shared machine's wall time says little).
    static double ChildSeconds()
    {
        rusage u{};
        if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0;
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }

    const RoomInstanceDef diamond = Turned(Scaled(At(9, 100002, 100, 100), 1e7f, 1e7f), 45.0f);
    const RoomInstanceDef precise = Turned(Scaled(At(1, 100002, 100, 100), 1e7f, 1e7f), 45.0f);
    const std::string diag = SetNumber("self.mask_index", "1");

    void ExpectMaskClearRowsEnd(const std::vector<MaskClearRow>& rows)
    {
        for (const MaskClearRow& r : rows) {
            SCOPED_TRACE(r.label);
            const std::string create =
                r.place + Call(r.fn, {"push.d 315\nconv.d.v\n", "push.d 2147483648\nconv.d.v\n"}) +
                SayWith(std::string("move_ ") + r.label + " ",
                        PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                            "call.i string 1\nadd.v.v\n");
            // A hang guard: a few seconds a row in the release build, several times that under
            // the sanitizers (every step tested takes hours).
            const EngineRunOptions options = Guarded(90, 400);
            const double before = ChildSeconds();
            const EngineOutcome run =
                Play(MovesGame({{r.wall}, 20, 50}, create, "inf", r.flags), {"move_"}, options);
            std::cout << r.label << ": timed out " << run.timedOut << " " << (run.lines.empty() ? "" : run.lines[0])
                      << " (engine CPU " << ChildSeconds() - before << " s)\n";
            EXPECT_FALSE(run.timedOut);
            EXPECT_EQ(run.lines.size(), 1u) << run.all;
        }
    }
};

// Unturned movers (before: every row past the 90 s guard in an optimised build; the inclusive
// rows 11 to 21 s, past the guard under the sanitizers, while the cover kept a pixel and a half
// about the mask under those rules, "scaled 2, inclusive" past the guard).
TEST_F(MaskClearMovesGameTest, HugeMovesWithTheBoxInAHugeTurnedWallAndTheMaskClearEndUnderTheHangGuard)
{
    ExpectMaskClearRowsEnd({
        {"turned box wall", diamond, Place("700020", "700030", diag), "move_contact_all", 0},
        {"turned precise wall", precise, Place("700020", "700030", diag), "move_contact_all", 0},
        {"turned box wall, solid", diamond, Place("700020", "700030", diag), "move_contact_solid", 0},
        {"turned precise wall, inclusive", precise, Place("700020", "700030", diag), "move_contact_all", kInclusive},
        {"turned box wall, inclusive, solid", diamond, Place("700020", "700030", diag), "move_contact_solid", kInclusive},
        {"flipped both ways", precise, Place("700036", "700046", diag + SetNumber("self.image_xscale", "-1") + SetNumber("self.image_yscale", "-1")), "move_contact_all", 0},
        {"scaled 2", diamond, Place("700020", "700030", diag + SetNumber("self.image_xscale", "2") + SetNumber("self.image_yscale", "2")), "move_contact_all", 0},
        {"scaled 2, inclusive", diamond, Place("700020", "700030", diag + SetNumber("self.image_xscale", "2") + SetNumber("self.image_yscale", "2")), "move_contact_all", kInclusive},
    });
}

// Turned movers: the diagonal turned half a turn keeps its line, turned half a degree it strays
// a fifth of a pixel at its far end (before: each row past the 90 s guard).
TEST_F(MaskClearMovesGameTest, HugeMovesOfTurnedMoversWithTheBoxInAHugeTurnedWallAndTheMaskClearEndUnderTheHangGuard)
{
    const std::string half = diag + SetNumber("self.image_angle", "180");
    const std::string hair = diag + SetNumber("self.image_angle", "0.5");
    ExpectMaskClearRowsEnd({
        {"turned 180", precise, Place("700036", "700046", half), "move_contact_all", 0},
        {"turned 0.5", diamond, Place("700020", "700030", hair), "move_contact_all", 0},
        {"turned 180, inclusive", diamond, Place("700036", "700046", half), "move_contact_solid", kInclusive},
        {"turned 0.5, inclusive", precise, Place("700020", "700030", hair), "move_contact_all", kInclusive},
        {"turned 0.5, scaled 2, inclusive", diamond, Place("700020", "700030", hair + SetNumber("self.image_xscale", "2") + SetNumber("self.image_yscale", "2")), "move_contact_all", kInclusive},
    });
}

}  // namespace
