// Moves and collision queries against a turned wall whose tiny scale collapses an axis (1e8
// by 1e-40, or the other way): a sample passes that axis only where the turned sum is exactly
// nought, on the origin's row (column). Where that row is empty, or solid only out of the
// walk's reach, the wall meets nothing and a long move ends where it ends in a room without
// it; every move ends where as many unit calls end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "world/sprite_objects.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

struct WallRow;

class CollapsedWallGameTest : public EngineGameTest {
protected:
    CollapsedWallGameTest() : EngineGameTest("/tmp/pw_collapsed_wall_XXXXXX") {}

    // Plays `create` (`moves` rows of AgainstUnits) beside `wall` under a hang guard of
    // `guardSeconds`: each long move ends where its unit calls end.
    void ExpectLongMovesEndWhereUnitCallsEnd(const WallRow& wall, uint32_t flags, const std::string& create,
                                             size_t moves, int guardSeconds);
};

std::string Num(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }
std::string SetNum(const std::string& var, const std::string& v) { return Num(v) + "pop.v.v " + var + "\n"; }

// The wall's 16 x 16 mask, its origin the top left pixel: what its origin's row (top) and
// column (left) hold, the rest solid.
enum class Origin { Solid, RowEmpty, ColumnEmpty, RowFarPixelOnly, ColumnFarPixelOnly };

std::vector<uint8_t> WallMask(Origin o)
{
    std::vector<uint8_t> m(16 * 16, 1);
    for (int i = 0; i < 16; ++i) {
        const size_t row = static_cast<size_t>(i), column = static_cast<size_t>(i) * 16;
        if (o == Origin::RowEmpty || (o == Origin::RowFarPixelOnly && i != 15)) m[row] = 0;
        if (o == Origin::ColumnEmpty || (o == Origin::ColumnFarPixelOnly && i != 15)) m[column] = 0;
    }
    return m;
}

// Object 0 the mover (sprite 0, a box), object 1 the wall (sprite 1, its mask `mask`), placed
// at (0, 0) with `xs`, `ys` and `angle` when `wall`.
Bytes WallGame(const std::string& create, bool wall, float xs, float ys, float angle, uint32_t flags = 0,
               Origin mask = Origin::RowEmpty)
{
    GameDataWriter w;
    w.options().flags |= flags;
    w.AddSprite(Box());
    SpriteDef thin = Box();
    thin.name = "spr_thin";
    thin.masks = {WallMask(mask)};
    w.AddSprite(thin);
    ObjectDef mover = SpriteObject("obj_mover", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create + Call("game_end"))}};
    w.AddObject(mover);
    AddSpriteObjects(w, {{"obj_wall", 1, true}});
    RoomDef r;
    r.speed = 60;
    r.width = 320;
    r.height = 240;
    if (wall) {
        RoomInstanceDef at = At(1, 100002, 0, 0);
        at.xscale = xs;
        at.yscale = ys;
        at.angle = angle;
        r.instances.push_back(at);
    }
    r.instances.push_back(At(0, 100001, 40, 40));
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().majorVersion = 1;
    return w.Build();
}

std::string Say(const std::string& label, const std::string& value) { return SayWith(label, value); }

std::string Where(const std::string& label)
{
    return Say(label, PushVar("self.x") + "call.i string 1\n" + PushText(" ") + "add.v.v\n" + PushVar("self.y") +
                          "call.i string 1\nadd.v.v\n");
}

// A move of `distance` at once, then from the same start as many unit calls.
std::string AgainstUnits(const std::string& label, const std::string& x, const std::string& y, const std::string& fn,
                         const std::string& dir, int distance)
{
    static int loops = 0;
    const std::string loop = "collapsedloop" + std::to_string(loops++);
    const std::string start = SetNum("self.x", x) + SetNum("self.y", y);
    return start + Call(fn, {Num(dir), PushInt(distance)}) + Where("long_" + label + " ") + start + Set("self.i", 0) +
           loop + ":\n" + Call(fn, {Num(dir), PushInt(1)}) + Increment("self.i") + PushVar("self.i") +
           PushInt(distance) + "set.v.v lt\nbt " + loop + "\n" + Where("unit_" + label + " ");
}

constexpr uint32_t kInclusive = 1u << 27;

// A turned wall (at angle 30) whose tiny scale collapses an axis; `along` is the direction of
// its strip, the line through its origin where that axis's sum is nought.
struct WallRow {
    const char* label;
    float xs, ys;
    Origin mask;
    int along;
    bool neverMet;  // the origin's row (column) is empty, or solid only out of every walk's reach
};

const WallRow kWalls[] = {
    {"v collapsed, origin's row empty", 1e8f, 1e-40f, Origin::RowEmpty, 30, true},
    {"v collapsed, origin's row solid", 1e8f, 1e-40f, Origin::Solid, 30, false},
    {"v collapsed, origin's row solid only far out", 1e8f, 1e-40f, Origin::RowFarPixelOnly, 30, true},
    {"v collapsed, mirrored both ways, row empty", -1e8f, -1e-40f, Origin::RowEmpty, 30, true},
    {"v collapsed, mirrored tiny axis, row solid", 1e8f, -1e-40f, Origin::Solid, 30, false},
    {"u collapsed, origin's column empty", 1e-40f, 1e8f, Origin::ColumnEmpty, 300, true},
    {"u collapsed, origin's column solid", 1e-40f, 1e8f, Origin::Solid, 300, false},
    {"u collapsed, origin's column solid only far out", 1e-40f, 1e8f, Origin::ColumnFarPixelOnly, 300, true},
    {"u collapsed, mirrored tiny axis, column empty", -1e-40f, 1e8f, Origin::ColumnEmpty, 300, true},
    {"u collapsed, mirrored both ways, column solid", -1e-40f, -1e8f, Origin::Solid, 300, false},
};

struct MoveRow {
    const char* label;
    bool beside;  // start 40 px off the strip (else with the mover's box across it)
    const char* fn;
    int turn;  // the move's direction less the strip's
};

const MoveRow kMoves[] = {
    {"contact solid along", false, "move_contact_solid", 0},
    {"contact all back along", false, "move_contact_all", 180},
    {"contact solid beside", true, "move_contact_solid", 0},
    {"contact all back beside", true, "move_contact_all", 180},
    {"contact solid across", true, "move_contact_solid", 270},
    {"outside solid along", false, "move_outside_solid", 0},
    {"outside all across", false, "move_outside_all", 90},
};

std::string Fixed(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

// The move's start: (-8, -8), or 40 px off the strip to its left.
void Start(const WallRow& wall, const MoveRow& m, std::string* x, std::string* y)
{
    const double r = (wall.along + 90) * 3.14159265358979 / 180.0;
    const double off = m.beside ? 40.0 : 0.0;
    *x = Fixed(-8 + off * std::cos(r));
    *y = Fixed(-8 - off * std::sin(r));
}

void CollapsedWallGameTest::ExpectLongMovesEndWhereUnitCallsEnd(const WallRow& wall, uint32_t flags,
                                                                const std::string& create, size_t moves,
                                                                int guardSeconds)
{
    EngineRunOptions options;
    options.timeLimitSeconds = guardSeconds;
    const EngineOutcome run =
        Play(WallGame(create, true, wall.xs, wall.ys, 30, flags, wall.mask), {"long_", "unit_"}, options);
    EXPECT_FALSE(run.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2 * moves) << run.all;
    for (size_t k = 0; k + 1 < run.lines.size(); k += 2)
        EXPECT_EQ(run.lines[k].substr(5), run.lines[k + 1].substr(5)) << run.lines[k] << " against " << run.lines[k + 1];
}

TEST_F(CollapsedWallGameTest, MovesAgainstACollapsedWallEndWhereUnitCallsEnd)
{
    for (const WallRow& wall : kWalls)
        for (const uint32_t flags : {0u, kInclusive}) {
            SCOPED_TRACE(std::string(wall.label) + (flags ? ", inclusive" : ", exclusive"));
            std::string create;
            for (const MoveRow& m : kMoves) {
                std::string x, y;
                Start(wall, m, &x, &y);
                create += AgainstUnits(m.label, x, y, m.fn, std::to_string((wall.along + m.turn) % 360), 300);
            }
            ExpectLongMovesEndWhereUnitCallsEnd(wall, flags, create, std::size(kMoves), 60);
        }
}

// Moves of 2^31 along, back along and beside the strip of a wall that meets nothing there: each
// ends where it ends in a room without the wall.
TEST_F(CollapsedWallGameTest, HugeMovesAlongAWallItCannotMeetEndAsInAnEmptyRoom)
{
    for (const WallRow& wall : kWalls) {
        if (!wall.neverMet) continue;
        for (const uint32_t flags : {0u, kInclusive}) {
            SCOPED_TRACE(std::string(wall.label) + (flags ? ", inclusive" : ", exclusive"));
            std::string create;
            for (const MoveRow& m : kMoves) {
                if (m.turn != 0 && m.turn != 180) continue;
                std::string x, y;
                Start(wall, m, &x, &y);
                create += SetNum("self.x", x) + SetNum("self.y", y) +
                          Call(m.fn, {Num(std::to_string((wall.along + m.turn) % 360)), Num("2147483648")}) +
                          Where(std::string("end ") + m.label + " ");
            }
            EngineRunOptions options;
            options.timeLimitSeconds = 60;  // a hang guard
            const EngineOutcome open = Play(WallGame(create, false, 1, 1, 0, flags), {"end "}, options);
            const EngineOutcome walled =
                Play(WallGame(create, true, wall.xs, wall.ys, 30, flags, wall.mask), {"end "}, options);
            EXPECT_FALSE(open.timedOut) << open.all;
            EXPECT_FALSE(walled.timedOut) << walled.all;
            EXPECT_EQ(open.lines.size(), 5u) << open.all;
            EXPECT_EQ(walled.lines, open.lines);
        }
    }
}

// Where the origin's row (column) is solid the wall is met at the samples whose turned sum is
// nought, which a walk along its strip reaches after some 8,000 steps (beside it after some
// 100,000, which ended where unit calls end too, past the suite's time): it ends where as many
// unit calls end.
TEST_F(CollapsedWallGameTest, LongMovesAlongASolidOriginRowEndWhereUnitCallsEnd)
{
    for (const WallRow& wall : kWalls) {
        if (wall.neverMet) continue;
        for (const uint32_t flags : {0u, kInclusive}) {
            SCOPED_TRACE(std::string(wall.label) + (flags ? ", inclusive" : ", exclusive"));
            std::string create;
            for (const MoveRow& m : kMoves) {
                if ((m.turn != 0 && m.turn != 180) || std::string(m.fn).find("contact") == std::string::npos) continue;
                std::string x, y;
                Start(wall, m, &x, &y);
                create += AgainstUnits(m.label, x, y, m.fn, std::to_string((wall.along + m.turn) % 360), 10000);
            }
            ExpectLongMovesEndWhereUnitCallsEnd(wall, flags, create, 4, 120);
        }
    }
}

// Every query over the wall with huge shapes, and a second collapsed instance beside it: none
// meets it (noone is -4, place_meeting 0).
TEST_F(CollapsedWallGameTest, EveryQueryOverACollapsedWallAnswers)
{
    const std::string lo = Num("-1e9"), hi = Num("1e9");
    const std::string create =
        Say("q rectangle ", CallValue("collision_rectangle", {lo, lo, hi, hi, PushInt(1), PushInt(1), PushInt(1)})) +
        Say("q ellipse ", CallValue("collision_ellipse", {lo, lo, hi, hi, PushInt(1), PushInt(1), PushInt(1)})) +
        Say("q circle ", CallValue("collision_circle", {Num("3"), Num("-2"), Num("1e9"), PushInt(1), PushInt(1), PushInt(1)})) +
        Say("q line ", CallValue("collision_line", {Num("-866025403"), Num("500000000"), Num("866025403"), Num("-500000000"), PushInt(1), PushInt(1), PushInt(1)})) +
        Say("q point ", CallValue("collision_point", {Num("0"), Num("0"), PushInt(1), PushInt(1), PushInt(1)})) +
        // The mover drawn as the wall but shifted a pixel: two strips a pixel apart.
        SetNum("self.sprite_index", "1") + SetNum("self.image_xscale", "1e8") + SetNum("self.image_yscale", "1e-40") +
        SetNum("self.image_angle", "30") +
        Say("q place shifted ", CallValue("place_meeting", {Num("1"), Num("0"), PushInt(1)})) +
        Say("q place shifted down ", CallValue("place_meeting", {Num("0"), Num("1"), PushInt(1)}));
    for (const uint32_t flags : {0u, 1u << 27}) {
        SCOPED_TRACE(flags ? "inclusive" : "exclusive");
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(WallGame(create, true, 1e8f, 1e-40f, 30, flags), {"q "}, options);
        for (const std::string& l : run.lines) std::printf("%s\n", l.c_str());
        EXPECT_FALSE(run.timedOut) << run.all;
        const std::vector<std::string> want = {"q rectangle -4", "q ellipse -4", "q circle -4", "q line -4",
                                               "q point -4",     "q place shifted 0", "q place shifted down 0"};
        EXPECT_EQ(run.lines, want) << run.all;
    }
}

}  // namespace
