// End to end: a built-in that found a record (a sprite made at run time, a path, a motion grid,
// an array or an element reached through an array reference) and then runs the game's code (the
// toString of a struct it reads as a number or a text) while that code deletes the record, grows
// or shrinks the array, or deletes the record and makes another. Each row is a game run by the
// engine binary: it must end cleanly with a defined answer, and what the game made meanwhile
// must stay untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "support/held_games.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;
using namespace pwtest::held;

// The tests differ only in their rows and in the game built around them; the fixture's `dir` is
// handed to RunRows along with both.
class HeldRecords : public GameTest {};

// The scripts every game holds, in order (script ids from 100000 up).
const std::vector<std::string> kScripts = {"sprrenew",  "sprdel",    "pathdel",  "pathrenew", "griddel",
                                           "arrshrink", "outerkill", "outergrow", "first",    "filekill",
                                           "textkill",  "inikill",   "sockkill",  "arrgrow",   "mapkill",
                                           "tldel",     "roomassign", "count",   "ordspr",   "ordsub",
                                           "fixdel",    "fixdelinst", "bodychange", "surffree",  "vkadd"};
// The number comes from the name's place in kScripts, so "first", the ninth name, is 100008.
// Inserting a name in the middle of the list moves the ids after it, which is why the rows ask for
// ids by name and do not write numbers.
int Id(const std::string& name) { return held::ScriptId(kScripts, name); }

// A struct whose toString is the script named.
std::string S(const std::string& script) { return held::StructWithToString(Id(script)); }

// Gives the body of each script as a bytecode listing. A toString is not told which record the
// built-in is holding, so the scripts find their target through globals such as global.spr or
// global.path, which the steps below must set first. Every name in kScripts needs an entry here,
// because the games look bodies up with at(), which throws on a missing name.
std::map<std::string, std::string> ScriptBodies()
{
    // The usual answer is the text "1", which reads as a number as well as a text. The built-in
    // therefore gets a usable value and carries on, and what the row then shows is how it copes
    // with the record being gone, not with a bad argument.
    const std::string one = Ret(PushText("1"));
    // Answers other than "1" have a use. sprrenew answers 7, which is neither the speed (30) nor
    // the offset (0) of a new sprite, so a write that landed in the new sprite would show up.
    // outerkill and outergrow answer 0, the index of an element that exists in the inner array.
    // ordspr and fixdelinst answer a sprite's or an instance's number, because they stand where
    // the built-in expects one.
    return {
        // The new sprite is made of the same size of record as the one deleted just before.
        {"sprrenew", Call("sprite_delete", {PushVar("global.spr")}) +
                         Store("global.other", CallValue("sprite_create_from_surface",
                                                         {PushVar("global.surf"), PushInt(0), PushInt(0), PushInt(4),
                                                          PushInt(4), PushInt(0), PushInt(0), PushInt(0), PushInt(0)})) +
                         Ret(PushText("7"))},
        {"sprdel", Call("sprite_delete", {PushVar("global.spr")}) + one},
        {"pathdel", Call("path_delete", {PushVar("global.path")}) + one},
        {"pathrenew", Call("path_delete", {PushVar("global.path")}) + Store("global.other", CallValue("path_add")) + one},
        {"griddel", Call("mp_grid_destroy", {PushVar("global.grid")}) + one},
        {"arrshrink", Call("array_resize", {PushVar("global.m"), PushInt(1)}) + one},
        {"tldel", Call("timeline_delete", {PushVar("global.tl")}) + one},
        // The room's record is replaced by a copy of the other room's.
        {"roomassign", Call("room_assign", {PushVar("global.room"), PushVar("global.room2")}) + one},
        {"count", Increment("global.count") + one},
        // Each adds its letter to global.order and answers the sprite's number or frame 0.
        {"ordspr", Store("global.order", PushVar("global.order") + PushText("S") + "add.v.v\n") +
                       Ret(CallValue("string", {PushVar("global.spr")}))},
        {"vkadd", Store("global.vk", CallValue("virtual_key_add", {PushInt(0), PushInt(0), PushInt(8), PushInt(8), PushInt(65)})) +
                      Ret(PushText("8"))},
        {"surffree", Call("surface_free", {PushVar("global.surf")}) + one},
        {"fixdel", Call("physics_fixture_delete", {PushVar("global.fix")}) + one},
        {"fixdelinst", Call("physics_fixture_delete", {PushVar("global.fix")}) +
                           Ret(CallValue("string", {PushVar("global.a")}))},
        // with (global.b) instance_change(obj_ctl, false): its body goes at once.
        {"bodychange", PushVar("global.b") + "conv.v.i\npushenv wbend\nwb:\n" + Call("instance_change", {PushInt(0), PushInt(0)}) +
                           "popenv wb\nwbend:\n" + one},
        {"ordsub", Store("global.order", PushVar("global.order") + PushText("F") + "add.v.v\n") + Ret(PushText("0"))},
        {"mapkill", Call("layer_tilemap_destroy", {PushVar("global.map")}) + one},
        {"arrgrow", Call("array_resize", {PushVar("global.m"), PushInt(100000)}) + one},
        // The array an element reference points into loses its block, or has it moved.
        {"outerkill", Call("array_resize", {PushVar("global.n"), PushInt(0)}) + Ret(PushText("0"))},
        {"outergrow", Call("array_resize", {PushVar("global.n"), PushInt(100000)}) + Ret(PushText("0"))},
        {"first", Ret(PushVar("arguments.argument0"))},
        {"filekill", Call("file_bin_close", {PushVar("global.file")}) + one},
        {"textkill", Call("file_text_close", {PushVar("global.text")}) + one},
        {"inikill", Call("ini_close") + one},
        {"sockkill", Call("network_destroy", {PushVar("global.sock")}) + one},
    };
}

// Builds the game for a single step. RunRows is given this function and not a finished game, as
// each row has a step of its own.
Bytes Game(const std::string& step) { return held::RowGame(kScripts, ScriptBodies(), step); }

// The same game with a second object, obj_body (1), which has no events.
Bytes BodiesGame(const std::string& step)
{
    // Scripts are added in the order of kScripts, the order Id counts in. The objects follow, and
    // theirs matters as well: BodiesStep makes instances of object 1, and bodychange turns one
    // into object 0.
    GameDataWriter w;
    const std::map<std::string, std::string> bodies = ScriptBodies();
    // Labels in a listing are names until ResolveLabelOffsets replaces them with offsets, so it
    // has to run on the whole body before the body is turned into code.
    for (const std::string& name : kScripts) w.AddScript(name, Code(w, "pwl_Script_" + name, ResolveLabelOffsets(bodies.at(name))));
    // Added first, so obj_ctl is object 0.
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    // The step under test runs once. Create sets global.done to 0; on the first Step the check for
    // 1 fails, then the check for 0 sets it to 1 and runs the code; on the second Step the first
    // check ends the game. With the two checks swapped, the game would be told to end in the same
    // Step that ran the code. Setting the flag ahead of the code also keeps the code from running
    // again if it is cut short.
    ctl.events = {{3, 0, Code(w, "pwl_Object_obj_ctl_Step_0",
                              ResolveLabelOffsets(IfEquals("global.done", 1, Call("game_end")) +
                                                  IfEquals("global.done", 0, Set("global.done", 1) + step)))},
                  {0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set("global.done", 0))}};
    w.AddObject(ctl);
    // Without events, instances of this object run no code of their own; they only carry the
    // bodies that the physics rows bind to them.
    ObjectDef body;
    body.name = "obj_body";
    w.AddObject(body);
    // Only obj_ctl is placed in the room. The obj_body instances are made by the step itself, once
    // the physics world exists.
    w.AddRoom(SmallRoom({At(0, 100001, 0, 0)}));
    w.header().roomOrder = {0};
    return w.Build();
}

// Gives the listing that pushes a global, not the global's value. The value is read when the game
// reaches that point, so a fragment built early in a test still sees what a script stored later.
std::string V(const std::string& var) { return PushVar("global." + var); }

// A sprite made from a 4 x 4 surface, a path of one point, a 4 x 4 motion grid, an array of 16
// numbers (0 .. 15) and an array whose first element is an array made first; then `tried` runs
// and `after` prints what is left.
std::string RecordsStep(const std::string& tried, const std::string& after)
{
    // The loop below needs label names of its own, because the listing is joined with others that
    // may have labels too. The number is used twice, with "l" for the head of the loop and "d" for
    // its end.
    const std::string l = NewLabel();
    // Makes the records and leaves each in the global its script looks at. The loop stores i at
    // index i while i is below 16, so an element's value tells its index: reading index 3 gives 3.
    // global.other starts at -1 and changes only when a script makes a new record. global.n is an
    // array of 4 whose first element is the inner array [10, 10], the one that FirstOfN refers to.
    const std::string made =
        Store("global.surf", CallValue("surface_create", {PushInt(4), PushInt(4)})) +
        Store("global.spr", CallValue("sprite_create_from_surface", {V("surf"), PushInt(0), PushInt(0), PushInt(4),
                                                                     PushInt(4), PushInt(0), PushInt(0), PushInt(0),
                                                                     PushInt(0)})) +
        Store("global.other", PushInt(-1)) + Store("global.path", CallValue("path_add")) +
        Call("path_add_point", {V("path"), PushInt(1), PushInt(2), PushInt(100)}) +
        Store("global.grid", CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(4), PushInt(4), PushInt(16),
                                                          PushInt(16)})) +
        Store("global.m", CallValue("array_create", {PushInt(16), PushInt(0)})) + Store("global.i", PushInt(0)) + "l" +
        l + ":\n" + V("i") + PushInt(16) + "set.v.v lt\nbf d" + l + "\n" + Call("array_set", {V("m"), V("i"), V("i")}) +
        Increment("global.i") + "b l" + l + "\nd" + l + ":\n" +
        Store("global.n", CallValue("array_create", {PushInt(4), PushInt(0)})) +
        Call("array_set", {V("n"), PushInt(0), CallValue("array_create", {PushInt(2), PushInt(10)})});
    // Only `tried` is wrapped, and an error it raises is printed after "m caught ". `after` and "m
    // done" stand outside, so they still run when the built-in raises an error, and a missing "m
    // done" means that the game did not get through the step.
    return made + Tried(tried, "m caught ") + after + Say("m done");
}

// The element at `index` of global.m becomes a struct whose toString is `script`.
std::string Planted(int index, const std::string& script)
{
    // The order on the stack matters: the struct is pushed first and the index after it, then the
    // pop stores into global.m at that index. Nothing runs at this point; the script runs later,
    // when a built-in reads the element as a number.
    return S(script) + "push.i " + std::to_string(index) + "\npop.v.v global.m[]\n";
}

// A reference to the first element of global.n, as the compiler passes an element to a
// built-in that takes an array or a reference to one.
std::string FirstOfN() { return V("n") + "push.i 0\npushac.e\n"; }

// A 4 x 4 tilemap on a new layer.
std::string Map()
{
    // Prints whether the map exists before the row goes on. "m map 1" in the expected lines shows
    // that a later answer of 0 or -1 comes from the map being destroyed and not from one that was
    // never made.
    return Store("global.layer", CallValue("layer_create", {PushInt(0)})) +
           Store("global.map", CallValue("layer_tilemap_create",
                                         {V("layer"), PushInt(0), PushInt(0), PushInt(0), PushInt(4), PushInt(4)})) +
           SayWith("m map ", CallValue("layer_tilemap_exists", {V("layer"), V("map")}));
}

// In these rows the record is named by one argument and a struct stands in another, so reading the
// struct runs the script while the built-in is at work. The built-in must then look at what is
// left. Depending on the function it does nothing, answers a value such as -1, 0 or undefined, or
// raises an error that the step prints.
TEST_F(HeldRecords, BuiltinsFinishOnWhatTheirArgumentsNameOnceRead)
{
    // A fragment, not a number: it is read after the tried call, when the script has already
    // stored the new record in global.other.
    const std::string other = V("other");
    // Printing 0 here also proves that the script ran. If the struct had not been read, the sprite
    // would still exist and the row would fail.
    const std::string sprGone = SayWith("m sprite ", CallValue("sprite_exists", {V("spr")}));
    const std::string pathGone = SayWith("m path ", CallValue("path_exists", {V("path")}));
    // A row is a name, a step and the lines it must print. Take script_execute_ext: with arrshrink
    // the offset reads as 1 but only one element is left, so `first` gets no argument and answers
    // undefined; with arrgrow offset 1 is still there and holds 1. Through an element reference,
    // outergrow answers index 0 and array_get finds 10 in the inner array although the outer block
    // had to grow, while outerkill leaves no element to refer to, so the call raises an error.
    const std::vector<Row> rows = {
        // Sprites made at run time, deleted by the value read; a new sprite is made meanwhile.
        {"sprite_set_speed, sprite deleted and another made",
         RecordsStep(Call("sprite_set_speed", {V("spr"), S("sprrenew"), PushInt(0)}),
                     sprGone + SayWith("m other speed ", CallValue("sprite_get_speed", {other}))),
         {"m sprite 0", "m other speed 30", "m done"}},
        {"sprite_set_offset, sprite deleted and another made",
         RecordsStep(Call("sprite_set_offset", {V("spr"), S("sprrenew"), PushInt(3)}),
                     sprGone + SayWith("m other x ", CallValue("sprite_get_xoffset", {other})) +
                         SayWith("m other y ", CallValue("sprite_get_yoffset", {other}))),
         {"m sprite 0", "m other x 0", "m other y 0", "m done"}},
        {"sprite_collision_mask, sprite deleted",
         RecordsStep(Call("sprite_collision_mask", {V("spr"), PushInt(0), PushInt(0), S("sprdel"), PushInt(0), PushInt(3),
                                                    PushInt(3), PushInt(1), PushInt(0)}),
                     sprGone),
         {"m sprite 0", "m done"}},
        {"sprite_save, sprite deleted",
         RecordsStep(SayWith("m saved ", CallValue("sprite_save", {V("spr"), PushInt(0), S("sprdel")})), sprGone),
         {"m saved undefined", "m sprite 0", "m done"}},
        // Paths, deleted by the value read; a new path is made meanwhile.
        {"path_add_point, path deleted and another made",
         RecordsStep(Call("path_add_point", {V("path"), S("pathrenew"), PushInt(2), PushInt(100)}),
                     pathGone + SayWith("m other points ", CallValue("path_get_number", {other}))),
         {"m path 0", "m other points 0", "m done"}},
        {"path_get_point_x, path deleted",
         RecordsStep(SayWith("m got ", CallValue("path_get_point_x", {V("path"), S("pathdel")})), pathGone),
         {"m got -1", "m path 0", "m done"}},
        {"path_get_x, path deleted", RecordsStep(SayWith("m got ", CallValue("path_get_x", {V("path"), S("pathdel")})), pathGone),
         {"m got -1", "m path 0", "m done"}},
        {"path_append, target deleted",
         RecordsStep(Call("path_append", {V("path"), S("pathdel")}), pathGone),
         {"m caught Appending to non-existing path.", "m path 0", "m done"}},
        {"draw_path, path deleted",
         RecordsStep(Call("draw_path", {V("path"), S("pathdel"), PushInt(0), PushInt(0)}), pathGone),
         {"m path 0", "m done"}},
        // A virtual key slot taken before the sizes are read, taken meanwhile by the reader.
        {"virtual_key_add, width adds another key",
         RecordsStep(SayWith("m outer ", CallValue("virtual_key_add", {PushInt(0), PushInt(0), S("vkadd"), PushInt(8),
                                                                       PushInt(66)})) +
                         SayWith("m inner ", V("vk")),
                     ""),
         {"m outer 2", "m inner 1", "m done"}},
        {"virtual_key_delete, the handle's code runs once",
         RecordsStep(Store("global.count", PushInt(0)) +
                         Call("virtual_key_add", {PushInt(0), PushInt(0), PushInt(8), PushInt(8), PushInt(65)}) +
                         Call("virtual_key_delete", {S("count")}),
                     SayWith("m count ", V("count"))),
         {"m count 1", "m done"}},
        // A texture found before the stage is read, freed by that read.
        {"texture_set_stage, stage frees the surface whose texture is set",
         RecordsStep(Call("texture_set_stage", {S("surffree"), CallValue("surface_get_texture", {V("surf")})}),
                     SayWith("m surface ", CallValue("surface_exists", {V("surf")}))),
         {"m surface 0", "m done"}},
        // Motion grids destroyed by the value read.
        {"mp_grid_get_cell, grid destroyed",
         RecordsStep(SayWith("m cell ", CallValue("mp_grid_get_cell", {V("grid"), S("griddel"), PushInt(0)})), ""),
         {"m cell -1", "m done"}},
        {"mp_grid_add_cell, grid destroyed",
         RecordsStep(Call("mp_grid_add_cell", {V("grid"), S("griddel"), PushInt(0)}) +
                         SayWith("m grids ", CallValue("mp_grid_get_cell", {V("grid"), PushInt(1), PushInt(0)})),
                     ""),
         {"m grids -1", "m done"}},
        {"mp_grid_add_rectangle, grid destroyed",
         RecordsStep(Call("mp_grid_add_rectangle", {V("grid"), PushInt(0), PushInt(0), S("griddel"), PushInt(1)}), ""),
         {"m done"}},
        // Arrays read element by element, whose element's toString shrinks them.
        {"script_execute_ext, offset shrinks the array",
         RecordsStep(SayWith("m got ", CallValue("script_execute_ext", {PushInt(Id("first")), V("m"), S("arrshrink")})),
                     SayWith("m array ", CallValue("array_length", {V("m")}))),
         {"m got undefined", "m array 1", "m done"}},
        {"script_execute_ext, offset grows the array",
         RecordsStep(SayWith("m got ", CallValue("script_execute_ext",
                                                 {PushInt(Id("first")), V("m"), S("arrgrow"), PushInt(2)})),
                     SayWith("m array ", CallValue("array_length", {V("m")}))),
         {"m got 1", "m array 100000", "m done"}},
        {"script_execute_ext, count grows the array",
         RecordsStep(SayWith("m got ", CallValue("script_execute_ext",
                                                 {PushInt(Id("first")), V("m"), PushInt(3), S("arrgrow")})),
                     SayWith("m array ", CallValue("array_length", {V("m")}))),
         {"m got 3", "m array 100000", "m done"}},
        {"gpu_set_blendmode_ext_sepalpha, element shrinks the array",
         RecordsStep(Store("global.m", CallValue("array_create", {PushInt(4), PushInt(1)})) + Planted(0, "arrshrink") +
                         Call("gpu_set_blendmode_ext_sepalpha", {V("m")}),
                     SayWith("m array ", CallValue("array_length", {V("m")}))),
         {"m caught gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", "m array 1", "m done"}},
        {"gpu_set_fog, element shrinks the array",
         RecordsStep(Store("global.m", CallValue("array_create", {PushInt(4), PushInt(1)})) + Planted(1, "arrshrink") +
                         Call("gpu_set_fog", {V("m")}),
                     SayWith("m array ", CallValue("array_length", {V("m")}))),
         {"m caught gpu_set_fog() - invalid array (must be 4 values)", "m array 1", "m done"}},
        // An element reference whose array loses or moves its block while the index is read.
        {"array_get through a reference, its array emptied",
         RecordsStep(SayWith("m got ", CallValue("array_get", {FirstOfN(), S("outerkill")})),
                     SayWith("m outer ", CallValue("array_length", {V("n")}))),
         {"m caught array_get :: argument 0 is not an array 3(00000003)", "m outer 0", "m done"}},
        {"array_get through a reference, its array grown",
         RecordsStep(SayWith("m got ", CallValue("array_get", {FirstOfN(), S("outergrow")})),
                     SayWith("m outer ", CallValue("array_length", {V("n")}))),
         {"m got 10", "m outer 100000", "m done"}},
        {"array_set through a reference, its array emptied",
         RecordsStep(Call("array_set", {FirstOfN(), S("outerkill"), PushInt(55)}),
                     SayWith("m outer ", CallValue("array_length", {V("n")}))),
         {"m caught array_set :: argument 0 is not an array", "m outer 0", "m done"}},
        {"array_set through a reference, its array grown",
         RecordsStep(Call("array_set", {FirstOfN(), S("outergrow"), PushInt(55)}),
                     SayWith("m inner ", CallValue("array_get", {CallValue("array_get", {V("n"), PushInt(0)}), PushInt(0)}))),
         {"m inner 55", "m done"}},
        {"array_get_2D through a reference, its array emptied",
         RecordsStep(SayWith("m got ", CallValue("array_get_2D", {FirstOfN(), S("outerkill"), PushInt(0)})), ""),
         {"m caught array_get_2D :: argument 0 is not an array", "m done"}},
        {"array_set_2D through a reference, its array grown",
         RecordsStep(Call("array_set", {CallValue("array_get", {V("n"), PushInt(0)}), PushInt(0),
                                        CallValue("array_create", {PushInt(2), PushInt(3)})}) +
                         Call("array_set_2D", {FirstOfN(), S("outergrow"), PushInt(1), PushInt(66)}),
                     SayWith("m cell ", CallValue("array_get_2D", {CallValue("array_get", {V("n"), PushInt(0)}),
                                                                   PushInt(0), PushInt(1)}))),
         {"m cell 66", "m done"}},
        // Files and the ini file closed by the value read.
        {"file_bin_write_byte, file closed",
         RecordsStep(Store("global.file", CallValue("file_bin_open", {PushText("b.bin"), PushInt(1)})) +
                         Call("file_bin_write_byte", {V("file"), S("filekill")}),
                     ""),
         {"m done"}},
        {"file_bin_seek, file closed",
         RecordsStep(Store("global.file", CallValue("file_bin_open", {PushText("b.bin"), PushInt(1)})) +
                         Call("file_bin_seek", {V("file"), S("filekill")}),
                     ""),
         {"m done"}},
        {"file_text_write_string, file closed",
         RecordsStep(Store("global.text", CallValue("file_text_open_write", {PushText("t.txt")})) +
                         Call("file_text_write_string", {V("text"), S("textkill")}),
                     ""),
         {"m done"}},
        {"file_text_write_real, file closed",
         RecordsStep(Store("global.text", CallValue("file_text_open_write", {PushText("t.txt")})) +
                         Call("file_text_write_real", {V("text"), S("textkill")}),
                     ""),
         {"m done"}},
        {"ini_write_string, ini closed",
         RecordsStep(Call("ini_open", {PushText("i.ini")}) +
                         Call("ini_write_string", {PushText("s"), S("inikill"), PushText("v")}),
                     ""),
         {"m caught Trying to write to undefined INI file", "m done"}},
        {"ini_read_real, ini closed",
         RecordsStep(Call("ini_open", {PushText("i.ini")}) +
                         SayWith("m got ", CallValue("ini_read_real", {S("inikill"), PushText("k"), PushInt(4)})),
                     ""),
         {"m caught Trying to read from undefined INI file", "m done"}},
        {"ini_section_delete, ini closed",
         RecordsStep(Call("ini_open", {PushText("i.ini")}) + Call("ini_section_delete", {S("inikill")}), ""),
         {"m caught Trying to change undefined INI file", "m done"}},
        // Tilemaps destroyed by the value read.
        {"tilemap_set, map destroyed",
         RecordsStep(Map() + SayWith("m set ", CallValue("tilemap_set", {V("map"), S("mapkill"), PushInt(1), PushInt(1)})), ""),
         {"m map 1", "m set 0", "m done"}},
        {"tilemap_get, map destroyed",
         RecordsStep(Map() + SayWith("m got ", CallValue("tilemap_get", {V("map"), S("mapkill"), PushInt(1)})), ""),
         {"m map 1", "m got -1", "m done"}},
        {"tilemap_clear, map destroyed", RecordsStep(Map() + Call("tilemap_clear", {V("map"), S("mapkill")}), ""),
         {"m map 1", "m done"}},
        {"tilemap_set_width, map destroyed",
         RecordsStep(Map() + Call("tilemap_set_width", {V("map"), S("mapkill")}), ""), {"m map 1", "m done"}},
        // Time lines deleted by the value read.
        {"timeline_moment_add_script, time line deleted",
         RecordsStep(Store("global.tl", CallValue("timeline_add")) +
                         Call("timeline_moment_add_script", {V("tl"), S("tldel"), PushInt(Id("first"))}),
                     SayWith("m time line ", CallValue("timeline_exists", {V("tl")}))),
         {"m time line 0", "m done"}},
        {"timeline_moment_clear, time line deleted",
         RecordsStep(Store("global.tl", CallValue("timeline_add")) +
                         Call("timeline_moment_add_script", {V("tl"), PushInt(1), PushInt(Id("first"))}) +
                         Call("timeline_moment_clear", {V("tl"), S("tldel")}),
                     SayWith("m time line ", CallValue("timeline_exists", {V("tl")}))),
         {"m time line 0", "m done"}},
        // A network built-in run by the reader of another, which holds the network lock.
        {"network_set_timeout, socket destroyed",
         RecordsStep(Store("global.sock", CallValue("network_create_socket", {PushInt(1)})) +
                         SayWith("m set ", CallValue("network_set_timeout", {V("sock"), S("sockkill"), PushInt(10)})),
                     ""),
         {"m set 0", "m done"}},
    };
    // These rows need no second object, so the plain game is enough.
    held::RunRows(dir, rows, Game);
}

// Two rooms made at run time; `tried` runs on global.room, whose argument may assign it from
// global.room2.
std::string RoomsStep(const std::string& tried, const std::string& after)
{
    // The two rooms are made at the head of `tried`, after the other records and before the call
    // under test. They have to be in their globals by then, because roomassign reads both
    // global.room and global.room2.
    return RecordsStep(Store("global.room", CallValue("room_add")) + Store("global.room2", CallValue("room_add")) + tried,
                       after);
}

// Assigning a room is not the same as deleting it: the number stays valid while the record behind
// it is replaced. A built-in that kept the record it found at first would write to one that is no
// longer the room's, so the rows with a read-back check that the value arrived in the room as it
// now stands.
TEST_F(HeldRecords, RoomBuiltinsActOnTheRoomTheirArgumentsLeave)
{
    // The same fragment serves before and after the assignment, since room_assign changes what the
    // number stands for and leaves the global alone.
    const std::string room = V("room");
    // Answers "1" once the room is assigned, so it counts as width 1, view index 1 or x 1,
    // depending on where it stands in the call.
    const std::string assign = S("roomassign");
    const auto n = [](int k) { return PushInt(k); };
    // Reads back view 1, the view that both setter rows write: one gets the index from the
    // struct's answer and the other has it written as a number.
    const std::string port1 = SayWith("m port ", CallValue("room_get_viewport", {room, n(1)}));
    // In the first viewport row the struct is the view index, so the five numbers after it come
    // back unchanged as 1,2,3,8,9. In the second it is the x, so the 1 it answers takes the second
    // place: 1,1,3,8,9. The getter rows read a room nobody has set and give the defaults,
    // 0,0,0,640,480 and camera -1. The rows that expect only "m done" check that the call returns
    // and the game goes on.
    const std::vector<Row> rows = {
        {"room_set_width, width assigns the room", RoomsStep(Call("room_set_width", {room, assign}), ""), {"m done"}},
        {"room_set_height, height assigns the room", RoomsStep(Call("room_set_height", {room, assign}), ""), {"m done"}},
        {"room_set_caption, caption assigns the room", RoomsStep(Call("room_set_caption", {room, assign}), ""),
         {"m done"}},
        {"room_set_background_colour, colour assigns the room",
         RoomsStep(Call("room_set_background_colour", {room, assign, n(1)}), ""), {"m done"}},
        {"room_set_viewport, view index assigns the room",
         RoomsStep(Call("room_set_viewport", {room, assign, n(1), n(2), n(3), n(8), n(9)}), port1),
         {"m port [ 1,2,3,8,9 ]", "m done"}},
        {"room_set_viewport, port assigns the room",
         RoomsStep(Call("room_set_viewport", {room, n(1), n(1), assign, n(3), n(8), n(9)}), port1),
         {"m port [ 1,1,3,8,9 ]", "m done"}},
        {"room_get_viewport, view index assigns the room",
         RoomsStep(SayWith("m port ", CallValue("room_get_viewport", {room, assign})), ""),
         {"m port [ 0,0,0,640,480 ]", "m done"}},
        {"room_set_camera, camera assigns the room",
         RoomsStep(Call("room_set_camera", {room, n(1), assign}),
                   SayWith("m camera ", CallValue("room_get_camera", {room, n(1)}))),
         {"m camera 1", "m done"}},
        {"room_get_camera, view index assigns the room",
         RoomsStep(SayWith("m camera ", CallValue("room_get_camera", {room, assign})), ""), {"m camera -1", "m done"}},
        {"room_instance_add, x assigns the room",
         RoomsStep(SayWith("m id ", CallValue("room_instance_add", {room, assign, n(0), n(0)})), ""),
         {"m id 100002", "m done"}},
    };
    held::RunRows(dir, rows, Game);
}

// A draw must look its sprite up after the last argument is read. Looked up earlier, the sprite
// would be found and then deleted before it is drawn; looked up afterwards, it is missing, and the
// draw raises its usual error.
TEST_F(HeldRecords, SpriteDrawsFindTheSpriteOnceEveryArgumentIsRead)
{
    const auto n = [](int k) { return PushInt(k); };
    // Its answer, 1, would do as a coordinate, a size or an alpha, so the error in these rows can
    // only come from the missing sprite.
    const std::string del = S("sprdel");
    // Every call names the sprite first and holds the deleting struct once. It is the last
    // argument in each call but draw_sprite_tiled_ext, where it is the x and five plain numbers
    // follow it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
        {"draw_sprite", {V("spr"), n(0), n(0), del}},
        {"draw_sprite_ext", {V("spr"), n(0), n(0), n(0), n(1), n(1), n(0), n(16777215), del}},
        {"draw_sprite_stretched", {V("spr"), n(0), n(0), n(0), n(8), del}},
        {"draw_sprite_stretched_ext", {V("spr"), n(0), n(0), n(0), n(8), n(8), n(16777215), del}},
        {"draw_sprite_part", {V("spr"), n(0), n(0), n(0), n(2), n(2), n(0), del}},
        {"draw_sprite_part_ext", {V("spr"), n(0), n(0), n(0), n(2), n(2), n(0), n(0), n(1), n(1), n(16777215), del}},
        {"draw_sprite_general", {V("spr"), n(0), n(0), n(0), n(2), n(2), n(0), n(0), n(1), n(1), n(0), n(16777215),
                                 n(16777215), n(16777215), n(16777215), del}},
        {"draw_sprite_tiled", {V("spr"), n(0), n(0), del}},
        {"draw_sprite_tiled_ext", {V("spr"), n(0), del, n(0), n(1), n(1), n(16777215), n(1)}},
    };
    const std::string gone = SayWith("m sprite ", CallValue("sprite_exists", {V("spr")}));
    std::vector<Row> rows;
    // The expected lines are the same for each function: the error is caught, the sprite is gone
    // and the step reaches its end. A new sprite draw is covered by adding its call to the list
    // above.
    for (const auto& [fn, args] : calls)
        rows.push_back({fn + ", a later argument deletes the sprite", RecordsStep(Call(fn, args), gone),
                        {"m caught Trying to draw non-existing sprite.", "m sprite 0", "m done"}});
    held::RunRows(dir, rows, Game);
}

// A physics world, a circle fixture (global.fix) bound to two instances of obj_body (global.a
// and global.b, 32 pixels apart); then `tried` runs.
std::string BodiesStep(const std::string& tried, const std::string& after)
{
    // Needs BodiesGame, because the instances are made from object 1, which the plain game does
    // not promise.
    const auto n = [](int k) { return PushInt(k); };
    // The order counts. The world comes first because the bodies live in it, and the fixture gets
    // its shape and density before it is bound to the two instances. The scale is pushed as the
    // text "0.1", which is read as a number, since PushInt carries whole numbers only.
    const std::string made =
        Call("physics_world_create", {PushText("0.1")}) +
        Store("global.a", CallValue("instance_create_depth", {n(0), n(0), n(0), n(1)})) +
        Store("global.b", CallValue("instance_create_depth", {n(32), n(0), n(0), n(1)})) +
        Store("global.fix", CallValue("physics_fixture_create")) +
        Call("physics_fixture_set_circle_shape", {V("fix"), n(4)}) + Call("physics_fixture_set_density", {V("fix"), n(1)}) +
        Call("physics_fixture_bind", {V("fix"), V("a")}) + Call("physics_fixture_bind", {V("fix"), V("b")});
    // As in RecordsStep, only the tried call is guarded, so "m done" is printed even after an
    // error.
    return made + Tried(tried, "m caught ") + after + Say("m done");
}

// Two kinds of record can go here: the fixture, deleted by fixdel or fixdelinst, and an instance's
// body, lost when bodychange gives the instance another object. The built-ins have to look both up
// after the last argument is read.
TEST_F(HeldRecords, PhysicsBuiltinsFindFixturesAndBodiesAgainOnceEveryArgumentIsRead)
{
    const auto n = [](int k) { return PushInt(k); };
    const std::string del = S("fixdel");
    // The deleting struct is the last argument of each call, so the fixture disappears after
    // everything else has been read. physics_fixture_bind takes an instance in that place, so it
    // uses fixdelinst, which deletes the fixture and answers the number of global.a; the "1" from
    // fixdel would not name that instance. In physics_fixture_bind_ext the instance is written out
    // and the struct is an offset.
    const std::vector<std::pair<std::string, std::vector<std::string>>> setters = {
        {"physics_fixture_set_density", {V("fix"), del}},
        {"physics_fixture_set_restitution", {V("fix"), del}},
        {"physics_fixture_set_friction", {V("fix"), del}},
        {"physics_fixture_set_collision_group", {V("fix"), del}},
        {"physics_fixture_set_linear_damping", {V("fix"), del}},
        {"physics_fixture_set_angular_damping", {V("fix"), del}},
        {"physics_fixture_set_circle_shape", {V("fix"), del}},
        {"physics_fixture_set_box_shape", {V("fix"), n(4), del}},
        {"physics_fixture_set_edge_shape", {V("fix"), n(0), n(0), n(4), del}},
        {"physics_fixture_add_point", {V("fix"), n(0), del}},
        {"physics_fixture_bind", {V("fix"), S("fixdelinst")}},
        {"physics_fixture_bind_ext", {V("fix"), V("a"), n(0), del}},
    };
    std::vector<Row> rows;
    // A setter whose fixture is gone does nothing and raises no error, so "m done" stands alone,
    // with no "m caught" line before it.
    for (const auto& [fn, args] : setters)
        rows.push_back({fn + ", a later argument deletes the fixture", BodiesStep(Call(fn, args), ""), {"m done"}});
    // The anchors are the positions of the two instances, (0, 0) and (32, 0). The struct is the y
    // of the second anchor: reading it turns global.b into obj_ctl, and its body goes with that.
    // With one end missing no joint is made, and the answer is -1.
    rows.push_back({"physics_joint_distance_create, an anchor changes an instance's object",
                    BodiesStep(SayWith("m joint ", CallValue("physics_joint_distance_create",
                                                             {V("a"), V("b"), n(0), n(0), n(32), S("bodychange"), n(0)})),
                               ""),
                    {"m joint -1", "m done"}});
    // The same loss, one argument later: here the anchor is a single point, (16, 0), halfway
    // between the instances, and the struct stands for the damping.
    rows.push_back({"physics_joint_weld_create, the damping changes an instance's object",
                    BodiesStep(SayWith("m joint ", CallValue("physics_joint_weld_create",
                                                             {V("a"), V("b"), n(16), n(0), n(0), n(0), S("bodychange"), n(0)})),
                               ""),
                    {"m joint -1", "m done"}});
    // Runs with BodiesGame in place of Game, as obj_body has to exist.
    held::RunRows(dir, rows, BodiesGame);
}

// Nothing is deleted here. The scripts only leave a trace when they run, which shows the order in
// which arguments are read and whether one is read twice.
TEST_F(HeldRecords, EachArgumentIsReadOnceInWrittenOrder)
{
    const auto n = [](int k) { return PushInt(k); };
    // Each run adds 1 to global.count and answers "1", so the count equals the number of times the
    // arguments carrying it were read.
    const std::string count = S("count");
    const std::string counted = SayWith("m count ", V("count"));
    // The scripts add to what is there, so each step sets global.order to an empty text or
    // global.count to 0 before the call. In the first row the sprite's script adds S and the
    // frame's adds F: "SF" means the sprite was read first, and "FS" would mean the reverse. In
    // the others two flags carry the counting struct, so 2 is right, while reading each flag twice
    // would give 4.
    const std::vector<Row> rows = {
        {"draw_sprite, the sprite's code runs before the frame's",
         RecordsStep(Store("global.order", PushText("")) + Call("draw_sprite", {S("ordspr"), S("ordsub"), n(0), n(0)}),
                     SayWith("m order ", V("order"))),
         {"m order SF", "m done"}},
        {"sprite_add_from_surface, each flag's code runs once",
         RecordsStep(Store("global.count", n(0)) +
                         Call("sprite_add_from_surface", {V("spr"), V("surf"), n(0), n(0), n(4), n(4), count, count}),
                     counted),
         {"m count 2", "m done"}},
        {"sprite_create_from_surface (9 arguments), each flag's code runs once",
         RecordsStep(Store("global.count", n(0)) +
                         Call("sprite_create_from_surface", {V("surf"), n(0), n(0), n(4), n(4), count, count, n(0), n(0)}),
                     counted),
         {"m count 2", "m done"}},
    };
    held::RunRows(dir, rows, Game);
}

}  // namespace
