// End to end, the engine binary runs a written game that gives every size argument of the
// buffers, vertex buffers, surfaces, grids and arrays the sizes no engine can hold (negative,
// past 32 bits, 1e300, not a number): each call answers, under a hang guard, with the
// family's error or a valid handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytecode_assembler.h"
#include "support/engine_game_fixture.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

class SizeArgumentsGameTest : public EngineGameTest {
protected:
    SizeArgumentsGameTest() : EngineGameTest("/tmp/pw_sizes_XXXXXX") {}
    // Runs `create`, then "sizes done", under a hang guard (every answer takes a moment),
    // keeping the lines of the rows labelled.
    EngineOutcome PlayRows(std::string create, const std::vector<std::string>& rowLabels);
};

std::string Number(const std::string& v) { return "push.d " + v + "\nconv.d.v\n"; }

int g_label = 0;

// try { r = call; print "<label> answer <string(r)>" } catch { print "<label> error" }
std::string Tried(const std::string& label, const std::string& call)
{
    const std::string n = std::to_string(g_label++);
    return "push.i -1\nconv.i.v\npush.i $c" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" +
           SayWith(label + " answer ", call) + "call.i @@try_unhook@@ 0\npopz.v\nb n" + n + "\nc" + n +
           ":\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" + Say(label + " error") +
           "n" + n + ":\n";
}

// A game of one room whose one instance runs `create` when it is made.
Bytes SizesGame(const std::string& create)
{
    GameDataWriter w;
    ObjectDef o;
    o.name = "obj_sizes";
    o.events = {{0, 0, Code(w, "pwl_Object_obj_sizes_Create_0", ResolveLabelOffsets(create))}};
    w.AddObject(o);
    RoomDef room;
    room.instances.push_back(At(0, 100001, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

EngineOutcome SizeArgumentsGameTest::PlayRows(std::string create, const std::vector<std::string>& rowLabels)
{
    create += Say("sizes done") + Call("game_end");
    EngineRunOptions options;
    options.timeLimitSeconds = 120;
    std::vector<std::string> prefixes;
    for (const std::string& label : rowLabels) prefixes.push_back(label + " ");
    prefixes.push_back("sizes done");
    return Play(SizesGame(create), prefixes, options);
}

TEST_F(SizeArgumentsGameTest, SizesNoEngineCanHoldAreRefusedWithTheFamilysError)
{
    const std::vector<std::pair<std::string, std::string>> sizes = {
        {"-1", "-1"}, {"-2^31-1", "-2147483649"}, {"2^31", "2147483648"}, {"1e300", "1e300"}, {"nan", "nan"}};
    // Each row: a label and the call with the size pushed by `s`, leaving the answer pushed (the
    // new size after a resize).
    struct Row {
        std::string label;
        std::string (*call)(const std::string& s);
        bool makes = true;  // a new handle or array; a resize only has to answer
    };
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
    std::string create = CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.b\n" +
                         CallValue("surface_create", {PushInt(16), PushInt(16)}) + "pop.v.v global.s\n" +
                         CallValue("ds_grid_create", {PushInt(2), PushInt(2)}) + "pop.v.v global.g\n" +
                         CallValue("array_create", {PushInt(2)}) + "pop.v.v global.a\n";
    std::vector<std::string> labels;
    for (const Row& r : rows)
        for (const auto& [name, value] : sizes) {
            labels.push_back(r.label + " " + name);
            create += Tried(labels.back(), r.call(Number(value)));
        }
    std::vector<std::string> rowLabels;
    for (const Row& r : rows) rowLabels.push_back(r.label);
    const EngineOutcome run = PlayRows(create, rowLabels);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    // No size may leave the game holding more than a few hundred megabytes.
    EXPECT_LT(run.peakKilobytes, 1024L * 1024) << run.all;
    ASSERT_EQ(run.lines.size(), labels.size() + 1) << run.all;
    EXPECT_EQ(run.lines.back(), "sizes done");
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string& line = run.lines[i];
        if (!rows[i / sizes.size()].makes) continue;
        SCOPED_TRACE(line);
        ASSERT_EQ(line.rfind(labels[i] + " ", 0), 0u);
        const std::string answer = line.substr(labels[i].size() + 1);
        if (answer == "error") continue;  // the family's error
        ASSERT_EQ(answer.rfind("answer ", 0), 0u);
        const double value = std::stod(answer.substr(7));
        EXPECT_GE(value, 0) << "a handle, a length or a flag";
    }
}

// A size taken modulo 2^32 turns -2^31 - 1 into 2^31 - 1: every size argument, of a call that
// makes and of one that resizes a live handle, answers a size below -2^31 as it answers -1
// (the family's error, its minimum, or an empty result), never as the largest size there is.
// Open: off until those readers take their sizes in 64 bits.
TEST_F(SizeArgumentsGameTest, DISABLED_SizesBelowTheIntRangeAnswerAsNegativeSizes)
{
    struct Row {
        std::string label;
        std::string (*call)(const std::string& s);
    };
    const std::vector<Row> rows = {
        {"buffer_resize", [](const std::string& s) { return Call("buffer_resize", {PushVar("global.b"), s}) + CallValue("buffer_get_size", {PushVar("global.b")}); }},
        {"ds_grid_resize", [](const std::string& s) { return Call("ds_grid_resize", {PushVar("global.g"), s, PushInt(2)}) + CallValue("ds_grid_width", {PushVar("global.g")}); }},
        {"ds_grid_create", [](const std::string& s) { return CallValue("ds_grid_width", {CallValue("ds_grid_create", {s, PushInt(2)})}); }},
        {"array_create", [](const std::string& s) { return CallValue("array_length", {CallValue("array_create", {s})}); }},
        {"array_resize", [](const std::string& s) { return Call("array_resize", {PushVar("global.a"), s}) + CallValue("array_length", {PushVar("global.a")}); }},
        {"surface_resize", [](const std::string& s) { return Call("surface_resize", {PushVar("global.s"), s, PushInt(16)}) + CallValue("surface_get_width", {PushVar("global.s")}); }},
        {"buffer_create", [](const std::string& s) { return CallValue("buffer_exists", {CallValue("buffer_create", {s, PushInt(1), PushInt(1)})}); }},
    };
    std::string create;
    std::vector<std::string> labels;
    for (const Row& r : rows)
        for (const char* value : {"-1", "-2147483649"}) {
            // Each pair starts from the same handles.
            create += CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)}) + "pop.v.v global.b\n" +
                      CallValue("surface_create", {PushInt(16), PushInt(16)}) + "pop.v.v global.s\n" +
                      CallValue("ds_grid_create", {PushInt(2), PushInt(2)}) + "pop.v.v global.g\n" +
                      CallValue("array_create", {PushInt(2)}) + "pop.v.v global.a\n";
            labels.push_back(r.label + " " + value);
            create += Tried(r.label, r.call(Number(value)));
        }
    std::vector<std::string> rowLabels;
    for (const Row& r : rows) rowLabels.push_back(r.label);
    const EngineOutcome run = PlayRows(create, rowLabels);
    ASSERT_FALSE(run.timedOut) << run.all;
    EXPECT_EQ(run.status, 0) << run.all;
    ASSERT_EQ(run.lines.size(), labels.size() + 1) << run.all;
    for (size_t i = 0; i + 1 < labels.size(); i += 2) EXPECT_EQ(run.lines[i + 1], run.lines[i]) << labels[i + 1];
}

// The largest size an int holds is inside every family's range: the call answers with a
// handle or its error, and holds no more memory than the bound of the other sizes. Open: off
// until a vertex buffer is given its memory as it fills.
TEST_F(SizeArgumentsGameTest, DISABLED_TheLargestIntSizeHoldsNoGigabytes)
{
    const struct {
        const char* label;
        std::string call;
    } rows[] = {
        {"vertex_create_buffer_ext", CallValue("vertex_create_buffer_ext", {Number("2147483647")})},
        {"buffer_create fixed", CallValue("buffer_create", {Number("2147483647"), PushInt(0), PushInt(1)})},
        {"buffer_create grow", CallValue("buffer_create", {Number("2147483646"), PushInt(1), PushInt(1)})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string create = Tried(r.label, r.call) + Call("game_end");
        EngineRunOptions options;
        options.timeLimitSeconds = 60;  // a hang guard
        const EngineOutcome run = Play(SizesGame(create), {r.label}, options);
        std::printf("[probe] %s: peak %ld kB %s\n", r.label, run.peakKilobytes,
                    run.lines.empty() ? "" : run.lines[0].c_str());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.lines.size(), 1u) << run.all;
        EXPECT_LT(run.peakKilobytes, 1024L * 1024);
    }
}

}  // namespace
