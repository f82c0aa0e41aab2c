// End to end: a built-in that found a buffer or an array and then runs the game's code (the
// toString of a struct it reads as a number or a text, a sort's comparator) while that code
// deletes the container, shrinks it, grows it so its storage moves, or deletes it and makes a
// new one at the same index. Each row is a game run by the engine binary: it must end cleanly
// with a defined answer, and a buffer made at the freed index must stay untouched.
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

// Builds small game listings as text, hands them to the engine, and compares the printed "m ..."
// lines with fixed expectations. A step makes its containers, keeps them in globals of the game,
// runs one built-in call inside a try, then prints what is left. An argument of that call is
// usually a struct whose toString runs one of the named scripts, and the script reaches the same
// containers through those globals. The first test crosses many buffer calls with a fixed set of
// deeds; the second pairs single calls on vertex buffers, cameras, arrays, gifs and sockets with a
// fitting script.
class HeldContainers : public GameTest {};

// The scripts every game holds, in order (script ids from 100000 up). Each returns "1", read
// as the number 1 or the text "1".
const std::vector<std::string> kScripts = {"delete",   "renew",    "shrink",   "grow",     "collect",
                                           "ender",    "nested",   "catcher",  "arrshrink", "arrgrow",
                                           "arrswap",  "arrcollect", "compare", "vbdelete", "vbgrow",
                                           "vbformat", "camkill",  "fmtkill",  "sockkill", "renew1"};
// The id follows from the position in kScripts, so "shrink", third in the list, is 100002 and
// "compare", thirteenth, is 100012. The name has to be spelled as in that list. The result also
// serves as a plain script argument, as array_sort takes it.
int Id(const std::string& name) { return held::ScriptId(kScripts, name); }

// A struct whose toString is the script named.
std::string S(const std::string& script) { return held::StructWithToString(Id(script)); }

// Maps each script name to its listing. The keys have to match the names in kScripts one for one;
// the order here does not matter, since ids come from that list. The bodies name their targets
// through globals, so a script may only be used in a step that has set the globals it reads:
// global.buffer for the buffer deeds, global.m, global.vb, global.cam and the like for the others.
std::map<std::string, std::string> ScriptBodies()
{
    // Goes last in a body, because it returns from the script. As text it is the single character
    // with code 49, which is the byte the text rows find in the buffer.
    const std::string one = Ret(PushText("1"));
    // The index is read from the global when the script runs, so the same text deletes whichever
    // buffer the step has made.
    const std::string kill = Call("buffer_delete", {PushVar("global.buffer")});
    // Two bodies do not end in "1". "compare" returns its first argument minus its second, an
    // ascending order, after resizing the array to global.sortSize, which the row picks.
    // "vbformat" returns the real format as text, so that vertex_begin gets a valid format and the
    // error it reports is about the deleted vertex buffer. "vbgrow" leaves the vertex buffer
    // ended, so a vertex writer that goes on afterwards is told to call vertex_begin first. It
    // counts in global.j, apart from the global.i of ThingsStep.
    return {
        {"delete", kill + one},
        // The freed index is the lowest free one: the new buffer takes it.
        {"renew", kill + Store("global.other", CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)})) + one},
        {"shrink", Call("buffer_resize", {PushVar("global.buffer"), PushInt(1)}) + one},
        {"grow", Call("buffer_resize", {PushVar("global.buffer"), PushInt(1 << 20)}) + one},
        {"collect", kill + Call("gc_collect") + one},
        {"ender", kill + Call("game_end") + one},
        // Two runs deep: the inner write's value deletes the buffer.
        {"nested", Call("buffer_write", {PushVar("global.buffer"), PushInt(1), S("delete")}) + one},
        {"catcher",
         Tried(Call("buffer_write", {PushVar("global.buffer"), PushInt(1), S("delete")}) +
                   Call("buffer_write", {PushVar("global.buffer"), PushInt(1), PushInt(1)}),
               "m inner caught ") +
             one},
        {"arrshrink", Call("array_resize", {PushVar("global.m"), PushInt(1)}) + one},
        {"arrgrow", Call("array_resize", {PushVar("global.m"), PushInt(100000)}) + one},
        {"arrswap", Store("global.m", CallValue("array_create", {PushInt(2), PushInt(5)})) + Call("gc_collect") + one},
        {"arrcollect",
         Call("array_resize", {PushVar("global.m"), PushInt(0)}) + Store("global.m", PushInt(0)) + Call("gc_collect") + one},
        {"compare", Call("array_resize", {PushVar("global.m"), PushVar("global.sortSize")}) + Call("gc_collect") +
                        Ret(PushVar("arguments.argument0") + PushVar("arguments.argument1") + "sub.v.v\n")},
        {"vbdelete", Call("vertex_delete_buffer", {PushVar("global.vb")}) + one},
        // Begun again and filled with 400 vertices, so that its block moves, and ended.
        {"vbgrow", Call("vertex_begin", {PushVar("global.vb"), PushVar("global.format")}) +
                       Loop("global.j", 400,
                            Call("vertex_position", {PushVar("global.vb"), PushInt(1), PushInt(2)}) +
                                Call("vertex_colour", {PushVar("global.vb"), PushInt(255), PushInt(1)})) +
                       Call("vertex_end", {PushVar("global.vb")}) + one},
        {"vbformat", Call("vertex_delete_buffer", {PushVar("global.vb")}) + Ret(CallValue("string", {PushVar("global.format")}))},
        {"camkill", Call("camera_destroy", {PushVar("global.cam")}) + one},
        {"fmtkill", Call("vertex_format_delete", {PushVar("global.format")}) + one},
        {"sockkill", Call("network_destroy", {PushVar("global.sock")}) + one},
        // Frees index 1 and makes a buffer there.
        {"renew1", Call("buffer_delete", {PushInt(1)}) +
                       Store("global.other", CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)})) + one},
    };
}

// Takes nothing but the step, which is the shape RunRows calls for each row. The scripts are the
// same in each game, so an id computed while a step is built stays right in the finished game.
Bytes Game(const std::string& step) { return held::RowGame(kScripts, ScriptBodies(), step); }

// Emits a read of the global, not a fixed index. After a "renew" deed the same expression
// therefore names the new buffer, which sits at the old index.
std::string B() { return PushVar("global.buffer"); }

// if (var != value) { body }
std::string IfNot(const std::string& var, int value, const std::string& body)
{
    // A fresh label for each use keeps several of these blocks apart within one listing.
    const std::string skip = NewLabel();
    // The comparison leaves true when the two differ, and bf jumps past the body when it is false,
    // that is, when they are equal.
    return PushVar(var) + PushInt(value) + "set.v.v ne\nbf " + skip + "\n" + body + skip + ":\n";
}

// A buffer of `kind` (16 bytes of 9 for all but the fast kind's single byte type) made first,
// then `call` with its answer printed, what is left of the buffer, and what a buffer made at
// the freed index holds.
std::string BufferStep(int kind, const std::string& call)
{
    // The order counts. global.buffer comes first and gets index 0, and global.second takes the
    // next one, so deleting the first leaves 0 as the lowest free index and "renew" lands on it.
    // global.other has to be -1 before the call runs, because only a script that makes a new
    // buffer overwrites it and the closing part tests for that.
    const std::string made = Store("global.buffer", CallValue("buffer_create", {PushInt(16), PushInt(kind), PushInt(1)})) +
                             Store("global.other", PushInt(-1)) + Store("global.second", CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)})) +
                             Call("buffer_fill", {B(), PushInt(0), PushInt(1), PushInt(9), PushInt(16)});
    // Stands outside the try, so it prints whether the call answered or raised an error. Size and
    // first byte are asked for only while the index is live, since using a deleted index raises an
    // error that nothing here would catch.
    const std::string after =
        Store("global.exists", CallValue("buffer_exists", {B()})) + SayWith("m exists ", PushVar("global.exists")) +
        IfEquals("global.exists", 1,
                 SayWith("m size ", CallValue("buffer_get_size", {B()})) +
                     SayWith("m byte ", CallValue("buffer_peek", {B(), PushInt(0), PushInt(1)}))) +
        // The new buffer at the freed index was made cleared and nobody wrote to it.
        IfNot("global.other", -1,
              SayWith("m other ", CallValue("buffer_peek", {PushVar("global.other"), PushInt(0), PushInt(1)})) +
                  SayWith("m other size ", CallValue("buffer_get_size", {PushVar("global.other")})));
    // One of "m got" and "m caught" appears, depending on whether the call answered or raised. "m
    // done" comes last and shows that the step ran to its end.
    return made + Tried(SayWith("m got ", call), "m caught ") + after + Say("m done");
}

// After a delete: the built-in finished on the buffer it held, which is gone afterwards.
std::vector<std::string> Gone(const std::string& got) { return {"m got " + got, "m exists 0", "m done"}; }
std::vector<std::string> Renewed(const std::string& got)
{
    // Both bytes must be 0. Had the built-in looked its index up again after the script ran, a u8
    // write of "1" would have landed in the new buffer and printed 1 here.
    return {"m got " + got, "m exists 1", "m size 16", "m byte 0", "m other 0", "m other size 16", "m done"};
}
// Expected lines when the buffer lives on with another size. There are no "m other" lines, because
// shrinking and growing leave global.other at -1. The byte is passed as text, just as the game
// prints it.
std::vector<std::string> Kept(const std::string& got, int size, const std::string& byte)
{
    // For a u8 write after growth this gives "m got 0", "m exists 1", "m size 1048576", "m byte
    // 1", "m done".
    return {"m got " + got, "m exists 1", "m size " + std::to_string(size), "m byte " + byte, "m done"};
}

// Each member of the table is one call with one argument left open for the deed, and the loop
// below turns it into five games. The members for buffer_save have to stay ahead of
// buffer_load_ext, which reads the file they leave behind.
TEST_F(HeldContainers, BufferBuiltinsFinishOnTheBufferTheyFoundWhileTheGameChangesIt)
{
    const std::string u8 = PushInt(1);
    // One built-in call and what it should print under the deeds. `got` is the answer when the
    // buffer was deleted, with or without a new one at its index; the shrunk and grown fields hold
    // the answer and the first byte for the two resizing deeds.
    struct Member {
        std::string name;
        int kind;
        // A plain function pointer, so the lambdas in the table cannot capture anything. They
        // build their text from the parameter and from functions at namespace scope such as B and
        // S.
        std::string (*call)(const std::string& deed);
        // The answer and the first byte after a shrink to 1 byte and after a growth to 1 MiB.
        std::string got, shrunkGot, shrunkByte, grownGot, grownByte;
        // Writing the text "1" takes two bytes, 49 and a closing zero, which is why the row for
        // text into a grow buffer sets this to 2.
        int shrunkSize = 1;  // a grow buffer grows again to take what is written
        // Rows whose lines differ from the pattern, by deed.
        std::map<std::string, std::vector<std::string>> special = {};
    };
    // The shrunk answers show how each kind treats data that no longer fits in one byte. The two
    // bytes of the text "1" do not fit a fixed buffer, so the write answers -2 and the 9 stays. In
    // a wrap buffer 49 goes to offset 0 and the closing zero wraps onto it, leaving 0. For base64
    // the full buffer gives "CQk=", two bytes of 9, and the shrunk one "CQ==", a single 9,
    // although offset 1 lies past its end.
    const std::vector<Member> members = {
        {"write u8 value, fixed", 0,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(1), S(d)}); }, "0", "0", "1", "0", "1"},
        {"write u8 value, grow", 1,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(1), S(d)}); }, "0", "0", "1", "0", "1"},
        {"write u8 value, wrap", 2,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(1), S(d)}); }, "0", "0", "1", "0", "1"},
        {"write u8 value, fast", 3,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(1), S(d)}); }, "0", "0", "1", "0", "1"},
        {"write type read from a struct", 1,
         [](const std::string& d) { return CallValue("buffer_write", {B(), S(d), PushInt(5)}); }, "0", "0", "5", "0", "5"},
        {"write text, grow", 1,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(11), S(d)}); }, "0", "0", "49", "0", "49",
         2},
        {"write text, fixed", 0,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(11), S(d)}); }, "0", "-2", "9", "0", "49"},
        {"write text, wrap", 2,
         [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(11), S(d)}); }, "0", "0", "0", "0", "49"},
        {"poke offset", 0,
         [](const std::string& d) { return CallValue("buffer_poke", {B(), S(d), PushInt(1), PushInt(7)}); }, "undefined",
         "undefined", "9", "undefined", "9"},
        {"poke value, wrap", 2,
         [](const std::string& d) { return CallValue("buffer_poke", {B(), PushInt(3), PushInt(11), S(d)}); }, "undefined",
         "undefined", "0", "undefined", "9"},
        {"poke value, fast", 3,
         [](const std::string& d) { return CallValue("buffer_poke", {B(), PushInt(0), PushInt(1), S(d)}); }, "undefined",
         "undefined", "1", "undefined", "1"},
        {"fill value, wrap", 2,
         [](const std::string& d) { return CallValue("buffer_fill", {B(), PushInt(0), PushInt(1), S(d), PushInt(16)}); },
         "undefined", "undefined", "1", "undefined", "1"},
        {"fill size", 0,
         [](const std::string& d) { return CallValue("buffer_fill", {B(), PushInt(0), PushInt(1), PushInt(4), S(d)}); },
         "undefined", "undefined", "4", "undefined", "4"},
        {"peek offset", 0,
         [](const std::string& d) { return CallValue("buffer_peek", {B(), S(d), PushInt(1)}); }, "9", "undefined", "9",
         "9", "9"},
        {"seek offset", 0,
         [](const std::string& d) { return CallValue("buffer_seek", {B(), PushInt(0), S(d)}); }, "1", "1", "9", "1", "9"},
        {"copy from, offset", 0,
         [](const std::string& d) {
             // buffer_copy's own answer is dropped from the stack, and the first byte of the
             // target becomes the answer instead. global.second starts out cleared, so a 9 proves
             // that the bytes came from the held buffer, even one deleted by then.
             return CallValue("buffer_copy", {B(), S(d), PushInt(4), PushVar("global.second"), PushInt(0)}) + "popz.v\n" +
                    CallValue("buffer_peek", {PushVar("global.second"), PushInt(0), PushInt(1)});
         },
         "9", "9", "9", "9", "9"},
        {"copy into, offset", 0,
         [](const std::string& d) {
             // The source holds zeros and the target offset is 1, so byte 0 keeps its 9. After a
             // shrink, offset 1 is already past the end and the 9 has to survive there too.
             return CallValue("buffer_copy", {PushVar("global.second"), PushInt(0), PushInt(4), B(), S(d)});
         },
         "undefined", "undefined", "9", "undefined", "9"},
        {"crc32 offset", 0,
         [](const std::string& d) { return CallValue("buffer_crc32", {B(), S(d), PushInt(2)}); }, "372829933",
         "1411492054", "9", "372829933", "9"},
        {"base64 offset", 0,
         [](const std::string& d) { return CallValue("buffer_base64_encode", {B(), S(d), PushInt(2)}); }, "CQk=", "CQ==", "9",
         "CQk=", "9"},
        {"resize size", 0,
         [](const std::string& d) { return CallValue("buffer_resize", {B(), S(d)}); }, "undefined", "undefined", "9",
         "undefined", "9", 1, {{"grow", Kept("undefined", 1, "9")}}},
        {"used size", 0,
         [](const std::string& d) { return CallValue("buffer_set_used_size", {B(), S(d)}); }, "undefined", "undefined",
         "9", "undefined", "9"},
        {"save name", 0,
         [](const std::string& d) { return CallValue("buffer_save", {B(), S(d)}); }, "0", "0", "9", "0", "9"},
        {"save_ext offset", 0,
         [](const std::string& d) { return CallValue("buffer_save_ext", {B(), PushText("saved.bin"), S(d), PushInt(4)}); },
         "1", "1", "9", "1", "9"},
        // The file "1" is the one the rows of buffer_save wrote.
        {"load_ext name", 0,
         [](const std::string& d) { return CallValue("buffer_load_ext", {B(), S(d), PushInt(0)}); }, "1", "1", "9", "1",
         "9"},
        {"compress offset", 0,
         [](const std::string& d) {
             // The answer of buffer_compress is a new buffer, so the row asks whether that one
             // exists. With "renew" the freed index is already taken when the compressed copy is
             // made, and the usual lines hold.
             return CallValue("buffer_exists", {CallValue("buffer_compress", {B(), S(d), PushInt(4)})});
         },
         "1", "1", "9", "1", "9", 1,
         // The compressed copy is made at the index the deleted buffer freed.
         {{"delete", {"m got 1", "m exists 1", "m size 12", "m byte 120", "m done"}}}},
        {"base64 decode text", 0,
         [](const std::string& d) { return CallValue("buffer_base64_decode_ext", {B(), S(d), PushInt(0)}); }, "0", "0",
         "9", "0", "9"},
    };
    std::vector<Row> rows;
    // Each row builds a complete step of its own, so no buffer is carried over from one deed to
    // the next.
    for (const Member& m : members) {
        // Takes the member's own lines for a deed if it has some, and the common pattern
        // otherwise. An example is buffer_resize under "grow": the script makes the buffer 1 MiB,
        // then the built-in resizes it to the 1 it has just read, so the size ends at 1 instead of
        // 1048576.
        const auto expected = [&](const std::string& deed, std::vector<std::string> lines) {
            const auto it = m.special.find(deed);
            return it == m.special.end() ? lines : it->second;
        };
        rows.push_back({m.name + " / delete", BufferStep(m.kind, m.call("delete")), expected("delete", Gone(m.got))});
        rows.push_back({m.name + " / delete, collect", BufferStep(m.kind, m.call("collect")), expected("delete", Gone(m.got))});
        rows.push_back({m.name + " / delete and make one at its index", BufferStep(m.kind, m.call("renew")),
                        expected("renew", Renewed(m.got))});
        rows.push_back({m.name + " / shrink", BufferStep(m.kind, m.call("shrink")),
                        expected("shrink", Kept(m.shrunkGot, m.shrunkSize, m.shrunkByte))});
        rows.push_back({m.name + " / grow", BufferStep(m.kind, m.call("grow")),
                        expected("grow", Kept(m.grownGot, 1 << 20, m.grownByte))});
    }
    // The same u8 write for the scripts that do more than change the buffer once. They run on the
    // grow kind and outside the table, since they have no shrunk or grown result.
    const auto write = [](const std::string& d) { return CallValue("buffer_write", {B(), PushInt(1), S(d)}); };
    // The outer write reads its value by running "nested", whose own write runs "delete". Both
    // writes then finish on the buffer they hold, and the outer one still answers 0.
    rows.push_back({"write, two runs deep", BufferStep(1, write("nested")), Gone("0")});
    // Inside the script the first write completes although its value deletes the buffer. The
    // second looks the index up again and raises the error, which the script catches itself. It
    // then returns "1", so the outer write ends normally.
    rows.push_back({"write, error caught inside",
                    BufferStep(1, write("catcher")),
                    {"m inner caught Illegal Buffer Index 0", "m got 0", "m exists 0", "m done"}});
    // game_end does not cut the step short: the write still answers and the lines after it are
    // printed, "m done" included.
    rows.push_back({"write, game_end inside", BufferStep(1, write("ender")), Gone("0")});
    // The copy of a buffer onto itself is refused before any offset is read.
    rows.push_back({"copy onto itself",
                    BufferStep(0, CallValue("buffer_copy", {B(), S("delete"), PushInt(4), B(), PushInt(0)})),
                    {"m caught Source and Destination buffers can't be the same", "m exists 1", "m size 16", "m byte 9",
                     "m done"}});
    held::RunRows(dir, rows, Game);
}

// A vertex buffer of position and colour begun with one whole vertex, a format, a camera, a
// buffer of 16 bytes of 9 and an array of 16 numbers (0 .. 15) are made first; then `tried`
// runs and what is left is printed.
std::string ThingsStep(const std::string& tried)
{
    const std::string vb = PushVar("global.vb");
    // Two things here are relied on by the rows. The vertex buffer is left open after its one
    // vertex, so a row whose call needs a finished one has to end it first. And global.buffer is
    // the only buffer made, at index 0, so the next one gets index 1, the index that "renew1"
    // frees. Making another buffer here would break the gif_save row.
    const std::string made =
        Call("vertex_format_begin") + Call("vertex_format_add_position") + Call("vertex_format_add_colour") +
        Store("global.format", CallValue("vertex_format_end")) + Store("global.vb", CallValue("vertex_create_buffer")) +
        Call("vertex_begin", {vb, PushVar("global.format")}) + Call("vertex_position", {vb, PushInt(3), PushInt(4)}) +
        Call("vertex_colour", {vb, PushInt(255), PushInt(1)}) +
        Store("global.buffer", CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)})) +
        Call("buffer_fill", {B(), PushInt(0), PushInt(1), PushInt(9), PushInt(16)}) +
        Store("global.cam", CallValue("camera_create")) + Store("global.m", CallValue("array_create", {PushInt(16), PushInt(0)})) +
        Loop("global.i", 16, Call("array_set", {PushVar("global.m"), PushVar("global.i"), PushVar("global.i")})) + Set("global.sortSize", 16);
    // The vertex count has its own try because a script may have deleted the vertex buffer, and "m
    // done" must still be reached. The array length needs none: when global.m no longer holds an
    // array, the row expects it to print as undefined.
    const std::string after =
        SayWith("m array ", CallValue("array_length", {PushVar("global.m")})) +
        Tried(SayWith("m vertices ", CallValue("vertex_get_number", {vb})), "m caught ");
    // Code in `tried` that follows a call that raises is skipped, so such a row lists no further
    // output of its own, just the closing lines.
    return made + Tried(tried, "m caught ") + after + Say("m done");
}

// The element at `index` of global.m becomes a struct whose toString is `script`.
std::string Planted(int index, const std::string& script)
{
    // The struct is pushed first and the index after it, the order in which the pop into
    // global.m[] takes them. Nothing runs yet; the script starts when a built-in reads that
    // element as a number.
    return S(script) + "push.i " + std::to_string(index) + "\npop.v.v global.m[]\n";
}

// The outcome depends on when a built-in looks its object up. Some notice the change and raise an
// error, as the vertex calls do for a deleted buffer and the camera calls for an array that no
// longer has 16 entries. Others finish on what they hold: with "arrswap" global.m ends up with 2
// elements, yet element 5 of the camera's matrix is 5, taken from the old array.
TEST_F(HeldContainers, VertexBuffersCamerasAndArraysFoundBeforeTheGameChangesThem)
{
    const std::string vb = PushVar("global.vb");
    // For calls that take a finished vertex buffer. One vertex is 12 bytes, 8 of position and 4 of
    // colour. After "vbgrow" there are 400, and starting at vertex 1 with 1000 asked for leaves
    // 399, so the new buffer has 399 * 12 = 4788 bytes. The copy row reads 1065353216, the bits of
    // the float 1.0, which is the x that "vbgrow" writes, where the first vertex had 3.
    const std::string ended = Call("vertex_end", {vb});
    const std::string illegal = "m caught VERTEX BUILDER: Illegal vertex buffer specified.";
    // The script's "1" is the index in most array rows. After a shrink to one element, array_get
    // finds 1 out of range, while array_insert may append there and ends with 2. array_copy moves
    // elements 14 onward to index 1 onward, so index 2 holds 15. array_sort is expected to put
    // back all 16 sorted elements, whether the comparator cut the array to 1 or grew it to 5000.
    const std::vector<Row> rows = {
        // Vertex writers: the value read may delete the buffer, fill it anew, or delete the format.
        {"vertex_position, buffer deleted", ThingsStep(Call("vertex_position", {vb, S("vbdelete"), PushInt(2)})),
         {illegal, "m array 16", "m caught vertex_get_number: specified vertex buffer doesn't exists", "m done"}},
        {"vertex_position, buffer filled anew",
         ThingsStep(Call("vertex_position", {vb, S("vbgrow"), PushInt(2)})),
         {"m caught VERTEX BUILDER: Must use vertex_begin() before writing to buffer", "m array 16", "m vertices 400",
          "m done"}},
        {"vertex_colour, format deleted", ThingsStep(Call("vertex_position", {vb, PushInt(1), PushInt(2)}) +
                                                     Call("vertex_colour", {vb, S("fmtkill"), PushInt(1)}) + ended),
         {"m caught VERTEX BUILDER: vertex format invalid", "m array 16", "m vertices 1", "m done"}},
        {"vertex_begin, buffer deleted", ThingsStep(ended + Call("vertex_begin", {vb, S("vbformat")})),
         {"m caught Illegal vertex buffer specified", "m array 16",
          "m caught vertex_get_number: specified vertex buffer doesn't exists", "m done"}},
        {"vertex_submit, buffer deleted", ThingsStep(ended + Call("vertex_submit", {vb, S("vbdelete"), PushInt(-1)})),
         {"m caught vertex_submit: Illegal vertex buffer specified.", "m array 16",
          "m caught vertex_get_number: specified vertex buffer doesn't exists", "m done"}},
        {"vertex_submit, buffer begun again", ThingsStep(ended + Call("vertex_submit", {vb, S("vbgrow"), PushInt(-1)})),
         {"m array 16", "m vertices 400", "m done"}},
        {"buffer from vertex buffer, deleted",
         ThingsStep(ended + Call("buffer_create_from_vertex_buffer_ext", {vb, PushInt(1), PushInt(1), S("vbdelete"), PushInt(1)})),
         {"m caught buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.", "m array 16",
          "m caught vertex_get_number: specified vertex buffer doesn't exists", "m done"}},
        {"buffer from vertex buffer, filled anew",
         ThingsStep(ended + SayWith("m size ", CallValue("buffer_get_size", {CallValue("buffer_create_from_vertex_buffer_ext",
                                                                                         {vb, PushInt(1), PushInt(1), S("vbgrow"), PushInt(1000)})}))),
         {"m size 4788", "m array 16", "m vertices 400", "m done"}},
        {"copy from vertex buffer, deleted",
         ThingsStep(ended + Call("buffer_copy_from_vertex_buffer", {vb, PushInt(0), S("vbdelete"), B(), PushInt(0)})),
         {"m caught buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index", "m array 16",
          "m caught vertex_get_number: specified vertex buffer doesn't exists", "m done"}},
        {"copy from vertex buffer, filled anew",
         ThingsStep(ended + Call("buffer_copy_from_vertex_buffer", {vb, PushInt(0), S("vbgrow"), B(), PushInt(0)}) +
                    SayWith("m byte ", CallValue("buffer_peek", {B(), PushInt(0), PushInt(5)}))),
         {"m byte 1065353216", "m array 16", "m vertices 400", "m done"}},
        {"vertex buffer from a buffer deleted",
         ThingsStep(SayWith("m number ", CallValue("vertex_get_number",
                                                   {CallValue("vertex_create_buffer_from_buffer_ext",
                                                              {B(), PushVar("global.format"), S("delete"), PushInt(1)})})) +
                    SayWith("m buffer ", CallValue("buffer_exists", {B()}))),
         {"m number 1", "m buffer 0", "m array 16", "m vertices 1", "m done"}},
        {"vertex buffer from a buffer, format deleted",
         ThingsStep(Call("vertex_create_buffer_from_buffer_ext", {B(), PushVar("global.format"), PushInt(0), S("fmtkill")})),
         {"m array 16", "m vertices 1", "m done"}},
        // A camera's matrix read from an array whose element changes the array or the camera.
        {"camera matrix, array shrunk",
         ThingsStep(Planted(3, "arrshrink") + Call("camera_set_view_mat", {PushVar("global.cam"), PushVar("global.m")})),
         {"m caught camera_set_view_mat() - must be 16 entries in array", "m array 1", "m vertices 1", "m done"}},
        {"camera matrix, array grown",
         ThingsStep(Planted(3, "arrgrow") + Call("camera_set_proj_mat", {PushVar("global.cam"), PushVar("global.m")})),
         {"m caught camera_set_proj_mat() - must be 16 entries in array", "m array 100000", "m vertices 1", "m done"}},
        {"camera matrix, array replaced and collected",
         ThingsStep(Planted(3, "arrswap") + Call("camera_set_view_mat", {PushVar("global.cam"), PushVar("global.m")}) +
                    SayWith("m element ", CallValue("array_get", {CallValue("camera_get_view_mat", {PushVar("global.cam")}), PushInt(5)}))),
         {"m element 5", "m array 2", "m vertices 1", "m done"}},
        {"camera matrix, camera destroyed",
         ThingsStep(Planted(3, "camkill") + Call("camera_set_view_mat", {PushVar("global.cam"), PushVar("global.m")}) +
                    SayWith("m camera ", CallValue("camera_get_view_mat", {PushVar("global.cam")}))),
         {"m camera -1", "m array 16", "m vertices 1", "m done"}},
        // Array built-ins read their numbers before they touch the array, or read it afresh.
        {"array_get, index shrinks", ThingsStep(SayWith("m got ", CallValue("array_get", {PushVar("global.m"), S("arrshrink")}))),
         {"m caught array_get :: Index [1] out of range [1]", "m array 1", "m vertices 1", "m done"}},
        {"array_set, index grows", ThingsStep(Call("array_set", {PushVar("global.m"), S("arrgrow"), PushInt(77)}) +
                                              SayWith("m got ", CallValue("array_get", {PushVar("global.m"), PushInt(1)}))),
         {"m got 77", "m array 100000", "m vertices 1", "m done"}},
        {"array_insert, index shrinks", ThingsStep(Call("array_insert", {PushVar("global.m"), S("arrshrink"), PushInt(7)})),
         {"m array 2", "m vertices 1", "m done"}},
        {"array_delete, count collects",
         ThingsStep(Call("array_delete", {PushVar("global.m"), PushInt(0), S("arrcollect")})),
         {"m array undefined", "m vertices 1", "m done"}},
        {"array_copy, index grows the target",
         ThingsStep(Call("array_copy", {PushVar("global.m"), S("arrgrow"), PushVar("global.m"), PushInt(14), PushInt(4)}) +
                    SayWith("m got ", CallValue("array_get", {PushVar("global.m"), PushInt(2)}))),
         {"m got 15", "m array 100000", "m vertices 1", "m done"}},
        {"array_sort, comparator shrinks and collects",
         ThingsStep(Set("global.sortSize", 1) + Call("array_sort", {PushVar("global.m"), PushInt(Id("compare"))}) +
                    SayWith("m first ", CallValue("array_get", {PushVar("global.m"), PushInt(0)})) +
                    SayWith("m last ", CallValue("array_get", {PushVar("global.m"), PushInt(15)}))),
         {"m first 0", "m last 15", "m array 16", "m vertices 1", "m done"}},
        {"array_sort, comparator grows and collects",
         ThingsStep(Set("global.sortSize", 5000) + Call("array_sort", {PushVar("global.m"), PushInt(Id("compare"))}) +
                    SayWith("m last ", CallValue("array_get", {PushVar("global.m"), PushInt(15)}))),
         {"m last 15", "m array 16", "m vertices 1", "m done"}},
        // Buffers held by the other families of built-ins.
        {"gif_save, its buffer's index freed and taken",
         ThingsStep(Store("global.gif", CallValue("gif_open", {PushInt(2), PushInt(2)})) +
                    Call("gif_save", {PushVar("global.gif"), S("renew1")}) +
                    SayWith("m other ", CallValue("buffer_get_size", {PushVar("global.other")}))),
         {"m other 16", "m array 16", "m vertices 1", "m done"}},
        {"buffer_save_async, offset shrinks",
         ThingsStep(Call("buffer_save_async", {B(), PushText("a.bin"), S("shrink"), PushInt(16)}) +
                    SayWith("m size ", CallValue("buffer_get_size", {B()}))),
         {"m size 1", "m array 16", "m vertices 1", "m done"}},
        {"buffer_load_async, name deletes",
         ThingsStep(Call("buffer_load_async", {B(), S("delete"), PushInt(0), PushInt(16)})),
         {"m caught Illegal Buffer Index 0", "m array 16", "m vertices 1", "m done"}},
        // A socket sending a buffer, destroyed by the size's toString: nothing is sent.
        {"network_send_udp_raw, socket destroyed",
         ThingsStep(Store("global.sock", CallValue("network_create_socket", {PushInt(1)})) +
                    SayWith("m sent ", CallValue("network_send_udp_raw", {PushVar("global.sock"), PushText("127.0.0.1"),
                                                                          PushInt(9), B(), S("sockkill")}))),
         {"m sent -1", "m array 16", "m vertices 1", "m done"}},
        {"network_send_raw, socket destroyed",
         ThingsStep(Store("global.sock", CallValue("network_create_socket", {PushInt(1)})) +
                    SayWith("m sent ", CallValue("network_send_raw", {PushVar("global.sock"), B(), S("sockkill")}))),
         {"m sent -1", "m array 16", "m vertices 1", "m done"}},
        {"matrix_multiply, array shrunk",
         ThingsStep(Planted(0, "arrshrink") +
                    SayWith("m got ", CallValue("array_length", {CallValue("matrix_multiply", {PushVar("global.m"), PushVar("global.m")})}))),
         {"m got 16", "m array 1", "m vertices 1", "m done"}},
    };
    // Rows that list just the closing lines, such as the one that deletes the format while a
    // vertex buffer is made from a buffer, still check something: a raised error would add an "m
    // caught" line that they do not expect.
    held::RunRows(dir, rows, Game);
}

}  // namespace
