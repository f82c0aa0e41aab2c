// End to end, beside the watches that the debugger's verifier refuses for the same calls: the
// engine binary runs a written game whose code calls built-ins with fewer arguments than they
// declare, over values it pushed before the call. The built-ins find undefined where the
// missing arguments would be (or raise their own error), never what lies below the call's
// arguments, and the game goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class BuiltinArgsGameTest : public EngineGameTest {
protected:
    BuiltinArgsGameTest() : EngineGameTest("/tmp/pw_builtin_args_XXXXXX") {}
};

// Two longs that read as one array value at a bogus address, then `call` (which takes what it
// pushes), then the longs dropped.
std::string OverLongs(const std::string& call) { return "push.l 8589934592\npush.l 64\n" + call + "popz.l\npopz.l\n"; }

TEST_F(BuiltinArgsGameTest, ABuiltInCalledWithTooFewArgumentsReadsUndefinedNotTheStackBelow) {
    GameDataWriter w;
    ObjectDef o;
    o.name = "obj_caller";
    // ds_map_add(map, key) without its value (it declares three): the key gets undefined.
    const std::string create =
        CallValue("ds_map_create") + "pop.v.v self.m\n" +
        OverLongs(Call("ds_map_add", {PushVar("self.m"), PushText("k")})) +
        SayWith("value ", CallValue("ds_map_find_value", {PushVar("self.m"), PushText("k")})) +
        SayWith("size ", CallValue("ds_map_size", {PushVar("self.m")})) + Say("went on") + Call("game_end");
    o.events = {{0, 0, Code(w, "pwl_Object_obj_caller_Create_0", create)}};
    w.AddObject(o);
    RoomDef room;
    room.instances = {At(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"value", "size", "went"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"value undefined", "size 1", "went on"})) << run.all;
}

}  // namespace
