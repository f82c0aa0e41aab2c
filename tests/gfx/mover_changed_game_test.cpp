// Long moves whose mover a skeleton wall's own events change mid-walk: the wall's Animation
// Update or Animation Event grows the mover, shrinks it, turns it, changes its sprite, mask or
// sprite box, makes it a skeleton posed by game code, moves it or destroys it (or the wall).
// Each long move against the same walk written out in game code, one test a place.
#include <gtest/gtest.h>

#include <algorithm>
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

class MoverChangedByAWallGameTest : public EngineGameTest {
protected:
    MoverChangedByAWallGameTest() : EngineGameTest("/tmp/pw_moverchanged_XXXXXX") {}
};

// The sprites of the game, by index.
enum Sprite : int { kWave, kBox, kSquare, kLow, kFlat, kManual, kPanel };

// A 16 x 16 box (precise), written in the layout that carries nine slices.
SpriteDef Square16(const char* name)
{
    SpriteDef s = Box();
    s.name = name;
    s.versioned = true;
    s.version = 3;
    return s;
}

// How the wall's event changes the mover: the listing run once, in the wall's Animation
// Update at its `update`-th run, or in its first Animation Event when `update` is 0.
struct Change {
    std::string listing;
    int update;
};

// Mover 100001 (object 1, wearing `moverSprite`, its Animation Update counting in global.mine
// when `posedMover`) walks by `move` each step from its start; the solid skeleton wall 100002
// (object 0, "wave") counts its Animation Updates in global.updates and Animation Events in
// global.keys and runs `change` once. Each step prints where the mover ended and the counts;
// the game ends a step after the one the change is made in, or at step 36 (past the wave's
// event at half a second).
//
// A wall's Update runs where its box is brought up to date for a search: once a frame, unless
// it was moved since. With `relay`, a second wall 100006 far below the room and the first put
// each other back where they stand on each Update until the change, so every search of the
// walk poses one of them: the change is made at the `update`-th search, after the plain steps
// of the long move, in the middle of its walk. Without it the change is made at the first
// search of a frame (a plain step), so the walk starts out with the changed mover.
//
// Contact moves start at (20, 100) and end, unchanged, at 314 against a box on the path at
// (330, 100). The wall at (200, 91) scaled 4 holds its arm polygon (x 232..248, y 83..99) just
// above the path: the long move takes it as a candidate whose tests may run game code and
// tests each step its entry is near, but its relay's 100th search is at x 245 (the walk in
// game code's at x 120: the long move skips searches the unit walk makes). Boxes at
// (290, 124) below the path and (290, 76) above it are met first by a mover grown down,
// widened or changed: a stale box walks past them.
// Outside moves start at (530, 100) inside the wall's arm polygon scaled 40 (x 520..680,
// y 20..180), over a bar (x 300..760, y 108..124) that the mover's lower half lies in.
Bytes MoverGame(const std::string& move, bool outside, bool relay, int moverSprite, bool posedMover, const Change& change)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_wave", kJson));
    w.AddSprite(Square16("spr_box"));
    w.AddSprite(SkeletonSprite("spr_square", kSquareJson));
    SpriteDef low = Square16("spr_low");  // its box 16 below the origin
    low.yOrigin = -16;
    w.AddSprite(low);
    SpriteDef flat = Square16("spr_flat");  // only its top 4 rows solid
    flat.bboxBottom = 3;
    flat.masks = {std::vector<uint8_t>(16 * 16, 0)};
    std::fill(flat.masks[0].begin(), flat.masks[0].begin() + 16 * 4, 1);
    w.AddSprite(flat);
    SpriteDef manual = Square16("spr_manual");  // a rectangle whose box game code sets
    manual.collisionKind = 0;
    manual.bboxMode = 2;
    w.AddSprite(manual);
    SpriteDef panel = Square16("spr_panel");
    NineSliceDef n;
    n.left = n.top = n.right = n.bottom = 4;
    panel.nineSlice = n;
    w.AddSprite(panel);

    const int wallScale = outside ? 40 : 4;
    ObjectDef wall = Wearing("obj_wall", kWave, true);
    const std::string changed = Set("global.changed", 1) + change.listing;
    const auto nudge = [](int id) { return Call("variable_instance_set", {PushInt(id), PushText("x"), PushInt(200)}); };
    const std::string nudges = IfEquals("self.id", 100002, nudge(100006)) + IfEquals("self.id", 100006, nudge(100002));
    const std::string onUpdate = Increment("global.updates") + (relay ? IfEquals("global.changed", 0, nudges) : "") +
                                 (change.update > 0 ? IfEquals("global.updates", change.update, changed) : "");
    const std::string onKey =
        Increment("global.keys") + (change.update == 0 ? IfEquals("global.changed", 0, changed) : "");
    wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0",
                               Call("skeleton_animation_set", {PushText("wave")}) + Num(wallScale) +
                                   "pop.v.v self.image_xscale\n" + Num(wallScale) + "pop.v.v self.image_yscale\n")},
                   {7, 58, Code(w, "pwl_Object_obj_wall_Other_58", onUpdate)},
                   {7, 59, Code(w, "pwl_Object_obj_wall_Other_59", onKey)}};
    w.AddObject(wall);

    const int startX = outside ? 530 : 20;
    ObjectDef mover = Wearing("obj_mover", moverSprite);
    const std::string step =
        Increment("self.t") + Set("self.x", startX) + Set("self.y", 100) + move + SayPlace("m at") +
        SayWith("m updates ", PushVar("global.updates")) + SayWith("m keys ", PushVar("global.keys")) +
        SayWith("m mine ", PushVar("global.mine")) + IfEquals("global.changed", 1, Increment("self.after")) +
        IfEquals("self.after", 2, Set("self.t", 36)) + IfEquals("self.t", 36, SayWith("m walls ", CallValue("instance_number", {PushInt(0)})) + Call("game_end"));
    const std::string create = Set("global.updates", 0) + Set("global.keys", 0) + Set("global.mine", 0) +
                               Set("global.changed", 0) + Set("self.t", 0) + Set("self.after", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create)},
                    {3, 0, Code(w, "pwl_Object_obj_mover_Step_0", step)}};
    if (posedMover) mover.events.push_back({7, 58, Code(w, "pwl_Object_obj_mover_Other_58", Increment("global.mine"))});
    w.AddObject(mover);
    w.AddObject(Wearing("obj_block", kBox, true));

    RoomDef room = SmallRoom({At(1, 100001, startX, 100)});
    if (outside) {
        room.instances.push_back(At(0, 100002, 200, 100));
        RoomInstanceDef bar = At(2, 100003, 300, 108);
        bar.xscale = 28.75f;
        room.instances.push_back(bar);
    } else {
        room.instances.push_back(At(0, 100002, 200, 91));
        room.instances.push_back(At(2, 100003, 290, 124));
        room.instances.push_back(At(2, 100004, 290, 76));
        room.instances.push_back(At(2, 100005, 330, 100));
    }
    if (relay) room.instances.push_back(At(0, 100006, 200, 400));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// The first line where the long move's game and the walked one differ, both sides.
std::string FirstDifference(const std::vector<std::string>& once, const std::vector<std::string>& walked)
{
    for (size_t i = 0; i < std::max(once.size(), walked.size()); ++i) {
        const std::string a = i < once.size() ? once[i] : "(none)", b = i < walked.size() ? walked[i] : "(none)";
        if (a != b) return "line " + std::to_string(i) + ": long '" + a + "', walked '" + b + "'";
    }
    return "";
}

std::string SetMover(const char* var, const std::string& push)
{
    return Call("variable_instance_set", {PushInt(100001), PushText(var), push});
}

// The moves a row runs.
enum Moves : int { kContact = 1, kOutside = 2, kAll = 3 };

// A change the wall's event makes, and the change the outside moves see when it differs.
// `relay` for the contact moves: the change is made mid-walk (see MoverGame).
struct Row {
    const char* name;
    int moverSprite;
    bool posedMover;
    std::string contact, outside;  // the outside moves take the contact one when empty
    bool onKey = false;            // made in the wall's Animation Event
    int moves = kAll;
    bool relay = true;
};

// Rows the long move got wrong before it took the mover afresh after game code ran: the contact
// moves of each change that makes the mover meet a box sooner (before: the stale box walked
// past it, "long 'm at 314 100', walked 'm at 274 100'"), and the posed skeleton's outside move
// ("long 'm mine 190', walked 'm mine 133'"). The outside moves of the other rows are guards
// (their change is made at a plain step), and so are the rows named so.
std::vector<Row> Rows()
{
    return {
        {"Grows", kBox, false, SetMover("image_yscale", Num(3)), ""},
        {"GuardGrowsInTheWallsAnimationEvent", kBox, false, SetMover("image_yscale", Num(3)), "", true, kAll, false},
        {"GuardShrinksInsideTheWall", kBox, false, SetMover("image_yscale", Num(0.25)), ""},
        {"Widens", kBox, false, SetMover("image_xscale", Num(4)), ""},
        {"ChangesItsSprite", kBox, false, SetMover("sprite_index", PushInt(kLow)), SetMover("sprite_index", PushInt(kFlat))},
        {"ChangesItsMask", kBox, false, SetMover("mask_index", PushInt(kLow)), SetMover("mask_index", PushInt(kFlat))},
        {"GuardTurns", kBox, false, SetMover("image_angle", Num(45)), SetMover("image_angle", Num(90)), false, kOutside},
        {"ChangesItsSpritesBox", kManual, false,
         Call("sprite_set_bbox", {PushInt(kManual), PushInt(0), PushInt(0), PushInt(15), PushInt(40)}),
         Call("sprite_set_bbox", {PushInt(kManual), PushInt(0), PushInt(0), PushInt(15), PushInt(3)})},
        {"MakesItAPosedSkeleton", kBox, true, SetMover("sprite_index", PushInt(kSquare)), "", false, kOutside},
        {"NineSliceMoverGrows", kPanel, false, SetMover("image_yscale", Num(3)), SetMover("image_yscale", Num(0.25))},
        // With the mover gone nothing else ends the game.
        {"GuardDestroysTheMover", kBox, false, Call("instance_destroy", {PushInt(100001)}) + Call("game_end"), ""},
        {"GuardDestroysItself", kBox, false, Call("instance_destroy"), ""},
    };
}

// Rows the walk in game code does not yet stand for (see the open suite below).
std::vector<Row> OpenRows()
{
    return {
        {"MakesItAPosedSkeleton", kBox, true, SetMover("sprite_index", PushInt(kSquare)), "", false, kContact},
        {"MovesIt", kBox, false, SetMover("x", PushInt(400)) + SetMover("y", PushInt(300)), ""},
        {"Turns", kBox, false, SetMover("image_angle", Num(45)), "", false, kContact},
    };
}

class MoverChangedRow : public MoverChangedByAWallGameTest, public ::testing::WithParamInterface<Row> {
protected:
    // Each of the row's moves: the long move ends where the walk in game code ends, after the
    // same tests of the wall and of the mover, every step of the game.
    void Check(const Row& r)
    {
        const int contactAt = 100, outsideAt = 100;  // the wall's Update that changes the mover
        const char* const moves[] = {"move_contact_solid", "move_contact_all", "move_outside_solid",
                                     "move_outside_all"};
        for (const char* fn : moves) {
            const bool outside = std::string(fn).find("outside") != std::string::npos;
            if (!(r.moves & (outside ? kOutside : kContact))) continue;
            SCOPED_TRACE(fn);
            const Change change{outside && !r.outside.empty() ? r.outside : r.contact,
                                r.onKey ? 0 : outside ? outsideAt : contactAt};
            const bool relay = r.relay && !outside;
            EngineRunOptions options;
            // A hang guard: a game is a few frames (the event row half a second of them).
#if defined(__SANITIZE_ADDRESS__)
            options.timeLimitSeconds = 300;
#else
            options.timeLimitSeconds = 90;
#endif
            const EngineOutcome walked = Play(
                MoverGame(WalkedInGameCode(fn, 300), outside, relay, r.moverSprite, r.posedMover, change), {"m "}, options);
            const EngineOutcome once = Play(
                MoverGame(Call(fn, {Num(0), Num(300)}), outside, relay, r.moverSprite, r.posedMover, change), {"m "}, options);
            EXPECT_FALSE(walked.timedOut);
            EXPECT_FALSE(once.timedOut);
            EXPECT_EQ(walked.status, 0) << walked.all;
            EXPECT_EQ(once.status, 0) << once.all;
            EXPECT_EQ(FirstDifference(once.lines, walked.lines), "");
        }
    }
};

TEST_P(MoverChangedRow, EndsWhereTheWalkInGameCodeEnds) { Check(GetParam()); }

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(MoverChangedByAWallGameTest, MoverChangedRow, ::testing::ValuesIn(Rows()), RowName);

// Open: on the engine with the mover taken afresh these still differ from the walk in game
// code. A posed skeleton mover's contact_all: "line 3: long 'm mine 83', walked 'm mine 208'"
// (its own Update runs at each search that places it, and the long move searches otherwise).
// Moved by the event: the move's tests put the mover back where the walk left it, while the
// walk in game code walks on from where the event put it ("long 'm at 320 100', walked
// 'm at 602 300'"): the reference is not the unit walk there. Turned, the contact moves:
// "long 'm at 243 100', walked 'm at 211 100'": the long move skips the searches between x 85
// and 211 that pose the relay's walls in the unit walk, so it turns the mover past the wall's
// arm instead of before it.
class MoverChangedOpenRow : public MoverChangedRow {};

TEST_P(MoverChangedOpenRow, EndsWhereTheWalkInGameCodeEnds) { Check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(DISABLED_MoverChangedByAWallGameTest, MoverChangedOpenRow, ::testing::ValuesIn(OpenRows()), RowName);

}  // namespace
