// End to end: a game that sets its window's caption, position, size and colour and reads them
// back, and reads the mouse in window, view and room coordinates, run by the engine binary on
// the offscreen driver (whose mouse stays at the window's corner).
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

class WindowGameTest : public EngineGameTest {
protected:
    WindowGameTest() : EngineGameTest("/tmp/pw_window_XXXXXX") {}
};

std::string Get(const std::string& fn) { return "call.i " + fn + " 0\n"; }

TEST_F(WindowGameTest, TheGameSetsItsWindowAndReadsItAndTheMouseBack)
{
    GameDataWriter w;
    w.header().windowWidth = 640;
    w.header().windowHeight = 480;
    const std::string steps = "self.steps";
    // Create: caption and position at once; the size waits for the display reset (10 frames).
    const std::string create =
        Call("window_set_caption", {PushText("Window story")}) + SayWith("caption ", Get("window_get_caption")) +
        Call("window_set_position", {PushInt(40), PushInt(30)}) + SayWith("x ", Get("window_get_x")) +
        SayWith("y ", Get("window_get_y")) + Call("window_set_size", {PushInt(320), PushInt(240)}) +
        SayWith("width now ", Get("window_get_width")) + Call("window_set_colour", {PushInt(0x123456)}) +
        SayWith("colour ", Get("window_get_colour")) + SayWith("visible ", Get("window_get_visible")) +
        Set(steps, 0);
    const std::string step =
        Increment(steps) +
        IfEquals(steps, 14,
                 SayWith("width ", Get("window_get_width")) + SayWith("height ", Get("window_get_height")) +
                     SayWith("mouse window ", Get("window_mouse_get_x")) +
                     SayWith("mouse room ", PushVar("builtin.mouse_x")) +
                     SayWith("mouse views ", Get("window_views_mouse_get_x")) +
                     SayWith("mouse view 0 ", PushInt(0) + "call.i window_view_mouse_get_x 1\n") +
                     SayWith("rects ", PushInt(-10) + PushInt(-10) + PushInt(-20) + PushInt(-20) +
                                           "call.i window_get_visible_rects 4\ncall.i array_length 1\n") +
                     Call("game_end"));
    ObjectDef o;
    o.name = "obj_window";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_window_Create_0", create + End())},
                {3, 0, w.AddCode("pwl_Object_obj_window_Step_0", step + End())}};
    w.AddObject(o);
    RoomDef room;
    room.width = 1280;  // without views the window maps onto the whole room
    room.height = 480;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                                        {"caption", "x ", "y ", "width", "height", "colour", "visible", "mouse", "rects"},
                                        EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"caption Window story", "x 40", "y 30", "width now 640",
                                                   "colour 1193046", "visible 1", "width 320", "height 240",
                                                   "mouse window 0", "mouse room 0", "mouse views 0", "mouse view 0 0",
                                                   "rects 8"}))
        << run.all;
}

}  // namespace
