// Review probes: moves and collision queries against a wall drawn 1e8 wide and 1e-40 high and
// turned, whose v lies inside its mask only where the turned sum is exactly nought (the
// origin's row, empty): the wall meets nothing, so every move ends where it ends in a room
// without the wall, and where as many unit calls end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "world/sprite_objects.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class CollapsedWallProbeGameTest : public EngineGameTest {
protected:
    CollapsedWallProbeGameTest() : EngineGameTest("/tmp/pw_collapsed_probe_XXXXXX") {}
};

std::string Num(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }
std::string SetNum(const std::string& var, const std::string& v) { return Num(v) + "pop.v.v " + var + "\n"; }

// Object 0 the mover (sprite 0, a box), object 1 the wall (sprite 1: a box whose origin's row,
// its top one, is empty), placed at (0, 0) with `xs`, `ys` and `angle` when `wall`.
Bytes WallGame(const std::string& create, bool wall, float xs, float ys, float angle, uint32_t flags = 0)
{
    GameDataWriter w;
    w.options().flags |= flags;
    w.AddSprite(Box());
    SpriteDef thin = Box();
    thin.name = "spr_thin";
    thin.masks = {std::vector<uint8_t>(16 * 16, 1)};
    for (int i = 0; i < 16; ++i) thin.masks[0][static_cast<size_t>(i)] = 0;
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

struct MoveRow {
    const char* label;
    const char* x;
    const char* y;
    const char* fn;
    const char* dir;
};

// Along the wall's strip (direction 30 for a wall turned 30), across it, and back along it,
// starting with the mover's box on the strip.
const MoveRow kMoves[] = {
    {"contact along", "-8", "-8", "move_contact_solid", "30"},
    {"contact back along", "-8", "-8", "move_contact_all", "210"},
    {"contact across", "-8", "-60", "move_contact_solid", "300"},
    {"outside along", "-8", "-8", "move_outside_solid", "30"},
    {"outside across", "-8", "-8", "move_outside_all", "120"},
    {"contact right", "-200", "-8", "move_contact_solid", "0"},
};

TEST_F(CollapsedWallProbeGameTest, Probe_MovesAgainstACollapsedWallEndWhereUnitCallsEnd)
{
    for (const uint32_t flags : {0u, 1u << 27}) {
        SCOPED_TRACE(flags ? "inclusive" : "exclusive");
        std::string create;
        for (const MoveRow& m : kMoves) create += AgainstUnits(m.label, m.x, m.y, m.fn, m.dir, 300);
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(WallGame(create, true, 1e8f, 1e-40f, 30, flags), {"long_", "unit_"}, options);
        EXPECT_FALSE(run.timedOut) << run.all;
        ASSERT_EQ(run.lines.size(), 2 * std::size(kMoves)) << run.all;
        for (size_t k = 0; k + 1 < run.lines.size(); k += 2) {
            const std::string& a = run.lines[k];
            const std::string& b = run.lines[k + 1];
            std::printf("%s | %s\n", a.c_str(), b.c_str());
            EXPECT_EQ(a.substr(5), b.substr(5)) << a << " against " << b;
        }
    }
}

// A huge contact move along the strip: with the wall it must end where it ends without it.
TEST_F(CollapsedWallProbeGameTest, Probe_HugeMoveAlongACollapsedWallEndsAsInAnEmptyRoom)
{
    const struct {
        const char* label;
        const char* fn;
        const char* dir;
    } rows[] = {{"contact solid along", "move_contact_solid", "30"}, {"contact all back along", "move_contact_all", "210"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create =
            SetNum("self.x", "-8") + SetNum("self.y", "-8") + Call(r.fn, {Num(r.dir), Num("2147483648")}) + Where("end ");
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome open = Play(WallGame(create, false, 1, 1, 0), {"end "}, options);
        const EngineOutcome walled = Play(WallGame(create, true, 1e8f, 1e-40f, 30), {"end "}, options);
        std::printf("%s: open %s (timed out %d), walled %s (timed out %d)\n", r.label,
                    open.lines.empty() ? "(none)" : open.lines[0].c_str(), open.timedOut,
                    walled.lines.empty() ? "(none)" : walled.lines[0].c_str(), walled.timedOut);
        EXPECT_FALSE(open.timedOut);
        EXPECT_FALSE(walled.timedOut);
        EXPECT_EQ(walled.lines, open.lines);
    }
}

// Every query over the wall with huge shapes, and a second collapsed instance beside it: none
// meets it (noone is -4, place_meeting 0).
TEST_F(CollapsedWallProbeGameTest, Probe_EveryQueryOverACollapsedWallAnswers)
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
