// End to end, the engine binary runs a written game that gives every size argument of the
// buffers, vertex buffers, surfaces, grids and arrays the sizes no engine can hold (negative,
// past 32 bits, 1e300, not a number): each call answers, under a hang guard, with the
// family's error or a valid handle.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"
#include "tried_calls_game.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

// Declared ahead because the fixture names it only inside a reference to a vector, for which an
// incomplete type is enough. The definition comes further down in a reopened unnamed namespace.
// Within one translation unit that is the same namespace, so both declarations are one type;
// moving either into a named namespace would make them two.
struct OffsetValue;

// Fixture shared by the tests here. A test writes the game's create code as bytecode text,
// PlayRows runs it in the engine and brings back the labelled lines, and the test compares those
// lines with each other or with a fixed text. The offset tests go through ExpectSmallEquivalents,
// which builds the code with OffsetCalls and judges the run with ExpectEachPairAlike.
class SizeArgumentsGameTest : public EngineGameTest {
protected:
    SizeArgumentsGameTest() : EngineGameTest("/tmp/pw_sizes_XXXXXX") {}
    // Runs `create`, then "sizes done", under a hang guard (every answer takes a moment),
    // keeping the lines of the rows labelled.
    EngineOutcome PlayRows(std::string create, const std::vector<std::string>& rowLabels, int guardSeconds = 120);
    // The game said two lines for each of `labels` (the hostile call's answer, then its small
    // equivalent's), then "sizes done": each pair must be alike.
    static void ExpectEachPairAlike(const EngineOutcome& run, const std::vector<std::string>& labels)
    {
        // The ASSERT macros return only from this helper, not from the test that called it, so a
        // caller should make this its last step or check for a fatal failure itself. The status
        // check fails a game that said its lines but then ended badly.
        ASSERT_FALSE(run.timedOut) << run.all;
        EXPECT_EQ(run.status, 0) << run.all;
        // Two lines a label plus the closing one: 3 labels need 7 lines. The loop indexes up to 2
        // * labels.size() - 1, so it may run only once this count holds; a missing line would also
        // shift every later pair.
        ASSERT_EQ(run.lines.size(), 2 * labels.size() + 1) << run.all;
        // The lines are compared whole, label included, so both calls of a pair must have been
        // tried under the same text. The entry in labels, which also names the value, serves only
        // the failure message.
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(run.lines[2 * i], run.lines[2 * i + 1]) << labels[i];
    }
    // Every offset row called with each value and with its small equivalent answers alike.
    void ExpectSmallEquivalents(const std::vector<OffsetValue>& values);
};

// Takes the create code by value because it appends to it. Callers pass one label for a row
// however many values the row is tried with, since lines are picked by how they begin.
EngineOutcome SizeArgumentsGameTest::PlayRows(std::string create, const std::vector<std::string>& rowLabels,
                                              int guardSeconds)
{
    // The closing line comes after the tried calls, so its presence shows the game got through
    // them rather than stopping halfway. It has to be said before game_end, and callers count it
    // as the one line beyond their labels.
    create += Say("sizes done") + Call("game_end");
    EngineRunOptions options;
    options.timeLimitSeconds = guardSeconds;
    std::vector<std::string> prefixes;
    // The space ends the label, so that "buffer_create " does not pick up a line that begins with
    // a longer name such as "buffer_create_from_vertex_buffer_ext".
    for (const std::string& label : rowLabels) prefixes.push_back(label + " ");
    prefixes.push_back("sizes done");
    return Play(OneRoomTriedGame("obj_sizes", create), prefixes, options);
}

TEST_F(SizeArgumentsGameTest, SizesNoEngineCanHoldAreRefusedWithTheFamilysError)
{
    // The first string is the name shown in labels, the second the number handed to TriedNumber.
    // Both stay text, so a value no integer type holds can sit in the same list as -1.
    const std::vector<std::pair<std::string, std::string>> sizes = {
        {"-1", "-1"}, {"-2^31-1", "-2147483649"}, {"2^31", "2147483648"}, {"1e300", "1e300"}, {"nan", "nan"}};
    // Each row: a label and the call with the size pushed by `s`, leaving the answer pushed (the
    // new size after a resize).
    struct Row {
        // Must be the beginning of the lines the row produces, because PlayRows selects lines by
        // it. The size's name is added after it to tell the five calls of a row apart.
        std::string label;
        // A plain function pointer, so a row's lambda may capture nothing. Whatever it needs
        // beyond the size has to be a constant or a global of the game, such as global.b.
        std::string (*call)(const std::string& s);
        bool makes = true;  // a new handle or array; a resize only has to answer
    };
    // Sizes are tried one argument at a time where a call has two (the w and h rows), so that a
    // refusal can be put down to that argument; ds_grid_resize and mp_grid_create take the bad
    // size in both. The resize rows read the size back afterwards, which gives them something to
    // answer when the call itself raises no error.
    const std::vector<Row> rows = {
        {"vertex_create_buffer_ext", [](const std::string& s) { return CallValue("vertex_create_buffer_ext", {s}); }},
        {"buffer_create fixed", [](const std::string& s) { return CallValue("buffer_create", {s, PushInt(0), PushInt(1)}); }},
        {"buffer_create grow", [](const std::string& s) { return CallValue("buffer_create", {s, PushInt(1), PushInt(1)}); }},
        {"buffer_resize", [](const std::string& s) { return Call("buffer_resize", {PushVar("global.b"), s}) + CallValue("buffer_get_size", {PushVar("global.b")}); }, false},
        {"surface_create w", [](const std::string& s) { return CallValue("surface_create", {s, PushInt(16)}); }},
        {"surface_create h", [](const std::string& s) { return CallValue("surface_create", {PushInt(16), s}); }},
        {"surface_resize", [](const std::string& s) { return Call("surface_resize", {PushVar("global.s"), s, PushInt(16)}) + CallValue("surface_get_width", {PushVar("global.s")}); }, false},
        {"ds_grid_create w", [](const std::string& s) { return CallValue("ds_grid_create", {s, PushInt(4)}); }},
        {"ds_grid_create h", [](const std::string& s) { return CallValue("ds_grid_create", {PushInt(4), s}); }},
        {"ds_grid_resize", [](const std::string& s) { return Call("ds_grid_resize", {PushVar("global.g"), s, s}) + CallValue("ds_grid_width", {PushVar("global.g")}); }, false},
        {"array_create", [](const std::string& s) { return CallValue("array_length", {CallValue("array_create", {s})}); }},
        {"array_resize", [](const std::string& s) { return Call("array_resize", {PushVar("global.a"), s}) + CallValue("array_length", {PushVar("global.a")}); }, false},
        {"mp_grid_create", [](const std::string& s) {
             return CallValue("mp_grid_create", {PushInt(0), PushInt(0), s, s, PushInt(16), PushInt(16)});
         }},
    };
    // Live handles for the resize rows, kept in globals because the lambdas can reach nothing
    // else. They are made once, so a later size meets whatever the earlier ones left behind; that
    // is why the resize rows are not held to a particular answer.
    std::string create = CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.b\n" +
                         CallValue("surface_create", {PushInt(16), PushInt(16)}) + "pop.v.v global.s\n" +
                         CallValue("ds_grid_create", {PushInt(2), PushInt(2)}) + "pop.v.v global.g\n" +
                         CallValue("array_create", {PushInt(2)}) + "pop.v.v global.a\n";
    std::vector<std::string> labels;
    for (const Row& r : rows)
        for (const auto& [name, value] : sizes) {
            // Labels are added in the order the calls are written, row by row and size by size
            // within a row. The checks below depend on that order to find a line's label and row
            // from its index.
            labels.push_back(r.label + " " + name);
            create += Tried(labels.back(), r.call(TriedNumber(value)));
        }
    std::vector<std::string> rowLabels;
    for (const Row& r : rows) rowLabels.push_back(r.label);
    const EngineOutcome run = PlayRows(create, rowLabels);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // No size may leave the game holding more than a few hundred megabytes.
    EXPECT_LT(run.peakKilobytes, 1024L * 1024) << run.all;
    // 13 rows of 5 sizes give 65 lines and the closing one makes 66. A call that stopped the game
    // without an answer shows up here, and the indexing below relies on the count.
    ASSERT_EQ(run.lines.size(), labels.size() + 1) << run.all;
    EXPECT_EQ(run.lines.back(), "sizes done");
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string& line = run.lines[i];
        if (!rows[i / sizes.size()].makes) continue;
        SCOPED_TRACE(line);
        // rfind with position 0 looks only at the start of the line, so 0 means "begins with". It
        // is an ASSERT because the substr that follows cuts at the label's length and would
        // otherwise cut somewhere meaningless, or throw on a shorter line.
        ASSERT_EQ(line.rfind(labels[i] + " ", 0), 0u);
        const std::string answer = line.substr(labels[i].size() + 1);
        if (answer == "error") continue;  // the family's error
        ASSERT_EQ(answer.rfind("answer ", 0), 0u);
        // "answer " is 7 characters, so "answer 12" leaves "12". stod throws on text that is not a
        // number, which also fails the test.
        const double value = std::stod(answer.substr(7));
        // A handle of -1 given back in place of an error is rejected here, and so is a
        // not-a-number answer, because no comparison with it is true.
        EXPECT_GE(value, 0) << "a handle, a length or a flag";
    }
}

// A size taken modulo 2^32 turns -2^31 - 1 into 2^31 - 1 and -2^32 + 5 into 5: every size
// argument, of a call that makes, of one that resizes a live handle and of one that bounds a
// range, answers a size below the int range as it answers -1 (the family's error, its
// minimum, or an empty result), never as the largest size there is nor as a small one.
TEST_F(SizeArgumentsGameTest, SizesBelowTheIntRangeAnswerAsNegativeSizes)
{
    // No flag for calls that make something is needed here: a row's answers are judged only
    // against one another, whatever kind of answer it gives.
    struct Row {
        std::string label;
        std::string (*call)(const std::string& s);
    };
    // Several rows wrap the call in a second one so that the answers can be compared.
    // buffer_exists turns a handle, whose number may differ from call to call, into a flag, and
    // the size, width and length getters do the same for other makers. Calls whose effect lies in
    // a buffer are followed by a read or a hash of it, so a wrong fill or copy changes the line.
    const std::vector<Row> rows = {
        {"buffer_create", [](const std::string& s) { return CallValue("buffer_exists", {CallValue("buffer_create", {s, PushInt(1), PushInt(1)})}); }},
        {"buffer_resize", [](const std::string& s) { return Call("buffer_resize", {PushVar("global.b"), s}) + CallValue("buffer_get_size", {PushVar("global.b")}); }},
        {"buffer_set_used_size", [](const std::string& s) { return Call("buffer_set_used_size", {PushVar("global.b"), s}) + CallValue("buffer_tell", {PushVar("global.b")}); }},
        {"buffer_md5", [](const std::string& s) { return CallValue("buffer_md5", {PushVar("global.b"), PushInt(0), s}); }},
        {"buffer_sha1", [](const std::string& s) { return CallValue("buffer_sha1", {PushVar("global.b"), PushInt(0), s}); }},
        {"buffer_crc32", [](const std::string& s) { return CallValue("buffer_crc32", {PushVar("global.b"), PushInt(0), s}); }},
        {"buffer_base64_encode", [](const std::string& s) { return CallValue("buffer_base64_encode", {PushVar("global.b"), PushInt(0), s}); }},
        {"buffer_fill", [](const std::string& s) { return Call("buffer_fill", {PushVar("global.b"), PushInt(0), PushInt(1), PushInt(7), s}) + CallValue("buffer_md5", {PushVar("global.b"), PushInt(0), PushInt(16)}); }},
        {"buffer_copy", [](const std::string& s) { return Call("buffer_copy", {PushVar("global.b"), PushInt(0), s, PushVar("global.c"), PushInt(0)}) + CallValue("buffer_get_size", {PushVar("global.c")}); }},
        {"buffer_compress", [](const std::string& s) { return CallValue("buffer_get_size", {CallValue("buffer_compress", {PushVar("global.b"), PushInt(0), s})}); }},
        {"surface_create", [](const std::string& s) { return CallValue("surface_create", {s, PushInt(16)}); }},
        {"surface_resize", [](const std::string& s) { return Call("surface_resize", {PushVar("global.s"), s, PushInt(16)}) + CallValue("surface_get_width", {PushVar("global.s")}); }},
        {"ds_grid_create w", [](const std::string& s) { return CallValue("ds_grid_width", {CallValue("ds_grid_create", {s, PushInt(2)})}); }},
        {"ds_grid_create h", [](const std::string& s) { return CallValue("ds_grid_height", {CallValue("ds_grid_create", {PushInt(2), s})}); }},
        {"ds_grid_resize w", [](const std::string& s) { return Call("ds_grid_resize", {PushVar("global.g"), s, PushInt(2)}) + CallValue("ds_grid_width", {PushVar("global.g")}); }},
        {"ds_grid_resize h", [](const std::string& s) { return Call("ds_grid_resize", {PushVar("global.g"), PushInt(2), s}) + CallValue("ds_grid_height", {PushVar("global.g")}); }},
        {"array_create", [](const std::string& s) { return CallValue("array_length", {CallValue("array_create", {s})}); }},
        {"array_resize", [](const std::string& s) { return Call("array_resize", {PushVar("global.a"), s}) + CallValue("array_length", {PushVar("global.a")}); }},
        {"vertex_create_buffer_ext", [](const std::string& s) { return CallValue("vertex_get_buffer_size", {CallValue("vertex_create_buffer_ext", {s})}); }},
        {"vertex_create_buffer_from_buffer_ext", [](const std::string& s) { return CallValue("vertex_get_number", {CallValue("vertex_create_buffer_from_buffer_ext", {PushVar("global.b"), PushVar("global.f"), PushInt(0), s})}); }},
        {"buffer_create_from_vertex_buffer_ext", [](const std::string& s) { return CallValue("buffer_get_size", {CallValue("buffer_create_from_vertex_buffer_ext", {PushVar("global.v"), PushInt(1), PushInt(1), PushInt(0), s})}); }},
        {"buffer_copy_from_vertex_buffer", [](const std::string& s) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), PushInt(0), s, PushVar("global.c"), PushInt(0)}) + CallValue("buffer_get_size", {PushVar("global.c")}); }},
        {"mp_grid_create w", [](const std::string& s) { return CallValue("mp_grid_create", {PushInt(0), PushInt(0), s, PushInt(2), PushInt(16), PushInt(16)}); }},
        {"mp_grid_create h", [](const std::string& s) { return CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(2), s, PushInt(16), PushInt(16)}); }},
        {"mp_grid_create cell w", [](const std::string& s) { return CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(2), PushInt(2), s, PushInt(16)}); }},
        {"mp_grid_create cell h", [](const std::string& s) { return CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(2), PushInt(2), PushInt(16), s}); }},
    };
    // -2^32 + 5 read modulo 2^32 is 5; -2^31 - 1 is the largest int.
    const char* const values[] = {"-1", "-2147483649", "-4294967291"};
    // A vertex format of one colour (4 bytes) and a vertex buffer of four vertices.
    const std::string format = Call("vertex_format_begin") + Call("vertex_format_add_colour") +
                               CallValue("vertex_format_end") + "pop.v.v global.f\n" + CallValue("vertex_create_buffer") +
                               "pop.v.v global.v\n" + Call("vertex_begin", {PushVar("global.v"), PushVar("global.f")});
    // The format and the vertex buffer are made once, ahead of the loop, because the rows only
    // read from them. Handles that a row may change are made again for each value.
    std::string create = format;
    // The colours run from 0x11223344 to 0x11223347, so the four vertices differ from each other.
    // At 4 bytes each they come to 16 bytes.
    for (int i = 0; i < 4; ++i) create += Call("vertex_argb", {PushVar("global.v"), PushInt(0x11223344 + i)});
    create += Call("vertex_end", {PushVar("global.v")});
    std::vector<std::string> labels;
    for (const Row& r : rows)
        for (const char* value : values) {
            // Each value starts from the same handles: a 16-byte buffer that counts 1 to 16.
            create += CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.b\n" +
                      CallValue("buffer_create", {PushInt(0), PushInt(1), PushInt(1)}) + "pop.v.v global.c\n" +
                      CallValue("surface_create", {PushInt(16), PushInt(16)}) + "pop.v.v global.s\n" +
                      CallValue("ds_grid_create", {PushInt(2), PushInt(2)}) + "pop.v.v global.g\n" +
                      CallValue("array_create", {PushInt(2)}) + "pop.v.v global.a\n";
            // One byte a write, so sixteen writes fill the buffer exactly and leave its position
            // at the end. With every byte different, a hash or an encoding over a wrong range
            // differs from that over the right one.
            for (int k = 1; k <= 16; ++k) create += Call("buffer_write", {PushVar("global.b"), PushInt(1), PushInt(k)});
            labels.push_back(r.label + " " + value);
            // Tried gets the row's label without the value, unlike the entry in labels. The three
            // lines of a row are compared as whole strings, and a value in the text would make
            // them differ whatever the engine answered.
            create += Tried(r.label, r.call(TriedNumber(value)));
        }
    std::vector<std::string> rowLabels;
    for (const Row& r : rows) rowLabels.push_back(r.label);
    const EngineOutcome run = PlayRows(create, rowLabels);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), labels.size() + 1) << run.all;
    const size_t n = std::size(values);
    // Walks the lines in groups of three, one group a row. Line i is the answer to -1 and the
    // reference; i + 1 and i + 2 are the answers to -2147483649 and -4294967291. The test
    // therefore fixes no particular answer, only that all three agree. The condition keeps the
    // last index of a group inside the list.
    for (size_t i = 0; i + n - 1 < labels.size(); i += n)
        for (size_t k = 1; k < n; ++k) EXPECT_EQ(run.lines[i + k], run.lines[i]) << labels[i + k];
}

// The largest size an int holds: where the size is a capacity to grow from (a vertex buffer)
// the buffer is made and reports it, holding only what is written; where it is the memory
// itself (a buffer) a size past what one buffer can hold is refused with the family's error.
// Either way the game holds no more memory than the bound of the other sizes.
TEST_F(SizeArgumentsGameTest, TheLargestIntSizeHoldsNoGigabytes)
{
    // 2^31 - 1, as the code that pushes it, so it can be dropped into any argument list below.
    const std::string largest = TriedNumber("2147483647");
    const std::string format = Call("vertex_format_begin") + Call("vertex_format_add_colour") +
                               CallValue("vertex_format_end") + "pop.v.v global.f\n";
    // Makes the vertex buffer with the huge capacity and then writes to it. Making it alone would
    // not show whether a buffer of that capacity can still be used.
    std::string written = format + CallValue("vertex_create_buffer_ext", {largest}) + "pop.v.v global.v\n" +
                          Call("vertex_begin", {PushVar("global.v"), PushVar("global.f")});
    // The colours are 0x01020304, 0x02040608 and 0x0306090C, all different so that order and
    // content both show. Three vertices of 4 bytes are the 12 bytes that the row reading them back
    // asks to encode.
    for (int i = 0; i < 3; ++i) written += Call("vertex_argb", {PushVar("global.v"), PushInt(0x01020304 * (i + 1))});
    written += Call("vertex_end", {PushVar("global.v")});
    const struct {
        const char* label;
        // Setup that runs ahead of the tried call and outside it, so its handles are there in
        // globals when the call needs them.
        std::string before;
        std::string call;
        // What must follow the label and a space in the line said, compared exactly.
        const char* expected;
    } rows[] = {
        {"vertex_create_buffer_ext", "", CallValue("vertex_get_buffer_size", {CallValue("vertex_create_buffer_ext", {largest})}), "answer 2147483647"},
        {"vertex buffer written", written,
         CallValue("buffer_base64_encode", {CallValue("buffer_create_from_vertex_buffer", {PushVar("global.v"), PushInt(1), PushInt(1)}), PushInt(0), PushInt(12)}),
         "answer BAMCAQgGBAIMCQYD"},
        {"buffer_create fixed", "", CallValue("buffer_create", {largest, PushInt(0), PushInt(1)}), "error"},
        {"buffer_create grow", "", CallValue("buffer_create", {TriedNumber("2147483646"), PushInt(1), PushInt(1)}), "error"},
        {"buffer_resize", CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.b\n",
         Call("buffer_resize", {PushVar("global.b"), largest}) + CallValue("buffer_get_size", {PushVar("global.b")}), "error"},
    };
    // Each row plays a game of its own, so the peak memory measured belongs to that row alone and
    // a row that goes wrong cannot hide the ones after it. This is why PlayRows, which puts all
    // rows into one game, is not used.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create = r.before + Tried(r.label, r.call) + Call("game_end");
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(OneRoomTriedGame("obj_sizes", create), {r.label}, options);
        EXPECT_FALSE(run.timedOut);
        // The whole list is compared, so a game that ended before its line, or said a second one
        // with this label, fails as surely as a wrong answer.
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string(r.label) + " " + r.expected}) << run.all;
        // 1024 * 1024 kilobytes are 1 GiB, about half of what the size asks for. A game that
        // really filled the memory it was asked for would go past it.
        EXPECT_LT(run.peakKilobytes, 1024L * 1024);
    }
}

}  // namespace
// The counts of the other array built-ins: -2^32 + 3 read modulo 2^32 is 3: a
// copy of three elements and a deletion of three, where -1 copies nothing and is refused.
TEST_F(SizeArgumentsGameTest, ArrayCountsBelowTheIntRangeAnswerAsNegativeCounts)
{
    struct Row {
        std::string label;
        std::string (*call)(const std::string& s);
    };
    // Both rows answer with a length that shows how many elements the call touched. A count
    // misread as 3 would leave global.d at 3 elements instead of 0 after the copy, and global.a at
    // 5 - 3 = 2 after the deletion.
    const std::vector<Row> rows = {
        {"array_copy", [](const std::string& s) { return Call("array_copy", {PushVar("global.d"), PushInt(0), PushVar("global.a"), PushInt(0), s}) + CallValue("array_length", {PushVar("global.d")}); }},
        {"array_delete", [](const std::string& s) { return Call("array_delete", {PushVar("global.a"), PushInt(0), s}) + CallValue("array_length", {PushVar("global.a")}); }},
    };
    const char* const values[] = {"-1", "-4294967293"};
    std::string create;
    std::vector<std::string> labels;
    for (const Row& r : rows)
        for (const char* value : values) {
            // A five-element source and an empty destination, made again before each call: a
            // deletion that went through for one value would otherwise shorten the array the next
            // one starts from.
            create += CallValue("array_create", {PushInt(5), PushInt(7)}) + "pop.v.v global.a\n" +
                      CallValue("array_create", {PushInt(0)}) + "pop.v.v global.d\n";
            labels.push_back(r.label + " " + value);
            create += Tried(r.label, r.call(TriedNumber(value)));
        }
    std::vector<std::string> rowLabels;
    for (const Row& r : rows) rowLabels.push_back(r.label);
    const EngineOutcome run = PlayRows(create, rowLabels);
    ASSERT_FALSE(run.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), labels.size() + 1) << run.all;
    // Lines come in pairs, -1 first and -4294967293 second. The step of 2 must follow the number
    // of entries in values.
    for (size_t i = 0; i < labels.size(); i += 2) {
        EXPECT_EQ(run.lines[i + 1], run.lines[i]) << labels[i + 1];
    }
}


namespace {

// Every built-in that takes a buffer offset, called with the offset code `o`.
struct OffsetRow {
    // Used for both calls of a pair and as the row's line prefix, so it names the built-in and the
    // argument under test but never the value.
    std::string label;
    std::string (*call)(const std::string& o);
    // Decides which small equivalent the row is compared with. It does not follow from "wrap" in
    // the label: the buffer_seek end and buffer_base64_encode rows on the wrap buffer are false
    // and are held to the plain equivalent.
    bool modular;  // reduced modulo the 10-byte wrap buffer's size
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid for OffsetCalls, which walks it twice. The rows rely on the globals that OffsetCalls sets
// up: b, c and w for buffers, s, v, f and u for the rest, and the file source.bin.
const std::vector<OffsetRow>& OffsetRows()
{
    // Static so that the row lambdas can use it without capturing it. With a capture they would no
    // longer convert to the plain function pointer in OffsetRow. Hashing turns the effect of a
    // write into one short answer that two calls can be compared by.
    static const auto Md5 = [](const std::string& buffer) {
        return CallValue("buffer_md5", {PushVar(buffer), PushInt(0), PushInt(-1)});
    };
    // A row must end in an answer free of handle numbers. The audio rows take the sign of the
    // handle plus one: handle 3 gives 4 and then 1, while -1 gives 0. buffer_save_ext deletes its
    // file first, because a save that wrote nothing would otherwise be judged by the file an
    // earlier call left. buffer_set_surface reads the surface back into global.b to see what was
    // drawn.
    static const std::vector<OffsetRow> rows = {
        {"buffer_peek", [](const std::string& o) { return CallValue("buffer_peek", {PushVar("global.b"), o, PushInt(1)}); }, false},
        {"buffer_peek wrap", [](const std::string& o) { return CallValue("buffer_peek", {PushVar("global.w"), o, PushInt(1)}); }, true},
        {"buffer_poke", [](const std::string& o) { return Call("buffer_poke", {PushVar("global.b"), o, PushInt(1), PushInt(99)}) + Md5("global.b"); }, false},
        {"buffer_poke wrap", [](const std::string& o) { return Call("buffer_poke", {PushVar("global.w"), o, PushInt(1), PushInt(99)}) + Md5("global.w"); }, true},
        {"buffer_seek start", [](const std::string& o) { return Call("buffer_seek", {PushVar("global.b"), PushInt(0), o}) + CallValue("buffer_read", {PushVar("global.b"), PushInt(1)}); }, false},
        {"buffer_seek start wrap", [](const std::string& o) { return Call("buffer_seek", {PushVar("global.w"), PushInt(0), o}) + CallValue("buffer_read", {PushVar("global.w"), PushInt(1)}); }, true},
        {"buffer_seek relative", [](const std::string& o) { return Call("buffer_seek", {PushVar("global.b"), PushInt(0), PushInt(3)}) + Call("buffer_seek", {PushVar("global.b"), PushInt(1), o}) + CallValue("buffer_read", {PushVar("global.b"), PushInt(1)}); }, false},
        {"buffer_seek relative wrap", [](const std::string& o) { return Call("buffer_seek", {PushVar("global.w"), PushInt(0), PushInt(3)}) + Call("buffer_seek", {PushVar("global.w"), PushInt(1), o}) + CallValue("buffer_read", {PushVar("global.w"), PushInt(1)}); }, true},
        {"buffer_seek end wrap", [](const std::string& o) { return Call("buffer_seek", {PushVar("global.w"), PushInt(2), o}) + CallValue("buffer_tell", {PushVar("global.w")}); }, false},
        {"buffer_fill", [](const std::string& o) { return Call("buffer_fill", {PushVar("global.b"), o, PushInt(1), PushInt(7), PushInt(4)}) + Md5("global.b"); }, false},
        {"buffer_fill wrap", [](const std::string& o) { return Call("buffer_fill", {PushVar("global.w"), o, PushInt(1), PushInt(7), PushInt(4)}) + Md5("global.w"); }, true},
        {"buffer_fill size", [](const std::string& o) { return Call("buffer_fill", {PushVar("global.b"), PushInt(2), PushInt(1), PushInt(7), o}) + Md5("global.b"); }, false},
        {"buffer_copy source", [](const std::string& o) { return Call("buffer_copy", {PushVar("global.b"), o, PushInt(4), PushVar("global.c"), PushInt(0)}) + Md5("global.c"); }, false},
        {"buffer_copy source wrap", [](const std::string& o) { return Call("buffer_copy", {PushVar("global.w"), o, PushInt(4), PushVar("global.c"), PushInt(0)}) + Md5("global.c"); }, true},
        {"buffer_copy destination", [](const std::string& o) { return Call("buffer_copy", {PushVar("global.b"), PushInt(0), PushInt(4), PushVar("global.c"), o}) + Md5("global.c"); }, false},
        {"buffer_copy destination wrap", [](const std::string& o) { return Call("buffer_copy", {PushVar("global.b"), PushInt(0), PushInt(4), PushVar("global.w"), o}) + Md5("global.w"); }, true},
        {"buffer_md5", [](const std::string& o) { return CallValue("buffer_md5", {PushVar("global.b"), o, PushInt(4)}); }, false},
        {"buffer_md5 wrap", [](const std::string& o) { return CallValue("buffer_md5", {PushVar("global.w"), o, PushInt(4)}); }, true},
        {"buffer_sha1", [](const std::string& o) { return CallValue("buffer_sha1", {PushVar("global.b"), o, PushInt(4)}); }, false},
        {"buffer_sha1 wrap", [](const std::string& o) { return CallValue("buffer_sha1", {PushVar("global.w"), o, PushInt(4)}); }, true},
        {"buffer_crc32", [](const std::string& o) { return CallValue("buffer_crc32", {PushVar("global.b"), o, PushInt(4)}); }, false},
        {"buffer_crc32 wrap", [](const std::string& o) { return CallValue("buffer_crc32", {PushVar("global.w"), o, PushInt(4)}); }, true},
        {"buffer_base64_encode", [](const std::string& o) { return CallValue("buffer_base64_encode", {PushVar("global.b"), o, PushInt(4)}); }, false},
        {"buffer_base64_encode wrap", [](const std::string& o) { return CallValue("buffer_base64_encode", {PushVar("global.w"), o, PushInt(4)}); }, false},
        {"buffer_compress", [](const std::string& o) { return CallValue("buffer_md5", {CallValue("buffer_compress", {PushVar("global.b"), o, PushInt(4)}), PushInt(0), PushInt(-1)}); }, false},
        {"buffer_base64_decode_ext", [](const std::string& o) { return Call("buffer_base64_decode_ext", {PushVar("global.c"), PushText("AQIDBA=="), o}) + Md5("global.c"); }, false},
        {"buffer_base64_decode_ext wrap", [](const std::string& o) { return Call("buffer_base64_decode_ext", {PushVar("global.w"), PushText("AQIDBA=="), o}) + Md5("global.w"); }, true},
        {"buffer_save_ext", [](const std::string& o) { return Call("file_delete", {PushText("offset.bin")}) + Call("buffer_save_ext", {PushVar("global.b"), PushText("offset.bin"), o, PushInt(4)}) + CallValue("buffer_md5", {CallValue("buffer_load", {PushText("offset.bin")}), PushInt(0), PushInt(-1)}); }, false},
        {"buffer_load_ext", [](const std::string& o) { return Call("buffer_load_ext", {PushVar("global.c"), PushText("source.bin"), o}) + Md5("global.c"); }, false},
        {"buffer_load_ext wrap", [](const std::string& o) { return Call("buffer_load_ext", {PushVar("global.w"), PushText("source.bin"), o}) + Md5("global.w"); }, true},
        {"buffer_load_partial source", [](const std::string& o) { return Call("buffer_load_partial", {PushVar("global.c"), PushText("source.bin"), o, PushInt(4), PushInt(0)}) + Md5("global.c"); }, false},
        {"buffer_load_partial destination", [](const std::string& o) { return Call("buffer_load_partial", {PushVar("global.c"), PushText("source.bin"), PushInt(0), PushInt(4), o}) + Md5("global.c"); }, false},
        {"buffer_load_partial destination wrap", [](const std::string& o) { return Call("buffer_load_partial", {PushVar("global.w"), PushText("source.bin"), PushInt(0), PushInt(4), o}) + Md5("global.w"); }, true},
        {"buffer_get_surface", [](const std::string& o) { return Call("buffer_get_surface", {PushVar("global.c"), PushVar("global.s"), o}) + Md5("global.c"); }, false},
        {"buffer_set_surface", [](const std::string& o) { return Call("buffer_set_surface", {PushVar("global.c"), PushVar("global.s"), o}) + Call("buffer_get_surface", {PushVar("global.b"), PushVar("global.s"), PushInt(0)}) + Md5("global.b"); }, false},
        {"buffer_create_from_vertex_buffer_ext", [](const std::string& o) { return CallValue("buffer_base64_encode", {CallValue("buffer_create_from_vertex_buffer_ext", {PushVar("global.v"), PushInt(1), PushInt(1), o, PushInt(2)}), PushInt(0), PushInt(-1)}); }, false},
        {"buffer_copy_from_vertex_buffer first", [](const std::string& o) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), o, PushInt(2), PushVar("global.c"), PushInt(0)}) + Md5("global.c"); }, false},
        {"buffer_copy_from_vertex_buffer destination", [](const std::string& o) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), PushInt(0), PushInt(2), PushVar("global.c"), o}) + Md5("global.c"); }, false},
        {"buffer_copy_from_vertex_buffer destination wrap", [](const std::string& o) { return Call("buffer_copy_from_vertex_buffer", {PushVar("global.v"), PushInt(0), PushInt(2), PushVar("global.w"), o}) + Md5("global.w"); }, true},
        {"vertex_create_buffer_from_buffer_ext", [](const std::string& o) { return CallValue("vertex_get_number", {CallValue("vertex_create_buffer_from_buffer_ext", {PushVar("global.b"), PushVar("global.f"), o, PushInt(1)})}); }, false},
        {"vertex_create_buffer_from_buffer_ext wrap", [](const std::string& o) { return CallValue("buffer_base64_encode", {CallValue("buffer_create_from_vertex_buffer", {CallValue("vertex_create_buffer_from_buffer_ext", {PushVar("global.w"), PushVar("global.f"), o, PushInt(1)}), PushInt(1), PushInt(1)}), PushInt(0), PushInt(-1)}); }, true},
        {"network_send_udp size", [](const std::string& o) { return CallValue("network_send_udp", {PushVar("global.u"), PushText("127.0.0.1"), PushInt(9), PushVar("global.b"), o}); }, false},
        {"network_send_udp_raw size", [](const std::string& o) { return CallValue("network_send_udp_raw", {PushVar("global.u"), PushText("127.0.0.1"), PushInt(9), PushVar("global.b"), o}); }, false},
        {"network_send_raw size", [](const std::string& o) { return CallValue("network_send_raw", {PushVar("global.u"), PushVar("global.b"), o}); }, false},
        {"network_send_packet size", [](const std::string& o) { return CallValue("network_send_packet", {PushVar("global.u"), PushVar("global.b"), o}); }, false},
        {"network_send_broadcast size", [](const std::string& o) { return CallValue("network_send_broadcast", {PushVar("global.u"), PushInt(9), PushVar("global.b"), o}); }, false},
        {"audio_create_buffer_sound offset", [](const std::string& o) { return CallValue("sign", {CallValue("audio_create_buffer_sound", {PushVar("global.b"), PushInt(1), PushInt(8000), o, PushInt(4), PushInt(0)}) + PushInt(1) + "add.v.v\n"}); }, false},
        {"audio_create_buffer_sound length", [](const std::string& o) { return CallValue("sign", {CallValue("audio_create_buffer_sound", {PushVar("global.b"), PushInt(1), PushInt(8000), PushInt(0), o, PushInt(0)}) + PushInt(1) + "add.v.v\n"}); }, false},
    };
    return rows;
}

// An offset (the code that pushes it) and its small equivalents.
struct OffsetValue {
    std::string name;
    // Bytecode text that pushes the value, not the numeral itself, so a value can come in as a
    // real or as a 64-bit integer without the rows knowing.
    std::string number;
    // Also serves values below the range, where it is a small negative number: 1000 lies past the
    // end of the 16-byte buffers and -1000 before their start.
    std::string past;     // its small equivalent in a plain buffer
    // The remainder of the value divided by 10, with the value's sign: 4294967297 gives 7 and
    // -4294967295 gives -5. It has to be worked out again if the wrap buffer's size changes.
    std::string modular;  // and in the 10-byte wrap buffer
};

// Each row called with each value and with its small equivalent, from fresh handles.
std::string OffsetCalls(const std::vector<OffsetValue>& values, std::vector<std::string>* labels,
                        std::vector<std::string>* rowLabels)
{
    // A colour-only format of 4 bytes, a vertex buffer of four vertices, a 2 x 2 surface.
    std::string create = Call("vertex_format_begin") + Call("vertex_format_add_colour") + CallValue("vertex_format_end") +
                         "pop.v.v global.f\n" + CallValue("vertex_create_buffer") + "pop.v.v global.v\n" +
                         Call("vertex_begin", {PushVar("global.v"), PushVar("global.f")});
    // Four different colours, so that an offset counted in vertices shows in the bytes that come
    // out, not only in their number.
    for (int i = 0; i < 4; ++i) create += Call("vertex_argb", {PushVar("global.v"), PushInt(0x11223344 + i)});
    // The surface and the socket are made once for the whole game. The surface's pixels are set
    // again before every call by fresh, while the socket is only sent through.
    create += Call("vertex_end", {PushVar("global.v")}) + CallValue("surface_create", {PushInt(2), PushInt(2)}) +
              "pop.v.v global.s\n" + CallValue("network_create_socket", {PushInt(1)}) + "pop.v.v global.u\n";
    // Fresh handles for each call: a fixed 16-byte buffer counting 1 to 16, a wrap buffer of 10
    // counting 1 to 10, a cleared fixed 16-byte buffer, the surface holding 16 known bytes.
    auto fresh = [] {
        std::string s = CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.b\n" +
                        CallValue("buffer_create", {PushInt(10), PushInt(2), PushInt(1)}) + "pop.v.v global.w\n" +
                        CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.c\n";
        // Known and distinct bytes mean that a read, hash or copy tells which offset it started
        // from: byte 0 holds 1, byte 7 holds 8.
        for (int k = 1; k <= 16; ++k) s += Call("buffer_write", {PushVar("global.b"), PushInt(1), PushInt(k)});
        for (int k = 1; k <= 10; ++k) s += Call("buffer_write", {PushVar("global.w"), PushInt(1), PushInt(k)});
        // The order matters. The surface and the file take their content from global.b, so both
        // steps come after the writes. The writes also moved the positions of both buffers, and
        // the seeks bring them back to 0 so that every call starts from the same place.
        return s + Call("buffer_set_surface", {PushVar("global.b"), PushVar("global.s"), PushInt(0)}) +
               Call("buffer_seek", {PushVar("global.b"), PushInt(0), PushInt(0)}) +
               Call("buffer_seek", {PushVar("global.w"), PushInt(0), PushInt(0)}) +
               Call("buffer_save", {PushVar("global.b"), PushText("source.bin")});
    };
    for (const OffsetRow& r : OffsetRows())
        for (const OffsetValue& v : values) {
            // One label for the two calls that follow, which is the layout ExpectEachPairAlike
            // expects: hostile answer first, small equivalent second.
            labels->push_back(r.label + " " + v.name);
            // fresh runs before both calls of the pair. A poke or fill made by the first would
            // otherwise still be in the buffer when the second is hashed, and the two would
            // differ, or agree, for the wrong reason.
            create += fresh() + Tried(r.label, r.call(v.number));
            // For 2^32+1, "buffer_peek" is compared with offset 1000 and "buffer_peek wrap" with
            // offset 7.
            create += fresh() + Tried(r.label, r.call(r.modular ? v.modular : v.past));
        }
    // Gathered apart from the loop above so that a row's label appears once, not once for every
    // value.
    for (const OffsetRow& r : OffsetRows()) rowLabels->push_back(r.label);
    return create;
}

void SizeArgumentsGameTest::ExpectSmallEquivalents(const std::vector<OffsetValue>& values)
{
    std::vector<std::string> labels, rowLabels;
    // Both lists are filled through the pointers, labels with one entry for a row and value
    // together and rowLabels with one for a row.
    const std::string create = OffsetCalls(values, &labels, &rowLabels);
    // About 600 calls, each from fresh handles: the sanitizer build takes minutes over them.
    ExpectEachPairAlike(PlayRows(create, rowLabels, 900), labels);
}

// Offsets (and the sizes that go with them) read modulo 2^32 reach byte 1 for 2^32 + 1. Read in
// full, a number past the int range answers as a small one of the same meaning does: past the
// end as 1000, below 0 as -1000 (not a number as -1, as a size reads it),
// and a wrapping buffer's offset as the same offset modulo its size. Each row is called with the
// hostile number and with that small one, from the same handles, and must answer alike.
TEST_F(SizeArgumentsGameTest, OffsetsPastTheIntRangeAnswerAsTheirSmallEquivalents)
{
    // The last digit gives the wrap equivalent: 9007199254740992 leaves 2. A value first cut to 32
    // bits would give 1 for 2^32+1, not 7, so the wrap rows tell the two readings apart. The plain
    // -1 is its own equivalent and checks that two identical calls from fresh handles do answer
    // alike. Six values over 48 rows make 576 calls.
    const std::vector<OffsetValue> values = {
        {"2^32+1", TriedNumber("4294967297"), TriedNumber("1000"), TriedNumber("7")},
        {"-2^32+1", TriedNumber("-4294967295"), TriedNumber("-1000"), TriedNumber("-5")},
        {"2^53", TriedNumber("9007199254740992"), TriedNumber("1000"), TriedNumber("2")},
        {"1e300", TriedNumber("1e300"), TriedNumber("1000"), TriedNumber("0")},
        {"nan", TriedNumber("nan"), TriedNumber("-1"), TriedNumber("-1")},
        {"-1", TriedNumber("-1"), TriedNumber("-1"), TriedNumber("-1")},
    };
    ExpectSmallEquivalents(values);
}

// Pushes a 64-bit integer and converts it to a variable, the form in which built-ins take
// arguments. The numeral stays text all the way, so no digits are lost to a double on this side.
std::string Int64(const std::string& v) { return "push.l " + v + "\nconv.l.v\n"; }

// 64-bit integers (exact past 2^53, at both bounds) and reals at 2^63 and -0
// through every offset built-in answer as their small equivalents.
TEST_F(SizeArgumentsGameTest, Int64AndSignedZeroOffsetsAnswerAsTheirSmallEquivalents)
{
    // The wrap rows show whether a value stayed exact. 2^53+1 ends in 3, but as a double it would
    // become 9007199254740992 and leave 2. The real 2^63 leaves 8, while the same number held down
    // to the largest 64-bit integer would leave 7. Minus zero must behave as offset 0 in plain and
    // wrap buffers alike.
    const std::vector<OffsetValue> values = {
        {"int64 2^32+1", Int64("4294967297"), TriedNumber("1000"), TriedNumber("7")},
        {"int64 -2^32+1", Int64("-4294967295"), TriedNumber("-1000"), TriedNumber("-5")},
        {"int64 2^53+1", Int64("9007199254740993"), TriedNumber("1000"), TriedNumber("3")},
        {"int64 max", Int64("9223372036854775807"), TriedNumber("1000"), TriedNumber("7")},
        {"int64 min", Int64("-9223372036854775808"), TriedNumber("-1000"), TriedNumber("-8")},
        {"real 2^63", TriedNumber("9223372036854775808"), TriedNumber("1000"), TriedNumber("8")},
        {"real -2^63", TriedNumber("-9223372036854775808"), TriedNumber("-1000"), TriedNumber("-8")},
        {"real 2^53+2", TriedNumber("9007199254740994"), TriedNumber("1000"), TriedNumber("4")},
        {"real -0", TriedNumber("-0.0"), TriedNumber("0"), TriedNumber("0")},
    };
    ExpectSmallEquivalents(values);
}

// A wrap buffer big enough for a 2 x 2 surface (20 bytes counting 1 to 20); an
// offset past the int range that lands on byte 1 reads and writes the surface as offset 1 does.
TEST_F(SizeArgumentsGameTest, SurfaceOffsetsOfAWrapBufferPastTheIntRangeAnswerAsTheirSmallEquivalents)
{
    struct Row {
        const char* label;
        std::string (*call)(const std::string& o);
    };
    // The first row draws the surface from the wrap buffer and reads it back through global.c, so
    // the hash shows which bytes were taken. The second writes the surface into the wrap buffer
    // and hashes that, so it shows where the bytes landed.
    const Row rows[] = {
        {"buffer_set_surface wrap", [](const std::string& o) { return Call("buffer_set_surface", {PushVar("global.w"), PushVar("global.s"), o}) + Call("buffer_get_surface", {PushVar("global.c"), PushVar("global.s"), PushInt(0)}) + CallValue("buffer_md5", {PushVar("global.c"), PushInt(0), PushInt(-1)}); }},
        {"buffer_get_surface wrap", [](const std::string& o) { return Call("buffer_get_surface", {PushVar("global.w"), PushVar("global.s"), o}) + CallValue("buffer_md5", {PushVar("global.w"), PushInt(0), PushInt(-1)}); }},
    };
    // 2^32 leaves 16 when divided by 20, so 4294967301, which is 2^32 + 5, leaves 21 - 20 = 1.
    // -4294967279 leaves -19, which is byte 1 again counted from the other side. Cut to 32 bits
    // first, the two would land on bytes 5 and 17 instead.
    const std::pair<std::string, std::string> values[] = {
        {TriedNumber("4294967301"), TriedNumber("1")}, {Int64("4294967301"), TriedNumber("1")}, {TriedNumber("-4294967279"), TriedNumber("-19")}};
    std::string create = CallValue("surface_create", {PushInt(2), PushInt(2)}) + "pop.v.v global.s\n";
    const auto fresh = [] {
        // A surface of 2 x 2 takes 16 bytes, so from byte 1 it ends at byte 16 and fits in the 20
        // without running over the end.
        std::string s = CallValue("buffer_create", {PushInt(20), PushInt(2), PushInt(1)}) + "pop.v.v global.w\n" +
                        CallValue("buffer_create", {PushInt(16), PushInt(0), PushInt(1)}) + "pop.v.v global.c\n";
        for (int k = 1; k <= 20; ++k) s += Call("buffer_write", {PushVar("global.w"), PushInt(1), PushInt(k)});
        // The surface is shared by the whole game, so it is drawn again from the new global.c
        // before each call; pixels left by the last call could otherwise pass for this one's.
        return s + Call("buffer_seek", {PushVar("global.w"), PushInt(0), PushInt(0)}) +
               Call("buffer_set_surface", {PushVar("global.c"), PushVar("global.s"), PushInt(0)});
    };
    std::vector<std::string> labels, rowLabels;
    for (const Row& r : rows) {
        rowLabels.push_back(r.label);
        for (const auto& v : values) {
            // v is a reference into the array, so its address less the array's start is its index.
            // The loop must keep taking it by reference for this to hold.
            labels.push_back(std::string(r.label) + " value " + std::to_string(&v - values));
            create += fresh() + Tried(r.label, r.call(v.first)) + fresh() + Tried(r.label, r.call(v.second));
        }
    }
    ExpectEachPairAlike(PlayRows(create, rowLabels), labels);
}

}  // namespace

namespace {

// A motion grid holds at most as many cells as a data-structure grid: a count past that is
// the family's error, not gigabytes of zeroed cells; the bound itself and the cell sizes past
// an int's reach stay as they were.
TEST_F(SizeArgumentsGameTest, MotionGridsHoldAtMostTheCellsADataGridHolds)
{
    // Counts and cell width are kept as text because they go through TriedNumber. 8192 * 8192 is
    // 67108864 cells, the most that is accepted; 67108865 * 1 is a single cell more. 65536 * 65536
    // is 2^32, which is 0 in 32-bit arithmetic, so the product has to be taken in a wider type for
    // that row to be refused.
    const struct {
        const char* label;
        const char* h;
        const char* v;
        const char* cellWidth;
        bool made;
    } rows[] = {
        {"at the bound", "8192", "8192", "16", true},
        {"one column past", "8193", "8192", "16", false},
        {"one row past", "8192", "8193", "16", false},
        {"a long strip", "67108865", "1", "16", false},
        {"past an int", "65536", "65536", "16", false},
        {"huge cells", "2", "2", "2147483647", true},
        {"ds_grid past the bound", "8193", "8192", "", false},  // the bound it keeps to
    };
    std::string create;
    std::vector<std::string> labels;
    for (const auto& r : rows) {
        labels.push_back(r.label);
        // The first character of cellWidth picks the call: a row without one asks for a
        // data-structure grid, which has no cell size, and skips the destroy below for the same
        // reason.
        const std::string made =
            *r.cellWidth ? CallValue("mp_grid_create", {PushInt(0), PushInt(0), TriedNumber(r.h), TriedNumber(r.v), TriedNumber(r.cellWidth), PushInt(16)})
                         : CallValue("ds_grid_create", {TriedNumber(r.h), TriedNumber(r.v)});
        // Only the making is tried. The destroy that follows stands outside it and adds no line,
        // so there is still one line a row.
        create += Tried(r.label, made);
        // Each grid goes before the next is made, so only one is ever held.
        if (*r.cellWidth) create += Call("mp_grid_destroy", {PushInt(0)});
    }
    // Each row is tried once, so the labels themselves serve as the row labels.
    const EngineOutcome run = PlayRows(create, labels);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // 1 GiB shared among 67108864 cells is 16 bytes a cell, so the grid at the bound has to stay
    // below that together with the rest of the game.
    EXPECT_LT(run.peakKilobytes, 1024L * 1024) << run.all;
    ASSERT_EQ(run.lines.size(), std::size(rows) + 1) << run.all;
    // Both grids that are made must answer handle 0. The second can do so only because the first
    // was destroyed and its number is free again, so the destroy step is part of what this
    // expects.
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(run.lines[i], std::string(rows[i].label) + (rows[i].made ? " answer 0" : " error")) << run.all;
}

}  // namespace
