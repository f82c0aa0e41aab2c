// End to end: the engine binary runs a written game whose create event asks the resource rows
// about its own assets (found by name, named by index, tagged) and makes a path and a time line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Assembles one bytecode listing from script calls, packs it into a game image with one object and
// one room, runs that image and compares the printed lines with a fixed list. Ask puts "res " and
// a label before a call's answer, and the test gives RunEngine the same "res " text, so the order
// of the Ask calls is the order of the expected lines.
std::string Ask(const std::string& label, const std::string& fn, const std::vector<std::string>& args)
{
    return SayWith("res " + label + " ", CallValue(fn, args));
}

Bytes ResourceGame()
{
    GameDataWriter w;
    ObjectDef o;
    o.name = "obj_main";
    // The two plain calls add no expected line. The tag has to be added before tag_get_assets asks
    // for it, and game_end stands last so that the run ends by itself.
    const std::string create =
        Ask("index", "asset_get_index", {PushText("obj_main")}) + Ask("type", "asset_get_type", {PushText("rm_first")}) +
        Ask("missing", "asset_get_index", {PushText("nothing")}) + Ask("name", "object_get_name", {PushInt(0)}) +
        Ask("room", "room_get_name", {PushInt(0)}) + Ask("path", "path_add", {}) +
        Ask("timeline", "timeline_add", {}) + Call("asset_add_tags", {PushText("obj_main"), PushText("hero")}) +
        Ask("tagged", "tag_get_assets", {PushText("hero")}) +
        Ask("ancestor", "object_is_ancestor", {PushInt(0), PushInt(0)}) + Call("game_end") + End();
    // The event stores what AddCode returns, so the code has to be added before the object that
    // refers to it.
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_main_Create_0", create)}};
    w.AddObject(o);
    RoomDef room;
    room.name = "rm_first";
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

class ResourceGameTest : public EngineGameTest {
protected:
    ResourceGameTest() : EngineGameTest("/tmp/pw_resource_XXXXXX") {}
};

TEST_F(ResourceGameTest, AGameFindsNamesAndTagsItsOwnAssets)
{
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, ResourceGame(), {"res "});
    EXPECT_EQ(run.status, 0) << run.all;
    // The object, room, path and time line count from 0 separately, so several answers are 0; an
    // absent name gives -1.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"res index 0", "res type 3", "res missing -1", "res name obj_main",
                                                   "res room rm_first", "res path 0", "res timeline 0",
                                                   "res tagged [ \"obj_main\" ]", "res ancestor 0"}))
        << run.all;
}

}  // namespace
