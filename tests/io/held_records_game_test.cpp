// End to end: records a built-in finds by number (a camera, a socket, a map of headers, a
// buffer) while its later arguments or the values it reads run the game's code (a struct's
// toString), which destroys the record or changes it. Each row is a game run by the engine
// binary: it must end cleanly with the answer written beside it. Also: that code runs once per
// argument and in the order the arguments are written, and the file a saved game is loaded
// from never waits under a number the game can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::held;

struct Row {
    std::string name;
    std::string step;
    std::optional<std::vector<std::string>> expected;  // none: only a clean end with "m done"
    std::string nextStep = "";                         // run in the next frame, before the end
};

class HeldRecords : public GameTest {
protected:
    void RunRows(const std::vector<Row>& rows);
};

// The scripts every game holds, in order (script ids from 100000 up).
const std::vector<std::string> kScripts = {"camkill", "camkillnext", "sockkill", "bufdel", "bufgrow",
                                           "count",   "mapkill",     "sayA",     "sayB",   "sayC",
                                           "countpast", "countbelow"};
int Id(const std::string& name) { return held::ScriptId(kScripts, name); }

// A struct whose toString is the script named.
std::string S(const std::string& script) { return held::StructWithToString(Id(script)); }

std::string NewBuffer() { return CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}); }

std::map<std::string, std::string> ScriptBodies()
{
    const std::string one = Ret(PushText("1"));
    return {
        {"camkill", Call("camera_destroy", {PushVar("global.cam")}) + one},
        // The camera made next takes the number after the one made first.
        {"camkillnext", Call("camera_destroy", {PushVar("global.cam") + PushInt(1) + "add.v.v\n"}) + one},
        {"sockkill", Call("network_destroy", {PushVar("global.sock")}) + one},
        {"bufdel", Call("buffer_delete", {PushVar("global.buffer")}) + one},
        {"bufgrow", Call("buffer_resize", {PushVar("global.buffer"), PushInt(1 << 20)}) + one},
        {"count", Increment("global.count") + Ret(PushText("0"))},
        {"mapkill", Call("ds_map_destroy", {PushVar("global.map")}) + Ret(PushText("x"))},
        {"sayA", Say("m A") + one},
        {"sayB", Say("m B") + one},
        {"sayC", Say("m C") + one},
        // Counted like "count", answering a number past either end of a 64-bit integer.
        {"countpast", Increment("global.count") + Ret(PushText("1e30"))},
        {"countbelow", Increment("global.count") + Ret(PushText("-1e30"))},
    };
}

// The controller runs `step` once; a load that brings the game back finds global.done
// already set and ends it.
Bytes Game(const std::string& step, const std::string& nextStep)
{
    GameDataWriter w;
    const std::map<std::string, std::string> bodies = ScriptBodies();
    for (const std::string& name : kScripts)
        w.AddScript(name, Code(w, "pwl_Script_" + name, ResolveLabelOffsets(bodies.at(name))));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    const std::string create = Store("global.known", CallValue("variable_global_exists", {PushText("done")})) +
                               IfEquals("global.known", 0, Set("global.done", 0));
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("global.done", 1, nextStep + Call("game_end")) +
                                                  IfEquals("global.done", 0, Set("global.done", 1) + step)))},
                  {0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", ResolveLabelOffsets(create))}};
    w.AddObject(ctl);
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

std::string B() { return PushVar("global.buffer"); }
std::string Cam() { return PushVar("global.cam"); }
std::string Sock() { return PushVar("global.sock"); }
std::string Map() { return PushVar("global.map"); }

// A buffer (16 bytes of 9, all used), a second buffer, a camera, a UDP socket, a 4x4 surface
// and a map are made first; then `tried`, its runtime error caught and shown.
std::string Step(const std::string& tried)
{
    const std::string made =
        Store("global.buffer", NewBuffer()) + Store("global.second", NewBuffer()) +
        Call("buffer_fill", {B(), PushInt(0), PushInt(1), PushInt(9), PushInt(16)}) +
        Call("buffer_set_used_size", {B(), PushInt(16)}) + Store("global.cam", CallValue("camera_create")) +
        Store("global.sock", CallValue("network_create_socket", {PushInt(1)})) +
        Store("global.surf", CallValue("surface_create", {PushInt(4), PushInt(4)})) +
        Store("global.map", CallValue("ds_map_create")) + Set("global.count", 0);
    return made + Tried(tried, "m caught ") + Say("m done");
}

void HeldRecords::RunRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        const EngineOutcome run =
            RunEngine(PW_ENGINE_BINARY, dir, Game(row.step, row.nextStep), {"m "}, GuardedErrorsApart(60, 300));
        EXPECT_FALSE(run.timedOut) << row.name;
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.errorConsole.substr(0, 4000) << run.all.substr(0, 4000);
        if (row.expected)
            EXPECT_EQ(run.lines, *row.expected) << row.name << "\n" << Summary(run);
        else
            EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "m done"), run.lines.end())
                << row.name << "\n" << Summary(run);
    }
}

TEST_F(HeldRecords, CameraWhoseValueDestroysIt)
{
    const std::string x = SayWith("m x ", CallValue("camera_get_view_x", {Cam()}));
    const std::vector<std::string> gone = {"m x -1", "m done"};
    const std::vector<Row> rows = {
        {"camera_set_view_pos, first value", Step(Call("camera_set_view_pos", {Cam(), S("camkill"), PushInt(7)}) + x), gone},
        {"camera_set_view_pos, last value", Step(Call("camera_set_view_pos", {Cam(), PushInt(7), S("camkill")}) + x), gone},
        {"camera_set_view_size", Step(Call("camera_set_view_size", {Cam(), S("camkill"), PushInt(7)}) + x), gone},
        {"camera_set_view_speed", Step(Call("camera_set_view_speed", {Cam(), PushInt(7), S("camkill")}) + x), gone},
        {"camera_set_view_border", Step(Call("camera_set_view_border", {Cam(), S("camkill"), PushInt(7)}) + x), gone},
        {"camera_set_view_angle", Step(Call("camera_set_view_angle", {Cam(), S("camkill")}) + x), gone},
        {"camera_set_view_target", Step(Call("camera_set_view_target", {Cam(), S("camkill")}) + x), gone},
        // Its arguments are read before the camera is made: the width destroys the number
        // the camera would take, which is still free.
        {"camera_create_view, the width destroys the number the camera takes",
         Step(Store("global.made", CallValue("camera_create_view", {PushInt(0), PushInt(0), S("camkillnext"), PushInt(10)})) +
              SayWith("m made after ", PushVar("global.made") + Cam() + "sub.v.v\n") +
              SayWith("m w ", CallValue("camera_get_view_width", {PushVar("global.made")}))),
         std::vector<std::string>{"m made after 1", "m w 1", "m done"}},
    };
    RunRows(rows);
}

TEST_F(HeldRecords, SocketDestroyedByALaterArgument)
{
    const std::vector<std::string> refused = {"m caught Illegal socket index", "m done"};
    const std::vector<Row> rows = {
        {"network_connect_raw, url", Step(SayWith("m got ", CallValue("network_connect_raw", {Sock(), S("sockkill"), PushInt(9)}))),
         refused},
        {"network_connect, port",
         Step(SayWith("m got ", CallValue("network_connect", {Sock(), PushText("127.0.0.1"), S("sockkill")}))), refused},
        {"network_connect_async, port",
         Step(SayWith("m got ", CallValue("network_connect_async", {Sock(), PushText("127.0.0.1"), S("sockkill")}))), refused},
        {"network_connect_raw_async, port",
         Step(SayWith("m got ", CallValue("network_connect_raw_async", {Sock(), PushText("127.0.0.1"), S("sockkill")}))),
         refused},
    };
    RunRows(rows);
}

TEST_F(HeldRecords, HttpRequestWhoseHeaderChangesTheBodyOrTheMap)
{
    const std::string request =
        SayWith("m id ", CallValue("http_request", {PushText("http://127.0.0.1:9/"), PushText("POST"), Map(), B()}));
    const std::vector<std::string> made = {"m id 1", "m done"};
    const std::vector<Row> rows = {
        {"a header's text deletes the body buffer",
         Step(Call("ds_map_add", {Map(), PushText("X-Probe"), S("bufdel")}) + request), made},
        {"a header's text grows the body buffer",
         Step(Call("ds_map_add", {Map(), PushText("X-Probe"), S("bufgrow")}) + request), made},
        {"a header's text destroys the map",
         Step(Call("ds_map_add", {Map(), PushText("X-A"), S("mapkill")}) +
              Call("ds_map_add", {Map(), PushText("X-B"), PushText("b")}) + request),
         made},
    };
    RunRows(rows);
}

TEST_F(HeldRecords, ArgumentsRunTheGamesCodeOncePerArgumentInWrittenOrder)
{
    const std::string surf = PushVar("global.surf");
    const std::vector<std::string> ab = {"m A", "m B", "m done"};
    // A wrapping buffer of 16 bytes.
    const std::string wrap = Store("global.wrap", CallValue("buffer_create", {PushInt(16), PushInt(2), PushInt(1)}));
    const auto W = [] { return PushVar("global.wrap"); };
    const std::string count = SayWith("m count ", PushVar("global.count"));
    const std::vector<std::string> abc = {"m A", "m B", "m C", "m done"};
    const std::vector<Row> rows = {
        {"buffer_set_surface, the offset read once",
         Step(Call("buffer_set_surface", {B(), surf, S("count")}) + SayWith("m count ", PushVar("global.count"))),
         std::vector<std::string>{"m count 1", "m done"}},
        {"buffer_get_surface, the offset read once",
         Step(Call("buffer_get_surface", {B(), surf, S("count")}) + SayWith("m count ", PushVar("global.count"))),
         std::vector<std::string>{"m count 1", "m done"}},
        // An offset past a 64-bit integer into a wrapping buffer is read once as well.
        {"buffer_seek, an offset past the top of an int64", Step(wrap + Call("buffer_seek", {W(), PushInt(0), S("countpast")}) + count),
         std::vector<std::string>{"m count 1", "m done"}},
        {"buffer_seek, an offset past the bottom of an int64",
         Step(wrap + Call("buffer_seek", {W(), PushInt(1), S("countbelow")}) + count), std::vector<std::string>{"m count 1", "m done"}},
        {"buffer_poke, an offset past the top of an int64",
         Step(wrap + Call("buffer_poke", {W(), S("countpast"), PushInt(1), PushInt(3)}) + count),
         std::vector<std::string>{"m count 1", "m done"}},
        {"buffer_peek, an offset past the bottom of an int64",
         Step(wrap + Call("buffer_peek", {W(), S("countbelow"), PushInt(1)}) + count), std::vector<std::string>{"m count 1", "m done"}},
        {"buffer_copy", Step(Call("buffer_copy", {B(), S("sayA"), S("sayB"), PushVar("global.second"), S("sayC")})), abc},
        {"buffer_poke", Step(Call("buffer_poke", {B(), S("sayA"), PushInt(1), S("sayB")})), ab},
        {"buffer_peek", Step(Call("buffer_peek", {B(), S("sayA"), S("sayB")})), ab},
        {"buffer_md5", Step(Call("buffer_md5", {B(), S("sayA"), S("sayB")})), ab},
        {"buffer_sha1", Step(Call("buffer_sha1", {B(), S("sayA"), S("sayB")})), ab},
        {"buffer_crc32", Step(Call("buffer_crc32", {B(), S("sayA"), S("sayB")})), ab},
        {"buffer_base64_encode", Step(Call("buffer_base64_encode", {B(), S("sayA"), S("sayB")})), ab},
        {"buffer_save_ext", Step(Call("buffer_save_ext", {B(), S("sayA"), S("sayB"), S("sayC")})), abc},
        {"buffer_load_partial",
         Step(Call("buffer_save", {B(), PushText("part.bin")}) +
              Call("buffer_load_partial", {B(), PushText("part.bin"), S("sayA"), S("sayB"), S("sayC")})),
         abc},
    };
    RunRows(rows);
}

TEST_F(HeldRecords, LoadedGameWaitsApartFromTheGamesBuffers)
{
    const std::vector<Row> rows = {
        // Between game_load and the next frame the game frees every buffer number it can see
        // and makes its own: the load must neither read nor free it.
        {"a buffer made where the file's bytes could wait",
         Step(Call("game_save", {PushText("held.sav")}) + Set("global.count", 5) + Call("game_load", {PushText("held.sav")}) +
              SayWith("m waiting ", CallValue("buffer_exists", {PushInt(2)})) + Call("buffer_delete", {PushInt(2)}) +
              Store("global.mine", NewBuffer()) + SayWith("m mine ", PushVar("global.mine"))),
         std::vector<std::string>{"m waiting 0", "m mine 2", "m done", "m count 0", "m mine exists 1"},
         SayWith("m count ", PushVar("global.count")) + SayWith("m mine exists ", CallValue("buffer_exists", {PushInt(2)}))},
    };
    RunRows(rows);
}

}  // namespace
