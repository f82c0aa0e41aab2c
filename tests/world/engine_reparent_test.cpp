// End to end: a game re-parents an object while it runs, to another object and then to none,
// and the engine binary answers the queries by parent (instance_number, instance_find,
// place_meeting) as the events run: by the parent in force, for the instances made before and
// after the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class EngineReparentTest : public EngineGameTest {
protected:
    EngineReparentTest() : EngineGameTest("/tmp/pw_reparent_XXXXXX") {}
};

// A game with the box sprite, whose instances made at run time count from 100101.
void StartBoxGame(GameDataWriter& w)
{
    w.header().lastInstanceId = 100100;
    w.AddSprite(Box());
}

// An object whose step prints "<name> step for <id>".
ObjectDef StepSayer(GameDataWriter& w, const std::string& name)
{
    ObjectDef o;
    o.name = name;
    o.events = {{3, 0, Code(w, "pwl_Object_" + name + "_Step_0", SayWith(name + " step for ", PushVar("self.id")))}};
    return o;
}

// The queries by each possible parent, P (0) and H (1).
std::string Queries()
{
    std::string out = SayWith("parent ", CallValue("object_get_parent", {PushInt(2)}));
    for (int parent : {0, 1}) {
        const std::string name = parent == 0 ? "P" : "H";
        out += SayWith("number " + name + " ", CallValue("instance_number", {PushInt(parent)})) +
               SayWith("find " + name + " ", CallValue("instance_find", {PushInt(parent), PushInt(0)})) +
               SayWith("meet " + name + " ",
                       CallValue("place_meeting", {PushVar("self.x"), PushVar("self.y"), PushInt(parent)}));
    }
    return out;
}

TEST_F(EngineReparentTest, QueriesAndEventsFollowTheParentInForce)
{
    GameDataWriter w;
    StartBoxGame(w);
    const std::string frame = "self.frame";
    ObjectDef p = StepSayer(w, "P"), h = StepSayer(w, "H"), c, x;
    c.name = "C";
    c.parent = 0;
    c.spriteWord = 0;
    c.events = {{3, 0, Code(w, "pwl_Object_C_Step_0", SayWith("C step for ", PushVar("self.id")) + Call("event_inherited"))}};
    // X sits on the C and, in its begin step, changes C's parent: to H in frame 1 (then makes
    // another C), to none in frame 2.
    x.name = "X";
    x.spriteWord = 0;
    x.events = {
        {0, 0, Code(w, "pwl_Object_X_Create_0", Set(frame, 0) + Queries())},
        {3, 1,
         Code(w, "pwl_Object_X_Step_1",
              Increment(frame) + SayWith("frame ", PushVar(frame)) +
                  IfEquals(frame, 1,
                           Call("object_set_parent", {PushInt(2), PushInt(1)}) +
                               Call("instance_create_depth", {PushInt(40), PushInt(40), PushInt(0), PushInt(2)}) +
                               Queries()) +
                  IfEquals(frame, 2, Call("object_set_parent", {PushInt(2), PushInt(-1)}) + Queries()) +
                  IfEquals(frame, 3, Call("game_end")))},
    };
    w.AddObject(p);  // 0
    w.AddObject(h);  // 1
    w.AddObject(c);  // 2
    w.AddObject(x);  // 3
    RoomDef room;
    room.speed = 60;
    room.instances = {At(2, 100002, 0, 0), At(3, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run =
        Play(w.Build(), {"parent", "number", "find", "meet", "frame", "P step", "H step", "C step", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    // Frame 1's step runs H's step for both C; frame 2's runs no parent's.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "parent 0", "number P 1", "find P 100002", "meet P 1", "number H 0", "find H -4",
                             "meet H 0",
                             "frame 1", "parent 1", "number P 0", "find P -4", "meet P 0", "number H 2",
                             "find H 100002", "meet H 1",
                             "C step for 100002", "H step for 100002", "C step for 100101", "H step for 100101",
                             "frame 2", "parent -1", "number P 0", "find P -4", "meet P 0", "number H 0", "find H -4",
                             "meet H 0",
                             "C step for 100002", "C step for 100101",
                             "frame 3", "###game_end###0"}))
        << run.all;
}

// The lines of each frame, sorted: collision events within a frame come in the tree's order.
std::vector<std::vector<std::string>> ByFrame(const std::vector<std::string>& lines)
{
    std::vector<std::vector<std::string>> frames;
    for (const std::string& line : lines) {
        if (line.rfind("frame ", 0) == 0 || frames.empty()) frames.emplace_back();
        frames.back().push_back(line);
    }
    for (auto& f : frames) std::sort(f.begin() + 1, f.end());
    return frames;
}

// After a change of parent the object's children run the new ancestor's events, objects that
// collide with the new ancestor collide with the object and its children (also when none of
// them took part in collisions before), and those that collide with the old one stop.
TEST_F(EngineReparentTest, InheritedAndCollisionEventsFollowTheNewParent)
{
    GameDataWriter w;
    StartBoxGame(w);
    const std::string frame = "global.frame";
    ObjectDef p = StepSayer(w, "P"), h = StepSayer(w, "H"), c, d, y, z, e, x;
    c.name = "C";
    c.parent = 0;
    c.spriteWord = 0;
    d.name = "D";  // C's child, with no events of its own
    d.parent = 2;
    d.spriteWord = 0;
    // Y collides with H, Z with P; both move every step, so both look for collisions each frame.
    y.name = "Y";
    y.spriteWord = 0;
    y.events = {{3, 0, Code(w, "pwl_Object_Y_Step_0", Increment("self.x"))},
                {4, 1, Code(w, "pwl_Object_Y_Collision_H", SayWith("Y hits ", PushVar("other.id")))}};
    z.name = "Z";
    z.spriteWord = 0;
    z.events = {{3, 0, Code(w, "pwl_Object_Z_Step_0", Increment("self.x"))},
                {4, 0, Code(w, "pwl_Object_Z_Collision_P", SayWith("Z hits ", PushVar("other.id")))}};
    e.name = "E";  // in no collision and under no parent until frame 3
    e.spriteWord = 0;
    // X changes C's parent to H in frame 2 and gives E the parent H in frame 3.
    x.name = "X";
    x.events = {{0, 0, Code(w, "pwl_Object_X_Create_0", Set(frame, 0))},
                {3, 1,
                 Code(w, "pwl_Object_X_Step_1",
                      Increment(frame) + SayWith("frame ", PushVar(frame)) +
                          IfEquals(frame, 2, Call("object_set_parent", {PushInt(2), PushInt(1)})) +
                          IfEquals(frame, 3, Call("object_set_parent", {PushInt(6), PushInt(1)})) +
                          IfEquals(frame, 4, Call("game_end")))}};
    for (ObjectDef* o : {&p, &h, &c, &d, &y, &z, &e, &x}) w.AddObject(*o);  // 0 .. 7
    RoomDef room;
    room.speed = 60;
    room.instances = {At(7, 100001, 200, 200), At(2, 100002, 0, 0), At(3, 100003, 0, 0), At(4, 100004, 4, 4),
                      At(5, 100005, 4, 4),      At(6, 100006, 2, 2)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run =
        Play(w.Build(), {"frame", "P step", "H step", "Y hits", "Z hits", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(ByFrame(run.lines),
              (std::vector<std::vector<std::string>>{
                  {"frame 1", "P step for 100002", "P step for 100003", "Z hits 100002", "Z hits 100003"},
                  {"frame 2", "H step for 100002", "H step for 100003", "Y hits 100002", "Y hits 100003"},
                  {"frame 3", "H step for 100002", "H step for 100003", "H step for 100006", "Y hits 100002",
                   "Y hits 100003", "Y hits 100006"},
                  {"frame 4", "###game_end###0"}}))
        << run.all;
}

}  // namespace

namespace {

// P (0), its child C (1) and X (2): in frame 1 X destroys every P, printing each destroy
// and then the counts; C's destroy event runs `change`.
Bytes DestroyWalkGame(const std::string& change, const std::vector<RoomInstanceDef>& instances)
{
    GameDataWriter w;
    StartBoxGame(w);
    const std::string frame = "global.frame";
    ObjectDef p, c, x;
    p.name = "P";
    p.events = {{1, 0, Code(w, "pwl_Object_P_Destroy_0", SayWith("P destroy for ", PushVar("self.id")))}};
    c.name = "C";
    c.parent = 0;
    c.events = {{1, 0, Code(w, "pwl_Object_C_Destroy_0", SayWith("C destroy for ", PushVar("self.id")) + change)},
                {3, 0, Code(w, "pwl_Object_C_Step_0", SayWith("C step for ", PushVar("self.id")))}};
    x.name = "X";
    x.events = {{0, 0, Code(w, "pwl_Object_X_Create_0", Set(frame, 0))},
                {3, 1,
                 Code(w, "pwl_Object_X_Step_1",
                      Increment(frame) + SayWith("frame ", PushVar(frame)) +
                          IfEquals(frame, 1,
                                   Call("instance_destroy", {PushInt(0)}) +
                                       SayWith("number P ", CallValue("instance_number", {PushInt(0)})) +
                                       SayWith("number C ", CallValue("instance_number", {PushInt(1)}))) +
                          IfEquals(frame, 3, Call("game_end")))}};
    for (ObjectDef* o : {&p, &c, &x}) w.AddObject(*o);  // 0 .. 2
    RoomDef room;
    room.speed = 60;
    room.instances = instances;
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

}  // namespace

// The destroy event of a child's instance takes the child from under the parent while
// instance_destroy walks the parent's instances, and may give it back. Taken away: the walk
// goes on past the instance it stood on, destroys the parent's own instance, and leaves the
// child's later instance, which is no longer one of the parent's when the walk reaches it.
// Given back: every instance of the child leaves the list and joins it again at its end while
// the walk stands on the one it destroys (the list's last but one); the walk reaches those
// that joined again, and every instance of the parent is destroyed.
TEST_F(EngineReparentTest, AParentChangedInADestroyWalkLeavesTheWalkWhole)
{
    struct Case {
        const char* name;
        std::string change;
        std::vector<RoomInstanceDef> instances;
        std::vector<std::string> lines;
    };
    const std::string takeAway = Call("object_set_parent", {PushInt(1), PushInt(-1)});
    const Case cases[] = {
        {"taken away", takeAway, {At(2, 100001, 0, 0), At(1, 100002, 0, 0), At(0, 100003, 0, 0), At(1, 100004, 0, 0)},
         {"frame 1", "C destroy for 100002", "P destroy for 100003", "number P 0", "number C 1", "C step for 100004",
          "frame 2", "C step for 100004", "frame 3", "###game_end###0"}},
        {"taken away and given back", takeAway + Call("object_set_parent", {PushInt(1), PushInt(0)}),
         {At(2, 100001, 0, 0), At(0, 100002, 0, 0), At(1, 100003, 0, 0), At(1, 100004, 0, 0)},
         {"frame 1", "P destroy for 100002", "C destroy for 100003", "C destroy for 100004", "number P 0",
          "number C 0", "frame 2", "frame 3", "###game_end###0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const EngineOutcome run =
            Play(DestroyWalkGame(k.change, k.instances), {"frame", "P destroy", "C destroy", "C step", "number", "###game_end"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, k.lines) << run.all;
    }
}

// A step event of the first of five step objects gives a sixth object a parent with a step
// event, which lengthens the step list past its block while the step pass walks it. The
// pass goes on over the list as it stood when it began; the sixth object runs its inherited
// step from the next frame's pass.
TEST_F(EngineReparentTest, AParentChangedInAStepPassTakesEffectFromTheNextPass)
{
    GameDataWriter w;
    StartBoxGame(w);
    const std::string frame = "global.frame";
    std::vector<ObjectDef> objects(6);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "S" + std::to_string(i);
        objects[static_cast<size_t>(i)] = StepSayer(w, name);
    }
    objects[0].events = {{0, 0, Code(w, "pwl_Object_S0_Create_0", Set(frame, 0))},
                         {3, 0,
                          Code(w, "pwl_Object_S0_Step_0",
                               Increment(frame) + SayWith("frame ", PushVar(frame)) +
                                   IfEquals(frame, 1, Call("object_set_parent", {PushInt(5), PushInt(4)})) +
                                   IfEquals(frame, 3, Call("game_end")))}};
    objects[5].name = "N";
    for (ObjectDef& o : objects) w.AddObject(o);  // 0 .. 5
    RoomDef room;
    room.speed = 60;
    for (int i = 0; i < 6; ++i) room.instances.push_back(At(i, 100001 + i, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"frame", "S", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"frame 1", "S1 step for 100002", "S2 step for 100003", "S3 step for 100004",
                                        "S4 step for 100005", "frame 2", "S1 step for 100002", "S2 step for 100003",
                                        "S3 step for 100004", "S4 step for 100005", "S4 step for 100006", "frame 3",
                                        "###game_end###0"}))
        << run.all;
}

namespace {

// One way game code takes an object from between its parent and its child while the
// engine may be walking the parent's instances.
struct RefileCase {
    const char* name;
    std::string x;         // X's begin step in frame 1
    std::string gDestroy;  // G's destroy event (empty: none)
    std::string pUser;     // P's user event 0 (empty: none)
    std::vector<std::string> frame1;  // the lines of frame 1 before the queries
    std::vector<std::string> queries;  // what the queries answer after it
    std::vector<std::string> last;     // and after the instances are destroyed and collected
    int childrenThen = 1;              // C's instances in frame 2, when the step's changes are filed
    bool inCollision = false;          // `x` runs, once, in X's collision event with G instead
};

std::string DeleteP() { return Call("object_delete", {PushInt(1)}); }

// with (G) { body }
std::string WithG(const std::string& body)
{
    return "push.i 0\npushenv wend\nwbody:\n" + body + "popenv wbody\nwend:\n";
}

// with (id) { body }
std::string WithId(int id, const std::string& body)
{
    return "push.i " + std::to_string(id) + "\npushenv iend\nibody:\n" + body + "popenv ibody\niend:\n";
}

std::string ChangeInto(int object) { return Call("instance_change", {PushInt(object), PushInt(0)}); }

}  // namespace

// G <- P <- C: P is deleted (or C given another parent) from an event X runs, from P's own
// event, inside a with-block over G, inside the destroy walk over G, inside the collision
// stage from a collision event with G, or right after an
// instance was changed into P or out of P in the same step. C's instance and P's own leave
// G's lists at once: C answers no parent, G counts its own instance only, an instance changed
// out of P joins its new object's lists, and once the instances of P and C are destroyed and
// collected nothing reads them.
TEST_F(EngineReparentTest, AnObjectDeletedBetweenParentAndChildTakesTheirInstancesFromTheAncestors)
{
    const std::vector<std::string> before = {"parent 1", "number G 3", "number P 2", "number C 1"};
    const std::vector<std::string> afterDelete = {"parent -1", "number G 1", "number P 0", "number C 1"};
    const std::vector<std::string> lastDelete = {"number G 1", "number C 0"};
    const RefileCase cases[] = {
        {"deleted by another object", DeleteP(), "", "", {}, afterDelete, lastDelete},
        {"deleted from its own event", Call("event_perform_object", {PushInt(1), PushInt(7), PushInt(10)}), "",
         Say("P user") + DeleteP(), {"P user"}, afterDelete, lastDelete},
        {"deleted inside a with-block over the grandparent",
         WithG(IfEquals("self.id", 100003, DeleteP()) + SayWith("with ", PushVar("self.id"))), "", "",
         {"with 100003", "with 100002", "with 100001"}, afterDelete, lastDelete},
        {"deleted inside the destroy walk over the grandparent", Call("instance_destroy", {PushInt(0)}),
         SayWith("G destroy for ", PushVar("self.id")) + IfEquals("self.id", 100001, DeleteP()), "",
         {"G destroy for 100001"}, {"parent -1", "number G 0", "number P 0", "number C 1"},
         {"number G 0", "number C 0"}},
        {"deleted after an instance changed into it", WithId(100001, ChangeInto(1)) + DeleteP(), "", "", {},
         {"parent -1", "number G 0", "number P 0", "number C 1"}, {"number G 0", "number C 0"}},
        {"deleted after its instance changed into its child", WithId(100002, ChangeInto(2)) + DeleteP(), "", "",
         {}, {"parent -1", "number G 1", "number P 0", "number C 2"}, lastDelete, 2},
        {"deleted inside the collision stage, from a collision event with the grandparent", DeleteP(), "", "",
         before, afterDelete, lastDelete, 1, true},
        {"the child given no parent", Call("object_set_parent", {PushInt(2), PushInt(-1)}), "", "", {},
         {"parent -1", "number G 2", "number P 1", "number C 1"}, lastDelete},
    };
    for (const RefileCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataWriter w;
        StartBoxGame(w);
        const std::string frame = "global.frame";
        ObjectDef g, p, ch, x;
        for (ObjectDef* o : {&g, &p, &ch, &x}) o->spriteWord = 0;
        g.name = "G";
        if (!c.gDestroy.empty()) g.events = {{1, 0, Code(w, "pwl_Object_G_Destroy_0", c.gDestroy)}};
        p.name = "P";
        p.parent = 0;
        if (!c.pUser.empty()) p.events = {{7, 10, Code(w, "pwl_Object_P_Other_10", c.pUser)}};
        ch.name = "C";
        ch.parent = 1;
        const std::string count = SayWith("number G ", CallValue("instance_number", {PushInt(0)})) +
                                  SayWith("number C ", CallValue("instance_number", {PushInt(2)}));
        const std::string queries = SayWith("parent ", CallValue("object_get_parent", {PushInt(2)})) +
                                    SayWith("number G ", CallValue("instance_number", {PushInt(0)})) +
                                    SayWith("number P ", CallValue("instance_number", {PushInt(1)})) +
                                    SayWith("number C ", CallValue("instance_number", {PushInt(2)}));
        x.name = "X";
        x.events = {{0, 0, Code(w, "pwl_Object_X_Create_0", Set(frame, 0) + Set("global.hit", 0))},
                    {3, 1,
                     Code(w, "pwl_Object_X_Step_1",
                          Increment(frame) + IfEquals(frame, 1, (c.inCollision ? "" : c.x) + queries) +
                              IfEquals(frame, 2,
                                       SayWith("then C ", CallValue("instance_number", {PushInt(2)})) +
                                           Call("instance_destroy", {PushInt(100002)}) +
                                           Call("instance_destroy", {PushInt(100003)})) +
                              IfEquals(frame, 3, Call("gc_collect")) + IfEquals(frame, 4, Call("gc_collect")) +
                              IfEquals(frame, 5, count + Call("game_end")))}};
        if (c.inCollision)
            x.events.push_back({4, 0, Code(w, "pwl_Object_X_Collision_G",
                                           IfEquals("global.hit", 0, Set("global.hit", 1) + c.x + queries))});
        for (ObjectDef* o : {&g, &p, &ch, &x}) w.AddObject(*o);  // 0 .. 3
        RoomDef room;
        room.speed = 60;
        room.instances = {At(0, 100001, 0, 0), At(1, 100002, 0, 0), At(2, 100003, 0, 0), At(3, 100004, 0, 0)};
        w.AddRoom(room);
        w.header().roomOrder = {0};
        const EngineOutcome run =
            Play(w.Build(), {"parent", "number", "then", "with", "P user", "G destroy", "###game_end"});
        EXPECT_EQ(run.status, 0) << run.all;
        std::vector<std::string> expected = c.frame1;
        expected.insert(expected.end(), c.queries.begin(), c.queries.end());
        expected.push_back("then C " + std::to_string(c.childrenThen));
        expected.insert(expected.end(), c.last.begin(), c.last.end());
        expected.push_back("###game_end###0");
        EXPECT_EQ(run.lines, expected) << run.all;
    }
}

// G <- P <- C, with the instances of P and C off the object lists when P is deleted: made
// inactive, or left behind in a kept room the game has gone out of. They come back (made
// active again, the room entered again) under no object that is gone: C answers no parent, G
// counts its own instance only, and destroying and collecting them reads nothing freed.
TEST_F(EngineReparentTest, AnObjectDeletedWhileItsInstancesAreAwayLeavesThemNothingFreed)
{
    struct Case {
        const char* name;
        std::string away;   // frame 1
        std::string back;   // frame 3
        bool persistentRoom;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> back = {"parent -1", "number G 1", "number C 1", "number G 1", "number C 0",
                                           "###game_end###0"};
    const Case cases[] = {
        {"made inactive", Call("instance_deactivate_object", {PushInt(1)}), Call("instance_activate_all"), false, back},
        {"made inactive and left so to the game's end", Call("instance_deactivate_object", {PushInt(1)}), "", false,
         {"parent -1", "number G 1", "number C 0", "number G 1", "number C 0", "###game_end###0"}},
        {"left in a kept room", Call("room_goto", {PushInt(1)}), Call("room_goto", {PushInt(0)}), true, back},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GameDataWriter w;
        StartBoxGame(w);
        const std::string frame = "global.frame";
        ObjectDef g, p, ch, x;
        for (ObjectDef* o : {&g, &p, &ch}) o->spriteWord = 0;
        g.name = "G";
        p.name = "P";
        p.parent = 0;
        ch.name = "C";
        ch.parent = 1;
        x.name = "X";
        x.persistent = true;
        const std::string count = SayWith("number G ", CallValue("instance_number", {PushInt(0)})) +
                                  SayWith("number C ", CallValue("instance_number", {PushInt(2)}));
        x.events = {{0, 0, Code(w, "pwl_Object_X_Create_0", Set(frame, 0))},
                    {3, 1,
                     Code(w, "pwl_Object_X_Step_1",
                          Increment(frame) + IfEquals(frame, 1, k.away) + IfEquals(frame, 2, DeleteP()) +
                              IfEquals(frame, 3, k.back) +
                              IfEquals(frame, 4,
                                       SayWith("parent ", CallValue("object_get_parent", {PushInt(2)})) + count +
                                           Call("instance_destroy", {PushInt(100002)}) +
                                           Call("instance_destroy", {PushInt(100003)})) +
                              IfEquals(frame, 5, Call("gc_collect")) + IfEquals(frame, 6, Call("gc_collect")) +
                              IfEquals(frame, 7, count + Call("game_end")))}};
        for (ObjectDef* o : {&g, &p, &ch, &x}) w.AddObject(*o);  // 0 .. 3
        RoomDef room;
        room.speed = 60;
        room.persistent = k.persistentRoom;
        room.instances = {At(0, 100001, 0, 0), At(1, 100002, 0, 0), At(2, 100003, 0, 0), At(3, 100004, 0, 0)};
        w.AddRoom(room);
        RoomDef other;
        other.speed = 60;
        w.AddRoom(other);
        w.header().roomOrder = {0, 1};
        const EngineOutcome run = Play(w.Build(), {"parent", "number", "###game_end"});
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, k.lines) << run.all;
    }
}

// A with-block over P whose body takes the child C from P and gives it back (at most 100
// times, a guard against a walk that never ends): the block runs once for each of the three
// instances of P, whatever the re-filing does to the list it walks.
TEST_F(EngineReparentTest, AWithBlockThatRefilesItsChildrenVisitsEachInstanceOnce)
{
    GameDataWriter w;
    StartBoxGame(w);
    const std::string n = "global.n";
    ObjectDef p, c, x;
    p.name = "P";
    c.name = "C";
    c.parent = 0;
    const std::string refile =
        Call("object_set_parent", {PushInt(1), PushInt(-1)}) + Call("object_set_parent", {PushInt(1), PushInt(0)});
    const std::string body = Increment(n) + PushVar(n) + PushInt(100) + "set.v.v lt\nbf skip\n" + refile + "skip:\n";
    x.name = "X";
    x.events = {{0, 0, Code(w, "pwl_Object_X_Create_0", Set(n, 0))},
                {3, 1,
                 Code(w, "pwl_Object_X_Step_1",
                      "push.i 0\npushenv wend\nwbody:\n" + body + "popenv wbody\nwend:\n" + SayWith("with runs ", PushVar(n)) +
                          Call("game_end"))}};
    for (ObjectDef* o : {&p, &c, &x}) w.AddObject(*o);  // 0 .. 2
    RoomDef room;
    room.speed = 60;
    room.instances = {At(0, 100001, 0, 0), At(1, 100002, 0, 0), At(1, 100003, 0, 0), At(2, 100004, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"with runs", "###game_end"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"with runs 3", "###game_end###0"})) << run.all;
}
