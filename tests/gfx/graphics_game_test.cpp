// End to end: the engine binary runs a written game whose Step event draws into a surface and
// onto the screen with the drawing built-ins and prints what the pixel readers answer.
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

class GraphicsGameTest : public EngineGameTest {
protected:
    GraphicsGameTest() : EngineGameTest("/tmp/pw_drawing_XXXXXX") {}
};

std::string PushReal(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

// fn(args...) leaving its result on the stack; `args` are push listings, argument 0 first.
std::string Value(const std::string& fn, const std::vector<std::string>& args) {
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}

std::string Draw(const std::string& fn, const std::vector<double>& args) {
    std::vector<std::string> pushes;
    for (double a : args) pushes.push_back(PushReal(a));
    return Call(fn, pushes);
}

// Step 1: a 32 x 16 surface cleared black, a red square, a green one at half alpha and a blue
// line drawn into it; then a yellow square straight onto the screen and the surface drawn
// there too; the pixels printed; the game ends.
std::vector<uint8_t> DrawingGame() {
    GameDataWriter w;
    const std::string steps = "self.steps", surf = "self.surf";
    const std::string Surf = PushVar(surf);
    const auto SurfacePixel = [&](const char* fn, int x, int y) {
        return Value(fn, {Surf, PushInt(x), PushInt(y)});
    };
    const std::string body =
        Value("surface_create", {PushInt(32), PushInt(16)}) + "pop.v.v " + surf + "\n" +
        SayWith("target ", Value("surface_set_target", {Surf})) +
        Draw("draw_clear", {0}) +
        Draw("draw_set_colour", {0x0000FF}) + Draw("draw_rectangle", {0, 0, 9, 9, 0}) +
        Draw("draw_set_colour", {0x00FF00}) + Draw("draw_set_alpha", {0.5}) +
        Draw("draw_rectangle", {10, 0, 19, 9, 0}) + Draw("draw_set_alpha", {1}) +
        Draw("draw_set_colour", {0xFF0000}) + Draw("draw_line", {0, 12.5, 31, 12.5}) +
        SayWith("reset ", Value("surface_reset_target", {})) +
        SayWith("red ", SurfacePixel("surface_getpixel", 5, 5)) +
        SayWith("red ext ", SurfacePixel("surface_getpixel_ext", 5, 5)) +
        SayWith("half ", SurfacePixel("surface_getpixel", 15, 5)) +
        SayWith("line ", SurfacePixel("surface_getpixel", 5, 12)) +
        SayWith("below ", SurfacePixel("surface_getpixel", 5, 13)) +
        SayWith("empty ", SurfacePixel("surface_getpixel", 25, 5)) +
        Draw("draw_clear", {0x808080}) +
        Draw("draw_set_colour", {0x00FFFF}) + Draw("draw_rectangle", {2, 2, 5, 5, 0}) +
        Call("draw_surface", {Surf, PushInt(40), PushInt(20)}) +
        SayWith("screen yellow ", Value("draw_getpixel", {PushInt(3), PushInt(3)})) +
        SayWith("screen red ", Value("draw_getpixel", {PushInt(45), PushInt(25)})) +
        SayWith("screen grey ", Value("draw_getpixel", {PushInt(30), PushInt(30)})) +
        Call("surface_free", {Surf}) +
        SayWith("exists ", Value("surface_exists", {Surf})) +
        Call("game_end");
    ObjectDef o;
    o.name = "obj_drawing";
    o.events = {{0, 0, w.AddCode("pwl_Object_obj_drawing_Create_0", Set(steps, 0) + End())},
                {3, 0,
                 w.AddCode("pwl_Object_obj_drawing_Step_0", Increment(steps) + IfEquals(steps, 1, body) + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
    return w.Build();
}

TEST_F(GraphicsGameTest, AStepEventDrawsIntoASurfaceAndReadsThePixelsBack) {
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, DrawingGame(),
                                  {"target", "reset", "red", "half", "line", "below", "empty", "screen", "exists"},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true, .environment = {}});
    const std::string all = run.all + run.errorConsole;
    ASSERT_EQ(run.status, 0) << all;
    ASSERT_EQ(run.lines.size(), 12u) << all;
    const std::vector<std::string> exact = {"target 1", "reset 1", "red 255", "red ext 4278190335"};
    for (size_t k = 0; k < exact.size(); ++k) EXPECT_EQ(run.lines[k], exact[k]) << all;
    // Green at half alpha over black: 127 or 128 in the green byte, nothing else.
    EXPECT_TRUE(run.lines[4] == "half 32512" || run.lines[4] == "half 32768") << run.lines[4];
    // The line lies on row 12 or, by the rasteriser's tie rule, row 13.
    EXPECT_TRUE((run.lines[5] == "line 16711680") != (run.lines[6] == "below 16711680"))
        << run.lines[5] << " / " << run.lines[6];
    const std::vector<std::string> rest = {"empty 0", "screen yellow 65535", "screen red 255", "screen grey 8421504",
                                           "exists 0"};
    for (size_t k = 0; k < rest.size(); ++k) EXPECT_EQ(run.lines[7 + k], rest[k]) << all;
    EXPECT_EQ(all.find("an error occured"), std::string::npos) << all;
}

}  // namespace
