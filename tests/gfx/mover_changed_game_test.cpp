// Long moves whose mover a skeleton wall's own events change mid-walk: the wall's Animation
// Update or Animation Event grows the mover, shrinks it, turns it, changes its sprite, mask or
// sprite box, makes it a skeleton posed by game code, moves it or destroys it (or the wall).
// Each long move against the same walk written out in game code (or unit calls of the move),
// each move and its reference in rooms of their own, the rows played in two games.
#include <gtest/gtest.h>

#include <algorithm>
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

class MoverChangedByAWallGameTest : public EngineGameTest {
protected:
    MoverChangedByAWallGameTest() : EngineGameTest("/tmp/pw_moverchanged_XXXXXX") {}
};

// The sprites of the game, by index.
enum Sprite : int { kWave, kBox, kSquare, kLow, kFlat, kManual, kPanel };
// The boxes' object, the first of the game.
constexpr int kBlockObject = 0;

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

// One room of the game: its mover walks by `move` each step, the change made as `change`.
struct MoverRoom {
    std::string move;
    bool outside, relay;
    int moverSprite;
    bool posedMover;
    Change change;
};

// The objects and instances of room `k` (ids 100000 + 10k + 1..6), its last room `last`.
// Mover +1 (wearing `moverSprite`, its Animation Update counting in global.mine when
// `posedMover`) says "m room k" and walks by `move` each step from its start; the solid
// skeleton wall +2 ("wave") counts its Animation Updates in global.updates and Animation
// Events in global.keys and runs `change` once. Each step prints where the mover ended and
// the counts; the room ends a step after the one the change is made in, or at step 36 (past
// the wave's event at half a second), and the game with the last room.
//
// A wall's Update runs where its box is brought up to date for a search (once a frame, unless
// it was moved since) and where a pair test with it takes its box. With `relay`, a second
// wall +6 far below the room and the first put each other back where they stand on each
// Update before the change (not on the one that makes it: no wall waits to be posed after
// it), so every test of the walk poses one of them (a place_empty test two): the change is
// made at the `update`-th, after the plain steps of the long move, in the middle of its walk.
// Without it the contact moves make the change at the first search of a frame (a plain step),
// so the walk starts out with the changed mover; move_outside_solid, which starts inside the
// wall, at a pair test with it; move_outside_all only at a frame's own Updates (see Check).
//
// Contact moves start at (20, 100) and end, unchanged, at 314 against a box on the path at
// (330, 100). The wall at (200, 91) scaled 4 holds its arm polygon (x 232..248, y 83..99) just
// above the path: the long move takes it as a candidate whose tests may run game code. Its
// relay's 100th search is at x 120, before the arm: a mover turned there meets it. Boxes at
// (290, 124) below the path and (290, 76) above it are met first by a mover grown down,
// widened or changed: a stale box walks past them.
// Outside moves start at (530, 100) inside the wall's arm polygon scaled 40 (x 520..680,
// y 20..180), over a bar (x 300..760, y 108..124) that the mover's lower half lies in.
void AddMoverRoom(GameDataWriter& w, int k, bool last, const MoverRoom& r)
{
    const int base = 100000 + 10 * k;
    const std::string n = std::to_string(k);
    const std::string end = Call(last ? "game_end" : "room_goto_next");
    const int wallScale = r.outside ? 40 : 4;
    ObjectDef wall = Wearing("obj_wall" + n, kWave, true);
    std::string listing = r.change.listing;  // "@end@" in it: the room's end
    for (size_t at; (at = listing.find("@end@")) != std::string::npos;) listing.replace(at, 5, end);
    const std::string changed = Set("global.changed", 1) + listing;
    const auto nudge = [](int id) { return Call("variable_instance_set", {PushInt(id), PushText("x"), PushInt(200)}); };
    const std::string nudges =
        IfEquals("self.id", base + 2, nudge(base + 6)) + IfEquals("self.id", base + 6, nudge(base + 2));
    const std::string onUpdate = Increment("global.updates") +
                                 (r.change.update > 0 ? IfEquals("global.updates", r.change.update, changed) : "") +
                                 (r.relay ? IfEquals("global.changed", 0, nudges) : "");
    const std::string onKey =
        Increment("global.keys") + (r.change.update == 0 ? IfEquals("global.changed", 0, changed) : "");
    wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall" + n + "_Create_0",
                               Call("skeleton_animation_set", {PushText("wave")}) + Num(wallScale) +
                                   "pop.v.v self.image_xscale\n" + Num(wallScale) + "pop.v.v self.image_yscale\n")},
                   {7, 58, Code(w, "pwl_Object_obj_wall" + n + "_Other_58", onUpdate)},
                   {7, 59, Code(w, "pwl_Object_obj_wall" + n + "_Other_59", onKey)}};
    const int wallObject = w.AddObject(wall);

    const int startX = r.outside ? 530 : 20;
    ObjectDef mover = Wearing("obj_mover" + n, r.moverSprite);
    const std::string step =
        Increment("self.t") + Set("self.x", startX) + Set("self.y", 100) + r.move + SayPlace("m at") +
        SayWith("m updates ", PushVar("global.updates")) + SayWith("m keys ", PushVar("global.keys")) +
        SayWith("m mine ", PushVar("global.mine")) + IfEquals("global.changed", 1, Increment("self.after")) +
        IfEquals("self.after", 2, Set("self.t", 36)) +
        IfEquals("self.t", 36, SayWith("m walls ", CallValue("instance_number", {PushInt(wallObject)})) + end);
    // A sprite's box is the game's: each room starts with the one the sprite was made with.
    const std::string create =
        SayWith("m room ", PushInt(k)) + PushVar("self.id") + "pop.v.v global.mover\n" + Set("global.updates", 0) +
        Set("global.keys", 0) + Set("global.mine", 0) +
        Set("global.changed", 0) + Set("global.gone", 0) + Set("self.t", 0) + Set("self.after", 0) +
        Call("sprite_set_bbox", {PushInt(kManual), PushInt(0), PushInt(0), PushInt(15), PushInt(15)});
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover" + n + "_Create_0", create)},
                    {3, 0, Code(w, "pwl_Object_obj_mover" + n + "_Step_0", step)}};
    if (r.posedMover)
        mover.events.push_back({7, 58, Code(w, "pwl_Object_obj_mover" + n + "_Other_58", Increment("global.mine"))});
    const int moverObject = w.AddObject(mover);

    RoomDef room = SmallRoom({At(moverObject, base + 1, startX, 100)});
    room.name = "room" + n;
    if (r.outside) {
        room.instances.push_back(At(wallObject, base + 2, 200, 100));
        RoomInstanceDef bar = At(kBlockObject, base + 3, 300, 108);
        bar.xscale = 28.75f;
        room.instances.push_back(bar);
    } else {
        room.instances.push_back(At(wallObject, base + 2, 200, 91));
        room.instances.push_back(At(kBlockObject, base + 3, 290, 124));
        room.instances.push_back(At(kBlockObject, base + 4, 290, 76));
        room.instances.push_back(At(kBlockObject, base + 5, 330, 100));
    }
    if (r.relay) room.instances.push_back(At(wallObject, base + 6, 200, 400));
    w.AddRoom(room);
}

// A game of the rooms in turn, with the sprites they wear.
Bytes MoverGame(const std::vector<MoverRoom>& rooms)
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
    w.AddObject(Wearing("obj_block", kBox, true));
    for (size_t k = 0; k < rooms.size(); ++k) {
        AddMoverRoom(w, static_cast<int>(k), k + 1 == rooms.size(), rooms[k]);
        w.header().roomOrder.push_back(static_cast<int>(k));
    }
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
    return Call("variable_instance_set", {PushVar("global.mover"), PushText(var), push});
}

// The moves a row runs.
enum Moves : int {
    kContactSolid = 1,
    kContactAll = 2,
    kOutsideSolid = 4,
    kOutsideAll = 8,
    kContact = kContactSolid | kContactAll,
    kOutside = kOutsideSolid | kOutsideAll,
    kAll = kContact | kOutside
};

// A change the wall's event makes, and the change the outside moves see when it differs.
// `relay` for the contact moves: the change is made mid-walk (see AddMoverRoom). The long move
// is judged against the walk in game code, or against unit calls of the move when `unitCalls`.
struct Row {
    const char* name;
    int moverSprite;
    bool posedMover;
    std::string contact, outside;  // the outside moves take the contact one when empty
    bool onKey = false;            // made in the wall's Animation Event
    int moves = kAll;
    bool relay = true;
    bool unitCalls = false;
    bool apart = false;   // each move and its reference a game of its own (the change ends the game)
    double distance = 300;
    double direction = 0;
    // move_outside_all's room has the relay too: its change is made in the middle of its walk.
    bool outsideRelay = false;
};

// The mover, in a with-block. Its target is taken as an int: a value left as it is would be
// read by its first word, a real's low word, 0, and the block would run over object 0, the
// boxes.
std::string WithMover(const std::string& body)
{
    static int blocks = 0;
    const std::string n = std::to_string(blocks++);
    return PushVar("global.mover") + "conv.v.i\npushenv wend" + n + "\nwbody" + n + ":\n" + body + "popenv wbody" + n +
           "\nwend" + n + ":\n";
}

// The mover destroyed, noted in global.gone.
std::string DestroyTheMover() { return Call("instance_destroy", {PushVar("global.mover")}) + Set("global.gone", 1); }

// Rows the long move got wrong before it took the mover afresh after game code ran, and before
// it left the steps to unit tests while game code waits: the contact moves of each change that
// makes the mover meet a box sooner (the stale box walked past it), the turn (made at another
// place: the long move skipped the searches that pose the relay), the posed skeleton's moves,
// and the contact moves of a mover the event moves (the walk took its box where the event put
// it, with its place where it stood). The outside moves of the other rows are guards (their
// change is made at a plain step), and so are the rows named so.
std::vector<Row> Rows()
{
    return {
        {"Grows", kBox, false, SetMover("image_yscale", Num(3)), ""},
        {"GuardGrowsInTheWallsAnimationEvent", kBox, false, SetMover("image_yscale", Num(3)), "", true, kAll, false},
        {"GuardShrinksInsideTheWall", kBox, false, SetMover("image_yscale", Num(0.25)), ""},
        {"Widens", kBox, false, SetMover("image_xscale", Num(4)), ""},
        {"ChangesItsSprite", kBox, false, SetMover("sprite_index", PushInt(kLow)), SetMover("sprite_index", PushInt(kFlat))},
        {"ChangesItsMask", kBox, false, SetMover("mask_index", PushInt(kLow)), SetMover("mask_index", PushInt(kFlat))},
        {"Turns", kBox, false, SetMover("image_angle", Num(45)), SetMover("image_angle", Num(90))},
        {"ChangesItsSpritesBox", kManual, false,
         Call("sprite_set_bbox", {PushInt(kManual), PushInt(0), PushInt(0), PushInt(15), PushInt(40)}),
         Call("sprite_set_bbox", {PushInt(kManual), PushInt(0), PushInt(0), PushInt(15), PushInt(3)})},
        {"MakesItAPosedSkeleton", kBox, true, SetMover("sprite_index", PushInt(kSquare)), ""},
        {"NineSliceMoverGrows", kPanel, false, SetMover("image_yscale", Num(3)), SetMover("image_yscale", Num(0.25))},
        // The wall gone (the mover destroyed: MoverGone below).
        {"GuardDestroysItself", kBox, false, Call("instance_destroy"), ""},
        // The contact move walks on from its own place, whatever the event does to the
        // mover's: unit calls of the built-in are the reference, not the walk in game code,
        // which walks on from where the event put it. The outside move walks on from where the
        // mover stands, as the walk in game code does (here the event, made in the middle of a
        // test's search, leaves the rest of that search free).
        {"MovesIt", kBox, false, SetMover("x", PushInt(400)) + SetMover("y", PushInt(300)), "", false, kContact, true,
         true},
        {"GuardMovesItOutside", kBox, false, SetMover("x", PushInt(400)) + SetMover("y", PushInt(300)), "", false, kOutside},
    };
}

// Rows whose change takes the mover out of the walk: destroyed (with the wall destroyed or
// deactivated too, or in a with-block of the wall), deactivated, changed into another object,
// or the game ended. Their room ends with the change (the mover's own step may be gone). A
// destroyed mover is free everywhere: the outside walk ends at its next place, the contact
// walk walks on. The same changes on a huge distance (`huge`): each move returns under the
// hang guard where the unit walk ends. Before the outside walk left a destroyed mover to unit
// steps, move_outside_solid of the rows that take the wall out too ended where the restarted
// walk first tested, past the bar it skipped ("long 'm at 759 100', walked 'm at 629 100'");
// the other cases are guards.
std::vector<Row> GoneRows(bool huge)
{
    const std::string end = "@end@";
    const std::string deactivateTheMover = Call("instance_deactivate_object", {PushVar("global.mover")});
    std::vector<Row> rows = {
        {"DestroysTheMover", kBox, false, DestroyTheMover() + end, ""},
        {"DestroysTheMoverInAWithBlock", kBox, false, WithMover(Call("instance_destroy")) + Set("global.gone", 1) + end, ""},
        {"DestroysTheMoverAndItself", kBox, false, Call("instance_destroy") + DestroyTheMover() + end, ""},
        {"DestroysTheMoverAndDeactivatesItself", kBox, false,
         Call("instance_deactivate_object", {PushVar("self.id")}) + DestroyTheMover() + end, ""},
        {"DeactivatesTheMover", kBox, false, deactivateTheMover + end, ""},
        {"DeactivatesTheMoverAndDestroysItself", kBox, false, Call("instance_destroy") + deactivateTheMover + end, ""},
        {"ChangesTheMoversObject", kBox, false, WithMover(Call("instance_change", {PushInt(kBlockObject), PushInt(0)})) + end,
         ""},
        {"EndsTheGame", kBox, false, Call("game_end"), ""},
        {"DestroysTheMoverAndEndsTheGame", kBox, false, DestroyTheMover() + Call("game_end"), ""},
    };
    for (Row& r : rows) {
        r.apart = r.contact.find("game_end") != std::string::npos;
        if (huge) r.distance = 1e9;
    }
    return rows;
}

// The rows of GoneRows on both distances whose game goes on after the change, that `keep`
// takes, each as `made` makes it.
template <class Keep, class Made>
std::vector<Row> GoneRowsWhere(Keep keep, Made made)
{
    std::vector<Row> rows;
    for (const bool huge : {false, true})
        for (Row r : GoneRows(huge))
            if (!r.apart && keep(r)) {
                made(&r);
                rows.push_back(r);
            }
    return rows;
}

// move_outside_all's walk with the mover taken out of it in the middle, after its plain steps.
// Before the outside walk left a destroyed mover to unit steps, the rows that take the wall out
// too ended where the restarted walk first tested, past the bar it skipped ("long 'm at 759
// 100', walked 'm at 631 100'").
std::vector<Row> OutsideAllGoneRows()
{
    return GoneRowsWhere([](const Row&) { return true; }, [](Row* r) {
        r->moves = kOutsideAll;
        r->outsideRelay = true;
    });
}

// A destroyed mover's contact walk at `direction`: each coordinate walks on in its own floats
// until the step leaves both where they stand.
std::vector<Row> TurnedGoneRows(double direction)
{
    return GoneRowsWhere([](const Row& r) { return r.contact.find("global.gone") != std::string::npos; },
                         [direction](Row* r) {
                             r->moves = kContact;
                             r->direction = direction;
                         });
}

// The lines of each room, by the "m room" line that starts it.
std::vector<std::vector<std::string>> ByRoom(const std::vector<std::string>& lines)
{
    std::vector<std::vector<std::string>> rooms;
    for (const std::string& line : lines) {
        if (line.rfind("m room ", 0) == 0) rooms.emplace_back();
        else if (!rooms.empty()) rooms.back().push_back(line);
    }
    return rooms;
}

// A group of rows played in one game: each move of a row in a room of its own, then its
// reference in the next.
struct Group {
    const char* name;
    std::vector<Row> rows;
};

class MoverChangedGame : public MoverChangedByAWallGameTest, public ::testing::WithParamInterface<Group> {
protected:
    // Each of the rows' moves: the long move ends where its reference ends, after the same
    // tests of the wall and of the mover, every step of the room.
    void Check(const Group& g)
    {
        // The wall's Update that changes the mover. move_outside_all's tests (place_empty) pose
        // the wall only at the frame's own Updates here, two a step, so at the 100th it would
        // never change: it changes at the second, the move's first test. A place_empty search
        // ends at the first instance the mover touches, and here the bar, which the mover lies
        // in all along the wall, comes before the wall, so no test takes the wall's box; a
        // place_free test does. With the relay a place_empty test poses the two walls, and the
        // 200th Update comes after the plain steps, as the others' 100th does.
        const int contactAt = 100, outsideAt = 100, outsideAllAt = 2, outsideAllRelayedAt = 200;
        const struct {
            const char* fn;
            int bit;
        } moves[] = {{"move_contact_solid", kContactSolid},
                     {"move_contact_all", kContactAll},
                     {"move_outside_solid", kOutsideSolid},
                     {"move_outside_all", kOutsideAll}};
        std::vector<MoverRoom> rooms;
        std::vector<std::string> names;
        std::vector<bool> apart;
        for (const Row& r : g.rows)
            for (const auto& [fn, bit] : moves) {
                if (!(r.moves & bit)) continue;
                const bool outside = bit & kOutside;
                const Change change{outside && !r.outside.empty() ? r.outside : r.contact,
                                    r.onKey                                  ? 0
                                    : bit == kOutsideAll && !r.outsideRelay ? outsideAllAt
                                    : bit == kOutsideAll                     ? outsideAllRelayedAt
                                    : outside                                ? outsideAt
                                                                             : contactAt};
                const bool relay = r.relay && (!outside || r.outsideRelay);
                const int count = static_cast<int>(r.distance);
                // A destroyed mover's contact walk that stands before its distance runs out is
                // walked in game code up to the change only.
                Place stand{20, 100};
                const bool stands = StandFrom(&stand, StepAt(r.direction), count) < count;
                const std::string reference = r.unitCalls ? UnitCalls(fn, r.direction, count)
                                                          : WalkedInGameCode(fn, count, r.direction,
                                                                             !outside && stands ? &stand : nullptr);
                const std::string move = Call(fn, {Num(r.direction), Num(r.distance)});
                rooms.push_back({move, outside, relay, r.moverSprite, r.posedMover, change});
                rooms.push_back({reference, outside, relay, r.moverSprite, r.posedMover, change});
                char at[64];
                std::snprintf(at, sizeof at, " at %g, %g", r.direction, r.distance);
                names.push_back(std::string(r.name) + ", " + fn + at);
                apart.push_back(r.apart);
            }
        // A hang guard: a room is a few frames (the event row's half a second of them).
        const EngineRunOptions options = Guarded(120, 400);
        // The rows whose change ends the game are played a room a game, the others together.
        std::vector<std::vector<std::string>> seen(rooms.size());
        std::vector<MoverRoom> together;
        std::vector<size_t> at;
        for (size_t i = 0; i < rooms.size(); ++i) {
            if (!apart[i / 2]) {
                together.push_back(rooms[i]);
                at.push_back(i);
                continue;
            }
            const EngineOutcome out = Play(MoverGame({rooms[i]}), {"m "}, options);
            EXPECT_FALSE(out.timedOut) << names[i / 2];
            EXPECT_EQ(out.status, 0) << out.all;
            const std::vector<std::vector<std::string>> one = ByRoom(out.lines);
            ASSERT_EQ(one.size(), 1u) << names[i / 2] << ": " << out.all;
            seen[i] = one[0];
        }
        if (!together.empty()) {
            const EngineOutcome out = Play(MoverGame(together), {"m "}, options);
            EXPECT_FALSE(out.timedOut);
            EXPECT_EQ(out.status, 0) << out.all;
            const std::vector<std::vector<std::string>> byRoom = ByRoom(out.lines);
            ASSERT_EQ(byRoom.size(), together.size()) << out.all;
            for (size_t k = 0; k < at.size(); ++k) seen[at[k]] = byRoom[k];
        }
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(FirstDifference(seen[2 * i], seen[2 * i + 1]), "") << names[i];
    }
};

TEST_P(MoverChangedGame, EndsWhereTheReferenceEnds) { Check(GetParam()); }

std::string GroupName(const ::testing::TestParamInfo<Group>& info) { return info.param.name; }

// Two games of every other row, about as long; the rows that take the mover out of the walk,
// on the rows' distance and on a huge one.
std::vector<Group> Groups()
{
    std::vector<Row> rows = Rows();
    Group a{"OddRows", {}}, b{"EvenRows", {}};
    for (size_t i = 0; i < rows.size(); ++i) (i % 2 ? b : a).rows.push_back(rows[i]);
    return {a,
            b,
            {"MoverGone", GoneRows(false)},
            {"MoverGoneHugeMoves", GoneRows(true)},
            {"MoverGoneMidWalkOutsideAll", OutsideAllGoneRows()},
            {"MoverGoneWalkingUp", TurnedGoneRows(90)},
            {"MoverGoneWalkingLeft", TurnedGoneRows(180)},
            {"MoverGoneWalkingUpRight", TurnedGoneRows(45)},
            {"MoverGoneWalkingUpLeft", TurnedGoneRows(137)}};
}

INSTANTIATE_TEST_SUITE_P(MoverChangedByAWallGameTest, MoverChangedGame, ::testing::ValuesIn(Groups()), GroupName);

}  // namespace
