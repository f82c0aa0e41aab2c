// End to end, the engine binary runs a written game whose child object uses the
// miscellaneous family: inherited events through a parent and a grandparent, events
// performed by number and by object, user events, alarms, variables by name on instances
// and structs, dates, game speed, debug_event's resource report, extension options from the
// options.ini beside the game, and a surface recorded into a GIF that the test decodes.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class MiscEngineTest : public EngineGameTest {
protected:
    MiscEngineTest() : EngineGameTest("/tmp/pw_misc_XXXXXX") {}
};

std::string Store(const std::string& pushValue, const std::string& var) { return pushValue + "pop.v.v " + var + "\n"; }

TEST_F(MiscEngineTest, AChildObjectUsesTheMiscellaneousFamily) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    ObjectDef g, p, c;
    g.name = "G";
    g.events = {{0, 0, Code(w, "pwl_Object_G_Create_0", Say("G create"))},
                {7, 12, Code(w, "pwl_Object_G_Other_12", Say("G user 2"))}};
    p.name = "P";
    p.parent = 0;
    p.events = {{0, 0, Code(w, "pwl_Object_P_Create_0", Say("P create") + Call("event_inherited"))},
                {7, 11, Code(w, "pwl_Object_P_Other_11", Say("P user 1"))}};
    c.name = "C";
    c.parent = 1;
    const std::string create =
        Say("C create") + Call("event_inherited") + Set("self.frame", 0) +
        Call("event_user", {PushInt(3)}) + Call("event_perform", {PushInt(7), PushInt(12)}) +
        // Numbers at both ends of the int range name no event.
        Call("event_user", {PushInt(2147483647)}) + Call("event_user", {PushInt(-2147483647 - 1)}) +
        Call("event_perform_object", {PushInt(1), PushInt(7), PushInt(11)}) +
        Call("alarm_set", {PushInt(0), PushInt(2)}) + SayWith("alarm ", CallValue("alarm_get", {PushInt(0)})) +
        SayWith("alarm 12 ", CallValue("alarm_get", {PushInt(12)})) +
        // Variables by name on this instance, the object index, the globals and a struct.
        Call("variable_instance_set", {PushInt(100001), PushText("score"), PushInt(5)}) +
        SayWith("var score ", CallValue("variable_instance_get", {PushInt(-1), PushText("score")})) +
        SayWith("var exists ", CallValue("variable_instance_exists", {PushInt(2), PushText("score")})) +
        Call("variable_global_set", {PushText("gv"), PushInt(9)}) +
        SayWith("var global ", CallValue("variable_global_get", {PushText("gv")})) +
        Store(CallValue("debug_event", {PushText("plain")}), "self.st") +
        Call("variable_struct_set", {PushVar("self.st"), PushText("hp"), PushInt(3)}) +
        SayWith("var hp ", CallValue("variable_struct_get", {PushVar("self.st"), PushText("hp")})) +
        SayWith("var count ", CallValue("variable_struct_names_count", {PushVar("self.st")})) +
        // Dates in UTC.
        Call("date_set_timezone", {PushInt(1)}) +
        Store(CallValue("date_create_datetime", {PushInt(2001), PushInt(2), PushInt(3), PushInt(4), PushInt(5), PushInt(6)}),
              "self.d") +
        SayWith("date year ", CallValue("date_get_year", {PushVar("self.d")})) +
        SayWith("date hour ", CallValue("date_get_hour", {PushVar("self.d")})) +
        SayWith("date doy ", CallValue("date_get_day_of_year", {PushVar("self.d")})) +
        SayWith("date epoch ", CallValue("date_get_year", {PushInt(25569)})) +
        // Game speed.
        Call("game_set_speed", {PushInt(30), PushInt(0)}) +
        SayWith("speed fps ", CallValue("game_get_speed", {PushInt(0)})) +
        SayWith("speed us ", CallValue("game_get_speed", {PushInt(1)})) +
        // Resource report with one map alive.
        Store(CallValue("ds_map_create"), "self.m") +
        Store(CallValue("debug_event", {PushText("ResourceCounts")}), "self.r") +
        SayWith("report maps ", CallValue("variable_struct_get", {PushVar("self.r"), PushText("mapCount")})) +
        // Extension options from options.ini.
        SayWith("ext key ", CallValue("extension_get_string", {PushText("MyExt"), PushText("apikey")})) +
        SayWith("ext missing ", CallValue("extension_get_string", {PushText("MyExt"), PushText("other")}));
    const std::string step =
        Increment("self.frame") +
        IfEquals("self.frame", 4, Say("the end") + Call("game_end"));
    // The first draw records a red surface into a GIF saved as "rec.gif".
    const std::string draw = IfEquals(
        "self.frame", 1,
        Store(CallValue("surface_create", {PushInt(24), PushInt(24)}), "self.s") +
            Call("surface_set_target", {PushVar("self.s")}) + Call("draw_clear", {PushInt(255)}) +
            Call("surface_reset_target") + Store(CallValue("gif_open", {PushInt(24), PushInt(24)}), "self.g") +
            SayWith("gif add ", CallValue("gif_add_surface", {PushVar("self.g"), PushVar("self.s"), PushInt(10),
                                                              PushInt(0), PushInt(0), PushInt(0)})) +
            SayWith("gif save ", CallValue("gif_save", {PushVar("self.g"), PushText("rec.gif")})));
    c.events = {
        {0, 0, Code(w, "pwl_Object_C_Create_0", create)},
        {7, 13, Code(w, "pwl_Object_C_Other_13", Say("C user 3"))},
        {2, 0, Code(w, "pwl_Object_C_Alarm_0", SayWith("alarm fired at ", PushVar("self.frame")))},
        {3, 0, Code(w, "pwl_Object_C_Step_0", step)},
        {8, 0, Code(w, "pwl_Object_C_Draw_0", draw)},
    };
    w.AddObject(g);
    w.AddObject(p);
    w.AddObject(c);
    RoomDef room;
    room.speed = 60;
    RoomInstanceDef i;
    i.object = 2;
    i.id = 100001;
    room.instances.push_back(i);
    w.AddRoom(room);
    w.header().roomOrder = {0};

    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                  {"G ", "P ", "C ", "alarm", "var", "date", "speed", "report", "ext", "gif", "the end", "###game_end"},
                  {"[MyExt]\napikey=abc123\n", {}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "C create", "P create", "G create", "C user 3", "G user 2", "P user 1", "alarm 2",
                             "alarm 12 -1", "var score 5", "var exists 1", "var global 9", "var hp 3", "var count 1",
                             "date year 2001", "date hour 4", "date doy 34", "date epoch 1970", "speed fps 30",
                             "speed us 33333.33", "report maps 1", "ext key abc123",
                             "ext missing <none>", "gif add 0", "gif save 0", "alarm fired at 1", "the end",
                             "###game_end###0"}))
        << run.all;
    // The resource report goes to the error console; alarms run before the step that counts.
    EXPECT_NE(run.errorConsole.find("Resource Counts\nDS Lists: 0\nDS Maps: 1\n"), std::string::npos) << run.errorConsole;
    EXPECT_NE(run.errorConsole.find("Rooms: 1\n"), std::string::npos) << run.errorConsole;

    // The recorded GIF: one 24 x 24 frame of fixed-palette red (entry 224).
    fs::path gif;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() == "rec.gif") gif = entry.path();
    ASSERT_FALSE(gif.empty()) << "rec.gif not written";
    int error = 0;
    GifFileType* file = DGifOpenFileName(gif.c_str(), &error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    ASSERT_EQ(file->ImageCount, 1);
    EXPECT_EQ(file->SWidth, 24);
    const SavedImage& image = file->SavedImages[0];
    int red = 0;
    for (int k = 0; k < 24 * 24; ++k) red += image.RasterBits[k] == 224;
    EXPECT_EQ(red, 24 * 24);
    DGifCloseFile(file, &error);
}

}  // namespace
