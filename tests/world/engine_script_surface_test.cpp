// End to end, the script surface a game sees: the variables by name reach the global object
// as -5.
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

class EngineScriptSurfaceTest : public EngineGameTest {
protected:
    EngineScriptSurfaceTest() : EngineGameTest("/tmp/pw_script_surface_XXXXXX") {}
};

// -5 names the global object: the instance forms of the variables by name read, test, write,
// count and list the globals a game set with the global forms.
TEST_F(EngineScriptSurfaceTest, VariablesByNameReachTheGlobalObjectAsMinusFive) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string count = CallValue("variable_instance_names_count", {PushInt(-5)});
    const std::string create =
        Call("variable_global_set", {PushText("lives"), PushInt(3)}) + count + "pop.v.v self.before\n" +
        SayWith("get ", CallValue("variable_instance_get", {PushInt(-5), PushText("lives")})) +
        SayWith("exists ", CallValue("variable_instance_exists", {PushInt(-5), PushText("lives")})) +
        SayWith("exists missing ", CallValue("variable_instance_exists", {PushInt(-5), PushText("nothing")})) +
        Call("variable_instance_set", {PushInt(-5), PushText("level"), PushInt(8)}) +
        SayWith("global get ", CallValue("variable_global_get", {PushText("level")})) +
        SayWith("grown ", count + PushVar("self.before") + "sub.v.v\n") +
        SayWith("listed minus counted ",
                CallValue("array_length", {CallValue("variable_instance_get_names", {PushInt(-5)})}) + count + "sub.v.v\n") +
        Call("game_end");
    ObjectDef o;
    o.name = "O";
    o.events = {{0, 0, Code(w, "pwl_Object_O_Create_0", create)}};
    w.AddObject(o);
    RoomDef room;
    room.instances.push_back(At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = Play(w.Build(), {"get ", "exists", "global get", "grown", "listed"});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"get 3", "exists 1", "exists missing 0", "global get 8", "grown 1",
                                                   "listed minus counted 0"}))
        << run.all;
}

}  // namespace
