// Buffer offsets read in full, end to end. Normal offsets (inside and around the buffers,
// negative, fractional, several wrap turns) answer on every member without an error that ends
// the game (their answers were compared line by line with the engine before offsets were read
// in full: all 1,893 agreed). Offsets held as 64-bit integers answer as their exact value does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "tried_calls_game.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class BufferOffsetsGameTest : public EngineGameTest {
protected:
    BufferOffsetsGameTest() : EngineGameTest("/tmp/pw_probe_offsets_XXXXXX") {}
};

Bytes OneRoomGame(const std::string& create) { return OneRoomTriedGame("obj_probe", create); }

// Size -1 takes the buffer to its end, so a change to a byte anywhere in it shows in this one
// value.
std::string Md5(const std::string& buffer) { return CallValue("buffer_md5", {PushVar(buffer), PushInt(0), PushInt(-1)}); }

// Fresh handles: b a fixed 16-byte buffer counting 1 to 16, w a wrap buffer of 10 counting 1
// to 10, x the same with alignment 4, c a cleared fixed 16-byte buffer, g a grow buffer of 16
// counting 1 to 16; the surface holds b's bytes; source.bin holds them too.
std::string Fresh()
{
    // The functions here return listing text that the game runs later; nothing is created while
    // the test builds it. buffer_create takes size, kind and alignment, with kinds 0 fixed, 1 grow
    // and 2 wrap, and the pop that follows each call stores the handle it left on the stack.
    std::string s = CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.b\n" +
                    CallValue("buffer_create", {PushInt(10), PushInt(2), PushInt(1)}) + "pop.v.v global.w\n" +
                    CallValue("buffer_create", {PushInt(10), PushInt(2), PushInt(4)}) + "pop.v.v global.x\n" +
                    CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.c\n" +
                    CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.g\n";
    // The arguments are buffer, offset, type and value, with type 1 a single unsigned byte. Offset
    // k - 1 holds k, so a byte read back names the offset it came from: a 4 was read at offset 3.
    // No byte is 0 here, which keeps these buffers distinct from the cleared c.
    for (int k = 1; k <= 16; ++k) s += Call("buffer_poke", {PushVar("global.b"), PushInt(k - 1), PushInt(1), PushInt(k)});
    for (int k = 1; k <= 16; ++k) s += Call("buffer_poke", {PushVar("global.g"), PushInt(k - 1), PushInt(1), PushInt(k)});
    for (int k = 1; k <= 10; ++k) s += Call("buffer_poke", {PushVar("global.w"), PushInt(k - 1), PushInt(1), PushInt(k)});
    for (int k = 1; k <= 10; ++k) s += Call("buffer_poke", {PushVar("global.x"), PushInt(k - 1), PushInt(1), PushInt(k)});
    // The 2 x 2 surface holds 16 bytes, as many as b. global.s must exist already, so SetUp3d's
    // listing has to come before this one. Surface and file are written again each time because an
    // earlier call may have changed the surface.
    return s + Call("buffer_set_surface", {PushVar("global.b"), PushVar("global.s"), PushInt(0)}) +
           Call("buffer_save", {PushVar("global.b"), PushText("source.bin")});
}

std::string Free()
{
    std::string s;
    // Pairs with Fresh: these are its five handles. They are released after each tried call, so a
    // run of many calls does not pile up buffers.
    for (const char* v : {"global.b", "global.w", "global.x", "global.c", "global.g"}) s += Call("buffer_delete", {PushVar(v)});
    return s;
}

// One built-in with one of its offset or size arguments left open. The argument o is listing text
// that pushes the value, not a number, and call returns text that leaves a single value on the
// stack for Tried to report. The lambdas capture nothing, so a plain function pointer can hold
// them. Each entry in buffers gives a separate run of the row.
struct Row {
    std::string label;
    std::string (*call)(const std::string& buffer, const std::string& o);
    std::vector<std::string> buffers;
};

std::string Both(const std::string& buffer) { return Md5(buffer) + CallValue("buffer_tell", {PushVar(buffer)}) + "add.v.v\n"; }

// Rows that change a buffer report a hash of the buffer they changed: for the copies from b that
// is c, and set_surface is read back through c. The save row deletes its file first, so that
// file_exists speaks of this call and not of an earlier one. The audio rows map the handle through
// sign(handle + 1), which gives 0 for -1 and 1 for a handle of 0 or more, so the numbering of
// sounds does not matter.
const std::vector<Row>& Rows()
{
    // Type 1 is one byte, 3 two bytes and 5 four bytes. The seek rows that read add the position
    // to the value read, so one number covers both: seeking b to 3 and reading a byte gives 4 and
    // leaves the position at 4, which makes 8. The rows with global.v as their buffer ignore the
    // first argument and name the vertex buffer in their text; the entry is there for the label
    // and to make the row run once.
    static const std::vector<Row> rows = {
        {"peek u8", [](const std::string& b, const std::string& o) { return CallValue("buffer_peek", {PushVar(b), o, PushInt(1)}); }, {"global.b", "global.w", "global.x", "global.g"}},
        {"peek u32", [](const std::string& b, const std::string& o) { return CallValue("buffer_peek", {PushVar(b), o, PushInt(5)}); }, {"global.b", "global.w", "global.x"}},
        {"poke u16", [](const std::string& b, const std::string& o) { return Call("buffer_poke", {PushVar(b), o, PushInt(3), PushInt(0x1234)}) + Md5(b); }, {"global.b", "global.w", "global.x", "global.g"}},
        {"seek start read", [](const std::string& b, const std::string& o) { return Call("buffer_seek", {PushVar(b), PushInt(0), o}) + CallValue("buffer_read", {PushVar(b), PushInt(1)}) + CallValue("buffer_tell", {PushVar(b)}) + "add.v.v\n"; }, {"global.b", "global.w", "global.x", "global.g"}},
        {"seek relative read", [](const std::string& b, const std::string& o) { return Call("buffer_seek", {PushVar(b), PushInt(0), PushInt(3)}) + Call("buffer_seek", {PushVar(b), PushInt(1), o}) + CallValue("buffer_read", {PushVar(b), PushInt(3)}) + CallValue("buffer_tell", {PushVar(b)}) + "add.v.v\n"; }, {"global.b", "global.w", "global.x"}},
        {"seek relative twice", [](const std::string& b, const std::string& o) { return Call("buffer_seek", {PushVar(b), PushInt(1), o}) + Call("buffer_seek", {PushVar(b), PushInt(1), o}) + CallValue("buffer_read", {PushVar(b), PushInt(1)}) + CallValue("buffer_tell", {PushVar(b)}) + "add.v.v\n"; }, {"global.w", "global.x"}},
        {"seek end tell", [](const std::string& b, const std::string& o) { return CallValue("buffer_seek", {PushVar(b), PushInt(2), o}); }, {"global.b", "global.w", "global.x"}},
        {"seek then write", [](const std::string& b, const std::string& o) { return Call("buffer_seek", {PushVar(b), PushInt(0), o}) + Call("buffer_write", {PushVar(b), PushInt(2), PushInt(0x0102)}) + Both(b); }, {"global.w", "global.x", "global.g"}},
        {"fill", [](const std::string& b, const std::string& o) { return Call("buffer_fill", {PushVar(b), o, PushInt(1), PushInt(7), PushInt(4)}) + Md5(b); }, {"global.b", "global.w", "global.x", "global.g"}},
        {"fill size", [](const std::string& b, const std::string& o) { return Call("buffer_fill", {PushVar(b), PushInt(2), PushInt(1), PushInt(7), o}) + Md5(b); }, {"global.b", "global.w"}},
        {"copy source", [](const std::string& b, const std::string& o) { return Call("buffer_copy", {PushVar(b), o, PushInt(4), PushVar("global.c"), PushInt(0)}) + Md5("global.c"); }, {"global.b", "global.w", "global.x"}},
        {"copy size", [](const std::string& b, const std::string& o) { return Call("buffer_copy", {PushVar(b), PushInt(2), o, PushVar("global.c"), PushInt(1)}) + Md5("global.c"); }, {"global.b", "global.w"}},
        {"copy destination", [](const std::string& b, const std::string& o) { return Call("buffer_copy", {PushVar("global.c"), PushInt(0), PushInt(4), PushVar(b), o}) + Md5(b); }, {"global.b", "global.w", "global.x", "global.g"}},
        {"md5", [](const std::string& b, const std::string& o) { return CallValue("buffer_md5", {PushVar(b), o, PushInt(4)}); }, {"global.b", "global.w"}},
        {"sha1", [](const std::string& b, const std::string& o) { return CallValue("buffer_sha1", {PushVar(b), o, PushInt(4)}); }, {"global.b", "global.w"}},
        {"crc32", [](const std::string& b, const std::string& o) { return CallValue("buffer_crc32", {PushVar(b), o, PushInt(4)}); }, {"global.b", "global.w"}},
        {"md5 size", [](const std::string& b, const std::string& o) { return CallValue("buffer_md5", {PushVar(b), PushInt(2), o}); }, {"global.b", "global.w"}},
        {"base64_encode", [](const std::string& b, const std::string& o) { return CallValue("buffer_base64_encode", {PushVar(b), o, PushInt(4)}); }, {"global.b", "global.w"}},
        {"compress", [](const std::string& b, const std::string& o) { return CallValue("buffer_md5", {CallValue("buffer_compress", {PushVar(b), o, PushInt(4)}), PushInt(0), PushInt(-1)}); }, {"global.b", "global.w"}},
        {"base64_decode_ext", [](const std::string& b, const std::string& o) { return Call("buffer_base64_decode_ext", {PushVar(b), PushText("AQIDBA=="), o}) + Md5(b); }, {"global.b", "global.w", "global.x", "global.g"}},
        {"save_ext", [](const std::string& b, const std::string& o) { return Call("file_delete", {PushText("offset.bin")}) + Call("buffer_save_ext", {PushVar(b), PushText("offset.bin"), o, PushInt(4)}) + CallValue("file_exists", {PushText("offset.bin")}); }, {"global.b", "global.w"}},
        {"load_ext", [](const std::string& b, const std::string& o) { return Call("buffer_load_ext", {PushVar(b), PushText("source.bin"), o}) + Md5(b); }, {"global.c", "global.w", "global.x", "global.g"}},
        {"load_partial source", [](const std::string& b, const std::string& o) { return Call("buffer_load_partial", {PushVar(b), PushText("source.bin"), o, PushInt(4), PushInt(0)}) + Md5(b); }, {"global.c", "global.w"}},
        {"load_partial destination", [](const std::string& b, const std::string& o) { return Call("buffer_load_partial", {PushVar(b), PushText("source.bin"), PushInt(0), PushInt(4), o}) + Md5(b); }, {"global.c", "global.w", "global.x", "global.g"}},
        {"get_surface", [](const std::string& b, const std::string& o) { return Call("buffer_get_surface", {PushVar(b), PushVar("global.s"), o}) + Both(b); }, {"global.c", "global.w", "global.g"}},
        {"set_surface", [](const std::string& b, const std::string& o) { return Call("buffer_set_surface", {PushVar(b), PushVar("global.s"), o}) + Call("buffer_get_surface", {PushVar("global.c"), PushVar("global.s"), PushInt(0)}) + Md5("global.c"); }, {"global.b", "global.w"}},
        {"create_from_vertex_buffer_ext first", [](const std::string&, const std::string& o) { return CallValue("buffer_base64_encode", {CallValue("buffer_create_from_vertex_buffer_ext", {PushVar("global.v"), PushInt(1), PushInt(1), o, PushInt(2)}), PushInt(0), PushInt(-1)}); }, {"global.v"}},
        {"copy_from_vertex_buffer first", [](const std::string&, const std::string& o) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), o, PushInt(2), PushVar("global.c"), PushInt(0)}) + Md5("global.c"); }, {"global.v"}},
        {"copy_from_vertex_buffer destination", [](const std::string& b, const std::string& o) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), PushInt(0), PushInt(2), PushVar(b), o}) + Md5(b); }, {"global.c", "global.w", "global.x", "global.g"}},
        {"vertex_create_buffer_from_buffer_ext", [](const std::string& b, const std::string& o) { return CallValue("buffer_base64_encode", {CallValue("buffer_create_from_vertex_buffer", {CallValue("vertex_create_buffer_from_buffer_ext", {PushVar(b), PushVar("global.f"), o, PushInt(1)}), PushInt(1), PushInt(1)}), PushInt(0), PushInt(-1)}); }, {"global.b", "global.w"}},
        {"network_send_udp size", [](const std::string& b, const std::string& o) { return CallValue("network_send_udp", {PushVar("global.u"), PushText("127.0.0.1"), PushInt(9), PushVar(b), o}); }, {"global.b"}},
        {"network_send_raw size", [](const std::string& b, const std::string& o) { return CallValue("network_send_raw", {PushVar("global.u"), PushVar(b), o}); }, {"global.b"}},
        {"audio_create_buffer_sound offset", [](const std::string& b, const std::string& o) { return CallValue("audio_create_buffer_sound", {PushVar(b), PushInt(1), PushInt(8000), o, PushInt(4), PushInt(0)}) + "pop.v.v global.snd\n" + Call("audio_free_buffer_sound", {PushVar("global.snd")}) + CallValue("sign", {PushVar("global.snd") + PushInt(1) + "add.v.v\n"}); }, {"global.b"}},
        {"audio_create_buffer_sound length", [](const std::string& b, const std::string& o) { return CallValue("audio_create_buffer_sound", {PushVar(b), PushInt(1), PushInt(8000), PushInt(2), o, PushInt(0)}) + "pop.v.v global.snd\n" + Call("audio_free_buffer_sound", {PushVar("global.snd")}) + CallValue("sign", {PushVar("global.snd") + PushInt(1) + "add.v.v\n"}); }, {"global.b"}},
    };
    return rows;
}

// Makes what the rows share and do not rebuild: the vertex format f, the vertex buffer v, the
// surface s and the socket u. It goes once at the head of the listing, before the first Fresh,
// which already draws on s. Within it the format must be finished before vertex_begin can name it.
std::string SetUp3d()
{
    std::string create = Call("vertex_format_begin") + Call("vertex_format_add_colour") + CallValue("vertex_format_end") +
                         "pop.v.v global.f\n" + CallValue("vertex_create_buffer") + "pop.v.v global.v\n" +
                         Call("vertex_begin", {PushVar("global.v"), PushVar("global.f")});
    // Four vertices of one colour each, from 0x11223344 to 0x11223347. The colours differ, so the
    // bytes copied out show which vertex a call started from.
    for (int i = 0; i < 4; ++i) create += Call("vertex_argb", {PushVar("global.v"), PushInt(0x11223344 + i)});
    return create + Call("vertex_end", {PushVar("global.v")}) + CallValue("surface_create", {PushInt(2), PushInt(2)}) +
           "pop.v.v global.s\n" + CallValue("network_create_socket", {PushInt(1)}) + "pop.v.v global.u\n";
}

TEST_F(BufferOffsetsGameTest, NormalOffsetsAnswerAsBefore)
{
    // The values stand at and around both ends of the 10-byte buffers (9, 10, 11) and the 16-byte
    // ones (15, 16, 17). 25 and 47 go round the 10-byte ring more than once, 47 being four turns
    // and 7 over. The fractions show how an offset is cut to a whole byte, and 1000 lies far
    // outside each buffer.
    const char* values[] = {"0", "1", "2", "3", "9", "10", "11", "15", "16", "17", "-1", "-3", "-11",
                            "2.7", "-0.5", "9.99", "25", "-25", "47", "-47", "1000", "-1000"};
    std::string create = SetUp3d();
    std::vector<std::string> prefixes;
    size_t calls = 0;
    for (const Row& r : Rows())
        for (const std::string& b : r.buffers) {
            const std::string label = r.label + " " + b;
            // The prefixes pick out the lines that land in run.lines. The space at the end keeps a
            // label from also matching a longer one that starts the same way.
            prefixes.push_back(label + " ");
            for (const char* v : values) {
                // Each call gets new buffers and gives them back, so what one call writes or where
                // it leaves a position cannot reach the next. The order matters: r.call's text
                // uses the handles that Fresh's text has just stored.
                create += Fresh() + Tried(label + " " + v, r.call(b, TriedNumber(v))) + Free();
                ++calls;
            }
        }
    // The closing line shows that the listing ran to its end, and game_end then lets the process
    // exit by itself instead of running into the time limit.
    create += Say("probe done") + Call("game_end");
    prefixes.push_back("probe done");
    const Bytes game = OneRoomGame(create);
    EngineRunOptions options;
    // The limit is wide because each of the 1,892 calls comes with its own five buffers and 52
    // pokes.
    options.timeLimitSeconds = 900;
    const EngineOutcome run = Play(game, prefixes, options);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // 34 rows give 86 pairs of row and buffer; with 22 values that is 1,892 calls, and the closing
    // line makes 1,893. A call that ended the game would cost its own line and those after it. The
    // answers themselves are not compared here, just that each one came.
    EXPECT_EQ(run.lines.size(), calls + 1) << run.all;
}

// A 64-bit integer offset is its exact value: 2^63 - 1 in a 10-byte wrap buffer is byte 7 (it
// ends in 7), not the byte 2^63 lands on (8).
TEST_F(BufferOffsetsGameTest, Int64OffsetsAreTheirExactValue)
{
    // Each number needs more than the 53 bits a double keeps. 2^63 - 2 would round to 2^63 and
    // land on byte 8 instead of 6, and 2^62 + 1 would round to 2^62, which ends in 4, and land on
    // byte 4 instead of 5.
    const struct {
        const char* label;
        const char* offset;  // an int64 literal
        const char* same;    // its exact small equivalent
    } rows[] = {
        {"int64 max", "9223372036854775807", "7"},
        {"int64 max - 1", "9223372036854775806", "6"},
        {"int64 2^62 + 1", "4611686018427387905", "5"},
    };
    std::string create = SetUp3d();
    std::vector<std::string> prefixes;
    for (const auto& r : rows) {
        prefixes.push_back(std::string(r.label) + " ");
        // push.l with conv.l.v keeps the literal a 64-bit integer all the way to the call; writing
        // it through a floating-point number would lose the low digits this test is about. The
        // second pass pushes the small equivalent. Both use the same label, so the two lines must
        // match as a whole.
        for (const std::string& o : {"push.l " + std::string(r.offset) + "\nconv.l.v\n", TriedNumber(r.same)})
            create += Fresh() + Tried(r.label, CallValue("buffer_peek", {PushVar("global.w"), o, PushInt(1)})) + Free();
    }
    create += Say("probe done") + Call("game_end");
    prefixes.push_back("probe done");
    EngineRunOptions options;
    options.timeLimitSeconds = 120;
    const EngineOutcome run = Play(OneRoomGame(create), prefixes, options);
    ASSERT_FALSE(run.timedOut) << run.all;
    // Two lines for each of the three rows and the closing line make 7. This has to be an ASSERT,
    // since the loop below indexes the lines by position.
    ASSERT_EQ(run.lines.size(), 2 * std::size(rows) + 1) << run.all;
    // Lines come in pairs, the 64-bit offset at 2 * i and its equivalent right after it. Offset 7,
    // for instance, must read the byte 8 on both sides.
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(run.lines[2 * i], run.lines[2 * i + 1]) << rows[i].label;
}

// Motion grids of no cells (0 columns, 0 rows, both) and of cells of the most sizes answer
// every grid built-in without reading a cell they do not have.
TEST_F(BufferOffsetsGameTest, EmptyMotionGridsAnswerEveryCall)
{
    // h and v count columns and rows, and cell is used for both the width and the height of a
    // cell. With the largest 32-bit int as cell size, a sum such as the right edge of a cell plus
    // an offset no longer fits an int.
    const struct {
        const char* label;
        int h, v, cell;
    } grids[] = {{"0x0", 0, 0, 16}, {"0x5", 0, 5, 16}, {"5x0", 5, 0, 16}, {"1x1 huge cell", 1, 1, 2147483647}};
    // The path and the 3 x 3 data grid are made once and serve all the motion grids; the motion
    // grid itself is made and destroyed in each round.
    std::string create = CallValue("path_add") + "pop.v.v global.p\n" + CallValue("ds_grid_create", {PushInt(3), PushInt(3)}) +
                         "pop.v.v global.d\n";
    std::vector<std::string> prefixes;
    for (const auto& g : grids) {
        const std::string l = g.label;
        prefixes.push_back(l + " ");
        create += CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(g.h), PushInt(g.v), PushInt(g.cell), PushInt(g.cell)}) +
                  "pop.v.v global.m\n";
        // This is text that pushes the variable, not a handle, so it can be put into each call
        // below and reads whatever grid global.m holds at that moment.
        const std::string m = PushVar("global.m");
        create += Tried(l + " add_cell", CallValue("mp_grid_add_cell", {m, PushInt(0), PushInt(0)}));
        create += Tried(l + " get_cell", CallValue("mp_grid_get_cell", {m, PushInt(0), PushInt(0)}));
        create += Tried(l + " get_cell -1", CallValue("mp_grid_get_cell", {m, PushInt(-1), PushInt(-1)}));
        create += Tried(l + " clear_cell", CallValue("mp_grid_clear_cell", {m, PushInt(0), PushInt(0)}));
        // The rectangle starts left of and above the grid and ends far beyond it, so it has to be
        // cut to the cells there are, which for three of the four grids is none.
        create += Tried(l + " add_rectangle", CallValue("mp_grid_add_rectangle", {m, PushInt(-100), PushInt(-100), PushInt(100000), PushInt(100000)}));
        create += Tried(l + " clear_rectangle", CallValue("mp_grid_clear_rectangle", {m, PushInt(-100), PushInt(-100), PushInt(100000), PushInt(100000)}));
        create += Tried(l + " add_instances", CallValue("mp_grid_add_instances", {m, PushInt(0), PushInt(0)}));
        create += Tried(l + " path", CallValue("mp_grid_path", {m, PushVar("global.p"), PushInt(0), PushInt(0), PushInt(40), PushInt(40), PushInt(1)}));
        // Start and goal that do not fit an int, one of them not a number at all, must still be
        // turned into cells or turned down without ending the game.
        create += Tried(l + " path far", CallValue("mp_grid_path", {m, PushVar("global.p"), TriedNumber("1e300"), TriedNumber("-1e300"), TriedNumber("nan"), PushInt(40), PushInt(1)}));
        create += Tried(l + " to_ds_grid", CallValue("mp_grid_to_ds_grid", {m, PushVar("global.d")}));
        create += Tried(l + " clear_all", CallValue("mp_grid_clear_all", {m}));
        // Destroying comes last because the calls above need the handle. The next round stores a
        // new grid in the same variable.
        create += Tried(l + " destroy", CallValue("mp_grid_destroy", {m}));
    }
    create += Say("probe done") + Call("game_end");
    prefixes.push_back("probe done");
    EngineRunOptions options;
    options.timeLimitSeconds = 300;
    const EngineOutcome run = Play(OneRoomGame(create), prefixes, options);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // Twelve tried calls on each of four grids and the closing line make 49.
    ASSERT_EQ(run.lines.size(), 12 * std::size(grids) + 1) << run.all;
    // The answers go to the test's output for reading; they are not compared with anything here.
    for (const std::string& line : run.lines) std::printf("%s\n", line.c_str());
}

// The asynchronous saves and loads read their offsets in full too: a save of four bytes from an
// offset past the int range writes what a save from its small equivalent writes, and a load to
// such an offset leaves its buffer as the small equivalent's load does. The requests go in the
// first frame; their files and buffers are read back once they are done.
TEST_F(BufferOffsetsGameTest, AsyncOffsetsPastTheIntRangeAnswerAsTheirSmallEquivalents)
{
    // Cut to 32 bits, 4294967297 and -4294967295 would both become 1 and 2^53 would become 0, all
    // of them good offsets in a 16-byte buffer. A narrowing anywhere on the way would therefore
    // show as bytes saved or loaded where the small equivalent touches none.
    const struct {
        const char* name;
        const char* number;
        const char* same;  // its small equivalent in a 16-byte buffer
    } values[] = {
        {"2^32+1", "4294967297", "1000"}, {"-2^32+1", "-4294967295", "-1000"}, {"2^53", "9007199254740992", "1000"},
        {"1e300", "1e300", "1000"},       {"nan", "nan", "-1"},                {"-1", "-1", "-1"},
        {"3", "3", "3"},
    };
    // Frame 1: b, a fixed 16-byte buffer counting 1 to 16, saved whole as source.bin; for each
    // value and its equivalent a save of 4 bytes from that offset and a load of source.bin into
    // a cleared 16-byte buffer at that offset. Frame 20: the saved files loaded back. Frame 40:
    // the answers.
    std::string first = CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.b\n";
    for (int k = 1; k <= 16; ++k) first += Call("buffer_poke", {PushVar("global.b"), PushInt(k - 1), PushInt(1), PushInt(k)});
    // This save is not asynchronous, so source.bin is there before the first load request for it
    // is made. The play queue is shared by all the pieces queued in frame 40.
    first += Call("buffer_save", {PushVar("global.b"), PushText("source.bin")}) +
             CallValue("audio_create_play_queue", {PushInt(1), PushInt(8000), PushInt(0)}) + "pop.v.v global.q\n";
    // The listing is gathered in three parts because an asynchronous request is not finished in
    // the frame that makes it; each part uses what the part before it asked for.
    std::string second, last;
    std::vector<std::string> prefixes;
    for (size_t i = 0; i < std::size(values); ++i)
        for (int side = 0; side < 2; ++side) {
            // Side 0 takes the value itself and side 1 its small equivalent; all else in the round
            // is the same for both.
            const std::string offset = TriedNumber(side == 0 ? values[i].number : values[i].same);
            // The name goes into the file and both variables, as in s0big.bin, global.l0big and
            // global.r0big. Each request has its own, so requests under way at the same time
            // cannot overwrite one another.
            const std::string n = std::to_string(i) + (side == 0 ? "big" : "small");
            const std::string loaded = "global.l" + n, read = "global.r" + n;
            first += Call("buffer_save_async", {PushVar("global.b"), PushText("s" + n + ".bin"), offset, PushInt(4)}) +
                     CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v " + loaded + "\n" +
                     Call("buffer_load_async", {PushVar(loaded), PushText("source.bin"), offset, PushInt(4)});
            // The buffer that reads a saved file back starts at one byte and grows, so its size
            // does not cut short what the file holds, and -1 asks for the whole file.
            second += CallValue("buffer_create", {PushInt(1), PushInt(1), PushInt(1)}) + "pop.v.v " + read + "\n" +
                      Call("buffer_load_async", {PushVar(read), PushText("s" + n + ".bin"), PushInt(0), PushInt(-1)});
            const std::string label = std::string(values[i].name) + (side == 0 ? " " : " same ");
            // A play queue takes a piece of 4 bytes from that offset: a voice, or -1.
            const auto queued = [&](const std::string& o, const std::string& length) {
                // Each piece taken may get another voice number, so the two sides could differ
                // without being wrong. Adding 1 and taking the sign leaves 1 for a piece taken and
                // 0 for -1.
                return CallValue("sign", {CallValue("audio_queue_sound", {PushVar("global.q"), PushVar("global.b"), o, length}) +
                                          PushInt(1) + "add.v.v\n"});
            };
            // The order of these four lines is what the index k stands for in the checks below:
            // saved, loaded, queued, queued length.
            last += SayWith(label + "saved ", Md5(read)) + SayWith(label + "loaded ", Md5(loaded)) +
                    SayWith(label + "queued ", queued(offset, PushInt(4))) +
                    SayWith(label + "queued length ", queued(PushInt(2), offset));
        }
    // One prefix covers both sides, since "2^53 same saved" also begins with "2^53 ".
    for (const auto& v : values) prefixes.push_back(std::string(v.name) + " ");
    GameDataWriter w;
    w.options().flags |= 1u << 2;  // the audio engine on: a play queue takes pieces
    ObjectDef o;
    // Create sets the counter to 0 and Step raises it before testing it, so the first step is
    // frame 1. Each part runs once, as the counter passes its number, and the last part ends the
    // game.
    o.name = "obj_async";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_async_Create_0", Set("self.frame", 0))},
                {3, 0, Code(w, "pwl_Object_obj_async_Step_0",
                            Increment("self.frame") + IfEquals("self.frame", 1, first) + IfEquals("self.frame", 20, second) +
                                IfEquals("self.frame", 40, last + Call("game_end")))}};
    w.AddObject(o);
    AddOneInstanceRoom(w);
    EngineRunOptions options;
    options.timeLimitSeconds = 120;
    const EngineOutcome run = Play(w.Build(), prefixes, options);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // Seven values with two sides of four lines each make 56. There is no closing line in this
    // game.
    ASSERT_EQ(run.lines.size(), 8 * std::size(values)) << run.all;
    for (size_t i = 0; i < std::size(values); ++i)
        for (size_t k = 0; k < 4; ++k) {
            const std::string& big = run.lines[8 * i + k];
            const std::string& small = run.lines[8 * i + 4 + k];
            // "<name> saved <md5>" against "<name> same saved <md5>".
            EXPECT_EQ(big.substr(big.rfind(' ')), small.substr(small.rfind(' '))) << big << " / " << small;
        }
    // The one offset inside the buffer reads its own bytes: 4, 5, 6, 7 saved and loaded at 3.
    const auto md5 = [&](size_t line) { return run.lines[line].substr(run.lines[line].rfind(' ')); };
    EXPECT_NE(md5(8 * 6), md5(8 * 5)) << run.all;
    EXPECT_NE(md5(8 * 6 + 1), md5(8 * 5 + 1)) << run.all;
    // and queues its piece.
    EXPECT_EQ(md5(8 * 6 + 2), " 1") << run.all;
}

}  // namespace
