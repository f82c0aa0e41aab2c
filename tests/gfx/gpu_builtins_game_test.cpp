// End to end: the engine binary runs a written layer-mode game whose Step event changes GPU
// states, the world matrix and the lights through the "3D.." family, draws with them and
// prints what the getters and the pixel reader answer.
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

// Builds small games as data files whose Step event is written as a listing of instructions, runs
// the engine binary on them and compares the lines they print. The short text helpers nest: Num
// pushes a value, Nums makes a call that leaves its answer on the stack, Do drops that answer and
// Element picks one array item out of it. GpuGame and VertexBufferGame join such pieces into a
// body guarded by a step counter, and the tests hand the bytes to RunEngine. Within a body the
// order matters, because a pixel read sees whatever the clears, states and draws before it left.
class GpuBuiltinsGameTest : public EngineGameTest {
protected:
    GpuBuiltinsGameTest() : EngineGameTest("/tmp/pw_gpu_builtins_XXXXXX") {}
};

// std::to_string writes six decimals, so 20 becomes "push.d 20.000000"; a value finer than a
// millionth would lose digits on its way into the game.
std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

// The call's answer stays on the stack, so the text can serve as an argument of another call or as
// the value SayWith prints.
std::string Nums(const std::string& fn, const std::vector<double>& args) {
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(Num(a));
    return CallValue(fn, pushes);
}

// For calls made for their effect: popz.v drops the answer that Nums leaves, which keeps the stack
// level between statements.
std::string Do(const std::string& fn, const std::vector<double>& args) { return Nums(fn, args) + "popz.v\n"; }

// The array is given as listing text, not as a stored value, so using Element twice on one getter
// makes the game call that getter twice.
std::string Element(const std::string& arrayValue, int index) {
    return CallValue("array_get", {arrayValue, PushInt(index)});
}

// The version decides how much of the script is kept. Below 2 the text is cut just before the
// "layer part" line, and since the cut also drops the closing game_end, both are appended again.
// The cut is found by searching for the exact text of Say("layer part"), so that statement must
// stay in the body.
std::vector<uint8_t> GpuGame(uint8_t majorVersion) {
    GameDataWriter w;
    w.header().majorVersion = majorVersion;
    const std::string steps = "self.steps";
    const std::string shifted = Nums("matrix_build", {20, 0, 0, 0, 0, 0, 1, 1, 1});
    // States are put back before the next check: the blend mode returns to 0, the colour mask to
    // all ones and the world matrix to identity. Without that, a later square would be drawn or
    // read under the wrong state.
    const std::string body =
        SayWith("identity ", Element(Nums("matrix_build_identity", {}), 5)) +
        SayWith("moved ", Element(CallValue("matrix_transform_vertex", {Nums("matrix_build", {1, 2, 3, 0, 0, 0, 1, 1, 1}),
                                                                         Num(10), Num(0), Num(0)}),
                                  0)) +
        Say("layer part") +
        SayWith("blend ", Nums("gpu_get_blendmode", {})) + Do("gpu_set_blendmode", {1}) +
        SayWith("additive ", Nums("gpu_get_blendmode", {})) + Do("gpu_set_blendmode", {0}) +
        Do("draw_clear", {0}) + Do("draw_set_colour", {0xFFFFFF}) +
        // Only red and alpha are written: a white square reads back red.
        Do("gpu_set_colourwriteenable", {1, 0, 0, 1}) + Do("draw_rectangle", {0, 0, 9, 9, 0}) +
        Do("gpu_set_colourwriteenable", {1, 1, 1, 1}) + SayWith("red only ", Nums("draw_getpixel", {5, 5})) +
        // The world matrix moves the next square 20 pixels right.
        Call("matrix_set", {PushInt(2), shifted}) + Do("draw_rectangle", {0, 20, 9, 29, 0}) +
        Call("matrix_set", {PushInt(2), Nums("matrix_build_identity", {})}) +
        SayWith("shifted ", Nums("draw_getpixel", {25, 25})) + SayWith("left ", Nums("draw_getpixel", {5, 25})) +
        Do("matrix_stack_push", {}) + SayWith("stack empty ", Nums("matrix_stack_is_empty", {})) +
        Do("draw_light_define_direction", {1, 0, 0, 2, 0x0000FF}) +
        SayWith("light z ", Element(Nums("draw_light_get", {1}), 4)) +
        SayWith("light colour ", Element(Nums("draw_light_get", {1}), 6)) +
        SayWith("state keys ", CallValue("ds_map_size", {Nums("gpu_get_state", {})})) + Call("game_end");
    // A game that is not layer-based has only the first twelve: the rest of the body is not run.
    const std::string guarded =
        majorVersion >= 2 ? body : body.substr(0, body.find(Say("layer part"))) + Say("layer part") + Call("game_end");
    ObjectDef o;
    o.name = "obj_gpu";
    // Create sets the counter to 0 and Step raises it before comparing with 1, so the body runs in
    // the first step only.
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_gpu_Create_0", Set(steps, 0) + End())},
                {3, 0, w.AddCode("pwl_Object_obj_gpu_Step_0", Increment(steps) + IfEquals(steps, 1, guarded) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(GpuBuiltinsGameTest, StatesMatricesAndLightsReachTheFrame) {
    // The words in the list are the first words of the labels the script prints.
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, GpuGame(2),
                                  {"identity", "moved", "layer", "blend", "additive", "red", "shifted", "left", "stack",
                                   "light", "state"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    // Both outputs are joined, so a failed check shows the script's errors next to what it
    // printed.
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    // Colours keep red in the low byte, so white masked to red reads 255. Point (10,0,0) moved by
    // (1,2,3) gives x = 11. Direction (0,0,2) reads back as z = -1, and light colour 0x0000FF
    // gains a full top byte: 0xFF0000FF is 4278190335.
    const std::vector<std::string> expected = {
        "identity 1", "moved 11",        "layer part",    "blend 0",      "additive 1",     "red only 255",
        "shifted 16777215", "left 0",    "stack empty 0", "light z -1",   "light colour 4278190335", "state keys 98"};
    EXPECT_EQ(run.lines, expected) << all;
}

TEST_F(GpuBuiltinsGameTest, AGameWithoutLayersHasOnlyTheMatrixBuilders) {
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, GpuGame(1), {"identity", "moved", "layer"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    // The same first two answers as in layer mode show that the matrix builders do not depend on
    // the version.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"identity 1", "moved 11", "layer part"})) << all;
}

// A vertex buffer of two red triangles covering (0,0)-(10,10): submitted as it is, then
// frozen and submitted again under a world matrix that moves it 20 pixels right.
std::vector<uint8_t> VertexBufferGame() {
    GameDataWriter w;
    const std::string steps = "self.steps", fmt = "self.fmt", vb = "self.vb";
    const std::string Vb = PushVar(vb);
    std::string corners;
    // Two triangles share the diagonal from (0,0) to (10,10), which makes six vertices. Position
    // comes before colour, in the order the format declares them.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}})
        corners += Call("vertex_position", {Vb, Num(x), Num(y)}) + Call("vertex_colour", {Vb, Num(0x0000FF), Num(1)});
    // The target is cleared between the two submits, so the later reads see the frozen draw alone.
    // Pixel (25,5) is the buffer's (5,5) moved by 20, and (5,5) itself must then be black.
    const std::string body =
        Call("vertex_format_begin") + Call("vertex_format_add_position") + Call("vertex_format_add_colour") +
        CallValue("vertex_format_end") + "pop.v.v " + fmt + "\n" + CallValue("vertex_create_buffer") + "pop.v.v " + vb +
        "\n" + Call("vertex_begin", {Vb, PushVar(fmt)}) + corners + Call("vertex_end", {Vb}) +
        SayWith("vertices ", CallValue("vertex_get_number", {Vb})) + Do("draw_clear", {0}) +
        Call("vertex_submit", {Vb, PushInt(4), PushInt(-1)}) + SayWith("unfrozen ", Nums("draw_getpixel", {5, 5})) +
        SayWith("freeze ", CallValue("vertex_freeze", {Vb})) + Do("draw_clear", {0}) +
        Call("matrix_set", {PushInt(2), Nums("matrix_build", {20, 0, 0, 0, 0, 0, 1, 1, 1})}) +
        Call("vertex_submit", {Vb, PushInt(4), PushInt(-1)}) +
        Call("matrix_set", {PushInt(2), Nums("matrix_build_identity", {})}) +
        SayWith("frozen ", Nums("draw_getpixel", {25, 5})) + SayWith("old place ", Nums("draw_getpixel", {5, 5})) +
        SayWith("size ", CallValue("vertex_get_buffer_size", {Vb})) + Call("vertex_delete_buffer", {Vb}) +
        Call("game_end");
    ObjectDef o;
    o.name = "obj_vb";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_vb_Create_0", Set(steps, 0) + End())},
                {3, 0, w.AddCode("pwl_Object_obj_vb_Step_0", Increment(steps) + IfEquals(steps, 1, body) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(GpuBuiltinsGameTest, AVertexBufferIsDrawnUnfrozenAndFrozen) {
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, VertexBufferGame(),
                                  {"vertices", "unfrozen", "freeze", "frozen", "old place", "size"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    // The size is not six vertices' worth of data, so it must not be worked out from the vertex
    // count.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"vertices 6", "unfrozen 255", "freeze 0", "frozen 255",
                                                   "old place 0", "size 32768"}))
        << all;
}

}  // namespace
