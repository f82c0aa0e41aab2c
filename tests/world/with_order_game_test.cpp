// The order a with-block visits the instances its target names. One or two run in the order
// they are found; three or more run from the last found back to the first. Found order is
// creation order for an object (its children's instances among its own) and the room's
// order (depth, lowest first) for all. The walk is over the list taken when the block
// starts: an instance the body destroys further along is still visited, one the body makes
// is not, and a break leaves the rest unvisited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class WithOrderGameTest : public EngineGameTest {
protected:
    WithOrderGameTest() : EngineGameTest("/tmp/pw_withorder_XXXXXX") {}
};

// Objects of the game: the controller, a box, and a parent with two children.
constexpr int kBox = 1, kParent = 2, kKidA = 3, kKidB = 4;

// Makes an instance of `object` at `depth` tagged `tag`; its id is kept in global.b<tag>.
std::string Make(int object, int tag, int depth = 0)
{
    const std::string id = "global.b" + std::to_string(tag);
    return CallValue("instance_create_depth", {PushInt(100), PushInt(80), PushInt(depth), PushInt(object)}) +
           "pop.v.v " + id + "\n" + PushInt(tag) + PushVar(id) + "pop.v.v stacktop.tag\n";
}

// Boxes tagged 1..n, at depths that sort them otherwise than their creation.
std::string Boxes(int n)
{
    const int depths[] = {-10, 10, -20, 0};
    std::string out;
    for (int k = 0; k < n; ++k) out += Make(kBox, k + 1, depths[k]);
    return out;
}

// with (<target pushed by `push`>) { counts the visit, says "m with <tag>", then `more` }
std::string With(const std::string& push, const std::string& more = "")
{
    static int labels = 0;
    const std::string l = "w" + std::to_string(labels++);
    const std::string body = Increment("global.visits") + SayWith("m with ", PushVar("self.tag")) + more;
    return push + "pushenv " + l + "end\n" + l + ":\n" + body + "popenv " + l + "\n" + l + "end:\n";
}

struct Case {
    const char* name;
    std::string make;  // the step before the block's
    std::string block;
    std::vector<std::string> visits;  // tags, in the order visited
    std::vector<std::string> more;    // lines after the block's
};

const std::string kObjectTarget = "push.i " + std::to_string(kBox) + "\n";

std::vector<Case> Cases()
{
    // At the first visit the body destroys box 3, the next in the walk: gone, yet still visited,
    // since the list was taken when the block began.
    const std::string destroyNext =
        IfEquals("global.visits", 1, Call("instance_destroy", {PushVar("global.b3")})) +
        SayWith("m exists ", CallValue("instance_exists", {PushVar("self.id")}));
    const std::string makeOne =
        CallValue("instance_create_depth", {PushInt(0), PushInt(0), PushInt(0), PushInt(kBox)}) + "pop.v.v global.n\n" +
        PushInt(9) + PushVar("global.n") + "pop.v.v stacktop.tag\n";
    const std::string breakAtSecond = IfEquals("global.visits", 2, "popenv exit\nb breakend\n");
    return {
        {"one box", Boxes(1), With(kObjectTarget), {"1"}, {}},
        {"two boxes", Boxes(2), With(kObjectTarget), {"1", "2"}, {}},
        {"three boxes", Boxes(3), With(kObjectTarget), {"3", "2", "1"}, {}},
        {"four boxes", Boxes(4), With(kObjectTarget), {"4", "3", "2", "1"}, {}},
        // Found in the room's order, lowest depth first: boxes 3 (-20), 1 (-10), 4 (0), 2 (10),
        // then the controller (100).
        {"all", Boxes(4), With("push.i -3\n"), {"ctl", "2", "4", "1", "3"}, {}},
        {"parent of the holders", Make(kKidA, 1) + Make(kKidB, 2) + Make(kKidA, 3),
         With("push.i " + std::to_string(kParent) + "\n"), {"3", "2", "1"}, {}},
        {"object held in a variable", Boxes(3),
         "push.d " + std::to_string(kBox) + "\nconv.d.v\npop.v.v global.t\n" + With(PushVar("global.t") + "push.i -9\n"),
         {"3", "2", "1"}, {}},
        {"next destroyed by the body", Boxes(4), With(kObjectTarget, destroyNext),
         {"4", "m exists 1", "3", "m exists 0", "2", "m exists 1", "1", "m exists 1"}, {}},
        {"made by the body", Boxes(3),
         With(kObjectTarget, makeOne) + SayWith("m boxes ", CallValue("instance_number", {PushInt(kBox)})),
         {"3", "2", "1"}, {"m boxes 6"}},
        {"break at the second", Boxes(4), With(kObjectTarget, breakAtSecond) + "breakend:\n", {"4", "3"}, {}},
    };
}

// Object 0 the controller (depth 100, tagged "ctl"): its first step runs `make`, its second
// the block and then says who self is, its third ends the game.
Bytes OrderGame(const Case& c)
{
    GameDataWriter w;
    const std::string second = Set("global.visits", 0) + c.block + SayWith("m after ", PushVar("self.tag"));
    std::string step = IfEquals("self.s", 2, Call("game_end"));
    step += IfEquals("self.s", 1, Set("self.s", 2) + second);
    step += IfEquals("self.s", 0, Set("self.s", 1) + c.make);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.depth = 100;
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", PushText("ctl") + "pop.v.v self.tag\n" + Set("self.s", 0))},
                  {3, 0, Code(w, "pwl_Object_obj_ctl_Step_0", step)}};
    w.AddObject(ctl);
    for (const char* name : {"obj_box", "obj_parent", "obj_kid_a", "obj_kid_b"}) {
        ObjectDef o;
        o.name = name;
        if (std::string(name).rfind("obj_kid", 0) == 0) o.parent = kParent;
        w.AddObject(o);
    }
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(WithOrderGameTest, OneOrTwoRunInTheOrderFoundThreeOrMoreFromTheLastFound)
{
    const EngineRunOptions options = GuardedErrorsApart(60, 300);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const EngineOutcome run = Play(OrderGame(c), {"m "}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        std::vector<std::string> expected;
        for (const std::string& v : c.visits) expected.push_back(v.rfind("m ", 0) == 0 ? v : "m with " + v);
        expected.insert(expected.end(), c.more.begin(), c.more.end());
        expected.push_back("m after ctl");
        EXPECT_EQ(run.lines, expected) << run.errorConsole;
    }
}

}  // namespace
