// A built-in whose argument runs the game's code (the toString of a struct it reads as a number
// or a text) stops when that code throws and a try outside the built-in catches: the call
// changes nothing and the catch runs, as when nothing catches and the error ends the game. The
// toString sits in the first, a middle or the last argument; the built-in is called directly,
// from a script run by a method value, by callv and by script_execute, and inside another
// toString of another built-in (both stop). A try inside the toString leaves the built-in to go
// on with the value it answers. Each row is a game run by the engine binary.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using pwtest::held::Ret;
using pwtest::held::Row;
using pwtest::held::Store;

class BuiltinStopsGame : public EngineGameTest {
protected:
    BuiltinStopsGame() : EngineGameTest("/tmp/pw_builtin_stops_XXXXXX") {}
};

std::string V(const std::string& var) { return PushVar("global." + var); }
std::string Tried(const std::string& tried) { return held::Tried(tried, "m caught "); }

// The scripts, in id order from 100000.
const std::vector<std::string> kScripts = {"thrower", "inner", "nested", "adds", "grid_in_nested", "throws_struct", "cmp"};
int Id(const std::string& name) { return held::ScriptId(kScripts, name); }
// A new struct whose toString is the script `name`.
std::string S(const std::string& name) { return held::StructWithToString(Id(name)); }

std::string AddPointThrowing() { return Call("path_add_point", {V("path"), PushInt(5), S("thrower"), PushInt(100)}); }

std::vector<std::pair<std::string, std::string>> Scripts()
{
    const std::string one = Ret(PushText("1"));
    return {
        {"thrower", Call("real", {PushText("boom")}) + one},
        // Catches its own error and answers 1: the built-in reading it goes on.
        {"inner", held::Tried(Call("real", {PushText("boom")}), "m inner ") + one},
        // A built-in inside this toString reads a throwing toString of its own.
        {"nested", AddPointThrowing() + one},
        {"adds", AddPointThrowing() + Ret(PushInt(0))},
        {"grid_in_nested", Call("ds_grid_set", {V("grid"), PushInt(1), S("nested"), PushInt(9)}) + one},
        // Throws a struct of its own rather than raising an error.
        {"throws_struct",
         CallValue("@@NewObject@@", {PushText("message"), PushText("own")}) + "call.i @@throw@@ 1\npopz.v\n" + one},
        // A comparator that reads a throwing struct as a number.
        {"cmp", Ret(CallValue("real", {S("thrower")}))},
    };
}

// The records each row may change, made before its try, then `tried` under the try, then
// `after` (what the records hold) and "m done".
std::string Step(const std::string& tried, const std::string& after)
{
    const std::string made =
        Store("global.list", CallValue("ds_list_create")) +
        Store("global.grid", CallValue("ds_grid_create", {PushInt(2), PushInt(2)})) +
        Store("global.buf", CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)})) +
        Store("global.surf", CallValue("surface_create", {PushInt(4), PushInt(4)})) +
        Store("global.spr", CallValue("sprite_create_from_surface", {V("surf"), PushInt(0), PushInt(0), PushInt(4),
                                                                     PushInt(4), PushInt(0), PushInt(0), PushInt(0),
                                                                     PushInt(0)})) +
        Store("global.path", CallValue("path_add")) + Call("ini_open", {PushText("i.ini")}) +
        Store("global.lay", CallValue("layer_create", {PushInt(100)})) + Call("layer_x", {V("lay"), PushInt(7)});
    return made + Tried(tried) + after + Call("ini_close") + Call("show_debug_message", {PushText("m done")});
}

std::string ListSize() { return SayWith("m size ", CallValue("ds_list_size", {V("list")})); }
std::string Cell(int x, int y)
{
    return SayWith("m cell ", CallValue("ds_grid_get", {V("grid"), PushInt(x), PushInt(y)}));
}
std::string Points() { return SayWith("m points ", CallValue("path_get_number", {V("path")})); }
std::string Offsets()
{
    return SayWith("m x ", CallValue("sprite_get_xoffset", {V("spr")})) +
           SayWith("m y ", CallValue("sprite_get_yoffset", {V("spr")}));
}
const char* kCaught = "m caught unable to convert string \"boom\" to number";

void RunRows(const std::filesystem::path& dir, const std::vector<Row>& rows)
{
    std::map<std::string, std::string> bodies;
    for (const auto& [name, body] : Scripts()) bodies[name] = body;
    held::RunRows(dir, rows, [&](const std::string& step) { return held::RowGame(kScripts, bodies, step); });
}

TEST_F(BuiltinStopsGame, AnArgumentWhoseCodeThrowsToATryOutsideStopsTheCall)
{
    const std::vector<Row> rows = {
        {"ds_list_add, the list throws (first argument)", Step(Call("ds_list_add", {S("thrower"), PushInt(9)}), ListSize()),
         {kCaught, "m size 0", "m done"}},
        {"ds_grid_set, y throws (a middle argument)",
         Step(Call("ds_grid_set", {V("grid"), PushInt(1), S("thrower"), PushInt(9)}), Cell(1, 0)),
         {kCaught, "m cell 0", "m done"}},
        {"buffer_write, the value throws (last argument)",
         Step(Call("buffer_write", {V("buf"), PushInt(1), S("thrower")}),
              SayWith("m tell ", CallValue("buffer_tell", {V("buf")}))),
         {kCaught, "m tell 0", "m done"}},
        {"sprite_set_offset, y throws", Step(Call("sprite_set_offset", {V("spr"), PushInt(3), S("thrower")}), Offsets()),
         {kCaught, "m x 0", "m y 0", "m done"}},
        {"path_add_point, y throws", Step(AddPointThrowing(), Points()), {kCaught, "m points 0", "m done"}},
        {"path_add_point, x throws a struct of its own",
         Step(Call("path_add_point", {V("path"), S("throws_struct"), PushInt(5), PushInt(100)}), Points()),
         {"m caught own", "m points 0", "m done"}},
        {"array_sort, the comparator throws",
         Step(Store("global.arr", CallValue("array_create", {PushInt(2), PushInt(3)})) +
                  SetElement("global.arr", 1, 1) + Call("array_sort", {V("arr"), CallValue("method", {PushInt(-1), PushInt(Id("cmp"))})}),
              SayWith("m arr ", V("arr"))),
         {kCaught, "m arr [ 3,1 ]", "m done"}},
        {"ini_write_string, the value throws",
         Step(Call("ini_write_string", {PushText("s"), PushText("k"), S("thrower")}),
              SayWith("m got ", CallValue("ini_read_string", {PushText("s"), PushText("k"), PushText("none")}))),
         {kCaught, "m got none", "m done"}},
        {"layer_x, x throws", Step(Call("layer_x", {V("lay"), S("thrower")}),
                                   SayWith("m layer x ", CallValue("layer_get_x", {V("lay")}))),
         {kCaught, "m layer x 7", "m done"}},
        {"from a script run by a method value (callv)",
         Step(PushInt(-1) + CallValue("method", {PushInt(-1), PushInt(Id("adds"))}) + "callv.v 0\npopz.v\n", Points()),
         {kCaught, "m points 0", "m done"}},
        {"from a script run by script_execute", Step(Call("script_execute", {PushInt(Id("adds"))}), Points()),
         {kCaught, "m points 0", "m done"}},
        {"a built-in in a toString read by a built-in: both stop",
         Step(Call("ds_grid_set", {V("grid"), PushInt(1), S("nested"), PushInt(9)}), Points() + Cell(1, 0)),
         {kCaught, "m points 0", "m cell 0", "m done"}},
        {"two built-ins deep, from a script run by script_execute",
         Step(Call("script_execute", {PushInt(Id("grid_in_nested"))}) + Call("ds_list_add", {V("list"), PushInt(1)}),
              Points() + Cell(1, 0) + ListSize()),
         {kCaught, "m points 0", "m cell 0", "m size 0", "m done"}},
    };
    RunRows(dir, rows);
}

TEST_F(BuiltinStopsGame, ATryInsideTheArgumentsCodeLeavesTheCallToGoOn)
{
    const std::vector<Row> rows = {
        {"path_add_point, y catches its own error",
         Step(Call("path_add_point", {V("path"), PushInt(5), S("inner"), PushInt(100)}),
              Points() + SayWith("m y ", CallValue("path_get_point_y", {V("path"), PushInt(0)}))),
         {"m inner unable to convert string \"boom\" to number", "m points 1", "m y 1", "m done"}},
        {"ds_grid_set, y catches its own error",
         Step(Call("ds_grid_set", {V("grid"), PushInt(1), S("inner"), PushInt(9)}), Cell(1, 1)),
         {"m inner unable to convert string \"boom\" to number", "m cell 9", "m done"}},
        {"sprite_set_offset, y catches its own error",
         Step(Call("sprite_set_offset", {V("spr"), PushInt(3), S("inner")}), Offsets()),
         {"m inner unable to convert string \"boom\" to number", "m x 3", "m y 1", "m done"}},
    };
    RunRows(dir, rows);
}

}  // namespace
