// Long moves against skeleton walls whose own events change them while the walk reads their
// polygons, and of skeletons whose polygons pass an int's reach: each long move against unit
// calls, under a hang guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

struct WallRow;

class SkeletonWallMovesGameTest : public EngineGameTest {
protected:
    SkeletonWallMovesGameTest() : EngineGameTest("/tmp/pw_skelwall_XXXXXX") {}
    void ExpectWallRowsAgree(const std::vector<WallRow>& rows, bool everyMove);

    // Plays the game `game` makes of a step's moves: `walk` (named `what`), then fn(0, 300) at
    // once, each under a hang guard. Both end cleanly and print the same lines.
    void ExpectOnceAgrees(const std::function<Bytes(const std::string& move)>& game, const std::string& walk,
                          const char* what, const char* fn)
    {
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome walked = Play(game(walk), {"m "}, options);
        const EngineOutcome once = Play(game(Call(fn, {Num(0), Num(300)})), {"m "}, options);
        EXPECT_FALSE(walked.timedOut);
        EXPECT_FALSE(once.timedOut);
        EXPECT_EQ(walked.status, 0) << walked.all;
        EXPECT_EQ(once.status, 0) << once.all;
        EXPECT_EQ(once.lines, walked.lines) << "long:\n" << once.all << "\n" << what << ":\n" << walked.all;
    }
};

// Outside moves start inside the wall's arm polygon scaled 40 (x 520..680 about y 100), contact
// moves left of it: what the wall's create event adds for `fn`, and where the mover starts.
bool Outside(const char* fn) { return std::string(fn).find("outside") != std::string::npos; }
std::string GrownFor(const char* fn)
{
    return Outside(fn) ? Num(40) + "pop.v.v self.image_xscale\n" + Num(40) + "pop.v.v self.image_yscale\n" : "";
}
int StartXFor(const char* fn) { return Outside(fn) ? 530 : 20; }

// A skeleton wall playing `animation` whose event `event` (of the Other kind) counts in
// global.events and then runs `onEvent`; a box mover that each step moves from (20, 100) by
// `move`. At step 120 the game prints the count, where the mover stands and whether the wall
// is still there.
Bytes WallGame(const std::string& move, const std::string& animation, int event, const std::string& onEvent,
               const std::string& wallCreate = "", int startX = 20)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_wave", kJson));
    w.AddSprite(Box());
    w.AddSprite(SkeletonSprite("spr_square", kSquareJson));
    ObjectDef wall = Wearing("obj_wall", 0, true);
    wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0", Call("skeleton_animation_set", {PushText(animation)}) + wallCreate)},
                   {7, event, Code(w, "pwl_Object_obj_wall_Other_" + std::to_string(event), Increment("global.events") + onEvent)}};
    w.AddObject(wall);
    ObjectDef mover = Wearing("obj_mover", 1);
    const std::string step = Increment("self.t") + Set("self.x", startX) + Set("self.y", 100) + move +
                             IfEquals("self.t", 120, SayWith("m events ", PushVar("global.events")) + SayPlace("m at") +
                                                         SayWith("m walls ", CallValue("instance_number", {PushInt(0)})) +
                                                         Call("game_end"));
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", Set("global.events", 0) + Set("self.t", 0))},
                    {3, 0, Code(w, "pwl_Object_obj_mover_Step_0", step)}};
    w.AddObject(mover);
    w.AddRoom(SmallRoom({At(1, 100001, 20, 100), At(0, 100002, 200, 100)}));
    w.header().roomOrder = {0};
    return w.Build();
}

struct WallRow {
    const char* label;
    const char* animation;
    int event;
    std::string onEvent;
    std::string wallCreate;
};

// Each row against each contact and outside move (or, to keep the table quick, the row's own
// one of them in turn): the long move and unit calls agree on where the mover ends, on the
// events and on the walls left.
void SkeletonWallMovesGameTest::ExpectWallRowsAgree(const std::vector<WallRow>& rows, bool everyMove)
{
    const char* const moves[] = {"move_contact_solid", "move_outside_solid", "move_contact_all", "move_outside_all"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const WallRow& r = rows[i];
        for (size_t m = 0; m < std::size(moves); ++m) {
            if (!everyMove && m != i % std::size(moves)) continue;
            const char* fn = moves[m];
            SCOPED_TRACE(std::string(r.label) + " " + fn);
            const auto game = [&](const std::string& move) {
                return WallGame(move, r.animation, r.event, r.onEvent, r.wallCreate + GrownFor(fn), StartXFor(fn));
            };
            ExpectOnceAgrees(game, UnitCalls(fn, 0, 300), "unit", fn);
        }
    }
}

// The wall changes itself inside its own events while a mover walks to it.
TEST_F(SkeletonWallMovesGameTest, AWallChangedInsideItsOwnEventsAgreesWithUnitCalls)
{
    const std::vector<WallRow> rows = {
        {"destroys itself", "wave", 59, Call("instance_destroy"), ""},
        {"turns into a box", "wave", 59, Set("self.sprite_index", 1), ""},
        {"turns into another skeleton", "wave", 59, Set("self.sprite_index", 2), ""},
        {"moves aside", "wave", 59, Set("self.y", 400), ""},
        {"moves nearer", "wave", 59, Set("self.x", 120), ""},
        {"drops its polygon", "wave", 59, Call("skeleton_attachment_set", {PushText("hit"), PushInt(-1)}), ""},
        {"changes animation", "wave", 59, Call("skeleton_animation_set", {PushText("spin")}), ""},
        // With the mover gone nothing else ends the game: the wall reports and ends it.
        {"destroys the mover", "wave", 59,
         Call("instance_destroy", {PushInt(100001)}) + SayWith("m mover gone, events ", PushVar("global.events")) +
             Call("game_end"), ""},
        {"paused", "wave", 59, "", Set("self.image_speed", 0)},
        {"reversed", "wave", 59, "", Set("self.image_speed", -1)},
        {"fast", "wave", 59, "", Set("self.image_speed", 7)},
        {"end event destroys", "wave", 7, Call("instance_destroy"), ""},
        {"end event turns into a box", "wave", 7, Set("self.sprite_index", 1), ""},
        {"end event moves aside", "spin", 7, Set("self.y", 400), ""},
        {"update destroys", "wave", 58, IfEquals("global.events", 30, Call("instance_destroy")), ""},
        {"update turns into a box", "spin", 58, IfEquals("global.events", 30, Set("self.sprite_index", 1)), ""},
    };
    ExpectWallRowsAgree(rows, false);
}

// A skeleton wall (sprite 0 playing "wave", solid) whose events `wallEvents` (Other kind) count
// in global.events and then run `wallOn`, and a mover wearing `moverSprite` (1 a box, 0 the
// wave skeleton, 2 the square one) whose events `moverEvents` count in global.mine and run
// `moverOn`; each step the mover walks from (startX, 100) by `move`. At step 120 the game
// prints both counts, where the mover stands and how many walls are left.
Bytes EventWallGame(const std::string& move, const std::vector<int>& wallEvents, const std::string& wallOn,
                    int moverSprite, const std::vector<int>& moverEvents, const std::string& moverOn,
                    const std::string& wallCreate, int startX)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_wave", kJson));
    w.AddSprite(Box());
    w.AddSprite(SkeletonSprite("spr_square", kSquareJson));
    ObjectDef wall = Wearing("obj_wall", 0, true);
    wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0", Call("skeleton_animation_set", {PushText("wave")}) + wallCreate)}};
    for (int e : wallEvents)
        wall.events.push_back({7, e, Code(w, "pwl_Object_obj_wall_Other_" + std::to_string(e), Increment("global.events") + wallOn)});
    w.AddObject(wall);
    ObjectDef mover = Wearing("obj_mover", moverSprite);
    const std::string step = Increment("self.t") + Set("self.x", startX) + Set("self.y", 100) + move +
                             IfEquals("self.t", 120, SayWith("m events ", PushVar("global.events")) +
                                                         SayWith("m mover events ", PushVar("global.mine")) + SayPlace("m at") +
                                                         SayWith("m walls ", CallValue("instance_number", {PushInt(0)})) +
                                                         Call("game_end"));
    const std::string create = Set("global.events", 0) + Set("global.mine", 0) + Set("self.t", 0) +
                               (moverSprite == 0 ? Call("skeleton_animation_set", {PushText("wave")}) : "");
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", create)},
                    {3, 0, Code(w, "pwl_Object_obj_mover_Step_0", step)}};
    for (int e : moverEvents)
        mover.events.push_back({7, e, Code(w, "pwl_Object_obj_mover_Other_" + std::to_string(e), Increment("global.mine") + moverOn)});
    w.AddObject(mover);
    w.AddRoom(SmallRoom({At(1, 100001, 20, 100), At(0, 100002, 200, 100)}));
    w.header().roomOrder = {0};
    return w.Build();
}

// A skeleton wall or mover whose own Animation Update or Animation Event changes the world
// while a long move reads the wall's polygons: every owned pose runs the Update event and the
// first one at a new frame the Event, so the long move must pose each skeleton exactly where
// and when its walk of unit steps tests it. Each long move against the same walk written out
// in game code: the same counts of events, the same walls left, the same end.
// A suite of its own: its games take minutes, so CTest runs it beside the others.
class SkeletonWallEventsGameTest : public SkeletonWallMovesGameTest {};

TEST_F(SkeletonWallEventsGameTest, SkeletonsChangedInTheirOwnAnimationEventsAgreeWithTheWalkOfUnitSteps)
{
    const std::string makeWalls = Call("instance_create_depth", {PushInt(150), PushInt(100), PushInt(0), PushInt(0)}) +
                                  Call("instance_create_depth", {PushInt(170), PushInt(100), PushInt(0), PushInt(0)});
    const std::string destroy = Call("instance_destroy");
    const std::string toBox = Set("self.sprite_index", 1);
    const std::string dropPolygon = Call("skeleton_attachment_set", {PushText("hit"), PushInt(-1)});
    // The Update event runs at every test: its change is made once, at the 30th event.
    const auto once = [](const std::string& body) { return IfEquals("global.events", 30, body); };
    const auto onceMine = [](const std::string& body) { return IfEquals("global.mine", 3, body); };
    const struct {
        const char* label;
        std::vector<int> wallEvents;
        std::string wallOn;
        int moverSprite;
        std::vector<int> moverEvents;
        std::string moverOn;
        std::string wallCreate = "";
    } rows[] = {
        {"event makes walls", {59}, makeWalls, 1, {}, ""},
        {"event destroys", {59}, destroy, 1, {}, ""},
        {"event turns into a box", {59}, toBox, 1, {}, ""},
        {"update makes walls", {58}, once(makeWalls), 1, {}, ""},
        {"update destroys", {58}, once(destroy), 1, {}, ""},
        {"update turns into a box", {58}, once(toBox), 1, {}, ""},
        {"update drops its polygon", {58}, once(dropPolygon), 1, {}, ""},
        {"both make walls", {58, 59}, once(makeWalls), 1, {}, ""},
        {"both destroy", {58, 59}, once(destroy), 1, {}, ""},
        {"both turn into a box", {58, 59}, once(toBox), 1, {}, ""},
        {"masked wall, event makes walls", {59}, makeWalls, 1, {}, "", Set("self.mask_index", 1)},
        {"masked wall, update destroys", {58}, once(destroy), 1, {}, "", Set("self.mask_index", 1)},
        {"skeleton mover, event makes walls", {59}, makeWalls, 2, {}, ""},
        {"skeleton mover, update destroys", {58}, once(destroy), 2, {}, ""},
        {"skeleton mover, both turn into a box", {58, 59}, once(toBox), 2, {}, ""},
        {"mover's event makes walls", {}, "", 0, {59}, makeWalls},
        {"mover's update makes walls", {}, "", 0, {58}, onceMine(makeWalls)},
    };
    const char* const moves[] = {"move_contact_solid", "move_outside_solid", "move_contact_all", "move_outside_all"};
    // Each row takes a contact and an outside move, one solid and one all, in turn (each row's
    // four moves would take minutes of the suite).
    for (size_t i = 0; i < std::size(rows); ++i)
        for (size_t m = 0; m < std::size(moves); ++m) {
            if ((m == 0 || m == 3) != (i % 2 == 0)) continue;
            const auto& r = rows[i];
            const char* fn = moves[m];
            SCOPED_TRACE(std::string(r.label) + " " + fn);
            const auto game = [&](const std::string& move) {
                return EventWallGame(move, r.wallEvents, r.wallOn, r.moverSprite, r.moverEvents, r.moverOn,
                                     r.wallCreate + GrownFor(fn), StartXFor(fn));
            };
            ExpectOnceAgrees(game, WalkedInGameCode(fn, 300), "walked", fn);
        }
}

// A skeleton mover whose own Animation Update makes walls that destroy themselves in their
// Animation Event: the game ends cleanly (its room places ids past the header's last id, so
// the walls once took the ids of the mover and the wall, and the id map kept a freed one).
TEST_F(SkeletonWallMovesGameTest, WallsMadeInAMoversUpdateThatDestroyThemselvesEndTheGameCleanly)
{
    const std::string makeWalls = Call("instance_create_depth", {PushInt(150), PushInt(100), PushInt(0), PushInt(0)}) +
                                  Call("instance_create_depth", {PushInt(170), PushInt(100), PushInt(0), PushInt(0)});
    for (const char* fn : {"move_contact_solid", "move_outside_all"}) {
        SCOPED_TRACE(fn);
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome walked =
            Play(EventWallGame(WalkedInGameCode(fn, 300), {59}, Call("instance_destroy"), 0, {58, 59},
                               IfEquals("global.mine", 3, makeWalls), GrownFor(fn), StartXFor(fn)),
                 {"m "}, options);
        EXPECT_FALSE(walked.timedOut);
        EXPECT_EQ(walked.status, 0) << walked.all;
    }
}

// Sprite 0 the square skeleton (its polygon -10..10 about the instance), sprite 1 a box.
// Object 0 the skeleton mover (scaled `moverScale`) runs `create`; object 1 a solid box wall
// at (0, 0) scaled `wallX`, `wallY`.
Bytes ReachGame(double moverScale, double wallX, double wallY, const std::string& create)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    w.AddSprite(Box());
    ObjectDef mover = Wearing("obj_mover", 0);
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0",
                                Call("skeleton_animation_set", {PushText("still")}) + Num(moverScale) +
                                    "pop.v.v self.image_xscale\n" + Num(moverScale) + "pop.v.v self.image_yscale\n" +
                                    create + Call("game_end"))}};
    w.AddObject(mover);
    w.AddObject(Wearing("obj_wall", 1, true));
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, 0, 0);
    r.xscale = static_cast<float>(wallX);
    r.yscale = static_cast<float>(wallY);
    room.instances = {r, At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

// A skeleton whose polygons pass an int's reach during the walk, from the negative side and
// along y: the long move (made four times so a unit walk cannot end in the guard) ends
// where unit calls from shortly before its end end.
TEST_F(SkeletonWallMovesGameTest, SkeletonsAtAnIntsReachFromEverySideEndWhereUnitCallsEnd)
{
    const struct {
        const char* label;
        double wallX, wallY;
        double x, y, dir, ux, uy;
    } rows[] = {
        {"negative x", -1.4e8, 1.4e8, -1000, 1000, 180, -(4e6 - 1000), 1000},
        {"negative y", 1.4e8, -1.4e8, 1000, -1000, 90, 1000, -(4e6 - 1000)},
        {"positive y", 1.4e8, 1.4e8, 1000, 1000, 270, 1000, 4e6 - 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string create;
        for (int i = 0; i < 4; ++i) create += PlaceAtD(r.x, r.y) + Call("move_outside_solid", {Num(r.dir), Num(1e300)});
        create += SayPlace("m long");
        // The unit calls from a start on the long walk's line a little before the box's edge.
        create += PlaceAtD(r.ux, r.uy) + UnitCalls("move_outside_solid", r.dir, 2000) + SayPlace("m unit");
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run = Play(ReachGame(214348352, r.wallX, r.wallY, create), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines.size(), 2u) << run.all;
        if (run.lines.size() != 2u) continue;
        // A turn of 90 or 180 leaves the other coordinate drifting by the rounding of the cosine
        // or sine: only the one along the walk is compared.
        const auto along = [&](const std::string& l) {
            const std::string rest = l.substr(7);
            return r.dir == 180 ? rest.substr(0, rest.find(' ')) : rest.substr(rest.find(' ') + 1);
        };
        EXPECT_EQ(along(run.lines[0]), along(run.lines[1])) << run.all;
    }
}

}  // namespace

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// Sprite 0 the square skeleton, sprite 1 a box. Object 0 the mover (the skeleton scaled
// `mx`, `my`, or the box) runs `create`; object 1 a solid wall at (wx, wy) scaled `wsx`, `wsy`
// (the box, or the skeleton).
Bytes StraddleGame(bool skeletonMover, double mx, double my, double wx, double wy, double wsx, double wsy,
                   const std::string& create)
{
    GameDataWriter w;
    w.AddSprite(SkeletonSprite("spr_skel", kSquareJson));
    w.AddSprite(Box());
    ObjectDef mover = Wearing("obj_mover", skeletonMover ? 0 : 1);
    std::string pose;
    if (skeletonMover)
        pose = Call("skeleton_animation_set", {PushText("still")}) + Num(mx) + "pop.v.v self.image_xscale\n" + Num(my) +
               "pop.v.v self.image_yscale\n";
    mover.events = {{0, 0, Code(w, "pwl_Object_obj_mover_Create_0", pose + create + Call("game_end"))}};
    w.AddObject(mover);
    ObjectDef wall = Wearing("obj_wall", skeletonMover ? 1 : 0, true);
    if (!skeletonMover)
        wall.events = {{0, 0, Code(w, "pwl_Object_obj_wall_Create_0", Call("skeleton_animation_set", {PushText("still")}))}};
    w.AddObject(wall);
    RoomDef room = SmallRoom();
    RoomInstanceDef r = At(1, 100002, static_cast<int>(wx), static_cast<int>(wy));
    r.xscale = static_cast<float>(wsx);
    r.yscale = static_cast<float>(wsy);
    room.instances = {r, At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

// A skeleton whose polygons pass an int's reach across the walk (not along it) while the
// box it is tested with stays within: the test reads the points the two share, all within
// reach, so the long move must end where unit calls end, and in time.
TEST_F(SkeletonWallMovesGameTest, SkeletonsPastTheReachAcrossTheWalkEndWhereUnitCallsEnd)
{
    const struct {
        const char* label;
        bool skeletonMover;
        double mx, my, wx, wy, wsx, wsy;
        double x, y, ux;
    } rows[] = {
        // A tall skeleton out of a wide box: x 0..1.6e7, y -1e6..1.5e7; polygon ±1e4 by ±2.2e9.
        {"tall skeleton out of a box", true, 1e3, 2.2e8, 0, -1000000, 1e6, 1e6, 5000, 0, 1.6e7 - 500},
        // A box out of a tall skeleton wall: polygon ±1e7 by ±2.2e9.
        {"box out of a tall skeleton wall", false, 1, 1, 0, 0, 1e6, 2.2e8, 0, 0, 1e7 - 500},
        // Along the walk: the skeleton's polygons pass the reach at about 4e6, the box's edge
        // (2.1e9) stays within, so the test reads points until floats stand still at 2^24.
        {"wide skeleton out of a box within reach", true, 214348352, 214348352, 0, 0, 1.3125e8, 1.3125e8, 1000, 1000,
         16777216 - 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string create;
        for (int i = 0; i < 4; ++i) create += PlaceAtD(r.x, r.y) + Call("move_outside_solid", {Num(0), Num(1e300)});
        create += SayPlace("m long") + PlaceAtD(r.ux, r.y) + UnitCalls("move_outside_solid", 0, 1000) + SayPlace("m unit");
        EngineRunOptions options;
        options.timeLimitSeconds = 90;  // a hang guard
        const EngineOutcome run =
            Play(StraddleGame(r.skeletonMover, r.mx, r.my, r.wx, r.wy, r.wsx, r.wsy, create), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines.size(), 2u) << run.all;
        if (run.lines.size() != 2u) continue;
        EXPECT_EQ(run.lines[0].substr(7), run.lines[1].substr(7)) << run.all;
    }
}
